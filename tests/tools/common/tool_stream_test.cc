// Tests of the tools' file streams, writer and reader: output files,
// standard output, a full disk and a closed pipe; the writer's buffering
// and byte order; line reading, memory input and block readers.
#include "tools/common/tool_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/chunk.h"
#include "tests/support/engine_fixture.h"
#include "tools/common/platform_files.h"
#include "tools/common/tool_reader.h"
#include "tools/common/tool_writer.h"

namespace {

// Drives the tools' writers and readers over real files, pipes, the full device and small
// callbacks, and compares answers, resulting bytes and the error codes the engine recorded. Output
// tests open a tool writer, let a second writer or the engine push a chunk through its routine and
// user pointer, then close it with a flag that says whether the output is kept. Reader tests open
// a source, read past its end or into a failure, and release it. Recorded errors are shared state:
// DrainErrors empties them, so an expected error has to be drained before a later check that none
// remain.
class ToolStreamTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the
        // process, so the process has to be set up before the closed-pipe tests write.
        PlatformFiles_prepareProcess();
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps test programs running side by side apart. Tests within one process
        // reuse the name, so TearDown has to remove the directory before the next SetUp.
        dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/toolsup_ts_" +
               std::to_string(getpid());
        ASSERT_EQ(0, PlatformFiles_makeDirectory(dir_.c_str()));
    }
    void TearDown() override {
        // The quotes keep a TMPDIR with spaces in it one shell word.
        std::string command = std::string("rm -rf '") + dir_ + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
        qrtest::EngineTest::TearDown();
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

    static std::string Contents(const std::string& path) {
        FILE* file = std::fopen(path.c_str(), "rb");
        // A marker rather than an empty string, so that an absent file and an empty one compare
        // differently.
        if (file == nullptr) return "<missing>";
        std::string out;
        // An int, because the filler byte 0xFF stored in a char could not be told from EOF.
        int c;
        while ((c = std::fgetc(file)) != EOF) out += static_cast<char>(c);
        std::fclose(file);
        return out;
    }

    // Writes bytes the way the engine's store does: its own 1024-byte
    // StreamWriter over the tool writer's routine and FILE*, one chunk with
    // filler. Returns the store's result.
    bool Store(StreamWriter* tool, const std::string& body, u32 declared) {
        StreamWriter engineWriter;
        // Only the routine and the user pointer are taken from the tool writer, so the bytes
        // bypass its buffer and its cursor must not move.
        if (!StreamWriter_init(engine_, &engineWriter, tool->write, tool->user, 1024, 0)) {
            return false;
        }
        ChunkHeader chunk;
        // declared goes into the header as the payload size. A shorter body is filled up with 0xFF
        // when the chunk ends: "abcd" declared as 6 gets two filler bytes.
        bool ok = Chunk_beginWrite(engine_, &chunk, &engineWriter, CHUNK_TAG_KNOWLEDGE, 2,
                                   declared, 0);
        ok = ok && StreamWriter_write(engine_, &engineWriter, body.data(),
                                      static_cast<u32>(body.size()));
        ok = ok && Chunk_endWrite(engine_, &chunk, &engineWriter);
        // The close stands before the && so that it runs even when an earlier step failed; the
        // other order would skip it and leave the engine writer open.
        return StreamWriter_close(engine_, &engineWriter) && ok;
    }

    std::string dir_;
};

// The header Store produces for a declared size of 6, low byte first: tag 0xFECA, then 2, then 6.
// The length is passed because the literal holds NULs and would otherwise end after three bytes.
const std::string kHeader("\xCA\xFE\x02\x00\x06\x00\x00\x00", 8);

