// lexicon.h - the lexicon, kind 2 of the linguistic knowledge resource
// (public type id 290, service slot 47, LexiconOps).
//
// A lexicon holds a word list and an optional word class model. While it is
// edited its words live in a LinkedTrie; compiling (command 101) turns the
// trie into one PackedArcTable, after which the lexicon is read-only: it is
// stored, loaded back, attached by a recognizer's resource set and read
// through its automaton view, where every final arc's two value bytes, the
// word's bin and its word class, select costs from the model. Reopening
// (command 100) turns a compiled lexicon without values back into a trie.
//
// States: LEXICON_EMPTY (no trie, no table) -> the first add or merge ->
// LEXICON_EDITING (a trie) -> compile, or a store that compiles first ->
// LEXICON_COMPILED (tables, no trie); a load also gives LEXICON_COMPILED.
//
// The model's arrays either point into the caller's creation parameter
// (ownsTables 0: the caller keeps that block alive and unchanged) or were
// allocated by a load (ownsTables 1). Since a parameter block is packed, its
// u32 arrays may sit at any address: they are read through Lexicon_firstAt
// and Lexicon_secondFirstAt only.
//
// The stored form (lexicon_store.cc) is specified at the top of that file.
#ifndef QR_ENGINE_LINGUISTIC_LEXICON_H
#define QR_ENGINE_LINGUISTIC_LEXICON_H

#include "engine/core/bit_util.h"
#include "engine/core/engine.h"
#include "engine/linguistic/automaton_view.h"

struct KnowledgeResource;
struct LinkedTrie;
struct PackedArcTable;
struct StreamReader;
struct StreamWriter;
struct TrieNode;
struct WordCursor;

// Lexicon_getState.
enum LexiconState : u32 {
    LEXICON_EMPTY = 0,
    LEXICON_EDITING = 1,
    LEXICON_COMPILED = 2,
};

// Flags byte of the stored body.
constexpr u8 LEXICON_HAS_BIN_MODEL = 0x01;
constexpr u8 LEXICON_PACKED = 0x02;
constexpr u8 LEXICON_HAS_CLASS_MODEL = 0x04;
constexpr u8 LEXICON_HAS_TRIGRAM_MODEL = 0x08;
constexpr u8 LEXICON_BRACKETED = 0x20;

// The code that brackets an entry (command 1001 sets `bracketed` for a
// sequence that begins and ends with it).
constexpr u16 LEXICON_BRACKET_CODE = 953;

// The longest word a lexicon holds, in codes: the most that the 16-bit
// longest-word attribute (62) can say, so that a caller who sizes a buffer
// by it has room for every word. An add or merge that would make a longer
// word records QR_ERR_TABLE_FULL and changes nothing; a stored table that
// holds one is refused as no correct writer's (QR_ERR_IO_FAILURE).
constexpr u32 LEXICON_MAX_WORD_CODES = 0xFFFF;

// A node that command 1001 handed out, with its depth below the root in
// codes (the length of the words that end there).
struct HandedNode {
    TrieNode* node;
    u32 depth;
};

// The kind body, allocated and freed by the knowledge resource.
struct Lexicon {
    KnowledgeResource* owner;
    u16 classCount;  // N, 0 without a class model
    f32 binLow;
    f32 binHigh;
    f32 binZeroScore;
    u16 binCount;  // B
    f32 classLow;
    f32 classHigh;
    u16 classBinCount;
    const u8* classMap;  // N entries
    f32 pairLow;
    f32 pairHigh;
    u16 pairBinCount;
    const u8* pairMap;  // N x N, entry N x previous class + class
    f32 backoffLow;
    f32 backoffHigh;
    u16 backoffBinCount;
    const u8* backoffMap;  // N x N, entry N x class before the previous + previous class
    const void* first;     // N + 1 u32 (host order, any address): Lexicon_firstAt
    u32 secondCount;       // M
    const u8* second;      // M
    const void* secondFirst;  // M + 1 u32 (host order, any address): Lexicon_secondFirstAt
    u32 tripleCount;          // K
    const u8* third;          // K
    f32 tripleLow;
    f32 tripleHigh;
    u16 tripleBinCount;
    const u8* tripleBins;  // K; NULL when the model has no triple part
    CostCurveParams binCurve;
    CostCurveParams classCurve;
    CostCurveParams pairCurve;
    CostCurveParams backoffCurve;
    CostCurveParams tripleCurve;
    u8 ownsTables;  // 1: the model arrays were allocated here and are freed here
    LinkedTrie* trie;  // the editable trie, NULL when none
    u8 automatonCount;
    PackedArcTable* automata;  // automatonCount tables
    i32 maxSuccessors;  // view cache, -1 = not computed
    i32 pseudoSymbols;  // view cache, -1 = not computed
    i32 bracketed;      // -1 unknown, 0 none, 1 some entry is bracketed by code 953

