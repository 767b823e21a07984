// Tests of the LinkedTrie: words with values, prefixes, the alphabet and its
// limit, merging, linearize and restore, very long words, wide nodes (their
// sorted child arrays) and every allocation failure of insert and merge.
#include "engine/linguistic/linked_trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "tests/linguistic/arc_table_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::Values;
using qrtest::Word;
using qrtest::WordMap;

// Every word of an editable trie with its values, by an explicit-stack walk
// that also checks the structure: ascending siblings and true child counts.
WordMap Words(const LinkedTrie& trie) {
    WordMap words;
    struct Item {
        const TrieNode* node;
        Word prefix;
    };
    std::vector<Item> stack{{trie.root, {}}};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        u32 children = 0;
        const TrieNode* previous = nullptr;
        for (const TrieNode* c = LinkedTrie_firstChild(&trie, item.node); c != nullptr;
             c = LinkedTrie_next(&trie, c)) {
            ++children;
            if (previous != nullptr) {
                EXPECT_LT(previous->label, c->label) << "siblings out of order";
            }
            previous = c;
            Word word = item.prefix;
            word.push_back(c->label);
            if (c->flags & TRIE_FINAL) {
                words[word] = Values{c->value1, c->value2};
            }
            stack.push_back({c, word});
        }
        EXPECT_EQ(children, item.node->childCount);
    }
    return words;
}

std::vector<u16> Alphabet(const LinkedTrie& trie) {
    return std::vector<u16>(trie.symbols, trie.symbols + trie.symbolCount);
}

class LinkedTrieTest : public qrtest::EngineTest {
protected:
    void TearDown() override {
        for (LinkedTrie* trie : tries_) {
            LinkedTrie_free(engine_, trie);
            delete trie;
        }
        tries_.clear();
        EngineTest::TearDown();
    }

    LinkedTrie* NewTrie(u8 kind) {
        auto* trie = new LinkedTrie{};
        EXPECT_TRUE(LinkedTrie_init(engine_, trie, kind));
        tries_.push_back(trie);
        return trie;
    }

    TrieNode* Insert(LinkedTrie* trie, const Word& word, u8 v1 = 0, u8 v2 = 0) {
        return LinkedTrie_insert(engine_, trie, nullptr, word.data(), static_cast<u32>(word.size()),
                                 1, v1, v2);
    }

    std::vector<LinkedTrie*> tries_;
};

TEST_F(LinkedTrieTest, SameWordTwiceKeepsOnePathAndTheLastValues) {
    LinkedTrie* trie = NewTrie(2);
    TrieNode* first = Insert(trie, {5, 6, 7}, 1, 2);
    TrieNode* second = Insert(trie, {5, 6, 7}, 3, 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), 1u);
    EXPECT_EQ(Words(*trie), (WordMap{{{5, 6, 7}, {3, 4}}}));
    EXPECT_EQ(LinkedTrie_maxDepth(engine_, trie, nullptr), 3);
}

TEST_F(LinkedTrieTest, PrefixAfterWordMarksTheInnerNode) {
    LinkedTrie* trie = NewTrie(1);
    Insert(trie, {1, 2, 3}, 9);
    TrieNode* inner = Insert(trie, {1, 2}, 8);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->childCount, 1);
    EXPECT_EQ(LinkedTrie_firstChild(trie, inner)->label, 3);
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), 2u);
    EXPECT_EQ(Words(*trie), (WordMap{{{1, 2, 3}, {9, 0}}, {{1, 2}, {8, 0}}}));
    // Counting below a node, and the depth below it.
    TrieNode* one = LinkedTrie_firstChild(trie, trie->root);
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, one), 2u);
    EXPECT_EQ(LinkedTrie_maxDepth(engine_, trie, one), 3);
    EXPECT_EQ(LinkedTrie_maxDepth(engine_, trie, LinkedTrie_firstChild(trie, inner)), 1);
}

TEST_F(LinkedTrieTest, EmptyTrie) {
    LinkedTrie* trie = NewTrie(0);
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), 0u);
    EXPECT_EQ(LinkedTrie_maxDepth(engine_, trie, nullptr), 0);
    EXPECT_EQ(LinkedTrie_linearize(engine_, trie), 1u);
}

