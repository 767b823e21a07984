// Tests of the stream writer: buffering, block limits and their boundary
// calls, short and missing callbacks, and typed values in either order.
#include "engine/core/stream_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"

namespace qrtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives one StreamWriter against a sink in memory and checks both the return values and the sizes
// of the calls the sink received. Open points the writer at sink_ and Data supplies the input; the
// writer holds bytes back until its buffer is full, the block limit is reached or it is closed, so
// sink_.calls is complete after close. A chunk header set in writer_.chunks chooses the byte order
// and counts bytes. It is a local of the test, so the pointer is taken away before close.
class StreamWriterTest : public EngineTest {
protected:
    void Open(uint32_t bufferSize, uint32_t blockLimit, IoCallback write = ByteSink::Write) {
        ASSERT_TRUE(StreamWriter_init(engine_, &writer_, write, &sink_, bufferSize, blockLimit));
    }
    // The bytes count up from 0 and wrap after 255. The pointer is into data_, so it holds until a
    // later call with a larger n moves the vector.
    const uint8_t* Data(size_t n) {
        data_.resize(n);
        for (size_t i = 0; i < n; ++i) data_[i] = static_cast<uint8_t>(i);
        return data_.data();
    }
    ByteSink sink_;
    StreamWriter writer_{};
    Bytes data_;
};

TEST_F(StreamWriterTest, BlockLimitSeparatesBlocksWithEmptyCalls) {
    Open(1024, 100);
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Data(60), 60));
    // 60 + 50 would pass 100, so this write first sends the 60 and an empty call; its own 50 bytes
    // wait in the new block.
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Data(50), 50));
    EXPECT_FALSE(StreamWriter_write(engine_, &writer_, Data(101), 101));
    // checkBlock and write each record the block code.
    EXPECT_EQ((std::vector<int32_t>{ERR_BLOCK_LIMIT, ERR_BLOCK_LIMIT}), RawErrors(engine_));
    DrainErrors();
    // The refused 101 bytes left the buffered 50 alone. 50 more reach exactly 100, which still
    // fits in one block.
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Data(50), 50));
    EXPECT_TRUE(StreamWriter_close(engine_, &writer_));
    EXPECT_EQ((std::vector<uint32_t>{60, 0, 100}), sink_.calls);
    EXPECT_EQ(nullptr, writer_.buffer);
}

TEST_F(StreamWriterTest, FullBufferGoesOutWhole) {
    Open(8, 0);
    // 20 + 3 bytes leave as 8 + 8 + 7, and with a limit of 0 there is no empty call between them.
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Data(20), 20));
    ASSERT_TRUE(StreamWriter_writeZeros(engine_, &writer_, 3));
    EXPECT_TRUE(StreamWriter_close(engine_, &writer_));
    EXPECT_EQ((std::vector<uint32_t>{8, 8, 7}), sink_.calls);
    // Both calls ask for the 20 bytes data_ already has, so the vector does not move and the two
    // pointers bound one range.
    Bytes expected(Data(20), Data(20) + 20);
    expected.insert(expected.end(), 3, 0);
    EXPECT_EQ(expected, sink_.bytes);
}

TEST_F(StreamWriterTest, ShortCallbackCorrectsTheChunkCount) {
    // The sink takes 5 of the 8 bytes offered, which the writer treats as a failure. Of the 20
    // bytes asked for, 8 had reached the buffer, so the header ends at 8 and not at 20.
    sink_.acceptLimit = 5;
    Open(8, 0);
    ChunkHeader chunk{};
    writer_.chunks = &chunk;
    EXPECT_FALSE(StreamWriter_write(engine_, &writer_, Data(20), 20));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    EXPECT_EQ(8u, chunk.count);  // what went into the buffer
    writer_.chunks = nullptr;
    EXPECT_FALSE(StreamWriter_close(engine_, &writer_));
    EXPECT_EQ(0, qrGetLastError(engine_));  // flush records nothing
}

TEST_F(StreamWriterTest, NoCallback) {
    ASSERT_TRUE(StreamWriter_init(engine_, &writer_, nullptr, nullptr, 4, 0));
    // Four bytes fill the buffer exactly and nothing is sent yet. The fifth needs the buffer
    // emptied, and there the absent callback shows.
    EXPECT_TRUE(StreamWriter_write(engine_, &writer_, Data(4), 4));
    EXPECT_FALSE(StreamWriter_write(engine_, &writer_, Data(1), 1));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    EXPECT_FALSE(StreamWriter_flush(engine_, &writer_));
    EXPECT_FALSE(StreamWriter_close(engine_, &writer_));
}