TEST_F(ToolStreamTest, AStoreGoesStraightIntoTheFile) {
    StreamWriter writer;
    std::string path = Path("out.res");
    ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, path.c_str()));
    EXPECT_EQ(writer.write, ToolStream_fileWrite);
    // The buffer size is the distance between the two pointers; there is no count to compare.
    EXPECT_EQ(writer.bufferEnd - writer.buffer, 256);
    EXPECT_EQ(writer.blockLimit, 0u);
    ASSERT_TRUE(Store(&writer, "abcd", 6));
    EXPECT_EQ(writer.cursor, writer.buffer);  // the tool writer's buffer stayed empty
    EXPECT_TRUE(ToolStream_closeOutputFile(engine_, &writer, true));
    EXPECT_EQ(writer.buffer, nullptr);
    EXPECT_EQ(Contents(path), kHeader + "abcd\xFF\xFF");
    EXPECT_TRUE(DrainErrors().empty());
}

// The programs' road: qrStoreResource with the writer's routine and FILE*.
TEST_F(ToolStreamTest, TheEngineStoresThroughTheFileWriteRoutine) {
    void* resource = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    ASSERT_NE(resource, nullptr);
    TextDescriptor all{1, 0, 0, nullptr, nullptr, 0xBF};
    ASSERT_TRUE(qrSendResourceCommand(engine_, resource, QR_CMD_SUBSET_DISABLE, &all,
                                      sizeof all));
    StreamWriter writer;
    std::string path = Path("subset.res");
    ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, path.c_str()));
    EXPECT_TRUE(qrStoreResource(engine_, resource, writer.write, writer.user, 0));
    EXPECT_TRUE(ToolStream_closeOutputFile(engine_, &writer, true));
    // The size field holds 9 and does not count the 8 header bytes, so the whole file is 8 + 9 =
    // 17 bytes. The length is explicit because of the NULs.
    EXPECT_EQ(Contents(path), std::string("\xCA\xFE\x00\x02\x09\x00\x00\x00\x01\x01\x00\x00"
                                          "\x00\x01\x00\x00\x00",
                                          17));

    // A full disk: the file's bytes wait in the C library's buffer, so the
    // store succeeds and the close must fail.
    ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, "/dev/full"));
    EXPECT_TRUE(qrStoreResource(engine_, resource, writer.write, writer.user, 0));
    EXPECT_FALSE(ToolStream_closeOutputFile(engine_, &writer, true));
    EXPECT_TRUE(qrReleaseResource(engine_, resource));
    // Exactly one error: the store recorded nothing, the failing close recorded its own.
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
}

// A store the program does not keep (it failed) leaves the file that was
// there, and makes none where there was none; nothing failed in the close.
TEST_F(ToolStreamTest, AnOutputNotKeptLeavesThePathAsItWas) {
    const std::string old = Path("old.res");
    FILE* file = std::fopen(old.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("old", file);
    std::fclose(file);
    // Runs once over an existing file and once over a name that does not exist, with the same
    // store both times.
    for (const std::string& path : {old, Path("new.res")}) {
        SCOPED_TRACE(path);
        StreamWriter writer;
        ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, path.c_str()));
        ASSERT_TRUE(Store(&writer, "abcd", 6));
        EXPECT_TRUE(ToolStream_closeOutputFile(engine_, &writer, false));
        EXPECT_EQ(writer.buffer, nullptr);
    }
    // The path was opened for output and stored to in between, so neither step may cost the
    // earlier contents.
    EXPECT_EQ(Contents(old), "old");
    EXPECT_EQ(Contents(Path("new.res")), "<missing>");
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(ToolStreamTest, OutputThatCannotBeOpened) {
    StreamWriter writer;
    // The parent directory is missing, so the failure has to show at the open, before a program
    // has stored anything.
    EXPECT_FALSE(ToolStream_openOutputFile(engine_, &writer, Path("no/such/dir/x.res").c_str()));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    EXPECT_FALSE(ToolStream_openOutputFile(engine_, &writer, dir_.c_str()));  // a directory
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
}

