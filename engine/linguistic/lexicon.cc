// lexicon.cc - the lexicon kind: creation from a LexiconParams block, the
// editing commands, compile and reopen, and the attribute queries with the
// word walk (service slot 47, LexiconOps).
//
// Words reach the lexicon as engine codes (command 102), as text decoded
// through the text codec and mapped through the character map (command 105,
// one line of wordforge's word list), or as code sequences below a node
// that an earlier add handed out (command 1001). Nodes and word cursors that
// callers hand back are handles like any other: the lexicon keeps the ones
// it gave out from its current trie (and its current tables) and refuses
// every other, so a node from before a compile or a reopen is never
// followed.
#include "engine/linguistic/lexicon.h"

#include <cstddef>
#include <cstring>

#include "engine/core/api.h"
#include "engine/core/char_map.h"
#include "engine/core/text_codec.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/linked_trie.h"
#include "engine/linguistic/packed_arc_table.h"

namespace {

const PackedArcTableOps* Arcs(EngineHandle* engine) {
    return Service<PackedArcTableOps>(engine, SLOT_PACKED_ARC_TABLE);
}

Lexicon* AsLexicon(void* body) { return static_cast<Lexicon*>(body); }

// The public type id, the answer of plain property 3.
constexpr u32 LEXICON_TYPE_ID = QR_TYPE_LEXICON;
// The byte that every other plain property answers.
constexpr u8 LEXICON_PLAIN_ANSWER = 3;

// Codes and code points of one word are held on the stack up to this many;
// longer words take a block from the memory service.
constexpr u32 WORD_STACK_CODES = 256;

// The most values one engine code expands to in a word's text.
constexpr i32 WORD_MAX_POINTS = 16;

constexpr CostCurveParams kBinCurveDefault = {{4.0f, 2.0f, 1.5f}, {0.4f, 0.2f, 0.15f}};
constexpr CostCurveParams kCurveDefault = {{0.0f, 0.0f, 0.0f}, {0.4f, 0.2f, 0.15f}};

// ---- Scratch arrays ------------------------------------------------------------

// An array of T that lives on the stack while it is short and moves to
// engine memory (growing by half) when it is not. release frees it on every
// path.
template <typename T>
struct ScratchArray {
    T local[WORD_STACK_CODES];
    T* items = local;
    u32 count = 0;
    u32 capacity = WORD_STACK_CODES;

    bool reserve(EngineHandle* engine, u64 needed) {
        if (needed <= capacity) return true;
        u64 grown = static_cast<u64>(capacity) + capacity / 2;
        if (grown < needed) grown = needed;
        if (grown * sizeof(T) > 0xFFFFFFFFu) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);
            return false;
        }
        void* block = Mem(engine)->alloc(engine, static_cast<u32>(grown * sizeof(T)), 0, 0);
        if (block == nullptr) return false;
        std::memcpy(block, items, static_cast<size_t>(count) * sizeof(T));
        release(engine);
        items = static_cast<T*>(block);
        capacity = static_cast<u32>(grown);
        return true;
    }
    bool push(EngineHandle* engine, T value) {
        if (count == capacity && !reserve(engine, static_cast<u64>(count) + 1)) return false;
        items[count++] = value;
        return true;
    }
    void release(EngineHandle* engine) {
        if (items != local) Mem(engine)->free(engine, items);
        items = local;
        capacity = WORD_STACK_CODES;
    }
};

// ---- Handed-out nodes ------------------------------------------------------------
//
// An open-addressing set of handed-out nodes with their depths (linear
// probing, at most 3/4 full). Nodes are only ever added while the trie lives
// and all go together when it goes, so nothing is ever removed one by one.

u32 NodeHash(const TrieNode* node, u32 mask) {
    u64 v = static_cast<u64>(reinterpret_cast<uintptr_t>(node));
    v ^= v >> 29;
    v *= 0x9E3779B97F4A7C15ull;
    return static_cast<u32>(v >> 32) & mask;
}

void NodeSet_put(HandedNode* slots, u32 capacity, HandedNode entry) {
    u32 mask = capacity - 1;
    for (u32 i = NodeHash(entry.node, mask);; i = (i + 1) & mask) {
        if (slots[i].node == entry.node || slots[i].node == nullptr) {
            slots[i] = entry;
            return;
        }
    }
}

// The entry of a handed-out node, NULL when the node was not handed out.
const HandedNode* NodeSet_find(const Lexicon* lexicon, const TrieNode* node) {
    if (lexicon->handedCapacity == 0) return nullptr;
    u32 mask = lexicon->handedCapacity - 1;
    for (u32 i = NodeHash(node, mask);; i = (i + 1) & mask) {
        if (lexicon->handedNodes[i].node == node) return &lexicon->handedNodes[i];
        if (lexicon->handedNodes[i].node == nullptr) return nullptr;
    }
}

