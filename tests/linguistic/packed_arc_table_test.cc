// Tests of the PackedArcTable: the layout choice, the bit layouts of every
// layout at their field boundaries, the compile from a trie, the counts, the
// word walk, the expansion back into a trie, the check of a loaded table,
// init's refusals, very long words and every allocation failure of build,
// walk and expand. The stream form has its own test file.
#include "engine/linguistic/packed_arc_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/core/bit_util.h"
#include "tests/linguistic/arc_table_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::Values;
using qrtest::Word;
using qrtest::WordMap;

class PackedArcTableTest : public qrtest::ArcTableTest {
protected:
    // The words of a walk with their values; checks the walk's order (every
    // prefix before its extensions, branches in descending label order) and
    // that the cursor's stack holds the word's ancestors.
    WordMap Walk(const PackedArcTable* table) {
        WordMap words;
        WordCursor* cursor = nullptr;
        Word previous;
        bool first = true;
        bool ok = WordIterator_start(engine_, table, &cursor);
        while (ok && cursor != nullptr) {
            std::vector<u32> arcs{cursor->current};
            for (const WordCursorEntry* e = cursor->stack; e != nullptr; e = e->next) {
                arcs.push_back(e->arc);
            }
            EXPECT_EQ(arcs.size(), cursor->depth + 1u);
            EXPECT_EQ(arcs.back(), 0u);  // the root at the bottom
            Word word;
            for (size_t k = arcs.size() - 1; k-- > 0;) {
                word.push_back(PackedArcTable_code(table, table->label(engine_, table, arcs[k])));
            }
            if (!first) {
                auto diff =
                    std::mismatch(previous.begin(), previous.end(), word.begin(), word.end());
                if (diff.first != previous.end()) {
                    EXPECT_NE(diff.second, word.end()) << "an extension came before its prefix";
                    if (diff.second != word.end()) {
                        EXPECT_GT(*diff.first, *diff.second);
                    }
                }
            }
            first = false;
            previous = word;
            EXPECT_EQ(words.count(word), 0u) << "a word came twice";
            words[word] = Values{table->value1(engine_, table, cursor->current),
                                 table->value2(engine_, table, cursor->current)};
            ok = WordIterator_next(engine_, table, &cursor);
        }
        EXPECT_TRUE(ok);
        return words;
    }

    // The words of an editable trie.
    static WordMap TrieWords(const LinkedTrie& trie) {
        WordMap words;
        std::vector<std::pair<const TrieNode*, Word>> stack{{trie.root, {}}};
        while (!stack.empty()) {
            auto [node, prefix] = stack.back();
            stack.pop_back();
            for (const TrieNode* c = LinkedTrie_firstChild(&trie, node); c != nullptr;
                 c = LinkedTrie_next(&trie, c)) {
                Word word = prefix;
                word.push_back(c->label);
                if (c->flags & TRIE_FINAL) words[word] = Values{c->value1, c->value2};
                stack.push_back({c, word});
            }
        }
        return words;
    }

    // The recorded codes, newest first, as recorded (internal codes kept).
    std::vector<int32_t> RawErrors() {
        std::vector<int32_t> codes;
        for (i32 code = Errors(engine_)->pop(engine_); code != 0;
             code = Errors(engine_)->pop(engine_)) {
            codes.push_back(code);
        }
        return codes;
    }
};

WordMap Plain(std::initializer_list<Word> words) {
    WordMap map;
    for (const Word& w : words) map[w] = Values{0, 0};
    return map;
}

// ---- Layout choice ------------------------------------------------------------------

TEST_F(PackedArcTableTest, ChooseLayout) {
    struct Case {
        u32 alphabet, bits, budget, layout;
    };
    const Case cases[] = {
        {128, 16, 0, 2},   {129, 15, 0, 1},   {129, 16, 0, 6},  {128, 17, 0, 5},
        {128, 18, 0, 6},   {255, 1, 0, 7},    {100, 10, 4096, 3}, {200, 10, 4096, 0},
        {0, 0, 0, 2},      {254, 15, 0, 1},   {254, 23, 0, 6},  {128, 16, 1, 3},
        {128, 17, 1, 0},   {65520, 31, 0, 7},
        // Offsets beyond the 23 bits of layouts 6 and 0 go to layout 7.
        {254, 24, 0, 7},   {128, 24, 0, 7},   {200, 24, 4096, 7}, {100, 30, 4096, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackedArcTable_chooseLayout(engine_, c.alphabet, c.bits, c.budget), c.layout)
            << c.alphabet << " " << c.bits << " " << c.budget;
    }
}

// ---- Bit layouts ---------------------------------------------------------------------------

