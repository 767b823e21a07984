// End-to-end tests of the charforge program: the built binary run on a
// table of command lines and character lists, checking its standard output
// and standard error byte for byte, its exit status, which files it read
// (through the messages of -v and of a missing input) and the exact bytes of
// the RES file it wrote.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tools/wordforge/tool_platform.h"

namespace {

using qrtest::FromHex;
using qrtest::Shell;
using qrtest::StdoutTarget;

// Each Row below holds a command line, the files it needs and what the run must give. Rows()
// builds the table, and the test hands its rows in turn to qrtest::RunRow, which makes a fresh
// directory, runs the binary there and compares. No row sees another's files, so their order
// doesn't matter. The byte strings and helpers ahead of the table spell out expected results
// without the program's code; rows share them, so a change to one alters what several rows demand.
const std::string kProgram = std::string(QR_BIN_DIR) + "/charforge";

// The program runs inside its scratch directory, so the list is named by its place in the source
// tree. The row's expected transcript holds the same string, as -v prints the name as given.
const std::string kExample = std::string(QR_SOURCE_DIR) + "/examples/latin.sk";

// Compared byte for byte, so the column padding and the blank in `NAME , either' count as part of
// the text.
const std::string kHelp =
    "Usage: charforge [OPTION]... [--] SK RES\n"
    "Make a subset knowledge resource `RES' out of a text file `SK' containing the characters "
    "to enable\n"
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

const std::string kVersion = std::string("charforge 2.2\n") + TOOL_VERSION_NOTICE + "\n";

// Expected on standard output, like the other messages of a run whose RES is a file; those rows
// leave err empty and so also demand a silent standard error. The status, Shell(-5), is 251.
const std::string kMissing = "charforge: missing argument\ntry `--help'\n";
const std::string kTooMany = "charforge: too many arguments\ntry `--help'\n";
// The answer to a character without a code, such as byte 81 in windows-1252. It comes with status
// 6, on standard output when RES is a file and on standard error when RES is `-'.
const std::string kUpdate =
    "charforge: failed to parse the subset knowledge source file, charforge.exe may require an "
    "update.\n";

// The rules {1, 0} (disable every code), {0, 42} and {0, 44}: a and b
// enabled; in the host order (little-endian here) and big-endian.
const std::string kAb =
    FromHex("CA FE 00 02 11 00 00 00 01 03 00 00 00 01 00 00 00 00 00 2A 00 00 00 2C 00");
// Each field of kAb is turned round on its own, not the string as a whole: CA FE becomes FE CA,
// and the 32-bit size 11 00 00 00 (17 bytes of body) becomes 00 00 00 11. A rule is two 16-bit
// numbers, so {0, 42} goes from 00 00 2A 00 to 00 00 00 2A.
const std::string kAbBig =
    FromHex("FE CA 02 00 00 00 00 11 01 00 00 00 03 00 01 00 00 00 00 00 2A 00 00 00 2C");
// The disable-all rule alone.
const std::string kNone = FromHex("CA FE 00 02 09 00 00 00 01 01 00 00 00 01 00 00 00");
// The euro sign (code 0x036A) and e acute (code 136) enabled.
const std::string kEuroEacute =
    FromHex("CA FE 00 02 11 00 00 00 01 03 00 00 00 01 00 00 00 00 00 6A 03 00 00 88 00");

std::string Verbose(const std::vector<std::string>& inputs) {
    std::string text = "charforge: parsing...\n";
    for (const std::string& input : inputs) text += "charforge: parsing : " + input + "\n";
    return text + "charforge: done.\ncharforge: storing...\ncharforge: done.\n";
}

// The operand a+b+...+z.ass of count pieces a0 ... a(count - 1), and the
// list files it names, each enabling a.
std::string Pieces(int count) {
    // Pieces(3) gives a0+a1+a2.ass. Even Pieces(33) has just 125 bytes, well under the 511 allowed
    // for an input name, so its row meets the limit on the number of inputs and not the one on
    // length.
    std::string operand;
    for (int i = 0; i < count; ++i) {
        if (i > 0) operand += '+';
        operand += 'a';
        operand += std::to_string(i);
    }
    // One extension closes the whole operand. The program puts .sk on every piece instead, hence
    // the names in PieceFiles.
    return operand + ".ass";
}
// The names must match those of Pieces, or a run would stop at a missing input. All 33 files exist
// for the row with too many, so its refusal can't come from a failed open.
std::vector<std::pair<std::string, std::string>> PieceFiles(int count) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
        std::string name = "a";
        name += std::to_string(i);
        name += ".sk";
        files.push_back({name, "a\n"});
    }
    return files;
}
// The rules of count inputs that each enable a.
std::string PieceRes(int count) {
    std::string res = FromHex("CA FE 00 02");
    // Bytes that follow the size field: 1 for the kind, 4 for the number of rules and 4 for each
    // rule, disable-all being the one added to count. For 32 inputs that is 1 + 4 + 4 * 33 = 137.
    const uint32_t size = 1 + 4 + 4 * static_cast<uint32_t>(count + 1);
    // Low byte first, whatever the host: 137 becomes 89 00 00 00.
    for (int k = 0; k < 4; ++k) res += static_cast<char>(size >> (8 * k));
    res += FromHex("01");
    for (int k = 0; k < 4; ++k) res += static_cast<char>((count + 1) >> (8 * k));
    // Disable-all stands once at the front, not once for each input.
    res += FromHex("01 00 00 00");
    // Equal rules are kept, not merged: 32 lists that enable a leave 32 of them.
    for (int i = 0; i < count; ++i) res += FromHex("00 00 2A 00");
    return res;
}

