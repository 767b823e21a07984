// reference_algorithms.h - determinisation and minimisation transcribed as
// plainly as they are defined, on GraphShape: a sorted list of subsets
// visited by index with inserts that move the list, and rounds that compare
// every state with the heads of the blocks its old block has founded, with
// lists that take new states in front. Slow (quadratic and worse) and kept
// here only to check the engine's numbering state by state and arc by arc.
#ifndef QR_TESTS_TOOLS_UNITFORGE_COMPILER_REFERENCE_ALGORITHMS_H
#define QR_TESTS_TOOLS_UNITFORGE_COMPILER_REFERENCE_ALGORITHMS_H

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/tools/unitforge/compiler/graph_fixture.h"

namespace qrtest {

// The arcs of state s in list order.
inline std::vector<Arc> RunOf(const GraphShape& g, i32 s) {
    // The scan covers the whole arc list and does not rely on its order, so the run comes out
    // sorted by label only when g.arcs is sorted.
    std::vector<Arc> run;
    for (const Arc& a : g.arcs) {
        if (a.from == s) run.push_back(a);
    }
    return run;
}

inline bool IsFinalIn(const GraphShape& g, i32 s) {
    // The binary search needs finals in ascending order, which AddFinalTo keeps.
    return std::binary_search(g.finals.begin(), g.finals.end(), s);
}

inline void AddFinalTo(GraphShape& g, i32 s) {
    auto it = std::lower_bound(g.finals.begin(), g.finals.end(), s);
    if (it == g.finals.end() || *it != s) g.finals.insert(it, s);
}

inline GraphShape ReferenceDeterminize(const GraphShape& g) {
    if (g.deterministic) return g;
    // State 0 of the result stands for the subset that holds g's start alone, whatever number that
    // start has in g.
    GraphShape r{1, 0, {}, {}, 1, 1};
    struct Entry {
        std::vector<i32> states;  // compared value by value, a prefix first
        i32 dfaState;
        bool pending;
    };
    std::vector<Entry> list{{{g.start}, 0, true}};
    const auto findOrAdd = [&](const std::vector<i32>& set) {
        size_t lo = 0, hi = list.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (set < list[mid].states) {
                hi = mid;
            } else if (list[mid].states < set) {
                lo = mid + 1;
            } else {
                return list[mid].dfaState;
            }
        }
        // States are numbered in order of discovery, while the list is ordered by the contents of
        // the subsets. Here lo and hi have met at the first larger subset, which is where the new
        // one belongs.
        const i32 d = r.stateCount++;
        list.insert(list.begin() + static_cast<long>(hi), Entry{set, d, true});
        return d;
    };
    for (;;) {
        const size_t began = list.size();
        // A subset inserted at or before i moves the entry being expanded one place on, where it
        // is met again with pending already false. Such a subset is itself missed by this pass, so
        // passes repeat until one adds nothing.
        for (size_t i = 0; i < list.size(); ++i) {
            if (!list[i].pending) continue;
            list[i].pending = false;
            const i32 d = list[i].dfaState;
            // A copy, because findOrAdd inserts into the list and would leave a reference to this
            // entry dangling.
            const std::vector<i32> states = list[i].states;
            std::vector<std::pair<u32, std::vector<i32>>> labelMap;  // sorted by label
            for (i32 q : states) {
                if (IsFinalIn(g, q)) AddFinalTo(r, d);
                for (const Arc& a : RunOf(g, q)) {
                    auto it = std::lower_bound(labelMap.begin(), labelMap.end(), a.label,
                                               [](const auto& e, u32 l) { return e.first < l; });
                    if (it == labelMap.end() || it->first != a.label) it = labelMap.insert(it, {a.label, {}});
                    auto t = std::lower_bound(it->second.begin(), it->second.end(), a.to);
                    if (t == it->second.end() || *t != a.to) it->second.insert(t, a.to);
                }
            }
            // Ascending labels decide the numbering. A subset {1,2} with the arcs 1-a-3, 2-a-1 and
            // 2-b-3 asks for {1,3} first, then for {3}.
            for (const auto& [label, targets] : labelMap) InsertOne(r, Arc{d, label, findOrAdd(targets)});
        }
        if (list.size() == began) break;
    }
    return r;
}

