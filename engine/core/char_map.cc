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

namespace {

// A character's lookup looks at its first point and the six after it at
// most.
constexpr u32 kRunLookahead = CHAR_MAP_LOOKUP_POINTS - 1;
// A probe that found no step (steps carry 16-bit codes).
constexpr u32 kNoStep = 0x10000;
// The point after the end of a text, which no entry holds as `next`.
constexpr u32 kNoPoint = 0x10000;

constexpr u8 kNoSlots[2] = {0, 0};
constexpr CombiningEntry kNoEntry[1] = {{0, CHAR_MAP_NO_CODE, 0xFFFF}};
// The run record of the point after the end of a text.
constexpr CharMapRunPoint kNoRunPoint = {kNoSlots, kNoEntry, 0, 1, 0, 0};

// All ones when the condition holds, else 0: the run selects with masks,
// since a compiler may turn `c ? a : b` into a branch.
inline u32 Mask(bool condition) { return 0u - static_cast<u32>(condition); }
inline u32 Select(u32 mask, u32 a, u32 b) { return (a & mask) | (b & ~mask); }

// The positions below k.
inline u64 Below(u32 k) { return k >= 64 ? ~u64{0} : (u64{1} << k) - 1; }

// The step of a point's list for (next, sum), as CharMap_findStep finds it
// through the index, as its code or kNoStep; without a branch, since
// whether a lookup finds a step is what cannot be foreseen. A slot that
// names no entry reads entry 0 (every run record has one) in vain.
inline u32 Probe(const CharMapRunPoint& point, u32 next, u32 sum) {
    const u32 value = point.slots[(next * point.factor + sum) & point.mask];
    const u32 named = Mask(value - 1 < point.length);  // value 0 wraps
    const CombiningEntry& entry = point.list[(value - 1) & named];
    const u32 hit = named & Mask(entry.next == next) & Mask(entry.sum == sum);
    return Select(hit, entry.code, kNoStep);
}

// Maps the characters of positions start..end of a run one at a time, by
// the general lookup, as far as maxChars allows and while they have codes
// and may start (below `starts`); returns where the next character starts.
// Apart from the run's loop, so that the loop keeps its registers.
[[gnu::noinline]] u32 MapOneByOne(const CharMapUnicodeTable& table, const u32* points, u32 n,
                                  u32 starts, u32 start, u32 end, u32 maxChars, u16* codes,
                                  u8* sizes, u32* chars) {
    u32 s = start;
    while (s < end && *chars < maxChars && s < starts) {
        const u32 ahead = n - s < CHAR_MAP_LOOKUP_POINTS ? n - s : CHAR_MAP_LOOKUP_POINTS;
        u16 mapped;
        const u32 used = CharMap_longestSequence(table, points + s, ahead, &mapped);
        if (mapped == CHAR_MAP_NO_CODE) break;
        codes[*chars] = mapped;
        sizes[*chars] = static_cast<u8>(used);
        ++*chars;
        s += used;
    }
    return s;
}

}  // namespace

