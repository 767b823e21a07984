// linked_trie.cc - the LinkedTrie: the editable word trie of a lexicon, its
// sorted alphabet, merging, counting and breadth-first linearisation.
//
// Nodes come from blocks of TRIE_BLOCK_NODES slots and never move. Siblings
// are kept in ascending order of code. A node with TRIE_INDEX_THRESHOLD or
// more children has them in the trie's child index, a hash table keyed by
// (parent, code), so that finding a child costs O(1) instead of a walk along
// a long sibling list, and the place of a new child is found by probing the
// codes just below it in the alphabet (at most as many probes as the node has
// children, then a walk). Insertion is then O(word length) per word for any
// alphabet; the linear walks are kept for the short lists where they are
// cheapest.
//
// Walks over a subtree never recurse: countWords and maxDepth thread the
// subtree through its sibling links (Morris' traversal over the first-child /
// next-sibling binary tree, O(n), no memory, every link restored), merge and
// copy use an explicit stack from the memory service.
#include "engine/linguistic/linked_trie.h"

#include <cstring>

namespace {

// A temporary flag of LinkedTrie_restore: this node is the last child of
// its parent. Cleared before restore returns.
constexpr u16 TRIE_LAST_CHILD_MARK = 0x4000;

// ---- Node slots -------------------------------------------------------------------

TrieNode* TakeSlot(EngineHandle* engine, LinkedTrie* trie) {
    TrieBlock* block = trie->blocks;
    if (block == nullptr || block->used == TRIE_BLOCK_NODES) {
        auto* fresh = static_cast<TrieBlock*>(Mem(engine)->alloc(engine, sizeof(TrieBlock), 0, 0));
        if (fresh == nullptr) {
            return nullptr;
        }
        fresh->next = block;
        fresh->used = 0;
        trie->blocks = fresh;
        block = fresh;
    }
    return &block->nodes[block->used++];
}

// Gives back the slot that TakeSlot handed out last, so that no node slot
// in use is ever left outside the trie.
void GiveBackSlot(LinkedTrie* trie, TrieNode* node) {
    TrieBlock* block = trie->blocks;
    if (block != nullptr && block->used > 0 && node == &block->nodes[block->used - 1]) {
        --block->used;
    }
}

void InitNode(TrieNode* node, u16 label, u8 final, u8 value1, u8 value2) {
    node->next = nullptr;
    node->firstChild = nullptr;
    node->label = label;
    node->flags = final ? TRIE_FINAL : 0;
    node->childCount = 0;
    node->value1 = value1;
    node->value2 = value2;
}

// ---- Child index ----------------------------------------------------------------------

u32 IndexHash(const TrieNode* parent, u16 label) {
    u64 key = static_cast<u64>(reinterpret_cast<uintptr_t>(parent)) * 0x9E3779B97F4A7C15ull;
    key ^= static_cast<u64>(label) * 0xC2B2AE3D27D4EB4Full;
    key ^= key >> 31;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 29;
    return static_cast<u32>(key);
}

bool IsIndexed(const LinkedTrie* trie, const TrieNode* node) {
    return node->childCount >= TRIE_INDEX_THRESHOLD && trie->index != nullptr;
}

TrieNode* IndexFind(const LinkedTrie* trie, const TrieNode* parent, u16 label) {
    u32 mask = trie->indexCapacity - 1;
    for (u32 at = IndexHash(parent, label) & mask;; at = (at + 1) & mask) {
        const TrieIndexEntry& entry = trie->index[at];
        if (entry.parent == nullptr) {
            return nullptr;
        }
        if (entry.parent == parent && entry.child->label == label) {
            return entry.child;
        }
    }
}

// Enters a child; room was reserved.
void IndexPut(LinkedTrie* trie, TrieNode* parent, TrieNode* child) {
    u32 mask = trie->indexCapacity - 1;
    u32 at = IndexHash(parent, child->label) & mask;
    while (trie->index[at].parent != nullptr) {
        at = (at + 1) & mask;
    }
    trie->index[at].parent = parent;
    trie->index[at].child = child;
    ++trie->indexCount;
}

// Makes room for extra more entries, keeping the table at most half full.
bool IndexReserve(EngineHandle* engine, LinkedTrie* trie, u32 extra) {
    u64 need = (static_cast<u64>(trie->indexCount) + extra) * 2u;
    if (need <= trie->indexCapacity) {
        return true;
    }
    u64 capacity = trie->indexCapacity == 0 ? 64u : trie->indexCapacity;
    while (capacity < need) {
        capacity *= 2u;
    }
    if (capacity * sizeof(TrieIndexEntry) > 0xFFFFFFFFull) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    auto* fresh = static_cast<TrieIndexEntry*>(
        Mem(engine)->calloc(engine, static_cast<u32>(capacity * sizeof(TrieIndexEntry)), 0, 0));
    if (fresh == nullptr) {
        return false;
    }
    TrieIndexEntry* old = trie->index;
    u32 oldCapacity = trie->indexCapacity;
    trie->index = fresh;
    trie->indexCapacity = static_cast<u32>(capacity);
    trie->indexCount = 0;
    for (u32 i = 0; i < oldCapacity; ++i) {
        if (old[i].parent != nullptr) {
            IndexPut(trie, old[i].parent, old[i].child);
        }
    }
    if (old != nullptr) {
        Mem(engine)->free(engine, old);
    }
    return true;
}

// Reserves the index room that linking one more child to parent needs.
bool ReserveForChild(EngineHandle* engine, LinkedTrie* trie, const TrieNode* parent) {
    u32 after = static_cast<u32>(parent->childCount) + 1u;
    if (after < TRIE_INDEX_THRESHOLD) {
        return true;
    }
    return IndexReserve(engine, trie, after == TRIE_INDEX_THRESHOLD ? after : 1u);
}

// Links child after prev (NULL: first) among parent's children; the index
// room was reserved with ReserveForChild.
void LinkChild(LinkedTrie* trie, TrieNode* parent, TrieNode* prev, TrieNode* child) {
    if (prev != nullptr) {
        child->next = prev->next;
        prev->next = child;
    } else {
        child->next = parent->firstChild;
        parent->firstChild = child;
    }
    ++parent->childCount;
    if (parent->childCount > TRIE_INDEX_THRESHOLD) {
        IndexPut(trie, parent, child);
    } else if (parent->childCount == TRIE_INDEX_THRESHOLD) {
        for (TrieNode* c = parent->firstChild; c != nullptr; c = c->next) {
            IndexPut(trie, parent, c);
        }
    }
}

// The child of parent with the code, or NULL. For a node without index the
// walk stops at the first larger code and gives the child to link a new
// one after (*prev, *prevKnown = true); an indexed node leaves the place to
// Predecessor.
TrieNode* FindChild(const LinkedTrie* trie, TrieNode* parent, u16 label, TrieNode** prev,
                    bool* prevKnown) {
    if (IsIndexed(trie, parent)) {
        *prevKnown = false;
        *prev = nullptr;
        return IndexFind(trie, parent, label);
    }
    TrieNode* before = nullptr;
    TrieNode* child = parent->firstChild;
    while (child != nullptr && child->label < label) {
        before = child;
        child = child->next;
    }
    *prevKnown = true;
    *prev = before;
    return (child != nullptr && child->label == label) ? child : nullptr;
}

// The child of an indexed parent after which a new child with the code
// goes (NULL: first). The code is in the alphabet and not among the
// children. Probes the alphabet codes below it, then walks.
TrieNode* Predecessor(const LinkedTrie* trie, TrieNode* parent, u16 label) {
    TrieNode* first = parent->firstChild;
    if (first == nullptr || label < first->label) {
        return nullptr;
    }
    i32 at = LinkedTrie_findSymbol(trie, label);
    u32 probes = 0;
    while (at > 0 && probes < parent->childCount) {
        --at;
        ++probes;
        u16 code = trie->symbols[at];
        if (code < first->label) {
            break;
        }
        TrieNode* found = IndexFind(trie, parent, code);
        if (found != nullptr) {
            return found;
        }
    }
    TrieNode* before = first;
    while (before->next != nullptr && before->next->label < label) {
        before = before->next;
    }
    return before;
}

// ---- Find or add, copy, merge (the node kind decides the values) ------------------------

TrieNode* FindOrAdd(EngineHandle* engine, LinkedTrie* trie, TrieNode* parent, u16 label, u8 final,
                    u8 value1, u8 value2) {
    TrieNode* prev = nullptr;
    bool prevKnown = false;
    TrieNode* child = FindChild(trie, parent, label, &prev, &prevKnown);
    if (child != nullptr) {
        if (final) {
            child->flags |= TRIE_FINAL;
            child->value1 = value1;
            child->value2 = value2;
        }
        return child;
    }
    TrieNode* node = TakeSlot(engine, trie);
    if (node == nullptr) {
        return nullptr;
    }
    InitNode(node, label, final, value1, value2);
    u16 symbol = 0;
    if (!LinkedTrie_addSymbol(engine, trie, label, &symbol) ||
        !ReserveForChild(engine, trie, parent)) {
        GiveBackSlot(trie, node);
        return nullptr;
    }
    if (!prevKnown) {
        prev = Predecessor(trie, parent, label);
    }
    LinkChild(trie, parent, prev, node);
    return node;
}

// Values a node of the given kind carries: kind 0 none, 1 the first, 2 and
// above both.
u8 KeepValue1(u8 kind, u8 value) { return kind >= 1 ? value : 0; }
u8 KeepValue2(u8 kind, u8 value) { return kind >= 2 ? value : 0; }

TrieNode* CopyNode(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source, u8 kind) {
    TrieNode* node = TakeSlot(engine, trie);
    if (node == nullptr) {
        return nullptr;
    }
    InitNode(node, source->label, 0, KeepValue1(kind, source->value1),
             KeepValue2(kind, source->value2));
    node->flags = source->flags;
    return node;
}

// Copies a subtree with an explicit stack; the copy keeps the children's
// order. Unlinked on return; on failure the partial copy stays in the
// blocks, unlinked.
TrieNode* CopySubtree(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source, u8 kind) {
    struct Frame {
        const TrieNode* nextSource;  // the next source child to copy
        TrieNode* copy;              // its parent's copy
        TrieNode* last;              // the copy's last child so far
    };
    TrieNode* top = CopyNode(engine, trie, source, kind);
    if (top == nullptr) {
        return nullptr;
    }
    WalkStack<Frame> stack;
    bool ok = stack.push(engine, Frame{source->firstChild, top, nullptr});
    while (ok && !stack.empty()) {
        Frame& frame = stack.top();
        if (frame.nextSource == nullptr) {
            stack.pop();
            continue;
        }
        const TrieNode* child = frame.nextSource;
        frame.nextSource = child->next;
        TrieNode* parent = frame.copy;
        TrieNode* copy = CopyNode(engine, trie, child, kind);
        if (copy == nullptr) {
            ok = false;
            break;
        }
        if (!ReserveForChild(engine, trie, parent)) {
            GiveBackSlot(trie, copy);
            ok = false;
            break;
        }
        LinkChild(trie, parent, frame.last, copy);
        frame.last = copy;
        if (child->firstChild != nullptr) {
            ok = stack.push(engine, Frame{child->firstChild, copy, nullptr});
        }
    }
    stack.release(engine);
    return ok ? top : nullptr;
}

bool MergeNodes(EngineHandle* engine, LinkedTrie* trie, TrieNode* node, const TrieNode* source,
                u8 kind) {
    struct Frame {
        TrieNode* target;
        const TrieNode* nextSource;  // the next child of the source node to merge
    };
    WalkStack<Frame> stack;
    bool ok = stack.push(engine, Frame{node, source->firstChild});
    while (ok && !stack.empty()) {
        Frame& frame = stack.top();
        if (frame.nextSource == nullptr) {
            stack.pop();
            continue;
        }
        const TrieNode* child = frame.nextSource;
        frame.nextSource = child->next;
        TrieNode* target = frame.target;
        TrieNode* prev = nullptr;
        bool prevKnown = false;
        TrieNode* match = FindChild(trie, target, child->label, &prev, &prevKnown);
        if (match != nullptr) {
            match->flags |= static_cast<u16>(child->flags & TRIE_FINAL);
            if (child->firstChild != nullptr) {
                ok = stack.push(engine, Frame{match, child->firstChild});
            }
            continue;
        }
        TrieNode* copy = CopySubtree(engine, trie, child, kind);
        if (copy == nullptr || !ReserveForChild(engine, trie, target)) {
            ok = false;
            break;
        }
        if (!prevKnown) {
            prev = Predecessor(trie, target, child->label);
        }
        LinkChild(trie, target, prev, copy);
    }
    stack.release(engine);
    return ok;
}

}  // namespace

