// End-to-end tests of the wordforge program: the built binary run on a
// table of command lines and word lists, checking its standard output and
// standard error byte for byte, its exit status, and the RES file it wrote
// (its bytes, or its words loaded back through the programming interface).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/qrhr.h"
#include "tests/e2e/program_runner.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tools/wordforge/line_batch.h"
#include "tools/wordforge/tool_platform.h"

namespace {

using qrtest::FromHex;
using qrtest::Shell;
using qrtest::StdoutTarget;

// The path picks the binary to run. The name the program sees as argv[0] is handed over separately
// (Row::argv0, or "wordforge" in the order test), so this path need not match the prefix of the
// expected messages.
const std::string kProgram = std::string(QR_BIN_DIR) + "/wordforge";

// Used from two working directories: ExampleWords reads it in the test process, and one table row
// passes it to the program, which runs in its own directory. It therefore has to be an absolute
// path.
const std::string kExample = std::string(QR_SOURCE_DIR) + "/examples/words.lex";

// The lines of the example word list, sorted.
std::vector<std::string> ExampleWords() {
    // The lines are taken as they stand, with no trimming, no dropping of blanks or duplicates and
    // no conversion to UTF-8. The row that compares them with the loaded words thus needs an
    // example list of plain, distinct, unpadded ASCII lines.
    std::vector<std::string> words;
    std::istringstream lines(qrtest::ReadFile(kExample));
    for (std::string line; std::getline(lines, line);) words.push_back(line);
    // Byte order, the same order LoadWords gives its result, so the two vectors can be compared
    // element by element.
    std::sort(words.begin(), words.end());
    return words;
}

// Compared byte for byte with the output of --help, so a change to the program's usage text, even
// to its spacing, has to be made here as well.
const std::string kHelp =
    "Usage: wordforge [OPTION]... [--] LEX RES\n"
    "Make a lexicon resource from a text file containing a lexicon entry per line\n"
    "\n"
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

// Starting from a std::string makes each + a string concatenation; two character pointers could
// not be added.
const std::string kVersion = std::string("wordforge 2.2\n") + TOOL_VERSION_NOTICE + "\n";

// Messages about the command line are expected on standard output, not standard error, which is
// why the rows put this in .out and leave .err empty.
const std::string kMissing = "wordforge: missing argument\ntry `--help'\n";
const std::string kTooMany = "wordforge: too many arguments\ntry `--help'\n";
// Expected when a byte of the source has no mapping in the chosen charset, as with 0x81 in
// Windows-1252, and when a character has no code in the engine, as with U+0080. Both end with
// status 6.
const std::string kUpdate =
    "wordforge: failed to parse the lexicon source file, wordforge.exe may require an update.\n";
// The whole transcript of a successful -v run: parse, compile, store. It is expected on standard
// output, but on standard error when RES is `-', since the RES bytes then take standard output.
const std::string kVerbose =
    "wordforge: parsing...\nwordforge: done.\nwordforge: compiling...\nwordforge: done.\n"
    "wordforge: storing...\nwordforge: done.\n";

// The words "ab" and "b", stored in the host order (little-endian here).
const std::string kAbB =
    FromHex("CA FE 00 02 19 00 00 00 02 02 00 00 00 00 01 02 00 04 00 00 00 02 2A 00 2C 00 02 00 "
            "01 01 80 01 80");
// The source text that compiles to kAbB. Rows with other line ends, padding or a byte order mark
// still expect kAbB, which shows that those differences leave no trace in the RES file.
const std::string kAbBList = "ab\nb\n";

// A word list too large for the C library's file buffer, so that a failed
// write shows during the store itself and not only at the close.
std::string ManyWords() {
    // Writes i as four base-26 digits, the lowest first, so 30 gives "ebaa" (30 % 26 = 4, then 1,
    // 0, 0). As 26^4 is 456976, the 20000 words are all distinct, and the text is 100000 bytes
    // long. The rows with a 4096-byte file size limit also need the resulting RES to be larger
    // than that limit.
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        int n = i;
        std::string word;
        for (int k = 0; k < 4; ++k, n /= 26) word += static_cast<char>('a' + n % 26);
        text += word + "\n";
    }
    return text;
}

