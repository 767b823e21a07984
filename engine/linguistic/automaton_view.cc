// automaton_view.cc - what the three automaton views share: the cost
// contexts, the cost scale, saturating conversions and the pseudo-symbol
// test. The views themselves are in lexicon_view.cc, class_bigram_view.cc
// and lexical_unit_view.cc.
#include "engine/linguistic/automaton_view.h"

#include <cmath>

#include "engine/core/bit_util.h"
#include "engine/linguistic/knowledge_resource.h"

namespace {

// Codes that stand for something other than a character: the expression
// compiler gives 965, 971 and 972 to '.', '%' and '$' and 1111 + n to {#n};
// what a reader does with them lies outside the engine.
constexpr u16 kPseudoSymbolCodes[] = {0,   2,   3,    98,   953,  954,  965,  971,  972,
                                      1111, 1112, 1113, 1114, 1115, 1116, 1117, 1118, 1119};

bool IsPseudoSymbol(u16 code) {
    for (u16 c : kPseudoSymbolCodes) {
        if (c == code) return true;
    }
    return false;
}

}  // namespace

bool AutomatonView_contextIndex(EngineHandle* engine, u8 context, u32* index) {
    switch (context) {
        case 0:
        case 1:
        case 2: *index = context; return true;
        case 5: *index = 0; return true;
        case 6: *index = 1; return true;
        default: RecordError(engine, QR_ERR_INVALID_VALUE); return false;
    }
}

f32 AutomatonView_costScale(const KnowledgeResource* owner) {
    if (owner != nullptr && (owner->info.flags & KNOWLEDGE_INFO_COST_SCALE) != 0) {
        return owner->info.costScale;
    }
    return 1.0f;
}

bool AutomatonView_usableScale(f32 scale) { return scale > 0.0f && std::isfinite(scale); }

bool AutomatonView_casingRulesEnabled(const KnowledgeResource* owner) {
    if (owner != nullptr && (owner->info.flags & KNOWLEDGE_INFO_CASING) != 0) {
        return owner->info.casingRulesDisabled == 0;
    }
    return true;
}

i32 AutomatonView_saturate(double value) {
    if (std::isnan(value)) return COST_INFINITE;
    if (value >= 2147483648.0) return INT32_MAX;
    if (value < -2147483648.0) return INT32_MIN;
    return static_cast<i32>(value);
}

i32 AutomatonView_addCosts(i64 a, i64 b) {
    const i64 sum = a + b;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<i32>(sum);
}

bool AutomatonView_hasPseudoSymbols(i32* cache, const void* codes, u32 count) {
    if (*cache == -1) {
        *cache = 0;
        for (u32 i = 0; i < count; ++i) {
            if (IsPseudoSymbol(LoadU16At(codes, i))) {
                *cache = 1;
                break;
            }
        }
    }
    return *cache != 0;
}

u32 AutomatonView_zero(EngineHandle*, void*) { return 0; }
bool AutomatonView_true(EngineHandle*, void*) { return true; }
bool AutomatonView_false(EngineHandle*, void*) { return false; }
u16 AutomatonView_oneWordClass(EngineHandle*, void*) { return 1; }
u8 AutomatonView_noArcClass(EngineHandle*, void*, u32, u32) { return 0; }
i32 AutomatonView_noWordCost(EngineHandle*, void*, const CostTable*, u32) { return 0; }
i32 AutomatonView_noWordCostAfterClass(EngineHandle*, void*, const CostTable*, u8, u32) {
    return 0;
}
i32 AutomatonView_noWordCostAfterTwoClasses(EngineHandle*, void*, const CostTable*, u8, u8, u32) {
    return 0;
}
