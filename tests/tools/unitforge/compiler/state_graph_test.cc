// Tests of the state graph: its slots and creation forms, the arc order
// (frequency byte first, read unsigned), the sorted containers and their
// growth, the flags the inserts keep, the runs of a state, the sort, and
// memory failures that leave every container as it was.
#include "tools/unitforge/compiler/state_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tests/tools/unitforge/compiler/graph_fixture.h"

namespace {

using qrtest::Arc;
using qrtest::GraphShape;
using qrtest::L;
using qrtest::ShapeOf;

// Drives the state graph through its method table and its free functions, then checks raw fields
// or a GraphShape snapshot, which compares a whole graph in one step. Graphs come from the create
// functions, from a byte span handed to the object model, or from Build with a ready shape. Bare
// StateSet and ArcList values are set up with their init function and released with their free
// function by the test that owns them. Failure tests arm FailAllocationAt, make one call and pass
// 0 before they drain the errors and compare, so the checks run with normal memory.
class StateGraphTest : public qrtest::GraphTest {
protected:
    StateGraph* CreateWithSpan(const std::vector<u8>& span) {
        return Keep(static_cast<StateGraph*>(Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL)
                                                 ->createWithBytes(engine_, StateGraphClassOf(engine_),
                                                                   span.data(),
                                                                   static_cast<u32>(span.size()))));
    }
    // A set that never grew has null data and count 0; null plus zero is a valid empty range in
    // C++, so the result is an empty vector.
    std::vector<i32> Values(const StateSet& set) {
        return std::vector<i32>(set.data, set.data + set.count);
    }
};

TEST_F(StateGraphTest, SlotsHoldTheClassAndItsMethods) {
    EXPECT_EQ(StateGraphClassOf(engine_), &kStateGraphClass.cls);
    EXPECT_EQ(Ops(), &kStateGraphClass.methods);
    // The size is a separate field of the class record, so it must follow every change to the
    // struct.
    EXPECT_EQ(kStateGraphClass.cls.instanceSize, sizeof(StateGraph));
    EXPECT_EQ(kStateGraphClass.cls.base, &kRootClass);
    EXPECT_EQ(Ops()->addState, StateGraph_addState);
    EXPECT_EQ(Ops()->updateDeterministic, StateGraph_updateDeterministic);
    EXPECT_EQ(Ops()->isolateStart, StateGraph_isolateStart);
    EXPECT_EQ(Ops()->concatenate, StateGraph_concatenate);
    EXPECT_EQ(Ops()->exportAutomaton, StateGraph_exportAutomaton);
    StateGraph* g = Keep(StateGraph_create(engine_, true));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL)->isKindOf(engine_, g, &kRootClass));
}

TEST_F(StateGraphTest, WithoutTheInstallNoGraphIsMade) {
    // Creation takes the class from this slot. With the slot empty it returns null and pushes no
    // error, so a caller can't learn the cause from the error list.
    engine_->services->slot[SLOT_STATE_GRAPH_CLASS].table = nullptr;
    EXPECT_EQ(StateGraph_create(engine_, true), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{});
}

// An empty span and a nonzero first byte both give one state that is the start; a zero first byte
// gives no state and start -1. The last case is one byte short of the copy form, so its zeros are
// still read as a flag and not as an address.
TEST_F(StateGraphTest, CreationFormsFollowTheSpanLength) {
    struct Case {
        std::vector<u8> span;
        i32 stateCount;
        i32 start;
    } cases[] = {
        {{}, 1, 0},
        {{0}, 0, -1},
        {{1}, 1, 0},
        {{0, 1}, 0, -1},  // only the first byte is read
        {{7, 0, 0}, 1, 0},
        {std::vector<u8>(STATE_GRAPH_COPY_SPAN - 1, 0), 0, -1},
    };
    for (const Case& c : cases) {
        StateGraph* g = CreateWithSpan(c.span);
        ASSERT_NE(g, nullptr) << c.span.size();
        EXPECT_EQ(g->stateCount, c.stateCount) << c.span.size();
        EXPECT_EQ(g->start, c.start) << c.span.size();
        EXPECT_EQ(g->finals.count, 0);
        EXPECT_EQ(g->arcs.count, 0);
        EXPECT_EQ(g->finals.data, nullptr);
        EXPECT_EQ(g->startUnentered, 1);
        // A new graph counts as deterministic because no two arcs can clash. updateDeterministic
        // differs here: on an empty arc list it clears the flag.
        EXPECT_EQ(g->deterministic, 1);
    }
}

