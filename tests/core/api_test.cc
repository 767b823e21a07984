// api_test.cc - the public functions' checks, the property query and the
// interface's toolbox entries.
#include "engine/core/api.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace {

// ---- A recording interface table -------------------------------------------
// The gates are tested against a copy of the engine's ApiOps whose entries
// 2-26 only note that they were reached and with which arguments.

struct Reached {
    // The value -1 means that no entry was reached. Check resets the record to it before each call
    // and expects it back after a refusal.
    int entry = -1;
    // The first number an entry was given: a type, format, opcode or code. LoadFromBlocks keeps
    // the size of its first block here.
    u32 a = 0;
    const void* p = nullptr;
    // The second number, such as flags, a count or a size; it stays 0 for entries that note none.
    u32 b = 0;
};
// One record is shared by all the entries and holds the last one reached. A refused call leaves it
// as it was, so it must be reset before a call whose refusal is to be seen.
Reached gReached;

// A non-null pointer for the entries that return one. It stands in no list of the engine, so it
// would not pass a handle check; the tests only look at whether it is null.
void* Handle() { return &gReached; }

void* CreateObject(EngineHandle*, u32 type, u32 flags) {
    gReached = {2, type, nullptr, flags};
    return Handle();
}
// The assignment comes first and the comma then yields true. The braces name only the entry
// number, so a, p and b go back to their defaults and nothing of an earlier record stays.
bool DestroyObject(EngineHandle*, void*) { return gReached = {3}, true; }
bool GetParameter(EngineHandle*, void*, u32, void*) { return gReached = {4}, true; }
bool SetParameter(EngineHandle*, void*, u32, const void*) { return gReached = {5}, true; }
// The strides and the y pointer are not noted; the stroke test learns what the gate made of them
// from whether entry 6 is reached.
bool AddStroke(EngineHandle*, void*, u32 format, const i16* x, u16, const i16*, u16, u16 count) {
    gReached = {6, format, x, count};
    return true;
}
bool Run(EngineHandle*, void*, QrProgressFn, void*) { return gReached = {7}, true; }
i32 ResultValue(EngineHandle*, void*, u32, void*) { return gReached = {8}, 0; }
bool ObjectCommand(EngineHandle*, void*, u32, const void*, u32) { return gReached = {9}, true; }
bool ReservedA(EngineHandle*, void*) { return gReached = {10}, true; }
bool ReservedB(EngineHandle*, void*, u32, u32) { return gReached = {11}, true; }
bool BeginInput(EngineHandle*, void*, u32 arg, u32 extra) {
    gReached = {12, arg, nullptr, extra};
    return true;
}
bool Attach(EngineHandle*, void*, void*) { return gReached = {13}, true; }
bool Detach(EngineHandle*, void*, void*) { return gReached = {14}, true; }
i32 CountAttached(EngineHandle*, void*) { return gReached = {15}, 0; }
void* GetAttached(EngineHandle*, void*, u32) { return gReached = {16}, Handle(); }
void* CreateResource(EngineHandle*, u32 type, const void* param, u32 size) {
    gReached = {17, type, param, size};
    return Handle();
}
// Reads the first element of both arrays, so a gate that let a count of 0 through would make this
// read past them. A load from memory ends here too, as its case expects entry 18.
void* LoadFromBlocks(EngineHandle*, const void* const* blocks, const u32* sizes, u32 count) {
    gReached = {18, sizes[0], blocks[0], count};
    return Handle();
}
void* LoadFromStream(EngineHandle*, IoCallback, void*) { return gReached = {19}, Handle(); }
bool Store(EngineHandle*, void*, IoCallback, void*, u32) { return gReached = {20}, true; }
bool Release(EngineHandle*, void*) { return gReached = {21}, true; }
bool Command(EngineHandle*, void*, u32 opcode, const void* buffer, u32 size) {
    gReached = {22, opcode, buffer, size};
    return true;
}
i32 QueryResult(EngineHandle*, void*, void*, u32 code, void* buffer) {
    gReached = {23, code, buffer, 0};
    return 0;
}
bool EndInput(EngineHandle*, void*, u32) { return gReached = {24}, true; }
bool SetText(EngineHandle*, void*, const void* text, i32) {
    gReached = {25, 0, text, 0};
    return true;
}
bool Retain(EngineHandle*, void*) { return gReached = {26}, true; }

ApiOps RecordingOps() {
    // Starting from a copy of the real table keeps every entry that is not replaced below,
    // isCursor for one, working as in the engine.
    ApiOps ops = kApiOps;
    ops.createObject = CreateObject;
    ops.destroyObject = DestroyObject;
    ops.getParameter = GetParameter;
    ops.setParameter = SetParameter;
    ops.addStroke = AddStroke;
    ops.run = Run;
    ops.resultValue = ResultValue;
    ops.objectCommand = ObjectCommand;
    ops.reservedA = ReservedA;
    ops.reservedB = ReservedB;
    ops.beginInput = BeginInput;
    ops.attach = Attach;
    ops.detach = Detach;
    ops.countAttached = CountAttached;
    ops.getAttached = GetAttached;
    ops.createResource = CreateResource;
    ops.loadFromBlocks = LoadFromBlocks;
    ops.loadFromStream = LoadFromStream;
    ops.store = Store;
    ops.release = Release;
    ops.command = Command;
    ops.queryResult = QueryResult;
    ops.endInput = EndInput;
    ops.setText = SetText;
    ops.retain = Retain;
    return ops;
}
// The engine's slot holds the address of this table during a gate test, so it has to outlive every
// fixture.
const ApiOps kRecordingOps = RecordingOps();

