// neural_net_store_test.cc - the stored network (the 0xFEA0 chunk) and the
// description handles of service slot 35: byte-exact round trips by copy
// and in place in both byte orders and at every buffer offset, the older
// version, the alignment inside nested chunks, every stored network that
// cannot be valid, release and reload, and networks made from a loaded
// description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/bit_util.h"
#include "engine/core/chunk.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/ink/neural_net.h"
#include "tests/ink/net_builder.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::Bytes;
using qrtest::ByteSource;
using qrtest::CollectBytes;
using qrtest::TestNet;

using qrtest::FlatNet;
using qrtest::FullNet;

class NeuralNetStoreTest : public qrtest::EngineTest {
protected:
    const NeuralNetHandleOps* handles() {
        return Service<NeuralNetHandleOps>(engine_, SLOT_NEURAL_NET_HANDLE);
    }
    const NeuralNetOps* nets() { return Service<NeuralNetOps>(engine_, SLOT_NEURAL_NET); }

    // Loads a chunk into the handle: by copy through a read callback that
    // hands out 3 bytes a call, or in place from memory at an offset.
    bool Load(NeuralNetHandle* h, const Bytes& bytes, bool inPlace, size_t offset = 0) {
        if (!inPlace) {
            ByteSource source(bytes);
            source.piece = 3;
            StreamReader reader;
            EXPECT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 64));
            const bool ok = handles()->load(engine_, h, &reader, 0);
            StreamReader_free(engine_, &reader);
            return ok;
        }
        buffer_.assign(offset, 0xEE);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        StreamReader reader;
        StreamReader_initMemory(engine_, &reader, buffer_.data() + offset,
                                buffer_.data() + buffer_.size());
        return handles()->loadInPlace(engine_, h, &reader, 1);
    }

    // The handle's network as a chunk, in the other byte order when swap.
    Bytes Store(NeuralNetHandle* h, bool swap = false) {
        Bytes out;
        StreamWriter writer;
        EXPECT_TRUE(StreamWriter_init(engine_, &writer, CollectBytes, &out, 1024, 0));
        writer.swap = swap ? 1 : 0;
        EXPECT_TRUE(handles()->store(engine_, h, &writer));
        EXPECT_TRUE(StreamWriter_close(engine_, &writer));
        return out;
    }

    Bytes buffer_;  // what an in-place load points into
};

bool HostBigEndian() { return BitUtil_hostIsBigEndian(); }