// Makes room for one more node, so that adding it afterwards cannot fail.
bool NodeSet_reserve(EngineHandle* engine, Lexicon* lexicon) {
    u64 needed = static_cast<u64>(lexicon->handedCount) + 1;
    if (needed * 4 <= static_cast<u64>(lexicon->handedCapacity) * 3) return true;
    u64 capacity = lexicon->handedCapacity == 0 ? 16 : static_cast<u64>(lexicon->handedCapacity) * 2;
    if (capacity * sizeof(HandedNode) > 0xFFFFFFFFu) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    u32 bytes = static_cast<u32>(capacity * sizeof(HandedNode));
    auto* slots = static_cast<HandedNode*>(Mem(engine)->calloc(engine, bytes, 0, 0));
    if (slots == nullptr) return false;
    for (u32 i = 0; i < lexicon->handedCapacity; ++i) {
        if (lexicon->handedNodes[i].node != nullptr) {
            NodeSet_put(slots, static_cast<u32>(capacity), lexicon->handedNodes[i]);
        }
    }
    Mem(engine)->free(engine, lexicon->handedNodes);
    lexicon->handedNodes = slots;
    lexicon->handedCapacity = static_cast<u32>(capacity);
    return true;
}

void NodeSet_add(Lexicon* lexicon, TrieNode* node, u32 depth) {
    if (NodeSet_find(lexicon, node) == nullptr) {
        NodeSet_put(lexicon->handedNodes, lexicon->handedCapacity, HandedNode{node, depth});
        ++lexicon->handedCount;
    }
}

void NodeSet_clear(EngineHandle* engine, Lexicon* lexicon) {
    Mem(engine)->free(engine, lexicon->handedNodes);
    lexicon->handedNodes = nullptr;
    lexicon->handedCapacity = 0;
    lexicon->handedCount = 0;
}

// A node a caller passed: NULL (the root, depth 0) or one handed out from
// the current trie. Gives its depth.
bool IsHandedNode(const Lexicon* lexicon, const TrieNode* node, u32* depth = nullptr) {
    u32 found = 0;
    if (node != nullptr) {
        const HandedNode* entry = NodeSet_find(lexicon, node);
        if (entry == nullptr) return false;
        found = entry->depth;
    }
    if (depth != nullptr) *depth = found;
    return true;
}

// Whether a word of length codes may be added; else QR_ERR_TABLE_FULL.
bool WordFits(EngineHandle* engine, u64 length) {
    if (length <= LEXICON_MAX_WORD_CODES) return true;
    RecordError(engine, QR_ERR_TABLE_FULL);
    return false;
}

// ---- Open word walks ----------------------------------------------------------------

bool Walks_contains(const Lexicon* lexicon, const WordCursor* cursor) {
    for (u32 i = 0; i < lexicon->walkCount; ++i) {
        if (lexicon->walks[i] == cursor) return true;
    }
    return false;
}

bool Walks_reserve(EngineHandle* engine, Lexicon* lexicon) {
    if (lexicon->walkCount < lexicon->walkCapacity) return true;
    u64 capacity = lexicon->walkCapacity == 0 ? 4 : static_cast<u64>(lexicon->walkCapacity) * 2;
    if (capacity * sizeof(WordCursor*) > 0xFFFFFFFFu) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return false;
    }
    void* block = Mem(engine)->realloc(engine, lexicon->walks,
                                       static_cast<u32>(capacity * sizeof(WordCursor*)), 0, 0);
    if (block == nullptr) return false;
    lexicon->walks = static_cast<WordCursor**>(block);
    lexicon->walkCapacity = static_cast<u32>(capacity);
    return true;
}

void Walks_remove(Lexicon* lexicon, const WordCursor* cursor) {
    for (u32 i = 0; i < lexicon->walkCount; ++i) {
        if (lexicon->walks[i] == cursor) {
            lexicon->walks[i] = lexicon->walks[--lexicon->walkCount];
            return;
        }
    }
}

// The lexicon whose open walk a cursor is: this one, or another lexicon of
// the engine; NULL when the cursor is no open walk of any.
Lexicon* Walks_owner(EngineHandle* engine, Lexicon* lexicon, const WordCursor* cursor) {
    if (cursor == nullptr) return nullptr;
    if (Walks_contains(lexicon, cursor)) return lexicon;
    for (HandleListNode* node = engine->data->resources.used; node != nullptr; node = node->next) {
        auto* resource = static_cast<KnowledgeResource*>(node->payload);
        if (resource->header.resourceClass != RESOURCE_CLASS_KNOWLEDGE ||
            resource->kind != KNOWLEDGE_KIND_LEXICON || resource->body == nullptr) {
            continue;
        }
        Lexicon* other = AsLexicon(resource->body);
        if (Walks_contains(other, cursor)) return other;
    }
    return nullptr;
}

// Ends every walk still open over the lexicon's tables (before the tables
// go), so that no cursor outlives what it walks.
void Walks_endAll(EngineHandle* engine, Lexicon* lexicon) {
    for (u32 i = 0; i < lexicon->walkCount; ++i) {
        WordCursor* cursor = lexicon->walks[i];
        if (Api(engine)->isCursor(engine, cursor)) {
            Arcs(engine)->wordEnd(engine, cursor->table, &cursor);
        }
    }
    Mem(engine)->free(engine, lexicon->walks);
    lexicon->walks = nullptr;
    lexicon->walkCount = 0;
    lexicon->walkCapacity = 0;
}

