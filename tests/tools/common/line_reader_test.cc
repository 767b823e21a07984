// Tests of the line reader over an in-memory source that can fail, and over
// files through the file callbacks.
#include "tools/common/line_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/line_source.h"

namespace {

// A source over a byte string; reading byte failAt (when not negative)
// fails, and so does every read after it.
struct MemorySource {
    LineSource base;  // first member: the reader sees a LineSource
    std::string data;
    size_t pos = 0;
    long failAt = -1;
    std::vector<int> pushedBack;
    // With a reader to watch: its capacity at every read where it changed.
    const LineReader* watched = nullptr;
    std::vector<uint32_t> capacities;

    static int Read(void* buffer, int n, LineSource* source) {
        MemorySource* self = reinterpret_cast<MemorySource*>(source);
        if (self->watched != nullptr &&
            (self->capacities.empty() || self->capacities.back() != self->watched->capacity)) {
            self->capacities.push_back(self->watched->capacity);
        }
        unsigned char* out = static_cast<unsigned char*>(buffer);
        int count = 0;
        while (count < n) {
            if (!self->pushedBack.empty()) {
                out[count++] = static_cast<unsigned char>(self->pushedBack.back());
                self->pushedBack.pop_back();
                continue;
            }
            if (self->failAt >= 0 && self->pos >= static_cast<size_t>(self->failAt)) {
                return count > 0 ? count : LINE_SOURCE_READ_ERROR;
            }
            if (self->pos >= self->data.size()) break;
            out[count++] = static_cast<unsigned char>(self->data[self->pos++]);
        }
        return count;
    }
    static int Unget(int byte, LineSource* source) {
        reinterpret_cast<MemorySource*>(source)->pushedBack.push_back(byte & 0xFF);
        return byte & 0xFF;
    }

    explicit MemorySource(std::string bytes) : data(std::move(bytes)) {
        base.read = Read;
        base.unget = Unget;
        base.file = nullptr;
    }
};
static_assert(offsetof(MemorySource, base) == 0);

// Reads every line; the last element is "<END>", "<READ ERROR>" or
// "<NO MEMORY>".
std::vector<std::string> AllLines(LineSource* source, uint32_t capacity, uint32_t growth,
                                  uint32_t* finalCapacity = nullptr) {
    LineReader reader;
    EXPECT_EQ(1, LineReader_init(&reader, source, capacity, growth));
    std::vector<std::string> lines;
    for (int guard = 0; guard < 100000; ++guard) {
        char* begin = nullptr;
        char* end = nullptr;
        int r = LineReader_nextLine(&reader, &begin, &end);
        if (r == LINE_READER_LINE) {
            EXPECT_EQ(*end, '\0');
            EXPECT_GE(begin, reader.buffer);
            EXPECT_LT(end, reader.buffer + reader.capacity);
            lines.emplace_back(begin, end);
            continue;
        }
        lines.push_back(r == LINE_READER_END          ? "<END>"
                        : r == LINE_READER_READ_ERROR ? "<READ ERROR>"
                        : r == LINE_READER_NO_MEMORY  ? "<NO MEMORY>"
                                                      : "<?>");
        break;
    }
    if (finalCapacity != nullptr) *finalCapacity = reader.capacity;
    LineReader_free(&reader);
    return lines;
}

using Lines = std::vector<std::string>;

TEST(LineReaderNextLine, LineEnds) {
    struct Case {
        std::string input;
        Lines lines;
    } cases[] = {
        {"a\n\r\nb\rc", {"a", "", "b", "c", "<END>"}},
        {"\r\xFFx", {"", "\xFFx", "<END>"}},
        {"", {"<END>"}},
        {"a\n", {"a", "<END>"}},
        {"a", {"a", "<END>"}},
        {"\n", {"", "<END>"}},
        {"\r\n\r\n", {"", "", "<END>"}},
        {"\r\r", {"", "", "<END>"}},
        {"\n\r", {"", "", "<END>"}},
        {"a\r\n", {"a", "<END>"}},
        {"x\r", {"x", "<END>"}},
        {std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string(1, '\0'), "<END>"}},
        {"one\r\ntwo\r\n\r\nthree", {"one", "two", "", "three", "<END>"}},
    };
    for (const Case& c : cases) {
        MemorySource source(c.input);
        EXPECT_EQ(AllLines(&source.base, 16, 4), c.lines) << c.input;
        MemorySource tiny(c.input);  // a one-byte buffer grows by one byte at a time
        EXPECT_EQ(AllLines(&tiny.base, 1, 1), c.lines) << c.input;
    }
}

