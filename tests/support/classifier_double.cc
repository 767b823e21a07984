// classifier_double.cc - the classifier sub-model double and classifiers
// loaded through it.
#include "tests/support/classifier_double.h"

#include <cstring>

#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "tests/support/byte_streams.h"

namespace qrtest {
namespace {

// Byte offsets of the part words, by sub-model type.
std::vector<uint32_t> PartOffsets(uint8_t type) {
    // Types 2 and 3 share a layout, as do 5 and 6. An unknown type has no part words.
    switch (type) {
        case 0: return {56, 128, 200, 272};
        case 1: return {60, 132, 204, 276};
        case 2:
        case 3: return {112, 184, 256, 328};
        case 5:
        case 6: return {452, 524, 596, 668, 740};
        default: return {};
    }
}

// The type whose slot an operation was reached through is not known to
// the double: it stores all part layouts at once, which never overlap.
void SetParts(uint8_t* model, uint8_t flag, uint32_t mask) {
    model[40] = flag;
    // Type 2 also covers 3, and 5 also covers 6. Mask 5 sets words 0 and 2 of each layout, which
    // for type 0 are offsets 56 and 200.
    for (uint8_t type : {0, 1, 2, 5}) {
        const std::vector<uint32_t> offsets = PartOffsets(type);
        for (size_t n = 0; n < offsets.size(); ++n) {
            const uint32_t word = (mask >> n) & 1u;
            std::memcpy(model + offsets[n], &word, sizeof word);
        }
    }
}

bool Construct(EngineHandle*, void* model, CharClassifier*) {
    // The flag and every part word read as 0 until Load has run.
    std::memset(model, 0, kClassifierModelSize);
    return true;
}
void Destruct(EngineHandle*, void*) {}
bool Load(EngineHandle* engine, void* model, StreamReader* reader, u16, u32) {
    uint8_t flag = 0;
    uint32_t mask = 0;
    // The order must match the end of ClassifierChunk: one flag byte, then the mask with no
    // padding between them.
    if (!StreamReader_read(engine, reader, &flag, 1) ||
        !StreamReader_readU32Array(engine, reader, &mask, 1)) {
        return false;
    }
    SetParts(static_cast<uint8_t*>(model), flag, mask);
    return true;
}
u32 StoredSize(EngineHandle*, void*) { return 0xFFFFFFFFu; }
bool Store(EngineHandle*, void*, StreamWriter*) { return false; }

const ClassifierModelOps kModel = {kClassifierModelSize, Construct, Destruct, Load, Load,
                                   StoredSize, Store};

// Types without a case of their own, 6 among them, go to the last slot.
ServiceSlot SlotOf(uint8_t type) {
    switch (type) {
        case 0: return SLOT_CLASSIFIER_MODEL0;
        case 1: return SLOT_CLASSIFIER_MODEL1;
        case 3: return SLOT_CLASSIFIER_MODEL3;
        case 5: return SLOT_CLASSIFIER_MODEL5;
        default: return SLOT_CLASSIFIER_MODEL6;
    }
}

}  // namespace

const ClassifierModelOps* ClassifierModelDouble() { return &kModel; }

bool InstallClassifierModel(EngineHandle* engine, uint8_t modelType) {
    // The table must be prepared before a slot is written; on failure no slot changes.
    if (!ServiceTable_prepareInstall(engine)) return false;
    engine->services->slot[SlotOf(modelType)].table = &kModel;
    return true;
}

std::vector<uint8_t> ClassifierChunk(const ClassifierSpec& spec) {
    ChunkBuilder b(false);
    const size_t n = spec.codes.size();
    // Positions count the 8-byte header. With one code, the count is at 12, the code at 14, its
    // zero byte at 16, the two 0xFFFF words at 18, the single zero byte at 24, the flag at 28 and
    // the mask at 29.
    b.U16(1).U8(spec.modelType).Align4().U16(static_cast<uint16_t>(n));
    for (uint16_t c : spec.codes) b.U16(c);
    for (size_t i = 0; i < n; ++i) b.U8(0);
    b.Align2();
    for (size_t i = 0; i < 2 * n; ++i) b.U16(0xFFFF);
    b.Align4().U8(0).Align4();
    b.U8(spec.flag).U32(spec.partMask);
    return b.Finish(CHAR_CLASSIFIER_VERSION, 0xFEAA);
}

void* LoadClassifier(EngineHandle* engine, const ClassifierSpec& spec) {
    if (!InstallClassifierModel(engine, spec.modelType)) return nullptr;
    const std::vector<uint8_t> chunk = ClassifierChunk(spec);
    // The source only points into chunk, so chunk has to stay alive until the load returns.
    ByteSource source(chunk);
    return qrLoadResource(engine, ByteSource::Read, &source);
}

}  // namespace qrtest