// ---- Tries and tables ----------------------------------------------------------------

// Allocates and initialises a trie record of the given node kind.
LinkedTrie* NewTrie(EngineHandle* engine, u8 nodeKind) {
    auto* trie = static_cast<LinkedTrie*>(Mem(engine)->alloc(engine, sizeof(LinkedTrie), 0, 0));
    if (trie == nullptr) return nullptr;
    if (!LinkedTrie_init(engine, trie, nodeKind)) {
        LinkedTrie_free(engine, trie);
        Mem(engine)->free(engine, trie);
        return nullptr;
    }
    return trie;
}

void DropTrie(EngineHandle* engine, Lexicon* lexicon) {
    if (lexicon->trie != nullptr) {
        LinkedTrie_free(engine, lexicon->trie);
        Mem(engine)->free(engine, lexicon->trie);
        lexicon->trie = nullptr;
    }
    NodeSet_clear(engine, lexicon);
}

void DropTables(EngineHandle* engine, Lexicon* lexicon) {
    Walks_endAll(engine, lexicon);
    if (lexicon->automata != nullptr) {
        for (u32 i = 0; i < lexicon->automatonCount; ++i) {
            Arcs(engine)->free(engine, &lexicon->automata[i]);
        }
        Mem(engine)->free(engine, lexicon->automata);
    }
    lexicon->automata = nullptr;
    lexicon->automatonCount = 0;
}

// The lexicon an add or a merge works on: an empty lexicon gets a trie of
// node kind 0 first; otherwise it must be editing (else 3).
bool MakeEditable(EngineHandle* engine, Lexicon* lexicon) {
    const u32 state = Lexicon_getState(engine, lexicon);
    if (state == LEXICON_EMPTY) {
        lexicon->trie = NewTrie(engine, 0);
        return lexicon->trie != nullptr;
    }
    if (state != LEXICON_EDITING) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    return true;
}

// ---- Creation parameter ---------------------------------------------------------------

// A reader over a packed LexiconParams block.
struct ParamCursor {
    const u8* base;
    u64 size;
    u64 pos;

    bool has(u64 n) const { return pos <= size && n <= size - pos; }
    bool f32At(f32* out) {
        if (!has(4)) return false;
        std::memcpy(out, base + pos, 4);
        pos += 4;
        return true;
    }
    bool u16At(u16* out) {
        if (!has(2)) return false;
        std::memcpy(out, base + pos, 2);
        pos += 2;
        return true;
    }
    bool u32At(u32* out) {
        if (!has(4)) return false;
        std::memcpy(out, base + pos, 4);
        pos += 4;
        return true;
    }
    bool array(u64 n, const u8** out) {
        if (!has(n)) return false;
        *out = base + pos;
        pos += n;
        return true;
    }
};

// Whether the n u32 values at p never decrease and are all at most limit.
bool IsSortedWithin(const void* p, u64 n, u32 limit) {
    u32 previous = 0;
    for (u64 i = 0; i < n; ++i) {
        u32 v = LoadU32At(p, static_cast<u32>(i));
        if (v < previous || v > limit) return false;
        previous = v;
    }
    return true;
}

// Parses the fields of a version-1, -2 or -3 block into the lexicon (numbers
// copied, arrays pointed to). False when a field is missing, the block does
// not end at a field boundary, bytes are left over or the triple index is
// not sorted within its arrays.
bool ParseParams(Lexicon* lexicon, ParamCursor* in, u8 version) {
    Lexicon& x = *lexicon;
    u16 n = 0;
    if (version >= 2 && !in->u16At(&n)) return false;
    x.classCount = n;
    if (!in->f32At(&x.binLow) || !in->f32At(&x.binHigh) || !in->f32At(&x.binZeroScore) ||
        !in->u16At(&x.binCount)) {
        return false;
    }
    const u64 n2 = static_cast<u64>(n) * n;
    if (version >= 2) {
        if (!in->f32At(&x.classLow) || !in->f32At(&x.classHigh) || !in->u16At(&x.classBinCount) ||
            !in->array(n, &x.classMap) || !in->f32At(&x.pairLow) || !in->f32At(&x.pairHigh) ||
            !in->u16At(&x.pairBinCount) || !in->array(n2, &x.pairMap)) {
            return false;
        }
    }
    if (version == 3) {
        const u8* first = nullptr;
        const u8* secondFirst = nullptr;
        if (!in->f32At(&x.backoffLow) || !in->f32At(&x.backoffHigh) ||
            !in->u16At(&x.backoffBinCount) || !in->array(n2, &x.backoffMap) ||
            !in->array(4 * (static_cast<u64>(n) + 1), &first) || !in->u32At(&x.secondCount) ||
            !in->array(x.secondCount, &x.second) ||
            !in->array(4 * (static_cast<u64>(x.secondCount) + 1), &secondFirst) ||
            !in->u32At(&x.tripleCount) || !in->array(x.tripleCount, &x.third) ||
            !in->f32At(&x.tripleLow) || !in->f32At(&x.tripleHigh) ||
            !in->u16At(&x.tripleBinCount) || !in->array(x.tripleCount, &x.tripleBins)) {
            return false;
        }
        x.first = first;
        x.secondFirst = secondFirst;
        if (!IsSortedWithin(first, static_cast<u64>(n) + 1, x.secondCount) ||
            !IsSortedWithin(secondFirst, static_cast<u64>(x.secondCount) + 1, x.tripleCount)) {
            return false;
        }
    }
    // The curve pairs, optional from the end; a pair counts only whole.
    CostCurveParams* curves[5] = {&x.binCurve, &x.classCurve, &x.pairCurve, &x.backoffCurve,
                                  &x.tripleCurve};
    const u32 curveCount = version == 1 ? 1 : version == 2 ? 3 : 5;
    for (u32 c = 0; c < curveCount * 3; ++c) {
        f32 offset = 0.0f;
        f32 weight = 0.0f;
        if (!in->f32At(&offset)) break;
        if (!in->f32At(&weight)) break;
        curves[c / 3]->offset[c % 3] = offset;
        curves[c / 3]->weight[c % 3] = weight;
    }
    return in->pos == in->size;
}

