// Tests of the character map: the built-in tables in both directions, the
// combining lookup, the character properties, UTF-8 output and the
// installation of page arrays.
#include "engine/core/char_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace {

using Points = std::vector<u32>;

class CharMapTest : public qrtest::EngineTest {
protected:
    // The expansion of a code, or {-1} when it has none.
    Points Expand(u16 code) {
        u32 out[CHAR_MAP_MAX_POINTS] = {};
        i32 n = CharMap_codeToUnicode(engine_, code, out, 1);
        if (n < 0) return {0xFFFFFFFFu};
        return Points(out, out + n);
    }

    // The code and point count of the longest sequence at the start of points.
    std::pair<u16, u32> Map(const Points& points) {
        u16 code = 0;
        u32 used = CharMap_unicodeToCode(engine_, points.data(), static_cast<u32>(points.size()),
                                         &code);
        return {code, used};
    }

    u16 CodeOf(u32 point) { return Map({point}).first; }

    const CharMapState& State() { return engine_->data->charMap; }
};

u32 Fold(u32 point) {
    return point >= 0xF0000 && point <= 0xFFFFF ? 0xE000 + (point & 0x1FFF) : point;
}

// ---- Layout of the built-in code space ---------------------------------------

TEST_F(CharMapTest, CodesOfTheLayoutExpandToTheirPoints) {
    struct Case {
        u16 code;
        Points points;
    };
    const Case cases[] = {
        {0, {0x0000}},       {1, {0x0001}},       {2, {0x000A}},       {3, {0x0020}},
        {4, {0x0021}},       {19, {0x0030}},      {28, {0x0039}},      {35, {0x0040}},
        {36, {0x005B}},      {41, {0x0060}},      {42, {0x0061}},      {43, {0x0041}},
        {92, {0x007A}},      {93, {0x005A}},      {94, {0x007B}},      {97, {0x007E}},
        {98, {0x00A0}},      {99, {0x00A1}},      {117, {0x00BF}},     {118, {0x00E0}},
        {119, {0x00C0}},     {136, {0x00E9}},     {137, {0x00C9}},     {164, {0x00D7}},
        {165, {0x00F7}},     {178, {0x00FE}},     {179, {0x00DE}},     {180, {0x00DF}},
        {181, {0x00B0}},     {182, {0x00FF}},     {183, {0x0178}},     {184, {0x0101}},
        {185, {0x0100}},     {232, {0x0131}},     {233, {0x0130}},     {303, {0x017D}},
        {304, {0x0180}},     {305, {0x0001}},     {306, {0x0259}},     {307, {0x018F}},
        {348, {0x01F0}},     {349, {0x0001}},     {399, {0x0232}},     {400, {0x02C6}},
        {410, {0x02DD}},     {411, {0x0001}},     {412, {0x0450}},     {413, {0x0400}},
        {444, {0x0430}},     {445, {0x0410}},     {507, {0x042F}},     {548, {0x0001}},
        {549, {0x04C0}},     {598, {0x09F2}},     {599, {0x09F3}},     {708, {0x1E97}},
        {709, {0x0001}},     {712, {0x1E99}},     {714, {0x1EA1}},     {715, {0x1EA0}},
        {803, {0x1EF8}},     {804, {0x24D0}},     {805, {0x24B6}},     {855, {0x24CF}},
        {856, {0x2018}},     {952, {0x2234}},     {953, {0x200D}},     {954, {0xF0000}},
        {958, {0xF0004}},    {959, {0xF0005}},    {965, {0xF000B}},    {1119, {0xF00A5}},
        {1120, {0xF0100}},   {1142, {0xF0116}},   {1144, {0x03B1}},    {1145, {0x0391}},
        {1216, {0x0001}},    {1217, {0x0133}},    {1218, {0x0132}},    {1279, {0x0001}},
        {1280, {0x4E00}},    {22191, {0x9FAF}},   {22192, {0x3000}},   {22447, {0x30FF}},
        {22448, {0xF0200}},  {22452, {0xF0204}},  {22453, {0x3105}},   {22492, {0x312C}},
        {22493, {0x3220}},   {22502, {0x3229}},   {22503, {0xAC00}},   {24852, {0xD79D}},
        {24853, {0xD7A3}},   {24854, {0x1100}},   {25093, {0x11F9}},   {25094, {0x3131}},
        {25187, {0x318E}},   {25188, {0x3200}},   {25218, {0x321E}},   {25219, {0xFFE6}},
        {25220, {0x0001}},   {25343, {0x0001}},   {25344, {0x060C}},   {25396, {0x0671}},
        {25397, {0x0644, 0x0627}},                {25400, {0x0644, 0x0622}},
        {25401, {0x05D0}},   {25427, {0x05EA}},   {25428, {0xFB31}},   {25432, {0xFB2A}},
        {25433, {}},         {25599, {}},         {25600, {0x0905}},   {27631, {}},
        {27648, {0x0E01}},   {27702, {0x0E01, 0x0E34}},                {29846, {}},
        {29951, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Expand(c.code), c.points) << "code " << c.code;
    }
}

TEST_F(CharMapTest, CodesBeyondTheTableHaveNoExpansionAndNoProperties) {
    for (u32 code : {29952u, 30000u, 0xFFFEu, 0xFFFFu}) {
        u16 c = static_cast<u16>(code);
        EXPECT_EQ(CharMap_codeToUnicode(engine_, c, nullptr, 0), -1) << code;
        EXPECT_FALSE(CharMap_isUpperCase(engine_, c));
        EXPECT_EQ(CharMap_otherCase(engine_, c), -1);
        EXPECT_FALSE(CharMap_hasBaseLetter(engine_, c));
        EXPECT_EQ(CharMap_baseLetter(engine_, c), -1);
        EXPECT_FALSE(CharMap_hasDelayedStroke(engine_, c));
        EXPECT_FALSE(CharMap_isSpecialCode(engine_, c));
        char utf8[32];
        EXPECT_EQ(CharMap_codeToUtf8(engine_, c, utf8, sizeof utf8), -1);
    }
}

// Every code goes to Unicode and back to itself, using all its points;
// unassigned codes expand to U+0001 (which maps to 25343) or to nothing.
TEST_F(CharMapTest, EveryCodeRoundTrips) {
    int assigned = 0, noCharacter = 0, empty = 0;
    for (u32 code = 0; code < 29952; code++) {
        Points points = Expand(static_cast<u16>(code));
        ASSERT_FALSE(points.size() == 1 && points[0] == 0xFFFFFFFFu) << "code " << code;
        if (points.empty()) {
            EXPECT_GE(code, 25344u) << "an empty expansion outside the sequence pages";
            empty++;
            continue;
        }
        if (points == Points{CHAR_MAP_NO_CHARACTER}) {
            EXPECT_EQ(Map(points), std::make_pair(u16{25343}, 1u));
            noCharacter++;
            continue;
        }
        EXPECT_EQ(Map(points), std::make_pair(static_cast<u16>(code), static_cast<u32>(points.size())))
            << "code " << code;
        assigned++;
    }
    // U+0001: code 1 and the unassigned 305, 349, 411, 548, 709, 711, 713,
    // 1216, 1219-1279, 25220-25343; empty: 25433-25599, 27631-27647,
    // 29846-29951.
    EXPECT_EQ(noCharacter, 1 + 7 + 1 + 61 + 124);
    EXPECT_EQ(empty, 167 + 17 + 106);
    EXPECT_EQ(assigned, 29952 - noCharacter - empty);
}

