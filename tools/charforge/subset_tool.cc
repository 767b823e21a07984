// subset_tool.cc - charforge's main (SubsetTool_main).
//
// One run: an engine with the C library's routines and the character tables
// (not the linguistic kinds, which charforge does without); one subset
// knowledge resource (type 50), created before the options are parsed; the
// disable-all rule (command 1 with no text); one enable command (0) per
// line of every input, trimmed of white space and of a UTF-8 byte-order
// mark; the store into RES through the tools' file stream. There is no
// compile step.
//
// The operands name the inputs and RES. Each operand from the first on is
// looked at by its extension (from its last '.'): none, or ".res", makes it
// RES and ends the list; ".ass" stands for the lists "prefix" + piece +
// ".sk" of every '+'-separated piece of its base name; any other makes it
// one input; the last operand is RES whatever its extension. RES never
// replaces a file that is not a RES file (a list named as RES by a slip).
//
// The messages name the program "charforge", except the two "failed to
// edit" messages, which name it by argv[0].
#include "tools/charforge/subset_tool.h"

#include <cstdio>
#include <cstring>

#include "engine/core/chunk.h"
#include "engine/core/qrhr.h"
#include "engine/core/stream_writer.h"
#include "tools/charforge/path.h"
#include "tools/charforge/subset_tool_options.h"
#include "tools/common/line_reader.h"
#include "tools/common/line_source.h"
#include "tools/common/options.h"
#include "tools/common/platform_files.h"
#include "tools/common/text.h"
#include "tools/common/tool_printers.h"
#include "tools/common/tool_stream.h"
#include "tools/wordforge/tool_platform.h"
#include "tools/wordforge/tool_text.h"