TEST_F(StateGraphTest, ACopySharesNoArrayWithItsSource) {
    // The start is 2 and the deterministic flag is 0 although no two arcs of a state share a
    // label. A copy that used defaults or worked the flag out again would not match this shape.
    GraphShape shape{3, 2, {0, 1}, {{0, L(1), 1}, {2, L(1), 0}, {2, L(2), 1}}, 1, 0};
    StateGraph* source = Build(shape);
    std::vector<u8> span(STATE_GRAPH_COPY_SPAN + 3, 0xEE);  // longer spans read the address only
    // The copy form takes the source as the raw bytes of its pointer at the front of the span, so
    // the source must be alive during the call.
    std::memcpy(span.data(), &source, sizeof source);
    StateGraph* copy = CreateWithSpan(span);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ShapeOf(copy), shape);
    EXPECT_NE(copy->arcs.data, source->arcs.data);
    EXPECT_NE(copy->finals.data, source->finals.data);

    EXPECT_TRUE(Ops()->insertArc(engine_, copy, 1, L(3), 2));
    EXPECT_TRUE(Ops()->addFinal(engine_, copy, 2));
    EXPECT_EQ(ShapeOf(source), shape);
    // The source now changes in its turn; the copy stays at its three copied arcs plus the one
    // inserted above.
    EXPECT_TRUE(Ops()->insertArc(engine_, source, 0, L(0), 0));
    EXPECT_EQ(copy->arcs.count, 4);

    StateGraph* empty = Keep(StateGraph_create(engine_, true));
    StateGraph* emptyCopy = Keep(StateGraph_createCopy(engine_, empty));
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(ShapeOf(emptyCopy), ShapeOf(empty));
}

TEST_F(StateGraphTest, ArcOrderReadsTheFrequencyByteFirstAndUnsigned) {
    // In the expected list order: byte 0 (any symbol), then 1 to 127, then
    // -128 to -1, and the symbol among labels of one byte.
    const std::vector<Arc> ordered = {
        {0, L(0), 0},       {0, L(9), 0},        {0, L(0xFFFF), 0},  {0, L(2, 1), 0},
        {0, L(1, 127), 1},  {0, L(1, 127), 2},   {0, L(1, -128), 0}, {0, L(0, -1), 0},
        {0, L(1, -1), 0},   {1, L(0), 0},        {2, L(0, -1), 5},
    };
    // The symbol fills the low 16 bits and the frequency byte the next 8. Compared as unsigned
    // numbers, 127 gives 0x007F0001 and -1 gives 0x00FF0001, so negative bytes sort last, and
    // L(0xFFFF) comes before L(2, 1), which is 0x00010002.
    EXPECT_EQ(L(1, -1), 0x00FF0001u);
    std::vector<Arc> shuffled = ordered;
    // The fixed seed repeats the same shuffles in every run with the same library, so a failure
    // can be reproduced.
    std::mt19937 random(3);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        StateGraph* g = Keep(StateGraph_create(engine_, true));
        // Each insert must find its own place, by state, then label, then target, whatever is
        // already in the list.
        for (const Arc& a : shuffled) ASSERT_TRUE(Ops()->insertArc(engine_, g, a.from, a.label, a.to));
        EXPECT_EQ(ShapeOf(g).arcs, ordered);
        Destroy(g);
    }
}

