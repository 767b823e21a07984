// resource_manager.cc - the resource manager (service slot 26, ResourceOps;
// ApiOps entries 17-22 and 26): creation by type id, loading by copy and in
// place, storing as one chunk, the two reference counts, commands and
// attributes. The classes themselves are found in the service table.
#include "engine/core/resource_manager.h"

#include "engine/core/bit_util.h"
#include "engine/core/chunk.h"

namespace {

// The engine's error stack as it stands, to tell whether an operation that
// failed has recorded a code.
struct ErrorMark {
    i32 codes[4];
    i32 top;
};

ErrorMark MarkErrors(EngineHandle* engine) {
    const EngineData* data = engine->data;
    return ErrorMark{{data->errorCodes[0], data->errorCodes[1], data->errorCodes[2],
                      data->errorCodes[3]},
                     data->errorTop};
}

bool RecordedSince(EngineHandle* engine, const ErrorMark& mark) {
    const ErrorMark now = MarkErrors(engine);
    if (now.top != mark.top) return true;
    for (i32 i = 0; i <= now.top && i < 4; ++i) {
        if (now.codes[i] != mark.codes[i]) return true;
    }
    return false;
}

ResourceHeader* Header(void* resource) { return static_cast<ResourceHeader*>(resource); }

// Whether resource is a live resource of the engine; if not, records
// QR_ERR_INVALID_HANDLE.
bool CheckLive(EngineHandle* engine, const void* resource) {
    if (resource != nullptr &&
        Lists(engine)->contains(engine, &engine->data->resources, resource)) {
        return true;
    }
    RecordError(engine, QR_ERR_INVALID_HANDLE);
    return false;
}

// The service slot and chunk tag of each resource class.
struct ResourceClassPlace {
    u32 resourceClass;
    ServiceSlot slot;
    u16 tag;
};

constexpr ResourceClassPlace kResourceClasses[] = {
    {RESOURCE_CLASS_CHAR_CLASSIFIER, SLOT_CHAR_CLASSIFIER_CLASS, CHUNK_TAG_CHAR_CLASSIFIER},
    {RESOURCE_CLASS_KNOWLEDGE, SLOT_KNOWLEDGE_RESOURCE_CLASS, CHUNK_TAG_KNOWLEDGE},
    {RESOURCE_CLASS_COMPOSITE, SLOT_COMPOSITE_RESOURCE_CLASS, CHUNK_TAG_COMPOSITE},
};

const ResourceClassPlace* PlaceOf(u32 resourceClass) {
    for (const ResourceClassPlace& place : kResourceClasses) {
        if (place.resourceClass == resourceClass) return &place;
    }
    return nullptr;
}

template <typename Fn>
uintptr_t Address(Fn fn) {
    return reinterpret_cast<uintptr_t>(fn);
}

// The first class of 2 to 7 that has a table and the chunk's tag; 0 when
// none does.
u32 ClassOfTag(EngineHandle* engine, u16 tag) {
    for (u32 c = 2; c <= 7; ++c) {
        if (ResourceClass_query(engine, c, RESOURCE_CLASS_SELECT_TABLE) != 0 &&
            ResourceClass_query(engine, c, RESOURCE_CLASS_SELECT_TAG) == tag) {
            return c;
        }
    }
    return 0;
}

// Takes an object that never became a resource out of the list again.
void Discard(EngineHandle* engine, void* object) {
    Lists(engine)->release(engine, &engine->data->resources, object);
}

// What loading one chunk made: the class's operations, the new resource
// (NULL when none was made) and whether the class's load succeeded.
struct ChunkLoad {
    const ResourceClassOps* ops = nullptr;
    void* object = nullptr;
    bool loaded = false;
};

// Loads the body of the open chunk, by copy or in place, into a new resource
// of the class that has the chunk's tag. A tag of no class records
// ERR_BAD_CHUNK_TAG; a class without that load, or a chunk in place in the
// other byte order, records 3. The chunk stays open.
ChunkLoad LoadChunkBody(EngineHandle* engine, StreamReader* reader, const ChunkHeader* chunk,
                        bool inPlace) {
    ChunkLoad result;
    bool ok = true;
    const u32 resourceClass = ClassOfTag(engine, chunk->tag);
    if (resourceClass == 0) {
        RecordError(engine, ERR_BAD_CHUNK_TAG);
        ok = false;
    }
    const ResourceClassOps* ops = ok ? ResourceClass_ops(engine, resourceClass) : nullptr;
    const auto load = ops == nullptr ? nullptr : inPlace ? ops->loadInPlace : ops->loadCopy;
    if (load == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        ok = false;
    } else if (inPlace && chunk->swap) {
        // In place needs the host's byte order (the members of a bundle too).
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        ok = false;
    }
    result.ops = ops;
    if (!ok) return result;
    result.object = Resource_create(engine, TypeId_make(0, resourceClass, TYPE_KIND_RESOURCE),
                                    nullptr, 0);
    if (result.object == nullptr) return result;
    if (inPlace) Header(result.object)->loadedInPlace = 1;
    result.loaded = load(engine, result.object, reader, chunk->version, chunk->size);
    return result;
}

// The loaded resource, retained, when ok. Otherwise a resource that was made
// is discarded (a class that loaded holds what it loaded, even when the
// chunk's end then failed: its destruct runs first) and the answer is NULL.
void* FinishLoad(EngineHandle* engine, const ChunkLoad& load, bool ok) {
    if (ok) {
        Resource_retain(engine, load.object);
        return load.object;
    }
    if (load.object != nullptr) {
        if (load.loaded && load.ops->destruct != nullptr) load.ops->destruct(engine, load.object);
        Discard(engine, load.object);
    }
    return nullptr;
}

}  // namespace

