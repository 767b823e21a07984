// regex_build.cc - building a StateGraph from a syntax tree: a Glushkov
// construction without empty moves.
//
// Every occurrence of a character, set or any-character gets states of its
// own. A node is built "from" a set of entry states: it appends the arcs
// that spell its language from every entry, and the states where they end
// go into a set of exits. A repetition then copies the arcs that the node
// added from its entries onto its new exits. `build` makes a graph whose
// start is state 0; an alternation or concatenation runs its buildFrom from
// {0} into the graph's final states and sorts and deduplicates the arcs
// once at the end.
//
// The numbering of the states is part of the stored format (it decides the
// numbering of the determinised and minimised automaton): states are made in
// the order the build creates them, depth first, children in order, each
// node adding its states when its own step runs. The order of arcs inside
// the list does not matter until the final sort, so the repetitions append
// each distinct (label, target) pair once instead of once per entry state;
// the final deduplication would drop the copies anyway.
//
// No recursion: trees are as deep as their input makes them, so the builds
// run on a stack of frames in engine memory (blocks that never move, since
// frames point at their parents' temporary state sets). Each class's step
// below reads like the recursive description it replaces: a step either
// finishes its frame or pushes one child and resumes at its next phase when
// the child is done.
//
// Costs: the builds are linear in the tree and the arcs they make, except
// what the construction itself multiplies: a repeated set of n symbols makes
// n^2 arcs, a repeated alternation of n branches about as many. The arcs
// "added from the entries" of a repetition or a weighted node are found
// through per-state chains of the arcs appended since it began, so finding
// them costs what they are, not the size of the subtree. Where a weighted
// node's bytes would be overwritten anyway by an enclosing weighted node
// before anything reads them, its rewrite is skipped (`overridden`), so that
// a definition extended line after line with frequencies builds in linear
// time rather than quadratic.
#include "tools/unitforge/compiler/regex_build.h"

#include <algorithm>
#include <cstring>

#include "engine/core/char_map.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/state_graph.h"

namespace {

// The most arcs one graph can hold: an arc list's count is an i32 and its
// bytes go through the memory service's 32-bit sizes.
constexpr u64 kMaxArcs = UINT32_MAX / sizeof(GraphArc);

// A repetition of an alternation or sequence copies the arcs it added from
// its entries onto its exits, and every repetition around it copies those
// copies again: the arcs appended are up to (depth + 1) times the distinct
// arcs the graph ends with, in time and in memory until the final sort. So
// such repetitions nest at most this deep; deeper ones fail with 7.
constexpr u32 kMaxRepeatDepth = REGEX_MAX_REPEAT_DEPTH;

enum class Op : u8 { build, from, repeated };

struct Frame {
    RegexNode* node;
    StateSet* entries;  // from, repeated
    StateSet* exits;    // from, repeated
    StateGraph* graph;  // build: the graph this frame holds until it hands it on
    i32 arcStart;       // the graph's arc count when the call began
    i32 stateStart;
    u32 index;  // the next child
    Op op;
    u8 phase;
    u8 overridden;  // an enclosing weighted node rewrites what this call's weights write
    u8 chained;     // this frame holds the arc chains
    u8 counted;     // this frame counts in repeatDepth
    StateSet a, b, x;
};

constexpr u32 kFramesPerBlock = 32;

struct FrameBlock {
    FrameBlock* below;
    u32 used;
    Frame frames[kFramesPerBlock];
};

struct Pair {
    u32 label;
    i32 to;
};

struct Builder {
    EngineHandle* engine;
    SymbolSet* alphabet;
    const StateGraphOps* ops;
    FrameBlock* top;
    FrameBlock* spare;
    StateGraph* result;  // what the last finished build frame handed on
    u32 repeatDepth;     // open repeated frames of alternations and sequences

    // The graph that from and repeated frames add to, with the arc chains:
    // head[s] the newest chained arc from s (or an index below `base`), and
    // next[i - base] the previous chained arc from the same state. Chains
    // run while a frame that needs them is open; indices below the opening
    // frame's arcStart end every walk, so stale heads need no clearing.
    StateGraph* g;
    u32 chainUsers;
    i32 base;
    i32* head;
    u32 headCapacity;
    i32* next;
    u32 nextCapacity;
};

bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}

