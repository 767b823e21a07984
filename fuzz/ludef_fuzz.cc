// ludef_fuzz.cc - the LUDEF parser over arbitrary definition files, as
// unitforge reads them, and the lexical unit it builds.
//
// Input: a control byte, then the top file. Control bits 0-1: the defaults
// that the command line can set (0 windows-1252, 1 ISO-10646-UCS-4, 2 and 3
// the same with UTF-8); bits 2-3: the top file's kind (LUDEF, string list,
// regular-expression list, compiled resource). The file manager of the
// target serves the top file from memory and finds no other file, so that
// an import never reaches the file system: it fails as a file that is not
// found.
//
// The parser must answer one of its codes and leave no include context;
// a definition that reads to its end and compiles must store, load back
// and store the same bytes; nothing may leak.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/resource_checks.h"
#include "tools/unitforge/file_io_mgr.h"
#include "tools/unitforge/ludef_parser.h"

namespace qrfuzz::ludef {

struct Served {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool used = false;
};
Served gServed;

// The file manager's open: the top file once, from memory; nothing else.
FileIOMgrInput* OpenServed(FileIOMgr* files, uint32_t category, const char* name, bool push) {
    (void)push;
    if (category >= files->categoryCount || gServed.used) {
        std::fprintf(files->errorStream, "FileIOMgr: error: file not found `%s'\n", name);
        return nullptr;
    }
    gServed.used = true;
    FILE* file = gServed.size > 0 ? fmemopen(const_cast<uint8_t*>(gServed.data), gServed.size, "rb")
                                  : std::fopen("/dev/null", "rb");
    FUZZ_CHECK(file != nullptr);
    auto* input = static_cast<FileIOMgrInput*>(std::malloc(sizeof(FileIOMgrInput)));
    FUZZ_CHECK(input != nullptr);
    input->source = LineSource{LineSource_fileRead, LineSource_fileUnget, file};
    input->contextPushed = 0;
    return input;
}

FILE* Messages() {
    static FILE* out = std::fopen("/dev/null", "w");
    FUZZ_CHECK(out != nullptr);
    return out;
}

bool IsCode(int code) {
    return (code >= LUDEF_OK && code <= LUDEF_COMPILE_FAILED) || code == LUDEF_SETTING_REFUSED;
}

// Stores the compiled unit, loads it back and checks that its store is a
// fixed point.
void CheckStored(EngineHandle* engine, void* unit) {
    Sink sink;
    FUZZ_CHECK(qrStoreResource(engine, unit, Sink::Write, &sink, QR_STORE_HOST_ORDER));
    std::vector<uint8_t> again;
    FUZZ_CHECK(CanonicalOfCopy(engine, sink.bytes.data(), sink.bytes.size(), &again));
    FUZZ_CHECK(again == sink.bytes);
}

void Run(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t control = data[0];
    gServed = Served{data + 1, size - 1, false};
    Engine engine;
    FUZZ_CHECK(qrInstallExpressionCompiler(engine));
    FileIOMgr files;
    FUZZ_CHECK(FileIOMgr_init(&files, FILE_CATEGORY_COUNT, Messages(), nullptr));
    files.openInput = OpenServed;
    LudefParser parser;
    LudefParser_init(&parser, engine, &files, LUDEF_ENCODING_8BITS);
    FUZZ_CHECK(LudefParser_setCharset(&parser, nullptr,
                                      (control & 1) != 0 ? "ISO-10646-UCS-4" : "windows-1252",
                                      nullptr) == LUDEF_OK);
    FUZZ_CHECK(LudefParser_setEncoding(&parser, nullptr, (control & 2) != 0 ? "UTF-8" : "8bits",
                                       nullptr) == LUDEF_OK);
    int code = LUDEF_OK;
    LudefInput* input =
        LudefParser_openInput(&parser, nullptr, (control >> 2) & 3u, "top", nullptr);
    FUZZ_CHECK(input != nullptr);
    code = LudefParser_readInput(&parser, input);
    LudefParser_closeInput(&parser, input);
    FUZZ_CHECK(IsCode(code));
    FUZZ_CHECK(files.contexts == nullptr);
    if (code == LUDEF_OK) {
        code = LudefParser_compile(&parser);
        FUZZ_CHECK(code == LUDEF_OK || code == LUDEF_COMPILE_FAILED);
        if (code == LUDEF_OK) CheckStored(engine, parser.resource);
    }
    DrainErrors(engine);
    LudefParser_fini(&parser);
    FileIOMgr_fini(&files);
}

}  // namespace qrfuzz::ludef

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qrfuzz::ludef::Run(data, size);
    return 0;
}
