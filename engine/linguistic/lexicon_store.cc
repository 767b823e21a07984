// lexicon_store.cc - the lexicon's stored form: its size, its store and its
// load, by copy or in place (LexiconOps slots 3-6).
//
// The body follows the knowledge resource's kind byte (2), so it begins at
// offset 1 of the chunk body; every multi-byte number is in the chunk's
// byte order, f32 values as their 32-bit patterns, with no padding in the
// header and the model block:
//
//   u8  flags             0x01 bin model, 0x02 stream form (else raw
//                         images), 0x04 class model, 0x08 full model,
//                         0x20 bracketed entries
//   u32 segment budget    the store flags >> 3 (0 = none)
//   u8  automaton count   at least 1
//   the model block of the model bit that is set (none, or one of):
//     bin   f32 binLow, binHigh, binZeroScore, u16 binCount, the bin
//           curve's (offset, weight) for contexts 0-2              38 bytes
//     class u16 N, the bin fields, f32 classLow, classHigh, u16
//           classBinCount, u8 classMap[N], f32 pairLow, pairHigh, u16
//           pairBinCount, u8 pairMap[N x N], the bin, class and pair
//           curves                                 108 + N + N x N bytes
//     full  the class block up to pairMap, f32 backoffLow, backoffHigh, u16
//           backoffBinCount, u8 backoffMap[N x N], u32 first[N + 1], u32 M,
//           u8 second[M], u32 secondFirst[M + 1], u32 K, u8 third[K], f32
//           tripleLow, tripleHigh, u16 tripleBinCount, u8 tripleBins[K], the
//           bin, class, pair, backoff and triple curves
//                              192 + 2 N x N + 5 N + 5 M + 2 K bytes
//   per automaton: u16 L, u32 n, u8 offset bits (of the largest offset),
//   then the table: its stream form, or its raw image in the layout that
//   PackedArcTable_chooseLayout(L, offset bits, budget) gives.
//
// Every table has value 1 when a model bit is set, and value 2 with the
// class or full model. A body may carry several model bits (0x05 is the
// bin block followed by the class block); the last block read wins.
//
// A table that the stream form cannot hold (an arc with more children than
// its count field takes) is stored as a raw image instead, the whole body
// then without 0x02, so that every stored lexicon loads back as it was.
#include "engine/linguistic/lexicon.h"

#include <cstring>

#include "engine/core/bit_util.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/packed_arc_image.h"
#include "engine/linguistic/packed_arc_table.h"

namespace {

const PackedArcTableOps* Arcs(EngineHandle* engine) {
    return Service<PackedArcTableOps>(engine, SLOT_PACKED_ARC_TABLE);
}
const StreamWriterOps* Writer(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}
const StreamReaderOps* Reader(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}

Lexicon* AsLexicon(void* body) { return static_cast<Lexicon*>(body); }

constexpr u8 LEXICON_MODEL_BITS =
    LEXICON_HAS_BIN_MODEL | LEXICON_HAS_CLASS_MODEL | LEXICON_HAS_TRIGRAM_MODEL;

// Bytes before the model block: flags, budget, automaton count.
constexpr u32 LEXICON_HEADER_BYTES = 6;
// Bytes of an automaton header: L, n, offset bits.
constexpr u32 AUTOMATON_HEADER_BYTES = 7;
// Where the body begins in the chunk body: after the kind byte.
constexpr u32 LEXICON_BODY_POSITION = 1;

// ---- What is stored -----------------------------------------------------------------

// The model block a store writes: the full block when the model has a
// triple part, the class block when it has a pair map or the tables carry
// a word class, the bin block when they carry a bin, else none.
u8 ModelBit(EngineHandle* engine, const Lexicon* lexicon) {
    const PackedArcTable* first = &lexicon->automata[0];
    if (lexicon->tripleBins != nullptr) return LEXICON_HAS_TRIGRAM_MODEL;
    if (lexicon->pairMap != nullptr || first->hasValue2(engine, first)) {
        return LEXICON_HAS_CLASS_MODEL;
    }
    if (first->hasValue1(engine, first)) return LEXICON_HAS_BIN_MODEL;
    return 0;
}

u64 ModelBytes(const Lexicon* lexicon, u8 bit) {
    const u64 n = lexicon->classCount;
    const u64 m = lexicon->secondCount;
    const u64 k = lexicon->tripleCount;
    switch (bit) {
        case LEXICON_HAS_BIN_MODEL: return 38;
        case LEXICON_HAS_CLASS_MODEL: return 108 + n + n * n;
        case LEXICON_HAS_TRIGRAM_MODEL: return 192 + 2 * n * n + 5 * n + 5 * m + 2 * k;
        default: return 0;
    }
}

// Whether the tables go out as raw images: asked for, or needed because the
// stream form cannot hold one of them. With sizes, the tables' stream sizes
// (when they fit) are kept there.
bool StoresRaw(EngineHandle* engine, const Lexicon* lexicon, u32 storeFlags, u64* streamBytes) {
    if ((storeFlags & QR_STORE_RAW) != 0) return true;
    u64 total = 0;
    for (u32 i = 0; i < lexicon->automatonCount; ++i) {
        const u32 size = Arcs(engine)->streamSize(engine, &lexicon->automata[i]);
        if (size == 0) return true;
        total += size;
    }
    if (streamBytes != nullptr) *streamBytes = total;
    return false;
}

u32 OffsetBits(EngineHandle* engine, const PackedArcTable* table) {
    return BitUtil_bitLength(Arcs(engine)->maxOffset(engine, table));
}

u32 ImageLayout(EngineHandle* engine, const PackedArcTable* table, u32 bits, u32 storeFlags) {
    return Arcs(engine)->chooseLayout(engine, table->alphabetSize, bits,
                                      storeFlags >> QR_STORE_BLOCK_SHIFT);
}

// ---- Writing ------------------------------------------------------------------------

struct Out {
    EngineHandle* engine;
    StreamWriter* writer;

