// packed_arc_table.cc - the PackedArcTable: a lexicon's word trie compiled
// into breadth-first arcs in one of several bit-packed layouts, its layout
// functions, the compile from a LinkedTrie and the expansion back into one,
// the counts, the check of a loaded table and the word walk. The stream form
// is in packed_arc_table_stream.cc, raw images in packed_arc_image.cc.
// Reached through service slot 44 (PackedArcTableOps), which the linguistic
// kind installer fills.
//
// Every array access goes through the memcpy-based accessors of bit_util.h:
// a table loaded in place has its arrays wherever they lie in the caller's
// buffer.
#include "engine/linguistic/packed_arc_table.h"

#include <cstring>

// 256-bit vectors for the check of layout 6, chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QR_ARC_CHECK_AVX2 1
#include <immintrin.h>
#else
#define QR_ARC_CHECK_AVX2 0
#endif

#include "engine/core/bit_util.h"

namespace {

u64 Pad4(u64 n) { return (n + 3u) & ~static_cast<u64>(3u); }

// The accessors answer for the sentinel too; value arrays end before it.
bool HasArrayValue(const PackedArcTable* table, u32 arc) { return arc < table->arcCount; }

}  // namespace

// ---- Layout 1: u8 label; u16 offset bits 0-14, final bit 15 ---------------------------

void ArcLayout1_setArc(EngineHandle*, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final) {
    table->arcsA[arc] = static_cast<u8>(label);
    StoreU16At(table->arcsB, arc, static_cast<u16>((offset & 0x7FFFu) | (final ? 0x8000u : 0u)));
}
u16 ArcLayout1_label(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return table->arcsA[arc];
}
u32 ArcLayout1_offset(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return LoadU16At(table->arcsB, arc) & 0x7FFFu;
}
bool ArcLayout1_isFinal(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return (LoadU16At(table->arcsB, arc) & 0x8000u) != 0;
}

// ---- Layout 2: u8 label bits 0-6, final bit 7; u16 offset ------------------------------

void ArcLayout2_setArc(EngineHandle*, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final) {
    table->arcsA[arc] = static_cast<u8>((label & 0x7Fu) | (final ? 0x80u : 0u));
    StoreU16At(table->arcsB, arc, static_cast<u16>(offset));
}
u16 ArcLayout2_label(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return table->arcsA[arc] & 0x7Fu;
}
u32 ArcLayout2_offset(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return LoadU16At(table->arcsB, arc);
}
bool ArcLayout2_isFinal(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return (table->arcsA[arc] & 0x80u) != 0;
}

// ---- Layout 3: segments, each with u16 offsets and u8 label bits 0-6 / final bit 7 --------

ArcSegment* ArcLayout3_findSegment(const PackedArcTable* table, u32 arc) {
    u32 low = 0;
    u32 high = table->segmentCount;
    while (low < high) {
        u32 middle = (low + high) / 2;
        ArcSegment* segment = &table->segments[middle];
        if (arc < segment->firstArc) {
            high = middle;
        } else if (arc >= segment->endArc) {
            low = middle + 1;
        } else {
            return segment;
        }
    }
    return nullptr;
}

void ArcLayout3_setArc(EngineHandle*, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final) {
    ArcSegment* segment = ArcLayout3_findSegment(table, arc);
    if (segment == nullptr) {
        return;
    }
    u32 at = arc - segment->firstArc;
    segment->labels[at] = static_cast<u8>((label & 0x7Fu) | (final ? 0x80u : 0u));
    StoreU16At(segment->offsets, at, static_cast<u16>(offset));
}
u16 ArcLayout3_label(EngineHandle*, const PackedArcTable* table, u32 arc) {
    const ArcSegment* segment = ArcLayout3_findSegment(table, arc);
    return segment == nullptr ? 0 : segment->labels[arc - segment->firstArc] & 0x7Fu;
}
u32 ArcLayout3_offset(EngineHandle*, const PackedArcTable* table, u32 arc) {
    const ArcSegment* segment = ArcLayout3_findSegment(table, arc);
    return segment == nullptr ? 0 : LoadU16At(segment->offsets, arc - segment->firstArc);
}
bool ArcLayout3_isFinal(EngineHandle*, const PackedArcTable* table, u32 arc) {
    const ArcSegment* segment = ArcLayout3_findSegment(table, arc);
    return segment != nullptr && (segment->labels[arc - segment->firstArc] & 0x80u) != 0;
}

bool ArcLayout3_hasValue1(EngineHandle*, const PackedArcTable* table) {
    return table->withValue1 != 0;
}
void ArcLayout3_setValue1(EngineHandle*, PackedArcTable* table, u32 arc, u8 value) {
    ArcSegment* segment = ArcLayout3_findSegment(table, arc);
    if (segment != nullptr && segment->value1 != nullptr && HasArrayValue(table, arc)) {
        segment->value1[arc - segment->firstArc] = value;
    }
}
u8 ArcLayout3_value1(EngineHandle*, const PackedArcTable* table, u32 arc) {
    const ArcSegment* segment = ArcLayout3_findSegment(table, arc);
    if (segment == nullptr || segment->value1 == nullptr || !HasArrayValue(table, arc)) {
        return 0;
    }
    return segment->value1[arc - segment->firstArc];
}
bool ArcLayout3_hasValue2(EngineHandle*, const PackedArcTable* table) {
    return table->withValue2 != 0;
}
void ArcLayout3_setValue2(EngineHandle*, PackedArcTable* table, u32 arc, u8 value) {
    ArcSegment* segment = ArcLayout3_findSegment(table, arc);
    if (segment != nullptr && segment->value2 != nullptr && HasArrayValue(table, arc)) {
        segment->value2[arc - segment->firstArc] = value;
    }
}
u8 ArcLayout3_value2(EngineHandle*, const PackedArcTable* table, u32 arc) {
    const ArcSegment* segment = ArcLayout3_findSegment(table, arc);
    if (segment == nullptr || segment->value2 == nullptr || !HasArrayValue(table, arc)) {
        return 0;
    }
    return segment->value2[arc - segment->firstArc];
}

// ---- Layout 5: 3 bytes per arc (17-bit offset, 7-bit label), final bitmap ----------------

void ArcLayout5_setArc(EngineHandle*, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final) {
    u8* record = table->arcsA + static_cast<size_t>(arc) * 3u;
    record[0] = static_cast<u8>(offset);
    record[1] = static_cast<u8>(offset >> 8);
    record[2] = static_cast<u8>(((label & 0x7Fu) << 1) | ((offset >> 16) & 1u));
    u8 bit = static_cast<u8>(1u << (arc % 8u));
    u8& bits = table->arcsB[arc / 8u];
    bits = static_cast<u8>(final ? (bits | bit) : (bits & ~bit));
}
u16 ArcLayout5_label(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return table->arcsA[static_cast<size_t>(arc) * 3u + 2u] >> 1;
}
u32 ArcLayout5_offset(EngineHandle*, const PackedArcTable* table, u32 arc) {
    const u8* record = table->arcsA + static_cast<size_t>(arc) * 3u;
    return static_cast<u32>(record[0]) | (static_cast<u32>(record[1]) << 8) |
           ((static_cast<u32>(record[2]) & 1u) << 16);
}
bool ArcLayout5_isFinal(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return ((table->arcsB[arc / 8u] >> (arc % 8u)) & 1u) != 0;
}

