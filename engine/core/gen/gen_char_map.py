#!/usr/bin/env python3
"""gen_char_map.py - generates the character map's built-in tables.

Writes engine/core/char_map_tables.cc: the 117 code-to-Unicode pages that an
engine installs when it is created and the 152 Unicode-to-code pages that
qrInstallCharMap installs. The output is committed; the build needs only the
compiler. Run it again only when the tables change:

    python3 engine/core/gen/gen_char_map.py            # writes the tables
    python3 engine/core/gen/gen_char_map.py --check    # compares with the file

Outside facts come from the generating machine, never from the build:
  - canonical decompositions (base letters) and case mappings (to check the
    case pairs) from UnicodeData.txt (Debian package unicode-data, Unicode
    15.0; --unicode-data PATH for another copy);
  - the 2350 Hangul syllables of KS X 1001 from the C library's iconv (the
    EUC-KR rows 0xB0-0xC8, cells 0xA1-0xFE).

The code space
--------------
Codes 0-1279 (pages 0-4) carry a point and flags, 1280-25343 (pages 5-98) a
point, 25344-29951 (pages 99-116) a sequence of one to five points. The blocks
are built one by one below (build_code_table), each with the rule it follows.
A case pair puts the small letter on the even code and the capital on the
next odd code. Both are flagged as cased letters; a cased letter with a
canonical decomposition carries the first point of it as its base letter
(U+0140 and U+013F carry U+006C and U+004C). Letters without a partner in the
table (U+00DF, U+0180, U+01F0, U+1E97-U+1E99, U+04C0, U+0133, U+0132, the
Greek signs) and the pair U+00D7/U+00F7 are plain characters, so that no
letter claims an unassigned code, or a sign, as its other case.

Choices made where the layout of the code space leaves the data open
--------------------------------------------------------------------
1. Codes 508-547: 20 of the 27 Cyrillic pairs of U+048A-U+04BF, namely all of
   them except U+048A/B, U+048C/D, U+048E/F (Kildin Sami letters and the
   semisoft sign) and the Abkhaz letters U+04A6/7, U+04B4/5, U+04BC/D,
   U+04BE/F. Codes 550-597: 24 of the 28 pairs of U+04C1-U+04F9, all except
   U+04C5/6, U+04C9/A, U+04CD/E (Kildin Sami) and U+04F6/7.
2. Codes 600-707: 54 of the 74 pairs of U+1E02-U+1E95, all except the 16
   letters that carry two marks (their decomposition starts with a letter
   that already has a mark: U+1E08, U+1E14, U+1E16, U+1E1C, U+1E2E, U+1E38,
   U+1E4C, U+1E4E, U+1E50, U+1E52, U+1E5C, U+1E64, U+1E66, U+1E68, U+1E78,
   U+1E7A) and the 4 letters with tilde or diaeresis below (U+1E1A, U+1E2C,
   U+1E72, U+1E74).
3. Codes 1143-1215 (Greek): 1143 holds U+0390; 1144-1209 the 33 pairs in the
   order U+03B1-U+03C9 (without U+03C2), U+03AC-U+03AF, U+03CC-U+03CE,
   U+03CA, U+03CB, each with its capital; 1210-1215 the signs U+03B0,
   U+03C2, U+0387, U+037E, U+00AA, U+21B2. (The pairs must start on an even
   code, so one sign goes before them.)
4. Codes 22503-24852: the KS X 1001 syllables in ascending code-point order.
5. Devanagari, codes 25600-27630. With C = the 34 consonants U+0915-U+0939
   without U+0929, U+0931, U+0934; M = the 12 vowel signs U+093E-U+094C
   without U+0944, U+0946, U+094A; N = the 8 consonants that take a nukta in
   U+0958-U+095F (U+0915-U+0917, U+091C, U+0921, U+0922, U+092B, U+092F);
   P = the conjuncts of two consonants listed in DEVANAGARI_PAIRS, most
   frequent first; in this order:
   - 61 single points: U+0905-U+0914 without U+090C, U+090E, U+0912; C;
     U+0950; U+0964, U+0965; the digits U+0966-U+096F; U+0970.
   - 564 of 2 points: for each c of C: c+m for each m of M, then c+virama,
     c+anusvara, c+candrabindu, c+visarga; then n+nukta for each n of N;
     then U+0905-U+090A each with candrabindu and with anusvara.
   - 1033 of 3 points: for each c of C and m of M: c+m+anusvara,
     c+m+candrabindu; then for each n of N: n+nukta+m for each m of M and
     n+nukta+virama; then the 113 conjuncts of P.
   - 248 of 4 points: the first 31 conjuncts of P, each with the 8 vowel
     signs U+093E, U+093F, U+0940, U+0941, U+0942, U+0947, U+0948, U+094B.
   - 125 of 5 points: 20 conjuncts of P, taken in list order, skipping a
     conjunct whose two consonants have the same sum of low bytes as one
     already taken (the sequences would collide), each with the vowel signs
     U+093E, U+0940, U+0947, U+0948, U+094B and anusvara; then the 25
     conjuncts of three consonants of DEVANAGARI_TRIPLES.
6. Thai, codes 27648-29845. With C = the 44 consonants U+0E01-U+0E2E
   without the obsolete U+0E03 and U+0E05; V = the vowel signs U+0E34-U+0E39
   and U+0E31 (in this order: the vowels above and below, then mai han-akat);
   T = the tone marks U+0E48-U+0E4B; in this order:
   - 54 single points: the 46 consonants U+0E01-U+0E2E and the spacing
     vowels U+0E30, U+0E32, U+0E33, U+0E40-U+0E44.
   - 616 of 2 points: for each c of C: c+v for each v of V, c+U+0E47,
     c+t for each t of T, c+U+0E4C, c+U+0E33. The first is U+0E01 U+0E34,
     code 27702.
   - 1496 of 3 points: for each c of C: c+v+t for each v of V and t of T,
     c+U+0E34+U+0E4C, c+U+0E38+U+0E4C, c+t+U+0E33 for each t of T.
   - 32 single points: the remaining points of U+0E01-U+0E5B in code-point
     order, without U+0E4E (yamakkan), so that 86 single points exist.

Indexes of the combining lists
------------------------------
The lists of the Thai vowel signs hold up to 220 entries, and those of the
Devanagari signs up to 138, too many to scan for each character. Every list
therefore comes with an index by its key (next point, low-byte sum): a table
of 2^bits one-byte slots, each 0 or 1 + the position of the entry that the
lookup takes for its key, which sits in slot (next * factor + sum) mod 2^bits
(see CombiningIndex in char_map.h). For each list the generator takes the
fewest bits, and then the smallest factor, that give every key of the list a
slot of its own, so that a lookup reads one slot.

Tables of the text codec's Thai conversion
------------------------------------------
The text codec converts UTF-8 of page U+0E00-U+0E7F a block of bytes at a
time (ConvertThai in text_codec.cc). It reads two tables generated here from
the lookup itself, so that they cannot disagree with it:
  - kThaiRunClasses[256]: for an ASCII byte b (entry b) and for a point
    U+0E00 + k (entry 128 + k): bits 0-3 the point's number among the Thai
    marks (1-15; 0 = not a mark), where the marks are the points of the page
    that some sequence continues with; bit 4 set when the point has no code of
    its own (the byte 0 excepted, which always lets a sequence end).
  - kThaiRunChars[256 * 16 * 16]: entry (r << 8) | (a << 4) | b, for r < 128
    the point U+0E00 + r followed by the marks numbered a and b (0 = none; b
    only after a) and then by a point that is not a mark and maps on its own
    (or by the end of the text): the first character that the lookup takes
    there, as its code | (its UTF-8 bytes << 16), 0 when that character has
    no code or depends on anything else; an entry with a = 0 holds for every
    b, so that the codec need not clear b. For r = 128 + c the ASCII byte c,
    whatever a and b: its code | (1 << 16), 0 when it has none.
  - kThaiMarkVectors: the low seven bits of the marks as ranges, for the
    codec's byte-parallel test, as many as char_map.h says
    (CHAR_MAP_THAI_MARK_RANGES); for each range three rows of 16 equal
    bytes: its first value, its width (last - first) and the number of its
    first mark less its first value.
The generator checks that every list of page 0x0E leads only to points of
that page and that no other list leads there, so that a Thai character takes
only Thai marks and a point that is not a mark always starts a character.

Checks
------
The generator refuses to write tables that break the rules the lookup
relies on: every block has the size and position of the layout; no point is
the expansion of two codes (apart from U+0001, which maps to 25343); no
combining list holds more than 255 entries; no two distinct prefixes of the
sequences are filed under the same key (list point, next point, low-byte
sum); every index finds, for every key of its list, the entry that a scan of
the list takes; and, simulating the engine's lookup (through the indexes),
every code's expansion maps back to that code using all its points.
"""

