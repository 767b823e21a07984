// Tests of the property registry: registration order and duplicates,
// removal by owner, growth, and the checks of set and get.
#include "engine/core/property_registry.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace qrtest {
namespace {

// An object with a u32 value per property; the property table is chosen per
// instance.
struct Holder {
    // Must stay the first member: the tests pass a Holder's own address as the object, so the
    // class pointer has to be found at its start.
    Object object;
    // Handed out by Table, with count as its length from Count; the tables below are static
    // constants, so a Holder only borrows them.
    const PropertyRecord* records;
    uint32_t count;
    // Indexed by the template argument of Set and Get, not by property id: in kTableA id 9 uses
    // slot 0 and id 5 uses slot 1.
    uint32_t values[8];
    // The raw pointer of the latest set, so that a test can tell a NULL that reached the record
    // from one that was answered earlier.
    const void* lastSetArgument;
};

// Common body of the Set instances. A NULL value stores 100 + index, which differs from the
// starting values 1 to 8, so a restored default can be told from an untouched slot.
bool SetValue(uint32_t index, EngineHandle*, void* object, const void* value) {
    Holder* h = static_cast<Holder*>(object);
    h->lastSetArgument = value;
    if (value == nullptr) {
        h->values[index] = 100 + index;  // the default
    } else {
        std::memcpy(&h->values[index], value, 4);
    }
    return true;
}
// A property record holds plain function pointers without an index argument, so the slot is fixed
// at compile time, one instance per slot.
template <uint32_t I>
bool Set(EngineHandle* e, void* o, const void* v) { return SetValue(I, e, o, v); }
template <uint32_t I>
bool Get(EngineHandle*, void* object, void* out) {
    std::memcpy(out, &static_cast<Holder*>(object)->values[I], 4);
    return true;
}
// Writes only the first byte of an 8-byte value.
bool GetShort(EngineHandle*, void*, void* out) {
    // Leaves bytes 1 to 7 alone although its record declares 8, so what the caller finds there
    // shows what the registry did before the call.
    static_cast<uint8_t*>(out)[0] = 0x5C;
    return true;
}

uint32_t Count(EngineHandle*, void* object) { return static_cast<Holder*>(object)->count; }
const PropertyRecord* Table(EngineHandle*, void* object) {
    return static_cast<Holder*>(object)->records;
}
const PropertyListInterface kList = {Count, Table};
// Answers for the property list alone; NULL for other numbers means that the object does not offer
// that interface.
const void* GetInterface(EngineHandle*, void*, uint32_t number) {
    return number == INTERFACE_PROPERTY_LIST ? &kList : nullptr;
}
const ClassDescriptor kHolderClass = {sizeof(Holder), &kRootClass, Object_rootInit,
                                      Object_rootFini, GetInterface};
// The last entry is NULL, so an object of this class offers no property list even when its records
// and count are filled in.
const ClassDescriptor kPlainClass = {sizeof(Holder), &kRootClass, Object_rootInit,
                                     Object_rootFini, nullptr};

// Deliberately not in id order. 0x80000000 must sort last, which holds only for an unsigned
// comparison; a signed one would put it before 5.
const PropertyRecord kTableA[] = {
    {9, 4, Set<0>, Get<0>}, {5, 4, Set<1>, Get<1>}, {0x80000000u, 4, Set<2>, Get<2>}};
// Id 5 is also in kTableA but on a different slot, so the value read back tells which object
// answered. Id 7 declares 8 bytes with a getter that writes one.
const PropertyRecord kTableB[] = {{5, 4, Set<0>, Get<0>}, {7, 8, Set<1>, GetShort}};

// Fills slot i with i + 1, so that the slots differ from one another and from zero. The caller
// keeps the returned object alive while it is registered.
Holder MakeHolder(const ClassDescriptor* cls, const PropertyRecord* records, uint32_t count) {
    Holder h{};
    h.object.cls = cls;
    h.records = records;
    h.count = count;
    for (uint32_t i = 0; i < 8; ++i) h.values[i] = i + 1;
    return h;
}

// Gives each test an empty registry of its own, separate from any that the engine keeps, reached
// through the engine's service table.
class PropertyRegistryTest : public EngineTest {
protected:
    void SetUp() override {
        // The base class goes first, because the service lookup and init need engine_.
        EngineTest::SetUp();
        ops_ = Service<PropertyRegistryOps>(engine_, SLOT_PROPERTIES);
        ASSERT_NE(ops_, nullptr);
        ops_->init(engine_, &registry_);
    }
    void TearDown() override {
        // The registry is freed while the engine still exists, since free takes the engine as an
        // argument.
        ops_->free(engine_, &registry_);
        EngineTest::TearDown();
    }
    // Lists the ids in the order of the entries, so that a comparison checks the sorting as well
    // as the contents.
    std::vector<uint32_t> Ids() const {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < registry_.count; ++i) ids.push_back(registry_.entries[i].record->id);
        return ids;
    }
    const PropertyRegistryOps* ops_ = nullptr;
    PropertyRegistry registry_{};
};