TEST_F(LinkedTrieTest, InsertBelowANodeAndRefusesAnEmptySequence) {
    LinkedTrie* trie = NewTrie(0);
    TrieNode* ab = Insert(trie, {1, 2});
    u16 c = 3;
    TrieNode* abc = LinkedTrie_insert(engine_, trie, ab, &c, 1, 1, 0, 0);
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(Words(*trie), (WordMap{{{1, 2}, {0, 0}}, {{1, 2, 3}, {0, 0}}}));
    EXPECT_EQ(LinkedTrie_insert(engine_, trie, nullptr, &c, 0, 1, 0, 0), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    // Non-final insertion adds a path that is not a word.
    Word path{7, 8};
    ASSERT_NE(LinkedTrie_insert(engine_, trie, nullptr, path.data(), 2, 0, 0, 0), nullptr);
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), 2u);
}

// Every node of a trie below the root: its path, final bit and values, in
// pre-order (so the order of every sibling list shows too).
std::vector<std::pair<Word, std::vector<u16>>> Shape(const LinkedTrie& trie) {
    std::vector<std::pair<Word, std::vector<u16>>> nodes;
    struct Item {
        const TrieNode* node;
        Word path;
    };
    std::vector<Item> stack;
    for (const TrieNode* c = LinkedTrie_firstChild(&trie, trie.root); c != nullptr;
         c = LinkedTrie_next(&trie, c)) {
        stack.insert(stack.begin(), Item{c, {c->label}});
    }
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        const TrieNode* n = item.node;
        nodes.push_back({item.path, {static_cast<u16>(n->flags & TRIE_FINAL), n->value1,
                                     n->value2, n->childCount}});
        std::vector<Item> children;
        for (const TrieNode* c = LinkedTrie_firstChild(&trie, n); c != nullptr;
             c = LinkedTrie_next(&trie, c)) {
            Word path = item.path;
            path.push_back(c->label);
            children.push_back({c, path});
        }
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return nodes;
}

// Inserting from the root starts below the prefix shared with the last word
// inserted from the root. Whatever the order of the words (sorted, a
// prefix after its word, a smaller code after a larger one at the first
// difference, words longer than the remembered prefix, the same word again,
// non-final paths, inserts below a node and merges in between), the trie is
// the one a walk from the root at every word gives (the insert below the
// root node itself, which walks every time).
TEST_F(LinkedTrieTest, ThePathOfTheLastWordChangesNoTrie) {
    struct Step {
        Word word;
        u8 final;
        u8 v1;
        u8 v2;
        bool belowFirstChild;  // insert below the root's first child instead
    };
    Word longWord(70, 4);
    Word longOther = longWord;
    longOther[66] = 2;
    Word longPrefix(longWord.begin(), longWord.begin() + 65);
    const std::vector<std::vector<Step>> sequences = {
        {{{1, 2, 3}, 1, 1, 2, false}, {{1, 2}, 1, 3, 4, false}, {{1, 2, 4}, 1, 5, 6, false},
         {{1, 3}, 1, 7, 8, false}, {{1}, 1, 9, 1, false}, {{2}, 1, 2, 3, false}},
        {{{1, 2, 4}, 1, 1, 1, false}, {{1, 2, 3}, 1, 2, 2, false}, {{1, 2, 3, 5}, 1, 3, 3, false},
         {{1, 2, 3}, 1, 4, 4, false}, {{1, 2, 3}, 0, 9, 9, false}, {{1, 1}, 0, 0, 0, false},
         {{1, 1}, 1, 5, 5, false}, {{0, 7}, 1, 6, 6, false}},
        {{longWord, 1, 1, 1, false}, {longOther, 1, 2, 2, false}, {longPrefix, 1, 3, 3, false},
         {longWord, 1, 4, 4, false}, {Word(longWord.begin(), longWord.begin() + 64), 1, 5, 5, false}},
        {{{5, 6, 7}, 1, 1, 1, false}, {{8, 9}, 1, 2, 2, true}, {{5, 6, 8}, 1, 3, 3, false},
         {{5, 8, 9}, 1, 4, 4, false}, {{5, 6, 7, 8, 9}, 1, 5, 5, false}},
    };
    std::vector<std::vector<Step>> all = sequences;
    std::mt19937 random(11);
    std::vector<Step> many;
    for (int i = 0; i < 3000; ++i) {
        Word word;
        for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n; ++k) {
            word.push_back(static_cast<u16>(random() % 5));
        }
        many.push_back({word, static_cast<u8>(random() % 4 != 0), static_cast<u8>(random()),
                        static_cast<u8>(random()), random() % 50 == 0});
    }
    all.push_back(many);
    std::sort(many.begin(), many.end(),
              [](const Step& a, const Step& b) { return a.word < b.word; });
    all.push_back(many);
    for (u8 kind : {0, 1, 2}) {
        for (size_t s = 0; s < all.size(); ++s) {
            LinkedTrie* cached = NewTrie(kind);
            LinkedTrie* walked = NewTrie(kind);
            for (const Step& step : all[s]) {
                const u32 count = static_cast<u32>(step.word.size());
                TrieNode* a;
                TrieNode* b;
                if (step.belowFirstChild) {
                    a = LinkedTrie_insert(engine_, cached, LinkedTrie_firstChild(cached, cached->root),
                                          step.word.data(), count, step.final, step.v1, step.v2);
                    b = LinkedTrie_insert(engine_, walked, LinkedTrie_firstChild(walked, walked->root),
                                          step.word.data(), count, step.final, step.v1, step.v2);
                } else {
                    a = LinkedTrie_insert(engine_, cached, nullptr, step.word.data(), count,
                                          step.final, step.v1, step.v2);
                    b = LinkedTrie_insert(engine_, walked, walked->root, step.word.data(), count,
                                          step.final, step.v1, step.v2);
                }
                ASSERT_NE(a, nullptr);
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(a->label, step.word.back());
                EXPECT_EQ(a->flags, b->flags);
                EXPECT_EQ(a->value1, b->value1);
                EXPECT_EQ(a->value2, b->value2);
            }
            // A merge adds nodes under remembered ones; later words still fit.
            LinkedTrie* other = NewTrie(kind);
            Insert(other, {1, 2, 9}, 7, 7);
            Insert(other, {3}, 8, 8);
            ASSERT_TRUE(LinkedTrie_merge(engine_, cached, nullptr, other, nullptr));
            ASSERT_TRUE(LinkedTrie_merge(engine_, walked, nullptr, other, nullptr));
            for (const Word& word : {Word{1, 2, 9, 1}, Word{1, 2, 8}, Word{3, 3}}) {
                ASSERT_NE(Insert(cached, word, 1, 1), nullptr);
                ASSERT_NE(LinkedTrie_insert(engine_, walked, walked->root, word.data(),
                                            static_cast<u32>(word.size()), 1, 1, 1),
                          nullptr);
            }
            EXPECT_EQ(Shape(*cached), Shape(*walked)) << "kind " << int(kind) << " sequence " << s;
            EXPECT_EQ(Alphabet(*cached), Alphabet(*walked));
        }
    }
}

