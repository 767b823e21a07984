// resource_bundle.cc - the resource bundle (composite sub-kind 2, service
// slot 66): its member vector, command 104, its stored form, loading by copy
// and in place, and its attributes. The reference rules are in the header.
//
// Every member load goes through the resource manager (slot 26), as a file's
// does, so a member is checked exactly as a file is. The vector grows by
// half its size as members arrive; the stored count is never trusted for an
// allocation, so a count far above the members present fails at the first
// missing member having cost only what came before it.
#include "engine/recognition/resource_bundle.h"

#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"

namespace {

const ResourceOps* Resources(EngineHandle* engine) {
    return Service<ResourceOps>(engine, SLOT_RESOURCES);
}

ResourceBundle* Bundle(void* detail) { return static_cast<ResourceBundle*>(detail); }

const ResourceBundle* BundleOf(const void* resource) {
    return static_cast<const ResourceBundle*>(static_cast<const CompositeResource*>(resource)->detail);
}

// Takes a member that the bundle now lists: the bundle's internal reference
// replaces the external one that the member's load gave it.
void Adopt(EngineHandle* engine, void* member) {
    Resources(engine)->retainInternal(engine, member);
    Resources(engine)->release(engine, member);
}

bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}

u64 RoundUp4(u32 n) { return (static_cast<u64>(n) + 3) & ~static_cast<u64>(3); }

}  // namespace

// ---- The member vector -------------------------------------------------------------

void HandleVector_init(HandleVector* vector) {
    vector->items = nullptr;
    vector->count = 0;
    vector->capacity = 0;
}

bool ResourceBundle_reserve(EngineHandle* engine, HandleVector* vector, u32 n) {
    if (vector->capacity >= n) return true;
    const u64 grown = static_cast<u64>(vector->capacity) + vector->capacity / 2;
    const u64 capacity = grown > n ? grown : n;
    const u64 bytes = capacity * sizeof(void*);
    if (bytes > 0xFFFFFFFFu) return Fail(engine, QR_ERR_OUT_OF_MEMORY);
    void* items = Mem(engine)->realloc(engine, vector->items, static_cast<u32>(bytes), 0, 0);
    if (items == nullptr) return false;
    vector->items = static_cast<void**>(items);
    vector->capacity = static_cast<u32>(capacity);
    return true;
}

bool ResourceBundle_appendItem(EngineHandle* engine, HandleVector* vector, void* resource) {
    if (vector->count == 0xFFFFFFFFu) return Fail(engine, QR_ERR_OUT_OF_MEMORY);
    if (!ResourceBundle_reserve(engine, vector, vector->count + 1)) return false;
    vector->items[vector->count++] = resource;
    return true;
}

void ResourceBundle_dropLastItem(EngineHandle* engine, HandleVector* vector) {
    if (vector->count == 0) return;
    void* member = vector->items[--vector->count];
    Resources(engine)->releaseInternal(engine, member);
}

// ---- Life --------------------------------------------------------------------------------

bool ResourceBundle_init(EngineHandle* /*engine*/, void* detail, CompositeResource* owner,
                         const void* /*param*/, u32 /*size*/) {
    ResourceBundle* bundle = Bundle(detail);
    bundle->owner = owner;
    HandleVector_init(&bundle->members);
    return true;
}

void ResourceBundle_releaseItems(EngineHandle* engine, void* detail) {
    if (detail == nullptr) return;
    HandleVector* members = &Bundle(detail)->members;
    if (members->items == nullptr) return;
    for (u32 i = 0; i < members->count; ++i) {
        Resources(engine)->releaseInternal(engine, members->items[i]);
    }
    Mem(engine)->free(engine, members->items);
    HandleVector_init(members);
}

void ResourceBundle_fini(EngineHandle* engine, void* detail) {
    ResourceBundle_releaseItems(engine, detail);
}

// ---- Loading -------------------------------------------------------------------------------

bool ResourceBundle_loadItems(EngineHandle* engine, ResourceBundle* bundle, StreamReader* reader,
                              u16 version, bool inPlace) {
    const StreamReaderOps* in = Service<StreamReaderOps>(engine, SLOT_READER);
    const ResourceOps* resources = Resources(engine);
    u32 count = 0;
    if (!in->readU32Array(engine, reader, &count, 1)) return false;
    const bool padded = version >= COMPOSITE_PADDING_VERSION;
    for (u32 i = 0; i < count; ++i) {
        void* member = inPlace ? resources->loadInPlace(engine, reader)
                               : resources->loadCopy(engine, reader);
        if (member == nullptr) return false;
        const bool aligned = !padded || i + 1 == count || in->align(engine, reader, 4);
        if (!aligned || !ResourceBundle_appendItem(engine, &bundle->members, member)) {
            // Not listed yet: its own reference is its only one.
            resources->release(engine, member);
            return false;
        }
        Adopt(engine, member);
    }
    return true;
}

