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

bool LexicalAutomaton_check(EngineHandle* engine, const LexicalAutomaton* a) {
    const u32 records = a->stateCount;
    bool ok = records >= 1 && LexicalAutomaton_firstSuccessor(a, 0) == 0;
    const u32 total = ok ? LexicalAutomaton_successorTotal(a) : 0;
    u32 largest = 0;
    for (u32 i = 0; ok && i < records; ++i) {
        const LexicalState s = LexicalAutomaton_state(a, i);
        const u32 next = LexicalAutomaton_firstSuccessor(a, i + 1);
        if (next < s.firstSuccessor || next > total || (i != 0 && s.symbol >= a->alphabetSize)) {
            ok = false;
            break;
        }
        if (next - s.firstSuccessor > largest) largest = next - s.firstSuccessor;
    }
    ok = ok && largest == a->maxSuccessors;
    for (u32 k = 0; ok && k < total; ++k) {
        const u32 record = LexicalAutomaton_successor(a, k);
        ok = record >= 1 && record < records;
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
