// memory_stream.h - a FILE* that collects what is printed to it in memory,
// for the tests of code that prints its messages to a stream it is given.
#ifndef QR_TESTS_SUPPORT_MEMORY_STREAM_H
#define QR_TESTS_SUPPORT_MEMORY_STREAM_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qrtest {

class MemoryStream {
public:
    MemoryStream() : file_(open_memstream(&text_, &size_)) { EXPECT_NE(file_, nullptr); }
    ~MemoryStream() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(text_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* file() const { return file_; }

    // What was printed since the last call, which starts the stream again.
    std::string Take() {
        std::fflush(file_);
        std::string result(text_, size_);
        std::rewind(file_);
        std::fflush(file_);
        return result;
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

}  // namespace qrtest

#endif  // QR_TESTS_SUPPORT_MEMORY_STREAM_H