    // The nodes of the current trie that command 1001 handed out: an open
    // hash set (slots with a NULL node free), emptied whenever the trie
    // goes. Nodes that callers pass back are looked up here before they are
    // used, and their depth bounds the words added below them.
    HandedNode* handedNodes;
    u32 handedCapacity;  // a power of two, or 0
    u32 handedCount;
    // The word walks open over the tables (attributes 63-65); they are ended
    // when the tables go.
    WordCursor** walks;
    u32 walkCount;
    u32 walkCapacity;
};

// Entry i of the sparse triple index arrays (i <= N, i <= M).
inline u32 Lexicon_firstAt(const Lexicon* lexicon, u32 i) { return LoadU32At(lexicon->first, i); }
inline u32 Lexicon_secondFirstAt(const Lexicon* lexicon, u32 i) {
    return LoadU32At(lexicon->secondFirst, i);
}

// ---- Operations ---------------------------------------------------------------

// Prepares a body. Without a parameter (size 0) the lexicon is empty and
// owns its tables. Otherwise param is a LexiconParams block: a u8 version,
// then that version's fields, packed, in host order (1 bin model, 2 class
// model, 3 full model; curve pairs optional from the end). The block must
// hold every field of its version up to the last array and end exactly at a
// field boundary, and a full model's triple index must be sorted and within
// its arrays, else QR_ERR_INVALID_VALUE. A version byte alone that is not 1,
// 2 or 3 is accepted and sets no model field. The arrays are pointed to, not
// copied. With a parameter the lexicon gets a trie whose node kind is the
// version. Installs LexiconViewUnaligned as the owner's view.
bool Lexicon_create(EngineHandle* engine, void* body, KnowledgeResource* owner, const void* param,
                    u32 size);

// Frees the trie, the tables and, when the lexicon owns them, the model's
// arrays.
void Lexicon_destroy(EngineHandle* engine, void* body);

// LEXICON_EDITING with a trie and no table, LEXICON_COMPILED with tables and
// no trie, LEXICON_EMPTY otherwise.
u32 Lexicon_getState(EngineHandle* engine, void* body);

// The stored form (lexicon_store.cc). storedSize and store compile an
// editable lexicon first; storedSize answers 0xFFFFFFFF when it cannot be
// compiled. The loads read into a body just created without parameter and
// check every count, size, label and offset before it is used
// (QR_ERR_IO_FAILURE); loadInPlace points the tables' arrays into the
// reader's memory, which needs raw images.
bool Lexicon_loadCopy(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                      u32 chunkSize);
bool Lexicon_loadInPlace(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                         u32 chunkSize);
u32 Lexicon_storedSize(EngineHandle* engine, void* body, u32 storeFlags);
bool Lexicon_store(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);

// The lexicon's resource commands (QR_CMD_REOPEN, QR_CMD_COMPILE,
// QR_CMD_ADD_WORD, QR_CMD_ADD_ENTRY, QR_CMD_ADD_FROM_NODE, QR_CMD_MERGE);
// any other opcode records QR_ERR_INVALID_OPERATION. A compile that fails
// leaves the lexicon as it was.
bool Lexicon_command(EngineHandle* engine, void* body, u32 opcode, const void* buffer, u32 size);

// Attribute queries: plain key property 3 the u32 290, other plain
// properties the byte 3; the typed key QR_KEY_TYPED + 290 answers the
// state (60), word count (61), longest word (62) and the word walk (63-65,
// a WordQueryRecord). Returns the value size, or -1 with a code recorded.
i32 Lexicon_getAttribute(EngineHandle* engine, void* body, u32 key, u32 property, void* out);

// The sparse triple index: whether the triple (c1, c2, c3) of word classes
// is listed, and its triple-part bin (lexicon_view.cc). The ranges of
// `second` for c1 and of `third` for the entry found are searched by
// bisection.
bool LexiconModel_findTriple(const Lexicon* lexicon, u32 c1, u32 c2, u32 c3, u32* tripleBin);

// Compiles an editable lexicon into one table (command 101 without its
// argument checks). On failure the lexicon is unchanged.
bool Lexicon_compile(EngineHandle* engine, Lexicon* lexicon);

// Slot 47, in slot order.
struct LexiconOps {
    bool (*create)(EngineHandle* engine, void* body, KnowledgeResource* owner, const void* param,
                   u32 size);
    void (*destroy)(EngineHandle* engine, void* body);
    u32 (*getState)(EngineHandle* engine, void* body);
    bool (*loadCopy)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                     u32 chunkSize);
    bool (*loadInPlace)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                        u32 chunkSize);
    u32 (*storedSize)(EngineHandle* engine, void* body, u32 storeFlags);
    bool (*store)(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);
    bool (*command)(EngineHandle* engine, void* body, u32 opcode, const void* buffer, u32 size);
    i32 (*getAttribute)(EngineHandle* engine, void* body, u32 key, u32 property, void* out);
};

extern const LexiconOps kLexiconOps;

// The lexicon's table in slot 47 (NULL when the kinds are not installed).
inline const LexiconOps* LexiconService(EngineHandle* engine) {
    return Service<LexiconOps>(engine, SLOT_LEXICON_KIND);
}

#endif  // QR_ENGINE_LINGUISTIC_LEXICON_H
