// subset_knowledge.cc - subset knowledge: the enable and disable rules over
// engine codes that say which characters a recognizer may produce (kind 1
// of the knowledge resource, service slot 22).
//
// The rules are kept in the order of addition; the array grows by half its
// size when it is full (growing it by one rule per addition would copy it
// once per rule, quadratic where the memory cannot grow in place), and
// lookups scan every rule (the last match wins).
// A body loaded in place keeps its rules in the caller's memory and is
// read-only.
#include "engine/linguistic/subset_knowledge.h"

#include <cstring>

#include "engine/core/bit_set.h"
#include "engine/core/bit_util.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/core/text_codec.h"
#include "engine/ink/char_classifier.h"
#include "engine/linguistic/knowledge_resource.h"

namespace {

// The engine code that stands for no code (a character without one).
constexpr u16 kNoCode = 0xFFFF;

const StreamReaderOps* Reader(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}
const StreamWriterOps* Writer(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}

// Appends one rule, growing the array by half when it is full. A 65536th
// rule records QR_ERR_TABLE_FULL; a failed reallocation keeps the rules so
// far (the memory service records 1).
bool AppendRule(EngineHandle* engine, SubsetKnowledge* sk, u16 action, u16 code) {
    constexpr u32 kFirstCapacity = 8;
    if (sk->ruleCount >= SUBSET_MAX_RULES) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    const u32 count = sk->ruleCount;
    if (count >= sk->ruleCapacity) {
        u32 capacity = sk->ruleCapacity + sk->ruleCapacity / 2;
        if (capacity < kFirstCapacity) capacity = kFirstCapacity;
        if (capacity <= count) capacity = count + 1;
        if (capacity > SUBSET_MAX_RULES) capacity = SUBSET_MAX_RULES;
        void* grown = Mem(engine)->realloc(engine, const_cast<void*>(sk->rules),
                                           capacity * static_cast<u32>(sizeof(SubsetRule)), 0, 0);
        if (grown == nullptr) return false;
        sk->rules = grown;
        sk->ruleCapacity = capacity;
    }
    void* rules = const_cast<void*>(sk->rules);
    StoreU16At(rules, count * 2, action);
    StoreU16At(rules, count * 2 + 1, code);
    sk->ruleCount = static_cast<u16>(count + 1);
    return true;
}

// Appends one rule per code of codes[0..count) (16-bit codes at any
// alignment). A code of 0 or 0xFFFF stops with QR_ERR_INVALID_VALUE; the
// rules before it stay.
bool AppendCodes(EngineHandle* engine, SubsetKnowledge* sk, u16 action, const void* codes,
                 u32 count) {
    for (u32 i = 0; i < count; ++i) {
        const u16 code = LoadU16At(codes, i);
        if (code == SUBSET_EVERY_CODE || code == kNoCode) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
        if (!AppendRule(engine, sk, action, code)) return false;
    }
    return true;
}

// Mode 1: the text's characters are converted to engine codes in a scratch
// array (one 16-bit unit per source byte; a text without an end address
// ends at its first zero value, found and probed first), then appended. A
// character without a code stops the conversion with QR_ERR_INVALID_VALUE;
// the codes before it are still appended (the scratch array is zero-filled,
// so they end at the first 0).
bool AddUnicodeText(EngineHandle* engine, SubsetKnowledge* sk, u16 action,
                    const TextDescriptor* text) {
    TextDescriptor source = *text;
    const u8* begin = static_cast<const u8*>(source.begin);
    if (source.end == nullptr) {
        const u8* end = nullptr;
        if (!TextCodec_findZeroEnd(engine, source.valueWidth, source.encoding, begin, &end)) {
            return false;
        }
        source.end = end;
    }
    const u64 units = static_cast<u64>(static_cast<const u8*>(source.end) - begin);
    if (units == 0) return true;
    if (units > UINT32_MAX / 2) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    const u32 bytes = static_cast<u32>(units * 2);
    u8* scratch = static_cast<u8*>(Mem(engine)->calloc(engine, bytes, 0, 0));
    if (scratch == nullptr) return false;

    TextDescriptor codes{TEXT_MODE_ENGINE_CODES, TEXT_WIDTH_16, TEXT_ENCODING_UNITS16,
                         scratch, scratch + bytes, kNoCode};
    bool ok;
    if (TextCodec_convert(engine, &source, &codes)) {
        const u32 count = static_cast<u32>(static_cast<const u8*>(codes.end) - scratch) / 2;
        ok = AppendCodes(engine, sk, action, scratch, count);
    } else {
        // The conversion recorded why it stopped; keep the codes before it.
        u32 count = 0;
        while (count < units && LoadU16At(scratch, count) != 0) ++count;
        AppendCodes(engine, sk, action, scratch, count);
        ok = false;
    }
    Mem(engine)->free(engine, scratch);
    return ok;
}

// The class index of a code in a classifier's alphabet, 0xFFFF when the
// code is not in it. The character classifier class (slot 21) answers it.
u16 ClassIndexOfCode(EngineHandle* engine, CharClassifier* classifier, u16 code) {
    const CharClassifierOps* ops = Service<CharClassifierOps>(engine, SLOT_CHAR_CLASSIFIER_CLASS);
    if (ops == nullptr || classifier == nullptr) return kNoCode;
    return ops->indexOfCode(engine, classifier, code);
}

// Checks the stored rule count against the limit and the rest of the chunk;
// records 6 when no correct writer could have written it.
bool CheckStoredCount(EngineHandle* engine, StreamReader* reader, u32 count) {
    if (count > SUBSET_MAX_RULES) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    u32 bytes = 0;
    return StreamReader_checkArray(engine, reader, static_cast<u32>(sizeof(SubsetRule)), count,
                                   &bytes);
}

}  // namespace

