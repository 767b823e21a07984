// Tests of the resource manager: reference counts, attributes, creation,
// storing with its flags, the three ways of loading, and the refusal of
// truncated, overlong and wrongly tagged input. The resources are of a small
// test class (test_resource_class.h) in the slot of class 4.
#include "engine/core/resource_manager.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/support/byte_streams.h"
#include "tests/core/test_resource_class.h"
#include "tests/support/engine_fixture.h"

namespace qrtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds the test resource class to the engine of the base fixture, with helpers that go through the
// public calls. The resources they return belong to the test, which must release them.
class ResourceTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Comes after the base SetUp, because the class is installed into the services of the
        // engine created there.
        InstallTestResourceClass(engine_);
    }

    // Returns a resource with one external reference, or NULL on failure. The parameter block is a
    // local, so the resource cannot depend on it after the call.
    void* Create(uint32_t count, uint32_t slack, uint32_t seed) {
        const TestResourceParam param{count, slack, seed};
        return qrCreateResource(engine_, QR_TYPE_LEXICON, &param, sizeof(param));
    }

    // A failed store is reported but does not stop the test, and the bytes written so far are
    // returned. sinkOut also receives the sink itself, for tests that look at the separate blocks.
    Bytes Store(void* resource, uint32_t flags, ByteSink* sinkOut = nullptr) {
        ByteSink sink;
        EXPECT_TRUE(qrStoreResource(engine_, resource, ByteSink::Write, &sink, flags));
        if (sinkOut != nullptr) *sinkOut = sink;
        return sink.bytes;
    }

    uint32_t Refs(void* resource, uint32_t property) {
        // A start value that no test expects as a count, so a query that leaves the output
        // untouched shows up in the comparison.
        uint32_t v = 0xDEAD;
        // The query returns the size of the value in bytes, 4 for a count, and not the count
        // itself.
        EXPECT_EQ(4, qrGetProperty(engine_, QR_KEY_KIND_SCOPE | 2, property, resource, &v));
        return v;
    }

    // Loads by copy: the source is gone when this returns, so the resource must own everything it
    // read. piece goes to the source, so that the same bytes can be delivered in different
    // portions.
    void* LoadCopy(const Bytes& bytes, uint32_t piece = 0) {
        ByteSource source(bytes);
        source.piece = piece;
        return qrLoadResource(engine_, ByteSource::Read, &source);
    }

    static void ExpectSameContent(const void* a, const void* b) {
        const TestResource* x = static_cast<const TestResource*>(a);
        const TestResource* y = static_cast<const TestResource*>(b);
        // Stops before the loop when the counts differ, so that the shorter array is not read past
        // its end. It leaves only this helper; the calling test goes on.
        ASSERT_EQ(x->count, y->count);
        // Elements go through TestValue rather than the array member, because a resource loaded in
        // place has its values in the caller's bytes, which may be unaligned.
        for (uint32_t i = 0; i < x->count; ++i) EXPECT_EQ(TestValue(x, i), TestValue(y, i)) << i;
        EXPECT_EQ(x->word, y->word);
        EXPECT_EQ(x->real, y->real);
        EXPECT_EQ(x->wide, y->wide);
        EXPECT_EQ(x->slack, y->slack);
    }
};

