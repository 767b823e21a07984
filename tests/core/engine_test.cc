// engine_test.cc - engine creation and destruction.
#include "engine/core/engine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/api.h"
#include "engine/core/dot_kernels.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::DestroyChecked;
using qrtest::FailAllocationAt;
using qrtest::Host;
using qrtest::Stat;

// The two null members leave out the optional parts; the last is the kernel override table, which
// another test fills in.
PlatformTable ToolPlatform() { return PlatformTable{qrtest::ToolStyleRoutines(), nullptr, nullptr}; }

TEST(EngineLife, VersionZeroAndCurrentBothGiveTheCurrentVersion) {
    // Version 0 stands for whatever version is current, so both requests must report the same
    // number afterwards.
    for (u32 version : {0u, QR_ENGINE_VERSION}) {
        // The block count is taken before creation, so DestroyChecked can compare against a state
        // without this engine.
        const int64_t live = Host().liveBlocks;
        PlatformTable platform = ToolPlatform();
        EngineHandle* engine = qrCreateEngine(version, &platform);
        ASSERT_NE(engine, nullptr) << version;
        u32 value = 0;
        EXPECT_EQ(4, qrGetProperty(engine, 0, QR_PROP_API_VERSION, nullptr, &value));
        EXPECT_EQ(QR_ENGINE_VERSION, value);
        EXPECT_EQ(0, qrGetLastError(engine));
        DestroyChecked(engine, Stat(engine, QR_PROP_BYTES_IN_USE), live);
    }
}

TEST(EngineLife, RefusedCreationsLeaveNothingBehind) {
    // The routines are copied before calloc is cleared, since the table behind ToolStyleRoutines
    // is used by the other cases and tests too.
    PlatformRoutines noRoutinesCalloc = *qrtest::ToolStyleRoutines();
    noRoutinesCalloc.calloc = nullptr;
    const PlatformTable good = ToolPlatform();
    const PlatformTable noRoutines{nullptr, nullptr, nullptr};
    const PlatformTable noCalloc{&noRoutinesCalloc, nullptr, nullptr};
    // Each row breaks one condition and keeps the rest valid, so a refusal can be traced to its
    // cause. The last row passes address 16, which is not null but is not readable memory on
    // ordinary systems, so a plain null check would not catch it.
    const struct {
        const char* name;
        u32 version;
        const PlatformTable* platform;
    } cases[] = {
        {"version 1", 1, &good},
        {"next version", QR_ENGINE_VERSION + 1, &good},
        {"no platform table", 0, nullptr},
        {"no routines", 0, &noRoutines},
        {"no calloc for the handle", 0, &noCalloc},
        {"platform table not readable", 0, reinterpret_cast<const PlatformTable*>(16)},
    };
    for (const auto& c : cases) {
        const int64_t live = Host().liveBlocks;
        EXPECT_EQ(nullptr, qrCreateEngine(c.version, c.platform)) << c.name;
        EXPECT_EQ(live, Host().liveBlocks) << c.name;
    }
}

TEST(EngineLife, StartsWithTheCountersOfOneEngineDataAllocation) {
    const int64_t live = Host().liveBlocks;
    const int64_t allocations = Host().allocations;
    PlatformTable platform = ToolPlatform();
    EngineHandle* engine = qrCreateEngine(0, &platform);
    ASSERT_NE(engine, nullptr);
    // The engine data counts as 280 bytes and one allocation; the handle is
    // not counted; every other block (the service table first) counts 1
    // with the tool-style blockSize.
    const int64_t engineBlocks = Host().allocations - allocations - 2;
    // The 2 subtracted above are the handle and the engine data; at least the service table must
    // remain.
    EXPECT_GE(engineBlocks, 1);
    // With a single other block, for example, the counters would be 280 + 1 = 281 bytes and 1 + 1
    // = 2 allocations.
    EXPECT_EQ(ENGINE_DATA_COUNTED_SIZE + engineBlocks, Stat(engine, QR_PROP_BYTES_IN_USE));
    EXPECT_EQ(1 + engineBlocks, Stat(engine, QR_PROP_ALLOC_COUNT));
    EXPECT_EQ(0u, Stat(engine, QR_PROP_FREE_COUNT));
    EXPECT_EQ(0u, Stat(engine, QR_PROP_REALLOC_COUNT));
    // Nothing has been freed yet, so the peak has to equal the present use.
    EXPECT_EQ(Stat(engine, QR_PROP_BYTES_IN_USE), Stat(engine, QR_PROP_PEAK_BYTES));
    EXPECT_EQ(0u, Stat(engine, QR_PROP_PEAK_STACK));
    DestroyChecked(engine, Stat(engine, QR_PROP_BYTES_IN_USE), live);
}

