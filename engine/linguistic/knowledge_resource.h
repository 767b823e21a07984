// knowledge_resource.h - the linguistic knowledge resource (resource class 4,
// service slot 45, KnowledgeResourceOps).
//
// Every linguistic resource of the engine is one KnowledgeResource: a
// container that holds exactly one kind body (subset knowledge, lexicon,
// class bigram model, single value or lexical unit), the kind's read-only
// automaton view when it has one, and a KnowledgeInfo block of general
// settings. The class implements the resource manager's operations once and
// forwards each to the kind's own operation table, which sits in the kind's
// service slot and is found through KnowledgeResource_kindEntry. A kind whose
// slot is empty (charforge installs no lexicon family) cannot be created or
// loaded.
//
// Stored form, the body of a 0xFECA chunk of version 512:
//   u8 kind index (1-5)
//   the kind body (the kind's store)
//   only when the info flags have one of bits 0-5 set, the information
//   trailer: zero bytes up to a multiple of 4 of the stream position, the
//   u32 flags, then for each set bit 0-5 in order zero bytes up to a
//   multiple of 4 and the field (name 56 bytes, u32, u32, u8, f32, u32).
#ifndef QR_ENGINE_LINGUISTIC_KNOWLEDGE_RESOURCE_H
#define QR_ENGINE_LINGUISTIC_KNOWLEDGE_RESOURCE_H

#include <cstddef>

#include "engine/core/engine.h"
#include "engine/core/resource_manager.h"

struct StreamReader;
struct StreamWriter;
struct AutomatonViewOps;
struct KnowledgeResource;

// ---- Kinds ---------------------------------------------------------------------

// Kind indexes; the type id of a kind is kind << 7 | 4 << 3 | 2.
enum KnowledgeKindIndex : u8 {
    KNOWLEDGE_KIND_NONE = 0,  // as a creation subtype: an empty resource for a load
    KNOWLEDGE_KIND_SUBSET = 1,
    KNOWLEDGE_KIND_LEXICON = 2,
    KNOWLEDGE_KIND_CLASS_BIGRAM = 3,
    KNOWLEDGE_KIND_SINGLE_VALUE = 4,
    KNOWLEDGE_KIND_LEXICAL_UNIT = 5,
    KNOWLEDGE_KIND_ABSENT = 255,  // the kind field of a resource without kind
};

// The generic operations of a kind, as every kind's table holds them (each
// table in its own slot order). body is the kind's body record, which the
// knowledge resource allocates with the kind's body size and frees.
//
// create prepares an allocated body (param NULL and size 0 before a load);
// it may set the owner's views. destroy releases what the body holds (not
// the body). The loads read the kind body from the reader (version and
// chunkSize are the chunk's); loadInPlace may keep pointers into the
// reader's memory. storedSize answers the body's size in the chunk
// accounting, or 0xFFFFFFFF when the body cannot be stored; store writes
// exactly that many bytes. command and getAttribute are the kind's resource
// commands and attribute queries.
using KnowledgeKindCreateFn = bool (*)(EngineHandle* engine, void* body,
                                       KnowledgeResource* resource, const void* param,
                                       u32 paramSize);
using KnowledgeKindDestroyFn = void (*)(EngineHandle* engine, void* body);
using KnowledgeKindLoadFn = bool (*)(EngineHandle* engine, void* body, StreamReader* reader,
                                     u16 version, u32 chunkSize);
using KnowledgeKindStoredSizeFn = u32 (*)(EngineHandle* engine, void* body, u32 storeFlags);
using KnowledgeKindStoreFn = bool (*)(EngineHandle* engine, void* body, StreamWriter* writer,
                                      u32 storeFlags);
using KnowledgeKindCommandFn = bool (*)(EngineHandle* engine, void* body, u32 opcode,
                                        const void* buffer, u32 size);
using KnowledgeKindGetAttributeFn = i32 (*)(EngineHandle* engine, void* body, u32 key,
                                            u32 property, void* out);

// What KnowledgeResource_kindEntry is asked for.
enum KnowledgeKindSelector : u32 {
    KIND_BODY_SIZE = 0,
    KIND_CREATE = 4,
    KIND_DESTROY = 8,
    KIND_LOAD_COPY = 12,
    KIND_LOAD_IN_PLACE = 16,
    KIND_STORED_SIZE = 24,
    KIND_STORE = 28,
    KIND_COMMAND = 32,
    KIND_GET_ATTRIBUTE = 36,
    KIND_TABLE = 0xFFFFFFFFu,  // the kind's table itself (a presence test)
};

// One answer of KnowledgeResource_kindEntry: only the member named by the
// selector is set (bodySize for KIND_BODY_SIZE, table for KIND_TABLE, the
// function of that name otherwise); every member is zero when the entry is
// absent.
struct KnowledgeKindEntry {
    u32 bodySize;
    const void* table;
    KnowledgeKindCreateFn create;
    KnowledgeKindDestroyFn destroy;
    KnowledgeKindLoadFn load;  // loadCopy or loadInPlace
    KnowledgeKindStoredSizeFn storedSize;
    KnowledgeKindStoreFn store;
    KnowledgeKindCommandFn command;
    KnowledgeKindGetAttributeFn getAttribute;
};

// ---- Records -------------------------------------------------------------------

