// point_features.cc - the point feature extractor (service slots 31 and
// 33): set-up, normalisation, resampling and the trajectory, global and
// reference values. The raster side is point_features_raster.cc, the
// stroke-pair values stroke_pair.cc.
//
// An extraction normalises the range into an R x R frame, spreads n points
// over the strokes and the gaps between them in proportion to their
// lengths (the share-out takes the largest remaining part each time, kept
// in a heap: O(n log S)), writes the parts the flags ask for and, with both
// tables, normalises the vector. Every product is taken in 64 bits; each
// feature is stored as its low 16 bits, clamped only where said. Square
// roots go through the fixed-point math of slot 2.
#include "engine/ink/point_features.h"

#include <cstdint>

#include "engine/ink/fixed_math.h"
#include "engine/ink/ink_arrays.h"

namespace {

i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }
i64 AtMost(i64 v, i64 hi) { return v > hi ? hi : v; }
// Wraps instead of saturating: 32768 is stored as -32768. Callers that need saturation clamp
// first.
i16 Low16(i64 v) { return static_cast<i16>(static_cast<u16>(static_cast<u64>(v) & 0xFFFF)); }

i32 Side(const PointFeatureExtractor* pf) { return static_cast<i32>(pf->k) * pf->m; }

// The short form is 6 direction values, n pens, n x, n y and n - 1 each of cosines and sines: 5n +
// 4, so 164 for n = 32. The long form adds n - 2 each of turn cosines and sines, which makes 7n.
// With both flags set the short form wins. The offsets in Trajectory depend on these sums.
i32 TrajectoryLength(u16 flags, i64 n) {
    if ((flags & POINT_FEATURE_SHORT_TRAJECTORY) != 0) return static_cast<i32>(5 * n + 4);
    if ((flags & POINT_FEATURE_LONG_TRAJECTORY) != 0) return static_cast<i32>(7 * n);
    return 0;
}

// Only the exact RASTER_6 pattern gives six values per band; every other nonzero pattern of the
// raster bits gives twelve.
i32 RasterLength(u16 flags, i64 k) {
    const u16 nibble = flags & POINT_FEATURE_RASTER;
    if (nibble == 0 || k <= 0) return 0;
    return static_cast<i32>(nibble == POINT_FEATURE_RASTER_6 ? 6 * k : 12 * k);
}

i32 ExtraLength(u16 flags) {
    return ((flags & POINT_FEATURE_GLOBALS) != 0 ? POINT_FEATURE_GLOBAL_VALUES : 0) +
           ((flags & POINT_FEATURE_REFERENCE) != 0 ? POINT_FEATURE_REFERENCE_VALUES : 0);
}

// The root is taken of a 32-bit value, so the callers' sums of squares have to stay below 2^32. In
// units of 1/16 pixel, differences of up to 2896 pixels on both axes fit.
u32 Isqrt(EngineHandle* engine, i64 v) {
    return Service<FixedMathOps>(engine, SLOT_FIXED_MATH)->isqrt(engine, static_cast<u32>(v));
}

// Grows an array of records to exactly n entries (kept when larger).
template <typename T>
bool Grow(EngineHandle* engine, T** array, i32* capacity, i64 n) {
    if (*capacity >= n) return true;
    // The capacity is raised only after the resize has succeeded, so a failed call never claims
    // entries that were not granted.
    if (!InkArray_resize(engine, array, n)) return false;
    *capacity = static_cast<i32>(n);
    return true;
}

// Leaves a null pointer and zero capacity, so a second release does nothing and a later Grow
// starts from an empty array.
template <typename T>
void Release(EngineHandle* engine, T** array, i32* capacity) {
    if (*array != nullptr) Mem(engine)->free(engine, *array);
    *array = nullptr;
    *capacity = 0;
}

void FreeWork(EngineHandle* engine, PointFeatureExtractor* pf) {
    Release(engine, &pf->strokeWork, &pf->strokeCapacity);
    // The part array and its heap share one stored capacity, so the heap is released through a
    // local copy.
    i32 heapCapacity = pf->partCapacity;
    Release(engine, &pf->parts, &pf->partCapacity);
    Release(engine, &pf->partHeap, &heapCapacity);
    Release(engine, &pf->pointWork, &pf->pointCapacity);
    // The samples have no stored capacity: a non-null pointer means n entries, which is how
    // GrowWork reads it.
    i32 sampleCapacity = 0;
    Release(engine, &pf->samples, &sampleCapacity);
    Release(engine, &pf->cells, &pf->cellCapacity);
    // Reference loops over cellCount entries, so the count must not outlive the cells.
    pf->cellCount = 0;
}

// ---- Layout and work arrays --------------------------------------------------------

void Layout(PointFeatureExtractor* pf, i16* out) {
    i16* at = out;
    // Hands out the next stretch of the output, or null for a part the flags leave out; extract
    // and SinglePoint test these pointers to decide what to write. The order is trajectory,
    // globals, reference, raster, and the lengths have to add up to PointFeatureSize_total. With a
    // short trajectory of n = 32 the next part starts at out + 164.
    auto part = [&](i32 length) {
        i16* p = length > 0 ? at : nullptr;
        at += length;
        return p;
    };
    pf->out = out;
    pf->trajectoryPart = part(TrajectoryLength(pf->flags, pf->n));
    pf->globalPart = part((pf->flags & POINT_FEATURE_GLOBALS) != 0 ? POINT_FEATURE_GLOBAL_VALUES : 0);
    pf->referencePart =
        part((pf->flags & POINT_FEATURE_REFERENCE) != 0 ? POINT_FEATURE_REFERENCE_VALUES : 0);
    pf->rasterPart = part(RasterLength(pf->flags, pf->k));
}

