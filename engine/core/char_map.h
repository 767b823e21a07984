// char_map.h - the character map: the bridge between Unicode and the engine's
// 16-bit character codes (service slot 73, CharMapOps).
//
// Inside the engine every character is an engine code. The map holds two
// paged tables. The code-to-Unicode table expands a code into one to five
// code points; it is installed when an engine is created. The
// Unicode-to-code table maps a code point, or a combining sequence of up to
// five points, back to one code; qrInstallCharMap installs it. Both are
// arrays of page pointers in engine memory (EngineData.charMap), indexed by
// the high bits of the code or point; the pages themselves are static
// read-only tables owned by whoever installed them, never copied or freed.
//
// The map also answers the character properties that other components need
// (letter case, base letter, special codes) and turns the ASCII characters of
// the expression language into their special codes.
#ifndef QR_ENGINE_CORE_CHAR_MAP_H
#define QR_ENGINE_CORE_CHAR_MAP_H

#include "engine/core/engine.h"

// ---- Values ------------------------------------------------------------------

// The code that means "no code": a point or sequence without a mapping.
constexpr u16 CHAR_MAP_NO_CODE = 0xFFFF;
// The point that means "no character": unassigned codes expand to it, and it
// ends a multi-point expansion that is shorter than CHAR_MAP_MAX_POINTS.
constexpr u32 CHAR_MAP_NO_CHARACTER = 1;
// The longest expansion, and the longest sequence a lookup combines.
constexpr u32 CHAR_MAP_MAX_POINTS = 5;
// The most points a lookup looks at: a sequence of CHAR_MAP_MAX_POINTS and
// the two after it that decide whether it may end there.
constexpr u32 CHAR_MAP_LOOKUP_POINTS = CHAR_MAP_MAX_POINTS + 2;
// Private characters of the engine are points of plane 15; a lookup folds
// them into the private-use block of the basic plane.
constexpr u32 CHAR_MAP_PRIVATE_BASE = 0xF0000;
constexpr u32 CHAR_MAP_PRIVATE_FOLDED = 0xE000;
// Room that Utf8_encode needs: six bytes and the terminating zero.
constexpr u32 UTF8_MAX_ENCODED = 7;

// ---- Pages ----------------------------------------------------------------------
//
// Every page starts with a u32 header whose low byte is the page kind, and
// then holds 256 entries indexed by the low byte of the code or point. The
// page number is the code (or point) shifted right by 8.

constexpr u32 CHAR_MAP_ENTRIES_PER_PAGE = 256;

enum CharMapPageKind : u32 {
    CHAR_MAP_KIND_FLAGGED = 0,   // code-to-Unicode: point and flags; Unicode-to-code: codes
    CHAR_MAP_KIND_POINTS = 1,    // code-to-Unicode: points; Unicode-to-code: codes and lists
    CHAR_MAP_KIND_SEQUENCES = 3, // code-to-Unicode: up to 5 points per code
};

// Flags of a kind-0 code-to-Unicode entry: bits 0-1 the character class,
// bits 2-15 the code point of a cased letter's base letter (0 = none).
enum CharMapClass : u16 {
    CHAR_MAP_PLAIN = 0,
    CHAR_MAP_CASED_LETTER = 1,
    CHAR_MAP_SPECIAL = 2,  // expands to CHAR_MAP_PRIVATE_BASE + point
    CHAR_MAP_PRIVATE = 3,  // expands to CHAR_MAP_PRIVATE_BASE + point
};
constexpr u16 CHAR_MAP_CLASS_MASK = 0x3;
constexpr u32 CHAR_MAP_BASE_SHIFT = 2;

// Kind-1 code-to-Unicode pages store private points U+F0000-U+F18FE as
// 0xE000-0xF8FE.
constexpr u16 CHAR_MAP_STORED_PRIVATE_FIRST = 0xE000;
constexpr u16 CHAR_MAP_STORED_PRIVATE_LAST = 0xF8FE;

struct CharMapFlaggedPoint {
    u16 point;
    u16 flags;
};

// Code-to-Unicode, kind 0: one point and its flags per code.
struct CodeToUnicodeFlaggedPage {
    u32 header;
    CharMapFlaggedPoint entries[CHAR_MAP_ENTRIES_PER_PAGE];
};