// Codes compare unsigned; the alphabet and siblings stay sorted.
TEST_F(LinkedTrieTest, AlphabetIsSortedUnsigned) {
    LinkedTrie* trie = NewTrie(0);
    for (u16 code : {0x8000, 5, 0xFFFF, 0, 0x7FFF, 5}) {
        ASSERT_NE(Insert(trie, {code}), nullptr);
    }
    EXPECT_EQ(Alphabet(*trie), (std::vector<u16>{0, 5, 0x7FFF, 0x8000, 0xFFFF}));
    EXPECT_EQ(trie->capacity, 20u);
    u16 index = 0;
    ASSERT_TRUE(LinkedTrie_addSymbol(engine_, trie, 0x8000, &index));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(LinkedTrie_findSymbol(trie, 0x7FFF), 2);
    EXPECT_EQ(LinkedTrie_findSymbol(trie, 6), -1);
}

// The 65520th code is accepted; the 65521st fails with TABLE_FULL. The root
// then has 65520 children (more than the 15 bits of a flags word hold).
TEST_F(LinkedTrieTest, AlphabetLimitAndAWideRoot) {
    LinkedTrie* trie = NewTrie(0);
    std::vector<u16> order(TRIE_MAX_SYMBOLS);
    for (u32 i = 0; i < TRIE_MAX_SYMBOLS; ++i) order[i] = static_cast<u16>(i * 7 % 65536);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (u16 code : order) {
        ASSERT_NE(Insert(trie, {code}), nullptr) << code;
    }
    EXPECT_EQ(trie->symbolCount, TRIE_MAX_SYMBOLS);
    EXPECT_TRUE(std::is_sorted(trie->symbols, trie->symbols + trie->symbolCount));
    EXPECT_EQ(trie->root->childCount, TRIE_MAX_SYMBOLS);
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), TRIE_MAX_SYMBOLS);
    u16 missing = static_cast<u16>(TRIE_MAX_SYMBOLS * 7u % 65536u);  // first code not used
    ASSERT_EQ(LinkedTrie_findSymbol(trie, missing), -1);
    EXPECT_EQ(Insert(trie, {missing}), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    // An existing code still inserts, below an existing node too.
    EXPECT_NE(Insert(trie, {order[0], order[1]}), nullptr);
    EXPECT_EQ(Words(*trie).size(), TRIE_MAX_SYMBOLS + 1u);
    EXPECT_EQ(LinkedTrie_linearize(engine_, trie), TRIE_MAX_SYMBOLS + 2u);
    EXPECT_EQ(trie->root->childCount, TRIE_MAX_SYMBOLS);
    EXPECT_EQ(trie->root->flags & TRIE_FINAL, 0);
}

