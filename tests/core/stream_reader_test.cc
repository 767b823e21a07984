// Tests of the stream reader: buffered reads through the caller's routine,
// memory and block readers, short input, typed values, and the checks that
// loaders use on stored counts.
#include "engine/core/stream_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/core/bit_util.h"
#include "engine/core/memory.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace qrtest {
namespace {

using Bytes = std::vector<uint8_t>;
using StreamReaderTest = EngineTest;

// Byte i holds i + 1 cut to eight bits, so the data start with 1 and differ from a zeroed output
// buffer. The pattern wraps: index 255 holds 0 and index 256 holds 1 again.
Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
    return b;
}

TEST_F(StreamReaderTest, ShortInputCountsWhatCame) {
    // Four bytes behind a three-byte buffer make the read of ten refill at least once before the
    // input ends.
    const Bytes data = Counting(4);
    ByteSource source(data);
    StreamReader reader;
    ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 3));
    ChunkHeader chunk{};
    reader.chunks = &chunk;
    uint8_t out[10] = {};
    EXPECT_FALSE(StreamReader_read(engine_, &reader, out, 10));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    // The failed read still delivers and counts what came: 4 of the 10 bytes asked for are in out
    // and in chunk.count.
    EXPECT_EQ(4u, chunk.count);
    EXPECT_EQ(data, Bytes(out, out + 4));
    // The chunk header is a local of this test that the reader merely points to, so it is detached
    // before the reader is released.
    reader.chunks = nullptr;
    StreamReader_free(engine_, &reader);
    EXPECT_EQ(nullptr, reader.buffer);
}

TEST_F(StreamReaderTest, CallbackClaimingTooMuchIsRefused) {
    ByteSource source;
    source.overAnswer = 1;
    StreamReader reader;
    ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 16));
    uint8_t out[4];
    EXPECT_FALSE(StreamReader_read(engine_, &reader, out, 4));
    EXPECT_EQ(QR_ERR_INVALID_CALLBACK, qrGetLastError(engine_));
    // The refused answer must not leave bytes behind that look readable, so a peek after the
    // failure finds nothing.
    EXPECT_EQ(nullptr, StreamReader_peek(engine_, &reader));
    DrainErrors();
    StreamReader_free(engine_, &reader);
}

