// ludef_fuzz.cc - the LUDEF parser over arbitrary definition files and the
// files they import, as unitforge reads them, and the lexical unit it
// builds.
//
// Input: a control byte, then files separated by the two bytes 1E 1E: the
// top file, then the files of kFiles in order. Control bits 0-1: the
// defaults that the command line can set (0 windows-1252, 1
// ISO-10646-UCS-4, 2 and 3 the same with UTF-8); bits 2-3: the top file's
// kind (LUDEF, string list, regular-expression list, compiled resource).
// The target writes the files into a scratch folder of its own under /tmp
// (a file the input does not give is not there) and reads the top file by
// its path, with the file manager set up as unitforge's main sets it up:
// "." first in every category, then an -I directory for the three text
// kinds and an -R directory for resources, all inside the folder. Imports
// are looked for relative to the importing file, as unitforge does; a name
// that would leave the folder (absolute elsewhere, or with a ".." part) is
// not found.
//
// The parser must answer one of its codes and leave no include context; a
// definition that reads to its end and compiles must round-trip through
// every store option and way of loading, and have the language of its own
// import (unit_checks.h); nothing may leak.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/resource_checks.h"
#include "fuzz/unit_checks.h"
#include "tools/charforge/path.h"
#include "tools/unitforge/file_io_mgr.h"
#include "tools/unitforge/ludef_parser.h"
#include "tools/unitforge/unit_tool.h"

