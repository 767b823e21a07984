// packed_arc_image_test.cc - raw images of packed arc tables: the bytes of
// each layout, their sizes at every position, the segments of layout 3 and
// their blocks, the byte order, and reading back by copy and in place.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <vector>

#include "engine/core/chunk.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/linguistic/packed_arc_image.h"
#include "engine/linguistic/packed_arc_table.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Arc {
    uint32_t label;
    uint32_t offset;
    bool final;
    uint8_t value1;
    uint8_t value2;
};

// A root with n - 1 children (labels cycling through the alphabet), every
// second one final, and the sentinel.
std::vector<Arc> Star(uint32_t n, uint32_t alphabet) {
    std::vector<Arc> arcs{{0, 1, false, 0, 0}};
    for (uint32_t i = 1; i < n; ++i) {
        arcs.push_back({i % alphabet, n - i, i % 2 == 1, static_cast<uint8_t>(i * 3),
                        static_cast<uint8_t>(i * 7)});
    }
    arcs.push_back({0, 0, false, 0, 0});
    return arcs;
}

class PackedArcImageTest : public qrtest::EngineTest {
protected:
    void TearDown() override {
        for (PackedArcTable& t : tables_) kPackedArcTableOps.free(engine_, &t);
        EngineTest::TearDown();
    }

    // A table of the arcs in memory layout 7 (or another), alphabet codes
    // 100, 102, ...
    PackedArcTable* Make(const std::vector<Arc>& arcs, uint32_t alphabet, bool v1, bool v2,
                         uint32_t layout = ARC_LAYOUT_WIDE) {
        tables_.emplace_back();
        PackedArcTable* t = &tables_.back();
        const uint32_t n = static_cast<uint32_t>(arcs.size() - 1);
        EXPECT_TRUE(kPackedArcTableOps.init(engine_, t, layout, static_cast<uint16_t>(alphabet), n,
                                            v1, v2, 0, 0));
        for (uint32_t k = 0; k < alphabet; ++k) {
            StoreU16At(t->alphabet, k, static_cast<uint16_t>(100 + 2 * k));
        }
        for (uint32_t i = 0; i <= n; ++i) {
            t->setArc(engine_, t, i, arcs[i].label, arcs[i].offset, arcs[i].final);
            if (i < n && v1) t->setValue1(engine_, t, i, arcs[i].value1);
            if (i < n && v2) t->setValue2(engine_, t, i, arcs[i].value2);
        }
        return t;
    }

    // Writes the image at a position of the chunk body (after that many zero
    // bytes), in a chunk declared exactly as long as imageSize says, so that
    // a wrong size fails the chunk. Returns the image's bytes.
    Bytes Write(const PackedArcTable* t, uint32_t layout, uint32_t flags, uint32_t position,
                qrtest::ByteSink* sink, bool expectOk = true) {
        const uint32_t size =
            kPackedArcTableOps.imageSize(engine_, t, layout, flags, position);
        StreamWriter w;
        EXPECT_TRUE(kStreamWriterOps.init(engine_, &w, qrtest::ByteSink::Write, sink, 64,
                                          flags >> QR_STORE_BLOCK_SHIFT));
        ChunkHeader chunk;
        const uint8_t swap = (flags & 3) == QR_STORE_BIG_ENDIAN ? 1 : 0;
        EXPECT_TRUE(Chunk_beginWrite(engine_, &chunk, &w, 0xFE42, 1, position + size, swap));
        EXPECT_TRUE(kStreamWriterOps.writeZeros(engine_, &w, position));
        const bool ok = kPackedArcTableOps.writeImage(engine_, t, layout, &w, flags);
        EXPECT_EQ(ok, expectOk);
        if (ok) {
            EXPECT_EQ(chunk.count, position + size) << "layout " << layout;
        }
        Chunk_endWriteNoPad(engine_, &chunk, &w);
        EXPECT_TRUE(kStreamWriterOps.close(engine_, &w));
        if (sink->bytes.size() < 8u + position) return {};
        return Bytes(sink->bytes.begin() + 8 + position, sink->bytes.end());
    }

