// recognizer_results_test.cc - the results of a run through the public
// calls, with the engine doubles filling one small result of each form:
// every result attribute of the list form and of the graph form as a table,
// the list form's cursors and the graph form's enumerators walked level by
// level, the scores they combine, labels mapped through the classifier,
// text output through the codec, and cursors that go stale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/recognition/list_result.h"
#include "engine/recognition/result_enumerator.h"
#include "tests/recognition/pipeline_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Errors = std::vector<int32_t>;
using qrtest::RecognizerForm;

constexpr uint32_t Code(uint32_t attribute, uint32_t i = 0, uint32_t j = 0, uint32_t k = 0) {
    return attribute | i << 6 | j << 12 | k << 24;
}

// An answer: its bytes, or the error it records.
struct Answer {
    Bytes bytes;
    int32_t error = 0;
};
Answer U32(uint32_t v) { return {Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}}; }
Answer U8(uint8_t v) { return {Bytes{v}}; }
Answer I16s(std::vector<int16_t> v) {
    Bytes b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return {b};
}
Answer Error(int32_t code) { return {{}, code}; }
constexpr uint32_t kSlot = sizeof(void*);

class ResultsTest : public qrtest::PipelineTest {
protected:
    // A recognizer whose recognition engine (slot 64) gives results of the
    // form, after a run.
    void* RunWith(RecognizerForm form) {
        ASSERT_TRUE_OR_NULL(doubles_->InstallRecognizer(form, false,
                                                        SLOT_RECOGNITION_ENGINE_CLASS_NO_LEXICON));
        void* o = Recognizer();
        if (!qrRun(engine_, o, nullptr, nullptr)) ADD_FAILURE() << "the run failed";
        return o;
    }
    static bool ASSERT_TRUE_OR_NULL(bool ok) {
        EXPECT_TRUE(ok);
        return ok;
    }
    void ExpectAnswer(int32_t size, const Bytes& out, const Answer& expected,
                      const std::string& what) {
        if (expected.error != 0) {
            EXPECT_EQ(-1, size) << what;
            EXPECT_EQ(Errors{expected.error}, DrainErrors()) << what;
            return;
        }
        EXPECT_EQ(static_cast<int32_t>(expected.bytes.size()), size) << what;
        if (size >= 0) {
            EXPECT_EQ(expected.bytes, Bytes(out.begin(), out.begin() + size)) << what;
        }
        EXPECT_EQ(Errors{}, DrainErrors()) << what;
    }
    void ExpectValue(void* o, uint32_t code, const Answer& expected) {
        Bytes out(64, 0xEE);
        const int32_t size = qrGetResultValue(engine_, o, code, out.data());
        const std::string what = "attribute " + std::to_string(code & 63) + " (" +
                                 std::to_string(code >> 6 & 63) + ", " +
                                 std::to_string(code >> 12 & 0xFFF) + ", " +
                                 std::to_string(code >> 24) + ")";
        ExpectAnswer(size, out, expected, what);
        if (expected.error == 0 && (code & 63) != 1) {
            EXPECT_EQ(size, qrGetResultValue(engine_, o, code, nullptr)) << what << ", size";
        }
    }
    // A query that answers through a cursor slot: the cursor it leaves.
    void* Slot(void* o, void* cursor, uint32_t code, void* in = nullptr) {
        void* slot = in;
        EXPECT_EQ(static_cast<int32_t>(kSlot), qrQueryResult(engine_, o, cursor, code, &slot))
            << code;
        return slot;
    }
    void Free(void* o, void* cursor) {
        EXPECT_EQ(static_cast<int32_t>(kSlot), qrQueryResult(engine_, o, nullptr, 200, &cursor));
        EXPECT_EQ(nullptr, cursor);
    }
    uint32_t QueryU32(void* o, void* cursor, uint32_t code) {
        uint32_t v = 0xEEEEEEEEu;
        EXPECT_EQ(4, qrQueryResult(engine_, o, cursor, code, &v)) << code;
        return v;
    }
    std::vector<uint16_t> Labels(void* o, void* cursor) {
        const int32_t size = qrQueryResult(engine_, o, cursor, 400, nullptr);
        std::vector<uint16_t> labels(size > 0 ? size / 2 : 0, 0xEEEE);
        EXPECT_EQ(size, qrQueryResult(engine_, o, cursor, 400, labels.data()));
        return labels;
    }
};