u32 CharMap_mapRun(EngineHandle* engine, const u32* points, u32 n, bool final, u32 maxChars,
                   u16* codes, u8* sizes) {
    if (points == nullptr || codes == nullptr || sizes == nullptr) return 0;
    if (n > CHAR_MAP_RUN_POINTS) {
        n = CHAR_MAP_RUN_POINTS;
        final = false;
    }
    const CharMapUnicodeTable table = CharMap_unicodeTable(engine);

    // Each point on its own: its run record, its code and whether it is a
    // mark (bit j of marks). The run ends before the first point that is
    // not in the basic plane or whose page is not the built-in one.
    constexpr u32 kSpan = CHAR_MAP_RUN_POINTS + kRunLookahead;
    const CharMapRunPoint* run[kSpan];
    u32 at[kSpan];
    u16 own[kSpan];
    u64 marks = 0;
    u32 taken = 0;
    for (; taken < n; taken++) {
        const u32 point = points[taken];
        if (point > 0xFFFF) break;
        const u32 number = point >> 8;
        const void* page = number < table.count ? table.pages[number] : nullptr;
        const CharMapRunPage& builtin = kBuiltinRunPages[number];
        if (page != builtin.page) break;
        const u32 low = point & 0xFF;
        run[taken] = &builtin.points[low];
        at[taken] = point;
        // Built-in pages are of kind 0 or 1, which keep their codes alike.
        own[taken] = page != nullptr ? static_cast<const UnicodeToCodePage*>(page)->codes[low]
                                     : CHAR_MAP_NO_CODE;
        marks |= u64{builtin.points[low].mark} << taken;
    }
    if (taken < n) {
        n = taken;
        final = false;
    }
    // After the end of the text: no point, nothing to step to, readable.
    for (u32 j = n; j < n + kRunLookahead; j++) {
        run[j] = &kNoRunPoint;
        at[j] = kNoPoint;
        own[j] = 0;
    }
    static_assert(offsetof(UnicodeToCodePage, codes) == offsetof(UnicodeToCodeCombiningPage, codes));

    // Characters may start below `starts`: anywhere at the end of the text,
    // else where all seven points of the lookup are here.
    const u32 starts = final ? n : (n > kRunLookahead ? n - kRunLookahead : 0);
    // The clusters: each begins at a point that no sequence continues with
    // (or where the run begins) and takes the marks after it, which is all
    // a character can take, since its later points are all marks. Listed
    // first, so that mapping one does not wait for the one before.
    const u64 bases = ~marks;
    u8 begin[CHAR_MAP_RUN_POINTS + 1];
    u32 clusters = 0;
    for (u64 m = (bases | 1) & Below(n); m != 0; m &= m - 1) {
        begin[clusters++] = static_cast<u8>(__builtin_ctzll(m));
    }
    begin[clusters] = static_cast<u8>(n);
    u32 chars = 0;
    for (u32 i = 0; i < clusters && chars < maxChars; i++) {
        const u32 s = begin[i];
        const u32 e = begin[i + 1];
        if (s >= starts) break;
        // The lookup of CharMap_longestSequence for a cluster of up to three
        // points, all at once: the step from s to s + 1, the step from
        // s + 1 to s + 2, and whether the point after each could be read.
        // (No step leads to a base, so in a shorter cluster the later steps
        // miss by themselves.)
        const u32 x = at[s], next = at[s + 1], third = at[s + 2], fourth = at[s + 3];
        const u32 low = x & 0xFF;
        const u32 a = Probe(*run[s], next, low);
        const u32 b = Probe(*run[s + 1], third, low + (next & 0xFF));
        const u32 firstHit = Mask(a != kNoStep);
        const u32 secondHit = firstHit & Mask(b != kNoStep);
        const u32 firstCode = firstHit & Mask(a != CHAR_MAP_NO_CODE);
        const u32 secondCode = secondHit & Mask(b != CHAR_MAP_NO_CODE);
        // Readable for sure: 0, or a point with a code. Otherwise it might
        // still start a two-point sequence, which the general lookup tells.
        const u32 thirdReadable = Mask(third == 0) | Mask(own[s + 2] != CHAR_MAP_NO_CODE);
        const u32 fourthReadable = Mask(fourth == 0) | Mask(own[s + 3] != CHAR_MAP_NO_CODE);
        const u32 takeFirst = firstCode & thirdReadable;
        const u32 takeSecond = secondCode & fourthReadable;
        u32 code = Select(takeFirst, a, own[s]);
        u32 size = Select(takeFirst, 2, 1);
        code = Select(takeSecond, b, code);
        size = Select(takeSecond, 3, size);
        const u32 unsure = (firstCode & ~thirdReadable) | (secondCode & ~fourthReadable);
        if ((unsure == 0) & (size == e - s)) {
            if (code == CHAR_MAP_NO_CODE) break;
            codes[chars] = static_cast<u16>(code);
            sizes[chars] = static_cast<u8>(size);
            chars++;
            continue;
        }
        // Anything else (a longer cluster, a cluster of several characters,
        // a point after a sequence that might not be readable): the
        // characters of the cluster one at a time, by the general lookup.
        if (MapOneByOne(table, points, n, starts, s, e, maxChars, codes, sizes, &chars) != e) break;
    }
    return chars;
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
