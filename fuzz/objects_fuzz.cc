// objects_fuzz.cc - random sequences of the recognizer object calls, with
// random arguments in buffers of exactly the size each call reads or
// writes, on recognizers of both types, in a plain engine (no engine
// classes: every build fails) and with the test doubles of the input and
// recognition engines and of a classifier sub-model installed (builds,
// runs and results of the list or the graph form).
//
// Input: byte 0 selects the set-up (bit 0: the doubles; bit 1: graph
// results; bits 2-3: a memory pool; bits 4-5: how many steps end a run);
// then operations, each an opcode byte and the bytes of its arguments
// (reading past the end gives zeros). Cursors that queries hand out are
// kept in four caller slots.
//
// Whatever the calls: nothing crashes or reads or writes outside the
// buffers, a value's size is the same measured and written, a cursor
// slot's answer is a slot's size, every allocation that is made to fail
// leaves the engine consistent, and once the recognizers, the resources
// and the cursors the calls handed out are gone the engine holds nothing
// and its bytes in use are back to their start.
#include <set>
#include <vector>

#include "engine/recognition/engine_classes.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/classifier_double.h"
#include "tests/support/engine_doubles.h"

namespace qrfuzz::objects {

// Reads the operations' bytes; zeros past the end.
struct Input {
    const uint8_t* data;
    size_t size;
    // Index of the next unread byte. U8 stops advancing it at size, so done() stays true once it
    // is reached and reads past the end leave the state unchanged.
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t U8() { return at < size ? data[at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    // The result has n bytes even when fewer remain, because U8 supplies zeros for the rest.
    // Callers rely on that length when they replace the contents of a Buffer.
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> b(n);
        for (auto& v : b) v = U8();
        return b;
    }
};

// A caller buffer of exactly n bytes, in an allocation of its own.
struct Buffer {
    explicit Buffer(size_t n) : bytes(n) {}
    // A zero-length buffer is passed as a null pointer, so for calls that measure on null, a size
    // of 0 turns the second call into another measurement.
    void* get() { return bytes.empty() ? nullptr : bytes.data(); }
    std::vector<uint8_t> bytes;
};

constexpr uint32_t kTypes[] = {QR_TYPE_RECOGNIZER, QR_TYPE_RESTRICTED_RECOGNIZER, 10, 9 | 1u << 24};

// Parameter ids with their value sizes (0: not a parameter; 4 the end of
// the input).
struct Param {
    uint32_t id;
    uint32_t size;
};
// The size is used for the buffers of both the set and the get operation, so an entry smaller than
// what the engine reads or writes for that id is itself an overrun.
constexpr Param kParams[] = {{0, 8},  {1, 16},  {3, 8},   {9, 2},   {2, 1},  {7, 1},
                             {8, 1},  {10, 1},  {201, 4}, {202, 1}, {5, 1},  {11, 1},
                             {12, 1}, {13, 1},  {14, 1},  {207, 16}, {208, 20}, {4, 4},
                             {6, 4},  {999, 4}};

constexpr uint32_t kQueryCodes[] = {100, 101, 102, 103, 200, 300, 301, 302, 303, 400,
                                    401, 402, 403, 404, 405, 0x10130, 0x20130, 0x30130, 104, 500};

// These codes answer with a cursor written through a void** argument, so Query must give them one
// of the caller slots and not a plain byte buffer. The mask accepts 0x10130, 0x20130 and 0x30130
// alike, since they differ only above bit 15.
bool IsSlotCode(uint32_t code) {
    return code == 200 || code == 303 || code == 402 || code == 403 || (code & 0xFFFF) == 0x130;
}

// Fixed answer sizes in bytes. Query deals with the slot codes and 404 before it gets here, and it
// measures 400 with a null buffer, so the default of 4 is not used for them.
uint32_t AnswerSize(uint32_t code) {
    switch (code) {
        case 102:
        case 300: return 1;
        case 301:
        case 103: return 8;
        default: return 4;
    }
}

// The progress routine: answers from a small script the operation set.
struct Progress {
    uint8_t answers[4] = {1, 1, 1, 1};
    uint32_t calls = 0;
};
uint32_t OnProgress(uint32_t, uint32_t, void* user) {
    auto* p = static_cast<Progress*>(user);
    // The script repeats after four calls: with answers 1, 1, 0, 1 the third and the seventh call
    // return 0.
    return p->answers[p->calls++ % 4];
}

class Session {
public:
    // Only the doubles and their scripts are set up here. ObjectsOne calls Restart after this
    // constructor and before MakeResources, so an installation moved out of here would fall on the
    // other side of the measured start.
    Session(EngineHandle* engine, bool doubles, bool graph, uint32_t stepsToEnd)
        : engine_(engine), doubles_(engine) {
        if (doubles) {
            FUZZ_CHECK(doubles_.InstallInput(SLOT_INPUT_ENGINE_CLASS0));
            FUZZ_CHECK(doubles_.InstallInput(SLOT_INPUT_ENGINE_CLASS23));
            const qrtest::RecognizerForm form =
                graph ? qrtest::RecognizerForm::kGraph : qrtest::RecognizerForm::kList;
            FUZZ_CHECK(doubles_.InstallRecognizer(form, false,
                                                  SLOT_RECOGNITION_ENGINE_CLASS_NO_LEXICON));
            FUZZ_CHECK(doubles_.InstallRecognizer(form, true, SLOT_RECOGNITION_ENGINE_CLASS));
            FUZZ_CHECK(doubles_.InstallRecognizer(form, true, SLOT_RECOGNITION_ENGINE_CLASS_B));
            FUZZ_CHECK(qrtest::InstallClassifierModel(engine, 0));
            FUZZ_CHECK(qrtest::InstallClassifierModel(engine, 3));
            // Between 1 and 4, as ObjectsOne derives it from the set-up byte.
            doubles_.inputScript.nextCallsToEnd = stepsToEnd;
            // The list has two entries, the first with two groups and the second with none, so a
            // run's result also contains an empty entry.
            doubles_.recognizerScript.list = {
                {{0.5f, {{0, 2, 0.25f, {{{0, 1}, 0.5f}, {{2}, 0.25f}}}, {5, 3, -1.0f, {{{3}, 1.0f}}}}},
                 {-1.0f, {}}},
                0.75f};
            const int32_t a = NodeKey_make(0, 1);
            const int32_t b = NodeKey_make(1, 1);
            qrtest::PathSpec first{{{a, -1, 0, 1}, {b, -1, 0xFFF9, 2}}, 0.5f};
            qrtest::PathSpec second{{{a, -1, 1, 1}}, 1.0f};
            qrtest::GraphSpec graphSpec;
            // The path named first belongs to both candidates, and both paths begin at key a, so
            // the graph is built from paths that overlap. The second candidate has two paths, the
            // first only one.
            graphSpec.candidates = {{{first}, 0.25f}, {{second, first}, 1.0f}};
            graphSpec.score = 0.5f;
            doubles_.recognizerScript.graph = graphSpec;
        }
    }

