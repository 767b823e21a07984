// property_registry.cc - the property registry (service slot 20,
// PropertyRegistryOps): the property tables of several objects in one array
// sorted by id.
#include "engine/core/property_registry.h"

namespace {

// Keeps parameter records from several objects in one id-sorted array and routes each read or
// write by id to the object that owns the record. Registration walks an object's table, and a
// binary search yields either the existing entry or the slot where a new one keeps the order.
// Lookups depend on that order, so entries should be added and removed through the insert and
// remove helpers. Each entry pairs a record with its owner, whose pointer is handed back to the
// record's callbacks.
const PropertyListInterface* PropertyList(EngineHandle* engine, void* object) {
    return static_cast<const PropertyListInterface*>(
        Object_getInterface(engine, object, INTERFACE_PROPERTY_LIST));
}

}  // namespace

void PropertyRegistry_init(EngineHandle* /*engine*/, PropertyRegistry* registry) {
    registry->entries = nullptr;
    registry->count = 0;
    registry->capacity = 0;
}

void PropertyRegistry_free(EngineHandle* engine, PropertyRegistry* registry) {
    if (registry->entries != nullptr) Mem(engine)->free(engine, registry->entries);
    registry->entries = nullptr;
}

void PropertyRegistry_clear(EngineHandle* /*engine*/, PropertyRegistry* registry) {
    registry->count = 0;
}

// On a miss, position receives the insertion point, the index of the first larger id. With ids 10,
// 20, 30 and a search for 25, the range shrinks from [0, 3) to [2, 3) to [2, 2), giving position
// 2. An empty registry gives 0 without touching entries, which may be null.
bool PropertyRegistry_find(const PropertyRegistry* registry, u32 id, u32* position) {
    u32 lo = 0;
    u32 hi = registry->count;
    while (lo < hi) {
        // Halving the distance rather than the sum keeps the u32 arithmetic from wrapping.
        const u32 mid = lo + (hi - lo) / 2;
        const u32 midId = registry->entries[mid].record->id;
        if (id < midId) {
            hi = mid;
        } else if (id > midId) {
            lo = mid + 1;
        } else {
            *position = mid;
            return true;
        }
    }
    *position = hi;
    return false;
}

bool PropertyRegistry_reserve(EngineHandle* engine, PropertyRegistry* registry, u32 n) {
    if (registry->capacity >= n) return true;
    // Growth is by half, in 64 bits so that neither the sum nor the byte count wraps. Small
    // capacities gain nothing from the half, so n takes over: asking for one more each time gives
    // 1, 2, 3, 4, 6, 9.
    u64 grown = static_cast<u64>(registry->capacity) + registry->capacity / 2;
    if (grown < n) grown = n;
    const u64 bytes = grown * sizeof(PropertyEntry);
    if (bytes > 0xFFFFFFFFu) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    void* entries = Mem(engine)->realloc(engine, registry->entries, static_cast<u32>(bytes), 0, 0);
    if (entries == nullptr) return false;
    // The fields change only after the allocation succeeds, so a failure leaves the recorded
    // pointer and capacity as they were.
    registry->entries = static_cast<PropertyEntry*>(entries);
    registry->capacity = static_cast<u32>(grown);
    return true;
}

// position must come from a failed find on the unchanged registry, at most count; any other value
// breaks the sort order.
bool PropertyRegistry_insertAt(EngineHandle* engine, PropertyRegistry* registry, u32 position,
                               const PropertyRecord* record, void* owner) {
    if (!PropertyRegistry_reserve(engine, registry, registry->count + 1)) return false;
    // The ranges overlap, hence memmove. Inserting at 1 of 3 entries moves two of them up;
    // inserting at count moves nothing.
    if (position < registry->count) {
        engine->data->routines.memmove(registry->entries + position + 1,
                                       registry->entries + position,
                                       (registry->count - position) * sizeof(PropertyEntry));
    }
    registry->entries[position] = PropertyEntry{record, owner};
    ++registry->count;
    return true;
}

// Requires position < count, since the count is decremented unconditionally. Capacity stays for
// later inserts.
void PropertyRegistry_removeAt(PropertyRegistry* registry, u32 position) {
    for (u32 i = position; i + 1 < registry->count; ++i) {
        registry->entries[i] = registry->entries[i + 1];
    }
    --registry->count;
}

bool PropertyRegistry_register(EngineHandle* engine, PropertyRegistry* registry, void* object) {
    const PropertyListInterface* list = PropertyList(engine, object);
    if (list == nullptr) return true;
    const PropertyRecord* table = list->table(engine, object);
    const u32 n = list->count(engine, object);
    for (u32 i = 0; i < n; ++i) {
        u32 position = 0;
        // The search is repeated for each record because every insertion shifts the positions
        // after it.
        if (PropertyRegistry_find(registry, table[i].id, &position)) continue;
        // The entry keeps the address of the table element, so the table must stay in place as
        // long as the entry does.
        if (!PropertyRegistry_insertAt(engine, registry, position, &table[i], object)) {
            return false;
        }
    }
    return true;
}

// The table is fetched from the object again, so call this while the object can still answer its
// interface. A record skipped earlier as a duplicate is not brought in when its id is freed; that
// object has to be registered again.
void PropertyRegistry_unregister(EngineHandle* engine, PropertyRegistry* registry, void* object) {
    const PropertyListInterface* list = PropertyList(engine, object);
    if (list == nullptr) return;
    const PropertyRecord* table = list->table(engine, object);
    const u32 n = list->count(engine, object);
    for (u32 i = 0; i < n; ++i) {
        u32 position = 0;
        if (PropertyRegistry_find(registry, table[i].id, &position) &&
            registry->entries[position].owner == object) {
            PropertyRegistry_removeAt(registry, position);
        }
    }
}

bool PropertyRegistry_set(EngineHandle* engine, PropertyRegistry* registry, u32 id,
                          const void* value) {
    u32 position = 0;
    if (!PropertyRegistry_find(registry, id, &position)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const PropertyEntry& entry = registry->entries[position];
    // The record, not the caller, determines how many bytes are probed.
    if (value != nullptr && !Api(engine)->isReadable(value, entry.record->valueSize)) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return false;
    }
    return entry.record->set(engine, entry.owner, value);
}

bool PropertyRegistry_get(EngineHandle* engine, PropertyRegistry* registry, u32 id, void* out) {
    u32 position = 0;
    if (!PropertyRegistry_find(registry, id, &position)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const PropertyEntry& entry = registry->entries[position];
    if (!Api(engine)->isWritable(out, entry.record->valueSize)) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return false;
    }
    // Bytes that the record's get leaves unwritten therefore read as zero, even when it returns
    // false.
    engine->data->routines.memset(out, 0, entry.record->valueSize);
    return entry.record->get(engine, entry.owner, out);
}

// Slot 20.
const PropertyRegistryOps kPropertyRegistryOps = {
    PropertyRegistry_init,
    PropertyRegistry_free,
    PropertyRegistry_clear,
    PropertyRegistry_register,
    PropertyRegistry_unregister,
    PropertyRegistry_set,
    PropertyRegistry_get,
};
