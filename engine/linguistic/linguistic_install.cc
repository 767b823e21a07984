// linguistic_install.cc - qrInstallLinguisticKinds, the install step that
// puts the lexicon family into the service table: the operation tables of
// knowledge kinds 2-5, the packed arc table and the lexical automaton class.
//
// Subset knowledge (slot 22) and the knowledge resource class itself (slot
// 45) are in every engine from its creation; a program that never calls
// this step (charforge) has subset knowledge only, and creating or loading
// any other kind fails there.
#include "engine/core/engine.h"
#include "engine/linguistic/class_bigram.h"
#include "engine/linguistic/lexical_automaton.h"
#include "engine/linguistic/lexical_unit.h"
#include "engine/linguistic/lexicon.h"
#include "engine/linguistic/packed_arc_table.h"
#include "engine/linguistic/single_value.h"

int qrInstallLinguisticKinds(EngineHandle* engine) {
    if (!ServiceTable_prepareInstall(engine)) return 0;
    ServiceSlotValue* slot = engine->services->slot;
    slot[SLOT_PACKED_ARC_TABLE].table = &kPackedArcTableOps;
    slot[SLOT_LEXICAL_AUTOMATON_CLASS].table = &kLexicalAutomatonClass;
    slot[SLOT_LEXICAL_UNIT_KIND].table = &kLexicalUnitOps;
    slot[SLOT_LEXICON_KIND].table = &kLexiconOps;
    slot[SLOT_CLASS_BIGRAM_KIND].table = &kClassBigramOps;
    slot[SLOT_SINGLE_VALUE_KIND].table = &kSingleValueOps;
    return 1;
}
