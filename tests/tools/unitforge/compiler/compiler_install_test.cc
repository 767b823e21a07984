// Tests of qrInstallExpressionCompiler: it writes slots 74-89 and nothing
// else, and refuses engines it cannot install into.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/engine_fixture.h"
#include "tools/unitforge/compiler/name_trie.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/regex_node.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

// Compares the engine's service slot table before and after qrInstallExpressionCompiler runs. The
// table's size is kept in one of its own slots, in bytes, and the others are compared as pointers.
// The tests work on the fixture's live engine, so the one that makes the table look shorter puts
// the cleared services back before teardown.
class CompilerInstallTest : public qrtest::EngineTest {};

TEST_F(CompilerInstallTest, WritesSlots74To89AndNothingElse) {
    std::vector<const void*> before;
    // Copying starts at slot 1, so slot i is found at before[i - 1]; the next test copies from 0
    // and needs no shift.
    for (u32 i = 1; i < SERVICE_SLOT_COUNT; ++i) before.push_back(engine_->services->slot[i].table);
    ASSERT_TRUE(qrInstallExpressionCompiler(engine_));
    const ServiceSlotValue* slot = engine_->services->slot;
    EXPECT_EQ(slot[SLOT_SIZE].size, SERVICE_SLOT_COUNT * sizeof(void*));
    for (u32 i = 1; i < SERVICE_SLOT_COUNT; ++i) {
        if (i < 74) {
            EXPECT_EQ(slot[i].table, before[i - 1]) << "slot " << i;
        }
    }
    // Listed in slot order, so entry 0 belongs to slot 74 and entry 15 to slot 89. The two method
    // tables come last, apart from their classes.
    const void* expected[] = {
        &kRegexNodeClass,         &kRegexAnyNodeClass,      &kRegexCharNodeClass,
        &kRegexSetNodeClass,      &kRegexRefNodeClass,      &kRegexStarNodeClass,
        &kRegexPlusNodeClass,     &kRegexOptionalNodeClass, &kRegexWeightedNodeClass,
        &kRegexAltNodeClass,      &kRegexConcatNodeClass,   &kStateGraphClass.cls,
        &kRegexDictClass.cls,     &kNameTrieClass,          &kRegexDictClass.methods,
        &kStateGraphClass.methods,
    };
    for (u32 i = 74; i <= 89; ++i) EXPECT_EQ(slot[i].table, expected[i - 74]) << "slot " << i;
    // The node classes form their hierarchy.
    EXPECT_EQ(kRegexStarNodeClass.cls.base, &kRegexUnaryNodeClass.cls);
    // Bases are linked by address, so a weighted node leads through the unary class and the node
    // class to the root.
    EXPECT_EQ(kRegexWeightedNodeClass.cls.base, &kRegexUnaryNodeClass.cls);
    EXPECT_EQ(kRegexAltNodeClass.cls.base, &kRegexListNodeClass.cls);
    EXPECT_EQ(kRegexUnaryNodeClass.cls.base, &kRegexNodeClass.cls);
    EXPECT_EQ(kRegexNodeClass.cls.base, &kRootClass);
    EXPECT_EQ(kRegexNodeClass.build, nullptr);  // abstract
    EXPECT_NE(kRegexConcatNodeClass.build, nullptr);
    // Installing again changes nothing.
    ASSERT_TRUE(qrInstallExpressionCompiler(engine_));
    // Reads through the pointer taken before the second install, so a table of full size has to
    // stay where it is.
    for (u32 i = 74; i <= 89; ++i) EXPECT_EQ(slot[i].table, expected[i - 74]) << "slot " << i;
}

TEST_F(CompilerInstallTest, AShortTableGrowsFirst) {
    // A table that says it has 60 slots: the install grows it to the full
    // size, keeps the slots it had and clears the ones it did not.
    std::vector<const void*> before;
    for (u32 i = 0; i < SERVICE_SLOT_COUNT; ++i) before.push_back(engine_->services->slot[i].table);
    // Only the recorded size changes, so the install has to take slots 60 and up as absent
    // although they are filled.
    engine_->services->slot[SLOT_SIZE].size = 60 * sizeof(void*);
    ASSERT_TRUE(qrInstallExpressionCompiler(engine_));
    // Fetched again after the install, because growing may put the table somewhere else.
    ServiceSlotValue* slot = engine_->services->slot;
    EXPECT_EQ(slot[SLOT_SIZE].size, SERVICE_SLOT_COUNT * sizeof(void*));
    EXPECT_EQ(slot[SLOT_MEMORY].table, before[SLOT_MEMORY]);
    EXPECT_EQ(slot[59].table, before[59]);
    EXPECT_EQ(slot[SLOT_CHAR_MAP].table, nullptr);
    EXPECT_EQ(slot[SLOT_REGEX_DICT_OPS].table, &kRegexDictClass.methods);
    // The copy made at the start still has these services; without it the engine would reach
    // teardown with them cleared.
    for (u32 i = 60; i < 74; ++i) slot[i].table = before[i];  // as the engine had them
}

TEST_F(CompilerInstallTest, RefusesAMissingEngine) {
    EXPECT_FALSE(qrInstallExpressionCompiler(nullptr));
    // Each handle lacks just one half and borrows the other from the working engine, so a refusal
    // can only come from the missing part.
    EngineHandle broken{nullptr, engine_->services};
    EXPECT_FALSE(qrInstallExpressionCompiler(&broken));
    EngineHandle noTable{engine_->data, nullptr};
    EXPECT_FALSE(qrInstallExpressionCompiler(&noTable));
}

}  // namespace