// ---- Frames -------------------------------------------------------------------------

Frame* Top(Builder& b) { return &b.top->frames[b.top->used - 1]; }

bool CopiesItsRepetition(const RegexNode* node, Op op) {
    const ClassDescriptor* cls = Object_classOf(node);
    return op == Op::repeated && (cls == &kRegexAltNodeClass.cls || cls == &kRegexConcatNodeClass.cls ||
                                  cls == &kRegexStringNodeClass.cls);
}

Frame* Push(Builder& b, RegexNode* node, Op op, StateSet* entries, StateSet* exits,
            bool overridden) {
    const bool counted = CopiesItsRepetition(node, op);
    if (counted && b.repeatDepth >= kMaxRepeatDepth) {
        RecordError(b.engine, QR_ERR_TABLE_FULL);
        return nullptr;
    }
    if (b.top == nullptr || b.top->used == kFramesPerBlock) {
        FrameBlock* block = b.spare;
        b.spare = nullptr;
        if (block == nullptr) {
            block = static_cast<FrameBlock*>(Mem(b.engine)->alloc(b.engine, sizeof(FrameBlock), 0, 0));
            if (block == nullptr) return nullptr;
        }
        block->below = b.top;
        block->used = 0;
        b.top = block;
    }
    Frame* f = &b.top->frames[b.top->used++];
    f->node = node;
    f->entries = entries;
    f->exits = exits;
    f->graph = nullptr;
    f->arcStart = b.g != nullptr ? b.g->arcs.count : 0;
    f->stateStart = b.g != nullptr ? b.g->stateCount : 0;
    f->index = 0;
    f->op = op;
    f->phase = 0;
    f->overridden = overridden ? 1 : 0;
    f->chained = 0;
    f->counted = counted ? 1 : 0;
    if (counted) ++b.repeatDepth;
    StateSet_init(b.engine, &f->a);
    StateSet_init(b.engine, &f->b);
    StateSet_init(b.engine, &f->x);
    return f;
}

void ReleaseChains(Builder& b, Frame* f);

// Frees what a frame holds (its temporary sets, its graph).
void Clear(Builder& b, Frame* f) {
    StateSet_free(b.engine, &f->a);
    StateSet_free(b.engine, &f->b);
    StateSet_free(b.engine, &f->x);
    if (f->graph != nullptr) StateGraph_destroy(b.engine, f->graph);
    f->graph = nullptr;
    ReleaseChains(b, f);
    if (f->counted != 0) --b.repeatDepth;
    f->counted = 0;
}

void Pop(Builder& b) {
    Clear(b, Top(b));
    if (--b.top->used == 0) {
        FrameBlock* empty = b.top;
        b.top = empty->below;
        if (b.spare != nullptr) Mem(b.engine)->free(b.engine, b.spare);
        b.spare = empty;
    }
}

// Finishes a build frame, handing its graph to the frame below.
bool Deliver(Builder& b, StateGraph* graph) {
    Top(b)->graph = nullptr;
    b.result = graph;
    Pop(b);
    return true;
}

// The graph the child build frame handed on, now owned by f.
StateGraph* TakeResult(Builder& b, Frame* f) {
    f->graph = b.result;
    b.result = nullptr;
    return f->graph;
}

// ---- The graph being added to ------------------------------------------------------------

i32 ChainHead(const Builder& b, i32 s) {
    return static_cast<u32>(s) < b.headCapacity ? b.head[s] : -1;
}

bool GrowInts(EngineHandle* engine, i32** array, u32* capacity, u64 needed) {
    if (needed <= *capacity) return true;
    u64 grown = static_cast<u64>(*capacity) + *capacity / 2;
    if (grown < needed) grown = needed;
    if (grown < 64) grown = 64;
    if (grown * sizeof(i32) > UINT32_MAX) return Fail(engine, QR_ERR_OUT_OF_MEMORY);
    void* p = Mem(engine)->realloc(engine, *array, static_cast<u32>(grown * sizeof(i32)), 0, 0);
    if (p == nullptr) return false;
    i32* ints = static_cast<i32*>(p);
    for (u64 i = *capacity; i < grown; ++i) ints[i] = -1;
    *array = ints;
    *capacity = static_cast<u32>(grown);
    return true;
}

