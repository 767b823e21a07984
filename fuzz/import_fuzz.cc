// import_fuzz.cc - arbitrary compiled resources imported into a lexical
// unit's expression (command 104), as unitforge imports the RES files that
// a definition names.
//
// Input: a control byte, a frequency byte, an expression up to the first
// zero byte (UTF-8), then the resource file. Control bit 0: the file is
// loaded in place from memory (else by copy through a read callback, as
// unitforge loads it); bits 1-2: the name of the import (0 R, 1 none, so
// that the import is the main expression itself, 2 the number 12, 3 the
// invalid 1x); bits 3-4: the steps that a second unit given the same import
// and expression skips when it compiles (bit 3 determinisation, bit 4
// minimisation; with neither there is no second unit). An empty expression
// references the import; with no name the expression, when there is one, is
// defined as E.
//
// A file that loads must import or be refused with a code that refusal
// has (a kind without an automaton, a frequency of -128, a bad name, what a
// loaded view cannot give), and stay as it was. A unit that compiles must
// round-trip through every store option and way of loading, compile again
// from its own import to its own shape (and, with frequency 0, be
// deterministic), and have the language of the second unit
// (unit_checks.h); a lexicon imported alone with frequency 0 gives exactly
// its words. Nothing may leak.
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/resource_checks.h"
#include "fuzz/unit_checks.h"

namespace qrfuzz::imports {

constexpr const char* kNames[] = {"R", "", "12", "1x"};
constexpr const char* kReferences[] = {"{R}", "", "{12}", "{1x}"};

UnitText Range(const char* s) {
    const size_t n = std::strlen(s);
    return n == 0 ? UnitText{nullptr, nullptr} : UnitText{s, s + n};
}

// Imports the resource and defines the expression in a new unit, then
// compiles it; NULL when any step failed (errors drained and checked).
void* Build(EngineHandle* engine, void* resource, uint32_t nameIndex, int8_t frequency,
            const std::vector<uint8_t>& expression, bool skipDeterminize, bool skipMinimize,
            bool* imported) {
    void* unit = NewUnit(engine);
    *imported = ImportIn(engine, unit, 0, 3, Range(kNames[nameIndex]), resource, frequency);
    if (!*imported) {
        const int32_t code = qrGetLastError(engine);
        if (frequency == -128) FUZZ_CHECK(code == QR_ERR_INVALID_VALUE);
        if (frequency != -128 && nameIndex == 3) FUZZ_CHECK(code == QR_ERR_REGEX_INVALID_CHARACTER);
        const uint8_t kind = KindOf(resource);
        if (kind == KNOWLEDGE_KIND_SUBSET || kind == KNOWLEDGE_KIND_SINGLE_VALUE) {
            FUZZ_CHECK(frequency == -128 || nameIndex == 3 || code == QR_ERR_INCOMPATIBLE_VALUE);
        }
        FUZZ_CHECK(code == QR_ERR_OUT_OF_MEMORY || code == QR_ERR_INVALID_VALUE ||
                   code == QR_ERR_INCOMPATIBLE_VALUE || code == QR_ERR_IO_FAILURE ||
                   code == QR_ERR_TABLE_FULL || code == QR_ERR_REGEX_INVALID_CHARACTER);
        DrainExpected(engine, {QR_ERR_OUT_OF_MEMORY});
        FUZZ_CHECK(qrReleaseResource(engine, unit));
        return nullptr;
    }
    bool ok = true;
    if (nameIndex != 1 || !expression.empty()) {
        const char* name = nameIndex == 1 ? "E" : "";
        const char* reference = kReferences[nameIndex];
        const UnitText text = expression.empty()
                                  ? Range(reference)
                                  : UnitText{expression.data(), expression.data() + expression.size()};
        ok = DefineIn(engine, unit, 0, 3, Range(name), text, 0);
        if (!ok) {
            DrainExpected(engine, {QR_ERR_OUT_OF_MEMORY, QR_ERR_TABLE_FULL,
                                   QR_ERR_REGEX_UNBALANCED_GROUP, QR_ERR_REGEX_UNMATCHED_SET,
                                   QR_ERR_REGEX_UNMATCHED_REFERENCE, QR_ERR_REGEX_TRAILING_ESCAPE,
                                   QR_ERR_REGEX_INVALID_CHARACTER, QR_ERR_REGEX_INVALID_REFERENCE});
        }
    }
    if (ok && !CompileUnit(engine, unit, skipDeterminize, skipMinimize)) {
        DrainExpected(engine, {QR_ERR_OUT_OF_MEMORY, QR_ERR_INVALID_OPERATION, QR_ERR_TABLE_FULL});
        ok = false;
    }
    if (!ok) {
        FUZZ_CHECK(qrReleaseResource(engine, unit));
        return nullptr;
    }
    return unit;
}

// The words of a compiled unit, at most limit of them and none longer than
// maxLength codes, every arc's frequency byte 0; false when it has more or
// longer ones (then it cannot be a lexicon's language of that size).
// Records from which no final record can be reached are not walked.
bool WordsOf(void* unit, size_t limit, size_t maxLength, std::vector<Word>* words) {
    const LexicalAutomaton* a = AutomatonOf(unit);
    const uint32_t n = a->stateCount;
    std::vector<std::vector<uint32_t>> into(n);
    std::vector<uint32_t> live;
    std::vector<bool> reaches(n, false);
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t k = LexicalAutomaton_firstSuccessor(a, r);
             k < LexicalAutomaton_firstSuccessor(a, r + 1); ++k) {
            into[LexicalAutomaton_successor(a, k)].push_back(r);
        }
        if (LexicalAutomaton_state(a, r).final) {
            reaches[r] = true;
            live.push_back(r);
        }
    }
    for (size_t i = 0; i < live.size(); ++i) {
        for (uint32_t p : into[live[i]]) {
            if (!reaches[p]) {
                reaches[p] = true;
                live.push_back(p);
            }
        }
    }
    struct Item {
        uint32_t record;
        uint32_t next;  // index of the next successor to take
    };
    std::vector<Item> path{{0, LexicalAutomaton_firstSuccessor(a, 0)}};
    Word word;
    if (LexicalAutomaton_state(a, 0).final) words->push_back(word);
    while (!path.empty()) {
        Item& top = path.back();
        if (top.next == LexicalAutomaton_firstSuccessor(a, top.record + 1)) {
            path.pop_back();
            if (!word.empty()) word.pop_back();
            continue;
        }
        const uint32_t s = LexicalAutomaton_successor(a, top.next++);
        if (!reaches[s]) continue;
        const LexicalState state = LexicalAutomaton_state(a, s);
        FUZZ_CHECK(state.frequency == 0);
        if (word.size() == maxLength) return false;
        word.push_back(LexicalAutomaton_code(a, state.symbol));
        if (state.final) {
            if (words->size() == limit) return false;
            words->push_back(word);
        }
        path.push_back({s, LexicalAutomaton_firstSuccessor(a, s)});
    }
    return true;
}