TEST_F(StateGraphTest, InsertsKeepTheFlagsAsTheArcsSay) {
    StateGraph* g = Keep(StateGraph_create(engine_, true));
    // One symbol with two frequency bytes: two labels, still deterministic.
    ASSERT_TRUE(Ops()->insertArc(engine_, g, 0, L(4), 1));
    ASSERT_TRUE(Ops()->insertArc(engine_, g, 0, L(4, -1), 2));
    EXPECT_EQ(g->deterministic, 1);
    // An arc already present changes nothing, not even a cleared flag.
    ASSERT_TRUE(Ops()->insertArc(engine_, g, 0, L(4), 1));
    EXPECT_EQ(g->arcs.count, 2);
    EXPECT_EQ(g->deterministic, 1);
    // State 0 now reaches both 1 and 3 on L(4), so the flag drops. The graph was created with one
    // state, yet arcs that name higher states are accepted.
    ASSERT_TRUE(Ops()->insertArc(engine_, g, 0, L(4), 3));  // same label, other target
    EXPECT_EQ(g->deterministic, 0);
    ASSERT_TRUE(Ops()->insertArc(engine_, g, 0, L(4), 3));
    EXPECT_EQ(g->deterministic, 0);
    EXPECT_EQ(g->startUnentered, 1);
    ASSERT_TRUE(Ops()->insertArc(engine_, g, 2, L(1), 0));  // enters the start
    EXPECT_EQ(g->startUnentered, 0);

    StateGraph* h = Keep(StateGraph_create(engine_, true));
    const GraphArc loop{1, L(1), 1};
    // One arc can't clash with another, but an append doesn't compare it with its neighbours, so
    // it clears the flag. The start flag needs just the target and the start, so appends do keep
    // that one exact.
    ASSERT_TRUE(Ops()->appendArcRecord(engine_, h, &loop));
    EXPECT_EQ(h->deterministic, 0);  // appends promise nothing
    EXPECT_EQ(h->startUnentered, 1);
    const GraphArc back{1, L(2), 0};
    ASSERT_TRUE(Ops()->appendArcRecord(engine_, h, &back));
    EXPECT_EQ(h->startUnentered, 0);
    const GraphArc record{0, L(1), 1};
    ASSERT_TRUE(Ops()->insertArcRecord(engine_, g, &record));
    // L(1) is below L(4) within state 0, so the record lands at the front of the list.
    EXPECT_EQ(g->arcs.data[0].label, L(1));
}

// Arcs of one state with one label are adjacent in a sorted list, so comparing neighbours is
// enough; the arcs in this table must therefore be in order. The last case puts the clash in the
// final pair, which a loop that stops early would miss.
TEST_F(StateGraphTest, UpdateDeterministicReadsNeighbours) {
    struct Case {
        std::vector<Arc> arcs;
        bool deterministic;
    } cases[] = {
        {{}, false},  // no arc: reported as not deterministic
        {{{0, L(1), 1}}, true},
        {{{0, L(1), 1}, {0, L(1, 5), 1}, {1, L(1), 1}}, true},
        {{{0, L(1), 1}, {0, L(1), 2}}, false},
        {{{0, L(0), 0}, {1, L(3), 0}, {1, L(3), 1}}, false},
    };
    for (const Case& c : cases) {
        // The graph starts with the opposite of the expected flag, so a call that returns the
        // answer without storing it fails the check below.
        StateGraph* g = Build(GraphShape{3, 0, {}, c.arcs, 1, c.deterministic ? u8{0} : u8{1}});
        EXPECT_EQ(Ops()->updateDeterministic(engine_, g), c.deterministic) << c.arcs.size();
        EXPECT_EQ(g->deterministic, c.deterministic ? 1 : 0);
        Destroy(g);
    }
}

