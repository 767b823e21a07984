// lexicon_helpers.h - building, walking, storing and loading lexicons
// through the programming interface, for the lexicon tests.
#ifndef QR_TESTS_LINGUISTIC_LEXICON_HELPERS_H
#define QR_TESTS_LINGUISTIC_LEXICON_HELPERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/linguistic/knowledge_resource.h"
#include "engine/linguistic/lexicon.h"
#include "engine/linguistic/packed_arc_table.h"
#include "tests/support/byte_streams.h"

namespace qrtest {

using Codes = std::vector<uint16_t>;
// A word's values: value 1 (its bin) and value 2 (its class).
using Values = std::pair<uint8_t, uint8_t>;
// Words with their values, sorted by their codes, each once.
using WordList = std::vector<std::pair<Codes, Values>>;

// Sorts a list by codes and keeps the first entry of each word.
inline WordList Normalized(WordList words) {
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    words.erase(std::unique(words.begin(), words.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                words.end());
    return words;
}

constexpr uint32_t kTyped = QR_KEY_TYPED | QR_TYPE_LEXICON;

inline Lexicon* Body(void* resource) {
    return static_cast<Lexicon*>(static_cast<KnowledgeResource*>(resource)->body);
}

inline void* NewLexicon(EngineHandle* engine, const Bytes& param = {}) {
    return qrCreateResource(engine, QR_TYPE_LEXICON, param.empty() ? nullptr : param.data(),
                            static_cast<uint32_t>(param.size()));
}

// Command 102: the codes, and with value1 >= 0 the bin byte after them.
inline bool AddCodes(EngineHandle* engine, void* lexicon, const Codes& codes, int value1 = -1) {
    Bytes arg(codes.size() * 2);
    std::memcpy(arg.data(), codes.data(), arg.size());
    if (value1 >= 0) arg.push_back(static_cast<uint8_t>(value1));
    return qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_WORD, arg.data(),
                                 static_cast<uint32_t>(arg.size()));
}

// Command 105 with 8-bit (mode 1, encoding 0) or UTF-8 (encoding 3) text.
inline bool AddText(EngineHandle* engine, void* lexicon, const std::string& text,
                    uint32_t encoding = 0) {
    TextDescriptor d{1, 0, encoding, text.data(), text.data() + text.size(), 0};
    return qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_ENTRY, &d, sizeof d);
}

// Command 1001; the node that the command wrote back comes out in *node.
inline bool AddFrom(EngineHandle* engine, void* lexicon, void** node, const Codes& codes,
                    uint8_t final = 1, uint8_t value1 = 0, uint8_t value2 = 0) {
    IncrementalAddRecord r{*node, codes.data(), static_cast<uint32_t>(codes.size()), final,
                           value1, value2};
    bool ok = qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_FROM_NODE, &r, sizeof r);
    *node = r.node;
    return ok;
}

inline bool Compile(EngineHandle* engine, void* lexicon) {
    return qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0);
}

inline uint8_t State(EngineHandle* engine, void* lexicon) {
    uint8_t v = 0xEE;
    EXPECT_EQ(1, qrGetProperty(engine, kTyped, QR_PROP_LEXICON_STATE, lexicon, &v));
    return v;
}
inline uint32_t WordCount(EngineHandle* engine, void* lexicon) {
    uint32_t v = 0xEEEEEEEE;
    EXPECT_EQ(4, qrGetProperty(engine, kTyped, QR_PROP_WORD_COUNT, lexicon, &v));
    return v;
}
inline uint16_t Longest(EngineHandle* engine, void* lexicon) {
    uint16_t v = 0xEEEE;
    EXPECT_EQ(2, qrGetProperty(engine, kTyped, QR_PROP_MAX_WORD_LENGTH, lexicon, &v));
    return v;
}

// Every word of a compiled lexicon through attributes 63 and 64, as engine
// codes (mode 0, 16-bit units), in walk order.
inline std::vector<Codes> WalkWords(EngineHandle* engine, void* lexicon) {
    std::vector<Codes> words;
    Codes room(4096);  // room for any word of the tests
    WordQueryRecord q{};
    q.mode = 0;
    q.valueWidth = 2;
    q.encoding = 1;
    uint32_t property = QR_PROP_FIRST_WORD;
    for (;;) {
        q.buffer = room.data();
        int32_t r = qrGetProperty(engine, kTyped, property, lexicon, &q);
        EXPECT_EQ(static_cast<int32_t>(sizeof q), r);
        if (r < 0 || q.cursor == nullptr) break;
        const uint16_t* end = static_cast<const uint16_t*>(q.end);
        words.emplace_back(static_cast<const uint16_t*>(room.data()), end);
        property = QR_PROP_NEXT_WORD;
    }
    return words;
}

// The walk's words, sorted.
inline std::vector<Codes> SortedWords(EngineHandle* engine, void* lexicon) {
    std::vector<Codes> w = WalkWords(engine, lexicon);
    std::sort(w.begin(), w.end());
    return w;
}

// Every word of a table with its values, in order, by a walk of its own
// over the arcs (so it also checks what the word walk does not show).
inline WordList TableWords(EngineHandle* engine, const PackedArcTable* t) {
    WordList words;
    struct Frame {
        uint32_t arc;
        uint32_t depth;  // codes of the path to the arc
    };
    std::vector<Frame> stack{{0, 0}};
    Codes path;
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        path.resize(f.depth);
        if (f.arc != 0) {
            path.back() = PackedArcTable_code(t, t->label(engine, t, f.arc));
            if (t->isFinal(engine, t, f.arc)) {
                words.emplace_back(path, Values{t->value1(engine, t, f.arc),
                                                t->value2(engine, t, f.arc)});
            }
        }
        uint32_t first = f.arc + t->offset(engine, t, f.arc);
        uint32_t end = f.arc + 1 + t->offset(engine, t, f.arc + 1);
        for (uint32_t c = end; c-- > first;) stack.push_back({c, f.depth + 1});
    }
    return words;
}

