// unit_tool_options.h - unitforge's option table.
#ifndef QR_TOOLS_UNITFORGE_UNIT_TOOL_OPTIONS_H
#define QR_TOOLS_UNITFORGE_UNIT_TOOL_OPTIONS_H

#include "tools/common/options.h"

// The ids of the rows, which unitforge's main switches on.
enum UnitToolOptionId : int {
    UNIT_TOOL_OPTION_HELP = 0,
    UNIT_TOOL_OPTION_VERSION = 1,
    UNIT_TOOL_OPTION_INCLUDE_DIRECTORY = 2,
    UNIT_TOOL_OPTION_RESOURCE_DIRECTORY = 3,
    UNIT_TOOL_OPTION_CHARSET = 4,
    UNIT_TOOL_OPTION_ENCODING = 5,
    UNIT_TOOL_OPTION_BIG_ENDIAN = 6,
    UNIT_TOOL_OPTION_LITTLE_ENDIAN = 7,
    UNIT_TOOL_OPTION_RAW = 8,
    UNIT_TOOL_OPTION_VERBOSE = 9,
};

constexpr int UNIT_TOOL_OPTION_COUNT = 10;

// The rows in the order of the help output.
extern const OptionSpec UnitToolOptions[UNIT_TOOL_OPTION_COUNT];

#endif  // QR_TOOLS_UNITFORGE_UNIT_TOOL_OPTIONS_H
