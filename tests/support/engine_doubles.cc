// engine_doubles.cc - the input and recognition engine doubles and the
// result builders.
#include "tests/support/engine_doubles.h"

#include <cstring>

#include "engine/recognition/code_stack.h"

namespace qrtest {
namespace {

// Stands in for the input and recognition engines: each object writes the calls it gets into the
// log of an EngineDoubles and answers from that instance's script. The instance is found through
// this thread-local pointer when an object is created, and the object then keeps a plain pointer
// to it, so the instance must exist first and outlive the object. Tests either install the class
// tables in service slots or create objects directly. When a recognizer is asked for results, the
// builders turn the script's specs into engine structures through the engine's own services.
thread_local EngineDoubles* gCurrent = nullptr;

// This lookup and the three after it ask the engine each time, so the doubles keep no service
// pointer that belongs to one engine.
const ListResultOps* ListOps(EngineHandle* engine) {
    return Service<ListResultOps>(engine, SLOT_LIST_RESULT);
}
const CodeStackOps* StackOps(EngineHandle* engine) {
    return Service<CodeStackOps>(engine, SLOT_CODE_STACK);
}
const LabelGraphOps* GraphOps(EngineHandle* engine) {
    return Service<LabelGraphOps>(engine, SLOT_LABEL_GRAPH);
}
const ObjectOps* Objects(EngineHandle* engine) {
    return Service<ObjectOps>(engine, SLOT_OBJECT_MODEL);
}

// ---- The input engine double -----------------------------------------------------------

struct InputDouble {
    // The header stands first so that the same address serves as the engine's object and as the
    // double.
    InputEngineObject header;
    // Not owned. Set by InputInit and still read by InputFini.
    EngineDoubles* doubles;
};

InputDouble* AsInput(void* object) { return static_cast<InputDouble*>(object); }
// The log belongs to the EngineDoubles, not to the object, so several input doubles made under one
// instance write to the same log.
InputEngineLog& InLog(void* object) { return AsInput(object)->doubles->inputLog; }
const InputEngineScript& InScript(void* object) { return AsInput(object)->doubles->inputScript; }

// Copying the bytes out lets a value sit at an address that is not aligned for T. A double holds
// each i16, i32 and f32 exactly, so one log format serves all three groups.
template <typename T>
double ValueAt(const void* base, u32 byteOffset) {
    T v;
    std::memcpy(&v, static_cast<const u8*>(base) + byteOffset, sizeof v);
    return static_cast<double>(v);
}

// One body serves the three coordinate types. kType marks each logged call with the group it came
// through, which is how a test can tell them apart.
template <typename T, GroupCall::Type kType>
struct Group {
    static bool Box(void* object, const char* what, const void* box) {
        GroupCall call{kType, what, {}, {}, 0, 0, 0, 0};
        // A box is four consecutive values, at byte offsets 0, 2, 4 and 6 for i16. A null box is
        // still logged, with x left empty.
        for (u32 i = 0; i < 4 && box != nullptr; ++i) {
            call.x.push_back(ValueAt<T>(box, i * static_cast<u32>(sizeof(T))));
        }
        InLog(object).ink.push_back(call);
        // The call is logged before the script is asked, so a refused call shows up in the log
        // too.
        return !InScript(object).refuseInk;
    }
    static bool SetBoxA(EngineHandle*, void* object, const void* box) {
        return Box(object, "boxA", box);
    }
    static bool SetBoxB(EngineHandle*, void* object, const void* box) {
        return Box(object, "boxB", box);
    }
    static bool SetRecord(EngineHandle*, void* object, const void* record) {
        GroupCall call{kType, "record", {}, {}, 0, 0, 0, 0};
        // A null record is logged with no values and with flags and count 0.
        if (record != nullptr) {
            CoordRecord<T> r;
            std::memcpy(&r, record, sizeof r);
            call.flags = r.flags;
            call.count = r.count;
            for (T v : r.values) call.x.push_back(static_cast<double>(v));
        }
        InLog(object).ink.push_back(call);
        return !InScript(object).refuseInk;
    }
    static bool AddStroke(EngineHandle*, void* object, const void* x, u16 xStride, const void* y,
                          u16 yStride, u16 count) {
        GroupCall call{kType, "stroke", {}, {}, xStride, yStride, 0, 0};
        // Strides are in bytes: for interleaved i16 pairs the stride is 4, and point 2 lies at
        // offset 8. The index is u32 so that the product can pass 65535. The number of points is
        // the length of x; the count field stays 0 for strokes.
        for (u32 i = 0; i < count; ++i) {
            call.x.push_back(ValueAt<T>(x, i * xStride));
            call.y.push_back(ValueAt<T>(y, i * yStride));
        }
        InLog(object).ink.push_back(call);
        return !InScript(object).refuseInk;
    }
    static constexpr CoordinateGroup kOps = {SetBoxA, SetBoxB, SetRecord, AddStroke};
};

bool InputBegin(EngineHandle*, void* object, u32 a, u32 b) {
    // Arguments go into a list of their own, while calls keeps the names in order across the
    // operations that log there. Ink calls go only to the ink list.
    InLog(object).beginInputs.push_back({a, b});
    InLog(object).calls.push_back("beginInput");
    return !InScript(object).refuseInk;
}
bool InputEnd(EngineHandle*, void* object, u32 mode) {
    InLog(object).endInputs.push_back(mode);
    InLog(object).calls.push_back("endInput");
    return !InScript(object).refuseInk;
}
bool InputText(EngineHandle*, void* object, const u16* codes, u32 count) {
    // The codes are copied, so the log stays valid after the caller's buffer is gone.
    InLog(object).texts.emplace_back(codes, codes + count);
    InLog(object).calls.push_back("setText");
    return !InScript(object).refuseInk;
}

// The entries are positional. The groups must stand in the order i16, i32, f32, or ink would be
// read with the wrong width.
const InputInterface kInputInterface = {
    INPUT_INTERFACE_FIRST_WORD,
    InputBegin,
    InputEnd,
    &Group<i16, GroupCall::kInt16>::kOps,
    &Group<i32, GroupCall::kInt32>::kOps,
    &Group<f32, GroupCall::kFloat>::kOps,
    InputText,
};

bool InputInit(EngineHandle* engine, void* object, const void* /*arg*/) {
    EngineDoubles* doubles = EngineDoubles::Current();
    // Without a current EngineDoubles there is nowhere to log, so creation fails with a recorded
    // error before anything is counted.
    if (doubles == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    InputDouble* self = AsInput(object);
    self->header.owner = nullptr;
    self->doubles = doubles;
    ++doubles->inputLog.objectsAlive;
    doubles->inputLog.calls.push_back("create");
    return true;
}
void InputFini(EngineHandle*, void* object) {
    // Pairs with the increment in InputInit: objectsAlive is back to 0 once each created object
    // has been destroyed.
    --InLog(object).objectsAlive;
    InLog(object).calls.push_back("destroy");
}
const void* InputGetInterface(EngineHandle*, void* object, u32 number) {
    // Any other number, or a script that withholds the interface, gives NULL. The table is shared
    // by all input doubles because the state is reached through the object.
    return number == INTERFACE_INPUT && InScript(object).offersInterface ? &kInputInterface
                                                                          : nullptr;
}
// A refused call is logged but keeps the earlier classifier. InputSetMode and InputSetSubset
// follow the same pattern. Only the pointer is kept, with no reference taken.
bool InputSetClassifier(EngineHandle*, void* object, CharClassifier* classifier) {
    InLog(object).calls.push_back("setClassifier");
    if (InScript(object).refuseClassifier) return false;
    InLog(object).classifier = classifier;
    return true;
}
CharClassifier* InputClassifier(EngineHandle*, void* object) { return InLog(object).classifier; }
bool InputSetMode(EngineHandle*, void* object, u32 mode) {
    InLog(object).calls.push_back("setMode");
    if (InScript(object).refuseMode) return false;
    InLog(object).mode = mode;
    return true;
}
u32 InputMode(EngineHandle*, void* object) { return InLog(object).mode; }
bool InputSetSubset(EngineHandle*, void* object, const SubsetKnowledge* subset) {
    InLog(object).calls.push_back("setSubset");
    if (InScript(object).refuseSubset) return false;
    InLog(object).subset = subset;
    return true;
}
void InputRewind(EngineHandle*, void* object) {
    InLog(object).calls.push_back("rewind");
    // Restarts the count that InputNext compares with nextCallsToEnd. InputStart leaves the count
    // alone.
    InLog(object).nextCalls = 0;
}
bool InputStart(EngineHandle*, void* object) {
    InLog(object).calls.push_back("start");
    return !InScript(object).failStart;
}
bool InputNext(EngineHandle*, void* object, u8* endOfInput, u8* second) {
    InLog(object).calls.push_back("next");
    if (InScript(object).failNext) return false;
    // With nextCallsToEnd 3, the first two calls report 0 and the third and later ones report 1. A
    // call that fails by script returns earlier and is not counted.
    const u32 n = ++InLog(object).nextCalls;
    if (endOfInput != nullptr) *endOfInput = n >= InScript(object).nextCallsToEnd ? 1 : 0;
    if (second != nullptr) *second = 0;
    return true;
}
i32 InputHeld(EngineHandle*, void* object, u32* out) {
    // The same number goes out twice: signed as the answer, and as its unsigned bit pattern in
    // out, so -1 is stored as 0xFFFFFFFF.
    if (out != nullptr) *out = static_cast<u32>(InScript(object).heldInput);
    return InScript(object).heldInput;
}
void InputInkRange(EngineHandle*, void* object, i32 first, i32 second, i16* out) {
    InLog(object).calls.push_back("inkRange");
    // A scripted function takes over completely and must fill out itself.
    if (InScript(object).inkRange) {
        InScript(object).inkRange(first, second, out);
        return;
    }
    // Without one, the four results are the arguments, their sum and their difference: 3 and 10
    // give 3, 10, 13 and 7. out needs room for four values, and each is cut to 16 bits.
    out[0] = static_cast<i16>(first);
    out[1] = static_cast<i16>(second);
    out[2] = static_cast<i16>(first + second);
    out[3] = static_cast<i16>(second - first);
}
u32 InputProgressA(EngineHandle*, void* object) { return InScript(object).progressA; }
u32 InputProgressB(EngineHandle*, void* object) { return InScript(object).progressB; }

// The descriptor comes first and gives the full size of InputDouble, so the allocation has room
// for the pointer behind the header.
const InputEngineClass kInputDouble = {
    {sizeof(InputDouble), &kRootClass, InputInit, InputFini, InputGetInterface},
    InputSetClassifier,
    InputClassifier,
    InputSetMode,
    InputMode,
    InputSetSubset,
    InputRewind,
    InputStart,
    InputNext,
    InputHeld,
    InputInkRange,
    InputProgressA,
    InputProgressB,
};

// ---- The recognition engine double ---------------------------------------------------

struct RecognizerDouble {
    // First for the same reason as in InputDouble; onStep is handed the address of this header.
    RecognitionEngineObject header;
    EngineDoubles* doubles;
};

RecognizerDouble* AsRecognizer(void* object) { return static_cast<RecognizerDouble*>(object); }
RecognizerLog& RecLog(void* object) { return AsRecognizer(object)->doubles->recognizerLog; }
const RecognizerScript& RecScript(void* object) {
    return AsRecognizer(object)->doubles->recognizerScript;
}

bool RecognizerInit(EngineHandle* engine, void* object, const void* /*arg*/) {
    EngineDoubles* doubles = EngineDoubles::Current();
    // The same condition as in InputInit: a recognizer cannot be made without an EngineDoubles to
    // log to.
    if (doubles == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    RecognizerDouble* self = AsRecognizer(object);
    self->header.owner = nullptr;
    self->header.property202 = 0;
    self->doubles = doubles;
    ++doubles->recognizerLog.objectsAlive;
    doubles->recognizerLog.calls.push_back("create");
    return true;
}
void RecognizerFini(EngineHandle*, void* object) {
    --RecLog(object).objectsAlive;
    RecLog(object).calls.push_back("destroy");
}
bool RecognizerTakeInput(EngineHandle*, void* object, void* inputEngine) {
    RecLog(object).calls.push_back("takeInputEngine");
    // A refusal leaves the earlier input engine in the log. On success the pointer is stored as it
    // is, and the double never destroys it.
    if (RecScript(object).refuseInput) return false;
    RecLog(object).inputEngine = inputEngine;
    return true;
}
bool RecognizerAttach(EngineHandle*, void* object, void* resource) {
    RecLog(object).calls.push_back("attachKnowledge");
    if (RecScript(object).refuseKnowledge) return false;
    // Resources keep the order in which they were attached, and attaching one twice lists it
    // twice.
    RecLog(object).knowledge.push_back(resource);
    return true;
}
bool RecognizerDetachAt(EngineHandle*, void* object, u32 index) {
    RecLog(object).calls.push_back("detachKnowledgeAt");
    std::vector<void*>& items = RecLog(object).knowledge;
    // The bounds check protects the erase. Later items move down, so after removing index 0 the
    // former item 1 answers to index 0.
    if (index >= items.size()) return false;
    items.erase(items.begin() + index);
    return true;
}
u32 RecognizerCount(EngineHandle*, void* object) {
    return static_cast<u32>(RecLog(object).knowledge.size());
}
void* RecognizerAt(EngineHandle*, void* object, u32 index) {
    const std::vector<void*>& items = RecLog(object).knowledge;
    return index < items.size() ? items[index] : nullptr;
}
bool RecognizerSingleValue(EngineHandle*, void* object, const void* body) {
    RecLog(object).calls.push_back("setSingleValue");
    if (RecScript(object).refuseSingleValue) return false;
    // Keeps the address and not the content, so a test can check which body was passed.
    RecLog(object).singleValue = body;
    return true;
}
void RecognizerReset(EngineHandle*, void* object) { RecLog(object).calls.push_back("reset"); }
void RecognizerBegin(EngineHandle*, void* object, u32 b) {
    RecLog(object).calls.push_back("beginInput");
    RecLog(object).beginInputs.push_back(b);
}
bool RecognizerStep(EngineHandle* engine, void* object) {
    RecLog(object).calls.push_back("step");
    // Counted before the outcome is decided, so steps includes failed ones. failStep wins over
    // onStep, and with neither set a step succeeds.
    ++RecLog(object).steps;
    if (RecScript(object).failStep) return false;
    if (RecScript(object).onStep) {
        return RecScript(object).onStep(engine, &AsRecognizer(object)->header);
    }
    return true;
}
i32 RecognizerQueryCount(EngineHandle*, void* object, i32* m) {
    // The caller may pass NULL when it wants only the count.
    if (m != nullptr) *m = RecScript(object).queryM;
    return RecScript(object).queryCount;
}
bool RecognizerFillList(EngineHandle* engine, void* object, ListResult* result) {
    RecLog(object).calls.push_back("fillList");
    // A scripted failure returns before the result is touched, unlike a failure inside
    // BuildListResult.
    if (RecScript(object).failFill) return false;
    return BuildListResult(engine, result, RecScript(object).list);
}
bool RecognizerFillGraph(EngineHandle* engine, void* object, GraphResult* result) {
    RecLog(object).calls.push_back("fillGraph");
    if (RecScript(object).failFill) return false;
    // Set before the build starts, so it is in place even when the build fails.
    result->engineObject = object;
    return BuildGraphResult(engine, result, RecScript(object).graph);
}
// Adds the scripted paths to the segment of one link. Completions are matched by exact start and
// end, so one for 0 to 3 does nothing for a segment from 0 to 2. All matching entries contribute,
// and a segment with no match still succeeds with nothing added.
bool RecognizerComplete(EngineHandle* engine, void* object, GraphResult* result,
                        GraphCandidateLink* link) {
    GraphSegment* seg = link->segment;
    // Logged before the failure check, so a test sees which segments were asked for even if
    // completion is refused.
    RecLog(object).completed.push_back({seg->start, seg->end});
    if (RecScript(object).failCompletion) return false;
    for (const CompletionSpec& completion : RecScript(object).graph.completions) {
        if (completion.start != seg->start || completion.end != seg->end) continue;
        for (const PathSpec& spec : completion.paths) {
            LabelPath path;
            if (!BuildPath(engine, &result->graph, spec, &path)) return false;
            // A negative answer means the path was not appended. Paths added before it stay in the
            // segment.
            if (GraphOps(engine)->segmentAppendPath(engine, seg, &result->graph, &path) < 0) {
                return false;
            }
        }
    }
    return true;
}

constexpr ClassDescriptor kRecognizerBase = {sizeof(RecognizerDouble), &kRootClass,
                                             RecognizerInit, RecognizerFini, nullptr};

// An operation that a form does not offer is a null entry, not a function that fails. The list
// form has only fillList, the graph form has fillGraph and completion, and the four knowledge
// entries are set or null together.
constexpr RecognitionEngineClass MakeRecognizerClass(RecognizerForm form, bool knowledge) {
    return {
        kRecognizerBase,
        RecognizerTakeInput,
        knowledge ? RecognizerAttach : nullptr,
        knowledge ? RecognizerDetachAt : nullptr,
        knowledge ? RecognizerCount : nullptr,
        knowledge ? RecognizerAt : nullptr,
        RecognizerSingleValue,
        RecognizerReset,
        RecognizerBegin,
        RecognizerStep,
        RecognizerQueryCount,
        form == RecognizerForm::kList ? RecognizerFillList : nullptr,
        form == RecognizerForm::kGraph ? RecognizerFillGraph : nullptr,
        form == RecognizerForm::kGraph ? RecognizerComplete : nullptr,
    };
}

// The first index is 1 for the graph form and the second is 1 when knowledge is taken.
// RecognizerDoubleClass relies on this order.
const RecognitionEngineClass kRecognizers[2][2] = {
    {MakeRecognizerClass(RecognizerForm::kList, false),
     MakeRecognizerClass(RecognizerForm::kList, true)},
    {MakeRecognizerClass(RecognizerForm::kGraph, false),
     MakeRecognizerClass(RecognizerForm::kGraph, true)},
};

}  // namespace

// ---- Result builders ------------------------------------------------------------------

bool BuildListResult(EngineHandle* engine, ListResult* result, const ListSpec& spec) {
    const ListResultOps* ops = ListOps(engine);
    const CodeStackOps* stacks = StackOps(engine);
    CodeStack stack;
    // One stack serves all alternatives. Every failure below leaves by break and not by return, so
    // the free at the end is always reached.
    stacks->init(engine, &stack);
    bool ok = true;
    for (const ListCandidateSpec& c : spec.candidates) {
        ListCandidate* cand = ops->resultAppendCandidate(engine, result, c.score);
        if (cand == nullptr) {
            ok = false;
            break;
        }
        // Segments go in front: the last one first.
        for (auto s = c.segments.rbegin(); ok && s != c.segments.rend(); ++s) {
            ListSegment* seg = ops->candidatePushSegment(engine, cand, s->first, s->second);
            // The break leaves only this loop. The ok flag then ends the candidate loop as well.
            if (seg == nullptr) {
                ok = false;
                break;
            }
            seg->score = s->score;
            for (const ListAlternativeSpec& a : s->alternatives) {
                // Without this, the labels of the previous alternative would stay beneath the new
                // ones.
                stacks->clear(engine, &stack);
                // Index 0 is the value pushed last: push the labels backwards.
                for (auto l = a.labels.rbegin(); ok && l != a.labels.rend(); ++l) {
                    // Labels {5, 9} are pushed as 9, then 5, so index 0 reads 5. A failed push
                    // ends the loop, and the test below then skips the insertion.
                    ok = stacks->push(engine, &stack, *l);
                }
                if (!ok || ops->segmentInsertSorted(engine, seg, &stack, a.score) == nullptr) {
                    ok = false;
                    break;
                }
            }
        }
        if (!ok) break;
    }
    stacks->free(engine, &stack);
    // The score is written only after a complete build. After a failure, what was already appended
    // stays in the result.
    if (ok) result->score = spec.score;
    return ok;
}

bool BuildPath(EngineHandle* engine, LabelGraph* graph, const PathSpec& spec, LabelPath* path) {
    const LabelGraphOps* ops = GraphOps(engine);
    // Initialises the path itself, so callers pass an uninitialised LabelPath.
    ops->pathInit(engine, path);
    path->weight = spec.weight;
    // The chain runs from the last label to the first.
    for (auto a = spec.arcs.rbegin(); a != spec.arcs.rend(); ++a) {
        // Arcs A, B, C are appended as C, B, A. When the service sets found, the label, run and
        // weight of this spec are not applied to the arc.
        u8 found = 0;
        if (!ops->pathAppendArc(engine, path, graph, a->key, a->value, &found)) return false;
        if (found) continue;
        if (!ops->pathSetLastLabel(engine, path, graph, &a->label, a->run)) return false;
        // The arc is reached by its handle. This must follow the append directly, while the new
        // arc is still the last one of the path.
        ops->arcByHandle(engine, graph, ops->pathLastArc(engine, path, graph))->weight = a->weight;
    }
    return true;
}

bool BuildGraphResult(EngineHandle* engine, GraphResult* result, const GraphSpec& spec) {
    const LabelGraphOps* ops = GraphOps(engine);
    for (const GraphCandidateSpec& c : spec.candidates) {
        GraphCandidate* cand = ops->resultAppendCandidate(engine, result);
        if (cand == nullptr) return false;
        cand->score = c.score;
        // Links go in front: the last path first.
        for (auto p = c.paths.rbegin(); p != c.paths.rend(); ++p) {
            // A fresh path for each entry. It is built in the result's own graph, the one
            // candidateAddPath is given as well.
            LabelPath path;
            if (!BuildPath(engine, &result->graph, *p, &path)) return false;
            // For paths {p0, p1}, p1 is added first and p0 then goes in front of it, which
            // restores the order of the spec.
            if (ops->candidateAddPath(engine, cand, &result->graph, &result->segments, &path) ==
                nullptr) {
                return false;
            }
        }
    }
    // Reached only when every candidate was built. An early return leaves the score as it was and
    // the finished candidates in place.
    result->score = spec.score;
    return true;
}

// ---- Classes and installation ------------------------------------------------------------

const InputEngineClass* InputEngineDoubleClass() { return &kInputDouble; }

// The result points into a static table, so it stays valid for the whole run and must not be
// freed.
const RecognitionEngineClass* RecognizerDoubleClass(RecognizerForm form, bool takesKnowledge) {
    return &kRecognizers[form == RecognizerForm::kGraph ? 1 : 0][takesKnowledge ? 1 : 0];
}

// outer_ takes the old pointer before the body replaces it, so instances can nest: with B made
// inside A, B is current until it is destroyed, then A again.
EngineDoubles::EngineDoubles(EngineHandle* e) : engine(e), outer_(gCurrent) { gCurrent = this; }

// Instances on one thread have to go in reverse order of creation, or gCurrent would be set back
// to the wrong one.
EngineDoubles::~EngineDoubles() { gCurrent = outer_; }

EngineDoubles* EngineDoubles::Current() { return gCurrent; }

bool EngineDoubles::InstallInput(ServiceSlot slot) {
    // As with the classifier double, the slot may be written only after the preparation succeeds.
    if (!ServiceTable_prepareInstall(engine)) return false;
    engine->services->slot[slot].table = &kInputDouble;
    return true;
}

bool EngineDoubles::InstallRecognizer(RecognizerForm form, bool takesKnowledge,
                                      ServiceSlot slot) {
    if (!ServiceTable_prepareInstall(engine)) return false;
    // The slot gets the class, not an object. Objects made from it later look up the EngineDoubles
    // that is current at that moment.
    engine->services->slot[slot].table = RecognizerDoubleClass(form, takesKnowledge);
    return true;
}

// Leaves the slot empty; the table that stood there before the installation is not brought back.
void EngineDoubles::Uninstall(ServiceSlot slot) { engine->services->slot[slot].table = nullptr; }

void* EngineDoubles::CreateInput() {
    // Creation runs InputInit, which attaches the object to the current EngineDoubles. With nested
    // instances that is the innermost one, whichever instance this is called on.
    return Objects(engine)->create(engine, &kInputDouble.cls, nullptr);
}

void* EngineDoubles::CreateRecognizer(RecognizerForm form, bool takesKnowledge) {
    return Objects(engine)->create(engine, &RecognizerDoubleClass(form, takesKnowledge)->cls,
                                   nullptr);
}

// Works for both kinds of object. Call it while the EngineDoubles that the object was created
// under still exists, since the final log entry goes there.
void EngineDoubles::Destroy(void* object) { Objects(engine)->destroy(engine, object); }

}  // namespace qrtest