bool GrowWork(EngineHandle* engine, PointFeatureExtractor* pf, i32 strokes, i64 points) {
    // Strokes and gaps alternate: stroke j is part 2j and the gap after it part 2j + 1. Three
    // strokes give five parts, with the gaps at 1 and 3.
    const i64 parts = 2 * static_cast<i64>(strokes) - 1;
    i32 heapCapacity = pf->partCapacity;
    // n is fixed at init, so samples that exist already have the right size.
    i32 sampleCapacity = pf->samples != nullptr ? pf->n : 0;
    // The heap grows before the parts, and only the parts' growth raises the stored capacity. If
    // the parts fail after the heap has grown, the stored value still holds for both, and the next
    // call resizes the heap again.
    if (!Grow(engine, &pf->strokeWork, &pf->strokeCapacity, strokes) ||
        !Grow(engine, &pf->partHeap, &heapCapacity, parts) ||
        !Grow(engine, &pf->parts, &pf->partCapacity, parts) ||
        !Grow(engine, &pf->pointWork, &pf->pointCapacity, points) ||
        !Grow(engine, &pf->samples, &sampleCapacity, pf->n)) {
        // Keep the two part arrays' capacities equal: the smaller one holds.
        if (heapCapacity < pf->partCapacity) pf->partCapacity = heapCapacity;
        return false;
    }
    if (heapCapacity < pf->partCapacity) pf->partCapacity = heapCapacity;
    return true;
}

// ---- Normalisation -------------------------------------------------------------------

void Normalize(EngineHandle* engine, PointFeatureExtractor* pf) {
    const i32 r = Side(pf);
    i32 minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    i32 at = 0, s = 0;
    for (i32 i = pf->first; i < pf->end; ++i) {
        const Stroke& stroke = pf->strokes->strokes[i];
        // Empty strokes are dropped here, so strokeWork is dense and its indices can differ from
        // those of the input set. extract counts strokes by the same test, which is what sizes
        // these arrays.
        if (stroke.count <= 0) continue;
        pf->strokeWork[s++] = PointFeatureStroke{at, stroke.count};
        for (i32 j = 0; j < stroke.count; ++j, ++at) {
            const InkPoint p = stroke.points[j];
            pf->pointWork[at] = PointFeaturePoint{p.x, p.y, 0};
            if (p.x < minX) minX = p.x;
            if (p.x > maxX) maxX = p.x;
            if (p.y < minY) minY = p.y;
            if (p.y > maxY) maxY = p.y;
        }
    }
    pf->inputMinX = minX;
    pf->inputMinY = minY;
    const i64 w = maxX - minX, h = maxY - minY;
    pf->singlePoint = w == 0 && h == 0;
    // Leaves before the division by the larger extent, which is zero here. Scale, offset, bounds
    // and lengths are then not set for this input, so the single-point path must not read them.
    if (pf->singlePoint != 0) return;

    // Fixed point with 10 fraction bits, chosen so that the longer side spans at most R - 1
    // pixels. For R = 64, w = 100 and h = 50 the scale is 64512 / 100 = 645, so sw = 62 and sh =
    // 31, both rounded down.
    pf->scale = (static_cast<i64>(r) * 1024 - 1024) / (w > h ? w : h);
    const i64 sw = (pf->scale * w) >> 10, sh = (pf->scale * h) >> 10;
    // Reset on each run because the extractor is reused; equal extents take neither branch below
    // and need no offset.
    pf->offset = 0;
    pf->centredY = 0;
    i32 offX = 0, offY = 0;
    if (sh < sw) {
        // Centres the shorter side. In the example above (64 - 31 - 1) >> 1 = 16, so the ink
        // covers rows 16 to 47. centredY records that the offset is vertical, which MapReference
        // needs to move the line by the same amount.
        pf->offset = static_cast<i32>((r - sh - 1) >> 1);
        pf->centredY = 1;
        offY = pf->offset;
    } else if (sw < sh) {
        pf->offset = static_cast<i32>((r - sw - 1) >> 1);
        offX = pf->offset;
    }
    pf->minX = offX;
    pf->maxX = static_cast<i32>(sw) + offX;
    pf->minY = offY;
    pf->maxY = static_cast<i32>(sh) + offY;
    // The minimum is subtracted before scaling, so the products are not negative and the shift
    // rounds every point down the same way.
    for (i32 i = 0; i < pf->pointCount; ++i) {
        PointFeaturePoint& p = pf->pointWork[i];
        p.x = static_cast<i32>((pf->scale * (p.x - minX)) >> 10) + offX;
        p.y = static_cast<i32>((pf->scale * (p.y - minY)) >> 10) + offY;
    }

    // Lengths in 1/16 pixel: segments capped at 0x7fff, gaps not.
    pf->totalLength = 0;
    for (i32 j = 0; j < pf->strokeCount; ++j) {
        const PointFeatureStroke& st = pf->strokeWork[j];
        PointFeaturePart& part = pf->parts[2 * j];
        part.length = 0;
        for (i32 q = st.first; q + 1 < st.first + st.count; ++q) {
            const i64 dx = 16 * (pf->pointWork[q + 1].x - pf->pointWork[q].x);
            const i64 dy = 16 * (pf->pointWork[q + 1].y - pf->pointWork[q].y);
            const i32 len = static_cast<i32>(AtMost(Isqrt(engine, dx * dx + dy * dy), 0x7fff));
            // A segment's length is kept at its starting point. The last point of each stroke
            // keeps the 0 from the copy above, as no segment starts there.
            pf->pointWork[q].length = len;
            part.length += len;
        }
        pf->totalLength += part.length;
        // The last stroke has no gap after it, and there is no part entry for one.
        if (j + 1 == pf->strokeCount) break;
        const PointFeaturePoint& a = pf->pointWork[st.first + st.count - 1];
        const PointFeaturePoint& b = pf->pointWork[pf->strokeWork[j + 1].first];
        const i64 dx = 16 * (b.x - a.x), dy = 16 * (b.y - a.y);
        pf->parts[2 * j + 1].length = Isqrt(engine, dx * dx + dy * dy);
        pf->totalLength += pf->parts[2 * j + 1].length;
    }
}

