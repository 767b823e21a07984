// lexicon_tool.cc - wordforge's main (LexiconTool_main).
//
// One run: an engine with the C library's routines, the linguistic kinds
// and the character tables installed; the options; one lexicon resource
// (type 290) fed one add-entry command (105) per line of LEX, trimmed of
// white space and of a UTF-8 byte-order mark, in batches sorted by their
// first bytes (line_batch.h); the compile command (101);
// the store into RES through the tools' file stream. The name in every
// message is "wordforge", whatever argv[0] says.
//
// Nothing is lost silently: a source that cannot be read to its end, a line
// that does not fit in memory and a RES file that cannot be written or
// closed completely each end the run with their own status.
#include "tools/wordforge/lexicon_tool.h"

#include <cstdio>
#include <cstring>

#include "engine/core/qrhr.h"
#include "engine/core/stream_writer.h"
#include "tools/common/line_reader.h"
#include "tools/common/line_source.h"
#include "tools/common/options.h"
#include "tools/common/platform_files.h"
#include "tools/common/text.h"
#include "tools/common/tool_printers.h"
#include "tools/common/tool_stream.h"
#include "tools/wordforge/line_batch.h"
#include "tools/wordforge/lexicon_tool_options.h"
#include "tools/wordforge/tool_platform.h"
#include "tools/wordforge/tool_text.h"

