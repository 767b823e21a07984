// lexicon_store_test.cc - the lexicon's stored form: exact bytes of small
// lexicons, the round trip of every layout in both forms and byte orders,
// loaded by copy and in place, the size that the store declares, what a
// load refuses, and every allocation failure of store and load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "engine/core/bit_util.h"
#include "engine/core/chunk.h"
#include "engine/core/stream_writer.h"
#include "tests/linguistic/lexicon_helpers.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace {

using namespace qrtest;

constexpr uint32_t kRaw = QR_STORE_RAW;
constexpr uint32_t kBig = QR_STORE_BIG_ENDIAN;
constexpr uint32_t kLittle = QR_STORE_LITTLE_ENDIAN;
constexpr uint32_t Budget(uint32_t bytes) { return bytes << QR_STORE_BLOCK_SHIFT; }

// ---- Word sets ------------------------------------------------------------------------

struct Lcg {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

// Model of the words: 0 none, 1 bins (version-1 parameter), 2 bins and
// classes (version 2), 3 the full model (version 3).
struct WordSpec {
    size_t count;
    uint16_t alphabet;  // codes 40 to 40 + alphabet - 1
    int minLength;
    int maxLength;
    int model;
    uint64_t seed;
};

// Words are drawn as numbers whose order is the words' order: letter k
// (1 to alphabet) in the k-th group of bits from the top, 0 after the end.
WordList MakeWords(const WordSpec& spec) {
    int bits = 0;
    while ((1u << bits) <= spec.alphabet) ++bits;
    EXPECT_LE(bits * spec.maxLength, 64);
    using Keyed = std::pair<uint64_t, Values>;
    std::vector<Keyed> keys;
    Lcg rng{spec.seed};
    auto byKey = [](const Keyed& a, const Keyed& b) { return a.first < b.first; };
    while (keys.size() < spec.count) {
        const size_t missing = spec.count - keys.size();
        for (size_t i = 0; i < missing + missing / 8 + 1; ++i) {
            const int length = spec.minLength +
                               static_cast<int>(rng.Next() % (spec.maxLength - spec.minLength + 1));
            uint64_t key = 0;
            for (int k = 0; k < length; ++k) {
                key |= static_cast<uint64_t>(1 + rng.Next() % spec.alphabet) << (64 - bits * (k + 1));
            }
            const uint8_t v1 = spec.model >= 1 ? static_cast<uint8_t>(rng.Next()) : 0;
            const uint8_t v2 = spec.model >= 2 ? static_cast<uint8_t>(rng.Next() % 2) : 0;
            keys.push_back({key, {v1, v2}});
        }
        std::stable_sort(keys.begin(), keys.end(), byKey);
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [](const Keyed& a, const Keyed& b) { return a.first == b.first; }),
                   keys.end());
    }
    // A spread-out subset of the requested size, decoded.
    WordList words;
    words.reserve(spec.count);
    for (size_t i = 0; i < spec.count; ++i) {
        const Keyed& k = keys[i * keys.size() / spec.count];
        Codes w;
        for (int at = 64 - bits; at >= 0; at -= bits) {
            const uint32_t letter = static_cast<uint32_t>(k.first >> at) & ((1u << bits) - 1);
            if (letter == 0) break;
            w.push_back(static_cast<uint16_t>(39 + letter));
        }
        words.push_back({w, k.second});
    }
    return words;
}

// An order-free digest of a list of words: their count and the sum of
// their hashes.
std::pair<size_t, uint64_t> Digest(const std::vector<Codes>& words) {
    uint64_t sum = 0;
    for (const Codes& w : words) {
        uint64_t h = 1469598103934665603ull;
        for (uint16_t c : w) h = (h ^ c) * 1099511628211ull;
        sum += h * 0x9E3779B97F4A7C15ull + (h >> 29);
    }
    return {words.size(), sum};
}

Bytes ParamsFor(int model) {
    switch (model) {
        case 1: return ParamBuilder(1).Bins(0.5f, 9.5f, -2.0f, 12).Pairs(3, 1.0f).bytes();
        case 2: return ClassParams(2, 2).Pairs(9, 2.0f).bytes();
        case 3: return FullParams().Pairs(15, 3.0f).bytes();
        default: return {};
    }
}

// ---- Chunk bytes by hand ----------------------------------------------------------------