    bool u8v(u32 v) { return Writer(engine)->write8A(engine, writer, v); }
    bool u16v(u32 v) { return Writer(engine)->write16A(engine, writer, v); }
    bool u32v(u32 v) { return Writer(engine)->write32A(engine, writer, v); }
    bool f32v(f32 v) { return Writer(engine)->write32D(engine, writer, v); }
    bool bytes(const u8* p, u64 n) {
        if (n == 0) return true;
        if (n > 0xFFFFFFFFu) {
            RecordError(engine, QR_ERR_TABLE_FULL);
            return false;
        }
        return Writer(engine)->write(engine, writer, p, static_cast<u32>(n));
    }
    bool u32s(const void* p, u64 n) {
        for (u64 i = 0; i < n; ++i) {
            if (!u32v(LoadU32At(p, static_cast<u32>(i)))) return false;
        }
        return true;
    }
    bool curves(const CostCurveParams* const* list, u32 count) {
        for (u32 c = 0; c < count; ++c) {
            for (u32 x = 0; x < 3; ++x) {
                if (!f32v(list[c]->offset[x]) || !f32v(list[c]->weight[x])) return false;
            }
        }
        return true;
    }
};

bool WriteBinFields(Out& out, const Lexicon* x) {
    return out.f32v(x->binLow) && out.f32v(x->binHigh) && out.f32v(x->binZeroScore) &&
           out.u16v(x->binCount);
}

// The class block's fields up to the pair map.
bool WriteClassFields(Out& out, const Lexicon* x) {
    const u64 n = x->classCount;
    return out.u16v(x->classCount) && WriteBinFields(out, x) && out.f32v(x->classLow) &&
           out.f32v(x->classHigh) && out.u16v(x->classBinCount) && out.bytes(x->classMap, n) &&
           out.f32v(x->pairLow) && out.f32v(x->pairHigh) && out.u16v(x->pairBinCount) &&
           out.bytes(x->pairMap, n * n);
}

bool WriteModel(Out& out, const Lexicon* x, u8 bit) {
    const CostCurveParams* curves[] = {&x->binCurve, &x->classCurve, &x->pairCurve,
                                       &x->backoffCurve, &x->tripleCurve};
    const u64 n = x->classCount;
    switch (bit) {
        case LEXICON_HAS_BIN_MODEL: return WriteBinFields(out, x) && out.curves(curves, 1);
        case LEXICON_HAS_CLASS_MODEL: return WriteClassFields(out, x) && out.curves(curves, 3);
        case LEXICON_HAS_TRIGRAM_MODEL:
            return WriteClassFields(out, x) && out.f32v(x->backoffLow) &&
                   out.f32v(x->backoffHigh) && out.u16v(x->backoffBinCount) &&
                   out.bytes(x->backoffMap, n * n) && out.u32s(x->first, n + 1) &&
                   out.u32v(x->secondCount) && out.bytes(x->second, x->secondCount) &&
                   out.u32s(x->secondFirst, static_cast<u64>(x->secondCount) + 1) &&
                   out.u32v(x->tripleCount) && out.bytes(x->third, x->tripleCount) &&
                   out.f32v(x->tripleLow) && out.f32v(x->tripleHigh) &&
                   out.u16v(x->tripleBinCount) && out.bytes(x->tripleBins, x->tripleCount) &&
                   out.curves(curves, 5);
        default: return true;
    }
}

// ---- Reading ----------------------------------------------------------------------------

struct In {
    EngineHandle* engine;
    StreamReader* reader;