// ---- The list form -------------------------------------------------------------------

// Candidate 0 (score 0.5): segment 0 over positions 0-2 (score 0.25) with
// alternatives {0, 1} (0.5) and {2} (0.25); segment 1 over 5-3 (no score)
// with {3} (1.0). Candidate 1 has no score and no segment. The result's
// score is 0.75.
qrtest::ListSpec SmallList() {
    return {{{0.5f,
              {{0, 2, 0.25f, {{{0, 1}, 0.5f}, {{2}, 0.25f}}}, {5, 3, -1.0f, {{{3}, 1.0f}}}}},
             {-1.0f, {}}},
            0.75f};
}

TEST_F(ResultsTest, EveryAttributeOfTheListForm) {
    doubles_->recognizerScript.list = SmallList();
    void* o = RunWith(RecognizerForm::kList);
    struct Case {
        uint32_t code;
        Answer answer;
    };
    const Case cases[] = {
        {Code(0), U32(0)},
        {Code(1), Error(QR_ERR_INVALID_OPERATION)},
        {Code(2), U8(0)},
        {Code(3), Error(QR_ERR_INVALID_OPERATION)},
        {Code(4), U32(2)},
        {Code(5), U32(0)},
        {Code(6, 0), U8(127)},  // 0.5 x 255, truncated
        {Code(6, 1), Error(QR_ERR_INVALID_OPERATION)},
        {Code(6, 2), Error(QR_ERR_INVALID_VALUE)},
        {Code(7, 0), U32(2)},
        {Code(7, 1), U32(0)},
        {Code(8, 0, 0), I16s({0, 2, 2, 2})},  // the double's range of (0, 2)
        {Code(8, 0, 2), Error(QR_ERR_INVALID_VALUE)},
        {Code(9, 0, 0), U8(0)},
        {Code(9, 0, 1), U8(1)},
        {Code(10, 0, 0), U32(2)},
        {Code(11, 0, 1), U32(0)},
        {Code(12, 0, 0, 0), U8(127)},
        {Code(12, 0, 0, 1), U8(63)},
        {Code(12, 0, 0, 2), Error(QR_ERR_INVALID_VALUE)},
        {Code(13, 0, 0, 0), I16s({0, 1})},
        {Code(13, 0, 1, 0), I16s({3})},
        {Code(14), Error(QR_ERR_INVALID_VALUE)},
        {Code(15, 0, 0), U32(16384)},
        {Code(15, 0, 1), Error(QR_ERR_INVALID_OPERATION)},
        {Code(16), U32(49152)},
        {Code(17), Error(QR_ERR_INVALID_VALUE)},
        {Code(63), Error(QR_ERR_INVALID_VALUE)},
    };
    for (const Case& c : cases) ExpectValue(o, c.code, c.answer);
    EXPECT_EQ(1u, std::count(RecLog().calls.begin(), RecLog().calls.end(), "fillList"));
}

