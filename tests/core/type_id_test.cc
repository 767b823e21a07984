// Tests of the type-id check of property keys.
#include "engine/core/type_id.h"

#include <gtest/gtest.h>

namespace {

TEST(TypeId, ValidIdsAreExactlyTheListedOnes) {
    const uint32_t valid[] = {0, 1, 9, 25, 2, 26, 1306, 1434, 1562, 50, 162, 290, 418, 546, 674};
    for (uint32_t id = 0; id < 0x8000; ++id) {
        bool listed = false;
        for (uint32_t v : valid) listed = listed || v == id;
        ASSERT_EQ(listed, TypeId_isValid(nullptr, id)) << id;
    }
    // Bits 15 and up are not examined; the bundle is not a valid key.
    EXPECT_TRUE(TypeId_isValid(nullptr, QR_TYPE_LEXICON | 1u << 15));
    EXPECT_TRUE(TypeId_isValid(nullptr, QR_TYPE_LEXICON | 0x7F0000u));
    EXPECT_FALSE(TypeId_isValid(nullptr, QR_TYPE_RESOURCE_BUNDLE));
}

TEST(TypeId, Fields) {
    EXPECT_EQ(TYPE_KIND_RESOURCE, TypeId_kind(QR_TYPE_LEXICAL_UNIT));
    EXPECT_EQ(RESOURCE_CLASS_KNOWLEDGE, TypeId_class(QR_TYPE_LEXICAL_UNIT));
    EXPECT_EQ(5u, TypeId_subtype(QR_TYPE_LEXICAL_UNIT));
    EXPECT_EQ(RESOURCE_CLASS_SUBSET_LEGACY, TypeId_class(QR_TYPE_SUBSET_KNOWLEDGE));
    EXPECT_EQ(TYPE_KIND_OBJECT, TypeId_kind(QR_TYPE_RESTRICTED_RECOGNIZER));
}

}  // namespace