// Every model field at 0 or NULL and the curves at their defaults.
void ClearModel(Lexicon* lexicon) {
    Lexicon& x = *lexicon;
    x.classCount = 0;
    x.binLow = x.binHigh = x.binZeroScore = 0.0f;
    x.binCount = 0;
    x.classLow = x.classHigh = 0.0f;
    x.classBinCount = 0;
    x.classMap = nullptr;
    x.pairLow = x.pairHigh = 0.0f;
    x.pairBinCount = 0;
    x.pairMap = nullptr;
    x.backoffLow = x.backoffHigh = 0.0f;
    x.backoffBinCount = 0;
    x.backoffMap = nullptr;
    x.first = nullptr;
    x.secondCount = 0;
    x.second = nullptr;
    x.secondFirst = nullptr;
    x.tripleCount = 0;
    x.third = nullptr;
    x.tripleLow = x.tripleHigh = 0.0f;
    x.tripleBinCount = 0;
    x.tripleBins = nullptr;
    x.binCurve = kBinCurveDefault;
    x.classCurve = kCurveDefault;
    x.pairCurve = kCurveDefault;
    x.backoffCurve = kCurveDefault;
    x.tripleCurve = kCurveDefault;
}

// ---- Adds -----------------------------------------------------------------------------

// Inserts the codes of a word from the root as one final word; when the
// word stopped at a character without a code (unmapped), the codes before
// it go in as non-final nodes, as they would one by one, and the add fails
// with 4.
bool InsertWord(EngineHandle* engine, Lexicon* lexicon, const u16* codes, u32 count,
                bool unmapped) {
    if (unmapped) {
        if (count > 0 &&
            LinkedTrie_insert(engine, lexicon->trie, nullptr, codes, count, 0, 0, 0) == nullptr) {
            return false;
        }
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    return LinkedTrie_insert(engine, lexicon->trie, nullptr, codes, count, 1, 0, 0) != nullptr;
}

// Command 102: size / 2 engine codes, an odd last byte the word's value 1.
bool AddWord(EngineHandle* engine, Lexicon* lexicon, const u8* buffer, u32 size) {
    u8 value1 = 0;
    if (size % 2 != 0) {
        if (lexicon->trie->nodeKind != 1) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
        value1 = buffer[size - 1];
    }
    const u32 count = size / 2;
    if (!WordFits(engine, count)) return false;
    ScratchArray<u16> codes;
    bool ok = codes.reserve(engine, count);
    if (ok) {
        std::memcpy(codes.items, buffer, static_cast<size_t>(count) * 2);
        ok = LinkedTrie_insert(engine, lexicon->trie, nullptr, codes.items, count, 1, value1, 0) !=
             nullptr;
    }
    codes.release(engine);
    return ok;
}

// Command 105: one word from a caller's text.
bool AddEntry(EngineHandle* engine, Lexicon* lexicon, const void* buffer, u32 size) {
    TextDescriptor text;
    if (size != sizeof text) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    std::memcpy(&text, buffer, sizeof text);
    if (text.mode != TEXT_MODE_ENGINE_CODES && text.mode != TEXT_MODE_UNICODE) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const u8* cursor = static_cast<const u8*>(text.begin);
    const u8* end = static_cast<const u8*>(text.end);
    // The text itself is caller memory: without a beginning it is empty;
    // it must not end before it begins, and it must be readable, to its
    // first zero value when it has no end address.
    if (cursor == nullptr && end == nullptr) return true;
    if (cursor == nullptr || (end != nullptr && end < cursor)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    if (end == nullptr) {
        if (!TextCodec_findZeroEnd(engine, text.valueWidth, text.encoding, cursor, &end)) {
            return false;
        }
    } else if (end > cursor) {
        const u64 bytes = static_cast<u64>(end - cursor);
        if (bytes > 0xFFFFFFFFu || !Api(engine)->isReadable(cursor, static_cast<u32>(bytes))) {
            RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
            return false;
        }
    }

    // A code takes at most CHAR_MAP_MAX_POINTS points (one in mode 0): a
    // text with more points than the longest word can take is too long
    // however it maps, and is not decoded further.
    const u32 pointsPerCode = text.mode == TEXT_MODE_UNICODE ? CHAR_MAP_MAX_POINTS : 1;
    const u64 maxPoints = static_cast<u64>(LEXICON_MAX_WORD_CODES) * pointsPerCode;
    const TextCodecOps* codec = TextCodecService(engine);
    ScratchArray<u32> points;
    ScratchArray<u16> codes;
    bool ok = true;
    u32 value = 0;
    while (ok) {
        const u8* next = codec->decodeNext(engine, text.valueWidth, text.encoding, cursor, end, &value);
        if (next == nullptr) break;
        cursor = next;
        if (points.count >= maxPoints) {
            RecordError(engine, QR_ERR_TABLE_FULL);
            ok = false;
            break;
        }
        ok = points.push(engine, value);
    }
    if (ok && points.count > 0) {
        ok = codes.reserve(engine, points.count);
    }
    if (ok && points.count > 0) {
        const CharMapOps* map = CharMapService(engine);
        bool unmapped = false;
        for (u32 pos = 0; ok && pos < points.count;) {
            u16 code = CHAR_MAP_NO_CODE;
            u32 used = 1;
            if (text.mode == TEXT_MODE_UNICODE) {
                used = map->unicodeToCode(engine, points.items + pos, points.count - pos, &code);
                if (used == 0) used = 1;
            } else {
                code = static_cast<u16>(points.items[pos]);
            }
            if (code == CHAR_MAP_NO_CODE) {
                unmapped = true;
                break;
            }
            ok = WordFits(engine, static_cast<u64>(codes.count) + 1);
            if (ok) codes.items[codes.count++] = code;
            pos += used;
        }
        if (ok) ok = InsertWord(engine, lexicon, codes.items, codes.count, unmapped);
    }
    codes.release(engine);
    points.release(engine);
    return ok;
}

// Command 1001: a code sequence below a handed-out node.
bool AddFromNode(EngineHandle* engine, Lexicon* lexicon, const void* buffer, u32 size) {
    IncrementalAddRecord record;
    if (size != sizeof record) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    std::memcpy(&record, buffer, sizeof record);
    if (record.codes == nullptr || record.count == 0) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const u64 codeBytes = static_cast<u64>(record.count) * 2;
    if (codeBytes > 0xFFFFFFFFu ||
        !Api(engine)->isReadable(record.codes, static_cast<u32>(codeBytes)) ||
        !Api(engine)->isWritable(const_cast<void*>(buffer), size)) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return false;
    }
    const u16 firstCode = LoadU16At(record.codes, 0);
    const u16 lastCode = LoadU16At(record.codes, record.count - 1);
    if (record.count > 2 && firstCode == LEXICON_BRACKET_CODE && lastCode == LEXICON_BRACKET_CODE) {
        lexicon->bracketed = 1;
    }
    if (firstCode == CHAR_MAP_NO_CODE) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    auto* start = static_cast<TrieNode*>(record.node);
    u32 depth = 0;
    if (!IsHandedNode(lexicon, start, &depth)) {
        RecordError(engine, QR_ERR_INVALID_HANDLE);
        return false;
    }
    const u64 lastDepth = static_cast<u64>(depth) + record.count;
    if (!WordFits(engine, lastDepth)) return false;
    ScratchArray<u16> codes;
    TrieNode* last = nullptr;
    if (codes.reserve(engine, record.count) && NodeSet_reserve(engine, lexicon)) {
        std::memcpy(codes.items, record.codes, static_cast<size_t>(codeBytes));
        last = LinkedTrie_insert(engine, lexicon->trie, start, codes.items, record.count,
                                 record.final, record.value1, record.value2);
        if (last != nullptr) NodeSet_add(lexicon, last, static_cast<u32>(lastDepth));
    }
    codes.release(engine);
    void* out = last;
    std::memcpy(static_cast<u8*>(const_cast<void*>(buffer)) + offsetof(IncrementalAddRecord, node),
                &out, sizeof out);
    return last != nullptr;
}

// Command 1004: merges the words of another editable lexicon.
bool Merge(EngineHandle* engine, Lexicon* lexicon, const void* buffer, u32 size) {
    LexiconMergeRecord record;
    if (size != sizeof record) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    std::memcpy(&record, buffer, sizeof record);
    if (!Api(engine)->isResource(engine, record.other)) {
        RecordError(engine, QR_ERR_INVALID_HANDLE);
        return false;
    }
    auto* other = static_cast<KnowledgeResource*>(record.other);
    Lexicon* source = nullptr;
    if (other->header.resourceClass == RESOURCE_CLASS_KNOWLEDGE &&
        other->kind == KNOWLEDGE_KIND_LEXICON && other->body != nullptr) {
        source = AsLexicon(other->body);
    }
    if (source == nullptr || source == lexicon ||
        Lexicon_getState(engine, source) != LEXICON_EDITING) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    auto* node = static_cast<TrieNode*>(record.node);
    auto* otherNode = static_cast<const TrieNode*>(record.otherNode);
    u32 depth = 0;
    if (!IsHandedNode(lexicon, node, &depth) || !IsHandedNode(source, otherNode)) {
        RecordError(engine, QR_ERR_INVALID_HANDLE);
        return false;
    }
    // The other node's children go below the node: the words there grow by
    // the longest path below the other node.
    const u32 below = LinkedTrie_maxDepth(engine, source->trie, const_cast<TrieNode*>(otherNode));
    if (!WordFits(engine, static_cast<u64>(depth) + (otherNode != nullptr ? below - 1u : below))) {
        return false;
    }
    return LinkedTrie_merge(engine, lexicon->trie, node, source->trie, otherNode);
}

// Command 100: a compiled lexicon without values back to a trie.
bool Reopen(EngineHandle* engine, Lexicon* lexicon, u32 size) {
    if (Lexicon_getState(engine, lexicon) != LEXICON_COMPILED) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    if (size != 0) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const PackedArcTableOps* arcs = Arcs(engine);
    PackedArcTable* tables = lexicon->automata;
    if (tables[0].hasValue1(engine, &tables[0])) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    LinkedTrie* trie = NewTrie(engine, 0);
    if (trie == nullptr) return false;
    for (u32 i = 0; i < lexicon->automatonCount; ++i) {
        if (!arcs->expandIntoTrie(engine, &tables[i], trie)) {
            LinkedTrie_free(engine, trie);
            Mem(engine)->free(engine, trie);
            return false;
        }
    }
    DropTables(engine, lexicon);
    lexicon->trie = trie;
    return true;
}

// ---- Attributes ---------------------------------------------------------------------

// Whether out (not NULL) can take an answer of size bytes; else 8.
bool CanAnswer(EngineHandle* engine, void* out, u32 size) {
    if (Api(engine)->isWritable(out, size)) return true;
    RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
    return false;
}

// Writes an answer of size bytes to out (NULL: the size only).
i32 Answer(EngineHandle* engine, void* out, const void* value, u32 size) {
    if (out == nullptr) return static_cast<i32>(size);
    if (!Api(engine)->isWritable(out, size)) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return -1;
    }
    std::memcpy(out, value, size);
    return static_cast<i32>(size);
}

