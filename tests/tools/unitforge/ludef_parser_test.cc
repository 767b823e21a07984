// Tests of the LUDEF parser on what it decides itself: statements, names,
// frequencies, directives and their errors with their file-and-line
// prefixes, the settings of an input, and the inputs an import opens
// (relative to the importing file, never in a cycle, never without end).
// What the definitions become in the lexical unit is tested end to end
// (tests/e2e/unitforge_test.cc).
#include "tools/unitforge/ludef_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/memory_stream.h"

namespace {

using namespace std::string_literals;

// The result of one read or one statement: the returned code and the text printed for it. Tests
// compare both in full, so an unexpected extra message fails a case just as a wrong code does.
struct Outcome {
    int code;
    std::string messages;
};

// One engine, one file manager and one parser serve a whole test, so what a statement leaves in
// parser_ is still there for the next one. Several tests rely on this and check at their end that
// parser_.resource is still null, meaning that no lexical unit was created on the way.
class LudefParserTest : public qrtest::EngineTest {
protected:
    // The scratch directory becomes the current one before the search path "." is added, so the
    // relative names in the tests lead into the scratch files.
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(qrInstallExpressionCompiler(engine_));
        ASSERT_TRUE(scratch_.ok());
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
        // Indexed by file category: entry i becomes the extension list of kind i, so the order
        // here must follow the category values. A semicolon separates alternatives, which is how
        // the string list `l` is found as l.sl.
        const char* extensions[] = {".ludef", ".string-list;.sl;.lex", ".regex-list;.rl", ".res"};
        // The file manager reports into out_, and the parser's messages arrive there too. Expected
        // texts can therefore hold a "FileIOMgr:" line followed by the parser's own line, in the
        // order they were printed.
        ASSERT_TRUE(FileIOMgr_init(&files_, FILE_CATEGORY_COUNT, out_.file(), nullptr));
        for (uint32_t i = 0; i < FILE_CATEGORY_COUNT; ++i) {
            ASSERT_TRUE(FileIOMgr_addPath(&files_, i, "."));
            ASSERT_TRUE(FileIOMgr_addExtensions(&files_, i, extensions[i]));
        }
        LudefParser_init(&parser_, engine_, &files_, LUDEF_ENCODING_8BITS);
    }
    // Releases in reverse order of setup: the parser was given both the file manager and the
    // engine, so it goes before either of them.
    void TearDown() override {
        LudefParser_fini(&parser_);
        // Looked at after the parser is gone but before the file manager is, since this is the
        // last moment at which a context left open by a failed import can still be seen.
        EXPECT_EQ(files_.contexts, nullptr) << "an include context was left";
        FileIOMgr_fini(&files_);
        std::filesystem::current_path(previous_);
        EngineTest::TearDown();
    }

    // Takes a std::string rather than a C string so that contents with NUL bytes reach the file
    // whole. Parent directories are created as needed, as for defs/inc/x.ludef.
    void Make(const std::string& name, const std::string& bytes) {
        std::filesystem::path path = std::filesystem::path(scratch_.path()) / name;
        std::filesystem::create_directories(path.parent_path());
        qrtest::WriteFile(path, bytes);
    }
    // Takes the text out of the stream, so the next call returns just what was printed after this
    // one.
    std::string Messages() { return out_.Take(); }
    // Reads the top file name as unitforge would, without the compile.
    Outcome Read(const char* name, uint32_t kind = FILE_CATEGORY_LUDEF) {
        // Stays LUDEF_OK when the top file cannot be opened, because nothing was read that could
        // give another code. Such a failure shows in the messages alone, as the nothing.ludef case
        // expects.
        int code = LUDEF_OK;
        if (LudefInput* input = LudefParser_openInput(&parser_, nullptr, kind, name, nullptr)) {
            code = LudefParser_readInput(&parser_, input);
            LudefParser_closeInput(&parser_, input);
        }
        return {code, Messages()};
    }
    // Parses one line of a hand-made input m.ludef at line 3.
    Outcome Line(std::string line, LudefInput* input = nullptr) {
        // Without an input from the caller, each line gets a fresh one, so settings do not carry
        // over between cases. Pass an input to let them add up.
        LudefInput local{};
        if (input == nullptr) {
            local.name = "m.ludef";
            local.lineNumber = 3;
            input = &local;
        }
        // The parser wants writable pointers, which is why line is taken by value: the caller's
        // table of cases is out of its reach.
        const int code = LudefParser_parseStatement(&parser_, input, line.data(),
                                                    line.data() + line.size());
        // A caller's input outlives line, whose bytes are gone on return, so no statement name may
        // be left pointing into them.
        input->statementName = input->statementNameEnd = nullptr;
        return {code, Messages()};
    }

