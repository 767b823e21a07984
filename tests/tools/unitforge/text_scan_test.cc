// Tests of the directive tokens and the exact string tests.
#include "tools/unitforge/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the tokens of a text. The scanner returns the start of a token and leaves the cursor
// just past its last byte, so the pair is the token: for "set x" the first call gives offsets 0
// and 3.
std::vector<std::string> Tokens(std::string text) {
    std::vector<std::string> tokens;
    char* cursor = text.data();
    char* end = text.data() + text.size();
    while (char* token = Text_nextToken(&cursor, &end)) {
        EXPECT_LE(cursor, end);
        tokens.emplace_back(token, cursor);
    }
    // When no token is left, cursor and end have met, even if blanks trailed the last token.
    EXPECT_EQ(cursor, end);
    return tokens;
}

TEST(TextNextToken, BlanksSeparateQuotesGroupAndStay) {
    // A quote groups blanks even when it opens inside a word, and the quotes stay in the token for
    // the caller to strip. An unclosed quote runs to the end and keeps its trailing blanks. A NUL
    // is an ordinary byte.
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"import string-list \"my words.sl\"", {"import", "string-list", "\"my words.sl\""}},
        {" \t set\r\nx  ", {"set", "x"}},
        {"", {}},
        {"   ", {}},
        {"a\"b c\"d e", {"a\"b c\"d", "e"}},
        {"open \"never closed  ", {"open", "\"never closed  "}},
        {"\"\"", {"\"\""}},
        {"x\xA0y", {"x\xA0y"}},  // bytes of 0x80 and above are no blanks
        {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
    }
}

TEST(TextNextToken, StopsAtTheGivenEnd) {
    std::string text = "one two";
    char* cursor = text.data();
    // Five bytes leave "one t", so the second token is cut to "t" although "wo" follows in memory.
    char* end = text.data() + 5;
    char* token = Text_nextToken(&cursor, &end);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(std::string(token, cursor), "one");
    token = Text_nextToken(&cursor, &end);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(std::string(token, cursor), "t");
    EXPECT_EQ(Text_nextToken(&cursor, &end), nullptr);
}

TEST(TextEqual, RangesAndNulTerminatedStrings) {
    // The range of the first three bytes is followed by 'x' and not by a NUL, so a comparison that
    // ran past the range end would give wrong answers below.
    const char* set = "setx";
    // A null end means that the string stops at its NUL.
    struct Case {
        const char* a;
        const char* aEnd;
        const char* b;
        const char* bEnd;
        bool equal;
    } cases[] = {
        {set, set + 3, "setx", nullptr, false},
        {set, set + 3, "set", nullptr, true},
        {"set", nullptr, set, set + 3, true},  // either side may be the range
        {set, set + 3, "se", nullptr, false},
        {set, set + 3, set, set + 3, true},
        {set, set + 3, set, set + 4, false},
        {set, set, "", nullptr, true},
        {"Set", nullptr, "set", nullptr, false},  // case counts
        {"set", nullptr, "set", nullptr, true},
        {"set", nullptr, "sets", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text_equal(c.a, c.aEnd, c.b, c.bEnd), c.equal)
            << c.a << " / " << c.b << " " << (c.aEnd != nullptr) << (c.bEnd != nullptr);
    }
    // Inside a range the NUL counts as a fourth byte, where a plain C string comparison would call
    // the two equal.
    const std::string withNul("set\0", 4);
    EXPECT_FALSE(Text_equal(withNul.data(), withNul.data() + 4, "set", nullptr));
}

TEST(TextEndsWith, ExactSuffixes) {
    // A negative length means NUL-terminated; -1 is customary, and -7 below does the same. In that
    // last case ".lexicon" cut to 4 bytes is ".lex", which does end "x.lex".
    EXPECT_TRUE(Text_endsWith("a.ludef", -1, ".ludef", -1));
    EXPECT_FALSE(Text_endsWith("ludef", -1, ".ludef", -1));
    EXPECT_TRUE(Text_endsWith("anything", -1, "", 0));
    EXPECT_TRUE(Text_endsWith("", -1, "", -1));
    EXPECT_FALSE(Text_endsWith("a.LUDEF", -1, ".ludef", -1));
    EXPECT_TRUE(Text_endsWith("a.res.sl", 5, ".res", 4));  // only the given length counts
    EXPECT_TRUE(Text_endsWith("x.lex", -7, ".lexicon", 4));
}

}  // namespace
