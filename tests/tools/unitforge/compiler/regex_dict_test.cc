// Tests of the expression dictionary: the key space (main, numbers that
// wrap, identifiers as trie nodes, anonymous keys), holders shared by
// reference nodes and what a redefinition leaves them, self-extension in
// place, the records, and ownership on every failure path.
#include "tools/unitforge/compiler/regex_dict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/unitforge/compiler/regex_fixture.h"

namespace {

using qrtest::RegexTest;

// These tests drive one dictionary through its method table and then look at its entries, holders
// and trees from outside. Each test starts on the fresh dictionary of the base fixture, defines
// names in a chosen order and compares dumps, holder addresses and reference counts. Order matters
// inside a test, because identifiers take trie nodes as they are first seen and a redefinition
// acts on whatever the entry holds by then. The last tests repeat a sequence with a later
// allocation failing each time, until it runs through untouched.
class RegexDictTest : public RegexTest {};

TEST_F(RegexDictTest, SlotsHoldTheClassAndItsMethods) {
    EXPECT_EQ(Service<ClassDescriptor>(engine_, SLOT_REGEX_DICT_CLASS), &kRegexDictClass.cls);
    EXPECT_EQ(RegexDictService(engine_), &kRegexDictClass.methods);
    EXPECT_EQ(kRegexDictClass.methods.define, RegexDict_define);
    EXPECT_EQ(kRegexDictClass.methods.import, RegexDict_import);
    EXPECT_NE(dict_->alphabet, nullptr);
    EXPECT_NE(dict_->trie, nullptr);
}

TEST_F(RegexDictTest, RecordsHavePointerSizedFields) {
    EXPECT_EQ(offsetof(RegexDefineRecord, nameBegin) % sizeof(void*), 0u);
    EXPECT_EQ(offsetof(RegexDefineRecord, frequency), offsetof(RegexDefineRecord, textEnd) + sizeof(void*));
    EXPECT_EQ(offsetof(RegexImportRecord, frequency), offsetof(RegexImportRecord, resource) + sizeof(void*));
    // The four pointers take 32 of the 56 bytes with 8-byte pointers, and 16 of the 32 bytes with
    // 4-byte ones. A field added or widened shows up here as a changed size.
    EXPECT_EQ(sizeof(RegexDefineRecord), sizeof(void*) == 8 ? 56u : 32u);
    EXPECT_EQ(sizeof(RegexImportRecord), sizeof(void*) == 8 ? 48u : 28u);
}

// The rows share one dictionary, so their order fixes the identifier keys. "ab" makes nodes 1 and
// 2, "a" finds node 1 again, "b" starts a new path at 3, "x1" takes 4 and 5, "_" takes 6 and "Z_9"
// takes 7 to 9. Digits are read as a number instead, so 4294967333 is 2^32 + 37 and gives 37.
TEST_F(RegexDictTest, NamesMapToOneKeySpace) {
    struct Case {
        const char* name;
        u32 key;
    } cases[] = {
        {"", REGEX_KEY_MAIN},
        {"0", 0},
        {"000", 0},
        {"37", 37},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", 0},  // modulo 2^32: the main expression
        {"4294967333", 37},
        {"ab", 2},  // trie nodes 1 (a) and 2 (b)
        {"a", 1},
        {"b", 3},
        {"x1", 5},
        {"_", 6},
        {"Z_9", 9},
    };
    for (const Case& c : cases) EXPECT_EQ(Key(c.name), c.key) << c.name;
}

// A name that starts with a digit has to be digits throughout, so "1x" and "9_" fail while "x1"
// passes. The last definition shows that the refused names leave the dictionary usable.
TEST_F(RegexDictTest, BadNameCharactersGive15AndStoreNothing) {
    for (const char* name : {"1x", "a-b", "x y", "-", "\xC3\xA9", "9_"}) {
        EXPECT_FALSE(Define(name, "a")) << name;
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_REGEX_INVALID_CHARACTER}) << name;
    }
    EXPECT_EQ(dict_->entries.count, 0u);
    EXPECT_TRUE(Define("x1", "a"));
}

