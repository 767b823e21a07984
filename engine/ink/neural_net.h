// neural_net.h - the fixed-point neural network (service slot 34,
// NeuralNetOps) and its stored descriptions (service slot 35,
// NeuralNetHandleOps).
//
// A network has an input layer, an optional hidden layer with a tangent
// activation, and an output layer read through a logistic function or a
// softmax. It is evaluated in integers with H fraction bits (1 << H = 1.0),
// one or two input rows at a time. Entries 0-10 of NeuralNetOps set a
// NeuralNet record up and evaluate it (neural_net.cc); entries 11-22 read
// and write the stored form, the 0xFEA0 chunk, and the handles of slot 35
// load, store and describe it (neural_net_store.cc). Inside the engine only
// the handles call the evaluator; the run entries serve outside components
// that are given the service table.
//
// Layers. A layer of n units computes elements 1..n-1 of each row; element 0
// of a hidden row is the output layer's bias input (1 << H, set after the
// hidden pass), element 0 of an input row is the caller's. Every count is
// padded to a multiple of the alignment A; the pad elements start at zero
// and rows lie one stride apart. Each computed unit i has a 32-bit link word
// at position i - 1 of its layer's links: bits 0-21 the byte offset of its
// weights in the layer's weight block, bits 22-23 the weight kind, bits
// 24-31 an unsigned scale. Kind 0: one i16 weight per input element (the
// stride); kind 1: one i8 weight per input element, the sum times the
// scale; kind 2: a table of 16 i8 values, then one byte per two input
// elements (low nibble for the even one), over the unpadded count, the sum
// times the scale. A unit whose weights would not lie inside its layer's
// block (or of the kind 3 that no writer makes) contributes a sum of 0.
//
// Stored arrays (links, weights, divisors, sub-unit ends and indices) may
// lie in a caller's buffer at any address (a network loaded in place), so
// they are held as bytes and read through the accessors of bit_util.h; the
// input, hidden and output buffers are the record's or the caller's.
#ifndef QR_ENGINE_INK_NEURAL_NET_H
#define QR_ENGINE_INK_NEURAL_NET_H

#include "engine/core/engine.h"

struct BitSet;
struct StreamReader;
struct StreamWriter;

// The fields of a link word.
constexpr u32 NEURAL_NET_LINK_OFFSET_MASK = 0x3FFFFF;
constexpr u32 NEURAL_NET_LINK_KIND_SHIFT = 22;
constexpr u32 NEURAL_NET_LINK_SCALE_SHIFT = 24;

enum NeuralNetWeightKind : u32 {
    NEURAL_NET_WEIGHTS_I16 = 0,
    NEURAL_NET_WEIGHTS_I8 = 1,
    NEURAL_NET_WEIGHTS_Q4 = 2,
};

// A link word from its parts.
constexpr u32 NeuralNet_link(u32 offset, u32 kind, u32 scale) {
    return (offset & NEURAL_NET_LINK_OFFSET_MASK) | (kind & 3) << NEURAL_NET_LINK_KIND_SHIFT |
           (scale & 0xFF) << NEURAL_NET_LINK_SCALE_SHIFT;
}

// The table and code bytes of a kind-2 unit over n input elements.
constexpr u32 NeuralNet_q4Bytes(u32 n) { return 16 + (n + 1) / 2; }

// One candidate of the N-best softmax: output 0 marks a free node.
struct NBestNode {
    i32 score;
    i32 output;
    NBestNode* next;
};

// The best candidates of an N-best pass, in ascending score order from the
// head; capacity -1 means the network keeps no list.
struct NBestList {
    i32 capacity;
    i32 used;  // nodes taken from the array
    NBestNode* nodes;
    NBestNode* head;
};

// The dot products of one unit (the kind's wrapper): the sums of the
// layer input's rows (rowStride elements apart) against the unit's
// weights, n elements (the stride for kinds 0 and 1, the unpadded count for
// kind 2); rows that the row mask skips are not computed. unit counts the
// dot products of the current pass.
using NeuralNetDotFn = void (*)(EngineHandle* engine, const i16* input, const u8* weights, i32 n,
                                i32 rowStride, i32* sums, i32 unit, const u8* rowMask, u32 scale);

