// line_batch.cc - source lines sorted by bytes before they go to the
// lexicon (LineBatch).
#include "tools/wordforge/line_batch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Puts the first byte in the top eight bits and each later one below it, so an integer comparison
// of two keys orders lines as a byte comparison would: "ab" gives 0x6162000000000000, below "b" at
// 0x6200000000000000.
uint64_t KeyOf(const char* line, size_t length) {
    uint64_t key = 0;
    const size_t n = length < 8 ? length : 8;
    for (size_t i = 0; i < n; ++i) {
        // Without the unsigned char step, a byte from 0x80 up could sign-extend and set the bits
        // of the bytes before it.
        key |= static_cast<uint64_t>(static_cast<unsigned char>(line[i])) << (56 - 8 * i);
    }
    return key;
}

}  // namespace

bool LineBatch_init(LineBatch* batch, uint32_t maxLines, uint32_t maxBytes) {
    *batch = LineBatch{};
    if (maxLines == 0 || maxBytes == 0) return false;
    batch->bytes = static_cast<char*>(std::malloc(maxBytes));
    batch->entries = static_cast<LineBatchEntry*>(std::malloc(maxLines * sizeof(LineBatchEntry)));
    if (batch->bytes == nullptr || batch->entries == nullptr) {
        // One of the two allocations may have succeeded; free ignores the null one.
        LineBatch_free(batch);
        return false;
    }
    batch->maxLines = maxLines;
    batch->maxBytes = maxBytes;
    return true;
}

void LineBatch_free(LineBatch* batch) {
    std::free(batch->bytes);
    std::free(batch->entries);
    *batch = LineBatch{};
}

bool LineBatch_add(LineBatch* batch, const char* begin, const char* end) {
    const size_t length = static_cast<size_t>(end - begin);
    // byteCount never passes maxBytes, so the subtraction cannot wrap.
    if (batch->count >= batch->maxLines || length > batch->maxBytes - batch->byteCount) {
        return false;
    }
    if (length > 0) std::memcpy(batch->bytes + batch->byteCount, begin, length);
    const uint64_t key = KeyOf(begin, length);
    // Checking the neighbour is enough: while no key drops below the one before it, the whole
    // array ascends. Equal keys leave the flag alone.
    if (batch->count > 0 && key < batch->entries[batch->count - 1].key) batch->unordered = true;
    LineBatchEntry& entry = batch->entries[batch->count++];
    entry.key = key;
    entry.offset = batch->byteCount;
    entry.length = static_cast<uint32_t>(length);
    batch->byteCount += static_cast<uint32_t>(length);
    return true;
}

bool LineBatch_full(const LineBatch* batch) {
    return batch->count >= batch->maxLines || batch->byteCount >= batch->maxBytes;
}

void LineBatch_sort(LineBatch* batch) {
    if (!batch->unordered) return;
    batch->unordered = false;
    // Only entries move; their offsets still lead to the bytes, which stay in order of arrival.
    std::sort(batch->entries, batch->entries + batch->count,
              [](const LineBatchEntry& a, const LineBatchEntry& b) { return a.key < b.key; });
}

void LineBatch_line(const LineBatch* batch, uint32_t i, const char** begin, const char** end) {
    const LineBatchEntry& entry = batch->entries[i];
    *begin = batch->bytes + entry.offset;
    *end = *begin + entry.length;
}

// Later adds overwrite the old bytes, so bounds obtained from LineBatch_line must not be used
// after this.
void LineBatch_clear(LineBatch* batch) {
    batch->byteCount = 0;
    batch->count = 0;
    batch->unordered = false;
}