// ---- Layout 6 (and 0): u32 offset bits 0-22, final bit 23, label bits 24-31 ---------------

void ArcLayout6_setArc(EngineHandle*, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final) {
    StoreU32At(table->arcsA, arc,
               (offset & ARC_WORD_MAX_OFFSET) | (final ? 0x800000u : 0u) | ((label & 0xFFu) << 24));
}
u16 ArcLayout6_label(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return static_cast<u16>(LoadU32At(table->arcsA, arc) >> 24);
}
u32 ArcLayout6_offset(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return LoadU32At(table->arcsA, arc) & ARC_WORD_MAX_OFFSET;
}
bool ArcLayout6_isFinal(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return (LoadU32At(table->arcsA, arc) & 0x800000u) != 0;
}

// ---- Layout 7: u32 offset bits 0-30, final bit 31; u16 label ------------------------------

void ArcLayout7_setArc(EngineHandle*, PackedArcTable* table, u32 arc, u32 label, u32 offset,
                       u8 final) {
    StoreU32At(table->arcsA, arc, (offset & ARC_WIDE_MAX_OFFSET) | (final ? 0x80000000u : 0u));
    StoreU16At(table->arcsB, arc, static_cast<u16>(label));
}
u16 ArcLayout7_label(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return LoadU16At(table->arcsB, arc);
}
u32 ArcLayout7_offset(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return LoadU32At(table->arcsA, arc) & ARC_WIDE_MAX_OFFSET;
}
bool ArcLayout7_isFinal(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return (LoadU32At(table->arcsA, arc) & 0x80000000u) != 0;
}

// ---- Values over the plain arrays ------------------------------------------------------

bool PackedArcTable_hasValue1(EngineHandle*, const PackedArcTable* table) {
    return table->withValue1 != 0;
}
void PackedArcTable_setValue1(EngineHandle*, PackedArcTable* table, u32 arc, u8 value) {
    if (table->value1Array != nullptr && HasArrayValue(table, arc)) {
        table->value1Array[arc] = value;
    }
}
u8 PackedArcTable_value1(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return (table->value1Array != nullptr && HasArrayValue(table, arc)) ? table->value1Array[arc]
                                                                         : 0;
}
u8 PackedArcTable_noValue1(EngineHandle*, const PackedArcTable*, u32) { return 0; }
bool PackedArcTable_hasValue2(EngineHandle*, const PackedArcTable* table) {
    return table->withValue2 != 0;
}
void PackedArcTable_setValue2(EngineHandle*, PackedArcTable* table, u32 arc, u8 value) {
    if (table->value2Array != nullptr && HasArrayValue(table, arc)) {
        table->value2Array[arc] = value;
    }
}
u8 PackedArcTable_value2(EngineHandle*, const PackedArcTable* table, u32 arc) {
    return (table->value2Array != nullptr && HasArrayValue(table, arc)) ? table->value2Array[arc]
                                                                         : 0;
}
u8 PackedArcTable_noValue2(EngineHandle*, const PackedArcTable*, u32) { return 0; }

// ---- Layout capacities -----------------------------------------------------------------

u32 PackedArcTable_layoutMaxOffset(u32 layout) {
    switch (layout) {
        case ARC_LAYOUT_BYTE_LABEL: return 0x7FFFu;
        case ARC_LAYOUT_FLAGGED_LABEL: return 0xFFFFu;
        case ARC_LAYOUT_SEGMENTED: return 0xFFFFu;
        case ARC_LAYOUT_PACKED3: return 0x1FFFFu;
        case ARC_LAYOUT_NONE:
        case ARC_LAYOUT_WORD: return ARC_WORD_MAX_OFFSET;
        case ARC_LAYOUT_WIDE: return ARC_WIDE_MAX_OFFSET;
        default: return 0;
    }
}

u32 PackedArcTable_layoutMaxLabel(u32 layout) {
    switch (layout) {
        case ARC_LAYOUT_BYTE_LABEL: return 0xFFu;
        case ARC_LAYOUT_FLAGGED_LABEL:
        case ARC_LAYOUT_SEGMENTED:
        case ARC_LAYOUT_PACKED3: return 0x7Fu;
        case ARC_LAYOUT_NONE:
        case ARC_LAYOUT_WORD: return 0xFFu;
        case ARC_LAYOUT_WIDE: return 0xFFFFu;
        default: return 0;
    }
}

// ---- Init and free -------------------------------------------------------------------------

