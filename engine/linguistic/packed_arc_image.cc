// packed_arc_image.cc - raw images of a PackedArcTable (slots 15-18 of
// PackedArcTableOps): writing a table in any image layout, the size of an
// image, and reading one back by copy or in place. The layouts are listed in
// packed_arc_image.h.
//
// The writer converts every arc from the table's own layout to the target
// layout's fields, whatever the two are, and hands the arrays to the stream
// writer in batches: the bytes are those of one typed write per array, and
// with a block limit (layout 3 only) every segment goes inside one block.
// The reader by copy fills the arrays that PackedArcTable_init prepared;
// the mapper points them into the reader's memory, each array checked to lie
// whole inside one caller block. Neither checks the arcs themselves: the
// loader runs PackedArcTable_check over the filled table.
#include "engine/linguistic/packed_arc_image.h"

#include <cstring>

#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/linguistic/packed_arc_table.h"

namespace {

// Moves a packed arc table to and from a byte stream, one array after another, with three entry
// points that switch on the layout: write, read by copy and map. For a given layout the three
// visit the arrays in the same order and align at the same places; since an image has no header,
// that shared order is the only thing that tells a reader where an array starts. Writing fetches
// arcs through the table's own function pointers, so source and target layouts may differ, whereas
// reading and mapping fill the arrays of a table whose layout, counts and segments are already
// set. A change to one layout's order, padding or counts must be made in its writer, reader,
// mapper and size formula together.
const StreamWriterOps* Writer(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}
const StreamReaderOps* Reader(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}

// Elements that one typed write or read of a batch carries.
constexpr u32 BATCH = 1024;

// Zero bytes that "align 4" inserts at a position.
u32 PadTo4(u64 position) { return static_cast<u32>((4 - position % 4) % 4); }

// ---- Batched writers ------------------------------------------------------------

// One write of k elements: plain bytes, or typed 16-bit or 32-bit values.
bool WriteBatch(EngineHandle* engine, StreamWriter* writer, const u8* batch, u32 k) {
    return Writer(engine)->write(engine, writer, batch, k);
}
// The batch's element type picks the overload, so WriteEach and its callers choose between raw
// bytes and typed values just by naming T.
bool WriteBatch(EngineHandle* engine, StreamWriter* writer, const u16* batch, u32 k) {
    return Writer(engine)->writeU16Array(engine, writer, batch, k);
}
bool WriteBatch(EngineHandle* engine, StreamWriter* writer, const u32* batch, u32 k) {
    return Writer(engine)->writeU32Array(engine, writer, batch, k);
}

// Writes elements [first, end) of type T (u8, u16 or u32), element i
// produced by value(i), BATCH elements a write.
template <typename T, typename Fn>
bool WriteEach(EngineHandle* engine, StreamWriter* writer, u32 first, u32 end, Fn value) {
    // The batch lives on the stack and takes at most 4096 bytes, for u32.
    T batch[BATCH];
    for (u32 i = first; i < end;) {
        // The last batch carries what is left: 2500 elements go out as 1024, 1024 and 452. An
        // empty range never enters the loop and counts as success, which the value arrays of a
        // segment holding only the sentinel rely on.
        const u32 k = end - i < BATCH ? end - i : BATCH;
        // value() receives the absolute element index, not the position in the batch, so a segment
        // starting at arc 51 asks for arcs 51, 52 and so on.
        for (u32 j = 0; j < k; ++j) batch[j] = value(i + j);
        if (!WriteBatch(engine, writer, batch, k)) return false;
        i += k;
    }
    return true;
}

bool WriteAlphabet(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer) {
    return WriteEach<u16>(engine, writer, 0, table->alphabetSize,
                     [&](u32 i) { return PackedArcTable_code(table, i); });
}

// The value arrays of arcs [first, end), value 1 before value 2.
bool WriteValues(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer, u32 first,
                 u32 end) {
    // Values exist for arcs 0 to n - 1 only. The callers therefore pass an end of at most
    // arcCount, while offsets and labels run one further to the sentinel.
    if (table->withValue1 &&
        !WriteEach<u8>(engine, writer, first, end,
                    [&](u32 i) { return table->value1(engine, table, i); })) {
        return false;
    }
    if (table->withValue2 &&
        !WriteEach<u8>(engine, writer, first, end,
                    [&](u32 i) { return table->value2(engine, table, i); })) {
        return false;
    }
    return true;
}

// The fields of one arc in the table's own layout.
u32 Offset(EngineHandle* engine, const PackedArcTable* t, u32 arc) {
    // Going through the table's function pointer rather than its arrays is what lets one writer
    // serve a source table of whatever layout. The index may be arcCount, the sentinel, because
    // the writers store that arc too.
    return t->offset(engine, t, arc);
}
u32 Label(EngineHandle* engine, const PackedArcTable* t, u32 arc) {
    return t->label(engine, t, arc);
}
// Reduced to exactly 0 or 1, so that the packers can shift it to bit 7, 15, 23 or 31 without
// touching a neighbouring field.
u32 Final(EngineHandle* engine, const PackedArcTable* t, u32 arc) {
    return t->isFinal(engine, t, arc) ? 1u : 0u;
}

// A label byte of layouts 2 and 3: label bits 0-6, final bit 7.
u8 FlaggedLabel(EngineHandle* engine, const PackedArcTable* t, u32 arc) {
    // The mask keeps label bit 7 out of the final bit's place. Label 5 gives 0x05, or 0x85 when
    // the arc is final.
    return static_cast<u8>((Label(engine, t, arc) & 0x7F) | (Final(engine, t, arc) << 7));
}

// ---- Batched readers --------------------------------------------------------------

bool ReadBytes(EngineHandle* engine, StreamReader* reader, u8* dst, u32 count) {
    // An array of no elements succeeds without a call to the reader, as happens for the values of
    // a last segment that holds the sentinel alone.
    return count == 0 || Reader(engine)->read(engine, reader, dst, count);
}

// One typed read of k 16-bit or 32-bit values.
bool ReadBatch(EngineHandle* engine, StreamReader* reader, u16* batch, u32 k) {
    return Reader(engine)->readU16Array(engine, reader, batch, k);
}
bool ReadBatch(EngineHandle* engine, StreamReader* reader, u32* batch, u32 k) {
    return Reader(engine)->readU32Array(engine, reader, batch, k);
}

// count typed elements of type T (u16 or u32) into an array at any address,
// through an aligned batch.
template <typename T>
bool ReadEach(EngineHandle* engine, StreamReader* reader, u8* dst, u32 count) {
    // The destination is a plain byte pointer that may not be aligned for T, so the typed read
    // goes into this local array and memcpy moves the bytes on.
    T batch[BATCH];
    for (u32 i = 0; i < count;) {
        const u32 k = count - i < BATCH ? count - i : BATCH;
        if (!ReadBatch(engine, reader, batch, k)) return false;
        // The index is widened before the multiplication, so that on a 64-bit build the byte
        // offset of a large u32 array does not wrap at 32 bits.
        std::memcpy(dst + static_cast<size_t>(i) * sizeof(T), batch,
                    static_cast<size_t>(k) * sizeof(T));
        i += k;
    }
    return true;
}

// Value 1 is consumed before value 2, matching WriteValues. An array the table does not have takes
// no bytes from the stream and must not be read, or everything after it would shift.
bool ReadValues(EngineHandle* engine, PackedArcTable* table, StreamReader* reader) {
    return (!table->withValue1 || ReadBytes(engine, reader, table->value1Array, table->arcCount)) &&
           (!table->withValue2 || ReadBytes(engine, reader, table->value2Array, table->arcCount));
}

// Points *out at the next count elements of the reader's memory.
bool Map(EngineHandle* engine, StreamReader* reader, u32 elementSize, u32 count, u8** out) {
    // Nothing is copied: the table ends up pointing into the reader's memory, which must therefore
    // stay in place as long as the table is used. The const is cast away only because the table's
    // array fields are non-const.
    const u8* p = StreamReader_mapArray(engine, reader, elementSize, count);
    // *out keeps its old value on failure, and the mappers stop there, leaving the arrays after
    // this one unset by them.
    if (p == nullptr) return false;
    *out = const_cast<u8*>(p);
    return true;
}

bool MapValues(EngineHandle* engine, PackedArcTable* table, StreamReader* reader) {
    return (!table->withValue1 || Map(engine, reader, 1, table->arcCount, &table->value1Array)) &&
           (!table->withValue2 || Map(engine, reader, 1, table->arcCount, &table->value2Array));
}

// The arcs of the table, the sentinel included.
u32 Arcs(const PackedArcTable* table) { return table->arcCount + 1; }

}  // namespace