TEST_F(RegexDictTest, AnUnnamedDefinitionIsTheMainOneAndZeroNamesIt) {
    ASSERT_TRUE(Define("", "a"));
    EXPECT_EQ(DumpOf("0"), "a");
    ASSERT_TRUE(Define("0", "b"));
    EXPECT_EQ(dict_->entries.count, 1u);
    EXPECT_EQ(DumpOf(""), "b");
    // A NULL name begin with an end is no name either.
    RegexDefineRecord r{};
    // Encoding 3 is what the fixture passes for UTF-8. The name begin stays NULL from the zeroed
    // record, so the end set below has nothing to delimit.
    r.encoding = 3;
    const char text[] = "c";
    r.nameEnd = text;
    r.textBegin = text;
    r.textEnd = text + 1;
    ASSERT_TRUE(RegexDictService(engine_)->define(engine_, dict_, &r));
    EXPECT_EQ(DumpOf(""), "c");
}

// Identifier keys and number keys are not kept apart: "ab" is stored under its last trie node, 2,
// so defining "2" replaces it.
TEST_F(RegexDictTest, AnIdentifierAndTheNumberOfItsNodeNameTheSameEntry) {
    ASSERT_TRUE(Define("ab", "x"));  // key 2
    ASSERT_TRUE(Define("2", "y"));
    EXPECT_EQ(dict_->entries.count, 1u);
    EXPECT_EQ(DumpOf("ab"), "y");
    ASSERT_TRUE(Define("4294967296", "z"));  // wraps to 0
    EXPECT_EQ(DumpOf(""), "z");
}

TEST_F(RegexDictTest, NoneAsANameTakesTheFirstFreeAnonymousKey) {
    ASSERT_TRUE(Define("16777216", "a"));  // 0x1000000
    ASSERT_TRUE(Define("16777218", "b"));  // 0x1000002
    // 0xFFFFFF is the value of "no key", so the search for a free key starts at 0x1000000. That
    // one is taken, which gives 0x1000001. The next definition finds 0x1000000 to 0x1000002 taken
    // and gets 0x1000003.
    ASSERT_TRUE(Define("16777215", "c"));  // 0xFFFFFF: a new anonymous key
    ASSERT_TRUE(Define("16777215", "d"));
    std::vector<u32> keys;
    // The entries are read in stored order, so this also checks that they lie in ascending key
    // order although 0x1000002 was defined before 0x1000001.
    for (u32 i = 0; i < dict_->entries.count; ++i) keys.push_back(dict_->entries.data[i].key);
    EXPECT_EQ(keys, (std::vector<u32>{0x1000000, 0x1000001, 0x1000002, 0x1000003}));
    EXPECT_EQ(DumpOf("16777217"), "c");
    EXPECT_EQ(DumpOf("16777219"), "d");
    // A key stored as none cannot be reached by its name.
    EXPECT_EQ(Holder("16777215"), nullptr);
}

TEST_F(RegexDictTest, FrequencyMinus128IsRefused) {
    EXPECT_FALSE(Define("x", "a", -128));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_EQ(dict_->entries.count, 0u);
    // A fresh trie counts 1, and reading "x" would have added a node.
    EXPECT_EQ(dict_->trie->count, 1u);  // refused before the name was read
    ASSERT_TRUE(Define("x", "a", -127));
    EXPECT_EQ(DumpOf("x"), "w-127(a)");
    ASSERT_TRUE(Define("y", "a", 127));
    EXPECT_EQ(DumpOf("y"), "w127(a)");
}

// A single reference to the name being defined, with no other user of the holder, lets the old
// node move into the new tree. The holder stays the same and no reference node is made, which the
// pointer comparison at the end proves: the first child is the old node, not a copy.
TEST_F(RegexDictTest, SelfExtensionEmbedsTheOldNodeInItsOwnHolder) {
    ASSERT_TRUE(Define("x", "a"));
    EntryHolder* holder = Holder("x");
    void* old = holder->value;
    ASSERT_TRUE(Define("x", "{x}b"));
    EXPECT_EQ(Holder("x"), holder);
    EXPECT_EQ(holder->references, 1);
    EXPECT_EQ(DumpOf("x"), "cat(a,b)");
    EXPECT_EQ(static_cast<RegexListNode*>(holder->value)->children[0], old);
}

