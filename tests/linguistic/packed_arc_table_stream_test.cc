// Tests of the stream form of a PackedArcTable: its bytes, its size, the
// round trip trie -> table -> stream -> table in every layout the loader
// chooses (at the boundaries of offset widths, label widths, alphabet sizes
// and child counts), tables the form cannot hold, streams that cannot be a
// table, and the byte order of a swapped chunk.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "engine/core/bit_util.h"
#include "engine/core/chunk.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/linguistic/packed_arc_table.h"
#include "tests/linguistic/arc_table_fixture.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"

namespace {

using Bytes = std::vector<u8>;
using qrtest::Values;
using qrtest::Word;
using qrtest::WordMap;

// All words w1 w2 ... wk with wi taken from levels[i].
WordMap Product(const std::vector<std::vector<u16>>& levels, u8 kind) {
    WordMap words{{{}, {0, 0}}};
    for (const auto& level : levels) {
        WordMap longer;
        for (const auto& entry : words) {
            for (u16 code : level) {
                Word word = entry.first;
                word.push_back(code);
                longer[word] = Values{0, 0};
            }
        }
        words.swap(longer);
    }
    u32 k = 0;
    for (auto& entry : words) {
        ++k;
        entry.second = Values{kind >= 1 ? static_cast<u8>(k * 7) : u8{0},
                              kind >= 2 ? static_cast<u8>(k * 13 + 1) : u8{0}};
    }
    return words;
}

std::vector<u16> Codes(u32 count, u16 first = 1000) {
    std::vector<u16> codes(count);
    for (u32 i = 0; i < count; ++i) codes[i] = static_cast<u16>(first + i);
    return codes;
}

class StreamFormTest : public qrtest::ArcTableTest {
protected:
    // The stream form of a table, written alone or inside a chunk of the
    // other byte order; false when the write fails.
    bool Write(const PackedArcTable* table, Bytes* out, bool swapped = false) {
        StreamWriter writer{};
        if (!StreamWriter_init(engine_, &writer, qrtest::CollectBytes, out, 64, 0)) return false;
        ChunkHeader chunk{};
        bool ok = true;
        if (swapped) {
            ok = Chunk_beginWrite(engine_, &chunk, &writer, CHUNK_TAG_KNOWLEDGE, 1,
                                  PackedArcTable_streamSize(engine_, table), 1);
        }
        ok = ok && PackedArcTable_writeStream(engine_, table, &writer);
        if (swapped) ok = Chunk_endWrite(engine_, &chunk, &writer) && ok;
        ok = StreamWriter_close(engine_, &writer) && ok;
        return ok;
    }

    // Reads a stream form into a fresh table of the given layout.
    PackedArcTable* Read(const Bytes& bytes, u32 layout, u16 alphabet, u32 arcs, u8 v1, u8 v2,
                         u32 budget, bool swapped = false, bool* ok = nullptr) {
        PackedArcTable* table = NewTable();
        EXPECT_TRUE(PackedArcTable_init(engine_, table, layout, alphabet, arcs, v1, v2, budget, 0));
        StreamReader reader{};
        StreamReader_initMemory(engine_, &reader, bytes.data(), bytes.data() + bytes.size());
        ChunkHeader chunk{};
        bool good = !swapped || Chunk_beginRead(engine_, &chunk, &reader);
        good = good && PackedArcTable_readStream(engine_, table, &reader);
        if (swapped && good) good = Chunk_endRead(engine_, &chunk, &reader);
        if (ok != nullptr) {
            *ok = good;
        } else {
            EXPECT_TRUE(good);
        }
        return table;
    }

    WordMap Walk(const PackedArcTable* table) {
        WordMap words;
        WordCursor* cursor = nullptr;
        bool ok = WordIterator_start(engine_, table, &cursor);
        while (ok && cursor != nullptr) {
            Word word{PackedArcTable_code(table, table->label(engine_, table, cursor->current))};
            for (const WordCursorEntry* e = cursor->stack; e != nullptr && e->next != nullptr;
                 e = e->next) {
                word.insert(word.begin(), PackedArcTable_code(table, table->label(engine_, table,
                                                                                  e->arc)));
            }
            words[word] = Values{table->value1(engine_, table, cursor->current),
                                 table->value2(engine_, table, cursor->current)};
            ok = WordIterator_next(engine_, table, &cursor);
        }
        EXPECT_TRUE(ok);
        return words;
    }

