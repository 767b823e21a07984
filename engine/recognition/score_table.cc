// score_table.cc - per-symbol score tables: their stored form by version,
// loading by copy and in place, the derived pairs, storing and freeing
// (service slot 36, entries 9-12; the slot's table is at the end).
//
// A table maps each of n + 3 symbols to an index into values A and to two
// indexes into values B (with their triples and flags). From these, load
// numbers the derived pairs: every distinct (A, B1) and (A, B2) index pair
// of a symbol, and every B index alone as the pair (0, B), gets the next
// free number on a 7 x 30 grid, in symbol order; the pair's value is its
// value A (0 for a single) and its B index. Row 0 of the grid is shared by
// the singles and the pairs whose A index is 0, so such a pair and a single
// of the same B index share one number (the later write decides its value).
//
// The stored pair arrays are a record of that numbering: copied or in place,
// load takes them as stored and refuses with 6 a table whose arrays differ
// from the numbers its indexes derive, so that the same bytes mean the same
// pairs both ways. The stored form gives counts and indexes as bytes that
// nothing bounds, so load also checks every index against its count and the
// grid before it uses one: a table that could index outside its arrays is
// refused with 6 as well.
// The cost of a load is linear in n; the grid is 210 bytes on the stack.
#include "engine/recognition/score_table.h"

#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"

