// text_codec.cc - the text codec (service slot 27): decoding caller text into
// engine codes and encoding engine codes back into caller text.
//
// Reading one character decodes the value at the cursor and looks at the
// character map page of its point. Only points on a combining page (the
// scripts whose characters are sequences of points) can start a sequence;
// for them up to TEXT_CODEC_LOOKAHEAD values are decoded into a small local
// buffer, with the position after each, and the character map picks the
// longest sequence. Every other point maps on its own, so plain text costs
// one decode and one page lookup per character. A conversion keeps the
// values it decoded ahead from one character to the next, and turns runs of
// plain characters of UTF-8 or 8-bit text straight into 16-bit codes, which
// is how resources keep them. Every shortcut gives what reading one
// character at a time gives. No memory is allocated.
#include "engine/core/text_codec.h"

#include <cstring>

#include "engine/core/char_map.h"

namespace {

inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Moves a write cursor by n bytes. Measuring starts from a NULL cursor, so
// the arithmetic is done on the address.
inline u8* Advance(u8* p, u32 n) { return reinterpret_cast<u8*>(Addr(p) + n); }

// Bytes of the text left at cursor: everything up to end, none when the
// cursor is at or past end, unbounded when the text has no end address.
inline uintptr_t BytesLeft(const u8* cursor, const u8* end) {
    if (end == nullptr) return UINTPTR_MAX;
    return Addr(end) > Addr(cursor) ? Addr(end) - Addr(cursor) : 0;
}

inline u32 LoadU16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline u32 LoadU32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The smallest value that a sequence of 1 + extra bytes may carry.
constexpr u32 kUtf8Smallest[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

// Decodes one UTF-8 value; the well-formed one- to three-byte forms inline,
// everything else (and every error) through Utf8_decodeNext, which skips
// invalid sequences. Returns NULL at the end of the text.
inline const u8* DecodeUtf8(EngineHandle* engine, const u8* cursor, const u8* end, u32* value) {
    const uintptr_t left = BytesLeft(cursor, end);
    if (left >= 1 && cursor[0] < 0x80) {
        *value = cursor[0];
        return cursor + 1;
    }
    if (left >= 2 && cursor[0] >= 0xC2 && cursor[0] < 0xE0 && (cursor[1] & 0xC0) == 0x80) {
        *value = (static_cast<u32>(cursor[0] & 0x1F) << 6) | (cursor[1] & 0x3F);
        return cursor + 2;
    }
    if (left >= 3 && (cursor[0] & 0xF0) == 0xE0 && (cursor[1] & 0xC0) == 0x80 &&
        (cursor[2] & 0xC0) == 0x80) {
        const u32 v = (static_cast<u32>(cursor[0] & 0x0F) << 12) |
                      (static_cast<u32>(cursor[1] & 0x3F) << 6) | (cursor[2] & 0x3F);
        if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF) && v < 0xFFFE) {
            *value = v;
            return cursor + 3;
        }
    }
    for (;;) {
        const u32 status = Utf8_decodeNext(engine, &cursor, end, value);
        if (status == UTF8_DECODED) return cursor;
        if (status == UTF8_END || status == UTF8_CUT_OFF) return nullptr;
        // An invalid, overlong or excluded sequence: skip it.
    }
}