// Each layout at its field limits: the largest label and offset, with and
// without the final flag, read back exactly; a cleared final flag stays
// clear; the sentinel's offset 0.
TEST_F(PackedArcTableTest, EveryLayoutHoldsItsFieldLimits) {
    for (u32 layout : {1u, 2u, 3u, 5u, 6u, 7u, 0u}) {
        u32 maxLabel = PackedArcTable_layoutMaxLabel(layout);
        u32 maxOffset = PackedArcTable_layoutMaxOffset(layout);
        u16 alphabet = static_cast<u16>(std::min<u32>(maxLabel + 1u, 65535u));
        PackedArcTable* table = NewTable();
        // A budget of 12 bytes with both values: 2 arcs per segment.
        ASSERT_TRUE(PackedArcTable_init(engine_, table, layout, alphabet, 5, 1, 1, 10, 0))
            << layout;
        EXPECT_EQ(PackedArcTable_getLayout(engine_, table), layout == 0 ? 6u : layout);
        struct Arc {
            u32 label, offset;
            u8 final;
        };
        const Arc arcs[] = {{0, 1, 0},
                            {maxLabel, maxOffset, 1},
                            {maxLabel - 1, maxOffset - 1, 0},
                            {1, 0x5555u & maxOffset, 1},
                            {maxLabel, 0x2AAAu & maxOffset, 1},
                            {0, 0, 0}};
        for (u32 i = 0; i < 6; ++i) {
            table->setArc(engine_, table, i, arcs[i].label, arcs[i].offset, 1);
            table->setArc(engine_, table, i, arcs[i].label, arcs[i].offset, arcs[i].final);
            if (i < 5) {
                table->setValue1(engine_, table, i, static_cast<u8>(i + 1));
                table->setValue2(engine_, table, i, static_cast<u8>(200 - i));
            }
        }
        for (u32 i = 0; i < 6; ++i) {
            EXPECT_EQ(table->label(engine_, table, i), arcs[i].label) << layout << " " << i;
            EXPECT_EQ(table->offset(engine_, table, i), arcs[i].offset) << layout << " " << i;
            EXPECT_EQ(table->isFinal(engine_, table, i), arcs[i].final != 0) << layout << " " << i;
            if (i < 5) {
                EXPECT_EQ(table->value1(engine_, table, i), i + 1) << layout;
                EXPECT_EQ(table->value2(engine_, table, i), 200 - i) << layout;
            }
        }
        EXPECT_TRUE(table->hasValue1(engine_, table));
        EXPECT_TRUE(table->hasValue2(engine_, table));
        EXPECT_EQ(table->value1(engine_, table, 5), 0);  // no value byte for the sentinel
        EXPECT_EQ(PackedArcTable_maxOffset(engine_, table), maxOffset);
        EXPECT_EQ(PackedArcTable_countWords(engine_, table), 3u);
    }
}

// The bits of one arc in each layout's arrays (host order for u16 and u32
// elements, as a file in host order holds them).
TEST_F(PackedArcTableTest, BitLayoutsOfOneArc) {
    auto make = [&](u32 layout, u16 alphabet, u32 label, u32 offset) {
        PackedArcTable* table = NewTable();
        EXPECT_TRUE(PackedArcTable_init(engine_, table, layout, alphabet, 9, 0, 0, 3, 0));
        table->setArc(engine_, table, 1, label, offset, 1);
        return table;
    };
    PackedArcTable* t1 = make(1, 256, 0xAB, 0x1234);
    EXPECT_EQ(t1->arcsA[1], 0xAB);
    EXPECT_EQ(LoadU16At(t1->arcsB, 1), 0x9234);

    PackedArcTable* t2 = make(2, 128, 0x55, 0xBEEF);
    EXPECT_EQ(t2->arcsA[1], 0xD5);
    EXPECT_EQ(LoadU16At(t2->arcsB, 1), 0xBEEF);

    PackedArcTable* t3 = make(3, 128, 0x55, 0xBEEF);  // one arc per segment
    ASSERT_EQ(t3->segmentCount, 10u);
    EXPECT_EQ(t3->segments[1].labels[0], 0xD5);
    EXPECT_EQ(LoadU16At(t3->segments[1].offsets, 0), 0xBEEF);

    PackedArcTable* t5 = make(5, 128, 0x55, 0x1BEEF);
    EXPECT_EQ(t5->arcsA[3], 0xEF);
    EXPECT_EQ(t5->arcsA[4], 0xBE);
    EXPECT_EQ(t5->arcsA[5], 0xAB);
    EXPECT_EQ(t5->arcsB[0], 0x02);
    t5->setArc(engine_, t5, 9, 1, 1, 1);  // the sentinel's bit sits in the second byte
    EXPECT_EQ(t5->arcsB[1], 0x02);

    PackedArcTable* t6 = make(6, 256, 0xAB, 0x123456);
    EXPECT_EQ(LoadU32At(t6->arcsA, 1), 0xAB923456u);

    PackedArcTable* t7 = make(7, 65535, 0xBEEF, 0x12345678);
    EXPECT_EQ(LoadU32At(t7->arcsA, 1), 0x92345678u);
    EXPECT_EQ(LoadU16At(t7->arcsB, 1), 0xBEEF);
}

// A table loaded in place has its arrays wherever they lie: every accessor
// works at any address (the sanitizers catch a misaligned access).
TEST_F(PackedArcTableTest, MappedArraysAtAnyOffset) {
    for (u32 layout : {1u, 2u, 5u, 6u, 7u}) {
        for (u32 shift = 0; shift < 4; ++shift) {
            std::vector<u8> memory(256, 0);
            PackedArcTable* table = NewTable();
            ASSERT_TRUE(PackedArcTable_init(engine_, table, layout, 2, 4, 1, 0, 0, 1));
            EXPECT_EQ(table->block, nullptr);
            u8* at = memory.data() + shift;
            table->alphabet = at + 1;
            table->arcsA = at + 9;
            table->arcsB = at + 41;
            table->value1Array = at + 61;
            StoreU16At(table->alphabet, 0, 40);
            StoreU16At(table->alphabet, 1, 41);
            // root -> {a, b}, a -> {b}
            const u32 labels[] = {0, 0, 1, 1, 0};
            const u32 offsets[] = {1, 2, 2, 1, 0};
            const u8 finals[] = {0, 1, 1, 1, 0};
            for (u32 i = 0; i < 5; ++i) {
                table->setArc(engine_, table, i, labels[i], offsets[i], finals[i]);
                if (i < 4) table->setValue1(engine_, table, i, static_cast<u8>(7 * i));
            }
            ASSERT_TRUE(PackedArcTable_check(engine_, table)) << layout << " " << shift;
            EXPECT_EQ(Walk(table), (WordMap{{{40}, {7, 0}}, {{41}, {14, 0}}, {{40, 41}, {21, 0}}}));
            EXPECT_EQ(PackedArcTable_countLevels(engine_, table), 3);
        }
    }
    // Layout 3 mapped: only the segment array, with its geometry.
    PackedArcTable* table = NewTable();
    ASSERT_TRUE(PackedArcTable_init(engine_, table, 3, 100, 30, 0, 0, 40, 1));
    ASSERT_EQ(table->segmentCount, 3u);
    EXPECT_EQ(table->segments[0].endArc, 13u);
    EXPECT_EQ(table->segments[1].firstArc, 13u);
    EXPECT_EQ(table->segments[2].firstArc, 26u);
    EXPECT_EQ(table->segments[2].endArc, 31u);
    EXPECT_EQ(table->segments[0].offsets, nullptr);
    EXPECT_EQ(table->alphabet, nullptr);
}

