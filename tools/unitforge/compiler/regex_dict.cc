// regex_dict.cc - the expression dictionary (class in service slot 86,
// RegexDictOps in slot 88): names to keys, the sorted entries, the shared
// holders, and definition by parsing.
//
// Entries are a sorted array searched by bisection; inserting moves the
// tail, which is cheap for the few thousand names a definition file has.
//
// Self-extension. A definition whose text names its own key exactly once
// (`x = {x}b`, or a string list's `{0}|line`) embeds the entry's old node in
// place of that reference when only the dictionary holds it, so the old
// expression is reused without a copy and a string list grows one
// alternation node in place. When such a definition fails, the old node is
// taken back out of the partial tree, and the branches that the parse had
// already appended to it in place are removed again, so that the entry keeps
// exactly its old value.
#include "tools/unitforge/compiler/regex_dict.h"

#include <cstring>

#include "engine/core/char_map.h"
#include "engine/core/text_codec.h"
#include "tools/unitforge/compiler/regex_node.h"
#include "tools/unitforge/compiler/regex_parser.h"

namespace {

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

const ClassDescriptor* SlotClass(EngineHandle* engine, ServiceSlot slot) {
    return static_cast<const ClassDescriptor*>(engine->services->slot[slot].table);
}

// Destroys a value: a syntax tree without recursion, anything else through
// the object service.
void DestroyValue(EngineHandle* engine, void* value) {
    if (value == nullptr) return;
    if (Object_isKindOf(engine, value, &kRegexNodeClass.cls)) {
        RegexNode_destroyTree(engine, static_cast<RegexNode*>(value));
    } else {
        Objects(engine)->destroy(engine, value);
    }
}

bool InitObject(EngineHandle* engine, void* object, const void* arg) {
    return RegexDict_init(engine, static_cast<RegexDict*>(object), arg);
}

void FiniObject(EngineHandle* engine, void* object) {
    RegexDict_fini(engine, static_cast<RegexDict*>(object));
}

// A cursor over [begin, end) of a record; a NULL begin is the empty text.
RegexCursor CursorOver(const RegexDefineRecord* record, const void* begin, const void* end) {
    return RegexCursor_make(record->valueWidth, record->encoding, begin, end);
}

}  // namespace

// ---- Holders ---------------------------------------------------------------------

EntryHolder* EntryHolder_create(EngineHandle* engine, void* object) {
    EntryHolder* holder =
        static_cast<EntryHolder*>(Mem(engine)->alloc(engine, sizeof(EntryHolder), 0, 0));
    if (holder == nullptr) return nullptr;
    holder->value = object;
    holder->references = 0;
    return holder;
}

void EntryHolder_acquire(EngineHandle* /*engine*/, EntryHolder* holder) { ++holder->references; }

void EntryHolder_release(EngineHandle* engine, EntryHolder* holder) {
    if (--holder->references > 0) return;
    void* value = holder->value;
    Mem(engine)->free(engine, holder);
    DestroyValue(engine, value);
}

// ---- Cursor ------------------------------------------------------------------------

RegexCursor RegexCursor_make(u32 valueWidth, u32 encoding, const void* begin, const void* end) {
    RegexCursor cursor{};
    cursor.valueWidth = valueWidth;
    cursor.encoding = encoding;
    cursor.begin = static_cast<const u8*>(begin);
    cursor.end = begin != nullptr ? static_cast<const u8*>(end) : nullptr;
    cursor.position = cursor.begin;
    cursor.key = REGEX_KEY_NONE;
    cursor.selfObject = nullptr;
    cursor.selfKeepCount = 0;
    cursor.selfUsed = 0;
    return cursor;
}

bool RegexCursor_next(EngineHandle* engine, RegexCursor* cursor, u32* codePoint) {
    if (cursor->position == nullptr) return false;
    u32 value = 0;
    const u8* next = TextCodecService(engine)->decodeNext(engine, cursor->valueWidth,
                                                          cursor->encoding, cursor->position,
                                                          cursor->end, &value);
    cursor->position = next;
    if (next == nullptr) return false;
    *codePoint = value;
    return true;
}

// ---- Names and keys -------------------------------------------------------------------

