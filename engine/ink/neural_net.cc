// neural_net.cc - the neural network evaluator: setup, the dot-product
// wrappers over the engine's kernels, the forward passes and the output
// normalisations (service slot 34, NeuralNetOps entries 0-10; the table
// itself, with the stored form's entries, is at the end of this file).
//
// All arithmetic is integer and bit-exact: 32-bit sums wrap (kept in
// unsigned arithmetic), shift counts are masked to 0-31, and the one float
// step, the logistic of an excluded class, runs in the order that fixes its
// result (single precision, the host's double exponential, single again).
// Each pass calls the kernels' begin and end hooks around its dot products,
// so that a host's replacement kernels can prepare and finish vector state.
//
// Cost: one dot product per computed unit and row (two rows share each
// walk over the weights), one table activation per value, one divide per
// output in the softmax scaling. The N-best pass keeps only its capacity of
// candidates, each insertion walking the list once.
#include "engine/ink/neural_net.h"

#include <cmath>
#include <cstring>

#include "engine/core/bit_set.h"
#include "engine/core/bit_util.h"
#include "engine/ink/fixed_math.h"

namespace {

// ---- Arithmetic -------------------------------------------------------------------

i32 Wrap(u32 v) { return static_cast<i32>(v); }
i32 Add(i32 a, i32 b) { return Wrap(static_cast<u32>(a) + static_cast<u32>(b)); }
i32 Sub(i32 a, i32 b) { return Wrap(static_cast<u32>(a) - static_cast<u32>(b)); }
i32 Mul(i32 a, u32 b) { return Wrap(static_cast<u32>(a) * b); }
i32 ShiftLeft(i32 v, u32 n) { return Wrap(static_cast<u32>(v) << (n & 31)); }
// Signed division truncating toward zero, b not 0; the one quotient that
// does not fit (the most negative value by -1) wraps.
i32 Divide(i32 a, i32 b) { return b == -1 ? Wrap(0u - static_cast<u32>(a)) : a / b; }

// ---- Layout ---------------------------------------------------------------------------

// (A - n mod A) mod A; a negative count has none.
i32 PadOf(i32 n, i32 a) { return n <= 0 ? 0 : (a - n % a) % a; }

// Counts of computed units (n - 1) and element counts, never negative.
u64 Units(i32 n) { return n > 1 ? static_cast<u64>(n) - 1 : 0; }
u64 Elements(i32 n) { return n > 0 ? static_cast<u64>(n) : 0; }

// Pieces of the setup block start at multiples of 8, so that every buffer
// is aligned for its elements.
u64 Round8(u64 n) { return (n + 7) & ~static_cast<u64>(7); }

// The bytes of one unit's weights (kind 3: none can be).
u64 UnitBytes(u32 kind, i32 stride, i32 count) {
    switch (kind) {
        case NEURAL_NET_WEIGHTS_I16: return 2 * Elements(stride);
        case NEURAL_NET_WEIGHTS_I8: return Elements(stride);
        case NEURAL_NET_WEIGHTS_Q4: return NeuralNet_q4Bytes(static_cast<u32>(Elements(count)));
        default: return ~static_cast<u64>(0);
    }
}

// ---- Dot-product wrappers --------------------------------------------------------------

const DotKernelTable& Kernels(EngineHandle* engine) { return engine->data->kernels; }

DotKernelFn SingleKernel(EngineHandle* engine, u32 kind) {
    const DotKernelTable& k = Kernels(engine);
    return kind == NEURAL_NET_WEIGHTS_I16  ? k.dotI16
           : kind == NEURAL_NET_WEIGHTS_I8 ? k.dotI8
                                           : k.dotQ4;
}

DotKernelFn DualKernel(EngineHandle* engine, u32 kind) {
    const DotKernelTable& k = Kernels(engine);
    return kind == NEURAL_NET_WEIGHTS_I16  ? k.dualDotI16
           : kind == NEURAL_NET_WEIGHTS_I8 ? k.dualDotI8
                                           : k.dualDotQ4;
}

// Kinds 1 and 2 multiply every sum computed by the unit's scale.
template <u32 Kind>
void Scale(i32* sum, u32 scale) {
    if constexpr (Kind != NEURAL_NET_WEIGHTS_I16) *sum = Mul(*sum, scale);
}

template <u32 Kind>
void DotSingle(EngineHandle* engine, const i16* input, const u8* weights, i32 n, i32 /*rowStride*/,
               i32* sums, i32 unit, const u8* /*rowMask*/, u32 scale) {
    SingleKernel(engine, Kind)(input, weights, n, &sums[0], unit);
    Scale<Kind>(&sums[0], scale);
}

// Two rows: the dual kernel reads the second row n elements after the
// first. Kinds 0 and 1 get the stride as n; a 4-bit unit gets the unpadded
// count, so when the count is not a whole stride its rows are taken one at
// a time, each at its own stride.
template <u32 Kind>
void DotDual(EngineHandle* engine, const i16* input, const u8* weights, i32 n, i32 rowStride,
             i32* sums, i32 unit, const u8* rowMask, u32 scale) {
    const bool skip0 = rowMask != nullptr && rowMask[0] != 0;
    const bool skip1 = rowMask != nullptr && rowMask[1] != 0;
    const DotKernelFn single = SingleKernel(engine, Kind);
    if (!skip0 && !skip1) {
        if (Kind != NEURAL_NET_WEIGHTS_Q4 || n == rowStride) {
            DualKernel(engine, Kind)(input, weights, n, sums, unit);
        } else {
            single(input, weights, n, &sums[0], unit);
            single(input + rowStride, weights, n, &sums[1], unit);
        }
    } else if (!skip1) {
        single(input + rowStride, weights, n, &sums[1], unit);
    } else if (!skip0) {
        single(input, weights, n, &sums[0], unit);
    }
    if (!skip0) Scale<Kind>(&sums[0], scale);
    if (!skip1) Scale<Kind>(&sums[1], scale);
}

// ---- Passes ----------------------------------------------------------------------------

// The input of a layer: its rows and counts, the units' links and weights.
struct LayerInput {
    const i16* rows;
    i32 count;
    i32 stride;
    const u8* links;
    const u8* weights;
    i32 weightSize;
};

LayerInput FirstLayer(const NeuralNet* net) {
    return {net->inputs,      net->inputCount,  net->inputStride,
            net->firstLinks,  net->firstWeights, net->firstWeightSize};
}

bool HasHiddenLayer(const NeuralNet* net) { return net->hiddenCount > 0 && net->hidden != nullptr; }

// The output layer reads the hidden rows, or the inputs without a hidden
// layer.
LayerInput OutputLayer(const NeuralNet* net) {
    if (!HasHiddenLayer(net)) return FirstLayer(net);
    return {net->hidden,      net->hiddenCount,   net->hiddenStride,
            net->outputLinks, net->secondWeights, net->secondWeightSize};
}

bool Skipped(const u8* rowMask, i32 r) { return rowMask != nullptr && rowMask[r] != 0; }

// The sums of the unit with link word index (0-based) into sums[0..rows);
// a unit whose weights do not lie inside the layer's block sums to 0.
void UnitSums(EngineHandle* engine, const NeuralNet* net, const LayerInput& layer, u32 index,
              i32* sums, i32 unit, const u8* rowMask) {
    sums[0] = 0;
    sums[1] = 0;
    if (layer.links == nullptr || layer.weights == nullptr) return;
    const u32 link = LoadU32At(layer.links, index);
    const u32 kind = (link >> NEURAL_NET_LINK_KIND_SHIFT) & 3;
    const u32 offset = link & NEURAL_NET_LINK_OFFSET_MASK;
    if (kind > NEURAL_NET_WEIGHTS_Q4 ||
        offset + UnitBytes(kind, layer.stride, layer.count) > Elements(layer.weightSize)) {
        return;
    }
    const i32 n = kind == NEURAL_NET_WEIGHTS_Q4 ? layer.count : layer.stride;
    net->dot[kind](engine, layer.rows, layer.weights + offset, n, layer.stride, sums, unit, rowMask,
                   link >> NEURAL_NET_LINK_SCALE_SHIFT);
}

// Output element o of row r; the buffer may be the caller's input buffer,
// so it is read and written by copy.
i32* OutputAt(const NeuralNet* net, i32 r, i32 o) {
    return net->outputs + static_cast<ptrdiff_t>(r) * net->outputStride + o;
}
i32 GetOutput(const NeuralNet* net, i32 r, i32 o) { return LoadI32At(OutputAt(net, r, o), 0); }
void SetOutput(const NeuralNet* net, i32 r, i32 o, i32 v) { StoreI32At(OutputAt(net, r, o), 0, v); }

bool Selected(const u8* outputMask, i32 o) {
    return outputMask == nullptr || outputMask[o - 1] != 0;
}

void ForwardHidden(EngineHandle* engine, NeuralNet* net, const u8* rowMask) {
    const LayerInput layer = FirstLayer(net);
    Kernels(engine).begin();
    i32 sums[2];
    i32 unit = 0;
    for (i32 i = 1; i < net->hiddenCount; ++i) {
        UnitSums(engine, net, layer, static_cast<u32>(i - 1), sums, unit++, rowMask);
        for (i32 r = 0; r < net->rows; ++r) {
            if (Skipped(rowMask, r)) continue;
            net->hidden[static_cast<ptrdiff_t>(r) * net->hiddenStride + i] =
                static_cast<i16>(FixedMath_tanh(engine, sums[r], static_cast<u32>(net->tanhShift)));
        }
    }
    Kernels(engine).end();
}

// The hidden pass when there is a hidden layer, then its bias inputs.
void RunHiddenLayer(EngineHandle* engine, NeuralNet* net, const u8* rowMask) {
    if (!HasHiddenLayer(net)) return;
    ForwardHidden(engine, net, rowMask);
    const i16 one = static_cast<i16>(static_cast<u16>(1u << (net->fractionBits & 31)));
    for (i32 r = 0; r < net->rows; ++r)
        net->hidden[static_cast<ptrdiff_t>(r) * net->hiddenStride] = one;
}

void ForwardSigmoid(EngineHandle* engine, NeuralNet* net, const u8* outputMask,
                    const u8* rowMask) {
    if (net->outputs == nullptr) return;
    const LayerInput layer = OutputLayer(net);
    const u32 up = 15u - net->fractionBits;
    Kernels(engine).begin();
    i32 sums[2];
    i32 unit = 0;
    for (i32 o = 1; o < net->outputCount; ++o) {
        if (!Selected(outputMask, o)) continue;
        UnitSums(engine, net, layer, static_cast<u32>(o - 1), sums, unit++, rowMask);
        for (i32 r = 0; r < net->rows; ++r) {
            if (Skipped(rowMask, r)) continue;
            const i32 p = FixedMath_sigmoid(engine, sums[r], static_cast<u32>(net->sigmoidShift));
            SetOutput(net, r, o, ShiftLeft(p, up));
        }
    }
    Kernels(engine).end();
}

// Raw scores of the output layer, one output at a time. With sub-units an
// output's score is the sum of its group's sub-unit sums; the first
// sub-unit of the last group is remembered with its sums, so that a group
// that starts with the same sub-unit does not compute it again.
struct ScoreWalk {
    EngineHandle* engine;
    const NeuralNet* net;
    LayerInput layer;
    const u8* rowMask;
    bool subUnits;
    i32 unit = 0;
    u32 rememberedFirst = 0;  // a 1-based sub-unit, 0 = none
    i32 rememberedSums[2] = {0, 0};

