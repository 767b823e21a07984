// load_callback_fuzz.cc - qrLoadResource over a read callback, on any bytes.
//
// The input is the file. It is loaded twice, once through a callback that
// hands out all that is asked and once a few bytes at a time; both must
// agree, and neither may ask the host for a block beyond what the input
// could fill. What loads must round-trip: its canonical stored form loads back to
// itself and survives a store with other options (picked from a hash of the
// input) and every way of loading back; a failed allocation during the load
// must fail it cleanly. Every resource released, the engine's bytes in use
// must be back to their start.
#include "fuzz/resource_checks.h"

namespace qrfuzz {

// One input (the fuzzer's entry and the regression tests call it).
int LoadCallbackOne(const uint8_t* data, size_t size) {
    LimitBlocksFor(size);
    const uint32_t hash = HashOf(data, size);
    Engine engine(true, PoolBytesOf(hash >> 24));

    Host().oversized = 0;
    void* whole = LoadCopy(engine, data, size);
    if (whole == nullptr) DrainErrors(engine);
    void* pieces = LoadCopy(engine, data, size, 1 + hash % 7);
    if (pieces == nullptr) DrainErrors(engine);
    FUZZ_CHECK(Host().oversized == 0);  // sized from the bytes that came
    FUZZ_CHECK((whole == nullptr) == (pieces == nullptr));
    if (whole == nullptr) {
        engine.Check();
        return 0;
    }
    CheckLoaded(engine, whole);
    const std::vector<uint8_t> reference = Canonical(engine, whole);
    FUZZ_CHECK(Canonical(engine, pieces) == reference);
    FUZZ_CHECK(qrReleaseResource(engine, pieces));

    CheckRoundTrips(engine, whole, reference, StoreFlagsOf(static_cast<uint8_t>(hash >> 8)));
    FUZZ_CHECK(qrReleaseResource(engine, whole));
    // Reopening costs a walk and a compile: one input in four.
    if (hash % 4 == 0) CheckReopen(engine, reference);
    CheckLoadUnderFailure(engine, data, size, reference, hash >> 16);
    engine.Check();
    return 0;
}

}  // namespace qrfuzz

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::LoadCallbackOne(data, size);
}
#endif
