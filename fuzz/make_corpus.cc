// make_corpus.cc - writes the seed corpora of the fuzz targets with the
// library itself: fuzz_make_corpus DIR writes DIR/<target>/<hash>.
//
// The load targets get RES files as the programs write them: subset
// knowledge as charforge builds it, lexicons as wordforge builds them and as
// the programming interface builds them with bin, class and full models,
// bracketed entries and general settings, single values, class bigram
// models and lexical units, in every byte order, in the
// stream form and as raw images of every storage layout (layouts 5 and 6,
// which only tables of more than 32768 arcs reach on their own, written
// from small tables with the offset width of their automaton header
// raised), and with block limits, and resource bundles of these kinds;
// load_blocks gets them cut into the writer's own blocks. The subset, lexicon and options targets get
// character lists, word lists and command lines in every charset and
// encoding, in their input formats; the codec target gets texts; the
// neural_net target gets network chunks as the network writer writes them;
// the ink_features target gets strokes (lines, a loop, crossings, dots, ink
// at the 16-bit limits, a scribble) under several parameter sets. The regex
// target gets definitions of every form of the expression syntax; the
// import target gets RES files of every kind with the names, frequencies
// and expressions it imports them under; the ludef target gets definition
// files with the files they import, resources among them, as the compiler
// and the programming interface write them.
// Every RES file written is loaded back first (by copy, and in place where
// it can be), so that a corpus never holds a file the engine refuses. The
// output depends on nothing but the library, so regenerating it gives the
// same files.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/bit_util.h"
#include "engine/core/chunk.h"
#include "engine/core/object_model.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/ink/neural_net.h"
#include "engine/linguistic/lexical_automaton.h"
#include "engine/linguistic/lexical_unit.h"
#include "engine/linguistic/lexicon.h"
#include "engine/linguistic/packed_arc_table.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/resource_checks.h"
#include "fuzz/unit_checks.h"
#include "tests/ink/net_builder.h"

namespace {

using namespace qrfuzz;
using Bytes = std::vector<uint8_t>;

std::string gRoot;

void MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Writes one seed, named by a 64-bit FNV hash of its bytes.
void Seed(const char* target, const Bytes& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    const std::string dir = gRoot + "/" + target;
    MakeDir(dir);
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A control byte c with StoreFlagsOf(c) == flags.
uint8_t ControlFor(uint32_t flags) {
    for (uint32_t c = 0; c < 256; ++c) {
        if (StoreFlagsOf(static_cast<uint8_t>(c)) == flags) return static_cast<uint8_t>(c);
    }
    std::fprintf(stderr, "no control byte stores with flags %u\n", flags);
    std::exit(1);
}

// ---- RES files ------------------------------------------------------------------

// The load_blocks form of a stored file: at most 16 blocks, the writer's
// blocks merged where there are more.
Bytes BlockSeed(const Bytes& file, std::vector<uint32_t> sizes) {
    while (sizes.size() > 16) {
        std::vector<uint32_t> merged;
        for (size_t i = 0; i < sizes.size(); i += 2) {
            merged.push_back(sizes[i] + (i + 1 < sizes.size() ? sizes[i + 1] : 0));
        }
        sizes = merged;
    }
    Bytes out{static_cast<uint8_t>(sizes.size() - 1)};
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        out.push_back(static_cast<uint8_t>(sizes[i]));
        out.push_back(static_cast<uint8_t>(sizes[i] >> 8));
    }
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// Checks that a stored file loads, then writes it to the three load
// targets.
void SeedFile(EngineHandle* engine, const Bytes& file, const std::vector<uint32_t>& blocks,
              bool inPlace) {
    std::vector<uint8_t> canonical;
    if (!CanonicalOfCopy(engine, file.data(), file.size(), &canonical)) {
        std::fprintf(stderr, "a stored file does not load back\n");
        std::exit(1);
    }
    if (inPlace && !CanonicalOfInPlace(engine, file.data(), file.size(), 0, &canonical)) {
        std::fprintf(stderr, "a stored file does not load back in place\n");
        std::exit(1);
    }
    Seed("load_callback", file);
    Seed("load_memory", file);
    Seed("load_blocks", BlockSeed(file, blocks));
}

// Stores a resource with every combination of byte order, raw images and
// block limit, and seeds what each store writes.
void SeedStores(EngineHandle* engine, void* resource) {
    for (uint32_t order : {0u, 1u, 2u}) {
        for (uint32_t raw : {0u, QR_STORE_RAW}) {
            for (uint32_t limit : {0u, 48u, 256u, 4096u}) {
                const uint32_t flags = order | raw | limit << QR_STORE_BLOCK_SHIFT;
                Sink sink;
                if (!Store(engine, resource, flags, &sink)) {
                    DrainErrors(engine);
                    continue;  // a block limit that a single write exceeds
                }
                SeedFile(engine, sink.bytes, sink.BlockSizes(),
                         UsableInPlace(engine, resource, flags, sink.bytes));
            }
        }
    }
}

void Release(EngineHandle* engine, void* resource) {
    FUZZ_CHECK(qrReleaseResource(engine, resource));
}

// ---- Resources ---------------------------------------------------------------------

void* SubsetFrom(EngineHandle* engine, const char* utf8) {
    void* subset = qrCreateResource(engine, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    FUZZ_CHECK(subset != nullptr);
    const TextDescriptor all{1, 0, 0, nullptr, nullptr, 0xBF};
    FUZZ_CHECK(qrSendResourceCommand(engine, subset, QR_CMD_SUBSET_DISABLE, &all, sizeof all));
    if (utf8 != nullptr) {
        const TextDescriptor text{1, 0, 3, utf8, utf8 + std::strlen(utf8), 0xBF};
        FUZZ_CHECK(qrSendResourceCommand(engine, subset, QR_CMD_SUBSET_ENABLE, &text, sizeof text));
    }
    return subset;
}

// A lexicon of UTF-8 words, as wordforge builds it.
void* LexiconOfWords(EngineHandle* engine, const std::vector<std::string>& words) {
    void* lexicon = qrCreateResource(engine, QR_TYPE_LEXICON, nullptr, 0);
    FUZZ_CHECK(lexicon != nullptr);
    for (const std::string& w : words) {
        const TextDescriptor text{1, 0, 3, w.data(), w.data() + w.size(), 0};
        FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_ENTRY, &text, sizeof text));
    }
    FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0));
    return lexicon;
}