TEST_F(StreamReaderTest, BlocksAreReadOneAfterTheOther) {
    // 5 then 3 bytes, and 3 then 5 (a later block longer than the first),
    // in writable and in read-only memory.
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uint8_t* page = static_cast<uint8_t*>(
        mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const Bytes data = Counting(8);
    // The eight bytes end exactly where the mapping ends, so a reader that runs past its last
    // block leaves the mapped page instead of quietly reading neighbouring data. The copy has to
    // come before the page loses its write permission.
    std::memcpy(page + pageSize - 8, data.data(), 8);
    for (bool readOnly : {false, true}) {
        // From here on a write into the caller's blocks would fault, which shows that reading,
        // peeking and freeing leave them untouched. The writable pass must run first, as the page
        // is not made writable again.
        if (readOnly) mprotect(page, pageSize, PROT_READ);
        const uint8_t* base = page + pageSize - 8;
        for (uint32_t firstSize : {5u, 3u}) {
            SCOPED_TRACE(testing::Message() << readOnly << " " << firstSize);
            const void* blocks[] = {base, base + firstSize};
            // The two sizes differ on purpose. With 5 and 3, using the first size for the second
            // block would overrun the data by two bytes; with 3 and 5 it would stop after six of
            // the eight.
            const uint32_t sizes[] = {firstSize, 8 - firstSize};
            StreamReader reader;
            ASSERT_TRUE(StreamReader_initBlocks(engine_, &reader, blocks, sizes, 2));
            uint8_t out[8] = {};
            ASSERT_TRUE(StreamReader_read(engine_, &reader, out, 8));
            EXPECT_EQ(data, Bytes(out, out + 8));
            EXPECT_EQ(nullptr, StreamReader_peek(engine_, &reader));
            EXPECT_FALSE(StreamReader_read(engine_, &reader, out, 1));
            EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
            // A single error is queued: the read past the end reports one, and the peek at the end
            // before it reports none. Reaching the end is therefore no error for peek.
            EXPECT_EQ(0, qrGetLastError(engine_));
            // A block reader's data belong to the caller: free leaves them.
            StreamReader_free(engine_, &reader);
            // freeBlocks is the counterpart of initBlocks and must still work after the plain free
            // above.
            StreamReader_freeBlocks(engine_, &reader);
        }
    }
    munmap(page, pageSize);
}

TEST_F(StreamReaderTest, PeekMovesToTheNextBlock) {
    const Bytes a = {1, 2}, b = {3};
    const void* blocks[] = {a.data(), b.data()};
    const uint32_t sizes[] = {2, 1};
    StreamReader reader;
    ASSERT_TRUE(StreamReader_initBlocks(engine_, &reader, blocks, sizes, 2));
    // Peek returns the address inside the caller's own block, not a copy. Once the two bytes of a
    // are skipped, the next peek steps over the block boundary and gives the start of b.
    EXPECT_EQ(a.data(), StreamReader_peek(engine_, &reader));
    ASSERT_TRUE(StreamReader_skip(engine_, &reader, 2));
    EXPECT_EQ(b.data(), StreamReader_peek(engine_, &reader));
    StreamReader_freeBlocks(engine_, &reader);

    StreamReader none;
    // A list of no blocks is valid and behaves as empty input: the init succeeds, peek gives null
    // and a read fails with an I/O error.
    ASSERT_TRUE(StreamReader_initBlocks(engine_, &none, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, StreamReader_peek(engine_, &none));
    uint8_t out;
    EXPECT_FALSE(StreamReader_read(engine_, &none, &out, 1));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    StreamReader_freeBlocks(engine_, &none);

    StreamReader one;
    ASSERT_TRUE(StreamReader_initBlock(engine_, &one, a.data(), 2));
    uint8_t two[2];
    ASSERT_TRUE(StreamReader_read(engine_, &one, two, 2));
    EXPECT_EQ(nullptr, StreamReader_peek(engine_, &one));
    StreamReader_freeBlocks(engine_, &one);

    // This one setting has to last through both inits below, as each is expected to fail for want
    // of memory. After each failure freeBlocks is called on the reader, so it must accept one
    // whose init did not succeed.
    FailAllocationAt(1, true);
    EXPECT_FALSE(StreamReader_initBlock(engine_, &one, a.data(), 2));
    StreamReader_freeBlocks(engine_, &one);
    EXPECT_FALSE(StreamReader_initBlocks(engine_, &one, blocks, sizes, 2));
    StreamReader_freeBlocks(engine_, &one);
    FailAllocationAt(0);
    // Each failed init left its own error in the queue, hence two reads of the same code.
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
}

TEST_F(StreamReaderTest, TypedValuesAreSwappedPerChunk) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    StreamReader reader;
    StreamReader_initMemory(engine_, &reader, data.data(), data.data() + data.size());
    ChunkHeader chunk{};
    chunk.swap = 1;
    // The size is larger than the 14 bytes of input, so the chunk does not limit these reads.
    chunk.size = 100;
    reader.chunks = &chunk;
    uint16_t w = 0;
    uint32_t d = 0;
    uint8_t e[6];
    ASSERT_TRUE(StreamReader_readU16Array(engine_, &reader, &w, 1));
    ASSERT_TRUE(StreamReader_readU32Array(engine_, &reader, &d, 1));
    // The arguments are element size 3, then count 2. Each element is reversed by itself: 7 8 9
    // becomes 9 8 7 and 10 11 12 becomes 12 11 10.
    ASSERT_TRUE(StreamReader_readElements(engine_, &reader, e, 3, 2));
    uint16_t hostW;
    uint32_t hostD;
    // The expected values are built from bytes already reversed and copied into host integers, so
    // the comparison holds on hosts of either byte order.
    const uint8_t wb[] = {2, 1}, db[] = {6, 5, 4, 3};
    std::memcpy(&hostW, wb, 2);
    std::memcpy(&hostD, db, 4);
    EXPECT_EQ(hostW, w);
    EXPECT_EQ(hostD, d);
    EXPECT_EQ((Bytes{9, 8, 7, 12, 11, 10}), Bytes(e, e + 6));
    // 2 + 4 + 6 bytes were read; the last two of the 14 stay unread and uncounted.
    EXPECT_EQ(12u, chunk.count);
    reader.chunks = nullptr;
}

TEST_F(StreamReaderTest, ElementCountsThatCannotFitAreRefused) {
    const Bytes data = Counting(16);
    StreamReader reader;
    StreamReader_initMemory(engine_, &reader, data.data(), data.data() + data.size());
    uint32_t dst[4] = {};
    // 0x40000000 elements of 4 bytes make 2^32, which is 0 in 32 bits, as is 0x10000 times 0x10000
    // below. A wrapped product would pass for an empty read and succeed.
    EXPECT_FALSE(StreamReader_readU32Array(engine_, &reader, dst, 0x40000000u));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    EXPECT_FALSE(StreamReader_readElements(engine_, &reader, dst, 0x10000, 0x10000));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    // A refused count neither moves the cursor nor writes to the destination, whose first word
    // would otherwise hold the leading data bytes.
    EXPECT_EQ(data.data(), reader.cursor);
    EXPECT_EQ(0u, dst[0]);
}

TEST_F(StreamReaderTest, CheckAndMapArrays) {
    const Bytes a = Counting(12), b = Counting(8);
    const void* blocks[] = {a.data(), b.data()};
    const uint32_t sizes[] = {12, 8};
    StreamReader reader;
    ASSERT_TRUE(StreamReader_initBlocks(engine_, &reader, blocks, sizes, 2));
    ChunkHeader chunk{};
    chunk.size = 20;
    reader.chunks = &chunk;
    uint32_t bytes = 0;
    // The check accepts 4 * 5 = 20 bytes although they span both blocks, because it asks whether
    // the bytes exist, not whether they lie together. It consumes nothing: the first map below
    // still starts at a.
    EXPECT_TRUE(StreamReader_checkArray(engine_, &reader, 4, 5, &bytes));
    EXPECT_EQ(20u, bytes);
    EXPECT_FALSE(StreamReader_checkArray(engine_, &reader, 4, 6, &bytes));  // beyond the chunk
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    // 8 * 0x20000000 is 2^32 and would wrap to 0, so the product has to be checked for overflow
    // before it is compared with the chunk.
    EXPECT_FALSE(StreamReader_checkArray(engine_, &reader, 8, 0x20000000u, &bytes));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));

    EXPECT_EQ(a.data(), StreamReader_mapArray(engine_, &reader, 4, 2));
    // 8 bytes from offset 8 would cross into the next block.
    EXPECT_EQ(nullptr, StreamReader_mapArray(engine_, &reader, 4, 2));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    // The refused map consumed nothing: the count is still that of the first 8 bytes, and the next
    // map continues at offset 8.
    EXPECT_EQ(8u, chunk.count);
    EXPECT_EQ(a.data() + 8, StreamReader_mapArray(engine_, &reader, 2, 0));  // empty: no move
    EXPECT_EQ(a.data() + 8, StreamReader_mapArray(engine_, &reader, 2, 2));
    // The 4 bytes mapped just before used up the first block, so this array starts at the second.
    // The count comes to 8 + 4 + 8 = 20.
    EXPECT_EQ(b.data(), StreamReader_mapArray(engine_, &reader, 4, 2));
    EXPECT_EQ(20u, chunk.count);
    reader.chunks = nullptr;
    StreamReader_freeBlocks(engine_, &reader);

    // A buffered reader cannot map.
    ByteSource source(a);
    StreamReader buffered;
    ASSERT_TRUE(StreamReader_init(engine_, &buffered, ByteSource::Read, &source, 16));
    // Mapping hands out a pointer into memory that outlasts the call, while a buffered reader
    // reuses its buffer. The error is therefore an invalid operation, not an I/O failure.
    EXPECT_EQ(nullptr, StreamReader_mapArray(engine_, &buffered, 1, 1));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine_));
    StreamReader_free(engine_, &buffered);
}

