// compiler_install.cc - qrInstallExpressionCompiler, the install step that
// puts the expression compiler's classes and operation tables into service
// slots 74-89 (unitforge only; the other programs leave them empty).
#include "engine/core/engine.h"
#include "tools/unitforge/compiler/name_trie.h"
#include "tools/unitforge/compiler/state_graph.h"

int qrInstallExpressionCompiler(EngineHandle* engine) {
    if (!ServiceTable_prepareInstall(engine)) return 0;
    ServiceSlotValue* slot = engine->services->slot;
    slot[SLOT_STATE_GRAPH_CLASS].table = &kStateGraphClass.cls;
    slot[SLOT_NAME_TRIE_CLASS].table = &kNameTrieClass;
    slot[SLOT_STATE_GRAPH_OPS].table = &kStateGraphClass.methods;
    return 1;
}
