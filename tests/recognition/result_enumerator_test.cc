// Tests of the result enumerators through slot 38 (entries 48-61): a walk
// of a small graph result through all five levels with its 16.16 scores,
// lazy completion of segments, the answers without a cursor, cursors of the
// wrong kind or form, cursors whose result was reset or whose parent is
// gone, and every allocation failure of a walk.
#include "engine/recognition/result_enumerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/recognition/graph_checks.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::RecognizerForm;

// A node's range runs from position minus extent to position, so Key(3) covers ink 2-3 and Key(5,
// -2) covers 7-5. A negative extent is what makes a range answer as reversed.
i32 Key(i32 position, i32 extent = 1) { return NodeKey_make(position, extent); }

// Candidate 0 reads "h i" over ink 0-2 and a run of two 0xFFFA over 2-3;
// candidate 1 reads "h i" over 0-2 again (other arcs, the same labels) and
// "r" over a node of negative extent (the range 7-5). Completing segment
// 0-2 adds the path "n o" and with it the arcs n and o to the nodes of h
// and i.
qrtest::GraphSpec Script() {
    qrtest::GraphSpec spec;
    // A score leaves the enumerators as its value times 65536: 0.75 reads 49152 and 0.0625 reads
    // 4096. An arc with no score of its own reads 65536, that is 1.0. The 0.125 of the second "h
    // i" never shows in a walk, because paths of a segment with the same labels are listed once,
    // with the score of the first.
    spec.candidates = {
        {{{{{Key(1), 10, 'h', 1, 0.5f}, {Key(2), 20, 'i', 1}}, 0.5f},
          {{{Key(3), 30, 0xFFFA, 2}}, 0.25f}},
         0.75f},
        {{{{{Key(1), 11, 'h', 1}, {Key(2), 21, 'i', 1}}, 0.125f},
          {{{Key(5, -2), 50, 'r', 1}}, 1.0f}},
         0.25f},
    };
    spec.score = 0.8f;
    // New arcs (value -1), so that a completion tried again after a failure
    // adds a path of its own.
    spec.completions = {{0, 2, {{{{Key(1), -1, 'n', 1}, {Key(2), -1, 'o', 1}}, 0.0625f}}}};
    return spec;
}

