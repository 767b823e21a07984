// Tests of the chunk layer: header bytes in both orders, filler and
// overrun, nested size accounting, position and alignment, and tags.
#include "engine/core/chunk.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"

namespace qrtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads the first byte in memory of the 16-bit value 1, which is 1 when the low byte is stored
// first. The tests need it because a chunk begun with swap 0 is written in the host's own order,
// so the expected bytes differ between hosts.
bool HostIsLittleEndian() {
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

// Each test runs Open, writes through writer_ and then takes the output from Close. The writer is
// given the address of sink_, so both live in the fixture and last as long as each other.
class ChunkTest : public EngineTest {
protected:
    void Open(uint32_t blockLimit = 0) {
        ASSERT_TRUE(StreamWriter_init(engine_, &writer_, ByteSink::Write, &sink_, 64, blockLimit));
    }
    // ASSERT macros need a function returning void, so a failed close is recorded with EXPECT and
    // the bytes are still returned. The sink is read after the close, so anything the close itself
    // hands over is included.
    Bytes Close() {
        EXPECT_TRUE(StreamWriter_close(engine_, &writer_));
        return sink_.bytes;
    }
    // Fills body_ with 0x10, 0x11 and so on, values that for these short lengths differ from both
    // the 0xFF filler and the zeros of alignment. The pointer is good until the next call, which
    // refills the same vector.
    const uint8_t* Body(size_t n) {
        body_.assign(n, 0);
        for (size_t i = 0; i < n; ++i) body_[i] = static_cast<uint8_t>(0x10 + i);
        return body_.data();
    }
    ByteSink sink_;
    StreamWriter writer_{};
    Bytes body_;
};

TEST_F(ChunkTest, FillerUpToTheDeclaredSize) {
    Open();
    ChunkHeader chunk;
    // Ten body bytes are declared but six get written, so the end has to add four bytes of 0xFF.
    ASSERT_TRUE(Chunk_beginWrite(engine_, &chunk, &writer_, 0xFE42, 7, 10, 0));
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Body(6), 6));
    ASSERT_TRUE(Chunk_endWrite(engine_, &chunk, &writer_));
    // Two bytes of tag, two of version and four of size make the 8-byte header; with the ten
    // declared bytes the stream is 18 long.
    const Bytes le = {0x42, 0xFE, 7, 0, 10, 0, 0, 0, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                      0xFF, 0xFF, 0xFF, 0xFF};
    Bytes expected = le;
    if (!HostIsLittleEndian()) expected = {0xFE, 0x42, 0, 7, 0, 0, 0, 10, 0x10, 0x11, 0x12, 0x13,
                                           0x14, 0x15, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(expected, Close());
}

TEST_F(ChunkTest, OverrunGetsNoFiller) {
    Open();
    ChunkHeader chunk;
    ASSERT_TRUE(Chunk_beginWrite(engine_, &chunk, &writer_, 0xFE42, 7, 10, 0));
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Body(12), 12));
    // Twelve bytes against ten declared makes the end fail, yet it must still unlink the chunk, or
    // writer_.chunks would keep pointing at a local of this test. The total is 8 + 12 = 20, with
    // nothing cut off or added.
    EXPECT_FALSE(Chunk_endWrite(engine_, &chunk, &writer_));
    EXPECT_EQ(ERR_CHUNK_OVERRUN, RawErrors(engine_).front());
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    EXPECT_EQ(nullptr, writer_.chunks);
    EXPECT_EQ(20u, Close().size());
}

