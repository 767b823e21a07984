// error_stack.h - the engine's 4-deep stack of error codes (service slot 6).
#ifndef QR_ENGINE_CORE_ERROR_STACK_H
#define QR_ENGINE_CORE_ERROR_STACK_H

#include "engine/core/engine.h"

// Records code on the engine's error stack. Nothing happens when code is 0
// or engine is NULL. A fifth code drops the oldest one.
void ErrorStack_push(EngineHandle* engine, i32 code);

// Removes and returns the newest code; 0 when the stack is empty.
i32 ErrorStack_pop(EngineHandle* engine);

// Maps a recorded code to the code the interface reports: the internal
// stream codes 10001-10006 become QR_ERR_IO_FAILURE, except 10004, which
// becomes QR_ERR_TABLE_FULL; every other code passes unchanged.
i32 ErrorStack_reportedCode(i32 code);

extern const ErrorStackOps kErrorStackOps;

#endif  // QR_ENGINE_CORE_ERROR_STACK_H