// Each test starts from a freshly filled result_ whose recognizer completes segments on demand.
// Walking alters result_ by completing its segments, so a test that needs an incomplete one must
// look before walking or fill the result again.
class ResultEnumeratorTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        ops_ = Service<LabelGraphOps>(engine_, SLOT_LABEL_GRAPH);
        ASSERT_NE(ops_, nullptr);
        doubles_ = std::make_unique<qrtest::EngineDoubles>(engine_);
        doubles_->recognizerScript.graph = Script();
        recognizer_ = doubles_->CreateRecognizer(RecognizerForm::kGraph, false);
        input_ = doubles_->CreateInput();
        // Both objects must exist before the fill below, since Fill calls through the recognizer's
        // class.
        ASSERT_TRUE(recognizer_ != nullptr && input_ != nullptr);
        ops_->resultInit(engine_, &result_);
        ASSERT_TRUE(Fill(&result_));
    }
    void TearDown() override {
        // The result goes before the recognizer because it refers to an engine object while it is
        // filled; the doubles go last, since they destroy what they created.
        ops_->resultFree(engine_, &result_);
        doubles_->Destroy(recognizer_);
        doubles_->Destroy(input_);
        doubles_.reset();
        qrtest::EngineTest::TearDown();
    }
    // Fills a result as the front end does: through the engine's class.
    bool Fill(GraphResult* result) {
        if (!RecognitionEngine_class(recognizer_)->fillGraph(engine_, recognizer_, result)) {
            return false;
        }
        // Segment 0-2 and the node of h have scores; the others none.
        SegmentListNode* node = ops_->listLocate(engine_, &result->segments, 0, 2, nullptr);
        // Both candidates link to this one segment, so the score appears under each of them as
        // 32768. The 0.375 of h likewise reads 24576 wherever that node is reached.
        if (node != nullptr) node->segment.score = 0.5f;
        LabelGraphNode* h = ops_->findNode(engine_, &result->graph, Key(1));
        if (h != nullptr) h->score = 0.375f;
        return true;
    }
    // The size answered, or "err" and the error code recorded.
    std::string Answer(i32 size) {
        if (size >= 0) return "";
        // Reading the error also takes it off the record, so an error already noted in a trace
        // does not turn up again in DrainErrors.
        return "err" + std::to_string(qrGetLastError(engine_));
    }
    std::string Labels(void* cursor) {
        // The first call has no buffer and only asks for the size in bytes. The second call must
        // answer the same size and leave the extra unit alone: "hi" takes 4 bytes, so out has 3
        // units and out[2] must still be 0xEEEE.
        const i32 size = ops_->labels(engine_, &result_, cursor, nullptr);
        if (size < 0) return Answer(size);
        std::vector<u16> out(size / 2 + 1, 0xEEEE);
        EXPECT_EQ(size, ops_->labels(engine_, &result_, cursor, out.data()));
        EXPECT_EQ(0xEEEE, out[size / 2]) << "written past the size";
        std::string text;
        for (i32 i = 0; i < size / 2; ++i) {
            char hex[8];
            // Anything outside ASCII is printed as four hex digits and a space, so the run of two
            // 0xFFFA becomes "FFFA FFFA " and the score after it stands behind two spaces in the
            // expected walk.
            std::snprintf(hex, sizeof hex, out[i] < 128 ? "%c" : "%04X ", out[i]);
            text += hex;
        }
        return text;
    }
    // A negative size means that no score was given, and the error code takes the place of the
    // number. This is how a node without a score comes to read "err3".
    std::string Fixed(i32 size, i32 value) {
        return size < 0 ? Answer(size) : std::to_string(value);
    }
    // Describes a cursor of levels 1, 3 and 5, which have labels and a label score but no range.
    // The score is asked first, and its size is kept to choose between the number and the error.
    std::string KindB(void* cursor, const char* level) {
        i32 score = 0;
        const i32 size = ops_->labelScore(engine_, &result_, cursor, &score);
        return std::string(level) + " " + Labels(cursor) + " " + Fixed(size, score);
    }
    // Describes a cursor of levels 2 and 4, which have a range, a direction and a value. The
    // entries that must succeed are checked by their sizes; a score may be missing, and then
    // hasScore has to say so too.
    std::string KindA(void* cursor, const char* level) {
        i32 range[2] = {0, 0};
        // Starts at neither 0 nor 1, so a flag that was never written would print as reversed and
        // spoil the trace.
        u8 reversed = 9;
        i32 score = 0;
        u32 value = 0;
        i16 emitted[4] = {0, 0, 0, 0};
        EXPECT_EQ(8, ops_->range(engine_, &result_, cursor, range));
        EXPECT_EQ(1, ops_->reversed(engine_, &result_, cursor, &reversed));
        EXPECT_EQ(8, ops_->emitRange(engine_, &result_, cursor, input_, emitted));
        EXPECT_EQ(emitted[0], range[0]);
        EXPECT_EQ(emitted[1], range[1]);
        const i32 scoreSize = ops_->score(engine_, &result_, cursor, &score);
        EXPECT_EQ(4, ops_->value(engine_, &result_, cursor, &value));
        const ResultEnumerator* e = static_cast<const ResultEnumerator*>(cursor);
        // The table is asked directly, after score, and before Fixed fetches the error of a
        // missing score. hasScore must therefore record no error of its own, or the trace or a
        // later DrainErrors would show it.
        EXPECT_EQ(scoreSize >= 0, e->ops->hasScore(engine_, const_cast<ResultEnumerator*>(e)));
        return std::string(level) + " " + std::to_string(range[0]) + "-" +
               std::to_string(range[1]) + (reversed ? " reversed " : " ") +
               Fixed(scoreSize, score) + " value " + std::to_string(value);
    }

    // Walks every level as the front end's queries do; stops at the first
    // failure, frees what is open (children first) and notes the failure.
    std::vector<std::string> Walk() {
        std::vector<std::string> trace;
        // s[i] holds the cursor of level i + 1. Levels 1, 3 and 5 are opened by child and moved by
        // stepChild, levels 2 and 4 by childB and step; each call is given the parent cursor,
        // which is null for level 1.
        void* s[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        const char* failed = nullptr;
        auto ok = [&](i32 answer, const char* what) {
            // Keeps the first failure alone. After it going() is false at every level, so no loop
            // steps again and the open cursors stay in s for the release at the end.
            if (answer < 0 && failed == nullptr) failed = what;
        };
        auto going = [&] { return failed == nullptr; };
        ok(ops_->child(engine_, &result_, nullptr, &s[0]), "open 1");
        // A null slot ends a level. Opening a level with nothing in it leaves null, and a step
        // past the last element frees the cursor and clears the slot, so a walk that succeeds has
        // nothing left to free.
        while (going() && s[0] != nullptr) {
            trace.push_back(KindB(s[0], "1"));
            ok(ops_->childB(engine_, &result_, s[0], &s[1]), "open 2");
            while (going() && s[1] != nullptr) {
                trace.push_back(KindA(s[1], " 2"));
                ok(ops_->child(engine_, &result_, s[1], &s[2]), "open 3");
                while (going() && s[2] != nullptr) {
                    trace.push_back(KindB(s[2], "  3"));
                    ok(ops_->childB(engine_, &result_, s[2], &s[3]), "open 4");
                    while (going() && s[3] != nullptr) {
                        trace.push_back(KindA(s[3], "   4"));
                        ok(ops_->child(engine_, &result_, s[3], &s[4]), "open 5");
                        while (going() && s[4] != nullptr) {
                            trace.push_back(KindB(s[4], "    5"));
                            // The number given to stepChild is 1, 2 or 3 for levels 1, 3 and 5,
                            // counting the levels of this kind from the top. This step is also the
                            // first to need all alternatives of a node, and so it sets off the
                            // completion of segment 0-2.
                            ok(ops_->stepChild(engine_, &result_, s[3], 3, &s[4]), "step 5");
                        }
                        if (going()) ok(ops_->step(engine_, &result_, s[2], &s[3]), "step 4");
                    }
                    if (going()) ok(ops_->stepChild(engine_, &result_, s[1], 2, &s[2]), "step 3");
                }
                if (going()) ok(ops_->step(engine_, &result_, s[0], &s[1]), "step 2");
            }
            if (going()) ok(ops_->stepChild(engine_, &result_, nullptr, 1, &s[0]), "step 1");
        }
        if (failed != nullptr) {
            // The size -1 is passed only to fetch the recorded code, which gives a last line such
            // as "failed step 5 err1".
            trace.push_back(std::string("failed ") + failed + " " + Answer(-1));
            for (int i = 4; i >= 0; --i) {
                if (s[i] != nullptr) Free(s[i]);
            }
        }
        return trace;
    }
    // A live cursor of the list form.
    void* ForeignCursor() {
        // Allocated by the engine's own cursor allocator, so isCursor accepts it and its content
        // alone tells it from an enumerator. The caller must release it with freeCursor, because
        // enumeratorFree refuses it.
        void* cursor = Api(engine_)->allocCursor(engine_, sizeof(ResultCursor));
        *static_cast<ResultCursor*>(cursor) = {RESULT_CURSOR_TAG, 0, 0, -1};
        return cursor;
    }
    void* Open(void* cursor, bool kindB) {
        void* child = nullptr;
        const i32 size = kindB ? ops_->childB(engine_, &result_, cursor, &child)
                               : ops_->child(engine_, &result_, cursor, &child);
        EXPECT_EQ(4, size);
        return child;
    }
    void Free(void*& cursor) {
        EXPECT_EQ(4, ops_->enumeratorFree(engine_, &result_, nullptr, &cursor));
    }

    const LabelGraphOps* ops_ = nullptr;
    std::unique_ptr<qrtest::EngineDoubles> doubles_;
    void* recognizer_ = nullptr;
    void* input_ = nullptr;
    GraphResult result_{};
};