namespace {

void InstallLayout(PackedArcTable* table, u32 layout) {
    switch (layout) {
        case ARC_LAYOUT_BYTE_LABEL:
            table->setArc = ArcLayout1_setArc;
            table->label = ArcLayout1_label;
            table->offset = ArcLayout1_offset;
            table->isFinal = ArcLayout1_isFinal;
            break;
        case ARC_LAYOUT_FLAGGED_LABEL:
            table->setArc = ArcLayout2_setArc;
            table->label = ArcLayout2_label;
            table->offset = ArcLayout2_offset;
            table->isFinal = ArcLayout2_isFinal;
            break;
        case ARC_LAYOUT_SEGMENTED:
            table->setArc = ArcLayout3_setArc;
            table->label = ArcLayout3_label;
            table->offset = ArcLayout3_offset;
            table->isFinal = ArcLayout3_isFinal;
            break;
        case ARC_LAYOUT_PACKED3:
            table->setArc = ArcLayout5_setArc;
            table->label = ArcLayout5_label;
            table->offset = ArcLayout5_offset;
            table->isFinal = ArcLayout5_isFinal;
            break;
        case ARC_LAYOUT_WIDE:
            table->setArc = ArcLayout7_setArc;
            table->label = ArcLayout7_label;
            table->offset = ArcLayout7_offset;
            table->isFinal = ArcLayout7_isFinal;
            break;
        default:  // 6 and 0
            table->setArc = ArcLayout6_setArc;
            table->label = ArcLayout6_label;
            table->offset = ArcLayout6_offset;
            table->isFinal = ArcLayout6_isFinal;
            break;
    }
    if (layout == ARC_LAYOUT_SEGMENTED) {
        table->hasValue1 = ArcLayout3_hasValue1;
        table->setValue1 = ArcLayout3_setValue1;
        table->value1 = table->withValue1 ? ArcLayout3_value1 : PackedArcTable_noValue1;
        table->hasValue2 = ArcLayout3_hasValue2;
        table->setValue2 = ArcLayout3_setValue2;
        table->value2 = table->withValue2 ? ArcLayout3_value2 : PackedArcTable_noValue2;
    } else {
        table->hasValue1 = PackedArcTable_hasValue1;
        table->setValue1 = PackedArcTable_setValue1;
        table->value1 = table->withValue1 ? PackedArcTable_value1 : PackedArcTable_noValue1;
        table->hasValue2 = PackedArcTable_hasValue2;
        table->setValue2 = PackedArcTable_setValue2;
        table->value2 = table->withValue2 ? PackedArcTable_value2 : PackedArcTable_noValue2;
    }
}

bool FailInit(EngineHandle* engine, PackedArcTable* table, i32 code) {
    if (code != QR_ERR_NONE) {
        RecordError(engine, code);
    }
    std::memset(table, 0, sizeof(*table));
    return false;
}

// Layout 3: the segment array (with the alphabet behind it unless mapped),
// then one block per segment.
bool InitSegmented(EngineHandle* engine, PackedArcTable* table, u32 budget) {
    u32 perArc = ArcLayout3_bytesPerArc(table->withValue1, table->withValue2);
    u32 arcsPerSegment = budget / perArc;
    if (arcsPerSegment == 0) {
        // No segment can hold an arc: the block size cannot be met.
        return FailInit(engine, table, ERR_BLOCK_LIMIT);
    }
    u64 arcs = static_cast<u64>(table->arcCount) + 1u;
    u64 count = (arcs + arcsPerSegment - 1u) / arcsPerSegment;
    u64 segmentBytes = count * sizeof(ArcSegment);
    u64 bytes = segmentBytes + (table->mapped ? 0u : 2u * static_cast<u64>(table->alphabetSize));
    if (bytes > 0xFFFFFFFFull) {
        return FailInit(engine, table, QR_ERR_IO_FAILURE);
    }
    auto* block = static_cast<u8*>(Mem(engine)->calloc(engine, static_cast<u32>(bytes), 0, 0));
    if (block == nullptr) {
        return FailInit(engine, table, QR_ERR_NONE);
    }
    table->block = block;
    table->segments = reinterpret_cast<ArcSegment*>(block);
    table->segmentCount = static_cast<u32>(count);
    if (!table->mapped) {
        table->alphabet = block + segmentBytes;
    }
    for (u32 s = 0; s < table->segmentCount; ++s) {
        ArcSegment& segment = table->segments[s];
        segment.firstArc = s * arcsPerSegment;
        u64 end = static_cast<u64>(segment.firstArc) + arcsPerSegment;
        segment.endArc = static_cast<u32>(end < arcs ? end : arcs);
        if (table->mapped) {
            continue;
        }
        u32 m = segment.endArc - segment.firstArc;
        u32 valueBytes = s + 1 == table->segmentCount ? m - 1u : m;
        u32 size = 3u * m + (table->withValue1 ? valueBytes : 0u) +
                   (table->withValue2 ? valueBytes : 0u);
        auto* own = static_cast<u8*>(Mem(engine)->calloc(engine, size, 0, 0));
        if (own == nullptr) {
            for (u32 back = s; back-- > 0;) {
                Mem(engine)->free(engine, table->segments[back].offsets);
            }
            Mem(engine)->free(engine, block);
            return FailInit(engine, table, QR_ERR_NONE);
        }
        segment.offsets = own;
        segment.labels = own + 2u * m;
        u8* values = segment.labels + m;
        if (table->withValue1) {
            segment.value1 = values;
            values += valueBytes;
        }
        if (table->withValue2) {
            segment.value2 = values;
        }
    }
    return true;
}

}  // namespace

bool PackedArcTable_init(EngineHandle* engine, PackedArcTable* table, u32 layout, u16 alphabetSize,
                         u32 arcCount, u8 hasValue1, u8 hasValue2, u32 segmentBudget, u8 mapped) {
    std::memset(table, 0, sizeof(*table));
    u32 maxLabel = PackedArcTable_layoutMaxLabel(layout);
    if (layout == 4 || maxLabel == 0) {
        return FailInit(engine, table, QR_ERR_INVALID_VALUE);
    }
    // Labels are indexes below L, so L may exceed the largest label by one.
    if (alphabetSize > maxLabel + 1u) {
        return FailInit(engine, table, QR_ERR_INVALID_VALUE);
    }
    // Every table has its root; n + 1 arcs must be countable.
    if (arcCount == 0 || arcCount == 0xFFFFFFFFu) {
        return FailInit(engine, table, QR_ERR_IO_FAILURE);
    }
    table->alphabetSize = alphabetSize;
    table->arcCount = arcCount;
    table->mapped = mapped ? 1 : 0;
    table->withValue1 = hasValue1 ? 1 : 0;
    table->withValue2 = hasValue2 ? 1 : 0;
    InstallLayout(table, layout);
    if (layout == ARC_LAYOUT_SEGMENTED) {
        if (!InitSegmented(engine, table, segmentBudget)) {
            return false;
        }
        return true;
    }
    if (table->mapped) {
        return true;
    }

    u64 arcs = static_cast<u64>(arcCount) + 1u;
    u64 n = arcCount;
    u64 alphabetBytes = 2u * static_cast<u64>(alphabetSize);
    u64 valueBytes = (table->withValue1 ? n : 0u) + (table->withValue2 ? n : 0u);
    u64 size = 0;
    switch (layout) {
        case ARC_LAYOUT_BYTE_LABEL:
        case ARC_LAYOUT_FLAGGED_LABEL: size = alphabetBytes + 3u * arcs + valueBytes; break;
        case ARC_LAYOUT_PACKED3:
            size = alphabetBytes + 3u * arcs + (n + 8u) / 8u + valueBytes;
            break;
        case ARC_LAYOUT_WIDE: size = Pad4(alphabetBytes) + 6u * arcs + valueBytes; break;
        default: size = 4u * arcs + alphabetBytes + valueBytes; break;  // 6 and 0
    }
    if (size > 0xFFFFFFFFull) {
        return FailInit(engine, table, QR_ERR_IO_FAILURE);
    }
    auto* block = static_cast<u8*>(Mem(engine)->calloc(engine, static_cast<u32>(size), 0, 0));
    if (block == nullptr) {
        if (layout == ARC_LAYOUT_WIDE) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);  // the wide layout reports its block too
        }
        return FailInit(engine, table, QR_ERR_NONE);
    }
    table->block = block;
    u8* at = block;
    switch (layout) {
        case ARC_LAYOUT_BYTE_LABEL:
        case ARC_LAYOUT_FLAGGED_LABEL:
            table->alphabet = at;
            at += alphabetBytes;
            table->arcsB = at;
            at += 2u * arcs;
            table->arcsA = at;
            at += arcs;
            break;
        case ARC_LAYOUT_PACKED3:
            table->alphabet = at;
            at += alphabetBytes;
            table->arcsA = at;
            at += 3u * arcs;
            table->arcsB = at;
            at += (n + 8u) / 8u;
            break;
        case ARC_LAYOUT_WIDE:
            table->alphabet = at;
            at += Pad4(alphabetBytes);
            table->arcsA = at;
            at += 4u * arcs;
            table->arcsB = at;
            at += 2u * arcs;
            break;
        default:
            table->arcsA = at;
            at += 4u * arcs;
            table->alphabet = at;
            at += alphabetBytes;
            break;
    }
    if (table->withValue1) {
        table->value1Array = at;
        at += n;
    }
    if (table->withValue2) {
        table->value2Array = at;
    }
    return true;
}