    void Score(i32 o, i32* raw) {
        if (!subUnits) {
            UnitSums(engine, net, layer, static_cast<u32>(o - 1), raw, unit++, rowMask);
            return;
        }
        raw[0] = 0;
        raw[1] = 0;
        const u32 start = o == 1 ? 0 : LoadU32At(net->subUnitEnds, static_cast<u32>(o - 2));
        const u32 end = LoadU32At(net->subUnitEnds, static_cast<u32>(o - 1));
        i32 sums[2];
        for (u32 p = start; p < end; ++p) {
            const u32 s = LoadU16At(net->subUnitIndices, p);
            if (p == start && s == rememberedFirst) {
                sums[0] = rememberedSums[0];
                sums[1] = rememberedSums[1];
            } else {
                UnitSums(engine, net, layer, s - 1, sums, unit++, rowMask);
                if (p == start) {
                    rememberedFirst = s;
                    rememberedSums[0] = sums[0];
                    rememberedSums[1] = sums[1];
                }
            }
            raw[0] = Add(raw[0], sums[0]);
            raw[1] = Add(raw[1], sums[1]);
        }
    }
};

bool UsesSubUnits(const NeuralNet* net) {
    return net->subUnitCount > 0 && net->subUnitEnds != nullptr && net->subUnitIndices != nullptr;
}

// Whether output o of a softmax pass takes part in the exponentials, the
// sum and the scaling.
bool Included(const u8* outputMask, i32 o, i32 excluded) {
    return o != excluded && Selected(outputMask, o);
}

// Adds the included values into a sum; while a partial sum turns negative
// (32 bits overflowed), every included value is halved and the adding
// starts again. Values are the exponential table's, never negative, so the
// halving ends.
template <typename Each>
i32 SumWithHalving(Each&& each) {
    for (;;) {
        u32 sum = 0;
        bool negative = false;
        each([&](i32& v) {
            if (negative) return;
            sum += static_cast<u32>(v);
            negative = static_cast<i32>(sum) < 0;
        });
        if (!negative) return static_cast<i32>(sum);
        each([](i32& v) { v >>= 1; });
    }
}

// Probabilities with 32768 = 1.0: each value v becomes
// ((v << k) / c') >> (d + k - 15), where c' is the sum kept to its top 7
// significant bits (c >> d) and k doublings bring the largest value to at
// least 2^30; at most 0x7fff. Nothing changes when no value is positive.
template <typename Each>
void ScaleBySum(i32 sum, Each&& each) {
    const u32 c = static_cast<u32>(sum);
    const u32 bits = BitUtil_bitLength(c);
    const u32 d = bits > 7 ? bits - 7 : 0;
    u32 divisor = c >> d;
    if (divisor == 0) divisor = 1;
    i32 largest = 0;
    each([&](i32& v) {
        if (v > largest) largest = v;
    });
    if (largest == 0) return;
    const u32 k = 31 - BitUtil_bitLength(static_cast<u32>(largest));
    const u32 down = (d + k - 15) & 31;
    each([&](i32& v) {
        const u32 q = ((static_cast<u32>(v) << k) / divisor) >> down;
        v = static_cast<i32>(q < 0x7fffu ? q : 0x7fffu);
    });
}

// The logistic of an excluded class's raw score, in this order:
// single-precision score times -2, divided by 2^(2H); the host's double
// exponential; back to single; 1 / (1 + e) times 32768 plus 0.5, truncated:
// 0..32768.
i32 ExcludedLogistic(EngineHandle* engine, const NeuralNet* net, i32 raw) {
    const auto hostExp = engine->data->routines.exp;
    if (hostExp == nullptr) return 0;
    f32 x = static_cast<f32>(raw);
    x = x * -2.0f;
    x = x / std::ldexp(1.0f, 2 * static_cast<i32>(net->fractionBits));
    const f32 e = static_cast<f32>(hostExp(static_cast<double>(x)));
    f32 p = 1.0f / (1.0f + e);
    p = p * 32768.0f;
    p = p + 0.5f;
    return NeuralNet_truncate(p);
}

// The softmax pass over the outputs that the mask selects (NULL: all), or,
// with excluded in 1..outputs-1, over all of them but that one, which gets
// its logistic instead.
void ForwardSoftmax(EngineHandle* engine, NeuralNet* net, const u8* outputMask, const u8* rowMask,
                    i32 excluded, bool subUnits) {
    if (net->outputs == nullptr) return;
    ScoreWalk walk{engine, net, OutputLayer(net), rowMask, subUnits && UsesSubUnits(net)};
    i32 maximum[2] = {net->expOffset, net->expOffset};
    Kernels(engine).begin();
    for (i32 o = 1; o < net->outputCount; ++o) {
        if (!Selected(outputMask, o)) continue;
        i32 raw[2];
        walk.Score(o, raw);
        for (i32 r = 0; r < net->rows; ++r) {
            if (Skipped(rowMask, r)) continue;
            SetOutput(net, r, o, raw[r]);
            if (o != excluded && raw[r] > maximum[r]) maximum[r] = raw[r];
        }
    }
    Kernels(engine).end();

    for (i32 r = 0; r < net->rows; ++r) {
        if (Skipped(rowMask, r)) continue;
        auto each = [&](auto&& fn) {
            for (i32 o = 1; o < net->outputCount; ++o) {
                if (!Included(outputMask, o, excluded)) continue;
                i32 v = GetOutput(net, r, o);
                fn(v);
                SetOutput(net, r, o, v);
            }
        };
        // Scores up to the offset are used as they stand; a larger best
        // moves every score down so that the best lands on entry 351.
        const i32 shiftDown = Sub(maximum[r], net->expOffset);
        each([&](i32& v) {
            v = FixedMath_exp(engine, Sub(v, shiftDown), static_cast<u32>(net->expShift),
                              net->expBias);
        });
        net->rowSums[r] = SumWithHalving(each);
        if (excluded >= 1 && excluded < net->outputCount && Selected(outputMask, excluded)) {
            SetOutput(net, r, excluded, ExcludedLogistic(engine, net, GetOutput(net, r, excluded)));
        }
        ScaleBySum(net->rowSums[r], each);
    }
}

// The N-best pass (one row): the candidates' raw scores into the list,
// then their probabilities as in the softmax pass.
void ForwardSoftmaxNBest(EngineHandle* engine, NeuralNet* net, BitSet* selector) {
    NBestList* list = &net->nbest;
    const i32 nodes = list->nodes == nullptr ? 0 : list->capacity;
    for (i32 i = 0; i < nodes; ++i) list->nodes[i] = NBestNode{0, 0, nullptr};
    list->used = 0;
    list->head = nodes > 0 ? list->nodes : nullptr;

    ScoreWalk walk{engine, net, OutputLayer(net), nullptr, UsesSubUnits(net)};
    i32 maximum = net->expOffset;
    Kernels(engine).begin();
    const i32 last = net->outputCount - 1;
    auto visit = [&](i32 o) {
        i32 raw[2];
        walk.Score(o, raw);
        NBestList_insert(list, raw[0], o);
        if (raw[0] > maximum) maximum = raw[0];
    };
    if (selector == nullptr) {
        for (i32 o = 1; o <= last; ++o) visit(o);
    } else {
        for (i32 k = BitSet_nextSet(engine, selector, 0); k >= 0 && k < last;
             k = BitSet_nextSet(engine, selector, k + 1)) {
            visit(k + 1);
        }
    }
    Kernels(engine).end();

    auto each = [&](auto&& fn) {
        for (NBestNode* n = list->head; n != nullptr; n = n->next) {
            if (n->output != 0) fn(n->score);
        }
    };
    const i32 shiftDown = Sub(maximum, net->expOffset);
    each([&](i32& v) {
        v = FixedMath_exp(engine, Sub(v, shiftDown), static_cast<u32>(net->expShift), net->expBias);
    });
    net->rowSums[0] = SumWithHalving(each);
    ScaleBySum(net->rowSums[0], each);
}

bool HasNBestList(const NeuralNet* net) { return net->nbest.capacity != -1; }

// Divisions and weighting of the first row (see NeuralNet_normalizeOutputs).
void Normalize(NeuralNet* net, const u8* outputMask, i32 excluded) {
    if (net->divisorsFlag == 0 || net->outputs == nullptr) return;
    const u32 h = net->fractionBits;
    const i64 named = static_cast<i64>(excluded) + 1;
    const i32 x = named >= 1 && named < net->outputCount ? static_cast<i32>(named) : 0;
    auto each = [&](auto&& fn) {
        for (i32 o = 1; o < net->outputCount; ++o) {
            if (o == x || !Selected(outputMask, o)) continue;
            i32 v = GetOutput(net, 0, o);
            fn(o, v);
            SetOutput(net, 0, o, v);
        }
    };
    i32 total = 0;
    each([&](i32 o, i32& v) {
        const i32 d =
            net->divisors == nullptr ? 0 : LoadI16At(net->divisors, static_cast<u32>(o - 1));
        if (d != 0) v = Divide(ShiftLeft(v, h), d);
        total = Add(total, v);
    });
    if (total != 0) each([&](i32, i32& v) { v = Divide(ShiftLeft(v, h), total); });
    if (x != 0) {
        const i32 rest = Sub(ShiftLeft(1, h), GetOutput(net, 0, x));
        each([&](i32, i32& v) { v = Mul(rest, static_cast<u32>(v)) >> (h & 31); });
    }
    for (i32 o = 1; o < net->outputCount; ++o) {
        SetOutput(net, 0, o, ShiftLeft(GetOutput(net, 0, o), 15u - h));
    }
}

}  // namespace

