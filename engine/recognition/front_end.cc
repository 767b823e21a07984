// front_end.cc - the recognizer's front end (service slots 53 and 18): its
// class and parameters, the ink and text it passes to the input engine, the
// engines it holds, and the run. Results are in front_end_results.cc.
#include "engine/recognition/front_end.h"

#include <cmath>
#include <cstring>

#include "engine/core/property_registry.h"
#include "engine/recognition/label_graph.h"
#include "engine/recognition/list_result.h"
#include "engine/recognition/pipeline_component.h"

namespace {

FrontEnd* AsFrontEnd(void* object) { return static_cast<FrontEnd*>(object); }

// Records the code on the engine and answers false, so a caller can refuse in one return
// statement.
bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}

// Asks the engine's class for the interface anew on each call and keeps nothing on the front end.
// The answer can be NULL, so every caller tests it before use.
const InputInterface* InputOf(EngineHandle* engine, void* inputEngine) {
    return static_cast<const InputInterface*>(
        Object_getInterface(engine, inputEngine, INTERFACE_INPUT));
}

// Whether the input engine holds input, which freezes parameters 8 and 201.
bool HoldsInput(EngineHandle* engine, const FrontEnd* fe) {
    // Without an input engine nothing is held. The constructor relies on this: it runs the setters
    // of 8 and 201 while inputEngine is NULL.
    void* in = fe->inputEngine;
    return in != nullptr && InputEngine_class(in)->heldInputCount(engine, in, nullptr) >= 1;
}

// ---- Parameters 2, 8, 7, 10, 202, 201 ------------------------------------------------

u8 ByteOr(const void* value, u8 defaultValue) {
    return value == nullptr ? defaultValue : *static_cast<const u8*>(value);
}

// Any nonzero byte sets the bit; a zero byte or a NULL value clears it. The other bits of flags
// stay as they are, because the modes and flags share that one byte.
void SetFlag(FrontEnd* fe, u8 bit, const void* value) {
    fe->flags = static_cast<u8>(ByteOr(value, 0) != 0 ? fe->flags | bit : fe->flags & ~bit);
}

void PutByte(void* out, u8 value) { *static_cast<u8*>(out) = value; }

bool SetIncremental(EngineHandle*, void* object, const void* value) {
    SetFlag(AsFrontEnd(object), FRONT_END_INCREMENTAL, value);
    return true;
}
bool GetIncremental(EngineHandle*, void* object, void* out) {
    PutByte(out, (AsFrontEnd(object)->flags & FRONT_END_INCREMENTAL) ? 1 : 0);
    return true;
}

// Modes 0 to 2 are accepted, and NULL means 0. The range is tested before held input, so mode 3
// records the invalid value error even while the engine holds input. A refused call leaves flags
// unchanged.
bool SetMode(EngineHandle* engine, void* object, const void* value) {
    FrontEnd* fe = AsFrontEnd(object);
    const u8 mode = ByteOr(value, 0);
    if (mode > 2) return Fail(engine, QR_ERR_INVALID_VALUE);
    if (HoldsInput(engine, fe)) return Fail(engine, QR_ERR_INVALID_OPERATION);
    // The mode is stored unshifted in the low bits, which is why GetMode needs only the mask.
    fe->flags = static_cast<u8>((fe->flags & ~FRONT_END_MODE_BITS) | mode);
    return true;
}
bool GetMode(EngineHandle*, void* object, void* out) {
    PutByte(out, AsFrontEnd(object)->flags & FRONT_END_MODE_BITS);
    return true;
}

bool SetFlag7(EngineHandle*, void* object, const void* value) {
    SetFlag(AsFrontEnd(object), FRONT_END_FLAG_7, value);
    return true;
}
// Answers the masked bit itself, where the getters of 2, 10 and 202 answer 0 or 1. A set flag
// therefore reads as the value of FRONT_END_FLAG_7.
bool GetFlag7(EngineHandle*, void* object, void* out) {
    PutByte(out, AsFrontEnd(object)->flags & FRONT_END_FLAG_7);
    return true;
}