TEST_F(PackedArcTableTest, SegmentedLayoutKeepsValuesApart) {
    PackedArcTable* table = NewTable();
    // h = 5: 8 arcs per segment of 40 bytes; 21 arcs give 3 segments.
    ASSERT_TRUE(PackedArcTable_init(engine_, table, 3, 128, 20, 1, 1, 40, 0));
    ASSERT_EQ(table->segmentCount, 3u);
    EXPECT_EQ(table->segments[2].endArc - table->segments[2].firstArc, 5u);
    for (u32 i = 0; i < 20; ++i) {
        table->setArc(engine_, table, i, i % 128, i + 1, i % 2);
        table->setValue1(engine_, table, i, static_cast<u8>(i));
        table->setValue2(engine_, table, i, static_cast<u8>(100 + i));
    }
    for (u32 i = 0; i < 20; ++i) {
        EXPECT_EQ(table->value1(engine_, table, i), i);
        EXPECT_EQ(table->value2(engine_, table, i), 100 + i);
        EXPECT_EQ(table->offset(engine_, table, i), i + 1);
        EXPECT_EQ(ArcLayout3_findSegment(table, i), &table->segments[i / 8]);
    }
    EXPECT_EQ(ArcLayout3_findSegment(table, 21), nullptr);
}

// ---- Init refusals --------------------------------------------------------------------------

TEST_F(PackedArcTableTest, InitRefusesWhatCannotBeHeld) {
    struct Case {
        u32 layout;
        u32 alphabet;
        u32 arcs;
        u8 v1, v2;
        u32 budget;
        u8 mapped;
        std::vector<int32_t> errors;
    };
    const Case cases[] = {
        // No arc fits a segment: the block limit error (reported as 6).
        {3, 10, 5, 0, 0, 2, 0, {ERR_BLOCK_LIMIT}},
        {3, 10, 5, 1, 1, 4, 0, {ERR_BLOCK_LIMIT}},
        {3, 10, 5, 1, 1, 4, 1, {ERR_BLOCK_LIMIT}},
        {3, 10, 5, 1, 0, 0, 0, {ERR_BLOCK_LIMIT}},
        {6, 10, 0, 0, 0, 0, 0, {QR_ERR_IO_FAILURE}},  // no root
        {6, 10, 0xFFFFFFFFu, 0, 0, 0, 1, {QR_ERR_IO_FAILURE}},
        {6, 10, 0x3FFFFFFFu, 0, 0, 0, 0, {QR_ERR_IO_FAILURE}},  // 4 (n + 1) is 4 GiB
        {7, 10, 0x2AAAAAABu, 0, 0, 0, 0, {QR_ERR_IO_FAILURE}},
        {3, 10, 0xFFFFFFF0u, 0, 0, 3, 1, {QR_ERR_IO_FAILURE}},  // segment array
        {4, 10, 5, 0, 0, 0, 0, {QR_ERR_INVALID_VALUE}},
        {8, 10, 5, 0, 0, 0, 0, {QR_ERR_INVALID_VALUE}},
        {2, 129, 5, 0, 0, 0, 0, {QR_ERR_INVALID_VALUE}},  // labels of 7 bits
        {5, 129, 5, 0, 0, 0, 0, {QR_ERR_INVALID_VALUE}},
        {1, 257, 5, 0, 0, 0, 0, {QR_ERR_INVALID_VALUE}},
        {6, 257, 5, 0, 0, 0, 0, {QR_ERR_INVALID_VALUE}},
    };
    for (const Case& c : cases) {
        PackedArcTable* table = NewTable();
        EXPECT_FALSE(PackedArcTable_init(engine_, table, c.layout, static_cast<u16>(c.alphabet),
                                         c.arcs, c.v1, c.v2, c.budget, c.mapped))
            << c.layout << " " << c.arcs;
        EXPECT_EQ(RawErrors(), c.errors) << c.layout << " " << c.arcs;
        EXPECT_EQ(PackedArcTable_getLayout(engine_, table), 0u);
    }
    // The limits themselves are accepted.
    PackedArcTable* table = NewTable();
    EXPECT_TRUE(PackedArcTable_init(engine_, table, 3, 128, 5, 1, 1, 5, 0));
    EXPECT_EQ(table->segmentCount, 6u);
    EXPECT_TRUE(PackedArcTable_init(engine_, NewTable(), 7, 65535, 5, 0, 0, 0, 0));
    EXPECT_TRUE(PackedArcTable_init(engine_, NewTable(), 6, 256, 5, 0, 0, 0, 0));
}

// ---- Build, counts, walk ---------------------------------------------------------------------

// "ab", "ac", "b": arcs root, a, b, b, c; labels 0, 0, 1, 1, 2; offsets 1,
// 2, 3, 2, 1 and the sentinel's 0; the walk gives b, ac, ab.
TEST_F(PackedArcTableTest, BuildsTheBreadthFirstArcs) {
    const u16 a = 42, b = 44, c = 45;
    LinkedTrie* trie = NewTrie(0, Plain({{a, b}, {a, c}, {b}}));
    PackedArcTable* table = NewTable();
    ASSERT_TRUE(PackedArcTable_buildFromTrie(engine_, table, trie));
    EXPECT_EQ(PackedArcTable_getLayout(engine_, table), 6u);
    ASSERT_EQ(table->arcCount, 5u);
    EXPECT_EQ(table->alphabetSize, 3);
    EXPECT_EQ(PackedArcTable_code(table, 2), c);
    const u32 labels[] = {0, 0, 1, 1, 2, 0};
    const u32 offsets[] = {1, 2, 3, 2, 1, 0};
    const bool finals[] = {false, false, true, true, true, false};
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(table->label(engine_, table, i), labels[i]) << i;
        EXPECT_EQ(table->offset(engine_, table, i), offsets[i]) << i;
        EXPECT_EQ(table->isFinal(engine_, table, i), finals[i]) << i;
    }
    EXPECT_FALSE(table->hasValue1(engine_, table));
    EXPECT_EQ(table->value1(engine_, table, 2), 0);
    EXPECT_EQ(PackedArcTable_countLevels(engine_, table), 3);
    EXPECT_EQ(PackedArcTable_countWords(engine_, table), 3u);
    EXPECT_EQ(PackedArcTable_maxOffset(engine_, table), 3u);
    EXPECT_TRUE(PackedArcTable_check(engine_, table));

    WordCursor* cursor = nullptr;
    std::vector<u32> order;
    ASSERT_TRUE(WordIterator_start(engine_, table, &cursor));
    while (cursor != nullptr) {
        order.push_back(cursor->current);
        ASSERT_TRUE(WordIterator_next(engine_, table, &cursor));
    }
    EXPECT_EQ(order, (std::vector<u32>{2, 4, 3}));  // b, ac, ab
}

