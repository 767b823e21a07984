// lexicon_view.cc - LexiconView and LexiconViewUnaligned, a compiled
// lexicon read as a weighted automaton. Lexicon_create installs the
// unaligned view; a load that finds its first alphabet at an even address
// switches to the aligned one. Both read the alphabet through the same
// memcpy-based accessor, so they answer alike on every host.
//
// The states are the arcs of the lexicon's first PackedArcTable (only that
// one is visible): arc i, entered by its label, has the children i + o(i)
// to i + o(i + 1), so its successors are consecutive and are listed in
// range form, at cost 0. The costs of a word lie on its final arc: value 1
// is its bin, value 2 its word class, and the cost table holds one entry
// per bin of each model part that is present, in this order: the bin part
// (B entries, with value 1), the class and pair parts (C and P, with value
// 2), the backoff and triple parts (Q and R, with a triple part). Entry b
// of a part interpolates the part's score range and is
// S((offset + weight x score) x 8192) with the part's curve for the context
// (the bin part's entry 0 takes binZeroScore instead). S truncates toward
// zero and saturates to the int32 range. The products of the cost scale
// with the curve's offset and weight, and t, are rounded to f32;
// offset + weight x score is computed in double and rounded to f32, and so
// is its product by 8192. A part of one interpolated bin (a bin part of 2,
// another part of 1) takes its low score.
//
// The table counts its entries in 32 bits, and a small header before the
// entries records each part's size, so that a word's cost never reads
// outside the table that the caller holds: an index outside its part, or a
// word class beyond the model's, costs COST_INFINITE, and a part that the
// table lacks adds nothing. Sums of terms saturate.
#include <cstring>

#include "engine/linguistic/automaton_view.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexicon.h"
#include "engine/linguistic/packed_arc_table.h"

