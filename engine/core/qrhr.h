/*
 * qrhr.h - the QrHR programming interface.
 *
 * This is the one public header of the engine library. It is valid C and
 * C++. Every public function takes the engine handle first (except
 * qrCreateEngine). Failures return false, NULL or -1 and push an error
 * code on the engine's error stack, which qrGetLastError pops, newest
 * first. A NULL engine records nothing.
 *
 * The checks of every function run in this order: the engine handle, the
 * handle arguments (QR_ERR_INVALID_HANDLE), the values (QR_ERR_INVALID_VALUE
 * or QR_ERR_INCOMPATIBLE_VALUE), then the caller's buffers
 * (QR_ERR_INVALID_USER_BUFFER). The first failing check decides.
 */
#ifndef QRHR_H
#define QRHR_H

#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Versions ---------------------------------------------------------- */
#define QR_ENGINE_VERSION  0x2020002u
#define QR_LIBRARY_VERSION 0x2020004u

/* ---- Type ids: subtype << 7 | class << 3 | kind ------------------------- */
#define QR_TYPE_ENGINE                     0u
#define QR_TYPE_RECOGNIZER                 9u
#define QR_TYPE_RESTRICTED_RECOGNIZER     25u
#define QR_TYPE_CHAR_CLASSIFIER           26u
#define QR_TYPE_SUBSET_KNOWLEDGE          50u
#define QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL 162u
#define QR_TYPE_LEXICON                  290u
#define QR_TYPE_RESOURCE_BUNDLE          314u
#define QR_TYPE_CLASS_BIGRAM             418u
#define QR_TYPE_SINGLE_VALUE             546u
#define QR_TYPE_LEXICAL_UNIT             674u

/* ---- Error codes -------------------------------------------------------- */
#define QR_ERR_NONE                      0
#define QR_ERR_OUT_OF_MEMORY             1
#define QR_ERR_INVALID_HANDLE            2
#define QR_ERR_INVALID_OPERATION         3
#define QR_ERR_INVALID_VALUE             4
#define QR_ERR_INCOMPATIBLE_VALUE        5
#define QR_ERR_IO_FAILURE                6
#define QR_ERR_TABLE_FULL                7
#define QR_ERR_INVALID_USER_BUFFER       8
#define QR_ERR_INVALID_CALLBACK          9
#define QR_ERR_INTERNAL                 10
#define QR_ERR_REGEX_UNBALANCED_GROUP   11
#define QR_ERR_REGEX_UNMATCHED_SET      12
#define QR_ERR_REGEX_UNMATCHED_REFERENCE 13
#define QR_ERR_REGEX_TRAILING_ESCAPE    14
#define QR_ERR_REGEX_INVALID_CHARACTER  15
#define QR_ERR_REGEX_INVALID_REFERENCE  16

/* ---- Store flags (qrStoreResource) -------------------------------------- */
#define QR_STORE_HOST_ORDER     0u
#define QR_STORE_BIG_ENDIAN     1u
#define QR_STORE_LITTLE_ENDIAN  2u
#define QR_STORE_RAW            4u
#define QR_STORE_BLOCK_SHIFT    3u   /* flags >> 3: block limit, 0 = none */

/* ---- Resource commands (qrSendResourceCommand) -------------------------- */
#define QR_CMD_SUBSET_ENABLE        0u
#define QR_CMD_SUBSET_DISABLE       1u
#define QR_CMD_REOPEN             100u
#define QR_CMD_COMPILE            101u
#define QR_CMD_ADD_WORD           102u
#define QR_CMD_DEFINE_EXPRESSION  103u
#define QR_CMD_IMPORT_RESOURCE    104u
#define QR_CMD_ADD_ENTRY          105u
#define QR_CMD_SET_FREQUENCY_SCALE 106u
#define QR_CMD_SET_INFO           108u
#define QR_CMD_ADD_FROM_NODE     1001u
#define QR_CMD_MERGE             1004u

/* ---- Property query keys and ids (qrGetProperty) ------------------------ */
#define QR_KEY_KIND_SCOPE  (1u << 24)   /* plus a kind: 1 object, 2 resource */
#define QR_KEY_TYPED       (3u << 24)   /* plus a type id */

