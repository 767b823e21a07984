// codec_fuzz.cc - whole-text conversion (TextCodec_convert) of arbitrary
// text, against reading and writing one character at a time.
//
// Input: a control byte, a room byte, then the text. Control bits 0-1: the
// source as code points in UTF-8 (0 and 1, the common case, where the Thai
// and ASCII block pass runs), in 16-bit units (2) or as bytes (3); bit 2:
// the text ends at its first zero value instead of at its end; bit 3: a
// replacement code in the source descriptor (0x25A1) instead of none. The
// room byte: the destination's room in units (255: as many as the text has
// bytes, so that every conversion fits).
//
// The text lies in a block of exactly its size and the room in a block of
// exactly its size, so that a read or a write outside either is a finding.
// The conversion must give what the one-at-a-time reading gives: the same
// result, the same error, the same codes in the room, the same end, and
// nothing written beyond the codes of the characters before a failure.
#include <memory>
#include <vector>

#include "engine/core/text_codec.h"
#include "fuzz/fuzz_support.h"

namespace qrfuzz::codec {

struct Outcome {
    bool result = true;
    int32_t error = 0;
    std::vector<uint16_t> units;  // the whole room afterwards
    size_t written = 0;           // units written, when the result is true
};

constexpr uint16_t kUntouched = 0x5555;

// One character at a time, into a room of room units.
Outcome OneAtATime(EngineHandle* engine, const TextDescriptor& from, size_t room) {
    std::vector<uint16_t> units(room + 1, kUntouched);  // never empty: a NULL begin measures
    TextDescriptor to{TEXT_MODE_ENGINE_CODES, TEXT_WIDTH_16, TEXT_ENCODING_UNITS16, units.data(),
                      units.data() + room, 0xFFFF};
    const TextCodecOps* codec = TextCodecService(engine);
    const uint8_t* cursor = static_cast<const uint8_t*>(from.begin);
    uint8_t* out = reinterpret_cast<uint8_t*>(units.data());
    uint16_t code = 0;
    Outcome outcome;
    while (codec->readCode(engine, &from, &cursor, &code)) {
        if (code == 0xFFFF) {
            outcome.result = false;
            outcome.error = QR_ERR_INVALID_VALUE;
            break;
        }
        if (!codec->writeCode(engine, &to, &out, code)) {
            outcome.result = false;
            outcome.error = QR_ERR_TABLE_FULL;
            break;
        }
    }
    DrainErrors(engine);
    if (outcome.result) outcome.written = static_cast<size_t>(out - reinterpret_cast<uint8_t*>(units.data())) / 2;
    units.pop_back();
    outcome.units = units;
    return outcome;
}

// TextCodec_convert into a block of exactly room units.
Outcome Converted(EngineHandle* engine, const TextDescriptor& from, size_t room) {
    std::unique_ptr<uint16_t[]> units(new uint16_t[room == 0 ? 1 : room]);
    for (size_t i = 0; i < room; ++i) units[i] = kUntouched;
    TextDescriptor to{TEXT_MODE_ENGINE_CODES, TEXT_WIDTH_16, TEXT_ENCODING_UNITS16, units.get(),
                      units.get() + room, 0xFFFF};
    Outcome outcome;
    outcome.result = TextCodec_convert(engine, &from, &to);
    if (outcome.result) {
        outcome.written = static_cast<size_t>(static_cast<const uint16_t*>(to.end) - units.get());
    } else {
        FUZZ_CHECK(to.end == units.get() + room);  // the end stays on a failure
        outcome.error = qrGetLastError(engine);
    }
    DrainErrors(engine);
    outcome.units.assign(units.get(), units.get() + room);
    return outcome;
}

// One input (the fuzzer's entry and the regression tests call it).
int CodecOne(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t control = data[0];
    const uint8_t roomByte = data[1];
    data += 2;
    size -= 2;
    // Long texts reach no path that shorter ones miss.
    if (size > 4096) size = 4096;

    TextDescriptor from{TEXT_MODE_UNICODE, TEXT_WIDTH_8, TEXT_ENCODING_UTF8, nullptr, nullptr,
                        (control & 8) != 0 ? 0x25A1u : 0u};
    switch (control & 3) {
        case 2:
            from.valueWidth = TEXT_WIDTH_16;
            from.encoding = TEXT_ENCODING_UNITS16;
            size &= ~static_cast<size_t>(1);
            break;
        case 3: from.encoding = TEXT_ENCODING_BYTES; break;
        default: break;
    }
    // The text in a block of its own size (one byte more, a zero, when it is
    // to end at a zero value, so that the reading always finds one).
    const bool zeroEnded = (control & 4) != 0;
    const size_t unit = from.encoding == TEXT_ENCODING_UNITS16 ? 2 : 1;
    std::unique_ptr<uint8_t[]> text(new uint8_t[size + (zeroEnded ? unit : 0) + (size == 0)]);
    if (size > 0) std::memcpy(text.get(), data, size);
    if (zeroEnded) std::memset(text.get() + size, 0, unit);
    from.begin = text.get();
    from.end = zeroEnded ? nullptr : text.get() + size;
    const size_t room = roomByte == 255 ? size + 1 : roomByte;

    Engine engine(false);
    const Outcome expected = OneAtATime(engine, from, room);
    const Outcome got = Converted(engine, from, room);
    FUZZ_CHECK(got.result == expected.result);
    FUZZ_CHECK(got.error == expected.error);
    FUZZ_CHECK(got.written == expected.written);
    FUZZ_CHECK(got.units == expected.units);
    return 0;
}

}  // namespace qrfuzz::codec

#ifndef QR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qrfuzz::codec::CodecOne(data, size);
}
#endif
