// single_value.cc - the single value: one u16, created, stored, loaded and
// asked for its type (service slot 49).
#include "engine/linguistic/single_value.h"

#include "engine/core/bit_util.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/linguistic/knowledge_resource.h"

namespace {

// Keeps one u16 in a body that the caller provides: creation sets the owner and the number,
// loading replaces only the number, and storing writes it back through the stream's typed calls.
SingleValue* AsValue(void* body) { return static_cast<SingleValue*>(body); }

}  // namespace

bool SingleValue_create(EngineHandle* engine, void* body, KnowledgeResource* owner,
                        const void* param, u32 size) {
    // Checked before the body is touched, so a refused size leaves its fields as they were.
    if (size != 0 && size != 2) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    SingleValue* v = AsValue(body);
    v->owner = owner;
    // param is read only when size is 2; with size 0 it may be null.
    v->value = size == 2 ? LoadU16At(param, 0) : 0;
    return true;
}

void SingleValue_destroy(EngineHandle* /*engine*/, void* /*body*/) {}

bool SingleValue_load(EngineHandle* engine, void* body, StreamReader* reader, u16 /*version*/,
                      u32 /*chunkSize*/) {
    // A typed read, not a raw one, so the reader can apply the chunk's byte order; owner keeps
    // what creation set.
    return Service<StreamReaderOps>(engine, SLOT_READER)
        ->readU16Array(engine, reader, &AsValue(body)->value, 1);
}

// Must match the single u16 that SingleValue_store writes; the kind byte before it is not counted.
u32 SingleValue_storedSize(EngineHandle* /*engine*/, void* /*body*/, u32 /*storeFlags*/) {
    return 2;
}

bool SingleValue_store(EngineHandle* engine, void* body, StreamWriter* writer,
                       u32 /*storeFlags*/) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER)
        ->write16A(engine, writer, AsValue(body)->value);
}

bool SingleValue_refuse(EngineHandle* engine, void* /*body*/) {
    RecordError(engine, QR_ERR_INVALID_OPERATION);
    return false;
}

// The answer depends on key and property alone, so the body is not read.
i32 SingleValue_getAttribute(EngineHandle* engine, void* /*body*/, u32 key, u32 property,
                             void* out) {
    return KnowledgeResource_kindAttribute(engine, key, property, out, QR_TYPE_SINGLE_VALUE,
                                           QR_TYPE_SINGLE_VALUE, 3);
}

// Slot 49.
const SingleValueOps kSingleValueOps = {
    SingleValue_create,
    SingleValue_destroy,
    SingleValue_load,
    SingleValue_storedSize,
    SingleValue_store,
    SingleValue_refuse,
    SingleValue_getAttribute,
};
