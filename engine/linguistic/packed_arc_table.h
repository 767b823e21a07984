// packed_arc_table.h - the PackedArcTable, the compiled read-only form of a
// lexicon's word list (service slot 44, PackedArcTableOps).
//
// A table of n arcs describes a trie of n nodes in breadth-first order: arc
// 0 is the root, the children of every arc are consecutive, and arc i's
// children are the arcs from i + o(i) up to, not including, i + 1 + o(i + 1).
// Each arc has a label (an index into the table's alphabet), an offset
// o(i) >= 1, a final flag and, when the table has them, value 1 (the word's
// bin) and value 2 (its class). A sentinel arc n (label 0, offset 0, not
// final) ends every table: arc arrays hold n + 1 entries, value arrays n.
//
// The arcs are held in one of several bit-packed storage layouts (the
// ARC_LAYOUT_* numbers); the table's function fields read and write them.
// Arrays can lie in a caller's buffer (a table loaded in place) at any
// address, so every access goes through memcpy-based loads and stores.
//
// Layouts (label / offset / final):
//   1 BYTE_LABEL     A: u8 label per arc; B: u16 per arc, offset bits 0-14,
//                    final bit 15.
//   2 FLAGGED_LABEL  A: u8 per arc, label bits 0-6, final bit 7; B: u16 offset.
//   3 SEGMENTED      segments of a fixed arc count, each with a u16 offset
//                    and a u8 (label bits 0-6, final bit 7) per arc.
//   5 PACKED3        A: 3 bytes per arc: byte 0 offset bits 0-7, byte 1 bits
//                    8-15, byte 2 label << 1 | offset bit 16; B: final bitmap,
//                    bit i % 8 of byte i / 8, (n + 8) / 8 bytes.
//   6 WORD           A: u32 per arc: offset bits 0-22, final bit 23, label
//                    bits 24-31.
//   7 WIDE           A: u32 per arc: offset bits 0-30, final bit 31; B: u16 label.
//   0 NONE           no image layout fits; held as layout 6 and reports 6.
//
// Errors are recorded on the engine's error stack; allocation failures by
// the memory service (QR_ERR_OUT_OF_MEMORY).
#ifndef QR_ENGINE_LINGUISTIC_PACKED_ARC_TABLE_H
#define QR_ENGINE_LINGUISTIC_PACKED_ARC_TABLE_H

#include <cstring>

#include "engine/core/bit_util.h"
#include "engine/core/engine.h"
#include "engine/linguistic/linked_trie.h"

struct StreamReader;
struct StreamWriter;

enum ArcLayout : u32 {
    ARC_LAYOUT_NONE = 0,
    ARC_LAYOUT_BYTE_LABEL = 1,
    ARC_LAYOUT_FLAGGED_LABEL = 2,
    ARC_LAYOUT_SEGMENTED = 3,
    ARC_LAYOUT_PACKED3 = 5,
    ARC_LAYOUT_WORD = 6,
    ARC_LAYOUT_WIDE = 7,
};

// Largest offset that layouts 6 (and 0) hold: 23 bits.
constexpr u32 ARC_WORD_MAX_OFFSET = 0x7FFFFF;
// Largest offset that layout 7 holds: 31 bits.
constexpr u32 ARC_WIDE_MAX_OFFSET = 0x7FFFFFFF;

struct PackedArcTable;

// Layout 3: the arcs are cut into segments of a fixed number of arcs, so
// that each segment's arrays fit a byte budget (a memory block).
struct ArcSegment {
    u32 firstArc;  // index of the segment's first arc
    u32 endArc;    // one past its last arc (the last segment ends at n + 1)
    u8* value1;    // one byte per arc, NULL when absent (none for the sentinel)
    u8* value2;    // likewise
    u8* labels;    // one byte per arc: bits 0-6 label, bit 7 final
    u8* offsets;   // one u16 per arc, host order, at any address
};

using ArcSetArcFn = void (*)(EngineHandle* engine, PackedArcTable* table, u32 arc, u32 label,
                             u32 offset, u8 final);