// ---- Life ----------------------------------------------------------------------------

bool LinkedTrie_init(EngineHandle* engine, LinkedTrie* trie, u8 nodeKind) {
    std::memset(trie, 0, sizeof(*trie));
    trie->nodeKind = nodeKind;
    TrieNode* root = TakeSlot(engine, trie);
    if (root == nullptr) {
        return false;
    }
    InitNode(root, 0, 0, 0, 0);
    trie->root = root;
    return true;
}

void LinkedTrie_free(EngineHandle* engine, LinkedTrie* trie) {
    TrieBlock* block = trie->blocks;
    while (block != nullptr) {
        TrieBlock* older = block->next;
        Mem(engine)->free(engine, block);
        block = older;
    }
    if (trie->symbols != nullptr) {
        Mem(engine)->free(engine, trie->symbols);
    }
    if (trie->index != nullptr) {
        Mem(engine)->free(engine, trie->index);
    }
    u8 kind = trie->nodeKind;
    std::memset(trie, 0, sizeof(*trie));
    trie->nodeKind = kind;
}

void LinkedTrie_dropIndex(EngineHandle* engine, LinkedTrie* trie) {
    if (trie->index != nullptr) {
        Mem(engine)->free(engine, trie->index);
    }
    trie->index = nullptr;
    trie->indexCapacity = 0;
    trie->indexCount = 0;
}

