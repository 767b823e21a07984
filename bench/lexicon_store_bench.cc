// lexicon_store_bench.cc - storing a compiled lexicon and loading it back.
//
//   store/<list>/<form>      qrStoreResource of the compiled lexicon into
//                            memory; forms: stream (the default of
//                            wordforge) or raw (-r), each in host order (no
//                            flag), little-endian (-l) and big-endian (-b)
//   load_in_place/<list>     qrLoadResourceFromMemory of the raw host-order
//                            file, then qrReleaseResource; each iteration
//                            also copies the same bytes with memcpy, timed
//                            apart, so that memcpy_ms and in_place_per_memcpy
//                            (the load's time over the copy's) are measured
//                            side by side in the same run. The load's own
//                            time is the benchmark's time.
//   memcpy/<list>            a plain copy of the raw file's bytes into a
//                            buffer of the same size, alone
//   load_copy/<list>/<form>  qrLoadResource through a read callback over
//                            the stored bytes (stream or raw, host order),
//                            then qrReleaseResource
//
// Sizes: file_bytes is the stored resource's size.
#include "bench/bench_words.h"

namespace {

using qrbench::EnginePtr;
using qrbench::ListOf;
using qrbench::WordList;

enum Form { kStreamHost, kStreamLittle, kStreamBig, kRawHost, kRawLittle, kRawBig };
constexpr u32 kFormFlags[] = {
    QR_STORE_HOST_ORDER,
    QR_STORE_LITTLE_ENDIAN,
    QR_STORE_BIG_ENDIAN,
    QR_STORE_RAW,
    QR_STORE_RAW | QR_STORE_LITTLE_ENDIAN,
    QR_STORE_RAW | QR_STORE_BIG_ENDIAN,
};
constexpr const char* kFormNames[] = {"stream", "stream_le", "stream_be",
                                      "raw",    "raw_le",    "raw_be"};

// One compiled lexicon per list and engine, kept for the whole program.
struct Compiled {
    EnginePtr engine;
    void* lexicon = nullptr;
};

Compiled& CompiledFor(const benchmark::State& state) {
    static std::vector<Compiled> compiled(qrbench::Lists().size());
    Compiled& entry = compiled[static_cast<size_t>(state.range(0))];
    if (entry.lexicon == nullptr) {
        entry.engine.reset(qrbench::NewEngine());
        entry.lexicon = qrbench::CompiledLexicon(entry.engine.get(), ListOf(state));
    }
    return entry;
}

void BM_Store(benchmark::State& state) {
    Compiled& compiled = CompiledFor(state);
    const u32 flags = kFormFlags[state.range(1)];
    std::string bytes;
    bytes.reserve(qrbench::Stored(compiled.engine.get(), compiled.lexicon, flags).size());
    for (auto _ : state) {
        bytes.clear();
        if (!qrStoreResource(compiled.engine.get(), compiled.lexicon, qrbench::AppendTo, &bytes,
                             flags)) {
            state.SkipWithError("store failed");
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The raw host-order file of the list, 8-byte aligned.
const std::string& RawFile(const benchmark::State& state) {
    static std::vector<std::string> files(qrbench::Lists().size());
    std::string& file = files[static_cast<size_t>(state.range(0))];
    if (file.empty()) {
        Compiled& compiled = CompiledFor(state);
        file = qrbench::Stored(compiled.engine.get(), compiled.lexicon, QR_STORE_RAW);
    }
    return file;
}

void BM_LoadInPlace(benchmark::State& state) {
    qrbench::LoadInPlaceAgainstMemcpy(state, RawFile(state));
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& file = RawFile(state);
    std::string copy(file.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::ClobberMemory();
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

struct MemoryReader {
    const std::string* bytes;
    size_t at;
};

uint32_t ReadFrom(void* buffer, uint32_t size, void* user) {
    MemoryReader* reader = static_cast<MemoryReader*>(user);
    const size_t left = reader->bytes->size() - reader->at;
    const size_t n = size < left ? size : left;
    std::memcpy(buffer, reader->bytes->data() + reader->at, n);
    reader->at += n;
    return static_cast<uint32_t>(n);
}

void BM_LoadCopy(benchmark::State& state) {
    Compiled& compiled = CompiledFor(state);
    const std::string file =
        qrbench::Stored(compiled.engine.get(), compiled.lexicon, kFormFlags[state.range(1)]);
    EnginePtr engine(qrbench::NewEngine());
    for (auto _ : state) {
        MemoryReader reader{&file, 0};
        void* lexicon = qrLoadResource(engine.get(), ReadFrom, &reader);
        if (lexicon == nullptr) {
            state.SkipWithError("load failed");
            break;
        }
        qrReleaseResource(engine.get(), lexicon);
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

const int kRegistered = [] {
    for (int form = kStreamHost; form <= kRawBig; ++form) {
        qrbench::RegisterForLists("store", BM_Store, {form}, std::string("/") + kFormNames[form]);
    }
    const std::vector<qrbench::WordList>& lists = qrbench::Lists();
    for (size_t i = 0; i < lists.size(); ++i) {
        const std::vector<int64_t> args{static_cast<int64_t>(i)};
        benchmark::RegisterBenchmark(("load_in_place/" + lists[i].name).c_str(), BM_LoadInPlace)
            ->Args(args)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memcpy/" + lists[i].name).c_str(), BM_Memcpy)
            ->Args(args)
            ->Unit(benchmark::kMillisecond);
    }
    qrbench::RegisterForLists("load_copy", BM_LoadCopy, {kStreamHost}, "/stream");
    qrbench::RegisterForLists("load_copy", BM_LoadCopy, {kRawHost}, "/raw");
    return 0;
}();

}  // namespace
