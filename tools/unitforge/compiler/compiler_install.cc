// compiler_install.cc - qrInstallExpressionCompiler, the install step that
// puts the expression compiler's classes and operation tables into service
// slots 74-89 (unitforge only; the other programs leave them empty).
#include "engine/core/engine.h"
#include "tools/unitforge/compiler/name_trie.h"
#include "tools/unitforge/compiler/regex_dict.h"
#include "tools/unitforge/compiler/regex_node.h"
#include "tools/unitforge/compiler/state_graph.h"

int qrInstallExpressionCompiler(EngineHandle* engine) {
    if (!ServiceTable_prepareInstall(engine)) return 0;
    ServiceSlotValue* slot = engine->services->slot;
    // ---- Syntax-tree nodes.
    slot[SLOT_REGEX_NODE_CLASS].table = &kRegexNodeClass;
    slot[SLOT_REGEX_ANY_CLASS].table = &kRegexAnyNodeClass;
    slot[SLOT_REGEX_CHAR_CLASS].table = &kRegexCharNodeClass;
    slot[SLOT_REGEX_SET_CLASS].table = &kRegexSetNodeClass;
    slot[SLOT_REGEX_REF_CLASS].table = &kRegexRefNodeClass;
    slot[SLOT_REGEX_STAR_CLASS].table = &kRegexStarNodeClass;
    slot[SLOT_REGEX_PLUS_CLASS].table = &kRegexPlusNodeClass;
    slot[SLOT_REGEX_OPTIONAL_CLASS].table = &kRegexOptionalNodeClass;
    slot[SLOT_REGEX_WEIGHTED_CLASS].table = &kRegexWeightedNodeClass;
    slot[SLOT_REGEX_ALT_CLASS].table = &kRegexAltNodeClass;
    slot[SLOT_REGEX_CONCAT_CLASS].table = &kRegexConcatNodeClass;
    // ---- State graph.
    slot[SLOT_STATE_GRAPH_CLASS].table = &kStateGraphClass.cls;
    slot[SLOT_STATE_GRAPH_OPS].table = &kStateGraphClass.methods;
    // ---- Expression dictionary and name trie.
    slot[SLOT_REGEX_DICT_CLASS].table = &kRegexDictClass.cls;
    slot[SLOT_NAME_TRIE_CLASS].table = &kNameTrieClass;
    slot[SLOT_REGEX_DICT_OPS].table = &kRegexDictClass.methods;
    return 1;
}