// What the Unicode-to-code pages hold maps to its code, and that code
// expands to it.
TEST_F(CharMapTest, EverySequenceTheTableHoldsMapsToItsCode) {
    u32 singles = 0, finals = 0, multiPoint = 0;
    for (const CharMapPageEntry& entry : kBuiltinUnicodeToCodePages) {
        u32 kind = *static_cast<const u32*>(entry.page) & 0xFF;
        ASSERT_TRUE(kind == CHAR_MAP_KIND_FLAGGED || kind == CHAR_MAP_KIND_POINTS);
        const u16* codes = static_cast<const UnicodeToCodePage*>(entry.page)->codes;
        for (u32 low = 0; low < 256; low++) {
            u32 point = (entry.pageNumber << 8) | low;
            if (codes[low] == CHAR_MAP_NO_CODE) continue;
            singles++;
            EXPECT_EQ(Map({point}), std::make_pair(codes[low], 1u)) << std::hex << point;
            Points back = Expand(codes[low]);
            ASSERT_EQ(back.size(), 1u) << std::hex << point;
            EXPECT_EQ(Fold(back[0]), point);
        }
        if (kind != CHAR_MAP_KIND_POINTS) continue;
        const auto* page = static_cast<const UnicodeToCodeCombiningPage*>(entry.page);
        for (u32 low = 0; low < 256; low++) {
            u32 point = (entry.pageNumber << 8) | low;
            for (u32 i = 0; i < page->lengths[low]; i++) {
                const CombiningEntry& step = page->lists[low][i];
                if (step.code == CHAR_MAP_NO_CODE) continue;
                finals++;
                // The sequence of the code ends with this point and `next`,
                // and its points before `next` add up to `sum`.
                Points sequence = Expand(step.code);
                ASSERT_GE(sequence.size(), 2u);
                EXPECT_EQ(sequence[sequence.size() - 2], point);
                EXPECT_EQ(sequence.back(), step.next);
                u32 sum = 0;
                for (size_t j = 0; j + 1 < sequence.size(); j++) sum += sequence[j] & 0xFF;
                EXPECT_EQ(sum, step.sum);
                EXPECT_EQ(Map(sequence), std::make_pair(step.code, static_cast<u32>(sequence.size())));
            }
        }
    }
    for (u32 code = 25344; code < 29952; code++) {
        if (Expand(static_cast<u16>(code)).size() >= 2) multiPoint++;
    }
    // One final entry for each multi-point code: a list cut short by its
    // 8-bit length would lose some.
    EXPECT_EQ(finals, multiPoint);
    EXPECT_EQ(multiPoint, 4u + 1970 + 2112);
    // Every code with one point has its own, except that U+0001 serves code 1
    // and the 193 unassigned codes of the first pages.
    EXPECT_EQ(singles, 29952u - (7 + 1 + 61 + 124) - (167 + 17 + 106) - multiPoint);
}

// No two different prefixes of the multi-point codes are filed under the
// same (list point, next point, low-byte sum): the lookup could not tell
// them apart.
TEST_F(CharMapTest, NoTwoPrefixesShareACombiningKey) {
    std::map<std::tuple<u32, u32, u32>, Points> owners;
    for (u32 code = 25344; code < 29952; code++) {
        Points sequence = Expand(static_cast<u16>(code));
        u32 sum = 0;
        for (size_t j = 0; j + 1 < sequence.size(); j++) {
            sum += sequence[j] & 0xFF;
            Points prefix(sequence.begin(), sequence.begin() + static_cast<long>(j) + 2);
            auto [it, inserted] = owners.emplace(std::make_tuple(sequence[j], sequence[j + 1], sum),
                                                 prefix);
            EXPECT_TRUE(inserted || it->second == prefix) << "code " << code;
        }
    }
    EXPECT_GT(owners.size(), 4000u);
}

TEST_F(CharMapTest, PartEdgeCases) {
    EXPECT_EQ(Expand(43), Points{0x41});
    EXPECT_TRUE(CharMap_isUpperCase(engine_, 43));
    EXPECT_EQ(CharMap_otherCase(engine_, 43), 42);
    EXPECT_EQ(CharMap_otherCase(engine_, 42), 43);
    EXPECT_FALSE(CharMap_isUpperCase(engine_, 42));

    EXPECT_EQ(Map({0xF000B}), std::make_pair(u16{965}, 1u));
    EXPECT_EQ(Map({0xE00B}), std::make_pair(u16{965}, 1u));
    EXPECT_EQ(Map({0xF0100}), std::make_pair(u16{1120}, 1u));
    EXPECT_EQ(Map({0xF0204}), std::make_pair(u16{22452}, 1u));
    // Plane-15 points fold with their low 13 bits; plane 16 stays outside.
    EXPECT_EQ(Map({0xF1FE6}), std::make_pair(u16{25219}, 1u));
    EXPECT_EQ(Map({0x10000B}), std::make_pair(CHAR_MAP_NO_CODE, 1u));
    EXPECT_EQ(Map({0x1}), std::make_pair(u16{25343}, 1u));

    EXPECT_EQ(Map({0x0E01, 0x0E34}), std::make_pair(u16{27702}, 2u));
    EXPECT_EQ(Map({0x0644, 0x0627}), std::make_pair(u16{25397}, 2u));
    EXPECT_EQ(Map({0x0644, 0x0627, 0x0644}), std::make_pair(u16{25397}, 2u));
    EXPECT_EQ(Map({0x0700}), std::make_pair(CHAR_MAP_NO_CODE, 1u));
    EXPECT_EQ(Map({0x0700, 0x0701}), std::make_pair(CHAR_MAP_NO_CODE, 1u));
    // A point on a plain page ignores what follows it.
    EXPECT_EQ(Map({0x0041, 0x0301}), std::make_pair(u16{43}, 1u));
}

TEST_F(CharMapTest, LongestSequenceWins) {
    // Devanagari pra, then pra + i: the conjunct is taken and the vowel
    // sign belongs to the next point.
    const Points pra = {0x092A, 0x094D, 0x0930};
    u16 praCode = Map(pra).first;
    ASSERT_NE(praCode, CHAR_MAP_NO_CODE);
    EXPECT_EQ(Map({0x092A, 0x094D, 0x0930, 0x0924, 0x093F}), std::make_pair(praCode, 3u));
    Points prai = pra;
    prai.push_back(0x093F);
    auto [praiCode, used] = Map(prai);
    EXPECT_EQ(used, 4u);
    EXPECT_NE(praiCode, praCode);
    // A five-point conjunct before a consonant.
    const Points stra = {0x0938, 0x094D, 0x0924, 0x094D, 0x0930};
    auto [straCode, straUsed] = Map(stra);
    EXPECT_EQ(straUsed, 5u);
    EXPECT_EQ(Map({0x0938, 0x094D, 0x0924, 0x094D, 0x0930, 0x0915}),
              std::make_pair(straCode, 5u));
    // Before a vowel sign that cannot stand alone, the conjunct gives way
    // to a shorter one, and the sign joins the next consonants instead.
    EXPECT_EQ(Map({0x0938, 0x094D, 0x0924, 0x094D, 0x0930, 0x093F}).second, 2u);
    // Thai consonant, tone mark and sara am.
    EXPECT_EQ(Map({0x0E19, 0x0E49, 0x0E33, 0x0E01}).second, 3u);
}

