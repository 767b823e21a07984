// regex_node.cc - the syntax-tree node classes (service slots 74-84): their
// creation spans, init and fini, the list and set containers, and the
// destruction of trees without recursion. The builds are in regex_build.cc.
#include "tools/unitforge/compiler/regex_node.h"

#include <cstring>

#include "tools/unitforge/compiler/regex_build.h"
#include "tools/unitforge/compiler/regex_dict.h"

namespace {

// The object model service, through which the nodes here are created and destroyed. Its result is
// used without a test, so slot SLOT_OBJECT_MODEL must be filled before a node is made or released.
const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

// The bytes of a creation span; an argument that is not a span reads as an
// empty one.
struct SpanReader {
    // The next unread byte; the init functions also copy from it directly once left() has shown
    // that enough bytes remain.
    const u8* at;
    // One past the last byte of the span.
    const u8* end;

    // A NULL argument leaves both pointers NULL, which left() reports as 0 bytes, so an init
    // called without data falls back to its defaults.
    explicit SpanReader(const void* arg) {
        const ByteSpan* span = static_cast<const ByteSpan*>(arg);
        at = span != nullptr ? span->begin : nullptr;
        end = span != nullptr ? span->end : nullptr;
    }
    size_t left() const { return at != nullptr && end > at ? static_cast<size_t>(end - at) : 0; }
    // The next pointer-sized word as an address, or NULL when fewer bytes are left.
    void* pointer() {
        // A short span leaves the position where it is. The word is copied with memcpy because the
        // creation functions pack their spans as plain bytes, with no promise of pointer
        // alignment.
        if (left() < sizeof(void*)) return nullptr;
        void* p;
        std::memcpy(&p, at, sizeof p);
        at += sizeof p;
        return p;
    }
};

// The class descriptor installed in a service slot. It may be NULL, and the callers here test for
// that before they use it.
const ClassDescriptor* SlotClass(EngineHandle* engine, ServiceSlot slot) {
    return static_cast<const ClassDescriptor*>(engine->services->slot[slot].table);
}

// Creates a node of the slot's class; the bytes reach the class's init as its creation span. With
// no class in the slot the result is NULL and no error is recorded here. Callers pass local
// buffers, so an init has to copy what it wants to keep.
RegexNode* CreateWithBytes(EngineHandle* engine, ServiceSlot slot, const void* data, u32 size) {
    const ClassDescriptor* cls = SlotClass(engine, slot);
    if (cls == nullptr) return nullptr;
    return static_cast<RegexNode*>(Objects(engine)->createWithBytes(engine, cls, data, size));
}

// True for star, plus, optional and weighted nodes, which name the unary class as their parent.
// The static descriptor is used, so the test needs no service slot.
bool IsUnary(const RegexNode* node) {
    return Object_isKindOf(nullptr, node, &kRegexUnaryNodeClass.cls);
}
// True for alternatives and concatenations. A string node is not a list: it holds symbols and has
// no child nodes.
bool IsList(const RegexNode* node) {
    return Object_isKindOf(nullptr, node, &kRegexListNodeClass.cls);
}
// Compares the exact class, unlike the two tests above; a class derived from the reference class
// would not match and its holder would not be unlinked by RegexNode_destroyTreeExcept.
bool IsRef(const RegexNode* node) {
    return Object_classOf(node) == &kRegexRefNodeClass.cls;
}

// ---- init and fini ----------------------------------------------------------------

bool RegexNode_init(EngineHandle* engine, void* object, const void* arg) {
    // Every node init passes through here first, and a false return means there is nothing to
    // undo. The link starts NULL because it is set only while the node waits on the destruction
    // stack.
    if (!Objects(engine)->rootInit(engine, object, arg)) return false;
    static_cast<RegexNode*>(object)->link = nullptr;
    return true;
}

// The last step of every node fini. It does not follow the link, which is no ownership.
void RegexNode_fini(EngineHandle* engine, void* object) { Objects(engine)->rootFini(engine, object); }

bool RegexCharNode_init(EngineHandle* engine, void* object, const void* arg) {
    if (!RegexNode_init(engine, object, arg)) return false;
    SpanReader span(arg);
    // Without two bytes in the span the symbol stays 0xFFFF, which is no symbol id, since ids are
    // below 65535.
    u16 symbol = 0xFFFF;
    if (span.left() >= sizeof symbol) std::memcpy(&symbol, span.at, sizeof symbol);
    static_cast<RegexCharNode*>(object)->symbol = symbol;
    return true;
}

// A new set is empty and not negated. The symbol array stays NULL until RegexSetNode_addSymbol
// first reserves room, so making a set costs no second allocation.
bool RegexSetNode_init(EngineHandle* engine, void* object, const void* arg) {
    if (!RegexNode_init(engine, object, arg)) return false;
    RegexSetNode* set = static_cast<RegexSetNode*>(object);
    set->negated = 0;
    set->symbols = nullptr;
    set->count = 0;
    set->capacity = 0;
    return true;
}

void RegexSetNode_fini(EngineHandle* engine, void* object) {
    RegexSetNode* set = static_cast<RegexSetNode*>(object);
    if (set->symbols != nullptr) Mem(engine)->free(engine, set->symbols);
    set->symbols = nullptr;
    RegexNode_fini(engine, object);
}

// The span holds the holder's address. The node takes its own reference, which keeps the value
// alive after the dictionary entry is redefined; RegexRefNode_fini gives it back. A span too short
// for a pointer gives a reference node without a holder.
bool RegexRefNode_init(EngineHandle* engine, void* object, const void* arg) {
    if (!RegexNode_init(engine, object, arg)) return false;
    SpanReader span(arg);
    EntryHolder* holder = static_cast<EntryHolder*>(span.pointer());
    static_cast<RegexRefNode*>(object)->holder = holder;
    if (holder != nullptr) EntryHolder_acquire(engine, holder);
    return true;
}

void RegexRefNode_fini(EngineHandle* engine, void* object) {
    RegexRefNode* ref = static_cast<RegexRefNode*>(object);
    // The holder is already NULL when RegexNode_destroyTreeExcept has dropped the reference
    // itself, so it is not counted down twice.
    if (ref->holder != nullptr) EntryHolder_release(engine, ref->holder);
    ref->holder = nullptr;
    RegexNode_fini(engine, object);
}

// The node adopts the child named in the span. The child is not touched if the base init fails, so
// it then still belongs to the caller.
bool RegexUnaryNode_init(EngineHandle* engine, void* object, const void* arg) {
    if (!RegexNode_init(engine, object, arg)) return false;
    SpanReader span(arg);
    static_cast<RegexUnaryNode*>(object)->child = static_cast<RegexNode*>(span.pointer());
    return true;
}

void RegexUnaryNode_fini(EngineHandle* engine, void* object) {
    RegexUnaryNode* unary = static_cast<RegexUnaryNode*>(object);
    // When the node is destroyed from within RegexNode_destroyTreeExcept the child is already NULL
    // and this call does nothing. That is what keeps deep trees from recursing through fini; the
    // call does work when a unary node is destroyed directly.
    RegexNode_destroyTree(engine, unary->child);
    unary->child = nullptr;
    RegexNode_fini(engine, object);
}

bool RegexWeightedNode_init(EngineHandle* engine, void* object, const void* arg) {
    if (!RegexUnaryNode_init(engine, object, arg)) return false;
    SpanReader span(arg);
    // The span is read again from its start: the unary init has taken the child from the first
    // word, which is skipped here to reach the frequency byte behind it. A missing byte means
    // frequency 0.
    span.pointer();
    i8 frequency = 0;
    if (span.left() >= 1) std::memcpy(&frequency, span.at, 1);
    static_cast<RegexWeightedNode*>(object)->frequency = frequency;
    return true;
}

bool RegexListNode_init(EngineHandle* engine, void* object, const void* arg) {
    if (!RegexNode_init(engine, object, arg)) return false;
    RegexListNode* list = static_cast<RegexListNode*>(object);
    // The empty state must be set before the first append, which reads count and capacity and
    // hands children to realloc.
    list->children = nullptr;
    list->count = 0;
    list->capacity = 0;
    SpanReader span(arg);
    // Each whole pointer in the span becomes one child, in span order; a remainder shorter than a
    // pointer is ignored.
    while (span.left() >= sizeof(void*)) {
        if (!RegexListNode_append(engine, list, static_cast<RegexNode*>(span.pointer()))) {
            // The children stay the caller's: forget them, keep nothing.
            if (list->children != nullptr) Mem(engine)->free(engine, list->children);
            // With no array and a count of 0, nothing here can reach the caller's children any
            // more.
            list->children = nullptr;
            list->count = 0;
            RegexNode_fini(engine, object);
            return false;
        }
    }
    return true;
}

// The symbols of the span, two bytes each (at least the first two: a run
// is made of two and grows from there).
constexpr u32 kStringFirstRoom = 12;  // what the smallest host block holds anyway

bool RegexStringNode_init(EngineHandle* engine, void* object, const void* arg) {
    if (!RegexNode_init(engine, object, arg)) return false;
    RegexStringNode* run = static_cast<RegexStringNode*>(object);
    SpanReader span(arg);
    // Whole symbols only: a span of 5 bytes gives 2 symbols.
    const u32 count = static_cast<u32>(span.left() / sizeof(u16));
    // Two symbols get room for 12. The minimum also matters to RegexStringNode_append, which grows
    // by half: from a capacity of 0 or 1 that step would add nothing.
    const u32 capacity = count > kStringFirstRoom ? count : kStringFirstRoom;
    run->count = 0;
    run->capacity = 0;
    run->symbols = static_cast<u16*>(Mem(engine)->alloc(engine, capacity * static_cast<u32>(sizeof(u16)), 0, 0));
    if (run->symbols == nullptr) {
        // The base part was already set up, so it is taken down before the failure is reported.
        RegexNode_fini(engine, object);
        return false;
    }
    // An empty span may have a NULL start, which must not be given to memcpy even for 0 bytes.
    if (count > 0) std::memcpy(run->symbols, span.at, count * sizeof(u16));
    run->count = count;
    run->capacity = capacity;
    return true;
}

void RegexStringNode_fini(EngineHandle* engine, void* object) {
    RegexStringNode* run = static_cast<RegexStringNode*>(object);
    if (run->symbols != nullptr) Mem(engine)->free(engine, run->symbols);
    run->symbols = nullptr;
    run->count = 0;
    RegexNode_fini(engine, object);
}

void RegexListNode_fini(EngineHandle* engine, void* object) {
    RegexListNode* list = static_cast<RegexListNode*>(object);
    // Does nothing when RegexNode_destroyTreeExcept has emptied the list first; the array itself
    // is still freed below in both cases.
    for (u32 i = 0; i < list->count; ++i) RegexNode_destroyTree(engine, list->children[i]);
    if (list->children != nullptr) Mem(engine)->free(engine, list->children);
    list->children = nullptr;
    list->count = 0;
    RegexNode_fini(engine, object);
}

// The size of the classes that add no fields to the base node.
constexpr u32 kNodeSize = sizeof(RegexNode);

}  // namespace

