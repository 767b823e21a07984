// ink_geometry.h - the geometry of a recognizer's writing surface (class
// descriptor in service slot 50, GeometrySyncOps in slot 17).
//
// An InkGeometry is embedded in every front end. It holds what the caller
// sets as four recognizer parameters: a resolution divisor (id 9), two
// boxes (ids 0 and 3) and a GeometryRecord (id 1). Each box and the record
// is forwarded, in int16 form, to the int16 coordinate group of its target
// (the front end, which passes it on to its input engine) when it is set,
// and all of them again when an input engine is attached (pushAll). The
// divisor is never forwarded: the front end reads it when ink arrives.
#ifndef QR_ENGINE_RECOGNITION_INK_GEOMETRY_H
#define QR_ENGINE_RECOGNITION_INK_GEOMETRY_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"
#include "engine/core/property_registry.h"

struct InkGeometry {
    const ClassDescriptor* cls;
    i16 divisor;       // property 9
    i16 boxA[4];       // property 0
    i16 boxB[4];       // property 3
    GeometryRecord record;  // property 1
    // The object whose InputInterface receives the boxes and the record;
    // NULL until the front end makes itself the target.
    void* target;
};

// The parameter ids.
constexpr u32 GEOMETRY_PROPERTY_BOX_A = 0;
constexpr u32 GEOMETRY_PROPERTY_RECORD = 1;
constexpr u32 GEOMETRY_PROPERTY_BOX_B = 3;
constexpr u32 GEOMETRY_PROPERTY_DIVISOR = 9;
constexpr u32 GEOMETRY_PROPERTY_COUNT = 4;

// GeometryRecord.flags bits 0-2: values 2, 3 and 4 are present.
constexpr u32 GEOMETRY_RECORD_VALUE2 = 1;
constexpr u32 GEOMETRY_RECORD_VALUE3 = 2;
constexpr u32 GEOMETRY_RECORD_VALUE4 = 4;

// Slot 50: base PipelineComponentClass, init InkGeometry_construct, fini
// InkGeometry_destruct, getInterface InkGeometry_queryInterface.
extern const ClassDescriptor kInkGeometryClass;

// Slot 17.
struct GeometrySyncOps {
    bool (*pushAll)(EngineHandle* engine, InkGeometry* geometry);
};
extern const GeometrySyncOps kGeometrySyncOps;

// Root initialisation, no target, both boxes and the record zeroed, then
// every property's setter with NULL in table order.
bool InkGeometry_construct(EngineHandle* engine, void* geometry, const void* arg);
void InkGeometry_destruct(EngineHandle* engine, void* geometry);
// Interface 4 (the property list) and nothing else.
const void* InkGeometry_queryInterface(EngineHandle* engine, void* geometry, u32 number);
u32 InkGeometry_propertyCount(EngineHandle* engine, void* geometry);
const PropertyRecord* InkGeometry_propertyTable(EngineHandle* engine, void* geometry);

// Property setters and getters (value NULL: the default). A NULL box or
// record resets the stored one (to zeros, a count of 0) only when the
// target's InputInterface is the front end's kind (first word 3), and
// leaves it otherwise. Each box and record setter then hands the stored
// value to the target's int16 group and answers that call's result (true
// without a target); the stored value is kept when the call fails.
bool InkGeometry_setResolution(EngineHandle* engine, void* geometry, const void* value);
bool InkGeometry_getResolution(EngineHandle* engine, void* geometry, void* out);
bool InkGeometry_setBoxA(EngineHandle* engine, void* geometry, const void* value);
bool InkGeometry_getBoxA(EngineHandle* engine, void* geometry, void* out);
bool InkGeometry_setBoxB(EngineHandle* engine, void* geometry, const void* value);
bool InkGeometry_getBoxB(EngineHandle* engine, void* geometry, void* out);
// Copies the count and, when it is not 0, the flags and the values present;
// the others keep what they held.
bool InkGeometry_setRecord(EngineHandle* engine, void* geometry, const void* value);
// Writes the count and, when it is not 0, the flags and the present values.
bool InkGeometry_getRecord(EngineHandle* engine, void* geometry, void* out);

// Box A, box B and the record to the target's int16 group, in this order,
// stopping with false at the first that fails; true without a target.
bool InkGeometry_pushAll(EngineHandle* engine, InkGeometry* geometry);

#endif  // QR_ENGINE_RECOGNITION_INK_GEOMETRY_H