// Pages for the probes: read-write, read-only, no access, mapped once.
struct Pages {
    // One mapping of three pages keeps them side by side, which lets a test put a buffer's last
    // byte right before a page with less access. A probe that asks for one byte too many then
    // fails, and one that asks for too few lets a bad case through.
    Pages() {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base = static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + page, page, PROT_READ);
        mprotect(base + 2 * page, page, PROT_NONE);
    }
    // n bytes below this address there are exactly n writable bytes left. From the address itself
    // a whole page can be read but not written.
    char* readOnly() const { return base + page; }
    // n bytes below this address there are exactly n bytes that can be read, none of them writable
    // as long as n is at most a page.
    char* none() const { return base + 2 * page; }
    char* base;
    size_t page;
};
const Pages& TestPages() {
    // Made at the first call and never unmapped: Pages has no destructor, so the addresses stay
    // good for all tests of the process.
    static const Pages pages;
    return pages;
}

// Claims that the whole size was moved. The gates only need a callback that is not NULL, and the
// recording entries never call it.
u32 WriteNothing(void*, u32 size, void*) { return size; }

// Runs each public function against the recording table while the handles it is given are real
// members of the engine's lists, so a case shows the gate's decision and nothing of the work
// behind it.
class ApiGateTest : public qrtest::EngineTest {
protected:
    void SetUp() override {
        qrtest::EngineTest::SetUp();
        // Saved before the slot is overwritten, since TearDown has to put the engine's own table
        // back.
        saved_ = engine_->services->slot[SLOT_API].table;
        engine_->services->slot[SLOT_API].table = &kRecordingOps;
        // Taken straight from the engine's lists: with the recording table in place,
        // qrCreateObject would return Handle(), which is in no list and would fail every handle
        // check.
        object_ = Lists(engine_)->alloc(engine_, &engine_->data->objectList, 32);
        resource_ = Lists(engine_)->alloc(engine_, &engine_->data->resources, 32);
        std::memset(resource_, 0, 32);
        cursor_ = Api_allocCursor(engine_, 12);
        ASSERT_TRUE(object_ && resource_ && cursor_);
    }
    void TearDown() override {
        // Released through the lists, because qrDestroyObject and qrReleaseResource only reach
        // recording entries here and free nothing.
        Lists(engine_)->release(engine_, &engine_->data->objectList, object_);
        Lists(engine_)->release(engine_, &engine_->data->resources, resource_);
        Api_freeCursor(engine_, cursor_);
        // The real table must be back before the base class tears down, or the engine would be
        // taken apart through entries that only take notes.
        engine_->services->slot[SLOT_API].table = saved_;
        qrtest::EngineTest::TearDown();
    }

    struct Case {
        const char* name;
        // i64 holds the bool and i32 results alike; calls that return a pointer are turned into a
        // bool with !! first.
        std::function<i64()> call;
        i32 code;        // the code recorded, or 0 when the call passes the gate
        int entry;       // the ApiOps entry it reaches when it passes
    };

    // A refused call must reach no entry and leave exactly one error; a call that passes must
    // reach its own entry and leave none. Draining the errors after each case keeps one case from
    // spoiling the next.
    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            gReached = {};
            // The result is dropped on purpose: the record and the error queue tell whether the
            // gate let the call through.
            c.call();
            if (c.code != 0) {
                EXPECT_EQ(-1, gReached.entry) << c.name << ": reached an entry";
                // Comparing the whole list also catches a gate that goes on after its first
                // failure and records a second error.
                EXPECT_EQ((std::vector<int32_t>{c.code}), DrainErrors()) << c.name;
            } else {
                EXPECT_EQ(c.entry, gReached.entry) << c.name;
                EXPECT_EQ((std::vector<int32_t>{}), DrainErrors()) << c.name;
            }
        }
    }

    const void* saved_ = nullptr;
    void* object_ = nullptr;
    void* resource_ = nullptr;
    void* cursor_ = nullptr;
    // Its address can be read but belongs to no list, which makes it a handle the engine never
    // gave out.
    int bogus_ = 0;
};