// A complete sequence is not taken when the point after it could not be
// read: U+0E4E has no code of its own and starts no sequence.
TEST_F(CharMapTest, SequenceBeforeAnUnreadablePointIsNotTaken) {
    EXPECT_EQ(Map({0x0E4E}), std::make_pair(CHAR_MAP_NO_CODE, 1u));
    EXPECT_EQ(Map({0x0E01, 0x0E34, 0x0E4E}), std::make_pair(u16{27648}, 1u));
    EXPECT_EQ(Map({0x0E01, 0x0E34, 0x0E4E, 0x0E01}), std::make_pair(u16{27648}, 1u));
    // A point on a missing page is not readable either; a zero is.
    EXPECT_EQ(Map({0x0E01, 0x0E34, 0x0700}), std::make_pair(u16{27648}, 1u));
    EXPECT_EQ(Map({0x0E01, 0x0E34, 0}), std::make_pair(u16{27702}, 2u));
}

// ---- A small table of our own, to reach the lookup's rarer paths ------------

// Page U+07xx: U+0701 has code 100, U+0702 and U+0703 have none.
// Sequences: 0701 0702 = 200; 0702 0703 = 300; and the list of U+0701 also
// holds, for next U+0704, first an entry without a code and then one with
// code 400 (a later entry with a code wins). A chain U+0710-U+0715 holds
// the five points 0710-0714 as 500 and all six as 600; U+0715 is 700.
constexpr CombiningEntry kList0701[] = {
    {0x0702, 200, 0x01},
    {0x0704, CHAR_MAP_NO_CODE, 0x01},
    {0x0704, 400, 0x01},
};
constexpr CombiningEntry kList0702[] = {
    {0x0703, 300, 0x02},
};
constexpr CombiningEntry kChain[5][1] = {
    {{0x0711, CHAR_MAP_NO_CODE, 0x10}},
    {{0x0712, CHAR_MAP_NO_CODE, 0x21}},
    {{0x0713, CHAR_MAP_NO_CODE, 0x33}},
    {{0x0714, 500, 0x46}},
    {{0x0715, 600, 0x5A}},
};

constexpr UnicodeToCodeCombiningPage MakeTestPage() {
    UnicodeToCodeCombiningPage page{};
    page.header = CHAR_MAP_KIND_POINTS;
    for (u16& code : page.codes) code = CHAR_MAP_NO_CODE;
    page.codes[0x01] = 100;
    page.lists[0x01] = kList0701;
    page.lengths[0x01] = 3;
    page.lists[0x02] = kList0702;
    page.lengths[0x02] = 1;
    for (u32 i = 0; i < 5; i++) {
        page.lists[0x10 + i] = kChain[i];
        page.lengths[0x10 + i] = 1;
    }
    page.codes[0x15] = 700;
    return page;
}
constexpr UnicodeToCodeCombiningPage kTestPage = MakeTestPage();

TEST_F(CharMapTest, FollowerRulesOnATestPage) {
    const CharMapPageEntry install[] = {{0x07, &kTestPage}};
    ASSERT_TRUE(CharMap_installUnicodeToCode(engine_, install, 1));
    struct Case {
        Points points;
        u16 code;
        u32 used;
    };
    const Case cases[] = {
        {{0x0701}, 100, 1},
        {{0x0702}, CHAR_MAP_NO_CODE, 1},
        {{0x0701, 0x0702}, 200, 2},
        {{0x0701, 0x0702, 0x0701}, 200, 2},          // the follower has a code
        {{0x0701, 0x0702, 0x0000}, 200, 2},          // a zero ends the text
        {{0x0701, 0x0702, 0x0702}, 100, 1},          // nothing after the follower
        {{0x0701, 0x0702, 0x0702, 0x0701}, 100, 1},  // it starts no sequence with it
        {{0x0701, 0x0702, 0x0702, 0x0703}, 200, 2},  // it starts 0702 0703
        {{0x0702, 0x0703}, 300, 2},
        {{0x0701, 0x0704}, 400, 2},
        {{0x0701, 0x0705}, 100, 1},
        {{0x0701, 0x0041}, 100, 1},
        {{0x0710, 0x0711, 0x0712, 0x0713, 0x0714}, 500, 5},
        {{0x0710, 0x0711, 0x0712, 0x0713, 0x0714, 0x0715}, 500, 5},  // five at most
        {{0x0710, 0x0711, 0x0712, 0x0713}, CHAR_MAP_NO_CODE, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Map(c.points), std::make_pair(c.code, c.used)) << ::testing::PrintToString(c.points);
    }
    // The test page replaced nothing else.
    EXPECT_EQ(Map({0x0E01, 0x0E34}), std::make_pair(u16{27702}, 2u));
}

// ---- The lookup against its rule, written out plainly ------------------------

// The combining lookup done the simple way: every list scanned in its
// order, every page looked up again, no index and no run. The engine must
// agree with it on any input.
class ReferenceLookup {
public:
    explicit ReferenceLookup(const CharMapState& state) : state_(state) {}

    std::pair<u16, u32> Map(const Points& points) const {
        const u32 n = static_cast<u32>(points.size());
        const u32 first = Fold(points[0]);
        const void* page = Page(first);
        if (page == nullptr) return {CHAR_MAP_NO_CODE, 1};
        u16 best = Own(first);
        if (Kind(page) != CHAR_MAP_KIND_POINTS || n < 2) return {best, 1};
        u32 consumed = 1;
        u32 sum = 0;
        for (u32 i = 0; i < n - 1 && i < 4; i++) {
            const u32 point = i == 0 ? first : points[i];
            sum += point & 0xFF;
            const CombiningEntry* step = Step(point, points[i + 1], sum);
            if (step == nullptr) break;
            if (step->code == CHAR_MAP_NO_CODE) continue;
            bool usable;
            if (i + 2 >= n) {
                usable = true;
            } else {
                const u32 q = points[i + 2];
                if (q == 0 || Own(Fold(q)) != CHAR_MAP_NO_CODE) {
                    usable = true;
                } else if (i + 3 >= n) {
                    usable = false;
                } else {
                    const CombiningEntry* pair = Step(q, points[i + 3], q & 0xFF);
                    usable = pair != nullptr && pair->code != CHAR_MAP_NO_CODE;
                }
            }
            if (usable) {
                best = step->code;
                consumed = i + 2;
            }
        }
        return {best, consumed};
    }

private:
    const void* Page(u32 point) const {
        const u32 number = point >> 8;
        if (state_.unicodeToCodePages == nullptr || number >= state_.unicodeToCodeCount) {
            return nullptr;
        }
        return state_.unicodeToCodePages[number];
    }
    static u32 Kind(const void* page) { return *static_cast<const u32*>(page) & 0xFF; }
    u16 Own(u32 point) const {
        const void* page = Page(point);
        if (page == nullptr) return CHAR_MAP_NO_CODE;
        if (Kind(page) == CHAR_MAP_KIND_FLAGGED) {
            return static_cast<const UnicodeToCodePage*>(page)->codes[point & 0xFF];
        }
        if (Kind(page) == CHAR_MAP_KIND_POINTS) {
            return static_cast<const UnicodeToCodeCombiningPage*>(page)->codes[point & 0xFF];
        }
        return CHAR_MAP_NO_CODE;
    }
    const CombiningEntry* Step(u32 point, u32 next, u32 sum) const {
        const void* page = Page(point);
        if (page == nullptr || Kind(page) != CHAR_MAP_KIND_POINTS) return nullptr;
        const auto* combining = static_cast<const UnicodeToCodeCombiningPage*>(page);
        const CombiningEntry* list = combining->lists[point & 0xFF];
        const CombiningEntry* first = nullptr;
        for (u32 i = 0; list != nullptr && i < combining->lengths[point & 0xFF]; i++) {
            if (list[i].next != next || list[i].sum != sum) continue;
            if (first == nullptr) {
                first = &list[i];
            } else if (list[i].code != CHAR_MAP_NO_CODE) {
                return &list[i];
            }
        }
        return first;
    }

