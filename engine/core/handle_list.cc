// handle_list.cc - handle lists (service slot 5).
//
// A handle (resource, engine object, cursor, tracked block) is the address
// of a payload that the engine allocated in one of its lists, and it is
// valid exactly while the payload is in the list's used chain: every handle
// check is a linear search of one short list. Nodes come in blocks of four
// and are reused, never freed before the list is; the array of node blocks
// grows by one entry when it is full, which keeps the code small for lists
// that hold a few entries.
#include "engine/core/handle_list.h"

void HandleList_init(EngineHandle* /*engine*/, HandleList* list) {
    list->blocks = nullptr;
    list->blockCapacity = 0;
    list->blockCount = 0;
    list->freeNodes = nullptr;
    list->used = nullptr;
}

void HandleList_free(EngineHandle* engine, HandleList* list) {
    const MemoryOps* mem = Mem(engine);
    for (HandleListNode* node = list->used; node != nullptr; node = node->next) {
        mem->free(engine, node->payload);
        node->payload = nullptr;
    }
    for (u32 i = 0; i < list->blockCount; ++i) mem->free(engine, list->blocks[i]);
    mem->free(engine, list->blocks);
    list->blocks = nullptr;
}

// Adds one block of free nodes, growing the block array first when it is
// full. False when memory runs out.
static bool HandleList_addNodeBlock(EngineHandle* engine, HandleList* list) {
    const MemoryOps* mem = Mem(engine);
    if (list->blockCount == list->blockCapacity) {
        const u32 capacity = list->blockCount + 1;
        void* grown = mem->realloc(engine, list->blocks,
                                   capacity * static_cast<u32>(sizeof(HandleListNode*)), 0, 0);
        if (grown == nullptr) return false;
        list->blocks = static_cast<HandleListNode**>(grown);
        list->blockCapacity = capacity;
    }
    void* raw = mem->alloc(
        engine, HANDLE_LIST_NODES_PER_BLOCK * static_cast<u32>(sizeof(HandleListNode)), 0, 0);
    if (raw == nullptr) return false;
    HandleListNode* nodes = static_cast<HandleListNode*>(raw);
    for (u32 i = 0; i < HANDLE_LIST_NODES_PER_BLOCK; ++i) {
        nodes[i].payload = nullptr;
        nodes[i].next = i + 1 < HANDLE_LIST_NODES_PER_BLOCK ? &nodes[i + 1] : nullptr;
    }
    list->blocks[list->blockCount++] = nodes;
    list->freeNodes = nodes;
    return true;
}

void* HandleList_alloc(EngineHandle* engine, HandleList* list, u32 size) {
    if (list->freeNodes == nullptr && !HandleList_addNodeBlock(engine, list)) return nullptr;
    HandleListNode* node = list->freeNodes;
    void* payload = Mem(engine)->alloc(engine, size, 0, 0);
    if (payload == nullptr) return nullptr;
    node->payload = payload;
    list->freeNodes = node->next;
    node->next = list->used;
    list->used = node;
    return payload;
}

void HandleList_release(EngineHandle* engine, HandleList* list, void* payload) {
    if (payload == nullptr) return;
    HandleListNode* previous = nullptr;
    for (HandleListNode* node = list->used; node != nullptr; node = node->next) {
        if (node->payload != payload) {
            previous = node;
            continue;
        }
        Mem(engine)->free(engine, payload);
        node->payload = nullptr;
        if (previous == nullptr) {
            list->used = node->next;
        } else {
            previous->next = node->next;
        }
        node->next = list->freeNodes;
        list->freeNodes = node;
        return;
    }
}

bool HandleList_contains(EngineHandle* /*engine*/, HandleList* list, const void* payload) {
    if (payload == nullptr) return false;
    for (const HandleListNode* node = list->used; node != nullptr; node = node->next) {
        if (node->payload == payload) return true;
    }
    return false;
}

// Slot 5.
const HandleListOps kHandleListOps = {
    HandleList_init,
    HandleList_free,
    HandleList_alloc,
    HandleList_release,
    HandleList_contains,
};
