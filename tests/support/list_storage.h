// list_storage.h - the bytes of an engine's handle lists: the node blocks
// that a list keeps for reuse until the engine is destroyed, and the array
// that holds them. The leak checks of the tests and of the fuzz targets
// leave them out of the engine's bytes in use.
#ifndef QR_TESTS_SUPPORT_LIST_STORAGE_H
#define QR_TESTS_SUPPORT_LIST_STORAGE_H

#include <cstdint>

#include "engine/core/engine.h"
#include "engine/core/memory.h"

namespace qrtest {

inline uint32_t HandleListStorage(EngineHandle* engine) {
    EngineData* data = engine->data;
    uint32_t storage = 0;
    for (const HandleList* list :
         {&data->resources, &data->objectList, &data->cursors, &data->trackedBlocks}) {
        if (list->blocks == nullptr) continue;
        storage += Memory_countedSize(engine, list->blocks);
        for (uint32_t i = 0; i < list->blockCount; ++i) {
            storage += Memory_countedSize(engine, list->blocks[i]);
        }
    }
    return storage;
}

}  // namespace qrtest

#endif  // QR_TESTS_SUPPORT_LIST_STORAGE_H
