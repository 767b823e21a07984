// program_runner.h - runs a built program of the tools the way a shell
// would, for the end-to-end tests: in a directory of its own, with the
// arguments and argv[0] a test chooses, its standard output captured (or
// sent to /dev/full or into a pipe nobody reads) and its standard error
// captured apart; the small file helpers that set its inputs up; and the
// run and checks of one row of a program's table of cases.
#ifndef QR_TESTS_E2E_PROGRAM_RUNNER_H
#define QR_TESTS_E2E_PROGRAM_RUNNER_H

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qrtest {

// Where the program's standard output goes.
enum class StdoutTarget {
    kCapture,     // a file, read back into Outcome::out
    kDevFull,     // /dev/full: every write fails with ENOSPC
    kClosedPipe,  // a pipe whose reading end is closed: every write fails with EPIPE
};

struct Outcome {
    std::string out;  // standard output (kCapture only)
    std::string err;  // standard error
    int status = -1;  // the exit status as the shell sees it (0-255), -1 when killed
    int signal = 0;   // the signal that ended the program, if any
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The bytes that a text of hex pairs gives, blanks between them ignored.
inline std::string FromHex(const char* hex) {
    std::string bytes;
    for (const char* p = hex; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return bytes;
}

// A program's negative exit code as the shell sees it (256 plus the code).
constexpr int Shell(int code) { return code & 0xFF; }

// The bytes as hex pairs, for failure messages about binary output.
inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// A fresh directory under TMPDIR (or /tmp), removed with its contents when
// the object goes.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const char* tag) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" + tag +
                              "_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
    }
    ~ScratchDirectory() {
        if (path_.empty()) return;
        // A test may have taken the write permission off a directory.
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The user and group that a run without privileges takes when the tests
// run as the superuser, whom no permission bit stops.
constexpr uid_t kUnprivilegedId = 65534;

// Runs program with argv = {argv0, args...} in directory cwd, standard
// input from /dev/null, standard output as target says and standard error
// captured. A fileSizeLimit other than 0 is the program's RLIMIT_FSIZE in
// bytes (it bounds the captured streams too). With unprivileged, a program
// started by the superuser runs as kUnprivilegedId, so that permissions
// bind it as they bind anyone else.
inline Outcome RunProgram(const std::string& program, const std::string& argv0,
                          const std::vector<std::string>& args, const std::string& cwd,
                          StdoutTarget target = StdoutTarget::kCapture,
                          uint64_t fileSizeLimit = 0, bool unprivileged = false) {
    Outcome outcome;
    const std::string outPath = cwd + "/.stdout";
    const std::string errPath = cwd + "/.stderr";
    int outFd = -1;
    int pipeFds[2] = {-1, -1};
    switch (target) {
        case StdoutTarget::kCapture:
            outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            break;
        case StdoutTarget::kDevFull: outFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC); break;
        case StdoutTarget::kClosedPipe:
            // Closed before the program starts, so that no write can ever
            // find a reader.
            if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
                ::close(pipeFds[0]);
                outFd = pipeFds[1];
            }
            break;
    }
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || errFd < 0 || inFd < 0) {
        outcome.err = "runner: cannot set the standard streams up";
        return outcome;
    }

    std::vector<std::string> argvText;
    argvText.push_back(argv0);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The program is opened before the run gives its privileges up, so that
    // it starts even where the unprivileged user could not reach its path
    // (a build tree inside a directory of the superuser's own).
    const int programFd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (fileSizeLimit != 0) {
            const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
             ::setuid(kUnprivilegedId) != 0)) {
            ::_exit(126);
        }
        if (programFd >= 0) {
            ::execveat(programFd, "", argv.data(), environ, AT_EMPTY_PATH);
        } else {
            ::execv(program.c_str(), argv.data());
        }
        ::_exit(127);
    }
    if (programFd >= 0) ::close(programFd);
    ::close(outFd);
    ::close(errFd);
    ::close(inFd);
    if (pid < 0) {
        outcome.err = "runner: fork failed";
        return outcome;
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            outcome.err = "runner: waitpid failed";
            return outcome;
        }
    }
    if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
    if (target == StdoutTarget::kCapture) outcome.out = ReadFile(outPath);
    outcome.err = ReadFile(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return outcome;
}

// Every path under dir, relative to it, directories included.
inline std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> paths;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        paths.insert(std::filesystem::relative(it->path(), dir, ignored).string());
    }
    return paths;
}

// Runs one row of a program's table of cases and checks what every table
// checks. The row (a record of the test's own) gives name, args, files
// (made in a fresh directory named after tag), setup (called on that
// directory when not NULL), argv0, target, fileSizeLimit and unprivileged
// (when the row has them), and the expected out, status and err; absent
// names a file that must not exist after the run; res names the RES file,
// which must exist and, when they are set, have the bytes resBytes or begin
// with resPrefix. With res set, its bytes are stored in *resOut (when not
// NULL) for the test's own checks. Whatever the row, the run leaves nothing
// in its directory but what was there and RES with its directories: no
// temporary file of a store. A fatal failure ends the row: the caller looks
// at HasFatalFailure().
template <typename Row>
void RunRow(const std::string& program, const char* tag, const Row& row, std::string* resOut) {
    ScratchDirectory dir(tag);
    ASSERT_TRUE(dir.ok());
    bool unprivileged = false;
    if constexpr (requires { row.unprivileged; }) unprivileged = row.unprivileged;
    for (const auto& [name, bytes] : row.files) {
        WriteFile(dir / name, bytes);
        // Readable by the unprivileged user too; setup may change it.
        if (unprivileged) ::chmod((dir / name).c_str(), 0644);
    }
    if (unprivileged) ::chmod(dir.path().c_str(), 0755);
    if (row.setup != nullptr) row.setup(dir.path());

    uint64_t fileSizeLimit = 0;
    if constexpr (requires { row.fileSizeLimit; }) fileSizeLimit = row.fileSizeLimit;
    std::set<std::string> allowed = Listing(dir.path());
    if (row.res != nullptr) {
        for (std::filesystem::path p = row.res; !p.empty(); p = p.parent_path()) {
            allowed.insert(p.string());
        }
    }
    Outcome outcome = RunProgram(program, row.argv0, row.args, dir.path(), row.target,
                                 fileSizeLimit, unprivileged);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(outcome.out, row.out) << "as hex: " << Hex(outcome.out);
    EXPECT_EQ(outcome.err, row.err);

    for (const std::string& path : Listing(dir.path())) {
        EXPECT_TRUE(allowed.count(path) != 0) << "left in the run's directory: " << path;
    }
    if (row.absent != nullptr) {
        EXPECT_FALSE(Exists(dir / row.absent));
    }
    if (row.res == nullptr) return;
    ASSERT_TRUE(Exists(dir / row.res));
    const std::string res = ReadFile(dir / row.res);
    if (row.resBytes) {
        EXPECT_EQ(res, *row.resBytes) << "as hex: " << Hex(res);
    }
    if (row.resPrefix) {
        EXPECT_EQ(res.substr(0, row.resPrefix->size()), *row.resPrefix) << "as hex: " << Hex(res);
    }
    if (resOut != nullptr) *resOut = res;
}

}  // namespace qrtest

#endif  // QR_TESTS_E2E_PROGRAM_RUNNER_H
