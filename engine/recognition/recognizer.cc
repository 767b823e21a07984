// recognizer.cc - engine objects (the object entries of ApiOps) and the
// methods of the two recognizer types.
//
// Each entry stores the address of one of its locals as the engine's stack
// base mark, asks the object's method table for what it needs (a missing
// method is QR_ERR_INVALID_OPERATION) and calls it. The recognizer's
// methods build the pipeline where they need the engines: run, status and
// the input calls report what stops the build; beginInput and detach,
// which succeed without engines, build it quietly, so that they leave no
// error behind on success.
#include "engine/recognition/recognizer.h"

#include <cstring>

#include "engine/core/char_map.h"
#include "engine/core/memory_pool.h"
#include "engine/core/object_model.h"
#include "engine/core/text_codec.h"
#include "engine/ink/char_classifier.h"
#include "engine/ink/coord_adapters.h"
#include "engine/recognition/front_end.h"
#include "engine/recognition/resource_set.h"

namespace {

// Lets a bool method record its error and leave in one return statement. The two helpers below do
// the same for methods that answer a size or a pointer.
bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}
// -1 marks failure because the queries answer a size in bytes or a count, for which 0 is an
// ordinary value.
i32 FailSize(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return -1;
}
void* FailNull(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return nullptr;
}

EngineObject* AsObject(void* object) { return static_cast<EngineObject*>(object); }

// Every object entry marks where its stack frame lies.
void MarkStack(EngineHandle* engine, const void* local) {
    // The local must belong to the entry's own frame. An entry that calls another entry, as
    // setParameter does with endInput, has its mark replaced by the inner frame's address.
    engine->data->stats.stackBaseMark = reinterpret_cast<uintptr_t>(local);
}

const EngineObjectMethods* MethodsOf(EngineHandle* engine, void* object) {
    // The lookup takes the whole type word, flag byte included, and gives NULL for a type without
    // a table. Callers therefore test the table before they test the method in it.
    return EngineObject_methods(engine, AsObject(object)->typeWord);
}

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}
const PropertyRegistryOps* Registries(EngineHandle* engine) {
    return Service<PropertyRegistryOps>(engine, SLOT_PROPERTIES);
}
const FrontEndOps* FrontEnds(EngineHandle* engine) {
    return Service<FrontEndOps>(engine, SLOT_FRONT_END);
}

// Input goes to the front end through an interface looked up on the object at each call, so
// nothing here holds a pointer to it between calls.
const InputInterface* InputOf(EngineHandle* engine, FrontEnd* fe) {
    return static_cast<const InputInterface*>(Object_getInterface(engine, fe, INTERFACE_INPUT));
}

const AttachInterface* AttachOf(EngineHandle* engine, EngineObject* o) {
    return static_cast<const AttachInterface*>(
        Object_getInterface(engine, o->resourceSet, INTERFACE_ATTACH));
}

// ---- The recognizer's methods --------------------------------------------------------------

bool Build(EngineHandle* engine, EngineObject* o, u8 report) {
    // Gives whether the pipeline stands. A report of 1 is for callers that want the cause of a
    // failure recorded, 0 for callers that go on or answer without engines.
    return Service<PipelineOps>(engine, SLOT_PIPELINE)
        ->build(engine, o->resourceSet, o->frontEnd, report, nullptr);
}

