// Tests of the option parser and its error printer, over wordforge's table
// and small tables of their own.
#include "tools/common/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/charforge/subset_tool_options.h"
#include "tools/wordforge/lexicon_tool_options.h"

namespace {

// Runs the parser over {"prog", args...} until it answers anything but
// OPTION_FOUND and describes every step: "FOUND name[=arg]", "OPERAND i",
// "END i" or "ERROR code text", separated by '|'.
std::string Trace(const std::vector<std::string>& args, const OptionSpec* table, int count) {
    // The program name fills index 0, so the indices in the expected strings count from 1 for the
    // first argument.
    std::vector<std::string> storage = {"prog"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once storage is complete; adding a string later could move the
    // others and leave argv dangling.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Taken from storage, so the closing null pointer in argv is not counted.
    const int argc = static_cast<int>(storage.size());

    OptionState state{};
    std::string out;
    // The bound turns a parser that makes no progress into a failed comparison ending in "(no
    // end)" instead of a hang.
    for (int step = 0; step < 64; ++step) {
        int r = Options_parseNext(argv.data(), argc, table, count, &state);
        if (!out.empty()) out += "|";
        if (r == OPTION_FOUND) {
            out += "FOUND ";
            // A row without a long name is shown by its letter. The cast keeps the low byte, so
            // 0x100 | 'b' prints as b.
            out += state.option->longName != nullptr ? state.option->longName
                                                     : std::string(1, static_cast<char>(
                                                                          state.option->shortName));
            // A null argument and an empty one stay distinct in the trace: "--opt" gives "FOUND
            // opt", while "--opt=" gives "FOUND opt=".
            if (state.argument != nullptr) out += std::string("=") + std::string(state.argument);
            continue;
        }
        // The trace stops at the first operand, so {"a", "-v", "b"} yields only "OPERAND 1 a" and
        // the later option is never parsed.
        if (r == OPTION_OPERAND) {
            out += std::string("OPERAND ") + std::to_string(state.index) + " " + argv[state.index];
        } else if (r == OPTION_END) {
            out += std::string("END ") + std::to_string(state.index);
        } else {
            char text[64];
            Options_offendingText(&state, text, sizeof text);
            out += std::string("ERROR ") + std::to_string(r) + " " + text;
        }
        return out;
    }
    return out + "|(no end)";
}

// One argument list, without the program name, and the whole trace it must produce.
struct ParseCase {
    std::vector<std::string> args;
    const char* expected;
};

// A long name may be cut to any prefix that fits one row: "--verb" is verbose, but "--ver" fits
// version too and gives -2. Code -1 is an unknown option, -3 a long option lacking its value and
// -4 a value given to an option that takes none. A following argument that starts with a dash is
// not taken as a value, except a lone "-". The first "--" is consumed and everything after it is
// an operand, even a second "--".
TEST(OptionsParseNext, WordforgeTable) {
    const ParseCase cases[] = {
        {{"-bl", "x", "y"}, "FOUND big-endian|FOUND little-endian|OPERAND 2 x"},
        {{"--enc=UTF-8", "a", "b"}, "FOUND encoding=UTF-8|OPERAND 2 a"},
        {{"--enc", "UTF-8", "a", "b"}, "FOUND encoding=UTF-8|OPERAND 3 a"},
        {{"--ver"}, "ERROR -2 --ver"},
        {{"--verb"}, "FOUND verbose|END 2"},
        {{"--vers"}, "FOUND version|END 2"},
        {{"--h", "--c=x", "--e", "y", "--b", "--l", "--r"},
         "FOUND help|FOUND charset=x|FOUND encoding=y|FOUND big-endian|FOUND little-endian|"
         "FOUND raw|END 8"},
        {{"--help=3"}, "ERROR -4 --help"},
        {{"--verbose=", "a"}, "ERROR -4 --verbose"},
        {{"--charset"}, "ERROR -3 --charset"},
        {{"--char"}, "ERROR -3 --char"},
        {{"--charset", "-b"}, "ERROR -3 --charset"},
        {{"--charset", "-", "a", "b"}, "FOUND charset=-|OPERAND 3 a"},
        {{"--charset", "words.txt", "out.res"}, "FOUND charset=words.txt|OPERAND 3 out.res"},
        {{"--charset=", "a"}, "FOUND charset=|OPERAND 2 a"},
        {{"-x"}, "ERROR -1 -x"},
        {{"-h"}, "ERROR -1 -h"},
        {{"--nothing"}, "ERROR -1 --nothing"},
        {{"--nothing=1"}, "ERROR -1 --nothing"},
        {{"-bx"}, "FOUND big-endian|ERROR -1 -x"},
        {{"-vrbx", "a"}, "FOUND verbose|FOUND raw|FOUND big-endian|ERROR -1 -x"},
        {{"--=x"}, "ERROR -1 --"},
        {{"--", "-b", "a"}, "OPERAND 2 -b"},
        {{"-v", "--", "--", "a"}, "FOUND verbose|OPERAND 3 --"},
        {{"--"}, "END 2"},
        {{"-", "a"}, "OPERAND 1 -"},
        {{"a", "-v", "b"}, "OPERAND 1 a"},
        {{}, "END 1"},
        {{"-v"}, "FOUND verbose|END 2"},
    };
    for (const ParseCase& c : cases) {
        // Joined only for the failure message, which would otherwise not show which arguments were
        // parsed.
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(Trace(c.args, LexiconToolOptions, LEXICON_TOOL_OPTION_COUNT), c.expected)
            << "arguments: " << joined;
    }
}

// Runs the same cluster, abbreviation and ambiguity cases over the other tool's table, so that a
// row added there which changes how "--enc" or "--ver" resolves is noticed.
TEST(OptionsParseNext, CharforgeTableParsesAlike) {
    EXPECT_EQ(Trace({"-bl", "--enc=UTF-8", "x", "y"}, SubsetToolOptions, SUBSET_TOOL_OPTION_COUNT),
              "FOUND big-endian|FOUND little-endian|FOUND encoding=UTF-8|OPERAND 3 x");
    EXPECT_EQ(Trace({"--ver"}, SubsetToolOptions, SUBSET_TOOL_OPTION_COUNT), "ERROR -2 --ver");
}

// Rows with short options that take values, an optional value, a long name
// that is a prefix of another, and a letter given with a high byte.
const OptionSpec kValueTable[] = {
    {'I', "include", OPTION_ARG_REQUIRED, 10, "h", "DIR", nullptr},
    {'o', "opt", OPTION_ARG_OPTIONAL, 11, "h", nullptr, nullptr},
    {'v', "verb", OPTION_ARG_NONE, 12, "h", nullptr, nullptr},
    {0, "verbose", OPTION_ARG_NONE, 13, "h", nullptr, nullptr},
    {0x100 | 'b', nullptr, OPTION_ARG_NONE, 14, "h", nullptr, nullptr},
    {'i', "include-more", OPTION_ARG_NONE, 15, "h", nullptr, nullptr},
};

TEST(OptionsParseNext, ValuesOfShortAndOptionalOptions) {
    const ParseCase cases[] = {
        {{"-Idir", "a"}, "FOUND include=dir|OPERAND 2 a"},
        {{"-I", "dir", "a"}, "FOUND include=dir|OPERAND 3 a"},
        {{"-vIdir"}, "FOUND verb|FOUND include=dir|END 2"},
        {{"-vI", "dir"}, "FOUND verb|FOUND include=dir|END 3"},
        {{"-I-"}, "FOUND include=-|END 2"},
        {{"-I", "-"}, "FOUND include=-|END 3"},
        {{"-I"}, "ERROR -5 -I"},
        {{"-I", "-v"}, "ERROR -5 -I"},
        {{"-o"}, "FOUND opt|END 2"},
        {{"-o", "-v"}, "FOUND opt|FOUND verb|END 3"},
        {{"-oval"}, "FOUND opt=val|END 2"},
        {{"--opt"}, "FOUND opt|END 2"},
        {{"--opt", "val"}, "FOUND opt=val|END 3"},
        {{"--opt=", "a"}, "FOUND opt=|OPERAND 2 a"},
        {{"--verb"}, "FOUND verb|END 2"},  // exact beats the longer name
        {{"--verbo"}, "FOUND verbose|END 2"},
        {{"--include"}, "ERROR -3 --include"},  // exact, though include-more also begins so
        {{"--includ", "x"}, "ERROR -2 --includ"},
        {{"-b"}, "FOUND b|END 2"},  // only the letter's low byte is compared
    };
    for (const ParseCase& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // The 6 is the number of rows in kValueTable and must change with it.
        EXPECT_EQ(Trace(c.args, kValueTable, 6), c.expected) << "arguments: " << joined;
    }
}

// The parser may be called again after it has answered OPTION_END: it gives the same answer and
// leaves the option field as the caller set it.
TEST(OptionsParseNext, StateAfterTheEndIsLeftAlone) {
    char prog[] = "prog";
    char v[] = "-v";
    char* argv[] = {prog, v, nullptr};
    OptionState state{};
    EXPECT_EQ(OPTION_FOUND, Options_parseNext(argv, 2, LexiconToolOptions, 8, &state));
    // The index still names the argument the option came from, although its only letter is used
    // up; the next call moves on to 2, which equals argc.
    EXPECT_EQ(state.index, 1);
    EXPECT_EQ(OPTION_END, Options_parseNext(argv, 2, LexiconToolOptions, 8, &state));
    EXPECT_EQ(state.index, 2);
    state.option = LexiconToolOptions;  // a mark that the next call must not touch
    EXPECT_EQ(OPTION_END, Options_parseNext(argv, 2, LexiconToolOptions, 8, &state));
    EXPECT_EQ(state.option, LexiconToolOptions);
}

// The state starts with index 0 but with leftovers in its other fields. A kept flag would make
// "--" itself the operand at index 1, and a kept cluster would report the letter x. Reaching index
// 2 shows that both were dropped and that "--" then set the flag afresh.
TEST(OptionsParseNext, FirstCallClearsTheClusterAndFlags) {
    char prog[] = "prog";
    char dash[] = "--";
    char b[] = "-b";
    char* argv[] = {prog, dash, b, nullptr};
    OptionState state{};
    state.flags = OPTION_FLAG_NO_MORE_OPTIONS;
    state.clusterNext = "x";
    EXPECT_EQ(OPTION_OPERAND, Options_parseNext(argv, 3, LexiconToolOptions, 8, &state));
    EXPECT_EQ(state.index, 2);
    EXPECT_EQ(state.flags, OPTION_FLAG_NO_MORE_OPTIONS);
}

// The result is the full length of the text whatever the capacity, so a caller can measure first
// and copy later. It is 1002 here: two dashes and 1000 letters, with "=value" left out.
TEST(OptionsOffendingText, CopiesWithinTheCapacity) {
    std::string longArg = std::string("--") + std::string(1000, 'q') + "=value";
    char prog[] = "prog";
    char* argv[] = {prog, longArg.data(), nullptr};
    OptionState state{};
    ASSERT_EQ(OPTION_ERR_ILLEGAL, Options_parseNext(argv, 2, LexiconToolOptions, 8, &state));
    EXPECT_EQ(Options_offendingText(&state, nullptr, 0), 1002);

    char small[8];
    std::memset(small, '#', sizeof small);
    // Capacity 5 holds four characters and the terminator; the byte after them must keep its mark.
    EXPECT_EQ(Options_offendingText(&state, small, 5), 1002);
    EXPECT_STREQ(small, "--qq");
    EXPECT_EQ(small[5], '#');
    // Room for the terminator alone gives an empty string.
    EXPECT_EQ(Options_offendingText(&state, small, 1), 1002);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(Options_offendingText(&state, small, 2), 1002);
    EXPECT_STREQ(small, "-");

    // A state that has met no argument has no text: the length is 0 and the buffer is still
    // terminated.
    OptionState empty{};
    EXPECT_EQ(Options_offendingText(&empty, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

// The message goes to standard output, so that stream is captured around the call. Captures of one
// stream cannot nest, so no caller may hold its own.
std::string PrintedError(const OptionSpec* table, int count, int code, const OptionState& state) {
    testing::internal::CaptureStdout();
    Options_printError("wordforge", table, count, code, &state);
    return testing::internal::GetCapturedStdout();
}

TEST(OptionsPrintError, EveryFormatAndTheHelpHint) {
    struct Case {
        const char* arg;
        const char* expected;
    } cases[] = {
        {"-x", "wordforge: illegal option `-x'\ntry `--help'\n"},
        {"-bx", "wordforge: illegal option `-x'\ntry `--help'\n"},
        {"--ver", "wordforge: option `--ver' is ambiguous\ntry `--help'\n"},
        {"--charset", "wordforge: option `--charset' requires an argument\ntry `--help'\n"},
        {"--help=3", "wordforge: option `--help' doesn't allow an argument\ntry `--help'\n"},
    };
    for (const Case& c : cases) {
        // A writable copy, because argv holds char pointers and the case's text is a constant
        // literal.
        std::string arg = c.arg;
        char prog[] = "wordforge";
        char* argv[] = {prog, arg.data(), nullptr};
        OptionState state{};
        int r;
        // Passes over the valid options and keeps the first other answer in r. For "-bx" the
        // letter b is found first, then x is refused, and the state names x alone for the message.
        while ((r = Options_parseNext(argv, 2, LexiconToolOptions, 8, &state)) == OPTION_FOUND) {
        }
        EXPECT_EQ(PrintedError(LexiconToolOptions, 8, r, state), c.expected) << c.arg;
    }
    // These two messages quote no option, so a state that has parsed nothing is enough.
    OptionState state{};
    EXPECT_EQ(PrintedError(LexiconToolOptions, 8, OPTION_ERR_MISSING_ARGUMENT, state),
              "wordforge: missing argument\ntry `--help'\n");
    EXPECT_EQ(PrintedError(LexiconToolOptions, 8, OPTION_ERR_TOO_MANY_ARGUMENTS, state),
              "wordforge: too many arguments\ntry `--help'\n");
    // Without a row named exactly "help" there is no hint; rows without a
    // long name are skipped.
    const OptionSpec noHelp[] = {{'h', nullptr, 0, 0, "", nullptr, nullptr},
                                 {0, "helpful", 0, 1, "", nullptr, nullptr}};
    // The row "helpful" begins with "help" but does not give the hint, unlike on the command line,
    // where a prefix would do.
    EXPECT_EQ(PrintedError(noHelp, 2, OPTION_ERR_MISSING_ARGUMENT, state),
              "wordforge: missing argument\n");
    // A code without a message of its own prints nothing at all, not even the tool's name.
    EXPECT_EQ(PrintedError(noHelp, 2, 3, state), "");
    EXPECT_EQ(PrintedError(noHelp, 2, -7, state), "");
}

TEST(OptionsPrintError, AnArgumentOfAnyLengthIsCutTo255Bytes) {
    std::string name(100000, 'n');
    std::string arg = std::string("--") + name;
    char prog[] = "wordforge";
    char* argv[] = {prog, arg.data(), nullptr};
    OptionState state{};
    ASSERT_EQ(OPTION_ERR_ILLEGAL, Options_parseNext(argv, 2, LexiconToolOptions, 8, &state));
    // The two dashes count towards the 255 bytes, which leaves 253 of the 100000 letters. The
    // closing quote and the hint still follow the cut text.
    std::string expected = std::string("wordforge: illegal option `--") + std::string(253, 'n') +
                           "'\ntry `--help'\n";
    EXPECT_EQ(PrintedError(LexiconToolOptions, 8, OPTION_ERR_ILLEGAL, state), expected);
}

// The widths cover the option with its value as shown in the help, and a form the row lacks has
// width 0. For "--include-directory=DIR" that is 2 + 17 + 1 + 3 = 23. A row that takes a value but
// names none is measured with ARG, and an optional value adds its brackets: "-o [ARG]" is 2 + 1 +
// 5 = 8.
TEST(OptionsWidths, ShortAndLongForms) {
    const OptionSpec rows[] = {
        {'b', "big-endian", OPTION_ARG_NONE, 0, "", nullptr, nullptr},
        {'I', "include-directory", OPTION_ARG_REQUIRED, 0, "", "DIR", nullptr},
        {'o', "opt", OPTION_ARG_OPTIONAL, 0, "", nullptr, nullptr},
        {0, "charset", OPTION_ARG_REQUIRED, 0, "", "NAME", nullptr},
        {'q', nullptr, OPTION_ARG_NONE, 0, "", nullptr, nullptr},
    };
    EXPECT_EQ(Options_shortWidth(&rows[0]), 2);
    EXPECT_EQ(Options_longWidth(&rows[0]), 12);
    EXPECT_EQ(Options_shortWidth(&rows[1]), 6);   // -I DIR
    EXPECT_EQ(Options_longWidth(&rows[1]), 23);   // --include-directory=DIR
    EXPECT_EQ(Options_shortWidth(&rows[2]), 8);   // -o [ARG]
    EXPECT_EQ(Options_longWidth(&rows[2]), 11);   // --opt[=ARG]
    EXPECT_EQ(Options_shortWidth(&rows[3]), 0);
    EXPECT_EQ(Options_longWidth(&rows[3]), 14);   // --charset=NAME
    EXPECT_EQ(Options_longWidth(&rows[4]), 0);
}

}  // namespace