// A 0xFECA chunk holding a lexicon body, in little-endian order.
class BodyBuilder {
public:
    BodyBuilder& U8(uint8_t v) {
        body_.push_back(v);
        return *this;
    }
    BodyBuilder& U16(uint16_t v) { return Put(v, 2); }
    BodyBuilder& U32(uint32_t v) { return Put(v, 4); }
    BodyBuilder& Raw(const Bytes& b) {
        body_.insert(body_.end(), b.begin(), b.end());
        return *this;
    }
    Bytes Chunk() const {
        Bytes out = {0xCA, 0xFE, 0x00, 0x02};
        const uint32_t size = static_cast<uint32_t>(body_.size() + 1);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.push_back(2);  // the kind byte
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    BodyBuilder& Put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes body_;
};

// ---- The fixture ---------------------------------------------------------------------------

class LexiconStoreTest : public EngineTest {
protected:
    // A compiled lexicon of the words (with the parameter of their model).
    void* Build(const WordList& words, int model) {
        // The lexicon points into its parameter block, which must outlive it.
        params_.push_back(ParamsFor(model));
        void* lex = NewLexicon(engine_, params_.back());
        EXPECT_NE(lex, nullptr);
        for (const auto& [codes, values] : words) {
            bool ok = false;
            if (model == 0) {
                ok = AddCodes(engine_, lex, codes);
            } else if (model == 1) {
                ok = AddCodes(engine_, lex, codes, values.first);
            } else {
                void* node = nullptr;
                ok = AddFrom(engine_, lex, &node, codes, 1, values.first, values.second);
            }
            EXPECT_TRUE(ok);
        }
        EXPECT_TRUE(Compile(engine_, lex));
        return lex;
    }

    // The loaded lexicon holds exactly the words, with their values, in the
    // expected layout, found by the word walk.
    void ExpectWords(void* loaded, const WordList& words, uint32_t layout, bool walk = true) {
        ASSERT_NE(loaded, nullptr) << "error " << qrGetLastError(engine_);
        Lexicon* lex = Body(loaded);
        ASSERT_EQ(lex->automatonCount, 1);
        const PackedArcTable* table = &lex->automata[0];
        EXPECT_EQ(PackedArcTable_getLayout(engine_, table), layout);
        EXPECT_TRUE(TableWords(engine_, table) == words);
        EXPECT_EQ(WordCount(engine_, loaded), words.size());
        size_t longest = 0;
        for (const auto& w : words) longest = std::max(longest, w.first.size());
        EXPECT_EQ(Longest(engine_, loaded), longest);
        if (walk) {
            std::vector<Codes> expected;
            for (const auto& w : words) expected.push_back(w.first);
            EXPECT_EQ(Digest(WalkWords(engine_, loaded)), Digest(expected));
        }
    }

    // Stores through a writer of our own, in a chunk declared with the size
    // that the lexicon announces, and checks that the store filled it
    // exactly; returns the bytes.
    Bytes StoreExact(void* lexicon, uint32_t flags) {
        Lexicon* lex = Body(lexicon);
        const uint32_t size = kLexiconOps.storedSize(engine_, lex, flags);
        EXPECT_NE(size, 0xFFFFFFFFu);
        Bytes out;
        StreamWriter w;
        EXPECT_TRUE(kStreamWriterOps.init(engine_, &w, CollectBytes, &out, 1024,
                                          flags >> QR_STORE_BLOCK_SHIFT));
        const uint8_t swap = (flags & 3) == (BitUtil_hostIsBigEndian() ? kLittle : kBig) ? 1 : 0;
        ChunkHeader chunk;
        EXPECT_TRUE(Chunk_beginWrite(engine_, &chunk, &w, CHUNK_TAG_KNOWLEDGE, 512, size + 1, swap));
        EXPECT_TRUE(kStreamWriterOps.write8A(engine_, &w, 2));
        EXPECT_TRUE(kLexiconOps.store(engine_, lex, &w, flags));
        EXPECT_EQ(chunk.count, size + 1) << "the store wrote other than it declared";
        EXPECT_TRUE(Chunk_endWrite(engine_, &chunk, &w));
        EXPECT_TRUE(kStreamWriterOps.close(engine_, &w));
        return out;
    }

    // Loads in place from a copy of the file at an offset of 0 to 3.
    void* LoadInPlace(const Bytes& file, size_t offset, std::vector<uint8_t>* storage) {
        storage->assign(file.size() + 8, 0);
        uint8_t* base = storage->data();
        while (reinterpret_cast<uintptr_t>(base) % 4 != 0) ++base;
        if (!file.empty()) std::memcpy(base + offset, file.data(), file.size());
        return qrLoadResourceFromMemory(engine_, base + offset, static_cast<uint32_t>(file.size()));
    }