    // Makes the resources of the session (after the engine's start is
    // measured).
    void MakeResources(bool doubles) {
        // The order of creation matters: the bundle takes its members by position, and
        // resources_[0] also serves as the wrong kind of handle in Cursor.
        if (doubles) {
            Own(qrtest::LoadClassifier(engine_, {0, 1, 3, {42, 44, 46, 3, 2}}));
            Own(qrtest::LoadClassifier(engine_, {3, 0, 12, {42, 3}}));
        } else {
            Own(qrCreateResource(engine_, QR_TYPE_CHAR_CLASSIFIER, nullptr, 0));
        }
        Own(qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0));
        void* lexicon = Own(qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0));
        const uint16_t word[] = {42, 44};
        if (lexicon != nullptr) {
            qrSendResourceCommand(engine_, lexicon, QR_CMD_ADD_WORD, word, sizeof word);
            qrSendResourceCommand(engine_, lexicon, QR_CMD_COMPILE, nullptr, 0);
        }
        Own(qrCreateResource(engine_, QR_TYPE_LEXICON, nullptr, 0));  // editable
        Own(qrCreateResource(engine_, QR_TYPE_CLASS_BIGRAM, nullptr, 0));
        void* bundle = Own(qrCreateResource(engine_, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0));
        if (bundle != nullptr && resources_.size() >= 3) {
            for (void* member : {resources_[0], resources_[resources_.size() - 4]}) {
                // The payload is the resource pointer itself, so the command gets the address of
                // the loop variable and the size of a pointer.
                qrSendResourceCommand(engine_, bundle, QR_CMD_IMPORT_RESOURCE, &member,
                                      sizeof member);
            }
        }
        DrainErrors(engine_);
    }

