// Tests of the help and version printers: byte-exact help of the two
// programs' tables, and the layout and wrapping rules on small tables.
#include "tools/common/tool_printers.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/charforge/subset_tool_options.h"
#include "tools/wordforge/lexicon_tool_options.h"

namespace {

// Pins the printers' output byte for byte. Help passes a single usage line to Tool_printHelp,
// captures stdout and returns the text: the usage with the program name in place of %s, the
// description, an empty line, then the options in table order. The first tests use the real tables
// of the two programs, the later ones small tables that isolate one layout rule each. gtest allows
// one capture of stdout at a time, so each must be fetched before the next begins.
std::string Help(const char* program, const char* description, const char* usage,
                 const OptionSpec* table, int count) {
    const char* usages[] = {usage};
    testing::internal::CaptureStdout();
    Tool_printHelp(program, description, usages, 1, table, count);
    return testing::internal::GetCapturedStdout();
}

// Expected for both programs, so an option added to only one table breaks that program's test. The
// widest short form is two characters, which puts the long forms at 2 + 2 + 2 = 6; help texts
// start at column 40.
const char kOptionLines[] =
    "      --help                            display this help and exit\n"
    "      --version                         output version information and exit\n"
    "      --charset=NAME                    set charset to NAME , either\n"
    "                                        'windows-1252'(default) or\n"
    "                                        'ISO-10646-UCS-4'\n"
    "      --encoding=NAME                   set encoding to NAME, either\n"
    "                                        '8bits'(default) or 'UTF-8'\n"
    "  -b, --big-endian                      store RES with big-endian byte order\n"
    "  -l, --little-endian                   store RES with little-endian byte order\n"
    "  -r, --raw                             store RES in raw format (for use with\n"
    "                                        ResPacker)\n"
    "  -v, --verbose                         turn on logging\n";

TEST(ToolPrintHelp, WordforgeByteExact) {
    std::string expected =
        std::string("Usage: wordforge [OPTION]... [--] LEX RES\n"
                    "Make a lexicon resource from a text file containing a lexicon entry per "
                    "line\n"
                    "\n") +
        kOptionLines;
    EXPECT_EQ(Help("wordforge",
                   "Make a lexicon resource from a text file containing a lexicon entry per line",
                   "%s [OPTION]... [--] LEX RES", LexiconToolOptions, LEXICON_TOOL_OPTION_COUNT),
              expected);
}

TEST(ToolPrintHelp, CharforgeByteExact) {
    std::string expected =
        std::string("Usage: charforge [OPTION]... [--] SK RES\n"
                    "Make a subset knowledge resource `RES' out of a text file `SK' containing "
                    "the characters to enable\n"
                    "\n") +
        kOptionLines;
    EXPECT_EQ(Help("charforge",
                   "Make a subset knowledge resource `RES' out of a text file `SK' containing "
                   "the characters to enable",
                   "%s [OPTION]... [--] SK RES", SubsetToolOptions, SUBSET_TOOL_OPTION_COUNT),
              expected);
}

// Short forms with values widen the short column: here S = 6 and the long
// column starts at 10.
TEST(ToolPrintHelp, ShortFormsWithValuesWidenTheColumn) {
    // "-I DIR" is the widest short form, and two margin blanks plus a comma and a blank bring the
    // long column to 2 + 6 + 2. The row for 'b' is padded to reach it. %s in a help text becomes
    // the value name, here DIR.
    const OptionSpec table[] = {
        {0, "help", OPTION_ARG_NONE, 0, "display this help and exit", nullptr, nullptr},
        {'I', "include-directory", OPTION_ARG_REQUIRED, 2,
         "add %s to the import search path for `ludef',`string-list' and `regex-list'", "DIR",
         nullptr},
        {'R', "resource-directory", OPTION_ARG_REQUIRED, 3,
         "add %s to the import search path for `resource'", "DIR", nullptr},
        {'b', "big-endian", OPTION_ARG_NONE, 6, "store RES with big-endian byte order", nullptr,
         nullptr},
    };
    EXPECT_EQ(Help("unitforge", "D", "%s [OPTION]... [--] LUDEF RES", table, 4),
              "Usage: unitforge [OPTION]... [--] LUDEF RES\n"
              "D\n"
              "\n"
              "          --help                        display this help and exit\n"
              "  -I DIR, --include-directory=DIR       add DIR to the import search path for\n"
              "                                        `ludef',`string-list' and `regex-list'\n"
              "  -R DIR, --resource-directory=DIR      add DIR to the import search path for\n"
              "                                        `resource'\n"
              "  -b,     --big-endian                  store RES with big-endian byte order\n");
}

TEST(ToolPrintHelp, OptionalValuesShortOnlyRowsAndLongForms) {
    // Without a value name the printer shows ARG, in brackets when the value is optional. "-o
    // [ARG]" is 8 wide, so long forms start at 12. The last one is 37 characters and would end at
    // 49, past column 40, so its text moves to a line of its own. A row without a long form gets
    // no comma.
    const OptionSpec table[] = {
        {'o', "opt", OPTION_ARG_OPTIONAL, 0, "o", nullptr, nullptr},
        {'q', nullptr, OPTION_ARG_REQUIRED, 1, "q %s", "N", nullptr},
        {0, "a-long-name-that-reaches-the-column", OPTION_ARG_NONE, 2, "t", nullptr, nullptr},
    };
    EXPECT_EQ(Help("p", "D", "%s", table, 3),
              "Usage: p\n"
              "D\n"
              "\n"
              "  -o [ARG], --opt[=ARG]                 o\n"
              "  -q N                                  q N\n"
              "            --a-long-name-that-reaches-the-column\n"
              "                                        t\n");
}

TEST(ToolPrintHelp, NoShortFormsPutsTheLongColumnAt2) {
    const OptionSpec table[] = {
        {0, "alpha", OPTION_ARG_REQUIRED, 0, "a", nullptr, nullptr},
    };
    // Help passes one usage only, so this test calls the printer itself. The second usage is
    // indented by seven blanks, the width of "Usage: ".
    const char* usages[] = {"%s one", "%s two"};
    testing::internal::CaptureStdout();
    Tool_printHelp("p", "D", usages, 2, table, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Usage: p one\n"
              "       p two\n"
              "D\n"
              "\n"
              "  --alpha=ARG                           a\n");
}

// How help texts break: at the last white space within the first 40
// characters (never at the first), else hard after 39.
TEST(ToolPrintHelp, WrappingOfHelpTexts) {
    const std::string pad(40, ' ');
    // A break at white space drops that character: in "ab\tcd" the tab at index 2 ends the line,
    // and the remaining 42 characters split after 39, leaving "eee". A blank at index 0 is no
    // break, so one blank and 38 x's make up the first 39 characters.
    struct Case {
        std::string text;
        std::string printed;
    } cases[] = {
        {std::string(39, 'a'), std::string(39, 'a') + "\n"},
        {std::string(45, 'w'), std::string(39, 'w') + "\n" + pad + std::string(6, 'w') + "\n"},
        {std::string(39, 'a') + " b", std::string(39, 'a') + "\n" + pad + "b\n"},
        {std::string(" ") + std::string(45, 'x'),
         std::string(" ") + std::string(38, 'x') + "\n" + pad + std::string(7, 'x') + "\n"},
        {std::string("ab\tcd") + std::string(40, 'e'),
         std::string("ab\n") + pad + "cd" + std::string(37, 'e') + "\n" + pad + "eee\n"},
        {"", "\n"},
        // Bytes of 0x80 and above are never white space.
        {std::string(10, 'a') + "\xA0" + std::string(35, 'b'),
         std::string(10, 'a') + "\xA0" + std::string(28, 'b') + "\n" + pad +
             std::string(7, 'b') + "\n"},
    };
    for (const Case& c : cases) {
        // The table holds only a pointer to the text, so c.text must live until Help returns.
        const OptionSpec table[] = {{0, "x", OPTION_ARG_NONE, 0, c.text.c_str(), nullptr, nullptr}};
        std::string expected =
            std::string("Usage: p\nD\n\n  --x") + std::string(35, ' ') + c.printed;
        EXPECT_EQ(Help("p", "D", "%s", table, 1), expected) << c.text;
    }
}

TEST(ToolPrintHelp, AHelpTextLongerThanTheBufferIsPrintedWhole) {
    std::string words;
    // Eight words with their blanks are 40 characters, so each line breaks at the blank at index
    // 39. The 2003 characters become 50 lines of eight words and one with "end".
    for (int i = 0; i < 400; ++i) words += "word ";
    words += "end";
    const OptionSpec table[] = {{0, "x", OPTION_ARG_NONE, 0, words.c_str(), nullptr, nullptr}};
    std::string out = Help("p", "D", "%s", table, 1);
    std::string joined;
    size_t pos = out.find("--x");
    ASSERT_NE(pos, std::string::npos);
    for (size_t line = out.find('\n', pos); line != std::string::npos;) {
        size_t next = out.find('\n', line + 1);
        if (next == std::string::npos) break;
        // Strips the 40 blanks of indentation and puts back the single blank that the break
        // replaced.
        joined += out.substr(line + 1 + 40, next - line - 1 - 40) + " ";
        line = next;
    }
    // The first line shares its row with the option, so it is cut out separately, after the 3
    // characters of "--x" and 35 blanks.
    std::string first = out.substr(pos + 3 + 35, out.find('\n', pos) - pos - 3 - 35);
    // The loop adds a blank after the last line too, hence the one added to words.
    EXPECT_EQ(first + " " + joined, words + " ");
}

TEST(ToolPrintVersion, NameVersionAndNotice) {
    testing::internal::CaptureStdout();
    Tool_printVersion("wordforge", "2.2", "notice line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "wordforge 2.2\nnotice line\n");
    testing::internal::CaptureStdout();
    // A null notice leaves out its line altogether instead of printing an empty one.
    Tool_printVersion("charforge", "2.2", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "charforge 2.2\n");
}

}  // namespace