// ---- Alphabet ------------------------------------------------------------------------------

i32 LinkedTrie_findSymbol(const LinkedTrie* trie, u16 code) {
    u32 low = 0;
    u32 high = trie->symbolCount;
    while (low < high) {
        u32 middle = (low + high) / 2;
        u16 at = trie->symbols[middle];
        if (code < at) {
            high = middle;
        } else if (code > at) {
            low = middle + 1;
        } else {
            return static_cast<i32>(middle);
        }
    }
    return -1;
}

bool LinkedTrie_addSymbol(EngineHandle* engine, LinkedTrie* trie, u16 code, u16* index) {
    u32 low = 0;
    u32 high = trie->symbolCount;
    while (low < high) {
        u32 middle = (low + high) / 2;
        u16 at = trie->symbols[middle];
        if (code < at) {
            high = middle;
        } else if (code > at) {
            low = middle + 1;
        } else {
            *index = static_cast<u16>(middle);
            return true;
        }
    }
    u32 count = trie->symbolCount;
    if (count >= TRIE_MAX_SYMBOLS) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    if (count + 1 >= trie->capacity) {
        u32 capacity = trie->capacity + TRIE_ALPHABET_STEP;
        void* grown = Mem(engine)->realloc(engine, trie->symbols, capacity * 2u, 0, 0);
        if (grown == nullptr) {
            return false;
        }
        trie->symbols = static_cast<u16*>(grown);
        trie->capacity = capacity;
    }
    std::memmove(trie->symbols + low + 1, trie->symbols + low, (count - low) * 2u);
    trie->symbols[low] = code;
    trie->symbolCount = static_cast<u16>(count + 1);
    *index = static_cast<u16>(low);
    return true;
}