// Decodes one value as TextCodec_decodeNext does (see there).
inline const u8* DecodeValue(EngineHandle* engine, u32 valueWidth, u32 encoding,
                             const u8* cursor, const u8* end, u32* value) {
    if (cursor == nullptr) return nullptr;
    u32 v;
    switch (encoding) {
    case TEXT_ENCODING_UTF8:
        cursor = DecodeUtf8(engine, cursor, end, &v);
        if (cursor == nullptr) return nullptr;
        break;
    case TEXT_ENCODING_BYTES:
        if (BytesLeft(cursor, end) < 1) return nullptr;
        v = cursor[0];
        cursor += 1;
        break;
    case TEXT_ENCODING_UNITS16:
        if (BytesLeft(cursor, end) < 2) return nullptr;
        v = valueWidth == TEXT_WIDTH_8 ? cursor[0] : LoadU16(cursor);
        cursor += 2;
        break;
    case TEXT_ENCODING_UNITS32:
        if (BytesLeft(cursor, end) < 4) return nullptr;
        v = valueWidth == TEXT_WIDTH_8    ? cursor[0]
            : valueWidth == TEXT_WIDTH_16 ? LoadU16(cursor)
                                          : LoadU32(cursor);
        cursor += 4;
        break;
    default:
        return nullptr;
    }
    if (end == nullptr && v == 0) return nullptr;
    *value = v;
    return cursor;
}

// The answer of PageLookup::code for a point whose page keeps combining
// lists, so that the points after it decide.
constexpr u32 kStartsSequence = 0x10000;

// The first step of the character map's Unicode-to-code lookup, private
// points folded the same way: the code of a point that cannot start a
// combining sequence (its page holds plain codes; no page: CHAR_MAP_NO_CODE),
// or kStartsSequence.
struct PageLookup {
    explicit PageLookup(const EngineHandle* engine)
        : pages(engine->data->charMap.unicodeToCodePages),
          count(pages != nullptr ? engine->data->charMap.unicodeToCodeCount : 0) {}

    u32 code(u32 point) {
        if (point >= CHAR_MAP_PRIVATE_BASE && point <= CHAR_MAP_PRIVATE_BASE + 0xFFFF) {
            point = CHAR_MAP_PRIVATE_FOLDED + (point & 0x1FFF);
        }
        const u32 number = point >> 8;
        if (number >= count) return CHAR_MAP_NO_CODE;
        const void* page = pages[number];
        if (page == nullptr) return CHAR_MAP_NO_CODE;
        const u32 kind = *static_cast<const u32*>(page) & 0xFF;
        if (kind == CHAR_MAP_KIND_FLAGGED) {
            return static_cast<const UnicodeToCodePage*>(page)->codes[point & 0xFF];
        }
        return kind == CHAR_MAP_KIND_POINTS ? kStartsSequence : CHAR_MAP_NO_CODE;
    }

    const void* const* pages;
    u32 count;
};

// The decoded values ahead of the cursor, each with the position after it.
// A conversion keeps it from one character to the next, so that every
// value is decoded once; the values depend only on where they start, so
// those left after a character are the next character's first values.
struct Lookahead {
    u32 values[TEXT_CODEC_LOOKAHEAD];
    const u8* after[TEXT_CODEC_LOOKAHEAD];
    u32 count = 0;

    // Drops the first n values.
    void consume(u32 n) {
        for (u32 i = n; i < count; ++i) {
            values[i - n] = values[i];
            after[i - n] = after[i];
        }
        count -= n;
    }
};

// What reading needs of a descriptor, held apart from it.
struct TextSource {
    explicit TextSource(const TextDescriptor* text)
        : end(static_cast<const u8*>(text->end)),
          mode(text->mode),
          width(text->valueWidth),
          encoding(text->encoding) {}

    const u8* end;
    u32 mode;
    u32 width;
    u32 encoding;
};

