// End-to-end tests of the unitforge program: the built binary run on a
// table of command lines and definition files, checking its standard
// output and standard error byte for byte, its exit status as the shell
// sees it, and the RES file it wrote (its bytes, or the unit loaded back
// through the programming interface).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/char_map.h"
#include "engine/core/qrhr.h"
#include "tests/e2e/program_runner.h"
#include "tests/linguistic/lexical_unit_helpers.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tools/wordforge/tool_platform.h"

namespace {

using namespace std::string_literals;
using qrtest::AutomatonSpec;
using qrtest::kCodeA;
using qrtest::kCodeB;
using qrtest::kCodeC;
using qrtest::Shell;
using qrtest::Start;
using qrtest::StdoutTarget;

// QR_BIN_DIR comes from the build, so the tests run the binaries of this build tree and not ones
// found on the shell's path. The constants from here to kAbcBig are initialised in the order they
// are written, which matters where one is computed from another, as kAbcRes is from kAbc.
const std::string kProgram = std::string(QR_BIN_DIR) + "/unitforge";
const std::string kWordforge = std::string(QR_BIN_DIR) + "/wordforge";
const std::string kExamples = std::string(QR_SOURCE_DIR) + "/examples";

// Compared byte for byte with what --help prints, so the column alignment, the space before the
// comma after NAME and the mixed quote marks are part of the expectation. A change to the
// program's help text has to be repeated here exactly.
const std::string kHelp =
    "Usage: unitforge [OPTION]... [--] LUDEF RES\n"
    "Make a lexical unit resource RES from a given definition LUDEF\n"
    "\n"
    "          --help                        display this help and exit\n"
    "          --version                     output version information and exit\n"
    "  -I DIR, --include-directory=DIR       add DIR to the import search path for\n"
    "                                        `ludef',`string-list' and `regex-list'\n"
    "  -R DIR, --resource-directory=DIR      add DIR to the import search path for\n"
    "                                        `resource'\n"
    "          --charset=NAME                set charset to NAME , either\n"
    "                                        'windows-1252'(default) or\n"
    "                                        'ISO-10646-UCS-4'\n"
    "          --encoding=NAME               set encoding to NAME, either\n"
    "                                        '8bits'(default) or 'UTF-8'\n"
    "  -b,     --big-endian                  store RES with big-endian byte order\n"
    "  -l,     --little-endian               store RES with little-endian byte order\n"
    "  -r,     --raw                         store RES in raw format (for use with\n"
    "                                        ResPacker)\n"
    "  -v,     --verbose                     turn on logging\n";

// The notice is a macro taken from the tools' own header, so a change to its text reaches the
// expectation by itself, while the version number in front of it is spelled out and has to be
// edited by hand.
const std::string kVersion = std::string("unitforge 2.2\n") + TOOL_VERSION_NOTICE + "\n";

// The `try' line starts at the left margin here and in the messages for bad options, but is
// indented by two spaces in the messages for an invalid charset or encoding. The rows keep that
// difference because the output is compared exactly.
const std::string kMissing = "unitforge: missing argument\ntry `--help'\n";
const std::string kTooMany = "unitforge: too many arguments\ntry `--help'\n";
// First line of a compile failure. The rows append the reason on an indented second line: `invalid
// handle' when the parse left nothing to compile, `invalid operation' when a file holds named
// expressions but no main one. Both end with status 10.
const std::string kNoCompile = "error: failed to compile the resource\n";
// Stands alone in the rows where writing RES fails, such as a full disk, a closed pipe or a
// refused directory. Where both byte orders are asked for, the rows add the reason `invalid value'
// on a second line. Either way the status is 11.
const std::string kNoStore = "error: failed to store the lexical unit resource\n";
// The whole transcript of a successful run on m.ludef in the current directory: parse, compile,
// store, with one file search inside the parse. The path that was found is joined with a
// backslash. One constant serves two rows, since the same text is expected on standard output, or
// on standard error when RES itself goes to standard output.
const std::string kVerbose =
    "unitforge: parsing...\n"
    "FileIOMgr: openInput()...\n< name:    m.ludef\n  path:    .\n  pathExt: .ludef\n"
    "  context: \n> found:   .\\m.ludef\nFileIOMgr: done.\n"
    "unitforge: done.\nunitforge: compiling...\nunitforge: done.\nunitforge: storing...\n"
    "unitforge: done.\n";

// Built from an iterator pair, so NUL bytes inside a RES image are kept; a conversion through a C
// string would stop at the first one.
std::string Text(const qrtest::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The unit of "abc": the start, then a, b and the final c, one record each.
const AutomatonSpec kAbc = {
    {kCodeA, kCodeB, kCodeC},
    {Start(false, {1}), {0, 0, 0, {2}}, {1, 0, 0, {3}}, {2, 0, 1, {}}}};
// The expected image is laid out by the test helper from the spec, not by running the program, so
// a row that compares with it checks the stored format independently. The second argument selects
// big-endian order, false here and true for kAbcBig.
const std::string kAbcRes = Text(qrtest::UnitChunk(kAbc, false));
const std::string kAbcBig = Text(qrtest::UnitChunk(kAbc, true));

// The default resource directory of the built program, as its trace
// shows it.
std::string DefaultResourceDirectory() {
    // The trace prints the path as it was put together, with backslashes and the four parent steps
    // left in, so it must not be normalised before it is compared.
    return std::string(QR_BIN_DIR) + "\\..\\..\\..\\..\\res";
}

// The trace of one search of the file manager that finds a file, with -v.
std::string Trace(const std::string& name, const std::string& paths, const std::string& exts,
                  const std::string& context, const std::string& found) {
    // The arguments go in verbatim: paths must already be joined with semicolons, and an empty
    // context leaves the line ending in a space. This is the form of a search that succeeds; one
    // that fails prints an error in place of the `found' line, so the row for that case spells its
    // text out.
    return "FileIOMgr: openInput()...\n< name:    " + name + "\n  path:    " + paths +
           "\n  pathExt: " + exts + "\n  context: " + context + "\n> found:   " + found +
           "\nFileIOMgr: done.\n";
}

// One run of the program and what is expected of it. Rows are written with designated
// initialisers, so fields must be named in the order declared here, and those left out take the
// defaults, which describe a run that succeeds silently. The type is local to this file and yet is
// passed to the shared RunRow, which therefore has to be generic over it: renaming or retyping a
// field can break that helper.
struct Row {
    const char* name = "";
    std::vector<std::string> args = {};
    // Pairs of file name and content. The content is a std::string, so it can hold a compiled
    // resource or a NUL byte as well as text.
    std::vector<std::pair<std::string, std::string>> files = {};  // made in the run's directory
    std::string out = "";  // expected standard output
    // An exit status keeps just its low eight bits, so a program that ends with -5 is seen as 251.
    // Rows with a negative code therefore go through Shell, while positive codes are written as
    // they are.
    int status = 0;        // expected exit status
    std::string err = "";  // expected standard error
    // Relative to the run's directory, with null for no check. It also has to be set for words to
    // have any effect, because RunRows loads the unit from the bytes read for this file.
    const char* res = nullptr;                  // the RES file to check
    std::optional<std::string> resBytes = {};   // its exact bytes
    std::optional<std::string> resPrefix = {};  // the first bytes of it
    // The order is that of std::string's comparison, by bytes, and the empty word is written as
    // "". A word reached by two paths of the automaton would turn up twice in the actual list, so
    // equality also demands that each word is spelled by one path.
    std::optional<std::vector<std::string>> words = {};  // its language, sorted, as UTF-8
    const char* absent = nullptr;  // a file that must not exist after the run
    // The two other targets used below make writing to standard output itself fail, which a
    // captured stream would not do.
    StdoutTarget target = StdoutTarget::kCapture;
    uint64_t fileSizeLimit = 0;  // the run's RLIMIT_FSIZE in bytes, 0 = none
    // Needed for the rows about directory permissions: root is not held back by mode bits, so
    // under a root test run the write would succeed and the row would fail.
    bool unprivileged = false;   // run as a user whom permissions bind
    // A plain function pointer, so a lambda used here cannot capture anything. It gets the path of
    // the run's directory and makes what files cannot express: directories, links and permissions.
    void (*setup)(const std::string& dir) = nullptr;
    // Messages are expected to start with `unitforge:' whatever this is; the row that passes
    // /elsewhere/uf checks it.
    const char* argv0 = "unitforge";
};

// A definition file m.ludef holding text, run as unitforge m.ludef m.res.
Row Definition(const char* name, const std::string& text, int status, const std::string& out) {
    // Meant for definitions that fail: it also demands that no m.res is left behind, so a text
    // that compiles does not belong here. A string literal passed as text ends at its first NUL,
    // which is why the row about a NUL byte writes its strings with the s suffix.
    return {.name = name, .args = {"m.ludef", "m.res"}, .files = {{"m.ludef", text}}, .out = out,
            .status = status, .absent = "m.res"};
}

// A unit m.ludef holding text that compiles, run with the options before
// it, m.res checked to hold words.
Row Unit(const char* name, std::vector<std::string> options, const std::string& text,
         std::vector<std::string> words) {
    // The operands go after the options, because an option that follows the first operand counts
    // as an operand. The vector is a copy, so the caller's list is not changed. Status and output
    // keep their defaults, so the run must end with 0 and print nothing.
    options.push_back("m.ludef");
    options.push_back("m.res");
    return {.name = name, .args = options, .files = {{"m.ludef", text}}, .res = "m.res",
            .words = words};
}

// The directory's name carries the .ludef extension, so a search for `defs' finds it. The failure
// then comes from opening it and not from the search, and the expected message is a different one.
void MakeDirectory(const std::string& dir) { ::mkdir((dir + "/defs.ludef").c_str(), 0755); }
// An ordinary file where the path f/m.res needs a directory, so the store cannot create the
// directories leading to RES.
void MakeFile(const std::string& dir) { qrtest::WriteFile(dir + "/f", ""); }
// The library lies below the run's directory, where the file can be reached through the -I option
// and not by the plain search of the current directory.
void MakeLibrary(const std::string& dir) {
    ::mkdir((dir + "/lib").c_str(), 0755);
    // The space in the name means that the import statement has to put it in quotes.
    qrtest::WriteFile(dir + "/lib/my part.ludef", "q\n");
}
// On Linux /proc/self/mem can be opened by the process itself, but reading from offset 0 fails
// because nothing is mapped at that address. That separates `failed to read' from `failed to
// open'. The link is resolved when the program opens it, so it leads to the program's own memory.
void LinkUnreadable(const std::string& dir) {
    ::symlink("/proc/self/mem", (dir + "/mem.ludef").c_str());
}
// ro: a directory that may not be written, holding a RES that may.
void MakeReadOnlyDirectory(const std::string& dir) {
    ::mkdir((dir + "/ro").c_str(), 0755);
    // The file has to exist before the directory loses its write permission, since creating it
    // afterwards would be refused to an ordinary user. Its mode of 0666 lets another user write
    // the file, so what the row tests is the directory and not the file.
    qrtest::WriteFile(dir + "/ro/m.res", "old bytes");
    ::chmod((dir + "/ro/m.res").c_str(), 0666);
    ::chmod((dir + "/ro").c_str(), 0555);
}

// Each kind of misuse has its own status: -1 illegal option, -2 ambiguous prefix, -3 a long option
// without its value, -4 a value where none is allowed, -5 too few arguments, -6 too many, and 1
// for a bad charset or encoding. A short option without its value counts as too few arguments, -5,
// unlike the long form.
std::vector<Row> CommandLineRows() {
    // Arguments are handled from left to right and the first one that ends the run decides. So
    // `--he -x' prints the help although -x is illegal, and `--charset= --bogus' complains about
    // the empty charset. A prefix of a long option works if it fits one option: --vers is enough,
    // while --ver also fits --verbose. The operands a and b name files that are not created, so
    // these runs must end before any input is opened.
    return {
        {.name = "no arguments", .out = kMissing, .status = Shell(-5)},
        {.name = "one operand", .args = {"m.ludef"}, .out = kMissing, .status = Shell(-5)},
        {.name = "argv0 is not the name", .out = kMissing, .status = Shell(-5),
         .argv0 = "/elsewhere/uf"},
        {.name = "three operands", .args = {"a", "b", "c"}, .out = kTooMany, .status = Shell(-6)},
        {.name = "an option after the first operand is an operand", .args = {"a", "-v", "b"},
         .out = kTooMany, .status = Shell(-6)},
        {.name = "illegal short", .args = {"-x", "a", "b"},
         .out = "unitforge: illegal option `-x'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "illegal letter inside a cluster", .args = {"-bx", "a", "b"},
         .out = "unitforge: illegal option `-x'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "illegal long", .args = {"--nothing=1", "a", "b"},
         .out = "unitforge: illegal option `--nothing'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "ambiguous: raw or resource-directory", .args = {"--r", "a", "b"},
         .out = "unitforge: option `--r' is ambiguous\ntry `--help'\n", .status = Shell(-2)},
        {.name = "ambiguous: version or verbose", .args = {"--ver", "a", "b"},
         .out = "unitforge: option `--ver' is ambiguous\ntry `--help'\n", .status = Shell(-2)},
        {.name = "long option needs its value", .args = {"--include-directory"},
         .out = "unitforge: option `--include-directory' requires an argument\ntry `--help'\n",
         .status = Shell(-3)},
        {.name = "the next argument is an option, not a value", .args = {"--charset", "-b", "a", "b"},
         .out = "unitforge: option `--charset' requires an argument\ntry `--help'\n",
         .status = Shell(-3)},
        {.name = "no value allowed", .args = {"--raw=1", "a", "b"},
         .out = "unitforge: option `--raw' doesn't allow an argument\ntry `--help'\n",
         .status = Shell(-4)},
        {.name = "short option needs its value", .args = {"-I"}, .out = kMissing,
         .status = Shell(-5)},
        {.name = "short option's value is no option", .args = {"-R", "-v", "a", "b"},
         .out = kMissing, .status = Shell(-5)},
        {.name = "help", .args = {"--help"}, .out = kHelp},
        {.name = "help by prefix, whatever follows", .args = {"--he", "-x"}, .out = kHelp},
        {.name = "version", .args = {"--version"}, .out = kVersion},
        {.name = "version by prefix", .args = {"--vers", "a", "b", "c"}, .out = kVersion},
        {.name = "invalid charset", .args = {"--charset", "latin1", "a", "b"},
         .out = "unitforge: invalid charset name `latin1'\n  try `--help'\n", .status = 1},
        {.name = "UTF-8 is no charset of the command line", .args = {"--charset=UTF-8", "a", "b"},
         .out = "unitforge: invalid charset name `UTF-8'\n  try `--help'\n", .status = 1},
        {.name = "invalid encoding", .args = {"--encoding=utf8", "a", "b"},
         .out = "unitforge: invalid encoding `utf8'\n  try `--help'\n", .status = 1},
        {.name = "an invalid value ends the run when it is met", .args = {"--charset=", "--bogus"},
         .out = "unitforge: invalid charset name `'\n  try `--help'\n", .status = 1},
    };
}

// Every message of the parser that comes before any resource is needed,
// with its prefix, and its status.
std::vector<Row> ParserRows() {
    return {
        Definition("invalid statement: FREQ without NAME", "# first\n/50 = abc\n", 4,
                   "m.ludef, 2: invalid statement\n"),
        Definition("invalid statement: nothing on the right", "X =  \n", 4,
                   "m.ludef, 1: invalid statement\n"),
        Definition("invalid identifier", "\n\na-b / 50 = x\n", 5,
                   "m.ludef, 3: invalid identifier `a-b'\n"),
        Definition("invalid identifier of 8-bit bytes", "\xE9 = x\n", 5,
                   "m.ludef, 1: invalid identifier `\xE9'\n"),
        Definition("FREQ not a number", "X / 5x = abc\n", 6, ""),
        Definition("FREQ out of range", "X / 101 = abc\n", 7,
                   "m.ludef, 1: out of range frequency value `101' (valid range is 0-100)\n"),
        Definition("FREQ NaN is out of range", "X / nan = abc\n", 7,
                   "m.ludef, 1: out of range frequency value `nan' (valid range is 0-100)\n"),
        Definition("invalid directive", "@foo x\n", 4,
                   "m.ludef, line 1: error: invalid directive `@foo'\n"),
        Definition("directive without a name", "@\n", 4,
                   "m.ludef, line 1: error: invalid directive `@'\n"),
        Definition("assignment from set", "X = @set encoding UTF-8\n", 4,
                   "m.ludef, line 1: error: assignment from `@set'\n"),
        Definition("too many arguments", "@enable casing-rules now\n", 4,
                   "m.ludef, line 1: error: too many arguments for directive `@enable'\n"),
        Definition("missing argument", "@import ludef\n", 4,
                   "m.ludef, line 1: error: missing argument for directive `@import'\n"),
        Definition("invalid import type", "@import bogus f\n", 4,
                   "m.ludef, line 1: error: invalid import type `bogus'\n"),
        Definition("invalid variable", "@set foo 1\n", 4,
                   "m.ludef, line 1: error: invalid variable `foo'\n"),
        Definition("invalid flag", "@disable foo\n", 4,
                   "m.ludef, line 1: error: invalid flag `foo'\n"),
        Definition("invalid encoding", "@set encoding latin1\n", 4,
                   "m.ludef, line 1: error: invalid encoding `latin1'\n"),
        Definition("null charset", "@set charset \"null\"\n", 4,
                   "m.ludef, line 1: error: null charset, no longer supported\n"),
        Definition("invalid frequency scale", "@set frequency-scale 1,5\n", 4,
                   "m.ludef, line 1: error: invalid frequency scale `1,5'\n"),
        Definition("infinite frequency scale", "@set frequency-scale inf\n", 4,
                   "m.ludef, line 1: error: invalid frequency scale `inf'\n"),
        Definition("invalid recognition value", "@set recognition-path-limit 1.5\n", 4,
                   "m.ludef, line 1: error: invalid reserved recognition paths `1.5'\n"),
        Definition("an import that is not found", "\n@import ludef nowhere\n", 2,
                   "FileIOMgr: error: file not found `nowhere'\n"
                   "m.ludef, 2: error: failed to open input `nowhere'\n"),
        Definition("a file that imports itself", "@import ludef \"m.ludef\"\n", 2,
                   "m.ludef, 1: error: cyclic import of `m.ludef': it is being read already\n"),
        // The name is the bytes as written: cut at the NUL it would name a.ludef.
        {.name = "an import name with a NUL byte is not found", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "@import ludef a\0evil\n"s}, {"a.ludef", "abc\n"}},
         .out = "FileIOMgr: error: file not found `a\0evil'\n"
                "m.ludef, 1: error: failed to open input `a\0evil'\n"s,
         .status = 2, .absent = "m.res"},
        {.name = "an import cycle through another file", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "@import ludef n\n"}, {"n.ludef", "\n@import ludef m\n"}},
         .out = "n, 2: error: cyclic import of `m': it is being read already\n", .status = 2,
         .absent = "m.res"},
        {.name = "an unreadable import", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "@import ludef mem\n"}},
         .out = "m.ludef, 1: error: failed to read input `mem'\n", .status = 2, .absent = "m.res",
         .setup = LinkUnreadable},
        {.name = "a compiled resource that does not load", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "@import resource junk\n"}, {"junk.res", "not a resource"}},
         .out = "m.ludef, 1: error: failed to load resource `junk'\n  input/output failure\n",
         .status = 8, .absent = "m.res"},
    };
}

