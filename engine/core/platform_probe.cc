// platform_probe.cc - the caller-buffer probes on Linux.
//
// The programming interface asks, before it uses a caller's buffer, whether
// the range can be read (or written) without a fault. The answer comes from
// the process's mappings as /proc/self/maps lists them: the table is read
// once, kept sorted by address with adjacent mappings of equal access
// merged, and searched in O(log n). A range that the table does not cover
// with the access asked for is a miss: the table is read again and the
// range checked once more, so that mappings made since the last reading are
// found. A hit is confirmed with mincore(), which fails for a range that has
// been unmapped since; a mapping whose protection was reduced while it
// stayed mapped is seen as it was until the next miss. Two kinds of range
// need no confirmation, since nothing can have unmapped them behind the
// program's back, and they are what the tools probe once per source line:
// a range of the probing thread's stack above its stack pointer, and a range
// of the program break's heap below the current break (sbrk(0), which the C
// library answers without a system call). Where /proc cannot
// be read, a range counts as usable when all its pages are mapped. No
// signal handlers are involved and no byte of the range is touched.
//
// The table lives outside engine memory, in pages of its own, because the
// probes take no engine argument and are also used before an engine exists.
// Each thread keeps its own table (thread_local), so probes need no lock.
// The table record has no constructor and no destructor, so that the C
// library has nothing to register for it (registering a thread_local's
// destructor takes memory, and without it the C library ends the process);
// its pages are unmapped when the thread ends through a thread-specific
// key, whose setting takes no memory. A thread for which the key cannot be
// set probes with a table that each probe reads and unmaps again.
#include "engine/core/platform_probe.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

constexpr unsigned kRead = 1;
constexpr unsigned kWrite = 2;

struct Mapping {
    uintptr_t start;
    uintptr_t end;  // one past the last byte
    unsigned access;
};

struct MappingTable {
    Mapping* entries;
    size_t count;
    size_t capacity;
    uintptr_t heapStart;  // start of the [heap] mapping at the last reading, 0 when none
    uintptr_t stackTop;   // one past the thread's stack, 0 when unknown
    bool stackKnown;      // stackTop has been asked for
    bool registered;      // the thread's key holds the table: its pages go with the thread
};
static_assert(std::is_trivially_destructible_v<MappingTable>);

// Zero-filled for every thread, with nothing to construct or destroy.
thread_local MappingTable tTable;

pthread_key_t gTableKey;
pthread_once_t gTableKeyOnce = PTHREAD_ONCE_INIT;
bool gTableKeyMade = false;

// Unmaps a table's pages and empties it.
void FreeTable(void* record) {
    auto* table = static_cast<MappingTable*>(record);
    if (table->entries != nullptr) munmap(table->entries, table->capacity * sizeof(Mapping));
    *table = MappingTable{};
}

void MakeTableKey() { gTableKeyMade = pthread_key_create(&gTableKey, FreeTable) == 0; }

// The calling thread's table, its pages to be unmapped when the thread
// ends; NULL when that cannot be arranged.
MappingTable* Table() {
    MappingTable* table = &tTable;
    if (!table->registered) {
        if (pthread_once(&gTableKeyOnce, MakeTableKey) != 0 || !gTableKeyMade ||
            pthread_setspecific(gTableKey, table) != 0) {
            return nullptr;
        }
        table->registered = true;
    }
    return table;
}

