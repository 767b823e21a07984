// neural_net_store.cc - the stored form of a neural network (NeuralNetOps
// entries 11-22) and its description handles (service slot 35,
// NeuralNetHandleOps).
//
// A network is one chunk, tag 0xFEA0, version 513 (512: without
// sub-units), in whatever resource holds it. Its body, in the chunk's byte
// order (weights of kinds 1 and 2 are plain bytes):
//   u8 divisors flag; zeros to a multiple of 4 of the stream position;
//   u16 header word (0 is read as 128); u32 input, hidden and output counts
//   (hidden 0: no hidden layer); u16 H; u32 first- and second-layer weight
//   block sizes; from version 513 u32 sub-unit index count and sub-unit
//   count u;
//   the first layer's links (hidden count - 1 with a hidden layer, else
//   output count - 1), the output layer's links (output count - 1, with a
//   hidden layer); the sub-unit ends (output count - 1, when u >= 1);
//   the first layer's weights, unit by unit in link order, then the second
//   layer's (for the first u - 1 output links when u >= 1, else all);
//   the divisors (i16, output count - 1, when flagged); the sub-unit
//   indices (u16, when u >= 1).
// Units lie back to back: a link's offset is the size of the units before
// it and a block's size the total, so that a block can be used in place as
// it lies. A kind-0 unit is one i16 per element of its layer input's stride
// (the count padded to 4), kind 1 one byte per element, kind 2 the bytes up
// to the next unit.
//
// A stored network is outside input. Before anything is allocated or read
// into memory, the header's counts, H and sizes are checked against what
// the chunk can hold; before any weights are placed, every link is checked
// against the layout above; the sub-unit arrays are checked before the
// network is handed out. A network that no writer could have written is
// refused with 6, nothing left allocated.
#include <cstring>

#include "engine/core/bit_util.h"
#include "engine/core/chunk.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/ink/neural_net.h"

