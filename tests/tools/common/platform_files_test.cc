// Tests of the tools' file layer on POSIX.
#include "tools/common/platform_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class PlatformFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        root_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/toolsup_pf_" +
                std::to_string(getpid());
        ASSERT_EQ(0, PlatformFiles_makeDirectory(root_.c_str()));
    }
    void TearDown() override {
        std::string command = std::string("rm -rf '") + root_ + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }
    std::string Make(const std::string& name, const char* contents) {
        std::string path = root_ + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            std::fputs(contents, file);
            std::fclose(file);
        }
        return path;
    }
    std::string root_;
};

TEST_F(PlatformFilesTest, StatTellsFilesFromDirectories) {
    std::string file = Make("f.txt", "12345");
    PlatformFileStatus status{};
    ASSERT_TRUE(PlatformFiles_stat(file.c_str(), &status));
    EXPECT_EQ(status.kind, PLATFORM_FILE_REGULAR);
    EXPECT_EQ(status.size, 5u);
    ASSERT_TRUE(PlatformFiles_stat(root_.c_str(), &status));
    EXPECT_EQ(status.kind, PLATFORM_FILE_DIRECTORY);
    EXPECT_TRUE(PlatformFiles_stat("/dev/null", &status));
    EXPECT_EQ(status.kind, PLATFORM_FILE_OTHER);
    EXPECT_TRUE(PlatformFiles_stat(file.c_str(), nullptr));
    EXPECT_FALSE(PlatformFiles_stat((root_ + "/missing").c_str(), &status));
    EXPECT_FALSE(PlatformFiles_stat(nullptr, &status));
}

TEST_F(PlatformFilesTest, BackslashesSeparateLikeSlashes) {
    ASSERT_EQ(0, PlatformFiles_makeDirectory((root_ + "\\sub").c_str()));
    std::string file = Make("sub/name", "x");
    PlatformFileStatus status{};
    ASSERT_TRUE(PlatformFiles_stat((root_ + "\\sub\\name").c_str(), &status));
    EXPECT_EQ(status.kind, PLATFORM_FILE_REGULAR);
    FILE* in = PlatformFiles_open((root_ + "\\sub/name").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::fgetc(in), 'x');
    std::fclose(in);
    // A path longer than the layer's own copy buffer.
    std::string deep = root_ + "\\sub" + std::string(600, '\\') + "name";
    EXPECT_TRUE(PlatformFiles_stat(deep.c_str(), nullptr));
}

TEST_F(PlatformFilesTest, MakeDirectoryReportsAnExistingOne) {
    std::string dir = root_ + "/d";
    EXPECT_EQ(0, PlatformFiles_makeDirectory(dir.c_str()));
    errno = 0;
    EXPECT_EQ(-1, PlatformFiles_makeDirectory(dir.c_str()));
    EXPECT_EQ(errno, 17);
    EXPECT_EQ(-1, PlatformFiles_makeDirectory((root_ + "/no/such").c_str()));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFilesTest, ADirectoryOpensAsAMissingFile) {
    for (const char* mode : {"r", "rb", "w", "wb", "r+b"}) {
        errno = 0;
        EXPECT_EQ(PlatformFiles_open(root_.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(errno, ENOENT) << mode;
    }
    errno = 0;
    EXPECT_EQ(PlatformFiles_open((root_ + "/missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(PlatformFiles_open(nullptr, "r"), nullptr);
    EXPECT_EQ(PlatformFiles_open(root_.c_str(), nullptr), nullptr);

    FILE* out = PlatformFiles_open((root_ + "/new.res").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
}

TEST_F(PlatformFilesTest, IdentityTellsFilesApartWhateverTheirNames) {
    std::string file = Make("f", "1");
    Make("g", "2");
    ASSERT_EQ(0, ::symlink(file.c_str(), (root_ + "/link").c_str()));
    ASSERT_EQ(0, PlatformFiles_makeDirectory((root_ + "/d").c_str()));
    PlatformFileIdentity ids[4] = {};
    const std::string names[4] = {file, root_ + "\\d\\..\\f", root_ + "/link", root_ + "/g"};
    for (int i = 0; i < 4; ++i) {
        FILE* in = PlatformFiles_open(names[i].c_str(), "rb");
        ASSERT_NE(in, nullptr) << names[i];
        EXPECT_TRUE(PlatformFiles_identity(in, &ids[i]));
        std::fclose(in);
    }
    for (int i = 1; i < 4; ++i) {
        const bool same = ids[i].device == ids[0].device && ids[i].inode == ids[0].inode;
        EXPECT_EQ(same, i < 3) << names[i];
    }
    EXPECT_FALSE(PlatformFiles_identity(nullptr, &ids[0]));
}

TEST(PlatformFiles, CurrentDirectory) {
    char expected[PATH_MAX];
    ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
    char buffer[PATH_MAX];
    ASSERT_EQ(PlatformFiles_currentDirectory(buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, expected);
    EXPECT_EQ(PlatformFiles_currentDirectory(buffer, 1), nullptr);
    EXPECT_EQ(PlatformFiles_currentDirectory(buffer, 0), nullptr);
}

TEST(PlatformFiles, ModuleFileNameIsTheRunningProgram) {
    char expected[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", expected, PATH_MAX);
    ASSERT_GT(n, 0);
    expected[n] = '\0';
    char buffer[PATH_MAX + 1];
    EXPECT_EQ(PlatformFiles_moduleFileName(buffer, sizeof buffer), static_cast<uint32_t>(n));
    EXPECT_STREQ(buffer, expected);
    EXPECT_NE(std::strstr(buffer, "platform_files_test"), nullptr);

    char small[5];
    EXPECT_EQ(PlatformFiles_moduleFileName(small, sizeof small), 5u);  // cut: the size
    EXPECT_EQ(std::string(small), std::string(expected, 4));
    EXPECT_EQ(PlatformFiles_moduleFileName(small, 0), 0u);
}

TEST(PlatformFiles, BinaryModeIsTheOnlyMode) {
    EXPECT_EQ(PlatformFiles_setMode(PlatformFiles_fileDescriptor(stdout), PLATFORM_MODE_TEXT),
              PLATFORM_MODE_BINARY);
    EXPECT_EQ(PlatformFiles_fileDescriptor(nullptr), -1);
    EXPECT_EQ(PlatformFiles_setMode(-1, PLATFORM_MODE_BINARY), -1);
}

TEST(PlatformFiles, AWriteToAClosedPipeFailsInsteadOfSignalling) {
    PlatformFiles_prepareProcess();
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    FILE* out = fdopen(fds[1], "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("bytes", out);
    errno = 0;
    EXPECT_NE(0, std::fflush(out));  // the process is still here
    EXPECT_EQ(errno, EPIPE);
    std::fclose(out);
}

}  // namespace