TEST_F(StateGraphTest, ArcsOfStateAreTheRunThatLeavesIt) {
    StateGraph* g = Build(GraphShape{
        5, 0, {}, {{0, L(1), 1}, {0, L(2), 2}, {2, L(0), 2}, {4, L(1), 0}, {4, L(1, 1), 3}}, 0, 1});
    // begin and end are indexes into the arc list, with end exclusive. A state without arcs gets
    // an empty run at the place where its arcs would go: state 3 gives 3 and 3. States below and
    // above those in use, -1 and 5, give the two ends of the list.
    struct Case {
        i32 state;
        i32 begin;
        i32 end;
    } cases[] = {{-1, 0, 0}, {0, 0, 2}, {1, 2, 2}, {2, 2, 3}, {3, 3, 3}, {4, 3, 5}, {5, 5, 5}};
    for (const Case& c : cases) {
        GraphArc* begin = nullptr;
        GraphArc* end = nullptr;
        Ops()->arcsOfState(engine_, g, c.state, &begin, &end);
        EXPECT_EQ(begin - g->arcs.data, c.begin) << c.state;
        EXPECT_EQ(end - g->arcs.data, c.end) << c.state;
        EXPECT_EQ(Ops()->arcCount(engine_, g, c.state), static_cast<u32>(c.end - c.begin));
    }
    i32 position = -1;
    // The limit sorts after the labels of state 2, so the bound falls just past its run, at index
    // 3. That is how the end of a run can be found without knowing its last label.
    EXPECT_FALSE(ArcList_lowerBound(engine_, &g->arcs, 2, ARC_LABEL_LIMIT, &position));
    EXPECT_EQ(position, 3);
    EXPECT_TRUE(ArcList_lowerBound(engine_, &g->arcs, 4, L(1, 1), &position));
    EXPECT_EQ(position, 4);
    EXPECT_TRUE(ArcList_find(engine_, &g->arcs, 2, L(0), 2, &position));
    EXPECT_EQ(position, 2);
    // The target is part of the key. Target 3 would follow the stored (2, L(0), 2), so a miss
    // still reports the index at which to insert.
    EXPECT_FALSE(ArcList_find(engine_, &g->arcs, 2, L(0), 3, &position));
    EXPECT_EQ(position, 3);
}

TEST_F(StateGraphTest, StatesAndFinals) {
    StateGraph* g = Keep(StateGraph_create(engine_, false));
    // The returned number is the count before the call, so states are numbered from 0 without
    // gaps.
    EXPECT_EQ(Ops()->addState(engine_, g), 0);
    EXPECT_EQ(Ops()->addState(engine_, g), 1);
    EXPECT_EQ(g->stateCount, 2);
    Ops()->setStart(engine_, g, 1);
    EXPECT_EQ(g->start, 1);
    EXPECT_TRUE(Ops()->addFinal(engine_, g, 1));
    EXPECT_TRUE(Ops()->addFinal(engine_, g, 0));
    // Adding a final state twice succeeds and stores nothing new; false is left to mean a failure.
    EXPECT_TRUE(Ops()->addFinal(engine_, g, 1));
    EXPECT_EQ(Values(g->finals), (std::vector<i32>{0, 1}));
    EXPECT_TRUE(Ops()->isFinal(engine_, g, 0));
    // State 2 doesn't exist in this graph; the query is a plain lookup in the finals and answers
    // false.
    EXPECT_FALSE(Ops()->isFinal(engine_, g, 2));
}