bool SetFlag10(EngineHandle*, void* object, const void* value) {
    SetFlag(AsFrontEnd(object), FRONT_END_FLAG_10, value);
    return true;
}
bool GetFlag10(EngineHandle*, void* object, void* out) {
    PutByte(out, (AsFrontEnd(object)->flags & FRONT_END_FLAG_10) ? 1 : 0);
    return true;
}

// Changes only the front end's own flag. The recognition engine's copy is written in
// FrontEnd_attachRecognitionEngine, when the engine is attached.
bool SetFlag202(EngineHandle*, void* object, const void* value) {
    SetFlag(AsFrontEnd(object), FRONT_END_FLAG_202, value);
    return true;
}
bool GetFlag202(EngineHandle*, void* object, void* out) {
    PutByte(out, (AsFrontEnd(object)->flags & FRONT_END_FLAG_202) ? 1 : 0);
    return true;
}

constexpr u32 kDefault201 = 5;

// Accepts 1 to 7; NULL restores the default 5. As in SetMode, a value out of range is reported
// ahead of held input, and a refused call keeps the old value.
bool Set201(EngineHandle* engine, void* object, const void* value) {
    FrontEnd* fe = AsFrontEnd(object);
    u32 v = kDefault201;
    // Copied bytewise because the value arrives as an untyped pointer that need not be aligned for
    // a u32.
    if (value != nullptr) std::memcpy(&v, value, sizeof v);
    if (v == 0 || v > 7) return Fail(engine, QR_ERR_INVALID_VALUE);
    if (HoldsInput(engine, fe)) return Fail(engine, QR_ERR_INVALID_OPERATION);
    fe->value201 = v;
    return true;
}
bool Get201(EngineHandle*, void* object, void* out) {
    std::memcpy(out, &AsFrontEnd(object)->value201, sizeof(u32));
    return true;
}

// Each row gives the property number, the value's size in bytes, the setter and the getter. The
// size must agree with what the two functions read and write: one byte through ByteOr and PutByte,
// four for 201. FRONT_END_PROPERTY_COUNT must equal the number of rows; a larger count would leave
// zeroed rows, whose NULL setter the constructor would call.
constexpr PropertyRecord kProperties[FRONT_END_PROPERTY_COUNT] = {
    {2, 1, SetIncremental, GetIncremental}, {8, 1, SetMode, GetMode},
    {7, 1, SetFlag7, GetFlag7},             {10, 1, SetFlag10, GetFlag10},
    {202, 1, SetFlag202, GetFlag202},       {201, 4, Set201, Get201},
};

u32 PropertyCount(EngineHandle*, void*) { return FRONT_END_PROPERTY_COUNT; }
const PropertyRecord* PropertyTable(EngineHandle*, void*) { return kProperties; }
constexpr PropertyListInterface kPropertyList = {PropertyCount, PropertyTable};

// ---- Ink to the input engine ---------------------------------------------------------

// The input engine's group of a coordinate type, or NULL.
template <typename Value>
const CoordinateGroup* InputGroup(EngineHandle* engine, const FrontEnd* fe) {
    if (fe->inputEngine == nullptr) return nullptr;
    const InputInterface* input = InputOf(engine, fe->inputEngine);
    return input != nullptr ? InputInterface_group<Value>(input) : nullptr;
}

// Boxes and records go on unchanged; without an input engine (or a group
// to take them) there is nothing to do.
template <typename Value>
bool SetBox(EngineHandle* engine, void* object, const void* box, bool second) {
    // A missing engine, interface, group or slot all end in a NULL slot, which counts as success.
    // AddStroke, in contrast, refuses when it has nowhere to send the ink.
    FrontEnd* fe = AsFrontEnd(object);
    const CoordinateGroup* group = InputGroup<Value>(engine, fe);
    auto slot = group == nullptr ? nullptr : second ? group->setBoxB : group->setBoxA;
    return slot == nullptr || slot(engine, fe->inputEngine, box);
}

template <typename Value>
bool SetRecord(EngineHandle* engine, void* object, const void* record) {
    FrontEnd* fe = AsFrontEnd(object);
    const CoordinateGroup* group = InputGroup<Value>(engine, fe);
    return group == nullptr || group->setRecord == nullptr ||
           group->setRecord(engine, fe->inputEngine, record);
}