    const CharMapState& state_;
};

// Random points, mostly of the scripts that combine (Thai above all), with
// the points that the lookup treats apart among them.
class PointSource {
public:
    explicit PointSource(u32 seed) : random_(seed) {}

    u32 Next() {
        static const u32 kArabic[] = {0x0644, 0x0627, 0x0623, 0x0625, 0x0622, 0x0628};
        static const u32 kOdd[] = {0,       0x0700, 0x0E4E, 0xF000B, 0xE00B,  0x10000B,
                                   0xFB31,  0xFFFF, 0x0001, 0xF0E01, 0x0E00,  0x0A};
        const u32 r = random_();
        const u32 pick = r >> 5;
        switch (r % 16) {
        case 0: case 1: case 2: case 3: return 0x0E01 + pick % 0x2E;  // Thai consonants
        case 4: case 5: case 6: return 0x0E30 + pick % 0x20;          // Thai vowels and marks
        case 7: return 0x0E00 + pick % 0x80;
        case 8: case 9: return 0x0901 + pick % 0x70;                  // Devanagari
        case 10: return kArabic[pick % 6];
        case 11: return 0x0700 + pick % 0x20;  // the test page, when it is there
        case 12: return 0x20 + pick % 0x60;
        case 13: return kOdd[pick % (sizeof kOdd / sizeof kOdd[0])];
        default: return pick & 0xFFFF;
        }
    }

    u32 Below(u32 n) { return random_() % n; }

private:
    std::mt19937 random_;
};

TEST_F(CharMapTest, LookupFollowsItsRuleOnRandomSequences) {
    const ReferenceLookup reference(State());
    PointSource source(7);
    for (int round = 0; round < 200000; round++) {
        Points points(1 + source.Below(CHAR_MAP_LOOKUP_POINTS));
        for (u32& p : points) p = source.Next();
        ASSERT_EQ(Map(points), reference.Map(points)) << ::testing::PrintToString(points);
    }
}

// The built-in lists are all indexed, and each index finds, for every key,
// the entry that scanning the list finds; keys that the list lacks are
// missed either way.
TEST_F(CharMapTest, IndexesFindWhatScanningFinds) {
    u32 lists = 0;
    for (const CharMapPageEntry& entry : kBuiltinUnicodeToCodePages) {
        if ((*static_cast<const u32*>(entry.page) & 0xFF) != CHAR_MAP_KIND_POINTS) continue;
        const auto* page = static_cast<const UnicodeToCodeCombiningPage*>(entry.page);
        for (u32 low = 0; low < 256; low++) {
            const CombiningEntry* list = page->lists[low];
            if (list == nullptr) continue;
            lists++;
            ASSERT_NE(page->indexes[low].slots, nullptr) << std::hex << entry.pageNumber << " " << low;
            const u32 length = page->lengths[low];
            for (u32 i = 0; i < length; i++) {
                for (u32 dn : {0u, 1u, 0x100u}) {
                    for (u32 ds : {0u, 1u, 2u}) {
                        const u32 next = list[i].next + dn, sum = list[i].sum + ds;
                        EXPECT_EQ(CharMap_findStep(page, low, next, sum),
                                  CharMap_scanList(list, length, next, sum))
                            << std::hex << (entry.pageNumber << 8 | low) << " " << next << " " << sum;
                    }
                }
            }
        }
    }
    EXPECT_EQ(lists, 110u);
}

