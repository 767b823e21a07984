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

// What the refinement keeps of a state, in one record of 16 bytes so that a
// state met anywhere in memory costs one cache line: its block, its
// neighbours in the block's sorted list, and its place in touched_ in this
// round (-1 = untouched). The bounds of its arc runs, read in state order,
// lie apart.
struct StateRecord {
    i32 block;
    i32 next;
    i32 prev;
    i32 slot;
};

// A block: its sorted list of states, its size, and its neighbours in the
// order of the blocks.
struct BlockRecord {
    i32 head;
    i32 tail;
    i32 size;
    i32 orderPrev;
    i32 orderNext;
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
          states_(engine, ErrorPushes::twice),
          runStart_(engine, ErrorPushes::twice),
          revStart_(engine, ErrorPushes::twice),
          inArcs_(engine, ErrorPushes::twice),
          blocks_(engine, ErrorPushes::twice),
          keys_(engine, ErrorPushes::twice),
          entries_(engine, ErrorPushes::twice),
          members_(engine, ErrorPushes::twice),
          newMembers_(engine, ErrorPushes::twice),
          memberBits_(engine, ErrorPushes::twice),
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
    bool orderMembers();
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
    WorkArray<StateRecord> states_;
    WorkArray<i32> runStart_;  // n + 1: a state's arc run, to the next state's start
    WorkArray<i32> revStart_;  // n + 1: likewise its arcs by target in inArcs_
    WorkArray<InArc> inArcs_;
    WorkArray<BlockRecord> blocks_;
    WorkArray<u64> keys_;
    WorkArray<Entry> entries_;
    WorkArray<Member> members_;     // the states of the blocks made in the round before
    WorkArray<Member> newMembers_;  // and in this round
    WorkArray<u64> memberBits_;     // a bit per state, clear between rounds (orderMembers)
    WorkArray<Touched> touched_;
    WorkArray<SplitClass> classes_;
    i32 blockCount_ = 0;
    i32 orderHead_ = -1;
};

void Minimizer::unlink(i32 s) {
    const u32 u = static_cast<u32>(s);
    const i32 b = states_[u].block;
    const i32 p = states_[u].prev;
    const i32 q = states_[u].next;
    if (p >= 0) states_[static_cast<u32>(p)].next = q; else blocks_[static_cast<u32>(b)].head = q;
    if (q >= 0) states_[static_cast<u32>(q)].prev = p; else blocks_[static_cast<u32>(b)].tail = p;
}

void Minimizer::appendTo(i32 b, i32 s) {
    const u32 u = static_cast<u32>(s);
    const u32 block = static_cast<u32>(b);
    states_[u].prev = blocks_[block].tail;
    states_[u].next = -1;
    if (blocks_[block].tail >= 0) states_[static_cast<u32>(blocks_[block].tail)].next = s; else blocks_[block].head = s;
    blocks_[block].tail = s;
}

void Minimizer::orderInsertBefore(i32 at, i32 b) {
    const i32 p = blocks_[static_cast<u32>(at)].orderPrev;
    blocks_[static_cast<u32>(b)].orderPrev = p;
    blocks_[static_cast<u32>(b)].orderNext = at;
    blocks_[static_cast<u32>(at)].orderPrev = b;
    if (p >= 0) blocks_[static_cast<u32>(p)].orderNext = b; else orderHead_ = b;
}

void Minimizer::orderInsertAfter(i32 at, i32 b) {
    const i32 q = blocks_[static_cast<u32>(at)].orderNext;
    blocks_[static_cast<u32>(b)].orderNext = q;
    blocks_[static_cast<u32>(b)].orderPrev = at;
    blocks_[static_cast<u32>(at)].orderNext = b;
    if (q >= 0) blocks_[static_cast<u32>(q)].orderPrev = b;
}

