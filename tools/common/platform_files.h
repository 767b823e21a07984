// platform_files.h - the tools' layer over the host's files: file status,
// directory creation, the current directory, binary mode, the running
// program's path, opening files, writing a file whole through a temporary
// that replaces it, and the process set-up the programs need.
//
// The tools were designed for a host with two path separators and a text
// mode that translates line ends. Here '\' and '/' both separate in the
// tools' own path handling; every function of this layer that hands a path
// to the system turns each '\' into '/' first, so that paths joined with
// '\' name the same files. Binary mode is the only mode: switching it does
// nothing.
#ifndef QR_TOOLS_COMMON_PLATFORM_FILES_H
#define QR_TOOLS_COMMON_PLATFORM_FILES_H

#include <cstdint>
#include <cstdio>

// ---- File status -------------------------------------------------------------

enum PlatformFileKind : int {
    PLATFORM_FILE_OTHER = 0,  // a device, pipe, socket...
    PLATFORM_FILE_REGULAR = 1,
    PLATFORM_FILE_DIRECTORY = 2,
};

struct PlatformFileStatus {
    PlatformFileKind kind;
    uint64_t size;  // bytes, for a regular file
};

// Queries the status of path (the host's stat, following links). False when
// the path names nothing or cannot be queried; status may be NULL when only
// the existence matters.
bool PlatformFiles_stat(const char* path, PlatformFileStatus* status);

// What tells two open files apart: the same identity is the same file,
// whatever names led to it (links, "." and "..", '\' or '/').
struct PlatformFileIdentity {
    uint64_t device;
    uint64_t inode;
};

// The identity of an open file. False when it cannot be queried.
bool PlatformFiles_identity(FILE* file, PlatformFileIdentity* identity);

// ---- Directories ---------------------------------------------------------------

// Creates the directory path (mode 0777 less the process's umask). Returns 0
// on success, else -1 with errno set; errno is EEXIST (17) when something of
// that name exists already.
int PlatformFiles_makeDirectory(const char* path);

// Writes the current directory into buffer (at most size bytes with the
// NUL) and returns buffer; NULL when it does not fit or cannot be found.
char* PlatformFiles_currentDirectory(char* buffer, uint32_t size);

// ---- The running program ---------------------------------------------------------

// Writes the running program's full path (from /proc/self/exe) into buffer,
// terminated with NUL. Returns its length when it fits; when it does not,
// the first size - 1 bytes are written and size is returned; 0 when the
// path cannot be found or size is 0.
uint32_t PlatformFiles_moduleFileName(char* buffer, uint32_t size);

// Prepares the process for the tools' output: a write to a pipe whose
// reader has gone, or one past the process's file size limit, must fail
// like any other failed write (the program then reports it and ends with
// its own status) rather than end the process with a signal and leave a cut
// file without a word, so SIGPIPE and SIGXFSZ are ignored. The programs
// call this first.
void PlatformFiles_prepareProcess();

// ---- Binary mode -------------------------------------------------------------------

constexpr int PLATFORM_MODE_BINARY = 0x8000;
constexpr int PLATFORM_MODE_TEXT = 0x4000;
// Whether descriptors here have a text mode that translates line ends at
// all. They do not, so a caller that switches to binary mode around every
// small transfer (the line reader reads a byte at a time) may leave the
// switch out.
constexpr bool PLATFORM_HAS_TEXT_MODE = false;

// The file's descriptor, -1 for NULL.
int PlatformFiles_fileDescriptor(FILE* file);

// Sets the translation mode of a descriptor and returns the previous one.
// Every descriptor is binary here: nothing changes and the answer is
// PLATFORM_MODE_BINARY (-1 for a negative descriptor).
int PlatformFiles_setMode(int fd, int mode);

// ---- Opening files -------------------------------------------------------------------

// fopen of path (after '\' -> '/') in the given mode. A directory cannot be
// opened as a file: it fails as a missing file does (NULL, errno ENOENT),
// whatever the mode. NULL path or mode: NULL with errno EINVAL.
FILE* PlatformFiles_open(const char* path, const char* mode);

// ---- Writing a file whole ---------------------------------------------------------

// Opens path to be written whole, as fopen with mode ("wb" or "w") would,
// except that a failed write never leaves a broken file behind. When path
// is a regular file, or names nothing yet, the bytes go to a new temporary
// file beside it (in the same directory, created exclusively, with the
// mode fopen would give: 0666 less the umask for a new file, the mode of
// the file it replaces otherwise), which takes the path's place only when
// PlatformFiles_close keeps it. A link stays a link: the regular file it
// leads to is replaced, and a link that leads nowhere yet gets its file
// where fopen would make it; other names of a file with several hard links
// keep the old bytes. Anything else (a device such as /dev/null or
// /dev/full, a pipe) is opened and written directly, as fopen does; a
// directory fails as a missing file does.
//
// NULL, with errno set, where fopen would fail (an existing file that may
// not be written, a directory that does not exist), and also where the
// temporary file cannot be made (a directory that may not be written):
// then the file at path is left as it was.
FILE* PlatformFiles_openOutput(const char* path, const char* mode);

// Closes a file of this layer's open functions. For a file opened by
// PlatformFiles_openOutput that writes a temporary, with keep, the bytes
// are flushed to the disk and the temporary takes the path's place; without
// keep, or when any write, the flush, the close or the replacement failed,
// the temporary is removed and the path keeps what it held. Answers whether
// every write, the flush and the close succeeded and, with keep, the path
// now holds the bytes. Any other file is closed (fclose) and the answer says
// whether its writes and its close succeeded. NULL answers false.
bool PlatformFiles_close(FILE* file, bool keep);

#endif  // QR_TOOLS_COMMON_PLATFORM_FILES_H
