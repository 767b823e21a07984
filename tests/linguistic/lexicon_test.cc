// lexicon_test.cc - the lexicon kind: creation parameters, the editing
// commands, compile and reopen, handles that callers pass back, the
// attributes and the word walk.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "tests/linguistic/lexicon_helpers.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/test_host.h"

namespace {

using namespace qrtest;

// One page of caller memory that can be made read-only.
class Page {
public:
    // The kernel hands out anonymous pages filled with zeros. The size comes from sysconf because
    // mprotect changes protection for whole pages, so the mapping has to be exactly as large as
    // the system's page.
    Page() {
        size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        p_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~Page() { munmap(p_, size_); }
    void* data() { return p_; }
    // There is no way back to writable: a test that needs a record in the page writes it first and
    // calls this afterwards, since a later store by the test itself would fault.
    void ReadOnly() { mprotect(p_, size_, PROT_READ); }

private:
    void* p_;
    size_t size_;
};

// Fixture for the lexicon tests. The engine and the allocation baseline come from the base class;
// this one adds short ways to make a lexicon in a given state and to turn a failed call into its
// error code. Each test releases the lexicons it makes.
class LexiconTest : public EngineTest {
protected:
    // A lexicon whose parameter block stays alive as long as the fixture.
    void* WithParam(const Bytes& param) {
        // The block is stored first and the stored copy is passed on, so what NewLexicon sees is
        // not the caller's temporary. A list does not move its elements when it grows, so earlier
        // blocks keep their addresses through later calls.
        params_.push_back(param);
        return NewLexicon(engine_, params_.back());
    }
    // A compiled lexicon of the words, as text.
    void* Compiled(std::initializer_list<const char*> words) {
        // The checks here are EXPECT and not ASSERT because a gtest ASSERT returns without a value
        // and cannot be used in a function that returns a pointer. After a failed add the lexicon
        // therefore still comes back, and the test goes on with fewer words.
        void* lex = NewLexicon(engine_);
        for (const char* w : words) EXPECT_TRUE(AddText(engine_, lex, w));
        EXPECT_TRUE(Compile(engine_, lex));
        return lex;
    }
    // Checks that a call failed and gives its error code. The call is made as the argument, so it
    // has finished before the body reads the error; the code is read before DrainErrors, and the
    // draining keeps this failure from being taken for that of a later call.
    int32_t Fails(bool result) {
        EXPECT_FALSE(result);
        int32_t code = qrGetLastError(engine_);
        DrainErrors();
        return code;
    }
    // Blocks passed to WithParam, kept until the fixture is destroyed.
    std::list<Bytes> params_;
};

// ---- Adds, compile, reopen --------------------------------------------------------------------

TEST_F(LexiconTest, EntriesThenCompile) {
    // State 1 covers both an empty lexicon and one with words being edited; 2 means compiled. Word
    // count and longest length must be the same on both sides of the compile, although they are
    // asked of two different states.
    void* lex = NewLexicon(engine_);
    EXPECT_EQ(State(engine_, lex), 1);  // an empty lexicon answers 1
    // Made without a parameter block, a lexicon has no trie until the first add. CommandErrors
    // relies on the same condition when it expects the compile of an empty lexicon to fail.
    EXPECT_EQ(Body(lex)->trie, nullptr);
    ASSERT_TRUE(AddText(engine_, lex, "ab"));
    EXPECT_EQ(State(engine_, lex), 1);
    EXPECT_EQ(WordCount(engine_, lex), 1u);
    EXPECT_EQ(Longest(engine_, lex), 2);
    ASSERT_TRUE(Compile(engine_, lex));
    EXPECT_EQ(State(engine_, lex), 2);
    EXPECT_EQ(WordCount(engine_, lex), 1u);
    EXPECT_EQ(Longest(engine_, lex), 2);
    // Lower-case letters have every second code from 42 on: 'a' is 42, 'b' is 44, and 'x', 23
    // letters after 'a', is 42 + 2 * 23 = 88. The expected words in the other tests are written in
    // these codes.
    EXPECT_EQ(WalkWords(engine_, lex), (std::vector<Codes>{{42, 44}}));
    qrReleaseResource(engine_, lex);
}

// An empty text: begin = end, no beginning and no end, or a first value
// of 0 with no end.
TEST_F(LexiconTest, EmptyTextMakesTheTrieButNoWord) {
    const char* empty = "";
    // The fields used here are mode, value width, encoding, begin and end. Mode 1 stands for text,
    // as opposed to engine codes in mode 0, and encoding 3 is UTF-8.
    const TextDescriptor texts[] = {
        {1, 0, 0, empty, empty, 0},
        {1, 0, 0, nullptr, nullptr, 0},
        {1, 0, 3, empty, nullptr, 0},
    };
    for (const TextDescriptor& text : texts) {
        void* lex = NewLexicon(engine_);
        ASSERT_TRUE(qrSendResourceCommand(engine_, lex, QR_CMD_ADD_ENTRY, &text, sizeof text));
        // The add succeeds and leaves a trie behind even though it stores no word. That is what
        // lets the following compile succeed, where a lexicon that never had an add is refused.
        EXPECT_NE(Body(lex)->trie, nullptr);
        ASSERT_TRUE(Compile(engine_, lex));
        EXPECT_EQ(WordCount(engine_, lex), 0u);
        EXPECT_EQ(Longest(engine_, lex), 0);
        EXPECT_TRUE(WalkWords(engine_, lex).empty());
        qrReleaseResource(engine_, lex);
    }
}

// A character without an engine code fails the add with 4; the codes before
// it stay in the trie as nodes of no word, as they do one by one.
TEST_F(LexiconTest, UnmappedCharacterKeepsTheNodesBeforeIt) {
    void* lex = NewLexicon(engine_);
    // The bytes CD B8 are U+0378 in UTF-8. The literal is split before "b" because b is a
    // hexadecimal digit and would otherwise be read as part of the \xB8 escape. The add stops at
    // the second character, so 'b' never reaches the trie.
    EXPECT_EQ(Fails(AddText(engine_, lex, "a\xCD\xB8" "b", 3)), QR_ERR_INVALID_VALUE);
    EXPECT_EQ(WordCount(engine_, lex), 0u);
    ASSERT_TRUE(Compile(engine_, lex));
    EXPECT_EQ(Body(lex)->automata[0].arcCount, 2u);  // the root and 'a'
    qrReleaseResource(engine_, lex);
}

// A text without an end address ends at its first zero value, which must
// be readable: the engine reads the caller's memory only as far as the
// probes allow and answers 8 where a byte before the zero cannot be read.
TEST_F(LexiconTest, TextEndedByZeroIsReadOnlyWhereReadable) {
    // AtEnd copies the bytes so that the last of them is the last readable byte; whatever the
    // engine reads beyond them lies in the unreadable page.
    GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    const uint16_t units[] = {'a', 'b', 0};
    const uint32_t wide[] = {'a', 'b', 0};
    struct Case {
        const char* name;
        const void* bytes;
        size_t size;      // placed so that they end where the readable memory ends
        uint32_t width;   // valueWidth
        uint32_t encoding;
        bool readable;    // the zero lies in readable memory
    };
    // The sizes decide whether the zero is inside. "ab" with 3 bytes includes the literal's own
    // terminator, with 2 it does not. The three 16-bit units take 6 bytes, and 4 leave the zero
    // out. The three 32-bit units take 12; with 10, two zero bytes of the last unit are readable,
    // but half a unit must not count as the end.
    const Case cases[] = {
        {"UTF-8, the zero the last readable byte", "ab", 3, 0, 3, true},
        {"UTF-8, no zero before the unreadable page", "ab", 2, 0, 3, false},
        {"8-bit, no zero", "ab", 2, 0, 0, false},
        {"16-bit units, the zero unit last", units, sizeof units, 2, 1, true},
        {"16-bit units, no zero unit", units, sizeof units - 2, 2, 1, false},
        {"32-bit units, the zero unit last", wide, sizeof wide, 4, 2, true},
        {"32-bit units, half of the zero unit", wide, sizeof wide - 2, 4, 2, false},
        {"nothing readable at all", "", 0, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The null end address is what makes the engine look for the zero.
        TextDescriptor text{1, c.width, c.encoding, pages.AtEnd(c.bytes, c.size), nullptr, 0};
        void* lex = NewLexicon(engine_);
        const bool ok = qrSendResourceCommand(engine_, lex, QR_CMD_ADD_ENTRY, &text, sizeof text);
        if (c.readable) {
            ASSERT_TRUE(ok);
            ASSERT_TRUE(Compile(engine_, lex));
            // All readable encodings must give the same word, so the width and the encoding only
            // affect how the text is read, not what is stored.
            EXPECT_EQ(WalkWords(engine_, lex), (std::vector<Codes>{{42, 44}}));
        } else {
            EXPECT_EQ(Fails(ok), QR_ERR_INVALID_USER_BUFFER);
            // The two letters before the unreadable page were readable, yet they must not become a
            // word of their own.
            EXPECT_EQ(WordCount(engine_, lex), 0u);
        }
        qrReleaseResource(engine_, lex);
    }
}

TEST_F(LexiconTest, CombiningSequenceIsOneCode) {
    void* lex = NewLexicon(engine_);
    // The two characters are a Thai consonant and the vowel sign written above it. They are looked
    // up together and give the single code 27702, so the longest length is 1: lengths count engine
    // codes, not characters or bytes.
    ASSERT_TRUE(AddText(engine_, lex, "\xE0\xB8\x81\xE0\xB8\xB4", 3));  // U+0E01 U+0E34
    EXPECT_EQ(WordCount(engine_, lex), 1u);
    EXPECT_EQ(Longest(engine_, lex), 1);
    ASSERT_TRUE(Compile(engine_, lex));
    EXPECT_EQ(WalkWords(engine_, lex), (std::vector<Codes>{{27702}}));
    qrReleaseResource(engine_, lex);
}

// Each case brings a new lexicon into one state, sends one command and expects one error code. The
// setups build on each other, so that a case normally breaks just the rule it names.
TEST_F(LexiconTest, CommandErrors) {
    struct Case {
        const char* name;
        int setup;  // 0 empty, 1 editing, 2 compiled, 3 compiled with bins
        uint32_t opcode;
        Bytes arg;
        int32_t code;
    };
    // The descriptors and records below are copied into the cases byte by byte, and the copies
    // still hold pointers to these locals. They have to stay in scope until the loop has sent
    // every command.
    TextDescriptor mode2{2, 0, 0, "a", nullptr, 0};
    const char* text = "ab";
    // Only the end address is set. Both addresses being null would be an empty text, which is
    // accepted.
    TextDescriptor noBegin{1, 0, 0, nullptr, text + 2, 0};
    TextDescriptor backwards{1, 0, 0, text + 2, text, 0};
    auto bytesOf = [](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return Bytes(b, b + n);
    };
    // The third field of a record is the number of codes. The record with a count of 0 points at
    // the valid code 42 and not at 0xFFFF, so the count alone can be the reason for its refusal;
    // the last record has a good count of 2 but starts with 0xFFFF.
    const uint16_t codes[] = {0xFFFF, 42};
    IncrementalAddRecord none{nullptr, codes + 1, 0, 1, 0, 0};
    IncrementalAddRecord noCodes{nullptr, nullptr, 1, 1, 0, 0};
    IncrementalAddRecord noCode{nullptr, codes, 2, 1, 0, 0};
    // The argument of ADD_WORD is a run of 16-bit codes, low byte first: {42, 0} is the code 42,
    // {42} is half a code, and the odd third byte in {42, 0, 7} is a bin, which needs a lexicon
    // made with bins. The merge into a compiled lexicon sends a record of the right size but full
    // of nulls: the state must be checked before the record's contents, or the answer would be the
    // invalid handle that MergeErrors expects for a null lexicon.
    const Case cases[] = {
        {"compile an empty lexicon", 0, QR_CMD_COMPILE, {}, QR_ERR_INVALID_OPERATION},
        {"compile with an argument", 1, QR_CMD_COMPILE, {1}, QR_ERR_INVALID_VALUE},
        {"compile twice", 2, QR_CMD_COMPILE, {}, QR_ERR_INVALID_OPERATION},
        {"reopen an editable lexicon", 1, QR_CMD_REOPEN, {}, QR_ERR_INVALID_OPERATION},
        {"reopen with an argument", 2, QR_CMD_REOPEN, {1}, QR_ERR_INVALID_VALUE},
        {"reopen words with bins", 3, QR_CMD_REOPEN, {}, QR_ERR_INVALID_OPERATION},
        {"add to a compiled lexicon", 2, QR_CMD_ADD_WORD, {42, 0}, QR_ERR_INVALID_OPERATION},
        {"add one byte", 0, QR_CMD_ADD_WORD, {42}, QR_ERR_INVALID_VALUE},
        {"bin without a bin model", 0, QR_CMD_ADD_WORD, {42, 0, 7}, QR_ERR_INVALID_VALUE},
        {"entry of another size", 0, QR_CMD_ADD_ENTRY, Bytes(20, 0), QR_ERR_INVALID_VALUE},
        {"entry in mode 2", 0, QR_CMD_ADD_ENTRY, bytesOf(&mode2, sizeof mode2), QR_ERR_INVALID_VALUE},
        {"entry with an end but no beginning", 0, QR_CMD_ADD_ENTRY,
         bytesOf(&noBegin, sizeof noBegin), QR_ERR_INVALID_VALUE},
        {"entry that ends before it begins", 0, QR_CMD_ADD_ENTRY,
         bytesOf(&backwards, sizeof backwards), QR_ERR_INVALID_VALUE},
        {"add from a node, another size", 0, QR_CMD_ADD_FROM_NODE, Bytes(15, 0),
         QR_ERR_INVALID_VALUE},
        {"add no code from a node", 0, QR_CMD_ADD_FROM_NODE, bytesOf(&none, sizeof none),
         QR_ERR_INVALID_VALUE},
        {"add from a node without codes", 0, QR_CMD_ADD_FROM_NODE, bytesOf(&noCodes, sizeof noCodes),
         QR_ERR_INVALID_VALUE},
        {"first code 0xFFFF", 0, QR_CMD_ADD_FROM_NODE, bytesOf(&noCode, sizeof noCode),
         QR_ERR_INVALID_VALUE},
        {"merge, another size", 0, QR_CMD_MERGE, Bytes(12, 0), QR_ERR_INVALID_VALUE},
        {"merge into a compiled lexicon", 2, QR_CMD_MERGE, Bytes(sizeof(LexiconMergeRecord), 0),
         QR_ERR_INVALID_OPERATION},
        {"an opcode of no lexicon", 1, 1002, {}, QR_ERR_INVALID_OPERATION},
        {"a subset command", 1, QR_CMD_SUBSET_ENABLE, {}, QR_ERR_INVALID_OPERATION},
    };
    for (const Case& c : cases) {
        void* lex = nullptr;
        if (c.setup == 3) {
            // The word gets bin 1 before the compile. Words that carry bins cannot be reopened,
            // while the plain words of setup 2 can.
            lex = WithParam(ParamBuilder(1).Bins(0, 1, 0, 2).bytes());
            ASSERT_TRUE(AddCodes(engine_, lex, {42}, 1));
        } else {
            lex = NewLexicon(engine_);
            if (c.setup >= 1) {
                ASSERT_TRUE(AddText(engine_, lex, "ab"));
            }
        }
        if (c.setup >= 2) {
            ASSERT_TRUE(Compile(engine_, lex));
        }
        // data() of an empty vector may or may not be null, so a command without an argument is
        // given an explicit null with size 0.
        const bool ok = qrSendResourceCommand(engine_, lex, c.opcode,
                                              c.arg.empty() ? nullptr : c.arg.data(),
                                              static_cast<uint32_t>(c.arg.size()));
        // EXPECT, with the case's name in the message, lets the remaining cases run and the
        // lexicon be released after a mismatch.
        EXPECT_EQ(Fails(ok), c.code) << c.name;
        qrReleaseResource(engine_, lex);
    }
}

// The longest word's length (attribute 62) is a 16-bit answer, and callers
// size their word buffers by it: a lexicon holds no word longer than it can
// say. Every way of adding a word takes one of 0xFFFF codes, which both
// states then answer exactly and the word walk writes into a buffer of that
// many codes, and refuses one code more with 7, adding nothing.
TEST_F(LexiconTest, NoWordLongerThanItsLongestWordAttributeSays) {
    // 0xFFFF is 65535, the largest value of 16 bits. A word of 65536 codes would be reported as
    // length 0 if it were accepted and its length cut to 16 bits.
    constexpr uint32_t kMax = 0xFFFF;
    // Set by the two merging ways through the captured reference and released by the loop, because
    // the merge needs it alive until the command returns.
    void* other = nullptr;  // the other lexicon of the merges
    struct Way {
        const char* name;
        std::function<bool(void* lex, uint32_t n)> add;  // adds one word of n codes
    };
    const Way ways[] = {
        {"codes (102)", [&](void* lex, uint32_t n) { return AddCodes(engine_, lex, Codes(n, 42)); }},
        {"UTF-8 text (105)",
         [&](void* lex, uint32_t n) { return AddText(engine_, lex, std::string(n, 'a'), 3); }},
        {"16-bit engine codes (105)",
         [&](void* lex, uint32_t n) {
             const Codes codes(n, 42);
             // Mode 0 with width 2 means the text already consists of engine codes. The end
             // address is given, so no zero unit is needed after the codes.
             TextDescriptor d{0, 2, 1, codes.data(), codes.data() + n, 0};
             return qrSendResourceCommand(engine_, lex, QR_CMD_ADD_ENTRY, &d, sizeof d);
         }},
        {"from the root (1001)",
         [&](void* lex, uint32_t n) {
             void* node = nullptr;
             return AddFrom(engine_, lex, &node, Codes(n, 42));
         }},
        {"below a node of depth 2 (1001)",
         [&](void* lex, uint32_t n) {
             void* node = nullptr;
             // The last argument 0 adds the path 44 44 without making it a word. That keeps the
             // word count at 0 when the second add is refused. The depth of 2 and the n - 2 codes
             // below it make n in all.
             EXPECT_TRUE(AddFrom(engine_, lex, &node, {44, 44}, 0));
             return AddFrom(engine_, lex, &node, Codes(n - 2, 42));
         }},
        {"a whole lexicon below a node of depth 1 (1004)",
         [&](void* lex, uint32_t n) {
             void* node = nullptr;
             EXPECT_TRUE(AddFrom(engine_, lex, &node, {44}, 0));
             other = NewLexicon(engine_);
             // At the refused length of 65536 the other lexicon's word has 65535 codes, which is
             // still allowed. Building it succeeds, and the merge is what has to fail, because the
             // node's depth of 1 comes on top.
             EXPECT_TRUE(AddCodes(engine_, other, Codes(n - 1, 42)));
             LexiconMergeRecord r{node, other, nullptr};
             return qrSendResourceCommand(engine_, lex, QR_CMD_MERGE, &r, sizeof r);
         }},
        {"a subtree below a node of depth 2 (1004)",
         [&](void* lex, uint32_t n) {
             void* node = nullptr;
             EXPECT_TRUE(AddFrom(engine_, lex, &node, {44, 44}, 0));
             other = NewLexicon(engine_);
             void* otherNode = nullptr;
             EXPECT_TRUE(AddFrom(engine_, other, &otherNode, {46}, 0));
             // AddFrom writes the node it reached back through its pointer. Working on a copy
             // keeps otherNode at the node of 46, which the merge needs as its starting point.
             void* below = otherNode;
             EXPECT_TRUE(AddFrom(engine_, other, &below, Codes(n - 2, 42)));
             // Only what lies below otherNode is merged: n - 2 codes under a node of depth 2 make
             // n. The other lexicon's own word has n - 1 codes, so a check that used its longest
             // length would count n + 1 and wrongly refuse n = 65535.
             LexiconMergeRecord r{node, other, otherNode};
             return qrSendResourceCommand(engine_, lex, QR_CMD_MERGE, &r, sizeof r);
         }},
    };
    for (const Way& way : ways) {
        // One below the limit, the limit itself and one above it: 65534, 65535 and 65536 codes.
        for (uint32_t n : {kMax - 1, kMax, kMax + 1}) {
            SCOPED_TRACE(std::string(way.name) + ", " + std::to_string(n) + " codes");
            void* lex = NewLexicon(engine_);
            const bool added = way.add(lex, n);
            // The other lexicon is released before the compile and the walk, so the merged words
            // have to stand on their own. Clearing the pointer keeps the next way, which may not
            // merge at all, from releasing it again.
            if (other != nullptr) qrReleaseResource(engine_, other);
            other = nullptr;
            if (n > kMax) {
                EXPECT_EQ(Fails(added), QR_ERR_TABLE_FULL);
                // In the ways that start from a node, the path to it stays in the trie, but it is
                // no word, so the count is 0 for each of them.
                EXPECT_EQ(WordCount(engine_, lex), 0u);
                EXPECT_LT(Longest(engine_, lex), n);
                qrReleaseResource(engine_, lex);
                continue;
            }
            ASSERT_TRUE(added);
            EXPECT_EQ(Longest(engine_, lex), n);
            ASSERT_TRUE(Compile(engine_, lex));
            const uint16_t longest = Longest(engine_, lex);
            EXPECT_EQ(longest, n);
            // The buffer has no spare room: one code too many would be written outside it.
            std::vector<uint16_t> room(longest);  // as many codes as attribute 62 says
            WordQueryRecord q{};
            q.mode = 0;
            q.valueWidth = 2;
            q.encoding = 1;
            q.buffer = room.data();
            // A successful query answers the size of its record.
            ASSERT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, &q),
                      static_cast<int32_t>(sizeof q));
            ASSERT_NE(q.cursor, nullptr);
            // The end is the address just past the last code written.
            EXPECT_EQ(static_cast<uint16_t*>(q.end), room.data() + n);
            // The buffer started out as zeros, and in each way the word ends with 42, so this
            // shows that the last place was really filled.
            EXPECT_EQ(room.back(), 42);
            // Only the first word was asked for, so the walk is still open and is ended here.
            ASSERT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_END_WORDS, lex, &q),
                      static_cast<int32_t>(sizeof q));
            qrReleaseResource(engine_, lex);
        }
    }
}

