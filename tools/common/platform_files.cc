// platform_files.cc - the tools' file layer on POSIX (PlatformFiles).
//
// Each function stands in for one call of the host the tools were designed
// for: PlatformFiles_stat for _stat, PlatformFiles_makeDirectory for _mkdir,
// PlatformFiles_currentDirectory for _getcwd, PlatformFiles_setMode for
// _setmode, PlatformFiles_moduleFileName for the program's own module path.
#include "tools/common/platform_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <climits>
#include <mutex>

namespace {

// A path as the system is to see it: a copy with every '\' turned into '/'.
// Short paths stay in the record; longer ones take a block of their own.
class SystemPath {
public:
    explicit SystemPath(const char* path) {
        if (path == nullptr) return;
        size_t length = std::strlen(path);
        char* copy = length < sizeof local_ ? local_ : static_cast<char*>(std::malloc(length + 1));
        if (copy == nullptr) return;
        if (copy != local_) heap_ = copy;
        for (size_t i = 0; i < length; ++i) copy[i] = path[i] == '\\' ? '/' : path[i];
        copy[length] = '\0';
        text_ = copy;
    }
    ~SystemPath() { std::free(heap_); }
    SystemPath(const SystemPath&) = delete;
    SystemPath& operator=(const SystemPath&) = delete;

    // The converted path; NULL when there was none or no memory for it
    // (errno says which).
    const char* text() const { return text_; }

private:
    char local_[512];
    char* heap_ = nullptr;
    const char* text_ = nullptr;
};

// Sets errno for a path that could not be converted and answers false.
bool NoPath(const char* path) {
    errno = path == nullptr ? EINVAL : ENOMEM;
    return false;
}

}  // namespace

bool PlatformFiles_stat(const char* path, PlatformFileStatus* status) {
    SystemPath systemPath(path);
    if (systemPath.text() == nullptr) return NoPath(path);
    struct stat info;
    if (::stat(systemPath.text(), &info) != 0) return false;
    if (status != nullptr) {
        status->kind = S_ISREG(info.st_mode)   ? PLATFORM_FILE_REGULAR
                       : S_ISDIR(info.st_mode) ? PLATFORM_FILE_DIRECTORY
                                               : PLATFORM_FILE_OTHER;
        status->size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0u;
    }
    return true;
}