// Looks at the first byte in memory of the 16-bit value 1: it is 1 when the low byte comes first
// and 0 otherwise.
bool HostIsLittleEndian() {
    const uint16_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Names the host's order explicitly. QR_STORE_HOST_ORDER must give the same bytes, which the
// storing tests check.
uint32_t HostOrderFlag() { return HostIsLittleEndian() ? QR_STORE_LITTLE_ENDIAN : QR_STORE_BIG_ENDIAN; }
uint32_t OtherOrderFlag() { return HostIsLittleEndian() ? QR_STORE_BIG_ENDIAN : QR_STORE_LITTLE_ENDIAN; }

// A page of memory whose protection the test chooses.
struct Page {
    // Declared before p on purpose: members are initialized in order of declaration, and the
    // mapping below uses size.
    size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uint8_t* p = static_cast<uint8_t*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Anything loaded in place from the page has to be released before the Page goes out of scope.
    ~Page() { munmap(p, size); }
    void Protect(int prot) { mprotect(p, size, prot); }
};

// ---- Reference counts and attributes ---------------------------------------------

TEST_F(ResourceTest, ReferenceCountsDecideDestruction) {
    // A new resource starts with one external reference, held by its creator, and no internal one.
    void* r = Create(2, 0, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(1u, Refs(r, QR_PROP_EXTERNAL_REFS));
    EXPECT_EQ(0u, Refs(r, QR_PROP_INTERNAL_REFS));
    EXPECT_TRUE(qrRetainResource(engine_, r));
    EXPECT_EQ(2u, Refs(r, QR_PROP_EXTERNAL_REFS));
    EXPECT_TRUE(qrReleaseResource(engine_, r));
    // The first release only takes the count from 2 to 1; the second reaches 0 and destroys the
    // resource.
    EXPECT_TRUE(Api(engine_)->isResource(engine_, r));
    EXPECT_TRUE(qrReleaseResource(engine_, r));
    EXPECT_FALSE(Api(engine_)->isResource(engine_, r));
    // After destruction the old pointer must be recognized as no resource, by release and retain
    // alike, and give an error code instead of a changed count.
    EXPECT_FALSE(qrReleaseResource(engine_, r));
    EXPECT_EQ(QR_ERR_INVALID_HANDLE, qrGetLastError(engine_));
    EXPECT_FALSE(qrRetainResource(engine_, r));
    EXPECT_EQ(QR_ERR_INVALID_HANDLE, qrGetLastError(engine_));
}

TEST_F(ResourceTest, InternalReferenceFreezesAndKeepsAlive) {
    const ResourceOps* ops = Service<ResourceOps>(engine_, SLOT_RESOURCES);
    void* r = Create(1, 0, 0);
    // Internal references go through the service table and are counted apart from the external
    // ones.
    ops->retainInternal(engine_, r);
    EXPECT_TRUE(qrReleaseResource(engine_, r));
    // The external count is now 0, but the one internal reference keeps the resource alive.
    ASSERT_TRUE(Api(engine_)->isResource(engine_, r));
    EXPECT_EQ(0u, Refs(r, QR_PROP_EXTERNAL_REFS));
    EXPECT_EQ(1u, Refs(r, QR_PROP_INTERNAL_REFS));
    const uint32_t value = 7;
    // Appending would change the contents under the internal holder, so it is refused as long as
    // an internal reference exists.
    EXPECT_FALSE(Api(engine_)->command(engine_, r, kTestOpAppend, &value, 4));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine_));
    // A release at 0 external references changes nothing.
    ops->release(engine_, r);
    EXPECT_TRUE(Api(engine_)->isResource(engine_, r));
    // With no external reference left, dropping the last internal one destroys the resource.
    ops->releaseInternal(engine_, r);
    EXPECT_FALSE(Api(engine_)->isResource(engine_, r));
}

TEST_F(ResourceTest, CommandReachesTheClassWhenNotFrozen) {
    void* r = Create(1, 0, 0);
    const uint32_t value = 0x11223344;
    EXPECT_TRUE(Api(engine_)->command(engine_, r, kTestOpAppend, &value, 4));
    // The command appends to the array, so the count goes from 1 to 2 and the new value stands at
    // index 1.
    EXPECT_EQ(2u, static_cast<TestResource*>(r)->count);
    EXPECT_EQ(value, static_cast<TestResource*>(r)->values[1]);
    // An ordinary local address stands for a pointer that the engine never gave out; the command
    // must be refused before it reaches a class.
    uint32_t notAResource = 0;
    EXPECT_FALSE(Api(engine_)->command(engine_, &notAResource, kTestOpAppend, &value, 4));
    EXPECT_EQ(QR_ERR_INVALID_HANDLE, qrGetLastError(engine_));
    qrReleaseResource(engine_, r);
}

TEST_F(ResourceTest, AttributeQueries) {
    void* r = Create(1, 0, 0);
    Page page;
    // Read-only is enough to provoke the refusal, because the attribute's output buffer has to be
    // writable.
    page.Protect(PROT_READ);
    uint32_t v = 0;
    // result is the size of the value, or -1 on refusal; error 0 means that no code may be left
    // behind. A NULL output is a pure size query and still answers 4.
    struct Case {
        uint32_t key;
        uint32_t property;
        void* out;
        int32_t result;
        int32_t error;
    } cases[] = {
        {QR_KEY_KIND_SCOPE | 2, QR_PROP_EXTERNAL_REFS, nullptr, 4, 0},
        {QR_KEY_KIND_SCOPE | 2, QR_PROP_EXTERNAL_REFS, page.p, -1, QR_ERR_INVALID_USER_BUFFER},
        {QR_KEY_KIND_SCOPE | 2, 22, &v, -1, QR_ERR_INVALID_VALUE},
        {QR_KEY_KIND_SCOPE | 1, QR_PROP_EXTERNAL_REFS, &v, -1, QR_ERR_INCOMPATIBLE_VALUE},
        {0, QR_PROP_TYPE_ID, &v, 4, 0},  // the class answers
        {2u << 24 | QR_TYPE_LEXICON, 5, &v, -1, QR_ERR_INVALID_VALUE},  // the class refuses
        {4u << 24 | 2, QR_PROP_EXTERNAL_REFS, &v, -1, QR_ERR_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " property " << c.property);
        // Calls the manager's own function; the same type id is asked for again through the public
        // call after the loop.
        EXPECT_EQ(c.result, Resource_getAttribute(engine_, c.key, c.property, r, c.out));
        EXPECT_EQ(c.error, qrGetLastError(engine_));
    }
    EXPECT_EQ(4, qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, r, &v));
    EXPECT_EQ(0x7Au, v);
    // The output is valid here but the handle is not a resource: &v is passed for both, and the
    // handle decides the error.
    EXPECT_EQ(-1, Resource_getAttribute(engine_, QR_KEY_KIND_SCOPE | 2, 20, &v, &v));
    EXPECT_EQ(QR_ERR_INVALID_HANDLE, qrGetLastError(engine_));
    qrReleaseResource(engine_, r);
}