// The expected trace, indented by level: candidate, its links to segments, the paths of a segment,
// the nodes of a path, the arcs of a node. The whole of segment 0-2 is listed under both
// candidates, as they share it. The link of candidate 1 has value 1 although its path spells the
// same as path 0, while at level 4 arcs with equal labels count once, so n has value 1 behind two
// arcs h.
const std::vector<std::string> kWholeWalk = {
    "1 hiFFFA FFFA  49152",
    " 2 0-2 32768 value 0",
    "  3 hi 32768",
    "   4 0-1 24576 value 0",
    "    5 h 32768",
    "    5 n 65536",
    "   4 1-2 err3 value 0",
    "    5 i 65536",
    "    5 o 65536",
    "  3 no 4096",
    "   4 0-1 24576 value 1",
    "    5 h 32768",
    "    5 n 65536",
    "   4 1-2 err3 value 1",
    "    5 i 65536",
    "    5 o 65536",
    " 2 2-3 err3 value 0",
    "  3 FFFA FFFA  16384",
    "   4 2-3 err3 value 0",
    "    5 FFFA FFFA  65536",
    "1 hir 16384",
    " 2 0-2 32768 value 1",
    "  3 hi 32768",
    "   4 0-1 24576 value 0",
    "    5 h 32768",
    "    5 n 65536",
    "   4 1-2 err3 value 0",
    "    5 i 65536",
    "    5 o 65536",
    "  3 no 4096",
    "   4 0-1 24576 value 1",
    "    5 h 32768",
    "    5 n 65536",
    "   4 1-2 err3 value 1",
    "    5 i 65536",
    "    5 o 65536",
    " 2 7-5 reversed err3 value 0",
    "  3 r 65536",
    "   4 7-5 reversed err3 value 0",
    "    5 r 65536",
};