namespace {

const StreamReaderOps* Reader(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}
const StreamWriterOps* Writer(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}

void Free(EngineHandle* engine, const void* p) {
    if (p != nullptr) Mem(engine)->free(engine, const_cast<void*>(p));
}

// Allocates n bytes; 0 bytes allocate nothing and succeed.
bool Allocate(EngineHandle* engine, u32 n, u8** out) {
    *out = nullptr;
    if (n == 0) return true;
    *out = static_cast<u8*>(Mem(engine)->alloc(engine, n, 0, 0));
    return *out != nullptr;
}

// Takes the next stored array of count elements of elementSize bytes (1 or
// 4, 4-byte elements swapped with the chunk): in place it stays in the
// reader's memory; else it is read into a block of its own, which grows as
// the bytes arrive.
bool TakeArray(EngineHandle* engine, StreamReader* reader, bool inPlace, u32 elementSize,
               u32 count, const u8** out) {
    *out = inPlace ? StreamReader_mapArray(engine, reader, elementSize, count)
                   : static_cast<const u8*>(
                         StreamReader_readArrayBlock(engine, reader, elementSize, count));
    return *out != nullptr;
}

// Reads a count byte and aligns to 4.
bool ReadCount(EngineHandle* engine, StreamReader* reader, u8* count) {
    return Reader(engine)->read(engine, reader, count, 1) && Reader(engine)->align(engine, reader, 4);
}

bool Present(u8 index) { return index != SCORE_INDEX_NONE; }

// Whether every index byte of [index, index + n) is none or below limit.
bool IndexesBelow(const u8* index, u32 n, u32 limit) {
    for (u32 i = 0; i < n; ++i) {
        if (Present(index[i]) && index[i] >= limit) return false;
    }
    return true;
}

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// The numbering of the derived pairs.
class PairGrid {
public:
    PairGrid() {
        for (u8& cell : cells_) cell = SCORE_INDEX_NONE;
    }
    // The number of (a, b), the next free one when the pair is new.
    u8 number(u8 a, u8 b) {
        u8& cell = cells_[a * SCORE_GRID_COLUMNS + b];
        if (cell == SCORE_INDEX_NONE) cell = count_++;
        return cell;
    }
    u8 count() const { return count_; }

private:
    u8 cells_[SCORE_GRID_ROWS * SCORE_GRID_COLUMNS];
    u8 count_ = 0;
};

// The four derived entries of one symbol, in their order: pair A-B1, pair
// A-B2, single B1, single B2; each {a, b, value from A}, or absent.
struct Derived {
    bool present;
    u8 a;
    u8 b;
    bool fromA;
};

void DerivedOf(const ScoreTable* t, u32 s, Derived out[4]) {
    const u8 a = t->indexA[s];
    const u8 b1 = t->indexB1[s];
    const u8 b2 = t->indexB2[s];
    out[0] = {Present(a) && Present(b1), a, b1, true};
    out[1] = {Present(a) && Present(b2), a, b2, true};
    out[2] = {Present(b1), 0, b1, false};
    out[3] = {Present(b2), 0, b2, false};
}

bool Refuse(EngineHandle* engine) {
    RecordError(engine, QR_ERR_IO_FAILURE);
    return false;
}

// Numbers the derived pairs of every symbol and checks that the four stored
// arrays hold exactly those numbers (0xFF where a symbol has no such pair),
// then fills the pairs' values and B indexes. A pair's number is fixed when
// it is first met, so the first walk sees the final numbers.
bool DerivePairs(EngineHandle* engine, ScoreTable* t, u32 symbols) {
    const u8* const stored[4] = {t->pairAB1, t->pairAB2, t->singleB1, t->singleB2};
    PairGrid grid;
    Derived d[4];
    for (u32 s = 0; s < symbols; ++s) {
        DerivedOf(t, s, d);
        for (u32 k = 0; k < 4; ++k) {
            const u8 p = d[k].present ? grid.number(d[k].a, d[k].b) : SCORE_INDEX_NONE;
            if (stored[k][s] != p) return Refuse(engine);
        }
    }
    t->countC = grid.count();
    u8* values = nullptr;
    if (!Allocate(engine, 4u * t->countC, &values)) return false;
    t->pairValues = reinterpret_cast<u32*>(values);
    if (!Allocate(engine, t->countC, &t->pairB)) return false;
    for (u32 s = 0; s < symbols; ++s) {
        DerivedOf(t, s, d);
        for (u32 k = 0; k < 4; ++k) {
            if (!d[k].present) continue;
            const u8 p = stored[k][s];
            t->pairValues[p] = d[k].fromA ? ScoreTable_valueA(t, d[k].a) : 0;
            t->pairB[p] = d[k].b;
        }
    }
    return true;
}

// Below version 513 the triples and flags are built from the operation
// codes in values B.
bool BuildTriples(EngineHandle* engine, ScoreTable* t) {
    u8* triples = nullptr;
    u8* flags = nullptr;
    if (!Allocate(engine, 12u * t->countB, &triples)) return false;
    t->triples = triples;
    if (!Allocate(engine, t->countB, &flags)) return false;
    t->flags = flags;
    const ScoreTriple unit{0.0f, 1.0f, SCORE_TRIPLE_WEIGHT};
    for (u32 i = 0; i < t->countB; ++i) {
        const u32 op = ScoreTable_valueB(t, i);
        const ScoreTriple r = ScoreTriple_combine(engine, op, unit);
        StoreF32At(triples, 3 * i, r.value);
        StoreF32At(triples, 3 * i + 1, r.spread);
        StoreF32At(triples, 3 * i + 2, r.weight);
        flags[i] = ScoreCode_test(engine, op) ? 1 : 0;
    }
    return true;
}

// Writes count 4-byte values read from bytes that may lie at any address.
bool WriteU32s(EngineHandle* engine, StreamWriter* writer, const u8* values, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (!Writer(engine)->write32A(engine, writer, LoadU32At(values, i))) return false;
    }
    return true;
}

bool WriteBytes(EngineHandle* engine, StreamWriter* writer, const u8* bytes, u32 n) {
    return n == 0 || Writer(engine)->write(engine, writer, bytes, n);
}

u32 Align4(u32 position) { return (position + 3) & ~3u; }

}  // namespace