// ---- Creation ------------------------------------------------------------------------

TEST_F(ResourceTest, CreationRefusals) {
    const TestResourceParam param{1, 0, 0};
    // Each row fails for a reason of its own, from the kind and class in the type id to the last
    // one, where the id is valid but the class rejects a parameter size of 3.
    struct Case {
        uint32_t typeId;
        uint32_t paramSize;
        int32_t error;
    } cases[] = {
        {QR_TYPE_RECOGNIZER, sizeof(param), QR_ERR_INVALID_VALUE},       // kind 1
        {QR_TYPE_SUBSET_KNOWLEDGE, sizeof(param), QR_ERR_INVALID_VALUE},  // class 6: no table
        {TypeId_make(0, 5, 2), sizeof(param), QR_ERR_INVALID_VALUE},     // class 5
        {QR_TYPE_RESOURCE_BUNDLE, sizeof(param), QR_ERR_INVALID_VALUE},   // empty slot 25
        {QR_TYPE_LEXICON, 3, QR_ERR_INVALID_VALUE},                      // construct refuses
    };
    // Empties a class slot first, so that the bundle row meets a slot without a table.
    engine_->services->slot[SLOT_COMPOSITE_RESOURCE_CLASS].table = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeId);
        EXPECT_EQ(nullptr, Resource_create(engine_, c.typeId, &param, c.paramSize));
        EXPECT_EQ(c.error, qrGetLastError(engine_));
        // Reading an error also removes it, so the 0 here shows that the refusal recorded exactly
        // one code.
        EXPECT_EQ(0, qrGetLastError(engine_));
    }
    // Checked once after all rows: a refused creation must give back whatever it had allocated,
    // also when the class's construct is what failed.
    EXPECT_EQ(BytesInUse(engine_), startBytes_);
}

TEST_F(ResourceTest, ClassRegistryAnswers) {
    // A copy of the same table under class 3 shows which answers depend on the class number: the
    // tag becomes 0xFEAA instead of 0xFECA, and command disappears.
    ResourceClassOps classifierLike = kTestResourceOps;
    engine_->services->slot[SLOT_CHAR_CLASSIFIER_CLASS].table = &classifierLike;
    const uintptr_t table = reinterpret_cast<uintptr_t>(&kTestResourceOps);
    // The last argument selects the answer: -1 the table itself, 0 the object size, 4 the chunk
    // tag, and from 8 on the functions. Numbers between or beyond the entries, such as 2 and 44,
    // answer 0, as does a class without a table.
    EXPECT_EQ(table, ResourceClass_query(engine_, 4, -1));
    EXPECT_EQ(sizeof(TestResource), ResourceClass_query(engine_, 4, 0));
    EXPECT_EQ(0xFECAu, ResourceClass_query(engine_, 4, 4));
    EXPECT_EQ(0xFEAAu, ResourceClass_query(engine_, 3, 4));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kTestResourceOps.construct), ResourceClass_query(engine_, 4, 8));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kTestResourceOps.command), ResourceClass_query(engine_, 4, 36));
    EXPECT_EQ(0u, ResourceClass_query(engine_, 3, 36));  // class 3 has no command
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kTestResourceOps.getAttribute), ResourceClass_query(engine_, 3, 40));
    EXPECT_EQ(0u, ResourceClass_query(engine_, 4, 44));
    EXPECT_EQ(0u, ResourceClass_query(engine_, 4, 2));
    EXPECT_EQ(0u, ResourceClass_query(engine_, 6, -1));
    engine_->services->slot[SLOT_COMPOSITE_RESOURCE_CLASS].table = nullptr;
    EXPECT_EQ(0u, ResourceClass_query(engine_, 7, 0));
}

// ---- Storing ---------------------------------------------------------------------------

// The stored bytes of Create(2, 3, 0): values {0, 0x10203}, word 0xA1B2,
// real 1.5, wide -2.25, three bytes of filler.
const Bytes kLittleEndianFixture = {
    0xCA, 0xFE, 0x03, 0x00, 0x23, 0x00, 0x00, 0x00,  // tag, version 3, size 35
    0x5A, 0x00, 0x00, 0x00,                          // marker, zeros to 4
    0x02, 0x00, 0x00, 0x00,                          // count
    0x00, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00,  // values
    0xB2, 0xA1, 0x00, 0x00,                          // word, zeros to 4
    0x00, 0x00, 0xC0, 0x3F,                          // real
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0,  // wide (position 32: no padding)
    0xFF, 0xFF, 0xFF,                                // filler
};
// The layout is the same as above and only the bytes within each number are reversed. The size of
// 35 is 4 for the marker with its zeros, 4 count, 8 values, 4 word, 4 real, 8 wide and 3 filler;
// the 8 header bytes are not counted.
const Bytes kBigEndianFixture = {
    0xFE, 0xCA, 0x00, 0x03, 0x00, 0x00, 0x00, 0x23,
    0x5A, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03,
    0xA1, 0xB2, 0x00, 0x00,
    0x3F, 0xC0, 0x00, 0x00,
    0xC0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF,
};

