// resource_bundle_refs_test.cc - the references that bundles hold on their
// members: a table of call sequences (releasing members and bundles in any
// order and more often than retained, a holder such as a recognizer's
// resource set keeping a bundle, commands on members, loaded members, the
// engine's tear-down with everything still live), each run on an engine of
// its own, under the sanitizers in the sanitizing build; and the memory a
// bundle load may take for the bytes it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/recognition/resource_bundle.h"
#include "tests/recognition/bundle_helpers.h"
#include "tests/support/test_host.h"

namespace {

using qrtest::Bytes;
using qrtest::Refs;

enum Op {
    kSubset,    // r[a] = new subset knowledge
    kBundle,    // r[a] = new bundle
    kAdd,       // command 104 on r[a] with r[b]
    kRelease,   // qrReleaseResource(r[a])
    kRetain,    // qrRetainResource(r[a])
    kHold,      // an internal reference on r[a], as a recognizer's resource set takes
    kUnhold,    // that reference dropped
    kCommand,   // a subset command on r[a]
    kStore,     // qrStoreResource(r[a])
    kLoad,      // r[a] = a copy loaded from r[b] stored
    kMember,    // r[a] = member b of bundle r[a - 1]
    kRefs,      // r[a] has external b and internal c references
    kGone,      // r[a] is no longer a resource
};

struct Step {
    Op op;
    int a;
    int b = 0;
    // kAdd, kRelease, kRetain, kCommand, kStore: the error expected (0: the
    // call succeeds). kRefs: the internal count.
    int c = 0;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    // Whether the engine is destroyed with resources still live.
    bool tearDownLive;
};

const Sequence kSequences[] = {
    {"a member released once too often",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kRelease, 0}, {kRelease, 0}, {kRelease, 0},
      {kRefs, 0, 0, 1}, {kStore, 1}, {kRelease, 1}, {kGone, 0}, {kGone, 1}},
     false},
    {"the bundle released first",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kRelease, 1}, {kGone, 1}, {kRefs, 0, 1, 0},
      {kRelease, 1, 0, QR_ERR_INVALID_HANDLE}, {kCommand, 0}, {kRelease, 0}, {kGone, 0}},
     false},
    {"one member twice",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kAdd, 1, 0}, {kRefs, 0, 1, 2}, {kRelease, 0},
      {kRelease, 0}, {kRefs, 0, 0, 2}, {kRelease, 1}, {kGone, 0}},
     false},
    {"one member in two bundles, added through the first",
     {{kSubset, 0}, {kBundle, 1}, {kBundle, 2}, {kAdd, 1, 0}, {kAdd, 2, 1}, {kRefs, 0, 1, 2},
      {kRefs, 1, 1, 0}, {kRelease, 0}, {kRelease, 1}, {kGone, 1}, {kRefs, 0, 0, 1}, {kStore, 2},
      {kRelease, 2}, {kGone, 0}},
     false},
    {"a held bundle released by the caller",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kHold, 1}, {kRelease, 1}, {kRelease, 1},
      {kRefs, 1, 0, 1}, {kAdd, 1, 0, QR_ERR_INVALID_OPERATION}, {kRelease, 0}, {kRefs, 0, 0, 1},
      {kStore, 1}, {kUnhold, 1}, {kGone, 1}, {kGone, 0}},
     false},
    {"a member is frozen while a bundle holds it",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kCommand, 0, 0, QR_ERR_INVALID_OPERATION},
      {kRelease, 1}, {kCommand, 0}, {kRelease, 0}},
     false},
    {"loaded members are held by the bundle alone",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kAdd, 1, 0}, {kLoad, 2, 1}, {kMember, 3, 1},
      {kRefs, 3, 0, 1}, {kRelease, 3}, {kRetain, 3}, {kRelease, 3}, {kRelease, 3},
      {kRefs, 3, 0, 1}, {kRelease, 2}, {kGone, 3}, {kRelease, 1}, {kRelease, 0}},
     false},
    {"a member retained again after its release",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kRelease, 0}, {kRetain, 0}, {kRefs, 0, 1, 1},
      {kRelease, 1}, {kRefs, 0, 1, 0}, {kRelease, 0}, {kGone, 0}},
     false},
    {"a bundle added to itself",
     {{kBundle, 0}, {kSubset, 1}, {kAdd, 0, 1}, {kAdd, 0, 0, QR_ERR_INVALID_VALUE},
      {kRefs, 1, 1, 1}, {kRelease, 1}, {kRelease, 0}, {kGone, 1}},
     false},
    {"tear-down with everything live",
     {{kSubset, 0}, {kSubset, 1}, {kBundle, 2}, {kBundle, 3}, {kAdd, 2, 0}, {kAdd, 2, 1},
      {kAdd, 3, 2}, {kAdd, 3, 0}, {kHold, 3}, {kRetain, 0}, {kLoad, 4, 3}},
     true},
    {"tear-down with members the caller released",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kRelease, 0}, {kBundle, 2}, {kAdd, 2, 1},
      {kHold, 2}, {kRelease, 2}},
     true},
    {"tear-down with a held member and a released bundle",
     {{kSubset, 0}, {kBundle, 1}, {kAdd, 1, 0}, {kHold, 0}, {kRelease, 0}, {kLoad, 2, 1},
      {kRelease, 1}},
     true},
};