// Forgets every chain: a new graph begins.
void ResetChains(Builder& b) {
    if (b.head != nullptr) Mem(b.engine)->free(b.engine, b.head);
    if (b.next != nullptr) Mem(b.engine)->free(b.engine, b.next);
    b.head = nullptr;
    b.next = nullptr;
    b.headCapacity = 0;
    b.nextCapacity = 0;
    b.chainUsers = 0;
    b.base = 0;
}

// Opens the chains for f (they link every arc appended from now on).
bool AcquireChains(Builder& b, Frame* f) {
    if (b.chainUsers == 0) b.base = b.g->arcs.count;
    ++b.chainUsers;
    f->chained = 1;
    return true;
}

void ReleaseChains(Builder& b, Frame* f) {
    if (f->chained == 0) return;
    f->chained = 0;
    --b.chainUsers;
}

// Room for `more` arcs; error 7 beyond what an arc list can hold.
bool ReserveArcs(Builder& b, u64 more) {
    const u64 needed = static_cast<u64>(b.g->arcs.count) + more;
    if (needed > kMaxArcs) return Fail(b.engine, QR_ERR_TABLE_FULL);
    if (!ArcList_reserve(b.engine, &b.g->arcs, static_cast<i32>(needed))) return false;
    if (b.chainUsers > 0) {
        return GrowInts(b.engine, &b.next, &b.nextCapacity, needed - static_cast<u64>(b.base));
    }
    return true;
}

bool Append(Builder& b, i32 from, u32 label, i32 to) {
    if (!b.ops->appendArc(b.engine, b.g, from, label, to)) return false;
    if (b.chainUsers == 0) return true;
    const i32 index = b.g->arcs.count - 1;
    const u64 slot = static_cast<u64>(index - b.base);
    if (!GrowInts(b.engine, &b.next, &b.nextCapacity, slot + 1)) return false;
    if (!GrowInts(b.engine, &b.head, &b.headCapacity, static_cast<u64>(from) + 1)) return false;
    b.next[slot] = b.head[from];
    b.head[from] = index;
    return true;
}

bool AddStates(Builder& b, i64 n, i32* first) {
    if (static_cast<i64>(b.g->stateCount) + n > INT32_MAX) return Fail(b.engine, QR_ERR_TABLE_FULL);
    *first = b.g->stateCount;
    for (i64 i = 0; i < n; ++i) b.ops->addState(b.engine, b.g);
    return true;
}

// Calls fn(arc index) for every arc appended since f began whose source is
// one of f's entries. Needs the chains (AcquireChains at f's start).
template <typename Fn>
void ForEachArcFromEntries(Builder& b, const Frame* f, Fn fn) {
    for (i32 k = 0; k < f->entries->count; ++k) {
        for (i32 i = ChainHead(b, f->entries->data[k]); i >= f->arcStart && i >= b.base;
             i = b.next[i - b.base]) {
            fn(i);
        }
    }
}

// The repetition's copies: every distinct (label, target) that f added from
// its entries now also leaves every state of `sources`.
bool CopyEntryArcs(Builder& b, const Frame* f, const StateSet* sources) {
    if (sources->count == 0) return true;
    u64 found = 0;
    ForEachArcFromEntries(b, f, [&found](i32) { ++found; });
    if (found == 0) return true;
    if (found * sizeof(Pair) > UINT32_MAX) return Fail(b.engine, QR_ERR_OUT_OF_MEMORY);
    Pair* pairs = static_cast<Pair*>(
        Mem(b.engine)->alloc(b.engine, static_cast<u32>(found * sizeof(Pair)), 0, 0));
    if (pairs == nullptr) return false;
    u64 n = 0;
    ForEachArcFromEntries(b, f, [&](i32 i) {
        pairs[n++] = Pair{b.g->arcs.data[i].label, b.g->arcs.data[i].to};
    });
    std::sort(pairs, pairs + n, [](const Pair& p, const Pair& q) {
        return p.label != q.label ? p.label < q.label : p.to < q.to;
    });
    n = static_cast<u64>(std::unique(pairs, pairs + n,
                                     [](const Pair& p, const Pair& q) {
                                         return p.label == q.label && p.to == q.to;
                                     }) -
                         pairs);
    bool ok = ReserveArcs(b, n * static_cast<u64>(sources->count));
    for (i32 k = 0; ok && k < sources->count; ++k) {
        for (u64 j = 0; ok && j < n; ++j) ok = Append(b, sources->data[k], pairs[j].label, pairs[j].to);
    }
    Mem(b.engine)->free(b.engine, pairs);
    return ok;
}