TEST_F(NeuralNetStoreTest, CopyAndInPlaceLoadsRoundTripByteForByte) {
    const TestNet t = FullNet();
    const Bytes chunk = t.Chunk(HostBigEndian());
    NeuralNetHandle copy{};
    ASSERT_TRUE(Load(&copy, chunk, false));
    EXPECT_EQ(copy.state, 1u);
    EXPECT_NE(copy.desc.ownedBlock, nullptr);
    const NeuralNetDesc& d = copy.desc;
    EXPECT_EQ(d.headerWord, 300);
    EXPECT_EQ(d.fractionBits, 9);
    EXPECT_EQ(d.inputCount, 5);
    EXPECT_EQ(d.hiddenCount, 4);
    EXPECT_EQ(d.outputCount, 4);
    EXPECT_EQ(d.subUnitCount, 4);
    EXPECT_EQ(d.subUnitIndexCount, 5);
    EXPECT_EQ(d.alignment, 4);
    ASSERT_EQ(d.firstWeightSize, static_cast<int32_t>(t.first.block.size()));
    EXPECT_EQ(0, std::memcmp(d.firstWeights, t.first.block.data(), t.first.block.size()));
    EXPECT_EQ(0, std::memcmp(d.secondWeights, t.second.block.data(), t.second.block.size()));
    EXPECT_EQ(LoadI16At(d.divisors, 2), -5);
    EXPECT_EQ(LoadU16At(d.subUnitIndices, 4), 1);
    EXPECT_EQ(LoadU32At(d.subUnitEnds, 2), 5u);
    EXPECT_EQ(handles()->storedSize(engine_, &copy), chunk.size());
    EXPECT_EQ(Store(&copy), chunk);
    // The other byte order: read by copy, written back in that order.
    const Bytes other = t.Chunk(!HostBigEndian());
    NeuralNetHandle swapped{};
    ASSERT_TRUE(Load(&swapped, other, false));
    EXPECT_EQ(0,
              std::memcmp(swapped.desc.firstWeights, t.first.block.data(), t.first.block.size()));
    EXPECT_EQ(Store(&swapped, true), other);
    EXPECT_EQ(Store(&swapped), chunk);

    for (size_t offset = 0; offset < 4; ++offset) {
        NeuralNetHandle mapped{};
        ASSERT_TRUE(Load(&mapped, chunk, true, offset)) << offset;
        const NeuralNetDesc& m = mapped.desc;
        EXPECT_EQ(m.ownedBlock, nullptr);
        const uint8_t* begin = buffer_.data();
        const uint8_t* end = begin + buffer_.size();
        for (const uint8_t* p : {m.firstLinks, m.outputLinks, m.firstWeights, m.secondWeights,
                                 m.divisors, m.subUnitEnds, m.subUnitIndices}) {
            EXPECT_TRUE(p >= begin && p < end);
        }
        // Indices after the divisors, as in the stream.
        EXPECT_GT(m.subUnitIndices, m.divisors);
        EXPECT_EQ(0, std::memcmp(m.firstWeights, d.firstWeights, d.firstWeightSize));
        EXPECT_EQ(0, std::memcmp(m.secondWeights, d.secondWeights, d.secondWeightSize));
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(LoadU32At(m.outputLinks, i), LoadU32At(d.outputLinks, i));
            EXPECT_EQ(LoadI16At(m.divisors, i), LoadI16At(d.divisors, i));
        }
        EXPECT_EQ(Store(&mapped), chunk);
        handles()->release(engine_, &mapped);
    }
    // In place needs the host's order.
    NeuralNetHandle refused{};
    EXPECT_FALSE(Load(&refused, other, true));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_OPERATION});
    handles()->release(engine_, &copy);
    handles()->release(engine_, &swapped);
}

TEST_F(NeuralNetStoreTest, NetworkWithoutHiddenLayerStoresItsDeclaredSize) {
    const TestNet t = FlatNet();
    const Bytes chunk = t.Chunk();
    // Header, 36 fixed bytes, two links, the block.
    ASSERT_EQ(chunk.size(), 8 + 36 + 2 * 4 + t.first.block.size());
    NeuralNetHandle h{};
    ASSERT_TRUE(Load(&h, chunk, false));
    EXPECT_EQ(h.desc.outputLinks, nullptr);
    EXPECT_EQ(h.desc.secondWeights, nullptr);
    EXPECT_EQ(h.desc.divisors, nullptr);
    EXPECT_EQ(handles()->storedSize(engine_, &h), chunk.size());
    EXPECT_EQ(Store(&h), chunk);
    handles()->release(engine_, &h);
}

TEST_F(NeuralNetStoreTest, OlderVersionHasNoSubUnitsAndIsWrittenAsTheCurrentOne) {
    TestNet t = FlatNet();
    t.headerWord = 0;  // read as 128
    NeuralNetHandle h{};
    ASSERT_TRUE(Load(&h, t.Chunk(HostBigEndian(), NEURAL_NET_FIRST_VERSION), false));
    EXPECT_EQ(h.desc.subUnitCount, 0);
    EXPECT_EQ(h.desc.subUnitIndexCount, 0);
    EXPECT_EQ(handles()->headerWord(engine_, &h), 128);
    t.headerWord = 128;
    EXPECT_EQ(Store(&h), t.Chunk(HostBigEndian()));
    handles()->release(engine_, &h);
}

