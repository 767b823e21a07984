// Tests of the file manager: the search order along a category's paths and
// extensions, the include contexts that make a search relative to the
// importing file, the trace and error lines of an open, and outputs.
#include "tools/unitforge/file_io_mgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/memory_stream.h"

namespace {

// The four categories as unitforge fills them, with lib as the -I and -R
// directory.
void FillCategories(FileIOMgr* mgr) {
    const char* extensions[] = {".ludef", ".string-list;.sl;.lex", ".regex-list;.rl", ".res"};
    for (uint32_t i = 0; i < FILE_CATEGORY_COUNT; ++i) {
        ASSERT_TRUE(FileIOMgr_addPath(mgr, i, "."));
        ASSERT_TRUE(FileIOMgr_addPath(mgr, i, "lib"));
        ASSERT_TRUE(FileIOMgr_addExtensions(mgr, i, extensions[i]));
    }
}

// Runs each test in a scratch directory of its own, as the current
// directory.
class FileIOMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(root_);
        ASSERT_TRUE(FileIOMgr_init(&mgr_, FILE_CATEGORY_COUNT, errors_.file(), log_.file()));
    }
    void TearDown() override {
        FileIOMgr_fini(&mgr_);
        EXPECT_EQ(mgr_.contexts, nullptr);
        std::filesystem::current_path(previous_);
    }
    void Make(const std::string& name, const std::string& bytes = "x") {
        std::filesystem::path path = std::filesystem::path(root_) / name;
        std::filesystem::create_directories(path.parent_path());
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    std::string Find(const char* paths, const char* extensions, const char* context,
                     const char* name) {
        char* found = FileIOMgr_findFile(paths, extensions, context, name);
        std::string result = found != nullptr ? found : "(none)";
        std::free(found);
        return result;
    }

    qrtest::ScratchDirectory scratch_{"file_io_mgr"};
    const std::string root_ = scratch_.path();
    std::filesystem::path previous_;
    qrtest::MemoryStream errors_;
    qrtest::MemoryStream log_;
    FileIOMgr mgr_{};
};

TEST_F(FileIOMgrTest, SearchOrderIsPathsThenExtensions) {
    const char* kExtensions = ".string-list;.sl;.lex";
    struct Case {
        std::vector<std::string> files;
        std::string found;
    } cases[] = {
        {{"sub/names", "sub/names.sl", "lib/sub/names"}, ".\\sub/names"},
        {{"sub/names.lex", "sub/names.sl"}, ".\\sub/names.sl"},
        {{"sub/names.lex", "sub/names.string-list"}, ".\\sub/names.string-list"},
        {{"lib/sub/names.string-list", "sub/names.lex"}, ".\\sub/names.lex"},
        {{"lib/sub/names.lex", "lib/sub/names"}, "lib\\sub/names"},
        {{"lib/sub/names.sl"}, "lib\\sub/names.sl"},
        {{"sub/names.txt", "names.sl"}, "(none)"},
        {{"sub/names/inner"}, ".\\sub/names"},  // a directory counts as found
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        std::filesystem::remove_all(root_ + "/sub");
        std::filesystem::remove_all(root_ + "/lib");
        for (const std::string& file : c.files) Make(file);
        EXPECT_EQ(Find(".;lib", kExtensions, nullptr, "sub/names"), c.found);
    }
}

TEST_F(FileIOMgrTest, AnAbsoluteNameIsNotSearched) {
    EXPECT_EQ(Find(".", ".ludef", nullptr, "/no/such/x.ludef"), "/no/such/x.ludef");
    EXPECT_EQ(Find("", "", "/ctx", "C:\\data\\x.ludef"), "C:\\data\\x.ludef");
    Make("here.ludef");
    EXPECT_EQ(Find("", ".ludef", nullptr, "here"), "(none)");   // no path, nothing
    EXPECT_EQ(Find(";;", ".ludef", nullptr, "here"), "(none)");  // empty entries are skipped
    EXPECT_EQ(Find(";.", ";;.ludef", nullptr, "here"), ".\\here.ludef");
}