// Runs where the top file is missing, unreadable or yields no resource:
// the parse goes on to the compile, which has nothing to compile.
std::vector<Row> TopFileRows() {
    // The compile runs even though the parse produced no unit, so this text follows the parser's
    // own message, if there is one.
    const std::string noResource = kNoCompile + "  invalid handle\n";
    // A top file that cannot be opened gives status 10, from the compile that follows, whereas an
    // import that cannot be opened ends the run with 2. A top file that opens but cannot be read
    // also ends with 2, and its row expects no compile message. In the last row RES is `-', so the
    // messages move to standard error and standard output must stay empty.
    return {
        {.name = "a missing top file", .args = {"x.ludef", "m.res"},
         .out = "FileIOMgr: error: file not found `x.ludef'\n"
                "error: failed to open input `x.ludef'\n" + noResource,
         .status = 10, .absent = "m.res"},
        {.name = "a missing top file, -v", .args = {"-v", "x", "m.res"},
         .out = "unitforge: parsing...\n"
                "FileIOMgr: openInput()...\n< name:    x\n  path:    .\n  pathExt: .ludef\n"
                "  context: \nFileIOMgr: error: file not found `x'\nFileIOMgr: done.\n"
                "error: failed to open input `x'\n"
                "unitforge: done.\nunitforge: compiling...\n" + noResource,
         .status = 10, .absent = "m.res"},
        {.name = "comments and settings only", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "# nothing\n\n@set encoding UTF-8\n@enable start-of-line\n"}},
         .out = noResource, .status = 10, .absent = "m.res"},
        {.name = "a directory is no input", .args = {"defs", "m.res"},
         .out = "FileIOMgr: error: failed to open file `.\\defs.ludef'\n"
                "error: failed to open input `defs'\n" + noResource,
         .status = 10, .absent = "m.res", .setup = MakeDirectory},
        {.name = "an unreadable top file", .args = {"mem.ludef", "m.res"},
         .out = "error: failed to read input `mem.ludef'\n", .status = 2, .absent = "m.res",
         .setup = LinkUnreadable},
        {.name = "errors with RES on standard output go to standard error",
         .args = {"x.ludef", "-"}, .out = "",  .status = 10,
         .err = "FileIOMgr: error: file not found `x.ludef'\n"
                "error: failed to open input `x.ludef'\n" + noResource},
    };
}