// Nested in another chunk at an odd position, the body has fewer alignment
// bytes and the chunk ends with 0xFF filler; it reads back the same.
TEST_F(NeuralNetStoreTest, BodyAtAnOddPositionAlignsToTheOutermostChunk) {
    NeuralNetHandle h{};
    ASSERT_TRUE(Load(&h, FullNet().Chunk(HostBigEndian()), false));
    const uint32_t declared = handles()->storedSize(engine_, &h) - 8;
    Bytes out;
    StreamWriter writer;
    ASSERT_TRUE(StreamWriter_init(engine_, &writer, CollectBytes, &out, 1024, 0));
    ChunkHeader outer;
    ASSERT_TRUE(Chunk_beginWrite(engine_, &outer, &writer, 0xFE10, 1, 1 + declared, 0));
    ASSERT_TRUE(StreamWriter_write8A(engine_, &writer, 0x5A));
    ASSERT_TRUE(handles()->store(engine_, &h, &writer));
    ASSERT_TRUE(Chunk_endWrite(engine_, &outer, &writer));
    ASSERT_TRUE(StreamWriter_close(engine_, &writer));
    // Outer header, marker, inner header, flag at position 17, then two
    // alignment bytes to 20: one byte less than declared, filled with 0xFF.
    ASSERT_EQ(out.size(), 8 + 1 + 8 + declared);
    EXPECT_EQ(out[18], 0);
    EXPECT_EQ(out[19], 0);
    EXPECT_EQ(out.back(), 0xFF);

    StreamReader reader;
    StreamReader_initMemory(engine_, &reader, out.data(), out.data() + out.size());
    ChunkHeader in;
    ASSERT_TRUE(Chunk_beginRead(engine_, &in, &reader));
    uint8_t marker = 0;
    ASSERT_TRUE(StreamReader_read(engine_, &reader, &marker, 1));
    NeuralNetHandle back{};
    ASSERT_TRUE(handles()->load(engine_, &back, &reader, 0));
    EXPECT_TRUE(Chunk_endRead(engine_, &in, &reader));
    EXPECT_EQ(0,
              std::memcmp(back.desc.secondWeights, h.desc.secondWeights, h.desc.secondWeightSize));
    EXPECT_EQ(Store(&back), Store(&h));
    handles()->release(engine_, &back);
    handles()->release(engine_, &h);
}

TEST_F(NeuralNetStoreTest, NetworksThatCannotBeValidAreRefused) {
    struct Case {
        const char* what;
        void (*change)(TestNet*);
    } cases[] = {
        {"input count 0", [](TestNet* t) { t->inputs = 0; }},
        {"output count 0", [](TestNet* t) { t->outputs = 0; }},
        {"H below 3", [](TestNet* t) { t->fractionBits = 2; }},
        {"H above 13", [](TestNet* t) { t->fractionBits = 14; }},
        {"a link of kind 3", [](TestNet* t) { t->first.links[1] |= 3u << 22; }},
        {"a first offset not 0", [](TestNet* t) { t->first.links[0] += 2; }},
        {"offsets that do not increase",
         [](TestNet* t) { t->second.links[1] = t->second.links[0]; }},
        {"a block longer than its units", [](TestNet* t) { t->first.block.push_back(0); }},
        {"a 4-bit unit too short for its count",
         [](TestNet* t) { t->second.block.resize(t->second.block.size() - 4); }},
        {"more sub-units than outputs", [](TestNet* t) { t->subUnits = 5; }},
        {"sub-unit ends that decrease",
         [](TestNet* t) {
             t->ends = {3, 2, 5};
         }},
        {"a sub-unit end past the indices",
         [](TestNet* t) {
             t->ends = {2, 4, 6};
         }},
        {"a sub-unit index 0", [](TestNet* t) { t->indices[0] = 0; }},
        {"a sub-unit without weights", [](TestNet* t) { t->indices[0] = 4; }},
        {"a huge input count", [](TestNet* t) { t->inputs = 0x7FFFFFFF; }},
    };
    for (const Case& c : cases) {
        TestNet t = FullNet();
        c.change(&t);
        const Bytes chunk = t.Chunk(HostBigEndian());
        for (bool inPlace : {false, true}) {
            NeuralNetHandle h{};
            EXPECT_FALSE(Load(&h, chunk, inPlace)) << c.what;
            EXPECT_EQ(h.state, 0u) << c.what;
            EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE}) << c.what;
        }
    }
}