TEST_F(StateGraphTest, StateSetsStaySortedAndUnique) {
    StateSet set;
    StateSet_init(engine_, &set);
    std::set<i32> expected;
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        // Values run from -500 to 499. With 3000 steps over 1000 values, many inserts meet a value
        // already present and many removes meet one that is absent, and both must leave the set
        // intact.
        const i32 value = static_cast<i32>(random() % 1000) - 500;
        if (random() % 4 == 0) {
            StateSet_remove(engine_, &set, value);
            expected.erase(value);
        } else {
            ASSERT_TRUE(StateSet_insert(engine_, &set, value));
            expected.insert(value);
        }
    }
    EXPECT_EQ(Values(set), std::vector<i32>(expected.begin(), expected.end()));
    i32 position = -1;
    // -501 and 500 lie outside the values used, so they must be reported absent at the first index
    // and at the count.
    for (i32 probe : {-501, -500, 0, 499, 500}) {
        const auto it = expected.lower_bound(probe);
        const bool present = it != expected.end() && *it == probe;
        EXPECT_EQ(StateSet_find(engine_, &set, probe, &position), present) << probe;
        EXPECT_EQ(position, std::distance(expected.begin(), it)) << probe;
    }

    StateSet copy;
    StateSet_init(engine_, &copy);
    ASSERT_TRUE(StateSet_insert(engine_, &copy, 12345));
    ASSERT_TRUE(StateSet_copy(engine_, &copy, &set));  // the old array is freed
    EXPECT_EQ(Values(copy), Values(set));
    // A copy is sized to the count of its source, without the spare room that growth may have left
    // there.
    EXPECT_EQ(copy.capacity, set.count);
    StateSet other;
    StateSet_init(engine_, &other);
    ASSERT_TRUE(StateSet_insert(engine_, &other, 100000));
    ASSERT_TRUE(StateSet_insertAll(engine_, &other, &set));
    // 100000 lies outside the random range, so the two sets share no value and the union has
    // exactly one more.
    EXPECT_EQ(other.count, set.count + 1);
    StateSet_clear(engine_, &other);
    EXPECT_EQ(other.count, 0);
    // Clearing keeps the array for reuse, while free gives it up and nulls the pointer.
    EXPECT_NE(other.data, nullptr);
    StateSet_free(engine_, &set);
    StateSet_free(engine_, &copy);
    StateSet_free(engine_, &other);
    EXPECT_EQ(set.data, nullptr);
}

// The first differing value decides, whatever the lengths: {1, 5} is below {2}, and {4, 6} is
// above {4, 5, 9} because 6 exceeds 5. Length counts when one set is a prefix of the other.
TEST_F(StateGraphTest, StateSetCompareIsValueByValueShorterFirst) {
    struct Case {
        std::vector<i32> a;
        std::vector<i32> b;
        int result;
    } cases[] = {
        {{1, 5}, {2}, -1}, {{1}, {1, 2}, -1}, {{1, 2}, {1, 2}, 0},  {{}, {0}, -1},
        {{-3}, {2}, -1},   {{4, 6}, {4, 5, 9}, 1}, {{7}, {}, 1},
    };
    for (const Case& c : cases) {
        // These sets borrow the vectors' storage, so they may be compared but must not be grown or
        // freed.
        StateSet a{const_cast<i32*>(c.a.data()), static_cast<i32>(c.a.size()), 0};
        StateSet b{const_cast<i32*>(c.b.data()), static_cast<i32>(c.b.size()), 0};
        EXPECT_EQ(StateSet_compare(&a, &b), c.result);
        EXPECT_EQ(StateSet_compare(&b, &a), -c.result);
    }
}

TEST_F(StateGraphTest, ArraysGrowByHalfTheirCapacity) {
    StateSet set;
    StateSet_init(engine_, &set);
    std::vector<i32> capacities;
    for (i32 v = 0; v < 20; ++v) {
        ASSERT_TRUE(StateSet_insert(engine_, &set, v));
        if (capacities.empty() || capacities.back() != set.capacity) capacities.push_back(set.capacity);
    }
    // The new capacity is the larger of the count needed and the old capacity plus its half,
    // rounded down. From 1 the half is 0, so the need of 2 wins; then 4 gives 6, 6 gives 9, 9
    // gives 13, 13 gives 19 and 19 gives 28.
    EXPECT_EQ(capacities, (std::vector<i32>{1, 2, 3, 4, 6, 9, 13, 19, 28}));
    ASSERT_TRUE(StateSet_reserve(engine_, &set, 100));  // more than half: n itself
    EXPECT_EQ(set.capacity, 100);
    // A reserve below the present capacity succeeds and doesn't shrink the array.
    ASSERT_TRUE(StateSet_reserve(engine_, &set, 50));
    EXPECT_EQ(set.capacity, 100);
    StateSet_free(engine_, &set);

    ArcList list;
    ArcList_init(engine_, &list);
    ASSERT_TRUE(ArcList_reserve(engine_, &list, 4));
    ASSERT_TRUE(ArcList_reserve(engine_, &list, 5));
    EXPECT_EQ(list.capacity, 6);
    ArcList_free(engine_, &list);
}

