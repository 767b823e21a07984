// composite_resource_test.cc - the composite resource class apart from its
// bundle sub-kind: creation by sub-kind, the empty composite that a load
// starts from, and what happens when the bundle's slot is empty.
#include "engine/recognition/composite_resource.h"

#include <gtest/gtest.h>

#include "tests/recognition/bundle_helpers.h"

namespace {

using qrtest::Bytes;

class CompositeTest : public qrtest::EngineTest {
protected:
    // Answers the first of the codes that DrainErrors hands over, or 0 when there is none. The
    // tests call it after each failing step, so that a later check sees the code of its own step.
    int32_t LastError() {
        const std::vector<int32_t> codes = DrainErrors();
        return codes.empty() ? 0 : codes.front();
    }
};

TEST_F(CompositeTest, TheClassAnswersItsTagVersionAndSize) {
    // Query 4 answers the tag and query 0 the size of an instance in bytes.
    EXPECT_EQ(0xFEFAu, ResourceClass_query(engine_, RESOURCE_CLASS_COMPOSITE, 4));
    EXPECT_EQ(sizeof(CompositeResource), ResourceClass_query(engine_, RESOURCE_CLASS_COMPOSITE, 0));
    void* bundle = qrtest::NewBundle(engine_);
    EXPECT_EQ(0x101, CompositeResource_version(engine_, bundle));
    EXPECT_EQ(COMPOSITE_SUB_KIND_BUNDLE, static_cast<CompositeResource*>(bundle)->subKind);
    EXPECT_TRUE(qrReleaseResource(engine_, bundle));
}

TEST_F(CompositeTest, UnknownSubKindsAreRefusedAtCreation) {
    // Sub-kind 0 is left out on purpose: it makes the empty composite that the next test works on.
    for (uint32_t subKind : {1u, 3u, 0xFFu}) {
        EXPECT_EQ(nullptr, Resource_create(engine_, TypeId_make(subKind, RESOURCE_CLASS_COMPOSITE,
                                                                 TYPE_KIND_RESOURCE),
                                           nullptr, 0))
            << subKind;
        EXPECT_EQ(QR_ERR_INVALID_VALUE, LastError()) << subKind;
    }
}

// A composite without a sub-kind exists only while a load fills it; every
// operation on it refuses, and storing it writes nothing.
TEST_F(CompositeTest, AnEmptyCompositeRefusesEverything) {
    void* empty = Resource_create(engine_, TypeId_make(0, RESOURCE_CLASS_COMPOSITE,
                                                       TYPE_KIND_RESOURCE),
                                  nullptr, 0);
    ASSERT_NE(empty, nullptr);
    // This reference is the one that qrReleaseResource gives back at the end of the test.
    Resource_retain(engine_, empty);
    EXPECT_EQ(COMPOSITE_SUB_KIND_NONE, static_cast<CompositeResource*>(empty)->subKind);
    // Failure is 0xFFFFFFFF here and not 0, so a caller must test for it before using the result
    // as a size.
    EXPECT_EQ(0xFFFFFFFFu, Resource_storedSize(engine_, empty, 0));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, LastError());
    Bytes out;
    EXPECT_FALSE(qrStoreResource(engine_, empty, qrtest::CollectBytes, &out, 0));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, LastError());
    EXPECT_TRUE(out.empty());
    // The composite is offered to itself as a member, so no second resource is needed to see the
    // refusal.
    void* other = empty;
    EXPECT_FALSE(qrtest::Add(engine_, empty, other));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, LastError());
    uint32_t value = 0;
    // Reading a property fails with -1 and QR_ERR_INVALID_VALUE, while size, store and command 104
    // report QR_ERR_INVALID_OPERATION.
    EXPECT_EQ(-1, qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, empty, &value));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, LastError());
    EXPECT_TRUE(qrReleaseResource(engine_, empty));
}

TEST_F(CompositeTest, WithoutTheBundleKindNoBundleIsMadeOrLoaded) {
    void* bundle = qrtest::NewBundle(engine_);
    // The bytes have to be made while the slot is still filled, because afterwards no bundle can
    // be created to store.
    const Bytes stored = qrtest::Stored(engine_, bundle, 0);
    EXPECT_TRUE(qrReleaseResource(engine_, bundle));
    engine_->services->slot[SLOT_RESOURCE_BUNDLE_KIND].table = nullptr;
    EXPECT_EQ(nullptr, qrCreateResource(engine_, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, LastError());
    // The same empty slot shows up as QR_ERR_IO_FAILURE from a load, but as QR_ERR_INVALID_VALUE
    // from a creation.
    EXPECT_EQ(nullptr, qrtest::LoadCopy(engine_, stored));
    EXPECT_EQ(QR_ERR_IO_FAILURE, LastError());
    // The slot gets its table back so that the engine is torn down in the state it was set up
    // with.
    engine_->services->slot[SLOT_RESOURCE_BUNDLE_KIND].table = &kResourceBundleKind;
}

}  // namespace