TEST_F(ResultEnumeratorTest, AWalkThroughEveryLevelAnswersInReadingOrder) {
    // The first link already lists "no" and the arcs n and o, which exist only after completion. A
    // step that moved on before completing its segment would leave them out.
    EXPECT_EQ(kWholeWalk, Walk());
    // Each segment was completed once, before its paths were walked past
    // the first: 0-2 from its first level-5 advance, 2-3 and 7-5 from their
    // level-3 advance.
    EXPECT_EQ((std::vector<std::pair<i32, i32>>{{0, 2}, {2, 3}, {7, 5}}),
              doubles_->recognizerLog.completed);
    for (const SegmentListNode* n = result_.segments.head; n != nullptr; n = n->next) {
        // The mark is a bit inside pathCount, so the field cannot be read as a plain number of
        // paths once a segment is complete.
        EXPECT_TRUE(n->segment.pathCount & SEGMENT_COMPLETE);
    }
    EXPECT_EQ(nullptr, engine_->data->cursors.used);
    // A second walk asks nothing more of the engine and reads the same.
    EXPECT_EQ(kWholeWalk, Walk());
    EXPECT_EQ(3u, doubles_->recognizerLog.completed.size());
}

// A path over two arcs that no label was given: the first shares its node
// with an arc labelled x, the second is alone on its node. Alternatives are
// the labelled arcs alone, as the node's distinct count says, and an arc
// without a label has a rank that none of them has.
TEST_F(ResultEnumeratorTest, AlternativesAreTheLabelledArcsOfTheNode) {
    ops_->resultReset(engine_, &result_);
    // With no engine object a walk asks for no completion, so the graph built by hand below stays
    // as it is.
    result_.engineObject = nullptr;
    LabelGraph* graph = &result_.graph;
    LabelPath path;
    ops_->pathInit(engine_, &path);
    // Arcs are appended from the end of the path to its start: the node of range 1-2 goes in
    // first, yet the walk lists 0-1 before it.
    ASSERT_TRUE(ops_->pathAppendArc(engine_, &path, graph, Key(2), 7, nullptr));
    ASSERT_TRUE(ops_->pathAppendArc(engine_, &path, graph, Key(1), 5, nullptr));
    const i32 x = ops_->addArc(engine_, graph, Key(1), 6, nullptr);
    // The path's own arc took index 0 at this node, so x gets index 1, which is the index the
    // handle below must name.
    ASSERT_EQ(1, x);
    const u16 label = 'x';
    ASSERT_TRUE(ops_->setArcLabel(engine_, graph, ArcHandle_make(Key(1), 1), &label, 1));
    GraphCandidate* cand = ops_->resultAppendCandidate(engine_, &result_);
    ASSERT_NE(nullptr, cand);
    ASSERT_NE(nullptr, ops_->candidateAddPath(engine_, cand, graph, &result_.segments, &path));
    // The last argument 1 asks for the distinct count, which leaves out arcs without a label. Node
    // 0-1 holds two arcs but counts 1, so x has rank 0 and the unlabelled arc answers 1, just past
    // it. Node 1-2 counts 0, and its level 5 opens empty without an error.
    EXPECT_EQ(1u, ops_->countArcs(engine_, graph, Key(1), 1));
    EXPECT_EQ(0u, ops_->countArcs(engine_, graph, Key(2), 1));
    EXPECT_EQ((std::vector<std::string>{
                  "1  0",
                  " 2 0-2 err3 value 0",
                  "  3  65536",
                  "   4 0-1 err3 value 1",
                  "    5 x 65536",
                  "   4 1-2 err3 value 0",
              }),
              Walk());
    EXPECT_EQ(nullptr, engine_->data->cursors.used);
}

TEST_F(ResultEnumeratorTest, WithoutAnEngineSegmentsAreMarkedCompleteAsTheyAre) {
    result_.engineObject = nullptr;
    const std::vector<std::string> trace = Walk();
    EXPECT_TRUE(doubles_->recognizerLog.completed.empty());
    // Without the completed path, segment 0-2 has one distinct path.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "  3 no 4096"), 0);
    // Once under each candidate: the two "h i" paths of the segment still merge into one when
    // nothing is completed.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "  3 hi 32768"), 2);
    for (const SegmentListNode* n = result_.segments.head; n != nullptr; n = n->next) {
        EXPECT_TRUE(n->segment.pathCount & SEGMENT_COMPLETE);
    }
}