TEST_F(ResultsTest, ListCursorsWalkCandidatesSegmentsAndAlternatives) {
    doubles_->recognizerScript.list = SmallList();
    void* o = RunWith(RecognizerForm::kList);
    // Whole-result queries without a cursor.
    EXPECT_EQ(0u, QueryU32(o, nullptr, 100));
    EXPECT_EQ(49152u, QueryU32(o, nullptr, 302));
    int16_t range[4] = {};
    EXPECT_EQ(8, qrQueryResult(engine_, o, nullptr, 301, range));
    EXPECT_EQ((std::vector<int16_t>{0, 2, 8, -2}), std::vector<int16_t>(range, range + 4));
    uint8_t b = 9;
    EXPECT_EQ(1, qrQueryResult(engine_, o, nullptr, 300, &b));
    EXPECT_EQ(0, b);

    void* root = Slot(o, nullptr, 303);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(127u * 65536u / 255u, QueryU32(o, root, 401));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 3}), Labels(o, root));
    void* seg = Slot(o, root, 402);
    ASSERT_NE(nullptr, seg);
    EXPECT_EQ(16384u, QueryU32(o, seg, 302));
    EXPECT_EQ(1, qrQueryResult(engine_, o, seg, 300, &b));
    EXPECT_EQ(0, b);
    void* alt = Slot(o, seg, 303);
    ASSERT_NE(nullptr, alt);
    EXPECT_EQ((std::vector<uint16_t>{0, 1}), Labels(o, alt));
    EXPECT_EQ(127u * 65536u / 255u, QueryU32(o, alt, 401));
    // No level below an alternative: the slot is cleared whole.
    void* below = reinterpret_cast<void*>(~uintptr_t{0});
    EXPECT_EQ(nullptr, Slot(o, alt, 402, below));
    // Stepping: the second alternative, then past the end.
    alt = Slot(o, seg, 0x10130, alt);
    ASSERT_NE(nullptr, alt);
    EXPECT_EQ((std::vector<uint16_t>{2}), Labels(o, alt));
    EXPECT_EQ(63u * 65536u / 255u, QueryU32(o, alt, 401));
    EXPECT_EQ(nullptr, Slot(o, seg, 0x30130, alt));
    // The second segment, reversed, then past the end.
    seg = Slot(o, root, 403, seg);
    ASSERT_NE(nullptr, seg);
    EXPECT_EQ(1, qrQueryResult(engine_, o, seg, 300, &b));
    EXPECT_EQ(1, b);
    EXPECT_EQ(-1, qrQueryResult(engine_, o, seg, 302, &b));  // no segment score
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    EXPECT_EQ(nullptr, Slot(o, root, 403, seg));
    // The second candidate has no score and no segment.
    root = Slot(o, nullptr, 0x20130, root);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(-1, qrQueryResult(engine_, o, root, 401, &b));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    EXPECT_EQ(0, qrQueryResult(engine_, o, root, 400, nullptr));
    EXPECT_EQ(nullptr, Slot(o, root, 402));
    EXPECT_EQ(nullptr, Slot(o, nullptr, 0x10130, root));
    EXPECT_EQ(0u, engine_->data->cursors.used == nullptr ? 0u : 1u);
}