using ArcLabelFn = u16 (*)(EngineHandle* engine, const PackedArcTable* table, u32 arc);
using ArcOffsetFn = u32 (*)(EngineHandle* engine, const PackedArcTable* table, u32 arc);
using ArcIsFinalFn = bool (*)(EngineHandle* engine, const PackedArcTable* table, u32 arc);
using ArcHasValueFn = bool (*)(EngineHandle* engine, const PackedArcTable* table);
using ArcSetValueFn = void (*)(EngineHandle* engine, PackedArcTable* table, u32 arc, u8 value);
using ArcValueFn = u8 (*)(EngineHandle* engine, const PackedArcTable* table, u32 arc);

// The table record; its owner allocates and frees it, the operations fill
// and empty it. Arrays hold host-order values at any address; read the
// alphabet with PackedArcTable_code.
struct PackedArcTable {
    u16 alphabetSize;   // L
    u8* alphabet;       // L u16 engine codes, ascending; labels index it
    u32 arcCount;       // n, the sentinel not counted
    u8* value1Array;    // n bytes, NULL when absent (layout 3: in the segments)
    u8* value2Array;    // n bytes, NULL when absent (layout 3: in the segments)
    u32 segmentCount;   // layout 3 only
    ArcSegment* segments;  // layout 3 only
    u8* arcsA;          // first arc array of the layout
    u8* arcsB;          // second arc array of the layout
    ArcSetArcFn setArc;
    ArcLabelFn label;
    ArcOffsetFn offset;
    ArcIsFinalFn isFinal;
    ArcHasValueFn hasValue1;
    ArcSetValueFn setValue1;
    ArcValueFn value1;
    ArcHasValueFn hasValue2;
    ArcSetValueFn setValue2;
    ArcValueFn value2;
    u8 mapped;          // 1: the arrays lie in a caller's buffer; only the segment array is ours
    u8 withValue1;      // the table has value 1
    u8 withValue2;      // the table has value 2
    void* block;        // the one block that holds the arrays (NULL when mapped)
};

// One entry of a word walk's stack: an ancestor of the current arc.
struct WordCursorEntry {
    WordCursorEntry* next;  // the entry below (towards the root)
    u32 arc;
};

constexpr u32 WORD_CURSOR_TAG = 0x52554357;  // "WCUR"

// The iterator over the words of a table, held as an engine cursor. The
// stack holds the ancestors of the current arc, newest first, the root at
// the bottom; the word at the cursor is the codes of the labels of the
// entries above the root, from the bottom up, then the current arc's code.
struct WordCursor {
    u32 tag;                 // WORD_CURSOR_TAG: tells a word cursor from other cursors
    WordCursorEntry* stack;  // top entry
    u32 depth;               // number of entries
    u32 current;             // the current arc
    const PackedArcTable* table;  // the table walked
};