// ---- Resampling ---------------------------------------------------------------------------

// Whether part a goes before part b in the share-out: the larger remaining
// length, the first part on a tie.
bool Before(const PointFeaturePart* parts, i32 a, i32 b) {
    // The index breaks ties, so the order is total and the share-out does not depend on how the
    // heap happens to be arranged.
    return parts[a].remaining > parts[b].remaining ||
           (parts[a].remaining == parts[b].remaining && a < b);
}

// Heap entries are part indices; the keys stay in the parts. Only entry i may be out of place: the
// subtrees below it must already be in heap order.
void SiftDown(const PointFeaturePart* parts, i32* heap, i32 n, i32 i) {
    for (;;) {
        i32 best = i;
        const i32 l = 2 * i + 1, r = l + 1;
        if (l < n && Before(parts, heap[l], heap[best])) best = l;
        if (r < n && Before(parts, heap[r], heap[best])) best = r;
        if (best == i) return;
        const i32 t = heap[i];
        heap[i] = heap[best];
        heap[best] = t;
        i = best;
    }
}

// Strokes and gaps append through one shared cursor, so EmitGap can start from the sample written
// last. There is no bounds check: the points of all parts have to add up to n.
struct Emitter {
    PointFeatureExtractor* pf;
    i32 count;
    void emit(i64 x, i64 y, i16 pen) {
        PointFeatureSample& s = pf->samples[count++];
        s.x = static_cast<i32>(x);
        s.y = static_cast<i32>(y);
        // Resample fills these for every sample but the last, which keeps the zeros.
        s.dx = s.dy = s.length = 0;
        s.pen = pen;
    }
};

// The p points of stroke j, one step b = length / (p - 1) apart along its
// segments. A stroke too short for its points (b = 0) repeats its first
// point, and points left when its segments are used up take its last.
void EmitStroke(Emitter* em, i32 j, i32 p) {
    PointFeatureExtractor* pf = em->pf;
    const PointFeatureStroke& st = pf->strokeWork[j];
    const PointFeaturePoint* pts = pf->pointWork + st.first;
    const i16 pen = pf->unit;
    // A single point has no step; b = 0 sends it down the branch that emits just the first point.
    const i64 b = p > 1 ? pf->parts[2 * j].length / (p - 1) : 0;
    em->emit(pts[0].x, pts[0].y, pen);
    i32 emitted = 1;
    if (b == 0) {
        for (; emitted < p; ++emitted) em->emit(pts[0].x, pts[0].y, pen);
        return;
    }
    // f is the distance from the last emitted point to the end of segment seg, and e the part of
    // it that lies before that segment starts. The next point therefore lies b - e into the
    // segment.
    i32 seg = -1;
    i64 f = 0, e = 0;
    while (emitted < p) {
        // Segments shorter than the remaining step are passed over and their lengths summed, so
        // one step can cross several of them. The last segment has index count - 2, which the
        // bound respects.
        while (f < b && seg + 2 < st.count) {
            ++seg;
            e = f;
            f += pts[seg].length;
        }
        if (f < b) {
            const PointFeaturePoint& last = pts[st.count - 1];
            for (; emitted < p; ++emitted) em->emit(last.x, last.y, pen);
            return;
        }
        const i64 h = pts[seg].x, r = pts[seg].y, g = pts[seg + 1].x, o = pts[seg + 1].y;
        const i64 t = pts[seg].length != 0 ? pts[seg].length : 1;
        em->emit(h + (g - h) * (b - e) / t, r + (o - r) * (b - e) / t, pen);
        ++emitted;
        const i64 bigF = f;
        f = e + t - b;
        // More points that fall in the same segment. The condition keeps q * b at most bigF, so
        // none passes the segment's end. For one segment of length 160 from x = 0 to 10 and p = 3,
        // b is 80: the first step gives x = 5 and q = 2 gives 10.
        for (i64 q = 2; f >= b && emitted < p; ++q, ++emitted, f -= b) {
            em->emit(h + q * b * (g - h) / bigF, r + q * b * (o - r) / bigF, pen);
        }
    }
}