inline bool Store(EngineHandle* engine, void* lexicon, uint32_t flags, Bytes* out) {
    out->clear();
    return qrStoreResource(engine, lexicon, CollectBytes, out, flags);
}

inline void* LoadCopy(EngineHandle* engine, const Bytes& file) {
    ByteSource source(file);
    return qrLoadResource(engine, ByteSource::Read, &source);
}

// Builds a packed LexiconParams block (host order), field by field.
class ParamBuilder {
public:
    explicit ParamBuilder(uint8_t version) { bytes_.push_back(version); }
    ParamBuilder& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ParamBuilder& U16(uint16_t v) { return Put(&v, 2); }
    ParamBuilder& U32(uint32_t v) { return Put(&v, 4); }
    ParamBuilder& F32(float v) { return Put(&v, 4); }
    ParamBuilder& Fill(size_t n, uint8_t start) {
        for (size_t i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(start + i));
        return *this;
    }
    // The four bin fields.
    ParamBuilder& Bins(float low, float high, float zero, uint16_t count) {
        return F32(low).F32(high).F32(zero).U16(count);
    }
    // Curve pairs (offset, weight) with distinct values.
    ParamBuilder& Pairs(int count, float base) {
        for (int i = 0; i < count; ++i) F32(base + i).F32(base + i + 0.5f);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    ParamBuilder& Put(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    Bytes bytes_;
};

// A version-2 block over n classes up to the pair map, with distinct values.
inline ParamBuilder ClassParams(uint8_t version, uint16_t n) {
    ParamBuilder b(version);
    b.U16(n).Bins(-1.5f, 2.5f, 0.25f, 7).F32(-3.0f).F32(4.0f).U16(5).Fill(n, 1);
    b.F32(-2.0f).F32(6.0f).U16(9).Fill(static_cast<size_t>(n) * n, 3);
    return b;
}

// A version-3 block over 2 classes with M = 2 and K = 3.
inline ParamBuilder FullParams() {
    ParamBuilder b = ClassParams(3, 2);
    b.F32(-0.5f).F32(0.75f).U16(4).Fill(4, 7);            // backoff part
    b.U32(0).U32(1).U32(2);                                 // first[N + 1]
    b.U32(2).U8(0).U8(1);                                   // M, second[M]
    b.U32(0).U32(2).U32(3);                                 // secondFirst[M + 1]
    b.U32(3).U8(0).U8(1).U8(1);                             // K, third[K]
    b.F32(-1.0f).F32(1.0f).U16(3).U8(2).U8(1).U8(0);        // triple part
    return b;
}

// Model fields and arrays of two lexicons are the same.
inline void ExpectSameModel(const Lexicon* a, const Lexicon* b) {
    EXPECT_EQ(a->classCount, b->classCount);
    EXPECT_EQ(a->binLow, b->binLow);
    EXPECT_EQ(a->binHigh, b->binHigh);
    EXPECT_EQ(a->binZeroScore, b->binZeroScore);
    EXPECT_EQ(a->binCount, b->binCount);
    EXPECT_EQ(a->classLow, b->classLow);
    EXPECT_EQ(a->classHigh, b->classHigh);
    EXPECT_EQ(a->classBinCount, b->classBinCount);
    EXPECT_EQ(a->pairLow, b->pairLow);
    EXPECT_EQ(a->pairBinCount, b->pairBinCount);
    EXPECT_EQ(a->backoffLow, b->backoffLow);
    EXPECT_EQ(a->backoffBinCount, b->backoffBinCount);
    EXPECT_EQ(a->secondCount, b->secondCount);
    EXPECT_EQ(a->tripleCount, b->tripleCount);
    EXPECT_EQ(a->tripleHigh, b->tripleHigh);
    EXPECT_EQ(a->tripleBinCount, b->tripleBinCount);
    const size_t n = a->classCount;
    auto same = [](const void* x, const void* y, size_t bytes) {
        if (x == nullptr || y == nullptr) return x == y;
        return bytes == 0 || std::memcmp(x, y, bytes) == 0;
    };
    EXPECT_TRUE(same(a->classMap, b->classMap, n));
    EXPECT_TRUE(same(a->pairMap, b->pairMap, n * n));
    EXPECT_TRUE(same(a->backoffMap, b->backoffMap, n * n));
    EXPECT_TRUE(same(a->first, b->first, 4 * (n + 1)));
    EXPECT_TRUE(same(a->second, b->second, a->secondCount));
    EXPECT_TRUE(same(a->secondFirst, b->secondFirst, 4 * (a->secondCount + 1ull)));
    EXPECT_TRUE(same(a->third, b->third, a->tripleCount));
    EXPECT_TRUE(same(a->tripleBins, b->tripleBins, a->tripleCount));
    const CostCurveParams* ca[] = {&a->binCurve, &a->classCurve, &a->pairCurve, &a->backoffCurve,
                                   &a->tripleCurve};
    const CostCurveParams* cb[] = {&b->binCurve, &b->classCurve, &b->pairCurve, &b->backoffCurve,
                                   &b->tripleCurve};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(0, std::memcmp(ca[c], cb[c], sizeof(CostCurveParams))) << "curve " << c;
    }
}

}  // namespace qrtest

#endif  // QR_TESTS_LINGUISTIC_LEXICON_HELPERS_H
