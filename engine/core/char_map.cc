// char_map.cc - the character map (service slot 73, CharMapOps).
//
// The map turns engine codes into Unicode and back through two paged tables
// whose page arrays live in EngineData.charMap; the pages are static tables
// (the built-in ones are generated into char_map_tables.cc). Lookups are two
// array accesses, plus, for a combining sequence, one search per point in the
// list of sequences that continue after it: through the list's index where
// it has one, else a scan. Nothing here records an error except a failed
// installation.
#include "engine/core/char_map.h"

namespace {

CharMapState* State(EngineHandle* engine) { return &engine->data->charMap; }

u32 PageKind(const void* page) { return CharMap_pageKind(page); }

// The page that holds an index (code or point), or NULL when the table is
// missing, too short or has no page there.
const void* PageOf(const void* const* pages, u32 count, u32 index) {
    u32 number = index >> 8;
    if (pages == nullptr || number >= count) return nullptr;
    return pages[number];
}

const void* CodePage(EngineHandle* engine, u16 code) {
    const CharMapState* state = State(engine);
    return PageOf(state->codeToUnicodePages, state->codeToUnicodeCount, code);
}

// The kind-0 code-to-Unicode entry of a code, or NULL.
const CharMapFlaggedPoint* FlaggedEntry(EngineHandle* engine, u16 code) {
    const void* page = CodePage(engine, code);
    if (page == nullptr || PageKind(page) != CHAR_MAP_KIND_FLAGGED) return nullptr;
    return &static_cast<const CodeToUnicodeFlaggedPage*>(page)->entries[code & 0xFF];
}

u16 ClassOf(const CharMapFlaggedPoint* entry) { return entry->flags & CHAR_MAP_CLASS_MASK; }

u32 BaseOf(const CharMapFlaggedPoint* entry) { return entry->flags >> CHAR_MAP_BASE_SHIFT; }

// Installs pages into one direction's array. The array grows to the highest
// page number + 1 when it is shorter; refuseSameSize refuses an install
// that would not grow it.
bool InstallPages(EngineHandle* engine, const CharMapPageEntry* pages, u32 count,
                  bool refuseSameSize, const void*** array, u32* arrayCount) {
    if (pages == nullptr && count > 0) return false;
    u64 newCount = 1;
    for (u32 i = 0; i < count; i++) {
        if (u64{pages[i].pageNumber} + 1 > newCount) newCount = u64{pages[i].pageNumber} + 1;
    }
    if (refuseSameSize && *arrayCount >= newCount) return false;
    if (*arrayCount < newCount) {
        if (newCount * sizeof(void*) > UINT32_MAX) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);
            return false;
        }
        void* grown = Mem(engine)->realloc(engine, static_cast<void*>(*array),
                                           static_cast<u32>(newCount * sizeof(void*)), 0, 0);
        if (grown == nullptr) return false;
        *array = static_cast<const void**>(grown);
        for (u64 i = *arrayCount; i < newCount; i++) (*array)[i] = nullptr;
        *arrayCount = static_cast<u32>(newCount);
    }
    for (u32 i = 0; i < count; i++) (*array)[pages[i].pageNumber] = pages[i].page;
    return true;
}

void FreePages(EngineHandle* engine, const void*** array, u32* arrayCount) {
    if (*array != nullptr) Mem(engine)->free(engine, static_cast<void*>(*array));
    *array = nullptr;
    *arrayCount = 0;
}

}  // namespace

void CharMap_clear(EngineHandle* engine) {
    CharMapState* state = State(engine);
    state->codeToUnicodeCount = 0;
    state->unicodeToCodeCount = 0;
    state->codeToUnicodePages = nullptr;
    state->unicodeToCodePages = nullptr;
}

void CharMap_freeAll(EngineHandle* engine) {
    CharMap_freeCodeToUnicode(engine);
    CharMap_freeUnicodeToCode(engine);
}

void CharMap_freeCodeToUnicode(EngineHandle* engine) {
    CharMapState* state = State(engine);
    FreePages(engine, &state->codeToUnicodePages, &state->codeToUnicodeCount);
}

void CharMap_freeUnicodeToCode(EngineHandle* engine) {
    CharMapState* state = State(engine);
    FreePages(engine, &state->unicodeToCodePages, &state->unicodeToCodeCount);
}

bool CharMap_installCodeToUnicode(EngineHandle* engine, const CharMapPageEntry* pages, u32 count) {
    CharMapState* state = State(engine);
    return InstallPages(engine, pages, count, true, &state->codeToUnicodePages,
                        &state->codeToUnicodeCount);
}

