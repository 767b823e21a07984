// score_table_test.cc - score tables through service slot 36: their stored
// form by version (below 513, 513 and 514, 515 and later) in both byte
// orders, the derived pairs, loading by copy and in place at any offset,
// the tables that cannot be valid, and every allocation failure of a load.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/chunk.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/recognition/score_table.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kTag = 0xFE5C;  // any chunk will do
constexpr uint8_t kNone = 0xFF;

// The content of a table, written by hand in the stored form.
struct Content {
    std::vector<uint32_t> valuesA;
    std::vector<uint8_t> indexA;
    std::vector<ScoreTriple> triples;
    std::vector<uint32_t> valuesB;
    std::vector<uint8_t> indexB1, indexB2, flags;
    std::vector<uint8_t> pairs[4];  // pair A-B1, pair A-B2, single B1, single B2

    // The chunk holding the table, with trailing bytes after it.
    Bytes Chunk(uint16_t version, bool big, const Bytes& after = {}) const {
        Bytes body;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                body.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
            }
        };
        auto bytes = [&](const std::vector<uint8_t>& v) { body.insert(body.end(), v.begin(), v.end()); };
        auto align = [&] {
            while (body.size() % 4 != 0) body.push_back(0);  // the body starts at 8
        };
        body.push_back(static_cast<uint8_t>(valuesA.size()));
        align();
        for (uint32_t v : valuesA) u32(v);
        bytes(indexA);
        body.push_back(static_cast<uint8_t>(valuesB.size()));
        align();
        if (version >= 513) {
            for (const ScoreTriple& t : triples) {
                for (float f : {t.value, t.spread, t.weight}) {
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    u32(bits);
                }
            }
        }
        for (uint32_t v : valuesB) u32(v);
        bytes(indexB1);
        bytes(indexB2);
        if (version >= 513) bytes(flags);
        for (const auto& p : pairs) bytes(p);
        if (version >= 515) align();
        bytes(after);
        Bytes chunk;
        const uint32_t size = static_cast<uint32_t>(body.size());
        const uint16_t header[2] = {kTag, 1};
        for (uint16_t h : header) {
            chunk.push_back(static_cast<uint8_t>(big ? h >> 8 : h));
            chunk.push_back(static_cast<uint8_t>(big ? h : h >> 8));
        }
        for (int i = 0; i < 4; ++i) {
            chunk.push_back(static_cast<uint8_t>(big ? size >> (24 - 8 * i) : size >> (8 * i)));
        }
        chunk.insert(chunk.end(), body.begin(), body.end());
        return chunk;
    }
};

// Three symbols (six entries). The derived pairs, numbered in symbol order:
// #0 (0, 0) and the single of B 0, #1 (1, 2), #2 (1, 1), #3 the single of
// B 2, #4 the single of B 1.
Content Sample() {
    Content c;
    c.valuesA = {100, 200};
    c.indexA = {0, 1, kNone, 1, 0, kNone};
    c.valuesB = {0, 15, 12};
    c.triples = {{1, 2, 4}, {-1, 0.5f, 3}, {7, 8, 9}};
    c.indexB1 = {0, 2, 1, kNone, 0, 1};
    c.indexB2 = {kNone, 1, kNone, 2, 0, kNone};
    c.flags = {1, 0, 1};
    c.pairs[0] = {0, 1, kNone, kNone, 0, kNone};
    c.pairs[1] = {kNone, 2, kNone, 1, 0, kNone};
    c.pairs[2] = {0, 3, 4, kNone, 0, 4};
    c.pairs[3] = {kNone, 4, kNone, 3, 0, kNone};
    return c;
}
constexpr uint16_t kSymbols = 3;

class ScoreTableTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        ops_ = Service<ScoreOps>(engine_, SLOT_SCORES);
        ASSERT_NE(ops_, nullptr);
    }

    // Loads the table inside a chunk that lies at offset of *buffer; the
    // reader's position after the load goes to *end.
    bool Load(const Bytes& chunk, size_t offset, uint16_t version, bool inPlace, ScoreTable* t,
              Bytes* buffer, uint32_t* end = nullptr) {
        buffer->assign(offset, 0xEE);
        buffer->insert(buffer->end(), chunk.begin(), chunk.end());
        StreamReader reader;
        StreamReader_initMemory(engine_, &reader, buffer->data() + offset,
                                buffer->data() + buffer->size());
        return LoadFrom(&reader, version, inPlace, t, end);
    }

    // Loads by copy through a read callback that hands out 3 bytes a call.
    bool LoadThroughCallback(const Bytes& chunk, uint16_t version, ScoreTable* t) {
        qrtest::ByteSource source(chunk);
        source.piece = 3;
        StreamReader reader;
        if (!StreamReader_init(engine_, &reader, qrtest::ByteSource::Read, &source, 64)) {
            return false;
        }
        const bool ok = LoadFrom(&reader, version, false, t, nullptr);
        StreamReader_free(engine_, &reader);
        return ok;
    }

    bool LoadFrom(StreamReader* reader, uint16_t version, bool inPlace, ScoreTable* t,
                  uint32_t* end) {
        ChunkHeader chunk;
        if (!Chunk_beginRead(engine_, &chunk, reader)) return false;
        const bool ok = ops_->load(engine_, t, reader, kSymbols, version, inPlace ? 1 : 0);
        if (end != nullptr) *end = StreamReader_tell(engine_, reader);
        Chunk_endReadNoSkip(engine_, &chunk, reader);
        return ok;
    }

    // The chunk that ScoreTable_store writes, in the given order.
    Bytes Store(const ScoreTable* t, bool big) {
        Bytes out;
        StreamWriter writer;
        EXPECT_TRUE(StreamWriter_init(engine_, &writer, qrtest::CollectBytes, &out, 64, 0));
        ChunkHeader chunk;
        const uint32_t size = ops_->storedSize(engine_, t, kSymbols);
        EXPECT_TRUE(Chunk_beginWrite(engine_, &chunk, &writer, kTag, 1, size, big ? 1 : 0));
        EXPECT_TRUE(ops_->store(engine_, t, &writer, kSymbols));
        EXPECT_EQ(size, chunk.count) << "stored size and bytes written differ";
        EXPECT_TRUE(Chunk_endWrite(engine_, &chunk, &writer));
        EXPECT_TRUE(StreamWriter_close(engine_, &writer));
        return out;
    }

    static std::vector<uint8_t> Row(const uint8_t* p) { return {p, p + kSymbols + 3}; }

    const ScoreOps* ops_ = nullptr;
};

void ExpectDerivedPairs(const ScoreTable& t, const Content& c) {
    EXPECT_EQ(5, t.countC);
    // #0 is both the pair (0, 0), value 100, and the single of B 0, value
    // 0; the single comes later and decides.
    EXPECT_EQ((std::vector<uint32_t>{0, 200, 200, 0, 0}),
              std::vector<uint32_t>(t.pairValues, t.pairValues + t.countC));
    EXPECT_EQ((std::vector<uint8_t>{0, 2, 1, 2, 1}), std::vector<uint8_t>(t.pairB, t.pairB + t.countC));
    const uint8_t* rows[4] = {t.pairAB1, t.pairAB2, t.singleB1, t.singleB2};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.pairs[k], std::vector<uint8_t>(rows[k], rows[k] + 6)) << k;
}

TEST_F(ScoreTableTest, CopiesRoundTripInBothOrders) {
    const Content c = Sample();
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        const Bytes chunk = c.Chunk(515, big);
        for (bool callback : {false, true}) {
            ScoreTable t{};
            Bytes buffer;
            ASSERT_TRUE(callback ? LoadThroughCallback(chunk, 515, &t)
                                 : Load(chunk, 1, 515, false, &t, &buffer));
            EXPECT_EQ(2, t.countA);
            EXPECT_EQ(100u, ScoreTable_valueA(&t, 0));
            EXPECT_EQ(200u, ScoreTable_valueA(&t, 1));
            EXPECT_EQ(15u, ScoreTable_valueB(&t, 1));
            EXPECT_FLOAT_EQ(0.5f, ScoreTable_triple(&t, 1).spread);
            EXPECT_FLOAT_EQ(9, ScoreTable_triple(&t, 2).weight);
            EXPECT_EQ(c.flags, std::vector<uint8_t>(t.flags, t.flags + 3));
            ExpectDerivedPairs(t, c);
            EXPECT_EQ(chunk, Store(&t, big));
            ops_->free(engine_, &t);
            EXPECT_EQ(nullptr, t.pairValues);
        }
    }
}

