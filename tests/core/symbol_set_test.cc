// Tests of the symbol set: dense ids in insertion order, the sorted index,
// the limit of 65535 symbols and memory failures.
#include "engine/core/symbol_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/core/object_model.h"
#include "tests/support/engine_fixture.h"

namespace {

// Runs the symbol set through its operation table on an object made by the object model, and looks
// into its arrays directly. codes[id] holds the code of an id in insertion order, while order
// lists the ids by rising code, so the index can be rearranged without changing an id. The engine
// must exist before the set is created and must outlive it, which fixes the order of the steps in
// SetUp and TearDown. ExpectSorted checks the link between the two arrays after insertions and
// after failures.
class SymbolSetTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        set_ = static_cast<SymbolSet*>(Objects()->create(engine_, &kSymbolSetClass, nullptr));
        ASSERT_NE(set_, nullptr);
    }
    void TearDown() override {
        Objects()->destroy(engine_, set_);
        EngineTest::TearDown();
    }
    const ObjectOps* Objects() { return Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL); }
    const SymbolSetOps* Ops() { return SymbolSetService(engine_); }

    // The invariant: order is a permutation sorting the codes strictly.
    void ExpectSorted() {
        // count entries, all below count and none repeated, can only be a permutation. The strict
        // comparison of neighbours also rules out one code under two ids.
        std::vector<bool> seen(set_->count, false);
        for (u32 i = 0; i < set_->count; ++i) {
            ASSERT_LT(set_->order[i], set_->count);
            ASSERT_FALSE(seen[set_->order[i]]);
            seen[set_->order[i]] = true;
            if (i + 1 < set_->count) {
                ASSERT_LT(set_->codes[set_->order[i]], set_->codes[set_->order[i + 1]]);
            }
        }
    }

    SymbolSet* set_ = nullptr;
};

TEST_F(SymbolSetTest, SlotsHoldTheTableAndTheClass) {
    EXPECT_EQ(Ops(), &kSymbolSetOps);
    EXPECT_EQ(engine_->services->slot[SLOT_SYMBOL_SET_CLASS].table, &kSymbolSetClass);
    EXPECT_EQ(kSymbolSetClass.instanceSize, sizeof(SymbolSet));
    EXPECT_EQ(kSymbolSetClass.base, &kRootClass);
    EXPECT_TRUE(Objects()->isKindOf(engine_, set_, &kRootClass));
    EXPECT_EQ(set_->count, 0);
    EXPECT_EQ(set_->codes, nullptr);
}

TEST_F(SymbolSetTest, IdsFollowInsertionAndTheIndexFollowsCodes) {
    EXPECT_EQ(Ops()->intern(engine_, set_, 500), 0);
    EXPECT_EQ(Ops()->intern(engine_, set_, 100), 1);
    EXPECT_EQ(Ops()->intern(engine_, set_, 300), 2);
    EXPECT_EQ(Ops()->intern(engine_, set_, 100), 1);
    ASSERT_EQ(set_->count, 3);
    // codes is {500, 100, 300}, which by rising code is ids 1, 2, 0. The second 100 added nothing.
    EXPECT_EQ(std::vector<u16>(set_->order, set_->order + 3), (std::vector<u16>{1, 2, 0}));

    // On a miss, position is where the code would be inserted: 200 belongs between 100 and 300, at
    // 1, and codes above 500 at 3, one past the last entry.
    struct Case {
        u16 code;
        bool found;
        u16 position;
    } cases[] = {{200, false, 1}, {100, true, 0}, {300, true, 1}, {500, true, 2},
                 {0, false, 0},   {501, false, 3}, {0xFFFF, false, 3}};
    for (const Case& c : cases) {
        // 99 is not an answer to any of the cases, so a position that find leaves unset is
        // noticed.
        u16 position = 99;
        EXPECT_EQ(Ops()->find(engine_, set_, c.code, &position), c.found) << c.code;
        EXPECT_EQ(position, c.position) << c.code;
    }
}

TEST_F(SymbolSetTest, RandomCodesKeepIdsStableAndTheIndexSorted) {
    std::mt19937 random(7);
    std::vector<u16> inserted;  // inserted[id] = code
    for (int i = 0; i < 5000; ++i) {
        const u16 code = static_cast<u16>(random() % 3000);
        const i32 id = Ops()->intern(engine_, set_, code);
        auto it = std::find(inserted.begin(), inserted.end(), code);
        if (it == inserted.end()) {
            ASSERT_EQ(id, static_cast<i32>(inserted.size()));
            inserted.push_back(code);
        } else {
            ASSERT_EQ(id, it - inserted.begin());
        }
    }
    ASSERT_EQ(set_->count, inserted.size());
    EXPECT_EQ(std::vector<u16>(set_->codes, set_->codes + set_->count), inserted);
    ExpectSorted();
}

