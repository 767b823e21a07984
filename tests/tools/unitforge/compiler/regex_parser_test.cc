// Tests of the regular-expression parser: one row per construct of the
// grammar (the tree it gives) and per error (its code, and no node left
// behind), the pre-scan's agreement with the parser, literal joining,
// ranges up to the top of the code space, and nesting of any depth.
#include "tools/unitforge/compiler/regex_parser.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/tools/unitforge/compiler/regex_fixture.h"

namespace {

using qrtest::RegexTest;

class RegexParserTest : public RegexTest {
protected:
    // Defines `text` as the main expression of a fresh dictionary that also
    // holds name = a (so that {name} and {2} resolve); the tree or the error.
    struct Outcome {
        std::string tree;
        std::vector<int32_t> errors;
    };
    Outcome Parse(const std::string& text) {
        ResetDict();
        EXPECT_TRUE(Define("name", "z"));
        Outcome out;
        if (Define("", text)) out.tree = DumpOf("");
        out.errors = DrainErrors();
        return out;
    }
};

TEST_F(RegexParserTest, TheGrammarGivesTheseTrees) {
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        // Literals, sequences, alternatives.
        {"a", "a"},
        {"ab", "str(a,b)"},
        {"ab|c*", "alt(str(a,b),star(c))"},
        {"a|b|c", "alt(a,b,c)"},
        {"a|", "a"},  // an empty last branch is dropped
        {"|a", "str(|,a)"},
        {"a||b", "alt(a,str(|,b))"},
        {"(|a)", "str(|,a)"},
        // Quantifiers: on the last atom with what is on it, literal where
        // the branch is empty.
        {"ab*", "cat(a,star(b))"},
        {"a**", "star(star(a))"},
        {"a+?", "opt(plus(a))"},
        {"(ab)*", "star(str(a,b))"},
        {"x(ab)+", "cat(x,plus(str(a,b)))"},
        {"*", "*"},
        {"(*)", "*"},
        {"a|*", "alt(a,*)"},
        {"+?", "opt(+)"},
        // Groups flatten when they come first.
        {"((a))", "a"},
        {"(ab)c", "str(a,b,c)"},
        {"a(bc)", "cat(a,str(b,c))"},
        {"(a|b)|c", "alt(a,b,c)"},
        {"a|(b|c)", "alt(a,alt(b,c))"},
        {"(a|b)c", "cat(alt(a,b),c)"},
        // Special atoms and escapes.
        {".", "ANY"},
        {"%$", "str(<971>,<972>)"},
        {"\\.\\%\\$", "str(.,%,$)"},  // escaped: the ordinary characters
        {"\\*\\|\\(\\)\\[\\{\\\\", "str(*,|,(,),[,{,\\)"},
        {"]}^-#0_Z", "str(],},^,-,#,0,_,Z)"},
        {"a b", "str(a, ,b)"},
        // Sets.
        {"[abc]", "[abc]"},
        {"[a-c]", "[abc]"},
        {"[c-a]", "[abc]"},
        {"[-a]", "[-a]"},
        {"[a-]", "[-a]"},
        {"[a-c-e]", "[-abce]"},
        {"[]", "[]"},
        {"[^]", "not[]"},
        {"[^a]", "not[a]"},
        {"[^^]", "not[^]"},
        {"[a^]", "[^a]"},
        {"[{]", "[{]"},
        {"[.%$(*]", "[$%(*.]"},
        {"[\\]]", "[]]"},
        {"[a\\-z]", "[-az]"},
        {"[\\^a]", "[^a]"},
        {"[a-\\]", "[\\]^_`a]"},  // the bound is taken raw: \ to a
        {"[ab]*", "star([ab])"},
        // References: slots, names, numbers.
        {"{#0}", "<1111>"},
        {"{#8}", "<1119>"},
        {"{#000000000000000000008}", "<1119>"},
        {"{name}", "ref"},
        {"{4}", "ref"},  // "name" walks trie nodes 1-4
        {"{name}+|{name}", "alt(plus(ref),ref)"},
    };
    for (const auto& c : cases) {
        const Outcome out = Parse(c.text);
        EXPECT_EQ(out.tree, c.tree) << c.text;
        EXPECT_EQ(out.errors, std::vector<int32_t>{}) << c.text;
    }
    EXPECT_EQ(Parse("{2}").errors, std::vector<int32_t>{QR_ERR_REGEX_INVALID_REFERENCE});  // "na"
}