// A lexicon of engine-code words (command 102).
void* LexiconOfCodes(EngineHandle* engine, const std::vector<Word>& words) {
    void* lexicon = qrCreateResource(engine, QR_TYPE_LEXICON, nullptr, 0);
    FUZZ_CHECK(lexicon != nullptr);
    for (const Word& w : words) {
        FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_WORD, w.data(),
                                         static_cast<uint32_t>(w.size() * 2)));
    }
    FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0));
    return lexicon;
}

// Packed LexiconParams blocks.
struct Params {
    Bytes bytes;
    void u8v(uint8_t v) { bytes.push_back(v); }
    void u16v(uint16_t v) { put(&v, 2); }
    void u32v(uint32_t v) { put(&v, 4); }
    void f32v(float v) { put(&v, 4); }
    void put(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void fill(size_t n, uint8_t seed) {
        for (size_t i = 0; i < n; ++i) u8v(static_cast<uint8_t>((seed + i * 7) % 5));
    }
    void curves(int count) {
        for (int i = 0; i < count * 3; ++i) {
            f32v(0.25f * static_cast<float>(i));
            f32v(0.125f + 0.0625f * static_cast<float>(i));
        }
    }
};

Params ModelParams(uint8_t version) {
    constexpr uint16_t n = 3;
    Params p;
    p.u8v(version);
    if (version >= 2) p.u16v(n);
    p.f32v(-2.0f);
    p.f32v(6.5f);
    p.f32v(0.5f);
    p.u16v(8);
    if (version >= 2) {
        p.f32v(-1.0f);
        p.f32v(4.0f);
        p.u16v(4);
        p.fill(n, 1);
        p.f32v(-3.0f);
        p.f32v(3.0f);
        p.u16v(6);
        p.fill(n * n, 2);
    }
    if (version == 3) {
        p.f32v(-4.0f);
        p.f32v(2.0f);
        p.u16v(5);
        p.fill(n * n, 3);
        const uint32_t first[n + 1] = {0, 1, 3, 4};  // M = 4
        for (uint32_t v : first) p.u32v(v);
        p.u32v(4);
        p.fill(4, 4);
        const uint32_t secondFirst[5] = {0, 2, 2, 3, 5};  // K = 5
        for (uint32_t v : secondFirst) p.u32v(v);
        p.u32v(5);
        p.fill(5, 0);
        p.f32v(-5.0f);
        p.f32v(1.0f);
        p.u16v(7);
        p.fill(5, 2);
    }
    p.curves(version == 1 ? 1 : version == 2 ? 3 : 5);
    return p;
}

// A lexicon with a model: words with their values through command 1001,
// one of them bracketed by code 953, and the general settings.
void* LexiconWithModel(EngineHandle* engine, const Params& params) {
    void* lexicon = qrCreateResource(engine, QR_TYPE_LEXICON, params.bytes.data(),
                                     static_cast<uint32_t>(params.bytes.size()));
    FUZZ_CHECK(lexicon != nullptr);
    const std::vector<Word> words = {{42, 44}, {42, 46, 48}, {953, 50, 953}, {44}, {60, 62, 42}};
    uint8_t value = 1;
    for (const Word& w : words) {
        IncrementalAddRecord record{nullptr, w.data(), static_cast<uint32_t>(w.size()), 1, value,
                                    static_cast<uint8_t>(value % 3)};
        FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_FROM_NODE, &record,
                                         sizeof record));
        ++value;
    }
    KnowledgeInfo info{};
    info.flags = 0x3F;
    std::strcpy(info.name, "seed lexicon");
    info.setting = 3;
    info.reservedPaths = 2;
    info.casingRulesDisabled = 1;
    info.costScale = 1.5f;
    info.pathLimit = 40;
    FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_SET_INFO, &info, sizeof info));
    FUZZ_CHECK(qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, nullptr, 0));
    return lexicon;
}

// Words over count distinct codes from first on: every code alone and in
// pairs, so that the alphabet has count codes.
std::vector<Word> WordsOver(uint16_t first, uint16_t count) {
    std::vector<Word> words;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t c = static_cast<uint16_t>(first + i);
        words.push_back({c});
        words.push_back({c, static_cast<uint16_t>(first + (i * 7) % count)});
    }
    return words;
}

// A lexicon's first table written as a raw image in the given layout, the
// automaton header's offset width raised to bits so that a loader picks
// that layout.
Bytes ForcedImage(EngineHandle* engine, void* lexicon, uint32_t layout, uint32_t bits, bool swap) {
    const Lexicon* body =
        static_cast<const Lexicon*>(static_cast<KnowledgeResource*>(lexicon)->body);
    const PackedArcTable* table = &body->automata[0];
    FUZZ_CHECK(PackedArcTable_chooseLayout(engine, table->alphabetSize, bits, 0) == layout);
    constexpr uint32_t kImageAt = 1 + 6 + 7;  // kind byte, body header, automaton header
    const uint32_t image = PackedArcTable_imageSize(engine, table, layout, QR_STORE_RAW, kImageAt);
    Sink sink;
    StreamWriter writer;
    FUZZ_CHECK(StreamWriter_init(engine, &writer, Sink::Write, &sink, 1024, 0));
    ChunkHeader chunk;
    FUZZ_CHECK(Chunk_beginWrite(engine, &chunk, &writer, CHUNK_TAG_KNOWLEDGE,
                                KNOWLEDGE_RESOURCE_VERSION, kImageAt + image, swap ? 1 : 0));
    FUZZ_CHECK(StreamWriter_write8A(engine, &writer, KNOWLEDGE_KIND_LEXICON));
    FUZZ_CHECK(StreamWriter_write8A(engine, &writer, 0));  // raw images, no model
    FUZZ_CHECK(StreamWriter_write32A(engine, &writer, 0));
    FUZZ_CHECK(StreamWriter_write8A(engine, &writer, 1));
    FUZZ_CHECK(StreamWriter_write16A(engine, &writer, table->alphabetSize));
    FUZZ_CHECK(StreamWriter_write32A(engine, &writer, table->arcCount));
    FUZZ_CHECK(StreamWriter_write8A(engine, &writer, bits));
    FUZZ_CHECK(PackedArcTable_writeImage(engine, table, layout, &writer, QR_STORE_RAW));
    FUZZ_CHECK(Chunk_endWrite(engine, &chunk, &writer));
    FUZZ_CHECK(StreamWriter_close(engine, &writer));
    return sink.bytes;
}

