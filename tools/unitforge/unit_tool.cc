// unit_tool.cc - unitforge's main (UnitTool_main).
//
// One run, in this order: the file manager with its four categories, each
// searching "." first; the options (-I and -R add directories); exactly
// two operands; the default resource directory, four levels above the
// program's own directory, after the -R ones; an engine with the C
// library's routines, the linguistic kinds, the character tables and the
// expression compiler; the LUDEF parser over the top file (its kind from
// its extension); the compile command; the store into RES. The name in
// every message is "unitforge", whatever argv[0] says.
//
// A top file that cannot be opened is reported and the run goes on to the
// compile, which then fails for want of a resource: the status is that of
// the compile. A store is a success only when every byte reached RES.
#include "tools/unitforge/unit_tool.h"

#include <cstdio>
#include <cstring>

#include "engine/core/qrhr.h"
#include "tools/charforge/path.h"
#include "tools/common/options.h"
#include "tools/common/platform_files.h"
#include "tools/common/tool_printers.h"
#include "tools/unitforge/byte_string.h"
#include "tools/unitforge/file_io_mgr.h"
#include "tools/unitforge/ludef_parser.h"
#include "tools/unitforge/unit_tool_errors.h"
#include "tools/unitforge/unit_tool_options.h"
#include "tools/wordforge/tool_platform.h"
#include "tools/wordforge/tool_text.h"

