// ink_fixture.h - what the ink tests share: stroke sets built through
// service slot 8 and freed before the engine's leak check, output buffers
// with guard entries behind them, and a small table of telling strokes.
#ifndef QR_TESTS_INK_INK_FIXTURE_H
#define QR_TESTS_INK_INK_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ink/stroke_set.h"
#include "tests/support/engine_fixture.h"

namespace qrtest {

struct Pt {
    int16_t x;
    int16_t y;
};
using Points = std::vector<Pt>;

class InkTest : public EngineTest {
protected:
    void TearDown() override {
        for (auto& set : sets_) strokes()->free(engine_, set.get());
        sets_.clear();
        EngineTest::TearDown();
    }

    const StrokeSetOps* strokes() { return Service<StrokeSetOps>(engine_, SLOT_STROKE_SETS); }

    // A set holding the given strokes, freed at the end of the test.
    StrokeSet* Ink(const std::vector<Points>& list) {
        sets_.push_back(std::make_unique<StrokeSet>());
        StrokeSet* set = sets_.back().get();
        strokes()->init(engine_, set);
        for (const Points& p : list) {
            const int16_t* base = p.empty() ? nullptr : &p[0].x;
            EXPECT_TRUE(strokes()->addStroke(engine_, set, base, 4, base == nullptr ? nullptr : base + 1,
                                             4, static_cast<int16_t>(p.size())));
        }
        return set;
    }

private:
    std::vector<std::unique_ptr<StrokeSet>> sets_;
};

// An output vector of n values followed by guard entries; Written() tells
// how many leading values a writer changed from the fill, Intact() whether
// the guards still hold.
class Guarded {
public:
    static constexpr int16_t kFill = 0x5A5A;
    static constexpr size_t kGuards = 16;

    explicit Guarded(size_t n, int16_t fill = kFill) : n_(n), fill_(fill), v_(n + kGuards, fill) {}
    int16_t* data() { return v_.data(); }
    int16_t operator[](size_t i) const { return v_[i]; }
    size_t size() const { return n_; }
    bool Intact() const {
        for (size_t i = n_; i < v_.size(); ++i) {
            if (v_[i] != fill_) return false;
        }
        return true;
    }
    std::vector<int16_t> values() const { return std::vector<int16_t>(v_.begin(), v_.begin() + n_); }

private:
    size_t n_;
    int16_t fill_;
    std::vector<int16_t> v_;
};

// Strokes that tell: a dot, a line, a closed loop, a long scribble, and ink
// at the ends of the 16-bit range.
struct InkCase {
    const char* name;
    std::vector<Points> strokes;
};

inline std::vector<InkCase> TellingInk() {
    Points loop, scribble, tall;
    for (int i = 0; i <= 24; ++i) {
        const double a = 6.283185307179586 * i / 24;
        loop.push_back(Pt{static_cast<int16_t>(100 + 80 * std::cos(a)),
                          static_cast<int16_t>(100 + 80 * std::sin(a))});
    }
    uint32_t h = 12345;
    int x = 0, y = 0;
    for (int i = 0; i < 3000; ++i) {
        h = h * 1103515245u + 12345u;
        x += static_cast<int>((h >> 8) % 41) - 20;
        y += static_cast<int>((h >> 16) % 41) - 20;
        scribble.push_back(Pt{static_cast<int16_t>(x), static_cast<int16_t>(y)});
    }
    for (int i = 0; i < 50; ++i) tall.push_back(Pt{3, static_cast<int16_t>(i * 400)});
    return {
        {"dot", {{{5, 5}}}},
        {"repeated dot", {{{5, 5}, {5, 5}, {5, 5}}}},
        {"line", {{{0, 0}, {200, 0}}}},
        {"diagonal", {{{0, 0}, {30, 40}, {60, 80}}}},
        {"loop", {loop}},
        {"two strokes", {{{0, 0}, {100, 100}}, {{100, 0}, {0, 100}}}},
        {"dot and stroke", {{{0, 0}}, {{50, 10}, {90, 60}, {20, 70}}}},
        {"empty stroke between", {{{0, 0}, {40, 0}}, {}, {{0, 40}, {40, 40}}}},
        {"scribble", {scribble}},
        {"tall", {tall}},
        {"limits", {{{-32768, -32768}, {32767, 32767}}, {{32767, -32768}, {-32768, 32767}}}},
        {"limits dots", {{{-32768, -32768}}, {{32767, 32767}}}},
        {"wide dots", {{{-30000, 0}}, {{30000, 5}}, {{0, 7}}}},
    };
}

}  // namespace qrtest

#endif  // QR_TESTS_INK_INK_FIXTURE_H