// A class bigram model from its stored body (host order): NT, NC, the class
// sizes, the cost rows and the members. No program builds one.
void* ClassBigramOf(EngineHandle* engine, uint8_t nt, uint8_t nc, const std::vector<uint8_t>& sizes,
                    const std::vector<uint16_t>& members) {
    Params body;
    body.u8v(KNOWLEDGE_KIND_CLASS_BIGRAM);
    body.u8v(1);
    body.u8v(nt);
    body.u8v(nc);
    for (uint8_t size : sizes) body.u8v(size);
    for (uint32_t i = 0; i < nc; ++i) body.u8v(static_cast<uint8_t>(i));
    while ((8 + body.bytes.size()) % 4 != 0) body.u8v(0);
    const uint32_t row = nt + nc + nc * nc;
    for (uint32_t i = 0; i < 3 * row; ++i) body.f32v(0.5f * static_cast<float>(i % 7) - 1.0f);
    for (uint16_t code : members) body.u16v(code);
    Params chunk;
    chunk.u16v(CHUNK_TAG_KNOWLEDGE);
    chunk.u16v(KNOWLEDGE_RESOURCE_VERSION);
    chunk.u32v(static_cast<uint32_t>(body.bytes.size()));
    chunk.put(body.bytes.data(), body.bytes.size());
    void* model = LoadCopy(engine, chunk.bytes.data(), chunk.bytes.size());
    FUZZ_CHECK(model != nullptr);
    return model;
}

// A lexical unit holding an automaton given record by record: each record's
// symbol, frequency byte, final flag and successors (record 0 the start).
struct UnitRecord {
    uint16_t symbol;
    int8_t frequency;
    uint8_t final;
    std::vector<uint32_t> successors;
};
void* LexicalUnitOf(EngineHandle* engine, const std::vector<uint16_t>& alphabet,
                    const std::vector<UnitRecord>& records, float scale) {
    void* unit = qrCreateResource(engine, QR_TYPE_LEXICAL_UNIT, nullptr, 0);
    FUZZ_CHECK(unit != nullptr);
    FUZZ_CHECK(qrSendResourceCommand(engine, unit, QR_CMD_SET_FREQUENCY_SCALE, &scale, 4));
    uint32_t total = 0;
    uint32_t largest = 0;
    for (const UnitRecord& r : records) {
        total += static_cast<uint32_t>(r.successors.size());
        largest = std::max(largest, static_cast<uint32_t>(r.successors.size()));
    }
    Params span;
    span.u32v(0);
    span.u32v(static_cast<uint32_t>(records.size()));
    span.u32v(total);
    span.u16v(static_cast<uint16_t>(alphabet.size()));
    const auto* cls = static_cast<const ClassDescriptor*>(
        engine->services->slot[SLOT_LEXICAL_AUTOMATON_CLASS].table);
    auto* a = static_cast<LexicalAutomaton*>(
        Object_createWithBytes(engine, cls, span.bytes.data(), static_cast<uint32_t>(span.bytes.size())));
    FUZZ_CHECK(a != nullptr);
    for (uint32_t i = 0; i < alphabet.size(); ++i) StoreU16At(a->alphabet, i, alphabet[i]);
    uint32_t next = 0;
    for (uint32_t i = 0; i < records.size(); ++i) {
        const UnitRecord& r = records[i];
        LexicalAutomaton_setState(a, i, {next, r.symbol, r.frequency, r.final});
        for (uint32_t successor : r.successors) LexicalAutomaton_setSuccessor(a, next++, successor);
    }
    LexicalAutomaton_setState(a, static_cast<uint32_t>(records.size()),
                              {next, LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 0});
    a->maxSuccessors = largest;
    static_cast<LexicalUnit*>(static_cast<KnowledgeResource*>(unit)->body)->automaton = a;
    return unit;
}

// A unit compiled from UTF-8 definitions {name, text, frequency}.
struct UnitDefinition {
    const char* name;
    const char* text;
    int8_t frequency;
};
void* CompiledUnit(EngineHandle* engine, const std::vector<UnitDefinition>& defs) {
    void* unit = NewUnit(engine);
    for (const UnitDefinition& d : defs) {
        const UnitText name{d.name, d.name + std::strlen(d.name)};
        const UnitText text{d.text, d.text + std::strlen(d.text)};
        FUZZ_CHECK(DefineIn(engine, unit, 0, 3, name, text, d.frequency));
    }
    FUZZ_CHECK(CompileUnit(engine, unit));
    return unit;
}

// Definitions of a few units: a repetition, references with frequencies
// and the special symbols.
const std::vector<std::vector<UnitDefinition>>& UnitDefinitions() {
    static const std::vector<std::vector<UnitDefinition>> defs = {
        {{"", "(ab|cd)+e?", 0}},
        {{"D", "[0-9]", 0}, {"N", "{D}+", 100}, {"", "{N}(.{N})?|%$", 0}},
    };
    return defs;
}

