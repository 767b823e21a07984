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
// is how resources keep them; Thai UTF-8 goes 64 bytes at a time through
// flat tables (ConvertThai). Every shortcut gives what reading one character
// at a time gives. No memory is allocated.
#include "engine/core/text_codec.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A field of a caller's descriptor, read on its own. Callers fill their
// descriptors field by field just before the call; a load that spans two of
// those stores (as a compiler may make of neighbouring fields) must wait
// until both have reached the cache, on every call.
inline u32 Field(const u32& field) {
    u32 value = field;
#if defined(__GNUC__)
    __asm__("" : "+r"(value));  // keeps the load apart from its neighbours'
#endif
    return value;
}

// What reading needs of a descriptor, held apart from it.
struct TextSource {
    explicit TextSource(const TextDescriptor* text)
        : end(static_cast<const u8*>(text->end)),
          mode(Field(text->mode)),
          width(Field(text->valueWidth)),
          encoding(Field(text->encoding)) {}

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
        : mode(Field(text->mode)),
          encoding(Field(text->encoding)),
          replacement(Field(text->replacement)),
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

// ---- Thai UTF-8 ---------------------------------------------------------------
//
// Mapping one character at a time cannot go faster than the time from one
// character's first byte to the next one's, since where a Thai character ends
// depends on its marks. ConvertThai therefore takes 64 bytes at a time: it
// finds in them, all at once, the bytes that begin points of the page (E0 B8
// xx, E0 B9 xx) or ASCII, which of those points are marks, and from that where
// every cluster (a point that is not a mark and the marks after it) begins;
// no character crosses the start of a cluster. Each cluster is then looked up
// on its own in the flat tables of char_map.h, whose answers do not depend on
// one another. Whatever the tables do not settle (another page, malformed
// UTF-8, a character without a code, a cluster before a point without a code
// of its own, a cluster of more than three points, the end of the room) is
// left to the general path, which goes on from the start of that cluster;
// so the codes, and where the conversion stops, are the same. The tables
// hold for the built-in pages only, so the shortcut is taken only while the
// engine's map has them.

// The bytes of a block; a block reads 16 bytes past them, or, at the end of
// the text, only the text.
constexpr u32 kThaiBlock = 64;
constexpr u32 kThaiReach = kThaiBlock + 16;

inline u64 BitsBelow(u32 k) { return k >= 64 ? ~u64{0} : (u64{1} << k) - 1; }

// What a text's conversion needs for the shortcut.
struct ThaiShortcut {
    bool on;              // the tables hold for the engine's map
    const u8* textBegin;  // where the text begins: blocks read nothing before it
};

// Whether the shortcut holds for the engine: the character map's own lookup
// over the built-in pages 0x00 and 0x0E, from which the Thai tables were
// made.
inline bool ThaiTablesHold(const EngineHandle* engine, const CharMapOps* charMap) {
    if (charMap == nullptr || charMap->unicodeToCode != &CharMap_unicodeToCode) return false;
    const CharMapUnicodeTable table = CharMap_unicodeTable(engine);
    return table.count > CHAR_MAP_THAI_PAGE && table.pages[0] != nullptr &&
           table.pages[0] == kBuiltinRunPages[0].page &&
           table.pages[CHAR_MAP_THAI_PAGE] == kBuiltinRunPages[CHAR_MAP_THAI_PAGE].page;
}

// What a block of bytes holds, position by position (bit i or entry i for
// the byte at i). Past the end of the text a block holds 0 bytes.
struct ThaiBlock {
    u64 ascii;    // an ASCII byte
    u64 thai;     // the first byte of a point of the Thai page
    u64 marks;    // ... which is a mark
    // The row of kThaiRunChars of the point that starts there: the low seven
    // bits of a Thai point, 128 + an ASCII byte (anything elsewhere).
    u8 rows[kThaiBlock];
    // The mark number of the Thai point there, 0 at every other position;
    // the entries past the block stay 0.
    u8 numbers[kThaiBlock + 16];
};

#if defined(__SSE2__)

inline __m128i Splat(u32 byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// Row i of kThaiMarkVectors.
inline __m128i MarkVector(u32 i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kThaiMarkVectors[i]));
}

