// name_trie.cc - the name trie of the expression dictionary (class in
// service slot 87).
//
// An append-only array of 8-byte nodes, grown by half its size through the
// memory service. Finding a child scans the parent's sibling list: the
// labels of the expression language are at most 63, so a walk costs at most
// 63 steps a byte, and names are short.
#include "tools/unitforge/compiler/name_trie.h"

namespace {

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

// Adapts the typed init to the descriptor's untyped signature; the cast holds because
// kNameTrieClass gives the instance size as sizeof(NameTrie).
bool InitObject(EngineHandle* engine, void* object, const void* arg) {
    return NameTrie_init(engine, static_cast<NameTrie*>(object), arg);
}

void FiniObject(EngineHandle* engine, void* object) {
    NameTrie_fini(engine, static_cast<NameTrie*>(object));
}

}  // namespace

bool NameTrie_init(EngineHandle* engine, NameTrie* trie, const void* arg) {
    if (!Objects(engine)->rootInit(engine, trie, arg)) return false;
    trie->nodes = nullptr;
    trie->count = 0;
    trie->capacity = 0;
    trie->longest = 0;
    // The array is empty here, so the root gets index 0, the index that NameTrie_lookup and
    // NameTrie_insertCString start from.
    const u32 root = NameTrie_allocNode(engine, trie);
    if (root == NAME_TRIE_NIL) {
        // Only the root init needs undoing: a failed first allocation leaves `nodes` null.
        Objects(engine)->rootFini(engine, trie);
        return false;
    }
    NameTrie_setNode(engine, trie, root, 0, 0, NAME_TRIE_NIL, NAME_TRIE_NIL);
    return true;
}

void NameTrie_fini(EngineHandle* engine, NameTrie* trie) {
    if (trie->nodes != nullptr) Mem(engine)->free(engine, trie->nodes);
    trie->nodes = nullptr;
    trie->count = 0;
    trie->capacity = 0;
    Objects(engine)->rootFini(engine, trie);
}

// Growth may move the array, so a NameTrieNode reference or pointer must not be held across this
// call; indices stay good.
u32 NameTrie_allocNode(EngineHandle* engine, NameTrie* trie) {
    if (trie->count >= NAME_TRIE_MAX_NODES) {
        RecordError(engine, QR_ERR_TABLE_FULL);
        return NAME_TRIE_NIL;
    }
    if (trie->count == trie->capacity) {
        u32 capacity = trie->capacity + trie->capacity / 2;
        // Half of 0 or 1 is 0, so small arrays need this minimum. Capacities run 0, 1, 2, 3, 4, 6,
        // 9.
        if (capacity < trie->count + 1) capacity = trie->count + 1;
        // The count is below the limit here, so the clamped capacity still has room for one more
        // node.
        if (capacity > NAME_TRIE_MAX_NODES) capacity = NAME_TRIE_MAX_NODES;
        // At most 0x7FFFFF nodes of 8 bytes: the byte count fits 32 bits.
        void* grown = Mem(engine)->realloc(engine, trie->nodes,
                                           capacity * static_cast<u32>(sizeof(NameTrieNode)), 0, 0);
        if (grown == nullptr) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);
            return NAME_TRIE_NIL;
        }
        trie->nodes = static_cast<NameTrieNode*>(grown);
        trie->capacity = capacity;
    }
    return trie->count++;
}

void NameTrie_setNode(EngineHandle* /*engine*/, NameTrie* trie, u32 index, u8 label, u8 terminal,
                      u32 firstChild, u32 nextSibling) {
    // The mask keeps a link out of the label byte. Label 5 with no child gives 0x05FFFFFF.
    trie->nodes[index].word0 = static_cast<u32>(label) << 24 | (firstChild & NAME_TRIE_NIL);
    trie->nodes[index].word1 = static_cast<u32>(terminal) << 24 | (nextSibling & NAME_TRIE_NIL);
}

void NameTrie_setFirstChild(EngineHandle* /*engine*/, NameTrie* trie, u32 index, u32 child) {
    NameTrieNode& n = trie->nodes[index];
    // Replaces the low 24 bits only, so the label survives.
    n.word0 = (n.word0 & ~NAME_TRIE_NIL) | (child & NAME_TRIE_NIL);
}

void NameTrie_setTerminal(EngineHandle* /*engine*/, NameTrie* trie, u32 index, u8 value) {
    NameTrieNode& n = trie->nodes[index];
    n.word1 = (n.word1 & NAME_TRIE_NIL) | static_cast<u32>(value) << 24;
}

