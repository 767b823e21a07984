// class_bigram.cc - the class bigram model: creation, its stored form (load
// by copy and in place, size, store) and its attributes (service slot 48).
// Its automaton view is class_bigram_view.cc.
//
// The model's counts are bytes (at most 255 classes of each kind, 255
// members a class), so its tables are small; they are made in two blocks,
// the table block (pointer arrays, then rows and byte arrays) and the member
// block. A model loaded in place points its rows and byte arrays into the
// caller's buffer, where they may sit at any address; the member codes are
// always copied, since the symbol map is built from them.
#include "engine/linguistic/class_bigram.h"

#include <cstring>
#include <initializer_list>

#include "engine/core/bit_util.h"
#include "engine/core/object_model.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/linguistic/automaton_view.h"
#include "engine/linguistic/knowledge_resource.h"

#ifndef QR_CLASS_BIGRAM_CREATOR_KEY
#error "QR_CLASS_BIGRAM_CREATOR_KEY is a build setting (CMake cache variable)"
#endif

const char kClassBigramCreatorKey[CLASS_BIGRAM_KEY_LENGTH + 1] = QR_CLASS_BIGRAM_CREATOR_KEY;
static_assert(sizeof(QR_CLASS_BIGRAM_CREATOR_KEY) == CLASS_BIGRAM_KEY_LENGTH + 1,
              "the class bigram creator key has 13 characters");

namespace {

const StreamReaderOps* Reader(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}
const StreamWriterOps* Writer(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}

ClassBigram* AsModel(void* body) { return static_cast<ClassBigram*>(body); }

// The size of the creation parameter that carries the key.
constexpr u32 kKeyParamSize = CLASS_BIGRAM_KEY_LENGTH + 1;

// The parameter's first 13 bytes against the key. The key holds no zero
// byte, so a zero byte in the parameter, which ends the comparison, can only
// end it as a mismatch.
bool KeyMatches(const void* param) {
    const u8* p = static_cast<const u8*>(param);
    for (u32 i = 0; i < CLASS_BIGRAM_KEY_LENGTH; ++i) {
        if (p[i] == 0 || p[i] != static_cast<u8>(kClassBigramCreatorKey[i])) return false;
    }
    return true;
}

// Entries of one context's rows: NT terminal, NC chained, NC x NC transitions.
u32 RowEntries(const ClassBigram* m) {
    const u32 nc = m->chainedClassCount;
    return m->terminalClassCount + nc + nc * nc;
}

u32 MemberCount(const ClassBigram* m) { return m->terminalMemberCount + m->chainedMemberCount; }

// Bytes of the three header bytes, the class sizes and the extra bytes.
u32 HeaderBytes(const ClassBigram* m) {
    return 3u + m->terminalClassCount + 2u * m->chainedClassCount;
}

// Points the rows of context c at row (W entries).
void SetRows(ClassBigram* m, u32 c, const u8* row) {
    m->terminalRows[c] = row;
    m->chainedRows[c] = row + 4u * m->terminalClassCount;
    m->transitionRows[c] = row + 4u * (m->terminalClassCount + m->chainedClassCount);
}

// Points the class sizes at sizes (NT + NC bytes).
void SetSizes(ClassBigram* m, const u8* sizes) {
    m->terminalSizes = sizes;
    m->chainedSizes = sizes + m->terminalClassCount;
}

// Counts the members of each kind from the class sizes.
void CountMembers(ClassBigram* m) {
    u32 terminal = 0;
    for (u32 i = 0; i < m->terminalClassCount; ++i) terminal += m->terminalSizes[i];
    u32 chained = 0;
    for (u32 i = 0; i < m->chainedClassCount; ++i) chained += m->chainedSizes[i];
    m->terminalMemberCount = terminal;
    m->chainedMemberCount = chained;
}

// Maps count elements in place; an empty array is never a failure.
bool Map(EngineHandle* engine, StreamReader* reader, u32 elementSize, u32 count, const u8** out) {
    *out = StreamReader_mapArray(engine, reader, elementSize, count);
    return *out != nullptr || count == 0;
}

bool Read(EngineHandle* engine, ClassBigram* m, StreamReader* reader, bool inPlace) {
    const StreamReaderOps* in = Reader(engine);
    u8 header[3];
    if (!in->read(engine, reader, header, 3)) return false;
    m->format = header[0];
    m->terminalClassCount = header[1];
    m->chainedClassCount = header[2];
    m->mapped = inPlace ? 1 : 0;
    const u32 nt = m->terminalClassCount;
    const u32 nc = m->chainedClassCount;
    const u32 w = RowEntries(m);

    // What the sizes and rows need at least, against the chunk, before the
    // tables are made.
    u32 bytes = 0;
    if (!StreamReader_checkArray(engine, reader, 1, nt + 2 * nc + 12 * w, &bytes)) return false;
    if (!ClassBigram_allocTables(engine, m)) return false;

    if (inPlace) {
        const u8* sizes = nullptr;
        if (!Map(engine, reader, 1, nt + nc, &sizes)) return false;
        SetSizes(m, sizes);
        if (!Map(engine, reader, 1, nc, &m->chainedExtra)) return false;
    } else {
        if (!in->read(engine, reader, const_cast<u8*>(m->terminalSizes), nt + nc)) return false;
        if (!in->read(engine, reader, const_cast<u8*>(m->chainedExtra), nc)) return false;
    }
    CountMembers(m);

    if (!in->align(engine, reader, 4)) return false;
    for (u32 c = 0; c < COST_CONTEXT_COUNT; ++c) {
        if (inPlace) {
            const u8* row = nullptr;
            if (!Map(engine, reader, 4, w, &row)) return false;
            SetRows(m, c, row);
        } else {
            void* row = const_cast<void*>(m->terminalRows[c]);
            if (!in->readElements(engine, reader, row, 4, w)) return false;
        }
    }

    const u32 members = MemberCount(m);
    if (!StreamReader_checkArray(engine, reader, 2, members, &bytes)) return false;
    if (!ClassBigram_allocMemberLists(engine, m)) return false;
    if (!in->readU16Array(engine, reader, m->memberBlock, members)) return false;

    m->stateSymbols =
        static_cast<u16*>(Mem(engine)->alloc(engine, 2u * (members + 1), 0, 0));
    if (m->stateSymbols == nullptr) return false;
    m->stateSymbols[0] = 0xFFFF;
    for (u32 i = 0; i < members; ++i) {
        const i32 id = SymbolSetService(engine)->intern(engine, &m->symbolMap, m->memberBlock[i]);
        if (id < 0) return false;
        m->stateSymbols[i + 1] = static_cast<u16>(id);
    }
    m->stateCount = members + 1;
    return true;
}

}  // namespace