// Sizes that the chunk cannot hold are refused before anything is
// allocated for them; a stream that ends early leaves nothing behind.
TEST_F(NeuralNetStoreTest, DeclaredSizesBeyondTheBytesAreRefusedBeforeAllocating) {
    const Bytes good = FlatNet().Chunk();
    Bytes huge = good;
    // The first-layer block size, at body offset 20.
    const uint32_t big = 0x40000000;
    std::memcpy(huge.data() + 8 + 20, &big, 4);
    for (bool inPlace : {false, true}) {
        NeuralNetHandle h{};
        const int64_t before = qrtest::Host().allocations;
        EXPECT_FALSE(Load(&h, huge, inPlace));
        // Only the copy load's stream buffer came from the host.
        EXPECT_LE(qrtest::Host().allocations - before, inPlace ? 0 : 1);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    }
    for (size_t cut = 1; cut < good.size(); cut += 3) {
        const Bytes shorter(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
        for (bool inPlace : {false, true}) {
            NeuralNetHandle h{};
            EXPECT_FALSE(Load(&h, shorter, inPlace)) << cut;
            EXPECT_FALSE(DrainErrors().empty()) << cut;
        }
    }
}

// Arrays of more than 64 KiB that come through a read routine are staged
// as they arrive; what the network holds is the same.
TEST_F(NeuralNetStoreTest, LargeNetworkThroughAReadRoutineRoundTrips) {
    TestNet t;
    t.inputs = 20000;
    t.outputs = 3;
    std::vector<int16_t> w(20000);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int16_t>(i * 7919);
    t.first.I16(20000, w).I8(20000, {1, -1}, 3);
    for (bool big : {false, true}) {
        const Bytes chunk = t.Chunk(big);
        NeuralNetHandle h{};
        ASSERT_TRUE(Load(&h, chunk, false)) << big;
        EXPECT_EQ(0, std::memcmp(h.desc.firstWeights, t.first.block.data(), t.first.block.size()));
        EXPECT_EQ(Store(&h, big != HostBigEndian()), chunk);
        handles()->release(engine_, &h);
    }
}

// A chunk that declares a gigabyte of weights and holds a few bytes costs
// no more than the first piece of the staging block.
TEST(NeuralNetStoreBound, DeclaredBodyCostsWhatArrives) {
    qrtest::FailAllocationAt(0);
    const int64_t hostLive = qrtest::Host().liveBlocks;
    PlatformTable platform{qrtest::SizedRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(engine, nullptr);
    const uint32_t start = qrtest::BytesInUse(engine);
    const TestNet t = FlatNet();
    Bytes chunk = t.Chunk();
    const uint32_t weights = 0x3FFFFFF0;
    const uint32_t declared = 36 + 8 + weights;
    std::memcpy(chunk.data() + 4, &declared, 4);
    std::memcpy(chunk.data() + 8 + 20, &weights, 4);
    ByteSource source(chunk);
    StreamReader reader;
    ASSERT_TRUE(StreamReader_init(engine, &reader, ByteSource::Read, &source, 1024));
    NeuralNetHandle h{};
    EXPECT_FALSE(NeuralNetHandle_load(engine, &h, &reader, 0));
    StreamReader_free(engine, &reader);
    EXPECT_EQ(qrGetLastError(engine), QR_ERR_IO_FAILURE);
    EXPECT_LT(qrtest::Stat(engine, QR_PROP_PEAK_BYTES) - start, 256u * 1024u);
    qrtest::DestroyChecked(engine, start, hostLive);
}

TEST_F(NeuralNetStoreTest, ChunkOfAnotherTagLeavesTheStreamUsable) {
    Bytes stream = qrtest::ChunkBuilder(HostBigEndian()).U32(1).U32(2).Finish(1, 0xFEA1);
    const Bytes good = FlatNet().Chunk(HostBigEndian());
    stream.insert(stream.end(), good.begin(), good.end());
    StreamReader reader;
    StreamReader_initMemory(engine_, &reader, stream.data(), stream.data() + stream.size());
    NeuralNetDesc desc{};
    EXPECT_FALSE(nets()->loadChunk(engine_, &desc, &reader, 0));
    EXPECT_EQ(qrtest::RawErrors(engine_), std::vector<int32_t>{ERR_BAD_CHUNK_TAG});
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_IO_FAILURE});
    ASSERT_TRUE(nets()->loadChunk(engine_, &desc, &reader, 0));
    EXPECT_EQ(desc.outputCount, 3);
    handles()->descFreeBlock(engine_, &desc);
    EXPECT_EQ(desc.ownedBlock, nullptr);
    // An empty stream: the reader's error, then the tag error.
    NeuralNetDesc none{};
    EXPECT_FALSE(nets()->loadChunk(engine_, &none, &reader, 0));
    EXPECT_EQ(qrtest::RawErrors(engine_),
              (std::vector<int32_t>{ERR_BAD_CHUNK_TAG, QR_ERR_IO_FAILURE}));
    DrainErrors();
}