// The buffer grows by half its size, or by the growth when that is more.
TEST(LineReaderNextLine, LongLinesGrowTheBufferByHalf) {
    uint32_t capacity = 0;
    MemorySource source(std::string(1500, 'x') + "\nshort\n");
    EXPECT_EQ(AllLines(&source.base, 1024, 128, &capacity),
              (Lines{std::string(1500, 'x'), "short", "<END>"}));
    EXPECT_EQ(capacity, 1536u);

    // A line that fills the buffer exactly grows it once; its terminator
    // adds nothing.
    MemorySource exact(std::string(1024, 'y') + "\nz\n");
    EXPECT_EQ(AllLines(&exact.base, 1024, 128, &capacity),
              (Lines{std::string(1024, 'y'), "z", "<END>"}));
    EXPECT_EQ(capacity, 1536u);

    MemorySource exactLast(std::string(1024, 'y'));
    EXPECT_EQ(AllLines(&exactLast.base, 1024, 128, &capacity),
              (Lines{std::string(1024, 'y'), "<END>"}));
    EXPECT_EQ(capacity, 1536u);

    // The growth, where half the buffer is less.
    MemorySource small(std::string(20, 'w') + "\n");
    EXPECT_EQ(AllLines(&small.base, 8, 10, &capacity), (Lines{std::string(20, 'w'), "<END>"}));
    EXPECT_EQ(capacity, 28u);

    // CR LF split across the growth step.
    MemorySource split(std::string(8, 'c') + "\r\nd");
    EXPECT_EQ(AllLines(&split.base, 8, 2, &capacity), (Lines{std::string(8, 'c'), "d", "<END>"}));
    EXPECT_EQ(capacity, 12u);
}

// A line of n bytes grows the buffer O(log n) times, not n / growth times,
// so that the copies of the reallocations add up to O(n) bytes wherever
// the allocator cannot grow a block in place.
TEST(LineReaderNextLine, ALongLineGrowsTheBufferInFewSteps) {
    const uint32_t length = 16u << 20;
    MemorySource source(std::string(length, 'x') + "\n");
    LineReader reader;
    ASSERT_EQ(1, LineReader_init(&reader, &source.base, 1024, 128));
    source.watched = &reader;
    char* begin = nullptr;
    char* end = nullptr;
    ASSERT_EQ(LINE_READER_LINE, LineReader_nextLine(&reader, &begin, &end));
    EXPECT_EQ(static_cast<uint32_t>(end - begin), length);
    // 1024 x 1.5^k reaches 16 MiB at k = 24.
    EXPECT_LE(source.capacities.size(), 25u);
    EXPECT_LT(reader.capacity, length + length / 2);
    LineReader_free(&reader);
}

TEST(LineReaderNextLine, AReadErrorIsNeverTheEndOfTheInput) {
    struct Case {
        std::string input;
        long failAt;
        Lines lines;
    } cases[] = {
        {"abc\ndef\nghi\n", 6, {"abc", "<READ ERROR>"}},   // inside a line
        {"abc\ndef\nghi\n", 8, {"abc", "def", "<READ ERROR>"}},  // at a line's start
        {"abc\n", 0, {"<READ ERROR>"}},
        {"abc\r\n", 4, {"<READ ERROR>"}},  // the byte after a CR
        {"abc", 3, {"<READ ERROR>"}},      // where the end would be
    };
    for (const Case& c : cases) {
        MemorySource source(c.input);
        source.failAt = c.failAt;
        EXPECT_EQ(AllLines(&source.base, 2, 2), c.lines) << c.input << " failing at " << c.failAt;
    }
}

TEST(LineReaderNextLine, ABufferThatCannotGrowIsReported) {
    MemorySource source("0123456789\n");
    EXPECT_EQ(AllLines(&source.base, 4, 0), (Lines{"<NO MEMORY>"}));
    MemorySource fits("0123\nab\n");  // a line that fits needs no growth
    EXPECT_EQ(AllLines(&fits.base, 8, 0), (Lines{"0123", "ab", "<END>"}));
}

TEST(LineReaderInit, RefusesABufferTooLargeForALineLength) {
    MemorySource source("x");
    LineReader reader;
    EXPECT_EQ(0, LineReader_init(&reader, &source.base, 0x80000000u, 1));
    EXPECT_EQ(reader.buffer, nullptr);
    LineReader_free(&reader);  // nothing to free
    EXPECT_EQ(1, LineReader_init(&reader, &source.base, 0, 1));  // at least one byte
    EXPECT_EQ(reader.capacity, 1u);
    LineReader_free(&reader);
    LineReader_free(&reader);
}