// The p points of gap j, each moved from the last emitted point toward the
// next stroke's first point by h / rest of the remaining way.
void EmitGap(Emitter* em, i32 j, i32 p) {
    PointFeatureExtractor* pf = em->pf;
    // A negative pen marks samples between strokes; the later passes compare the pen with the unit
    // to pick out ink.
    const i16 pen = static_cast<i16>(-pf->unit);
    const PointFeaturePoint& next = pf->pointWork[pf->strokeWork[j + 1].first];
    const i64 gap = pf->parts[2 * j + 1].length;
    // Needs at least one sample, which the stroke emitted before each gap provides.
    i64 x = pf->samples[em->count - 1].x, y = pf->samples[em->count - 1].y;
    if (gap == 0) {
        for (i32 i = 0; i < p; ++i) em->emit(x, y, pen);
        return;
    }
    // p points cut the gap into p + 1 steps, so neither end is repeated. The remaining way is
    // measured anew each time, which absorbs rounding: from x = 0 to 10 with a gap of 160 and p =
    // 3, h is 40 and the points are 2, 4 and 7. rest stays above zero throughout, because the last
    // division still has at least two steps left.
    const i64 h = gap / (p + 1);
    i64 rest = gap;
    for (i32 i = 0; i < p; ++i) {
        x += (next.x - x) * h / rest;
        y += (next.y - y) * h / rest;
        rest -= h;
        em->emit(x, y, pen);
    }
}

}  // namespace

