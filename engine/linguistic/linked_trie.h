// linked_trie.h - the LinkedTrie, the editable form of a lexicon's word list.
//
// Words are sequences of 16-bit engine character codes. Each node of the
// trie stands for one code after its parent's; a node marked final ends a
// word. Children are kept in ascending order of their code, and the trie
// keeps the sorted alphabet of every code that occurs in it (at most
// TRIE_MAX_SYMBOLS codes). Nodes live in blocks of slots and never move, so
// a node pointer handed to a caller stays valid until the trie is freed or
// linearized. Nodes link to each other by 32-bit block and slot numbers
// (TrieLink), which keeps a node at 16 bytes.
//
// Compiling (packed_arc_table.h) first relabels and rethreads the trie in
// breadth-first order with LinkedTrie_linearize; after that only freeing is
// allowed, or LinkedTrie_restore, which gives back the editable trie when
// the compile could not finish.
//
// Every walk here is iterative (an explicit stack or threading through the
// sibling links), so a word of any length is handled without deep
// recursion. A node with many children keeps them also in a sorted array
// (found through a small hash map keyed by the node), so that a word list
// over a large alphabet is built in time about linear in its size; the
// arrays change no result.
//
// Errors: an operation that fails returns false or NULL after a code was
// recorded on the engine's error stack; the memory service records
// QR_ERR_OUT_OF_MEMORY itself when an allocation fails. Nothing is rolled
// back: the nodes (and alphabet codes) made before a failure stay, non-final.
#ifndef QR_ENGINE_LINGUISTIC_LINKED_TRIE_H
#define QR_ENGINE_LINGUISTIC_LINKED_TRIE_H

#include "engine/core/engine.h"

// The alphabet holds at most this many codes.
constexpr u32 TRIE_MAX_SYMBOLS = 65520;
// Node slots of a trie's first block; each later block has twice the slots
// of the one before, up to TRIE_BLOCK_MAX_NODES (a block of about 32 KiB).
// A small word list takes little memory, and a large one pays the
// allocator's own overhead on a few bytes in 32 KiB, in blocks that still
// come from the C library's heap rather than a mapping each.
constexpr u32 TRIE_BLOCK_NODES = 50;
constexpr u32 TRIE_BLOCK_MAX_NODES = 1360;
// The alphabet array grows by this many entries.
constexpr u32 TRIE_ALPHABET_STEP = 20;
// flags bit 15: a word ends at this node.
constexpr u16 TRIE_FINAL = 0x8000;
// A node with at least this many children has them in a sorted array too.
constexpr u16 TRIE_WIDE_THRESHOLD = 32;
// Codes of the last word inserted from the root that the trie remembers.
constexpr u32 TRIE_PATH_CODES = 64;

// A link between nodes: the node's block (its index in the trie's block
// table) and its slot in the block, in 32 bits rather than a 64-bit
// pointer. 0 is no node: it would be the root's, and no link leads to the
// root. LinkedTrie_node turns a link into the node's address.
using TrieLink = u32;
constexpr TrieLink TRIE_NO_LINK = 0;
constexpr u32 TRIE_SLOT_BITS = 11;  // a block holds at most 2^11 slots
static_assert(TRIE_BLOCK_MAX_NODES <= (1u << TRIE_SLOT_BITS));

// One node. All nodes of a trie have this layout whatever its node kind;
// the value bytes of kinds that carry fewer values stay 0.
struct TrieNode {
    TrieLink next;        // next sibling (after linearize: next node in breadth-first order)
    TrieLink firstChild;  // smallest-labelled child, TRIE_NO_LINK when none
    u16 label;            // the engine code (after linearize: its index in the alphabet)
    u16 flags;            // bit 15 final; bits 0-14 are 0
    u16 childCount;       // number of children; a node can have up to 65520 of them
    u8 value1;            // node kinds 1 and above: the word's first value (its bin)
    u8 value2;            // node kinds 2 and above: the word's second value (its class)
};
static_assert(sizeof(TrieNode) == 16, "a node is 16 bytes");

// A block of node slots; the capacity slots follow the header in the same
// allocation. The trie's table of blocks lists them oldest first.
struct TrieBlock {
    u32 used;      // node slots taken
    u32 capacity;  // node slots in the block
};
static_assert(sizeof(TrieBlock) % alignof(TrieNode) == 0);

// The sorted children of a node with many children: an entry of the trie's
// map of such nodes.
struct TrieWideNode {
    TrieNode* node;       // NULL: the map entry is free
    u16* labels;          // the children's codes, ascending
    TrieNode** children;  // the children, in the same order
    u32 capacity;         // entries allocated in both arrays
};

