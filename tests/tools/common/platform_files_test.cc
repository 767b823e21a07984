// Tests of the tools' file layer on POSIX.
#include "tools/common/platform_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Exercises the file layer against the real file system: status, opening, identity, paths of the
// process, and output that goes to a temporary before it takes its path. Tests with the fixture
// work below a directory named after the process id, so they can compare complete listings of it.
// Make plants inputs with plain stdio, while Names, Contents and ModeOf examine results without
// the layer, so a fault in the layer cannot hide itself. Tests that change the umask or the file
// size limit set the earlier value again before they check results.
class PlatformFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // Process 4242 without TMPDIR gets /tmp/toolsup_pf_4242. The tests of one process share
        // this name, so each must remove the directory before the next one starts.
        root_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/toolsup_pf_" +
                std::to_string(getpid());
        // A directory left behind makes this fail, and gtest then skips the test body but still
        // runs TearDown, which clears it.
        ASSERT_EQ(0, PlatformFiles_makeDirectory(root_.c_str()));
    }
    void TearDown() override {
        // The quotes keep a TMPDIR with blanks in one argument. rm removes a symbolic link itself,
        // not the file it leads to.
        std::string command = std::string("rm -rf '") + root_ + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }
    // Goes through fopen, not the layer, so '\\' in name is an ordinary character here and a
    // subdirectory must already exist. Contents end at the first NUL. The path is returned even
    // when the open failed, since a gtest ASSERT cannot be used in a function that returns a
    // value.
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
    // A null status asks only whether the path exists.
    EXPECT_TRUE(PlatformFiles_stat(file.c_str(), nullptr));
    EXPECT_FALSE(PlatformFiles_stat((root_ + "/missing").c_str(), &status));
    EXPECT_FALSE(PlatformFiles_stat(nullptr, &status));
}

TEST_F(PlatformFilesTest, BackslashesSeparateLikeSlashes) {
    ASSERT_EQ(0, PlatformFiles_makeDirectory((root_ + "\\sub").c_str()));
    // Plain fopen finds sub only if the layer turned '\\' into '/'. Otherwise the line above would
    // have made a directory with a backslash in its name, beside root_.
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
    // POSIX takes a run of slashes for one, so the 600 translated separators still lead to
    // sub/name. A copy cut at a fixed size would lose the name at the end.
    EXPECT_TRUE(PlatformFiles_stat(deep.c_str(), nullptr));
}

