// options.cc - the command-line option parser (Options) and its error
// printer.
//
// One call of Options_parseNext consumes at most one option (and its value):
// a short-option cluster such as "-bl" takes one call per letter, the state's
// clusterNext remembering where the cluster goes on. A long name is matched
// against every row in table order: a row whose long name has exactly the
// typed length wins at once, otherwise the typed text must be the prefix of
// exactly one long name. Values are taken from "=value", or from the next
// argument unless that argument looks like an option ("-" followed by more
// characters; a lone "-" is a value).
#include "tools/common/options.h"

#include <cstdio>
#include <cstring>

const char* const OptionErrorFormats[OPTION_ERROR_FORMAT_COUNT] = {
    "",
    "%s: illegal option `%s'\n",
    "%s: option `%s' is ambiguous\n",
    "%s: option `%s' requires an argument\n",
    "%s: option `%s' doesn't allow an argument\n",
    "%s: missing argument\n",
    "%s: too many arguments\n",
};

namespace {

// Whether an argument may serve as the value of the option before it: it
// exists and is not "-" followed by more characters.
bool IsValueArgument(char** argv, int argc, int i) {
    if (i >= argc) return false;
    const char* text = argv[i];
    return !(text[0] == '-' && text[1] != '\0');
}

// Stores the outcome of a step (everything but the early OPTION_END).
int Finish(OptionState* state, int result, int index, const char* clusterNext,
           const char* textBegin, const char* prefixEnd, const char* nameBegin,
           const char* nameEnd, const OptionSpec* option, const char* argument) {
    state->index = index;
    state->clusterNext = clusterNext;
    state->textBegin = textBegin;
    state->prefixEnd = prefixEnd;
    state->nameBegin = nameBegin;
    state->nameEnd = nameEnd;
    state->option = option;
    state->argument = argument;
    return result;
}

// A long option: argv[i] is "--" followed by a name that is not empty.
int ParseLong(char** argv, int argc, const OptionSpec* table, int count, OptionState* state,
              int i) {
    const char* text = argv[i];
    const char* nameBegin = text + 2;
    const char* equals = std::strchr(nameBegin, '=');
    const char* nameEnd = equals != nullptr ? equals : nameBegin + std::strlen(nameBegin);
    size_t length = static_cast<size_t>(nameEnd - nameBegin);

    const OptionSpec* found = nullptr;
    int matches = 0;
    for (int r = 0; r < count; ++r) {
        const char* longName = table[r].longName;
        if (longName == nullptr || std::strncmp(longName, nameBegin, length) != 0) continue;
        if (longName[length] == '\0') {  // exact: taken at once
            found = &table[r];
            matches = 1;
            break;
        }
        found = &table[r];
        ++matches;
    }
    if (matches == 0) {
        return Finish(state, OPTION_ERR_ILLEGAL, i, nullptr, text, nameBegin, nameBegin, nameEnd,
                      nullptr, nullptr);
    }
    if (matches > 1) {
        return Finish(state, OPTION_ERR_AMBIGUOUS, i, nullptr, text, nameBegin, nameBegin,
                      nameEnd, nullptr, nullptr);
    }

    int index = i;
    const char* argument = nullptr;
    if (equals != nullptr) {
        argument = equals + 1;
    } else if (found->argKind != OPTION_ARG_NONE && IsValueArgument(argv, argc, i + 1)) {
        index = i + 1;
        argument = argv[index];
    }
    int result = OPTION_FOUND;
    if (found->argKind == OPTION_ARG_NONE && argument != nullptr) {
        result = OPTION_ERR_ARGUMENT_NOT_ALLOWED;
    } else if (found->argKind == OPTION_ARG_REQUIRED && argument == nullptr) {
        result = OPTION_ERR_NEEDS_ARGUMENT;
    }
    return Finish(state, result, index, nullptr, text, nameBegin, nameBegin, nameEnd, found,
                  argument);
}

// A short option: the letter at letter, inside the argument argv[i] that
// begins at textBegin.
int ParseShort(char** argv, int argc, const OptionSpec* table, int count, OptionState* state,
               int i, const char* textBegin, const char* letter) {
    const char* prefixEnd = textBegin + 1;
    unsigned char wanted = static_cast<unsigned char>(*letter);
    const OptionSpec* found = nullptr;
    for (int r = 0; r < count; ++r) {
        if (static_cast<unsigned char>(table[r].shortName & 0xFF) == wanted) {
            found = &table[r];
            break;
        }
    }
    if (found == nullptr) {
        return Finish(state, OPTION_ERR_ILLEGAL, i, nullptr, textBegin, prefixEnd, letter,
                      letter + 1, nullptr, nullptr);
    }
    const char* rest = letter + 1;
    if (found->argKind == OPTION_ARG_NONE) {
        return Finish(state, OPTION_FOUND, i, *rest != '\0' ? rest : nullptr, textBegin,
                      prefixEnd, letter, letter + 1, found, nullptr);
    }
    int index = i;
    const char* argument = nullptr;
    if (*rest != '\0') {
        argument = rest;
    } else if (IsValueArgument(argv, argc, i + 1)) {
        index = i + 1;
        argument = argv[index];
    }
    int result = OPTION_FOUND;
    if (found->argKind == OPTION_ARG_REQUIRED && argument == nullptr) {
        result = OPTION_ERR_MISSING_ARGUMENT;
    }
    return Finish(state, result, index, nullptr, textBegin, prefixEnd, letter, letter + 1, found,
                  argument);
}

}  // namespace

