// point_features_raster.cc - the raster side of the point feature
// extractor: drawing the resampled strokes into the bordered byte raster,
// the run counts and first-ink distances along rows, columns and both
// diagonal directions, and the raster profile part.
//
// Only the cells a sample turns on are listed, scanned and cleared, so a
// sample costs O(n R) to draw and O(touched cells) to scan and clear; the
// border of empty cells lets every neighbour test read the raster without
// a bounds check. A cell is marked only after the list has room for it, so
// a failed growth leaves every marked cell listed and the raster can be
// cleared completely.
#include <cstdint>

#include "engine/ink/ink_arrays.h"
#include "engine/ink/point_features.h"

namespace {

i32 Side(const PointFeatureExtractor* pf) { return static_cast<i32>(pf->k) * pf->m; }
i16 Low16(i64 v) { return static_cast<i16>(static_cast<u16>(static_cast<u64>(v) & 0xFFFF)); }
i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The raster byte of cell (x, y), x and y from -1 to R.
u8& Cell(const PointFeatureExtractor* pf, i32 x, i32 y) {
    return pf->raster[(y + 1) * (Side(pf) + 2) + x + 1];
}

constexpr i32 kCellGrowth = 64;

// Turns a cell on and lists it; false when the list cannot grow.
bool Mark(EngineHandle* engine, PointFeatureExtractor* pf, i32 x, i32 y) {
    const i32 r = Side(pf);
    if (x < 0 || y < 0 || x >= r || y >= r) return true;  // never drawn outside the frame
    u8& cell = Cell(pf, x, y);
    if (cell != 0) return true;
    if (pf->cellCount == pf->cellCapacity) {
        const i32 capacity = pf->cellCapacity + kCellGrowth;
        if (!InkArray_resize(engine, &pf->cells, capacity)) return false;
        pf->cellCapacity = capacity;
    }
    cell = 1;
    pf->cells[pf->cellCount++] = PointFeatureCell{static_cast<i16>(x), static_cast<i16>(y)};
    return true;
}

// An 8-connected line from the end with the lower x.
bool Line(EngineHandle* engine, PointFeatureExtractor* pf, i32 x0, i32 y0, i32 x1, i32 y1) {
    if (x1 < x0) {
        const i32 tx = x0, ty = y0;
        x0 = x1;
        y0 = y1;
        x1 = tx;
        y1 = ty;
    }
    const i32 dx = x1 - x0, ady = y1 >= y0 ? y1 - y0 : y0 - y1, sy = y1 >= y0 ? 1 : -1;
    const bool xMajor = dx >= ady;
    const i32 major = xMajor ? dx : ady, minor = xMajor ? ady : dx;
    i32 d = 2 * minor - major;
    i32 x = x0, y = y0;
    if (!Mark(engine, pf, x, y)) return false;
    for (i32 i = 0; i < major; ++i) {
        if (d < 0) {
            if (xMajor) {
                ++x;
            } else {
                y += sy;
            }
            d += 2 * minor;
        } else {
            ++x;
            y += sy;
            d += 2 * (minor - major);
        }
        if (!Mark(engine, pf, x, y)) return false;
    }
    return true;
}

// A stroke part of one resampled point: the 3 x 3 block moved inward at the
// border.
bool Block(EngineHandle* engine, PointFeatureExtractor* pf, i32 x, i32 y) {
    const i32 r = Side(pf);
    auto inward = [r](i32 v) { return v == r - 1 ? r - 3 : (v > 0 ? v - 1 : v); };
    x = inward(x);
    y = inward(y);
    for (i32 dy = 0; dy < 3; ++dy) {
        for (i32 dx = 0; dx < 3; ++dx) {
            if (!Mark(engine, pf, x + dx, y + dy)) return false;
        }
    }
    return true;
}

bool DrawParts(EngineHandle* engine, PointFeatureExtractor* pf) {
    i32 at = 0;
    for (i32 j = 0; j < pf->strokeCount; ++j) {
        const i32 p = pf->parts[2 * j].points;
        const PointFeatureSample* s = pf->samples + at;
        if (p == 1) {
            if (!Block(engine, pf, s[0].x, s[0].y)) return false;
        } else {
            for (i32 i = 0; i + 1 < p; ++i) {
                if (!Line(engine, pf, s[i].x, s[i].y, s[i + 1].x, s[i + 1].y)) return false;
            }
        }
        at += p;
        if (j + 1 < pf->strokeCount) at += pf->parts[2 * j + 1].points;
    }
    return true;
}

i16 Min16(i16 a, i32 b) { return b < a ? static_cast<i16>(b) : a; }

}  // namespace