// Code-to-Unicode, kind 1: one point per code.
struct CodeToUnicodePointPage {
    u32 header;
    u16 points[CHAR_MAP_ENTRIES_PER_PAGE];
};

// Code-to-Unicode, kind 3: up to five points per code, ended by
// CHAR_MAP_NO_CHARACTER when shorter (an unassigned code is empty).
struct CodeToUnicodeSequencePage {
    u32 header;
    u16 points[CHAR_MAP_ENTRIES_PER_PAGE][CHAR_MAP_MAX_POINTS];
};

// Unicode-to-code, kind 0: the code of each point (CHAR_MAP_NO_CODE = none).
struct UnicodeToCodePage {
    u32 header;
    u16 codes[CHAR_MAP_ENTRIES_PER_PAGE];
};

// One step of a combining sequence, filed in the list of the point before
// `next`: `sum` is the sum of the low bytes of the sequence's points up to
// and including that point, and `code` the code of the sequence that ends
// with `next` (CHAR_MAP_NO_CODE when no sequence ends there).
struct CombiningEntry {
    u16 next;
    u16 code;
    u16 sum;
};

// An index of a combining list by its key (`next`, `sum`), so that a lookup
// finds a step without scanning the list: a table of 2^bits one-byte slots
// (bits 1 to CHAR_MAP_INDEX_MAX_BITS), each 0 for empty or 1 + the position
// in the list of the entry that the lookup takes for a key (the first entry
// of that key, or the first later one of the same key that carries a code).
// Every key of the list has its own slot, CharMap_indexSlot(next, sum),
// shared with no other key of the list; a key that the list lacks may meet
// the entry of another key there, which the lookup tells apart by its key.
struct CombiningIndex {
    const u8* slots;  // NULL: no index, the list is scanned
    u16 factor;
    u8 bits;
};

// The largest index of a combining list: 2^12 slots.
constexpr u32 CHAR_MAP_INDEX_MAX_BITS = 12;

// The slot of the key (next, sum) in an index.
constexpr u32 CharMap_indexSlot(const CombiningIndex& index, u16 next, u16 sum) {
    return (static_cast<u32>(next) * index.factor + sum) & ((1u << index.bits) - 1);
}

// Unicode-to-code, kind 1: the codes of the points, and for each point the
// list of sequences that continue after it, with the list's index. (An index
// left empty means the list is scanned; the built-in pages index every list.)
struct UnicodeToCodeCombiningPage {
    u32 header;
    u16 codes[CHAR_MAP_ENTRIES_PER_PAGE];
    const CombiningEntry* lists[CHAR_MAP_ENTRIES_PER_PAGE];
    u8 lengths[CHAR_MAP_ENTRIES_PER_PAGE];
    CombiningIndex indexes[CHAR_MAP_ENTRIES_PER_PAGE];
};

// The install record: which page goes to which page number. `page` points
// at one of the page records above.
struct CharMapPageEntry {
    u32 pageNumber;
    const void* page;
};

// ---- Operations (slot 73) ---------------------------------------------------------

// Both counts 0 and both arrays NULL; nothing is freed.
void CharMap_clear(EngineHandle* engine);

// Frees both page arrays (never the pages).
void CharMap_freeAll(EngineHandle* engine);

// Frees one page array (never the pages) and clears the array and its count.
void CharMap_freeCodeToUnicode(EngineHandle* engine);
void CharMap_freeUnicodeToCode(EngineHandle* engine);

// Installs code-to-Unicode pages: each entry's page is stored at its page
// number. The array grows to the highest page number + 1; an install that
// does not grow an existing table is refused (false, nothing changed). False
// also when the array cannot be reallocated (error 1 recorded by the memory
// service); the old table stays.
bool CharMap_installCodeToUnicode(EngineHandle* engine, const CharMapPageEntry* pages, u32 count);

// Installs Unicode-to-code pages: as above, except that the array is only
// grown when it is shorter, so a later install replaces pages of the same
// numbers and keeps the others. False only when the array cannot grow.
bool CharMap_installUnicodeToCode(EngineHandle* engine, const CharMapPageEntry* pages, u32 count);