TEST(LineReaderReadChunk, FullBufferThenTheTerminator) {
    MemorySource source("abcd\nx");
    char buffer[8];
    int length = -1;
    EXPECT_EQ(LINE_CHUNK_FULL, LineReader_readChunk(&source.base, buffer, 4, &length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(LINE_CHUNK_FULL, LineReader_readChunk(&source.base, buffer, 4, &length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(LINE_CHUNK_DONE, LineReader_readChunk(&source.base, buffer, 8, &length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(buffer), "abcd");
    length = -1;
    EXPECT_EQ(LINE_CHUNK_DONE, LineReader_readChunk(&source.base, buffer, 8, &length));
    EXPECT_EQ(length, 1);
    length = -1;
    EXPECT_EQ(LINE_CHUNK_DONE, LineReader_readChunk(&source.base, buffer, 8, &length));
    EXPECT_EQ(length, -1);
}

// ---- Files ------------------------------------------------------------------------

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/toolsup_" + std::to_string(getpid()) +
           "_" + name;
}

Lines FileLines(FILE* file, uint32_t capacity = 1024, uint32_t growth = 128) {
    LineSource source{LineSource_fileRead, LineSource_fileUnget, file};
    return AllLines(&source, capacity, growth);
}

TEST(LineSourceFile, LinesOfAFileWhateverItsMode) {
    std::string path = TempPath("lines.txt");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("  word \r\nnext\rlast", out);
    std::fclose(out);
    for (const char* mode : {"r", "rb"}) {
        FILE* in = std::fopen(path.c_str(), mode);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(FileLines(in), (Lines{"  word ", "next", "last", "<END>"})) << mode;
        std::fclose(in);
    }
    std::remove(path.c_str());
}

TEST(LineSourceFile, ReadAndUngetCallbacks) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("xy", file);
    std::rewind(file);
    LineSource source{LineSource_fileRead, LineSource_fileUnget, file};
    unsigned char buffer[4] = {};
    EXPECT_EQ(1, LineSource_fileRead(buffer, 1, &source));
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(0xFF, LineSource_fileUnget(-1, &source));  // passed as its unsigned value
    EXPECT_EQ(2, LineSource_fileRead(buffer, 4, &source));
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 'y');
    EXPECT_EQ(0, LineSource_fileRead(buffer, 4, &source));
    std::fclose(file);

    LineSource none{LineSource_fileRead, LineSource_fileUnget, nullptr};
    EXPECT_EQ(0, LineSource_fileRead(buffer, 0, &none));  // n 0 does not touch the file
}

// A FILE whose reads deliver limit bytes and then fail with EIO.
struct FailingCookie {
    std::string data;
    size_t pos;
    size_t limit;
};

ssize_t FailingRead(void* cookie, char* buffer, size_t size) {
    FailingCookie* c = static_cast<FailingCookie*>(cookie);
    if (c->pos >= c->limit) {
        errno = EIO;
        return -1;
    }
    size_t n = std::min(size, std::min(c->limit, c->data.size()) - c->pos);
    std::memcpy(buffer, c->data.data() + c->pos, n);
    c->pos += n;
    return static_cast<ssize_t>(n);
}

TEST(LineSourceFile, AFailingFileIsAReadError) {
    FailingCookie cookie{"first\nsecond\nthird\n", 0, 9};
    cookie_io_functions_t io{FailingRead, nullptr, nullptr, nullptr};
    FILE* file = fopencookie(&cookie, "r", io);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileLines(file, 4, 4), (Lines{"first", "<READ ERROR>"}));
    std::fclose(file);

    // The engine's form of the read callback answers 0 on the failure.
    FailingCookie again{"abc", 0, 2};
    file = fopencookie(&again, "r", io);
    ASSERT_NE(file, nullptr);
    LineSource source{LineSource_fileRead, LineSource_fileUnget, file};
    char buffer[8];
    EXPECT_EQ(2u, LineSource_ioRead(buffer, 8, &source));
    EXPECT_EQ(0u, LineSource_ioRead(buffer, 8, &source));
    std::fclose(file);
}

TEST(LineSourceFile, ADirectoryOpenedForReadingGivesAReadError) {
    FILE* dir = std::fopen("/", "r");  // POSIX allows it; reading then fails
    if (dir == nullptr) GTEST_SKIP() << "this C library refuses to open a directory";
    EXPECT_EQ(FileLines(dir), (Lines{"<READ ERROR>"}));
    std::fclose(dir);
}

}  // namespace