// Must undo its own work on failure: EngineObject_create then only releases the record and does
// not call Recognizer_fini.
bool Recognizer_init(EngineHandle* engine, EngineObject* o) {
    o->rangeMinimum = 0;
    o->rangeMaximum = 0xFFFF;
    // The registry is set up before anything can fail, because the failure path below frees it in
    // every case.
    Registries(engine)->init(engine, &o->registry);
    // The resource set learns from the second byte whether the recognizer is the restricted one:
    // type 25 gives {0, 1}, type 9 gives {0, 0}. The mask keeps the creation flag byte out of the
    // comparison.
    const u8 bytes[2] = {0, static_cast<u8>((o->typeWord & 0xFFFFFFu) ==
                                             QR_TYPE_RESTRICTED_RECOGNIZER)};
    const auto* setClass =
        static_cast<const ClassDescriptor*>(engine->services->slot[SLOT_RESOURCE_SET_CLASS].table);
    const auto* frontEndClass =
        static_cast<const ClassDescriptor*>(engine->services->slot[SLOT_FRONT_END_CLASS].table);
    // Both pointers are cleared first, since the test of success and the cleanup read them even
    // when no object was created.
    o->resourceSet = nullptr;
    o->frontEnd = nullptr;
    if (setClass != nullptr && frontEndClass != nullptr) {
        o->resourceSet = static_cast<ResourceSet*>(
            Objects(engine)->createWithBytes(engine, setClass, bytes, sizeof bytes));
        // The front end is created only once the resource set exists, so a failure of the first
        // leaves a single cause.
        if (o->resourceSet != nullptr) {
            o->frontEnd = static_cast<FrontEnd*>(
                Objects(engine)->createWithBytes(engine, frontEndClass, nullptr, 0));
        }
    }
    const PropertyRegistryOps* registry = Registries(engine);
    // One registry serves the parameters of three components, which is why getParameter and
    // setParameter need no knowledge of who owns an id. The geometry is a part of the front end
    // and is registered on its own. The chain tests both pointers before it uses them and stops at
    // the first refusal.
    const bool ok = o->resourceSet != nullptr && o->frontEnd != nullptr &&
                    registry->registerObject(engine, &o->registry, &o->frontEnd->geometry) &&
                    registry->registerObject(engine, &o->registry, o->resourceSet) &&
                    registry->registerObject(engine, &o->registry, o->frontEnd);
    // The registry goes first, while the objects registered in it still exist. Either pointer may
    // be NULL here, depending on how far the creation came.
    if (!ok) {
        registry->free(engine, &o->registry);
        Objects(engine)->destroy(engine, o->resourceSet);
        Objects(engine)->destroy(engine, o->frontEnd);
        // With a class missing, neither a creation nor a registration was tried, so the error has
        // to be recorded here.
        if (setClass == nullptr || frontEndClass == nullptr) RecordError(engine, QR_ERR_INTERNAL);
    }
    return ok;
}

// Takes the recognizer apart in a fixed order: the registry while its registered objects still
// live, then the front end's links to the engines, then the two components. The record itself is
// released afterwards by EngineObject_destroy.
void Recognizer_fini(EngineHandle* engine, EngineObject* o) {
    Registries(engine)->free(engine, &o->registry);
    // The engines belong to the resource set, which goes first: the front
    // end lets them go before.
    FrontEnds(engine)->attachRecognitionEngine(engine, o->frontEnd, nullptr);
    FrontEnds(engine)->attachInputEngine(engine, o->frontEnd, nullptr);
    Objects(engine)->destroy(engine, o->resourceSet);
    Objects(engine)->destroy(engine, o->frontEnd);
}

// The result of the build is dropped on purpose of the signature: the front end exists from init
// on, so the caller gets it even when the build failed, and the outcome it reports is that of its
// own input call.
FrontEnd* Recognizer_prepare(EngineHandle* engine, EngineObject* o) {
    Build(engine, o, 1);
    return o->frontEnd;
}

PropertyRegistry* Recognizer_parameterRegistry(EngineHandle* /*engine*/, EngineObject* o) {
    return &o->registry;
}

// Does not build the pipeline; the next call that needs the engines does so with whatever is
// attached by then.
bool Recognizer_attach(EngineHandle* engine, EngineObject* o, void* resource) {
    return AttachOf(engine, o)->attach(engine, o->resourceSet, resource);
}