TEST_F(StreamReaderTest, ArrayBlocksGrowAsTheBytesArrive) {
    // 100000 u32 values (400000 bytes, past the first 64 KiB piece) in a
    // swapped chunk, from a read routine that hands out odd pieces.
    constexpr uint32_t kCount = 100000;
    Bytes data(4 * kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        // The values are stored most significant byte first: 258 becomes 0, 0, 1, 2. The swap flag
        // below is set just on little-endian hosts, so the loaded values equal their index on both
        // kinds.
        for (int k = 0; k < 4; ++k) data[4 * i + k] = static_cast<uint8_t>(i >> (8 * (3 - k)));
    }
    for (bool whole : {true, false}) {
        ByteSource source(data, whole ? data.size() : data.size() - 1);
        // 977 is not a multiple of 4, so elements are split between deliveries and the swap must
        // not depend on where a piece ends.
        source.piece = 977;
        StreamReader reader;
        ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 1024));
        ChunkHeader chunk{};
        chunk.swap = BitUtil_hostIsBigEndian() ? 0 : 1;
        // The chunk claims far more than the array needs, so the shortage in the second pass can
        // be noticed only from the input itself.
        chunk.size = 0xFFFFFFF0u;
        reader.chunks = &chunk;
        void* block = StreamReader_readArrayBlock(engine_, &reader, 4, kCount);
        reader.chunks = nullptr;
        if (whole) {
            ASSERT_NE(block, nullptr);
            for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(LoadU32At(block, i), i);
            // The block belongs to the caller, who releases it through the engine's memory
            // routines.
            kMemoryOps.free(engine_, block);
        } else {
            // The input ends one byte early: nothing is kept.
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
        }
        StreamReader_free(engine_, &reader);
    }
    // Over memory the array must be there before anything is allocated.
    StreamReader memory;
    StreamReader_initMemory(engine_, &memory, data.data(), data.data() + 8);
    // Three elements need 12 bytes and the reader has 8.
    EXPECT_EQ(StreamReader_readArrayBlock(engine_, &memory, 4, 3), nullptr);
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    // An empty array still gives a block that must be freed, so null stands for failure alone.
    void* empty = StreamReader_readArrayBlock(engine_, &memory, 2, 0);
    ASSERT_NE(empty, nullptr);
    kMemoryOps.free(engine_, empty);
}