    // Each step is run with at most one failing allocation. For example, the bytes 0x87, 3 arm the
    // third allocation and run operation 7, a parameter read; a second byte of 0 arms nothing. The
    // limit of 400 bounds the time one input can take.
    void Run(Input& in) {
        int ops = 0;
        while (!in.done() && ops++ < 400) {
            const uint8_t op = in.U8();
            const uint8_t failAt = (op & 0x80) != 0 ? in.U8() : 0;
            ArmFailure(failAt);
            Step(op & 0x7F, in);
            // Disarmed before the bookkeeping, so a failure the step did not use up cannot strike
            // in a later call.
            ArmFailure(0);
            // Collecting after every step keeps a cursor known even if the next query overwrites
            // the only slot that held it.
            Collect();
            DrainErrors(engine_);
        }
    }

    // Frees what the calls handed out and destroys the recognizers.
    void End() {
        // The order matters. Destroying the objects may end cursors, so Collect runs again to drop
        // those before the rest are freed; freeing a stale pointer from the set would be an error
        // of the harness. The resources go last, each giving up the one reference kept since its
        // creation.
        ArmFailure(0);
        for (void* o : objects_) {
            if (o != nullptr) FUZZ_CHECK(qrDestroyObject(engine_, o));
        }
        Collect();
        for (void* c : cursors_) Api(engine_)->freeCursor(engine_, c);
        for (void* r : resources_) FUZZ_CHECK(qrReleaseResource(engine_, r));
        DrainErrors(engine_);
    }

private:
    // A failed creation adds nothing, so resources_ holds no null entries, but the positions of
    // later resources then move down.
    void* Own(void* resource) {
        if (resource != nullptr) resources_.push_back(resource);
        return resource;
    }

    void* Object(uint8_t b) { return objects_[b % 2]; }
    // One value in eight gives the first object, which may be null, to exercise handles of the
    // wrong kind. The others wrap around the resources that exist.
    void* Resource(uint8_t b) {
        if (b % 8 == 7 || resources_.empty()) return objects_[0];  // not a resource
        return resources_[b % resources_.size()];
    }
    // Two of six values give a null or a foreign pointer. The rest pick a slot by b % 4, so 6
    // gives slot 2 and 9 gives slot 1; the slot may be empty.
    void* Cursor(uint8_t b) {
        switch (b % 6) {
            case 4: return nullptr;
            case 5: return resources_.empty() ? nullptr : resources_[0];  // not a cursor
            default: return slots_[b % 4];
        }
    }