bool SubsetKnowledge_create(EngineHandle* engine, void* body, KnowledgeResource* resource,
                            const void* param, u32 paramSize) {
    (void)param;
    SubsetKnowledge* sk = static_cast<SubsetKnowledge*>(body);
    if (paramSize != 0) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    sk->owner = resource;
    sk->rules = nullptr;
    sk->ruleCount = 0;
    sk->ruleCapacity = 0;
    sk->mapped = 0;
    return true;
}

void SubsetKnowledge_destroy(EngineHandle* engine, void* body) {
    SubsetKnowledge* sk = static_cast<SubsetKnowledge*>(body);
    if (!sk->mapped && sk->rules != nullptr) {
        Mem(engine)->free(engine, const_cast<void*>(sk->rules));
    }
    sk->rules = nullptr;
    sk->ruleCount = 0;
    sk->ruleCapacity = 0;
}

bool SubsetKnowledge_loadCopy(EngineHandle* engine, void* body, StreamReader* reader,
                              u16 version, u32 chunkSize) {
    (void)version;
    (void)chunkSize;
    SubsetKnowledge* sk = static_cast<SubsetKnowledge*>(body);
    const StreamReaderOps* in = Reader(engine);
    u32 count = 0;
    if (!in->readU32Array(engine, reader, &count, 1)) return false;
    if (!CheckStoredCount(engine, reader, count)) return false;
    for (u32 i = 0; i < count; ++i) {
        u16 rule[2];
        if (!in->readU16Array(engine, reader, rule, 2)) return false;
        const u16 action = rule[0];
        const u16 code = rule[1];
        // Replayed as the commands add rules: they refuse other actions and
        // the code that stands for no code, and such a rule is skipped.
        if ((action != SUBSET_ACTION_ENABLE && action != SUBSET_ACTION_DISABLE) ||
            code == kNoCode) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            continue;
        }
        if (!AppendRule(engine, sk, action, code)) return false;
    }
    return true;
}

bool SubsetKnowledge_loadInPlace(EngineHandle* engine, void* body, StreamReader* reader,
                                 u16 version, u32 chunkSize) {
    (void)version;
    (void)chunkSize;
    SubsetKnowledge* sk = static_cast<SubsetKnowledge*>(body);
    // The rules are used as they lie, so they must be in the host's order.
    if (Reader(engine)->swaps(engine, reader)) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    u32 count = 0;
    if (!Reader(engine)->readU32Array(engine, reader, &count, 1)) return false;
    if (!CheckStoredCount(engine, reader, count)) return false;
    const u8* rules =
        StreamReader_mapArray(engine, reader, static_cast<u32>(sizeof(SubsetRule)), count);
    if (rules == nullptr) return false;
    sk->rules = count != 0 ? rules : nullptr;
    sk->ruleCount = static_cast<u16>(count);
    sk->mapped = 1;
    return true;
}

u32 SubsetKnowledge_storedSize(EngineHandle* engine, void* body, u32 storeFlags) {
    (void)engine;
    (void)storeFlags;
    const SubsetKnowledge* sk = static_cast<const SubsetKnowledge*>(body);
    return 4 + static_cast<u32>(sizeof(SubsetRule)) * sk->ruleCount;
}

