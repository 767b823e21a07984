// char_map.cc - the character map (service slot 73, CharMapOps).
//
// The map turns engine codes into Unicode and back through two paged tables
// whose page arrays live in EngineData.charMap; the pages are static tables
// (the built-in ones are generated into char_map_tables.cc). Lookups are two
// array accesses, plus, for a combining sequence, a scan of one short list per
// point. Nothing here records an error except a failed installation.
#include "engine/core/char_map.h"

namespace {

CharMapState* State(EngineHandle* engine) { return &engine->data->charMap; }

u32 PageKind(const void* page) { return *static_cast<const u32*>(page) & 0xFF; }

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

const void* UnicodePage(EngineHandle* engine, u32 point) {
    const CharMapState* state = State(engine);
    return PageOf(state->unicodeToCodePages, state->unicodeToCodeCount, point);
}

// Private characters of plane 15 are kept in the basic plane's private-use
// area by the Unicode-to-code table.
u32 FoldPrivate(u32 point) {
    if (point >= CHAR_MAP_PRIVATE_BASE && point <= 0xFFFFF) {
        return CHAR_MAP_PRIVATE_FOLDED + (point & 0x1FFF);
    }
    return point;
}

// The code of one point on its own (the point already folded), or
// CHAR_MAP_NO_CODE.
u16 OwnCode(EngineHandle* engine, u32 point) {
    const void* page = UnicodePage(engine, point);
    if (page == nullptr) return CHAR_MAP_NO_CODE;
    switch (PageKind(page)) {
    case CHAR_MAP_KIND_FLAGGED:
        return static_cast<const UnicodeToCodePage*>(page)->codes[point & 0xFF];
    case CHAR_MAP_KIND_POINTS:
        return static_cast<const UnicodeToCodeCombiningPage*>(page)->codes[point & 0xFF];
    default:
        return CHAR_MAP_NO_CODE;
    }
}

// The step from `point` to `next` after a prefix whose low bytes add up to
// `sum`: the first matching entry of the point's combining list, unless a
// later matching entry carries a code, in which case the first of those. A
// point without a combining page has no steps.
const CombiningEntry* FindStep(EngineHandle* engine, u32 point, u32 next, u32 sum) {
    const void* page = UnicodePage(engine, point);
    if (page == nullptr || PageKind(page) != CHAR_MAP_KIND_POINTS) return nullptr;
    const auto* combining = static_cast<const UnicodeToCodeCombiningPage*>(page);
    const CombiningEntry* list = combining->lists[point & 0xFF];
    u32 length = combining->lengths[point & 0xFF];
    if (list == nullptr) return nullptr;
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

// Whether the point after a complete sequence can be read on its own: there
// is none, it is 0, it has a code, or it starts a two-point sequence with the
// point after it.
bool IsUsableFollower(EngineHandle* engine, const u32* points, u32 n, u32 at) {
    if (at >= n || points[at] == 0) return true;
    u32 q = points[at];
    if (OwnCode(engine, FoldPrivate(q)) != CHAR_MAP_NO_CODE) return true;
    if (at + 1 >= n) return false;
    const CombiningEntry* step = FindStep(engine, q, points[at + 1], q & 0xFF);
    return step != nullptr && step->code != CHAR_MAP_NO_CODE;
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

// Longest match over the combining lists: at step i the list of points[i]
// is searched for the next point under the low-byte sum of points[0..i]. A
// step that completes a sequence is taken only when what follows can be
// read, so that no combining mark is left without a code.
u32 CharMap_unicodeToCode(EngineHandle* engine, const u32* points, u32 n, u16* code) {
    u16 best = CHAR_MAP_NO_CODE;
    if (n == 0 || points == nullptr) {
        if (code != nullptr) *code = best;
        return 0;
    }
    u32 first = FoldPrivate(points[0]);
    const void* page = UnicodePage(engine, first);
    u32 consumed = 1;
    if (page != nullptr) {
        u32 kind = PageKind(page);
        best = OwnCode(engine, first);
        if (kind == CHAR_MAP_KIND_POINTS && n >= 2) {
            u32 sum = 0;
            for (u32 i = 0; i < n - 1 && i < CHAR_MAP_MAX_POINTS - 1; i++) {
                u32 point = i == 0 ? first : points[i];
                sum += point & 0xFF;
                const CombiningEntry* step = FindStep(engine, point, points[i + 1], sum);
                if (step == nullptr) break;
                if (step->code != CHAR_MAP_NO_CODE && IsUsableFollower(engine, points, n, i + 2)) {
                    best = step->code;
                    consumed = i + 2;
                }
            }
        }
    }
    if (code != nullptr) *code = best;
    return consumed;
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