bool CharMap_installUnicodeToCode(EngineHandle* engine, const CharMapPageEntry* pages, u32 count) {
    CharMapState* state = State(engine);
    return InstallPages(engine, pages, count, false, &state->unicodeToCodePages,
                        &state->unicodeToCodeCount);
}

bool CharMap_hasCodeToUnicode(EngineHandle* engine) {
    return State(engine)->codeToUnicodePages != nullptr;
}

bool CharMap_hasUnicodeToCode(EngineHandle* engine) {
    return State(engine)->unicodeToCodePages != nullptr;
}

i32 CharMap_codeToUtf8(EngineHandle* engine, u16 code, char* out, u32 size) {
    // Expansions hold at most CHAR_MAP_MAX_POINTS points and a terminator;
    // the buffer has room for more.
    u32 points[16];
    i32 n = CharMap_codeToUnicode(engine, code, points, 1);
    if (n <= 0 || out == nullptr) return -1;
    u32 used = 0;
    for (i32 i = 0; i < n; i++) {
        if (size - used < UTF8_MAX_ENCODED) return -1;
        used += Utf8_encode(points[i], out + used);
    }
    return static_cast<i32>(used);
}

i32 CharMap_codeToUnicode(EngineHandle* engine, u16 code, u32* out, u8 write) {
    const void* page = CodePage(engine, code);
    if (page == nullptr) return -1;
    bool store = out != nullptr && write != 0;
    u32 low = code & 0xFF;
    switch (PageKind(page)) {
    case CHAR_MAP_KIND_FLAGGED: {
        const CharMapFlaggedPoint& entry = static_cast<const CodeToUnicodeFlaggedPage*>(page)->entries[low];
        u32 point = entry.point;
        u16 cls = ClassOf(&entry);
        if (cls == CHAR_MAP_SPECIAL || cls == CHAR_MAP_PRIVATE) point += CHAR_MAP_PRIVATE_BASE;
        if (store) out[0] = point;
        return 1;
    }
    case CHAR_MAP_KIND_POINTS: {
        u32 point = static_cast<const CodeToUnicodePointPage*>(page)->points[low];
        if (point >= CHAR_MAP_STORED_PRIVATE_FIRST && point <= CHAR_MAP_STORED_PRIVATE_LAST) {
            point = CHAR_MAP_PRIVATE_BASE + (point - CHAR_MAP_STORED_PRIVATE_FIRST);
        }
        if (store) out[0] = point;
        return 1;
    }
    case CHAR_MAP_KIND_SEQUENCES: {
        const u16* stored = static_cast<const CodeToUnicodeSequencePage*>(page)->points[low];
        u32 n = 0;
        while (n < CHAR_MAP_MAX_POINTS && stored[n] != CHAR_MAP_NO_CHARACTER) n++;
        if (store && n > 0) {
            for (u32 i = 0; i < n; i++) out[i] = stored[i];
            if (n < CHAR_MAP_MAX_POINTS) out[n] = CHAR_MAP_NO_CHARACTER;
        }
        return static_cast<i32>(n);
    }
    default:
        return -1;
    }
}

u32 CharMap_unicodeToCode(EngineHandle* engine, const u32* points, u32 n, u16* code) {
    u16 best = CHAR_MAP_NO_CODE;
    u32 consumed = 0;
    if (n != 0 && points != nullptr) {
        consumed = CharMap_longestSequence(CharMap_unicodeTable(engine), points, n, &best);
    }
    if (code != nullptr) *code = best;
    return consumed;
}

const CombiningEntry* CharMap_scanList(const CombiningEntry* list, u32 length, u32 next, u32 sum) {
    const CombiningEntry* first = nullptr;
    for (u32 i = 0; i < length; i++) {
        const CombiningEntry& entry = list[i];
        if (entry.next != next || entry.sum != sum) continue;
        if (first == nullptr) {
            first = &entry;
        } else if (entry.code != CHAR_MAP_NO_CODE) {
            return &entry;
        }
    }
    return first;
}

bool CharMap_isUpperCase(EngineHandle* engine, u16 code) {
    const CharMapFlaggedPoint* entry = FlaggedEntry(engine, code);
    return entry != nullptr && ClassOf(entry) == CHAR_MAP_CASED_LETTER && (code & 1) != 0;
}

i32 CharMap_otherCase(EngineHandle* engine, u16 code) {
    const CharMapFlaggedPoint* entry = FlaggedEntry(engine, code);
    if (entry == nullptr || ClassOf(entry) != CHAR_MAP_CASED_LETTER) return -1;
    return code ^ 1;
}