    // Reads an image back into a table prepared for it, by copy or in
    // place, from memory at an offset of 0 to 3.
    PackedArcTable* Read(const Bytes& file, uint32_t position, uint32_t layout, uint32_t alphabet,
                         uint32_t n, bool v1, bool v2, uint32_t budget, bool inPlace,
                         size_t offset) {
        storage_.emplace_back(file.size() + 8);
        uint8_t* base = storage_.back().data();
        while (reinterpret_cast<uintptr_t>(base) % 4 != 0) ++base;
        base += offset;
        std::memcpy(base, file.data(), file.size());
        StreamReader r;
        kStreamReaderOps.initMemory(engine_, &r, base, base + file.size());
        ChunkHeader chunk;
        EXPECT_TRUE(Chunk_beginRead(engine_, &chunk, &r));
        EXPECT_TRUE(kStreamReaderOps.skip(engine_, &r, position));
        tables_.emplace_back();
        PackedArcTable* t = &tables_.back();
        EXPECT_TRUE(kPackedArcTableOps.init(engine_, t, layout, static_cast<uint16_t>(alphabet), n,
                                            v1, v2, budget, inPlace));
        const bool ok = inPlace ? kPackedArcTableOps.mapImage(engine_, t, &r)
                                : kPackedArcTableOps.readImage(engine_, t, &r);
        EXPECT_TRUE(ok);
        EXPECT_EQ(chunk.count, chunk.size) << "the whole image is read";
        Chunk_endReadNoSkip(engine_, &chunk, &r);
        return t;
    }

    void ExpectArcs(const PackedArcTable* t, const std::vector<Arc>& arcs, bool v1, bool v2) {
        const uint32_t n = static_cast<uint32_t>(arcs.size() - 1);
        ASSERT_EQ(t->arcCount, n);
        for (uint32_t k = 0; k < t->alphabetSize; ++k) {
            EXPECT_EQ(PackedArcTable_code(t, k), 100 + 2 * k);
        }
        for (uint32_t i = 0; i <= n; ++i) {
            EXPECT_EQ(t->label(engine_, t, i), arcs[i].label) << i;
            EXPECT_EQ(t->offset(engine_, t, i), arcs[i].offset) << i;
            EXPECT_EQ(t->isFinal(engine_, t, i), arcs[i].final) << i;
            if (i == n) continue;
            EXPECT_EQ(t->value1(engine_, t, i), v1 ? arcs[i].value1 : 0) << i;
            EXPECT_EQ(t->value2(engine_, t, i), v2 ? arcs[i].value2 : 0) << i;
        }
    }

    std::list<PackedArcTable> tables_;
    std::list<std::vector<uint8_t>> storage_;
};

// The Part's example of layout 2: n = 4, L = 2 gives 4 + 10 + 5 bytes.
TEST_F(PackedArcImageTest, FlaggedLabelImage) {
    const std::vector<Arc> arcs = {{0, 1, false, 0, 0}, {0, 2, false, 0, 0}, {1, 2, true, 0, 0},
                                   {1, 1, true, 0, 0},  {0, 0, false, 0, 0}};
    const PackedArcTable* t = Make(arcs, 2, false, false);
    qrtest::ByteSink sink;
    const Bytes image = Write(t, ARC_LAYOUT_FLAGGED_LABEL, 0, 0, &sink);
    EXPECT_EQ(image, (Bytes{100, 0, 102, 0, 1, 0, 2, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0x81, 0x81, 0}));
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
        for (size_t offset = 0; offset < 4; ++offset) {
            ExpectArcs(Read(sink.bytes, 0, ARC_LAYOUT_FLAGGED_LABEL, 2, 4, false, false, 0,
                            inPlace, offset),
                       arcs, false, false);
        }
    }
}