// Where a function is given a bad handle the code is 2, and a bad value with a good handle gives
// 4. Types 25 and 26 and end modes 3 and 4 sit on the two sides of a limit.
TEST_F(ApiGateTest, ObjectFunctionsCheckTheHandleThenTheValues) {
    EngineHandle* e = engine_;
    void* o = object_;
    void* bad = &bogus_;
    // The order of the cases is free, since the destroy case only reaches a recording entry and o
    // stays in its list. A live resource handle is refused as an object, because the two kinds are
    // looked up apart. The object command passes with a NULL buffer and size 9: unlike the
    // resource command, its buffer is not checked at the gate.
    Check({
        {"create 9", [&] { return !!qrCreateObject(e, 9, 0); }, 0, 2},
        {"create 25", [&] { return !!qrCreateObject(e, 25, 0); }, 0, 2},
        {"create 26", [&] { return !!qrCreateObject(e, 26, 0); }, 4, 0},
        {"create flags 1", [&] { return !!qrCreateObject(e, 9, 1); }, 4, 0},
        {"destroy bogus", [&] { return qrDestroyObject(e, bad); }, 2, 0},
        {"destroy resource handle", [&] { return qrDestroyObject(e, resource_); }, 2, 0},
        {"destroy", [&] { return qrDestroyObject(e, o); }, 0, 3},
        {"get parameter bogus", [&] { return qrGetParameter(e, bad, 1, nullptr); }, 2, 0},
        {"get parameter", [&] { return qrGetParameter(e, o, 1, nullptr); }, 0, 4},
        {"set parameter bogus", [&] { return qrSetParameter(e, bad, 1, nullptr); }, 2, 0},
        {"set parameter", [&] { return qrSetParameter(e, o, 1, nullptr); }, 0, 5},
        {"run bogus", [&] { return qrRun(e, bad, nullptr, nullptr); }, 2, 0},
        {"run", [&] { return qrRun(e, o, nullptr, nullptr); }, 0, 7},
        {"result value bogus", [&] { return qrGetResultValue(e, bad, 0, nullptr); }, 2, 0},
        {"object command bogus", [&] { return qrSendObjectCommand(e, bad, 0, nullptr, 0); }, 2, 0},
        {"object command", [&] { return qrSendObjectCommand(e, o, 0, nullptr, 9); }, 0, 9},
        {"reserved A bogus", [&] { return qrReservedOperationA(e, bad); }, 2, 0},
        {"reserved B", [&] { return qrReservedOperationB(e, o, 1, 2); }, 0, 11},
        {"begin input bogus", [&] { return qrBeginInput(e, bad, 5); }, 2, 0},
        {"begin input", [&] { return qrBeginInput(e, o, 5); }, 0, 12},
        {"end input bogus", [&] { return qrEndInput(e, bad, 9); }, 2, 0},
        {"end input mode 4", [&] { return qrEndInput(e, o, 4); }, 4, 0},
        {"end input mode 3", [&] { return qrEndInput(e, o, 3); }, 0, 24},
        {"attach bogus object", [&] { return qrAttachResource(e, bad, resource_); }, 2, 0},
        {"attach bogus resource", [&] { return qrAttachResource(e, o, bad); }, 2, 0},
        {"attach", [&] { return qrAttachResource(e, o, resource_); }, 0, 13},
        {"detach bogus resource", [&] { return qrDetachResource(e, o, bad); }, 2, 0},
        {"detach", [&] { return qrDetachResource(e, o, resource_); }, 0, 14},
        {"count bogus", [&] { return qrCountAttachedResources(e, bad); }, 2, 0},
        {"count", [&] { return qrCountAttachedResources(e, o); }, 0, 15},
        {"get attached bogus", [&] { return !!qrGetAttachedResource(e, bad, 0); }, 2, 0},
        {"get attached", [&] { return !!qrGetAttachedResource(e, o, 0); }, 0, 16},
    });
    // Without an engine there is no queue to hold an error, so only the return value tells. The
    // count answers -1, which cannot be taken for an object with nothing attached.
    EXPECT_EQ(nullptr, qrCreateObject(nullptr, 9, 0));
    EXPECT_FALSE(qrDestroyObject(nullptr, o));
    EXPECT_EQ(-1, qrCountAttachedResources(nullptr, o));
}

// The bytes read from one axis are (count - 1) * stride + 2, the last point needing only its own
// two bytes. One point with stride 8 needs 2 bytes, so end2 is enough, where count * stride would
// ask for 8 and refuse it. Two points with stride 2 need 4: end4 just holds them and end2 does
// not.
TEST_F(ApiGateTest, StrokesAreProbedByExactlyTheBytesRead) {
    EngineHandle* e = engine_;
    void* o = object_;
    const Pages& p = TestPages();
    // Coordinates that end exactly where the no-access page begins.
    const i16* end2 = reinterpret_cast<const i16*>(p.none() - 2);
    const i16* end4 = reinterpret_cast<const i16*>(p.none() - 4);
    const i16 xs[4] = {1, 2, 3, 4};
    // The strides count bytes. A stride of 0 is refused with 4, and a stride of 1, too short for a
    // 16-bit coordinate, with 5. Each fault is tried on x and on y, so that neither axis can go
    // unchecked.
    Check({
        {"bogus object", [&] { return qrAddStroke(e, &bogus_, 3, xs, 2, xs, 2, 1); }, 2, 0},
        {"count 0", [&] { return qrAddStroke(e, o, 3, xs, 2, xs, 2, 0); }, 4, 0},
        {"format 2", [&] { return qrAddStroke(e, o, 2, xs, 2, xs, 2, 1); }, 4, 0},
        {"x stride 0", [&] { return qrAddStroke(e, o, 3, xs, 0, xs, 1, 1); }, 4, 0},
        {"y stride 0", [&] { return qrAddStroke(e, o, 3, xs, 2, xs, 0, 1); }, 4, 0},
        {"x stride 1", [&] { return qrAddStroke(e, o, 3, xs, 1, xs, 2, 1); }, 5, 0},
        {"y stride 1", [&] { return qrAddStroke(e, o, 3, xs, 2, xs, 1, 1); }, 5, 0},
        {"one point, 2 bytes each", [&] { return qrAddStroke(e, o, 3, end2, 8, end2, 8, 1); }, 0, 6},
        {"two points over the edge", [&] { return qrAddStroke(e, o, 3, end2, 2, xs, 2, 2); }, 8, 0},
        {"y over the edge", [&] { return qrAddStroke(e, o, 3, xs, 2, end2, 2, 2); }, 8, 0},
        {"two points to the edge", [&] { return qrAddStroke(e, o, 3, end4, 2, end4, 2, 2); }, 0, 6},
        {"x NULL", [&] { return qrAddStroke(e, o, 3, nullptr, 2, xs, 2, 1); }, 8, 0},
    });
}

