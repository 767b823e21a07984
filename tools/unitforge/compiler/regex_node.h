// regex_node.h - the syntax-tree nodes of the expression language (classes
// in service slots 74-84).
//
// The parser and the dictionary create the nodes; at compile time the main
// expression's node builds a StateGraph over the dictionary's alphabet in
// the manner of the Glushkov construction: every occurrence of a character,
// set or any-character gets states of its own, a node is built "from" a set
// of entry states into a set of exit states, and a repetition copies the
// arcs that leave the entry states onto the exit states (regex_build.cc).
//
// A node owns its children; a reference node holds an EntryHolder of the
// dictionary instead (acquired at init, released at fini). Trees can be as
// deep as their input makes them (nested groups, or a definition extended
// line after line), so neither destruction nor building recurses on the
// tree: RegexNode_destroyTree threads the nodes still to destroy through
// their `link` words, and the builds run on a stack of frames in engine
// memory.
#ifndef QR_TOOLS_UNITFORGE_COMPILER_REGEX_NODE_H
#define QR_TOOLS_UNITFORGE_COMPILER_REGEX_NODE_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"
#include "engine/core/symbol_set.h"

struct EntryHolder;
struct StateGraph;
struct StateSet;

// Service slots of the node classes.
constexpr ServiceSlot SLOT_REGEX_ANY_CLASS = static_cast<ServiceSlot>(75);
constexpr ServiceSlot SLOT_REGEX_CHAR_CLASS = static_cast<ServiceSlot>(76);
constexpr ServiceSlot SLOT_REGEX_SET_CLASS = static_cast<ServiceSlot>(77);
constexpr ServiceSlot SLOT_REGEX_REF_CLASS = static_cast<ServiceSlot>(78);
constexpr ServiceSlot SLOT_REGEX_STAR_CLASS = static_cast<ServiceSlot>(79);
constexpr ServiceSlot SLOT_REGEX_PLUS_CLASS = static_cast<ServiceSlot>(80);
constexpr ServiceSlot SLOT_REGEX_OPTIONAL_CLASS = static_cast<ServiceSlot>(81);
constexpr ServiceSlot SLOT_REGEX_WEIGHTED_CLASS = static_cast<ServiceSlot>(82);
constexpr ServiceSlot SLOT_REGEX_ALT_CLASS = static_cast<ServiceSlot>(83);
constexpr ServiceSlot SLOT_REGEX_CONCAT_CLASS = static_cast<ServiceSlot>(84);

// Codes that the compiler puts into the alphabet besides characters.
constexpr u16 REGEX_CODE_ANY = 965;
constexpr u16 REGEX_CODE_PERCENT = 971;
constexpr u16 REGEX_CODE_DOLLAR = 972;
constexpr u16 REGEX_CODE_SLOT_BASE = 1111;  // {#n}: 1111 + n, n 0-8
constexpr u32 REGEX_SLOT_COUNT = 9;

// ---- Instances ------------------------------------------------------------------

struct RegexNode {
    const ClassDescriptor* cls;  // every object's descriptor word
    RegexNode* link;             // next node to destroy, while RegexNode_destroyTree runs
};

struct RegexCharNode : RegexNode {
    u16 symbol;  // symbol id in the alphabet
};

struct RegexSetNode : RegexNode {
    u8 negated;
    u16* symbols;  // ascending, unique
    u16 count;
    u16 capacity;
};

struct RegexRefNode : RegexNode {
    EntryHolder* holder;
};

struct RegexUnaryNode : RegexNode {
    RegexNode* child;
};

struct RegexWeightedNode : RegexUnaryNode {
    i8 frequency;  // the statement frequency f; arcs get the byte -f
};

struct RegexListNode : RegexNode {
    RegexNode** children;
    u32 count;
    u32 capacity;
};

// A run of two or more literal characters: the concatenation of their char
// nodes, in one node. The parser makes it for consecutive literals of a
// sequence that no quantifier applies to one by one (a string list line is
// one), so that a character costs two bytes of the tree instead of a node
// and a child link; every build gives what the concatenation of the char
// nodes gives, state by state and arc by arc.
struct RegexStringNode : RegexNode {
    u16* symbols;  // symbol ids, in text order
    u32 count;     // 2 or more
    u32 capacity;
};

// ---- Classes ----------------------------------------------------------------------

using RegexBuildFn = StateGraph* (*)(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet);
using RegexBuildFromFn = bool (*)(EngineHandle* engine, RegexNode* node, SymbolSet* alphabet,
                                  StateGraph* graph, StateSet* entries, StateSet* exits);

// A node class: the descriptor, then its three methods. build makes a new
// graph whose start is state 0 (the caller owns it; NULL on failure);
// buildFrom adds to `graph`, from every state of `entries`, paths that spell
// the node's language and puts the states where they end into `exits`;
// buildRepeated does the same for one or more repetitions. Abstract classes
// (RegexNode, RegexUnaryNode, RegexListNode) leave the methods NULL.
struct RegexNodeClass {
    ClassDescriptor cls;
    RegexBuildFn build;
    RegexBuildFromFn buildFrom;
    RegexBuildFromFn buildRepeated;
};