import argparse
import os
import subprocess
import sys

# ---- Constants shared with engine/core/char_map.h ---------------------------

NO_CHARACTER = 1
NO_CODE = 0xFFFF
MAX_POINTS = 5
PRIVATE_BASE = 0xF0000
PRIVATE_FOLDED = 0xE000
STORED_PRIVATE_FIRST = 0xE000
STORED_PRIVATE_LAST = 0xF8FE

PLAIN, CASED, SPECIAL, PRIVATE = 0, 1, 2, 3

CODE_COUNT = 29952
CODE_PAGES = 117
FLAGGED_PAGES = range(0, 5)
POINT_PAGES = range(5, 99)
SEQUENCE_PAGES = range(99, 117)
UNICODE_PAGES = 152
COMBINING_UNICODE_PAGES = {0x05, 0x06, 0x09, 0x0E, 0xFB}
UNASSIGNED_POINT_CODE = 25343
MAX_LIST = 255
INDEX_MAX_BITS = 12

# ---- Inventories chosen for this system -------------------------------------

# Conjuncts of two consonants, most frequent first (see the module comment).
DEVANAGARI_PAIRS = """
प्र त्र स्त क्ष न्द न्त स्थ त्य क्त द्ध न्ह ल्ल च्च र्म र्य क्र श्र द्य स्व म्ह
त्त ज्ञ न्य र्व स्म ग्र व्य ष्ट ब्द द्व र्त श्व र्थ ल्प ट्ट क्य स्य त्व म्म न्न
प्त ध्य र्ण र्ग र्च र्ज र्क र्द र्ष र्श र्ध ट्र ड्र द्र ब्र भ्र व्र ह्म ह्य ह्व
ह्न स्क स्प स्ट स्न स्र ष्ठ ष्ण ष्य ण्ड ण्ट ण्य ङ्ग ङ्क ञ्च ञ्ज च्छ ज्ज ज्य ज्व
क्क क्व ख्य ग्य ग्न ग्ध च्य ड्ड त्म त्न त्स थ्य द्द द्भ द्म ध्व न्ध न्म न्व प्प
प्य प्ल ब्ब ब्ज भ्य म्ब म्प म्य म्भ ल्य ल्क श्च श्य
""".split()

# Conjuncts of three consonants.
DEVANAGARI_TRIPLES = """
स्त्र न्त्र न्द्र ष्ट्र क्ष्म क्ष्य त्त्व ज्ज्व त्स्य स्थ्य म्प्र न्ध्र र्ध्व ङ्क्ष त्म्य
द्र्य क्त्र न्द्व क्ष्ण र्त्य र्श्व त्स्न र्थ्य स्प्र न्त्व
""".split()

DEVANAGARI_VIRAMA = 0x094D
DEVANAGARI_NUKTA = 0x093C
DEVANAGARI_ANUSVARA = 0x0902
DEVANAGARI_CANDRABINDU = 0x0901
DEVANAGARI_VISARGA = 0x0903