// Starts a fresh input with 0, 0 before the resource goes. The results of the build and of
// beginInput are ignored, so only the detach itself decides the answer. The front end is called
// directly, not through EngineObject_beginInput, so the memory peak is not restarted.
bool Recognizer_detach(EngineHandle* engine, EngineObject* o, void* resource) {
    const AttachInterface* attach = AttachOf(engine, o);
    Build(engine, o, 0);
    InputOf(engine, o->frontEnd)->beginInput(engine, o->frontEnd, 0, 0);
    return attach->detach(engine, o->resourceSet, resource);
}

i32 Recognizer_countAttached(EngineHandle* engine, EngineObject* o) {
    return static_cast<i32>(AttachOf(engine, o)->count(engine, o->resourceSet));
}

// Takes no reference. EngineObject_getAttached adds one for its caller, while
// EngineObject_findCharClassifier passes the pointer on as it is.
void* Recognizer_getAttached(EngineHandle* engine, EngineObject* o, u32 index) {
    return AttachOf(engine, o)->at(engine, o->resourceSet, index);
}

// A pipeline that cannot be built is an answer here, not a failure: the status is 1 and the method
// still succeeds. Otherwise the front end fills in the status.
bool Recognizer_status(EngineHandle* engine, EngineObject* o, u32* out) {
    if (!Build(engine, o, 0)) {
        *out = 1;
    } else {
        FrontEnds(engine)->readiness(engine, o->frontEnd, out);
    }
    return true;
}

bool Recognizer_run(EngineHandle* engine, EngineObject* o, QrProgressFn progress, void* user) {
    if (!Build(engine, o, 1)) return false;
    FrontEnd* fe = o->frontEnd;
    // A successful build is not taken as proof that both engines are attached; a run needs the
    // input engine and the recognition engine.
    if (fe->inputEngine == nullptr || fe->recognitionEngine == nullptr) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    return FrontEnds(engine)->run(engine, fe, progress, user);
}

i32 Recognizer_resultValue(EngineHandle* engine, EngineObject* o, u32 attribute, u32 i, u32 j,
                           u32 k, void* out) {
    return FrontEnds(engine)->resultValue(engine, o->frontEnd, attribute, i, j, k, out);
}

// Chooses the form of the result by the recognition engine. The list form is walked by
// ResultQuery_answer, which reads single values back through Recognizer_resultValue; the other
// form is answered by the front end. Nothing is built here, so without an engine the query is
// refused.
i32 Recognizer_queryResult(EngineHandle* engine, EngineObject* o, void* cursor, u32 code,
                           void* out) {
    void* rec = o->frontEnd->recognitionEngine;
    if (rec == nullptr) return FailSize(engine, QR_ERR_INVALID_OPERATION);
    if (!FrontEnd_isListForm(rec)) {
        return FrontEnds(engine)->queryResult(engine, o->frontEnd, cursor, code, out);
    }
    return ResultQuery_answer(engine, o, Recognizer_resultValue, cursor, code, out);
}

// The build may fail without consequence for the answer, which is that of the front end's
// beginInput alone.
bool Recognizer_beginInput(EngineHandle* engine, EngineObject* o, u32 a, u32 b) {
    Build(engine, o, 0);
    return InputOf(engine, o->frontEnd)->beginInput(engine, o->frontEnd, a, b);
}

// The initializers go by position, so their order must be that of the fields of
// EngineObjectMethods. A field added in the middle of the struct needs its entry, or NULL, at the
// same place here.
constexpr EngineObjectMethods kRecognizer = {
    sizeof(EngineObject),
    Recognizer_init,
    Recognizer_fini,
    Recognizer_resultValue,
    nullptr,  // 15: no object commands but the input text
    Recognizer_beginInput,
    Recognizer_attach,
    Recognizer_detach,
    Recognizer_countAttached,
    Recognizer_getAttached,
    Recognizer_status,
    Recognizer_run,
    nullptr,  // 23
    nullptr,  // 24
    Recognizer_queryResult,
    Recognizer_prepare,
    Recognizer_parameterRegistry,
};