void PackedArcTable_free(EngineHandle* engine, PackedArcTable* table) {
    if (table->segments != nullptr && !table->mapped) {
        for (u32 s = table->segmentCount; s-- > 0;) {
            if (table->segments[s].offsets != nullptr) {
                Mem(engine)->free(engine, table->segments[s].offsets);
            }
        }
    }
    if (table->block != nullptr) {
        Mem(engine)->free(engine, table->block);
    }
    std::memset(table, 0, sizeof(*table));
}

// ---- Layout choice and counts --------------------------------------------------------------

u32 PackedArcTable_chooseLayout(EngineHandle*, u32 alphabetSize, u32 offsetBits,
                                u32 segmentBudget) {
    u32 layout;
    if (segmentBudget != 0) {
        layout = (alphabetSize <= 128 && offsetBits <= 16) ? ARC_LAYOUT_SEGMENTED : ARC_LAYOUT_NONE;
    } else if (alphabetSize >= 255) {
        layout = ARC_LAYOUT_WIDE;
    } else if (alphabetSize <= 128 && offsetBits <= 16) {
        layout = ARC_LAYOUT_FLAGGED_LABEL;
    } else if (offsetBits <= 15) {
        layout = ARC_LAYOUT_BYTE_LABEL;
    } else if (alphabetSize <= 128 && offsetBits <= 17) {
        layout = ARC_LAYOUT_PACKED3;
    } else {
        layout = ARC_LAYOUT_WORD;
    }
    // Layouts 6 and 0 hold 23-bit offsets; wider ones need layout 7.
    if ((layout == ARC_LAYOUT_WORD || layout == ARC_LAYOUT_NONE) && offsetBits > 23) {
        layout = ARC_LAYOUT_WIDE;
    }
    return layout;
}

u32 PackedArcTable_getLayout(EngineHandle*, const PackedArcTable* table) {
    if (table->setArc == ArcLayout1_setArc) return ARC_LAYOUT_BYTE_LABEL;
    if (table->setArc == ArcLayout2_setArc) return ARC_LAYOUT_FLAGGED_LABEL;
    if (table->setArc == ArcLayout3_setArc) return ARC_LAYOUT_SEGMENTED;
    if (table->setArc == ArcLayout5_setArc) return ARC_LAYOUT_PACKED3;
    if (table->setArc == ArcLayout6_setArc) return ARC_LAYOUT_WORD;
    if (table->setArc == ArcLayout7_setArc) return ARC_LAYOUT_WIDE;
    return 0;
}

u32 ArcAnyReader::label(size_t i) const {
    return table->label(engine, table, static_cast<u32>(i));
}
u32 ArcAnyReader::offset(size_t i) const {
    return table->offset(engine, table, static_cast<u32>(i));
}
bool ArcAnyReader::isFinal(size_t i) const {
    return table->isFinal(engine, table, static_cast<u32>(i));
}

u32 PackedArcTable_maxOffset(EngineHandle* engine, const PackedArcTable* table) {
    return PackedArcTable_withReader(engine, table, [table](const auto& arcs) {
        u32 largest = 0;
        for (u32 i = 0; i < table->arcCount; ++i) {
            const u32 o = arcs.offset(i);
            largest = o > largest ? o : largest;
        }
        return largest;
    });
}

u32 PackedArcTable_countWords(EngineHandle* engine, const PackedArcTable* table) {
    u32 words = 0;
    for (u32 i = 0; i < table->arcCount; ++i) {
        if (table->isFinal(engine, table, i)) {
            ++words;
        }
    }
    return words;
}

// The first arc of each level has its first child at the first arc of the
// next level, so jumping by offsets from the root visits one arc per level.
u32 PackedArcTable_countAllLevels(EngineHandle* engine, const PackedArcTable* table) {
    u64 position = 0;
    u32 levels = 0;
    while (position < table->arcCount) {
        u32 o = table->offset(engine, table, static_cast<u32>(position));
        if (o == 0) {
            break;  // not a table that check accepts; never loop on it
        }
        position += o;
        ++levels;  // at most one per arc
    }
    return levels;
}

u16 PackedArcTable_countLevels(EngineHandle* engine, const PackedArcTable* table) {
    const u32 levels = PackedArcTable_countAllLevels(engine, table);
    return static_cast<u16>(levels < 0xFFFFu ? levels : 0xFFFFu);
}

// ---- Check ---------------------------------------------------------------------------------

namespace {

// The arcs of a table, read through A, are those of a trie in breadth-first
// order. With first(i) = i + o(i): o(0) = 1; first(i) more than i for every
// real arc, never decreasing; first(n) = n (so that no first child lies past
// n). The children of arc i are then [first(i), first(i + 1)), and every arc
// but the root has one parent before it. An arc is the first of its
// siblings exactly when it is some first(p); every other arc's label is
// above its left neighbour's, and every label indexes the alphabet.
//
// One pass over windows of kCheckWindow arcs, aligned on multiples of it,
// with two cursors that only move forward. The parent cursor marks the
// first-child positions of the next window (the parents are met in order,
// since first() never decreases in a table that passes) while the child
// cursor checks the arcs of this window against their left neighbours with
// no branch that depends on the data: each test gives a value whose sign
// bit means refusal, OR-ed together and looked at once per window. For arc
// i of 1 to n - 1:
//   o(i) - 1                  negative when o(i) = 0;
//   o(i) + 1 - o(i - 1)       arc i - 1's child count, negative when
//                             first(i) < first(i - 1) (offsets hold at most
//                             31 bits; the one wrap, o(i - 1) = 0, is
//                             refused by the first test);
//   label(i) > L - 1          all bits set when the label is beyond the
//                             alphabet;
//   label(i) <= label(i - 1)  all bits set when siblings do not ascend, kept
//                             only when i is not a first child.
// The last pair, first(n - 1) <= first(n) = n, is o(n - 1) <= 1. With first()
// non-decreasing up to first(n) = n, every first(i) is at most n.
//
// Marks. A mark is a byte, 0 at a first child; position x has two: bytes x
// mod S and x mod S + S of a buffer of 2 S bytes (S a power of two), both
// 0xFF until a parent marks x. A parent p marks byte (p mod S) + (o(p) mod
// S), which is one of the two (o(p) mod S is the low bits of the reader's
// markField), so that marking is one load and one store, and a child reads
// both bytes. A window and the next one hold distinct positions modulo S; a
// window's marks are set to 0xFF before its parents are met. A table of up
// to kSmallTableArcs arcs takes S = 2^13, two windows: its 16 KiB buffer
// lies on the stack, so that a small thread's stack is enough for every
// load. A larger one takes S = 2^16 (2^15 in layout 1, whose offsets have 15
// bits), 128 KiB from the engine's memory: over a large table, marks of two
// windows make the pass half as slow again.
//
// Whatever the bytes, every read stays inside arcs 0 to n and every mark
// inside the buffer: a parent is read only while the first child of the one
// before it lies below the next window's end, which is at most n, and a
// parent's mark byte is below 2 S. A table whose first() decreases can
// leave marks where its children do not lie; it is refused by the second
// test whatever its marks.
constexpr u32 kCheckWindow = 4096;
constexpr u32 kCheckParentRun = 16;  // parents marked between two tests of the cursor
constexpr u32 kSmallMarkBits = 13;   // S of the tables of up to kSmallTableArcs arcs
constexpr u32 kSmallTableArcs = 1u << 16;

template <typename A, u32 kMarkBits>
struct FirstChildMarks {
    static constexpr size_t kSpan = size_t{1} << kMarkBits;
    static_assert(kSpan % kCheckWindow == 0 && kSpan >= 2u * kCheckWindow);
    static_assert(A::kMarkBits >= kMarkBits, "markField must hold the low bits of S");
    // o(p) mod S, from the low bits the layout's reader gives cheaply.
    static u32 field(const A& reader, size_t p) {
        return reader.markField(p) & static_cast<u32>(kSpan - 1u);
    }
    A arcs;
    u8* marks;      // 2 kSpan bytes
    size_t parent;  // the next parent to mark

