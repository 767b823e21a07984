// resource_checks.h - the checks that the load targets and the lexicon and
// subset targets make on a resource they hold: its canonical stored form
// (host order, no options) is a fixed point of storing and loading, it
// survives every store option and every way of loading back, a lexicon's
// word walk ends and agrees with its counts, and a failed allocation in a
// load fails that load cleanly. A resource bundle is checked through its
// members.
#ifndef QR_FUZZ_RESOURCE_CHECKS_H
#define QR_FUZZ_RESOURCE_CHECKS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexicon.h"
#include "engine/linguistic/packed_arc_table.h"
#include "engine/recognition/resource_bundle.h"
#include "fuzz/fuzz_support.h"

namespace qrfuzz {

using Word = std::vector<uint16_t>;

inline bool IsBundle(void* resource) {
    return static_cast<ResourceHeader*>(resource)->resourceClass == RESOURCE_CLASS_COMPOSITE;
}

// The kind of a knowledge resource; a bundle has none.
inline uint8_t KindOf(void* resource) {
    if (IsBundle(resource)) return KNOWLEDGE_KIND_NONE;
    return static_cast<KnowledgeResource*>(resource)->kind;
}

// A bundle's members (a stored bundle never holds a bundle), or the resource
// itself.
inline std::vector<void*> PartsOf(void* resource) {
    if (!IsBundle(resource)) return {resource};
    const HandleVector& members =
        static_cast<const ResourceBundle*>(static_cast<CompositeResource*>(resource)->detail)->members;
    for (uint32_t i = 0; i < members.count; ++i) FUZZ_CHECK(!IsBundle(members.items[i]));
    return std::vector<void*>(members.items, members.items + members.count);
}

constexpr uint32_t kLexiconKey = QR_KEY_TYPED | QR_TYPE_LEXICON;

// Where a stored lexicon's flags byte lies: after the chunk header and the
// kind byte.
constexpr size_t kLexiconFlagsAt = 9;

inline uint32_t LexiconU32(EngineHandle* engine, void* lexicon, uint32_t property) {
    uint32_t value = 0;
    FUZZ_CHECK(qrGetProperty(engine, kLexiconKey, property, lexicon, &value) == 4);
    return value;
}

inline uint16_t LexiconMaxLength(EngineHandle* engine, void* lexicon) {
    uint16_t value = 0;
    FUZZ_CHECK(qrGetProperty(engine, kLexiconKey, QR_PROP_MAX_WORD_LENGTH, lexicon, &value) == 2);
    return value;
}

inline const Lexicon* LexiconBody(void* lexicon) {
    return static_cast<const Lexicon*>(static_cast<KnowledgeResource*>(lexicon)->body);
}

// The words of a compiled lexicon's first table (the one the walk covers)
// as 16-bit engine codes, walked with attributes 63 and 64 into a buffer of
// exactly the longest word's size, so that the sanitizer sees a word
// written past its end. Attribute 61 must count the words of every table,
// and the walk must end after the words of the first, none longer than
// attribute 62 says.
inline std::vector<Word> WalkWords(EngineHandle* engine, void* lexicon) {
    const Lexicon* body = LexiconBody(lexicon);
    FUZZ_CHECK(body->automatonCount >= 1);
    uint64_t total = 0;
    for (uint32_t i = 0; i < body->automatonCount; ++i) {
        total += PackedArcTable_countWords(engine, &body->automata[i]);
    }
    FUZZ_CHECK(LexiconU32(engine, lexicon, QR_PROP_WORD_COUNT) == total);
    const uint32_t count = PackedArcTable_countWords(engine, &body->automata[0]);
    const uint16_t longest = LexiconMaxLength(engine, lexicon);
    std::vector<uint16_t> room(longest == 0 ? 1 : longest);
    std::vector<Word> words;
    WordQueryRecord query{};
    query.mode = 0;        // engine codes
    query.valueWidth = 2;  // 16 bits
    query.encoding = 1;    // 16-bit units
    query.replacement = 0xFFFF;
    query.buffer = room.data();
    FUZZ_CHECK(qrGetProperty(engine, kLexiconKey, QR_PROP_FIRST_WORD, lexicon, &query) ==
               static_cast<int32_t>(sizeof query));
    while (query.cursor != nullptr) {
        FUZZ_CHECK(words.size() < count);
        const uint8_t* begin = static_cast<const uint8_t*>(query.buffer);
        const uint8_t* end = static_cast<const uint8_t*>(query.end);
        FUZZ_CHECK(end >= begin && (end - begin) % 2 == 0);
        FUZZ_CHECK(static_cast<size_t>(end - begin) <= static_cast<size_t>(longest) * 2);
        Word word(static_cast<size_t>(end - begin) / 2);
        if (!word.empty()) std::memcpy(word.data(), begin, word.size() * 2);
        words.push_back(word);
        query.buffer = room.data();
        FUZZ_CHECK(qrGetProperty(engine, kLexiconKey, QR_PROP_NEXT_WORD, lexicon, &query) ==
                   static_cast<int32_t>(sizeof query));
    }
    FUZZ_CHECK(words.size() == count);
    return words;
}

inline std::vector<Word> Sorted(std::vector<Word> words) {
    std::sort(words.begin(), words.end());
    return words;
}

// Whether a lexicon's first table carries value 1 (a bin model), which
// forbids reopening it.
inline bool HasBins(EngineHandle* engine, void* lexicon) {
    const PackedArcTable* first = &LexiconBody(lexicon)->automata[0];
    return first->hasValue1(engine, first);
}

// What a loaded resource must satisfy on its own: a lexicon's walk ends and
// agrees with its counts; a bundle's members hold only its references.
inline void CheckLoaded(EngineHandle* engine, void* resource) {
    if (IsBundle(resource)) {
        for (void* member : PartsOf(resource)) {
            const ResourceHeader* h = static_cast<ResourceHeader*>(member);
            FUZZ_CHECK(h->externalRefs == 0 && h->internalRefs >= 1);
            CheckLoaded(engine, member);
        }
        return;
    }
    if (KindOf(resource) == KNOWLEDGE_KIND_LEXICON) {
        uint8_t state = 0;
        FUZZ_CHECK(qrGetProperty(engine, kLexiconKey, QR_PROP_LEXICON_STATE, resource, &state) ==
                   1);
        FUZZ_CHECK(state == 2);
        WalkWords(engine, resource);
    }
}

// A resource loaded in place keeps its rules or tables in the caller's
// memory: commands that would change them are refused with 3 (a bundle's
// members, which the bundle holds, refuse them in any case).
inline void CheckReadOnly(EngineHandle* engine, void* resource) {
    if (IsBundle(resource)) {
        for (void* member : PartsOf(resource)) CheckReadOnly(engine, member);
        return;
    }
    static const char kText[] = "ab";
    const TextDescriptor text{1, 0, 0, kText, kText + 2, 0};
    // A lexical unit refuses a definition once it holds its automaton.
    const uint8_t kind = KindOf(resource);
    const uint32_t opcode = kind == KNOWLEDGE_KIND_SUBSET         ? QR_CMD_SUBSET_ENABLE
                            : kind == KNOWLEDGE_KIND_LEXICAL_UNIT ? QR_CMD_DEFINE_EXPRESSION
                                                                  : QR_CMD_ADD_ENTRY;
    FUZZ_CHECK(!qrSendResourceCommand(engine, resource, opcode, &text, sizeof text));
    FUZZ_CHECK(qrGetLastError(engine) == QR_ERR_INVALID_OPERATION);
    DrainErrors(engine);
}

// Whether what a store with flags wrote (stored) loads in place: the host's
// order, and for a lexicon raw images (which a lexicon that the stream form
// cannot hold gets without asking); a bundle when every member does, each
// stored as it would be alone.
inline bool UsableInPlace(EngineHandle* engine, void* resource, uint32_t flags,
                          const std::vector<uint8_t>& stored) {
    if (!InHostOrder(flags)) return false;
    if (IsBundle(resource)) {
        for (void* member : PartsOf(resource)) {
            Sink alone;
            FUZZ_CHECK(Store(engine, member, flags & 7, &alone));
            if (!UsableInPlace(engine, member, flags & 7, alone.bytes)) return false;
        }
        return true;
    }
    if (KindOf(resource) != KNOWLEDGE_KIND_LEXICON) return true;
    FUZZ_CHECK(stored.size() > kLexiconFlagsAt);
    return (stored[kLexiconFlagsAt] & LEXICON_PACKED) == 0;
}

// Copy-loads bytes and gives the canonical form of what loaded; false when
// the load failed. A copy holds its tables in the layouts that the loads
// choose, whose reads the canonical store makes; with walk its words are
// walked too.
inline bool CanonicalOfCopy(EngineHandle* engine, const uint8_t* data, size_t size,
                            std::vector<uint8_t>* canonical, bool walk = false) {
    void* r = LoadCopy(engine, data, size);
    if (r == nullptr) {
        DrainErrors(engine);
        return false;
    }
    if (walk) CheckLoaded(engine, r);
    *canonical = Canonical(engine, r);
    FUZZ_CHECK(qrReleaseResource(engine, r));
    return true;
}

// Loads bytes in place from one allocation at the given offset from an
// 8-byte boundary; the canonical form of what loaded, or false. The memory
// must be unchanged afterwards.
inline bool CanonicalOfInPlace(EngineHandle* engine, const uint8_t* data, size_t size,
                               uint32_t offset, std::vector<uint8_t>* canonical) {
    std::vector<uint64_t> space((size + offset + 7) / 8 + 1);
    uint8_t* at = reinterpret_cast<uint8_t*>(space.data()) + offset;
    if (size > 0) std::memcpy(at, data, size);
    // In place, the engine knows how many bytes there are: no array it
    // takes from them may make it ask for blocks far beyond their size.
    Host().oversized = 0;
    void* r = qrLoadResourceFromMemory(engine, at, static_cast<uint32_t>(size));
    FUZZ_CHECK(Host().oversized == 0);
    bool ok = r != nullptr;
    if (ok) {
        CheckLoaded(engine, r);
        CheckReadOnly(engine, r);
        *canonical = Canonical(engine, r);
        FUZZ_CHECK(qrReleaseResource(engine, r));
    } else {
        DrainErrors(engine);
    }
    FUZZ_CHECK(size == 0 || std::memcmp(at, data, size) == 0);
    return ok;
}

// Loads caller blocks in place; the canonical form of what loaded, or
// false. The blocks must be unchanged afterwards.
inline bool CanonicalOfBlocks(EngineHandle* engine, const uint8_t* data,
                              const std::vector<uint32_t>& sizes, std::vector<uint8_t>* canonical) {
    Blocks blocks(data, sizes);
    Host().oversized = 0;
    void* r = qrLoadResourceFromBlocks(engine, blocks.pointers(), blocks.sizes(), blocks.count());
    FUZZ_CHECK(Host().oversized == 0);
    bool ok = r != nullptr;
    if (ok) {
        CheckLoaded(engine, r);
        *canonical = Canonical(engine, r);
        FUZZ_CHECK(qrReleaseResource(engine, r));
    } else {
        DrainErrors(engine);
    }
    FUZZ_CHECK(blocks.Unchanged(data));
    return ok;
}

// The round trips of a resource whose canonical form is reference: the
// canonical form loads back to itself, and a store with the given flags,
// when it succeeds, loads back by copy, from memory and from the writer's
// own blocks to the same canonical form. Only a block limit may make the
// store fail; loading in place must succeed exactly where the stored form
// can be used in place (the host's order, and for a lexicon raw images).
inline void CheckRoundTrips(EngineHandle* engine, void* resource,
                            const std::vector<uint8_t>& reference, uint32_t flags) {
    std::vector<uint8_t> again;
    FUZZ_CHECK(CanonicalOfCopy(engine, reference.data(), reference.size(), &again));
    FUZZ_CHECK(again == reference);

    Sink sink;
    const bool stored = Store(engine, resource, flags, &sink);
    if (!stored) {
        // Only a block limit can make a storable resource fail to store.
        FUZZ_CHECK((flags >> QR_STORE_BLOCK_SHIFT) != 0);
        DrainErrors(engine);
        return;
    }
    if ((flags >> QR_STORE_BLOCK_SHIFT) != 0) {
        for (uint32_t n : sink.BlockSizes()) FUZZ_CHECK(n <= (flags >> QR_STORE_BLOCK_SHIFT));
    }
    FUZZ_CHECK(CanonicalOfCopy(engine, sink.bytes.data(), sink.bytes.size(), &again));
    FUZZ_CHECK(again == reference);

    const bool lexicon = KindOf(resource) == KNOWLEDGE_KIND_LEXICON;
    const bool usable = UsableInPlace(engine, resource, flags, sink.bytes);
    const bool inPlace =
        CanonicalOfInPlace(engine, sink.bytes.data(), sink.bytes.size(),
                           1 + static_cast<uint32_t>(sink.bytes.size() % 3), &again);
    FUZZ_CHECK(inPlace == usable);
    if (inPlace) FUZZ_CHECK(again == reference);
    const std::vector<uint32_t> sizes = sink.BlockSizes();
    if (!sizes.empty()) {
        const bool fromBlocks = CanonicalOfBlocks(engine, sink.bytes.data(), sizes, &again);
        // Without a block limit the writer's output is one block. With one,
        // a lexicon's raw images are laid out so that every array lies
        // inside one block; other stored forms need not be.
        if ((flags >> QR_STORE_BLOCK_SHIFT) == 0 || (lexicon && usable)) {
            FUZZ_CHECK(fromBlocks == usable);
        }
        if (fromBlocks) {
            FUZZ_CHECK(usable);
            FUZZ_CHECK(again == reference);
        }
    }
}

// Reopens a copy of a compiled lexicon without bins (command 100) and
// compiles it again: the words stay the same. A stored lexicon may hold
// several tables, which reopening merges into one trie; the walk sees only
// the first, whose words must then be among those of the merged table.
inline void CheckReopen(EngineHandle* engine, const std::vector<uint8_t>& reference) {
    void* r = LoadCopy(engine, reference.data(), reference.size());
    FUZZ_CHECK(r != nullptr);
    if (KindOf(r) == KNOWLEDGE_KIND_LEXICON && !HasBins(engine, r)) {
        const bool single = LexiconBody(r)->automatonCount == 1;
        const std::vector<Word> before = Sorted(WalkWords(engine, r));
        FUZZ_CHECK(qrSendResourceCommand(engine, r, QR_CMD_REOPEN, nullptr, 0));
        if (single) FUZZ_CHECK(LexiconU32(engine, r, QR_PROP_WORD_COUNT) == before.size());
        FUZZ_CHECK(qrSendResourceCommand(engine, r, QR_CMD_COMPILE, nullptr, 0));
        const std::vector<Word> after = Sorted(WalkWords(engine, r));
        if (single) {
            FUZZ_CHECK(after == before);
        } else {
            FUZZ_CHECK(std::includes(after.begin(), after.end(), before.begin(), before.end()));
        }
    }
    FUZZ_CHECK(qrReleaseResource(engine, r));
}

// Fails one allocation of a copy load that succeeds: the nth of the load's
// attempts, n picked by pick. The load must then fail with error 1 on the
// stack, or succeed all the same with the same canonical form, and leave
// nothing behind.
inline void CheckLoadUnderFailure(EngineHandle* engine, const uint8_t* data, size_t size,
                                  const std::vector<uint8_t>& reference, uint32_t pick) {
    ArmFailure(0);
    void* r = LoadCopy(engine, data, size);
    const int64_t attempts = Host().attempts;
    FUZZ_CHECK(r != nullptr);
    FUZZ_CHECK(qrReleaseResource(engine, r));
    if (attempts == 0) return;
    ArmFailure(1 + static_cast<int64_t>(pick % static_cast<uint64_t>(attempts)));
    r = LoadCopy(engine, data, size);
    ArmFailure(0);
    if (r == nullptr) {
        FUZZ_CHECK(DrainErrors(engine, QR_ERR_OUT_OF_MEMORY));
        return;
    }
    FUZZ_CHECK(Canonical(engine, r) == reference);
    FUZZ_CHECK(qrReleaseResource(engine, r));
}

}  // namespace qrfuzz

#endif  // QR_FUZZ_RESOURCE_CHECKS_H