// Reads one character at *cursor (see TextCodec_readCode); `ahead` holds
// the values already decoded from *cursor on.
inline bool ReadCode(EngineHandle* engine, const TextSource& source, PageLookup* lookup,
                     Lookahead* ahead, const u8** cursor, u16* code) {
    if (source.mode != TEXT_MODE_ENGINE_CODES && source.mode != TEXT_MODE_UNICODE) return false;
    if (ahead->count == 0) {
        const u8* next = DecodeValue(engine, source.width, source.encoding, *cursor, source.end,
                                     &ahead->values[0]);
        if (next == nullptr) return false;
        ahead->after[0] = next;
        ahead->count = 1;
    }
    const u32 first = ahead->values[0];
    u32 consumed = 1;
    u32 result;
    if (source.mode == TEXT_MODE_ENGINE_CODES) {
        result = first & 0xFFFF;
    } else {
        result = lookup->code(first);
        if (result == kStartsSequence) {
            // Decode what follows and let the character map choose the
            // longest sequence.
            while (ahead->count < TEXT_CODEC_LOOKAHEAD) {
                const u8* at = DecodeValue(engine, source.width, source.encoding,
                                           ahead->after[ahead->count - 1], source.end,
                                           &ahead->values[ahead->count]);
                if (at == nullptr) break;
                ahead->after[ahead->count++] = at;
            }
            u16 mapped = CHAR_MAP_NO_CODE;
            if (const CharMapOps* charMap = CharMapService(engine)) {
                consumed = charMap->unicodeToCode(engine, ahead->values, ahead->count, &mapped);
            }
            if (consumed < 1) consumed = 1;
            if (consumed > ahead->count) consumed = ahead->count;
            result = mapped;
        }
    }
    *cursor = ahead->after[consumed - 1];
    ahead->consume(consumed);
    if (code != nullptr) *code = static_cast<u16>(result);
    return true;
}

// Encodes one value (TextCodec_encodeNext).
inline u8* EncodeValue(u32 encoding, bool write, u8* cursor, u32 value, u32 replacement) {
    switch (encoding) {
    case TEXT_ENCODING_BYTES:
        if (write) *cursor = static_cast<u8>(value < 0x100 ? value : replacement);
        return Advance(cursor, 1);
    case TEXT_ENCODING_UNITS16: {
        if (write) {
            const u16 unit = static_cast<u16>(value < 0x10000 ? value : replacement);
            std::memcpy(cursor, &unit, sizeof unit);
        }
        return Advance(cursor, 2);
    }
    case TEXT_ENCODING_UTF8: {
        if ((value & 0x80000000u) != 0) value = replacement;
        if (value < 0x80) {
            if (write) *cursor = static_cast<u8>(value);
            return Advance(cursor, 1);
        }
        char bytes[UTF8_MAX_ENCODED];
        const u32 n = Utf8_encode(value, bytes);  // without its terminating 0
        if (write) std::memcpy(cursor, bytes, n);
        return Advance(cursor, n);
    }
    default:
        if (write) std::memcpy(cursor, &value, sizeof value);
        return Advance(cursor, 4);
    }
}

// What writing needs of a descriptor, held apart from it.
struct TextSink {
    explicit TextSink(const TextDescriptor* text)
        : mode(text->mode),
          encoding(text->encoding),
          replacement(text->replacement),
          write(text->begin != nullptr),
          bounded(text->begin != nullptr && text->end != nullptr),
          end(Addr(text->end)) {}

    u32 mode;
    u32 encoding;
    u32 replacement;
    bool write;    // false: measure only
    bool bounded;  // end limits the room
    uintptr_t end;
};

// Writes one code at *cursor (see TextCodec_writeCode).
inline bool WriteCode(EngineHandle* engine, const TextSink& sink, u8** cursor, u16 code) {
    u8* at = *cursor;
    if (sink.mode == TEXT_MODE_ENGINE_CODES && sink.encoding == TEXT_ENCODING_UNITS16) {
        // Engine codes in 16-bit units: the form codes are kept in.
        if (sink.bounded && (sink.end < Addr(at) || sink.end - Addr(at) < 2)) return false;
        *cursor = EncodeValue(TEXT_ENCODING_UNITS16, sink.write, at, code, sink.replacement);
        return true;
    }
    u32 values[TEXT_CODEC_MAX_EXPANSION];
    u32 n = 0;
    if (sink.mode == TEXT_MODE_UNICODE) {
        if (const CharMapOps* charMap = CharMapService(engine)) {
            const i32 points = charMap->codeToUnicode(engine, code, values, 1);
            if (points > 0) {
                n = static_cast<u32>(points) <= CHAR_MAP_MAX_POINTS ? static_cast<u32>(points)
                                                                    : CHAR_MAP_MAX_POINTS;
            }
        }
    } else if (sink.mode == TEXT_MODE_ENGINE_CODES) {
        values[0] = code;
        n = 1;
    }
    if (n == 0) return true;
    if (sink.bounded) {
        // All of the character's units fit, or none is written.
        u8* probe = at;
        for (u32 i = 0; i < n; ++i) {
            probe = EncodeValue(sink.encoding, false, probe, values[i], sink.replacement);
        }
        if (Addr(probe) > sink.end || Addr(at) > sink.end) return false;
    }
    for (u32 i = 0; i < n; ++i) {
        at = EncodeValue(sink.encoding, sink.write, at, values[i], sink.replacement);
    }
    *cursor = at;
    return true;
}