#define QR_PROP_API_VERSION       0u
#define QR_PROP_LIBRARY_VERSION   1u
#define QR_PROP_ENGINE_VARIANT    2u
#define QR_PROP_TYPE_ID           3u
#define QR_PROP_BYTES_IN_USE      5u
#define QR_PROP_PEAK_BYTES        6u
#define QR_PROP_ALLOC_COUNT       7u
#define QR_PROP_FREE_COUNT        8u
#define QR_PROP_REALLOC_COUNT     9u
#define QR_PROP_PEAK_STACK       10u
#define QR_PROP_POOL_HIGH_WATER  11u
#define QR_PROP_EXTERNAL_REFS    20u
#define QR_PROP_INTERNAL_REFS    21u
#define QR_PROP_LEXICON_STATE    60u
#define QR_PROP_WORD_COUNT       61u
#define QR_PROP_MAX_WORD_LENGTH  62u
#define QR_PROP_FIRST_WORD       63u
#define QR_PROP_NEXT_WORD        64u
#define QR_PROP_END_WORDS        65u

/* ---- Records a caller fills ---------------------------------------------- */

typedef struct EngineHandle EngineHandle;

/* The 17 host routines, in this order. blockSize returns the size that the
 * memory statistics count for a block obtained from the host routines. */
typedef struct PlatformRoutines {
    void*  (*malloc)(size_t size);
    void*  (*calloc)(size_t count, size_t size);
    void*  (*realloc)(void* block, size_t size);
    void   (*free)(void* block);
    void*  (*memcpy)(void* dst, const void* src, size_t n);
    void*  (*memset)(void* dst, int value, size_t n);
    void*  (*memmove)(void* dst, const void* src, size_t n);
    double (*fabs)(double x);
    double (*exp)(double x);
    double (*log)(double x);
    double (*sqrt)(double x);
    double (*atan2)(double y, double x);
    double (*pow)(double x, double y);
    int    (*printf)(const char* format, ...);
    int    (*sprintf)(char* out, const char* format, ...);
    int    (*vsprintf)(char* out, const char* format, va_list args);
    uint32_t (*blockSize)(const void* block);
} PlatformRoutines;

/* A caller-owned memory block from which the engine allocates. The block
 * must be 8-byte aligned and writable; its size is rounded down to a
 * multiple of 8 and must then be at least 224 bytes, else engine creation
 * fails. The pool's blocks hold at most 0x1fff8 bytes each; larger requests
 * and requests the pool cannot meet go to the host's malloc. */
typedef struct MemoryPoolSpec {
    void*    block;
    uint32_t size;
} MemoryPoolSpec;

/* The neural network's vector kernels; a non-NULL entry replaces the
 * default kernel of the same index. */
typedef void (*DotKernelHook)(void);
typedef void (*DotKernelFn)(const int16_t* inputs, const void* weights,
                            int32_t n, int32_t* out, int32_t unit);
typedef struct DotKernelTable {
    DotKernelHook begin;
    DotKernelFn   dotI16;
    DotKernelFn   dotI8;
    DotKernelFn   dotQ4;
    DotKernelFn   dualDotI16;
    DotKernelFn   dualDotI8;
    DotKernelFn   dualDotQ4;
    DotKernelHook end;
} DotKernelTable;

/* The engine creation parameter. */
typedef struct PlatformTable {
    const PlatformRoutines* routines;  /* required */
    const MemoryPoolSpec*   pool;      /* NULL: host routines only */
    const DotKernelTable*   kernels;   /* NULL: default kernels */
} PlatformTable;

/* The caller's read or write routine. A read delivers at most size bytes
 * and returns their number (0 at the end); a write returns the number of
 * bytes it consumed. */
typedef uint32_t (*IoCallback)(void* buffer, uint32_t size, void* user);

/* How text is handed to the engine.
 * mode: 1 Unicode code points, 0 engine codes.
 * valueWidth: 0 first byte of each unit, 2 sixteen bits, other: whole unit.
 * encoding: 0 bytes, 1 16-bit units, 2 32-bit units (host order), 3 UTF-8.
 * end NULL: the text ends at its first zero value. */
typedef struct TextDescriptor {
    uint32_t    mode;
    uint32_t    valueWidth;
    uint32_t    encoding;
    const void* begin;
    const void* end;
    uint32_t    replacement;
} TextDescriptor;

/* QR_CMD_SET_INFO (lexicon, class bigram model, lexical unit): general
 * settings of a linguistic resource, stored with it. flags says which
 * fields the record sets: 0x01 name (zero-terminated when shorter than 56),
 * 0x02 setting, 0x04 reservedPaths, 0x08 casingRulesDisabled (0 enabled,
 * 1 disabled), 0x10 costScale, 0x20 pathLimit. The record must reach the
 * end of the highest field its flags name (80 bytes for all). */
