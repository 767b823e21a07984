// resource_manager.h - resources: creation by type id, the three ways of
// loading, storing, reference counts, commands and attributes (service slot
// 26, ResourceOps; ApiOps entries 17-22 and 26).
//
// Every resource object starts with a ResourceHeader; its class's data
// follow. A resource lives in the engine's `resources` handle list and its
// handle is its address. It has two reference counts: external references
// held by the caller through the interface, internal ones held by other
// engine parts (a recognizer's resource set, a bundle). It is destroyed when
// the last reference of either kind goes while the other count is 0, or with
// the engine. While it holds internal references it is frozen: commands are
// refused.
//
// Resource classes are found by class number in the service table, not
// registered at run time: class 3 in slot 21, class 4 in slot 45, class 7 in
// slot 25. Each slot holds a ResourceClassOps (a class whose table holds
// more operations begins it with a ResourceClassOps member). A class without
// commands leaves `command` NULL.
#ifndef QR_ENGINE_CORE_RESOURCE_MANAGER_H
#define QR_ENGINE_CORE_RESOURCE_MANAGER_H

#include "engine/core/engine.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/core/type_id.h"

// The start of every resource object.
struct ResourceHeader {
    u8 resourceClass;  // 3, 4 or 7
    u32 externalRefs;
    u32 internalRefs;
    u8 loadedInPlace;  // 1: the class data point into caller memory
};

// The operations of a resource class, and the bytes of its instances.
//
// construct: initialises the class data after the header; subtype 0 with no
//   parameter makes an empty object for a load. On failure it records its
//   error and releases what it allocated (the object is then freed without
//   destruct).
// destruct: releases the class data, consulting loadedInPlace.
// loadCopy: reads the chunk body into allocated memory; on failure releases
//   what it allocated. loadInPlace: points the class data into the reader's
//   memory (StreamReader_mapArray).
// version: the format version to write. storedSize: the body size in the
//   chunk accounting, or 0xFFFFFFFF when the object cannot be stored.
// store: writes the body. command: changes the resource.
// getAttribute: the value size in bytes or -1.
struct ResourceClassOps {
    u32 instanceSize;  // header and class data
    bool (*construct)(EngineHandle* engine, void* object, u32 subtype, const void* param,
                      u32 paramSize);
    void (*destruct)(EngineHandle* engine, void* object);
    bool (*loadCopy)(EngineHandle* engine, void* object, StreamReader* reader, u16 version,
                     u32 size);
    bool (*loadInPlace)(EngineHandle* engine, void* object, StreamReader* reader, u16 version,
                        u32 size);
    u16 (*version)(EngineHandle* engine, void* object);
    u32 (*storedSize)(EngineHandle* engine, void* object, u32 flags);
    bool (*store)(EngineHandle* engine, void* object, StreamWriter* writer, u32 flags);
    bool (*command)(EngineHandle* engine, void* object, u32 opcode, const void* buffer,
                    u32 size);
    i32 (*getAttribute)(EngineHandle* engine, void* object, u32 key, u32 property, void* out);
};

// What ResourceClass_query answers.
enum ResourceClassSelector : i32 {
    RESOURCE_CLASS_SELECT_TABLE = -1,
    RESOURCE_CLASS_SELECT_INSTANCE_SIZE = 0,
    RESOURCE_CLASS_SELECT_TAG = 4,
    RESOURCE_CLASS_SELECT_CONSTRUCT = 8,
    RESOURCE_CLASS_SELECT_DESTRUCT = 12,
    RESOURCE_CLASS_SELECT_LOAD_COPY = 16,
    RESOURCE_CLASS_SELECT_LOAD_IN_PLACE = 20,
    RESOURCE_CLASS_SELECT_VERSION = 24,
    RESOURCE_CLASS_SELECT_STORED_SIZE = 28,
    RESOURCE_CLASS_SELECT_STORE = 32,
    RESOURCE_CLASS_SELECT_COMMAND = 36,
    RESOURCE_CLASS_SELECT_GET_ATTRIBUTE = 40,
};

// The answer of the class registry for one class and selector: the class's
// table (-1), its instance size (0), its chunk tag (4) or one of its
// operations as an address (8-40); 0 for anything absent, any other
// selector and any class but 3, 4 and 7.
uintptr_t ResourceClass_query(EngineHandle* engine, u32 resourceClass, i32 selector);

// The class table of a class, or NULL when its slot is empty or the class is
// not 3, 4 or 7.
const ResourceClassOps* ResourceClass_ops(EngineHandle* engine, u32 resourceClass);

// The class table of a live resource (from its class byte).
inline const ResourceClassOps* Resource_classOps(EngineHandle* engine, const void* resource) {
    return ResourceClass_ops(engine, static_cast<const ResourceHeader*>(resource)->resourceClass);
}