TEST_F(StateGraphTest, SortUniqueHalvesDoubledListsAndSortsAnyPattern) {
    std::mt19937 random(5);
    // Takes the arcs by value and compares the result with std::sort followed by std::unique, so
    // each pattern is judged by an independent reference.
    const auto check = [&](std::vector<GraphArc> arcs, const char* what) {
        ArcList list;
        ArcList_init(engine_, &list);
        for (const GraphArc& a : arcs) ASSERT_TRUE(ArcList_appendRecord(engine_, &list, &a));
        ArcList_sortUnique(engine_, &list);
        std::vector<Arc> expected;
        for (const GraphArc& a : arcs) expected.push_back(Arc{a.from, a.label, a.to});
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        std::vector<Arc> got;
        for (i32 i = 0; i < list.count; ++i) got.push_back(Arc{list.data[i].from, list.data[i].label, list.data[i].to});
        EXPECT_EQ(got, expected) << what << " " << arcs.size();
        ArcList_free(engine_, &list);
    };
    check({}, "empty");
    check({{3, L(1), 1}}, "one");
    std::vector<GraphArc> doubled;
    for (i32 i = 0; i < 50; ++i) {
        const GraphArc a{i % 7, L(static_cast<u16>(i % 5), i % 3 == 0 ? -1 : 0), i};
        doubled.push_back(a);
        // The second copy goes before a random element, so equal arcs usually start far apart. The
        // target i makes the 50 arcs distinct, so 100 entries must shrink to 50.
        doubled.insert(doubled.begin() + static_cast<long>(random() % doubled.size()), a);
    }
    check(doubled, "doubled");
    for (size_t n : {2u, 17u, 100u, 5000u}) {
        std::vector<GraphArc> ascending, descending, equal, organ, few, randomArcs;
        for (size_t i = 0; i < n; ++i) {
            const i32 v = static_cast<i32>(i);
            ascending.push_back({v, 0, 0});
            descending.push_back({static_cast<i32>(n) - v, 0, 0});
            equal.push_back({1, L(1), 1});
            // Keys rise to the middle and fall again: for n = 100 they run from 0 to 49 and then
            // from 50 down to 1.
            organ.push_back({static_cast<i32>(i < n / 2 ? i : n - i), L(1), 0});
            // Three states and two labels allow six different arcs at most, so nearly all of the
            // 5000 entries are duplicates.
            few.push_back({static_cast<i32>(random() % 3), L(static_cast<u16>(random() % 2)), 0});
            // States from -10 to 39 check that the state is compared as signed, while labels may
            // use all 24 low bits.
            randomArcs.push_back({static_cast<i32>(random() % 50) - 10,
                                  static_cast<u32>(random() % 0x1000000), static_cast<i32>(random() % 50)});
        }
        check(ascending, "ascending");
        check(descending, "descending");
        check(equal, "equal");
        check(organ, "organ pipe");
        check(few, "few values");
        check(randomArcs, "random");
    }
    // A range inside a list: the arcs around it stay.
    std::vector<GraphArc> arcs = {{9, 0, 0}, {5, 0, 0}, {3, 0, 0}, {4, 0, 0}, {0, 0, 0}};
    // The second pointer is the last arc of the range, not one past it: 5, 3, 4 become 3, 4, 5,
    // and the 9 and 0 outside stay in place.
    ArcList_sortRange(engine_, arcs.data() + 1, arcs.data() + 3);
    EXPECT_EQ(arcs[0].from, 9);
    EXPECT_EQ(arcs[1].from, 3);
    EXPECT_EQ(arcs[3].from, 5);
    EXPECT_EQ(arcs[4].from, 0);
}