bool PointFeatureExtractor_rasterize(EngineHandle* engine, PointFeatureExtractor* pf) {
    pf->cellCount = 0;
    if (DrawParts(engine, pf)) return true;
    PointFeatureExtractor_clearRaster(pf);
    return false;
}

void PointFeatureExtractor_clearRaster(PointFeatureExtractor* pf) {
    for (i32 i = 0; i < pf->cellCount; ++i) Cell(pf, pf->cells[i].x, pf->cells[i].y) = 0;
}

void PointFeatureExtractor_scanProfiles(PointFeatureExtractor* pf) {
    const i32 r = Side(pf);
    const i16 side = static_cast<i16>(r);
    for (i32 i = 0; i < r; ++i) {
        pf->rowRuns[i] = pf->columnRuns[i] = 0;
        pf->firstLeft[i] = pf->firstTop[i] = pf->firstRight[i] = pf->firstBottom[i] = side;
    }
    const bool diagonals = pf->twelvePerBand != 0;
    if (diagonals) {
        for (i32 i = 0; i < 2 * r - 1; ++i) {
            const i16 length = static_cast<i16>(i < r ? i + 1 : 2 * r - 1 - i);
            pf->antiRuns[i] = pf->mainRuns[i] = 0;
            pf->antiFromTopRight[i] = pf->mainFromTopLeft[i] = length;
            pf->antiFromBottomLeft[i] = pf->mainFromBottomRight[i] = length;
        }
    }
    auto empty = [pf](i32 x, i32 y) { return Cell(pf, x, y) == 0; };
    for (i32 c = 0; c < pf->cellCount; ++c) {
        const i32 x = pf->cells[c].x, y = pf->cells[c].y;
        if (empty(x + 1, y)) ++pf->rowRuns[y];
        if (empty(x, y - 1)) ++pf->columnRuns[x];
        pf->firstLeft[y] = Min16(pf->firstLeft[y], x);
        pf->firstTop[x] = Min16(pf->firstTop[x], y);
        pf->firstRight[y] = Min16(pf->firstRight[y], r - 1 - x);
        pf->firstBottom[x] = Min16(pf->firstBottom[x], r - 1 - y);
        if (!diagonals) continue;

        if (empty(x - 1, y + 1)) {
            ++pf->antiRuns[x + y];
        } else if (empty(x, y + 1) && empty(x - 1, y)) {
            // The anti-diagonal line crosses main diagonal x - y + R - 2
            // between the cell below and the cell to the left.
            const i32 d = x - y + r - 2;
            ++pf->mainRuns[d];
            pf->mainFromTopLeft[d] = Min16(pf->mainFromTopLeft[d], x - 1 < y ? x - 1 : y);
            pf->mainFromBottomRight[d] =
                Min16(pf->mainFromBottomRight[d], y + 1 < x ? r - 1 - x : r - 2 - y);
        }
        if (empty(x + 1, y + 1)) {
            ++pf->mainRuns[x - y + r - 1];
        } else if (empty(x, y + 1) && empty(x + 1, y)) {
            const i32 a = x + y + 1;
            ++pf->antiRuns[a];
            pf->antiFromTopRight[a] = Min16(pf->antiFromTopRight[a], a >= r ? r - 2 - x : y);
            pf->antiFromBottomLeft[a] = Min16(pf->antiFromBottomLeft[a], a >= r ? r - 2 - y : x);
        }
        const i32 a = x + y, d = x - y + r - 1;
        pf->antiFromTopRight[a] = Min16(pf->antiFromTopRight[a], a < r ? y : r - 1 - x);
        pf->antiFromBottomLeft[a] = Min16(pf->antiFromBottomLeft[a], a < r ? x : r - 1 - y);
        pf->mainFromTopLeft[d] = Min16(pf->mainFromTopLeft[d], x < y ? x : y);
        pf->mainFromBottomRight[d] = Min16(pf->mainFromBottomRight[d], r - 1 - (x > y ? x : y));
    }
}

