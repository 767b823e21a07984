// front_end.h - the side of a recognizer that faces the caller (class
// descriptor in service slot 53, FrontEndOps in slot 18).
//
// A FrontEnd receives ink and text through its InputInterface (interface
// 0) and hands them to the input engine that the pipeline builder attached,
// keeps the run parameters (ids 2, 7, 8, 10, 201, 202; interface 4), drives
// a run over the input and recognition engines, and answers every result
// question: from a ListResult when the recognition engine's class fills the
// list form, else from a GraphResult through the result enumerators. The
// engines belong to the recognizer's resource set; the front end only holds
// them. Files: front_end.cc holds the class, its parameters, the ink and
// the run; front_end_results.cc fetching and reading the results.
//
// Ink. Strokes of every coordinate type go to the input engine's group of
// the same type, their points divided by the geometry's resolution divisor
// when it is not 0 (integer points rounded half away from zero, clamped to
// their type's range); boxes and records go unchanged. Without an input
// engine a stroke, text and the end of the input fail with
// QR_ERR_INVALID_OPERATION, and boxes and records succeed doing nothing.
//
// Results. A run that produced results leaves them to be fetched: the next
// result call asks the recognition engine to fill the result containers
// (a run that starts over empties the list result first, so a second run
// does not add its candidates to those of the first; an incremental run
// that resumes hands the list on as it stands).
// Result cursors of the graph form are result enumerators; beginInput, a
// new fetch and a change of recognition engine make those of the old result
// stale, so that they are refused rather than read.
#ifndef QR_ENGINE_RECOGNITION_FRONT_END_H
#define QR_ENGINE_RECOGNITION_FRONT_END_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"
#include "engine/recognition/engine_classes.h"
#include "engine/recognition/ink_geometry.h"
#include "engine/recognition/label_graph.h"
#include "engine/recognition/list_result.h"

struct ResourceSet;

// Run statuses.
constexpr u32 RUN_FINISHED = 0;
constexpr u32 RUN_PARTIAL = 1;   // set by the recognition engine
constexpr u32 RUN_STOPPED = 2;   // the progress routine stopped the run
constexpr u32 NO_PARTIAL_POSITION = 0xFFFFFFFFu;

// Bits of FrontEnd.flags, by parameter.
constexpr u8 FRONT_END_MODE_BITS = 0x03;   // parameter 8
constexpr u8 FRONT_END_INCREMENTAL = 0x04;  // parameter 2
constexpr u8 FRONT_END_FLAG_7 = 0x08;       // parameter 7
constexpr u8 FRONT_END_FLAG_10 = 0x10;      // parameter 10
constexpr u8 FRONT_END_FLAG_202 = 0x20;     // parameter 202

struct FrontEnd {
    const ClassDescriptor* cls;
    InkGeometry geometry;  // its target is this front end
    u8 listSelector;       // 0: the six parameters below are published
    u8 flags;
    u32 value201;                // parameter 201
    void* inputEngine;           // NULL: none
    void* recognitionEngine;     // NULL: none
    ListResult* listResult;      // allocated on first use
    GraphResult* graphResult;    // allocated on first use
    u8 resultsFetched;           // 0: a run produced results not fetched yet
    u32 runStatus;               // RUN_*
    u32 partialPosition;         // with RUN_PARTIAL, set by the recognition engine
    ResourceSet* resourceSet;    // set by the pipeline builder
};

constexpr u32 FRONT_END_PROPERTY_COUNT = 6;

// Slot 53: base PipelineComponentClass, init FrontEnd_construct, fini
// FrontEnd_destruct, getInterface FrontEnd_queryInterface (0 and 4).
extern const ClassDescriptor kFrontEndClass;

// Slot 18.
struct FrontEndOps {
    // Holds the engine (NULL lets it go); a new one gets the front end as
    // its owner and, when it offers an InputInterface, the whole geometry
    // (the push's result is the answer).
    bool (*attachInputEngine)(EngineHandle* engine, FrontEnd* frontEnd, void* inputEngine);
    // Holds the engine (NULL lets it go); the result containers of a form
    // the new engine does not fill are freed, and a graph result stops
    // referring to the engine it held. An engine of the class in slot 63
    // receives parameter 202. Always true.
    bool (*attachRecognitionEngine)(EngineHandle* engine, FrontEnd* frontEnd,
                                    void* recognitionEngine);
    // The classifier that the input engine reports; NULL without one.
    CharClassifier* (*inputCharClassifier)(EngineHandle* engine, FrontEnd* frontEnd);
    // 0 when both engines are attached, else 1.
    void (*readiness)(EngineHandle* engine, FrontEnd* frontEnd, u32* out);
    // A run over both engines (which must be attached), resuming an
    // incremental run that is partial.
    bool (*run)(EngineHandle* engine, FrontEnd* frontEnd, QrProgressFn progress, void* user);
    // Result attribute 0-16 of candidate i, segment j, alternative or path k
    // (size or -1). The answer is written only after out is found writable
    // for it (8).
    i32 (*resultValue)(EngineHandle* engine, FrontEnd* frontEnd, u32 attribute, u32 i, u32 j,
                       u32 k, void* out);
    // A result query of the graph form (size or -1); cursors are result
    // enumerators.
    i32 (*queryResult)(EngineHandle* engine, FrontEnd* frontEnd, void* cursor, u32 code,
                       void* out);
    // The geometry's resolution divisor as a float.
    f32 (*resolutionDivisor)(EngineHandle* engine, FrontEnd* frontEnd);
};
extern const FrontEndOps kFrontEndOps;