TEST_F(StreamReaderTest, ResetDropsBufferedBytes) {
    const Bytes data = Counting(6);
    ByteSource source(data);
    StreamReader reader;
    ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 4));
    uint8_t out[6];
    // Reading one byte fills the four-byte buffer with 1 to 4. The reset throws away 2 to 4
    // without rewinding the source, so the next read starts at 5.
    ASSERT_TRUE(StreamReader_read(engine_, &reader, out, 1));
    StreamReader_reset(engine_, &reader);
    ASSERT_TRUE(StreamReader_read(engine_, &reader, out, 2));
    EXPECT_EQ((Bytes{5, 6}), Bytes(out, out + 2));
    StreamReader_free(engine_, &reader);
}

// Over a read routine a check reads the bytes ahead, exactly as many as it
// asks for, however the routine cuts them; reads then go on through the
// bytes read ahead and back to the reader's own buffer, and a second check
// in the middle keeps what is still unread. The read-ahead block grows with
// what arrives, to at most twice the bytes asked for.
TEST_F(StreamReaderTest, CheckReadsAheadOverACallback) {
    const Bytes data = Counting(300000);
    for (uint32_t piece : {0u, 1u, 7u, 5000u}) {
        SCOPED_TRACE(piece);
        ByteSource source(data);
        source.piece = piece;
        StreamReader reader;
        ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 1024));
        ChunkHeader chunk{};
        chunk.size = 300000;
        reader.chunks = &chunk;
        Bytes out(data.size());
        ASSERT_TRUE(StreamReader_read(engine_, &reader, out.data(), 10));
        // The baseline is taken after the init and the first read, so the peak measured below
        // reflects what the check itself allocates.
        const int64_t before = Host().liveBytes;
        ResetPeak();
        uint32_t bytes = 0;
        ASSERT_TRUE(StreamReader_checkArray(engine_, &reader, 4, 50000, &bytes));
        EXPECT_EQ(200000u, bytes);
        // Ten bytes were read and 200000 checked, so the source stands at exactly 200010. Asking
        // for more could block or swallow input that follows.
        EXPECT_EQ(200010u, source.position);
        EXPECT_LE(Host().peakBytes - before, 2 * 200000 + 1024);
        ASSERT_TRUE(StreamReader_read(engine_, &reader, out.data() + 10, 150000));
        // The reader is at 150010 with 50000 bytes still unread from the first check. This one
        // needs 100000, so it keeps those and fetches 50000 more, to 250010.
        ASSERT_TRUE(StreamReader_checkArray(engine_, &reader, 1, 100000, &bytes));
        EXPECT_EQ(250010u, source.position);
        ASSERT_TRUE(StreamReader_read(engine_, &reader, out.data() + 150010, 100000));
        ASSERT_TRUE(StreamReader_read(engine_, &reader, out.data() + 250010, 49990));
        EXPECT_EQ(data, out);
        // Bytes that were first checked and then read are counted once, so the count equals the
        // input length.
        EXPECT_EQ(300000u, chunk.count);
        EXPECT_EQ(nullptr, reader.ahead);  // used up: back to the reader's own buffer
        EXPECT_EQ(nullptr, StreamReader_peek(engine_, &reader));
        reader.chunks = nullptr;
        StreamReader_free(engine_, &reader);
    }
}