// Whether the page array of each direction exists.
bool CharMap_hasCodeToUnicode(EngineHandle* engine);
bool CharMap_hasUnicodeToCode(EngineHandle* engine);

// The code's expansion in UTF-8 written to out, zero-terminated. Returns the
// byte count without the terminator, or -1 when the code has no expansion
// (none or empty) or when out runs out of room: every point needs
// UTF8_MAX_ENCODED bytes of room left before it is written, so 6 bytes are
// never enough.
i32 CharMap_codeToUtf8(EngineHandle* engine, u16 code, char* out, u32 size);

// Expands a code: returns its number of points (1 for codes on kind-0 and
// kind-1 pages, 0-5 on kind-3 pages) and, when out is not NULL and write is
// non-zero, writes them to out; an expansion shorter than 5 is followed by
// CHAR_MAP_NO_CHARACTER, so out must have room for CHAR_MAP_MAX_POINTS
// values. -1 (nothing written) when the code's page is missing or of an
// unknown kind.
i32 CharMap_codeToUnicode(EngineHandle* engine, u16 code, u32* out, u8 write);

// Maps the longest sequence at the start of points[0..n) to one code, stored
// in *code, and returns how many points it used. A point or sequence without
// a code gives CHAR_MAP_NO_CODE and uses one point. A sequence is at most
// CHAR_MAP_MAX_POINTS long, and is taken only when the point after it can
// itself be mapped. With n == 0 nothing is read: CHAR_MAP_NO_CODE, 0 used.
u32 CharMap_unicodeToCode(EngineHandle* engine, const u32* points, u32 n, u16* code);

// Character properties. They look at kind-0 code-to-Unicode pages only: a
// code elsewhere, or beyond the table, has none of them.
// Upper case: the odd code of a case pair.
bool CharMap_isUpperCase(EngineHandle* engine, u16 code);
// The other code of a case pair (the low bit flipped), or -1.
i32 CharMap_otherCase(EngineHandle* engine, u16 code);
// Whether a cased letter carries a base letter (e for U+00E9).
bool CharMap_hasBaseLetter(EngineHandle* engine, u16 code);
// The engine code of the base letter (CHAR_MAP_NO_CODE when the base point
// has no code), or -1 when there is none.
i32 CharMap_baseLetter(EngineHandle* engine, u16 code);
// Letters written with a stroke added after the body: cased letters with a
// base letter, and i, j and t.
bool CharMap_hasDelayedStroke(EngineHandle* engine, u16 code);
// Whether the code is one of the special codes (959-1119 in the built-in
// table).
bool CharMap_isSpecialCode(EngineHandle* engine, u16 code);
// The special code that stands for an ASCII character of the expression
// language, or -1.
i32 CharMap_asciiSpecialCode(EngineHandle* engine, u32 ch);

struct CharMapOps {
    void (*clear)(EngineHandle* engine);
    void (*freeAll)(EngineHandle* engine);
    void (*freeCodeToUnicode)(EngineHandle* engine);
    void (*freeUnicodeToCode)(EngineHandle* engine);
    bool (*installCodeToUnicode)(EngineHandle* engine, const CharMapPageEntry* pages, u32 count);
    bool (*installUnicodeToCode)(EngineHandle* engine, const CharMapPageEntry* pages, u32 count);
    bool (*hasCodeToUnicode)(EngineHandle* engine);
    bool (*hasUnicodeToCode)(EngineHandle* engine);
    i32 (*codeToUtf8)(EngineHandle* engine, u16 code, char* out, u32 size);
    i32 (*codeToUnicode)(EngineHandle* engine, u16 code, u32* out, u8 write);
    u32 (*unicodeToCode)(EngineHandle* engine, const u32* points, u32 n, u16* code);
    bool (*isUpperCase)(EngineHandle* engine, u16 code);
    i32 (*otherCase)(EngineHandle* engine, u16 code);
    bool (*hasBaseLetter)(EngineHandle* engine, u16 code);
    i32 (*baseLetter)(EngineHandle* engine, u16 code);
    bool (*hasDelayedStroke)(EngineHandle* engine, u16 code);
    bool (*isSpecialCode)(EngineHandle* engine, u16 code);
    i32 (*asciiSpecialCode)(EngineHandle* engine, u32 ch);
};