    bool u8v(u8* v) { return Reader(engine)->read(engine, reader, v, 1); }
    bool u16v(u16* v) { return Reader(engine)->readU16Array(engine, reader, v, 1); }
    bool u32v(u32* v) { return Reader(engine)->readU32Array(engine, reader, v, 1); }
    bool f32v(f32* v) {
        u32 bits = 0;
        if (!u32v(&bits)) return false;
        std::memcpy(v, &bits, sizeof bits);
        return true;
    }
    // An array of count elements, checked against the rest of the chunk
    // before it is allocated (a block of at least one byte, so that an empty
    // array is still present) and then read.
    bool array(u32 elementSize, u64 count, const void** out) {
        u32 bytes = 0;
        if (count > 0xFFFFFFFFu) {
            RecordError(engine, QR_ERR_IO_FAILURE);
            return false;
        }
        if (!StreamReader_checkArray(engine, reader, elementSize, static_cast<u32>(count), &bytes)) {
            return false;
        }
        auto* block = static_cast<u8*>(Mem(engine)->alloc(engine, bytes == 0 ? 1 : bytes, 0, 0));
        if (block == nullptr) return false;
        *out = block;
        if (elementSize == 4) {
            for (u32 i = 0; i < count; ++i) {
                u32 v = 0;
                if (!u32v(&v)) return false;
                StoreU32At(block, i, v);
            }
            return true;
        }
        return bytes == 0 || Reader(engine)->read(engine, reader, block, bytes);
    }
    bool bytes(u64 count, const u8** out) {
        const void* p = nullptr;
        bool ok = array(1, count, &p);
        *out = static_cast<const u8*>(p);
        return ok;
    }
    bool curves(CostCurveParams* const* list, u32 count) {
        for (u32 c = 0; c < count; ++c) {
            for (u32 x = 0; x < 3; ++x) {
                if (!f32v(&list[c]->offset[x]) || !f32v(&list[c]->weight[x])) return false;
            }
        }
        return true;
    }
};

// Frees the model's arrays (a body that is being loaded owns them).
void FreeModelArrays(EngineHandle* engine, Lexicon* x) {
    const void* arrays[] = {x->classMap, x->pairMap, x->backoffMap, x->first,
                            x->second,   x->secondFirst, x->third, x->tripleBins};
    for (const void* a : arrays) Mem(engine)->free(engine, const_cast<void*>(a));
    x->classMap = x->pairMap = x->backoffMap = x->second = x->third = x->tripleBins = nullptr;
    x->first = x->secondFirst = nullptr;
}

bool ReadBinFields(In& in, Lexicon* x) {
    return in.f32v(&x->binLow) && in.f32v(&x->binHigh) && in.f32v(&x->binZeroScore) &&
           in.u16v(&x->binCount);
}

bool ReadClassFields(In& in, Lexicon* x) {
    if (!in.u16v(&x->classCount) || !ReadBinFields(in, x)) return false;
    const u64 n = x->classCount;
    return in.f32v(&x->classLow) && in.f32v(&x->classHigh) && in.u16v(&x->classBinCount) &&
           in.bytes(n, &x->classMap) && in.f32v(&x->pairLow) && in.f32v(&x->pairHigh) &&
           in.u16v(&x->pairBinCount) && in.bytes(n * n, &x->pairMap);
}

// Whether the n u32 entries never decrease and are all at most limit.
bool IsSortedWithin(const void* p, u64 n, u32 limit) {
    u32 previous = 0;
    for (u64 i = 0; i < n; ++i) {
        const u32 v = LoadU32At(p, static_cast<u32>(i));
        if (v < previous || v > limit) return false;
        previous = v;
    }
    return true;
}

bool ReadModel(In& in, Lexicon* x, u8 bit) {
    CostCurveParams* curves[] = {&x->binCurve, &x->classCurve, &x->pairCurve, &x->backoffCurve,
                                 &x->tripleCurve};
    if (bit != LEXICON_HAS_BIN_MODEL) FreeModelArrays(in.engine, x);
    switch (bit) {
        case LEXICON_HAS_BIN_MODEL: return ReadBinFields(in, x) && in.curves(curves, 1);
        case LEXICON_HAS_CLASS_MODEL: return ReadClassFields(in, x) && in.curves(curves, 3);
        default: break;
    }
    if (!ReadClassFields(in, x)) return false;
    const u64 n = x->classCount;
    if (!in.f32v(&x->backoffLow) || !in.f32v(&x->backoffHigh) || !in.u16v(&x->backoffBinCount) ||
        !in.bytes(n * n, &x->backoffMap) || !in.array(4, n + 1, &x->first) ||
        !in.u32v(&x->secondCount) || !in.bytes(x->secondCount, &x->second) ||
        !in.array(4, static_cast<u64>(x->secondCount) + 1, &x->secondFirst) ||
        !in.u32v(&x->tripleCount) || !in.bytes(x->tripleCount, &x->third) ||
        !in.f32v(&x->tripleLow) || !in.f32v(&x->tripleHigh) || !in.u16v(&x->tripleBinCount) ||
        !in.bytes(x->tripleCount, &x->tripleBins) || !in.curves(curves, 5)) {
        return false;
    }
    // The sparse triple index must stay inside its arrays.
    if (!IsSortedWithin(x->first, n + 1, x->secondCount) ||
        !IsSortedWithin(x->secondFirst, static_cast<u64>(x->secondCount) + 1, x->tripleCount)) {
        RecordError(in.engine, QR_ERR_IO_FAILURE);
        return false;
    }
    return true;
}

// Reads one automaton header and its table into a zeroed record.
bool ReadTable(EngineHandle* engine, StreamReader* reader, PackedArcTable* table, u8 flags,
               u32 budget, bool inPlace) {
    In in{engine, reader};
    u16 alphabetSize = 0;
    u32 arcCount = 0;
    u8 bits = 0;
    if (!in.u16v(&alphabetSize) || !in.u32v(&arcCount) || !in.u8v(&bits)) return false;
    const u8 v1 = (flags & LEXICON_MODEL_BITS) != 0 ? 1 : 0;
    const u8 v2 = (flags & (LEXICON_HAS_CLASS_MODEL | LEXICON_HAS_TRIGRAM_MODEL)) != 0 ? 1 : 0;
    const bool packed = (flags & LEXICON_PACKED) != 0;
    const PackedArcTableOps* arcs = Arcs(engine);
    // No layout holds offsets of more than 31 bits, and every table has its
    // root; an image in layout 0 is one that no store writes.
    u32 layout = arcs->chooseLayout(engine, alphabetSize, bits, budget);
    // A stream-form table is copied, so it may be held in any layout: where
    // no image layout fits, layout 0 stands for layout 6, whose labels are
    // 8 bits wide, and a larger alphabet is held in layout 7.
    if (packed && layout == ARC_LAYOUT_NONE &&
        alphabetSize > PackedArcTable_layoutMaxLabel(ARC_LAYOUT_NONE) + 1u) {
        layout = ARC_LAYOUT_WIDE;
    }
    if (arcCount == 0 || bits > 31 || (!packed && layout == ARC_LAYOUT_NONE)) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    if (inPlace && packed) {
        // The stream form cannot be used where it lies.
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    // What the stored table needs at least, against what the chunk holds,
    // before a table of that size is prepared.
    const u64 w = alphabetSize < 255 ? 1 : 2;
    const u64 needed = packed ? 2ull * alphabetSize + w * (2ull * arcCount - 1)
                              : ArcImage_arrayBytes(layout, alphabetSize, arcCount, v1, v2);
    if (!StreamReader_checkBytes(engine, reader, needed)) return false;
    if (!arcs->init(engine, table, layout, alphabetSize, arcCount, v1, v2, budget,
                    inPlace ? 1 : 0)) {
        return false;
    }
    const bool filled = packed ? arcs->readStream(engine, table, reader)
                               : (inPlace ? arcs->mapImage(engine, table, reader)
                                          : arcs->readImage(engine, table, reader)) &&
                                     PackedArcTable_check(engine, table);
    if (!filled) return false;
    // No lexicon holds a word longer than its longest-word attribute can
    // say, so no correct writer stores one.
    if (PackedArcTable_countAllLevels(engine, table) - 1u > LEXICON_MAX_WORD_CODES) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    return true;
}

bool Lexicon_read(EngineHandle* engine, Lexicon* lexicon, StreamReader* reader, bool inPlace) {
    In in{engine, reader};
    u8 flags = 0;
    u32 budget = 0;
    u8 count = 0;
    if (!in.u8v(&flags)) return false;
    lexicon->bracketed = (flags & LEXICON_BRACKETED) != 0 ? 1 : 0;
    if (!in.u32v(&budget) || !in.u8v(&count)) return false;
    lexicon->ownsTables = 1;
    if (count == 0) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    constexpr u8 kModelOrder[] = {LEXICON_HAS_BIN_MODEL, LEXICON_HAS_CLASS_MODEL,
                                  LEXICON_HAS_TRIGRAM_MODEL};
    for (u8 bit : kModelOrder) {
        if ((flags & bit) != 0 && !ReadModel(in, lexicon, bit)) return false;
    }
    auto* tables = static_cast<PackedArcTable*>(
        Mem(engine)->calloc(engine, static_cast<u32>(count * sizeof(PackedArcTable)), 0, 0));
    if (tables == nullptr) return false;
    for (u32 i = 0; i < count; ++i) {
        if (!ReadTable(engine, reader, &tables[i], flags, budget, inPlace)) {
            for (u32 j = 0; j <= i; ++j) Arcs(engine)->free(engine, &tables[j]);
            Mem(engine)->free(engine, tables);
            return false;
        }
    }
    lexicon->automata = tables;
    lexicon->automatonCount = count;
    // The aligned view for an alphabet at an even address.
    if ((reinterpret_cast<uintptr_t>(tables[0].alphabet) & 1) == 0) {
        lexicon->owner->views = &kLexiconView;
    }
    return true;
}

}  // namespace

u32 Lexicon_storedSize(EngineHandle* engine, void* body, u32 storeFlags) {
    Lexicon* lexicon = AsLexicon(body);
    if (Lexicon_getState(engine, lexicon) != LEXICON_COMPILED && !Lexicon_compile(engine, lexicon)) {
        return 0xFFFFFFFFu;
    }
    u64 streamBytes = 0;
    const bool raw = StoresRaw(engine, lexicon, storeFlags, &streamBytes);
    u64 size = LEXICON_HEADER_BYTES + ModelBytes(lexicon, ModelBit(engine, lexicon));
    if (!raw) {
        size += static_cast<u64>(AUTOMATON_HEADER_BYTES) * lexicon->automatonCount + streamBytes;
    } else {
        // Each image begins where the ones before it end: the alignment of
        // layouts 3 and 7 depends on it.
        for (u32 i = 0; i < lexicon->automatonCount && size <= 0xFFFFFFF0u; ++i) {
            const PackedArcTable* table = &lexicon->automata[i];
            size += AUTOMATON_HEADER_BYTES;
            const u32 layout = ImageLayout(engine, table, OffsetBits(engine, table), storeFlags);
            size += Arcs(engine)->imageSize(engine, table, layout, storeFlags,
                                            static_cast<u32>(LEXICON_BODY_POSITION + size));
        }
    }
    if (size > 0xFFFFFFF0u) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return 0xFFFFFFFFu;
    }
    return static_cast<u32>(size);
}

