// byte_streams.h - caller callbacks over byte vectors for the stream and
// resource tests: a sink that records every write call, and a source that
// hands out its bytes in pieces.
#ifndef QR_TESTS_CORE_BYTE_STREAMS_H
#define QR_TESTS_CORE_BYTE_STREAMS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/engine.h"

namespace qrtest {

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

    static uint32_t Write(void* buffer, uint32_t size, void* user) {
        ByteSink* self = static_cast<ByteSink*>(user);
        self->calls.push_back(size);
        if (size == 0) {
            self->blocks.emplace_back();
            return self->zeroAnswer;
        }
        uint32_t take = size;
        if (self->acceptLimit >= 0) {
            const int64_t room = self->acceptLimit - static_cast<int64_t>(self->bytes.size());
            take = room <= 0 ? 0 : (room < size ? static_cast<uint32_t>(room) : size);
        }
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        self->bytes.insert(self->bytes.end(), p, p + take);
        self->blocks.back().insert(self->blocks.back().end(), p, p + take);
        return take;
    }

    // The non-empty blocks between the zero-length calls.
    std::vector<std::vector<uint8_t>> NonEmptyBlocks() const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& b : blocks) {
            if (!b.empty()) out.push_back(b);
        }
        return out;
    }
};

// Hands out bytes, at most piece bytes a call (0: as many as asked).
// overAnswer > 0 makes a call claim that many bytes more than asked.
struct ByteSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    uint32_t piece = 0;
    uint32_t overAnswer = 0;
    uint32_t calls = 0;

    ByteSource() = default;
    explicit ByteSource(const std::vector<uint8_t>& v, size_t n = SIZE_MAX)
        : data(v.data()), size(n < v.size() ? n : v.size()) {}

    static uint32_t Read(void* buffer, uint32_t want, void* user) {
        ByteSource* self = static_cast<ByteSource*>(user);
        ++self->calls;
        if (self->overAnswer > 0) return want + self->overAnswer;
        size_t n = self->size - self->position;
        if (n > want) n = want;
        if (self->piece != 0 && n > self->piece) n = self->piece;
        if (n > 0) std::memcpy(buffer, self->data + self->position, n);
        self->position += n;
        return static_cast<uint32_t>(n);
    }
};

// The raw codes on an engine's error stack, newest first, without popping.
inline std::vector<int32_t> RawErrors(const EngineHandle* engine) {
    std::vector<int32_t> codes;
    for (int32_t i = engine->data->errorTop; i >= 0; --i) {
        codes.push_back(engine->data->errorCodes[i]);
    }
    return codes;
}

}  // namespace qrtest

#endif