bool RegexDict_nameKey(EngineHandle* engine, RegexDict* dict, RegexCursor* cursor, u32* key) {
    const CharMapOps* chars = CharMapService(engine);
    u32 point = 0;
    *key = REGEX_KEY_MAIN;
    if (!RegexCursor_next(engine, cursor, &point)) return true;  // no name: the main expression
    // Classes as 16-bit values: -1 (no class) reads as 0xFFFF.
    u32 cls = static_cast<u16>(chars->asciiSpecialCode(engine, point));
    const bool number = cls < REGEX_TOKEN_UPPER_BASE;
    u32 k = 0;  // a number's value, or the trie node reached (the root first)
    for (;;) {
        if (number) {
            if (cls < REGEX_TOKEN_DIGIT_BASE || cls > REGEX_TOKEN_DIGIT_BASE + 9) {
                RecordError(engine, QR_ERR_REGEX_INVALID_CHARACTER);
                return false;
            }
            k = k * 10u + (cls - REGEX_TOKEN_DIGIT_BASE);  // modulo 2^32
        } else {
            if (cls < REGEX_TOKEN_DIGIT_BASE || cls > REGEX_TOKEN_NAME_LAST) {
                RecordError(engine, QR_ERR_REGEX_INVALID_CHARACTER);
                return false;
            }
            const u8 label = static_cast<u8>(cls - REGEX_TOKEN_DIGIT_BASE);
            k = NameTrie_walk(engine, dict->trie, k, &label, &label + 1, 0);
            if (k == NAME_TRIE_NIL) return false;
        }
        if (!RegexCursor_next(engine, cursor, &point)) break;
        cls = static_cast<u16>(chars->asciiSpecialCode(engine, point));
    }
    *key = k;
    return true;
}

// ---- Entries ------------------------------------------------------------------------

bool RegexDict_findEntry(EngineHandle* /*engine*/, RegexDict* dict, u32 key, u32* position) {
    u32 lo = 0;
    u32 hi = dict->entries.count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        const u32 k = dict->entries.data[mid].key;
        if (key < k) {
            hi = mid;
        } else if (key > k) {
            lo = mid + 1;
        } else {
            *position = mid;
            return true;
        }
    }
    *position = hi;
    return false;
}

bool RegexDict_reserve(EngineHandle* engine, RegexDict* dict, u32 n) {
    RegexEntryArray& entries = dict->entries;
    if (entries.capacity >= n) return true;
    u64 capacity = static_cast<u64>(entries.capacity) + entries.capacity / 2;
    if (capacity < n) capacity = n;
    const u64 bytes = capacity * sizeof(RegexEntry);
    if (bytes > UINT32_MAX) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return false;
    }
    void* grown = Mem(engine)->realloc(engine, entries.data, static_cast<u32>(bytes), 0, 0);
    if (grown == nullptr) return false;
    entries.data = static_cast<RegexEntry*>(grown);
    entries.capacity = static_cast<u32>(capacity);
    return true;
}

u32 RegexDict_store(EngineHandle* engine, RegexDict* dict, u32 key, void* object) {
    EntryHolder* holder = EntryHolder_create(engine, object);
    if (holder == nullptr) return REGEX_KEY_NONE;
    RegexEntryArray& entries = dict->entries;
    u32 position = 0;
    if (key == REGEX_KEY_NONE) {
        // The first free anonymous key: entries before position i all have
        // keys up to REGEX_KEY_ANONYMOUS_BASE + i - 1, the one at i a greater
        // key, so REGEX_KEY_ANONYMOUS_BASE + i is nobody's yet.
        while (position < entries.count &&
               entries.data[position].key <= REGEX_KEY_ANONYMOUS_BASE + position) {
            ++position;
        }
        key = REGEX_KEY_ANONYMOUS_BASE + position;
    } else if (RegexDict_findEntry(engine, dict, key, &position)) {
        EntryHolder* old = entries.data[position].holder;
        entries.data[position].holder = holder;
        EntryHolder_acquire(engine, holder);
        EntryHolder_release(engine, old);
        return key;
    }
    if (!RegexDict_reserve(engine, dict, entries.count + 1)) {
        Mem(engine)->free(engine, holder);  // the object stays the caller's
        return REGEX_KEY_NONE;
    }
    std::memmove(entries.data + position + 1, entries.data + position,
                 (entries.count - position) * sizeof(RegexEntry));
    entries.data[position].key = key;
    entries.data[position].holder = holder;
    ++entries.count;
    EntryHolder_acquire(engine, holder);
    return key;
}

// ---- Operations --------------------------------------------------------------------------

SymbolSet* RegexDict_takeAlphabet(EngineHandle* /*engine*/, RegexDict* dict, u8 detach) {
    SymbolSet* alphabet = dict->alphabet;
    if (detach != 0) dict->alphabet = nullptr;
    return alphabet;
}

EntryHolder* RegexDict_lookup(EngineHandle* engine, RegexDict* dict, u32 key) {
    u32 position = 0;
    if (!RegexDict_findEntry(engine, dict, key, &position)) return nullptr;
    return dict->entries.data[position].holder;
}

