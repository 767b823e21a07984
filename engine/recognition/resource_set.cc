// resource_set.cc - a recognizer's attached resources and recognition
// parameters (service slot 52): attach, detach, count and at, with the
// expansion of bundles and its rollback. The build is pipeline_builder.cc.
//
// Every resource the set holds carries one internal reference of the set
// (ResourceOps retainInternal), so releasing one may destroy it: the set
// drops a reference only after it is done with the resource, and tells the
// engine that was given it first. The lexicon and the lexical unit are
// asked their state through their kinds' service slots, so that a program
// without the lexicon family links without them.
#include "engine/recognition/resource_set.h"

#include <cstring>

#include "engine/core/property_registry.h"
#include "engine/ink/char_classifier.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexical_unit.h"
#include "engine/linguistic/lexicon.h"
#include "engine/recognition/composite_resource.h"
#include "engine/recognition/engine_classes.h"
#include "engine/recognition/pipeline_component.h"

namespace {

ResourceSet* AsSet(void* object) { return static_cast<ResourceSet*>(object); }

const ResourceOps* Resources(EngineHandle* engine) {
    return Service<ResourceOps>(engine, SLOT_RESOURCES);
}

bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}

// Reads the class through a ResourceHeader, so every resource passed in must start with one. The
// class decides which of the casts below is valid.
u8 ClassOf(const void* resource) {
    return static_cast<const ResourceHeader*>(resource)->resourceClass;
}

const KnowledgeResource* Knowledge(const void* resource) {
    return static_cast<const KnowledgeResource*>(resource);
}

// Valid only for a composite whose sub-kind is a bundle, because detail is cast without a check.
// AttachOne tests CompositeResource_isBundle first, and set->bundles is filled by AttachBundle
// alone, so its entries qualify. The result refers into the bundle itself and is usable only while
// the bundle lives.
const HandleVector& MembersOf(const void* bundle) {
    const auto* composite = static_cast<const CompositeResource*>(bundle);
    return static_cast<const ResourceBundle*>(composite->detail)->members;
}

// Compares handles by identity, not content. On a miss *index is left as it was, and index may be
// null when only the answer matters.
bool Find(const HandleVector& vector, const void* item, u32* index) {
    for (u32 i = 0; i < vector.count; ++i) {
        if (vector.items[i] == item) {
            if (index != nullptr) *index = i;
            return true;
        }
    }
    return false;
}

// Closes the gap so that the remaining items keep their order. With 4 items and index 1, the 2
// handles after it move down; with the last index, 0 bytes move. The index must be below count,
// and the caller still has to drop the reference on the handle taken out.
void RemoveAt(HandleVector* vector, u32 index) {
    std::memmove(vector->items + index, vector->items + index + 1,
                 (vector->count - index - 1) * sizeof(void*));
    --vector->count;
}

// Frees only the array, so the references on the items must already be dropped. Resetting the
// vector afterwards leaves it empty and usable, with no pointer to the freed block.
void FreeVector(EngineHandle* engine, HandleVector* vector) {
    if (vector->items != nullptr) Mem(engine)->free(engine, vector->items);
    HandleVector_init(vector);
}

bool OwnsEngine(const ResourceSet* set) {
    return set->inputEngine != nullptr || set->recognitionEngine != nullptr;
}

// ---- Telling the engines ------------------------------------------------------------

void ClassifierLeaves(EngineHandle* engine, ResourceSet* set) {
    // The engine exists only after a build, so without one there is nobody to tell. The same holds
    // for the two functions that follow.
    if (set->inputEngine != nullptr) {
        InputEngine_class(set->inputEngine)->setClassifier(engine, set->inputEngine, nullptr);
    }
}
void SubsetLeaves(EngineHandle* engine, ResourceSet* set) {
    if (set->inputEngine != nullptr) {
        InputEngine_class(set->inputEngine)->setSubset(engine, set->inputEngine, nullptr);
    }
}
void SingleValueLeaves(EngineHandle* engine, ResourceSet* set) {
    if (set->recognitionEngine != nullptr) {
        RecognitionEngine_class(set->recognitionEngine)
            ->setSingleValue(engine, set->recognitionEngine, nullptr);
    }
}

