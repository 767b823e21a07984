// arc_table_fixture.h - words with their values, and a fixture that owns
// the tries and tables of the PackedArcTable tests (freed, with the engine
// checked for leaks, when the test ends).
#ifndef QR_TESTS_LINGUISTIC_ARC_TABLE_FIXTURE_H
#define QR_TESTS_LINGUISTIC_ARC_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/linguistic/linked_trie.h"
#include "engine/linguistic/packed_arc_table.h"
#include "tests/support/engine_fixture.h"

namespace qrtest {

using Word = std::vector<u16>;
struct Values {
    u8 v1;
    u8 v2;
    bool operator==(const Values& o) const { return v1 == o.v1 && v2 == o.v2; }
};
using WordMap = std::map<Word, Values>;

class ArcTableTest : public EngineTest {
protected:
    void TearDown() override {
        for (LinkedTrie* trie : tries_) {
            LinkedTrie_free(engine_, trie);
            delete trie;
        }
        for (PackedArcTable* table : tables_) {
            PackedArcTable_free(engine_, table);
            delete table;
        }
        tries_.clear();
        tables_.clear();
        EngineTest::TearDown();
    }

    // A trie of the kind holding the words (each final, with its values).
    LinkedTrie* NewTrie(u8 kind, const WordMap& words = {}) {
        auto* trie = new LinkedTrie{};
        tries_.push_back(trie);
        EXPECT_TRUE(LinkedTrie_init(engine_, trie, kind));
        for (const auto& [word, values] : words) {
            EXPECT_NE(LinkedTrie_insert(engine_, trie, nullptr, word.data(),
                                        static_cast<u32>(word.size()), 1, values.v1, values.v2),
                      nullptr);
        }
        return trie;
    }

    // An empty table record.
    PackedArcTable* NewTable() {
        tables_.push_back(new PackedArcTable{});
        return tables_.back();
    }

    // The table compiled from a trie of the words.
    PackedArcTable* Build(u8 kind, const WordMap& words) {
        LinkedTrie* trie = NewTrie(kind, words);
        PackedArcTable* table = NewTable();
        EXPECT_TRUE(PackedArcTable_buildFromTrie(engine_, table, trie));
        return table;
    }

    std::vector<LinkedTrie*> tries_;
    std::vector<PackedArcTable*> tables_;
};

}  // namespace qrtest

#endif  // QR_TESTS_LINGUISTIC_ARC_TABLE_FIXTURE_H
