// neural_net_fuzz.cc - stored neural networks from arbitrary bytes, loaded
// through the description handles of service slot 35 and evaluated through
// slot 34.
//
// Input: a control byte, then the bytes of a network chunk. Control bits
// 0-1: the offset of the in-place copy in its buffer; bits 2-3: how many
// bytes the read callback hands out a call (all, 1, 3, 61); bit 4: the
// in-place load's align flag; bit 5: store the loaded network in the other
// byte order too; bits 6-7: 0 fails each allocation of the copy load in
// turn.
//
// A copy load and an in-place load of a chunk in the host's order must
// agree; a network that loads stores the bytes its chunk size announces,
// and those bytes (in either order) load back to the same network. A
// loaded network then runs through every pass with inputs and masks taken
// from the input's hash, and every probability must lie in its range.
#include <vector>

#include "engine/core/bit_set.h"
#include "engine/core/chunk.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/ink/neural_net.h"
#include "fuzz/fuzz_support.h"

namespace qrfuzz::neural_net {

const NeuralNetHandleOps* Handles(EngineHandle* engine) {
    return Service<NeuralNetHandleOps>(engine, SLOT_NEURAL_NET_HANDLE);
}
const NeuralNetOps* Nets(EngineHandle* engine) {
    return Service<NeuralNetOps>(engine, SLOT_NEURAL_NET);
}

constexpr uint32_t kPieces[] = {0, 1, 3, 61};

bool LoadCopy(EngineHandle* engine, NeuralNetHandle* h, const uint8_t* data, size_t size,
              uint32_t piece) {
    Source source{data, size, 0, piece};
    StreamReader reader;
    // Fails only when the fuzz host is told to fail an allocation.
    if (!StreamReader_init(engine, &reader, Source::Read, &source, 64)) return false;
    const bool ok = Handles(engine)->load(engine, h, &reader, 0);
    StreamReader_free(engine, &reader);
    return ok;
}

std::vector<uint8_t> Store(EngineHandle* engine, NeuralNetHandle* h, bool swap) {
    Sink sink;
    StreamWriter writer;
    FUZZ_CHECK(StreamWriter_init(engine, &writer, Sink::Write, &sink, 256, 0));
    writer.swap = swap ? 1 : 0;
    FUZZ_CHECK(Handles(engine)->store(engine, h, &writer));
    FUZZ_CHECK(StreamWriter_close(engine, &writer));
    return sink.bytes;
}

// Every pass over a record made from the description.
void Evaluate(EngineHandle* engine, const NeuralNetDesc& desc, uint32_t hash) {
    const NeuralNetOps* ops = Nets(engine);
    const int16_t rows = static_cast<int16_t>(1 + (hash & 1));
    const int32_t nbest = (hash & 6) == 0 ? static_cast<int32_t>((hash >> 3) & 3) : -1;
    NeuralNet net{};
    if (!Handles(engine)->create(engine, &net, &desc, nullptr, nullptr, rows, nbest)) {
        DrainErrors(engine);  // the host refused the buffers
        return;
    }
    uint32_t h = hash;
    auto next = [&h] { return h = h * 1103515245u + 12345u; };
    for (int32_t r = 0; r < net.rows; ++r) {
        for (int32_t i = 0; i < net.inputCount; ++i) {
            net.inputs[r * net.inputStride + i] = static_cast<int16_t>(next() >> 8);
        }
    }
    std::vector<uint8_t> mask(static_cast<size_t>(net.outputCount) + 1);
    for (uint8_t& m : mask) m = static_cast<uint8_t>(next() >> 31);
    const uint8_t rowMask[2] = {static_cast<uint8_t>(next() >> 31),
                                static_cast<uint8_t>(next() >> 31)};
    const int32_t excluded =
        static_cast<int32_t>(next() % (static_cast<uint32_t>(net.outputCount) + 2)) - 1;
    auto inRange = [&](int32_t most) {
        if (net.outputs == nullptr) return;
        for (int32_t r = 0; r < net.rows; ++r) {
            for (int32_t o = 1; o < net.outputCount; ++o) {
                const int32_t v = NeuralNet_output(&net, r, o);
                FUZZ_CHECK(v >= 0 && v <= most);
            }
        }
    };
    ops->runHidden(engine, &net, rowMask);
    ops->runSigmoid(engine, &net, nullptr);
    inRange(1024 << (15 - net.fractionBits));
    ops->runSigmoidSelected(engine, &net, mask.data(), rowMask);
    ops->runSoftmax(engine, &net, nullptr);
    inRange(32767);
    if (nbest == -1) {
        ops->runSoftmaxSelected(engine, &net, mask.data(), rowMask);
        ops->runSoftmaxExcept(engine, &net, excluded, nullptr);
        inRange(32768);
        ops->runSoftmaxExceptSelected(engine, &net, excluded, mask.data(), rowMask);
        ops->normalizeOutputs(engine, &net, excluded);
        ops->normalizeOutputsSelected(engine, &net, mask.data(), -1);
    } else {
        BitSet set{};
        if (BitSet_init(engine, &set, net.outputCount)) {
            for (int32_t k = 0; k < net.outputCount; ++k) BitSet_assign(engine, &set, k, mask[k]);
            ops->runSoftmaxSelected(engine, &net, &set, nullptr);
            BitSet_free(engine, &set);
        }
        int32_t kept = 0;
        for (NBestNode* n = net.nbest.head; n != nullptr; n = n->next) {
            FUZZ_CHECK(n->score >= 0 && n->score <= 32767);
            FUZZ_CHECK(++kept <= nbest);
        }
    }
    DrainErrors(engine);
    ops->release(engine, &net);
}

int NeuralNetOne(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (size > 4096) size = 4096;
    const uint8_t control = data[0];
    const uint8_t* chunk = data + 1;
    const size_t chunkSize = size - 1;
    const uint32_t hash = HashOf(data, size);
    LimitBlocksFor(size);
    Engine engine(false);
    const NeuralNetHandleOps* handles = Handles(engine);

    NeuralNetHandle copy{};
    const bool copied = LoadCopy(engine, &copy, chunk, chunkSize, kPieces[(control >> 2) & 3]);
    FUZZ_CHECK(copied == (copy.state == 1));
    DrainErrors(engine);

    // In place from a buffer at an offset of 0 to 3.
    const size_t offset = control & 3;
    std::vector<uint8_t> buffer(offset + chunkSize);
    if (chunkSize > 0) std::memcpy(buffer.data() + offset, chunk, chunkSize);
    StreamReader memory;
    StreamReader_initMemory(engine, &memory, buffer.data() + offset, buffer.data() + buffer.size());
    NeuralNetHandle mapped{};
    const bool inPlace = handles->loadInPlace(engine, &mapped, &memory, (control >> 4) & 1);
    DrainErrors(engine);
    FUZZ_CHECK(mapped.desc.ownedBlock == nullptr);
    const bool hostOrder = chunkSize >= 2 && chunk[BitUtil_hostIsBigEndian() ? 0 : 1] == 0xFE;
    if (hostOrder) FUZZ_CHECK(inPlace == copied);
    if (!hostOrder) FUZZ_CHECK(!inPlace);

    if (copied) {
        const std::vector<uint8_t> stored = Store(engine, &copy, false);
        FUZZ_CHECK(stored.size() == handles->storedSize(engine, &copy));
        if (inPlace) FUZZ_CHECK(Store(engine, &mapped, false) == stored);
        // What was stored loads back to the same network, in either order.
        NeuralNetHandle again{};
        FUZZ_CHECK(LoadCopy(engine, &again, stored.data(), stored.size(), 0));
        FUZZ_CHECK(Store(engine, &again, false) == stored);
        if ((control & 0x20) != 0) {
            const std::vector<uint8_t> other = Store(engine, &copy, true);
            FUZZ_CHECK(other.size() == stored.size());
            FUZZ_CHECK(LoadCopy(engine, &again, other.data(), other.size(), 7));
            FUZZ_CHECK(Store(engine, &again, false) == stored);
        }
        handles->release(engine, &again);
        Evaluate(engine, copy.desc, hash);
        if (inPlace) Evaluate(engine, mapped.desc, hash >> 5);

        // Each allocation of the copy load failing in turn leaves the handle
        // as it was and nothing behind.
        if ((control >> 6) == 0) {
            const uint32_t held = BytesInUse(engine);
            for (int64_t n = 1; n < 8; ++n) {
                NeuralNetHandle trial{};
                ArmFailure(n);
                const bool ok = LoadCopy(engine, &trial, chunk, chunkSize, 0);
                ArmFailure(0);
                DrainErrors(engine);
                if (ok) {
                    FUZZ_CHECK(Store(engine, &trial, false) == stored);
                    handles->release(engine, &trial);
                    break;
                }
                FUZZ_CHECK(trial.state == 0);
                FUZZ_CHECK(BytesInUse(engine) == held);
            }
        }
    }
    handles->release(engine, &copy);
    handles->release(engine, &mapped);
    engine.Check();
    return 0;
}

}  // namespace qrfuzz::neural_net

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::neural_net::NeuralNetOne(data, size);
}
#endif
