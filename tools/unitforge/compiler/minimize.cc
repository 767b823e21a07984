// minimize.cc - StateGraph_minimize (StateGraphOps slot 13): merging
// equivalent states by partition refinement in synchronous rounds, as
// Moore's algorithm does, computed at the cost of Hopcroft's.
//
// Rounds. The initial partition holds the final states in block 0 and the
// other states in the next block (an empty one is not made). Each round
// refines every block of the current partition into classes of states
// whose arc runs, taken pairwise in list order, have equal labels and
// targets in equal blocks of that partition; refinement ends with the first
// round that splits nothing, or when every state has a block of its own.
// The graph need not be deterministic, and unreachable states stay.
//
// Numbering rule (the stored automaton's record order depends on it): each
// block is a list of its states, and a state that joins a block goes in
// front of it. The initial lists run from the highest state down; a round
// founds the new blocks block by block, and within a block in the order in
// which its list first meets each class, numbering them one after another.
// Result state b is block b of the final partition. Since every list is
// rebuilt in reverse, all lists of one partition run the same way: from the
// highest state down after an even number of rounds, from the lowest up
// after an odd number. So within a block, the classes are met in order of
// their highest state (descending) in odd rounds and of their lowest state
// (ascending) in even rounds, and each block's classes replace it in the
// order of the blocks. Here a block keeps its states sorted, the order of
// the blocks is one linked list, and a split puts its classes in place.
//
// Cost. The first round reads every arc. Later, a state's signature can only
// change where one of its arcs enters a class made in the round before;
// states without such an arc keep their classes together. So a round reads
// only the arcs that enter new classes, and when a block splits, its
// largest class keeps the block's number and is not read again (Hopcroft's
// "all but the largest"): a state lies in a new class O(log n) times. The
// states a round reads are grouped by a hash of what they read, each group
// then checked entry by entry, so equal hashes never merge states. A
// round costs O(k log k) for the k arcs it reads, the whole refinement
// O(m log^2 n) in the worst case and far less in practice, however many
// rounds it takes (a chain of n states takes n rounds), against O(n^2 m)
// for the rounds as a plain comparison of block heads. The rebuild sorts the
// result's arcs once instead of one sorted insert per arc.
#include <cstring>

#include "tools/unitforge/compiler/sort_util.h"
#include "tools/unitforge/compiler/state_graph.h"
#include "tools/unitforge/compiler/work_array.h"

namespace {

// A state whose signature is read in a round, with where its key lies.
struct Touched {
    i32 state;
    i32 block;  // the state's block when the round began
    u32 keyStart;
    u32 keyCount;
    u64 hash;
};

// An arc that enters a block made in the round before: its source, its
// position in the source's run and that block.
struct Entry {
    i32 source;
    u32 position;
    i32 block;
};

// An arc seen from its target: its source and its position in the
// source's run.
struct InArc {
    i32 source;
    u32 position;
};

// A state of a block made in this round, and that block.
struct Member {
    i32 state;
    i32 block;
};

// One class of a block being split: its place in the touched list (or the
// block's untouched states, first = -1), its size and its order key.
struct SplitClass {
    i32 first;
    i32 count;
    i32 orderKey;
};

class Minimizer {
public:
    Minimizer(EngineHandle* engine, const StateGraph* graph)
        : engine_(engine),
          graph_(graph),
          n_(graph->stateCount),
          runStart_(engine, ErrorPushes::twice),
          revStart_(engine, ErrorPushes::twice),
          inArcs_(engine, ErrorPushes::twice),
          block_(engine, ErrorPushes::twice),
          next_(engine, ErrorPushes::twice),
          prev_(engine, ErrorPushes::twice),
          head_(engine, ErrorPushes::twice),
          tail_(engine, ErrorPushes::twice),
          size_(engine, ErrorPushes::twice),
          orderPrev_(engine, ErrorPushes::twice),
          orderNext_(engine, ErrorPushes::twice),
          slot_(engine, ErrorPushes::twice),
          keys_(engine, ErrorPushes::twice),
          entries_(engine, ErrorPushes::twice),
          members_(engine, ErrorPushes::twice),
          newMembers_(engine, ErrorPushes::twice),
          touched_(engine, ErrorPushes::twice),
          classes_(engine, ErrorPushes::twice) {}

