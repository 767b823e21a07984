// score_table.h - score arithmetic and per-symbol score tables for
// recognition engines (service slot 36, ScoreOps).
//
// Nothing in the engine calls these operations: they are offered to the
// recognition engine classes that an embedder installs, which keep their
// scores as ScoreTriples {value, spread, weight} and their per-symbol score
// data as a ScoreTable inside their own stored data. What the values,
// indexes and derived pairs mean to such an engine is its own affair; this
// component only combines triples, and loads, stores and frees tables.
//
// Triples are passed and returned by value; every operation takes the
// engine handle first. The triple operations live in score_triple.cc, the
// tables in score_table.cc, which also holds the slot's table.
#ifndef QR_ENGINE_RECOGNITION_SCORE_TABLE_H
#define QR_ENGINE_RECOGNITION_SCORE_TABLE_H

#include "engine/core/bit_util.h"
#include "engine/core/engine.h"

struct StreamReader;
struct StreamWriter;

struct ScoreTriple {
    f32 value;
    f32 spread;
    f32 weight;
};

// Two floats returned together.
struct ScorePair {
    f32 value;
    f32 diff;
};

// The weight that the makers give.
constexpr f32 SCORE_TRIPLE_WEIGHT = 4.0f;

// Operation codes 0-23 of ScoreTriple_combine; any other code answers
// {0, 0, weight}.
constexpr u32 SCORE_OP_COUNT = 24;

// ---- Score tables --------------------------------------------------------------
//
// n is the symbol count that the caller passes to load, storedSize and
// store; every per-symbol array has n + 3 entries. Index bytes of 0xFF mean
// "none". Stored form (typed values in the chunk's order; "align" pads with
// zero bytes to a multiple of 4 of the stream position):
//   u8 count A, align; count A x u32 values A; n + 3 bytes index A;
//   u8 count B, align; from version 513 count B x 3 u32 (the triples, as
//   f32 bits); count B x u32 values B; n + 3 bytes index B1; n + 3 bytes
//   index B2; from version 513 count B bytes flags; four arrays of n + 3
//   bytes (pair A-B1, pair A-B2, single B1, single B2); align (read from
//   version 515 on, always written).
//
// Every array pointer below addresses bytes: loaded in place, the arrays
// lie in the reader's memory at any offset, so they are read through the
// accessors at the end of this header. Below version 513 the triples and
// flags are not stored: they are built from values B and allocated even in
// place.

constexpr u16 SCORE_TABLE_VERSION_TRIPLES = 513;
constexpr u16 SCORE_TABLE_VERSION_FINAL_ALIGN = 515;
constexpr u8 SCORE_INDEX_NONE = 0xFF;

// The derived pairs are numbered on a grid of index A by index B values;
// a table whose indexes fall outside it is refused on load.
constexpr u32 SCORE_GRID_ROWS = 7;      // index A values 0-6
constexpr u32 SCORE_GRID_COLUMNS = 30;  // index B values 0-29

struct ScoreTable {
    u8 inPlace;  // 1: the arrays read from the stream lie in the reader's memory
    u16 version;
    const u8* valuesA;  // count A u32
    u8 countA;
    const u8* indexA;  // n + 3 bytes
    const u8* valuesB;  // count B u32 (operation codes below version 513)
    u8 countB;
    const u8* indexB1;  // n + 3 bytes
    const u8* indexB2;  // n + 3 bytes
    const u8* triples;  // count B x 3 f32
    const u8* flags;    // count B bytes
    u8 countC;          // derived pairs
    const u8* pairAB1;  // n + 3 bytes each: a derived pair number, or 0xFF
    const u8* pairAB2;
    const u8* singleB1;
    const u8* singleB2;
    u32* pairValues;  // count C: the pair's value A (0 for the singles)
    u8* pairB;        // count C: the pair's index B
};