extern const RegexNodeClass kRegexNodeClass;       // slot 74
extern const RegexNodeClass kRegexAnyNodeClass;    // slot 75
extern const RegexNodeClass kRegexCharNodeClass;   // slot 76
extern const RegexNodeClass kRegexSetNodeClass;    // slot 77
extern const RegexNodeClass kRegexRefNodeClass;    // slot 78
extern const RegexNodeClass kRegexUnaryNodeClass;  // no slot
extern const RegexNodeClass kRegexStarNodeClass;   // slot 79
extern const RegexNodeClass kRegexPlusNodeClass;   // slot 80
extern const RegexNodeClass kRegexOptionalNodeClass;  // slot 81
extern const RegexNodeClass kRegexWeightedNodeClass;  // slot 82
extern const RegexNodeClass kRegexListNodeClass;   // no slot
extern const RegexNodeClass kRegexAltNodeClass;    // slot 83
extern const RegexNodeClass kRegexConcatNodeClass; // slot 84
extern const RegexNodeClass kRegexStringNodeClass; // no slot

inline const RegexNodeClass* RegexNode_classOf(const void* node) {
    return reinterpret_cast<const RegexNodeClass*>(Object_classOf(node));
}

// ---- Creation ----------------------------------------------------------------------
//
// Nodes are created through the object service with the class of their slot
// and a byte span; spans that carry addresses hold them pointer-sized, in
// host order:
//   char node      u16 symbol id (fewer than 2 bytes: 0xFFFF)
//   ref node       the holder's address (fewer bytes: NULL)
//   unary nodes    the child's address (fewer bytes: NULL)
//   weighted node  the child's address, then 1 byte frequency (missing: 0)
//   list nodes     one child address per pointer-sized word, in order
// A creation that fails leaves the children and the holder with the caller.
// The helpers below build the spans; each answers NULL when the class slot
// is empty or the creation fails.

RegexNode* RegexNode_createAny(EngineHandle* engine);
RegexNode* RegexNode_createChar(EngineHandle* engine, u16 symbol);
RegexNode* RegexNode_createSet(EngineHandle* engine);
RegexNode* RegexNode_createRef(EngineHandle* engine, EntryHolder* holder);
// slot: SLOT_REGEX_STAR_CLASS, SLOT_REGEX_PLUS_CLASS or SLOT_REGEX_OPTIONAL_CLASS.
RegexNode* RegexNode_createUnary(EngineHandle* engine, ServiceSlot slot, RegexNode* child);
RegexNode* RegexNode_createWeighted(EngineHandle* engine, RegexNode* child, i8 frequency);
// slot: SLOT_REGEX_ALT_CLASS or SLOT_REGEX_CONCAT_CLASS; two children.
RegexNode* RegexNode_createList(EngineHandle* engine, ServiceSlot slot, RegexNode* first,
                                RegexNode* second);

// A run of the two symbols (a string node); NULL when memory fails.
RegexNode* RegexNode_createString(EngineHandle* engine, u16 first, u16 second);

// Whether an object is a syntax-tree node, and of which class (through the
// object service's isKindOf with the class of the slot).
bool RegexNode_isNode(EngineHandle* engine, const void* object);
bool RegexNode_isKind(EngineHandle* engine, const void* node, ServiceSlot slot);

// ---- Lists and sets -----------------------------------------------------------------

// Appends a child (the list then owns it). False when the array cannot grow
// (error 1 twice); the child stays the caller's.
bool RegexListNode_append(EngineHandle* engine, RegexListNode* list, RegexNode* child);
bool RegexListNode_reserve(EngineHandle* engine, RegexListNode* list, u32 n);

// Appends a symbol to a run. False when its array cannot grow (error 1, or
// 7 beyond what 32-bit sizes address); the run is unchanged.
bool RegexStringNode_append(EngineHandle* engine, RegexStringNode* run, u16 symbol);

// Sorted unique insert of a symbol id. False when memory fails (error 1).
bool RegexSetNode_addSymbol(EngineHandle* engine, RegexSetNode* set, u16 id);
bool RegexSetNode_reserve(EngineHandle* engine, RegexSetNode* set, u32 n);
bool RegexSetNode_findSymbol(EngineHandle* engine, RegexSetNode* set, u16 id, u16* position);

// ---- Destruction ----------------------------------------------------------------------

// Destroys a tree without recursion: children are detached and threaded
// through `link` before their parent is destroyed, and a reference whose
// holder loses its last reference hands the holder's tree to the same loop.
// NULL does nothing.
void RegexNode_destroyTree(EngineHandle* engine, RegexNode* root);

// The same, except that `keep` (when met) is not destroyed: when it is a
// list node, the children it has from index keepCount on are destroyed and
// its count set back to keepCount. This takes an embedded node out of a
// partial tree that a failed definition gives up.
void RegexNode_destroyTreeExcept(EngineHandle* engine, RegexNode* root, RegexNode* keep,
                                 u32 keepCount);

#endif  // QR_TOOLS_UNITFORGE_COMPILER_REGEX_NODE_H