bool ResourceBundle_load(EngineHandle* engine, void* detail, StreamReader* reader, u16 version,
                         u32 /*size*/) {
    return ResourceBundle_loadItems(engine, Bundle(detail), reader, version, false);
}

bool ResourceBundle_loadInPlace(EngineHandle* engine, void* detail, StreamReader* reader,
                                u16 version, u32 /*size*/) {
    return ResourceBundle_loadItems(engine, Bundle(detail), reader, version, true);
}

// ---- Storing -------------------------------------------------------------------------------

u32 ResourceBundle_storedSize(EngineHandle* engine, void* detail, u32 flags) {
    const HandleVector* members = &Bundle(detail)->members;
    u64 total = 4;
    for (u32 i = 0; i < members->count; ++i) {
        const u32 size = Resources(engine)->storedSize(engine, members->items[i], flags);
        if (size == 0xFFFFFFFFu) return 0xFFFFFFFFu;
        total += i + 1 < members->count ? RoundUp4(size) : size;
        if (total >= 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<u32>(total);
}

bool ResourceBundle_store(EngineHandle* engine, void* detail, StreamWriter* writer, u32 flags) {
    const StreamWriterOps* out = Service<StreamWriterOps>(engine, SLOT_WRITER);
    const HandleVector* members = &Bundle(detail)->members;
    // The members take the bundle chunk's order.
    const bool swap = out->swaps(engine, writer) != 0;
    if (!out->write32A(engine, writer, members->count)) return false;
    for (u32 i = 0; i < members->count; ++i) {
        if (!Resources(engine)->write(engine, members->items[i], writer, flags, swap)) return false;
        if (i + 1 < members->count && !out->align(engine, writer, 4)) return false;
    }
    return true;
}

// ---- Command and attributes -------------------------------------------------------------------

bool ResourceBundle_command(EngineHandle* engine, void* detail, u32 op, const void* buffer,
                            u32 size) {
    ResourceBundle* bundle = Bundle(detail);
    if (op != QR_CMD_IMPORT_RESOURCE || size != sizeof(void*) || buffer == nullptr) {
        return Fail(engine, QR_ERR_INVALID_VALUE);
    }
    void* resource = nullptr;
    Mem(engine)->copy(engine, buffer, &resource, sizeof resource);
    if (!Api(engine)->isResource(engine, resource)) return Fail(engine, QR_ERR_INVALID_HANDLE);
    HandleVector* members = &bundle->members;
    if (!CompositeResource_isBundle(resource)) {
        if (!ResourceBundle_appendItem(engine, members, resource)) return false;
        Resources(engine)->retainInternal(engine, resource);
        return true;
    }
    // A bundle adds its members. Added to itself it would only repeat what
    // it holds, so that is refused.
    if (resource == bundle->owner) return Fail(engine, QR_ERR_INVALID_VALUE);
    const HandleVector* added = &BundleOf(resource)->members;
    if (added->count == 0) return true;
    const u64 total = static_cast<u64>(members->count) + added->count;
    if (total > 0xFFFFFFFFu) return Fail(engine, QR_ERR_OUT_OF_MEMORY);
    // Room for all of them first, so that a memory failure adds none.
    if (!ResourceBundle_reserve(engine, members, static_cast<u32>(total))) return false;
    for (u32 i = 0; i < added->count; ++i) {
        members->items[members->count++] = added->items[i];
        Resources(engine)->retainInternal(engine, added->items[i]);
    }
    return true;
}

i32 ResourceBundle_getAttribute(EngineHandle* engine, void* detail, u32 key, u32 property,
                                void* out) {
    const HandleVector* members = &Bundle(detail)->members;
    if (key == 0 && property == QR_PROP_TYPE_ID) {
        if (out == nullptr) return 4;
        if (!Api(engine)->isWritable(out, 4)) {
            RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
            return -1;
        }
        const u32 type = QR_TYPE_RESOURCE_BUNDLE;
        Mem(engine)->copy(engine, &type, out, 4);
        return 4;
    }
    if (key == BUNDLE_CLASSIFIER_KEY) {
        for (u32 i = members->count; i > 0; --i) {
            void* member = members->items[i - 1];
            if (static_cast<const ResourceHeader*>(member)->resourceClass ==
                RESOURCE_CLASS_CHAR_CLASSIFIER) {
                return Api(engine)->getProperty(engine, key, property, member, out);
            }
        }
    }
    RecordError(engine, QR_ERR_INVALID_VALUE);
    return -1;
}

// Slot 66.
const SubKindDescriptor kResourceBundleKind = {
    static_cast<u32>(sizeof(ResourceBundle)),
    ResourceBundle_init,
    ResourceBundle_fini,
    ResourceBundle_load,
    ResourceBundle_loadInPlace,
    ResourceBundle_storedSize,
    ResourceBundle_store,
    ResourceBundle_command,
    ResourceBundle_getAttribute,
};