// ---- Class registry -----------------------------------------------------------------

const ResourceClassOps* ResourceClass_ops(EngineHandle* engine, u32 resourceClass) {
    const ResourceClassPlace* place = PlaceOf(resourceClass);
    if (place == nullptr) return nullptr;
    return Service<ResourceClassOps>(engine, place->slot);
}

uintptr_t ResourceClass_query(EngineHandle* engine, u32 resourceClass, i32 selector) {
    const ResourceClassOps* ops = ResourceClass_ops(engine, resourceClass);
    if (ops == nullptr) return 0;
    switch (selector) {
        case RESOURCE_CLASS_SELECT_TABLE: return reinterpret_cast<uintptr_t>(ops);
        case RESOURCE_CLASS_SELECT_INSTANCE_SIZE: return ops->instanceSize;
        case RESOURCE_CLASS_SELECT_TAG: return PlaceOf(resourceClass)->tag;
        case RESOURCE_CLASS_SELECT_CONSTRUCT: return Address(ops->construct);
        case RESOURCE_CLASS_SELECT_DESTRUCT: return Address(ops->destruct);
        case RESOURCE_CLASS_SELECT_LOAD_COPY: return Address(ops->loadCopy);
        case RESOURCE_CLASS_SELECT_LOAD_IN_PLACE: return Address(ops->loadInPlace);
        case RESOURCE_CLASS_SELECT_VERSION: return Address(ops->version);
        case RESOURCE_CLASS_SELECT_STORED_SIZE: return Address(ops->storedSize);
        case RESOURCE_CLASS_SELECT_STORE: return Address(ops->store);
        case RESOURCE_CLASS_SELECT_COMMAND:
            // The character classifier has no commands.
            return resourceClass == RESOURCE_CLASS_CHAR_CLASSIFIER ? 0 : Address(ops->command);
        case RESOURCE_CLASS_SELECT_GET_ATTRIBUTE: return Address(ops->getAttribute);
        default: return 0;
    }
}

// ---- Creation and destruction ------------------------------------------------------

void* Resource_create(EngineHandle* engine, u32 typeId, const void* param, u32 paramSize) {
    if (TypeId_kind(typeId) != TYPE_KIND_RESOURCE) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return nullptr;
    }
    const u32 resourceClass = TypeId_class(typeId);
    const ResourceClassOps* ops = ResourceClass_ops(engine, resourceClass);
    if (ops == nullptr || ops->instanceSize < sizeof(ResourceHeader)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return nullptr;
    }
    if (ops->construct == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return nullptr;
    }
    void* object = Lists(engine)->alloc(engine, &engine->data->resources, ops->instanceSize);
    if (object == nullptr) return nullptr;
    ResourceHeader* header = Header(object);
    header->resourceClass = static_cast<u8>(resourceClass);
    header->externalRefs = 0;
    header->internalRefs = 0;
    header->loadedInPlace = 0;
    if (!ops->construct(engine, object, TypeId_subtype(typeId), param, paramSize)) {
        Discard(engine, object);
        return nullptr;
    }
    return object;
}