// An index for a list, made as the generator makes them: the fewest bits,
// then the smallest factor, that give every key a slot of its own.
std::vector<u8> MakeIndex(const CombiningEntry* list, u32 length, CombiningIndex* index) {
    std::vector<std::pair<u16, u16>> keys;
    for (u32 i = 0; i < length; i++) {
        std::pair<u16, u16> key{list[i].next, list[i].sum};
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    for (u32 bits = 1; bits <= CHAR_MAP_INDEX_MAX_BITS; bits++) {
        for (u32 factor = 1; factor < (1u << bits); factor++) {
            CombiningIndex candidate{nullptr, static_cast<u16>(factor), static_cast<u8>(bits)};
            std::vector<u8> slots(size_t{1} << bits, 0);
            bool apart = true;
            for (const auto& [next, sum] : keys) {
                u8& slot = slots[CharMap_indexSlot(candidate, next, sum)];
                if (slot != 0) {
                    apart = false;
                    break;
                }
                slot = static_cast<u8>(CharMap_scanList(list, length, next, sum) - list + 1);
            }
            if (apart) {
                *index = candidate;
                return slots;
            }
        }
    }
    ADD_FAILURE() << "no index";
    return {};
}

// Lists with keys given more than once, where the entry taken depends on
// the order: the index must take the same one as the scan.
constexpr CombiningEntry kRepeats0701[] = {
    {0x0702, 200, 0x01}, {0x0704, CHAR_MAP_NO_CODE, 0x01}, {0x0704, 400, 0x01},
    {0x0705, CHAR_MAP_NO_CODE, 0x01}, {0x0705, CHAR_MAP_NO_CODE, 0x01}, {0x0705, 500, 0x01},
    {0x0705, 501, 0x01}, {0x0706, 600, 0x01}, {0x0706, 601, 0x01},
    {0x0707, 700, 0x01}, {0x0707, CHAR_MAP_NO_CODE, 0x01}, {0x0702, 201, 0x02},
};
constexpr CombiningEntry kRepeats0702[] = {
    {0x0703, 300, 0x03}, {0x0701, CHAR_MAP_NO_CODE, 0x03}, {0x0703, 301, 0x02},
};
constexpr CombiningEntry kRepeats0704[] = {
    {0x0702, 800, 0x04}, {0x0702, 801, 0x04}, {0x0701, 802, 0x05},
};

TEST_F(CharMapTest, IndexedListsFollowTheOrderOfTheirEntries) {
    auto page = std::make_unique<UnicodeToCodeCombiningPage>();
    page->header = CHAR_MAP_KIND_POINTS;
    for (u16& code : page->codes) code = CHAR_MAP_NO_CODE;
    page->codes[0x01] = 100;
    page->codes[0x03] = 103;
    const struct {
        u32 low;
        const CombiningEntry* list;
        u32 length;
    } lists[] = {{0x01, kRepeats0701, 12}, {0x02, kRepeats0702, 3}, {0x04, kRepeats0704, 3}};
    for (const auto& l : lists) {
        page->lists[l.low] = l.list;
        page->lengths[l.low] = static_cast<u8>(l.length);
    }
    const CharMapPageEntry install[] = {{0x07, page.get()}};

    // Without indexes first, then the same page with them.
    ASSERT_TRUE(CharMap_installUnicodeToCode(engine_, install, 1));
    PointSource source(11);
    std::vector<std::pair<Points, std::pair<u16, u32>>> scanned;
    for (int round = 0; round < 20000; round++) {
        Points points(1 + source.Below(CHAR_MAP_LOOKUP_POINTS));
        for (u32& p : points) p = 0x0700 + source.Below(9);
        scanned.emplace_back(points, Map(points));
    }
    std::vector<std::vector<u8>> slots;
    for (const auto& l : lists) {
        slots.push_back(MakeIndex(l.list, l.length, &page->indexes[l.low]));
        page->indexes[l.low].slots = slots.back().data();
    }
    EXPECT_EQ(Map({0x0701, 0x0704}), std::make_pair(u16{400}, 2u));
    EXPECT_EQ(Map({0x0701, 0x0705}), std::make_pair(u16{500}, 2u));
    EXPECT_EQ(Map({0x0701, 0x0706}), std::make_pair(u16{601}, 2u));
    EXPECT_EQ(Map({0x0701, 0x0707}), std::make_pair(u16{700}, 2u));
    EXPECT_EQ(Map({0x0704, 0x0702}), std::make_pair(u16{801}, 2u));
    for (const auto& [points, result] : scanned) {
        ASSERT_EQ(Map(points), result) << ::testing::PrintToString(points);
    }
    // Leave the built-in table alone in the array, as the fixture made it.
    CharMap_freeUnicodeToCode(engine_);
    ASSERT_TRUE(qrInstallCharMap(engine_));
}

// ---- Runs of points ------------------------------------------------------------

class CharMapRunTest : public CharMapTest {
protected:
    // Maps a run and checks it against mapping its characters one at a
    // time: the same codes and sizes, and no stop before it had to.
    void CheckRun(const Points& points, bool final, u32 maxChars) {
        SCOPED_TRACE(::testing::PrintToString(points) + (final ? " final" : "") + " max " +
                     std::to_string(maxChars));
        const u32 n = static_cast<u32>(points.size());
        std::vector<u16> codes(CHAR_MAP_RUN_POINTS + 1, 0x5555);
        std::vector<u8> sizes(CHAR_MAP_RUN_POINTS + 1, 0x55);
        const u32 chars =
            CharMap_mapRun(engine_, points.data(), n, final, maxChars, codes.data(), sizes.data());
        ASSERT_LE(chars, maxChars);
        u32 s = 0;
        for (u32 k = 0; k < chars; k++) {
            ASSERT_LT(s, n);
            const u32 ahead = std::min(n - s, CHAR_MAP_LOOKUP_POINTS);
            ASSERT_TRUE(final || ahead == CHAR_MAP_LOOKUP_POINTS) << "character " << k;
            const Points window(points.begin() + s, points.begin() + s + ahead);
            const auto expected = Map(window);
            ASSERT_NE(expected.first, CHAR_MAP_NO_CODE) << "character " << k;
            ASSERT_EQ(std::make_pair(codes[k], u32{sizes[k]}), expected) << "character " << k;
            s += sizes[k];
        }
        EXPECT_EQ(codes[chars], 0x5555);
        // Why it stopped: the room, a character without a code, or the
        // points it may not read.
        if (chars == maxChars) return;
        u32 readable = std::min(n, CHAR_MAP_RUN_POINTS);
        bool whole = final && n <= CHAR_MAP_RUN_POINTS;
        for (u32 j = 0; j < readable; j++) {
            const u32 p = points[j];
            const CharMapState& state = State();
            const void* installed = p <= 0xFFFF && (p >> 8) < state.unicodeToCodeCount
                                        ? state.unicodeToCodePages[p >> 8]
                                        : nullptr;
            if (p > 0xFFFF || installed != kBuiltinRunPages[p >> 8].page) {
                readable = j;
                whole = false;
                break;
            }
        }
        const u32 starts = whole ? readable : (readable > 6 ? readable - 6 : 0);
        if (s >= starts) return;
        const Points window(points.begin() + s,
                            points.begin() + s + std::min(n - s, CHAR_MAP_LOOKUP_POINTS));
        EXPECT_EQ(Map(window).first, CHAR_MAP_NO_CODE) << "stopped at " << s << " of " << starts;
    }
};

TEST_F(CharMapRunTest, RunsMapAsCharactersOneAtATime) {
    PointSource source(5);
    for (int round = 0; round < 20000; round++) {
        Points points(source.Below(CHAR_MAP_RUN_POINTS + 12));
        // Mostly Thai, as text is: some runs of nothing else.
        const bool thai = round % 3 == 0;
        for (u32& p : points) p = thai ? 0x0E01 + source.Below(0x4D) : source.Next();
        CheckRun(points, round % 2 == 0, round % 5 == 0 ? source.Below(8) : CHAR_MAP_RUN_POINTS);
    }
}

TEST_F(CharMapRunTest, RunsStopBeforePagesThatAreNotBuiltIn) {
    // The test page at U+07xx, and a copy of the Thai page in place of it.
    const UnicodeToCodeCombiningPage thaiCopy =
        *static_cast<const UnicodeToCodeCombiningPage*>(State().unicodeToCodePages[0x0E]);
    const CharMapPageEntry install[] = {{0x07, &kTestPage}, {0x0E, &thaiCopy}};
    ASSERT_TRUE(CharMap_installUnicodeToCode(engine_, install, 2));
    const Points thai = {0x0E01, 0x0E34, 0x0E48, 0x0E02, 0x0E01, 0x0E01, 0x0E01, 0x0E01};
    u16 codes[CHAR_MAP_RUN_POINTS];
    u8 sizes[CHAR_MAP_RUN_POINTS];
    EXPECT_EQ(CharMap_mapRun(engine_, thai.data(), 8, true, 64, codes, sizes), 0u);
    PointSource source(3);
    for (int round = 0; round < 5000; round++) {
        Points points(source.Below(CHAR_MAP_RUN_POINTS + 4));
        for (u32& p : points) p = source.Next();
        CheckRun(points, round % 2 == 0, CHAR_MAP_RUN_POINTS);
    }
    CharMap_freeUnicodeToCode(engine_);
    ASSERT_TRUE(qrInstallCharMap(engine_));
}

TEST_F(CharMapRunTest, RunEdges) {
    u16 codes[CHAR_MAP_RUN_POINTS];
    u8 sizes[CHAR_MAP_RUN_POINTS];
    const Points some = {0x0E01, 0x0E34};
    EXPECT_EQ(CharMap_mapRun(engine_, nullptr, 2, true, 64, codes, sizes), 0u);
    EXPECT_EQ(CharMap_mapRun(engine_, some.data(), 0, true, 64, codes, sizes), 0u);
    EXPECT_EQ(CharMap_mapRun(engine_, some.data(), 2, true, 0, codes, sizes), 0u);
    // Not the end of the text: the lookup could look further.
    EXPECT_EQ(CharMap_mapRun(engine_, some.data(), 2, false, 64, codes, sizes), 0u);
    ASSERT_EQ(CharMap_mapRun(engine_, some.data(), 2, true, 64, codes, sizes), 1u);
    EXPECT_EQ(codes[0], 27702);
    EXPECT_EQ(sizes[0], 2);
    // A sequence before an unreadable point, and one before a point on a
    // missing page.
    CheckRun({0x0E01, 0x0E34, 0x0E4E, 0x0E01}, true, 64);
    CheckRun({0x0E01, 0x0E34, 0x0700, 0x0E01}, true, 64);
    CheckRun({0x0E01, 0x0E34, 0x0000, 0x0E01}, true, 64);
    // Five-point Devanagari, and a long text cut at CHAR_MAP_RUN_POINTS.
    CheckRun({0x0938, 0x094D, 0x0924, 0x094D, 0x0930, 0x0915, 0x0938, 0x094D, 0x0924, 0x094D,
              0x0930, 0x093F},
             true, 64);
    Points many(100, 0x0E01);
    CheckRun(many, true, 64);
}

// ---- The Thai tables of the text codec -------------------------------------------

// The marks of the Thai page, found from the page's combining lists: every
// point that some entry of them leads to, in order.
class CharMapThaiTest : public CharMapTest {
protected:
    Points Marks() {
        const auto* page = static_cast<const UnicodeToCodeCombiningPage*>(
            State().unicodeToCodePages[CHAR_MAP_THAI_PAGE]);
        std::vector<bool> mark(128, false);
        for (u32 low = 0; low < 256; low++) {
            for (u32 i = 0; i < page->lengths[low]; i++) {
                const u32 next = page->lists[low][i].next;
                EXPECT_EQ(next >> 7, (CHAR_MAP_THAI_PAGE << 8) >> 7) << "from U+0E" << low;
                mark[next & 0x7F] = true;
            }
        }
        Points marks;
        for (u32 k = 0; k < 128; k++) {
            if (mark[k]) marks.push_back((CHAR_MAP_THAI_PAGE << 8) | k);
        }
        return marks;
    }
};

TEST_F(CharMapThaiTest, ClassesNumberTheMarksAndTellPointsWithoutACode) {
    const Points marks = Marks();
    ASSERT_FALSE(marks.empty());
    ASSERT_LE(marks.size(), 15u);
    for (u32 k = 0; k < 128; k++) {
        SCOPED_TRACE(k);
        const u32 point = (CHAR_MAP_THAI_PAGE << 8) | k;
        const u32 cls = kThaiRunClasses[128 + k];
        const auto at = std::find(marks.begin(), marks.end(), point);
        const u32 number = at == marks.end() ? 0 : static_cast<u32>(at - marks.begin()) + 1;
        EXPECT_EQ(cls & CHAR_MAP_THAI_MARK_MASK, number);
        EXPECT_EQ((cls & CHAR_MAP_THAI_NO_CODE) != 0, CodeOf(point) == CHAR_MAP_NO_CODE);
        // The ranges of the byte-parallel test give the same number.
        u32 ranged = 0;
        for (u32 r = 0; r < CHAR_MAP_THAI_MARK_RANGES; r++) {
            const u8* first = kThaiMarkVectors[3 * r];
            const u8* width = kThaiMarkVectors[3 * r + 1];
            const u8* offset = kThaiMarkVectors[3 * r + 2];
            for (u32 lane = 1; lane < 16; lane++) {
                ASSERT_EQ(first[lane], first[0]);
                ASSERT_EQ(width[lane], width[0]);
                ASSERT_EQ(offset[lane], offset[0]);
            }
            if (static_cast<u8>(k - first[0]) <= width[0]) {
                EXPECT_EQ(ranged, 0u) << "two ranges";
                ranged = static_cast<u8>(k + offset[0]);
            }
        }
        EXPECT_EQ(ranged, number);
    }
    for (u32 byte = 0; byte < 128; byte++) {
        EXPECT_EQ(kThaiRunClasses[byte],
                  byte != 0 && CodeOf(byte) == CHAR_MAP_NO_CODE ? CHAR_MAP_THAI_NO_CODE : 0u)
            << byte;
    }
}

// Every entry against the lookup itself: the first character of the point,
// its marks and each kind of point that may follow a cluster.
TEST_F(CharMapThaiTest, CharactersAreWhatTheLookupTakes) {
    const Points marks = Marks();
    const u32 n = static_cast<u32>(marks.size());
    const Points followers[] = {{}, {0x0E01}, {0x0E40}, {0x0E2E}, {'a'}, {'\n'}, {0x0000}};
    for (u32 r = 0; r < 128; r++) {
        for (u32 a = 0; a <= n; a++) {
            for (u32 b = 0; b <= n; b++) {
                Points cluster = {(CHAR_MAP_THAI_PAGE << 8) | r};
                if (a != 0) cluster.push_back(marks[a - 1]);
                if (a != 0 && b != 0) cluster.push_back(marks[b - 1]);
                std::pair<u16, u32> first{};
                bool agree = true;
                for (size_t f = 0; f < std::size(followers); f++) {
                    Points points = cluster;
                    points.insert(points.end(), followers[f].begin(), followers[f].end());
                    const auto mapped = Map(points);
                    if (f == 0) first = mapped;
                    agree = agree && mapped == first;
                }
                const u32 expected = !agree || first.first == CHAR_MAP_NO_CODE
                                         ? 0
                                         : first.first | (3 * first.second) << CHAR_MAP_THAI_BYTES_SHIFT;
                ASSERT_EQ(kThaiRunChars[(r << 8) | (a << 4) | b], expected)
                    << ::testing::PrintToString(cluster);
            }
        }
    }
    for (u32 byte = 0; byte < 128; byte++) {
        const u16 code = CodeOf(byte);
        const u32 expected = code == CHAR_MAP_NO_CODE ? 0 : code | 1u << CHAR_MAP_THAI_BYTES_SHIFT;
        for (u32 ab = 0; ab < 256; ab++) {
            ASSERT_EQ(kThaiRunChars[((128 + byte) << 8) | ab], expected) << byte << " " << ab;
        }
    }
}

TEST_F(CharMapTest, EmptyInputConsumesNothing) {
    u16 code = 0;
    EXPECT_EQ(CharMap_unicodeToCode(engine_, nullptr, 0, &code), 0u);
    EXPECT_EQ(code, CHAR_MAP_NO_CODE);
}

// ---- Expansion and UTF-8 -----------------------------------------------------------

TEST_F(CharMapTest, ExpansionWritesOnlyWhenAsked) {
    u32 out[8];
    for (u32& v : out) v = 0xAAAA;
    EXPECT_EQ(CharMap_codeToUnicode(engine_, 43, out, 0), 1);
    EXPECT_EQ(out[0], 0xAAAAu);
    EXPECT_EQ(CharMap_codeToUnicode(engine_, 43, nullptr, 1), 1);
    EXPECT_EQ(CharMap_codeToUnicode(engine_, 27702, nullptr, 0), 2);
    // A sequence shorter than five is followed by the no-character value.
    EXPECT_EQ(CharMap_codeToUnicode(engine_, 27702, out, 1), 2);
    EXPECT_EQ(out[0], 0x0E01u);
    EXPECT_EQ(out[1], 0x0E34u);
    EXPECT_EQ(out[2], CHAR_MAP_NO_CHARACTER);
    EXPECT_EQ(out[3], 0xAAAAu);
    // An empty expansion writes nothing.
    for (u32& v : out) v = 0xAAAA;
    EXPECT_EQ(CharMap_codeToUnicode(engine_, 29951, out, 1), 0);
    EXPECT_EQ(out[0], 0xAAAAu);
    // Five points fill the five places, with no terminator.
    u16 five = Map({0x0938, 0x094D, 0x0924, 0x094D, 0x0930}).first;
    EXPECT_EQ(CharMap_codeToUnicode(engine_, five, out, 1), 5);
    EXPECT_EQ(out[4], 0x0930u);
    EXPECT_EQ(out[5], 0xAAAAu);
}

TEST(Utf8Encode, FormsOfEveryLength) {
    struct Case {
        u32 value;
        std::string bytes;
    };
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "\x41"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},  // surrogates are not checked
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0xF000B, "\xF3\xB0\x80\x8B"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {0xFFFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},  // bit 31 has no place
    };
    for (const Case& c : cases) {
        char out[UTF8_MAX_ENCODED + 1];
        std::memset(out, 0x55, sizeof out);
        u32 n = Utf8_encode(c.value, out);
        EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << c.value;
        EXPECT_EQ(out[n], 0);
    }
}