// Round half away from zero, in single precision.
f32 RoundHalfAway(f32 v) { return v > 0.0f ? std::trunc(v + 0.5f) : -std::trunc(0.5f - v); }

// Only the three specializations below exist, so another coordinate type fails to link instead of
// being scaled by a rule that does not suit it.
template <typename Value>
Value Scale(Value value, f32 divisor);
template <>
i16 Scale<i16>(i16 value, f32 divisor) { return FrontEnd_scaleI16(value, divisor); }
template <>
i32 Scale<i32>(i32 value, f32 divisor) { return FrontEnd_scaleI32(value, divisor); }
// Float ink keeps its fraction: no rounding and no clamping, unlike the two integer forms.
template <>
f32 Scale<f32>(f32 value, f32 divisor) { return value / divisor; }

// Passes one stroke to the input engine, divided by the geometry's divisor when there is one.
// Without a divisor the caller's arrays go on directly with their own strides; otherwise the
// points are scaled into a temporary packed buffer. Boxes and records are not scaled this way.
template <typename Value>
bool AddStroke(EngineHandle* engine, void* object, const void* x, u16 xStride, const void* y,
               u16 yStride, u16 count) {
    FrontEnd* fe = AsFrontEnd(object);
    void* in = fe->inputEngine;
    if (in == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    const CoordinateGroup* group = InputGroup<Value>(engine, fe);
    if (group == nullptr || group->addStroke == nullptr) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    const i16 divisor = fe->geometry.divisor;
    if (divisor == 0) {
        // The size test picks out int16, the only 2-byte type of the three. Unscaled int16 ink is
        // accepted only once the input engine has a classifier; int32 and float ink need none
        // here.
        if constexpr (sizeof(Value) == sizeof(i16)) {
            if (InputEngine_class(in)->classifier(engine, in) == nullptr) {
                return Fail(engine, QR_ERR_INVALID_OPERATION);
            }
        }
        return group->addStroke(engine, in, x, xStride, y, yStride, count);
    }
    // One block holds all x values followed by all y values. For 3 int16 points it is 2 * 3 * 2 =
    // 12 bytes, with x in points[0..2] and y in points[3..5]. The largest request, 65535 points of
    // 4 bytes, is 524280 bytes and fits a u32.
    const u32 bytes = 2u * count * static_cast<u32>(sizeof(Value));
    Value* points = static_cast<Value*>(Mem(engine)->alloc(engine, bytes, 0, 0));
    if (points == nullptr) return false;
    const f32 d = static_cast<f32>(divisor);
    for (u32 i = 0; i < count; ++i) {
        Value vx;
        Value vy;
        // The strides are in bytes and may leave a coordinate unaligned, so it is copied out
        // rather than read through a Value pointer. The largest offset, 65534 * 65535, still fits
        // a u32.
        std::memcpy(&vx, static_cast<const u8*>(x) + i * static_cast<u32>(xStride), sizeof vx);
        std::memcpy(&vy, static_cast<const u8*>(y) + i * static_cast<u32>(yStride), sizeof vy);
        points[i] = Scale(vx, d);
        points[count + i] = Scale(vy, d);
    }
    // The scaled arrays are packed, so their stride is the size of one value whatever strides the
    // caller used.
    constexpr u16 kStride = sizeof(Value);
    const bool ok = group->addStroke(engine, in, points, kStride, points + count, kStride, count);
    // The buffer is gone as soon as addStroke returns, whether it succeeded or not. An input
    // engine must therefore copy the points and not keep the pointers.
    Mem(engine)->free(engine, points);
    return ok;
}

// The entries are positional. setBoxA, setBoxB and setRecord have the same signature, so the
// compiler does not notice if two of them are exchanged.
constexpr CoordinateGroup kInt16Group = {FrontEnd_setBoxAI16, FrontEnd_setBoxBI16,
                                         FrontEnd_setRecordI16, FrontEnd_addStrokeI16};
constexpr CoordinateGroup kInt32Group = {FrontEnd_setBoxAI32, FrontEnd_setBoxBI32,
                                         FrontEnd_setRecordI32, FrontEnd_addStrokeI32};
constexpr CoordinateGroup kFloatGroup = {FrontEnd_setBoxAF32, FrontEnd_setBoxBF32,
                                         FrontEnd_setRecordF32, FrontEnd_addStrokeF32};

// One constant table serves every front end, since each function receives the object as an
// argument. The three group pointers have the same type: in the wrong order they would still
// compile, but coordinates would be read with the wrong width.
constexpr InputInterface kInput = {
    INPUT_INTERFACE_FIRST_WORD, FrontEnd_beginInput, FrontEnd_endInput, &kInt16Group,
    &kInt32Group,               &kFloatGroup,        FrontEnd_setText,
};

// Releases the contents first, then the block that holds them. Clearing the pointer makes a second
// call harmless, as when a detach has already freed the result before the destructor runs.
// FrontEnd_resetResults, by contrast, keeps the block.
void FreeListResult(EngineHandle* engine, FrontEnd* fe) {
    if (fe->listResult == nullptr) return;
    ListResult_freeAll(engine, fe->listResult);
    Mem(engine)->free(engine, fe->listResult);
    fe->listResult = nullptr;
}

void FreeGraphResult(EngineHandle* engine, FrontEnd* fe) {
    if (fe->graphResult == nullptr) return;
    GraphResult_free(engine, fe->graphResult);
    Mem(engine)->free(engine, fe->graphResult);
    fe->graphResult = nullptr;
}

}  // namespace

