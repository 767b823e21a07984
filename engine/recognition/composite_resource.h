// composite_resource.h - the composite resource (resource class 7, service
// slot 25, CompositeResourceClass) and its sub-kinds.
//
// A composite resource delegates its content to a sub-kind: a private block
// laid out and handled by the sub-kind's SubKindDescriptor. The only
// sub-kind is 2, the resource bundle (resource_bundle.h, slot 66), created
// as type 314. A composite made for a load starts empty (sub-kind 0xFF, no
// private block) and takes its sub-kind from the stored body.
//
// Stored form, the body of a 0xFEFA chunk of version 0x101: the u8
// sub-kind, zero bytes to a multiple of 4 (not in version 0x100), then the
// sub-kind's body. A composite chunk nested inside another one is refused
// on load, so that no file can make loading recurse.
#ifndef QR_ENGINE_RECOGNITION_COMPOSITE_RESOURCE_H
#define QR_ENGINE_RECOGNITION_COMPOSITE_RESOURCE_H

#include <cstddef>

#include "engine/core/resource_manager.h"

struct CompositeResource {
    ResourceHeader header;
    u8 subKind;    // COMPOSITE_SUB_KIND_BUNDLE, or COMPOSITE_SUB_KIND_NONE
    void* detail;  // the sub-kind's private block; NULL without a sub-kind
};

// The engine's tear-down tells bundles from other resources by the byte
// right after the header.
static_assert(offsetof(CompositeResource, subKind) == sizeof(ResourceHeader),
              "the sub-kind byte follows the resource header");

constexpr u8 COMPOSITE_SUB_KIND_NONE = 0xFF;
constexpr u8 COMPOSITE_SUB_KIND_BUNDLE = 2;

// The version written. Chunks of earlier versions (0x100) are read too:
// they have no alignment padding, which came with version 0x101.
constexpr u16 COMPOSITE_RESOURCE_VERSION = 0x101;
constexpr u16 COMPOSITE_PADDING_VERSION = 0x101;

// The operations of a sub-kind on its private block, which the composite
// allocates with privateSize bytes. init prepares the block (param NULL and
// size 0 before a load); fini releases what it holds. The loads read the
// sub-kind's body (version is the chunk's). storedSize answers the body's
// size in the chunk accounting or 0xFFFFFFFF; store writes it. command and
// getAttribute are the sub-kind's resource commands and attributes.
struct SubKindDescriptor {
    u32 privateSize;
    bool (*init)(EngineHandle* engine, void* detail, CompositeResource* owner, const void* param,
                 u32 size);
    void (*fini)(EngineHandle* engine, void* detail);
    bool (*load)(EngineHandle* engine, void* detail, StreamReader* reader, u16 version, u32 size);
    bool (*loadInPlace)(EngineHandle* engine, void* detail, StreamReader* reader, u16 version,
                        u32 size);
    u32 (*storedSize)(EngineHandle* engine, void* detail, u32 flags);
    bool (*store)(EngineHandle* engine, void* detail, StreamWriter* writer, u32 flags);
    bool (*command)(EngineHandle* engine, void* detail, u32 op, const void* buffer, u32 size);
    i32 (*getAttribute)(EngineHandle* engine, void* detail, u32 key, u32 property, void* out);
};

// Slot 25.
extern const ResourceClassOps kCompositeResourceClass;

// The descriptor of a sub-kind: sub-kind 2 from slot 66 (NULL when the slot
// is empty), NULL for every other value.
const SubKindDescriptor* CompositeResource_subKind(EngineHandle* engine, u8 subKind);

// Whether a resource is a composite of the bundle sub-kind.
bool CompositeResource_isBundle(const void* resource);

// ---- The class's operations (slot 25, in slot order) ----------------------------------

// subtype's low byte 0 makes an empty composite (for a load). Otherwise an
// unknown sub-kind records 4; the private block is allocated and the
// descriptor's init called, and freed again when init fails.
bool CompositeResource_construct(EngineHandle* engine, void* object, u32 subtype,
                                 const void* param, u32 paramSize);
void CompositeResource_destruct(EngineHandle* engine, void* object);
bool CompositeResource_load(EngineHandle* engine, void* object, StreamReader* reader, u16 version,
                            u32 size);
bool CompositeResource_loadInPlace(EngineHandle* engine, void* object, StreamReader* reader,
                                   u16 version, u32 size);
u16 CompositeResource_version(EngineHandle* engine, void* object);
// The sub-kind's stored size plus the 4 bytes of the sub-kind byte and its
// padding; 0xFFFFFFFF when the sub-kind cannot be stored, when the sum does
// not fit, or (error 3) without a sub-kind.
u32 CompositeResource_storedSize(EngineHandle* engine, void* object, u32 flags);
// The sub-kind byte, zeros to 4, the sub-kind's body. Without a sub-kind:
// error 3.
bool CompositeResource_store(EngineHandle* engine, void* object, StreamWriter* writer, u32 flags);
// The sub-kind's command; without one, error 3.
bool CompositeResource_command(EngineHandle* engine, void* object, u32 op, const void* buffer,
                               u32 size);
// The sub-kind's answer; without one, error 4.
i32 CompositeResource_getAttribute(EngineHandle* engine, void* object, u32 key, u32 property,
                                   void* out);

// Reads the body of a composite chunk into an empty composite: the sub-kind
// byte (and, from version 0x101, its padding), then the sub-kind's load of
// the asked form. A sub-kind without that load, or a composite chunk inside
// another composite chunk, records 6. A failed load leaves no private block
// and no member behind.
bool CompositeResource_loadBody(EngineHandle* engine, CompositeResource* composite,
                                StreamReader* reader, u16 version, u32 size, bool inPlace);

#endif  // QR_ENGINE_RECOGNITION_COMPOSITE_RESOURCE_H