// The compile numbers the nodes without linearizing the trie: its arcs are
// those that the linearized trie's breadth-first chain gives (labels as
// alphabet indexes, offsets from the running child count, final bits,
// values), for small and large alphabets (codes spread wider than a table
// held in place), words deeper than the depths held in place, and values;
// the trie itself is left as it was.
TEST_F(PackedArcTableTest, BuildGivesTheArcsOfTheLinearizedTrie) {
    struct Case {
        const char* name;
        u8 kind;
        u32 words;
        u32 maxLength;
        u32 codes;  // codes are k * spread for k below codes
        u32 spread;
    };
    const Case cases[] = {
        {"letters", 0, 3000, 8, 26, 2},
        {"values", 2, 2000, 6, 40, 3},
        {"ideographs", 1, 3000, 4, 600, 7},
        {"deep", 0, 40, 400, 5, 1},
    };
    for (const Case& c : cases) {
        std::mt19937 random(c.words + c.codes);
        WordMap words;
        for (u32 w = 0; w < c.words; ++w) {
            Word word;
            for (u32 k = 0, n = 1 + random() % c.maxLength; k < n; ++k) {
                word.push_back(static_cast<u16>(100 + random() % c.codes * c.spread));
            }
            words[word] = Values{c.kind >= 1 ? static_cast<u8>(random()) : u8{0},
                                 c.kind >= 2 ? static_cast<u8>(random()) : u8{0}};
        }
        LinkedTrie* trie = NewTrie(c.kind, words);
        LinkedTrie* twin = NewTrie(c.kind, words);
        PackedArcTable* table = NewTable();
        ASSERT_TRUE(PackedArcTable_buildFromTrie(engine_, table, trie)) << c.name;
        EXPECT_EQ(TrieWords(*trie), words) << c.name;
        const u32 n = LinkedTrie_linearize(engine_, twin);
        ASSERT_EQ(table->arcCount, n) << c.name;
        u64 next = 1;
        u32 i = 0;
        for (const TrieNode* node = twin->root; node != nullptr; node = LinkedTrie_next(twin, node), ++i) {
            ASSERT_EQ(table->label(engine_, table, i), node->label) << c.name << " arc " << i;
            ASSERT_EQ(table->offset(engine_, table, i), next - i) << c.name << " arc " << i;
            ASSERT_EQ(table->isFinal(engine_, table, i), (node->flags & TRIE_FINAL) != 0) << i;
            ASSERT_EQ(table->value1(engine_, table, i), c.kind >= 1 ? node->value1 : 0) << i;
            ASSERT_EQ(table->value2(engine_, table, i), c.kind >= 2 ? node->value2 : 0) << i;
            next += node->childCount;
        }
        EXPECT_EQ(table->offset(engine_, table, n), next - n) << c.name;
        EXPECT_TRUE(PackedArcTable_check(engine_, table)) << c.name;
        EXPECT_EQ(Walk(table), words) << c.name;
    }
}

TEST_F(PackedArcTableTest, EmptyTrieGivesTheRootOnly) {
    PackedArcTable* table = Build(0, {});
    EXPECT_EQ(table->arcCount, 1u);
    EXPECT_EQ(table->alphabetSize, 0);
    EXPECT_EQ(PackedArcTable_countLevels(engine_, table), 1);
    EXPECT_EQ(PackedArcTable_countWords(engine_, table), 0u);
    EXPECT_TRUE(PackedArcTable_check(engine_, table));
    WordCursor* cursor = nullptr;
    EXPECT_TRUE(WordIterator_start(engine_, table, &cursor));
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(PackedArcTableTest, BuildChoosesTheWideLayoutFrom255Codes) {
    for (u32 codes : {254u, 255u}) {
        WordMap words;
        for (u32 k = 0; k < codes; ++k) words[{static_cast<u16>(1000 + k)}] = {0, 0};
        PackedArcTable* table = Build(0, words);
        EXPECT_EQ(PackedArcTable_getLayout(engine_, table), codes >= 255 ? 7u : 6u);
        EXPECT_EQ(Walk(table), words);
    }
}

TEST_F(PackedArcTableTest, WalkHandleRules) {
    PackedArcTable* table = Build(0, Plain({{1}, {2}}));
    PackedArcTable* other = Build(0, Plain({{3}}));
    WordCursor* cursor = nullptr;
    ASSERT_TRUE(WordIterator_start(engine_, table, &cursor));
    ASSERT_NE(cursor, nullptr);
    WordCursor* started = cursor;
    EXPECT_FALSE(WordIterator_start(engine_, table, &cursor));  // handle not NULL
    EXPECT_EQ(cursor, started);
    EXPECT_FALSE(WordIterator_next(engine_, other, &cursor));  // another table's walk
    EXPECT_FALSE(WordIterator_end(engine_, other, &cursor));
    WordCursor* bogus = reinterpret_cast<WordCursor*>(&cursor);
    EXPECT_FALSE(WordIterator_next(engine_, table, &bogus));  // not a cursor
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>(4, QR_ERR_INVALID_VALUE));
    ASSERT_TRUE(WordIterator_next(engine_, table, &cursor));
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(WordIterator_next(engine_, table, &cursor));
    EXPECT_EQ(cursor, nullptr);  // ended by itself
    EXPECT_FALSE(WordIterator_end(engine_, table, &cursor));
    EXPECT_FALSE(WordIterator_next(engine_, table, &cursor));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>(2, QR_ERR_INVALID_VALUE));
    // Abandoning a walk halfway releases it.
    ASSERT_TRUE(WordIterator_start(engine_, other, &cursor));
    ASSERT_TRUE(WordIterator_end(engine_, other, &cursor));
    EXPECT_EQ(cursor, nullptr);
}