TEST_F(ApiGateTest, TextAndResultQueriesProbeTheirBuffers) {
    EngineHandle* e = engine_;
    void* o = object_;
    const Pages& p = TestPages();
    // Input text is only read, so its cases end at the no-access page, which a readable page
    // precedes.
    const char* none = p.none();
    // Query buffers are written, so their cases end at the read-only page: there a probe for
    // reading alone would wrongly pass.
    char* ro = p.readOnly();
    constexpr i32 kDescriptor = sizeof(TextDescriptor);
    // A positive text length counts 16-bit units: 5 units are 10 bytes, so none - 10 passes and
    // none - 9 runs one byte over. Length -1 says that the pointer leads to a TextDescriptor,
    // which is probed at its full size; 0 and -2 are refused. For queries the code sets the size:
    // ro - 4 is enough for code 100, which needs 4 bytes, but not for 103, which needs 8.
    Check({
        {"text bogus object", [&] { return qrSetText(e, &bogus_, none - 10, 5); }, 2, 0},
        {"text NULL", [&] { return qrSetText(e, o, nullptr, 5); }, 4, 0},
        {"text length 0", [&] { return qrSetText(e, o, none - 10, 0); }, 4, 0},
        {"text length -2", [&] { return qrSetText(e, o, none - 10, -2); }, 4, 0},
        {"text 5 units", [&] { return qrSetText(e, o, none - 10, 5); }, 0, 25},
        {"text 5 units over", [&] { return qrSetText(e, o, none - 9, 5); }, 8, 0},
        {"descriptor", [&] { return qrSetText(e, o, none - kDescriptor, -1); }, 0, 25},
        {"descriptor over", [&] { return qrSetText(e, o, none - kDescriptor + 1, -1); }, 8, 0},
        {"query bogus object", [&] { return qrQueryResult(e, &bogus_, nullptr, 100, nullptr); }, 2, 0},
        {"query bogus cursor", [&] { return qrQueryResult(e, o, &bogus_, 100, nullptr); }, 2, 0},
        {"query code 999", [&] { return qrQueryResult(e, o, nullptr, 999, nullptr); }, 4, 0},
        {"query 100 NULL", [&] { return qrQueryResult(e, o, cursor_, 100, nullptr); }, 0, 23},
        {"query 100 read-only", [&] { return qrQueryResult(e, o, nullptr, 100, ro); }, 8, 0},
        {"query 100 to the edge", [&] { return qrQueryResult(e, o, nullptr, 100, ro - 4); }, 0, 23},
        {"query 102 one byte", [&] { return qrQueryResult(e, o, nullptr, 102, ro - 1); }, 0, 23},
        {"query 103 eight bytes", [&] { return qrQueryResult(e, o, nullptr, 103, ro - 4); }, 8, 0},
        {"query 200 read-only slot", [&] { return qrQueryResult(e, o, nullptr, 200, ro); }, 8, 0},
        {"query 404 read-only", [&] { return qrQueryResult(e, o, nullptr, 404, ro); }, 8, 0},
        {"query 404 writable", [&] { return qrQueryResult(e, o, nullptr, 404, ro - kDescriptor); }, 0, 23},
        {"query 400 not probed", [&] { return qrQueryResult(e, o, nullptr, 400, p.none()); }, 0, 23},
        {"query 0x20130", [&] { return qrQueryResult(e, o, nullptr, 0x20130, ro - 8); }, 0, 23},
    });
}