extern const CharMapOps kCharMapOps;

// The character map's table in slot 73.
inline const CharMapOps* CharMapService(EngineHandle* engine) {
    return Service<CharMapOps>(engine, SLOT_CHAR_MAP);
}

// Writes value in UTF-8 (1 to 6 bytes; values up to 2^31 - 1, bit 30 in the
// lead of a six-byte form) followed by a zero byte, and returns the byte
// count without the zero. out must have room for UTF8_MAX_ENCODED bytes.
// Surrogates are not checked.
u32 Utf8_encode(u32 value, char* out);

// ---- The Unicode-to-code lookup, inline ------------------------------------------
//
// CharMap_unicodeToCode is CharMap_longestSequence over the engine's table;
// the text codec's conversion loop calls the same inline code, so that a
// character costs no call and gives the same code.

// The Unicode-to-code table as a lookup reads it (count 0: no table).
struct CharMapUnicodeTable {
    const void* const* pages;
    u32 count;

    const void* page(u32 point) const {
        const u32 number = point >> 8;
        return number < count ? pages[number] : nullptr;
    }
};

inline CharMapUnicodeTable CharMap_unicodeTable(const EngineHandle* engine) {
    const CharMapState& state = engine->data->charMap;
    return {state.unicodeToCodePages,
            state.unicodeToCodePages != nullptr ? state.unicodeToCodeCount : 0};
}

// A private point of plane 15 as the table keeps it.
inline u32 CharMap_foldPrivate(u32 point) {
    if (point >= CHAR_MAP_PRIVATE_BASE && point <= 0xFFFFF) {
        return CHAR_MAP_PRIVATE_FOLDED + (point & 0x1FFF);
    }
    return point;
}

inline u32 CharMap_pageKind(const void* page) { return *static_cast<const u32*>(page) & 0xFF; }

// The code of one (folded) point on its own, or CHAR_MAP_NO_CODE.
inline u16 CharMap_ownCode(const CharMapUnicodeTable& table, u32 point) {
    const void* page = table.page(point);
    if (page == nullptr) return CHAR_MAP_NO_CODE;
    const u32 kind = CharMap_pageKind(page);
    if (kind == CHAR_MAP_KIND_FLAGGED) {
        return static_cast<const UnicodeToCodePage*>(page)->codes[point & 0xFF];
    }
    if (kind == CHAR_MAP_KIND_POINTS) {
        return static_cast<const UnicodeToCodeCombiningPage*>(page)->codes[point & 0xFF];
    }
    return CHAR_MAP_NO_CODE;
}

// The combining page that holds a point, or NULL.
inline const UnicodeToCodeCombiningPage* CharMap_combiningPage(const CharMapUnicodeTable& table,
                                                               u32 point) {
    const void* page = table.page(point);
    if (page == nullptr || CharMap_pageKind(page) != CHAR_MAP_KIND_POINTS) return nullptr;
    return static_cast<const UnicodeToCodeCombiningPage*>(page);
}

// The entry of a list for the key (next, sum), in the list's order: the
// first entry with the key, unless a later entry with the key carries a
// code, in which case the first of those; NULL when none has the key.
const CombiningEntry* CharMap_scanList(const CombiningEntry* list, u32 length, u32 next, u32 sum);

// The step from the point at `low` of a combining page to `next`, after a
// prefix whose low bytes add up to `sum`: the entry that CharMap_scanList
// takes, found through the list's index when it has one. A slot that names
// no entry of the list counts as empty, so a faulty index cannot lead
// outside the list.
inline const CombiningEntry* CharMap_findStep(const UnicodeToCodeCombiningPage* page, u32 low,
                                              u32 next, u32 sum) {
    const CombiningEntry* list = page->lists[low];
    if (list == nullptr) return nullptr;
    const u32 length = page->lengths[low];
    const CombiningIndex& index = page->indexes[low];
    if (index.slots == nullptr || index.bits < 1 || index.bits > CHAR_MAP_INDEX_MAX_BITS) {
        return CharMap_scanList(list, length, next, sum);
    }
    if (next > 0xFFFF || sum > 0xFFFF) return nullptr;  // no entry holds such a key
    const u32 value =
        index.slots[CharMap_indexSlot(index, static_cast<u16>(next), static_cast<u16>(sum))];
    if (value == 0 || value > length) return nullptr;
    const CombiningEntry* entry = &list[value - 1];
    return entry->next == next && entry->sum == sum ? entry : nullptr;
}