// The stored pair arrays must hold the numbers that the indexes derive: a
// table numbered otherwise would mean one thing copied (where the arrays
// are the derived ones) and another in place (where they are used as they
// lie), so both loads refuse it.
TEST_F(ScoreTableTest, StoredPairNumbersOtherThanTheDerivedOnesAreRefused) {
    struct Case {
        const char* name;
        void (*change)(Content*);
    } cases[] = {
        {"numbers 1 and 2 swapped",
         [](Content* c) {
             for (auto& p : c->pairs) {
                 for (uint8_t& b : p) b = b == 1 ? 2 : b == 2 ? 1 : b;
             }
         }},
        {"one number for another", [](Content* c) { c->pairs[3][1] = 3; }},
        {"a number where there is no pair", [](Content* c) { c->pairs[0][2] = 0; }},
        {"no number where there is a pair", [](Content* c) { c->pairs[2][0] = kNone; }},
        {"every byte the same", [](Content* c) {
             for (auto& p : c->pairs) p.assign(6, 0x33);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Content c = Sample();
        k.change(&c);
        for (uint16_t version : {512, 515}) {
            const Bytes chunk = c.Chunk(version, false);
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE(inPlace);
                ScoreTable t{};
                Bytes buffer;
                EXPECT_FALSE(Load(chunk, 1, version, inPlace, &t, &buffer)) << version;
                EXPECT_EQ((std::vector<int32_t>{QR_ERR_IO_FAILURE}), DrainErrors());
                ops_->free(engine_, &t);
                qrtest::ExpectNoLeaks(engine_, startBytes_);
            }
        }
    }
    // The numbers derived load both ways, with the same pairs.
    const Bytes chunk = Sample().Chunk(515, false);
    for (bool inPlace : {false, true}) {
        ScoreTable t{};
        Bytes buffer;
        ASSERT_TRUE(Load(chunk, 1, 515, inPlace, &t, &buffer));
        ExpectDerivedPairs(t, Sample());
        ops_->free(engine_, &t);
    }
}

// Below 513 the triples are the codes of values B combined with
// {0, 1, 4} and the flags their code tests: codes 0, 15 and 12 give
// {0, 1, 0}, {-1, 1, 0} and {0.5, 0.75, 0}.
TEST_F(ScoreTableTest, EarlyVersionsBuildTriplesAndFlags) {
    Content c = Sample();
    const Bytes old = c.Chunk(512, false);
    c.triples = {{0, 1, 0}, {-1, 1, 0}, {0.5f, 0.75f, 0}};
    c.flags = {1, 1, 0};
    const Bytes current = c.Chunk(515, false);
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace);
        const uint32_t allocations = qrtest::Stat(engine_, QR_PROP_ALLOC_COUNT);
        ScoreTable t{};
        Bytes buffer;
        ASSERT_TRUE(Load(old, 2, 512, inPlace, &t, &buffer));
        // In place too the built arrays are the table's own.
        EXPECT_FALSE(t.triples >= buffer.data() && t.triples < buffer.data() + buffer.size());
        EXPECT_EQ(current, Store(&t, false));
        ops_->free(engine_, &t);
        const uint32_t made = qrtest::Stat(engine_, QR_PROP_ALLOC_COUNT) - allocations;
        // Copied: the 5 arrays read, triples and flags, the 4 pair arrays,
        // the pairs' values and B indexes, and the writer's buffer; in place
        // only triples, flags, the pairs' two arrays and the writer's buffer.
        EXPECT_EQ(inPlace ? 5u : 14u, made);
    }
}

TEST_F(ScoreTableTest, TheFinalAlignIsReadFromVersion515) {
    const Content c = Sample();
    // The table ends 3 bytes past a multiple of 4 before its final align.
    for (uint16_t version : {513, 514, 515, 600}) {
        SCOPED_TRACE(version);
        ScoreTable t{};
        Bytes buffer;
        uint32_t end = 0;
        ASSERT_TRUE(Load(c.Chunk(version, false, {0xAB}), 0, version, false, &t, &buffer, &end));
        EXPECT_EQ(version >= 515 ? 0u : 3u, end % 4);
        ops_->free(engine_, &t);
    }
}

TEST_F(ScoreTableTest, InPlaceKeepsTheStoredArraysAtAnyOffset) {
    const Content c = Sample();
    const Bytes chunk = c.Chunk(515, false);
    for (size_t offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        const uint32_t bytes = qrtest::BytesInUse(engine_);
        ScoreTable t{};
        Bytes buffer;
        ASSERT_TRUE(Load(chunk, offset, 515, true, &t, &buffer));
        const uint8_t* body = buffer.data() + offset + 8;
        EXPECT_EQ(body + 4, t.valuesA);
        EXPECT_EQ(body + 12, t.indexA);
        EXPECT_EQ(body + 20, t.triples);
        EXPECT_EQ(100u, ScoreTable_valueA(&t, 0));
        EXPECT_FLOAT_EQ(-1, ScoreTable_triple(&t, 1).value);
        EXPECT_EQ(c.pairs[2], Row(t.singleB1));
        ExpectDerivedPairs(t, c);
        EXPECT_EQ(chunk, Store(&t, false));
        ops_->free(engine_, &t);
        EXPECT_EQ(bytes, qrtest::BytesInUse(engine_));
        EXPECT_EQ(chunk, Bytes(buffer.begin() + offset, buffer.end())) << "caller memory changed";
    }
}