void Resource_destroy(EngineHandle* engine, void* resource) {
    const ResourceClassOps* ops = Resource_classOps(engine, resource);
    if (ops != nullptr && ops->destruct != nullptr) ops->destruct(engine, resource);
    Lists(engine)->release(engine, &engine->data->resources, resource);
}

void* Resource_createRetained(EngineHandle* engine, u32 typeId, const void* param,
                              u32 paramSize) {
    void* resource = Resource_create(engine, typeId, param, paramSize);
    if (resource != nullptr) Resource_retain(engine, resource);
    return resource;
}

// ---- Reference counts ------------------------------------------------------------------

void Resource_retain(EngineHandle* /*engine*/, void* resource) { ++Header(resource)->externalRefs; }

void Resource_release(EngineHandle* engine, void* resource) {
    ResourceHeader* header = Header(resource);
    if (header->externalRefs == 0) return;
    if (--header->externalRefs == 0 && header->internalRefs == 0) {
        Resource_destroy(engine, resource);
    }
}

void Resource_retainInternal(EngineHandle* /*engine*/, void* resource) {
    ++Header(resource)->internalRefs;
}

void Resource_releaseInternal(EngineHandle* engine, void* resource) {
    ResourceHeader* header = Header(resource);
    if (header->internalRefs == 0) return;
    if (--header->internalRefs == 0 && header->externalRefs == 0) {
        Resource_destroy(engine, resource);
    }
}

bool Resource_releaseChecked(EngineHandle* engine, void* resource) {
    if (!CheckLive(engine, resource)) return false;
    Resource_release(engine, resource);
    return true;
}

bool Resource_retainChecked(EngineHandle* engine, void* resource) {
    if (!CheckLive(engine, resource)) return false;
    Resource_retain(engine, resource);
    return true;
}

// ---- Loading ------------------------------------------------------------------------------

void* Resource_loadFromStream(EngineHandle* engine, StreamReader* reader, bool inPlace) {
    ChunkHeader chunk;
    if (!Chunk_beginRead(engine, &chunk, reader)) return nullptr;
    const ChunkLoad load = LoadChunkBody(engine, reader, &chunk, inPlace);
    // The chunk ends even after a failed load, so that the caller's reader
    // leaves it; only after a load does its end decide.
    const bool ended = Chunk_endRead(engine, &chunk, reader);
    return FinishLoad(engine, load, load.loaded && ended);
}

void* Resource_loadCopy(EngineHandle* engine, StreamReader* reader) {
    return Resource_loadFromStream(engine, reader, false);
}

void* Resource_loadInPlace(EngineHandle* engine, StreamReader* reader) {
    return Resource_loadFromStream(engine, reader, true);
}

void* Resource_loadFromCallback(EngineHandle* engine, IoCallback read, void* user) {
    StreamReader reader;
    if (!StreamReader_init(engine, &reader, read, user, RESOURCE_STREAM_BUFFER_SIZE)) {
        return nullptr;
    }
    void* resource = Resource_loadCopy(engine, &reader);
    StreamReader_free(engine, &reader);
    return resource;
}

void* Resource_loadFromBlocks(EngineHandle* engine, const void* const* blocks, const u32* sizes,
                              u32 count) {
    StreamReader reader;
    if (!StreamReader_initBlocks(engine, &reader, blocks, sizes, count)) return nullptr;
    void* resource = nullptr;
    ChunkHeader chunk;
    if (Chunk_beginRead(engine, &chunk, &reader)) {
        const ChunkLoad load = LoadChunkBody(engine, &reader, &chunk, true);
        // The chunk must be whole and not overrun, as for a copy; in place
        // the skip of its rest copies nothing. The reader is this routine's
        // own, so a failed load leaves the chunk open.
        resource = FinishLoad(engine, load, load.loaded && Chunk_endRead(engine, &chunk, &reader));
    }
    StreamReader_freeBlocks(engine, &reader);
    return resource;
}

// ---- Storing ---------------------------------------------------------------------------------

u32 Resource_storedSize(EngineHandle* engine, void* resource, u32 flags) {
    const ResourceClassOps* ops = Resource_classOps(engine, resource);
    if (ops == nullptr || ops->storedSize == nullptr) return 0xFFFFFFFFu;
    return ops->storedSize(engine, resource, flags);
}