TEST_F(CharMapTest, CodeToUtf8) {
    char out[32];
    EXPECT_EQ(CharMap_codeToUtf8(engine_, 965, out, sizeof out), 4);
    EXPECT_STREQ(out, "\xF3\xB0\x80\x8B");
    EXPECT_EQ(CharMap_codeToUtf8(engine_, 43, out, sizeof out), 1);
    EXPECT_STREQ(out, "A");
    EXPECT_EQ(CharMap_codeToUtf8(engine_, 1216, out, sizeof out), 1);
    EXPECT_STREQ(out, "\x01");
    EXPECT_EQ(CharMap_codeToUtf8(engine_, 29951, out, sizeof out), -1);
    // Each point needs seven bytes of room left before it is written.
    EXPECT_EQ(CharMap_codeToUtf8(engine_, 43, out, 6), -1);
    EXPECT_EQ(CharMap_codeToUtf8(engine_, 43, out, 7), 1);
    EXPECT_EQ(CharMap_codeToUtf8(engine_, 27702, out, 9), -1);
    EXPECT_EQ(CharMap_codeToUtf8(engine_, 27702, out, 10), 6);
    EXPECT_STREQ(out, "\xE0\xB8\x81\xE0\xB8\xB4");
}

// ---- Properties ------------------------------------------------------------------------