TEST_F(ChunkTest, SwappedHeaderStartsWithTheTagsHighByte) {
    Open();
    ChunkHeader chunk;
    // Swapping is relative to the host, so the flag is picked to give the same big-endian bytes on
    // either kind of machine.
    const uint8_t swap = HostIsLittleEndian() ? 1 : 0;  // big-endian output
    ASSERT_TRUE(Chunk_beginWrite(engine_, &chunk, &writer_, 0xFECA, 0x0102, 6, swap));
    const uint16_t word = 0xA1B2;
    const uint32_t dword = 0x01020304;
    // The array writers follow the swap flag of the open chunk, so 0xA1B2 comes out as A1 B2
    // without the caller reordering anything.
    ASSERT_TRUE(StreamWriter_writeU16Array(engine_, &writer_, &word, 1));
    ASSERT_TRUE(StreamWriter_writeU32Array(engine_, &writer_, &dword, 1));
    ASSERT_TRUE(Chunk_endWrite(engine_, &chunk, &writer_));
    const Bytes bytes = Close();
    EXPECT_EQ((Bytes{0xFE, 0xCA, 0x01, 0x02, 0, 0, 0, 6, 0xA1, 0xB2, 1, 2, 3, 4}), bytes);

    // Read back on this host: the order is found from the tag alone.
    StreamReader reader;
    StreamReader_initMemory(engine_, &reader, bytes.data(), bytes.data() + bytes.size());
    ChunkHeader in;
    ASSERT_TRUE(Chunk_beginRead(engine_, &in, &reader));
    // On a little-endian host the bytes FE CA load as 0xCAFE. The 0xFE in the low half shows that
    // the order is reversed, so the tag comes back as 0xFECA with swap set to 1.
    EXPECT_EQ(0xFECA, in.tag);
    EXPECT_EQ(0x0102, in.version);
    EXPECT_EQ(6u, in.size);
    EXPECT_EQ(swap, in.swap);
    uint16_t w = 0;
    uint32_t d = 0;
    ASSERT_TRUE(StreamReader_readU16Array(engine_, &reader, &w, 1));
    ASSERT_TRUE(StreamReader_readU32Array(engine_, &reader, &d, 1));
    EXPECT_EQ(word, w);
    EXPECT_EQ(dword, d);
    EXPECT_TRUE(Chunk_endRead(engine_, &in, &reader));
}

TEST_F(ChunkTest, NestedSizesLeaveOutNestedHeaders) {
    Open();
    ChunkHeader outer, inner;
    EXPECT_EQ(0u, StreamWriter_tell(engine_, &writer_));
    // The declared 16 is 4 bytes of the outer chunk's own data plus the 12 of the nested body; the
    // nested 8-byte header is not part of it.
    ASSERT_TRUE(Chunk_beginWrite(engine_, &outer, &writer_, 0xFE01, 1, 16, 0));
    EXPECT_EQ(8u, StreamWriter_tell(engine_, &writer_));
    const uint32_t value = 0xCAFEF00D;
    ASSERT_TRUE(StreamWriter_writeU32Array(engine_, &writer_, &value, 1));
    // The nested chunk is in the other order than its parent.
    ASSERT_TRUE(Chunk_beginWrite(engine_, &inner, &writer_, 0xFE02, 2, 12, 1));
    // Inside the nested chunk the position covers both headers: 8 + 4 + 8 = 20.
    EXPECT_EQ(20u, StreamWriter_tell(engine_, &writer_));
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Body(12), 12));
    ASSERT_TRUE(Chunk_endWrite(engine_, &inner, &writer_));
    // Back in the outer chunk the position is its header plus its counted body, 8 + 4 + 12 = 24,
    // although 32 bytes have been written. Code that uses tell as a raw stream offset would be 8
    // off here.
    EXPECT_EQ(24u, StreamWriter_tell(engine_, &writer_));
    ASSERT_TRUE(Chunk_endWrite(engine_, &outer, &writer_));
    const Bytes bytes = Close();
    ASSERT_EQ(32u, bytes.size());

    // Read back through a buffered reader in small pieces.
    ByteSource source(bytes);
    // Pieces of 3 bytes are shorter than a header, so every header has to be gathered from several
    // reads.
    source.piece = 3;
    StreamReader reader;
    ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 5));
    ChunkHeader o, i;
    ASSERT_TRUE(Chunk_beginRead(engine_, &o, &reader));
    EXPECT_EQ(16u, o.size);
    uint32_t v = 0;
    ASSERT_TRUE(StreamReader_readU32Array(engine_, &reader, &v, 1));
    EXPECT_EQ(value, v);
    ASSERT_TRUE(Chunk_beginRead(engine_, &i, &reader));
    EXPECT_EQ(0xFE02, i.tag);
    EXPECT_EQ(2, i.version);
    EXPECT_EQ(12u, i.size);
    EXPECT_EQ(1, i.swap);
    EXPECT_EQ(4u, o.count);  // no header byte counted in the parent
    // Leave the nested chunk early: its end skips the rest.
    uint8_t first[4];
    ASSERT_TRUE(StreamReader_read(engine_, &reader, first, 4));
    EXPECT_TRUE(Chunk_endRead(engine_, &i, &reader));
    // Four bytes were read and eight skipped, and the parent is charged for all twelve: 4 + 12 =
    // 16. That equals its declared size, so ending it has nothing left to skip.
    EXPECT_EQ(16u, o.count);
    EXPECT_TRUE(Chunk_endRead(engine_, &o, &reader));
    EXPECT_EQ(nullptr, reader.chunks);
    EXPECT_EQ(bytes.size(), source.position);
    StreamReader_free(engine_, &reader);
}