// Runs that build a unit, or fail in the engine or at the store.
std::vector<Row> UnitRows() {
    // The smallest definition, whose unit is known byte for byte as kAbcRes. The rows about
    // options and storing share it, so a difference in RES can come only from how it was stored.
    const std::string abc = "abc\n";
    // Long enough to overrun any fixed line or name buffer of ordinary size.
    const std::string longName(100000, 'N');
    // A single word of 200,000 letters makes a chain of as many records. Language walks it with a
    // stack one entry deeper, which stays below its bound of 1,048,576.
    const std::string longWord(200000, 'w');
    const std::string noStore = kNoStore;
    // Where RES exists beforehand, its old bytes differ from those the run would write, so `kept'
    // and `replaced' cannot be confused: kAbcBig stands against kAbcRes. Words are traced by hand:
    // with D = [0-2], {D}{D} gives nine words, x|{X} adds x, and (ab)?c adds c and abc, twelve in
    // all. Text is read in the charset in force: byte 80 is the euro sign in windows-1252 and
    // comes back as E2 82 AC, while 81 has no character there and is refused. Frequencies and
    // other settings leave the words unchanged.
    return {
        {.name = "the main expression", .args = {"m.ludef", "m.res"}, .files = {{"m.ludef", abc}},
         .res = "m.res", .resBytes = kAbcRes, .words = std::vector<std::string>{"abc"}},
        {.name = "-v transcript", .args = {"-v", "m.ludef", "m.res"}, .files = {{"m.ludef", abc}},
         .out = kVerbose, .res = "m.res", .resBytes = kAbcRes},
        {.name = "-l is the host order here", .args = {"-l", "m.ludef", "m.res"},
         .files = {{"m.ludef", abc}}, .res = "m.res", .resBytes = kAbcRes},
        {.name = "-b", .args = {"--big", "m.ludef", "m.res"}, .files = {{"m.ludef", abc}},
         .res = "m.res", .resBytes = kAbcBig, .words = std::vector<std::string>{"abc"}},
        {.name = "-r changes nothing of a unit", .args = {"-r", "m.ludef", "m.res"},
         .files = {{"m.ludef", abc}}, .res = "m.res", .resBytes = kAbcRes},
        // A store that fails leaves RES as it was: no file where there was
        // none, the old bytes where there was one.
        {.name = "-b -l: the store refuses, no RES appears", .args = {"-bl", "m.ludef", "m.res"},
         .files = {{"m.ludef", abc}}, .out = noStore + "  invalid value\n", .status = 11,
         .absent = "m.res"},
        {.name = "-b -l: the store refuses, an existing RES is kept",
         .args = {"-b", "-l", "m.ludef", "m.res"}, .files = {{"m.ludef", abc}, {"m.res", kAbcBig}},
         .out = noStore + "  invalid value\n", .status = 11, .res = "m.res",
         .resBytes = kAbcBig},
        {.name = "an existing RES is replaced", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", abc}, {"m.res", kAbcBig}}, .res = "m.res", .resBytes = kAbcRes},
        // The unit's 88 bytes do not fit under the limit; the message does.
        {.name = "a file size limit during the store: a failed write, not a signal, no RES",
         .args = {"m.ludef", "m.res"}, .files = {{"m.ludef", abc}}, .out = noStore,
         .status = 11, .absent = "m.res", .fileSizeLimit = 64},
        {.name = "a file size limit during the store: an existing RES is kept",
         .args = {"m.ludef", "m.res"}, .files = {{"m.ludef", abc}, {"m.res", "old bytes"}},
         .out = noStore, .status = 11, .res = "m.res", .resBytes = "old bytes",
         .fileSizeLimit = 64},
        {.name = "RES in a directory that may not be written", .args = {"m.ludef", "ro/new.res"},
         .files = {{"m.ludef", abc}}, .out = noStore, .status = 11, .absent = "ro/new.res",
         .unprivileged = true, .setup = MakeReadOnlyDirectory},
        {.name = "an existing RES in a directory that may not be written is kept",
         .args = {"m.ludef", "ro/m.res"}, .files = {{"m.ludef", abc}}, .out = noStore,
         .status = 11, .res = "ro/m.res", .resBytes = "old bytes", .unprivileged = true,
         .setup = MakeReadOnlyDirectory},
        {.name = "RES in directories that do not exist yet",
         .args = {"m.ludef", "new/dirs\\m.res"}, .files = {{"m.ludef", abc}},
         .res = "new/dirs/m.res", .resBytes = kAbcRes},
        {.name = "RES below a file", .args = {"m.ludef", "f/m.res"}, .files = {{"m.ludef", abc}},
         .out = noStore, .status = 11, .setup = MakeFile},
        {.name = "RES on standard output", .args = {"m.ludef", "-"}, .files = {{"m.ludef", abc}},
         .out = kAbcRes},
        {.name = "-v with RES on standard output: messages on standard error",
         .args = {"-v", "m.ludef", "-"}, .files = {{"m.ludef", abc}}, .out = kAbcRes,
         .err = kVerbose},
        {.name = "a full disk", .args = {"m.ludef", "/dev/full"}, .files = {{"m.ludef", abc}},
         .out = noStore, .status = 11},
        {.name = "standard output on a full disk", .args = {"m.ludef", "-"},
         .files = {{"m.ludef", abc}}, .status = 11, .err = noStore,
         .target = StdoutTarget::kDevFull},
        {.name = "standard output a closed pipe", .args = {"m.ludef", "-"},
         .files = {{"m.ludef", abc}}, .status = 11, .err = noStore,
         .target = StdoutTarget::kClosedPipe},

        // ---- Definitions ----
        Unit("named expressions and references", {},
             "# digits\nD = [0-2]\nX / high-frequency = {D}{D}\n_y / 25 = x|{X}\n{_y}|(ab)?c\n",
             {"00", "01", "02", "10", "11", "12", "20", "21", "22", "abc", "c", "x"}),
        Unit("a later definition replaces an earlier one", {}, "X = a\nX = b\n{X}\n", {"b"}),
        Unit("a definition can add to itself", {}, "X = a\nX = {X}|b\n{X}c\n", {"ac", "bc"}),
        Unit("numbered names", {}, "7 = q\n{7}{7}\n", {"qq"}),
        Unit("a name and a line of any length", {},
             longName + " / 50 = a\n{" + longName + "}|" + longWord + "\n", {"a", longWord}),
        Unit("the main expression with '='", {}, "= a=b\n", {"a=b"}),
        Unit("the special symbols and escapes", {}, "a\\.b|\\[\n", {"[", "a.b"}),
        Unit("windows-1252 text", {}, "caf\xE9|\x80\n", {"caf\xC3\xA9", "\xE2\x82\xAC"}),
        Unit("UTF-8 text", {"--encoding=UTF-8"}, "caf\xC3\xA9\n", {"caf\xC3\xA9"}),
        Unit("ISO-10646-UCS-4 text: a byte is its code point", {"--charset=ISO-10646-UCS-4"},
             "caf\xE9\n", {"caf\xC3\xA9"}),
        Unit("settings stored with the unit", {},
             "@set frequency-scale 0.5\n@disable casing-rules\n@set reserved-recognition-paths 0.5\n"
             "@set recognition-paths-limit 1\n@enable end-of-line\nabc\n",
             {"abc"}),
        Definition("named expressions only", "X = abc\n", 10, kNoCompile + "  invalid operation\n"),
        Definition("a frequency scale the unit refuses", "\n\n@set frequency-scale 0\nabc\n", 12,
                   "m.ludef, line 3: error: failed to set frequency scale for lexical unit "
                   "resource\n  invalid value\n"),
        Definition("unbalanced group", "a\n(ab\n", 4,
                   "m.ludef, line 2:\n  sub expression open/close imbalance in regular "
                   "expression\n"),
        Definition("unmatched set", "[ab\n", 4,
                   "m.ludef, line 1:\n  unmatched open set in regular expression\n"),
        Definition("unmatched reference", "{ab\n", 4,
                   "m.ludef, line 1:\n  unmatched open reference in regular expression\n"),
        Definition("trailing escape", "a\\\n", 4,
                   "m.ludef, line 1:\n  trailing escape in regular expression\n"),
        Definition("a character without a code", "\x81\n", 4,
                   "m.ludef, line 1:\n  invalid character in regular expression\n"),
        Definition("a reference to nothing", "{nothing}\n", 4,
                   "m.ludef, line 1:\n  invalid reference in regular expression\n"),

        // ---- Imports ----
        {.name = "a string list: its lines, matched literally", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "W / 50 = @import string-list l\n{W}!\n"},
                   {"l.sl", "a.b\n*\n\nc{d}\n"}},
         .res = "m.res", .words = std::vector<std::string>{"*!", "a.b!", "c{d}!"}},
        {.name = "an empty first line of a string list", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "W = @import string-list l.sl\n"}, {"l.sl", "\nb\n"}},
         .out = "l.sl, line 1:\n", .status = 4, .absent = "m.res"},
        {.name = "a regular-expression list: its lines as expressions",
         .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "R = @import regex-list r\n{R}\n"}, {"r.rl", "[ab]c\nd?\n"}},
         .res = "m.res", .words = std::vector<std::string>{"", "ac", "bc", "d"}},
        // Read as a list, the file being read is only lines of text.
        {.name = "a definition that imports itself as a string list",
         .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "W = @import string-list m.ludef\n{W}\n"}}, .res = "m.res",
         .words = std::vector<std::string>{"W = @import string-list m.ludef", "{W}"}},
        {.name = "a list given as the top file", .args = {"l.string-list", "m.res"},
         .files = {{"l.string-list", "x\ny\n"}}, .res = "m.res",
         .words = std::vector<std::string>{"x", "y"}},
        {.name = "a list inside a named import", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "X = @import ludef inner\n{X}\n"},
                   {"inner.ludef", "@import string-list l\n"}, {"l.lex", "a\nb\n"}},
         .res = "m.res", .words = std::vector<std::string>{"a", "b"}},
        {.name = "a file imported starts from the command line's charset",
         .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "@set charset \"UTF-8\"\nX = @import ludef inner\n{X}|\xC3\xA9\n"},
                   {"inner.ludef", "\xE9t\xE9\n"}},
         .out = "m.ludef, line 1: warning: UTF-8 charset is considered as ISO-10646-UCS-4 "
                "charset with UTF-8 encoding\n",
         .res = "m.res",
         .words = std::vector<std::string>{"\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
        {.name = "a file found along -I", .args = {"-I", "/nowhere", "--include-directory=lib",
                                                   "m.ludef", "m.res"},
         .files = {{"m.ludef", "@import ludef \"my part\"\n"}}, .res = "m.res",
         .words = std::vector<std::string>{"q"}, .setup = MakeLibrary},
        {.name = "a compiled resource that the unit cannot import", .args = {"m.ludef", "m.res"},
         .files = {{"m.ludef", "\nS = @import resource sk.res\n"},
                   {"sk.res", qrtest::FromHex("CA FE 00 02 09 00 00 00 01 01 00 00 00 01 00 00 00")}},
         .out = "m.ludef, 2: error: failed to import resource `sk.res' in the lexical unit "
                "resource\n  incompatible value\n",
         .status = 9, .absent = "m.res"},
        {.name = "a compiled unit given as the top file", .args = {"abc.res", "m.res"},
         .files = {{"abc.res", kAbcRes}}, .res = "m.res", .resBytes = kAbcRes},
    };
}

