// regex_fuzz.cc - arbitrary text as named regular expressions with
// frequencies, defined in a lexical unit (command 103), compiled (101),
// stored and loaded back.
//
// Input: a control byte, then one definition a line: NAME/FREQ=TEXT, where
// the first '=' splits and "/FREQ" may be left out (FREQ: a decimal number,
// taken modulo 256 as the signed frequency byte, so that 128 gives the
// refused -128); a line without '=' is TEXT alone, the main expression.
// Control bits 0-1: how the name and text reach the engine (0 UTF-8 bytes,
// 1 bytes that are code points, 2 16-bit and 3 32-bit values decoded from
// the line as UTF-8 with sequences of up to six bytes, so that values far
// beyond Unicode occur); bits 2-3: the steps that a second unit given the
// same definitions skips when it compiles (bit 2 determinisation, bit 3
// minimisation; with neither there is no second unit); bit 4: the texts end
// at a zero value (end NULL).
//
// Every definition and compile must succeed or fail with the codes that
// can fail them. A unit that compiles must round-trip through every store
// option and way of loading, be deterministic when no definition has a
// frequency, compile again from its own import to its own shape, and have
// the language of the second unit (unit_checks.h). Nothing may leak.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/resource_checks.h"
#include "fuzz/unit_checks.h"