    // Marks the first children of the kRun parents from the cursor when the
    // last one's lies below limit (so that all do in a table that passes) and
    // they fit the buffer; false, marking nothing, when not.
    bool markRun(size_t limit) {
        constexpr u32 kRun = kCheckParentRun;
        const A reader = arcs;  // kept apart from the bytes that the stores below write
        const size_t p = parent;
        const size_t at = p & (kSpan - 1u);
        if (p + kRun > limit || at > kSpan - kRun ||
            p + kRun - 1u + reader.offset(p + kRun - 1u) >= limit) {
            return false;
        }
        // All the loads before any store: the marks are bytes, which the
        // compiler must otherwise take to overlap the arcs.
        u32 fields[kRun];
        for (u32 k = 0; k < kRun; ++k) {
            fields[k] = field(reader, p + k);
        }
        u8* const run = marks + at;
        for (u32 k = 0; k < kRun; ++k) {
            run[k + fields[k]] = 0;
        }
        parent = p + kRun;
        return true;
    }

    // Marks every first child below limit that is not marked yet.
    void markUpTo(size_t limit) {
        while (markRun(limit)) {
        }
        for (;;) {
            const size_t first = parent + arcs.offset(parent);
            if (first >= limit) {
                break;
            }
            marks[(parent & (kSpan - 1u)) + field(arcs, parent)] = 0;
            ++parent;
        }
    }

    // Unmarks the positions [low, high) of one window.
    void clear(size_t low, size_t high) {
        u8* const at = marks + (low & (kSpan - 1u));
        std::memset(at, 0xFF, high - low);
        std::memset(at + kSpan, 0xFF, high - low);
    }
};

// The tests of arcs [low, high) of one window, arc by arc: the refusal bit
// (0x80000000) or 0.
template <size_t kSpan, typename A>
u32 CheckSiblings(const A& arcs, size_t low, size_t high, const u8* marks, i32 lastLabel) {
    const u8* const lowMarks = marks + (low & (kSpan - 1u));  // the marks of low
    u32 refused = 0;
    for (size_t i = low; i < high; ++i) {
        const u32 offset = arcs.offset(i);
        const u32 before = arcs.offset(i - 1u);
        const i32 label = static_cast<i32>(arcs.label(i));
        const i32 left = static_cast<i32>(arcs.label(i - 1u));
        // 0 or all bits set, as the two mark bytes are.
        const u32 notFirst = static_cast<u32>(
            static_cast<i32>(static_cast<i8>(lowMarks[i - low] & lowMarks[i - low + kSpan])));
        const u32 descends = label > left ? 0u : ~0u;
        const u32 beyond = label > lastLabel ? ~0u : 0u;
        refused |= (offset - 1u) | (offset + 1u - before) | beyond | (descends & notFirst);
    }
    return refused & 0x80000000u;
}

// The tests of one window, whose next window's first children the parent
// cursor marks up to limit afterwards; layout 6 on a host with 256-bit
// vectors has a kernel of its own below, which marks them as it goes.
template <typename A, u32 kBits>
u32 CheckWindow(const A& arcs, size_t low, size_t high, const u8* marks, i32 lastLabel,
                FirstChildMarks<A, kBits>*, size_t, bool) {
    return CheckSiblings<FirstChildMarks<A, kBits>::kSpan>(arcs, low, high, marks, lastLabel);
}

#if QR_ARC_CHECK_AVX2

// Layout 6, 32 arcs a step: the offset tests on eight 32-bit words a
// vector, the label tests on the 32 labels packed into bytes in arc order;
// (a) and (b) above as one: o(i) + 1 - max(o(i - 1), 2) is negative exactly
// when o(i) = 0 or first(i) < first(i - 1). Each step also marks up to 32
// parents of the next window, so that their loads and stores overlap the
// vector work. Checks from *from while 32 arcs remain below high and leaves
// *from at the first arc it has not checked. lastLabel >= 0.
template <u32 kBits>
__attribute__((target("avx2"))) u32 CheckWordArcsAvx2(
    const ArcLayout6Reader& arcs, size_t* from, size_t high, const u8* marks, i32 lastLabel,
    FirstChildMarks<ArcLayout6Reader, kBits>* parents, size_t limit) {
    constexpr size_t kSpan = FirstChildMarks<ArcLayout6Reader, kBits>::kSpan;
    const __m256i offsetMask = _mm256_set1_epi32(static_cast<int>(ARC_WORD_MAX_OFFSET));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i two = _mm256_set1_epi32(2);
    // packs work within 128-bit lanes: this puts the eight groups of four
    // labels back in arc order.
    const __m256i laneOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i offsets = _mm256_setzero_si256();
    __m256i order = _mm256_setzero_si256();
    __m256i largest = _mm256_setzero_si256();
    size_t i = *from;
    // The labels of the step before; only the last byte is used: the left
    // neighbour of the first arc.
    __m256i labels =
        _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(arcs.label(i - 1u) << 24));
    const u8* lowMarks = marks + (i & (kSpan - 1u));
    for (; i + 32u <= high; i += 32u, lowMarks += 32) {
        const u8* words = arcs.a + i * 4u;
        __m256i label[4];
        for (int j = 0; j < 4; ++j) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 32 * j));
            const __m256i before =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 32 * j - 4));
            const __m256i o = _mm256_and_si256(w, offsetMask);
            const __m256i q = _mm256_and_si256(before, offsetMask);
            offsets = _mm256_or_si256(
                offsets, _mm256_sub_epi32(_mm256_add_epi32(o, one), _mm256_max_epu32(q, two)));
            label[j] = _mm256_srli_epi32(w, 24);
        }
        const __m256i now = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packs_epi32(label[0], label[1]),
                                _mm256_packs_epi32(label[2], label[3])),
            laneOrder);
        const __m256i left =
            _mm256_alignr_epi8(now, _mm256_permute2x128_si256(labels, now, 0x21), 15);
        labels = now;
        largest = _mm256_max_epu8(largest, now);
        const __m256i descends = _mm256_cmpeq_epi8(_mm256_max_epu8(now, left), left);
        const __m256i notFirst = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lowMarks)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lowMarks + kSpan)));
        order = _mm256_or_si256(order, _mm256_and_si256(descends, notFirst));
        parents->markRun(limit);
        parents->markRun(limit);
    }
    *from = i;
    __m128i top =
        _mm_max_epu8(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 8));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
    const bool refused = _mm256_movemask_ps(_mm256_castsi256_ps(offsets)) != 0 ||
                         _mm256_movemask_epi8(order) != 0 ||
                         static_cast<i32>(_mm_cvtsi128_si32(top) & 0xFF) > lastLabel;
    return refused ? 0x80000000u : 0u;
}

