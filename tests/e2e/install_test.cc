// End-to-end test of the installed tree: cmake --install of this build into
// a scratch prefix puts the programs, the engine library, its header and
// the package file in place; a project of its own (install_consumer/) finds
// them with find_package, builds a C program against the library and lists
// the programs; the C program and every program then run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tools/wordforge/tool_platform.h"

namespace {

// The programs that the installed tree holds.
const std::vector<std::string> kPrograms = {"wordforge", "charforge", "unitforge"};

qrtest::Outcome Cmake(const std::vector<std::string>& args, const std::string& cwd) {
    return qrtest::RunProgram(QR_CMAKE_COMMAND, "cmake", args, cwd);
}

TEST(Install, AnotherProjectFindsAndUsesTheInstalledTree) {
    qrtest::ScratchDirectory dir("e2e_install");
    ASSERT_TRUE(dir.ok());
    const std::string prefix = dir / "prefix";

    qrtest::Outcome install = Cmake({"--install", QR_BIN_DIR, "--prefix", prefix}, dir.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const std::string& program : kPrograms) {
        EXPECT_TRUE(qrtest::Exists(prefix + "/bin/" + program)) << program;
    }
    EXPECT_TRUE(qrtest::Exists(prefix + "/lib/libqrhr_engine.a"));
    EXPECT_TRUE(qrtest::Exists(prefix + "/lib/cmake/QrHR/QrHRConfig.cmake"));
    EXPECT_EQ(qrtest::ReadFile(prefix + "/include/qrhr.h"),
              qrtest::ReadFile(std::string(QR_SOURCE_DIR) + "/engine/core/qrhr.h"));

    const std::string build = dir / "build";
    qrtest::Outcome configure =
        Cmake({"-S", std::string(QR_SOURCE_DIR) + "/tests/e2e/install_consumer", "-B", build,
               "-G", QR_CMAKE_GENERATOR, "-DCMAKE_PREFIX_PATH=" + prefix,
               "-DCMAKE_BUILD_TYPE=" QR_BUILD_TYPE, "-DCMAKE_C_COMPILER=" QR_C_COMPILER,
               "-DCMAKE_CXX_COMPILER=" QR_CXX_COMPILER},
              dir.path());
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    qrtest::Outcome built = Cmake({"--build", build}, dir.path());
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    qrtest::Outcome consumer = qrtest::RunProgram(build + "/consumer", "consumer", {}, dir.path());
    EXPECT_EQ(consumer.status, 0);
    EXPECT_EQ(consumer.out, "library 2020004, 33 bytes stored, 2 words loaded\n");
    EXPECT_EQ(consumer.err, "");

    // Every program is found by the package, in the installed tree, and runs.
    std::istringstream lines(qrtest::ReadFile(build + "/programs.txt"));
    std::vector<std::string> found;
    for (std::string name, path; lines >> name >> path;) {
        SCOPED_TRACE(name);
        found.push_back(name);
        EXPECT_EQ(path, prefix + "/bin/" + name);
        qrtest::Outcome version = qrtest::RunProgram(path, name, {"--version"}, dir.path());
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, name + " 2.2\n" + TOOL_VERSION_NOTICE + "\n");
    }
    EXPECT_EQ(found, kPrograms);
}

}  // namespace
