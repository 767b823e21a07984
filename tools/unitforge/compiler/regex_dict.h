// regex_dict.h - the expression dictionary (RegexDict): the named regular
// expressions and imported automata of one lexical unit while it is built
// (class descriptor in service slot 86, RegexDictOps in slot 88).
//
// Every name maps to a key of one 32-bit key space:
//   0                     the empty name: the main expression;
//   decimal value         a name of digits, modulo 2^32;
//   trie node index       an identifier: the NameTrie node its bytes reach;
//   0x1000000 + i         anonymous keys, handed out by RegexDict_store;
//   0xFFFFFF              no key (and, given to RegexDict_store, "any").
// Numbers and identifiers are not told apart once parsed: the identifier
// whose trie node is 37 and the number 37 name the same entry.
//
// Each value (a syntax tree, or a StateGraph from an import) lives in a
// reference-counted EntryHolder. The dictionary entry counts one reference
// and every RegexRefNode that names the holder another, so a reference
// keeps the value it named even when its name is defined again. All memory
// comes from the engine's memory service.
#ifndef QR_TOOLS_UNITFORGE_COMPILER_REGEX_DICT_H
#define QR_TOOLS_UNITFORGE_COMPILER_REGEX_DICT_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"
#include "engine/core/symbol_set.h"
#include "tools/unitforge/compiler/name_trie.h"

constexpr u32 REGEX_KEY_MAIN = 0;
constexpr u32 REGEX_KEY_ANONYMOUS_BASE = 0x1000000;
constexpr u32 REGEX_KEY_NONE = 0xFFFFFF;

// The slot of the dictionary's class (slots 88 and 87 are named in engine.h).
constexpr ServiceSlot SLOT_REGEX_DICT_CLASS = static_cast<ServiceSlot>(86);

// The holder of one value; `references` counts the dictionary entry and
// every reference node that holds it.
struct EntryHolder {
    void* value;  // a RegexNode or a StateGraph, owned by the holder
    i32 references;
};

struct RegexEntry {
    u32 key;
    EntryHolder* holder;
};

struct RegexEntryArray {
    RegexEntry* data;  // sorted by key, keys unique
    u32 count;
    u32 capacity;
};

struct RegexDict {
    const ClassDescriptor* cls;  // every object's descriptor word
    SymbolSet* alphabet;         // NULL once taken with detach
    NameTrie* trie;
    RegexEntryArray entries;
};

// The parser's position in an encoded text. valueWidth and encoding mean
// what they mean in a TextDescriptor; end NULL: the text ends at a value 0.
struct RegexCursor {
    u32 valueWidth;
    u32 encoding;
    const u8* begin;
    const u8* end;
    const u8* position;  // the next value; NULL once the end was met
    u32 key;             // the key being defined
    void* selfObject;    // the entry's old node, embedded at a single self-reference
    u32 selfKeepCount;   // its children before the parse, when it is a list node
    u8 selfUsed;         // set when the parser has put selfObject into the tree
};

// ---- Holders ---------------------------------------------------------------

// A holder of the object with no references, or NULL (error 1).
EntryHolder* EntryHolder_create(EngineHandle* engine, void* object);
void EntryHolder_acquire(EngineHandle* engine, EntryHolder* holder);
// One reference less; at none the value is destroyed (a syntax tree without
// recursion, see RegexNode_destroyTree) and the holder freed.
void EntryHolder_release(EngineHandle* engine, EntryHolder* holder);

// ---- Cursor ------------------------------------------------------------------

// A cursor over [begin, end) in the given value width and encoding, at its
// first value; a NULL begin is the empty text.
RegexCursor RegexCursor_make(u32 valueWidth, u32 encoding, const void* begin, const void* end);

// Reads the value at `position` through the text codec and moves past it.
// False at the end of the text (position becomes NULL).
bool RegexCursor_next(EngineHandle* engine, RegexCursor* cursor, u32* codePoint);

// ---- Operations (RegexDictOps, slot 88) ----------------------------------------