    void ExpectSameArcs(const PackedArcTable* a, const PackedArcTable* b) {
        ASSERT_EQ(a->arcCount, b->arcCount);
        ASSERT_EQ(a->alphabetSize, b->alphabetSize);
        for (u32 k = 0; k < a->alphabetSize; ++k) {
            ASSERT_EQ(PackedArcTable_code(a, k), PackedArcTable_code(b, k));
        }
        for (u32 i = 0; i <= a->arcCount; ++i) {
            ASSERT_EQ(a->label(engine_, a, i), b->label(engine_, b, i)) << i;
            ASSERT_EQ(a->offset(engine_, a, i), b->offset(engine_, b, i)) << i;
            ASSERT_EQ(a->isFinal(engine_, a, i), b->isFinal(engine_, b, i)) << i;
            ASSERT_EQ(a->value1(engine_, a, i), b->value1(engine_, b, i)) << i;
            ASSERT_EQ(a->value2(engine_, a, i), b->value2(engine_, b, i)) << i;
        }
    }
};

// ---- Bytes and size -------------------------------------------------------------------

// "ab" and "b" with codes 42 < 44: the alphabet, root count 2, then a (label
// 0, one child), b (label 1, final), b under a (label 1, final).
TEST_F(StreamFormTest, BytesOfTwoWords) {
    PackedArcTable* table = Build(0, {{{42, 44}, {0, 0}}, {{44}, {0, 0}}});
    Bytes bytes;
    ASSERT_TRUE(Write(table, &bytes));
    EXPECT_EQ(bytes, (Bytes{0x2A, 0x00, 0x2C, 0x00, 0x02, 0x00, 0x01, 0x01, 0x80, 0x01, 0x80}));
    EXPECT_EQ(PackedArcTable_streamSize(engine_, table), 11u);
    EXPECT_EQ(BitUtil_bitLength(PackedArcTable_maxOffset(engine_, table)), 2u);
}

TEST_F(StreamFormTest, BytesWithValuesOnFinalArcs) {
    PackedArcTable* table = Build(2, {{{42, 44}, {5, 6}}, {{44}, {7, 8}}});
    Bytes bytes;
    ASSERT_TRUE(Write(table, &bytes));
    EXPECT_EQ(bytes, (Bytes{0x2A, 0x00, 0x2C, 0x00, 0x02, 0x00, 0x01, 0x01, 0x80, 0x07, 0x08,
                            0x01, 0x80, 0x05, 0x06}));
    EXPECT_EQ(PackedArcTable_streamSize(engine_, table), 15u);
    PackedArcTable* one = Build(1, {{{42, 44}, {5, 0}}, {{44}, {7, 0}}});
    Bytes shorter;
    ASSERT_TRUE(Write(one, &shorter));
    EXPECT_EQ(shorter, (Bytes{0x2A, 0x00, 0x2C, 0x00, 0x02, 0x00, 0x01, 0x01, 0x80, 0x07, 0x01,
                              0x80, 0x05}));
}

// From 255 codes every field is 16 bits wide, the root count included.
TEST_F(StreamFormTest, WideFieldsFrom255Codes) {
    WordMap words = Product({Codes(255, 1)}, 0);
    words[{1, 3}] = {0, 0};
    PackedArcTable* table = Build(0, words);
    Bytes bytes;
    ASSERT_TRUE(Write(table, &bytes));
    ASSERT_EQ(bytes.size(), 2u * 255 + 4u * table->arcCount - 2u);
    EXPECT_EQ(PackedArcTable_streamSize(engine_, table), bytes.size());
    const u8* arcs = bytes.data() + 510;
    EXPECT_EQ(LoadU16At(arcs, 0), 255);         // root count
    EXPECT_EQ(LoadU16At(arcs, 1), 0);           // arc 1: label 0
    EXPECT_EQ(LoadU16At(arcs, 2), 0x8001);      // final, one child
    EXPECT_EQ(LoadU16At(arcs, 3), 1);           // arc 2: label 1
    EXPECT_EQ(LoadU16At(arcs, 4), 0x8000);
    // In a chunk of the other byte order every 16-bit field is swapped.
    Bytes swapped;
    ASSERT_TRUE(Write(table, &swapped, true));
    ASSERT_EQ(swapped.size(), 8 + bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 2) {
        ASSERT_EQ(swapped[8 + i], bytes[i + 1]) << i;
        ASSERT_EQ(swapped[8 + i + 1], bytes[i]) << i;
    }
    PackedArcTable* back = Read(swapped, 7, 255, table->arcCount, 0, 0, 0, true);
    ExpectSameArcs(table, back);
}

// ---- Round trips through every layout -----------------------------------------------------

struct RoundTrip {
    const char* name;
    std::vector<std::vector<u16>> levels;  // the words: every combination
    u8 kind;
    u32 budget;
    u32 layout;      // that the loader chooses
    u32 offsetBits;  // of the compiled table
};

TEST_F(StreamFormTest, RoundTripsReachEveryLayout) {
    // The largest offset of a full product is the width of its last level.
    // Below 255 codes a child list holds at most 127 children (the root 255).
    const std::vector<u16> a128 = Codes(128);
    const std::vector<u16> a127(a128.begin(), a128.begin() + 127);
    const std::vector<u16> a200 = Codes(200, 2000);
    const std::vector<u16> a254 = Codes(254, 3000);
    const std::vector<u16> a255 = Codes(255, 4000);
    auto firstOf = [](const std::vector<u16>& codes, size_t n) {
        return std::vector<u16>(codes.begin(), codes.begin() + static_cast<long>(n));
    };
    const RoundTrip cases[] = {
        {"128 codes, label 127", {a128, firstOf(a128, 2)}, 1, 0, 2, 9},
        {"16-bit offsets", {a128, a127, firstOf(a128, 3)}, 0, 0, 2, 16},
        {"17-bit offsets", {a128, a127, firstOf(a128, 6)}, 2, 0, 5, 17},
        {"18-bit offsets", {a128, a127, firstOf(a128, 12)}, 0, 0, 6, 18},
        {"129 codes and up, 15 bits", {a200, firstOf(a200, 2), firstOf(a200, 81)}, 2, 0, 1, 15},
        {"129 codes and up, 16 bits", {a200, firstOf(a200, 2), firstOf(a200, 100)}, 1, 0, 6, 16},
        {"254 codes, label 253", {a254, firstOf(a254, 2)}, 2, 0, 1, 9},
        {"255 codes", {a255, firstOf(a255, 2)}, 1, 0, 7, 9},
        {"segments", {Codes(20), Codes(20)}, 2, 40, 3, 9},
        {"segments of 4096", {a128, a127, firstOf(a128, 3)}, 1, 4096, 3, 16},
        {"budget, 200 codes", {a200, firstOf(a200, 2)}, 2, 4096, 0, 9},
        {"budget, 17 bits", {a128, a127, firstOf(a128, 6)}, 0, 4096, 0, 17},
        {"127 children", {{1000}, Codes(127, 2000)}, 0, 0, 2, 7},
        {"32767 children", {{1}, Codes(32767, 2)}, 1, 0, 7, 15},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        WordMap words = Product(c.levels, c.kind);
        PackedArcTable* built = Build(c.kind, words);
        u32 bits = BitUtil_bitLength(PackedArcTable_maxOffset(engine_, built));
        EXPECT_EQ(bits, c.offsetBits);
        Bytes bytes;
        ASSERT_TRUE(Write(built, &bytes));
        EXPECT_EQ(PackedArcTable_streamSize(engine_, built), bytes.size());
        u32 layout = PackedArcTable_chooseLayout(engine_, built->alphabetSize, bits, c.budget);
        EXPECT_EQ(layout, c.layout);
        PackedArcTable* loaded = Read(bytes, layout, built->alphabetSize, built->arcCount,
                                      c.kind >= 1, c.kind >= 2, c.budget);
        EXPECT_EQ(PackedArcTable_getLayout(engine_, loaded), layout == 0 ? 6u : layout);
        ExpectSameArcs(built, loaded);
        EXPECT_EQ(Walk(loaded), words);
        // Written again from the loaded table: the same bytes.
        Bytes again;
        ASSERT_TRUE(Write(loaded, &again));
        EXPECT_EQ(again, bytes);
        // And expanded back into a trie, recompiled: the same arcs.
        LinkedTrie* trie = NewTrie(c.kind);
        ASSERT_TRUE(PackedArcTable_expandIntoTrie(engine_, loaded, trie));
        PackedArcTable* rebuilt = NewTable();
        ASSERT_TRUE(PackedArcTable_buildFromTrie(engine_, rebuilt, trie));
        ExpectSameArcs(built, rebuilt);
    }
}

// A root over the whole alphabet: 65520 children in the 16-bit root count.
TEST_F(StreamFormTest, RootOverTheWholeAlphabet) {
    WordMap words;
    for (u32 k = 0; k < TRIE_MAX_SYMBOLS; ++k) words[{static_cast<u16>(k + 5)}] = {0, 0};
    PackedArcTable* built = Build(0, words);
    Bytes bytes;
    ASSERT_TRUE(Write(built, &bytes));
    EXPECT_EQ(LoadU16At(bytes.data() + 2u * TRIE_MAX_SYMBOLS, 0), TRIE_MAX_SYMBOLS);
    PackedArcTable* loaded =
        Read(bytes, 7, built->alphabetSize, built->arcCount, 0, 0, 0);
    ExpectSameArcs(built, loaded);
}

// ---- What the form cannot hold ----------------------------------------------------------------

// 128 children below 255 codes, or 32768 from 255 codes, do not fit the
// count field: the size is 0 and the write fails with TABLE_FULL and writes
// nothing.
TEST_F(StreamFormTest, TooManyChildrenForTheCountField) {
    struct Case {
        u32 children;
        bool fits;
    };
    for (Case c : {Case{127, true}, Case{128, false}, Case{32767, true}, Case{32768, false}}) {
        WordMap words = Product({{1}, Codes(c.children, 2)}, 0);
        if (c.children > 128) words[{1}] = {0, 0};
        PackedArcTable* table = Build(0, words);
        Bytes bytes;
        EXPECT_EQ(Write(table, &bytes), c.fits) << c.children;
        EXPECT_EQ(PackedArcTable_streamSize(engine_, table) != 0, c.fits) << c.children;
        if (!c.fits) {
            EXPECT_TRUE(bytes.empty());
            EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
        }
    }
}

// ---- Streams that cannot be a table --------------------------------------------------------

TEST_F(StreamFormTest, RefusesStreamsThatCannotBeATable) {
    struct Case {
        const char* what;
        std::vector<u16> alphabet;
        u32 arcs;
        u8 v1;
        Bytes fields;  // after the alphabet
    };
    const Case cases[] = {
        {"root count beyond the arcs", {10, 11}, 2, 0, {2, 0x00, 0x80}},
        {"an arc its own child", {10, 11}, 3, 0, {0, 0x00, 0x02, 0x01, 0x00}},
        {"counts beyond the arcs", {10, 11}, 3, 0, {1, 0x00, 0x7F, 0x01, 0x80}},
        {"counts short of the arcs", {10, 11}, 3, 0, {1, 0x00, 0x80, 0x01, 0x80}},
        {"label beyond the alphabet", {10, 11}, 2, 0, {1, 0x02, 0x80}},
        {"label 255", {10, 11}, 2, 0, {1, 0xFF, 0x80}},
        {"siblings out of order", {10, 11}, 3, 0, {2, 0x01, 0x80, 0x00, 0x80}},
        {"siblings equal", {10, 11}, 3, 0, {2, 0x01, 0x80, 0x01, 0x80}},
        {"alphabet not ascending", {11, 10}, 3, 0, {2, 0x00, 0x80, 0x01, 0x80}},
        {"ends early", {10, 11}, 3, 0, {2, 0x00, 0x80, 0x01}},
        {"value byte missing", {10, 11}, 2, 1, {1, 0x00, 0x80}},
        {"alphabet cut", {10, 11}, 2, 0, {}},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        for (u16 code : c.alphabet) {
            bytes.push_back(static_cast<u8>(code));
            bytes.push_back(static_cast<u8>(code >> 8));
        }
        if (c.fields.empty()) bytes.pop_back();
        bytes.insert(bytes.end(), c.fields.begin(), c.fields.end());
        bool ok = true;
        Read(bytes, 2, static_cast<u16>(c.alphabet.size()), c.arcs, c.v1, 0, 0, false, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE}) << c.what;
    }
}

