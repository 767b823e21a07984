// front_end_results.cc - the front end's results: fetching them from the
// recognition engine, the result attributes of the list and the graph form,
// and the result queries of the graph form over the result enumerators.
//
// Every answer is written to the caller's buffer only after the buffer is
// found writable for the whole answer (QR_ERR_INVALID_USER_BUFFER); a NULL
// buffer asks for the size. Labels of the graph form are class indexes of
// the input engine's classifier, with the special labels above its code
// count mapped to the classes (attributes, query 400) or the codes (query
// 404) that stand for them.
#include <cmath>
#include <cstring>

#include "engine/core/text_codec.h"
#include "engine/ink/char_classifier.h"
#include "engine/recognition/front_end.h"
#include "engine/recognition/result_enumerator.h"

namespace {

// A cursor slot in a caller's buffer holds a cursor handle.
constexpr u32 kSlotSize = sizeof(void*);

i32 Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return -1;
}

// Writes size bytes of value to out once out is found writable for them;
// out NULL gives the size alone.
i32 Put(EngineHandle* engine, void* out, const void* value, u32 size) {
    if (out == nullptr || size == 0) return static_cast<i32>(size);
    if (!Api(engine)->isWritable(out, size)) return Fail(engine, QR_ERR_INVALID_USER_BUFFER);
    std::memcpy(out, value, size);
    return static_cast<i32>(size);
}
i32 PutU32(EngineHandle* engine, void* out, u32 value) { return Put(engine, out, &value, 4); }
i32 PutU8(EngineHandle* engine, void* out, u8 value) { return Put(engine, out, &value, 1); }

// ---- Scores ---------------------------------------------------------------------------

// A score as a byte (score x 255, truncated or rounded half away from
// zero, at most 255); false for a score that is none (negative or NaN).
bool ScoreByte(f32 score, bool rounded, u8* out) {
    if (!(score >= 0.0f)) return false;
    f32 v = score * 255.0f;
    v = rounded ? std::floor(v + 0.5f) : std::floor(v);
    *out = v >= 255.0f ? 255 : static_cast<u8>(v);
    return true;
}

i32 PutScoreByte(EngineHandle* engine, void* out, f32 score, bool rounded) {
    u8 b;
    if (!ScoreByte(score, rounded, &b)) return Fail(engine, QR_ERR_INVALID_OPERATION);
    return PutU8(engine, out, b);
}

i32 PutScore16(EngineHandle* engine, void* out, f32 score) {
    if (!(score >= 0.0f)) return Fail(engine, QR_ERR_INVALID_OPERATION);
    return PutU32(engine, out, static_cast<u32>(Score_toFixed16(score)));
}

// A real as 16.16, rounded half away from zero and saturated; NaN gives 0.
i32 Fixed16OfReal(double v) {
    const double scaled = v * 65536.0;
    if (scaled != scaled) return 0;
    const double r = scaled > 0 ? std::floor(scaled + 0.5) : -std::floor(0.5 - scaled);
    if (r >= 2147483647.0) return 0x7FFFFFFF;
    if (r <= -2147483648.0) return static_cast<i32>(0x80000000u);
    return static_cast<i32>(r);
}

// The geometric mean of two 16.16 values, with the host's square root.
i32 GeometricMean(EngineHandle* engine, i32 a, i32 b) {
    const double product = (a / 65536.0) * (b / 65536.0);
    double (*root)(double) = engine->data->routines.sqrt;
    return Fixed16OfReal(root != nullptr ? root(product) : std::sqrt(product));
}

// What queries 302 and 401 answer without a score of their own: v alone
// when the result has no score, else the mean of v and the result's.
i32 WithResultScore(EngineHandle* engine, const GraphResult* result, i32 v) {
    if (!(result->score >= 0.0f)) return v;
    return GeometricMean(engine, v, Score_toFixed16(result->score));
}

// ---- Ink ranges and labels ------------------------------------------------------------