TEST_F(StateGraphTest, FailedGrowthPushesTwoErrorsAndKeepsEverything) {
    // The shape holds the flags as well. The arc tried below enters state 0, the start, so a call
    // that cleared startUnentered before its growth failed would show up in the comparison.
    StateGraph* g = Build(GraphShape{3, 0, {1}, {{0, L(1), 1}}, 1, 1});
    const GraphShape before = ShapeOf(g);
    struct Case {
        const char* what;
        bool (*call)(EngineHandle*, StateGraph*);
    } cases[] = {
        {"insertArc", [](EngineHandle* e, StateGraph* x) { return StateGraph_insertArc(e, x, 2, L(1), 0); }},
        {"appendArc", [](EngineHandle* e, StateGraph* x) { return StateGraph_appendArc(e, x, 2, L(1), 0); }},
        {"addFinal", [](EngineHandle* e, StateGraph* x) { return StateGraph_addFinal(e, x, 2); }},
    };
    for (const Case& c : cases) {
        qrtest::FailAllocationAt(1);
        EXPECT_FALSE(c.call(engine_, g)) << c.what;
        qrtest::FailAllocationAt(0);
        EXPECT_EQ(DrainErrors(), (std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY, QR_ERR_OUT_OF_MEMORY}))
            << c.what;
        EXPECT_EQ(ShapeOf(g), before) << c.what;
    }
    StateSet set;
    StateSet_init(engine_, &set);
    ASSERT_TRUE(StateSet_insert(engine_, &set, 4));
    StateSet copy;
    StateSet_init(engine_, &copy);
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(StateSet_copy(engine_, &copy, &set));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});  // the copy pushes nothing
    // The target was empty before the failed copy and must still be, so it holds no array to free.
    EXPECT_EQ(copy.data, nullptr);
    // A count that no array can hold fails as memory does, without a request.
    EXPECT_FALSE(ArcList_reserve(engine_, &g->arcs, INT32_MAX));
    // INT32_MAX arcs of at least 12 bytes each need over 25 billion bytes, more than a 32-bit size
    // can express. The caller sees the same two errors as for a refused allocation.
    EXPECT_EQ(DrainErrors(), (std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY, QR_ERR_OUT_OF_MEMORY}));
    EXPECT_EQ(ShapeOf(g), before);
    StateSet_free(engine_, &set);
}

TEST_F(StateGraphTest, ACopyThatCannotBeMadeKeepsNothing) {
    StateGraph* source = Build(GraphShape{3, 0, {1, 2}, {{0, L(1), 1}, {1, L(1), 2}}, 1, 1});
    // The instance, the finals and the arcs: three allocations.
    const std::vector<int32_t> expected[] = {
        {QR_ERR_OUT_OF_MEMORY},
        {QR_ERR_OUT_OF_MEMORY, QR_ERR_OUT_OF_MEMORY},
        {QR_ERR_OUT_OF_MEMORY, QR_ERR_OUT_OF_MEMORY},
    };
    // Measured with the source already built, so any byte above this after a failed copy is a
    // leak.
    const u32 bytes = qrtest::BytesInUse(engine_);
    // Each round fails one allocation later. At n = 3 the instance and its finals already exist
    // and must be released again before null is returned.
    for (int n = 1; n <= 3; ++n) {
        qrtest::FailAllocationAt(n);
        EXPECT_EQ(StateGraph_createCopy(engine_, source), nullptr) << n;
        qrtest::FailAllocationAt(0);
        EXPECT_EQ(DrainErrors(), expected[n - 1]) << n;
        EXPECT_EQ(qrtest::BytesInUse(engine_), bytes) << n;
    }
    // The fourth allocation is never reached, so this copy succeeds, which confirms that a copy
    // makes no more than three.
    qrtest::FailAllocationAt(4);
    StateGraph* copy = Keep(StateGraph_createCopy(engine_, source));
    qrtest::FailAllocationAt(0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ShapeOf(copy), ShapeOf(source));
}

}  // namespace