// ---- Setup and release -------------------------------------------------------------------

i32 NeuralNet_truncate(f32 value) {
    if (!(value > -2147483904.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<i32>(value);
}

bool NeuralNet_setupProviding(EngineHandle* engine, NeuralNet* net, const NeuralNetLayout& in,
                              u32 provide) {
    // 1. What the layout states.
    net->headerWord = in.headerWord;
    net->divisorsFlag = in.divisorsFlag;
    net->firstWeightSize = in.firstWeightSize;
    net->secondWeightSize = in.secondWeightSize;
    net->subUnitIndexCount = in.subUnitIndexCount;
    net->subUnitCount = in.subUnitCount;
    net->firstLinks = nullptr;
    net->outputLinks = nullptr;
    net->subUnitIndices = nullptr;
    net->subUnitEnds = nullptr;
    net->rows = in.rows == 2 && in.nbestCapacity == -1 ? 2 : 1;
    net->nbest = NBestList{in.nbestCapacity, 0, nullptr, nullptr};
    if (in.alignment != -1) net->alignment = in.alignment;
    if (net->alignment < 1) net->alignment = 1;
    if (in.inputCount != -1) net->inputCount = in.inputCount;
    if (in.hiddenCount != -1) net->hiddenCount = in.hiddenCount;
    if (in.outputCount != -1) net->outputCount = in.outputCount;

    // 2. Pads and strides.
    const i32 a = net->alignment;
    auto stride = [](i32 n, i32 pad) {
        return Wrap(static_cast<u32>(Elements(n)) + static_cast<u32>(pad));
    };
    net->inputPad = PadOf(net->inputCount, a);
    net->inputStride = stride(net->inputCount, net->inputPad);
    net->hiddenPad = PadOf(net->hiddenCount, a);
    net->hiddenStride = stride(net->hiddenCount, net->hiddenPad);
    net->outputPad = PadOf(net->outputCount, a);
    net->outputStride = stride(net->outputCount, net->outputPad);
    net->subUnitPad = PadOf(net->subUnitCount, a);
    net->subUnitStride = stride(net->subUnitCount, net->subUnitPad);

    // 3. The block: one piece for everything provided.
    const bool hidden = net->hiddenCount != 0;
    const u64 rows = static_cast<u64>(net->rows);
    const u64 outputUnits = Units(net->outputCount);
    auto wants = [&](u32 what) { return (provide & what) != 0; };
    const bool subUnits = net->subUnitCount > 0;
    enum Piece { kOutputs, kInputs, kHidden, kFirstWeights, kSecondWeights, kDivisors,
                 kFirstLinks, kOutputLinks, kEnds, kIndices, kPieces };
    u64 bytes[kPieces] = {};
    bool nbestNodes = false;
    bool aliasOutputs = false;
    if (wants(NEURAL_NET_PROVIDE_INPUTS)) bytes[kInputs] = rows * Elements(net->inputStride) * 2;
    if (wants(NEURAL_NET_PROVIDE_FIRST_LINKS)) {
        bytes[kFirstLinks] = (hidden ? Units(net->hiddenCount) : outputUnits) * 4;
    }
    if (wants(NEURAL_NET_PROVIDE_FIRST_WEIGHTS))
        bytes[kFirstWeights] = Elements(net->firstWeightSize);
    if (hidden) {
        if (wants(NEURAL_NET_PROVIDE_HIDDEN))
            bytes[kHidden] = rows * Elements(net->hiddenStride) * 2;
        if (wants(NEURAL_NET_PROVIDE_OUTPUT_LINKS)) bytes[kOutputLinks] = outputUnits * 4;
        if (wants(NEURAL_NET_PROVIDE_SECOND_WEIGHTS)) {
            bytes[kSecondWeights] = Elements(net->secondWeightSize);
        }
    }
    if (wants(NEURAL_NET_PROVIDE_OUTPUTS)) {
        if (in.nbestCapacity != -1) {
            nbestNodes = true;
            bytes[kOutputs] = Elements(in.nbestCapacity) * sizeof(NBestNode);
        } else if (hidden && !wants(NEURAL_NET_PROVIDE_INPUTS)) {
            aliasOutputs = true;
        } else {
            bytes[kOutputs] = rows * Elements(net->outputStride) * 4;
        }
    }
    if (net->divisorsFlag != 0 && wants(NEURAL_NET_PROVIDE_DIVISORS)) {
        bytes[kDivisors] = outputUnits * 2;
    }
    if (subUnits) {
        if (wants(NEURAL_NET_PROVIDE_SUB_UNIT_INDICES)) {
            bytes[kIndices] = Elements(net->subUnitIndexCount) * 2;
        }
        if (wants(NEURAL_NET_PROVIDE_SUB_UNIT_ENDS)) bytes[kEnds] = outputUnits * 4;
    }
    u64 offsets[kPieces];
    u64 total = 0;
    for (int p = 0; p < kPieces; ++p) {
        offsets[p] = total;
        total += Round8(bytes[p]);
    }

    // 4. One zero-filled allocation, carved in the order of the pieces.
    net->block = nullptr;
    u8* block = nullptr;
    if (total > 0) {
        if (total > 0xFFFFFFFFu) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);
            return false;
        }
        block = static_cast<u8*>(Mem(engine)->calloc(engine, static_cast<u32>(total), 0, 0));
        if (block == nullptr) return false;
        net->block = block;
    }
    auto piece = [&](int p) { return block + offsets[p]; };

    net->inputs =
        wants(NEURAL_NET_PROVIDE_INPUTS) ? reinterpret_cast<i16*>(piece(kInputs)) : in.inputs;
    net->outputs = in.outputs;
    if (wants(NEURAL_NET_PROVIDE_OUTPUTS)) {
        net->outputs = nullptr;
        if (nbestNodes) {
            net->nbest.nodes =
                bytes[kOutputs] > 0 ? reinterpret_cast<NBestNode*>(piece(kOutputs)) : nullptr;
            net->nbest.head = net->nbest.nodes;
        } else if (aliasOutputs) {
            net->outputs = reinterpret_cast<i32*>(net->inputs);
        } else {
            net->outputs = reinterpret_cast<i32*>(piece(kOutputs));
        }
    }
    auto pick = [&](u32 what, int p, const void* given) -> u8* {
        return wants(what) ? piece(p) : static_cast<u8*>(const_cast<void*>(given));
    };
    net->firstWeights = pick(NEURAL_NET_PROVIDE_FIRST_WEIGHTS, kFirstWeights, in.firstWeights);
    net->firstLinks = pick(NEURAL_NET_PROVIDE_FIRST_LINKS, kFirstLinks, in.firstLinks);
    if (hidden) {
        net->hidden =
            wants(NEURAL_NET_PROVIDE_HIDDEN) ? reinterpret_cast<i16*>(piece(kHidden)) : in.hidden;
        net->secondWeights =
            pick(NEURAL_NET_PROVIDE_SECOND_WEIGHTS, kSecondWeights, in.secondWeights);
        net->outputLinks = pick(NEURAL_NET_PROVIDE_OUTPUT_LINKS, kOutputLinks, in.outputLinks);
    } else {
        net->hidden = nullptr;
        net->secondWeights = nullptr;
        net->outputLinks = nullptr;
    }
    net->divisors = net->divisorsFlag == 0
                        ? nullptr
                        : pick(NEURAL_NET_PROVIDE_DIVISORS, kDivisors, in.divisors);
    if (subUnits) {
        net->subUnitEnds = pick(NEURAL_NET_PROVIDE_SUB_UNIT_ENDS, kEnds, in.subUnitEnds);
        net->subUnitIndices =
            pick(NEURAL_NET_PROVIDE_SUB_UNIT_INDICES, kIndices, in.subUnitIndices);
    }

    // 5. H and what derives from it (shift counts modulo 32).
    if (in.fractionBits != 0xFFFF) net->fractionBits = in.fractionBits;
    const u32 h2 = 2u * net->fractionBits;
    net->expShift = static_cast<i16>(h2 - 4);
    net->expBias = Wrap(1u << ((h2 + 2) & 31));
    net->expOffset = Wrap((351u << ((h2 - 4) & 31)) - (1u << ((h2 + 2) & 31)));
    net->tanhShift = static_cast<i16>(h2 - 4);
    net->sigmoidShift = static_cast<i16>(h2 - 5);
    net->rowSums[0] = 0;
    net->rowSums[1] = 0;

    // 6. The wrappers for the row count.
    if (net->rows == 2) {
        net->dot[0] = DotDual<NEURAL_NET_WEIGHTS_I16>;
        net->dot[1] = DotDual<NEURAL_NET_WEIGHTS_I8>;
        net->dot[2] = DotDual<NEURAL_NET_WEIGHTS_Q4>;
    } else {
        net->dot[0] = DotSingle<NEURAL_NET_WEIGHTS_I16>;
        net->dot[1] = DotSingle<NEURAL_NET_WEIGHTS_I8>;
        net->dot[2] = DotSingle<NEURAL_NET_WEIGHTS_Q4>;
    }
    return true;
}