i32 PutInkRange(EngineHandle* engine, FrontEnd* fe, i32 first, i32 second, void* out) {
    void* in = fe->inputEngine;
    if (in == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    if (out == nullptr) return 8;
    i16 range[INK_RANGE_VALUES] = {0, 0, 0, 0};
    InputEngine_class(in)->inkRange(engine, in, first, second, range);
    return Put(engine, out, range, sizeof range);
}

const CharClassifierOps* Classifiers(EngineHandle* engine) {
    return Service<CharClassifierOps>(engine, SLOT_CHAR_CLASSIFIER_CLASS);
}

bool HasCode(EngineHandle* engine, CharClassifier* c, u16 code) {
    return Classifiers(engine)->indexOfCode(engine, c, code) != CHAR_CLASSIFIER_NO_CLASS;
}

// The class a graph label stands for, or CHAR_CLASSIFIER_NO_CLASS when it
// is dropped.
u16 LabelClass(EngineHandle* engine, CharClassifier* c, u16 label) {
    if (label < c->codeCount) return label;
    auto index = [&](u16 code) { return Classifiers(engine)->indexOfCode(engine, c, code); };
    switch (label) {
        case 0xFFF6: return index(954);
        case 0xFFF9: return HasCode(engine, c, 2) ? index(2) : index(3);
        case 0xFFFB: return index(3);
        case 0xFFFC: return HasCode(engine, c, 98) ? index(98) : index(3);
        default: return CHAR_CLASSIFIER_NO_CLASS;
    }
}

// The engine code a graph label stands for in text output, or
// CHAR_MAP_NO_CODE when it is dropped.
constexpr u16 kNoCode = 0xFFFF;
u16 LabelCode(EngineHandle* engine, CharClassifier* c, u16 label) {
    if (label < c->codeCount) return CharClassifier_codeAt(c, label);
    auto given = [&](u16 code) { return HasCode(engine, c, code) ? code : kNoCode; };
    switch (label) {
        case 0xFFF6: return given(954);
        case 0xFFF9: return HasCode(engine, c, 2) ? 2 : given(3);
        case 0xFFFB: return given(3);
        case 0xFFFC: return HasCode(engine, c, 98) ? 98 : given(3);
        default:
            // Labels 0xFFEC-0xFFF4 stand for the pseudo-codes 1119 down to 1111.
            if (label >= 0xFFEC && label <= 0xFFF4) return static_cast<u16>(1099u - label);
            return kNoCode;
    }
}

// A block of n labels from the memory service (n may be 0).
struct LabelBlock {
    EngineHandle* engine;
    u16* labels = nullptr;
    u32 count = 0;
    explicit LabelBlock(EngineHandle* e) : engine(e) {}
    ~LabelBlock() {
        if (labels != nullptr) Mem(engine)->free(engine, labels);
    }
    LabelBlock(const LabelBlock&) = delete;
    LabelBlock& operator=(const LabelBlock&) = delete;
    bool Allocate(u32 n) {
        count = n;
        if (n == 0) return true;
        if (n > 0x7FFFFFFFu) {
            RecordError(engine, QR_ERR_OUT_OF_MEMORY);
            return false;
        }
        labels = static_cast<u16*>(Mem(engine)->alloc(engine, n * 2u, 0, 0));
        return labels != nullptr;
    }
    // Keeps the labels for which map gives a value other than none, as that
    // value.
    template <typename Map>
    void Keep(Map map, u16 none) {
        u32 kept = 0;
        for (u32 i = 0; i < count; ++i) {
            const u16 v = map(labels[i]);
            if (v != none) labels[kept++] = v;
        }
        count = kept;
    }
    i32 PutTo(EngineHandle* e, void* out) const {
        if (count > 0x3FFFFFFFu) return Fail(e, QR_ERR_INVALID_VALUE);
        return Put(e, out, labels, count * 2u);
    }
};

// ---- Fetching ---------------------------------------------------------------------------

ListResult* FetchList(EngineHandle* engine, FrontEnd* fe) {
    if (fe->listResult == nullptr) {
        auto* result = static_cast<ListResult*>(Mem(engine)->alloc(engine, sizeof(ListResult), 0, 0));
        if (result == nullptr) return nullptr;
        ListResult_init(engine, result);
        fe->listResult = result;
    }
    if (fe->resultsFetched == 0) {
        void* rec = fe->recognitionEngine;
        if (!RecognitionEngine_class(rec)->fillList(engine, rec, fe->listResult)) {
            ListResult_freeAll(engine, fe->listResult);
            return nullptr;
        }
        fe->resultsFetched = 1;
    }
    return fe->listResult;
}

GraphResult* NewGraphResult(EngineHandle* engine) {
    auto* result = static_cast<GraphResult*>(Mem(engine)->alloc(engine, sizeof(GraphResult), 0, 0));
    if (result == nullptr) return nullptr;
    result->engineObject = nullptr;
    GraphResult_init(engine, result);
    return result;
}

GraphResult* FetchGraph(EngineHandle* engine, FrontEnd* fe) {
    if (fe->resultsFetched == 0) {
        if (fe->graphResult != nullptr) {
            GraphResult_free(engine, fe->graphResult);
            GraphResult_init(engine, fe->graphResult);
        } else if ((fe->graphResult = NewGraphResult(engine)) == nullptr) {
            return nullptr;
        }
        void* rec = fe->recognitionEngine;
        const RecognitionEngineClass* cls = RecognitionEngine_class(rec);
        // A class that fills neither form leaves the result empty.
        if (cls->fillGraph != nullptr && !cls->fillGraph(engine, rec, fe->graphResult)) {
            GraphResult_free(engine, fe->graphResult);
            GraphResult_init(engine, fe->graphResult);
            return nullptr;
        }
        fe->resultsFetched = 1;
    } else if (fe->graphResult == nullptr) {
        fe->graphResult = NewGraphResult(engine);
    }
    return fe->graphResult;
}

// ---- Attributes --------------------------------------------------------------------------

enum Attribute : u32 {
    ATTR_STATUS = 0,
    ATTR_PARTIAL = 1,
    ATTR_BYTE = 2,
    ATTR_NONE = 3,
    ATTR_CANDIDATES = 4,
    ATTR_ZERO = 5,
    ATTR_CANDIDATE_SCORE = 6,
    ATTR_SEGMENTS = 7,
    ATTR_INK_RANGE = 8,
    ATTR_REVERSED = 9,
    ATTR_ALTERNATIVES = 10,
    ATTR_PATH_INDEX = 11,
    ATTR_ALTERNATIVE_SCORE = 12,
    ATTR_LABELS = 13,
    ATTR_RESERVED = 14,
    ATTR_SEGMENT_SCORE = 15,
    ATTR_RESULT_SCORE = 16,
};

// Attributes 0 and 1, the same in both forms.
i32 RunAttribute(EngineHandle* engine, FrontEnd* fe, u32 attribute, void* out) {
    if (attribute == ATTR_STATUS) return PutU32(engine, out, fe->runStatus);
    if (out == nullptr || fe->runStatus != RUN_PARTIAL) {
        return Fail(engine, QR_ERR_INVALID_OPERATION);
    }
    return PutU32(engine, out, fe->partialPosition);
}

i32 ListValue(EngineHandle* engine, FrontEnd* fe, u32 attribute, u32 i, u32 j, u32 k, void* out) {
    if (attribute > ATTR_RESULT_SCORE) return Fail(engine, QR_ERR_INVALID_VALUE);
    ListResult* result = FetchList(engine, fe);
    if (result == nullptr) return -1;
    switch (attribute) {
        case ATTR_STATUS:
        case ATTR_PARTIAL: return RunAttribute(engine, fe, attribute, out);
        case ATTR_BYTE: return PutU8(engine, out, 0);
        case ATTR_NONE: return Fail(engine, QR_ERR_INVALID_OPERATION);
        case ATTR_CANDIDATES: return PutU32(engine, out, ListResult_count(engine, result));
        case ATTR_ZERO: return PutU32(engine, out, 0);
        case ATTR_RESERVED: return Fail(engine, QR_ERR_INVALID_VALUE);
        case ATTR_RESULT_SCORE: return PutScore16(engine, out, result->score);
        default: break;
    }
    const ListCandidate* cand = ListResult_at(engine, result, i);
    if (cand == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
    if (attribute == ATTR_CANDIDATE_SCORE) return PutScoreByte(engine, out, cand->score, false);
    if (attribute == ATTR_SEGMENTS) return PutU32(engine, out, ListCandidate_count(engine, cand));
    const ListSegment* seg = ListCandidate_at(engine, cand, j);
    if (seg == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
    switch (attribute) {
        case ATTR_INK_RANGE:
            return PutInkRange(engine, fe, static_cast<i32>(seg->first),
                               static_cast<i32>(seg->second), out);
        case ATTR_REVERSED: return PutU8(engine, out, seg->second < seg->first ? 1 : 0);
        case ATTR_ALTERNATIVES: return PutU32(engine, out, ListSegment_count(engine, seg));
        case ATTR_PATH_INDEX: return PutU32(engine, out, 0);
        case ATTR_SEGMENT_SCORE: return PutScore16(engine, out, seg->score);
        default: break;
    }
    const ListAlternative* alt = ListSegment_at(engine, seg, k);
    if (alt == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
    if (attribute == ATTR_ALTERNATIVE_SCORE) return PutScoreByte(engine, out, alt->score, false);
    return Put(engine, out, alt->labels, 2u * alt->labelCount);
}

// The labels of a path, runs expanded and mapped to the classifier's
// classes, into block; false (with the error recorded) on failure.
bool MappedPathLabels(EngineHandle* engine, FrontEnd* fe, const LabelGraph* graph,
                      const LabelPath* path, LabelBlock* block) {
    CharClassifier* c = FrontEnd_inputCharClassifier(engine, fe);
    if (c == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    if (!block->Allocate(LabelPath_labelLength(engine, path, graph))) return false;
    if (block->count != 0) LabelPath_copyLabels(engine, path, graph, block->labels, block->count);
    block->Keep([&](u16 label) { return LabelClass(engine, c, label); }, CHAR_CLASSIFIER_NO_CLASS);
    return true;
}

}  // namespace

i32 FrontEnd_graphResultValue(EngineHandle* engine, FrontEnd* fe, u32 attribute, u32 i, u32 j,
                              u32 k, void* out) {
    if (attribute > ATTR_RESULT_SCORE) return Fail(engine, QR_ERR_INVALID_VALUE);
    GraphResult* result = FetchGraph(engine, fe);
    if (result == nullptr) return -1;
    switch (attribute) {
        case ATTR_STATUS:
        case ATTR_PARTIAL: return RunAttribute(engine, fe, attribute, out);
        case ATTR_BYTE:
        case ATTR_NONE: return Fail(engine, QR_ERR_INVALID_OPERATION);
        case ATTR_CANDIDATES:
            return PutU32(engine, out, GraphResult_candidateCount(engine, result));
        case ATTR_ZERO: return PutU32(engine, out, 0);
        case ATTR_RESERVED: return -1;
        case ATTR_RESULT_SCORE: return PutScore16(engine, out, result->score);
        default: break;
    }
    const GraphCandidate* cand = GraphResult_candidateAt(engine, result, i);
    if (cand == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
    if (attribute == ATTR_CANDIDATE_SCORE) return PutU8(engine, out, 255);
    if (attribute == ATTR_SEGMENTS) return PutU32(engine, out, GraphCandidate_count(engine, cand));
    const GraphCandidateLink* link = GraphCandidate_at(engine, cand, j);
    if (link == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
    const GraphSegment* seg = link->segment;
    const LabelGraph* graph = &result->graph;
    switch (attribute) {
        case ATTR_INK_RANGE: return PutInkRange(engine, fe, seg->start, seg->end, out);
        case ATTR_REVERSED: return PutU8(engine, out, seg->end < seg->start ? 1 : 0);
        case ATTR_ALTERNATIVES:
            return PutU32(engine, out, GraphSegment_countPaths(engine, seg, graph, 1));
        case ATTR_PATH_INDEX: return PutU32(engine, out, link->pathIndex);
        case ATTR_SEGMENT_SCORE: return PutScore16(engine, out, seg->score);
        default: break;
    }
    const LabelPath* path = GraphSegment_pathAt(engine, seg, graph, k, 1);
    if (path == nullptr) return Fail(engine, QR_ERR_INVALID_VALUE);
    if (attribute == ATTR_ALTERNATIVE_SCORE) return PutScoreByte(engine, out, path->weight, true);
    LabelBlock block(engine);
    if (!MappedPathLabels(engine, fe, graph, path, &block)) return -1;
    return block.PutTo(engine, out);
}

i32 FrontEnd_resultValue(EngineHandle* engine, FrontEnd* fe, u32 attribute, u32 i, u32 j, u32 k,
                         void* out) {
    if (fe->recognitionEngine == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    if (!FrontEnd_isListForm(fe->recognitionEngine)) {
        return FrontEnd_graphResultValue(engine, fe, attribute, i, j, k, out);
    }
    return ListValue(engine, fe, attribute, i, j, k, out);
}

// ---- Queries of the graph form ------------------------------------------------------------

namespace {

// An entry that answers through a cursor slot: the slot is read from and
// written to the caller's buffer through an aligned local, and a success
// answers the slot's size.
template <typename Entry>
i32 ThroughSlot(void* out, Entry entry) {
    void* local = nullptr;
    if (out != nullptr) std::memcpy(&local, out, sizeof local);
    const i32 r = entry(out != nullptr ? &local : nullptr);
    if (out != nullptr) std::memcpy(out, &local, sizeof local);
    return r < 0 ? r : static_cast<i32>(kSlotSize);
}

i32 Query102(EngineHandle* engine, FrontEnd* fe, void* out) {
    void* in = fe->inputEngine;
    if (in == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    if (out == nullptr) return 1;
    void* rec = fe->recognitionEngine;
    i32 m = 0;
    const i32 c = RecognitionEngine_class(rec)->countForQuery(engine, rec, &m);
    const i32 n = InputEngine_class(in)->heldInputCount(engine, in, nullptr);
    const i64 last = static_cast<i64>(c) - m - 1;
    i16 r1[INK_RANGE_VALUES] = {0, 0, 0, 0};
    i16 r2[INK_RANGE_VALUES] = {0, 0, 0, 0};
    InputEngine_class(in)->inkRange(engine, in, 0, static_cast<i32>(static_cast<i64>(n) - 1), r1);
    InputEngine_class(in)->inkRange(engine, in, 0, last > 0 ? static_cast<i32>(last) : 0, r2);
    return PutU8(engine, out, r1[2] != r2[2] ? 1 : 0);
}

// Query 401: the cursor's label score with its parent's score, or the
// result's when it has no parent.
i32 Query401(EngineHandle* engine, GraphResult* result, void* cursor, void* out) {
    i32 v = 0;
    if (ResultEnumerator_labelScore(engine, result, cursor, &v) < 0) return -1;
    if (out == nullptr) return 4;
    ResultEnumerator* parent = static_cast<ResultEnumerator*>(cursor)->parent;
    i32 answer = v;
    if (parent == nullptr) {
        answer = WithResultScore(engine, result, v);
    } else if (parent->ops->hasScore(engine, parent)) {
        i32 s = 0;
        if (ResultEnumerator_score(engine, result, parent, &s) < 0) return -1;
        answer = GeometricMean(engine, s, v);
    }
    return PutU32(engine, out, static_cast<u32>(answer));
}

// Query 302: the label score of the cursor's child (0 without one) with
// the cursor's own score, or the result's without a cursor.
i32 Query302(EngineHandle* engine, GraphResult* result, void* cursor, void* out) {
    if (ResultEnumerator_isKindB(engine, result, cursor)) {
        return Query401(engine, result, cursor, out);
    }
    if (out == nullptr) return 4;
    void* child = nullptr;
    if (ResultEnumerator_child(engine, result, cursor, &child) < 0) return -1;
    i32 v = 0;
    if (child != nullptr) {
        const i32 r = ResultEnumerator_labelScore(engine, result, child, &v);
        ResultEnumerator_free(engine, result, nullptr, &child);
        if (r < 0) return -1;
    }
    i32 answer = v;
    if (cursor == nullptr) {
        answer = WithResultScore(engine, result, v);
    } else {
        auto* e = static_cast<ResultEnumerator*>(cursor);
        if (e->ops->hasScore(engine, e)) {
            i32 s = 0;
            if (ResultEnumerator_score(engine, result, cursor, &s) < 0) return -1;
            answer = GeometricMean(engine, s, v);
        }
    }
    return PutU32(engine, out, static_cast<u32>(answer));
}

// The labels of a kind-B cursor into block.
bool CursorLabels(EngineHandle* engine, GraphResult* result, void* cursor, LabelBlock* block) {
    const i32 size = ResultEnumerator_labels(engine, result, cursor, nullptr);
    if (size < 0 || !block->Allocate(static_cast<u32>(size) / 2u)) return false;
    return block->count == 0 ||
           ResultEnumerator_labels(engine, result, cursor, block->labels) >= 0;
}

i32 Query400(EngineHandle* engine, FrontEnd* fe, GraphResult* result, void* cursor, void* out) {
    CharClassifier* c = FrontEnd_inputCharClassifier(engine, fe);
    if (c == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    LabelBlock block(engine);
    if (!CursorLabels(engine, result, cursor, &block)) return -1;
    block.Keep([&](u16 label) { return LabelClass(engine, c, label); }, CHAR_CLASSIFIER_NO_CLASS);
    return block.PutTo(engine, out);
}

// Query 404: the cursor's labels as text at the descriptor's begin. With a
// NULL begin nothing is written and the end becomes NULL plus the byte
// count. An end beyond the begin bounds the room (a text that does not fit
// is refused with QR_ERR_TABLE_FULL, nothing written); without one the
// bytes about to be written must be writable (8). The end then follows the
// text.
i32 Query404(EngineHandle* engine, FrontEnd* fe, GraphResult* result, void* cursor, void* out) {
    if (out == nullptr) return static_cast<i32>(sizeof(TextDescriptor));
    TextDescriptor text;
    std::memcpy(&text, out, sizeof text);
    if (text.mode != TEXT_MODE_ENGINE_CODES && text.mode != TEXT_MODE_UNICODE) {
        return Fail(engine, QR_ERR_INVALID_VALUE);
    }
    CharClassifier* c = FrontEnd_inputCharClassifier(engine, fe);
    if (c == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    LabelBlock block(engine);
    if (!CursorLabels(engine, result, cursor, &block)) return -1;
    block.Keep([&](u16 label) { return LabelCode(engine, c, label); }, kNoCode);

    const TextCodecOps* codec = TextCodecService(engine);
    // The values of one code: itself, or its expansion (the replacement
    // when it has none).
    auto valuesOf = [&](u16 code, u32* values) -> u32 {
        if (text.mode == TEXT_MODE_ENGINE_CODES) {
            values[0] = code;
            return 1;
        }
        const i32 n = codec->codeToUnicode(engine, TEXT_MODE_UNICODE, code, text.replacement,
                                           values, TEXT_CODEC_MAX_EXPANSION);
        return n > 0 ? static_cast<u32>(n) : 0;
    };
    u64 total = 0;
    for (u32 i = 0; i < block.count; ++i) {
        u32 values[TEXT_CODEC_MAX_EXPANSION];
        const u32 n = valuesOf(block.labels[i], values);
        for (u32 v = 0; v < n; ++v) {
            total += reinterpret_cast<uintptr_t>(codec->encodeNext(
                engine, text.valueWidth, text.encoding, 0, nullptr, values[v], text.replacement));
        }
    }
    u8* begin = static_cast<u8*>(const_cast<void*>(text.begin));
    u8* end = static_cast<u8*>(const_cast<void*>(text.end));
    if (begin == nullptr) {
        text.end = reinterpret_cast<void*>(static_cast<uintptr_t>(total));
    } else {
        if (end != nullptr && end < begin) return Fail(engine, QR_ERR_INVALID_VALUE);
        if (end != nullptr && end > begin && total > static_cast<u64>(end - begin)) {
            return Fail(engine, QR_ERR_TABLE_FULL);
        }
        if (total > 0xFFFFFFFFu ||
            (total != 0 && !Api(engine)->isWritable(begin, static_cast<u32>(total)))) {
            return Fail(engine, QR_ERR_INVALID_USER_BUFFER);
        }
        u8* at = begin;
        for (u32 i = 0; i < block.count; ++i) {
            u32 values[TEXT_CODEC_MAX_EXPANSION];
            const u32 n = valuesOf(block.labels[i], values);
            for (u32 v = 0; v < n; ++v) {
                at = codec->encodeNext(engine, text.valueWidth, text.encoding, 1, at, values[v],
                                       text.replacement);
            }
        }
        text.end = at;
    }
    std::memcpy(out, &text, sizeof text);
    return static_cast<i32>(sizeof(TextDescriptor));
}

}  // namespace

i32 FrontEnd_queryResult(EngineHandle* engine, FrontEnd* fe, void* cursor, u32 code, void* out) {
    if (fe->recognitionEngine == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
    GraphResult* result = FetchGraph(engine, fe);
    if (result == nullptr) return -1;
    switch (code) {
        case 100: return PutU32(engine, out, fe->runStatus);
        case 101:
            if (out == nullptr || fe->runStatus != RUN_PARTIAL) {
                return Fail(engine, QR_ERR_INVALID_OPERATION);
            }
            return PutU32(engine, out, fe->partialPosition);
        case 102: return Query102(engine, fe, out);
        case 103: return Fail(engine, QR_ERR_INVALID_OPERATION);
        case 200:
            return ThroughSlot(out, [&](void** slot) {
                return ResultEnumerator_free(engine, result, cursor, slot);
            });
        case 300: {
            u8 flag = 0;
            const i32 r = ResultEnumerator_reversed(engine, result, cursor,
                                                    out != nullptr ? &flag : nullptr);
            return r < 0 ? r : Put(engine, out, &flag, static_cast<u32>(r));
        }
        case 301: {
            if (fe->inputEngine == nullptr) return Fail(engine, QR_ERR_INVALID_OPERATION);
            i16 range[INK_RANGE_VALUES] = {0, 0, 0, 0};
            const i32 r = ResultEnumerator_emitRange(engine, result, cursor, fe->inputEngine,
                                                     out != nullptr ? range : nullptr);
            return r < 0 ? r : Put(engine, out, range, static_cast<u32>(r));
        }
        case 302: return Query302(engine, result, cursor, out);
        case 303:
            return ThroughSlot(out, [&](void** slot) {
                return ResultEnumerator_child(engine, result, cursor, slot);
            });
        case 400: return Query400(engine, fe, result, cursor, out);
        case 401: return Query401(engine, result, cursor, out);
        case 402:
            return ThroughSlot(out, [&](void** slot) {
                return ResultEnumerator_childB(engine, result, cursor, slot);
            });
        case 403:
            return ThroughSlot(out, [&](void** slot) {
                return ResultEnumerator_step(engine, result, cursor, slot);
            });
        case 404: return Query404(engine, fe, result, cursor, out);
        case 405: {
            u32 value = 0;
            const i32 r = ResultEnumerator_value(engine, result, cursor,
                                                 out != nullptr ? &value : nullptr);
            return r < 0 ? r : Put(engine, out, &value, static_cast<u32>(r));
        }
        case 0x10130:
        case 0x20130:
        case 0x30130:
            return ThroughSlot(out, [&](void** slot) {
                return ResultEnumerator_stepChild(engine, result, cursor, code >> 16, slot);
            });
        default: return Fail(engine, QR_ERR_INVALID_VALUE);
    }
}