TEST_F(FileIOMgrTest, EntriesAreTakenInsideTheContext) {
    // A drive-letter entry is absolute; here it names a relative directory
    // "C:", which shows that it is used as it is.
    Make("defs/x.ludef");
    Make("defs/inc/x.ludef");
    Make("inc/x.ludef");
    Make("C:/inc/x.ludef");
    const std::string context = root_ + "\\defs";
    struct Case {
        const char* entry;
        std::string found;
    } cases[] = {
        {".", context + "\\x.ludef"},
        {"./inc", context + "\\inc\\x.ludef"},
        {".\\inc", context + "\\inc\\x.ludef"},
        {"inc", context + "\\inc\\x.ludef"},
        {"../inc", context + "\\../inc\\x.ludef"},
        {"C:\\inc", "C:\\inc\\x.ludef"},
        {"./", context + "\\x.ludef"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(c.entry, ".ludef", context.c_str(), "x"), c.found) << c.entry;
    }
    // Without a context the entries are relative to the current directory.
    EXPECT_EQ(Find("inc", ".ludef", nullptr, "x"), "inc\\x.ludef");
}

TEST_F(FileIOMgrTest, CategoryOfAName) {
    FillCategories(&mgr_);
    struct Case {
        const char* name;
        uint32_t category;
    } cases[] = {
        {"names.lex", 1}, {"main.ludef", 0}, {"a.res", 3},     {"readme.txt", 9},
        {"x.rl", 2},      {"x.sl", 1},       {"x.LUDEF", 9},   {"x.res.sl", 1},
        {".res", 3},      {"", 9},           {"dir.ludef/x", 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileIOMgr_categoryOf(&mgr_, c.name, -1, 9), c.category) << c.name;
    }
    EXPECT_EQ(FileIOMgr_categoryOf(&mgr_, "a.res.sl", 5, 9), 3u);  // a length limits the name
    FileIOMgr none{};
    ASSERT_TRUE(FileIOMgr_init(&none, 0, nullptr, nullptr));
    EXPECT_EQ(FileIOMgr_categoryOf(&none, "a.res", -1, 7), 7u);
    FileIOMgr_fini(&none);
}

TEST_F(FileIOMgrTest, ListsJoinWithSemicolons) {
    EXPECT_FALSE(FileIOMgr_addPath(&mgr_, FILE_CATEGORY_COUNT, "x"));
    EXPECT_FALSE(FileIOMgr_addExtensions(&mgr_, FILE_CATEGORY_COUNT, ".x"));
    ASSERT_TRUE(FileIOMgr_addPath(&mgr_, 2, "."));
    ASSERT_TRUE(FileIOMgr_addPath(&mgr_, 2, "a dir"));
    ASSERT_TRUE(FileIOMgr_addExtensions(&mgr_, 2, ".a;.b"));
    EXPECT_STREQ(ByteString_cStr(&mgr_.categories[2].paths), ".;a dir");
    EXPECT_STREQ(ByteString_cStr(&mgr_.categories[2].extensions), ".a;.b");
    EXPECT_EQ(mgr_.categories[1].paths.length, 0u);
}

