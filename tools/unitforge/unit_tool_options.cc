// unit_tool_options.cc - unitforge's option table (UnitToolOptions).
#include "tools/unitforge/unit_tool_options.h"

// Describes unitforge's command line as data, read by the option parser and by the help and error
// printers alike, so a changed spelling reaches them all. The main switches on a row's id, not its
// position, so rows can be reordered for the help output. It compares the charset and encoding
// values without a null test, which relies on OPTION_ARG_REQUIRED. A row removed without lowering
// UNIT_TOOL_OPTION_COUNT still compiles and leaves an empty last row.
const OptionSpec UnitToolOptions[UNIT_TOOL_OPTION_COUNT] = {
    {0, "help", OPTION_ARG_NONE, UNIT_TOOL_OPTION_HELP, "display this help and exit", nullptr,
     nullptr},
    {0, "version", OPTION_ARG_NONE, UNIT_TOOL_OPTION_VERSION,
     "output version information and exit", nullptr, nullptr},
    {'I', "include-directory", OPTION_ARG_REQUIRED, UNIT_TOOL_OPTION_INCLUDE_DIRECTORY,
     "add %s to the import search path for `ludef',`string-list' and `regex-list'", "DIR",
     nullptr},
    {'R', "resource-directory", OPTION_ARG_REQUIRED, UNIT_TOOL_OPTION_RESOURCE_DIRECTORY,
     "add %s to the import search path for `resource'", "DIR", nullptr},
    {0, "charset", OPTION_ARG_REQUIRED, UNIT_TOOL_OPTION_CHARSET,
     "set charset to %s , either 'windows-1252'(default) or 'ISO-10646-UCS-4'", "NAME", nullptr},
    {0, "encoding", OPTION_ARG_REQUIRED, UNIT_TOOL_OPTION_ENCODING,
     "set encoding to %s, either '8bits'(default) or 'UTF-8'", "NAME", nullptr},
    {'b', "big-endian", OPTION_ARG_NONE, UNIT_TOOL_OPTION_BIG_ENDIAN,
     "store RES with big-endian byte order", nullptr, nullptr},
    {'l', "little-endian", OPTION_ARG_NONE, UNIT_TOOL_OPTION_LITTLE_ENDIAN,
     "store RES with little-endian byte order", nullptr, nullptr},
    {'r', "raw", OPTION_ARG_NONE, UNIT_TOOL_OPTION_RAW,
     "store RES in raw format (for use with ResPacker)", nullptr, nullptr},
    {'v', "verbose", OPTION_ARG_NONE, UNIT_TOOL_OPTION_VERBOSE, "turn on logging", nullptr,
     nullptr},
};