TEST_F(RegexParserTest, ErrorsGiveTheirCodeAndLeaveNoNode) {
    const struct {
        const char* text;
        int32_t code;  // 0: a failure without a code
    } cases[] = {
        {"(a", QR_ERR_REGEX_UNBALANCED_GROUP},
        {"a)", QR_ERR_REGEX_UNBALANCED_GROUP},
        {")", QR_ERR_REGEX_UNBALANCED_GROUP},
        {"((a)", QR_ERR_REGEX_UNBALANCED_GROUP},
        {"a|b(c|d", QR_ERR_REGEX_UNBALANCED_GROUP},
        {"[a", QR_ERR_REGEX_UNMATCHED_SET},
        {"[", QR_ERR_REGEX_UNMATCHED_SET},
        {"[^", QR_ERR_REGEX_UNMATCHED_SET},
        {"[a-", QR_ERR_REGEX_UNMATCHED_SET},
        {"[a-b", QR_ERR_REGEX_UNMATCHED_SET},
        {"[a-\\", QR_ERR_REGEX_UNMATCHED_SET},  // a raw bound, not an escape
        {"x[{a}", QR_ERR_REGEX_UNMATCHED_SET},  // braces in a set are members
        {"{a", QR_ERR_REGEX_UNMATCHED_REFERENCE},
        {"{", QR_ERR_REGEX_UNMATCHED_REFERENCE},
        {"{#1", QR_ERR_REGEX_UNMATCHED_REFERENCE},
        {"a{12", QR_ERR_REGEX_UNMATCHED_REFERENCE},
        {"ab\\", QR_ERR_REGEX_TRAILING_ESCAPE},
        {"\\", QR_ERR_REGEX_TRAILING_ESCAPE},
        {"[a\\", QR_ERR_REGEX_TRAILING_ESCAPE},
        {"[\\", QR_ERR_REGEX_TRAILING_ESCAPE},
        {"[\\a", QR_ERR_REGEX_TRAILING_ESCAPE},
        {"(a)(b\\", QR_ERR_REGEX_TRAILING_ESCAPE},  // the pre-scan finds it first
        {"{1x}", QR_ERR_REGEX_INVALID_CHARACTER},
        {"{#x}", QR_ERR_REGEX_INVALID_CHARACTER},
        {"{a-b}", QR_ERR_REGEX_INVALID_CHARACTER},
        {"{a b}", QR_ERR_REGEX_INVALID_CHARACTER},
        {"{-}", QR_ERR_REGEX_INVALID_CHARACTER},
        {"a\xCD\xB8", QR_ERR_REGEX_INVALID_CHARACTER},   // U+0378 has no code
        {"[a\xCD\xB8]", QR_ERR_REGEX_INVALID_CHARACTER},
        {"{}", QR_ERR_REGEX_INVALID_REFERENCE},
        {"{#9}", QR_ERR_REGEX_INVALID_REFERENCE},
        {"{#}", QR_ERR_REGEX_INVALID_REFERENCE},
        {"{#10}", QR_ERR_REGEX_INVALID_REFERENCE},
        {"{#4294967296}", QR_ERR_REGEX_INVALID_REFERENCE},  // no wrap to slot 0
        {"{#99999999999999999999999}", QR_ERR_REGEX_INVALID_REFERENCE},
        {"{undefined}", QR_ERR_REGEX_INVALID_REFERENCE},
        {"ab|{5}", QR_ERR_REGEX_INVALID_REFERENCE},
        {"", 0},
        {"()", 0},
        {"a()", 0},
        {"(())", 0},
        {"a|()", 0},
    };
    for (const auto& c : cases) {
        const Outcome out = Parse(c.text);
        EXPECT_EQ(out.tree, "") << c.text;
        const std::vector<int32_t> expected =
            c.code == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.code};
        EXPECT_EQ(out.errors, expected) << c.text;
        // Nothing but the dictionary's own entry, alphabet and trie remains.
        EXPECT_EQ(dict_->entries.count, 1u) << c.text;
        Objects()->destroy(engine_, dict_);
        dict_ = nullptr;
        qrtest::ExpectNoLeaks(engine_, startBytes_);
        ResetDict();
    }
}

