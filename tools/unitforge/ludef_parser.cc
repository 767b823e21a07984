// ludef_parser.cc - the LUDEF parser (LudefParser).
//
// The file reads in the order of the grammar: a line is a statement
// (NAME / FREQ = RIGHT), a RIGHT that starts with '@' is a directive, any
// other a definition; then the setters the directives call, the readers of
// the four input kinds, and the inputs themselves.
//
// Imports nest: an @import opens its input, reads it whole and closes it
// before the next line of the importing file, so the open inputs form one
// chain through their parents, and a name or frequency given on an import
// statement is seen by everything the imported file defines. The chain is
// bounded (LUDEF_MAX_IMPORT_DEPTH), and a definition file that is already
// open on it is refused, so that no definition can read itself without end
// (a file may be read as a list or a resource while it is open as a
// definition: a list imports nothing).
//
// Every message quotes only the item it names, byte for byte; the ranges
// it quotes come from lines of any length and may hold any byte.
#include "tools/unitforge/ludef_parser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/line_reader.h"
#include "tools/common/line_source.h"
#include "tools/common/text.h"
#include "tools/unitforge/byte_string.h"
#include "tools/unitforge/text_scan.h"
#include "tools/unitforge/unit_tool_errors.h"

const char* const LudefDirectiveNames[LUDEF_DIRECTIVE_COUNT] = {"import", "set", "enable",
                                                                "disable"};
const char* const LudefImportTypeNames[LUDEF_IMPORT_TYPE_COUNT] = {"ludef", "string-list",
                                                                   "regex-list", "resource"};
const char* const LudefVariableNames[LUDEF_VARIABLE_COUNT] = {
    "charset",
    "encoding",
    "frequency-scale",
    "reserved-recognition-paths",
    "recognition-path-limit",
    "recognition-paths-limit",
};
const char* const LudefFlagNames[LUDEF_FLAG_COUNT] = {"start-of-line", "end-of-line",
                                                      "casing-rules"};

