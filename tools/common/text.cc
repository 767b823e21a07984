// text.cc - the tools' text helpers (Text) and the windows-1252 table.
#include "tools/common/text.h"

namespace {

// windows-1252 differs from ISO-8859-1 only in the bytes 0x80-0x9F.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0xFFFF, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFF, 0x017D, 0xFFFF,  // 88-8F
    0xFFFF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFF, 0x017E, 0x0178,  // 98-9F
};

// Bytes outside 0x80-0x9F keep their own value, so 0x41 gives 0x0041, while 0x80 takes
// kHighControls[0], 0x20AC.
constexpr std::array<uint16_t, 256> BuildWindows1252() {
    std::array<uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = (b >= 0x80 && b <= 0x9F) ? kHighControls[b - 0x80] : static_cast<uint16_t>(b);
    }
    return table;
}

}  // namespace

// constinit makes the compiler fill the table, so static initializers in other source files can
// already read it.
constinit const std::array<uint16_t, 256> Windows1252ToUnicode = BuildWindows1252();

bool Text_isSpace(int c) { return c == ' ' || (c >= 9 && c <= 13); }

void Text_skipLeadingSpace(char** cursor, char* const* end) {
    char* p = *cursor;
    // With an end, the bound is tested before the byte is read, so the range needs no NUL after
    // it.
    if (end != nullptr) {
        while (p < *end && Text_isSpace(static_cast<unsigned char>(*p))) ++p;
    } else {
        while (*p != '\0' && Text_isSpace(static_cast<unsigned char>(*p))) ++p;
    }
    *cursor = p;
}

void Text_trimTrailingSpace(char* const* begin, char** end) {
    // p stays one past the last kept byte; an empty range stops before p[-1] is read.
    char* p = *end;
    while (p > *begin && Text_isSpace(static_cast<unsigned char>(p[-1]))) --p;
    *end = p;
}

void Text_trimSpace(char** begin, char** end) {
    Text_skipLeadingSpace(begin, end);
    Text_trimTrailingSpace(begin, end);
}

void Text_skipUtf8Bom(char** begin, char* const* end) {
    // Where char is signed, 0xEF would read as -17 and never match, hence the unsigned view.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*begin);
    if (*end - *begin >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) *begin += 3;
}

void Text_decodeWindows1252(const uint8_t* bytes, uint16_t* out, int n) {
    // i outlives the loop to place the terminator: at out[3] for n = 3, at out[0] for n <= 0.
    int i = 0;
    for (; i < n; ++i) out[i] = Windows1252ToUnicode[bytes[i]];
    out[i] = 0;
}