using LeaveFn = void (*)(EngineHandle*, ResourceSet*);

// Puts resource (which may be NULL) in a single field, the engine told and
// the old one released.
void Replace(EngineHandle* engine, ResourceSet* set, void** field, void* resource, LeaveFn leave) {
    // The order matters: the new resource is retained before the old one is let go, and the engine
    // is given null while the old resource is still alive. The release comes last because it may
    // destroy the old resource. If the field was empty, the engine is not called at all.
    void* old = *field;
    if (resource != nullptr) Resources(engine)->retainInternal(engine, resource);
    *field = resource;
    if (old != nullptr) {
        leave(engine, set);
        Resources(engine)->releaseInternal(engine, old);
    }
}

// Takes knowledge item index out: out of the recognition engine (its last
// item that is this one), out of the vector, then released.
void RemoveKnowledgeAt(EngineHandle* engine, ResourceSet* set, u32 index) {
    // The handle is copied out first because RemoveAt overwrites its place in the vector, while
    // the final release still needs it.
    void* item = set->knowledge.items[index];
    void* rec = set->recognitionEngine;
    // An engine class may come without the knowledge functions; attachKnowledge being null is
    // taken to mean that the engine keeps no knowledge items to search.
    if (rec != nullptr && RecognitionEngine_class(rec)->attachKnowledge != nullptr) {
        const RecognitionEngineClass* cls = RecognitionEngine_class(rec);
        // Searches from the end and stops at the first match, so one call removes one entry from
        // the engine. The decrement inside the test lets the unsigned index reach 0 without
        // wrapping, and a count of 0 skips the loop.
        for (u32 i = cls->knowledgeCount(engine, rec); i-- > 0;) {
            if (cls->knowledgeAt(engine, rec, i) == item) {
                cls->detachKnowledgeAt(engine, rec, i);
                break;
            }
        }
    }
    RemoveAt(&set->knowledge, index);
    Resources(engine)->releaseInternal(engine, item);
}

// Looks at what is attached directly, including members that a bundle brought in. A bundle member
// that was passed over at attach, or replaced since, is not held, although its bundle is.
bool Holds(const ResourceSet* set, const void* resource) {
    return resource == set->classifier || resource == set->subset ||
           resource == set->singleValue || Find(set->knowledge, resource, nullptr) ||
           Find(set->bundles, resource, nullptr);
}

// Whether a lexicon or lexical unit is compiled (state 2), asked through
// its kind's slot.
bool IsCompiled(EngineHandle* engine, const KnowledgeResource* k) {
    // Callers pass only a lexicon or a lexical unit, so whatever is not a lexicon is asked as a
    // lexical unit. If the kind's service is absent, the answer is false and the attach is
    // refused.
    if (k->kind == KNOWLEDGE_KIND_LEXICON) {
        const LexiconOps* ops = Service<LexiconOps>(engine, SLOT_LEXICON_KIND);
        return ops != nullptr && ops->getState(engine, k->body) == LEXICON_COMPILED;
    }
    const LexicalUnitOps* ops = Service<LexicalUnitOps>(engine, SLOT_LEXICAL_UNIT_KIND);
    return ops != nullptr && ops->getState(engine, k->body) == LEXICAL_UNIT_COMPILED;
}

bool AttachBundle(EngineHandle* engine, ResourceSet* set, void* bundle);