// The codes of page 0 of the Unicode-to-code table when its points map on
// their own (a page without combining lists), else NULL.
inline const u16* PageZeroCodes(const EngineHandle* engine) {
    const CharMapState& map = engine->data->charMap;
    if (map.unicodeToCodePages == nullptr || map.unicodeToCodeCount == 0) return nullptr;
    const void* page = map.unicodeToCodePages[0];
    if (page == nullptr || (*static_cast<const u32*>(page) & 0xFF) != CHAR_MAP_KIND_FLAGGED) {
        return nullptr;
    }
    return static_cast<const UnicodeToCodePage*>(page)->codes;
}

// Converts the rest of a text from a point that may start a combining
// sequence on (see ConvertRun), `first` being that point and `firstEnd`
// where it ends. The values are decoded into a window, as reading a
// character decodes them (the values depend only on where they start, so
// each is decoded once), and the character map maps the window's characters
// a run at a time, or, where it cannot, one character the way
// TextCodec_readCode maps it. Stops before a character without a code and
// at the end of the text or of the room. Apart from ConvertRun, so that its
// loop stays as small as it is.
template <bool kUtf8>
[[gnu::noinline]] void ConvertWindow(EngineHandle* engine, const CharMapOps* charMap,
                                     PageLookup* lookup, u32 first, const u8* firstEnd,
                                     const u8** from, const u8* end, u8** to, uintptr_t roomEnd) {
    constexpr u32 kEncoding = kUtf8 ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_BYTES;
    const CharMapUnicodeTable table = CharMap_unicodeTable(engine);
    // The character map's own lookup, whose runs it can map at once.
    const bool builtin = charMap != nullptr && charMap->unicodeToCode == &CharMap_unicodeToCode;
    const u8* f = *from;
    u8* t = *to;
    // The values decoded from f on: values[head + i] ends at after[head + i];
    // `ended` once the text ends after the last of them.
    constexpr u32 kWindow = CHAR_MAP_RUN_POINTS;
    static_assert(kWindow >= TEXT_CODEC_LOOKAHEAD);
    u32 values[kWindow];
    const u8* after[kWindow];
    values[0] = first;
    after[0] = firstEnd;
    u32 head = 0;
    u32 count = 1;
    bool ended = false;
    while (count != 0) {
        const uintptr_t room = roomEnd > Addr(t) ? (roomEnd - Addr(t)) / 2 : 0;
        if (room == 0) break;
        if (!builtin) {
            const u32 code = lookup->code(values[head]);
            if (code == CHAR_MAP_NO_CODE) break;
            if (code != kStartsSequence) {
                const u16 unit = static_cast<u16>(code);
                std::memcpy(t, &unit, sizeof unit);
                t += 2;
                f = after[head];
                ++head;
                --count;
                if (count == 0 && !ended) {
                    // Decode the next value afresh.
                    const u8* next = DecodeValue(engine, TEXT_WIDTH_8, kEncoding, f, end,
                                                 &values[0]);
                    if (next == nullptr) break;
                    after[0] = next;
                    head = 0;
                    count = 1;
                }
                continue;
            }
        }
        // Fill the window.
        if (!ended && count < kWindow) {
            for (u32 i = 0; i < count; ++i) {
                values[i] = values[head + i];
                after[i] = after[head + i];
            }
            head = 0;
            while (count < kWindow) {
                const u8* next = DecodeValue(engine, TEXT_WIDTH_8, kEncoding, after[count - 1],
                                             end, &values[count]);
                if (next == nullptr) {
                    ended = true;
                    break;
                }
                after[count++] = next;
            }
        }
        if (builtin) {
            u16 codes[kWindow];
            u8 sizes[kWindow];
            const u32 chars = CharMap_mapRun(engine, values + head, count, ended,
                                             static_cast<u32>(room < kWindow ? room : kWindow),
                                             codes, sizes);
            if (chars != 0) {
                u32 used = 0;
                for (u32 i = 0; i < chars; ++i) used += sizes[i];
                std::memcpy(t, codes, 2 * static_cast<size_t>(chars));
                t += 2 * static_cast<size_t>(chars);
                f = after[head + used - 1];
                head += used;
                count -= used;
                continue;
            }
        }
        // One character, as reading one character maps it.
        const u32 ahead = count < TEXT_CODEC_LOOKAHEAD ? count : TEXT_CODEC_LOOKAHEAD;
        u16 mapped = CHAR_MAP_NO_CODE;
        u32 consumed = 1;
        if (builtin) {
            consumed = CharMap_longestSequence(table, values + head, ahead, &mapped);
        } else if (charMap != nullptr) {
            consumed = charMap->unicodeToCode(engine, values + head, ahead, &mapped);
        }
        if (mapped == CHAR_MAP_NO_CODE) break;
        if (consumed < 1) consumed = 1;
        if (consumed > ahead) consumed = ahead;
        std::memcpy(t, &mapped, sizeof mapped);
        t += 2;
        f = after[head + consumed - 1];
        head += consumed;
        count -= consumed;
    }
    *from = f;
    *to = t;
}

