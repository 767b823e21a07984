// net_builder.h - small neural networks for the tests: layers of units of
// the three weight kinds laid back to back as a stored network holds them,
// a record set up over them through service slot 34, and the stored chunk
// of such a network written field by field in either byte order.
#ifndef QR_TESTS_INK_NET_BUILDER_H
#define QR_TESTS_INK_NET_BUILDER_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ink/neural_net.h"
#include "tests/support/byte_streams.h"

namespace qrtest {

// The stride of a count at alignment 4.
inline int32_t Stride4(int32_t n) { return (n + 3) & ~3; }

// One layer's links and weight block, units appended in link order.
struct NetLayer {
    std::vector<uint32_t> links;
    std::vector<uint8_t> block;

    // Kind 0: one i16 per element of the layer input's stride (missing
    // weights are 0).
    NetLayer& I16(int32_t stride, const std::vector<int16_t>& w) {
        links.push_back(NeuralNet_link(static_cast<uint32_t>(block.size()), 0, 0));
        for (int32_t i = 0; i < stride; ++i) {
            const int16_t v = i < static_cast<int32_t>(w.size()) ? w[i] : 0;
            uint8_t bytes[2];
            std::memcpy(bytes, &v, 2);  // host order, as a record uses them
            block.insert(block.end(), bytes, bytes + 2);
        }
        return *this;
    }
    // Kind 1: one i8 per element of the stride, the sum times scale.
    NetLayer& I8(int32_t stride, const std::vector<int8_t>& w, uint8_t scale) {
        links.push_back(NeuralNet_link(static_cast<uint32_t>(block.size()), 1, scale));
        for (int32_t i = 0; i < stride; ++i) {
            block.push_back(static_cast<uint8_t>(i < static_cast<int32_t>(w.size()) ? w[i] : 0));
        }
        return *this;
    }
    // Kind 2: the 16-entry table, then a nibble code per element of the
    // unpadded count (extra bytes: padding the unit beyond its minimum).
    NetLayer& Q4(int32_t count, const int8_t (&table)[16], const std::vector<uint8_t>& codes,
                 uint8_t scale, uint32_t extra = 0) {
        links.push_back(NeuralNet_link(static_cast<uint32_t>(block.size()), 2, scale));
        for (int8_t t : table) block.push_back(static_cast<uint8_t>(t));
        for (int32_t i = 0; i < count; i += 2) {
            const uint8_t lo = i < static_cast<int32_t>(codes.size()) ? codes[i] & 15 : 0;
            const uint8_t hi = i + 1 < static_cast<int32_t>(codes.size()) ? codes[i + 1] & 15 : 0;
            block.push_back(static_cast<uint8_t>(lo | hi << 4));
        }
        block.insert(block.end(), extra, 0);
        return *this;
    }
};

// A network description in test form.
struct TestNet {
    uint16_t headerWord = 77;
    uint8_t divisorsFlag = 0;
    uint16_t fractionBits = 10;
    int32_t inputs = 1;
    int32_t hidden = 0;
    int32_t outputs = 1;
    NetLayer first;
    NetLayer second;
    std::vector<int16_t> divisors;
    int32_t subUnits = 0;
    std::vector<uint32_t> ends;
    std::vector<uint16_t> indices;

    const NeuralNetOps* Ops(EngineHandle* engine) const {
        return Service<NeuralNetOps>(engine, SLOT_NEURAL_NET);
    }

    // Sets a record up over the test's arrays; setup provides the buffers.
    bool SetUp(EngineHandle* engine, NeuralNet* net, int16_t rows = 1, int32_t nbest = -1,
               int16_t* inputBuffer = nullptr, int32_t* outputBuffer = nullptr) const {
        return Ops(engine)->setup(
            engine, net, headerWord, divisorsFlag, inputBuffer, inputs,
            static_cast<int32_t>(first.block.size()), Data(first.block), Data(first.links),
            nullptr, hidden, static_cast<int32_t>(second.block.size()), Data(second.block),
            Data(second.links), outputBuffer, outputs, Data(divisors), fractionBits, rows, 4,
            nbest, subUnits, static_cast<int32_t>(indices.size()), Data(indices), Data(ends));
    }