bool NeuralNet_setup(EngineHandle* engine, NeuralNet* net, u16 headerWord, u8 divisorsFlag,
                     i16* inputs, i32 inputCount, i32 firstWeightSize, const void* firstWeights,
                     const void* firstLinks, i16* hidden, i32 hiddenCount, i32 secondWeightSize,
                     const void* secondWeights, const void* outputLinks, i32* outputs,
                     i32 outputCount, const void* divisors, u16 fractionBits, i16 rows,
                     i16 alignment, i32 nbestCapacity, i32 subUnitCount, i32 subUnitIndexCount,
                     const void* subUnitIndices, const void* subUnitEnds) {
    const NeuralNetLayout layout{headerWord,   divisorsFlag,   inputs,         inputCount,
                                 firstWeightSize, firstWeights, firstLinks,   hidden,
                                 hiddenCount,  secondWeightSize, secondWeights, outputLinks,
                                 outputs,      outputCount,    divisors,       fractionBits,
                                 rows,         alignment,      nbestCapacity,  subUnitCount,
                                 subUnitIndexCount, subUnitIndices, subUnitEnds};
    u32 provide = 0;
    auto provideIfNull = [&](const void* p, u32 what) {
        if (p == nullptr) provide |= what;
    };
    provideIfNull(inputs, NEURAL_NET_PROVIDE_INPUTS);
    provideIfNull(hidden, NEURAL_NET_PROVIDE_HIDDEN);
    provideIfNull(outputs, NEURAL_NET_PROVIDE_OUTPUTS);
    provideIfNull(firstWeights, NEURAL_NET_PROVIDE_FIRST_WEIGHTS);
    provideIfNull(secondWeights, NEURAL_NET_PROVIDE_SECOND_WEIGHTS);
    provideIfNull(firstLinks, NEURAL_NET_PROVIDE_FIRST_LINKS);
    provideIfNull(outputLinks, NEURAL_NET_PROVIDE_OUTPUT_LINKS);
    provideIfNull(divisors, NEURAL_NET_PROVIDE_DIVISORS);
    provideIfNull(subUnitEnds, NEURAL_NET_PROVIDE_SUB_UNIT_ENDS);
    provideIfNull(subUnitIndices, NEURAL_NET_PROVIDE_SUB_UNIT_INDICES);
    return NeuralNet_setupProviding(engine, net, layout, provide);
}

