// char_classifier.cc - the character classifier resource (resource class 3,
// service slot 21).
//
// The resource manager creates, loads, stores and queries classifiers
// through CharClassifierOps; the class has no commands. A classifier's case
// relations are derived from the character map whenever it is loaded by
// copy and whenever it is stored, so that what is written always follows
// the current map. Building them looks up up to three classes per class:
// without a page index that lookup is a binary search in a sorted copy of
// the alphabet made for the build, so that a build costs O(n log n), not
// the O(n^2) of a linear search per class.
#include "engine/ink/char_classifier.h"

#include <algorithm>
#include <cstring>

#include "engine/core/api.h"
#include "engine/core/bit_util.h"
#include "engine/core/char_map.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/core/type_id.h"

namespace {

// Turns a stream body or a creation parameter into an alphabet with derived lookups, and writes it
// back. Both load entries go through Read, which clears the object, runs ReadBody in stream order
// and hands any failure to Release. A copying load and a store both end up in
// CharClassifier_buildCodeMaps, which finds classes with ClassFinder; an in-place load checks the
// stored relations and uses them where they lie. Sub-model calls find their table by modelType, so
// that field must match the block in model for as long as the block exists.
const StreamReaderOps* In(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}
const StreamWriterOps* Out(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}

CharClassifier* AsClassifier(void* object) { return static_cast<CharClassifier*>(object); }

bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}

// The service slot of each sub-model type.
ServiceSlot ModelSlot(u32 modelType, bool* found) {
    *found = true;
    // Types 2 and 4 have no slot, and neither has 255, the mark for no sub-model. SLOT_SIZE only
    // fills the return value then; callers must test found first.
    switch (modelType) {
        case 0: return SLOT_CLASSIFIER_MODEL0;
        case 1: return SLOT_CLASSIFIER_MODEL1;
        case 3: return SLOT_CLASSIFIER_MODEL3;
        case 5: return SLOT_CLASSIFIER_MODEL5;
        case 6: return SLOT_CLASSIFIER_MODEL6;
        default: *found = false; return SLOT_SIZE;
    }
}

// An unknown type and an empty slot both come back as 0 and so as a null table, which lets callers
// cover the two cases with one test.
const ClassifierModelOps* ModelOps(EngineHandle* engine, u32 modelType) {
    return reinterpret_cast<const ClassifierModelOps*>(
        CharClassifier_modelEntry(engine, modelType, CLASSIFIER_MODEL_TABLE));
}

template <typename Fn>
uintptr_t Address(Fn fn) {
    return reinterpret_cast<uintptr_t>(fn);
}

// The array fields point to const bytes even when the classifier owns them, hence the cast. Null
// is accepted so that a partly loaded classifier can be released field by field.
void FreeOwned(EngineHandle* engine, const void* block) {
    if (block != nullptr) Mem(engine)->free(engine, const_cast<void*>(block));
}

// The sub-model's destruct and its block.
void DropModel(EngineHandle* engine, CharClassifier* c) {
    if (c->model == nullptr) return;
    const ClassifierModelOps* ops = ModelOps(engine, c->modelType);
    // A destruct entry is optional: without one, or without a table, the block is still freed
    // below.
    if (ops != nullptr && ops->destruct != nullptr) ops->destruct(engine, c->model);
    Mem(engine)->free(engine, c->model);
    // Cleared so that a second call returns at once instead of freeing the block again.
    c->model = nullptr;
}

// A new private block of the type's size, constructed for the classifier.
// False (nothing left) when it cannot be allocated or constructed.
bool MakeModel(EngineHandle* engine, CharClassifier* c, const ClassifierModelOps* ops) {
    void* model = Mem(engine)->calloc(engine, ops->privateSize, 0, 0);
    if (model == nullptr) return false;
    // Unlike destruct, construct is required. It runs while c->model is still null, so it has to
    // work on the block it is passed. If it fails, destruct is not called, and construct must
    // itself give back whatever it acquired.
    if (ops->construct == nullptr || !ops->construct(engine, model, c)) {
        Mem(engine)->free(engine, model);
        return false;
    }
    c->model = model;
    return true;
}