// One run of the program and what is expected of it. The defaults describe a quiet success: a row
// that leaves out .out, .err and .status expects no output and status 0. Designated initializers
// must follow the order of declaration, so moving a field here means reordering the rows that name
// it.
struct Row {
    const char* name = "";
    std::vector<std::string> args = {};
    // Pairs of file name and contents. A row can list a RES here too, to check whether an existing
    // one is replaced or kept.
    std::vector<std::pair<std::string, std::string>> files = {};  // made in the run's directory
    std::string out = "";  // expected standard output
    int status = 0;        // expected exit status
    std::string err = "";  // expected standard error
    // Also the switch for the word check: Table compares .words only in a row that sets .res.
    const char* res = nullptr;                      // the RES file to check
    std::optional<std::string> resBytes = {};       // its exact bytes
    // For rows whose full image is not spelled out, such as -b and -r; their remaining content is
    // checked through .words instead.
    std::optional<std::string> resPrefix = {};      // the first bytes of it
    // An empty list is not the same as no list: std::nullopt skips the check, while an empty
    // vector demands a RES that loads and holds no words, as in the row with blank lines only.
    std::optional<std::vector<std::string>> words = {};  // its words, sorted, as UTF-8
    // Set in rows that fail, to show that no partial or empty RES is left behind.
    const char* absent = nullptr;  // a file that must not exist after the run
    StdoutTarget target = StdoutTarget::kCapture;
    uint64_t fileSizeLimit = 0;  // the run's RLIMIT_FSIZE in bytes, 0 = none
    // Root passes over permission bits, so under a root test run the rows that expect a refused
    // write would see it succeed without this.
    bool unprivileged = false;   // run as a user whom permissions bind
    // Receives the run's directory and makes what .files cannot express: directories, links and
    // modes.
    void (*setup)(const std::string& dir) = nullptr;
    // One row sets another path here and still expects messages that begin with "wordforge:", so
    // the prefix must not be taken from argv[0].
    const char* argv0 = "wordforge";
};

// On Linux a directory can be opened for reading and fails only at the first read. The row using
// this expects the message for a failed open all the same, not the one for a failed read.
void MakeDirectory(const std::string& dir) { ::mkdir((dir + "/words.d").c_str(), 0755); }
// The link is resolved by whoever opens it, so "self" is the wordforge process and not the test.
// The open succeeds, but a read at offset 0 fails because nothing is mapped at that address, which
// gives a read error without special hardware or privileges.
void LinkUnreadable(const std::string& dir) {
    ::symlink("/proc/self/mem", (dir + "/mem.lex").c_str());
}
// ro: a directory that may not be written, holding a RES that may; rw: a
// directory that may be written, holding a RES that may not.
void MakePermissions(const std::string& dir) {
    ::mkdir((dir + "/ro").c_str(), 0755);
    // The file has to be written before the directory is set to 0555, or a test process without
    // root rights could not create it. The modes are set with chmod because those given at
    // creation are cut by the umask.
    qrtest::WriteFile(dir + "/ro/w.res", "old bytes");
    ::chmod((dir + "/ro/w.res").c_str(), 0666);
    ::chmod((dir + "/ro").c_str(), 0555);
    ::mkdir((dir + "/rw").c_str(), 0777);
    ::chmod((dir + "/rw").c_str(), 0777);
    // Written first and made read-only afterwards. Renaming a new file over this one needs write
    // permission on the directory alone, which rw grants, so the row that expects the old bytes
    // shows that the program respects the mode of the file itself.
    qrtest::WriteFile(dir + "/rw/w.res", "old bytes");
    ::chmod((dir + "/rw/w.res").c_str(), 0444);
}