namespace {

const StreamReaderOps* In(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}
const StreamWriterOps* Out(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}
const ChunkOps* Chunks(EngineHandle* engine) { return Service<ChunkOps>(engine, SLOT_CHUNKS); }

bool Refuse(EngineHandle* engine) {
    RecordError(engine, QR_ERR_IO_FAILURE);
    return false;
}

// The most units or elements a stored layer has: what a 22-bit link offset
// can address.
constexpr u32 kMostElements = NEURAL_NET_LINK_OFFSET_MASK + 1;
// H as the shifts allow it: the logistic shift 2H - 5 and the output shift
// 15 - H not negative, the exponential offset 287 x 2^(2H - 4) within 32
// bits.
constexpr u32 kFewestFractionBits = 3;
constexpr u32 kMostFractionBits = 13;

u32 Units(i32 n) { return n > 1 ? static_cast<u32>(n) - 1 : 0; }
u32 StrideOf(i32 n) { return n <= 0 ? 0 : (static_cast<u32>(n) + 3) & ~3u; }

bool HasHidden(const NeuralNet* net) { return net->hiddenCount != 0; }
bool HasSubUnits(const NeuralNet* net, u16 version) {
    return version >= NEURAL_NET_FORMAT_VERSION && net->subUnitCount >= 1;
}

u32 FirstLinkCount(const NeuralNet* net) {
    return HasHidden(net) ? Units(net->hiddenCount) : Units(net->outputCount);
}
u32 OutputLinkCount(const NeuralNet* net) { return HasHidden(net) ? Units(net->outputCount) : 0; }

// The output links that have weights: the sub-units' when there are
// sub-units and a hidden layer, else all of them.
u32 WeightedOutputLinks(const NeuralNet* net, u16 version) {
    if (!HasHidden(net)) return 0;
    return HasSubUnits(net, version) ? Units(net->subUnitCount) : Units(net->outputCount);
}

// The links that sub-unit indices may name: those of the output layer
// that have weights.
u32 NameableSubUnits(const NeuralNet* net, u16 version) {
    return HasHidden(net) ? WeightedOutputLinks(net, version) : Units(net->outputCount);
}

u32 LinkAt(const u8* links, u32 i) { return LoadU32At(links, i); }
u32 OffsetOf(u32 link) { return link & NEURAL_NET_LINK_OFFSET_MASK; }
u32 KindOf(u32 link) { return (link >> NEURAL_NET_LINK_KIND_SHIFT) & 3; }

// The stored bytes of weighted unit i of a layer whose units lie back to
// back in a block of blockSize bytes.
u64 StoredUnitBytes(const u8* links, u32 i, u32 weighted, u32 stride, u32 blockSize) {
    const u32 link = LinkAt(links, i);
    switch (KindOf(link)) {
        case NEURAL_NET_WEIGHTS_I16: return 2 * static_cast<u64>(stride);
        case NEURAL_NET_WEIGHTS_I8: return stride;
        default: {
            const u64 end = i + 1 < weighted ? OffsetOf(LinkAt(links, i + 1)) : blockSize;
            const u64 start = OffsetOf(link);
            return end > start ? end - start : 0;
        }
    }
}

// Every link of a layer is of kinds 0-2; the first `weighted` ones lie
// back to back from offset 0 and fill the block exactly, each 4-bit unit
// holding at least its table and a code byte per two elements.
bool CheckLayerLinks(const u8* links, u32 linkCount, u32 weighted, i32 inputCount, u32 blockSize) {
    const u32 stride = StrideOf(inputCount);
    const u32 q4 = NeuralNet_q4Bytes(static_cast<u32>(inputCount));
    u64 expected = 0;
    for (u32 i = 0; i < linkCount; ++i) {
        const u32 link = LinkAt(links, i);
        if (KindOf(link) > NEURAL_NET_WEIGHTS_Q4) return false;
        if (i >= weighted) continue;
        if (OffsetOf(link) != expected) return false;
        const u64 bytes = StoredUnitBytes(links, i, weighted, stride, blockSize);
        if (KindOf(link) == NEURAL_NET_WEIGHTS_Q4 && bytes < q4) return false;
        expected += bytes;
    }
    return expected == blockSize;
}

bool CheckLinks(EngineHandle* engine, const NeuralNet* net, u16 version) {
    const bool ok =
        CheckLayerLinks(net->firstLinks, FirstLinkCount(net), FirstLinkCount(net), net->inputCount,
                        static_cast<u32>(net->firstWeightSize)) &&
        (!HasHidden(net) ||
         CheckLayerLinks(net->outputLinks, OutputLinkCount(net), WeightedOutputLinks(net, version),
                         net->hiddenCount, static_cast<u32>(net->secondWeightSize)));
    return ok || Refuse(engine);
}

// Ends that never decrease and never pass the index count; indices that
// name weighted output links (1-based).
bool CheckSubUnits(EngineHandle* engine, const NeuralNet* net, u16 version) {
    if (!HasSubUnits(net, version)) return true;
    const u32 indexCount = static_cast<u32>(net->subUnitIndexCount);
    u32 previous = 0;
    for (u32 o = 0; o < Units(net->outputCount); ++o) {
        const u32 end = LoadU32At(net->subUnitEnds, o);
        if (end < previous || end > indexCount) return Refuse(engine);
        previous = end;
    }
    const u32 nameable = NameableSubUnits(net, version);
    for (u32 p = 0; p < indexCount; ++p) {
        const u32 s = LoadU16At(net->subUnitIndices, p);
        if (s < 1 || s > nameable) return Refuse(engine);
    }
    return true;
}

// The fixed fields of a body as stored.
struct StoredHeader {
    u8 divisorsFlag;
    u16 headerWord;
    u32 inputCount, hiddenCount, outputCount;
    u16 fractionBits;
    u32 firstWeightSize, secondWeightSize;
    u32 subUnitIndexCount, subUnitCount;
};

bool ReadStoredHeader(EngineHandle* engine, StreamReader* reader, u16 version, StoredHeader* h) {
    const StreamReaderOps* in = In(engine);
    u32 counts[3];
    u32 sizes[2];
    u32 subUnits[2] = {0, 0};
    if (!in->read(engine, reader, &h->divisorsFlag, 1) || !in->align(engine, reader, 4) ||
        !in->readU16Array(engine, reader, &h->headerWord, 1) ||
        !in->readU32Array(engine, reader, counts, 3) ||
        !in->readU16Array(engine, reader, &h->fractionBits, 1) ||
        !in->readU32Array(engine, reader, sizes, 2)) {
        return false;
    }
    if (version >= NEURAL_NET_FORMAT_VERSION && !in->readU32Array(engine, reader, subUnits, 2)) {
        return false;
    }
    if (h->headerWord == 0) h->headerWord = 128;
    h->inputCount = counts[0];
    h->hiddenCount = counts[1];
    h->outputCount = counts[2];
    h->firstWeightSize = sizes[0];
    h->secondWeightSize = sizes[1];
    h->subUnitIndexCount = subUnits[0];
    h->subUnitCount = subUnits[1];
    return true;
}

// The header of a network that a writer could have written, whose arrays
// (*arrayBytes after the header) the rest of the chunk (and of the reader's
// memory) can hold.
bool CheckStoredHeader(EngineHandle* engine, StreamReader* reader, u16 version,
                       const StoredHeader& h, u32* arrayBytes) {
    if (h.inputCount == 0 || h.outputCount == 0 || h.inputCount > kMostElements ||
        h.hiddenCount > kMostElements || h.outputCount > kMostElements ||
        h.fractionBits < kFewestFractionBits || h.fractionBits > kMostFractionBits ||
        h.subUnitCount > kMostElements || h.subUnitIndexCount > kMostElements ||
        h.firstWeightSize > 0x7FFFFFFFu || h.secondWeightSize > 0x7FFFFFFFu) {
        return Refuse(engine);
    }
    const bool hidden = h.hiddenCount != 0;
    const bool subUnits = version >= NEURAL_NET_FORMAT_VERSION && h.subUnitCount >= 1;
    // The output links hold the sub-units' links.
    if (hidden && subUnits && h.subUnitCount > h.outputCount) return Refuse(engine);
    const u64 outputUnits = h.outputCount - 1;
    u64 rest = 4 * ((hidden ? h.hiddenCount - 1 + outputUnits : outputUnits) +
                    (subUnits ? outputUnits : 0));
    rest += static_cast<u64>(h.firstWeightSize) + (hidden ? h.secondWeightSize : 0);
    if (h.divisorsFlag != 0) rest += 2 * outputUnits;
    if (subUnits) rest += 2 * static_cast<u64>(h.subUnitIndexCount);
    if (rest > 0xFFFFFFFFu) return Refuse(engine);
    return StreamReader_checkArray(engine, reader, 1, static_cast<u32>(rest), arrayBytes);
}

void CopyHeader(const StoredHeader& h, NeuralNet* net) {
    net->divisorsFlag = h.divisorsFlag;
    net->headerWord = h.headerWord;
    net->inputCount = static_cast<i32>(h.inputCount);
    net->hiddenCount = static_cast<i32>(h.hiddenCount);
    net->outputCount = static_cast<i32>(h.outputCount);
    net->fractionBits = h.fractionBits;
    net->firstWeightSize = static_cast<i32>(h.firstWeightSize);
    net->secondWeightSize = static_cast<i32>(h.secondWeightSize);
    net->subUnitIndexCount = static_cast<i32>(h.subUnitIndexCount);
    net->subUnitCount = static_cast<i32>(h.subUnitCount);
}

// The layout of a record over a description's arrays (or, where they are
// NULL, over what setup provides): one row, no list.
NeuralNetLayout DescLayout(const NeuralNetDesc& d) {
    NeuralNetLayout layout{};
    layout.headerWord = d.headerWord;
    layout.divisorsFlag = d.divisorsFlag;
    layout.inputCount = d.inputCount;
    layout.firstWeightSize = d.firstWeightSize;
    layout.firstWeights = d.firstWeights;
    layout.firstLinks = d.firstLinks;
    layout.hiddenCount = d.hiddenCount;
    layout.secondWeightSize = d.secondWeightSize;
    layout.secondWeights = d.secondWeights;
    layout.outputLinks = d.outputLinks;
    layout.outputCount = d.outputCount;
    layout.divisors = d.divisors;
    layout.fractionBits = d.fractionBits;
    layout.rows = 1;
    layout.alignment = d.alignment;
    layout.nbestCapacity = -1;
    layout.subUnitCount = d.subUnitCount;
    layout.subUnitIndexCount = d.subUnitIndexCount;
    layout.subUnitIndices = d.subUnitIndices;
    layout.subUnitEnds = d.subUnitEnds;
    return layout;
}

void DescFromNet(const NeuralNet& net, NeuralNetDesc* d) {
    d->headerWord = net.headerWord;
    d->divisorsFlag = net.divisorsFlag;
    d->fractionBits = net.fractionBits;
    d->inputCount = net.inputCount;
    d->hiddenCount = net.hiddenCount;
    d->outputCount = net.outputCount;
    d->subUnitCount = net.subUnitCount;
    d->ownedBlock = net.block;
    d->firstWeights = net.firstWeights;
    d->secondWeights = net.secondWeights;
    d->subUnitIndices = net.subUnitIndices;
    d->subUnitEnds = net.subUnitEnds;
    d->divisors = net.divisors;
    d->alignment = NEURAL_NET_STORED_ALIGNMENT;
    d->firstWeightSize = net.firstWeightSize;
    d->firstLinks = net.firstLinks;
    d->secondWeightSize = net.secondWeightSize;
    d->outputLinks = net.outputLinks;
    d->subUnitIndexCount = net.subUnitIndexCount;
    d->loadedOutputCount = net.outputCount;
}

// The record a store writes over a description's arrays (nothing is
// allocated): a loaded network whole, with the output count its arrays
// hold, whatever count its records are set to evaluate.
NeuralNet StoredNetOverDesc(EngineHandle* engine, const NeuralNetDesc& desc) {
    NeuralNetLayout layout = DescLayout(desc);
    if (desc.loadedOutputCount != 0) layout.outputCount = desc.loadedOutputCount;
    NeuralNet net{};
    NeuralNet_setupProviding(engine, &net, layout, 0);
    return net;
}

// An output count that the description's arrays hold, else 4.
bool OutputCountFits(EngineHandle* engine, const NeuralNetDesc& desc, i32 n) {
    if (n >= 1 && (desc.loadedOutputCount == 0 || n <= desc.loadedOutputCount)) return true;
    RecordError(engine, QR_ERR_INVALID_VALUE);
    return false;
}

// ---- Weights ------------------------------------------------------------------------

// Reads (or writes) the weights of a layer's first `weighted` units, unit
// by unit at their offsets.
bool ReadLayerWeights(EngineHandle* engine, StreamReader* reader, const u8* links, u32 weighted,
                      i32 inputCount, u8* block, u32 blockSize) {
    const StreamReaderOps* in = In(engine);
    const u32 stride = StrideOf(inputCount);
    for (u32 i = 0; i < weighted; ++i) {
        const u32 link = LinkAt(links, i);
        u8* unit = block + OffsetOf(link);
        const u64 bytes = StoredUnitBytes(links, i, weighted, stride, blockSize);
        const bool ok = KindOf(link) == NEURAL_NET_WEIGHTS_I16
                            ? in->readU16Array(engine, reader, reinterpret_cast<u16*>(unit), stride)
                            : in->read(engine, reader, unit, static_cast<u32>(bytes));
        if (!ok) return false;
    }
    return true;
}

bool WriteLayerWeights(EngineHandle* engine, StreamWriter* writer, const u8* links, u32 weighted,
                       i32 inputCount, const u8* block, u32 blockSize) {
    const StreamWriterOps* out = Out(engine);
    const u32 stride = StrideOf(inputCount);
    for (u32 i = 0; i < weighted; ++i) {
        const u32 link = LinkAt(links, i);
        const u64 bytes = StoredUnitBytes(links, i, weighted, stride, blockSize);
        // A record set up by a caller may name weights outside its block.
        if (KindOf(link) > NEURAL_NET_WEIGHTS_Q4 || OffsetOf(link) + bytes > blockSize) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
        const u8* unit = block + OffsetOf(link);
        const bool ok =
            KindOf(link) == NEURAL_NET_WEIGHTS_I16
                ? out->writeU16Array(engine, writer, reinterpret_cast<const u16*>(unit), stride)
                : out->write(engine, writer, unit, static_cast<u32>(bytes));
        if (!ok) return false;
    }
    return true;
}

bool ReadLinks(EngineHandle* engine, NeuralNet* net, StreamReader* reader) {
    const StreamReaderOps* in = In(engine);
    return in->readU32Array(engine, reader, reinterpret_cast<u32*>(net->firstLinks),
                            FirstLinkCount(net)) &&
           (!HasHidden(net) ||
            in->readU32Array(engine, reader, reinterpret_cast<u32*>(net->outputLinks),
                             OutputLinkCount(net)));
}

// Bodies whose arrays take more than this are staged when they come
// through a read routine (see Load).
constexpr u32 kStagedArrayBytes = 64 * 1024;

// Whether the reader draws on the caller's read routine (not on caller
// memory or blocks, whose bytes are known to be there).
bool OverReadRoutine(const StreamReader* reader) {
    return reader->bufferSize > 0 && reader->refill != StreamReader_nextBlock;
}

// Points an array into the reader's memory.
bool Map(EngineHandle* engine, StreamReader* reader, u32 elementSize, u32 count, u8** array) {
    const u8* p = StreamReader_mapArray(engine, reader, elementSize, count);
    if (p == nullptr) return false;
    *array = const_cast<u8*>(p);
    return true;
}

bool MapLinks(EngineHandle* engine, NeuralNet* net, StreamReader* reader) {
    return Map(engine, reader, 4, FirstLinkCount(net), &net->firstLinks) &&
           (!HasHidden(net) || Map(engine, reader, 4, OutputLinkCount(net), &net->outputLinks));
}

// Both loads: header, checks, one block for a copy (none in place), links,
// arrays. The description is written only on success.
bool Load(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader, u16 version, u32 size,
          u8 alignFlag, bool inPlace) {
    if (inPlace && In(engine)->swaps(engine, reader)) {
        // Arrays used where they lie must be in the host's order.
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    StoredHeader stored{};
    u32 arrayBytes = 0;
    if (!ReadStoredHeader(engine, reader, version, &stored) ||
        !CheckStoredHeader(engine, reader, version, stored, &arrayBytes)) {
        return false;
    }
    // Over a read routine the arrays' bytes are only declared: a large body
    // is first taken into a block that grows as its bytes arrive (a chunk
    // that declares more than it holds costs no more than twice what came)
    // and the network is read from there.
    StreamReader* source = reader;
    StreamReader staged;
    void* stage = nullptr;
    if (!inPlace && arrayBytes > kStagedArrayBytes && OverReadRoutine(reader)) {
        const u8 swap = In(engine)->swaps(engine, reader);
        stage = StreamReader_readArrayBlock(engine, reader, 1, arrayBytes);
        if (stage == nullptr) return false;
        const u8* begin = static_cast<const u8*>(stage);
        StreamReader_initMemory(engine, &staged, begin, begin + arrayBytes);
        staged.swap = swap;
        source = &staged;
    }
    NeuralNet header{};
    CopyHeader(stored, &header);
    NeuralNetDesc counts{};
    DescFromNet(header, &counts);
    NeuralNet net{};
    bool ok = NeuralNet_setupProviding(engine, &net, DescLayout(counts),
                                       inPlace ? 0u : static_cast<u32>(NEURAL_NET_PROVIDE_ARRAYS));
    if (ok && inPlace) {
        ok = MapLinks(engine, &net, reader) &&
             NeuralNet_mapArrays(engine, &net, reader, version, size, alignFlag);
    } else if (ok) {
        ok = ReadLinks(engine, &net, source) && NeuralNet_readArrays(engine, &net, source, version);
    }
    if (stage != nullptr) Mem(engine)->free(engine, stage);
    if (ok) {
        DescFromNet(net, desc);
        net.block = nullptr;  // now the description's
    }
    NeuralNet_release(engine, &net);
    return ok;
}

// The network chunk just begun into *loaded, which is written only when
// the load and the chunk's end both succeed; the chunk is ended in every
// case.
bool LoadBegunChunk(EngineHandle* engine, ChunkHeader* chunk, NeuralNetDesc* loaded,
                    StreamReader* reader, u8 alignFlag, bool inPlace) {
    NeuralNetDesc desc{};
    bool ok = false;
    if (chunk->tag != CHUNK_TAG_NEURAL_NET) {
        RecordError(engine, ERR_BAD_CHUNK_TAG);
    } else {
        ok = Load(engine, &desc, reader, chunk->version, chunk->size, alignFlag, inPlace);
    }
    const bool ended = Chunks(engine)->endRead(engine, chunk, reader);
    if (ok && !ended) {
        NeuralNetDesc_freeBlock(engine, &desc);
        return false;
    }
    if (ok) *loaded = desc;
    return ok;
}

bool LoadChunk(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader, u8 alignFlag,
               bool inPlace) {
    ChunkHeader chunk;
    if (!Chunks(engine)->beginRead(engine, &chunk, reader)) {
        RecordError(engine, ERR_BAD_CHUNK_TAG);
        return false;
    }
    return LoadBegunChunk(engine, &chunk, desc, reader, alignFlag, inPlace);
}

}  // namespace

// ---- NeuralNetOps entries 11-22 ------------------------------------------------------------

bool NeuralNet_readHeader(EngineHandle* engine, NeuralNet* net, StreamReader* reader,
                          u8 /*inPlace*/, u16 version) {
    StoredHeader stored{};
    if (!ReadStoredHeader(engine, reader, version, &stored)) return false;
    CopyHeader(stored, net);
    return true;
}

bool NeuralNet_readArrays(EngineHandle* engine, NeuralNet* net, StreamReader* reader,
                          u16 version) {
    if (!CheckLinks(engine, net, version)) return false;
    const StreamReaderOps* in = In(engine);
    const bool subUnits = HasSubUnits(net, version);
    const u32 outputUnits = Units(net->outputCount);
    const bool ok =
        (!subUnits ||
         in->readU32Array(engine, reader, reinterpret_cast<u32*>(net->subUnitEnds), outputUnits)) &&
        ReadLayerWeights(engine, reader, net->firstLinks, FirstLinkCount(net), net->inputCount,
                         net->firstWeights, static_cast<u32>(net->firstWeightSize)) &&
        (!HasHidden(net) ||
         ReadLayerWeights(engine, reader, net->outputLinks, WeightedOutputLinks(net, version),
                          net->hiddenCount, net->secondWeights,
                          static_cast<u32>(net->secondWeightSize))) &&
        (net->divisorsFlag == 0 ||
         in->readU16Array(engine, reader, reinterpret_cast<u16*>(net->divisors), outputUnits)) &&
        (!subUnits || in->readU16Array(engine, reader, reinterpret_cast<u16*>(net->subUnitIndices),
                                       static_cast<u32>(net->subUnitIndexCount)));
    return ok && CheckSubUnits(engine, net, version);
}

bool NeuralNet_mapArrays(EngineHandle* engine, NeuralNet* net, StreamReader* reader, u16 version,
                         u32 /*size*/, u8 alignFlag) {
    if (!CheckLinks(engine, net, version)) return false;
    if (alignFlag != 0 && !In(engine)->align(engine, reader, 4)) return false;
    const bool subUnits = HasSubUnits(net, version);
    const u32 outputUnits = Units(net->outputCount);
    const bool ok =
        (!subUnits || Map(engine, reader, 4, outputUnits, &net->subUnitEnds)) &&
        Map(engine, reader, 1, static_cast<u32>(net->firstWeightSize), &net->firstWeights) &&
        (!HasHidden(net) ||
         Map(engine, reader, 1, static_cast<u32>(net->secondWeightSize), &net->secondWeights)) &&
        (net->divisorsFlag == 0 || Map(engine, reader, 2, outputUnits, &net->divisors)) &&
        (!subUnits || Map(engine, reader, 2, static_cast<u32>(net->subUnitIndexCount),
                          &net->subUnitIndices));
    return ok && CheckSubUnits(engine, net, version);
}

u16 NeuralNet_version(EngineHandle* /*engine*/) { return NEURAL_NET_FORMAT_VERSION; }

u32 NeuralNet_storedSize(EngineHandle* /*engine*/, NeuralNet* net) {
    const u64 outputUnits = Units(net->outputCount);
    const bool subUnits = net->subUnitCount >= 1;
    u64 size = 1 + 3 + 32;
    size += 4 * (static_cast<u64>(FirstLinkCount(net)) + OutputLinkCount(net));
    if (subUnits) size += 4 * outputUnits;
    size += static_cast<u32>(net->firstWeightSize);
    if (HasHidden(net)) size += static_cast<u32>(net->secondWeightSize);
    if (net->divisorsFlag != 0) size += 2 * outputUnits;
    if (subUnits) size += 2 * static_cast<u64>(static_cast<u32>(net->subUnitIndexCount));
    return size < 0xFFFFFFFFu ? static_cast<u32>(size) : 0xFFFFFFFFu;
}

bool NeuralNet_writeBody(EngineHandle* engine, NeuralNet* net, StreamWriter* writer) {
    const StreamWriterOps* out = Out(engine);
    const bool subUnits = net->subUnitCount >= 1;
    const u32 outputUnits = Units(net->outputCount);
    auto links = [&](const u8* array, u32 count) {
        return out->writeU32Array(engine, writer, reinterpret_cast<const u32*>(array), count);
    };
    return out->write8A(engine, writer, net->divisorsFlag) && out->align(engine, writer, 4) &&
           out->write16A(engine, writer, net->headerWord) &&
           out->write32A(engine, writer, static_cast<u32>(net->inputCount)) &&
           out->write32A(engine, writer, static_cast<u32>(net->hiddenCount)) &&
           out->write32A(engine, writer, static_cast<u32>(net->outputCount)) &&
           out->write16A(engine, writer, net->fractionBits) &&
           out->write32A(engine, writer, static_cast<u32>(net->firstWeightSize)) &&
           out->write32A(engine, writer, static_cast<u32>(net->secondWeightSize)) &&
           out->write32A(engine, writer, static_cast<u32>(net->subUnitIndexCount)) &&
           out->write32A(engine, writer, static_cast<u32>(net->subUnitCount)) &&
           links(net->firstLinks, FirstLinkCount(net)) &&
           (!HasHidden(net) || links(net->outputLinks, OutputLinkCount(net))) &&
           (!subUnits || links(net->subUnitEnds, outputUnits)) &&
           WriteLayerWeights(engine, writer, net->firstLinks, FirstLinkCount(net), net->inputCount,
                             net->firstWeights, static_cast<u32>(net->firstWeightSize)) &&
           (!HasHidden(net) ||
            WriteLayerWeights(engine, writer, net->outputLinks,
                              WeightedOutputLinks(net, NEURAL_NET_FORMAT_VERSION),
                              net->hiddenCount, net->secondWeights,
                              static_cast<u32>(net->secondWeightSize))) &&
           (net->divisorsFlag == 0 ||
            out->writeU16Array(engine, writer, reinterpret_cast<const u16*>(net->divisors),
                               outputUnits)) &&
           (!subUnits ||
            out->writeU16Array(engine, writer, reinterpret_cast<const u16*>(net->subUnitIndices),
                               static_cast<u32>(net->subUnitIndexCount)));
}

bool NeuralNet_load(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader, u16 version,
                    u32 size, u8 alignFlag) {
    return Load(engine, desc, reader, version, size, alignFlag, false);
}

bool NeuralNet_loadInPlace(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                           u16 version, u32 size, u8 alignFlag) {
    return Load(engine, desc, reader, version, size, alignFlag, true);
}

bool NeuralNet_loadChunk(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                         u8 alignFlag) {
    return LoadChunk(engine, desc, reader, alignFlag, false);
}

bool NeuralNet_loadChunkInPlace(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                                u8 alignFlag) {
    return LoadChunk(engine, desc, reader, alignFlag, true);
}

u32 NeuralNet_chunkSize(EngineHandle* engine, NeuralNetDesc* desc) {
    NeuralNet net = StoredNetOverDesc(engine, *desc);
    const u64 size = static_cast<u64>(NeuralNet_storedSize(engine, &net)) + CHUNK_HEADER_SIZE;
    return size <= 0xFFFFFFFFu ? static_cast<u32>(size) : 0;
}

bool NeuralNet_storeChunk(EngineHandle* engine, NeuralNetDesc* desc, StreamWriter* writer) {
    NeuralNet net = StoredNetOverDesc(engine, *desc);
    ChunkHeader chunk;
    if (!Chunks(engine)->beginWrite(engine, &chunk, writer, CHUNK_TAG_NEURAL_NET,
                                    NeuralNet_version(engine), NeuralNet_storedSize(engine, &net),
                                    Out(engine)->swaps(engine, writer))) {
        return false;
    }
    const bool written = NeuralNet_writeBody(engine, &net, writer);
    const bool ended = Chunks(engine)->endWrite(engine, &chunk, writer);
    return written && ended;
}

// ---- Handles (slot 35) -----------------------------------------------------------------------

void NeuralNetHandle_clear(EngineHandle* /*engine*/, NeuralNetHandle* handle) {
    std::memset(handle, 0, sizeof *handle);
}

void NeuralNetHandle_release(EngineHandle* engine, NeuralNetHandle* handle) {
    if (handle->state != 1) return;
    NeuralNetDesc_freeBlock(engine, &handle->desc);
    // The description's arrays were in that block (or in a stream's
    // memory that the caller may drop now): nothing of it is usable.
    NeuralNetHandle_clear(engine, handle);
}

namespace {

bool HandleLoad(EngineHandle* engine, NeuralNetHandle* handle, StreamReader* reader, u8 alignFlag,
                bool inPlace) {
    ChunkHeader chunk;
    if (!Chunks(engine)->beginRead(engine, &chunk, reader)) return false;
    NeuralNetDesc loaded{};
    if (!LoadBegunChunk(engine, &chunk, &loaded, reader, alignFlag, inPlace)) return false;
    // A reload replaces what the handle held.
    NeuralNetHandle_release(engine, handle);
    handle->desc = loaded;
    handle->state = 1;
    return true;
}

}  // namespace

bool NeuralNetHandle_load(EngineHandle* engine, NeuralNetHandle* handle, StreamReader* reader,
                          u8 alignFlag) {
    return HandleLoad(engine, handle, reader, alignFlag, false);
}

bool NeuralNetHandle_loadInPlace(EngineHandle* engine, NeuralNetHandle* handle,
                                 StreamReader* reader, u8 alignFlag) {
    return HandleLoad(engine, handle, reader, alignFlag, true);
}

u32 NeuralNetHandle_storedSize(EngineHandle* engine, NeuralNetHandle* handle) {
    return handle->state == 1 ? NeuralNet_chunkSize(engine, &handle->desc) : 0;
}

bool NeuralNetHandle_store(EngineHandle* engine, NeuralNetHandle* handle, StreamWriter* writer) {
    if (handle->state != 1) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    return NeuralNet_storeChunk(engine, &handle->desc, writer);
}

i32 NeuralNetHandle_inputCount(EngineHandle*, NeuralNetHandle* handle) {
    return handle->desc.inputCount;
}
i32 NeuralNetHandle_hiddenCount(EngineHandle*, NeuralNetHandle* handle) {
    return handle->desc.hiddenCount;
}
void NeuralNetHandle_setOutputCount(EngineHandle* engine, NeuralNetHandle* handle, i32 n) {
    if (handle->state == 1 && OutputCountFits(engine, handle->desc, n)) {
        handle->desc.outputCount = n;
    }
}
i32 NeuralNetHandle_outputCount(EngineHandle*, NeuralNetHandle* handle) {
    return handle->desc.outputCount;
}
u16 NeuralNetHandle_headerWord(EngineHandle*, NeuralNetHandle* handle) {
    return handle->state == 1 ? handle->desc.headerWord : 0;
}

bool NeuralNetHandle_create(EngineHandle* engine, NeuralNet* net, const NeuralNetDesc* desc,
                            i16* inputs, i16* hidden, i16 rows, i32 nbestCapacity) {
    NeuralNetLayout layout = DescLayout(*desc);
    layout.inputs = inputs;
    layout.hidden = hidden;
    layout.rows = rows;
    layout.nbestCapacity = nbestCapacity;
    u32 provide = NEURAL_NET_PROVIDE_OUTPUTS;
    if (inputs == nullptr) provide |= NEURAL_NET_PROVIDE_INPUTS;
    if (hidden == nullptr) provide |= NEURAL_NET_PROVIDE_HIDDEN;
    return NeuralNet_setupProviding(engine, net, layout, provide);
}

namespace {

// The positions first.. of the first input row that count values may fill.
i32 InputRoom(const NeuralNet* net, i32 first, i32 count) {
    if (net->inputs == nullptr || first < 0 || count <= 0 || first >= net->inputStride) return 0;
    return count < net->inputStride - first ? count : net->inputStride - first;
}

}  // namespace

void NeuralNet_setInputs(EngineHandle*, NeuralNet* net, i32 first, const i16* values, i32 count) {
    const i32 n = InputRoom(net, first, count);
    for (i32 i = 0; i < n; ++i) net->inputs[first + i] = values[i];
}

void NeuralNet_setInputsFromFloats(EngineHandle*, NeuralNet* net, i32 first, const f32* values,
                                   i32 count) {
    const f32 scale = static_cast<f32>(1u << (net->fractionBits & 31));
    const i32 n = InputRoom(net, first, count);
    for (i32 i = 0; i < n; ++i) {
        const u32 bits = static_cast<u32>(NeuralNet_truncate(scale * values[i]));
        net->inputs[first + i] = static_cast<i16>(static_cast<u16>(bits));
    }
}

void NeuralNetDesc_clear(EngineHandle*, NeuralNetDesc* desc) { std::memset(desc, 0, sizeof *desc); }

bool NeuralNetDesc_load(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                        u8 alignFlag) {
    NeuralNetHandle local{};
    if (!NeuralNetHandle_load(engine, &local, reader, alignFlag) || local.state != 1) return false;
    *desc = local.desc;
    return true;
}

bool NeuralNetDesc_loadInPlace(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                               u8 alignFlag) {
    NeuralNetHandle local{};
    if (!NeuralNetHandle_loadInPlace(engine, &local, reader, alignFlag) || local.state != 1) {
        return false;
    }
    *desc = local.desc;
    return true;
}

void NeuralNetDesc_freeBlock(EngineHandle* engine, NeuralNetDesc* desc) {
    if (desc->ownedBlock != nullptr) Mem(engine)->free(engine, desc->ownedBlock);
    desc->ownedBlock = nullptr;
}

void NeuralNetDesc_replaceOutputCount(EngineHandle* engine, NeuralNetDesc* desc, i32 n) {
    if (n != 0 && OutputCountFits(engine, *desc, n)) desc->outputCount = n;
}

// Slot 35.
const NeuralNetHandleOps kNeuralNetHandleOps = {
    NeuralNetHandle_clear,
    NeuralNetHandle_release,
    NeuralNetHandle_load,
    NeuralNetHandle_loadInPlace,
    NeuralNetHandle_storedSize,
    NeuralNetHandle_store,
    NeuralNetHandle_inputCount,
    NeuralNetHandle_hiddenCount,
    NeuralNetHandle_setOutputCount,
    NeuralNetHandle_outputCount,
    NeuralNetHandle_headerWord,
    NeuralNetHandle_create,
    NeuralNet_setInputs,
    NeuralNet_setInputsFromFloats,
    NeuralNetDesc_clear,
    NeuralNetDesc_load,
    NeuralNetDesc_loadInPlace,
    NeuralNetDesc_freeBlock,
    NeuralNetDesc_replaceOutputCount,
};