bool LinkedTrie_mergeAlphabet(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie* other) {
    for (u32 i = 0; i < other->symbolCount; ++i) {
        u16 index = 0;
        if (!LinkedTrie_addSymbol(engine, trie, other->symbols[i], &index)) {
            return false;
        }
    }
    return true;
}

// ---- Members by node kind ------------------------------------------------------------------

TrieNode* LinkedTrie_findOrAddChild0(EngineHandle* engine, LinkedTrie* trie, TrieNode* parent,
                                     u16 label, u8 final) {
    return FindOrAdd(engine, trie, parent, label, final, 0, 0);
}
TrieNode* LinkedTrie_findOrAddChild1(EngineHandle* engine, LinkedTrie* trie, TrieNode* parent,
                                     u16 label, u8 final, u8 value1) {
    return FindOrAdd(engine, trie, parent, label, final, value1, 0);
}
TrieNode* LinkedTrie_findOrAddChild2(EngineHandle* engine, LinkedTrie* trie, TrieNode* parent,
                                     u16 label, u8 final, u8 value1, u8 value2) {
    return FindOrAdd(engine, trie, parent, label, final, value1, value2);
}

TrieNode* LinkedTrie_allocNode0(EngineHandle* engine, LinkedTrie* trie) {
    return TakeSlot(engine, trie);
}
TrieNode* LinkedTrie_allocNode1(EngineHandle* engine, LinkedTrie* trie) {
    return TakeSlot(engine, trie);
}
TrieNode* LinkedTrie_allocNode2(EngineHandle* engine, LinkedTrie* trie) {
    return TakeSlot(engine, trie);
}