// The words of a stored unit's language, sorted, as UTF-8; nullopt when it
// does not load or holds more than limit words (or a cycle).
std::optional<std::vector<std::string>> Language(EngineHandle* engine, const std::string& res,
                                                 size_t limit = 1u << 22) {
    // The source reads from res through its pointer and size, so the string must stay alive and
    // unchanged until the load returns.
    qrtest::ByteSource source(res.data(), res.size());
    void* unit = qrLoadResource(engine, qrtest::ByteSource::Read, &source);
    if (unit == nullptr) return std::nullopt;
    // The spec holds its own copy of the alphabet and records, so the unit can be released at
    // once. That way none of the later returns has to release it.
    const AutomatonSpec spec = qrtest::AutomatonOf(unit);
    qrReleaseResource(engine, unit);
    std::vector<std::string> letters;
    // A record's symbol is an index into this list, so each code adds exactly one entry. A code
    // that does not convert adds an empty string and does not shift the letters after it.
    for (uint16_t code : spec.alphabet) {
        char utf8[64] = {};
        // The returned count gives the length, so the text does not depend on a terminator, and a
        // letter may take several bytes.
        const int32_t n = CharMap_codeToUtf8(engine, code, utf8, sizeof utf8);
        letters.emplace_back(utf8, n > 0 ? static_cast<size_t>(n) : 0u);
    }
    // Depth first, with an explicit stack of (record, next successor).
    std::vector<std::string> words;
    // Record 0 is the start. The explicit stack replaces recursion, which could exhaust the call
    // stack on a word of hundreds of thousands of letters.
    std::vector<std::pair<uint32_t, size_t>> stack = {{0, 0}};
    // Parallel to stack: lengths[i] is the number of bytes spelled on arrival at stack[i]. Both
    // must be pushed and popped together. Lengths are needed because a letter can take more than
    // one byte, so depth does not tell how much to cut. For `abc' they grow as 0, 1, 2, 3.
    std::vector<size_t> lengths = {0};
    std::string word;
    // Has to come before the first access to records[0], here and in the loop.
    if (spec.records.empty()) return std::nullopt;
    // The loop tests for a final record when it steps into one, and nothing steps into the start,
    // so the empty word is handled here.
    if (spec.records[0].final) words.push_back("");
    while (!stack.empty()) {
        // References into the top entry, so that advancing next is remembered when the walk comes
        // back. They end with the pop or the push below, which may also move the vector's storage,
        // so neither may be used after that.
        auto& [record, next] = stack.back();
        const auto& successors = spec.records[record].successors;
        // Every successor has been followed: go back to the parent and cut the word to the
        // parent's length. When the start itself is popped, lengths is empty and the loop ends.
        if (next == successors.size()) {
            stack.pop_back();
            lengths.pop_back();
            word.resize(lengths.empty() ? 0 : lengths.back());
            continue;
        }
        // Advanced before descending, so the return to this record continues with the following
        // successor. With ab|b the start first leads to a, and on the way back to b.
        const uint32_t to = successors[next++];
        // A cycle has no end, so it shows up as a path deeper than 1,048,576 records, or as too
        // many words if a final record lies on it. Either one ends the walk without a result.
        if (stack.size() > (1u << 20) || words.size() > limit) return std::nullopt;
        // Cuts the word to the text that led to the current record before the next letter is
        // added.
        word.resize(lengths.back());
        // The checked at() turns a successor or symbol outside its table into an exception, which
        // fails the test, instead of a read out of bounds. It also covers the plain index on the
        // next line.
        word += letters.at(spec.records.at(to).symbol);
        // Final records may still have successors, so the word is noted and the walk goes on: `ab'
        // and `abc' can lie on one path.
        if (spec.records[to].final) words.push_back(word);
        stack.push_back({to, 0});
        lengths.push_back(word.size());
    }
    // Successors come in the order of the records, which need not be that of the words. Duplicates
    // are left in, so that a comparison notices them.
    std::sort(words.begin(), words.end());
    return words;
}

