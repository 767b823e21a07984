// resource_manager.h - resources: type ids, creation, loading, storing and
// reference counts.
#ifndef QR_ENGINE_CORE_RESOURCE_MANAGER_H
#define QR_ENGINE_CORE_RESOURCE_MANAGER_H

#include "engine/core/engine.h"

// Destroys a resource whatever its reference counts: the class's destruct,
// then the object leaves the engine's resource list.
void Resource_destroy(EngineHandle* engine, void* resource);

#endif