namespace {

void Resample(EngineHandle* engine, PointFeatureExtractor* pf) {
    const i32 parts = 2 * pf->strokeCount - 1;
    pf->partCount = parts;
    // c is the average length per sample, the price of one point in the share-out.
    const i64 c = pf->totalLength / pf->n;
    for (i32 i = 0; i < parts; ++i) {
        PointFeaturePart& part = pf->parts[i];
        part.points = 1;
        // Each part starts with one point, which is why n must be at least the number of parts.
        // Gaps start 2c behind, so they win extra points later than strokes of equal length.
        part.remaining = part.length - ((i & 1) != 0 ? 2 * c : 0);
        pf->partHeap[i] = i;
    }
    // Builds the heap from the last parent up to the root, so each sift finds its subtrees in
    // order.
    for (i32 i = parts / 2 - 1; i >= 0; --i) SiftDown(pf->parts, pf->partHeap, parts, i);
    // Each extra point goes to the top part and lowers only that key, so one sift from the root
    // restores the heap. With n = 10 and lengths 160, 80, 160, c is 40 and the remaining lengths
    // start at 160, 0, 160; the seven extra points give 5, 1 and 4. Remaining lengths may go
    // negative without harm to the order.
    for (i32 extra = pf->n - parts; extra > 0; --extra) {
        PointFeaturePart& top = pf->parts[pf->partHeap[0]];
        ++top.points;
        top.remaining -= c;
        SiftDown(pf->parts, pf->partHeap, parts, 0);
    }

    Emitter em{pf, 0};
    // Parts are emitted in writing order, whatever order the share-out served them in.
    for (i32 j = 0; j < pf->strokeCount; ++j) {
        EmitStroke(&em, j, pf->parts[2 * j].points);
        if (j + 1 < pf->strokeCount) EmitGap(&em, j, pf->parts[2 * j + 1].points);
    }

    pf->resampledLength = 0;
    for (i32 i = 0; i + 1 < pf->n; ++i) {
        PointFeatureSample& s = pf->samples[i];
        s.dx = 16 * (pf->samples[i + 1].x - s.x);
        s.dy = 16 * (pf->samples[i + 1].y - s.y);
        s.length = static_cast<i32>(Isqrt(engine, static_cast<i64>(s.dx) * s.dx +
                                                      static_cast<i64>(s.dy) * s.dy));
        // This total includes the gaps; Totals later sums the ink alone, and Globals relates the
        // two.
        pf->resampledLength += s.length;
    }
}

// (2U a) / (a + b) - U and (2U b) / (a + b) - U, or -U twice for no length.
void Directions(const PointFeatureExtractor* pf, i64 a, i64 b, i16* out) {
    const i64 u = pf->unit;
    // Guards the division. Otherwise the pair shows how the sum divides: with U = 1024, a = 300
    // and b = 100 the results are 512 and -512.
    if (a + b == 0) {
        out[0] = out[1] = Low16(-u);
        return;
    }
    out[0] = Low16(2 * u * a / (a + b) - u);
    out[1] = Low16(2 * u * b / (a + b) - u);
}

void Trajectory(PointFeatureExtractor* pf) {
    const PointFeatureSample* p = pf->samples;
    const i32 n = pf->n;
    const i64 u = pf->unit;
    i64 right = 0, left = 0, down = 0, up = 0, turnPos = 0, turnNeg = 0;
    // A segment with no movement along an axis gives half its length to each direction, which
    // draws that pair toward balance instead of favouring a side.
    auto addSegment = [&](const PointFeatureSample& seg) {
        const i64 len = seg.length;
        if (seg.dx > 0) {
            right += len;
        } else if (seg.dx < 0) {
            left += len;
        } else {
            right += len >> 1;
            left += len >> 1;
        }
        if (seg.dy > 0) {
            down += len;
        } else if (seg.dy < 0) {
            up += len;
        } else {
            down += len >> 1;
            up += len >> 1;
        }
    };
    // Visits each sample i that has a segment before and after it, and counts it only if it and
    // its predecessor are ink. The segment before i is added here, so the final one, from n - 2,
    // needs the separate call after the loop.
    for (i32 i = 1; i <= n - 2; ++i) {
        if (p[i - 1].pen != pf->unit || p[i].pen != pf->unit) continue;
        addSegment(p[i - 1]);
        // The cross product of the two segments. Both factors are multiples of 16, so the shift by
        // 8 is exact and yields whole square pixels. Moving right and then toward larger y gives a
        // positive value.
        const i64 c = (static_cast<i64>(p[i].dy) * p[i - 1].dx -
                       static_cast<i64>(p[i].dx) * p[i - 1].dy) >> 8;
        const i64 l2 = static_cast<i64>(p[i].length) + p[i - 1].length;
        if (c > 0) {
            turnPos += l2;
        } else if (c < 0) {
            turnNeg += l2;
        } else {
            turnPos += l2 >> 1;
            turnNeg += l2 >> 1;
        }
    }
    if (p[n - 2].pen == pf->unit) addSegment(p[n - 2]);

    // The parts follow each other: directions at 0, pens at 6, x at n + 6, y at 2n + 6, cosines at
    // 3n + 6, sines at 4n + 5, turn cosines at 5n + 4 and turn sines at 6n + 2. A change to one
    // length moves all offsets after it.
    i16* out = pf->trajectoryPart;
    pf->directions(pf, right, left, out);
    pf->directions(pf, down, up, out + 2);
    pf->directions(pf, turnPos, turnNeg, out + 4);
    // Maps pixel 0 to -U. With U = 1024 and R = 64, q is 32 and pixel 63 becomes 992.
    const i64 q = 2 * u / Side(pf);
    for (i32 i = 0; i < n; ++i) {
        out[6 + i] = p[i].pen;
        out[n + 6 + i] = Low16(p[i].x * q - u);
        out[2 * n + 6 + i] = Low16(p[i].y * q - u);
    }
    // Cosine and sine of a segment, scaled by U. Coinciding samples have no direction and give 0
    // for both instead of dividing by zero.
    auto cosOf = [&](i32 i) -> i64 { return p[i].length != 0 ? p[i].dx * u / p[i].length : 0; };
    auto sinOf = [&](i32 i) -> i64 { return p[i].length != 0 ? p[i].dy * u / p[i].length : 0; };
    for (i32 i = 0; i + 1 < n; ++i) {
        out[3 * n + 6 + i] = Low16(cosOf(i));
        out[4 * n + 5 + i] = Low16(sinOf(i));
    }
    if ((pf->flags & POINT_FEATURE_SHORT_TRAJECTORY) != 0) return;
    for (i32 i = 0; i + 2 < n; ++i) {
        const i64 c0 = cosOf(i), s0 = sinOf(i), c1 = cosOf(i + 1), s1 = sinOf(i + 1);
        // Cosine and sine of the angle between successive segments. Each product carries U twice,
        // and the shift by s takes one out: for a right angle with s = 10 the sine is 1024 * 1024
        // >> 10 = 1024.
        out[5 * n + 4 + i] = Low16((c0 * c1 + s0 * s1) >> pf->s);
        out[6 * n + 2 + i] = Low16((c0 * s1 - c1 * s0) >> pf->s);
    }
}

void Totals(PointFeatureExtractor* pf) {
    pf->totalPoints = 0;
    pf->sumX = pf->sumY = pf->inkLength = 0;
    for (i32 i = 0; i < pf->n; ++i) {
        const PointFeatureSample& s = pf->samples[i];
        if (s.pen != pf->unit) continue;
        ++pf->totalPoints;
        pf->sumX += s.x;
        pf->sumY += s.y;
        // A segment counts as ink only when both its ends do, so the step from a stroke into a gap
        // is left out. totalPoints ends at 1 or more, as every stroke has a sample, and the means
        // in Globals and Reference divide by it.
        if (i + 1 < pf->n && pf->samples[i + 1].pen == pf->unit) pf->inkLength += s.length;
    }
}

void Globals(PointFeatureExtractor* pf) {
    const i64 u = pf->unit, r = Side(pf), q = 2 * u / r;
    i16* out = pf->globalPart;
    out[0] = Low16(u);
    // Height over width, reaching U at a ratio of 8. The bounds are inclusive, so the + 1 gives
    // the extent in pixels and keeps the divisor above zero. With U = 1024, 64 rows by 32 columns
    // give 512 - 1024 = -512.
    out[1] = Low16(AtMost((pf->maxY - pf->minY + 1) * (2 * u / 8) / (pf->maxX - pf->minX + 1) - u, u));
    out[2] = Low16(q * pf->sumX / pf->totalPoints - u);
    out[3] = Low16(q * pf->sumY / pf->totalPoints - u);
    // Eight strokes give U when U is a multiple of 4; more go beyond it, as this value is not
    // clamped. With U = 1024, three strokes give -256.
    out[4] = Low16(2 * u / 8 * pf->strokeCount - u);
    // Ink length is in 1/16 pixel, hence the division by 16. With U = 1024 and R = 64 the factor
    // is 4, and ink of 8R pixels reaches U.
    out[5] = Low16(Clamp(2 * u / (8 * r) * pf->inkLength / 16 - u, -u, u));
    // The ink's share of the whole path: all ink gives U, none gives -U.
    out[6] = Low16(pf->resampledLength == 0 ? -u : u * pf->inkLength * 2 / pf->resampledLength - u);
}

void MapReference(const PointFeatureExtractor* pf, i32 line, i32 height, i64* mappedLine,
                  i64* mappedHeight, i64* inkLength) {
    *mappedLine = ((static_cast<i64>(line) - pf->inputMinY) * pf->scale >> 10) +
                  (pf->centredY != 0 ? pf->offset : 0);
    *mappedHeight = static_cast<i64>(height) * pf->scale >> 10;
    *inkLength = pf->inkLength >> 4;
}

void Reference(PointFeatureExtractor* pf, i32 line, i32 height) {
    const i64 u = pf->unit;
    i64 l = 0, h = 0, ink = 0;
    pf->mapReference(pf, line, height, &l, &h, &ink);
    i16* out = pf->referencePart;
    // The mapped height can be zero even when the input height is not, because scaling rounds
    // down: height 1 at scale 645 gives 0.
    if (h == 0) {
        out[0] = out[1] = out[2] = out[3] = Low16(u);
    } else {
        // Ink width and height in units of the reference height; four heights reach U.
        out[0] = Low16(AtMost((pf->maxX - pf->minX + 1) * (2 * u / 4) / h - u, u));
        out[1] = Low16(AtMost((pf->maxY - pf->minY + 1) * (2 * u / 4) / h - u, u));
        // The mean ink row relative to the line, negative above it; a distance of four heights
        // reaches the limit on either side.
        out[2] = Low16(Clamp((pf->sumY / pf->totalPoints - l) * (u / 4) / h, -u, u));
        out[3] = Low16(AtMost(2 * u / 8 * ink / h - u, u));
    }
    const i64 cells = pf->cellCount;
    if (cells == 0) {
        out[4] = out[5] = out[6] = Low16(u);
    } else {
        i64 above = 0, below = 0;
        for (i32 i = 0; i < pf->cellCount; ++i) {
            const i64 y = pf->cells[i].y;
            // The band runs from l - h to l with both ends included, so for l = 41 and h = 20 rows
            // 21 to 41 count as within.
            if (y < l - h) {
                ++above;
            } else if (y > l) {
                ++below;
            }
        }
        const i64 within = cells - above - below;
        // A share of the cells mapped from -U for none to U for all: with U = 1024, 10 of 40 cells
        // give -512.
        out[4] = Low16(Clamp(u * above * 2 / cells - u, -u, u));
        out[5] = Low16(Clamp(u * within * 2 / cells - u, -u, u));
        out[6] = Low16(Clamp(u * below * 2 / cells - u, -u, u));
    }
    if (h == 0) {
        out[7] = out[8] = Low16(u);
    } else {
        // How far the ink rises above the band's top, and on the next line how far it reaches
        // below the line, both in reference heights. Zero gives -U and four heights give U.
        out[7] = Low16(Clamp(2 * u / 4 * (l - pf->minY - h) / h - u, -u, u));
        out[8] = Low16(Clamp((pf->maxY - l) * (2 * u / 4) / h - u, -u, u));
    }
}

// The reference values of a sample whose points coincide, in the input's
// coordinates. A zero height gives U wherever a value would divide by it,
// as the values of a larger sample do for a zero height.
void SinglePointReference(const PointFeatureExtractor* pf, i32 y, i32 line, i32 height,
                          i16* out) {
    const i64 u = pf->unit, t = static_cast<i64>(y) - line, h = height;
    out[0] = out[1] = out[3] = Low16(-u);
    // A ratio of two distances, so it can be taken in input coordinates without the scale, which a
    // single point does not have.
    out[2] = Low16(h == 0 ? u : Clamp(u / 4 * t / h, -u, u));
    if (t >= 1) {
        out[4] = Low16(-u);
        out[5] = Low16(-u);
        out[6] = Low16(u);
        out[7] = Low16(-u);
        out[8] = Low16(h == 0 ? u : (static_cast<i64>(line) - y - h) * (2 * u / 4) / h - u);
    } else if (t < h) {
        out[4] = Low16(u);
        out[5] = Low16(-u);
        out[6] = Low16(-u);
        out[7] = Low16(h == 0 ? u : 2 * u / 4 * t / h - u);
        out[8] = Low16(-u);
    } else {
        out[4] = Low16(-u);
        out[5] = Low16(u);
        out[6] = out[7] = out[8] = Low16(-u);
    }
}

void SinglePoint(PointFeatureExtractor* pf, i32 line, i32 height) {
    const i64 u = pf->unit;
    const i32 n = pf->n;
    if (i16* out = pf->trajectoryPart; out != nullptr) {
        const i32 length = TrajectoryLength(pf->flags, n);
        // Directions, positions and angles are all zero here; only the pens are set, with every
        // sample counted as ink.
        for (i32 i = 0; i < length; ++i) out[i] = 0;
        for (i32 i = 0; i < n; ++i) out[6 + i] = pf->unit;
    }
    if (i16* out = pf->globalPart; out != nullptr) {
        out[0] = Low16(u);
        // The value Globals gives for equal width and height. The stroke value below is likewise
        // that of one stroke, even if several strokes share the point.
        out[1] = Low16(2 * u / 8 - u);
        out[2] = out[3] = 0;
        out[4] = Low16(2 * u / 8 - u);
        out[5] = Low16(u);
        out[6] = Low16(-u);
    }
    if (pf->referencePart != nullptr) {
        // With all points equal, the input minimum is the y of every one of them.
        pf->singlePointReference(pf, pf->inputMinY, line, height, pf->referencePart);
    }
    if (i16* out = pf->rasterPart; out != nullptr) {
        const i32 k = pf->k, length = RasterLength(pf->flags, k);
        // The run values come first, four or two per band, and the first-ink distances fill the
        // rest. For k = 8 with twelve per band that is 32 values of -U and then 64 of U.
        const i32 runs = (pf->twelvePerBand != 0 ? 4 : 2) * k;
        for (i32 i = 0; i < length; ++i) out[i] = Low16(i < runs ? -u : u);
    }
}

void NormalizeByTables(PointFeatureExtractor* pf, const i16* low, const i16* high) {
    // Each table holds one 16-bit value per output value, low byte first. Reading by bytes makes
    // the result independent of the machine's byte order and of the tables' alignment.
    const u8* lo8 = reinterpret_cast<const u8*>(low);
    const u8* hi8 = reinterpret_cast<const u8*>(high);
    const i32 length = PointFeatureSize_total(nullptr, pf->flags, pf->n, pf->k);
    const i64 u = pf->unit;
    for (i32 i = 0; i < length; ++i) {
        const i64 lo = static_cast<i16>(lo8[2 * i] | lo8[2 * i + 1] << 8);
        const i64 hi = static_cast<i16>(hi8[2 * i] | hi8[2 * i + 1] << 8);
        // An empty range cannot be scaled, so the value stays as it was computed.
        if (hi == lo) continue;
        // Maps lo to -U and hi to U. For s = 10, lo = -512 and hi = 512, a value of 512 becomes
        // 1024 * 2048 / 1024 - 1024 = 1024. Values outside the range go past U and are not
        // clamped.
        pf->out[i] = Low16((pf->out[i] - lo) * (i64{1} << (pf->s + 1)) / (hi - lo) - u);
    }
}

}  // namespace

