// type_id.cc - the type-id check of property keys.
#include "engine/core/type_id.h"

namespace {

// Every id a property key may name (bits 0-14).
constexpr u32 kValidTypeIds[] = {
    QR_TYPE_ENGINE,
    TypeId_make(0, 0, TYPE_KIND_OBJECT),
    QR_TYPE_RECOGNIZER,
    QR_TYPE_RESTRICTED_RECOGNIZER,
    TypeId_make(0, 0, TYPE_KIND_RESOURCE),
    QR_TYPE_CHAR_CLASSIFIER,
    TypeId_make(10, RESOURCE_CLASS_CHAR_CLASSIFIER, TYPE_KIND_RESOURCE),
    TypeId_make(11, RESOURCE_CLASS_CHAR_CLASSIFIER, TYPE_KIND_RESOURCE),
    TypeId_make(12, RESOURCE_CLASS_CHAR_CLASSIFIER, TYPE_KIND_RESOURCE),
    QR_TYPE_SUBSET_KNOWLEDGE,
    QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL,
    QR_TYPE_LEXICON,
    QR_TYPE_CLASS_BIGRAM,
    QR_TYPE_SINGLE_VALUE,
    QR_TYPE_LEXICAL_UNIT,
};

// The indexes tie this check to the table's order: an entry inserted before the classifier
// variants breaks the build. Subtype 10 gives 10 << 7 | 3 << 3 | 2 = 1306.
static_assert(kValidTypeIds[6] == 1306 && kValidTypeIds[7] == 1434 && kValidTypeIds[8] == 1562);

}  // namespace

bool TypeId_isValid(EngineHandle* /*engine*/, u32 id) {
    // Only the local copy is masked, so 0x8001 passes as 1 while the caller still holds the high
    // bits.
    id &= 0x7FFF;
    // A linear scan, so the entries need no sorting.
    for (u32 valid : kValidTypeIds) {
        if (valid == id) return true;
    }
    return false;
}
