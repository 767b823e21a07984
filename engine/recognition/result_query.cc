// result_query.cc - the result queries of the list form over a result
// accessor (ResultQuery_answer): walking candidates, segments and
// alternatives with ResultCursors.
//
// A ResultCursor is a cursor of the engine's cursor list tagged
// RESULT_CURSOR_TAG: {candidate, segment, alternative}, -1 for a level not
// entered. A query checks that a cursor it is given, or finds in a cursor
// slot, is such a cursor (a result enumerator of the graph form, or another
// engine cursor, is refused) at the level the query needs, with no negative
// index; a failed check is QR_ERR_INVALID_OPERATION. The accessor's -1 ends
// a query at once. Cursor slots are pointer-sized, read and written whole,
// and a query that answers through one answers its size.
#include <cstring>

#include "engine/recognition/list_result.h"
#include "engine/recognition/recognizer.h"

namespace {

constexpr u32 kSlotSize = sizeof(void*);

i32 Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return -1;
}

enum class Level { Root, Segment, Alternative };

// The cursor behind a handle when it is a result cursor of that level.
ResultCursor* AtLevel(EngineHandle* engine, void* handle, Level level) {
    if (handle == nullptr || !Api(engine)->isCursor(engine, handle)) return nullptr;
    auto* cursor = static_cast<ResultCursor*>(handle);
    if (cursor->tag != RESULT_CURSOR_TAG || cursor->candidate < 0) return nullptr;
    const bool segment = cursor->segment >= 0;
    const bool alternative = cursor->alternative >= 0;
    bool ok = false;
    switch (level) {
        case Level::Root: ok = cursor->segment == -1 && cursor->alternative == -1; break;
        case Level::Segment: ok = segment && cursor->alternative == -1; break;
        case Level::Alternative: ok = segment && alternative; break;
    }
    return ok ? cursor : nullptr;
}

void* ReadSlot(const void* out) {
    void* held = nullptr;
    std::memcpy(&held, out, sizeof held);
    return held;
}
void WriteSlot(void* out, void* cursor) { std::memcpy(out, &cursor, sizeof cursor); }

// A new cursor in the slot (NULL when n is 0); false when none can be
// allocated.
bool PutNewCursor(EngineHandle* engine, void* out, u32 n, i32 candidate, i32 segment,
                  i32 alternative) {
    void* cursor = nullptr;
    if (n > 0) {
        auto* c = static_cast<ResultCursor*>(Api(engine)->allocCursor(engine, sizeof(ResultCursor)));
        if (c == nullptr) return false;
        *c = ResultCursor{RESULT_CURSOR_TAG, candidate, segment, alternative};
        cursor = c;
    }
    WriteSlot(out, cursor);
    return true;
}

void FreeCursor(EngineHandle* engine, void* out, ResultCursor* cursor) {
    cursor->tag = 0;
    Api(engine)->freeCursor(engine, cursor);
    WriteSlot(out, nullptr);
}

// Reads a u32 or u8 attribute through the accessor.
struct Reader {
    EngineHandle* engine;
    EngineObject* object;
    ResultAccessor accessor;

    i32 Into(u32 attribute, i32 i, i32 j, i32 k, void* out) const {
        return accessor(engine, object, attribute, static_cast<u32>(i), static_cast<u32>(j),
                        static_cast<u32>(k), out);
    }
    bool U32(u32 attribute, i32 i, i32 j, u32* value) const {
        *value = 0;
        return Into(attribute, i, j, 0, value) >= 0;
    }
    bool U8(u32 attribute, i32 i, i32 j, i32 k, u8* value) const {
        *value = 0;
        return Into(attribute, i, j, k, value) >= 0;
    }
};

// Attribute numbers the queries read.
constexpr u32 kCandidates = 4, kCandidateScore = 6, kSegments = 7, kInkRange = 8,
              kReversed = 9, kAlternatives = 10, kAlternativeScore = 12, kLabels = 13,
              kSegmentScore = 15, kResultScore = 16;

// Query 301 without a cursor: the ink range of candidate 0 from its first
// segment to its last.
i32 WholeRange(EngineHandle* engine, const Reader& read, void* out) {
    u32 n = 0;
    if (!read.U32(kCandidates, 0, 0, &n)) return -1;
    if (n == 0) return Fail(engine, QR_ERR_INVALID_OPERATION);
    u32 m = 0;
    if (!read.U32(kSegments, 0, 0, &m)) return -1;
    if (m == 0) return Fail(engine, QR_ERR_INVALID_OPERATION);
    if (out == nullptr) return 8;
    i16 first[4] = {0, 0, 0, 0};
    i16 last[4] = {0, 0, 0, 0};
    if (read.Into(kInkRange, 0, 0, 0, first) < 0) return -1;
    if (read.Into(kInkRange, 0, static_cast<i32>(m - 1), 0, last) < 0) return -1;
    const i16 range[4] = {first[0], first[1], last[2], last[3]};
    std::memcpy(out, range, sizeof range);
    return 8;
}

// Query 400 on a root cursor: the labels of all segments of the candidate,
// one after another.
i32 CandidateLabels(const Reader& read, const ResultCursor* root, void* out) {
    u32 m = 0;
    if (!read.U32(kSegments, root->candidate, 0, &m)) return -1;
    u64 total = 0;
    for (u32 s = 0; s < m; ++s) {
        void* at = out == nullptr ? nullptr : static_cast<u8*>(out) + total;
        const i32 size = read.Into(kLabels, root->candidate, static_cast<i32>(s), 0, at);
        if (size < 0) return -1;
        total += static_cast<u32>(size) & ~1u;
        if (total > 0x7FFFFFFFu) return Fail(read.engine, QR_ERR_INVALID_VALUE);
    }
    return static_cast<i32>(total);
}

