// Tests of the batches in which wordforge sorts its source lines: room in
// lines and in bytes, copies that outlive the caller's line, and an order
// that keeps every line and groups them by their first eight bytes.
#include "tools/wordforge/line_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::string LineAt(const LineBatch& batch, uint32_t i) {
    const char* begin = nullptr;
    const char* end = nullptr;
    LineBatch_line(&batch, i, &begin, &end);
    return std::string(begin, end);
}

bool Add(LineBatch* batch, const std::string& line) {
    return LineBatch_add(batch, line.data(), line.data() + line.size());
}

TEST(LineBatch, RefusesLinesBeyondItsRoom) {
    LineBatch batch;
    EXPECT_FALSE(LineBatch_init(&batch, 0, 16));
    EXPECT_FALSE(LineBatch_init(&batch, 4, 0));
    ASSERT_TRUE(LineBatch_init(&batch, 3, 10));
    EXPECT_FALSE(Add(&batch, "elevenbytes"));  // longer than the whole batch
    EXPECT_TRUE(Add(&batch, "abcdef"));
    EXPECT_FALSE(Add(&batch, "wxyzw"));  // 11 bytes in all
    EXPECT_FALSE(LineBatch_full(&batch));
    EXPECT_TRUE(Add(&batch, ""));
    EXPECT_TRUE(Add(&batch, "wxyz"));  // exactly 10 bytes
    EXPECT_TRUE(LineBatch_full(&batch));
    EXPECT_FALSE(Add(&batch, ""));  // three lines already
    EXPECT_EQ(batch.count, 3u);
    EXPECT_EQ(LineAt(batch, 0), "abcdef");
    EXPECT_EQ(LineAt(batch, 1), "");
    EXPECT_EQ(LineAt(batch, 2), "wxyz");

    LineBatch_clear(&batch);
    EXPECT_FALSE(LineBatch_full(&batch));
    EXPECT_TRUE(Add(&batch, "0123456789"));
    EXPECT_TRUE(LineBatch_full(&batch));  // full by bytes with one line
    LineBatch_free(&batch);
    LineBatch_free(&batch);  // harmless on an emptied batch
}

TEST(LineBatch, KeepsItsOwnCopies) {
    LineBatch batch;
    ASSERT_TRUE(LineBatch_init(&batch, 8, 64));
    std::string line = "first";
    ASSERT_TRUE(Add(&batch, line));
    line.assign("XXXXX");
    EXPECT_EQ(LineAt(batch, 0), "first");
    LineBatch_free(&batch);
}

// Sorting keeps every line once and orders the lines by their first eight
// bytes, unsigned, a shorter line first among those it begins; lines that
// share the eight bytes are next to each other.
TEST(LineBatch, SortGroupsByTheFirstBytes) {
    std::vector<std::string> lines = {"b", "a", "ab", "", "a\x01", "\xFF", "\x80z",
                                      "prefixes1", "prefixes0", "prefixes", "prefixe",
                                      "prefixes2", "a\0b"};
    lines.back().assign("a\0b", 3);
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        std::string line;
        const int length = static_cast<int>(random() % 14);
        for (int k = 0; k < length; ++k) line += static_cast<char>("abc\x00\xF0"[random() % 5]);
        lines.push_back(line);
    }
    for (int round = 0; round < 5; ++round) {
        std::shuffle(lines.begin(), lines.end(), random);
        LineBatch batch;
        ASSERT_TRUE(LineBatch_init(&batch, 1000, 4000));
        for (const std::string& line : lines) ASSERT_TRUE(Add(&batch, line));
        LineBatch_sort(&batch);
        std::vector<std::string> sorted;
        for (uint32_t i = 0; i < batch.count; ++i) sorted.push_back(LineAt(batch, i));
        LineBatch_free(&batch);

        auto prefix = [](const std::string& s) {
            std::string p = s.substr(0, 8);
            p.resize(8, '\0');
            return p;
        };
        for (size_t i = 1; i < sorted.size(); ++i) {
            EXPECT_LE(prefix(sorted[i - 1]), prefix(sorted[i])) << i;
        }
        std::vector<std::string> a = sorted;
        std::vector<std::string> b = lines;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
    }
}

TEST(LineBatch, LinesInOrderStayAsTheyCame) {
    LineBatch batch;
    ASSERT_TRUE(LineBatch_init(&batch, 8, 64));
    // Same first eight bytes, in an order a full sort would change.
    for (const char* line : {"aaaaaaaaz", "aaaaaaaay", "b"}) ASSERT_TRUE(Add(&batch, line));
    LineBatch_sort(&batch);
    EXPECT_EQ(LineAt(batch, 0), "aaaaaaaaz");
    EXPECT_EQ(LineAt(batch, 1), "aaaaaaaay");
    EXPECT_EQ(LineAt(batch, 2), "b");
    LineBatch_free(&batch);
}

}  // namespace
