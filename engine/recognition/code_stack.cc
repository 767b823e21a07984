// code_stack.cc - the code stack (service slot 39).
//
// Chunks are linked from the newest to the oldest. The stack keeps its
// chunk count beside the head so that count and at need no walk to learn
// how many chunks there are; at walks index / 128 chunks, and equals reads
// the chunks in one pass, so comparing a sequence costs its length.
#include "engine/recognition/code_stack.h"

void CodeStack_init(EngineHandle* /*engine*/, CodeStack* stack) {
    stack->head = nullptr;
    stack->freeSlots = 0;
    stack->chunkCount = 0;
}

void CodeStack_free(EngineHandle* engine, CodeStack* stack) {
    CodeChunk* chunk = stack->head;
    while (chunk != nullptr) {
        CodeChunk* older = chunk->next;
        Mem(engine)->free(engine, chunk);
        chunk = older;
    }
    CodeStack_init(engine, stack);
}

void CodeStack_clear(EngineHandle* engine, CodeStack* stack) {
    if (stack->head == nullptr) {
        stack->freeSlots = 0;
        return;
    }
    while (stack->head->next != nullptr) {
        CodeChunk* older = stack->head->next;
        Mem(engine)->free(engine, stack->head);
        stack->head = older;
    }
    stack->chunkCount = 1;
    stack->freeSlots = CODE_CHUNK_VALUES;
}

bool CodeStack_push(EngineHandle* engine, CodeStack* stack, u16 value) {
    if (stack->freeSlots == 0) {
        auto* chunk = static_cast<CodeChunk*>(Mem(engine)->alloc(engine, sizeof(CodeChunk), 0, 0));
        if (chunk == nullptr) return false;
        chunk->next = stack->head;
        stack->head = chunk;
        ++stack->chunkCount;
        stack->freeSlots = CODE_CHUNK_VALUES;
    }
    --stack->freeSlots;
    stack->head->values[stack->freeSlots] = value;
    return true;
}

u32 CodeStack_count(EngineHandle* /*engine*/, const CodeStack* stack) {
    return CODE_CHUNK_VALUES * stack->chunkCount - stack->freeSlots;
}

u16 CodeStack_at(EngineHandle* engine, const CodeStack* stack, u32 i) {
    if (i >= CodeStack_count(engine, stack)) return 0;
    const u32 a = i + stack->freeSlots;
    const CodeChunk* chunk = stack->head;
    for (u32 n = a / CODE_CHUNK_VALUES; n > 0; --n) chunk = chunk->next;
    return chunk->values[a % CODE_CHUNK_VALUES];
}

bool CodeStack_equals(EngineHandle* engine, const CodeStack* stack, const u16* codes, u32 n) {
    if (n != CodeStack_count(engine, stack)) return false;
    u32 i = 0;
    u32 slot = stack->freeSlots;
    for (const CodeChunk* chunk = stack->head; chunk != nullptr && i < n; chunk = chunk->next) {
        for (; slot < CODE_CHUNK_VALUES; ++slot, ++i) {
            if (chunk->values[slot] != codes[i]) return false;
        }
        slot = 0;
    }
    return true;
}

// Slot 39.
const CodeStackOps kCodeStackOps = {
    CodeStack_init,
    CodeStack_free,
    CodeStack_clear,
    CodeStack_push,
    CodeStack_count,
    CodeStack_at,
    CodeStack_equals,
};
