// name_trie.h - the name trie: turns the identifiers of the expression
// language into integer keys (class descriptor in service slot 87).
//
// The key of an identifier is the index of the node that its bytes reach
// from the root. Nodes are only ever appended, never moved or removed, so an
// index is a stable key for the life of the trie. Each node is two 32-bit
// words: the label byte and the first child in word 0, the terminal byte and
// the next sibling in word 1 (24-bit links, NAME_TRIE_NIL for none). A new
// child goes in front of its parent's sibling list, so a list runs from the
// newest child to the oldest.
//
// The expression dictionary walks the bytes "class - 1000" of identifier
// characters (0-9 digits, 10-35 A-Z, 36-61 a-z, 62 underscore); only
// NameTrie_walk without the terminal mark is used by the compiler. The
// terminal marks, `longest`, the lookups and the C-string forms serve a use
// with terminal strings that the compiler does not make.
#ifndef QR_TOOLS_UNITFORGE_COMPILER_NAME_TRIE_H
#define QR_TOOLS_UNITFORGE_COMPILER_NAME_TRIE_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"

// A 24-bit link that names no node; also the failure result of every
// operation that answers a node.
constexpr u32 NAME_TRIE_NIL = 0xFFFFFF;
// The most nodes a trie holds (one below NAME_TRIE_NIL's top bit, so that no
// index can ever equal NAME_TRIE_NIL).
constexpr u32 NAME_TRIE_MAX_NODES = 0x7FFFFF;

struct NameTrieNode {
    u32 word0;  // label << 24 | first child
    u32 word1;  // terminal << 24 | next sibling
};
static_assert(sizeof(NameTrieNode) == 8, "two 32-bit words a node");

struct NameTrie {
    const ClassDescriptor* cls;  // every object's descriptor word
    NameTrieNode* nodes;         // node 0 is the root
    u32 count;                   // nodes in use
    u32 capacity;                // nodes allocated
    i32 longest;                 // longest byte string inserted with the terminal mark
};

// Root init, then the root node (label 0, no child, no sibling, not
// terminal). False when the root cannot be allocated (error 1 twice).
bool NameTrie_init(EngineHandle* engine, NameTrie* trie, const void* arg);
// Frees the node array, then the root fini.
void NameTrie_fini(EngineHandle* engine, NameTrie* trie);

// Walks [begin, end) from `node`, creating missing children; with
// markTerminal the last node reached is marked terminal and `longest` is
// raised. Returns the node reached (the start node for an empty range), or
// NAME_TRIE_NIL when a step fails (error 7 when the trie is full, 1 twice
// when memory runs out; the remaining bytes are not walked), when `node` is
// NAME_TRIE_NIL, or when `node` is not a node of the trie.
u32 NameTrie_walk(EngineHandle* engine, NameTrie* trie, u32 node, const u8* begin, const u8* end,
                  u8 markTerminal);

// The child of `node` with the label, made in front of the sibling list when
// missing; a non-zero `terminal` marks it (a mark is never cleared).
u32 NameTrie_findOrAddChild(EngineHandle* engine, NameTrie* trie, u32 node, u8 label, u8 terminal);
// The child of `node` with the label, or NAME_TRIE_NIL.
u32 NameTrie_findChild(EngineHandle* engine, NameTrie* trie, u32 node, u8 label);
// The node of [begin, end) from the root when it exists and is terminal,
// else NAME_TRIE_NIL.
u32 NameTrie_lookup(EngineHandle* engine, NameTrie* trie, const u8* begin, const u8* end);
// NameTrie_walk from the root with the terminal mark over a C string.
u32 NameTrie_insertCString(EngineHandle* engine, NameTrie* trie, const char* text);
// NameTrie_lookup over a C string.
u32 NameTrie_lookupCString(EngineHandle* engine, NameTrie* trie, const char* text);

// A new node's index (its words not yet set), or NAME_TRIE_NIL: error 7 at
// NAME_TRIE_MAX_NODES nodes, error 1 twice when the array cannot grow (the
// array and its nodes stay valid).
u32 NameTrie_allocNode(EngineHandle* engine, NameTrie* trie);
void NameTrie_setNode(EngineHandle* engine, NameTrie* trie, u32 index, u8 label, u8 terminal,
                      u32 firstChild, u32 nextSibling);
void NameTrie_setFirstChild(EngineHandle* engine, NameTrie* trie, u32 index, u32 child);
void NameTrie_setTerminal(EngineHandle* engine, NameTrie* trie, u32 index, u8 value);

// The end of a C string (the address of its zero byte).
const char* NameTrie_cstrEnd(const char* text);
// Writes the bytes of [begin, end) to dest in reverse order; returns the end
// of the copy.
u8* NameTrie_copyReversed(u8* dest, const u8* begin, const u8* end);

// The fields of a node.
inline u8 NameTrieNode_label(const NameTrieNode& n) { return static_cast<u8>(n.word0 >> 24); }
inline u32 NameTrieNode_firstChild(const NameTrieNode& n) { return n.word0 & NAME_TRIE_NIL; }
inline u8 NameTrieNode_terminal(const NameTrieNode& n) { return static_cast<u8>(n.word1 >> 24); }
inline u32 NameTrieNode_nextSibling(const NameTrieNode& n) { return n.word1 & NAME_TRIE_NIL; }

// Slot 87: instance size sizeof(NameTrie), base the root class, init
// NameTrie_init, fini NameTrie_fini, no methods.
extern const ClassDescriptor kNameTrieClass;

#endif  // QR_TOOLS_UNITFORGE_COMPILER_NAME_TRIE_H