void MarkBegin() {}
// The override test compares the addresses of these two functions and runs no kernel itself, so
// the 77 is not checked.
void MarkDot(const int16_t*, const void*, int32_t, int32_t* out, int32_t) { out[0] = 77; }

TEST(EngineLife, KernelOverridesReplaceOnlyTheirOwnEntries) {
    const DotKernelTable allNull{};
    DotKernelTable one{};
    one.dotI8 = MarkDot;
    one.begin = MarkBegin;
    // A missing table and a table of nulls must both leave the defaults in place; a null entry
    // means keep the default, not remove it.
    const struct {
        const DotKernelTable* overrides;
        bool replaced;
    } cases[] = {{nullptr, false}, {&allNull, false}, {&one, true}};
    for (const auto& c : cases) {
        const int64_t live = Host().liveBlocks;
        PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, c.overrides};
        EngineHandle* engine = qrCreateEngine(0, &platform);
        ASSERT_NE(engine, nullptr);
        const DotKernelTable& k = engine->data->kernels;
        EXPECT_EQ(k.dotI16, kDefaultDotKernels.dotI16);
        EXPECT_EQ(k.dotQ4, kDefaultDotKernels.dotQ4);
        // Overriding dotI8 does not carry over to its dual form, so a platform that replaces one
        // must supply the other separately.
        EXPECT_EQ(k.dualDotI8, kDefaultDotKernels.dualDotI8);
        EXPECT_EQ(k.end, kDefaultDotKernels.end);
        EXPECT_EQ(k.dotI8 == MarkDot, c.replaced);
        EXPECT_EQ(k.begin == MarkBegin, c.replaced);
        DestroyChecked(engine, Stat(engine, QR_PROP_BYTES_IN_USE), live);
    }
}

TEST(EngineLife, DefaultKernelsComputePlainSums) {
    // Six inputs serve as two rows of three: the single kernels use the first three, and the dual
    // kernel takes its second row right after them, at index 3.
    const int16_t inputs[6] = {1, -2, 3, 4, -5, 6};
    const int16_t w16[3] = {100, -7, 2};
    const int8_t w8[3] = {-1, 2, 127};
    // Table of 16 signed bytes, then the codes: elements 0/1 use entries 1
    // and 15, element 2 entry 2.
    int8_t q4[18] = {0, 5, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -8};
    // The low nibble belongs to the even element. 0xF1 gives entry 1 (5) to element 0 and entry 15
    // (-8) to element 1, and 0x02 gives entry 2 (-3) to element 2, so the sum is 5 + 16 - 9 = 12.
    // The cast keeps the bits of 0xF1, which is too large for a signed byte.
    q4[16] = static_cast<int8_t>(0xF1);
    q4[17] = 0x02;
    int32_t out[2] = {};
    kDefaultDotKernels.dotI16(inputs, w16, 3, out, 0);
    EXPECT_EQ(1 * 100 + -2 * -7 + 3 * 2, out[0]);
    kDefaultDotKernels.dualDotI8(inputs, w8, 3, out, 0);
    EXPECT_EQ(-1 + -4 + 381, out[0]);
    // The same weights are applied to 4, -5 and 6, giving 748, while the first row gives 376.
    EXPECT_EQ(-4 + -10 + 762, out[1]);
    kDefaultDotKernels.dotQ4(inputs, q4, 3, out, 0);
    EXPECT_EQ(1 * 5 + -2 * -8 + 3 * -3, out[0]);
}