// Slot 36, in slot order.
struct ScoreOps {
    ScoreTriple (*make)(EngineHandle* engine, f32 v, f32 s);
    ScorePair (*valueAndDiff)(EngineHandle* engine, f32 a, f32 b);
    ScoreTriple (*set)(EngineHandle* engine, f32 x, f32 y, f32 z);
    ScorePair (*valueAndDiffB)(EngineHandle* engine, f32 a, f32 b);
    ScoreTriple (*makeDiff)(EngineHandle* engine, f32 a, f32 b);
    ScoreTriple (*makeDiffWeighted)(EngineHandle* engine, f32 a, f32 b);
    ScoreTriple (*combine)(EngineHandle* engine, u32 op, ScoreTriple t);
    bool (*test)(EngineHandle* engine, u32 op);
    bool (*always)(EngineHandle* engine, u32 op);
    void (*free)(EngineHandle* engine, ScoreTable* table);
    bool (*load)(EngineHandle* engine, ScoreTable* table, StreamReader* reader, u16 n,
                 u16 version, u8 inPlace);
    u32 (*storedSize)(EngineHandle* engine, const ScoreTable* table, u16 n);
    bool (*store)(EngineHandle* engine, const ScoreTable* table, StreamWriter* writer, u16 n);
};

extern const ScoreOps kScoreOps;

// ---- Triples (score_triple.cc) ----------------------------------------------------

// {v, s, 4.0}.
ScoreTriple ScoreTriple_make(EngineHandle* engine, f32 v, f32 s);
// {a, a - b}; entry 3 is the same operation.
ScorePair ScoreTriple_valueAndDiff(EngineHandle* engine, f32 a, f32 b);
ScorePair ScoreTriple_valueAndDiffB(EngineHandle* engine, f32 a, f32 b);
// {x, y, z}.
ScoreTriple ScoreTriple_set(EngineHandle* engine, f32 x, f32 y, f32 z);
// {a, a - b, 0} and {a, a - b, 4.0}.
ScoreTriple ScoreTriple_makeDiff(EngineHandle* engine, f32 a, f32 b);
ScoreTriple ScoreTriple_makeDiffWeighted(EngineHandle* engine, f32 a, f32 b);

// Combines a triple by one of the 24 operation codes, built from the steps
// lower(k), upper(k), pair, double, sumDouble, sumTriple, up, down and
// envelope, in single precision. lower and upper divide by the weight and
// take one from it; an operation that would divide by a weight of 0 answers
// like an unknown code, {0, 0, weight}, rather than infinities.
ScoreTriple ScoreTriple_combine(EngineHandle* engine, u32 op, ScoreTriple t);

// False for operation codes 10-14 and 21-23, true for every other value.
bool ScoreCode_test(EngineHandle* engine, u32 op);
// Always true.
bool ScoreCode_always(EngineHandle* engine, u32 op);

// ---- Tables (score_table.cc) --------------------------------------------------------

// Loads a table of n symbols stored with the given version from the
// reader's current position, by copy (inPlace 0: every array allocated) or
// in place (1: the stored arrays stay in the reader's memory, which must be
// caller memory in the host's byte order, else 3). The derived pairs are
// numbered again from the indexes, and the four stored pair arrays must
// hold exactly those numbers, copied or in place. An index outside its
// count or the grid, or a stored pair number other than the derived one,
// is refused with 6, as is input that ends early. The record is cleared
// first; on failure false, and the caller frees the table.
bool ScoreTable_load(EngineHandle* engine, ScoreTable* table, StreamReader* reader, u16 n,
                     u16 version, u8 inPlace);

// The bytes that ScoreTable_store writes for the table and n, when it
// begins at a multiple of 4 of the stream position (its alignments are
// relative to the stream position).
u32 ScoreTable_storedSize(EngineHandle* engine, const ScoreTable* table, u16 n);

// Writes the table in the stored form of version 513 and later (triples,
// flags and the final align included); false at the first failed write.
bool ScoreTable_store(EngineHandle* engine, const ScoreTable* table, StreamWriter* writer, u16 n);

// Frees what the table allocated (in place: only the triples and flags it
// built, and the derived pairs) and clears the record.
void ScoreTable_free(EngineHandle* engine, ScoreTable* table);

// ---- Reading a table ------------------------------------------------------------------

inline u32 ScoreTable_valueA(const ScoreTable* table, u32 i) { return LoadU32At(table->valuesA, i); }
inline u32 ScoreTable_valueB(const ScoreTable* table, u32 i) { return LoadU32At(table->valuesB, i); }
inline ScoreTriple ScoreTable_triple(const ScoreTable* table, u32 i) {
    return ScoreTriple{LoadF32At(table->triples, 3 * i), LoadF32At(table->triples, 3 * i + 1),
                       LoadF32At(table->triples, 3 * i + 2)};
}

#endif  // QR_ENGINE_RECOGNITION_SCORE_TABLE_H