TEST_F(ResultsTest, ListQueriesCheckTheirCursorsAndSlots) {
    doubles_->recognizerScript.list = SmallList();
    void* o = RunWith(RecognizerForm::kList);
    void* root = Slot(o, nullptr, 303);
    void* seg = Slot(o, root, 402);
    uint32_t v = 0;
    struct Case {
        const char* name;
        void* cursor;
        uint32_t code;
        void* slot;
        int32_t error;
    };
    // A cursor of the engine that is no result cursor.
    auto* other = static_cast<uint32_t*>(Api(engine_)->allocCursor(engine_, 16));
    other[0] = 0x12345678;
    other[1] = other[2] = other[3] = 0;
    const Case cases[] = {
        {"300 on a root cursor", root, 300, nullptr, QR_ERR_INVALID_OPERATION},
        {"400 on a segment cursor", seg, 400, nullptr, QR_ERR_INVALID_OPERATION},
        {"401 on a segment cursor", seg, 401, &v, QR_ERR_INVALID_OPERATION},
        {"403 with the slot empty", root, 403, nullptr, QR_ERR_INVALID_OPERATION},
        {"403 with a root cursor in the slot", root, 403, root, QR_ERR_INVALID_OPERATION},
        {"advance with no cursor and a segment one in the slot", nullptr, 0x10130, seg,
         QR_ERR_INVALID_OPERATION},
        {"a cursor of another kind", other, 401, &v, QR_ERR_INVALID_OPERATION},
        {"200 on a cursor of another kind", nullptr, 200, other, QR_ERR_INVALID_OPERATION},
        {"404", root, 404, nullptr, QR_ERR_INVALID_VALUE},
        {"405", root, 405, &v, QR_ERR_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        void* slot = c.slot;
        void* out = c.code == 401 || c.code == 405 ? c.slot : &slot;
        EXPECT_EQ(-1, qrQueryResult(engine_, o, c.cursor, c.code, out)) << c.name;
        EXPECT_EQ(Errors{c.error}, DrainErrors()) << c.name;
        EXPECT_EQ(c.code == 401 || c.code == 405 ? c.slot : c.slot, c.slot) << c.name;
    }
    // The query's buffer is checked first: a slot that cannot be written.
    EXPECT_EQ(-1, qrQueryResult(engine_, o, nullptr, 303, const_cast<char*>("")));
    EXPECT_EQ(Errors{QR_ERR_INVALID_USER_BUFFER}, DrainErrors());
    // 200 on a slot holding NULL answers and changes nothing; with no slot
    // at all too.
    void* none = nullptr;
    EXPECT_EQ(static_cast<int32_t>(kSlot), qrQueryResult(engine_, o, nullptr, 200, &none));
    EXPECT_EQ(static_cast<int32_t>(kSlot), qrQueryResult(engine_, o, nullptr, 200, nullptr));
    // 303 with no cursor and no slot asks the count and answers.
    EXPECT_EQ(static_cast<int32_t>(kSlot), qrQueryResult(engine_, o, nullptr, 303, nullptr));
    Api(engine_)->freeCursor(engine_, other);
    Free(o, seg);
    Free(o, root);
}

// ---- The graph form --------------------------------------------------------------------

// Node keys of arcs at positions 2, 4, 6 and 8 covering 2 positions each.
const int32_t kAt2 = NodeKey_make(2, 2), kAt4 = NodeKey_make(4, 2), kAt6 = NodeKey_make(6, 2),
              kAt8 = NodeKey_make(8, 2);

// Candidate 0 (score 0.8): a path over 0-4 reading the classes 0, 1
// (weight 0.5), then one over 4-6 reading a special run of two 0xFFF9.
// Candidate 1: a path over 6-8 reading 0xFFF6 and class 2. Result score
// 0.25.
qrtest::GraphSpec SmallGraph() {
    qrtest::GraphSpec g;
    g.candidates.push_back(
        {{{{{kAt2, 1, 0, 1}, {kAt4, 2, 1, 1}}, 0.5f}, {{{kAt6, 3, 0xFFF9, 2}}, 1.0f}}, 0.8f});
    g.candidates.push_back({{{{{kAt6, 4, 0xFFF6, 1}, {kAt8, 5, 2, 1}}, 1.0f}}, 0.0f});
    g.score = 0.25f;
    return g;
}

TEST_F(ResultsTest, EveryAttributeOfTheGraphForm) {
    doubles_->recognizerScript.graph = SmallGraph();
    void* o = RunWith(RecognizerForm::kGraph);
    struct Case {
        uint32_t code;
        Answer answer;
    };
    const Case cases[] = {
        {Code(0), U32(0)},
        {Code(1), Error(QR_ERR_INVALID_OPERATION)},
        {Code(2), Error(QR_ERR_INVALID_OPERATION)},
        {Code(3), Error(QR_ERR_INVALID_OPERATION)},
        {Code(4), U32(2)},
        {Code(5), U32(0)},
        {Code(6, 1), U8(255)},
        {Code(6, 2), Error(QR_ERR_INVALID_VALUE)},
        {Code(7, 0), U32(2)},
        {Code(8, 0, 0), I16s({0, 4, 4, 4})},
        {Code(8, 0, 2), Error(QR_ERR_INVALID_VALUE)},
        {Code(9, 0, 1), U8(0)},
        {Code(10, 0, 0), U32(1)},
        {Code(11, 0, 0), U32(0)},
        {Code(12, 0, 0, 0), U8(128)},  // 0.5 x 255, rounded
        {Code(12, 0, 1, 0), U8(255)},
        {Code(12, 0, 0, 1), Error(QR_ERR_INVALID_VALUE)},
        {Code(13, 0, 0, 0), I16s({0, 1})},
        // 0xFFF9 stands for the class of code 2 (class 4 here).
        {Code(13, 0, 1, 0), I16s({4, 4})},
        // 0xFFF6 stands for code 954, which the alphabet lacks: dropped.
        {Code(13, 1, 0, 0), I16s({2})},
        {Code(15, 0, 0), Error(QR_ERR_INVALID_OPERATION)},  // segments have no score
        {Code(16), U32(16384)},
        {Code(17), Error(QR_ERR_INVALID_VALUE)},
    };
    for (const Case& c : cases) ExpectValue(o, c.code, c.answer);
    // Attribute 14 answers -1 and records nothing.
    EXPECT_EQ(-1, qrGetResultValue(engine_, o, Code(14), nullptr));
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(ResultsTest, GraphEnumeratorsWalkTheLevelsAndCombineScores) {
    doubles_->recognizerScript.graph = SmallGraph();
    doubles_->recognizerScript.queryCount = 5;
    doubles_->recognizerScript.queryM = 1;
    doubles_->inputScript.heldInput = 3;
    void* o = RunWith(RecognizerForm::kGraph);
    EXPECT_EQ(0u, QueryU32(o, nullptr, 100));
    EXPECT_EQ(-1, qrQueryResult(engine_, o, nullptr, 103, nullptr));
    EXPECT_EQ(-1, qrQueryResult(engine_, o, nullptr, 999, nullptr));
    EXPECT_EQ((Errors{QR_ERR_INVALID_VALUE, QR_ERR_INVALID_OPERATION}), DrainErrors());
    // 102: the ranges (0, 2) and (0, 3) differ in their third value.
    uint8_t b = 9;
    EXPECT_EQ(1, qrQueryResult(engine_, o, nullptr, 102, &b));
    EXPECT_EQ(1, b);
    EXPECT_EQ(1, qrQueryResult(engine_, o, nullptr, 102, nullptr));

    void* candidates = Slot(o, nullptr, 303);
    ASSERT_NE(nullptr, candidates);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 4, 4}), Labels(o, candidates));
    // Its score 0.8 with the result's 0.25, both as 16.16: about sqrt(0.2).
    const double mean = std::sqrt(Score_toFixed16(0.8f) / 65536.0 * 0.25);
    EXPECT_EQ(static_cast<uint32_t>(std::floor(mean * 65536 + 0.5)),
              QueryU32(o, candidates, 401));
    void* links = Slot(o, candidates, 402);
    ASSERT_NE(nullptr, links);
    EXPECT_EQ(1, qrQueryResult(engine_, o, links, 300, &b));
    EXPECT_EQ(0, b);
    int16_t range[4] = {};
    EXPECT_EQ(8, qrQueryResult(engine_, o, links, 301, range));
    EXPECT_EQ((std::vector<int16_t>{0, 4, 4, 4}), std::vector<int16_t>(range, range + 4));
    EXPECT_EQ(0u, QueryU32(o, links, 405));
    // 302 on a link without a segment score: the label score of its first
    // path (0.5) alone.
    EXPECT_EQ(32768u, QueryU32(o, links, 302));
    void* paths = Slot(o, links, 303);
    ASSERT_NE(nullptr, paths);
    EXPECT_EQ((std::vector<uint16_t>{0, 1}), Labels(o, paths));
    EXPECT_EQ(32768u, QueryU32(o, paths, 401));
    EXPECT_EQ(32768u, QueryU32(o, paths, 302));  // kind B: as 401
    // The segment has one distinct path: stepping it (under its kind-A
    // parent) ends it.
    EXPECT_EQ(nullptr, Slot(o, links, 0x20130, paths));
    // The second link (stepped under its kind-B parent), then past the end.
    links = Slot(o, candidates, 403, links);
    ASSERT_NE(nullptr, links);
    EXPECT_EQ(8, qrQueryResult(engine_, o, links, 301, range));
    EXPECT_EQ((std::vector<int16_t>{4, 6, 10, 2}), std::vector<int16_t>(range, range + 4));
    EXPECT_EQ(nullptr, Slot(o, candidates, 403, links));
    // Whole-result 302 without a cursor: candidate 0's score with the
    // result's.
    EXPECT_EQ(QueryU32(o, candidates, 401), QueryU32(o, nullptr, 302));
    // A kind-A query on a kind-B cursor, and a list-form cursor.
    EXPECT_EQ(-1, qrQueryResult(engine_, o, candidates, 405, &b));
    EXPECT_EQ(Errors{QR_ERR_INVALID_OPERATION}, DrainErrors());
    auto* listCursor = static_cast<ResultCursor*>(Api(engine_)->allocCursor(engine_, sizeof(ResultCursor)));
    *listCursor = {RESULT_CURSOR_TAG, 0, -1, -1};
    EXPECT_EQ(-1, qrQueryResult(engine_, o, listCursor, 400, nullptr));
    EXPECT_EQ(Errors{QR_ERR_INVALID_HANDLE}, DrainErrors());
    Api(engine_)->freeCursor(engine_, listCursor);
    EXPECT_EQ(nullptr, Slot(o, nullptr, 0x10130, Slot(o, nullptr, 0x10130, candidates)));
    EXPECT_EQ(nullptr, engine_->data->cursors.used);
}

