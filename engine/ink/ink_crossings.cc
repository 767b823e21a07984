// ink_crossings.cc - the crossing detector of the ink statistics: the points
// next to a crossing of two segments, the points inside loops, and the
// number of loops.
//
// Each segment of the sample, in point order, is compared with the earlier
// segments whose start lies in its own bucket or the next one on each axis
// of a bucket grid of at most 10 x 10, and only when that start is within
// two resampling steps: no sorting, and on a sample spread over the grid
// about linear work. A dense sample piles into few buckets and costs up to
// O(N^2) comparisons. The buckets hold pointers into the node pool, so they
// are emptied on every way out of a search.
//
// A self-crossing closes a loop unless a point between its two ends is
// already inside a loop, and then marks the unflagged points between them.
// Both take time in what they find rather than in the length of the loop:
// the points inside loops all lie before the segment being compared, so
// the last two of them answer the first question, and the unflagged points
// are reached through nextUnflagged, which skips the flagged ones.
#include <cstdint>

#include "engine/ink/ink_arrays.h"
#include "engine/ink/ink_stats_prepare.h"

namespace {

i64 Abs(i64 v) { return v < 0 ? -v : v; }

i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

void EmptyBuckets(CrossingTable* table) {
    const i32 n = table->xBucketCount * table->yBucketCount;
    for (i32 i = 0; i < n; ++i) table->buckets[i] = nullptr;
    table->nodeCount = 0;
}

i64 DistanceSquared(const InkPoint& a, const InkPoint& b) {
    const i64 dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// A segment of the intersection test: end points in 64 bits, its slope w
// and intercept c in 1/1024 when it is not vertical.
struct Line {
    i64 x1, y1, x2, y2;
    bool vertical;
    i64 w, c;
};

Line MakeLine(const InkSegment& s) {
    Line l{s.x1, s.y1, s.x2, s.y2, false, 0, 0};
    if (l.y2 < l.y1) {  // run toward larger y
        l = Line{s.x2, s.y2, s.x1, s.y1, false, 0, 0};
    }
    l.vertical = l.x1 == l.x2;
    if (!l.vertical) {
        l.w = (l.y2 - l.y1) * 1024 / (l.x2 - l.x1);
        l.c = l.y1 * 1024 - l.x1 * l.w;
    }
    return l;
}

// Whether (x, y) lies on the segment: along x when its x extent is at least
// its y extent, else along y.
bool OnSegment(const Line& l, i64 x, i64 y) {
    if (Abs(l.x2 - l.x1) >= Abs(l.y2 - l.y1)) {
        const i64 lo = l.x1 < l.x2 ? l.x1 : l.x2, hi = l.x1 < l.x2 ? l.x2 : l.x1;
        return lo <= x && x <= hi;
    }
    return l.y1 <= y && y <= l.y2;
}

}  // namespace

bool InkStatsExtractor_segmentsIntersect(const InkSegment* s1, const InkSegment* s2,
                                         InkPoint* x) {
    Line a = MakeLine(*s1);
    Line b = MakeLine(*s2);
    if (b.y1 < a.y1) {
        const Line t = a;
        a = b;
        b = t;
    }
    i64 px = 0, py = 0;
    if (a.vertical && b.vertical) {
        if (a.x1 != b.x1 || a.y2 < b.y1) return false;
        px = a.x1;
        py = (b.y1 + a.y2) / 2;
    } else if (a.vertical || b.vertical || a.w != b.w) {
        if (a.vertical) {
            px = a.x1;
        } else if (b.vertical) {
            px = b.x1;
        } else {
            px = (b.c - a.c) / (a.w - b.w);
        }
        const Line& sloped = a.vertical ? b : a;
        py = (sloped.w * px + sloped.c + 512) >> 10;
        if (!OnSegment(a, px, py) || !OnSegment(b, px, py)) return false;
    } else {
        // Parallel: the same line only when the intercepts agree, and then
        // they meet where they overlap.
        if (a.c != b.c) return false;
        if (a.w <= 1024) {
            const i64 aLo = a.x1 < a.x2 ? a.x1 : a.x2, aHi = a.x1 < a.x2 ? a.x2 : a.x1;
            const i64 bLo = b.x1 < b.x2 ? b.x1 : b.x2, bHi = b.x1 < b.x2 ? b.x2 : b.x1;
            if (aHi < bLo || bHi < aLo) return false;
        } else if (a.y2 < b.y1) {
            return false;
        }
        px = (b.x1 + a.x2) / 2;
        py = (a.y2 + b.y1) / 2;
    }
    x->x = static_cast<i16>(Clamp(px, INT16_MIN, INT16_MAX));
    x->y = static_cast<i16>(Clamp(py, INT16_MIN, INT16_MAX));
    return true;
}

bool CrossingTable_init(EngineHandle* engine, CrossingTable* table, i32 cellFactor,
                        i32 capacity) {
    table->capacity = 0;
    table->cellFactor = cellFactor;
    table->xBucketCount = CROSSING_MAX_BUCKETS;
    table->yBucketCount = CROSSING_MAX_BUCKETS;
    table->nodeCount = 0;
    table->loopCount = 0;
    table->nodes = nullptr;
    table->crossingFlags = nullptr;
    table->nextUnflagged = nullptr;
    table->buckets = static_cast<CrossingNode**>(Mem(engine)->alloc(
        engine, CROSSING_MAX_BUCKETS * CROSSING_MAX_BUCKETS * sizeof(CrossingNode*), 0, 0));
    if (table->buckets == nullptr) return false;
    EmptyBuckets(table);
    table->crossingFlags =
        static_cast<i16*>(Mem(engine)->alloc(engine, static_cast<u32>(capacity * 2), 0, 0));
    if (table->crossingFlags != nullptr) {
        table->nodes = static_cast<CrossingNode*>(Mem(engine)->alloc(
            engine, static_cast<u32>(capacity * sizeof(CrossingNode)), 0, 0));
    }
    if (table->nodes != nullptr) {
        table->nextUnflagged = static_cast<i32*>(
            Mem(engine)->alloc(engine, static_cast<u32>((capacity + 1) * sizeof(i32)), 0, 0));
    }
    if (table->nextUnflagged == nullptr) {
        CrossingTable_free(engine, table);
        return false;
    }
    table->capacity = capacity;
    return true;
}

void CrossingTable_free(EngineHandle* engine, CrossingTable* table) {
    if (table->buckets != nullptr) Mem(engine)->free(engine, table->buckets);
    if (table->nodes != nullptr) Mem(engine)->free(engine, table->nodes);
    if (table->crossingFlags != nullptr) Mem(engine)->free(engine, table->crossingFlags);
    if (table->nextUnflagged != nullptr) Mem(engine)->free(engine, table->nextUnflagged);
    table->buckets = nullptr;
    table->nodes = nullptr;
    table->crossingFlags = nullptr;
    table->nextUnflagged = nullptr;
    table->capacity = 0;
    table->nodeCount = 0;
}

bool InkStatsExtractor_initCrossings(EngineHandle* engine, PointFlagTable* points,
                                     i32 cellFactor, i32 maxPoints) {
    const i32 capacity = maxPoints + maxPoints / 16;
    points->capacity = 0;
    points->crossings.buckets = nullptr;
    points->crossings.nodes = nullptr;
    points->crossings.crossingFlags = nullptr;
    points->crossings.nextUnflagged = nullptr;
    points->flags = static_cast<u8*>(Mem(engine)->alloc(engine, static_cast<u32>(capacity), 0, 0));
    if (points->flags == nullptr) return false;
    points->capacity = capacity;
    if (!CrossingTable_init(engine, &points->crossings, cellFactor, capacity)) {
        InkStatsExtractor_freeCrossings(engine, points);
        return false;
    }
    return true;
}

void InkStatsExtractor_freeCrossings(EngineHandle* engine, PointFlagTable* points) {
    if (points->flags != nullptr) Mem(engine)->free(engine, points->flags);
    points->flags = nullptr;
    points->capacity = 0;
    CrossingTable_free(engine, &points->crossings);
}

namespace {

// Grows the crossing flags and the node pool to exactly n entries (and the
// unflagged links to n + 1).
bool GrowCrossings(EngineHandle* engine, CrossingTable* table, i32 n) {
    if (table->capacity >= n) return true;
    if (!InkArray_resize(engine, &table->crossingFlags, n) ||
        !InkArray_resize(engine, &table->nodes, n) ||
        !InkArray_resize(engine, &table->nextUnflagged, static_cast<i64>(n) + 1)) {
        return false;
    }
    table->capacity = n;
    return true;
}

struct Search {
    CrossingTable* table;
    const InkPoint* points;  // the sample's points by global index
    i32 xBuckets, yBuckets;
    i64 inv;        // 0x4000 / bucket size
    i64 threshold;  // T: the largest distance of a segment start worth testing
    // The largest and the second largest point inside a loop (-1: none).
    i32 lastInLoop, previousInLoop;
};

// The first unflagged point from i on (n, which is never flagged, when
// there is none), halving the path it walks.
i32 NextUnflagged(i32* next, i32 i) {
    while (next[i] != i) {
        next[i] = next[next[i]];
        i = next[i];
    }
    return i;
}

void Flag(Search* search, i32 i, i16 kind) {
    search->table->crossingFlags[i] = kind;
    search->table->nextUnflagged[i] = i + 1;
}

// Whether a point strictly between lo and hi is inside a loop. Every such
// point lies before the segment being compared (start p), so below an hi
// of p or p + 1 the last two tell; the flags answer any other range.
bool LoopBetween(const Search& search, i32 lo, i32 hi) {
    i32 below;  // the last point inside a loop before hi
    if (search.lastInLoop < hi) {
        below = search.lastInLoop;
    } else if (search.previousInLoop < hi) {
        below = search.previousInLoop;
    } else {
        for (i32 i = lo + 1; i < hi; ++i) {
            if (search.table->crossingFlags[i] == CROSSING_INSIDE_LOOP) return true;
        }
        return false;
    }
    return below > lo;
}

// Marks the points of a crossing of segment A-B (start p, stroke s) with an
// earlier segment P-Q, and the loop it closes when both are of stroke s.
void Mark(Search* search, const CrossingNode& node, i32 s, i32 p, const InkPoint& a,
          const InkPoint& b, const InkPoint& pp, const InkPoint& q, const InkPoint& x) {
    CrossingTable* table = search->table;
    const i32 e = DistanceSquared(x, b) < DistanceSquared(x, a) ? p + 1 : p;
    const i32 o = DistanceSquared(x, q) < DistanceSquared(x, pp) ? node.point + 1 : node.point;
    const i16* flags = table->crossingFlags;
    const bool own = node.stroke == s;
    const i16 kind = own ? CROSSING_SELF : CROSSING_OTHER;
    if (flags[e] == CROSSING_NONE) Flag(search, e, kind);
    if (flags[o] == CROSSING_NONE) Flag(search, o, kind);
    if (!own) return;
    const i32 lo = o < e ? o : e, hi = o < e ? e : o;
    if (LoopBetween(*search, lo, hi)) return;
    for (i32 i = NextUnflagged(table->nextUnflagged, lo + 1); i < hi;
         i = NextUnflagged(table->nextUnflagged, i + 1)) {
        Flag(search, i, CROSSING_INSIDE_LOOP);
        if (i > search->lastInLoop) {
            search->previousInLoop = search->lastInLoop;
            search->lastInLoop = i;
        } else if (i > search->previousInLoop) {
            search->previousInLoop = i;
        }
    }
    ++table->loopCount;
}

// Compares segment A-B (segment k - 1 of stroke s, start point p) with the
// nodes of one bucket.
void SearchBucket(Search* searching, const CrossingNode* node, i32 s, i32 k, i32 p,
                  const InkPoint& a, const InkPoint& b) {
    const Search& search = *searching;
    for (; node != nullptr; node = node->next) {
        if (node->stroke == s && node->segment + 2 == k) continue;  // shares A
        const InkPoint pp = search.points[node->point];
        const InkPoint q = search.points[node->point + 1];
        if (InkStats_len(pp.x - a.x, pp.y - a.y) >= search.threshold) continue;
        const InkSegment ab{a.x, a.y, b.x, b.y};
        const InkSegment pq{pp.x, pp.y, q.x, q.y};
        InkPoint x;
        if (!InkStatsExtractor_segmentsIntersect(&ab, &pq, &x)) continue;
        // Steep enough: the sine of the angle above about 0.3.
        const i64 l1 = (InkStats_len(b.x - a.x, b.y - a.y) + 512) >> 10;
        const i64 l2 = (InkStats_len(q.x - pp.x, q.y - pp.y) + 512) >> 10;
        const i64 cross =
            Abs(static_cast<i64>(q.y - pp.y) * (b.x - a.x) - static_cast<i64>(q.x - pp.x) * (b.y - a.y));
        if (l1 * l2 * 1024 >= cross * 3413) continue;
        Mark(searching, *node, s, p, a, b, pp, q, x);
    }
}

}  // namespace

bool InkStatsExtractor_findCrossings(EngineHandle* engine, CrossingTable* table,
                                     const StrokeSet* ink, const ArcLengthTable* arcs, i32 step) {
    const i32 n = arcs->pointCount;
    if (!GrowCrossings(engine, table, n)) return false;
    for (i32 i = 0; i < n; ++i) table->crossingFlags[i] = CROSSING_NONE;
    for (i32 i = 0; i <= n; ++i) table->nextUnflagged[i] = i;
    table->loopCount = 0;
    EmptyBuckets(table);
    if (step == 0) return true;

    i64 c = (static_cast<i64>(step) * table->cellFactor + 512) >> 10;
    if (c < 1) c = 1;
    Search search;
    search.table = table;
    search.points = arcs->points;
    search.inv = 0x4000 / c;
    search.threshold = 2 * static_cast<i64>(step) - 512;
    search.xBuckets = static_cast<i32>(Clamp(arcs->width / c + 4, 0, CROSSING_MAX_BUCKETS));
    search.yBuckets = static_cast<i32>(Clamp(arcs->height / c + 4, 0, CROSSING_MAX_BUCKETS));
    search.lastInLoop = -1;
    search.previousInLoop = -1;
    const i32 stride = table->yBucketCount;

    i32 p = 0;
    for (i32 s = 0; s < ink->count; ++s) {
        const Stroke& stroke = ink->strokes[s];
        for (i32 k = 1; k < stroke.count; ++k, ++p) {
            const InkPoint a = stroke.points[k - 1];
            const InkPoint b = stroke.points[k];
            const i64 bx = a.x * search.inv / 0x4000 + 1;
            const i64 by = a.y * search.inv / 0x4000 + 1;
            const i64 sx = Clamp(bx, 0, search.xBuckets - 2);
            const i64 sy = Clamp(by, 0, search.yBuckets - 2);
            for (i64 dx = 0; dx < 2; ++dx) {
                for (i64 dy = 0; dy < 2; ++dy) {
                    SearchBucket(&search, table->buckets[(sx + dx) * stride + sy + dy], s, k, p,
                                 a, b);
                }
            }
            if (table->nodeCount >= table->capacity) {  // not reached: fewer segments than points
                EmptyBuckets(table);
                RecordError(engine, QR_ERR_INTERNAL);
                return false;
            }
            CrossingNode* node = &table->nodes[table->nodeCount++];
            CrossingNode** head =
                &table->buckets[Clamp(bx, 0, search.xBuckets - 1) * stride +
                                Clamp(by, 0, search.yBuckets - 1)];
            node->stroke = static_cast<i16>(s);
            node->segment = static_cast<i16>(k - 1);
            node->point = static_cast<i16>(p);
            node->next = *head;
            *head = node;
        }
        if (stroke.count > 0) ++p;  // its last point
    }
    EmptyBuckets(table);
    return true;
}