bool ClassBigram_create(EngineHandle* engine, void* body, KnowledgeResource* owner,
                        const void* param, u32 size) {
    if (size != 0 && (size != kKeyParamSize || !KeyMatches(param))) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    ClassBigram* m = AsModel(body);
    std::memset(m, 0, sizeof *m);
    m->owner = owner;
    const ClassDescriptor* setClass =
        Service<ClassDescriptor>(engine, SLOT_SYMBOL_SET_CLASS);
    if (setClass == nullptr ||
        !Service<ObjectOps>(engine, SLOT_OBJECT_MODEL)->construct(engine, &m->symbolMap, setClass,
                                                                   nullptr)) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    owner->views = &kClassBigramView;
    return true;
}

void ClassBigram_destroy(EngineHandle* engine, void* body) {
    ClassBigram* m = AsModel(body);
    for (void* block : {m->tableBlock, static_cast<void*>(m->memberBlock),
                        static_cast<void*>(m->stateSymbols)}) {
        if (block != nullptr) Mem(engine)->free(engine, block);
    }
    m->tableBlock = nullptr;
    m->memberBlock = nullptr;
    m->stateSymbols = nullptr;
    m->stateCount = 0;
    SymbolSetService(engine)->fini(engine, &m->symbolMap);
}

bool ClassBigram_allocTables(EngineHandle* engine, ClassBigram* m) {
    const u32 nt = m->terminalClassCount;
    const u32 nc = m->chainedClassCount;
    const u32 w = RowEntries(m);
    const u32 pointers = 3 * COST_CONTEXT_COUNT;
    const u32 pointerBytes =
        static_cast<u32>(pointers * sizeof(const void*) + (nt + nc) * sizeof(u16*));
    const u32 size = m->mapped ? pointerBytes : pointerBytes + 12 * w + nt + 2 * nc;
    u8* block = static_cast<u8*>(Mem(engine)->alloc(engine, size, 0, 0));
    if (block == nullptr) return false;
    m->tableBlock = block;
    const void** rows = reinterpret_cast<const void**>(block);
    m->terminalRows = rows;
    m->chainedRows = rows + COST_CONTEXT_COUNT;
    m->transitionRows = rows + 2 * COST_CONTEXT_COUNT;
    u16** members = reinterpret_cast<u16**>(block + pointers * sizeof(const void*));
    m->terminalMembers = members;
    m->chainedMembers = members + nt;
    for (u32 i = 0; i < nt + nc; ++i) members[i] = nullptr;
    if (m->mapped) {
        for (u32 i = 0; i < pointers; ++i) rows[i] = nullptr;
        m->terminalSizes = m->chainedSizes = m->chainedExtra = nullptr;
        return true;
    }
    const u8* rowBytes = block + pointerBytes;
    for (u32 c = 0; c < COST_CONTEXT_COUNT; ++c) SetRows(m, c, rowBytes + 4u * w * c);
    const u8* sizes = rowBytes + 12u * w;
    SetSizes(m, sizes);
    m->chainedExtra = sizes + nt + nc;
    return true;
}