// The fixture base supplies engine_, which Language needs to load a stored unit; the program under
// test runs as a process of its own.
class UnitforgeTest : public qrtest::EngineTest {
protected:
    // Runs a table in order. RunRow does the run and hands back the bytes of RES; the language is
    // checked here because that takes the engine.
    void RunRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            std::string res;
            qrtest::RunRow(kProgram, "e2e_unitforge", row, &res);
            // A fatal assertion leaves just the function it is in, so a failure inside RunRow
            // would otherwise go unnoticed here and the loop would carry on with a res that may
            // not be filled.
            if (HasFatalFailure()) return;
            if (row.res != nullptr && row.words) {
                std::optional<std::vector<std::string>> words = Language(engine_, res);
                // Ends the whole table, whereas a difference in the words below is recorded and
                // the next rows still run.
                ASSERT_TRUE(words.has_value()) << "the RES file does not load";
                EXPECT_EQ(*words, *row.words);
            }
        }
    }
};

// One test for each table, so a fatal failure in one does not keep the others from running.
TEST_F(UnitforgeTest, CommandLine) { RunRows(CommandLineRows()); }
TEST_F(UnitforgeTest, ParserErrors) { RunRows(ParserRows()); }
TEST_F(UnitforgeTest, TopFiles) { RunRows(TopFileRows()); }
TEST_F(UnitforgeTest, Units) { RunRows(UnitRows()); }

