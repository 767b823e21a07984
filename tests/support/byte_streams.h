// byte_streams.h - caller callbacks over byte vectors for the tests that
// store and load: a write routine that collects every byte, a sink that also
// records every write call and the blocks between calls of length 0, a
// source that hands out its bytes in pieces, and a builder of knowledge
// chunks in either byte order.
#ifndef QR_TESTS_SUPPORT_BYTE_STREAMS_H
#define QR_TESTS_SUPPORT_BYTE_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/engine.h"

namespace qrtest {

using Bytes = std::vector<uint8_t>;

// A write routine that appends every byte offered to the Bytes at user and
// takes them all.
uint32_t CollectBytes(void* buffer, uint32_t size, void* user);

// Collects what a writer hands over. Every call's size is noted; a call of
// length 0 ends a block. acceptLimit > 0 makes the sink take at most that
// many bytes in total (a full disk); zeroAnswer is what a call of length 0
// answers.
struct ByteSink {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> calls;
    std::vector<std::vector<uint8_t>> blocks{1};
    int64_t acceptLimit = -1;
    uint32_t zeroAnswer = 0;

    static uint32_t Write(void* buffer, uint32_t size, void* user);

    // The non-empty blocks between the zero-length calls.
    std::vector<std::vector<uint8_t>> NonEmptyBlocks() const;
};

// Hands out bytes, at most piece bytes a call (0: as many as asked).
// overAnswer > 0 makes a call claim that many bytes more than asked. The
// bytes must stay while the source reads them.
struct ByteSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    uint32_t piece = 0;
    uint32_t overAnswer = 0;
    uint32_t calls = 0;

    ByteSource() = default;
    // The first n bytes of v (all of them by default).
    explicit ByteSource(const std::vector<uint8_t>& v, size_t n = SIZE_MAX)
        : data(v.data()), size(n < v.size() ? n : v.size()) {}
    ByteSource(const void* bytes, size_t n) : data(static_cast<const uint8_t*>(bytes)), size(n) {}

    static uint32_t Read(void* buffer, uint32_t want, void* user);
};

// The raw codes on an engine's error stack, newest first, without popping.
std::vector<int32_t> RawErrors(const EngineHandle* engine);

// Builds one chunk (a knowledge chunk, tag 0xFECA, unless Finish names
// another tag) in either byte order, field by field: typed values in the
// chunk's order, Raw bytes as they are.
class ChunkBuilder {
public:
    explicit ChunkBuilder(bool bigEndian) : big_(bigEndian) {}

    ChunkBuilder& U8(uint8_t v);
    ChunkBuilder& U16(uint16_t v) { return Put(v, 2); }
    ChunkBuilder& U32(uint32_t v) { return Put(v, 4); }
    ChunkBuilder& F32(float v);
    ChunkBuilder& Raw(const void* p, size_t n);
    // Zero bytes up to a multiple of 4 (or 2) of the chunk position (header
    // included).
    ChunkBuilder& Align4();
    ChunkBuilder& Align2();

    // The header (the body's size declared) and the body.
    Bytes Finish(uint16_t version = 512, uint16_t tag = 0xFECA) const;
    // The same with another size declared in the header (a chunk that
    // claims more, or less, than it holds).
    Bytes FinishDeclaring(uint32_t declaredSize) const;

private:
    ChunkBuilder& Put(uint32_t v, int width);

    bool big_;
    Bytes body_;
};

}  // namespace qrtest

#endif  // QR_TESTS_SUPPORT_BYTE_STREAMS_H