TEST_F(ResultsTest, GraphLabelsComeOutAsTextThroughTheCodec) {
    doubles_->recognizerScript.graph = SmallGraph();
    void* o = RunWith(RecognizerForm::kGraph);
    void* candidates = Slot(o, nullptr, 303);
    ASSERT_NE(nullptr, candidates);
    // Engine codes in 16-bit units: a, b, and 2 for each 0xFFF9.
    uint16_t codes[8] = {};
    TextDescriptor text{0, 2, 1, codes, nullptr, 0};
    EXPECT_EQ(static_cast<int32_t>(sizeof text), qrQueryResult(engine_, o, candidates, 404, &text));
    EXPECT_EQ(codes + 4, text.end);
    EXPECT_EQ((std::vector<uint16_t>{42, 44, 2, 2}), std::vector<uint16_t>(codes, codes + 4));
    // Unicode in UTF-8; a NULL begin measures.
    char utf8[8] = {};
    TextDescriptor measure{1, 0, 3, nullptr, nullptr, '?'};
    EXPECT_EQ(static_cast<int32_t>(sizeof measure),
              qrQueryResult(engine_, o, candidates, 404, &measure));
    EXPECT_EQ(reinterpret_cast<const void*>(4), measure.end);
    TextDescriptor out{1, 0, 3, utf8, utf8 + sizeof utf8, '?'};
    EXPECT_EQ(static_cast<int32_t>(sizeof out), qrQueryResult(engine_, o, candidates, 404, &out));
    EXPECT_EQ("ab\n\n", std::string(static_cast<const char*>(utf8), static_cast<const char*>(out.end)));
    // Room for less than the text: refused, nothing written.
    char small[3] = {'x', 'x', 'x'};
    TextDescriptor tight{1, 0, 3, small, small + 3, '?'};
    EXPECT_EQ(-1, qrQueryResult(engine_, o, candidates, 404, &tight));
    EXPECT_EQ(Errors{QR_ERR_TABLE_FULL}, DrainErrors());
    EXPECT_EQ(small + 3, tight.end);
    EXPECT_EQ('x', small[0]);
    TextDescriptor badMode{2, 0, 3, utf8, nullptr, '?'};
    EXPECT_EQ(-1, qrQueryResult(engine_, o, candidates, 404, &badMode));
    EXPECT_EQ(Errors{QR_ERR_INVALID_VALUE}, DrainErrors());
    EXPECT_EQ(static_cast<int32_t>(sizeof(TextDescriptor)),
              qrQueryResult(engine_, o, candidates, 404, nullptr));
    // The second candidate: 0xFFF6 without code 954 is dropped.
    candidates = Slot(o, nullptr, 0x10130, candidates);
    TextDescriptor second{0, 2, 1, codes, nullptr, 0};
    EXPECT_EQ(static_cast<int32_t>(sizeof second), qrQueryResult(engine_, o, candidates, 404, &second));
    EXPECT_EQ(codes + 1, second.end);
    EXPECT_EQ(46, codes[0]);
    Free(o, candidates);
}