// Attaches one resource that is not a bundle member of another kind.
bool AttachOne(EngineHandle* engine, ResourceSet* set, void* resource) {
    // Attaching something twice succeeds without a second entry or a second reference. A handle
    // therefore occurs at most once in the knowledge and bundle vectors, which is why detaching
    // can stop at the first match.
    if (Holds(set, resource)) return true;
    switch (ClassOf(resource)) {
        case RESOURCE_CLASS_CHAR_CLASSIFIER:
            if (!ResourceSet_canAttach(engine, set, resource)) {
                return Fail(engine, QR_ERR_INCOMPATIBLE_VALUE);
            }
            Replace(engine, set, &set->classifier, resource, ClassifierLeaves);
            return true;
        case RESOURCE_CLASS_KNOWLEDGE: {
            const KnowledgeResource* k = Knowledge(resource);
            switch (k->kind) {
                case KNOWLEDGE_KIND_SUBSET:
                    Replace(engine, set, &set->subset, resource, SubsetLeaves);
                    return true;
                case KNOWLEDGE_KIND_SINGLE_VALUE:
                    Replace(engine, set, &set->singleValue, resource, SingleValueLeaves);
                    return true;
                case KNOWLEDGE_KIND_LEXICON:
                case KNOWLEDGE_KIND_LEXICAL_UNIT:
                    // Only these two kinds have to be compiled first. ResourceSet_canAttach does
                    // not look at this state, so an uncompiled lexicon passes there and is refused
                    // here.
                    if (!IsCompiled(engine, k)) return Fail(engine, QR_ERR_INVALID_OPERATION);
                    [[fallthrough]];
                case KNOWLEDGE_KIND_CLASS_BIGRAM:
                    // Append first, retain second: if the array cannot grow, no reference has been
                    // taken that would have to be given back.
                    if (!ResourceBundle_appendItem(engine, &set->knowledge, resource)) return false;
                    Resources(engine)->retainInternal(engine, resource);
                    return true;
                default: return Fail(engine, QR_ERR_INCOMPATIBLE_VALUE);
            }
        }
        case RESOURCE_CLASS_COMPOSITE:
            if (!CompositeResource_isBundle(resource)) {
                return Fail(engine, QR_ERR_INCOMPATIBLE_VALUE);
            }
            // The bundle's members come back through AttachOne one at a time. Since a bundle never
            // lists a bundle, this goes only one level deep.
            return AttachBundle(engine, set, resource);
        default: return Fail(engine, QR_ERR_INCOMPATIBLE_VALUE);
    }
}

// What the set held before a bundle attach, kept alive by a reference of
// the snapshot's own, so that a replaced resource can come back.
struct Snapshot {
    void* classifier;
    void* subset;
    void* singleValue;
    u32 knowledgeCount;
};

// A field that still has its old value is left alone; putting the same resource back would
// needlessly take it away from the engine.
void Restore(EngineHandle* engine, ResourceSet* set, void** field, void* old, LeaveFn leave) {
    if (*field != old) Replace(engine, set, field, old, leave);
}

// Attaches each acceptable member, then the bundle itself; on a failure
// every change the attach made is undone: members it added leave, and
// resources its members replaced come back.
bool AttachBundle(EngineHandle* engine, ResourceSet* set, void* bundle) {
    const Snapshot snap{set->classifier, set->subset, set->singleValue, set->knowledge.count};
    void* const held[] = {snap.classifier, snap.subset, snap.singleValue};
    // Without these references, a member that replaces the classifier could drop the last
    // reference on the old one, and the rollback would then put a destroyed resource back in the
    // field.
    for (void* r : held) {
        if (r != nullptr) Resources(engine)->retainInternal(engine, r);
    }
    const HandleVector& members = MembersOf(bundle);
    bool ok = true;
    for (u32 i = 0; ok && i < members.count; ++i) {
        void* member = members.items[i];
        // A member that the set does not accept is passed over and does not fail the bundle. One
        // that is accepted but then fails, such as an uncompiled lexicon, ends the loop and undoes
        // the whole attach. When a bundle has two acceptable classifiers, the later one replaces
        // the earlier and stays.
        if (ResourceSet_canAttach(engine, set, member)) ok = AttachOne(engine, set, member);
    }
    if (ok) {
        ok = ResourceBundle_appendItem(engine, &set->bundles, bundle);
        if (ok) Resources(engine)->retainInternal(engine, bundle);
    }
    if (!ok) {
        // Takes the added items off the end. With 2 items before and 3 added, indexes 4, 3 and 2
        // leave and the first 2 are untouched. A member that was already attached was not appended
        // again, so it survives the rollback.
        while (set->knowledge.count > snap.knowledgeCount) {
            RemoveKnowledgeAt(engine, set, set->knowledge.count - 1);
        }
        Restore(engine, set, &set->classifier, snap.classifier, ClassifierLeaves);
        Restore(engine, set, &set->subset, snap.subset, SubsetLeaves);
        Restore(engine, set, &set->singleValue, snap.singleValue, SingleValueLeaves);
    }
    // Uses the handles saved at the start, not the fields, which may have changed since. This runs
    // on success and on failure, after any restoring, so that each temporary reference is dropped
    // once.
    for (void* r : held) {
        if (r != nullptr) Resources(engine)->releaseInternal(engine, r);
    }
    return ok;
}