// Many words over a large alphabet in random order: nodes with many
// children go through their sorted arrays; the words and the order of every
// sibling list come out as with plain lists.
TEST_F(LinkedTrieTest, WideNodesKeepWordsAndOrder) {
    for (u8 kind : {0, 2}) {
        LinkedTrie* trie = NewTrie(kind);
        WordMap expected;
        std::mt19937 random(kind + 1);
        for (int i = 0; i < 20000; ++i) {
            Word word;
            int length = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < length; ++k) {
                word.push_back(static_cast<u16>(k == 0 ? random() % 3000 : random() % 60 * 11));
            }
            u8 v1 = kind ? static_cast<u8>(random()) : 0;
            u8 v2 = kind ? static_cast<u8>(random()) : 0;
            ASSERT_NE(Insert(trie, word, v1, v2), nullptr);
            expected[word] = Values{v1, v2};
        }
        EXPECT_GT(trie->wideCount, 0u);
        EXPECT_EQ(Words(*trie), expected);
        EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), expected.size());
        EXPECT_EQ(LinkedTrie_maxDepth(engine_, trie, nullptr), 4);
    }
}

TEST_F(LinkedTrieTest, MergeOfDifferentNodeKindsIsRefused) {
    struct Case {
        u8 into;
        u8 from;
    };
    for (Case c : {Case{0, 1}, Case{3, 2}, Case{2, 3}}) {
        LinkedTrie* trie = NewTrie(c.into);
        LinkedTrie* other = NewTrie(c.from);
        Insert(trie, {1});
        Insert(other, {2});
        EXPECT_FALSE(LinkedTrie_merge(engine_, trie, nullptr, other, nullptr));
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INCOMPATIBLE_VALUE});
        EXPECT_EQ(Alphabet(*trie), std::vector<u16>{1});
        EXPECT_EQ(Words(*trie).size(), 1u);
    }
}

TEST_F(LinkedTrieTest, MergeIntoItselfIsRefused) {
    LinkedTrie* trie = NewTrie(0);
    TrieNode* a = Insert(trie, {1});
    Insert(trie, {1, 2});
    EXPECT_FALSE(LinkedTrie_merge(engine_, trie, a, trie, nullptr));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_EQ(Words(*trie).size(), 2u);
}

TEST_F(LinkedTrieTest, MergeUnitesWordsAndKeepsTargetValues) {
    LinkedTrie* trie = NewTrie(2);
    LinkedTrie* other = NewTrie(2);
    Insert(trie, {1, 2, 3}, 10, 11);
    Insert(trie, {4}, 12, 13);
    // {1, 2} is inner in the target and final in the source: it becomes
    // final with the target's own (zero) values.
    Insert(other, {1, 2}, 20, 21);
    Insert(other, {1, 5, 6}, 22, 23);
    Insert(other, {4}, 24, 25);
    Insert(other, {0, 9}, 26, 27);
    ASSERT_TRUE(LinkedTrie_merge(engine_, trie, nullptr, other, nullptr));
    EXPECT_EQ(Words(*trie), (WordMap{{{1, 2, 3}, {10, 11}},
                                     {{1, 2}, {0, 0}},
                                     {{1, 5, 6}, {22, 23}},
                                     {{4}, {12, 13}},
                                     {{0, 9}, {26, 27}}}));
    EXPECT_EQ(Alphabet(*trie), (std::vector<u16>{0, 1, 2, 3, 4, 5, 6, 9}));
    // The source is unchanged.
    EXPECT_EQ(Words(*other).size(), 4u);
}

