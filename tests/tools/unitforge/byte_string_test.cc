// Tests of the growable byte buffer: the terminator's room, growth, and the
// clamping rules of erase and replace.
#include "tools/unitforge/byte_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the ByteString functions on short strings and checks the contents, the capacity and the
// terminated form. Contents copies by length, so it sees embedded NULs and needs no terminator,
// while ByteString_cStr is checked apart because it depends on the spare byte. Tests get their
// string from a Holder, which pairs init with free even when a fatal assertion leaves the test
// early.
std::string Contents(const ByteString& bs) { return std::string(bs.data, bs.length); }

// A ByteString that frees itself.
struct Holder {
    ByteString bs;
    // Without a text the string is only initialised and owns no memory; with one, its length is
    // found by looking for the NUL.
    explicit Holder(const char* text = nullptr) {
        ByteString_init(&bs);
        if (text != nullptr) {
            EXPECT_TRUE(ByteString_assign(&bs, text, BYTE_STRING_TO_NUL));
        }
    }
    // Also runs after a test has freed the string itself, so it releases whatever was allocated
    // since.
    ~Holder() { ByteString_free(&bs); }
};

TEST(ByteString, CStrOfAnEmptyStringAllocatesNothing) {
    Holder h;
    EXPECT_STREQ(ByteString_cStr(&h.bs), "");
    // The "" returned for an empty string is not the string's own buffer, which still does not
    // exist.
    EXPECT_EQ(h.bs.data, nullptr);
    EXPECT_EQ(h.bs.capacity, 0u);
    ASSERT_TRUE(ByteString_append(&h.bs, "ab", 2));
    EXPECT_GE(h.bs.capacity, 3u);
    EXPECT_STREQ(ByteString_cStr(&h.bs), "ab");
    // The spare byte lets the terminator be set in place, so the pointer is the buffer itself and
    // goes stale when the buffer moves.
    EXPECT_EQ(ByteString_cStr(&h.bs), h.bs.data);
}

TEST(ByteString, AppendCharReservesTwoBytes) {
    Holder h;
    ASSERT_TRUE(ByteString_appendChar(&h.bs, 'x'));
    EXPECT_EQ(h.bs.capacity, 2u);
    EXPECT_EQ(Contents(h.bs), "x");
}

TEST(ByteString, GrowsByHalfAtLeastToTheNeed) {
    Holder h;
    ASSERT_TRUE(ByteString_reserve(&h.bs, 100));
    EXPECT_EQ(h.bs.capacity, 100u);
    ASSERT_TRUE(ByteString_reserve(&h.bs, 101));
    // Half as much again is 100 + 50 = 150, which covers the 101 asked for.
    EXPECT_EQ(h.bs.capacity, 150u);
    ASSERT_TRUE(ByteString_reserve(&h.bs, 1000));
    // 150 + 75 = 225 would be too small, so the need itself becomes the capacity.
    EXPECT_EQ(h.bs.capacity, 1000u);
    ASSERT_TRUE(ByteString_reserve(&h.bs, 10));  // never shrinks
    EXPECT_EQ(h.bs.capacity, 1000u);
    // Many appends of any byte, NUL included, keep every byte.
    std::string expected;
    // 5000 bytes outgrow the capacity of 1000 several times, so the contents have to survive each
    // move.
    for (int i = 0; i < 5000; ++i) {
        const char c = static_cast<char>(i % 256);
        ASSERT_TRUE(ByteString_appendChar(&h.bs, c));
        expected += c;
    }
    EXPECT_EQ(Contents(h.bs), expected);
    EXPECT_GT(h.bs.capacity, h.bs.length);
}

TEST(ByteString, InsertMovesTheTail) {
    Holder h("ad");
    ASSERT_TRUE(ByteString_insert(&h.bs, 1, "bc", BYTE_STRING_TO_NUL));
    ASSERT_TRUE(ByteString_insertChar(&h.bs, 0, '_'));
    // Position 5 is the length of "_abcd", so inserting there appends.
    ASSERT_TRUE(ByteString_insert(&h.bs, 5, "e", 1));
    ASSERT_TRUE(ByteString_insert(&h.bs, 2, "zzz", 0));  // nothing
    EXPECT_EQ(Contents(h.bs), "_abcde");
    ASSERT_TRUE(ByteString_assign(&h.bs, "xy", 2));
    EXPECT_EQ(Contents(h.bs), "xy");
}

TEST(ByteString, EraseAndReplaceClampToTheContents) {
    struct Case {
        const char* name;
        // Counts and positions are cut to the three bytes of "abc": erasing 10 from position 1
        // removes two, and replacing at position 5 acts at position 3.
        void (*op)(ByteString*);
        const char* result;
    } cases[] = {
        {"erase past the end", [](ByteString* s) { ByteString_erase(s, 1, 10); }, "a"},
        {"erase at the end", [](ByteString* s) { ByteString_erase(s, 3, 1); }, "abc"},
        {"erase nothing", [](ByteString* s) { ByteString_erase(s, 0, 0); }, "abc"},
        {"erase inside", [](ByteString* s) { ByteString_erase(s, 1, 1); }, "ac"},
        {"replace by a longer text",
         [](ByteString* s) { EXPECT_TRUE(ByteString_replace(s, 1, 1, "XYZ", BYTE_STRING_TO_NUL)); },
         "aXYZc"},
        {"replace by a shorter text",
         [](ByteString* s) { EXPECT_TRUE(ByteString_replace(s, 0, 3, "Z", 1)); }, "Z"},
        {"replace beyond the end appends",
         [](ByteString* s) { EXPECT_TRUE(ByteString_replace(s, 5, 0, "d", 1)); }, "abcd"},
        {"replace more than there is",
         [](ByteString* s) { EXPECT_TRUE(ByteString_replace(s, 2, 9, "QR", 2)); }, "abQR"},
        {"replace by nothing", [](ByteString* s) { EXPECT_TRUE(ByteString_replace(s, 0, 2, "", 0)); },
         "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder h("abc");
        c.op(&h.bs);
        EXPECT_EQ(Contents(h.bs), c.result);
        // Checked besides the length because a shortened string still has old bytes behind its
        // end; the terminator has to hide them.
        EXPECT_STREQ(ByteString_cStr(&h.bs), c.result);
    }
}

TEST(ByteString, FreeLeavesAnEmptyString) {
    Holder h("abc");
    ByteString_free(&h.bs);
    EXPECT_EQ(h.bs.data, nullptr);
    EXPECT_EQ(h.bs.length, 0u);
    ASSERT_TRUE(ByteString_append(&h.bs, "again", 5));
    EXPECT_EQ(Contents(h.bs), "again");
}

}  // namespace