// Whether the point at `at`, after a complete sequence, can be read on its
// own: there is none, it is 0, it has a code, or it starts a two-point
// sequence with the point after it.
inline bool CharMap_usableFollower(const CharMapUnicodeTable& table, const u32* points, u32 n,
                                   u32 at) {
    if (at >= n) return true;
    const u32 q = points[at];
    if (q == 0 || CharMap_ownCode(table, CharMap_foldPrivate(q)) != CHAR_MAP_NO_CODE) return true;
    if (at + 1 >= n) return false;
    const UnicodeToCodeCombiningPage* page = CharMap_combiningPage(table, q);
    if (page == nullptr) return false;
    const CombiningEntry* step = CharMap_findStep(page, q & 0xFF, points[at + 1], q & 0xFF);
    return step != nullptr && step->code != CHAR_MAP_NO_CODE;
}

// The longest match at the start of points[0..n), n >= 1 (see
// CharMap_unicodeToCode): at step i the list of points[i] is searched for
// points[i + 1] under the low-byte sum of points[0..i]; a step that
// completes a sequence is taken only when what follows can be read, so that
// no combining mark is left without a code.
inline u32 CharMap_longestSequence(const CharMapUnicodeTable& table, const u32* points, u32 n,
                                   u16* code) {
    const u32 first = CharMap_foldPrivate(points[0]);
    const void* firstPage = table.page(first);
    u16 best = CHAR_MAP_NO_CODE;
    u32 consumed = 1;
    if (firstPage != nullptr) {
        const u32 kind = CharMap_pageKind(firstPage);
        if (kind == CHAR_MAP_KIND_FLAGGED) {
            best = static_cast<const UnicodeToCodePage*>(firstPage)->codes[first & 0xFF];
        } else if (kind == CHAR_MAP_KIND_POINTS) {
            const auto* page = static_cast<const UnicodeToCodeCombiningPage*>(firstPage);
            best = page->codes[first & 0xFF];
            const u32 steps = n - 1 < CHAR_MAP_MAX_POINTS - 1 ? n - 1 : CHAR_MAP_MAX_POINTS - 1;
            u32 point = first;
            u32 sum = 0;
            for (u32 i = 0; i < steps; i++) {
                sum += point & 0xFF;
                const CombiningEntry* step = CharMap_findStep(page, point & 0xFF, points[i + 1], sum);
                if (step == nullptr) break;
                if (step->code != CHAR_MAP_NO_CODE &&
                    CharMap_usableFollower(table, points, n, i + 2)) {
                    best = step->code;
                    consumed = i + 2;
                }
                point = points[i + 1];
                page = CharMap_combiningPage(table, point);
                if (page == nullptr) break;  // nothing goes on from it
            }
        }
    }
    *code = best;
    return consumed;
}

// ---- Mapping a run of points ------------------------------------------------------

// The most points that CharMap_mapRun takes in one call.
constexpr u32 CHAR_MAP_RUN_POINTS = 64;

// Maps the characters of a run of points one after the other, each exactly
// as CharMap_unicodeToCode maps the points from its start (at most seven of
// them, as the text codec reads a character): codes[k] is the code of the
// k-th character and sizes[k] the number of points it used. points[0..n)
// are the next points of a text; `final` tells that the text ends after
// them. Stops before a character without a code (CHAR_MAP_NO_CODE), after
// maxChars characters, and, unless final, before a character whose lookup
// could look beyond points[n). It maps only points of the built-in table:
// the run also ends before the first point outside the basic plane or
// whose page is not the built-in one. Only the first CHAR_MAP_RUN_POINTS
// points are read. Returns the number of characters mapped; codes and sizes
// need room for that many.
//
// The run is mapped a cluster at a time: a point that no sequence continues
// with and the marks after it (see CharMapRunPoint). Where the clusters
// begin is found from a mask of the marks, and each cluster of up to three
// points is looked up all at once with selects in place of branches, so
// that how long each character is costs no branch on the text. That is what
// makes scripts of combining sequences fast, where the length of every
// character is a surprise. Other clusters go through
// CharMap_longestSequence.
u32 CharMap_mapRun(EngineHandle* engine, const u32* points, u32 n, bool final, u32 maxChars,
                   u16* codes, u8* sizes);