// A full disk: small outputs sit in the C library's buffer until the close,
// larger ones fail inside the store.
TEST_F(ToolStreamTest, AFullDiskIsAFailedStoreOrAFailedClose) {
    StreamWriter writer;
    ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, "/dev/full"));
    EXPECT_TRUE(Store(&writer, "abcd", 6));
    EXPECT_FALSE(ToolStream_closeOutputFile(engine_, &writer, true));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});

    ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, "/dev/full"));
    // Far more than the C library buffers, so the device refuses bytes while the store is still
    // running.
    std::string large(100000, 'x');
    EXPECT_FALSE(Store(&writer, large, static_cast<u32>(large.size())));
    // The engine may record further errors as the store unwinds. The newest comes first, so only
    // the oldest, at the back, is checked.
    std::vector<int32_t> errors = DrainErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), QR_ERR_IO_FAILURE);  // the short write, recorded first
    // The stream has already failed, so even a close asked to keep the output answers false, and
    // it records an error of its own.
    EXPECT_FALSE(ToolStream_closeOutputFile(engine_, &writer, true));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
}

TEST_F(ToolStreamTest, AClosedPipeIsAFailedCloseNotASignal) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // With the only read end gone, a write to the pipe fails with EPIPE.
    close(fds[0]);
    // The opener takes a name, not a descriptor; on Linux this path opens the pipe's write end
    // again.
    std::string path = std::string("/proc/self/fd/") + std::to_string(fds[1]);
    StreamWriter writer;
    ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, path.c_str()));
    close(fds[1]);  // the stream holds its own descriptor
    // The 14 bytes, 8 of header and 6 of payload, wait in the C library's buffer, so the broken
    // pipe is first met at the close.
    EXPECT_TRUE(Store(&writer, "abcd", 6));
    EXPECT_FALSE(ToolStream_closeOutputFile(engine_, &writer, true));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
}

// Runs body with standard output going into a pipe; answers what came out.
template <typename Body>
std::string WithStdoutInPipe(bool closeReader, Body body) {
    // Text already buffered belongs to the real output; without this flush it would end up in the
    // pipe.
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    int saved = dup(1);
    dup2(fds[1], 1);
    // Descriptor 1 is now the pipe's write end, and this copy would keep the pipe open after
    // standard output is restored.
    close(fds[1]);
    if (closeReader) close(fds[0]);
    // Nothing reads the pipe until body returns, so its output has to fit into the pipe's own
    // buffer.
    body();
    // Has to come before descriptor 1 is restored, or bytes still buffered would go to the real
    // output and be missing from the answer.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // A write to the closed pipe leaves the error flag set on stdout, which would make later users
    // of the stream look failed.
    std::clearerr(stdout);
    std::string out;
    if (!closeReader) {
        char buffer[256];
        // Keeps the read loop from hanging if some other copy of the write end is still open: an
        // empty pipe then ends the loop.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
        close(fds[0]);
    }
    return out;
}

TEST_F(ToolStreamTest, StandardOutputIsFlushedAndStaysOpen) {
    // Kept outside the lambda because a failing ASSERT in it only leaves the lambda; the checks
    // after the call then still see the value from before.
    bool stored = false;
    bool closed = false;
    std::string out = WithStdoutInPipe(false, [&] {
        StreamWriter writer;
        ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, "-"));
        EXPECT_EQ(writer.user, stdout);
        // Carriage return, line feed, NUL and 0x1A are bytes a text-mode stream may change or stop
        // at; they have to arrive as they are.
        stored = Store(&writer, std::string("\r\n\0\x1A", 4), 6);
        closed = ToolStream_closeOutputFile(engine_, &writer, true);
        std::fputs("after", stdout);  // still open
    });
    EXPECT_TRUE(stored);
    EXPECT_TRUE(closed);
    EXPECT_EQ(out, kHeader + std::string("\r\n\0\x1A\xFF\xFF", 6) + "after");

    out = WithStdoutInPipe(true, [&] {
        StreamWriter writer;
        ASSERT_TRUE(ToolStream_openOutputFile(engine_, &writer, "-"));
        // The result is not checked, since it depends on how stdout buffers. The close has to fail
        // in either case.
        stored = Store(&writer, "abcd", 6);
        closed = ToolStream_closeOutputFile(engine_, &writer, true);
    });
    EXPECT_FALSE(closed);
    std::vector<int32_t> errors = DrainErrors();
    ASSERT_FALSE(errors.empty());
    // The store may have recorded errors too; the newest, at the front, is the one from the close.
    EXPECT_EQ(errors.front(), QR_ERR_IO_FAILURE);
}