// A chunk that declares more bytes than the stream holds loads its body
// and then fails at its end: the description given keeps what it held (a
// network loaded before, still usable) and nothing stays allocated.
TEST_F(NeuralNetStoreTest, ChunkWhoseEndFailsLeavesTheDescriptionAsItWas) {
    const Bytes good = FlatNet().Chunk(HostBigEndian());
    Bytes longer = good;
    uint32_t size;
    std::memcpy(&size, longer.data() + 4, 4);
    size += 100;
    std::memcpy(longer.data() + 4, &size, 4);
    for (const bool inPlace : {false, true}) {
        NeuralNetDesc desc{};
        {
            StreamReader reader;
            StreamReader_initMemory(engine_, &reader, good.data(), good.data() + good.size());
            ASSERT_TRUE(nets()->loadChunk(engine_, &desc, &reader, 0));
        }
        NeuralNetDesc before;
        std::memcpy(&before, &desc, sizeof desc);
        bool ok;
        if (inPlace) {
            StreamReader reader;
            StreamReader_initMemory(engine_, &reader, longer.data(), longer.data() + longer.size());
            ok = nets()->loadChunkInPlace(engine_, &desc, &reader, 0);
        } else {
            ByteSource source(longer);
            StreamReader reader;
            ASSERT_TRUE(StreamReader_init(engine_, &reader, ByteSource::Read, &source, 64));
            ok = nets()->loadChunk(engine_, &desc, &reader, 0);
            StreamReader_free(engine_, &reader);
        }
        EXPECT_FALSE(ok) << inPlace;
        EXPECT_FALSE(DrainErrors().empty()) << inPlace;
        EXPECT_EQ(std::memcmp(&desc, &before, sizeof desc), 0) << inPlace;
        Bytes out;
        StreamWriter writer;
        ASSERT_TRUE(StreamWriter_init(engine_, &writer, CollectBytes, &out, 1024, 0));
        writer.swap = HostBigEndian() ? 1 : 0;
        EXPECT_TRUE(nets()->storeChunk(engine_, &desc, &writer));
        EXPECT_TRUE(StreamWriter_close(engine_, &writer));
        EXPECT_EQ(out, good) << inPlace;
        handles()->descFreeBlock(engine_, &desc);
    }
}