    qrtest::ScratchDirectory scratch_{"ludef_parser"};
    std::filesystem::path previous_;
    qrtest::MemoryStream out_;
    FileIOMgr files_{};
    LudefParser parser_{};
};

TEST_F(LudefParserTest, StatementsThatNeedNoResource) {
    // Importing an empty file is a valid right side that defines nothing. It lets names and
    // frequencies be seen as accepted without a lexical unit being created.
    Make("empty.ludef", "");
    // A frequency that is not a number gives its code without a message here, while one out of
    // range is also reported. The rows with a NUL need explicit lengths, 7 bytes for the line and
    // 37 for the message, or the strings would end at the NUL.
    struct Case {
        std::string line;
        int code;
        std::string messages;
    } cases[] = {
        {"", LUDEF_OK, ""},
        {" \t\r ", LUDEF_OK, ""},
        {"# X = @foo", LUDEF_OK, ""},
        {"  # indented comment", LUDEF_OK, ""},
        {"/50 = abc", LUDEF_INVALID, "m.ludef, 3: invalid statement\n"},
        {"X =", LUDEF_INVALID, "m.ludef, 3: invalid statement\n"},
        {"X = \t ", LUDEF_INVALID, "m.ludef, 3: invalid statement\n"},
        {"/ = @import ludef empty", LUDEF_OK, ""},  // no NAME and no FREQ: the main expression
        // Names: identifiers and numbers.
        {"_a1 = @import ludef empty", LUDEF_OK, ""},
        {"A_b = @import ludef empty", LUDEF_OK, ""},
        {"123 = @import ludef empty", LUDEF_OK, ""},
        {"1a = x", LUDEF_INVALID_NAME, "m.ludef, 3: invalid identifier `1a'\n"},
        {"a-b = x", LUDEF_INVALID_NAME, "m.ludef, 3: invalid identifier `a-b'\n"},
        {"\xC3\xA9 = x", LUDEF_INVALID_NAME, "m.ludef, 3: invalid identifier `\xC3\xA9'\n"},
        {"a b / 1 = x", LUDEF_INVALID_NAME, "m.ludef, 3: invalid identifier `a b'\n"},
        {std::string("a\0b = x", 7), LUDEF_INVALID_NAME,
         std::string("m.ludef, 3: invalid identifier `a\0b'\n", 37)},
        // Frequencies.
        {"X / high-frequency = @import ludef empty", LUDEF_OK, ""},
        {"X / 5x = x", LUDEF_NOT_A_NUMBER, ""},
        {"X / 101 = x", LUDEF_OUT_OF_RANGE,
         "m.ludef, 3: out of range frequency value `101' (valid range is 0-100)\n"},
        {"X /  -1  = x", LUDEF_OUT_OF_RANGE,
         "m.ludef, 3: out of range frequency value `-1' (valid range is 0-100)\n"},
        // The first '=' splits; a name is checked before its frequency.
        {"1a / 101 = x = y", LUDEF_INVALID_NAME, "m.ludef, 3: invalid identifier `1a'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Outcome outcome = Line(c.line);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.messages, c.messages);
    }
    // Neither the accepted nor the rejected lines may have created the lexical unit.
    EXPECT_EQ(parser_.resource, nullptr);
}

TEST_F(LudefParserTest, FrequencyBytes) {
    // The accepted numbers fit value * 2.55 - 127, cut toward zero and held at 127: 25 gives 63.75
    // - 127 = -63.25, so -63; 51 gives 3.05, so 3; 100 gives 128, held at 127. The three words
    // equal 0, 50 and 100, and an empty text equals the middle one. A trailing blank is refused
    // here, though `X /  -1  = x` is read as -1, so blanks must be trimmed before this call.
    // Not-a-number and 5000 digits are both out of range rather than malformed.
    struct Case {
        std::string text;
        int code;
        int byte;
    } cases[] = {
        {"", LUDEF_OK, 0},
        {"low-frequency", LUDEF_OK, -127},
        {"medium-frequency", LUDEF_OK, 0},
        {"high-frequency", LUDEF_OK, 127},
        {"High-frequency", LUDEF_NOT_A_NUMBER, 0},
        {"0", LUDEF_OK, -127},
        {"0.5", LUDEF_OK, -125},
        {"25", LUDEF_OK, -63},
        {"49", LUDEF_OK, -2},
        {"50", LUDEF_OK, 0},
        {"51", LUDEF_OK, 3},
        {"75", LUDEF_OK, 64},
        {"99", LUDEF_OK, 125},
        {"100", LUDEF_OK, 127},
        {"1e2", LUDEF_OK, 127},
        {"0.3921568627", LUDEF_OK, -125},  // read as a float, not a double
        {"100.0001", LUDEF_OUT_OF_RANGE, 0},
        {"-0.1", LUDEF_OUT_OF_RANGE, 0},
        {"nan", LUDEF_OUT_OF_RANGE, 0},
        {"inf", LUDEF_OUT_OF_RANGE, 0},
        {"-infinity", LUDEF_OUT_OF_RANGE, 0},
        {"5x", LUDEF_NOT_A_NUMBER, 0},
        {"5 ", LUDEF_NOT_A_NUMBER, 0},
        {"x", LUDEF_NOT_A_NUMBER, 0},
        {std::string("5\0", 2), LUDEF_NOT_A_NUMBER, 0},
        {std::string(5000, '1'), LUDEF_OUT_OF_RANGE, 0},
    };
    LudefInput input{};
    input.name = "m.ludef";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A value that no row expects, so a success that forgets to store its byte is noticed.
        int8_t byte = 99;
        EXPECT_EQ(LudefParser_parseFrequency(&parser_, &input, c.text.data(),
                                             c.text.data() + c.text.size(), &byte),
                  c.code);
        // After a failure the byte is not looked at, so these tests promise callers nothing about
        // it.
        if (c.code == LUDEF_OK) {
            EXPECT_EQ(byte, c.byte);
        }
    }
    // Drops the range messages. Their wording is checked in the statement test; here the codes and
    // bytes count.
    Messages();
}

