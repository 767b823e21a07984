// neural_net_bench.cc - the network evaluator's passes, per weight kind,
// beside the obvious code over the same weights.
//
//   pass/<kind>/<rows>   NeuralNet_runSigmoid (the tanh hidden pass, then
//                        the logistic outputs) through service slot 34,
//                        with the engine's default kernels
//   plain/<kind>/<rows>  the same values from a plain loop: per unit and
//                        row, one multiply-add per element over typed
//                        weight arrays (a 4-bit code taken from its byte
//                        and looked up per element), then the same table
//                        activations
//
// kind 0: i16 weights, 1: i8 weights with a scale, 2: 4-bit codes into a
// table of 16 i8 values. The network has 256 inputs, 128 hidden units and
// 64 outputs, all of one kind; rows is 1 or 2 (two rows share each walk
// over the weights in the pass). weights/s counts the weights applied per
// row. Both forms' outputs are compared once before timing.
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_words.h"
#include "engine/ink/fixed_math.h"
#include "engine/ink/neural_net.h"

namespace {

using qrbench::EnginePtr;

constexpr int32_t kInputs = 256;
constexpr int32_t kHidden = 128;
constexpr int32_t kOutputs = 64;

// One layer of one kind: the block as the network reads it, and the same
// weights typed for the plain loop.
struct Layer {
    std::vector<uint32_t> links;
    std::vector<uint8_t> block;
    std::vector<int16_t> w16;  // kind 0, units x stride
    std::vector<int8_t> w8;    // kind 1, units x stride
    std::vector<uint8_t> codes;  // kind 2, units x (count + 1) / 2 bytes
    std::vector<int8_t> tables;  // kind 2, units x 16
    std::vector<uint32_t> scales;
};

Layer MakeLayer(uint32_t kind, int32_t units, int32_t count, std::mt19937* random) {
    Layer l;
    const int32_t stride = (count + 3) & ~3;
    for (int32_t u = 0; u < units; ++u) {
        const uint32_t scale = kind == 0 ? 0 : 1 + (*random)() % 4;
        l.links.push_back(NeuralNet_link(static_cast<uint32_t>(l.block.size()), kind, scale));
        l.scales.push_back(scale);
        if (kind == 0) {
            for (int32_t i = 0; i < stride; ++i) {
                const int16_t w =
                    static_cast<int16_t>(static_cast<int32_t>((*random)() % 601) - 300);
                l.w16.push_back(w);
                uint8_t b[2];
                std::memcpy(b, &w, 2);
                l.block.insert(l.block.end(), b, b + 2);
            }
        } else if (kind == 1) {
            for (int32_t i = 0; i < stride; ++i) {
                const int8_t w = static_cast<int8_t>((*random)());
                l.w8.push_back(w);
                l.block.push_back(static_cast<uint8_t>(w));
            }
        } else {
            for (int32_t t = 0; t < 16; ++t) {
                const int8_t v = static_cast<int8_t>((*random)());
                l.tables.push_back(v);
                l.block.push_back(static_cast<uint8_t>(v));
            }
            for (int32_t i = 0; i < count; i += 2) {
                const uint8_t lo = (*random)() & 15;
                const uint8_t hi = i + 1 < count ? (*random)() & 15 : 0;
                l.codes.push_back(static_cast<uint8_t>(lo | hi << 4));
                l.block.push_back(static_cast<uint8_t>(lo | hi << 4));
            }
        }
    }
    return l;
}

struct Network {
    EnginePtr engine;
    Layer first, second;
    NeuralNet net{};
    std::vector<int16_t> inputs[2];
    std::vector<int16_t> hidden[2];
    std::vector<int32_t> outputs[2];
};

// The obvious code: one sum per unit and row.
int32_t PlainSum(const Layer& l, uint32_t kind, int32_t unit, const int16_t* in, int32_t count) {
    const int32_t stride = (count + 3) & ~3;
    int32_t sum = 0;
    if (kind == 0) {
        const int16_t* w = l.w16.data() + static_cast<size_t>(unit) * stride;
        for (int32_t i = 0; i < stride; ++i) sum += in[i] * w[i];
        return sum;
    }
    if (kind == 1) {
        const int8_t* w = l.w8.data() + static_cast<size_t>(unit) * stride;
        for (int32_t i = 0; i < stride; ++i) sum += in[i] * w[i];
    } else {
        const uint8_t* c = l.codes.data() + static_cast<size_t>(unit) * ((count + 1) / 2);
        const int8_t* t = l.tables.data() + static_cast<size_t>(unit) * 16;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t code = c[i / 2];
            sum += in[i] * t[i % 2 == 0 ? code & 15 : code >> 4];
        }
    }
    return static_cast<int32_t>(static_cast<uint32_t>(sum) * l.scales[unit]);
}

