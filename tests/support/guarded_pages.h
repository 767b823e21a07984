// guarded_pages.h - caller memory that ends where a page that cannot be
// read begins, for tests of what the engine reads of a caller's buffer.
#ifndef QR_TESTS_SUPPORT_GUARDED_PAGES_H
#define QR_TESTS_SUPPORT_GUARDED_PAGES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace qrtest {

// A readable and writable page followed by one without access. Bytes placed
// at readableEnd() - n are the last n bytes that can be read.
class GuardedPages {
public:
    GuardedPages() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* base = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
        base_ = base == MAP_FAILED ? nullptr : static_cast<char*>(base);
        if (base_ != nullptr) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedPages() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    bool ok() const { return base_ != nullptr; }
    char* readableEnd() const { return base_ + page_; }
    // Copies n bytes so that they end at readableEnd(); returns where they
    // begin.
    char* AtEnd(const void* bytes, size_t n) {
        char* at = readableEnd() - n;
        std::memcpy(at, bytes, n);
        return at;
    }

private:
    char* base_ = nullptr;
    size_t page_ = 0;
};

}  // namespace qrtest

#endif  // QR_TESTS_SUPPORT_GUARDED_PAGES_H
