// packed_arc_table_stream.cc - the stream form of a PackedArcTable: the
// portable, compact form that a lexicon stores by default.
//
// With W = 1 byte per field when the alphabet has fewer than 255 codes and
// W = 2 otherwise, in file order:
//   alphabet          2 L   the codes, u16 each
//   root child count  W     the number of children of arc 0
//   then for each arc i from 1 to n - 1:
//     label           W     the alphabet index (W = 1: 255 stands for 0xFFFF)
//     count and final W     W = 1: bits 0-6 child count, bit 7 final;
//                           W = 2: bits 0-14 child count, bit 15 final
//     value 1         1     only on a final arc of a table with value 1
//     value 2         1     only on a final arc of a table with value 2
// Multi-byte fields go through the stream's typed values (its byte order).
// The arc count, L and the value arrays are not in the form: the lexicon's
// stored form gives them.
//
// The count field holds at most 127 (W = 1) or 32767 (W = 2) children; a
// table with a wider arc is never written in this form (streamSize answers
// 0, writeStream fails with QR_ERR_TABLE_FULL), so that no file holds
// counts that read back as other words.
#include <cstring>

#include "engine/core/bit_util.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/linguistic/packed_arc_table.h"

namespace {

struct StreamGeometry {
    u32 width;       // W
    u32 maxChildren; // largest child count of arcs 1 to n - 1
    u32 maxRoot;     // largest child count of the root
};

StreamGeometry GeometryOf(const PackedArcTable* table) {
    if (table->alphabetSize < 255) {
        return StreamGeometry{1, 0x7Fu, 0xFFu};
    }
    return StreamGeometry{2, 0x7FFFu, 0xFFFFu};
}

// The child count of arc i: first(i + 1) - first(i), or -1 when the
// first-child indexes decrease there (not a table).
template <typename Reader>
i64 ChildCount(const Reader& arcs, u32 i) {
    i64 first = static_cast<i64>(i) + arcs.offset(i);
    i64 next = static_cast<i64>(i) + 1 + arcs.offset(i + 1);
    return next >= first ? next - first : -1;
}

// Whether every child count fits its field; counts the final arcs 1 to
// n - 1 on the way.
bool StreamFits(EngineHandle* engine, const PackedArcTable* table, u64* finals) {
    const StreamGeometry g = GeometryOf(table);
    return PackedArcTable_withReader(engine, table, [&](const auto& arcs) {
        *finals = 0;
        i64 root = ChildCount(arcs, 0);
        if (root < 0 || root > g.maxRoot) {
            return false;
        }
        u64 count = 0;
        bool fits = true;
        for (u32 i = 1; i < table->arcCount; ++i) {
            const i64 children = ChildCount(arcs, i);
            fits &= children >= 0 && children <= static_cast<i64>(g.maxChildren);
            count += arcs.isFinal(i) ? 1u : 0u;
        }
        *finals = count;
        return fits;
    });
}

bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
}

// The bytes of the stream form, gathered in a buffer of the stack and
// handed to the writer a buffer at a time: the same bytes, in the chunk's
// byte order, that one typed write per field gives. Used when the writer
// cuts no blocks (a block limit makes the cut points depend on the size of
// each write, so the fields then go out one write each).
class StreamBytes {
public:
    StreamBytes(EngineHandle* engine, StreamWriter* writer, bool swap)
        : engine_(engine), writer_(writer), swap_(swap) {}

    bool byte(u32 value) {
        if (used_ == sizeof buffer_ && !flush()) {
            return false;
        }
        buffer_[used_++] = static_cast<u8>(value);
        return true;
    }
    bool word(u32 value) {
        if (used_ + 2 > sizeof buffer_ && !flush()) {
            return false;
        }
        u16 v = static_cast<u16>(value);
        if (swap_) {
            BitUtil_swap16(&v);
        }
        std::memcpy(buffer_ + used_, &v, 2);
        used_ += 2;
        return true;
    }
    bool flush() {
        const StreamWriterOps* out = Service<StreamWriterOps>(engine_, SLOT_WRITER);
        const u32 n = used_;
        used_ = 0;
        return n == 0 || out->write(engine_, writer_, buffer_, n);
    }

private:
    EngineHandle* engine_;
    StreamWriter* writer_;
    bool swap_;
    u32 used_ = 0;
    u8 buffer_[4096];
};

// One typed write per field, through the stream writer's entries.
class StreamFields {
public:
    StreamFields(EngineHandle* engine, StreamWriter* writer)
        : engine_(engine), writer_(writer), out_(Service<StreamWriterOps>(engine, SLOT_WRITER)) {}
    bool byte(u32 value) { return out_->write8A(engine_, writer_, value); }
    bool word(u32 value) { return out_->write16A(engine_, writer_, value); }
    bool flush() { return true; }

private:
    EngineHandle* engine_;
    StreamWriter* writer_;
    const StreamWriterOps* out_;
};