// ---- Sizes -------------------------------------------------------------------------------

i32 PointFeatureSize_total(EngineHandle* /*engine*/, u16 flags, u16 n, i16 k) {
    // Callers size the output by this sum, so it has to agree with the parts Layout hands out.
    return TrajectoryLength(flags, n) + ExtraLength(flags) + RasterLength(flags, k);
}

i32 PointFeatureSize_zero(EngineHandle* /*engine*/) { return 0; }

i32 PointFeatureSize_pointPartTotal(EngineHandle* /*engine*/, u16 flags, u16 n) {
    const i32 t = TrajectoryLength(flags, n);
    // The global and reference values are counted here and again in the grid total, so with both
    // parts present the two totals add up to more than the whole vector. Without a trajectory the
    // result is 0 even if extras are asked for.
    return t > 0 ? t + ExtraLength(flags) : 0;
}

i32 PointFeatureSize_pointPart(EngineHandle* /*engine*/, u16 flags, u16 n) {
    return TrajectoryLength(flags, n);
}

i32 PointFeatureSize_gridPartTotal(EngineHandle* /*engine*/, u16 flags, u16 /*n*/, i16 k) {
    const i32 g = RasterLength(flags, k);
    return g > 0 ? g + ExtraLength(flags) : 0;
}

// Slot 33.
const PointFeatureSizeOps kPointFeatureSizeOps = {
    PointFeatureSize_total,
    PointFeatureSize_zero,
    PointFeatureSize_pointPartTotal,
    PointFeatureSize_pointPart,
    PointFeatureSize_gridPartTotal,
};