// ---- Text input -------------------------------------------------------------------------------

// Engine codes of a caller's text described by a TextDescriptor, into a
// new block (*codes NULL for an empty text). Mode 0 or 1 (else 4); the text
// is read only where it can be read (8); a character without an engine
// code is refused (4).
bool CodesOfText(EngineHandle* engine, const void* descriptor, u16** codes, u32* count) {
    TextDescriptor text;
    // Copied because the caller's pointer carries no promise of alignment, and because the end is
    // filled in below without touching the caller's descriptor.
    std::memcpy(&text, descriptor, sizeof text);
    *codes = nullptr;
    *count = 0;
    if (text.mode != TEXT_MODE_ENGINE_CODES && text.mode != TEXT_MODE_UNICODE) {
        return Fail(engine, QR_ERR_INVALID_VALUE);
    }
    const u8* begin = static_cast<const u8*>(text.begin);
    const u8* end = static_cast<const u8*>(text.end);
    // Both pointers NULL is a valid empty text: success with no block and a count of 0. Only begin
    // NULL, or an end before begin, is refused next.
    if (begin == nullptr && end == nullptr) return true;
    if (begin == nullptr || (end != nullptr && end < begin)) {
        return Fail(engine, QR_ERR_INVALID_VALUE);
    }
    // An end of NULL means that the text runs up to a terminating zero, which the codec looks for
    // by value width and encoding. An end equal to begin skips both branches and comes out as an
    // empty text.
    if (end == nullptr) {
        if (!TextCodec_findZeroEnd(engine, text.valueWidth, text.encoding, begin, &end)) {
            return false;
        }
    } else if (end > begin) {
        // The length is taken in 64 bits, so that one beyond 32 bits is refused and not cut down
        // by the cast for isReadable.
        const u64 bytes = static_cast<u64>(end - begin);
        if (bytes > 0xFFFFFFFFu || !Api(engine)->isReadable(begin, static_cast<u32>(bytes))) {
            return Fail(engine, QR_ERR_INVALID_USER_BUFFER);
        }
    }
    // readCode takes its limit from the descriptor, so the end that was found must be stored
    // before the first pass.
    text.end = end;
    const TextCodecOps* codec = TextCodecService(engine);
    u64 n = 0;
    // The first pass only counts, which allows a single block of the right size. It asks for no
    // codes, so characters without one are noticed in the second pass.
    for (const u8* at = begin; codec->readCode(engine, &text, &at, nullptr);) ++n;
    if (n == 0) return true;
    // Keeps the byte size within 32 bits: 0x7FFFFFFF codes take 0xFFFFFFFE bytes.
    if (n > 0x7FFFFFFFu) return Fail(engine, QR_ERR_OUT_OF_MEMORY);
    u16* block = static_cast<u16*>(Mem(engine)->alloc(engine, static_cast<u32>(n) * 2u, 0, 0));
    if (block == nullptr) return false;
    u32 i = 0;
    u16 code = 0;
    // Testing i against n holds the writes within the block even if this pass were to read more
    // characters than the first.
    for (const u8* at = begin; i < n && codec->readCode(engine, &text, &at, &code);) {
        // The block is freed before failing, and *codes is still NULL, so the caller has nothing
        // to free.
        if (code == CHAR_MAP_NO_CODE) {
            Mem(engine)->free(engine, block);
            return Fail(engine, QR_ERR_INVALID_VALUE);
        }
        block[i++] = code;
    }
    *codes = block;
    *count = i;
    return true;
}