TEST_F(ResultEnumeratorTest, AFailedCompletionIsAskedAgainNextTime) {
    doubles_->recognizerScript.failCompletion = true;
    void* top = Open(nullptr, false);
    void* links = Open(top, true);
    void* paths = Open(links, false);
    // A copy, so that the test can tell whether a step replaced or cleared the slot while paths
    // still names the cursor.
    void* slot = paths;
    // Leaving the first path needs the segment complete. When that fails, the step must leave both
    // the cursor and the segment's mark as they were, or the retry below would skip the completion
    // or lose its place.
    EXPECT_EQ(-1, ops_->stepChild(engine_, &result_, links, 2, &slot));
    EXPECT_EQ(paths, slot);
    EXPECT_FALSE(result_.segments.head->segment.pathCount & SEGMENT_COMPLETE);
    doubles_->recognizerScript.failCompletion = false;
    EXPECT_EQ(4, ops_->stepChild(engine_, &result_, links, 2, &slot));
    // A step moves the same cursor forward instead of making a new one, so the slot keeps its
    // address while the cursor now reads "no".
    EXPECT_EQ(paths, slot);
    EXPECT_EQ("  3 no 4096", KindB(paths, "  3"));
    // The log holds the failed request as well as the one that succeeded.
    EXPECT_EQ(2u, doubles_->recognizerLog.completed.size());
    Free(paths);
    Free(links);
    Free(top);
}

TEST_F(ResultEnumeratorTest, AnswersWithoutACursorComeFromTheResultAndItsFirstCandidate) {
    u8 flag = 9;
    EXPECT_EQ(1, ops_->reversed(engine_, &result_, nullptr, &flag));
    EXPECT_EQ(0, flag);
    // A null output pointer is accepted and the size is still answered, which lets a caller ask
    // for the size first.
    EXPECT_EQ(1, ops_->reversed(engine_, &result_, nullptr, nullptr));
    i16 emitted[4] = {};
    EXPECT_EQ(8, ops_->emitRange(engine_, &result_, nullptr, input_, nullptr));
    EXPECT_EQ(8, ops_->emitRange(engine_, &result_, nullptr, input_, emitted));
    // The first two numbers are the range of the whole first candidate, from the start of segment
    // 0-2 to the end of 2-3.
    EXPECT_EQ((std::vector<i16>{0, 3, 3, 3}), std::vector<i16>(emitted, emitted + 4));
    i32 range[2] = {};
    EXPECT_EQ(8, ops_->range(engine_, &result_, nullptr, range));
    EXPECT_EQ(0, range[0]);
    EXPECT_EQ(3, range[1]);
    i32 score = 0;
    EXPECT_EQ(4, ops_->score(engine_, &result_, nullptr, &score));
    EXPECT_EQ(52428, score);  // 0.8 x 65536 = 52428.8, truncated
    u32 value = 7;
    EXPECT_EQ(4, ops_->value(engine_, &result_, nullptr, &value));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(4, ops_->value(engine_, &result_, nullptr, nullptr));
    // Without an input engine there is no ink range to emit.
    EXPECT_EQ(-1, ops_->emitRange(engine_, &result_, nullptr, nullptr, emitted));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine_));

    // An empty result: no first enumerator, no range, and no score.
    GraphResult empty;
    ops_->resultInit(engine_, &empty);
    // Starts non-null, so the check after the call proves that child wrote null. A result without
    // candidates is a success with an empty slot, not an error.
    void* slot = &empty;
    EXPECT_EQ(4, ops_->child(engine_, &empty, nullptr, &slot));
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(4, ops_->child(engine_, &empty, nullptr, nullptr));
    EXPECT_EQ(-1, ops_->reversed(engine_, &empty, nullptr, &flag));
    EXPECT_EQ(-1, ops_->range(engine_, &empty, nullptr, range));
    EXPECT_EQ(-1, ops_->score(engine_, &empty, nullptr, &score));
    // One error for each of the three refused calls on the empty result. The earlier one from
    // emitRange is absent because qrGetLastError has already taken it.
    EXPECT_EQ((std::vector<int32_t>{3, 3, 3}), DrainErrors());
    ops_->resultFree(engine_, &empty);
}