// The members must stay in this order, which the designated initializers in Rows() have to follow.
// RunRow reads them by name and looks for fileSizeLimit and unprivileged with a requires test:
// were either renamed here and in the table, all would still compile, but the limit or the change
// of user would silently be gone.
struct Row {
    const char* name = "";
    std::vector<std::string> args = {};
    // Written before setup runs, so a name can't lead into a directory that setup makes.
    std::vector<std::pair<std::string, std::string>> files = {};  // made in the run's directory
    std::string out = "";  // expected standard output
    // A negative exit code has to go through Shell(): -1 is seen as 255.
    int status = 0;        // expected exit status
    std::string err = "";  // expected standard error
    // Relative to the run's directory. When this is NULL no RES is read, but a new file left there
    // still fails the row, because RunRow allows only what was there before and the path given
    // here.
    const char* res = nullptr;    // the RES file to check
    // Unset compares nothing, while an empty string would demand a RES of no bytes.
    std::optional<std::string> resBytes = {};   // its exact bytes
    std::optional<std::string> resPrefix = {};  // its first bytes
    const char* absent = nullptr;  // a file that must not exist after the run
    // With a target other than kCapture nothing is read back, so out must stay empty.
    StdoutTarget target = StdoutTarget::kCapture;
    // The rows set 4096, while their 3000 characters need a RES of 8 + 1 + 4 + 4 * 3001 = 12017
    // bytes, so the store can't finish. The limit binds only the program: the list and an older
    // RES are written before it applies.
    uint64_t fileSizeLimit = 0;  // the run's RLIMIT_FSIZE in bytes, 0 = none
    // Changes the user only when the tests run as the superuser; anyone else is bound by
    // permissions already.
    bool unprivileged = false;   // run as a user whom permissions bind
    // Called before RunRow first lists the directory, so what it makes isn't taken for something
    // the run left behind.
    void (*setup)(const std::string& dir) = nullptr;
    // Messages give the fixed name charforge even when this differs, except in the row for a full
    // rule table, which expects this value.
    const char* argv0 = "charforge";
};

// Serves several rows. list.sk is a directory named like an input, so it exists and must still be
// refused. The pieces in sub also answer to an operand written with a backslash: the program has
// to reach the same files, though its transcript keeps the backslash.
void MakeDirectories(const std::string& dir) {
    ::mkdir((dir + "/list.sk").c_str(), 0755);
    ::mkdir((dir + "/sub").c_str(), 0755);
    ::mkdir((dir + "/dir.d").c_str(), 0755);
    // The first piece has a and the second b, so only reading them in that order gives kAb.
    qrtest::WriteFile(dir + "/sub/latin.sk", "a\n");
    qrtest::WriteFile(dir + "/sub/greek.sk", "b\n");
    // The only dot of dir.d/x is in the directory's name, yet the row expects x to be read as a
    // list. An operand with no dot at all, such as `latin', is taken as RES.
    qrtest::WriteFile(dir + "/dir.d/x", "ab\n");
}
// The link can be opened, as /proc/self is whichever process follows it, but reading its memory
// from address 0 fails. The program must tell this error from an empty list, which it would store
// as kNone with status 0.
void LinkUnreadable(const std::string& dir) {
    ::symlink("/proc/self/mem", (dir + "/mem.sk").c_str());
}
// ro: a directory that may not be written, holding a RES (kNone) that may.
void MakeReadOnlyDirectory(const std::string& dir) {
    ::mkdir((dir + "/ro").c_str(), 0755);
    // Written while the directory still has its write bit, without which an ordinary user couldn't
    // create it. The file itself may be written by anyone, so overwriting it in place would work;
    // the row expects a refusal instead, with these bytes kept.
    qrtest::WriteFile(dir + "/ro/a.res", kNone);
    ::chmod((dir + "/ro/a.res").c_str(), 0666);
    ::chmod((dir + "/ro").c_str(), 0555);
}

