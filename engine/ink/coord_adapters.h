// coord_adapters.h - ink in one coordinate type delivered to a target that
// takes another (service slots 11-16, CoordAdapterOps), and the ink-input
// forwarder (slot 10, InkInputForwarderOps).
//
// A target (a front end, an input engine) takes ink through the int16,
// int32 and float CoordinateGroups of its InputInterface (interface 0). An
// adapter takes the four group calls (two boxes, a record, a stroke) in its
// source type, converts every value, asks the target for its interface and
// calls the same slot of its group of the destination type; the result is
// the target's. Conversions:
//   int16 -> int32: sign extension;      int16 -> float: exact;
//   int32 -> int16: the low 16 bits;      int32 -> float: the nearest float;
//   float -> int32: truncated toward zero;
//   float -> int16: truncated toward zero, then the low 16 bits.
// A float that is NaN or outside the int32 range converts as the 32-bit
// hardware conversion does, to INT32_MIN (so to 0 as int16). A target
// without an InputInterface, or without the group or slot asked for, fails
// the call with QR_ERR_INVALID_OPERATION without calling anything.
//
// A stroke converts through two temporary arrays of count destination
// values from the memory service, freed before the call returns; when one
// cannot be allocated the call fails (1 recorded) and the target is not
// called.
#ifndef QR_ENGINE_INK_COORD_ADAPTERS_H
#define QR_ENGINE_INK_COORD_ADAPTERS_H

#include "engine/core/engine.h"
#include "engine/recognition/engine_classes.h"

// The four slots of an adapter are a coordinate group's, in the source type:
// setBoxA, setBoxB, setRecord, addStroke.
using CoordAdapterOps = CoordinateGroup;

// Slots 11-16.
extern const CoordAdapterOps kI16ToI32Adapter;
extern const CoordAdapterOps kI16ToF32Adapter;
extern const CoordAdapterOps kI32ToI16Adapter;
extern const CoordAdapterOps kI32ToF32Adapter;
extern const CoordAdapterOps kF32ToI16Adapter;
extern const CoordAdapterOps kF32ToI32Adapter;

// The stroke formats a caller can hand in; only int16 points (3) are
// taken.
constexpr u32 INK_FORMAT_INT16 = 3;

// Slot 10. Entries 0-23 are the six adapters above in slot order; the
// int16 entries take the target's InputInterface from the caller.
struct InkInputForwarderOps {
    CoordAdapterOps adapters[6];
    bool (*noOpA)(EngineHandle* engine);
    bool (*noOpB)(EngineHandle* engine);
    // A copy of the box (all zero for NULL) to the int16 group's setBoxA,
    // setBoxB.
    bool (*setBoxA)(EngineHandle* engine, void* target, const InputInterface* input,
                    const i16* box);
    bool (*setBoxB)(EngineHandle* engine, void* target, const InputInterface* input,
                    const i16* box);
    // A copy of the record (a count of 0 for NULL) to the int16 group.
    bool (*setRecord)(EngineHandle* engine, void* target, const InputInterface* input,
                      const GeometryRecord* record);
    // Format INK_FORMAT_INT16: the int16 group's addStroke with the arguments
    // unchanged; any other format records QR_ERR_INVALID_VALUE and fails.
    bool (*addStroke)(EngineHandle* engine, void* target, const InputInterface* input,
                      u32 format, const i16* x, u16 xStride, const i16* y, u16 yStride,
                      u16 count);
};
extern const InkInputForwarderOps kInkInputForwarderOps;

// The conversions of the adapters, one value at a time.
i16 Coord_f32ToI16(f32 value);
i32 Coord_f32ToI32(f32 value);
i16 Coord_i32ToI16(i32 value);

#endif  // QR_ENGINE_INK_COORD_ADAPTERS_H
