// char_classifier.h - the character classifier resource (resource class 3,
// public type 26; service slot 21, CharClassifierOps).
//
// A classifier is the alphabet of a character recognizer, an ordered list
// of 16-bit engine codes whose positions are the class indices, and an
// optional classifier sub-model. Around the alphabet it keeps, per class,
// the case and accent relations of its letter (derived from the character
// map), an optional page index for a fast code-to-class lookup, and the
// classes of the space, no-break space and line-feed codes. The sub-model
// is a component found by its type number in the service table (type 0 in
// slot 42, 1 in 41, 3 in 43, 5 in 67, 6 in 68, each a ClassifierModelOps);
// nothing in the engine fills those slots, so here a classifier is created
// without sub-model and no stored classifier loads. The alphabet never
// changes after creation or loading.
//
// Stored form, the body of a 0xFEAA chunk of version 516 (alignment counts
// in the chunk position; pad bytes are zero):
//   u16 id; u8 sub-model type (255: none); zeros to 4;
//   u16 code count n; u16 codes[n]; u8 case kinds[n]; zeros to 2;
//   i16 accented-upper indexes[n]; i16 plain-upper indexes[n]; zeros to 4;
//   u8 page index flag; zeros to 4;
//   with the flag: u16 page index[256], u32 page code count m,
//   u16 page codes[m];
//   the sub-model's body.
#ifndef QR_ENGINE_INK_CHAR_CLASSIFIER_H
#define QR_ENGINE_INK_CHAR_CLASSIFIER_H

#include "engine/core/engine.h"
#include "engine/core/resource_manager.h"

struct StreamReader;
struct StreamWriter;

constexpr u16 CHAR_CLASSIFIER_VERSION = 516;
constexpr u16 CHAR_CLASSIFIER_FIRST_VERSION = 512;
constexpr u8 CHAR_CLASSIFIER_NO_MODEL = 255;
constexpr u16 CHAR_CLASSIFIER_NO_CLASS = 0xFFFF;

// Case kinds of a class.
enum CharCaseKind : u8 {
    CHAR_CASE_NONE = 0,            // not a cased letter
    CHAR_CASE_LOWER = 1,
    CHAR_CASE_UPPER_WITH_BASE = 2,  // an upper-case letter with a base letter
    CHAR_CASE_UPPER = 3,            // an upper-case letter without
};

// The class-3 resource object. The arrays are read through the accessors of
// bit_util.h: loaded in place, they lie in the caller's memory at any
// address.
struct CharClassifier {
    ResourceHeader header;
    u16 version;  // of the chunk it was loaded from; 0 when created
    u16 id;
    u8 modelType;  // CHAR_CLASSIFIER_NO_MODEL: none
    u16 codeCount;
    const u8* codes;  // u16 per class
    u8 hasPageIndex;
    const u8* pageIndex;  // u16 x 256: per high byte, the start of its page in pageCodes
    u32 pageCodeCount;
    const u8* pageCodes;  // u16 class per low byte, CHAR_CLASSIFIER_NO_CLASS outside
    const u8* caseKinds;  // CharCaseKind per class
    const u8* accentedUpperIndex;  // i16 per class, -1 none
    const u8* plainUpperIndex;     // i16 per class, -1 none
    u16 spaceIndex;         // class of code 3
    u16 noBreakSpaceIndex;  // class of code 98, or of code 3 without it
    u16 lineFeedIndex;      // class of code 2
    void* model;            // the sub-model's private block, NULL without
    // The one allocation of the kinds (padded to an even count) and the two
    // index arrays, when the classifier owns them (NULL when they lie in
    // loaded memory).
    void* codeMaps;
};

// A sub-model type's operations (one table per type, in its service slot).
struct ClassifierModelOps {
    u32 privateSize;
    bool (*construct)(EngineHandle* engine, void* model, CharClassifier* classifier);
    void (*destruct)(EngineHandle* engine, void* model);
    bool (*load)(EngineHandle* engine, void* model, StreamReader* reader, u16 version,
                 u32 chunkSize);
    bool (*loadInPlace)(EngineHandle* engine, void* model, StreamReader* reader, u16 version,
                        u32 chunkSize);
    u32 (*storedSize)(EngineHandle* engine, void* model);
    bool (*store)(EngineHandle* engine, void* model, StreamWriter* writer);
};

// What CharClassifier_modelEntry is asked for.
enum ClassifierModelSelector : i32 {
    CLASSIFIER_MODEL_TABLE = -1,
    CLASSIFIER_MODEL_PRIVATE_SIZE = 0,
    CLASSIFIER_MODEL_CONSTRUCT = 4,
    CLASSIFIER_MODEL_DESTRUCT = 8,
    CLASSIFIER_MODEL_LOAD = 12,
    CLASSIFIER_MODEL_LOAD_IN_PLACE = 16,
    CLASSIFIER_MODEL_STORED_SIZE = 20,
    CLASSIFIER_MODEL_STORE = 24,
};

