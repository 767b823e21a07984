// resource_set.h - what a recognizer has attached, its recognition
// parameters and its engines (class descriptor in service slot 52), and
// the pipeline builder that makes the engines (PipelineOps, slot 19).
//
// A ResourceSet holds at most one character classifier, one subset
// knowledge and one single value, a vector of knowledge resources (lexicons,
// class bigram models, lexical units, in attach order) and a vector of
// resource bundles, each with one internal reference (so the resources are
// frozen while attached). Attaching a bundle attaches each of its members
// that the set accepts; a bundle that cannot be attached whole leaves the
// set as it was. Detaching a bundle detaches the members that no other
// attached bundle still lists. The set publishes the parameters 5, 11, 12,
// 13, 14, 207 and 208 (interface 4), which can change only while it owns
// no engine, and its AttachInterface (interface 3).
//
// The engines. The pipeline builder creates an input engine from the class
// that the classifier's sub-model type selects and a recognition engine
// from the class that the knowledge resources and parameter 208 select,
// configures them and attaches both to the front end. No engine class is
// part of the system (engine_classes.h), so a build without a classifier
// fails with QR_ERR_INVALID_OPERATION and a build with one fails without
// recording an error unless engine classes were installed. Whenever an
// attached resource that an engine was given leaves the set, the engine is
// told, so that no engine keeps a resource that may be destroyed.
#ifndef QR_ENGINE_RECOGNITION_RESOURCE_SET_H
#define QR_ENGINE_RECOGNITION_RESOURCE_SET_H

#include "engine/core/engine.h"
#include "engine/core/object_model.h"
#include "engine/recognition/resource_bundle.h"

struct FrontEnd;

struct ResourceSet {
    const ClassDescriptor* cls;
    HandleVector bundles;  // attached resource bundles
    void* classifier;      // class 3
    void* subset;          // class 4, kind 1
    void* inputEngine;     // made by the builder
    HandleVector knowledge;  // class 4, kinds 2, 3, 5, in attach order
    void* singleValue;       // class 4, kind 4
    void* recognitionEngine;  // made by the builder
    u8 creationA;   // 0 for both recognizer types
    u8 restricted;  // 1 for a restricted recognizer
    u8 nibble11;    // parameter 11 >> 4
    u8 bits12;      // parameter 12 >> 6
    u8 value13;
    u8 value14;
    i32 words207[4];
    i32 modeValue;  // written by the builder
    i32 words208[5];
};

constexpr u32 RESOURCE_SET_PROPERTY_COUNT = 7;

// Slot 52: base PipelineComponentClass, init ResourceSet_construct (a byte
// span of the creation bytes A and B, both 0 when it is empty), fini
// ResourceSet_destruct, getInterface ResourceSet_queryInterface (3 and 4).
extern const ClassDescriptor kResourceSetClass;

// Interface 3, in slot order.
struct AttachInterface {
    bool (*canAttach)(EngineHandle* engine, void* set, void* resource);
    bool (*attach)(EngineHandle* engine, void* set, void* resource);
    bool (*contains)(EngineHandle* engine, void* set, void* resource);
    bool (*detach)(EngineHandle* engine, void* set, void* resource);
    u32 (*count)(EngineHandle* engine, void* set);
    void* (*at)(EngineHandle* engine, void* set, u32 index);
};

// Slot 19. report 0 records nothing (but QR_ERR_INTERNAL for a classifier
// whose parts have no mode group); inputCreated may be NULL.
struct PipelineOps {
    bool (*build)(EngineHandle* engine, ResourceSet* set, FrontEnd* frontEnd, u8 report,
                  u8* inputCreated);
};
extern const PipelineOps kPipelineOps;

bool ResourceSet_construct(EngineHandle* engine, void* set, const void* arg);
void ResourceSet_destruct(EngineHandle* engine, void* set);
const void* ResourceSet_queryInterface(EngineHandle* engine, void* set, u32 number);

// Class 3: false for a restricted set when the classifier's sub-model type
// is not 0 or the flag byte of its sub-model data is 0. Class 4: kinds 1-5.
// Class 7: bundles. Anything else false.
bool ResourceSet_canAttach(EngineHandle* engine, void* set, void* resource);
// A resource already held changes nothing. A classifier, subset or single
// value replaces the one held; a lexicon or lexical unit must be compiled
// (3); another kind, class or a refused classifier: 5. A bundle attaches
// its acceptable members and then itself; on any failure it undoes what it
// did.
bool ResourceSet_attach(EngineHandle* engine, void* set, void* resource);
bool ResourceSet_contains(EngineHandle* engine, void* set, void* resource);
// A resource not held: 5.
bool ResourceSet_detach(EngineHandle* engine, void* set, void* resource);
// The resources as the caller sees them (those listed by an attached bundle
// count through the bundle): the classifier, the subset, the knowledge
// resources, the single value, then the bundles.
u32 ResourceSet_count(EngineHandle* engine, void* set);
// The resource at that place of the same order; beyond it: 4, NULL.
void* ResourceSet_at(EngineHandle* engine, void* set, u32 index);
// Whether any attached bundle other than except lists the resource.
bool ResourceSet_coveredByBundle(const HandleVector* bundles, const void* resource,
                                 const void* except);

// The build (pipeline_builder.cc).
bool PipelineBuilder_build(EngineHandle* engine, ResourceSet* set, FrontEnd* frontEnd, u8 report,
                           u8* inputCreated);
// The service slot of the input engine class of a sub-model type (0 for a
// type without one).
u32 PipelineBuilder_inputEngineSlot(u32 modelType);
// The part mask of a classifier's sub-model data (bit n: part word n is not
// 0) and the family of its type (0, 1, 2 for types 2 and 3, 5 or 6); false
// for a type without parts.
bool PipelineBuilder_classifierParts(EngineHandle* engine, const void* classifier, u32* mask,
                                     u32* family);

#endif  // QR_ENGINE_RECOGNITION_RESOURCE_SET_H