// ---- Scaling ---------------------------------------------------------------------------

i16 FrontEnd_scaleI16(i16 value, f32 divisor) {
    // With divisor 8, 100 gives 12.5 and becomes 13, and -100 becomes -13.
    const f32 v = RoundHalfAway(static_cast<f32>(value) / divisor);
    // The limits are tested before the cast, because converting a float outside the target range
    // is undefined. Even a whole divisor can get there: -32768 / -1 is 32768, which is held at
    // 32767.
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<i16>(v);
}

i32 FrontEnd_scaleI32(i32 value, f32 divisor) {
    // The value passes through single precision, which holds whole numbers exactly only up to
    // 2^24: 16777217 with divisor 1 comes back as 16777216.
    const f32 v = RoundHalfAway(static_cast<f32>(value) / divisor);
    // Compared with 2^31 because 2147483647 has no exact float form. Any float below 2^31 fits an
    // i32, so the cast that follows is defined.
    if (v >= 2147483648.0f) return 0x7FFFFFFF;
    if (v <= -2147483648.0f) return static_cast<i32>(0x80000000u);
    return static_cast<i32>(v);
}

// ---- The class ----------------------------------------------------------------------------

bool FrontEnd_construct(EngineHandle* engine, void* object, const void* arg) {
    // If the root part fails there is nothing to undo yet. Every later failure has to call
    // Object_rootFini.
    if (!Object_rootInit(engine, object, arg)) return false;
    FrontEnd* fe = AsFrontEnd(object);
    // The geometry is embedded in the front end but built as an object of its own, from whatever
    // class its service slot holds now. An empty slot makes construction fail.
    const auto* geometryClass = static_cast<const ClassDescriptor*>(
        engine->services->slot[SLOT_INK_GEOMETRY_CLASS].table);
    if (geometryClass == nullptr || !Object_construct(engine, &fe->geometry, geometryClass,
                                                      nullptr)) {
        Object_rootFini(engine, object);
        return false;
    }
    // Links the geometry back to the front end that contains it.
    fe->geometry.target = fe;
    fe->listSelector = 0;
    // Cleared before the setters at the end run, since they change single bits and keep the rest
    // of the byte.
    fe->flags = 0;
    fe->value201 = kDefault201;
    fe->inputEngine = nullptr;
    fe->recognitionEngine = nullptr;
    fe->listResult = nullptr;
    fe->graphResult = nullptr;
    // Starts at 1, as after FrontEnd_resetResults; a run that finishes or stops partial sets it to
    // 0.
    fe->resultsFetched = 1;
    fe->runStatus = RUN_FINISHED;
    fe->partialPosition = NO_PARTIAL_POSITION;
    fe->resourceSet = nullptr;
    // Each property gets its default through its own setter, called with NULL. This must come
    // after the fields are initialized: the setters of 8 and 201 look at inputEngine, and the flag
    // setters read flags.
    for (const PropertyRecord& p : kProperties) p.set(engine, object, nullptr);
    return true;
}