void NeuralNet_release(EngineHandle* engine, NeuralNet* net) {
    if (net->block != nullptr) Mem(engine)->free(engine, net->block);
    net->block = nullptr;
}

// ---- Run entries ------------------------------------------------------------------------

bool NeuralNet_runHidden(EngineHandle* engine, NeuralNet* net, const u8* rowMask) {
    RunHiddenLayer(engine, net, rowMask);
    return true;
}

bool NeuralNet_runSigmoid(EngineHandle* engine, NeuralNet* net, const u8* rowMask) {
    RunHiddenLayer(engine, net, rowMask);
    ForwardSigmoid(engine, net, nullptr, rowMask);
    return true;
}

bool NeuralNet_runSigmoidSelected(EngineHandle* engine, NeuralNet* net, const u8* outputMask,
                                  const u8* rowMask) {
    RunHiddenLayer(engine, net, rowMask);
    ForwardSigmoid(engine, net, outputMask, rowMask);
    return true;
}

bool NeuralNet_runSoftmax(EngineHandle* engine, NeuralNet* net, const u8* rowMask) {
    RunHiddenLayer(engine, net, rowMask);
    if (HasNBestList(net)) {
        ForwardSoftmaxNBest(engine, net, nullptr);
    } else {
        ForwardSoftmax(engine, net, nullptr, rowMask, 0, true);
    }
    return true;
}

