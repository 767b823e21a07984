// composite_resource.cc - the composite resource class (resource class 7,
// service slot 25): creation by sub-kind, the stored sub-kind byte, and the
// forwarding of every other operation to the sub-kind's descriptor.
#include "engine/recognition/composite_resource.h"

#include "engine/core/chunk.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"

namespace {

CompositeResource* Composite(void* object) { return static_cast<CompositeResource*>(object); }

// Gives null for a composite without a sub-kind, so the forwarding operations below test the
// result before they use it.
const SubKindDescriptor* DescriptorOf(EngineHandle* engine, const CompositeResource* c) {
    return CompositeResource_subKind(engine, c->subKind);
}

// Only resets the fields and frees nothing: the private block must already be released, or never
// have been attached, or it leaks.
void MakeEmpty(CompositeResource* c) {
    c->subKind = COMPOSITE_SUB_KIND_NONE;
    c->detail = nullptr;
}

// Allocates the sub-kind's private block and initialises it with param.
bool CreateDetail(EngineHandle* engine, CompositeResource* c, const SubKindDescriptor* kind,
                  const void* param, u32 size) {
    // The block is attached to c only after init succeeds. After a failure c->detail is therefore
    // still null, and no later destruction can run fini on a block that was never fully
    // initialised.
    void* detail = Mem(engine)->alloc(engine, kind->privateSize, 0, 0);
    if (detail == nullptr) return false;
    if (!kind->init(engine, detail, c, param, size)) {
        Mem(engine)->free(engine, detail);
        return false;
    }
    c->detail = detail;
    return true;
}

// Needs c->subKind to be still set, because that byte finds the fini to run. Callers therefore
// call this before MakeEmpty, never after it. A composite without a block is left alone, so a
// second call does nothing.
void DestroyDetail(EngineHandle* engine, CompositeResource* c) {
    if (c->detail == nullptr) return;
    const SubKindDescriptor* kind = DescriptorOf(engine, c);
    if (kind != nullptr && kind->fini != nullptr) kind->fini(engine, c->detail);
    Mem(engine)->free(engine, c->detail);
    c->detail = nullptr;
}

// Whether the open chunk that the reader is in lies inside a composite
// chunk: a composite never holds another, and refusing one keeps loading
// from recursing on what a file nests.
bool NestedInComposite(const StreamReader* reader) {
    if (reader->chunks == nullptr) return false;
    // The walk starts at the parent because the innermost open chunk is the one of the composite
    // being loaded, which would otherwise match itself.
    for (const ChunkHeader* c = reader->chunks->parent; c != nullptr; c = c->parent) {
        if (c->tag == CHUNK_TAG_COMPOSITE) return true;
    }
    return false;
}

}  // namespace

const SubKindDescriptor* CompositeResource_subKind(EngineHandle* engine, u8 subKind) {
    if (subKind != COMPOSITE_SUB_KIND_BUNDLE) return nullptr;
    return Service<SubKindDescriptor>(engine, SLOT_RESOURCE_BUNDLE_KIND);
}

bool CompositeResource_isBundle(const void* resource) {
    // The class is tested first, so subKind is read only once the object is known to be a
    // composite; a resource of another class need only begin with the common header.
    const CompositeResource* c = static_cast<const CompositeResource*>(resource);
    return c->header.resourceClass == RESOURCE_CLASS_COMPOSITE &&
           c->subKind == COMPOSITE_SUB_KIND_BUNDLE;
}

bool CompositeResource_construct(EngineHandle* engine, void* object, u32 subtype,
                                 const void* param, u32 paramSize) {
    CompositeResource* c = Composite(object);
    MakeEmpty(c);
    const u8 subKind = static_cast<u8>(subtype);
    // Sub-kind 0 succeeds without a private block. The result is an empty composite, which a load
    // can fill and which refuses the forwarded operations until then.
    if (subKind == 0) return true;
    const SubKindDescriptor* kind = CompositeResource_subKind(engine, subKind);
    if (kind == nullptr || kind->init == nullptr) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    // Set before the block is created, since init receives c and may look at its sub-kind; the
    // failure path takes it back.
    c->subKind = subKind;
    if (!CreateDetail(engine, c, kind, param, paramSize)) {
        MakeEmpty(c);
        return false;
    }
    return true;
}

void CompositeResource_destruct(EngineHandle* engine, void* object) {
    CompositeResource* c = Composite(object);
    DestroyDetail(engine, c);
    MakeEmpty(c);
}