// Ends the embedded geometry through its own class, frees the results and finishes the root part
// last. The attached engines are not destroyed here; the front end only points to them.
void FrontEnd_destruct(EngineHandle* engine, void* object) {
    FrontEnd* fe = AsFrontEnd(object);
    Object_classOf(&fe->geometry)->fini(engine, &fe->geometry);
    FreeListResult(engine, fe);
    FreeGraphResult(engine, fe);
    Object_rootFini(engine, object);
}

const void* FrontEnd_queryInterface(EngineHandle* /*engine*/, void* /*object*/, u32 number) {
    if (number == INTERFACE_INPUT) return &kInput;
    if (number == INTERFACE_PROPERTY_LIST) return &kPropertyList;
    return nullptr;
}

// ---- FrontEndOps ----------------------------------------------------------------------------

bool FrontEnd_attachInputEngine(EngineHandle* engine, FrontEnd* fe, void* inputEngine) {
    if (inputEngine == fe->inputEngine) return true;
    fe->inputEngine = inputEngine;
    if (inputEngine == nullptr) return true;
    static_cast<InputEngineObject*>(inputEngine)->owner = fe;
    if (InputOf(engine, inputEngine) == nullptr) return true;
    return Service<GeometrySyncOps>(engine, SLOT_GEOMETRY_SYNC)->pushAll(engine, &fe->geometry);
}

// Besides replacing the pointer, this drops the result forms that the new engine cannot fill: a
// list result survives only if it has fillList, a graph result only if it has fillGraph. Detaching
// with NULL frees both.
bool FrontEnd_attachRecognitionEngine(EngineHandle* engine, FrontEnd* fe,
                                      void* recognitionEngine) {
    if (recognitionEngine == fe->recognitionEngine) return true;
    // A graph result outlives the engine that filled it, but must not ask
    // it to complete a segment once it is gone.
    if (fe->graphResult != nullptr && fe->graphResult->engineObject == fe->recognitionEngine) {
        // Has to happen before recognitionEngine is overwritten, because the test compares with
        // the old engine. It matters when the new engine also fills graphs, as the old graph
        // result is then kept.
        fe->graphResult->engineObject = nullptr;
    }
    fe->recognitionEngine = recognitionEngine;
    const RecognitionEngineClass* cls =
        recognitionEngine != nullptr ? RecognitionEngine_class(recognitionEngine) : nullptr;
    if (cls == nullptr || cls->fillList == nullptr) FreeListResult(engine, fe);
    if (cls == nullptr || cls->fillGraph == nullptr) FreeGraphResult(engine, fe);
    if (recognitionEngine == nullptr) return true;
    auto* object = static_cast<RecognitionEngineObject*>(recognitionEngine);
    // Compares class records by address, so the object's own class must be the very one in the
    // slot. An engine of any other class does not have property202 written.
    if (&cls->cls == engine->services->slot[SLOT_RECOGNITION_ENGINE_CLASS_B].table) {
        object->property202 = (fe->flags & FRONT_END_FLAG_202) ? 1 : 0;
    }
    object->owner = fe;
    return true;
}

// Asks the input engine each time, so the answer follows its current classifier. NULL without an
// input engine.
CharClassifier* FrontEnd_inputCharClassifier(EngineHandle* engine, FrontEnd* fe) {
    void* in = fe->inputEngine;
    return in == nullptr ? nullptr : InputEngine_class(in)->classifier(engine, in);
}

// Writes 0 when both engines are attached and 1 when either is missing, so 0 means ready.
void FrontEnd_readiness(EngineHandle* /*engine*/, FrontEnd* fe, u32* out) {
    *out = fe->inputEngine != nullptr && fe->recognitionEngine != nullptr ? 0 : 1;
}

// Answers 0 when ink goes on unscaled (see AddStroke), so a caller has to test for 0 before
// dividing by it.
f32 FrontEnd_resolutionDivisor(EngineHandle* /*engine*/, FrontEnd* fe) {
    return static_cast<f32>(fe->geometry.divisor);
}