bool CharMap_hasBaseLetter(EngineHandle* engine, u16 code) {
    const CharMapFlaggedPoint* entry = FlaggedEntry(engine, code);
    return entry != nullptr && ClassOf(entry) == CHAR_MAP_CASED_LETTER && BaseOf(entry) != 0;
}

i32 CharMap_baseLetter(EngineHandle* engine, u16 code) {
    const CharMapFlaggedPoint* entry = FlaggedEntry(engine, code);
    if (entry == nullptr || ClassOf(entry) != CHAR_MAP_CASED_LETTER || BaseOf(entry) == 0) {
        return -1;
    }
    u32 base = BaseOf(entry);
    u16 baseCode = CHAR_MAP_NO_CODE;
    CharMap_unicodeToCode(engine, &base, 1, &baseCode);
    return baseCode;
}

bool CharMap_hasDelayedStroke(EngineHandle* engine, u16 code) {
    const CharMapFlaggedPoint* entry = FlaggedEntry(engine, code);
    if (entry == nullptr) return false;
    constexpr u16 kLetterI = 58, kLetterJ = 60, kLetterT = 80;
    if (code == kLetterI || code == kLetterJ || code == kLetterT) return true;
    return ClassOf(entry) == CHAR_MAP_CASED_LETTER && BaseOf(entry) != 0;
}

bool CharMap_isSpecialCode(EngineHandle* engine, u16 code) {
    const CharMapFlaggedPoint* entry = FlaggedEntry(engine, code);
    return entry != nullptr && ClassOf(entry) == CHAR_MAP_SPECIAL;
}

i32 CharMap_asciiSpecialCode(EngineHandle* /*engine*/, u32 ch) {
    if (ch >= '0' && ch <= '9') return 1000 + static_cast<i32>(ch - '0');
    if (ch >= 'A' && ch <= 'Z') return 1010 + static_cast<i32>(ch - 'A');
    if (ch >= 'a' && ch <= 'z') return 1036 + static_cast<i32>(ch - 'a');
    switch (ch) {
    case '*': return 959;
    case '+': return 960;
    case '?': return 961;
    case '|': return 962;
    case '(': return 963;
    case ')': return 964;
    case '.': return 965;
    case '[': return 966;
    case ']': return 967;
    case '{': return 968;
    case '}': return 969;
    case '\\': return 970;
    case '%': return 971;
    case '$': return 972;
    case '^': return 989;
    case '-': return 990;
    case '#': return 999;
    case '_': return 1062;
    default: return -1;
    }
}

u32 Utf8_encode(u32 value, char* out) {
    auto byte = [](u32 bits) { return static_cast<char>(static_cast<u8>(bits)); };
    u32 n;
    if (value < 0x80) {
        out[0] = byte(value);
        n = 1;
    } else if (value < 0x800) {
        out[0] = byte(0xC0 | (value >> 6));
        n = 2;
    } else if (value <= 0xFFFF) {
        out[0] = byte(0xE0 | (value >> 12));
        n = 3;
    } else if (value <= 0x1FFFFF) {
        out[0] = byte(0xF0 | (value >> 18));
        n = 4;
    } else if (value <= 0x3FFFFFF) {
        out[0] = byte(0xF8 | (value >> 24));
        n = 5;
    } else {
        out[0] = byte(0xFC | ((value >> 30) & 1));
        n = 6;
    }
    for (u32 i = 1; i < n; i++) out[i] = byte(0x80 | ((value >> (6 * (n - 1 - i))) & 0x3F));
    out[n] = 0;
    return n;
}

// The public install step: the built-in Unicode-to-code pages. The
// code-to-Unicode pages were installed when the engine was created.
int qrInstallCharMap(EngineHandle* engine) {
    if (!ServiceTable_prepareInstall(engine)) return 0;
    return CharMap_installUnicodeToCode(engine, kBuiltinUnicodeToCodePages,
                                        CHAR_MAP_BUILTIN_UNICODE_PAGES)
               ? 1
               : 0;
}

// Slot 73.
const CharMapOps kCharMapOps = {
    CharMap_clear,
    CharMap_freeAll,
    CharMap_freeCodeToUnicode,
    CharMap_freeUnicodeToCode,
    CharMap_installCodeToUnicode,
    CharMap_installUnicodeToCode,
    CharMap_hasCodeToUnicode,
    CharMap_hasUnicodeToCode,
    CharMap_codeToUtf8,
    CharMap_codeToUnicode,
    CharMap_unicodeToCode,
    CharMap_isUpperCase,
    CharMap_otherCase,
    CharMap_hasBaseLetter,
    CharMap_baseLetter,
    CharMap_hasDelayedStroke,
    CharMap_isSpecialCode,
    CharMap_asciiSpecialCode,
};
