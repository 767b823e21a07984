// tool_printers.h - the help and version printers of the three programs.
//
// Both print on standard output through printf. The help lays a program's
// option table out in two columns: the short and long forms of each row,
// then its help text from column 40 on, wrapped at white space into pieces
// of at most 39 characters.
#ifndef QR_TOOLS_COMMON_TOOL_PRINTERS_H
#define QR_TOOLS_COMMON_TOOL_PRINTERS_H

#include "tools/common/options.h"

// The column at which every help text starts, and the longest piece of
// help text printed on one line.
constexpr int TOOL_HELP_TEXT_COLUMN = 40;
constexpr int TOOL_HELP_PIECE_LENGTH = 39;

// Prints the usage lines ("Usage: " before the first, 7 spaces before the
// others; each usage is a printf format whose %s receives programName), the
// description followed by an empty line, and one entry per row of
// table[0..count), in table order.
void Tool_printHelp(const char* programName, const char* description,
                    const char* const* usages, int usageCount, const OptionSpec* table,
                    int count);

// Prints "NAME VERSION\n" and then the notice line followed by a newline
// (nothing more when notice is NULL).
void Tool_printVersion(const char* programName, const char* version, const char* notice);

#endif  // QR_TOOLS_COMMON_TOOL_PRINTERS_H
