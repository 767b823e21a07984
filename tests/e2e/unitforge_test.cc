// End-to-end tests of the unitforge program: the built binary run on a
// table of command lines and definition files, checking its standard
// output and standard error byte for byte, its exit status as the shell
// sees it, and the RES file it wrote (its bytes, or the unit loaded back
// through the programming interface).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/qrhr.h"
#include "tests/e2e/program_runner.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tools/wordforge/tool_platform.h"

namespace {

using qrtest::FromHex;
using qrtest::Shell;
using qrtest::StdoutTarget;

const std::string kProgram = std::string(QR_BIN_DIR) + "/unitforge";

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

const std::string kVersion = std::string("unitforge 2.2\n") + TOOL_VERSION_NOTICE + "\n";

const std::string kMissing = "unitforge: missing argument\ntry `--help'\n";
const std::string kTooMany = "unitforge: too many arguments\ntry `--help'\n";
const std::string kNoCompile = "error: failed to compile the resource\n";
const std::string kNoStore = "error: failed to store the lexical unit resource\n";

// The default resource directory of the built program, as its trace
// shows it.
std::string DefaultResourceDirectory() {
    return std::string(QR_BIN_DIR) + "\\..\\..\\..\\..\\res";
}

// The trace of one search of the file manager that finds a file, with -v.
std::string Trace(const std::string& name, const std::string& paths, const std::string& exts,
                  const std::string& context, const std::string& found) {
    return "FileIOMgr: openInput()...\n< name:    " + name + "\n  path:    " + paths +
           "\n  pathExt: " + exts + "\n  context: " + context + "\n> found:   " + found +
           "\nFileIOMgr: done.\n";
}

struct Row {
    const char* name = "";
    std::vector<std::string> args = {};
    std::vector<std::pair<std::string, std::string>> files = {};  // made in the run's directory
    std::string out = "";  // expected standard output
    int status = 0;        // expected exit status
    std::string err = "";  // expected standard error
    const char* res = nullptr;                  // the RES file to check
    std::optional<std::string> resBytes = {};   // its exact bytes
    std::optional<std::string> resPrefix = {};  // the first bytes of it
    const char* absent = nullptr;  // a file that must not exist after the run
    StdoutTarget target = StdoutTarget::kCapture;
    void (*setup)(const std::string& dir) = nullptr;
    const char* argv0 = "unitforge";
};

// A definition file m.ludef holding text, run as unitforge m.ludef m.res.
Row Definition(const char* name, const std::string& text, int status, const std::string& out) {
    return {.name = name, .args = {"m.ludef", "m.res"}, .files = {{"m.ludef", text}}, .out = out,
            .status = status, .absent = "m.res"};
}

void MakeDirectory(const std::string& dir) { ::mkdir((dir + "/defs.ludef").c_str(), 0755); }
void LinkUnreadable(const std::string& dir) {
    ::symlink("/proc/self/mem", (dir + "/mem.ludef").c_str());
}

std::vector<Row> CommandLineRows() {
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
    const std::string noResource = kNoCompile + "  invalid handle\n";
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

class UnitforgeTest : public qrtest::EngineTest {};

void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string res;
        qrtest::RunRow(kProgram, "e2e_unitforge", row, &res);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST_F(UnitforgeTest, CommandLine) { RunRows(CommandLineRows()); }
TEST_F(UnitforgeTest, ParserErrors) { RunRows(ParserRows()); }
TEST_F(UnitforgeTest, TopFiles) { RunRows(TopFileRows()); }

// The search of every import with -v: the category's paths (-I and -R in
// command-line order, the default resource directory last), its
// extensions, and the directory of the importing file as the context, in
// which the relative entries are taken.
TEST_F(UnitforgeTest, TracesOfTheSearch) {
    qrtest::ScratchDirectory dir("e2e_unitforge_trace");
    ASSERT_TRUE(dir.ok());
    ::mkdir((dir / "defs").c_str(), 0755);
    ::mkdir((dir / "defs/inc").c_str(), 0755);
    qrtest::WriteFile(dir / "defs/main.ludef", "@import ludef part\n");
    qrtest::WriteFile(dir / "defs/inc/part.ludef", "@import resource junk\n");
    qrtest::WriteFile(dir / "defs/inc/junk.res", "junk");
    qrtest::Outcome outcome = qrtest::RunProgram(
        kProgram, "unitforge", {"-v", "-I", "inc", "-R", "/nowhere", "-R.", "defs/main", "m.res"},
        dir.path());
    const std::string top = dir.path() + "\\.\\defs";
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(outcome.out,
              "unitforge: parsing...\n" +
                  Trace("defs/main", ".;inc", ".ludef", "", ".\\defs/main.ludef") +
                  Trace("part", ".;inc", ".ludef", top, top + "\\inc\\part.ludef") +
                  Trace("junk", ".;/nowhere;.;" + DefaultResourceDirectory(), ".res",
                        top + "\\inc", top + "\\inc\\junk.res") +
                  "part, 1: error: failed to load resource `junk'\n  input/output failure\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(qrtest::Exists(dir / "m.res"));
}

}  // namespace