template <u32 kBits>
u32 CheckWindow(const ArcLayout6Reader& arcs, size_t low, size_t high, const u8* marks,
                i32 lastLabel, FirstChildMarks<ArcLayout6Reader, kBits>* parents, size_t limit,
                bool vectors) {
    u32 refused = 0;
    if (vectors && lastLabel >= 0) {
        refused = CheckWordArcsAvx2(arcs, &low, high, marks, lastLabel, parents, limit);
    }
    return refused | CheckSiblings<FirstChildMarks<ArcLayout6Reader, kBits>::kSpan>(
                         arcs, low, high, marks, lastLabel);
}

#endif  // QR_ARC_CHECK_AVX2

// The pass over the arcs with marks of 2^kBits positions in marks.
template <u32 kBits, typename A>
bool CheckArcsWith(const A& arcs, u32 n, u32 alphabetSize, u8* marks) {
#if QR_ARC_CHECK_AVX2
    const bool vectors = __builtin_cpu_supports("avx2");
#else
    const bool vectors = false;
#endif
    FirstChildMarks<A, kBits> parents{arcs, marks, 0};
    const i32 lastLabel = static_cast<i32>(alphabetSize) - 1;  // -1 for an empty alphabet
    size_t high = kCheckWindow < n ? kCheckWindow : n;
    parents.clear(1, high);
    parents.markUpTo(high);
    for (size_t low = 1; low < n;) {
        const size_t next = high + kCheckWindow < n ? high + kCheckWindow : n;
        parents.clear(high, next);
        const u32 refused = CheckWindow(arcs, low, high, marks, lastLabel, &parents, next, vectors);
        parents.markUpTo(next);
        if (refused != 0) {
            return false;
        }
        low = high;
        high = next;
    }
    return true;
}

// The result of the check: refused, passed, or no memory for the marks.
enum class CheckResult { kRefused, kPassed, kNoMemory };

template <typename A>
CheckResult CheckArcs(EngineHandle* engine, const A& arcs, u32 n, u32 alphabetSize) {
    if (arcs.offset(0) != 1 || arcs.isFinal(0) || arcs.offset(n) != 0 ||
        arcs.offset(n - 1) > 1) {
        return CheckResult::kRefused;
    }
    bool passed;
    if (n <= kSmallTableArcs) {
        alignas(64) u8 marks[2u << kSmallMarkBits];
        passed = CheckArcsWith<kSmallMarkBits>(arcs, n, alphabetSize, marks);
    } else {
        constexpr u32 kBits = A::kMarkBits < 16 ? A::kMarkBits : 16;
        // On a 64-byte boundary, as the stack's marks are: the vector loads
        // of marks then never cross a cache line.
        constexpr uintptr_t kAlign = 64;
        auto* block = static_cast<u8*>(Mem(engine)->alloc(engine, (2u << kBits) + kAlign, 0, 0));
        if (block == nullptr) {
            return CheckResult::kNoMemory;
        }
        u8* marks = block + (kAlign - reinterpret_cast<uintptr_t>(block) % kAlign) % kAlign;
        passed = CheckArcsWith<kBits>(arcs, n, alphabetSize, marks);
        Mem(engine)->free(engine, block);
    }
    return passed ? CheckResult::kPassed : CheckResult::kRefused;
}

}  // namespace

bool PackedArcTable_check(EngineHandle* engine, const PackedArcTable* table) {
    const u32 n = table->arcCount;
    bool ok = n != 0 && table->setArc != nullptr;
    // The alphabet is strictly ascending.
    for (u32 k = 1; ok && k < table->alphabetSize; ++k) {
        ok = PackedArcTable_code(table, k) > PackedArcTable_code(table, k - 1);
    }
    CheckResult result = CheckResult::kRefused;
    if (ok) {
        result = PackedArcTable_withReader(engine, table, [&](const auto& arcs) {
            return CheckArcs(engine, arcs, n, table->alphabetSize);
        });
    }
    // The memory service has recorded a failed allocation.
    if (result == CheckResult::kRefused) {
        RecordError(engine, QR_ERR_IO_FAILURE);
    }
    return result == CheckResult::kPassed;
}

// ---- Build from a trie ----------------------------------------------------------------------

namespace {

// A stack (or an array that grows at its end) with room for kLocal entries
// in place, so that the usual compile allocates nothing but its table;
// beyond that it moves to the memory service, doubling.
template <typename T, u32 kLocal>
struct LocalStack {
    T local[kLocal];
    T* items = local;
    u32 count = 0;
    u32 capacity = kLocal;

    bool push(EngineHandle* engine, T value) {
        if (count == capacity) {
            const u64 grown = static_cast<u64>(capacity) * 2u;
            if (grown * sizeof(T) > 0xFFFFFFFFu) {
                RecordError(engine, QR_ERR_OUT_OF_MEMORY);
                return false;
            }
            T* block = static_cast<T*>(
                Mem(engine)->alloc(engine, static_cast<u32>(grown * sizeof(T)), 0, 0));
            if (block == nullptr) {
                return false;
            }
            std::memcpy(block, items, static_cast<size_t>(count) * sizeof(T));
            release(engine);
            items = block;
            capacity = static_cast<u32>(grown);
        }
        items[count++] = value;
        return true;
    }
    void release(EngineHandle* engine) {
        if (items != local) {
            Mem(engine)->free(engine, items);
        }
        items = local;
        capacity = kLocal;
    }
};

constexpr u32 kBuildDepth = 256;  // depths held in place
using PathStack = LocalStack<const TrieNode*, kBuildDepth>;
using LevelArray = LocalStack<u32, kBuildDepth + 2>;

// Pre-order walk of the nodes below the root: a node, then its children's
// subtrees in label order. visit(node, depth) sees the root's children at
// depth 1. False when the stack of ancestors cannot grow.
template <typename Visit>
bool PreOrder(EngineHandle* engine, const LinkedTrie* trie, PathStack* path, Visit visit) {
    path->count = 0;
    if (!path->push(engine, trie->root)) {
        return false;
    }
    const TrieNode* node = LinkedTrie_firstChild(trie, trie->root);
    for (;;) {
        if (node != nullptr) {
            visit(node, path->count);
            if (node->firstChild != TRIE_NO_LINK) {
                if (!path->push(engine, node)) {
                    return false;
                }
                node = LinkedTrie_firstChild(trie, node);
            } else {
                node = LinkedTrie_next(trie, node);
            }
            continue;
        }
        if (path->count == 1) {
            return true;
        }
        node = LinkedTrie_next(trie, path->items[--path->count]);
    }
}

// The alphabet index of each code of the trie, from a table over the
// codes' range (in place when the range is small). Every code of a node is
// in the alphabet.
struct SymbolIndex {
    static constexpr u32 kLocal = 512;
    u16 local[kLocal];
    u16* table = local;
    u32 low = 0;

