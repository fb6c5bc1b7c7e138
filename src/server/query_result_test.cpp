// The value text of supremum and infimum replies, from message texts written
// here with the values read off by hand.
#include "server/query_result.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(ValuePart, FromAfterTheColonToTheLineBreak)
{
    struct Case
    {
        const char* message;
        const char* part;
    };
    const Case cases[] = {
        {"sup: 5", "5"},
        {"sup:   5, 7", "5, 7"},
        {"no colon here", "no colon here"},
        {"sup{P.A}: x: 12\nmore", "x: 12"},
        {"values:\n4", ""},             // the line ends with the colon itself
        {"sup: 3 4:\nrest", "3 4"},     // a colon right before the line break is dropped
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(value_part(c.message), c.part);
    }
}

TEST(FormatValueList, NumbersInfinityAndTheTenthValue)
{
    struct Case
    {
        const char* text;
        const char* formatted;
        int count;
    };
    const Case cases[] = {
        {"5", "5", 1},
        {"2.5 -3", "2.5, -3", 2},
        {"1234567", "1.23457e+06", 1},            // six significant digits
        {"x 4 y", "4", 1},                        // other words are dropped
        {"∞", "∞", 1},
        {"3 ∞, 4", "3, ∞, 4", 3},
        {"1 2 3 4 5 6 7 8 9", "1, 2, 3, 4, 5, 6, 7, 8, 9", 9},
        {"1 2 3 4 5 6 7 8 9 10 11", "1, 2, 3, 4, 5, 6, 7, 8, 9, …", 10},
        {"", "", 0},
        {"none", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [text, count] = format_value_list(c.text);
        EXPECT_EQ(text, c.formatted);
        EXPECT_EQ(count, c.count);
    }
}
}  // namespace