TEST_F(RegexDictTest, AReferenceKeepsTheValueItNamed) {
    ASSERT_TRUE(Define("x", "a"));
    ASSERT_TRUE(Define("y", "{x}"));
    EntryHolder* old = Holder("x");
    // One reference belongs to the entry of x and one to the reference node inside y.
    EXPECT_EQ(old->references, 2);
    ASSERT_TRUE(Define("x", "c"));
    EXPECT_NE(Holder("x"), old);
    EXPECT_EQ(old->references, 1);  // the reference alone
    EXPECT_EQ(static_cast<RegexRefNode*>(Value("y"))->holder, old);
    EXPECT_EQ(Dump(old->value), "a");
    // Building y must follow the old holder, so the single arc carries a and not the c that x
    // means by now.
    StateGraph* g = BuildOf("y");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->arcs.count, 1);
    EXPECT_EQ(SymbolText(ArcLabel_symbol(g->arcs.data[0].label)), "a");
}

// One node cannot have two parents, so with two self-references nothing is embedded. The old
// holder loses the entry's reference and gains one from each reference node, which makes 2.
TEST_F(RegexDictTest, TwoSelfReferencesReferenceTheOldHolder) {
    ASSERT_TRUE(Define("x", "a"));
    EntryHolder* old = Holder("x");
    ASSERT_TRUE(Define("x", "{x}{x}"));
    EXPECT_NE(Holder("x"), old);
    EXPECT_EQ(old->references, 2);
    EXPECT_EQ(DumpOf("x"), "cat(ref,ref)");
}

TEST_F(RegexDictTest, ASharedValueIsReferencedNotEmbedded) {
    ASSERT_TRUE(Define("x", "a"));
    ASSERT_TRUE(Define("y", "{x}"));
    EntryHolder* old = Holder("x");
    ASSERT_TRUE(Define("x", "{x}b"));  // y holds it too: a reference, a new holder
    EXPECT_NE(Holder("x"), old);
    EXPECT_EQ(DumpOf("x"), "cat(ref,b)");
    // The reference node in y and the new one in x; the entry itself has moved on to the new
    // holder.
    EXPECT_EQ(old->references, 2);
}

TEST_F(RegexDictTest, ASelfReferenceWithoutAnEntryGives16) {
    EXPECT_FALSE(Define("z", "{z}"));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_REGEX_INVALID_REFERENCE});
    // Here the bad reference comes after a finished branch, so a partly built alternation has to
    // be dropped as well.
    EXPECT_FALSE(Define("z", "a|{z}b"));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_REGEX_INVALID_REFERENCE});
    EXPECT_EQ(dict_->entries.count, 0u);
}

TEST_F(RegexDictTest, AStringListGrowsOneAlternationInPlace) {
    ASSERT_TRUE(Define("", "w0"));
    // "{0}" names key 0, the main expression itself, so each definition of this kind extends its
    // own old value.
    ASSERT_TRUE(Define("", "{0}|w1"));
    EntryHolder* holder = Holder("");
    void* alt = holder->value;
    EXPECT_EQ(Dump(alt), "alt(str(w,0),str(w,1))");
    const u32 lines = 2000;
    const uint32_t allocationsBefore = qrtest::Stat(engine_, QR_PROP_ALLOC_COUNT);
    for (u32 i = 2; i < lines; ++i) {
        ASSERT_TRUE(Define("", "{0}|" + std::to_string(i)));
        // Both checks are needed: the same holder shows that the entry was extended in place, the
        // same node that the new branch joined the existing alternation instead of a new one
        // around it.
        ASSERT_EQ(Holder(""), holder);
        ASSERT_EQ(holder->value, alt);
    }
    const RegexListNode* list = static_cast<RegexListNode*>(alt);
    // w0 and w1 are the first two branches and the loop adds 2 to 1999, which makes 2000.
    EXPECT_EQ(list->count, lines);
    // Each line costs its own nodes and no copy: the branches array grows
    // geometrically.
    const uint32_t allocations = qrtest::Stat(engine_, QR_PROP_ALLOC_COUNT) - allocationsBefore;
    // The bound is 6 allocations a line, 11988 for 1998 lines. Copying the list for each line
    // would grow with the square of the number of lines and break it.
    EXPECT_LT(allocations, 6 * (lines - 2));
}

