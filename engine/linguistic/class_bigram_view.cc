// class_bigram_view.cc - ClassBigramView, the class bigram model read as a
// weighted automaton (installed by ClassBigram_create).
//
// State 0 is the start; member m (the members of the NT terminal classes
// first, then those of the NC chained classes, each class's members in
// order) is state m + 1, entered by the member's symbol id in the symbol
// map. The start has every member as successor, costed by the initial cost
// of the member's class. A member of chained class j has every member of
// every chained class as successor, a member of chained class k costed by
// the transition entry k x NC + j. Members of terminal classes have none.
// Every state is final.
//
// A window of successors is found from the class sizes (at most 510
// classes), not by walking the list from its start, so reading all k
// successors of a state in windows costs O(k) and not O(k^2).
#include "engine/linguistic/automaton_view.h"
#include "engine/linguistic/class_bigram.h"
#include "engine/linguistic/knowledge_resource.h"

#include "engine/core/bit_util.h"

namespace {

ClassBigram* AsModel(void* body) { return static_cast<ClassBigram*>(body); }

// The class bigram's cost table: three pointers into the int32 arrays that
// follow them in the same block.
struct ClassBigramCosts {
    i32* terminalCosts;    // NT initial costs of the terminal classes
    i32* chainedCosts;     // NC initial costs of the chained classes
    i32* transitionCosts;  // NC x NC, entry target x NC + source
};

const ClassBigramCosts* AsCosts(const CostTable* table) {
    return reinterpret_cast<const ClassBigramCosts*>(table);
}

u32 MemberCount(const ClassBigram* m) { return m->terminalMemberCount + m->chainedMemberCount; }

// The size of class k of the NT + NC classes, terminal classes first.
u32 ClassSize(const ClassBigram* m, u32 k) {
    return k < m->terminalClassCount ? m->terminalSizes[k]
                                     : m->chainedSizes[k - m->terminalClassCount];
}

// The class (of the NT + NC) that holds member position p, counting from
// the first member of class `first`, and the position of p's class's first
// member. False when p lies beyond the last class.
bool FindClass(const ClassBigram* m, u32 first, u32 p, u32* k, u32* classStart) {
    const u32 classes = m->terminalClassCount + m->chainedClassCount;
    u32 start = 0;
    for (u32 c = first; c < classes; ++c) {
        const u32 size = ClassSize(m, c);
        if (p < start + size) {
            *k = c;
            *classStart = start;
            return true;
        }
        start += size;
    }
    return false;
}

// A converted row entry: the cost divided by the scale, in fixed point,
// truncated toward zero and saturated.
i32 Convert(f32 cost, f32 scale) {
    if (!AutomatonView_usableScale(scale)) return COST_INFINITE;
    return AutomatonView_saturate(static_cast<double>(cost) / static_cast<double>(scale) *
                                  static_cast<double>(COST_ONE));
}

u16 AlphabetSize(EngineHandle*, void* body) { return AsModel(body)->symbolMap.count; }

u16 AlphabetSymbol(EngineHandle*, void* body, u32 index) {
    const SymbolSet* map = &AsModel(body)->symbolMap;
    return index < map->count ? map->codes[index] : 0xFFFF;
}

bool CasingRulesEnabled(EngineHandle*, void* body) {
    const KnowledgeResource* owner = AsModel(body)->owner;
    return (owner->info.flags & KNOWLEDGE_INFO_CASING) != 0 &&
           owner->info.casingRulesDisabled == 0;
}

u32 StateCount(EngineHandle*, void* body) { return AsModel(body)->stateCount; }

bool CreateCostTable(EngineHandle* engine, void* body, CostTable** out, u8 context) {
    *out = nullptr;
    u32 c = 0;
    if (!AutomatonView_contextIndex(engine, context, &c)) return false;
    const ClassBigram* m = AsModel(body);
    const u32 nt = m->terminalClassCount;
    const u32 nc = m->chainedClassCount;
    const u32 entries = nt + nc + nc * nc;
    u8* block = static_cast<u8*>(
        Mem(engine)->alloc(engine, static_cast<u32>(sizeof(ClassBigramCosts) + 4u * entries), 0, 0));
    if (block == nullptr) return false;
    ClassBigramCosts* costs = reinterpret_cast<ClassBigramCosts*>(block);
    i32* values = reinterpret_cast<i32*>(block + sizeof(ClassBigramCosts));
    costs->terminalCosts = values;
    costs->chainedCosts = values + nt;
    costs->transitionCosts = values + nt + nc;

    const f32 scale = AutomatonView_costScale(m->owner);
    // A terminal class keeps a negative cost; a chained class or a
    // transition is never better than free.
    for (u32 j = 0; j < nt; ++j) {
        const i32 v = Convert(LoadF32At(m->terminalRows[c], j), scale);
        costs->terminalCosts[j] = v >= COST_INFINITE ? COST_INFINITE : v;
    }
    for (u32 j = 0; j < nc; ++j) {
        const i32 v = Convert(LoadF32At(m->chainedRows[c], j), scale);
        costs->chainedCosts[j] = v < 0 || v >= COST_INFINITE ? COST_INFINITE : v;
    }
    for (u32 j = 0; j < nc * nc; ++j) {
        const i32 v = Convert(LoadF32At(m->transitionRows[c], j), scale);
        costs->transitionCosts[j] = v < 0 || v >= COST_INFINITE ? COST_INFINITE : v;
    }
    *out = reinterpret_cast<CostTable*>(block);
    return true;
}

void FreeCostTable(EngineHandle* engine, CostTable* table) {
    if (table != nullptr) Mem(engine)->free(engine, table);
}

u16 StateSymbol(EngineHandle*, void* body, u32 state) {
    const ClassBigram* m = AsModel(body);
    return state < m->stateCount ? m->stateSymbols[state] : 0xFFFF;
}

bool IsFinalState(EngineHandle*, void* body, u32 state) {
    return state < AsModel(body)->stateCount;
}

// The chained class (0 to NC - 1) of a member state, or -1 for the start,
// a terminal member or a state beyond the members.
i32 ChainedClassOf(const ClassBigram* m, u32 state) {
    if (state == 0 || state >= m->stateCount) return -1;
    const u32 member = state - 1;
    if (member < m->terminalMemberCount) return -1;
    u32 k = 0;
    u32 classStart = 0;
    if (!FindClass(m, m->terminalClassCount, member - m->terminalMemberCount, &k, &classStart)) {
        return -1;
    }
    return static_cast<i32>(k - m->terminalClassCount);
}

u32 SuccessorCount(EngineHandle*, void* body, u32 state) {
    const ClassBigram* m = AsModel(body);
    if (state >= m->stateCount) return 0;
    if (state == 0) return MemberCount(m);
    return ChainedClassOf(m, state) >= 0 ? m->chainedMemberCount : 0;
}

u32 MaxSuccessorCount(EngineHandle*, void* body, u8* rangeForm) {
    *rangeForm = 0;
    return MemberCount(AsModel(body));
}

u32 ListSuccessors(EngineHandle*, void* body, const CostTable* table, u32 state,
                   u32 windowStart, u32* outStates, i32* outCosts, u32 max, u8* rangeForm) {
    *rangeForm = 0;
    const ClassBigram* m = AsModel(body);
    const ClassBigramCosts* costs = table != nullptr ? AsCosts(table) : nullptr;
    if (state >= m->stateCount) return 0;
    // The list: every member from the start, every chained member from a
    // chained member; firstClass is the list's first class, firstState the
    // state of its first member.
    u32 firstClass = 0;
    u32 firstState = 1;
    u32 length = MemberCount(m);
    i32 source = -1;
    if (state != 0) {
        source = ChainedClassOf(m, state);
        if (source < 0) return 0;
        firstClass = m->terminalClassCount;
        firstState = 1 + m->terminalMemberCount;
        length = m->chainedMemberCount;
    }
    if (windowStart >= length) return 0;
    u32 k = 0;
    u32 classStart = 0;
    FindClass(m, firstClass, windowStart, &k, &classStart);
    u32 classEnd = classStart + ClassSize(m, k);
    const u32 nt = m->terminalClassCount;
    const u32 nc = m->chainedClassCount;
    u32 written = 0;
    for (u32 p = windowStart; p < length && written < max; ++p) {
        while (p >= classEnd) {
            ++k;
            classStart = classEnd;
            classEnd = classStart + ClassSize(m, k);
        }
        i32 cost = 0;
        if (costs != nullptr) {
            if (source >= 0) {
                cost = costs->transitionCosts[(k - nt) * nc + static_cast<u32>(source)];
            } else {
                cost = k < nt ? costs->terminalCosts[k] : costs->chainedCosts[k - nt];
            }
        }
        outStates[written] = firstState + p;
        outCosts[written] = cost;
        ++written;
    }
    return written;
}

}  // namespace

const AutomatonViewOps kClassBigramView = {
    AutomatonView_zero,
    AlphabetSize,
    AlphabetSymbol,
    CasingRulesEnabled,
    StateCount,
    CreateCostTable,
    FreeCostTable,
    AutomatonView_true,   // hasSuccessorCosts
    AutomatonView_false,  // hasWordBins
    AutomatonView_false,  // hasWordClasses
    AutomatonView_false,  // hasClassTrigrams
    AutomatonView_true,   // hasPseudoSymbols
    AutomatonView_false,  // hasBracketedEntries
    StateSymbol,
    IsFinalState,
    SuccessorCount,
    MaxSuccessorCount,
    ListSuccessors,
    AutomatonView_oneWordClass,
    AutomatonView_noArcClass,
    AutomatonView_noWordCost,
    AutomatonView_noWordCostAfterClass,
    AutomatonView_noWordCostAfterTwoClasses,
};