// Pairs of runs that must write the same RES bytes: an import and what it
// stands for, a list as the top file and as an alternation, one text in
// three charsets and encodings, the frequency words and their numbers.
TEST_F(UnitforgeTest, RunsThatBuildTheSameUnit) {
    // Both runs of a case share one directory with all its files, so the names must not clash. a
    // and b hold the options and the definition; the loop appends RES. Equal bytes are a stricter
    // test than equal words, since they also cover the frequencies and the layout of the records.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> a;
        std::vector<std::string> b;
    } cases[] = {
        {"a string list and its lines escaped",
         {{"a.ludef", "W = @import string-list l.sl\n{W}\n"}, {"l.sl", "a.b\nc\n"},
          {"b.ludef", "a\\.b|c\n"}},
         {"a.ludef"}, {"b.ludef"}},
        {"a string list as the top file", {{"l.sl", "a.b\nc\n"}, {"b.ludef", "a\\.b|c\n"}},
         {"l.sl"}, {"b.ludef"}},
        {"a regular-expression list as the top file",
         {{"l.rl", "[ab]\nc+\n"}, {"b.ludef", "[ab]|c+\n"}}, {"l.rl"}, {"b.ludef"}},
        // The lines of a list imported by an unnamed statement of a file
        // that a named statement imports add up under that name.
        {"a list inside a named import",
         {{"a.ludef", "X = @import ludef inner\n{X}d\n"},
          {"inner.ludef", "\n@import string-list l\n"}, {"l.sl", "a\nb\nc\n"},
          {"b.ludef", "X = a|b|c\n{X}d\n"}},
         {"a.ludef"}, {"b.ludef"}},
        {"a named import passes its frequency on",
         {{"a.ludef", "X / high-frequency = @import ludef inner\n{X}\n"}, {"inner.ludef", "a\n"},
          {"b.ludef", "X / high-frequency = a\n{X}\n"}},
         {"a.ludef"}, {"b.ludef"}},
        {"a string list's lines get no frequency",
         {{"a.ludef", "X / high-frequency = @import string-list l\n{X}\n"}, {"l.sl", "a\nb\n"},
          {"b.ludef", "X = a|b\n{X}\n"}},
         {"a.ludef"}, {"b.ludef"}},
        {"frequency words and their numbers",
         {{"a.ludef", "X / high-frequency = a\nY / low-frequency = b\nZ / medium-frequency = c\n"
                      "{X}|{Y}|{Z}\n"},
          {"b.ludef", "X / 100 = a\nY / 0 = b\nZ / 50 = c\n{X}|{Y}|{Z}\n"}},
         {"a.ludef"}, {"b.ludef"}},
        {"one text in windows-1252 and in UTF-8",
         {{"a.ludef", "\xE9\x80\n"}, {"b.ludef", "\xC3\xA9\xE2\x82\xAC\n"}},
         {"a.ludef"}, {"--encoding=UTF-8", "b.ludef"}},
        {"one text in ISO-10646-UCS-4 and in windows-1252",
         {{"a.ludef", "@set charset ISO-10646-UCS-4\ncaf\xE9\n"}, {"b.ludef", "caf\xE9\n"}},
         {"a.ludef"}, {"b.ludef"}},
        {"a compiled unit and its definition",
         {{"a.res", kAbcRes}, {"b.ludef", "abc\n"}}, {"a.res"}, {"b.ludef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so that an a.ludef or l.sl left by one case cannot be
        // found by the next.
        qrtest::ScratchDirectory dir("e2e_unitforge_same");
        ASSERT_TRUE(dir.ok());
        for (const auto& [name, bytes] : c.files) qrtest::WriteFile(dir / name, bytes);
        std::vector<std::string> a = c.a;
        std::vector<std::string> b = c.b;
        // Different names for the two outputs, so the second run cannot overwrite the first and
        // make the comparison pass by itself.
        a.push_back("a_out.res");
        b.push_back("b_out.res");
        qrtest::Outcome first = qrtest::RunProgram(kProgram, "unitforge", a, dir.path());
        qrtest::Outcome second = qrtest::RunProgram(kProgram, "unitforge", b, dir.path());
        // Not fatal, so both statuses and the files are still reported, with the program's own
        // output as the explanation.
        EXPECT_EQ(first.status, 0) << first.out;
        EXPECT_EQ(second.status, 0) << second.out;
        const std::string one = qrtest::ReadFile(dir / "a_out.res");
        // Two empty results would compare equal below, so one of them is required to have content.
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, qrtest::ReadFile(dir / "b_out.res"));
    }
}

