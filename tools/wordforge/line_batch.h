// line_batch.h - source lines gathered so that wordforge can hand them to
// the lexicon in byte order (LineBatch).
//
// A lexicon's trie holds the set of its words: the order in which they are
// added changes no node, no value and no byte of the compiled file. It does
// change how fast they go in. Words added in sorted order walk the nodes the
// previous word left in the processor's caches; words in random order meet
// their nodes all over memory, once the trie has outgrown the caches, at a
// cache miss per step. So wordforge copies up to LINE_BATCH_MAX_LINES lines
// (or LINE_BATCH_MAX_BYTES of them) into a batch, sorts it by its first
// bytes and sends it in that order. The batch's memory is fixed and small beside the trie's.
//
// Entries carry the first eight bytes of their line as a big-endian key, so
// that the sort touches only the entry array.
#ifndef QR_TOOLS_WORDFORGE_LINE_BATCH_H
#define QR_TOOLS_WORDFORGE_LINE_BATCH_H

#include <cstddef>
#include <cstdint>

// wordforge's batches are full at this many lines or this many bytes of
// lines.
constexpr uint32_t LINE_BATCH_MAX_LINES = 262144;
constexpr uint32_t LINE_BATCH_MAX_BYTES = 4u << 20;

struct LineBatchEntry {
    uint64_t key;     // the line's first eight bytes, big-endian, zero-padded
    uint32_t offset;  // where the line starts in the batch's bytes
    uint32_t length;  // its length in bytes
};

struct LineBatch {
    char* bytes;               // maxBytes bytes
    LineBatchEntry* entries;   // maxLines entries
    uint32_t maxBytes;
    uint32_t maxLines;
    uint32_t byteCount;        // bytes taken
    uint32_t count;            // lines held
    bool unordered;            // some line's key is below the one before it
};

// Allocates room for maxLines lines of maxBytes bytes in all (both at least
// 1), empty. False when there is no memory (the batch is then empty and
// LineBatch_free does nothing harmful).
bool LineBatch_init(LineBatch* batch, uint32_t maxLines, uint32_t maxBytes);

// Frees the room.
void LineBatch_free(LineBatch* batch);

// Copies the line [begin, end) into the batch. False, with the batch
// unchanged, when the batch is full or has no room for the line's bytes;
// a line longer than maxBytes never fits.
bool LineBatch_add(LineBatch* batch, const char* begin, const char* end);

// True when no further line can be added.
bool LineBatch_full(const LineBatch* batch);

// Sorts the lines by their first eight bytes (unsigned; a shorter line as if
// padded with zero bytes). Lines that agree on them stay together, in no
// particular order: the order only has to keep shared prefixes together.
// A batch whose lines came in that order already is left as it is.
void LineBatch_sort(LineBatch* batch);

// The bounds of line i (in sorted order once sorted).
void LineBatch_line(const LineBatch* batch, uint32_t i, const char** begin, const char** end);

// Empties the batch, keeping its room.
void LineBatch_clear(LineBatch* batch);

#endif  // QR_TOOLS_WORDFORGE_LINE_BATCH_H