TEST_F(ResultsTest, EnumeratorsOfAnOldResultAreRefused) {
    doubles_->recognizerScript.graph = SmallGraph();
    void* o = RunWith(RecognizerForm::kGraph);
    void* before = Slot(o, nullptr, 303);
    ASSERT_NE(nullptr, before);
    // A new input: the result is reset.
    ASSERT_TRUE(qrBeginInput(engine_, o, 0));
    EXPECT_EQ(-1, qrQueryResult(engine_, o, before, 400, nullptr));
    EXPECT_EQ(Errors{QR_ERR_INVALID_HANDLE}, DrainErrors());
    Free(o, before);
    // A new run: the next fetch replaces the result.
    ASSERT_TRUE(qrRun(engine_, o, nullptr, nullptr));
    void* first = Slot(o, nullptr, 303);
    ASSERT_NE(nullptr, first);
    ASSERT_TRUE(qrRun(engine_, o, nullptr, nullptr));
    EXPECT_EQ(0u, QueryU32(o, nullptr, 100));  // fetches the new result
    EXPECT_EQ(-1, qrQueryResult(engine_, o, first, 401, nullptr));
    EXPECT_EQ(Errors{QR_ERR_INVALID_HANDLE}, DrainErrors());
    Free(o, first);
    // The recognition engine goes (knowledge arrives): its result goes
    // with it, before the engine is destroyed, and the new engine starts
    // with an empty one.
    ASSERT_TRUE(doubles_->InstallRecognizer(RecognizerForm::kGraph, true,
                                            SLOT_RECOGNITION_ENGINE_CLASS));
    void* kept = Slot(o, nullptr, 303);
    ASSERT_NE(nullptr, kept);
    ASSERT_TRUE(qrAttachResource(engine_, o, CompiledLexicon()));
    EXPECT_TRUE(Ready(o));
    EXPECT_EQ(nullptr, FrontEndOf(o)->graphResult);
    EXPECT_EQ(-1, qrQueryResult(engine_, o, kept, 400, nullptr));
    EXPECT_EQ(Errors{QR_ERR_INVALID_HANDLE}, DrainErrors());
    uint32_t n = 9;
    EXPECT_EQ(4, qrGetResultValue(engine_, o, Code(4), &n));
    EXPECT_EQ(0u, n);
    Free(o, kept);
}

