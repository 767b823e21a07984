// tool_platform.h - what every program of the tools hands to the engine and
// prints about itself: the host routines of its engine (ToolPlatformRoutines
// with Tool_blockSize), the platform table around them, and the version and
// notice lines of --version.
//
// The host routines are the C library's own (free and realloc give the pages
// of freed blocks back to the system now and then, where the C library
// can, and blocks of many megabytes are backed by large pages where the
// system allows).
// The engine's memory statistics count what Tool_blockSize answers, so in
// the tools they count blocks, not bytes.
#ifndef QR_TOOLS_WORDFORGE_TOOL_PLATFORM_H
#define QR_TOOLS_WORDFORGE_TOOL_PLATFORM_H

#include <cstdint>

#include "engine/core/qrhr.h"

// The version every program prints, and the one notice line after it.
constexpr const char* TOOL_VERSION = "2.2";
constexpr const char* TOOL_VERSION_NOTICE =
    "Compiler of linguistic resources for the QrHR engine library.";

// The 17th host routine: 1 for any block, 0 for NULL.
uint32_t Tool_blockSize(const void* block);

// malloc, calloc, realloc and free (see above), memcpy, memset, memmove, fabs,
// exp, log, sqrt, atan2, pow, printf, sprintf and vsprintf of the C
// library, and Tool_blockSize.
extern const PlatformRoutines ToolPlatformRoutines;

// The platform table of the tools' engines: ToolPlatformRoutines, no memory
// pool, no kernel overrides.
extern const PlatformTable ToolPlatformTable;

#endif  // QR_TOOLS_WORDFORGE_TOOL_PLATFORM_H
