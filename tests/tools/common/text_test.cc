// Tests of the tools' text helpers.
#include "tools/common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the white space, trimming, byte order mark and Windows-1252 helpers on exact byte values.
// The range helpers take the addresses of a begin and an end pointer and move them, so Range runs
// one on a copy and returns what is left between the two. Tests that depend on where a pointer
// lands call the helper directly.
TEST(TextIsSpace, OnlyNineToThirteenAndBlank) {
    // Starts at -128 to cover bytes sign-extended from a signed char: 0x85 arrives as -123 and
    // must not match.
    for (int c = -128; c < 256; ++c) {
        bool expected = c == 32 || (c >= 9 && c <= 13);
        EXPECT_EQ(Text_isSpace(c), expected) << c;
    }
    EXPECT_FALSE(Text_isSpace(static_cast<signed char>(0x85)));  // a sign-extended byte
    EXPECT_FALSE(Text_isSpace(static_cast<signed char>(0xA0)));
}

// Applies a range operation to a copy of text and answers the range left.
template <typename Op>
std::string Range(const std::string& text, Op op) {
    std::string copy = text;
    char* begin = copy.data();
    char* end = copy.data() + copy.size();
    op(&begin, &end);
    EXPECT_LE(begin, end);
    return std::string(begin, end);
}

TEST(TextTrim, BothEndsOfARange) {
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {" \tword \r", "word"},
        {"  \t\r\n\v\f ", ""},
        {"", ""},
        {"a b", "a b"},
        {" \xA0x\x85 ", "\xA0x\x85"},
        {std::string("\0 a", 3), std::string("\0 a", 3)},  // NUL is no white space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Range(c.text, [](char** b, char** e) { Text_trimSpace(b, e); }), c.trimmed)
            << c.text;
    }
    // A range of blanks ends with begin == end, inside the range.
    std::string blanks = "   ";
    char* begin = blanks.data();
    char* end = blanks.data() + 3;
    // The leading side takes all three blanks first, so the pointers meet at offset 3, not at 0.
    Text_trimSpace(&begin, &end);
    EXPECT_EQ(begin, end);
    EXPECT_EQ(begin, blanks.data() + 3);
}

TEST(TextTrim, SkipLeadingSpaceStopsAtTheEndOrTheNul) {
    std::string text = "  ab";
    char* cursor = text.data();
    // The end lies after the first of two blanks, so the cursor stops at 1. With a null end it
    // goes on to the 'a' at 2.
    char* end = text.data() + 1;
    Text_skipLeadingSpace(&cursor, &end);
    EXPECT_EQ(cursor, text.data() + 1);
    cursor = text.data();
    Text_skipLeadingSpace(&cursor, nullptr);
    EXPECT_EQ(cursor, text.data() + 2);
    std::string spaces = " \t";
    cursor = spaces.data();
    Text_skipLeadingSpace(&cursor, nullptr);
    EXPECT_EQ(*cursor, '\0');

    std::string tail = "ab  ";
    // The blank at index 2 lies before begin, so only the one at index 3 is trimmed.
    char* tb = tail.data() + 3;  // begin inside the blanks: end stops there
    char* te = tail.data() + 4;
    Text_trimTrailingSpace(&tb, &te);
    EXPECT_EQ(te, tail.data() + 3);
}

TEST(TextSkipUtf8Bom, OneMarkAtTheBeginningOnly) {
    auto skip = [](char** b, char** e) { Text_skipUtf8Bom(b, e); };
    EXPECT_EQ(Range("\xEF\xBB\xBFx", skip), "x");
    EXPECT_EQ(Range("\xEF\xBB\xBF", skip), "");
    EXPECT_EQ(Range("\xEF\xBB", skip), "\xEF\xBB");
    EXPECT_EQ(Range("\xEF\xBB\xBF\xEF\xBB\xBFy", skip), "\xEF\xBB\xBFy");
    EXPECT_EQ(Range("x\xEF\xBB\xBF", skip), "x\xEF\xBB\xBF");
    EXPECT_EQ(Range(" \xEF\xBB\xBF", skip), " \xEF\xBB\xBF");
}

TEST(TextDecodeWindows1252, TableAndTerminator) {
    const uint8_t bytes[] = {0x80, 0x41, 0xE9, 0x81, 0x9F, 0x00, 0xFF};
    uint16_t out[9];
    // The filler exposes stray writes: seven bytes give seven units and a terminator in out[7],
    // and out[8] must stay 0x5555. The zero byte at index 5 does not stop the decoding, because
    // the count rules.
    for (uint16_t& u : out) u = 0x5555;
    Text_decodeWindows1252(bytes, out, 7);
    const uint16_t expected[] = {0x20AC, 0x0041, 0x00E9, 0xFFFF, 0x0178, 0x0000, 0x00FF, 0, 0x5555};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]) << i;

    // A count of zero still writes the terminator, over the 0x20AC left in out[0].
    Text_decodeWindows1252(bytes, out, 0);
    EXPECT_EQ(out[0], 0);
}

// The whole table against the charset's definition: identity outside
// 0x80-0x9F, the five undefined bytes, and the 27 defined ones.
TEST(TextDecodeWindows1252, EveryByte) {
    const struct {
        uint8_t byte;
        uint16_t point;
    } high[] = {
        {0x80, 0x20AC}, {0x81, 0xFFFF}, {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E},
        {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030},
        {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152}, {0x8D, 0xFFFF}, {0x8E, 0x017D},
        {0x8F, 0xFFFF}, {0x90, 0xFFFF}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C},
        {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC},
        {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A}, {0x9C, 0x0153}, {0x9D, 0xFFFF},
        {0x9E, 0x017E}, {0x9F, 0x0178},
    };
    // These 32 entries and the 224 of the next loop cover the table. The cast makes a failure
    // print a number, not a character.
    for (const auto& h : high) EXPECT_EQ(Windows1252ToUnicode[h.byte], h.point) << int(h.byte);
    for (int b = 0; b < 256; ++b) {
        if (b >= 0x80 && b <= 0x9F) continue;
        EXPECT_EQ(Windows1252ToUnicode[b], b);
    }
}

}  // namespace