TEST(EngineLife, FreshTableHasOnlyTheBuiltSlots) {
    const int64_t live = Host().liveBlocks;
    PlatformTable platform = ToolPlatform();
    EngineHandle* engine = qrCreateEngine(0, &platform);
    ASSERT_NE(engine, nullptr);
    const ServiceTable& table = *engine->services;
    // This slot holds the byte size of the table instead of a pointer; the install steps use it to
    // tell whether the table is complete.
    EXPECT_EQ(SERVICE_TABLE_SIZE, table.slot[SLOT_SIZE].size);
    EXPECT_EQ(90u * sizeof(void*), SERVICE_TABLE_SIZE);
    EXPECT_EQ(&kApiOps, table.slot[SLOT_API].table);
    EXPECT_NE(nullptr, table.slot[SLOT_MEMORY].table);
    EXPECT_NE(nullptr, table.slot[SLOT_HANDLE_LISTS].table);
    EXPECT_NE(nullptr, table.slot[SLOT_ERRORS].table);
    // Slots that the builder leaves to the install steps or to nobody.
    for (u32 slot : {24u, 41u, 42u, 43u, 44u, 46u, 47u, 48u, 49u, 54u, 56u, 57u, 59u, 60u, 61u,
                     62u, 63u, 64u, 65u, 67u, 68u, 69u, 70u, 71u, 74u, 80u, 87u, 88u, 89u}) {
        // A slot that the builder starts to fill must be taken off this list, or the test fails
        // with its number.
        EXPECT_EQ(nullptr, table.slot[slot].table) << "slot " << slot;
    }
    DestroyChecked(engine, Stat(engine, QR_PROP_BYTES_IN_USE), live);
}

TEST(EngineLife, InstallStepsRefuseMissingPartsAndRepairAShortTable) {
    EXPECT_FALSE(ServiceTable_prepareInstall(nullptr));
    const int64_t live = Host().liveBlocks;
    PlatformTable platform = ToolPlatform();
    EngineHandle* engine = qrCreateEngine(0, &platform);
    ASSERT_NE(engine, nullptr);
    // These handles borrow one pointer each from the real engine and live on the stack. They must
    // not be destroyed, since the real engine still owns both parts.
    EngineHandle noServices{engine->data, nullptr};
    EXPECT_FALSE(ServiceTable_prepareInstall(&noServices));
    EngineHandle noData{nullptr, engine->services};
    EXPECT_FALSE(ServiceTable_prepareInstall(&noData));

    // A table whose size word says 10 slots grows back to the full size
    // with slot 0 set and the slots past the old size empty.
    const ServiceTable saved = *engine->services;
    // Claims that slots 0 to 9 are all there is, while the memory behind the table is unchanged.
    engine->services->slot[SLOT_SIZE].size = 10 * sizeof(void*);
    EXPECT_TRUE(ServiceTable_prepareInstall(engine));
    // The pointer is read again from the handle because growing the table may move it.
    ServiceTable* table = engine->services;
    EXPECT_EQ(SERVICE_TABLE_SIZE, table->slot[SLOT_SIZE].size);
    EXPECT_EQ(&kApiOps, table->slot[SLOT_API].table);
    for (u32 slot = 10; slot < SERVICE_SLOT_COUNT; ++slot) {
        EXPECT_EQ(nullptr, table->slot[slot].table) << slot;
    }
    // The repair emptied slots 10 and up, so the saved entries are put back before the later
    // installs and the destruction, which may need the services the builder had placed there.
    for (u32 slot = 10; slot < SERVICE_SLOT_COUNT; ++slot) table->slot[slot] = saved.slot[slot];

    EXPECT_TRUE(qrInstallCharMap(engine));
    EXPECT_TRUE(qrInstallLinguisticKinds(engine));
    // The repeated call checks that installing the same part twice still succeeds.
    EXPECT_TRUE(qrInstallLinguisticKinds(engine));
    EXPECT_FALSE(qrInstallCharMap(nullptr));
    EXPECT_FALSE(qrInstallLinguisticKinds(&noServices));
    EXPECT_FALSE(qrInstallExpressionCompiler(&noData));
    DestroyChecked(engine, Stat(engine, QR_PROP_BYTES_IN_USE), live);
}