TEST_F(LexiconTest, AddWordWithBin) {
    // The word 42 44 is added with bin 9 and again with bin 3, with another word in between; it
    // must appear once, with 3. The word added without a bin gets 0.
    void* lex = WithParam(ParamBuilder(1).Bins(0, 1, 0, 4).bytes());
    ASSERT_TRUE(AddCodes(engine_, lex, {42, 44}, 9));
    ASSERT_TRUE(AddCodes(engine_, lex, {42}));
    ASSERT_TRUE(AddCodes(engine_, lex, {42, 44}, 3));  // the last add decides
    ASSERT_TRUE(Compile(engine_, lex));
    EXPECT_TRUE(TableWords(engine_, &Body(lex)->automata[0]) ==
                (WordList{{{42}, {0, 0}}, {{42, 44}, {3, 0}}}));
    qrReleaseResource(engine_, lex);
}

// Compares the walk before a reopen with the walk after a further word and a second compile. The
// reopened lexicon must report 4 words and length 3 at once, before anything is added.
TEST_F(LexiconTest, ReopenGivesTheWordsBack) {
    void* lex = Compiled({"ab", "abc", "b", "ca"});
    const std::vector<Codes> before = WalkWords(engine_, lex);
    ASSERT_TRUE(qrSendResourceCommand(engine_, lex, QR_CMD_REOPEN, nullptr, 0));
    EXPECT_EQ(State(engine_, lex), 1);
    EXPECT_EQ(WordCount(engine_, lex), 4u);
    EXPECT_EQ(Longest(engine_, lex), 3);
    ASSERT_TRUE(AddText(engine_, lex, "d"));
    ASSERT_TRUE(Compile(engine_, lex));
    std::vector<Codes> after = WalkWords(engine_, lex);
    EXPECT_EQ(after.size(), 5u);
    // The walk gives the highest code first, so 48 for "d" comes before 46 for "ca". With it
    // removed, the remaining four words must be the old ones in the old order.
    after.erase(after.begin());  // "d" comes first
    EXPECT_EQ(after, before);
    qrReleaseResource(engine_, lex);
}

