// ludef_parser.h - the reader of unitforge's definition files (LudefParser).
//
// A LUDEF file defines a lexical unit, one statement a line:
//
//   # a comment                        (a line whose first byte is '#')
//   NAME / FREQ = EXPRESSION           a named regular expression
//   EXPRESSION                         the main (unnamed) expression
//   NAME = @import TYPE FILE           an import; TYPE ludef, string-list,
//                                      regex-list or resource
//   @set VARIABLE VALUE                charset, encoding, frequency-scale,
//                                      reserved-recognition-paths,
//                                      recognition-path-limit
//   @enable FLAG, @disable FLAG        start-of-line, end-of-line,
//                                      casing-rules
//
// NAME is an identifier ([A-Za-z_][A-Za-z0-9_]*) or a number ([0-9]+); FREQ
// is low-frequency, medium-frequency, high-frequency or a number from 0 to
// 100. The parser reads the top file and everything it imports, found
// through the file manager relative to the importing file, and turns each
// statement into a command to one lexical unit resource, which it creates
// when a statement first needs it: 103 per definition, 104 per imported
// compiled resource, 106 for the frequency scale, 108 for the resource's
// settings, and 101 to compile. The expression text goes to the engine as
// it is written. Messages name the file and the line; they go to the file
// manager's error stream.
#ifndef QR_TOOLS_UNITFORGE_LUDEF_PARSER_H
#define QR_TOOLS_UNITFORGE_LUDEF_PARSER_H

#include <cstdint>

#include "engine/core/qrhr.h"
#include "tools/common/platform_files.h"
#include "tools/unitforge/file_io_mgr.h"

// The parser's results, which become unitforge's exit status: the first
// code that is not LUDEF_OK ends all reading.
enum LudefCode : int {
    LUDEF_OK = 0,
    LUDEF_NO_RESOURCE = 1,       // the lexical unit cannot be created; no memory
    LUDEF_IMPORT_FAILED = 2,     // an imported file cannot be opened or read; an import cycle
    LUDEF_INVALID_KIND = 3,      // an input whose kind is not 0-3
    LUDEF_INVALID = 4,           // a statement, directive, setting or definition refused
    LUDEF_INVALID_NAME = 5,      // an invalid identifier
    LUDEF_NOT_A_NUMBER = 6,      // a FREQ that is not a number (no message)
    LUDEF_OUT_OF_RANGE = 7,      // a FREQ outside 0-100
    LUDEF_LOAD_FAILED = 8,       // a compiled resource that cannot be loaded
    LUDEF_IMPORT_REFUSED = 9,    // a compiled resource that the unit cannot import
    LUDEF_COMPILE_FAILED = 10,   // the compile command failed
    LUDEF_SETTING_REFUSED = 12,  // the unit refused a frequency scale or a setting
};

// Charsets of an input. Everything but windows-1252 reads a byte, or a
// UTF-8 sequence, as its code point.
enum LudefCharset : uint32_t {
    LUDEF_CHARSET_WINDOWS_1252 = 0,
    LUDEF_CHARSET_UCS4 = 1,  // ISO-10646-UCS-4
    LUDEF_CHARSET_UTF8 = 2,
};

// Encodings of an input: the text decoder's storage codes.
constexpr uint32_t LUDEF_ENCODING_8BITS = 0;
constexpr uint32_t LUDEF_ENCODING_UTF8 = 3;

// Bits of LudefInput::lineFlags (nothing in the system reads them).
constexpr uint32_t LINE_FLAG_START_OF_LINE = 1;
constexpr uint32_t LINE_FLAG_END_OF_LINE = 2;

// The frequency bytes of the three frequency words.
constexpr int8_t LUDEF_FREQUENCY_LOW = -127;
constexpr int8_t LUDEF_FREQUENCY_MEDIUM = 0;
constexpr int8_t LUDEF_FREQUENCY_HIGH = 127;

// How deep imports may nest: the top file is at depth 0.
constexpr int LUDEF_MAX_IMPORT_DEPTH = 64;

// The keyword tables; the index is the meaning (an import type is the
// file category of its files).
constexpr int LUDEF_DIRECTIVE_COUNT = 4;
constexpr int LUDEF_IMPORT_TYPE_COUNT = 4;
constexpr int LUDEF_VARIABLE_COUNT = 6;
constexpr int LUDEF_FLAG_COUNT = 3;
extern const char* const LudefDirectiveNames[LUDEF_DIRECTIVE_COUNT];
extern const char* const LudefImportTypeNames[LUDEF_IMPORT_TYPE_COUNT];
extern const char* const LudefVariableNames[LUDEF_VARIABLE_COUNT];
extern const char* const LudefFlagNames[LUDEF_FLAG_COUNT];

struct LudefParser {
    EngineHandle* engine;
    FileIOMgr* fileManager;
    uint32_t defaultCharset;   // LudefCharset of every new input
    uint32_t defaultEncoding;  // LUDEF_ENCODING_ of every new input
    void* resource;            // the lexical unit; NULL until a statement needs it
};