i32 Minimizer::newBlock() {
    const i32 b = blockCount_++;
    blocks_[static_cast<u32>(b)].head = -1;
    blocks_[static_cast<u32>(b)].tail = -1;
    blocks_[static_cast<u32>(b)].size = 0;
    blocks_[static_cast<u32>(b)].orderPrev = -1;
    blocks_[static_cast<u32>(b)].orderNext = -1;
    return b;
}

bool Minimizer::prepare() {
    const u64 n = static_cast<u64>(n_);
    const ArcList& arcs = graph_->arcs;
    const u64 m = static_cast<u64>(arcs.count);
    if (!states_.assign(n, StateRecord{-1, -1, -1, -1}) || !runStart_.assign(n + 1, 0) ||
        !revStart_.assign(n + 1, 0) || !inArcs_.resize(m) ||
        !blocks_.resize(n)) {
        return false;
    }
    // The targets lie anywhere: the counts and slots of the arcs 16 ahead
    // are asked for early, so that their loads overlap.
    for (i32 e = 0; e < arcs.count; ++e) {
        if (e + 16 < arcs.count) __builtin_prefetch(&revStart_[static_cast<u32>(arcs.data[e + 16].to) + 1]);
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
        if (e + 16 < arcs.count) __builtin_prefetch(&revStart_[static_cast<u32>(arcs.data[e + 16].to)]);
        if (e + 8 < arcs.count) {
            __builtin_prefetch(inArcs_.data() + revStart_[static_cast<u32>(arcs.data[e + 8].to)]);
        }
        const GraphArc& arc = arcs.data[e];
        inArcs_[static_cast<u32>(revStart_[static_cast<u32>(arc.to)]++)] =
            InArc{arc.from, static_cast<u32>(e - runStart_[static_cast<u32>(arc.from)])};
    }
    for (u32 s = static_cast<u32>(n); s > 0; --s) revStart_[s] = revStart_[s - 1];
    revStart_[0] = 0;

    // The initial partition: the final states, then the others.
    for (u32 s = 0; s < n; ++s) states_[s].block = -1;
    for (i32 i = 0; i < graph_->finals.count; ++i) {
        const i32 f = graph_->finals.data[i];
        if (f >= 0 && f < n_) states_[static_cast<u32>(f)].block = 0;
    }
    bool anyFinal = false;
    bool anyOther = false;
    for (u32 s = 0; s < n; ++s) (states_[s].block == 0 ? anyFinal : anyOther) = true;
    const i32 finalBlock = anyFinal ? newBlock() : -1;
    const i32 otherBlock = anyOther ? newBlock() : -1;
    for (u32 s = 0; s < n; ++s) {
        const i32 b = states_[s].block == 0 ? finalBlock : otherBlock;
        states_[s].block = b;
        appendTo(b, static_cast<i32>(s));
        ++blocks_[static_cast<u32>(b)].size;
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
            if (e + 16 < static_cast<u32>(arcs.count)) __builtin_prefetch(&states_[static_cast<u32>(arcs.data[e + 16].to)].block);
            const GraphArc& arc = arcs.data[e];
            keys_[start + j] = static_cast<u64>(arc.label) << 32 | static_cast<u32>(states_[static_cast<u32>(arc.to)].block);
        }
        if (!touched_.push(Touched{s, states_[static_cast<u32>(s)].block, start, count, 0})) return false;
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
                __builtin_prefetch(&states_[source].slot);
                __builtin_prefetch(&states_[source].block);
            }
        }
        const Member member = members_[i];
        const u32 x = static_cast<u32>(member.state);
        for (i32 k = revStart_[x]; k < revStart_[x + 1]; ++k) {
            const InArc in = inArcs_[static_cast<u32>(k)];
            const u32 u = static_cast<u32>(in.source);
            if (states_[u].slot < 0) {
                states_[u].slot = static_cast<i32>(touched_.size());
                if (!touched_.push(Touched{in.source, states_[u].block, 0, 0, 0})) return false;
            }
            ++touched_[static_cast<u32>(states_[u].slot)].keyCount;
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
        if (i + 8 < entries_.size()) __builtin_prefetch(&states_[static_cast<u32>(entries_[i + 8].source)].slot);
        if (i + 4 < entries_.size()) {
            __builtin_prefetch(&touched_[static_cast<u32>(states_[static_cast<u32>(entries_[i + 4].source)].slot)]);
        }
        const Entry& entry = entries_[i];
        Touched& t = touched_[static_cast<u32>(states_[static_cast<u32>(entry.source)].slot)];
        keys_[t.keyStart + t.keyCount++] = static_cast<u64>(entry.position) << 32 | static_cast<u32>(entry.block);
    }
    for (u32 i = 0; i < touched_.size(); ++i) {
        const Touched& t = touched_[i];
        if (t.keyCount > 1) {
            compiler_sort::Sort(keys_.data() + t.keyStart, keys_.data() + t.keyStart + t.keyCount,
                                [](u64 a, u64 b) { return a < b; });
        }
        states_[static_cast<u32>(t.state)].slot = -1;
    }
    return true;
}

