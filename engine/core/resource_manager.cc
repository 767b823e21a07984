// resource_manager.cc - the resource manager (placeholder).
#include "engine/core/resource_manager.h"

void Resource_destroy(EngineHandle* engine, void* resource) {
    Lists(engine)->release(engine, &engine->data->resources, resource);
}