TEST_F(PlatformFilesTest, MakeDirectoryReportsAnExistingOne) {
    std::string dir = root_ + "/d";
    EXPECT_EQ(0, PlatformFiles_makeDirectory(dir.c_str()));
    errno = 0;
    EXPECT_EQ(-1, PlatformFiles_makeDirectory(dir.c_str()));
    EXPECT_EQ(errno, 17);
    // Only the last component is made, so a missing parent is an error. errno still holds the
    // value from the earlier failure, which differs from ENOENT, so the next check cannot pass by
    // accident.
    EXPECT_EQ(-1, PlatformFiles_makeDirectory((root_ + "/no/such").c_str()));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFilesTest, ADirectoryOpensAsAMissingFile) {
    // On Linux, fopen itself opens a directory for "r" and refuses "w" with EISDIR. The single
    // answer for all five modes, null with ENOENT, therefore has to come from the layer.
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

    // A path that does not exist must still be created in a write mode; the directory check may
    // not turn it away.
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
    // The first three names reach f: directly, through d and back, and through the link. The last
    // is another file, so same is expected for i = 1 and 2 and not for 3. The directory d must
    // exist because the system resolves ".." through it.
    const std::string names[4] = {file, root_ + "\\d\\..\\f", root_ + "/link", root_ + "/g"};
    for (int i = 0; i < 4; ++i) {
        FILE* in = PlatformFiles_open(names[i].c_str(), "rb");
        ASSERT_NE(in, nullptr) << names[i];
        // Identity comes from the open stream, not from a name. It can be compared after the close
        // because no file is deleted during the test, so no inode number is reused.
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
    // Even the shortest directory, "/", needs two bytes with its terminator, so size 1 fails
    // wherever the test runs.
    EXPECT_EQ(PlatformFiles_currentDirectory(buffer, 1), nullptr);
    EXPECT_EQ(PlatformFiles_currentDirectory(buffer, 0), nullptr);
}

TEST(PlatformFiles, ModuleFileNameIsTheRunningProgram) {
    char expected[PATH_MAX + 1];
    // readlink writes no terminator, hence the spare byte in expected and the NUL stored at n.
    ssize_t n = readlink("/proc/self/exe", expected, PATH_MAX);
    ASSERT_GT(n, 0);
    expected[n] = '\0';
    char buffer[PATH_MAX + 1];
    EXPECT_EQ(PlatformFiles_moduleFileName(buffer, sizeof buffer), static_cast<uint32_t>(n));
    EXPECT_STREQ(buffer, expected);
    EXPECT_NE(std::strstr(buffer, "platform_files_test"), nullptr);

    char small[5];
    // A name of n characters needs n + 1 bytes, so a whole name always answers less than the size,
    // and an answer equal to the size means it was cut. Here four characters and the NUL fill the
    // five bytes.
    EXPECT_EQ(PlatformFiles_moduleFileName(small, sizeof small), 5u);  // cut: the size
    EXPECT_EQ(std::string(small), std::string(expected, 4));
    EXPECT_EQ(PlatformFiles_moduleFileName(small, 0), 0u);
}

TEST(PlatformFiles, BinaryModeIsTheOnlyMode) {
    EXPECT_EQ(PlatformFiles_setMode(PlatformFiles_fileDescriptor(stdout), PLATFORM_MODE_TEXT),
              PLATFORM_MODE_BINARY);
    // A null stream gives -1, and setMode answers -1 for that descriptor, so the two calls can be
    // nested without a check between them.
    EXPECT_EQ(PlatformFiles_fileDescriptor(nullptr), -1);
    EXPECT_EQ(PlatformFiles_setMode(-1, PLATFORM_MODE_BINARY), -1);
}

TEST(PlatformFiles, AWriteToAClosedPipeFailsInsteadOfSignalling) {
    // Must come before the write: by default SIGPIPE would end the whole test program.
    PlatformFiles_prepareProcess();
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    FILE* out = fdopen(fds[1], "wb");
    ASSERT_NE(out, nullptr);
    // The bytes only reach the stdio buffer here, so the error shows at the flush.
    std::fputs("bytes", out);
    errno = 0;
    EXPECT_NE(0, std::fflush(out));  // the process is still here
    EXPECT_EQ(errno, EPIPE);
    std::fclose(out);
}

// ---- Writing a file whole -------------------------------------------------------------

std::string Contents(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so callers that must tell absent from
    // empty check for existence as well.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so listings can be compared only once sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, so it answers the mode of the file a link leads to. The mask drops the file type
// and keeps the permission, set-id and sticky bits.
mode_t ModeOf(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

// A null file answers false, so a failed open fails the caller's check instead of crashing. True
// means only that stdio accepted the bytes; a device error may still come at the flush or close.
bool Writes(FILE* file, const std::string& bytes) {
    return file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// The path keeps what it held until the file is closed with keep; a file
// that is not kept leaves no trace, and while it is written only its
// temporary sits beside the path.
TEST_F(PlatformFilesTest, AFileWrittenWholeTakesThePathOnlyWhenKept) {
    struct Case {
        const char* name;
        bool existing;
        bool keep;
    } cases[] = {
        {"old.res", true, false},
        {"old.res", true, true},
        {"new.res", false, false},
        {"new.res", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.keep ? " kept" : " dropped"));
        const std::string path = root_ + "/" + c.name;
        // Each name is used twice, so the result of the previous case has to go first. Removing a
        // name that does not exist is no error.
        std::filesystem::remove(path);
        if (c.existing) Make(c.name, "old bytes");
        const std::vector<std::string> before = Names(root_);
        // Joined with '\', as the tools join paths.
        FILE* out = PlatformFiles_openOutput((root_ + "\\" + c.name).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(Writes(out, "new bytes"));
        // Pushes the bytes out of the buffer; without this, a stream that wrote straight to the
        // path could still pass the checks below.
        ASSERT_EQ(0, std::fflush(out));
        EXPECT_EQ(std::filesystem::exists(path), c.existing);
        if (c.existing) {
            EXPECT_EQ(Contents(path), "old bytes");
        }
        EXPECT_EQ(Names(root_).size(), before.size() + 1);  // the temporary
        EXPECT_TRUE(PlatformFiles_close(out, c.keep));
        EXPECT_EQ(std::filesystem::exists(path), c.existing || c.keep);
        if (c.existing || c.keep) {
            EXPECT_EQ(Contents(path), c.keep ? "new bytes" : "old bytes");
        }
        std::vector<std::string> expected = before;
        // Only a new name that is kept adds an entry. In the last case before is {old.res} and
        // expected becomes {new.res, old.res}.
        if (!c.existing && c.keep) expected.push_back(c.name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(root_), expected);
    }
}

// A write that fails (here past the process's file size limit) drops the
// bytes even when the caller would keep them.
TEST_F(PlatformFilesTest, AFailedWriteLeavesThePathAsItWas) {
    // A write past the limit raises SIGXFSZ, which ends a process by default. The test relies on
    // this call to get a failed write instead.
    PlatformFiles_prepareProcess();
    const std::string path = Make("a.res", "old bytes");
    struct rlimit previous{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &previous));
    FILE* out = PlatformFiles_openOutput(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    struct rlimit small = previous;
    // Only the soft limit is lowered; with the hard limit unchanged, the process may raise it
    // again without privileges.
    small.rlim_cur = 16;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The result is ignored because the failure may show here or only at the close. Either way the
    // close must answer false.
    Writes(out, std::string(100000, 'x'));
    const bool closed = PlatformFiles_close(out, true);
    // Restored before any result is checked, since gtest's own output would hit the 16-byte limit
    // if it went to a file.
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &previous));
    EXPECT_FALSE(closed);
    EXPECT_EQ(Contents(path), "old bytes");
    EXPECT_EQ(Names(root_), std::vector<std::string>{"a.res"});
}

// A new file gets 0666 less the umask, as from fopen; a replaced file keeps
// its permissions.
TEST_F(PlatformFilesTest, AFileWrittenWholeHasTheModeFopenWouldGive) {
    // 0666 less 027 is 0640, the mode expected for new.res.
    const mode_t previous = ::umask(027);
    FILE* out = PlatformFiles_openOutput((root_ + "/new.res").c_str(), "wb");
    EXPECT_TRUE(PlatformFiles_close(out, true));
    const std::string old = Make("old.res", "x");
    // 0604 lets others read, which the umask 027 takes from new files, so finding 0604 afterwards
    // shows that the mode was carried over.
    ASSERT_EQ(0, ::chmod(old.c_str(), 0604));
    out = PlatformFiles_openOutput(old.c_str(), "wb");
    EXPECT_TRUE(PlatformFiles_close(out, true));
    ::umask(previous);
    EXPECT_EQ(ModeOf(root_ + "/new.res"), 0640u);
    EXPECT_EQ(ModeOf(old), 0604u);
}

// A link stays a link and the file it leads to is replaced; a link that
// leads nowhere, a pipe and a device are written directly, as fopen writes
// them.
TEST_F(PlatformFilesTest, LinksLeadToTheFileAndOtherFilesAreWrittenDirectly) {
    const std::string target = Make("target.res", "old");
    const std::string link = root_ + "/link.res";
    ASSERT_EQ(0, ::symlink("target.res", link.c_str()));
    FILE* out = PlatformFiles_openOutput(link.c_str(), "wb");
    ASSERT_TRUE(Writes(out, "new"));
    EXPECT_TRUE(PlatformFiles_close(out, true));
    // Moving the temporary onto the link's own name would have left a regular file here.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Contents(target), "new");

    // A chain of links that ends nowhere: the file is made where the last
    // link points (relative to that link's directory), and only when kept.
    const std::string dangling = root_ + "/dangling.res";
    ASSERT_TRUE(std::filesystem::create_directory(root_ + "/sub"));
    // The chain runs dangling.res, sub/hop.res, sub/made.res. Resolving made.res against root_
    // instead of sub would put the file in root_, where the last listing of the test would show
    // it.
    ASSERT_EQ(0, ::symlink("sub/hop.res", dangling.c_str()));
    ASSERT_EQ(0, ::symlink("made.res", (root_ + "/sub/hop.res").c_str()));
    // Dropping comes first, because once the file is kept the chain no longer ends nowhere.
    for (bool keep : {false, true}) {
        out = PlatformFiles_openOutput(dangling.c_str(), "wb");
        ASSERT_TRUE(Writes(out, "made"));
        EXPECT_TRUE(PlatformFiles_close(out, keep));
        EXPECT_TRUE(std::filesystem::is_symlink(dangling));
        EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/sub/hop.res"));
        EXPECT_EQ(Names(root_ + "/sub"), keep ? (std::vector<std::string>{"hop.res", "made.res"})
                                              : std::vector<std::string>{"hop.res"});
    }
    EXPECT_EQ(Contents(root_ + "/sub/made.res"), "made");

    const std::string fifo = root_ + "/fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // Opening a pipe for writing waits for a reader, so one is opened first, and O_NONBLOCK lets
    // that open return without a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    out = PlatformFiles_openOutput(fifo.c_str(), "wb");
    ASSERT_TRUE(Writes(out, "through"));
    EXPECT_TRUE(PlatformFiles_close(out, true));
    char back[16] = {};
    EXPECT_EQ(::read(reader, back, sizeof back), 7);
    ::close(reader);
    EXPECT_STREQ(back, "through");

    // A full disk fails at the close, whether the caller keeps the bytes
    // or not.
    for (bool keep : {true, false}) {
        out = PlatformFiles_openOutput("/dev/full", "wb");
        // The four bytes fit in the stdio buffer, so the write itself succeeds.
        ASSERT_TRUE(Writes(out, "lost"));
        EXPECT_FALSE(PlatformFiles_close(out, keep));
    }
    // made.res was created in sub, and none of the direct writes left a temporary here.
    EXPECT_EQ(Names(root_), (std::vector<std::string>{"dangling.res", "fifo", "link.res", "sub",
                                                      "target.res"}));
}

TEST_F(PlatformFilesTest, AFileWrittenWholeFailsWhereFopenWould) {
    ASSERT_EQ(0, ::symlink("loop.res", (root_ + "/loop.res").c_str()));
    ASSERT_EQ(0, ::symlink("no/x.res", (root_ + "/lost.res").c_str()));
    // Make creates f while this array is initialised, which is why f appears in the final listing.
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {root_, ENOENT},                   // a directory counts as missing
        {root_ + "/", ENOENT},             // a name that ends in a separator
        {root_ + "/no/x.res", ENOENT},     // a directory that does not exist
        {Make("f", "") + "/x.res", ENOTDIR},  // a file where a directory should be
        {root_ + "/loop.res", ELOOP},         // a link that leads to itself
        {root_ + "/lost.res", ENOENT},        // a link into a directory that does not exist
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(PlatformFiles_openOutput(c.path.c_str(), "wb"), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    errno = 0;
    EXPECT_EQ(PlatformFiles_openOutput(nullptr, "wb"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(PlatformFiles_openOutput((root_ + "/x.res").c_str(), nullptr), nullptr);
    EXPECT_FALSE(PlatformFiles_close(nullptr, true));
    // A failed open leaves neither a temporary nor a file.
    EXPECT_EQ(Names(root_), (std::vector<std::string>{"f", "loop.res", "lost.res"}));
}

}  // namespace
