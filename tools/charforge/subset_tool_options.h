// subset_tool_options.h - charforge's option table.
#ifndef QR_TOOLS_CHARFORGE_SUBSET_TOOL_OPTIONS_H
#define QR_TOOLS_CHARFORGE_SUBSET_TOOL_OPTIONS_H

#include "tools/common/options.h"

// The ids of the rows, which charforge's main switches on.
enum SubsetToolOptionId : int {
    SUBSET_TOOL_OPTION_HELP = 0,
    SUBSET_TOOL_OPTION_VERSION = 1,
    SUBSET_TOOL_OPTION_CHARSET = 2,
    SUBSET_TOOL_OPTION_ENCODING = 3,
    SUBSET_TOOL_OPTION_BIG_ENDIAN = 4,
    SUBSET_TOOL_OPTION_LITTLE_ENDIAN = 5,
    SUBSET_TOOL_OPTION_RAW = 6,
    SUBSET_TOOL_OPTION_VERBOSE = 7,
};

constexpr int SUBSET_TOOL_OPTION_COUNT = 8;

// The rows in the order of the help output.
extern const OptionSpec SubsetToolOptions[SUBSET_TOOL_OPTION_COUNT];

#endif  // QR_TOOLS_CHARFORGE_SUBSET_TOOL_OPTIONS_H