// Whether the bytes d (a value less its range's first) lie in the range.
inline __m128i Within(__m128i d, __m128i width) {
    return _mm_cmpeq_epi8(_mm_min_epu8(d, width), d);
}

inline __m128i Load16(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// v moved down by n bytes (0-15), zeros coming in at the top.
inline __m128i ShiftDown(__m128i v, u32 n) {
    const __m128i upper = _mm_srli_si128(v, 8);
    const __m128i far = _mm_set1_epi64x(n >= 8 ? -1 : 0);
    v = _mm_or_si128(_mm_and_si128(far, upper), _mm_andnot_si128(far, v));
    const u32 bits = 8 * (n & 7);
    return _mm_or_si128(_mm_srl_epi64(v, _mm_cvtsi32_si128(static_cast<int>(bits))),
                        _mm_sll_epi64(_mm_srli_si128(v, 8),
                                      _mm_cvtsi32_si128(static_cast<int>(64 - bits))));
}

inline u64 Load8(const u8* p) {
    u64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The n bytes at p (1-15) and zeros after them, from overlapping loads
// inside them (in host order, which the register's lanes follow on the
// little-endian hosts that have SSE2).
inline __m128i LoadShort(const u8* p, u32 n) {
    u64 low;
    u64 high = 0;
    if (n >= 8) {
        low = Load8(p);
        if (n > 8) high = Load8(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        low = LoadU32(p) | (u64{LoadU32(p + n - 4)} << (8 * (n - 4)));
    } else {
        low = p[0] | (u64{p[n / 2]} << (8 * (n / 2))) | (u64{p[n - 1]} << (8 * (n - 1)));
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The 16 bytes of the text at f + at, 0 from the end (left bytes after f)
// on, reading nothing outside begin .. f + left. The bytes go from memory
// straight into the register (a copy would be read back before it is stored,
// which the processor makes wait).
inline __m128i LoadChunk(const u8* begin, const u8* f, uintptr_t left, u32 at) {
    if (at + 16 <= left) return Load16(f + at);
    if (at >= left) return _mm_setzero_si128();
    const u32 have = static_cast<u32>(left - at);  // 1-15
    if (Addr(f + left) - Addr(begin) >= 16) return ShiftDown(Load16(f + left - 16), 16 - have);
    return LoadShort(f + at, have);
}

// Classifies the 64 positions of a block from its bytes in x[0..5) (80
// bytes), the first `chunks` sixteens of them (the others are left out:
// nothing but ASCII 0 bytes there).
inline void ClassifyThaiBlock(const __m128i* x, u32 chunks, ThaiBlock* block) {
    const __m128i lead = Splat(0xE0);
    const __m128i pageMask = Splat(0xFE);
    const __m128i page = Splat(0xB8);
    const __m128i trailMask = Splat(0xC0);
    const __m128i trail = Splat(0x80);
    const __m128i one = Splat(1);
    const __m128i low6 = Splat(0x3F);
    u64 a = 0;
    u64 t = 0;
    u64 m = 0;
    for (u32 c = 0; c < chunks; ++c) {
        const u32 h = 16 * c;
        // The bytes one and two further on.
        const __m128i y = _mm_or_si128(_mm_srli_si128(x[c], 1), _mm_slli_si128(x[c + 1], 15));
        const __m128i z = _mm_or_si128(_mm_srli_si128(x[c], 2), _mm_slli_si128(x[c + 1], 14));
        const __m128i point =
            _mm_and_si128(_mm_cmpeq_epi8(x[c], lead),
                          _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(y, pageMask), page),
                                        _mm_cmpeq_epi8(_mm_and_si128(z, trailMask), trail)));
        // The low seven bits (bit 0 of the second byte moves to bit 6; the
        // 16-bit shift keeps it inside its byte), 0 where no point starts.
        const __m128i key = _mm_and_si128(
            point, _mm_or_si128(_mm_slli_epi16(_mm_and_si128(y, one), 6), _mm_and_si128(z, low6)));
        const __m128i row = _mm_or_si128(key, _mm_andnot_si128(point, _mm_or_si128(x[c], trail)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block->rows + h), row);
        __m128i mark = _mm_setzero_si128();
        __m128i number = _mm_setzero_si128();
        for (u32 r = 0; r < CHAR_MAP_THAI_MARK_RANGES; ++r) {
            const __m128i d = _mm_sub_epi8(key, MarkVector(3 * r));
            const __m128i in = _mm_and_si128(point, Within(d, MarkVector(3 * r + 1)));
            mark = _mm_or_si128(mark, in);
            number = _mm_or_si128(number,
                                  _mm_and_si128(in, _mm_add_epi8(key, MarkVector(3 * r + 2))));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block->numbers + h), number);
        a |= u64{static_cast<u16>(~_mm_movemask_epi8(x[c]))} << h;
        t |= u64{static_cast<u16>(_mm_movemask_epi8(point))} << h;
        m |= u64{static_cast<u16>(_mm_movemask_epi8(mark))} << h;
    }
    // A cluster's marks are read at most 8 positions past where it begins,
    // so only the chunk after the classified ones must hold no marks.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block->numbers + 16 * chunks), _mm_setzero_si128());
    block->ascii = a;
    block->thai = t;
    block->marks = m;
}

// Classifies the block at f, of which left bytes are the text's.
inline void ClassifyThaiText(const u8* begin, const u8* f, uintptr_t left, ThaiBlock* block) {
    __m128i x[kThaiReach / 16];
    u32 chunks = kThaiBlock / 16;
    if (left >= kThaiReach) {
        for (u32 c = 0; c < kThaiReach / 16; ++c) x[c] = Load16(f + 16 * c);
    } else {
        // As far as the first 0 byte after the text.
        chunks = std::min<u32>(chunks, static_cast<u32>(left / 16) + 1);
        for (u32 c = 0; c <= chunks; ++c) x[c] = LoadChunk(begin, f, left, 16 * c);
    }
    ClassifyThaiBlock(x, chunks, block);
}

#else  // without SSE2: byte by byte, over a copy at the end of the text

// The low seven bits of the point whose three UTF-8 bytes start at p, when it
// is on the Thai page.
inline u32 ThaiKey(const u8* p) { return ((p[1] & 1u) << 6) | (p[2] & 0x3Fu); }

inline void ClassifyThaiText(const u8*, const u8* f, uintptr_t left, ThaiBlock* block) {
    u8 tail[kThaiReach] = {};
    const u8* p = f;
    if (left < kThaiReach) {
        std::memcpy(tail, f, left);
        p = tail;
    }
    u64 a = 0;
    u64 t = 0;
    u64 m = 0;
    for (u32 i = 0; i < kThaiBlock; ++i) {
        const bool point =
            p[i] == 0xE0 && (p[i + 1] & 0xFE) == 0xB8 && (p[i + 2] & 0xC0) == 0x80;
        const u32 key = point ? ThaiKey(p + i) : 0;
        const u32 cls = kThaiRunClasses[0x80 | key];
        block->rows[i] = static_cast<u8>(point ? key : 0x80 | p[i]);
        block->numbers[i] = static_cast<u8>(cls & CHAR_MAP_THAI_MARK_MASK);
        a |= u64{p[i] < 0x80} << i;
        t |= u64{point} << i;
        m |= u64{point && (cls & CHAR_MAP_THAI_MARK_MASK) != 0} << i;
    }
    block->ascii = a;
    block->thai = t;
    block->marks = m;
}

#endif

// The characters of the Thai cluster at positions s..e of a block one after
// the other, for a cluster that does not map as one character of all its
// points, written from t on. Returns how many it wrote; *at is e, or, when
// the tables do not settle a character, its first byte.
[[gnu::noinline]] u32 ThaiClusterByCharacters(const ThaiBlock& block, u32 s, u32 e, u8* t,
                                              u32* at) {
    u32 written = 0;
    u32 pos = s;
    while (pos < e) {
        const u32 points = (e - pos) / 3;
        u32 entry = 0;
        if (points <= 3) {
            const u32 a = points > 1 ? block.numbers[pos + 3] : 0;
            const u32 b = points > 2 ? block.numbers[pos + 6] : 0;
            entry = kThaiRunChars[(static_cast<u32>(block.rows[pos]) << 8) | (a << 4) | b];
        }
        const u32 bytes = entry >> CHAR_MAP_THAI_BYTES_SHIFT;
        if (entry == 0 || bytes > e - pos) break;
        const u16 code = static_cast<u16>(entry);
        std::memcpy(t + 2 * static_cast<size_t>(written), &code, sizeof code);
        ++written;
        pos += bytes;
    }
    *at = pos;
    return written;
}

// Converts UTF-8 of Thai and ASCII points at *from into engine codes in
// 16-bit units at *to, block by block, as far as the tables settle the
// characters, the text has Thai in it and the room goes (see above); moves
// both cursors past what it converted, which ends where a character of the
// general path begins. The text, which starts at shortcut.textBegin, has an
// end address; nothing outside the text is read, and nothing is written at
// or past roomEnd.
[[gnu::noinline]] void ConvertThai(const ThaiShortcut& shortcut, const u8** from, const u8* end,
                                   u8** to, uintptr_t roomEnd) {
    const u8* f = *from;
    u8* t = *to;
    ThaiBlock block;
    std::memset(block.numbers + kThaiBlock, 0, sizeof block.numbers - kThaiBlock);
    for (;;) {
        const uintptr_t left = Addr(end) > Addr(f) ? Addr(end) - Addr(f) : 0;
        const uintptr_t room = roomEnd > Addr(t) ? (roomEnd - Addr(t)) / 2 : 0;
        if (left == 0 || room == 0) break;
        // After the text the block holds 0 bytes, which let a sequence end
        // as the end of the text does.
        ClassifyThaiText(shortcut.textBegin, f, left, &block);
        const u64 thai = block.thai;
        const u64 leads = block.ascii | thai;
        // Positions below `clean` hold whole points of the two kinds.
        const u64 stray = ~(leads | (thai << 1) | (thai << 2));
        const u32 clean = stray != 0 ? static_cast<u32>(__builtin_ctzll(stray)) : 64;
        if ((thai & BitsBelow(clean)) == 0) break;  // plain text goes the plain way
        // A mark right after a Thai point belongs to its cluster; every other
        // point begins one.
        const u64 starts = (leads & ~(block.marks & (thai << 3))) | 1;
        // The block's clusters end at a start within the clean bytes, at most
        // one code per byte of room away, and no further than the end of the
        // text.
        const u64 limit = std::min<u64>(clean, std::min<u64>(room, left) + 1);
        const u64 ends = starts & BitsBelow(static_cast<u32>(limit)) & ~u64{1};
        if (ends == 0) break;
        const u32 last = 63 - static_cast<u32>(__builtin_clzll(ends));

        u32 written = 0;
        u64 rest = ends & BitsBelow(last + 1);
        u32 s = 0;
        while (rest != 0) {
            const u32 e = static_cast<u32>(__builtin_ctzll(rest));
            rest &= rest - 1;
            // The marks after the cluster's first point: none where the next
            // cluster starts, whose number there is 0, and the table ignores
            // b without a (and both for ASCII).
            const u32 a = block.numbers[s + 3];
            const u32 b = block.numbers[s + 6];
            const u32 entry = kThaiRunChars[(static_cast<u32>(block.rows[s]) << 8) | (a << 4) | b];
            // A sequence may end before the next point only when that has a
            // code of its own (the byte 0 has one), which its entry of no
            // marks tells.
            const u32 next = kThaiRunChars[static_cast<u32>(block.rows[e]) << 8];
            // Whole when the cluster's first character takes all its bytes.
            if ((((entry >> CHAR_MAP_THAI_BYTES_SHIFT) ^ (e - s)) | static_cast<u32>(next == 0)) == 0) {
                const u16 unit = static_cast<u16>(entry);
                std::memcpy(t + 2 * static_cast<size_t>(written), &unit, sizeof unit);
                ++written;
            } else {
                u32 at = s;
                if (((thai >> s) & 1) != 0 && next != 0) {
                    written += ThaiClusterByCharacters(block, s, e,
                                                       t + 2 * static_cast<size_t>(written), &at);
                }
                if (at != e) {
                    *from = f + at;
                    *to = t + 2 * static_cast<size_t>(written);
                    return;
                }
            }
            s = e;
        }
        f += last;
        t += 2 * static_cast<size_t>(written);
    }
    *from = f;
    *to = t;
}

// Converts the rest of a text from a point that may start a combining
// sequence on (see ConvertRun), `first` being that point and `firstEnd`
// where it ends. The values are decoded into a window, as reading a
// character decodes them (the values depend only on where they start, so
// each is decoded once), and the character map maps the window's characters
// a run at a time, or, where it cannot, one character the way
// TextCodec_readCode maps it. Stops before a character without a code and
// at the end of the text or of the room, and, when `once`, before a point
// of the Thai page after the characters it mapped at once, so that the
// caller can go on in its own way there. Apart from ConvertRun, so that its
// loop stays as small as it is.
template <bool kUtf8>
[[gnu::noinline]] void ConvertWindow(EngineHandle* engine, const CharMapOps* charMap,
                                     PageLookup* lookup, u32 first, const u8* firstEnd,
                                     const u8** from, const u8* end, u8** to, uintptr_t roomEnd,
                                     bool once) {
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
                if (once && count != 0 && (values[head] >> 8) == CHAR_MAP_THAI_PAGE) break;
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
        if (once && count != 0 && (values[head] >> 8) == CHAR_MAP_THAI_PAGE) break;
    }
    *from = f;
    *to = t;
}

// Converts a run of characters straight from Unicode text of bytes or UTF-8
// into engine codes in 16-bit units, as far as the text, the room and such
// characters go: stretches of page-0 characters (ASCII in UTF-8, every byte
// in 8-bit text) in a tight loop, two- and three-byte UTF-8 forms decoded
// inline, points whose pages hold plain codes mapped through the page
// lookup, Thai (with a shortcut, see ThaiTablesHold) through ConvertThai,
// and from a point that may start a sequence on, the rest through
// ConvertWindow (with a shortcut, the characters up to where ConvertThai can
// take over again). It stops before anything else (a character without a code,
// any other UTF-8 form or an invalid one, the end of the text or of the
// room), which the caller then reads the ordinary way; so the result is the
// same, only faster.
template <bool kUtf8>
void ConvertRun(EngineHandle* engine, const CharMapOps* charMap, PageLookup* lookup,
                const u16* pageZero, const ThaiShortcut* thai, const u8** from, const u8* end,
                u8** to, uintptr_t roomEnd) {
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
            if (lead == 0xE0 && thai != nullptr && left >= 3 && (f[1] & 0xFE) == 0xB8) {
                const u8* before = f;
                ConvertThai(*thai, &f, end, &t, roomEnd);
                if (f != before) continue;
            }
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
            const u8* before = f;
            ConvertWindow<kUtf8>(engine, charMap, lookup, value, f + length, &f, end, &t, roomEnd,
                                 thai != nullptr);
            if (thai != nullptr && f != before) continue;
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
    // What decides the way of the conversion, read apart from the records
    // above, whose neighbouring fields a compiler may load as one.
    const u32 sourceMode = Field(source->mode);
    const u32 sourceEncoding = Field(source->encoding);
    const u32 sinkMode = Field(destination->mode);
    const u32 sinkEncoding = Field(destination->encoding);
    if (reader.mode != TEXT_MODE_ENGINE_CODES && reader.mode != TEXT_MODE_UNICODE) {
        destination->end = destination->begin;  // nothing to read
        return true;
    }
    const u8* from = static_cast<const u8*>(source->begin);
    u8* to = static_cast<u8*>(const_cast<void*>(destination->begin));
    // Unicode text of bytes or UTF-8 into engine codes in 16-bit units (as
    // the resources keep their codes) goes run by run where it can.
    const bool runs = sourceMode == TEXT_MODE_UNICODE &&
                      (sourceEncoding == TEXT_ENCODING_UTF8 ||
                       sourceEncoding == TEXT_ENCODING_BYTES) &&
                      sinkMode == TEXT_MODE_ENGINE_CODES && sinkEncoding == TEXT_ENCODING_UNITS16 &&
                      writer.bounded && from != nullptr;
    const CharMapOps* charMap = runs ? CharMapService(engine) : nullptr;
    // Thai UTF-8 goes block by block where the text has an end address and
    // the map is the built-in one; a text that begins with Thai straight
    // away, and, when that was all of it, without anything else.
    const ThaiShortcut thai{runs && sourceEncoding == TEXT_ENCODING_UTF8 &&
                                reader.end != nullptr && ThaiTablesHold(engine, charMap),
                            from};
    if (thai.on && BytesLeft(from, reader.end) >= 3 && from[0] == 0xE0 &&
        (from[1] & 0xFE) == 0xB8) {
        ConvertThai(thai, &from, reader.end, &to, writer.end);
        if (from == reader.end) {
            destination->end = to;
            return true;
        }
    }
    const u16* pageZero = runs ? PageZeroCodes(engine) : nullptr;
    PageLookup lookup(engine);      // characters of one value
    PageLookup sequences(engine);   // characters that may be sequences
    Lookahead ahead;                // values decoded ahead of `from` for a sequence
    bool pending = false;           // ahead holds values
    for (;;) {
        u32 code = kStartsSequence;
        if (runs && !pending) {
            if (sourceEncoding == TEXT_ENCODING_UTF8) {
                ConvertRun<true>(engine, charMap, &lookup, pageZero,
                                 thai.on ? &thai : nullptr, &from,
                                 reader.end, &to, writer.end);
            } else {
                ConvertRun<false>(engine, charMap, &lookup, pageZero, nullptr, &from,
                                  reader.end, &to, writer.end);
            }
            if (from == reader.end) break;  // all of it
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

bool TextCodec_findZeroEnd(EngineHandle* engine, u32 valueWidth, u32 encoding, const u8* begin,
                           const u8** end) {
    // Mappings begin and end on page boundaries, and pages are multiples of
    // 4 KiB: a probe that runs to the next such boundary covers no byte of
    // a page that the text does not reach.
    constexpr uintptr_t kProbeStep = 4096;
    u32 unit;
    switch (encoding) {
    case TEXT_ENCODING_UTF8:  // a 0 byte never lies inside a sequence
    case TEXT_ENCODING_BYTES: unit = 1; break;
    case TEXT_ENCODING_UNITS16: unit = 2; break;
    case TEXT_ENCODING_UNITS32: unit = 4; break;
    default: *end = begin; return true;
    }
    const ApiOps* api = Api(engine);
    uintptr_t probed = Addr(begin);  // the bytes below this one were probed
    for (uintptr_t at = Addr(begin);; at += unit) {
        const uintptr_t need = at + unit;
        if (need < at) break;  // the text would run past the address space
        if (need > probed) {
            uintptr_t to = (need + kProbeStep - 1) & ~(kProbeStep - 1);
            if (to < need) to = UINTPTR_MAX;
            if (!api->isReadable(reinterpret_cast<const void*>(probed),
                                 static_cast<u32>(to - probed))) {
                break;
            }
            probed = to;
        }
        const u8* p = reinterpret_cast<const u8*>(at);
        u32 value = p[0];
        if (encoding == TEXT_ENCODING_UNITS16 && valueWidth != TEXT_WIDTH_8) {
            value = LoadU16(p);
        } else if (encoding == TEXT_ENCODING_UNITS32 && valueWidth != TEXT_WIDTH_8) {
            value = valueWidth == TEXT_WIDTH_16 ? LoadU16(p) : LoadU32(p);
        }
        if (value == 0) {
            *end = p;
            return true;
        }
    }
    RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
    return false;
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