// Converts a run of characters straight from Unicode text of bytes or UTF-8
// into engine codes in 16-bit units, as far as the text, the room and such
// characters go: stretches of page-0 characters (ASCII in UTF-8, every byte
// in 8-bit text) in a tight loop, two- and three-byte UTF-8 forms decoded
// inline, points whose pages hold plain codes mapped through the page
// lookup, and from a point that may start a sequence on, the rest through
// ConvertWindow. It stops before anything else (a character without a code,
// any other UTF-8 form or an invalid one, the end of the text or of the
// room), which the caller then reads the ordinary way; so the result is the
// same, only faster.
template <bool kUtf8>
void ConvertRun(EngineHandle* engine, const CharMapOps* charMap, PageLookup* lookup,
                const u16* pageZero, const u8** from, const u8* end, u8** to, uintptr_t roomEnd) {
    const u8* f = *from;
    u8* t = *to;
    const bool zeroEnds = end == nullptr;
    const uintptr_t textEnd = zeroEnds ? UINTPTR_MAX : Addr(end);
    if (textEnd < Addr(f) || roomEnd < Addr(t)) return;
    constexpr u32 kSingleLimit = kUtf8 ? 0x80 : 0x100;  // bytes that are one value
    for (;;) {
        // Both stay true: f <= textEnd and t <= roomEnd.
        const uintptr_t left = textEnd - Addr(f);
        const uintptr_t room = (roomEnd - Addr(t)) / 2;
        if (left == 0 || room == 0) break;
        const u32 lead = f[0];
        if (lead < kSingleLimit && pageZero != nullptr) {
            const uintptr_t n = room < left ? room : left;
            uintptr_t i = 0;
            for (; i < n; ++i) {
                const u32 byte = f[i];
                if (byte >= kSingleLimit || (zeroEnds && byte == 0)) break;
                const u16 code = pageZero[byte];
                if (code == CHAR_MAP_NO_CODE) break;
                std::memcpy(t + 2 * i, &code, sizeof code);
            }
            if (i == 0) break;
            f += i;
            t += 2 * i;
            continue;
        }
        u32 value;
        u32 length;
        if (!kUtf8 || lead < 0x80) {
            if (zeroEnds && lead == 0) break;
            value = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            if (left < 2 || (f[1] & 0xC0) != 0x80) break;
            value = ((lead & 0x1F) << 6) | (f[1] & 0x3F);
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            if (left < 3 || (f[1] & 0xC0) != 0x80 || (f[2] & 0xC0) != 0x80) break;
            value = ((lead & 0x0F) << 12) | (static_cast<u32>(f[1] & 0x3F) << 6) | (f[2] & 0x3F);
            if (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF) || value >= 0xFFFE) break;
            length = 3;
        } else {
            break;
        }
        const u32 code = lookup->code(value);
        if (code == CHAR_MAP_NO_CODE) break;
        if (code == kStartsSequence) {
            ConvertWindow<kUtf8>(engine, charMap, lookup, value, f + length, &f, end, &t, roomEnd);
            break;
        }
        const u16 unit = static_cast<u16>(code);
        std::memcpy(t, &unit, sizeof unit);
        t += 2;
        f += length;
    }
    *from = f;
    *to = t;
}