typedef struct KnowledgeInfo {
    uint32_t flags;
    char     name[56];
    uint32_t setting;
    uint32_t reservedPaths;
    uint8_t  casingRulesDisabled;
    float    costScale;
    uint32_t pathLimit;
} KnowledgeInfo;

/* The lexicon's caller records. Commands and attributes check their size
 * with sizeof. node, other and cursor are handles: a node is one that an
 * earlier QR_CMD_ADD_FROM_NODE gave (NULL = the root), other a lexicon
 * resource, cursor one that QR_PROP_FIRST_WORD gave. */

/* QR_CMD_ADD_FROM_NODE: adds codes[0..count) below node as one path whose
 * last node gets final, value1 and value2; node is replaced by that last
 * node, so the record must be writable. */
typedef struct IncrementalAddRecord {
    void*           node;
    const uint16_t* codes;
    uint32_t        count;
    uint8_t         final;
    uint8_t         value1;
    uint8_t         value2;
} IncrementalAddRecord;

/* QR_CMD_MERGE: merges the words below otherNode of the editable lexicon
 * other below node of this one. */
typedef struct LexiconMergeRecord {
    void* node;
    void* other;
    void* otherNode;
} LexiconMergeRecord;

/* QR_PROP_FIRST_WORD, QR_PROP_NEXT_WORD, QR_PROP_END_WORDS: a walk over a
 * compiled lexicon's words. mode, valueWidth, encoding and replacement mean
 * what they mean in a TextDescriptor. The word is written to
 * [buffer, end); with a NULL buffer only end is set, to the word's size in
 * bytes. cursor comes back NULL when the walk has ended. */
typedef struct WordQueryRecord {
    void*    cursor;
    uint32_t mode;
    uint32_t valueWidth;
    uint32_t encoding;
    void*    buffer;
    void*    end;
    uint32_t replacement;
} WordQueryRecord;

/* QR_CMD_DEFINE_EXPRESSION (lexical unit): defines a named regular
 * expression. valueWidth and encoding mean what they mean in a
 * TextDescriptor and apply to the name and the text; mode is not read (code
 * points are always mapped through the character map). A NULL end means the
 * text runs to its first zero value; nameBegin == nameEnd (NULL included)
 * is no name, the main expression. frequency is -127..127, 0 for none; -128
 * is refused with QR_ERR_INVALID_VALUE. The command checks its size with
 * sizeof. */
typedef struct RegexDefineRecord {
    uint32_t    mode;
    uint32_t    valueWidth;
    uint32_t    encoding;
    const void* nameBegin;
    const void* nameEnd;
    const void* textBegin;
    const void* textEnd;
    int8_t      frequency;
} RegexDefineRecord;

/* QR_CMD_IMPORT_RESOURCE (lexical unit): stores a loaded, compiled
 * linguistic resource under a name, as an expression others can reference.
 * The name fields are as in RegexDefineRecord; frequency 0 keeps the
 * resource's own frequency bytes. */
typedef struct RegexImportRecord {
    uint32_t    mode;
    uint32_t    valueWidth;
    uint32_t    encoding;
    const void* nameBegin;
    const void* nameEnd;
    void*       resource;
    int8_t      frequency;
} RegexImportRecord;

/* A recognizer's ink geometry record, parameter 1 (16 bytes). Value 0 is
 * present when count is at least 1, value 1 when count is above 1, values
 * 2, 3 and 4 when flags bits 0, 1 and 2 are set; a count of 0 carries
 * nothing else. */
typedef struct GeometryRecord {
    uint32_t flags;
    uint16_t count;
    int16_t  values[5];
} GeometryRecord;

/* A recognizer's progress routine, called during qrRun with two progress
 * values of the input engine and the caller's user pointer; a result whose
 * low byte is 0 stops the run. */
typedef uint32_t (*QrProgressFn)(uint32_t a, uint32_t b, void* user);

/* ---- Engine ------------------------------------------------------------ */

/* Creates an engine. version is 0 or QR_ENGINE_VERSION. Returns NULL on any
 * failure (bad version, missing or unreadable table, no memory); nothing is
 * recorded since no engine exists. */
EngineHandle* qrCreateEngine(uint32_t version, const PlatformTable* platform);

/* Destroys the engine and everything it still owns. NULL does nothing. */
void qrDestroyEngine(EngineHandle* engine);

/* Pops the newest error code (0 when none). A NULL engine returns 2. */
int32_t qrGetLastError(EngineHandle* engine);