void PointFeatureExtractor_gridFeatures(PointFeatureExtractor* pf) {
    const i64 u = pf->unit, m = pf->m, k = pf->k, r = Side(pf);
    const bool diagonals = pf->twelvePerBand != 0;
    i16* out = pf->rasterPart;
    for (i64 i = 0; i < (diagonals ? 12 : 6) * k; ++i) out[i] = 0;
    const i64 runScale = 2 * u / (4 * m), firstScale = 2 * u / (m * m * k);
    auto runs = [&](i64 sum) { return Low16(Clamp(sum * runScale - u, -u, u)); };
    auto firsts = [&](i64 sum) { return Low16(sum * firstScale - u); };
    auto band = [&](const i16* a, i64 b) {
        i64 sum = 0;
        for (i64 i = b * m; i < b * m + m; ++i) sum += a[i];
        return sum;
    };
    for (i64 b = 0; b < k; ++b) {
        if (!diagonals) {
            out[b] = runs(band(pf->rowRuns, b));
            out[k + b] = runs(band(pf->columnRuns, b));
            out[2 * k + b] = firsts(band(pf->firstLeft, b));
            out[3 * k + b] = firsts(band(pf->firstTop, b));
            out[4 * k + b] = firsts(band(pf->firstRight, b));
            out[5 * k + b] = firsts(band(pf->firstBottom, b));
            continue;
        }
        // 2m diagonals from 2mb, or from 2mb - 1 past the middle, so that
        // the middle diagonal falls in two bands; never before the first.
        const i64 from = b < k / 2 ? 2 * m * b : 2 * m * b - 1;
        const i64 lo = from < 0 ? 0 : from, hi = from + 2 * m < 2 * r - 1 ? from + 2 * m : 2 * r - 1;
        i64 anti = 0, main = 0;
        u64 fromTopRight = 0, fromTopLeft = 0, fromBottomLeft = 0, fromBottomRight = 0;
        for (i64 d = lo; d < hi; ++d) {
            const u64 length = static_cast<u64>(d < r ? d + 1 : 2 * r - 1 - d);
            anti += pf->antiRuns[d];
            main += pf->mainRuns[d];
            fromTopRight += (static_cast<u64>(pf->antiFromTopRight[d]) << 8) / length;
            fromTopLeft += (static_cast<u64>(pf->mainFromTopLeft[d]) << 8) / length;
            fromBottomLeft += (static_cast<u64>(pf->antiFromBottomLeft[d]) << 8) / length;
            fromBottomRight += (static_cast<u64>(pf->mainFromBottomRight[d]) << 8) / length;
        }
        const i64 diagonalRuns = 2 * u / (8 * m);
        const u64 diagonalFirsts = static_cast<u64>(2 * u / (2 * m));
        auto diagonal = [&](u64 sum) {
            return Low16(static_cast<i64>((sum * diagonalFirsts) >> 8) - u);
        };
        out[b] = runs(band(pf->rowRuns, b));
        out[k + b] = Low16(Clamp(anti * diagonalRuns - u, -u, u));
        out[2 * k + b] = runs(band(pf->columnRuns, b));
        out[3 * k + b] = Low16(Clamp(main * diagonalRuns - u, -u, u));
        out[4 * k + b] = firsts(band(pf->firstLeft, b));
        out[5 * k + b] = diagonal(fromTopRight);
        out[6 * k + b] = firsts(band(pf->firstTop, b));
        out[7 * k + b] = diagonal(fromTopLeft);
        out[8 * k + b] = firsts(band(pf->firstRight, b));
        out[9 * k + b] = diagonal(fromBottomLeft);
        out[10 * k + b] = firsts(band(pf->firstBottom, b));
        out[11 * k + b] = diagonal(fromBottomRight);
    }
}
