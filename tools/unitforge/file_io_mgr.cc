// file_io_mgr.cc - the file manager (FileIOMgr): categories, the search of
// a name along a category's paths, include contexts, inputs and outputs.
//
// A search costs at most (1 + extensions) file-status queries per path
// entry. Candidates and contexts are built in the C library's heap and
// freed on every path; an allocation failure ends a search as "not found"
// and a push as a failed one.
#include "tools/unitforge/file_io_mgr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/charforge/path.h"
#include "tools/common/platform_files.h"
#include "tools/unitforge/text_scan.h"

namespace {

// The longest current directory that a context is built from.
constexpr uint32_t kMaxCurrentDirectory = 1u << 20;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The text argument is passed even when the format has no %s, since fprintf ignores surplus
// arguments; callers with a fixed message hand in "". A format may therefore hold at most one
// conversion, and it must be %s.
void Log(const FileIOMgr* mgr, const char* format, const char* text) {
    if (mgr->logStream != nullptr) std::fprintf(mgr->logStream, format, text);
}

void Error(const FileIOMgr* mgr, const char* format, const char* text) {
    if (mgr->errorStream != nullptr) std::fprintf(mgr->errorStream, format, text);
}

// Prints before, the bytes [begin, end) as they are, then after.
void PrintBytes(FILE* stream, const char* before, const char* begin, const char* end,
                const char* after) {
    // The range goes out through fwrite because a name need not end in a NUL here and may hold a
    // percent sign, which a format string would interpret.
    std::fputs(before, stream);
    std::fwrite(begin, 1, static_cast<size_t>(end - begin), stream);
    std::fputs(after, stream);
}

// The trace of a search's start: the name, the category's lists and the top
// context.
void TraceSearch(const FileIOMgr* mgr, FileCategory* files, const char* name,
                 const char* nameEnd) {
    if (mgr->logStream == nullptr) return;
    // An empty stack is shown as "" in the trace only; the search itself gets NULL for it, which
    // EntryDirectory tells apart from a directory.
    const char* context = mgr->contexts != nullptr ? IncludeContext_directory(mgr->contexts) : "";
    std::fprintf(mgr->logStream, "FileIOMgr: openInput()...\n");
    PrintBytes(mgr->logStream, "< name:    ", name, nameEnd, "\n");
    Log(mgr, "  path:    %s\n", ByteString_cStr(&files->paths));
    Log(mgr, "  pathExt: %s\n", ByteString_cStr(&files->extensions));
    Log(mgr, "  context: %s\n", context);
}

void SayNotFound(const FileIOMgr* mgr, const char* name, const char* nameEnd) {
    if (mgr->errorStream == nullptr) return;
    PrintBytes(mgr->errorStream, "FileIOMgr: error: file not found `", name, nameEnd, "'\n");
}

// Appends text to a ';'-separated list; on failure the list is as before.
bool AddToList(ByteString* list, const char* text) {
    // The separator goes in only before a second or later addition, and text may itself hold
    // several entries: "a" followed by "b;c" gives "a;b;c". The old length is kept because the ';'
    // may already be in place when appending the text fails.
    const uint32_t before = list->length;
    if ((before > 0 && !ByteString_appendChar(list, ';')) ||
        !ByteString_append(list, text, BYTE_STRING_TO_NUL)) {
        list->length = before;
        return false;
    }
    return true;
}

// Steps through the entries of the ';'-separated list that ends at
// listEnd: [*begin, *end) is the next entry; false after the last one.
// *cursor starts at the list.
bool NextEntry(const char** cursor, const char* listEnd, const char** begin, const char** end) {
    // A NULL cursor marks the list as used up, which keeps a trailing empty entry distinct from
    // the end: "a;;b" yields "a", "" and "b", and "a;" yields "a" and "". An empty list with a
    // non-NULL cursor yields one empty entry, so callers have to skip empty ranges themselves.
    const char* p = *cursor;
    if (p == nullptr) return false;
    const char* stop = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(listEnd - p)));
    *begin = p;
    *end = stop != nullptr ? stop : listEnd;
    *cursor = stop != nullptr ? stop + 1 : nullptr;
    return true;
}