namespace {

enum Directive { DIRECTIVE_IMPORT = 0, DIRECTIVE_SET = 1, DIRECTIVE_ENABLE = 2, DIRECTIVE_DISABLE = 3 };
enum Variable {
    VARIABLE_CHARSET = 0,
    VARIABLE_ENCODING = 1,
    VARIABLE_FREQUENCY_SCALE = 2,
    VARIABLE_RESERVED_PATHS = 3,
    VARIABLE_PATH_LIMIT = 4,
    VARIABLE_PATHS_LIMIT = 5,
};
enum Flag { FLAG_START_OF_LINE = 0, FLAG_END_OF_LINE = 1, FLAG_CASING_RULES = 2 };

// The line reader of every input: its first capacity and its growth.
constexpr uint32_t kLineCapacity = 20;
constexpr uint32_t kLineGrowth = 10;

// A directive keeps this many tokens; more are counted.
constexpr int kMaxTokens = 10;

// The bytes that a string list escapes, so that its lines match literally:
// the specials of the expression syntax.
constexpr char kSpecials[] = "*+?|().[]{}\\%$";

// The KnowledgeInfo flags of the settings the parser sends.
constexpr uint32_t kInfoReservedPaths = 0x04;
constexpr uint32_t kInfoCasingRules = 0x08;
constexpr uint32_t kInfoPathLimit = 0x20;

// The first word of the define and import records, which the receiver
// does not read.
constexpr uint32_t kRecordMode = 1;

struct Range {
    const char* begin;
    const char* end;
};

Range RangeOf(const char* begin, const char* end) {
    return {begin, end != nullptr ? end : begin + std::strlen(begin)};
}

// ---- Messages ---------------------------------------------------------------------

FILE* Out(const LudefParser* parser) { return parser->fileManager->errorStream; }

// Prints before, the bytes of item, then after.
void Say(const LudefParser* parser, const char* before, Range item = {nullptr, nullptr},
         const char* after = "") {
    FILE* out = Out(parser);
    if (out == nullptr) return;
    std::fputs(before, out);
    if (item.begin != item.end) {
        std::fwrite(item.begin, 1, static_cast<size_t>(item.end - item.begin), out);
    }
    std::fputs(after, out);
}

// "NAME, LINE: " of an input.
void SayAt(const LudefParser* parser, const LudefInput* input) {
    if (Out(parser) != nullptr) std::fprintf(Out(parser), "%s, %d: ", input->name, input->lineNumber);
}

// "NAME, line LINE: " of an input, when there is one.
void SayAtLine(const LudefParser* parser, const LudefInput* input) {
    if (input != nullptr && Out(parser) != nullptr) {
        std::fprintf(Out(parser), "%s, line %d: ", input->name, input->lineNumber);
    }
}

// "NAME, LINE: " of the importing input, when there is one.
void SayAtParent(const LudefParser* parser, const LudefInput* input) {
    if (input->parent != nullptr) SayAt(parser, input->parent);
}

void SayEngineErrors(const LudefParser* parser) {
    if (Out(parser) != nullptr) UnitTool_printEngineErrors(parser->engine, Out(parser));
}

// ---- The resource -------------------------------------------------------------------

// Creates the lexical unit when it does not exist yet. atLine: the input
// whose "line" prefix the failure message takes (NULL: none).
int EnsureResource(LudefParser* parser, const LudefInput* atLine) {
    if (parser->resource != nullptr) return LUDEF_OK;
    parser->resource = qrCreateResource(parser->engine, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
    if (parser->resource != nullptr) return LUDEF_OK;
    SayAtLine(parser, atLine);
    Say(parser, "error: failed to create the lexical unit resource\n");
    SayEngineErrors(parser);
    return LUDEF_NO_RESOURCE;
}

// The name and frequency that a definition of this input gets: those of
// the nearest input of the chain, this one first, that has a statement
// name; none: the main expression, frequency 0.
const LudefInput* NamedInput(const LudefInput* input) {
    for (; input != nullptr; input = input->parent) {
        if (input->statementName != input->statementNameEnd) return input;
    }
    return nullptr;
}

// ---- Numbers -------------------------------------------------------------------------

// Reads [begin, end) as a number that is the whole text ("%f%c" giving
// exactly one conversion). False for anything else, a text with a NUL byte
// (which would end it early) included.
bool ReadNumber(Range text, float* value) {
    if (std::memchr(text.begin, '\0', static_cast<size_t>(text.end - text.begin)) != nullptr) {
        return false;
    }
    ByteString copy;
    ByteString_init(&copy);
    bool read = false;
    if (ByteString_assign(&copy, text.begin, text.end - text.begin)) {
        char after = 0;
        read = std::sscanf(ByteString_cStr(&copy), "%f%c", value, &after) == 1;
    }
    ByteString_free(&copy);
    return read;
}

// A frequency of 0 to 100 as its byte: v x 2.55 - 127 in double precision,
// truncated toward zero (0 -> -127, 50 -> 0, 100 -> 127).
int8_t FrequencyByte(float value) {
    double byte = std::trunc(static_cast<double>(value) * 2.55 - 127.0);
    if (byte < LUDEF_FREQUENCY_LOW) byte = LUDEF_FREQUENCY_LOW;
    if (byte > LUDEF_FREQUENCY_HIGH) byte = LUDEF_FREQUENCY_HIGH;
    return static_cast<int8_t>(byte);
}

// The stored form of a recognition value of 0 to 1: the value times 2^-16,
// truncated.
uint32_t RecognitionField(float value) {
    return static_cast<uint32_t>(static_cast<double>(value) * (1.0 / 65536.0));
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips one pair of enclosing double quotes from a text longer than one
// byte.
Range Unquoted(Range text) {
    if (text.end - text.begin > 1 && text.begin[0] == '"' && text.end[-1] == '"') {
        return {text.begin + 1, text.end - 1};
    }
    return text;
}

// ---- Definitions -------------------------------------------------------------------

// A text as the engine is to read it: converted from windows-1252 to
// 16-bit code points, or its bytes as they are.
struct EngineText {
    uint16_t* units;  // the conversion, NULL when the bytes go as they are
    const void* begin;
    const void* end;
};

bool ConvertText(Range text, bool convert, EngineText* out) {
    out->units = nullptr;
    if (!convert) {
        out->begin = text.begin;
        out->end = text.end;
        return true;
    }
    const size_t n = static_cast<size_t>(text.end - text.begin);
    out->units = static_cast<uint16_t*>(std::malloc((n + 1) * sizeof(uint16_t)));
    if (out->units == nullptr) return false;
    Text_decodeWindows1252(reinterpret_cast<const uint8_t*>(text.begin), out->units,
                           static_cast<int>(n));
    out->begin = out->units;
    out->end = out->units + n;
    return true;
}

}  // namespace

int LudefParser_define(LudefParser* parser, LudefInput* input, const char* begin,
                       const char* end) {
    int code = EnsureResource(parser, nullptr);
    if (code != LUDEF_OK) return code;
    const LudefInput* named = NamedInput(input);
    const Range name = named != nullptr ? Range{named->statementName, named->statementNameEnd}
                                        : Range{nullptr, nullptr};
    const int8_t frequency = named != nullptr ? named->frequency : 0;
    const bool convert =
        input->encoding == LUDEF_ENCODING_8BITS && input->charset == LUDEF_CHARSET_WINDOWS_1252;
    EngineText text{};
    EngineText nameText{};
    if (!ConvertText({begin, end}, convert, &text) || !ConvertText(name, convert, &nameText)) {
        std::free(text.units);
        Say(parser, "internal error: out of memory\n");
        return LUDEF_NO_RESOURCE;
    }
    RegexDefineRecord record{};
    record.mode = kRecordMode;
    record.valueWidth = convert ? 2u : 0u;
    record.encoding = convert ? 1u : input->encoding;
    record.nameBegin = nameText.begin;
    record.nameEnd = nameText.end;
    record.textBegin = text.begin;
    record.textEnd = text.end;
    record.frequency = frequency;
    if (!qrSendResourceCommand(parser->engine, parser->resource, QR_CMD_DEFINE_EXPRESSION,
                               &record, sizeof record)) {
        if (Out(parser) != nullptr) {
            std::fprintf(Out(parser), "%s, line %d:\n", input->name, input->lineNumber);
        }
        SayEngineErrors(parser);
        code = LUDEF_INVALID;
    }
    std::free(text.units);
    std::free(nameText.units);
    return code;
}

// ---- Statements ----------------------------------------------------------------------

int LudefParser_checkIdentifier(LudefParser* parser, LudefInput* input, const char* begin,
                                const char* end) {
    if (begin == end) return LUDEF_OK;
    bool valid = true;
    if (IsDigit(*begin)) {
        for (const char* p = begin; p < end; ++p) valid = valid && IsDigit(*p);
    } else {
        valid = IsLetter(*begin);
        for (const char* p = begin + 1; p < end; ++p) valid = valid && (IsLetter(*p) || IsDigit(*p));
    }
    if (valid) return LUDEF_OK;
    SayAt(parser, input);
    Say(parser, "invalid identifier `", {begin, end}, "'\n");
    return LUDEF_INVALID_NAME;
}

int LudefParser_parseFrequency(LudefParser* parser, LudefInput* input, const char* begin,
                               const char* end, int8_t* frequency) {
    *frequency = LUDEF_FREQUENCY_MEDIUM;
    if (begin == end || Text_equal(begin, end, "medium-frequency", nullptr)) return LUDEF_OK;
    if (Text_equal(begin, end, "low-frequency", nullptr)) {
        *frequency = LUDEF_FREQUENCY_LOW;
        return LUDEF_OK;
    }
    if (Text_equal(begin, end, "high-frequency", nullptr)) {
        *frequency = LUDEF_FREQUENCY_HIGH;
        return LUDEF_OK;
    }
    float value = 0;
    if (!ReadNumber({begin, end}, &value)) return LUDEF_NOT_A_NUMBER;
    // Written so that NaN is out of range too.
    if (!(value >= 0.0f && value <= 100.0f)) {
        SayAt(parser, input);
        Say(parser, "out of range frequency value `", {begin, end}, "' (valid range is 0-100)\n");
        return LUDEF_OUT_OF_RANGE;
    }
    *frequency = FrequencyByte(value);
    return LUDEF_OK;
}

int LudefParser_parseStatement(LudefParser* parser, LudefInput* input, char* begin, char* end) {
    if (end == nullptr) end = begin + std::strlen(begin);
    Text_trimSpace(&begin, &end);
    if (begin == end || *begin == '#') return LUDEF_OK;

    // NAME / FREQ = RIGHT: the first '=' splits, then the first '/' on its
    // left.
    char* name = begin;
    char* nameEnd = begin;
    char* freq = begin;
    char* freqEnd = begin;
    char* right = begin;
    char* equals = static_cast<char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
    if (equals != nullptr) {
        nameEnd = equals;
        char* slash = static_cast<char*>(std::memchr(begin, '/', static_cast<size_t>(equals - begin)));
        if (slash != nullptr) {
            nameEnd = slash;
            freq = slash + 1;
            freqEnd = equals;
            Text_trimSpace(&freq, &freqEnd);
        }
        Text_trimTrailingSpace(&name, &nameEnd);
        right = equals + 1;
        Text_skipLeadingSpace(&right, &end);
    }
    if (right == end || (freq != freqEnd && name == nameEnd)) {
        SayAt(parser, input);
        Say(parser, "invalid statement\n");
        return LUDEF_INVALID;
    }
    int code = LudefParser_checkIdentifier(parser, input, name, nameEnd);
    if (code != LUDEF_OK) return code;
    int8_t frequency = 0;
    code = LudefParser_parseFrequency(parser, input, freq, freqEnd, &frequency);
    if (code != LUDEF_OK) return code;
    if (name != nameEnd) {
        input->statementName = name;
        input->statementNameEnd = nameEnd;
        input->frequency = frequency;
    }
    if (*right == '@') return LudefParser_parseDirective(parser, input, right, end);
    return LudefParser_define(parser, input, right, end);
}

// ---- Directives --------------------------------------------------------------------

namespace {

int Import(LudefParser* parser, LudefInput* input, Range type, Range file) {
    const int kind = LudefParser_lookupKeyword(LudefImportTypeNames, LUDEF_IMPORT_TYPE_COUNT,
                                               type.begin, type.end);
    if (kind < 0) {
        SayAtLine(parser, input);
        Say(parser, "error: invalid import type `", type, "'\n");
        return LUDEF_INVALID;
    }
    file = Unquoted(file);
    LudefInput* imported = LudefParser_openInput(parser, input, static_cast<uint32_t>(kind),
                                                 file.begin, file.end);
    if (imported == nullptr) return LUDEF_IMPORT_FAILED;
    const int code = LudefParser_readInput(parser, imported);
    LudefParser_closeInput(parser, imported);
    return code;
}

int Set(LudefParser* parser, LudefInput* input, Range variable, Range value) {
    switch (LudefParser_lookupKeyword(LudefVariableNames, LUDEF_VARIABLE_COUNT, variable.begin,
                                      variable.end)) {
        case VARIABLE_CHARSET: {
            const Range charset = Unquoted(value);
            return LudefParser_setCharset(parser, input, charset.begin, charset.end);
        }
        case VARIABLE_ENCODING:
            return LudefParser_setEncoding(parser, input, value.begin, value.end);
        case VARIABLE_FREQUENCY_SCALE:
            return LudefParser_setFrequencyScale(parser, input, value.begin, value.end);
        case VARIABLE_RESERVED_PATHS:
            return LudefParser_setReservedRecognitionPaths(parser, input, value.begin, value.end);
        case VARIABLE_PATH_LIMIT:
        case VARIABLE_PATHS_LIMIT:
            return LudefParser_setRecognitionPathLimit(parser, input, value.begin, value.end);
        default:
            SayAtLine(parser, input);
            Say(parser, "error: invalid variable `", variable, "'\n");
            return LUDEF_INVALID;
    }
}

int SetCasingRules(LudefParser* parser, bool enable) {
    int code = EnsureResource(parser, nullptr);
    if (code != LUDEF_OK) return code;
    KnowledgeInfo info{};
    info.flags = kInfoCasingRules;
    info.casingRulesDisabled = enable ? 0 : 1;
    if (!qrSendResourceCommand(parser->engine, parser->resource, QR_CMD_SET_INFO, &info,
                               sizeof info)) {
        Say(parser, "error: failed to edit the linguistic knowledge resource\n");
        return LUDEF_SETTING_REFUSED;
    }
    return LUDEF_OK;
}

int Switch(LudefParser* parser, LudefInput* input, bool enable, Range flag) {
    uint32_t bit = 0;
    switch (LudefParser_lookupKeyword(LudefFlagNames, LUDEF_FLAG_COUNT, flag.begin, flag.end)) {
        case FLAG_START_OF_LINE: bit = LINE_FLAG_START_OF_LINE; break;
        case FLAG_END_OF_LINE: bit = LINE_FLAG_END_OF_LINE; break;
        case FLAG_CASING_RULES: return SetCasingRules(parser, enable);
        default:
            SayAtLine(parser, input);
            Say(parser, "error: invalid flag `", flag, "'\n");
            return LUDEF_INVALID;
    }
    return LudefParser_setLineFlags(parser, input, bit, enable ? bit : 0);
}

}  // namespace

int LudefParser_parseDirective(LudefParser* parser, LudefInput* input, char* begin, char* end) {
    if (end == nullptr) end = begin + std::strlen(begin);
    if (begin == end || *begin != '@') {
        SayAtLine(parser, input);
        Say(parser, "error: missing leading `@' for compiler directive\n");
        return LUDEF_INVALID;
    }
    Range tokens[kMaxTokens] = {};
    int count = 0;
    char* cursor = begin + 1;
    while (char* token = Text_nextToken(&cursor, &end)) {
        if (count < kMaxTokens) tokens[count] = {token, cursor};
        ++count;
    }
    const int directive = count > 0 ? LudefParser_lookupKeyword(LudefDirectiveNames,
                                                                LUDEF_DIRECTIVE_COUNT,
                                                                tokens[0].begin, tokens[0].end)
                                    : -1;
    if (directive < 0) {
        SayAtLine(parser, input);
        Say(parser, "error: invalid directive `@", tokens[0], "'\n");
        return LUDEF_INVALID;
    }
    if (directive != DIRECTIVE_IMPORT && input->statementName != input->statementNameEnd) {
        SayAtLine(parser, input);
        Say(parser, "error: assignment from `@", tokens[0], "'\n");
        return LUDEF_INVALID;
    }
    const int wanted = directive == DIRECTIVE_IMPORT || directive == DIRECTIVE_SET ? 3 : 2;
    if (count != wanted) {
        SayAtLine(parser, input);
        Say(parser, count < wanted ? "error: missing argument for directive `@"
                                   : "error: too many arguments for directive `@",
            tokens[0], "'\n");
        return LUDEF_INVALID;
    }
    switch (directive) {
        case DIRECTIVE_IMPORT: return Import(parser, input, tokens[1], tokens[2]);
        case DIRECTIVE_SET: return Set(parser, input, tokens[1], tokens[2]);
        default: return Switch(parser, input, directive == DIRECTIVE_ENABLE, tokens[1]);
    }
}

int LudefParser_lookupKeyword(const char* const* table, int count, const char* begin,
                              const char* end) {
    for (int i = 0; i < count; ++i) {
        if (Text_equal(begin, end, table[i], nullptr)) return i;
    }
    return -1;
}

// ---- Setters -----------------------------------------------------------------------

int LudefParser_setCharset(LudefParser* parser, LudefInput* input, const char* name,
                           const char* nameEnd) {
    const Range value = RangeOf(name, nameEnd);
    uint32_t* charset = input != nullptr ? &input->charset : &parser->defaultCharset;
    uint32_t* encoding = input != nullptr ? &input->encoding : &parser->defaultEncoding;
    if (Text_equal(value.begin, value.end, "windows-1252", nullptr)) {
        *charset = LUDEF_CHARSET_WINDOWS_1252;
    } else if (Text_equal(value.begin, value.end, "ISO-10646-UCS-4", nullptr)) {
        *charset = LUDEF_CHARSET_UCS4;
    } else if (Text_equal(value.begin, value.end, "UTF-8", nullptr)) {
        SayAtLine(parser, input);
        Say(parser,
            "warning: UTF-8 charset is considered as ISO-10646-UCS-4 charset with UTF-8 "
            "encoding\n");
        *charset = LUDEF_CHARSET_UTF8;
        *encoding = LUDEF_ENCODING_UTF8;
    } else if (Text_equal(value.begin, value.end, "null", nullptr)) {
        SayAtLine(parser, input);
        Say(parser, "error: null charset, no longer supported\n");
        return LUDEF_INVALID;
    }
    // Any other charset is taken as it is, and changes nothing.
    return LUDEF_OK;
}

int LudefParser_setEncoding(LudefParser* parser, LudefInput* input, const char* name,
                            const char* nameEnd) {
    const Range value = RangeOf(name, nameEnd);
    uint32_t* encoding = input != nullptr ? &input->encoding : &parser->defaultEncoding;
    if (Text_equal(value.begin, value.end, "8bits", nullptr)) {
        *encoding = LUDEF_ENCODING_8BITS;
    } else if (Text_equal(value.begin, value.end, "UTF-8", nullptr)) {
        *encoding = LUDEF_ENCODING_UTF8;
    } else {
        SayAtLine(parser, input);
        Say(parser, "error: invalid encoding `", value, "'\n");
        return LUDEF_INVALID;
    }
    return LUDEF_OK;
}

int LudefParser_setFrequencyScale(LudefParser* parser, LudefInput* input, const char* begin,
                                  const char* end) {
    float scale = 0;
    // An infinite or NaN scale would reach every cost of the unit.
    if (!ReadNumber({begin, end}, &scale) || !std::isfinite(scale)) {
        SayAtLine(parser, input);
        Say(parser, "error: invalid frequency scale `", {begin, end}, "'\n");
        return LUDEF_INVALID;
    }
    int code = EnsureResource(parser, input);
    if (code != LUDEF_OK) return code;
    if (!qrSendResourceCommand(parser->engine, parser->resource, QR_CMD_SET_FREQUENCY_SCALE,
                               &scale, sizeof scale)) {
        SayAtLine(parser, input);
        Say(parser, "error: failed to set frequency scale for lexical unit resource\n");
        SayEngineErrors(parser);
        return LUDEF_SETTING_REFUSED;
    }
    return LUDEF_OK;
}

namespace {

// A recognition value of 0 to 1 sent as one field of a KnowledgeInfo
// record; both variables share the messages.
int SetRecognitionValue(LudefParser* parser, LudefInput* input, Range text, uint32_t flag) {
    float value = 0;
    if (!ReadNumber(text, &value) || !(value >= 0.0f && value <= 1.0f)) {
        SayAtLine(parser, input);
        Say(parser, "error: invalid reserved recognition paths `", text, "'\n");
        return LUDEF_INVALID;
    }
    int code = EnsureResource(parser, input);
    if (code != LUDEF_OK) return code;
    KnowledgeInfo info{};
    info.flags = flag;
    if (flag == kInfoReservedPaths) {
        info.reservedPaths = RecognitionField(value);
    } else {
        info.pathLimit = RecognitionField(value);
    }
    if (!qrSendResourceCommand(parser->engine, parser->resource, QR_CMD_SET_INFO, &info,
                               sizeof info)) {
        SayAtLine(parser, input);
        Say(parser, "error: failed to set reserved recognition paths for lexical unit resource\n");
        SayEngineErrors(parser);
        return LUDEF_SETTING_REFUSED;
    }
    return LUDEF_OK;
}

}  // namespace

int LudefParser_setReservedRecognitionPaths(LudefParser* parser, LudefInput* input,
                                            const char* begin, const char* end) {
    return SetRecognitionValue(parser, input, {begin, end}, kInfoReservedPaths);
}

int LudefParser_setRecognitionPathLimit(LudefParser* parser, LudefInput* input,
                                        const char* begin, const char* end) {
    return SetRecognitionValue(parser, input, {begin, end}, kInfoPathLimit);
}

int LudefParser_setLineFlags(LudefParser* parser, LudefInput* input, uint32_t clearMask,
                             uint32_t setMask) {
    (void)parser;
    input->lineFlags = (input->lineFlags & ~clearMask) | setMask;
    return LUDEF_OK;
}

// ---- Readers -----------------------------------------------------------------------

namespace {

// Reads the input line by line, calling take(line) on each with the line
// number set, until a line's code is not LUDEF_OK or the input ends.
template <typename Take>
int ReadLines(LudefParser* parser, LudefInput* input, Take take) {
    LineReader reader{};
    if (!LineReader_init(&reader, &input->stream->source, kLineCapacity, kLineGrowth)) {
        Say(parser, "internal error: out of memory\n");
        return LUDEF_NO_RESOURCE;
    }
    int code = LUDEF_OK;
    for (;;) {
        char* begin = nullptr;
        char* end = nullptr;
        const int got = LineReader_nextLine(&reader, &begin, &end);
        if (got == LINE_READER_END) break;
        if (got == LINE_READER_NO_MEMORY) {
            Say(parser, "internal error: out of memory\n");
            code = LUDEF_NO_RESOURCE;
            break;
        }
        if (got != LINE_READER_LINE) {
            // A failed read is never taken for the end of the input.
            SayAtParent(parser, input);
            Say(parser, "error: failed to read input `", RangeOf(input->name, nullptr), "'\n");
            code = LUDEF_IMPORT_FAILED;
            break;
        }
        input->lineNumber = input->lineNumber < 0 ? 1 : input->lineNumber + 1;
        code = take(begin, end);
        if (code != LUDEF_OK) break;
    }
    LineReader_free(&reader);
    return code;
}

// The lines of a string list or a regular-expression list: the first
// defines the expression alone, every later one adds itself as an
// alternative, "{NAME}|line". NAME is the name that the definitions go
// under, the nearest statement name up the chain (taken over by this
// input, without its frequency); with none it is the main expression, 0.
int ReadList(LudefParser* parser, LudefInput* input, bool escape) {
    ByteString prefix;
    ByteString text;
    ByteString_init(&prefix);
    ByteString_init(&text);
    const LudefInput* named = NamedInput(input->parent);
    bool ok = ByteString_append(&prefix, "{", 1);
    if (named != nullptr) {
        input->statementName = named->statementName;
        input->statementNameEnd = named->statementNameEnd;
        input->frequency = 0;
        ok = ok && ByteString_append(&prefix, named->statementName,
                                     named->statementNameEnd - named->statementName);
    } else {
        ok = ok && ByteString_append(&prefix, "0", 1);
    }
    ok = ok && ByteString_append(&prefix, "}|", 2);
    if (!ok) {
        ByteString_free(&prefix);
        Say(parser, "internal error: out of memory\n");
        return LUDEF_NO_RESOURCE;
    }
    bool first = true;
    const int code = ReadLines(parser, input, [&](char* begin, char* end) {
        bool built = first ? ByteString_assign(&text, "", 0)
                           : ByteString_assign(&text, prefix.data, prefix.length);
        for (const char* p = begin; built && p < end; ++p) {
            if (escape && *p != '\0' && std::strchr(kSpecials, *p) != nullptr) {
                built = ByteString_appendChar(&text, '\\');
            }
            built = built && ByteString_appendChar(&text, *p);
        }
        if (!built) {
            Say(parser, "internal error: out of memory\n");
            return static_cast<int>(LUDEF_NO_RESOURCE);
        }
        first = false;
        return LudefParser_define(parser, input, text.data, text.data + text.length);
    });
    ByteString_free(&prefix);
    ByteString_free(&text);
    return code;
}

}  // namespace

int LudefParser_readLudef(LudefParser* parser, LudefInput* input) {
    return ReadLines(parser, input, [&](char* begin, char* end) {
        const int code = LudefParser_parseStatement(parser, input, begin, end);
        input->statementName = nullptr;
        input->statementNameEnd = nullptr;
        input->frequency = 0;
        return code;
    });
}

int LudefParser_readStringList(LudefParser* parser, LudefInput* input) {
    return ReadList(parser, input, true);
}

int LudefParser_readRegexList(LudefParser* parser, LudefInput* input) {
    return ReadList(parser, input, false);
}

int LudefParser_importResource(LudefParser* parser, LudefInput* input) {
    const LudefInput* named = NamedInput(input);
    const Range name = RangeOf(input->name, nullptr);
    void* loaded = qrLoadResource(parser->engine, LineSource_ioRead, &input->stream->source);
    if (loaded == nullptr) {
        SayAtParent(parser, input);
        Say(parser, "error: failed to load resource `", name, "'\n");
        SayEngineErrors(parser);
        return LUDEF_LOAD_FAILED;
    }
    int code = EnsureResource(parser, nullptr);
    if (code == LUDEF_OK) {
        RegexImportRecord record{};
        record.mode = kRecordMode;
        record.valueWidth = 0;
        record.encoding = input->encoding;
        record.nameBegin = named != nullptr ? named->statementName : nullptr;
        record.nameEnd = named != nullptr ? named->statementNameEnd : nullptr;
        record.resource = loaded;
        record.frequency = named != nullptr ? named->frequency : 0;
        if (!qrSendResourceCommand(parser->engine, parser->resource, QR_CMD_IMPORT_RESOURCE,
                                   &record, sizeof record)) {
            SayAtParent(parser, input);
            Say(parser, "error: failed to import resource `", name,
                "' in the lexical unit resource\n");
            SayEngineErrors(parser);
            code = LUDEF_IMPORT_REFUSED;
        }
    }
    qrReleaseResource(parser->engine, loaded);
    return code;
}

int LudefParser_readInput(LudefParser* parser, LudefInput* input) {
    switch (input->kind) {
        case FILE_CATEGORY_LUDEF: return LudefParser_readLudef(parser, input);
        case FILE_CATEGORY_STRING_LIST: return LudefParser_readStringList(parser, input);
        case FILE_CATEGORY_REGEX_LIST: return LudefParser_readRegexList(parser, input);
        case FILE_CATEGORY_RESOURCE: return LudefParser_importResource(parser, input);
        default: return LUDEF_INVALID_KIND;
    }
}

// ---- The parser and its inputs ---------------------------------------------------------

void LudefParser_init(LudefParser* parser, EngineHandle* engine, FileIOMgr* fileManager,
                      uint32_t defaultEncoding) {
    parser->engine = engine;
    parser->fileManager = fileManager;
    parser->defaultCharset = LUDEF_CHARSET_WINDOWS_1252;
    parser->defaultEncoding = defaultEncoding;
    parser->resource = nullptr;
}

void LudefParser_fini(LudefParser* parser) {
    if (parser->resource != nullptr) qrReleaseResource(parser->engine, parser->resource);
    parser->resource = nullptr;
}

LudefInput* LudefParser_openInput(LudefParser* parser, LudefInput* parent, uint32_t kind,
                                  const char* name, const char* nameEnd) {
    if (kind >= FILE_CATEGORY_COUNT) return nullptr;
    const Range written = RangeOf(name, nameEnd);
    const size_t length = static_cast<size_t>(written.end - written.begin);
    // The input and a NUL-terminated copy of its name, in one block.
    auto* input = static_cast<LudefInput*>(std::malloc(sizeof(LudefInput) + length + 1));
    if (input == nullptr) {
        if (parent != nullptr) SayAt(parser, parent);
        Say(parser, "internal error: out of memory\n");
        return nullptr;
    }
    char* copy = reinterpret_cast<char*>(input + 1);
    std::memcpy(copy, written.begin, length);
    copy[length] = '\0';
    *input = LudefInput{};
    input->kind = kind;
    input->name = copy;
    input->parent = parent;
    input->charset = parser->defaultCharset;
    input->encoding = parser->defaultEncoding;
    input->lineNumber = -1;
    input->depth = parent != nullptr ? parent->depth + 1 : 0;

    if (input->depth > LUDEF_MAX_IMPORT_DEPTH) {
        SayAtParent(parser, input);
        if (Out(parser) != nullptr) {
            std::fprintf(Out(parser), "error: imports nested more than %d deep at `",
                         LUDEF_MAX_IMPORT_DEPTH);
        }
        Say(parser, "", written, "'\n");
        std::free(input);
        return nullptr;
    }
    FileIOMgr* files = parser->fileManager;
    if (std::memchr(written.begin, '\0', length) != nullptr) {
        // The name is the bytes as written, and no file has a NUL in its
        // name: cut at the NUL it would name another file.
        FileIOMgr_reportNotFound(files, kind, written.begin, written.end);
        input->stream = nullptr;
    } else {
        input->stream = files->openInput(files, kind, copy, true);
    }
    if (input->stream == nullptr) {
        SayAtParent(parser, input);
        Say(parser, "error: failed to open input `", written, "'\n");
        std::free(input);
        return nullptr;
    }
    // Only a definition can import, so only a definition read again can
    // loop; a list or a resource may be the file that imports it.
    input->identified = kind == FILE_CATEGORY_LUDEF &&
                        PlatformFiles_identity(input->stream->source.file, &input->identity);
    for (const LudefInput* open = parent; input->identified && open != nullptr; open = open->parent) {
        if (open->identified && open->identity.device == input->identity.device &&
            open->identity.inode == input->identity.inode) {
            SayAtParent(parser, input);
            Say(parser, "error: cyclic import of `", written, "': it is being read already\n");
            files->closeInput(files, input->stream);
            std::free(input);
            return nullptr;
        }
    }
    return input;
}

int LudefParser_closeInput(LudefParser* parser, LudefInput* input) {
    FileIOMgr* files = parser->fileManager;
    files->closeInput(files, input->stream);
    std::free(input);
    return LUDEF_OK;
}

int LudefParser_compile(LudefParser* parser) {
    if (!qrSendResourceCommand(parser->engine, parser->resource, QR_CMD_COMPILE, nullptr, 0)) {
        Say(parser, "error: failed to compile the resource\n");
        SayEngineErrors(parser);
        return LUDEF_COMPILE_FAILED;
    }
    return LUDEF_OK;
}
