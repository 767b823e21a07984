// lexical_unit_store.cc - the lexical unit's stored form: its size, its
// store and its load, by copy or in place (LexicalUnitOps slots 3-6).
//
// The body follows the knowledge resource's kind byte (5); numbers are in
// the chunk's byte order, and the padding is counted from the stream
// position, so that a unit stored alone (body at chunk offset 9) has one
// byte after its header and two after an odd alphabet:
//
//   f32 frequency scale
//   u16 A          alphabet size
//   u32 S          records without the sentinel
//   u32 T          successor total (the sentinel's firstSuccessor)
//   zero bytes up to a multiple of 2
//   u16 alphabet[A]          codes in symbol-id order
//   zero bytes up to a multiple of 4
//   (S + 1) x {u32 firstSuccessor, u16 symbol, i8 frequency, u8 final}
//   u32 maxSuccessors
//   u32 successors[T]
//
// Its size alone is 2 x (A + (A & 1) + 4S + 2T) + 27 bytes. A load checks
// the whole automaton (lexical_automaton.h) before the unit uses it, and
// refuses a frequency scale that command 106 would refuse.
#include <cmath>
#include <cstring>

#include "engine/core/bit_util.h"
#include "engine/core/object_model.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/linguistic/lexical_automaton.h"
#include "engine/linguistic/lexical_unit.h"

namespace {

const StreamReaderOps* Reader(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}
const StreamWriterOps* Writer(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}

LexicalUnit* AsUnit(void* body) { return static_cast<LexicalUnit*>(body); }

// The stored size of a unit's body for A, S and T, at a stream position of
// 1 modulo 4.
u64 BodyBytes(u64 a, u64 s, u64 t) { return 2 * (a + (a & 1) + 4 * s + 2 * t) + 27; }

bool CompileFirst(EngineHandle* engine, LexicalUnit* unit) {
    return LexicalUnit_getState(engine, unit) == LEXICAL_UNIT_COMPILED ||
           LexicalUnit_compile(engine, unit, false, false);
}

// Reads an array into a block of the automaton's own, or maps it in place.
// An empty array is never a failure.
bool TakeArray(EngineHandle* engine, StreamReader* reader, bool inPlace, u32 elementSize,
               u32 count, void** out) {
    if (inPlace) {
        *out = const_cast<u8*>(StreamReader_mapArray(engine, reader, elementSize, count));
        return *out != nullptr || count == 0;
    }
    *out = StreamReader_readArrayBlock(engine, reader, elementSize, count);
    return *out != nullptr;
}

// Puts the records' typed fields in the host's order.
void SwapRecords(u8* records, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        u8* r = records + static_cast<size_t>(i) * 8;
        BitUtil_reverseBytes(r, 4);
        BitUtil_reverseBytes(r + 4, 2);
    }
}