// Puts members_ in ascending state order when they are many, so that the
// round's gather walks the states, their arcs by target and (in a graph
// numbered as a walk numbers it, where a state's sources lie near one
// another) the sources' records forward through memory rather than
// anywhere: the members are distinct states, so a bit per state sorts them
// in a pass over the bits. What a round computes does not depend on the
// order of its members (the touched states and every key are sorted).
// Fewer members than words of bits stay as they are, so that a round
// costs what it reads however many rounds there are.
bool Minimizer::orderMembers() {
    const u32 count = members_.size();
    const u32 words = static_cast<u32>(n_ / 64 + 1);
    if (count < 16 || count < words) return true;
    if (memberBits_.size() == 0 && !memberBits_.assign(words, 0)) return false;
    u64* bits = memberBits_.data();
    for (u32 i = 0; i < count; ++i) {
        const u32 s = static_cast<u32>(members_[i].state);
        bits[s >> 6] |= u64{1} << (s & 63);
    }
    u32 at = 0;
    for (u32 w = 0; w < words; ++w) {
        for (u64 word = bits[w]; word != 0; word &= word - 1) {
            const i32 s = static_cast<i32>(w * 64 + static_cast<u32>(__builtin_ctzll(word)));
            members_[at++].state = s;
        }
        bits[w] = 0;
    }
    // Then their blocks, asked for 16 states ahead.
    for (u32 i = 0; i < count; ++i) {
        if (i + 16 < count) __builtin_prefetch(&states_[static_cast<u32>(members_[i + 16].state)].block);
        members_[i].block = states_[static_cast<u32>(members_[i].state)].block;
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
    // sorted again by the keys themselves. Each step of the hash is a
    // bijection of 64 bits, so two states with a single key each have equal
    // keys exactly when their hashes are equal: their keys are not read
    // again. Then each class gets a number of its own in the hash field, so
    // that the split finds the classes without reading keys that lie
    // anywhere in memory.
    compiler_sort::Sort(touched_.data(), touched_.data() + touched_.size(),
                        [](const Touched& a, const Touched& b) {
                            if (a.block != b.block) return a.block < b.block;
                            if (a.hash != b.hash) return a.hash < b.hash;
                            return a.state < b.state;
                        });
    u64 classNumber = 0;
    for (u32 first = 0; first < touched_.size();) {
        u32 end = first + 1;
        bool collision = false;
        for (; end < touched_.size() && touched_[end].block == touched_[first].block &&
               touched_[end].hash == touched_[first].hash;
             ++end) {
            if (touched_[first].keyCount == 1 && touched_[end].keyCount == 1) continue;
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
        // (The run's hashes are all equal: each is compared before it is
        // replaced.)
        Touched previous = touched_[first];
        for (u32 i = first; i < end; ++i) {
            const Touched current = touched_[i];
            if (collision && !keysEqual(previous, current)) ++classNumber;
            touched_[i].hash = classNumber;
            previous = current;
        }
        ++classNumber;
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
        while (j < end && touched_[j].hash == touched_[i].hash) ++j;
        const i32 key = descending ? touched_[j - 1].state : touched_[i].state;
        if (!classes_.push(SplitClass{static_cast<i32>(i), static_cast<i32>(j - i), key})) return false;
        i = j;
    }
    if (classes_.size() == 1 && touchedCount == blocks_[block].size) return true;  // no split

    // The touched states leave the block's list, unless they are all of it
    // and the list is made again anyway. Their neighbours in the list lie
    // anywhere: each step asks for the records 8 steps ahead and for the
    // neighbours of those 4 ahead.
    const i32 untouched = blocks_[block].size - touchedCount;
    if (untouched > 0) {
        for (u32 i = first; i < end; ++i) {
            if (i + 8 < end) {
                const u32 ahead = static_cast<u32>(touched_[i + 8].state);
                __builtin_prefetch(&states_[ahead].prev);
                __builtin_prefetch(&states_[ahead].next);
            }
            if (i + 4 < end) {
                const StateRecord& ahead = states_[static_cast<u32>(touched_[i + 4].state)];
                if (ahead.prev >= 0) __builtin_prefetch(&states_[static_cast<u32>(ahead.prev)].next);
                if (ahead.next >= 0) __builtin_prefetch(&states_[static_cast<u32>(ahead.next)].prev);
            }
            unlink(touched_[i].state);
        }
    }
    if (untouched > 0) {
        const i32 key = descending ? blocks_[block].tail : blocks_[block].head;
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
    const i32 restHead = blocks_[block].head;
    const i32 restTail = blocks_[block].tail;
    i32 previous = b;
    for (u32 c = 0; c < classes_.size(); ++c) {
        const SplitClass& cls = classes_[c];
        const i32 target = c == keeper ? b : newBlock();
        if (c == keeper) {
            blocks_[block].head = -1;
            blocks_[block].tail = -1;
        } else if (c < keeper) {
            orderInsertBefore(b, target);
        } else {
            orderInsertAfter(previous, target);
            previous = target;
        }
        const u32 t = static_cast<u32>(target);
        blocks_[t].size = cls.count;
        if (cls.first < 0) {
            blocks_[t].head = restHead;
            blocks_[t].tail = restTail;
            if (target != b) {
                for (i32 s = restHead; s >= 0; s = states_[static_cast<u32>(s)].next) {
                    states_[static_cast<u32>(s)].block = target;
                    if (!newMembers_.push(Member{s, target})) return false;
                }
            }
        } else {
            for (i32 k = 0; k < cls.count; ++k) {
                if (k + 8 < cls.count) {
                    const u32 ahead = static_cast<u32>(touched_[static_cast<u32>(cls.first + k + 8)].state);
                    __builtin_prefetch(&states_[ahead].block);
                    __builtin_prefetch(&states_[ahead].prev);
                }
                const i32 s = touched_[static_cast<u32>(cls.first + k)].state;
                states_[static_cast<u32>(s)].block = target;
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
        if (!orderMembers()) return false;
        if (!gatherRound()) return false;
    }
}

bool Minimizer::store(StateGraph* r) {
    // The blocks in their order: result state k is block order[k], and each
    // block's orderPrev (no longer needed as a link) becomes its number.
    const u32 count = static_cast<u32>(blockCount_);
    WorkArray<i32> order(engine_, ErrorPushes::twice);
    WorkArray<i32> runEnd(engine_, ErrorPushes::twice);
    if (!order.resize(count) || !runEnd.resize(count)) return false;
    i32 k = 0;
    for (i32 b = orderHead_; b >= 0; b = blocks_[static_cast<u32>(b)].orderNext) {
        order[static_cast<u32>(k)] = b;
        blocks_[static_cast<u32>(b)].orderPrev = k++;
    }

    // The partition is stable: the states of a block have equal arc runs,
    // label by label and target block by target block, so the first state
    // of each block gives its result state's arcs. Where each of those runs
    // starts (in order[], no longer needed) and where its copy ends; the
    // blocks 16 steps ahead and their first states 8 ahead are asked for.
    const ArcList& arcs = graph_->arcs;
    i32 arcCount = 0;
    for (u32 j = 0; j < count; ++j) {
        if (j + 16 < count) __builtin_prefetch(&blocks_[static_cast<u32>(order[j + 16])].head);
        if (j + 8 < count) __builtin_prefetch(&runStart_[static_cast<u32>(blocks_[static_cast<u32>(order[j + 8])].head)]);
        const u32 s = static_cast<u32>(blocks_[static_cast<u32>(order[j])].head);
        order[j] = runStart_[s];
        arcCount += runStart_[s + 1] - runStart_[s];
        runEnd[j] = arcCount;
    }

    // The result's finals: the blocks of the final states, ascending (the
    // blocks' size fields mark them).
    for (u32 b = 0; b < count; ++b) blocks_[b].size = 0;
    i32 finals = 0;
    for (i32 i = 0; i < graph_->finals.count; ++i) {
        const i32 f = graph_->finals.data[i];
        if (f < 0 || f >= n_) continue;
        i32& mark = blocks_[static_cast<u32>(states_[static_cast<u32>(f)].block)].size;
        if (mark == 0) ++finals;
        mark = 1;
    }
    if (!StateSet_reserve(engine_, &r->finals, finals) || !ArcList_reserve(engine_, &r->arcs, arcCount)) {
        return false;
    }
    r->stateCount = blockCount_;
    for (u32 b = 0; b < count; ++b) {
        if (blocks_[b].size) r->finals.data[r->finals.count++] = blocks_[b].orderPrev;
    }
    compiler_sort::Sort(r->finals.data, r->finals.data + r->finals.count, [](i32 x, i32 y) { return x < y; });
    const auto resultOf = [this](i32 s) {
        return blocks_[static_cast<u32>(states_[static_cast<u32>(s)].block)].orderPrev;
    };
    const i32 start = graph_->start;
    r->start = start >= 0 && start < n_ ? resultOf(start) : -1;

    // The runs copied in order, their runs 8 steps ahead asked for; then
    // the targets renumbered in one pass over the copies, the states of
    // the arcs 16 ahead and their blocks 8 ahead asked for.
    GraphArc* out = r->arcs.data;
    for (u32 j = 0, e = 0; j < count; ++j) {
        if (j + 8 < count) __builtin_prefetch(arcs.data + order[j + 8]);
        for (const GraphArc* arc = arcs.data + order[j]; e < static_cast<u32>(runEnd[j]); ++arc, ++e) {
            out[e] = GraphArc{static_cast<i32>(j), arc->label, arc->to};
        }
    }
    for (i32 e = 0; e < arcCount; ++e) {
        if (e + 16 < arcCount) __builtin_prefetch(&states_[static_cast<u32>(out[e + 16].to)].block);
        if (e + 8 < arcCount) __builtin_prefetch(&blocks_[static_cast<u32>(states_[static_cast<u32>(out[e + 8].to)].block)].orderPrev);
        out[e].to = resultOf(out[e].to);
    }
    // Each run sorted and without repeats.
    i32 kept = 0;
    for (u32 j = 0, begin = 0; j < count; ++j) {
        const u32 end = static_cast<u32>(runEnd[j]);
        if (end - begin > 1) {
            compiler_sort::Sort(out + begin, out + end, [](const GraphArc& x, const GraphArc& y) {
                return GraphArc_compare(x, y) < 0;
            });
        }
        for (u32 e = begin; e < end; ++e) {
            if (e == begin || GraphArc_compare(out[e], out[kept - 1]) != 0) out[kept++] = out[e];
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