TEST_F(FileIOMgrTest, ContextsAreDirectoriesOfTheOpenFiles) {
    Make("defs/main.ludef");
    Make("defs/sub/inner.ludef");
    ASSERT_TRUE(FileIOMgr_pushContext(&mgr_, "defs/main.ludef"));
    const std::string defs = root_ + "\\defs";
    EXPECT_EQ(IncludeContext_directory(mgr_.contexts), defs);
    // A relative path is taken inside the top context.
    ASSERT_TRUE(FileIOMgr_pushContext(&mgr_, "sub\\inner.ludef"));
    EXPECT_EQ(IncludeContext_directory(mgr_.contexts), defs + "\\sub");
    // A directory is taken whole; an absolute path as it is.
    ASSERT_TRUE(FileIOMgr_pushContext(&mgr_, (root_ + "/defs/sub").c_str()));
    EXPECT_EQ(IncludeContext_directory(mgr_.contexts), root_ + "/defs/sub");
    EXPECT_FALSE(FileIOMgr_pushContext(&mgr_, "missing.ludef"));
    EXPECT_FALSE(FileIOMgr_pushContext(&mgr_, "/dev/null"));  // neither file nor directory
    FileIOMgr_popContext(&mgr_);
    EXPECT_EQ(IncludeContext_directory(mgr_.contexts), defs + "\\sub");
    FileIOMgr_popContext(&mgr_);
    FileIOMgr_popContext(&mgr_);
    EXPECT_EQ(mgr_.contexts, nullptr);
    FileIOMgr_popContext(&mgr_);  // an empty stack stays empty
    // A file at the root has an empty directory.
    ASSERT_TRUE(FileIOMgr_pushContext(&mgr_, "/"));
    EXPECT_STREQ(IncludeContext_directory(mgr_.contexts), "/");
    // fini pops what is left (checked in TearDown).
}

TEST_F(FileIOMgrTest, OpenInputTracesAndPushesTheContext) {
    FillCategories(&mgr_);
    Make("defs/main.ludef", "top\n");
    Make("defs/lib/words.sl", "w\n");
    FileIOMgrInput* top = mgr_.openInput(&mgr_, FILE_CATEGORY_LUDEF, "defs/main", true);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->contextPushed, 1);
    EXPECT_EQ(log_.Take(),
              "FileIOMgr: openInput()...\n"
              "< name:    defs/main\n"
              "  path:    .;lib\n"
              "  pathExt: .ludef\n"
              "  context: \n"
              "> found:   .\\defs/main.ludef\n"
              "FileIOMgr: done.\n");
    const std::string context = root_ + "\\.\\defs";
    EXPECT_EQ(IncludeContext_directory(mgr_.contexts), context);

    // The import is found in the lib directory of the importing file.
    FileIOMgrInput* words = mgr_.openInput(&mgr_, FILE_CATEGORY_STRING_LIST, "words", false);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->contextPushed, 0);
    EXPECT_EQ(log_.Take(),
              "FileIOMgr: openInput()...\n"
              "< name:    words\n"
              "  path:    .;lib\n"
              "  pathExt: .string-list;.sl;.lex\n"
              "  context: " + context + "\n"
              "> found:   " + context + "\\lib\\words.sl\n"
              "FileIOMgr: done.\n");
    char byte = 0;
    EXPECT_EQ(words->source.read(&byte, 1, &words->source), 1);
    EXPECT_EQ(byte, 'w');
    mgr_.closeInput(&mgr_, words);
    EXPECT_NE(mgr_.contexts, nullptr);
    mgr_.closeInput(&mgr_, top);
    EXPECT_EQ(mgr_.contexts, nullptr);
    mgr_.closeInput(&mgr_, nullptr);
    EXPECT_EQ(errors_.Take(), "");
}