// Empties both results but keeps their blocks, which are set up again at once and stay usable. A
// result that was never allocated stays NULL.
void FrontEnd_resetResults(EngineHandle* engine, FrontEnd* fe) {
    if (fe->listResult != nullptr) {
        ListResult_freeAll(engine, fe->listResult);
        ListResult_init(engine, fe->listResult);
    }
    if (fe->graphResult != nullptr) {
        GraphResult_free(engine, fe->graphResult);
        GraphResult_init(engine, fe->graphResult);
    }
    fe->resultsFetched = 1;
}

// The run. A progress routine's first argument is a number here, where a
// CallbackCall carries a buffer address, so the routine is called directly
// under callOptional's contract: none answers 1, else its low byte counts.
bool FrontEnd_run(EngineHandle* engine, FrontEnd* fe, QrProgressFn progress, void* user) {
    // Both engines are needed. The input engine supplies the input step by step, and the
    // recognition engine takes one step after each advance; the loop ends at the end of input, on
    // a partial result, on a stop by the progress routine, or on a failure.
    void* in = fe->inputEngine;
    void* rec = fe->recognitionEngine;
    if (in == nullptr || rec == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    const InputEngineClass* input = InputEngine_class(in);
    const RecognitionEngineClass* recognizer = RecognitionEngine_class(rec);
    const bool incremental = (fe->flags & FRONT_END_INCREMENTAL) != 0;

    // An incremental run that stopped partial goes on with one step; the
    // run starts over when that step completes it.
    if (incremental && fe->runStatus == RUN_PARTIAL) {
        // The engine reports a partial result by setting runStatus during its step. The old mark
        // is cleared first, so that RUN_PARTIAL afterwards can only come from this step.
        fe->runStatus = RUN_FINISHED;
        if (!recognizer->step(engine, rec)) return false;
        if (fe->runStatus == RUN_PARTIAL) {
            fe->resultsFetched = 0;
            return true;
        }
    }

    // A run that starts over fills a list result of its own: the candidates
    // of an earlier run must not stay in front of the new ones.
    if (fe->listResult != nullptr) {
        ListResult_freeAll(engine, fe->listResult);
        ListResult_init(engine, fe->listResult);
    }
    // Both engines go back to their beginning before start, so each full run works through the
    // held input again from the first position.
    input->rewind(engine, in);
    recognizer->reset(engine, rec);
    if (!input->start(engine, in)) return false;
    fe->runStatus = RUN_FINISHED;
    for (;;) {
        u8 endOfInput = 0;
        u8 second = 0;
        if (!input->next(engine, in, &endOfInput, &second)) return false;
        if (!recognizer->step(engine, rec)) return false;
        // Without the incremental flag a partial mark is ignored: the loop goes on, and the status
        // is overwritten when the run ends.
        if (incremental && fe->runStatus == RUN_PARTIAL) {
            fe->resultsFetched = 0;
            return true;
        }
        if (progress != nullptr) {
            const u32 a = input->progressA(engine, in);
            const u32 b = input->progressB(engine, in);
            // The routine receives the second value first. Only the low byte of its answer counts,
            // so 0x100 stops the run just as 0 does.
            if ((progress(b, a, user) & 0xFFu) == 0) {
                // A stop still returns true, so callers must look at runStatus to tell it from a
                // finished run. resultsFetched is left alone. The routine is asked before
                // endOfInput is tested, so a stop on the last step is also recorded as stopped.
                fe->runStatus = RUN_STOPPED;
                return true;
            }
        }
        if (endOfInput) {
            fe->resultsFetched = 0;
            fe->runStatus = RUN_FINISHED;
            return true;
        }
    }
}

// ---- The InputInterface -------------------------------------------------------------------

bool FrontEnd_beginInput(EngineHandle* engine, void* object, u32 a, u32 b) {
    FrontEnd* fe = AsFrontEnd(object);
    bool result = true;
    if (fe->inputEngine != nullptr) {
        const InputInterface* input = InputOf(engine, fe->inputEngine);
        if (input != nullptr && input->beginInput != nullptr) {
            result = input->beginInput(engine, fe->inputEngine, a, b);
        }
    }
    if (fe->recognitionEngine != nullptr) {
        RecognitionEngine_class(fe->recognitionEngine)->beginInput(engine, fe->recognitionEngine, b);
    }
    FrontEnd_resetResults(engine, fe);
    return result;
}

// Needs an input engine whose interface has endInput and records an error otherwise, whereas
// FrontEnd_beginInput succeeds without one.
bool FrontEnd_endInput(EngineHandle* engine, void* object, u32 mode) {
    FrontEnd* fe = AsFrontEnd(object);
    const InputInterface* input =
        fe->inputEngine != nullptr ? InputOf(engine, fe->inputEngine) : nullptr;
    if (input == nullptr || input->endInput == nullptr) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    return input->endInput(engine, fe->inputEngine, mode);
}

// Hands the codes on unchanged, with the same demand for a willing input engine as
// FrontEnd_endInput. The recognition engine is not involved.
bool FrontEnd_setText(EngineHandle* engine, void* object, const u16* codes, u32 count) {
    FrontEnd* fe = AsFrontEnd(object);
    const InputInterface* input =
        fe->inputEngine != nullptr ? InputOf(engine, fe->inputEngine) : nullptr;
    if (input == nullptr || input->setText == nullptr) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    return input->setText(engine, fe->inputEngine, codes, count);
}

// This and the following wrappers give each template instance a plain name for the coordinate
// group tables. The last argument of SetBox chooses the box: false for A, true for B.
bool FrontEnd_setBoxAI16(EngineHandle* e, void* o, const void* box) {
    return SetBox<i16>(e, o, box, false);
}
bool FrontEnd_setBoxBI16(EngineHandle* e, void* o, const void* box) {
    return SetBox<i16>(e, o, box, true);
}
bool FrontEnd_setRecordI16(EngineHandle* e, void* o, const void* r) {
    return SetRecord<i16>(e, o, r);
}
// The type argument decides how the untyped arrays are read, so it must match the group in which
// the wrapper is listed.
bool FrontEnd_addStrokeI16(EngineHandle* e, void* o, const void* x, u16 xs, const void* y, u16 ys,
                           u16 n) {
    return AddStroke<i16>(e, o, x, xs, y, ys, n);
}
bool FrontEnd_setBoxAI32(EngineHandle* e, void* o, const void* box) {
    return SetBox<i32>(e, o, box, false);
}
bool FrontEnd_setBoxBI32(EngineHandle* e, void* o, const void* box) {
    return SetBox<i32>(e, o, box, true);
}
bool FrontEnd_setRecordI32(EngineHandle* e, void* o, const void* r) {
    return SetRecord<i32>(e, o, r);
}
bool FrontEnd_addStrokeI32(EngineHandle* e, void* o, const void* x, u16 xs, const void* y, u16 ys,
                           u16 n) {
    return AddStroke<i32>(e, o, x, xs, y, ys, n);
}
bool FrontEnd_setBoxAF32(EngineHandle* e, void* o, const void* box) {
    return SetBox<f32>(e, o, box, false);
}
bool FrontEnd_setBoxBF32(EngineHandle* e, void* o, const void* box) {
    return SetBox<f32>(e, o, box, true);
}
bool FrontEnd_setRecordF32(EngineHandle* e, void* o, const void* r) {
    return SetRecord<f32>(e, o, r);
}
bool FrontEnd_addStrokeF32(EngineHandle* e, void* o, const void* x, u16 xs, const void* y, u16 ys,
                           u16 n) {
    return AddStroke<f32>(e, o, x, xs, y, ys, n);
}

// Slot 53.
const ClassDescriptor kFrontEndClass = {
    sizeof(FrontEnd), &kPipelineComponentClass, FrontEnd_construct, FrontEnd_destruct,
    FrontEnd_queryInterface,
};

// Slot 18.
const FrontEndOps kFrontEndOps = {
    FrontEnd_attachInputEngine,
    FrontEnd_attachRecognitionEngine,
    FrontEnd_inputCharClassifier,
    FrontEnd_readiness,
    FrontEnd_run,
    FrontEnd_resultValue,
    FrontEnd_queryResult,
    FrontEnd_resolutionDivisor,
};
