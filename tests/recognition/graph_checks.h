// graph_checks.h - structural checks of the graph form of a result for the
// tests: the node tree's order and balance, the segment list's order and
// skip links, and candidate links that point into the list. Each walks
// with an explicit stack or a loop, never by recursion.
#ifndef QR_TESTS_RECOGNITION_GRAPH_CHECKS_H
#define QR_TESTS_RECOGNITION_GRAPH_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/recognition/label_graph.h"

namespace qrtest {

// Checks order and balance of the whole tree by a post-order walk with an
// explicit stack; answers its height.
inline u32 CheckTree(const LabelGraph& graph) {
    struct Item {
        const LabelGraphNode* node;
        bool visited;
    };
    std::vector<Item> stack;
    std::vector<u32> heights;  // of the subtrees finished, in post-order
    if (graph.root != nullptr) stack.push_back({graph.root, false});
    u32 count = 0;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const LabelGraphNode* n = item.node;
        if (!item.visited) {
            stack.push_back({n, true});
            if (n->right != nullptr) stack.push_back({n->right, false});
            if (n->left != nullptr) stack.push_back({n->left, false});
            continue;
        }
        // The left subtree finished before the right one.
        u32 right = 0;
        u32 left = 0;
        if (n->right != nullptr) {
            right = heights.back();
            heights.pop_back();
            EXPECT_GT(n->right->key, n->key);
        }
        if (n->left != nullptr) {
            left = heights.back();
            heights.pop_back();
            EXPECT_LT(n->left->key, n->key);
        }
        EXPECT_EQ(i32(right) - i32(left), n->balance) << n->key;
        heights.push_back(1 + std::max(left, right));
        ++count;
    }
    EXPECT_EQ(graph.nodeCount, count);
    return heights.empty() ? 0 : heights.back();
}

// Sorted by end, then start, without duplicates; every skip link names the
// first node of the next group. Answers the number of nodes.
inline u32 CheckSegmentList(const SegmentList& list) {
    u32 count = 0;
    for (const SegmentListNode* n = list.head; n != nullptr; n = n->next) {
        ++count;
        const SegmentListNode* next = n->next;
        if (next != nullptr) {
            const bool ordered = n->segment.end < next->segment.end ||
                                 (n->segment.end == next->segment.end &&
                                  n->segment.start < next->segment.start);
            EXPECT_TRUE(ordered) << n->segment.start << "-" << n->segment.end;
        }
        const SegmentListNode* group = next;
        while (group != nullptr && group->segment.end == n->segment.end) group = group->next;
        EXPECT_EQ(group, n->skip) << "skip of " << n->segment.start << "-" << n->segment.end;
    }
    return count;
}

// The tree, the list, and every candidate link: its segment is in the list
// and its path index below the segment's count.
inline void CheckGraphResult(const GraphResult& result) {
    CheckTree(result.graph);
    CheckSegmentList(result.segments);
    std::set<const GraphSegment*> segments;
    for (const SegmentListNode* n = result.segments.head; n != nullptr; n = n->next) {
        segments.insert(&n->segment);
        EXPECT_LE(n->segment.pathCount & SEGMENT_COUNT_MASK, n->segment.capacity);
    }
    EXPECT_LE(result.candidateCount, result.capacity);
    for (u32 i = 0; i < result.candidateCount; ++i) {
        for (const GraphCandidateLink* l = result.candidates[i].links; l != nullptr; l = l->next) {
            EXPECT_TRUE(segments.count(l->segment) == 1) << "candidate " << i;
            if (segments.count(l->segment) == 1) {
                EXPECT_LT(l->pathIndex, l->segment->pathCount & SEGMENT_COUNT_MASK);
            }
        }
    }
}

}  // namespace qrtest

#endif  // QR_TESTS_RECOGNITION_GRAPH_CHECKS_H
