// linked_trie.cc - the LinkedTrie: the editable word trie of a lexicon, its
// sorted alphabet, merging, counting and breadth-first linearisation.
//
// Nodes come from blocks of slots, growing from TRIE_BLOCK_NODES to
// TRIE_BLOCK_MAX_NODES, and never move; they link to each other by block
// and slot number (TrieLink), through the trie's table of blocks. Siblings
// are kept in ascending order of code. A node with TRIE_WIDE_THRESHOLD or
// more children also keeps its children's codes and nodes in two sorted
// arrays, so that finding a child, or the place of a new one, is a binary
// search (O(log F) for F children) instead of a walk along a long sibling
// list; a new child costs a move of the arrays' tail (contiguous, O(F)).
// Inserting a word costs O(length x log F) for any alphabet; the short
// lists, where a walk is cheapest, have no arrays.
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

TrieNode* BlockNodes(TrieBlock* block) { return reinterpret_cast<TrieNode*>(block + 1); }

TrieNode* Node(const LinkedTrie* trie, TrieLink link) { return LinkedTrie_node(trie, link); }

// A new slot and its link (in *link), from the newest block or a new one.
TrieNode* TakeSlot(EngineHandle* engine, LinkedTrie* trie, TrieLink* link) {
    TrieBlock* block = trie->blockCount > 0 ? trie->blocks[trie->blockCount - 1] : nullptr;
    if (block == nullptr || block->used == block->capacity) {
        if (trie->blockCount >= (1u << (32 - TRIE_SLOT_BITS))) {
            RecordError(engine, QR_ERR_TABLE_FULL);  // links cannot name more blocks
            return nullptr;
        }
        if (trie->blockCount == trie->blockCapacity) {
            const u32 capacity = trie->blockCapacity == 0 ? 16u : trie->blockCapacity * 2u;
            void* table = Mem(engine)->realloc(engine, trie->blocks,
                                               capacity * static_cast<u32>(sizeof(TrieBlock*)), 0, 0);
            if (table == nullptr) {
                return nullptr;
            }
            trie->blocks = static_cast<TrieBlock**>(table);
            trie->blockCapacity = capacity;
        }
        u32 capacity = TRIE_BLOCK_NODES;
        if (block != nullptr) {
            capacity = block->capacity < TRIE_BLOCK_MAX_NODES / 2 ? block->capacity * 2
                                                                  : TRIE_BLOCK_MAX_NODES;
        }
        const u32 bytes = static_cast<u32>(sizeof(TrieBlock) + capacity * sizeof(TrieNode));
        auto* fresh = static_cast<TrieBlock*>(Mem(engine)->alloc(engine, bytes, 0, 0));
        if (fresh == nullptr) {
            return nullptr;
        }
        fresh->used = 0;
        fresh->capacity = capacity;
        trie->blocks[trie->blockCount++] = fresh;
        block = fresh;
    }
    *link = (trie->blockCount - 1) << TRIE_SLOT_BITS | block->used;
    return &BlockNodes(block)[block->used++];
}

// Gives back the slot that TakeSlot handed out last, so that no node slot
// in use is ever left outside the trie.
void GiveBackSlot(LinkedTrie* trie, TrieNode* node) {
    TrieBlock* block = trie->blockCount > 0 ? trie->blocks[trie->blockCount - 1] : nullptr;
    if (block != nullptr && block->used > 0 && node == &BlockNodes(block)[block->used - 1]) {
        --block->used;
    }
}

void InitNode(TrieNode* node, u16 label, u8 final, u8 value1, u8 value2) {
    node->next = TRIE_NO_LINK;
    node->firstChild = TRIE_NO_LINK;
    node->label = label;
    node->flags = final ? TRIE_FINAL : 0;
    node->childCount = 0;
    node->value1 = value1;
    node->value2 = value2;
}