    std::list<Bytes> params_;
};

// ---- Exact bytes ---------------------------------------------------------------------------

const Bytes kTwoWordsStream = {0xCA, 0xFE, 0x00, 0x02, 0x19, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00,
                               0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02,
                               0x2A, 0x00, 0x2C, 0x00, 0x02, 0x00, 0x01, 0x01, 0x80, 0x01, 0x80};

TEST_F(LexiconStoreTest, TwoWordsInEveryForm) {
    void* lex = NewLexicon(engine_);
    ASSERT_TRUE(AddText(engine_, lex, "ab"));
    ASSERT_TRUE(AddText(engine_, lex, "b"));
    Bytes file;
    // The store compiles first.
    ASSERT_TRUE(Store(engine_, lex, 0, &file));
    EXPECT_EQ(State(engine_, lex), 2);
    EXPECT_EQ(file, kTwoWordsStream);

    // Big-endian: the header fields, L, n and the alphabet swap; bytes stay.
    ASSERT_TRUE(Store(engine_, lex, kBig, &file));
    const Bytes big = {0xFE, 0xCA, 0x02, 0x00, 0x00, 0x00, 0x00, 0x19, 0x02, 0x02, 0x00,
                       0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x02,
                       0x00, 0x2A, 0x00, 0x2C, 0x02, 0x00, 0x01, 0x01, 0x80, 0x01, 0x80};
    EXPECT_EQ(file, big);

    // Raw: layout 2, a 19-byte image: alphabet, offsets, labels with finals.
    ASSERT_TRUE(Store(engine_, lex, kRaw, &file));
    const Bytes raw = {0xCA, 0xFE, 0x00, 0x02, 0x21, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x01, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x2A, 0x00,
                       0x2C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x81, 0x81, 0x00};
    EXPECT_EQ(file, raw);
    EXPECT_EQ(StoreExact(lex, kRaw), raw);
    EXPECT_EQ(StoreExact(lex, 0), kTwoWordsStream);

    for (const Bytes* f : {&kTwoWordsStream, &big, &raw}) {
        void* back = LoadCopy(engine_, *f);
        ExpectWords(back, {{{42, 44}, {0, 0}}, {{44}, {0, 0}}}, ARC_LAYOUT_FLAGGED_LABEL);
        EXPECT_EQ(WalkWords(engine_, back), (std::vector<Codes>{{44}, {42, 44}}));
        qrReleaseResource(engine_, back);
    }
    qrReleaseResource(engine_, lex);
}

TEST_F(LexiconStoreTest, BinModelBlock) {
    const Bytes param = ParamBuilder(1).Bins(0.5f, 9.5f, -2.0f, 12).Pairs(2, 1.0f).bytes();
    void* lex = NewLexicon(engine_, param);
    ASSERT_TRUE(AddCodes(engine_, lex, {42, 44}, 7));
    Bytes file;
    ASSERT_TRUE(Store(engine_, lex, 0, &file));
    ASSERT_GE(file.size(), 9u + 6 + 38);
    EXPECT_EQ(file[9], LEXICON_HAS_BIN_MODEL | LEXICON_PACKED);
    // The bin block: three f32, the u16 count, then all three curve pairs
    // (the third at its defaults: offset 1.5, weight 0.15).
    Bytes block(file.begin() + 15, file.begin() + 15 + 38);
    ParamBuilder expected(0);
    expected.Bins(0.5f, 9.5f, -2.0f, 12).Pairs(2, 1.0f).F32(1.5f).F32(0.15f);
    EXPECT_EQ(block, Bytes(expected.bytes().begin() + 1, expected.bytes().end()));

    void* back = LoadCopy(engine_, file);
    ASSERT_NE(back, nullptr);
    const PackedArcTable* t = &Body(back)->automata[0];
    EXPECT_TRUE(t->hasValue1(engine_, t));
    EXPECT_FALSE(t->hasValue2(engine_, t));
    EXPECT_TRUE(TableWords(engine_, t) == (WordList{{{42, 44}, {7, 0}}}));
    ExpectSameModel(Body(lex), Body(back));
    qrReleaseResource(engine_, back);
    qrReleaseResource(engine_, lex);
}

TEST_F(LexiconStoreTest, EmptyLexiconIsNotStored) {
    void* lex = NewLexicon(engine_);
    Bytes file;
    EXPECT_EQ(kLexiconOps.storedSize(engine_, Body(lex), 0), 0xFFFFFFFFu);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_OPERATION);
    EXPECT_FALSE(Store(engine_, lex, 0, &file));
    EXPECT_TRUE(file.empty());
    qrReleaseResource(engine_, lex);
}

// A lexicon of no word still has its root: it stores and loads back.
TEST_F(LexiconStoreTest, LexiconWithoutWords) {
    void* lex = NewLexicon(engine_);
    ASSERT_TRUE(AddText(engine_, lex, ""));
    for (uint32_t flags : {0u, kRaw, kRaw | Budget(16)}) {
        Bytes file;
        ASSERT_TRUE(Store(engine_, lex, flags, &file));
        EXPECT_EQ(StoreExact(lex, flags), file);
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
            std::vector<uint8_t> storage;
            void* back = inPlace ? LoadInPlace(file, 3, &storage) : LoadCopy(engine_, file);
            if (inPlace && flags == 0) {
                EXPECT_EQ(back, nullptr);
                DrainErrors();
                continue;
            }
            ExpectWords(back, {}, flags & Budget(16) ? ARC_LAYOUT_SEGMENTED : ARC_LAYOUT_FLAGGED_LABEL);
            EXPECT_EQ(Body(back)->automata[0].alphabetSize, 0);
            qrReleaseResource(engine_, back);
        }
    }
    qrReleaseResource(engine_, lex);
}