/* Answers a property; returns the value size or -1 (statistics 5-11 return
 * 0 and refuse a NULL out with 4). A NULL engine gives -1. */
int32_t qrGetProperty(EngineHandle* engine, uint32_t key, uint32_t property,
                      void* handle, void* out);

/* Installs the Unicode-to-code pages of the character map. */
int qrInstallCharMap(EngineHandle* engine);
/* Fills the service slots of the linguistic resource kinds. */
int qrInstallLinguisticKinds(EngineHandle* engine);
/* Fills the service slots of the expression compiler. */
int qrInstallExpressionCompiler(EngineHandle* engine);

/* ---- Recognizer objects -------------------------------------------------- */

/* Every function below that takes an object fails with 2 when the object is
 * not one of the engine's live recognizer objects.
 *
 * A recognizer works through an input engine and a recognition engine that
 * it makes from what is attached (its pipeline), built on the way by the
 * calls that need them. No engine class is part of this library, so in a
 * plain engine the build fails: with 3 when no character classifier is
 * attached, else without an error of its own. qrAddStroke, qrEndInput,
 * qrSetText and setting parameter 4 report the build and then the missing
 * input engine, so without a classifier they leave 3 twice on the stack.
 * qrBeginInput and qrDetachResource build quietly and succeed without
 * engines. */

/* typeId 9 (recognizer) or 25 (restricted recognizer) and flags 0, else 4. */
void* qrCreateObject(EngineHandle* engine, uint32_t typeId, uint32_t flags);
int   qrDestroyObject(EngineHandle* engine, void* object);
/* A character classifier (a restricted recognizer takes only classifiers
 * fit for it, else 5), a subset knowledge, a single value, lexicons and
 * lexical units (compiled, else 3), class bigram models, or a bundle (its
 * members that fit are attached with it; one that cannot be attached whole
 * leaves everything as it was). Anything else: 5. An attached resource
 * holds an internal reference of the recognizer, which keeps commands from
 * changing it; a classifier, subset or single value replaces the one
 * attached before. Attaching what is attached changes nothing. */
int   qrAttachResource(EngineHandle* engine, void* object, void* resource);
/* Starts a new input as qrBeginInput does, then detaches; a resource not
 * attached: 5. Detaching a
 * bundle detaches its members that no other attached bundle lists. */
int   qrDetachResource(EngineHandle* engine, void* object, void* resource);
/* The resources as attached: members of an attached bundle count through
 * the bundle. */
int32_t qrCountAttachedResources(EngineHandle* engine, void* object);
/* In the order classifier, subset, knowledge resources, single value,
 * bundles; index beyond the count: 4, NULL. The resource returned carries
 * one more external reference, which the caller releases. */
void* qrGetAttachedResource(EngineHandle* engine, void* object, uint32_t index);
/* Parameters: 0 and 3 (boxes, 4 x int16), 1 (a GeometryRecord), 9 (the
 * resolution divisor, int16), 2, 7, 8, 10, 202 (one byte each), 201
 * (uint32), 5, 11, 12, 13, 14 (one byte), 207 (4 x int32) and 208
 * (5 x int32). An unknown id: 4; a buffer not readable (set) or writable
 * (get) for the size: 8; a NULL value sets the default. Setting id 4 ends
 * the input with the uint32 mode (0-3, else 4) that value points to. */
int   qrGetParameter(EngineHandle* engine, void* object, uint32_t id, void* out);
int   qrSetParameter(EngineHandle* engine, void* object, uint32_t id, const void* value);
/* count 0, format not 3 or a stride 0: 4; a stride below 2: 5; unreadable
 * coordinates: 8. Points are divided by the resolution divisor (parameter
 * 9) when it is not 0, rounded half away from zero. No input engine: 3. */
int   qrAddStroke(EngineHandle* engine, void* object, uint32_t format,
                  const int16_t* x, uint16_t xStride,
                  const int16_t* y, uint16_t yStride, uint16_t count);
/* Starts a new input and empties the results; cursors of the graph form
 * that were handed out before are refused from then on (2). Starts a new
 * measure of the peak bytes. */
int   qrBeginInput(EngineHandle* engine, void* object, uint32_t arg);
/* mode above 3: 4. No input engine: 3. */
int   qrEndInput(EngineHandle* engine, void* object, uint32_t mode);
/* text NULL, length 0 or length below -1: 4. text must be readable for
 * length 16-bit units, or for one TextDescriptor when length is -1: 8.
 * Units are class indexes of the first attached classifier (none: 3; an
 * index beyond its codes: 4); a TextDescriptor (mode 0 or 1, else 4) gives
 * engine codes through the text codec. No input engine: 3. */