// Which check comes first differs by function, and cases with two faults pin it down. Storing a
// bogus handle without a writer gives 4, so the callback is checked before the handle; a command
// with a bogus handle and opcode 99 gives 2, so there the handle comes first.
TEST_F(ApiGateTest, ResourceFunctionsCheckInTheirOwnOrder) {
    EngineHandle* e = engine_;
    void* r = resource_;
    void* bad = &bogus_;
    const Pages& p = TestPages();
    const char* none = p.none();
    const char* ro = p.readOnly();
    // The blocks lie on the read-only page, so the passing case also shows that a load asks for
    // read access only.
    const void* blocks[2] = {ro, ro + 8};
    const u32 sizes[2] = {8, 8};
    // Only the second size is 0, so a gate that looked at the first block alone would let it
    // through.
    const u32 zeroSizes[2] = {8, 0};
    // The first block is good and the second is not, so the gate has to probe each block and not
    // just the first.
    const void* badBlocks[2] = {ro, none};
    // Only one pointer fits before the no-access page. With a count of 2 the array itself must be
    // probed before its second element is read, or that read would fault.
    const void* const* blocksAtEdge =
        reinterpret_cast<const void* const*>(none - sizeof(void*));
    // A size of 0 means different things here. Creating a resource or sending a command with size
    // 0 passes even with an unreadable pointer, while a load from memory or from blocks refuses an
    // empty piece with 8. A NULL buffer with a size gives 4, and an unreadable one gives 8.
    Check({
        {"create 162", [&] { return !!qrCreateResource(e, 162, nullptr, 0); }, 3, 0},
        {"create 9", [&] { return !!qrCreateResource(e, 9, nullptr, 0); }, 3, 0},
        {"create 290 param NULL", [&] { return !!qrCreateResource(e, 290, nullptr, 8); }, 4, 0},
        {"create 290 unreadable", [&] { return !!qrCreateResource(e, 290, none, 8); }, 8, 0},
        {"create 290 size 0", [&] { return !!qrCreateResource(e, 290, none, 0); }, 0, 17},
        {"create 314", [&] { return !!qrCreateResource(e, 314, ro, 8); }, 0, 17},
        {"load no callback", [&] { return !!qrLoadResource(e, nullptr, nullptr); }, 4, 0},
        {"load", [&] { return !!qrLoadResource(e, WriteNothing, nullptr); }, 0, 19},
        {"memory unreadable", [&] { return !!qrLoadResourceFromMemory(e, none - 4, 8); }, 8, 0},
        {"memory size 0", [&] { return !!qrLoadResourceFromMemory(e, ro, 0); }, 8, 0},
        {"memory", [&] { return !!qrLoadResourceFromMemory(e, none - 8, 8); }, 0, 18},
        {"blocks count 0", [&] { return !!qrLoadResourceFromBlocks(e, blocks, sizes, 0); }, 8, 0},
        {"blocks size 0", [&] { return !!qrLoadResourceFromBlocks(e, blocks, zeroSizes, 2); }, 8, 0},
        {"blocks unreadable", [&] { return !!qrLoadResourceFromBlocks(e, badBlocks, sizes, 2); }, 8, 0},
        {"blocks array short", [&] { return !!qrLoadResourceFromBlocks(e, blocksAtEdge, sizes, 2); }, 8, 0},
        {"blocks", [&] { return !!qrLoadResourceFromBlocks(e, blocks, sizes, 2); }, 0, 18},
        {"store no writer, bogus", [&] { return qrStoreResource(e, bad, nullptr, nullptr, 0); }, 4, 0},
        {"store bogus", [&] { return qrStoreResource(e, bad, WriteNothing, nullptr, 0); }, 2, 0},
        {"store", [&] { return qrStoreResource(e, r, WriteNothing, nullptr, 3); }, 0, 20},
        {"release bogus", [&] { return qrReleaseResource(e, bad); }, 2, 0},
        {"release object handle", [&] { return qrReleaseResource(e, object_); }, 2, 0},
        {"release", [&] { return qrReleaseResource(e, r); }, 0, 21},
        {"retain bogus", [&] { return qrRetainResource(e, bad); }, 2, 0},
        {"retain", [&] { return qrRetainResource(e, r); }, 0, 26},
        {"command bogus, bad opcode", [&] { return qrSendResourceCommand(e, bad, 99, nullptr, 0); }, 2, 0},
        {"command opcode 99", [&] { return qrSendResourceCommand(e, r, 99, nullptr, 0); }, 4, 0},
        {"command buffer NULL", [&] { return qrSendResourceCommand(e, r, 105, nullptr, 4); }, 4, 0},
        {"command unreadable", [&] { return qrSendResourceCommand(e, r, 105, none - 2, 4); }, 8, 0},
        {"command 1002", [&] { return qrSendResourceCommand(e, r, 1002, none, 0); }, 0, 22},
    });
    // With size 0 the buffer is not looked at and NULL is passed on.
    gReached = {};
    EXPECT_TRUE(qrCreateResource(e, 50, ro, 0));
    // The entry receives another type number than the caller's 50, so the recorded type is
    // compared and not just the success of the call.
    EXPECT_EQ(QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL, gReached.a);
    EXPECT_EQ(nullptr, gReached.p);
    // Success shows that the command entry was reached, so the p checked next belongs to this call
    // and not to the create before it.
    EXPECT_TRUE(qrSendResourceCommand(e, r, 1002, none, 0));
    EXPECT_EQ(nullptr, gReached.p);

    const struct {
        u32 opcode;
        // Three ranges are tried at both ends and just outside: 0 to 1, 100 to 108 and 1001 to
        // 1004. The largest u32 guards against a comparison made in signed arithmetic.
        bool accepted;
    } opcodes[] = {{0, true},     {1, true},     {2, false},    {99, false},  {100, true},
                   {104, true},   {108, true},   {109, false},  {1000, false}, {1001, true},
                   {1004, true},  {1005, false}, {0xFFFFFFFFu, false}};
    for (const auto& op : opcodes) {
        // With no buffer and size 0 the opcode is the only thing left to refuse, and the recording
        // entry returns true, so the result is the gate's own answer.
        EXPECT_EQ(op.accepted, qrSendResourceCommand(e, r, op.opcode, nullptr, 0) != 0)
            << op.opcode;
        // Throws away the error of a refused opcode; the table above already checks its code for
        // opcode 99.
        DrainErrors();
    }
}