// Tables of every shape, built, walked, expanded back into tries of each
// node kind.
TEST_F(PackedArcTableTest, BuildWalkAndExpandAgree) {
    std::mt19937 random(17);
    for (u8 kind : {0, 1, 2}) {
        for (u32 alphabet : {5u, 300u, 5000u}) {
            WordMap words;
            for (int i = 0; i < 3000; ++i) {
                Word word;
                for (int k = 0, n = 1 + static_cast<int>(random() % 7); k < n; ++k) {
                    word.push_back(static_cast<u16>(random() % alphabet * 3 + 1));
                }
                words[word] = Values{kind >= 1 ? static_cast<u8>(random()) : u8{0},
                                     kind >= 2 ? static_cast<u8>(random()) : u8{0}};
            }
            PackedArcTable* table = Build(kind, words);
            EXPECT_TRUE(PackedArcTable_check(engine_, table));
            EXPECT_EQ(Walk(table), words);
            EXPECT_EQ(PackedArcTable_countWords(engine_, table), words.size());
            size_t longest = 0;
            for (const auto& entry : words) longest = std::max(longest, entry.first.size());
            EXPECT_EQ(PackedArcTable_countLevels(engine_, table), longest + 1);
            for (u8 into : {0, 1, 2}) {
                LinkedTrie* trie = NewTrie(into);
                ASSERT_TRUE(PackedArcTable_expandIntoTrie(engine_, table, trie));
                WordMap expected;
                for (const auto& [word, values] : words) {
                    expected[word] = Values{into >= 1 ? values.v1 : u8{0},
                                            into >= 2 ? values.v2 : u8{0}};
                }
                EXPECT_EQ(TrieWords(*trie), expected);
            }
        }
    }
}

// A word of 100,000 codes compiles, walks, expands and is freed without
// deep recursion; the level count saturates.
TEST_F(PackedArcTableTest, VeryLongWord) {
    Word word(100000);
    for (size_t i = 0; i < word.size(); ++i) word[i] = static_cast<u16>(i % 300 + 1);
    WordMap words{{word, {0, 0}}, {{7, 7}, {0, 0}}};
    PackedArcTable* table = Build(0, words);
    EXPECT_EQ(table->arcCount, 100003u);
    EXPECT_TRUE(PackedArcTable_check(engine_, table));
    EXPECT_EQ(PackedArcTable_countLevels(engine_, table), 0xFFFF);
    EXPECT_EQ(PackedArcTable_countAllLevels(engine_, table), 100001u);
    EXPECT_EQ(PackedArcTable_countWords(engine_, table), 2u);
    WordCursor* cursor = nullptr;
    ASSERT_TRUE(WordIterator_start(engine_, table, &cursor));
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(WordIterator_next(engine_, table, &cursor));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->depth, 100000u);
    ASSERT_TRUE(WordIterator_end(engine_, table, &cursor));
    LinkedTrie* trie = NewTrie(0);
    ASSERT_TRUE(PackedArcTable_expandIntoTrie(engine_, table, trie));
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), 2u);
}

// ---- Check ---------------------------------------------------------------------------------

// The rule of PackedArcTable_check, one arc after the other through the
// table's functions, finding each arc's parent as it goes.
bool ArcByArcCheck(EngineHandle* engine, const PackedArcTable* table) {
    const u32 n = table->arcCount;
    if (n == 0 || table->offset(engine, table, 0) != 1 || table->isFinal(engine, table, 0)) {
        return false;
    }
    for (u32 k = 1; k < table->alphabetSize; ++k) {
        if (PackedArcTable_code(table, k) <= PackedArcTable_code(table, k - 1)) return false;
    }
    u64 previousFirst = 1;
    u32 parent = 0;
    u64 parentEnd = 1u + static_cast<u64>(table->offset(engine, table, 1));
    u32 previousLabel = 0;
    for (u32 i = 0; i <= n; ++i) {
        const u64 first = static_cast<u64>(i) + table->offset(engine, table, i);
        if (first < previousFirst || (i < n && first <= i) || first > n || (i == n && first != n)) {
            return false;
        }
        previousFirst = first;
        if (i == 0 || i == n) continue;
        const u32 label = table->label(engine, table, i);
        if (label >= table->alphabetSize) return false;
        bool firstSibling = i == 1;
        while (i >= parentEnd) {
            ++parent;
            parentEnd = static_cast<u64>(parent) + 1u + table->offset(engine, table, parent + 1);
            firstSibling = true;
        }
        if (!firstSibling && label <= previousLabel) return false;
        previousLabel = label;
    }
    return true;
}