int Options_parseNext(char** argv, int argc, const OptionSpec* table, int count,
                      OptionState* state) {
    if (state->index >= argc || state->index < 0) return OPTION_END;
    if (state->index == 0) {
        state->clusterNext = nullptr;
        state->flags = 0;
    }
    if (state->clusterNext != nullptr && *state->clusterNext != '\0') {
        return ParseShort(argv, argc, table, count, state, state->index, state->textBegin,
                          state->clusterNext);
    }
    for (int i = state->index + 1;; ++i) {
        if (i >= argc) {
            return Finish(state, OPTION_END, argc, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
        }
        const char* text = argv[i];
        if ((state->flags & OPTION_FLAG_NO_MORE_OPTIONS) != 0 || text[0] != '-' ||
            text[1] == '\0') {
            return Finish(state, OPTION_OPERAND, i, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
        }
        if (text[1] == '-' && text[2] == '\0') {  // "--": consumed, operands follow
            state->flags |= OPTION_FLAG_NO_MORE_OPTIONS;
            state->index = i;
            continue;
        }
        // "--" with a name is a long option; "--=x" has no name and is read as
        // the short letter '-', which no table holds.
        if (text[1] == '-' && text[2] != '=') {
            return ParseLong(argv, argc, table, count, state, i);
        }
        return ParseShort(argv, argc, table, count, state, i, text, text + 1);
    }
}

int Options_offendingText(const OptionState* state, char* buffer, int capacity) {
    size_t prefix = 0;
    size_t name = 0;
    if (state->textBegin != nullptr && state->prefixEnd != nullptr) {
        prefix = static_cast<size_t>(state->prefixEnd - state->textBegin);
    }
    if (state->nameBegin != nullptr && state->nameEnd != nullptr) {
        name = static_cast<size_t>(state->nameEnd - state->nameBegin);
    }
    size_t total = prefix + name;
    if (buffer != nullptr && capacity > 0) {
        size_t room = static_cast<size_t>(capacity) - 1;
        size_t fromPrefix = prefix < room ? prefix : room;
        size_t fromName = name < room - fromPrefix ? name : room - fromPrefix;
        if (fromPrefix > 0) std::memcpy(buffer, state->textBegin, fromPrefix);
        if (fromName > 0) std::memcpy(buffer + fromPrefix, state->nameBegin, fromName);
        buffer[fromPrefix + fromName] = '\0';
    }
    // Arguments are far below 2 GiB; clamp all the same.
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
}

void Options_printError(const char* programName, const OptionSpec* table, int count, int code,
                        const OptionState* state) {
    char text[OPTION_MAX_OFFENDING_TEXT + 1];
    Options_offendingText(state, text, sizeof text);
    int entry = (code < 0 && code > -OPTION_ERROR_FORMAT_COUNT) ? -code : 0;
    std::printf(OptionErrorFormats[entry], programName, text);
    for (int r = 0; r < count; ++r) {
        if (table[r].longName != nullptr && std::strcmp(table[r].longName, "help") == 0) {
            std::printf("try `--help'\n");
            break;
        }
    }
}

const char* Options_argName(const OptionSpec* row) {
    return row->argName != nullptr ? row->argName : "ARG";
}

int Options_shortWidth(const OptionSpec* row) {
    if ((row->shortName & 0xFF) == 0) return 0;
    int name = static_cast<int>(std::strlen(Options_argName(row)));
    switch (row->argKind) {
        case OPTION_ARG_REQUIRED: return name + 3;
        case OPTION_ARG_OPTIONAL: return name + 5;
        default: return 2;
    }
}

int Options_longWidth(const OptionSpec* row) {
    if (row->longName == nullptr) return 0;
    int width = static_cast<int>(std::strlen(row->longName)) + 2;
    int name = static_cast<int>(std::strlen(Options_argName(row)));
    switch (row->argKind) {
        case OPTION_ARG_REQUIRED: return width + name + 1;
        case OPTION_ARG_OPTIONAL: return width + name + 3;
        default: return width;
    }
}
