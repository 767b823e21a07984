// engine_doubles.h - test doubles of the outside engine classes: an input
// engine and recognition engines of the list and the graph form (each with
// or without knowledge resources), with the scripts that say what their
// results hold and the logs that record what the engine asked of them.
//
// Use: make an EngineDoubles for the test's engine, set its scripts, and
// install the classes into the engine's empty slots; the pipeline (or a
// test) then creates the engines through the object service. The doubles
// find their script and log through the EngineDoubles that is current on
// the thread (the newest one alive), since engines are created without
// creation bytes. The result builders work on their own too: a test can
// fill a ListResult or a GraphResult from a script without any engine.
//
// Scripts are in reading order: a graph path lists its arcs from the first
// label to the last and a candidate its paths from the first to the last;
// the builders add them in the order the stores need (chains run from the
// last label to the first; a candidate's links are pushed at its front).
#ifndef QR_TESTS_SUPPORT_ENGINE_DOUBLES_H
#define QR_TESTS_SUPPORT_ENGINE_DOUBLES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/recognition/engine_classes.h"
#include "engine/recognition/label_graph.h"
#include "engine/recognition/list_result.h"

namespace qrtest {

// ---- List results --------------------------------------------------------------------

struct ListAlternativeSpec {
    std::vector<u16> labels;
    f32 score;
};
struct ListSegmentSpec {
    u32 first;
    u32 second;
    f32 score;
    std::vector<ListAlternativeSpec> alternatives;  // added with insertSorted, in this order
};
struct ListCandidateSpec {
    f32 score;
    std::vector<ListSegmentSpec> segments;  // in reading order
};
struct ListSpec {
    std::vector<ListCandidateSpec> candidates;
    f32 score = -1.0f;
};

// Appends the script's candidates to the result through slots 37 and 39.
// False when an operation fails (the result keeps what was added).
bool BuildListResult(EngineHandle* engine, ListResult* result, const ListSpec& spec);

// ---- Graph results ---------------------------------------------------------------------

struct ArcSpec {
    i32 key;    // NodeKey_make(position, extent)
    i32 value;  // the arc's value in its node; -1 always adds an arc
    u16 label;
    u32 run;    // 1 for a code
    f32 weight = 1.0f;
};
struct PathSpec {
    std::vector<ArcSpec> arcs;  // in reading order
    f32 weight = 1.0f;
};
struct GraphCandidateSpec {
    std::vector<PathSpec> paths;  // in reading order
    f32 score = 0.0f;
};
// Paths that completing the segment {start, end} adds.
struct CompletionSpec {
    i32 start;
    i32 end;
    std::vector<PathSpec> paths;
};
struct GraphSpec {
    std::vector<GraphCandidateSpec> candidates;
    f32 score = -1.0f;
    std::vector<CompletionSpec> completions;
};

// Builds a path in the graph through slot 38. False when an operation
// fails.
bool BuildPath(EngineHandle* engine, LabelGraph* graph, const PathSpec& spec, LabelPath* path);
// Appends the script's candidates (and sets its score) through slot 38.
bool BuildGraphResult(EngineHandle* engine, GraphResult* result, const GraphSpec& spec);

// ---- The input engine double --------------------------------------------------------

// One call of a coordinate group, its values converted to double.
struct GroupCall {
    enum Type { kInt16, kInt32, kFloat } type;
    std::string what;  // "boxA", "boxB", "record", "stroke"
    std::vector<double> x;  // box values, a record's five values, or stroke x
    std::vector<double> y;  // stroke y
    u16 xStride = 0;
    u16 yStride = 0;
    u32 flags = 0;  // of a record
    u16 count = 0;  // of a record
};

struct InputEngineScript {
    u32 nextCallsToEnd = 1;  // next() sets end of input on this call of each run
    u32 progressA = 0;
    u32 progressB = 0;
    i32 heldInput = 0;
    bool offersInterface = true;
    bool refuseClassifier = false;
    bool refuseMode = false;
    bool refuseSubset = false;
    bool failStart = false;
    bool failNext = false;
    bool refuseInk = false;  // group calls, text, begin and end answer false
    // The ink range of two positions; by default {first, second, first + second, second - first}.
    std::function<void(i32 first, i32 second, i16* out)> inkRange;
};

struct InputEngineLog {
    std::vector<std::string> calls;  // operation names in call order
    CharClassifier* classifier = nullptr;
    const SubsetKnowledge* subset = nullptr;
    u32 mode = 0;
    u32 nextCalls = 0;  // in the current run
    std::vector<GroupCall> ink;
    std::vector<std::vector<u16>> texts;
    std::vector<std::pair<u32, u32>> beginInputs;
    std::vector<u32> endInputs;
    u32 objectsAlive = 0;
};

// ---- The recognition engine double ---------------------------------------------------

enum class RecognizerForm { kList, kGraph };

struct RecognizerScript {
    ListSpec list;    // what fillList appends
    GraphSpec graph;  // what fillGraph builds, and what completing adds
    u32 stepsPerRun = 1;
    bool refuseInput = false;
    bool refuseKnowledge = false;
    bool refuseSingleValue = false;
    bool failStep = false;
    bool failFill = false;
    bool failCompletion = false;
    i32 queryCount = 0;
    i32 queryM = 0;
    // Called on every step after the counting, with the engine object; a
    // test can reach the owner (front end) from there.
    std::function<bool(EngineHandle* engine, RecognitionEngineObject* object)> onStep;
};

struct RecognizerLog {
    std::vector<std::string> calls;
    void* inputEngine = nullptr;
    std::vector<void*> knowledge;
    const void* singleValue = nullptr;
    std::vector<u32> beginInputs;
    u32 steps = 0;
    // The segments that were completed, {start, end}, in call order.
    std::vector<std::pair<i32, i32>> completed;
    u32 objectsAlive = 0;
};

// The class records of the doubles.
const InputEngineClass* InputEngineDoubleClass();
const RecognitionEngineClass* RecognizerDoubleClass(RecognizerForm form, bool takesKnowledge);

// The scripts and logs of the doubles of one test. Constructing one makes
// it current on the thread until it is destroyed (they nest).
class EngineDoubles {
public:
    explicit EngineDoubles(EngineHandle* engine);
    ~EngineDoubles();
    EngineDoubles(const EngineDoubles&) = delete;
    EngineDoubles& operator=(const EngineDoubles&) = delete;

    // Puts the input double into one of the input slots (59, 60, 61, 69,
    // 71) and a recognition double into one of 62, 63, 64. False when the
    // service table cannot take it.
    bool InstallInput(ServiceSlot slot = SLOT_INPUT_ENGINE_CLASS0);
    bool InstallRecognizer(RecognizerForm form, bool takesKnowledge,
                           ServiceSlot slot = SLOT_RECOGNITION_ENGINE_CLASS);
    // Empties a slot again.
    void Uninstall(ServiceSlot slot);

    // Creates an engine of a double's class directly (object service).
    void* CreateInput();
    void* CreateRecognizer(RecognizerForm form, bool takesKnowledge);
    void Destroy(void* object);

    static EngineDoubles* Current();

    EngineHandle* engine;
    InputEngineScript inputScript;
    InputEngineLog inputLog;
    RecognizerScript recognizerScript;
    RecognizerLog recognizerLog;

private:
    EngineDoubles* outer_;
};

}  // namespace qrtest

#endif  // QR_TESTS_SUPPORT_ENGINE_DOUBLES_H
