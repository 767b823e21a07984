// class_bigram.h - the class bigram model, kind 3 of the linguistic
// knowledge resource (public type id 418, service slot 48, ClassBigramOps).
//
// A two-level model of character classes: terminal classes, whose members
// end a path, and chained classes, whose members are followed by the
// members of every chained class. Three cost contexts each hold one row of
// f32 costs: the initial cost of every terminal class, the initial cost of
// every chained class, and the transition cost between chained classes
// (entry target x NC + source). No program builds one; it is created empty
// or loaded, stored, and read as a weighted automaton through
// ClassBigramView (class_bigram_view.cc): state 0 is the start and member
// m, the members numbered class by class with the terminal classes first,
// is state m + 1.
//
// Stored form (the kind body after the kind byte 3, numbers in the chunk's
// byte order):
//   u8 format (not interpreted), u8 NT, u8 NC
//   u8 class sizes[NT + NC], terminal classes first
//   u8 chained extra[NC] (not interpreted)
//   zero bytes up to a multiple of 4 of the stream position
//   3 x f32[NT + NC + NC x NC], context 0 first: each row the NT terminal
//       costs, the NC chained costs and the NC x NC transitions
//   u16 members[M], M the sum of the class sizes, class by class
#ifndef QR_ENGINE_LINGUISTIC_CLASS_BIGRAM_H
#define QR_ENGINE_LINGUISTIC_CLASS_BIGRAM_H

#include "engine/core/engine.h"
#include "engine/core/symbol_set.h"

struct KnowledgeResource;
struct StreamReader;
struct StreamWriter;

// The length of the creator key that a 14-byte creation parameter begins
// with (a build setting, QR_CLASS_BIGRAM_CREATOR_KEY).
constexpr u32 CLASS_BIGRAM_KEY_LENGTH = 13;
extern const char kClassBigramCreatorKey[CLASS_BIGRAM_KEY_LENGTH + 1];

// The kind body. The row pointers point at f32 arrays that lie in the table
// block, or in the loaded buffer at any address when mapped: read them with
// LoadF32At. The class sizes and the chained extra bytes likewise lie in
// the table block or in the buffer; the member codes are always copied.
struct ClassBigram {
    KnowledgeResource* owner;
    void* tableBlock;   // the pointer arrays and, unless mapped, rows and byte arrays
    u16* memberBlock;   // all member codes, class by class
    u8 format;
    u8 terminalClassCount;  // NT
    const void** terminalRows;  // 3 rows of NT f32, one per cost context
    const u8* terminalSizes;    // NT member counts
    u16** terminalMembers;      // NT pointers into memberBlock
    u8 chainedClassCount;   // NC
    const u8* chainedExtra;     // NC bytes
    const void** chainedRows;   // 3 rows of NC f32
    const u8* chainedSizes;     // NC member counts
    u16** chainedMembers;       // NC pointers into memberBlock
    const void** transitionRows;  // 3 rows of NC x NC f32, entry target x NC + source
    u32 stateCount;         // M + 1; 0 for a model created empty
    u16* stateSymbols;      // M + 1 entries: the symbol id of each state; 0xFFFF for the start
    SymbolSet symbolMap;    // the member codes, ids in first-occurrence order
    u8 mapped;              // rows and byte arrays lie in a buffer loaded in place
    u32 terminalMemberCount;  // members of the terminal classes
    u32 chainedMemberCount;   // members of the chained classes
};

// Creates an empty model: size 0, or size 14 whose first 13 bytes are the
// creator key (the 14th is not looked at); anything else records
// QR_ERR_INVALID_VALUE. Installs ClassBigramView as the owner's view.
bool ClassBigram_create(EngineHandle* engine, void* body, KnowledgeResource* owner,
                        const void* param, u32 size);

// Frees the table block, the member block and the state symbols and empties
// the symbol map. Safe on a body that a failed load left half made.
void ClassBigram_destroy(EngineHandle* engine, void* body);

// The table block for the body's NT and NC: the 3 x 3 row pointers and the
// NT + NC member-list pointers, then, unless mapped, the rows of each
// context, the class sizes and the chained extra bytes, with every pointer
// set. False when memory runs out.
bool ClassBigram_allocTables(EngineHandle* engine, ClassBigram* model);

// The member block of M codes, each class's member pointer set to its part.
bool ClassBigram_allocMemberLists(EngineHandle* engine, ClassBigram* model);

// The loads read into a body just created without parameter; loadInPlace
// points the rows and byte arrays into the reader's memory (host order).
// Counts are checked against the chunk before anything is allocated
// (QR_ERR_IO_FAILURE); what a failed load made is freed by the destroy.
bool ClassBigram_loadCopy(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                          u32 chunkSize);
bool ClassBigram_loadInPlace(EngineHandle* engine, void* body, StreamReader* reader,
                             u16 version, u32 chunkSize);

// The bytes the store writes, for a body that starts at a stream position
// of 1 modulo 4 (behind a chunk header and the kind byte).
u32 ClassBigram_storedSize(EngineHandle* engine, void* body, u32 storeFlags);
bool ClassBigram_store(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);

// Plain property 3 the u32 418, any other plain property the byte 3; the
// resource's own typed key records QR_ERR_INVALID_OPERATION. A NULL out
// asks for the size; an out that is not writable records 8.
i32 ClassBigram_getAttribute(EngineHandle* engine, void* body, u32 key, u32 property, void* out);

// Slot 48, in slot order (no command).
struct ClassBigramOps {
    bool (*create)(EngineHandle* engine, void* body, KnowledgeResource* owner, const void* param,
                   u32 size);
    void (*destroy)(EngineHandle* engine, void* body);
    bool (*allocTables)(EngineHandle* engine, ClassBigram* model);
    bool (*allocMemberLists)(EngineHandle* engine, ClassBigram* model);
    bool (*loadCopy)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                     u32 chunkSize);
    bool (*loadInPlace)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                        u32 chunkSize);
    u32 (*storedSize)(EngineHandle* engine, void* body, u32 storeFlags);
    bool (*store)(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);
    i32 (*getAttribute)(EngineHandle* engine, void* body, u32 key, u32 property, void* out);
};

extern const ClassBigramOps kClassBigramOps;

#endif  // QR_ENGINE_LINGUISTIC_CLASS_BIGRAM_H