// ---- The tool writer ---------------------------------------------------------------

struct Capture {
    std::vector<std::string> calls;
    // Keeps one string per call, so a test can see where the writer flushed and not just which
    // bytes it sent. Returning size accepts everything.
    static u32 Write(void* data, u32 size, void* user) {
        static_cast<Capture*>(user)->calls.emplace_back(static_cast<const char*>(data), size);
        return size;
    }
};

TEST_F(ToolStreamTest, ToolWriterBuffersAndFlushesAtClose) {
    Capture capture;
    StreamWriter writer;
    ASSERT_TRUE(ToolWriter_init(engine_, &writer, Capture::Write, &capture, 256, 0));
    std::string bytes(300, 'b');
    // 300 bytes fill the 256-byte buffer once; the remaining 44 stay in it until the close.
    ASSERT_TRUE(ToolWriter_write(engine_, &writer, bytes.data(), 300));
    ASSERT_EQ(capture.calls.size(), 1u);
    EXPECT_EQ(capture.calls[0].size(), 256u);
    ASSERT_TRUE(ToolWriter_writeZeros(engine_, &writer, 2));
    EXPECT_TRUE(ToolWriter_close(engine_, &writer));
    ASSERT_EQ(capture.calls.size(), 2u);
    // The two zeros joined the 44 waiting bytes, so the close sends 46 bytes in a single call.
    EXPECT_EQ(capture.calls[1], std::string(44, 'b') + std::string(2, '\0'));
    EXPECT_EQ(writer.buffer, nullptr);
}

TEST_F(ToolStreamTest, ToolWriterTypedValuesInTheChunksOrder) {
    Capture capture;
    StreamWriter writer;
    ASSERT_TRUE(ToolWriter_init(engine_, &writer, Capture::Write, &capture, 64, 0));
    ChunkHeader chunk;
    // The last argument selects big-endian order for the chunk, which the typed writes below
    // follow. The declared size is 0.
    ASSERT_TRUE(Chunk_beginWrite(engine_, &chunk, &writer, CHUNK_TAG_KNOWLEDGE, 1, 0, 1));
    // Only the low byte is written: 0x1234 becomes 0x34.
    EXPECT_TRUE(ToolWriter_writeU8(engine_, &writer, 0x1234));
    EXPECT_TRUE(ToolWriter_writeU16(engine_, &writer, 0x1234));
    EXPECT_TRUE(ToolWriter_writeU32(engine_, &writer, 0x01020304));
    EXPECT_TRUE(ToolWriter_writeF32(engine_, &writer, 1.0f));
    // The value is a double in spite of the name: 1.0 comes out as the eight bytes 3F F0 00 and so
    // on.
    EXPECT_TRUE(ToolWriter_writeU64(engine_, &writer, 1.0));
    const u8 triple[6] = {1, 2, 3, 4, 5, 6};
    // Two elements of three bytes, each reversed as a unit: 1 2 3 4 5 6 becomes 3 2 1 6 5 4.
    EXPECT_TRUE(ToolWriter_writeElements(engine_, &writer, triple, 3, 2));
    // The payload so far is 1 + 2 + 4 + 4 + 8 + 6 = 25 bytes, so three zeros bring it to 28.
    EXPECT_TRUE(ToolWriter_align(engine_, &writer, 4));
    EXPECT_TRUE(Chunk_endWrite(engine_, &chunk, &writer) == false);  // size 0: an overrun
    DrainErrors();
    EXPECT_TRUE(ToolWriter_close(engine_, &writer));
    // Joined so that the comparison does not depend on where the writer flushed.
    std::string all;
    for (const std::string& c : capture.calls) all += c;
    const std::string expected(
        "\xFE\xCA\x00\x01\x00\x00\x00\x00"  // header, big-endian
        "\x34"
        "\x12\x34"
        "\x01\x02\x03\x04"
        "\x3F\x80\x00\x00"
        "\x3F\xF0\x00\x00\x00\x00\x00\x00"
        "\x03\x02\x01\x06\x05\x04"
        "\x00\x00\x00",
        8 + 1 + 2 + 4 + 4 + 8 + 6 + 3);
    EXPECT_EQ(all, expected);
}