// ---- Classes ---------------------------------------------------------------------
// The concrete classes share the three build drivers of regex_build.cc,
// which act on each node by its class.

// slot 74
const RegexNodeClass kRegexNodeClass = {
    {kNodeSize, &kRootClass, RegexNode_init, RegexNode_fini, nullptr}, nullptr, nullptr, nullptr};
// slot 75
const RegexNodeClass kRegexAnyNodeClass = {
    {kNodeSize, &kRegexNodeClass.cls, RegexNode_init, RegexNode_fini, nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// slot 76
const RegexNodeClass kRegexCharNodeClass = {
    {sizeof(RegexCharNode), &kRegexNodeClass.cls, RegexCharNode_init, RegexNode_fini, nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// slot 77
const RegexNodeClass kRegexSetNodeClass = {
    {sizeof(RegexSetNode), &kRegexNodeClass.cls, RegexSetNode_init, RegexSetNode_fini, nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// slot 78
const RegexNodeClass kRegexRefNodeClass = {
    {sizeof(RegexRefNode), &kRegexNodeClass.cls, RegexRefNode_init, RegexRefNode_fini, nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// A parent class without a slot: its build pointers are NULL, so it is not meant to be built
// itself. The four classes with one child derive from it, and IsUnary relies on that.
const RegexNodeClass kRegexUnaryNodeClass = {
    {sizeof(RegexUnaryNode), &kRegexNodeClass.cls, RegexUnaryNode_init, RegexUnaryNode_fini,
     nullptr},
    nullptr, nullptr, nullptr};
// slot 79
const RegexNodeClass kRegexStarNodeClass = {
    {sizeof(RegexUnaryNode), &kRegexUnaryNodeClass.cls, RegexUnaryNode_init, RegexUnaryNode_fini,
     nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// slot 80
const RegexNodeClass kRegexPlusNodeClass = {
    {sizeof(RegexUnaryNode), &kRegexUnaryNodeClass.cls, RegexUnaryNode_init, RegexUnaryNode_fini,
     nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// slot 81
const RegexNodeClass kRegexOptionalNodeClass = {
    {sizeof(RegexUnaryNode), &kRegexUnaryNodeClass.cls, RegexUnaryNode_init, RegexUnaryNode_fini,
     nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// slot 82
const RegexNodeClass kRegexWeightedNodeClass = {
    {sizeof(RegexWeightedNode), &kRegexUnaryNodeClass.cls, RegexWeightedNode_init,
     RegexUnaryNode_fini, nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// The parent of the alternative and concatenation classes, likewise without builds. A new class
// with a child array must derive from it, or destruction would not walk its children on the
// explicit stack.
const RegexNodeClass kRegexListNodeClass = {
    {sizeof(RegexListNode), &kRegexNodeClass.cls, RegexListNode_init, RegexListNode_fini, nullptr},
    nullptr, nullptr, nullptr};
// slot 83
const RegexNodeClass kRegexAltNodeClass = {
    {sizeof(RegexListNode), &kRegexListNodeClass.cls, RegexListNode_init, RegexListNode_fini,
     nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};
// slot 84
const RegexNodeClass kRegexConcatNodeClass = {
    {sizeof(RegexListNode), &kRegexListNodeClass.cls, RegexListNode_init, RegexListNode_fini,
     nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};

// no slot: made only by the parser
const RegexNodeClass kRegexStringNodeClass = {
    {sizeof(RegexStringNode), &kRegexNodeClass.cls, RegexStringNode_init, RegexStringNode_fini,
     nullptr},
    RegexNode_build, RegexNode_buildFrom, RegexNode_buildRepeated};

// ---- Creation ---------------------------------------------------------------------

RegexNode* RegexNode_createAny(EngineHandle* engine) {
    // This node has no data of its own, so the span is empty.
    return CreateWithBytes(engine, SLOT_REGEX_ANY_CLASS, nullptr, 0);
}

// The two bytes are in host order, as RegexCharNode_init copies them back.
RegexNode* RegexNode_createChar(EngineHandle* engine, u16 symbol) {
    return CreateWithBytes(engine, SLOT_REGEX_CHAR_CLASS, &symbol, sizeof symbol);
}

// Uses the static descriptor because this class has no service slot. The run starts with two
// symbols and grows through RegexStringNode_append.
RegexNode* RegexNode_createString(EngineHandle* engine, u16 first, u16 second) {
    const u16 symbols[2] = {first, second};
    return static_cast<RegexNode*>(Objects(engine)->createWithBytes(
        engine, &kRegexStringNodeClass.cls, symbols, sizeof symbols));
}

RegexNode* RegexNode_createSet(EngineHandle* engine) {
    return CreateWithBytes(engine, SLOT_REGEX_SET_CLASS, nullptr, 0);
}

// The span carries the holder's address, not its contents. The reference is counted in
// RegexRefNode_init, so the caller must not count one for the node.
RegexNode* RegexNode_createRef(EngineHandle* engine, EntryHolder* holder) {
    u8 span[sizeof(void*)];
    std::memcpy(span, &holder, sizeof holder);
    return CreateWithBytes(engine, SLOT_REGEX_REF_CLASS, span, sizeof span);
}

// The slot chooses among star, plus and optional. On success the node owns the child; if the slot
// is empty or the init fails, the child is left as it was.
RegexNode* RegexNode_createUnary(EngineHandle* engine, ServiceSlot slot, RegexNode* child) {
    u8 span[sizeof(void*)];
    std::memcpy(span, &child, sizeof child);
    return CreateWithBytes(engine, slot, span, sizeof span);
}

RegexNode* RegexNode_createWeighted(EngineHandle* engine, RegexNode* child, i8 frequency) {
    // Packed by hand, without the padding a struct would have: with 8-byte pointers the span is 9
    // bytes, the frequency at offset 8, where RegexWeightedNode_init looks for it.
    u8 span[sizeof(void*) + 1];
    std::memcpy(span, &child, sizeof child);
    std::memcpy(span + sizeof child, &frequency, 1);
    return CreateWithBytes(engine, SLOT_REGEX_WEIGHTED_CLASS, span, sizeof span);
}

// The order of the two words is the order of the children, which decides what a concatenation
// matches first. The list owns both once it is created.
RegexNode* RegexNode_createList(EngineHandle* engine, ServiceSlot slot, RegexNode* first,
                                RegexNode* second) {
    u8 span[2 * sizeof(void*)];
    std::memcpy(span, &first, sizeof first);
    std::memcpy(span + sizeof first, &second, sizeof second);
    return CreateWithBytes(engine, slot, span, sizeof span);
}

// Goes by the class installed in the slot; with none installed no object counts as a node.
bool RegexNode_isNode(EngineHandle* engine, const void* object) {
    const ClassDescriptor* cls = SlotClass(engine, SLOT_REGEX_NODE_CLASS);
    return cls != nullptr && Objects(engine)->isKindOf(engine, object, cls);
}

bool RegexNode_isKind(EngineHandle* engine, const void* node, ServiceSlot slot) {
    const ClassDescriptor* cls = SlotClass(engine, slot);
    return cls != nullptr && Objects(engine)->isKindOf(engine, node, cls);
}

// ---- Lists and sets ------------------------------------------------------------------

bool RegexListNode_reserve(EngineHandle* engine, RegexListNode* list, u32 n) {
    if (list->capacity >= n) return true;
    // Growth by half, but at least to n: appending one by one gives capacities 1, 2, 3, 4, 6, 9.
    // The sum is made in 64 bits so that it cannot wrap.
    u64 capacity = static_cast<u64>(list->capacity) + list->capacity / 2;
    if (capacity < n) capacity = n;
    const u64 bytes = capacity * sizeof(RegexNode*);
    void* grown = nullptr;
    if (bytes <= UINT32_MAX) {
        grown = Mem(engine)->realloc(engine, list->children, static_cast<u32>(bytes), 0, 0);
    } else {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);  // beyond what the memory service can give
    }
    // On failure the list's fields are unchanged, so its children remain reachable and can still
    // be destroyed.
    if (grown == nullptr) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    list->children = static_cast<RegexNode**>(grown);
    list->capacity = static_cast<u32>(capacity);
    return true;
}

bool RegexListNode_append(EngineHandle* engine, RegexListNode* list, RegexNode* child) {
    // Without this test count + 1 would wrap to 0, the reserve would succeed at once and the store
    // would go past the array.
    if (list->count == UINT32_MAX) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    // The list owns the child only after a true return; on false it is still the caller's.
    if (!RegexListNode_reserve(engine, list, list->count + 1)) return false;
    list->children[list->count++] = child;
    return true;
}

bool RegexStringNode_append(EngineHandle* engine, RegexStringNode* run, u16 symbol) {
    if (run->count == run->capacity) {
        // From 12 the capacity goes to 18, then 27. It is at least 12 after init, so each step
        // gives room for the symbol stored below.
        const u64 capacity = static_cast<u64>(run->capacity) + run->capacity / 2;
        if (capacity * sizeof(u16) > UINT32_MAX) {
            RecordError(engine, QR_ERR_TABLE_FULL);
            return false;
        }
        void* grown = Mem(engine)->realloc(engine, run->symbols,
                                           static_cast<u32>(capacity * sizeof(u16)), 0, 0);
        // The run keeps its old array and symbols when it cannot grow.
        if (grown == nullptr) return false;
        run->symbols = static_cast<u16*>(grown);
        run->capacity = static_cast<u32>(capacity);
    }
    run->symbols[run->count++] = symbol;
    return true;
}

// Binary search over ids kept in ascending order. When the id is absent, position is where it
// belongs: for 8 in {3, 7, 9}, 7 is smaller so lo becomes 2, 9 is larger so hi becomes 2, and the
// position is 2.
bool RegexSetNode_findSymbol(EngineHandle* /*engine*/, RegexSetNode* set, u16 id, u16* position) {
    u32 lo = 0;
    u32 hi = set->count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (id < set->symbols[mid]) {
            hi = mid;
        } else if (id > set->symbols[mid]) {
            lo = mid + 1;
        } else {
            *position = static_cast<u16>(mid);
            return true;
        }
    }
    *position = static_cast<u16>(hi);
    return false;
}

bool RegexSetNode_reserve(EngineHandle* engine, RegexSetNode* set, u32 n) {
    if (set->capacity >= n) return true;
    // Ids are unique and below 65535, so a set never needs more than 65535.
    u32 capacity = set->capacity + set->capacity / 2u;
    // The array grows by half, or to n if that is more, and is then cut to the symbol limit. The
    // work is done in 32 bits because the 16-bit capacity could wrap.
    if (capacity < n) capacity = n;
    if (capacity > SYMBOL_SET_MAX_SYMBOLS) capacity = SYMBOL_SET_MAX_SYMBOLS;
    // The cut left less than was asked for, so n itself is beyond the limit.
    if (capacity < n) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    void* grown = Mem(engine)->realloc(engine, set->symbols, capacity * static_cast<u32>(sizeof(u16)),
                                       0, 0);
    if (grown == nullptr) return false;
    set->symbols = static_cast<u16*>(grown);
    set->capacity = static_cast<u16>(capacity);
    return true;
}

bool RegexSetNode_addSymbol(EngineHandle* engine, RegexSetNode* set, u16 id) {
    u16 position = 0;
    // A symbol already present is a success and changes nothing, which keeps the ids unique.
    if (RegexSetNode_findSymbol(engine, set, id, &position)) return true;
    if (!RegexSetNode_reserve(engine, set, set->count + 1u)) return false;
    // The position is an index, so it still holds if the reserve moved the array. Adding 8 to {3,
    // 7, 9} shifts only the 9; the ranges overlap, hence memmove.
    std::memmove(set->symbols + position + 1, set->symbols + position,
                 (set->count - position) * sizeof(u16));
    set->symbols[position] = id;
    ++set->count;
    return true;
}

// ---- Destruction -----------------------------------------------------------------------

void RegexNode_destroyTreeExcept(EngineHandle* engine, RegexNode* root, RegexNode* keep,
                                 u32 keepCount) {
    // The nodes waiting for destruction form a stack threaded through their own link fields. It
    // needs no memory and no call depth, however deep the tree is. Each node must therefore be
    // reachable just once, since a second push would overwrite its link.
    RegexNode* pending = nullptr;
    auto push = [&pending](RegexNode* node) {
        // Missing children are skipped here, so the callers below need no test.
        if (node == nullptr) return;
        node->link = pending;
        pending = node;
    };
    push(root);
    while (pending != nullptr) {
        RegexNode* node = pending;
        pending = node->link;
        node->link = nullptr;
        // The kept node survives with its first keepCount children, and the ones after them are
        // destroyed. With keepCount 2 and 5 children, children 2 to 4 go and the count becomes 2.
        // A kept node that is not a list stays whole. A NULL keep matches nothing.
        if (node == keep) {
            if (IsList(node)) {
                RegexListNode* list = static_cast<RegexListNode*>(node);
                for (u32 i = keepCount; i < list->count; ++i) push(list->children[i]);
                if (keepCount < list->count) list->count = keepCount;
            }
            continue;
        }
        if (IsUnary(node)) {
            RegexUnaryNode* unary = static_cast<RegexUnaryNode*>(node);
            push(unary->child);
            // Detached so that the node's fini does not destroy the child a second time.
            unary->child = nullptr;
        } else if (IsList(node)) {
            RegexListNode* list = static_cast<RegexListNode*>(node);
            for (u32 i = 0; i < list->count; ++i) push(list->children[i]);
            // The children are on the stack now; the zero count makes the fini free the array
            // alone.
            list->count = 0;
        } else if (IsRef(node)) {
            RegexRefNode* ref = static_cast<RegexRefNode*>(node);
            EntryHolder* holder = ref->holder;
            // Cleared before the node is destroyed, otherwise RegexRefNode_fini would release the
            // same reference again.
            ref->holder = nullptr;
            // The release is done here rather than through EntryHolder_release, so that a chain of
            // entries referring to one another does not nest calls. With 2 references the value
            // stays; with 1 it is freed along with the holder.
            if (holder != nullptr && --holder->references <= 0) {
                // Read before the holder that contains it is freed.
                void* value = holder->value;
                Mem(engine)->free(engine, holder);
                // A syntax tree joins the same stack and is taken apart by this loop; another kind
                // of value, such as an imported StateGraph, goes to the object model.
                if (value != nullptr && Object_isKindOf(engine, value, &kRegexNodeClass.cls)) {
                    push(static_cast<RegexNode*>(value));
                } else {
                    Objects(engine)->destroy(engine, value);
                }
            }
        }
        // Everything below the node is detached by now, so its fini releases just the node's own
        // storage.
        Objects(engine)->destroy(engine, node);
    }
}

// Destroys the whole tree, along with values whose last reference it held. A NULL root is allowed
// and does nothing.
void RegexNode_destroyTree(EngineHandle* engine, RegexNode* root) {
    RegexNode_destroyTreeExcept(engine, root, nullptr, 0);
}