i8 Negated(i8 frequency) { return static_cast<i8>(static_cast<u8>(-static_cast<int>(frequency))); }

// ---- Symbols --------------------------------------------------------------------------

// The id of the any-character's code, interned each time it is needed.
bool AnySymbol(Builder& b, u16* symbol) {
    const i32 id = SymbolSetService(b.engine)->intern(b.engine, b.alphabet, REGEX_CODE_ANY);
    if (id < 0) return false;
    *symbol = static_cast<u16>(id);
    return true;
}

bool NodeSymbol(Builder& b, RegexNode* node, u16* symbol) {
    if (Object_classOf(node) == &kRegexAnyNodeClass.cls) return AnySymbol(b, symbol);
    *symbol = static_cast<RegexCharNode*>(node)->symbol;
    return true;
}

// Calls fn(id) for every symbol a set matches, ascending: its members, or
// with negation every id the alphabet holds now that is not one; never an
// id whose code is special.
template <typename Fn>
bool ForEachMatched(Builder& b, const RegexSetNode* set, Fn fn) {
    const CharMapOps* chars = CharMapService(b.engine);
    auto special = [&](u16 id) { return chars->isSpecialCode(b.engine, b.alphabet->codes[id]); };
    if (set->negated == 0) {
        for (u32 k = 0; k < set->count; ++k) {
            const u16 id = set->symbols[k];
            if (id < b.alphabet->count && !special(id) && !fn(id)) return false;
        }
        return true;
    }
    u32 k = 0;
    for (u32 id = 0; id < b.alphabet->count; ++id) {
        while (k < set->count && set->symbols[k] < id) ++k;
        if (k < set->count && set->symbols[k] == id) continue;
        if (!special(static_cast<u16>(id)) && !fn(static_cast<u16>(id))) return false;
    }
    return true;
}

u64 MatchedCount(Builder& b, const RegexSetNode* set) {
    u64 n = 0;
    ForEachMatched(b, set, [&n](u16) {
        ++n;
        return true;
    });
    return n;
}

// ---- Leaves: any, char, set ---------------------------------------------------------------

// A graph with one arc 0 -symbol-> n per symbol, each n final.
StateGraph* LeafGraph(Builder& b) {
    return StateGraph_create(b.engine, true);
}

bool AddLeafArc(Builder& b, StateGraph* g, u16 symbol) {
    const i32 n = b.ops->addState(b.engine, g);
    return b.ops->insertArc(b.engine, g, 0, ArcLabel_make(symbol, 0), n) &&
           b.ops->addFinal(b.engine, g, n);
}

bool StepChar(Builder& b, Frame* f) {
    u16 symbol = 0;
    if (!NodeSymbol(b, f->node, &symbol)) return false;
    if (f->op == Op::build) {
        StateGraph* g = LeafGraph(b);
        if (g == nullptr) return false;
        f->graph = g;
        if (!AddLeafArc(b, g, symbol)) return false;
        return Deliver(b, g);
    }
    const u32 label = ArcLabel_make(symbol, 0);
    if (!ReserveArcs(b, static_cast<u64>(f->entries->count) + 1)) return false;
    i32 n = 0;
    if (!AddStates(b, 1, &n)) return false;
    for (i32 k = 0; k < f->entries->count; ++k) {
        if (!Append(b, f->entries->data[k], label, n)) return false;
    }
    if (f->op == Op::repeated && !Append(b, n, label, n)) return false;
    if (!StateSet_insert(b.engine, f->exits, n)) return false;
    Pop(b);
    return true;
}