// The entry of a sub-model type's table (the table itself, its private
// size or an operation as an address); 0 for a type without table, a
// missing entry or another selector.
uintptr_t CharClassifier_modelEntry(EngineHandle* engine, u32 modelType, i32 selector);

// Creation: subtype 0 only (else 4). No parameter: an empty classifier.
// A 5-byte parameter {u8 sub-model type, u32 private size} (host order)
// makes a classifier with a new sub-model of a type that has a table and
// that private size (else 4). Any other size: 4.
bool CharClassifier_construct(EngineHandle* engine, void* classifier, u32 subtype,
                              const void* param, u32 paramSize);

// Releases the sub-model and every array the classifier owns.
void CharClassifier_destruct(EngineHandle* engine, void* classifier);

// Read the chunk body, copying the arrays or leaving them in the loaded
// memory. A version below 512, or a sub-model type without table or load,
// records 3; what the file holds is checked before it is used (6). A copy
// rebuilds the case relations from the current character map. On failure
// nothing stays allocated.
bool CharClassifier_load(EngineHandle* engine, void* classifier, StreamReader* reader,
                         u16 version, u32 chunkSize);
bool CharClassifier_loadInPlace(EngineHandle* engine, void* classifier, StreamReader* reader,
                                u16 version, u32 chunkSize);

// 516.
u16 CharClassifier_version(EngineHandle* engine, void* classifier);

// The body size: the next multiple of 4 at or above 6 + 7n + (n mod 2),
// plus 4, plus 516 + 2m with the page index, plus the sub-model's.
u32 CharClassifier_storedSize(EngineHandle* engine, void* classifier, u32 storeFlags);

// Writes the body, with the case relations rebuilt from the current
// character map. A rebuild that fails (1) keeps the relations the
// classifier had and fails the store only.
bool CharClassifier_store(EngineHandle* engine, void* classifier, StreamWriter* writer,
                          u32 storeFlags);

// Attribute queries (size in bytes, or -1):
//   plain keys (scope 0): property 3, the u32 type id of the sub-model's
//   family (1306 for types 0 and 5, 1562 for 2 and 3, 1434 otherwise); any
//   other property the u8 sub-model type;
//   scope 2 with a class-3 resource type id: property low byte 30 the u16
//   code count, 31 the u16 code of class property >> 8 (4 beyond the
//   count), 105 the u16 id, others 4; another type id, and scopes 1 and 3,
//   5; other scopes 4.
// A classifier that is not live records 2; out NULL asks for the size; an
// out that is not writable records 8.
i32 CharClassifier_getAttribute(EngineHandle* engine, void* classifier, u32 key, u32 property,
                                void* out);

// The class of a code, CHAR_CLASSIFIER_NO_CLASS when it is not in the
// alphabet: through the page index when there is one, else the first
// position that holds the code.
u16 CharClassifier_indexOfCode(EngineHandle* engine, CharClassifier* classifier, u16 code);

u8 CharClassifier_hasPageIndex(EngineHandle* engine, CharClassifier* classifier);
u8 CharClassifier_isLoadedInPlace(EngineHandle* engine, CharClassifier* classifier);

// Recomputes the case kinds, the two index arrays and the three cached
// classes from the character map. False when memory runs out (1 recorded);
// the classifier then keeps what it had.
bool CharClassifier_buildCodeMaps(EngineHandle* engine, CharClassifier* classifier);

// The code of class i (i below the count), its kind and its two indexes.
u16 CharClassifier_codeAt(const CharClassifier* c, u32 i);
u8 CharClassifier_caseKindAt(const CharClassifier* c, u32 i);
i16 CharClassifier_accentedUpperAt(const CharClassifier* c, u32 i);
i16 CharClassifier_plainUpperAt(const CharClassifier* c, u32 i);

// Slot 21: resource class 3's operations (without command), then the
// classifier's own.
struct CharClassifierOps {
    ResourceClassOps resourceClass;
    u16 (*indexOfCode)(EngineHandle* engine, CharClassifier* classifier, u16 code);
    u8 (*hasPageIndex)(EngineHandle* engine, CharClassifier* classifier);
    u8 (*isLoadedInPlace)(EngineHandle* engine, CharClassifier* classifier);
};

extern const CharClassifierOps kCharClassifierOps;

#endif  // QR_ENGINE_INK_CHAR_CLASSIFIER_H