bool SubsetKnowledge_store(EngineHandle* engine, void* body, StreamWriter* writer,
                           u32 storeFlags) {
    (void)storeFlags;
    const SubsetKnowledge* sk = static_cast<const SubsetKnowledge*>(body);
    const StreamWriterOps* out = Writer(engine);
    if (!out->write32A(engine, writer, sk->ruleCount)) return false;
    for (u32 i = 0; i < sk->ruleCount; ++i) {
        const SubsetRule rule = SubsetKnowledge_ruleAt(sk, i);
        if (!out->write16A(engine, writer, rule.action)) return false;
        if (!out->write16B(engine, writer, rule.code)) return false;
    }
    return true;
}

bool SubsetKnowledge_command(EngineHandle* engine, void* body, u32 opcode, const void* buffer,
                             u32 size) {
    SubsetKnowledge* sk = static_cast<SubsetKnowledge*>(body);
    if (sk->mapped) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    if (size != sizeof(TextDescriptor) || buffer == nullptr ||
        (opcode != QR_CMD_SUBSET_ENABLE && opcode != QR_CMD_SUBSET_DISABLE)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const u16 action = static_cast<u16>(opcode);
    // The caller's record may sit at any address.
    TextDescriptor text;
    std::memcpy(&text, buffer, sizeof text);

    if (text.begin == nullptr) return AppendRule(engine, sk, action, SUBSET_EVERY_CODE);

    const u8* begin = static_cast<const u8*>(text.begin);
    const u8* end = static_cast<const u8*>(text.end);
    if (text.mode != TEXT_MODE_ENGINE_CODES && text.mode != TEXT_MODE_UNICODE) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    if (end != nullptr && end < begin) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    if (end == begin) return true;
    // The caller's text itself is probed where its extent is known.
    if (end != nullptr && (static_cast<size_t>(end - begin) > UINT32_MAX ||
                           !Api(engine)->isReadable(begin, static_cast<u32>(end - begin)))) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return false;
    }

    if (text.mode == TEXT_MODE_ENGINE_CODES) {
        // 16-bit engine codes whatever the encoding and width say; without
        // an end there are no codes.
        if (end == nullptr) return true;
        const size_t bytes = static_cast<size_t>(end - begin);
        if (bytes % 2 != 0) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
        return AppendCodes(engine, sk, action, begin, static_cast<u32>(bytes / 2));
    }
    return AddUnicodeText(engine, sk, action, &text);
}

i32 SubsetKnowledge_getAttribute(EngineHandle* engine, void* /*body*/, u32 key, u32 property,
                                 void* out) {
    return KnowledgeResource_kindAttribute(engine, key, property, out,
                                           QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL,
                                           QR_TYPE_SUBSET_KNOWLEDGE, 0);
}

bool SubsetKnowledge_isCodeEnabled(EngineHandle* engine, SubsetKnowledge* sk, u16 code) {
    (void)engine;
    bool enabled = true;
    for (u32 i = 0; i < sk->ruleCount; ++i) {
        const SubsetRule rule = SubsetKnowledge_ruleAt(sk, i);
        if (rule.code == SUBSET_EVERY_CODE || rule.code == code) {
            enabled = rule.action == SUBSET_ACTION_ENABLE;
        }
    }
    return enabled;
}

void SubsetKnowledge_applyToAlphabet(EngineHandle* engine, SubsetKnowledge* sk, BitSet* set,
                                     CharClassifier* classifier) {
    const BitSetOps* bits = BitSetService(engine);
    for (u32 i = 0; i < sk->ruleCount; ++i) {
        const SubsetRule rule = SubsetKnowledge_ruleAt(sk, i);
        if (rule.action != SUBSET_ACTION_ENABLE && rule.action != SUBSET_ACTION_DISABLE) {
            continue;
        }
        const u8 value = rule.action == SUBSET_ACTION_ENABLE ? 1 : 0;
        if (rule.code == SUBSET_EVERY_CODE) {
            bits->fill(engine, set, value);
            continue;
        }
        const u16 index = ClassIndexOfCode(engine, classifier, rule.code);
        if (index == kNoCode) continue;
        // Positions outside the set are left alone (the set does not grow).
        bits->assign(engine, set, index, value);
    }
}

SubsetRule SubsetKnowledge_ruleAt(const SubsetKnowledge* sk, u32 i) {
    return SubsetRule{LoadU16At(sk->rules, i * 2), LoadU16At(sk->rules, i * 2 + 1)};
}

// Slot 22.
const SubsetKnowledgeOps kSubsetKnowledgeOps = {
    SubsetKnowledge_create,
    SubsetKnowledge_destroy,
    SubsetKnowledge_loadCopy,
    SubsetKnowledge_loadInPlace,
    SubsetKnowledge_storedSize,
    SubsetKnowledge_store,
    SubsetKnowledge_command,
    SubsetKnowledge_getAttribute,
    SubsetKnowledge_isCodeEnabled,
    SubsetKnowledge_applyToAlphabet,
};
