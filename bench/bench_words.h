// bench_words.h - what the benchmarks of wordforge's road share: an engine
// with the tools' host routines (whose block sizes are the blocks' usable
// sizes, so that the engine's memory statistics count bytes), and the word
// lists they work on.
//
// The lists are the generated lists of bench/wordforge_vs_marisa.sh, made
// by the same generator (bench/generate_words.awk) so that both see the
// same words: 10^4, 10^5 and 10^6 distinct words of one to four syllables,
// each stem followed by some of its forms (walk, walks, walked, ...),
// sorted bytewise as a dictionary file is (LC_ALL=C sort). When
// /usr/share/dict/american-english-insane is there (Debian package
// wamerican-insane) it is a fourth list. Each benchmark takes the index of
// its list as its first argument; RegisterForLists registers one benchmark
// per list.
#ifndef QR_BENCH_BENCH_WORDS_H
#define QR_BENCH_BENCH_WORDS_H

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/qrhr.h"
#include "engine/core/text_codec.h"

namespace qrbench {

// ---- The engine ----------------------------------------------------------------------

inline u32 UsableSize(const void* block) {
    return block == nullptr ? 0u : static_cast<u32>(malloc_usable_size(const_cast<void*>(block)));
}

inline const PlatformRoutines kRoutines = {
    std::malloc, std::calloc, std::realloc, std::free,  std::memcpy,  std::memset,
    std::memmove, std::fabs,  std::exp,     std::log,   std::sqrt,    std::atan2,
    std::pow,    std::printf, std::sprintf, std::vsprintf, UsableSize,
};

// A new engine with the linguistic kinds and the character map installed,
// as wordforge makes it; aborts when that fails.
inline EngineHandle* NewEngine() {
    PlatformTable platform{&kRoutines, nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    if (engine == nullptr || !qrInstallLinguisticKinds(engine) || !qrInstallCharMap(engine)) {
        std::fprintf(stderr, "bench: cannot create the engine\n");
        std::abort();
    }
    return engine;
}

// One of the engine's memory statistics (QR_PROP_BYTES_IN_USE, ...).
inline u32 EngineStat(EngineHandle* engine, u32 property) {
    u32 value = 0;
    qrGetProperty(engine, 0, property, nullptr, &value);
    return value;
}

// Engines of a benchmark's body: destroyed when the scope ends.
struct EngineDeleter {
    void operator()(EngineHandle* engine) const { qrDestroyEngine(engine); }
};
using EnginePtr = std::unique_ptr<EngineHandle, EngineDeleter>;

// ---- The word lists ----------------------------------------------------------------------

struct WordList {
    std::string name;
    std::string text;                            // every line, each ended by '\n'
    std::vector<std::pair<u32, u32>> lines;      // begin and length of each word in text
};

// The generator of bench/wordforge_vs_marisa.sh, step by step: the minimal
// standard random numbers (x = 48271 x mod 2^31 - 1) in doubles, as awk
// computes them.
class SyllableWords {
public:
    explicit SyllableWords(double seed) : state_(seed) {}

    void Generate(u32 count, std::string* text) {
        static const char* const kOnsets[] = {
            "b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",  "n",  "p",  "r",  "s",
            "t",  "v",  "w",  "z",  "bl", "br", "ch", "cl", "cr", "dr", "fl", "fr", "gl", "gr",
            "pl", "pr", "sc", "sh", "sk", "sl", "sm", "sn", "sp", "st", "str", "th", "tr", "wh",
            "qu"};
        static const char* const kVowels[] = {"a",  "e",  "i",  "o",  "u",  "a",  "e",
                                              "i",  "o",  "u",  "ai", "au", "ea", "ee",
                                              "ie", "oa", "oo", "ou", "y"};
        static const char* const kCodas[] = {"-", "-", "-",  "-",  "-",  "n",  "r",  "s", "t",
                                             "l", "m", "nd", "nt", "st", "ck", "ng", "rt"};
        static const char* const kEndings[] = {"s", "ed", "ing", "er", "ers", "ly", "ness", "es",
                                               "'s"};
        constexpr int kOnsetCount = static_cast<int>(std::size(kOnsets));
        constexpr int kVowelCount = static_cast<int>(std::size(kVowels));
        constexpr int kCodaCount = static_cast<int>(std::size(kCodas));
        constexpr int kEndingCount = static_cast<int>(std::size(kEndings));
        std::unordered_set<std::string> seen;
        seen.reserve(count * 2u);
        u32 made = 0;
        while (made < count) {
            int syllables = 1 + Next(3);
            syllables += Next(4) == 0 ? 1 : 0;
            std::string stem;
            for (int i = 0; i < syllables; ++i) {
                if (i == 0 || Next(3) > 0) stem += kOnsets[Next(kOnsetCount)];
                stem += kVowels[Next(kVowelCount)];
                const char* coda = kCodas[Next(kCodaCount)];
                if (std::strcmp(coda, "-") != 0) stem += coda;
            }
            for (int e = 0; e <= kEndingCount && made < count; ++e) {
                std::string word;
                if (e == 0) {
                    word = stem;
                } else if (Next(4) == 0) {
                    word = stem + kEndings[e - 1];
                } else {
                    continue;
                }
                if (seen.insert(word).second) {
                    text->append(word);
                    text->push_back('\n');
                    ++made;
                }
            }
        }
    }

private:
    int Next(int m) {
        state_ = std::fmod(state_ * 48271.0, 2147483647.0);
        return static_cast<int>(state_ / 2147483647.0 * m);
    }
    double state_;
};

inline void IndexLines(WordList* list) {
    const std::string& text = list->text;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        list->lines.emplace_back(static_cast<u32>(begin), static_cast<u32>(end - begin));
        begin = end + 1;
    }
}

constexpr const char* kDictionary = "/usr/share/dict/american-english-insane";

// The lists: 0, 1, 2 generated (10^4, 10^5, 10^6 words), 3 the dictionary
// when it can be read. Made on first use.
inline const std::vector<WordList>& Lists() {
    static const std::vector<WordList> lists = [] {
        std::vector<WordList> made;
        for (u32 count : {10000u, 100000u, 1000000u}) {
            WordList list;
            list.name = "generated-" + std::to_string(count);
            std::string text;
            SyllableWords(20240917.0).Generate(count, &text);
            std::vector<std::string> words;
            for (size_t begin = 0; begin < text.size();) {
                const size_t end = text.find('\n', begin);
                words.push_back(text.substr(begin, end - begin));
                begin = end + 1;
            }
            std::sort(words.begin(), words.end());
            for (const std::string& word : words) {
                list.text.append(word);
                list.text.push_back('\n');
            }
            IndexLines(&list);
            made.push_back(std::move(list));
        }
        std::ifstream file(kDictionary, std::ios::binary);
        if (file) {
            WordList list;
            list.name = "american-english-insane";
            list.text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            if (!list.text.empty() && list.text.back() != '\n') list.text.push_back('\n');
            IndexLines(&list);
            made.push_back(std::move(list));
        }
        return made;
    }();
    return lists;
}

inline const WordList& ListOf(const benchmark::State& state) {
    return Lists()[static_cast<size_t>(state.range(0))];
}

// Registers name/<list> for every list, with the list's index as the first
// argument and the given further arguments after it.
inline void RegisterForLists(const std::string& name, void (*fn)(benchmark::State&),
                             const std::vector<int64_t>& more = {},
                             const std::string& suffix = "") {
    const std::vector<WordList>& lists = Lists();
    for (size_t i = 0; i < lists.size(); ++i) {
        std::vector<int64_t> args{static_cast<int64_t>(i)};
        args.insert(args.end(), more.begin(), more.end());
        benchmark::RegisterBenchmark((name + "/" + lists[i].name + suffix).c_str(), fn)
            ->Args(args)
            ->Unit(benchmark::kMillisecond);
    }
}

// ---- Words as engine codes -----------------------------------------------------------------

// Every word of a list as 16-bit engine codes, mapped from its UTF-8 the way
// the lexicon maps text (TextCodec_convert, Unicode mode).
struct CodedWords {
    std::vector<u16> codes;
    std::vector<std::pair<u32, u32>> words;  // begin and count of each word in codes
};

inline CodedWords Encode(EngineHandle* engine, const WordList& list) {
    CodedWords coded;
    coded.codes.resize(list.text.size() + 1);
    u32 at = 0;
    for (const auto& [begin, length] : list.lines) {
        if (length == 0) continue;
        const u8* text = reinterpret_cast<const u8*>(list.text.data()) + begin;
        TextDescriptor source{TEXT_MODE_UNICODE, TEXT_WIDTH_8, TEXT_ENCODING_UTF8, text,
                              text + length, 0};
        TextDescriptor target{TEXT_MODE_ENGINE_CODES, TEXT_WIDTH_16, TEXT_ENCODING_UNITS16,
                              coded.codes.data() + at, coded.codes.data() + coded.codes.size(), 0};
        if (!TextCodec_convert(engine, &source, &target)) {
            std::fprintf(stderr, "bench: a word of %s has no engine codes\n", list.name.c_str());
            std::abort();
        }
        const u32 count = static_cast<u32>(static_cast<const u16*>(target.end) -
                                           (coded.codes.data() + at));
        if (count > 0) coded.words.emplace_back(at, count);
        at += count;
    }
    coded.codes.resize(at);
    return coded;
}

// ---- Lexicons through the programming interface ----------------------------------------------

// Sends every line of the list to the lexicon as command 105 (UTF-8 text),
// as wordforge does with --encoding=UTF-8.
inline bool AddLines(EngineHandle* engine, void* lexicon, const WordList& list) {
    const char* text = list.text.data();
    for (const auto& [begin, length] : list.lines) {
        TextDescriptor line{TEXT_MODE_UNICODE, TEXT_WIDTH_8, TEXT_ENCODING_UTF8, text + begin,
                            text + begin + length, 0};
        if (!qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_ENTRY, &line, sizeof line)) {
            return false;
        }
    }
    return true;
}