// Detaches a resource the set holds that is not a bundle.
void DetachHeld(EngineHandle* engine, ResourceSet* set, void* resource) {
    // Each branch takes the resource out of the engine before releasing it, by way of Replace or
    // RemoveKnowledgeAt. A resource found in none of the places is ignored; bundles are handled in
    // ResourceSet_detach.
    u32 index = 0;
    if (resource == set->classifier) {
        Replace(engine, set, &set->classifier, nullptr, ClassifierLeaves);
    } else if (resource == set->subset) {
        Replace(engine, set, &set->subset, nullptr, SubsetLeaves);
    } else if (Find(set->knowledge, resource, &index)) {
        RemoveKnowledgeAt(engine, set, index);
    } else if (resource == set->singleValue) {
        Replace(engine, set, &set->singleValue, nullptr, SingleValueLeaves);
    }
}

// ---- Parameters 5, 11, 12, 207, 208, 13, 14 --------------------------------------------

// Parameters change only while the set owns no engine (3).
bool Frozen(EngineHandle* engine, const ResourceSet* set) {
    if (!OwnsEngine(set)) return false;
    RecordError(engine, QR_ERR_INVALID_OPERATION);
    return true;
}

u8 ByteOr(const void* value, u8 defaultValue) {
    return value == nullptr ? defaultValue : *static_cast<const u8*>(value);
}

// These two stand in for property 5, which can be neither set nor read through the table. They
// record no error of their own.
bool Refuse(EngineHandle*, void*, const void*) { return false; }
bool RefuseGet(EngineHandle*, void*, void*) { return false; }

// Keeps only the upper four bits. A null value stands for the default 0x40, stored as 4 and read
// back as 0x40; a value of 0x4F also reads back as 0x40.
bool Set11(EngineHandle* engine, void* object, const void* value) {
    ResourceSet* set = AsSet(object);
    if (Frozen(engine, set)) return false;
    set->nibble11 = static_cast<u8>(ByteOr(value, 0x40) >> 4);
    return true;
}
bool Get11(EngineHandle*, void* object, void* out) {
    *static_cast<u8*>(out) = static_cast<u8>(AsSet(object)->nibble11 << 4);
    return true;
}

// Keeps only the top two bits, so values read back in steps of 0x40. The default 0xC0 is stored as
// 3, and 0x7F is stored as 1 and reads back as 0x40.
bool Set12(EngineHandle* engine, void* object, const void* value) {
    ResourceSet* set = AsSet(object);
    if (Frozen(engine, set)) return false;
    set->bits12 = static_cast<u8>(ByteOr(value, 0xC0) >> 6);
    return true;
}
bool Get12(EngineHandle*, void* object, void* out) {
    *static_cast<u8*>(out) = static_cast<u8>(AsSet(object)->bits12 << 6);
    return true;
}

