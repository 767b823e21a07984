// Tests of the name trie: node indices as keys (creation order, new children
// in front of their siblings), walks that stop at NIL, terminal marks and
// lookups, the node limit and memory failures that keep what was made.
#include "tools/unitforge/compiler/name_trie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace {

class NameTrieTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(qrInstallExpressionCompiler(engine_));
        startBytes_ = qrtest::BytesInUse(engine_);
        trie_ = static_cast<NameTrie*>(
            Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL)
                ->create(engine_, Service<ClassDescriptor>(engine_, SLOT_NAME_TRIE_CLASS), nullptr));
        ASSERT_NE(trie_, nullptr);
    }
    void TearDown() override {
        Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL)->destroy(engine_, trie_);
        EngineTest::TearDown();
    }

    u32 Walk(u32 from, const std::string& bytes, u8 mark = 0) {
        const u8* b = reinterpret_cast<const u8*>(bytes.data());
        return NameTrie_walk(engine_, trie_, from, b, b + bytes.size(), mark);
    }
    u32 Lookup(const std::string& bytes) {
        const u8* b = reinterpret_cast<const u8*>(bytes.data());
        return NameTrie_lookup(engine_, trie_, b, b + bytes.size());
    }
    std::vector<u32> Children(u32 node) {
        std::vector<u32> out;
        for (u32 c = NameTrieNode_firstChild(trie_->nodes[node]); c != NAME_TRIE_NIL;
             c = NameTrieNode_nextSibling(trie_->nodes[c])) {
            out.push_back(c);
        }
        return out;
    }

    NameTrie* trie_ = nullptr;
};

TEST_F(NameTrieTest, SlotHoldsTheClass) {
    EXPECT_EQ(Service<ClassDescriptor>(engine_, SLOT_NAME_TRIE_CLASS), &kNameTrieClass);
    EXPECT_EQ(trie_->count, 1u);  // the root
    EXPECT_EQ(NameTrieNode_firstChild(trie_->nodes[0]), NAME_TRIE_NIL);
    EXPECT_EQ(NameTrieNode_nextSibling(trie_->nodes[0]), NAME_TRIE_NIL);
}

TEST_F(NameTrieTest, KeysAreNodeIndicesInCreationOrder) {
    EXPECT_EQ(Walk(0, "ab"), 2u);
    EXPECT_EQ(Walk(0, "a"), 1u);  // the node of ab's first byte, nothing new
    EXPECT_EQ(trie_->count, 3u);
    EXPECT_EQ(Walk(0, "b"), 3u);  // a new child of the root, in front of a's node
    EXPECT_EQ(Children(0), (std::vector<u32>{3, 1}));
    // Siblings that differ in their last byte, and byte-by-byte walks.
    EXPECT_EQ(Walk(0, "ac"), 4u);
    EXPECT_EQ(Children(1), (std::vector<u32>{4, 2}));
    EXPECT_EQ(Walk(Walk(0, "a"), "c"), 4u);
    EXPECT_EQ(Walk(0, ""), 0u);
    EXPECT_EQ(Walk(2, ""), 2u);
    EXPECT_EQ(NameTrieNode_label(trie_->nodes[4]), 'c');
}

TEST_F(NameTrieTest, WalksFromNilOrAnUnknownNodeMakeNothing) {
    EXPECT_EQ(Walk(NAME_TRIE_NIL, "abc"), NAME_TRIE_NIL);
    EXPECT_EQ(Walk(5, "abc"), NAME_TRIE_NIL);
    EXPECT_EQ(NameTrie_findOrAddChild(engine_, trie_, 9, 'a', 0), NAME_TRIE_NIL);
    EXPECT_EQ(trie_->count, 1u);
}

TEST_F(NameTrieTest, TerminalMarksAndLookups) {
    Walk(0, "abc");
    EXPECT_EQ(Lookup("abc"), NAME_TRIE_NIL);  // walked without the mark
    EXPECT_EQ(trie_->longest, 0);
    const u32 ab = NameTrie_insertCString(engine_, trie_, "ab");
    EXPECT_EQ(ab, 2u);
    EXPECT_EQ(Lookup("ab"), ab);
    EXPECT_EQ(NameTrie_lookupCString(engine_, trie_, "ab"), ab);
    EXPECT_EQ(Lookup("abc"), NAME_TRIE_NIL);
    EXPECT_EQ(Lookup("a"), NAME_TRIE_NIL);
    EXPECT_EQ(Lookup("x"), NAME_TRIE_NIL);
    EXPECT_EQ(Lookup(""), NAME_TRIE_NIL);
    EXPECT_EQ(trie_->longest, 2);
    // A mark is never cleared by an unmarked walk.
    Walk(0, "ab");
    EXPECT_EQ(Lookup("ab"), ab);
    NameTrie_setTerminal(engine_, trie_, 0, 1);
    EXPECT_EQ(Lookup(""), 0u);
}

TEST_F(NameTrieTest, ByteStringHelpers) {
    const char* text = "name";
    EXPECT_EQ(NameTrie_cstrEnd(text), text + 4);
    u8 out[4] = {};
    const u8* b = reinterpret_cast<const u8*>(text);
    EXPECT_EQ(NameTrie_copyReversed(out, b, b + 4), out + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "eman");
}

TEST_F(NameTrieTest, TheNodeLimitGivesTableFull) {
    Walk(0, "a");
    const u32 count = trie_->count;
    trie_->count = NAME_TRIE_MAX_NODES;  // as if the trie were full
    EXPECT_EQ(Walk(0, "b"), NAME_TRIE_NIL);
    EXPECT_EQ(DrainErrors(), (std::vector<int32_t>{QR_ERR_TABLE_FULL}));
    trie_->count = count;
    EXPECT_EQ(Walk(0, "a"), 1u);
}

TEST_F(NameTrieTest, MemoryFailureKeepsTheNodesMadeSoFar) {
    Walk(0, "a");
    const u32 capacity = trie_->capacity;
    // Fill the array so that the next node needs it to grow.
    std::string name = "a";
    while (trie_->count < trie_->capacity) name += 'a', Walk(0, name);
    ASSERT_GE(trie_->capacity, capacity);
    const u32 count = trie_->count;
    qrtest::FailAllocationAt(1);
    EXPECT_EQ(Walk(0, "zz"), NAME_TRIE_NIL);
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(DrainErrors(), (std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY, QR_ERR_OUT_OF_MEMORY}));
    EXPECT_EQ(trie_->count, count);
    EXPECT_EQ(Walk(0, name), count - 1);  // everything made before is still there
    EXPECT_EQ(Walk(0, "zz"), count + 1);
}

TEST_F(NameTrieTest, InitFailsCleanlyWithoutMemory) {
    qrtest::FailAllocationAt(2);  // the instance succeeds, the root's array fails
    void* trie = Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL)
                     ->create(engine_, &kNameTrieClass, nullptr);
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(trie, nullptr);
    EXPECT_EQ(DrainErrors(), (std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY, QR_ERR_OUT_OF_MEMORY}));
}

}  // namespace