int   qrSetText(EngineHandle* engine, void* object, const void* text, int32_t length);
/* op 13: the input text as class indexes, size bytes (even and not 0, else
 * 4; buffer readable for them, else 8), as qrSetText. Another op whose low
 * six bits are 13: 4. Any other op: 3. */
int   qrSendObjectCommand(EngineHandle* engine, void* object, uint32_t op,
                          const void* buffer, uint32_t size);
/* Runs both engines over the input (none: 3), calling progress, when not
 * NULL, after each step with two progress values; a result whose low byte
 * is 0 stops the run, which then succeeds with run status 2. With
 * parameter 2 set, a run that an engine leaves partial goes on where it
 * stopped at the next call. */
int   qrRun(EngineHandle* engine, void* object, QrProgressFn progress, void* user);
/* Result attribute packedCode & 63 of candidate (bits 6-11), segment (bits
 * 12-23) and alternative (bits 24-31); returns the value size (out NULL
 * asks for it alone) or -1. No recognition engine: 3; an index out of
 * range: 4; out not writable for the value: 8. */
int32_t qrGetResultValue(EngineHandle* engine, void* object, uint32_t packedCode, void* out);
/* cursor not NULL and not a live cursor: 2; an unknown code: 4. A buffer
 * that is not NULL must be writable for the code's answer (cursor slots
 * also readable): 8. A cursor slot (codes 200, 303, 402, 403 and the
 * advance codes 0x10130, 0x20130, 0x30130) holds one cursor handle,
 * sizeof(void*) bytes, and those codes answer sizeof(void*); code 404 takes
 * and answers one TextDescriptor, sizeof(TextDescriptor) bytes. Code 400
 * writes the labels it measures with a NULL buffer. A cursor of the wrong
 * level: 3; of the wrong kind: 3, or 2 for a graph-form result, which also
 * answers 2 for a cursor of a result that is gone. Cursors are freed with
 * code 200, by an advance code at the end of their level, or with the
 * engine. */
int32_t qrQueryResult(EngineHandle* engine, void* object, void* cursor,
                      uint32_t code, void* buffer);
/* Not supported by the recognizer types: 3. */
int   qrReservedOperationA(EngineHandle* engine, void* object);
int   qrReservedOperationB(EngineHandle* engine, void* object, uint32_t a, uint32_t b);

/* ---- Resources --------------------------------------------------------- */

/* typeId one of 26, 290, 314, 418, 546, 674 or 50, else 3. paramSize not 0:
 * param NULL 4, unreadable 8. The new resource holds one external
 * reference. */
void* qrCreateResource(EngineHandle* engine, uint32_t typeId,
                       const void* param, uint32_t paramSize);
/* Loads a copy of a stored resource from a read callback (NULL: 4). */
void* qrLoadResource(EngineHandle* engine, IoCallback read, void* user);
/* Loads a resource in place from caller memory, which the caller keeps
 * alive and unchanged until the resource is destroyed. data not readable
 * for size bytes (or size 0): 8. */
void* qrLoadResourceFromMemory(EngineHandle* engine, const void* data, uint32_t size);
/* The same over count blocks in order. blocks and sizes must be readable for
 * count entries and every block for its size, else 8 (so a count of 0 or a
 * block of size 0 fails). */
void* qrLoadResourceFromBlocks(EngineHandle* engine, const void* const* blocks,
                               const uint32_t* sizes, uint32_t count);
/* write NULL: 4; bad resource: 2; byte order 3: 4. */
int   qrStoreResource(EngineHandle* engine, void* resource, IoCallback write,
                      void* user, uint32_t flags);
/* Drop or add one external reference; an unknown resource gives 2. */
int   qrReleaseResource(EngineHandle* engine, void* resource);
int   qrRetainResource(EngineHandle* engine, void* resource);
/* No Unicode-to-code pages: 3; bad resource: 2; opcode outside 0, 1,
 * 100-108, 1001-1004: 4; size not 0 with buffer NULL: 4, unreadable: 8.
 * A resource held by a bundle or a recognizer refuses commands with 3. A
 * resource bundle takes only QR_CMD_IMPORT_RESOURCE with a buffer holding
 * one resource handle (size sizeof(void*)), and adds that resource, or each
 * member of a bundle, holding it until the bundle is destroyed. */
int   qrSendResourceCommand(EngineHandle* engine, void* resource, uint32_t opcode,
                            const void* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* QRHR_H */