bool Resource_write(EngineHandle* engine, void* resource, StreamWriter* writer, u32 flags,
                    bool swap) {
    const ResourceClassOps* ops = Resource_classOps(engine, resource);
    if (ops == nullptr || ops->storedSize == nullptr || ops->store == nullptr ||
        ops->version == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    const ErrorMark mark = MarkErrors(engine);
    const u32 size = ops->storedSize(engine, resource, flags);
    if (size == 0xFFFFFFFFu) {
        // The class cannot store the resource; say so when it did not.
        if (!RecordedSince(engine, mark)) RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    ChunkHeader chunk;
    const u16 tag = static_cast<u16>(
        ResourceClass_query(engine, Header(resource)->resourceClass, RESOURCE_CLASS_SELECT_TAG));
    const bool begun = Chunk_beginWrite(engine, &chunk, writer, tag,
                                        ops->version(engine, resource), size, swap ? 1 : 0);
    const bool stored = begun && ops->store(engine, resource, writer, flags);
    const bool ended = Chunk_endWrite(engine, &chunk, writer);
    return begun && stored && ended;
}

bool Resource_store(EngineHandle* engine, void* resource, IoCallback write, void* user,
                    u32 flags) {
    if (!CheckLive(engine, resource)) return false;
    const u32 order = flags & 3;
    if (order == 3) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const ErrorMark mark = MarkErrors(engine);
    StreamWriter writer;
    if (!StreamWriter_init(engine, &writer, write, user, RESOURCE_STREAM_BUFFER_SIZE,
                           flags >> QR_STORE_BLOCK_SHIFT)) {
        return false;
    }
    const bool bigEndianHost = BitUtil_hostIsBigEndian();
    const bool swap = order == QR_STORE_BIG_ENDIAN      ? !bigEndianHost
                      : order == QR_STORE_LITTLE_ENDIAN ? bigEndianHost
                                                        : false;
    const bool written = Resource_write(engine, resource, &writer, flags, swap);
    const bool closed = StreamWriter_close(engine, &writer);
    const bool ok = written && closed;
    // A final flush that the callback cut short records nothing of its own.
    if (!ok && !RecordedSince(engine, mark)) RecordError(engine, QR_ERR_IO_FAILURE);
    return ok;
}

// ---- Commands and attributes --------------------------------------------------------------

bool Resource_command(EngineHandle* engine, void* resource, u32 opcode, const void* buffer,
                      u32 size) {
    if (!CheckLive(engine, resource)) return false;
    if (Header(resource)->internalRefs != 0) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    const ResourceClassOps* ops = Resource_classOps(engine, resource);
    if (ResourceClass_query(engine, Header(resource)->resourceClass,
                            RESOURCE_CLASS_SELECT_COMMAND) == 0) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    return ops->command(engine, resource, opcode, buffer, size);
}

i32 Resource_getAttribute(EngineHandle* engine, u32 key, u32 property, void* resource,
                          void* out) {
    if (!CheckLive(engine, resource)) return -1;
    const u32 scope = key >> 24;
    if (scope == 0 || scope == 2 || scope == 3) {
        const ResourceClassOps* ops = Resource_classOps(engine, resource);
        if (ops == nullptr || ops->getAttribute == nullptr) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return -1;
        }
        return ops->getAttribute(engine, resource, key, property, out);
    }
    if (scope != 1) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    if (TypeId_kind(key) != TYPE_KIND_RESOURCE) {
        RecordError(engine, QR_ERR_INCOMPATIBLE_VALUE);
        return -1;
    }
    u32 value = 0;
    if (property == QR_PROP_EXTERNAL_REFS) {
        value = Header(resource)->externalRefs;
    } else if (property == QR_PROP_INTERNAL_REFS) {
        value = Header(resource)->internalRefs;
    } else {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    if (out == nullptr) return 4;
    if (!Api(engine)->isWritable(out, 4)) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return -1;
    }
    engine->data->routines.memcpy(out, &value, 4);
    return 4;
}

// Slot 26.
const ResourceOps kResourceOps = {
    Resource_retain,
    Resource_release,
    Resource_retainInternal,
    Resource_releaseInternal,
    Resource_loadCopy,
    Resource_loadInPlace,
    Resource_storedSize,
    Resource_write,
    Resource_getAttribute,
};