// The run-time record.
struct NeuralNet {
    u16 headerWord;  // carried, not interpreted
    u8 divisorsFlag;
    i16 rows;  // 1 or 2

    i16* inputs;
    i32 inputCount, inputPad, inputStride;
    u8* firstLinks;  // the hidden layer's, or the output layer's without one
    i32 firstWeightSize;
    u8* firstWeights;

    i16* hidden;  // NULL without a hidden layer
    i32 hiddenCount, hiddenPad, hiddenStride;
    u8* outputLinks;  // with a hidden layer
    i32 secondWeightSize;
    u8* secondWeights;

    // rows x outputStride values; may be the input buffer itself (see
    // NeuralNet_setup), so they are read and written through memcpy.
    i32* outputs;
    i32 outputCount, outputPad, outputStride;

    NBestList nbest;

    i32 subUnitIndexCount;
    u8* subUnitIndices;  // u16, 1-based positions in the output layer's links
    u8* subUnitEnds;     // u32 per output from output 1: the end of its group
    i32 subUnitCount, subUnitPad, subUnitStride;

    u8* divisors;  // i16 per output from output 1; NULL without the flag

    u16 fractionBits;  // H
    void* block;       // the one block setup allocated, or NULL

    i16 expShift;   // 2H - 4
    i32 expBias;    // 4 x 2^(2H)
    i32 expOffset;  // 287 x 2^(2H - 4): the raw score that lands on entry 351
    i16 tanhShift;     // 2H - 4
    i16 sigmoidShift;  // 2H - 5

    i32 rowSums[2];
    NeuralNetDotFn dot[3];  // by weight kind
    i16 alignment;
};

// The values a network is set up from: NeuralNet_setup's arguments.
struct NeuralNetLayout {
    u16 headerWord;
    u8 divisorsFlag;
    i16* inputs;
    i32 inputCount;  // -1 keeps the record's value, as for every count
    i32 firstWeightSize;
    const void* firstWeights;
    const void* firstLinks;
    i16* hidden;
    i32 hiddenCount;
    i32 secondWeightSize;
    const void* secondWeights;
    const void* outputLinks;
    i32* outputs;
    i32 outputCount;
    const void* divisors;
    u16 fractionBits;  // 0xFFFF keeps
    i16 rows;
    i16 alignment;      // -1 keeps
    i32 nbestCapacity;  // -1: no list
    i32 subUnitCount;
    i32 subUnitIndexCount;
    const void* subUnitIndices;
    const void* subUnitEnds;
};

// What setup provides from its block (NeuralNet_setupProviding); the
// public entry provides what its caller passes as NULL.
enum NeuralNetProvide : u32 {
    NEURAL_NET_PROVIDE_INPUTS = 1u << 0,
    NEURAL_NET_PROVIDE_HIDDEN = 1u << 1,
    NEURAL_NET_PROVIDE_OUTPUTS = 1u << 2,  // the outputs or the N-best nodes
    NEURAL_NET_PROVIDE_FIRST_WEIGHTS = 1u << 3,
    NEURAL_NET_PROVIDE_SECOND_WEIGHTS = 1u << 4,
    NEURAL_NET_PROVIDE_FIRST_LINKS = 1u << 5,
    NEURAL_NET_PROVIDE_OUTPUT_LINKS = 1u << 6,
    NEURAL_NET_PROVIDE_DIVISORS = 1u << 7,
    NEURAL_NET_PROVIDE_SUB_UNIT_ENDS = 1u << 8,
    NEURAL_NET_PROVIDE_SUB_UNIT_INDICES = 1u << 9,
    // What a stored network's load needs: its arrays, not its buffers.
    NEURAL_NET_PROVIDE_ARRAYS = 0x3F8,
};

// ---- Evaluation (neural_net.cc) -------------------------------------------------