// Every allocation of a compile fails in turn: the compile fails, and the
// lexicon is as it was, so that it takes further words and compiles them
// all later.
TEST_F(LexiconTest, FailedCompileLeavesTheLexiconAsItWas) {
    int failures = 0;
    // The loop has no upper limit of its own. It ends when n exceeds the number of allocations
    // that a compile makes, because then nothing fails and the compile succeeds.
    for (int64_t n = 1;; ++n) {
        void* lex = NewLexicon(engine_);
        for (const char* w : {"ab", "ac", "b", "bcd", "xyz"}) ASSERT_TRUE(AddText(engine_, lex, w));
        // The failure is set up after the words are in, so that only the compile can meet it. It
        // is switched off directly after the compile, or the calls that check the lexicon might
        // fail instead.
        FailAllocationAt(n);
        const bool ok = Compile(engine_, lex);
        FailAllocationAt(0);
        if (ok) {
            qrReleaseResource(engine_, lex);
            break;
        }
        ++failures;
        EXPECT_EQ(qrGetLastError(engine_), QR_ERR_OUT_OF_MEMORY);
        DrainErrors();
        EXPECT_EQ(State(engine_, lex), 1);
        EXPECT_EQ(WordCount(engine_, lex), 5u);
        // One more word and a second compile show that the failed one left no half-built state
        // behind.
        ASSERT_TRUE(AddText(engine_, lex, "ad"));
        ASSERT_TRUE(Compile(engine_, lex));
        // Walk order: first codes from high to low, and a word before the longer words that begin
        // with it. "xyz" leads with 88, "b" (44) comes before "bcd", and the new "ad" (42 48)
        // comes before "ac" and "ab".
        EXPECT_EQ(WalkWords(engine_, lex),
                  (std::vector<Codes>{{88, 90, 92}, {44}, {44, 46, 48}, {42, 48}, {42, 46},
                                      {42, 44}}));
        qrReleaseResource(engine_, lex);
    }
    // Without a single failure the loop would have ended at n = 1 and the checks inside it would
    // never have run.
    EXPECT_GT(failures, 0);
}