// An unweighted alternation takes new branches flat, but a weight applies to what it encloses. The
// old w5 node therefore becomes the first branch of a new alternation, which then gets the weight
// of the new definition.
TEST_F(RegexDictTest, AWeightedValueIsWrappedAgainByEachExtension) {
    ASSERT_TRUE(Define("x", "a", 5));
    ASSERT_TRUE(Define("x", "{x}|b", 5));
    ASSERT_TRUE(Define("x", "{x}|c", 7));
    EXPECT_EQ(DumpOf("x"), "w7(alt(w5(alt(w5(a),b)),c))");
}

TEST_F(RegexDictTest, AFailedExtensionLeavesTheOldValueAsItWas) {
    ASSERT_TRUE(Define("x", "a|b"));
    void* old = Value("x");
    // Each text names x and then fails in its own way: an unclosed group, an unclosed set, an
    // undefined name, a stray parenthesis and a trailing backslash.
    for (const char* text : {"{x}|c|(", "{x}|c|[d", "{x}|c|{nothing}", "{x}|c)", "({x}|c)e\\"}) {
        EXPECT_FALSE(Define("x", text)) << text;
        DrainErrors();
        EXPECT_EQ(Value("x"), old) << text;
        EXPECT_EQ(DumpOf("x"), "alt(a,b)") << text;
    }
    // A concatenation extended in place, then given up.
    ASSERT_TRUE(Define("y", "ab"));
    void* y = Value("y");
    EXPECT_FALSE(Define("y", "{y}cd|e)"));
    DrainErrors();
    // The same address alone would not do: the dump below shows that neither c nor d stays behind
    // in the run of the old node.
    EXPECT_EQ(Value("y"), y);
    EXPECT_EQ(DumpOf("y"), "str(a,b)");
    EXPECT_EQ(Holder("y")->references, 1);
}

// The caller learns of an empty expression from the false result alone, since no error is
// recorded. A NULL text counts as empty too.
TEST_F(RegexDictTest, EmptyTextsFailWithoutACode) {
    EXPECT_FALSE(Define("x", ""));
    EXPECT_FALSE(Define("x", "()"));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
    RegexDefineRecord r{};
    r.encoding = 3;
    EXPECT_FALSE(RegexDictService(engine_)->define(engine_, dict_, &r));  // NULL text
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
}

TEST_F(RegexDictTest, ATextWithoutAnEndRunsToItsZero) {
    RegexDefineRecord r{};
    r.encoding = 3;
    const char name[] = "nm";
    const char text[] = "ab|c";
    // The name has no end either, so it is read up to its zero in the same way.
    r.nameBegin = name;
    r.textBegin = text;
    ASSERT_TRUE(RegexDictService(engine_)->define(engine_, dict_, &r));
    EXPECT_EQ(DumpOf("nm"), "alt(str(a,b),c)");
}

TEST_F(RegexDictTest, TakingTheAlphabetHandsItOver) {
    ASSERT_TRUE(Define("", "ab"));
    // With 0 the caller gets a borrowed pointer and the dictionary keeps its alphabet. With 1,
    // below, ownership passes to the caller.
    SymbolSet* alphabet = RegexDictService(engine_)->takeAlphabet(engine_, dict_, 0);
    EXPECT_EQ(alphabet, dict_->alphabet);
    EXPECT_EQ(alphabet->count, 2);
    alphabet = RegexDictService(engine_)->takeAlphabet(engine_, dict_, 1);
    EXPECT_EQ(dict_->alphabet, nullptr);
    EXPECT_FALSE(Define("", "c"));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_OPERATION});
    // The dictionary no longer holds the alphabet, so destroying it in TearDown would not free
    // this set.
    Objects()->destroy(engine_, alphabet);
}

TEST_F(RegexDictTest, InitFailuresUndoWhatWasMade) {
    // The baseline is taken with the fixture's own dictionary alive, so it covers that one and
    // leaves out the second ones made below.
    const uint32_t before = qrtest::BytesInUse(engine_);
    for (int64_t n = 1;; ++n) {
        qrtest::FailAllocationAt(n);
        RegexDict* d = NewDict();
        const int64_t attempts = qrtest::Host().attempts;
        qrtest::FailAllocationAt(0);
        if (d != nullptr) {
            Objects()->destroy(engine_, d);
            // Success is expected just where the chosen allocation was never reached. If
            // construction makes 5 attempts, n = 1 to 5 must fail and n = 6 ends the loop; a
            // dictionary returned despite a failed allocation is caught here.
            EXPECT_LT(attempts, n);
            break;
        }
        DrainErrors();
        qrtest::ExpectNoLeaks(engine_, before);
    }
}