TEST_F(LudefParserTest, DirectiveErrors) {
    // Makes `@import "ludef" empty` fail on its quoted type and not on a file that does not exist.
    Make("empty.ludef", "");
    // Sixteen arguments where one is expected. It must give the same error as a single argument
    // too many.
    const std::string many = "@enable a b c d e f g h i j k l m n o p";
    // The rows also fix the order of the checks. `X = @set encoding UTF-8` is refused for the
    // assignment although the directive itself is valid, and `@import ludef` is refused for its
    // missing argument before any file is looked for. Tokens are quoted in messages as written, so
    // `"ludef"` keeps its quotes.
    struct Case {
        std::string line;
        std::string messages;  // after the "m.ludef, line 3: " prefix
    } cases[] = {
        {"@foo", "error: invalid directive `@foo'\n"},
        {"@", "error: invalid directive `@'\n"},
        {"@ \t", "error: invalid directive `@'\n"},
        {"@Import ludef x", "error: invalid directive `@Import'\n"},
        {"X = @set encoding UTF-8", "error: assignment from `@set'\n"},
        {"X = @enable casing-rules", "error: assignment from `@enable'\n"},
        {"X = @disable casing-rules", "error: assignment from `@disable'\n"},
        {"@enable casing-rules now", "error: too many arguments for directive `@enable'\n"},
        {many, "error: too many arguments for directive `@enable'\n"},
        {"@import ludef", "error: missing argument for directive `@import'\n"},
        {"@set charset", "error: missing argument for directive `@set'\n"},
        {"@disable", "error: missing argument for directive `@disable'\n"},
        {"@import bogus f", "error: invalid import type `bogus'\n"},
        {"@import \"ludef\" empty", "error: invalid import type `\"ludef\"'\n"},
        {"@set foo 1", "error: invalid variable `foo'\n"},
        {"@enable foo", "error: invalid flag `foo'\n"},
        {"@set encoding latin1", "error: invalid encoding `latin1'\n"},
        {"@set encoding \"UTF-8\"", "error: invalid encoding `\"UTF-8\"'\n"},  // only charsets unquote
        {"@set charset null", "error: null charset, no longer supported\n"},
        {"@set charset \"null\"", "error: null charset, no longer supported\n"},
        {"@set frequency-scale x", "error: invalid frequency scale `x'\n"},
        {"@set frequency-scale nan", "error: invalid frequency scale `nan'\n"},
        {"@set frequency-scale -inf", "error: invalid frequency scale `-inf'\n"},
        {"@set reserved-recognition-paths 2", "error: invalid reserved recognition paths `2'\n"},
        {"@set recognition-path-limit -0.5",
         "error: invalid reserved recognition paths `-0.5'\n"},
        {"@set recognition-paths-limit nan", "error: invalid reserved recognition paths `nan'\n"},
        {"@set reserved-recognition-paths 0.5x",
         "error: invalid reserved recognition paths `0.5x'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Outcome outcome = Line(c.line);
        EXPECT_EQ(outcome.code, LUDEF_INVALID);
        EXPECT_EQ(outcome.messages, "m.ludef, line 3: " + c.messages);
    }
    // A directive given with other text has no '@'.
    LudefInput input{};
    input.name = "m.ludef";
    input.lineNumber = 3;
    // The directive parser is called directly, since a statement without '@' would be taken for a
    // definition. The null end stands for a NUL-terminated text.
    char text[] = "set x y";
    EXPECT_EQ(LudefParser_parseDirective(&parser_, &input, text, nullptr), LUDEF_INVALID);
    EXPECT_EQ(Messages(), "m.ludef, line 3: error: missing leading `@' for compiler directive\n");
    // A valid frequency-scale setting creates the lexical unit, but a bad value must be refused
    // before that happens.
    EXPECT_EQ(parser_.resource, nullptr);
}

TEST_F(LudefParserTest, CharsetEncodingAndLineFlagsOfAnInput) {
    LudefInput input{};
    input.name = "m.ludef";
    input.lineNumber = 3;
    // The rows run in order on one input, and each expects what the earlier ones left. The charset
    // UTF-8 sets both charset and encoding; `koi8` is accepted silently and leaves both alone;
    // `encoding 8bits` then changes the encoding while the charset stays UTF-8.
    struct Case {
        std::string line;
        uint32_t charset;
        uint32_t encoding;
        std::string messages;
    } cases[] = {
        {"@set charset ISO-10646-UCS-4", LUDEF_CHARSET_UCS4, LUDEF_ENCODING_8BITS, ""},
        {"@set charset \"windows-1252\"", LUDEF_CHARSET_WINDOWS_1252, LUDEF_ENCODING_8BITS, ""},
        {"@set charset \"UTF-8\"", LUDEF_CHARSET_UTF8, LUDEF_ENCODING_UTF8,
         "m.ludef, line 3: warning: UTF-8 charset is considered as ISO-10646-UCS-4 charset "
         "with UTF-8 encoding\n"},
        {"@set charset koi8", LUDEF_CHARSET_UTF8, LUDEF_ENCODING_UTF8, ""},  // changes nothing
        {"@set encoding 8bits", LUDEF_CHARSET_UTF8, LUDEF_ENCODING_8BITS, ""},
        {"@set encoding UTF-8", LUDEF_CHARSET_UTF8, LUDEF_ENCODING_UTF8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Outcome outcome = Line(c.line, &input);
        EXPECT_EQ(outcome.code, LUDEF_OK);
        EXPECT_EQ(outcome.messages, c.messages);
        EXPECT_EQ(input.charset, c.charset);
        EXPECT_EQ(input.encoding, c.encoding);
    }
    // The defaults are the parser's own, and stay as they were.
    EXPECT_EQ(parser_.defaultCharset, LUDEF_CHARSET_WINDOWS_1252);
    EXPECT_EQ(parser_.defaultEncoding, LUDEF_ENCODING_8BITS);
    // With a null input the setting goes to the parser's defaults, and the message has no
    // file-and-line prefix because there is no line to name.
    EXPECT_EQ(LudefParser_setCharset(&parser_, nullptr, "UTF-8", nullptr), LUDEF_OK);
    EXPECT_EQ(Messages(),
              "warning: UTF-8 charset is considered as ISO-10646-UCS-4 charset with UTF-8 "
              "encoding\n");
    EXPECT_EQ(parser_.defaultEncoding, LUDEF_ENCODING_UTF8);
    // Encoding names are matched by exact spelling, so `utf8` is not `UTF-8`.
    EXPECT_EQ(LudefParser_setEncoding(&parser_, nullptr, "utf8", nullptr), LUDEF_INVALID);
    EXPECT_EQ(Messages(), "error: invalid encoding `utf8'\n");

    // The flags are separate bits of the same input, so enabling the second keeps the first.
    // Disabling start-of-line twice shows that the directive clears its bit and does not toggle
    // it.
    const struct {
        const char* line;
        uint32_t flags;
    } flags[] = {
        {"@enable start-of-line", LINE_FLAG_START_OF_LINE},
        {"@enable end-of-line", LINE_FLAG_START_OF_LINE | LINE_FLAG_END_OF_LINE},
        {"@disable start-of-line", LINE_FLAG_END_OF_LINE},
        {"@disable start-of-line", LINE_FLAG_END_OF_LINE},
        {"@disable end-of-line", 0},
    };
    for (const auto& f : flags) {
        EXPECT_EQ(Line(f.line, &input).code, LUDEF_OK) << f.line;
        EXPECT_EQ(input.lineFlags, f.flags) << f.line;
    }
    // Charset, encoding and line flags are kept on the input, so none of these lines needs a
    // lexical unit.
    EXPECT_EQ(parser_.resource, nullptr);
}

TEST_F(LudefParserTest, ImportsAreFoundFromTheImportingFile) {
    // defs/main.ludef imports sub: defs/sub.ludef, not ./sub.ludef; and x
    // through the relative include directory inc: defs/inc/x.ludef.
    ASSERT_TRUE(FileIOMgr_addPath(&files_, FILE_CATEGORY_LUDEF, "inc"));
    Make("defs/main.ludef", "@import ludef sub\n\n@import ludef \"x\"\n");
    Make("defs/sub.ludef", "# found\n");
    Make("sub.ludef", "/1 = wrong\n");
    Make("defs/inc/x.ludef", "\n\n/2 = right\n");
    Make("inc/x.ludef", "/3 = wrong\n");
    Outcome outcome = Read("defs/main.ludef");
    // An error inside an imported file comes back with its own code. LUDEF_IMPORT_FAILED is for
    // imports that cannot be opened or read, or that are refused.
    EXPECT_EQ(outcome.code, LUDEF_INVALID);
    // Messages name an imported file as the import wrote it, without quotes, path or extension.
    EXPECT_EQ(outcome.messages, "x, 3: invalid statement\n");
}

TEST_F(LudefParserTest, ImportFailures) {
    Make("missing.ludef", "\n@import ludef nowhere\n");
    Make("self.ludef", "@import ludef self\n");
    // a imports b, which imports a again under another spelling, so a cycle has to be recognized
    // by the file and not by its name. The directory sub must exist for `sub/../a.ludef` to
    // resolve.
    Make("a.ludef", "@import ludef b\n");
    Make("b.ludef", "# b\n@import ludef sub/../a.ludef\n");
    Make("sub/keep", "");
    // Not a cycle: the first import is finished before the second one starts.
    Make("twice.ludef", "@import ludef empty\n@import ludef empty\n");
    Make("empty.ludef", "");
    // A directory with a matching name is found by the search but cannot be opened as a file,
    // which gives a different message from a name that is not found.
    std::filesystem::create_directories(scratch_.path() + "/dir.ludef");
    Make("dir-import.ludef", "@import ludef dir\n");
    // This file opens normally, but reading from its start fails because nothing is mapped at
    // address 0. It reaches the read error, which a missing file or a directory cannot.
    ASSERT_EQ(0, ::symlink("/proc/self/mem", (scratch_.path() + "/mem.ludef").c_str()));
    Make("unreadable.ludef", "@import ludef mem\n");
    // A name is its bytes: cut at a NUL it would name a.ludef or abc.res.
    Make("nul.ludef", "\n@import ludef \"a\0evil\"\n"s);
    Make("nul-resource.ludef", "@import resource abc\0.res\n"s);
    Make("abc.res", "");
    // Read as a list, the file being read is only text.
    Make("list-self.ludef", "W = @import string-list list-self.ludef\n");
    Make("regex-self.ludef", "R = @import regex-list \"regex-self.ludef\"\n");
    // While outer is still being read, inner takes it as a string list. That is allowed for the
    // same reason as a file listing itself.
    Make("outer.ludef", "X = @import ludef inner\n");
    Make("inner.ludef", "@import string-list outer.ludef\n");
    // A chain longer than imports may nest.
    for (int i = 0; i <= LUDEF_MAX_IMPORT_DEPTH + 1; ++i) {
        // The chain runs from deep0 to deep65 with a limit of 64. deep65 exists, so the import of
        // it in deep64 can fail for the depth alone.
        Make("deep" + std::to_string(i) + ".ludef",
             "@import ludef deep" + std::to_string(i + 1) + "\n");
    }
    const std::string last = "deep" + std::to_string(LUDEF_MAX_IMPORT_DEPTH);
    // Where the parser refuses or cannot open an import, the error is printed once, by the file
    // holding that import. The files above it pass the code on without a line of their own, even
    // through 64 levels.
    struct Case {
        const char* top;
        int code;
        std::string messages;
    } cases[] = {
        {"missing.ludef", LUDEF_IMPORT_FAILED,
         "FileIOMgr: error: file not found `nowhere'\n"
         "missing.ludef, 2: error: failed to open input `nowhere'\n"},
        {"self.ludef", LUDEF_IMPORT_FAILED,
         "self.ludef, 1: error: cyclic import of `self': it is being read already\n"},
        {"a.ludef", LUDEF_IMPORT_FAILED,
         "b, 2: error: cyclic import of `sub/../a.ludef': it is being read already\n"},
        {"twice.ludef", LUDEF_OK, ""},  // the same file twice, one after the other
        {"nul.ludef", LUDEF_IMPORT_FAILED,
         "FileIOMgr: error: file not found `a\0evil'\n"
         "nul.ludef, 2: error: failed to open input `a\0evil'\n"s},
        {"nul-resource.ludef", LUDEF_IMPORT_FAILED,
         "FileIOMgr: error: file not found `abc\0.res'\n"
         "nul-resource.ludef, 1: error: failed to open input `abc\0.res'\n"s},
        {"list-self.ludef", LUDEF_OK, ""},
        {"regex-self.ludef", LUDEF_OK, ""},
        {"outer.ludef", LUDEF_OK, ""},
        {"dir-import.ludef", LUDEF_IMPORT_FAILED,
         "FileIOMgr: error: failed to open file `" + scratch_.path() + "\\.\\dir.ludef'\n"
         "dir-import.ludef, 1: error: failed to open input `dir'\n"},
        {"unreadable.ludef", LUDEF_IMPORT_FAILED,
         "unreadable.ludef, 1: error: failed to read input `mem'\n"},
        {"deep0.ludef", LUDEF_IMPORT_FAILED,
         last + ", 1: error: imports nested more than 64 deep at `deep" +
             std::to_string(LUDEF_MAX_IMPORT_DEPTH + 1) + "'\n"},
        {"nothing.ludef", LUDEF_OK,
         "FileIOMgr: error: file not found `nothing.ludef'\n"
         "error: failed to open input `nothing.ludef'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        Outcome outcome = Read(c.top);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.messages, c.messages);
        // Checked after every case, so a context left behind is blamed on the import that left it
        // and not on the whole test.
        EXPECT_EQ(files_.contexts, nullptr);
    }
    // A kind outside the four opens nothing and says nothing.
    EXPECT_EQ(LudefParser_openInput(&parser_, nullptr, FILE_CATEGORY_COUNT, "empty", nullptr),
              nullptr);
    EXPECT_EQ(Messages(), "");
}

// Every allocation of the engine that reading and compiling a definition
// makes fails in turn: the failure is reported with the engine's "out of
// memory", it ends the run with the code of the step that met it, and
// releasing the unit leaves nothing behind.
TEST_F(LudefParserTest, EveryEngineAllocationFailureIsReportedAndLeavesNothing) {
    Make("m.ludef",
         "@set frequency-scale 0.5\n@enable casing-rules\nW = @import string-list l\n"
         "X / 25 = {W}|[a-c]+\n{X}d\n");
    Make("l.sl", "a.b\nc\n");
    Make("d.ludef", "abc\n");
    // The first allocation is the unit's, by a setting or by a definition.
    qrtest::FailAllocationAt(1);
    // Created by a setting, the unit fails with the position of the directive. Created by a
    // definition, as in d.ludef below, it fails without any position.
    EXPECT_EQ(Read("m.ludef").messages,
              "m.ludef, line 1: error: failed to create the lexical unit resource\n"
              "  out of memory\n");
    qrtest::FailAllocationAt(1);
    EXPECT_EQ(Read("d.ludef").messages,
              "error: failed to create the lexical unit resource\n  out of memory\n");
    qrtest::FailAllocationAt(0);
    // A failed creation leaves no half-made unit, so the next read starts from nothing.
    EXPECT_EQ(parser_.resource, nullptr);

    // Run n lets allocation n fail. The loop ends with the first run that makes fewer than n
    // allocations, when every point of failure has been tried.
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        qrtest::FailAllocationAt(n);
        Outcome outcome = Read("m.ludef");
        int code = outcome.code;
        // Compiling is tried only after a read that succeeded, so code is that of the first step
        // that failed.
        if (code == LUDEF_OK) code = LudefParser_compile(&parser_);
        // Read has already taken its own messages, so those of the compile are fetched separately
        // and appended.
        const std::string messages = outcome.messages + Messages();
        // Asked while the injection is still set, before the next line turns it off.
        const bool met = qrtest::Host().attempts >= n;
        qrtest::FailAllocationAt(0);
        // The next round reads with the same parser without initializing it again, and TearDown
        // finishes it once more, so fini must leave a parser that allows both.
        LudefParser_fini(&parser_);
        // Pending engine errors are dropped before the leak check, so that they do not count in it
        // or reach the next round.
        DrainErrors();
        qrtest::ExpectNoLeaks(engine_, startBytes_);
        if (!met) {
            EXPECT_EQ(code, LUDEF_OK) << messages;
            break;
        }
        // A run may meet the failed allocation and still succeed. Then only the leak check above
        // applies; a run that fails must give one of these codes and print the engine's text.
        if (code != LUDEF_OK) {
            EXPECT_TRUE(code == LUDEF_NO_RESOURCE || code == LUDEF_INVALID ||
                        code == LUDEF_COMPILE_FAILED)
                << code;
            EXPECT_NE(messages.find("  out of memory\n"), std::string::npos) << messages;
        }
        // Ends the test if runs keep meeting their failure, instead of looping forever.
        ASSERT_LT(n, 100000);
    }
}

}  // namespace
