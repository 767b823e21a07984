// pipeline_component.cc - the abstract base class of a recognizer's
// sub-objects (service slot 51).
#include "engine/recognition/pipeline_component.h"

// Slot 51.
const ClassDescriptor kPipelineComponentClass = {
    sizeof(Object), &kRootClass, nullptr, nullptr, nullptr,
};
