// lexicon_store_test.cc - the lexicon's stored form.
#include <gtest/gtest.h>

#include "tests/linguistic/lexicon_helpers.h"
#include "tests/support/engine_fixture.h"

namespace {

using namespace qrtest;

class LexiconStoreTest : public EngineTest {};

TEST_F(LexiconStoreTest, TwoWordsStreamForm) {
    void* lex = NewLexicon(engine_);
    ASSERT_NE(lex, nullptr);
    ASSERT_TRUE(AddText(engine_, lex, "ab"));
    ASSERT_TRUE(AddText(engine_, lex, "b"));
    ASSERT_TRUE(Compile(engine_, lex));
    Bytes file;
    ASSERT_TRUE(Store(engine_, lex, 0, &file));
    const Bytes expected = {0xCA, 0xFE, 0x00, 0x02, 0x19, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00,
                            0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02,
                            0x2A, 0x00, 0x2C, 0x00, 0x02, 0x00, 0x01, 0x01, 0x80, 0x01, 0x80};
    EXPECT_EQ(file, expected);
    void* back = LoadCopy(engine_, file);
    ASSERT_NE(back, nullptr);
    std::vector<Codes> words = WalkWords(engine_, back);
    EXPECT_EQ(words, (std::vector<Codes>{{44}, {42, 44}}));
    EXPECT_TRUE(qrReleaseResource(engine_, back));
    EXPECT_TRUE(qrReleaseResource(engine_, lex));
}

}  // namespace
