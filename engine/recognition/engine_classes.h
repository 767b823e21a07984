// engine_classes.h - what the engine calls on outside input and recognition
// engine classes, and relies on.
//
// The pipeline builder creates an input engine from the class in service
// slot 59, 60, 61, 69 or 71 (chosen by the classifier's sub-model type) and
// a recognition engine from the class in slot 62, 63 or 64. Nothing in the
// system fills those slots: engines come from outside, and tests install
// doubles. An engine class is a class of the object model: its slot holds
// an InputEngineClass or a RecognitionEngineClass, records that begin with
// the ClassDescriptor and list the operations after it, and its objects are
// created without creation bytes and destroyed through the object service.
// Each operation is named after the word of the class descriptor that held
// it in the original layout (word 4 is the descriptor's own getInterface
// for input engines; recognition engines publish no interfaces, and their
// word 4 is takeInputEngine). An operation marked optional may be NULL;
// every other one must be given.
//
// Every engine object begins with the class word and the word that
// receives its owning front end when the front end attaches it.
#ifndef QR_ENGINE_RECOGNITION_ENGINE_CLASSES_H
#define QR_ENGINE_RECOGNITION_ENGINE_CLASSES_H

#include <cstddef>

#include "engine/core/engine.h"
#include "engine/core/object_model.h"

struct CharClassifier;
struct FrontEnd;
struct GraphCandidateLink;
struct GraphResult;
struct ListResult;
struct SubsetKnowledge;

// ---- The ink side ---------------------------------------------------------------------

// A geometry record in one coordinate type: {u32 flags; u16 count; five
// values}. Its int16 form is the caller's GeometryRecord (qrhr.h), which
// says which values are present.
template <typename Value>
struct CoordRecord {
    u32 flags;
    u16 count;
    Value values[5];
};
using GeometryRecordI32 = CoordRecord<i32>;
using GeometryRecordF32 = CoordRecord<f32>;
static_assert(sizeof(CoordRecord<i16>) == sizeof(GeometryRecord) &&
                  offsetof(CoordRecord<i16>, values) == offsetof(GeometryRecord, values),
              "the int16 record is the caller's GeometryRecord");

// The calls of one coordinate type (int16, int32 or float): boxes are four
// values of that type, a record a CoordRecord of it, stroke points arrays of
// it read with strides in bytes.
struct CoordinateGroup {
    bool (*setBoxA)(EngineHandle* engine, void* object, const void* box);
    bool (*setBoxB)(EngineHandle* engine, void* object, const void* box);
    bool (*setRecord)(EngineHandle* engine, void* object, const void* record);
    bool (*addStroke)(EngineHandle* engine, void* object, const void* x, u16 xStride,
                      const void* y, u16 yStride, u16 count);
};

// Interface 0 (INTERFACE_INPUT) of the front end, and the shape that an
// input engine offers through getInterface.
constexpr u32 INPUT_INTERFACE_FIRST_WORD = 3;  // the front end's first word

struct InputInterface {
    u32 firstWord;
    bool (*beginInput)(EngineHandle* engine, void* object, u32 a, u32 b);
    bool (*endInput)(EngineHandle* engine, void* object, u32 mode);
    const CoordinateGroup* int16Group;
    const CoordinateGroup* int32Group;
    const CoordinateGroup* floatGroup;
    bool (*setText)(EngineHandle* engine, void* object, const u16* codes, u32 count);
};

// The group of an InputInterface that takes ink of one coordinate type
// (i16, i32 or f32).
template <typename Value>
const CoordinateGroup* InputInterface_group(const InputInterface* input);
template <>
inline const CoordinateGroup* InputInterface_group<i16>(const InputInterface* input) {
    return input->int16Group;
}
template <>
inline const CoordinateGroup* InputInterface_group<i32>(const InputInterface* input) {
    return input->int32Group;
}
template <>
inline const CoordinateGroup* InputInterface_group<f32>(const InputInterface* input) {
    return input->floatGroup;
}

// An ink range as an input engine reports it: four i16 (8 bytes).
constexpr u32 INK_RANGE_VALUES = 4;

// ---- Engine objects ---------------------------------------------------------------------

struct InputEngineObject {
    const ClassDescriptor* cls;
    FrontEnd* owner;  // set when a front end attaches the engine
};

struct RecognitionEngineObject {
    const ClassDescriptor* cls;
    FrontEnd* owner;  // set when a front end attaches the engine
    // Written by the front end (its property 202) when the object is of
    // the class in slot 63.
    u8 property202;
};