// The trie record. Its owner allocates and frees the record; the
// operations below fill and empty it.
struct LinkedTrie {
    u16 symbolCount;  // codes in the alphabet
    u16* symbols;     // the alphabet, ascending (unsigned compare); NULL until the first code
    u32 capacity;     // entries allocated for the alphabet
    u8 nodeKind;      // 0 no value, 1 one value byte, 2 and above two value bytes
    TrieBlock** blocks;  // the blocks, oldest first
    u32 blockCount;
    u32 blockCapacity;  // entries allocated in blocks
    TrieNode* root;     // the first node of the first block; label 0, never final
    TrieWideNode* wide;  // open addressing, wideCapacity entries (a power of 2), or NULL
    u32 wideCapacity;
    u32 wideCount;
    // The last word inserted from the root (its first TRIE_PATH_CODES codes)
    // and the node of each of its prefixes, so that the next word starts
    // below the prefix they share. Nodes never move and a prefix always has
    // the same node, so the entries stay true until linearize or free.
    u32 pathLength;                        // prefixes held
    u16 pathCodes[TRIE_PATH_CODES];        // their codes
    TrieNode* pathNodes[TRIE_PATH_CODES];  // pathNodes[i]: the node of codes 0 to i
    // Bit c of the set: code c is in the alphabet (a new node looks its code
    // up here before it searches the alphabet).
    u64 symbolBits[65536 / 64];
};

// The node of a link (NULL for TRIE_NO_LINK), and the links of a node as
// nodes.
inline TrieNode* LinkedTrie_node(const LinkedTrie* trie, TrieLink link) {
    if (link == TRIE_NO_LINK) return nullptr;
    TrieNode* slots = reinterpret_cast<TrieNode*>(trie->blocks[link >> TRIE_SLOT_BITS] + 1);
    return &slots[link & ((1u << TRIE_SLOT_BITS) - 1)];
}
inline TrieNode* LinkedTrie_next(const LinkedTrie* trie, const TrieNode* node) {
    return LinkedTrie_node(trie, node->next);
}
inline TrieNode* LinkedTrie_firstChild(const LinkedTrie* trie, const TrieNode* node) {
    return LinkedTrie_node(trie, node->firstChild);
}

// Empties the alphabet, sets the node kind, allocates the first block and
// takes its first slot as the root. Fails only for memory (the record is
// then left empty; LinkedTrie_free on it does nothing harmful).
bool LinkedTrie_init(EngineHandle* engine, LinkedTrie* trie, u8 nodeKind);

// Frees the alphabet, the sorted child arrays and every block. The record stays with its
// owner, emptied.
void LinkedTrie_free(EngineHandle* engine, LinkedTrie* trie);

// Adds the code sequence below start (NULL = the root) and returns the node
// of the last code. The first count - 1 codes are found or added as
// non-final nodes with values 0; the last with the given final flag and
// values (the last insertion of a word decides its values). count 0 or
// codes NULL records QR_ERR_INVALID_VALUE. A code that cannot be entered in
// a full alphabet records QR_ERR_TABLE_FULL. From the root, the prefix that
// the word shares with the last word inserted from the root is not walked
// again (its nodes, non-final steps, are left as they are either way), and
// the search for the next code starts at the last word's node there: a
// sorted word list goes in without walking sibling lists.
TrieNode* LinkedTrie_insert(EngineHandle* engine, LinkedTrie* trie, TrieNode* start,
                            const u16* codes, u32 count, u8 final, u8 value1, u8 value2);

// Merges the subtree of otherNode (NULL = the other trie's root) below node
// (NULL = this root): the other alphabet first, then every child in turn; a
// child of the same code gets the other's final bit ORed in (its values
// stay), a missing one a copy of the other's whole subtree. The other trie
// is only read. Node kinds that differ (byte compare) record
// QR_ERR_INCOMPATIBLE_VALUE and change nothing; merging a trie into itself
// records QR_ERR_INVALID_VALUE.
bool LinkedTrie_merge(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                      const LinkedTrie* other, const TrieNode* otherNode);

// Destructive breadth-first relabelling: every label becomes its code's
// alphabet index (the root's 0), every node's child count is set, and the
// next links run through all nodes in breadth-first order (the root, the
// root's children in label order, the children of the first child, ...).
// Returns the number of nodes, the root included.
u32 LinkedTrie_linearize(EngineHandle* engine, LinkedTrie* trie);

// Undoes LinkedTrie_linearize: the codes and sibling links come back and
// the trie is editable again, as it was. Needs no memory.
void LinkedTrie_restore(EngineHandle* engine, LinkedTrie* trie);

// Frees the sorted child arrays of a trie that will not be edited again
// (after a successful compile); lookups in an editable trie need them.
void LinkedTrie_dropChildArrays(EngineHandle* engine, LinkedTrie* trie);

// The number of final nodes strictly below node (NULL = the root), so the
// number of words. Needs no memory.
u32 LinkedTrie_countWords(EngineHandle* engine, LinkedTrie* trie, TrieNode* node);

// With NULL, the length in codes of the longest word (0 for an empty trie);
// with a node, 1 + the longest path below it. Saturates at 0xFFFF.
u16 LinkedTrie_maxDepth(EngineHandle* engine, LinkedTrie* trie, TrieNode* node);

// Finds or inserts a code in the alphabet and gives its index. A full
// alphabet records QR_ERR_TABLE_FULL.
bool LinkedTrie_addSymbol(EngineHandle* engine, LinkedTrie* trie, u16 code, u16* index);