    // The body of the stored chunk, version 513 (or 512, without the
    // sub-unit fields), after a header that leaves the body 4-aligned.
    Bytes Chunk(bool bigEndian = false, uint16_t version = NEURAL_NET_FORMAT_VERSION) const {
        ChunkBuilder b(bigEndian);
        b.U8(divisorsFlag).Align4();
        b.U16(headerWord).U32(inputs).U32(hidden).U32(outputs).U16(fractionBits);
        b.U32(static_cast<uint32_t>(first.block.size()));
        b.U32(static_cast<uint32_t>(second.block.size()));
        if (version >= NEURAL_NET_FORMAT_VERSION) {
            b.U32(static_cast<uint32_t>(indices.size())).U32(subUnits);
        }
        for (uint32_t l : first.links) b.U32(l);
        for (uint32_t l : second.links) b.U32(l);
        if (version >= NEURAL_NET_FORMAT_VERSION && subUnits >= 1) {
            for (uint32_t e : ends) b.U32(e);
        }
        AppendWeights(&b, first);
        AppendWeights(&b, second);
        if (divisorsFlag != 0) {
            for (int16_t d : divisors) b.U16(static_cast<uint16_t>(d));
        }
        if (version >= NEURAL_NET_FORMAT_VERSION && subUnits >= 1) {
            for (uint16_t s : indices) b.U16(s);
        }
        return b.Finish(version, 0xFEA0);
    }

private:
    template <typename T>
    static const void* Data(const std::vector<T>& v) {
        return v.empty() ? nullptr : v.data();
    }

    // Kind-0 weights are typed values of the chunk's order; the others bytes.
    static void AppendWeights(ChunkBuilder* b, const NetLayer& layer) {
        for (size_t u = 0; u < layer.links.size(); ++u) {
            const uint32_t offset = layer.links[u] & NEURAL_NET_LINK_OFFSET_MASK;
            const uint32_t end = u + 1 < layer.links.size()
                                     ? layer.links[u + 1] & NEURAL_NET_LINK_OFFSET_MASK
                                     : static_cast<uint32_t>(layer.block.size());
            if (((layer.links[u] >> NEURAL_NET_LINK_KIND_SHIFT) & 3) == 0) {
                for (uint32_t at = offset; at + 2 <= end; at += 2) {
                    uint16_t v;
                    std::memcpy(&v, layer.block.data() + at, 2);
                    b->U16(v);
                }
            } else {
                b->Raw(layer.block.data() + offset, end - offset);
            }
        }
    }
};

// A description over a test network's arrays (it owns nothing).
inline NeuralNetDesc DescOver(const TestNet& t) {
    auto bytes = [](const auto& v) -> uint8_t* {
        return v.empty() ? nullptr
                         : static_cast<uint8_t*>(const_cast<void*>(static_cast<const void*>(v.data())));
    };
    NeuralNetDesc d{};
    d.headerWord = t.headerWord;
    d.divisorsFlag = t.divisorsFlag;
    d.fractionBits = t.fractionBits;
    d.inputCount = t.inputs;
    d.hiddenCount = t.hidden;
    d.outputCount = t.outputs;
    d.subUnitCount = t.subUnits;
    d.alignment = NEURAL_NET_STORED_ALIGNMENT;
    d.firstWeights = bytes(t.first.block);
    d.firstWeightSize = static_cast<int32_t>(t.first.block.size());
    d.firstLinks = bytes(t.first.links);
    d.secondWeights = bytes(t.second.block);
    d.secondWeightSize = static_cast<int32_t>(t.second.block.size());
    d.outputLinks = bytes(t.second.links);
    d.divisors = bytes(t.divisors);
    d.subUnitEnds = bytes(t.ends);
    d.subUnitIndices = bytes(t.indices);
    d.subUnitIndexCount = static_cast<int32_t>(t.indices.size());
    return d;
}

// Without a hidden layer: two units of kinds 0 and 1.
inline TestNet FlatNet() {
    TestNet t;
    t.inputs = 3;
    t.outputs = 3;
    t.first.I16(4, {1000, -1000, 7}).I8(4, {1, 2, 3}, 200);
    return t;
}

// With a hidden layer, every weight kind, divisors and sub-units (the
// output links hold u - 1 = 3 weighted sub-unit links).
inline TestNet FullNet() {
    TestNet t;
    t.headerWord = 300;
    t.divisorsFlag = 1;
    t.fractionBits = 9;
    t.inputs = 5;
    t.hidden = 4;
    t.outputs = 4;
    const int8_t table[16] = {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7};
    // A 4-bit unit three bytes longer than its minimum, then an i8 unit.
    t.first.I16(8, {1, -2, 3, -4, 5}).Q4(5, table, {1, 2, 3, 4, 5}, 2, 3).I8(8, {9, 8, 7}, 3);
    t.subUnits = 4;
    t.second.I16(4, {100, 200, 300, 400}).I8(4, {-1, -2, -3}, 7).Q4(4, table, {15, 0, 15}, 1);
    t.divisors = {3, 0, -5};
    t.indices = {1, 2, 2, 3, 1};
    t.ends = {2, 4, 5};
    return t;
}

}  // namespace qrtest

#endif  // QR_TESTS_INK_NET_BUILDER_H
