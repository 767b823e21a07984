// char_map.cc - the character map (placeholder until the tables land).
#include "engine/core/engine.h"

int qrInstallCharMap(EngineHandle* engine) { return ServiceTable_prepareInstall(engine) ? 1 : 0; }
