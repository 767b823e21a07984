// symbol_set.cc - dense numbering of 16-bit codes (service slot 23, class
// descriptor in slot 58).
//
// `codes` holds the codes in the order they were first interned, so a code's
// id is its index and never changes; `order` holds the ids sorted by code,
// and lookups bisect it (O(log n)). Interning a new code appends it to
// `codes` and inserts its id into `order` (O(n) for the move).
#include "engine/core/symbol_set.h"

#include <cstring>

#include "engine/core/object_model.h"

namespace {

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

bool InitObject(EngineHandle* engine, void* object, const void* arg) {
    return SymbolSet_init(engine, static_cast<SymbolSet*>(object), arg);
}

void FiniObject(EngineHandle* engine, void* object) {
    SymbolSet_fini(engine, static_cast<SymbolSet*>(object));
}

}  // namespace

bool SymbolSet_init(EngineHandle* engine, SymbolSet* set, const void* arg) {
    if (!Objects(engine)->rootInit(engine, set, arg)) return false;
    set->codes = nullptr;
    set->order = nullptr;
    set->count = 0;
    set->capacity = 0;
    return true;
}

void SymbolSet_fini(EngineHandle* engine, SymbolSet* set) {
    if (set->codes != nullptr) Mem(engine)->free(engine, set->codes);
    if (set->order != nullptr) Mem(engine)->free(engine, set->order);
    set->codes = nullptr;
    set->order = nullptr;
    Objects(engine)->rootFini(engine, set);
}

bool SymbolSet_find(EngineHandle* /*engine*/, SymbolSet* set, u16 code, u16* position) {
    u32 lo = 0;
    u32 hi = set->count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        const u16 c = set->codes[set->order[mid]];
        if (code < c) {
            hi = mid;
        } else if (code > c) {
            lo = mid + 1;
        } else {
            *position = static_cast<u16>(mid);
            return true;
        }
    }
    *position = static_cast<u16>(hi);
    return false;
}

bool SymbolSet_reserve(EngineHandle* engine, SymbolSet* set, u32 n) {
    if (set->capacity >= n) return true;
    // Grow by half (computed in 32 bits, so that large sets keep growing
    // geometrically), never beyond the largest set.
    u32 capacity = set->capacity + set->capacity / 2u;
    if (capacity < n) capacity = n;
    if (capacity > SYMBOL_SET_MAX_SYMBOLS) capacity = SYMBOL_SET_MAX_SYMBOLS;
    if (capacity < n) {  // more than a set can hold
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    const u32 bytes = capacity * static_cast<u32>(sizeof(u16));
    auto* codes = static_cast<u16*>(Mem(engine)->realloc(engine, set->codes, bytes, 0, 0));
    if (codes == nullptr) return false;
    set->codes = codes;
    auto* order = static_cast<u16*>(Mem(engine)->realloc(engine, set->order, bytes, 0, 0));
    if (order == nullptr) return false;
    set->order = order;
    set->capacity = static_cast<u16>(capacity);
    return true;
}

i32 SymbolSet_intern(EngineHandle* engine, SymbolSet* set, u16 code) {
    u16 position = 0;
    if (SymbolSet_find(engine, set, code, &position)) return set->order[position];
    if (set->count >= SYMBOL_SET_MAX_SYMBOLS) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return -1;
    }
    if (!SymbolSet_reserve(engine, set, set->count + 1u)) return -1;
    const u16 id = set->count;
    set->codes[id] = code;
    std::memmove(set->order + position + 1, set->order + position,
                 (id - position) * sizeof(u16));
    set->order[position] = id;
    set->count = static_cast<u16>(id + 1);
    return id;
}

// slot 23
const SymbolSetOps kSymbolSetOps = {
    SymbolSet_init,
    SymbolSet_fini,
    SymbolSet_find,
    SymbolSet_intern,
};

// slot 58
const ClassDescriptor kSymbolSetClass = {
    sizeof(SymbolSet),
    &kRootClass,
    InitObject,
    FiniObject,
    nullptr,
};