    // Refines the partition to the end; false on memory failure.
    bool run();
    i32 blockCount() const { return blockCount_; }
    // Writes the result into r (made with no state) from the final blocks.
    bool store(StateGraph* r);

private:
    bool prepare();
    bool gatherFirstRound();
    bool gatherRound();
    bool splitTouched(bool descending);
    bool splitBlock(i32 b, u32 first, u32 end, bool descending);
    bool keysEqual(const Touched& a, const Touched& b) const;
    int keysCompare(const Touched& a, const Touched& b) const;
    void unlink(i32 s);
    void appendTo(i32 b, i32 s);
    void orderInsertBefore(i32 at, i32 b);
    void orderInsertAfter(i32 at, i32 b);
    i32 newBlock();

    EngineHandle* engine_;
    const StateGraph* graph_;
    i32 n_;
    WorkArray<i32> runStart_;  // first arc of each state; the arc count at the end
    WorkArray<i32> revStart_;  // arcs by target: inArcs_[revStart_[t], revStart_[t + 1])
    WorkArray<InArc> inArcs_;
    WorkArray<i32> block_;     // block number of each state
    WorkArray<i32> next_;      // each block's states in ascending order
    WorkArray<i32> prev_;
    WorkArray<i32> head_;
    WorkArray<i32> tail_;
    WorkArray<i32> size_;
    WorkArray<i32> orderPrev_;  // the order of the blocks
    WorkArray<i32> orderNext_;
    WorkArray<i32> slot_;      // a state's place in touched_ in this round, -1 = untouched
    WorkArray<u64> keys_;
    WorkArray<Entry> entries_;
    WorkArray<Member> members_;     // the states of the blocks made in the round before
    WorkArray<Member> newMembers_;  // and in this round
    WorkArray<Touched> touched_;
    WorkArray<SplitClass> classes_;
    i32 blockCount_ = 0;
    i32 orderHead_ = -1;
};

void Minimizer::unlink(i32 s) {
    const u32 u = static_cast<u32>(s);
    const i32 b = block_[u];
    const i32 p = prev_[u];
    const i32 q = next_[u];
    if (p >= 0) next_[static_cast<u32>(p)] = q; else head_[static_cast<u32>(b)] = q;
    if (q >= 0) prev_[static_cast<u32>(q)] = p; else tail_[static_cast<u32>(b)] = p;
}

void Minimizer::appendTo(i32 b, i32 s) {
    const u32 u = static_cast<u32>(s);
    const u32 block = static_cast<u32>(b);
    prev_[u] = tail_[block];
    next_[u] = -1;
    if (tail_[block] >= 0) next_[static_cast<u32>(tail_[block])] = s; else head_[block] = s;
    tail_[block] = s;
}

void Minimizer::orderInsertBefore(i32 at, i32 b) {
    const i32 p = orderPrev_[static_cast<u32>(at)];
    orderPrev_[static_cast<u32>(b)] = p;
    orderNext_[static_cast<u32>(b)] = at;
    orderPrev_[static_cast<u32>(at)] = b;
    if (p >= 0) orderNext_[static_cast<u32>(p)] = b; else orderHead_ = b;
}

void Minimizer::orderInsertAfter(i32 at, i32 b) {
    const i32 q = orderNext_[static_cast<u32>(at)];
    orderNext_[static_cast<u32>(b)] = q;
    orderPrev_[static_cast<u32>(b)] = at;
    orderNext_[static_cast<u32>(at)] = b;
    if (q >= 0) orderPrev_[static_cast<u32>(q)] = b;
}

i32 Minimizer::newBlock() {
    const i32 b = blockCount_++;
    head_[static_cast<u32>(b)] = -1;
    tail_[static_cast<u32>(b)] = -1;
    size_[static_cast<u32>(b)] = 0;
    orderPrev_[static_cast<u32>(b)] = -1;
    orderNext_[static_cast<u32>(b)] = -1;
    return b;
}

bool Minimizer::prepare() {
    const u64 n = static_cast<u64>(n_);
    const ArcList& arcs = graph_->arcs;
    const u64 m = static_cast<u64>(arcs.count);
    if (!runStart_.assign(n + 1, 0) || !revStart_.assign(n + 1, 0) || !inArcs_.resize(m) ||
        !block_.resize(n) || !next_.resize(n) || !prev_.resize(n) || !head_.resize(n) ||
        !tail_.resize(n) || !size_.resize(n) || !orderPrev_.resize(n) || !orderNext_.resize(n) ||
        !slot_.assign(n, -1)) {
        return false;
    }
    for (i32 e = 0; e < arcs.count; ++e) {
        ++runStart_[static_cast<u32>(arcs.data[e].from) + 1];
        ++revStart_[static_cast<u32>(arcs.data[e].to) + 1];
    }
    for (u32 s = 0; s < n; ++s) {
        runStart_[s + 1] += runStart_[s];
        revStart_[s + 1] += revStart_[s];
    }
    // Arcs by target, each target's in list order; revStart_[t] serves as
    // the fill position and is moved back after.
    for (i32 e = 0; e < arcs.count; ++e) {
        const GraphArc& arc = arcs.data[e];
        inArcs_[static_cast<u32>(revStart_[static_cast<u32>(arc.to)]++)] =
            InArc{arc.from, static_cast<u32>(e - runStart_[static_cast<u32>(arc.from)])};
    }
    for (u32 s = static_cast<u32>(n); s > 0; --s) revStart_[s] = revStart_[s - 1];
    revStart_[0] = 0;

    // The initial partition: the final states, then the others.
    for (u32 s = 0; s < n; ++s) block_[s] = -1;
    for (i32 i = 0; i < graph_->finals.count; ++i) {
        const i32 f = graph_->finals.data[i];
        if (f >= 0 && f < n_) block_[static_cast<u32>(f)] = 0;
    }
    bool anyFinal = false;
    bool anyOther = false;
    for (u32 s = 0; s < n; ++s) (block_[s] == 0 ? anyFinal : anyOther) = true;
    const i32 finalBlock = anyFinal ? newBlock() : -1;
    const i32 otherBlock = anyOther ? newBlock() : -1;
    for (u32 s = 0; s < n; ++s) {
        const i32 b = block_[s] == 0 ? finalBlock : otherBlock;
        block_[s] = b;
        appendTo(b, static_cast<i32>(s));
        ++size_[static_cast<u32>(b)];
    }
    orderHead_ = blockCount_ > 0 ? 0 : -1;
    if (blockCount_ == 2) orderInsertAfter(0, 1);
    return true;
}

// The signatures of the first round, for every state with arcs: its labels
// and the blocks of its targets, in list order.
bool Minimizer::gatherFirstRound() {
    const ArcList& arcs = graph_->arcs;
    if (!keys_.reserve(static_cast<u64>(arcs.count)) || !touched_.reserve(static_cast<u64>(n_))) {
        return false;
    }
    for (i32 s = 0; s < n_; ++s) {
        const u32 count = static_cast<u32>(runStart_[static_cast<u32>(s) + 1] - runStart_[static_cast<u32>(s)]);
        if (count == 0) continue;
        const u32 start = keys_.size();
        if (!keys_.resize(static_cast<u64>(start) + count)) return false;
        for (u32 j = 0; j < count; ++j) {
            const u32 e = static_cast<u32>(runStart_[static_cast<u32>(s)]) + j;
            if (e + 16 < static_cast<u32>(arcs.count)) __builtin_prefetch(&block_[static_cast<u32>(arcs.data[e + 16].to)]);
            const GraphArc& arc = arcs.data[e];
            keys_[start + j] = static_cast<u64>(arc.label) << 32 | static_cast<u32>(block_[static_cast<u32>(arc.to)]);
        }
        if (!touched_.push(Touched{s, block_[static_cast<u32>(s)], start, count, 0})) return false;
    }
    return true;
}

// The changes of a later round: for every arc that enters a block made in
// the round before (numbers firstNew to endNew - 1), its position in its
// source's run and that block; the entries of each source end up sorted by
// position.
bool Minimizer::gatherRound() {
    // One pass over the new blocks' states collects the entries and counts
    // each source's; a pass over the entries then places them.
    entries_.clear();
    // The states lie anywhere in memory: each step asks for the data of
    // later steps ahead of time (the run bounds 16 steps ahead, the arcs 8,
    // the sources' slots 4), so that their loads overlap.
    const u32 memberCount = members_.size();
    for (u32 i = 0; i < memberCount; ++i) {
        if (i + 16 < memberCount) __builtin_prefetch(&revStart_[static_cast<u32>(members_[i + 16].state)]);
        if (i + 8 < memberCount) __builtin_prefetch(&inArcs_[static_cast<u32>(revStart_[static_cast<u32>(members_[i + 8].state)])]);
        if (i + 4 < memberCount) {
            const u32 ahead = static_cast<u32>(members_[i + 4].state);
            if (revStart_[ahead] < revStart_[ahead + 1]) {
                const u32 source = static_cast<u32>(inArcs_[static_cast<u32>(revStart_[ahead])].source);
                __builtin_prefetch(&slot_[source]);
                __builtin_prefetch(&block_[source]);
            }
        }
        const Member member = members_[i];
        const u32 x = static_cast<u32>(member.state);
        for (i32 k = revStart_[x]; k < revStart_[x + 1]; ++k) {
            const InArc in = inArcs_[static_cast<u32>(k)];
            const u32 u = static_cast<u32>(in.source);
            if (slot_[u] < 0) {
                slot_[u] = static_cast<i32>(touched_.size());
                if (!touched_.push(Touched{in.source, block_[u], 0, 0, 0})) return false;
            }
            ++touched_[static_cast<u32>(slot_[u])].keyCount;
            if (!entries_.push(Entry{in.source, in.position, member.block})) return false;
        }
    }
    u32 total = 0;
    for (u32 i = 0; i < touched_.size(); ++i) {
        touched_[i].keyStart = total;
        total += touched_[i].keyCount;
        touched_[i].keyCount = 0;
    }
    if (!keys_.resize(total)) return false;
    for (u32 i = 0; i < entries_.size(); ++i) {
        if (i + 8 < entries_.size()) __builtin_prefetch(&slot_[static_cast<u32>(entries_[i + 8].source)]);
        if (i + 4 < entries_.size()) {
            __builtin_prefetch(&touched_[static_cast<u32>(slot_[static_cast<u32>(entries_[i + 4].source)])]);
        }
        const Entry& entry = entries_[i];
        Touched& t = touched_[static_cast<u32>(slot_[static_cast<u32>(entry.source)])];
        keys_[t.keyStart + t.keyCount++] = static_cast<u64>(entry.position) << 32 | static_cast<u32>(entry.block);
    }
    for (u32 i = 0; i < touched_.size(); ++i) {
        const Touched& t = touched_[i];
        if (t.keyCount > 1) {
            compiler_sort::Sort(keys_.data() + t.keyStart, keys_.data() + t.keyStart + t.keyCount,
                                [](u64 a, u64 b) { return a < b; });
        }
        slot_[static_cast<u32>(t.state)] = -1;
    }
    return true;
}

bool Minimizer::keysEqual(const Touched& a, const Touched& b) const {
    if (a.hash != b.hash || a.keyCount != b.keyCount) return false;
    for (u32 i = 0; i < a.keyCount; ++i) {
        if (keys_[a.keyStart + i] != keys_[b.keyStart + i]) return false;
    }
    return true;
}

int Minimizer::keysCompare(const Touched& a, const Touched& b) const {
    if (a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
    if (a.keyCount != b.keyCount) return a.keyCount < b.keyCount ? -1 : 1;
    for (u32 i = 0; i < a.keyCount; ++i) {
        const u64 x = keys_[a.keyStart + i];
        const u64 y = keys_[b.keyStart + i];
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Splits every block that holds touched states into its classes: the
// touched states grouped by equal keys, and the untouched ones.
bool Minimizer::splitTouched(bool descending) {
    for (u32 i = 0; i < touched_.size(); ++i) {
        Touched& t = touched_[i];
        u64 h = 0x9E3779B97F4A7C15ull ^ t.keyCount;
        for (u32 k = 0; k < t.keyCount; ++k) {
            h ^= keys_[t.keyStart + k];
            h *= 0xFF51AFD7ED558CCDull;
            h ^= h >> 29;
        }
        t.hash = h;
    }
    // By block, then by key, then by state, so that a block's classes are
    // runs and each class is in ascending order. The sort compares the
    // keys' hashes; a run of equal hashes whose keys differ after all is
    // sorted again by the keys themselves.
    compiler_sort::Sort(touched_.data(), touched_.data() + touched_.size(),
                        [](const Touched& a, const Touched& b) {
                            if (a.block != b.block) return a.block < b.block;
                            if (a.hash != b.hash) return a.hash < b.hash;
                            return a.state < b.state;
                        });
    for (u32 first = 0; first < touched_.size();) {
        u32 end = first + 1;
        bool collision = false;
        for (; end < touched_.size() && touched_[end].block == touched_[first].block &&
               touched_[end].hash == touched_[first].hash;
             ++end) {
            if (end + 8 < touched_.size()) __builtin_prefetch(&keys_[touched_[end + 8].keyStart]);
            collision = collision || !keysEqual(touched_[first], touched_[end]);
        }
        if (collision) {
            compiler_sort::Sort(touched_.data() + first, touched_.data() + end,
                                [this](const Touched& a, const Touched& b) {
                                    const int c = keysCompare(a, b);
                                    return c != 0 ? c < 0 : a.state < b.state;
                                });
        }
        first = end;
    }
    for (u32 first = 0; first < touched_.size();) {
        const i32 b = touched_[first].block;
        u32 end = first + 1;
        while (end < touched_.size() && touched_[end].block == b) ++end;
        if (!splitBlock(b, first, end, descending)) return false;
        first = end;
    }
    return true;
}

// Splits block b, whose touched states are touched_[first, end).
bool Minimizer::splitBlock(i32 b, u32 first, u32 end, bool descending) {
    const u32 block = static_cast<u32>(b);
    const i32 touchedCount = static_cast<i32>(end - first);
    classes_.clear();
    for (u32 i = first; i < end;) {
        u32 j = i + 1;
        while (j < end && keysEqual(touched_[i], touched_[j])) ++j;
        const i32 key = descending ? touched_[j - 1].state : touched_[i].state;
        if (!classes_.push(SplitClass{static_cast<i32>(i), static_cast<i32>(j - i), key})) return false;
        i = j;
    }
    if (classes_.size() == 1 && touchedCount == size_[block]) return true;  // no split

    for (u32 i = first; i < end; ++i) {
        if (i + 8 < end) {
            const u32 ahead = static_cast<u32>(touched_[i + 8].state);
            __builtin_prefetch(&prev_[ahead]);
            __builtin_prefetch(&next_[ahead]);
        }
        unlink(touched_[i].state);
    }
    const i32 untouched = size_[block] - touchedCount;
    if (untouched > 0) {
        const i32 key = descending ? tail_[block] : head_[block];
        if (!classes_.push(SplitClass{-1, untouched, key})) return false;
    }
    // The order in which the block's list meets its classes.
    compiler_sort::Sort(classes_.data(), classes_.data() + classes_.size(),
                        [descending](const SplitClass& x, const SplitClass& y) {
                            return descending ? x.orderKey > y.orderKey : x.orderKey < y.orderKey;
                        });
    u32 keeper = 0;
    for (u32 c = 1; c < classes_.size(); ++c) {
        if (classes_[c].count > classes_[keeper].count) keeper = c;
    }
    // The untouched states' list stays the block's own unless another class
    // keeps the number.
    const i32 restHead = head_[block];
    const i32 restTail = tail_[block];
    i32 previous = b;
    for (u32 c = 0; c < classes_.size(); ++c) {
        const SplitClass& cls = classes_[c];
        const i32 target = c == keeper ? b : newBlock();
        if (c == keeper) {
            head_[block] = -1;
            tail_[block] = -1;
        } else if (c < keeper) {
            orderInsertBefore(b, target);
        } else {
            orderInsertAfter(previous, target);
            previous = target;
        }
        const u32 t = static_cast<u32>(target);
        size_[t] = cls.count;
        if (cls.first < 0) {
            head_[t] = restHead;
            tail_[t] = restTail;
            if (target != b) {
                for (i32 s = restHead; s >= 0; s = next_[static_cast<u32>(s)]) {
                    block_[static_cast<u32>(s)] = target;
                    if (!newMembers_.push(Member{s, target})) return false;
                }
            }
        } else {
            for (i32 k = 0; k < cls.count; ++k) {
                const i32 s = touched_[static_cast<u32>(cls.first + k)].state;
                block_[static_cast<u32>(s)] = target;
                appendTo(target, s);
                if (target != b && !newMembers_.push(Member{s, target})) return false;
            }
        }
    }
    return true;
}

bool Minimizer::run() {
    if (!prepare()) return false;
    if (blockCount_ == n_) return true;
    if (!gatherFirstRound()) return false;
    for (i32 round = 1;; ++round) {
        // Lists run from the highest state down before odd rounds.
        const i32 before = blockCount_;
        if (!splitTouched(round % 2 == 1)) return false;
        touched_.clear();
        keys_.clear();
        if (blockCount_ == before || blockCount_ == n_) return true;
        members_.swap(newMembers_);
        newMembers_.clear();
        if (!gatherRound()) return false;
    }
}

bool Minimizer::store(StateGraph* r) {
    // Number the blocks in their order; block_ then maps states to results.
    WorkArray<i32>& number = orderPrev_;  // no longer needed as a link
    i32 k = 0;
    for (i32 b = orderHead_; b >= 0; b = orderNext_[static_cast<u32>(b)]) number[static_cast<u32>(b)] = k++;
    for (u32 s = 0; s < static_cast<u32>(n_); ++s) block_[s] = number[static_cast<u32>(block_[s])];

    const ArcList& arcs = graph_->arcs;
    // The result's finals: the blocks of the final states, ascending.
    for (u32 b = 0; b < static_cast<u32>(blockCount_); ++b) size_[b] = 0;
    i32 finals = 0;
    for (i32 i = 0; i < graph_->finals.count; ++i) {
        const i32 f = graph_->finals.data[i];
        if (f < 0 || f >= n_) continue;
        i32& mark = size_[static_cast<u32>(block_[static_cast<u32>(f)])];
        if (mark == 0) ++finals;
        mark = 1;
    }
    if (!StateSet_reserve(engine_, &r->finals, finals) || !ArcList_reserve(engine_, &r->arcs, arcs.count)) {
        return false;
    }
    r->stateCount = blockCount_;
    for (i32 b = 0; b < blockCount_; ++b) {
        if (size_[static_cast<u32>(b)]) r->finals.data[r->finals.count++] = b;
    }
    const i32 start = graph_->start;
    r->start = start >= 0 && start < n_ ? block_[static_cast<u32>(start)] : -1;
    // The arcs renumbered, placed by source (head_ counts and then places
    // them), each source's run sorted, and the repeats dropped.
    WorkArray<i32>& place = head_;
    for (i32 b = 0; b <= blockCount_ && b < n_; ++b) place[static_cast<u32>(b)] = 0;
    for (i32 e = 0; e < arcs.count; ++e) {
        const i32 from = block_[static_cast<u32>(arcs.data[e].from)];
        if (from + 1 < n_) ++place[static_cast<u32>(from) + 1];
    }
    for (i32 b = 1; b < blockCount_; ++b) place[static_cast<u32>(b)] += place[static_cast<u32>(b) - 1];
    for (i32 e = 0; e < arcs.count; ++e) {
        const GraphArc& arc = arcs.data[e];
        const i32 from = block_[static_cast<u32>(arc.from)];
        r->arcs.data[place[static_cast<u32>(from)]++] = GraphArc{from, arc.label, block_[static_cast<u32>(arc.to)]};
    }
    // place[b] is now where run b ends.
    i32 kept = 0;
    for (i32 b = 0, begin = 0; b < blockCount_; ++b) {
        const i32 end = place[static_cast<u32>(b)];
        GraphArc* run = r->arcs.data + begin;
        compiler_sort::Sort(run, run + (end - begin), [](const GraphArc& x, const GraphArc& y) {
            return GraphArc_compare(x, y) < 0;
        });
        for (i32 e = begin; e < end; ++e) {
            if (kept == 0 || GraphArc_compare(r->arcs.data[e], r->arcs.data[kept - 1]) != 0) {
                r->arcs.data[kept++] = r->arcs.data[e];
            }
        }
        begin = end;
    }
    r->arcs.count = kept;
    // The flags that one insert per arc into the empty result would leave.
    u8 deterministic = 1;
    u8 unentered = 1;
    for (i32 e = 0; e < r->arcs.count; ++e) {
        const GraphArc& arc = r->arcs.data[e];
        if (arc.to == r->start) unentered = 0;
        if (e > 0 && arc.from == r->arcs.data[e - 1].from && arc.label == r->arcs.data[e - 1].label) {
            deterministic = 0;
        }
    }
    r->deterministic = deterministic;
    r->startUnentered = unentered;
    return true;
}

}  // namespace

bool StateGraph_minimize(EngineHandle* engine, StateGraph* graph) {
    if (!StateGraph_hasValidArcs(graph)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    Minimizer minimizer(engine, graph);
    if (!minimizer.run()) return false;
    if (minimizer.blockCount() == graph->stateCount) return true;  // minimal already
    StateGraph* r = StateGraph_create(engine, false);
    if (r == nullptr) return false;
    const bool ok = minimizer.store(r);
    if (ok) Mem(engine)->swap(engine, graph, r, sizeof(StateGraph));
    StateGraph_destroy(engine, r);
    return ok;
}