// A compiled lexicon made by wordforge joins an expression with its
// words: the unit is the one its words give as an alternation.
TEST_F(UnitforgeTest, ALexiconFromWordforgeImported) {
    qrtest::ScratchDirectory dir("e2e_unitforge_lexicon");
    ASSERT_TRUE(dir.ok());
    ::mkdir((dir / "lib").c_str(), 0755);
    // The words are not in sorted order, and b.ludef below lists them in the same order as an
    // alternation.
    qrtest::WriteFile(dir / "w.lex", "ab\nb\nabc\n");
    qrtest::Outcome made =
        qrtest::RunProgram(kWordforge, "wordforge", {"w.lex", "lib/words.res"}, dir.path());
    // Fatal, because without the lexicon the import below would fail for a reason that has nothing
    // to do with unitforge.
    ASSERT_EQ(made.status, 0) << made.out;
    // The name has neither directory nor extension: lib comes from -R, and .res is the extension
    // tried for resources.
    qrtest::WriteFile(dir / "a.ludef", "W = @import resource words\n{W}|x\n");
    qrtest::WriteFile(dir / "b.ludef", "ab|b|abc|x\n");
    qrtest::Outcome a =
        qrtest::RunProgram(kProgram, "unitforge", {"-R", "lib", "a.ludef", "a.res"}, dir.path());
    qrtest::Outcome b = qrtest::RunProgram(kProgram, "unitforge", {"b.ludef", "b.res"}, dir.path());
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(b.status, 0) << b.out;
    const std::string res = qrtest::ReadFile(dir / "a.res");
    EXPECT_EQ(res, qrtest::ReadFile(dir / "b.res"));
    // Comparing the optional directly also fails if the unit does not load. The parentheses around
    // the vector are needed because the macro would otherwise split its arguments at the commas
    // inside the braces.
    EXPECT_EQ(Language(engine_, res), (std::vector<std::string>{"ab", "abc", "b", "x"}));
}