// ---- Input engine classes (slots 59, 60, 61, 69, 71) -----------------------------------

struct InputEngineClass {
    // getInterface (word 4): interface 0 is the engine's InputInterface.
    ClassDescriptor cls;
    // Word 6. The classifier whose class indexes the engine's labels are.
    bool (*setClassifier)(EngineHandle* engine, void* object, CharClassifier* classifier);
    // Word 7.
    CharClassifier* (*classifier)(EngineHandle* engine, void* object);
    // Words 8 and 9: the mode word; bits 0-1 and 8-10 are the builder's.
    bool (*setMode)(EngineHandle* engine, void* object, u32 mode);
    u32 (*mode)(EngineHandle* engine, void* object);
    // Word 10: the subset knowledge body, or NULL.
    bool (*setSubset)(EngineHandle* engine, void* object, const SubsetKnowledge* subset);
    // Word 15.
    void (*rewind)(EngineHandle* engine, void* object);
    // Word 17.
    bool (*start)(EngineHandle* engine, void* object);
    // Word 18: *endOfInput ends a run.
    bool (*next)(EngineHandle* engine, void* object, u8* endOfInput, u8* second);
    // Word 19: held input; 1 or more blocks front-end properties 8 and 201.
    // out may be NULL.
    i32 (*heldInputCount)(EngineHandle* engine, void* object, u32* out);
    // Word 36: the ink range of two positions, INK_RANGE_VALUES i16 into out.
    void (*inkRange)(EngineHandle* engine, void* object, i32 first, i32 second, i16* out);
    // Words 46 and 47: the values handed to a run's progress routine.
    u32 (*progressA)(EngineHandle* engine, void* object);
    u32 (*progressB)(EngineHandle* engine, void* object);
};

// ---- Recognition engine classes (slots 62, 63, 64) ------------------------------------

struct RecognitionEngineClass {
    // getInterface is NULL: recognition engines publish no interfaces.
    ClassDescriptor cls;
    // Word 4.
    bool (*takeInputEngine)(EngineHandle* engine, void* object, void* inputEngine);
    // Word 6, optional: its presence means that the class takes lexicons,
    // class bigram models and lexical units (knowledge resources).
    bool (*attachKnowledge)(EngineHandle* engine, void* object, void* resource);
    // Words 7-9, given with attachKnowledge: the attached items in order.
    bool (*detachKnowledgeAt)(EngineHandle* engine, void* object, u32 index);
    u32 (*knowledgeCount)(EngineHandle* engine, void* object);
    void* (*knowledgeAt)(EngineHandle* engine, void* object, u32 index);
    // Word 10: the single value body, or NULL.
    bool (*setSingleValue)(EngineHandle* engine, void* object, const void* body);
    // Word 12.
    void (*reset)(EngineHandle* engine, void* object);
    // Word 13.
    void (*beginInput)(EngineHandle* engine, void* object, u32 b);
    // Word 15: one step of a run. Through its owner the engine may set the
    // run status to 1 (partial) with the partial position.
    bool (*step)(EngineHandle* engine, void* object);
    // Word 17: the count of result query 102, with its second value in *m.
    i32 (*countForQuery)(EngineHandle* engine, void* object, i32* m);
    // Word 18, optional: fills a list result; its presence selects the
    // list form.
    bool (*fillList)(EngineHandle* engine, void* object, ListResult* result);
    // Word 19, optional: fills a graph result, storing itself in the
    // result's engineObject; its presence (without fillList) selects the
    // graph form.
    bool (*fillGraph)(EngineHandle* engine, void* object, GraphResult* result);
    // Word 21, optional: completes the paths of the segment of a link, which
    // the result enumerators ask for before they walk its paths or a node's
    // arcs. False on failure (the segment is asked again next time).
    bool (*completeSegment)(EngineHandle* engine, void* object, GraphResult* result,
                            GraphCandidateLink* link);
};

// The class records of engine objects.
inline const InputEngineClass* InputEngine_class(const void* object) {
    return reinterpret_cast<const InputEngineClass*>(Object_classOf(object));
}
inline const RecognitionEngineClass* RecognitionEngine_class(const void* object) {
    return reinterpret_cast<const RecognitionEngineClass*>(Object_classOf(object));
}

#endif  // QR_ENGINE_RECOGNITION_ENGINE_CLASSES_H
