// list_result.cc - candidates, segments and alternatives of a list-form
// result (service slot 37).
//
// Three singly linked lists, each with its last node and its length beside
// the head. Segments and alternatives are short and read by walking;
// candidates can run to many thousands, so the result also remembers the
// candidate that at answered last and a read of the next index starts
// there: reading all n candidates in order costs n steps, not n^2 / 2.
#include "engine/recognition/list_result.h"

namespace {

// Only reserves memory for the node. Callers check for null and run the matching init before
// linking the node, so no field may be read before then.
template <typename Node>
Node* NewNode(EngineHandle* engine) {
    return static_cast<Node*>(Mem(engine)->alloc(engine, sizeof(Node), 0, 0));
}

}  // namespace

// ---- Alternatives ----------------------------------------------------------------

bool ListAlternative_init(EngineHandle* engine, ListAlternative* alt, const CodeStack* stack,
                          f32 score) {
    // The owning fields are cleared before the first failure return, so a failed alternative holds
    // no array and ListAlternative_free on it does nothing.
    alt->labels = nullptr;
    alt->labelCount = 0;
    alt->score = score;
    alt->next = nullptr;
    const u32 count = CodeStack_count(engine, stack);
    // The check must come before the narrowing to u16 below: a count of 65536 would be stored as
    // 0. It also keeps the byte size small, at most 131070.
    if (count > LIST_ALTERNATIVE_MAX_LABELS) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    auto* labels = static_cast<u16*>(Mem(engine)->alloc(engine, count * 2u, 0, 0));
    if (labels == nullptr) return false;
    // One pass over the chunks, newest value first.
    u32 i = 0;
    // Values in the head chunk start at freeSlots; every later chunk is read from slot 0. With
    // chunks of 8 and freeSlots 5, slots 5, 6 and 7 give labels 0 to 2, and slot 0 of the next
    // chunk gives label 3.
    u32 slot = stack->freeSlots;
    // The test on i is made once per chunk, not per value, so the count taken above must equal the
    // number of values the chunks hold.
    for (const CodeChunk* chunk = stack->head; chunk != nullptr && i < count; chunk = chunk->next) {
        for (; slot < CODE_CHUNK_VALUES; ++slot) labels[i++] = chunk->values[slot];
        slot = 0;
    }
    alt->labels = labels;
    alt->labelCount = static_cast<u16>(count);
    return true;
}

// Releases the label array but not the node, which the caller frees. The pointer is cleared, so a
// second call does nothing.
void ListAlternative_free(EngineHandle* engine, ListAlternative* alt) {
    if (alt->labels != nullptr) Mem(engine)->free(engine, alt->labels);
    alt->labels = nullptr;
}

// ---- Segments ------------------------------------------------------------------

void ListSegment_init(EngineHandle* /*engine*/, ListSegment* seg, u32 first, u32 second) {
    seg->first = first;
    seg->second = second;
    seg->score = NO_SCORE;
    seg->firstAlternative = nullptr;
    seg->lastAlternative = nullptr;
    seg->next = nullptr;
    seg->alternativeCount = 0;
}

// Frees the alternatives with their labels, but not the segment itself. Its positions, score and
// next link stay, so it can be filled again while still in a candidate's list.
void ListSegment_freeAll(EngineHandle* engine, ListSegment* seg) {
    ListAlternative* alt = seg->firstAlternative;
    while (alt != nullptr) {
        // The link is read first because the node is gone after the free.
        ListAlternative* next = alt->next;
        ListAlternative_free(engine, alt);
        Mem(engine)->free(engine, alt);
        alt = next;
    }
    seg->firstAlternative = nullptr;
    seg->lastAlternative = nullptr;
    seg->alternativeCount = 0;
}

namespace {

// A new alternative initialised from the stack, or NULL.
ListAlternative* NewAlternative(EngineHandle* engine, const CodeStack* stack, f32 score) {
    auto* alt = NewNode<ListAlternative>(engine);
    if (alt == nullptr) return nullptr;
    if (!ListAlternative_init(engine, alt, stack, score)) {
        // The node is not in a list yet and its failed init left no labels, so freeing the node is
        // enough.
        Mem(engine)->free(engine, alt);
        return nullptr;
    }
    return alt;
}

}  // namespace