namespace {

constexpr const char* kName = "unitforge";
constexpr const char* kDescription = "Make a lexical unit resource RES from a given definition LUDEF";
constexpr const char* const kUsages[] = {"%s [OPTION]... [--] LUDEF RES"};

// The extensions of each category, by index.
constexpr const char* kExtensions[FILE_CATEGORY_COUNT] = {
    ".ludef", ".string-list;.sl;.lex", ".regex-list;.rl", ".res"};

// What replaces the program's file name to give the default resource
// directory.
constexpr const char* kResourceDirectory = "..\\..\\..\\..\\res";

// The first room for the program's path; it doubles until the path fits.
constexpr uint32_t kModulePathRoom = 1024;
constexpr uint32_t kModulePathLimit = 1u << 20;

struct Settings {
    const char* charset;
    const char* encoding;
    uint32_t storeFlags;
    bool verbose;
};

void NoMemory(FILE* out) { std::fprintf(out, "internal error: out of memory\n"); }

// Adds the default resource directory: the program's path with its file
// name replaced by kResourceDirectory (the whole path, when it has no
// separator after its first byte). False when there is no memory.
bool AddDefaultResourceDirectory(FileIOMgr* files) {
    ByteString path;
    ByteString_init(&path);
    uint32_t length = 0;
    for (uint32_t room = kModulePathRoom; room <= kModulePathLimit; room *= 2) {
        if (!ByteString_reserve(&path, room)) {
            ByteString_free(&path);
            return false;
        }
        length = Path_moduleFileName(path.data, room);
        if (length < room) break;
        length = 0;  // cut: try a larger room; an unknown path stays empty
    }
    const char* separator = path.data != nullptr ? Path_lastSeparator(path.data, path.data + length)
                                                 : nullptr;
    path.length = separator != nullptr && separator != path.data
                      ? static_cast<uint32_t>(separator - path.data)
                      : 0;
    const bool added = (path.length == 0 || ByteString_appendChar(&path, '\\')) &&
                       ByteString_append(&path, kResourceDirectory, BYTE_STRING_TO_NUL) &&
                       FileIOMgr_addPath(files, FILE_CATEGORY_RESOURCE, ByteString_cStr(&path));
    ByteString_free(&path);
    return added;
}

// The options. Returns UNIT_TOOL_OK with the operands' first index in
// *first to go on; any other result ends the run with it (-1 also for
// help and version, whose status is 0: *first is then -1).
int ParseOptions(int argc, char** argv, FileIOMgr* files, Settings* settings, int* first) {
    *first = -1;
    OptionState state{};
    int step;
    while ((step = Options_parseNext(argv, argc, UnitToolOptions, UNIT_TOOL_OPTION_COUNT,
                                     &state)) == OPTION_FOUND) {
        const char* value = state.argument;
        bool added = true;
        switch (state.option->id) {
            case UNIT_TOOL_OPTION_HELP:
                Tool_printHelp(kName, kDescription, kUsages, 1, UnitToolOptions,
                               UNIT_TOOL_OPTION_COUNT);
                return UNIT_TOOL_OK;
            case UNIT_TOOL_OPTION_VERSION:
                Tool_printVersion(kName, TOOL_VERSION, TOOL_VERSION_NOTICE);
                return UNIT_TOOL_OK;
            case UNIT_TOOL_OPTION_INCLUDE_DIRECTORY:
                for (uint32_t i = FILE_CATEGORY_LUDEF; i <= FILE_CATEGORY_REGEX_LIST; ++i) {
                    added = added && FileIOMgr_addPath(files, i, value);
                }
                break;
            case UNIT_TOOL_OPTION_RESOURCE_DIRECTORY:
                added = FileIOMgr_addPath(files, FILE_CATEGORY_RESOURCE, value);
                break;
            case UNIT_TOOL_OPTION_CHARSET:
                if (std::strcmp(value, TOOL_CHARSET_WINDOWS_1252) != 0 &&
                    std::strcmp(value, TOOL_CHARSET_UCS4) != 0) {
                    std::printf("%s: invalid charset name `%s'\n", kName, value);
                    std::printf("  try `--help'\n");
                    return UNIT_TOOL_SETUP_FAILED;
                }
                settings->charset = value;
                break;
            case UNIT_TOOL_OPTION_ENCODING:
                if (std::strcmp(value, TOOL_ENCODING_8BITS) != 0 &&
                    std::strcmp(value, TOOL_ENCODING_UTF8) != 0) {
                    std::printf("%s: invalid encoding `%s'\n", kName, value);
                    std::printf("  try `--help'\n");
                    return UNIT_TOOL_SETUP_FAILED;
                }
                settings->encoding = value;
                break;
            case UNIT_TOOL_OPTION_BIG_ENDIAN: settings->storeFlags |= QR_STORE_BIG_ENDIAN; break;
            case UNIT_TOOL_OPTION_LITTLE_ENDIAN:
                settings->storeFlags |= QR_STORE_LITTLE_ENDIAN;
                break;
            case UNIT_TOOL_OPTION_RAW: settings->storeFlags |= QR_STORE_RAW; break;
            case UNIT_TOOL_OPTION_VERBOSE: settings->verbose = true; break;
            default: break;
        }
        if (!added) {
            NoMemory(stdout);
            return UNIT_TOOL_SETUP_FAILED;
        }
    }
    if (step < 0) {
        Options_printError(kName, UnitToolOptions, UNIT_TOOL_OPTION_COUNT, step, &state);
        return step;
    }
    const int operands = step == OPTION_OPERAND ? argc - state.index : 0;
    if (operands != 2) {
        const int code = operands < 2 ? OPTION_ERR_MISSING_ARGUMENT : OPTION_ERR_TOO_MANY_ARGUMENTS;
        Options_printError(kName, UnitToolOptions, UNIT_TOOL_OPTION_COUNT, code, &state);
        return code;
    }
    *first = state.index;
    return UNIT_TOOL_OK;
}

void Progress(FILE* log, const Settings& settings, const char* text) {
    if (settings.verbose) std::fprintf(log, "%s: %s\n", kName, text);
}

// Writes the parser's resource to RES. Returns the status.
int Store(EngineHandle* engine, FileIOMgr* files, void* resource, const char* res,
          const Settings& settings) {
    FILE* out = files->errorStream;
    FileIOMgrOutput* output = files->openOutput(files, res);
    if (output == nullptr) {
        std::fprintf(out, "error: failed to store the lexical unit resource\n");
        return UNIT_TOOL_STORE_FAILED;
    }
    const bool stored = qrStoreResource(engine, resource, output->write, output, settings.storeFlags);
    // The C library buffers the file: a full disk or a closed pipe may show
    // only now. The bytes take RES's place only after a store that worked.
    const bool closed = files->closeOutput(files, output, stored);
    if (!stored || !closed) {
        std::fprintf(out, "error: failed to store the lexical unit resource\n");
        if (!stored) UnitTool_printEngineErrors(engine, out);
        return UNIT_TOOL_STORE_FAILED;
    }
    Progress(out, settings, "done.");
    return UNIT_TOOL_OK;
}

// The steps from the engine on. Returns the status.
int Build(FileIOMgr* files, const Settings& settings, const char* ludef, const char* res) {
    FILE* log = files->errorStream;
    EngineHandle* engine = qrCreateEngine(0, &ToolPlatformTable);
    if (engine == nullptr) std::fprintf(log, "%s: error: failed to install the QrHR API\n", kName);
    if (!qrInstallLinguisticKinds(engine) || !qrInstallCharMap(engine) ||
        !qrInstallExpressionCompiler(engine)) {
        std::fprintf(log, "%s: error: failed to install the QrHR API\n", kName);
        qrDestroyEngine(engine);
        return UNIT_TOOL_SETUP_FAILED;
    }
    LudefParser parser;
    LudefParser_init(&parser, engine, files, LUDEF_ENCODING_8BITS);
    LudefParser_setCharset(&parser, nullptr, settings.charset, nullptr);
    LudefParser_setEncoding(&parser, nullptr, settings.encoding, nullptr);

    Progress(log, settings, "parsing...");
    int status = LUDEF_OK;
    const uint32_t kind = FileIOMgr_categoryOf(files, ludef, -1, FILE_CATEGORY_LUDEF);
    if (LudefInput* input = LudefParser_openInput(&parser, nullptr, kind, ludef, nullptr)) {
        status = LudefParser_readInput(&parser, input);
        LudefParser_closeInput(&parser, input);
    }
    if (status == LUDEF_OK) {
        Progress(log, settings, "done.");
        Progress(log, settings, "compiling...");
        status = LudefParser_compile(&parser);
    }
    if (status == LUDEF_OK) {
        Progress(log, settings, "done.");
        Progress(log, settings, "storing...");
        status = Store(engine, files, parser.resource, res, settings);
    }
    LudefParser_fini(&parser);
    qrDestroyEngine(engine);
    return status;
}

}  // namespace