bool StepSet(Builder& b, Frame* f) {
    const RegexSetNode* set = static_cast<RegexSetNode*>(f->node);
    if (f->op == Op::build) {
        StateGraph* g = LeafGraph(b);
        if (g == nullptr) return false;
        f->graph = g;
        if (!ForEachMatched(b, set, [&](u16 id) { return AddLeafArc(b, g, id); })) return false;
        return Deliver(b, g);
    }
    const u64 matched = MatchedCount(b, set);
    const u64 entries = static_cast<u64>(f->entries->count);
    u64 arcs = matched * entries;
    if (f->op == Op::repeated && entries > 0) arcs += matched * matched;
    if (!ReserveArcs(b, arcs)) return false;
    i32 first = 0;
    if (!AddStates(b, 0, &first)) return false;
    i32 n = first;
    const bool built = ForEachMatched(b, set, [&](u16 id) {
        i32 state = 0;
        if (!AddStates(b, 1, &state)) return false;
        for (i32 k = 0; k < f->entries->count; ++k) {
            if (!Append(b, f->entries->data[k], ArcLabel_make(id, 0), state)) return false;
        }
        ++n;
        return StateSet_insert(b.engine, f->exits, state);
    });
    if (!built) return false;
    if (f->op == Op::repeated && entries > 0) {
        // Each new state leads to every new state on that state's symbol.
        for (i32 s = first; s < n; ++s) {
            i32 target = first;
            const bool copied = ForEachMatched(b, set, [&](u16 id) {
                return Append(b, s, ArcLabel_make(id, 0), target++);
            });
            if (!copied) return false;
        }
    }
    Pop(b);
    return true;
}

// ---- References ------------------------------------------------------------------------

// Splices a graph value H into the graph: H's start merges into every entry,
// its other states follow the graph's (s becomes n + s below H's start and
// n + s - 1 above it). The states it puts into the exits also go to
// `spliced` when that is not NULL.
bool Splice(Builder& b, Frame* f, const StateGraph* h, StateSet* spliced) {
    const i32 start = h->start;
    if (h->stateCount < 1 || start < 0 || start >= h->stateCount || h->startUnentered == 0) {
        return Fail(b.engine, QR_ERR_INCOMPATIBLE_VALUE);  // a graph no build or import makes
    }
    u64 startArcs = 0;
    for (i32 i = 0; i < h->arcs.count; ++i) startArcs += h->arcs.data[i].from == start ? 1 : 0;
    const u64 arcs = startArcs * static_cast<u64>(f->entries->count) +
                     (static_cast<u64>(h->arcs.count) - startArcs);
    if (!ReserveArcs(b, arcs)) return false;
    i32 n = 0;
    if (!AddStates(b, static_cast<i64>(h->stateCount) - 1, &n)) return false;
    auto renumber = [n, start](i32 s) { return s < start ? n + s : n + s - 1; };
    for (i32 i = 0; i < h->arcs.count; ++i) {
        const GraphArc arc = h->arcs.data[i];
        if (arc.to == start || arc.from < 0 || arc.from >= h->stateCount || arc.to < 0 ||
            arc.to >= h->stateCount) {
            return Fail(b.engine, QR_ERR_INCOMPATIBLE_VALUE);
        }
        if (arc.from != start) {
            if (!Append(b, renumber(arc.from), arc.label, renumber(arc.to))) return false;
            continue;
        }
        for (i32 k = 0; k < f->entries->count; ++k) {
            if (!Append(b, f->entries->data[k], arc.label, renumber(arc.to))) return false;
        }
    }
    for (i32 i = 0; i < h->finals.count; ++i) {
        const i32 s = h->finals.data[i];
        if (s == start) {
            if (!StateSet_insertAll(b.engine, f->exits, f->entries)) return false;
            if (spliced != nullptr && !StateSet_insertAll(b.engine, spliced, f->entries)) return false;
        } else {
            if (!StateSet_insert(b.engine, f->exits, renumber(s))) return false;
            if (spliced != nullptr && !StateSet_insert(b.engine, spliced, renumber(s))) return false;
        }
    }
    if (spliced == nullptr) return true;
    // The repetition: H's start arcs leave every spliced exit as well.
    if (!ReserveArcs(b, startArcs * static_cast<u64>(spliced->count))) return false;
    for (i32 k = 0; k < spliced->count; ++k) {
        for (i32 i = 0; i < h->arcs.count; ++i) {
            const GraphArc arc = h->arcs.data[i];
            if (arc.from == start && !Append(b, spliced->data[k], arc.label, renumber(arc.to))) {
                return false;
            }
        }
    }
    return true;
}