// A lexicon imported alone with frequency 0 gives exactly the words of its
// first table (the one its view shows).
void CheckLexiconWords(EngineHandle* engine, void* lexicon, void* unit) {
    const std::vector<Word> expected = Sorted(WalkWords(engine, lexicon));
    if (expected.size() > 4096) return;
    std::vector<Word> words;
    FUZZ_CHECK(WordsOf(unit, expected.size(), LexiconMaxLength(engine, lexicon), &words));
    FUZZ_CHECK(Sorted(words) == expected);
}

int ImportOne(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    LimitBlocksFor(size);
    HostHeldLimit() = kCompileHeldLimit;
    const uint8_t control = data[0];
    const int8_t frequency = static_cast<int8_t>(data[1]);
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data + 2, 0, size - 2));
    const uint8_t* fileBegin = zero != nullptr ? zero + 1 : data + size;
    // In a block of its own, so that the sanitizer sees a read past its end.
    const std::vector<uint8_t> expression(data + 2, zero != nullptr ? zero : data + size);
    const uint8_t* file = fileBegin;
    const size_t fileSize = static_cast<size_t>(data + size - fileBegin);
    const bool inPlace = (control & 1) != 0;
    const uint32_t nameIndex = (control >> 1) & 3;
    const uint32_t hash = HashOf(data, size);

    Engine engine(true, PoolBytesOf(hash >> 24));
    FUZZ_CHECK(qrInstallExpressionCompiler(engine));
    // In place: an allocation of its own at 1 to 3 bytes past an 8-byte
    // boundary; the resource keeps pointing into it.
    std::vector<uint64_t> space(inPlace ? (fileSize + 3) / 8 + 1 : 0);
    void* resource = nullptr;
    if (inPlace) {
        uint8_t* at = reinterpret_cast<uint8_t*>(space.data()) + 1 + hash % 3;
        if (fileSize > 0) std::memcpy(at, file, fileSize);
        resource = qrLoadResourceFromMemory(engine, at, static_cast<uint32_t>(fileSize));
    } else {
        resource = LoadCopy(engine, file, fileSize);
    }
    if (resource == nullptr) {
        DrainErrors(engine);
        engine.Check();
        return 0;
    }
    // A load may succeed with errors of what it skipped (a subset's unknown
    // rules): they are not the import's.
    DrainErrors(engine);
    const std::vector<uint8_t> before = Canonical(engine, resource);

    Host().oversized = 0;
    bool imported = false;
    void* unit = Build(engine, resource, nameIndex, frequency, expression, false, false, &imported);
    // The second unit, when it takes another route.
    void* other = nullptr;
    if ((control & 0x18) != 0) {
        bool otherImported = false;
        other = Build(engine, resource, nameIndex, frequency, expression, (control & 8) != 0,
                      (control & 16) != 0, &otherImported);
        // Only the host's limits may tell the two imports apart.
        FUZZ_CHECK(imported == otherImported || Host().oversized > 0);
    }
    FUZZ_CHECK(Canonical(engine, resource) == before);
    if (unit != nullptr) {
        const std::vector<uint8_t> reference = Canonical(engine, unit);
        CheckRoundTrips(engine, unit, reference, StoreFlagsOf(static_cast<uint8_t>(hash >> 8)));
        if (frequency == 0) FUZZ_CHECK(ShapeOf(unit).deterministic);
        CheckLanguage(engine, unit, other, frequency == 0);
        const bool alone = expression.empty() || nameIndex == 1;
        if (alone && frequency == 0 && KindOf(resource) == KNOWLEDGE_KIND_LEXICON) {
            CheckLexiconWords(engine, resource, unit);
        }
        FUZZ_CHECK(qrReleaseResource(engine, unit));
    }
    if (other != nullptr) FUZZ_CHECK(qrReleaseResource(engine, other));
    FUZZ_CHECK(qrReleaseResource(engine, resource));
    engine.Check();
    return 0;
}

}  // namespace qrfuzz::imports

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::imports::ImportOne(data, size);
}
#endif
