// error_stack_test.cc - the 4-deep error stack and the reported codes.
#include "engine/core/error_stack.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/engine_fixture.h"

namespace {

// Pushes codes with ErrorStack_push and reads them back with DrainErrors, qrGetLastError or
// ErrorStack_pop. A read takes the newest code off the stack and gives 0 once nothing is left, so
// each check depends on the reads before it.
class ErrorStackTest : public qrtest::EngineTest {};

TEST_F(ErrorStackTest, KeepsTheNewestFourAndPopsNewestFirst) {
    // The fifth push drops the oldest code, 1.
    for (i32 code = 1; code <= 5; ++code) ErrorStack_push(engine_, code);
    EXPECT_EQ((std::vector<int32_t>{5, 4, 3, 2}), DrainErrors());
    EXPECT_EQ(0, qrGetLastError(engine_));
    EXPECT_EQ(0, ErrorStack_pop(engine_));
}

TEST_F(ErrorStackTest, CodeZeroAndNoEngineRecordNothing) {
    ErrorStack_push(engine_, 7);
    // A stored 0 would look like the end of the stack, so pushing it must leave 7 on top.
    ErrorStack_push(engine_, 0);
    ErrorStack_push(nullptr, 3);
    EXPECT_EQ((std::vector<int32_t>{7}), DrainErrors());
    EXPECT_EQ(QR_ERR_INVALID_HANDLE, qrGetLastError(nullptr));
}

TEST_F(ErrorStackTest, ReportsInternalStreamCodesAsPublicOnes) {
    const struct {
        i32 recorded;
        i32 reported;
    } cases[] = {
        {ERR_RESERVED_10001, QR_ERR_IO_FAILURE}, {ERR_BAD_CHUNK_TAG, QR_ERR_IO_FAILURE},
        {ERR_CHUNK_OVERRUN, QR_ERR_IO_FAILURE},  {ERR_RESERVED_10004, QR_ERR_TABLE_FULL},
        {ERR_RESERVED_10005, QR_ERR_IO_FAILURE}, {ERR_BLOCK_LIMIT, QR_ERR_IO_FAILURE},
        {10000, 10000},                          {10007, 10007},
        {QR_ERR_REGEX_UNMATCHED_SET, 12},        {QR_ERR_INTERNAL, 10},
        {-5, -5},
    };
    for (const auto& c : cases) {
        ErrorStack_push(engine_, c.recorded);
        EXPECT_EQ(c.reported, qrGetLastError(engine_)) << c.recorded;
    }
    // Each read took its own push back off.
    EXPECT_EQ(0, qrGetLastError(engine_));
}

}  // namespace