TEST_F(RegexParserTest, NamesInReferencesMakeTrieNodesEvenWhenTheyFail) {
    const u32 nodes = dict_->trie->count;
    EXPECT_FALSE(Define("", "{abc}"));
    DrainErrors();
    EXPECT_EQ(dict_->trie->count, nodes + 3);
    EXPECT_EQ(Key("abc"), nodes + 2);
}

TEST_F(RegexParserTest, NumberReferencesWrapAndReachTheMainExpression) {
    ASSERT_TRUE(Define("", "m"));
    ASSERT_TRUE(Define("x", "{4294967296}"));  // key 0
    EXPECT_EQ(static_cast<RegexRefNode*>(Value("x"))->holder, Holder(""));
}

TEST_F(RegexParserTest, ThePreScanCountsOnlyReferencesOutsideSetsAndEscapes) {
    ASSERT_TRUE(Define("x", "a"));
    EntryHolder* holder = Holder("x");
    // One self-reference among lookalikes: embedded.
    ASSERT_TRUE(Define("x", "[{x}]\\{x}{#1}{x}"));
    EXPECT_EQ(Holder("x"), holder);
    EXPECT_EQ(DumpOf("x"), "cat([x{}],str({,x,},<1112>),a)");
    // Two of them: no embedding.
    ASSERT_TRUE(Define("y", "b"));
    EntryHolder* y = Holder("y");
    ASSERT_TRUE(Define("y", "{y}[a]{y}"));
    EXPECT_NE(Holder("y"), y);
    EXPECT_EQ(DumpOf("y"), "cat(ref,[a],ref)");
}

TEST_F(RegexParserTest, ALiteralJoinsWhatTheCharacterMapJoins) {
    // U+0E01 U+0E34: one Thai character, one node; the mark is not read again.
    ASSERT_TRUE(Define("", "\xE0\xB8\x81\xE0\xB8\xB4"));
    const RegexNode* node = static_cast<const RegexNode*>(Value(""));
    ASSERT_EQ(Object_classOf(node), &kRegexCharNodeClass.cls);
    u32 points[] = {0x0E01, 0x0E34};
    u16 joined = 0;
    ASSERT_EQ(CharMap_unicodeToCode(engine_, points, 2, &joined), 2u);
    EXPECT_EQ(dict_->alphabet->codes[static_cast<const RegexCharNode*>(node)->symbol], joined);
    EXPECT_EQ(dict_->alphabet->count, 1);
    // Escaped too; but a mark split off by an escape is not joined.
    ASSERT_TRUE(Define("e", "\\\xE0\xB8\x81\xE0\xB8\xB4" "a"));
    EXPECT_EQ(dict_->alphabet->count, 2);  // the joined code again, and a
    ASSERT_TRUE(Define("s", "\xE0\xB8\x81\\\xE0\xB8\xB4"));
    EXPECT_EQ(DumpOf("s"), "str(\xE0\xB8\x81,\xE0\xB8\xB4)");
    // In a set every point is mapped alone.
    ASSERT_TRUE(Define("t", "[\xE0\xB8\x81\xE0\xB8\xB4]"));
    EXPECT_EQ(static_cast<RegexSetNode*>(Value("t"))->count, 2);
}