u32 WordCount(EngineHandle* engine, Lexicon* lexicon) {
    switch (Lexicon_getState(engine, lexicon)) {
        case LEXICON_COMPILED: {
            u32 words = 0;
            for (u32 i = 0; i < lexicon->automatonCount; ++i) {
                words += Arcs(engine)->countWords(engine, &lexicon->automata[i]);
            }
            return words;
        }
        case LEXICON_EDITING: return LinkedTrie_countWords(engine, lexicon->trie, nullptr);
        default: return 0;
    }
}

u16 LongestWord(EngineHandle* engine, Lexicon* lexicon) {
    switch (Lexicon_getState(engine, lexicon)) {
        case LEXICON_COMPILED: {
            // No table holds a word of more than LEXICON_MAX_WORD_CODES
            // codes, so the answer is the length itself.
            u32 levels = 1;
            for (u32 i = 0; i < lexicon->automatonCount; ++i) {
                u32 l = PackedArcTable_countAllLevels(engine, &lexicon->automata[i]);
                if (l > levels) levels = l;
            }
            return static_cast<u16>(levels - 1 < 0xFFFFu ? levels - 1 : 0xFFFFu);
        }
        case LEXICON_EDITING: return LinkedTrie_maxDepth(engine, lexicon->trie, nullptr);
        default: return 0;
    }
}

