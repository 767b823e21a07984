// Tests of the engine error report: the text of every code and the
// printing of the pending errors, newest first.
#include "tools/unitforge/unit_tool_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/engine_fixture.h"
#include "tests/support/memory_stream.h"

namespace {

TEST(UnitToolErrorText, EveryCode) {
    // The position in the table is the error code, so the order matters and the 17 entries cover
    // codes 0 to 16.
    const char* texts[] = {
        "no error",
        "out of memory",
        "invalid handle",
        "invalid operation",
        "invalid value",
        "incompatible value",
        "input/output failure",
        "internal table capacity reached",
        "invalid user buffer",
        "invalid callback",
        "internal error",
        "sub expression open/close imbalance in regular expression",
        "unmatched open set in regular expression",
        "unmatched open reference in regular expression",
        "trailing escape in regular expression",
        "invalid character in regular expression",
        "invalid reference in regular expression",
    };
    for (int32_t code = 0; code < 17; ++code) {
        EXPECT_STREQ(UnitTool_errorText(code), texts[code]) << code;
    }
    // The first code past the table, then negative ones: a check of the upper bound alone would
    // let those index in front of it.
    EXPECT_STREQ(UnitTool_errorText(17), "unknown error");
    EXPECT_STREQ(UnitTool_errorText(-1), "unknown error");
    EXPECT_STREQ(UnitTool_errorText(INT32_MIN), "unknown error");
}

class UnitToolErrorsTest : public qrtest::EngineTest {
protected:
    // Uses a new stream for each call, so each result holds what that one print wrote.
    std::string Print(EngineHandle* engine) {
        qrtest::MemoryStream out;
        UnitTool_printEngineErrors(engine, out.file());
        return out.Take();
    }
};

TEST_F(UnitToolErrorsTest, PendingErrorsNewestFirstThenNone) {
    EXPECT_EQ(Print(engine_), "");
    // Two calls that must fail, leaving two pending errors: a command on a null resource, then an
    // unknown resource type. Printing gives them in reverse.
    EXPECT_FALSE(qrSendResourceCommand(engine_, nullptr, QR_CMD_COMPILE, nullptr, 0));  // 2
    EXPECT_EQ(qrCreateResource(engine_, 1234, nullptr, 0), nullptr);                   // 3
    EXPECT_EQ(Print(engine_), "  invalid operation\n  invalid handle\n");
    // Printing takes the errors off the engine, so a second print is empty. A null engine also
    // prints nothing.
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_NONE);
    EXPECT_EQ(Print(engine_), "");
    EXPECT_EQ(Print(nullptr), "");
}

}  // namespace
