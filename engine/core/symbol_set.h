// symbol_set.h - a set of 16-bit character codes numbered densely in the
// order in which they are first seen (service slot 23, SymbolSetOps; its
// class descriptor in slot 58).
//
// A code's symbol id is its position in insertion order and never changes
// once given; a second array holds the ids sorted by code, so that a code is
// found by bisection. The set is the alphabet of the automata that the
// expression compiler builds and of the class bigram model. It is an object
// of the class system: create it with Object_create(kSymbolSetClass) or
// construct it in place inside another instance.
#ifndef QR_ENGINE_CORE_SYMBOL_SET_H
#define QR_ENGINE_CORE_SYMBOL_SET_H

#include "engine/core/engine.h"

struct ClassDescriptor;

// At most this many symbols, ids 0 to SYMBOL_SET_MAX_SYMBOLS - 1.
constexpr u32 SYMBOL_SET_MAX_SYMBOLS = 65535;

struct SymbolSet {
    const ClassDescriptor* cls;  // every object's descriptor word
    u16* codes;                  // codes in insertion order: codes[id]
    u16* order;                  // ids sorted by their code, ascending
    u16 count;                   // number of symbols
    u16 capacity;                // allocated length of both arrays
};

// Constructs an empty set: the root class's init, then both arrays NULL and
// count and capacity 0. arg is not used.
bool SymbolSet_init(EngineHandle* engine, SymbolSet* set, const void* arg);

// Frees both arrays (the pointers become NULL), then the root class's fini.
void SymbolSet_fini(EngineHandle* engine, SymbolSet* set);

// Looks a code up. True when it is present, with *position its place in
// `order` (so its id is order[*position]); false when it is not, with
// *position the place where it would be inserted. O(log n).
bool SymbolSet_find(EngineHandle* engine, SymbolSet* set, u16 code, u16* position);

// The code's symbol id (0 to 65534), the code being added with the next id
// when it is new. -1 on failure: QR_ERR_TABLE_FULL when the set already
// holds SYMBOL_SET_MAX_SYMBOLS codes, QR_ERR_OUT_OF_MEMORY when its arrays
// cannot grow; the set is unchanged then. Any non-negative result is an id.
i32 SymbolSet_intern(EngineHandle* engine, SymbolSet* set, u16 code);

// Makes room for n symbols; the arrays grow by half their length, or to n
// when that is more, never beyond SYMBOL_SET_MAX_SYMBOLS. False when memory
// runs out (error 1 recorded) or n is above SYMBOL_SET_MAX_SYMBOLS (error 7);
// the symbols are kept.
bool SymbolSet_reserve(EngineHandle* engine, SymbolSet* set, u32 n);

struct SymbolSetOps {
    bool (*init)(EngineHandle* engine, SymbolSet* set, const void* arg);
    void (*fini)(EngineHandle* engine, SymbolSet* set);
    bool (*find)(EngineHandle* engine, SymbolSet* set, u16 code, u16* position);
    i32 (*intern)(EngineHandle* engine, SymbolSet* set, u16 code);
};

extern const SymbolSetOps kSymbolSetOps;

// The class of symbol sets (slot 58): instance size sizeof(SymbolSet), base
// the root class, init SymbolSet_init, fini SymbolSet_fini.
extern const ClassDescriptor kSymbolSetClass;

// The symbol set's table in slot 23.
inline const SymbolSetOps* SymbolSetService(EngineHandle* engine) {
    return Service<SymbolSetOps>(engine, SLOT_SYMBOL_SET);
}

#endif  // QR_ENGINE_CORE_SYMBOL_SET_H