// The engine code of the label of an arc.
u16 ArcCode(EngineHandle* engine, const PackedArcTable* table, u32 arc) {
    return PackedArcTable_code(table, table->label(engine, table, arc));
}

// The bytes that one engine code takes in the record's encoding; fills
// points with its values.
u32 CodeSize(EngineHandle* engine, const WordQueryRecord& q, u16 code, u32* points, i32* count) {
    const TextCodecOps* codec = TextCodecService(engine);
    *count = codec->codeToUnicode(engine, q.mode, code, q.replacement, points, WORD_MAX_POINTS);
    u32 bytes = 0;
    for (i32 i = 0; i < *count; ++i) {
        u8 scratch[8];
        u8* after = codec->encodeNext(engine, q.valueWidth, q.encoding, 0, scratch, points[i],
                                      q.replacement);
        bytes += static_cast<u32>(after - scratch);
    }
    return bytes;
}

// The text of the word at a cursor: end := buffer + its size, and with a
// buffer the text written to [buffer, end), probed first.
bool WordText(EngineHandle* engine, const PackedArcTable* table, const WordCursor* cursor,
              WordQueryRecord* q) {
    u32 points[WORD_MAX_POINTS];
    i32 count = 0;
    // The codes: the current arc's, then the ancestors' up to the root's
    // child (the bottom entry is the root).
    u64 total = CodeSize(engine, *q, ArcCode(engine, table, cursor->current), points, &count);
    for (const WordCursorEntry* e = cursor->stack; e != nullptr && e->next != nullptr; e = e->next) {
        total += CodeSize(engine, *q, ArcCode(engine, table, e->arc), points, &count);
    }
    q->end = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(q->buffer) +
                                     static_cast<uintptr_t>(total));
    if (q->buffer == nullptr) return true;
    if (total > 0xFFFFFFFFu || !Api(engine)->isWritable(q->buffer, static_cast<u32>(total))) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return false;
    }
    const TextCodecOps* codec = TextCodecService(engine);
    u8* position = static_cast<u8*>(q->buffer) + total;
    auto writeCode = [&](u32 arc) {
        u32 bytes = CodeSize(engine, *q, ArcCode(engine, table, arc), points, &count);
        position -= bytes;
        u8* out = position;
        for (i32 i = 0; i < count; ++i) {
            out = codec->encodeNext(engine, q->valueWidth, q->encoding, 1, out, points[i],
                                    q->replacement);
        }
    };
    writeCode(cursor->current);
    for (const WordCursorEntry* e = cursor->stack; e != nullptr && e->next != nullptr; e = e->next) {
        writeCode(e->arc);
    }
    return true;
}

