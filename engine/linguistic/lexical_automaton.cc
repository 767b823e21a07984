// lexical_automaton.cc - the LexicalAutomaton class (service slot 56): its
// creation span, its arrays and the check of a loaded automaton.
//
// The expression compiler's export creates it with the span {mapped 0, S,
// A} and allocates the successors itself once it knows T; the lexical
// unit's load creates it with {mapped, S, T, A}.
#include "engine/linguistic/lexical_automaton.h"

#include <initializer_list>

namespace {

const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

LexicalAutomaton* AsAutomaton(void* object) { return static_cast<LexicalAutomaton*>(object); }

// Reads a u32 or u16 field from the span when enough bytes remain.
bool TakeU32(ByteSpan* span, u32* value) {
    if (span->end - span->begin < 4) return false;
    std::memcpy(value, span->begin, 4);
    span->begin += 4;
    return true;
}
bool TakeU16(ByteSpan* span, u16* value) {
    if (span->end - span->begin < 2) return false;
    std::memcpy(value, span->begin, 2);
    span->begin += 2;
    return true;
}

// A zeroed or plain block of count elements of elementSize bytes; sizes
// beyond 32 bits are memory the engine cannot have (QR_ERR_OUT_OF_MEMORY).
void* AllocArray(EngineHandle* engine, u64 count, u32 elementSize, bool zeroed) {
    const u64 bytes = count * elementSize;
    if (bytes > 0xFFFFFFFFu) {
        RecordError(engine, QR_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const u32 size = static_cast<u32>(bytes);
    return zeroed ? Mem(engine)->calloc(engine, size, 0, 0) : Mem(engine)->alloc(engine, size, 0, 0);
}

void FreeArrays(EngineHandle* engine, LexicalAutomaton* a) {
    for (void** array : {&a->alphabet, &a->states, &a->successors}) {
        if (*array != nullptr) Mem(engine)->free(engine, *array);
        *array = nullptr;
    }
}

}  // namespace

bool LexicalAutomaton_init(EngineHandle* engine, void* object, const void* arg) {
    if (!Objects(engine)->rootInit(engine, object, arg)) return false;
    LexicalAutomaton* a = AsAutomaton(object);
    a->alphabet = nullptr;
    a->alphabetSize = 0;
    a->stateCount = 0;
    a->states = nullptr;
    a->maxSuccessors = 0;
    a->successors = nullptr;
    a->mapped = 0;

    ByteSpan span = arg != nullptr ? *static_cast<const ByteSpan*>(arg) : ByteSpan{nullptr, nullptr};
    u32 mapped = 0;
    TakeU32(&span, &mapped);
    a->mapped = static_cast<u8>(mapped & 0xFF);
    u32 stateCount = 0;
    if (!TakeU32(&span, &stateCount)) return true;
    a->stateCount = stateCount;
    u32 successorTotal = 0;
    const bool withSuccessors = TakeU32(&span, &successorTotal);
    u16 alphabetSize = 0;
    TakeU16(&span, &alphabetSize);
    a->alphabetSize = alphabetSize;
    if (a->mapped) return true;

    a->states = AllocArray(engine, static_cast<u64>(stateCount) + 1, 8, true);
    bool ok = a->states != nullptr;
    if (ok && withSuccessors) {
        StoreU32At(static_cast<u8*>(a->states) + static_cast<size_t>(stateCount) * 8, 0,
                   successorTotal);
        a->successors = AllocArray(engine, successorTotal, 4, true);
        ok = a->successors != nullptr;
    }
    if (ok) {
        a->alphabet = AllocArray(engine, alphabetSize, 2, false);
        ok = a->alphabet != nullptr;
    }
    if (!ok) {
        FreeArrays(engine, a);
        Objects(engine)->rootFini(engine, object);
        return false;
    }
    return true;
}

void LexicalAutomaton_fini(EngineHandle* engine, void* object) {
    LexicalAutomaton* a = AsAutomaton(object);
    if (!a->mapped) FreeArrays(engine, a);
    Objects(engine)->rootFini(engine, object);
}

// A loaded automaton is checked on every load in place, where it is most of
// the cost: both passes run over the whole arrays without an early exit or
// a running maximum, so that they compile to vector code; a fault anywhere
// still fails the whole check. With firstSuccessor never decreasing from
// record 0's 0 to the sentinel's T, every value lies in 0 .. T; the largest
// count is maxSuccessors when no count exceeds it and one reaches it.
bool LexicalAutomaton_check(EngineHandle* engine, const LexicalAutomaton* a) {
    const u32 records = a->stateCount;
    bool ok = records >= 1 && LexicalAutomaton_firstSuccessor(a, 0) == 0;
    const u32 total = ok ? LexicalAutomaton_successorTotal(a) : 0;
    if (ok) {
        // Record 0 carries no symbol of the alphabet; every later record's
        // symbol is one.
        const u8* bytes = static_cast<const u8*>(a->states);
        const u32 alphabetSize = a->alphabetSize;
        const u32 most = a->maxSuccessors;
        const u32 count0 = LexicalAutomaton_firstSuccessor(a, 1);
        u32 bad = static_cast<u32>(count0 > most);
        u32 reached = static_cast<u32>(count0 == most);
        for (u32 i = 1; i < records; ++i) {
            u32 first;
            u32 next;
            u16 symbol;
            std::memcpy(&first, bytes + static_cast<size_t>(i) * 8, 4);
            std::memcpy(&symbol, bytes + static_cast<size_t>(i) * 8 + 4, 2);
            std::memcpy(&next, bytes + static_cast<size_t>(i) * 8 + 8, 4);
            const u32 count = next - first;
            bad |= static_cast<u32>(next < first) | static_cast<u32>(symbol >= alphabetSize) |
                   static_cast<u32>(count > most);
            reached |= static_cast<u32>(count == most);
        }
        ok = bad == 0 && reached != 0;
    }
    if (ok) {
        // Every successor in 1 .. records - 1.
        const u8* bytes = static_cast<const u8*>(a->successors);
        u32 bad = 0;
        for (u32 k = 0; k < total; ++k) {
            u32 record;
            std::memcpy(&record, bytes + static_cast<size_t>(k) * 4, 4);
            bad |= static_cast<u32>(record - 1u >= records - 1u);
        }
        ok = bad == 0;
    }
    if (!ok) RecordError(engine, QR_ERR_IO_FAILURE);
    return ok;
}

const ClassDescriptor kLexicalAutomatonBaseClass = {
    static_cast<u32>(sizeof(Object)),
    nullptr,
    Object_rootInit,
    Object_rootFini,
    nullptr,
};

const ClassDescriptor kLexicalAutomatonClass = {
    static_cast<u32>(sizeof(LexicalAutomaton)),
    &kLexicalAutomatonBaseClass,
    LexicalAutomaton_init,
    LexicalAutomaton_fini,
    nullptr,
};