TEST_F(LinkedTrieTest, MergeASubtreeBelowANode) {
    LinkedTrie* trie = NewTrie(0);
    LinkedTrie* other = NewTrie(0);
    TrieNode* x = Insert(trie, {9});
    TrieNode* s = Insert(other, {1});
    Insert(other, {1, 2});
    Insert(other, {1, 3, 4});
    Insert(other, {7});
    ASSERT_TRUE(LinkedTrie_merge(engine_, trie, x, other, s));
    EXPECT_EQ(Words(*trie), (WordMap{{{9}, {0, 0}}, {{9, 2}, {0, 0}}, {{9, 3, 4}, {0, 0}}}));
    // The whole other alphabet comes along, 7 included.
    EXPECT_EQ(Alphabet(*trie), (std::vector<u16>{1, 2, 3, 4, 7, 9}));
}

// Wide nodes on both sides of a merge, through their sorted arrays.
TEST_F(LinkedTrieTest, MergeWideTries) {
    LinkedTrie* trie = NewTrie(1);
    LinkedTrie* other = NewTrie(1);
    std::mt19937 random(3);
    for (int i = 0; i < 6000; ++i) {
        Word word{static_cast<u16>(random() % 500), static_cast<u16>(random() % 200)};
        Insert(i % 2 ? trie : other, word, static_cast<u8>(random()));
    }
    // Where both hold a word the target's values stay.
    WordMap expected = Words(*other);
    for (const auto& entry : Words(*trie)) expected[entry.first] = entry.second;
    ASSERT_TRUE(LinkedTrie_merge(engine_, trie, nullptr, other, nullptr));
    EXPECT_EQ(Words(*trie), expected);
}

// Linearize of "ab", "ac", "b": root, a, b, b under a, c under a.
TEST_F(LinkedTrieTest, LinearizeThreadsBreadthFirstAndRestoreUndoesIt) {
    LinkedTrie* trie = NewTrie(0);
    const u16 a = 'a', b = 'b', c = 'c';
    Insert(trie, {a, b});
    Insert(trie, {a, c});
    Insert(trie, {b});
    WordMap before = Words(*trie);
    ASSERT_EQ(LinkedTrie_linearize(engine_, trie), 5u);
    struct Expected {
        u16 label;
        u16 children;
        bool final;
    };
    const Expected order[] = {{0, 2, false}, {0, 2, false}, {1, 0, true}, {1, 0, true},
                              {2, 0, true}};
    const TrieNode* node = trie->root;
    for (const Expected& e : order) {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->label, e.label);
        EXPECT_EQ(node->childCount, e.children);
        EXPECT_EQ((node->flags & TRIE_FINAL) != 0, e.final);
        node = LinkedTrie_next(trie, node);
    }
    EXPECT_EQ(node, nullptr);

    LinkedTrie_restore(engine_, trie);
    EXPECT_EQ(Words(*trie), before);
    EXPECT_EQ(trie->root->next, TRIE_NO_LINK);
    Insert(trie, {a, a});
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), 4u);
}

TEST_F(LinkedTrieTest, RestoreGivesBackALargeTrie) {
    LinkedTrie* trie = NewTrie(2);
    std::mt19937 random(11);
    for (int i = 0; i < 5000; ++i) {
        Word word;
        for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n; ++k) {
            word.push_back(static_cast<u16>(random() % 90 + 1));
        }
        Insert(trie, word, static_cast<u8>(i), static_cast<u8>(i >> 8));
    }
    WordMap before = Words(*trie);
    LinkedTrie_linearize(engine_, trie);
    LinkedTrie_restore(engine_, trie);
    EXPECT_EQ(Words(*trie), before);
    for (const auto& entry : before) {
        TrieNode* again = Insert(trie, entry.first, entry.second.v1, entry.second.v2);
        ASSERT_NE(again, nullptr);
    }
    EXPECT_EQ(Words(*trie), before);  // no new node: every lookup found its path
}