    bool init(EngineHandle* engine, const LinkedTrie* trie) {
        if (trie->symbolCount == 0) {
            return true;
        }
        low = trie->symbols[0];
        const u32 span = static_cast<u32>(trie->symbols[trie->symbolCount - 1]) - low + 1u;
        if (span > kLocal) {
            table = static_cast<u16*>(Mem(engine)->alloc(engine, span * 2u, 0, 0));
            if (table == nullptr) {
                table = local;
                return false;
            }
        }
        for (u32 k = 0; k < trie->symbolCount; ++k) {
            table[trie->symbols[k] - low] = static_cast<u16>(k);
        }
        return true;
    }
    u32 of(u16 code) const { return table[code - low]; }
    void release(EngineHandle* engine) {
        if (table != local) {
            Mem(engine)->free(engine, table);
        }
        table = local;
    }
};

}  // namespace

// The table is the trie in breadth-first order (the order of
// LinkedTrie_linearize): the root, then each level in turn. With children
// in label order, a level lists its nodes in the lexical order of their
// paths, which is the order in which a pre-order walk meets them; so the
// arcs are numbered by two pre-order walks, which follow the trie's links
// in about the order its nodes were made, instead of a breadth-first chase
// through nodes all over memory. The first walk counts the nodes of each
// level; the second numbers the nodes of each level in the order it meets
// them and fills their arcs. When arc i at depth d is met, the nodes of
// depth d + 1 met so far are the children of the arcs before i on its
// level, so the start of level d + 1 plus their number is the index where
// arc i's children begin (what linearize's running child count gives).
// The trie is only read: a failure leaves it editable, as it was. Every
// offset is below n, so only a table of more than 2^23 arcs below 255 codes
// needs its largest offset measured (one more walk).
bool PackedArcTable_buildFromTrie(EngineHandle* engine, PackedArcTable* table, LinkedTrie* trie) {
    PathStack path;
    LevelArray levels;  // nodes per level, then the first arc of each level
    LevelArray next;    // the next arc of each level while numbering
    bool ok = levels.push(engine, 1u);  // the root's level
    // The visit clears ok when the levels cannot grow, so the walk's result
    // must not overwrite it.
    if (ok && !PreOrder(engine, trie, &path, [&](const TrieNode*, u32 depth) {
            while (ok && levels.count <= depth) {
                ok = levels.push(engine, 0u);
            }
            if (ok) {
                ++levels.items[depth];
            }
        })) {
        ok = false;
    }
    ok = ok && levels.push(engine, 0u);  // the level below the deepest
    u64 n = 0;
    for (u32 d = 0; ok && d < levels.count; ++d) {
        const u32 nodes = levels.items[d];
        levels.items[d] = static_cast<u32>(n);
        n += nodes;
        ok = next.push(engine, levels.items[d]);
    }
    const u16 alphabetSize = trie->symbolCount;
    u64 largest = n - 1u;
    if (ok && n > 0xFFFFFFFEu) {
        largest = static_cast<u64>(ARC_WIDE_MAX_OFFSET) + 1u;  // more arcs than a table holds
    } else if (ok && alphabetSize < 255 && largest > ARC_WORD_MAX_OFFSET) {
        largest = 1;  // the root's
        next.items[0] = 1;
        ok = PreOrder(engine, trie, &path, [&](const TrieNode*, u32 depth) {
            const u64 i = next.items[depth]++;
            const u64 offset = next.items[depth + 1] - i;
            if (offset > largest) {
                largest = offset;
            }
        });
        for (u32 d = 0; d < levels.count; ++d) {
            next.items[d] = levels.items[d];
        }
    }
    if (ok && largest > ARC_WIDE_MAX_OFFSET) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        ok = false;
    }
    const u32 layout = (alphabetSize >= 255 || largest > ARC_WORD_MAX_OFFSET) ? ARC_LAYOUT_WIDE
                                                                              : ARC_LAYOUT_WORD;
    const u8 kind = trie->nodeKind;
    const u32 arcs = static_cast<u32>(n);
    ok = ok && PackedArcTable_init(engine, table, layout, alphabetSize, arcs, kind >= 1 ? 1 : 0,
                                   kind >= 2 ? 1 : 0, 0, 0);
    SymbolIndex symbols;
    if (ok && !symbols.init(engine, trie)) {
        PackedArcTable_free(engine, table);
        ok = false;
    }
    if (!ok) {
        path.release(engine);
        levels.release(engine);
        next.release(engine);
        return false;
    }
    for (u32 k = 0; k < alphabetSize; ++k) {
        StoreU16At(table->alphabet, k, trie->symbols[k]);
    }
    const ArcSetArcFn setArc = table->setArc;
    auto fill = [&](const TrieNode* node, u32 i, u32 first) {
        setArc(engine, table, i, node == trie->root ? 0u : symbols.of(node->label), first - i,
               (node->flags & TRIE_FINAL) ? 1 : 0);
        if (kind >= 1) {
            table->setValue1(engine, table, i, node->value1);
        }
        if (kind >= 2) {
            table->setValue2(engine, table, i, node->value2);
        }
    };
    fill(trie->root, 0, 1);
    next.items[0] = 1;
    // The ancestors' stack cannot fail now: the first walk grew it to the
    // trie's depth.
    PreOrder(engine, trie, &path, [&](const TrieNode* node, u32 depth) {
        const u32 i = next.items[depth]++;
        fill(node, i, next.items[depth + 1]);
    });
    // The sentinel: the children of the last arcs end at n.
    setArc(engine, table, arcs, 0, next.items[levels.count - 1] - arcs, 0);
    symbols.release(engine);
    path.release(engine);
    levels.release(engine);
    next.release(engine);
    LinkedTrie_dropChildArrays(engine, trie);
    return true;
}

// ---- Expand into a trie ---------------------------------------------------------------------