// Forgets pointers without freeing them, so it belongs on an object that owns nothing or after the
// frees in Release. The header is left alone, because Release still needs its loadedInPlace flag.
void ClearFields(CharClassifier* c) {
    c->version = 0;
    c->id = 0;
    c->modelType = CHAR_CLASSIFIER_NO_MODEL;
    c->codeCount = 0;
    c->codes = nullptr;
    c->hasPageIndex = 0;
    c->pageIndex = nullptr;
    c->pageCodeCount = 0;
    c->pageCodes = nullptr;
    c->caseKinds = nullptr;
    c->accentedUpperIndex = nullptr;
    c->plainUpperIndex = nullptr;
    c->spaceIndex = CHAR_CLASSIFIER_NO_CLASS;
    c->noBreakSpaceIndex = CHAR_CLASSIFIER_NO_CLASS;
    c->lineFeedIndex = CHAR_CLASSIFIER_NO_CLASS;
    c->model = nullptr;
    c->codeMaps = nullptr;
}

// Everything the classifier holds, given back; the fields cleared.
void Release(EngineHandle* engine, CharClassifier* c) {
    // The sub-model goes first, while modelType still names its table and the arrays it can reach
    // through the classifier still exist.
    DropModel(engine, c);
    // After an in-place load these three arrays lie in the loaded memory and are not the
    // classifier's to free.
    if (c->header.loadedInPlace == 0) {
        FreeOwned(engine, c->codes);
        FreeOwned(engine, c->pageIndex);
        FreeOwned(engine, c->pageCodes);
    }
    // Freed in both modes, since a store gives even an in-place classifier its own block. The
    // kinds and the two index arrays are not freed one by one: they point into this block or into
    // loaded memory.
    FreeOwned(engine, c->codeMaps);
    // ClearFields would reset the type to 255; saving it keeps the number readable after a
    // release, including one that follows a failed load.
    const u8 type = c->modelType;
    ClearFields(c);
    c->modelType = type;
}

// Rounds the kinds up to an even byte count, 5 to 6 while 6 stays 6, so that the 16-bit arrays
// behind them start at an even offset.
u32 KindsBytes(u32 n) { return n + (n & 1); }

// ---- Reading ---------------------------------------------------------------------------

// An array of count elements: mapped in place, or allocated and read.
bool TakeArray(EngineHandle* engine, StreamReader* reader, u32 elementSize, u32 count,
               bool inPlace, const u8** array) {
    if (inPlace) {
        *array = StreamReader_mapArray(engine, reader, elementSize, count);
        return *array != nullptr;
    }
    u32 bytes = 0;
    // The count comes from the stream, so it is checked, and the byte total obtained, before any
    // memory is requested.
    if (!StreamReader_checkArray(engine, reader, elementSize, count, &bytes)) return false;
    // An empty array succeeds and leaves the field as ClearFields set it, null.
    if (bytes == 0) return true;
    u8* copy = static_cast<u8*>(Mem(engine)->alloc(engine, bytes, 0, 0));
    if (copy == nullptr) return false;
    *array = copy;
    // The block is already in the caller's field, so when the read fails Release finds and frees
    // it. Bytes are read raw; wider elements go through readElements with their size.
    return elementSize == 1 ? In(engine)->read(engine, reader, copy, bytes)
                            : In(engine)->readElements(engine, reader, copy, elementSize, count);
}

