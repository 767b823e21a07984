// subset_knowledge.h - subset knowledge, kind 1 of the linguistic knowledge
// resource (service slot 22, SubsetKnowledgeOps).
//
// Subset knowledge says which characters a recognizer may produce, as an
// ordered list of enable and disable rules over engine character codes
// (code 0 standing for every code). The public type id is 50; the resource
// is created as the internal id 162. Commands 0 (enable) and 1 (disable)
// append rules from a caller's text; the last rule that matches a code
// decides whether it is enabled.
//
// Stored form (the kind body after the kind byte 1, in the chunk's order):
//   u32 rule count, then per rule u16 action and u16 code.
#ifndef QR_ENGINE_LINGUISTIC_SUBSET_KNOWLEDGE_H
#define QR_ENGINE_LINGUISTIC_SUBSET_KNOWLEDGE_H

#include "engine/core/engine.h"

struct BitSet;
struct CharClassifier;
struct KnowledgeResource;
struct StreamReader;
struct StreamWriter;

// Rule actions; they are also the opcodes of the commands that add them.
constexpr u16 SUBSET_ACTION_ENABLE = 0;
constexpr u16 SUBSET_ACTION_DISABLE = 1;
// The code of a rule that applies to every code.
constexpr u16 SUBSET_EVERY_CODE = 0;

// One rule, also its stored and in-memory form (4 bytes, action first).
struct SubsetRule {
    u16 action;  // 0 enable, 1 disable
    u16 code;    // an engine code; 0 = every code
};
static_assert(sizeof(SubsetRule) == 4);

// The most rules a body holds (the count is 16 bits wide).
constexpr u32 SUBSET_MAX_RULES = 0xFFFF;

// The kind body.
struct SubsetKnowledge {
    KnowledgeResource* owner;
    // The rules in the order of addition, SubsetRule records. When mapped
    // they lie in the loaded memory, at any alignment, and are only read,
    // through SubsetKnowledge_ruleAt.
    const void* rules;
    u16 ruleCount;
    u32 ruleCapacity;  // rules the array has room for (0 when mapped)
    u8 mapped;  // the rules lie in loaded memory (in-place load) and may not change
};

// Creates an empty rule list (a creation parameter records 4).
bool SubsetKnowledge_create(EngineHandle* engine, void* body, KnowledgeResource* resource,
                            const void* param, u32 paramSize);

// Frees the rules unless they lie in loaded memory.
void SubsetKnowledge_destroy(EngineHandle* engine, void* body);

// Read the stored rules: by copy, replaying each rule as the commands add
// it (a rule that the commands refuse is skipped), or in place, pointing the
// rules into the reader's memory (host order only). A count above 65535 or
// one whose rules do not fit in the rest of the chunk (or, in place, in the
// current memory block) records 6.
bool SubsetKnowledge_loadCopy(EngineHandle* engine, void* body, StreamReader* reader,
                              u16 version, u32 chunkSize);
bool SubsetKnowledge_loadInPlace(EngineHandle* engine, void* body, StreamReader* reader,
                                 u16 version, u32 chunkSize);

// 4 + 4 x the rule count.
u32 SubsetKnowledge_storedSize(EngineHandle* engine, void* body, u32 storeFlags);

// Writes the count and the rules in the writer's current order.
bool SubsetKnowledge_store(EngineHandle* engine, void* body, StreamWriter* writer,
                           u32 storeFlags);

// QR_CMD_SUBSET_ENABLE (0) and QR_CMD_SUBSET_DISABLE (1): buffer is a
// TextDescriptor (size sizeof(TextDescriptor), else 4), whose text gives the
// codes of the rules to append with the opcode as their action. A NULL
// begin adds the one rule for every code. Mode 0 reads the text as 16-bit
// engine codes in host order; mode 1 converts it through the text codec.
// Other modes, a text that ends before it begins or an odd byte count in
// mode 0 record 4. A code of 0 or 0xFFFF in mode 0, or a character without
// an engine code in mode 1, stops the command with 4; the rules added
// before it stay. A body loaded in place records 3; no memory 1; a 65536th
// rule 7.
bool SubsetKnowledge_command(EngineHandle* engine, void* body, u32 opcode, const void* buffer,
                             u32 size);

// Property 3 (QR_PROP_TYPE_ID) answers the public id 50 as a u32, any other
// plain property the byte 0. The resource's own typed key records 3, one of
// another type 5, scope bytes 1, 2 and above 3 record 4. A NULL out asks
// for the size only; an out that is not writable records 8.
i32 SubsetKnowledge_getAttribute(EngineHandle* engine, void* body, u32 key, u32 property,
                                 void* out);

// Whether a code is enabled: the last rule whose code is 0 or the code
// decides; with no such rule (or no rules) it is.
bool SubsetKnowledge_isCodeEnabled(EngineHandle* engine, SubsetKnowledge* sk, u16 code);

// Applies the rules in order to a set of a classifier's alphabet positions:
// a rule for every code fills the whole set, any other sets or clears the
// bit of the code's class index; codes outside the alphabet, positions
// outside the set and rules of other actions are skipped. The set does not
// grow.
void SubsetKnowledge_applyToAlphabet(EngineHandle* engine, SubsetKnowledge* sk, BitSet* set,
                                     CharClassifier* classifier);

// Rule i (below ruleCount), wherever the rules lie.
SubsetRule SubsetKnowledge_ruleAt(const SubsetKnowledge* sk, u32 i);

// Slot 22. The first eight entries are the kind's generic operations.
struct SubsetKnowledgeOps {
    bool (*create)(EngineHandle* engine, void* body, KnowledgeResource* resource,
                   const void* param, u32 paramSize);
    void (*destroy)(EngineHandle* engine, void* body);
    bool (*loadCopy)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                     u32 chunkSize);
    bool (*loadInPlace)(EngineHandle* engine, void* body, StreamReader* reader, u16 version,
                        u32 chunkSize);
    u32 (*storedSize)(EngineHandle* engine, void* body, u32 storeFlags);
    bool (*store)(EngineHandle* engine, void* body, StreamWriter* writer, u32 storeFlags);
    bool (*command)(EngineHandle* engine, void* body, u32 opcode, const void* buffer, u32 size);
    i32 (*getAttribute)(EngineHandle* engine, void* body, u32 key, u32 property, void* out);
    bool (*isCodeEnabled)(EngineHandle* engine, SubsetKnowledge* sk, u16 code);
    void (*applyToAlphabet)(EngineHandle* engine, SubsetKnowledge* sk, BitSet* set,
                            CharClassifier* classifier);
};

extern const SubsetKnowledgeOps kSubsetKnowledgeOps;

#endif  // QR_ENGINE_LINGUISTIC_SUBSET_KNOWLEDGE_H