// ---- Sorted child arrays of wide nodes ------------------------------------------------
//
// A node reaches TRIE_WIDE_THRESHOLD children: its children's codes and
// nodes go into two sorted arrays, kept up to date with every child linked
// after that. Finding a child is a binary search over the codes, and the
// search also gives the child after which a new one goes. The arrays of a
// node are found through an open-addressing map keyed by the node.

u32 NodeHash(const TrieNode* node) {
    u64 key = static_cast<u64>(reinterpret_cast<uintptr_t>(node)) * 0x9E3779B97F4A7C15ull;
    key ^= key >> 29;
    return static_cast<u32>(key);
}

// The map entry of a node, or NULL.
TrieWideNode* FindEntry(const LinkedTrie* trie, const TrieNode* node) {
    if (trie->wide == nullptr) {
        return nullptr;
    }
    u32 mask = trie->wideCapacity - 1;
    for (u32 at = NodeHash(node) & mask;; at = (at + 1) & mask) {
        TrieWideNode* entry = &trie->wide[at];
        if (entry->node == nullptr) {
            return nullptr;
        }
        if (entry->node == node) {
            return entry;
        }
    }
}

// The arrays of a node that has them (TRIE_WIDE_THRESHOLD children or more).
TrieWideNode* WideOf(const LinkedTrie* trie, const TrieNode* node) {
    return node->childCount >= TRIE_WIDE_THRESHOLD ? FindEntry(trie, node) : nullptr;
}