// Every allocation of the editing commands fails in turn: each fails with
// 1 and leaks nothing.
TEST_F(LexiconTest, EveryAllocationFailureOfTheCommands) {
    const std::string longWord(600, 'q');  // beyond the words held on the stack
    // 0 adds a long text, 1 adds codes from the root, 2 reopens. Each command is repeated with a
    // later allocation failing until it gets through.
    for (int which = 0; which < 3; ++which) {
        for (int64_t n = 1;; ++n) {
            void* lex = NewLexicon(engine_);
            ASSERT_TRUE(AddText(engine_, lex, "ab"));
            // Only a compiled lexicon can be reopened; the two adds need it still editable.
            if (which == 2) {
                ASSERT_TRUE(Compile(engine_, lex));
            }
            FailAllocationAt(n);
            bool ok = false;
            if (which == 0) ok = AddText(engine_, lex, longWord);
            if (which == 1) {
                void* node = nullptr;
                ok = AddFrom(engine_, lex, &node, Codes(400, 44));
            }
            if (which == 2) ok = qrSendResourceCommand(engine_, lex, QR_CMD_REOPEN, nullptr, 0);
            FailAllocationAt(0);
            if (!ok) {
                EXPECT_EQ(qrGetLastError(engine_), QR_ERR_OUT_OF_MEMORY) << which << " " << n;
                DrainErrors();
            }
            qrReleaseResource(engine_, lex);
            // Released first and compared afterwards: what remains must equal the bytes in use
            // when the test started. This holds after the successful round as well as after the
            // failed ones.
            ExpectNoLeaks(engine_, startBytes_);
            if (ok) {
                // Success at n = 1 would mean that the command made no allocation that could fail,
                // and the test would have shown nothing for it.
                EXPECT_GT(n, 1) << which;
                break;
            }
        }
    }
}