u32 RegexDict_defineFromCursor(EngineHandle* engine, RegexDict* dict, u32 key, RegexCursor* cursor,
                               i8 frequency) {
    cursor->key = key;
    cursor->position = cursor->begin;
    cursor->selfObject = nullptr;
    cursor->selfKeepCount = 0;
    cursor->selfUsed = 0;
    const i32 selfReferences = RegexParser_countSelfReferences(engine, dict, cursor);
    if (selfReferences < 0) return REGEX_KEY_NONE;

    EntryHolder* holder = nullptr;
    if (selfReferences == 1) {
        holder = RegexDict_lookup(engine, dict, key);
        if (holder == nullptr) {
            RecordError(engine, QR_ERR_REGEX_INVALID_REFERENCE);
            return REGEX_KEY_NONE;
        }
        if (holder->references == 1 && holder->value != nullptr &&
            RegexNode_isNode(engine, holder->value)) {
            cursor->selfObject = holder->value;
            if (Object_isKindOf(engine, holder->value, &kRegexListNodeClass.cls)) {
                cursor->selfKeepCount = static_cast<RegexListNode*>(holder->value)->count;
            }
        }
    }
    RegexNode* self = static_cast<RegexNode*>(cursor->selfObject);

    cursor->position = cursor->begin;
    RegexNode* node = RegexParser_parse(engine, dict, cursor, 0);
    if (node == nullptr) return REGEX_KEY_NONE;  // the parser has given the old node back
    const bool embedded = cursor->selfUsed != 0;

    if (frequency != 0) {
        RegexNode* weighted = RegexNode_createWeighted(engine, node, frequency);
        if (weighted == nullptr) {
            if (embedded) {
                RegexNode_destroyTreeExcept(engine, node, self, cursor->selfKeepCount);
            } else {
                RegexNode_destroyTree(engine, node);
            }
            return REGEX_KEY_NONE;
        }
        node = weighted;
    }
    if (embedded) {
        // The grown expression replaces the old one in its own holder, so
        // every reference made later sees it; nothing else holds the holder.
        holder->value = node;
        return key;
    }
    const u32 stored = RegexDict_store(engine, dict, key, node);
    if (stored == REGEX_KEY_NONE) RegexNode_destroyTree(engine, node);
    return stored;
}

bool RegexDict_define(EngineHandle* engine, RegexDict* dict, const RegexDefineRecord* record) {
    if (dict->alphabet == nullptr) {
        // The alphabet went to a compile: nothing can be defined any more.
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    if (record->frequency == -128) {
        // -128 marks the start and the sentinel of a compiled automaton; no
        // arc may carry it.
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    RegexCursor name = CursorOver(record, record->nameBegin, record->nameEnd);
    if (record->nameBegin == record->nameEnd) name.position = nullptr;  // no name
    u32 key = REGEX_KEY_MAIN;
    if (!RegexDict_nameKey(engine, dict, &name, &key)) return false;
    RegexCursor text = CursorOver(record, record->textBegin, record->textEnd);
    return RegexDict_defineFromCursor(engine, dict, key, &text, record->frequency) !=
           REGEX_KEY_NONE;
}

// ---- Class ------------------------------------------------------------------------------

bool RegexDict_init(EngineHandle* engine, RegexDict* dict, const void* arg) {
    if (!Objects(engine)->rootInit(engine, dict, arg)) return false;
    dict->alphabet = nullptr;
    dict->trie = nullptr;
    dict->entries = RegexEntryArray{nullptr, 0, 0};
    const ClassDescriptor* alphabetClass = SlotClass(engine, SLOT_SYMBOL_SET_CLASS);
    const ClassDescriptor* trieClass = SlotClass(engine, SLOT_NAME_TRIE_CLASS);
    if (alphabetClass != nullptr) {
        dict->alphabet = static_cast<SymbolSet*>(Objects(engine)->create(engine, alphabetClass, arg));
    }
    if (dict->alphabet == nullptr) {
        Objects(engine)->rootFini(engine, dict);
        return false;
    }
    if (trieClass != nullptr) {
        dict->trie = static_cast<NameTrie*>(Objects(engine)->create(engine, trieClass, arg));
    }
    if (dict->trie == nullptr) {
        Objects(engine)->destroy(engine, dict->alphabet);
        dict->alphabet = nullptr;
        Objects(engine)->rootFini(engine, dict);
        return false;
    }
    return true;
}

void RegexDict_fini(EngineHandle* engine, RegexDict* dict) {
    Objects(engine)->destroy(engine, dict->alphabet);  // NULL once taken
    Objects(engine)->destroy(engine, dict->trie);
    dict->alphabet = nullptr;
    dict->trie = nullptr;
    for (u32 i = 0; i < dict->entries.count; ++i) {
        EntryHolder_release(engine, dict->entries.data[i].holder);
    }
    if (dict->entries.data != nullptr) Mem(engine)->free(engine, dict->entries.data);
    dict->entries = RegexEntryArray{nullptr, 0, 0};
    Objects(engine)->rootFini(engine, dict);
}

// slot 86; slot 88 holds &kRegexDictClass.methods
const RegexDictClass kRegexDictClass = {
    {sizeof(RegexDict), &kRootClass, InitObject, FiniObject, nullptr},
    {
        RegexDict_takeAlphabet,
        RegexDict_lookup,
        RegexDict_define,
        RegexDict_import,
    },
};
