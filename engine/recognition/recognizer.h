// recognizer.h - engine objects and the recognizer (ApiOps entries 2-16 and
// 23-25, and the object side of the property query).
//
// An engine object is a record in the engine's object list; its handle is
// the record's address. Its type word (type id in bits 0-23, a creation
// flag byte in bits 24-31) selects its method table, and every object entry
// of ApiOps asks that table for the method it needs: a type without the
// method gets QR_ERR_INVALID_OPERATION. Only the type words 9
// (QR_TYPE_RECOGNIZER) and 25 (QR_TYPE_RESTRICTED_RECOGNIZER) have a table,
// the Recognizer's: a recognizer owns a parameter registry, a ResourceSet
// (what the caller attached, the recognition parameters, the engines) and a
// FrontEnd (ink, text, the run parameters, the results), and delegates to
// them. The pipeline is built lazily, by the calls that need it.
//
// Results of the list form are walked with ResultCursors, 12-byte cursors
// of the engine's cursor list {candidate, segment, alternative} (-1: level
// not entered) handed out in cursor slots of the caller; those of the graph
// form with result enumerators. A cursor slot in a caller's buffer is
// pointer-sized, and a query that answers through one answers its size.
#ifndef QR_ENGINE_RECOGNITION_RECOGNIZER_H
#define QR_ENGINE_RECOGNITION_RECOGNIZER_H

#include "engine/core/engine.h"
#include "engine/core/property_registry.h"

struct FrontEnd;
struct ResourceSet;

// The generic parameter block of object types without a registry; a
// recognizer leaves it as creation sets it.
struct EngineObjectGeneric {
    u16 level;
    u32 a;
    u32 b;
    u8 byteA;  // 1 at creation
    u8 byteB;  // 1 at creation
};

struct EngineObject {
    u32 typeWord;  // type id | creation flag byte << 24
    u32 genericA;
    u32 genericB;
    EngineObjectGeneric generic;
    u16 rangeMinimum;  // 0
    u16 rangeMaximum;  // 0xFFFF
    PropertyRegistry registry;
    ResourceSet* resourceSet;
    FrontEnd* frontEnd;
};

// The methods of an object type, by what they do; a NULL entry is a method
// the type lacks.
struct EngineObjectMethods {
    u32 instanceSize;                                                    // 0
    bool (*init)(EngineHandle* engine, EngineObject* object);            // 1
    void (*fini)(EngineHandle* engine, EngineObject* object);            // 2
    i32 (*resultValue)(EngineHandle* engine, EngineObject* object, u32 attribute, u32 i, u32 j,
                       u32 k, void* out);                                // 14
    bool (*command)(EngineHandle* engine, EngineObject* object, u32 op, const void* buffer,
                    u32 size);                                           // 15
    bool (*beginInput)(EngineHandle* engine, EngineObject* object, u32 a, u32 b);  // 16
    bool (*attach)(EngineHandle* engine, EngineObject* object, void* resource);    // 17
    bool (*detach)(EngineHandle* engine, EngineObject* object, void* resource);    // 18
    i32 (*countAttached)(EngineHandle* engine, EngineObject* object);              // 19
    void* (*getAttached)(EngineHandle* engine, EngineObject* object, u32 index);   // 20
    bool (*status)(EngineHandle* engine, EngineObject* object, u32* out);          // 21
    bool (*run)(EngineHandle* engine, EngineObject* object, QrProgressFn progress,
                void* user);                                                       // 22
    bool (*reservedB)(EngineHandle* engine, EngineObject* object, u32 a, u32 b);   // 23
    bool (*reservedA)(EngineHandle* engine, EngineObject* object);                 // 24
    i32 (*queryResult)(EngineHandle* engine, EngineObject* object, void* cursor, u32 code,
                       void* out);                                                 // 27
    FrontEnd* (*prepare)(EngineHandle* engine, EngineObject* object);              // 29
    PropertyRegistry* (*parameterRegistry)(EngineHandle* engine, EngineObject* object);  // 30
};

// The method table of a type word, or NULL: only 9 and 25 have one.
const EngineObjectMethods* EngineObject_methods(EngineHandle* engine, u32 typeWord);

// The list form's result cursor.
struct ResultCursor;

// Reads a result attribute of an object (size or -1).
using ResultAccessor = i32 (*)(EngineHandle* engine, EngineObject* object, u32 attribute, u32 i,
                               u32 j, u32 k, void* out);

// ---- ApiOps entries ------------------------------------------------------------------
void* EngineObject_create(EngineHandle* engine, u32 typeId, u32 flags);
bool EngineObject_destroy(EngineHandle* engine, void* object);
bool EngineObject_getParameter(EngineHandle* engine, void* object, u32 id, void* out);
bool EngineObject_setParameter(EngineHandle* engine, void* object, u32 id, const void* value);
bool EngineObject_addStroke(EngineHandle* engine, void* object, u32 format, const i16* x,
                            u16 xStride, const i16* y, u16 yStride, u16 count);
bool EngineObject_run(EngineHandle* engine, void* object, QrProgressFn progress, void* user);
i32 EngineObject_resultValue(EngineHandle* engine, void* object, u32 packedCode, void* out);
bool EngineObject_command(EngineHandle* engine, void* object, u32 op, const void* buffer,
                          u32 size);
bool EngineObject_reservedA(EngineHandle* engine, void* object);
bool EngineObject_reservedB(EngineHandle* engine, void* object, u32 a, u32 b);
bool EngineObject_beginInput(EngineHandle* engine, void* object, u32 a, u32 b);
bool EngineObject_attach(EngineHandle* engine, void* object, void* resource);
bool EngineObject_detach(EngineHandle* engine, void* object, void* resource);
i32 EngineObject_countAttached(EngineHandle* engine, void* object);
void* EngineObject_getAttached(EngineHandle* engine, void* object, u32 index);
i32 EngineObject_queryResult(EngineHandle* engine, void* object, void* cursor, u32 code,
                             void* out);
bool EngineObject_endInput(EngineHandle* engine, void* object, u32 mode);
bool EngineObject_setText(EngineHandle* engine, void* object, const void* text, i32 length);

// The object's answer to the property query: scope 0 properties 3 (type
// id), 4 (flag byte) and 12 (a suggested memory-pool size); scope 1
// properties 10 (status), 13 and 14 (the level range). A handle that is not
// a live object: 2; out NULL gives the size; out not writable: 8.
i32 EngineObject_getProperty(EngineHandle* engine, u32 key, u32 property, void* object,
                             void* out);

// The first attached resource that is a character classifier, in the
// order of the attached list (no reference taken); NULL when none.
void* EngineObject_findCharClassifier(EngineHandle* engine, void* object);

// The list form's result queries over an accessor (result_query.cc).
i32 ResultQuery_answer(EngineHandle* engine, EngineObject* object, ResultAccessor accessor,
                       void* cursor, u32 code, void* out);

#endif  // QR_ENGINE_RECOGNITION_RECOGNIZER_H