// Uses an engine of its own instead of the fixture, because the first call has to come before the
// character map is installed.
TEST(ApiGate, ResourceCommandsNeedTheCharacterMapFirst) {
    // Read before the engine exists, so the count holds none of its blocks and can serve as the
    // base for DestroyChecked.
    const int64_t live = qrtest::Host().liveBlocks;
    PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(0, &platform);
    ASSERT_NE(engine, nullptr);
    int bogus = 0;
    // Handle and opcode are both bad, yet the error is the missing map's, which shows that the map
    // is checked ahead of either.
    EXPECT_FALSE(qrSendResourceCommand(engine, &bogus, 99, nullptr, 0));
    EXPECT_EQ(QR_ERR_INVALID_OPERATION, qrGetLastError(engine));
    // An empty queue here means that the refused call recorded one error and no more.
    EXPECT_EQ(0, qrGetLastError(engine));
    EXPECT_TRUE(qrInstallCharMap(engine));
    // The very same call now gets past the map check and stops at the handle, still ahead of the
    // opcode.
    EXPECT_FALSE(qrSendResourceCommand(engine, &bogus, 99, nullptr, 0));
    EXPECT_EQ(QR_ERR_INVALID_HANDLE, qrGetLastError(engine));
    qrtest::DestroyChecked(engine, qrtest::BytesInUse(engine), live);
}