// Entry 0. Stores the layout in the record and allocates, zero-filled and
// in one block, every buffer and array that it does not supply: with a
// hidden layer the first-layer links (hidden count - 1), inputs, first-layer
// weights, hidden buffer, output links (output count - 1) and second-layer
// weights; without one the inputs, first-layer links (output count - 1) and
// weights; the outputs (rows x stride) or, with an N-best capacity, the list
// nodes, unless the output buffer is supplied - and with a hidden layer and
// a caller's input buffer the outputs are that buffer, which must then hold
// rows x output stride 32-bit values; the divisors when flagged; the
// sub-unit indices and ends when there are sub-units. The row count is 1
// unless it is 2 (always 1 with a list); an alignment below 1 counts as 1.
// False only when the allocation fails (1 recorded; the block stays NULL).
bool NeuralNet_setup(EngineHandle* engine, NeuralNet* net, u16 headerWord, u8 divisorsFlag,
                     i16* inputs, i32 inputCount, i32 firstWeightSize, const void* firstWeights,
                     const void* firstLinks, i16* hidden, i32 hiddenCount, i32 secondWeightSize,
                     const void* secondWeights, const void* outputLinks, i32* outputs,
                     i32 outputCount, const void* divisors, u16 fractionBits, i16 rows,
                     i16 alignment, i32 nbestCapacity, i32 subUnitCount, i32 subUnitIndexCount,
                     const void* subUnitIndices, const void* subUnitEnds);

// NeuralNet_setup from a layout, providing exactly what provide names (the
// layout's pointers of everything else are taken as they are, NULL too).
bool NeuralNet_setupProviding(EngineHandle* engine, NeuralNet* net, const NeuralNetLayout& layout,
                              u32 provide);

// Converts as the hardware does: truncated toward zero, 0x80000000 for NaN
// and values outside 32 bits.
i32 NeuralNet_truncate(f32 value);

// Entry 1: frees the setup block and clears the pointer.
void NeuralNet_release(EngineHandle* engine, NeuralNet* net);

// The run entries (2-8) evaluate the rows that the row mask keeps (NULL, or
// one byte per row, non-zero skipping the row); each first runs the hidden
// pass when there is a hidden layer. They always answer true.
//
// Entry 2: the hidden pass alone (tanh of each hidden unit's sum), then
// element 0 of every hidden row = 1 << H.
bool NeuralNet_runHidden(EngineHandle* engine, NeuralNet* net, const u8* rowMask);
// Entries 3, 4: logistic outputs in units of 2^-15 (up to 32768); the
// selected form computes only the outputs whose byte of the output mask
// (byte k for output k + 1) is non-zero.
bool NeuralNet_runSigmoid(EngineHandle* engine, NeuralNet* net, const u8* rowMask);
bool NeuralNet_runSigmoidSelected(EngineHandle* engine, NeuralNet* net, const u8* outputMask,
                                  const u8* rowMask);
// Entries 5, 6: softmax probabilities (32768 = 1.0, at most 32767). With an
// N-best list the list receives the best candidates instead, and the
// selector is a BitSet (member k: output k + 1; NULL: every output);
// without one it is an output mask.
bool NeuralNet_runSoftmax(EngineHandle* engine, NeuralNet* net, const u8* rowMask);
bool NeuralNet_runSoftmaxSelected(EngineHandle* engine, NeuralNet* net, const void* selector,
                                  const u8* rowMask);
// Entries 7, 8: softmax over every output but e + 1, which gets a logistic
// of its raw score instead (0..32768).
bool NeuralNet_runSoftmaxExcept(EngineHandle* engine, NeuralNet* net, i32 excluded,
                                const u8* rowMask);
bool NeuralNet_runSoftmaxExceptSelected(EngineHandle* engine, NeuralNet* net, i32 excluded,
                                        const u8* outputMask, const u8* rowMask);
// Entries 9, 10: the first row divided by the divisors and by the sum,
// weighted by one minus output e + 1 (e = -1: none), then shifted to units
// of 2^-15; nothing without the divisors flag.
bool NeuralNet_normalizeOutputs(EngineHandle* engine, NeuralNet* net, i32 excluded);
bool NeuralNet_normalizeOutputsSelected(EngineHandle* engine, NeuralNet* net,
                                        const u8* outputMask, i32 excluded);

// Inserts (score, output) into the list, which keeps the capacity best
// scores in ascending order; a list without nodes keeps nothing.
void NBestList_insert(NBestList* list, i32 score, i32 output);

// Output o of row r (o counts from 0, element 0 included).
i32 NeuralNet_output(const NeuralNet* net, i32 row, i32 o);