TEST_F(ResultsTest, AFailedFetchAnswersMinusOneAndTheNextCallFetchesAgain) {
    for (RecognizerForm form : {RecognizerForm::kList, RecognizerForm::kGraph}) {
        doubles_->recognizerScript.list = SmallList();
        doubles_->recognizerScript.graph = SmallGraph();
        void* o = RunWith(form);
        doubles_->recognizerScript.failFill = true;
        uint32_t v = 0;
        EXPECT_EQ(-1, qrGetResultValue(engine_, o, Code(4), &v));
        doubles_->recognizerScript.failFill = false;
        EXPECT_EQ(4, qrGetResultValue(engine_, o, Code(4), &v));
        EXPECT_EQ(2u, v);
        EXPECT_TRUE(DrainErrors().empty());
        // beginInput empties the results.
        ASSERT_TRUE(qrBeginInput(engine_, o, 0));
        EXPECT_EQ(4, qrGetResultValue(engine_, o, Code(4), &v));
        EXPECT_EQ(0u, v);
    }
}

// A second run without a new input fills the list afresh: the engine
// appends, and the candidates of the first run must not stay in front.
TEST_F(ResultsTest, ARunThatStartsOverReplacesTheListCandidates) {
    doubles_->recognizerScript.list = SmallList();
    void* o = RunWith(RecognizerForm::kList);
    uint32_t n = 0;
    EXPECT_EQ(4, qrGetResultValue(engine_, o, Code(4), &n));
    EXPECT_EQ(2u, n);
    ASSERT_TRUE(qrRun(engine_, o, nullptr, nullptr));
    EXPECT_EQ(4, qrGetResultValue(engine_, o, Code(4), &n));
    EXPECT_EQ(2u, n);
    uint8_t score = 0;
    EXPECT_EQ(1, qrGetResultValue(engine_, o, Code(6, 0), &score));
    EXPECT_EQ(127, score);
    EXPECT_TRUE(DrainErrors().empty());
}

}  // namespace