TEST_F(ToolStreamTest, ToolWriterReportsAShortWrite) {
    struct Short {
        static u32 Write(void*, u32 size, void*) { return size > 0 ? size - 1 : 0; }
    };
    StreamWriter writer;
    // A buffer of 4 bytes makes the 6-byte write call the routine at once instead of waiting for
    // the close.
    ASSERT_TRUE(ToolWriter_init(engine_, &writer, Short::Write, nullptr, 4, 0));
    EXPECT_FALSE(ToolWriter_write(engine_, &writer, "abcdef", 6));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    EXPECT_FALSE(ToolWriter_close(engine_, &writer));  // the flush at close is short too
    // The writer's close answers false but records nothing new, unlike ToolStream_closeOutputFile,
    // which adds an I/O error.
    EXPECT_TRUE(DrainErrors().empty());
}

// ---- Readers -------------------------------------------------------------------------

std::vector<std::string> Lines(EngineHandle* engine, StreamReader* reader, u32 size,
                               std::vector<i32>* answers = nullptr) {
    std::vector<std::string> lines;
    // Filled with '#' so that a NUL found after a line was put there by the reader. The extra cell
    // keeps buffer[n] in range even for n equal to size.
    std::vector<char> buffer(size + 1, '#');
    // Bounds the loop, so a reader that never reports the end fails the test instead of hanging
    // it.
    for (int guard = 0; guard < 100; ++guard) {
        i32 n = ToolReader_readLine(engine, reader, buffer.data(), size);
        // The answer is the line's length, 0 at the end of the input and -1 on failure; it is
        // recorded before the loop stops, so callers can tell the last two apart.
        if (answers != nullptr) answers->push_back(n);
        if (n <= 0) break;
        EXPECT_EQ(buffer[n], '\0');
        lines.emplace_back(buffer.data(), n);
    }
    return lines;
}