class Fault(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Fault(message)


def hexlist(points):
    return " ".join("U+%04X" % p for p in points)


# ---- Outside facts ----------------------------------------------------------

class UnicodeData:
    def __init__(self, path):
        self.decomposition = {}
        self.lower = {}
        self.upper = {}
        self.category = {}
        with open(path, encoding="ascii") as f:
            for line in f:
                fields = line.rstrip("\n").split(";")
                point = int(fields[0], 16)
                self.category[point] = fields[2]
                if fields[5] and not fields[5].startswith("<"):
                    self.decomposition[point] = [int(x, 16) for x in fields[5].split()]
                if fields[12]:
                    self.upper[point] = int(fields[12], 16)
                if fields[13]:
                    self.lower[point] = int(fields[13], 16)

    def base_letter(self, point):
        if point == 0x0140:
            return 0x006C
        if point == 0x013F:
            return 0x004C
        decomposition = self.decomposition.get(point)
        return decomposition[0] if decomposition else 0


def ksx1001_hangul():
    """The Hangul syllables of KS X 1001, through the C library's iconv."""
    encoded = bytearray()
    for row in range(0xB0, 0xC9):
        for cell in range(0xA1, 0xFF):
            encoded += bytes((row, cell))
    result = subprocess.run(["iconv", "-f", "EUC-KR", "-t", "UTF-32BE"], input=bytes(encoded),
                            capture_output=True, check=True)
    out = result.stdout
    points = [int.from_bytes(out[i:i + 4], "big") for i in range(0, len(out), 4)]
    check(len(points) == 2350 and len(set(points)) == 2350, "iconv: not 2350 syllables")
    check(all(0xAC00 <= p <= 0xD7A3 for p in points), "iconv: a syllable outside U+AC00-U+D7A3")
    return sorted(points)


# ---- The code-to-Unicode table ----------------------------------------------

class CodeTable:
    """Code -> (points, class, base letter), filled block by block."""

    def __init__(self, ucd):
        self.ucd = ucd
        self.entries = {}
        self.cursor = 0

    def put(self, code, points, cls=PLAIN, base=0):
        check(0 <= code < CODE_COUNT, "code %d outside the table" % code)
        check(code not in self.entries, "code %d given twice" % code)
        self.entries[code] = (tuple(points), cls, base)

    # Blocks are laid down at a cursor; each block checks where it ends.
    def at(self, code):
        check(self.cursor <= code, "block overlap before code %d (cursor %d)" % (code, self.cursor))
        self.cursor = code

    def ends(self, code):
        check(self.cursor == code, "block ends at %d, expected %d" % (self.cursor, code))

    def single(self, point, cls=PLAIN):
        self.put(self.cursor, [point], cls)
        self.cursor += 1

    def singles(self, points):
        for p in points:
            self.single(p)

    def skip(self, n=1):
        self.cursor += n

    def pair(self, small, capital, strict=True):
        check(self.cursor % 2 == 0, "case pair U+%04X at odd code %d" % (small, self.cursor))
        if strict:
            check(self.ucd.upper.get(small) == capital and self.ucd.lower.get(capital) == small,
                  "U+%04X/U+%04X is not a case pair" % (small, capital))
        for point in (small, capital):
            base = self.ucd.base_letter(point)
            check(base < 0x4000, "base letter of U+%04X does not fit 14 bits" % point)
            self.put(self.cursor, [point], CASED, base)
            self.cursor += 1

    def sequence(self, points):
        check(1 <= len(points) <= MAX_POINTS, "sequence length %d" % len(points))
        self.put(self.cursor, points)
        self.cursor += 1


def pairs_in(ucd, first, last, exclude=()):
    """The case pairs of consecutive points in first..last, as (small, capital)."""
    points = [p for p in range(first, last + 1) if p not in exclude]
    check(len(points) % 2 == 0, "odd number of points in U+%04X-U+%04X" % (first, last))
    result = []
    for a, b in zip(points[0::2], points[1::2]):
        if ucd.category.get(a) == "Ll":
            result.append((a, b))
        else:
            result.append((b, a))
    return result


def parse_conjunct(text):
    points = [ord(ch) for ch in text]
    check(all(0x0901 <= p <= 0x094D for p in points), "conjunct %s outside U+0901-U+094D" % text)
    return points


def devanagari(t):
    consonants = [p for p in range(0x0915, 0x093A) if p not in (0x0929, 0x0931, 0x0934)]
    signs = [p for p in range(0x093E, 0x094D) if p not in (0x0944, 0x0946, 0x094A)]
    nukta_bases = [0x0915, 0x0916, 0x0917, 0x091C, 0x0921, 0x0922, 0x092B, 0x092F]
    check(len(consonants) == 34 and len(signs) == 12, "Devanagari sets")
    pairs = [parse_conjunct(x) for x in DEVANAGARI_PAIRS]
    triples = [parse_conjunct(x) for x in DEVANAGARI_TRIPLES]
    check(len(pairs) == 113 and len({tuple(p) for p in pairs}) == 113, "Devanagari pairs")
    check(len(triples) == 25 and len({tuple(p) for p in triples}) == 25, "Devanagari triples")
    for p in pairs:
        check(len(p) == 3 and p[0] in consonants and p[1] == DEVANAGARI_VIRAMA
              and p[2] in consonants, "bad conjunct %s" % hexlist(p))
    for p in triples:
        check(len(p) == 5 and p[1] == p[3] == DEVANAGARI_VIRAMA
              and all(c in consonants for c in p[0::2]), "bad conjunct %s" % hexlist(p))

    singles = ([p for p in range(0x0905, 0x0915) if p not in (0x090C, 0x090E, 0x0912)]
               + consonants + [0x0950, 0x0964, 0x0965] + list(range(0x0966, 0x0971)))
    groups = {1: [[p] for p in singles], 2: [], 3: [], 4: [], 5: []}
    for c in consonants:
        groups[2] += [[c, m] for m in signs]
        groups[2] += [[c, s] for s in (DEVANAGARI_VIRAMA, DEVANAGARI_ANUSVARA,
                                       DEVANAGARI_CANDRABINDU, DEVANAGARI_VISARGA)]
    groups[2] += [[n, DEVANAGARI_NUKTA] for n in nukta_bases]
    for v in range(0x0905, 0x090B):
        groups[2] += [[v, DEVANAGARI_CANDRABINDU], [v, DEVANAGARI_ANUSVARA]]
    for c in consonants:
        for m in signs:
            groups[3] += [[c, m, DEVANAGARI_ANUSVARA], [c, m, DEVANAGARI_CANDRABINDU]]
    for n in nukta_bases:
        groups[3] += [[n, DEVANAGARI_NUKTA, m] for m in signs]
        groups[3].append([n, DEVANAGARI_NUKTA, DEVANAGARI_VIRAMA])
    groups[3] += pairs
    four_signs = [0x093E, 0x093F, 0x0940, 0x0941, 0x0942, 0x0947, 0x0948, 0x094B]
    for p in pairs[:31]:
        groups[4] += [p + [m] for m in four_signs]
    five_signs = [0x093E, 0x0940, 0x0947, 0x0948, 0x094B]
    taken_sums, chosen = set(), []
    for p in pairs:
        key = (p[0] & 0xFF) + (p[2] & 0xFF)
        if key not in taken_sums and len(chosen) < 20:
            taken_sums.add(key)
            chosen.append(p)
    check(len(chosen) == 20, "not 20 conjuncts for the 5-point syllables")
    for p in chosen:
        groups[5] += [p + [m, DEVANAGARI_ANUSVARA] for m in five_signs]
    groups[5] += triples

    for length, count in ((1, 61), (2, 564), (3, 1033), (4, 248), (5, 125)):
        check(len(groups[length]) == count,
              "Devanagari: %d sequences of %d points, expected %d"
              % (len(groups[length]), length, count))
    for length in range(1, 6):
        for s in groups[length]:
            t.sequence(s)


def thai(t):
    consonants = [p for p in range(0x0E01, 0x0E2F) if p not in (0x0E03, 0x0E05)]
    vowels = list(range(0x0E34, 0x0E3A)) + [0x0E31]
    tones = list(range(0x0E48, 0x0E4C))
    sara_am, mai_taikhu, karan = 0x0E33, 0x0E47, 0x0E4C
    lead = list(range(0x0E01, 0x0E2F)) + [0x0E30, 0x0E32, 0x0E33] + list(range(0x0E40, 0x0E45))
    check(len(consonants) == 44 and len(lead) == 54, "Thai sets")
    assigned = [p for p in range(0x0E01, 0x0E5C) if 0x0E3A >= p or p >= 0x0E3F]
    rest = [p for p in assigned if p not in lead and p != 0x0E4E]
    check(len(rest) == 32, "Thai: %d trailing singles" % len(rest))

    two, three = [], []
    for c in consonants:
        two += [[c, v] for v in vowels]
        two.append([c, mai_taikhu])
        two += [[c, tone] for tone in tones]
        two += [[c, karan], [c, sara_am]]
    for c in consonants:
        three += [[c, v, tone] for v in vowels for tone in tones]
        three += [[c, 0x0E34, karan], [c, 0x0E38, karan]]
        three += [[c, tone, sara_am] for tone in tones]
    check(len(two) == 616 and len(three) == 1496, "Thai sequence counts")
    for p in lead:
        t.sequence([p])
    for s in two + three:
        t.sequence(s)
    for p in rest:
        t.sequence([p])


def build_code_table(ucd, hangul):
    t = CodeTable(ucd)
    t.single(0x0000)
    t.single(0x0001)                 # code 1: the no-character value
    t.single(0x000A)
    t.single(0x0020)
    t.singles(range(0x21, 0x41))
    t.singles(range(0x5B, 0x61))
    t.ends(42)
    for i in range(26):
        t.pair(0x61 + i, 0x41 + i)
    t.ends(94)
    t.singles(range(0x7B, 0x7F))
    t.single(0x00A0)
    t.singles([0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA7, 0xA8, 0xA9, 0xAE, 0xAF, 0xB1, 0xB4, 0xB5,
               0xB7, 0xB8, 0xBC, 0xBD, 0xBE, 0xBF])
    t.ends(118)
    for i in range(31):
        if i == 23:
            t.singles([0x00D7, 0x00F7])
        else:
            t.pair(0xE0 + i, 0xC0 + i)
    t.ends(180)
    t.singles([0x00DF, 0x00B0])
    t.pair(0x00FF, 0x0178)
    t.ends(184)
    for small, capital in pairs_in(ucd, 0x0100, 0x017E,
                                   (0x0132, 0x0133, 0x0138, 0x0149, 0x014A, 0x014B, 0x0178)):
        t.pair(small, capital, strict=(small, capital) != (0x0131, 0x0130))
    t.ends(304)
    t.single(0x0180)
    t.skip()
    for small, capital in [(0x0259, 0x018F), (0x0268, 0x0197), (0x01A1, 0x01A0),
                           (0x01B0, 0x01AF), (0x01B6, 0x01B5)]:
        t.pair(small, capital)
    for pair in pairs_in(ucd, 0x01CD, 0x01DC) + pairs_in(ucd, 0x01DE, 0x01ED):
        t.pair(*pair)
    t.single(0x01F0)
    t.skip()
    t.pair(0x01F5, 0x01F4)
    for pair in pairs_in(ucd, 0x01F8, 0x01FF) + pairs_in(ucd, 0x0200, 0x0217):
        t.pair(*pair)
    t.pair(0x021F, 0x021E)
    for pair in pairs_in(ucd, 0x0226, 0x0233):
        t.pair(*pair)
    t.ends(400)
    t.singles([0x02C6, 0x02C7, 0x02C9, 0x02CA, 0x02CB] + list(range(0x02D8, 0x02DE)))
    t.skip()
    t.ends(412)
    for i in range(16):
        t.pair(0x0450 + i, 0x0400 + i)
    for i in range(32):
        t.pair(0x0430 + i, 0x0410 + i)
    t.ends(508)
    for pair in pairs_in(ucd, 0x048A, 0x04BF, (0x048A, 0x048B, 0x048C, 0x048D, 0x048E, 0x048F,
                                                0x04A6, 0x04A7, 0x04B4, 0x04B5, 0x04BC, 0x04BD,
                                                0x04BE, 0x04BF)):
        t.pair(*pair)
    t.ends(548)
    t.skip()
    t.single(0x04C0)
    for pair in (pairs_in(ucd, 0x04C1, 0x04CE, (0x04C5, 0x04C6, 0x04C9, 0x04CA, 0x04CD, 0x04CE))
                 + pairs_in(ucd, 0x04D0, 0x04F9, (0x04F6, 0x04F7))):
        t.pair(*pair)
    t.ends(598)
    t.singles([0x09F2, 0x09F3])
    t.ends(600)
    two_marks = (0x1E08, 0x1E14, 0x1E16, 0x1E1C, 0x1E2E, 0x1E38, 0x1E4C, 0x1E4E, 0x1E50,
                 0x1E52, 0x1E5C, 0x1E64, 0x1E66, 0x1E68, 0x1E78, 0x1E7A)
    marks_below = (0x1E1A, 0x1E2C, 0x1E72, 0x1E74)
    for capital in two_marks:
        base = ucd.base_letter(capital)
        check(base >= 0x80, "U+%04X is meant to carry two marks" % capital)
    dropped = set()
    for capital in two_marks + marks_below:
        dropped |= {capital, capital + 1}
    for pair in pairs_in(ucd, 0x1E02, 0x1E95, dropped):
        t.pair(*pair)
    t.ends(708)
    for point in (0x1E97, 0x1E98, 0x1E99):
        t.single(point)
        t.skip()
    for pair in pairs_in(ucd, 0x1EA0, 0x1EF9):
        t.pair(*pair)
    t.ends(804)
    for i in range(26):
        t.pair(0x24D0 + i, 0x24B6 + i)
    t.ends(856)
    t.singles([0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x203B] + list(range(0x20A0, 0x20B0))
              + [0x2190, 0x2192, 0x21B3, 0x21D0, 0x21D2, 0x221A, 0x223C]
              + list(range(0x2460, 0x2474)) + [0x2713] + list(range(0x249C, 0x24B6))
              + [0x2264, 0x2265, 0x2606, 0x25B3] + list(range(0x2474, 0x2483))
              + [0x25CB, 0x2234])
    t.ends(953)
    t.single(0x200D)
    for i in range(5):
        t.single(PRIVATE_BASE + i, PRIVATE)
    t.ends(959)
    for code in range(959, 1120):
        t.single(PRIVATE_BASE + code - 954, SPECIAL)
    for i in range(0x17):
        t.single(PRIVATE_BASE + 0x100 + i, PRIVATE)
    t.ends(1143)
    t.single(0x0390)
    for i in range(25):
        if 0x03B1 + i != 0x03C2:
            t.pair(0x03B1 + i, 0x0391 + i)
    for small, capital in [(0x03AC, 0x0386), (0x03AD, 0x0388), (0x03AE, 0x0389),
                           (0x03AF, 0x038A), (0x03CC, 0x038C), (0x03CD, 0x038E),
                           (0x03CE, 0x038F), (0x03CA, 0x03AA), (0x03CB, 0x03AB)]:
        t.pair(small, capital)
    t.ends(1210)
    t.singles([0x03B0, 0x03C2, 0x0387, 0x037E, 0x00AA, 0x21B2])
    t.ends(1216)
    t.put(1217, [0x0133])
    t.put(1218, [0x0132])
    t.at(1280)
    t.singles(range(0x4E00, 0x9FB0))
    t.ends(22192)
    t.singles(range(0x3000, 0x3100))
    for i in range(5):
        t.single(PRIVATE_BASE + 0x200 + i, PRIVATE)
    t.singles(range(0x3105, 0x312D))
    t.singles(range(0x3220, 0x322A))
    t.ends(22503)
    t.singles(hangul)
    t.single(0xD7A3)
    t.ends(24854)
    t.singles([p for p in range(0x1100, 0x11FA)
               if not 0x115A <= p <= 0x115E and not 0x11A3 <= p <= 0x11A7])
    t.ends(25094)
    t.singles(range(0x3131, 0x318F))
    t.ends(25188)
    t.singles(range(0x3200, 0x321F))
    t.single(0xFFE6)
    t.ends(25220)
    t.at(25344)
    for p in ([0x060C, 0x060D, 0x061B, 0x061E, 0x061F] + list(range(0x0621, 0x063B))
              + list(range(0x0641, 0x064B)) + list(range(0x0660, 0x066A)) + [0x066B, 0x0671]):
        t.sequence([p])
    t.ends(25397)
    for second in (0x0627, 0x0623, 0x0625, 0x0622):
        t.sequence([0x0644, second])
    for p in range(0x05D0, 0x05EB):
        t.sequence([p])
    for p in (0xFB31, 0xFB3B, 0xFB44, 0xFB2B, 0xFB2A):
        t.sequence([p])
    t.ends(25433)
    t.at(25600)
    devanagari(t)
    t.ends(27631)
    t.at(27648)
    thai(t)
    t.ends(29846)
    return t


def page_kind(page):
    if page in FLAGGED_PAGES:
        return 0
    if page in POINT_PAGES:
        return 1
    return 3


def expansion(table, code):
    """The points a code expands to, as the engine answers them."""
    entry = table.entries.get(code)
    if page_kind(code >> 8) == 3:
        return list(entry[0]) if entry else []
    return list(entry[0]) if entry else [NO_CHARACTER]


def stored_code_pages(table):
    """The stored form of every code-to-Unicode page: (kind, entries)."""
    pages = []
    for page in range(CODE_PAGES):
        kind = page_kind(page)
        entries = []
        for low in range(256):
            code = (page << 8) | low
            entry = table.entries.get(code)
            if kind == 0:
                if entry is None:
                    entries.append((NO_CHARACTER, 0))
                    continue
                (point,), cls, base = entry
                if cls in (SPECIAL, PRIVATE):
                    check(PRIVATE_BASE <= point < PRIVATE_BASE + 0x4000, "private point")
                    point -= PRIVATE_BASE
                check(point <= 0xFFFF, "code %d: point beyond 16 bits" % code)
                entries.append((point, cls | (base << 2)))
            elif kind == 1:
                if entry is None:
                    entries.append(NO_CHARACTER)
                    continue
                (point,), cls, _ = entry
                if cls == PRIVATE:
                    stored = point - PRIVATE_BASE + STORED_PRIVATE_FIRST
                    check(STORED_PRIVATE_FIRST <= stored <= STORED_PRIVATE_LAST, "private point")
                else:
                    check(cls == PLAIN and point <= 0xFFFF and
                          not STORED_PRIVATE_FIRST <= point <= STORED_PRIVATE_LAST,
                          "code %d cannot be stored on a kind-1 page" % code)
                    stored = point
                entries.append(stored)
            else:
                points = list(entry[0]) if entry else []
                check(all(p != NO_CHARACTER and p <= 0xFFFF for p in points), "bad sequence")
                stored = points + [NO_CHARACTER] if len(points) < MAX_POINTS else points
                entries.append(stored + [0] * (MAX_POINTS - len(stored)))
        pages.append((kind, entries))
    return pages


def decode_code_pages(pages):
    """Reads the stored pages back as the engine does: code -> points."""
    result = {}
    for page, (kind, entries) in enumerate(pages):
        for low, e in enumerate(entries):
            code = (page << 8) | low
            if kind == 0:
                point, flags = e
                if flags & 3 in (SPECIAL, PRIVATE):
                    point += PRIVATE_BASE
                result[code] = [point]
            elif kind == 1:
                if STORED_PRIVATE_FIRST <= e <= STORED_PRIVATE_LAST:
                    result[code] = [PRIVATE_BASE + e - STORED_PRIVATE_FIRST]
                else:
                    result[code] = [e]
            else:
                points = []
                for p in e:
                    if p == NO_CHARACTER:
                        break
                    points.append(p)
                result[code] = points
    return result


# ---- The Unicode-to-code table ----------------------------------------------

def fold(point):
    if PRIVATE_BASE <= point <= 0xFFFFF:
        return PRIVATE_FOLDED + (point & 0x1FFF)
    return point


class UnicodeTable:
    def __init__(self):
        self.codes = {}      # folded point -> code
        self.lists = {}      # point -> [[next, code, sum], ...]
        self.indexes = {}    # point -> (bits, factor, slots) of its list
        self.owner = {}      # (list point, next, sum) -> prefix that filed it

    def build(self, expansions):
        for code in range(CODE_COUNT):
            points = expansions[code]
            if len(points) == 1:
                point = fold(points[0])
                if point != NO_CHARACTER:
                    check(point not in self.codes, "U+%04X is the expansion of codes %d and %d"
                          % (point, self.codes.get(point, -1), code))
                self.codes[point] = code
        check(self.codes.get(NO_CHARACTER) == UNASSIGNED_POINT_CODE,
              "U+0001 maps to %s" % self.codes.get(NO_CHARACTER))
        for code in range(CODE_COUNT):
            points = expansions[code]
            k = len(points) - 1
            total = 0
            for j in range(k):
                total += points[j] & 0xFF
                key = (points[j], points[j + 1], total)
                prefix = tuple(points[:j + 2])
                filed = self.owner.setdefault(key, prefix)
                check(filed == prefix, "prefixes %s and %s collide on list U+%04X, next U+%04X, "
                      "sum %d" % (hexlist(filed), hexlist(prefix), key[0], key[1], key[2]))
                entries = self.lists.setdefault(points[j], [])
                final = j == k - 1
                if not final and any(e[0] == points[j + 1] and e[2] == total for e in entries):
                    continue
                entries.append([points[j + 1], code if final else NO_CODE, total])
        for point, entries in self.lists.items():
            check(len(entries) <= MAX_LIST, "list of U+%04X holds %d entries" % (point, len(entries)))
            check(point >> 8 in COMBINING_UNICODE_PAGES,
                  "U+%04X has a combining list outside the combining pages" % point)
            index = build_index(entries)
            for nxt, total in {(e[0], e[2]) for e in entries}:
                check(search_index(entries, index, nxt, total) is scan_list(entries, nxt, total),
                      "the index of U+%04X misses next U+%04X, sum %d" % (point, nxt, total))
            self.indexes[point] = index

    def pages(self):
        numbers = sorted({p >> 8 for p in self.codes})
        check(len(numbers) == UNICODE_PAGES, "%d Unicode pages" % len(numbers))
        return numbers


def scan_list(entries, nxt, total):
    """The entry that a scan of a list takes for a key, as the engine scans."""
    matches = [e for e in entries if e[0] == nxt and e[2] == total]
    if not matches:
        return None
    later = [e for e in matches[1:] if e[1] != NO_CODE]
    return later[0] if later else matches[0]


def index_slot(index, nxt, total):
    bits, factor, _ = index
    return (nxt * factor + total) & ((1 << bits) - 1)


def build_index(entries):
    """The index of a list: (bits, factor, slots); see the module comment."""
    keys = list(dict.fromkeys((e[0], e[2]) for e in entries))
    bits = max(1, (len(keys) - 1).bit_length())
    while bits <= INDEX_MAX_BITS:
        mask = (1 << bits) - 1
        for factor in range(1, 1 << bits):
            if len({(nxt * factor + total) & mask for nxt, total in keys}) == len(keys):
                slots = [0] * (1 << bits)
                for nxt, total in keys:
                    position = next(i for i, e in enumerate(entries)
                                    if e is scan_list(entries, nxt, total))
                    slots[(nxt * factor + total) & mask] = position + 1
                return bits, factor, slots
        bits += 1
    raise Fault("no index of at most %d bits for a list of %d keys" % (INDEX_MAX_BITS, len(keys)))


def search_index(entries, index, nxt, total):
    """The engine's search of a list's index."""
    if nxt > 0xFFFF or total > 0xFFFF:
        return None
    value = index[2][index_slot(index, nxt, total)]
    if value == 0 or value > len(entries):
        return None
    e = entries[value - 1]
    return e if e[0] == nxt and e[2] == total else None


class Lookup:
    """The engine's Unicode-to-code lookup, step by step, over the built tables."""

    def __init__(self, table, numbers):
        self.t = table
        self.numbers = set(numbers)

    def page_kind(self, point):
        page = point >> 8
        if page not in self.numbers:
            return None
        return 1 if page in COMBINING_UNICODE_PAGES else 0

    def own(self, point):
        point = fold(point)
        if self.page_kind(point) is None:
            return NO_CODE
        return self.t.codes.get(point, NO_CODE)

    def find(self, point, nxt, total):
        if self.page_kind(point) != 1 or point not in self.t.lists:
            return None
        return search_index(self.t.lists[point], self.t.indexes[point], nxt, total)

    def map(self, points):
        first = fold(points[0])
        kind = self.page_kind(first)
        if kind is None:
            return NO_CODE, 1
        best = self.t.codes.get(first, NO_CODE)
        if kind == 0 or len(points) == 1:
            return best, 1
        seq = [first] + list(points[1:])
        consumed, total, i = 1, 0, 0
        while i < len(seq) - 1 and i < 4:
            total += seq[i] & 0xFF
            entry = self.find(seq[i], seq[i + 1], total)
            if entry is None:
                break
            if entry[1] != NO_CODE:
                q = seq[i + 2] if i + 2 < len(seq) else None
                r = seq[i + 3] if i + 3 < len(seq) else None
                usable = q is None or q == 0 or self.own(q) != NO_CODE
                if not usable and r is not None and self.page_kind(q) == 1:
                    e2 = self.find(q, r, q & 0xFF)
                    usable = e2 is not None and e2[1] != NO_CODE
                if usable:
                    best, consumed = entry[1], i + 2
            i += 1
        return best, consumed


def verify(table, expansions, u2c, numbers):
    lookup = Lookup(u2c, numbers)
    for code in range(CODE_COUNT):
        points = expansions[code]
        if not points or points == [NO_CHARACTER]:
            continue
        got = lookup.map(points)
        check(got == (code, len(points)), "code %d (%s) maps back to %s" % (code, hexlist(points), got))
    check(lookup.map([0x0644, 0x0627]) == (25397, 2), "lam-alef is not 25397")
    check(lookup.map([0x0E01, 0x0E34]) == (27702, 2), "U+0E01 U+0E34 is not 27702")
    check(lookup.map([0xF000B]) == (965, 1) and lookup.map([0xE00B]) == (965, 1), "code 965")


# ---- The Thai conversion's tables ---------------------------------------------

THAI_PAGE = 0x0E
THAI_MARK_LIMIT = 15
THAI_NO_CODE = 0x10
THAI_BYTES_SHIFT = 16
THAI_MARK_RANGES = 3      # CHAR_MAP_THAI_MARK_RANGES


def thai_run_tables(u2c, numbers):
    """kThaiRunClasses and kThaiRunChars (see the module comment)."""
    lookup = Lookup(u2c, numbers)
    check(lookup.page_kind(THAI_PAGE << 8) == 1 and lookup.page_kind(0) == 0, "Thai run pages")
    for point, entries in u2c.lists.items():
        for e in entries:
            check((point >> 8 == THAI_PAGE) == (e[0] >> 8 == THAI_PAGE),
                  "the list of U+%04X leads to U+%04X across page 0x0E" % (point, e[0]))
    marks = sorted({e[0] for entries in u2c.lists.values() for e in entries
                    if e[0] >> 8 == THAI_PAGE})
    check(len(marks) <= THAI_MARK_LIMIT, "%d Thai marks" % len(marks))
    number = {m: i + 1 for i, m in enumerate(marks)}
    classes = []
    for byte in range(128):
        classes.append(THAI_NO_CODE if byte != 0 and lookup.own(byte) == NO_CODE else 0)
    for low in range(128):
        point = (THAI_PAGE << 8) | low
        classes.append(number.get(point, 0) | (THAI_NO_CODE if lookup.own(point) == NO_CODE else 0))
    # What may follow a cluster: points that are no marks and map on their
    # own, and the end of the text. The character must not depend on which.
    followers = [[0x0E01], [0x0E40], [0x0020], [0x000A], [0x0000], []]
    for f in followers:
        check(not f or (f[0] not in number and (f[0] == 0 or lookup.own(f[0]) != NO_CODE)),
              "U+%04X cannot follow a Thai cluster" % (f[0] if f else 0))
    chars = []
    for low in range(128):
        for a in range(16):
            for b in range(16):
                value = 0
                if a <= len(marks) and b <= len(marks):
                    after = [marks[m - 1] for m in (a, b) if m] if a else []
                    cluster = [(THAI_PAGE << 8) | low] + after
                    results = {lookup.map(cluster + f) for f in followers}
                    code, size = results.pop()
                    if not results and code != NO_CODE:
                        value = (3 * size << THAI_BYTES_SHIFT) | code
                chars.append(value)
    for byte in range(128):
        code = lookup.own(byte)
        chars += [0 if code == NO_CODE else (1 << THAI_BYTES_SHIFT) | code] * 256
    ranges = []
    for m in marks:
        low = m & 0x7F
        if ranges and ranges[-1][1] == low - 1:
            ranges[-1][1] = low
        else:
            ranges.append([low, low])
    check(len(ranges) == THAI_MARK_RANGES,
          "the Thai marks make %d ranges, not %d" % (len(ranges), THAI_MARK_RANGES))
    vectors = []
    for first, last in ranges:
        vectors += [first, last - first, (number[(THAI_PAGE << 8) | first] - first) & 0xFF]
    return classes, chars, vectors


# ---- Output -------------------------------------------------------------------

HEADER = """\
// char_map_tables.cc - the character map's built-in pages.
//
// Generated by engine/core/gen/gen_char_map.py, which documents the code
// space and the choices behind it; do not edit by hand. The pages are
// read-only data shared by every engine: 117 code-to-Unicode pages (codes
// 0-29951), installed when an engine is created, and 152 Unicode-to-code
// pages, installed by qrInstallCharMap.
#include "engine/core/char_map.h"

namespace {
"""


def rows(values, per_line, indent="    "):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ", ".join(values[i:i + per_line]) + ",")
    return "\n".join(lines)