bool Set207(EngineHandle* engine, void* object, const void* value) {
    ResourceSet* set = AsSet(object);
    if (Frozen(engine, set)) return false;
    constexpr i32 kDefault[4] = {-1, -1, -1, -1};
    // A non-null value must point to the full 16 bytes given for this property in kProperties. The
    // copy is by bytes, so the caller's buffer needs no particular alignment.
    std::memcpy(set->words207, value != nullptr ? value : kDefault, sizeof set->words207);
    return true;
}
bool Get207(EngineHandle*, void* object, void* out) {
    std::memcpy(out, AsSet(object)->words207, sizeof(ResourceSet::words207));
    return true;
}

bool Set208(EngineHandle* engine, void* object, const void* value) {
    ResourceSet* set = AsSet(object);
    if (Frozen(engine, set)) return false;
    // The default differs from that of 207: the first two words are 0 and the other three are -1,
    // 20 bytes in all.
    constexpr i32 kDefault[5] = {0, 0, -1, -1, -1};
    std::memcpy(set->words208, value != nullptr ? value : kDefault, sizeof set->words208);
    return true;
}
bool Get208(EngineHandle*, void* object, void* out) {
    std::memcpy(out, AsSet(object)->words208, sizeof(ResourceSet::words208));
    return true;
}

bool Set13(EngineHandle* engine, void* object, const void* value) {
    ResourceSet* set = AsSet(object);
    if (Frozen(engine, set)) return false;
    set->value13 = ByteOr(value, 128);
    return true;
}
bool Get13(EngineHandle*, void* object, void* out) {
    *static_cast<u8*>(out) = AsSet(object)->value13;
    return true;
}

bool Set14(EngineHandle* engine, void* object, const void* value) {
    ResourceSet* set = AsSet(object);
    if (Frozen(engine, set)) return false;
    set->value14 = ByteOr(value, 128);
    return true;
}
bool Get14(EngineHandle*, void* object, void* out) {
    *static_cast<u8*>(out) = AsSet(object)->value14;
    return true;
}

// The second number of each record is the value's size in bytes and has to match what its
// functions copy. The array's length is fixed by the constant, so raising the constant without
// adding a record would leave a zeroed entry, whose null setter the constructor would call.
constexpr PropertyRecord kProperties[RESOURCE_SET_PROPERTY_COUNT] = {
    {5, 1, Refuse, RefuseGet}, {11, 1, Set11, Get11}, {12, 1, Set12, Get12},
    {207, 16, Set207, Get207}, {208, 20, Set208, Get208}, {13, 1, Set13, Get13},
    {14, 1, Set14, Get14},
};

u32 PropertyCount(EngineHandle*, void*) { return RESOURCE_SET_PROPERTY_COUNT; }
const PropertyRecord* PropertyTable(EngineHandle*, void*) { return kProperties; }
constexpr PropertyListInterface kPropertyList = {PropertyCount, PropertyTable};

constexpr AttachInterface kAttach = {
    ResourceSet_canAttach, ResourceSet_attach, ResourceSet_contains,
    ResourceSet_detach,    ResourceSet_count,  ResourceSet_at,
};

// The byte at an offset of a classifier's sub-model data; 0 beyond its
// private block, or without a sub-model.
u8 ModelByte(EngineHandle* engine, const CharClassifier* c, u32 offset) {
    if (c->model == nullptr) return 0;
    const uintptr_t size =
        CharClassifier_modelEntry(engine, c->modelType, CLASSIFIER_MODEL_PRIVATE_SIZE);
    // The size is looked up for the classifier's own model type, and the offset is checked against
    // it before the read, so a block too short to contain the byte counts as 0.
    return offset < size ? static_cast<const u8*>(c->model)[offset] : 0;
}

}  // namespace

// ---- The class ------------------------------------------------------------------------------