// The current directory in a block of the C library's heap, or NULL.
char* CurrentDirectory() {
    // The needed size is not known beforehand, so the buffer doubles from 256 bytes up to and
    // including kMaxCurrentDirectory. Only ERANGE, taken as a buffer that is too small, leads to
    // another round; any other error ends the attempts. The caller frees the result with
    // std::free.
    for (uint32_t size = 256; size <= kMaxCurrentDirectory; size *= 2) {
        char* buffer = static_cast<char*>(std::malloc(size));
        if (buffer == nullptr) return nullptr;
        if (PlatformFiles_currentDirectory(buffer, size) != nullptr) return buffer;
        std::free(buffer);
        if (errno != ERANGE) return nullptr;
    }
    return nullptr;
}

// A copy of [begin, end) in the C library's heap, or NULL.
char* CopyRange(const char* begin, const char* end) {
    const size_t length = static_cast<size_t>(end - begin);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, begin, length);
    copy[length] = '\0';
    return copy;
}

// Builds the directory of one path entry into *directory: the entry itself
// without a context or when it is absolute, else inside the context.
bool EntryDirectory(const char* entry, const char* entryEnd, const char* context,
                    ByteString* directory) {
    // Without a context a relative entry stays relative.
    if (context == nullptr || Path_isAbsoluteRange(entry, entryEnd)) {
        return ByteString_assign(directory, entry, entryEnd - entry);
    }
    // A leading "." stands for the context itself and is dropped. With the context C:\proj, "."
    // gives C:\proj, while ".\inc" and "inc" both give C:\proj\inc. An entry such as "..\lib" has
    // no separator as its second character, so it is appended whole: C:\proj\..\lib.
    if (entryEnd - entry == 1 && entry[0] == '.') {
        entry = entryEnd;
    } else if (entryEnd - entry >= 2 && entry[0] == '.' && IsSeparator(entry[1])) {
        entry += 2;
    }
    if (!ByteString_assign(directory, context, BYTE_STRING_TO_NUL)) return false;
    // Nothing left after the dot means the context alone, without a trailing separator, because
    // TryDirectory adds one before the name.
    return entry == entryEnd || (ByteString_appendChar(directory, '\\') &&
                                 ByteString_append(directory, entry, entryEnd - entry));
}

// Tries directory + '\' + name, then the same with each extension. Returns
// a copy of the first candidate that exists, NULL when none does; *failed
// tells a lack of memory from a candidate that is absent.
char* TryDirectory(const ByteString* directory, const char* extensions, const char* name,
                   ByteString* candidate, bool* failed) {
    // The candidate's storage is reused from one directory to the next; assigning starts it
    // afresh.
    if (!ByteString_assign(candidate, directory->data, directory->length) ||
        !ByteString_appendChar(candidate, '\\') ||
        !ByteString_append(candidate, name, BYTE_STRING_TO_NUL)) {
        *failed = true;
        return nullptr;
    }
    // The stem is the length of directory, separator and name. Each extension is written from
    // there, so one never piles up on another.
    const uint32_t stem = candidate->length;
    // The name as written wins over any extension. For the directory inc, the name a and the
    // extensions ".h;.hh", the order is inc\a, inc\a.h, inc\a.hh. Extensions are appended
    // literally, so the list must carry the dots.
    if (Path_exists(ByteString_cStr(candidate))) return CopyRange(candidate->data, candidate->data + stem);
    const char* cursor = extensions;
    const char* const listEnd = extensions + std::strlen(extensions);
    const char* begin = nullptr;
    const char* end = nullptr;
    while (NextEntry(&cursor, listEnd, &begin, &end)) {
        // An empty extension would only repeat the query for the bare name.
        if (begin == end) continue;
        candidate->length = stem;
        if (!ByteString_append(candidate, begin, end - begin)) {
            *failed = true;
            return nullptr;
        }
        if (Path_exists(ByteString_cStr(candidate))) {
            return CopyRange(candidate->data, candidate->data + candidate->length);
        }
    }
    return nullptr;
}

}  // namespace