TEST_F(LexiconStoreTest, BracketedFlagIsStored) {
    void* lex = NewLexicon(engine_);
    void* node = nullptr;
    ASSERT_TRUE(AddFrom(engine_, lex, &node, {953, 50, 953}));
    Bytes file;
    ASSERT_TRUE(Store(engine_, lex, 0, &file));
    EXPECT_EQ(file[9], LEXICON_PACKED | LEXICON_BRACKETED);
    void* back = LoadCopy(engine_, file);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Body(back)->bracketed, 1);
    qrReleaseResource(engine_, back);
    qrReleaseResource(engine_, lex);
}

// ---- Round trip ------------------------------------------------------------------------------

struct RoundTrip {
    const char* name;
    WordSpec words;
    uint32_t flags;
    uint32_t layout;  // of the loaded table
    bool large;       // fewer loads for the largest lexicons
};

const RoundTrip kRoundTrips[] = {
    {"few words, stream", {6, 3, 1, 3, 0, 1}, 0, ARC_LAYOUT_FLAGGED_LABEL, false},
    {"few words, raw", {6, 3, 1, 3, 0, 2}, kRaw, ARC_LAYOUT_FLAGGED_LABEL, false},
    {"one word", {1, 1, 1, 1, 0, 3}, kRaw, ARC_LAYOUT_FLAGGED_LABEL, false},
    {"bins, raw little-endian", {300, 20, 1, 6, 1, 4}, kRaw | kLittle, ARC_LAYOUT_FLAGGED_LABEL, false},
    {"classes, stream", {300, 20, 1, 6, 2, 5}, 0, ARC_LAYOUT_FLAGGED_LABEL, false},
    {"full model, raw big-endian", {300, 20, 1, 6, 3, 6}, kRaw | kBig, ARC_LAYOUT_FLAGGED_LABEL, false},
    {"full model, stream big-endian", {300, 20, 1, 6, 3, 7}, kBig, ARC_LAYOUT_FLAGGED_LABEL, false},
    {"layout 1: 200 codes", {400, 200, 1, 2, 0, 8}, kRaw, ARC_LAYOUT_BYTE_LABEL, false},
    {"layout 1, stream", {400, 200, 1, 2, 1, 9}, 0, ARC_LAYOUT_BYTE_LABEL, false},
    {"layout 5: 17-bit offsets", {90000, 26, 4, 4, 1, 10}, kRaw, ARC_LAYOUT_PACKED3, true},
    {"layout 5, big-endian", {90000, 26, 4, 4, 0, 11}, kRaw | kBig, ARC_LAYOUT_PACKED3, true},
    {"layout 6: 200 codes, 16-bit offsets", {34000, 200, 3, 3, 2, 12}, kRaw, ARC_LAYOUT_WORD, true},
    {"layout 6: 300000 words", {300000, 26, 4, 8, 0, 13}, kRaw, ARC_LAYOUT_WORD, true},
    {"layout 6: 300000 words, stream", {300000, 26, 4, 8, 0, 13}, 0, ARC_LAYOUT_WORD, true},
    {"layout 7: 300 codes", {500, 300, 1, 3, 0, 14}, kRaw, ARC_LAYOUT_WIDE, false},
    {"layout 7, stream big-endian", {500, 300, 1, 3, 2, 15}, kBig, ARC_LAYOUT_WIDE, false},
    {"layout 3: segments of 12", {2000, 20, 1, 5, 2, 16}, kRaw | Budget(64), ARC_LAYOUT_SEGMENTED,
     false},
    {"layout 3: budget 40", {1500, 20, 1, 5, 0, 17}, kRaw | Budget(40), ARC_LAYOUT_SEGMENTED,
     false},
    {"layout 3, big-endian", {1500, 20, 1, 5, 1, 18}, kRaw | kBig | Budget(100),
     ARC_LAYOUT_SEGMENTED, false},
    {"stream form with a budget", {1500, 20, 1, 5, 1, 19}, Budget(64), ARC_LAYOUT_SEGMENTED,
     false},
    {"stream form, a budget and 300 codes", {500, 300, 1, 3, 0, 20}, Budget(1024),
     ARC_LAYOUT_WIDE, false},
};

