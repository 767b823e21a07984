// fuzz_support.h - what the fuzz targets share: counting host routines, an
// engine that checks at its end that nothing leaked, byte sinks and sources
// for the stored forms, and the checks that stop the fuzzer on a finding.
//
// A target does more than survive its input: it checks every round trip it
// can make (a resource stored, loaded back and stored again gives the same
// bytes; the words added to a lexicon are the words that come back) and
// that the engine's bytes in use return to their start. A failed check
// prints what failed and aborts, which the fuzzer reports as a crash with
// the input that caused it.
#ifndef QR_FUZZ_FUZZ_SUPPORT_H
#define QR_FUZZ_FUZZ_SUPPORT_H

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/bit_util.h"
#include "engine/core/engine.h"
#include "engine/core/qrhr.h"
#include "tests/support/list_storage.h"

namespace qrfuzz {

// ---- Checks ---------------------------------------------------------------------

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond)                                        \
    do {                                                        \
        if (!(cond)) ::qrfuzz::Fail(__FILE__, __LINE__, #cond); \
    } while (0)

// ---- Host routines ------------------------------------------------------------------

// The counters of the fuzz host. A fuzz process runs one input at a time on
// one thread, so plain globals serve.
struct HostState {
    int64_t liveBlocks = 0;
    int64_t attempts = 0;   // allocation attempts since the last ArmFailure
    int64_t failAt = 0;     // the attempt that fails (0 = none)
    int64_t oversized = 0;  // requests refused for being beyond the host's limits
};

inline HostState& Host() {
    static HostState state;
    return state;
}

// Fails the nth allocation attempt from now (0: none).
inline void ArmFailure(int64_t n) {
    Host().attempts = 0;
    Host().failAt = n;
}

// What the fuzz host hands out: it refuses a block far beyond what the
// input could fill, and refuses to hold more than a fixed amount at once, as
// a host short of memory would; what then fails must fail cleanly. Targets
// set the block limit from the size of their input (LimitBlocksFor). A load
// sizes what it allocates from bytes that arrived, whatever the stored form
// declares (arrays of up to 4 GiB), by copy as in place: loads must never
// meet either limit (the load targets check it).
inline size_t& HostBlockLimit() {
    static size_t limit = size_t{1} << 20;
    return limit;
}

// The most the host holds at once, counting each block as its usable size
// plus the host's own overhead: 64 MiB, unless a target sets less.
inline size_t& HostHeldLimit() {
    static size_t limit = size_t{64} << 20;
    return limit;
}
constexpr size_t kHostBlockOverhead = 48;

inline size_t& HostHeld() {
    static size_t held = 0;
    return held;
}

inline size_t HeldCost(void* p) { return malloc_usable_size(p) + kHostBlockOverhead; }

// Blocks up to 1 MiB, or 64 bytes for every input byte.
inline void LimitBlocksFor(size_t inputSize) {
    const size_t scaled = inputSize * 64;
    HostBlockLimit() = scaled > (size_t{1} << 20) ? scaled : (size_t{1} << 20);
}

inline bool ShouldFail(size_t n, size_t freed = 0) {
    HostState& h = Host();
    ++h.attempts;
    if (n > HostBlockLimit() || HostHeld() - freed + n + kHostBlockOverhead > HostHeldLimit()) {
        ++h.oversized;
        return true;
    }
    return h.failAt > 0 && h.attempts == h.failAt;
}

inline void* Held(void* p) {
    if (p != nullptr) {
        ++Host().liveBlocks;
        HostHeld() += HeldCost(p);
    }
    return p;
}

inline void* HostMalloc(size_t n) {
    if (ShouldFail(n)) return nullptr;
    return Held(std::malloc(n == 0 ? 1 : n));
}

inline void* HostCalloc(size_t count, size_t n) {
    const size_t bytes = (n != 0 && count > SIZE_MAX / n) ? SIZE_MAX : count * n;
    if (ShouldFail(bytes)) return nullptr;
    return Held(std::calloc(count == 0 ? 1 : count, n == 0 ? 1 : n));
}

inline void* HostRealloc(void* old, size_t n) {
    if (old == nullptr) return HostMalloc(n);
    const size_t before = HeldCost(old);
    if (ShouldFail(n, before)) return nullptr;
    void* p = std::realloc(old, n == 0 ? 1 : n);
    if (p != nullptr) HostHeld() += HeldCost(p) - before;
    return p;
}

inline void HostFree(void* p) {
    if (p == nullptr) return;
    --Host().liveBlocks;
    HostHeld() -= HeldCost(p);
    std::free(p);
}

inline uint32_t HostBlockSize(const void* p) {
    return p != nullptr ? static_cast<uint32_t>(malloc_usable_size(const_cast<void*>(p))) : 0u;
}

inline double Fabs(double x) { return std::fabs(x); }
inline double Exp(double x) { return std::exp(x); }
inline double Log(double x) { return std::log(x); }
inline double Sqrt(double x) { return std::sqrt(x); }
inline double Atan2(double y, double x) { return std::atan2(y, x); }
inline double Pow(double x, double y) { return std::pow(x, y); }

inline const PlatformRoutines* Routines() {
    static const PlatformRoutines routines{
        HostMalloc,   HostCalloc,  HostRealloc,  HostFree,      std::memcpy,  std::memset,
        std::memmove, Fabs,        Exp,          Log,           Sqrt,         Atan2,
        Pow,          std::printf, std::sprintf, std::vsprintf, HostBlockSize};
    return &routines;
}

// ---- Engine -----------------------------------------------------------------------

// The engine's bytes in use without the node blocks of its handle lists,
// which a list keeps for reuse until the engine is destroyed.
inline uint32_t BytesInUse(EngineHandle* engine) {
    return engine->data->stats.bytesInUse - qrtest::HandleListStorage(engine);
}

// Pops every pending error; returns whether code was among them.
inline bool DrainErrors(EngineHandle* engine, int32_t code = -1) {
    bool seen = false;
    for (int32_t c = qrGetLastError(engine); c != 0; c = qrGetLastError(engine)) {
        if (c == code) seen = true;
    }
    return seen;
}

// An engine for one input, with the character map pages and (optionally)
// the linguistic kinds installed. Check() verifies that every resource and
// cursor is gone and the bytes in use are back to their start; the
// destructor destroys the engine and checks that the host holds none of its
// blocks.
class Engine {
public:
    // poolBytes > 0: the engine allocates from a caller block of that size
    // first (its memory pool), and from the host beyond it.
    explicit Engine(bool linguisticKinds = true, size_t poolBytes = 0) {
        ArmFailure(0);
        hostLiveBefore_ = Host().liveBlocks;
        pool_.resize(poolBytes / 8);
        const MemoryPoolSpec spec{pool_.data(), static_cast<uint32_t>(pool_.size() * 8)};
        PlatformTable platform{Routines(), poolBytes > 0 ? &spec : nullptr, nullptr};
        handle_ = qrCreateEngine(QR_ENGINE_VERSION, &platform);
        FUZZ_CHECK(handle_ != nullptr);
        if (linguisticKinds) FUZZ_CHECK(qrInstallLinguisticKinds(handle_));
        FUZZ_CHECK(qrInstallCharMap(handle_));
        startBytes_ = BytesInUse(handle_);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    ~Engine() {
        ArmFailure(0);
        Check();
        qrDestroyEngine(handle_);
        FUZZ_CHECK(Host().liveBlocks == hostLiveBefore_);
    }

    EngineHandle* get() const { return handle_; }
    operator EngineHandle*() const { return handle_; }

    void Check() const {
        EngineData* data = handle_->data;
        FUZZ_CHECK(data->resources.used == nullptr);
        FUZZ_CHECK(data->cursors.used == nullptr);
        FUZZ_CHECK(data->objectList.used == nullptr);
        FUZZ_CHECK(data->trackedBlocks.used == nullptr);
        FUZZ_CHECK(BytesInUse(handle_) == startBytes_);
    }

    uint32_t startBytes() const { return startBytes_; }
    // Takes the bytes in use now as the start, for a target that installs
    // into the service table (which then holds a copy of its own).
    void Restart() { startBytes_ = BytesInUse(handle_); }

private:
    std::vector<uint64_t> pool_;  // 8-byte aligned, as a pool must be
    EngineHandle* handle_ = nullptr;
    uint32_t startBytes_ = 0;
    int64_t hostLiveBefore_ = 0;
};

// The pool size a selector picks: none, or a pool small enough that larger
// blocks and a full pool still go to the host.
inline size_t PoolBytesOf(uint32_t selector) {
    static constexpr size_t kPools[] = {0, 0, 4096, 65536};
    return kPools[selector % 4];
}

// ---- Byte sinks and sources ---------------------------------------------------------

// Collects what a store writes; a write of length 0 ends a block.
struct Sink {
    std::vector<uint8_t> bytes;
    std::vector<size_t> blockEnds;  // offsets where a block ended

    static uint32_t Write(void* buffer, uint32_t size, void* user) {
        Sink* self = static_cast<Sink*>(user);
        if (size == 0) {
            self->blockEnds.push_back(self->bytes.size());
            return 0;
        }
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        self->bytes.insert(self->bytes.end(), p, p + size);
        return size;
    }

    // The sizes of the non-empty blocks the writer cut its output into.
    std::vector<uint32_t> BlockSizes() const {
        std::vector<uint32_t> sizes;
        size_t start = 0;
        for (size_t end : blockEnds) {
            if (end > start) sizes.push_back(static_cast<uint32_t>(end - start));
            start = end;
        }
        if (bytes.size() > start) sizes.push_back(static_cast<uint32_t>(bytes.size() - start));
        return sizes;
    }
};

// Hands out bytes, at most piece bytes a call (0: as many as asked).
struct Source {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    uint32_t piece = 0;

    static uint32_t Read(void* buffer, uint32_t want, void* user) {
        Source* self = static_cast<Source*>(user);
        size_t n = self->size - self->position;
        if (n > want) n = want;
        if (self->piece != 0 && n > self->piece) n = self->piece;
        if (n > 0) std::memcpy(buffer, self->data + self->position, n);
        self->position += n;
        return static_cast<uint32_t>(n);
    }
};

// Caller blocks, each in an allocation of its own, so that the sanitizer
// sees any read that runs from one block into the next.
class Blocks {
public:
    Blocks(const uint8_t* data, const std::vector<uint32_t>& sizes) {
        size_t at = 0;
        for (uint32_t n : sizes) {
            uint8_t* block = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
            if (n > 0) std::memcpy(block, data + at, n);
            at += n;
            owned_.push_back(block);
            pointers_.push_back(block);
            sizes_.push_back(n);
        }
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks() {
        for (uint8_t* b : owned_) std::free(b);
    }

    const void* const* pointers() const { return pointers_.data(); }
    const uint32_t* sizes() const { return sizes_.data(); }
    uint32_t count() const { return static_cast<uint32_t>(sizes_.size()); }

    // Whether every block still holds what it was given.
    bool Unchanged(const uint8_t* data) const {
        size_t at = 0;
        for (size_t i = 0; i < owned_.size(); ++i) {
            if (sizes_[i] > 0 && std::memcmp(owned_[i], data + at, sizes_[i]) != 0) return false;
            at += sizes_[i];
        }
        return true;
    }

private:
    std::vector<uint8_t*> owned_;
    std::vector<const void*> pointers_;
    std::vector<uint32_t> sizes_;
};

// Stores a resource; true and the bytes in sink when the store succeeded.
inline bool Store(EngineHandle* engine, void* resource, uint32_t flags, Sink* sink) {
    return qrStoreResource(engine, resource, Sink::Write, sink, flags) != 0;
}

// Stores a resource in host order without options; the resource must be
// storable (every loaded resource is).
inline std::vector<uint8_t> Canonical(EngineHandle* engine, void* resource) {
    Sink sink;
    FUZZ_CHECK(Store(engine, resource, 0, &sink));
    return sink.bytes;
}

// Loads a copy of bytes through a read callback that hands out piece bytes
// at a time (0: all that is asked).
inline void* LoadCopy(EngineHandle* engine, const uint8_t* data, size_t size, uint32_t piece = 0) {
    Source source{data, size, 0, piece};
    return qrLoadResource(engine, Source::Read, &source);
}

// The store flags that a byte of fuzz input selects: byte order (host, big,
// little), raw images, and a block limit from a small table.
inline uint32_t StoreFlagsOf(uint8_t control) {
    static constexpr uint32_t kBlockLimits[] = {0, 0, 0, 0, 48, 256, 1024, 65536};
    uint32_t order = control % 3;
    uint32_t raw = (control & 0x04) != 0 ? QR_STORE_RAW : 0;
    uint32_t limit = kBlockLimits[(control >> 3) & 7];
    return order | raw | (limit << QR_STORE_BLOCK_SHIFT);
}

// Whether a store in these flags wrote the host's byte order, which loading
// in place needs.
inline bool InHostOrder(uint32_t flags) {
    const uint32_t order = flags & 3;
    if (order == 0) return true;
    return BitUtil_hostIsBigEndian() ? order == QR_STORE_BIG_ENDIAN
                                     : order == QR_STORE_LITTLE_ENDIAN;
}

// A small hash of the input, to pick variations without spending input
// bytes on them.
inline uint32_t HashOf(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h ^ static_cast<uint32_t>(size);
}

}  // namespace qrfuzz

#endif  // QR_FUZZ_FUZZ_SUPPORT_H