// Damages one arc of a table that passes the check, round after round, and
// compares the check with the arc-by-arc rule; the arc is put back after
// each round. The arcs damaged are random ones and those where the check's
// work is cut: window edges (multiples of 4096), the ends of 32-arc steps,
// the last arcs and the sentinel, and the parents whose mark runs meet the
// end of the marks' positions (2^13 of them for a table of up to 65,536
// arcs, 2^16 above). The damages: labels at random, equal to
// or swapped with a neighbour's or the layout's largest; offsets a little
// off, 0 to 2, or moved by a window, 2^15 or 2^16 (whose first child then
// falls on the same mark byte as another position); the final bit. Returns
// how many damaged tables the rule refused.
int CompareOnDamagedArcs(EngineHandle* engine, PackedArcTable* table, u32 layout,
                         std::mt19937& random, int rounds) {
    const u32 n = table->arcCount;
    const u32 maxLabel = PackedArcTable_layoutMaxLabel(layout);
    const u32 maxOffset = PackedArcTable_layoutMaxOffset(layout);
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        u32 arc = static_cast<u32>(random() % (n + 1));
        const u32 near = static_cast<u32>(random() % 5) - 2u;
        switch (round % 6) {
            case 0: arc = 4096u * (1 + static_cast<u32>(random() % (n / 4096 + 1))) + near; break;
            case 1: arc = 32u * static_cast<u32>(random() % (n / 32 + 1)) + near; break;
            case 2: arc = n - static_cast<u32>(random() % 3); break;
            case 3: {
                const u32 ring = random() % 2 ? 8192u : 65536u;
                arc = ring * (1 + static_cast<u32>(random() % (n / ring + 1))) -
                      static_cast<u32>(random() % 40);
                break;
            }
            default: break;
        }
        arc %= n + 1;
        const u32 label = table->label(engine, table, arc);
        const u32 offset = table->offset(engine, table, arc);
        const bool final = table->isFinal(engine, table, arc);
        const u32 right = arc < n ? table->label(engine, table, arc + 1) : 0;
        u32 newLabel = label;
        u32 newOffset = offset;
        bool newFinal = final;
        const u32 shift = u32{1} << (12 + random() % 5);  // 4096 to 65536
        switch (random() % 8) {
            case 0: newLabel = static_cast<u32>(random() % (table->alphabetSize + 3u)); break;
            case 1: newLabel = arc > 0 ? table->label(engine, table, arc - 1) : 1; break;
            case 2: newLabel = maxLabel; break;
            case 3: newOffset = offset + static_cast<u32>(random() % 5) - 2u; break;
            case 4: newOffset = static_cast<u32>(random() % 3); break;
            case 5: newOffset = random() % 2 ? offset + shift : offset - shift; break;
            case 6:
                newLabel = right;
                if (arc < n && right <= maxLabel && label <= maxLabel) {
                    table->setArc(engine, table, arc + 1, label,
                                  table->offset(engine, table, arc + 1),
                                  table->isFinal(engine, table, arc + 1));
                }
                break;
            default: newFinal = !final; break;
        }
        if (newLabel <= maxLabel && newOffset <= maxOffset) {
            table->setArc(engine, table, arc, newLabel, newOffset, newFinal);
            const bool expected = ArcByArcCheck(engine, table);
            EXPECT_EQ(PackedArcTable_check(engine, table), expected)
                << "layout " << layout << " arc " << arc << " label " << newLabel << " offset "
                << newOffset << " final " << newFinal;
            refused += expected ? 0 : 1;
        }
        table->setArc(engine, table, arc, label, offset, final);
        if (arc < n && table->label(engine, table, arc + 1) != right) {
            table->setArc(engine, table, arc + 1, right, table->offset(engine, table, arc + 1),
                          table->isFinal(engine, table, arc + 1));
        }
        while (Errors(engine)->pop(engine) != 0) {
        }
    }
    EXPECT_TRUE(PackedArcTable_check(engine, table)) << "layout " << layout << " restored";
    while (Errors(engine)->pop(engine) != 0) {
    }
    return refused;
}

// A copy of a table's arcs and alphabet in another layout.
PackedArcTable* CopyInto(EngineHandle* engine, PackedArcTable* table, const PackedArcTable* from,
                         u32 layout) {
    const u32 n = from->arcCount;
    EXPECT_TRUE(PackedArcTable_init(engine, table, layout, from->alphabetSize, n, 0, 0,
                                    layout == 3 ? 3000u : 0u, 0));
    for (u16 k = 0; k < from->alphabetSize; ++k) {
        StoreU16At(table->alphabet, k, PackedArcTable_code(from, k));
    }
    for (u32 i = 0; i <= n; ++i) {
        table->setArc(engine, table, i, from->label(engine, from, i),
                      from->offset(engine, from, i), from->isFinal(engine, from, i));
    }
    return table;
}

// On tables of every layout, several windows long, with one arc damaged at a
// time, the check accepts exactly what the arc-by-arc rule accepts.
TEST_F(PackedArcTableTest, CheckAgreesWithTheArcByArcRule) {
    WordMap words;
    std::mt19937 random(77);
    while (words.size() < 12000) {
        Word word;
        for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n; ++k) {
            word.push_back(static_cast<u16>(1 + random() % 60));
        }
        words[word] = Values{0, 0};
    }
    PackedArcTable* built = Build(0, words);
    ASSERT_GT(built->arcCount, 6u * 4096u);
    ASSERT_LE(built->arcCount, 65536u);  // the marks of a small table
    for (u32 layout : {1u, 2u, 3u, 5u, 6u, 7u}) {
        PackedArcTable* table = CopyInto(engine_, NewTable(), built, layout);
        ASSERT_TRUE(PackedArcTable_check(engine_, table)) << layout;
        EXPECT_GT(CompareOnDamagedArcs(engine_, table, layout, random, 400), 150) << layout;
    }
}

// A table of more than 65,536 arcs is checked with marks from the engine's
// memory: without it the check fails with 1, not as a refusal, and takes
// nothing; with it the table passes.
TEST_F(PackedArcTableTest, CheckOfALargeTableNeedsMemoryForItsMarks) {
    WordMap words;
    for (u16 a = 1; a <= 50; ++a) {
        for (u16 b = 1; b <= 50; ++b) {
            for (u16 c = 1; c <= 30; ++c) words[Word{a, b, c}] = Values{0, 0};
        }
    }
    PackedArcTable* table = Build(0, words);
    ASSERT_GT(table->arcCount, 65536u);
    const uint32_t before = qrtest::BytesInUse(engine_);
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(PackedArcTable_check(engine_, table));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
    EXPECT_EQ(qrtest::BytesInUse(engine_), before);
    EXPECT_TRUE(PackedArcTable_check(engine_, table));
    EXPECT_EQ(qrtest::BytesInUse(engine_), before);
}

