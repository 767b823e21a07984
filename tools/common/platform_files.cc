// platform_files.cc - the tools' file layer on POSIX (PlatformFiles).
//
// Each function stands in for one call of the host the tools were designed
// for: PlatformFiles_stat for _stat, PlatformFiles_makeDirectory for _mkdir,
// PlatformFiles_currentDirectory for _getcwd, PlatformFiles_setMode for
// _setmode, PlatformFiles_moduleFileName for the program's own module path.
#include "tools/common/platform_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

FILE* PlatformFiles_open(const char* path, const char* mode) {
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    SystemPath systemPath(path);
    if (systemPath.text() == nullptr) {
        NoPath(path);
        return nullptr;
    }
    FILE* file = std::fopen(systemPath.text(), mode);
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