// Adds in constant time through the last pointer, with no look at score or duplicates. Mixing it
// with ListSegment_insertSorted can break the descending order which that function's search for a
// place relies on.
ListAlternative* ListSegment_append(EngineHandle* engine, ListSegment* seg,
                                    const CodeStack* stack, f32 score) {
    ListAlternative* alt = NewAlternative(engine, stack, score);
    if (alt == nullptr) return nullptr;
    if (seg->lastAlternative == nullptr) {
        seg->firstAlternative = alt;
    } else {
        seg->lastAlternative->next = alt;
    }
    seg->lastAlternative = alt;
    ++seg->alternativeCount;
    return alt;
}

ListAlternative* ListSegment_insertSorted(EngineHandle* engine, ListSegment* seg,
                                          const CodeStack* stack, f32 score) {
    // 1. An alternative with the same labels.
    ListAlternative* before = nullptr;
    ListAlternative* same = seg->firstAlternative;
    // before trails same by one node, so it is null when the match is the head.
    for (; same != nullptr; before = same, same = same->next) {
        if (CodeStack_equals(engine, stack, same->labels, same->labelCount)) break;
    }
    // Only a strictly lower score keeps the old alternative. On a tie it is replaced, and pointers
    // to it become invalid.
    if (same != nullptr && score < same->score) return same;

    // 2. The new alternative is made before the old one goes, so that a
    // failure leaves the segment as it was.
    ListAlternative* alt = NewAlternative(engine, stack, score);
    if (alt == nullptr) return nullptr;
    if (same != nullptr) {
        if (before == nullptr) {
            seg->firstAlternative = same->next;
        } else {
            before->next = same->next;
        }
        // If the only alternative was removed, before is null and the list is properly empty for
        // step 3.
        if (seg->lastAlternative == same) seg->lastAlternative = before;
        ListAlternative_free(engine, same);
        Mem(engine)->free(engine, same);
        --seg->alternativeCount;
    }

    // 3. After every alternative scoring at least as much.
    ListAlternative* previous = nullptr;
    ListAlternative* at = seg->firstAlternative;
    // Ties are passed, so the newcomer goes behind its equals. With A 0.9, B 0.7 and C 0.7, adding
    // B again at 0.7 removes the old B, passes A and C, and gives A, C, B.
    while (at != nullptr && !(at->score < score)) {
        previous = at;
        at = at->next;
    }
    alt->next = at;
    if (previous == nullptr) {
        seg->firstAlternative = alt;
    } else {
        previous->next = alt;
    }
    // Stopping at null means the new node is at the end, which includes the case of an empty list.
    if (at == nullptr) seg->lastAlternative = alt;
    ++seg->alternativeCount;
    return alt;
}

u32 ListSegment_count(EngineHandle* /*engine*/, const ListSegment* seg) {
    return seg->alternativeCount;
}

ListAlternative* ListSegment_at(EngineHandle* /*engine*/, const ListSegment* seg, u32 i) {
    ListAlternative* alt = seg->firstAlternative;
    // An index at or past the end runs off the list and gives null.
    for (; alt != nullptr && i > 0; --i) alt = alt->next;
    return alt;
}

// ---- Candidates ------------------------------------------------------------------

void ListCandidate_init(EngineHandle* /*engine*/, ListCandidate* cand, f32 score) {
    cand->score = score;
    cand->firstSegment = nullptr;
    cand->lastSegment = nullptr;
    cand->next = nullptr;
    cand->segmentCount = 0;
}

// Frees the segments and, through ListSegment_freeAll, their alternatives. The candidate node
// stays with the caller.
void ListCandidate_freeAll(EngineHandle* engine, ListCandidate* cand) {
    ListSegment* seg = cand->firstSegment;
    while (seg != nullptr) {
        ListSegment* next = seg->next;
        ListSegment_freeAll(engine, seg);
        Mem(engine)->free(engine, seg);
        seg = next;
    }
    cand->firstSegment = nullptr;
    cand->lastSegment = nullptr;
    cand->segmentCount = 0;
}

