// engine_fixture.h - a test fixture that owns one engine and fails the test
// when, at its end, the engine still holds a resource, object, cursor or
// tracked block, when the engine's bytes in use are not back to their start,
// or when destroying the engine leaves a host block behind.
#ifndef QR_TESTS_SUPPORT_ENGINE_FIXTURE_H
#define QR_TESTS_SUPPORT_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/engine.h"
#include "tests/support/test_host.h"

namespace qrtest {

// Reads one memory statistic (properties 5-11) of an engine.
uint32_t Stat(EngineHandle* engine, uint32_t property);

// The engine's bytes in use without the node blocks of its handle lists,
// which a list keeps for reuse until the engine is destroyed. On a fresh
// engine it equals Stat(engine, QR_PROP_BYTES_IN_USE).
uint32_t BytesInUse(EngineHandle* engine);

// Fails the current test when the engine's lists are not empty or its bytes
// in use (BytesInUse) differ from startBytes.
void ExpectNoLeaks(EngineHandle* engine, uint32_t startBytes);

// Destroys the engine after ExpectNoLeaks, then checks that the host holds
// no block of it any more. startBytes is BytesInUse at the start.
void DestroyChecked(EngineHandle* engine, uint32_t startBytes, int64_t hostLiveBefore);

class EngineTest : public ::testing::Test {
protected:
    // Creates the engine with the tool-style host routines and installs the
    // character map pages and the linguistic kinds.
    void SetUp() override;
    void TearDown() override;

    // Pops every pending error, newest first, into a small array.
    std::vector<int32_t> DrainErrors();

    EngineHandle* engine_ = nullptr;
    uint32_t startBytes_ = 0;
    int64_t hostLiveBefore_ = 0;
};

}  // namespace qrtest

#endif