bool NeuralNet_runSoftmaxSelected(EngineHandle* engine, NeuralNet* net, const void* selector,
                                  const u8* rowMask) {
    RunHiddenLayer(engine, net, rowMask);
    if (HasNBestList(net)) {
        ForwardSoftmaxNBest(engine, net, static_cast<BitSet*>(const_cast<void*>(selector)));
    } else {
        ForwardSoftmax(engine, net, static_cast<const u8*>(selector), rowMask, 0, true);
    }
    return true;
}

bool NeuralNet_runSoftmaxExcept(EngineHandle* engine, NeuralNet* net, i32 excluded,
                                const u8* rowMask) {
    RunHiddenLayer(engine, net, rowMask);
    ForwardSoftmax(engine, net, nullptr, rowMask, Add(excluded, 1), false);
    return true;
}

bool NeuralNet_runSoftmaxExceptSelected(EngineHandle* engine, NeuralNet* net, i32 excluded,
                                        const u8* outputMask, const u8* rowMask) {
    RunHiddenLayer(engine, net, rowMask);
    ForwardSoftmax(engine, net, outputMask, rowMask, Add(excluded, 1), false);
    return true;
}

bool NeuralNet_normalizeOutputs(EngineHandle* /*engine*/, NeuralNet* net, i32 excluded) {
    Normalize(net, nullptr, excluded);
    return true;
}

