// Tests of the text codec: decoding caller text into engine codes, encoding
// engine codes back into text, and the conversion between descriptors.
//
// Every text is copied into a heap block of exactly its own size, so that
// the sanitizers catch any read past its end.
#include "engine/core/text_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/char_map.h"
#include "tests/support/engine_fixture.h"

namespace {

using Bytes = std::vector<u8>;

// A heap copy of some bytes with nothing after them.
class ExactBuffer {
public:
    // An empty text still gets a real block, so begin is not null and equals end. The copy is
    // skipped then, because data() of an empty vector may be null.
    explicit ExactBuffer(const Bytes& bytes)
        : size_(bytes.size()), data_(new u8[bytes.empty() ? 1 : bytes.size()]) {
        if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    const u8* begin() const { return data_.get(); }
    const u8* end() const { return data_.get() + size_; }

private:
    size_t size_;
    std::unique_ptr<u8[]> data_;
};

// memcpy lays the units out in the host's byte order, just as an array of u16 would lie in memory.
Bytes Units16(std::initializer_list<u16> units) {
    Bytes out;
    for (u16 u : units) {
        u8 b[2];
        std::memcpy(b, &u, 2);
        out.insert(out.end(), b, b + 2);
    }
    return out;
}

// Four bytes a unit in host order: on a little-endian machine 0x00410042 becomes 42 00 41 00.
Bytes Units32(std::initializer_list<u32> units) {
    Bytes out;
    for (u32 u : units) {
        u8 b[4];
        std::memcpy(b, &u, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

class TextCodecTest : public qrtest::EngineTest {
protected:
    const TextCodecOps* Codec() { return TextCodecService(engine_); }
    const CharMapOps* Map() { return CharMapService(engine_); }

    // Reads every character of a text; codes and the cursor offset after each.
    void ReadAll(const TextDescriptor& text, std::vector<u32>* codes, std::vector<long>* offsets) {
        const u8* begin = static_cast<const u8*>(text.begin);
        const u8* cursor = begin;
        u16 code = 0;
        // A successful read uses at least one byte and the texts read here are far shorter than
        // 1000, so running through the guard means that the cursor is stuck.
        for (int guard = 0; guard < 1000; ++guard) {
            if (!Codec()->readCode(engine_, &text, &cursor, &code)) return;
            codes->push_back(code);
            // Offsets count from the begin and so include bytes skipped before a character: {0xC0,
            // 0x80, 'A'} gives one code, at offset 3.
            offsets->push_back(static_cast<long>(cursor - begin));
        }
        ADD_FAILURE() << "reading did not end";
    }

    // What a conversion into a room of 16-bit units gives.
    struct Outcome {
        bool result;
        std::vector<u16> units;  // the whole room afterwards
        long written;            // units written, when the result is true
        std::vector<int32_t> errors;
    };

    // One character at a time, into a room of `room` units.
    Outcome OneAtATime(const TextDescriptor& from, size_t room) {
        std::vector<u16> units(room + 1, 0x5555);  // never empty: a NULL begin measures
        // The members are, in order, mode, width, encoding, begin, end and replacement. Mode 0
        // with 16-bit units stores the engine codes as they are.
        TextDescriptor to{0, 2, 1, units.data(), units.data() + room, 0xFFFF};
        const u8* cursor = static_cast<const u8*>(from.begin);
        u8* out = reinterpret_cast<u8*>(units.data());
        u16 code;
        Outcome outcome{true, {}, 0, {}};
        while (Codec()->readCode(engine_, &from, &cursor, &code)) {
            // readCode answers true with 0xFFFF for a character that has no code. The conversion
            // treats this as invalid input, so the loop must stop with the same error.
            if (code == 0xFFFF) {
                outcome = {false, {}, 0, {QR_ERR_INVALID_VALUE}};
                break;
            }
            // A false answer means that the code does not fit. The units stored before it stay in
            // the room and take part in the comparison.
            if (!Codec()->writeCode(engine_, &to, &out, code)) {
                outcome = {false, {}, 0, {QR_ERR_TABLE_FULL}};
                break;
            }
        }
        // out moves in bytes, and a unit has two.
        if (outcome.result) outcome.written = (out - reinterpret_cast<u8*>(units.data())) / 2;
        // The extra unit served to keep data() from being null at room 0; without it the vector is
        // exactly the room.
        units.pop_back();
        outcome.units = units;
        return outcome;
    }
};

TEST_F(TextCodecTest, SlotHoldsTheTable) {
    EXPECT_EQ(Codec(), &kTextCodecOps);
}

// ---- Reading characters ------------------------------------------------------

struct ReadCase {
    const char* name;
    // Mode 1 treats the text as Unicode and maps it to engine codes, while mode 0 takes its values
    // as codes. width cuts a value before that: 0x12345641 at width 0 becomes 0x41, which is 'A'.
    u32 mode, width, encoding;
    Bytes bytes;
    bool nullEnd;  // the text ends at its first zero value
    std::vector<u32> codes;
    std::vector<long> offsets;  // cursor after each code
};

// Upper and lower case letters sit side by side in the engine codes: 'a' and 'A' are 42 and 43,
// 'b' and 'B' 44 and 45, which puts 'z' at 42 + 2 * 25 = 92. Points that form a sequence come back
// as one code with the cursor past both, as U+0E01 with U+0E34 does at offset 6.
TEST_F(TextCodecTest, ReadsCharactersOfEveryKindOfText) {
    const ReadCase cases[] = {
        {"utf8 two-byte letter", 1, 0, 3, {0xC3, 0xA9}, false, {136}, {2}},
        {"utf8 ascii", 1, 0, 3, {'A', 'z'}, false, {43, 92}, {1, 2}},
        {"utf8 overlong skipped", 1, 0, 3, {0xC0, 0x80, 'A'}, false, {43}, {3}},
        {"utf8 surrogate skipped", 1, 0, 3, {0xED, 0xA0, 0x80, 'A'}, false, {43}, {4}},
        {"utf8 U+FFFF skipped", 1, 0, 3, {0xEF, 0xBF, 0xBF, 'A'}, false, {43}, {4}},
        {"utf8 U+FFFE skipped", 1, 0, 3, {0xEF, 0xBF, 0xBE, 'A'}, false, {43}, {4}},
        {"utf8 lone continuation skipped", 1, 0, 3, {0x80, 'A'}, false, {43}, {2}},
        {"utf8 broken sequence resumes at the breaking byte", 1, 0, 3, {0xE2, 0x82, 'A'}, false,
         {43}, {3}},
        {"utf8 cut off by the end", 1, 0, 3, {'A', 0xE2, 0x82}, false, {43}, {1}},
        {"utf8 lead alone at the end", 1, 0, 3, {0xF0}, false, {}, {}},
        {"utf8 six-byte lead cut off", 1, 0, 3, {0xFC, 0x80, 0x80}, false, {}, {}},
        {"utf8 zero ends a text without end", 1, 0, 3, {'A', 0x00, 'B'}, true, {43}, {1}},
        {"utf8 zero inside a sequence ends it", 1, 0, 3, {'A', 0xC3, 0x00, 'B'}, true, {43}, {1}},
        {"utf8 thai sequence", 1, 0, 3, {0xE0, 0xB8, 0x81, 0xE0, 0xB8, 0xB4}, false, {27702}, {6}},
        {"utf8 lam alef", 1, 0, 3, {0xD9, 0x84, 0xD8, 0xA7}, false, {25397}, {4}},
        {"utf8 without a code", 1, 0, 3, {0xDC, 0x80, 'A'}, false, {0xFFFF, 43}, {2, 3}},
        {"utf8 private point folded", 1, 0, 3, {0xF3, 0xB0, 0x80, 0x8B}, false, {965}, {4}},
        {"bytes stop at zero without end", 1, 0, 0, {'A', 0, 'B'}, true, {43}, {1}},
        {"bytes read zero with an end", 1, 0, 0, {'A', 0, 'B'}, false, {43, 0, 45}, {1, 2, 3}},
        {"bytes are latin-1", 1, 0, 0, {0xE9}, false, {136}, {1}},
        {"units16 width 0 takes the first byte", 0, 0, 1, Units16({0x20AC}), false, {0xAC}, {2}},
        {"units16 whole unit", 1, 2, 1, Units16({0x20AC}), false, {874}, {2}},
        {"units16 engine codes verbatim", 0, 2, 1, Units16({0x1234, 0xFFFF}), false,
         {0x1234, 0xFFFF}, {2, 4}},
        {"units16 sequence", 1, 2, 1, Units16({0x0644, 0x0627, 0x41}), false, {25397, 43},
         {4, 6}},
        {"units16 odd byte count", 1, 2, 1, {'A', 0, 'B'}, false, {43}, {2}},
        {"units16 single byte", 1, 2, 1, {'A'}, false, {}, {}},
        {"units16 zero unit ends", 1, 2, 1, Units16({0x41, 0, 0x42}), true, {43}, {2}},
        {"units32 whole unit", 0, 4, 2, Units32({0x00012345}), false, {0x2345}, {4}},
        {"units32 width 2", 1, 2, 2, Units32({0x00410042}), false, {45}, {4}},
        {"units32 width 0", 1, 0, 2, Units32({0x12345641}), false, {43}, {4}},
        {"units32 odd byte count", 1, 4, 2, {'A', 0, 0, 0, 'B', 0, 0}, false, {43}, {4}},
        {"units32 three bytes", 1, 4, 2, {'A', 0, 0}, false, {}, {}},
        {"units32 private point", 1, 4, 2, Units32({0xF000B, 0xE00B}), false, {965, 965},
         {4, 8}},
        {"unknown encoding ends at once", 1, 0, 7, {'A'}, false, {}, {}},
        {"empty", 1, 0, 3, {}, false, {}, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExactBuffer buffer(c.bytes);
        // Without an end the text runs up to its first zero value. With an end a zero is a
        // character like the others and reads as code 0.
        TextDescriptor text{c.mode, c.width, c.encoding, buffer.begin(),
                            c.nullEnd ? nullptr : buffer.end(), 0};
        std::vector<u32> codes;
        std::vector<long> offsets;
        ReadAll(text, &codes, &offsets);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(offsets, c.offsets);
    }
    // Malformed sequences are passed over and characters without a code answer 0xFFFF; neither
    // leaves an error in the engine.
    EXPECT_TRUE(DrainErrors().empty());
}

TEST_F(TextCodecTest, ReadingStopsAtBadDescriptorsWithoutMovingTheCursor) {
    const u8 text[] = {'A', 'B'};
    struct Case {
        const char* name;
        TextDescriptor d;
        const u8* start;
    } cases[] = {
        {"mode 2", {2, 0, 0, text, text + 2, 0}, text},
        {"end before begin", {1, 0, 0, text + 2, text, 0}, text + 2},
        {"end before begin, 16-bit", {1, 2, 1, text + 2, text, 0}, text + 2},
        {"end before begin, utf8", {1, 0, 3, text + 2, text, 0}, text + 2},
        {"NULL text", {1, 0, 0, nullptr, nullptr, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u8* cursor = c.start;
        // 7 is a mark: a refused read must leave the caller's code alone as well as the cursor.
        u16 code = 7;
        EXPECT_FALSE(Codec()->readCode(engine_, &c.d, &cursor, &code));
        EXPECT_EQ(cursor, c.start);
        EXPECT_EQ(code, 7);
    }
    // A NULL code output still moves the cursor.
    TextDescriptor d{1, 0, 0, text, text + 2, 0};
    const u8* cursor = text;
    EXPECT_TRUE(Codec()->readCode(engine_, &d, &cursor, nullptr));
    EXPECT_EQ(cursor, text + 1);
}

// Random byte strings of every length, read with every encoding: the cursor
// only moves forward, never past the end, and reading always ends. The
// sanitizers watch every byte read.
TEST_F(TextCodecTest, ReadingArbitraryBytesStaysInsideTheText) {
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    const u8 interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xDF, 0xE0, 0xE2,
                              0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFC, 0xFE, 0xFF, 0xB8, 0x81};
    for (int round = 0; round < 4000; ++round) {
        // 0 to 13 bytes leave space for two six-byte sequences and a rest, yet are short enough to
        // end in the middle of one.
        Bytes bytes(random() % 14);
        for (u8& b : bytes) {
            // About half of the bytes are drawn from the list of lead, continuation and limit
            // bytes, since evenly spread bytes seldom form long sequences.
            b = random() % 2 ? interesting[random() % sizeof interesting]
                             : static_cast<u8>(random());
        }
        ExactBuffer buffer(bytes);
        for (u32 encoding = 0; encoding <= 3; ++encoding) {
            for (u32 mode = 0; mode <= 1; ++mode) {
                // 32-bit units get width 4, so that their values are not cut to 16 bits.
                TextDescriptor text{mode, encoding == 2 ? 4u : 2u, encoding, buffer.begin(),
                                    buffer.end(), 0};
                const u8* cursor = buffer.begin();
                u16 code;
                size_t steps = 0;
                while (Codec()->readCode(engine_, &text, &cursor, &code)) {
                    ASSERT_LE(cursor, buffer.end());
                    // A read that succeeds has used at least one byte, so there cannot be more
                    // reads than bytes.
                    ASSERT_LE(++steps, bytes.size());
                }
                // The values alone decode the same way.
                const u8* at = buffer.begin();
                u32 value;
                steps = 0;
                // decodeNext answers the position after the value, or null when no value is left,
                // and that ends the loop.
                while ((at = Codec()->decodeNext(engine_, 2, encoding, at, buffer.end(), &value))) {
                    ASSERT_LE(at, buffer.end());
                    ASSERT_LE(++steps, bytes.size());
                }
            }
        }
    }
}

// The codec's own page lookup for points that cannot start a sequence must
// give what the character map gives, for every point and private point.
TEST_F(TextCodecTest, ReadsEveryPointAsTheCharacterMapMapsIt) {
    const u32 follower = 0x0E34;  // a combining mark, to tempt a sequence
    std::vector<u32> points;
    // The surrogates are in this range too. Unlike UTF-8, 32-bit units do not have them skipped,
    // so codec and map must agree on them as well.
    for (u32 point = 0; point < 0x110000; ++point) points.push_back(point);
    // Values past the Unicode range, up to the largest u32, must still be answered, although no
    // page can exist for them.
    for (u32 point : {0x110000u, 0x1FFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        points.push_back(point);
    }
    for (u32 point : points) {
        const u32 units[2] = {point, follower};
        TextDescriptor text{1, 4, 2, units, units + 2, 0};
        const u8* cursor = reinterpret_cast<const u8*>(units);
        u16 code = 0;
        ASSERT_TRUE(Codec()->readCode(engine_, &text, &cursor, &code));
        u16 expected = 0;
        // The map answers how many points it used: 1, or 2 when the mark joined the first point.
        // At four bytes a unit this puts the cursor at 4 or 8.
        const u32 consumed = Map()->unicodeToCode(engine_, units, 2, &expected);
        ASSERT_EQ(code, expected) << std::hex << "U+" << point;
        ASSERT_EQ(cursor, reinterpret_cast<const u8*>(units) + 4 * consumed)
            << std::hex << "U+" << point;
    }
}

// Every code written as UTF-8 and read back goes through the same mapping
// as its expansion does in the character map.
TEST_F(TextCodecTest, CodesWrittenAsUtf8ReadBackAsTheirExpansionMaps) {
    // With a null begin writeCode stores nothing and just moves the cursor, so this descriptor
    // measures.
    const TextDescriptor out{1, 0, 3, nullptr, nullptr, 0};
    for (u32 code = 0; code < 0x10000; ++code) {
        u32 points[TEXT_CODEC_MAX_EXPANSION];
        const i32 n = Map()->codeToUnicode(engine_, static_cast<u16>(code), points, 1);
        // A code without an expansion writes nothing, so there would be nothing to read back.
        if (n <= 0) continue;
        u8 bytes[40];
        TextDescriptor write{1, 0, 3, bytes, bytes + sizeof bytes, 0};
        u8* cursor = bytes;
        ASSERT_TRUE(Codec()->writeCode(engine_, &write, &cursor, static_cast<u16>(code)));
        u8* measured = nullptr;
        ASSERT_TRUE(Codec()->writeCode(engine_, &out, &measured, static_cast<u16>(code)));
        // The measuring cursor started at null, so its value as a number is the length in bytes.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(measured), static_cast<uintptr_t>(cursor - bytes));

        TextDescriptor read{1, 0, 3, bytes, cursor, 0};
        const u8* at = bytes;
        u16 got = 0;
        ASSERT_TRUE(Codec()->readCode(engine_, &read, &at, &got));
        u16 expected = 0;
        // The round trip need not give the same code again, since an expansion may map to another
        // one. The answer is therefore compared with what the map makes of the same points.
        const u32 consumed = Map()->unicodeToCode(engine_, points, static_cast<u32>(n), &expected);
        ASSERT_EQ(got, expected) << "code " << code;
        // When the map joins fewer than n points, the single read stops after those, and the
        // cursor rightly falls short of the written end.
        if (consumed == static_cast<u32>(n)) {
            EXPECT_EQ(at, cursor) << "code " << code;
        }
    }
}

// ---- UTF-8 statuses --------------------------------------------------------------

TEST_F(TextCodecTest, Utf8StatusesAndCursorPositions) {
    struct Case {
        Bytes bytes;
        bool nullEnd;
        // Several overlong cases hold the largest value that a shorter form can carry: C1 BF is
        // 0x7F, E0 9F BF is 0x7FF and F0 8F BF BF is 0xFFFF. ED 9F BF, 0xD7FF, is the last value
        // before the surrogates and still decodes.
        u32 status;
        u32 value;  // checked when the status is UTF8_DECODED
        // Shows where reading goes on. A broken sequence leaves the cursor at the byte that broke
        // it, so E2 82 C3 stops at 2 and C3 can start a new one, while overlong sequences and
        // noncharacters are passed whole.
        long offset;
    } cases[] = {
        {{0x41}, false, UTF8_DECODED, 0x41, 1},
        {{}, false, UTF8_END, 0, 0},
        {{0x00}, true, UTF8_END, 0, 0},
        {{0x00}, false, UTF8_DECODED, 0, 1},
        {{0x80}, false, UTF8_INVALID_BYTE, 0, 1},
        {{0xBF, 0x41}, false, UTF8_INVALID_BYTE, 0, 1},
        {{0xC3}, false, UTF8_CUT_OFF, 0, 1},
        {{0xC3, 0x00}, true, UTF8_CUT_OFF, 0, 1},
        {{0xC3, 0x41}, false, UTF8_INVALID_BYTE, 0, 1},
        {{0xE2, 0x82, 0xC3}, false, UTF8_INVALID_BYTE, 0, 2},
        {{0xC3, 0xA9}, false, UTF8_DECODED, 0xE9, 2},
        {{0xE2, 0x82, 0xAC}, false, UTF8_DECODED, 0x20AC, 3},
        {{0xF4, 0x8F, 0xBF, 0xBF}, false, UTF8_DECODED, 0x10FFFF, 4},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, false, UTF8_DECODED, 0x200000, 5},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, false, UTF8_DECODED, 0x4000000, 6},
        {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, false, UTF8_DECODED, 0x7FFFFFFF, 6},
        {{0xFF, 0x80, 0x80, 0x80, 0x80, 0x80}, false, UTF8_DECODED, 0x40000000, 6},
        {{0xC0, 0x80}, false, UTF8_OVERLONG, 0, 2},
        {{0xC1, 0xBF}, false, UTF8_OVERLONG, 0, 2},
        {{0xE0, 0x9F, 0xBF}, false, UTF8_OVERLONG, 0, 3},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false, UTF8_OVERLONG, 0, 4},
        {{0xF8, 0x87, 0xBF, 0xBF, 0xBF}, false, UTF8_OVERLONG, 0, 5},
        {{0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}, false, UTF8_OVERLONG, 0, 6},
        {{0xFE, 0x80, 0x80, 0x80, 0x80, 0x80}, false, UTF8_OVERLONG, 0, 6},
        {{0xED, 0xA0, 0x80}, false, UTF8_NONCHARACTER, 0, 3},
        {{0xED, 0xBF, 0xBF}, false, UTF8_NONCHARACTER, 0, 3},
        {{0xED, 0x9F, 0xBF}, false, UTF8_DECODED, 0xD7FF, 3},
        {{0xEF, 0xBF, 0xBE}, false, UTF8_NONCHARACTER, 0, 3},
        {{0xEF, 0xBF, 0xBF}, false, UTF8_NONCHARACTER, 0, 3},
        {{0xFC, 0x80, 0x80, 0x80, 0x80}, false, UTF8_CUT_OFF, 0, 5},
    };
    // The leads FC to FF start six bytes and contribute their lowest bit. FF with zero
    // continuations is therefore 1 << 30, or 0x40000000, while FE contributes 0 and counts as
    // overlong.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        ExactBuffer buffer(c.bytes);
        const u8* cursor = buffer.begin();
        u32 value = 12345;
        const u32 status =
            Utf8_decodeNext(engine_, &cursor, c.nullEnd ? nullptr : buffer.end(), &value);
        EXPECT_EQ(status, c.status);
        if (c.status == UTF8_DECODED) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(cursor - buffer.begin(), c.offset);
    }
    // A cursor past the end is at the end.
    const u8 two[2] = {0x41, 0x42};
    const u8* cursor = two + 2;
    u32 value = 0;
    EXPECT_EQ(Utf8_decodeNext(engine_, &cursor, two, &value), UTF8_END);
}

// ---- Writing codes ---------------------------------------------------------------

TEST_F(TextCodecTest, WritesCodesInEveryEncoding) {
    // Mode 1 expands the code into points and encodes them one by one. A point too large for the
    // unit gives the replacement: U+4E00 does not fit a byte, and U+F000B does not fit a 16-bit
    // unit, for which no surrogate pair is made.
    struct Case {
        const char* name;
        u32 mode, encoding, replacement;
        u16 code;
        Bytes expected;
    } cases[] = {
        {"letter as utf8", 1, 3, 0, 43, {0x41}},
        {"cjk as utf8", 1, 3, 0, 1280, {0xE4, 0xB8, 0x80}},
        {"cjk to bytes gives the replacement", 1, 0, 0xBF, 1280, {0xBF}},
        {"latin-1 letter to bytes", 1, 0, 0xBF, 136, {0xE9}},
        {"sequence as 16-bit units", 1, 1, 0, 27702, Units16({0x0E01, 0x0E34})},
        {"private point as 16-bit units gives the replacement", 1, 1, 0x3F, 965, Units16({0x3F})},
        {"private point as utf8", 1, 3, 0, 965, {0xF3, 0xB0, 0x80, 0x8B}},
        {"private point as 32-bit units", 1, 2, 0, 965, Units32({0xF000B})},
        {"code without expansion writes nothing", 1, 3, 0, 29951, {}},
        {"code beyond the table writes nothing", 1, 3, 0, 30000, {}},
        {"engine code as 16-bit unit", 0, 1, 0, 0xABCD, Units16({0xABCD})},
        {"engine code as utf8", 0, 3, 0, 0x20AC, {0xE2, 0x82, 0xAC}},
        {"engine code to bytes", 0, 0, 0x2A, 300, {0x2A}},
        {"mode 2 writes nothing", 2, 1, 0, 43, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u8 buffer[16];
        // 0xEE is in none of the expected texts, so the byte after the output shows whether it was
        // touched.
        std::memset(buffer, 0xEE, sizeof buffer);
        TextDescriptor text{c.mode, 2, c.encoding, buffer, buffer + sizeof buffer, c.replacement};
        u8* cursor = buffer;
        // A code that expands to nothing is a success too; the cursor simply stays where it was.
        EXPECT_TRUE(Codec()->writeCode(engine_, &text, &cursor, c.code));
        EXPECT_EQ(Bytes(buffer, cursor), c.expected);
        EXPECT_EQ(buffer[c.expected.size()], 0xEE) << "wrote past the unit";

        // Measuring moves a NULL cursor by the same amount.
        TextDescriptor measure = text;
        measure.begin = nullptr;
        measure.end = nullptr;
        u8* counted = nullptr;
        EXPECT_TRUE(Codec()->writeCode(engine_, &measure, &counted, c.code));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(counted), c.expected.size());
    }
}

// A code is written whole or not at all. One that does not fit leaves cursor and buffer as they
// were, so a caller that stops there has complete characters behind it.
TEST_F(TextCodecTest, WritingNeverPassesTheRoom) {
    u8 buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    // Room for two bytes: a three-byte character does not fit.
    TextDescriptor text{1, 0, 3, buffer, buffer + 2, 0};
    u8* cursor = buffer;
    EXPECT_FALSE(Codec()->writeCode(engine_, &text, &cursor, 1280));
    EXPECT_EQ(cursor, buffer);
    EXPECT_EQ(buffer[0], 0xEE);
    // Two one-byte characters fit exactly, a third does not.
    EXPECT_TRUE(Codec()->writeCode(engine_, &text, &cursor, 43));
    EXPECT_TRUE(Codec()->writeCode(engine_, &text, &cursor, 42));
    EXPECT_EQ(cursor, buffer + 2);
    EXPECT_FALSE(Codec()->writeCode(engine_, &text, &cursor, 43));
    EXPECT_EQ(cursor, buffer + 2);
    EXPECT_EQ(buffer[2], 0xEE);
    // A sequence of two 16-bit units needs four bytes, all or nothing.
    TextDescriptor units{1, 2, 1, buffer, buffer + 3, 0};
    cursor = buffer;
    // 27702 expands to U+0E01 and U+0E34. The first unit alone would fit into three bytes, but
    // half a sequence must not be written.
    EXPECT_FALSE(Codec()->writeCode(engine_, &units, &cursor, 27702));
    EXPECT_EQ(cursor, buffer);
}

// The fourth argument of encodeNext chooses between storing, 1, and measuring, 0, and both must
// give the same length. Values above 0xFF in bytes, above 0xFFFF in 16-bit units and above
// 0x7FFFFFFF in UTF-8 give the replacement, which is encoded in its turn: 0xE9 becomes C3 A9.
TEST_F(TextCodecTest, EncodesValues) {
    struct Case {
        u32 encoding, value, replacement;
        Bytes expected;
    } cases[] = {
        {0, 0xFF, 0x3F, {0xFF}},
        {0, 0x100, 0x3F, {0x3F}},
        {1, 0xFFFF, 0x3F, Units16({0xFFFF})},
        {1, 0x10000, 0x3F, Units16({0x3F})},
        {2, 0x80000001, 0, Units32({0x80000001})},
        {9, 0x12345678, 0, Units32({0x12345678})},
        {3, 0x7F, 0, {0x7F}},
        {3, 0x80, 0, {0xC2, 0x80}},
        {3, 0xD800, 0, {0xED, 0xA0, 0x80}},  // no check for surrogates
        {3, 0x7FFFFFFF, 0, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {3, 0x80000000, 0x41, {0x41}},
        {3, 0xFFFFFFFF, 0xE9, {0xC3, 0xA9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        // Eight bytes hold the longest output, which is six, and the mark byte after it.
        u8 buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        u8* end = Codec()->encodeNext(engine_, 2, c.encoding, 1, buffer, c.value, c.replacement);
        EXPECT_EQ(Bytes(buffer, end), c.expected);
        EXPECT_EQ(buffer[c.expected.size()], 0xEE) << "no terminating zero";
        std::memset(buffer, 0xEE, sizeof buffer);
        end = Codec()->encodeNext(engine_, 2, c.encoding, 0, buffer, c.value, c.replacement);
        EXPECT_EQ(static_cast<size_t>(end - buffer), c.expected.size());
        EXPECT_EQ(buffer[0], 0xEE) << "measuring wrote";
    }
}

// ---- Small conversions --------------------------------------------------------------

TEST_F(TextCodecTest, TruncatesAndNarrowsValues) {
    // Width 0 keeps 8 bits and width 2 keeps 16, while 1 and 4 leave the value whole. A width of 1
    // thus does not mean one byte.
    EXPECT_EQ(Codec()->truncate(engine_, 0, 0x12345678), 0x78u);
    EXPECT_EQ(Codec()->truncate(engine_, 2, 0x12345678), 0x5678u);
    EXPECT_EQ(Codec()->truncate(engine_, 1, 0x12345678), 0x12345678u);
    EXPECT_EQ(Codec()->truncate(engine_, 4, 0x12345678), 0x12345678u);
    // The kind sets size and sign: 0 and 1 are 8 bits signed and unsigned, 2 and 3 the same for 16
    // bits, and 4 and 9 pass on all 32 bits. A value too wide is replaced, and the replacement is
    // cut as well: 0xBF as signed 8 bits is 0xBF - 0x100 = -65.
    struct Case {
        u32 kind, value, replacement;
        i32 expected;
    } cases[] = {
        {0, 0x7F, 0, 127},     {0, 0x80, 0, -128},    {0, 0x100, 0xBF, -65},
        {1, 0xFF, 0, 255},     {1, 0x100, 0x1BF, 0xBF}, {2, 0x8000, 0, -32768},
        {2, 0x10000, 0x3F, 0x3F}, {3, 0xFFFF, 0, 0xFFFF}, {3, 0x10000, 0x12345, 0x2345},
        {4, 0xFFFFFFFF, 0, -1}, {9, 0x10000, 0, 0x10000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Codec()->narrow(engine_, c.kind, c.value, c.replacement), c.expected)
            << "kind " << c.kind << " value " << c.value;
    }
}

TEST_F(TextCodecTest, GivesTheValuesOfACode) {
    struct Case {
        u32 mode;
        u16 code;
        // Bounds the number of values stored: 27702 with a max of 1 gives its first point alone,
        // and a max of 0 or below gives none.
        i32 max;
        std::vector<u32> expected;
    } cases[] = {
        {1, 43, 6, {0x41}},
        {1, 27702, 6, {0x0E01, 0x0E34}},
        {1, 27702, 1, {0x0E01}},
        {1, 965, 6, {0xF000B}},
        {1, 29951, 6, {0xBF}},  // an empty expansion: the replacement
        {1, 30000, 6, {0xBF}},  // no page: the replacement
        {1, 1216, 6, {0x0001}},
        {0, 1234, 6, {1234}},
        {0, 0xFFFF, 6, {0xBF}},
        {2, 43, 6, {}},
        {1, 43, 0, {}},
        {0, 43, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The sevens mark places not yet written. The cases expect two values at most, so out[n]
        // lies inside the array.
        u32 out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        const i32 n = Codec()->codeToUnicode(engine_, c.mode, c.code, 0xBF, out, c.max);
        ASSERT_EQ(n, static_cast<i32>(c.expected.size()));
        EXPECT_EQ(std::vector<u32>(out, out + n), c.expected);
        EXPECT_EQ(out[n], 7u) << "stored past the values";
    }
}

// ---- Conversion -------------------------------------------------------------------

TEST_F(TextCodecTest, ConvertsUtf8ToEngineCodes) {
    // Ten bytes make four characters: 'a', U+00E9, 'b' and the Thai pair, which becomes the single
    // code 27702.
    ExactBuffer source(Bytes{'a', 0xC3, 0xA9, 'b', 0xE0, 0xB8, 0x81, 0xE0, 0xB8, 0xB4});
    TextDescriptor from{1, 0, 3, source.begin(), source.end(), 0};
    u16 codes[8];
    TextDescriptor to{0, 2, 1, codes, codes + 8, 0xFFFF};
    ASSERT_TRUE(TextCodec_convert(engine_, &from, &to));
    // On success the conversion moves to.end from the end of the room to just past the last code;
    // this is how the caller learns the length.
    EXPECT_EQ(to.end, codes + 4);
    EXPECT_EQ(std::vector<u16>(codes, codes + 4), (std::vector<u16>{42, 136, 44, 27702}));
    EXPECT_TRUE(DrainErrors().empty());

    // And back to UTF-8.
    u16 const* cend = static_cast<const u16*>(to.end);
    // The end that was just set bounds the source for the way back, where mode 0 reads the units
    // as engine codes.
    TextDescriptor again{0, 2, 1, codes, cend, 0};
    u8 bytes[16];
    TextDescriptor utf8{1, 0, 3, bytes, bytes + sizeof bytes, 0};
    ASSERT_TRUE(TextCodec_convert(engine_, &again, &utf8));
    EXPECT_EQ(Bytes(static_cast<const u8*>(bytes), static_cast<const u8*>(utf8.end)),
              (Bytes{'a', 0xC3, 0xA9, 'b', 0xE0, 0xB8, 0x81, 0xE0, 0xB8, 0xB4}));
}

TEST_F(TextCodecTest, ConversionStopsAtACharacterWithoutACode) {
    ExactBuffer source(Bytes{'a', 'b', 0xDC, 0x80, 'c'});  // U+0700 has no code
    TextDescriptor from{1, 0, 3, source.begin(), source.end(), 0};
    u16 codes[8] = {};
    TextDescriptor to{0, 2, 1, codes, codes + 8, 0xFFFF};
    // The codes before the failing character are already stored when the conversion gives up. As
    // the end does not move, it is no measure of how many there are.
    EXPECT_FALSE(TextCodec_convert(engine_, &from, &to));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_EQ(to.end, codes + 8);  // left as it was
    EXPECT_EQ(codes[0], 42);
    EXPECT_EQ(codes[1], 44);
    EXPECT_EQ(codes[2], 0);
}

TEST_F(TextCodecTest, ConversionNeverWritesPastTheRoom) {
    ExactBuffer source(Bytes{'a', 'b', 'c'});
    TextDescriptor from{1, 0, 3, source.begin(), source.end(), 0};
    // The fourth unit lies outside the rooms of two and three units tried below and must keep its
    // 0x5555.
    u16 codes[4] = {0, 0, 0, 0x5555};
    TextDescriptor to{0, 2, 1, codes, codes + 2, 0xFFFF};
    // Two of the three codes are stored before the room runs out. The caller is told by false and
    // an error, so a shortened text cannot pass for a complete one.
    EXPECT_FALSE(TextCodec_convert(engine_, &from, &to));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_TABLE_FULL});
    EXPECT_EQ(codes[0], 42);
    EXPECT_EQ(codes[1], 44);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(to.end, codes + 2);

    // Exactly enough room.
    TextDescriptor exact{0, 2, 1, codes, codes + 3, 0xFFFF};
    EXPECT_TRUE(TextCodec_convert(engine_, &from, &exact));
    EXPECT_EQ(exact.end, codes + 3);
    EXPECT_EQ(codes[3], 0x5555);

    // A destination without an end has no room known.
    TextDescriptor open{0, 2, 1, codes, nullptr, 0xFFFF};
    // A begin without an end is refused, since there would be no bound for the writes. It differs
    // from a null begin, which asks for measuring.
    EXPECT_FALSE(TextCodec_convert(engine_, &from, &open));
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_INVALID_VALUE});
    EXPECT_EQ(open.end, nullptr);
}

TEST_F(TextCodecTest, ConversionWithoutADestinationMeasures) {
    ExactBuffer source(Bytes{'a', 0xC3, 0xA9, 'b'});
    TextDescriptor from{1, 0, 3, source.begin(), source.end(), 0};
    TextDescriptor measure{1, 0, 3, nullptr, nullptr, 0};
    ASSERT_TRUE(TextCodec_convert(engine_, &from, &measure));
    // The end carries a byte count in place of an address: 1 + 2 + 1 for UTF-8 here, and below
    // three units of two bytes, 6.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(measure.end), 4u);
    TextDescriptor units{0, 2, 1, nullptr, nullptr, 0};
    ASSERT_TRUE(TextCodec_convert(engine_, &from, &units));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(units.end), 6u);
}

// The conversion takes shortcuts for runs of plain characters; it must give
// what reading and writing one character at a time gives, on any text, with
// any room.
TEST_F(TextCodecTest, ConversionMatchesReadingAndWritingOneCharacterAtATime) {
    const Bytes pieces[] = {
        {'a'}, {'Z'}, {'\n'}, {' '}, {0xC3, 0xA9}, {0xD0, 0x96}, {0xE4, 0xB8, 0x80},
        {0xE0, 0xB8, 0x81}, {0xE0, 0xB8, 0xB4}, {0xE0, 0xB9, 0x88}, {0xD9, 0x84}, {0xD8, 0xA7},
        {0xF3, 0xB0, 0x80, 0x8B}, {0xF0, 0x9F, 0x98, 0x80}, {0xDC, 0x80}, {0x80}, {0xC3},
        {0xE2, 0x82}, {0xC0, 0x80}, {0xED, 0xA0, 0x80}, {0xEF, 0xBF, 0xBF}, {0x00}, {0xFF},
        {0x01}, {0x7F},
    };
    std::mt19937 random(42);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            const Bytes& piece = pieces[random() % (sizeof pieces / sizeof pieces[0])];
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        ExactBuffer text(bytes);
        // Read as plain bytes the same pieces give one character a byte, so no sequence can be
        // malformed or cut off there.
        const u32 encoding = random() % 3 == 0 ? TEXT_ENCODING_BYTES : TEXT_ENCODING_UTF8;
        const bool nullEnd = random() % 4 == 0;
        const bool zeroTerminated = nullEnd && !bytes.empty() && bytes.back() == 0;
        if (nullEnd && !zeroTerminated) continue;  // a text without end needs its zero
        TextDescriptor from{1, 0, encoding, text.begin(), nullEnd ? nullptr : text.end(), 0};
        // A character takes at least one byte, so bytes.size() units are enough. The rooms go from
        // 0 to one above that, which lets some texts fit and others run out.
        const size_t room = random() % (bytes.size() + 2);

        const Outcome expected = OneAtATime(from, room);
        std::vector<u16> want = expected.units;
        // OneAtATime gives back the room alone. The unit after it is added here, so that the
        // comparison also covers what lies just past the room.
        want.push_back(0x5555);

        std::vector<u16> got(room + 1, 0x5555);
        TextDescriptor dest{0, 2, 1, got.data(), got.data() + room, 0xFFFF};
        const bool result = TextCodec_convert(engine_, &from, &dest);
        SCOPED_TRACE(::testing::PrintToString(bytes) + " room " + std::to_string(room));
        ASSERT_EQ(result, expected.result);
        // This must hold after failures too: the same codes stored up to the same place, and the
        // rest still 0x5555.
        ASSERT_EQ(got, want);
        if (result) {
            ASSERT_EQ(static_cast<const u16*>(dest.end), got.data() + expected.written);
            ASSERT_TRUE(DrainErrors().empty());
        } else {
            ASSERT_EQ(dest.end, got.data() + room);
            ASSERT_EQ(DrainErrors(), expected.errors);
        }
    }
}

// Long texts of combining scripts, in pieces that put every kind of point
// and malformed sequence inside runs of Thai: converting must still give
// what reading and writing one character at a time gives.
TEST_F(TextCodecTest, ConversionOfLongCombiningTextsMatchesReadingOneAtATime) {
    auto utf8 = [](u32 point) {
        char out[UTF8_MAX_ENCODED];
        const u32 n = Utf8_encode(point, out);
        return Bytes(out, out + n);
    };
    // Pieces with codes (and malformed ones, which are skipped), and, rarely,
    // points without a code, which end the conversion.
    std::vector<Bytes> pieces;
    std::vector<Bytes> uncoded;
    // U+0E3B to U+0E3E and U+0E4E go to the points without a code. Each of these ends a
    // conversion, so as common pieces they would cut nearly all texts short.
    for (u32 p = 0x0E01; p <= 0x0E5B; ++p) {
        ((p >= 0x0E3B && p <= 0x0E3E) || p == 0x0E4E ? uncoded : pieces).push_back(utf8(p));
    }
    for (u32 p : {0x0E34u, 0x0E38u, 0x0E31u, 0x0E48u, 0x0E49u, 0x0E33u, 0x0E4Cu, 0x0E47u}) {
        // Six more copies of each mark raise its share, so that several marks in a row come up.
        for (int i = 0; i < 6; ++i) pieces.push_back(utf8(p));  // marks, often
    }
    for (u32 p : {0x0915u, 0x094Du, 0x0930u, 0x093Fu, 0x0902u, 0x0644u, 0x0627u, 0x05D0u,
                  0xF000Bu, 0x0001u}) {
        pieces.push_back(utf8(p));
    }
    for (const Bytes& b : {Bytes{'\n'}, Bytes{'a'}, Bytes{0x00}, Bytes{0x80}, Bytes{0xC0, 0x80},
                           Bytes{0xED, 0xA0, 0x80}, Bytes{0xEF, 0xBF, 0xBF}, Bytes{0xFF}}) {
        pieces.push_back(b);
    }
    for (u32 p : {0x10000Bu, 0x0700u}) uncoded.push_back(utf8(p));
    uncoded.push_back(Bytes{0xE0, 0xB8});  // cut off: ends the text
    std::mt19937 random(99);
    for (int round = 0; round < 1500; ++round) {
        Bytes bytes;
        const int count = static_cast<int>(random() % 300);
        for (int i = 0; i < count; ++i) {
            // With at most 299 pieces and a chance of one in 400, many texts contain no such piece
            // and can be converted to their end.
            const bool rare = random() % 400 == 0;
            const Bytes& piece = rare ? uncoded[random() % uncoded.size()]
                                      : pieces[random() % pieces.size()];
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        const bool nullEnd = random() % 4 == 0;
        // A text without an end needs this zero to stop at. One of the zero pieces may stop it
        // sooner.
        if (nullEnd) bytes.push_back(0);
        ExactBuffer text(bytes);
        TextDescriptor from{1, 0, 3, text.begin(), nullEnd ? nullptr : text.end(), 0};
        // About two rounds in three have room for a code per byte, so long runs can be finished;
        // the others may run out anywhere.
        const size_t room = random() % 3 == 0 ? random() % (bytes.size() + 2) : bytes.size() + 1;

        const Outcome expected = OneAtATime(from, room);
        std::vector<u16> want = expected.units;
        want.push_back(0x5555);

        std::vector<u16> got(room + 1, 0x5555);
        TextDescriptor dest{0, 2, 1, got.data(), got.data() + room, 0xFFFF};
        const bool result = TextCodec_convert(engine_, &from, &dest);
        SCOPED_TRACE(::testing::PrintToString(bytes) + " room " + std::to_string(room));
        ASSERT_EQ(result, expected.result);
        ASSERT_EQ(got, want);
        if (result) {
            ASSERT_EQ(static_cast<const u16*>(dest.end), got.data() + expected.written);
        }
        // The errors are not compared here; draining them keeps them from piling up over the
        // rounds.
        DrainErrors();
    }
}

// ---- Thai ------------------------------------------------------------------------
//
// UTF-8 of the Thai page converts a block of bytes at a time; whatever it
// meets, it must give what reading and writing one character at a time
// gives: the same codes, result, error and end, in every room.

class ThaiConversionTest : public TextCodecTest {
protected:
    // TextCodec_convert into a heap block of exactly `room` units.
    Outcome Converted(const TextDescriptor& from, size_t room) {
        // For a room of one unit or more nothing is added behind it, so a store past the room
        // leaves the heap block and a sanitizer build reports it. Room 0 gets a block as well,
        // because a null begin would measure.
        std::unique_ptr<u16[]> units(new u16[room == 0 ? 1 : room]);
        for (size_t i = 0; i < room; ++i) units[i] = 0x5555;
        TextDescriptor to{0, 2, 1, units.get(), units.get() + room, 0xFFFF};
        // The initialisers in braces run from left to right, so the errors are drained after the
        // conversion that records them.
        Outcome outcome{TextCodec_convert(engine_, &from, &to), {}, 0, DrainErrors()};
        if (outcome.result) {
            outcome.written = static_cast<const u16*>(to.end) - units.get();
        } else {
            EXPECT_EQ(to.end, units.get() + room) << "the end moved on a failure";
        }
        // The whole room is kept and not just the units written, so that places which should be
        // untouched are compared as well.
        outcome.units.assign(units.get(), units.get() + room);
        return outcome;
    }

    // Both ways on the text bytes[0..size) in a heap block of its own size,
    // in a room of `room` units.
    void Compare(const Bytes& bytes, size_t size, size_t room) {
        // The cut text is copied into its own block, so a conversion that reads a block of bytes
        // ahead cannot run past the cut without a sanitizer noticing.
        ExactBuffer text(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)));
        const TextDescriptor from{1, 0, 3, text.begin(), text.end(), 0};
        const Outcome expected = OneAtATime(from, room);
        const Outcome got = Converted(from, room);
        // All four fields must agree. The long message is put together for a mismatch alone.
        if (got.result == expected.result && got.units == expected.units &&
            got.written == expected.written && got.errors == expected.errors) {
            return;
        }
        ADD_FAILURE() << ::testing::PrintToString(Bytes(bytes.begin(),
                                                        bytes.begin() + static_cast<long>(size)))
                      << " room " << room << ": result " << got.result << " (expected "
                      << expected.result << "), written " << got.written << " ("
                      << expected.written << "), units " << ::testing::PrintToString(got.units)
                      << " (expected " << ::testing::PrintToString(expected.units) << "), errors "
                      << ::testing::PrintToString(got.errors) << " ("
                      << ::testing::PrintToString(expected.errors) << ")";
        // The tests give up once five texts have differed, so that one wrong rule does not fill
        // the log.
        ++failures_;
    }