    // Keeps every cursor the caller now holds, and forgets those that are
    // gone.
    void Collect() {
        // cursors_ is a set, so a cursor that sits in two slots is still freed only once.
        for (void* s : slots_) {
            if (s != nullptr) cursors_.insert(s);
        }
        for (auto it = cursors_.begin(); it != cursors_.end();) {
            it = Api(engine_)->isCursor(engine_, *it) ? std::next(it) : cursors_.erase(it);
        }
        // Without this a later query would pass a cursor that no longer exists.
        for (void*& s : slots_) {
            if (s != nullptr && cursors_.count(s) == 0) s = nullptr;
        }
    }

    void Step(uint8_t op, Input& in) {
        const uint8_t which = in.U8();
        void* o = Object(which);
        switch (op % 20) {
            case 0: {
                void*& slot = objects_[which % 2];
                // An occupied slot is left alone, since overwriting it would lose the object. The
                // type byte is then not consumed and becomes the next opcode.
                if (slot != nullptr) break;
                slot = qrCreateObject(engine_, kTypes[in.U8() % 4], 0);
                FUZZ_CHECK(slot == nullptr || Api(engine_)->isObject(engine_, slot));
                break;
            }
            case 1:
                if (o != nullptr) {
                    FUZZ_CHECK(qrDestroyObject(engine_, o));
                    // Cleared so that neither a later step nor End destroys the object twice.
                    objects_[which % 2] = nullptr;
                }
                break;
            case 2: qrAttachResource(engine_, o, Resource(in.U8())); break;
            case 3: qrDetachResource(engine_, o, Resource(in.U8())); break;
            case 4: {
                const int32_t n = qrCountAttachedResources(engine_, o);
                // Only a live object must give a count; the answer for a null one is not checked.
                FUZZ_CHECK(o == nullptr || n >= 0);
                break;
            }
            case 5: {
                void* r = qrGetAttachedResource(engine_, o, in.U8() % 8);
                // The returned resource carries a reference of its own. It is given back at once,
                // so that the single release in End still balances.
                if (r != nullptr) FUZZ_CHECK(qrReleaseResource(engine_, r));
                break;
            }
            case 6: {
                const Param& p = kParams[in.U8() % (sizeof kParams / sizeof kParams[0])];
                // One value in eight sends a null value.
                if ((in.U8() & 7) == 0) {
                    qrSetParameter(engine_, o, p.id, nullptr);
                } else {
                    Buffer value(p.size);
                    value.bytes = in.Bytes(p.size);
                    if (p.id == 4) value.bytes[0] &= 7;
                    qrSetParameter(engine_, o, p.id, value.get());
                }
                break;
            }
            case 7: {
                const Param& p = kParams[in.U8() % (sizeof kParams / sizeof kParams[0])];
                Buffer out(p.size);
                qrGetParameter(engine_, o, p.id, out.get());
                break;
            }
            case 8: {
                const uint16_t count = static_cast<uint16_t>(1 + in.U8() % 8);
                const uint16_t stride = (in.U8() & 1) != 0 ? 4 : 2;
                const uint32_t format = (in.U8() & 3) == 0 ? in.U8() % 4 : 3;
                // The stride is in bytes and the samples have two, so the array ends exactly at
                // the last point: 8 points at stride 4 need 7 * 4 / 2 + 1 = 15 samples, and the
                // last one read is index 14.
                std::vector<int16_t> x(static_cast<size_t>(count - 1) * stride / 2 + 1);
                std::vector<int16_t> y(x.size());
                for (auto& v : x) v = static_cast<int16_t>(in.U16());
                for (auto& v : y) v = static_cast<int16_t>(in.U16());
                qrAddStroke(engine_, o, format, x.data(), stride, y.data(), stride, count);
                break;
            }
            case 9: qrBeginInput(engine_, o, in.U8()); break;
            case 10: qrEndInput(engine_, o, in.U8() % 5); break;
            case 11: SetText(o, in); break;
            case 12: {
                const uint32_t ops[] = {13, 13, 13 + 64, 14, 0};
                const uint32_t size = in.U8() % 9;
                Buffer buffer(size);
                buffer.bytes = in.Bytes(size);
                // Clearing the odd bytes keeps each 16-bit unit below 256 on a little-endian host.
                for (size_t i = 1; i < buffer.bytes.size(); i += 2) buffer.bytes[i] = 0;
                qrSendObjectCommand(engine_, o, ops[in.U8() % 5], buffer.get(), size);
                break;
            }
            case 13: {
                Progress progress;
                // A third of the byte values answer 0, and so does exhausted input, because zero
                // is divisible by 3.
                for (uint8_t& a : progress.answers) a = in.U8() % 3 == 0 ? 0 : 1;
                const bool withProgress = (in.U8() & 1) != 0;
                qrRun(engine_, o, withProgress ? OnProgress : nullptr, &progress);
                break;
            }
            case 14: ResultValue(o, in); break;
            case 15: Query(o, in); break;
            case 16: {
                const uint32_t keys[] = {0, QR_KEY_KIND_SCOPE | 1, QR_KEY_KIND_SCOPE | 2, 7u << 24};
                const uint32_t key = keys[in.U8() % 4];
                const uint32_t property = in.U8() % 16;
                // Measured with a null buffer first, then fetched into exactly that many bytes;
                // both calls must report the same size.
                const int32_t size = qrGetProperty(engine_, key, property, o, nullptr);
                if (size > 0) {
                    Buffer out(static_cast<size_t>(size));
                    FUZZ_CHECK(qrGetProperty(engine_, key, property, o, out.get()) == size);
                }
                break;
            }
            case 17:
                if ((in.U8() & 1) != 0) {
                    qrReservedOperationA(engine_, o);
                } else {
                    qrReservedOperationB(engine_, o, in.U8(), in.U8());
                }
                break;
            case 18: {
                // Commands on a resource that may be attached.
                void* r = Resource(in.U8());
                const uint16_t word[] = {46};
                qrSendResourceCommand(engine_, r, QR_CMD_ADD_WORD, word, sizeof word);
                break;
            }
            default: {
                // A geometry record, then a stroke of another size.
                GeometryRecord record{in.U32(), in.U16(), {}};
                for (auto& v : record.values) v = static_cast<int16_t>(in.U16());
                qrSetParameter(engine_, o, 1, &record);
                Buffer out(sizeof record);
                if (qrGetParameter(engine_, o, 1, out.get())) {
                    GeometryRecord back;
                    std::memcpy(&back, out.get(), sizeof back);
                    FUZZ_CHECK(back.count == record.count);
                }
                break;
            }
        }
    }

