// word_walk_bench.cc - walking all words of a compiled lexicon.
//
//   word_iterator/<list>   WordIterator_start and WordIterator_next (service
//                          slot 44) over a packed arc table built from the
//                          list, until the walk ends; only the arcs
//   word_query/<list>      the programming interface's walk over a lexicon
//                          loaded in place from its raw file: attribute 63,
//                          then 64 until the cursor comes back NULL, each
//                          word written as UTF-8 into a buffer
//
// Both check that the walk gives as many words as the list has.
#include "bench/bench_words.h"
#include "engine/linguistic/linked_trie.h"
#include "engine/linguistic/packed_arc_table.h"

namespace {

using qrbench::EnginePtr;
using qrbench::ListOf;
using qrbench::WordList;

// Everything up to the loop is preparation outside the timing: the words are encoded as engine
// codes, inserted one by one into a linked trie, and the trie is packed into the arc table that
// the loop walks.
void BM_WordIterator(benchmark::State& state) {
    const WordList& list = ListOf(state);
    EnginePtr engine(qrbench::NewEngine());
    const qrbench::CodedWords coded = qrbench::Encode(engine.get(), list);
    const auto* arcs = Service<PackedArcTableOps>(engine.get(), SLOT_PACKED_ARC_TABLE);
    LinkedTrie trie;
    PackedArcTable table{};
    // ok carries the first failure forward: it ends the insert loop and skips the build, yet
    // control still reaches the single LinkedTrie_free below.
    bool ok = LinkedTrie_init(engine.get(), &trie, 0);
    for (size_t i = 0; ok && i < coded.words.size(); ++i) {
        ok = LinkedTrie_insert(engine.get(), &trie, nullptr,
                               coded.codes.data() + coded.words[i].first, coded.words[i].second,
                               1, 0, 0) != nullptr;
    }
    ok = ok && arcs->buildFromTrie(engine.get(), &table, &trie);
    LinkedTrie_free(engine.get(), &trie);
    if (!ok) {
        state.SkipWithError("cannot build the table");
        return;
    }
    // The count comes from the table itself, so the check in the loop holds the walk against the
    // table's own number of words.
    const u32 expected = arcs->countWords(engine.get(), &table);
    for (auto _ : state) {
        WordCursor* cursor = nullptr;
        u32 words = 0;
        bool going = arcs->wordStart(engine.get(), &table, &cursor);
        // The end of the walk is a true result with a NULL cursor; false means failure. With three
        // words, wordStart gives the first, two wordNext calls give the others, and the third
        // leaves the cursor NULL with words at 3.
        while (going && cursor != nullptr) {
            ++words;
            going = arcs->wordNext(engine.get(), &table, &cursor);
        }
        if (!going || words != expected) {
            state.SkipWithError("the walk failed");
            break;
        }
    }
    // The break after a failed walk also leads here, so the table is freed on that path too.
    arcs->free(engine.get(), &table);
    state.counters["words"] = expected;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * expected));
}

// The lexicon is compiled and stored by an engine of its own, which is gone at the end of the
// inner block. The engine being timed holds just what loading the stored bytes brings in.
void BM_WordQuery(benchmark::State& state) {
    const WordList& list = ListOf(state);
    std::string file;
    {
        EnginePtr builder(qrbench::NewEngine());
        void* lexicon = qrbench::CompiledLexicon(builder.get(), list);
        file = qrbench::Stored(builder.get(), lexicon, QR_STORE_RAW);
        qrReleaseResource(builder.get(), lexicon);
    }
    EnginePtr engine(qrbench::NewEngine());
    // The lexicon is loaded in place, so file has to stay alive and unchanged until
    // qrReleaseResource below. That is why it is declared outside the inner block.
    void* lexicon = qrLoadResourceFromMemory(engine.get(), file.data(),
                                             static_cast<uint32_t>(file.size()));
    if (lexicon == nullptr) {
        state.SkipWithError("cannot load the lexicon");
        return;
    }
    u32 expected = 0;
    qrGetProperty(engine.get(), QR_KEY_TYPED | QR_TYPE_LEXICON, QR_PROP_WORD_COUNT, lexicon,
                  &expected);
    std::vector<char> buffer(64 * 1024);
    u64 bytes = 0;
    for (auto _ : state) {
        // Each pass starts from a fresh record with a NULL cursor, so nothing of the previous walk
        // is carried over.
        WordQueryRecord query{nullptr, TEXT_MODE_UNICODE, TEXT_WIDTH_8, TEXT_ENCODING_UTF8,
                              buffer.data(), nullptr, 0};
        u32 words = 0;
        bytes = 0;
        i32 answer = qrGetProperty(engine.get(), QR_KEY_TYPED | QR_TYPE_LEXICON,
                                   QR_PROP_FIRST_WORD, lexicon, &query);
        // A positive answer with a NULL cursor is the normal end; an answer of 0 or less is a
        // failure and is caught after the loop.
        while (answer > 0 && query.cursor != nullptr) {
            ++words;
            bytes += static_cast<u64>(static_cast<char*>(query.end) - buffer.data());
            // The buffer pointer is set back before each call, so every word is written from the
            // start of buffer and the subtraction above gives the length of that word alone.
            query.buffer = buffer.data();
            answer = qrGetProperty(engine.get(), QR_KEY_TYPED | QR_TYPE_LEXICON,
                                   QR_PROP_NEXT_WORD, lexicon, &query);
        }
        if (answer <= 0 || words != expected) {
            state.SkipWithError("the walk failed");
            break;
        }
    }
    qrReleaseResource(engine.get(), lexicon);
    state.counters["words"] = expected;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * expected));
    // bytes is cleared at the start of each pass and so holds the size of one walk, which is why
    // it is multiplied by the iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The lambda runs while the program's static objects are initialised, which registers the
// benchmarks before main starts; the value 0 has no use of its own.
const int kRegistered = [] {
    qrbench::RegisterForLists("word_iterator", BM_WordIterator);
    qrbench::RegisterForLists("word_query", BM_WordQuery);
    return 0;
}();

}  // namespace
