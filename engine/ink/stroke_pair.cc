// stroke_pair.cc - the 20 values relating two strokes of a set (service
// slot 32, StrokePairFeatureOps): the shape of their united box, how far
// apart they start and end, where each box lies in the union, their sizes
// against it, and whether each is a dot.
#include "engine/ink/point_features.h"

namespace {

i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The value is cut to its low 16 bits, not saturated: with s = 15, u is 32768 and is stored as
// -32768.
i16 Low16(i64 v) { return static_cast<i16>(static_cast<u16>(static_cast<u64>(v) & 0xFFFF)); }

// The index is tested before the stroke is read, so negative and too large indices simply count as
// a stroke without points.
bool HasPoints(const StrokeSet* set, i32 i) {
    return i >= 0 && i < set->count && set->strokes[i].count > 0 &&
           set->strokes[i].points != nullptr;
}

}  // namespace

bool StrokePair_features(EngineHandle* engine, u16 s, i16* out, i32 count,
                         const StrokeSet* strokes, i16 i, i16 j) {
    const i32 n = count < STROKE_PAIR_VALUES ? count : STROKE_PAIR_VALUES;
    if (out == nullptr || n <= 0) return true;
    // Values skipped below for a zero width or height stay at this 0, not at -u.
    i64 p[STROKE_PAIR_VALUES] = {};
    if (strokes != nullptr && HasPoints(strokes, i) && HasPoints(strokes, j)) {
        InkRect b1, b2;
        Strokes(engine)->boundingBox(engine, strokes, i, static_cast<i16>(i + 1), &b1);
        Strokes(engine)->boundingBox(engine, strokes, j, static_cast<i16>(j + 1), &b2);
        InkRect b = b1;
        Rects(engine)->unite(engine, &b, &b2);
        // The shift is made in 64 bits because s & 31 can reach 31, and 2^31 does not fit an i32.
        const i64 u = i64{1} << (s & 31);
        const i64 w = b.right - b.left, h = b.bottom - b.top;
        const i64 w1 = b1.right - b1.left, h1 = b1.bottom - b1.top;
        const i64 w2 = b2.right - b2.left, h2 = b2.bottom - b2.top;
        // Box edges are inclusive, so a dot spans at most 4 coordinates each way.
        const bool dot1 = w1 < 4 && h1 < 4, dot2 = w2 < 4 && h2 < 4;
        const Stroke& si = strokes->strokes[i];
        const InkPoint pp = strokes->strokes[j].points[0];
        const InkPoint q = dot1 ? si.points[0] : si.points[si.count - 1];

        p[0] = u;
        // A square gives u / 4 - u; a height of 8 widths reaches u. With u = 1024: 8 * 256 - 1024
        // = 1024.
        p[1] = Clamp((h + 1) * (2 * u / 8) / (w + 1) - u, -u, u);
        p[2] = Clamp((w + 1) * (2 * u / 8) / (h + 1) - u, -u, u);
        if (w >= 1) {
            // Negative when stroke j begins left of stroke i's right edge.
            p[3] = (b2.left - b1.right) * u / w;
            p[4] = (pp.x - q.x) * u / w;
            // Maps an edge of the union's span onto -u..u: its left side gives -u, its middle
            // about 0.
            p[6] = (b1.left - b.left) * 2 * u / w - u;
            p[7] = (b1.right - b.left) * 2 * u / w - u;
            p[12] = (b2.left - b.left) * 2 * u / w - u;
            p[13] = (b2.right - b.left) * 2 * u / w - u;
        }
        if (h >= 1) {
            p[5] = (pp.y - q.y) * u / h;
            p[8] = (b1.top - b.top) * 2 * u / h - u;
            p[9] = (b1.bottom - b.top) * 2 * u / h - u;
            p[14] = (b2.top - b.top) * 2 * u / h - u;
            p[15] = (b2.bottom - b.top) * 2 * u / h - u;
        }
        // The added 1 keeps the divisor positive for a flat union. With w1 = 49, w = 99 and u =
        // 1024: 50 * 2048 / 100 - 1024 = 0.
        p[10] = (w1 + 1) * 2 * u / (w + 1) - u;
        p[11] = (h1 + 1) * 2 * u / (h + 1) - u;
        p[16] = (w2 + 1) * 2 * u / (w + 1) - u;
        p[17] = (h2 + 1) * 2 * u / (h + 1) - u;
        p[18] = dot1 ? u : -u;
        p[19] = dot2 ? u : -u;
    }
    for (i32 k = 0; k < n; ++k) out[k] = Low16(p[k]);
    return true;
}

// Slot 32.
const StrokePairFeatureOps kStrokePairFeatureOps = {
    StrokePair_features,
};