bool Lexicon_store(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags) {
    Lexicon* lexicon = AsLexicon(body);
    if (Lexicon_getState(engine, lexicon) != LEXICON_COMPILED && !Lexicon_compile(engine, lexicon)) {
        return false;
    }
    const bool raw = StoresRaw(engine, lexicon, storeFlags, nullptr);
    const u8 model = ModelBit(engine, lexicon);
    u8 flags = model;
    if (!raw) flags |= LEXICON_PACKED;
    if (lexicon->bracketed == 1) flags |= LEXICON_BRACKETED;
    Out out{engine, writer};
    if (!out.u8v(flags) || !out.u32v(storeFlags >> QR_STORE_BLOCK_SHIFT) ||
        !out.u8v(lexicon->automatonCount) || !WriteModel(out, lexicon, model)) {
        return false;
    }
    for (u32 i = 0; i < lexicon->automatonCount; ++i) {
        const PackedArcTable* table = &lexicon->automata[i];
        const u32 bits = OffsetBits(engine, table);
        if (!out.u16v(table->alphabetSize) || !out.u32v(table->arcCount) || !out.u8v(bits)) {
            return false;
        }
        const bool written =
            raw ? Arcs(engine)->writeImage(engine, table, ImageLayout(engine, table, bits, storeFlags),
                                           writer, storeFlags)
                : Arcs(engine)->writeStream(engine, table, writer);
        if (!written) return false;
    }
    return true;
}

bool Lexicon_loadCopy(EngineHandle* engine, void* body, StreamReader* reader, u16 /*version*/,
                      u32 /*chunkSize*/) {
    return Lexicon_read(engine, AsLexicon(body), reader, false);
}

bool Lexicon_loadInPlace(EngineHandle* engine, void* body, StreamReader* reader, u16 /*version*/,
                         u32 /*chunkSize*/) {
    return Lexicon_read(engine, AsLexicon(body), reader, true);
}
