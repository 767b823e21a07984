// lexical_unit.h - the lexical unit, kind 5 of the linguistic knowledge
// resource (public type id 674, service slot 46, LexicalUnitOps).
//
// While it is built the unit holds an expression dictionary, which
// commands 103 and 104 fill with named regular expressions and imported
// automata; command 101 compiles the dictionary's main expression into a
// LexicalAutomaton (lexical_automaton.h), after which the unit is
// read-only: it is stored, loaded back by copy or in place, and read
// through LexicalUnitView (lexical_unit_view.cc). The unit reaches the
// expression compiler only through service slots 74, 85, 86, 88 and 89,
// which the compiler's install step fills; without it a unit can be
// created, loaded, queried and stored, but not built.
//
// States: LEXICAL_UNIT_EDITING (no automaton; a dictionary once 103 or 104
// was accepted) -> 101, or a store that compiles first -> LEXICAL_UNIT_COMPILED
// (the automaton alone); a load also gives LEXICAL_UNIT_COMPILED.
//
// The stored form (lexical_unit_store.cc) is described at the top of that
// file.
#ifndef QR_ENGINE_LINGUISTIC_LEXICAL_UNIT_H
#define QR_ENGINE_LINGUISTIC_LEXICAL_UNIT_H

#include "engine/core/engine.h"
#include "engine/linguistic/automaton_view.h"

struct KnowledgeResource;
struct LexicalAutomaton;
struct StreamReader;
struct StreamWriter;

// LexicalUnit_getState.
enum LexicalUnitState : u32 {
    LEXICAL_UNIT_EDITING = 1,
    LEXICAL_UNIT_COMPILED = 2,
};

// The optional argument of command 101 (6 or 8 bytes, host order, any
// address): u32 version (1), u8 skipDeterminize, u8 skipMinimize, then 2
// bytes that are not read.
constexpr u32 LEXICAL_COMPILE_ARGS_VERSION = 1;

// The kind body, allocated and freed by the knowledge resource.
struct LexicalUnit {
    KnowledgeResource* owner;
    void* source;  // the expression dictionary, NULL until 103 or 104, NULL again once compiled
    LexicalAutomaton* automaton;  // NULL until compiled or loaded
    f32 highFrequencyScore;       // score at frequency byte -127
    f32 lowFrequencyScore;        // score at frequency byte 127
    f32 markerByteScore;          // score of frequency byte -128
    CostCurveParams curve;        // one (offset, weight) pair per cost context
    f32 frequencyScale;           // command 106; the one parameter that is stored
    u8 mapped;                    // the body was loaded in place
    i32 pseudoSymbols;            // view cache: -1 unknown, else 0 or 1
};

// LEXICAL_UNIT_COMPILED when the unit has its automaton, else
// LEXICAL_UNIT_EDITING.
u32 LexicalUnit_getState(EngineHandle* engine, void* body);

// Prepares a body (the parameter is ignored): no dictionary, no automaton,
// the scoring defaults; installs LexicalUnitView as the owner's view.
bool LexicalUnit_create(EngineHandle* engine, void* body, KnowledgeResource* owner,
                        const void* param, u32 size);

// Destroys the dictionary and the automaton, whichever exist.
void LexicalUnit_destroy(EngineHandle* engine, void* body);

// The stored form (lexical_unit_store.cc). The loads read into a body just
// created and check the automaton before it is used (QR_ERR_IO_FAILURE);
// loadInPlace points the arrays into the reader's memory. storedSize and
// store compile an editable unit first; storedSize answers 0xFFFFFFFF when
// that fails.
bool LexicalUnit_loadCopy(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                          u32 chunkSize);
bool LexicalUnit_loadInPlace(EngineHandle* engine, void* body, StreamReader* reader,
                             u16 version, u32 chunkSize);
u32 LexicalUnit_storedSize(EngineHandle* engine, void* body, u32 storeFlags);
bool LexicalUnit_store(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);

// Commands QR_CMD_COMPILE (101), QR_CMD_DEFINE_EXPRESSION (103),
// QR_CMD_IMPORT_RESOURCE (104) and QR_CMD_SET_FREQUENCY_SCALE (106); any
// other opcode records QR_ERR_INVALID_VALUE.
bool LexicalUnit_command(EngineHandle* engine, void* body, u32 opcode, const void* buffer,
                         u32 size);

// Plain property 3 the u32 674, plain property 4 the byte 0, any other
// plain property QR_ERR_INVALID_VALUE; the typed key records
// QR_ERR_INVALID_OPERATION. A NULL out asks for the size; an out that is
// not writable records 8.
i32 LexicalUnit_getAttribute(EngineHandle* engine, void* body, u32 key, u32 property, void* out);

// Command 101 without its argument checks: compiles the dictionary's main
// expression (determinised and minimised unless skipped).
bool LexicalUnit_compile(EngineHandle* engine, LexicalUnit* unit, bool skipDeterminize,
                         bool skipMinimize);

// Slot 46, in slot order.
struct LexicalUnitOps {
    u32 (*getState)(EngineHandle* engine, void* body);
    bool (*create)(EngineHandle* engine, void* body, KnowledgeResource* owner, const void* param,
                   u32 size);
    void (*destroy)(EngineHandle* engine, void* body);
    bool (*loadCopy)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                     u32 chunkSize);
    bool (*loadInPlace)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                        u32 chunkSize);
    u32 (*storedSize)(EngineHandle* engine, void* body, u32 storeFlags);
    bool (*store)(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);
    bool (*command)(EngineHandle* engine, void* body, u32 opcode, const void* buffer, u32 size);
    i32 (*getAttribute)(EngineHandle* engine, void* body, u32 key, u32 property, void* out);
};

extern const LexicalUnitOps kLexicalUnitOps;

#endif  // QR_ENGINE_LINGUISTIC_LEXICAL_UNIT_H