bool StepRef(Builder& b, Frame* f) {
    EntryHolder* holder = static_cast<RegexRefNode*>(f->node)->holder;
    if (holder == nullptr || holder->value == nullptr) return Fail(b.engine, QR_ERR_INTERNAL);
    const bool nodeValue = Object_isKindOf(b.engine, holder->value, &kRegexNodeClass.cls);
    if (f->op == Op::build) {
        if (!nodeValue) {
            StateGraph* copy = StateGraph_createCopy(b.engine, static_cast<StateGraph*>(holder->value));
            return copy != nullptr && Deliver(b, copy);
        }
        if (f->phase == 0) {
            f->phase = 1;
            return Push(b, static_cast<RegexNode*>(holder->value), Op::build, nullptr, nullptr,
                        false) != nullptr;
        }
        StateGraph* g = TakeResult(b, f);
        if (holder->references < 2) return Deliver(b, g);
        // A shared value is built once: its graph replaces the tree in the
        // holder, and this reference (like every later one) takes a copy.
        RegexNode_destroyTree(b.engine, static_cast<RegexNode*>(holder->value));
        holder->value = g;
        f->graph = nullptr;
        StateGraph* copy = StateGraph_createCopy(b.engine, g);
        return copy != nullptr && Deliver(b, copy);
    }
    if (nodeValue) {
        if (f->phase == 0) {
            f->phase = 1;
            return Push(b, static_cast<RegexNode*>(holder->value), f->op, f->entries, f->exits,
                        f->overridden != 0) != nullptr;
        }
        Pop(b);
        return true;
    }
    const StateGraph* h = static_cast<const StateGraph*>(holder->value);
    if (!Splice(b, f, h, f->op == Op::repeated ? &f->x : nullptr)) return false;
    Pop(b);
    return true;
}

// ---- Star, plus, optional ------------------------------------------------------------------

bool StepUnary(Builder& b, Frame* f) {
    RegexNode* child = static_cast<RegexUnaryNode*>(f->node)->child;
    const ClassDescriptor* cls = Object_classOf(f->node);
    const bool star = cls == &kRegexStarNodeClass.cls;
    const bool optional = cls == &kRegexOptionalNodeClass.cls;
    if (child == nullptr) return Fail(b.engine, QR_ERR_INTERNAL);
    if (f->op == Op::build) {
        if (f->phase == 0) {
            f->phase = 1;
            // makePlus copies the start's arcs, so an outer weight cannot
            // stand in for an inner one below a star or plus.
            return Push(b, child, Op::build, nullptr, nullptr, optional && f->overridden) != nullptr;
        }
        StateGraph* g = TakeResult(b, f);
        f->graph = nullptr;  // the operations below take it over
        g = star ? b.ops->makeStar(b.engine, g)
            : optional ? b.ops->makeOptional(b.engine, g)
                       : b.ops->makePlus(b.engine, g);
        return g != nullptr && Deliver(b, g);
    }
    if (f->phase == 0) {
        f->phase = 1;
        if (optional && f->op == Op::repeated &&
            !StateSet_insertAll(b.engine, f->exits, f->entries)) {
            return false;
        }
        const Op childOp = optional && f->op == Op::from ? Op::from : Op::repeated;
        return Push(b, child, childOp, f->entries, f->exits, f->overridden != 0) != nullptr;
    }
    if ((star || (optional && f->op == Op::from)) &&
        !StateSet_insertAll(b.engine, f->exits, f->entries)) {
        return false;
    }
    Pop(b);
    return true;
}

// ---- Weighted ------------------------------------------------------------------------------