// ---- Stored form (neural_net_store.cc) -------------------------------------------

constexpr u16 NEURAL_NET_FORMAT_VERSION = 513;
constexpr u16 NEURAL_NET_FIRST_VERSION = 512;  // without sub-units
constexpr u16 NEURAL_NET_STORED_ALIGNMENT = 4;

// The description of a stored network. It owns one block, or nothing when
// its arrays lie in a stream's buffer (loaded in place); NeuralNet records
// made from it borrow its arrays. The output count is what records made
// from it evaluate: a loaded description keeps the count its arrays were
// loaded with, which the output count may be lowered to and raised back to
// but never pass, and which a store writes.
struct NeuralNetDesc {
    u16 headerWord;
    u8 divisorsFlag;
    u16 fractionBits;
    i32 inputCount;
    i32 hiddenCount;  // 0: no hidden layer
    i32 outputCount;
    i32 subUnitCount;
    void* ownedBlock;
    u8* firstWeights;
    u8* secondWeights;
    u8* subUnitIndices;
    u8* subUnitEnds;
    u8* divisors;
    i16 alignment;  // 4
    i32 firstWeightSize;
    u8* firstLinks;
    i32 secondWeightSize;
    u8* outputLinks;
    i32 subUnitIndexCount;
    i32 loadedOutputCount;  // 0: a description the caller built, taken at its word
};

// A loaded network: state 0 empty, 1 live.
struct NeuralNetHandle {
    u32 state;
    NeuralNetDesc desc;
};

// Entry 11: the fixed fields of a body into a record: the divisors flag,
// alignment to 4, the header word (0 read as 128), the three counts, H, the
// two block sizes and, from version 513, the sub-unit index count and u.
bool NeuralNet_readHeader(EngineHandle* engine, NeuralNet* net, StreamReader* reader, u8 inPlace,
                          u16 version);
// Entry 12: the sub-unit ends, the weights, the divisors and the sub-unit
// indices, copied into the record's arrays.
bool NeuralNet_readArrays(EngineHandle* engine, NeuralNet* net, StreamReader* reader,
                          u16 version);
// Entry 13: the same arrays pointed into the reader's memory.
bool NeuralNet_mapArrays(EngineHandle* engine, NeuralNet* net, StreamReader* reader, u16 version,
                         u32 size, u8 alignFlag);
// Entry 14: 513.
u16 NeuralNet_version(EngineHandle* engine);
// Entry 15: the body size, counting three alignment bytes.
u32 NeuralNet_storedSize(EngineHandle* engine, NeuralNet* net);
// Entry 16: the body in the version-513 form.
bool NeuralNet_writeBody(EngineHandle* engine, NeuralNet* net, StreamWriter* writer);
// Entries 17-20: a body (of the chunk just begun, with its version and
// size) or a whole chunk into a description, by copy or in place. A stored
// network that cannot be valid records 6; a chunk of another tag records
// ERR_BAD_CHUNK_TAG. On failure the description is untouched and nothing
// stays allocated.
bool NeuralNet_load(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader, u16 version,
                    u32 size, u8 alignFlag);
bool NeuralNet_loadChunk(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                         u8 alignFlag);
bool NeuralNet_loadInPlace(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                           u16 version, u32 size, u8 alignFlag);
bool NeuralNet_loadChunkInPlace(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                                u8 alignFlag);
// Entry 21: the chunk size with its 8-byte header, 0 on failure.
u32 NeuralNet_chunkSize(EngineHandle* engine, NeuralNetDesc* desc);
// Entry 22: the description as one 0xFEA0 chunk in the writer's order.
bool NeuralNet_storeChunk(EngineHandle* engine, NeuralNetDesc* desc, StreamWriter* writer);

