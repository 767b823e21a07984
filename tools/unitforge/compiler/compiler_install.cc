// compiler_install.cc - fills the service slots of the expression compiler
// (placeholder until the compiler lands).
#include "engine/core/engine.h"

int qrInstallExpressionCompiler(EngineHandle* engine) {
    return ServiceTable_prepareInstall(engine) ? 1 : 0;
}