// The alphabet; with detach non-zero the dictionary forgets it and the
// caller owns it.
SymbolSet* RegexDict_takeAlphabet(EngineHandle* engine, RegexDict* dict, u8 detach);
// The key's holder, or NULL.
EntryHolder* RegexDict_lookup(EngineHandle* engine, RegexDict* dict, u32 key);
// Defines the record's name as its text. False on failure, with 4 for a
// frequency of -128 (the marker byte of compiled automata), 15 for a bad
// name character, 11-16 for the text, 7 or 1; the entry of the name keeps
// its old value then.
bool RegexDict_define(EngineHandle* engine, RegexDict* dict, const RegexDefineRecord* record);

struct RegexDictOps {
    SymbolSet* (*takeAlphabet)(EngineHandle* engine, RegexDict* dict, u8 detach);
    EntryHolder* (*lookup)(EngineHandle* engine, RegexDict* dict, u32 key);
    bool (*define)(EngineHandle* engine, RegexDict* dict, const RegexDefineRecord* record);
    bool (*import)(EngineHandle* engine, RegexDict* dict, const RegexImportRecord* record);
};

// The dictionary's class: the descriptor followed by its four methods; slot
// 88 points at `methods`.
struct RegexDictClass {
    ClassDescriptor cls;
    RegexDictOps methods;
};

extern const RegexDictClass kRegexDictClass;

inline const RegexDictOps* RegexDictService(EngineHandle* engine) {
    return Service<RegexDictOps>(engine, SLOT_REGEX_DICT_OPS);
}

// ---- Inside the compiler --------------------------------------------------------

bool RegexDict_init(EngineHandle* engine, RegexDict* dict, const void* arg);
void RegexDict_fini(EngineHandle* engine, RegexDict* dict);

// Stores the object under the key (REGEX_KEY_NONE: a new anonymous key) in
// a new holder, releasing the key's old holder. Returns the key, or
// REGEX_KEY_NONE when memory fails; the object then stays the caller's.
u32 RegexDict_store(EngineHandle* engine, RegexDict* dict, u32 key, void* object);
// The key's position, or where it would be inserted.
bool RegexDict_findEntry(EngineHandle* engine, RegexDict* dict, u32 key, u32* position);
bool RegexDict_reserve(EngineHandle* engine, RegexDict* dict, u32 n);
// Parses the cursor's text and stores it under the key (frequency not 0:
// wrapped in a weighted node). Returns the key or REGEX_KEY_NONE.
u32 RegexDict_defineFromCursor(EngineHandle* engine, RegexDict* dict, u32 key, RegexCursor* cursor,
                               i8 frequency);
// Imports a loaded, compiled linguistic resource (a lexicon, a class bigram
// model or a lexical unit) through its automaton view as a StateGraph and
// stores it under the record's name (regex_dict_import.cc). False with 15
// for a bad name character, 2 for a handle that is not a resource of this
// engine, 5 for one without an automaton view, 3 for one not compiled, 4
// for a frequency of -128, 6 for a view that leads outside its states or
// alphabet, 7 for a full alphabet, 1 for memory; everything made is
// released then, and the resource is never changed.
bool RegexDict_import(EngineHandle* engine, RegexDict* dict, const RegexImportRecord* record);

// The frequency byte of a cost of the views (8192 = 1.0) under the
// lexical unit's context-0 curve with its defaults, in f32: the cost of
// byte 0 is 0, and bytes -127 and 127 stand for the ends of the curve.
i8 RegexImport_frequencyByte(i32 cost);

// The key of the name at the cursor (read to its end) in *key: 0 for no
// name, the decimal value of digits (modulo 2^32), the trie node of an
// identifier. False with error 15 for a character that fits neither, or after
// a trie failure (7, or 1 twice). Also used by the import of compiled
// resources.
bool RegexDict_nameKey(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor, u32* key);

#endif  // QR_TOOLS_UNITFORGE_COMPILER_REGEX_DICT_H