bool ScoreTable_load(EngineHandle* engine, ScoreTable* table, StreamReader* reader, u16 n,
                     u16 version, u8 inPlace) {
    *table = ScoreTable{};
    table->inPlace = inPlace != 0 ? 1 : 0;
    table->version = version;
    const bool mapped = table->inPlace != 0;
    if (mapped && Reader(engine)->swaps(engine, reader)) {
        // In place the values are read as they lie: the host's order only.
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    const u32 symbols = static_cast<u32>(n) + 3;
    const bool withTriples = version >= SCORE_TABLE_VERSION_TRIPLES;

    if (!ReadCount(engine, reader, &table->countA) ||
        !TakeArray(engine, reader, mapped, 4, table->countA, &table->valuesA) ||
        !TakeArray(engine, reader, mapped, 1, symbols, &table->indexA) ||
        !ReadCount(engine, reader, &table->countB)) {
        return false;
    }
    if (withTriples && !TakeArray(engine, reader, mapped, 4, 3u * table->countB, &table->triples)) {
        return false;
    }
    if (!TakeArray(engine, reader, mapped, 4, table->countB, &table->valuesB) ||
        !TakeArray(engine, reader, mapped, 1, symbols, &table->indexB1) ||
        !TakeArray(engine, reader, mapped, 1, symbols, &table->indexB2)) {
        return false;
    }
    if (withTriples && !TakeArray(engine, reader, mapped, 1, table->countB, &table->flags)) {
        return false;
    }
    const u8** stored[4] = {&table->pairAB1, &table->pairAB2, &table->singleB1, &table->singleB2};
    for (const u8** array : stored) {
        if (!TakeArray(engine, reader, mapped, 1, symbols, array)) return false;
    }
    if (version >= SCORE_TABLE_VERSION_FINAL_ALIGN && !Reader(engine)->align(engine, reader, 4)) {
        return false;
    }
    if (!withTriples && !BuildTriples(engine, table)) return false;

    if (!IndexesBelow(table->indexA, symbols, Min(table->countA, SCORE_GRID_ROWS)) ||
        !IndexesBelow(table->indexB1, symbols, Min(table->countB, SCORE_GRID_COLUMNS)) ||
        !IndexesBelow(table->indexB2, symbols, Min(table->countB, SCORE_GRID_COLUMNS))) {
        return Refuse(engine);
    }
    return DerivePairs(engine, table, symbols);
}

u32 ScoreTable_storedSize(EngineHandle* /*engine*/, const ScoreTable* table, u16 n) {
    const u32 symbols = static_cast<u32>(n) + 3;
    u32 size = Align4(1);
    size += 4u * table->countA + symbols;
    size = Align4(size + 1);
    size += 12u * table->countB + 4u * table->countB + 2 * symbols + table->countB + 4 * symbols;
    return Align4(size);
}

bool ScoreTable_store(EngineHandle* engine, const ScoreTable* table, StreamWriter* writer, u16 n) {
    const StreamWriterOps* out = Writer(engine);
    const u32 symbols = static_cast<u32>(n) + 3;
    const u8* const pairs[4] = {table->pairAB1, table->pairAB2, table->singleB1, table->singleB2};
    bool ok = out->write8A(engine, writer, table->countA) && out->align(engine, writer, 4) &&
              WriteU32s(engine, writer, table->valuesA, table->countA) &&
              WriteBytes(engine, writer, table->indexA, symbols) &&
              out->write8A(engine, writer, table->countB) && out->align(engine, writer, 4) &&
              WriteU32s(engine, writer, table->triples, 3u * table->countB) &&
              WriteU32s(engine, writer, table->valuesB, table->countB) &&
              WriteBytes(engine, writer, table->indexB1, symbols) &&
              WriteBytes(engine, writer, table->indexB2, symbols) &&
              WriteBytes(engine, writer, table->flags, table->countB);
    for (const u8* pair : pairs) ok = ok && WriteBytes(engine, writer, pair, symbols);
    return ok && out->align(engine, writer, 4);
}

void ScoreTable_free(EngineHandle* engine, ScoreTable* table) {
    const bool built = table->version < SCORE_TABLE_VERSION_TRIPLES;
    if (table->inPlace == 0) {
        const u8* const read[] = {table->valuesA, table->indexA,  table->valuesB,
                                  table->indexB1, table->indexB2, table->pairAB1,
                                  table->pairAB2, table->singleB1, table->singleB2};
        for (const u8* p : read) Free(engine, p);
    }
    if (table->inPlace == 0 || built) {
        Free(engine, table->triples);
        Free(engine, table->flags);
    }
    Free(engine, table->pairValues);
    Free(engine, table->pairB);
    *table = ScoreTable{};
}

// Slot 36.
const ScoreOps kScoreOps = {
    ScoreTriple_make,
    ScoreTriple_valueAndDiff,
    ScoreTriple_set,
    ScoreTriple_valueAndDiffB,
    ScoreTriple_makeDiff,
    ScoreTriple_makeDiffWeighted,
    ScoreTriple_combine,
    ScoreCode_test,
    ScoreCode_always,
    ScoreTable_free,
    ScoreTable_load,
    ScoreTable_storedSize,
    ScoreTable_store,
};