TEST_F(ResultEnumeratorTest, SteppingPastTheLastCandidateFreesTheEnumerator) {
    void* slot = Open(nullptr, false);
    ASSERT_NE(nullptr, slot);
    EXPECT_TRUE(Api(engine_)->isCursor(engine_, slot));
    void* first = slot;
    // The result has two candidates: this step moves to the second in the same cursor, and the
    // next one passes the end, frees the cursor and clears the slot.
    EXPECT_EQ(4, ops_->stepChild(engine_, &result_, nullptr, 1, &slot));
    EXPECT_EQ(first, slot);
    EXPECT_EQ(4, ops_->stepChild(engine_, &result_, nullptr, 1, &slot));
    EXPECT_EQ(nullptr, slot);
    EXPECT_FALSE(Api(engine_)->isCursor(engine_, first));
    EXPECT_EQ(nullptr, engine_->data->cursors.used);
    // Nothing to step or free in an empty slot.
    EXPECT_EQ(4, ops_->stepChild(engine_, &result_, nullptr, 1, &slot));
    EXPECT_EQ(4, ops_->stepChild(engine_, &result_, nullptr, 1, nullptr));
    EXPECT_EQ(4, ops_->enumeratorFree(engine_, &result_, nullptr, &slot));
    EXPECT_EQ(4, ops_->enumeratorFree(engine_, &result_, nullptr, nullptr));
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(ResultEnumeratorTest, EachEntryRefusesTheOtherKind) {
    void* b = Open(nullptr, false);  // level 1
    void* a = Open(b, true);         // level 2
    EXPECT_TRUE(ops_->isKindA(engine_, &result_, a));
    EXPECT_FALSE(ops_->isKindA(engine_, &result_, b));
    // Null stands for the result itself, which answers range, score and value and opens level 1 as
    // a cursor of kind A does. It is not of kind B, which is why labels without a cursor is
    // refused below.
    EXPECT_TRUE(ops_->isKindA(engine_, &result_, nullptr));
    EXPECT_TRUE(ops_->isKindB(engine_, &result_, b));
    EXPECT_FALSE(ops_->isKindB(engine_, &result_, a));
    EXPECT_FALSE(ops_->isKindB(engine_, &result_, nullptr));
    u8 flag;
    i32 value;
    u32 word;
    i16 emitted[4];
    u16 labels[8];
    void* slot = nullptr;
    struct Case {
        const char* entry;
        std::function<i32(void*)> call;
        // The cursor of the kind that the entry must refuse. For stepChild and step this is the
        // parent argument, not the cursor in the slot.
        void* wrong;
    };
    const Case cases[] = {
        {"reversed", [&](void* c) { return ops_->reversed(engine_, &result_, c, &flag); }, b},
        {"emitRange",
         [&](void* c) { return ops_->emitRange(engine_, &result_, c, input_, emitted); }, b},
        {"range", [&](void* c) { return ops_->range(engine_, &result_, c, &value); }, b},
        {"score", [&](void* c) { return ops_->score(engine_, &result_, c, &value); }, b},
        {"value", [&](void* c) { return ops_->value(engine_, &result_, c, &word); }, b},
        {"child", [&](void* c) { return ops_->child(engine_, &result_, c, &slot); }, b},
        {"stepChild", [&](void* c) { return ops_->stepChild(engine_, &result_, c, 0, &slot); }, b},
        {"labels", [&](void* c) { return ops_->labels(engine_, &result_, c, labels); }, a},
        {"labelScore", [&](void* c) { return ops_->labelScore(engine_, &result_, c, &value); }, a},
        {"childB", [&](void* c) { return ops_->childB(engine_, &result_, c, &slot); }, a},
        {"step", [&](void* c) { return ops_->step(engine_, &result_, c, &slot); }, a},
        {"labels without a cursor",
         [&](void*) { return ops_->labels(engine_, &result_, nullptr, labels); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(-1, c.call(c.wrong));
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_OPERATION}), DrainErrors());
        // A refused child or childB must not put anything in the caller's slot.
        EXPECT_EQ(nullptr, slot);
    }
    // Behind the entries, a level's table answers 3 for what its kind does
    // not have (the front end asks a cursor's score slot this way).
    ResultEnumerator* top = static_cast<ResultEnumerator*>(b);
    EXPECT_EQ(-1, top->ops->score(engine_, top, &value));
    // hasScore answers without recording an error, so the two errors below come from score and
    // value alone.
    EXPECT_FALSE(top->ops->hasScore(engine_, top));
    EXPECT_FALSE(top->ops->value(engine_, top, &word));
    EXPECT_EQ((std::vector<int32_t>{3, 3}), DrainErrors());
    Free(a);
    Free(b);
}

