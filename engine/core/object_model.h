// object_model.h - the class system (service slot 9, ObjectOps).
//
// Every class is a static ClassDescriptor: the instance size, the base
// class, init and fini, and getInterface. Every instance starts with a
// pointer to its descriptor, followed by the fields of its class; a derived
// class's instance begins with its base's fields (single inheritance).
// Objects are created, constructed in place, destroyed and type-tested
// through the object service.
//
// Conventions every class follows:
//   - init first calls its base class's init (Object_rootInit for classes
//     derived from the root) and fails when that fails; fini releases the
//     class's own fields and calls its base's fini last;
//   - an init that fails after its base's init succeeded calls the base's
//     fini before it returns false, so that nothing acquired stays behind
//     (the object service calls only the most derived init and fini);
//   - instances are not cleared on allocation: init sets every field.
//
// A class with methods of its own declares a descriptor record that begins
// with a ClassDescriptor and lists the methods after it, for example
//   struct RegexNodeClass { ClassDescriptor cls; bool (*build)(...); };
// and an instance's methods are reached by converting its descriptor word to
// that record. An abstract class has NULL init and fini.
#ifndef QR_ENGINE_CORE_OBJECT_MODEL_H
#define QR_ENGINE_CORE_OBJECT_MODEL_H

#include "engine/core/engine.h"

struct ClassDescriptor;

using ObjectInitFn = bool (*)(EngineHandle* engine, void* object, const void* arg);
using ObjectFiniFn = void (*)(EngineHandle* engine, void* object);
// The interface of the given number, or NULL when the object lacks it.
using ObjectGetInterfaceFn = const void* (*)(EngineHandle* engine, void* object, u32 number);

struct ClassDescriptor {
    u32 instanceSize;             // bytes of an instance, descriptor word included
    const ClassDescriptor* base;  // NULL only for the root class
    ObjectInitFn init;
    ObjectFiniFn fini;
    ObjectGetInterfaceFn getInterface;  // NULL: the class publishes no interfaces
};

// The first word of every instance.
struct Object {
    const ClassDescriptor* cls;
};

// The argument that the ...WithBytes operations hand to init: the bytes
// [begin, end), on the caller's stack for the duration of the call.
struct ByteSpan {
    const u8* begin;
    const u8* end;
};

// Interface numbers in use.
constexpr u32 INTERFACE_INPUT = 0;
constexpr u32 INTERFACE_ATTACH = 3;
constexpr u32 INTERFACE_PROPERTY_LIST = 4;

// Slot 9.
struct ObjectOps {
    bool (*rootInit)(EngineHandle* engine, void* object, const void* arg);
    void (*rootFini)(EngineHandle* engine, void* object);
    bool (*constructWithBytes)(EngineHandle* engine, void* object, const ClassDescriptor* cls,
                               const void* data, u32 size);
    bool (*construct)(EngineHandle* engine, void* object, const ClassDescriptor* cls,
                      const void* arg);
    void* (*createWithBytes)(EngineHandle* engine, const ClassDescriptor* cls, const void* data,
                             u32 size);
    void* (*create)(EngineHandle* engine, const ClassDescriptor* cls, const void* arg);
    void (*destroy)(EngineHandle* engine, void* object);
    bool (*isKindOf)(EngineHandle* engine, const void* object, const ClassDescriptor* cls);
};

extern const ObjectOps kObjectOps;

// The root of every class: the descriptor word alone.
extern const ClassDescriptor kRootClass;

// The root class's init (returns true) and fini (does nothing); also the
// base calls of every class derived from the root.
bool Object_rootInit(EngineHandle* engine, void* object, const void* arg);
void Object_rootFini(EngineHandle* engine, void* object);

// Constructs an object in caller memory (a member of another instance, a
// local): sets the descriptor word, then returns cls->init(engine, object,
// arg). Such an object is finished by calling its class's fini directly,
// never with Object_destroy.
bool Object_construct(EngineHandle* engine, void* object, const ClassDescriptor* cls,
                      const void* arg);

// Object_construct with a ByteSpan over [data, data + size) as arg.
bool Object_constructWithBytes(EngineHandle* engine, void* object, const ClassDescriptor* cls,
                               const void* data, u32 size);

// Allocates cls->instanceSize bytes through the memory service (not
// cleared), sets the descriptor word and calls init. A failed allocation
// records 1; when init fails (having recorded its code), the memory is
// freed. Returns the object or NULL.
void* Object_create(EngineHandle* engine, const ClassDescriptor* cls, const void* arg);

// Object_create with a ByteSpan over [data, data + size) as arg.
void* Object_createWithBytes(EngineHandle* engine, const ClassDescriptor* cls, const void* data,
                             u32 size);

// Finishes an object from Object_create with its own class's fini and frees
// it. NULL does nothing.
void Object_destroy(EngineHandle* engine, void* object);

// Whether cls is the object's class or one of its bases.
bool Object_isKindOf(EngineHandle* engine, const void* object, const ClassDescriptor* cls);

// The object's descriptor, and its interface of the given number (NULL when
// the class has no getInterface or the object lacks that interface).
inline const ClassDescriptor* Object_classOf(const void* object) {
    return static_cast<const Object*>(object)->cls;
}
const void* Object_getInterface(EngineHandle* engine, void* object, u32 number);

#endif  // QR_ENGINE_CORE_OBJECT_MODEL_H