// The statuses follow the stage that failed: Shell(-1) to Shell(-6) for the form of the command
// line, 2 for a bad charset or encoding name, 4 for opening or reading LEX, 6 for creating RES or
// for parsing and compiling the words, and 7 for storing. A new row should keep to these groups.
std::vector<Row> Rows() {
    // Well past the 255 characters at which an illegal option is cut: an invalid value is expected
    // back in full, all 5000 characters of it.
    const std::string longValue(5000, 'x');
    // 1002 characters with the dashes. The message quotes the first 255, that is "--" and 253
    // times 'y'.
    const std::string longOption = "--" + std::string(1000, 'y');
    const std::string longWord(3000, 'q');
    return {
        // ---- The command line ----
        {.name = "no arguments", .args = {}, .out = kMissing, .status = Shell(-5)},
        {.name = "one operand", .args = {"w.lex"}, .out = kMissing, .status = Shell(-5)},
        {.name = "argv0 is not the name", .args = {}, .out = kMissing, .status = Shell(-5),
         .argv0 = "/somewhere/else/wf"},
        {.name = "three operands", .args = {"a", "b", "c"}, .out = kTooMany,
         .status = Shell(-6)},
        {.name = "an option after the first operand is an operand", .args = {"a", "-v", "b"},
         .out = kTooMany, .status = Shell(-6)},
        {.name = "illegal short", .args = {"-x", "a", "b"},
         .out = "wordforge: illegal option `-x'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "illegal letter inside a cluster", .args = {"-bx", "a", "b"},
         .out = "wordforge: illegal option `-x'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "no -h", .args = {"-h"},
         .out = "wordforge: illegal option `-h'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "illegal long, value not quoted", .args = {"--nothing=1", "a", "b"},
         .out = "wordforge: illegal option `--nothing'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "an option of any length is quoted cut, without overflow",
         .args = {longOption, "a", "b"},
         .out = "wordforge: illegal option `" + longOption.substr(0, 255) + "'\ntry `--help'\n",
         .status = Shell(-1)},
        {.name = "ambiguous prefix", .args = {"--ver", "a", "b"},
         .out = "wordforge: option `--ver' is ambiguous\ntry `--help'\n", .status = Shell(-2)},
        {.name = "needs an argument, last", .args = {"--charset"},
         .out = "wordforge: option `--charset' requires an argument\ntry `--help'\n",
         .status = Shell(-3)},
        {.name = "needs an argument, prefix", .args = {"--char"},
         .out = "wordforge: option `--char' requires an argument\ntry `--help'\n",
         .status = Shell(-3)},
        {.name = "needs an argument, next is an option", .args = {"--charset", "-b", "a", "b"},
         .out = "wordforge: option `--charset' requires an argument\ntry `--help'\n",
         .status = Shell(-3)},
        {.name = "no argument allowed", .args = {"--help=3"},
         .out = "wordforge: option `--help' doesn't allow an argument\ntry `--help'\n",
         .status = Shell(-4)},
        {.name = "help", .args = {"--help"}, .out = kHelp, .status = 0},
        {.name = "help by prefix, whatever follows", .args = {"--h", "-x"}, .out = kHelp,
         .status = 0},
        {.name = "version", .args = {"--version"}, .out = kVersion, .status = 0},
        {.name = "version by prefix", .args = {"--vers", "a", "b", "c"}, .out = kVersion,
         .status = 0},
        {.name = "invalid charset", .args = {"--charset=latin1", "a", "b"},
         .out = "wordforge: invalid charset name `latin1'\n  try `--help'\n", .status = 2},
        {.name = "invalid charset, case counts", .args = {"--charset", "Windows-1252", "a", "b"},
         .out = "wordforge: invalid charset name `Windows-1252'\n  try `--help'\n", .status = 2},
        {.name = "a lone dash is a value", .args = {"--charset", "-", "a", "b"},
         .out = "wordforge: invalid charset name `-'\n  try `--help'\n", .status = 2},
        {.name = "invalid encoding", .args = {"--encoding=utf8", "a", "b"},
         .out = "wordforge: invalid encoding `utf8'\n  try `--help'\n", .status = 2},
        {.name = "an invalid value of any length", .args = {"--encoding=" + longValue, "a", "b"},
         .out = "wordforge: invalid encoding `" + longValue + "'\n  try `--help'\n", .status = 2},
        {.name = "an invalid value ends the run before the operands are counted",
         .args = {"--charset=x"}, .out = "wordforge: invalid charset name `x'\n  try `--help'\n",
         .status = 2},

        // ---- Inputs and outputs ----
        {.name = "default", .args = {"w.lex", "w.res"}, .files = {{"w.lex", kAbBList}},
         .out = "", .status = 0, .res = "w.res", .resBytes = kAbB,
         .words = std::vector<std::string>{"ab", "b"}},
        {.name = "-v transcript", .args = {"-v", "w.lex", "w.res"}, .files = {{"w.lex", kAbBList}},
         .out = kVerbose, .status = 0, .res = "w.res", .resBytes = kAbB},
        {.name = "-l is the host order here", .args = {"-l", "w.lex", "w.res"},
         .files = {{"w.lex", kAbBList}}, .out = "", .status = 0, .res = "w.res",
         .resBytes = kAbB},
        {.name = "-b", .args = {"--big", "w.lex", "w.res"}, .files = {{"w.lex", kAbBList}},
         .out = "", .status = 0, .res = "w.res",
         .resPrefix = FromHex("FE CA 02 00 00 00 00 19 02 02 00 00 00 00 01 00 02 00 00 00 04"),
         .words = std::vector<std::string>{"ab", "b"}},
        {.name = "-r", .args = {"-r", "w.lex", "w.res"}, .files = {{"w.lex", kAbBList}},
         .out = "", .status = 0, .res = "w.res", .resPrefix = FromHex("CA FE 00 02"),
         .words = std::vector<std::string>{"ab", "b"}},
        // A store that fails leaves RES as it was: no file where there was
        // none, the old bytes where there was one.
        {.name = "-b -l: the store refuses, no RES appears", .args = {"-bl", "w.lex", "w.res"},
         .files = {{"w.lex", kAbBList}},
         .out = "wordforge: failed to store output file `w.res'\n", .status = 7,
         .absent = "w.res"},
        {.name = "-b -l: the store refuses, an existing RES is kept",
         .args = {"-bl", "w.lex", "w.res"}, .files = {{"w.lex", kAbBList}, {"w.res", "old bytes"}},
         .out = "wordforge: failed to store output file `w.res'\n", .status = 7, .res = "w.res",
         .resBytes = "old bytes"},
        {.name = "an existing RES is replaced", .args = {"w.lex", "w.res"},
         .files = {{"w.lex", kAbBList}, {"w.res", "old bytes"}}, .res = "w.res",
         .resBytes = kAbB},
        {.name = "-- ends the options", .args = {"--", "-b", "w.res"}, .files = {{"-b", kAbBList}},
         .out = "", .status = 0, .res = "w.res", .resBytes = kAbB},
        {.name = "- is a file name for LEX", .args = {"-", "w.res"}, .files = {{"-", kAbBList}},
         .out = "", .status = 0, .res = "w.res", .resBytes = kAbB},
        {.name = "missing input", .args = {"none.lex", "w.res"},
         .out = "wordforge: failed to open input file `none.lex'\n", .status = 4,
         .absent = "w.res"},
        {.name = "missing input, -v", .args = {"-v", "none.lex", "w.res"},
         .out = "wordforge: parsing...\nwordforge: failed to open input file `none.lex'\n",
         .status = 4, .absent = "w.res"},
        {.name = "a directory is no input", .args = {"words.d", "w.res"},
         .out = "wordforge: failed to open input file `words.d'\n", .status = 4,
         .absent = "w.res", .setup = MakeDirectory},
        {.name = "a read error is no end of file", .args = {"mem.lex", "w.res"},
         .out = "wordforge: failed to read input file `mem.lex'\n", .status = 4,
         .absent = "w.res", .setup = LinkUnreadable},
        {.name = "output in a directory that does not exist", .args = {"w.lex", "no/w.res"},
         .files = {{"w.lex", kAbBList}},
         .out = "wordforge: failed to create output file `no/w.res'\n", .status = 6},
        {.name = "RES in a directory that may not be written", .args = {"w.lex", "ro/new.res"},
         .files = {{"w.lex", kAbBList}},
         .out = "wordforge: failed to create output file `ro/new.res'\n", .status = 6,
         .absent = "ro/new.res", .unprivileged = true, .setup = MakePermissions},
        // Replacing it takes a new file beside it, which the directory
        // refuses; writing over it in place could leave it cut.
        {.name = "an existing RES in a directory that may not be written is kept",
         .args = {"w.lex", "ro/w.res"}, .files = {{"w.lex", kAbBList}},
         .out = "wordforge: failed to create output file `ro/w.res'\n", .status = 6,
         .res = "ro/w.res", .resBytes = "old bytes", .unprivileged = true,
         .setup = MakePermissions},
        {.name = "a RES that may not be written is kept, not replaced",
         .args = {"w.lex", "rw/w.res"}, .files = {{"w.lex", kAbBList}},
         .out = "wordforge: failed to create output file `rw/w.res'\n", .status = 6,
         .res = "rw/w.res", .resBytes = "old bytes", .unprivileged = true,
         .setup = MakePermissions},
        {.name = "a new RES in a directory that may be written", .args = {"w.lex", "rw/new.res"},
         .files = {{"w.lex", kAbBList}}, .res = "rw/new.res", .resBytes = kAbB,
         .unprivileged = true, .setup = MakePermissions},
        {.name = "an empty source cannot be compiled", .args = {"e.lex", "w.res"},
         .files = {{"e.lex", ""}}, .out = "wordforge: failed to compile the lexicon\n",
         .status = 6, .absent = "w.res"},
        {.name = "blank lines give a lexicon without words", .args = {"e.lex", "w.res"},
         .files = {{"e.lex", "\n  \n\t\r\n"}}, .out = "", .status = 0, .res = "w.res",
         .words = std::vector<std::string>{}},

        {.name = "the example word list", .args = {"-v", kExample, "words.res"}, .out = kVerbose,
         .status = 0, .res = "words.res", .words = ExampleWords()},

        // ---- Text ----
        {.name = "blanks, CR LF and a mark, UTF-8", .args = {"--encoding=UTF-8", "w.lex", "w.res"},
         .files = {{"w.lex", "\xEF\xBB\xBF" "ab \t\r\n\tb  \r\n"}}, .out = "", .status = 0,
         .res = "w.res", .resBytes = kAbB},
        {.name = "blanks after a mark stay", .args = {"--encoding=UTF-8", "w.lex", "w.res"},
         .files = {{"w.lex", "\xEF\xBB\xBF  ab\n"}}, .out = "", .status = 0, .res = "w.res",
         .words = std::vector<std::string>{"  ab"}},
        {.name = "the mark is skipped after trimming, in 8-bit text too", .args = {"w.lex", "w.res"},
         .files = {{"w.lex", " \xEF\xBB\xBF" "ab\r\nb"}}, .out = "", .status = 0, .res = "w.res",
         .resBytes = kAbB},
        {.name = "lone CR line ends", .args = {"w.lex", "w.res"}, .files = {{"w.lex", "ab\rb\r"}},
         .out = "", .status = 0, .res = "w.res", .resBytes = kAbB},
        {.name = "windows-1252", .args = {"w.lex", "w.res"},
         .files = {{"w.lex", "caf\xE9\n\x80uro\n"}}, .out = "", .status = 0, .res = "w.res",
         .words = std::vector<std::string>{"caf\xC3\xA9", "\xE2\x82\xACuro"}},
        {.name = "ISO-10646-UCS-4: each byte its code point",
         .args = {"--charset=ISO-10646-UCS-4", "w.lex", "w.res"}, .files = {{"w.lex", "caf\xE9\n"}},
         .out = "", .status = 0, .res = "w.res", .words = std::vector<std::string>{"caf\xC3\xA9"}},
        {.name = "ISO-10646-UCS-4: 0x80 is U+0080, which has no code",
         .args = {"--charset=ISO-10646-UCS-4", "w.lex", "w.res"}, .files = {{"w.lex", "\x80\n"}},
         .out = kUpdate, .status = 6, .absent = "w.res"},
        {.name = "UTF-8", .args = {"--encoding", "UTF-8", "w.lex", "w.res"},
         .files = {{"w.lex", "caf\xC3\xA9\n\xE2\x82\xACuro\n"}}, .out = "", .status = 0,
         .res = "w.res", .words = std::vector<std::string>{"caf\xC3\xA9", "\xE2\x82\xACuro"}},
        {.name = "UTF-8 with the other charset", .args = {"--charset=ISO-10646-UCS-4",
                                                          "--encoding=UTF-8", "w.lex", "w.res"},
         .files = {{"w.lex", "\xE2\x82\xAC\n"}}, .out = "", .status = 0, .res = "w.res",
         .words = std::vector<std::string>{"\xE2\x82\xAC"}},
        {.name = "a byte with no mapping", .args = {"w.lex", "w.res"},
         .files = {{"w.lex", "ab\nc\x81\n"}}, .out = kUpdate, .status = 6, .absent = "w.res"},
        {.name = "a line of 3000 characters", .args = {"w.lex", "w.res"},
         .files = {{"w.lex", "ab\n" + longWord + "\n"}}, .out = "", .status = 0, .res = "w.res",
         .words = std::vector<std::string>{"ab", longWord}},
        // The longest word a lexicon holds is the most its longest-word
        // attribute can say, which is what the word list loader above sizes
        // its buffer by.
        {.name = "a word of 65535 characters", .args = {"w.lex", "w.res"},
         .files = {{"w.lex", "ab\n" + std::string(65535, 'q') + "\n"}}, .out = "", .status = 0,
         .res = "w.res", .words = std::vector<std::string>{"ab", std::string(65535, 'q')}},
        {.name = "a word longer than a lexicon holds", .args = {"w.lex", "w.res"},
         .files = {{"w.lex", "ab\n" + std::string(300000, 'q') + "\n"}},
         .out = "wordforge: failed to add an entry to the lexicon\n", .status = 6,
         .absent = "w.res"},

        // ---- RES on standard output, and failed writes ----
        {.name = "RES on standard output", .args = {"w.lex", "-"}, .files = {{"w.lex", kAbBList}},
         .out = kAbB, .status = 0},
        {.name = "-v with RES on standard output: progress on standard error",
         .args = {"-v", "w.lex", "-"}, .files = {{"w.lex", kAbBList}}, .out = kAbB, .status = 0,
         .err = kVerbose},
        {.name = "errors with RES on standard output go to standard error",
         .args = {"none.lex", "-"}, .out = "", .status = 4,
         .err = "wordforge: failed to open input file `none.lex'\n"},
        {.name = "a full disk", .args = {"w.lex", "/dev/full"}, .files = {{"w.lex", kAbBList}},
         .out = "wordforge: failed to store output file `/dev/full'\n", .status = 7},
        {.name = "a full disk during the store", .args = {"w.lex", "/dev/full"},
         .files = {{"w.lex", ManyWords()}},
         .out = "wordforge: failed to store output file `/dev/full'\n", .status = 7},
        {.name = "a file size limit during the store: a failed write, not a signal, no RES",
         .args = {"w.lex", "w.res"}, .files = {{"w.lex", ManyWords()}},
         .out = "wordforge: failed to store output file `w.res'\n", .status = 7,
         .absent = "w.res", .fileSizeLimit = 4096},
        {.name = "a file size limit during the store: an existing RES is kept",
         .args = {"w.lex", "w.res"}, .files = {{"w.lex", ManyWords()}, {"w.res", kAbB}},
         .out = "wordforge: failed to store output file `w.res'\n", .status = 7, .res = "w.res",
         .resBytes = kAbB, .fileSizeLimit = 4096},
        {.name = "standard output on a full disk", .args = {"-v", "w.lex", "-"},
         .files = {{"w.lex", kAbBList}}, .out = "", .status = 7,
         .err = "wordforge: parsing...\nwordforge: done.\nwordforge: compiling...\n"
                "wordforge: done.\nwordforge: storing...\n"
                "wordforge: failed to store output file `-'\n",
         .target = StdoutTarget::kDevFull},
        {.name = "standard output a closed pipe", .args = {"w.lex", "-"},
         .files = {{"w.lex", kAbBList}}, .out = "", .status = 7,
         .err = "wordforge: failed to store output file `-'\n",
         .target = StdoutTarget::kClosedPipe},
    };
}