    static Bytes Utf8(u32 point) {
        char out[UTF8_MAX_ENCODED];
        const u32 n = Utf8_encode(point, out);
        return Bytes(out, out + n);
    }

    int failures_ = 0;
};

// Every point of the page with every pair of marks after it (and some
// points that are no marks), before every kind of thing that can follow.
// What the conversion goes on after sits in long texts, a cluster after the
// other, so that clusters fall across the ends of blocks; what ends it (the
// end of the text, points without a code) follows one cluster each.
TEST_F(ThaiConversionTest, EveryClusterConvertsAsReadingOneAtATime) {
    std::vector<u32> seconds = {0};  // 0: none
    for (u32 p : {0x0E31u, 0x0E33u, 0x0E34u, 0x0E35u, 0x0E36u, 0x0E37u, 0x0E38u, 0x0E39u, 0x0E47u,
                  0x0E48u, 0x0E49u, 0x0E4Au, 0x0E4Bu, 0x0E4Cu, 0x0E01u, 0x0E00u, 0x0E4Eu}) {
        seconds.push_back(p);
    }
    const Bytes goOn[] = {
        {'a'}, {'\n'}, {0x00},                                    // ASCII with a code, the 0 byte
        Utf8(0x0E01), Utf8(0x0E40), Utf8(0x0E48),                 // a point, a mark
        {0xC3, 0xA9}, Utf8(0x0915), Utf8(0x0644),                 // other pages
        {0x80}, {0xE0, 0xB8}, {0xE0, 0xA0, 0x80}, {0xC0, 0x80},   // skipped
    };
    const Bytes stop[] = {{}, {0x05}, Utf8(0x0E3B), Utf8(0x0E4E), Utf8(0x0E00), Utf8(0x0700)};
    // A 0 in the list stands for an absent point and adds no bytes.
    auto cluster = [&](u32 x, u32 a, u32 b) {
        Bytes bytes;
        for (u32 p : {x, a, b}) {
            if (p != 0) {
                const Bytes u = Utf8(p);
                bytes.insert(bytes.end(), u.begin(), u.end());
            }
        }
        return bytes;
    };
    u32 round = 0;
    // In UTF-8 these 128 points are E0 B8 or E0 B9 with one more byte: U+0E00 to U+0E3F under B8,
    // U+0E40 to U+0E7F under B9.
    for (u32 x = 0x0E00; x <= 0x0E7F; ++x) {
        for (u32 a : seconds) {
            // 0 to 63 letters in front shift the clusters, so that over the rounds the ends of
            // blocks fall at different places inside them.
            Bytes text(round % 64, 'q');
            for (u32 b : seconds) {
                // A second mark without a first is the same cluster as that mark in first place
                // with none after it, which another pass covers.
                if (a == 0 && b != 0) continue;
                const Bytes c = cluster(x, a, b);
                for (const Bytes& follower : goOn) {
                    text.insert(text.end(), c.begin(), c.end());
                    text.insert(text.end(), follower.begin(), follower.end());
                }
                // 5 and 64 share no factor, so the padding takes all 64 lengths before it repeats:
                // 0, 5, 10 and so on to 60, then 1.
                Bytes alone((round * 5) % 64, 'r');
                alone.insert(alone.end(), c.begin(), c.end());
                // round moves on once per cluster, which turns through the six endings and changes
                // the padding.
                const Bytes& follower = stop[round++ % std::size(stop)];
                alone.insert(alone.end(), follower.begin(), follower.end());
                // One unit more than there are bytes: the room cannot run out, so a difference
                // comes from how the text was read.
                Compare(alone, alone.size(), alone.size() + 1);
            }
            // By now text holds the clusters of this x and a with their followers, which one
            // conversion takes in a row.
            Compare(text, text.size(), text.size() + 1);
            ASSERT_LT(failures_, 5);
        }
    }
}

// Long Thai texts with everything mixed in, cut after every byte (so that
// they end inside clusters and inside UTF-8 sequences) and converted into
// every room.
TEST_F(ThaiConversionTest, ThaiTextsConvertAsReadingOneAtATimeAtEveryCutAndRoom) {
    std::vector<Bytes> pieces;
    for (u32 p = 0x0E01; p <= 0x0E2E; ++p) {
        for (int i = 0; i < 3; ++i) pieces.push_back(Utf8(p));  // consonants, most often
    }
    for (u32 p = 0x0E2F; p <= 0x0E5B; ++p) pieces.push_back(Utf8(p));
    for (u32 p : {0x0E31u, 0x0E34u, 0x0E37u, 0x0E38u, 0x0E47u, 0x0E48u, 0x0E49u, 0x0E4Bu, 0x0E4Cu,
                  0x0E33u}) {
        for (int i = 0; i < 4; ++i) pieces.push_back(Utf8(p));  // marks, often
    }
    for (const Bytes& b : {Bytes{'\n'}, Bytes{' '}, Bytes{'a'}, Bytes{'\n'}, Bytes{'1'}}) {
        pieces.push_back(b);
    }
    // Rare: points without a code, other pages, malformed and cut sequences.
    std::vector<Bytes> rare = {Utf8(0x0E00), Utf8(0x0E3B), Utf8(0x0E4E), Utf8(0x0E7F),
                               Utf8(0x0700), Utf8(0x00E9), Utf8(0x0915), Utf8(0x094D),
                               Utf8(0x0644), Utf8(0x0627), Utf8(0xF000B), Utf8(0x1F600),
                               {0x00},       {0x05},       {0x7F},       {0x80},
                               {0xE0},       {0xE0, 0xB8}, {0xE0, 0xB9, 0xE0}, {0xFF},
                               {0xED, 0xA0, 0x80}, {0xEF, 0xBF, 0xBF}, {0xC0, 0x80},
                               {0xE0, 0x80, 0x81}};
    std::mt19937 random(2718);
    for (int round = 0; round < 120; ++round) {
        Bytes bytes;
        const int count = 20 + static_cast<int>(random() % 120);
        // In every third round a rare piece has a chance of one in a million, so in practice the
        // text has none and runs on unbroken. In the other rounds it has a chance of one in 8 to
        // one in 47.
        const int rareOneIn = round % 3 == 0 ? 1000000 : 8 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            const bool isRare = static_cast<int>(random() % rareOneIn) == 0;
            const Bytes& piece = isRare ? rare[random() % rare.size()] : pieces[random() % pieces.size()];
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        // The room has a unit to spare, so this loop varies the end of the text alone. A cut may
        // fall inside a three-byte point or between a consonant and its mark.
        for (size_t cut = 0; cut <= bytes.size(); ++cut) Compare(bytes, cut, cut + 1);
        // This loop varies the room alone, from none at all, past each place where one more code
        // just fits, to more than the text needs.
        for (size_t room = 0; room <= bytes.size() + 1; ++room) Compare(bytes, bytes.size(), room);
        ASSERT_LT(failures_, 5);
    }
}

// With pages of the map that are not the built-in ones the conversion must
// follow the installed pages (which the block tables do not know).
TEST_F(ThaiConversionTest, InstalledPagesOtherThanTheBuiltInOnesAreFollowed) {
    // Pages are found by the high byte of a point and codes in them by the low byte, so U+0E01 is
    // codes[0x01] of page 0x0E.
    const CharMapState& map = engine_->data->charMap;
    UnicodeToCodeCombiningPage thai =
        *static_cast<const UnicodeToCodeCombiningPage*>(map.unicodeToCodePages[0x0E]);
    UnicodeToCodePage ascii = *static_cast<const UnicodeToCodePage*>(map.unicodeToCodePages[0x00]);
    // The edits go into copies, so the built-in pages stay as they are and can be put back. The
    // two changed entries tell which page a conversion used.
    thai.codes[0x01] = 42;    // U+0E01 reads as 'a'
    ascii.codes[0x0A] = 44;   // and the line feed as 'b'
    Bytes bytes;
    // The first codes come from U+0E01, U+0E02, the pair U+0E01 U+0E34, U+0E01 and the line feed,
    // which is why units 0 and 4 are looked at below.
    for (u32 p : {0x0E01u, 0x0E02u, 0x0E01u, 0x0E34u, 0x0E01u, 0x000Au, 0x0E01u, 0x0E48u, 0x0E01u}) {
        const Bytes u = Utf8(p);
        bytes.insert(bytes.end(), u.begin(), u.end());
    }
    while (bytes.size() < 200) bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 20);
    // 0 installs the Thai page alone, 1 the ASCII page alone and 2 both, so a change to either
    // page by itself must be noticed.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        const CharMapPageEntry thaiPage{0x0E, &thai};
        const CharMapPageEntry asciiPage{0x00, &ascii};
        if (which != 1) {
            ASSERT_TRUE(CharMap_installUnicodeToCode(engine_, &thaiPage, 1));
        }
        if (which != 0) {
            ASSERT_TRUE(CharMap_installUnicodeToCode(engine_, &asciiPage, 1));
        }
        Compare(bytes, bytes.size(), bytes.size());
        // Compare would also pass if both ways ignored the new pages, so the codes themselves are
        // checked as well.
        ExactBuffer text(bytes);
        const TextDescriptor from{1, 0, 3, text.begin(), text.end(), 0};
        const Outcome got = Converted(from, bytes.size());
        ASSERT_TRUE(got.result);
        // Makes sure that units[4], looked at below, was written.
        ASSERT_GT(got.written, 5);
        // 27648 and, below, 2 are what the built-in pages give for U+0E01 and the line feed.
        EXPECT_EQ(got.units[0], which != 1 ? 42 : 27648);
        EXPECT_EQ(got.units[4], which != 0 ? 44 : 2);
        // The changed pages are taken out and the built-in ones installed again, so the next pass
        // starts from the same map.
        CharMap_freeUnicodeToCode(engine_);
        ASSERT_TRUE(qrInstallCharMap(engine_));
    }
}

TEST_F(TextCodecTest, ConversionOfAnEmptyTextSetsTheEndToTheBegin) {
    const u8 nothing[1] = {0};
    TextDescriptor from{1, 0, 3, nothing, nullptr, 0};
    u16 codes[2];
    TextDescriptor to{0, 2, 1, codes, codes + 2, 0};
    ASSERT_TRUE(TextCodec_convert(engine_, &from, &to));
    // The text has no end and begins with its zero, so there is nothing to read. The end moves
    // from codes + 2 back to the begin, which tells an empty result from a failure, where it would
    // stay.
    EXPECT_EQ(to.end, codes);
}

}  // namespace