TEST_F(ResourceTest, StoredBytesInEachOrder) {
    void* r = Create(2, 3, 0);
    EXPECT_EQ(kLittleEndianFixture, Store(r, QR_STORE_LITTLE_ENDIAN));
    EXPECT_EQ(kBigEndianFixture, Store(r, QR_STORE_BIG_ENDIAN));
    // The host-order flag must not give a third format, only the one of the two that matches the
    // machine.
    EXPECT_EQ(HostIsLittleEndian() ? kLittleEndianFixture : kBigEndianFixture,
              Store(r, QR_STORE_HOST_ORDER));
    // The raw bit is for the classes alone.
    EXPECT_EQ(kLittleEndianFixture, Store(r, QR_STORE_LITTLE_ENDIAN | QR_STORE_RAW));
    qrReleaseResource(engine_, r);
}

TEST_F(ResourceTest, StoreRefusals) {
    void* r = Create(2, 0, 0);
    ByteSink sink;
    // An invalid flags value is refused before the first call of the sink, so the destination is
    // left untouched.
    EXPECT_FALSE(qrStoreResource(engine_, r, ByteSink::Write, &sink, 3));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, qrGetLastError(engine_));
    EXPECT_TRUE(sink.calls.empty());

    // A class that cannot store the resource and says nothing: a code all
    // the same, and nothing written.
    static_cast<TestResource*>(r)->storedSizeOverride = 0xFFFFFFFFu;
    EXPECT_FALSE(qrStoreResource(engine_, r, ByteSink::Write, &sink, 0));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine_));
    // The manager adds a code only once, so the second read finds none.
    EXPECT_EQ(0, qrGetLastError(engine_));
    EXPECT_TRUE(sink.calls.empty());

    // A declared size below the body: overrun, no filler.
    static_cast<TestResource*>(r)->storedSizeOverride = 4;
    EXPECT_FALSE(qrStoreResource(engine_, r, ByteSink::Write, &sink, 0));
    // The raw list is newest first and still holds the internal code; the public call reports that
    // same overrun as a general I/O failure.
    EXPECT_EQ(ERR_CHUNK_OVERRUN, RawErrors(engine_).front());
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    // 0 switches the override off, so that the next check fails because of its handle alone.
    static_cast<TestResource*>(r)->storedSizeOverride = 0;

    EXPECT_FALSE(qrStoreResource(engine_, &sink, ByteSink::Write, &sink, 0));
    EXPECT_EQ(QR_ERR_INVALID_HANDLE, qrGetLastError(engine_));
    qrReleaseResource(engine_, r);
}

TEST_F(ResourceTest, ShortWriteFailsWithACode) {
    void* r = Create(2, 3, 0);
    // The chunk is 43 bytes, 8 of header and 35 of body: 0 fails on the first write, 5 inside the
    // header and 42 on the last filler byte.
    for (int64_t limit : {0, 5, 42}) {
        SCOPED_TRACE(limit);
        ByteSink sink;
        sink.acceptLimit = limit;
        EXPECT_FALSE(qrStoreResource(engine_, r, ByteSink::Write, &sink, 0));
        EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
        // One failed store can leave several codes; they are removed so that the next limit is
        // judged by its own.
        DrainErrors();
    }
    qrReleaseResource(engine_, r);
}

TEST_F(ResourceTest, BlockLimitCutsTheOutput) {
    void* r = Create(3, 5, 2);
    ByteSink sink;
    const Bytes whole = Store(r, HostOrderFlag());
    // The block limit travels in the flags, shifted above the order bits.
    const Bytes blocked = Store(r, HostOrderFlag() | 16u << QR_STORE_BLOCK_SHIFT, &sink);
    // Cutting into blocks changes only how the bytes are delivered; joined together they equal the
    // uncut output.
    EXPECT_EQ(whole, blocked);
    const auto blocks = sink.NonEmptyBlocks();
    // The chunk is at least 49 bytes long, so blocks of at most 16 have to be more than two.
    EXPECT_GT(blocks.size(), 2u);
    for (const auto& b : blocks) EXPECT_LE(b.size(), 16u);
    // A limit below the longest single write fails with the block code.
    EXPECT_FALSE(qrStoreResource(engine_, r, ByteSink::Write, &sink, HostOrderFlag() | 8u << 3));
    EXPECT_EQ(ERR_BLOCK_LIMIT, RawErrors(engine_).front());
    DrainErrors();
    // The boundary call must answer 0.
    ByteSink refusing;
    // Makes the sink answer a block boundary with 1, which must fail the store even though no data
    // was refused.
    refusing.zeroAnswer = 1;
    EXPECT_FALSE(qrStoreResource(engine_, r, ByteSink::Write, &refusing, 16u << 3));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    DrainErrors();
    qrReleaseResource(engine_, r);
}