bool ResourceSet_construct(EngineHandle* engine, void* object, const void* arg) {
    if (!Object_rootInit(engine, object, arg)) return false;
    ResourceSet* set = AsSet(object);
    HandleVector_init(&set->bundles);
    HandleVector_init(&set->knowledge);
    set->classifier = nullptr;
    set->subset = nullptr;
    set->inputEngine = nullptr;
    set->singleValue = nullptr;
    set->recognitionEngine = nullptr;
    set->creationA = 0;
    set->restricted = 0;
    const auto* span = static_cast<const ByteSpan*>(arg);
    // The creation argument is optional and may be short: no bytes leave both fields 0, one byte
    // sets creationA only, and bytes after the second are ignored.
    const ptrdiff_t bytes = span != nullptr ? span->end - span->begin : 0;
    if (bytes >= 1) set->creationA = span->begin[0];
    if (bytes >= 2) set->restricted = span->begin[1];
    set->modeValue = 0;
    // A null value makes each setter store its default. This must come after the two engine fields
    // are cleared, since the setters refuse while the set owns an engine. The false returned for
    // property 5 is expected and ignored.
    for (const PropertyRecord& p : kProperties) p.set(engine, object, nullptr);
    return true;
}

void ResourceSet_destruct(EngineHandle* engine, void* object) {
    ResourceSet* set = AsSet(object);
    const ObjectOps* objects = Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
    void* rec = set->recognitionEngine;
    // The field is cleared before the engine is destroyed, and both engines go before the
    // resources they were given. The removals below then find no engine to tell and only drop the
    // set's references.
    set->recognitionEngine = nullptr;
    objects->destroy(engine, rec);
    void* in = set->inputEngine;
    set->inputEngine = nullptr;
    objects->destroy(engine, in);
    Replace(engine, set, &set->classifier, nullptr, ClassifierLeaves);
    Replace(engine, set, &set->subset, nullptr, SubsetLeaves);
    while (set->knowledge.count > 0) RemoveKnowledgeAt(engine, set, set->knowledge.count - 1);
    FreeVector(engine, &set->knowledge);
    Replace(engine, set, &set->singleValue, nullptr, SingleValueLeaves);
    // The members that came with the bundles have already left through the fields and the
    // knowledge vector, each with its own reference of the set. What remains is the one reference
    // on each bundle.
    for (u32 i = 0; i < set->bundles.count; ++i) {
        Resources(engine)->releaseInternal(engine, set->bundles.items[i]);
    }
    FreeVector(engine, &set->bundles);
    Object_rootFini(engine, object);
}

const void* ResourceSet_queryInterface(EngineHandle* /*engine*/, void* /*object*/, u32 number) {
    // The tables are constant and shared by all sets, so the caller gets a pointer that it must
    // not free.
    if (number == INTERFACE_ATTACH) return &kAttach;
    if (number == INTERFACE_PROPERTY_LIST) return &kPropertyList;
    return nullptr;
}

// ---- The AttachInterface -----------------------------------------------------------------

bool ResourceSet_canAttach(EngineHandle* engine, void* object, void* resource) {
    const ResourceSet* set = AsSet(object);
    switch (ClassOf(resource)) {
        case RESOURCE_CLASS_CHAR_CLASSIFIER: {
            // An unrestricted set takes any classifier. A restricted one, chosen by the second
            // creation byte, takes only model type 0 with a nonzero flag byte; a classifier
            // without a model reads as 0 and is refused.
            if (set->restricted == 0) return true;
            const auto* c = static_cast<const CharClassifier*>(resource);
            // Offset 40 of the sub-model data: the flag byte.
            return c->modelType == 0 && ModelByte(engine, c, 40) != 0;
        }
        case RESOURCE_CLASS_KNOWLEDGE: {
            const u8 kind = Knowledge(resource)->kind;
            // A range test, so it depends on the numbering of the kinds. AttachOne lists the kinds
            // one by one, and a new kind has to be dealt with in both places.
            return kind >= KNOWLEDGE_KIND_SUBSET && kind <= KNOWLEDGE_KIND_LEXICAL_UNIT;
        }
        case RESOURCE_CLASS_COMPOSITE: return CompositeResource_isBundle(resource);
        default: return false;
    }
}