const char* IncludeContext_directory(const IncludeContext* context) {
    // The directory's text lies directly behind the structure in the same block, as
    // FileIOMgr_pushContext lays it out. The pointer is valid until that context is popped.
    return reinterpret_cast<const char*>(context + 1);
}

bool FileIOMgr_init(FileIOMgr* mgr, uint32_t categoryCount, FILE* errorStream, FILE* logStream) {
    // Opening and closing an input reach the context stack through these pointers, so a
    // replacement for pushContext or popContext takes effect there too.
    mgr->pushContext = FileIOMgr_pushContext;
    mgr->popContext = FileIOMgr_popContext;
    mgr->openInput = FileIOMgr_openInput;
    mgr->closeInput = FileIOMgr_closeInput;
    mgr->openOutput = FileIOMgr_openOutput;
    mgr->closeOutput = FileIOMgr_closeOutput;
    mgr->categories = nullptr;
    mgr->categoryCount = 0;
    mgr->contexts = nullptr;
    mgr->errorStream = errorStream;
    mgr->logStream = logStream;
    if (categoryCount == 0) return true;
    auto* categories = static_cast<FileCategory*>(std::calloc(categoryCount, sizeof(FileCategory)));
    if (categories == nullptr) return false;
    for (uint32_t i = 0; i < categoryCount; ++i) {
        ByteString_init(&categories[i].paths);
        ByteString_init(&categories[i].extensions);
    }
    // The array and its count are set together only after success. When the allocation fails the
    // count is still 0, and FileIOMgr_fini then visits no category.
    mgr->categories = categories;
    mgr->categoryCount = categoryCount;
    return true;
}

void FileIOMgr_fini(FileIOMgr* mgr) {
    // The two streams are not closed here; they stay with whoever passed them to init.
    for (uint32_t i = 0; i < mgr->categoryCount; ++i) {
        ByteString_free(&mgr->categories[i].paths);
        ByteString_free(&mgr->categories[i].extensions);
    }
    std::free(mgr->categories);
    mgr->categories = nullptr;
    mgr->categoryCount = 0;
    while (mgr->contexts != nullptr) FileIOMgr_popContext(mgr);
}

bool FileIOMgr_addPath(FileIOMgr* mgr, uint32_t category, const char* directory) {
    if (category >= mgr->categoryCount) return false;
    return AddToList(&mgr->categories[category].paths, directory);
}

bool FileIOMgr_addExtensions(FileIOMgr* mgr, uint32_t category, const char* extensions) {
    if (category >= mgr->categoryCount) return false;
    return AddToList(&mgr->categories[category].extensions, extensions);
}

uint32_t FileIOMgr_categoryOf(const FileIOMgr* mgr, const char* name, ptrdiff_t length,
                              uint32_t defaultCategory) {
    // Categories are tried in ascending number, so an ending listed in two of them belongs to the
    // lower one. With ".c;.h" in category 0 and ".cpp" in category 1, the name x.cpp gives 1.
    for (uint32_t i = 0; i < mgr->categoryCount; ++i) {
        const ByteString& list = mgr->categories[i].extensions;
        if (list.length == 0) continue;
        const char* cursor = list.data;
        const char* begin = nullptr;
        const char* end = nullptr;
        while (NextEntry(&cursor, list.data + list.length, &begin, &end)) {
            // An empty entry is passed over because an empty ending would fit any name.
            if (begin != end && Text_endsWith(name, length, begin, end - begin)) return i;
        }
    }
    return defaultCategory;
}

