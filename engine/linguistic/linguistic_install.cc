// linguistic_install.cc - fills the service slots of the linguistic kinds
// (placeholder until the kinds land).
#include "engine/core/engine.h"

int qrInstallLinguisticKinds(EngineHandle* engine) {
    return ServiceTable_prepareInstall(engine) ? 1 : 0;
}