// Bytes that do not come are refused before anything is sized from them;
// what did come stays readable.
TEST_F(StreamReaderTest, CheckOverACallbackRefusesInputThatEndsFirst) {
    const Bytes data = Counting(5000);
    ByteSource source(data);
    source.piece = 300;
    StreamReader reader;
    ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 1024));
    ChunkHeader chunk{};
    // The request below is 0x10000000 * 4 bytes, or 1 GiB: it fits in 32 bits and within this
    // size, so neither the overflow test nor the chunk can refuse it.
    chunk.size = 0xFFFFFFFFu;  // the chunk vouches for anything
    reader.chunks = &chunk;
    const int64_t before = Host().liveBytes;
    ResetPeak();
    uint32_t bytes = 0;
    EXPECT_FALSE(StreamReader_checkArray(engine_, &reader, 4, 0x10000000u, &bytes));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    // The memory used follows the 5000 bytes that came, not the 1 GiB asked for: at most twice the
    // input plus 16 KiB.
    EXPECT_LE(Host().peakBytes - before, 2 * 5000 + (16 << 10));
    Bytes out(5000);
    ASSERT_TRUE(StreamReader_read(engine_, &reader, out.data(), 5000));
    EXPECT_EQ(data, out);
    EXPECT_FALSE(StreamReader_read(engine_, &reader, out.data(), 1));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    reader.chunks = nullptr;
    StreamReader_free(engine_, &reader);
}

// No memory for the read-ahead block: the check fails with 1 and the
// reader goes on as it was; a reset drops what was read ahead.
TEST_F(StreamReaderTest, CheckWithoutMemoryForTheReadAhead) {
    const Bytes data = Counting(40000);
    ByteSource source(data);
    StreamReader reader;
    ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 64));
    uint8_t first[2];
    ASSERT_TRUE(StreamReader_read(engine_, &reader, first, 2));
    uint32_t bytes = 0;
    // The check runs here without a chunk header, and its very first allocation fails.
    FailAllocationAt(1);
    EXPECT_FALSE(StreamReader_checkArray(engine_, &reader, 1, 20000, &bytes));
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
    // The second block (a doubling) cannot be had either.
    FailAllocationAt(2);
    EXPECT_FALSE(StreamReader_checkArray(engine_, &reader, 1, 30000, &bytes));
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
    FailAllocationAt(0);
    Bytes out(100);
    ASSERT_TRUE(StreamReader_read(engine_, &reader, out.data(), 100));
    // The output continues at offset 2, right after the two bytes read first. Whatever the failed
    // checks had fetched must still come out in order, with nothing lost or repeated.
    EXPECT_EQ(Bytes(data.begin() + 2, data.begin() + 102), out);
    ASSERT_TRUE(StreamReader_checkArray(engine_, &reader, 1, 30000, &bytes));
    StreamReader_reset(engine_, &reader);
    EXPECT_EQ(nullptr, reader.ahead);
    StreamReader_free(engine_, &reader);
}

}  // namespace
}  // namespace qrtest