TEST_F(StreamWriterTest, TypedValuesInEitherOrder) {
    Open(64, 0);
    ChunkHeader chunk{};
    for (uint8_t swap : {0, 1}) {
        chunk.swap = swap;
        writer_.chunks = &chunk;
        const uint16_t words[] = {0x0102, 0x0304};
        const uint32_t dwords[] = {0x05060708};
        const uint8_t triple[] = {1, 2, 3, 4, 5, 6};
        ASSERT_TRUE(StreamWriter_writeU16Array(engine_, &writer_, words, 2));
        ASSERT_TRUE(StreamWriter_writeU32Array(engine_, &writer_, dwords, 1));
        ASSERT_TRUE(StreamWriter_writeElements(engine_, &writer_, triple, 3, 2));
        // Values wider than their target keep the low bits: 0x1FF gives 0xFF, and 0x10A0B gives
        // 0x0A0B.
        ASSERT_TRUE(StreamWriter_write8B(engine_, &writer_, 0x1FF));
        ASSERT_TRUE(StreamWriter_write16C(engine_, &writer_, 0x10A0B));
        ASSERT_TRUE(StreamWriter_write32D(engine_, &writer_, 1.0f));
        ASSERT_TRUE(StreamWriter_write64(engine_, &writer_, 2.0));
    }
    writer_.chunks = nullptr;
    EXPECT_TRUE(StreamWriter_close(engine_, &writer_));
    Bytes host = {0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05, 1, 2, 3, 4, 5, 6, 0xFF,
                  0x0B, 0x0A, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40};
    Bytes swapped = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 3, 2, 1, 6, 5, 4, 0xFF,
                     0x0A, 0x0B, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
    const uint16_t one = 1;
    // On a big-endian host the first byte of 1 is 0. Unswapped output is then the big-endian
    // table, so the two change places.
    if (*reinterpret_cast<const uint8_t*>(&one) == 0) std::swap(host, swapped);
    Bytes expected = host;
    expected.insert(expected.end(), swapped.begin(), swapped.end());
    EXPECT_EQ(expected, sink_.bytes);
}

// Swapped arrays go out element by element, so a block limit cuts them
// where an unswapped array is kept whole.
TEST_F(StreamWriterTest, CutPointsDependOnTheOrder) {
    std::vector<uint32_t> calls[2];
    for (uint8_t swap : {0, 1}) {
        // A fresh sink drops the calls of the previous pass, while its address, which Open hands
        // to the writer, stays the same.
        sink_ = ByteSink{};
        Open(64, 10);
        ChunkHeader chunk{};
        chunk.swap = swap;
        writer_.chunks = &chunk;
        ASSERT_TRUE(StreamWriter_writeZeros(engine_, &writer_, 6));
        const uint16_t words[] = {1, 2, 3};
        // Six zeros and six array bytes pass the limit of 10. Unswapped, the array moves whole to
        // the next block; swapped, two words fill the first block to 10 and the third starts the
        // next.
        ASSERT_TRUE(StreamWriter_writeU16Array(engine_, &writer_, words, 3));
        writer_.chunks = nullptr;
        ASSERT_TRUE(StreamWriter_close(engine_, &writer_));
        calls[swap] = sink_.calls;
    }
    EXPECT_EQ((std::vector<uint32_t>{6, 0, 6}), calls[0]);
    EXPECT_EQ((std::vector<uint32_t>{10, 0, 2}), calls[1]);
}

TEST_F(StreamWriterTest, BoundaryCallMustAnswerZero) {
    // The sink answers the empty boundary call with 3. The fifth byte passes the limit of 4 and
    // brings that call about.
    sink_.zeroAnswer = 3;
    Open(64, 4);
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Data(4), 4));
    EXPECT_FALSE(StreamWriter_write(engine_, &writer_, Data(1), 1));
    EXPECT_EQ(ERR_BLOCK_LIMIT, RawErrors(engine_).front());
    DrainErrors();
    StreamWriter_close(engine_, &writer_);
}

TEST_F(StreamWriterTest, WideSwappedElementsNeedScratchMemory) {
    Open(64, 0);
    ChunkHeader chunk{};
    chunk.swap = 1;
    writer_.chunks = &chunk;
    // 1 makes the next allocation fail, and 0 turns this off again.
    FailAllocationAt(1);
    EXPECT_FALSE(StreamWriter_write64(engine_, &writer_, 1.0));
    FailAllocationAt(0);
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
    writer_.chunks = nullptr;
    // The writer is closed before init reuses the struct, which would otherwise overwrite the
    // pointer to its buffer.
    StreamWriter_close(engine_, &writer_);

    FailAllocationAt(1);
    EXPECT_FALSE(StreamWriter_init(engine_, &writer_, ByteSink::Write, &sink_, 64, 0));
    FailAllocationAt(0);
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
}

}  // namespace
}  // namespace qrtest
