// lexicon_tool_options.h - wordforge's option table.
#ifndef QR_TOOLS_WORDFORGE_LEXICON_TOOL_OPTIONS_H
#define QR_TOOLS_WORDFORGE_LEXICON_TOOL_OPTIONS_H

#include "tools/common/options.h"

// The ids of the rows, which wordforge's main switches on.
enum LexiconToolOptionId : int {
    LEXICON_TOOL_OPTION_HELP = 0,
    LEXICON_TOOL_OPTION_VERSION = 1,
    LEXICON_TOOL_OPTION_CHARSET = 2,
    LEXICON_TOOL_OPTION_ENCODING = 3,
    LEXICON_TOOL_OPTION_BIG_ENDIAN = 4,
    LEXICON_TOOL_OPTION_LITTLE_ENDIAN = 5,
    LEXICON_TOOL_OPTION_RAW = 6,
    LEXICON_TOOL_OPTION_VERBOSE = 7,
};

constexpr int LEXICON_TOOL_OPTION_COUNT = 8;

// The rows in the order of the help output.
extern const OptionSpec LexiconToolOptions[LEXICON_TOOL_OPTION_COUNT];

#endif  // QR_TOOLS_WORDFORGE_LEXICON_TOOL_OPTIONS_H
