// object_model.cc - the class system (service slot 9, ObjectOps): creation,
// construction in place, destruction and type tests of class instances.
#include "engine/core/object_model.h"

// Gives class instances their lifetime: the descriptor pointer in an object's first word selects
// the init, fini and getInterface that run on it. Creation allocates, stores that word and runs
// init; destruction runs fini, then frees. The byte variants wrap a range in a ByteSpan and pass
// it on as init's argument.
bool Object_rootInit(EngineHandle* /*engine*/, void* /*object*/, const void* /*arg*/) {
    return true;
}

void Object_rootFini(EngineHandle* /*engine*/, void* /*object*/) {}

const ClassDescriptor kRootClass = {
    sizeof(Object), nullptr, Object_rootInit, Object_rootFini, nullptr,
};

bool Object_construct(EngineHandle* engine, void* object, const ClassDescriptor* cls,
                      const void* arg) {
    // Set before init runs, so that code called from init can already find the class through
    // Object_classOf.
    static_cast<Object*>(object)->cls = cls;
    return cls->init(engine, object, arg);
}

bool Object_constructWithBytes(EngineHandle* engine, void* object, const ClassDescriptor* cls,
                               const void* data, u32 size) {
    const u8* begin = static_cast<const u8*>(data);
    // The span lives in this frame, so init must not keep a pointer to it; size 0 gives begin
    // equal to end.
    const ByteSpan span{begin, begin + size};
    return Object_construct(engine, object, cls, &span);
}

void* Object_create(EngineHandle* engine, const ClassDescriptor* cls, const void* arg) {
    void* object = Mem(engine)->alloc(engine, cls->instanceSize, 0, 0);
    if (object == nullptr) return nullptr;
    static_cast<Object*>(object)->cls = cls;
    if (!cls->init(engine, object, arg)) {
        // fini is not run here: a failing init must already have released whatever it acquired.
        Mem(engine)->free(engine, object);
        return nullptr;
    }
    return object;
}

void* Object_createWithBytes(EngineHandle* engine, const ClassDescriptor* cls, const void* data,
                             u32 size) {
    const u8* begin = static_cast<const u8*>(data);
    const ByteSpan span{begin, begin + size};
    return Object_create(engine, cls, &span);
}

void Object_destroy(EngineHandle* engine, void* object) {
    if (object == nullptr) return;
    const ClassDescriptor* cls = Object_classOf(object);
    if (cls->fini != nullptr) cls->fini(engine, object);
    Mem(engine)->free(engine, object);
}

bool Object_isKindOf(EngineHandle* /*engine*/, const void* object, const ClassDescriptor* cls) {
    // Walks from the most derived class towards the root, whose null base ends the loop. With C
    // derived from B and B from the root, testing a C object for B succeeds on the second step.
    // The object must not be null, since its first word is read.
    for (const ClassDescriptor* c = Object_classOf(object); c != nullptr; c = c->base) {
        if (c == cls) return true;
    }
    return false;
}

const void* Object_getInterface(EngineHandle* engine, void* object, u32 number) {
    const ClassDescriptor* cls = Object_classOf(object);
    if (cls->getInterface == nullptr) return nullptr;
    return cls->getInterface(engine, object, number);
}

// Slot 9.
const ObjectOps kObjectOps = {
    Object_rootInit,
    Object_rootFini,
    Object_constructWithBytes,
    Object_construct,
    Object_createWithBytes,
    Object_create,
    Object_destroy,
    Object_isKindOf,
};
