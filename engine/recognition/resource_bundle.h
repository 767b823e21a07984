// resource_bundle.h - the resource bundle, sub-kind 2 of the composite
// resource (service slot 66, ResourceBundleKind; public type 314).
//
// A bundle is an ordered list of other resources, created empty and filled
// with command 104, stored as one chunk holding its members' complete
// chunks, and attached to a recognizer as a whole. A bundle never holds a
// bundle: adding one adds its members, and a stored bundle nested in a
// bundle is refused on load.
//
// References. The bundle holds one internal reference on each member (the
// resource manager's retainInternal), taken when the member comes in and
// dropped exactly once when it leaves (fini, rollback). So a member stays
// alive while any bundle lists it, whatever the caller does with its own
// external references: releasing a member more often than it was retained
// stops at an external count of 0 and cannot free what the bundle holds.
// A member is frozen while held (commands refused with 3), as a resource
// attached to a recognizer is. Members loaded with a bundle come with the
// external reference of their load, which the bundle trades for its
// internal one: they are held by the bundle alone. The engine's tear-down
// destroys bundles before all other resources, so that each drops its
// members first.
//
// Stored body, after the composite's sub-kind byte and padding: u32 count,
// then count resource chunks as the resource manager writes them, each
// but the last followed by zero bytes to a multiple of 4 (version 0x101;
// version 0x100 has none). Members go out in the bundle chunk's byte order
// with the bundle's store flags.
#ifndef QR_ENGINE_RECOGNITION_RESOURCE_BUNDLE_H
#define QR_ENGINE_RECOGNITION_RESOURCE_BUNDLE_H

#include "engine/recognition/composite_resource.h"

// A growable array of resource handles.
struct HandleVector {
    void** items;
    u32 count;
    u32 capacity;
};

struct ResourceBundle {
    CompositeResource* owner;
    HandleVector members;  // insertion order
};

// The scoped key under which a bundle forwards attribute queries to its
// last character classifier member: scope 2, type 26.
constexpr u32 BUNDLE_CLASSIFIER_KEY = 2u << 24 | QR_TYPE_CHAR_CLASSIFIER;

// Slot 66.
extern const SubKindDescriptor kResourceBundleKind;

void HandleVector_init(HandleVector* vector);

// Makes room for n handles: a capacity below n becomes max(n, capacity +
// capacity / 2). False on failure (the memory service recorded 1), with the
// vector unchanged.
bool ResourceBundle_reserve(EngineHandle* engine, HandleVector* vector, u32 n);

// Stores a handle at the end after reserving room for it; takes no
// reference.
bool ResourceBundle_appendItem(EngineHandle* engine, HandleVector* vector, void* resource);

// Takes the last member out and drops the bundle's reference on it.
void ResourceBundle_dropLastItem(EngineHandle* engine, HandleVector* vector);

// ---- The sub-kind's operations (slot 66, in slot order) ---------------------------

bool ResourceBundle_init(EngineHandle* engine, void* bundle, CompositeResource* owner,
                         const void* param, u32 size);
// ResourceBundle_releaseItems: drops the reference on every member and
// frees the array. A NULL block or array does nothing.
void ResourceBundle_fini(EngineHandle* engine, void* bundle);
void ResourceBundle_releaseItems(EngineHandle* engine, void* bundle);
// Read the count and the members, loaded by copy or in place. A member that
// fails to load, or a count beyond the members present, fails the load
// (each member loaded so far is released once, by fini).
bool ResourceBundle_load(EngineHandle* engine, void* bundle, StreamReader* reader, u16 version,
                         u32 size);
bool ResourceBundle_loadInPlace(EngineHandle* engine, void* bundle, StreamReader* reader,
                                u16 version, u32 size);
// 4 plus the members' stored sizes, each but the last rounded up to a
// multiple of 4; 0xFFFFFFFF when a member cannot be stored or the sum does
// not fit in 32 bits, so that nothing of the bundle is written.
u32 ResourceBundle_storedSize(EngineHandle* engine, void* bundle, u32 flags);
// The count, then each member as a complete chunk in the bundle chunk's
// byte order, aligned to 4 after every member but the last.
bool ResourceBundle_store(EngineHandle* engine, void* bundle, StreamWriter* writer, u32 flags);
// Command 104 with a buffer of one resource handle (size sizeof(void*)):
// adds the resource, or each member of a bundle, in order. Another opcode
// or size: 4; not a live resource: 2; the bundle itself: 4. On a memory
// failure nothing is added.
bool ResourceBundle_command(EngineHandle* engine, void* bundle, u32 op, const void* buffer,
                            u32 size);
// Key 0 with property 3: the u32 314 (out NULL: the size 4; out not
// writable: 8). BUNDLE_CLASSIFIER_KEY: the property query of the last member
// that is a character classifier (none: 4). Anything else: 4.
i32 ResourceBundle_getAttribute(EngineHandle* engine, void* bundle, u32 key, u32 property,
                                void* out);

// ResourceBundle_load and ResourceBundle_loadInPlace.
bool ResourceBundle_loadItems(EngineHandle* engine, ResourceBundle* bundle, StreamReader* reader,
                              u16 version, bool inPlace);

#endif  // QR_ENGINE_RECOGNITION_RESOURCE_BUNDLE_H
