// code_stack.h - the code stack (service slot 39, CodeStackOps).
//
// A recognition engine assembles the label sequence of a list-result
// alternative on a CodeStack, a LIFO of 16-bit codes kept in chunks of 128
// values. Each chunk fills from its end (slot 127 down to 0); a new chunk
// goes in front of the others, so the head chunk holds the most recent
// values and index 0 is the value pushed last.
#ifndef QR_ENGINE_RECOGNITION_CODE_STACK_H
#define QR_ENGINE_RECOGNITION_CODE_STACK_H

#include "engine/core/engine.h"

constexpr u32 CODE_CHUNK_VALUES = 128;

struct CodeChunk {
    CodeChunk* next;  // the chunk of the older values
    u16 values[CODE_CHUNK_VALUES];
};

struct CodeStack {
    CodeChunk* head;  // NULL before the first push
    u32 freeSlots;    // unused slots of the head chunk (0 without chunks)
    u32 chunkCount;   // chunks in the chain, so that count is immediate
};

void CodeStack_init(EngineHandle* engine, CodeStack* stack);
// Frees every chunk; the stack is then empty without chunks.
void CodeStack_free(EngineHandle* engine, CodeStack* stack);
// Frees chunks from the head until one is left and keeps that one, empty,
// for the next pushes.
void CodeStack_clear(EngineHandle* engine, CodeStack* stack);
// False when a new chunk cannot be allocated (the memory service recorded
// QR_ERR_OUT_OF_MEMORY); the stack is then unchanged.
bool CodeStack_push(EngineHandle* engine, CodeStack* stack, u16 value);
u32 CodeStack_count(EngineHandle* engine, const CodeStack* stack);
// The value at index i (0 = the value pushed last); 0 when i is not below
// the count.
u16 CodeStack_at(EngineHandle* engine, const CodeStack* stack, u32 i);
// Whether the stack holds exactly the n codes, codes[i] at index i.
bool CodeStack_equals(EngineHandle* engine, const CodeStack* stack, const u16* codes, u32 n);

// Slot 39, in slot order.
struct CodeStackOps {
    void (*init)(EngineHandle* engine, CodeStack* stack);
    void (*free)(EngineHandle* engine, CodeStack* stack);
    void (*clear)(EngineHandle* engine, CodeStack* stack);
    bool (*push)(EngineHandle* engine, CodeStack* stack, u16 value);
    u32 (*count)(EngineHandle* engine, const CodeStack* stack);
    u16 (*at)(EngineHandle* engine, const CodeStack* stack, u32 i);
    bool (*equals)(EngineHandle* engine, const CodeStack* stack, const u16* codes, u32 n);
};

extern const CodeStackOps kCodeStackOps;

#endif  // QR_ENGINE_RECOGNITION_CODE_STACK_H