char* FileIOMgr_findFile(const char* paths, const char* extensions, const char* context,
                         const char* name) {
    // An absolute name is returned without asking whether it exists; a missing file then shows up
    // only when the caller opens it. The result is a heap copy in either case, so callers free it
    // the same way.
    if (Path_isAbsolute(name)) return CopyRange(name, name + std::strlen(name));
    ByteString directory;
    ByteString candidate;
    ByteString_init(&directory);
    ByteString_init(&candidate);
    char* found = nullptr;
    bool failed = false;
    const char* cursor = paths;
    const char* const listEnd = paths + std::strlen(paths);
    const char* begin = nullptr;
    const char* end = nullptr;
    // The first entry with a hit ends the search, so the order of the paths is their priority. An
    // empty path list finds no relative name at all, not even one in the current directory; that
    // takes an entry such as ".".
    while (found == nullptr && !failed && NextEntry(&cursor, listEnd, &begin, &end)) {
        if (begin == end) continue;
        if (!EntryDirectory(begin, end, context, &directory)) break;
        found = TryDirectory(&directory, extensions, name, &candidate, &failed);
    }
    ByteString_free(&directory);
    ByteString_free(&candidate);
    return found;
}

bool FileIOMgr_pushContext(FileIOMgr* mgr, const char* path) {
    char* joined = nullptr;
    if (!Path_isAbsolute(path)) {
        char* cwd = nullptr;
        const char* base = nullptr;
        // A relative path is resolved against the innermost context, and against the process's
        // current directory only when the stack is empty.
        if (mgr->contexts != nullptr) {
            base = IncludeContext_directory(mgr->contexts);
        } else {
            cwd = CurrentDirectory();
            base = cwd;
        }
        if (base == nullptr) return false;
        // The first join has no buffer and only measures; the second writes. UINT32_MAX is refused
        // because adding one for the NUL would wrap to 0.
        const uint32_t length = Path_join(base, path, nullptr, 0);
        joined = length < UINT32_MAX ? static_cast<char*>(std::malloc(length + 1u)) : nullptr;
        if (joined != nullptr) Path_join(base, path, joined, length + 1u);
        // This has to wait until after the second join, since base may point into cwd. When base
        // came from a context, cwd is NULL and nothing is freed.
        std::free(cwd);
        if (joined == nullptr) return false;
        path = joined;
    }
    const char* end = nullptr;
    if (Path_isRegularFile(path)) {
        end = Path_lastSeparatorOfString(path);
    } else if (Path_isDirectory(path)) {
        end = path + std::strlen(path);
    }
    bool pushed = false;
    if (end != nullptr) {
        const size_t length = static_cast<size_t>(end - path);
        auto* context =
            static_cast<IncludeContext*>(std::malloc(sizeof(IncludeContext) + length + 1));
        if (context != nullptr) {
            char* directory = reinterpret_cast<char*>(context + 1);
            std::memcpy(directory, path, length);
            directory[length] = '\0';
            // Linking comes last, so a failed push leaves the stack as it was.
            context->next = mgr->contexts;
            mgr->contexts = context;
            pushed = true;
        }
    }
    // path may point into joined, so the block can go only after the directory has been copied out
    // of it.
    std::free(joined);
    return pushed;
}

void FileIOMgr_popContext(FileIOMgr* mgr) {
    IncludeContext* top = mgr->contexts;
    if (top == nullptr) return;
    mgr->contexts = top->next;
    std::free(top);
}

FileIOMgrInput* FileIOMgr_openInput(FileIOMgr* mgr, uint32_t category, const char* name,
                                    bool push) {
    if (category >= mgr->categoryCount) return nullptr;
    FileCategory* files = &mgr->categories[category];
    const char* paths = ByteString_cStr(&files->paths);
    const char* extensions = ByteString_cStr(&files->extensions);
    const char* context = mgr->contexts != nullptr ? IncludeContext_directory(mgr->contexts) : nullptr;
    const char* const nameEnd = name + std::strlen(name);
    TraceSearch(mgr, files, name, nameEnd);
    FileIOMgrInput* input = nullptr;
    char* path = FileIOMgr_findFile(paths, extensions, context, name);
    if (path == nullptr) {
        SayNotFound(mgr, name, nameEnd);
    } else {
        Log(mgr, "> found:   %s\n", path);
        FILE* file = Path_openFile(path, OPEN_MODE_READ);
        if (file == nullptr) {
            Error(mgr, "FileIOMgr: error: failed to open file `%s'\n", path);
        } else {
            input = static_cast<FileIOMgrInput*>(std::malloc(sizeof(FileIOMgrInput)));
            if (input == nullptr) {
                Error(mgr, "FileIOMgr: error: out of memory\n", "");
                if (file != stdin) std::fclose(file);
            } else {
                input->source = LineSource{LineSource_fileRead, LineSource_fileUnget, file};
                // A failed push does not fail the open. The flag records whether a context was
                // really added, so that FileIOMgr_closeInput pops only what this input pushed.
                input->contextPushed = push && mgr->pushContext(mgr, path) ? 1 : 0;
            }
        }
        std::free(path);
    }
    Log(mgr, "FileIOMgr: done.\n", "");
    return input;
}