// ---- Geometry and sizes ----------------------------------------------------------------

bool ArcImage_geometry(u32 arcCount, u8 hasValue1, u8 hasValue2, u32 budget,
                       ArcSegmentGeometry* geometry) {
    // Only whole arcs count: a budget of 256 with both value arrays, 5 bytes an arc, gives 51 arcs
    // a segment and leaves one byte unused.
    const u32 perSegment = budget / ArcLayout3_bytesPerArc(hasValue1, hasValue2);
    // Leaves before the division by perSegment below, with *geometry untouched.
    if (perSegment == 0) return false;
    // Widened before the sentinel is added, so that neither this sum nor the rounding below can
    // wrap.
    const u64 arcs = static_cast<u64>(arcCount) + 1;
    geometry->perSegment = perSegment;
    // Rounds up. With n = 100 and 51 arcs a segment, 101 arcs make (101 + 50) / 51 = 2 segments,
    // of 51 and 50 arcs. The sentinel makes the count at least 1.
    geometry->count = static_cast<u32>((arcs + perSegment - 1) / perSegment);
    return true;
}

u64 ArcImage_arrayBytes(u32 layout, u32 alphabetSize, u32 arcCount, u8 hasValue1, u8 hasValue2) {
    const u64 l = alphabetSize;
    const u64 arcs = static_cast<u64>(arcCount) + 1;
    // The sentinel has no value bytes, hence arcCount here and not arcs.
    const u64 values = static_cast<u64>(arcCount) * ((hasValue1 ? 1u : 0u) + (hasValue2 ? 1u : 0u));
    switch (layout) {
        case ARC_LAYOUT_BYTE_LABEL:
        case ARC_LAYOUT_FLAGGED_LABEL:
        // Two offset bytes and one label byte for each arc. Cutting layout 3 into segments
        // reorders these bytes but adds none.
        case ARC_LAYOUT_SEGMENTED: return 2 * l + 3 * arcs + values;
        // (n + 8) / 8 is the n + 1 final bits rounded up to whole bytes: n = 7 needs 1 byte, n = 8
        // needs 2.
        case ARC_LAYOUT_PACKED3: return 2 * l + 3 * arcs + (static_cast<u64>(arcCount) + 8) / 8 + values;
        case ARC_LAYOUT_WORD: return 4 * arcs + 2 * l + values;
        case ARC_LAYOUT_WIDE: return 2 * l + 6 * arcs + values;
        default: return 0;
    }
}