// Each layout, from a table in another layout, with and without values, at
// positions 0 to 3, in both byte orders; read back by copy and in place.
TEST_F(PackedArcImageTest, EveryLayoutRoundTrips) {
    struct Case {
        uint32_t layout;
        uint32_t alphabet;
        uint32_t n;
        uint32_t budget;
    };
    const Case cases[] = {
        {ARC_LAYOUT_BYTE_LABEL, 200, 300, 0},  {ARC_LAYOUT_FLAGGED_LABEL, 100, 300, 0},
        {ARC_LAYOUT_SEGMENTED, 10, 300, 40},  {ARC_LAYOUT_SEGMENTED, 100, 300, 1000},
        {ARC_LAYOUT_PACKED3, 100, 300, 0},     {ARC_LAYOUT_WORD, 200, 300, 0},
        {ARC_LAYOUT_WIDE, 256, 300, 0},        {ARC_LAYOUT_WIDE, 255, 7, 0},
    };
    for (const Case& c : cases) {
        for (int values = 0; values < 3; ++values) {
            const bool v1 = values >= 1;
            const bool v2 = values >= 2;
            const std::vector<Arc> arcs = Star(c.n, c.alphabet);
            const PackedArcTable* source = Make(arcs, c.alphabet, v1, v2);
            for (uint32_t position = 0; position < 4; ++position) {
                for (uint32_t order : {QR_STORE_LITTLE_ENDIAN, QR_STORE_BIG_ENDIAN}) {
                    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " values " << values
                                                    << " position " << position << " order " << order);
                    const uint32_t flags = order | (c.budget << QR_STORE_BLOCK_SHIFT);
                    qrtest::ByteSink sink;
                    Write(source, c.layout, flags, position, &sink);
                    const bool host = order == QR_STORE_LITTLE_ENDIAN;
                    for (int inPlace = 0; inPlace < (host ? 2 : 1); ++inPlace) {
                        const PackedArcTable* back =
                            Read(sink.bytes, position, c.layout, c.alphabet, c.n, v1, v2, c.budget,
                                 inPlace, (position + inPlace) % 4);
                        EXPECT_EQ(PackedArcTable_getLayout(engine_, back), c.layout);
                        ExpectArcs(back, arcs, v1, v2);
                    }
                }
            }
        }
    }
}

TEST_F(PackedArcImageTest, WordImageOfOnlyTheRoot) {
    const PackedArcTable* t = Make({{0, 1, false, 0, 0}, {0, 0, false, 0, 0}}, 3, false, false);
    qrtest::ByteSink sink;
    const Bytes image = Write(t, ARC_LAYOUT_WORD, 0, 1, &sink);
    EXPECT_EQ(image, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 100, 0, 102, 0, 104, 0}));
}

// Layout 7 pads after the alphabet to a multiple of 4 of the position.
TEST_F(PackedArcImageTest, WideImagePadding) {
    const std::vector<Arc> arcs = Star(3, 256);
    const PackedArcTable* even = Make(arcs, 256, false, false);
    const PackedArcTable* odd = Make(arcs, 255, false, false);
    EXPECT_EQ(kPackedArcTableOps.imageSize(engine_, even, ARC_LAYOUT_WIDE, 0, 2), 512u + 2 + 24);
    EXPECT_EQ(kPackedArcTableOps.imageSize(engine_, odd, ARC_LAYOUT_WIDE, 0, 2), 510u + 0 + 24);
    EXPECT_EQ(kPackedArcTableOps.imageSize(engine_, odd, ARC_LAYOUT_WIDE, 0, 1), 510u + 1 + 24);
    qrtest::ByteSink sink;
    const Bytes image = Write(even, ARC_LAYOUT_WIDE, 0, 2, &sink);
    ASSERT_EQ(image.size(), 538u);
    EXPECT_EQ(image[512], 0);
    EXPECT_EQ(image[513], 0);
    EXPECT_EQ(image[514], 1);  // the root's offset, little-endian
}

// The final bitmap has (n + 8) / 8 bytes, its unused bits 0.
TEST_F(PackedArcImageTest, PackedImageBitmap) {
    for (uint32_t n : {7u, 8u}) {
        std::vector<Arc> arcs = Star(n, 4);
        const PackedArcTable* t = Make(arcs, 4, false, false);
        qrtest::ByteSink sink;
        const Bytes image = Write(t, ARC_LAYOUT_PACKED3, 0, 0, &sink);
        const size_t bitmap = (n + 8) / 8;
        ASSERT_EQ(image.size(), 8 + 3 * (n + 1) + bitmap);
        // Arcs 1, 3, 5 (and 7) are final.
        EXPECT_EQ(image[8 + 3 * (n + 1)], n == 7 ? 0x2A : 0xAA);
        if (n == 8) {
            EXPECT_EQ(image[8 + 3 * (n + 1) + 1], 0);
        }
        // Arc 1: offset n - 1, label 1.
        EXPECT_EQ(image[8 + 3], n - 1);
        EXPECT_EQ(image[8 + 5], 1 << 1);
    }
}

