// Tests of how the tools describe a source line to the engine: the charset
// and encoding values, the descriptor of each case, and the 16-bit buffer.
#include "tools/wordforge/tool_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToolText, OnlyTheExactValuesAreAccepted) {
    ToolTextSettings s = TOOL_TEXT_DEFAULTS;
    EXPECT_FALSE(s.ucs4);
    EXPECT_EQ(s.encoding, TOOL_TEXT_8BITS);
    EXPECT_TRUE(ToolText_setCharset(&s, "ISO-10646-UCS-4"));
    EXPECT_TRUE(s.ucs4);
    for (const char* bad : {"iso-10646-ucs-4", "latin1", "", "windows-1252 "}) {
        EXPECT_FALSE(ToolText_setCharset(&s, bad)) << bad;
        EXPECT_TRUE(s.ucs4);
    }
    EXPECT_TRUE(ToolText_setCharset(&s, "windows-1252"));
    EXPECT_FALSE(s.ucs4);

    EXPECT_TRUE(ToolText_setEncoding(&s, "UTF-8"));
    EXPECT_EQ(s.encoding, TOOL_TEXT_UTF8);
    for (const char* bad : {"utf8", "UTF8", "8bit", ""}) {
        EXPECT_FALSE(ToolText_setEncoding(&s, bad)) << bad;
        EXPECT_EQ(s.encoding, TOOL_TEXT_UTF8);
    }
    EXPECT_TRUE(ToolText_setEncoding(&s, "8bits"));
    EXPECT_EQ(s.encoding, TOOL_TEXT_8BITS);
}

TEST(ToolText, TheDescriptorOfEachCase) {
    struct Case {
        bool ucs4;
        uint32_t encoding;
        uint32_t valueWidth;
        uint32_t textEncoding;
        bool decoded;  // points at the 16-bit buffer
    } cases[] = {
        {false, TOOL_TEXT_8BITS, 2, 1, true},
        {true, TOOL_TEXT_8BITS, 0, 0, false},
        {false, TOOL_TEXT_UTF8, 0, 3, false},
        {true, TOOL_TEXT_UTF8, 0, 3, false},
    };
    const std::string line = "\x80" "A\x81";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ucs4 << " " << c.encoding);
        ToolTextSettings settings{c.ucs4, c.encoding};
        ToolUnitBuffer units{};
        ASSERT_TRUE(ToolUnitBuffer_init(&units, 4));
        units.units[3] = 0x7777;
        TextDescriptor text{};
        ToolText_describeLine(&settings, line.data(), line.data() + line.size(), &units, 0xBF,
                              &text);
        EXPECT_EQ(text.mode, 1u);
        EXPECT_EQ(text.valueWidth, c.valueWidth);
        EXPECT_EQ(text.encoding, c.textEncoding);
        EXPECT_EQ(text.replacement, 0xBFu);
        if (c.decoded) {
            EXPECT_EQ(text.begin, units.units);
            EXPECT_EQ(text.end, units.units + 3);
            EXPECT_EQ(units.units[0], 0x20AC);
            EXPECT_EQ(units.units[1], 0x0041);
            EXPECT_EQ(units.units[2], 0xFFFF);  // undefined: the engine cannot map it
            EXPECT_EQ(units.units[3], 0);
        } else {
            EXPECT_EQ(text.begin, line.data());
            EXPECT_EQ(text.end, line.data() + line.size());
            EXPECT_EQ(units.units[3], 0x7777);  // untouched
        }

        // An empty line is an empty text, never a NULL one.
        ToolText_describeLine(&settings, line.data(), line.data(), &units, 0, &text);
        EXPECT_NE(text.begin, nullptr);
        EXPECT_EQ(text.begin, text.end);
        ToolUnitBuffer_free(&units);
    }
}

TEST(ToolUnitBuffer, GrowsToTheLongestLine) {
    ToolUnitBuffer units{};
    ASSERT_TRUE(ToolUnitBuffer_init(&units, 1024));
    EXPECT_EQ(units.capacity, 1024u);
    uint16_t* before = units.units;
    EXPECT_TRUE(ToolUnitBuffer_reserve(&units, 1024));
    EXPECT_EQ(units.units, before);
    EXPECT_TRUE(ToolUnitBuffer_reserve(&units, 3000));
    EXPECT_EQ(units.capacity, 3000u);  // room for 3000 units and the terminator
    units.units[3000] = 0;
    EXPECT_TRUE(ToolUnitBuffer_reserve(&units, 10));
    EXPECT_EQ(units.capacity, 3000u);
    EXPECT_TRUE(ToolUnitBuffer_reserve(&units, 3001));
    EXPECT_EQ(units.capacity, 4500u);  // by half, not to each new longest line
    ToolUnitBuffer_free(&units);
    EXPECT_EQ(units.units, nullptr);
    EXPECT_EQ(units.capacity, 0u);
}

// Lines that each outgrow the one before grow the buffer O(log n) times.
TEST(ToolUnitBuffer, LongerAndLongerLinesGrowItInFewSteps) {
    ToolUnitBuffer units{};
    ASSERT_TRUE(ToolUnitBuffer_init(&units, 1024));
    int steps = 0;
    for (size_t count = 1; count <= 1000000; ++count) {
        const size_t before = units.capacity;
        ASSERT_TRUE(ToolUnitBuffer_reserve(&units, count));
        if (units.capacity != before) ++steps;
        ASSERT_GE(units.capacity, count);
    }
    EXPECT_LE(steps, 20);  // 1024 x 1.5^k reaches 10^6 at k = 17
    ToolUnitBuffer_free(&units);
}

}  // namespace
