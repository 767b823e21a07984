// unit_tool_errors.h - how unitforge reports the engine's errors
// (UnitTool_errorText, UnitTool_printEngineErrors), shared by its main and
// its LUDEF parser.
#ifndef QR_TOOLS_UNITFORGE_UNIT_TOOL_ERRORS_H
#define QR_TOOLS_UNITFORGE_UNIT_TOOL_ERRORS_H

#include <cstdint>
#include <cstdio>

#include "engine/core/qrhr.h"

// The text of an engine error code: the engine's own codes 0-10 and the
// regular-expression errors 11-16; "unknown error" for any other.
const char* UnitTool_errorText(int32_t code);

// Prints the engine's pending errors on out, newest first, one "  TEXT"
// line each, taking them off the error stack. An engine that does not
// answer its property query gets the single line "  invalid api handle";
// no engine, nothing.
void UnitTool_printEngineErrors(EngineHandle* engine, FILE* out);

#endif  // QR_TOOLS_UNITFORGE_UNIT_TOOL_ERRORS_H