// Layout 3 with a budget of 40 and no values: 13 arcs per segment; 31 arcs
// make segments of 13, 13 and 5, each inside one block of the output.
TEST_F(PackedArcImageTest, SegmentsStayInsideBlocks) {
    ArcSegmentGeometry g;
    ASSERT_TRUE(ArcImage_geometry(30, 0, 0, 40, &g));
    EXPECT_EQ(g.perSegment, 13u);
    EXPECT_EQ(g.count, 3u);
    EXPECT_FALSE(ArcImage_geometry(30, 1, 0, 3, &g));

    const std::vector<Arc> arcs = Star(30, 10);
    const PackedArcTable* t = Make(arcs, 10, false, false);
    qrtest::ByteSink sink;
    const uint32_t flags = 40u << QR_STORE_BLOCK_SHIFT;
    Write(t, ARC_LAYOUT_SEGMENTED, flags, 0, &sink);
    // Blocks: the chunk header with the alphabet (28 bytes), then one block
    // per segment: 39, 39 and 15 bytes.
    const std::vector<Bytes> blocks = sink.NonEmptyBlocks();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].size(), 28u);
    EXPECT_EQ(blocks[blocks.size() - 3].size(), 39u);
    EXPECT_EQ(blocks[blocks.size() - 2].size(), 39u);
    EXPECT_EQ(blocks[blocks.size() - 1].size(), 15u);
    for (const Bytes& b : blocks) EXPECT_LE(b.size(), 40u);
}

TEST_F(PackedArcImageTest, ImagesThatCannotBeMade) {
    const PackedArcTable* t = Make(Star(5, 4), 4, true, false);
    // Budget 3 holds no arc of 4 bytes.
    const uint32_t tiny = 3u << QR_STORE_BLOCK_SHIFT;
    EXPECT_EQ(kPackedArcTableOps.imageSize(engine_, t, ARC_LAYOUT_SEGMENTED, tiny, 0), 0u);
    qrtest::ByteSink sink;
    StreamWriter w;
    ASSERT_TRUE(kStreamWriterOps.init(engine_, &w, qrtest::ByteSink::Write, &sink, 64, 3));
    EXPECT_FALSE(kPackedArcTableOps.writeImage(engine_, t, ARC_LAYOUT_SEGMENTED, &w, tiny));
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_IO_FAILURE);  // the block limit
    // Layout 0 and unknown layouts: false, nothing recorded.
    for (uint32_t layout : {0u, 4u, 8u}) {
        EXPECT_EQ(kPackedArcTableOps.imageSize(engine_, t, layout, 0, 0), 0u);
        EXPECT_FALSE(kPackedArcTableOps.writeImage(engine_, t, layout, &w, 0));
        EXPECT_EQ(qrGetLastError(engine_), QR_ERR_NONE);
    }
    // A layout whose fields cannot hold the table's labels.
    const PackedArcTable* wide = Make(Star(5, 200), 200, false, false);
    EXPECT_FALSE(kPackedArcTableOps.writeImage(engine_, wide, ARC_LAYOUT_FLAGGED_LABEL, &w, 0));
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    EXPECT_TRUE(sink.bytes.empty());
    kStreamWriterOps.close(engine_, &w);
}

// In a swapped chunk the u16 and u32 arrays are reversed per element and
// the byte arrays are not.
TEST_F(PackedArcImageTest, SwappedOrder) {
    const std::vector<Arc> arcs = {{0, 1, false, 5, 0}, {1, 1, true, 9, 0}, {0, 0, false, 0, 0}};
    const PackedArcTable* t = Make(arcs, 2, true, false);
    qrtest::ByteSink little, big;
    EXPECT_EQ(Write(t, ARC_LAYOUT_BYTE_LABEL, QR_STORE_LITTLE_ENDIAN, 0, &little),
              (Bytes{100, 0, 102, 0, 1, 0, 1, 0x80, 0, 0, 0, 1, 0, 5, 9}));
    EXPECT_EQ(Write(t, ARC_LAYOUT_BYTE_LABEL, QR_STORE_BIG_ENDIAN, 0, &big),
              (Bytes{0, 100, 0, 102, 0, 1, 0x80, 1, 0, 0, 0, 1, 0, 5, 9}));
    qrtest::ByteSink word;
    EXPECT_EQ(Write(t, ARC_LAYOUT_WORD, QR_STORE_BIG_ENDIAN, 0, &word),
              (Bytes{0, 0, 0, 1, 1, 0x80, 0, 1, 0, 0, 0, 0, 0, 100, 0, 102, 5, 9}));
}

}  // namespace