bool StepWeighted(Builder& b, Frame* f) {
    const RegexWeightedNode* w = static_cast<RegexWeightedNode*>(f->node);
    const bool rewrite = w->frequency != 0 && f->overridden == 0;
    const bool childOverridden = w->frequency != 0 || f->overridden != 0;
    if (w->child == nullptr) return Fail(b.engine, QR_ERR_INTERNAL);
    if (f->phase == 0) {
        f->phase = 1;
        if (f->op != Op::build && rewrite) AcquireChains(b, f);
        return Push(b, w->child, f->op, f->entries, f->exits, childOverridden) != nullptr;
    }
    const i8 byte = Negated(w->frequency);
    if (f->op == Op::build) {
        StateGraph* g = TakeResult(b, f);
        if (rewrite) {
            // In place: the list is not sorted again and `deterministic` is
            // kept, as for the start arcs of an imported automaton.
            GraphArc* begin = nullptr;
            GraphArc* end = nullptr;
            b.ops->arcsOfState(b.engine, g, g->start, &begin, &end);
            for (GraphArc* arc = begin; arc < end; ++arc) {
                arc->label = ArcLabel_withFrequency(arc->label, byte);
            }
        }
        return Deliver(b, g);
    }
    if (rewrite) {
        ForEachArcFromEntries(b, f, [&](i32 i) {
            GraphArc& arc = b.g->arcs.data[i];
            arc.label = ArcLabel_withFrequency(arc.label, byte);
        });
    }
    Pop(b);
    return true;
}

// ---- Alternation and concatenation -------------------------------------------------------

// build of a list node: a new graph, the node's buildFrom from {0} into its
// finals, then one sort and deduplication.
bool StepListBuild(Builder& b, Frame* f) {
    if (f->phase == 0) {
        StateGraph* g = StateGraph_create(b.engine, true);
        if (g == nullptr) return false;
        f->graph = g;
        f->phase = 1;
        if (!StateSet_insert(b.engine, &f->a, 0)) return false;
        b.g = g;
        ResetChains(b);
        return Push(b, f->node, Op::from, &f->a, &g->finals, false) != nullptr;
    }
    StateGraph* g = f->graph;
    b.g = nullptr;
    ResetChains(b);
    ArcList_sortUnique(b.engine, &g->arcs);
    b.ops->updateDeterministic(b.engine, g);
    return Deliver(b, g);
}

// The end of a list node's from or repeated step: a repetition copies the
// arcs it added from its entries onto its exits (gathered in x).
bool FinishList(Builder& b, Frame* f) {
    if (f->op == Op::repeated) {
        if (!CopyEntryArcs(b, f, &f->x)) return false;
        if (!StateSet_insertAll(b.engine, f->exits, &f->x)) return false;
    }
    Pop(b);
    return true;
}

bool StepAlt(Builder& b, Frame* f) {
    const RegexListNode* list = static_cast<RegexListNode*>(f->node);
    const bool repeated = f->op == Op::repeated;
    if (f->index == 0 && repeated && f->chained == 0) AcquireChains(b, f);
    if (f->index < list->count) {
        RegexNode* child = list->children[f->index++];
        return Push(b, child, Op::from, f->entries, repeated ? &f->x : f->exits,
                    !repeated && f->overridden != 0) != nullptr;
    }
    return FinishList(b, f);
}

bool StepConcat(Builder& b, Frame* f) {
    const RegexListNode* list = static_cast<RegexListNode*>(f->node);
    const bool repeated = f->op == Op::repeated;
    const u32 n = list->count;
    if (f->index == 0 && repeated && f->chained == 0) AcquireChains(b, f);
    // A middle child has built from a into b: b's states are the next entries.
    if (f->index >= 2 && f->index <= n - 1) {
        StateSet_clear(b.engine, &f->a);
        std::swap(f->a, f->b);
    }
    if (f->index < n) {
        const u32 j = f->index++;
        StateSet* in = j == 0 ? f->entries : &f->a;
        StateSet* out = j + 1 == n ? (repeated ? &f->x : f->exits) : j == 0 ? &f->a : &f->b;
        const bool overridden = j == 0 && !repeated && f->overridden != 0;
        return Push(b, list->children[j], Op::from, in, out, overridden) != nullptr;
    }
    return FinishList(b, f);
}