// Reads a character whose first point may start a combining sequence (see
// TextCodec_readCode); apart, so that the common case stays small.
[[gnu::noinline]] bool ReadSequence(EngineHandle* engine, const TextDescriptor* text,
                                    const u8** cursor, u16* code) {
    const TextSource source(text);
    PageLookup lookup(engine);
    Lookahead ahead;
    return ReadCode(engine, source, &lookup, &ahead, cursor, code);
}

}  // namespace

u32 TextCodec_truncate(EngineHandle* /*engine*/, u32 valueWidth, u32 value) {
    if (valueWidth == TEXT_WIDTH_8) return value & 0xFF;
    if (valueWidth == TEXT_WIDTH_16) return value & 0xFFFF;
    return value;
}

const u8* TextCodec_decodeNext(EngineHandle* engine, u32 valueWidth, u32 encoding,
                               const u8* cursor, const u8* end, u32* value) {
    u32 v = 0;
    const u8* next = DecodeValue(engine, valueWidth, encoding, cursor, end, &v);
    if (next != nullptr && value != nullptr) *value = v;
    return next;
}

i32 TextCodec_narrow(EngineHandle* /*engine*/, u32 kind, u32 value, u32 replacement) {
    switch (kind) {
    case TEXT_NARROW_I8:
        return static_cast<i8>(static_cast<u8>(value < 0x100 ? value : replacement));
    case TEXT_NARROW_U8:
        return static_cast<u8>(value < 0x100 ? value : replacement);
    case TEXT_NARROW_I16:
        return static_cast<i16>(static_cast<u16>(value < 0x10000 ? value : replacement));
    case TEXT_NARROW_U16:
        return static_cast<u16>(value < 0x10000 ? value : replacement);
    default:
        return static_cast<i32>(value);
    }
}

u8* TextCodec_encodeNext(EngineHandle* /*engine*/, u32 /*valueWidth*/, u32 encoding, u32 write,
                         u8* cursor, u32 value, u32 replacement) {
    return EncodeValue(encoding, write != 0 && cursor != nullptr, cursor, value, replacement);
}