TEST_F(ScoreTableTest, InPlaceNeedsTheHostOrderAndCallerMemory) {
    ScoreTable t{};
    Bytes buffer;
    EXPECT_FALSE(Load(Sample().Chunk(515, true), 0, 515, true, &t, &buffer));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, DrainErrors().front());
    ops_->free(engine_, &t);
    const Bytes chunk = Sample().Chunk(515, false);
    qrtest::ByteSource source(chunk);
    StreamReader reader;
    ASSERT_TRUE(StreamReader_init(engine_, &reader, qrtest::ByteSource::Read, &source, 256));
    EXPECT_FALSE(LoadFrom(&reader, 515, true, &t, nullptr));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, DrainErrors().front());
    ops_->free(engine_, &t);
    StreamReader_free(engine_, &reader);
}

TEST_F(ScoreTableTest, TablesThatCouldIndexOutsideTheirArraysAreRefused) {
    struct Case {
        const char* name;
        void (*change)(Content*);
    } cases[] = {
        {"index A at count A", [](Content* c) { c->indexA[2] = 2; }},
        {"index A past the grid",
         [](Content* c) {
             c->valuesA.resize(9, 5);
             c->indexA[0] = 7;
         }},
        {"index B1 at count B", [](Content* c) { c->indexB1[3] = 3; }},
        {"index B2 past the grid",
         [](Content* c) {
             c->valuesB.resize(31, 0);
             c->triples.resize(31);
             c->flags.resize(31);
             c->indexB2[0] = 30;
         }},
        {"a stored pair number at count C", [](Content* c) { c->pairs[1][2] = 5; }},
        {"a stored single number far out", [](Content* c) { c->pairs[3][5] = 0xFE; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Content c = Sample();
        k.change(&c);
        const Bytes chunk = c.Chunk(515, false);
        for (bool inPlace : {false, true}) {
            ScoreTable t{};
            Bytes buffer;
            EXPECT_FALSE(Load(chunk, 1, 515, inPlace, &t, &buffer)) << inPlace;
            EXPECT_EQ(QR_ERR_IO_FAILURE, DrainErrors().front());
            ops_->free(engine_, &t);
            qrtest::ExpectNoLeaks(engine_, startBytes_);
        }
    }
}

TEST_F(ScoreTableTest, InputThatEndsEarlyIsRefused) {
    const Bytes chunk = Sample().Chunk(515, false);
    for (size_t cut = 8; cut < chunk.size(); ++cut) {
        const Bytes shorter(chunk.begin(), chunk.begin() + cut);
        for (bool inPlace : {false, true}) {
            ScoreTable t{};
            Bytes buffer;
            EXPECT_FALSE(Load(shorter, 0, 515, inPlace, &t, &buffer)) << cut;
            EXPECT_EQ(QR_ERR_IO_FAILURE, DrainErrors().front()) << cut;
            ops_->free(engine_, &t);
        }
    }
    qrtest::ExpectNoLeaks(engine_, startBytes_);
}

TEST_F(ScoreTableTest, EveryAllocationFailureOfALoadIsClean) {
    const Bytes chunk = Sample().Chunk(512, true);
    for (bool inPlace : {false, true}) {
        const Bytes host = Sample().Chunk(512, false);
        for (int64_t n = 1;; ++n) {
            qrtest::FailAllocationAt(n);
            ScoreTable t{};
            Bytes buffer;
            const bool ok = inPlace ? Load(host, 3, 512, true, &t, &buffer)
                                    : LoadThroughCallback(chunk, 512, &t);
            const int64_t attempts = qrtest::Host().attempts;
            qrtest::FailAllocationAt(0);
            ops_->free(engine_, &t);
            DrainErrors();
            qrtest::ExpectNoLeaks(engine_, startBytes_);
            if (attempts < n) {
                EXPECT_TRUE(ok);
                EXPECT_GT(n, 1);
                break;
            }
            EXPECT_FALSE(ok) << n;
        }
    }
}

}  // namespace