// Every allocation of a script of definitions and a build, failed in turn:
// each failure is clean, and the dictionary stays usable and is destroyed
// without a leak or a double free.
TEST_F(RegexDictTest, AllocationFailureSweepOverDefineBuildAndDestroy) {
    struct Step {
        const char* name;
        const char* text;
        i8 frequency;
    };
    // The steps mix sets, references, weights, slots and self-extensions with and without a
    // weight, so that the failing allocation can fall into many different states of the
    // dictionary.
    const Step script[] = {
        {"letter", "[a-z]", 0},
        {"digit", "[0-9]", 0},
        {"id", "{letter}({letter}|{digit}|_)*", 0},
        {"num", "{digit}+(\\.{digit}+)?", 3},
        {"", "w0", 0},
        {"", "{0}|w1", 0},
        {"", "{0}|{id}", 0},
        {"", "{0}|{num}x?", 0},
        {"ws", "[^a-z0-9]", -2},
        {"", "{0}|{ws}{ws}*|%$.{#3}", 0},
        {"tail", "{id}", 5},
        {"tail", "{tail}|q", 5},
        {"", "{0}|{tail}+|{letter}", 0},
    };
    for (int64_t n = 1;; ++n) {
        ResetDict();
        qrtest::FailAllocationAt(n);
        // Results are ignored on purpose: once a step has failed, later steps that refer to its
        // name may fail as well.
        for (const Step& s : script) Define(s.name, s.text, s.frequency);
        StateGraph* g = nullptr;
        if (void* main = Value(""); main != nullptr && RegexNode_isNode(engine_, main)) {
            RegexNode* node = static_cast<RegexNode*>(main);
            // The failure is still armed here, so the allocations of the build belong to the same
            // count as those of the definitions.
            g = RegexNode_classOf(node)->build(engine_, node, dict_->alphabet);
        }
        const int64_t attempts = qrtest::Host().attempts;
        qrtest::FailAllocationAt(0);
        DrainErrors();
        StateGraph_destroy(engine_, g);
        Objects()->destroy(engine_, dict_);
        // ResetDict destroys whatever dict_ points to, so the pointer must be cleared once the
        // dictionary is gone.
        dict_ = nullptr;
        qrtest::ExpectNoLeaks(engine_, startBytes_);
        if (attempts < n) {
            EXPECT_NE(g, nullptr);
            break;
        }
    }
    ResetDict();
}

// The same for one self-extension: whatever allocation fails, the entry
// keeps exactly its old node and branches; on success it has grown in place.
TEST_F(RegexDictTest, AFailedSelfExtensionGivesTheOldNodeBack) {
    // With frequency 3 the grown alternation also needs a weight node around it, which adds
    // another place to fail.
    for (i8 frequency : {0, 3}) {
        for (int64_t n = 1;; ++n) {
            ResetDict();
            ASSERT_TRUE(Define("x", "a|b|c"));
            // The definition and this lookup come before the failure is armed, so n counts the
            // extension alone.
            void* old = Value("x");
            qrtest::FailAllocationAt(n);
            const bool defined = Define("x", "{x}|de|[f-h]|(i|j)*", frequency);
            const int64_t attempts = qrtest::Host().attempts;
            qrtest::FailAllocationAt(0);
            DrainErrors();
            if (!defined) {
                EXPECT_EQ(Value("x"), old);
                EXPECT_EQ(DumpOf("x"), "alt(a,b,c)");
                continue;
            }
            EXPECT_EQ(attempts < n, true);
            const std::string grown = "alt(a,b,c,str(d,e),[fgh],star(alt(i,j)))";
            EXPECT_EQ(DumpOf("x"), frequency == 0 ? grown : "w3(" + grown + ")");
            break;
        }
    }
}

}  // namespace