// Loads a RES image through the programming interface and returns its
// words as UTF-8, sorted; nullopt when it does not load.
std::optional<std::vector<std::string>> LoadWords(EngineHandle* engine, const std::string& res) {
    // Lets the engine read the image from memory: qrLoadResource calls ByteSource::Read with
    // &source as its argument, so no file is opened here.
    qrtest::ByteSource source(res.data(), res.size());
    void* lexicon = qrLoadResource(engine, qrtest::ByteSource::Read, &source);
    // Nothing was loaded, so there is nothing to release. Past this point each path has to reach
    // qrReleaseResource below, which is why the later failures break out of the loop instead of
    // returning.
    if (lexicon == nullptr) return std::nullopt;
    constexpr uint32_t kTyped = QR_KEY_TYPED | QR_TYPE_LEXICON;
    // Sixteen bits wide, so at most 65535, the length of the longest word in the table. The buffer
    // sized from it then takes 65535 * 64 + 64 = 4194304 bytes; for "ab" it takes 192. The extra
    // 64 keeps it from being empty when the longest length is 0.
    uint16_t longest = 0;
    // Stays nullopt unless the whole walk succeeds, so a caller can tell a failure from a lexicon
    // without words.
    std::optional<std::vector<std::string>> words;
    // The call returns the size of the value it delivered, so 2, the size of a uint16_t, means
    // success. The word queries below are judged in the same way against sizeof q.
    if (qrGetProperty(engine, kTyped, QR_PROP_MAX_WORD_LENGTH, lexicon, &longest) == 2) {
        // Creates the empty list before the first query, so a lexicon without words yields an
        // empty vector and not nullopt.
        words.emplace();
        // A code gives at most 16 code points of at most 4 bytes each.
        std::vector<char> buffer(static_cast<size_t>(longest) * 64 + 64);
        // One record serves the whole walk. Its cursor carries the position from one word to the
        // next, so it must not be cleared or declared anew inside the loop.
        WordQueryRecord q{};
        q.mode = 1;
        q.encoding = 3;
        // U+FFFD is Unicode's replacement character. No list spelled out in the table contains it,
        // so a word that came back with one would fail the comparison.
        q.replacement = 0xFFFD;
        uint32_t property = QR_PROP_FIRST_WORD;
        for (;;) {
            // Set again before each query, so each word is written from the start of the buffer,
            // over the previous one.
            q.buffer = buffer.data();
            if (qrGetProperty(engine, kTyped, property, lexicon, &q) != sizeof q) {
                // Throws away the words gathered so far: a walk that stops halfway must not pass
                // for a shorter lexicon.
                words.reset();
                break;
            }
            // The end of the list is a successful query with a null cursor, so this test has to
            // come after the size check and before the buffer is read. A lexicon without words
            // ends here on the first round.
            if (q.cursor == nullptr) break;
            // The word runs from the start of the buffer up to q.end, so its length comes from the
            // pointer and no terminating zero is relied on.
            words->emplace_back(buffer.data(), static_cast<char*>(q.end));
            property = QR_PROP_NEXT_WORD;
        }
        // Sorted by bytes, so callers need not know the order in which the engine hands out words.
        // After a failed walk there is no list to sort.
        if (words) std::sort(words->begin(), words->end());
    }
    qrReleaseResource(engine, lexicon);
    return words;
}

