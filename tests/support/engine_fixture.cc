// engine_fixture.cc - the leak-checking engine fixture.
#include "tests/support/engine_fixture.h"

#include <vector>

#include "tests/support/list_storage.h"

namespace qrtest {

// Compares an engine's memory at the end of a test with a baseline from its start. SetUp reads the
// host's live blocks before the engine exists and the engine's bytes after the installs; TearDown
// hands both to DestroyChecked, which inspects the engine's lists and bytes while it is alive and
// the host's blocks once it is gone.
uint32_t Stat(EngineHandle* engine, uint32_t property) {
    uint32_t value = 0;
    EXPECT_EQ(0, qrGetProperty(engine, 0, property, nullptr, &value));
    return value;
}

uint32_t BytesInUse(EngineHandle* engine) {
    // With 1000 bytes in use, 200 of them list storage, the result is 800, however far a test made
    // the lists grow.
    return Stat(engine, QR_PROP_BYTES_IN_USE) - HandleListStorage(engine);
}

void ExpectNoLeaks(EngineHandle* engine, uint32_t startBytes) {
    ASSERT_NE(engine, nullptr);
    EngineData* data = engine->data;
    EXPECT_EQ(data->resources.used, nullptr) << "a resource was not released";
    EXPECT_EQ(data->objectList.used, nullptr) << "an engine object was not destroyed";
    EXPECT_EQ(data->cursors.used, nullptr) << "a cursor was not freed";
    EXPECT_EQ(data->trackedBlocks.used, nullptr) << "a tracked block was not freed";
    EXPECT_EQ(BytesInUse(engine), startBytes) << "engine bytes in use changed";
}

void DestroyChecked(EngineHandle* engine, uint32_t startBytes, int64_t hostLiveBefore) {
    // Has to come before the destroy, since it reads engine->data.
    ExpectNoLeaks(engine, startBytes);
    qrDestroyEngine(engine);
    EXPECT_EQ(Host().liveBlocks, hostLiveBefore) << "host blocks left after destroying the engine";
}

void EngineTest::SetUp() {
    FailAllocationAt(0);
    hostLiveBefore_ = Host().liveBlocks;
    PlatformTable platform{ToolStyleRoutines(), nullptr, nullptr};
    engine_ = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(qrInstallLinguisticKinds(engine_));
    ASSERT_TRUE(qrInstallCharMap(engine_));
    // Taken after the installs, so that what they allocated counts as baseline and not as a leak.
    startBytes_ = BytesInUse(engine_);
}

void EngineTest::TearDown() {
    FailAllocationAt(0);
    // Null when creation failed in SetUp, as TearDown runs even then.
    if (engine_ != nullptr) {
        DestroyChecked(engine_, startBytes_, hostLiveBefore_);
        engine_ = nullptr;
    }
}

std::vector<int32_t> EngineTest::DrainErrors() {
    std::vector<int32_t> codes;
    for (int32_t code = qrGetLastError(engine_); code != 0; code = qrGetLastError(engine_)) {
        codes.push_back(code);
    }
    return codes;
}

}  // namespace qrtest