// ---- Creation parameters ---------------------------------------------------------------------

TEST_F(LexiconTest, ParameterBlocks) {
    struct Case {
        const char* name;
        Bytes param;
        bool accepted;
        uint8_t nodeKind;
    };
    // Version 1 takes 15 bytes before its curve values, and each value adds 4: one gives 19, six
    // give 39, eight give 47. Two values make a pair of offset and weight, so six are the three
    // pairs that version 1 has room for.
    auto v1 = [](int extraFloats) {
        ParamBuilder b(1);
        b.Bins(1, 2, 3, 4);
        for (int i = 0; i < extraFloats; ++i) b.F32(10.0f + i);
        return b.bytes();
    };
    Bytes v1short = v1(0);
    v1short.pop_back();
    Bytes v1odd = v1(6);
    v1odd.push_back(0);
    Bytes v2 = ClassParams(2, 3).bytes();
    Bytes v2short = v2;
    v2short.pop_back();
    ParamBuilder unsorted = ClassParams(3, 1);
    unsorted.F32(0).F32(0).U16(0).U8(0).U32(2).U32(1).U32(2).U8(0).U8(0);
    unsorted.U32(0).U32(0).U32(0).U32(0).F32(0).F32(0).U16(0);
    // The limits are 15 and 39 bytes for version 1: 14 is too short, and both 40 and 47 are too
    // long. A length in between need not end on a whole pair, as the case of 19 bytes shows. A
    // block of just the version byte is accepted for 0 and 7, but not for 1, which needs its bins.
    const Case cases[] = {
        {"version 1, no curve pairs (15 bytes)", v1(0), true, 1},
        {"version 1, an offset without its weight (19 bytes)", v1(1), true, 1},
        {"version 1, 14 bytes", v1short, false, 0},
        {"version 1, all pairs (39 bytes)", v1(6), true, 1},
        {"version 1, 40 bytes", v1odd, false, 0},
        {"version 1, a fourth pair", v1(8), false, 0},
        {"version 2", v2, true, 2},
        {"version 2, all pairs", ClassParams(2, 3).Pairs(9, 0).bytes(), true, 2},
        {"version 2, one byte short", v2short, false, 0},
        {"version 3", FullParams().bytes(), true, 3},
        {"version 3, all pairs", FullParams().Pairs(15, 0).bytes(), true, 3},
        {"version 3, triple index out of order", unsorted.bytes(), false, 0},
        {"version 1 alone", {1}, false, 0},
        {"version 0 alone", {0}, true, 0},
        {"version 7 alone", {7}, true, 7},
        {"version 7 and a byte", {7, 0}, false, 0},
    };
    for (const Case& c : cases) {
        void* lex = WithParam(c.param);
        // A refused block gives no lexicon, so there is nothing to release.
        if (!c.accepted) {
            EXPECT_EQ(lex, nullptr) << c.name;
            EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE) << c.name;
            DrainErrors();
            continue;
        }
        ASSERT_NE(lex, nullptr) << c.name;
        EXPECT_EQ(State(engine_, lex), 1) << c.name;
        // With a parameter block the trie exists from creation, before any add, and its node kind
        // is the block's version byte. Without a block the pointer would still be null here.
        EXPECT_EQ(Body(lex)->trie->nodeKind, c.nodeKind) << c.name;
        EXPECT_EQ(Body(lex)->ownsTables, 0) << c.name;
        qrReleaseResource(engine_, lex);
    }
}