TEST_F(NeuralNetStoreTest, ReleaseEndsTheHandleAndReloadReplacesIt) {
    NeuralNetHandle h{};
    ASSERT_TRUE(Load(&h, FlatNet().Chunk(), false));
    // A reload frees what it replaces (the fixture sees any leak).
    ASSERT_TRUE(Load(&h, FullNet().Chunk(HostBigEndian()), false));
    EXPECT_EQ(handles()->outputCount(engine_, &h), 4);
    EXPECT_EQ(handles()->hiddenCount(engine_, &h), 4);
    // A failed reload keeps the handle as it was.
    EXPECT_FALSE(Load(&h, Bytes{1, 2, 3}, false));
    DrainErrors();
    EXPECT_EQ(handles()->headerWord(engine_, &h), 300);
    handles()->setOutputCount(engine_, &h, 3);
    EXPECT_EQ(handles()->outputCount(engine_, &h), 3);
    handles()->setOutputCount(engine_, &h, 4);

    handles()->release(engine_, &h);
    EXPECT_EQ(h.state, 0u);
    EXPECT_EQ(h.desc.firstWeights, nullptr);
    EXPECT_EQ(handles()->headerWord(engine_, &h), 0);
    EXPECT_EQ(handles()->storedSize(engine_, &h), 0u);
    Bytes out;
    StreamWriter writer;
    ASSERT_TRUE(StreamWriter_init(engine_, &writer, CollectBytes, &out, 64, 0));
    EXPECT_FALSE(handles()->store(engine_, &h, &writer));
    StreamWriter_close(engine_, &writer);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_OPERATION});
    handles()->release(engine_, &h);  // again: nothing
    handles()->setOutputCount(engine_, &h, 9);
    EXPECT_EQ(handles()->outputCount(engine_, &h), 0);
}

// The output count of a loaded network may be lowered, so that records
// evaluate only the first outputs, and raised back, but never beyond the
// arrays loaded; a store writes the network as loaded, a chunk that loads
// back.
TEST_F(NeuralNetStoreTest, OutputCountStaysWithinTheLoadedArrays) {
    for (const TestNet& t : {FlatNet(), FullNet()}) {
        const Bytes chunk = t.Chunk(HostBigEndian());
        NeuralNetHandle h{};
        ASSERT_TRUE(Load(&h, chunk, false));
        const Bytes whole = Store(&h);
        for (const int32_t n : {t.outputs + 1, 200, 0, -1}) {
            handles()->setOutputCount(engine_, &h, n);
            EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE}) << n;
            EXPECT_EQ(handles()->outputCount(engine_, &h), t.outputs) << n;
            NeuralNetDesc desc = h.desc;
            handles()->descReplaceOutputCount(engine_, &desc, n);
            EXPECT_EQ(desc.outputCount, t.outputs) << n;
            EXPECT_EQ(DrainErrors(), n == 0 ? std::vector<int32_t>{}
                                            : std::vector<int32_t>{QR_ERR_INVALID_VALUE})
                << n;
        }
        // Outputs of the full network, then of the first ones only.
        auto evaluate = [&]() {
            NeuralNet net{};
            EXPECT_TRUE(handles()->create(engine_, &net, &h.desc, nullptr, nullptr, 1, -1));
            const int16_t inputs[4] = {300, -200, 100, 50};
            handles()->setInputs(engine_, &net, 0, inputs, 4);
            nets()->runSigmoid(engine_, &net, nullptr);
            std::vector<int32_t> out;
            for (int32_t o = 1; o < net.outputCount; ++o) out.push_back(NeuralNet_output(&net, 0, o));
            nets()->release(engine_, &net);
            return out;
        };
        const std::vector<int32_t> all = evaluate();
        handles()->setOutputCount(engine_, &h, 2);
        EXPECT_EQ(handles()->outputCount(engine_, &h), 2);
        EXPECT_EQ(evaluate(), std::vector<int32_t>(all.begin(), all.begin() + 1));
        const Bytes stored = Store(&h);
        EXPECT_EQ(stored, whole);
        EXPECT_EQ(handles()->storedSize(engine_, &h), stored.size());
        NeuralNetHandle back{};
        ASSERT_TRUE(Load(&back, stored, false));
        EXPECT_EQ(handles()->outputCount(engine_, &back), t.outputs);
        handles()->release(engine_, &back);
        handles()->setOutputCount(engine_, &h, t.outputs);
        EXPECT_EQ(evaluate(), all);
        EXPECT_TRUE(DrainErrors().empty());
        handles()->release(engine_, &h);
    }
}

