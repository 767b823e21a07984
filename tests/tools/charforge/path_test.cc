// Tests of the path helpers: the last separator, the base name and the
// extension, with both separators.
#include "tools/charforge/path.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Offsets into the tested string; -1 stands for NULL.
struct Case {
    const char* path;
    int lastSeparator;  // Path_lastSeparatorOfString
    int baseName;       // Path_baseNameOfString
    int extension;      // Path_lastDot from the terminating zero
};

TEST(Path, SeparatorsBaseNamesAndExtensions) {
    const Case cases[] = {
        {"abc", 0, 0, -1},
        {"dir\\sub/name", 7, 8, -1},
        {"a/b\\c.sk", 3, 4, 5},
        {"/abc", 0, 1, -1},  // the first character is no separator for the search...
        {"\\abc.x", 0, 1, 4},  // ...but it is for the base name
        {"a/", 1, 2, -1},
        {"", 0, 0, -1},
        {".ass", 0, 0, 0},
        {"a.b.c", 0, 0, 3},
        {"dir.d/x", 5, 6, 3},  // the extension may reach across a separator
        {"x/latin+greek.ass", 1, 2, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const char* s = c.path;
        const char* zero = s + std::strlen(s);
        EXPECT_EQ(Path_lastSeparatorOfString(s) - s, c.lastSeparator);
        EXPECT_EQ(Path_lastSeparator(s, zero) - s, c.lastSeparator);
        EXPECT_EQ(Path_baseNameOfString(s) - s, c.baseName);
        EXPECT_EQ(Path_baseName(s, zero) - s, c.baseName);
        const char* dot = Path_lastDot(s, zero);
        EXPECT_EQ(dot == nullptr ? -1 : dot - s, c.extension);
    }
}

TEST(Path, RangesStopWhereTheyAreTold) {
    const char* s = "a/b.c/d.e";
    // Only the characters before end are looked at.
    EXPECT_EQ(Path_lastSeparator(s, s + 5) - s, 1);
    EXPECT_EQ(Path_baseName(s, s + 5) - s, 2);
    EXPECT_EQ(Path_baseName(s, s + 1) - s, 0);
    // The dot search starts at position itself and stops at begin.
    EXPECT_EQ(Path_lastDot(s, s + 3) - s, 3);
    EXPECT_EQ(Path_lastDot(s, s + 6) - s, 3);
    EXPECT_EQ(Path_lastDot(s + 4, s + 6), nullptr);
    EXPECT_EQ(Path_lastDot(s, s + 2), nullptr);
}

}  // namespace