// Shared by both load entries, which differ only in inPlace. The composite must be empty on entry:
// subKind and detail are overwritten without releasing an earlier block. Each failure after the
// block is created leaves it empty again.
bool CompositeResource_loadBody(EngineHandle* engine, CompositeResource* c, StreamReader* reader,
                                u16 version, u32 size, bool inPlace) {
    if (NestedInComposite(reader)) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    const StreamReaderOps* in = Service<StreamReaderOps>(engine, SLOT_READER);
    u8 subKind = 0;
    if (!in->read(engine, reader, &subKind, 1)) return false;
    // Chunks older than the padding version have the sub-kind's data directly after the byte;
    // later ones skip to the next multiple of 4 first.
    if (version >= COMPOSITE_PADDING_VERSION && !in->align(engine, reader, 4)) return false;
    const SubKindDescriptor* kind = CompositeResource_subKind(engine, subKind);
    const auto load = kind == nullptr ? nullptr : inPlace ? kind->loadInPlace : kind->load;
    // A null kind also gives a null load, so the first test guards the access to kind->init.
    if (load == nullptr || kind->init == nullptr) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    c->subKind = subKind;
    // No creation parameter exists when loading, so init must accept null with size 0; the
    // contents come from the load call that follows.
    if (!CreateDetail(engine, c, kind, nullptr, 0)) {
        MakeEmpty(c);
        return false;
    }
    // The size is handed on as received, with nothing taken off for the sub-kind byte and padding
    // already read.
    if (!load(engine, c->detail, reader, version, size)) {
        DestroyDetail(engine, c);
        MakeEmpty(c);
        return false;
    }
    return true;
}

bool CompositeResource_load(EngineHandle* engine, void* object, StreamReader* reader, u16 version,
                            u32 size) {
    return CompositeResource_loadBody(engine, Composite(object), reader, version, size, false);
}

bool CompositeResource_loadInPlace(EngineHandle* engine, void* object, StreamReader* reader,
                                   u16 version, u32 size) {
    return CompositeResource_loadBody(engine, Composite(object), reader, version, size, true);
}

u16 CompositeResource_version(EngineHandle* /*engine*/, void* /*object*/) {
    return COMPOSITE_RESOURCE_VERSION;
}

u32 CompositeResource_storedSize(EngineHandle* engine, void* object, u32 flags) {
    CompositeResource* c = Composite(object);
    const SubKindDescriptor* kind = DescriptorOf(engine, c);
    if (kind == nullptr || kind->storedSize == nullptr || c->detail == nullptr) {
        // Without a sub-kind nothing can be stored: no chunk is begun.
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return 0xFFFFFFFFu;
    }
    const u32 body = kind->storedSize(engine, c->detail, flags);
    // The 4 bytes are the sub-kind byte and its padding to 4. A body of 0xFFFFFFFA still gives
    // 0xFFFFFFFE, but 0xFFFFFFFB would give 0xFFFFFFFF, the failure value, and larger ones would
    // wrap to a small size. The test also passes on a failure reported by the sub-kind.
    if (body >= 0xFFFFFFFFu - 4) return 0xFFFFFFFFu;
    return body + 4;
}

bool CompositeResource_store(EngineHandle* engine, void* object, StreamWriter* writer, u32 flags) {
    CompositeResource* c = Composite(object);
    const SubKindDescriptor* kind = DescriptorOf(engine, c);
    if (kind == nullptr || kind->store == nullptr || c->detail == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    const StreamWriterOps* out = Service<StreamWriterOps>(engine, SLOT_WRITER);
    // Must write the same layout that storedSize counts and loadBody reads; the first step that
    // fails stops the rest.
    return out->write8A(engine, writer, c->subKind) && out->align(engine, writer, 4) &&
           kind->store(engine, c->detail, writer, flags);
}

bool CompositeResource_command(EngineHandle* engine, void* object, u32 op, const void* buffer,
                               u32 size) {
    CompositeResource* c = Composite(object);
    const SubKindDescriptor* kind = DescriptorOf(engine, c);
    if (kind == nullptr || kind->command == nullptr || c->detail == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    return kind->command(engine, c->detail, op, buffer, size);
}

i32 CompositeResource_getAttribute(EngineHandle* engine, void* object, u32 key, u32 property,
                                   void* out) {
    CompositeResource* c = Composite(object);
    const SubKindDescriptor* kind = DescriptorOf(engine, c);
    if (kind == nullptr || kind->getAttribute == nullptr || c->detail == nullptr) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        // An attribute query reports failure as -1, since its result is a number and not a bool,
        // and records an invalid value where the other forwarders record an invalid operation.
        return -1;
    }
    return kind->getAttribute(engine, c->detail, key, property, out);
}

// Slot 25.
const ResourceClassOps kCompositeResourceClass = {
    static_cast<u32>(sizeof(CompositeResource)),
    CompositeResource_construct,
    CompositeResource_destruct,
    CompositeResource_load,
    CompositeResource_loadInPlace,
    CompositeResource_version,
    CompositeResource_storedSize,
    CompositeResource_store,
    CompositeResource_command,
    CompositeResource_getAttribute,
};