bool ResourceSet_attach(EngineHandle* engine, void* object, void* resource) {
    return AttachOne(engine, AsSet(object), resource);
}

bool ResourceSet_contains(EngineHandle* /*engine*/, void* object, void* resource) {
    return Holds(AsSet(object), resource);
}

bool ResourceSet_detach(EngineHandle* engine, void* object, void* resource) {
    ResourceSet* set = AsSet(object);
    u32 index = 0;
    if (Find(set->bundles, resource, &index)) {
        // Members that another attached bundle still lists stay.
        const HandleVector& members = MembersOf(resource);
        for (u32 i = 0; i < members.count; ++i) {
            void* member = members.items[i];
            // The bundle being detached is still in the vector, so it is excluded from the test.
            // With X listing a and b, and Y listing b, detaching X removes a and keeps b. A member
            // that was also attached by itself leaves too, since the set keeps no record of that.
            if (Holds(set, member) && !ResourceSet_coveredByBundle(&set->bundles, member, resource)) {
                DetachHeld(engine, set, member);
            }
        }
        RemoveAt(&set->bundles, index);
        // Released last, because members refers into the bundle and this may be the final
        // reference to it.
        Resources(engine)->releaseInternal(engine, resource);
        return true;
    }
    if (!Holds(set, resource)) return Fail(engine, QR_ERR_INCOMPATIBLE_VALUE);
    DetachHeld(engine, set, resource);
    return true;
}

namespace {

// Calls visit(resource) on each resource as the caller sees them, in the
// order of count and at, until it returns true; returns whether one did.
template <typename Visit>
bool EachVisible(const ResourceSet* set, Visit visit) {
    // Resources that an attached bundle lists are hidden, as the bundle stands for them. A set
    // with classifier c and a bundle X of two lexicons shows two entries: c at index 0 and X at
    // index 1.
    auto single = [&](void* r) {
        return r != nullptr && !ResourceSet_coveredByBundle(&set->bundles, r, nullptr) && visit(r);
    };
    if (single(set->classifier) || single(set->subset)) return true;
    for (u32 i = 0; i < set->knowledge.count; ++i) {
        if (single(set->knowledge.items[i])) return true;
    }
    if (single(set->singleValue)) return true;
    for (u32 i = 0; i < set->bundles.count; ++i) {
        if (visit(set->bundles.items[i])) return true;
    }
    return false;
}

}  // namespace

u32 ResourceSet_count(EngineHandle* /*engine*/, void* object) {
    u32 n = 0;
    // Returning false each time keeps the walk going to the end. ResourceSet_at uses the same
    // walk, so the valid indexes are exactly those below this count.
    EachVisible(AsSet(object), [&](void*) {
        ++n;
        return false;
    });
    return n;
}

void* ResourceSet_at(EngineHandle* engine, void* object, u32 index) {
    void* found = nullptr;
    u32 n = 0;
    EachVisible(AsSet(object), [&](void* r) {
        // Counts the entries passed and stops at the wanted one. An index past the end never
        // matches, so found stays null and the error is recorded.
        if (n++ != index) return false;
        found = r;
        return true;
    });
    if (found == nullptr) RecordError(engine, QR_ERR_INVALID_VALUE);
    return found;
}

bool ResourceSet_coveredByBundle(const HandleVector* bundles, const void* resource,
                                 const void* except) {
    for (u32 i = 0; i < bundles->count; ++i) {
        const void* bundle = bundles->items[i];
        // A null except leaves no bundle out. The search covers the bundle's full list, including
        // members that the set did not accept.
        if (bundle != except && Find(MembersOf(bundle), resource, nullptr)) return true;
    }
    return false;
}

// Slot 52.
const ClassDescriptor kResourceSetClass = {
    sizeof(ResourceSet), &kPipelineComponentClass, ResourceSet_construct, ResourceSet_destruct,
    ResourceSet_queryInterface,
};