// ---- Writers ----------------------------------------------------------------------------

bool ArcImage_writeLayout1(EngineHandle* engine, const PackedArcTable* t, StreamWriter* writer) {
    // The && chain fixes the array order and stops at the first failed write. The 16-bit words
    // precede the label bytes, as ArcImage_readLayout12 expects.
    return WriteAlphabet(engine, t, writer) &&
           WriteEach<u16>(engine, writer, 0, Arcs(t),
                     [&](u32 i) {
                         // Offset 300 of a final arc becomes 0x012C | 0x8000 = 0x812C. The mask
                         // keeps the offset out of the final bit.
                         return static_cast<u16>((Offset(engine, t, i) & 0x7FFF) |
                                                 (Final(engine, t, i) << 15));
                     }) &&
           WriteEach<u8>(engine, writer, 0, Arcs(t),
                      [&](u32 i) { return static_cast<u8>(Label(engine, t, i)); }) &&
           WriteValues(engine, t, writer, 0, t->arcCount);
}

bool ArcImage_writeLayout2(EngineHandle* engine, const PackedArcTable* t, StreamWriter* writer) {
    // Same arrays and element sizes as layout 1, so both share one reader and one mapper. The
    // difference is the final bit, which sits in the label byte here and leaves all 16 bits to the
    // offset.
    return WriteAlphabet(engine, t, writer) &&
           WriteEach<u16>(engine, writer, 0, Arcs(t),
                     [&](u32 i) { return static_cast<u16>(Offset(engine, t, i)); }) &&
           WriteEach<u8>(engine, writer, 0, Arcs(t),
                      [&](u32 i) { return FlaggedLabel(engine, t, i); }) &&
           WriteValues(engine, t, writer, 0, t->arcCount);
}