bool ClassBigram_allocMemberLists(EngineHandle* engine, ClassBigram* m) {
    const u32 members = MemberCount(m);
    m->memberBlock = static_cast<u16*>(Mem(engine)->alloc(engine, 2u * members, 0, 0));
    if (m->memberBlock == nullptr) return false;
    u16* next = m->memberBlock;
    for (u32 i = 0; i < m->terminalClassCount; ++i) {
        m->terminalMembers[i] = next;
        next += m->terminalSizes[i];
    }
    for (u32 i = 0; i < m->chainedClassCount; ++i) {
        m->chainedMembers[i] = next;
        next += m->chainedSizes[i];
    }
    return true;
}

bool ClassBigram_loadCopy(EngineHandle* engine, void* body, StreamReader* reader,
                          u16 /*version*/, u32 /*chunkSize*/) {
    return Read(engine, AsModel(body), reader, false);
}

bool ClassBigram_loadInPlace(EngineHandle* engine, void* body, StreamReader* reader,
                             u16 /*version*/, u32 /*chunkSize*/) {
    return Read(engine, AsModel(body), reader, true);
}

u32 ClassBigram_storedSize(EngineHandle* /*engine*/, void* body, u32 /*storeFlags*/) {
    const ClassBigram* m = AsModel(body);
    // The body starts at 1 modulo 4; the rows start at a multiple of 4.
    const u32 header = HeaderBytes(m);
    const u32 pad = (4 - (1 + header) % 4) % 4;
    return header + pad + 12 * RowEntries(m) + 2 * MemberCount(m);
}

bool ClassBigram_store(EngineHandle* engine, void* body, StreamWriter* writer,
                       u32 /*storeFlags*/) {
    const ClassBigram* m = AsModel(body);
    const StreamWriterOps* out = Writer(engine);
    const u32 nt = m->terminalClassCount;
    const u32 nc = m->chainedClassCount;
    if (!out->write8A(engine, writer, m->format) || !out->write8B(engine, writer, nt) ||
        !out->write8C(engine, writer, nc)) {
        return false;
    }
    if (m->tableBlock != nullptr) {
        if (!out->write(engine, writer, m->terminalSizes, nt) ||
            !out->write(engine, writer, m->chainedSizes, nc) ||
            !out->write(engine, writer, m->chainedExtra, nc)) {
            return false;
        }
    }
    if (!out->align(engine, writer, 4)) return false;
    if (m->tableBlock == nullptr) return true;
    for (u32 c = 0; c < COST_CONTEXT_COUNT; ++c) {
        if (!out->writeElements(engine, writer, m->terminalRows[c], 4, nt) ||
            !out->writeElements(engine, writer, m->chainedRows[c], 4, nc) ||
            !out->writeElements(engine, writer, m->transitionRows[c], 4, nc * nc)) {
            return false;
        }
    }
    return out->writeU16Array(engine, writer, m->memberBlock, MemberCount(m));
}

i32 ClassBigram_getAttribute(EngineHandle* engine, void* /*body*/, u32 key, u32 property,
                             void* out) {
    return KnowledgeResource_kindAttribute(engine, key, property, out, QR_TYPE_CLASS_BIGRAM,
                                           QR_TYPE_CLASS_BIGRAM, 3);
}

// Slot 48.
const ClassBigramOps kClassBigramOps = {
    ClassBigram_create,
    ClassBigram_destroy,
    ClassBigram_allocTables,
    ClassBigram_allocMemberLists,
    ClassBigram_loadCopy,
    ClassBigram_loadInPlace,
    ClassBigram_storedSize,
    ClassBigram_store,
    ClassBigram_getAttribute,
};