bool NeuralNet_normalizeOutputsSelected(EngineHandle* /*engine*/, NeuralNet* net,
                                        const u8* outputMask, i32 excluded) {
    Normalize(net, outputMask, excluded);
    return true;
}

i32 NeuralNet_output(const NeuralNet* net, i32 row, i32 o) { return GetOutput(net, row, o); }

// ---- The N-best list ----------------------------------------------------------------------

void NBestList_insert(NBestList* list, i32 score, i32 output) {
    if (list->nodes == nullptr || list->capacity <= 0 || list->head == nullptr) return;
    if (list->used == 0) {
        // The first insertion after a reset takes the zeroed first node.
        *list->head = NBestNode{score, output, nullptr};
        list->used = 1;
        return;
    }
    NBestNode* previous = nullptr;
    NBestNode* node = list->head;
    while (node->next != nullptr && node->score < score) {
        previous = node;
        node = node->next;
    }
    // The node the new entry goes after; none: it would be the new head,
    // which only a free node can be.
    NBestNode* after = node->score < score ? node : previous;
    if (after == nullptr) {
        if (list->used < list->capacity) {
            NBestNode* fresh = &list->nodes[list->used++];
            *fresh = NBestNode{score, output, list->head};
            list->head = fresh;
        }
        return;
    }
    NBestNode* fresh = nullptr;
    if (list->used < list->capacity) {
        fresh = &list->nodes[list->used++];
    } else {
        // Full: the lowest entry, the head, makes room.
        fresh = list->head;
        if (fresh == after) {
            fresh->score = score;
            fresh->output = output;
            return;
        }
        list->head = fresh->next;
    }
    *fresh = NBestNode{score, output, after->next};
    after->next = fresh;
}

// Slot 34.
const NeuralNetOps kNeuralNetOps = {
    NeuralNet_setup,
    NeuralNet_release,
    NeuralNet_runHidden,
    NeuralNet_runSigmoid,
    NeuralNet_runSigmoidSelected,
    NeuralNet_runSoftmax,
    NeuralNet_runSoftmaxSelected,
    NeuralNet_runSoftmaxExcept,
    NeuralNet_runSoftmaxExceptSelected,
    NeuralNet_normalizeOutputs,
    NeuralNet_normalizeOutputsSelected,
    NeuralNet_readHeader,
    NeuralNet_readArrays,
    NeuralNet_mapArrays,
    NeuralNet_version,
    NeuralNet_storedSize,
    NeuralNet_writeBody,
    NeuralNet_load,
    NeuralNet_loadChunk,
    NeuralNet_loadInPlace,
    NeuralNet_loadChunkInPlace,
    NeuralNet_chunkSize,
    NeuralNet_storeChunk,
};