bool ArcImage_writeLayout3(EngineHandle* engine, const PackedArcTable* t, StreamWriter* writer,
                           const ArcSegmentGeometry* geometry) {
    // The padding goes before the alphabet, and the size calculation, the reader and the mapper
    // all count on it there.
    if (!Writer(engine)->align(engine, writer, 4) || !WriteAlphabet(engine, t, writer)) {
        return false;
    }
    const u32 h = ArcLayout3_bytesPerArc(t->withValue1, t->withValue2);
    for (u32 s = 0; s < geometry->count; ++s) {
        const u32 first = s * geometry->perSegment;
        // The last segment ends at the sentinel instead of a full perSegment, so it may be shorter
        // than the others.
        const u32 end = s + 1 == geometry->count ? Arcs(t) : first + geometry->perSegment;
        // Leaves the sentinel out of the value range. With n = 100, the segment of arcs 51 to 100
        // has end 101 but valueEnd 100, so 50 offsets and labels and 49 bytes per value array. If
        // the segment holds only the sentinel, the range is empty.
        const u32 valueEnd = end < t->arcCount ? end : t->arcCount;
        // An upper bound: the last segment writes one byte less per value array, since the
        // sentinel is counted here as a full arc.
        const u32 bytes = h * (end - first);
        // Must come before the segment's first array. The arrays go out in several writes, and the
        // check has to cover them as one piece for the segment to stay inside one block.
        if (!Writer(engine)->checkBlock(engine, writer, bytes)) {
            // A segment above the limit is recorded by the check itself.
            if (bytes <= writer->blockLimit) RecordError(engine, ERR_BLOCK_LIMIT);
            return false;
        }
        if (!WriteEach<u16>(engine, writer, first, end,
                       [&](u32 i) { return static_cast<u16>(Offset(engine, t, i)); }) ||
            !WriteEach<u8>(engine, writer, first, end,
                        [&](u32 i) { return FlaggedLabel(engine, t, i); }) ||
            !WriteValues(engine, t, writer, first, valueEnd)) {
            return false;
        }
    }
    return true;
}

bool ArcImage_writeLayout5(EngineHandle* engine, const PackedArcTable* t, StreamWriter* writer) {
    const u32 arcs = Arcs(t);
    if (!WriteAlphabet(engine, t, writer)) return false;
    // The three-byte records, as bytes: record i is bytes 3i to 3i + 2.
    const u64 recordBytes = static_cast<u64>(arcs) * 3;
    // WriteEach and the reader count bytes in 32 bits, so the record array may hold at most
    // 0xFFFFFFFF / 3 = 1431655765 arcs.
    if (recordBytes > 0xFFFFFFFFu) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    // The element index is a byte index, split into arc and byte within the record. Arc 2 with
    // offset 0x1ABCD and label 5 fills bytes 6 to 8 with 0xCD, 0xAB and 5 << 1 | 1 = 0x0B. Written
    // as bytes, the record is the same in either byte order.
    if (!WriteEach<u8>(engine, writer, 0, static_cast<u32>(recordBytes), [&](u32 b) {
            const u32 arc = b / 3;
            const u32 offset = Offset(engine, t, arc);
            switch (b % 3) {
                case 0: return static_cast<u8>(offset & 0xFF);
                case 1: return static_cast<u8>((offset >> 8) & 0xFF);
                default:
                    return static_cast<u8>(((Label(engine, t, arc) & 0x7F) << 1) |
                                           ((offset >> 16) & 1));
            }
        })) {
        return false;
    }
    // The final bitmap, one byte (eight arcs) at a time; unused bits 0.
    const u32 bitmapBytes = static_cast<u32>((static_cast<u64>(t->arcCount) + 8) / 8);
    return WriteEach<u8>(engine, writer, 0, bitmapBytes,
                      [&](u32 byte) {
                          u8 bits = 0;
                          for (u32 k = 0; k < 8; ++k) {
                              const u64 arc = static_cast<u64>(byte) * 8 + k;
                              // The last byte can reach past the sentinel. With n = 9 there are 10
                              // arcs in 2 bytes, and bits 2 to 7 of the second byte stay 0 without
                              // asking the table for arcs it lacks.
                              if (arc < arcs && Final(engine, t, static_cast<u32>(arc)) != 0) {
                                  bits = static_cast<u8>(bits | (1u << k));
                              }
                          }
                          return bits;
                      }) &&
           WriteValues(engine, t, writer, 0, t->arcCount);
}

