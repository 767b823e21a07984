// determinize.cc - StateGraph_determinize (StateGraphOps slot 12): the
// subset construction over whole labels, frequency byte included, so that a
// symbol with two frequency bytes stays two paths. There are no empty
// moves, so a result state stands for the set of graph states that one word
// reaches, and only sets reachable from {start} are made.
//
// Numbering rule (the stored automaton's record order depends on it): the
// subsets are kept in one list sorted by StateSet_compare (value by value,
// a prefix first). Result state 0 is {start}; every new subset takes the
// next number when it is first met. The list is visited in passes by
// index: from index 0 while the index is below the current count; an entry
// still pending is processed (its finality; then, per label in ascending
// unsigned order, the subset of its targets is found or added and the arc
// made), and the index moves on by one whatever the entries inserted while
// processing did. Inserts in front of the visited entry shift it up, so
// with one such insert it is met again and skipped; with two or more, the
// next index lands on one of the new entries, which is processed in the
// same pass (the literal index reading). A pass that adds nothing ends the
// construction.
//
// Cost. The list is an order-statistic B+ tree of subset numbers (leaves of
// up to 64 with their pending flags, inner nodes of up to 32 that keep each
// child's entry count, pending count and least subset), so that the first
// pending entry from an index, and the search and insertion of a subset,
// take O(log S) steps; most comparisons are decided by the sets' first
// states, kept beside the numbers. The targets of one entry are gathered and
// sorted once (a single state's run is in order already), and the result's
// arcs are appended as the entries are processed and sorted by state at the
// end. The whole costs O(P log P + S log S) for P gathered (label, target)
// pairs and S result states, against the O(S^2) and O(A^2) moves of sorted
// inserts into plain arrays. Subsets are stored once, end to end, in one
// array.
//
// Memory, beside the graph: the subsets (one number per state of each),
// about 20 bytes per result state for the order and the arcs, and for the
// graph's states a bit each (final or not) and the first arc of every
// eighth state, within whose run of arcs a state's own run is found by
// bisection.
#include <cstring>

#include "tools/unitforge/compiler/sort_util.h"
#include "tools/unitforge/compiler/state_graph.h"
#include "tools/unitforge/compiler/work_array.h"

namespace {

constexpr i32 kLeafMax = 64;
constexpr i32 kInnerMax = 32;
constexpr i32 kMaxHeight = 16;  // 32^15 entries lie far beyond any count

// A subset in the order tree: its number and its first state, which
// decides most comparisons without reading the set.
struct OrderItem {
    i32 first;
    i32 id;
};

// One slot more than the maximum, so that an insert always fits before the
// node splits. pending[i] belongs to item[i].
struct OrderLeaf {
    i32 count;
    OrderItem item[kLeafMax + 1];
    u8 pending[kLeafMax + 1];
};

struct OrderInner {
    i32 count;
    i32 child[kInnerMax + 1];
    i32 size[kInnerMax + 1];     // entries below the child
    i32 pending[kInnerMax + 1];  // pending entries below the child
    OrderItem least[kInnerMax + 1];
};

// States per entry of the run index.
constexpr u32 kRunStride = 8;

class Determinizer {
public:
    // The result goes to r (made with one state 0, the start, and no arc).
    Determinizer(EngineHandle* engine, const StateGraph* graph, StateGraph* r)
        : engine_(engine),
          graph_(graph),
          result_(r),
          runIndex_(engine, ErrorPushes::once),
          isFinal_(engine, ErrorPushes::once),
          pool_(engine, ErrorPushes::once),
          setStart_(engine, ErrorPushes::once),
          leaves_(engine, ErrorPushes::once),
          inners_(engine, ErrorPushes::once),
          pairs_(engine, ErrorPushes::twice),
          finalOut_(engine, ErrorPushes::twice) {}

    // Runs the construction; false on memory failure.
    bool run();
    // Completes the result: its states, finals, arc order and flags.
    bool store();

private:
    bool prepare();
    void runOf(i32 q, i32* begin, i32* end) const;
    bool finalState(i32 q) const {
        return (isFinal_[static_cast<u32>(q) / 64] >> (static_cast<u32>(q) % 64) & 1) != 0;
    }
    bool process(i32 d);
    i32 findOrAdd(u32 begin);  // the set at pool_[begin, size): its number, or -1
    int compareSets(u32 begin, u32 end, const OrderItem& b) const;
    bool findPending(i32 cursor, i32* rank, i32* id);
    void summarizeLeaf(i32 leaf, i32* size, i32* pending, OrderItem* least) const;
    void summarizeInner(i32 inner, i32* size, i32* pending, OrderItem* least) const;

