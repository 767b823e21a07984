// load_blocks_fuzz.cc - qrLoadResourceFromBlocks (in place), on any bytes
// cut into caller blocks.
//
// Input: a byte c, then c % 16 sizes (u16, little-endian) of the first
// blocks, then the data; the last block takes what is left (a size beyond
// the data is cut to what is left). Every block lies in an allocation of its
// own, so the sanitizer sees any read that runs from one block into the
// next. A block of size 0 must be refused with 8. What loads from blocks
// must load the same from the blocks' bytes in one piece, and the blocks
// must be unchanged.
#include "fuzz/resource_checks.h"

namespace qrfuzz {

// One input (the fuzzer's entry and the regression tests call it).
int LoadBlocksOne(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t cuts = data[0] % 16;
    size_t at = 1;
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < cuts && at + 2 <= size; ++i) {
        sizes.push_back(static_cast<uint32_t>(data[at] | data[at + 1] << 8));
        at += 2;
    }
    const uint8_t* payload = data + at;
    size_t left = size - at;
    for (uint32_t& n : sizes) {
        if (n > left) n = static_cast<uint32_t>(left);
        left -= n;
    }
    sizes.push_back(static_cast<uint32_t>(left));
    const bool emptyBlock = std::find(sizes.begin(), sizes.end(), 0u) != sizes.end();
    size_t total = 0;
    for (uint32_t n : sizes) total += n;

    LimitBlocksFor(size);
    Engine engine;
    Blocks blocks(payload, sizes);
    Host().oversized = 0;
    void* r = qrLoadResourceFromBlocks(engine, blocks.pointers(), blocks.sizes(), blocks.count());
    FUZZ_CHECK(Host().oversized == 0);  // see CanonicalOfInPlace
    if (r == nullptr) {
        const bool refused = DrainErrors(engine, QR_ERR_INVALID_USER_BUFFER);
        FUZZ_CHECK(!emptyBlock || refused);
        FUZZ_CHECK(blocks.Unchanged(payload));
        engine.Check();
        return 0;
    }
    FUZZ_CHECK(!emptyBlock);
    CheckLoaded(engine, r);
    const std::vector<uint8_t> fromBlocks = Canonical(engine, r);
    FUZZ_CHECK(qrReleaseResource(engine, r));
    FUZZ_CHECK(blocks.Unchanged(payload));

    std::vector<uint8_t> whole;
    FUZZ_CHECK(CanonicalOfInPlace(engine, payload, total, 0, &whole));
    FUZZ_CHECK(whole == fromBlocks);
    engine.Check();
    return 0;
}

}  // namespace qrfuzz

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::LoadBlocksOne(data, size);
}
#endif