void LinkedTrie_initNode0(EngineHandle*, LinkedTrie*, TrieNode* node, u16 label, u8 final) {
    InitNode(node, label, final, 0, 0);
}
void LinkedTrie_initNode1(EngineHandle*, LinkedTrie*, TrieNode* node, u16 label, u8 final,
                          u8 value1) {
    InitNode(node, label, final, value1, 0);
}
void LinkedTrie_initNode2(EngineHandle*, LinkedTrie*, TrieNode* node, u16 label, u8 final,
                          u8 value1, u8 value2) {
    InitNode(node, label, final, value1, value2);
}

bool LinkedTrie_mergeNodes0(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                            const LinkedTrie*, const TrieNode* source) {
    return MergeNodes(engine, trie, node, source, 0);
}
bool LinkedTrie_mergeNodes1(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                            const LinkedTrie*, const TrieNode* source) {
    return MergeNodes(engine, trie, node, source, 1);
}
bool LinkedTrie_mergeNodes2(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                            const LinkedTrie*, const TrieNode* source) {
    return MergeNodes(engine, trie, node, source, 2);
}

TrieNode* LinkedTrie_copySubtree0(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie*,
                                  const TrieNode* source) {
    return CopySubtree(engine, trie, source, 0);
}
TrieNode* LinkedTrie_copySubtree1(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie*,
                                  const TrieNode* source) {
    return CopySubtree(engine, trie, source, 1);
}
TrieNode* LinkedTrie_copySubtree2(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie*,
                                  const TrieNode* source) {
    return CopySubtree(engine, trie, source, 2);
}

TrieNode* LinkedTrie_copyNode0(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source) {
    return CopyNode(engine, trie, source, 0);
}
TrieNode* LinkedTrie_copyNode1(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source) {
    return CopyNode(engine, trie, source, 1);
}
TrieNode* LinkedTrie_copyNode2(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source) {
    return CopyNode(engine, trie, source, 2);
}

// ---- Insert and merge ------------------------------------------------------------------------

TrieNode* LinkedTrie_insert(EngineHandle* engine, LinkedTrie* trie, TrieNode* start,
                            const u16* codes, u32 count, u8 final, u8 value1, u8 value2) {
    if (codes == nullptr || count == 0) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return nullptr;
    }
    TrieNode* node = start != nullptr ? start : trie->root;
    u8 kind = trie->nodeKind;
    for (u32 i = 0; i < count && node != nullptr; ++i) {
        bool last = i + 1 == count;
        u8 f = last ? final : 0;
        u8 v1 = last ? value1 : 0;
        u8 v2 = last ? value2 : 0;
        if (kind == 0) {
            node = LinkedTrie_findOrAddChild0(engine, trie, node, codes[i], f);
        } else if (kind == 1) {
            node = LinkedTrie_findOrAddChild1(engine, trie, node, codes[i], f, v1);
        } else {
            node = LinkedTrie_findOrAddChild2(engine, trie, node, codes[i], f, v1, v2);
        }
    }
    return node;
}

bool LinkedTrie_merge(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                      const LinkedTrie* other, const TrieNode* otherNode) {
    if (trie->nodeKind != other->nodeKind) {
        RecordError(engine, QR_ERR_INCOMPATIBLE_VALUE);
        return false;
    }
    // A trie merged into itself would read sibling lists that the merge is
    // extending, without end when the target lies inside the source.
    if (trie == other) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    if (!LinkedTrie_mergeAlphabet(engine, trie, other)) {
        return false;
    }
    TrieNode* target = node != nullptr ? node : trie->root;
    const TrieNode* source = otherNode != nullptr ? otherNode : other->root;
    switch (trie->nodeKind) {
        case 0: return LinkedTrie_mergeNodes0(engine, trie, target, other, source);
        case 1: return LinkedTrie_mergeNodes1(engine, trie, target, other, source);
        default: return LinkedTrie_mergeNodes2(engine, trie, target, other, source);
    }
}