// Slot 44, in slot order.
struct PackedArcTableOps {
    bool (*init)(EngineHandle* engine, PackedArcTable* table, u32 layout, u16 alphabetSize,
                 u32 arcCount, u8 hasValue1, u8 hasValue2, u32 segmentBudget, u8 mapped);
    void (*free)(EngineHandle* engine, PackedArcTable* table);
    u32 (*chooseLayout)(EngineHandle* engine, u32 alphabetSize, u32 offsetBits, u32 segmentBudget);
    u32 (*getLayout)(EngineHandle* engine, const PackedArcTable* table);
    u32 (*maxOffset)(EngineHandle* engine, const PackedArcTable* table);
    u32 (*countWords)(EngineHandle* engine, const PackedArcTable* table);
    u16 (*countLevels)(EngineHandle* engine, const PackedArcTable* table);
    bool (*buildFromTrie)(EngineHandle* engine, PackedArcTable* table, LinkedTrie* trie);
    bool (*expandIntoTrie)(EngineHandle* engine, const PackedArcTable* table, LinkedTrie* trie);
    bool (*wordStart)(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle);
    bool (*wordNext)(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle);
    bool (*wordEnd)(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle);
    bool (*readStream)(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
    u32 (*streamSize)(EngineHandle* engine, const PackedArcTable* table);
    bool (*writeStream)(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer);
    // Raw images (packed_arc_image.cc).
    bool (*readImage)(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
    bool (*mapImage)(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
    u32 (*imageSize)(EngineHandle* engine, const PackedArcTable* table, u32 layout,
                     u32 storeFlags, u32 position);
    bool (*writeImage)(EngineHandle* engine, const PackedArcTable* table, u32 layout,
                       StreamWriter* writer, u32 storeFlags);
};

extern const PackedArcTableOps kPackedArcTableOps;

// ---- Slots 0-14 ------------------------------------------------------------------

// Records L, n and mapped, allocates the arrays of the layout in one block
// (unless mapped; all bytes zero) and installs the layout's functions.
// Layout 3 cuts the n + 1 arcs into segments of budget / (3 + values) arcs,
// each segment in its own block (mapped: only the segment array is
// allocated, with each segment's first and end arcs). Fails with
// QR_ERR_INVALID_VALUE for a layout that does not exist or whose labels
// cannot index L codes, QR_ERR_IO_FAILURE for an arc count of 0 or
// 0xFFFFFFFF or arrays beyond 32-bit sizes, ERR_BLOCK_LIMIT for a layout-3
// budget below one arc's bytes, and for memory. A failed init leaves the
// table empty (safe to free).
bool PackedArcTable_init(EngineHandle* engine, PackedArcTable* table, u32 layout, u16 alphabetSize,
                         u32 arcCount, u8 hasValue1, u8 hasValue2, u32 segmentBudget, u8 mapped);

// Frees what the table owns (for a mapped table only the layout-3 segment
// array) and empties the record.
void PackedArcTable_free(EngineHandle* engine, PackedArcTable* table);

// The layout that holds a table of L codes whose largest offset has
// offsetBits significant bits: with a segment budget, 3 when L <= 128 and
// bits <= 16, else 0; otherwise 7 for L >= 255, 2 for L <= 128 and bits <=
// 16, 1 for bits <= 15, 5 for L <= 128 and bits <= 17, else 6. Offsets of
// more than 23 bits go to layout 7 wherever the rule gives 6 or 0, since
// those hold 23 bits.
u32 PackedArcTable_chooseLayout(EngineHandle* engine, u32 alphabetSize, u32 offsetBits,
                                u32 segmentBudget);

// 1, 2, 3, 5, 6 or 7 from the installed setArc (layout 0 reports 6); 0 for
// an empty record.
u32 PackedArcTable_getLayout(EngineHandle* engine, const PackedArcTable* table);

// The largest offset over arcs 0 to n - 1.
u32 PackedArcTable_maxOffset(EngineHandle* engine, const PackedArcTable* table);

// The number of final arcs among arcs 0 to n - 1.
u32 PackedArcTable_countWords(EngineHandle* engine, const PackedArcTable* table);

// The number of levels of the trie, the root's included: the longest
// word's length + 1. Saturates at 0xFFFF.
u16 PackedArcTable_countLevels(EngineHandle* engine, const PackedArcTable* table);

// The same without the 16-bit limit (not a slot of the table).
u32 PackedArcTable_countAllLevels(EngineHandle* engine, const PackedArcTable* table);

// Compiles a trie: fills the table with the trie's nodes in breadth-first
// order (the order of LinkedTrie_linearize, found here without changing
// the trie), in layout 7 when the alphabet has 255 codes or more or an
// offset needs more than 23 bits, else layout 6. On failure the trie is as
// it was, editable. On success only freeing is left (its sorted child
// arrays are dropped).
bool PackedArcTable_buildFromTrie(EngineHandle* engine, PackedArcTable* table, LinkedTrie* trie);

// Adds every word of the table, with its final flags and the values that
// the trie's node kind carries, to an editable trie. What was added before
// a failure stays.
bool PackedArcTable_expandIntoTrie(EngineHandle* engine, const PackedArcTable* table,
                                   LinkedTrie* trie);
bool PackedArcTable_expandPlain(EngineHandle* engine, const PackedArcTable* table,
                                LinkedTrie* trie);
bool PackedArcTable_expandWithValue1(EngineHandle* engine, const PackedArcTable* table,
                                     LinkedTrie* trie);
bool PackedArcTable_expandWithValues(EngineHandle* engine, const PackedArcTable* table,
                                     LinkedTrie* trie);

// The word walk: depth first, pre-order, the children of every arc from the
// last to the first, so that every prefix comes before its extensions.
// start needs *handle NULL, next and end a live word cursor of the engine
// over this table (else QR_ERR_INVALID_VALUE). start and next leave the
// cursor on the next final arc, or release it and set *handle to NULL when
// the walk has ended (true in both cases); a failed start releases its
// cursor. end releases a live cursor.
bool WordIterator_start(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle);
bool WordIterator_next(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle);
bool WordIterator_end(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle);

// Stream form (packed_arc_table_stream.cc): the alphabet, the root's child
// count, then per arc 1 to n - 1 the label, the child count with the final
// bit and the value bytes of a final arc. With W = 1 byte per field below
// 255 codes, 2 above, an arc holds at most 127 (W = 1) or 32767 (W = 2)
// children.
//
// readStream fills an initialised table (any layout) and checks it as
// PackedArcTable_check does; a stream that cannot be a valid table (counts
// that do not add up, an offset of 0, a label beyond the alphabet, an offset
// or label beyond the layout's fields) records QR_ERR_IO_FAILURE.
bool PackedArcTable_readStream(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
// The byte size of the stream form; 0 when an arc has more children than
// the stream form's count field holds (the table then needs a raw image).
u32 PackedArcTable_streamSize(EngineHandle* engine, const PackedArcTable* table);
// Writes the stream form. A table that the stream form cannot hold (see
// streamSize) records QR_ERR_TABLE_FULL and writes nothing.
bool PackedArcTable_writeStream(EngineHandle* engine, const PackedArcTable* table,
                                StreamWriter* writer);

// ---- Slots 15-18: raw images (packed_arc_image.cc) -----------------------------------
bool PackedArcTable_readImage(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool PackedArcTable_mapImage(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
u32 PackedArcTable_imageSize(EngineHandle* engine, const PackedArcTable* table, u32 layout,
                             u32 storeFlags, u32 position);
bool PackedArcTable_writeImage(EngineHandle* engine, const PackedArcTable* table, u32 layout,
                               StreamWriter* writer, u32 storeFlags);

// ---- Checks and helpers --------------------------------------------------------------

// Checks that a filled table is one that a correct writer produces, so that
// every walk over it stays inside its arrays and ends: n >= 1, the root not
// final with its first child at 1, every offset of arcs 0 to n - 1 at least
// 1, first-child indexes that never decrease, the sentinel's children
// ending at n, labels below L, and siblings in strictly ascending label
// order. Loaders call it after filling a table; failure records
// QR_ERR_IO_FAILURE. O(n). A table of more than 65,536 arcs takes 128 KiB
// of the engine's memory while it is checked (failure: false with
// QR_ERR_OUT_OF_MEMORY); a smaller one takes 16 KiB of stack.
bool PackedArcTable_check(EngineHandle* engine, const PackedArcTable* table);

// The largest offset and label that a layout's fields hold (0 for a layout
// that does not exist).
u32 PackedArcTable_layoutMaxOffset(u32 layout);
u32 PackedArcTable_layoutMaxLabel(u32 layout);

// Bytes of arc data per arc of layout 3's segments: 3 plus one per value
// array.
constexpr u32 ArcLayout3_bytesPerArc(u8 hasValue1, u8 hasValue2) {
    return 3u + (hasValue1 ? 1u : 0u) + (hasValue2 ? 1u : 0u);
}

// The engine code of alphabet entry index.
inline u16 PackedArcTable_code(const PackedArcTable* table, u32 index) {
    return LoadU16At(table->alphabet, index);
}

// ---- Inline readers of the layouts -------------------------------------------------------
//
// Loops over every arc of a table (the check of a loaded table, the stream
// form, the largest offset) read the arrays through one of these, which
// read exactly what the layout's label, offset and isFinal functions read,
// without a call through the table per field. They take the arc as a size_t
// so that a loop over consecutive arcs reads consecutive bytes, which the
// compiler can turn into whole-vector loads. markField reads the offset
// modulo 2^kMarkBits (16 bits, 15 in layout 1) with as little work as the
// layout allows (mostly one 16-bit load), for the check's marks, which are
// placed by position modulo a smaller power of two. PackedArcTable_withReader
// hands the reader of the table's layout to a function template;
// ArcAnyReader, through the table's functions, serves layout 3 (whose
// arcs are found through their segments).
inline u32 ArcRead16(const u8* base, size_t index) {
    u16 v;
    std::memcpy(&v, base + index * 2u, sizeof v);
    return v;
}
inline u32 ArcRead32(const u8* base, size_t index) {
    u32 v;
    std::memcpy(&v, base + index * 4u, sizeof v);
    return v;
}
struct ArcLayout1Reader {
    const u8* a;
    const u8* b;
    u32 label(size_t i) const { return a[i]; }
    u32 offset(size_t i) const { return ArcRead16(b, i) & 0x7FFFu; }
    static constexpr u32 kMarkBits = 15;
    u32 markField(size_t i) const { return ArcRead16(b, i) & 0x7FFFu; }
    bool isFinal(size_t i) const { return (ArcRead16(b, i) & 0x8000u) != 0; }
};
struct ArcLayout2Reader {
    const u8* a;
    const u8* b;
    u32 label(size_t i) const { return a[i] & 0x7Fu; }
    u32 offset(size_t i) const { return ArcRead16(b, i); }
    static constexpr u32 kMarkBits = 16;
    u32 markField(size_t i) const { return ArcRead16(b, i); }
    bool isFinal(size_t i) const { return (a[i] & 0x80u) != 0; }
};
struct ArcLayout5Reader {
    const u8* a;
    const u8* b;
    u32 label(size_t i) const { return a[i * 3u + 2u] >> 1; }
    u32 offset(size_t i) const {
        const u8* record = a + i * 3u;
        return static_cast<u32>(record[0]) | (static_cast<u32>(record[1]) << 8) |
               ((static_cast<u32>(record[2]) & 1u) << 16);
    }
    static constexpr u32 kMarkBits = 16;
    u32 markField(size_t i) const {
        const u8* record = a + i * 3u;
        return static_cast<u32>(record[0]) | (static_cast<u32>(record[1]) << 8);
    }
    bool isFinal(size_t i) const { return ((b[i / 8u] >> (i % 8u)) & 1u) != 0; }
};
struct ArcLayout6Reader {
    const u8* a;
    const u8* b;
    u32 label(size_t i) const { return ArcRead32(a, i) >> 24; }
    u32 offset(size_t i) const { return ArcRead32(a, i) & ARC_WORD_MAX_OFFSET; }
    static constexpr u32 kMarkBits = 16;
    u32 markField(size_t i) const { return ArcRead32(a, i) & 0xFFFFu; }
    bool isFinal(size_t i) const { return (ArcRead32(a, i) & 0x800000u) != 0; }
};
struct ArcLayout7Reader {
    const u8* a;
    const u8* b;
    u32 label(size_t i) const { return ArcRead16(b, i); }
    u32 offset(size_t i) const { return ArcRead32(a, i) & ARC_WIDE_MAX_OFFSET; }
    static constexpr u32 kMarkBits = 16;
    u32 markField(size_t i) const { return ArcRead32(a, i) & 0xFFFFu; }
    bool isFinal(size_t i) const { return (ArcRead32(a, i) & 0x80000000u) != 0; }
};
struct ArcAnyReader {
    EngineHandle* engine;
    const PackedArcTable* table;
    u32 label(size_t i) const;
    u32 offset(size_t i) const;
    static constexpr u32 kMarkBits = 16;
    u32 markField(size_t i) const { return offset(i) & 0xFFFFu; }
    bool isFinal(size_t i) const;
};

// fn(reader) with the reader of the table's layout; its result.
template <typename Fn>
auto PackedArcTable_withReader(EngineHandle* engine, const PackedArcTable* table, Fn fn) {
    switch (PackedArcTable_getLayout(engine, table)) {
        case ARC_LAYOUT_BYTE_LABEL: return fn(ArcLayout1Reader{table->arcsA, table->arcsB});
        case ARC_LAYOUT_FLAGGED_LABEL: return fn(ArcLayout2Reader{table->arcsA, table->arcsB});
        case ARC_LAYOUT_PACKED3: return fn(ArcLayout5Reader{table->arcsA, table->arcsB});
        case ARC_LAYOUT_WORD: return fn(ArcLayout6Reader{table->arcsA, table->arcsB});
        case ARC_LAYOUT_WIDE: return fn(ArcLayout7Reader{table->arcsA, table->arcsB});
        default: return fn(ArcAnyReader{engine, table});
    }
}

// ---- Layout functions (installed by PackedArcTable_init) -----------------------------
void ArcLayout1_setArc(EngineHandle* engine, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final);
u16 ArcLayout1_label(EngineHandle* engine, const PackedArcTable* table, u32 arc);
u32 ArcLayout1_offset(EngineHandle* engine, const PackedArcTable* table, u32 arc);
bool ArcLayout1_isFinal(EngineHandle* engine, const PackedArcTable* table, u32 arc);
void ArcLayout2_setArc(EngineHandle* engine, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final);
u16 ArcLayout2_label(EngineHandle* engine, const PackedArcTable* table, u32 arc);
u32 ArcLayout2_offset(EngineHandle* engine, const PackedArcTable* table, u32 arc);
bool ArcLayout2_isFinal(EngineHandle* engine, const PackedArcTable* table, u32 arc);
void ArcLayout3_setArc(EngineHandle* engine, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final);
u16 ArcLayout3_label(EngineHandle* engine, const PackedArcTable* table, u32 arc);
u32 ArcLayout3_offset(EngineHandle* engine, const PackedArcTable* table, u32 arc);
bool ArcLayout3_isFinal(EngineHandle* engine, const PackedArcTable* table, u32 arc);
void ArcLayout5_setArc(EngineHandle* engine, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final);
u16 ArcLayout5_label(EngineHandle* engine, const PackedArcTable* table, u32 arc);
u32 ArcLayout5_offset(EngineHandle* engine, const PackedArcTable* table, u32 arc);
bool ArcLayout5_isFinal(EngineHandle* engine, const PackedArcTable* table, u32 arc);
void ArcLayout6_setArc(EngineHandle* engine, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final);
u16 ArcLayout6_label(EngineHandle* engine, const PackedArcTable* table, u32 arc);
u32 ArcLayout6_offset(EngineHandle* engine, const PackedArcTable* table, u32 arc);
bool ArcLayout6_isFinal(EngineHandle* engine, const PackedArcTable* table, u32 arc);
void ArcLayout7_setArc(EngineHandle* engine, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final);
u16 ArcLayout7_label(EngineHandle* engine, const PackedArcTable* table, u32 arc);
u32 ArcLayout7_offset(EngineHandle* engine, const PackedArcTable* table, u32 arc);
bool ArcLayout7_isFinal(EngineHandle* engine, const PackedArcTable* table, u32 arc);

// Layout 3's values, through the arc's segment.
ArcSegment* ArcLayout3_findSegment(const PackedArcTable* table, u32 arc);
bool ArcLayout3_hasValue1(EngineHandle* engine, const PackedArcTable* table);
void ArcLayout3_setValue1(EngineHandle* engine, PackedArcTable* table, u32 arc, u8 value);
u8 ArcLayout3_value1(EngineHandle* engine, const PackedArcTable* table, u32 arc);
bool ArcLayout3_hasValue2(EngineHandle* engine, const PackedArcTable* table);
void ArcLayout3_setValue2(EngineHandle* engine, PackedArcTable* table, u32 arc, u8 value);
u8 ArcLayout3_value2(EngineHandle* engine, const PackedArcTable* table, u32 arc);

// Every other layout's values, over the plain arrays; the no-value getters
// answer 0.
bool PackedArcTable_hasValue1(EngineHandle* engine, const PackedArcTable* table);
void PackedArcTable_setValue1(EngineHandle* engine, PackedArcTable* table, u32 arc, u8 value);
u8 PackedArcTable_value1(EngineHandle* engine, const PackedArcTable* table, u32 arc);
u8 PackedArcTable_noValue1(EngineHandle* engine, const PackedArcTable* table, u32 arc);
bool PackedArcTable_hasValue2(EngineHandle* engine, const PackedArcTable* table);
void PackedArcTable_setValue2(EngineHandle* engine, PackedArcTable* table, u32 arc, u8 value);
u8 PackedArcTable_value2(EngineHandle* engine, const PackedArcTable* table, u32 arc);
u8 PackedArcTable_noValue2(EngineHandle* engine, const PackedArcTable* table, u32 arc);

#endif  // QR_ENGINE_LINGUISTIC_PACKED_ARC_TABLE_H