// A page index whose pages lie inside the page codes, and page codes that
// name classes of the alphabet.
bool CheckPageIndex(const CharClassifier* c) {
    for (u32 page = 0; page < 256; ++page) {
        const u32 start = LoadU16At(c->pageIndex, page);
        // A page needs 256 entries from its start: with 256 page codes a start of 0 passes and 1
        // fails. The sum is 32 bits wide and cannot wrap, as start is at most 65534 here.
        if (start != CHAR_CLASSIFIER_NO_CLASS && start + 256 > c->pageCodeCount) return false;
    }
    for (u32 i = 0; i < c->pageCodeCount; ++i) {
        // CharClassifier_indexOfCode returns these entries without testing them, so a class
        // outside the alphabet has to be caught here.
        const u32 cls = LoadU16At(c->pageCodes, i);
        if (cls != CHAR_CLASSIFIER_NO_CLASS && cls >= c->codeCount) return false;
    }
    return true;
}

// Stored relations used where they lie: kinds 0-3, indexes -1 or classes.
bool CheckStoredRelations(const CharClassifier* c) {
    for (u32 i = 0; i < c->codeCount; ++i) {
        if (c->caseKinds[i] > CHAR_CASE_UPPER) return false;
        for (const u8* indexes : {c->accentedUpperIndex, c->plainUpperIndex}) {
            const i16 v = LoadI16At(indexes, i);
            // Only -1 may be negative: -2 is refused before the cast could turn it into a large
            // unsigned number.
            if (v != -1 && (v < 0 || static_cast<u32>(v) >= c->codeCount)) return false;
        }
    }
    return true;
}

// Serves the in-place load only; the copying load gets the same three fields from
// CharClassifier_buildCodeMaps. The codes and the page index must already be set, since the
// lookups use them.
void CacheSpecialClasses(EngineHandle* engine, CharClassifier* c) {
    c->spaceIndex = CharClassifier_indexOfCode(engine, c, 3);
    c->noBreakSpaceIndex = CharClassifier_indexOfCode(engine, c, 98);
    // With code 3 at class 4 and no code 98, both fields become 4; with neither code, both stay at
    // the no-class value.
    if (c->noBreakSpaceIndex == CHAR_CLASSIFIER_NO_CLASS) c->noBreakSpaceIndex = c->spaceIndex;
    c->lineFeedIndex = CharClassifier_indexOfCode(engine, c, 2);
}

bool ReadBody(EngineHandle* engine, CharClassifier* c, StreamReader* reader, u16 version,
              u32 chunkSize, bool inPlace) {
    const StreamReaderOps* in = In(engine);
    // Version 511 is refused and 512 accepted. There is no upper limit here; the number is passed
    // on to the sub-model's load.
    if (version < CHAR_CLASSIFIER_FIRST_VERSION) return Fail(engine, QR_ERR_INVALID_OPERATION);
    if (!in->readU16Array(engine, reader, &c->id, 1) ||
        !in->read(engine, reader, &c->modelType, 1)) {
        return false;
    }
    // The sub-model's table is settled before any array is taken, so an unusable type fails with
    // nothing allocated. Type 255 has no table and fails here too.
    const ClassifierModelOps* ops = ModelOps(engine, c->modelType);
    const auto load = ops == nullptr ? nullptr : inPlace ? ops->loadInPlace : ops->load;
    if (load == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);

    // The id and the type fill three bytes; the alignment skips the fourth, and the count follows.
    if (!in->align(engine, reader, 4) || !in->readU16Array(engine, reader, &c->codeCount, 1)) {
        return false;
    }
    const u32 n = c->codeCount;
    if (!TakeArray(engine, reader, 2, n, inPlace, &c->codes)) return false;
    if (inPlace) {
        // The order is fixed by the stored form: kinds, padding to an even position, accented
        // indexes, plain indexes. The pointers go straight into loaded memory, so codeMaps stays
        // null.
        if (!TakeArray(engine, reader, 1, n, true, &c->caseKinds) ||
            !in->align(engine, reader, 2) ||
            !TakeArray(engine, reader, 2, n, true, &c->accentedUpperIndex) ||
            !TakeArray(engine, reader, 2, n, true, &c->plainUpperIndex)) {
            return false;
        }
        if (!CheckStoredRelations(c)) return Fail(engine, QR_ERR_IO_FAILURE);
    } else {
        // Rebuilt from the character map below.
        if (!in->skip(engine, reader, n) || !in->align(engine, reader, 2) ||
            !in->skip(engine, reader, 4 * n)) {
            return false;
        }
    }

    u8 flag = 0;
    // Aligning on both sides gives the one-byte flag a four-byte cell of its own.
    if (!in->align(engine, reader, 4) || !in->read(engine, reader, &flag, 1) ||
        !in->align(engine, reader, 4)) {
        return false;
    }
    if (flag != 0) {
        // Any nonzero byte counts as set and is kept as 1, which is also what a later store
        // writes.
        c->hasPageIndex = 1;
        if (!TakeArray(engine, reader, 2, 256, inPlace, &c->pageIndex) ||
            !in->readU32Array(engine, reader, &c->pageCodeCount, 1)) {
            return false;
        }
        if (!TakeArray(engine, reader, 2, c->pageCodeCount, inPlace, &c->pageCodes)) {
            // The count was read before its array, so it is reset rather than left describing
            // entries that are not there.
            c->pageCodeCount = 0;
            return false;
        }
        if (!CheckPageIndex(c)) return Fail(engine, QR_ERR_IO_FAILURE);
    }

    // Made only after the alphabet and page index are in place, so construct can look at them
    // through the classifier. In a copying load the case relations do not exist yet at this point.
    if (!MakeModel(engine, c, ops)) return false;
    // The block already hangs on c->model, so a failed load is cleaned up by DropModel, with
    // destruct, through Release.
    if (!load(engine, c->model, reader, version, chunkSize)) return false;
    if (inPlace) {
        CacheSpecialClasses(engine, c);
        return true;
    }
    // Comes last because it needs the codes and the page index; its failure makes Read release the
    // whole object.
    return CharClassifier_buildCodeMaps(engine, c);
}