bool Read(EngineHandle* engine, LexicalUnit* unit, StreamReader* reader, bool inPlace) {
    const StreamReaderOps* in = Reader(engine);
    unit->mapped = inPlace ? 1 : 0;
    u32 scaleBits = 0;
    u16 alphabetSize = 0;
    u32 header[2] = {0, 0};
    if (!in->readU32Array(engine, reader, &scaleBits, 1) ||
        !in->readU16Array(engine, reader, &alphabetSize, 1) ||
        !in->readU32Array(engine, reader, header, 2)) {
        return false;
    }
    f32 scale = 0;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    const u32 stateCount = header[0];
    const u32 successorTotal = header[1];
    if (!(scale > 0.0f) || !std::isfinite(scale) || stateCount == 0) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    // What the arrays need, against what the chunk and the memory hold,
    // before anything is made for them.
    const u64 arrays = 2ull * alphabetSize + 8ull * (static_cast<u64>(stateCount) + 1) + 4 +
                       4ull * successorTotal;
    u32 bytes = 0;
    if (arrays > 0xFFFFFFFFu) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    if (!StreamReader_checkArray(engine, reader, 1, static_cast<u32>(arrays), &bytes)) return false;
    unit->frequencyScale = scale;

    // The automaton is made without arrays, as for a load in place: a copy
    // takes its arrays as their bytes arrive (StreamReader_readArrayBlock)
    // and then owns them.
    const ClassDescriptor* cls = Service<ClassDescriptor>(engine, SLOT_LEXICAL_AUTOMATON_CLASS);
    if (cls == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    u8 span[14];
    StoreU32At(span, 0, 1);
    StoreU32At(span + 4, 0, stateCount);
    StoreU32At(span + 8, 0, successorTotal);
    StoreU16At(span + 12, 0, alphabetSize);
    auto* a = static_cast<LexicalAutomaton*>(
        Service<ObjectOps>(engine, SLOT_OBJECT_MODEL)->createWithBytes(engine, cls, span, sizeof span));
    if (a == nullptr) return false;
    a->mapped = unit->mapped;
    // From here the unit's destroy releases what was made.
    unit->automaton = a;

    if (!in->align(engine, reader, 2) ||
        !TakeArray(engine, reader, inPlace, 2, alphabetSize, &a->alphabet) ||
        !in->align(engine, reader, 4)) {
        return false;
    }
    const u32 records = stateCount + 1;
    if (inPlace) {
        if (!TakeArray(engine, reader, true, 8, records, &a->states)) return false;
    } else {
        if (!TakeArray(engine, reader, false, 1, 8 * records, &a->states)) return false;
        if (in->swaps(engine, reader)) SwapRecords(static_cast<u8*>(a->states), records);
    }
    if (!in->readU32Array(engine, reader, &a->maxSuccessors, 1)) return false;
    // The successor count is the sentinel's, which must be the header's.
    if (LexicalAutomaton_successorTotal(a) != successorTotal) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    if (!TakeArray(engine, reader, inPlace, 4, successorTotal, &a->successors)) return false;
    return LexicalAutomaton_check(engine, a);
}

}  // namespace

bool LexicalUnit_loadCopy(EngineHandle* engine, void* body, StreamReader* reader,
                          u16 /*version*/, u32 /*chunkSize*/) {
    return Read(engine, AsUnit(body), reader, false);
}

bool LexicalUnit_loadInPlace(EngineHandle* engine, void* body, StreamReader* reader,
                             u16 /*version*/, u32 /*chunkSize*/) {
    return Read(engine, AsUnit(body), reader, true);
}

u32 LexicalUnit_storedSize(EngineHandle* engine, void* body, u32 /*storeFlags*/) {
    LexicalUnit* unit = AsUnit(body);
    if (!CompileFirst(engine, unit)) return 0xFFFFFFFFu;
    const LexicalAutomaton* a = unit->automaton;
    const u64 size = BodyBytes(a->alphabetSize, a->stateCount, LexicalAutomaton_successorTotal(a));
    if (size > 0xFFFFFFF0u) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return 0xFFFFFFFFu;
    }
    return static_cast<u32>(size);
}

bool LexicalUnit_store(EngineHandle* engine, void* body, StreamWriter* writer,
                       u32 /*storeFlags*/) {
    LexicalUnit* unit = AsUnit(body);
    if (!CompileFirst(engine, unit)) return false;
    const LexicalAutomaton* a = unit->automaton;
    const StreamWriterOps* out = Writer(engine);
    const u32 successorTotal = LexicalAutomaton_successorTotal(a);
    if (!out->write32D(engine, writer, unit->frequencyScale) ||
        !out->write16A(engine, writer, a->alphabetSize) ||
        !out->write32A(engine, writer, a->stateCount) ||
        !out->write32B(engine, writer, successorTotal) || !out->align(engine, writer, 2) ||
        (a->alphabetSize != 0 &&
         !out->writeElements(engine, writer, a->alphabet, 2, a->alphabetSize)) ||
        !out->align(engine, writer, 4)) {
        return false;
    }
    for (u32 i = 0; i <= a->stateCount; ++i) {
        const LexicalState s = LexicalAutomaton_state(a, i);
        if (!out->write32A(engine, writer, s.firstSuccessor) ||
            !out->write16A(engine, writer, s.symbol) ||
            !out->write8A(engine, writer, static_cast<u8>(s.frequency)) ||
            !out->write8B(engine, writer, s.final)) {
            return false;
        }
    }
    return out->write32C(engine, writer, a->maxSuccessors) &&
           (successorTotal == 0 ||
            out->writeElements(engine, writer, a->successors, 4, successorTotal));
}
