// knowledge_resource.cc - the linguistic knowledge resource: resource class
// 4, the container of one kind body (service slot 45).
//
// Every operation of the class forwards to the kind's own table, found in
// the kind's service slot by KnowledgeResource_kindEntry. The class itself
// owns the outer stored form (the kind byte before the body and the
// information trailer after it) and command 108, which sets the
// information block.
#include "engine/linguistic/knowledge_resource.h"

#include <cstring>

#include "engine/core/api.h"
#include "engine/core/bit_util.h"
#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"
#include "engine/core/type_id.h"
#include "engine/linguistic/class_bigram.h"
#include "engine/linguistic/lexical_unit.h"
#include "engine/linguistic/lexicon.h"
#include "engine/linguistic/single_value.h"
#include "engine/linguistic/subset_knowledge.h"

namespace {

const StreamReaderOps* Reader(EngineHandle* engine) {
    return Service<StreamReaderOps>(engine, SLOT_READER);
}
const StreamWriterOps* Writer(EngineHandle* engine) {
    return Service<StreamWriterOps>(engine, SLOT_WRITER);
}

KnowledgeResource* AsResource(void* resource) { return static_cast<KnowledgeResource*>(resource); }

// ---- Kind tables ---------------------------------------------------------------

// The answer for an absent entry: every member zero.
constexpr KnowledgeKindEntry kNoEntry{};

// One entry of a kind's table. Every kind's table names its generic
// operations alike (create, destroy, loadCopy, loadInPlace, storedSize,
// store, command, getAttribute), each in the kind's own slot order; a kind
// without commands has no command member, and one whose two loads are one
// operation has a single load member.
template <typename Ops>
KnowledgeKindEntry EntryOf(const Ops* ops, u32 bodySize, u32 selector) {
    // The entry starts all zero and the switch fills at most the one member that the selector
    // names. A caller must therefore read the member that matches its selector, since the rest
    // stay null or 0.
    KnowledgeKindEntry entry{};
    // A kind whose service is missing answers like an unknown kind. Even KIND_BODY_SIZE gives 0
    // here, because this return comes before the switch.
    if (ops == nullptr) return entry;
    switch (selector) {
        case KIND_TABLE: entry.table = ops; break;
        case KIND_BODY_SIZE: entry.bodySize = bodySize; break;
        case KIND_CREATE: entry.create = ops->create; break;
        case KIND_DESTROY: entry.destroy = ops->destroy; break;
        case KIND_LOAD_COPY:
            // The test is made at compile time for each Ops type, so a table need not declare both
            // names. ClassBigramOps has a loadCopy and takes the first branch; a table without one
            // must have a load, or the template does not compile.
            if constexpr (requires { ops->loadCopy; }) {
                entry.load = ops->loadCopy;
            } else {
                entry.load = ops->load;
            }
            break;
        case KIND_LOAD_IN_PLACE:
            if constexpr (requires { ops->loadInPlace; }) {
                entry.load = ops->loadInPlace;
            } else {
                entry.load = ops->load;
            }
            break;
        case KIND_STORED_SIZE: entry.storedSize = ops->storedSize; break;
        case KIND_STORE: entry.store = ops->store; break;
        case KIND_COMMAND:
            // A table without a command member, such as ClassBigramOps, leaves the pointer null,
            // which KnowledgeResource_command turns into QR_ERR_INVALID_OPERATION.
            if constexpr (requires { ops->command; }) entry.command = ops->command;
            break;
        case KIND_GET_ATTRIBUTE: entry.getAttribute = ops->getAttribute; break;
        default: break;
    }
    return entry;
}

// Both parts are needed: the kind is set before the kind's create runs, while the body pointer is
// set only once create has succeeded. During create the resource still counts as having no kind.
bool HasKind(const KnowledgeResource* kr) {
    return kr->kind != KNOWLEDGE_KIND_ABSENT && kr->body != nullptr;
}

// The resource's own type id: kind << 7 | 4 << 3 | 2.
u32 OwnTypeId(const KnowledgeResource* kr) {
    // For the class bigram, kind 3, this is 3 << 7 | 4 << 3 | 2 = 384 + 32 + 2 = 418, the public
    // type id of that model.
    return TypeId_make(kr->kind, RESOURCE_CLASS_KNOWLEDGE, TYPE_KIND_RESOURCE);
}

// ---- Information trailer ----------------------------------------------------------

// The fields of the trailer, in the order of their flag bits.
struct InfoField {
    // Tested against the flags word both in the stored trailer and in the caller's record of
    // command 108.
    u32 bit;
    u32 width;  // stored bytes
    // Used only for the size check in SetInfo. It follows the layout of the record and not the
    // stored form: the casing byte ends at 69, but the cost scale takes 72 to 76 because the
    // record pads it to a multiple of 4.
    u32 end;    // offset one past the field in the caller's record
};
// The order matters twice. Loading, storing and sizing walk the table in the same sequence, so
// moving an entry changes the stored form, and SetInfo relies on the ends rising from entry to
// entry.
constexpr InfoField kInfoFields[] = {
    {KNOWLEDGE_INFO_NAME, 56, 60},          {KNOWLEDGE_INFO_SETTING, 4, 64},
    {KNOWLEDGE_INFO_RESERVED_PATHS, 4, 68}, {KNOWLEDGE_INFO_CASING, 1, 69},
    {KNOWLEDGE_INFO_COST_SCALE, 4, 76},     {KNOWLEDGE_INFO_PATH_LIMIT, 4, 80},
};

// Adding 3 and clearing the low two bits takes 5 to 8 and leaves 8 at 8. The arithmetic is 64 bits
// wide so that a size near the top of u32 does not wrap before it is checked.
constexpr u64 RoundUp4(u64 n) { return (n + 3) & ~static_cast<u64>(3); }

// A name bit whose name is empty is neither stored nor counted.
void ClearEmptyName(KnowledgeResource* kr) {
    // This changes the resource itself, not a copy. The size computation and the store both call
    // it before they look at the flags, so the announced size and the written bytes agree.
    if ((kr->info.flags & KNOWLEDGE_INFO_NAME) != 0 && kr->info.name[0] == '\0') {
        kr->info.flags &= ~KNOWLEDGE_INFO_NAME;
    }
}

// The body bytes of the reader's innermost chunk not read yet.
u32 ChunkBytesLeft(const StreamReader* reader) {
    // Comparing before subtracting keeps the unsigned difference from wrapping. With no open chunk
    // the answer is 0, which ReadTrailer takes as a body without a trailer.
    const ChunkHeader* chunk = reader->chunks;
    if (chunk == nullptr || chunk->count >= chunk->size) return 0;
    return chunk->size - chunk->count;
}

// Reads one field of the trailer into the information block.
bool ReadInfoField(EngineHandle* engine, KnowledgeInfo* info, StreamReader* reader, u32 bit) {
    // The stored width of each case must match the width in kInfoFields, because ReadTrailer
    // checks the remaining chunk bytes against that table before it calls here.
    const StreamReaderOps* in = Reader(engine);
    switch (bit) {
        case KNOWLEDGE_INFO_NAME: return in->read(engine, reader, info->name, sizeof info->name);
        case KNOWLEDGE_INFO_SETTING: return in->readU32Array(engine, reader, &info->setting, 1);
        case KNOWLEDGE_INFO_RESERVED_PATHS:
            return in->readU32Array(engine, reader, &info->reservedPaths, 1);
        case KNOWLEDGE_INFO_CASING:
            return in->read(engine, reader, &info->casingRulesDisabled, 1);
        case KNOWLEDGE_INFO_COST_SCALE: {
            // The float is read as a 32-bit word and its bit pattern is then copied over, so no
            // numeric conversion from integer to float takes place.
            u32 bits = 0;
            if (!in->readU32Array(engine, reader, &bits, 1)) return false;
            std::memcpy(&info->costScale, &bits, sizeof bits);
            return true;
        }
        case KNOWLEDGE_INFO_PATH_LIMIT: return in->readU32Array(engine, reader, &info->pathLimit, 1);
        default: return false;
    }
}

// The trailer after the kind body. When the chunk has no more than the
// alignment and a flags word left, there is none. Every field it announces
// must lie inside the chunk (else 6).
bool ReadTrailer(EngineHandle* engine, KnowledgeResource* kr, StreamReader* reader) {
    const StreamReaderOps* in = Reader(engine);
    // The outer remainder handles a position that is already aligned: at 8 the inner result is 4
    // and the pad 0, while at 5 the pad is 3.
    const u32 pad = (4 - in->tell(engine, reader) % 4) % 4;
    // With a pad of 3, a rest of 7 bytes or fewer means no trailer. That is still a success: the
    // bytes stay unread and the information block keeps what it held before.
    if (ChunkBytesLeft(reader) <= pad + 4) return true;
    if (!in->skip(engine, reader, pad)) return false;
    // The trailer is gathered in a zeroed local and copied to the resource only at the end. A read
    // that fails halfway leaves the resource's block as it was, and fields that are not announced
    // end up zero.
    KnowledgeInfo info{};
    if (!in->readU32Array(engine, reader, &info.flags, 1)) return false;
    for (const InfoField& field : kInfoFields) {
        if ((info.flags & field.bit) == 0) continue;
        // The padding is worked out anew for each field, because the one-byte casing field leaves
        // the position unaligned. The store aligns before each field in the same way.
        const u32 fieldPad = (4 - in->tell(engine, reader) % 4) % 4;
        // Padding and field are checked together before either is consumed, so that neither the
        // skip nor the read can run past the end of the chunk.
        if (static_cast<u64>(fieldPad) + field.width > ChunkBytesLeft(reader)) {
            RecordError(engine, QR_ERR_IO_FAILURE);
            return false;
        }
        if (!in->skip(engine, reader, fieldPad)) return false;
        if (!ReadInfoField(engine, &info, reader, field.bit)) return false;
    }
    // The whole block is replaced, flags included, unlike command 108, which merges its fields
    // into what is there.
    kr->info = info;
    return true;
}

// Writes one field of the trailer.
bool WriteInfoField(EngineHandle* engine, const KnowledgeInfo* info, StreamWriter* writer,
                    u32 bit) {
    // The counterpart of ReadInfoField: each case must write as many bytes as kInfoFields gives
    // for the bit, since KnowledgeResource_storedSize counts from that table and not from what is
    // written here.
    const StreamWriterOps* out = Writer(engine);
    switch (bit) {
        case KNOWLEDGE_INFO_NAME: return out->write(engine, writer, info->name, sizeof info->name);
        case KNOWLEDGE_INFO_SETTING: return out->write32A(engine, writer, info->setting);
        case KNOWLEDGE_INFO_RESERVED_PATHS:
            return out->write32B(engine, writer, info->reservedPaths);
        case KNOWLEDGE_INFO_CASING: return out->write8A(engine, writer, info->casingRulesDisabled);
        case KNOWLEDGE_INFO_COST_SCALE: return out->write32D(engine, writer, info->costScale);
        case KNOWLEDGE_INFO_PATH_LIMIT: return out->write32C(engine, writer, info->pathLimit);
        default: return false;
    }
}

// Command 108: copies the fields that the record's flags name into the
// information block.
bool SetInfo(EngineHandle* engine, KnowledgeResource* kr, const void* buffer, u32 size) {
    // Only these three kinds take an information block by command. A resource without a body is
    // refused with the same error as a kind that is not in the list.
    if (!HasKind(kr) || (kr->kind != KNOWLEDGE_KIND_LEXICON &&
                         kr->kind != KNOWLEDGE_KIND_CLASS_BIGRAM &&
                         kr->kind != KNOWLEDGE_KIND_LEXICAL_UNIT)) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    // Four bytes are the least that can hold the flags word, which has to be read before the full
    // length needed is known.
    if (buffer == nullptr || size < 4) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    // The caller's record may sit at any address: every field is copied.
    const u8* record = static_cast<const u8*>(buffer);
    const u32 flags = LoadU32At(record, 0);
    // Each named field overwrites the length, and since the ends rise through the table the last
    // one named gives the largest. Name and casing together need 69 bytes; the name alone needs
    // 60.
    u32 needed = 4;
    for (const InfoField& field : kInfoFields) {
        if ((flags & field.bit) != 0) needed = field.end;
    }
    // The length is checked before the first field is copied, so a record that is too short
    // changes nothing.
    if (size < needed) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    KnowledgeInfo* info = &kr->info;
    if ((flags & KNOWLEDGE_INFO_NAME) != 0) {
        const u8* name = record + offsetof(KnowledgeInfo, name);
        // The scan stops at the field's size, so a name that fills the whole field is accepted and
        // then has no terminating zero in the block.
        u32 length = 0;
        while (length < sizeof info->name && name[length] != 0) ++length;
        // Clearing the whole field first removes the tail of a longer earlier name, which would
        // otherwise be written out by the store, as that writes the full field.
        std::memset(info->name, 0, sizeof info->name);
        std::memcpy(info->name, name, length);
    }
    if ((flags & KNOWLEDGE_INFO_SETTING) != 0) {
        info->setting = LoadU32At(record + offsetof(KnowledgeInfo, setting), 0);
    }
    if ((flags & KNOWLEDGE_INFO_RESERVED_PATHS) != 0) {
        info->reservedPaths = LoadU32At(record + offsetof(KnowledgeInfo, reservedPaths), 0);
    }
    if ((flags & KNOWLEDGE_INFO_CASING) != 0) {
        info->casingRulesDisabled = record[offsetof(KnowledgeInfo, casingRulesDisabled)];
    }
    // The scale is taken over without a range check. The class bigram view tests the scale it is
    // given in Convert before it divides by it.
    if ((flags & KNOWLEDGE_INFO_COST_SCALE) != 0) {
        info->costScale = LoadF32At(record + offsetof(KnowledgeInfo, costScale), 0);
    }
    if ((flags & KNOWLEDGE_INFO_PATH_LIMIT) != 0) {
        info->pathLimit = LoadU32At(record + offsetof(KnowledgeInfo, pathLimit), 0);
    }
    // The bits are added to those already set, so a name set by one command survives a later
    // command that sets only the casing byte. Bits outside the known fields are dropped, and no
    // bit can be cleared this way.
    info->flags |= flags & KNOWLEDGE_INFO_FIELDS;
    return true;
}

// Frees a body whose kind's create has run, after the kind's destroy.
void DropBody(EngineHandle* engine, KnowledgeResource* kr) {
    // A resource without a body skips the release, so calling this on an empty or already dropped
    // resource does no harm.
    if (kr->body != nullptr) {
        const KnowledgeKindDestroyFn destroy =
            KnowledgeResource_kindEntry(engine, kr->kind, KIND_DESTROY).destroy;
        // The kind's destroy must come before the free because it works on the body, and the kind
        // must still be set at this point because it selects the table.
        if (destroy != nullptr) destroy(engine, kr->body);
        Mem(engine)->free(engine, kr->body);
    }
    // All three are reset together: the views pointer was installed by the kind's create for this
    // body and must not outlive it. The information block is left alone.
    kr->body = nullptr;
    kr->kind = KNOWLEDGE_KIND_ABSENT;
    kr->views = nullptr;
}

// Both loads: the kind byte, the kind body through the kind's load, and the
// information trailer.
bool Read(EngineHandle* engine, KnowledgeResource* kr, StreamReader* reader, u16 version,
          u32 chunkSize, bool inPlace) {
    // The resource must hold no body on entry, since kr->body is later overwritten without the old
    // one being released.
    u8 kind = 0;
    if (!Reader(engine)->read(engine, reader, &kind, 1)) return false;
    const u32 bodySize = KnowledgeResource_kindEntry(engine, kind, KIND_BODY_SIZE).bodySize;
    // The kind byte comes from the stream, so an unknown kind counts as bad data and gives
    // QR_ERR_IO_FAILURE. KnowledgeResource_construct, where the caller chooses the kind, reports
    // QR_ERR_INVALID_OPERATION instead.
    if (KnowledgeResource_kindEntry(engine, kind, KIND_TABLE).table == nullptr || bodySize == 0) {
        RecordError(engine, QR_ERR_IO_FAILURE);
        return false;
    }
    const KnowledgeKindCreateFn create =
        KnowledgeResource_kindEntry(engine, kind, KIND_CREATE).create;
    const KnowledgeKindLoadFn load =
        KnowledgeResource_kindEntry(engine, kind, inPlace ? KIND_LOAD_IN_PLACE : KIND_LOAD_COPY)
            .load;
    // Only versions below the current one are refused; a higher number is passed on to the kind's
    // load.
    if (create == nullptr || version < KNOWLEDGE_RESOURCE_VERSION || load == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    void* body = Mem(engine)->alloc(engine, bodySize, 0, 0);
    if (body == nullptr) return false;
    // The kind is set before create, which receives the resource as owner, so that create finds it
    // in place.
    kr->kind = kind;
    // No parameter is passed, so create makes the empty body that the load then fills. When create
    // fails, only the memory block is freed and the kind's destroy is not run. The views are
    // cleared because create may have set them before it failed.
    if (!create(engine, body, kr, nullptr, 0)) {
        Mem(engine)->free(engine, body);
        kr->kind = KNOWLEDGE_KIND_ABSENT;
        kr->views = nullptr;
        return false;
    }
    // From here on the body belongs to the resource, and a failure has to go through DropBody.
    kr->body = body;
    // The trailer is read only after the body load succeeds, because its position is wherever that
    // load stopped. On failure DropBody runs the kind's destroy, which must therefore cope with a
    // body that is only partly loaded.
    if (!load(engine, body, reader, version, chunkSize) || !ReadTrailer(engine, kr, reader)) {
        DropBody(engine, kr);
        return false;
    }
    return true;
}

}  // namespace

// The body sizes are those of the structs compiled in here, so each kind's header has to be
// included. A new kind needs a case here before it can be constructed or loaded.
KnowledgeKindEntry KnowledgeResource_kindEntry(EngineHandle* engine, u32 kind, u32 selector) {
    switch (kind) {
        case KNOWLEDGE_KIND_SUBSET:
            return EntryOf(Service<SubsetKnowledgeOps>(engine, SLOT_SUBSET_KNOWLEDGE_KIND),
                           static_cast<u32>(sizeof(SubsetKnowledge)), selector);
        case KNOWLEDGE_KIND_LEXICON:
            return EntryOf(Service<LexiconOps>(engine, SLOT_LEXICON_KIND),
                           static_cast<u32>(sizeof(Lexicon)), selector);
        case KNOWLEDGE_KIND_CLASS_BIGRAM:
            return EntryOf(Service<ClassBigramOps>(engine, SLOT_CLASS_BIGRAM_KIND),
                           static_cast<u32>(sizeof(ClassBigram)), selector);
        case KNOWLEDGE_KIND_SINGLE_VALUE:
            return EntryOf(Service<SingleValueOps>(engine, SLOT_SINGLE_VALUE_KIND),
                           static_cast<u32>(sizeof(SingleValue)), selector);
        case KNOWLEDGE_KIND_LEXICAL_UNIT:
            return EntryOf(Service<LexicalUnitOps>(engine, SLOT_LEXICAL_UNIT_KIND),
                           static_cast<u32>(sizeof(LexicalUnit)), selector);
        default: return kNoEntry;
    }
}

bool KnowledgeResource_construct(EngineHandle* engine, void* resource, u32 kind,
                                 const void* param, u32 paramSize) {
    KnowledgeResource* kr = AsResource(resource);
    // The fields are cleared before anything can fail, so destructing the resource after a failed
    // construct finds no body and releases nothing.
    kr->kind = KNOWLEDGE_KIND_ABSENT;
    kr->body = nullptr;
    kr->views = nullptr;
    std::memset(&kr->info, 0, sizeof kr->info);
    // This succeeds with no body at all, the state in which the load functions can fill the
    // resource.
    if (kind == KNOWLEDGE_KIND_NONE) return true;

    const KnowledgeKindCreateFn create =
        KnowledgeResource_kindEntry(engine, kind, KIND_CREATE).create;
    if (KnowledgeResource_kindEntry(engine, kind, KIND_TABLE).table == nullptr ||
        create == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    const u32 bodySize = KnowledgeResource_kindEntry(engine, kind, KIND_BODY_SIZE).bodySize;
    if (bodySize == 0) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return false;
    }
    void* body = Mem(engine)->alloc(engine, bodySize, 0, 0);
    if (body == nullptr) return false;
    kr->kind = static_cast<u8>(kind);
    // As in Read, a failed create gets its block freed without the kind's destroy, and the
    // resource goes back to the empty state.
    if (!create(engine, body, kr, param, paramSize)) {
        Mem(engine)->free(engine, body);
        kr->kind = KNOWLEDGE_KIND_ABSENT;
        kr->views = nullptr;
        return false;
    }
    kr->body = body;
    return true;
}

// Releases the body and what it owns, but not the memory of the resource itself.
void KnowledgeResource_destruct(EngineHandle* engine, void* resource) {
    DropBody(engine, AsResource(resource));
}

bool KnowledgeResource_loadCopy(EngineHandle* engine, void* resource, StreamReader* reader,
                                u16 version, u32 chunkSize) {
    return Read(engine, AsResource(resource), reader, version, chunkSize, false);
}

// The body may keep pointers into the reader's memory, as the class bigram does for its cost rows
// and class sizes, so that buffer must stay in place for as long as the body is used.
bool KnowledgeResource_loadInPlace(EngineHandle* engine, void* resource, StreamReader* reader,
                                   u16 version, u32 chunkSize) {
    return Read(engine, AsResource(resource), reader, version, chunkSize, true);
}

u16 KnowledgeResource_version(EngineHandle* engine, void* resource) {
    (void)engine;
    (void)resource;
    // The same constant is the lowest version that Read accepts, so raising it also shuts out
    // chunks stored under the earlier number.
    return KNOWLEDGE_RESOURCE_VERSION;
}

u32 KnowledgeResource_storedSize(EngineHandle* engine, void* resource, u32 storeFlags) {
    KnowledgeResource* kr = AsResource(resource);
    // 0xFFFFFFFF is the failure value throughout, both from the kind's own function and from this
    // one.
    if (!HasKind(kr)) return 0xFFFFFFFFu;
    const KnowledgeKindStoredSizeFn storedSize =
        KnowledgeResource_kindEntry(engine, kr->kind, KIND_STORED_SIZE).storedSize;
    if (storedSize == nullptr) return 0xFFFFFFFFu;
    const u32 bodySize = storedSize(engine, kr->body, storeFlags);
    if (bodySize == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    ClearEmptyName(kr);

    // The body starts at a position of 1 modulo 4 (the chunk header and the
    // kind byte), so alignment in the stream is alignment of this count.
    u64 size = static_cast<u64>(bodySize) + 1;
    if ((kr->info.flags & KNOWLEDGE_INFO_FIELDS) != 0) {
        // With a kind body of 10 bytes the count is 11 here. Aligning and adding the flags word
        // gives 16, a casing byte makes it 17, and a cost scale is aligned to 20 and ends at 24.
        size = RoundUp4(size) + 4;
        for (const InfoField& field : kInfoFields) {
            if ((kr->info.flags & field.bit) != 0) size = RoundUp4(size) + field.width;
        }
    }
    // A total that does not fit in 32 bits, or that equals the failure value, is reported as
    // failure and not cut off.
    return size >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(size);
}

bool KnowledgeResource_store(EngineHandle* engine, void* resource, StreamWriter* writer,
                             u32 storeFlags) {
    KnowledgeResource* kr = AsResource(resource);
    if (!HasKind(kr)) return false;
    const KnowledgeKindStoreFn store =
        KnowledgeResource_kindEntry(engine, kr->kind, KIND_STORE).store;
    if (store == nullptr) return false;
    const StreamWriterOps* out = Writer(engine);
    // The kind byte goes first because Read needs it to choose the load for what follows. Bytes
    // already written are not taken back when a later step fails.
    if (!out->write8A(engine, writer, kr->kind)) return false;
    if (!store(engine, kr->body, writer, storeFlags)) return false;
    ClearEmptyName(kr);
    // Without any field even the flags word is left out. ReadTrailer then finds too few bytes in
    // the chunk and takes it as having no trailer.
    if ((kr->info.flags & KNOWLEDGE_INFO_FIELDS) == 0) return true;

    if (!out->align(engine, writer, 4)) return false;
    if (!out->write32A(engine, writer, kr->info.flags)) return false;
    for (const InfoField& field : kInfoFields) {
        if ((kr->info.flags & field.bit) == 0) continue;
        // The first pass adds nothing, since the flags word leaves the position aligned. The call
        // matters after the casing byte.
        if (!out->align(engine, writer, 4)) return false;
        if (!WriteInfoField(engine, &kr->info, writer, field.bit)) return false;
    }
    return true;
}

bool KnowledgeResource_command(EngineHandle* engine, void* resource, u32 opcode,
                               const void* buffer, u32 size) {
    KnowledgeResource* kr = AsResource(resource);
    // Handled before the kind is asked, because the information block belongs to the resource and
    // not to the body. A kind therefore never sees this opcode.
    if (opcode == QR_CMD_SET_INFO) return SetInfo(engine, kr, buffer, size);
    const KnowledgeKindCommandFn command =
        HasKind(kr) ? KnowledgeResource_kindEntry(engine, kr->kind, KIND_COMMAND).command
                    : nullptr;
    if (command == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return false;
    }
    return command(engine, kr->body, opcode, buffer, size);
}

i32 KnowledgeResource_getAttribute(EngineHandle* engine, void* resource, u32 key, u32 property,
                                   void* out) {
    // The handle is checked before any field of the resource is read.
    if (!Api(engine)->isResource(engine, resource)) {
        RecordError(engine, QR_ERR_INVALID_HANDLE);
        return -1;
    }
    KnowledgeResource* kr = AsResource(resource);
    // The top byte of the key tells how to read the rest: 0 is a plain key, 3 a key that carries a
    // type id in its low 24 bits.
    const u32 scope = key >> 24;
    if (scope == 3) {
        // A typed key has to name exactly this resource's type: for a class bigram that is
        // 0x030001A2, as 418 is 0x1A2. An empty resource has no type to match and fails here too.
        if (!HasKind(kr) || (key & 0xFFFFFF) != OwnTypeId(kr)) {
            RecordError(engine, QR_ERR_INCOMPATIBLE_VALUE);
            return -1;
        }
    } else if (scope != 0) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    const KnowledgeKindGetAttributeFn getAttribute =
        HasKind(kr) ? KnowledgeResource_kindEntry(engine, kr->kind, KIND_GET_ATTRIBUTE).getAttribute
                    : nullptr;
    // An empty resource asked with a plain key ends up here, since no kind was looked up for it.
    if (getAttribute == nullptr) {
        RecordError(engine, QR_ERR_INVALID_OPERATION);
        return -1;
    }
    return getAttribute(engine, kr->body, key, property, out);
}

i32 KnowledgeResource_kindAttribute(EngineHandle* engine, u32 key, u32 property, void* out,
                                    u32 ownTypeId, u32 typeId, i32 otherByte) {
    const u32 scope = key >> 24;
    if (scope == 3) {
        // A typed key never yields a value here. The two errors tell a key for this kind, which
        // has no typed properties, from a key for another type.
        RecordError(engine, (key & 0xFFFFFF) == ownTypeId ? QR_ERR_INVALID_OPERATION
                                                          : QR_ERR_INCOMPATIBLE_VALUE);
        return -1;
    }
    // A negative otherByte means that the kind answers nothing but the type id, so any other
    // property is an error.
    if (scope != 0 || (property != QR_PROP_TYPE_ID && otherByte < 0)) {
        RecordError(engine, QR_ERR_INVALID_VALUE);
        return -1;
    }
    const u32 size = property == QR_PROP_TYPE_ID ? 4 : 1;
    // The size query comes after the key and property checks, so asking with NULL still fails for
    // a property that does not exist.
    if (out == nullptr) return static_cast<i32>(size);
    // Exactly the bytes about to be written are tested, so a one-byte property needs only one
    // writable byte.
    if (!Api(engine)->isWritable(out, size)) {
        RecordError(engine, QR_ERR_INVALID_USER_BUFFER);
        return -1;
    }
    // The caller's buffer may lie at any address, so the type id is stored through the helper and
    // not through a u32 pointer.
    if (property == QR_PROP_TYPE_ID) {
        StoreU32At(out, 0, typeId);
    } else {
        *static_cast<u8*>(out) = static_cast<u8>(otherByte);
    }
    return static_cast<i32>(size);
}

// Slot 45.
const KnowledgeResourceOps kKnowledgeResourceOps = {
    {
        static_cast<u32>(sizeof(KnowledgeResource)),
        KnowledgeResource_construct,
        KnowledgeResource_destruct,
        KnowledgeResource_loadCopy,
        KnowledgeResource_loadInPlace,
        KnowledgeResource_version,
        KnowledgeResource_storedSize,
        KnowledgeResource_store,
        KnowledgeResource_command,
        KnowledgeResource_getAttribute,
    },
    nullptr,
};