bool Read(EngineHandle* engine, void* object, StreamReader* reader, u16 version, u32 chunkSize,
          bool inPlace) {
    CharClassifier* c = AsClassifier(object);
    // Earlier pointers are dropped, not freed, so a load expects an object that owns nothing.
    ClearFields(c);
    c->version = version;
    if (ReadBody(engine, c, reader, version, chunkSize, inPlace)) return true;
    // Release goes by header.loadedInPlace, not by the inPlace argument. Nothing here sets that
    // flag, so it must agree with the argument before the load starts.
    Release(engine, c);
    return false;
}

// ---- Code maps ------------------------------------------------------------------------

// Class lookups during a build: a sorted copy of the alphabet, each entry
// code << 16 | position, so that equal codes keep their first position.
struct ClassFinder {
    EngineHandle* engine;
    CharClassifier* classifier;
    u32* sorted;  // NULL: through the page index
    u32 count;

    // Takes a wider type than a code so that a negative or too large value gives no class instead
    // of wrapping round to some other code.
    u16 operator()(i32 code) const {
        if (code < 0 || code > 0xFFFF) return CHAR_CLASSIFIER_NO_CLASS;
        if (sorted == nullptr) {
            return CharClassifier_indexOfCode(engine, classifier, static_cast<u16>(code));
        }
        // The key has position 0, so the search lands on the lowest position of the code. If code
        // 5 stands at 2 and 7, the entries are 0x00050002 and 0x00050007, the key is 0x00050000
        // and the result is 2, as a scan from the front would give.
        const u32 key = static_cast<u32>(code) << 16;
        const u32* at = std::lower_bound(sorted, sorted + count, key);
        // When the code is absent, lower_bound stops at the next larger code or at the end, so the
        // upper half has to be compared.
        if (at == sorted + count || (*at >> 16) != static_cast<u32>(code)) {
            return CHAR_CLASSIFIER_NO_CLASS;
        }
        return static_cast<u16>(*at & 0xFFFF);
    }
};

}  // namespace

// ---- Class operations ------------------------------------------------------------------