// Engine codes of n class indexes of the first attached classifier.
bool CodesOfClasses(EngineHandle* engine, void* object, const void* units, u32 n, u16** codes) {
    // A class index has a meaning only within a classifier, so without an attached one the text
    // cannot be translated.
    const auto* c = static_cast<const CharClassifier*>(EngineObject_findCharClassifier(engine, object));
    if (c == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    const u8* at = static_cast<const u8*>(units);
    // All indexes are checked before the block is allocated, so a bad one leaves nothing to free.
    // Valid indexes run from 0 to codeCount - 1.
    for (u32 i = 0; i < n; ++i) {
        u16 unit;
        std::memcpy(&unit, at + 2u * i, sizeof unit);
        if (unit >= c->codeCount) return Fail(engine, QR_ERR_INVALID_VALUE);
    }
    // n comes from a positive i32 in EngineObject_setText, so twice its value fits in 32 bits.
    u16* block = static_cast<u16*>(Mem(engine)->alloc(engine, n * 2u, 0, 0));
    if (block == nullptr) return false;
    for (u32 i = 0; i < n; ++i) {
        u16 unit;
        std::memcpy(&unit, at + 2u * i, sizeof unit);
        block[i] = CharClassifier_codeAt(c, unit);
    }
    *codes = block;
    return true;
}

}  // namespace

// Compares the whole word, so a creation flag counts too: 0x00000009 finds the table, 0x01000009
// does not.
const EngineObjectMethods* EngineObject_methods(EngineHandle* /*engine*/, u32 typeWord) {
    return typeWord == QR_TYPE_RECOGNIZER || typeWord == QR_TYPE_RESTRICTED_RECOGNIZER
               ? &kRecognizer
               : nullptr;
}

// ---- ApiOps entries ---------------------------------------------------------------------------

void* EngineObject_create(EngineHandle* engine, u32 typeId, u32 flags) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    // Keeps 24 bits of the id and 8 bits of the flags. Id 25 with flags 0 gives 0x00000019; with
    // flags 1 it gives 0x01000019, which has no table and is refused below.
    const u32 typeWord = (typeId & 0xFFFFFFu) | (flags & 0xFFu) << 24;
    const EngineObjectMethods* m = EngineObject_methods(engine, typeWord);
    if (m == nullptr || m->instanceSize == 0 || m->init == nullptr) {
        return FailNull(engine, QR_ERR_INVALID_VALUE);
    }
    // The record comes from the engine's object list, and its address is the handle that the
    // caller gets.
    auto* o = static_cast<EngineObject*>(
        Lists(engine)->alloc(engine, &engine->data->objectList, m->instanceSize));
    if (o == nullptr) return nullptr;
    // Set before init runs, because init reads the type word to tell the restricted recognizer
    // from the other.
    o->typeWord = typeWord;
    o->genericA = 0;
    o->genericB = 0;
    o->generic = EngineObjectGeneric{0, 0, 0, 1, 1};
    o->rangeMinimum = 0;
    o->rangeMaximum = 0xFFFF;
    // A failed init has already cleaned up after itself, so only the record is released and fini
    // is not called.
    if (!m->init(engine, o)) {
        Lists(engine)->release(engine, &engine->data->objectList, o);
        return nullptr;
    }
    return o;
}

bool EngineObject_destroy(EngineHandle* engine, void* object) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    // fini comes before the release, since it works on the fields of the record. A type without a
    // table or fini just loses its record.
    if (m != nullptr && m->fini != nullptr) m->fini(engine, AsObject(object));
    Lists(engine)->release(engine, &engine->data->objectList, object);
    return true;
}

bool EngineObject_getParameter(EngineHandle* engine, void* object, u32 id, void* out) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->parameterRegistry == nullptr) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    return Registries(engine)->get(engine, m->parameterRegistry(engine, AsObject(object)), id, out);
}