// ---- The extractor --------------------------------------------------------------------------

bool PointFeatureExtractor_init(EngineHandle* engine, PointFeatureExtractor* pf, u16 flags,
                                u16 n, i16 k, i16 m, u16 s) {
    if (pf == nullptr) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    *pf = PointFeatureExtractor{};
    const i32 r = static_cast<i32>(k) * m;
    // Trajectory reads sample n - 2, so n must be at least 2.
    if (n < 2 || k < 1 || m < 1 || r < 3 || r > POINT_FEATURE_MAX_SIDE ||
        s > POINT_FEATURE_MAX_SHIFT) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    pf->flags = flags;
    pf->n = n;
    pf->k = k;
    pf->m = m;
    pf->s = s;
    pf->unit = static_cast<i16>(1 << s);
    // extract and the passes call these steps through the object, so a replacement set after init
    // takes effect.
    pf->resample = Resample;
    pf->directions = Directions;
    pf->rasterize = PointFeatureExtractor_rasterize;
    pf->mapReference = MapReference;
    pf->singlePointReference = SinglePointReference;
    if ((flags & (POINT_FEATURE_REFERENCE | POINT_FEATURE_RASTER)) == 0) return true;

    // The profile arrays: six of R entries, or with the diagonals four of R,
    // two of 2R - 1 runs and four of 2R - 1 first-ink distances, then the
    // raster.
    pf->twelvePerBand = (flags & POINT_FEATURE_RASTER) != POINT_FEATURE_RASTER_6;
    // Sizes in bytes at two per entry, and they must match the take calls below. With diagonals
    // the entries add up to 6R + 6(2R - 1) = 18R - 6, so 2292 bytes for R = 64; without them it is
    // 6R entries, or 768 bytes.
    const u32 arrays = pf->twelvePerBand != 0 ? 36 * r - 12 : 12 * r;
    const u32 rasterBytes = static_cast<u32>((r + 2) * (r + 2));
    u8* block = static_cast<u8*>(Mem(engine)->alloc(engine, arrays + rasterBytes, 0, 0));
    if (block == nullptr) {
        *pf = PointFeatureExtractor{};
        return false;
    }
    pf->profileBlock = block;
    // The 16-bit arrays come first, at the start of the block, and the byte raster after them, so
    // the raster's size cannot upset their alignment.
    i16* at = reinterpret_cast<i16*>(block);
    auto take = [&](i32 entries) {
        i16* p = at;
        at += entries;
        return p;
    };
    pf->rowRuns = take(r);
    // Without the diagonals these pointers stay null from the clearing above.
    if (pf->twelvePerBand != 0) pf->antiRuns = take(2 * r - 1);
    pf->columnRuns = take(r);
    if (pf->twelvePerBand != 0) pf->mainRuns = take(2 * r - 1);
    pf->firstLeft = take(r);
    pf->firstTop = take(r);
    pf->firstRight = take(r);
    pf->firstBottom = take(r);
    if (pf->twelvePerBand != 0) {
        pf->antiFromTopRight = take(2 * r - 1);
        pf->mainFromTopLeft = take(2 * r - 1);
        pf->antiFromBottomLeft = take(2 * r - 1);
        pf->mainFromBottomRight = take(2 * r - 1);
    }
    pf->raster = block + arrays;
    engine->data->routines.memset(pf->raster, 0, rasterBytes);
    return true;
}