uintptr_t CharClassifier_modelEntry(EngineHandle* engine, u32 modelType, i32 selector) {
    // ModelOps and outside callers share this lookup. Zero stands for every kind of absence, so a
    // caller cannot tell an unknown type from a null entry.
    bool found = false;
    const ServiceSlot slot = ModelSlot(modelType, &found);
    if (!found) return 0;
    const ClassifierModelOps* ops = Service<ClassifierModelOps>(engine, slot);
    if (ops == nullptr) return 0;
    switch (selector) {
        case CLASSIFIER_MODEL_TABLE: return reinterpret_cast<uintptr_t>(ops);
        case CLASSIFIER_MODEL_PRIVATE_SIZE: return ops->privateSize;
        case CLASSIFIER_MODEL_CONSTRUCT: return Address(ops->construct);
        case CLASSIFIER_MODEL_DESTRUCT: return Address(ops->destruct);
        case CLASSIFIER_MODEL_LOAD: return Address(ops->load);
        case CLASSIFIER_MODEL_LOAD_IN_PLACE: return Address(ops->loadInPlace);
        case CLASSIFIER_MODEL_STORED_SIZE: return Address(ops->storedSize);
        case CLASSIFIER_MODEL_STORE: return Address(ops->store);
        default: return 0;
    }
}