// Attributes 63, 64 and 65: the word walk over the first table.
i32 WordQuery(EngineHandle* engine, Lexicon* lexicon, u32 property, void* out) {
    WordQueryRecord q;
    constexpr u32 size = sizeof q;
    if (!Api(engine)->isReadable(out, size) || !Api(engine)->isWritable(out, size)) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return -1;
    }
    if (lexicon->automatonCount == 0) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return -1;
    }
    std::memcpy(&q, out, size);
    const PackedArcTable* table = &lexicon->automata[0];
    const PackedArcTableOps* arcs = Arcs(engine);
    auto* cursor = static_cast<WordCursor*>(q.cursor);
    auto writeCursor = [&]() {
        void* handle = cursor;
        std::memcpy(static_cast<u8*>(out) + offsetof(WordQueryRecord, cursor), &handle,
                    sizeof handle);
    };

    if (property == QR_PROP_END_WORDS) {
        // Any open walk ends, whichever lexicon is asked; 64 goes on only
        // with a walk of this lexicon, since a cursor walks its own table.
        Lexicon* owner = Walks_owner(engine, lexicon, cursor);
        if (owner == nullptr) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return -1;
        }
        WordCursor* ended = cursor;
        if (!arcs->wordEnd(engine, cursor->table, &cursor)) return -1;
        Walks_remove(owner, ended);
        writeCursor();
        return static_cast<i32>(size);
    }

    if (q.mode != TEXT_MODE_ENGINE_CODES && q.mode != TEXT_MODE_UNICODE) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    if (property == QR_PROP_FIRST_WORD) {
        if (cursor != nullptr) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return -1;
        }
        if (!Walks_reserve(engine, lexicon)) return -1;
        if (!arcs->wordStart(engine, table, &cursor)) return -1;
        if (cursor != nullptr) lexicon->walks[lexicon->walkCount++] = cursor;
    } else {
        if (cursor == nullptr || !Walks_contains(lexicon, cursor)) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return -1;
        }
        WordCursor* before = cursor;
        bool ok = arcs->wordNext(engine, table, &cursor);
        if (cursor == nullptr) Walks_remove(lexicon, before);
        writeCursor();
        if (!ok) return -1;
    }
    writeCursor();
    if (cursor == nullptr) return static_cast<i32>(size);
    if (!WordText(engine, table, cursor, &q)) return -1;
    std::memcpy(static_cast<u8*>(out) + offsetof(WordQueryRecord, end), &q.end, sizeof q.end);
    return static_cast<i32>(size);
}

}  // namespace

// ---- Operations -----------------------------------------------------------------------