void FileIOMgr_reportNotFound(FileIOMgr* mgr, uint32_t category, const char* name,
                              const char* nameEnd) {
    // No search takes place here: the caller already knows the file is missing, and the output
    // matches that of a failed FileIOMgr_openInput. The name is a range and needs no NUL.
    if (category >= mgr->categoryCount) return;
    TraceSearch(mgr, &mgr->categories[category], name, nameEnd);
    SayNotFound(mgr, name, nameEnd);
    Log(mgr, "FileIOMgr: done.\n", "");
}

void FileIOMgr_closeInput(FileIOMgr* mgr, FileIOMgrInput* input) {
    if (input == nullptr) return;
    if (input->source.file != stdin) std::fclose(input->source.file);
    // The pop takes whatever context is on top, so inputs that pushed one must be closed in the
    // reverse order of their opening.
    if (input->contextPushed != 0) mgr->popContext(mgr);
    std::free(input);
}

FileIOMgrOutput* FileIOMgr_openOutput(FileIOMgr* mgr, const char* path) {
    (void)mgr;
    FILE* file = Path_openFile(path, OPEN_MODE_WRITE | OPEN_MODE_MAKE_DIRS | OPEN_MODE_REPLACE);
    if (file == nullptr) return nullptr;
    auto* output = static_cast<FileIOMgrOutput*>(std::malloc(sizeof(FileIOMgrOutput)));
    if (output == nullptr) {
        if (file != stdout) PlatformFiles_close(file, false);
        return nullptr;
    }
    // FileIOMgr_outputWrite expects this very structure as its user pointer and takes the stream
    // from it.
    output->write = FileIOMgr_outputWrite;
    output->file = file;
    return output;
}

bool FileIOMgr_closeOutput(FileIOMgr* mgr, FileIOMgrOutput* output, bool keep) {
    (void)mgr;
    // No output counts as success.
    if (output == nullptr) return true;
    bool ok;
    if (output->file == stdout) {
        // Standard output stays open for the messages after the store.
        ok = std::fflush(output->file) == 0 && std::ferror(output->file) == 0;
    } else {
        ok = PlatformFiles_close(output->file, keep);
    }
    std::free(output);
    return ok;
}

uint32_t FileIOMgr_outputWrite(void* buffer, uint32_t size, void* user) {
    // An empty write returns before the stream's mode is touched.
    if (size == 0) return 0;
    FILE* file = static_cast<FileIOMgrOutput*>(user)->file;
    int fd = -1;
    int previous = PLATFORM_MODE_BINARY;
    if constexpr (PLATFORM_HAS_TEXT_MODE) {
        fd = PlatformFiles_fileDescriptor(file);
        // The earlier mode is remembered and put back after the write, because the stream may be
        // standard output, which later messages share.
        previous = PlatformFiles_setMode(fd, PLATFORM_MODE_BINARY);
    }
    const size_t written = std::fwrite(buffer, 1, size, file);
    if constexpr (PLATFORM_HAS_TEXT_MODE) {
        PlatformFiles_setMode(fd, previous);
    }
    // The count is at most size, so it fits; a value below size tells the caller that the write
    // fell short.
    return static_cast<uint32_t>(written);
}