void SeedOtherKinds(EngineHandle* engine) {
    const uint16_t value = 0x1234;
    void* single = qrCreateResource(engine, QR_TYPE_SINGLE_VALUE, &value, 2);
    SeedStores(engine, single);
    Release(engine, single);

    void* empty = qrCreateResource(engine, QR_TYPE_CLASS_BIGRAM, nullptr, 0);
    SeedStores(engine, empty);
    Release(engine, empty);
    void* models[] = {ClassBigramOf(engine, 1, 0, {1}, {300}),
                      ClassBigramOf(engine, 1, 1, {2, 3}, {100, 101, 200, 201, 100}),
                      ClassBigramOf(engine, 2, 3, {1, 2, 2, 1, 3}, {40, 41, 42, 43, 44, 45, 46, 47, 48})};
    for (void* model : models) {
        SeedStores(engine, model);
        Release(engine, model);
    }

    // a, a*, a|b, the empty word, and a weighted automaton with a record
    // shared by two predecessors.
    struct UnitSeed {
        std::vector<uint16_t> alphabet;
        std::vector<UnitRecord> records;
        float scale;
    };
    const UnitSeed units[] = {
        {{42}, {{LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 0, {1}}, {0, 0, 1, {}}}, 1.0f},
        {{42}, {{LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 1, {1}}, {0, 0, 1, {1}}}, 1.0f},
        {{42, 44},
         {{LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 0, {1, 2}}, {0, 0, 1, {}}, {1, 0, 1, {}}},
         1.0f},
        {{}, {{LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 1, {}}}, 0.5f},
        {{42, 44, 46},
         {{LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 0, {1, 2}},
          {0, 64, 0, {3, 4}},
          {1, -64, 0, {3}},
          {2, 0, 1, {}},
          {1, 127, 1, {4, 3}}},
         2.0f},
    };
    for (const auto& u : units) {
        void* unit = LexicalUnitOf(engine, u.alphabet, u.records, u.scale);
        SeedStores(engine, unit);
        Release(engine, unit);
    }
    // Units as the compiler builds them.
    for (const auto& defs : UnitDefinitions()) {
        void* unit = CompiledUnit(engine, defs);
        SeedStores(engine, unit);
        Release(engine, unit);
    }
}

// Command 104 with one handle.
void AddTo(EngineHandle* engine, void* bundle, void* resource) {
    FUZZ_CHECK(qrSendResourceCommand(engine, bundle, QR_CMD_IMPORT_RESOURCE, &resource,
                                     sizeof resource));
}

// Bundles: empty, of one subset, of subsets whose bodies leave padding
// between them, with a lexicon and a member held twice, of the other kinds
// with a bundle added (its members), and one in the form of version 0x100,
// which has no padding.
void SeedBundles(EngineHandle* engine) {
    void* empty = qrCreateResource(engine, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0);
    SeedStores(engine, empty);

    void* none = qrCreateResource(engine, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    void* ab = SubsetFrom(engine, "ab");
    void* lexicon = LexiconOfWords(engine, {"the", "then", "a"});
    void* one = qrCreateResource(engine, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0);
    AddTo(engine, one, ab);
    SeedStores(engine, one);
    void* mixed = qrCreateResource(engine, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0);
    for (void* member : {none, ab, lexicon, none}) AddTo(engine, mixed, member);
    SeedStores(engine, mixed);

    const uint16_t value = 7;
    void* single = qrCreateResource(engine, QR_TYPE_SINGLE_VALUE, &value, 2);
    void* bigram = ClassBigramOf(engine, 1, 1, {2, 3}, {100, 101, 200, 201, 100});
    void* unit = LexicalUnitOf(
        engine, {42, 44},
        {{LEXICAL_NO_SYMBOL, LEXICAL_NO_FREQUENCY, 0, {1, 2}}, {0, 0, 1, {}}, {1, 0, 1, {}}}, 1.0f);
    void* kinds = qrCreateResource(engine, QR_TYPE_RESOURCE_BUNDLE, nullptr, 0);
    for (void* member : {single, bigram, unit, one}) AddTo(engine, kinds, member);
    SeedStores(engine, kinds);

    // Version 0x100: the sub-kind byte, the count and the members, unpadded.
    Bytes members;
    uint32_t size = 1 + 4;
    for (void* member : {none, ab}) {
        Sink alone;
        FUZZ_CHECK(Store(engine, member, QR_STORE_LITTLE_ENDIAN, &alone));
        members.insert(members.end(), alone.bytes.begin(), alone.bytes.end());
        size += static_cast<uint32_t>(alone.bytes.size()) - 8;
    }
    const Bytes old = Concat({{0xFA, 0xFE, 0x00, 0x01, static_cast<uint8_t>(size),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 24)},
                              {0x02, 0x02, 0x00, 0x00, 0x00},
                              members});
    SeedFile(engine, old, {static_cast<uint32_t>(old.size())}, !BitUtil_hostIsBigEndian());

    for (void* r : {empty, one, mixed, kinds, none, ab, lexicon, single, bigram, unit}) {
        Release(engine, r);
    }
}