// Slot 26.
struct ResourceOps {
    void (*retain)(EngineHandle* engine, void* resource);
    void (*release)(EngineHandle* engine, void* resource);
    void (*retainInternal)(EngineHandle* engine, void* resource);
    void (*releaseInternal)(EngineHandle* engine, void* resource);
    void* (*loadCopy)(EngineHandle* engine, StreamReader* reader);
    void* (*loadInPlace)(EngineHandle* engine, StreamReader* reader);
    u32 (*storedSize)(EngineHandle* engine, void* resource, u32 flags);
    bool (*write)(EngineHandle* engine, void* resource, StreamWriter* writer, u32 flags, bool swap);
    i32 (*getAttribute)(EngineHandle* engine, u32 key, u32 property, void* resource, void* out);
};

extern const ResourceOps kResourceOps;

// Buffer sizes of the manager's readers and writers.
constexpr u32 RESOURCE_STREAM_BUFFER_SIZE = 1024;

// ---- ResourceOps --------------------------------------------------------------

// Add or drop one external reference. Dropping the last one while no
// internal reference exists destroys the resource; dropping at 0 does
// nothing.
void Resource_retain(EngineHandle* engine, void* resource);
void Resource_release(EngineHandle* engine, void* resource);

// Add or drop one internal reference, likewise.
void Resource_retainInternal(EngineHandle* engine, void* resource);
void Resource_releaseInternal(EngineHandle* engine, void* resource);

// Loads one resource chunk from an open stream, by copy or in place (the
// members of a bundle). The new resource holds one external reference. A
// chunk that no class claims records ERR_BAD_CHUNK_TAG and then 3; a
// byte-swapped chunk loaded in place records 3. NULL on failure, with
// nothing left behind.
void* Resource_loadCopy(EngineHandle* engine, StreamReader* reader);
void* Resource_loadInPlace(EngineHandle* engine, StreamReader* reader);

// The class's stored size for the store flags.
u32 Resource_storedSize(EngineHandle* engine, void* resource, u32 flags);

// Writes the resource as one chunk (header, the class's body, 0xFF filler to
// the declared size), swapped when swap is true. A class that cannot be
// stored (storedSize 0xFFFFFFFF) writes nothing and fails.
bool Resource_write(EngineHandle* engine, void* resource, StreamWriter* writer, u32 flags,
                    bool swap);

// Attribute query. Unknown resource: 2. Scopes 0, 2 and 3 go to the class.
// Scope 1 (QR_KEY_KIND_SCOPE): kind bits other than 2 give 5; property 20
// answers the external count, 21 the internal one (4 bytes; out NULL: the
// size alone; out not writable: 8), any other 4. Scope above 3: 4.
i32 Resource_getAttribute(EngineHandle* engine, u32 key, u32 property, void* resource,
                          void* out);

// ---- ApiOps entries -------------------------------------------------------------

// Entry 17: Resource_create, then one external reference.
void* Resource_createRetained(EngineHandle* engine, u32 typeId, const void* param, u32 paramSize);

// Entry 18: loads one resource in place from caller blocks, which the
// caller keeps alive and unchanged until the resource is destroyed. A chunk
// in the other byte order, or a class that cannot load in place, records 3.
void* Resource_loadFromBlocks(EngineHandle* engine, const void* const* blocks, const u32* sizes,
                              u32 count);

// Entry 19: loads a copy of one resource from the caller's read routine.
void* Resource_loadFromCallback(EngineHandle* engine, IoCallback read, void* user);

// Entry 20: stores the resource as one chunk through the caller's write
// routine. flags: bits 0-1 the byte order (0 host, 1 big-endian, 2
// little-endian, 3 refused with 4), bit 2 raw images, bits 3-31 the block
// limit. Unknown resource: 2. A failure that no part recorded records 6.
bool Resource_store(EngineHandle* engine, void* resource, IoCallback write, void* user, u32 flags);

// Entries 21 and 26: unknown resource: 2; else release or retain.
bool Resource_releaseChecked(EngineHandle* engine, void* resource);
bool Resource_retainChecked(EngineHandle* engine, void* resource);

// Entry 22: unknown resource: 2; frozen (internal references) or a class
// without commands: 3; else the class's command.
bool Resource_command(EngineHandle* engine, void* resource, u32 opcode, const void* buffer,
                      u32 size);

// ---- Other operations -------------------------------------------------------------

// Creates a resource without any reference. Kind not 2, or a class without
// table or instance size: 4. The class's construct gets the subtype
// (typeId >> 7).
void* Resource_create(EngineHandle* engine, u32 typeId, const void* param, u32 paramSize);

// Destroys a resource whatever its reference counts: the class's destruct,
// then the object leaves the engine's resource list.
void Resource_destroy(EngineHandle* engine, void* resource);

// Loads one resource chunk from an open stream (behind Resource_loadCopy and
// Resource_loadInPlace).
void* Resource_loadFromStream(EngineHandle* engine, StreamReader* reader, bool inPlace);

#endif  // QR_ENGINE_CORE_RESOURCE_MANAGER_H
