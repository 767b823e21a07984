// packed_arc_image.h - raw images of a PackedArcTable: the table written
// array by array in one of its storage layouts, so that a loader can copy
// the arrays into a new table or point the table's arrays straight into the
// loaded bytes (slots 15-18 of PackedArcTableOps, declared in
// packed_arc_table.h).
//
// An image has no header: the alphabet size L, the arc count n and the
// offset bits that fix its layout stand in the lexicon's automaton header,
// and which value arrays exist follows from the lexicon's flags. u16 and u32
// arrays are written in the chunk's byte order, byte arrays and layout 5's
// three-byte records as they are; "align 4" pads with zero bytes to a
// multiple of 4 of the stream position. V is the number of value arrays (n
// bytes each, value 1 first).
//
//   layout 1  alphabet L x u16; n + 1 x u16 (offset bits 0-14, final bit
//             15); n + 1 x u8 labels; values
//   layout 2  alphabet L x u16; n + 1 x u16 offsets; n + 1 x u8 (label bits
//             0-6, final bit 7); values
//   layout 3  align 4; alphabet; then per segment of m arcs: m x u16
//             offsets, m x u8 (label bits 0-6, final bit 7), its value bytes
//             (m each, m - 1 in the last segment, which holds the sentinel)
//   layout 5  alphabet; n + 1 three-byte records (offset bits 0-7, bits
//             8-15, label << 1 | offset bit 16); final bitmap of (n + 8) / 8
//             bytes (bit i % 8 of byte i / 8); values
//   layout 6  n + 1 x u32 (offset bits 0-22, final bit 23, label bits
//             24-31); alphabet; values
//   layout 7  alphabet; align 4; n + 1 x u32 (offset bits 0-30, final bit
//             31); n + 1 x u16 labels; values
//   layout 0  no image
//
// Layout 3's segments hold d = b / (3 + V) arcs each, b being the segment
// budget (the store flags >> 3, which is also the writer's block size); the
// writer puts every segment inside one block of its output, so that a
// table spread over caller blocks can still be mapped in place.
#ifndef QR_ENGINE_LINGUISTIC_PACKED_ARC_IMAGE_H
#define QR_ENGINE_LINGUISTIC_PACKED_ARC_IMAGE_H

#include "engine/core/engine.h"

struct PackedArcTable;
struct StreamReader;
struct StreamWriter;

// Layout 3's cut of n + 1 arcs into segments of perSegment arcs.
struct ArcSegmentGeometry {
    u32 perSegment;  // arcs per segment, d
    u32 count;       // segments, ceil((n + 1) / d)
};

// The geometry for a table of n arcs with the given value arrays and
// budget; false when the budget holds no arc (below 3 + V bytes).
bool ArcImage_geometry(u32 arcCount, u8 hasValue1, u8 hasValue2, u32 budget,
                       ArcSegmentGeometry* geometry);

// The bytes of an image's arrays, without alignment padding, for a table of
// L codes and n arcs in a layout (0 for layout 0 and unknown layouts). A
// loader compares it with what its input still holds before it prepares a
// table of that size.
u64 ArcImage_arrayBytes(u32 layout, u32 alphabetSize, u32 arcCount, u8 hasValue1, u8 hasValue2);

// The writers of each layout (PackedArcTable_writeImage dispatches to them):
// every arc 0 to n is read through the table's own layout functions and
// packed into the target layout's fields.
bool ArcImage_writeLayout1(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer);
bool ArcImage_writeLayout2(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer);
bool ArcImage_writeLayout3(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer,
                           const ArcSegmentGeometry* geometry);
bool ArcImage_writeLayout5(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer);
bool ArcImage_writeLayout6(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer);
bool ArcImage_writeLayout7(EngineHandle* engine, const PackedArcTable* table, StreamWriter* writer);

// The readers by copy into a prepared table of the same layout (u16 and u32
// arrays swapped to host order when the chunk's order differs).
bool ArcImage_readLayout12(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool ArcImage_readLayout3(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool ArcImage_readLayout5(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool ArcImage_readLayout6(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool ArcImage_readLayout7(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);

// The mappers into a table prepared as mapped: every array is pointed into
// the reader's memory, and must lie whole inside one of its blocks.
bool ArcImage_mapLayout12(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool ArcImage_mapLayout3(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool ArcImage_mapLayout5(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool ArcImage_mapLayout6(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);
bool ArcImage_mapLayout7(EngineHandle* engine, PackedArcTable* table, StreamReader* reader);

#endif  // QR_ENGINE_LINGUISTIC_PACKED_ARC_IMAGE_H
