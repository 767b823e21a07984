// load_memory_fuzz.cc - qrLoadResourceFromMemory (in place), on any bytes.
//
// The input is the file, loaded in place at an 8-byte boundary and at an odd
// offset from one; both must agree, and neither may change the caller's
// memory. What loads in place must also load by copy, and the canonical
// stored forms of the two must be the same once loaded back (a copy load
// drops the rules that no command would add, an in-place load keeps them as
// they lie). Then the round trips of the copy.
#include "fuzz/resource_checks.h"

namespace qrfuzz {

// One input (the fuzzer's entry and the regression tests call it).
int LoadMemoryOne(const uint8_t* data, size_t size) {
    LimitBlocksFor(size);
    Engine engine;
    const uint32_t hash = HashOf(data, size);

    std::vector<uint8_t> aligned;
    std::vector<uint8_t> odd;
    const bool inPlace = CanonicalOfInPlace(engine, data, size, 0, &aligned);
    const bool inPlaceOdd = CanonicalOfInPlace(engine, data, size, 1 + hash % 7, &odd);
    FUZZ_CHECK(inPlace == inPlaceOdd);
    if (!inPlace) {
        engine.Check();
        return 0;
    }
    FUZZ_CHECK(aligned == odd);

    void* copy = LoadCopy(engine, data, size);
    FUZZ_CHECK(copy != nullptr);
    const std::vector<uint8_t> reference = Canonical(engine, copy);
    std::vector<uint8_t> viaInPlace;
    FUZZ_CHECK(CanonicalOfCopy(engine, aligned.data(), aligned.size(), &viaInPlace));
    FUZZ_CHECK(viaInPlace == reference);

    CheckRoundTrips(engine, copy, reference, StoreFlagsOf(static_cast<uint8_t>(hash >> 8)));
    FUZZ_CHECK(qrReleaseResource(engine, copy));
    engine.Check();
    return 0;
}

}  // namespace qrfuzz

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::LoadMemoryOne(data, size);
}
#endif