namespace {

constexpr const char* kName = "wordforge";
constexpr const char* kDescription =
    "Make a lexicon resource from a text file containing a lexicon entry per line";
constexpr const char* const kUsages[] = {"%s [OPTION]... [--] LEX RES"};

// The line reader's first capacity and growth, and the first room of the
// 16-bit buffer, in units.
constexpr uint32_t kLineCapacity = 1024;
constexpr uint32_t kLineGrowth = 128;
constexpr size_t kFirstUnits = 1024;

struct Settings {
    ToolTextSettings text;
    uint32_t storeFlags;
    bool verbose;
};

// One run after the command line: the engine, its settings, the two
// operands, and where the messages go.
struct Run {
    EngineHandle* engine;
    const Settings* settings;
    const char* lex;
    const char* res;
    FILE* log;  // standard output, or standard error when RES is "-"
};

void Progress(const Run& run, const char* text) {
    if (run.settings->verbose) std::fprintf(run.log, "%s: %s\n", kName, text);
}

// Sends one line as one entry. Returns the status.
int SendLine(const Run& run, void* lexicon, ToolUnitBuffer* units, const char* begin,
             const char* end) {
    if (!ToolUnitBuffer_reserve(units, static_cast<size_t>(end - begin))) {
        std::fprintf(run.log, "%s: out of memory\n", kName);
        return LEXICON_TOOL_NO_MEMORY;
    }
    // Lines sent as they are go from a copy in the unit buffer: a batch is
    // one large block of its own, and the engine confirms each probe of
    // text in such a block with a system call, where text in the small
    // blocks of the C library's heap needs none.
    const ToolTextSettings& settings = run.settings->text;
    if (settings.ucs4 || settings.encoding != TOOL_TEXT_8BITS) {
        const size_t length = static_cast<size_t>(end - begin);
        char* copy = reinterpret_cast<char*>(units->units);
        if (length > 0) std::memcpy(copy, begin, length);
        begin = copy;
        end = copy + length;
    }
    TextDescriptor text;
    ToolText_describeLine(&settings, begin, end, units, 0, &text);
    if (!qrSendResourceCommand(run.engine, lexicon, QR_CMD_ADD_ENTRY, &text, sizeof text)) {
        if (qrGetLastError(run.engine) == QR_ERR_INVALID_VALUE) {
            std::fprintf(run.log,
                         "%s: failed to parse the lexicon source file, %s.exe may require "
                         "an update.\n",
                         kName, kName);
        } else {
            std::fprintf(run.log, "%s: failed to add an entry to the lexicon\n", kName);
        }
        return LEXICON_TOOL_BUILD_FAILED;
    }
    return LEXICON_TOOL_OK;
}

// Sends the batch's lines in byte order and empties it. Returns the status.
int SendBatch(const Run& run, void* lexicon, ToolUnitBuffer* units, LineBatch* batch) {
    LineBatch_sort(batch);
    int status = LEXICON_TOOL_OK;
    for (uint32_t i = 0; i < batch->count && status == LEXICON_TOOL_OK; ++i) {
        const char* begin = nullptr;
        const char* end = nullptr;
        LineBatch_line(batch, i, &begin, &end);
        status = SendLine(run, lexicon, units, begin, end);
    }
    LineBatch_clear(batch);
    return status;
}

// Sends every line of the open source as one entry, gathered in batches
// (line_batch.h): the lexicon is the same whatever the order of its lines.
// The lines read before the source ends or fails go in before the end or
// the failure is taken. Returns the status.
int AddLines(const Run& run, void* lexicon, LineReader* reader, ToolUnitBuffer* units,
             LineBatch* batch) {
    for (;;) {
        char* begin = nullptr;
        char* end = nullptr;
        int got = LineReader_nextLine(reader, &begin, &end);
        if (got != LINE_READER_LINE) {
            int status = SendBatch(run, lexicon, units, batch);
            if (status != LEXICON_TOOL_OK) return status;
        }
        if (got == LINE_READER_END) return LEXICON_TOOL_OK;
        if (got == LINE_READER_NO_MEMORY) {
            std::fprintf(run.log, "%s: out of memory\n", kName);
            return LEXICON_TOOL_NO_MEMORY;
        }
        if (got != LINE_READER_LINE) {
            std::fprintf(run.log, "%s: failed to read input file `%s'\n", kName, run.lex);
            return LEXICON_TOOL_INPUT_FAILED;
        }
        Text_trimSpace(&begin, &end);
        Text_skipUtf8Bom(&begin, &end);
        if (LineBatch_add(batch, begin, end)) {
            if (LineBatch_full(batch)) {
                int status = SendBatch(run, lexicon, units, batch);
                if (status != LEXICON_TOOL_OK) return status;
            }
            continue;
        }
        // No room: the batch goes first, then the line, into the emptied
        // batch or, longer than any batch, on its own.
        int status = SendBatch(run, lexicon, units, batch);
        if (status == LEXICON_TOOL_OK && !LineBatch_add(batch, begin, end)) {
            status = SendLine(run, lexicon, units, begin, end);
        }
        if (status != LEXICON_TOOL_OK) return status;
    }
}

// Reads LEX into the lexicon. Returns the status.
int ParseSource(const Run& run, void* lexicon) {
    Progress(run, "parsing...");
    FILE* file = PlatformFiles_open(run.lex, "r");
    if (file == nullptr) {
        std::fprintf(run.log, "%s: failed to open input file `%s'\n", kName, run.lex);
        return LEXICON_TOOL_INPUT_FAILED;
    }
    LineSource source{LineSource_fileRead, LineSource_fileUnget, file};
    LineReader reader{};
    ToolUnitBuffer units{};
    LineBatch batch{};
    int status;
    if (!ToolUnitBuffer_init(&units, kFirstUnits) ||
        !LineReader_init(&reader, &source, kLineCapacity, kLineGrowth) ||
        !LineBatch_init(&batch, LINE_BATCH_MAX_LINES, LINE_BATCH_MAX_BYTES)) {
        std::fprintf(run.log, "%s: out of memory\n", kName);
        status = LEXICON_TOOL_NO_MEMORY;
    } else {
        status = AddLines(run, lexicon, &reader, &units, &batch);
    }
    LineBatch_free(&batch);
    LineReader_free(&reader);
    ToolUnitBuffer_free(&units);
    std::fclose(file);
    if (status == LEXICON_TOOL_OK) Progress(run, "done.");
    return status;
}

// Writes the compiled lexicon to RES. Returns the status.
int StoreResource(const Run& run, void* lexicon) {
    StreamWriter writer{};
    if (!ToolStream_openOutputFile(run.engine, &writer, run.res)) {
        std::fprintf(run.log, "%s: failed to create output file `%s'\n", kName, run.res);
        return LEXICON_TOOL_BUILD_FAILED;
    }
    bool stored =
        qrStoreResource(run.engine, lexicon, writer.write, writer.user, run.settings->storeFlags);
    // The C library buffers the file: a full disk or a closed pipe may show
    // only now. The bytes take RES's place only after a store that worked.
    bool closed = ToolStream_closeOutputFile(run.engine, &writer, stored);
    if (!stored || !closed) {
        std::fprintf(run.log, "%s: failed to store output file `%s'\n", kName, run.res);
        return LEXICON_TOOL_STORE_FAILED;
    }
    Progress(run, "done.");
    return LEXICON_TOOL_OK;
}

// Steps after the command line: create, parse, compile, store, release.
int Compile(const Run& run) {
    void* lexicon = qrCreateResource(run.engine, QR_TYPE_LEXICON, nullptr, 0);
    if (lexicon == nullptr) {
        std::fprintf(run.log, "%s: failed to create a lexicon resource\n", kName);
        return LEXICON_TOOL_NO_RESOURCE;
    }
    int status = ParseSource(run, lexicon);
    if (status == LEXICON_TOOL_OK) {
        Progress(run, "compiling...");
        if (!qrSendResourceCommand(run.engine, lexicon, QR_CMD_COMPILE, nullptr, 0)) {
            std::fprintf(run.log, "%s: failed to compile the lexicon\n", kName);
            status = LEXICON_TOOL_BUILD_FAILED;
        }
    }
    if (status == LEXICON_TOOL_OK) {
        Progress(run, "done.");
        Progress(run, "storing...");
        status = StoreResource(run, lexicon);
    }
    qrReleaseResource(run.engine, lexicon);
    return status;
}

// Parses the command line and runs. The engine exists already (so that
// even --help needs a working engine).
int Main(EngineHandle* engine, int argc, char** argv) {
    Settings settings{TOOL_TEXT_DEFAULTS, QR_STORE_HOST_ORDER, false};
    OptionState state{};
    int step;
    while ((step = Options_parseNext(argv, argc, LexiconToolOptions, LEXICON_TOOL_OPTION_COUNT,
                                     &state)) == OPTION_FOUND) {
        const char* value = state.argument;
        switch (state.option->id) {
            case LEXICON_TOOL_OPTION_HELP:
                Tool_printHelp(kName, kDescription, kUsages, 1, LexiconToolOptions,
                               LEXICON_TOOL_OPTION_COUNT);
                return LEXICON_TOOL_OK;
            case LEXICON_TOOL_OPTION_VERSION:
                Tool_printVersion(kName, TOOL_VERSION, TOOL_VERSION_NOTICE);
                return LEXICON_TOOL_OK;
            case LEXICON_TOOL_OPTION_CHARSET:
                if (!ToolText_setCharset(&settings.text, value)) {
                    std::printf("%s: invalid charset name `%s'\n", kName, value);
                    std::printf("  try `--help'\n");
                    return LEXICON_TOOL_SETUP_FAILED;
                }
                break;
            case LEXICON_TOOL_OPTION_ENCODING:
                if (!ToolText_setEncoding(&settings.text, value)) {
                    std::printf("%s: invalid encoding `%s'\n", kName, value);
                    std::printf("  try `--help'\n");
                    return LEXICON_TOOL_SETUP_FAILED;
                }
                break;
            case LEXICON_TOOL_OPTION_BIG_ENDIAN: settings.storeFlags |= QR_STORE_BIG_ENDIAN; break;
            case LEXICON_TOOL_OPTION_LITTLE_ENDIAN:
                settings.storeFlags |= QR_STORE_LITTLE_ENDIAN;
                break;
            case LEXICON_TOOL_OPTION_RAW: settings.storeFlags |= QR_STORE_RAW; break;
            case LEXICON_TOOL_OPTION_VERBOSE: settings.verbose = true; break;
            default: break;
        }
    }
    if (step < 0) {
        Options_printError(kName, LexiconToolOptions, LEXICON_TOOL_OPTION_COUNT, step, &state);
        return step;
    }
    const int operands = step == OPTION_OPERAND ? argc - state.index : 0;
    if (operands != 2) {
        const int code = operands < 2 ? OPTION_ERR_MISSING_ARGUMENT : OPTION_ERR_TOO_MANY_ARGUMENTS;
        Options_printError(kName, LexiconToolOptions, LEXICON_TOOL_OPTION_COUNT, code, &state);
        return code;
    }
    Run run{engine, &settings, argv[state.index], argv[state.index + 1], stdout};
    // With RES on standard output, the messages must not mix into its bytes.
    if (run.res[0] == '-' && run.res[1] == '\0') run.log = stderr;
    return Compile(run);
}

}  // namespace

int LexiconTool_main(int argc, char** argv) {
    PlatformFiles_prepareProcess();
    EngineHandle* engine = qrCreateEngine(0, &ToolPlatformTable);
    if (engine == nullptr) return LEXICON_TOOL_NO_ENGINE;
    int status;
    if (!qrInstallLinguisticKinds(engine) || !qrInstallCharMap(engine)) {
        status = LEXICON_TOOL_SETUP_FAILED;
    } else {
        status = Main(engine, argc, argv);
    }
    qrDestroyEngine(engine);
    return status;
}