bool EngineObject_setParameter(EngineHandle* engine, void* object, u32 id, const void* value) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    if (id == 4) {
        // Not a parameter: the mode with which the input ends.
        if (value == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
        if (!Api(engine)->isReadable(value, 4)) return Fail(engine, QR_ERR_INVALID_USER_BUFFER);
        u32 mode;
        std::memcpy(&mode, value, sizeof mode);
        // The accepted modes are 0 to 3. The method table is not needed in this branch, because
        // endInput looks it up itself.
        if (mode > 3) return Fail(engine, QR_ERR_INVALID_VALUE);
        return EngineObject_endInput(engine, object, mode);
    }
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->parameterRegistry == nullptr) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    return Registries(engine)->set(engine, m->parameterRegistry(engine, AsObject(object)), id,
                                   value);
}

bool EngineObject_addStroke(EngineHandle* engine, void* object, u32 format, const i16* x,
                            u16 xStride, const i16* y, u16 yStride, u16 count) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->prepare == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    // prepare builds the pipeline and records what stops it, but still returns the front end, so
    // the stroke is passed on in either case.
    FrontEnd* fe = m->prepare(engine, AsObject(object));
    return Service<InkInputForwarderOps>(engine, SLOT_INK_INPUT_FORWARDER)
        ->addStroke(engine, fe, InputOf(engine, fe), format, x, xStride, y, yStride, count);
}

bool EngineObject_run(EngineHandle* engine, void* object, QrProgressFn progress, void* user) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->run == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    return m->run(engine, AsObject(object), progress, user);
}

// Unpacks four numbers from one word: attribute in bits 0-5, i in 6-11, j in 12-23, k in 24-31.
// For example 0x02003045 gives attribute 5, i 1, j 3 and k 2.
i32 EngineObject_resultValue(EngineHandle* engine, void* object, u32 packedCode, void* out) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->resultValue == nullptr) {
        return FailSize(engine, QR_ERR_INVALID_OPERATION);
    }
    return m->resultValue(engine, AsObject(object), packedCode & 0x3F, (packedCode >> 6) & 0x3F,
                          (packedCode >> 12) & 0xFFF, packedCode >> 24, out);
}

bool EngineObject_command(EngineHandle* engine, void* object, u32 op, const void* buffer,
                          u32 size) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    // Only the low six bits pick this branch, but the whole word must then be 13. An op of 77 (64
    // + 13) is thus refused as a value and does not reach the type's command method.
    if ((op & 0x3F) == 13) {
        // The input text as class indexes: the whole op word 13, an even
        // byte size, a buffer that holds it.
        if (op != 13 || size % 2 != 0 || size == 0 || buffer == nullptr) {
            return Fail(engine, QR_ERR_INVALID_VALUE);
        }
        if (!Api(engine)->isReadable(buffer, size)) return Fail(engine, QR_ERR_INVALID_USER_BUFFER);
        // Half of a 32-bit size is at most 0x7FFFFFFF, so the length stays positive and cannot be
        // mistaken for the -1 that announces a TextDescriptor.
        return EngineObject_setText(engine, object, buffer, static_cast<i32>(size / 2));
    }
    const EngineObjectMethods* m = MethodsOf(engine, object);
    // The recognizer's table has no command method, so for both recognizer types an op that gets
    // here ends in this error.
    if (m == nullptr || m->command == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    return m->command(engine, AsObject(object), op, buffer, size);
}

bool EngineObject_reservedA(EngineHandle* engine, void* object) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    // The recognizer's table holds NULL here and for reservedB, so both entries answer a
    // recognizer with this error.
    if (m == nullptr || m->reservedA == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    return m->reservedA(engine, AsObject(object));
}

bool EngineObject_reservedB(EngineHandle* engine, void* object, u32 a, u32 b) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->reservedB == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    return m->reservedB(engine, AsObject(object), a, b);
}