    EngineHandle* engine_;
    const StateGraph* graph_;
    StateGraph* result_;
    WorkArray<i32> runIndex_;  // the first arc of states 0, 8, 16, ..., and the count at the end
    WorkArray<u64> isFinal_;   // a bit per state
    WorkArray<i32> pool_;       // every subset, end to end
    WorkArray<u32> setStart_;   // subset d is pool_[setStart_[d], setStart_[d + 1])
    WorkArray<OrderLeaf> leaves_;
    WorkArray<OrderInner> inners_;
    WorkArray<u64> pairs_;      // label << 32 | target, for one entry
    WorkArray<u8> finalOut_;
    i32 root_ = 0;
    i32 height_ = 0;  // inner levels above the leaves
    i32 pendingTotal_ = 0;
    i32 subsets_ = 0;
};

// StateSet_compare of the set pool_[begin, end) with the subset of item b.
int Determinizer::compareSets(u32 begin, u32 end, const OrderItem& b) const {
    if (pool_[begin] != b.first) return pool_[begin] < b.first ? -1 : 1;
    const u32 other = setStart_[static_cast<u32>(b.id)];
    const StateSet x{const_cast<i32*>(pool_.data() + begin), static_cast<i32>(end - begin), 0};
    const StateSet y{const_cast<i32*>(pool_.data() + other),
                     static_cast<i32>(setStart_[static_cast<u32>(b.id) + 1] - other), 0};
    return StateSet_compare(&x, &y);
}

bool Determinizer::prepare() {
    const i32 n = graph_->stateCount;
    const ArcList& arcs = graph_->arcs;
    const u64 strides = static_cast<u64>(n) / kRunStride + 1;
    if (!runIndex_.assign(strides + 1, 0) || !isFinal_.assign(static_cast<u64>(n) / 64 + 1, 0)) {
        return false;
    }
    // Entry k + 1 counts the arcs of the states below 8 (k + 1) first.
    for (i32 i = 0; i < arcs.count; ++i) {
        ++runIndex_[static_cast<u32>(arcs.data[i].from) / kRunStride + 1];
    }
    for (u32 k = 1; k <= strides; ++k) runIndex_[k] += runIndex_[k - 1];
    for (i32 i = 0; i < graph_->finals.count; ++i) {
        const i32 f = graph_->finals.data[i];
        if (f >= 0 && f < n) isFinal_[static_cast<u32>(f) / 64] |= u64{1} << (static_cast<u32>(f) % 64);
    }
    // The first subset, {start}, is result state 0.
    if (!pool_.push(graph_->start) || !setStart_.push(0) || !setStart_.push(1) ||
        !finalOut_.push(0)) {
        return false;
    }
    subsets_ = 1;
    if (!leaves_.resize(1)) return false;
    leaves_[0].count = 1;
    leaves_[0].item[0] = OrderItem{graph_->start, 0};
    leaves_[0].pending[0] = 1;
    root_ = 0;
    height_ = 0;
    pendingTotal_ = 1;
    return true;
}

// The run of arcs of state q: found in the run of its eight states.
void Determinizer::runOf(i32 q, i32* begin, i32* end) const {
    const GraphArc* arcs = graph_->arcs.data;
    const u32 k = static_cast<u32>(q) / kRunStride;
    i32 lo = runIndex_[k];
    i32 hi = runIndex_[k + 1];
    const i32 last = hi;
    while (hi - lo > 8) {
        const i32 mid = lo + (hi - lo) / 2;
        if (arcs[mid].from < q) lo = mid + 1; else hi = mid;
    }
    while (lo < hi && arcs[lo].from < q) ++lo;
    i32 e = lo;
    while (e < last && arcs[e].from == q) ++e;
    *begin = lo;
    *end = e;
}

void Determinizer::summarizeLeaf(i32 leaf, i32* size, i32* pending, OrderItem* least) const {
    const OrderLeaf& node = leaves_[static_cast<u32>(leaf)];
    i32 p = 0;
    for (i32 i = 0; i < node.count; ++i) p += node.pending[i];
    *size = node.count;
    *pending = p;
    *least = node.item[0];
}

void Determinizer::summarizeInner(i32 inner, i32* size, i32* pending, OrderItem* least) const {
    const OrderInner& node = inners_[static_cast<u32>(inner)];
    i32 s = 0;
    i32 p = 0;
    for (i32 i = 0; i < node.count; ++i) {
        s += node.size[i];
        p += node.pending[i];
    }
    *size = s;
    *pending = p;
    *least = node.least[0];
}

// The number of the set pool_[begin, size) when it is in the order
// already (the set is dropped from the pool); else the set becomes the next
// subset, pending, at its place in the order: the counts on the way down
// grow by one, and a node that overflows splits in halves, whose counts are
// then taken again from their contents. -1 on memory failure.
i32 Determinizer::findOrAdd(u32 begin) {
    const u32 end = pool_.size();
    // Down the tree: in each inner node the last child whose least subset
    // is not above the set (or the first child).
    i32 pathNode[kMaxHeight];
    i32 pathIndex[kMaxHeight];
    i32 node = root_;
    for (i32 level = 0; level < height_; ++level) {
        const OrderInner& inner = inners_[static_cast<u32>(node)];
        i32 lo = 1;
        i32 hi = inner.count;
        while (lo < hi) {
            const i32 mid = (lo + hi) / 2;
            if (compareSets(begin, end, inner.least[mid]) < 0) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        pathNode[level] = node;
        pathIndex[level] = lo - 1;
        node = inner.child[lo - 1];
    }
    i32 lo = 0;
    {
        const OrderLeaf& leaf = leaves_[static_cast<u32>(node)];
        i32 hi = leaf.count;
        while (lo < hi) {
            const i32 mid = (lo + hi) / 2;
            const int c = compareSets(begin, end, leaf.item[mid]);
            if (c == 0) {
                pool_.truncate(begin);
                return leaf.item[mid].id;
            }
            if (c < 0) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
    }

    // A new subset. Room for one new node per level and a new root first,
    // so that the arrays do not move while the path is in use.
    const i32 id = subsets_;
    if (id == INT32_MAX || !setStart_.push(end) || !finalOut_.push(0) ||
        !leaves_.reserve(static_cast<u64>(leaves_.size()) + 1) ||
        !inners_.reserve(static_cast<u64>(inners_.size()) + static_cast<u64>(height_) + 1)) {
        return -1;
    }
    ++subsets_;
    ++pendingTotal_;
    const OrderItem item{pool_[begin], id};
    for (i32 level = 0; level < height_; ++level) {
        OrderInner& inner = inners_[static_cast<u32>(pathNode[level])];
        const i32 at = pathIndex[level];
        if (at == 0 && compareSets(begin, end, inner.least[0]) < 0) inner.least[0] = item;
        ++inner.size[at];
        ++inner.pending[at];
    }
    OrderLeaf& leaf = leaves_[static_cast<u32>(node)];
    const size_t moved = static_cast<size_t>(leaf.count - lo);
    std::memmove(leaf.item + lo + 1, leaf.item + lo, moved * sizeof(OrderItem));
    std::memmove(leaf.pending + lo + 1, leaf.pending + lo, moved);
    leaf.item[lo] = item;
    leaf.pending[lo] = 1;
    ++leaf.count;
    if (leaf.count <= kLeafMax) return id;

    // The leaf splits; then each parent takes the new node, and splits in
    // turn when it overflows.
    i32 child = node;
    i32 extra = static_cast<i32>(leaves_.size());
    leaves_.resize(leaves_.size() + 1);
    {
        OrderLeaf& left = leaves_[static_cast<u32>(child)];
        OrderLeaf& right = leaves_[static_cast<u32>(extra)];
        const i32 keep = left.count / 2;
        right.count = left.count - keep;
        std::memcpy(right.item, left.item + keep, static_cast<size_t>(right.count) * sizeof(OrderItem));
        std::memcpy(right.pending, left.pending + keep, static_cast<size_t>(right.count));
        left.count = keep;
    }
    bool childIsLeaf = true;
    const auto summarize = [&](i32 n, bool isLeaf, OrderInner& parent, i32 at) {
        if (isLeaf) {
            summarizeLeaf(n, &parent.size[at], &parent.pending[at], &parent.least[at]);
        } else {
            summarizeInner(n, &parent.size[at], &parent.pending[at], &parent.least[at]);
        }
    };
    for (i32 level = height_ - 1; level >= 0 && extra >= 0; --level) {
        OrderInner& parent = inners_[static_cast<u32>(pathNode[level])];
        const i32 at = pathIndex[level];
        const i32 tail = parent.count - at - 1;
        std::memmove(parent.child + at + 2, parent.child + at + 1, static_cast<size_t>(tail) * sizeof(i32));
        std::memmove(parent.size + at + 2, parent.size + at + 1, static_cast<size_t>(tail) * sizeof(i32));
        std::memmove(parent.pending + at + 2, parent.pending + at + 1, static_cast<size_t>(tail) * sizeof(i32));
        std::memmove(parent.least + at + 2, parent.least + at + 1, static_cast<size_t>(tail) * sizeof(OrderItem));
        parent.child[at + 1] = extra;
        summarize(child, childIsLeaf, parent, at);
        summarize(extra, childIsLeaf, parent, at + 1);
        ++parent.count;
        extra = -1;
        if (parent.count > kInnerMax) {
            extra = static_cast<i32>(inners_.size());
            inners_.resize(inners_.size() + 1);
            OrderInner& left = inners_[static_cast<u32>(pathNode[level])];
            OrderInner& right = inners_[static_cast<u32>(extra)];
            const i32 keep = left.count / 2;
            right.count = left.count - keep;
            const size_t count = static_cast<size_t>(right.count);
            std::memcpy(right.child, left.child + keep, count * sizeof(i32));
            std::memcpy(right.size, left.size + keep, count * sizeof(i32));
            std::memcpy(right.pending, left.pending + keep, count * sizeof(i32));
            std::memcpy(right.least, left.least + keep, count * sizeof(OrderItem));
            left.count = keep;
        }
        child = pathNode[level];
        childIsLeaf = false;
    }
    if (extra >= 0) {
        // The root split: a new root above both halves. Every inner node
        // but the root holds 16 children or more, so the height stays far
        // below kMaxHeight for any i32 count.
        const i32 top = static_cast<i32>(inners_.size());
        inners_.resize(inners_.size() + 1);
        OrderInner& r = inners_[static_cast<u32>(top)];
        r.count = 2;
        r.child[0] = root_;
        r.child[1] = extra;
        summarize(root_, childIsLeaf, r, 0);
        summarize(extra, childIsLeaf, r, 1);
        root_ = top;
        ++height_;
    }
    return id;
}

// The first pending entry at an index of cursor or above: its index and
// number, taken out of the pending counts. False when there is none.
bool Determinizer::findPending(i32 cursor, i32* rank, i32* id) {
    if (pendingTotal_ == 0) return false;
    i32 pathNode[kMaxHeight];
    i32 pathIndex[kMaxHeight];
    i32 pathBase[kMaxHeight];  // the index of the entry before child pathIndex
    i32 level = 0;
    i32 node = root_;
    i32 base = 0;
    i32 index = 0;
    for (;;) {
        if (level == height_) {
            const OrderLeaf& leaf = leaves_[static_cast<u32>(node)];
            for (i32 j = cursor > base ? cursor - base : 0; j < leaf.count; ++j) {
                if (leaf.pending[j] == 0) continue;
                const i32 candidate = leaf.item[j].id;
                leaves_[static_cast<u32>(node)].pending[j] = 0;
                --pendingTotal_;
                for (i32 l = 0; l < height_; ++l) {
                    --inners_[static_cast<u32>(pathNode[l])].pending[pathIndex[l]];
                }
                *rank = base + j;
                *id = candidate;
                return true;
            }
            // Nothing in this leaf from the cursor on: the next child above.
            if (level == 0) return false;
            --level;
            node = pathNode[level];
            base = pathBase[level] + inners_[static_cast<u32>(node)].size[pathIndex[level]];
            index = pathIndex[level] + 1;
        }
        const OrderInner& inner = inners_[static_cast<u32>(node)];
        while (index < inner.count &&
               (base + inner.size[index] <= cursor || inner.pending[index] == 0)) {
            base += inner.size[index];
            ++index;
        }
        if (index == inner.count) {
            if (level == 0) return false;
            --level;
            node = pathNode[level];
            base = pathBase[level] + inners_[static_cast<u32>(node)].size[pathIndex[level]];
            index = pathIndex[level] + 1;
            continue;
        }
        pathNode[level] = node;
        pathIndex[level] = index;
        pathBase[level] = base;
        node = inner.child[index];
        index = 0;
        ++level;
    }
}

bool Determinizer::process(i32 d) {
    const ArcList& arcs = graph_->arcs;
    const u32 begin = setStart_[static_cast<u32>(d)];
    const u32 end = setStart_[static_cast<u32>(d) + 1];
    u8 final = 0;
    pairs_.clear();
    for (u32 i = begin; i < end; ++i) {
        const i32 q = pool_[i];
        if (finalState(q)) final = 1;
        i32 first = 0;
        i32 after = 0;
        runOf(q, &first, &after);
        for (i32 e = first; e < after; ++e) {
            if (!pairs_.push(static_cast<u64>(arcs.data[e].label) << 32 | static_cast<u32>(arcs.data[e].to))) {
                return false;
            }
        }
    }
    finalOut_[static_cast<u32>(d)] = final;
    // A single state's run is in order already, unless its labels were
    // rewritten in place; sort when it is not.
    u64* pair = pairs_.data();
    const u32 count = pairs_.size();
    bool ordered = true;
    for (u32 i = 1; i < count && ordered; ++i) ordered = pair[i - 1] < pair[i];
    if (!ordered) compiler_sort::Sort(pair, pair + count, [](u64 a, u64 b) { return a < b; });

    for (u32 i = 0; i < count;) {
        const u32 label = static_cast<u32>(pairs_[i] >> 32);
        const u32 setBegin = pool_.size();
        for (; i < count && static_cast<u32>(pairs_[i] >> 32) == label; ++i) {
            const i32 t = static_cast<i32>(static_cast<u32>(pairs_[i]));
            if (pool_.size() > setBegin && pool_.back() == t) continue;  // a repeated pair
            if (!pool_.push(t)) return false;
        }
        const i32 r = findOrAdd(setBegin);
        if (r < 0 || !ArcList_append(engine_, &result_->arcs, d, label, r)) return false;
    }
    return true;
}

bool Determinizer::run() {
    if (!prepare()) return false;
    i32 cursor = 0;
    for (;;) {
        i32 rank = 0;
        i32 d = 0;
        if (!findPending(cursor, &rank, &d)) {
            // The end of a pass: the next one starts at index 0 when entries
            // were added behind the visiting index.
            if (pendingTotal_ == 0 || cursor == 0) return true;
            cursor = 0;
            continue;
        }
        if (!process(d)) return false;
        cursor = rank + 1;
    }
}

bool Determinizer::store() {
    StateGraph* r = result_;
    const u32 states = static_cast<u32>(subsets_);
    i32 finals = 0;
    for (u32 d = 0; d < states; ++d) finals += finalOut_[d];
    if (!StateSet_reserve(engine_, &r->finals, finals)) return false;
    r->stateCount = static_cast<i32>(states);
    r->start = 0;
    for (u32 d = 0; d < states; ++d) {
        if (finalOut_[d]) r->finals.data[r->finals.count++] = static_cast<i32>(d);
    }
    // Each entry's arcs went out together, in label order, one per label:
    // ordered by state, they are the list in arc order.
    GraphArc* arcs = r->arcs.data;
    const i32 count = r->arcs.count;
    bool ordered = true;
    u8 unentered = 1;
    for (i32 i = 0; i < count; ++i) {
        if (arcs[i].to == 0) unentered = 0;
        if (i > 0 && arcs[i].from < arcs[i - 1].from) ordered = false;
    }
    if (!ordered) {
        compiler_sort::Sort(arcs, arcs + count, [](const GraphArc& x, const GraphArc& y) {
            return x.from != y.from ? x.from < y.from : x.label < y.label;
        });
    }
    r->startUnentered = unentered;
    r->deterministic = 1;
    return true;
}

}  // namespace

bool StateGraph_determinize(EngineHandle* engine, StateGraph* graph) {
    if (graph->deterministic) return true;
    if (!StateGraph_hasValidArcs(graph)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    StateGraph* r = StateGraph_create(engine, true);
    if (r == nullptr) return false;
    bool ok = true;
    if (graph->start < 0 || graph->start >= graph->stateCount) {
        // A start that is no state has no arcs: one result state, final
        // when the start is listed as final.
        ok = !StateGraph_isFinal(engine, graph, graph->start) || StateGraph_addFinal(engine, r, 0);
    } else {
        Determinizer determinizer(engine, graph, r);
        ok = determinizer.run() && determinizer.store();
    }
    if (ok) Mem(engine)->swap(engine, graph, r, sizeof(StateGraph));
    StateGraph_destroy(engine, r);
    return ok;
}