bool Lexicon_create(EngineHandle* engine, void* body, KnowledgeResource* owner, const void* param,
                    u32 size) {
    Lexicon* lexicon = AsLexicon(body);
    lexicon->owner = owner;
    owner->views = &kLexiconViewUnaligned;
    ClearModel(lexicon);
    lexicon->ownsTables = 1;
    lexicon->trie = nullptr;
    lexicon->automatonCount = 0;
    lexicon->automata = nullptr;
    lexicon->maxSuccessors = -1;
    lexicon->pseudoSymbols = -1;
    lexicon->bracketed = -1;
    lexicon->handedNodes = nullptr;
    lexicon->handedCapacity = 0;
    lexicon->handedCount = 0;
    lexicon->walks = nullptr;
    lexicon->walkCount = 0;
    lexicon->walkCapacity = 0;
    if (size == 0) return true;

    lexicon->ownsTables = 0;
    ParamCursor in{static_cast<const u8*>(param), size, 1};
    const u8 version = in.base[0];
    bool ok = version >= 1 && version <= 3 ? ParseParams(lexicon, &in, version) : size == 1;
    if (!ok) {
        ClearModel(lexicon);
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    lexicon->trie = NewTrie(engine, version);
    if (lexicon->trie == nullptr) {
        ClearModel(lexicon);
        return false;
    }
    return true;
}

void Lexicon_destroy(EngineHandle* engine, void* body) {
    Lexicon* lexicon = AsLexicon(body);
    if (lexicon->ownsTables == 1) {
        const void* arrays[] = {lexicon->classMap, lexicon->pairMap, lexicon->backoffMap,
                                lexicon->first,    lexicon->second,  lexicon->secondFirst,
                                lexicon->third,    lexicon->tripleBins};
        for (const void* a : arrays) Mem(engine)->free(engine, const_cast<void*>(a));
    }
    ClearModel(lexicon);
    DropTrie(engine, lexicon);
    DropTables(engine, lexicon);
}

u32 Lexicon_getState(EngineHandle* /*engine*/, void* body) {
    const Lexicon* lexicon = AsLexicon(body);
    if (lexicon->trie != nullptr && lexicon->automatonCount == 0) return LEXICON_EDITING;
    if (lexicon->automatonCount != 0 && lexicon->trie == nullptr) return LEXICON_COMPILED;
    return LEXICON_EMPTY;
}

bool Lexicon_compile(EngineHandle* engine, Lexicon* lexicon) {
    if (Lexicon_getState(engine, lexicon) != LEXICON_EDITING) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    auto* table =
        static_cast<PackedArcTable*>(Mem(engine)->calloc(engine, sizeof(PackedArcTable), 0, 0));
    if (table == nullptr) return false;
    lexicon->maxSuccessors = -1;
    lexicon->pseudoSymbols = -1;
    // On failure the build gives the trie back in its editable form.
    if (!Arcs(engine)->buildFromTrie(engine, table, lexicon->trie)) {
        Arcs(engine)->free(engine, table);
        Mem(engine)->free(engine, table);
        return false;
    }
    lexicon->automata = table;
    lexicon->automatonCount = 1;
    DropTrie(engine, lexicon);
    return true;
}

bool Lexicon_command(EngineHandle* engine, void* body, u32 opcode, const void* buffer, u32 size) {
    Lexicon* lexicon = AsLexicon(body);
    switch (opcode) {
        case QR_CMD_REOPEN: return Reopen(engine, lexicon, size);
        case QR_CMD_COMPILE:
            if (Lexicon_getState(engine, lexicon) != LEXICON_EDITING) {
                RecordError(engine, QR_ERR_INVALID_OPERATION);
                return false;
            }
            if (size != 0) {
                RecordError(engine, QR_ERR_INVALID_VALUE);
                return false;
            }
            return Lexicon_compile(engine, lexicon);
        case QR_CMD_ADD_WORD:
        case QR_CMD_ADD_ENTRY:
        case QR_CMD_ADD_FROM_NODE:
            if (size < 2) {
                RecordError(engine, QR_ERR_INVALID_VALUE);
                return false;
            }
            if (!MakeEditable(engine, lexicon)) return false;
            if (opcode == QR_CMD_ADD_WORD) {
                return AddWord(engine, lexicon, static_cast<const u8*>(buffer), size);
            }
            if (opcode == QR_CMD_ADD_ENTRY) return AddEntry(engine, lexicon, buffer, size);
            return AddFromNode(engine, lexicon, buffer, size);
        case QR_CMD_MERGE:
            if (!MakeEditable(engine, lexicon)) return false;
            return Merge(engine, lexicon, buffer, size);
        default: RecordError(engine, QR_ERR_INVALID_OPERATION); return false;
    }
}

i32 Lexicon_getAttribute(EngineHandle* engine, void* body, u32 key, u32 property, void* out) {
    Lexicon* lexicon = AsLexicon(body);
    const u32 scope = key >> 24;
    if (scope == 0) {
        if (property == QR_PROP_TYPE_ID) {
            const u32 id = LEXICON_TYPE_ID;
            return Answer(engine, out, &id, sizeof id);
        }
        const u8 answer = LEXICON_PLAIN_ANSWER;
        return Answer(engine, out, &answer, sizeof answer);
    }
    if (scope != 3) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    if ((key & 0xFFFFFFu) != LEXICON_TYPE_ID) {
        RecordError(engine, QR_ERR_INCOMPATIBLE_VALUE);
        return -1;
    }
    switch (property) {
        case QR_PROP_LEXICON_STATE: {
            if (out == nullptr) return 1;
            const u8 state = Lexicon_getState(engine, lexicon) == LEXICON_COMPILED ? 2 : 1;
            return Answer(engine, out, &state, sizeof state);
        }
        case QR_PROP_WORD_COUNT: {
            if (out == nullptr) return 4;
            if (!CanAnswer(engine, out, 4)) return -1;
            const u32 words = WordCount(engine, lexicon);
            return Answer(engine, out, &words, sizeof words);
        }
        case QR_PROP_MAX_WORD_LENGTH: {
            if (out == nullptr) return 2;
            if (!CanAnswer(engine, out, 2)) return -1;
            const u16 longest = LongestWord(engine, lexicon);
            return Answer(engine, out, &longest, sizeof longest);
        }
        case QR_PROP_FIRST_WORD:
        case QR_PROP_NEXT_WORD:
        case QR_PROP_END_WORDS: return WordQuery(engine, lexicon, property, out);
        default: RecordError(engine, QR_ERR_INVALID_OPERATION); return -1;
    }
}

// Slot 47.
const LexiconOps kLexiconOps = {
    Lexicon_create,
    Lexicon_destroy,
    Lexicon_getState,
    Lexicon_loadCopy,
    Lexicon_loadInPlace,
    Lexicon_storedSize,
    Lexicon_store,
    Lexicon_command,
    Lexicon_getAttribute,
};
