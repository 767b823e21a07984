// byte_streams.cc - caller callbacks over byte vectors, and the chunk
// builder.
#include "tests/support/byte_streams.h"

#include <cstring>

namespace qrtest {

// Moves bytes between test vectors and the engine's store and load callbacks, and lays out chunks
// field by field. The callbacks are plain functions, so each finds its state through the user
// pointer: the writers append what they accept, and the reader advances a position through memory
// it does not own. ChunkBuilder gathers only the body. The finishing methods build the 8-byte
// header in a second builder of the same byte order and join the two, so one builder can be
// finished more than once.
uint32_t CollectBytes(void* buffer, uint32_t size, void* user) {
    Bytes* out = static_cast<Bytes*>(user);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    out->insert(out->end(), p, p + size);
    return size;
}

uint32_t ByteSink::Write(void* buffer, uint32_t size, void* user) {
    ByteSink* self = static_cast<ByteSink*>(user);
    self->calls.push_back(size);
    // The next write needs a fresh block. blocks starts with one empty entry, so back() below is
    // valid even on the first call.
    if (size == 0) {
        self->blocks.emplace_back();
        return self->zeroAnswer;
    }
    uint32_t take = size;
    if (self->acceptLimit >= 0) {
        // With acceptLimit 10 and 8 bytes held, a write of 5 takes 2 and the next takes 0. A
        // negative limit means no limit.
        const int64_t room = self->acceptLimit - static_cast<int64_t>(self->bytes.size());
        take = room <= 0 ? 0 : (room < size ? static_cast<uint32_t>(room) : size);
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    self->bytes.insert(self->bytes.end(), p, p + take);
    self->blocks.back().insert(self->blocks.back().end(), p, p + take);
    return take;
}

std::vector<std::vector<uint8_t>> ByteSink::NonEmptyBlocks() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& b : blocks) {
        if (!b.empty()) out.push_back(b);
    }
    return out;
}

uint32_t ByteSource::Read(void* buffer, uint32_t want, void* user) {
    ByteSource* self = static_cast<ByteSource*>(user);
    ++self->calls;
    // The false answer leaves buffer and position untouched.
    if (self->overAnswer > 0) return want + self->overAnswer;
    size_t n = self->size - self->position;
    if (n > want) n = want;
    if (self->piece != 0 && n > self->piece) n = self->piece;
    if (n > 0) std::memcpy(buffer, self->data + self->position, n);
    self->position += n;
    return static_cast<uint32_t>(n);
}

std::vector<int32_t> RawErrors(const EngineHandle* engine) {
    std::vector<int32_t> codes;
    for (int32_t i = engine->data->errorTop; i >= 0; --i) {
        codes.push_back(engine->data->errorCodes[i]);
    }
    return codes;
}

ChunkBuilder& ChunkBuilder::U8(uint8_t v) {
    body_.push_back(v);
    return *this;
}

ChunkBuilder& ChunkBuilder::F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return Put(bits, 4);
}

ChunkBuilder& ChunkBuilder::Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    body_.insert(body_.end(), b, b + n);
    return *this;
}

ChunkBuilder& ChunkBuilder::Align4() {
    while ((8 + body_.size()) % 4 != 0) body_.push_back(0);
    return *this;
}

ChunkBuilder& ChunkBuilder::Align2() {
    // One byte is enough here; the 8 counts the header that is added later.
    if ((8 + body_.size()) % 2 != 0) body_.push_back(0);
    return *this;
}

Bytes ChunkBuilder::Finish(uint16_t version, uint16_t tag) const {
    ChunkBuilder header(big_);
    header.U16(tag).U16(version).U32(static_cast<uint32_t>(body_.size()));
    Bytes out = header.body_;
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

Bytes ChunkBuilder::FinishDeclaring(uint32_t declaredSize) const {
    ChunkBuilder header(big_);
    header.U16(0xFECA).U16(512).U32(declaredSize);
    Bytes out = header.body_;
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

ChunkBuilder& ChunkBuilder::Put(uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
        // For 0x1234 in two bytes the shifts are 8, 0 in big-endian order (12 34) and 0, 8 in
        // little-endian order (34 12).
        const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
        body_.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
}

}  // namespace qrtest