TEST_F(LexiconTest, CurvePairsCountOnlyWhole) {
    ParamBuilder b(1);
    // The single value 7.0 is an offset whose weight is missing. The pair is dropped as a whole:
    // the first offset keeps its default 4.0 instead of becoming 7.0.
    b.Bins(1, 2, 3, 4).F32(7.0f);
    void* lex = WithParam(b.bytes());
    ASSERT_NE(lex, nullptr);
    const CostCurveParams& c = Body(lex)->binCurve;
    EXPECT_EQ(c.offset[0], 4.0f);
    EXPECT_EQ(c.offset[1], 2.0f);
    EXPECT_EQ(c.offset[2], 1.5f);
    EXPECT_EQ(c.weight[0], 0.4f);
    qrReleaseResource(engine_, lex);

    // Fourteen of the fifteen pairs are given. Their offsets count up from 1.0 and each weight is
    // 0.5 above its offset, so the first pair reads 1.0 and 1.5 and the fourteenth has the offset
    // 14.0.
    void* full = WithParam(FullParams().Pairs(14, 1.0f).bytes());
    ASSERT_NE(full, nullptr);
    const Lexicon* x = Body(full);
    EXPECT_EQ(x->binCurve.offset[0], 1.0f);
    EXPECT_EQ(x->binCurve.weight[0], 1.5f);
    EXPECT_EQ(x->tripleCurve.offset[1], 14.0f);
    EXPECT_EQ(x->tripleCurve.offset[2], 0.0f);  // the 15th pair keeps its default
    EXPECT_EQ(x->tripleCurve.weight[2], 0.15f);
    EXPECT_EQ(x->classCount, 2);
    EXPECT_EQ(x->secondCount, 2u);
    EXPECT_EQ(x->tripleCount, 3u);
    EXPECT_EQ(Lexicon_secondFirstAt(x, 1), 2u);
    EXPECT_EQ(x->tripleBins[0], 2);
    qrReleaseResource(engine_, full);
}

// ---- Nodes that callers pass back --------------------------------------------------------------

TEST_F(LexiconTest, AddFromNodes) {
    void* lex = NewLexicon(engine_);
    void* a = nullptr;
    ASSERT_TRUE(AddFrom(engine_, lex, &a, {42}));
    ASSERT_NE(a, nullptr);
    // Each add starts from a copy of a, since the call replaces the node it is given with the one
    // it reached. From a the codes 44 46 make the word 42 44 46.
    void* ab = a;
    ASSERT_TRUE(AddFrom(engine_, lex, &ab, {44, 46}, 1));
    void* inner = a;
    ASSERT_TRUE(AddFrom(engine_, lex, &inner, {48}, 0));  // a path, not a word
    // inner now stands at 42 48, so this code makes 42 48 50. The expected list has that word but
    // not 42 48, which was added as a path only.
    ASSERT_TRUE(AddFrom(engine_, lex, &inner, {50}));
    EXPECT_EQ(Body(lex)->bracketed, -1);
    void* node = nullptr;
    // A null node starts at the root. Two 953 with nothing between them leave bracketed at -1;
    // with 60 between them the next add sets it to 1.
    ASSERT_TRUE(AddFrom(engine_, lex, &node, {953, 953}));
    EXPECT_EQ(Body(lex)->bracketed, -1);
    // The previous add left its last node here; without the reset the codes would be added below
    // it.
    node = nullptr;
    ASSERT_TRUE(AddFrom(engine_, lex, &node, {953, 60, 953}));
    EXPECT_EQ(Body(lex)->bracketed, 1);
    ASSERT_TRUE(Compile(engine_, lex));
    // TableWords lists the words from low codes to high, the reverse of what WalkWords gives for
    // the first codes.
    EXPECT_TRUE(TableWords(engine_, &Body(lex)->automata[0]) ==
                (WordList{{{42}, {0, 0}},
                          {{42, 44, 46}, {0, 0}},
                          {{42, 48, 50}, {0, 0}},
                          {{953, 60, 953}, {0, 0}},
                          {{953, 953}, {0, 0}}}));
    qrReleaseResource(engine_, lex);
}

// A node is a handle: only the nodes that the lexicon's current trie handed
// out are followed; others are refused with 2, and nothing is added.
TEST_F(LexiconTest, NodesAreCheckedAsHandles) {
    void* lex = NewLexicon(engine_);
    void* other = NewLexicon(engine_);
    ASSERT_TRUE(AddText(engine_, lex, "cd"));
    void* mine = nullptr;
    ASSERT_TRUE(AddFrom(engine_, lex, &mine, {50}));
    void* theirs = nullptr;
    ASSERT_TRUE(AddFrom(engine_, other, &theirs, {44}));

    // A zeroed node on the stack has the right type but lies outside every trie.
    TrieNode forged{};
    void* node = &forged;
    EXPECT_EQ(Fails(AddFrom(engine_, lex, &node, {46})), QR_ERR_INVALID_HANDLE);
    node = theirs;
    EXPECT_EQ(Fails(AddFrom(engine_, lex, &node, {46})), QR_ERR_INVALID_HANDLE);
    // Inside the trie's own blocks, but never handed out: the node of 'c'.
    node = LinkedTrie_firstChild(Body(lex)->trie, Body(lex)->trie->root);
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node, mine);
    EXPECT_EQ(Fails(AddFrom(engine_, lex, &node, {46})), QR_ERR_INVALID_HANDLE);

    // From before a compile and a reopen.
    ASSERT_TRUE(Compile(engine_, lex));
    node = mine;
    // The lexicon is compiled at this point, and that is reported instead of the old node: the
    // state is checked first.
    EXPECT_EQ(Fails(AddFrom(engine_, lex, &node, {46})), QR_ERR_INVALID_OPERATION);
    ASSERT_TRUE(qrSendResourceCommand(engine_, lex, QR_CMD_REOPEN, nullptr, 0));
    node = mine;
    // Editable again, but the reopen has built a new trie. The node was handed out by the old one,
    // so it is no longer a handle even though its word is still in the lexicon.
    EXPECT_EQ(Fails(AddFrom(engine_, lex, &node, {46})), QR_ERR_INVALID_HANDLE);
    // Still "cd" and the single code 50; none of the refused adds left a word.
    EXPECT_EQ(WordCount(engine_, lex), 2u);

    // The record is written back, so it must be writable.
    Page page;
    uint16_t code = 48;
    // The record is filled in while the page can still be written. The engine can then read it,
    // and only writing the reached node back is impossible.
    auto* r = static_cast<IncrementalAddRecord*>(page.data());
    *r = IncrementalAddRecord{nullptr, &code, 1, 1, 0, 0};
    page.ReadOnly();
    EXPECT_EQ(Fails(qrSendResourceCommand(engine_, lex, QR_CMD_ADD_FROM_NODE, r, sizeof *r)),
              QR_ERR_INVALID_USER_BUFFER);
    // The count is unchanged, so the buffer has to be checked before the word goes in. Checking
    // only at the time of writing back would add the word and then report a failure.
    EXPECT_EQ(WordCount(engine_, lex), 2u);
    qrReleaseResource(engine_, lex);
    qrReleaseResource(engine_, other);
}