u32 NameTrie_findChild(EngineHandle* /*engine*/, NameTrie* trie, u32 node, u8 label) {
    // This also turns away NAME_TRIE_NIL, which is above any possible count.
    if (node >= trie->count) return NAME_TRIE_NIL;
    for (u32 c = NameTrieNode_firstChild(trie->nodes[node]); c != NAME_TRIE_NIL;
         c = NameTrieNode_nextSibling(trie->nodes[c])) {
        if (NameTrieNode_label(trie->nodes[c]) == label) return c;
    }
    return NAME_TRIE_NIL;
}

u32 NameTrie_findOrAddChild(EngineHandle* engine, NameTrie* trie, u32 node, u8 label, u8 terminal) {
    // Checked here as well, because NameTrie_findChild answers NAME_TRIE_NIL both for a bad node
    // and for a missing label, and a bad node must not reach the append below.
    if (node >= trie->count) return NAME_TRIE_NIL;
    const u32 found = NameTrie_findChild(engine, trie, node, label);
    if (found != NAME_TRIE_NIL) {
        if (terminal != 0) NameTrie_setTerminal(engine, trie, found, 1);
        return found;
    }
    const u32 child = NameTrie_allocNode(engine, trie);
    // Nothing has been linked yet, so a failure leaves the parent's list as it was.
    if (child == NAME_TRIE_NIL) return NAME_TRIE_NIL;
    // The array may have moved: read the parent again.
    NameTrie_setNode(engine, trie, child, label, terminal != 0 ? 1 : 0, NAME_TRIE_NIL,
                     NameTrieNode_firstChild(trie->nodes[node]));
    // This comes after the new node has taken the old first child as its sibling; the other way
    // round, the rest of the list would be lost.
    NameTrie_setFirstChild(engine, trie, node, child);
    return child;
}

// Walks can be chained: "ab" from the root, then "c" from the result, reaches the same node as
// "abc". Nodes made before a failing step stay in the trie, and a later walk finds them again.
u32 NameTrie_walk(EngineHandle* engine, NameTrie* trie, u32 node, const u8* begin, const u8* end,
                  u8 markTerminal) {
    if (node != NAME_TRIE_NIL && node >= trie->count) return NAME_TRIE_NIL;
    for (const u8* p = begin; p < end && node != NAME_TRIE_NIL; ++p) {
        // Only the last byte carries the mark, so inserting "ab" leaves the node of "a" unmarked.
        // An empty range marks nothing.
        const u8 terminal = markTerminal != 0 && p + 1 == end ? 1 : 0;
        node = NameTrie_findOrAddChild(engine, trie, node, *p, terminal);
    }
    if (markTerminal != 0 && node != NAME_TRIE_NIL) {
        const i32 length = static_cast<i32>(end - begin);
        if (length > trie->longest) trie->longest = length;
    }
    return node;
}

u32 NameTrie_lookup(EngineHandle* engine, NameTrie* trie, const u8* begin, const u8* end) {
    u32 node = 0;
    for (const u8* p = begin; p < end && node != NAME_TRIE_NIL; ++p) {
        node = NameTrie_findChild(engine, trie, node, *p);
    }
    // The NAME_TRIE_NIL test must come first, since that value is no valid array index.
    if (node == NAME_TRIE_NIL || NameTrieNode_terminal(trie->nodes[node]) == 0) return NAME_TRIE_NIL;
    return node;
}

const char* NameTrie_cstrEnd(const char* text) {
    while (*text != '\0') ++text;
    return text;
}

// Needs end - begin bytes at dest, outside the source range, and adds no zero byte. "abc" becomes
// "cba".
u8* NameTrie_copyReversed(u8* dest, const u8* begin, const u8* end) {
    while (end > begin) *dest++ = *--end;
    return dest;
}

u32 NameTrie_insertCString(EngineHandle* engine, NameTrie* trie, const char* text) {
    // Read as unsigned bytes, so characters above 127 become labels 128 to 255. The closing zero
    // byte is not walked.
    const u8* begin = reinterpret_cast<const u8*>(text);
    const u8* end = reinterpret_cast<const u8*>(NameTrie_cstrEnd(text));
    return NameTrie_walk(engine, trie, 0, begin, end, 1);
}

u32 NameTrie_lookupCString(EngineHandle* engine, NameTrie* trie, const char* text) {
    const u8* begin = reinterpret_cast<const u8*>(text);
    const u8* end = reinterpret_cast<const u8*>(NameTrie_cstrEnd(text));
    return NameTrie_lookup(engine, trie, begin, end);
}

// slot 87
const ClassDescriptor kNameTrieClass = {
    sizeof(NameTrie), &kRootClass, InitObject, FiniObject, nullptr,
};