class LexiconRoundTrip : public LexiconStoreTest,
                         public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(LexiconRoundTrip, LoadsBackTheCompiledWords) {
    const RoundTrip& c = GetParam();
    const WordList words = MakeWords(c.words);
    void* lex = Build(words, c.words.model);
    ASSERT_NE(lex, nullptr);
    ASSERT_TRUE(TableWords(engine_, &Body(lex)->automata[0]) == words);

    Bytes file;
    ASSERT_TRUE(Store(engine_, lex, c.flags, &file)) << qrGetLastError(engine_);
    EXPECT_EQ(StoreExact(lex, c.flags), file);
    const bool raw = (c.flags & kRaw) != 0;
    EXPECT_EQ((file[9] & LEXICON_PACKED) != 0, !raw);
    const bool hostOrder = (c.flags & 3) != (BitUtil_hostIsBigEndian() ? kLittle : kBig);

    // By copy.
    void* copy = LoadCopy(engine_, file);
    ExpectWords(copy, words, c.layout);
    if (copy != nullptr) {
        if (c.words.model != 0) ExpectSameModel(Body(lex), Body(copy));
        qrReleaseResource(engine_, copy);
    }

    // In place, from buffers at offsets 0 to 3.
    for (size_t offset = 0; offset < 4; ++offset) {
        if (c.large && offset != 1) continue;
        std::vector<uint8_t> storage;
        void* mapped = LoadInPlace(file, offset, &storage);
        if (!hostOrder) {
            EXPECT_EQ(mapped, nullptr);
            EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_OPERATION);
            break;
        }
        if (!raw) {
            EXPECT_EQ(mapped, nullptr);
            EXPECT_EQ(qrGetLastError(engine_), QR_ERR_IO_FAILURE);
            break;
        }
        ExpectWords(mapped, words, c.layout, !c.large || offset == 1);
        if (mapped != nullptr) {
            EXPECT_TRUE(Body(mapped)->automata[0].mapped);
            if (c.words.model != 0) ExpectSameModel(Body(lex), Body(mapped));
            qrReleaseResource(engine_, mapped);
        }
    }
    qrReleaseResource(engine_, lex);
}

