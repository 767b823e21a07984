// options.h - the command-line option parser shared by the three programs.
//
// A program describes its options in a table of OptionSpec rows and walks
// argv with Options_parseNext, one step per call, in the manner of getopt:
// long options ("--name", "--name=value", "--name value", any unique prefix
// of a name), short options ("-x", clustered as "-xyz", a value directly
// behind its letter or in the next argument), "--" to end the options and
// the first operand to end them too. The parser keeps all its state in the
// caller's OptionState and prints nothing; Options_printError prints its
// errors. Nothing here touches the engine.
#ifndef QR_TOOLS_COMMON_OPTIONS_H
#define QR_TOOLS_COMMON_OPTIONS_H

#include <cstdint>

// ---- Argument kinds of a row ------------------------------------------------
constexpr int OPTION_ARG_NONE = 0;
constexpr int OPTION_ARG_REQUIRED = 1;
constexpr int OPTION_ARG_OPTIONAL = 2;

// ---- Results of Options_parseNext ---------------------------------------------
constexpr int OPTION_END = 0;      // no argument left
constexpr int OPTION_FOUND = 1;    // state->option and state->argument are set
constexpr int OPTION_OPERAND = 2;  // argv[state->index] is the first operand
constexpr int OPTION_ERR_ILLEGAL = -1;
constexpr int OPTION_ERR_AMBIGUOUS = -2;
constexpr int OPTION_ERR_NEEDS_ARGUMENT = -3;
constexpr int OPTION_ERR_ARGUMENT_NOT_ALLOWED = -4;
constexpr int OPTION_ERR_MISSING_ARGUMENT = -5;    // also set by the mains: too few operands
constexpr int OPTION_ERR_TOO_MANY_ARGUMENTS = -6;  // set by the mains only
constexpr int OPTION_ERROR_FORMAT_COUNT = 7;

// The message of each error code, indexed by minus the code; entry 0 is
// empty. Each format takes the program name and the offending text (the
// last two ignore the text).
extern const char* const OptionErrorFormats[OPTION_ERROR_FORMAT_COUNT];

// Bit of OptionState.flags: "--" has been seen, every later argument is an
// operand.
constexpr uint32_t OPTION_FLAG_NO_MORE_OPTIONS = 1u;

// The longest offending text that Options_printError prints; a longer one
// is cut to its first OPTION_MAX_OFFENDING_TEXT bytes.
constexpr int OPTION_MAX_OFFENDING_TEXT = 255;

// One row of a program's option table. The table's order is the order of
// the help output.
struct OptionSpec {
    int shortName;          // the letter; 0 = no short form (only the low byte counts)
    const char* longName;   // without dashes; NULL = no long form
    int argKind;            // OPTION_ARG_NONE, _REQUIRED or _OPTIONAL
    int id;                 // what the program's main switches on
    const char* help;       // a printf format; its one %s, if any, gets argName
    const char* argName;    // the argument's name in the help; NULL = "ARG"
    const void* reserved;   // NULL
};

// The parser's cursor over one argv. The caller sets every field to zero
// before the first call and then leaves it to the parser.
struct OptionState {
    int index;                 // the last argument consumed (see Options_parseNext)
    const char* clusterNext;   // rest of a short-option cluster still to read, or NULL
    const char* textBegin;     // the current option argument (its dash)
    const char* prefixEnd;     // end of its dash prefix ("-" or "--")
    const char* nameBegin;     // the option's name or letter
    const char* nameEnd;       // end of the name (at '=' or the argument's end)
    const OptionSpec* option;  // the row found, or NULL
    const char* argument;      // the option's argument, or NULL
    uint32_t flags;            // OPTION_FLAG_NO_MORE_OPTIONS
};

// Takes one step over argv[1..argc) against table[0..count). Returns
// OPTION_FOUND with state->option (and state->argument, NULL when none) set;
// OPTION_OPERAND when argv[state->index] is the first operand (options after
// it are not parsed); OPTION_END when no argument is left, with
// state->index == argc; or a negative OPTION_ERR_ code, with the text
// pointers of the state set so that Options_printError can quote what was
// typed. Once state->index has reached argc the call returns OPTION_END and
// leaves the state alone.
int Options_parseNext(char** argv, int argc, const OptionSpec* table, int count,
                      OptionState* state);

// Returns the length of the offending text of the last step: the dash
// prefix followed by the name, without "=value" ("-x" for the letter x of a
// cluster, "--name" for a long option). When buffer is not NULL, copies at
// most capacity - 1 bytes of it there and terminates them with NUL
// (capacity 0 copies nothing). A state without text gives 0.
int Options_offendingText(const OptionState* state, char* buffer, int capacity);

// Prints OptionErrorFormats[-code] with programName and the offending text
// (cut to OPTION_MAX_OFFENDING_TEXT bytes) on standard output, then
// "try `--help'\n" when some row of the table has the long name "help". A
// code outside -6..-1 prints the empty format.
void Options_printError(const char* programName, const OptionSpec* table, int count, int code,
                        const OptionState* state);

// Width of a row's short form in the help: 0 without a letter, else 2 for
// OPTION_ARG_NONE, len(argName) + 3 for _REQUIRED ("-x NAME") and
// len(argName) + 5 for _OPTIONAL ("-x [NAME]"); a NULL argName counts as
// "ARG".
int Options_shortWidth(const OptionSpec* row);

// Width of a row's long form in the help: 0 without a long name, else
// len(longName) + 2 for OPTION_ARG_NONE ("--name"), + len(argName) + 3 for
// _REQUIRED ("--name=NAME") and + len(argName) + 5 for _OPTIONAL
// ("--name[=NAME]").
int Options_longWidth(const OptionSpec* row);

// The name a row's argument has in the help: argName, or "ARG".
const char* Options_argName(const OptionSpec* row);

#endif  // QR_TOOLS_COMMON_OPTIONS_H
