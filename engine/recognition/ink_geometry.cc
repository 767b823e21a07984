// ink_geometry.cc - the ink geometry parameters of a recognizer (service
// slots 50 and 17). The target's int16 group is reached through its
// InputInterface each time, so the geometry never holds a pointer into the
// target beyond the target itself.
#include "engine/recognition/ink_geometry.h"

#include <cstring>

#include "engine/recognition/engine_classes.h"
#include "engine/recognition/pipeline_component.h"

namespace {

// Keeps one recognizer's divisor, two boxes and record, and relays the boxes and the record to a
// target object. Callers come in through the property table, whose setters store first and then
// forward from the stored copy, so a forward with nothing new to store sends the old value again.
// The target's interface is looked up anew on each call, both to decide what NULL means and to
// find the group. A target has to be in place before anything can be forwarded; pushAll later
// delivers what was stored until then.
InkGeometry* AsGeometry(void* object) { return static_cast<InkGeometry*>(object); }

// The target's InputInterface, or NULL (no target, or none offered).
const InputInterface* TargetInput(EngineHandle* engine, const InkGeometry* g) {
    if (g->target == nullptr) return nullptr;
    return static_cast<const InputInterface*>(
        Object_getInterface(engine, g->target, INTERFACE_INPUT));
}

// Whether a NULL value resets the stored one: only for a target whose
// interface is laid out like the front end's.
bool NullResets(EngineHandle* engine, const InkGeometry* g) {
    // Without a target the answer is false, so a NULL box or record then leaves the stored value
    // alone.
    const InputInterface* input = TargetInput(engine, g);
    return input != nullptr && input->firstWord == INPUT_INTERFACE_FIRST_WORD;
}

// The target's int16 group, or NULL when there is nothing to hand a value
// to.
const CoordinateGroup* TargetGroup(EngineHandle* engine, const InkGeometry* g) {
    const InputInterface* input = TargetInput(engine, g);
    return input != nullptr ? input->int16Group : nullptr;
}

bool ForwardBoxA(EngineHandle* engine, InkGeometry* g) {
    const CoordinateGroup* group = TargetGroup(engine, g);
    // A missing target, group or entry counts as success, so a box can be stored before anything
    // is there to receive it.
    if (group == nullptr || group->setBoxA == nullptr) return true;
    return group->setBoxA(engine, g->target, g->boxA);
}
bool ForwardBoxB(EngineHandle* engine, InkGeometry* g) {
    const CoordinateGroup* group = TargetGroup(engine, g);
    if (group == nullptr || group->setBoxB == nullptr) return true;
    return group->setBoxB(engine, g->target, g->boxB);
}
bool ForwardRecord(EngineHandle* engine, InkGeometry* g) {
    const CoordinateGroup* group = TargetGroup(engine, g);
    if (group == nullptr || group->setRecord == nullptr) return true;
    // The target gets the address of the stored record, including fields the last set left
    // untouched; count and flags tell which values are current.
    return group->setRecord(engine, g->target, &g->record);
}

// Copies all four values or none. NULL with a target of another kind changes nothing, yet the
// calling setter still forwards the old box.
void StoreBox(EngineHandle* engine, InkGeometry* g, i16* box, const void* value) {
    if (value != nullptr) {
        std::memcpy(box, value, 4 * sizeof(i16));
    } else if (NullResets(engine, g)) {
        std::memset(box, 0, 4 * sizeof(i16));
    }
}

// Property records, in this order.
constexpr PropertyRecord kProperties[GEOMETRY_PROPERTY_COUNT] = {
    {GEOMETRY_PROPERTY_DIVISOR, 2, InkGeometry_setResolution, InkGeometry_getResolution},
    {GEOMETRY_PROPERTY_BOX_A, 8, InkGeometry_setBoxA, InkGeometry_getBoxA},
    {GEOMETRY_PROPERTY_BOX_B, 8, InkGeometry_setBoxB, InkGeometry_getBoxB},
    {GEOMETRY_PROPERTY_RECORD, sizeof(GeometryRecord), InkGeometry_setRecord,
     InkGeometry_getRecord},
};
// Setter and getter copy this many bytes from and to caller memory, so a larger struct would run
// past the caller's buffer.
static_assert(sizeof(GeometryRecord) == 16, "the geometry record is a 16-byte caller record");

constexpr PropertyListInterface kPropertyList = {InkGeometry_propertyCount,
                                                 InkGeometry_propertyTable};

}  // namespace

bool InkGeometry_construct(EngineHandle* engine, void* object, const void* arg) {
    if (!Object_rootInit(engine, object, arg)) return false;
    InkGeometry* g = AsGeometry(object);
    // Must precede the setters below, which all but one read the target.
    g->target = nullptr;
    g->divisor = 0;
    std::memset(g->boxA, 0, sizeof g->boxA);
    std::memset(g->boxB, 0, sizeof g->boxB);
    std::memset(&g->record, 0, sizeof g->record);
    // With no target, NULL makes the box and record setters store and forward nothing, so their
    // zeros come from the memsets above; only the divisor setter writes here.
    for (const PropertyRecord& p : kProperties) p.set(engine, object, nullptr);
    return true;
}

