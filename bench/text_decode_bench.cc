// text_decode_bench.cc - how fast the text codec turns UTF-8 into engine
// codes, side by side with the C library's iconv from UTF-8 to UTF-16 on the
// same text.
//
// The texts are generated word lists of about 1 MiB in several scripts, one
// word a line: plain ASCII, Latin with accented letters, Cyrillic, CJK
// ideographs, and Thai, whose vowel and tone marks make the codec look for
// combining sequences. Each is measured twice: as one text in one call, and
// line by line, one call per word, as a compiler feeds its word list.
//
//   iconv_utf16        iconv(3) UTF-8 -> UTF-16LE
//   codec_convert      TextCodec_convert, UTF-8 -> 16-bit engine codes
//   codec_read         TextCodec_readCode through service slot 27, one call
//                      per character
//   codec_decode       TextCodec_decodeNext through service slot 27, one call
//                      per value, without mapping
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/char_map.h"
#include "bench/bench_words.h"
#include "engine/core/engine.h"
#include "engine/core/text_codec.h"

namespace {

// ---- The engine ------------------------------------------------------------------

// One engine for every benchmark, made as wordforge makes it.
EngineHandle* Engine() {
    static EngineHandle* engine = qrbench::NewEngine();
    return engine;
}

// ---- The texts ---------------------------------------------------------------------

void AppendUtf8(std::string* out, u32 point) {
    char bytes[UTF8_MAX_ENCODED];
    const u32 n = Utf8_encode(point, bytes);
    out->append(bytes, n);
}

enum Script { kAscii, kLatin, kCyrillic, kCjk, kThai };
const char* const kScriptNames[] = {"ascii", "latin", "cyrillic", "cjk", "thai"};

// One word of 2 to 12 characters of the script.
void AppendWord(std::mt19937* random, Script script, std::string* out) {
    static const u32 kAccented[] = {0xE9, 0xE8, 0xEA, 0xE0, 0xE4, 0xF6, 0xFC, 0xDF, 0xE7, 0xF1};
    // Thai: consonants, then sometimes a vowel mark above and a tone mark.
    static const u32 kThaiMarks[] = {0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E31, 0x0E47};
    static const u32 kThaiTones[] = {0x0E48, 0x0E49, 0x0E4A, 0x0E4B};
    const int length = 2 + static_cast<int>((*random)() % 11);
    for (int i = 0; i < length; ++i) {
        const u32 r = (*random)();
        switch (script) {
        case kAscii:
            out->push_back(static_cast<char>('a' + r % 26));
            break;
        case kLatin:
            if (r % 8 == 0) {
                AppendUtf8(out, kAccented[(r >> 3) % 10]);
            } else {
                out->push_back(static_cast<char>('a' + (r >> 3) % 26));
            }
            break;
        case kCyrillic:
            AppendUtf8(out, 0x0430 + r % 32);
            break;
        case kCjk:
            AppendUtf8(out, 0x4E00 + r % 0x51A0);
            break;
        case kThai:
            AppendUtf8(out, 0x0E01 + r % 0x2E);  // ko kai to ho nokhuk
            if ((r >> 8) % 3 == 0) AppendUtf8(out, kThaiMarks[(r >> 10) % 6]);
            if ((r >> 13) % 4 == 0) AppendUtf8(out, kThaiTones[(r >> 15) % 4]);
            break;
        }
    }
}

struct WordList {
    std::string text;                                 // every line, each ended by '\n'
    std::vector<std::pair<size_t, size_t>> lines;     // begin and length of each word
};

const WordList& Words(Script script) {
    static WordList lists[5];
    WordList& list = lists[script];
    if (list.text.empty()) {
        std::mt19937 random(2024 + script);
        while (list.text.size() < (1u << 20)) {
            const size_t begin = list.text.size();
            AppendWord(&random, script, &list.text);
            list.lines.emplace_back(begin, list.text.size() - begin);
            list.text.push_back('\n');
        }
    }
    return list;
}

// ---- iconv ---------------------------------------------------------------------------

void BM_IconvUtf16(benchmark::State& state) {
    const Script script = static_cast<Script>(state.range(0));
    const bool perLine = state.range(1) != 0;
    const WordList& words = Words(script);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::vector<char> out(words.text.size() * 2 + 16);
    auto convert = [&](const char* text, size_t size) {
        char* in = const_cast<char*>(text);
        size_t inLeft = size;
        char* to = out.data();
        size_t outLeft = out.size();
        if (iconv(cd, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) std::abort();
        benchmark::DoNotOptimize(to);
    };
    for (auto _ : state) {
        if (perLine) {
            for (const auto& [begin, length] : words.lines) convert(&words.text[begin], length);
        } else {
            convert(words.text.data(), words.text.size());
        }
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * words.text.size()));
}

// ---- The codec ----------------------------------------------------------------------------

void BM_CodecConvert(benchmark::State& state) {
    const Script script = static_cast<Script>(state.range(0));
    const bool perLine = state.range(1) != 0;
    const WordList& words = Words(script);
    EngineHandle* engine = Engine();
    std::vector<u16> codes(words.text.size() + 1);
    auto convert = [&](const char* text, size_t size) {
        const u8* begin = reinterpret_cast<const u8*>(text);
        TextDescriptor source{TEXT_MODE_UNICODE, TEXT_WIDTH_8, TEXT_ENCODING_UTF8, begin,
                              begin + size, 0};
        TextDescriptor destination{TEXT_MODE_ENGINE_CODES, TEXT_WIDTH_16, TEXT_ENCODING_UNITS16,
                                   codes.data(), codes.data() + codes.size(), 0xFFFF};
        if (!TextCodec_convert(engine, &source, &destination)) std::abort();
        benchmark::DoNotOptimize(destination.end);
    };
    for (auto _ : state) {
        if (perLine) {
            for (const auto& [begin, length] : words.lines) convert(&words.text[begin], length);
        } else {
            convert(words.text.data(), words.text.size());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * words.text.size()));
}

void BM_CodecRead(benchmark::State& state) {
    const Script script = static_cast<Script>(state.range(0));
    const bool perLine = state.range(1) != 0;
    const WordList& words = Words(script);
    EngineHandle* engine = Engine();
    const TextCodecOps* codec = TextCodecService(engine);
    auto read = [&](const char* text, size_t size) {
        const u8* begin = reinterpret_cast<const u8*>(text);
        TextDescriptor source{TEXT_MODE_UNICODE, TEXT_WIDTH_8, TEXT_ENCODING_UTF8, begin,
                              begin + size, 0};
        const u8* cursor = begin;
        u16 code;
        u32 sum = 0;
        while (codec->readCode(engine, &source, &cursor, &code)) sum += code;
        benchmark::DoNotOptimize(sum);
    };
    for (auto _ : state) {
        if (perLine) {
            for (const auto& [begin, length] : words.lines) read(&words.text[begin], length);
        } else {
            read(words.text.data(), words.text.size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * words.text.size()));
}

// The values alone, one TextCodec_decodeNext call through slot 27 per value,
// as a resource that maps the values itself reads them.
void BM_CodecDecode(benchmark::State& state) {
    const Script script = static_cast<Script>(state.range(0));
    const bool perLine = state.range(1) != 0;
    const WordList& words = Words(script);
    EngineHandle* engine = Engine();
    const TextCodecOps* codec = TextCodecService(engine);
    auto decode = [&](const char* text, size_t size) {
        const u8* cursor = reinterpret_cast<const u8*>(text);
        const u8* end = cursor + size;
        u32 value;
        u32 sum = 0;
        while ((cursor = codec->decodeNext(engine, TEXT_WIDTH_8, TEXT_ENCODING_UTF8, cursor, end,
                                           &value)) != nullptr) {
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    };
    for (auto _ : state) {
        if (perLine) {
            for (const auto& [begin, length] : words.lines) decode(&words.text[begin], length);
        } else {
            decode(words.text.data(), words.text.size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * words.text.size()));
}

// Every script, whole and line by line; on each text iconv first and the
// codec right after it.
const int kRegistered = [] {
    for (int perLine = 0; perLine <= 1; ++perLine) {
        for (int script = kAscii; script <= kThai; ++script) {
            const std::string suffix = std::string("/") + kScriptNames[script] +
                                       (perLine ? "/per_line" : "/whole");
            benchmark::RegisterBenchmark(("iconv_utf16" + suffix).c_str(), BM_IconvUtf16)
                ->Args({script, perLine});
            benchmark::RegisterBenchmark(("codec_convert" + suffix).c_str(), BM_CodecConvert)
                ->Args({script, perLine});
            benchmark::RegisterBenchmark(("codec_read" + suffix).c_str(), BM_CodecRead)
                ->Args({script, perLine});
            benchmark::RegisterBenchmark(("codec_decode" + suffix).c_str(), BM_CodecDecode)
                ->Args({script, perLine});
        }
    }
    return 0;
}();

}  // namespace