// One open input.
struct LudefInput {
    uint32_t kind;          // its file category
    const char* name;       // the name as written (command line or @import)
    LudefInput* parent;     // the importing input; NULL for the top file
    uint32_t charset;       // LudefCharset, from the parser's default; @set changes it
    uint32_t encoding;      // the same for the encoding
    uint32_t lineFlags;     // LINE_FLAG_
    FileIOMgrInput* stream;
    int lineNumber;         // -1 before the first line, then 1-based
    // The name and frequency of the statement being read: set when the
    // statement has a name, reset after every line.
    const char* statementName;
    const char* statementNameEnd;
    int8_t frequency;
    int depth;                      // 0 for the top file
    PlatformFileIdentity identity;  // of an open definition file, to refuse import cycles
    bool identified;                // identity holds one
};

// No resource yet; the default charset is windows-1252 until
// LudefParser_setCharset sets it.
void LudefParser_init(LudefParser* parser, EngineHandle* engine, FileIOMgr* fileManager,
                      uint32_t defaultEncoding);

// Releases the resource, when one was created.
void LudefParser_fini(LudefParser* parser);

// Opens the input [name, nameEnd) (nameEnd NULL: up to its NUL) of a kind
// through the file manager, with its directory as the include context of
// its own imports. The name is its bytes: one that holds a NUL byte is not
// found, as a missing file. NULL, with the reason printed, when it cannot be
// opened, when a definition file is already being read as a definition (an
// import cycle) or when imports nest deeper than LUDEF_MAX_IMPORT_DEPTH;
// NULL silently for a kind outside 0-3.
LudefInput* LudefParser_openInput(LudefParser* parser, LudefInput* parent, uint32_t kind,
                                  const char* name, const char* nameEnd);

// Reads an input whole by its kind. Returns a LudefCode.
int LudefParser_readInput(LudefParser* parser, LudefInput* input);

// Closes the input's file through the file manager and frees it. Returns 0.
int LudefParser_closeInput(LudefParser* parser, LudefInput* input);

// Compiles the resource (command 101). LUDEF_COMPILE_FAILED, with the
// engine's errors, when that fails, also when no statement created it.
int LudefParser_compile(LudefParser* parser);

// Set the charset or the encoding of an input, or with input NULL the
// parser's defaults. Returns a LudefCode.
int LudefParser_setCharset(LudefParser* parser, LudefInput* input, const char* name,
                           const char* nameEnd);
int LudefParser_setEncoding(LudefParser* parser, LudefInput* input, const char* name,
                            const char* nameEnd);

// The four readers, by kind.
int LudefParser_readLudef(LudefParser* parser, LudefInput* input);
int LudefParser_readStringList(LudefParser* parser, LudefInput* input);
int LudefParser_readRegexList(LudefParser* parser, LudefInput* input);
int LudefParser_importResource(LudefParser* parser, LudefInput* input);

// One statement line (end NULL: up to its NUL), and the directive on its
// right ('@' included).
int LudefParser_parseStatement(LudefParser* parser, LudefInput* input, char* begin, char* end);
int LudefParser_parseDirective(LudefParser* parser, LudefInput* input, char* begin, char* end);

// Defines the expression [begin, end) under the name and frequency of the
// nearest input of the chain that has a statement name (none: the main
// expression, frequency 0).
int LudefParser_define(LudefParser* parser, LudefInput* input, const char* begin,
                       const char* end);

// LUDEF_OK for a valid (or empty) NAME, else LUDEF_INVALID_NAME with the
// message.
int LudefParser_checkIdentifier(LudefParser* parser, LudefInput* input, const char* begin,
                                const char* end);

// Reads a FREQ into its frequency byte: LUDEF_OK, LUDEF_NOT_A_NUMBER or
// LUDEF_OUT_OF_RANGE (with the message).
int LudefParser_parseFrequency(LudefParser* parser, LudefInput* input, const char* begin,
                               const char* end, int8_t* frequency);

// The three setters of numeric variables, over the value [begin, end).
int LudefParser_setFrequencyScale(LudefParser* parser, LudefInput* input, const char* begin,
                                  const char* end);
int LudefParser_setReservedRecognitionPaths(LudefParser* parser, LudefInput* input,
                                            const char* begin, const char* end);
int LudefParser_setRecognitionPathLimit(LudefParser* parser, LudefInput* input,
                                        const char* begin, const char* end);

// Clears, then sets, bits of the input's line flags. Returns 0.
int LudefParser_setLineFlags(LudefParser* parser, LudefInput* input, uint32_t clearMask,
                             uint32_t setMask);

// The index of [begin, end) in a keyword table (exact bytes), or -1.
int LudefParser_lookupKeyword(const char* const* table, int count, const char* begin,
                              const char* end);

#endif  // QR_TOOLS_UNITFORGE_LUDEF_PARSER_H