// Slot 34.
struct NeuralNetOps {
    bool (*setup)(EngineHandle* engine, NeuralNet* net, u16 headerWord, u8 divisorsFlag,
                  i16* inputs, i32 inputCount, i32 firstWeightSize, const void* firstWeights,
                  const void* firstLinks, i16* hidden, i32 hiddenCount, i32 secondWeightSize,
                  const void* secondWeights, const void* outputLinks, i32* outputs,
                  i32 outputCount, const void* divisors, u16 fractionBits, i16 rows,
                  i16 alignment, i32 nbestCapacity, i32 subUnitCount, i32 subUnitIndexCount,
                  const void* subUnitIndices, const void* subUnitEnds);
    void (*release)(EngineHandle* engine, NeuralNet* net);
    bool (*runHidden)(EngineHandle* engine, NeuralNet* net, const u8* rowMask);
    bool (*runSigmoid)(EngineHandle* engine, NeuralNet* net, const u8* rowMask);
    bool (*runSigmoidSelected)(EngineHandle* engine, NeuralNet* net, const u8* outputMask,
                               const u8* rowMask);
    bool (*runSoftmax)(EngineHandle* engine, NeuralNet* net, const u8* rowMask);
    bool (*runSoftmaxSelected)(EngineHandle* engine, NeuralNet* net, const void* selector,
                               const u8* rowMask);
    bool (*runSoftmaxExcept)(EngineHandle* engine, NeuralNet* net, i32 excluded,
                             const u8* rowMask);
    bool (*runSoftmaxExceptSelected)(EngineHandle* engine, NeuralNet* net, i32 excluded,
                                     const u8* outputMask, const u8* rowMask);
    bool (*normalizeOutputs)(EngineHandle* engine, NeuralNet* net, i32 excluded);
    bool (*normalizeOutputsSelected)(EngineHandle* engine, NeuralNet* net, const u8* outputMask,
                                     i32 excluded);
    bool (*readHeader)(EngineHandle* engine, NeuralNet* net, StreamReader* reader, u8 inPlace,
                       u16 version);
    bool (*readArrays)(EngineHandle* engine, NeuralNet* net, StreamReader* reader, u16 version);
    bool (*mapArrays)(EngineHandle* engine, NeuralNet* net, StreamReader* reader, u16 version,
                      u32 size, u8 alignFlag);
    u16 (*version)(EngineHandle* engine);
    u32 (*storedSize)(EngineHandle* engine, NeuralNet* net);
    bool (*writeBody)(EngineHandle* engine, NeuralNet* net, StreamWriter* writer);
    bool (*load)(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader, u16 version,
                 u32 size, u8 alignFlag);
    bool (*loadChunk)(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                      u8 alignFlag);
    bool (*loadInPlace)(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                        u16 version, u32 size, u8 alignFlag);
    bool (*loadChunkInPlace)(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                             u8 alignFlag);
    u32 (*chunkSize)(EngineHandle* engine, NeuralNetDesc* desc);
    bool (*storeChunk)(EngineHandle* engine, NeuralNetDesc* desc, StreamWriter* writer);
};

extern const NeuralNetOps kNeuralNetOps;

// ---- Description handles (neural_net_store.cc, slot 35) ---------------------------

// Zeroes the whole handle.
void NeuralNetHandle_clear(EngineHandle* engine, NeuralNetHandle* handle);
// A live handle frees its description's block and is cleared: its arrays
// are gone, so it is no longer live.
void NeuralNetHandle_release(EngineHandle* engine, NeuralNetHandle* handle);
// Read one network chunk into the handle (by copy, or in place: host order
// only, the arrays staying in the reader's memory); on success the handle
// is live and a description it held before is released. False: the handle
// is as it was.
bool NeuralNetHandle_load(EngineHandle* engine, NeuralNetHandle* handle, StreamReader* reader,
                          u8 alignFlag);
bool NeuralNetHandle_loadInPlace(EngineHandle* engine, NeuralNetHandle* handle,
                                 StreamReader* reader, u8 alignFlag);