TEST_F(LexiconTest, Merge) {
    void* into = NewLexicon(engine_);
    void* from = NewLexicon(engine_);
    ASSERT_TRUE(AddText(engine_, into, "ab"));
    void* a = nullptr;
    // "ab" has already made this node, so the call adds nothing new and just returns a handle to
    // it. With 0 as the last argument, 42 does not become a word.
    ASSERT_TRUE(AddFrom(engine_, into, &a, {42}, 0));
    ASSERT_TRUE(AddText(engine_, from, "cd"));
    void* c = nullptr;
    ASSERT_TRUE(AddFrom(engine_, from, &c, {46}, 0));
    // Added after the handle for c was taken: the handle stays good through later adds, and the
    // merge sees the words that are below it at the time of the command.
    ASSERT_TRUE(AddText(engine_, from, "ce"));

    // The words below c of the other lexicon go below a.
    LexiconMergeRecord r{a, from, c};
    ASSERT_TRUE(qrSendResourceCommand(engine_, into, QR_CMD_MERGE, &r, sizeof r));
    // And the whole other lexicon at the root.
    r = LexiconMergeRecord{nullptr, from, nullptr};
    ASSERT_TRUE(qrSendResourceCommand(engine_, into, QR_CMD_MERGE, &r, sizeof r));
    // The source keeps its words, which is why it can be merged twice.
    EXPECT_EQ(WordCount(engine_, from), 2u);
    ASSERT_TRUE(Compile(engine_, into));
    // The word from before and two from each merge, five in all. Neither 42 nor 46 is listed,
    // since both are only paths.
    EXPECT_TRUE(TableWords(engine_, &Body(into)->automata[0]) ==
                (WordList{{{42, 44}, {0, 0}},
                          {{42, 48}, {0, 0}},
                          {{42, 50}, {0, 0}},
                          {{46, 48}, {0, 0}},
                          {{46, 50}, {0, 0}}}));
    qrReleaseResource(engine_, into);
    qrReleaseResource(engine_, from);
}

TEST_F(LexiconTest, MergeErrors) {
    void* into = NewLexicon(engine_);
    ASSERT_TRUE(AddText(engine_, into, "ab"));
    void* mine = nullptr;
    ASSERT_TRUE(AddFrom(engine_, into, &mine, {42}, 0));
    void* from = NewLexicon(engine_);
    ASSERT_TRUE(AddText(engine_, from, "cd"));
    void* compiled = Compiled({"x"});
    void* bins = WithParam(ParamBuilder(1).Bins(0, 1, 0, 2).bytes());
    // A real resource of another kind, for the case where the handle is valid but the type is not.
    void* subset = qrCreateResource(engine_, QR_TYPE_SUBSET_KNOWLEDGE, nullptr, 0);
    // The address of a plain int: readable memory, but neither a resource nor a node that was
    // handed out.
    int notAResource = 0;
    struct Case {
        const char* name;
        LexiconMergeRecord record;
        int32_t code;
    };
    // The codes tell the cases apart: something that is not a known handle gives an invalid
    // handle, a real resource that cannot be merged from gives an invalid value, and a lexicon
    // with other trie nodes gives an incompatible value. In the last two cases the other lexicon
    // is good and one node is wrong.
    const Case cases[] = {
        {"other is no resource", {nullptr, &notAResource, nullptr}, QR_ERR_INVALID_HANDLE},
        {"other is NULL", {nullptr, nullptr, nullptr}, QR_ERR_INVALID_HANDLE},
        {"other is no lexicon", {nullptr, subset, nullptr}, QR_ERR_INVALID_VALUE},
        {"other is compiled", {nullptr, compiled, nullptr}, QR_ERR_INVALID_VALUE},
        {"other is this lexicon", {nullptr, into, nullptr}, QR_ERR_INVALID_VALUE},
        {"node kinds differ", {nullptr, bins, nullptr}, QR_ERR_INCOMPATIBLE_VALUE},
        {"other node from this lexicon", {nullptr, from, mine}, QR_ERR_INVALID_HANDLE},
        {"node that was never handed out", {&notAResource, from, nullptr}, QR_ERR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fails(qrSendResourceCommand(engine_, into, QR_CMD_MERGE, &c.record,
                                              sizeof c.record)),
                  c.code)
            << c.name;
    }
    // The one word from the start is still the only one after all refused merges.
    EXPECT_EQ(WordCount(engine_, into), 1u);
    for (void* r : {into, from, compiled, bins, subset}) qrReleaseResource(engine_, r);
}

// ---- Attributes -----------------------------------------------------------------------------

TEST_F(LexiconTest, Attributes) {
    void* lex = NewLexicon(engine_);
    uint32_t id = 0;
    // The answer of a query is the number of bytes of its value, or -1 on failure. With a null
    // buffer it is the same number and nothing is written.
    EXPECT_EQ(qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, lex, &id), 4);
    EXPECT_EQ(id, QR_TYPE_LEXICON);
    EXPECT_EQ(qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, lex, nullptr), 4);
    uint8_t byte = 0;
    EXPECT_EQ(qrGetProperty(engine_, QR_TYPE_LEXICON, 4, lex, &byte), 1);
    EXPECT_EQ(byte, 3);
    // The key names the type the caller expects. A different type is incompatible, a key with 2 in
    // its top byte is not valid at all, and 66 is no attribute of a lexicon. The error is read
    // after each call because the next failure brings its own.
    EXPECT_EQ(qrGetProperty(engine_, QR_KEY_TYPED | QR_TYPE_CLASS_BIGRAM, 60, lex, &byte), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INCOMPATIBLE_VALUE);
    EXPECT_EQ(qrGetProperty(engine_, (2u << 24) | QR_TYPE_LEXICON, 60, lex, &byte), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    EXPECT_EQ(qrGetProperty(engine_, kTyped, 66, lex, &byte), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_OPERATION);

    // The size-only form in every state.
    for (int state = 0; state < 3; ++state) {
        if (state == 1) {
            ASSERT_TRUE(AddText(engine_, lex, "abc"));
        }
        if (state == 2) {
            ASSERT_TRUE(Compile(engine_, lex));
        }
        EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_LEXICON_STATE, lex, nullptr), 1);
        EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_WORD_COUNT, lex, nullptr), 4);
        EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_MAX_WORD_LENGTH, lex, nullptr), 2);
    }
    Page page;
    page.ReadOnly();
    // A buffer that can be read but not written must give an error and not a fault.
    for (uint32_t p : {QR_PROP_LEXICON_STATE, QR_PROP_WORD_COUNT, QR_PROP_MAX_WORD_LENGTH}) {
        EXPECT_EQ(qrGetProperty(engine_, kTyped, p, lex, page.data()), -1);
        EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_USER_BUFFER);
    }
    EXPECT_EQ(qrGetProperty(engine_, 0, QR_PROP_TYPE_ID, lex, page.data()), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_USER_BUFFER);
    qrReleaseResource(engine_, lex);
}