namespace qrfuzz::ludef {

// The top file by its kind, and the files after it, relative to the folder.
constexpr const char* kTopFiles[] = {"top.ludef", "top.sl", "top.rl", "top.res"};
constexpr const char* kFiles[] = {"a.ludef",     "b.sl",        "c.rl",
                                  "d.res",       "inc/e.ludef", "sub/f.ludef",
                                  "sub/g.string-list", "res/h.res",   "j"};
constexpr const char* kDirectories[] = {"inc", "sub", "res"};
constexpr uint8_t kSeparator[] = {0x1E, 0x1E};

// The scratch folder, made once per process and removed at its exit (its
// name in a plain array, which outlives the exit handlers).
char gFolder[] = "/tmp/qrfuzz-ludef-XXXXXX";

std::string InFolder(const char* name) { return std::string(gFolder) + "/" + name; }

void RemoveFolder() {
    for (const char* f : kTopFiles) unlink(InFolder(f).c_str());
    for (const char* f : kFiles) unlink(InFolder(f).c_str());
    for (const char* d : kDirectories) rmdir(InFolder(d).c_str());
    rmdir(gFolder);
}

const char* Folder() {
    static const bool made = [] {
        FUZZ_CHECK(mkdtemp(gFolder) != nullptr);
        for (const char* d : kDirectories) FUZZ_CHECK(mkdir(InFolder(d).c_str(), 0700) == 0);
        std::atexit(RemoveFolder);
        return true;
    }();
    (void)made;
    return gFolder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

// Writes the parts of the input as the top file and the files of kFiles;
// every file that the input does not give is removed.
void WriteFiles(const uint8_t* data, size_t size, uint32_t kind) {
    Folder();
    for (const char* f : kTopFiles) unlink(InFolder(f).c_str());
    for (const char* f : kFiles) unlink(InFolder(f).c_str());
    const uint8_t* end = data + size;
    const uint8_t* part = data;
    for (size_t i = 0; i <= std::size(kFiles); ++i) {
        const uint8_t* partEnd = part;
        while (partEnd < end && !(end - partEnd >= 2 && std::memcmp(partEnd, kSeparator, 2) == 0)) {
            ++partEnd;
        }
        WriteFile(InFolder(i == 0 ? kTopFiles[kind] : kFiles[i - 1]), part,
                  static_cast<size_t>(partEnd - part));
        if (partEnd == end) break;
        part = partEnd + 2;
    }
}

// Whether a name that the parser opens stays inside the folder: not
// absolute unless under the folder, and no ".." part.
bool InsideFolder(const char* name) {
    const size_t n = std::strlen(Folder());
    if (Path_isAbsolute(name) && (std::strncmp(name, gFolder, n) != 0 || name[n] != '/')) {
        return false;
    }
    for (const char* p = name; *p != '\0';) {
        const char* q = p;
        while (*q != '\0' && *q != '/' && *q != '\\') ++q;
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *q != '\0' ? q + 1 : q;
    }
    return true;
}

FileIOMgrInput* OpenInside(FileIOMgr* files, uint32_t category, const char* name, bool push) {
    if (!InsideFolder(name)) {
        std::fprintf(files->errorStream, "FileIOMgr: error: file not found `%s'\n", name);
        return nullptr;
    }
    return FileIOMgr_openInput(files, category, name, push);
}

FILE* Messages() {
    static FILE* out = std::fopen("/dev/null", "w");
    FUZZ_CHECK(out != nullptr);
    return out;
}

bool IsCode(int code) {
    return (code >= LUDEF_OK && code <= LUDEF_COMPILE_FAILED) || code == LUDEF_SETTING_REFUSED;
}

int LudefOne(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    LimitBlocksFor(size);
    HostHeldLimit() = kCompileHeldLimit;
    const uint8_t control = data[0];
    const uint32_t kind = (control >> 2) & 3u;
    WriteFiles(data + 1, size - 1, kind);
    const uint32_t hash = HashOf(data, size);

    Engine engine(true, PoolBytesOf(hash >> 24));
    FUZZ_CHECK(qrInstallExpressionCompiler(engine));
    FileIOMgr files;
    FUZZ_CHECK(FileIOMgr_init(&files, FILE_CATEGORY_COUNT, Messages(), nullptr));
    FUZZ_CHECK(UnitTool_fillCategories(&files));
    for (uint32_t i = FILE_CATEGORY_LUDEF; i <= FILE_CATEGORY_REGEX_LIST; ++i) {
        FUZZ_CHECK(FileIOMgr_addPath(&files, i, InFolder("inc").c_str()));
    }
    FUZZ_CHECK(FileIOMgr_addPath(&files, FILE_CATEGORY_RESOURCE, InFolder("res").c_str()));
    files.openInput = OpenInside;
    LudefParser parser;
    LudefParser_init(&parser, engine, &files, LUDEF_ENCODING_8BITS);
    FUZZ_CHECK(LudefParser_setCharset(&parser, nullptr,
                                      (control & 1) != 0 ? "ISO-10646-UCS-4" : "windows-1252",
                                      nullptr) == LUDEF_OK);
    FUZZ_CHECK(LudefParser_setEncoding(&parser, nullptr, (control & 2) != 0 ? "UTF-8" : "8bits",
                                       nullptr) == LUDEF_OK);
    const std::string top = InFolder(kTopFiles[kind]);
    LudefInput* input = LudefParser_openInput(&parser, nullptr, kind, top.c_str(), nullptr);
    FUZZ_CHECK(input != nullptr);
    int code = LudefParser_readInput(&parser, input);
    LudefParser_closeInput(&parser, input);
    FUZZ_CHECK(IsCode(code));
    FUZZ_CHECK(files.contexts == nullptr);
    if (code == LUDEF_OK) {
        code = LudefParser_compile(&parser);
        FUZZ_CHECK(code == LUDEF_OK || code == LUDEF_COMPILE_FAILED);
        if (code == LUDEF_OK) {
            const std::vector<uint8_t> reference = Canonical(engine, parser.resource);
            CheckRoundTrips(engine, parser.resource, reference,
                            StoreFlagsOf(static_cast<uint8_t>(hash >> 8)));
            // A frequency scale other than 1 changes the bytes of an import.
            if (static_cast<LexicalUnit*>(static_cast<KnowledgeResource*>(parser.resource)->body)
                    ->frequencyScale == 1.0f) {
                CheckLanguage(engine, parser.resource, nullptr, false);
            }
        }
    }
    DrainErrors(engine);
    LudefParser_fini(&parser);
    FileIOMgr_fini(&files);
    engine.Check();
    return 0;
}

}  // namespace qrfuzz::ludef

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::ludef::LudefOne(data, size);
}
#endif