// The same on larger tables, in the layouts that hold them: offsets of up to
// 17 bits, so that parents mark the second byte of their children's
// positions; labels that fill their byte in layout 6 (256 codes); and a
// level of 2^16 - 1 arcs of one child each, so that parents whose runs meet
// the end of the marks have offsets of 2^16 - 1.
TEST_F(PackedArcTableTest, CheckAgreesWithTheArcByArcRuleOnWideTables) {
    struct Level {
        u32 low, high;  // children of each arc of the level above, at random in [low, high]
        u32 total;      // when not 0: low or low + 1 children, adding up to this
    };
    struct Shape {
        const char* what;
        std::vector<u32> layouts;
        u32 alphabet;
        std::vector<Level> levels;
        u32 rounds;
    };
    const Shape shapes[] = {
        {"17-bit offsets", {5, 6, 7}, 120, {{120, 120, 0}, {120, 120, 0}, {0, 14, 0}}, 150},
        {"256 codes", {6}, 256, {{256, 256, 0}, {30, 30, 0}, {0, 22, 0}}, 300},
        {"offsets of 2^16 - 1",
         {2, 3, 5, 6, 7},
         120,
         {{120, 120, 0}, {120, 120, 0}, {4, 5, 65535}, {1, 1, 0}},
         40},
        {"offsets of 2^16 - 1, shifted by 7 arcs",
         {2, 6},
         120,
         {{113, 113, 0}, {120, 120, 0}, {4, 5, 65535}, {1, 1, 0}},
         40},
        {"offsets of 2^16 - 1, shifted by 12 arcs",
         {2, 6},
         120,
         {{108, 108, 0}, {120, 120, 0}, {5, 6, 65535}, {1, 1, 0}},
         40},
    };
    std::mt19937 random(5);
    for (const Shape& shape : shapes) {
        // Child counts and labels in breadth-first order, level by level.
        std::vector<u32> children;
        std::vector<u32> labels{0};
        size_t levelBegin = 0;
        size_t levelEnd = 1;
        for (const Level& level : shape.levels) {
            const u32 step = std::max(1u, (shape.alphabet - 1u) / std::max(1u, level.high - 1u));
            const u32 extra = level.total != 0
                                  ? level.total - level.low * static_cast<u32>(levelEnd - levelBegin)
                                  : 0u;
            for (size_t k = levelBegin; k < levelEnd; ++k) {
                u32 count = level.low + static_cast<u32>(random() % (level.high - level.low + 1));
                if (level.total != 0) count = level.low + (k - levelBegin < extra ? 1u : 0u);
                children.push_back(count);
                for (u32 c = 0; c < count; ++c) labels.push_back(c * step);
            }
            levelBegin = levelEnd;
            levelEnd = labels.size();
        }
        children.resize(labels.size(), 0);  // the deepest level: leaves
        const u32 n = static_cast<u32>(labels.size());
        PackedArcTable* wide = NewTable();
        ASSERT_TRUE(PackedArcTable_init(engine_, wide, 7, static_cast<u16>(shape.alphabet), n, 0,
                                        0, 0, 0));
        for (u32 k = 0; k < shape.alphabet; ++k) {
            StoreU16At(wide->alphabet, k, static_cast<u16>(k + 1));
        }
        u32 next = 1;
        for (u32 i = 0; i < n; ++i) {
            wide->setArc(engine_, wide, i, labels[i], next - i,
                         i > 0 && (children[i] == 0 || i % 3 == 0));
            next += children[i];
        }
        wide->setArc(engine_, wide, n, 0, 0, 0);
        ASSERT_TRUE(PackedArcTable_check(engine_, wide)) << shape.what;
        ASSERT_GE(PackedArcTable_maxOffset(engine_, wide), 65535u) << shape.what;
        for (u32 layout : shape.layouts) {
            ASSERT_LE(PackedArcTable_maxOffset(engine_, wide),
                      PackedArcTable_layoutMaxOffset(layout));
            PackedArcTable* table = CopyInto(engine_, NewTable(), wide, layout);
            ASSERT_TRUE(PackedArcTable_check(engine_, table)) << shape.what << " " << layout;
            EXPECT_GT(CompareOnDamagedArcs(engine_, table, layout, random,
                                           static_cast<int>(shape.rounds)),
                      static_cast<int>(shape.rounds / 4))
                << shape.what << " " << layout;
            PackedArcTable_free(engine_, table);
        }
    }
}

// Arcs that no correct writer produces are refused; the table stays
// freeable. Each case edits one arc of the "ab", "ac", "b" table in
// layout 7.
TEST_F(PackedArcTableTest, CheckRefusesImpossibleTables) {
    struct Edit {
        const char* what;
        u32 arc, label, offset;
        u8 final;
    };
    const Edit edits[] = {
        {"root not at 1", 0, 0, 2, 0},
        {"root final", 0, 0, 1, 1},
        {"arc its own child", 1, 0, 0, 0},
        {"children before the parent", 2, 1, 0, 1},
        {"first children decrease", 3, 1, 1, 1},
        {"children past the end", 4, 2, 2, 1},
        {"sentinel not at n", 5, 0, 1, 0},
        {"label beyond the alphabet", 2, 3, 3, 1},
        {"siblings out of order", 4, 0, 1, 1},
        {"siblings equal", 4, 1, 1, 1},
    };
    for (const Edit& e : edits) {
        PackedArcTable* table = NewTable();
        ASSERT_TRUE(PackedArcTable_init(engine_, table, 7, 3, 5, 0, 0, 0, 0));
        for (u16 k = 0; k < 3; ++k) StoreU16At(table->alphabet, k, static_cast<u16>(10 + k));
        const u32 labels[] = {0, 0, 1, 1, 2, 0};
        const u32 offsets[] = {1, 2, 3, 2, 1, 0};
        for (u32 i = 0; i < 6; ++i) {
            table->setArc(engine_, table, i, labels[i], offsets[i], i >= 2 && i < 5);
        }
        ASSERT_TRUE(PackedArcTable_check(engine_, table));
        table->setArc(engine_, table, e.arc, e.label, e.offset, e.final);
        EXPECT_FALSE(PackedArcTable_check(engine_, table)) << e.what;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE}) << e.what;
    }
    PackedArcTable* table = NewTable();
    ASSERT_TRUE(PackedArcTable_init(engine_, table, 6, 2, 1, 0, 0, 0, 0));
    StoreU16At(table->alphabet, 0, 9);
    StoreU16At(table->alphabet, 1, 9);
    table->setArc(engine_, table, 0, 0, 1, 0);
    EXPECT_FALSE(PackedArcTable_check(engine_, table)) << "alphabet not ascending";
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
}