TEST_F(ToolStreamTest, ReadLineOverMemory) {
    StreamReader reader;
    const char text[] = "a\r\nb";
    ASSERT_TRUE(ToolStream_openMemoryInput(engine_, &reader, text, 4));
    std::vector<i32> answers;
    // CR LF arrives as a single line feed, and the last line comes without one because the input
    // has none.
    EXPECT_EQ(Lines(engine_, &reader, 16, &answers), (std::vector<std::string>{"a\n", "b"}));
    EXPECT_EQ(answers, (std::vector<i32>{2, 1, 0}));
    EXPECT_TRUE(DrainErrors().empty());
    EXPECT_TRUE(ToolStream_closeMemoryInput(engine_, &reader));

    ASSERT_TRUE(ToolStream_openMemoryInput(engine_, &reader, "abcd", 4));
    answers.clear();
    // A size of 3 holds two characters and the terminator, so a longer line is handed out in
    // pieces with nothing lost.
    EXPECT_EQ(Lines(engine_, &reader, 3, &answers), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(answers, (std::vector<i32>{2, 2, 0}));
    char one[1];
    // A size of 0 has no room even for the terminator, which is an invalid value and not the end
    // of the input.
    EXPECT_EQ(ToolReader_readLine(engine_, &reader, one, 0), -1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_TRUE(ToolStream_closeMemoryInput(engine_, &reader));
}

TEST_F(ToolStreamTest, ReadLineOverFilesAndAFailingFile) {
    std::string path = Path("lines.txt");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("one\r\ntwo", out);
    std::fclose(out);
    StreamReader reader;
    ASSERT_TRUE(ToolStream_openInputFile(engine_, &reader, path.c_str()));
    EXPECT_EQ(Lines(engine_, &reader, 64), (std::vector<std::string>{"one\n", "two"}));
    EXPECT_TRUE(ToolStream_closeInputFile(engine_, &reader));
    // The text variant has to give the same lines as the plain one for the same file.
    ASSERT_TRUE(ToolStream_openTextInputFile(engine_, &reader, path.c_str()));
    EXPECT_EQ(Lines(engine_, &reader, 64), (std::vector<std::string>{"one\n", "two"}));
    EXPECT_TRUE(ToolStream_closeTextInputFile(engine_, &reader));
    EXPECT_FALSE(ToolStream_closeTextInputFile(engine_, &reader));  // no file any more
    EXPECT_TRUE(DrainErrors().empty());

    EXPECT_FALSE(ToolStream_openInputFile(engine_, &reader, Path("missing").c_str()));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});

    // A file that fails: its read error is no end of the input.
    FILE* dirFile = std::fopen(dir_.c_str(), "r");
    // Linux lets a directory be opened for reading and fails the read itself; where the open is
    // refused, this part is skipped.
    if (dirFile != nullptr) {
        ASSERT_TRUE(ToolReader_init(engine_, &reader, ToolStream_fileRead, dirFile, 16));
        char buffer[16];
        EXPECT_EQ(ToolReader_readLine(engine_, &reader, buffer, sizeof buffer), -1);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
        EXPECT_FALSE(ToolStream_closeInputFile(engine_, &reader));  // closed, but in error
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    }
}

TEST_F(ToolStreamTest, ReadLineKeepsOtherFailuresOnTheStack) {
    struct TooMuch {
        static u32 Read(void*, u32 size, void*) { return size + 1; }  // refused by the guard
    };
    StreamReader reader;
    ASSERT_TRUE(ToolReader_initBuffered(engine_, &reader, TooMuch::Read, nullptr, 8));
    char buffer[8];
    EXPECT_EQ(ToolReader_readLine(engine_, &reader, buffer, sizeof buffer), -1);
    // The callback's own error has to be the only one: readLine must not replace it or add an I/O
    // error.
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_CALLBACK});
    EXPECT_TRUE(ToolReader_freeBuffered(engine_, &reader));
    EXPECT_EQ(reader.buffer, nullptr);
}

