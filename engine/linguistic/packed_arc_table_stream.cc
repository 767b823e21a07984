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
i64 ChildCount(EngineHandle* engine, const PackedArcTable* table, u32 i) {
    i64 first = static_cast<i64>(i) + table->offset(engine, table, i);
    i64 next = static_cast<i64>(i) + 1 + table->offset(engine, table, i + 1);
    return next >= first ? next - first : -1;
}

// Whether every child count fits its field; counts the final arcs 1 to
// n - 1 on the way.
bool StreamFits(EngineHandle* engine, const PackedArcTable* table, u64* finals) {
    StreamGeometry g = GeometryOf(table);
    *finals = 0;
    i64 root = ChildCount(engine, table, 0);
    if (root < 0 || root > g.maxRoot) {
        return false;
    }
    for (u32 i = 1; i < table->arcCount; ++i) {
        i64 count = ChildCount(engine, table, i);
        if (count < 0 || count > g.maxChildren) {
            return false;
        }
        if (table->isFinal(engine, table, i)) {
            ++*finals;
        }
    }
    return true;
}

bool Fail(EngineHandle* engine, i32 code) {
    RecordError(engine, code);
    return false;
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
    bool wide = GeometryOf(table).width == 2;
    for (u32 k = 0; k < table->alphabetSize; ++k) {
        if (!out->write16A(engine, writer, PackedArcTable_code(table, k))) {
            return false;
        }
    }
    u32 root = static_cast<u32>(ChildCount(engine, table, 0));
    if (!(wide ? out->write16A(engine, writer, root) : out->write8A(engine, writer, root))) {
        return false;
    }
    for (u32 i = 1; i < table->arcCount; ++i) {
        u32 label = table->label(engine, table, i);
        u32 count = static_cast<u32>(ChildCount(engine, table, i));
        bool final = table->isFinal(engine, table, i);
        bool ok;
        if (wide) {
            ok = out->write16A(engine, writer, label) &&
                 out->write16A(engine, writer, count | (final ? 0x8000u : 0u));
        } else {
            ok = out->write8A(engine, writer, label == 0xFFFFu ? 255u : label) &&
                 out->write8A(engine, writer, count | (final ? 0x80u : 0u));
        }
        if (!ok) {
            return false;
        }
        if (final && table->withValue1 &&
            !out->write8A(engine, writer, table->value1(engine, table, i))) {
            return false;
        }
        if (final && table->withValue2 &&
            !out->write8A(engine, writer, table->value2(engine, table, i))) {
            return false;
        }
    }
    return true;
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
