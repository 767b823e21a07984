// unit_tool_errors.cc - the engine's error texts and their printer
// (UnitTool).
#include "tools/unitforge/unit_tool_errors.h"

namespace {

// Turns the engine's numeric error codes into text and drains its pending errors to a stream. The
// table is indexed directly by code, so its rows must follow the codes in order and without gaps.
// UnitTool_printEngineErrors pops the codes one by one and looks each up through
// UnitTool_errorText, which does the range check.
constexpr const char* kErrorTexts[] = {
    "no error",                                                  // 0
    "out of memory",                                             // 1
    "invalid handle",                                            // 2
    "invalid operation",                                         // 3
    "invalid value",                                             // 4
    "incompatible value",                                        // 5
    "input/output failure",                                      // 6
    "internal table capacity reached",                           // 7
    "invalid user buffer",                                       // 8
    "invalid callback",                                          // 9
    "internal error",                                            // 10
    "sub expression open/close imbalance in regular expression", // 11
    "unmatched open set in regular expression",                  // 12
    "unmatched open reference in regular expression",            // 13
    "trailing escape in regular expression",                     // 14
    "invalid character in regular expression",                   // 15
    "invalid reference in regular expression",                   // 16
};
constexpr int32_t kErrorTextCount = sizeof kErrorTexts / sizeof kErrorTexts[0];
// Ties the table to the last regular-expression code: 17 texts for codes 0 to 16. Adding a code at
// the end means adding its text and naming the new last code here.
static_assert(kErrorTextCount == QR_ERR_REGEX_INVALID_REFERENCE + 1);

// More pops than the error stack can ever hold: a bound that only an
// engine answering nonsense would reach.
constexpr int kMaxPops = 64;

}  // namespace

const char* UnitTool_errorText(int32_t code) {
    // The code is signed, so the lower bound keeps -1 from indexing before the table; 16 gives the
    // last text, 17 the fallback.
    return code >= 0 && code < kErrorTextCount ? kErrorTexts[code] : "unknown error";
}

void UnitTool_printEngineErrors(EngineHandle* engine, FILE* out) {
    if (engine == nullptr) return;
    // Asked before the loop, so that a handle which fails the query has no errors popped from it.
    if (qrGetProperty(engine, 0, QR_PROP_API_VERSION, nullptr, nullptr) == -1) {
        std::fprintf(out, "  invalid api handle\n");
        return;
    }
    for (int i = 0; i < kMaxPops; ++i) {
        // Each call removes the code it returns, so two pending errors take three calls, the last
        // giving QR_ERR_NONE.
        const int32_t code = qrGetLastError(engine);
        if (code == QR_ERR_NONE) return;
        std::fprintf(out, "  %s\n", UnitTool_errorText(code));
    }
}
