// single_value.h - the single value, kind 4 of the linguistic knowledge
// resource (public type id 546, service slot 49, SingleValueOps): one
// 16-bit number, given at creation, stored and loaded. It has no view and
// no command of its own.
//
// Stored form (the kind body after the kind byte 4): u16 value, in the
// chunk's byte order.
#ifndef QR_ENGINE_LINGUISTIC_SINGLE_VALUE_H
#define QR_ENGINE_LINGUISTIC_SINGLE_VALUE_H

#include "engine/core/engine.h"

struct KnowledgeResource;
struct StreamReader;
struct StreamWriter;

struct SingleValue {
    KnowledgeResource* owner;
    u16 value;
};

// Size 0 gives the value 0, size 2 the u16 parameter (host order, any
// address); any other size records QR_ERR_INVALID_VALUE.
bool SingleValue_create(EngineHandle* engine, void* body, KnowledgeResource* owner,
                        const void* param, u32 size);
// Nothing to release.
void SingleValue_destroy(EngineHandle* engine, void* body);
// Both load forms copy the value.
bool SingleValue_load(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                      u32 chunkSize);
// 2.
u32 SingleValue_storedSize(EngineHandle* engine, void* body, u32 storeFlags);
bool SingleValue_store(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);
// Records QR_ERR_INVALID_OPERATION; no generic operation leads to it.
bool SingleValue_refuse(EngineHandle* engine, void* body);
// Plain property 3 the u32 546, any other plain property the byte 3; the
// resource's own typed key records QR_ERR_INVALID_OPERATION. A NULL out
// asks for the size; an out that is not writable records 8.
i32 SingleValue_getAttribute(EngineHandle* engine, void* body, u32 key, u32 property, void* out);

// Slot 49, in slot order; `load` serves both load forms.
struct SingleValueOps {
    bool (*create)(EngineHandle* engine, void* body, KnowledgeResource* owner, const void* param,
                   u32 size);
    void (*destroy)(EngineHandle* engine, void* body);
    bool (*load)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                 u32 chunkSize);
    u32 (*storedSize)(EngineHandle* engine, void* body, u32 storeFlags);
    bool (*store)(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);
    bool (*refuse)(EngineHandle* engine, void* body);
    i32 (*getAttribute)(EngineHandle* engine, void* body, u32 key, u32 property, void* out);
};

extern const SingleValueOps kSingleValueOps;

#endif  // QR_ENGINE_LINGUISTIC_SINGLE_VALUE_H
