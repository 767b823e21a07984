// Tests of the class system: creation, construction in place, destruction,
// type tests, and the order of init and fini along a class chain.
#include "engine/core/object_model.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/engine_fixture.h"

namespace qrtest {
namespace {

// A log of init and fini calls, kept by the objects' own field.
struct Base {
    // Must stay first: the same address is used as the object, as a Base and, in Derived, as the
    // whole instance.
    Object object;
    std::string* log;
    // Released by Base_fini, so a fini that is skipped or run twice shows in the allocation
    // counts.
    void* owned;  // acquired by Base's init
};
struct Derived {
    // Comes first so that Base_init and Base_fini can work on a Derived through the same pointer.
    Base base;
    int value;
};

// Handed on unchanged along the chain, so each init reads the part it needs from the same
// argument.
struct InitArg {
    std::string* log;
    bool derivedFails;
};

bool Base_init(EngineHandle* engine, void* object, const void* arg) {
    if (!Object_rootInit(engine, object, arg)) return false;
    Base* b = static_cast<Base*>(object);
    b->log = static_cast<const InitArg*>(arg)->log;
    b->owned = Mem(engine)->alloc(engine, 16, 0, 0);
    // Returns before "B+" is logged, so the log names only a base that was fully set up.
    if (b->owned == nullptr) return false;
    *b->log += "B+";
    return true;
}
void Base_fini(EngineHandle* engine, void* object) {
    // Undoes the init in reverse: the owned block goes first and the root part last.
    Base* b = static_cast<Base*>(object);
    *b->log += "B-";
    Mem(engine)->free(engine, b->owned);
    Object_rootFini(engine, object);
}
// Gives the instance size, the base class, and the init and fini to run.
const ClassDescriptor kBaseClass = {sizeof(Base), &kRootClass, Base_init, Base_fini, nullptr};

void Derived_fini(EngineHandle* engine, void* object) {
    *static_cast<Base*>(object)->log += "D-";
    // The derived part logs before the base is taken down, while the log pointer in Base is still
    // valid.
    Base_fini(engine, object);
}
bool Derived_init(EngineHandle* engine, void* object, const void* arg) {
    // The base comes first, since the lines below use the log pointer it stores. If it fails there
    // is nothing of Derived to undo.
    if (!Base_init(engine, object, arg)) return false;
    if (static_cast<const InitArg*>(arg)->derivedFails) {
        // A failure after the base's init succeeded undoes the base.
        Base_fini(engine, object);
        // Records the reason, because the creator's caller sees only a null result.
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    static_cast<Derived*>(object)->value = 42;
    *static_cast<Base*>(object)->log += "D+";
    return true;
}
// Creation runs only the init named here, and Derived_init calls Base_init itself. If the creator
// also ran the base's init, the log would show "B+" twice.
const ClassDescriptor kDerivedClass = {sizeof(Derived), &kBaseClass, Derived_init, Derived_fini,
                                       nullptr};
// An abstract class between the root and a concrete one, and an unrelated
// class.
const ClassDescriptor kAbstractClass = {sizeof(Base), &kRootClass, nullptr, nullptr, nullptr};
// Its init and fini skip the abstract class, which has none, and work on the Base layout directly.
const ClassDescriptor kConcreteClass = {sizeof(Base), &kAbstractClass, Base_init, Base_fini,
                                        nullptr};
const ClassDescriptor kOtherClass = {sizeof(Object), &kRootClass, Object_rootInit,
                                     Object_rootFini, nullptr};

// Copies its byte span's length into the object.
struct SpanHolder {
    Object object;
    size_t length;
    uint8_t first;
};
bool SpanHolder_init(EngineHandle* engine, void* object, const void* arg) {
    if (!Object_rootInit(engine, object, arg)) return false;
    // The argument is a span from begin up to, but not including, end. Only its length and first
    // byte are copied, so the object keeps no pointer into the caller's bytes.
    const ByteSpan* span = static_cast<const ByteSpan*>(arg);
    SpanHolder* h = static_cast<SpanHolder*>(object);
    h->length = static_cast<size_t>(span->end - span->begin);
    // An empty span has no first byte to read.
    h->first = h->length > 0 ? span->begin[0] : 0;
    return true;
}
const ClassDescriptor kSpanHolderClass = {sizeof(SpanHolder), &kRootClass, SpanHolder_init,
                                          Object_rootFini, nullptr};

using ObjectModelTest = EngineTest;

TEST_F(ObjectModelTest, InitAndFiniRunAlongTheChain) {
    // Goes through the engine's service table, while the other tests call the Object functions
    // directly.
    const ObjectOps* ops = Service<ObjectOps>(engine_, SLOT_OBJECT_MODEL);
    ASSERT_NE(ops, nullptr);
    std::string log;
    InitArg arg{&log, false};
    void* d = ops->create(engine_, &kDerivedClass, &arg);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(&kDerivedClass, Object_classOf(d));
    EXPECT_EQ(42, static_cast<Derived*>(d)->value);
    ops->destroy(engine_, d);
    EXPECT_EQ("B+D+D-B-", log);
    ops->destroy(engine_, nullptr);
}

TEST_F(ObjectModelTest, FailedInitLeavesNothing) {
    std::string log;
    InitArg arg{&log, true};
    // Both counts are compared after the failure, so a block lost on the way out would show as an
    // allocation without its free.
    const uint32_t allocs = Stat(engine_, QR_PROP_ALLOC_COUNT);
    const uint32_t frees = Stat(engine_, QR_PROP_FREE_COUNT);
    EXPECT_EQ(nullptr, Object_create(engine_, &kDerivedClass, &arg));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, qrGetLastError(engine_));
    EXPECT_EQ("B+B-", log);
    // The instance and the base's block: two allocations, two frees.
    EXPECT_EQ(allocs + 2, Stat(engine_, QR_PROP_ALLOC_COUNT));
    EXPECT_EQ(frees + 2, Stat(engine_, QR_PROP_FREE_COUNT));
    EXPECT_EQ(startBytes_, BytesInUse(engine_));

    // The allocation of the instance itself fails: 1, init never runs.
    log.clear();
    // From here on a failure can only come from the host allocation chosen below.
    arg.derivedFails = false;
    FailAllocationAt(1);
    EXPECT_EQ(nullptr, Object_create(engine_, &kDerivedClass, &arg));
    FailAllocationAt(0);
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
    EXPECT_EQ("", log);
    // The base's allocation fails inside init.
    FailAllocationAt(2);
    // Allocation 1 is the instance and allocation 2 the block that Base_init acquires.
    EXPECT_EQ(nullptr, Object_create(engine_, &kDerivedClass, &arg));
    FailAllocationAt(0);
    EXPECT_EQ(QR_ERR_OUT_OF_MEMORY, qrGetLastError(engine_));
}

TEST_F(ObjectModelTest, ConstructInPlaceAndWithBytes) {
    std::string log;
    InitArg arg{&log, false};
    Derived local;
    ASSERT_TRUE(Object_construct(engine_, &local, &kDerivedClass, &arg));
    EXPECT_EQ(&kDerivedClass, local.base.object.cls);
    // The instance lies on the stack, so only its fini is run. Destroying it would also release
    // memory that was never allocated.
    kDerivedClass.fini(engine_, &local);
    EXPECT_EQ("B+D+D-B-", log);

    const uint8_t bytes[] = {9, 8, 7};
    SpanHolder holder;
    ASSERT_TRUE(Object_constructWithBytes(engine_, &holder, &kSpanHolderClass, bytes, 3));
    EXPECT_EQ(3u, holder.length);
    EXPECT_EQ(9, holder.first);
    // Passes 2 of the 3 bytes, so the length comes from the argument and not from the array.
    void* created = Object_createWithBytes(engine_, &kSpanHolderClass, bytes, 2);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(2u, static_cast<SpanHolder*>(created)->length);
    Object_destroy(engine_, created);
}

TEST_F(ObjectModelTest, IsKindOfWalksTheBases) {
    std::string log;
    InitArg arg{&log, false};
    void* c = Object_create(engine_, &kConcreteClass, &arg);
    ASSERT_NE(c, nullptr);
    // The walk goes from the concrete class through the abstract one to the root. kOtherClass
    // shares only the root and kDerivedClass lies on another branch, so both are refused.
    EXPECT_TRUE(Object_isKindOf(engine_, c, &kConcreteClass));
    EXPECT_TRUE(Object_isKindOf(engine_, c, &kAbstractClass));
    EXPECT_TRUE(Object_isKindOf(engine_, c, &kRootClass));
    EXPECT_FALSE(Object_isKindOf(engine_, c, &kOtherClass));
    EXPECT_FALSE(Object_isKindOf(engine_, c, &kDerivedClass));
    EXPECT_EQ(nullptr, Object_getInterface(engine_, c, 4));
    Object_destroy(engine_, c);
}

}  // namespace
}  // namespace qrtest