// Appends one mapping, merging it with the previous one when they touch and
// allow the same access. False when no pages for the table can be had.
bool Append(MappingTable& table, uintptr_t start, uintptr_t end, unsigned access) {
    if (table.count > 0) {
        Mapping& last = table.entries[table.count - 1];
        if (last.end == start && last.access == access) {
            last.end = end;
            return true;
        }
    }
    if (table.count == table.capacity) {
        const size_t capacity = table.capacity == 0 ? 256 : table.capacity * 2;
        void* pages = mmap(nullptr, capacity * sizeof(Mapping), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return false;
        if (table.entries != nullptr) {
            std::memcpy(pages, table.entries, table.count * sizeof(Mapping));
            munmap(table.entries, table.capacity * sizeof(Mapping));
        }
        table.entries = static_cast<Mapping*>(pages);
        table.capacity = capacity;
    }
    table.entries[table.count++] = Mapping{start, end, access};
    return true;
}

// Parses "start-end perms ..." at the start of a line. False for a line
// that does not have that form.
bool ParseLine(const char* line, size_t length, uintptr_t* start, uintptr_t* end,
               unsigned* access) {
    size_t i = 0;
    auto hex = [&](uintptr_t* value) {
        size_t digits = 0;
        *value = 0;
        for (; i < length; ++i, ++digits) {
            const char c = line[i];
            unsigned d;
            if (c >= '0' && c <= '9') {
                d = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<unsigned>(c - 'a' + 10);
            } else {
                break;
            }
            *value = *value << 4 | d;
        }
        return digits > 0;
    };
    if (!hex(start) || i >= length || line[i++] != '-') return false;
    if (!hex(end) || i >= length || line[i++] != ' ') return false;
    if (i + 2 > length) return false;
    *access = (line[i] == 'r' ? kRead : 0) | (line[i + 1] == 'w' ? kWrite : 0);
    return *start < *end;
}

// Reads the process's mappings into the table. False when they cannot be
// read; the table is then empty.
bool Reload(MappingTable& table) {
    table.count = 0;
    table.heapStart = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    size_t held = 0;        // bytes of an unfinished line at the buffer's start
    bool skipping = false;  // dropping the tail (a long path) of a line already parsed
    bool ok = true;
    auto take = [&](const char* line, size_t length) {
        uintptr_t start;
        uintptr_t end;
        unsigned access;
        if (ParseLine(line, length, &start, &end, &access)) {
            if (!Append(table, start, end, access)) ok = false;
            if (length >= 6 && std::memcmp(line + length - 6, "[heap]", 6) == 0) {
                table.heapStart = start;
            }
        }
    };
    for (;;) {
        const ssize_t got = read(fd, buffer + held, sizeof buffer - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = ok && got == 0;
            break;
        }
        const size_t filled = held + static_cast<size_t>(got);
        size_t lineStart = 0;
        for (size_t i = 0; i < filled; ++i) {
            if (buffer[i] != '\n') continue;
            if (!skipping) take(buffer + lineStart, i - lineStart);
            skipping = false;
            lineStart = i + 1;
        }
        held = filled - lineStart;
        if (held == sizeof buffer) {
            // A line longer than the buffer: its address and access come
            // first, the rest is a path.
            if (!skipping) take(buffer, held);
            skipping = true;
            held = 0;
        }
        std::memmove(buffer, buffer + lineStart, held);
    }
    close(fd);
    if (!ok) table.count = 0;
    return ok;
}

// Whether the table covers [start, end) with the access asked for.
bool Covers(const MappingTable& table, uintptr_t start, uintptr_t end, unsigned access) {
    size_t low = 0;
    size_t high = table.count;
    while (low < high) {  // first mapping that ends after start
        const size_t mid = low + (high - low) / 2;
        if (table.entries[mid].end <= start) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    uintptr_t position = start;
    for (size_t i = low; i < table.count; ++i) {
        const Mapping& m = table.entries[i];
        if (m.start > position || (m.access & access) != access) return false;
        if (m.end >= end) return true;
        position = m.end;
    }
    return false;
}

// Whether every page of [start, end) is mapped. An error other than an
// unmapped page gives no answer, which counts as mapped.
bool StillMapped(uintptr_t start, uintptr_t end) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t first = start & ~(page - 1);
    unsigned char residency[256];
    while (first < end) {
        const uintptr_t pages = (end - first + page - 1) / page;
        const uintptr_t chunk = pages < sizeof residency ? pages : sizeof residency;
        if (mincore(reinterpret_cast<void*>(first), chunk * page, residency) != 0) {
            return errno != ENOMEM;
        }
        first += chunk * page;
    }
    return true;
}

// Whether [start, end) lies where no page can have been unmapped since the
// table was read: between the thread's stack pointer and the top of its
// stack (the frame of this function lies below the caller's), or in the
// program break's heap below the current break (the break only moves
// through brk, whose value sbrk(0) answers from the C library's own copy).
bool SurelyMapped(MappingTable& table, uintptr_t start, uintptr_t end) {
    if (!table.stackKnown) {
        table.stackKnown = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* base = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &base, &size) == 0) {
                table.stackTop = reinterpret_cast<uintptr_t>(base) + size;
            }
            pthread_attr_destroy(&attributes);
        }
    }
    const uintptr_t stackPointer = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (table.stackTop != 0 && start >= stackPointer && end <= table.stackTop) return true;
    if (table.heapStart != 0 && start >= table.heapStart) {
        const uintptr_t brk = reinterpret_cast<uintptr_t>(sbrk(0));
        if (brk != UINTPTR_MAX && end <= brk) return true;
    }
    return false;
}

bool ProbeWith(MappingTable& table, uintptr_t start, uintptr_t end, unsigned access) {
    if (Covers(table, start, end, access) &&
        (SurelyMapped(table, start, end) || StillMapped(start, end))) {
        return true;
    }
    if (Reload(table)) return Covers(table, start, end, access);
    // Without a readable /proc (a bare chroot), the mapping test is all
    // there is: a mapped range counts as usable.
    return StillMapped(start, end);
}

bool Probe(const void* p, size_t n, unsigned access) {
    if (p == nullptr || n == 0) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    if (n > UINTPTR_MAX - start) return false;
    const uintptr_t end = start + n;
    MappingTable* table = Table();
    if (table != nullptr) return ProbeWith(*table, start, end, access);
    MappingTable local{};
    const bool usable = ProbeWith(local, start, end, access);
    FreeTable(&local);
    return usable;
}

}  // namespace

bool PlatformProbe_isReadable(const void* p, size_t n) { return Probe(p, n, kRead); }

bool PlatformProbe_isWritable(const void* p, size_t n) { return Probe(p, n, kWrite); }