bool EngineObject_beginInput(EngineHandle* engine, void* object, u32 a, u32 b) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->beginInput == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    const bool result = m->beginInput(engine, AsObject(object), a, b);
    // A new input starts a new measure of the peak.
    MemoryStats& stats = engine->data->stats;
    // Done whether or not the input could be started. The peak restarts from what is in use now,
    // and the pool size suggested by property 12 is worked out from it.
    stats.peakBytes = stats.bytesInUse;
    if (engine->data->pool != nullptr) {
        MemoryPool_stats(engine->data->pool, nullptr, nullptr, nullptr, &stats.poolHighWater);
    } else {
        stats.poolHighWater = 0;
    }
    return result;
}

bool EngineObject_attach(EngineHandle* engine, void* object, void* resource) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->attach == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    return m->attach(engine, AsObject(object), resource);
}

bool EngineObject_detach(EngineHandle* engine, void* object, void* resource) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->detach == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    return m->detach(engine, AsObject(object), resource);
}

i32 EngineObject_countAttached(EngineHandle* engine, void* object) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->countAttached == nullptr) {
        return FailSize(engine, QR_ERR_INVALID_OPERATION);
    }
    return m->countAttached(engine, AsObject(object));
}

void* EngineObject_getAttached(EngineHandle* engine, void* object, u32 index) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->getAttached == nullptr) {
        return FailNull(engine, QR_ERR_INVALID_OPERATION);
    }
    void* resource = m->getAttached(engine, AsObject(object), index);
    // The reference is the caller's own, so the resource outlasts a later detach until the caller
    // gives it up. An index that yields NULL takes none.
    if (resource != nullptr) Service<ResourceOps>(engine, SLOT_RESOURCES)->retain(engine, resource);
    return resource;
}

i32 EngineObject_queryResult(EngineHandle* engine, void* object, void* cursor, u32 code,
                             void* out) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->queryResult == nullptr) {
        return FailSize(engine, QR_ERR_INVALID_OPERATION);
    }
    return m->queryResult(engine, AsObject(object), cursor, code, out);
}

bool EngineObject_endInput(EngineHandle* engine, void* object, u32 mode) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->prepare == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    FrontEnd* fe = m->prepare(engine, AsObject(object));
    // The answer is that of the front end's endInput; a failed build in prepare does not by itself
    // stop the call.
    return InputOf(engine, fe)->endInput(engine, fe, mode);
}

// The length selects the form of the text: -1 for a TextDescriptor, a positive number for that
// many 16-bit class indexes. Zero and other negative values are refused.
bool EngineObject_setText(EngineHandle* engine, void* object, const void* text, i32 length) {
    const u8 mark = 0;
    MarkStack(engine, &mark);
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->prepare == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    FrontEnd* fe = m->prepare(engine, AsObject(object));
    u16* codes = nullptr;
    u32 count = 0;
    if (length == -1) {
        if (!CodesOfText(engine, text, &codes, &count)) return false;
    } else {
        if (length <= 0) return Fail(engine, QR_ERR_INVALID_VALUE);
        count = static_cast<u32>(length);
        if (!CodesOfClasses(engine, object, text, count, &codes)) return false;
    }
    // An empty text arrives here as NULL with a count of 0 and is still passed on. The block is
    // freed right after the call, whatever its result, so the front end must not hold on to the
    // pointer.
    const bool ok = InputOf(engine, fe)->setText(engine, fe, codes, count);
    if (codes != nullptr) Mem(engine)->free(engine, codes);
    return ok;
}

// Reads the class from the ResourceHeader, which has to lie at the start of each attached
// resource. The pointer is good only as long as the resource stays attached or is otherwise
// referenced.
void* EngineObject_findCharClassifier(EngineHandle* engine, void* object) {
    const EngineObjectMethods* m = MethodsOf(engine, object);
    if (m == nullptr || m->countAttached == nullptr || m->getAttached == nullptr) return nullptr;
    EngineObject* o = AsObject(object);
    const i32 n = m->countAttached(engine, o);
    for (i32 i = 0; i < n; ++i) {
        void* resource = m->getAttached(engine, o, static_cast<u32>(i));
        if (resource != nullptr &&
            static_cast<const ResourceHeader*>(resource)->resourceClass ==
                RESOURCE_CLASS_CHAR_CLASSIFIER) {
            return resource;
        }
    }
    return nullptr;
}

