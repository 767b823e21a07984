// line_reader_bench.cc - the first steps of wordforge's road: reading the
// word list line by line from a file (LineReader over the file callbacks of
// a LineSource), trimming each line and skipping a byte-order mark, then
// decoding it: windows-1252 bytes to 16-bit code points (the default
// source), or UTF-8 to engine codes through the text codec and the
// character map (--encoding=UTF-8; what the lexicon then does with the
// text).
//
//   lines              LineReader_nextLine, Text_trimSpace, Text_skipUtf8Bom
//   lines_cp1252       the same, then Text_decodeWindows1252 into a buffer
//                      that grows with the longest line, as wordforge's
//   lines_utf8_codes   the same, then TextCodec_convert (UTF-8, Unicode
//                      mode) into engine codes
//   stdio_fgets        fgets over the same file: what reading lines costs
//                      with the C library alone, for comparison
#include <cstdio>
#include <vector>

#include "bench/bench_words.h"
#include "tools/common/line_reader.h"
#include "tools/common/line_source.h"
#include "tools/common/text.h"

namespace {

using qrbench::ListOf;
using qrbench::WordList;

enum Decode { kNone, kWindows1252, kUtf8Codes };

// The list as a file (deleted when the process ends).
FILE* ListFile(const WordList& list) {
    FILE* file = std::tmpfile();
    if (file == nullptr || std::fwrite(list.text.data(), 1, list.text.size(), file) !=
                               list.text.size()) {
        std::fprintf(stderr, "bench: cannot write a temporary file\n");
        std::abort();
    }
    std::fflush(file);
    return file;
}

void BM_Lines(benchmark::State& state) {
    const WordList& list = ListOf(state);
    const Decode decode = static_cast<Decode>(state.range(1));
    FILE* file = ListFile(list);
    qrbench::EnginePtr engine(qrbench::NewEngine());
    std::vector<uint16_t> units(1025);
    size_t lines = 0;
    for (auto _ : state) {
        std::rewind(file);
        LineSource source{LineSource_fileRead, LineSource_fileUnget, file};
        LineReader reader;
        if (!LineReader_init(&reader, &source, 1024, 128)) {
            state.SkipWithError("no memory");
            break;
        }
        char* begin = nullptr;
        char* end = nullptr;
        u64 sum = 0;
        lines = 0;
        while (LineReader_nextLine(&reader, &begin, &end) == LINE_READER_LINE) {
            Text_trimSpace(&begin, &end);
            Text_skipUtf8Bom(&begin, &end);
            const int length = static_cast<int>(end - begin);
            ++lines;
            if (decode == kNone) {
                sum += static_cast<u64>(length);
                continue;
            }
            if (units.size() < static_cast<size_t>(length) + 1) units.resize(length + 1u);
            if (decode == kWindows1252) {
                Text_decodeWindows1252(reinterpret_cast<const uint8_t*>(begin), units.data(),
                                       length);
                sum += units[0];
                continue;
            }
            const u8* text = reinterpret_cast<const u8*>(begin);
            TextDescriptor source8{TEXT_MODE_UNICODE, TEXT_WIDTH_8, TEXT_ENCODING_UTF8, text,
                                   text + length, 0};
            TextDescriptor codes{TEXT_MODE_ENGINE_CODES, TEXT_WIDTH_16, TEXT_ENCODING_UNITS16,
                                 units.data(), units.data() + units.size(), 0xFFFF};
            if (!TextCodec_convert(engine.get(), &source8, &codes)) {
                state.SkipWithError("a character without an engine code");
                break;
            }
            sum += units[0];
        }
        LineReader_free(&reader);
        benchmark::DoNotOptimize(sum);
    }
    std::fclose(file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.text.size()));
}

void BM_Fgets(benchmark::State& state) {
    const WordList& list = ListOf(state);
    FILE* file = ListFile(list);
    char line[1024];
    for (auto _ : state) {
        std::rewind(file);
        u64 sum = 0;
        while (std::fgets(line, sizeof line, file) != nullptr) sum += static_cast<u8>(line[0]);
        benchmark::DoNotOptimize(sum);
    }
    std::fclose(file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.lines.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.text.size()));
}

const int kRegistered = [] {
    qrbench::RegisterForLists("lines", BM_Lines, {kNone});
    qrbench::RegisterForLists("lines_cp1252", BM_Lines, {kWindows1252});
    qrbench::RegisterForLists("lines_utf8_codes", BM_Lines, {kUtf8Codes});
    qrbench::RegisterForLists("stdio_fgets", BM_Fgets);
    return 0;
}();

}  // namespace
