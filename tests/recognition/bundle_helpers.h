// bundle_helpers.h - what the bundle tests share: members made of subset
// knowledge, command 104, reference counts, the stored bytes and the three
// ways of loading them back, and the bytes of a chunk written by hand.
#ifndef QR_TESTS_RECOGNITION_BUNDLE_HELPERS_H
#define QR_TESTS_RECOGNITION_BUNDLE_HELPERS_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/recognition/resource_bundle.h"
#include "tests/support/byte_streams.h"
#include "tests/support/engine_fixture.h"

namespace qrtest {

struct Refs {
    uint32_t external;
    uint32_t internal;
    bool operator==(const Refs&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Refs& r) {
    return os << "{external " << r.external << ", internal " << r.internal << "}";
}

inline Refs RefsOf(EngineHandle* engine, void* resource) {
    Refs r{0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(4, qrGetProperty(engine, QR_KEY_KIND_SCOPE | 2, QR_PROP_EXTERNAL_REFS, resource,
                               &r.external));
    EXPECT_EQ(4, qrGetProperty(engine, QR_KEY_KIND_SCOPE | 2, QR_PROP_INTERNAL_REFS, resource,
                               &r.internal));
    return r;
}

inline bool IsLive(EngineHandle* engine, const void* resource) {
    return Api(engine)->isResource(engine, resource);
}

// Subset knowledge of no rules (line NULL), of the one rule that disables
// every code (line ""), or of that rule and one enable rule per character
// of an 8-bit line. Its stored body is 5 + 4 x rules bytes.
inline void* Subset(EngineHandle* engine, const char* line) {
    void* subset = qrCreateResource(engine, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    EXPECT_NE(subset, nullptr);
    if (line == nullptr) return subset;
    const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0xBF};
    EXPECT_TRUE(qrSendResourceCommand(engine, subset, QR_CMD_SUBSET_DISABLE, &all, sizeof all));
    if (*line != 0) {
        const TextDescriptor text{1, 0, 0, line, line + std::strlen(line), 0xBF};
        EXPECT_TRUE(qrSendResourceCommand(engine, subset, QR_CMD_SUBSET_ENABLE, &text, sizeof text));
    }
    return subset;
}

inline void* NewBundle(EngineHandle* engine) {
    void* bundle = qrCreateResource(engine, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0);
    EXPECT_NE(bundle, nullptr);
    return bundle;
}

// Command 104 with one handle.
inline bool Add(EngineHandle* engine, void* bundle, void* resource) {
    return qrSendResourceCommand(engine, bundle, QR_CMD_IMPORT_RESOURCE, &resource,
                                 sizeof resource) != 0;
}

inline const HandleVector& MembersOf(void* bundle) {
    return static_cast<const ResourceBundle*>(static_cast<CompositeResource*>(bundle)->detail)
        ->members;
}

inline std::vector<void*> Members(void* bundle) {
    const HandleVector& v = MembersOf(bundle);
    return std::vector<void*>(v.items, v.items + v.count);
}

inline Bytes Stored(EngineHandle* engine, void* resource, uint32_t flags) {
    Bytes out;
    EXPECT_TRUE(qrStoreResource(engine, resource, CollectBytes, &out, flags));
    return out;
}

inline void* LoadCopy(EngineHandle* engine, const Bytes& bytes, uint32_t piece = 0) {
    ByteSource source(bytes);
    source.piece = piece;
    return qrLoadResource(engine, ByteSource::Read, &source);
}

// Loads in place from a copy of the bytes at the given offset of *buffer,
// which must outlive the resource.
inline void* LoadInPlace(EngineHandle* engine, const Bytes& bytes, size_t offset, Bytes* buffer) {
    buffer->assign(offset, 0xEE);
    buffer->insert(buffer->end(), bytes.begin(), bytes.end());
    return qrLoadResourceFromMemory(engine, buffer->data() + offset,
                                    static_cast<uint32_t>(bytes.size()));
}

// Loads in place from the bytes cut into blocks of the given sizes, each a
// vector of its own in *blocks, which must outlive the resource.
inline void* LoadBlocks(EngineHandle* engine, const Bytes& bytes, const std::vector<uint32_t>& sizes,
                        std::vector<Bytes>* blocks) {
    blocks->clear();
    size_t at = 0;
    for (uint32_t n : sizes) {
        blocks->emplace_back(bytes.begin() + at, bytes.begin() + at + n);
        at += n;
    }
    std::vector<const void*> pointers;
    for (const Bytes& b : *blocks) pointers.push_back(b.data());
    return qrLoadResourceFromBlocks(engine, pointers.data(), sizes.data(),
                                    static_cast<uint32_t>(sizes.size()));
}

// Little-endian pieces of hand-written chunks.
inline void PutLE(Bytes* out, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A little-endian chunk header.
inline Bytes HeaderLE(uint16_t tag, uint16_t version, uint32_t size) {
    Bytes out;
    PutLE(&out, tag, 2);
    PutLE(&out, version, 2);
    PutLE(&out, size, 4);
    return out;
}

inline Bytes U32LE(uint32_t v) {
    Bytes out;
    PutLE(&out, v, 4);
    return out;
}

}  // namespace qrtest

#endif  // QR_TESTS_RECOGNITION_BUNDLE_HELPERS_H