// A compiled lexicon of the list, or abort.
inline void* CompiledLexicon(EngineHandle* engine, const WordList& list) {
    void* lexicon = qrCreateResource(engine, QR_TYPE_LEXICON, nullptr, 0);
    if (lexicon == nullptr || !AddLines(engine, lexicon, list) ||
        !qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0)) {
        std::fprintf(stderr, "bench: cannot compile %s (error %d)\n", list.name.c_str(),
                     qrGetLastError(engine));
        std::abort();
    }
    return lexicon;
}

// A write callback that appends to a std::string.
inline uint32_t AppendTo(void* buffer, uint32_t size, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), size);
    return size;
}

// The stored bytes of a resource with the given store flags, or abort.
inline std::string Stored(EngineHandle* engine, void* resource, u32 flags) {
    std::string bytes;
    if (!qrStoreResource(engine, resource, AppendTo, &bytes, flags)) {
        std::fprintf(stderr, "bench: cannot store (error %d)\n", qrGetLastError(engine));
        std::abort();
    }
    return bytes;
}

// Loads file (a raw host-order resource, 8-byte aligned) in place and
// releases it, once an iteration, and copies the same bytes with memcpy,
// timed apart: the load's time is the benchmark's (manual time), memcpy_ms
// and in_place_per_memcpy (the load's time over the copy's) are counters
// measured side by side in the same run.
inline void LoadInPlaceAgainstMemcpy(benchmark::State& state, const std::string& file) {
    EnginePtr engine(NewEngine());
    std::string copy(file.size(), '\0');
    using Clock = std::chrono::steady_clock;
    double loadSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        void* resource = qrLoadResourceFromMemory(engine.get(), file.data(),
                                                  static_cast<uint32_t>(file.size()));
        const auto loaded = Clock::now();
        if (resource == nullptr) {
            state.SkipWithError("load in place failed");
            break;
        }
        qrReleaseResource(engine.get(), resource);
        const auto copyStart = Clock::now();
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::ClobberMemory();
        const auto copied = Clock::now();
        const double load = std::chrono::duration<double>(loaded - start).count();
        loadSeconds += load;
        copySeconds += std::chrono::duration<double>(copied - copyStart).count();
        state.SetIterationTime(load);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["memcpy_ms"] = n > 0 ? copySeconds / n * 1e3 : 0;
    state.counters["in_place_per_memcpy"] = copySeconds > 0 ? loadSeconds / copySeconds : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

}  // namespace qrbench

#endif  // QR_BENCH_BENCH_WORDS_H