namespace {

constexpr const char* kName = "charforge";
constexpr const char* kDescription =
    "Make a subset knowledge resource `RES' out of a text file `SK' containing the characters "
    "to enable";
constexpr const char* const kUsages[] = {"%s [OPTION]... [--] SK RES"};

// The line reader's first capacity and growth, and the first room of the
// 16-bit buffer, in units.
constexpr uint32_t kLineCapacity = 1024;
constexpr uint32_t kLineGrowth = 128;
constexpr size_t kFirstUnits = 1024;

// The replacement code of every text charforge sends.
constexpr uint32_t kReplacement = 0xBF;

struct Settings {
    ToolTextSettings text;
    uint32_t storeFlags;
    bool verbose;
};

// The inputs, in reading order, and RES.
struct InputList {
    char names[SUBSET_TOOL_MAX_INPUTS][SUBSET_TOOL_MAX_NAME + 1];
    int count;
    const char* res;
};

// One run after the command line.
struct Run {
    EngineHandle* engine;
    void* subset;
    const Settings* settings;
    const char* argv0;  // the name of the two "failed to edit" messages
    FILE* log;          // standard output, or standard error when RES is "-"
};

void Progress(const Run& run, const char* text) {
    if (run.settings->verbose) std::fprintf(run.log, "%s: %s\n", kName, text);
}

bool IsName(const char* text, const char* name) { return std::strcmp(text, name) == 0; }

// Appends the name [a, a + aLength) + [b, b + bLength) + suffix. False when
// the list is full or the name would be longer than SUBSET_TOOL_MAX_NAME.
enum AddResult { ADD_OK, ADD_TOO_MANY, ADD_TOO_LONG };
AddResult AddName(InputList* list, const char* a, size_t aLength, const char* b, size_t bLength,
                  const char* suffix) {
    if (list->count == SUBSET_TOOL_MAX_INPUTS) return ADD_TOO_MANY;
    const size_t suffixLength = std::strlen(suffix);
    const size_t max = SUBSET_TOOL_MAX_NAME;
    if (aLength > max || bLength > max - aLength || suffixLength > max - aLength - bLength) {
        return ADD_TOO_LONG;
    }
    char* name = list->names[list->count++];
    std::memcpy(name, a, aLength);
    std::memcpy(name + aLength, b, bLength);
    std::memcpy(name + aLength + bLength, suffix, suffixLength + 1);
    return ADD_OK;
}

// Adds the inputs that one operand stands for (it is not RES).
AddResult AddOperand(InputList* list, const char* operand, const char* ext) {
    const char* zero = operand + std::strlen(operand);
    if (!IsName(ext, ".ass")) {
        return AddName(list, operand, static_cast<size_t>(zero - operand), "", 0, "");
    }
    const char* base = Path_baseName(operand, zero);
    const size_t prefixLength = static_cast<size_t>(base - operand);
    for (const char* piece = base;;) {
        const char* stop = piece;
        while (stop < ext && *stop != '+') ++stop;
        AddResult added =
            AddName(list, operand, prefixLength, piece, static_cast<size_t>(stop - piece), ".sk");
        if (added != ADD_OK || stop == ext) return added;
        piece = stop + 1;
    }
}

// Builds the input list and RES from the operands argv[first..argc). False,
// with the message printed, when the inputs exceed the list's limits.
bool BuildInputList(InputList* list, char** argv, int first, int argc, FILE* log) {
    list->count = 0;
    list->res = nullptr;
    for (int i = first; i < argc; ++i) {
        const char* operand = argv[i];
        const char* ext = Path_lastDot(operand, operand + std::strlen(operand));
        if (ext == nullptr || IsName(ext, ".res") || i == argc - 1) {
            list->res = operand;
            return true;
        }
        switch (AddOperand(list, operand, ext)) {
            case ADD_OK: break;
            case ADD_TOO_MANY:
                std::fprintf(log, "%s: too many input files in `%s' (at most %d)\n", kName,
                             operand, SUBSET_TOOL_MAX_INPUTS);
                return false;
            case ADD_TOO_LONG:
                std::fprintf(log, "%s: input file name too long in `%s' (at most %d bytes)\n",
                             kName, operand, SUBSET_TOOL_MAX_NAME);
                return false;
        }
    }
    return true;
}

// The RES operand among argv[first..argc), by the rules of BuildInputList.
const char* ResOperand(char** argv, int first, int argc) {
    for (int i = first; i < argc - 1; ++i) {
        const char* ext = Path_lastDot(argv[i], argv[i] + std::strlen(argv[i]));
        if (ext == nullptr || IsName(ext, ".res")) return argv[i];
    }
    return argv[argc - 1];
}

// Whether RES may be written over: "-", a name of nothing yet, something
// other than a regular file (a device; a directory, which the open then
// refuses), an empty file, or a file that begins with a chunk header, that
// is a RES file. By the operand rules a slip such as `charforge latin
// out.res` makes the list latin RES; a list, or any other file that was
// not written as a RES file, is never replaced.
bool MayReplace(const char* res) {
    if (IsName(res, "-")) return true;
    PlatformFileStatus status;
    if (!PlatformFiles_stat(res, &status)) return true;
    if (status.kind != PLATFORM_FILE_REGULAR || status.size == 0) return true;
    FILE* file = PlatformFiles_open(res, "rb");
    if (file == nullptr) return false;
    unsigned char header[CHUNK_HEADER_SIZE];
    const size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    if (got < sizeof header) return false;
    const u16 little = static_cast<u16>(header[0] | header[1] << 8);
    const u16 big = static_cast<u16>(header[0] << 8 | header[1]);
    return Chunk_isValidTag(little) || Chunk_isValidTag(big);
}

// Sends every line of one open input as enable rules. Returns the status.
int AddLines(const Run& run, const char* input, LineReader* reader, ToolUnitBuffer* units) {
    for (;;) {
        char* begin = nullptr;
        char* end = nullptr;
        int got = LineReader_nextLine(reader, &begin, &end);
        if (got == LINE_READER_END) return SUBSET_TOOL_OK;
        if (got == LINE_READER_NO_MEMORY) {
            std::fprintf(run.log, "%s: out of memory\n", kName);
            return SUBSET_TOOL_NO_MEMORY;
        }
        if (got != LINE_READER_LINE) {
            std::fprintf(run.log, "%s: failed to read input file `%s'\n", kName, input);
            return SUBSET_TOOL_INPUT_FAILED;
        }
        Text_trimSpace(&begin, &end);
        Text_skipUtf8Bom(&begin, &end);
        if (!ToolUnitBuffer_reserve(units, static_cast<size_t>(end - begin))) {
            std::fprintf(run.log, "%s: out of memory\n", kName);
            return SUBSET_TOOL_NO_MEMORY;
        }
        // An empty line is sent as an empty text, never as a NULL one (which
        // would disable every code): it adds no rule.
        TextDescriptor text;
        ToolText_describeLine(&run.settings->text, begin, end, units, kReplacement, &text);
        if (!qrSendResourceCommand(run.engine, run.subset, QR_CMD_SUBSET_ENABLE, &text,
                                   sizeof text)) {
            if (qrGetLastError(run.engine) == QR_ERR_INVALID_VALUE) {
                std::fprintf(run.log,
                             "%s: failed to parse the subset knowledge source file, %s.exe may "
                             "require an update.\n",
                             kName, kName);
            } else {
                std::fprintf(run.log, "%s: failed to edit the subset knowledge\n", run.argv0);
            }
            return SUBSET_TOOL_BUILD_FAILED;
        }
    }
}

// Reads one input into the resource. Returns the status.
int ParseInput(const Run& run, const char* input, ToolUnitBuffer* units) {
    if (run.settings->verbose) std::fprintf(run.log, "%s: parsing : %s\n", kName, input);
    FILE* file = PlatformFiles_open(input, "r");
    if (file == nullptr) {
        std::fprintf(run.log, "%s: failed to open input file `%s'\n", kName, input);
        return SUBSET_TOOL_INPUT_FAILED;
    }
    LineSource source{LineSource_fileRead, LineSource_fileUnget, file};
    LineReader reader{};
    int status;
    if ((units->units == nullptr && !ToolUnitBuffer_init(units, kFirstUnits)) ||
        !LineReader_init(&reader, &source, kLineCapacity, kLineGrowth)) {
        std::fprintf(run.log, "%s: out of memory\n", kName);
        status = SUBSET_TOOL_NO_MEMORY;
    } else {
        status = AddLines(run, input, &reader, units);
    }
    LineReader_free(&reader);
    std::fclose(file);
    return status;
}

// Writes the resource to RES. Returns the status.
int StoreResource(const Run& run, const char* res) {
    StreamWriter writer{};
    if (!ToolStream_openOutputFile(run.engine, &writer, res)) {
        std::fprintf(run.log, "%s: failed to create output file `%s'\n", kName, res);
        return SUBSET_TOOL_BUILD_FAILED;
    }
    bool stored = qrStoreResource(run.engine, run.subset, writer.write, writer.user,
                                  run.settings->storeFlags);
    // The C library buffers the file: a full disk or a closed pipe may show
    // only now. The bytes take RES's place only after a store that worked.
    bool closed = ToolStream_closeOutputFile(run.engine, &writer, stored);
    if (!stored || !closed) {
        std::fprintf(run.log, "%s: failed to store output file `%s'\n", kName, res);
        return SUBSET_TOOL_STORE_FAILED;
    }
    Progress(run, "done.");
    return SUBSET_TOOL_OK;
}

// Steps after the operands were counted: the input list, the disable-all
// rule, every input, the store. Returns the status.
int BuildResource(Run& run, char** argv, int first, int argc) {
    // With RES on standard output, the messages must not mix into its bytes.
    run.log = IsName(ResOperand(argv, first, argc), "-") ? stderr : stdout;
    InputList list;
    if (!BuildInputList(&list, argv, first, argc, run.log)) return SUBSET_TOOL_INPUT_FAILED;
    if (!MayReplace(list.res)) {
        std::fprintf(run.log, "%s: will not replace `%s', which is not a RES file\n", kName,
                     list.res);
        return SUBSET_TOOL_INPUT_FAILED;
    }

    // A NULL text adds the one rule that disables every code.
    TextDescriptor all{1, 0, run.settings->text.encoding, nullptr, nullptr, kReplacement};
    if (!qrSendResourceCommand(run.engine, run.subset, QR_CMD_SUBSET_DISABLE, &all,
                               sizeof all)) {
        std::fprintf(run.log, "%s: failed to edit the subset knowledge\n", run.argv0);
        return SUBSET_TOOL_INVALID;
    }

    Progress(run, "parsing...");
    ToolUnitBuffer units{};
    int status = SUBSET_TOOL_OK;
    for (int i = 0; i < list.count && status == SUBSET_TOOL_OK; ++i) {
        status = ParseInput(run, list.names[i], &units);
    }
    ToolUnitBuffer_free(&units);
    if (status != SUBSET_TOOL_OK) return status;
    Progress(run, "done.");
    Progress(run, "storing...");
    return StoreResource(run, list.res);
}

// Parses the command line and runs, with the resource created.
int Main(EngineHandle* engine, void* subset, int argc, char** argv) {
    Settings settings{TOOL_TEXT_DEFAULTS, QR_STORE_HOST_ORDER, false};
    OptionState state{};
    int step;
    while ((step = Options_parseNext(argv, argc, SubsetToolOptions, SUBSET_TOOL_OPTION_COUNT,
                                     &state)) == OPTION_FOUND) {
        const char* value = state.argument;
        switch (state.option->id) {
            case SUBSET_TOOL_OPTION_HELP:
                Tool_printHelp(kName, kDescription, kUsages, 1, SubsetToolOptions,
                               SUBSET_TOOL_OPTION_COUNT);
                return SUBSET_TOOL_OK;
            case SUBSET_TOOL_OPTION_VERSION:
                Tool_printVersion(kName, TOOL_VERSION, TOOL_VERSION_NOTICE);
                return SUBSET_TOOL_OK;
            case SUBSET_TOOL_OPTION_CHARSET:
                if (!ToolText_setCharset(&settings.text, value)) {
                    std::printf("%s: invalid charset name `%s'\n", kName, value);
                    std::printf("  try `--help'\n");
                    return SUBSET_TOOL_INVALID;
                }
                break;
            case SUBSET_TOOL_OPTION_ENCODING:
                if (!ToolText_setEncoding(&settings.text, value)) {
                    std::printf("%s: invalid encoding `%s'\n", kName, value);
                    std::printf("  try `--help'\n");
                    return SUBSET_TOOL_INVALID;
                }
                break;
            case SUBSET_TOOL_OPTION_BIG_ENDIAN: settings.storeFlags |= QR_STORE_BIG_ENDIAN; break;
            case SUBSET_TOOL_OPTION_LITTLE_ENDIAN:
                settings.storeFlags |= QR_STORE_LITTLE_ENDIAN;
                break;
            case SUBSET_TOOL_OPTION_RAW: settings.storeFlags |= QR_STORE_RAW; break;
            case SUBSET_TOOL_OPTION_VERBOSE: settings.verbose = true; break;
            default: break;
        }
    }
    if (step < 0) {
        Options_printError(kName, SubsetToolOptions, SUBSET_TOOL_OPTION_COUNT, step, &state);
        return step;
    }
    const int operands = step == OPTION_OPERAND ? argc - state.index : 0;
    if (operands != 2) {
        const int code = operands < 2 ? OPTION_ERR_MISSING_ARGUMENT : OPTION_ERR_TOO_MANY_ARGUMENTS;
        Options_printError(kName, SubsetToolOptions, SUBSET_TOOL_OPTION_COUNT, code, &state);
        return code;
    }
    Run run{engine, subset, &settings, argv[0], stdout};
    return BuildResource(run, argv, state.index, argc);
}

}  // namespace

int SubsetTool_main(int argc, char** argv) {
    PlatformFiles_prepareProcess();
    EngineHandle* engine = qrCreateEngine(0, &ToolPlatformTable);
    if (engine == nullptr) return SUBSET_TOOL_NO_ENGINE;
    if (!qrInstallCharMap(engine)) {
        qrDestroyEngine(engine);
        return SUBSET_TOOL_SETUP_FAILED;
    }
    void* subset = qrCreateResource(engine, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    if (subset == nullptr) {
        std::printf("%s: failed to create a subset knowledge resource\n", kName);
        qrDestroyEngine(engine);
        return SUBSET_TOOL_SETUP_FAILED;
    }
    int status = Main(engine, subset, argc, argv);
    qrReleaseResource(engine, subset);
    qrDestroyEngine(engine);
    return status;
}