// Whether a recognition engine's results take the list form (its class
// fills a ListResult); otherwise they take the graph form.
inline bool FrontEnd_isListForm(const void* recognitionEngine) {
    return RecognitionEngine_class(recognitionEngine)->fillList != nullptr;
}

// ---- The class ----------------------------------------------------------------------
bool FrontEnd_construct(EngineHandle* engine, void* frontEnd, const void* arg);
void FrontEnd_destruct(EngineHandle* engine, void* frontEnd);
const void* FrontEnd_queryInterface(EngineHandle* engine, void* frontEnd, u32 number);

// ---- FrontEndOps ----------------------------------------------------------------------
bool FrontEnd_attachInputEngine(EngineHandle* engine, FrontEnd* frontEnd, void* inputEngine);
bool FrontEnd_attachRecognitionEngine(EngineHandle* engine, FrontEnd* frontEnd,
                                      void* recognitionEngine);
CharClassifier* FrontEnd_inputCharClassifier(EngineHandle* engine, FrontEnd* frontEnd);
void FrontEnd_readiness(EngineHandle* engine, FrontEnd* frontEnd, u32* out);
bool FrontEnd_run(EngineHandle* engine, FrontEnd* frontEnd, QrProgressFn progress, void* user);
f32 FrontEnd_resolutionDivisor(EngineHandle* engine, FrontEnd* frontEnd);
// front_end_results.cc
i32 FrontEnd_resultValue(EngineHandle* engine, FrontEnd* frontEnd, u32 attribute, u32 i, u32 j,
                         u32 k, void* out);
i32 FrontEnd_graphResultValue(EngineHandle* engine, FrontEnd* frontEnd, u32 attribute, u32 i,
                              u32 j, u32 k, void* out);
i32 FrontEnd_queryResult(EngineHandle* engine, FrontEnd* frontEnd, void* cursor, u32 code,
                         void* out);
// Empties the list result and resets the graph result (each when there is
// one) and marks the results current, as beginInput does.
void FrontEnd_resetResults(EngineHandle* engine, FrontEnd* frontEnd);

// ---- The InputInterface (interface 0) ----------------------------------------------------
bool FrontEnd_beginInput(EngineHandle* engine, void* frontEnd, u32 a, u32 b);
bool FrontEnd_endInput(EngineHandle* engine, void* frontEnd, u32 mode);
bool FrontEnd_setText(EngineHandle* engine, void* frontEnd, const u16* codes, u32 count);
bool FrontEnd_setBoxAI16(EngineHandle* engine, void* frontEnd, const void* box);
bool FrontEnd_setBoxBI16(EngineHandle* engine, void* frontEnd, const void* box);
bool FrontEnd_setRecordI16(EngineHandle* engine, void* frontEnd, const void* record);
bool FrontEnd_addStrokeI16(EngineHandle* engine, void* frontEnd, const void* x, u16 xStride,
                           const void* y, u16 yStride, u16 count);
bool FrontEnd_setBoxAI32(EngineHandle* engine, void* frontEnd, const void* box);
bool FrontEnd_setBoxBI32(EngineHandle* engine, void* frontEnd, const void* box);
bool FrontEnd_setRecordI32(EngineHandle* engine, void* frontEnd, const void* record);
bool FrontEnd_addStrokeI32(EngineHandle* engine, void* frontEnd, const void* x, u16 xStride,
                           const void* y, u16 yStride, u16 count);
bool FrontEnd_setBoxAF32(EngineHandle* engine, void* frontEnd, const void* box);
bool FrontEnd_setBoxBF32(EngineHandle* engine, void* frontEnd, const void* box);
bool FrontEnd_setRecordF32(EngineHandle* engine, void* frontEnd, const void* record);
bool FrontEnd_addStrokeF32(EngineHandle* engine, void* frontEnd, const void* x, u16 xStride,
                           const void* y, u16 yStride, u16 count);

// The value that a stroke point takes after division by the resolution
// divisor (not 0), in single precision: integer results rounded half away
// from zero and clamped to the type's range.
i16 FrontEnd_scaleI16(i16 value, f32 divisor);
i32 FrontEnd_scaleI32(i32 value, f32 divisor);

#endif  // QR_ENGINE_RECOGNITION_FRONT_END_H