// ---- Loading back ------------------------------------------------------------------------

// Copies bytes to offset `offset` of a fresh buffer and returns a pointer.
struct OffsetBuffer {
    // The 8 spare bytes leave room to shift the data; the tests use offsets 0 to 3.
    std::vector<uint8_t> storage;
    // Points into the heap memory of storage. Moving the object keeps that memory and so keeps p
    // valid, as when a vector of these grows; a copy would still point into the source's storage.
    uint8_t* p;
    OffsetBuffer(const Bytes& bytes, size_t offset) : storage(bytes.size() + 8) {
        // The storage is at least 8-aligned (operator new).
        p = storage.data() + offset;
        std::memcpy(p, bytes.data(), bytes.size());
    }
};

// Combines three orders and three block limits, and loads each result by copy in several portions,
// from one buffer, and from the writer's own blocks.
TEST_F(ResourceTest, RoundTripsInEveryOrderAndShape) {
    const uint32_t orders[] = {QR_STORE_HOST_ORDER, QR_STORE_BIG_ENDIAN, QR_STORE_LITTLE_ENDIAN};
    const uint32_t limits[] = {0, 16, 40};
    void* original = Create(3, 5, 7);
    for (uint32_t order : orders) {
        for (uint32_t limit : limits) {
            SCOPED_TRACE(testing::Message() << "order " << order << " limit " << limit);
            ByteSink sink;
            const Bytes bytes = Store(original, order | limit << QR_STORE_BLOCK_SHIFT, &sink);
            // True for the host's order under either name; only these bytes can be loaded in
            // place.
            const bool hostOrder = order == QR_STORE_HOST_ORDER || order == HostOrderFlag();

            for (uint32_t piece : {0u, 1u, 7u}) {
                void* copy = LoadCopy(bytes, piece);
                ASSERT_NE(copy, nullptr);
                ExpectSameContent(original, copy);
                // A copy load must own its data, whatever the byte order was.
                EXPECT_EQ(0u, static_cast<ResourceHeader*>(copy)->loadedInPlace);
                EXPECT_EQ(1u, Refs(copy, QR_PROP_EXTERNAL_REFS));
                // Stored again in the same order, the bytes are the same.
                EXPECT_EQ(bytes, Store(copy, order));
                qrReleaseResource(engine_, copy);
            }

            // Offsets 1 to 3 misalign the fields in memory, so padding has to follow the position
            // in the chunk and not the address.
            for (size_t offset = 0; offset < 4; ++offset) {
                OffsetBuffer buffer(bytes, offset);
                void* mapped = qrLoadResourceFromMemory(engine_, buffer.p,
                                                        static_cast<uint32_t>(bytes.size()));
                // Loading in place cannot swap bytes, because the values stay in the caller's
                // memory. The refusal leaves exactly one code, and the block load is skipped as it
                // would meet the same bytes.
                if (!hostOrder) {
                    EXPECT_EQ(nullptr, mapped);
                    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine_));
                    EXPECT_EQ(0, qrGetLastError(engine_));
                    continue;
                }
                ASSERT_NE(mapped, nullptr);
                EXPECT_EQ(1u, static_cast<ResourceHeader*>(mapped)->loadedInPlace);
                ExpectSameContent(original, mapped);
                const TestResource* t = static_cast<const TestResource*>(mapped);
                // Proves that the values were not copied: the array pointer lies inside the
                // caller's buffer. The resource is therefore released before the buffer goes away.
                EXPECT_TRUE(t->mapped >= buffer.p && t->mapped < buffer.p + bytes.size());
                qrReleaseResource(engine_, mapped);

                // The writer's blocks, each at its own offset.
                const auto blocks = sink.NonEmptyBlocks();
                // Owns the memory that pointers refers to, so it has to live until fromBlocks is
                // released.
                std::vector<OffsetBuffer> copies;
                for (const auto& b : blocks) copies.emplace_back(b, offset);
                std::vector<const void*> pointers;
                std::vector<uint32_t> sizes;
                for (size_t i = 0; i < blocks.size(); ++i) {
                    pointers.push_back(copies[i].p);
                    sizes.push_back(static_cast<uint32_t>(blocks[i].size()));
                }
                // The blocks come from the same store, so the writer must cut only where the
                // in-place reader can go on, never inside the array.
                void* fromBlocks = qrLoadResourceFromBlocks(engine_, pointers.data(), sizes.data(),
                                                            static_cast<uint32_t>(blocks.size()));
                ASSERT_NE(fromBlocks, nullptr);
                ExpectSameContent(original, fromBlocks);
                qrReleaseResource(engine_, fromBlocks);
            }
        }
    }
    qrReleaseResource(engine_, original);
}