bool PlatformFiles_identity(FILE* file, PlatformFileIdentity* identity) {
    struct stat info;
    if (file == nullptr || ::fstat(::fileno(file), &info) != 0) return false;
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

int PlatformFiles_makeDirectory(const char* path) {
    SystemPath systemPath(path);
    if (systemPath.text() == nullptr) {
        NoPath(path);
        return -1;
    }
    return ::mkdir(systemPath.text(), 0777) == 0 ? 0 : -1;
}

char* PlatformFiles_currentDirectory(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    return ::getcwd(buffer, size);
}

uint32_t PlatformFiles_moduleFileName(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    // readlink does not say whether it cut the path; read into a block that
    // is larger than the answer, growing it until it is.
    size_t capacity = 256;
    for (;;) {
        char* path = static_cast<char*>(std::malloc(capacity));
        if (path == nullptr) return 0;
        ssize_t length = ::readlink("/proc/self/exe", path, capacity);
        if (length < 0) {
            std::free(path);
            return 0;
        }
        if (static_cast<size_t>(length) < capacity) {
            size_t n = static_cast<size_t>(length);
            uint32_t result = static_cast<uint32_t>(n);
            if (n >= size) {
                n = size - 1;
                result = size;
            }
            std::memcpy(buffer, path, n);
            buffer[n] = '\0';
            std::free(path);
            return result;
        }
        std::free(path);
        if (capacity > (1u << 20)) return 0;
        capacity *= 2;
    }
}

void PlatformFiles_prepareProcess() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

int PlatformFiles_fileDescriptor(FILE* file) {
    return file != nullptr ? ::fileno(file) : -1;
}

int PlatformFiles_setMode(int fd, int mode) {
    (void)mode;
    return fd >= 0 ? PLATFORM_MODE_BINARY : -1;
}

namespace {

// fopen of a path the system sees as it is; a directory fails as a missing
// file does.
FILE* OpenSystemPath(const char* path, const char* mode) {
    FILE* file = std::fopen(path, mode);
    if (file == nullptr) {
        if (errno == EISDIR) errno = ENOENT;
        return nullptr;
    }
    // Checked on the open file itself, so that what was tested is what is
    // read.
    struct stat info;
    if (::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = ENOENT;
        return nullptr;
    }
    return file;
}

// open on path as the system sees it. NULL path or mode: NULL with errno
// EINVAL.
FILE* OpenConverted(const char* path, const char* mode,
                    FILE* (*open)(const char* name, const char* mode)) {
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    SystemPath systemPath(path);
    if (systemPath.text() == nullptr) {
        NoPath(path);
        return nullptr;
    }
    return open(systemPath.text(), mode);
}

}  // namespace

FILE* PlatformFiles_open(const char* path, const char* mode) {
    return OpenConverted(path, mode, OpenSystemPath);
}

// ---- Writing a file whole ---------------------------------------------------------
//
// A file is replaced the way that survives every failure: the bytes go to a
// temporary file in the same directory (so that the rename cannot cross file
// systems), which is flushed to the disk and renamed over the path only once
// every byte is in it. rename replaces the old file in one step, so a reader
// sees the old file or the new one, never a part. The files being written
// this way are kept in a short list, so that the FILE* the callers hand
// around stays the only handle they need.

namespace {

// A file written through a temporary: the stream, the temporary's path and
// the path it is to replace, both as the system sees them, in one block.
struct Replacement {
    Replacement* next;
    FILE* file;
    char* temporary;
    char* target;
};

std::mutex replacementsLock;
Replacement* replacements = nullptr;

void Register(Replacement* replacement) {
    std::lock_guard<std::mutex> hold(replacementsLock);
    replacement->next = replacements;
    replacements = replacement;
}

// Takes the file's record off the list; NULL when the file has none.
Replacement* Unregister(FILE* file) {
    std::lock_guard<std::mutex> hold(replacementsLock);
    for (Replacement** link = &replacements; *link != nullptr; link = &(*link)->next) {
        Replacement* found = *link;
        if (found->file == file) {
            *link = found->next;
            return found;
        }
    }
    return nullptr;
}

// The temporary is named after the file it replaces: a dot, the first bytes
// of the file's name, a dot and kRandomLetters letters.
constexpr size_t kStemBytes = 64;
constexpr size_t kRandomLetters = 8;
constexpr int kNameAttempts = 100;

// splitmix64: every call a fresh, well mixed 64-bit value. The names need
// not be secret: the exclusive create refuses any name that exists, a link
// planted under it included.
uint64_t NextRandom(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

uint64_t RandomSeed() {
    static std::atomic<uint64_t> calls{0};
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_sec) * 1000000000u +
                    static_cast<uint64_t>(now.tv_nsec);
    seed ^= static_cast<uint64_t>(::getpid()) << 32;
    seed ^= reinterpret_cast<uintptr_t>(&now);
    return seed + ++calls;
}

// Creates the temporary beside target and opens it with mode. replaced is
// the status of the file it replaces, NULL for a new file. Registers and
// answers the stream; NULL with errno set when no temporary can be made.
FILE* OpenTemporary(const char* target, const struct stat* replaced, const char* mode) {
    const size_t targetLength = std::strlen(target);
    const char* slash = std::strrchr(target, '/');
    const size_t directoryLength = slash != nullptr ? static_cast<size_t>(slash + 1 - target) : 0;
    const size_t baseLength = targetLength - directoryLength;
    const size_t stemLength = baseLength < kStemBytes ? baseLength : kStemBytes;
    const size_t temporaryLength = directoryLength + 1 + stemLength + 1 + kRandomLetters;
    auto* replacement = static_cast<Replacement*>(
        std::malloc(sizeof(Replacement) + temporaryLength + 1 + targetLength + 1));
    if (replacement == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    char* temporary = reinterpret_cast<char*>(replacement + 1);
    char* copy = temporary + temporaryLength + 1;
    std::memcpy(copy, target, targetLength + 1);
    char* p = temporary;
    std::memcpy(p, target, directoryLength);
    p += directoryLength;
    *p++ = '.';
    std::memcpy(p, target + directoryLength, stemLength);
    p += stemLength;
    *p++ = '.';
    char* letters = p;
    letters[kRandomLetters] = '\0';

    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t state = RandomSeed();
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
        uint64_t bits = NextRandom(&state);
        for (size_t i = 0; i < kRandomLetters; ++i, bits /= 62) letters[i] = kLetters[bits % 62];
        // 0666 less the umask, as fopen creates a file; a file that
        // replaces another is never open to more than the old one was.
        fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    replaced != nullptr ? replaced->st_mode & 0777 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int reason = errno;
        std::free(replacement);
        errno = reason;
        return nullptr;
    }
    if (replaced != nullptr) {
        // The file keeps its owner where the process may say so, and its
        // permissions, as when it is written over in place.
        if (::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
            // Not the owner's to give: the new file is the process's own.
        }
        if (::fchmod(fd, replaced->st_mode & 0777) != 0) {
            // The process's own file takes any mode; nothing else can fail.
        }
    }
    FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        const int reason = errno;
        ::close(fd);
        ::unlink(temporary);
        std::free(replacement);
        errno = reason;
        return nullptr;
    }
    replacement->file = file;
    replacement->temporary = temporary;
    replacement->target = copy;
    Register(replacement);
    return file;
}

// The links a chain may hold before it counts as a loop, as for the
// system's own lookup.
constexpr int kMaxLinks = 40;

// The path that a chain of links starting at name ends at when its last
// link points at nothing: each link's text, taken from the link's own
// directory when it is relative. A block of the caller's to free; NULL with
// errno set when a link cannot be read or the chain is too long.
char* LinkChainEnd(const char* name) {
    char* current = ::strdup(name);
    for (int links = 0; current != nullptr; ++links) {
        struct stat info;
        if (::lstat(current, &info) != 0) {
            if (errno == ENOENT) return current;
            break;
        }
        if (!S_ISLNK(info.st_mode)) return current;
        if (links == kMaxLinks) {
            errno = ELOOP;
            break;
        }
        char text[PATH_MAX];
        const ssize_t got = ::readlink(current, text, sizeof text);
        if (got < 0) break;
        if (static_cast<size_t>(got) >= sizeof text) {
            errno = ENAMETOOLONG;
            break;
        }
        const char* slash = std::strrchr(current, '/');
        const size_t directoryLength =
            text[0] != '/' && slash != nullptr ? static_cast<size_t>(slash + 1 - current) : 0;
        char* next = static_cast<char*>(std::malloc(directoryLength + static_cast<size_t>(got) + 1));
        if (next == nullptr) {
            errno = ENOMEM;
            break;
        }
        std::memcpy(next, current, directoryLength);
        std::memcpy(next + directoryLength, text, static_cast<size_t>(got));
        next[directoryLength + static_cast<size_t>(got)] = '\0';
        std::free(current);
        current = next;
    }
    const int reason = errno;
    std::free(current);
    errno = reason;
    return nullptr;
}

// PlatformFiles_openOutput of a path as the system sees it.
FILE* OpenOutputPath(const char* name, const char* mode) {
    const size_t length = std::strlen(name);
    struct stat info;
    const bool exists = ::stat(name, &info) == 0;
    // Devices, pipes and directories, and names the system refuses for
    // another reason than that nothing is there, go to fopen as they are;
    // so does a name that ends in a separator, which names no file.
    if ((exists && !S_ISREG(info.st_mode)) || (!exists && errno != ENOENT) || length == 0 ||
        name[length - 1] == '/') {
        return OpenSystemPath(name, mode);
    }
    // A link is kept: what it leads to is replaced, or, for a link that
    // leads nowhere yet, made where the last link of its chain points, as
    // fopen would make it.
    struct stat link;
    char* resolved = nullptr;
    if (::lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
        resolved = exists ? ::realpath(name, nullptr) : LinkChainEnd(name);
        if (resolved == nullptr) return nullptr;
    }
    const char* target = resolved != nullptr ? resolved : name;
    FILE* file = nullptr;
    // A file that may not be written stays so: it is refused as fopen
    // refuses it, not replaced.
    if (!exists || ::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) == 0) {
        file = OpenTemporary(target, exists ? &info : nullptr, mode);
    }
    const int reason = errno;
    std::free(resolved);
    errno = reason;
    return file;
}

}  // namespace

FILE* PlatformFiles_openOutput(const char* path, const char* mode) {
    return OpenConverted(path, mode, OpenOutputPath);
}

bool PlatformFiles_close(FILE* file, bool keep) {
    if (file == nullptr) return false;
    Replacement* replacement = Unregister(file);
    bool ok = std::ferror(file) == 0;
    ok = std::fflush(file) == 0 && ok;
    // On the disk before it takes the old file's place, so that a crash
    // cannot leave the name on a file whose bytes never arrived.
    if (replacement != nullptr && keep && ok) ok = ::fsync(::fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (replacement == nullptr) return ok;
    if (keep && ok) ok = ::rename(replacement->temporary, replacement->target) == 0;
    if (!keep || !ok) ::unlink(replacement->temporary);
    std::free(replacement);
    return ok;
}