// The example definition, with the lexicon that wordforge makes of the
// example word list, as the README's command builds it.
TEST_F(UnitforgeTest, TheExampleDefinition) {
    // Both outputs go to this directory, and the examples directory is just read. The definition
    // lies there and the lexicon here, so -R has to point at the scratch directory.
    qrtest::ScratchDirectory dir("e2e_unitforge_example");
    ASSERT_TRUE(dir.ok());
    qrtest::Outcome made = qrtest::RunProgram(
        kWordforge, "wordforge", {kExamples + "/words.lex", "words.res"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.out;
    qrtest::Outcome run = qrtest::RunProgram(
        kProgram, "unitforge", {"-R", dir.path(), kExamples + "/unit.ludef", "unit.res"},
        dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    std::optional<std::vector<std::string>> words = Language(engine_, qrtest::ReadFile(dir / "unit.res"));
    ASSERT_TRUE(words.has_value());
    // A set for quick lookups; the vector is kept because its size, checked at the end, would also
    // count a word that was spelled twice.
    const std::set<std::string> language(words->begin(), words->end());
    // A sample from the lexicon and from both forms of a date, with and without the year.
    for (const char* word : {"able", "about", "1 May", "14 July 1789", "31 December 2024",
                             "9 October"}) {
        EXPECT_EQ(language.count(word), 1u) << word;
    }
    // Near misses, each breaking one thing: a day above and below the range, a small letter in the
    // month, a year of three digits, no space, and a month cut short.
    for (const char* word : {"32 May", "0 May", "1 may", "14 July 789", "1May", "Ma"}) {
        EXPECT_EQ(language.count(word), 0u) << word;
    }
    // Each word of the lexicon, and 31 days x 12 months x (1 + 2000 years).
    std::istringstream lines(qrtest::ReadFile(kExamples + "/words.lex"));
    // Counts the lines of the word list that the unit accepts. Together with the total below this
    // leaves no room for words that are neither in the lexicon nor a date.
    size_t lexicon = 0;
    for (std::string line; std::getline(lines, line);) lexicon += language.count(line);
    EXPECT_EQ(lexicon, 144u);
    // The example takes 31 days for every month, so the dates come to 31 x 12 x 2001 = 744,372,
    // where the 2001 is 2000 years and the form without one. With the lexicon that makes 744,516,
    // well inside Language's default limit of 4,194,304.
    EXPECT_EQ(words->size(), 144u + 31u * 12u * 2001u);
}

// Whether this test and the programs it runs are built with the
// sanitizers, which make a run some ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The check is nested
// because a compiler without __has_feature could not parse its use in the same condition that
// tests whether it exists.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
// Neither way of asking is available, so the full size is used.
constexpr bool kSanitized = false;
#endif

// A string list of a million lines (a tenth of that under the sanitizers)
// compiles into a unit of exactly its lines.
TEST_F(UnitforgeTest, AStringListOfAMillionLines) {
    const size_t count = kSanitized ? 100000 : 1000000;
    qrtest::ScratchDirectory dir("e2e_unitforge_million");
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> lines;
    // A fixed seed, so each run tests the same list and a failure can be repeated.
    uint64_t state = 20261219;
    // Does two jobs: it rejects repeated words, and its sorted order supplies the expected
    // language at the end.
    std::set<std::string> seen;
    while (lines.size() < count) {
        std::string word;
        // A linear congruential generator that wraps modulo 2^64. The low bits of such a generator
        // repeat after short periods, so the code takes its values from the high ones.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves four bits and the mask keeps three, giving 0 to 7 and so lengths of 3
        // to 10. Top bits of 13, for example, become 5 and a word of 8 letters.
        const int length = 3 + static_cast<int>((state >> 60) & 7);
        for (int i = 0; i < length; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            word += static_cast<char>('a' + (state >> 33) % 26);
        }
        // Repeats are certain: there are just 26^3 = 17,576 words of three letters, and about one
        // draw in eight has that length. The outer loop therefore counts accepted lines and not
        // draws. The list keeps the order of drawing, so the program is given unsorted input.
        if (seen.insert(word).second) lines.push_back(word);
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    qrtest::WriteFile(dir / "big.sl", text);
    qrtest::Outcome run = qrtest::RunProgram(kProgram, "unitforge", {"big.sl", "big.res"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    // The limit is twice the full list, so a unit with some extra words is still returned and
    // fails in the comparison below.
    std::optional<std::vector<std::string>> words =
        Language(engine_, qrtest::ReadFile(dir / "big.res"), 2000000);
    ASSERT_TRUE(words.has_value());
    // The set iterates in the same order that Language sorts by, so the two can be compared
    // directly. A word that is lost, added or spelled twice makes them differ.
    EXPECT_TRUE(*words == std::vector<std::string>(seen.begin(), seen.end()));
}

// The search of every import with -v: the category's paths (-I and -R in
// command-line order, the default resource directory last), its
// extensions, and the directory of the importing file as the context, in
// which the relative entries are taken.
TEST_F(UnitforgeTest, TracesOfTheSearch) {
    qrtest::ScratchDirectory dir("e2e_unitforge_trace");
    ASSERT_TRUE(dir.ok());
    ::mkdir((dir / "defs").c_str(), 0755);
    ::mkdir((dir / "defs/inc").c_str(), 0755);
    // Each file imports the next one from a different place: part lies in inc below the directory
    // of main, and junk lies beside part. No inc exists in the run's own directory, so finding
    // part shows that -I is taken from the importing file.
    qrtest::WriteFile(dir / "defs/main.ludef", "@import ludef part\n");
    qrtest::WriteFile(dir / "defs/inc/part.ludef", "@import resource junk\n");
    // Found, but not a loadable resource. That ends the run with status 8 after the third search,
    // so the transcript stops without a `done' line for the parse.
    qrtest::WriteFile(dir / "defs/inc/junk.res", "junk");
    // -R is given once with a separate value and once with the value attached, and both must
    // appear in the trace in this order. The top file is named without its extension.
    qrtest::Outcome outcome = qrtest::RunProgram(
        kProgram, "unitforge", {"-v", "-I", "inc", "-R", "/nowhere", "-R.", "defs/main", "m.res"},
        dir.path());
    // The context is the run's directory joined with the path under which main was found,
    // including the `.' entry of the search path. The mix of slashes and backslashes is expected
    // as printed.
    const std::string top = dir.path() + "\\.\\defs";
    EXPECT_EQ(outcome.status, 8);
    // In each search `.' comes first. The first one has no importing file, so its context is
    // empty; the second takes defs as context and the third defs\inc, the directory of part. The
    // final message calls the file `part', as the import wrote it.
    EXPECT_EQ(outcome.out,
              "unitforge: parsing...\n" +
                  Trace("defs/main", ".;inc", ".ludef", "", ".\\defs/main.ludef") +
                  Trace("part", ".;inc", ".ludef", top, top + "\\inc\\part.ludef") +
                  Trace("junk", ".;/nowhere;.;" + DefaultResourceDirectory(), ".res",
                        top + "\\inc", top + "\\inc\\junk.res") +
                  "part, 1: error: failed to load resource `junk'\n  input/output failure\n");
    // RES goes to a file here, so the trace and the error both belong on standard output.
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(qrtest::Exists(dir / "m.res"));
}

}  // namespace