INSTANTIATE_TEST_SUITE_P(Cases, LexiconRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Loaded from the blocks that a store with a block size cut: every segment
// lies inside one block, so the table maps in place.
TEST_F(LexiconStoreTest, SegmentedImageLoadsFromBlocks) {
    const WordList words = MakeWords({3000, 20, 1, 6, 2, 21});
    void* lex = Build(words, 2);
    struct Blocks {
        std::vector<Bytes> list{1};
        static uint32_t Write(void* buffer, uint32_t size, void* user) {
            Blocks* b = static_cast<Blocks*>(user);
            if (size == 0) {
                b->list.emplace_back();
            } else {
                const uint8_t* p = static_cast<const uint8_t*>(buffer);
                b->list.back().insert(b->list.back().end(), p, p + size);
            }
            return size;
        }
    } out;
    ASSERT_TRUE(qrStoreResource(engine_, lex, Blocks::Write, &out, kRaw | Budget(100)));
    std::vector<const void*> blocks;
    std::vector<uint32_t> sizes;
    for (const Bytes& b : out.list) {
        if (b.empty()) continue;
        EXPECT_LE(b.size(), 100u);
        blocks.push_back(b.data());
        sizes.push_back(static_cast<uint32_t>(b.size()));
    }
    ASSERT_GT(blocks.size(), 10u);
    void* mapped = qrLoadResourceFromBlocks(engine_, blocks.data(), sizes.data(),
                                            static_cast<uint32_t>(blocks.size()));
    ExpectWords(mapped, words, ARC_LAYOUT_SEGMENTED);
    qrReleaseResource(engine_, mapped);
    qrReleaseResource(engine_, lex);
}

// A table whose arcs have more children than the stream form's count field
// holds is stored as a raw image, so that it loads back as it was.
TEST_F(LexiconStoreTest, WideFanOutFallsBackToRawImage) {
    WordList words{{{40}, {0, 0}}};
    for (uint16_t k = 0; k < 200; ++k) words.push_back({{40, static_cast<uint16_t>(41 + k)}, {0, 0}});
    void* lex = Build(words, 0);
    EXPECT_EQ(kPackedArcTableOps.streamSize(engine_, &Body(lex)->automata[0]), 0u);
    Bytes file;
    ASSERT_TRUE(Store(engine_, lex, 0, &file));
    EXPECT_EQ(file[9] & LEXICON_PACKED, 0);
    EXPECT_EQ(StoreExact(lex, 0), file);
    void* back = LoadCopy(engine_, file);
    ExpectWords(back, words, ARC_LAYOUT_BYTE_LABEL);
    qrReleaseResource(engine_, back);
    qrReleaseResource(engine_, lex);
}

// Words with two values but no class model (a version byte above 3 alone)
// are stored with an empty class block, so that their values load back.
TEST_F(LexiconStoreTest, WordClassesWithoutAModel) {
    params_.push_back({7});
    void* lex = NewLexicon(engine_, params_.back());
    ASSERT_NE(lex, nullptr);
    void* node = nullptr;
    ASSERT_TRUE(AddFrom(engine_, lex, &node, {42, 44}, 1, 5, 6));
    for (uint32_t flags : {0u, kRaw}) {
        Bytes file;
        ASSERT_TRUE(Store(engine_, lex, flags, &file));
        EXPECT_EQ(file[9] & ~LEXICON_PACKED, LEXICON_HAS_CLASS_MODEL);
        EXPECT_EQ(StoreExact(lex, flags), file);
        void* back = LoadCopy(engine_, file);
        ExpectWords(back, {{{42, 44}, {5, 6}}}, ARC_LAYOUT_FLAGGED_LABEL);
        if (back != nullptr) {
            EXPECT_EQ(Body(back)->classCount, 0);
            qrReleaseResource(engine_, back);
        }
    }
    qrReleaseResource(engine_, lex);
}

// A body whose model bits are 0x05 is the bin block followed by the class
// block; the class block's values win.
TEST_F(LexiconStoreTest, BinAndClassBlocks) {
    ParamBuilder bin(0);
    bin.Bins(1.0f, 2.0f, 3.0f, 4).Pairs(3, 0.0f);
    ParamBuilder cls = ClassParams(0, 1);
    cls.Pairs(9, 5.0f);
    BodyBuilder b;
    b.U8(LEXICON_HAS_BIN_MODEL | LEXICON_HAS_CLASS_MODEL | LEXICON_PACKED).U32(0).U8(1);
    b.Raw(Bytes(bin.bytes().begin() + 1, bin.bytes().end()));
    b.Raw(Bytes(cls.bytes().begin() + 1, cls.bytes().end()));
    // One word, code 42, bin 9, class 0: L 1, n 2, 1 offset bit.
    b.U16(1).U32(2).U8(1).U16(42).U8(1).U8(0).U8(0x80).U8(9).U8(0);
    void* back = LoadCopy(engine_, b.Chunk());
    ASSERT_NE(back, nullptr) << qrGetLastError(engine_);
    EXPECT_EQ(Body(back)->classCount, 1);
    EXPECT_EQ(Body(back)->binCount, 7);
    EXPECT_EQ(Body(back)->binCurve.offset[0], 5.0f);
    EXPECT_TRUE(TableWords(engine_, &Body(back)->automata[0]) == (WordList{{{42}, {9, 0}}}));
    qrReleaseResource(engine_, back);
}

// ---- What a load refuses ----------------------------------------------------------------------

// Bodies that no correct writer produces: each load fails with 6, leaks
// nothing and ends.
TEST_F(LexiconStoreTest, InvalidBodiesAreRefused) {
    auto plainHeader = [](uint8_t flags, uint32_t budget, uint8_t count) {
        BodyBuilder b;
        b.U8(flags).U32(budget).U8(count);
        return b;
    };
    struct Bad {
        const char* name;
        Bytes file;
    };
    std::vector<Bad> cases;
    cases.push_back({"no automaton", plainHeader(LEXICON_PACKED, 0, 0).Chunk()});
    cases.push_back({"no arc", plainHeader(LEXICON_PACKED, 0, 1).U16(1).U32(0).U8(1).U16(42).U8(1).Chunk()});
    cases.push_back({"arc count that wraps",
                     plainHeader(0, 0, 1).U16(1).U32(0xFFFFFFFF).U8(1).U16(42).Chunk()});
    cases.push_back({"arc count beyond the chunk",
                     plainHeader(0, 0, 1).U16(1).U32(0x40000000).U8(1).U16(42).Chunk()});
    cases.push_back({"offset bits beyond any layout",
                     plainHeader(0, 0, 1).U16(1).U32(2).U8(40).U16(42).Chunk()});
    cases.push_back({"budget below one arc",
                     plainHeader(0, 2, 1).U16(1).U32(2).U8(1).U16(42).U16(1).U16(1).U16(0).U8(0).U8(0x80).U8(0).Chunk()});
    // Layout 2 images of two arcs (root and one word): offsets, labels.
    auto image2 = [&](uint16_t o0, uint16_t o1, uint16_t o2, uint8_t l1) {
        return plainHeader(0, 0, 1).U16(1).U32(2).U8(1).U16(42).U16(o0).U16(o1).U16(o2).U8(0).U8(
            l1).U8(0);
    };
    cases.push_back({"label beyond the alphabet", image2(1, 1, 0, 0x81).Chunk()});
    cases.push_back({"arc that is its own child", image2(1, 0, 0, 0x80).Chunk()});
    cases.push_back({"children beyond the table", image2(1, 1, 5, 0x80).Chunk()});
    cases.push_back({"root without its first child", image2(2, 1, 0, 0x80).Chunk()});
    // Stream form: counts that do not add up; an offset of 0 (a cycle).
    cases.push_back({"stream counts do not add up",
                     plainHeader(LEXICON_PACKED, 0, 1).U16(1).U32(2).U8(1).U16(42).U8(2).U8(0).U8(0x80).Chunk()});
    cases.push_back({"stream arc that is its own child",
                     plainHeader(LEXICON_PACKED, 0, 1).U16(2).U32(3).U8(1).U16(42).U16(44).U8(0).U8(0).U8(2).U8(1).U8(0x80).Chunk()});
    // Model blocks whose arrays cannot be there.
    BodyBuilder wide = plainHeader(LEXICON_HAS_CLASS_MODEL | LEXICON_PACKED, 0, 1);
    wide.U16(0xFFFF).Raw(Bytes(14, 0)).Raw(Bytes(10, 0));
    cases.push_back({"class map beyond the chunk", wide.Chunk()});
    ParamBuilder unsorted = ClassParams(0, 2);
    unsorted.F32(0).F32(0).U16(0).Fill(4, 0).U32(0).U32(2).U32(1).U32(2).U8(0).U8(1);
    unsorted.U32(0).U32(0).U32(0).U32(0).F32(0).F32(0).U16(0).Pairs(15, 0.0f);
    BodyBuilder full = plainHeader(LEXICON_HAS_TRIGRAM_MODEL | LEXICON_PACKED, 0, 1);
    full.Raw(Bytes(unsorted.bytes().begin() + 1, unsorted.bytes().end()));
    full.U16(1).U32(2).U8(1).U16(42).U8(1).U8(0).U8(0x80).U8(1).U8(0);
    cases.push_back({"triple index out of order", full.Chunk()});
    ParamBuilder hugeM = ClassParams(0, 1);
    hugeM.F32(0).F32(0).U16(0).Fill(1, 0).U32(0).U32(0).U32(0xFFFFFFFF);
    BodyBuilder fullM = plainHeader(LEXICON_HAS_TRIGRAM_MODEL | LEXICON_PACKED, 0, 1);
    fullM.Raw(Bytes(hugeM.bytes().begin() + 1, hugeM.bytes().end()));
    cases.push_back({"second count that wraps", fullM.Chunk()});

    for (const Bad& bad : cases) {
        void* r = LoadCopy(engine_, bad.file);
        EXPECT_EQ(r, nullptr) << bad.name;
        EXPECT_EQ(qrGetLastError(engine_), QR_ERR_IO_FAILURE) << bad.name;
        DrainErrors();
        std::vector<uint8_t> storage;
        r = LoadInPlace(bad.file, 1, &storage);
        EXPECT_EQ(r, nullptr) << bad.name;
        EXPECT_EQ(qrGetLastError(engine_), QR_ERR_IO_FAILURE) << bad.name;
        DrainErrors();
        if (r != nullptr) qrReleaseResource(engine_, r);
        ExpectNoLeaks(engine_, startBytes_);
    }
}

// No lexicon holds a word longer than its 16-bit longest-word attribute can
// say, so no correct writer stores one: a table of one word of m codes
// loads and answers m for m = 0xFFFF, and is refused with 6 for m = 0x10000,
// in the stream form and as a raw image, by copy and in place.
TEST_F(LexiconStoreTest, AWordLongerThanTheLongestWordAttributeIsRefused) {
    auto chain = [](uint32_t m, bool packed) {
        BodyBuilder b;
        b.U8(packed ? LEXICON_PACKED : 0).U32(0).U8(1).U16(1).U32(m + 1).U8(1).U16(42);
        if (packed) {  // the root's child count, then a label and a count per arc
            b.U8(1);
            for (uint32_t i = 1; i < m; ++i) b.U8(0).U8(1);
            b.U8(0).U8(0x80);
        } else {  // layout 2: offsets, then labels, each with the sentinel
            for (uint32_t i = 0; i <= m; ++i) b.U16(1);
            b.U16(0);
            for (uint32_t i = 0; i < m; ++i) b.U8(0);
            b.U8(0x80).U8(0);
        }
        return b.Chunk();
    };
    for (bool packed : {true, false}) {
        for (uint32_t m : {0xFFFFu, 0x10000u}) {
            SCOPED_TRACE(std::string(packed ? "stream form, " : "image, ") + std::to_string(m));
            const Bytes file = chain(m, packed);
            std::vector<uint8_t> storage;
            for (int inPlace = 0; inPlace <= (packed ? 0 : 1); ++inPlace) {
                void* r = inPlace ? LoadInPlace(file, 1, &storage) : LoadCopy(engine_, file);
                if (m > 0xFFFF) {
                    EXPECT_EQ(r, nullptr);
                    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_IO_FAILURE);
                    DrainErrors();
                    continue;
                }
                ASSERT_NE(r, nullptr) << "error " << qrGetLastError(engine_);
                EXPECT_EQ(WordCount(engine_, r), 1u);
                EXPECT_EQ(Longest(engine_, r), m);
                qrReleaseResource(engine_, r);
            }
        }
    }
}

