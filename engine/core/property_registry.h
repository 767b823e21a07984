// property_registry.h - objects' parameters by id (service slot 20,
// PropertyRegistryOps).
//
// An object publishes its parameters through interface 4, a
// PropertyListInterface, as a static table of PropertyRecords. A
// PropertyRegistry collects the tables of several objects (a recognizer and
// its sub-objects) into one array sorted by id, so that the owner can answer
// reads and writes of any of them by id with a binary search. The registry
// holds pointers to static records and to their owners; it owns only its
// entry array. The first object registered under an id keeps it.
#ifndef QR_ENGINE_CORE_PROPERTY_REGISTRY_H
#define QR_ENGINE_CORE_PROPERTY_REGISTRY_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"

// One parameter of a class. set with a NULL value restores the default;
// get writes valueSize bytes to out. Class constructors call set(NULL) for
// every record of their own table.
struct PropertyRecord {
    u32 id;
    u32 valueSize;
    bool (*set)(EngineHandle* engine, void* object, const void* value);
    bool (*get)(EngineHandle* engine, void* object, void* out);
};

// Interface 4.
struct PropertyListInterface {
    u32 (*count)(EngineHandle* engine, void* object);
    const PropertyRecord* (*table)(EngineHandle* engine, void* object);
};

struct PropertyEntry {
    const PropertyRecord* record;
    void* owner;
};

struct PropertyRegistry {
    PropertyEntry* entries;  // sorted by record id, ascending (unsigned)
    u32 count;
    u32 capacity;
};

// Slot 20.
struct PropertyRegistryOps {
    void (*init)(EngineHandle* engine, PropertyRegistry* registry);
    void (*free)(EngineHandle* engine, PropertyRegistry* registry);
    void (*clear)(EngineHandle* engine, PropertyRegistry* registry);
    bool (*registerObject)(EngineHandle* engine, PropertyRegistry* registry, void* object);
    void (*unregisterObject)(EngineHandle* engine, PropertyRegistry* registry, void* object);
    bool (*set)(EngineHandle* engine, PropertyRegistry* registry, u32 id, const void* value);
    bool (*get)(EngineHandle* engine, PropertyRegistry* registry, u32 id, void* out);
};

extern const PropertyRegistryOps kPropertyRegistryOps;

// Sets all three fields to 0.
void PropertyRegistry_init(EngineHandle* engine, PropertyRegistry* registry);

// Frees the entry array and sets it to NULL; count and capacity are left as
// they are, so the registry must be initialised again before reuse.
void PropertyRegistry_free(EngineHandle* engine, PropertyRegistry* registry);

// Empties the registry and keeps its storage.
void PropertyRegistry_clear(EngineHandle* engine, PropertyRegistry* registry);

// Adds the records of the object's interface 4 (an object without it adds
// nothing and succeeds). A record whose id is already registered is
// skipped. Growth failure: false with 1 recorded; the records added before
// it stay.
bool PropertyRegistry_register(EngineHandle* engine, PropertyRegistry* registry, void* object);

// Removes the entries that the object owns; entries of the same ids owned
// by other objects stay.
void PropertyRegistry_unregister(EngineHandle* engine, PropertyRegistry* registry, void* object);

// Sets property id from value (NULL: the default, not probed). Unknown id:
// 4; value not readable for the record's size: 8; else the record's set.
bool PropertyRegistry_set(EngineHandle* engine, PropertyRegistry* registry, u32 id,
                          const void* value);

// Reads property id into out. Unknown id: 4; out not writable for the
// record's size (NULL included): 8. The valueSize bytes at out are cleared
// before the record's get runs.
bool PropertyRegistry_get(EngineHandle* engine, PropertyRegistry* registry, u32 id, void* out);

// Internal operations, exposed for the registry's tests.
bool PropertyRegistry_find(const PropertyRegistry* registry, u32 id, u32* position);
bool PropertyRegistry_insertAt(EngineHandle* engine, PropertyRegistry* registry, u32 position,
                               const PropertyRecord* record, void* owner);
bool PropertyRegistry_reserve(EngineHandle* engine, PropertyRegistry* registry, u32 n);
void PropertyRegistry_removeAt(PropertyRegistry* registry, u32 position);

#endif  // QR_ENGINE_CORE_PROPERTY_REGISTRY_H