TEST_F(ResultEnumeratorTest, ALiveCursorOfAnotherFormIsRefusedWithoutBeingRead) {
    void* foreign = ForeignCursor();
    EXPECT_FALSE(ops_->isKindA(engine_, &result_, foreign));
    EXPECT_FALSE(ops_->isKindB(engine_, &result_, foreign));
    u8 flag;
    i32 value;
    u16 labels[4];
    // The last two calls receive the foreign cursor through the slot, not as the cursor argument,
    // so the content of a slot has to be checked as well.
    void* slot = foreign;
    const std::function<i32()> calls[] = {
        [&] { return ops_->reversed(engine_, &result_, foreign, &flag); },
        [&] { return ops_->range(engine_, &result_, foreign, &value); },
        [&] { return ops_->labels(engine_, &result_, foreign, labels); },
        [&] { return ops_->childB(engine_, &result_, foreign, &slot); },
        [&] { return ops_->stepChild(engine_, &result_, nullptr, 1, &slot); },
        [&] { return ops_->enumeratorFree(engine_, &result_, nullptr, &slot); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(-1, call());
        EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_HANDLE}), DrainErrors());
    }
    EXPECT_EQ(foreign, slot);
    EXPECT_TRUE(Api(engine_)->isCursor(engine_, foreign));
    // The fields still hold what ForeignCursor stored, so none of the refused calls wrote to the
    // cursor.
    EXPECT_EQ(RESULT_CURSOR_TAG, static_cast<ResultCursor*>(foreign)->tag);
    EXPECT_EQ(-1, static_cast<ResultCursor*>(foreign)->alternative);
    Api(engine_)->freeCursor(engine_, foreign);

    // Not a cursor at all: 3, as for a freed one.
    int local = 0;
    slot = &local;
    EXPECT_EQ(-1, ops_->range(engine_, &result_, &local, &value));
    EXPECT_EQ(-1, ops_->enumeratorFree(engine_, &result_, nullptr, &slot));
    EXPECT_EQ((std::vector<int32_t>{3, 3}), DrainErrors());
}

TEST_F(ResultEnumeratorTest, AnEnumeratorOfAnotherResultIsRefused) {
    GraphResult other;
    ops_->resultInit(engine_, &other);
    ASSERT_TRUE(Fill(&other));
    void* theirs = nullptr;
    ASSERT_EQ(4, ops_->child(engine_, &other, nullptr, &theirs));
    i32 value;
    EXPECT_EQ(-1, ops_->labelScore(engine_, &result_, theirs, &value));
    // The refusal leaves the cursor alive and the slot unchanged, as the next calls through its
    // own result show.
    EXPECT_EQ(-1, ops_->enumeratorFree(engine_, &result_, nullptr, &theirs));
    EXPECT_EQ((std::vector<int32_t>{2, 2}), DrainErrors());
    EXPECT_EQ(4, ops_->labelScore(engine_, &other, theirs, &value));
    EXPECT_EQ(4, ops_->enumeratorFree(engine_, &other, nullptr, &theirs));
    ops_->resultFree(engine_, &other);
}

TEST_F(ResultEnumeratorTest, EnumeratorsOfAResetResultAreRefusedButCanBeFreed) {
    // Reset and free must both make old enumerators stale. After a free the result has to be
    // initialized again before it can be filled.
    for (bool freeIt : {false, true}) {
        SCOPED_TRACE(freeIt ? "free" : "reset");
        void* top = Open(nullptr, false);
        void* links = Open(top, true);
        void* paths = Open(links, false);
        void* arcs = Open(paths, true);
        if (freeIt) {
            ops_->resultFree(engine_, &result_);
            ops_->resultInit(engine_, &result_);
        } else {
            ops_->resultReset(engine_, &result_);
        }
        // The new content sits where the old one was freed.
        ASSERT_TRUE(Fill(&result_));
        // The same GraphResult is valid and filled again at this point, so a check that the result
        // matches and has content would not be enough to refuse the old cursors.
        i32 value;
        u16 labels[8];
        void* slot = nullptr;
        EXPECT_EQ(-1, ops_->labels(engine_, &result_, top, labels));
        EXPECT_EQ(-1, ops_->range(engine_, &result_, links, &value));
        EXPECT_EQ(-1, ops_->childB(engine_, &result_, paths, &slot));
        slot = arcs;
        EXPECT_EQ(-1, ops_->step(engine_, &result_, paths, &slot));
        EXPECT_EQ(-1, ops_->stepChild(engine_, &result_, nullptr, 1, &top));
        EXPECT_EQ((std::vector<int32_t>{2, 2, 2, 2}), DrainErrors());
        EXPECT_TRUE(ops_->isKindB(engine_, &result_, top));  // its kind is still known
        // Freeing must work without touching the result content that the cursor once pointed to,
        // or callers could never release cursors that outlived a reset.
        Free(arcs);
        Free(paths);
        Free(links);
        Free(top);
        EXPECT_EQ(nullptr, engine_->data->cursors.used);
        EXPECT_EQ(kWholeWalk, Walk());
    }
}