namespace {

Lexicon* AsLexicon(void* body) { return static_cast<Lexicon*>(body); }

// The visible table, NULL when the lexicon has none (it is not compiled).
const PackedArcTable* Table(void* body) {
    const Lexicon* lexicon = AsLexicon(body);
    return lexicon->automatonCount != 0 ? &lexicon->automata[0] : nullptr;
}

// ---- The cost table -------------------------------------------------------------

enum LexiconPart : u32 { PART_BIN, PART_CLASS, PART_PAIR, PART_BACKOFF, PART_TRIPLE, PART_COUNT };

// Ahead of the entries, in the same block; the caller's handle points at
// entry 0.
struct LexiconCostHeader {
    u32 bins[PART_COUNT];   // entries of each part, 0 when absent
    u32 base[PART_COUNT];   // index of each part's first entry
};

const LexiconCostHeader* HeaderOf(const CostTable* table) {
    return reinterpret_cast<const LexiconCostHeader*>(reinterpret_cast<const u8*>(table) -
                                                      sizeof(LexiconCostHeader));
}

// The cost of entry bin of a part: 0 when the table lacks the part,
// COST_INFINITE when the bin lies outside it.
i64 Term(const CostTable* table, LexiconPart part, u32 bin) {
    const LexiconCostHeader* h = HeaderOf(table);
    if (h->bins[part] == 0) return 0;
    if (bin >= h->bins[part]) return COST_INFINITE;
    return reinterpret_cast<const i32*>(table)[h->base[part] + bin];
}

struct PartCurve {
    f32 offset;
    f32 weight;
};

i32 Entry(PartCurve curve, double score) {
    const f32 v = static_cast<f32>(static_cast<double>(curve.offset) +
                                   static_cast<double>(curve.weight) * score);
    const f32 scaled = v * static_cast<f32>(COST_ONE);
    return AutomatonView_saturate(scaled);
}

// Entries from..to - 1 of a part: entry b interpolates [low, high] at
// t = (b - shift) / span; a span of 0 gives t = 0.
void FillPart(i32* out, u32 from, u32 to, u32 shift, u32 span, f32 low, f32 high,
              PartCurve curve) {
    for (u32 b = from; b < to; ++b) {
        const f32 t =
            span == 0 ? 0.0f : static_cast<f32>(static_cast<double>(b - shift) / span);
        const double score = (1.0 - t) * static_cast<double>(low) + t * static_cast<double>(high);
        out[b] = Entry(curve, score);
    }
}

PartCurve CurveOf(const CostCurveParams& params, u32 c, f32 scale) {
    return {scale * params.offset[c], scale * params.weight[c]};
}

bool CreateCostTable(EngineHandle* engine, void* body, CostTable** out, u8 context) {
    *out = nullptr;
    u32 c = 0;
    if (!AutomatonView_contextIndex(engine, context, &c)) return false;
    const Lexicon* lexicon = AsLexicon(body);
    const PackedArcTable* table = Table(body);
    if (table == nullptr) return true;
    LexiconCostHeader header{};
    const bool v1 = table->hasValue1(engine, table);
    const bool v2 = table->hasValue2(engine, table);
    if (v1) header.bins[PART_BIN] = lexicon->binCount;
    if (v2) {
        header.bins[PART_CLASS] = lexicon->classBinCount;
        header.bins[PART_PAIR] = lexicon->pairBinCount;
    }
    if (lexicon->tripleBins != nullptr) {
        header.bins[PART_BACKOFF] = lexicon->backoffBinCount;
        header.bins[PART_TRIPLE] = lexicon->tripleBinCount;
    }
    u32 count = 0;
    for (u32 p = 0; p < PART_COUNT; ++p) {
        header.base[p] = count;
        count += header.bins[p];
    }
    if (count == 0) return true;

    u8* block = static_cast<u8*>(
        Mem(engine)->alloc(engine, static_cast<u32>(sizeof header + 4u * count), 0, 0));
    if (block == nullptr) return false;
    std::memcpy(block, &header, sizeof header);
    i32* entries = reinterpret_cast<i32*>(block + sizeof header);
    *out = reinterpret_cast<CostTable*>(entries);

    const f32 scale = AutomatonView_costScale(lexicon->owner);
    if (!AutomatonView_usableScale(scale)) {
        for (u32 i = 0; i < count; ++i) entries[i] = COST_INFINITE;
        return true;
    }
    const u32 bins = header.bins[PART_BIN];
    if (bins != 0) {
        const PartCurve curve = CurveOf(lexicon->binCurve, c, scale);
        entries[0] = Entry(curve, lexicon->binZeroScore);
        FillPart(entries, 1, bins, 1, bins >= 2 ? bins - 2 : 0, lexicon->binLow, lexicon->binHigh,
                 curve);
    }
    struct Part {
        LexiconPart part;
        const CostCurveParams* curve;
        f32 low;
        f32 high;
    };
    const Part parts[] = {
        {PART_CLASS, &lexicon->classCurve, lexicon->classLow, lexicon->classHigh},
        {PART_PAIR, &lexicon->pairCurve, lexicon->pairLow, lexicon->pairHigh},
        {PART_BACKOFF, &lexicon->backoffCurve, lexicon->backoffLow, lexicon->backoffHigh},
        {PART_TRIPLE, &lexicon->tripleCurve, lexicon->tripleLow, lexicon->tripleHigh},
    };
    for (const Part& p : parts) {
        const u32 n = header.bins[p.part];
        if (n == 0) continue;
        FillPart(entries + header.base[p.part], 0, n, 0, n - 1, p.low, p.high,
                 CurveOf(*p.curve, c, scale));
    }
    return true;
}

void FreeCostTable(EngineHandle* engine, CostTable* table) {
    if (table == nullptr) return;
    Mem(engine)->free(engine, const_cast<LexiconCostHeader*>(HeaderOf(table)));
}

// ---- Word costs ---------------------------------------------------------------------

// The bin of entry class x of an N x N map, or kOutside when x or y lies
// beyond the model's classes.
constexpr u32 kOutside = 0xFFFFFFFFu;

u32 MapAt(const u8* map, u32 n, u32 x) { return map != nullptr && x < n ? map[x] : kOutside; }
u32 PairMapAt(const u8* map, u32 n, u32 row, u32 column) {
    return map != nullptr && row < n && column < n ? map[row * n + column] : kOutside;
}

// Binary search of value in the sorted u8 array [lo, hi] (both included):
// halves while hi - lo > 1, then tries lo and hi.
bool SearchRange(const u8* array, u32 lo, u32 hi, u32 value, u32* position) {
    while (hi - lo > 1) {
        const u32 mid = lo + (hi - lo) / 2;
        if (array[mid] < value) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (array[lo] == value) {
        *position = lo;
        return true;
    }
    if (array[hi] == value) {
        *position = hi;
        return true;
    }
    return false;
}

}  // namespace

bool LexiconModel_findTriple(const Lexicon* lexicon, u32 c1, u32 c2, u32 c3, u32* tripleBin) {
    if (lexicon->tripleBins == nullptr || c1 >= lexicon->classCount) return false;
    const u32 firstBegin = Lexicon_firstAt(lexicon, c1);
    const u32 firstEnd = Lexicon_firstAt(lexicon, c1 + 1);
    if (firstEnd <= firstBegin || firstEnd > lexicon->secondCount) return false;
    u32 j = 0;
    if (!SearchRange(lexicon->second, firstBegin, firstEnd - 1, c2, &j)) return false;
    const u32 thirdBegin = Lexicon_secondFirstAt(lexicon, j);
    const u32 thirdEnd = Lexicon_secondFirstAt(lexicon, j + 1);
    if (thirdEnd <= thirdBegin || thirdEnd > lexicon->tripleCount) return false;
    u32 k = 0;
    if (!SearchRange(lexicon->third, thirdBegin, thirdEnd - 1, c3, &k)) return false;
    *tripleBin = lexicon->tripleBins[k];
    return true;
}

namespace {

// The parts of a word's cost, found from its final arc.
struct WordValues {
    u32 bin;
    u32 cls;
    bool withClass;
};

bool ValuesOf(EngineHandle* engine, void* body, u32 arc, WordValues* v) {
    const PackedArcTable* table = Table(body);
    if (table == nullptr || arc >= table->arcCount) return false;
    v->bin = table->value1(engine, table, arc);
    v->cls = table->value2(engine, table, arc);
    v->withClass = table->hasValue2(engine, table);
    return true;
}

i32 WordCost(EngineHandle* engine, void* body, const CostTable* table, u32 arc) {
    WordValues v;
    if (table == nullptr || !ValuesOf(engine, body, arc, &v)) return 0;
    const Lexicon* lexicon = AsLexicon(body);
    i64 cost = Term(table, PART_BIN, v.bin);
    if (v.withClass) {
        const u32 bin = MapAt(lexicon->classMap, lexicon->classCount, v.cls);
        cost = AutomatonView_addCosts(cost, Term(table, PART_CLASS, bin));
    }
    return AutomatonView_addCosts(cost, 0);
}

i32 WordCostAfterClass(EngineHandle* engine, void* body, const CostTable* table,
                       u8 previousClass, u32 arc) {
    WordValues v;
    if (table == nullptr || !ValuesOf(engine, body, arc, &v)) return 0;
    const Lexicon* lexicon = AsLexicon(body);
    const u32 pair = PairMapAt(lexicon->pairMap, lexicon->classCount, previousClass, v.cls);
    return AutomatonView_addCosts(Term(table, PART_BIN, v.bin), Term(table, PART_PAIR, pair));
}

i32 WordCostAfterTwoClasses(EngineHandle* engine, void* body, const CostTable* table,
                            u8 classBeforePrevious, u8 previousClass, u32 arc) {
    WordValues v;
    if (table == nullptr || !ValuesOf(engine, body, arc, &v)) return 0;
    const Lexicon* lexicon = AsLexicon(body);
    const i64 binCost = Term(table, PART_BIN, v.bin);
    u32 triple = 0;
    if (LexiconModel_findTriple(lexicon, classBeforePrevious, previousClass, v.cls, &triple)) {
        return AutomatonView_addCosts(binCost, Term(table, PART_TRIPLE, triple));
    }
    const u32 n = lexicon->classCount;
    const u32 pair = PairMapAt(lexicon->pairMap, n, previousClass, v.cls);
    const u32 backoff = PairMapAt(lexicon->backoffMap, n, classBeforePrevious, previousClass);
    return AutomatonView_addCosts(AutomatonView_addCosts(binCost, Term(table, PART_PAIR, pair)),
                                  Term(table, PART_BACKOFF, backoff));
}

// ---- The automaton ----------------------------------------------------------------------

u16 AlphabetSize(EngineHandle*, void* body) {
    const PackedArcTable* table = Table(body);
    return table != nullptr ? table->alphabetSize : 0;
}

u16 AlphabetSymbolAligned(EngineHandle*, void* body, u32 index) {
    const PackedArcTable* table = Table(body);
    return table != nullptr && index < table->alphabetSize ? PackedArcTable_code(table, index)
                                                           : 0xFFFF;
}

u16 AlphabetSymbolUnaligned(EngineHandle*, void* body, u32 index) {
    const PackedArcTable* table = Table(body);
    if (table == nullptr || index >= table->alphabetSize) return 0xFFFF;
    u8 bytes[2];
    bytes[0] = table->alphabet[2 * index];
    bytes[1] = table->alphabet[2 * index + 1];
    u16 code = 0;
    std::memcpy(&code, bytes, 2);
    return code;
}

bool CasingRulesEnabled(EngineHandle*, void* body) {
    return AutomatonView_casingRulesEnabled(AsLexicon(body)->owner);
}

u32 StateCount(EngineHandle*, void* body) {
    const PackedArcTable* table = Table(body);
    return table != nullptr ? table->arcCount : 0;
}

bool HasWordBins(EngineHandle* engine, void* body) {
    const PackedArcTable* table = Table(body);
    return table != nullptr && table->hasValue1(engine, table);
}

bool HasWordClasses(EngineHandle* engine, void* body) {
    const PackedArcTable* table = Table(body);
    return table != nullptr && table->hasValue2(engine, table);
}

bool HasClassTrigrams(EngineHandle*, void* body) {
    return AsLexicon(body)->tripleBins != nullptr;
}

bool HasPseudoSymbols(EngineHandle*, void* body) {
    Lexicon* lexicon = AsLexicon(body);
    const PackedArcTable* table = Table(body);
    if (table == nullptr) return false;
    return AutomatonView_hasPseudoSymbols(&lexicon->pseudoSymbols, table->alphabet,
                                          table->alphabetSize);
}

bool HasBracketedEntries(EngineHandle*, void* body) { return AsLexicon(body)->bracketed == 1; }

u16 StateSymbol(EngineHandle* engine, void* body, u32 state) {
    const PackedArcTable* table = Table(body);
    if (table == nullptr || state >= table->arcCount) return 0xFFFF;
    return table->label(engine, table, state);
}

bool IsFinalState(EngineHandle* engine, void* body, u32 state) {
    const PackedArcTable* table = Table(body);
    return table != nullptr && state < table->arcCount && table->isFinal(engine, table, state);
}

// The children of arc i: [i + o(i), i + o(i + 1) + 1), empty for a leaf.
void Children(EngineHandle* engine, const PackedArcTable* table, u32 i, u64* first, u64* end) {
    *first = static_cast<u64>(i) + table->offset(engine, table, i);
    *end = static_cast<u64>(i) + table->offset(engine, table, i + 1) + 1;
    if (*end < *first) *end = *first;
}

u32 SuccessorCount(EngineHandle* engine, void* body, u32 state) {
    const PackedArcTable* table = Table(body);
    if (table == nullptr || state >= table->arcCount) return 0;
    u64 first = 0;
    u64 end = 0;
    Children(engine, table, state, &first, &end);
    return static_cast<u32>(end - first);
}

u32 MaxSuccessorCount(EngineHandle* engine, void* body, u8* rangeForm) {
    *rangeForm = 1;
    Lexicon* lexicon = AsLexicon(body);
    const PackedArcTable* table = Table(body);
    if (table == nullptr) return 0;
    if (lexicon->maxSuccessors == -1) {
        u32 largest = 0;
        for (u32 i = 0; i < table->arcCount; ++i) {
            u64 first = 0;
            u64 end = 0;
            Children(engine, table, i, &first, &end);
            if (end - first > largest) largest = static_cast<u32>(end - first);
        }
        lexicon->maxSuccessors = static_cast<i32>(largest);
    }
    return static_cast<u32>(lexicon->maxSuccessors);
}

u32 ListSuccessors(EngineHandle* engine, void* body, const CostTable* /*table*/, u32 state,
                   u32 windowStart, u32* outStates, i32* outCosts, u32 max, u8* rangeForm) {
    *rangeForm = 1;
    const PackedArcTable* table = Table(body);
    if (table == nullptr || state >= table->arcCount || max == 0) return 0;
    u64 first = 0;
    u64 end = 0;
    Children(engine, table, state, &first, &end);
    first += windowStart;
    if (first >= end) return 0;
    outStates[0] = static_cast<u32>(first);
    outCosts[0] = 0;
    return end - first < max ? static_cast<u32>(end - first) : max;
}

u16 WordClassCount(EngineHandle*, void* body) { return AsLexicon(body)->classCount; }

u8 ArcWordClass(EngineHandle* engine, void* body, u32 /*unused*/, u32 arc) {
    const PackedArcTable* table = Table(body);
    if (table == nullptr || arc >= table->arcCount) return 0;
    return table->value2(engine, table, arc);
}


// The two tables differ in their alphabet reader only, and both readers
// give the same code on every host: the aligned view's is one 16-bit load,
// the unaligned view's takes the two bytes one after the other, since the
// alphabet of a table loaded in place may lie at an odd address.
constexpr AutomatonViewOps LexiconViewWith(u16 (*alphabetSymbol)(EngineHandle*, void*, u32)) {
    return {
        AutomatonView_zero,
        AlphabetSize,
        alphabetSymbol,
        CasingRulesEnabled,
        StateCount,
        CreateCostTable,
        FreeCostTable,
        AutomatonView_false,  // hasSuccessorCosts
        HasWordBins,
        HasWordClasses,
        HasClassTrigrams,
        HasPseudoSymbols,
        HasBracketedEntries,
        StateSymbol,
        IsFinalState,
        SuccessorCount,
        MaxSuccessorCount,
        ListSuccessors,
        WordClassCount,
        ArcWordClass,
        WordCost,
        WordCostAfterClass,
        WordCostAfterTwoClasses,
    };
}

}  // namespace

const AutomatonViewOps kLexiconView = LexiconViewWith(AlphabetSymbolAligned);
const AutomatonViewOps kLexiconViewUnaligned = LexiconViewWith(AlphabetSymbolUnaligned);