bool ArcImage_writeLayout6(EngineHandle* engine, const PackedArcTable* t, StreamWriter* writer) {
    // The one layout with the arc words ahead of the alphabet; its reader and mapper follow that
    // order. Offset 300, final, label 65 packs to 0x4180012C.
    return WriteEach<u32>(engine, writer, 0, Arcs(t),
                     [&](u32 i) {
                         return (Offset(engine, t, i) & ARC_WORD_MAX_OFFSET) |
                                (Final(engine, t, i) << 23) | ((Label(engine, t, i) & 0xFF) << 24);
                     }) &&
           WriteAlphabet(engine, t, writer) && WriteValues(engine, t, writer, 0, t->arcCount);
}

bool ArcImage_writeLayout7(EngineHandle* engine, const PackedArcTable* t, StreamWriter* writer) {
    // The alphabet's length is a multiple of 2 only, so the stream is aligned again before the
    // 32-bit words: 3 codes from position 0 end at 6 and take 2 zero bytes.
    return WriteAlphabet(engine, t, writer) && Writer(engine)->align(engine, writer, 4) &&
           WriteEach<u32>(engine, writer, 0, Arcs(t),
                     [&](u32 i) {
                         return (Offset(engine, t, i) & ARC_WIDE_MAX_OFFSET) |
                                (Final(engine, t, i) << 31);
                     }) &&
           WriteEach<u16>(engine, writer, 0, Arcs(t),
                     [&](u32 i) { return static_cast<u16>(Label(engine, t, i)); }) &&
           WriteValues(engine, t, writer, 0, t->arcCount);
}

// ---- Readers by copy ----------------------------------------------------------------------

bool ArcImage_readLayout12(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    // The 16-bit array goes to arcsB and the bytes to arcsA, in stream order rather than field
    // order. Words and label bytes are stored undecoded, so where the final bit sits does not
    // matter here.
    return ReadEach<u16>(engine, reader, t->alphabet, t->alphabetSize) &&
           ReadEach<u16>(engine, reader, t->arcsB, Arcs(t)) &&
           ReadBytes(engine, reader, t->arcsA, Arcs(t)) && ReadValues(engine, t, reader);
}

bool ArcImage_readLayout3(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    if (!Reader(engine)->align(engine, reader, 4) ||
        !ReadEach<u16>(engine, reader, t->alphabet, t->alphabetSize)) {
        return false;
    }
    // The segment bounds are taken from the table, not from the stream. They must match the cut
    // the writer made, which means the same budget and the same value arrays, or the arrays are
    // read from wrong positions.
    for (u32 s = 0; s < t->segmentCount; ++s) {
        ArcSegment* segment = &t->segments[s];
        const u32 m = segment->endArc - segment->firstArc;
        // The same sentinel rule as in the writer: the last segment has one value byte fewer than
        // it has labels.
        const u32 valueEnd = segment->endArc < t->arcCount ? segment->endArc : t->arcCount;
        const u32 mv = valueEnd - segment->firstArc;
        if (!ReadEach<u16>(engine, reader, segment->offsets, m) ||
            !ReadBytes(engine, reader, segment->labels, m) ||
            (t->withValue1 && !ReadBytes(engine, reader, segment->value1, mv)) ||
            (t->withValue2 && !ReadBytes(engine, reader, segment->value2, mv))) {
            return false;
        }
    }
    return true;
}

bool ArcImage_readLayout5(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    const u64 recordBytes = static_cast<u64>(Arcs(t)) * 3;
    const u32 bitmapBytes = static_cast<u32>((static_cast<u64>(t->arcCount) + 8) / 8);
    // Tested before the cast below, which would otherwise cut the count to 32 bits and read too
    // little.
    return recordBytes <= 0xFFFFFFFFu &&
           ReadEach<u16>(engine, reader, t->alphabet, t->alphabetSize) &&
           ReadBytes(engine, reader, t->arcsA, static_cast<u32>(recordBytes)) &&
           ReadBytes(engine, reader, t->arcsB, bitmapBytes) && ReadValues(engine, t, reader);
}

bool ArcImage_readLayout6(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    return ReadEach<u32>(engine, reader, t->arcsA, Arcs(t)) &&
           ReadEach<u16>(engine, reader, t->alphabet, t->alphabetSize) &&
           ReadValues(engine, t, reader);
}