// Offsets wider than the layout that the stored offset bits chose are
// refused, never cut: a table of 17-bit offsets read into layout 2.
TEST_F(StreamFormTest, RefusesOffsetsBeyondTheLayout) {
    const std::vector<u16> a128 = Codes(128);
    const std::vector<u16> a127(a128.begin(), a128.begin() + 127);
    PackedArcTable* built =
        Build(0, Product({a128, a127, {1000, 1001, 1002, 1003, 1004, 1005}}, 0));
    ASSERT_EQ(BitUtil_bitLength(PackedArcTable_maxOffset(engine_, built)), 17u);
    Bytes bytes;
    ASSERT_TRUE(Write(built, &bytes));
    for (u32 layout : {2u, 3u}) {
        bool ok = true;
        Read(bytes, layout, built->alphabetSize, built->arcCount, 0, 0, 4096, false, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    }
}

// Every cut of a valid stream fails with the reader's error; random byte
// changes either fail with 6 or give a table that walks.
TEST_F(StreamFormTest, CutAndDamagedStreams) {
    WordMap words;
    std::mt19937 random(41);
    for (int i = 0; i < 40; ++i) {
        words[{static_cast<u16>(random() % 6 + 1), static_cast<u16>(random() % 6 + 1),
               static_cast<u16>(random() % 6 + 1)}] = {static_cast<u8>(i), 0};
    }
    PackedArcTable* built = Build(1, words);
    Bytes bytes;
    ASSERT_TRUE(Write(built, &bytes));
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        Bytes shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        bool ok = true;
        PackedArcTable* table =
            Read(shorter, 6, built->alphabetSize, built->arcCount, 1, 0, 0, false, &ok);
        EXPECT_FALSE(ok) << cut;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE}) << cut;
        PackedArcTable_free(engine_, table);
    }
    int accepted = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes damaged = bytes;
        for (int k = 0, n = 1 + static_cast<int>(random() % 3); k < n; ++k) {
            damaged[random() % damaged.size()] = static_cast<u8>(random());
        }
        bool ok = true;
        PackedArcTable* table =
            Read(damaged, 6, built->alphabetSize, built->arcCount, 1, 0, 0, false, &ok);
        if (ok) {
            ++accepted;
            EXPECT_EQ(Walk(table).size(), PackedArcTable_countWords(engine_, table));
        } else {
            EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
        }
        PackedArcTable_free(engine_, table);
    }
    EXPECT_GT(accepted, 0);
}

// A failing write callback fails the store with the writer's error.
TEST_F(StreamFormTest, WriteFailureIsReported) {
    PackedArcTable* table = Build(0, Product({Codes(50), Codes(50)}, 0));
    StreamWriter writer{};
    Bytes sink;
    ASSERT_TRUE(StreamWriter_init(engine_, &writer, [](void*, u32, void*) -> u32 { return 0; },
                                  &sink, 16, 0));
    EXPECT_FALSE(PackedArcTable_writeStream(engine_, table, &writer));
    EXPECT_FALSE(StreamWriter_close(engine_, &writer));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
}

}  // namespace