ListSegment* ListCandidate_pushSegment(EngineHandle* engine, ListCandidate* cand, u32 first,
                                       u32 second) {
    auto* seg = NewNode<ListSegment>(engine);
    if (seg == nullptr) return nullptr;
    ListSegment_init(engine, seg, first, second);
    seg->next = cand->firstSegment;
    cand->firstSegment = seg;
    // Set only by the first push, since later segments go in front: pushing A, B, C reads back as
    // C, B, A with A still last.
    if (cand->lastSegment == nullptr) cand->lastSegment = seg;
    ++cand->segmentCount;
    return seg;
}

u32 ListCandidate_count(EngineHandle* /*engine*/, const ListCandidate* cand) {
    return cand->segmentCount;
}

ListSegment* ListCandidate_at(EngineHandle* /*engine*/, const ListCandidate* cand, u32 i) {
    ListSegment* seg = cand->firstSegment;
    for (; seg != nullptr && i > 0; --i) seg = seg->next;
    return seg;
}

// ---- Results ---------------------------------------------------------------------

void ListResult_init(EngineHandle* /*engine*/, ListResult* result) {
    result->engineWord = 0xFFFFFFFFu;
    result->firstCandidate = nullptr;
    result->lastCandidate = nullptr;
    result->score = NO_SCORE;
    result->candidateCount = 0;
    result->lastRead = nullptr;
    result->lastReadIndex = 0;
}

void ListResult_freeAll(EngineHandle* engine, ListResult* result) {
    ListCandidate* cand = result->firstCandidate;
    while (cand != nullptr) {
        ListCandidate* next = cand->next;
        ListCandidate_freeAll(engine, cand);
        Mem(engine)->free(engine, cand);
        cand = next;
    }
    result->firstCandidate = nullptr;
    result->lastCandidate = nullptr;
    result->candidateCount = 0;
    // The remembered candidate has just been freed; left in place, ListResult_at could start its
    // walk from it once new candidates are added.
    result->lastRead = nullptr;
    result->lastReadIndex = 0;
}

ListCandidate* ListResult_appendCandidate(EngineHandle* engine, ListResult* result, f32 score) {
    auto* cand = NewNode<ListCandidate>(engine);
    if (cand == nullptr) return nullptr;
    ListCandidate_init(engine, cand, score);
    if (result->lastCandidate == nullptr) {
        result->firstCandidate = cand;
    } else {
        result->lastCandidate->next = cand;
    }
    // The remembered read position needs no change, because adding at the end shifts no index.
    result->lastCandidate = cand;
    ++result->candidateCount;
    return cand;
}

u32 ListResult_count(EngineHandle* /*engine*/, const ListResult* result) {
    return result->candidateCount;
}

ListCandidate* ListResult_at(EngineHandle* /*engine*/, ListResult* result, u32 i) {
    // The walk below has no null test and relies on this check, and on candidateCount matching the
    // list's length. A rejected index leaves the remembered position alone.
    if (i >= result->candidateCount) return nullptr;
    ListCandidate* cand = result->firstCandidate;
    u32 at = 0;
    // Candidates are only appended, so a remembered one keeps its index.
    if (result->lastRead != nullptr && result->lastReadIndex <= i) {
        // With index 5 remembered, reading 6 takes one step and reading 5 none; reading 3 starts
        // at the head and takes three.
        cand = result->lastRead;
        at = result->lastReadIndex;
    }
    for (; at < i; ++at) cand = cand->next;
    // Even a read writes to the result, so concurrent readers of one result need a lock.
    result->lastRead = cand;
    result->lastReadIndex = i;
    return cand;
}

// Slot 37.
const ListResultOps kListResultOps = {
    ListAlternative_init,
    ListAlternative_free,
    ListSegment_init,
    ListSegment_freeAll,
    ListSegment_append,
    ListSegment_insertSorted,
    ListSegment_count,
    ListSegment_at,
    ListCandidate_init,
    ListCandidate_freeAll,
    ListCandidate_pushSegment,
    ListCandidate_count,
    ListCandidate_at,
    ListResult_init,
    ListResult_freeAll,
    ListResult_appendCandidate,
    ListResult_count,
    ListResult_at,
};