def emit(code_pages, u2c, numbers, thai):
    out = [HEADER]
    for page, (kind, entries) in enumerate(code_pages):
        if kind == 0:
            values = ["{0x%04X, 0x%04X}" % e for e in entries]
            out.append("constexpr CodeToUnicodeFlaggedPage kCodePage%d = {0, {\n%s\n}};\n"
                       % (page, rows(values, 6)))
        elif kind == 1:
            values = ["0x%04X" % e for e in entries]
            out.append("constexpr CodeToUnicodePointPage kCodePage%d = {1, {\n%s\n}};\n"
                       % (page, rows(values, 12)))
        else:
            values = ["{" + ", ".join("0x%04X" % p for p in e) + "}" for e in entries]
            out.append("constexpr CodeToUnicodeSequencePage kCodePage%d = {3, {\n%s\n}};\n"
                       % (page, rows(values, 3)))
    for point in sorted(u2c.lists):
        values = ["{0x%04X, 0x%04X, 0x%04X}" % tuple(e) for e in u2c.lists[point]]
        out.append("constexpr CombiningEntry kList%04X[] = {\n%s\n};\n" % (point, rows(values, 4)))
        values = ["%d" % v for v in u2c.indexes[point][2]]
        out.append("constexpr u8 kIndex%04X[] = {\n%s\n};\n" % (point, rows(values, 16)))
    for number in numbers:
        codes = ["0x%04X" % u2c.codes.get((number << 8) | low, NO_CODE) for low in range(256)]
        if number in COMBINING_UNICODE_PAGES:
            lists, lengths, indexes = [], [], []
            for low in range(256):
                point = (number << 8) | low
                entries = u2c.lists.get(point)
                lists.append("kList%04X" % point if entries else "nullptr")
                lengths.append("%d" % (len(entries) if entries else 0))
                if entries:
                    bits, factor, _ = u2c.indexes[point]
                    indexes.append("{kIndex%04X, %d, %d}" % (point, factor, bits))
                else:
                    indexes.append("{}")
            out.append("constexpr UnicodeToCodeCombiningPage kUnicodePage%02X = {1, {\n%s\n}, {\n%s\n}, "
                       "{\n%s\n}, {\n%s\n}};\n"
                       % (number, rows(codes, 12), rows(lists, 6), rows(lengths, 16), rows(indexes, 6)))
        else:
            out.append("constexpr UnicodeToCodePage kUnicodePage%02X = {0, {\n%s\n}};\n"
                       % (number, rows(codes, 12)))
    # What CharMap_mapRun reads of each point: its list and index (empty
    # ones when it has none) and whether it is a mark.
    marks = {e[0] for entries in u2c.lists.values() for e in entries}
    for m in marks:
        check(m >> 8 in COMBINING_UNICODE_PAGES, "U+%04X continues a sequence off the combining pages" % m)
    out.append("constexpr u8 kRunNoSlots[2] = {0, 0};\n")
    out.append("constexpr CombiningEntry kRunNoEntry[1] = {{0, 0xFFFF, 0xFFFF}};\n")
    plain = ["{kRunNoSlots, kRunNoEntry, 0, 1, 0, 0}"] * 256
    out.append("constexpr CharMapRunPoint kRunPlainPoints[256] = {\n%s\n};\n" % rows(plain, 2))
    for number in sorted(COMBINING_UNICODE_PAGES):
        values = []
        for low in range(256):
            point = (number << 8) | low
            mark = 1 if point in marks else 0
            if point in u2c.lists:
                bits, factor, _ = u2c.indexes[point]
                values.append("{kIndex%04X, kList%04X, %d, %d, %d, %d}"
                              % (point, point, factor, (1 << bits) - 1, len(u2c.lists[point]), mark))
            else:
                values.append("{kRunNoSlots, kRunNoEntry, 0, 1, 0, %d}" % mark)
        out.append("constexpr CharMapRunPoint kRunPoints%02X[256] = {\n%s\n};\n" % (number, rows(values, 2)))
    out.append("}  // namespace\n")
    entries = []
    for number in range(256):
        page = "&kUnicodePage%02X" % number if number in numbers else "nullptr"
        points = "kRunPoints%02X" % number if number in COMBINING_UNICODE_PAGES else "kRunPlainPoints"
        entries.append("{%s, %s}" % (page, points))
    out.append("const CharMapRunPage kBuiltinRunPages[256] = {\n%s\n};\n" % rows(entries, 3))
    classes, chars, vectors = thai
    out.append("alignas(16) const u8 kThaiMarkVectors[3 * CHAR_MAP_THAI_MARK_RANGES][16] = {\n%s\n};\n"
               % "\n".join("    {%s}," % ", ".join(["0x%02X" % v] * 16) for v in vectors))
    out.append("const u8 kThaiRunClasses[256] = {\n%s\n};\n" % rows(["%d" % v for v in classes], 16))
    out.append("const u32 kThaiRunChars[256 * 16 * 16] = {\n%s\n};\n"
               % rows(["0x%05X" % v for v in chars], 12))
    entries = ["{%d, &kCodePage%d}" % (page, page) for page in range(CODE_PAGES)]
    out.append("const CharMapPageEntry kBuiltinCodeToUnicodePages[CHAR_MAP_BUILTIN_CODE_PAGES] = {\n"
               "%s\n};\n" % rows(entries, 4))
    entries = ["{0x%02X, &kUnicodePage%02X}" % (n, n) for n in numbers]
    out.append("const CharMapPageEntry kBuiltinUnicodeToCodePages[CHAR_MAP_BUILTIN_UNICODE_PAGES] = {\n"
               "%s\n};\n" % rows(entries, 4))
    return "\n".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Generates the character map's tables.")
    parser.add_argument("--unicode-data", default="/usr/share/unicode/UnicodeData.txt")
    parser.add_argument("--output", default=os.path.join(here, "..", "char_map_tables.cc"))
    parser.add_argument("--check", action="store_true",
                        help="compare with the output file instead of writing it")
    args = parser.parse_args()

    try:
        ucd = UnicodeData(args.unicode_data)
        table = build_code_table(ucd, ksx1001_hangul())
        code_pages = stored_code_pages(table)
        expansions = decode_code_pages(code_pages)
        for code in range(CODE_COUNT):
            check(expansions[code] == expansion(table, code), "code %d stored wrongly" % code)
        u2c = UnicodeTable()
        u2c.build(expansions)
        numbers = u2c.pages()
        verify(table, expansions, u2c, numbers)
        thai = thai_run_tables(u2c, numbers)
    except Fault as fault:
        print("gen_char_map: %s" % fault, file=sys.stderr)
        return 1

    text = emit(code_pages, u2c, numbers, thai)
    if args.check:
        with open(args.output, encoding="utf-8") as f:
            if f.read() != text:
                print("gen_char_map: %s is out of date" % args.output, file=sys.stderr)
                return 1
        return 0
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    longest = max(len(e) for e in u2c.lists.values())
    entries = sum(len(e) for e in u2c.lists.values())
    print("gen_char_map: wrote %s (%d combining lists, %d entries, longest %d)"
          % (args.output, len(u2c.lists), entries, longest))
    return 0


if __name__ == "__main__":
    sys.exit(main())
