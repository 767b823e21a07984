// file_io_mgr.h - unitforge's file manager (FileIOMgr): finds the files a
// definition names along the search paths of their file category, opens
// them as line sources, and keeps the stack of include contexts that makes
// an import relative to the file that does the importing.
//
// A category holds a ';'-separated list of directories and a ';'-separated
// list of file-name extensions. A relative name is looked for in each
// directory of its category, first as written and then with each
// extension; while a file is open, the directory "." and every relative
// directory of the list are taken relative to that file's directory (the
// top include context). Paths are joined with '\' (see path.h).
//
// The file manager prints its error lines on its error stream and, when it
// has a log stream, a trace of every search.
#ifndef QR_TOOLS_UNITFORGE_FILE_IO_MGR_H
#define QR_TOOLS_UNITFORGE_FILE_IO_MGR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/core/qrhr.h"
#include "tools/common/line_source.h"
#include "tools/unitforge/byte_string.h"

// The file categories of unitforge, numbered as the LUDEF input kinds.
enum FileCategoryIndex : uint32_t {
    FILE_CATEGORY_LUDEF = 0,        // ".ludef"
    FILE_CATEGORY_STRING_LIST = 1,  // ".string-list;.sl;.lex"
    FILE_CATEGORY_REGEX_LIST = 2,   // ".regex-list;.rl"
    FILE_CATEGORY_RESOURCE = 3,     // ".res"
    FILE_CATEGORY_COUNT = 4,
};

struct FileCategory {
    ByteString paths;       // ';'-separated directories
    ByteString extensions;  // ';'-separated file-name suffixes
};

// A node of the context stack, one allocation: the link, followed by the
// directory of an open input as a NUL-terminated string.
struct IncludeContext {
    IncludeContext* next;
};

// The directory that a context holds.
const char* IncludeContext_directory(const IncludeContext* context);

// An open input: a line source over the file, and whether opening it
// pushed an include context (which its close pops).
struct FileIOMgrInput {
    LineSource source;
    int contextPushed;
};

// An open output: its write callback (FileIOMgr_outputWrite, with the
// record as its user data) and the file.
struct FileIOMgrOutput {
    IoCallback write;
    FILE* file;
};

struct FileIOMgr {
    // The operations, set by FileIOMgr_init to the FileIOMgr_ functions of
    // the same names and called through the record.
    bool (*pushContext)(FileIOMgr* mgr, const char* path);
    void (*popContext)(FileIOMgr* mgr);
    FileIOMgrInput* (*openInput)(FileIOMgr* mgr, uint32_t category, const char* name, bool push);
    void (*closeInput)(FileIOMgr* mgr, FileIOMgrInput* input);
    FileIOMgrOutput* (*openOutput)(FileIOMgr* mgr, const char* path);
    bool (*closeOutput)(FileIOMgr* mgr, FileIOMgrOutput* output, bool keep);
    FileCategory* categories;
    uint32_t categoryCount;
    IncludeContext* contexts;  // the top of the context stack; NULL when empty
    FILE* errorStream;         // where the error lines go; NULL: nowhere
    FILE* logStream;           // where the trace goes; NULL: no trace
};

// Sets the operations and allocates categoryCount empty categories, with an
// empty context stack. False when the categories cannot be allocated.
bool FileIOMgr_init(FileIOMgr* mgr, uint32_t categoryCount, FILE* errorStream, FILE* logStream);

// Frees the categories and pops every remaining context.
void FileIOMgr_fini(FileIOMgr* mgr);

// Append a directory, or one or more ';'-separated extensions, to a
// category's list. False, with the list unchanged, for a category out of
// range or when there is no memory.
bool FileIOMgr_addPath(FileIOMgr* mgr, uint32_t category, const char* directory);
bool FileIOMgr_addExtensions(FileIOMgr* mgr, uint32_t category, const char* extensions);

// The category of a file by its name's ending: the first category, in
// index order, one of whose extensions (in list order) ends the name
// exactly; defaultCategory when none does. length < 0: the name is
// NUL-terminated.
uint32_t FileIOMgr_categoryOf(const FileIOMgr* mgr, const char* name, ptrdiff_t length,
                              uint32_t defaultCategory);

// Looks a name up: an absolute name is answered as it is, without looking
// at the files; otherwise the first candidate that exists (a file or a
// directory) of: for each non-empty directory of paths in order, the
// directory + '\' + name, then the same + each extension in order. With a
// context, a relative directory is taken inside it: "." is the context
// itself, a leading "./" or ".\" is dropped, and context + '\' + the rest
// follows. Returns a copy of the path found (the caller frees it with
// free), or NULL when nothing is found or there is no memory.
char* FileIOMgr_findFile(const char* paths, const char* extensions, const char* context,
                         const char* name);

// Pushes the directory of path (of a file: the part before its last
// separator; of a directory: the whole) as the new top context. A relative
// path is taken inside the top context, or the current directory when the
// stack is empty. False when the path is neither a file nor a directory,
// the current directory is unknown, or there is no memory.
bool FileIOMgr_pushContext(FileIOMgr* mgr, const char* path);

// Pops the top context; nothing when the stack is empty.
void FileIOMgr_popContext(FileIOMgr* mgr);

// Finds name in the category's paths (FileIOMgr_findFile with the top
// context) and opens it for reading. With push, the file's directory
// becomes the top context until the input is closed (a context that
// cannot be pushed does not fail the open). NULL, with the reason on the
// error stream, when the file is not found, cannot be opened or no record
// can be allocated; NULL silently for a category out of range.
FileIOMgrInput* FileIOMgr_openInput(FileIOMgr* mgr, uint32_t category, const char* name,
                                    bool push);

// What FileIOMgr_openInput prints for a name that is not found (the trace
// with a log stream, the error line), for a name given as the bytes
// [name, nameEnd), quoted as they are. A name holding a NUL byte names no
// file: its open ends here, as that of any missing file. Nothing for a
// category out of range.
void FileIOMgr_reportNotFound(FileIOMgr* mgr, uint32_t category, const char* name,
                              const char* nameEnd);

// Closes the input's file, pops its context when it pushed one, and frees
// the record. NULL is ignored.
void FileIOMgr_closeInput(FileIOMgr* mgr, FileIOMgrInput* input);

// Opens path for writing ("-" is standard output), creating its missing
// parent directories first. A regular file (or a new one) is written
// through a temporary that takes its place only when the output is closed
// with keep (PlatformFiles_openOutput). NULL when that fails.
FileIOMgrOutput* FileIOMgr_openOutput(FileIOMgr* mgr, const char* path);

// Writes out what the file still buffers and closes it (standard output is
// flushed, not closed), and frees the record. With keep the bytes take the
// path's place; without it (a failed store) a file being replaced keeps
// what it held and a new one does not appear. False when a byte could not
// be written or put in place: a full disk or a closed pipe may only show
// here. NULL is ignored (true).
bool FileIOMgr_closeOutput(FileIOMgr* mgr, FileIOMgrOutput* output, bool keep);

// The write callback of an output (user is the FileIOMgrOutput): writes
// the size bytes and answers how many were written.
uint32_t FileIOMgr_outputWrite(void* buffer, uint32_t size, void* user);

#endif  // QR_TOOLS_UNITFORGE_FILE_IO_MGR_H