bool TextCodec_readCode(EngineHandle* engine, const TextDescriptor* text, const u8** cursor,
                        u16* code) {
    if (engine == nullptr || text == nullptr || cursor == nullptr) return false;
    const u32 mode = text->mode;
    if (mode != TEXT_MODE_ENGINE_CODES && mode != TEXT_MODE_UNICODE) return false;
    const u8* at = *cursor;
    const u8* end = static_cast<const u8*>(text->end);
    if (text->encoding == TEXT_ENCODING_UTF8 && mode == TEXT_MODE_UNICODE && at != nullptr &&
        BytesLeft(at, end) != 0 && *at < 0x80 && *at != 0) {
        // ASCII: a page-0 point, which maps on its own.
        if (const u16* pageZero = PageZeroCodes(engine)) {
            *cursor = at + 1;
            if (code != nullptr) *code = pageZero[*at];
            return true;
        }
    }
    // A character of one value: the common case, without the lookahead.
    u32 value;
    const u8* next = DecodeValue(engine, text->valueWidth, text->encoding, at, end, &value);
    if (next == nullptr) return false;
    u32 result = value & 0xFFFF;
    if (mode == TEXT_MODE_UNICODE) {
        result = PageLookup(engine).code(value);
        if (result == kStartsSequence) return ReadSequence(engine, text, cursor, code);
    }
    *cursor = next;
    if (code != nullptr) *code = static_cast<u16>(result);
    return true;
}

bool TextCodec_writeCode(EngineHandle* engine, const TextDescriptor* text, u8** cursor,
                         u16 code) {
    if (engine == nullptr || text == nullptr || cursor == nullptr) return false;
    return WriteCode(engine, TextSink(text), cursor, code);
}

i32 TextCodec_codeToUnicode(EngineHandle* engine, u32 mode, u16 code, u32 replacement, u32* out,
                            i32 max) {
    if (max <= 0 || out == nullptr) return 0;
    if (mode == TEXT_MODE_UNICODE) {
        u32 points[TEXT_CODEC_MAX_EXPANSION];
        i32 n = -1;
        if (const CharMapOps* charMap = CharMapService(engine)) {
            n = charMap->codeToUnicode(engine, code, points, 1);
        }
        if (n <= 0) {
            out[0] = replacement;
            return 1;
        }
        if (n > static_cast<i32>(CHAR_MAP_MAX_POINTS)) n = CHAR_MAP_MAX_POINTS;
        if (n > max) n = max;
        for (i32 i = 0; i < n; ++i) out[i] = points[i];
        return n;
    }
    if (mode == TEXT_MODE_ENGINE_CODES) {
        out[0] = code == CHAR_MAP_NO_CODE ? replacement : code;
        return 1;
    }
    return 0;
}

// slot 27
const TextCodecOps kTextCodecOps = {
    TextCodec_truncate,
    TextCodec_decodeNext,
    TextCodec_narrow,
    TextCodec_encodeNext,
    TextCodec_readCode,
    TextCodec_writeCode,
    TextCodec_codeToUnicode,
};