// Random arcs: whatever check accepts walks, counts and expands within the
// arrays and ends.
TEST_F(PackedArcTableTest, WhatCheckAcceptsIsSafeToWalk) {
    std::mt19937 random(23);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        PackedArcTable* table = NewTable();
        u32 n = 1 + random() % 6;
        ASSERT_TRUE(PackedArcTable_init(engine_, table, 6, 3, n, 1, 0, 0, 0));
        for (u16 k = 0; k < 3; ++k) StoreU16At(table->alphabet, k, static_cast<u16>(k + 1));
        for (u32 i = 0; i <= n; ++i) {
            table->setArc(engine_, table, i, random() % 4, i == 0 ? 1 : random() % 4,
                          i > 0 && random() % 2);
        }
        if (!PackedArcTable_check(engine_, table)) {
            DrainErrors();
            PackedArcTable_free(engine_, table);
            continue;
        }
        ++accepted;
        WordMap words = Walk(table);
        EXPECT_EQ(words.size(), PackedArcTable_countWords(engine_, table));
        PackedArcTable_countLevels(engine_, table);
        LinkedTrie* trie = NewTrie(1);
        ASSERT_TRUE(PackedArcTable_expandIntoTrie(engine_, table, trie));
        EXPECT_EQ(TrieWords(*trie), words);
        LinkedTrie_free(engine_, trie);
        PackedArcTable_free(engine_, table);
    }
    EXPECT_GT(accepted, 20);
}

// ---- Allocation failures -------------------------------------------------------------------

// A compile that runs out of memory gives back the editable trie: the same
// words, further inserts, and a later compile that succeeds. Layout 7's
// init reports its block twice.
TEST_F(PackedArcTableTest, FailedBuildRestoresTheTrie) {
    for (u32 alphabet : {50u, 400u}) {
        WordMap words;
        std::mt19937 random(alphabet);
        for (int i = 0; i < 500; ++i) {
            words[{static_cast<u16>(random() % alphabet), static_cast<u16>(random() % 9)}] = {3, 0};
        }
        LinkedTrie* trie = NewTrie(1, words);
        PackedArcTable* table = NewTable();
        qrtest::FailAllocationAt(1);
        EXPECT_FALSE(PackedArcTable_buildFromTrie(engine_, table, trie));
        qrtest::FailAllocationAt(0);
        EXPECT_EQ(DrainErrors(),
                  std::vector<int32_t>(alphabet >= 255 ? 2 : 1, QR_ERR_OUT_OF_MEMORY));
        EXPECT_EQ(TrieWords(*trie), words);
        Word extra{1, 2, 3};
        ASSERT_NE(LinkedTrie_insert(engine_, trie, nullptr, extra.data(), 3, 1, 4, 0), nullptr);
        words[extra] = {4, 0};
        ASSERT_TRUE(PackedArcTable_buildFromTrie(engine_, table, trie));
        EXPECT_EQ(Walk(table), words);
    }
}

TEST_F(PackedArcTableTest, EveryAllocationFailureOfWalkAndExpand) {
    WordMap words;
    std::mt19937 random(31);
    for (int i = 0; i < 60; ++i) {
        words[{static_cast<u16>(random() % 40), static_cast<u16>(random() % 40),
               static_cast<u16>(random() % 3)}] = {static_cast<u8>(i), 0};
    }
    PackedArcTable* table = Build(1, words);
    for (int64_t failAt = 1;; ++failAt) {
        qrtest::FailAllocationAt(failAt);
        WordCursor* cursor = nullptr;
        size_t seen = 0;
        bool ok = WordIterator_start(engine_, table, &cursor);
        while (ok && cursor != nullptr) {
            ++seen;
            ok = WordIterator_next(engine_, table, &cursor);
        }
        qrtest::FailAllocationAt(0);
        if (ok) {
            EXPECT_EQ(seen, words.size());
            break;
        }
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
        if (cursor != nullptr) {
            EXPECT_TRUE(WordIterator_end(engine_, table, &cursor));
        }
    }
    for (int64_t failAt = 1;; ++failAt) {
        LinkedTrie trie{};
        ASSERT_TRUE(LinkedTrie_init(engine_, &trie, 1));
        qrtest::FailAllocationAt(failAt);
        bool ok = PackedArcTable_expandIntoTrie(engine_, table, &trie);
        qrtest::FailAllocationAt(0);
        if (ok) {
            EXPECT_EQ(TrieWords(trie), words);
        } else {
            EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
        }
        LinkedTrie_free(engine_, &trie);
        if (ok) break;
    }
}

TEST_F(PackedArcTableTest, EveryAllocationFailureOfInit) {
    for (u32 layout : {1u, 2u, 3u, 5u, 6u, 7u}) {
        for (int64_t failAt = 1;; ++failAt) {
            PackedArcTable table{};
            qrtest::FailAllocationAt(failAt);
            bool ok = PackedArcTable_init(engine_, &table, layout, 100, 100, 1, 1, 50, 0);
            qrtest::FailAllocationAt(0);
            if (!ok) {
                std::vector<int32_t> errors = DrainErrors();
                ASSERT_FALSE(errors.empty());
                EXPECT_EQ(errors[0], QR_ERR_OUT_OF_MEMORY);
            }
            PackedArcTable_free(engine_, &table);
            if (ok) break;
        }
    }
}

}  // namespace