namespace qrfuzz::regex {

// One line's name and text in the chosen form, each in a block of its own
// so that the sanitizer sees a read past its end.
struct Definition {
    std::vector<uint8_t> name;
    std::vector<uint8_t> text;
    int8_t frequency = 0;
};

struct Form {
    uint32_t valueWidth;
    uint32_t encoding;
    uint32_t unit;  // bytes per value
};

constexpr Form kForms[] = {{0, 3, 1}, {0, 0, 1}, {2, 1, 2}, {1, 2, 4}};

// The next value of a line read as UTF-8 with sequences of up to six bytes;
// a byte that starts no sequence is its own value.
uint32_t NextValue(const uint8_t*& p, const uint8_t* end) {
    const uint8_t lead = *p++;
    const int more = lead >= 0xFC   ? 5
                     : lead >= 0xF8 ? 4
                     : lead >= 0xF0 ? 3
                     : lead >= 0xE0 ? 2
                     : lead >= 0xC0 ? 1
                                    : 0;
    if (more > end - p) return lead;
    uint32_t value = lead & (0x3Fu >> more);
    for (int i = 0; i < more; ++i) {
        if ((p[i] & 0xC0) != 0x80) return lead;
    }
    for (int i = 0; i < more; ++i) value = value << 6 | (*p++ & 0x3Fu);
    return value;
}

// [begin, end) in the form, with a zero value after it when zeroEnded.
std::vector<uint8_t> Encode(const uint8_t* begin, const uint8_t* end, const Form& form,
                            bool zeroEnded) {
    std::vector<uint8_t> out;
    const auto put = [&out](const void* value, size_t n) {
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        out.insert(out.end(), bytes, bytes + n);
    };
    if (form.unit == 1) {
        out.assign(begin, end);
    } else {
        for (const uint8_t* p = begin; p < end;) {
            const uint32_t v = NextValue(p, end);
            const uint16_t v16 = static_cast<uint16_t>(v);
            if (form.unit == 2) {
                put(&v16, 2);
            } else {
                put(&v, 4);
            }
        }
    }
    if (zeroEnded) out.insert(out.end(), form.unit, 0);
    return out;
}

int8_t FrequencyOf(const uint8_t* begin, const uint8_t* end) {
    bool negative = begin < end && *begin == '-';
    uint32_t value = 0;
    for (const uint8_t* p = begin + (negative ? 1 : 0); p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
    }
    return static_cast<int8_t>(negative ? 0u - value : value);
}

std::vector<Definition> DefinitionsOf(const uint8_t* data, size_t size, const Form& form,
                                      bool zeroEnded) {
    std::vector<Definition> out;
    const uint8_t* end = data + size;
    for (const uint8_t* line = data; line < end;) {
        const uint8_t* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
        Definition d;
        const uint8_t* equals = line;
        while (equals < lineEnd && *equals != '=') ++equals;
        if (equals < lineEnd) {
            const uint8_t* slash = line;
            while (slash < equals && *slash != '/') ++slash;
            d.name = Encode(line, slash, form, zeroEnded);
            if (slash < equals) d.frequency = FrequencyOf(slash + 1, equals);
            d.text = Encode(equals + 1, lineEnd, form, zeroEnded);
        } else {
            d.text = Encode(line, lineEnd, form, zeroEnded);
        }
        out.push_back(std::move(d));
        line = lineEnd + 1;
    }
    return out;
}

UnitText TextOf(const std::vector<uint8_t>& bytes, const Form& form, bool zeroEnded) {
    if (bytes.empty()) return {nullptr, nullptr};
    const uint8_t* begin = bytes.data();
    // Zero-ended: no end; a name that is the zero alone is no name.
    if (zeroEnded) return {begin, bytes.size() == form.unit ? begin : nullptr};
    return {begin, begin + bytes.size()};
}

// Defines every line in unit; a flag per line: whether it was defined, and
// whether memory ran out anywhere.
std::vector<bool> DefineAll(EngineHandle* engine, void* unit, const std::vector<Definition>& defs,
                            const Form& form, bool zeroEnded, bool* outOfMemory) {
    std::vector<bool> defined;
    for (const Definition& d : defs) {
        const bool ok = DefineIn(engine, unit, form.valueWidth, form.encoding,
                                 TextOf(d.name, form, zeroEnded), TextOf(d.text, form, zeroEnded),
                                 d.frequency);
        if (!ok) {
            if (qrGetLastError(engine) == QR_ERR_OUT_OF_MEMORY) *outOfMemory = true;
            DrainExpected(engine, {QR_ERR_OUT_OF_MEMORY, QR_ERR_INVALID_VALUE, QR_ERR_TABLE_FULL,
                                   QR_ERR_REGEX_UNBALANCED_GROUP, QR_ERR_REGEX_UNMATCHED_SET,
                                   QR_ERR_REGEX_UNMATCHED_REFERENCE, QR_ERR_REGEX_TRAILING_ESCAPE,
                                   QR_ERR_REGEX_INVALID_CHARACTER, QR_ERR_REGEX_INVALID_REFERENCE});
        }
        defined.push_back(ok);
    }
    return defined;
}

// Compiles; on failure drains the errors, which must be those a compile
// can have.
bool Compile(EngineHandle* engine, void* unit, bool skipDeterminize, bool skipMinimize) {
    if (CompileUnit(engine, unit, skipDeterminize, skipMinimize)) return true;
    DrainExpected(engine, {QR_ERR_OUT_OF_MEMORY, QR_ERR_INVALID_OPERATION, QR_ERR_TABLE_FULL});
    return false;
}

int RegexOne(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    LimitBlocksFor(size);
    HostHeldLimit() = kCompileHeldLimit;
    const uint8_t control = data[0];
    const Form& form = kForms[control & 3];
    const bool skipDeterminize = (control & 4) != 0;
    const bool skipMinimize = (control & 8) != 0;
    const bool zeroEnded = (control & 16) != 0;
    const uint32_t hash = HashOf(data, size);
    const std::vector<Definition> defs = DefinitionsOf(data + 1, size - 1, form, zeroEnded);

    Engine engine(true, PoolBytesOf(hash >> 24));
    FUZZ_CHECK(qrInstallExpressionCompiler(engine));
    void* unit = NewUnit(engine);
    bool outOfMemory = false;
    const std::vector<bool> defined = DefineAll(engine, unit, defs, form, zeroEnded, &outOfMemory);
    const bool compiled = Compile(engine, unit, false, false);
    // The second unit, when it takes another route.
    void* other = nullptr;
    if (skipDeterminize || skipMinimize) {
        other = NewUnit(engine);
        const std::vector<bool> again = DefineAll(engine, other, defs, form, zeroEnded, &outOfMemory);
        if (!outOfMemory) FUZZ_CHECK(defined == again);
        if (!Compile(engine, other, skipDeterminize, skipMinimize)) {
            FUZZ_CHECK(qrReleaseResource(engine, other));
            other = nullptr;
        }
    }
    if (compiled) {
        const std::vector<uint8_t> reference = Canonical(engine, unit);
        CheckRoundTrips(engine, unit, reference, StoreFlagsOf(static_cast<uint8_t>(hash >> 8)));
        // Without frequencies no start arcs are rewritten in place, and
        // every graph's flag is exact: the unit is deterministic.
        bool weighted = false;
        for (const Definition& d : defs) weighted = weighted || d.frequency != 0;
        if (!weighted) FUZZ_CHECK(ShapeOf(unit).deterministic);
        CheckLanguage(engine, unit, other, true);
    }
    FUZZ_CHECK(qrReleaseResource(engine, unit));
    if (other != nullptr) FUZZ_CHECK(qrReleaseResource(engine, other));
    engine.Check();
    return 0;
}

}  // namespace qrfuzz::regex

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::regex::RegexOne(data, size);
}
#endif