bool ArcImage_readLayout7(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    return ReadEach<u16>(engine, reader, t->alphabet, t->alphabetSize) &&
           Reader(engine)->align(engine, reader, 4) &&
           ReadEach<u32>(engine, reader, t->arcsA, Arcs(t)) &&
           ReadEach<u16>(engine, reader, t->arcsB, Arcs(t)) && ReadValues(engine, t, reader);
}

// ---- Mappers --------------------------------------------------------------------------------

bool ArcImage_mapLayout12(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    // Consumes the stream in the order of ArcImage_readLayout12, but each field receives an
    // address instead of filling a buffer.
    return Map(engine, reader, 2, t->alphabetSize, &t->alphabet) &&
           Map(engine, reader, 2, Arcs(t), &t->arcsB) && Map(engine, reader, 1, Arcs(t), &t->arcsA) &&
           MapValues(engine, t, reader);
}

bool ArcImage_mapLayout3(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    if (!Reader(engine)->align(engine, reader, 4) ||
        !Map(engine, reader, 2, t->alphabetSize, &t->alphabet)) {
        return false;
    }
    // Every segment keeps its own pointers, so two segments may lie in different blocks of the
    // reader while each single array stays contiguous.
    for (u32 s = 0; s < t->segmentCount; ++s) {
        ArcSegment* segment = &t->segments[s];
        const u32 m = segment->endArc - segment->firstArc;
        const u32 valueEnd = segment->endArc < t->arcCount ? segment->endArc : t->arcCount;
        const u32 mv = valueEnd - segment->firstArc;
        if (!Map(engine, reader, 2, m, &segment->offsets) ||
            !Map(engine, reader, 1, m, &segment->labels) ||
            (t->withValue1 && !Map(engine, reader, 1, mv, &segment->value1)) ||
            (t->withValue2 && !Map(engine, reader, 1, mv, &segment->value2))) {
            return false;
        }
    }
    return true;
}

bool ArcImage_mapLayout5(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    const u64 recordBytes = static_cast<u64>(Arcs(t)) * 3;
    const u32 bitmapBytes = static_cast<u32>((static_cast<u64>(t->arcCount) + 8) / 8);
    return recordBytes <= 0xFFFFFFFFu && Map(engine, reader, 2, t->alphabetSize, &t->alphabet) &&
           Map(engine, reader, 1, static_cast<u32>(recordBytes), &t->arcsA) &&
           Map(engine, reader, 1, bitmapBytes, &t->arcsB) && MapValues(engine, t, reader);
}

bool ArcImage_mapLayout6(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    // The word array comes first here too, as in the writer of this layout.
    return Map(engine, reader, 4, Arcs(t), &t->arcsA) &&
           Map(engine, reader, 2, t->alphabetSize, &t->alphabet) && MapValues(engine, t, reader);
}

bool ArcImage_mapLayout7(EngineHandle* engine, PackedArcTable* t, StreamReader* reader) {
    return Map(engine, reader, 2, t->alphabetSize, &t->alphabet) &&
           Reader(engine)->align(engine, reader, 4) && Map(engine, reader, 4, Arcs(t), &t->arcsA) &&
           Map(engine, reader, 2, Arcs(t), &t->arcsB) && MapValues(engine, t, reader);
}

// ---- Slots 15-18 ------------------------------------------------------------------------------

bool PackedArcTable_readImage(EngineHandle* engine, PackedArcTable* table, StreamReader* reader) {
    // The layout comes from the prepared table, not from the image, which carries no mark of its
    // own. A layout without an image fails before the reader is touched.
    switch (PackedArcTable_getLayout(engine, table)) {
        case ARC_LAYOUT_BYTE_LABEL:
        case ARC_LAYOUT_FLAGGED_LABEL: return ArcImage_readLayout12(engine, table, reader);
        case ARC_LAYOUT_SEGMENTED: return ArcImage_readLayout3(engine, table, reader);
        case ARC_LAYOUT_PACKED3: return ArcImage_readLayout5(engine, table, reader);
        case ARC_LAYOUT_WORD: return ArcImage_readLayout6(engine, table, reader);
        case ARC_LAYOUT_WIDE: return ArcImage_readLayout7(engine, table, reader);
        default: return false;
    }
}