// The cut after 5 bytes falls inside the size field at bytes 4 to 7. The reader has to join a
// small field over the boundary, while the value array lies whole in the second block.
TEST_F(ResourceTest, BlockReaderMovesToALongerLaterBlock) {
    void* original = Create(2, 0, 1);
    const Bytes bytes = Store(original, HostOrderFlag());
    // A first block of 5 bytes and a second one with all the rest.
    const Bytes first(bytes.begin(), bytes.begin() + 5);
    const Bytes rest(bytes.begin() + 5, bytes.end());
    const void* blocks[] = {first.data(), rest.data()};
    const uint32_t sizes[] = {5, static_cast<uint32_t>(rest.size())};
    void* r = qrLoadResourceFromBlocks(engine_, blocks, sizes, 2);
    ASSERT_NE(r, nullptr);
    ExpectSameContent(original, r);
    qrReleaseResource(engine_, r);
    qrReleaseResource(engine_, original);
}

// Loading, reading and releasing must not write to the caller's bytes; a write to the protected
// page would end the program.
TEST_F(ResourceTest, LoadsInPlaceFromReadOnlyMemory) {
    void* original = Create(2, 0, 1);
    const Bytes bytes = Store(original, HostOrderFlag());
    Page page;
    // The chunk ends exactly at the end of the page.
    uint8_t* data = page.p + page.size - bytes.size();
    std::memcpy(data, bytes.data(), bytes.size());
    // Only after the copy, which still needs to write to the page.
    page.Protect(PROT_READ);
    const Bytes head(bytes.begin(), bytes.begin() + 12);
    // Two blocks that touch in memory, cut at 12: after the 8 header bytes and the 4 of the
    // marker, just before the count.
    const void* blocks[] = {data, data + 12};
    const uint32_t sizes[] = {12, static_cast<uint32_t>(bytes.size() - 12)};
    void* r = qrLoadResourceFromBlocks(engine_, blocks, sizes, 2);
    ASSERT_NE(r, nullptr);
    ExpectSameContent(original, r);
    qrReleaseResource(engine_, r);
    r = qrLoadResourceFromMemory(engine_, data, static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(r, nullptr);
    qrReleaseResource(engine_, r);
    qrReleaseResource(engine_, original);
}

// An array cut by a block boundary cannot be mapped in place.
TEST_F(ResourceTest, ArrayAcrossBlocksIsRefusedInPlace) {
    void* original = Create(2, 0, 1);
    const Bytes bytes = Store(original, HostOrderFlag());
    // The two values occupy bytes 16 to 23, so the cut at 20 leaves one in each block and no
    // single pointer could cover the array.
    const Bytes first(bytes.begin(), bytes.begin() + 20);  // inside the values
    const Bytes rest(bytes.begin() + 20, bytes.end());
    const void* blocks[] = {first.data(), rest.data()};
    const uint32_t sizes[] = {20, static_cast<uint32_t>(rest.size())};
    EXPECT_EQ(nullptr, qrLoadResourceFromBlocks(engine_, blocks, sizes, 2));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    qrReleaseResource(engine_, original);
}

// ---- Refused input -------------------------------------------------------------------------

TEST_F(ResourceTest, EveryTruncationIsRefused) {
    void* original = Create(3, 4, 5);
    for (uint32_t order : {HostOrderFlag(), OtherOrderFlag()}) {
        const Bytes bytes = Store(original, order);
        // Runs from the empty input to one byte short, so the cuts fall in the header, in every
        // field, in the padding and in the filler, which must also be complete.
        for (size_t n = 0; n < bytes.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "order " << order << " prefix " << n);
            EXPECT_EQ(nullptr, LoadCopy(Bytes(bytes.begin(), bytes.begin() + n)));
            EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
            DrainErrors();
            // The in-place check is made for the host's order only, since the other order is
            // refused with a different code, and not for n = 0, where an empty vector may have no
            // data pointer.
            if (order != HostOrderFlag() || n == 0) continue;
            // An exact-size copy, so that the sanitizer sees any read past it.
            const Bytes prefix(bytes.begin(), bytes.begin() + n);
            // The buffer is valid but shorter than the size its header declares, so the load has
            // to go by the length passed in.
            EXPECT_EQ(nullptr, qrLoadResourceFromMemory(engine_, prefix.data(),
                                                        static_cast<uint32_t>(n)));
            EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
            DrainErrors();
        }
    }
    qrReleaseResource(engine_, original);
}

