// test_resource_class.h - a small resource class of the tests, put into the
// slot of resource class 4 so that the resource manager can be driven
// without the linguistic kinds.
//
// Its body, written relative to the chunk position:
//   u8 marker 0x5A, zeros to 4, u32 count, u32 values[count], u16 word,
//   zeros to 4, f32 real, zeros to 8, f64 wide;
// its declared size adds `slack` bytes, which the chunk layer fills with
// 0xFF. Loaded in place, the values stay in the caller's memory and are
// read with LoadU32At.
#ifndef QR_TESTS_CORE_TEST_RESOURCE_CLASS_H
#define QR_TESTS_CORE_TEST_RESOURCE_CLASS_H

#include <vector>

#include "engine/core/bit_util.h"
#include "engine/core/resource_manager.h"

namespace qrtest {

// Gives the resource manager a small object to create, store, load and change through one table of
// functions. TestResource_construct fills it from this parameter block by fixed formulas on seed,
// so a test can foretell the content. Both loaders go through TestResource_read and differ in how
// they take the array: one copies it, the other points into the stream's memory. The order and
// alignment of the fields must agree in TestResource_store, TestResource_read and
// TestResource_bodySize, or a stored object cannot be loaded again.
struct TestResourceParam {
    uint32_t count;
    uint32_t slack;
    uint32_t seed;
};

// The array has one of two forms: values, which destruct frees, or mapped, which belongs to the
// caller and is not freed. A mapped that is not null decides which of them TestValue reads.
struct TestResource {
    ResourceHeader header;
    uint32_t count;
    uint32_t* values;       // owned (created or loaded by copy)
    const uint8_t* mapped;  // loaded in place
    uint16_t word;
    float real;
    double wide;
    uint32_t slack;
    // A value other than 0 is reported as the stored size just as it is, so a test can declare a
    // size that differs from what store writes.
    uint32_t storedSizeOverride;  // 0: computed
};

constexpr uint8_t kTestMarker = 0x5A;
constexpr uint16_t kTestVersion = 3;
constexpr uint32_t kTestOpAppend = 102;

inline uint32_t TestValue(const TestResource* r, uint32_t i) {
    return r->mapped != nullptr ? LoadU32At(r->mapped, i) : r->values[i];
}

inline bool TestResource_construct(EngineHandle* engine, void* object, uint32_t subtype,
                                   const void* param, uint32_t paramSize) {
    TestResource* r = static_cast<TestResource*>(object);
    // The fields are set before the first return, so after a failure values is null and destruct
    // finds nothing to free.
    r->count = 0;
    r->values = nullptr;
    r->mapped = nullptr;
    r->word = 0;
    r->real = 0;
    r->wide = 0;
    r->slack = 0;
    r->storedSizeOverride = 0;
    // Subtype 0 needs no parameters and leaves an empty object.
    if (subtype == 0) return true;
    if (param == nullptr || paramSize != sizeof(TestResourceParam)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const TestResourceParam* p = static_cast<const TestResourceParam*>(param);
    if (p->count > 0) {
        r->values = static_cast<uint32_t*>(Mem(engine)->alloc(engine, p->count * 4, 0, 0));
        if (r->values == nullptr) return false;
    }
    r->count = p->count;
    // With seed 1 the element at index 2 is 0x01000193 + 2 * 0x10203 = 0x01020599. The arithmetic
    // is unsigned, so large seeds wrap.
    for (uint32_t i = 0; i < p->count; ++i) r->values[i] = p->seed * 0x01000193u + i * 0x10203u;
    r->word = static_cast<uint16_t>(0xA1B2 + p->seed);
    r->real = 1.5f + static_cast<float>(p->seed);
    r->wide = -2.25 - p->seed;
    r->slack = p->slack;
    return true;
}

inline void TestResource_destruct(EngineHandle* engine, void* object) {
    TestResource* r = static_cast<TestResource*>(object);
    if (r->values != nullptr) Mem(engine)->free(engine, r->values);
    // With the pointer cleared, a second call frees nothing.
    r->values = nullptr;
}

// The body's size when it starts at chunk position 8.
inline uint32_t TestResource_bodySize(uint32_t count) {
    // For 3 values: the marker ends at 9, padded to 12; count, values and word end at 30, padded
    // to 32; real ends at 36, padded to 40; wide ends at 48. That leaves a body of 40 bytes.
    // Padding follows the chunk position, hence the start at 8.
    uint32_t pos = 8 + 1;
    pos = (pos + 3) & ~3u;
    pos += 4 + 4 * count + 2;
    pos = (pos + 3) & ~3u;
    pos += 4;
    pos = (pos + 7) & ~7u;
    pos += 8;
    return pos - 8;
}

inline uint32_t TestResource_storedSize(EngineHandle*, void* object, uint32_t) {
    const TestResource* r = static_cast<const TestResource*>(object);
    if (r->storedSizeOverride != 0) return r->storedSizeOverride;
    return TestResource_bodySize(r->count) + r->slack;
}

inline uint16_t TestResource_version(EngineHandle*, void*) { return kTestVersion; }

inline bool TestResource_store(EngineHandle* engine, void* object, StreamWriter* w, uint32_t) {
    const TestResource* r = static_cast<const TestResource*>(object);
    // The values are fetched through TestValue, so an object loaded in place can be stored like
    // one that owns its array.
    std::vector<uint32_t> values(r->count);
    for (uint32_t i = 0; i < r->count; ++i) values[i] = TestValue(r, i);
    uint32_t realBits = 0;
    std::memcpy(&realBits, &r->real, 4);
    return StreamWriter_write8A(engine, w, kTestMarker) && StreamWriter_align(engine, w, 4) &&
           StreamWriter_write32A(engine, w, r->count) &&
           StreamWriter_writeU32Array(engine, w, values.data(), r->count) &&
           StreamWriter_write16A(engine, w, r->word) && StreamWriter_align(engine, w, 4) &&
           StreamWriter_write32D(engine, w, r->real) && StreamWriter_align(engine, w, 8) &&
           StreamWriter_write64(engine, w, r->wide);
}

// Reads everything but the array; the array through readArray.
template <typename ReadArray>
bool TestResource_read(EngineHandle* engine, TestResource* r, StreamReader* reader,
                       ReadArray readArray) {
    uint8_t marker = 0;
    if (!StreamReader_read(engine, reader, &marker, 1)) return false;
    if (marker != kTestMarker) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    uint32_t count = 0;
    uint32_t realBits = 0;
    // The stream is read in sequence, so the array has to be taken between count and word.
    // readArray does that here, and its refusal ends the read.
    if (!StreamReader_align(engine, reader, 4) ||
        !StreamReader_readU32Array(engine, reader, &count, 1) || !readArray(count)) {
        return false;
    }
    r->count = count;
    if (!StreamReader_readU16Array(engine, reader, &r->word, 1) ||
        !StreamReader_align(engine, reader, 4) ||
        !StreamReader_readU32Array(engine, reader, &realBits, 1) ||
        !StreamReader_align(engine, reader, 8) ||
        !StreamReader_readElements(engine, reader, &r->wide, 8, 1)) {
        return false;
    }
    // real was read as a 32-bit integer, so a change of byte order works on plain bits; they are
    // copied into the float afterwards.
    std::memcpy(&r->real, &realBits, 4);
    return true;
}

inline bool TestResource_loadCopy(EngineHandle* engine, void* object, StreamReader* reader,
                                  uint16_t version, uint32_t size) {
    TestResource* r = static_cast<TestResource*>(object);
    if (version != kTestVersion) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    const bool ok = TestResource_read(engine, r, reader, [&](uint32_t count) {
        uint32_t bytes = 0;
        // The count comes from the stream, so it is checked, and its size in bytes worked out,
        // before memory is asked for.
        if (!StreamReader_checkArray(engine, reader, 4, count, &bytes)) return false;
        if (count == 0) return true;
        r->values = static_cast<uint32_t*>(Mem(engine)->alloc(engine, bytes, 0, 0));
        return r->values != nullptr && StreamReader_readU32Array(engine, reader, r->values, count);
    });
    // Frees an array that was taken before a later field failed. This relies on values being null
    // before the load, as construct leaves it for subtype 0.
    if (!ok) TestResource_destruct(engine, object);
    // Keeps the declared size: with size 48 and 3 values slack is 48 - 40 = 8, and
    // TestResource_storedSize gives 48 again.
    r->slack = size - TestResource_bodySize(r->count);
    return ok;
}

inline bool TestResource_loadInPlace(EngineHandle* engine, void* object, StreamReader* reader,
                                     uint16_t version, uint32_t size) {
    TestResource* r = static_cast<TestResource*>(object);
    if (version != kTestVersion) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    const bool ok = TestResource_read(engine, r, reader, [&](uint32_t count) {
        r->mapped = StreamReader_mapArray(engine, reader, 4, count);
        // A null address fails the load, for a count of 0 as well. Nothing is allocated here, so a
        // failure has nothing to undo.
        return r->mapped != nullptr;
    });
    r->slack = size - TestResource_bodySize(r->count);
    return ok;
}

inline bool TestResource_command(EngineHandle* engine, void* object, uint32_t opcode,
                                 const void* buffer, uint32_t size) {
    TestResource* r = static_cast<TestResource*>(object);
    // An array loaded in place lies in the caller's memory and cannot be grown, so appending to it
    // is refused.
    if (opcode != kTestOpAppend || size != 4 || r->header.loadedInPlace) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    // The result goes to a local first, so after a failure r->values still points at the old
    // array. With 3 values, 16 bytes are asked for and the new value goes to index 3.
    void* grown = Mem(engine)->realloc(engine, r->values, (r->count + 1) * 4, 0, 0);
    if (grown == nullptr) return false;
    r->values = static_cast<uint32_t*>(grown);
    std::memcpy(&r->values[r->count++], buffer, 4);
    return true;
}

// Property 3 of key 0 answers 0x7A.
inline int32_t TestResource_getAttribute(EngineHandle* engine, void*, uint32_t key,
                                         uint32_t property, void* out) {
    if (key != 0 || property != QR_PROP_TYPE_ID) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    // A null out asks for the size alone. The answer is the byte count 4, and -1 stands for
    // failure.
    if (out != nullptr) {
        const uint32_t v = 0x7A;
        std::memcpy(out, &v, 4);
    }
    return 4;
}

// The entries are matched by position, so their order must follow the members of ResourceClassOps.
inline const ResourceClassOps kTestResourceOps = {
    sizeof(TestResource),     TestResource_construct, TestResource_destruct,
    TestResource_loadCopy,    TestResource_loadInPlace, TestResource_version,
    TestResource_storedSize,  TestResource_store,     TestResource_command,
    TestResource_getAttribute,
};

// Puts the test class into the engine's slot of class 4.
inline void InstallTestResourceClass(EngineHandle* engine) {
    engine->services->slot[SLOT_KNOWLEDGE_RESOURCE_CLASS].table = &kTestResourceOps;
}

}  // namespace qrtest

#endif
