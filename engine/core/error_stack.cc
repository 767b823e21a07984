// error_stack.cc - the engine's error stack (service slot 6).
//
// Failures are recorded as 32-bit codes in a fixed array of four in the
// engine data, oldest at index 0. Recording never allocates, so an
// out-of-memory failure can always be recorded. A fifth code drops the
// oldest; the only way to clear the stack is to pop it.
#include "engine/core/error_stack.h"

namespace {
constexpr i32 kDepth = 4;
}  // namespace

void ErrorStack_push(EngineHandle* engine, i32 code) {
    if (code == 0 || engine == nullptr || engine->data == nullptr) return;
    EngineData* data = engine->data;
    if (data->errorTop >= kDepth - 1) {
        for (i32 i = 1; i < kDepth; ++i) data->errorCodes[i - 1] = data->errorCodes[i];
        data->errorTop = kDepth - 1;
    } else {
        ++data->errorTop;
    }
    data->errorCodes[data->errorTop] = code;
}

i32 ErrorStack_pop(EngineHandle* engine) {
    if (engine == nullptr || engine->data == nullptr) return 0;
    EngineData* data = engine->data;
    if (data->errorTop < 0) return 0;
    return data->errorCodes[data->errorTop--];
}

i32 ErrorStack_reportedCode(i32 code) {
    if (code == ERR_RESERVED_10004) return QR_ERR_TABLE_FULL;
    if (code >= ERR_RESERVED_10001 && code <= ERR_BLOCK_LIMIT) return QR_ERR_IO_FAILURE;
    return code;
}

// Slot 6.
const ErrorStackOps kErrorStackOps = {
    ErrorStack_push,
    ErrorStack_pop,
};