inline GraphShape ReferenceMinimize(const GraphShape& g) {
    const i32 n = g.stateCount;
    struct Partition {
        // head[b] and next chain the members of block b, with -1 as the end. There are never more
        // blocks than states, so head needs no more room than block.
        std::vector<i32> block, next, head;
        i32 count = 0;
        explicit Partition(i32 states) : block(states, -1), next(states, -1), head(states, -1) {}
        void enter(i32 s, i32 b) {
            block[s] = b;
            next[s] = head[b];
            head[b] = s;
        }
    };
    std::vector<std::vector<Arc>> runs(n);
    for (i32 s = 0; s < n; ++s) runs[s] = RunOf(g, s);
    Partition c(n);
    bool anyFinal = false, anyOther = false;
    for (i32 s = 0; s < n; ++s) (IsFinalIn(g, s) ? anyFinal : anyOther) = true;
    // Finals take block 0 when there are any. States enter in ascending order but each in front,
    // so 0, 1, 2 are read back as 2, 1, 0.
    if (anyFinal) {
        const i32 b = c.count++;
        for (i32 s = 0; s < n; ++s) {
            if (IsFinalIn(g, s)) c.enter(s, b);
        }
    }
    if (anyOther) {
        const i32 b = c.count++;
        for (i32 s = 0; s < n; ++s) {
            if (!IsFinalIn(g, s)) c.enter(s, b);
        }
    }
    const auto equivalent = [&](i32 u, i32 v, const Partition& p) {
        // Runs are compared position by position, so both must be in label order. Targets count by
        // their block in the finished partition p, not in the one being built.
        if (runs[u].size() != runs[v].size()) return false;
        for (size_t i = 0; i < runs[u].size(); ++i) {
            if (runs[u][i].label != runs[v][i].label) return false;
            if (p.block[runs[u][i].to] != p.block[runs[v][i].to]) return false;
        }
        return true;
    };
    for (;;) {
        Partition next(n);
        for (i32 k = 0; k < c.count; ++k) {
            const i32 s = c.head[k];
            const i32 founded = next.count;
            // The head founds the first new block, and the search below starts at it, so states of
            // different old blocks never join.
            next.enter(s, next.count++);
            for (i32 u = c.next[s]; u >= 0; u = c.next[u]) {
                i32 joined = -1;
                for (i32 b = founded; b < next.count && joined < 0; ++b) {
                    if (equivalent(u, next.head[b], c)) joined = b;
                }
                if (joined < 0) joined = next.count++;
                // Entering in front turns a list round: 5, 3, 1, if all equivalent, become 1, 3,
                // 5. This changes which state founds first in the next round, and with it the
                // block numbers.
                next.enter(u, joined);
            }
        }
        const bool done = next.count == c.count || next.count == n;
        c = std::move(next);
        if (done) break;
    }
    // Nothing merged, so the input is returned with its own numbering instead of the block
    // numbers.
    if (c.count == n) return g;
    GraphShape r{0, -1, {}, {}, 1, 1};
    for (i32 b = 0; b < c.count; ++b) {
        r.stateCount++;
        // One member answers for the block, since the first split parted finals from the rest and
        // later rounds only split further.
        if (IsFinalIn(g, c.head[b])) AddFinalTo(r, b);
    }
    r.start = c.block[g.start];
    for (const Arc& a : g.arcs) InsertOne(r, Arc{c.block[a.from], a.label, c.block[a.to]});
    return r;
}

}  // namespace qrtest

#endif  // QR_TESTS_TOOLS_UNITFORGE_COMPILER_REFERENCE_ALGORITHMS_H