// The first position whose code is not below label.
u32 LowerBound(const TrieWideNode* wide, u32 count, u16 label) {
    u32 low = 0;
    u32 high = count;
    while (low < high) {
        u32 middle = (low + high) / 2;
        if (wide->labels[middle] < label) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Enters an entry; the map has room.
void PutEntry(LinkedTrie* trie, const TrieWideNode& entry) {
    u32 mask = trie->wideCapacity - 1;
    u32 at = NodeHash(entry.node) & mask;
    while (trie->wide[at].node != nullptr) {
        at = (at + 1) & mask;
    }
    trie->wide[at] = entry;
    ++trie->wideCount;
}

// Room for one more entry, the map at most half full.
bool ReserveEntry(EngineHandle* engine, LinkedTrie* trie) {
    u64 need = (static_cast<u64>(trie->wideCount) + 1u) * 2u;
    if (need <= trie->wideCapacity) {
        return true;
    }
    u64 capacity = trie->wideCapacity == 0 ? 16u : static_cast<u64>(trie->wideCapacity) * 2u;
    if (capacity * sizeof(TrieWideNode) > 0xFFFFFFFFull) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    auto* fresh = static_cast<TrieWideNode*>(
        Mem(engine)->calloc(engine, static_cast<u32>(capacity * sizeof(TrieWideNode)), 0, 0));
    if (fresh == nullptr) {
        return false;
    }
    TrieWideNode* old = trie->wide;
    u32 oldCapacity = trie->wideCapacity;
    trie->wide = fresh;
    trie->wideCapacity = static_cast<u32>(capacity);
    trie->wideCount = 0;
    for (u32 i = 0; i < oldCapacity; ++i) {
        if (old[i].node != nullptr) {
            PutEntry(trie, old[i]);
        }
    }
    if (old != nullptr) {
        Mem(engine)->free(engine, old);
    }
    return true;
}

// Grows both arrays of an entry to hold at least need children. A failure
// keeps the entry as it was (a grown first array only has more room).
bool GrowArrays(EngineHandle* engine, TrieWideNode* wide, u32 need) {
    if (need <= wide->capacity) {
        return true;
    }
    u32 capacity = wide->capacity + wide->capacity / 2u + 8u;
    if (capacity < need) {
        capacity = need;
    }
    void* labels = Mem(engine)->realloc(engine, wide->labels, capacity * 2u, 0, 0);
    if (labels == nullptr) {
        return false;
    }
    wide->labels = static_cast<u16*>(labels);
    void* children = Mem(engine)->realloc(engine, wide->children,
                                          capacity * static_cast<u32>(sizeof(TrieNode*)), 0, 0);
    if (children == nullptr) {
        return false;
    }
    wide->children = static_cast<TrieNode**>(children);
    wide->capacity = capacity;
    return true;
}

void FreeArrays(EngineHandle* engine, LinkedTrie* trie) {
    for (u32 i = 0; i < trie->wideCapacity; ++i) {
        TrieWideNode& entry = trie->wide[i];
        if (entry.node != nullptr) {
            Mem(engine)->free(engine, entry.labels);
            Mem(engine)->free(engine, entry.children);
        }
    }
    if (trie->wide != nullptr) {
        Mem(engine)->free(engine, trie->wide);
    }
    trie->wide = nullptr;
    trie->wideCapacity = 0;
    trie->wideCount = 0;
}

// Makes sure that linking one more child to parent cannot fail: room in
// the parent's arrays, or, for the child that makes the parent wide, the
// arrays and their map entry (filled when the child is linked).
bool ReserveForChild(EngineHandle* engine, LinkedTrie* trie, const TrieNode* parent) {
    u32 after = static_cast<u32>(parent->childCount) + 1u;
    if (after < TRIE_WIDE_THRESHOLD) {
        return true;
    }
    if (after > TRIE_WIDE_THRESHOLD) {
        TrieWideNode* wide = FindEntry(trie, parent);
        return wide != nullptr && GrowArrays(engine, wide, after);
    }
    if (FindEntry(trie, parent) != nullptr) {
        return true;
    }
    TrieWideNode entry{const_cast<TrieNode*>(parent), nullptr, nullptr, 0};
    if (!GrowArrays(engine, &entry, 2u * TRIE_WIDE_THRESHOLD) || !ReserveEntry(engine, trie)) {
        if (entry.labels != nullptr) {
            Mem(engine)->free(engine, entry.labels);
        }
        if (entry.children != nullptr) {
            Mem(engine)->free(engine, entry.children);
        }
        return false;
    }
    PutEntry(trie, entry);
    return true;
}

// Links child (whose link is childLink) after prev (NULL: first) among
// parent's children; room was reserved with ReserveForChild.
void LinkChild(LinkedTrie* trie, TrieNode* parent, TrieNode* prev, TrieNode* child,
               TrieLink childLink) {
    if (prev != nullptr) {
        child->next = prev->next;
        prev->next = childLink;
    } else {
        child->next = parent->firstChild;
        parent->firstChild = childLink;
    }
    u32 before = parent->childCount;
    ++parent->childCount;
    if (parent->childCount < TRIE_WIDE_THRESHOLD) {
        return;
    }
    TrieWideNode* wide = FindEntry(trie, parent);
    if (parent->childCount == TRIE_WIDE_THRESHOLD) {
        u32 k = 0;
        for (TrieNode* c = Node(trie, parent->firstChild); c != nullptr; c = Node(trie, c->next), ++k) {
            wide->labels[k] = c->label;
            wide->children[k] = c;
        }
        return;
    }
    u32 at = LowerBound(wide, before, child->label);
    std::memmove(wide->labels + at + 1, wide->labels + at, (before - at) * sizeof(u16));
    std::memmove(wide->children + at + 1, wide->children + at, (before - at) * sizeof(TrieNode*));
    wide->labels[at] = child->label;
    wide->children[at] = child;
}

// The child of parent with the code, or NULL; *prev is the child after
// which a new child with the code goes (NULL: first).
// A hint is a child of parent (or NULL): when its label is below the one
// looked for, the walk along the siblings starts after it.
TrieNode* FindChild(const LinkedTrie* trie, TrieNode* parent, u16 label, TrieNode** prev,
                    TrieNode* hint = nullptr) {
    if (const TrieWideNode* wide = WideOf(trie, parent)) {
        u32 count = parent->childCount;
        u32 at = LowerBound(wide, count, label);
        *prev = at > 0 ? wide->children[at - 1] : nullptr;
        return (at < count && wide->labels[at] == label) ? wide->children[at] : nullptr;
    }
    TrieNode* before = nullptr;
    TrieNode* child = Node(trie, parent->firstChild);
    if (hint != nullptr && hint->label < label) {
        before = hint;
        child = Node(trie, hint->next);
    }
    while (child != nullptr && child->label < label) {
        before = child;
        child = Node(trie, child->next);
    }
    *prev = before;
    return (child != nullptr && child->label == label) ? child : nullptr;
}

// ---- Find or add, copy, merge (the node kind decides the values) ------------------------

TrieNode* FindOrAdd(EngineHandle* engine, LinkedTrie* trie, TrieNode* parent, u16 label, u8 final,
                    u8 value1, u8 value2, TrieNode* hint = nullptr) {
    TrieNode* prev = nullptr;
    TrieNode* child = FindChild(trie, parent, label, &prev, hint);
    if (child != nullptr) {
        if (final) {
            child->flags |= TRIE_FINAL;
            child->value1 = value1;
            child->value2 = value2;
        }
        return child;
    }
    TrieLink link = TRIE_NO_LINK;
    TrieNode* node = TakeSlot(engine, trie, &link);
    if (node == nullptr) {
        return nullptr;
    }
    InitNode(node, label, final, value1, value2);
    u16 symbol = 0;
    const bool known = ((trie->symbolBits[label >> 6] >> (label & 63)) & 1u) != 0;
    if ((!known && !LinkedTrie_addSymbol(engine, trie, label, &symbol)) ||
        !ReserveForChild(engine, trie, parent)) {
        GiveBackSlot(trie, node);
        return nullptr;
    }
    LinkChild(trie, parent, prev, node, link);
    return node;
}

// Values a node of the given kind carries: kind 0 none, 1 the first, 2 and
// above both.
u8 KeepValue1(u8 kind, u8 value) { return kind >= 1 ? value : 0; }
u8 KeepValue2(u8 kind, u8 value) { return kind >= 2 ? value : 0; }

TrieNode* CopyNode(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source, u8 kind,
                   TrieLink* link) {
    TrieNode* node = TakeSlot(engine, trie, link);
    if (node == nullptr) {
        return nullptr;
    }
    InitNode(node, source->label, 0, KeepValue1(kind, source->value1),
             KeepValue2(kind, source->value2));
    node->flags = source->flags;
    return node;
}

// Copies a subtree of other with an explicit stack; the copy keeps the
// children's order. Unlinked on return (its link in *link); on failure the
// partial copy stays in the blocks, unlinked.
TrieNode* CopySubtree(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie* other,
                      const TrieNode* source, u8 kind, TrieLink* link) {
    struct Frame {
        const TrieNode* nextSource;  // the next source child to copy
        TrieNode* copy;              // its parent's copy
        TrieNode* last;              // the copy's last child so far
    };
    TrieNode* top = CopyNode(engine, trie, source, kind, link);
    if (top == nullptr) {
        return nullptr;
    }
    WalkStack<Frame> stack;
    bool ok = stack.push(engine, Frame{Node(other, source->firstChild), top, nullptr});
    while (ok && !stack.empty()) {
        Frame& frame = stack.top();
        if (frame.nextSource == nullptr) {
            stack.pop();
            continue;
        }
        const TrieNode* child = frame.nextSource;
        frame.nextSource = Node(other, child->next);
        TrieNode* parent = frame.copy;
        TrieLink copyLink = TRIE_NO_LINK;
        TrieNode* copy = CopyNode(engine, trie, child, kind, &copyLink);
        if (copy == nullptr) {
            ok = false;
            break;
        }
        if (!ReserveForChild(engine, trie, parent)) {
            GiveBackSlot(trie, copy);
            ok = false;
            break;
        }
        LinkChild(trie, parent, frame.last, copy, copyLink);
        frame.last = copy;
        if (child->firstChild != TRIE_NO_LINK) {
            ok = stack.push(engine, Frame{Node(other, child->firstChild), copy, nullptr});
        }
    }
    stack.release(engine);
    return ok ? top : nullptr;
}

bool MergeNodes(EngineHandle* engine, LinkedTrie* trie, TrieNode* node, const LinkedTrie* other,
                const TrieNode* source, u8 kind) {
    struct Frame {
        TrieNode* target;
        const TrieNode* nextSource;  // the next child of the source node to merge
    };
    WalkStack<Frame> stack;
    bool ok = stack.push(engine, Frame{node, Node(other, source->firstChild)});
    while (ok && !stack.empty()) {
        Frame& frame = stack.top();
        if (frame.nextSource == nullptr) {
            stack.pop();
            continue;
        }
        const TrieNode* child = frame.nextSource;
        frame.nextSource = Node(other, child->next);
        TrieNode* target = frame.target;
        TrieNode* prev = nullptr;
        TrieNode* match = FindChild(trie, target, child->label, &prev);
        if (match != nullptr) {
            match->flags |= static_cast<u16>(child->flags & TRIE_FINAL);
            if (child->firstChild != TRIE_NO_LINK) {
                ok = stack.push(engine, Frame{match, Node(other, child->firstChild)});
            }
            continue;
        }
        TrieLink copyLink = TRIE_NO_LINK;
        TrieNode* copy = CopySubtree(engine, trie, other, child, kind, &copyLink);
        if (copy == nullptr || !ReserveForChild(engine, trie, target)) {
            ok = false;
            break;
        }
        LinkChild(trie, target, prev, copy, copyLink);
    }
    stack.release(engine);
    return ok;
}

// LinkedTrie_insert from the root. The codes shared with the last word
// inserted from the root lead to the nodes the trie remembers for them:
// walking there again would find them and leave them as they are (steps
// before the last code are never final), so the walk starts below the
// shared prefix, and the search for the first code past it starts at the
// last word's node at that place, a child of the same parent. Each code
// gets what findOrAddChild0/1/2 give it for the trie's node kind.
TrieNode* InsertFromRoot(EngineHandle* engine, LinkedTrie* trie, const u16* codes, u32 count,
                         u8 final, u8 value1, u8 value2) {
    const u8 kind = trie->nodeKind;
    const u32 known = trie->pathLength < count ? trie->pathLength : count;
    u32 shared = 0;
    while (shared < known && trie->pathCodes[shared] == codes[shared]) {
        ++shared;
    }
    if (shared == count) {
        // The word is a prefix of the last one (or the same word).
        TrieNode* node = trie->pathNodes[count - 1];
        if (final) {
            node->flags |= TRIE_FINAL;
            node->value1 = KeepValue1(kind, value1);
            node->value2 = KeepValue2(kind, value2);
        }
        return node;
    }
    TrieNode* node = shared > 0 ? trie->pathNodes[shared - 1] : trie->root;
    TrieNode* hint = shared < trie->pathLength ? trie->pathNodes[shared] : nullptr;
    trie->pathLength = shared;
    for (u32 i = shared; i < count; ++i) {
        const bool last = i + 1 == count;
        node = FindOrAdd(engine, trie, node, codes[i], last ? final : 0,
                         last ? KeepValue1(kind, value1) : 0, last ? KeepValue2(kind, value2) : 0,
                         hint);
        if (node == nullptr) {
            return nullptr;
        }
        hint = nullptr;
        if (i < TRIE_PATH_CODES) {
            trie->pathCodes[i] = codes[i];
            trie->pathNodes[i] = node;
            trie->pathLength = i + 1;
        }
    }
    return node;
}

}  // namespace

// ---- Life ----------------------------------------------------------------------------

bool LinkedTrie_init(EngineHandle* engine, LinkedTrie* trie, u8 nodeKind) {
    std::memset(trie, 0, sizeof(*trie));
    trie->nodeKind = nodeKind;
    TrieLink link = TRIE_NO_LINK;
    TrieNode* root = TakeSlot(engine, trie, &link);
    if (root == nullptr) {
        if (trie->blocks != nullptr) {
            Mem(engine)->free(engine, trie->blocks);
        }
        trie->blocks = nullptr;
        trie->blockCapacity = 0;
        return false;
    }
    InitNode(root, 0, 0, 0, 0);
    trie->root = root;
    return true;
}

void LinkedTrie_free(EngineHandle* engine, LinkedTrie* trie) {
    for (u32 i = 0; i < trie->blockCount; ++i) {
        Mem(engine)->free(engine, trie->blocks[i]);
    }
    if (trie->blocks != nullptr) {
        Mem(engine)->free(engine, trie->blocks);
    }
    if (trie->symbols != nullptr) {
        Mem(engine)->free(engine, trie->symbols);
    }
    FreeArrays(engine, trie);
    u8 kind = trie->nodeKind;
    std::memset(trie, 0, sizeof(*trie));
    trie->nodeKind = kind;
}

void LinkedTrie_dropChildArrays(EngineHandle* engine, LinkedTrie* trie) {
    FreeArrays(engine, trie);
}

// ---- Alphabet ------------------------------------------------------------------------------

namespace {

// The position of the first symbol not below code in the sorted alphabet.
u32 SymbolLowerBound(const LinkedTrie* trie, u16 code) {
    u32 low = 0;
    u32 high = trie->symbolCount;
    while (low < high) {
        u32 middle = (low + high) / 2;
        if (trie->symbols[middle] < code) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

}  // namespace

i32 LinkedTrie_findSymbol(const LinkedTrie* trie, u16 code) {
    u32 at = SymbolLowerBound(trie, code);
    return at < trie->symbolCount && trie->symbols[at] == code ? static_cast<i32>(at) : -1;
}

bool LinkedTrie_addSymbol(EngineHandle* engine, LinkedTrie* trie, u16 code, u16* index) {
    u32 low = SymbolLowerBound(trie, code);
    if (low < trie->symbolCount && trie->symbols[low] == code) {
        *index = static_cast<u16>(low);
        return true;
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
    trie->symbolBits[code >> 6] |= 1ull << (code & 63);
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
    TrieLink link = TRIE_NO_LINK;
    return TakeSlot(engine, trie, &link);
}
TrieNode* LinkedTrie_allocNode1(EngineHandle* engine, LinkedTrie* trie) {
    TrieLink link = TRIE_NO_LINK;
    return TakeSlot(engine, trie, &link);
}
TrieNode* LinkedTrie_allocNode2(EngineHandle* engine, LinkedTrie* trie) {
    TrieLink link = TRIE_NO_LINK;
    return TakeSlot(engine, trie, &link);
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
                            const LinkedTrie* other, const TrieNode* source) {
    return MergeNodes(engine, trie, node, other, source, 0);
}
bool LinkedTrie_mergeNodes1(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                            const LinkedTrie* other, const TrieNode* source) {
    return MergeNodes(engine, trie, node, other, source, 1);
}
bool LinkedTrie_mergeNodes2(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                            const LinkedTrie* other, const TrieNode* source) {
    return MergeNodes(engine, trie, node, other, source, 2);
}

TrieNode* LinkedTrie_copySubtree0(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie* other,
                                  const TrieNode* source) {
    TrieLink link = TRIE_NO_LINK;
    return CopySubtree(engine, trie, other, source, 0, &link);
}
TrieNode* LinkedTrie_copySubtree1(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie* other,
                                  const TrieNode* source) {
    TrieLink link = TRIE_NO_LINK;
    return CopySubtree(engine, trie, other, source, 1, &link);
}
TrieNode* LinkedTrie_copySubtree2(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie* other,
                                  const TrieNode* source) {
    TrieLink link = TRIE_NO_LINK;
    return CopySubtree(engine, trie, other, source, 2, &link);
}

TrieNode* LinkedTrie_copyNode0(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source) {
    TrieLink link = TRIE_NO_LINK;
    return CopyNode(engine, trie, source, 0, &link);
}
TrieNode* LinkedTrie_copyNode1(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source) {
    TrieLink link = TRIE_NO_LINK;
    return CopyNode(engine, trie, source, 1, &link);
}
TrieNode* LinkedTrie_copyNode2(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source) {
    TrieLink link = TRIE_NO_LINK;
    return CopyNode(engine, trie, source, 2, &link);
}

// ---- Insert and merge ------------------------------------------------------------------------

TrieNode* LinkedTrie_insert(EngineHandle* engine, LinkedTrie* trie, TrieNode* start,
                            const u16* codes, u32 count, u8 final, u8 value1, u8 value2) {
    if (codes == nullptr || count == 0) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return nullptr;
    }
    if (start == nullptr) {
        return InsertFromRoot(engine, trie, codes, count, final, value1, value2);
    }
    TrieNode* node = start;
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
    trie->pathLength = 0;  // the labels become alphabet indexes
    TrieNode* tail = trie->root;
    u32 count = 0;
    for (TrieNode* node = trie->root; node != nullptr; node = Node(trie, node->next)) {
        ++count;
        if (node == trie->root) {
            node->label = 0;
        } else {
            i32 index = LinkedTrie_findSymbol(trie, node->label);
            node->label = static_cast<u16>(index < 0 ? 0 : index);
        }
        if (node->firstChild != TRIE_NO_LINK) {
            tail->next = node->firstChild;
            u32 children = 0;
            TrieNode* last = Node(trie, node->firstChild);
            for (TrieNode* child = last; child != nullptr; child = Node(trie, child->next)) {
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
        TrieNode* following = Node(trie, node->next);
        if (node == trie->root) {
            node->next = TRIE_NO_LINK;
            node->label = 0;
        } else {
            if (node->flags & TRIE_LAST_CHILD_MARK) {
                node->flags = static_cast<u16>(node->flags & ~TRIE_LAST_CHILD_MARK);
                node->next = TRIE_NO_LINK;
            }
            node->label = node->label < trie->symbolCount ? trie->symbols[node->label] : 0;
        }
        if (node->childCount > 0) {
            TrieNode* last = Node(trie, node->firstChild);
            for (u32 i = 1; i < node->childCount; ++i) {
                last = Node(trie, last->next);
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
void ThreadedWalk(const LinkedTrie* trie, TrieNode* top, Visit visit) {
    TrieLink currentLink = top->firstChild;
    TrieNode* current = Node(trie, currentLink);
    u32 depth = 1;
    while (current != nullptr) {
        if (current->firstChild == TRIE_NO_LINK) {
            visit(current, depth);
            currentLink = current->next;  // a sibling, or a thread up to the parent
            current = Node(trie, currentLink);
            continue;
        }
        TrieNode* last = Node(trie, current->firstChild);
        while (last->next != TRIE_NO_LINK && last->next != currentLink) {
            last = Node(trie, last->next);
        }
        if (last->next == TRIE_NO_LINK) {
            visit(current, depth);
            last->next = currentLink;
            currentLink = current->firstChild;
            current = Node(trie, currentLink);
            ++depth;
        } else {
            // Back from the children through the thread.
            last->next = TRIE_NO_LINK;
            --depth;
            currentLink = current->next;
            current = Node(trie, currentLink);
        }
    }
}

u32 LinkedTrie_countWords(EngineHandle*, LinkedTrie* trie, TrieNode* node) {
    u32 words = 0;
    ThreadedWalk(trie, node != nullptr ? node : trie->root, [&words](TrieNode* n, u32) {
        if (n->flags & TRIE_FINAL) {
            ++words;
        }
    });
    return words;
}

u16 LinkedTrie_maxDepth(EngineHandle*, LinkedTrie* trie, TrieNode* node) {
    u32 deepest = 0;
    ThreadedWalk(trie, node != nullptr ? node : trie->root, [&deepest](TrieNode*, u32 depth) {
        if (depth > deepest) {
            deepest = depth;
        }
    });
    u64 result = node != nullptr ? static_cast<u64>(deepest) + 1u : deepest;
    return static_cast<u16>(result > 0xFFFFu ? 0xFFFFu : result);
}