TEST_F(CharMapTest, CaseAndBaseLetters) {
    struct Case {
        u32 point;
        bool upper;
        u32 otherPoint;  // 0: not a cased letter
        u32 basePoint;   // 0: no base letter
    };
    const Case cases[] = {
        {0x00E9, false, 0x00C9, 0x0065}, {0x00C9, true, 0x00E9, 0x0045},
        {0x01D6, false, 0x01D5, 0x00FC}, {0x03AC, false, 0x0386, 0x03B1},
        {0x0140, false, 0x013F, 0x006C}, {0x013F, true, 0x0140, 0x004C},
        {0x0131, false, 0x0130, 0},      {0x0130, true, 0x0131, 0x0049},
        {0x0419, true, 0x0439, 0x0418},  {0x1EA5, false, 0x1EA4, 0x00E2},
        {0x24D0, false, 0x24B6, 0},      {0x0061, false, 0x0041, 0},
        {0x00FF, false, 0x0178, 0x0079}, {0x00DF, false, 0, 0},
        {0x00D7, false, 0, 0},           {0x00F7, false, 0, 0},
        {0x0180, false, 0, 0},           {0x1E97, false, 0, 0},
        {0x04C0, false, 0, 0},           {0x0133, false, 0, 0},
        {0x03C2, false, 0, 0},           {0x0030, false, 0, 0},
        {0x4E00, false, 0, 0},           {0x0E01, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "U+" << c.point);
        u16 code = CodeOf(c.point);
        ASSERT_NE(code, CHAR_MAP_NO_CODE);
        EXPECT_EQ(CharMap_isUpperCase(engine_, code), c.upper);
        EXPECT_EQ(CharMap_otherCase(engine_, code), c.otherPoint ? i32{CodeOf(c.otherPoint)} : -1);
        EXPECT_EQ(CharMap_hasBaseLetter(engine_, code), c.basePoint != 0);
        EXPECT_EQ(CharMap_baseLetter(engine_, code), c.basePoint ? i32{CodeOf(c.basePoint)} : -1);
    }
    EXPECT_EQ(CharMap_baseLetter(engine_, 136), 50);
}

TEST_F(CharMapTest, CasePairsSitOnEvenAndOddCodes) {
    for (u32 code = 0; code < 1280; code++) {
        u16 c = static_cast<u16>(code);
        i32 other = CharMap_otherCase(engine_, c);
        if (other < 0) continue;
        EXPECT_EQ(other, static_cast<i32>(code ^ 1));
        EXPECT_EQ(CharMap_otherCase(engine_, static_cast<u16>(other)), static_cast<i32>(code))
            << "code " << code << " has a partner that is not cased";
        EXPECT_EQ(CharMap_isUpperCase(engine_, c), (code & 1) != 0);
    }
}

TEST_F(CharMapTest, DelayedStrokesAndSpecialCodes) {
    for (u16 code : {58, 60, 80, 136, 137, 120}) {
        EXPECT_TRUE(CharMap_hasDelayedStroke(engine_, code)) << code;
    }
    for (u16 code : {42, 43, 59, 81, 19, 1280, 25600, 27648}) {
        EXPECT_FALSE(CharMap_hasDelayedStroke(engine_, code)) << code;
    }
    for (u32 code = 0; code < 1280; code++) {
        EXPECT_EQ(CharMap_isSpecialCode(engine_, static_cast<u16>(code)), code >= 959 && code <= 1119)
            << code;
    }
    EXPECT_FALSE(CharMap_isSpecialCode(engine_, 22448));
}

TEST_F(CharMapTest, AsciiSpecialCodes) {
    struct Case {
        u32 ch;
        i32 code;
    };
    const Case cases[] = {
        {'*', 959},  {'+', 960},  {'?', 961},  {'|', 962},  {'(', 963},  {')', 964},
        {'.', 965},  {'[', 966},  {']', 967},  {'{', 968},  {'}', 969},  {'\\', 970},
        {'%', 971},  {'$', 972},  {'^', 989},  {'-', 990},  {'#', 999},  {'_', 1062},
        {'0', 1000}, {'9', 1009}, {'A', 1010}, {'Z', 1035}, {'a', 1036}, {'z', 1061},
        {' ', -1},   {'!', -1},   {',', -1},   {'/', -1},   {'@', -1},   {0, -1},
        {0x80, -1},  {0x130, -1}, {0x10000 + '*', -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharMap_asciiSpecialCode(engine_, c.ch), c.code) << c.ch;
        if (c.code > 0) {
            EXPECT_TRUE(CharMap_isSpecialCode(engine_, static_cast<u16>(c.code)));
        }
    }
}

// ---- The service slot and installation ---------------------------------------------------

TEST_F(CharMapTest, SlotHoldsTheOperationsInOrder) {
    const CharMapOps* ops = CharMapService(engine_);
    ASSERT_EQ(ops, &kCharMapOps);
    EXPECT_EQ(ops->clear, &CharMap_clear);
    EXPECT_EQ(ops->freeAll, &CharMap_freeAll);
    EXPECT_EQ(ops->freeCodeToUnicode, &CharMap_freeCodeToUnicode);
    EXPECT_EQ(ops->freeUnicodeToCode, &CharMap_freeUnicodeToCode);
    EXPECT_EQ(ops->installCodeToUnicode, &CharMap_installCodeToUnicode);
    EXPECT_EQ(ops->installUnicodeToCode, &CharMap_installUnicodeToCode);
    EXPECT_EQ(ops->hasCodeToUnicode, &CharMap_hasCodeToUnicode);
    EXPECT_EQ(ops->hasUnicodeToCode, &CharMap_hasUnicodeToCode);
    EXPECT_EQ(ops->codeToUtf8, &CharMap_codeToUtf8);
    EXPECT_EQ(ops->codeToUnicode, &CharMap_codeToUnicode);
    EXPECT_EQ(ops->unicodeToCode, &CharMap_unicodeToCode);
    EXPECT_EQ(ops->isUpperCase, &CharMap_isUpperCase);
    EXPECT_EQ(ops->otherCase, &CharMap_otherCase);
    EXPECT_EQ(ops->hasBaseLetter, &CharMap_hasBaseLetter);
    EXPECT_EQ(ops->baseLetter, &CharMap_baseLetter);
    EXPECT_EQ(ops->hasDelayedStroke, &CharMap_hasDelayedStroke);
    EXPECT_EQ(ops->isSpecialCode, &CharMap_isSpecialCode);
    EXPECT_EQ(ops->asciiSpecialCode, &CharMap_asciiSpecialCode);
    static_assert(sizeof(CharMapOps) == 18 * sizeof(void*));
}