// ---- The word walk -----------------------------------------------------------------------------

TEST_F(LexiconTest, WordWalk) {
    void* lex = Compiled({"ab", "b"});
    // The zeroed record has no cursor, which starting a walk requires, and no buffer, so the first
    // word is only measured.
    WordQueryRecord q{};
    q.mode = 1;  // code points, 8-bit
    const int32_t size = sizeof q;
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, &q), size);
    ASSERT_NE(q.cursor, nullptr);
    // Without a buffer the end field holds the word's length instead of an address. "b" comes
    // before "ab" because the walk begins with the higher first code.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q.end), 1u);  // "b", measured
    char text[8] = {};
    // The buffer may be supplied in the middle of a walk; the next word is then written to it.
    q.buffer = text;
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_NEXT_WORD, lex, &q), size);
    EXPECT_EQ(std::string(text, static_cast<char*>(q.end)), "ab");
    void* cursor = q.cursor;
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_NEXT_WORD, lex, &q), size);
    // Running out of words is a success that clears the cursor, not an error. There is then
    // nothing left to end, so the call that follows fails.
    EXPECT_EQ(q.cursor, nullptr);
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_END_WORDS, lex, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    q.cursor = cursor;  // ended: no longer a cursor
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_NEXT_WORD, lex, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);

    // Start with a cursor, a mode of 2, then end a walk.
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    q.cursor = nullptr;
    q.mode = 2;
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    q.mode = 0;
    q.buffer = nullptr;
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, &q), size);
    ASSERT_NE(q.cursor, nullptr);
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_END_WORDS, lex, &q), size);
    EXPECT_EQ(q.cursor, nullptr);
    qrReleaseResource(engine_, lex);
}

TEST_F(LexiconTest, WordTextInTheCallersEncoding) {
    void* lex = NewLexicon(engine_);
    // Three characters in five UTF-8 bytes. The text goes into the lexicon as engine codes, and
    // the walk has to convert it back into what was put in.
    ASSERT_TRUE(AddText(engine_, lex, "\xC3\xA9t\xC3\xA9", 3));  // été
    ASSERT_TRUE(Compile(engine_, lex));
    WordQueryRecord q{};
    q.mode = 1;
    q.encoding = 3;
    char text[16] = {};
    q.buffer = text;
    ASSERT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, &q), int32_t(sizeof q));
    EXPECT_EQ(std::string(text, static_cast<char*>(q.end)), "\xC3\xA9t\xC3\xA9");
    // 16-bit units of code points.
    uint16_t units[8] = {};
    // This second walk starts while the first is still open. Each record has its own cursor, and
    // both are ended separately below.
    WordQueryRecord w{};
    w.mode = 1;
    w.valueWidth = 2;
    w.encoding = 1;
    w.buffer = units;
    ASSERT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, &w), int32_t(sizeof w));
    // The difference of two uint16_t pointers counts units, so it is 3 for the three characters
    // and not 6 for their bytes.
    EXPECT_EQ(static_cast<uint16_t*>(w.end) - units, 3);
    EXPECT_EQ(units[0], 0xE9);
    EXPECT_EQ(units[1], 't');
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_END_WORDS, lex, &q), int32_t(sizeof q));
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_END_WORDS, lex, &w), int32_t(sizeof w));
    qrReleaseResource(engine_, lex);
}

TEST_F(LexiconTest, WordWalkBuffers) {
    void* lex = Compiled({"abc"});
    WordQueryRecord q{};
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, nullptr), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_USER_BUFFER);
    Page page;
    auto* ro = static_cast<WordQueryRecord*>(page.data());
    *ro = WordQueryRecord{};
    page.ReadOnly();
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, ro), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_USER_BUFFER);
    // A text buffer that cannot take the word.
    Page text;
    text.ReadOnly();
    // Here the record can be written and the text buffer cannot.
    q.buffer = text.data();
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, lex, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_USER_BUFFER);
    // Either outcome is accepted: the failed call may have left a walk open or not. If a cursor is
    // there, it has to be good enough to end the walk with.
    if (q.cursor != nullptr) {
        EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_END_WORDS, lex, &q), int32_t(sizeof q));
    }
    // Without tables.
    void* editing = NewLexicon(engine_);
    ASSERT_TRUE(AddText(engine_, editing, "a"));
    q = WordQueryRecord{};
    // The walk reads compiled tables, and a lexicon that is still being edited has none.
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, editing, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_OPERATION);
    qrReleaseResource(engine_, editing);
    qrReleaseResource(engine_, lex);
}

// A walk's cursor belongs to its lexicon's tables: another lexicon refuses
// to go on with it, but ends it when asked to; a reopen or a release ends
// it too.
TEST_F(LexiconTest, WalksEndWithTheirTables) {
    // Both lexicons hold the same words, so a refusal can only come from whose cursor it is.
    void* one = Compiled({"ab", "b"});
    void* two = Compiled({"ab", "b"});
    WordQueryRecord q{};
    ASSERT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, one, &q), int32_t(sizeof q));
    ASSERT_NE(q.cursor, nullptr);
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_NEXT_WORD, two, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    void* walk = q.cursor;
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_END_WORDS, two, &q), int32_t(sizeof q));
    EXPECT_EQ(q.cursor, nullptr);
    // The walk was ended through the second lexicon, but it is the first, its owner, whose count
    // goes down.
    EXPECT_EQ(Body(one)->walkCount, 0u);
    q.cursor = walk;  // ended: neither lexicon knows it any more
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_NEXT_WORD, one, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_END_WORDS, two, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    q.cursor = nullptr;
    ASSERT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, one, &q), int32_t(sizeof q));
    ASSERT_NE(q.cursor, nullptr);
    ASSERT_TRUE(qrSendResourceCommand(engine_, one, QR_CMD_REOPEN, nullptr, 0));
    // Compiling again gives tables with the same words. The cursor must still be refused, because
    // it belongs to the tables that the reopen did away with.
    ASSERT_TRUE(Compile(engine_, one));
    EXPECT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_NEXT_WORD, one, &q), -1);
    EXPECT_EQ(qrGetLastError(engine_), QR_ERR_INVALID_VALUE);
    // Released in the middle of a walk: the cursor goes with the lexicon.
    q.cursor = nullptr;
    ASSERT_EQ(qrGetProperty(engine_, kTyped, QR_PROP_FIRST_WORD, two, &q), int32_t(sizeof q));
    ASSERT_NE(q.cursor, nullptr);
    qrReleaseResource(engine_, two);
    qrReleaseResource(engine_, one);
}

}  // namespace