namespace {

// Depth first from the root, the children of each arc in index order, with
// an explicit stack of the arcs whose children are being added.
bool Expand(EngineHandle* engine, const PackedArcTable* table, LinkedTrie* trie, u8 kind) {
    struct Frame {
        u32 next;  // the next child arc
        u32 end;   // one past the last child arc
        TrieNode* node;
    };
    u32 n = table->arcCount;
    WalkStack<Frame> stack;
    bool ok = stack.push(engine, Frame{table->offset(engine, table, 0),
                                       1u + table->offset(engine, table, 1), trie->root});
    while (ok && !stack.empty()) {
        Frame& frame = stack.top();
        if (frame.next >= frame.end) {
            stack.pop();
            continue;
        }
        u32 arc = frame.next++;
        TrieNode* parent = frame.node;
        u32 label = table->label(engine, table, arc);
        if (arc >= n || label >= table->alphabetSize) {
            RecordError(engine, QR_ERR_IO_FAILURE);
            ok = false;
            break;
        }
        u16 code = PackedArcTable_code(table, label);
        u8 final = table->isFinal(engine, table, arc) ? 1 : 0;
        TrieNode* child;
        if (kind == 0) {
            child = LinkedTrie_findOrAddChild0(engine, trie, parent, code, final);
        } else if (kind == 1) {
            child = LinkedTrie_findOrAddChild1(engine, trie, parent, code, final,
                                               table->value1(engine, table, arc));
        } else {
            child = LinkedTrie_findOrAddChild2(engine, trie, parent, code, final,
                                               table->value1(engine, table, arc),
                                               table->value2(engine, table, arc));
        }
        if (child == nullptr) {
            ok = false;
            break;
        }
        u32 first = arc + table->offset(engine, table, arc);
        u32 end = arc + 1u + table->offset(engine, table, arc + 1);
        if (end > first) {
            ok = stack.push(engine, Frame{first, end, child});
        }
    }
    stack.release(engine);
    return ok;
}

}  // namespace

bool PackedArcTable_expandPlain(EngineHandle* engine, const PackedArcTable* table,
                                LinkedTrie* trie) {
    return Expand(engine, table, trie, 0);
}

bool PackedArcTable_expandWithValue1(EngineHandle* engine, const PackedArcTable* table,
                                     LinkedTrie* trie) {
    return Expand(engine, table, trie, 1);
}

bool PackedArcTable_expandWithValues(EngineHandle* engine, const PackedArcTable* table,
                                     LinkedTrie* trie) {
    return Expand(engine, table, trie, 2);
}

bool PackedArcTable_expandIntoTrie(EngineHandle* engine, const PackedArcTable* table,
                                   LinkedTrie* trie) {
    switch (trie->nodeKind) {
        case 0: return PackedArcTable_expandPlain(engine, table, trie);
        case 1: return PackedArcTable_expandWithValue1(engine, table, trie);
        default: return PackedArcTable_expandWithValues(engine, table, trie);
    }
}

// ---- Word walk ------------------------------------------------------------------------------

namespace {

void ReleaseCursor(EngineHandle* engine, WordCursor* cursor) {
    WordCursorEntry* entry = cursor->stack;
    while (entry != nullptr) {
        WordCursorEntry* below = entry->next;
        Mem(engine)->free(engine, entry);
        entry = below;
    }
    cursor->stack = nullptr;
    cursor->depth = 0;
    cursor->tag = 0;
    Api(engine)->freeCursor(engine, cursor);
}

bool IsWordCursor(EngineHandle* engine, const PackedArcTable* table, const WordCursor* cursor) {
    return cursor != nullptr && Api(engine)->isCursor(engine, cursor) &&
           cursor->tag == WORD_CURSOR_TAG && cursor->table == table;
}

// One step of the pre-order walk that visits children from the last to the
// first: down to the last child, else to the previous sibling, else up.
// Ending the walk releases the cursor and clears the handle.
bool Step(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle) {
    WordCursor* cursor = *handle;
    u32 n = table->arcCount;
    u32 current = cursor->current;
    if (current >= n) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    u32 first = current + table->offset(engine, table, current);
    u32 end = current + 1u + table->offset(engine, table, current + 1);
    if (end > first) {
        auto* entry = static_cast<WordCursorEntry*>(
            Mem(engine)->alloc(engine, sizeof(WordCursorEntry), 0, 0));
        if (entry == nullptr) {
            return false;
        }
        entry->next = cursor->stack;
        entry->arc = current;
        cursor->stack = entry;
        ++cursor->depth;
        cursor->current = end - 1u;
        return true;
    }
    while (cursor->stack != nullptr) {
        u32 parent = cursor->stack->arc;
        if (parent >= n) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
        if (current != parent + table->offset(engine, table, parent)) {
            cursor->current = current - 1u;
            return true;
        }
        WordCursorEntry* top = cursor->stack;
        cursor->stack = top->next;
        --cursor->depth;
        Mem(engine)->free(engine, top);
        current = parent;
        cursor->current = parent;
    }
    ReleaseCursor(engine, cursor);
    *handle = nullptr;
    return true;
}

bool Advance(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle) {
    for (;;) {
        if (!Step(engine, table, handle)) {
            return false;
        }
        if (*handle == nullptr || table->isFinal(engine, table, (*handle)->current)) {
            return true;
        }
    }
}

}  // namespace

bool WordIterator_start(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle) {
    if (handle == nullptr || *handle != nullptr) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    auto* cursor = static_cast<WordCursor*>(Api(engine)->allocCursor(engine, sizeof(WordCursor)));
    if (cursor == nullptr) {
        return false;
    }
    cursor->tag = WORD_CURSOR_TAG;
    cursor->stack = nullptr;
    cursor->depth = 0;
    cursor->current = 0;
    cursor->table = table;
    *handle = cursor;
    if (!Advance(engine, table, handle)) {
        if (*handle != nullptr) {
            ReleaseCursor(engine, *handle);
            *handle = nullptr;
        }
        return false;
    }
    return true;
}

bool WordIterator_next(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle) {
    if (handle == nullptr || !IsWordCursor(engine, table, *handle)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    return Advance(engine, table, handle);
}

bool WordIterator_end(EngineHandle* engine, const PackedArcTable* table, WordCursor** handle) {
    if (handle == nullptr || !IsWordCursor(engine, table, *handle)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    ReleaseCursor(engine, *handle);
    *handle = nullptr;
    return true;
}

// ---- Slot 44 ---------------------------------------------------------------------------------

// Slots 15-18 (raw images) are defined in packed_arc_image.cc.
const PackedArcTableOps kPackedArcTableOps = {
    PackedArcTable_init,            // 0
    PackedArcTable_free,            // 1
    PackedArcTable_chooseLayout,    // 2
    PackedArcTable_getLayout,       // 3
    PackedArcTable_maxOffset,       // 4
    PackedArcTable_countWords,      // 5
    PackedArcTable_countLevels,     // 6
    PackedArcTable_buildFromTrie,   // 7
    PackedArcTable_expandIntoTrie,  // 8
    WordIterator_start,             // 9
    WordIterator_next,              // 10
    WordIterator_end,               // 11
    PackedArcTable_readStream,      // 12
    PackedArcTable_streamSize,      // 13
    PackedArcTable_writeStream,     // 14
    PackedArcTable_readImage,       // 15 (packed_arc_image.cc)
    PackedArcTable_mapImage,        // 16
    PackedArcTable_imageSize,       // 17
    PackedArcTable_writeImage,      // 18
};