bool PackedArcTable_mapImage(EngineHandle* engine, PackedArcTable* table, StreamReader* reader) {
    switch (PackedArcTable_getLayout(engine, table)) {
        case ARC_LAYOUT_BYTE_LABEL:
        case ARC_LAYOUT_FLAGGED_LABEL: return ArcImage_mapLayout12(engine, table, reader);
        case ARC_LAYOUT_SEGMENTED: return ArcImage_mapLayout3(engine, table, reader);
        case ARC_LAYOUT_PACKED3: return ArcImage_mapLayout5(engine, table, reader);
        case ARC_LAYOUT_WORD: return ArcImage_mapLayout6(engine, table, reader);
        case ARC_LAYOUT_WIDE: return ArcImage_mapLayout7(engine, table, reader);
        default: return false;
    }
}

u32 PackedArcTable_imageSize(EngineHandle* /*engine*/, const PackedArcTable* table, u32 layout,
                             u32 storeFlags, u32 position) {
    // Starts from the bare array bytes; only layouts 3 and 7 add padding, which depends on the
    // position where the image will start.
    u64 bytes = ArcImage_arrayBytes(layout, table->alphabetSize, table->arcCount,
                                    table->withValue1, table->withValue2);
    if (layout == ARC_LAYOUT_SEGMENTED) {
        // Computed only to learn whether the budget holds at least one arc. The cut itself does
        // not change the total, so the result is dropped.
        ArcSegmentGeometry geometry;
        if (!ArcImage_geometry(table->arcCount, table->withValue1, table->withValue2,
                               storeFlags >> QR_STORE_BLOCK_SHIFT, &geometry)) {
            return 0;
        }
        bytes += PadTo4(position);
    } else if (layout == ARC_LAYOUT_WIDE) {
        // The padding follows the alphabet, so its end decides: position 2 with 5 codes ends at 12
        // and needs none, position 0 with 3 codes ends at 6 and needs 2.
        bytes += PadTo4(static_cast<u64>(position) + 2u * table->alphabetSize);
    }
    // 0 stands for every case without a usable size: a layout with no image, a budget too small
    // for an arc, or a total above 32 bits.
    return bytes <= 0xFFFFFFFFu ? static_cast<u32>(bytes) : 0;
}

bool PackedArcTable_writeImage(EngineHandle* engine, const PackedArcTable* table, u32 layout,
                               StreamWriter* writer, u32 storeFlags) {
    // Filters out layouts without an image before the limits are looked up, and lets the second
    // switch treat its default as layout 7. This refusal records no error, unlike the ones below.
    switch (layout) {
        case ARC_LAYOUT_BYTE_LABEL:
        case ARC_LAYOUT_FLAGGED_LABEL:
        case ARC_LAYOUT_SEGMENTED:
        case ARC_LAYOUT_PACKED3:
        case ARC_LAYOUT_WORD:
        case ARC_LAYOUT_WIDE: break;
        default: return false;
    }
    // Every label and offset must fit the target's fields (the lexicon
    // chooses the layout from them, so this holds for its tables).
    if ((table->alphabetSize > 0 &&
         table->alphabetSize - 1u > PackedArcTable_layoutMaxLabel(layout)) ||
        PackedArcTable_maxOffset(engine, table) > PackedArcTable_layoutMaxOffset(layout)) {
        // Comes before the first write, so a refused table adds nothing to the stream. The largest
        // label is alphabetSize - 1, and the test for an empty alphabet keeps that subtraction
        // from wrapping.
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    switch (layout) {
        case ARC_LAYOUT_BYTE_LABEL: return ArcImage_writeLayout1(engine, table, writer);
        case ARC_LAYOUT_FLAGGED_LABEL: return ArcImage_writeLayout2(engine, table, writer);
        case ARC_LAYOUT_SEGMENTED: {
            // The geometry always comes from the budget being stored, since it
            // is the one the reader will cut the image by.
            ArcSegmentGeometry geometry;
            // The shift drops the low flag bits and leaves the budget in bytes. A budget of 4 with
            // both value arrays holds no 5-byte arc, and the write is refused.
            if (!ArcImage_geometry(table->arcCount, table->withValue1, table->withValue2,
                                   storeFlags >> QR_STORE_BLOCK_SHIFT, &geometry)) {
                RecordError(engine, ERR_BLOCK_LIMIT);
                return false;
            }
            return ArcImage_writeLayout3(engine, table, writer, &geometry);
        }
        case ARC_LAYOUT_PACKED3: return ArcImage_writeLayout5(engine, table, writer);
        case ARC_LAYOUT_WORD: return ArcImage_writeLayout6(engine, table, writer);
        default: return ArcImage_writeLayout7(engine, table, writer);
    }
}