TEST_F(ResourceTest, WrongTagsAreRefused) {
    void* original = Create(1, 0, 0);
    const Bytes bytes = Store(original, QR_STORE_LITTLE_ENDIAN);
    // An unclaimed chunk is still ended by the copy load, which skips its
    // declared size; read in the other order that size is far too long.
    struct Case {
        // Replace the two tag bytes at the start of a chunk that is otherwise correct, so the tag
        // alone decides the outcome.
        uint8_t first, second;
        std::vector<int32_t> rawCopy;     // newest first
        // Kept apart from the copy load's list because an in-place load does not go on to skip the
        // refused chunk, so it adds no I/O failure from a wrong size.
        std::vector<int32_t> rawInPlace;
    } cases[] = {
        {0xFE, 0xFE, {ERR_BAD_CHUNK_TAG}, {ERR_BAD_CHUNK_TAG}},
        {0x12, 0x34, {ERR_BAD_CHUNK_TAG}, {ERR_BAD_CHUNK_TAG}},
        {0xAB, 0xFE,  // unclaimed 0xFEAB
         {QR_ERR_INVALID_OPERATION, ERR_BAD_CHUNK_TAG},
         {QR_ERR_INVALID_OPERATION, ERR_BAD_CHUNK_TAG}},
        {0xFE, 0xAB,  // the same in the other order
         {QR_ERR_IO_FAILURE, QR_ERR_INVALID_OPERATION, ERR_BAD_CHUNK_TAG},
         {QR_ERR_INVALID_OPERATION, ERR_BAD_CHUNK_TAG}},
    };
    if (!HostIsLittleEndian()) std::swap(cases[2], cases[3]);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.first) << " " << int(c.second));
        Bytes patched = bytes;
        patched[0] = c.first;
        patched[1] = c.second;
        EXPECT_EQ(nullptr, LoadCopy(patched));
        // Compares the whole list and not just the newest code, so an extra or missing error on
        // the way out is noticed too.
        EXPECT_EQ(c.rawCopy, RawErrors(engine_));
        DrainErrors();
        EXPECT_EQ(nullptr, qrLoadResourceFromMemory(engine_, patched.data(),
                                                    static_cast<uint32_t>(patched.size())));
        EXPECT_EQ(c.rawInPlace, RawErrors(engine_));
        DrainErrors();
    }
    Bytes unclaimed = bytes;
    unclaimed[0] = 0xAB;
    EXPECT_EQ(nullptr, LoadCopy(unclaimed));
    // The public view of the same failure: each read takes the newest code, and the internal tag
    // error beneath it comes out as an I/O failure.
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine_));
    EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
    qrReleaseResource(engine_, original);
}

TEST_F(ResourceTest, OverlongAndOversizedContentIsRefused) {
    void* original = Create(2, 0, 0);
    // Stored in the host's order, so that patch32 can write plain host integers into it.
    const Bytes bytes = Store(original, HostOrderFlag());
    const uint32_t body = TestResource_bodySize(2);
    // Takes the bytes by value, so every case starts from an intact chunk. Offset 4 is the
    // declared size and offset 12 the count.
    auto patch32 = [](Bytes b, size_t at, uint32_t v) {
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // 0x40000001 values of 4 bytes make 0x100000004 bytes, which cut to 32 bits is 4 and would
    // look like a tiny array. The count of 1000 does not overflow but needs 4000 bytes that the
    // chunk does not have.
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t raw;
    } cases[] = {
        // The body runs past its declared size.
        {"declared size short", patch32(bytes, 4, body - 4), ERR_CHUNK_OVERRUN},
        // A count whose byte size does not fit in 32 bits.
        {"count overflows", patch32(bytes, 12, 0x40000001u), QR_ERR_IO_FAILURE},
        // A count beyond the chunk: refused before anything is allocated.
        {"count beyond chunk", patch32(bytes, 12, 1000), QR_ERR_IO_FAILURE},
        // A declared size beyond the data.
        {"declared size long", patch32(bytes, 4, body + 1), QR_ERR_IO_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t allocsBefore = Stat(engine_, QR_PROP_ALLOC_COUNT);
        EXPECT_EQ(nullptr, LoadCopy(c.bytes));
        // The raw code separates an overrun of the declared size from the other failures; publicly
        // they are all I/O failures.
        EXPECT_EQ(c.raw, RawErrors(engine_).front());
        EXPECT_EQ(QR_ERR_IO_FAILURE, qrGetLastError(engine_));
        DrainErrors();
        // A limit on the number of allocations a refused load may make, checked for each damaged
        // chunk.
        EXPECT_LT(Stat(engine_, QR_PROP_ALLOC_COUNT) - allocsBefore, 8u);
        EXPECT_EQ(nullptr, qrLoadResourceFromMemory(engine_, c.bytes.data(),
                                                    static_cast<uint32_t>(c.bytes.size())));
        EXPECT_EQ(c.raw, RawErrors(engine_).front());
        DrainErrors();
    }
    qrReleaseResource(engine_, original);
}

TEST_F(ResourceTest, BundleMemberInTheOtherOrderIsRefusedInPlace) {
    void* original = Create(2, 0, 0);
    const ResourceOps* ops = Service<ResourceOps>(engine_, SLOT_RESOURCES);
    for (uint32_t order : {HostOrderFlag(), OtherOrderFlag()}) {
        const Bytes bytes = Store(original, order);
        // Sets up the reader by hand and calls the service's in-place load directly, so the order
        // check is tested below the public call.
        StreamReader reader;
        ASSERT_TRUE(StreamReader_initBlock(engine_, &reader, bytes.data(),
                                           static_cast<uint32_t>(bytes.size())));
        void* member = ops->loadInPlace(engine_, &reader);
        // Freed before the member is used: the resource needs the caller's bytes, which last to
        // the end of the round, but not the reader.
        StreamReader_freeBlocks(engine_, &reader);
        if (order == HostOrderFlag()) {
            ASSERT_NE(member, nullptr);
            EXPECT_EQ(1u, static_cast<ResourceHeader*>(member)->loadedInPlace);
            qrReleaseResource(engine_, member);
        } else {
            EXPECT_EQ(nullptr, member);
            EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine_));
        }
    }
    qrReleaseResource(engine_, original);
}