TEST_F(ResultEnumeratorTest, ChildrenOfAFreedParentAreRefusedButCanBeFreed) {
    void* top = Open(nullptr, false);
    void* links = Open(top, true);
    void* paths = Open(links, false);
    void* arcs = Open(paths, true);
    void* nodeArcs = Open(arcs, false);
    // This leaves paths with a freed parent, while arcs and nodeArcs still have live direct
    // parents. Their refusal shows that the whole chain up to the top is checked, not just one
    // step.
    Free(links);  // before its children
    i32 value;
    u16 labels[8];
    void* slot = nodeArcs;
    EXPECT_EQ(-1, ops_->labels(engine_, &result_, paths, labels));     // the child
    EXPECT_EQ(-1, ops_->range(engine_, &result_, arcs, &value));       // the grandchild
    EXPECT_EQ(-1, ops_->stepChild(engine_, &result_, arcs, 0, &slot));  // and below
    EXPECT_EQ((std::vector<int32_t>{2, 2, 2}), DrainErrors());
    // The parent above is untouched.
    EXPECT_EQ(4, ops_->labelScore(engine_, &result_, top, &value));
    EXPECT_EQ(49152, value);
    Free(nodeArcs);
    Free(arcs);
    Free(paths);
    Free(top);
}

TEST_F(ResultEnumeratorTest, ScoresLeaveAs16Dot16TruncatedAndSaturated) {
    // Scaled by 65536 and cut toward zero: -1.5 gives -98304, and 1/131072 gives 0.5 and so 0. At
    // 32768 the product is 2^31, one more than an i32 holds, so it is held at the maximum; -32768
    // gives exactly the minimum.
    const std::pair<f32, i32> cases[] = {
        {0.5f, 32768},
        {-0.5f, -32768},
        {-1.5f, -98304},
        {1.0f / 131072.0f, 0},  // half a unit, truncated toward zero
        {-1.0f / 131072.0f, 0},
        {32767.99f, i32(32767.99f * 65536.0f)},
        {32768.0f, std::numeric_limits<i32>::max()},
        {-32768.0f, std::numeric_limits<i32>::min()},
        {1e30f, std::numeric_limits<i32>::max()},
        {-1e30f, std::numeric_limits<i32>::min()},
        {std::numeric_limits<f32>::infinity(), std::numeric_limits<i32>::max()},
        {std::nanf(""), 0},
    };
    for (const auto& [score, fixed] : cases) EXPECT_EQ(fixed, Score_toFixed16(score)) << score;
    // Where a score must be there, NaN is none.
    result_.score = std::nanf("");
    i32 out;
    // Score_toFixed16 turns NaN into 0, so the entry has to test for NaN before converting;
    // otherwise a missing score would look like a score of zero.
    EXPECT_EQ(-1, ops_->score(engine_, &result_, nullptr, &out));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine_));
}

TEST_F(ResultEnumeratorTest, EveryAllocationFailureOfAWalkFailsCleanly) {
    // The result is built again for every n, since a walk completes it.
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        ops_->resultFree(engine_, &result_);
        ops_->resultInit(engine_, &result_);
        doubles_->recognizerLog.completed.clear();
        ASSERT_TRUE(Fill(&result_));
        // Armed after Fill, so that the count covers the allocations of the walk and not those of
        // building the result.
        qrtest::FailAllocationAt(n);
        const std::vector<std::string> trace = Walk();
        // Taken before the failure is switched off below, while the counter still belongs to this
        // walk.
        const bool failed = qrtest::Host().attempts >= n;
        qrtest::FailAllocationAt(0);
        EXPECT_EQ(nullptr, engine_->data->cursors.used);
        // A completion cut short may have added part of its arcs or paths, and the graph must
        // still be consistent.
        qrtest::CheckGraphResult(result_);
        if (!failed) {
            EXPECT_EQ(kWholeWalk, trace);
            break;
        }
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(0u, trace.back().find("failed ")) << trace.back();
        EXPECT_NE(std::string::npos, trace.back().find(" err1")) << trace.back();
        // The single error of the failure was already taken by Answer when it went into the trace.
        EXPECT_TRUE(DrainErrors().empty());
        // What was read before the failure is what a whole walk reads.
        for (size_t i = 0; i + 1 < trace.size(); ++i) EXPECT_EQ(kWholeWalk[i], trace[i]);
        // The walk goes on from where it stopped when memory is back.
        EXPECT_EQ(kWholeWalk, Walk());
    }
}

}  // namespace