TEST_F(NeuralNetStoreTest, AllocationFailureInACopyLoadLeavesNothing) {
    const Bytes chunk = FullNet().Chunk(HostBigEndian());
    NeuralNetHandle h{};
    ASSERT_TRUE(Load(&h, FlatNet().Chunk(), false));
    // The reader's buffer is the first allocation, the network's block the
    // second.
    qrtest::FailAllocationAt(2);
    EXPECT_FALSE(Load(&h, chunk, false));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
    EXPECT_EQ(h.state, 1u);
    EXPECT_EQ(handles()->outputCount(engine_, &h), 3);
    handles()->release(engine_, &h);
}

// A record made from a loaded description computes what the same network
// set up directly computes.
TEST_F(NeuralNetStoreTest, RecordFromADescriptionEvaluatesTheStoredNetwork) {
    const TestNet t = FullNet();
    NeuralNetDesc desc{};
    {
        const Bytes chunk = t.Chunk(HostBigEndian());
        StreamReader reader;
        StreamReader_initMemory(engine_, &reader, chunk.data(), chunk.data() + chunk.size());
        ASSERT_TRUE(handles()->descLoad(engine_, &desc, &reader, 0));
    }
    NeuralNet fromDesc{};
    ASSERT_TRUE(handles()->create(engine_, &fromDesc, &desc, nullptr, nullptr, 1, -1));
    NeuralNet direct{};
    ASSERT_TRUE(t.SetUp(engine_, &direct));
    const float inputs[5] = {1.0f, 0.5f, -0.25f, 3.0f, -2.0f};
    handles()->setInputsFromFloats(engine_, &fromDesc, 0, inputs, 5);
    handles()->setInputsFromFloats(engine_, &direct, 0, inputs, 5);
    EXPECT_EQ(fromDesc.inputs[1], 256);
    nets()->runSoftmax(engine_, &fromDesc, nullptr);
    nets()->runSoftmax(engine_, &direct, nullptr);
    for (int32_t o = 1; o < 4; ++o) {
        EXPECT_EQ(NeuralNet_output(&fromDesc, 0, o), NeuralNet_output(&direct, 0, o)) << o;
    }
    nets()->release(engine_, &fromDesc);
    nets()->release(engine_, &direct);
    handles()->descReplaceOutputCount(engine_, &desc, 0);
    EXPECT_EQ(desc.outputCount, 4);
    handles()->descFreeBlock(engine_, &desc);
    handles()->descClear(engine_, &desc);
    EXPECT_EQ(desc.inputCount, 0);
}

TEST_F(NeuralNetStoreTest, InputsFromFloatsConvertAsTheHardwareDoes) {
    TestNet t = FlatNet();
    t.inputs = 7;
    NeuralNet net{};
    ASSERT_TRUE(t.SetUp(engine_, &net, 2));
    const float values[7] = {0.5f, -0.25f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                             -40.0f, 31.99f, -0.0009f};
    handles()->setInputsFromFloats(engine_, &net, 0, values, 7);
    // 2^10 x value, truncated; out of range is 0x80000000, whose low 16
    // bits are 0; -40960 keeps its low 16 bits.
    const int16_t want[7] = {512, -256, 0, 0, 24576, 32757, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(net.inputs[i], want[i]) << i;
    // Values beyond the first row's stride (the second row) are not written.
    const int16_t many[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    handles()->setInputs(engine_, &net, 6, many, 10);
    EXPECT_EQ(net.inputs[6], 1);
    EXPECT_EQ(net.inputs[7], 2);
    EXPECT_EQ(net.inputs[8], 0);
    nets()->release(engine_, &net);
}

}  // namespace