// Every cut of valid files, and every single-byte change of them, either
// loads (a table that every walk can cross) or fails; none crashes or hangs.
TEST_F(LexiconStoreTest, DamagedFilesNeverHang) {
    std::vector<Bytes> files;
    const WordList words = MakeWords({40, 6, 1, 4, 2, 31});
    void* lex = Build(words, 2);
    for (uint32_t flags : {0u, kRaw, kRaw | kBig, kRaw | Budget(24)}) {
        Bytes f;
        ASSERT_TRUE(Store(engine_, lex, flags, &f));
        files.push_back(f);
    }
    qrReleaseResource(engine_, lex);
    const WordList wide = MakeWords({60, 300, 1, 3, 0, 32});
    lex = Build(wide, 0);
    for (uint32_t flags : {0u, kRaw}) {
        Bytes f;
        ASSERT_TRUE(Store(engine_, lex, flags, &f));
        files.push_back(f);
    }
    qrReleaseResource(engine_, lex);

    auto tryLoad = [&](const Bytes& f) {
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
            std::vector<uint8_t> storage;
            void* r = inPlace ? LoadInPlace(f, 3, &storage) : LoadCopy(engine_, f);
            if (r != nullptr) {
                (void)WalkWords(engine_, r);
                (void)Longest(engine_, r);
                (void)TableWords(engine_, &Body(r)->automata[0]);
                qrReleaseResource(engine_, r);
            }
            DrainErrors();
        }
    };
    for (const Bytes& f : files) {
        for (size_t cut = 0; cut < f.size(); ++cut) tryLoad(Bytes(f.begin(), f.begin() + cut));
        for (size_t at = 9; at < f.size(); ++at) {
            for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(f[at] ^ 0x01), uint8_t(f[at] ^ 0x80)}) {
                Bytes g = f;
                g[at] = v;
                tryLoad(g);
            }
        }
    }
    ExpectNoLeaks(engine_, startBytes_);
}