TEST(ApiGate, NullEngineRecordsNothingAndFails) {
    int any = 0;
    // With no engine to ask, the error code itself is the answer; no queue is read.
    EXPECT_EQ(QR_ERR_INVALID_HANDLE, qrGetLastError(nullptr));
    EXPECT_EQ(-1, qrGetProperty(nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(-1, qrGetProperty(nullptr, 0, QR_PROP_BYTES_IN_USE, nullptr, &any));
    EXPECT_EQ(nullptr, qrCreateResource(nullptr, 290, nullptr, 0));
    EXPECT_FALSE(qrSendResourceCommand(nullptr, &any, 0, nullptr, 0));
    EXPECT_FALSE(qrStoreResource(nullptr, &any, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, qrLoadResource(nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, qrQueryResult(nullptr, &any, nullptr, 100, nullptr));
    // Nothing to compare: the call only has to return without touching the null engine.
    qrDestroyEngine(nullptr);
}

// ---- The property query ---------------------------------------------------------

class PropertyTest : public qrtest::EngineTest {};

TEST_F(PropertyTest, EnginePropertiesAndStatistics) {
    const Pages& p = TestPages();
    char* ro = p.readOnly();
    int handle = 0;
    const struct {
        const char* name;
        u32 key;
        u32 property;
        void* handle;
        // When false the output pointer is NULL. The version and variant properties then answer
        // their size, but a statistic is refused.
        bool out;  // pass a writable u32
        // 4 is the size of a value that was written or asked about, 0 the answer of a statistic,
        // and -1 a refusal.
        i32 result;
        i32 code;
        // What the output holds afterwards. It starts at 0, so a refused row with 0 here also
        // checks that nothing was written.
        u32 value;
    } cases[] = {
        {"api version", 0, 0, nullptr, true, 4, 0, QR_ENGINE_VERSION},
        {"library version", 0, 1, nullptr, true, 4, 0, QR_LIBRARY_VERSION},
        {"variant", 0, 2, nullptr, true, 4, 0, 3},
        {"variant size only", 0, 2, nullptr, false, 4, 0, 0},
        {"version under the lexicon key", QR_TYPE_LEXICON, 0, nullptr, true, 4, 0,
         QR_ENGINE_VERSION},
        {"bundle is not a key", QR_TYPE_RESOURCE_BUNDLE, 0, nullptr, true, -1, 4, 0},
        {"162 is a key", QR_TYPE_SUBSET_KNOWLEDGE_INTERNAL, 1, nullptr, true, 4, 0,
         QR_LIBRARY_VERSION},
        {"bits 15 and up ignored", 0x8000u | QR_TYPE_LEXICON, 2, nullptr, true, 4, 0, 3},
        {"peak stack", 0, QR_PROP_PEAK_STACK, nullptr, true, 0, 0, 0},
        {"statistic size only", 0, QR_PROP_BYTES_IN_USE, nullptr, false, -1, 4, 0},
        {"statistic with a handle", 0, QR_PROP_BYTES_IN_USE, &handle, true, -1, 4, 0},
        {"statistic under another key", QR_TYPE_LEXICON, QR_PROP_ALLOC_COUNT, nullptr, true, -1,
         4, 0},
        {"high water without a pool", 0, QR_PROP_POOL_HIGH_WATER, nullptr, true, -1, 3, 0},
        {"type id without a handle", 0, QR_PROP_TYPE_ID, nullptr, true, -1, 2, 0},
        {"type id of a stranger", 0, QR_PROP_TYPE_ID, &handle, true, -1, 2, 0},
        {"property 12 of a stranger", 0, 12, &handle, true, -1, 2, 0},
        {"unknown property", 0, 13, nullptr, true, -1, 4, 0},
        {"property 4 without handle", 0, 4, nullptr, true, -1, 2, 0},
        {"scope 4", 4u << 24, 0, nullptr, true, -1, 4, 0},
        {"scope 1 of the engine kind", QR_KEY_KIND_SCOPE, 20, nullptr, true, -1, 4, 0},
        {"scope 3 of a typed engine key", QR_KEY_TYPED | 0, 0, nullptr, true, -1, 4, 0},
        {"scope 2, invalid type", (2u << 24) | 3, 0, nullptr, true, -1, 4, 0},
    };
    // The key carries a type in its low bits and a scope from bit 24 up: (2u << 24) | 3 is scope 2
    // with type 3. Bit 15 changes nothing, so 0x8000u | QR_TYPE_LEXICON answers like the plain
    // lexicon key.
    for (const auto& c : cases) {
        u32 value = 0;
        EXPECT_EQ(c.result, qrGetProperty(engine_, c.key, c.property, c.handle,
                                          c.out ? &value : nullptr))
            << c.name;
        EXPECT_EQ(c.value, value) << c.name;
        EXPECT_EQ(c.code == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.code},
                  DrainErrors())
            << c.name;
    }

    // The statistics write the counters and answer 0.
    const MemoryStats& stats = engine_->data->stats;
    // The expected values are copied once, before the first query. They still match at the end
    // only if the queries neither allocate nor free through the engine's counters.
    const struct {
        u32 property;
        u32 expected;
    } counters[] = {{5, stats.bytesInUse}, {6, stats.peakBytes}, {7, stats.allocCount},
                    {8, stats.freeCount},  {9, stats.reallocCount}};
    for (const auto& c : counters) {
        // A counter may well be 0, so the output starts at a value that an untouched variable
        // would give away.
        u32 value = 0xDEADBEEF;
        EXPECT_EQ(0, qrGetProperty(engine_, 0, c.property, nullptr, &value)) << c.property;
        EXPECT_EQ(c.expected, value) << c.property;
    }

    // Unwritable outputs.
    EXPECT_EQ(-1, qrGetProperty(engine_, 0, QR_PROP_BYTES_IN_USE, nullptr, ro));
    EXPECT_EQ(QR_ERR_INVALID_USER_BUFFER, qrGetLastError(engine_));
    // Two of the four bytes are writable and two are not, so a probe of the first byte alone would
    // miss the fault.
    EXPECT_EQ(-1, qrGetProperty(engine_, 0, QR_PROP_API_VERSION, nullptr, ro - 2));
    EXPECT_EQ(QR_ERR_INVALID_USER_BUFFER, qrGetLastError(engine_));
    // The four bytes end right before the read-only page, so the whole value fits and the call
    // succeeds.
    EXPECT_EQ(4, qrGetProperty(engine_, 0, QR_PROP_API_VERSION, nullptr, ro - 4));
    EXPECT_EQ(0, qrGetLastError(engine_));
}

// ---- The toolbox entries ----------------------------------------------------------

class ToolboxTest : public qrtest::EngineTest {};

// Lets the test choose what the callback reports: with 0 in user it is exactly the size asked for,
// with 1 it is one byte more.
u32 Claims(void*, u32 size, void* user) { return size + *static_cast<u32*>(user); }

TEST_F(ToolboxTest, GuardedCallbacks) {
    const Pages& p = TestPages();
    char buffer[16];
    u32 extra = 0;
    CallbackCall call{Claims, buffer, 16, &extra, 0};
    // The callback reports 16 of 16 bytes, the most that a call may claim.
    EXPECT_TRUE(Api_callRead(engine_, &call));
    EXPECT_EQ(16u, call.result);
    extra = 1;
    // A report of 17 for 16 bytes would mean data past the buffer, so the call fails with an
    // invalid callback error, while result still keeps the 17.
    EXPECT_FALSE(Api_callRead(engine_, &call));
    EXPECT_EQ(17u, call.result);
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_INVALID_CALLBACK}), DrainErrors());

    extra = 0;
    CallbackCall readOnly{Claims, p.readOnly(), 16, &extra, 0};
    // On a read the callback fills the buffer, so the buffer must be writable; on a write the
    // callback only takes data from it, and a read-only page will do.
    EXPECT_FALSE(Api_callRead(engine_, &readOnly));
    EXPECT_TRUE(Api_callWrite(engine_, &readOnly));
    CallbackCall none{Claims, p.none(), 16, &extra, 0};
    EXPECT_FALSE(Api_callWrite(engine_, &none));
    // Two errors for three calls: the read into the read-only page and the write from the
    // no-access page. The write between them adds none.
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_INTERNAL, QR_ERR_INTERNAL}), DrainErrors());

    // A zero-length call (a block boundary of a store) passes on unprobed.
    CallbackCall empty{Claims, nullptr, 0, &extra, 7};
    // result starts at 7, so the 0 checked next can only come from the callback having run and
    // reported 0 + 0.
    EXPECT_TRUE(Api_callWrite(engine_, &empty));
    EXPECT_EQ(0u, empty.result);
    EXPECT_TRUE(Api_callRead(engine_, &empty));

    CallbackCall optional{nullptr, nullptr, 0, nullptr, 0};
    // A callback that is not there counts as one that answered 1, so the caller needs no case of
    // its own for NULL.
    EXPECT_TRUE(Api_callOptional(engine_, &optional));
    EXPECT_EQ(1u, optional.result);
    extra = 0x1230;
    CallbackCall lowByte{Claims, nullptr, 4, &extra, 0};
    EXPECT_TRUE(Api_callOptional(engine_, &lowByte));
    // The callback returns 0x1230 + 4 = 0x1234 and only the low byte, 0x34, is kept. An answer
    // larger than the size is no error here, unlike in the read and write calls.
    EXPECT_EQ(0x34u, lowByte.result);
    EXPECT_EQ((std::vector<int32_t>{}), DrainErrors());
}