// Advances the cursor in the slot at its level; frees it at the end.
i32 Advance(EngineHandle* engine, void* out, ResultCursor* held, i32* index, u32 end) {
    ++*index;
    if (static_cast<u32>(*index) >= end) FreeCursor(engine, out, held);
    return static_cast<i32>(kSlotSize);
}

}  // namespace

i32 ResultQuery_answer(EngineHandle* engine, EngineObject* object, ResultAccessor accessor,
                       void* cursor, u32 code, void* out) {
    const Reader read{engine, object, accessor};
    const i32 slotSize = static_cast<i32>(kSlotSize);
    ResultCursor* root = AtLevel(engine, cursor, Level::Root);
    ResultCursor* segment = AtLevel(engine, cursor, Level::Segment);
    ResultCursor* alternative = AtLevel(engine, cursor, Level::Alternative);
    const bool none = cursor == nullptr;
    switch (code) {
        case 100:
        case 101:
        case 102:
        case 103: return read.Into(code - 100, 0, 0, 0, out);
        case 200: {
            void* held = out != nullptr ? ReadSlot(out) : nullptr;
            if (held == nullptr) return slotSize;
            auto* c = static_cast<ResultCursor*>(held);
            if (!Api(engine)->isCursor(engine, held) || c->tag != RESULT_CURSOR_TAG) {
                return Fail(engine, QR_ERR_INVALID_OPERATION);
            }
            FreeCursor(engine, out, c);
            return slotSize;
        }
        case 300:
            if (segment != nullptr) {
                return read.Into(kReversed, segment->candidate, segment->segment, 0, out);
            }
            if (!none) break;
            if (out != nullptr) *static_cast<u8*>(out) = 0;
            return 1;
        case 301:
            if (segment != nullptr) {
                return read.Into(kInkRange, segment->candidate, segment->segment, 0, out);
            }
            if (!none) break;
            return WholeRange(engine, read, out);
        case 302:
            if (segment != nullptr) {
                return read.Into(kSegmentScore, segment->candidate, segment->segment, 0, out);
            }
            if (!none) break;
            return read.Into(kResultScore, 0, 0, 0, out);
        case 303: {
            u32 n = 0;
            if (segment != nullptr) {
                if (!read.U32(kAlternatives, segment->candidate, segment->segment, &n)) return -1;
                if (out == nullptr) return slotSize;
                if (!PutNewCursor(engine, out, n, segment->candidate, segment->segment, 0)) {
                    return -1;
                }
                return slotSize;
            }
            if (!none) break;
            if (!read.U32(kCandidates, 0, 0, &n)) return -1;
            if (out != nullptr && !PutNewCursor(engine, out, n, 0, -1, -1)) return -1;
            return slotSize;
        }
        case 400:
            if (root != nullptr) return CandidateLabels(read, root, out);
            if (alternative != nullptr) {
                return read.Into(kLabels, alternative->candidate, alternative->segment,
                                 alternative->alternative, out);
            }
            break;
        case 401: {
            u8 b = 0;
            if (root != nullptr) {
                if (!read.U8(kCandidateScore, root->candidate, 0, 0, &b)) return -1;
            } else if (alternative != nullptr) {
                if (!read.U8(kAlternativeScore, alternative->candidate, alternative->segment,
                             alternative->alternative, &b)) {
                    return -1;
                }
            } else {
                break;
            }
            const u32 value = static_cast<u32>(b) * 65536u / 255u;
            if (out != nullptr) std::memcpy(out, &value, sizeof value);
            return 4;
        }
        case 402:
            if (root != nullptr) {
                u32 m = 0;
                if (!read.U32(kSegments, root->candidate, 0, &m)) return -1;
                if (out == nullptr) return slotSize;
                if (!PutNewCursor(engine, out, m, root->candidate, 0, -1)) return -1;
                return slotSize;
            }
            if (alternative != nullptr) {
                // No level below an alternative.
                if (out != nullptr) WriteSlot(out, nullptr);
                return slotSize;
            }
            break;
        case 403: {
            if (root == nullptr || out == nullptr) break;
            ResultCursor* held = AtLevel(engine, ReadSlot(out), Level::Segment);
            if (held == nullptr || held->candidate != root->candidate) break;
            u32 m = 0;
            if (!read.U32(kSegments, root->candidate, 0, &m)) return -1;
            return Advance(engine, out, held, &held->segment, m);
        }
        case 0x10130:
        case 0x20130:
        case 0x30130: {
            if (out == nullptr) break;
            if (none) {
                ResultCursor* held = AtLevel(engine, ReadSlot(out), Level::Root);
                if (held == nullptr) break;
                u32 n = 0;
                if (!read.U32(kCandidates, 0, 0, &n)) return -1;
                return Advance(engine, out, held, &held->candidate, n);
            }
            if (segment == nullptr) break;
            ResultCursor* held = AtLevel(engine, ReadSlot(out), Level::Alternative);
            if (held == nullptr || held->candidate != segment->candidate ||
                held->segment != segment->segment) {
                break;
            }
            u32 n = 0;
            if (!read.U32(kAlternatives, segment->candidate, segment->segment, &n)) return -1;
            return Advance(engine, out, held, &held->alternative, n);
        }
        default: return Fail(engine, QR_ERR_INVALID_VALUE);
    }
    // A cursor or slot that does not have the level the query needs.
    return Fail(engine, QR_ERR_INVALID_OPERATION);
}