// The chunk size of a live handle's network (0 when not live); its store
// (false with 3 when not live).
u32 NeuralNetHandle_storedSize(EngineHandle* engine, NeuralNetHandle* handle);
bool NeuralNetHandle_store(EngineHandle* engine, NeuralNetHandle* handle, StreamWriter* writer);
// Counts of the description, whatever the state.
i32 NeuralNetHandle_inputCount(EngineHandle* engine, NeuralNetHandle* handle);
i32 NeuralNetHandle_hiddenCount(EngineHandle* engine, NeuralNetHandle* handle);
// A live handle's output count = n, for n from 1 to the loaded count; any
// other n records 4 and leaves the count. The stored network keeps its
// loaded count.
void NeuralNetHandle_setOutputCount(EngineHandle* engine, NeuralNetHandle* handle, i32 n);
i32 NeuralNetHandle_outputCount(EngineHandle* engine, NeuralNetHandle* handle);
// The header word of a live handle, else 0.
u16 NeuralNetHandle_headerWord(EngineHandle* engine, NeuralNetHandle* handle);
// Sets a record up from a description with the caller's input and hidden
// buffers (NULL: provided), row count and N-best capacity.
bool NeuralNetHandle_create(EngineHandle* engine, NeuralNet* net, const NeuralNetDesc* desc,
                            i16* inputs, i16* hidden, i16 rows, i32 nbestCapacity);
// Copy count values into the first input row from element first (at most
// up to the row's stride); from floats, each times 2^H, truncated toward
// zero to 32 bits (0x80000000 when out of range, as the hardware converts)
// and kept to its low 16 bits.
void NeuralNet_setInputs(EngineHandle* engine, NeuralNet* net, i32 first, const i16* values,
                         i32 count);
void NeuralNet_setInputsFromFloats(EngineHandle* engine, NeuralNet* net, i32 first,
                                   const f32* values, i32 count);
// Zeroes a description.
void NeuralNetDesc_clear(EngineHandle* engine, NeuralNetDesc* desc);
// Load through a local handle and copy its description out when it is live.
bool NeuralNetDesc_load(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                        u8 alignFlag);
bool NeuralNetDesc_loadInPlace(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                               u8 alignFlag);
// Frees a bare description's block, if it owns one, and clears the pointer.
void NeuralNetDesc_freeBlock(EngineHandle* engine, NeuralNetDesc* desc);
// Output count = n when n is not 0, as for a handle (any count from 1 for
// a description the caller built).
void NeuralNetDesc_replaceOutputCount(EngineHandle* engine, NeuralNetDesc* desc, i32 n);

// Slot 35.
struct NeuralNetHandleOps {
    void (*clear)(EngineHandle* engine, NeuralNetHandle* handle);
    void (*release)(EngineHandle* engine, NeuralNetHandle* handle);
    bool (*load)(EngineHandle* engine, NeuralNetHandle* handle, StreamReader* reader,
                 u8 alignFlag);
    bool (*loadInPlace)(EngineHandle* engine, NeuralNetHandle* handle, StreamReader* reader,
                        u8 alignFlag);
    u32 (*storedSize)(EngineHandle* engine, NeuralNetHandle* handle);
    bool (*store)(EngineHandle* engine, NeuralNetHandle* handle, StreamWriter* writer);
    i32 (*inputCount)(EngineHandle* engine, NeuralNetHandle* handle);
    i32 (*hiddenCount)(EngineHandle* engine, NeuralNetHandle* handle);
    void (*setOutputCount)(EngineHandle* engine, NeuralNetHandle* handle, i32 n);
    i32 (*outputCount)(EngineHandle* engine, NeuralNetHandle* handle);
    u16 (*headerWord)(EngineHandle* engine, NeuralNetHandle* handle);
    bool (*create)(EngineHandle* engine, NeuralNet* net, const NeuralNetDesc* desc, i16* inputs,
                   i16* hidden, i16 rows, i32 nbestCapacity);
    void (*setInputs)(EngineHandle* engine, NeuralNet* net, i32 first, const i16* values,
                      i32 count);
    void (*setInputsFromFloats)(EngineHandle* engine, NeuralNet* net, i32 first,
                                const f32* values, i32 count);
    void (*descClear)(EngineHandle* engine, NeuralNetDesc* desc);
    bool (*descLoad)(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                     u8 alignFlag);
    bool (*descLoadInPlace)(EngineHandle* engine, NeuralNetDesc* desc, StreamReader* reader,
                            u8 alignFlag);
    void (*descFreeBlock)(EngineHandle* engine, NeuralNetDesc* desc);
    void (*descReplaceOutputCount)(EngineHandle* engine, NeuralNetDesc* desc, i32 n);
};

extern const NeuralNetHandleOps kNeuralNetHandleOps;

#endif  // QR_ENGINE_INK_NEURAL_NET_H