// An engine for one sequence, by default with the tools' host routines.
EngineHandle* NewEngine(const PlatformRoutines* routines = qrtest::ToolStyleRoutines()) {
    PlatformTable platform{routines, nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    EXPECT_NE(engine, nullptr);
    EXPECT_TRUE(qrInstallLinguisticKinds(engine));
    EXPECT_TRUE(qrInstallCharMap(engine));
    return engine;
}

// Whether a call succeeded as expected, or failed with the error expected.
void ExpectOutcome(EngineHandle* engine, bool ok, int error) {
    if (error == 0) {
        EXPECT_TRUE(ok);
    } else {
        EXPECT_FALSE(ok);
    }
    int32_t newest = 0;
    for (int32_t code = qrGetLastError(engine); code != 0; code = qrGetLastError(engine)) {
        if (newest == 0) newest = code;
    }
    EXPECT_EQ(error, newest);
}

void RunStep(EngineHandle* engine, const Step& s, void** r) {
    static const char kText[] = "a";
    const TextDescriptor text{1, 0, 0, kText, kText + 1, 0xBF};
    switch (s.op) {
        case kSubset: r[s.a] = qrtest::Subset(engine, "ab"); break;
        case kBundle: r[s.a] = qrtest::NewBundle(engine); break;
        case kAdd: ExpectOutcome(engine, qrtest::Add(engine, r[s.a], r[s.b]), s.c); break;
        case kRelease: ExpectOutcome(engine, qrReleaseResource(engine, r[s.a]), s.c); break;
        case kRetain: ExpectOutcome(engine, qrRetainResource(engine, r[s.a]), s.c); break;
        case kHold: Resource_retainInternal(engine, r[s.a]); break;
        case kUnhold: Resource_releaseInternal(engine, r[s.a]); break;
        case kCommand:
            ExpectOutcome(engine,
                          qrSendResourceCommand(engine, r[s.a], QR_CMD_SUBSET_ENABLE, &text,
                                                sizeof text),
                          s.c);
            break;
        case kStore: {
            Bytes out;
            ExpectOutcome(engine, qrStoreResource(engine, r[s.a], qrtest::CollectBytes, &out, 0),
                          s.c);
            break;
        }
        case kLoad:
            r[s.a] = qrtest::LoadCopy(engine, qrtest::Stored(engine, r[s.b], 0));
            EXPECT_NE(r[s.a], nullptr);
            break;
        case kMember: r[s.a] = qrtest::Members(r[s.a - 1])[s.b]; break;
        case kRefs: EXPECT_EQ((Refs{uint32_t(s.b), uint32_t(s.c)}), qrtest::RefsOf(engine, r[s.a])); break;
        case kGone: EXPECT_FALSE(qrtest::IsLive(engine, r[s.a])); break;
    }
}

TEST(BundleReferences, NoSequenceOfCallsFreesWhatABundleHolds) {
    for (const Sequence& sequence : kSequences) {
        SCOPED_TRACE(sequence.name);
        qrtest::FailAllocationAt(0);
        const int64_t hostLive = qrtest::Host().liveBlocks;
        EngineHandle* engine = NewEngine();
        ASSERT_NE(engine, nullptr);
        const uint32_t start = qrtest::BytesInUse(engine);
        void* r[8] = {};
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            RunStep(engine, sequence.steps[i], r);
        }
        if (sequence.tearDownLive) {
            EXPECT_NE(engine->data->resources.used, nullptr);
            qrDestroyEngine(engine);
            EXPECT_EQ(hostLive, qrtest::Host().liveBlocks);
        } else {
            qrtest::DestroyChecked(engine, start, hostLive);
        }
    }
}

// ---- Memory for the bytes given ------------------------------------------------------------

// The most the engine held above what it held before a load, as its peak
// statistic shows, on an engine of its own whose host answers the true size
// of every block.
template <typename Load>
uint32_t PeakGrowth(Load load) {
    EngineHandle* engine = NewEngine(qrtest::SizedRoutines());
    const uint32_t before = qrtest::Stat(engine, QR_PROP_PEAK_BYTES);
    const uint32_t inUse = qrtest::Stat(engine, QR_PROP_BYTES_IN_USE);
    EXPECT_EQ(before, inUse) << "the peak lies before the load";
    void* loaded = load(engine);
    const uint32_t growth = qrtest::Stat(engine, QR_PROP_PEAK_BYTES) - inUse;
    if (loaded != nullptr) qrReleaseResource(engine, loaded);
    while (qrGetLastError(engine) != 0) {
    }
    qrDestroyEngine(engine);
    return growth;
}

TEST(BundleReferences, ALoadHoldsASmallMultipleOfTheBytesGiven) {
    // Many members of the smallest kind: 16 bytes each.
    EngineHandle* engine = NewEngine();
    void* bundle = qrtest::NewBundle(engine);
    void* member = qrtest::Subset(engine, nullptr);
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(qrtest::Add(engine, bundle, member));
    const Bytes many = qrtest::Stored(engine, bundle, 0);
    qrReleaseResource(engine, bundle);
    qrReleaseResource(engine, member);
    qrDestroyEngine(engine);

    // One member, and a count that claims four thousand million.
    const Bytes claims = qrtest::Cat({qrtest::HeaderLE(0xFEFA, 0x101, 8 + 5), {0x02, 0, 0, 0},
                                qrtest::U32LE(0xFFFFFFFFu), Bytes(many.begin() + 16,
                                                                  many.begin() + 16 + 13)});
    for (const Bytes* file : {&many, &claims}) {
        const uint64_t bound = 64 * file->size() + 4096;
        EXPECT_LE(PeakGrowth([&](EngineHandle* e) { return qrtest::LoadCopy(e, *file); }), bound)
            << file->size() << " bytes by copy";
        Bytes buffer;
        EXPECT_LE(PeakGrowth([&](EngineHandle* e) {
                      return qrtest::LoadInPlace(e, *file, 0, &buffer);
                  }),
                  bound)
            << file->size() << " bytes in place";
    }
}

}  // namespace