// Drops the work arrays but keeps the profile block and settings, so extract can run again and
// grow the arrays anew.
void PointFeatureExtractor_freeKeepGrid(EngineHandle* engine, PointFeatureExtractor* pf) {
    if (pf == nullptr) return;
    FreeWork(engine, pf);
}

void PointFeatureExtractor_free(EngineHandle* engine, PointFeatureExtractor* pf) {
    if (pf == nullptr) return;
    FreeWork(engine, pf);
    if (pf->profileBlock != nullptr) Mem(engine)->free(engine, pf->profileBlock);
    // The raster and all profile arrays point into this one block, so they are only cleared, never
    // freed on their own.
    pf->profileBlock = nullptr;
    pf->raster = nullptr;
    pf->rowRuns = pf->columnRuns = pf->antiRuns = pf->mainRuns = nullptr;
    pf->firstLeft = pf->firstTop = pf->firstRight = pf->firstBottom = nullptr;
    pf->antiFromTopRight = pf->mainFromTopLeft = nullptr;
    pf->antiFromBottomLeft = pf->mainFromBottomRight = nullptr;
}

bool PointFeatureExtractor_extract(EngineHandle* engine, PointFeatureExtractor* pf, i16* out,
                                   const StrokeSet* strokes, i16 first, i16 end, i16 line,
                                   i16 height, const i16* low, const i16* high) {
    if (pf == nullptr || out == nullptr || strokes == nullptr || first < 0 ||
        end > strokes->count || first >= end) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    // The strokes with points; a stroke that claims points it lacks is
    // refused with the range.
    i32 count = 0;
    i64 points = 0;
    bool broken = false;
    for (i32 i = first; i < end; ++i) {
        const Stroke& stroke = strokes->strokes[i];
        if (stroke.count <= 0) continue;
        if (stroke.points == nullptr) broken = true;
        ++count;
        points += stroke.count;
    }
    // Each stroke and each gap needs a sample of its own: n = 32 allows 16 strokes, which make 31
    // parts, but not 17. At least one point is needed too, or the bounds in Normalize would keep
    // their starting values.
    if (broken || count == 0 || 2 * count - 1 > pf->n) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const bool raster = (pf->flags & (POINT_FEATURE_REFERENCE | POINT_FEATURE_RASTER)) != 0;
    if (raster && pf->profileBlock == nullptr) {  // freed with its grid
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    Layout(pf, out);
    // The stroke set is borrowed: Normalize reads it through this pointer, and it is never freed
    // here.
    pf->strokes = strokes;
    pf->first = first;
    pf->end = end;
    pf->strokeCount = count;
    if (!GrowWork(engine, pf, count, points)) return false;
    pf->pointCount = static_cast<i32>(points);

    Normalize(engine, pf);
    // A range whose points coincide gets fixed values and returns before resampling, rasterising
    // and the tables.
    if (pf->singlePoint != 0) {
        SinglePoint(pf, line, height);
        return true;
    }
    pf->resample(engine, pf);
    if (pf->trajectoryPart != nullptr) Trajectory(pf);
    // Totals goes ahead of both users: Globals and Reference read its sums, and MapReference its
    // ink length.
    if ((pf->flags & (POINT_FEATURE_GLOBALS | POINT_FEATURE_REFERENCE)) != 0) Totals(pf);
    if (pf->globalPart != nullptr) Globals(pf);
    if (raster && !pf->rasterize(engine, pf)) return false;
    if (pf->referencePart != nullptr) Reference(pf, line, height);
    if (pf->rasterPart != nullptr) {
        PointFeatureExtractor_scanProfiles(pf);
        PointFeatureExtractor_gridFeatures(pf);
    }
    if (raster) PointFeatureExtractor_clearRaster(pf);
    // Runs last, over the whole vector in place, since it rescales values the earlier passes have
    // already written.
    if (low != nullptr && high != nullptr) NormalizeByTables(pf, low, high);
    return true;
}

// Slot 31.
const PointFeatureExtractorOps kPointFeatureExtractorOps = {
    PointFeatureExtractor_init,
    PointFeatureExtractor_free,
    PointFeatureExtractor_freeKeepGrid,
    PointFeatureExtractor_extract,
};