// The target is borrowed and the values are stored inline, so the geometry has nothing of its own
// to release.
void InkGeometry_destruct(EngineHandle* engine, void* object) { Object_rootFini(engine, object); }

const void* InkGeometry_queryInterface(EngineHandle* /*engine*/, void* /*object*/, u32 number) {
    return number == INTERFACE_PROPERTY_LIST ? &kPropertyList : nullptr;
}

u32 InkGeometry_propertyCount(EngineHandle* /*engine*/, void* /*object*/) {
    return GEOMETRY_PROPERTY_COUNT;
}

const PropertyRecord* InkGeometry_propertyTable(EngineHandle* /*engine*/, void* /*object*/) {
    return kProperties;
}

// Unlike the boxes, NULL resets the divisor whatever the target is.
bool InkGeometry_setResolution(EngineHandle* /*engine*/, void* object, const void* value) {
    InkGeometry* g = AsGeometry(object);
    if (value == nullptr) {
        g->divisor = 0;
    } else {
        std::memcpy(&g->divisor, value, sizeof g->divisor);
    }
    return true;
}

bool InkGeometry_getResolution(EngineHandle* /*engine*/, void* object, void* out) {
    std::memcpy(out, &AsGeometry(object)->divisor, sizeof(i16));
    return true;
}

bool InkGeometry_setBoxA(EngineHandle* engine, void* object, const void* value) {
    InkGeometry* g = AsGeometry(object);
    StoreBox(engine, g, g->boxA, value);
    return ForwardBoxA(engine, g);
}

bool InkGeometry_getBoxA(EngineHandle* /*engine*/, void* object, void* out) {
    std::memcpy(out, AsGeometry(object)->boxA, sizeof(InkGeometry::boxA));
    return true;
}

bool InkGeometry_setBoxB(EngineHandle* engine, void* object, const void* value) {
    InkGeometry* g = AsGeometry(object);
    StoreBox(engine, g, g->boxB, value);
    return ForwardBoxB(engine, g);
}

bool InkGeometry_getBoxB(EngineHandle* /*engine*/, void* object, void* out) {
    std::memcpy(out, AsGeometry(object)->boxB, sizeof(InkGeometry::boxB));
    return true;
}

bool InkGeometry_setRecord(EngineHandle* engine, void* object, const void* value) {
    InkGeometry* g = AsGeometry(object);
    GeometryRecord& r = g->record;
    if (value != nullptr) {
        GeometryRecord in;
        std::memcpy(&in, value, sizeof in);
        // The count is stored even when it is 0; flags and values then stay as they were, hidden
        // from the getter.
        r.count = in.count;
        if (in.count != 0) {
            r.flags = in.flags;
            r.values[0] = in.values[0];
            if (in.count > 1) r.values[1] = in.values[1];
            // Values 2 to 4 depend on the flags, not on the count: count 1 with flags 5 stores
            // values 0, 2 and 4 and keeps the old 1 and 3.
            if (in.flags & GEOMETRY_RECORD_VALUE2) r.values[2] = in.values[2];
            if (in.flags & GEOMETRY_RECORD_VALUE3) r.values[3] = in.values[3];
            if (in.flags & GEOMETRY_RECORD_VALUE4) r.values[4] = in.values[4];
        }
    } else if (NullResets(engine, g)) {
        r.count = 0;
    }
    return ForwardRecord(engine, g);
}

bool InkGeometry_getRecord(EngineHandle* /*engine*/, void* object, void* out) {
    const GeometryRecord& r = AsGeometry(object)->record;
    GeometryRecord o;
    // Starts from the caller's own bytes so that absent fields go back unchanged; out must
    // therefore be readable as a full record beforehand.
    std::memcpy(&o, out, sizeof o);
    o.count = r.count;
    if (r.count != 0) {
        o.flags = r.flags;
        o.values[0] = r.values[0];
        if (r.count > 1) o.values[1] = r.values[1];
        if (r.flags & GEOMETRY_RECORD_VALUE2) o.values[2] = r.values[2];
        if (r.flags & GEOMETRY_RECORD_VALUE3) o.values[3] = r.values[3];
        if (r.flags & GEOMETRY_RECORD_VALUE4) o.values[4] = r.values[4];
    }
    std::memcpy(out, &o, sizeof o);
    return true;
}

bool InkGeometry_pushAll(EngineHandle* engine, InkGeometry* g) {
    if (g->target == nullptr) return true;
    return ForwardBoxA(engine, g) && ForwardBoxB(engine, g) && ForwardRecord(engine, g);
}

// Slot 50.
const ClassDescriptor kInkGeometryClass = {
    sizeof(InkGeometry), &kPipelineComponentClass, InkGeometry_construct, InkGeometry_destruct,
    InkGeometry_queryInterface,
};

// Slot 17.
const GeometrySyncOps kGeometrySyncOps = {
    InkGeometry_pushAll,
};