void SeedResources(EngineHandle* engine) {
    // Subset knowledge: no rules, charforge's disable-all and a list.
    void* empty = qrCreateResource(engine, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    SeedStores(engine, empty);
    Release(engine, empty);
    for (const char* list : {static_cast<const char*>(nullptr), "ab",
                             "abcdefghijklmnopqrstuvwxyz\xc3\xa9\xc3\xa8\xe2\x82\xac"}) {
        void* subset = SubsetFrom(engine, list);
        SeedStores(engine, subset);
        Release(engine, subset);
    }

    // Lexicons as wordforge builds them.
    const std::vector<std::vector<std::string>> lists = {
        {"ab", "b"},
        {"the", "then", "there", "these", "they", "this", "those", "a", "an", "and"},
        {"caf\xc3\xa9", "na\xc3\xafve", "\xe2\x82\xac", "stra\xc3\x9f" "e"},
        {""},
    };
    for (const auto& list : lists) {
        void* lexicon = LexiconOfWords(engine, list);
        SeedStores(engine, lexicon);
        Release(engine, lexicon);
    }
    // Alphabets that pick layouts 2 (L <= 128), 1 (129-254) and 7 (255 and
    // more) as raw images, and a root of 130 children that the stream form
    // cannot hold.
    for (uint16_t count : {100, 200, 300}) {
        void* lexicon = LexiconOfCodes(engine, WordsOver(1000, count));
        SeedStores(engine, lexicon);
        Release(engine, lexicon);
    }
    std::vector<Word> wide;
    for (uint16_t c = 0; c < 130; ++c) wide.push_back({static_cast<uint16_t>(500 + c)});
    void* lexicon = LexiconOfCodes(engine, wide);
    SeedStores(engine, lexicon);
    Release(engine, lexicon);

    // Layouts 5 and 6 from a small table.
    lexicon = LexiconOfWords(engine, lists[1]);
    for (bool swap : {false, true}) {
        for (auto [layout, bits] : {std::pair{ARC_LAYOUT_PACKED3, 17u}, {ARC_LAYOUT_WORD, 18u}}) {
            const Bytes file = ForcedImage(engine, lexicon, layout, bits, swap);
            SeedFile(engine, file, {static_cast<uint32_t>(file.size())}, !swap);
        }
    }
    Release(engine, lexicon);

    // Models of every version, bracketed entries, general settings.
    static const Params kModels[] = {ModelParams(1), ModelParams(2), ModelParams(3)};
    for (const Params& params : kModels) {
        lexicon = LexiconWithModel(engine, params);
        SeedStores(engine, lexicon);
        Release(engine, lexicon);
    }
    SeedOtherKinds(engine);
}

// ---- Sources and command lines -------------------------------------------------------------

// Character and word lists: ASCII, windows-1252 bytes (with the euro sign
// 0x80, an undefined byte 0x81 and accented letters), UTF-8 with a mark,
// precomposed and combining accents, CR LF and lone CR line ends, blanks,
// and an invalid UTF-8 sequence.
const std::vector<Bytes>& Sources() {
    static const std::vector<Bytes> sources = {
        Text("ab\n"),
        Text("the\nthen\nthere\n  these  \nthey\r\nthis\rthose\n\na\nan\nand"),
        Text("caf\xe9\n\x80uro\nna\xefve\n\x81\n"),
        Text("\xef\xbb\xbf" "caf\xc3\xa9\r\ncafe\xcc\x81\r\n\xe2\x82\xac\r\nstra\xc3\x9f" "e\r\n"),
        Text("ok\n\xc3(\nlast\xf0\x9f\x98\x80"),
        Text("\t \n\n"),
        Text("A\0B\nab\0\n"),
    };
    return sources;
}

void SeedSources() {
    for (const Bytes& source : Sources()) {
        for (uint8_t selector = 0; selector < 4; ++selector) {
            Seed("subset", Concat({{selector}, source}));
            Seed("lexicon", Concat({{selector, ControlFor(0)}, source}));
        }
        Seed("subset", Concat({{static_cast<uint8_t>(2 | 4)}, source}));  // zero-ended UTF-8
        Seed("subset", Concat({{static_cast<uint8_t>(0 | 8)}, source}));  // small line buffer
    }
    // Store options in the lexicon target: both orders, raw images, block
    // limits, the general settings, a small line buffer.
    const Bytes& words = Sources()[1];
    for (uint32_t flags : {1u, 2u, QR_STORE_RAW, 1u | QR_STORE_RAW, QR_STORE_RAW | 48u << 3,
                           QR_STORE_RAW | 256u << 3, 1024u << 3, 2u | QR_STORE_RAW | 65536u << 3}) {
        Seed("lexicon", Concat({{2}, {ControlFor(flags)}, words}));
    }
    Seed("lexicon", Concat({{8}, {ControlFor(QR_STORE_RAW)}, words}));
    Seed("lexicon", Concat({{4 | 2}, {ControlFor(0)}, Sources()[3]}));
}

// Arguments separated by NUL bytes.
Bytes ArgumentBytes(const std::vector<const char*>& args) {
    Bytes out;
    bool first = true;
    for (const char* a : args) {
        if (!first) out.push_back(0);
        first = false;
        out.insert(out.end(), a, a + std::strlen(a));
    }
    return out;
}

Bytes Arguments(uint8_t table, const std::vector<const char*>& args) {
    return Concat({{table}, ArgumentBytes(args)});
}

void SeedCommandLines() {
    const std::vector<std::vector<const char*>> lines = {
        {"-bl", "x", "y"},        {"--enc=UTF-8", "a", "b"}, {"--enc", "UTF-8", "a", "b"},
        {"--ver"},                {"--verb", "a", "b"},      {"--help=3"},
        {"--charset"},            {"--charset", "-b"},       {"--charset", "-", "a", "b"},
        {"-x"},                   {"--nothing"},             {"--", "-b", "a"},
        {"-", "a"},               {"--help"},                {"--version"},
        {"-rvb", "--little-endian", "--charset=ISO-10646-UCS-4", "list.sk", "out.res"},
        {"--=x", "-", "--"},
    };
    for (uint8_t table = 0; table < 2; ++table) {
        for (const auto& args : lines) Seed("options", Arguments(table, args));
    }
    // A built table: six rows of letter, kind, long name and argument name
    // (see options_fuzz.cc), then arguments.
    const Bytes rows = {6, 'a', 0, 2, 0x10, 'b', 1, 3, 0x21, 'c', 2, 4, 0x32,
                        0, 1, 5, 0x03,    'd', 2, 12, 0x14, 0, 0, 15, 0x05};
    Seed("options", Concat({{2}, rows, ArgumentBytes({"-ab", "--he", "--ver=1", "-c", "x"})}));
    Seed("options", Concat({{2}, rows, ArgumentBytes({"--a=b", "-d", "--verbose", "--", "z"})}));
}

// A network chunk as the library writes it, in the host's order or the
// other one.
Bytes NetworkChunk(EngineHandle* engine, const qrtest::TestNet& t, bool swap) {
    NeuralNetDesc d = qrtest::DescOver(t);
    Sink sink;
    StreamWriter writer;
    FUZZ_CHECK(StreamWriter_init(engine, &writer, Sink::Write, &sink, 1024, 0));
    writer.swap = swap ? 1 : 0;
    FUZZ_CHECK(NeuralNet_storeChunk(engine, &d, &writer));
    FUZZ_CHECK(StreamWriter_close(engine, &writer));
    // It loads back.
    StreamReader reader;
    StreamReader_initMemory(engine, &reader, sink.bytes.data(),
                            sink.bytes.data() + sink.bytes.size());
    NeuralNetHandle handle{};
    FUZZ_CHECK(NeuralNetHandle_load(engine, &handle, &reader, 0));
    NeuralNetHandle_release(engine, &handle);
    return sink.bytes;
}

// Networks for the neural_net target: without and with a hidden layer,
// every weight kind, divisors and sub-units, one output, in both orders,
// each under several control bytes.
void SeedNetworks(EngineHandle* engine) {
    using qrtest::TestNet;
    const int8_t table[16] = {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<TestNet> nets = {qrtest::FlatNet(), qrtest::FullNet()};
    TestNet wide;
    wide.fractionBits = 13;
    wide.inputs = 9;
    wide.hidden = 3;
    wide.outputs = 6;
    wide.first.Q4(9, table, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 255).I16(12, {-32768, 32767});
    for (int o = 1; o < 6; ++o) wide.second.I8(4, {static_cast<int8_t>(o), -3}, 17);
    nets.push_back(wide);
    TestNet tiny;
    tiny.fractionBits = 3;
    tiny.hidden = 1;
    tiny.outputs = 1;
    nets.push_back(tiny);
    for (const TestNet& t : nets) {
        for (bool swap : {false, true}) {
            const Bytes chunk = NetworkChunk(engine, t, swap);
            for (uint8_t control : {0x00, 0x25, 0x4A, 0x9F}) {
                Seed("neural_net", Concat({{control}, chunk}));
            }
        }
    }
}

// Texts for the codec target: Thai clusters (a consonant, vowel signs and
// tone marks, some with no code of their own), ASCII, Latin, Devanagari
// and CJK among them, a cut-off sequence and stray bytes, in each control
// and room setting that the target reads.
void SeedTexts() {
    const std::vector<std::string> texts = {
        "\xE0\xB8\x81\xE0\xB8\xB4\xE0\xB8\x99\xE0\xB8\x82\xE0\xB9\x89\xE0\xB8\xB2\xE0\xB8\xA7 "
        "\xE0\xB8\x81\xE0\xB8\xB5\xE0\xB9\x88\xE0\xB8\x9B\xE0\xB8\xB1\xE0\xB9\x8A\xE0\xB8\x99",
        "abc \xE0\xB8\x97\xE0\xB8\xB3\xE0\xB8\x87\xE0\xB8\xB2\xE0\xB8\x99 def\n",
        "\xE0\xB8\xB4\xE0\xB9\x88\xE0\xB8\x81\xE0\xB8\xB4\xE0\xB9\x88\xE0\xB8\xB4",
        "caf\xC3\xA9 \xD0\x96\xD0\xB8 \xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE4\xB8\xAD\xE6\x96\x87",
        "\xE0\xB8\x81\xE0\xB8\xB4\xE0\xB8",
        "\xE0\xB8\x81\x80\xE0\xB8\xB4\xFF\xE0\xB9\x88",
    };
    const std::vector<std::pair<uint8_t, uint8_t>> settings = {
        {0, 255}, {4, 255}, {8, 255}, {0, 3}, {0, 0}, {2, 255}, {3, 255}};
    for (const std::string& text : texts) {
        for (const auto& [control, room] : settings) {
            Bytes seed = {control, room};
            seed.insert(seed.end(), text.begin(), text.end());
            Seed("codec", seed);
        }
    }
}

// The canonical stored form of a resource, released.
Bytes StoredAndReleased(EngineHandle* engine, void* resource) {
    const Bytes bytes = Canonical(engine, resource);
    Release(engine, resource);
    return bytes;
}

// RES files for the import and ludef targets: a lexicon, compiled units, a
// class bigram model, and kinds that cannot be imported.
std::vector<Bytes> ImportFiles(EngineHandle* engine) {
    std::vector<Bytes> files;
    files.push_back(StoredAndReleased(engine, LexiconOfWords(engine, {"the", "then", "there", "a", "an", "caf\xc3\xa9"})));
    for (const auto& defs : UnitDefinitions()) {
        files.push_back(StoredAndReleased(engine, CompiledUnit(engine, defs)));
    }
    files.push_back(StoredAndReleased(
        engine, CompiledUnit(engine, {{"W", "one|two", 25}, {"", "{W}( {W})*", 0}})));
    files.push_back(StoredAndReleased(
        engine, ClassBigramOf(engine, 1, 1, {2, 3}, {100, 101, 200, 201, 100})));
    files.push_back(StoredAndReleased(engine, SubsetFrom(engine, "ab")));
    const uint16_t value = 7;
    files.push_back(StoredAndReleased(engine, qrCreateResource(engine, QR_TYPE_SINGLE_VALUE, &value, 2)));
    return files;
}

// Definitions for the regex target (see regex_fuzz.cc for the control
// byte and the line format): every form of the syntax, names and
// frequencies, references, self-references and redefinitions, the errors
// of each step, in every text form.
void SeedExpressions() {
    const std::vector<std::string> texts = {
        "abc",
        "ab|c*\n",
        "DIGIT=[0-9]\nNUMBER/127={DIGIT}+\nX/25=(a|b)*c?\n{NUMBER}|{X}|%$",
        "A/10=a\nB/20=a\nM/30={A}|{B}\n{M}+x",
        "x=a\nx={x}b\nx={x}|c\ny={x}{x}\n{y}?",
        "[^a-c]|[-a]|[a-]|[a-c-e]|[]|[^]|[{]\n",
        ".*\\.{#0}{#8}",
        "W=one\nW={W}|two\nW={W}|thr\\.ee\n({W} )+",
        "L/-5=ab\nH/128=cd\n{L}|{H}",
        "1x=a\n_a1=b\n123=c\n{123}{_a1}",
        "(ab\na)\n[a\n{a\na\\\n{#9}\n{}\n()\n",
        "caf\xc3\xa9|na\xc3\xafve|\xe0\xb8\x81\xe0\xb8\xb4",
        "((a|b)(c|d))*(e|f)+g?h",
        "S=(a|b)*a(a|b)(a|b)(a|b)\n{S}",
    };
    for (const std::string& text : texts) {
        for (uint8_t control : {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x0C, 0x10, 0x13}) {
            Seed("regex", Concat({{control}, Text(text)}));
        }
    }
}

// Imports of every RES file (see import_fuzz.cc for the control byte and
// the layout): under each name, by copy and in place, with frequencies 0,
// 50 and the refused -128, alone and inside expressions.
void SeedImports(const std::vector<Bytes>& files) {
    struct Variant {
        uint8_t control;
        int8_t frequency;
        const char* expression;
    };
    const Variant variants[] = {
        {0, 0, ""},        {2, 0, ""},          {3, 0, ""},   {4, 50, "a{12}*|b"},
        {6, 0, "{R}"},     {0x18, 0, "x{R}+"},  {0x08, 0, ""}, {0, -128, ""},
        {2, 50, "({0}|c)"}, {0x11, -50, "{R}?{R}"},
    };
    for (const Bytes& file : files) {
        for (const Variant& v : variants) {
            Seed("import", Concat({{v.control, static_cast<uint8_t>(v.frequency)},
                                   Text(v.expression), {0}, file}));
        }
    }
}

// The ludef target's files joined by its separator; no part may hold it.
Bytes Files(const std::vector<Bytes>& parts) {
    Bytes out;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Bytes& p = parts[i];
        for (size_t k = 0; k + 1 < p.size(); ++k) FUZZ_CHECK(!(p[k] == 0x1E && p[k + 1] == 0x1E));
        if (i > 0) out.insert(out.end(), {0x1E, 0x1E});
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Definition files for the ludef target (see ludef_fuzz.cc for the control
// byte and the files): every statement form, directive and setting, the
// errors of each step, lists and resources read as the top file, and
// imports of every type found in every way (the importing file's
// directory, the -I and -R directories, a sub-directory), with the files
// they name; cyclic imports, files that are not there, a directory, and a
// name that leaves the folder.
void SeedDefinitions(const std::vector<Bytes>& resources) {
    const std::vector<std::pair<uint8_t, std::string>> files = {
        {0, "abc\n"},
        {0, "# a unit\nDIGIT = [0-9]\nNUMBER / high-frequency = {DIGIT}+\nX / 25 = (a|b)*c?\n"
            "{NUMBER}|{X}|%$\n"},
        {0, "@set frequency-scale 0.5\n@enable casing-rules\n@disable casing-rules\n"
            "@set reserved-recognition-paths 0.5\n@set recognition-path-limit 1\n"
            "@enable start-of-line\n= a=b\n"},
        {0, "W = @import string-list words\n@set charset \"UTF-8\"\n{W}|caf\xC3\xA9\n"},
        {1, "caf\xE9\n\x80\n"},
        {2, "X = caf\xC3\xA9\n{X}+\n"},
        {4, "a.b\nc\n\n*\n"},
        {8, "[a-z]+\n(ab|cd)\n"},
        {0, "/50 = x\n1a = x\n"},
        {0, "X / 101 = y\n"},
        {0, "(ab\n"},
        {0, "[^a-\n"},
        {0, "{nothing}\n"},
        {0, "a\\\n"},
        {0, "@import ludef x\n"},
        {0, "@set frequency-scale 0\n"},
    };
    for (const auto& [control, text] : files) Seed("ludef", Concat({{control}, Text(text)}));

    const Bytes& lexicon = resources[0];
    const Bytes& unit = resources[1];
    const std::vector<std::pair<uint8_t, std::vector<Bytes>>> sets = {
        // Every import type from the top file's directory.
        {0,
         {Text("A = @import ludef a\nW / 75 = @import string-list b\nR = @import regex-list c\n"
               "L / low-frequency = @import resource d\n{A}|{W}|{R}|{L}\n"),
          Text("x / 25 = ab+\n{x}c\n"), Text("one\ntwo\nthr.ee\n"), Text("[0-9]+\n(ab)*\n"),
          lexicon}},
        // The -I directory, a sub-directory whose file imports beside itself,
        // and the -R directory.
        {0,
         {Text("@import ludef e\nF = @import ludef sub/f\nH = @import resource h\n{F}|{H}+\n"),
          {}, {}, {}, {}, Text("E = e+\n"), Text("G = @import string-list g\n{E}|{G}\n"),
          Text("g\ngg\n"), unit}},
        // A file without extension, quoted names, a resource read as the
        // top file's import with a frequency.
        {2,
         {Text("@set charset \"UTF-8\"\nJ = @import string-list \"j\"\nD / 10 = @import resource "
               "\"d.res\"\n{J}{D}?\n"),
          {}, {}, {}, unit, {}, {}, {}, {}, Text("caf\xC3\xA9\nna\xC3\xAFve")}},
        // Cycles: the top file imports itself; a imports itself.
        {0, {Text("@import ludef top\n")}},
        {0, {Text("x\n@import ludef a\n"), Text("y\n@import ludef a.ludef\n")}},
        // Not there, a directory, leaving the folder.
        {0, {Text("@import ludef nothing\n")}},
        {0, {Text("@import regex-list sub\n")}},
        {0, {Text("@import ludef ../a\n"), Text("a\n")}},
        // Resources that cannot be imported, and one that is not a resource.
        {0, {Text("S = @import resource d\n{S}\n"), {}, {}, {}, resources[resources.size() - 2]}},
        {0, {Text("S = @import resource d\n{S}\n"), {}, {}, {}, Text("not a resource\n")}},
    };
    for (const auto& [control, parts] : sets) Seed("ludef", Concat({{control}, Files(parts)}));
    // Resources and lists given as the top file.
    Seed("ludef", Concat({{12}, unit}));
    Seed("ludef", Concat({{12}, lexicon}));
    Seed("ludef", Concat({{4}, Files({Text("a\nb\n")})}));
}

// Strokes for the ink_features target (see ink_features_fuzz.cc for the
// 22 parameter bytes): raw points under two parameter sets, steps under
// two others, one of which fails an allocation in each repeat and one of
// which prepare and init refuse.
void SeedInk() {
    using Stroke = std::vector<std::pair<int, int>>;
    auto raw = [](const std::vector<Stroke>& strokes) {
        Bytes out;
        for (const Stroke& s : strokes) {
            out.push_back(static_cast<uint8_t>(s.size()));
            for (auto [x, y] : s) {
                for (int v : {x, y}) {
                    out.push_back(static_cast<uint8_t>(v & 0xFF));
                    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
                }
            }
        }
        return out;
    };
    auto steps = [](const std::vector<Stroke>& strokes) {
        Bytes out;
        for (const Stroke& s : strokes) {
            out.push_back(static_cast<uint8_t>(s.size()));
            for (auto [dx, dy] : s) {
                out.push_back(static_cast<uint8_t>(dx));
                out.push_back(static_cast<uint8_t>(dy));
            }
        }
        return out;
    };
    const std::vector<std::vector<Stroke>> points = {
        {{{0, 0}, {200, 0}}},
        {{{0, 0}, {100, 100}, {100, 0}, {0, 100}}},
        {{{0, 50}, {100, 50}}, {{50, 0}, {50, 100}}},
        {{{5, 5}}, {{5, 5}, {5, 5}}, {}, {{90, 40}}},
        {{{-32768, -32768}, {32767, 32767}}, {{32767, -32768}, {-32768, 32767}}},
    };
    Stroke scribble, circle;
    for (int i = 0; i < 120; ++i) scribble.push_back({(i * 37) % 21 - 10, (i * 53) % 17 - 8});
    for (int i = 0; i < 24; ++i) circle.push_back({i < 6 ? 3 : (i < 12 ? -3 : (i < 18 ? -3 : 3)),
                                                   i < 6 ? 3 : (i < 12 ? 3 : (i < 18 ? -3 : -3))});
    const std::vector<std::vector<Stroke>> moves = {{scribble}, {circle, circle}, {{{0, 0}}}};
    const Bytes a = {0xFF, 0x0F, 10, 2, 2, 1, 1, 1, 1, 1, 50, 0, 40, 0,
                     0xF2, 0xFF, 28, 3, 3, 10, 0, 0};
    const Bytes b = {0xF1, 0xAF, 60, 3, 15, 2, 3, 3, 2, 0, 0xF6, 0xFF, 10, 0,
                     0x01, 0x1F, 38, 4, 2, 12, 0, 0};
    const Bytes c = {0xF0, 0x50, 0, 0xFE, 0, 0, 0, 3, 3, 1, 0, 0, 0, 0,
                     0x02, 0x20, 0, 0, 2, 0, 3, 4};
    const Bytes d = {0x0F, 0x00, 5, 2, 255, 0, 0, 0, 0, 1, 0, 0, 1, 0,
                     0x00, 0xF0, 5, 1, 1, 15, 0, 2};
    for (const auto& s : points) {
        Seed("ink_features", Concat({a, raw(s)}));
        Seed("ink_features", Concat({b, raw(s)}));
    }
    for (const auto& s : moves) {
        Seed("ink_features", Concat({c, steps(s)}));
        Seed("ink_features", Concat({d, steps(s)}));
    }
}

// Call sequences for the objects target (see objects_fuzz.cc): a
// recognizer given a classifier, a lexicon and a divisor takes a stroke
// and a text, runs with a progress routine, and its result is read and
// walked; in a plain engine, with the list and the graph doubles, on a
// pool, and with allocations failing on the way.
void SeedObjects() {
    const Bytes calls = {
        0, 0, 0,                 // create a recognizer (type 9)
        2, 0, 0, 2, 0, 2,        // attach the classifier and the lexicon
        6, 0, 3, 1, 2, 0,        // divisor 2
        8, 0, 4, 0, 1,           // a stroke of 5 points
        10, 0, 20, 0, 30, 0, 40, 0, 50, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0,
        11, 0, 1, 2, 0, 1, 2,    // a text of three class indexes
        13, 0, 1, 1, 0, 1, 1,    // a run with progress
        14, 0, 4, 0, 0, 0, 14, 0, 13, 0, 0, 0,
        15, 0, 8, 4, 0, 1,       // 303 into slot 0
        15, 0, 11, 0, 1, 1,      // 402 on it into slot 1
        15, 0, 9, 0, 15, 0, 10, 0,
        15, 0, 13, 1, 10, 1, 1,  // 404 through slot 1's cursor
        15, 0, 16, 4, 0, 1,      // advance slot 0
        15, 0, 4, 4, 1, 1,       // free slot 1
        16, 0, 1, 10, 9, 0, 0, 3, 0, 0, 1, 0,
    };
    for (uint8_t setup : {0x00, 0x01, 0x03, 0x17, 0x2B}) Seed("objects", Concat({{setup}, calls}));
    Bytes failing = {0x01};
    for (size_t i = 0; i < calls.size(); ++i) failing.push_back(calls[i]);
    // The run fails its third allocation, the stroke its first.
    failing[1 + 47] |= 0x80;
    failing.insert(failing.begin() + 1 + 48, 3);
    failing[1 + 15] |= 0x80;
    failing.insert(failing.begin() + 1 + 16, 1);
    Seed("objects", failing);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    gRoot = argv[1];
    MakeDir(gRoot);
    {
        Engine engine;
        FUZZ_CHECK(qrInstallExpressionCompiler(engine));
        SeedResources(engine);
        SeedNetworks(engine);
        SeedBundles(engine);
        const std::vector<Bytes> resources = ImportFiles(engine);
        SeedImports(resources);
        SeedDefinitions(resources);
    }
    SeedSources();
    SeedCommandLines();
    SeedTexts();
    SeedInk();
    SeedObjects();
    SeedExpressions();
    return 0;
}