TEST_F(ChunkTest, AlignWritesZerosFromTheChunkPosition) {
    Open();
    EXPECT_TRUE(StreamWriter_align(engine_, &writer_, 4));  // no chunk: position 0
    ChunkHeader chunk;
    ASSERT_TRUE(Chunk_beginWrite(engine_, &chunk, &writer_, 0xFE03, 0, 8, 0));
    ASSERT_TRUE(StreamWriter_write(engine_, &writer_, Body(5), 5));
    // An alignment of 0 is accepted and writes nothing, so the position stays at 8 + 5 = 13.
    EXPECT_TRUE(StreamWriter_align(engine_, &writer_, 0));
    EXPECT_EQ(13u, StreamWriter_tell(engine_, &writer_));
    // Going from 13 to 16 takes three zeros, and they count towards the chunk: 5 + 3 fills the
    // declared 8, so the end adds no 0xFF. The repeated call below finds the position already
    // aligned.
    EXPECT_TRUE(StreamWriter_align(engine_, &writer_, 4));
    EXPECT_EQ(16u, StreamWriter_tell(engine_, &writer_));
    EXPECT_TRUE(StreamWriter_align(engine_, &writer_, 4));
    ASSERT_TRUE(Chunk_endWrite(engine_, &chunk, &writer_));
    const Bytes bytes = Close();
    EXPECT_EQ((Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0, 0, 0}), Bytes(bytes.begin() + 8, bytes.end()));

    StreamReader reader;
    StreamReader_initMemory(engine_, &reader, bytes.data(), bytes.data() + bytes.size());
    EXPECT_EQ(0u, StreamReader_tell(engine_, &reader));
    ChunkHeader in;
    ASSERT_TRUE(Chunk_beginRead(engine_, &in, &reader));
    ASSERT_TRUE(StreamReader_skip(engine_, &reader, 5));
    // The reader mirrors the writer by passing over the three zeros, from 13 to 16.
    ASSERT_TRUE(StreamReader_align(engine_, &reader, 4));
    EXPECT_EQ(16u, StreamReader_tell(engine_, &reader));
    EXPECT_TRUE(Chunk_endRead(engine_, &in, &reader));
}