int gDestroyed = 0;
void Destroyer(EngineHandle*, void*) { ++gDestroyed; }

TEST_F(ToolboxTest, TrackedBlocksAndCursors) {
    // The counter is global, so it is cleared in case the test runs more than once in a process.
    gDestroyed = 0;
    void* withDestructor = Api_allocTracked(engine_, 24, Destroyer);
    // A size of 0 still gives a block of its own, with an address that can be tracked and freed.
    void* plain = Api_allocTracked(engine_, 0, nullptr);
    ASSERT_TRUE(withDestructor && plain);
    EXPECT_TRUE(Api_isTracked(engine_, withDestructor));
    // The block is known as tracked and as nothing else: resources and cursors are told apart from
    // it, so it cannot be passed where they are expected.
    EXPECT_FALSE(Api_isResource(engine_, withDestructor));
    EXPECT_FALSE(Api_isCursor(engine_, withDestructor));
    Api_freeTracked(engine_, withDestructor);
    // Freeing ran the destructor once. The count stays at 1 to the end, as the stranger is ignored
    // and the plain block has no destructor.
    EXPECT_EQ(1, gDestroyed);
    EXPECT_FALSE(Api_isTracked(engine_, withDestructor));
    int stranger = 0;
    Api_freeTracked(engine_, &stranger);
    Api_freeTracked(engine_, plain);
    EXPECT_EQ(1, gDestroyed);
    // Anything added to the largest u32 size, such as bookkeeping, would wrap to a small number,
    // so the request must fail instead of returning a short block.
    EXPECT_EQ(nullptr, Api_allocTracked(engine_, 0xFFFFFFFFu, nullptr));
    // The out of memory error is the only one, so freeing the stranger above recorded nothing.
    EXPECT_EQ((std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY}), DrainErrors());

    void* cursor = Api_allocCursor(engine_, 12);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(Api_isCursor(engine_, cursor));
    EXPECT_FALSE(Api_isObject(engine_, cursor));
    Api_freeCursor(engine_, cursor);
    EXPECT_FALSE(Api_isCursor(engine_, cursor));
    EXPECT_FALSE(Api_isCursor(engine_, nullptr));
    EXPECT_TRUE(Api_isValidHandle(engine_));
    EXPECT_FALSE(Api_isValidHandle(nullptr));
}

}  // namespace

#ifdef QR_ACCESS_KEY
namespace {

// The access key hands out internal routines to a caller without an engine.
TEST(AccessKey, HandsOutRoutinesOnlyWithoutEngineOrHandle) {
    constexpr u32 key = static_cast<u32>(QR_ACCESS_KEY);
    using AnyRoutine = void (*)();
    AnyRoutine routine = nullptr;
    // Without an output pointer the call answers only the size of a routine pointer, so a caller
    // can ask for it first.
    EXPECT_EQ(static_cast<i32>(sizeof(AnyRoutine)),
              qrGetProperty(nullptr, key, 0x1B000001, nullptr, nullptr));
    EXPECT_EQ(static_cast<i32>(sizeof(AnyRoutine)),
              qrGetProperty(nullptr, key, 0x1B000001, nullptr, &routine));
    // The low digits of the property choose the routine: 1 gives Api_isValidHandle and 0xF gives
    // the isCursor entry, while 0x10 is refused.
    EXPECT_EQ(reinterpret_cast<AnyRoutine>(&Api_isValidHandle), routine);
    EXPECT_EQ(static_cast<i32>(sizeof(AnyRoutine)),
              qrGetProperty(nullptr, key, 0x1B00000F, nullptr, &routine));
    EXPECT_EQ(reinterpret_cast<AnyRoutine>(kApiOps.isCursor), routine);
    EXPECT_EQ(-1, qrGetProperty(nullptr, key, 0x1B000010, nullptr, &routine));
    // The output is probed here too, but with no engine there is nowhere to record why, so -1 is
    // the whole answer.
    EXPECT_EQ(-1, qrGetProperty(nullptr, key, 0x1B000001, nullptr, TestPages().readOnly()));
    int handle = 0;
    EXPECT_EQ(-1, qrGetProperty(nullptr, key, 0x1B000001, &handle, &routine));

    const int64_t live = qrtest::Host().liveBlocks;
    PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(0, &platform);
    ASSERT_NE(engine, nullptr);
    // The same key and property that worked above are refused once an engine is passed, and the
    // refusal can now be recorded in its queue.
    EXPECT_EQ(-1, qrGetProperty(engine, key, 0x1B000001, nullptr, &routine));
    EXPECT_EQ(QR_ERR_INVALID_VALUE, qrGetLastError(engine));
    qrtest::DestroyChecked(engine, qrtest::BytesInUse(engine), live);
}

}  // namespace
#endif