    void SetText(void* o, Input& in) {
        if ((in.U8() & 1) != 0) {
            // The plain form: 1 to 6 units with values 0 to 6, and a positive count as the length.
            const uint32_t n = 1 + in.U8() % 6;
            std::vector<uint16_t> units(n);
            for (auto& u : units) u = in.U8() % 7;
            qrSetText(engine_, o, units.data(), static_cast<int32_t>(n));
            return;
        }
        const uint32_t n = in.U8() % 6;
        std::vector<uint16_t> text(n);
        for (auto& u : text) u = static_cast<uint16_t>(0x20 + in.U8() % 0x60);
        // The descriptor form, marked by a length of -1. It delimits the text by begin and end
        // pointers, both null when the text is empty.
        TextDescriptor d{in.U8() % 3u, 2, 0, text.empty() ? nullptr : text.data(),
                         text.empty() ? nullptr : text.data() + n, 0};
        qrSetText(engine_, o, &d, -1);
    }

    void ResultValue(void* o, Input& in) {
        const uint32_t attribute = in.U8() % 19;
        // The attribute fills the low bits and three selectors of 0 to 2 sit at bits 6, 12 and 24.
        // Attribute 5 with selectors 1, 2 and 0 gives 5 + 0x40 + 0x2000 = 0x2045.
        const uint32_t code = attribute | (in.U8() % 3u) << 6 | (in.U8() % 3u) << 12 |
                              (in.U8() % 3u) << 24;
        const int32_t size = qrGetResultValue(engine_, o, code, nullptr);
        DrainErrors(engine_);
        if (size < 0) return;
        Buffer out(static_cast<size_t>(size));
        const int32_t written = qrGetResultValue(engine_, o, code, out.get());
        // The fetch may fail although the measurement succeeded, since the armed allocation
        // failure can fall on the second call. A different size is not accepted.
        FUZZ_CHECK(written == size || written == -1);
    }