// A tracked block begins with a TrackedDestructor, and the caller's data follows it. Here that
// data is a pointer to a counter, copied out with memcpy so that no alignment is assumed.
void CountingDestructor(EngineHandle*, void* block) {
    int* counter;
    std::memcpy(&counter, static_cast<char*>(block) + sizeof(TrackedDestructor), sizeof counter);
    ++*counter;
}

TEST(EngineLife, DestroyFreesWhatTheCallerLeft) {
    // Runs with both sets of host routines, since cleaning up must not depend on which of them
    // supplies the memory.
    for (const PlatformRoutines* routines : {qrtest::ToolStyleRoutines(), qrtest::SizedRoutines()}) {
        const int64_t live = Host().liveBlocks;
        const int64_t frees = Host().frees;
        PlatformTable platform{routines, nullptr, nullptr};
        EngineHandle* engine = qrCreateEngine(0, &platform);
        ASSERT_NE(engine, nullptr);
        // The counter must outlive qrDestroyEngine, because the destructor writes through the
        // pointer stored in the block.
        int destroyed = 0;
        void* tracked = Api(engine)->allocTracked(engine, sizeof(int*), CountingDestructor);
        ASSERT_NE(tracked, nullptr);
        int* counter = &destroyed;
        // The returned address is the start of the block, not of the caller's data, so the offset
        // past the header must match the one in CountingDestructor.
        std::memcpy(static_cast<char*>(tracked) + sizeof(TrackedDestructor), &counter,
                    sizeof counter);
        for (int i = 0; i < 6; ++i) ASSERT_NE(nullptr, Api(engine)->allocCursor(engine, 12));
        EXPECT_GT(Host().liveBlocks, live + 6);
        // The tracked block and the six cursors are left allocated on purpose: destruction has to
        // run the destructor exactly once and bring the live blocks back to the starting count.
        qrDestroyEngine(engine);
        EXPECT_EQ(1, destroyed);
        EXPECT_EQ(live, Host().liveBlocks);
        EXPECT_GT(Host().frees, frees + 8);
    }
}

TEST(EngineLife, EveryFailedAllocationDuringCreationGivesNullAndLeaksNothing) {
    // Count the host allocations of one creation, then fail each in turn.
    const int64_t before = Host().allocations;
    PlatformTable platform = ToolPlatform();
    EngineHandle* engine = qrCreateEngine(0, &platform);
    ASSERT_NE(engine, nullptr);
    // Measured instead of written as a constant, so the loop below follows along when creation
    // gains or loses an allocation. It relies on each creation making the same allocations in the
    // same order.
    const int64_t needed = Host().allocations - before;
    qrDestroyEngine(engine);
    ASSERT_GE(needed, 3);  // handle, engine data, service table
    for (int64_t n = 1; n <= needed; ++n) {
        const int64_t live = Host().liveBlocks;
        // Arms a failure of the n-th allocation from here, counted from 1. With n = 1 the handle
        // fails and there is nothing to undo; later values make creation release all it had
        // obtained so far.
        FailAllocationAt(n);
        EXPECT_EQ(nullptr, qrCreateEngine(0, &platform)) << "failing allocation " << n;
        // Zero turns the failure off again, so that it cannot hit a later allocation outside this
        // check.
        FailAllocationAt(0);
        EXPECT_EQ(live, Host().liveBlocks) << "failing allocation " << n;
    }
}

}  // namespace