// The engine of the base fixture, engine_, is used only to load RES files back. The program under
// test runs as a separate process and shares no state with it.
class WordforgeTest : public qrtest::EngineTest {};

TEST_F(WordforgeTest, Table) {
    // The vector returned by Rows() lives until the loop ends, so the reference to each row stays
    // valid. Building it also reads the example word list from disk.
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        std::string res;
        // Runs the row, checks it and hands the RES bytes back in res. Row is a type of this file,
        // so RunRow can only be a template that reaches the fields by name; renaming a field
        // breaks it.
        qrtest::RunRow(kProgram, "e2e_wordforge", row, &res);
        // A failed ASSERT inside RunRow returns from RunRow alone, so the test has to stop itself
        // here. Failed EXPECTs do not stop it, and the next row still runs.
        if (HasFatalFailure()) return;
        if (row.res != nullptr && row.words) {
            std::optional<std::vector<std::string>> words = LoadWords(engine_, res);
            // Guards the dereference below, and ends the whole table when a RES file does not
            // load.
            ASSERT_TRUE(words.has_value()) << "the RES file does not load";
            EXPECT_EQ(*words, *row.words);
        }
    }
}

// wordforge gathers its lines in sorted batches: neither the order of the
// lines nor where the batches end may change a byte of the RES file. More
// words than one batch holds, with duplicates, blank lines and padding that
// is trimmed and a Windows-1252 letter here and there, in sorted and in
// shuffled order.
TEST_F(WordforgeTest, LineOrderChangesNoByte) {
    std::vector<std::string> words;
    // A quarter more words than a batch has lines, so even without the added duplicates and blanks
    // the lines cannot fit in one batch.
    const uint32_t total = LINE_BATCH_MAX_LINES + LINE_BATCH_MAX_LINES / 4;
    for (uint32_t i = 0; i < total; ++i) {
        std::string word;
        // Numbers the words like spreadsheet columns, lowest letter first: 0 is "a", 25 is "z", 26
        // is "aa", 27 is "ba", 52 is "ab". The - 1 makes each index a word of its own, with no gap
        // where the length grows.
        for (uint32_t n = i;; n = n / 26 - 1) {
            word += static_cast<char>('a' + n % 26);
            // Has to leave before the loop's step runs: for n below 26, n / 26 - 1 would wrap
            // around to 4294967295.
            if (n < 26) break;
        }
        // Index 0 becomes "a" with the accented letter and 1000 becomes "mla" with it. The letter
        // occurs nowhere else, so the words stay distinct.
        if (i % 1000 == 0) word += "\xE9";
        words.push_back(word);
    }
    std::vector<std::string> lines = words;
    // Each seventh word appears twice in the source but once in expected, so a duplicate must add
    // nothing to the lexicon.
    for (uint32_t i = 0; i < total; i += 7) lines.push_back(words[i]);       // duplicates
    for (uint32_t i = 0; i < 50; ++i) lines.push_back(i % 2 ? "" : "   ");  // blank lines
    // Comes out as "padded", which expected lists once. Generated words reach six letters only at
    // index 12356630, so it cannot coincide with one of them while total stays below that.
    lines.push_back("  padded\t");
    std::vector<std::string> expected = words;
    expected.push_back("padded");
    // The first run gets its lines in byte order, with the blank ones in front. Its RES file is
    // the reference for the two shuffled runs.
    std::sort(lines.begin(), lines.end());

    qrtest::ScratchDirectory dir("e2e_wordforge_order");
    ASSERT_TRUE(dir.ok());
    std::string first;
    // A fixed seed, so a failure comes back with the same shuffles on the next run with the same
    // standard library.
    std::mt19937 random(20261218);
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        // Shuffles in place, so the third run starts from the order of the second and not from the
        // sorted one.
        if (order > 0) std::shuffle(lines.begin(), lines.end(), random);
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        qrtest::WriteFile(dir / "w.lex", text);
        qrtest::Outcome outcome = qrtest::RunProgram(kProgram, "wordforge", {"w.lex", "w.res"},
                                                     dir.path());
        // Must come before the file is read. The second and third runs find the RES of the run
        // before, and a run that failed to store would leave those bytes in place, where they
        // would compare equal to first.
        ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        const std::string res = qrtest::ReadFile(dir / "w.res");
        // Only the first RES is loaded and checked word by word. The others must equal it byte for
        // byte, which proves their content as well.
        if (order == 0) {
            first = res;
            std::optional<std::vector<std::string>> loaded = LoadWords(engine_, res);
            ASSERT_TRUE(loaded.has_value());
            std::vector<std::string> utf8;
            for (std::string word : expected) {
                // The source is read as Windows-1252, where 0xE9 is U+00E9, while LoadWords
                // returns UTF-8, where that character is C3 A9. One replacement is enough because
                // a word gets the letter at most once.
                if (const size_t at = word.find('\xE9'); at != std::string::npos) {
                    word.replace(at, 1, "\xC3\xA9");
                }
                utf8.push_back(word);
            }
            // Needed because expected is still in the order of generation, with "padded" at the
            // end, while LoadWords returns a sorted list.
            std::sort(utf8.begin(), utf8.end());
            // EXPECT_TRUE on the comparison, here and for the shuffled runs, reports a mismatch
            // without printing the word lists or the binary images, as EXPECT_EQ would.
            EXPECT_TRUE(*loaded == utf8);
        } else {
            EXPECT_TRUE(res == first) << "the RES file differs with the lines shuffled";
        }
    }
}

}  // namespace