// The index of a code in the alphabet, or -1.
i32 LinkedTrie_findSymbol(const LinkedTrie* trie, u16 code);

// LinkedTrie_addSymbol for every code of the other alphabet, in its order;
// fails at the first failure (codes added so far stay).
bool LinkedTrie_mergeAlphabet(EngineHandle* engine, LinkedTrie* trie, const LinkedTrie* other);

// ---- Members by node kind (used by the operations above and the arc table) ----

// Find or add a child of parent with the given code. An existing child gets,
// when final is set, its final bit and (kinds 1 and up) the given values.
// A new child is made with the code, the final bit and the values (stored
// also when final is clear) and its code entered in the alphabet.
TrieNode* LinkedTrie_findOrAddChild0(EngineHandle* engine, LinkedTrie* trie, TrieNode* parent,
                                     u16 label, u8 final);
TrieNode* LinkedTrie_findOrAddChild1(EngineHandle* engine, LinkedTrie* trie, TrieNode* parent,
                                     u16 label, u8 final, u8 value1);
TrieNode* LinkedTrie_findOrAddChild2(EngineHandle* engine, LinkedTrie* trie, TrieNode* parent,
                                     u16 label, u8 final, u8 value1, u8 value2);

// Take a node slot from the newest block, allocating a new block when it is
// full. The slot is not initialised.
TrieNode* LinkedTrie_allocNode0(EngineHandle* engine, LinkedTrie* trie);
TrieNode* LinkedTrie_allocNode1(EngineHandle* engine, LinkedTrie* trie);
TrieNode* LinkedTrie_allocNode2(EngineHandle* engine, LinkedTrie* trie);

// Initialise a node: label, final bit, the values of the kind, no links and
// no children.
void LinkedTrie_initNode0(EngineHandle* engine, LinkedTrie* trie, TrieNode* node, u16 label,
                          u8 final);
void LinkedTrie_initNode1(EngineHandle* engine, LinkedTrie* trie, TrieNode* node, u16 label,
                          u8 final, u8 value1);
void LinkedTrie_initNode2(EngineHandle* engine, LinkedTrie* trie, TrieNode* node, u16 label,
                          u8 final, u8 value1, u8 value2);

// Merge the children of source (in other) below node, at every depth.
bool LinkedTrie_mergeNodes0(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                            const LinkedTrie* other, const TrieNode* source);
bool LinkedTrie_mergeNodes1(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                            const LinkedTrie* other, const TrieNode* source);
bool LinkedTrie_mergeNodes2(EngineHandle* engine, LinkedTrie* trie, TrieNode* node,
                            const LinkedTrie* other, const TrieNode* source);

// Copy the subtree of source (a node of other) into this trie; the copy is
// not linked anywhere. NULL on failure.
TrieNode* LinkedTrie_copySubtree0(EngineHandle* engine, LinkedTrie* trie,
                                  const LinkedTrie* other, const TrieNode* source);
TrieNode* LinkedTrie_copySubtree1(EngineHandle* engine, LinkedTrie* trie,
                                  const LinkedTrie* other, const TrieNode* source);
TrieNode* LinkedTrie_copySubtree2(EngineHandle* engine, LinkedTrie* trie,
                                  const LinkedTrie* other, const TrieNode* source);

// Copy one node into a new slot: label, the whole flags word, the values of
// the kind; links cleared.
TrieNode* LinkedTrie_copyNode0(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source);
TrieNode* LinkedTrie_copyNode1(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source);
TrieNode* LinkedTrie_copyNode2(EngineHandle* engine, LinkedTrie* trie, const TrieNode* source);

// ---- A growable stack for iterative walks ---------------------------------------
//
// Frames of a plain record type T, from the memory service; it doubles as it
// grows. push fails (with QR_ERR_OUT_OF_MEMORY recorded by the memory
// service) and keeps what it had. release frees it on every path.
template <typename T>
struct WalkStack {
    T* items = nullptr;
    u32 count = 0;
    u32 capacity = 0;

    bool push(EngineHandle* engine, const T& item) {
        if (count == capacity) {
            u32 grown = capacity == 0 ? 64u : capacity * 2u;
            if (grown < capacity || static_cast<u64>(grown) * sizeof(T) > 0xFFFFFFFFu) {
                RecordError(engine, QR_ERR_OUT_OF_MEMORY);
                return false;
            }
            void* block = Mem(engine)->realloc(engine, items, static_cast<u32>(grown * sizeof(T)),
                                               0, 0);
            if (block == nullptr) {
                return false;
            }
            items = static_cast<T*>(block);
            capacity = grown;
        }
        items[count++] = item;
        return true;
    }
    T& top() { return items[count - 1]; }
    void pop() { --count; }
    bool empty() const { return count == 0; }
    void release(EngineHandle* engine) {
        if (items != nullptr) {
            Mem(engine)->free(engine, items);
        }
        items = nullptr;
        count = 0;
        capacity = 0;
    }
};

#endif  // QR_ENGINE_LINGUISTIC_LINKED_TRIE_H
