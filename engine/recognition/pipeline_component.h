// pipeline_component.h - the abstract base class of a recognizer's
// sub-objects (service slot 51, PipelineComponentClass).
//
// The ink geometry, the resource set and the front end derive from it, so
// that the object service can tell a pipeline component from any other
// object. It is never instantiated: its init and fini are NULL, and each
// component's own init calls the root's init directly.
#ifndef QR_ENGINE_RECOGNITION_PIPELINE_COMPONENT_H
#define QR_ENGINE_RECOGNITION_PIPELINE_COMPONENT_H

#include "engine/core/object_model.h"

// Slot 51.
extern const ClassDescriptor kPipelineComponentClass;

#endif  // QR_ENGINE_RECOGNITION_PIPELINE_COMPONENT_H