i32 EngineObject_getProperty(EngineHandle* engine, u32 key, u32 property, void* object,
                             void* out) {
    // Comes first because everything below reads the record behind the handle.
    if (!Api(engine)->isObject(engine, object)) return FailSize(engine, QR_ERR_INVALID_HANDLE);
    EngineObject* o = AsObject(object);
    // The scope is the top byte of the key; the rest of the key is not used here.
    const u32 scope = key >> 24;
    // Four bytes is the size for the type id, the suggestion and the status. The flag byte and the
    // range bounds set their own below.
    u32 size = 4;
    if (scope == 0) {
        if (property == 4) {
            size = 1;
        } else if (property != QR_PROP_TYPE_ID && engine->data->pool != nullptr) {
            // The suggestion is for an engine without a pool.
            return FailSize(engine, QR_ERR_INVALID_OPERATION);
        }
    } else if (scope == 1) {
        if (property == 13 || property == 14) {
            size = 2;
        } else if (property != 10) {
            return FailSize(engine, QR_ERR_INVALID_VALUE);
        }
    } else {
        return FailSize(engine, QR_ERR_INVALID_VALUE);
    }
    // A size query comes after the property checks, so an unknown scope or a refused property
    // gives -1 here too, not a size.
    if (out == nullptr) return static_cast<i32>(size);
    if (!Api(engine)->isWritable(out, size)) return FailSize(engine, QR_ERR_INVALID_USER_BUFFER);

    // The value is put together here and copied at the end, so out needs no alignment and receives
    // exactly size bytes.
    u8 value[4] = {0, 0, 0, 0};
    if (scope == 0) {
        if (property == QR_PROP_TYPE_ID) {
            const u32 type = o->typeWord & 0xFFFFFFu;
            std::memcpy(value, &type, 4);
        } else if (property == 4) {
            value[0] = static_cast<u8>(o->typeWord >> 24);
        } else {
            // Property 12: the peak with a fifth and 1 KiB to spare, in KiB.
            const u64 p = engine->data->stats.peakBytes;
            // Rounds down to a whole KiB. A peak of 100000 gives 100000 + 20000 + 1024 = 121024,
            // then 120832 (118 KiB). The added 1024 outweighs the rounding, so the result is above
            // the peak, and a peak of 0 gives 1024.
            const u64 suggested = (p + p / 5 + 1024) & ~static_cast<u64>(1023);
            // The limit is the largest multiple of 1024 that fits in 32 bits. The sum is formed in
            // 64 bits so that it can be compared before it is narrowed.
            const u32 v = suggested > 0xFFFFFC00u ? 0xFFFFFC00u : static_cast<u32>(suggested);
            std::memcpy(value, &v, 4);
        }
    } else if (property == 10) {
        const EngineObjectMethods* m = MethodsOf(engine, object);
        // A type without a status method keeps 1, the same value that a recognizer gives when its
        // pipeline cannot be built. For a recognizer, reading this property may itself build the
        // pipeline.
        u32 status = 1;
        if (m != nullptr && m->status != nullptr) m->status(engine, o, &status);
        // Adds bit 1 to the status when the level lies outside the inclusive range. With the
        // values set at creation, level 0 in 0 to 0xFFFF, the bit stays clear.
        if (o->generic.level < o->rangeMinimum || o->generic.level > o->rangeMaximum) status |= 2;
        std::memcpy(value, &status, 4);
    } else {
        const u16 bound = property == 13 ? o->rangeMinimum : o->rangeMaximum;
        std::memcpy(value, &bound, 2);
    }
    std::memcpy(out, value, size);
    return static_cast<i32>(size);
}
