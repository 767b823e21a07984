// path.h - the path helpers of the tools: the last directory separator, the
// base name and the extension of a path; file tests, absolute paths,
// joining, directory creation, opening a file or a standard stream, and the
// running program's path.
//
// Both '\' and '/' separate directories. The helpers work on the range they
// are given and never write to it; they are shared by charforge's input
// lists and unitforge's file manager. Paths are joined with '\', so that
// the paths the tools print read the same everywhere; the file layer
// (platform_files.h) turns every '\' into '/' before the system sees it.
#ifndef QR_TOOLS_CHARFORGE_PATH_H
#define QR_TOOLS_CHARFORGE_PATH_H

#include <cstdint>
#include <cstdio>

// Returns the last '\' or '/' among the characters after begin and before
// end (begin itself is not tested), or begin when there is none.
const char* Path_lastSeparator(const char* begin, const char* end);

// Path_lastSeparator over the whole string s.
const char* Path_lastSeparatorOfString(const char* s);

// Returns the position just after the last '\' or '/' in [begin, end), or
// begin when there is none: the start of the path's last component.
const char* Path_baseName(const char* begin, const char* end);

// Path_baseName over the whole string s.
const char* Path_baseNameOfString(const char* s);

// Returns position itself when it holds '.', else the nearest '.' before it
// but not before begin; NULL when there is none. Called with a string's
// terminating zero as position, it finds the string's extension (which may
// reach across a separator: the extension of "dir.d/x" is ".d/x").
const char* Path_lastDot(const char* begin, const char* position);

// ---- Files ------------------------------------------------------------------------

// Whether the file-status query of path succeeds: a file or a directory.
bool Path_exists(const char* path);
// Whether path is a regular file, or a directory.
bool Path_isRegularFile(const char* path);
bool Path_isDirectory(const char* path);

// Whether a path is absolute: its first byte is '\' or '/', or it starts
// with a letter A-Z or a-z followed by ':' (a drive).
bool Path_isAbsolute(const char* path);
// The same test on [begin, end), which needs 1 byte for the separator test
// and 2 for the drive.
bool Path_isAbsoluteRange(const char* begin, const char* end);

// Joins a directory and a name: an absolute name alone, else dir + '\' +
// name. Returns the joined length (without NUL); the path is written only
// when buffer holds that many bytes, and its NUL only when it holds one
// more. buffer may be NULL to ask for the length. A length beyond
// UINT32_MAX answers UINT32_MAX.
uint32_t Path_joinRange(const char* dirBegin, const char* dirEnd, const char* nameBegin,
                        const char* nameEnd, char* buffer, uint32_t size);
// Path_joinRange over two NUL-terminated strings.
uint32_t Path_join(const char* dir, const char* name, char* buffer, uint32_t size);

// Flag of Path_makeDirectory: create the missing parents first.
constexpr uint32_t PATH_MAKE_PARENTS = 1;

// Creates the directory [begin, end). With PATH_MAKE_PARENTS every parent
// that ends at a separator after begin is created first, outermost first.
// Each step succeeds when the directory exists already, when it is made,
// or when something of that name exists (the already-exists error); the
// first step that fails fails the call.
bool Path_makeDirectory(const char* begin, const char* end, uint32_t flags);

// Open modes of Path_openFile (bits).
constexpr uint32_t OPEN_MODE_READ = 1;
constexpr uint32_t OPEN_MODE_WRITE = 2;
constexpr uint32_t OPEN_MODE_MAKE_DIRS = 4;
constexpr uint32_t OPEN_MODE_REPLACE = 8;

// Opens a file: "-" is standard input for OPEN_MODE_READ alone and standard
// output for OPEN_MODE_WRITE alone; otherwise the path is opened "rb"
// (read), "wb" (write) or "r+b" (both). With OPEN_MODE_WRITE and
// OPEN_MODE_MAKE_DIRS, the directory before the path's last separator is
// created first with its parents. With OPEN_MODE_WRITE alone and
// OPEN_MODE_REPLACE, the file is written whole or not at all
// (PlatformFiles_openOutput), and must be closed with PlatformFiles_close.
// NULL on failure (no read or write bit, a directory that cannot be made, a
// failed open; a directory is never opened as a file).
FILE* Path_openFile(const char* path, uint32_t mode);

// The running program's full path in buffer (NUL-terminated). Returns its
// length; size when it was cut to size - 1 bytes; 0 when it is unknown.
uint32_t Path_moduleFileName(char* buffer, uint32_t size);

#endif  // QR_TOOLS_CHARFORGE_PATH_H