// Registering b succeeds although its id 5 is taken: the five records of the two tables give four
// entries, and the duplicate is passed over without an error.
TEST_F(PropertyRegistryTest, FirstOwnerKeepsADuplicateId) {
    Holder a = MakeHolder(&kHolderClass, kTableA, 3);
    Holder b = MakeHolder(&kHolderClass, kTableB, 2);
    ASSERT_TRUE(ops_->registerObject(engine_, &registry_, &a));
    ASSERT_TRUE(ops_->registerObject(engine_, &registry_, &b));
    EXPECT_EQ((std::vector<uint32_t>{5, 7, 9, 0x80000000u}), Ids());
    uint32_t v = 0;
    ASSERT_TRUE(ops_->get(engine_, &registry_, 5, &v));
    // Slot 1 of a holds 2, while id 5 of b would have read slot 0 and given 1.
    EXPECT_EQ(a.values[1], v);
    // Removal goes by owner, not by id: b also lists 5, but that entry belongs to a and stays, so
    // only 7 leaves.
    ops_->unregisterObject(engine_, &registry_, &b);
    EXPECT_EQ((std::vector<uint32_t>{5, 9, 0x80000000u}), Ids());
    ops_->unregisterObject(engine_, &registry_, &a);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(PropertyRegistryTest, ObjectWithoutPropertiesAddsNothing) {
    Holder plain = MakeHolder(&kPlainClass, kTableA, 3);
    EXPECT_TRUE(ops_->registerObject(engine_, &registry_, &plain));
    EXPECT_EQ(0u, registry_.count);
    // Unregistering an object that owns no entries must be harmless.
    ops_->unregisterObject(engine_, &registry_, &plain);
}

TEST_F(PropertyRegistryTest, CapacityGrowsByHalves) {
    // Static because the entries keep pointers to the records, and the registry is freed in
    // TearDown, after the test body has returned.
    static PropertyRecord records[9];
    // The ids fall from 20 to 12, so that inserting each one at position 0 keeps the entries in
    // ascending order, as the search needs.
    for (uint32_t i = 0; i < 9; ++i) records[i] = {20 - i, 4, Set<0>, Get<0>};
    std::vector<uint32_t> capacities;
    for (uint32_t i = 0; i < 9; ++i) {
        ASSERT_TRUE(PropertyRegistry_insertAt(engine_, &registry_, 0, &records[i], nullptr));
        capacities.push_back(registry_.capacity);
    }
    // A full table grows by half its capacity, but by at least one: 1 and 2 and 3 each gain 1,
    // then 4 + 2 = 6 and 6 + 3 = 9.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 6, 6, 9, 9, 9}), capacities);
    uint32_t position = 99;
    EXPECT_TRUE(PropertyRegistry_find(&registry_, 15, &position));
    // The sorted ids are 12 to 20, so 15 stands at position 3. For a missing id the position is
    // where it would be inserted: 100 belongs after all nine.
    EXPECT_EQ(3u, position);
    EXPECT_FALSE(PropertyRegistry_find(&registry_, 100, &position));
    EXPECT_EQ(9u, position);
    ops_->clear(engine_, &registry_);
    EXPECT_EQ(0u, registry_.count);
    // Clearing drops the entries but keeps the allocated room for later registrations.
    EXPECT_EQ(9u, registry_.capacity);
}

TEST_F(PropertyRegistryTest, GrowthFailureKeepsEarlierRecords) {
    Holder a = MakeHolder(&kHolderClass, kTableA, 3);
    // The table is registered in its own order, 9, 5, 0x80000000, and each of the three needs a
    // growth from an empty registry, so the last record is the one that fails.
    FailAllocationAt(3);  // the third growth: from 2 to 3 entries
    EXPECT_FALSE(ops_->registerObject(engine_, &registry_, &a));
    FailAllocationAt(0);
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
    // A failed registration is not rolled back: the two records added before the failure stay, in
    // sorted order.
    EXPECT_EQ((std::vector<uint32_t>{5, 9}), Ids());
    EXPECT_EQ(2u, registry_.capacity);
}

TEST_F(PropertyRegistryTest, SetAndGetChecks) {
    Holder a = MakeHolder(&kHolderClass, kTableA, 3);
    Holder b = MakeHolder(&kHolderClass, kTableB, 2);
    ASSERT_TRUE(ops_->registerObject(engine_, &registry_, &a));
    ASSERT_TRUE(ops_->registerObject(engine_, &registry_, &b));

    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // With no access at all, one page serves both directions: get needs a buffer it can write and
    // set needs one it can read.
    uint8_t* page = static_cast<uint8_t*>(
        mmap(nullptr, pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    uint32_t v = 0;
    // Id 6 lies between the registered 5 and 7, so the search must report a miss and not the
    // neighbour it stops at. NULL is refused for get only; for set it has a meaning, tested below.
    struct Case {
        bool isSet;
        uint32_t id;
        void* buffer;
        int32_t error;
    } cases[] = {
        {false, 6, &v, QR_ERR_INVALID_VALUE},
        {true, 6, &v, QR_ERR_INVALID_VALUE},
        {false, 9, nullptr, QR_ERR_INVALID_USER_BUFFER},
        {false, 9, page, QR_ERR_INVALID_USER_BUFFER},
        {true, 9, page, QR_ERR_INVALID_USER_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.isSet << " " << c.id);
        const bool ok = c.isSet ? ops_->set(engine_, &registry_, c.id, c.buffer)
                                : ops_->get(engine_, &registry_, c.id, c.buffer);
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.error, qrGetLastError(engine_));
    }
    munmap(page, pageSize);

    // NULL restores the default, without a probe, and reaches the record.
    a.lastSetArgument = &v;
    EXPECT_TRUE(ops_->set(engine_, &registry_, 9, nullptr));
    EXPECT_EQ(nullptr, a.lastSetArgument);
    // Id 9 is on slot 0, so its default is 100 + 0.
    EXPECT_EQ(100u, a.values[0]);
    const uint32_t nine = 0x99;
    EXPECT_TRUE(ops_->set(engine_, &registry_, 9, &nine));
    EXPECT_TRUE(ops_->get(engine_, &registry_, 9, &v));
    EXPECT_EQ(0x99u, v);

    // The whole value is cleared before a get that writes less.
    uint8_t out[8];
    std::memset(out, 0xAA, sizeof out);
    // Id 7 belongs to b and declares 8 bytes; its getter writes only 0x5C, so the other seven must
    // have changed from 0xAA to 0 before the getter ran.
    EXPECT_TRUE(ops_->get(engine_, &registry_, 7, out));
    EXPECT_EQ((std::vector<uint8_t>{0x5C, 0, 0, 0, 0, 0, 0, 0}), std::vector<uint8_t>(out, out + 8));
}

}  // namespace
}  // namespace qrtest
