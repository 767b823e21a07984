// classifier_double.h - character classifiers for the recognizer tests: a
// sub-model of the tests' own that can stand in the slot of any sub-model
// type, and classifiers with an alphabet loaded through it.
//
// The double's private block holds what the pipeline builder reads of a
// sub-model: the flag byte at offset 40 and the part words of its type.
// Its stored body is {u8 flag, u32 part mask} and sets them: part word n is
// 1 when bit n of the mask is set, else 0.
#ifndef QR_TESTS_SUPPORT_CLASSIFIER_DOUBLE_H
#define QR_TESTS_SUPPORT_CLASSIFIER_DOUBLE_H

#include <cstdint>
#include <vector>

#include "engine/core/engine.h"
#include "engine/ink/char_classifier.h"

namespace qrtest {

// The double's private block, enough for the part words of every type.
constexpr uint32_t kClassifierModelSize = 800;

// The double's operations.
const ClassifierModelOps* ClassifierModelDouble();

// Puts the double in the slot of a sub-model type (0, 1, 3, 5, 6; 2 has
// none). False when the table cannot take it.
bool InstallClassifierModel(EngineHandle* engine, uint8_t modelType);

struct ClassifierSpec {
    uint8_t modelType = 0;
    uint8_t flag = 1;       // the flag byte a restricted recognizer asks for
    uint32_t partMask = 1;  // which part words are set
    std::vector<uint16_t> codes;
};

// The stored chunk of such a classifier.
std::vector<uint8_t> ClassifierChunk(const ClassifierSpec& spec);

// Installs the double for spec.modelType and loads the classifier by copy
// (one external reference); NULL when the load fails.
void* LoadClassifier(EngineHandle* engine, const ClassifierSpec& spec);

}  // namespace qrtest

#endif  // QR_TESTS_SUPPORT_CLASSIFIER_DOUBLE_H
