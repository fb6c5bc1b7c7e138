/*
 * Checks the keyword table from three sides: its size and spread of masks as a whole, single
 * entries by exact spelling, and the mask test on top of the lookup. The tests share the one table
 * that keywords() returns and only read it, so their order does not matter.
 */
#include "qova/parser/keywords.h"

#include "qova/parser/tokens.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace QOVA;

TEST(Keywords, TableHoldsTheReservedWordsWithTheirMasks)
{
    EXPECT_EQ(keywords().size(), 140u);
    // Counts of the masks as listed with the table.
    std::map<int32_t, int> byMask;
    // operator[] starts a missing count at 0, so a mask nobody expected gets its own entry and
    // makes the map comparison fail.
    for (const auto& [text, keyword] : keywords()) ++byMask[keyword.mask];
    // Mask first, then how many words carry it. The counts add up to the size: 64 + 26 + 19 + 12 +
    // 9 + 9 + 1 = 140, so a new row changes both checks.
    const std::map<int32_t, int> expected{{6, 64}, {2, 26}, {3, 19}, {20, 12}, {7, 9}, {4, 9}, {36, 1}};
    EXPECT_EQ(byMask, expected);
}

TEST(Keywords, LookupIsExactAndCaseSensitive)
{
    const Keyword* constant = findKeyword("const");
    // Ends the test here on null, since the next lines read through the pointer.
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->token, tokens::T_CONST);
    // Pins the number itself as well as the constant, so that renumbering the tokens is noticed.
    EXPECT_EQ(constant->token, 378);
    EXPECT_EQ(constant->mask, 3);
    EXPECT_EQ(findKeyword("Const"), nullptr);
    EXPECT_EQ(findKeyword("CONST"), nullptr);
    EXPECT_EQ(findKeyword("cons"), nullptr);
    EXPECT_EQ(findKeyword(""), nullptr);

    struct Row
    {
        const char* text;
        int32_t token;
        int32_t mask;
    };
    const Row rows[] = {
        {"location", 443, 2}, {"Pmax", 430, 36},   {"X", 482, 4},      {"under", 426, 20},
        {"sum", 356, 6},      {"random_tri", 351, 6}, {"system", 385, 7}, {"import", 441, 2},
        {"numOf", 487, 4},    {"copysign", 337, 6},  {"int", 445, 7},    {"string", 451, 2},
    };
    for (const auto& row : rows) {
        const Keyword* keyword = findKeyword(row.text);
        ASSERT_NE(keyword, nullptr) << row.text;
        EXPECT_EQ(keyword->token, row.token) << row.text;
        EXPECT_EQ(keyword->mask, row.mask) << row.text;
    }
    // Words the grammar has tokens for but the table does not reserve.
    for (const char* word : {"break", "continue", "switch", "case", "nexttoward"}) {
        EXPECT_EQ(findKeyword(word), nullptr) << word;
    }
}

// Syntax 5 is OLD + PROPERTY. For "Pmax" 36 & 5 leaves 4, hence true even though its mask also
// holds bit 32; for "select" 2 & 5 leaves 0.
TEST(Keywords, IsKeywordTestsTheMaskOnly)
{
    EXPECT_TRUE(isKeyword("Pmax", 5));
    EXPECT_TRUE(isKeyword("sup", 5));
    EXPECT_FALSE(isKeyword("select", 5));
    EXPECT_FALSE(isKeyword("Pmax", 2));
    EXPECT_TRUE(isKeyword("if", 2));
    EXPECT_FALSE(isKeyword("if", 1));
    // Not in the table, so the answer is false whatever the syntax bits.
    EXPECT_FALSE(isKeyword("nothing", 7));
}

}  // namespace