// Every code but one fits; ids of 32768 and more are ids, not failures.
TEST_F(SymbolSetTest, HoldsAtMost65535Symbols) {
    for (u32 code = 0; code < SYMBOL_SET_MAX_SYMBOLS; ++code) {
        // 0 ^ 0x8000 is 0x8000, so ids 0 to 32767 go to the codes from 0x8000 up. The later codes
        // start again at 0 and have to enter the index ahead of these.
        const u16 c = static_cast<u16>(code ^ 0x8000);  // 32768 and up come first
        ASSERT_EQ(Ops()->intern(engine_, set_, c), static_cast<i32>(code));
    }
    EXPECT_EQ(Ops()->intern(engine_, set_, 0x8000), 0);
    // 0x7FFE ^ 0x8000 is 65534, the last id given out. Ids come back as i32, so such values stay
    // apart from the failure answer -1.
    EXPECT_EQ(Ops()->intern(engine_, set_, 0x7FFE), 65534);
    EXPECT_EQ(set_->count, 65535);
    EXPECT_EQ(set_->capacity, 65535);
    ExpectSorted();

    // The code left out, 0x7FFF, is the 65536th.
    EXPECT_EQ(Ops()->intern(engine_, set_, 0x7FFF), -1);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    EXPECT_EQ(set_->count, 65535);
    u16 position = 0;
    EXPECT_FALSE(Ops()->find(engine_, set_, 0x7FFF, &position));
    // 0x7FFF would stand after the 32767 codes from 0 to 0x7FFE, so its position is the one that
    // 0x8000 holds.
    EXPECT_EQ(set_->codes[set_->order[position]], 0x8000);
}

TEST_F(SymbolSetTest, GrowsByHalf) {
    std::vector<u32> capacities;
    for (u16 code = 0; code < 10; ++code) {
        Ops()->intern(engine_, set_, code);
        capacities.push_back(set_->capacity);
    }
    // The new capacity is the larger of the count needed and the old capacity plus its half,
    // rounded down: 1 + 0 falls short of 2, so it becomes 2; 6 + 3 gives 9, and 9 + 4 gives 13.
    EXPECT_EQ(capacities, (std::vector<u32>{1, 2, 3, 4, 6, 6, 9, 9, 9, 13}));
    EXPECT_TRUE(SymbolSet_reserve(engine_, set_, 60000));
    EXPECT_EQ(set_->capacity, 60000);
    EXPECT_TRUE(SymbolSet_reserve(engine_, set_, 60001));
    EXPECT_EQ(set_->capacity, 65535);  // half again would pass the limit
    EXPECT_FALSE(SymbolSet_reserve(engine_, set_, 65536));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
}

TEST_F(SymbolSetTest, MemoryFailureLeavesTheSetAsItWas) {
    for (u16 code : {10, 20, 30}) Ops()->intern(engine_, set_, code);
    ASSERT_EQ(set_->capacity, 3);
    // Three symbols fill the capacity of 3, so a new one must grow both arrays. Count and index
    // must stay as they were even when the first allocation went through and the second failed.
    for (int failing = 1; failing <= 2; ++failing) {  // the codes, then the index
        SCOPED_TRACE(failing);
        qrtest::FailAllocationAt(failing);
        EXPECT_EQ(Ops()->intern(engine_, set_, 5), -1);
        qrtest::FailAllocationAt(0);
        EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
        EXPECT_EQ(set_->count, 3);
        u16 position;
        EXPECT_FALSE(Ops()->find(engine_, set_, 5, &position));
        ExpectSorted();
    }
    EXPECT_EQ(Ops()->intern(engine_, set_, 5), 3);
    // 5 is below 10, so its id 3 comes first in the index.
    EXPECT_EQ(set_->order[0], 3);
    ExpectSorted();
}

TEST_F(SymbolSetTest, ConstructsInPlaceAndFinishes) {
    SymbolSet local;
    ASSERT_TRUE(Objects()->construct(engine_, &local, &kSymbolSetClass, nullptr));
    EXPECT_EQ(local.cls, &kSymbolSetClass);
    EXPECT_EQ(Ops()->intern(engine_, &local, 42), 0);
    // The struct itself lies on the stack, so fini, which releases the two arrays, ends it here in
    // place of destroy.
    Ops()->fini(engine_, &local);
    EXPECT_EQ(local.codes, nullptr);
    EXPECT_EQ(local.order, nullptr);
}

}  // namespace