bool UnitTool_fillCategories(FileIOMgr* files) {
    for (uint32_t i = 0; i < FILE_CATEGORY_COUNT; ++i) {
        if (!FileIOMgr_addPath(files, i, ".") || !FileIOMgr_addExtensions(files, i, kExtensions[i])) {
            return false;
        }
    }
    return true;
}

int UnitTool_main(int argc, char** argv) {
    PlatformFiles_prepareProcess();
    FileIOMgr files;
    if (!FileIOMgr_init(&files, FILE_CATEGORY_COUNT, stdout, nullptr) || !UnitTool_fillCategories(&files)) {
        NoMemory(stdout);
        FileIOMgr_fini(&files);
        return UNIT_TOOL_SETUP_FAILED;
    }
    Settings settings{TOOL_CHARSET_WINDOWS_1252, TOOL_ENCODING_8BITS, QR_STORE_HOST_ORDER, false};
    int first = -1;
    int status = ParseOptions(argc, argv, &files, &settings, &first);
    if (status == UNIT_TOOL_OK && first >= 0) {
        const char* ludef = argv[first];
        const char* res = argv[first + 1];
        // With RES on standard output, the messages must not mix into its
        // bytes.
        if (std::strcmp(res, "-") == 0) files.errorStream = stderr;
        if (settings.verbose) files.logStream = files.errorStream;
        if (!AddDefaultResourceDirectory(&files)) {
            NoMemory(files.errorStream);
            status = UNIT_TOOL_SETUP_FAILED;
        } else {
            status = Build(&files, settings, ludef, res);
        }
    }
    FileIOMgr_fini(&files);
    return status;
}