TEST_F(RegexParserTest, RangesWalkOnlyWhatCanMapUpToTheTopOfTheCodeSpace) {
    // Every code that some point from z on maps to, point by point.
    std::set<u16> expected;
    for (u32 point = 'z'; point <= 0x10FFFF; ++point) {
        u32 p = point;
        u16 code = CHAR_MAP_NO_CODE;
        CharMap_unicodeToCode(engine_, &p, 1, &code);
        if (code != CHAR_MAP_NO_CODE) expected.insert(code);
    }
    for (u32 top : {0x10FFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        ResetDict();
        ASSERT_TRUE(Define32("r", {'[', 'z', '-', top, ']'})) << top;
        const RegexSetNode* set = static_cast<RegexSetNode*>(Value("r"));
        std::set<u16> codes;
        for (u16 i = 0; i < set->count; ++i) codes.insert(dict_->alphabet->codes[set->symbols[i]]);
        EXPECT_EQ(codes, expected) << top;
    }
}

TEST_F(RegexParserTest, TheAlphabetFullFailsTheLiteral) {
    // Every code but the one of a.
    u32 point = 'a';
    u16 a = 0;
    CharMap_unicodeToCode(engine_, &point, 1, &a);
    for (u32 code = 0; code <= 0xFFFF; ++code) {
        if (code != a) {
            ASSERT_GE(SymbolSet_intern(engine_, dict_->alphabet, static_cast<u16>(code)), 0);
        }
    }
    ASSERT_EQ(dict_->alphabet->count, SYMBOL_SET_MAX_SYMBOLS);
    EXPECT_TRUE(Define("", "bc%"));
    EXPECT_FALSE(Define("", "ba"));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    EXPECT_FALSE(Define("", "[c-a]"));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    EXPECT_EQ(DumpOf(""), "str(b,c,<971>)");
}

TEST_F(RegexParserTest, GroupsNestToAnyDepth) {
    // Far beyond what a recursive parser could take on any call stack.
    static constexpr size_t depth = 300000;
    auto nest = [](const char* inner, const char* close, size_t closes) {
        std::string text(depth, '(');
        text.append(inner);
        for (size_t i = 0; i < closes; ++i) text.append(close);
        return text;
    };
    // ((((a)))) gives the one char node.
    ASSERT_TRUE(Define("", nest("a", ")", depth)));
    EXPECT_EQ(DumpOf(""), "a");
    // Unbalanced at the end of a deep nest.
    EXPECT_FALSE(Define("", nest("a", ")", depth - 1)));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_REGEX_UNBALANCED_GROUP});
    // A deep right-nested concatenation, and a deep chain of stars, built
    // into trees of that depth and destroyed without recursion.
    std::string right;
    for (size_t i = 0; i < depth; ++i) right.append("a(");
    right.append("b").append(depth, ')');
    ASSERT_TRUE(Define("r", right));
    ASSERT_TRUE(Define("s", nest("a", ")*", depth)));
    ASSERT_TRUE(Define("r", "x"));  // the deep trees go
    ASSERT_TRUE(Define("s", "x"));
}

TEST_F(RegexParserTest, UnpairedSelfReferencesAreSafe) {
    // The parser embeds the old node at most once, whatever the pre-scan
    // counted: a second embedding would give one node two owners.
    ASSERT_TRUE(Define("x", "a"));
    RegexCursor cursor{};
    const std::string text = "{x}{x}";
    cursor.encoding = 3;
    cursor.begin = reinterpret_cast<const u8*>(text.data());
    cursor.end = cursor.begin + text.size();
    cursor.position = cursor.begin;
    cursor.key = Key("x");
    cursor.selfObject = Value("x");
    EXPECT_EQ(RegexParser_parse(engine_, dict_, &cursor, 0), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INTERNAL});
    EXPECT_EQ(DumpOf("x"), "a");
}

TEST_F(RegexParserTest, AGroupReadAtDepthEndsAtItsParenthesis) {
    const std::string text = "a|b)c";
    RegexCursor cursor{};
    cursor.encoding = 3;
    cursor.begin = reinterpret_cast<const u8*>(text.data());
    cursor.end = cursor.begin + text.size();
    cursor.position = cursor.begin;
    cursor.key = 99;
    RegexNode* node = RegexParser_parse(engine_, dict_, &cursor, 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Dump(node), "alt(a,b)");
    EXPECT_EQ(cursor.position, cursor.begin + 4);
    RegexNode_destroyTree(engine_, node);
    cursor.position = cursor.begin;
    const std::string open = "ab";
    cursor.begin = reinterpret_cast<const u8*>(open.data());
    cursor.end = cursor.begin + open.size();
    cursor.position = cursor.begin;
    EXPECT_EQ(RegexParser_parse(engine_, dict_, &cursor, 1), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_REGEX_UNBALANCED_GROUP});
}

}  // namespace
