// coord_adapters.cc - the six coordinate adapters (service slots 11-16) and
// the ink-input forwarder (slot 10). One template over the source and
// destination types makes every member of the family; the tables list them.
#include "engine/ink/coord_adapters.h"

#include <cstring>

namespace {

// Carries boxes, records and strokes to an input target whose coordinate type may differ from the
// caller's. An adapter looks up the target's group for the destination type, converts each value
// with Convert and calls the matching function of that group. The forwarder skips lookup and
// conversion: its caller supplies the interface, and the data goes to the 16-bit group. A missing
// group or function is recorded as an invalid operation before any data is read. Converted data
// lives only until the call returns, so a target must copy what it wants to keep.
bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}

// Declared without a body, so only the pairs specialized below can be used.
template <typename Dst, typename Src>
Dst Convert(Src value);

template <>
i32 Convert<i32, i16>(i16 v) { return v; }
// Exact for every 16-bit value.
template <>
f32 Convert<f32, i16>(i16 v) { return static_cast<f32>(v); }
template <>
i16 Convert<i16, i32>(i32 v) { return Coord_i32ToI16(v); }
// Rounds once the magnitude exceeds 2^24: 16777217 becomes 16777216.
template <>
f32 Convert<f32, i32>(i32 v) { return static_cast<f32>(v); }
template <>
i16 Convert<i16, f32>(f32 v) { return Coord_f32ToI16(v); }
template <>
i32 Convert<i32, f32>(f32 v) { return Coord_f32ToI32(v); }

// The target's group of a coordinate type, or NULL.
template <typename Value>
const CoordinateGroup* TargetGroup(EngineHandle* engine, void* target) {
    // The interface is optional; its absence and that of the group both give null, so callers need
    // a single test.
    const auto* input =
        static_cast<const InputInterface*>(Object_getInterface(engine, target, INTERFACE_INPUT));
    return input != nullptr ? InputInterface_group<Value>(input) : nullptr;
}

// Copies the bytes instead of dereferencing, because a caller's stride or address need not suit
// the alignment of T.
template <typename T>
T ValueAt(const void* base, u32 byteOffset) {
    T v;
    std::memcpy(&v, static_cast<const u8*>(base) + byteOffset, sizeof v);
    return v;
}

