// options_fuzz.cc - the option parser over arbitrary argument vectors.
//
// Input: a byte that picks the table (wordforge's, charforge's, or one
// built from the following bytes: a row count, then per row a letter, an
// argument kind and the indexes of its long name and argument name in small
// pools that hold the awkward cases: no name, an empty name, prefixes of
// other names, an equals sign, very long names). The rest, split at every
// NUL byte, is argv[1..]; every argument lies in an allocation of its own.
//
// The parser is called until it answers OPTION_END, also past operands and
// errors (which the programs never do), and every answer is checked: the
// result is one the parser gives, the index only moves forward and stays
// inside argv, a row found is a row of the table with the argument its kind
// allows, every text pointer of the state lies inside one argument, the
// offending text fits the buffers it is copied into, and the walk ends
// within one step per character. Errors and the table's help are printed
// (to /dev/null) as the programs print them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/charforge/subset_tool_options.h"
#include "tools/common/options.h"
#include "tools/common/tool_printers.h"
#include "tools/wordforge/lexicon_tool_options.h"

namespace qrfuzz::options {

const std::string kLongText(1500, 'x');
const std::string kLongName(300, 'n');

const char* const kLongNames[] = {
    nullptr,   "",         "help",       "he", "version", "verbose", "ver", "charset",
    "charset", "encoding", "big-endian", "b",  "a=b",     "-",       "--",  kLongName.c_str(),
};
const char* const kArgNames[] = {nullptr, "NAME", "", kLongName.c_str()};
const char* const kHelps[] = {
    "display this help and exit",
    "set charset to %s , either 'windows-1252'(default) or 'ISO-10646-UCS-4'",
    "",
    kLongText.c_str(),
    "%s",
    nullptr,
};

// Whether [p, q) lies inside argument i or the one before it (its NUL
// included): a step reads at most the argument at its index and, for an
// option whose value is the next argument, the one before.
bool InsideOneArgument(char** argv, int i, const char* p, const char* q) {
    if (p == nullptr && q == nullptr) return true;
    if (p == nullptr || q == nullptr || q < p) return false;
    for (int j = i > 0 ? i - 1 : 0; j <= i; ++j) {
        const char* begin = argv[j];
        const char* end = begin + std::strlen(begin) + 1;
        if (p >= begin && q <= end) return true;
    }
    return false;
}

void CheckState(char** argv, int argc, const OptionSpec* table, int count, const OptionState& s,
                int result) {
    FUZZ_CHECK(result >= OPTION_ERR_MISSING_ARGUMENT && result <= OPTION_OPERAND);
    if (result == OPTION_END) {
        FUZZ_CHECK(s.index == argc);
        return;
    }
    FUZZ_CHECK(s.index >= 1 && s.index < argc);
    if (result == OPTION_OPERAND) {
        const char* text = argv[s.index];
        FUZZ_CHECK((s.flags & OPTION_FLAG_NO_MORE_OPTIONS) != 0 || text[0] != '-' ||
                   text[1] == '\0');
        return;
    }
    FUZZ_CHECK(InsideOneArgument(argv, s.index, s.textBegin, s.prefixEnd));
    FUZZ_CHECK(InsideOneArgument(argv, s.index, s.nameBegin, s.nameEnd));
    FUZZ_CHECK(s.clusterNext == nullptr ||
               InsideOneArgument(argv, s.index, s.clusterNext, s.clusterNext + 1));
    if (s.argument != nullptr) {
        FUZZ_CHECK(
            InsideOneArgument(argv, s.index, s.argument, s.argument + std::strlen(s.argument) + 1));
    }
    if (result == OPTION_FOUND) {
        FUZZ_CHECK(s.option >= table && s.option < table + count);
        if (s.option->argKind == OPTION_ARG_NONE) FUZZ_CHECK(s.argument == nullptr);
        if (s.option->argKind == OPTION_ARG_REQUIRED) FUZZ_CHECK(s.argument != nullptr);
    } else {
        FUZZ_CHECK(s.option == nullptr || (s.option >= table && s.option < table + count));
    }

    const int length = Options_offendingText(&s, nullptr, 0);
    FUZZ_CHECK(length >= 1);
    for (int capacity : {1, 2, 5, 256}) {
        // Exactly capacity bytes, so that the sanitizer sees a copy past it.
        char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
        FUZZ_CHECK(Options_offendingText(&s, buffer, capacity) == length);
        const size_t copied = std::strlen(buffer);
        std::free(buffer);
        FUZZ_CHECK(copied == static_cast<size_t>(length < capacity ? length : capacity - 1));
    }
    if (result < 0) Options_printError("fuzz", table, count, result, &s);
}

// One input (the fuzzer's entry and the regression tests call it).
int OptionsOne(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t at = 1;
    std::vector<OptionSpec> built;
    const OptionSpec* table = LexiconToolOptions;
    int count = LEXICON_TOOL_OPTION_COUNT;
    if (data[0] % 3 == 1) {
        table = SubsetToolOptions;
        count = SUBSET_TOOL_OPTION_COUNT;
    } else if (data[0] % 3 == 2 && at < size) {
        const int rows = data[at++] % 12;
        for (int r = 0; r < rows && at + 4 <= size; ++r, at += 4) {
            built.push_back(OptionSpec{data[at] | (data[at + 1] & 0x80) << 1,
                                       kLongNames[data[at + 2] % 16], data[at + 1] % 3, r,
                                       kHelps[data[at + 3] % 6], kArgNames[(data[at + 3] >> 4) % 4],
                                       nullptr});
        }
        table = built.data();
        count = static_cast<int>(built.size());
    }

    std::vector<char*> argv{strdup("fuzz")};
    size_t characters = 0;
    for (size_t begin = at; begin <= size && argv.size() < 512;) {
        size_t end = begin;
        while (end < size && data[end] != 0) ++end;
        if (begin == size && begin != at) break;
        char* arg = static_cast<char*>(std::malloc(end - begin + 1));
        std::memcpy(arg, data + begin, end - begin);
        arg[end - begin] = '\0';
        argv.push_back(arg);
        characters += end - begin;
        begin = end + 1;
    }
    const int argc = static_cast<int>(argv.size());

    OptionState state{};
    int previous = 0;
    size_t steps = 0;
    for (;;) {
        const int result = Options_parseNext(argv.data(), argc, table, count, &state);
        CheckState(argv.data(), argc, table, count, state, result);
        FUZZ_CHECK(state.index >= previous);
        previous = state.index;
        FUZZ_CHECK(++steps <= characters + static_cast<size_t>(argc) + 1);
        if (result == OPTION_END) {
            const OptionState before = state;
            FUZZ_CHECK(Options_parseNext(argv.data(), argc, table, count, &state) == OPTION_END);
            FUZZ_CHECK(std::memcmp(&before, &state, sizeof state) == 0);
            break;
        }
    }

    static const char* const kUsages[] = {"%s [OPTION]... [--] LEX RES", "%s --help"};
    Tool_printHelp("fuzz", "description", kUsages, 2, table, count);
    std::fflush(stdout);
    for (char* arg : argv) std::free(arg);
    return 0;
}

}  // namespace qrfuzz::options

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser's printers write on standard output; the fuzzer reports on
    // standard error.
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::options::OptionsOne(data, size);
}
#endif