template <typename Out, typename Reader>
bool WriteArcs(EngineHandle* engine, const PackedArcTable* table, const Reader& arcs, Out* out) {
    const bool wide = GeometryOf(table).width == 2;
    for (u32 k = 0; k < table->alphabetSize; ++k) {
        if (!out->word(PackedArcTable_code(table, k))) {
            return false;
        }
    }
    const u32 root = static_cast<u32>(ChildCount(arcs, 0));
    if (!(wide ? out->word(root) : out->byte(root))) {
        return false;
    }
    for (u32 i = 1; i < table->arcCount; ++i) {
        const u32 label = arcs.label(i);
        const u32 count = static_cast<u32>(ChildCount(arcs, i));
        const bool final = arcs.isFinal(i);
        bool ok;
        if (wide) {
            ok = out->word(label) && out->word(count | (final ? 0x8000u : 0u));
        } else {
            ok = out->byte(label == 0xFFFFu ? 255u : label) &&
                 out->byte(count | (final ? 0x80u : 0u));
        }
        if (!ok) {
            return false;
        }
        if (final && table->withValue1 && !out->byte(table->value1(engine, table, i))) {
            return false;
        }
        if (final && table->withValue2 && !out->byte(table->value2(engine, table, i))) {
            return false;
        }
    }
    return out->flush();
}

}  // namespace

u32 PackedArcTable_streamSize(EngineHandle* engine, const PackedArcTable* table) {
    u64 finals = 0;
    if (!StreamFits(engine, table, &finals)) {
        return 0;
    }
    u64 n = table->arcCount;
    u64 arcs = table->alphabetSize < 255 ? 2u * n - 1u : 4u * n - 2u;
    u64 values = finals * ((table->withValue1 ? 1u : 0u) + (table->withValue2 ? 1u : 0u));
    u64 size = 2u * static_cast<u64>(table->alphabetSize) + arcs + values;
    return size > 0xFFFFFFFFull ? 0u : static_cast<u32>(size);
}

bool PackedArcTable_writeStream(EngineHandle* engine, const PackedArcTable* table,
                                StreamWriter* writer) {
    u64 finals = 0;
    if (!StreamFits(engine, table, &finals)) {
        return Fail(engine, QR_ERR_TABLE_FULL);
    }
    const StreamWriterOps* out = Service<StreamWriterOps>(engine, SLOT_WRITER);
    return PackedArcTable_withReader(engine, table, [&](const auto& arcs) {
        if (writer->blockLimit == 0) {
            StreamBytes bytes(engine, writer, out->swaps(engine, writer) != 0);
            return WriteArcs(engine, table, arcs, &bytes);
        }
        StreamFields fields(engine, writer);
        return WriteArcs(engine, table, arcs, &fields);
    });
}

bool PackedArcTable_readStream(EngineHandle* engine, PackedArcTable* table, StreamReader* reader) {
    const StreamReaderOps* in = Service<StreamReaderOps>(engine, SLOT_READER);
    u32 n = table->arcCount;
    u32 layout = PackedArcTable_getLayout(engine, table);
    u32 maxOffset = PackedArcTable_layoutMaxOffset(layout);
    u32 maxLabel = PackedArcTable_layoutMaxLabel(layout);
    bool wide = GeometryOf(table).width == 2;

    u16 codes[256];
    for (u32 k = 0; k < table->alphabetSize;) {
        u32 batch = table->alphabetSize - k < 256u ? table->alphabetSize - k : 256u;
        if (!in->readU16Array(engine, reader, codes, batch)) {
            return false;
        }
        for (u32 j = 0; j < batch; ++j) {
            StoreU16At(table->alphabet, k + j, codes[j]);
        }
        k += batch;
    }

    u16 word = 0;
    u8 byte = 0;
    u32 rootCount;
    if (wide) {
        if (!in->readU16Array(engine, reader, &word, 1)) {
            return false;
        }
        rootCount = word;
    } else {
        if (!in->read(engine, reader, &byte, 1)) {
            return false;
        }
        rootCount = byte;
    }
    table->setArc(engine, table, 0, 0, 1, 0);
    u64 next = static_cast<u64>(rootCount) + 1u;  // index of the next child to place
    if (next > n) {
        return Fail(engine, QR_ERR_IO_FAILURE);
    }
    for (u32 i = 1; i < n; ++i) {
        u32 label;
        u32 count;
        bool final;
        if (wide) {
            u16 fields[2];
            if (!in->readU16Array(engine, reader, fields, 2)) {
                return false;
            }
            label = fields[0];
            count = fields[1] & 0x7FFFu;
            final = (fields[1] & 0x8000u) != 0;
        } else {
            u8 fields[2];
            if (!in->read(engine, reader, fields, 2)) {
                return false;
            }
            label = fields[0] == 255 ? 0xFFFFu : fields[0];
            count = fields[1] & 0x7Fu;
            final = (fields[1] & 0x80u) != 0;
        }
        // Children come after their parent (an offset of 0 would make the
        // arc its own child), labels index the alphabet, and both fit the
        // layout's fields.
        if (next <= i || next - i > maxOffset || label >= table->alphabetSize || label > maxLabel) {
            return Fail(engine, QR_ERR_IO_FAILURE);
        }
        table->setArc(engine, table, i, label, static_cast<u32>(next - i), final ? 1 : 0);
        if (table->withValue1) {
            byte = 0;
            if (final && !in->read(engine, reader, &byte, 1)) {
                return false;
            }
            table->setValue1(engine, table, i, byte);
        }
        if (table->withValue2) {
            byte = 0;
            if (final && !in->read(engine, reader, &byte, 1)) {
                return false;
            }
            table->setValue2(engine, table, i, byte);
        }
        next += count;
        if (next > n) {
            return Fail(engine, QR_ERR_IO_FAILURE);
        }
    }
    if (next != n) {
        return Fail(engine, QR_ERR_IO_FAILURE);
    }
    table->setArc(engine, table, n, 0, static_cast<u32>(next - n), 0);
    return PackedArcTable_check(engine, table);
}