// Bits of KnowledgeInfo.flags: which fields are set.
constexpr u32 KNOWLEDGE_INFO_NAME = 0x01;
constexpr u32 KNOWLEDGE_INFO_SETTING = 0x02;
constexpr u32 KNOWLEDGE_INFO_RESERVED_PATHS = 0x04;
constexpr u32 KNOWLEDGE_INFO_CASING = 0x08;
constexpr u32 KNOWLEDGE_INFO_COST_SCALE = 0x10;
constexpr u32 KNOWLEDGE_INFO_PATH_LIMIT = 0x20;
constexpr u32 KNOWLEDGE_INFO_FIELDS = 0x3F;

// KnowledgeInfo, the information block, is also the caller's record of
// QR_CMD_SET_INFO, so it is declared in qrhr.h; its layout is a caller's
// format.
static_assert(sizeof(KnowledgeInfo) == 80);
static_assert(offsetof(KnowledgeInfo, flags) == 0);
static_assert(offsetof(KnowledgeInfo, name) == 4);
static_assert(offsetof(KnowledgeInfo, setting) == 60);
static_assert(offsetof(KnowledgeInfo, reservedPaths) == 64);
static_assert(offsetof(KnowledgeInfo, casingRulesDisabled) == 68);
static_assert(offsetof(KnowledgeInfo, costScale) == 72);
static_assert(offsetof(KnowledgeInfo, pathLimit) == 76);

// The class-4 resource object; the resource manager allocates it with the
// class's instance size and fills the header.
struct KnowledgeResource {
    ResourceHeader header;
    u8 kind;                          // 1-5, KNOWLEDGE_KIND_ABSENT without kind
    void* body;                       // the kind body, NULL without kind
    const AutomatonViewOps* views;    // set by the kinds that have a view
    KnowledgeInfo info;
};

// The format version of the stored form.
constexpr u16 KNOWLEDGE_RESOURCE_VERSION = 512;

// ---- Class operations (slot 45) -----------------------------------------------

// Initialises a resource of the given kind (the creation subtype) with the
// kind's creation parameter. Kind 0 makes a resource without kind, ready to
// be loaded. A kind without table or create entry records 3, one with a
// zero body size 4; a failed body allocation records 1; a failed create
// leaves its own code. Nothing stays allocated on failure.
bool KnowledgeResource_construct(EngineHandle* engine, void* resource, u32 kind,
                                 const void* param, u32 paramSize);

// Releases the kind body (the kind's destroy, then the body itself).
void KnowledgeResource_destruct(EngineHandle* engine, void* resource);

// Read the chunk body (kind byte, kind body, information trailer) into a
// resource without kind, copying or keeping the kind's arrays in the
// reader's memory. A stored kind without table or body size records 6, a
// kind without create or a version below 512 records 3; what the file
// holds is checked before it is used (6). On failure no body is left.
bool KnowledgeResource_loadCopy(EngineHandle* engine, void* resource, StreamReader* reader,
                                u16 version, u32 chunkSize);
bool KnowledgeResource_loadInPlace(EngineHandle* engine, void* resource, StreamReader* reader,
                                   u16 version, u32 chunkSize);

// The format version to write: 512.
u16 KnowledgeResource_version(EngineHandle* engine, void* resource);

// The chunk body size that KnowledgeResource_store writes, or 0xFFFFFFFF
// when the kind cannot be stored. A name bit whose name is empty is cleared.
u32 KnowledgeResource_storedSize(EngineHandle* engine, void* resource, u32 storeFlags);

// Writes the chunk body. A name bit whose name is empty is cleared first.
bool KnowledgeResource_store(EngineHandle* engine, void* resource, StreamWriter* writer,
                             u32 storeFlags);

// QR_CMD_SET_INFO (108) sets fields of the information block from a
// KnowledgeInfo record (lexicon, class bigram model and lexical unit only,
// else 3; a record shorter than 4 bytes or than the highest field its
// flags name, 4). Every other opcode goes to the kind's command (none: 3).
bool KnowledgeResource_command(EngineHandle* engine, void* resource, u32 opcode,
                               const void* buffer, u32 size);

// Attribute queries: plain keys and the resource's own typed key go to the
// kind (a typed key of another type records 5, scope bytes 1, 2 and above
// 3 record 4); a resource that is not live records 2. Returns the value
// size or -1.
i32 KnowledgeResource_getAttribute(EngineHandle* engine, void* resource, u32 key, u32 property,
                                   void* out);

// An entry of the kind's table (see KnowledgeKindSelector), found through
// the kind's service slot; zero when the kind is outside 1-5, its slot is
// empty, the entry is missing or the selector is unknown.
KnowledgeKindEntry KnowledgeResource_kindEntry(EngineHandle* engine, u32 kind, u32 selector);

// The attribute answer that the kinds share. The resource's own typed key
// (ownTypeId) records QR_ERR_INVALID_OPERATION, another typed key
// QR_ERR_INCOMPATIBLE_VALUE, scope bytes 1, 2 and above 3
// QR_ERR_INVALID_VALUE. A plain key answers property 3 with the u32
// typeId, and any other property with the byte otherByte, or refuses it
// with QR_ERR_INVALID_VALUE when otherByte is negative. A NULL out asks
// for the size; an out that is not writable records 8. The size, or -1.
i32 KnowledgeResource_kindAttribute(EngineHandle* engine, u32 key, u32 property, void* out,
                                    u32 ownTypeId, u32 typeId, i32 otherByte);

// Slot 45: resource class 4's operations (a ResourceClassOps, which the
// resource manager reads), then a NULL entry.
struct KnowledgeResourceOps {
    ResourceClassOps resourceClass;
    const void* end;
};

extern const KnowledgeResourceOps kKnowledgeResourceOps;

#endif  // QR_ENGINE_LINGUISTIC_KNOWLEDGE_RESOURCE_H