// The counts come from the record, as they would in code that serves any
// network (constants would let the compiler unroll for this one).
void PlainRun(Network& n, uint32_t kind, int rows) {
    EngineHandle* e = n.engine.get();
    const int32_t inputs = n.net.inputCount;
    const int32_t hidden = n.net.hiddenCount;
    const int32_t outputs = n.net.outputCount;
    for (int r = 0; r < rows; ++r) {
        for (int32_t h = 1; h < hidden; ++h) {
            n.hidden[r][h] = static_cast<int16_t>(
                FixedMath_tanh(e, PlainSum(n.first, kind, h - 1, n.inputs[r].data(), inputs), 16));
        }
        n.hidden[r][0] = 1024;
        for (int32_t o = 1; o < outputs; ++o) {
            n.outputs[r][o] =
                FixedMath_sigmoid(e, PlainSum(n.second, kind, o - 1, n.hidden[r].data(), hidden),
                                  15)
                << 5;
        }
    }
}

Network& NetworkFor(uint32_t kind, int rows) {
    static Network networks[3][2];
    Network& n = networks[kind][rows - 1];
    if (n.engine != nullptr) return n;
    n.engine.reset(qrbench::NewEngine());
    std::mt19937 random(kind * 2 + static_cast<uint32_t>(rows));
    n.first = MakeLayer(kind, kHidden - 1, kInputs, &random);
    n.second = MakeLayer(kind, kOutputs - 1, kHidden, &random);
    const NeuralNetOps* ops = Service<NeuralNetOps>(n.engine.get(), SLOT_NEURAL_NET);
    if (!ops->setup(n.engine.get(), &n.net, 0, 0, nullptr, kInputs,
                    static_cast<int32_t>(n.first.block.size()), n.first.block.data(),
                    n.first.links.data(), nullptr, kHidden,
                    static_cast<int32_t>(n.second.block.size()), n.second.block.data(),
                    n.second.links.data(), nullptr, kOutputs, nullptr, 10,
                    static_cast<int16_t>(rows), 4, -1, 0, 0, nullptr, nullptr)) {
        std::abort();
    }
    for (int r = 0; r < rows; ++r) {
        n.inputs[r].resize(kInputs);
        n.hidden[r].assign(kHidden, 0);
        n.outputs[r].assign(kOutputs, 0);
        n.inputs[r][0] = 1024;
        for (int32_t i = 1; i < kInputs; ++i) {
            n.inputs[r][i] = static_cast<int16_t>(static_cast<int32_t>(random() % 2049) - 1024);
        }
        std::memcpy(n.net.inputs + r * n.net.inputStride, n.inputs[r].data(), kInputs * 2);
    }
    // Both forms compute the same values.
    ops->runSigmoid(n.engine.get(), &n.net, nullptr);
    PlainRun(n, kind, rows);
    for (int r = 0; r < rows; ++r) {
        for (int32_t o = 1; o < kOutputs; ++o) {
            if (NeuralNet_output(&n.net, r, o) != n.outputs[r][o]) {
                std::fprintf(stderr, "neural_net_bench: kind %u differs at output %d\n", kind, o);
                std::abort();
            }
        }
    }
    return n;
}

void Count(benchmark::State& state, int rows) {
    const int64_t weights = static_cast<int64_t>(kHidden - 1) * kInputs +
                            static_cast<int64_t>(kOutputs - 1) * kHidden;
    state.counters["weights/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * weights * rows), benchmark::Counter::kIsRate);
}

void BM_Pass(benchmark::State& state) {
    const uint32_t kind = static_cast<uint32_t>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    Network& n = NetworkFor(kind, rows);
    const NeuralNetOps* ops = Service<NeuralNetOps>(n.engine.get(), SLOT_NEURAL_NET);
    for (auto _ : state) {
        ops->runSigmoid(n.engine.get(), &n.net, nullptr);
        benchmark::DoNotOptimize(n.net.outputs);
        benchmark::ClobberMemory();
    }
    Count(state, rows);
}

void BM_Plain(benchmark::State& state) {
    const uint32_t kind = static_cast<uint32_t>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    Network& n = NetworkFor(kind, rows);
    for (auto _ : state) {
        PlainRun(n, kind, rows);
        benchmark::DoNotOptimize(n.outputs[0].data());
        benchmark::ClobberMemory();
    }
    Count(state, rows);
}

void Args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "rows"});
    for (int kind = 0; kind < 3; ++kind) {
        for (int rows = 1; rows <= 2; ++rows) b->Args({kind, rows});
    }
}

BENCHMARK(BM_Pass)->Name("pass")->Apply(Args);
BENCHMARK(BM_Plain)->Name("plain")->Apply(Args);

}  // namespace