TEST_F(FileIOMgrTest, OpenInputFailures) {
    FillCategories(&mgr_);
    std::filesystem::create_directories(root_ + "/dir.ludef");
    struct Case {
        uint32_t category;
        const char* name;
        std::string error;
        std::string found;  // the "> found:" line, when a file was found
    } cases[] = {
        {FILE_CATEGORY_LUDEF, "none", "FileIOMgr: error: file not found `none'\n", ""},
        {FILE_CATEGORY_LUDEF, "dir", "FileIOMgr: error: failed to open file `.\\dir.ludef'\n",
         "> found:   .\\dir.ludef\n"},
        {FILE_CATEGORY_RESOURCE, "/no/such.res",
         "FileIOMgr: error: failed to open file `/no/such.res'\n", "> found:   /no/such.res\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mgr_.openInput(&mgr_, c.category, c.name, true), nullptr);
        EXPECT_EQ(errors_.Take(), c.error);
        const std::string log = log_.Take();
        const std::string done = "FileIOMgr: done.\n";
        EXPECT_EQ(log.substr(log.size() - done.size()), done);
        if (c.found.empty()) {
            EXPECT_EQ(log.find("> found:"), std::string::npos);
        } else {
            EXPECT_NE(log.find(c.found), std::string::npos);
        }
        EXPECT_EQ(mgr_.contexts, nullptr);
    }
    // A name that no file can have is reported as a missing one, trace
    // and all, its bytes quoted as they are.
    EXPECT_EQ(mgr_.openInput(&mgr_, FILE_CATEGORY_LUDEF, "a", true), nullptr);
    const std::string missingError = errors_.Take();
    const std::string missingLog = log_.Take();
    Make("a.ludef");
    const std::string nul("a\0evil", 6);
    FileIOMgr_reportNotFound(&mgr_, FILE_CATEGORY_LUDEF, nul.data(), nul.data() + nul.size());
    EXPECT_EQ(errors_.Take(), "FileIOMgr: error: file not found `" + nul + "'\n");
    std::string expectedLog = missingLog;
    expectedLog.replace(expectedLog.find("name:    a") + 9, 1, nul);
    EXPECT_EQ(log_.Take(), expectedLog);
    EXPECT_EQ(missingError, "FileIOMgr: error: file not found `a'\n");
    FileIOMgr_reportNotFound(&mgr_, FILE_CATEGORY_COUNT, nul.data(), nul.data() + nul.size());

    // A category out of range prints nothing at all.
    EXPECT_EQ(mgr_.openInput(&mgr_, FILE_CATEGORY_COUNT, "none", true), nullptr);
    EXPECT_EQ(errors_.Take(), "");
    EXPECT_EQ(log_.Take(), "");
    // Without streams nothing is printed and the results are the same.
    mgr_.errorStream = nullptr;
    mgr_.logStream = nullptr;
    EXPECT_EQ(mgr_.openInput(&mgr_, FILE_CATEGORY_LUDEF, "none", true), nullptr);
}

TEST_F(FileIOMgrTest, OutputsMakeTheirDirectoriesAndReportFailedWrites) {
    FileIOMgrOutput* output = mgr_.openOutput(&mgr_, "out/a\\b.res");
    ASSERT_NE(output, nullptr);
    char bytes[] = "RES";
    EXPECT_EQ(output->write(bytes, 3, output), 3u);
    EXPECT_EQ(output->write(bytes, 0, output), 0u);
    EXPECT_TRUE(mgr_.closeOutput(&mgr_, output, true));
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/out/a"));
    FILE* in = std::fopen((root_ + "/out/a/b.res").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char back[4] = {};
    EXPECT_EQ(std::fread(back, 1, 4, in), 3u);
    std::fclose(in);
    EXPECT_STREQ(back, "RES");

    // An output that is not kept (a failed store) leaves the file as it was.
    output = mgr_.openOutput(&mgr_, "out/a/b.res");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->write(bytes, 2, output), 2u);
    EXPECT_TRUE(mgr_.closeOutput(&mgr_, output, false));
    EXPECT_EQ(std::filesystem::file_size(root_ + "/out/a/b.res"), 3u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/out/a"),
                            std::filesystem::directory_iterator()),
              1);

    // A full disk: the bytes the C library buffered fail at the close.
    output = mgr_.openOutput(&mgr_, "/dev/full");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->write(bytes, 3, output), 3u);
    EXPECT_FALSE(mgr_.closeOutput(&mgr_, output, true));
    EXPECT_TRUE(mgr_.closeOutput(&mgr_, nullptr, true));

    // A file where a parent directory should be.
    Make("file");
    EXPECT_EQ(mgr_.openOutput(&mgr_, "file/x.res"), nullptr);
}

}  // namespace