// ---- Engine tear-down -----------------------------------------------------------------------

TEST(ResourceTearDown, DestroyingTheEngineDestroysLiveResources) {
    // Blocks the host has handed out before the engine exists; the same number at the end means
    // that nothing was leaked.
    const int64_t hostBefore = Host().liveBlocks;
    PlatformTable platform{ToolStyleRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(engine, nullptr);
    InstallTestResourceClass(engine);
    const TestResourceParam param{4, 0, 1};
    void* r = qrCreateResource(engine, QR_TYPE_LEXICON, &param, sizeof(param));
    ASSERT_NE(r, nullptr);
    ByteSink sink;
    ASSERT_TRUE(qrStoreResource(engine, r, ByteSink::Write, &sink, 0));
    ByteSource source(sink.bytes);
    void* copy = qrLoadResource(engine, ByteSource::Read, &source);
    ASSERT_NE(copy, nullptr);
    // Leaves the two resources with different references, two external on the copy and an internal
    // one on r, so that no count is at 0 at the end.
    qrRetainResource(engine, copy);
    Service<ResourceOps>(engine, SLOT_RESOURCES)->retainInternal(engine, r);
    // Nothing is released first: tear-down has to destroy the resources regardless of their
    // counts.
    qrDestroyEngine(engine);
    EXPECT_EQ(hostBefore, Host().liveBlocks);
}

// ---- Memory failures -------------------------------------------------------------------------

// Runs op with the nth allocation failing, for n = 1, 2, ... until op
// succeeds; every failure must leave error 1 as the newest code.
template <typename Op>
void FailEachAllocation(EngineTest* test, EngineHandle* engine, Op op) {
    // The upper bound turns an op that can never succeed into a reported failure instead of an
    // endless loop.
    for (int64_t n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        // Set again in each round, so that n counts from the start of this op.
        FailAllocationAt(n);
        const bool ok = op();
        // Switched off before anything else, so that the checks and the rest of the test can
        // allocate normally.
        FailAllocationAt(0);
        // For an op that fails whenever an allocation does, success means that n has passed its
        // last allocation and every earlier one has been tried.
        if (ok) return;
        EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine));
        // Removes the older codes as well, so that the next round's newest code is its own.
        while (qrGetLastError(engine) != 0) {
        }
        (void)test;
    }
    ADD_FAILURE() << "never succeeded";
}

TEST_F(ResourceTest, EveryAllocationOfStoreAndLoadCanFail) {
    void* original = Create(3, 2, 9);
    for (uint32_t order : {HostOrderFlag(), OtherOrderFlag()}) {
        SCOPED_TRACE(order);
        // Filled by the round that succeeds; the load sweeps below depend on it, so the store
        // sweep has to come first.
        Bytes stored;
        FailEachAllocation(this, engine_, [&] {
            // A new sink for each attempt, so that bytes from a failed store do not end up in
            // front of the complete ones.
            ByteSink sink;
            const bool ok = qrStoreResource(engine_, original, ByteSink::Write, &sink, order);
            if (ok) stored = sink.bytes;
            return ok;
        });
        FailEachAllocation(this, engine_, [&] {
            void* r = LoadCopy(stored);
            // The successful round must not leave a resource behind; in the failed ones there is
            // none to release.
            if (r != nullptr) qrReleaseResource(engine_, r);
            return r != nullptr;
        });
        // Bytes in the other order are refused in place whatever the allocations do, so that sweep
        // would never succeed.
        if (order != HostOrderFlag()) continue;
        FailEachAllocation(this, engine_, [&] {
            void* r = qrLoadResourceFromMemory(engine_, stored.data(),
                                               static_cast<uint32_t>(stored.size()));
            if (r != nullptr) qrReleaseResource(engine_, r);
            return r != nullptr;
        });
    }
    // Creation does not depend on a byte order, so one sweep outside the loop is enough.
    FailEachAllocation(this, engine_, [&] {
        void* r = Create(4, 0, 0);
        if (r != nullptr) qrReleaseResource(engine_, r);
        return r != nullptr;
    });
    qrReleaseResource(engine_, original);
}

}  // namespace
}  // namespace qrtest