bool TextCodec_convert(EngineHandle* engine, const TextDescriptor* source,
                       TextDescriptor* destination) {
    if (engine == nullptr) return false;
    if (source == nullptr || destination == nullptr ||
        (destination->begin != nullptr && destination->end == nullptr)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    const TextSource reader(source);
    const TextSink writer(destination);
    if (reader.mode != TEXT_MODE_ENGINE_CODES && reader.mode != TEXT_MODE_UNICODE) {
        destination->end = destination->begin;  // nothing to read
        return true;
    }
    PageLookup lookup(engine);      // characters of one value
    PageLookup sequences(engine);   // characters that may be sequences
    Lookahead ahead;                // values decoded ahead of `from` for a sequence
    bool pending = false;           // ahead holds values
    const u8* from = static_cast<const u8*>(source->begin);
    u8* to = static_cast<u8*>(const_cast<void*>(destination->begin));
    // Unicode text of bytes or UTF-8 into engine codes in 16-bit units (as
    // the resources keep their codes) goes run by run where it can.
    const bool runs = reader.mode == TEXT_MODE_UNICODE &&
                      (reader.encoding == TEXT_ENCODING_UTF8 ||
                       reader.encoding == TEXT_ENCODING_BYTES) &&
                      writer.mode == TEXT_MODE_ENGINE_CODES &&
                      writer.encoding == TEXT_ENCODING_UNITS16 && writer.bounded && from != nullptr;
    const u16* pageZero = runs ? PageZeroCodes(engine) : nullptr;
    const CharMapOps* charMap = runs ? CharMapService(engine) : nullptr;
    for (;;) {
        u32 code = kStartsSequence;
        if (runs && !pending) {
            if (reader.encoding == TEXT_ENCODING_UTF8) {
                ConvertRun<true>(engine, charMap, &lookup, pageZero, &from, reader.end, &to,
                                 writer.end);
            } else {
                ConvertRun<false>(engine, charMap, &lookup, pageZero, &from, reader.end, &to,
                                  writer.end);
            }
        }
        if (!pending) {
            u32 value;
            const u8* next =
                DecodeValue(engine, reader.width, reader.encoding, from, reader.end, &value);
            if (next == nullptr) break;
            code = reader.mode == TEXT_MODE_ENGINE_CODES ? value & 0xFFFF : lookup.code(value);
            if (code == kStartsSequence) {
                ahead.values[0] = value;
                ahead.after[0] = next;
                ahead.count = 1;
            } else {
                from = next;
            }
        }
        if (code == kStartsSequence) {
            const u8* at = from;
            u16 mapped;
            if (!ReadCode(engine, reader, &sequences, &ahead, &at, &mapped)) break;
            from = at;
            code = mapped;
            // Runs go on from the next character; without them the values
            // decoded ahead serve the next character.
            pending = !runs && ahead.count != 0;
        }
        if (code == CHAR_MAP_NO_CODE) {
            RecordError(engine, QR_ERR_INVALID_VALUE);
            return false;
        }
        if (!WriteCode(engine, writer, &to, static_cast<u16>(code))) {
            RecordError(engine, QR_ERR_TABLE_FULL);
            return false;
        }
    }
    destination->end = to;
    return true;
}

u32 Utf8_decodeNext(EngineHandle* /*engine*/, const u8** cursor, const u8* end, u32* value) {
    u32 unused;
    if (value == nullptr) value = &unused;
    const u8* p = *cursor;
    if (p == nullptr || BytesLeft(p, end) == 0 || (end == nullptr && *p == 0)) return UTF8_END;
    const u32 lead = *p++;
    if (lead < 0x80) {
        *cursor = p;
        *value = lead;
        return UTF8_DECODED;
    }
    if (lead < 0xC0) {  // a continuation byte without a lead
        *cursor = p;
        return UTF8_INVALID_BYTE;
    }
    u32 extra;
    u32 v;
    if (lead < 0xE0) {
        extra = 1;
        v = lead & 0x1F;
    } else if (lead < 0xF0) {
        extra = 2;
        v = lead & 0x0F;
    } else if (lead < 0xF8) {
        extra = 3;
        v = lead & 0x07;
    } else if (lead < 0xFC) {
        extra = 4;
        v = lead & 0x03;
    } else {  // 1111110x, 0xFE, 0xFF: six bytes, the lowest bit as bit 30
        extra = 5;
        v = lead & 0x01;
    }
    for (u32 i = 0; i < extra; ++i) {
        // With a NULL end the text ends at a 0 byte, which is never a
        // continuation byte: the sequence is cut off there.
        if (BytesLeft(p, end) == 0 || (end == nullptr && *p == 0)) {
            *cursor = p;
            return UTF8_CUT_OFF;
        }
        const u32 byte = *p;
        if ((byte & 0xC0) != 0x80) {
            *cursor = p;  // read again as a lead
            return UTF8_INVALID_BYTE;
        }
        v = (v << 6) | (byte & 0x3F);
        ++p;
    }
    *cursor = p;
    *value = v;
    if (v < kUtf8Smallest[extra]) return UTF8_OVERLONG;
    if ((v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF) return UTF8_NONCHARACTER;
    return UTF8_DECODED;
}