TEST_F(ChunkTest, TagForms) {
    Open();
    // A usable tag has 0xFE in exactly one of its bytes, because the side it is found on tells the
    // byte order. 0xFEFE looks the same both ways, and 0x1234 gives no sign at all.
    struct Case {
        uint16_t tag;
        bool writable;
    } cases[] = {{0xFEFE, false}, {0x1234, false}, {0x0000, false}, {0xFE00, true},
                 {0x12FE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ChunkHeader chunk;
        EXPECT_EQ(c.writable, Chunk_beginWrite(engine_, &chunk, &writer_, c.tag, 0, 0, 0));
        // Refusing a tag on the write side is reported by the return value alone; the read side
        // below also records an error.
        EXPECT_EQ(0, qrGetLastError(engine_));
        // A chunk that never opened is not ended.
        if (!c.writable) {
            EXPECT_EQ(nullptr, writer_.chunks);
            EXPECT_FALSE(Chunk_endWrite(engine_, &chunk, &writer_));
        } else {
            EXPECT_TRUE(Chunk_endWrite(engine_, &chunk, &writer_));
        }
    }
    Close();

    // Both inputs hold a full 8-byte header, so it is the tag that makes the read fail and not
    // missing data.
    for (const Bytes& bad : {Bytes{0xFE, 0xFE, 0, 0, 0, 0, 0, 0}, Bytes{0x12, 0x34, 0, 0, 0, 0, 0, 0}}) {
        StreamReader reader;
        StreamReader_initMemory(engine_, &reader, bad.data(), bad.data() + bad.size());
        ChunkHeader chunk;
        EXPECT_FALSE(Chunk_beginRead(engine_, &chunk, &reader));
        EXPECT_EQ(ERR_BAD_CHUNK_TAG, RawErrors(engine_).front());
        EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
        EXPECT_EQ(nullptr, reader.chunks);
    }
}

TEST_F(ChunkTest, ShortHeaderLeavesTheStreamClean) {
    const Bytes bytes = {0x01, 0xFE, 0x00, 0x00, 0x05};  // tag, version, 1 byte of size
    StreamReader reader;
    StreamReader_initMemory(engine_, &reader, bytes.data(), bytes.data() + bytes.size());
    ChunkHeader parent{};
    // A parent is linked by hand so that the test can tell an untouched list from an emptied one.
    // A failed begin must neither link the new chunk nor drop the one already open.
    reader.chunks = &parent;
    ChunkHeader chunk;
    EXPECT_FALSE(Chunk_beginRead(engine_, &chunk, &reader));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    EXPECT_EQ(&parent, reader.chunks);
}

TEST_F(ChunkTest, ReadOverrunAndShortSkip) {
    // Declared 2, the reader takes 4: overrun. Declared 9 with 4 present: the
    // skip of the rest fails.
    for (uint8_t declared : {2, 9}) {
        // The tag bytes 01 FE mark the fields as little-endian, so the declared value sits in the
        // low byte of the size on any host.
        const Bytes bytes = {0x01, 0xFE, 0, 0, declared, 0, 0, 0, 1, 2, 3, 4};
        StreamReader reader;
        StreamReader_initMemory(engine_, &reader, bytes.data(), bytes.data() + bytes.size());
        ChunkHeader chunk;
        ASSERT_TRUE(Chunk_beginRead(engine_, &chunk, &reader));
        const uint32_t take = declared == 2 ? 4 : 1;
        // Skipping past the declared size succeeds here; the overrun shows up when the chunk is
        // ended. With 9 declared and 1 taken, the end must skip 8 bytes while 3 remain.
        ASSERT_TRUE(StreamReader_skip(engine_, &reader, take));
        EXPECT_FALSE(Chunk_endRead(engine_, &chunk, &reader));
        EXPECT_EQ(declared == 2 ? ERR_CHUNK_OVERRUN : QR_ERR_IO_FAILURE, RawErrors(engine_).front());
        EXPECT_EQ(nullptr, reader.chunks);
        // Clears the errors of this pass, so that front() in the next one sees that pass's own
        // error.
        DrainErrors();
    }
}

}  // namespace
}  // namespace qrtest
