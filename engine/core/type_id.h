// type_id.h - the type ids of the programming interface.
//
// A type id is subtype << 7 | class << 3 | kind. The kind (bits 0-2) says
// what the handle is (the engine, an engine object, a resource), the class
// (bits 3-6) which resource or object class, the subtype (bits 7-14) the
// class's own variant (a knowledge kind, a classifier variant, a composite
// sub-kind). The low 24 bits of a property key are a type id.
#ifndef QR_ENGINE_CORE_TYPE_ID_H
#define QR_ENGINE_CORE_TYPE_ID_H

#include "engine/core/engine.h"

constexpr u32 TYPE_KIND_MASK = 7;
constexpr u32 TYPE_KIND_ENGINE = 0;
constexpr u32 TYPE_KIND_OBJECT = 1;
constexpr u32 TYPE_KIND_RESOURCE = 2;

constexpr u32 TYPE_CLASS_SHIFT = 3;
constexpr u32 TYPE_CLASS_MASK = 15;
constexpr u32 TYPE_SUBTYPE_SHIFT = 7;

// Resource classes.
constexpr u32 RESOURCE_CLASS_CHAR_CLASSIFIER = 3;
constexpr u32 RESOURCE_CLASS_KNOWLEDGE = 4;
constexpr u32 RESOURCE_CLASS_SUBSET_LEGACY = 6;
constexpr u32 RESOURCE_CLASS_COMPOSITE = 7;

constexpr u32 TypeId_make(u32 subtype, u32 cls, u32 kind) {
    return subtype << TYPE_SUBTYPE_SHIFT | cls << TYPE_CLASS_SHIFT | kind;
}
constexpr u32 TypeId_kind(u32 id) { return id & TYPE_KIND_MASK; }
constexpr u32 TypeId_class(u32 id) { return (id >> TYPE_CLASS_SHIFT) & TYPE_CLASS_MASK; }
// The subtype as creation passes it on: everything above bit 6.
constexpr u32 TypeId_subtype(u32 id) { return id >> TYPE_SUBTYPE_SHIFT; }

static_assert(TypeId_make(2, RESOURCE_CLASS_KNOWLEDGE, TYPE_KIND_RESOURCE) == QR_TYPE_LEXICON);
static_assert(TypeId_make(1, RESOURCE_CLASS_KNOWLEDGE, TYPE_KIND_RESOURCE) ==
              QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL);
static_assert(TypeId_make(2, RESOURCE_CLASS_COMPOSITE, TYPE_KIND_RESOURCE) ==
              QR_TYPE_RESOURCE_BUNDLE);

// Whether id is one of the ids that a property key may name: the engine (0),
// an engine object of no particular class (1), the recognizers (9, 25), a
// resource of no particular class (2), the character classifier and its
// variants (26, 1306, 1434, 1562), the public subset knowledge id (50) and
// the knowledge kinds (162, 290, 418, 546, 674). Bits 15 and up are not
// examined. The bundle (314) can be created but is not a valid key.
bool TypeId_isValid(EngineHandle* engine, u32 id);

#endif  // QR_ENGINE_CORE_TYPE_ID_H