template <typename Src, typename Dst>
struct Adapter {
    static bool Box(EngineHandle* engine, void* target, const void* box, bool second) {
        const CoordinateGroup* group = TargetGroup<Dst>(engine, target);
        // One null test below covers a missing interface, group or function.
        auto slot = group == nullptr ? nullptr : second ? group->setBoxB : group->setBoxA;
        if (slot == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
        Dst local[4];
        for (u32 i = 0; i < 4; ++i) {
            // The four values lie packed: for 16-bit sources at bytes 0, 2, 4 and 6, for 32-bit
            // ones at 0, 4, 8 and 12.
            local[i] = Convert<Dst>(ValueAt<Src>(box, i * static_cast<u32>(sizeof(Src))));
        }
        return slot(engine, target, local);
    }
    static bool BoxA(EngineHandle* engine, void* target, const void* box) {
        return Box(engine, target, box, false);
    }
    static bool BoxB(EngineHandle* engine, void* target, const void* box) {
        return Box(engine, target, box, true);
    }
    static bool Record(EngineHandle* engine, void* target, const void* record) {
        const CoordinateGroup* group = TargetGroup<Dst>(engine, target);
        if (group == nullptr || group->setRecord == nullptr) {
            return Fail(engine, QR_ERR_INVALID_OPERATION);
        }
        CoordRecord<Src> in;
        // Copied whole first, so the source record may lie at any address.
        std::memcpy(&in, record, sizeof in);
        CoordRecord<Dst> local;
        local.flags = in.flags;
        local.count = in.count;
        // All five values are converted whatever count says; flags and count pass through
        // unchanged.
        for (u32 i = 0; i < 5; ++i) local.values[i] = Convert<Dst>(in.values[i]);
        return group->setRecord(engine, target, &local);
    }
    static bool Stroke(EngineHandle* engine, void* target, const void* x, u16 xStride,
                       const void* y, u16 yStride, u16 count) {
        // Looked up before the buffers are allocated, so a target without this group costs no
        // memory and leaves nothing to free.
        const CoordinateGroup* group = TargetGroup<Dst>(engine, target);
        if (group == nullptr || group->addStroke == nullptr) {
            return Fail(engine, QR_ERR_INVALID_OPERATION);
        }
        // At most 65535 * 4 = 262140, so the product cannot overflow.
        const u32 bytes = static_cast<u32>(count) * static_cast<u32>(sizeof(Dst));
        Dst* dx = static_cast<Dst*>(Mem(engine)->alloc(engine, bytes, 0, 0));
        if (dx == nullptr) return false;
        Dst* dy = static_cast<Dst*>(Mem(engine)->alloc(engine, bytes, 0, 0));
        if (dy == nullptr) {
            // The first buffer must be returned here, as nothing else refers to it.
            Mem(engine)->free(engine, dx);
            return false;
        }
        for (u32 i = 0; i < count; ++i) {
            // Strides count bytes, not elements. For interleaved 16-bit x and y with a stride of
            // 4, the third x is at byte 8. The largest offset, 65534 * 65535, still fits in 32
            // bits.
            dx[i] = Convert<Dst>(ValueAt<Src>(x, i * static_cast<u32>(xStride)));
            dy[i] = Convert<Dst>(ValueAt<Src>(y, i * static_cast<u32>(yStride)));
        }
        // The converted coordinates are two packed arrays, so both strides become the
        // destination's element size, 2 or 4.
        constexpr u16 kStride = sizeof(Dst);
        // The result is held back until both buffers are freed, whether the target accepted the
        // stroke or not.
        const bool ok = group->addStroke(engine, target, dx, kStride, dy, kStride, count);
        Mem(engine)->free(engine, dx);
        Mem(engine)->free(engine, dy);
        return ok;
    }
    static constexpr CoordAdapterOps kOps = {BoxA, BoxB, Record, Stroke};
};

// ---- The forwarder's own entries ---------------------------------------------------

const CoordinateGroup* Int16Group(EngineHandle* engine, const InputInterface* input) {
    // Records the error itself, so callers just return false when they get null.
    if (input == nullptr || input->int16Group == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return nullptr;
    }
    return input->int16Group;
}

bool InkInputForwarder_noOpA(EngineHandle* /*engine*/) { return true; }
bool InkInputForwarder_noOpB(EngineHandle* /*engine*/) { return true; }

bool ForwardBox(EngineHandle* engine, void* target, const InputInterface* input, const i16* box,
                bool second) {
    const CoordinateGroup* group = Int16Group(engine, input);
    if (group == nullptr) return false;
    auto slot = second ? group->setBoxB : group->setBoxA;
    if (slot == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    // A null box is passed on as four zeros, so the target receives a valid pointer either way.
    i16 local[4] = {0, 0, 0, 0};
    if (box != nullptr) std::memcpy(local, box, sizeof local);
    return slot(engine, target, local);
}

bool InkInputForwarder_setBoxA(EngineHandle* engine, void* target, const InputInterface* input,
                               const i16* box) {
    return ForwardBox(engine, target, input, box, false);
}

bool InkInputForwarder_setBoxB(EngineHandle* engine, void* target, const InputInterface* input,
                               const i16* box) {
    return ForwardBox(engine, target, input, box, true);
}

bool InkInputForwarder_setRecord(EngineHandle* engine, void* target, const InputInterface* input,
                                 const GeometryRecord* record) {
    const CoordinateGroup* group = Int16Group(engine, input);
    if (group == nullptr) return false;
    if (group->setRecord == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    // A null record likewise arrives as one with every field zero.
    GeometryRecord local{};
    if (record != nullptr) std::memcpy(&local, record, sizeof local);
    return group->setRecord(engine, target, &local);
}

bool InkInputForwarder_addStroke(EngineHandle* engine, void* target, const InputInterface* input,
                                 u32 format, const i16* x, u16 xStride, const i16* y,
                                 u16 yStride, u16 count) {
    if (format != INK_FORMAT_INT16) return Fail(engine, QR_ERR_INVALID_VALUE);
    const CoordinateGroup* group = Int16Group(engine, input);
    if (group == nullptr) return false;
    if (group->addStroke == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    // Nothing is copied or converted: the target reads the caller's arrays directly, with the
    // caller's strides.
    return group->addStroke(engine, target, x, xStride, y, yStride, count);
}

}  // namespace

// Keeps the low 16 bits and does not clamp: 40000 becomes -25536.
i16 Coord_i32ToI16(i32 value) { return static_cast<i16>(static_cast<u16>(static_cast<u32>(value))); }

// The range is tested before the cast because converting an out-of-range float is undefined in
// C++. Both limits are exact as floats, and NaN fails the comparisons. Inside the range -1.9 gives
// -1.
i32 Coord_f32ToI32(f32 value) {
    // In range: truncation toward zero. NaN and values outside give the
    // 32-bit conversion's "integer indefinite", INT32_MIN.
    if (value >= -2147483648.0f && value < 2147483648.0f) return static_cast<i32>(value);
    return static_cast<i32>(0x80000000u);
}

// Going through 32 bits makes large values wrap: 40000.5 becomes 40000 and then -25536. NaN
// becomes INT32_MIN, whose low half is 0.
i16 Coord_f32ToI16(f32 value) { return Coord_i32ToI16(Coord_f32ToI32(value)); }

// Slots 11-16, in this order: CoordAdapter_i16ToI32*, _i16ToF32*,
// _i32ToI16*, _i32ToF32*, _f32ToI16*, _f32ToI32* (BoxA, BoxB, Record,
// Stroke each).
const CoordAdapterOps kI16ToI32Adapter = Adapter<i16, i32>::kOps;
const CoordAdapterOps kI16ToF32Adapter = Adapter<i16, f32>::kOps;
const CoordAdapterOps kI32ToI16Adapter = Adapter<i32, i16>::kOps;
const CoordAdapterOps kI32ToF32Adapter = Adapter<i32, f32>::kOps;
const CoordAdapterOps kF32ToI16Adapter = Adapter<f32, i16>::kOps;
const CoordAdapterOps kF32ToI32Adapter = Adapter<f32, i32>::kOps;

// Slot 10.
const InkInputForwarderOps kInkInputForwarderOps = {
    {
        Adapter<i16, i32>::kOps,
        Adapter<i16, f32>::kOps,
        Adapter<i32, i16>::kOps,
        Adapter<i32, f32>::kOps,
        Adapter<f32, i16>::kOps,
        Adapter<f32, i32>::kOps,
    },
    InkInputForwarder_noOpA,
    InkInputForwarder_noOpB,
    InkInputForwarder_setBoxA,
    InkInputForwarder_setBoxB,
    InkInputForwarder_setRecord,
    InkInputForwarder_addStroke,
};