// An image array that a block boundary cuts cannot be mapped.
TEST_F(LexiconStoreTest, ArrayAcrossBlocksIsRefused) {
    const WordList words = MakeWords({50, 10, 1, 4, 0, 41});
    void* lex = Build(words, 0);
    Bytes file;
    ASSERT_TRUE(Store(engine_, lex, kRaw, &file));
    qrReleaseResource(engine_, lex);
    // The arcs' offsets begin after the header (9 + 6), the automaton header
    // (7) and the alphabet (20 bytes).
    const size_t cut = 9 + 6 + 7 + 20 + 5;
    Bytes first(file.begin(), file.begin() + cut);
    Bytes second(file.begin() + cut, file.end());
    const void* blocks[] = {first.data(), second.data()};
    const uint32_t sizes[] = {static_cast<uint32_t>(first.size()),
                              static_cast<uint32_t>(second.size())};
    EXPECT_EQ(qrLoadResourceFromBlocks(engine_, blocks, sizes, 2), nullptr);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_IO_FAILURE);
}

// ---- Allocation failures ---------------------------------------------------------------------

// Every allocation of a store and of each load fails in turn: the call
// fails cleanly, leaks nothing, and the lexicon stays as it was.
TEST_F(LexiconStoreTest, EveryAllocationFailureOfStoreAndLoad) {
    const WordList words = MakeWords({200, 12, 1, 5, 3, 51});
    for (uint32_t flags : {0u, kRaw, kRaw | Budget(48)}) {
        void* lex = Build(words, 3);
        Bytes good;
        ASSERT_TRUE(Store(engine_, lex, flags, &good));
        const uint32_t before = BytesInUse(engine_);
        for (int64_t n = 1;; ++n) {
            Bytes file;
            FailAllocationAt(n);
            const bool ok = Store(engine_, lex, flags, &file);
            FailAllocationAt(0);
            if (ok) {
                EXPECT_EQ(file, good);
                EXPECT_GT(n, 1);
                break;
            }
            EXPECT_EQ(BytesInUse(engine_), before) << "store, allocation " << n;
            DrainErrors();
        }
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
            if (inPlace && flags == 0) continue;
            for (int64_t n = 1;; ++n) {
                std::vector<uint8_t> storage;
                FailAllocationAt(n);
                void* r = inPlace ? LoadInPlace(good, 2, &storage) : LoadCopy(engine_, good);
                FailAllocationAt(0);
                if (r != nullptr) {
                    EXPECT_TRUE(TableWords(engine_, &Body(r)->automata[0]) == words);
                    EXPECT_GT(n, 1);
                    qrReleaseResource(engine_, r);
                    break;
                }
                EXPECT_EQ(qrGetLastError(engine_), QR_ERR_OUT_OF_MEMORY) << "load, allocation " << n;
                DrainErrors();
                EXPECT_EQ(BytesInUse(engine_), before) << "load, allocation " << n;
            }
        }
        qrReleaseResource(engine_, lex);
    }
}

}  // namespace