TEST_F(ToolStreamTest, ReaderTypedArraysAndAlignment) {
    const u8 bytes[] = {0xFE, 0xCA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08,  // big-endian chunk
                        0x12, 0x34, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
    StreamReader reader;
    ASSERT_TRUE(ToolStream_openMemoryInput(engine_, &reader, bytes, sizeof bytes));
    ChunkHeader chunk;
    ASSERT_TRUE(Chunk_beginRead(engine_, &chunk, &reader));
    EXPECT_EQ(chunk.tag, 0xFECA);
    EXPECT_EQ(chunk.size, 8u);
    u16 v16 = 0;
    u32 v32 = 0;
    EXPECT_TRUE(ToolReader_readU16Array(engine_, &reader, &v16, 1));
    EXPECT_EQ(v16, 0x1234);
    // Two payload bytes are read, so aligning to 4 skips the two padding bytes and the 32-bit
    // value starts at payload offset 4.
    EXPECT_TRUE(ToolReader_align(engine_, &reader, 4));
    EXPECT_TRUE(ToolReader_readU32Array(engine_, &reader, &v32, 1));
    EXPECT_EQ(v32, 0x01020304u);
    EXPECT_TRUE(Chunk_endRead(engine_, &chunk, &reader));
    u8 extra = 0;
    // The 8 header and 8 payload bytes are used up, so even one more byte has to fail.
    EXPECT_FALSE(ToolReader_readElements(engine_, &reader, &extra, 1, 1));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    EXPECT_TRUE(ToolStream_closeMemoryInput(engine_, &reader));
}

// Builds the va_list that ToolReader_initBlocksVa takes. After count come that many pairs of a
// block pointer and a u32 size.
bool InitBlocksVa(EngineHandle* engine, StreamReader* reader, u32 count, ...) {
    va_list args;
    va_start(args, count);
    bool ok = ToolReader_initBlocksVa(engine, reader, count, args);
    va_end(args);
    return ok;
}

TEST_F(ToolStreamTest, BlockReadersReadAcrossBlocks) {
    char first[] = "abcde";
    char second[] = "fgh";
    char third[] = "ijklmnop";
    const void* blocks[] = {first, second, third};
    const u32 sizes[] = {5, 3, 8};
    StreamReader reader;
    ASSERT_TRUE(ToolReader_initBlocks(engine_, &reader, blocks, sizes, 3));
    // One cell more than the 5 + 3 + 8 = 16 bytes read, left zero so that the text is terminated.
    char out[17] = {};
    ASSERT_TRUE(StreamReader_read(engine_, &reader, out, 16));  // a later block may be larger
    EXPECT_STREQ(out, "abcdefghijklmnop");
    EXPECT_FALSE(StreamReader_read(engine_, &reader, out, 1));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    ToolReader_free(engine_, &reader);  // not a buffered reader: leaves the blocks alone
    ToolReader_freeBlocks(engine_, &reader);

    // Variadic arguments are not converted to what the callee expects, so the pointers are cast
    // and the sizes written as unsigned.
    ASSERT_TRUE(InitBlocksVa(engine_, &reader, 2, static_cast<const void*>(second), 3u,
                             static_cast<const void*>(first), 5u));
    std::memset(out, 0, sizeof out);
    ASSERT_TRUE(StreamReader_read(engine_, &reader, out, 8));
    EXPECT_STREQ(out, "fghabcde");
    ToolReader_freeBlocks(engine_, &reader);

    // No blocks at all is a valid reader; it gets a refill routine of its own, and the first read
    // fails with an I/O error.
    ASSERT_TRUE(ToolReader_initBlocks(engine_, &reader, nullptr, nullptr, 0));
    EXPECT_EQ(reader.refill, ToolReader_noBlockData);
    EXPECT_FALSE(StreamReader_read(engine_, &reader, out, 1));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    ToolReader_freeBlocks(engine_, &reader);
}

// The tools' block reader moves between blocks as the engine's does: blocks
// in read-only memory are read, and an array inside a later block is mapped
// in place.
TEST_F(ToolStreamTest, BlockReadersMapReadOnlyBlocks) {
    static const char kFirst[] = "ab";
    static const char kSecond[] = "cdefgh";
    const void* blocks[] = {kFirst, kSecond};
    const u32 sizes[] = {2, 6};
    StreamReader reader;
    ASSERT_TRUE(ToolReader_initBlocks(engine_, &reader, blocks, sizes, 2));
    char out[4] = {};
    // Takes "ab" from the first block and "c" from the second, leaving the reader one byte into
    // kSecond.
    ASSERT_TRUE(StreamReader_read(engine_, &reader, out, 3));
    EXPECT_STREQ(out, "abc");
    const u8* mapped = StreamReader_mapArray(engine_, &reader, 1, 5);
    // The five remaining bytes lie in one block, so the answer points into kSecond itself and not
    // at a copy.
    EXPECT_EQ(mapped, reinterpret_cast<const u8*>(kSecond + 1));
    EXPECT_EQ(StreamReader_mapArray(engine_, &reader, 1, 1), nullptr);  // past the last block
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    ToolReader_freeBlocks(engine_, &reader);
}

}  // namespace
