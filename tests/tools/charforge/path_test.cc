// Tests of the path helpers: the last separator, the base name and the
// extension, with both separators; absolute paths, joining, file tests,
// directory creation and the open modes.
#include "tools/charforge/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/e2e/program_runner.h"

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

namespace {

TEST(Path, AbsolutePaths) {
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
        {"/a", true},    {"\\a", true}, {"C:x", true}, {"z:", true}, {"a", false},
        {"./a", false},  {"", false},   {"1:x", false}, {":x", false}, {"é:", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Path_isAbsolute(c.path), c.absolute) << c.path;
        EXPECT_EQ(Path_isAbsoluteRange(c.path, c.path + std::strlen(c.path)), c.absolute) << c.path;
    }
    // A range looks only at its own bytes.
    const char* drive = "C:";
    EXPECT_FALSE(Path_isAbsoluteRange(drive, drive + 1));
    EXPECT_FALSE(Path_isAbsoluteRange(drive, drive));
}

TEST(Path, JoinWritesOnlyWhatFits) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Path_join("dir", "name", nullptr, 0), 8u);
    // Exactly the joined length: no terminator.
    EXPECT_EQ(Path_join("dir", "name", buffer, 8), 8u);
    EXPECT_EQ(std::string(buffer, 9), "dir\\name#");
    EXPECT_EQ(Path_join("dir", "name", buffer, 9), 8u);
    EXPECT_STREQ(buffer, "dir\\name");
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Path_join("dir", "name", buffer, 7), 8u);  // too small: nothing written
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(Path_join("dir", "/abs", buffer, 16), 4u);  // an absolute name alone
    EXPECT_STREQ(buffer, "/abs");
    EXPECT_EQ(Path_join("", "x", buffer, 16), 2u);
    EXPECT_STREQ(buffer, "\\x");
    const char* name = "a/bc";
    EXPECT_EQ(Path_joinRange(name, name + 1, name + 2, name + 3, buffer, 16), 3u);
    EXPECT_STREQ(buffer, "a\\b");
}

class PathFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    qrtest::ScratchDirectory scratch_{"path_files"};
    const std::string root_ = scratch_.path();
};

TEST_F(PathFilesTest, FileTests) {
    const std::string file = root_ + "/f";
    std::fclose(std::fopen(file.c_str(), "wb"));
    EXPECT_TRUE(Path_exists(file.c_str()));
    EXPECT_TRUE(Path_isRegularFile(file.c_str()));
    EXPECT_FALSE(Path_isDirectory(file.c_str()));
    EXPECT_TRUE(Path_exists(root_.c_str()));
    EXPECT_TRUE(Path_isDirectory((root_ + "\\").c_str()));
    EXPECT_FALSE(Path_isRegularFile(root_.c_str()));
    EXPECT_FALSE(Path_exists((root_ + "/none").c_str()));
    EXPECT_FALSE(Path_isRegularFile("/dev/null"));
    EXPECT_TRUE(Path_exists("/dev/null"));
}

TEST_F(PathFilesTest, MakeDirectoryWithItsParents) {
    const std::string deep = root_ + "\\a/b\\c";
    const char* p = deep.c_str();
    EXPECT_FALSE(Path_makeDirectory(p, p + deep.size(), 0));  // no parent
    EXPECT_TRUE(Path_makeDirectory(p, p + deep.size(), PATH_MAKE_PARENTS));
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/a/b/c"));
    EXPECT_TRUE(Path_makeDirectory(p, p + deep.size(), 0));  // it exists
    // Only the range is made, not what follows it.
    EXPECT_TRUE(Path_makeDirectory(p, p + deep.size() - 2, 0));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/a/b/c/d"));
    // A path of many levels is made without recursion on its depth.
    std::string many = root_;
    for (int i = 0; i < 300; ++i) many += "/d";
    EXPECT_TRUE(Path_makeDirectory(many.c_str(), many.c_str() + many.size(), PATH_MAKE_PARENTS));
    EXPECT_TRUE(std::filesystem::is_directory(many));
}

TEST_F(PathFilesTest, OpenFileModes) {
    EXPECT_EQ(Path_openFile("-", OPEN_MODE_READ), stdin);
    EXPECT_EQ(Path_openFile("-", OPEN_MODE_WRITE | OPEN_MODE_MAKE_DIRS), stdout);
    EXPECT_EQ(Path_openFile("-", OPEN_MODE_READ | OPEN_MODE_WRITE), nullptr);
    const std::string out = root_ + "/out/a/b.res";
    EXPECT_EQ(Path_openFile(out.c_str(), 0), nullptr);
    EXPECT_EQ(Path_openFile(out.c_str(), OPEN_MODE_WRITE), nullptr);  // no such directory
    FILE* file = Path_openFile(out.c_str(), OPEN_MODE_WRITE | OPEN_MODE_MAKE_DIRS);
    ASSERT_NE(file, nullptr);
    std::fputs("ab", file);
    std::fclose(file);
    file = Path_openFile(out.c_str(), OPEN_MODE_READ | OPEN_MODE_WRITE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), 'a');
    std::fclose(file);
    file = Path_openFile(out.c_str(), OPEN_MODE_READ);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), 'a');
    std::fclose(file);
    EXPECT_EQ(Path_openFile((root_ + "/out").c_str(), OPEN_MODE_READ), nullptr);  // a directory
}

}  // namespace