// ---- Linearize and restore -----------------------------------------------------------------

u32 LinkedTrie_linearize(EngineHandle*, LinkedTrie* trie) {
    TrieNode* tail = trie->root;
    u32 count = 0;
    for (TrieNode* node = trie->root; node != nullptr; node = node->next) {
        ++count;
        if (node == trie->root) {
            node->label = 0;
        } else {
            i32 index = LinkedTrie_findSymbol(trie, node->label);
            node->label = static_cast<u16>(index < 0 ? 0 : index);
        }
        if (node->firstChild != nullptr) {
            tail->next = node->firstChild;
            u32 children = 0;
            TrieNode* last = node->firstChild;
            for (TrieNode* child = node->firstChild; child != nullptr; child = child->next) {
                ++children;
                last = child;
            }
            node->childCount = static_cast<u16>(children);
            tail = last;
        } else {
            node->childCount = 0;
        }
    }
    return count;
}

// The breadth-first chain runs through every node; the children of a node
// are the childCount nodes from its first child on (firstChild is never
// touched by linearize). Walking the chain, each node marks its last child,
// whose chain link is cut back to the end of its sibling list when the walk
// passes it; the labels go back from alphabet indexes to codes.
void LinkedTrie_restore(EngineHandle*, LinkedTrie* trie) {
    TrieNode* node = trie->root;
    while (node != nullptr) {
        TrieNode* following = node->next;
        if (node == trie->root) {
            node->next = nullptr;
            node->label = 0;
        } else {
            if (node->flags & TRIE_LAST_CHILD_MARK) {
                node->flags = static_cast<u16>(node->flags & ~TRIE_LAST_CHILD_MARK);
                node->next = nullptr;
            }
            node->label = node->label < trie->symbolCount ? trie->symbols[node->label] : 0;
        }
        if (node->childCount > 0) {
            TrieNode* last = node->firstChild;
            for (u32 i = 1; i < node->childCount; ++i) {
                last = last->next;
            }
            last->flags |= TRIE_LAST_CHILD_MARK;
        }
        node = following;
    }
}

// ---- Counting ----------------------------------------------------------------------------

// Morris' threaded traversal of the subtree below top over the binary tree
// (left = first child, right = next sibling): the last child of a node gets
// a temporary link back to its parent while the node's children are
// visited. Every node is visited once in pre-order with its depth (top's
// children at 1); every link is restored. O(n) time, no memory.
template <typename Visit>
void ThreadedWalk(TrieNode* top, Visit visit) {
    TrieNode* current = top->firstChild;
    u32 depth = 1;
    while (current != nullptr) {
        if (current->firstChild == nullptr) {
            visit(current, depth);
            current = current->next;  // a sibling, or a thread up to the parent
            continue;
        }
        TrieNode* last = current->firstChild;
        while (last->next != nullptr && last->next != current) {
            last = last->next;
        }
        if (last->next == nullptr) {
            visit(current, depth);
            last->next = current;
            current = current->firstChild;
            ++depth;
        } else {
            // Back from the children through the thread.
            last->next = nullptr;
            --depth;
            current = current->next;
        }
    }
}

u32 LinkedTrie_countWords(EngineHandle*, LinkedTrie* trie, TrieNode* node) {
    u32 words = 0;
    ThreadedWalk(node != nullptr ? node : trie->root, [&words](TrieNode* n, u32) {
        if (n->flags & TRIE_FINAL) {
            ++words;
        }
    });
    return words;
}

u16 LinkedTrie_maxDepth(EngineHandle*, LinkedTrie* trie, TrieNode* node) {
    u32 deepest = 0;
    ThreadedWalk(node != nullptr ? node : trie->root, [&deepest](TrieNode*, u32 depth) {
        if (depth > deepest) {
            deepest = depth;
        }
    });
    u64 result = node != nullptr ? static_cast<u64>(deepest) + 1u : deepest;
    return static_cast<u16>(result > 0xFFFFu ? 0xFFFFu : result);
}