// A word of 100,000 codes: insert, count, depth (saturated), merge, copy,
// linearize, restore and free, all without deep recursion.
TEST_F(LinkedTrieTest, VeryLongWord) {
    LinkedTrie* trie = NewTrie(1);
    Word word(100000);
    for (size_t i = 0; i < word.size(); ++i) word[i] = static_cast<u16>(i % 300);
    ASSERT_NE(Insert(trie, word, 5), nullptr);
    Word shorter(word.begin(), word.begin() + 65534);
    ASSERT_NE(Insert(trie, shorter, 6), nullptr);
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), 2u);
    EXPECT_EQ(LinkedTrie_maxDepth(engine_, trie, nullptr), 0xFFFF);

    LinkedTrie* other = NewTrie(1);
    ASSERT_TRUE(LinkedTrie_merge(engine_, other, nullptr, trie, nullptr));
    EXPECT_EQ(LinkedTrie_countWords(engine_, other, nullptr), 2u);
    ASSERT_TRUE(LinkedTrie_merge(engine_, other, nullptr, trie, nullptr));
    EXPECT_EQ(LinkedTrie_countWords(engine_, other, nullptr), 2u);
    const TrieNode* node = other->root;
    for (size_t i = 0; i < word.size(); ++i) {
        ASSERT_EQ(node->childCount, 1) << i;
        node = LinkedTrie_firstChild(other, node);
        ASSERT_EQ(node->label, word[i]);
        EXPECT_EQ((node->flags & TRIE_FINAL) != 0, i + 1 == shorter.size() || i + 1 == word.size());
    }
    EXPECT_EQ(node->value1, 5);

    LinkedTrie* small = NewTrie(1);
    ASSERT_NE(Insert(small, shorter, 6), nullptr);
    EXPECT_EQ(LinkedTrie_maxDepth(engine_, small, nullptr), 65534);

    EXPECT_EQ(LinkedTrie_linearize(engine_, trie), 100001u);
    LinkedTrie_restore(engine_, trie);
    EXPECT_EQ(LinkedTrie_countWords(engine_, trie, nullptr), 2u);
}

// Every allocation of a run of inserts fails in turn: the insert fails with
// OUT_OF_MEMORY, the words inserted before stay, the failed word is not a
// word, the trie stays usable and freeing it leaves nothing behind.
TEST_F(LinkedTrieTest, EveryAllocationFailureOfInsert) {
    std::vector<Word> words;
    std::mt19937 random(5);
    for (int i = 0; i < 400; ++i) {
        Word word;
        for (int k = 0, n = 1 + static_cast<int>(random() % 5); k < n; ++k) {
            word.push_back(static_cast<u16>(k == 0 ? random() % 100 : random() % 40));
        }
        words.push_back(word);
    }
    for (int64_t failAt = 1;; ++failAt) {
        LinkedTrie trie{};
        qrtest::FailAllocationAt(failAt);
        bool failed = false;
        WordMap done;
        if (!LinkedTrie_init(engine_, &trie, 0)) {
            failed = true;
        } else {
            for (const Word& word : words) {
                if (Insert(&trie, word) == nullptr) {
                    failed = true;
                    break;
                }
                done[word] = Values{0, 0};
            }
        }
        qrtest::FailAllocationAt(0);
        if (failed) {
            EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}) << failAt;
            if (trie.root != nullptr) {
                EXPECT_EQ(Words(trie), done);
                for (const Word& word : words) ASSERT_NE(Insert(&trie, word), nullptr);
            }
        }
        LinkedTrie_free(engine_, &trie);
        if (!failed) break;
    }
}

TEST_F(LinkedTrieTest, EveryAllocationFailureOfMerge) {
    LinkedTrie* source = NewTrie(2);
    std::mt19937 random(9);
    for (int i = 0; i < 600; ++i) {
        Word word;
        for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n; ++k) {
            word.push_back(static_cast<u16>(k == 0 ? random() % 70 : random() % 50));
        }
        Insert(source, word, 1, 2);
    }
    WordMap all = Words(*source);
    for (int64_t failAt = 1;; ++failAt) {
        LinkedTrie trie{};
        ASSERT_TRUE(LinkedTrie_init(engine_, &trie, 2));
        Insert(&trie, {3, 3, 3}, 7, 7);
        qrtest::FailAllocationAt(failAt);
        bool ok = LinkedTrie_merge(engine_, &trie, nullptr, source, nullptr);
        qrtest::FailAllocationAt(0);
        if (!ok) {
            EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}) << failAt;
            // What was merged is a subset of the union, and a retry completes it.
            for (const auto& entry : Words(trie)) {
                EXPECT_TRUE(all.count(entry.first) != 0 || entry.first == Word({3, 3, 3}));
            }
            ASSERT_TRUE(LinkedTrie_merge(engine_, &trie, nullptr, source, nullptr));
        }
        WordMap merged = Words(trie);
        EXPECT_EQ(merged.size(), all.size() + (all.count({3, 3, 3}) ? 0 : 1));
        LinkedTrie_free(engine_, &trie);
        if (ok) break;
    }
}

}  // namespace