bool CharClassifier_construct(EngineHandle* engine, void* classifier, u32 subtype,
                              const void* param, u32 paramSize) {
    CharClassifier* c = AsClassifier(classifier);
    // Runs before the parameter checks, so a refused construction leaves no stray pointers for a
    // later destruct to free.
    ClearFields(c);
    if (subtype != 0) return Fail(engine, QR_ERR_INVALID_VALUE);
    if (paramSize == 0) return true;
    if (paramSize != 5 || param == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
    // {u8 type, u32 private size}, packed, in host order.
    const u8* bytes = static_cast<const u8*>(param);
    const u8 type = bytes[0];
    // The size starts at byte 1 because the parameter has no padding, so it is fetched through the
    // byte accessor rather than a struct.
    const u32 privateSize = LoadU32At(bytes + 1, 0);
    const ClassifierModelOps* ops = ModelOps(engine, type);
    if (ops == nullptr || ops->privateSize != privateSize)
        return Fail(engine, QR_ERR_INVALID_VALUE);
    // Set before MakeModel so that the sub-model's construct already sees its type in the
    // classifier; taken back below if that fails.
    c->modelType = type;
    if (MakeModel(engine, c, ops)) return true;
    c->modelType = CHAR_CLASSIFIER_NO_MODEL;
    return false;
}

void CharClassifier_destruct(EngineHandle* engine, void* classifier) {
    Release(engine, AsClassifier(classifier));
}

bool CharClassifier_load(EngineHandle* engine, void* classifier, StreamReader* reader,
                         u16 version, u32 chunkSize) {
    return Read(engine, classifier, reader, version, chunkSize, false);
}

bool CharClassifier_loadInPlace(EngineHandle* engine, void* classifier, StreamReader* reader,
                                u16 version, u32 chunkSize) {
    return Read(engine, classifier, reader, version, chunkSize, true);
}

// Names the form this code writes. The version field of a classifier, which tells what it was
// loaded from, plays no part.
u16 CharClassifier_version(EngineHandle* /*engine*/, void* /*classifier*/) {
    return CHAR_CLASSIFIER_VERSION;
}

u32 CharClassifier_storedSize(EngineHandle* engine, void* classifier, u32 /*storeFlags*/) {
    const CharClassifier* c = AsClassifier(classifier);
    // 64-bit arithmetic lets the total be compared with the 32-bit limit at the end without having
    // wrapped.
    const u64 n = c->codeCount;
    // For n = 5: 6 + 35 + 1 = 42, rounded up to 44, plus 4 for the flag and its padding makes 48.
    // This must stay in step with the writes in CharClassifier_store.
    u64 size = ((6 + 7 * n + (n & 1) + 3) & ~static_cast<u64>(3)) + 4;
    // 512 bytes of page starts and 4 for the count, then 2 for each page code.
    if (c->hasPageIndex != 0) size += 516 + 2 * static_cast<u64>(c->pageCodeCount);
    if (c->model != nullptr) {
        const ClassifierModelOps* ops = ModelOps(engine, c->modelType);
        // 0xFFFFFFFF marks a size that cannot be given; it is also the answer when the sub-model
        // reports it or the total reaches it.
        if (ops == nullptr || ops->storedSize == nullptr) return 0xFFFFFFFFu;
        const u32 model = ops->storedSize(engine, c->model);
        if (model == 0xFFFFFFFFu) return 0xFFFFFFFFu;
        size += model;
    }
    return size < 0xFFFFFFFFu ? static_cast<u32>(size) : 0xFFFFFFFFu;
}

bool CharClassifier_store(EngineHandle* engine, void* classifier, StreamWriter* writer,
                          u32 /*storeFlags*/) {
    CharClassifier* c = AsClassifier(classifier);
    // Checked before the rebuild and the first write, so a sub-model that cannot be stored fails
    // with the stream untouched.
    const ClassifierModelOps* ops = c->model == nullptr ? nullptr : ModelOps(engine, c->modelType);
    if (c->model != nullptr && (ops == nullptr || ops->store == nullptr)) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    // The stored relations follow the current character map.
    if (!CharClassifier_buildCodeMaps(engine, c)) return false;
    // From here the relations of an in-place classifier lie in its own codeMaps block, while its
    // codes and page index remain in loaded memory.
    const StreamWriterOps* out = Out(engine);
    const u32 n = c->codeCount;
    auto u16s = [&](const u8* array, u32 count) {
        return out->writeU16Array(engine, writer, reinterpret_cast<const u16*>(array), count);
    };
    // The chain stops at the first failed write. Its order and alignments mirror ReadBody step by
    // step, so a change on one side needs the same change on the other.
    bool ok = out->write16A(engine, writer, c->id) && out->write8A(engine, writer, c->modelType) &&
              out->align(engine, writer, 4) && out->write16A(engine, writer, n) &&
              u16s(c->codes, n) && out->write(engine, writer, c->caseKinds, n) &&
              out->align(engine, writer, 2) && u16s(c->accentedUpperIndex, n) &&
              u16s(c->plainUpperIndex, n) && out->align(engine, writer, 4) &&
              out->write8A(engine, writer, c->hasPageIndex) && out->align(engine, writer, 4);
    if (ok && c->hasPageIndex != 0) {
        ok = u16s(c->pageIndex, 256) && out->write32A(engine, writer, c->pageCodeCount) &&
             u16s(c->pageCodes, c->pageCodeCount);
    }
    // The sub-model's body comes last because ReadBody gives the reader to its load only after
    // everything else is read.
    if (ok && c->model != nullptr) ok = ops->store(engine, c->model, writer);
    return ok;
}

i32 CharClassifier_getAttribute(EngineHandle* engine, void* classifier, u32 key, u32 property,
                                void* out) {
    // The handle is tested before any field of it is read.
    if (!Api(engine)->isResource(engine, classifier)) {
        RecordError(engine, QR_ERR_INVALID_HANDLE);
        return -1;
    }
    const CharClassifier* c = AsClassifier(classifier);
    // The top byte of the key is the scope; for scope 2 the lower 24 bits carry a resource type
    // id.
    const u32 scope = key >> 24;
    // The answer is put together here first, so size queries and real copies run through the same
    // checks.
    u8 value[4];
    u32 size = 0;
    if (scope == 0) {
        if (property == 3) {
            const u8 t = c->modelType;
            // A classifier without sub-model has type 255 and falls into the last group, 1434.
            const u32 family = (t == 0 || t == 5) ? 1306u : (t == 2 || t == 3) ? 1562u : 1434u;
            std::memcpy(value, &family, 4);
            size = 4;
        } else {
            value[0] = c->modelType;
            size = 1;
        }
    } else if (scope == 2) {
        const u32 type = key & 0xFFFFFF;
        if (TypeId_kind(type) != TYPE_KIND_RESOURCE ||
            TypeId_class(type) != RESOURCE_CLASS_CHAR_CLASSIFIER) {
            RecordError(engine, QR_ERR_INCOMPATIBLE_VALUE);
            return -1;
        }
        u16 v = 0;
        // The low byte picks the attribute and the upper bits may carry an index: 543 is 31 + 2 *
        // 256 and asks for the code of class 2.
        switch (property & 0xFF) {
            case 30: v = c->codeCount; break;
            case 31: {
                const u32 index = property >> 8;
                if (index >= c->codeCount) {
                    RecordError(engine, QR_ERR_INVALID_VALUE);
                    return -1;
                }
                v = LoadU16At(c->codes, index);
                break;
            }
            case 105: v = c->id; break;
            default: RecordError(engine, QR_ERR_INVALID_VALUE); return -1;
        }
        std::memcpy(value, &v, 2);
        size = 2;
    } else if (scope == 1 || scope == 3) {
        RecordError(engine, QR_ERR_INCOMPATIBLE_VALUE);
        return -1;
    } else {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    // A size query still fails with -1 for a bad key or class index, because those tests have
    // already run.
    if (out == nullptr) return static_cast<i32>(size);
    if (!Api(engine)->isWritable(out, size)) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return -1;
    }
    std::memcpy(out, value, size);
    return static_cast<i32>(size);
}

u16 CharClassifier_indexOfCode(EngineHandle* /*engine*/, CharClassifier* c, u16 code) {
    if (c->hasPageIndex != 0) {
        // The high byte picks the page and the low byte the entry in it. For code 0x0141, if page
        // 1 starts at 256, the entry is 256 + 65 = 321. CheckPageIndex guarantees at load that
        // this lies inside pageCodes.
        const u16 start = LoadU16At(c->pageIndex, code >> 8);
        if (start == CHAR_CLASSIFIER_NO_CLASS) return CHAR_CLASSIFIER_NO_CLASS;
        return LoadU16At(c->pageCodes, static_cast<u32>(start) + (code & 0xFF));
    }
    for (u32 i = 0; i < c->codeCount; ++i) {
        // The count is 16 bits wide, so a position is at most 65534 and cannot be mistaken for the
        // no-class value.
        if (LoadU16At(c->codes, i) == code) return static_cast<u16>(i);
    }
    return CHAR_CLASSIFIER_NO_CLASS;
}

u8 CharClassifier_hasPageIndex(EngineHandle* /*engine*/, CharClassifier* c) {
    return c->hasPageIndex;
}

// Speaks of the codes and the page index; the case relations may still be in a block the
// classifier owns, as after a store.
u8 CharClassifier_isLoadedInPlace(EngineHandle* /*engine*/, CharClassifier* c) {
    return c->header.loadedInPlace;
}

// Builds into a new block and touches the classifier only after both allocations have succeeded.
// It needs just the codes and the page index, not the earlier relations.
bool CharClassifier_buildCodeMaps(EngineHandle* engine, CharClassifier* c) {
    const u32 n = c->codeCount;
    u8* block = nullptr;
    ClassFinder classOf{engine, c, nullptr, n};
    if (n > 0) {
        // For n = 5 the block has 26 bytes: kinds at 0 to 5 with one pad byte, accented indexes at
        // 6 to 15, plain indexes at 16 to 25.
        block = static_cast<u8*>(Mem(engine)->alloc(engine, KindsBytes(n) + 4 * n, 0, 0));
        if (block == nullptr) return false;
        if (c->hasPageIndex == 0) {
            // Temporary, and needed only without a page index; left null, it sends ClassFinder to
            // the page index.
            classOf.sorted = static_cast<u32*>(Mem(engine)->alloc(engine, 4 * n, 0, 0));
            if (classOf.sorted == nullptr) {
                Mem(engine)->free(engine, block);
                return false;
            }
            for (u32 i = 0; i < n; ++i)
                classOf.sorted[i] = static_cast<u32>(LoadU16At(c->codes, i)) << 16 | i;
            std::sort(classOf.sorted, classOf.sorted + n);
        }
    }
    u8* kinds = block;
    u8* accented = block == nullptr ? nullptr : block + KindsBytes(n);
    u8* plain = accented == nullptr ? nullptr : accented + 2 * n;
    const CharMapOps* map = CharMapService(engine);
    for (u32 i = 0; i < n; ++i) {
        const u16 code = LoadU16At(c->codes, i);
        const i32 other = map->otherCase(engine, code);
        u8 kind = CHAR_CASE_NONE;
        u16 accentedUpper = CHAR_CLASSIFIER_NO_CLASS;
        u16 plainUpper = CHAR_CLASSIFIER_NO_CLASS;
        if (other == -1) {
            // Not a cased letter.
        } else if (map->isUpperCase(engine, code)) {
            // An upper-case letter refers to its base letter through the plain index; its accented
            // index stays empty.
            if (map->hasBaseLetter(engine, code)) {
                kind = CHAR_CASE_UPPER_WITH_BASE;
                plainUpper = classOf(map->baseLetter(engine, code));
            } else {
                kind = CHAR_CASE_UPPER;
            }
        } else {
            kind = CHAR_CASE_LOWER;
            const u16 upper = static_cast<u16>(other);
            // Here other is the upper-case partner. If the map pairs é with É and gives É the base
            // E, the class of é gets É as accented and E as plain; an e paired with E gets only
            // the plain index.
            if (map->hasBaseLetter(engine, upper)) {
                accentedUpper = classOf(upper);
                plainUpper = classOf(map->baseLetter(engine, upper));
            } else {
                plainUpper = classOf(upper);
            }
        }
        kinds[i] = kind;
        // A letter missing from the alphabet is stored as 0xFFFF, which the signed accessors read
        // back as -1.
        StoreU16At(accented, i, accentedUpper);
        StoreU16At(plain, i, plainUpper);
    }
    if (n & 1) kinds[n] = 0;
    // These lookups still use the sorted copy, so they must come before it is freed.
    c->spaceIndex = classOf(3);
    c->noBreakSpaceIndex = classOf(98);
    if (c->noBreakSpaceIndex == CHAR_CLASSIFIER_NO_CLASS) c->noBreakSpaceIndex = c->spaceIndex;
    c->lineFeedIndex = classOf(2);
    FreeOwned(engine, classOf.sorted);

    // No failure is possible after this point, so the old block can go. The three pointers below
    // must change along with it, or they would lead into freed memory.
    FreeOwned(engine, c->codeMaps);
    c->codeMaps = block;
    c->caseKinds = kinds;
    c->accentedUpperIndex = accented;
    c->plainUpperIndex = plain;
    return true;
}

// This accessor and the three after it do no range check; the caller keeps i below the class
// count.
u16 CharClassifier_codeAt(const CharClassifier* c, u32 i) { return LoadU16At(c->codes, i); }
u8 CharClassifier_caseKindAt(const CharClassifier* c, u32 i) { return c->caseKinds[i]; }
i16 CharClassifier_accentedUpperAt(const CharClassifier* c, u32 i) {
    return LoadI16At(c->accentedUpperIndex, i);
}
i16 CharClassifier_plainUpperAt(const CharClassifier* c, u32 i) {
    return LoadI16At(c->plainUpperIndex, i);
}

// Slot 21.
const CharClassifierOps kCharClassifierOps = {
    {
        static_cast<u32>(sizeof(CharClassifier)),
        CharClassifier_construct,
        CharClassifier_destruct,
        CharClassifier_load,
        CharClassifier_loadInPlace,
        CharClassifier_version,
        CharClassifier_storedSize,
        CharClassifier_store,
        nullptr,  // no commands
        CharClassifier_getAttribute,
    },
    CharClassifier_indexOfCode,
    CharClassifier_hasPageIndex,
    CharClassifier_isLoadedInPlace,
};
