// score_triple.cc - score triples {value, spread, weight} and the 24
// operation codes that combine them (service slot 36, entries 0-8).
//
// Each code is a short composition of a few steps on a triple t = {x, s, w}:
//   lower(k, t) = {x - ((k + 2) / w) s, s (w - 1) / w, w - 1}
//   upper(k, t) = {x + ((k + 1) / w) s, s (w - 1) / w, w - 1}
//   pair {x, s, 0}, double {x, 2s, 0}, sumDouble {x + s, 2s, 0},
//   sumTriple {x + s, 3s, 0}, up {x + s, s, 0}, down {x - s, s, 0}, and
//   envelope(t1, t2): the higher top and the lower bottom (x - s) of two
//   triples, as {top, top - bottom, 0}.
// L and U below are lower(1, .) and upper(1, .). Everything is computed in
// single precision, each operation rounded as written (the build keeps
// floating-point contraction off).
#include "engine/recognition/score_table.h"

namespace {

// Applies the steps of one code; notes a division by a weight of 0, after
// which the code's answer is that of an unknown code.
class Combiner {
public:
    ScoreTriple lower(u32 k, ScoreTriple t) {
        if (!divisible(t)) return t;
        const f32 w = t.weight;
        return {t.value - (static_cast<f32>(k + 2) / w) * t.spread, t.spread * ((w - 1.0f) / w),
                w - 1.0f};
    }
    ScoreTriple upper(u32 k, ScoreTriple t) {
        if (!divisible(t)) return t;
        const f32 w = t.weight;
        return {t.value + (static_cast<f32>(k + 1) / w) * t.spread, t.spread * ((w - 1.0f) / w),
                w - 1.0f};
    }
    ScoreTriple L(ScoreTriple t) { return lower(1, t); }
    ScoreTriple U(ScoreTriple t) { return upper(1, t); }

    bool dividedByZero() const { return dividedByZero_; }

private:
    bool divisible(ScoreTriple t) {
        if (t.weight == 0.0f) dividedByZero_ = true;
        return !dividedByZero_;
    }

    bool dividedByZero_ = false;
};

ScoreTriple Pair(ScoreTriple t) { return {t.value, t.spread, 0.0f}; }
ScoreTriple Double(ScoreTriple t) { return {t.value, 2.0f * t.spread, 0.0f}; }
ScoreTriple SumDouble(ScoreTriple t) { return {t.value + t.spread, 2.0f * t.spread, 0.0f}; }
ScoreTriple SumTriple(ScoreTriple t) { return {t.value + t.spread, 3.0f * t.spread, 0.0f}; }
ScoreTriple Up(ScoreTriple t) { return {t.value + t.spread, t.spread, 0.0f}; }
ScoreTriple Down(ScoreTriple t) { return {t.value - t.spread, t.spread, 0.0f}; }

ScoreTriple Envelope(ScoreTriple a, ScoreTriple b) {
    const f32 top = a.value > b.value ? a.value : b.value;
    const f32 bottomA = a.value - a.spread;
    const f32 bottomB = b.value - b.spread;
    const f32 bottom = bottomA < bottomB ? bottomA : bottomB;
    return {top, top - bottom, 0.0f};
}

}  // namespace

ScoreTriple ScoreTriple_make(EngineHandle* /*engine*/, f32 v, f32 s) {
    return {v, s, SCORE_TRIPLE_WEIGHT};
}

ScorePair ScoreTriple_valueAndDiff(EngineHandle* /*engine*/, f32 a, f32 b) { return {a, a - b}; }

ScorePair ScoreTriple_valueAndDiffB(EngineHandle* engine, f32 a, f32 b) {
    return ScoreTriple_valueAndDiff(engine, a, b);
}

ScoreTriple ScoreTriple_set(EngineHandle* /*engine*/, f32 x, f32 y, f32 z) { return {x, y, z}; }

ScoreTriple ScoreTriple_makeDiff(EngineHandle* /*engine*/, f32 a, f32 b) {
    return {a, a - b, 0.0f};
}

ScoreTriple ScoreTriple_makeDiffWeighted(EngineHandle* /*engine*/, f32 a, f32 b) {
    return {a, a - b, SCORE_TRIPLE_WEIGHT};
}

ScoreTriple ScoreTriple_combine(EngineHandle* /*engine*/, u32 op, ScoreTriple t) {
    const ScoreTriple unknown{0.0f, 0.0f, t.weight};
    Combiner c;
    ScoreTriple r = unknown;
    switch (op) {
        case 0: r = Pair(t); break;
        case 1: r = Double(t); break;
        case 2: r = SumDouble(t); break;
        case 3: r = SumTriple(t); break;
        case 4: r = SumDouble(c.L(t)); break;
        case 5: r = Envelope(Double(t), Double(c.L(c.L(t)))); break;
        case 6: r = Envelope(SumDouble(t), Up(c.L(c.L(t)))); break;
        case 7: r = Envelope(Double(c.U(t)), SumDouble(c.L(t))); break;
        case 8: r = Double(c.U(t)); break;
        case 9: r = Envelope(Double(t), Pair(c.U(t))); break;
        case 10: r = Down(c.L(t)); break;
        case 11: r = Pair(c.L(c.U(t))); break;
        case 12: r = Pair(c.U(t)); break;
        case 13: r = Up(c.L(c.U(t))); break;
        case 14: r = Down(c.L(c.U(c.U(t)))); break;
        case 15: r = Down(t); break;
        case 16: r = Envelope(Double(c.U(t)), SumTriple(c.L(c.L(t)))); break;
        case 17: r = SumDouble(c.upper(2, t)); break;
        case 18: r = Double(c.lower(2, t)); break;
        case 19: r = Up(c.L(t)); break;
        case 20: r = Envelope(Envelope(Double(t), Double(c.L(c.L(t)))), Pair(c.U(t))); break;
        case 21: r = Up(c.L(c.L(t))); break;
        case 22: r = Up(c.U(c.L(c.L(t)))); break;
        case 23: r = Down(c.U(c.L(c.L(t)))); break;
        default: break;
    }
    return c.dividedByZero() ? unknown : r;
}

bool ScoreCode_test(EngineHandle* /*engine*/, u32 op) {
    return !((op >= 10 && op <= 14) || (op >= 21 && op <= 23));
}

bool ScoreCode_always(EngineHandle* /*engine*/, u32 /*op*/) { return true; }