// What CharMap_mapRun reads of each point of the built-in Unicode-to-code
// table, with nothing to test first: the point's combining list and its
// index (kept as in CombiningIndex: slot = (next * factor + sum) & mask; a
// point without a list has an empty one, whose index names no entry), and
// whether it is a mark: the `next` of some entry of some list of the table,
// which is to say that some sequence continues with it. A character's
// points after its first are all marks, so characters never cross a point
// that is not one.
struct CharMapRunPoint {
    const u8* slots;
    const CombiningEntry* list;  // never NULL (a list of one unused entry when empty)
    u16 factor;
    u16 mask;
    u8 length;
    u8 mark;
};

// For each page number: the built-in Unicode-to-code page (NULL where there
// is none) and the run records of its points. A run takes a point only when
// the installed page of its number is this page.
struct CharMapRunPage {
    const void* page;
    const CharMapRunPoint* points;
};

extern const CharMapRunPage kBuiltinRunPages[256];

// ---- Thai text ---------------------------------------------------------------------
//
// Thai is written as consonants that carry vowel and tone marks, and nearly
// every character of it is a combining sequence whose length only its marks
// tell. The text codec converts UTF-8 of the Thai page (U+0E00-U+0E7F, the
// bytes E0 B8 xx and E0 B9 xx) and ASCII a block of bytes at a time, through
// flat tables that the generator derives from the built-in Unicode-to-code
// table by running its lookup, so that they give what the lookup gives. They
// hold for the built-in pages 0x00 and 0x0E only.

constexpr u32 CHAR_MAP_THAI_PAGE = 0x0E;

// kThaiRunClasses: entry b for the ASCII byte b, entry 128 + k for the point
// U+0E00 + k. Bits 0-3: the point's number among the Thai marks, the points
// of the page that some sequence continues with (0: not a mark); a point
// that is not a mark always starts a character. CHAR_MAP_THAI_NO_CODE: the
// point has no code of its own (never set for the byte 0).
constexpr u32 CHAR_MAP_THAI_MARK_MASK = 0x0F;
constexpr u32 CHAR_MAP_THAI_NO_CODE = 0x10;
extern const u8 kThaiRunClasses[256];

// kThaiRunChars[(r << 8) | (a << 4) | b]: for r < 128 the first character
// of the point U+0E00 + r followed by the marks numbered a and b (0: none;
// with a = 0, whatever b is) and then by a point that is not a mark and has
// a code of its own, or by the end of the text; for r = 128 + c the ASCII
// byte c, whatever a and b are. The entry is the character's code | the
// number of its UTF-8 bytes << CHAR_MAP_THAI_BYTES_SHIFT, or 0 when it has
// no code.
constexpr u32 CHAR_MAP_THAI_BYTES_SHIFT = 16;
extern const u32 kThaiRunChars[256 * 16 * 16];

// The low seven bits of the marks as ranges, for a test of 16 bytes at once:
// for range r, row 3r holds 16 times its first value, row 3r + 1 its width
// (last - first), and row 3r + 2 the number of its first mark less its first
// value (modulo 256).
constexpr u32 CHAR_MAP_THAI_MARK_RANGES = 3;
extern const u8 kThaiMarkVectors[3 * CHAR_MAP_THAI_MARK_RANGES][16];

// The built-in tables (char_map_tables.cc, generated): 117 code-to-Unicode
// pages, installed at engine creation, and 152 Unicode-to-code pages,
// installed by qrInstallCharMap.
constexpr u32 CHAR_MAP_BUILTIN_CODE_PAGES = 117;
constexpr u32 CHAR_MAP_BUILTIN_UNICODE_PAGES = 152;
extern const CharMapPageEntry kBuiltinCodeToUnicodePages[CHAR_MAP_BUILTIN_CODE_PAGES];
extern const CharMapPageEntry kBuiltinUnicodeToCodePages[CHAR_MAP_BUILTIN_UNICODE_PAGES];

#endif  // QR_ENGINE_CORE_CHAR_MAP_H