// name, res, absent and argv0 are bare pointers and need literals: one into a local string would
// dangle after the return. Statuses fall into groups: negative for a bad command line, 3 for an
// invalid charset or encoding, 4 for an unusable input or a file that won't be replaced, 6 for a
// failure to parse, edit or create, 7 for a failed store.
std::vector<Row> Rows() {
    const std::string longValue(5000, 'x');
    // The longest name accepted, 508 + 3 bytes. No such file exists, so acceptance shows as a
    // failure to open, where one byte more gives the message about length.
    const std::string name511 = std::string(508, 'n') + ".sk";  // 511 bytes
    const std::string name512 = std::string(509, 'n') + ".sk";
    // Some rows turn on a count. 65535 characters and the disable-all rule make 65536 rules, which
    // the row for a full table expects to be too many. In the prefix row the first piece comes to
    // 300 + 1 + 300 + 3 = 604 bytes with its .sk. The example's body is 1 + 4 + 4 * 76 = 309
    // bytes, hex 135, hence 35 01 00 00.
    return {
        // ---- The command line ----
        {.name = "no arguments", .out = kMissing, .status = Shell(-5)},
        {.name = "one operand", .args = {"a.sk"}, .out = kMissing, .status = Shell(-5)},
        {.name = "three operands", .args = {"a.sk", "b.sk", "c.res"}, .out = kTooMany,
         .status = Shell(-6)},
        {.name = "illegal short", .args = {"-x", "a", "b"},
         .out = "charforge: illegal option `-x'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "illegal long", .args = {"--nothing", "a", "b"},
         .out = "charforge: illegal option `--nothing'\ntry `--help'\n", .status = Shell(-1)},
        {.name = "ambiguous", .args = {"--ver", "a", "b"},
         .out = "charforge: option `--ver' is ambiguous\ntry `--help'\n", .status = Shell(-2)},
        {.name = "needs an argument", .args = {"--encoding"},
         .out = "charforge: option `--encoding' requires an argument\ntry `--help'\n",
         .status = Shell(-3)},
        {.name = "no argument allowed", .args = {"--verbose=1", "a", "b"},
         .out = "charforge: option `--verbose' doesn't allow an argument\ntry `--help'\n",
         .status = Shell(-4)},
        {.name = "the fixed name, whatever argv[0]", .args = {"-x"},
         .out = "charforge: illegal option `-x'\ntry `--help'\n", .status = Shell(-1),
         .argv0 = "./cf"},
        {.name = "help", .args = {"--help"}, .out = kHelp, .status = 0},
        {.name = "version", .args = {"--version"}, .out = kVersion, .status = 0},
        {.name = "invalid charset", .args = {"--charset=latin1", "a.sk", "a.res"},
         .out = "charforge: invalid charset name `latin1'\n  try `--help'\n", .status = 3,
         .absent = "a.res"},
        {.name = "invalid encoding", .args = {"--encoding=utf8", "a.sk", "a.res"},
         .out = "charforge: invalid encoding `utf8'\n  try `--help'\n", .status = 3},
        {.name = "an invalid value of any length", .args = {"--charset", longValue, "a", "b"},
         .out = "charforge: invalid charset name `" + longValue + "'\n  try `--help'\n",
         .status = 3},

        // ---- Inputs and outputs ----
        {.name = "default", .args = {"a.sk", "a.res"}, .files = {{"a.sk", "ab\n"}}, .res = "a.res",
         .resBytes = kAb},
        {.name = "-v transcript", .args = {"-v", "a.sk", "a.res"}, .files = {{"a.sk", "ab\n"}},
         .out = Verbose({"a.sk"}), .res = "a.res", .resBytes = kAb},
        {.name = "-b", .args = {"-b", "a.sk", "a.res"}, .files = {{"a.sk", "ab\n"}},
         .res = "a.res", .resBytes = kAbBig},
        {.name = "-l", .args = {"--little", "a.sk", "a.res"}, .files = {{"a.sk", "ab\n"}},
         .res = "a.res", .resBytes = kAb},
        {.name = "-r changes nothing", .args = {"-rv", "a.sk", "a.res"}, .files = {{"a.sk", "ab\n"}},
         .out = Verbose({"a.sk"}), .res = "a.res", .resBytes = kAb},
        // A store that fails leaves RES as it was: no file where there was
        // none, the old bytes where there was one.
        {.name = "-b -l: the store refuses, no RES appears", .args = {"-b", "-l", "a.sk", "a.res"},
         .files = {{"a.sk", "ab\n"}}, .out = "charforge: failed to store output file `a.res'\n",
         .status = 7, .absent = "a.res"},
        {.name = "-b -l: the store refuses, an existing RES is kept",
         .args = {"-b", "-l", "a.sk", "a.res"}, .files = {{"a.sk", "ab\n"}, {"a.res", kNone}},
         .out = "charforge: failed to store output file `a.res'\n", .status = 7, .res = "a.res",
         .resBytes = kNone},
        {.name = "an empty line adds no rule, blanks are trimmed", .args = {"a.sk", "a.res"},
         .files = {{"a.sk", "\n a \n\n\tb\r\n"}}, .res = "a.res", .resBytes = kAb},
        {.name = "an empty list enables nothing", .args = {"e.sk", "a.res"},
         .files = {{"e.sk", ""}}, .res = "a.res", .resBytes = kNone},
        {.name = "a first operand ending in .res is RES", .args = {"-v", "x.res", "a.res"},
         .out = "charforge: parsing...\ncharforge: done.\ncharforge: storing...\n"
                "charforge: done.\n",
         .res = "x.res", .resBytes = kNone, .absent = "a.res"},
        {.name = "a first operand without a dot is RES", .args = {"out", "a.res"},
         .res = "out", .resBytes = kNone, .absent = "a.res"},
        {.name = "the last operand is RES whatever its extension", .args = {"a.sk", "b.sk"},
         .files = {{"a.sk", "ab\n"}}, .res = "b.sk", .resBytes = kAb},
        // RES never replaces a file that is not a RES file: the file checked
        // as res is left as it was.
        {.name = "a list named as RES by a first operand without a dot is kept",
         .args = {"latin", "out.res"}, .files = {{"latin", "ab\n"}},
         .out = "charforge: will not replace `latin', which is not a RES file\n", .status = 4,
         .res = "latin", .resBytes = "ab\n", .absent = "out.res"},
        {.name = "a list named as the last operand is kept", .args = {"-v", "a.sk", "b.sk"},
         .files = {{"a.sk", "ab\n"}, {"b.sk", "b\n"}},
         .out = "charforge: will not replace `b.sk', which is not a RES file\n", .status = 4,
         .res = "b.sk", .resBytes = "b\n"},
        {.name = "a file shorter than a chunk header is kept", .args = {"a.sk", "a.res"},
         .files = {{"a.sk", "ab\n"}, {"a.res", kAb.substr(0, 7)}},
         .out = "charforge: will not replace `a.res', which is not a RES file\n", .status = 4,
         .res = "a.res", .resBytes = kAb.substr(0, 7)},
        {.name = "a RES file is replaced", .args = {"a.sk", "a.res"},
         .files = {{"a.sk", "ab\n"}, {"a.res", kNone}}, .res = "a.res", .resBytes = kAb},
        {.name = "a big-endian RES file is replaced", .args = {"x", "a.res"},
         .files = {{"x", kAbBig}}, .res = "x", .resBytes = kNone},
        {.name = "an empty file is replaced", .args = {"a.sk", "a.res"},
         .files = {{"a.sk", "ab\n"}, {"a.res", ""}}, .res = "a.res", .resBytes = kAb},
        {.name = "-- ends the options", .args = {"--", "-a.sk", "a.res"},
         .files = {{"-a.sk", "ab\n"}}, .res = "a.res", .resBytes = kAb},
        {.name = ".ass: the pieces, with the prefix", .args = {"-v", "sub/latin+greek.ass", "a.res"},
         .out = Verbose({"sub/latin.sk", "sub/greek.sk"}), .res = "a.res", .resBytes = kAb,
         .setup = MakeDirectories},
        {.name = ".ass: a backslash separates too", .args = {"-v", "sub\\latin+greek.ass", "a.res"},
         .out = Verbose({"sub\\latin.sk", "sub\\greek.sk"}), .res = "a.res", .resBytes = kAb,
         .setup = MakeDirectories},
        {.name = ".ass: one piece", .args = {"x.ass", "a.res"}, .files = {{"x.sk", "ab\n"}},
         .res = "a.res", .resBytes = kAb},
        {.name = ".ass: an empty piece", .args = {"a++b.ass", "a.res"},
         .files = {{"a.sk", "a\n"}, {"b.sk", "b\n"}},
         .out = "charforge: failed to open input file `.sk'\n", .status = 4, .absent = "a.res"},
        {.name = ".ass: a missing piece", .args = {"latin+greek.ass", "a.res"},
         .files = {{"latin.sk", "a\n"}},
         .out = "charforge: failed to open input file `greek.sk'\n", .status = 4,
         .absent = "a.res"},
        {.name = "an extension across a separator", .args = {"dir.d/x", "a.res"}, .res = "a.res",
         .resBytes = kAb, .setup = MakeDirectories},
        {.name = "32 inputs", .args = {Pieces(32), "a.res"}, .files = PieceFiles(32),
         .res = "a.res", .resBytes = PieceRes(32)},
        {.name = "33 inputs are too many", .args = {Pieces(33), "a.res"}, .files = PieceFiles(33),
         .out = "charforge: too many input files in `" + Pieces(33) + "' (at most 32)\n",
         .status = 4, .absent = "a.res"},
        {.name = "an input name of 511 bytes", .args = {name511, "a.res"},
         .out = "charforge: failed to open input file `" + name511 + "'\n", .status = 4},
        {.name = "an input name of 512 bytes is too long", .args = {name512, "a.res"},
         .out = "charforge: input file name too long in `" + name512 + "' (at most 511 bytes)\n",
         .status = 4},
        {.name = "a prefix that makes a piece too long",
         .args = {std::string(300, 'p') + "/" + std::string(300, 'q') + "+r.ass", "a.res"},
         .out = "charforge: input file name too long in `" + std::string(300, 'p') + "/" +
                std::string(300, 'q') + "+r.ass' (at most 511 bytes)\n",
         .status = 4},
        {.name = "missing input", .args = {"none.sk", "a.res"},
         .out = "charforge: failed to open input file `none.sk'\n", .status = 4,
         .absent = "a.res"},
        {.name = "a directory is no input", .args = {"list.sk", "a.res"},
         .out = "charforge: failed to open input file `list.sk'\n", .status = 4,
         .absent = "a.res", .setup = MakeDirectories},
        {.name = "a read error is no end of file", .args = {"mem.sk", "a.res"},
         .out = "charforge: failed to read input file `mem.sk'\n", .status = 4,
         .absent = "a.res", .setup = LinkUnreadable},
        {.name = "output in a directory that does not exist", .args = {"a.sk", "no/a.res"},
         .files = {{"a.sk", "ab\n"}},
         .out = "charforge: failed to create output file `no/a.res'\n", .status = 6},
        {.name = "RES in a directory that may not be written", .args = {"a.sk", "ro/new.res"},
         .files = {{"a.sk", "ab\n"}},
         .out = "charforge: failed to create output file `ro/new.res'\n", .status = 6,
         .absent = "ro/new.res", .unprivileged = true, .setup = MakeReadOnlyDirectory},
        {.name = "an existing RES in a directory that may not be written is kept",
         .args = {"a.sk", "ro/a.res"}, .files = {{"a.sk", "ab\n"}},
         .out = "charforge: failed to create output file `ro/a.res'\n", .status = 6,
         .res = "ro/a.res", .resBytes = kNone, .unprivileged = true,
         .setup = MakeReadOnlyDirectory},

        {.name = "the example list", .args = {"-v", kExample, "latin.res"},
         .out = Verbose({kExample}), .res = "latin.res",
         // 309 bytes of body: the kind, 76 rules (the disable-all rule and 75
         // characters), disable-all first.
         .resPrefix = FromHex("CA FE 00 02 35 01 00 00 01 4C 00 00 00 01 00 00 00")},

        // ---- Text ----
        {.name = "windows-1252", .args = {"a.sk", "a.res"}, .files = {{"a.sk", "\x80\xE9\n"}},
         .res = "a.res", .resBytes = kEuroEacute},
        {.name = "UTF-8, a mark and CR LF", .args = {"--encoding=UTF-8", "a.sk", "a.res"},
         .files = {{"a.sk", "\xEF\xBB\xBF\xE2\x82\xAC\r\n\xC3\xA9\r\n"}}, .res = "a.res",
         .resBytes = kEuroEacute},
        {.name = "lone CR line ends", .args = {"a.sk", "a.res"}, .files = {{"a.sk", "a\rb"}},
         .res = "a.res", .resBytes = kAb},
        {.name = "ISO-10646-UCS-4: 0x80 is U+0080, which has no code",
         .args = {"--charset=ISO-10646-UCS-4", "a.sk", "a.res"}, .files = {{"a.sk", "\x80\n"}},
         .out = kUpdate, .status = 6, .absent = "a.res"},
        {.name = "a byte with no mapping", .args = {"a.sk", "a.res"},
         .files = {{"a.sk", "ab\n\x81\n"}}, .out = kUpdate, .status = 6, .absent = "a.res"},
        {.name = "the rule table full: the message names argv[0]", .args = {"a.sk", "a.res"},
         .files = {{"a.sk", std::string(65535, 'a') + "\n"}},
         .out = "./cf: failed to edit the subset knowledge\n", .status = 6, .absent = "a.res",
         .argv0 = "./cf"},

        // ---- RES on standard output, and failed writes ----
        {.name = "RES on standard output", .args = {"a.sk", "-"}, .files = {{"a.sk", "ab\n"}},
         .out = kAb},
        {.name = "a first operand - is RES on standard output", .args = {"-", "a.res"},
         .out = kNone, .absent = "a.res"},
        {.name = "-v with RES on standard output: progress on standard error",
         .args = {"-v", "a.sk", "-"}, .files = {{"a.sk", "ab\n"}}, .out = kAb,
         .err = Verbose({"a.sk"})},
        {.name = "errors with RES on standard output go to standard error",
         .args = {"a.sk", "-"}, .files = {{"a.sk", "\x81\n"}}, .status = 6, .err = kUpdate},
        {.name = "a full disk", .args = {"a.sk", "/dev/full"}, .files = {{"a.sk", "ab\n"}},
         .out = "charforge: failed to store output file `/dev/full'\n", .status = 7},
        {.name = "a full disk during the store", .args = {"a.sk", "/dev/full"},
         .files = {{"a.sk", std::string(3000, 'a') + "\n"}},
         .out = "charforge: failed to store output file `/dev/full'\n", .status = 7},
        {.name = "a file size limit during the store: a failed write, not a signal, no RES",
         .args = {"a.sk", "a.res"}, .files = {{"a.sk", std::string(3000, 'a') + "\n"}},
         .out = "charforge: failed to store output file `a.res'\n", .status = 7,
         .absent = "a.res", .fileSizeLimit = 4096},
        {.name = "a file size limit during the store: an existing RES is kept",
         .args = {"a.sk", "a.res"},
         .files = {{"a.sk", std::string(3000, 'a') + "\n"}, {"a.res", kAb}},
         .out = "charforge: failed to store output file `a.res'\n", .status = 7, .res = "a.res",
         .resBytes = kAb, .fileSizeLimit = 4096},
        {.name = "standard output on a full disk", .args = {"a.sk", "-"},
         .files = {{"a.sk", "ab\n"}}, .status = 7,
         .err = "charforge: failed to store output file `-'\n", .target = StdoutTarget::kDevFull},
        {.name = "standard output a closed pipe", .args = {"a.sk", "-"},
         .files = {{"a.sk", "ab\n"}}, .status = 7,
         .err = "charforge: failed to store output file `-'\n",
         .target = StdoutTarget::kClosedPipe},
    };
}

TEST(Charforge, Table) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        qrtest::RunRow(kProgram, "e2e_charforge", row, nullptr);
        // A failed ASSERT only leaves RunRow, so the loop has to stop by itself. After a failed
        // EXPECT it goes on, and later rows still report.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