TEST_F(CharMapTest, InstalledTablesHaveTheirPageCounts) {
    EXPECT_EQ(State().codeToUnicodeCount, CHAR_MAP_BUILTIN_CODE_PAGES);
    EXPECT_EQ(State().unicodeToCodeCount, 256u);
    EXPECT_TRUE(CharMap_hasCodeToUnicode(engine_));
    EXPECT_TRUE(CharMap_hasUnicodeToCode(engine_));
    // Installing the built-in pages again is accepted and changes nothing.
    EXPECT_TRUE(qrInstallCharMap(engine_));
    EXPECT_EQ(State().unicodeToCodeCount, 256u);
    EXPECT_EQ(Map({0x0644, 0x0627}), std::make_pair(u16{25397}, 2u));
}

TEST_F(CharMapTest, CodeToUnicodeInstallMustGrowTheTable) {
    const void* before = State().codeToUnicodePages;
    EXPECT_FALSE(CharMap_installCodeToUnicode(engine_, kBuiltinCodeToUnicodePages,
                                              CHAR_MAP_BUILTIN_CODE_PAGES));
    const CharMapPageEntry page3[] = {{3, &kTestPage}};
    EXPECT_FALSE(CharMap_installCodeToUnicode(engine_, page3, 1));
    EXPECT_EQ(State().codeToUnicodePages, before);
    EXPECT_EQ(Expand(43), Points{0x41});

    // A page beyond the table grows it; the pages below stay.
    const CharMapPageEntry page120[] = {{120, kBuiltinCodeToUnicodePages[0].page}};
    ASSERT_TRUE(CharMap_installCodeToUnicode(engine_, page120, 1));
    EXPECT_EQ(State().codeToUnicodeCount, 121u);
    EXPECT_EQ(Expand(120 * 256 + 43), Points{0x41});
    EXPECT_EQ(Expand(117 * 256), Points{0xFFFFFFFFu});
    EXPECT_EQ(Expand(43), Points{0x41});

    // Back to the built-in table, so that the engine's memory is as before.
    CharMap_freeCodeToUnicode(engine_);
    EXPECT_FALSE(CharMap_hasCodeToUnicode(engine_));
    EXPECT_EQ(State().codeToUnicodeCount, 0u);
    EXPECT_EQ(Expand(43), Points{0xFFFFFFFFu});
    EXPECT_FALSE(CharMap_isUpperCase(engine_, 43));
    ASSERT_TRUE(CharMap_installCodeToUnicode(engine_, kBuiltinCodeToUnicodePages,
                                             CHAR_MAP_BUILTIN_CODE_PAGES));
}

TEST_F(CharMapTest, UnicodeToCodeInstallKeepsOtherPages) {
    // An install of no pages still makes a one-page array.
    CharMap_freeUnicodeToCode(engine_);
    EXPECT_FALSE(CharMap_hasUnicodeToCode(engine_));
    EXPECT_EQ(Map({0x41}), std::make_pair(CHAR_MAP_NO_CODE, 1u));
    ASSERT_TRUE(CharMap_installUnicodeToCode(engine_, nullptr, 0));
    EXPECT_TRUE(CharMap_hasUnicodeToCode(engine_));
    EXPECT_EQ(State().unicodeToCodeCount, 1u);
    EXPECT_EQ(Map({0x41}), std::make_pair(CHAR_MAP_NO_CODE, 1u));

    const CharMapPageEntry one[] = {{0x07, &kTestPage}};
    ASSERT_TRUE(CharMap_installUnicodeToCode(engine_, one, 1));
    EXPECT_EQ(State().unicodeToCodeCount, 8u);
    ASSERT_TRUE(qrInstallCharMap(engine_));
    EXPECT_EQ(State().unicodeToCodeCount, 256u);
    EXPECT_EQ(Map({0x0701}), std::make_pair(u16{100}, 1u));
    EXPECT_EQ(Map({0x41}), std::make_pair(u16{43}, 1u));
    // Leave the built-in table alone in the array, as the fixture made it.
    CharMap_freeUnicodeToCode(engine_);
    ASSERT_TRUE(qrInstallCharMap(engine_));
}

TEST_F(CharMapTest, FailedGrowthKeepsTheOldTable) {
    const void* before = State().unicodeToCodePages;
    // One page beyond the table needs a bigger array.
    const CharMapPageEntry far[] = {{0x100, &kTestPage}};
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(CharMap_installUnicodeToCode(engine_, far, 1));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(DrainErrors(), std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY});
    EXPECT_EQ(State().unicodeToCodePages, before);
    EXPECT_EQ(State().unicodeToCodeCount, 256u);
    EXPECT_EQ(Map({0x0E01, 0x0E34}), std::make_pair(u16{27702}, 2u));

    // A page number whose array could not be addressed is refused the same way.
    const CharMapPageEntry huge[] = {{0xFFFFFFFFu, &kTestPage}};
    EXPECT_FALSE(CharMap_installUnicodeToCode(engine_, huge, 1));
    EXPECT_FALSE(CharMap_installCodeToUnicode(engine_, huge, 1));
    EXPECT_EQ(DrainErrors(), (std::vector<int32_t>{QR_ERR_OUT_OF_MEMORY, QR_ERR_OUT_OF_MEMORY}));
    EXPECT_EQ(State().unicodeToCodeCount, 256u);
    EXPECT_EQ(State().codeToUnicodeCount, CHAR_MAP_BUILTIN_CODE_PAGES);
}

TEST(CharMapEngine, CreationInstallsOnlyTheCodeToUnicodePages) {
    qrtest::FailAllocationAt(0);
    int64_t hostBefore = qrtest::Host().liveBlocks;
    PlatformTable platform{qrtest::ToolStyleRoutines(), nullptr, nullptr};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    ASSERT_NE(engine, nullptr);
    uint32_t start = qrtest::Stat(engine, QR_PROP_BYTES_IN_USE);
    EXPECT_TRUE(CharMap_hasCodeToUnicode(engine));
    EXPECT_FALSE(CharMap_hasUnicodeToCode(engine));
    u32 point = 0x41;
    u16 code = 0;
    EXPECT_EQ(CharMap_unicodeToCode(engine, &point, 1, &code), 1u);
    EXPECT_EQ(code, CHAR_MAP_NO_CODE);
    EXPECT_EQ(CharMap_otherCase(engine, 43), 42);

    // The install fails while the array cannot be allocated, then succeeds.
    qrtest::FailAllocationAt(1);
    EXPECT_FALSE(qrInstallCharMap(engine));
    qrtest::FailAllocationAt(0);
    EXPECT_EQ(qrGetLastError(engine), QR_ERR_OUT_OF_MEMORY);
    EXPECT_FALSE(CharMap_hasUnicodeToCode(engine));
    EXPECT_EQ(qrtest::Stat(engine, QR_PROP_BYTES_IN_USE), start);
    ASSERT_TRUE(qrInstallCharMap(engine));
    EXPECT_EQ(CharMap_unicodeToCode(engine, &point, 1, &code), 1u);
    EXPECT_EQ(code, 43);
    // The page array is engine memory, which the engine frees with itself.
    uint32_t withArray = qrtest::Stat(engine, QR_PROP_BYTES_IN_USE);
    EXPECT_GT(withArray, start);
    CharMap_freeUnicodeToCode(engine);
    EXPECT_EQ(qrtest::Stat(engine, QR_PROP_BYTES_IN_USE), start);
    ASSERT_TRUE(qrInstallCharMap(engine));
    qrtest::ExpectNoLeaks(engine, withArray);
    qrDestroyEngine(engine);
    EXPECT_EQ(qrtest::Host().liveBlocks, hostBefore);
}

TEST(CharMapEngine, InstallRefusesAMissingEngine) {
    EXPECT_FALSE(qrInstallCharMap(nullptr));
    EngineHandle noData{nullptr, nullptr};
    EXPECT_FALSE(qrInstallCharMap(&noData));
}

}  // namespace
