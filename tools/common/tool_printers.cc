// tool_printers.cc - the help printer and the version printer (Tool).
//
// The help's layout follows from the table alone: S, the widest short form
// of the table, fixes where the long column starts (S + 4, or 2 when no row
// has a short form), and every help text starts at column 40, on the row's
// own line when its forms end before that column and on a line of its own
// otherwise.
#include "tools/common/tool_printers.h"

#include <cstdio>
#include <cstdlib>

#include "tools/common/text.h"

namespace {

constexpr size_t kHelpBufferSize = 1024;

void PrintSpaces(int n) {
    for (int i = 0; i < n; ++i) std::putchar(' ');
}

// Ends the current line and indents the next one to the help column.
void NewHelpLine() {
    std::putchar('\n');
    PrintSpaces(TOOL_HELP_TEXT_COLUMN);
}

// Prints a formatted help text in pieces of at most 39 characters, each
// broken at the last white space that leaves a non-empty piece (the space
// is dropped), or cut hard after 39 characters when there is none.
void PrintHelpText(const char* text, size_t length) {
    const size_t piece = TOOL_HELP_PIECE_LENGTH;
    while (length > piece) {
        size_t cut = 0;
        for (size_t j = piece; j >= 1; --j) {
            if (Text_isSpace(static_cast<unsigned char>(text[j]))) {
                cut = j;
                break;
            }
        }
        if (cut != 0) {
            std::printf("%.*s", static_cast<int>(cut), text);
            NewHelpLine();
            text += cut + 1;
            length -= cut + 1;
        } else {
            std::printf("%.*s", static_cast<int>(piece), text);
            NewHelpLine();
            text += piece;
            length -= piece;
        }
    }
    std::printf("%.*s\n", static_cast<int>(length), text);
}

// Formats a row's help text with its argument name and prints it. A text
// that does not fit the usual buffer is formatted into one of its own size.
void PrintRowHelp(const OptionSpec* row) {
    const char* format = row->help != nullptr ? row->help : "";
    const char* argName = Options_argName(row);
    char local[kHelpBufferSize];
    int needed = std::snprintf(local, sizeof local, format, argName);
    if (needed < 0) needed = 0;
    const char* text = local;
    char* large = nullptr;
    size_t length = static_cast<size_t>(needed);
    if (length >= sizeof local) {
        large = static_cast<char*>(std::malloc(length + 1));
        if (large != nullptr) {
            std::snprintf(large, length + 1, format, argName);
            text = large;
        } else {
            length = sizeof local - 1;  // no memory: the text as far as it fit
        }
    }
    PrintHelpText(text, length);
    std::free(large);
}

}  // namespace

void Tool_printHelp(const char* programName, const char* description,
                    const char* const* usages, int usageCount, const OptionSpec* table,
                    int count) {
    for (int i = 0; i < usageCount; ++i) {
        std::printf(i == 0 ? "Usage: " : "       ");
        std::printf(usages[i], programName);
        std::printf("\n");
    }
    std::printf("%s\n\n", description);

    int shortColumn = 0;
    for (int r = 0; r < count; ++r) {
        int width = Options_shortWidth(&table[r]);
        if (width > shortColumn) shortColumn = width;
    }
    const int longStart = shortColumn > 0 ? shortColumn + 4 : 2;

    for (int r = 0; r < count; ++r) {
        const OptionSpec* row = &table[r];
        const char* argName = Options_argName(row);
        int shortWidth = Options_shortWidth(row);
        std::printf("  ");
        if (shortWidth > 0) {
            std::printf("-%c", static_cast<char>(row->shortName & 0xFF));
            if (row->argKind == OPTION_ARG_REQUIRED) std::printf(" %s", argName);
            if (row->argKind == OPTION_ARG_OPTIONAL) std::printf(" [%s]", argName);
            std::printf(row->longName != nullptr ? ", " : "  ");
        } else if (shortColumn > 0) {
            std::printf("  ");
        }
        PrintSpaces(shortColumn - shortWidth);
        if (row->longName != nullptr) {
            std::printf("--%s", row->longName);
            if (row->argKind == OPTION_ARG_REQUIRED) std::printf("=%s", argName);
            if (row->argKind == OPTION_ARG_OPTIONAL) std::printf("[=%s]", argName);
        }
        int column = longStart + Options_longWidth(row);
        if (column < TOOL_HELP_TEXT_COLUMN) {
            PrintSpaces(TOOL_HELP_TEXT_COLUMN - column);
        } else {
            NewHelpLine();
        }
        PrintRowHelp(row);
    }
}

void Tool_printVersion(const char* programName, const char* version, const char* notice) {
    std::printf("%s %s\n", programName, version);
    if (notice != nullptr) std::printf("%s\n", notice);
}