    void Query(void* o, Input& in) {
        const uint32_t code = kQueryCodes[in.U8() % (sizeof kQueryCodes / sizeof kQueryCodes[0])];
        void* cursor = Cursor(in.U8());
        if (IsSlotCode(code)) {
            // This can be the very slot the cursor was read from. The cursor was copied out
            // beforehand and is still in cursors_, so overwriting the slot does not lose it.
            void*& slot = slots_[in.U8() % 4];
            const bool none = (in.U8() & 7) == 0;
            const int32_t r = qrQueryResult(engine_, o, cursor, code, none ? nullptr : &slot);
            FUZZ_CHECK(r == -1 || r == static_cast<int32_t>(sizeof(void*)));
            return;
        }
        if (code == 404) {
            const uint32_t room = in.U8() % 12;
            std::vector<uint8_t> text(room);
            const bool measure = (in.U8() & 3) == 0;
            TextDescriptor d{in.U8() % 3u, 2, 0, measure ? nullptr : text.data(),
                             measure || room == 0 ? nullptr : text.data() + room, 0};
            // An empty vector may still return a non-null data pointer, so with no room both ends
            // are made null explicitly.
            if (!measure && room == 0) d.begin = nullptr;
            const int32_t r = qrQueryResult(engine_, o, cursor, code, &d);
            FUZZ_CHECK(r == -1 || r == static_cast<int32_t>(sizeof d));
            return;
        }
        const int32_t size = code == 400 ? qrQueryResult(engine_, o, cursor, code, nullptr)
                                         : static_cast<int32_t>(AnswerSize(code));
        DrainErrors(engine_);
        if (size < 0) return;
        Buffer out(static_cast<size_t>(size));
        const int32_t r = qrQueryResult(engine_, o, cursor, code, out.get());
        // The answer may be shorter than the buffer, and -1 for a refusal passes as well.
        FUZZ_CHECK(r <= size);
    }

    EngineHandle* engine_;
    qrtest::EngineDoubles doubles_;
    // Null marks an empty place, which operation 0 can fill; the other operations pass the null on
    // to the engine, except destruction, which skips it.
    void* objects_[2] = {nullptr, nullptr};
    std::vector<void*> resources_;
    void* slots_[4] = {nullptr, nullptr, nullptr, nullptr};
    // Cursors found alive at the last Collect, including those no slot holds any more.
    std::set<void*> cursors_;
};

int ObjectsOne(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t setup = data[0];
    const bool doubles = (setup & 1) != 0;
    Engine engine(true, PoolBytesOf(setup >> 2));
    {
        // For example, a set-up byte of 0x31 installs the doubles with list results and ends a run
        // after 1 + 3 = 4 steps. The inner block destroys the session, and the doubles with it,
        // before the engine is checked.
        Session session(engine, doubles, (setup & 2) != 0, 1 + ((setup >> 4) & 3));
        engine.Restart();
        session.MakeResources(doubles);
        Input in{data + 1, size - 1};
        session.Run(in);
        session.End();
    }
    engine.Check();
    return 0;
}

}  // namespace qrfuzz::objects

#ifndef QR_FUZZ_NO_ENTRY
// Left out when QR_FUZZ_NO_ENTRY is defined, because the entry name can exist only once in a
// program; ObjectsOne can then be called directly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::objects::ObjectsOne(data, size);
}
#endif