// A run: what the concatenation of its char nodes does, symbol by symbol
// (each a new state entered from the entries, then from the state before).
bool StepString(Builder& b, Frame* f) {
    const RegexStringNode* run = static_cast<RegexStringNode*>(f->node);
    const bool repeated = f->op == Op::repeated;
    if (repeated && f->chained == 0) AcquireChains(b, f);
    i32 previous = -1;
    for (u32 j = 0; j < run->count; ++j) {
        const u32 label = ArcLabel_make(run->symbols[j], 0);
        const u64 sources = j == 0 ? static_cast<u64>(f->entries->count) : 1;
        if (!ReserveArcs(b, sources + 1)) return false;
        i32 n = 0;
        if (!AddStates(b, 1, &n)) return false;
        if (j == 0) {
            for (i32 k = 0; k < f->entries->count; ++k) {
                if (!Append(b, f->entries->data[k], label, n)) return false;
            }
        } else if (!Append(b, previous, label, n)) {
            return false;
        }
        previous = n;
    }
    if (previous >= 0 && !StateSet_insert(b.engine, repeated ? &f->x : f->exits, previous)) return false;
    return FinishList(b, f);
}

bool StepList(Builder& b, Frame* f) {
    if (f->op == Op::build) return StepListBuild(b, f);
    if (Object_classOf(f->node) == &kRegexStringNodeClass.cls) return StepString(b, f);
    if (Object_classOf(f->node) == &kRegexAltNodeClass.cls) return StepAlt(b, f);
    return StepConcat(b, f);
}

// ---- The machine ---------------------------------------------------------------------------

bool Step(Builder& b) {
    Frame* f = Top(b);
    const ClassDescriptor* cls = Object_classOf(f->node);
    if (cls == &kRegexAnyNodeClass.cls || cls == &kRegexCharNodeClass.cls) return StepChar(b, f);
    if (cls == &kRegexSetNodeClass.cls) return StepSet(b, f);
    if (cls == &kRegexRefNodeClass.cls) return StepRef(b, f);
    if (cls == &kRegexWeightedNodeClass.cls) return StepWeighted(b, f);
    if (Object_isKindOf(b.engine, f->node, &kRegexUnaryNodeClass.cls)) return StepUnary(b, f);
    if (cls == &kRegexAltNodeClass.cls || cls == &kRegexConcatNodeClass.cls ||
        cls == &kRegexStringNodeClass.cls) {
        return StepList(b, f);
    }
    return Fail(b.engine, QR_ERR_INTERNAL);  // an abstract class has no build
}

Builder MakeBuilder(EngineHandle* engine, SymbolSet* alphabet, StateGraph* graph) {
    Builder b{};
    b.engine = engine;
    b.alphabet = alphabet;
    b.ops = StateGraphService(engine);
    b.g = graph;
    return b;
}

// Runs until the frames are done; on failure releases every frame.
bool Run(Builder& b) {
    bool ok = true;
    while (ok && b.top != nullptr) ok = Step(b);
    while (b.top != nullptr) Pop(b);
    if (!ok && b.result != nullptr) {
        StateGraph_destroy(b.engine, b.result);
        b.result = nullptr;
    }
    if (b.spare != nullptr) Mem(b.engine)->free(b.engine, b.spare);
    b.spare = nullptr;
    ResetChains(b);
    return ok;
}

bool RunFrom(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet, StateGraph* graph,
             StateSet* entries, StateSet* exits, Op op) {
    Builder b = MakeBuilder(engine, alphabet, graph);
    if (b.ops == nullptr || graph == nullptr) return false;
    if (Push(b, node, op, entries, exits, false) == nullptr) return false;
    return Run(b);
}

}  // namespace

StateGraph* RegexNode_build(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet) {
    Builder b = MakeBuilder(engine, alphabet, nullptr);
    if (b.ops == nullptr || StateGraphClassOf(engine) == nullptr) return nullptr;
    if (Push(b, node, Op::build, nullptr, nullptr, false) == nullptr) return nullptr;
    if (!Run(b)) return nullptr;
    return b.result;
}

bool RegexNode_buildFrom(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet,
                         StateGraph* graph, StateSet* entries, StateSet* exits) {
    return RunFrom(engine, node, alphabet, graph, entries, exits, Op::from);
}

bool RegexNode_buildRepeated(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet,
                             StateGraph* graph, StateSet* entries, StateSet* exits) {
    return RunFrom(engine, node, alphabet, graph, entries, exits, Op::repeated);
}
