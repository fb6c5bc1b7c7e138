/*
 * Runs one table of hand-worked byte strings through utf8Decode, utf8Length and xmlUtf8Length.
 * Each row is decoded at offset 0 and again behind two ASCII bytes, and rows longer than one byte
 * are decoded once more with their last byte cut off. The rows sit on both sides of the limits
 * where a length or a verdict changes, so a range that is off by one fails under the name of its
 * row.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Sequences at the edges of UTF-8, each with its length and code point worked out by hand from
// the bit patterns (0 where the bytes are no character), and whether XML takes it.
TEST(Utf8, BoundarySequences)
{
    const struct
    {
        const char* name;
        // A counted std::string, because a plain literal would end at the zero byte of the NUL
        // row. Some literals are split, as in "\xC3" "A", since a hex escape would otherwise take
        // the A as a further digit.
        std::string bytes;
        size_t length;
        uint32_t code;
        // Differs from "length is not 0" only for U+FFFE and U+FFFF.
        bool xml;
    } cases[] = {
        {"NUL", std::string(1, '\0'), 1, 0x00, true},
        {"last ASCII", "\x7F", 1, 0x7F, true},
        {"a lone continuation byte", "\x80", 0, 0, false},
        {"the last continuation byte alone", "\xBF", 0, 0, false},
        {"overlong NUL in two bytes", "\xC0\x80", 0, 0, false},
        {"overlong '/' in two bytes", "\xC1\xBF", 0, 0, false},
        {"first two-byte character", "\xC2\x80", 2, 0x80, true},
        {"e acute", "\xC3\xA9", 2, 0xE9, true},
        {"last two-byte character", "\xDF\xBF", 2, 0x7FF, true},
        {"two-byte lead cut by the end", "\xC3", 0, 0, false},
        {"two-byte lead before ASCII", "\xC3" "A", 0, 0, false},
        {"overlong in three bytes", "\xE0\x9F\xBF", 0, 0, false},
        {"first three-byte character", "\xE0\xA0\x80", 3, 0x800, true},
        {"last before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF, true},
        {"first surrogate", "\xED\xA0\x80", 0, 0, false},
        {"last surrogate", "\xED\xBF\xBF", 0, 0, false},
        {"first after the surrogates", "\xEE\x80\x80", 3, 0xE000, true},
        {"byte-order mark", "\xEF\xBB\xBF", 3, 0xFEFF, true},
        {"U+FFFD", "\xEF\xBF\xBD", 3, 0xFFFD, true},
        {"U+FFFE", "\xEF\xBF\xBE", 3, 0xFFFE, false},
        {"U+FFFF", "\xEF\xBF\xBF", 3, 0xFFFF, false},
        {"three-byte cut after two", "\xE2\x82", 0, 0, false},
        {"three-byte, second byte not a continuation", "\xE2(\xAC", 0, 0, false},
        {"overlong in four bytes", "\xF0\x8F\xBF\xBF", 0, 0, false},
        {"first four-byte character", "\xF0\x90\x80\x80", 4, 0x10000, true},
        {"an emoji", "\xF0\x9F\x98\x80", 4, 0x1F600, true},
        {"last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF, true},
        {"beyond the last code point", "\xF4\x90\x80\x80", 0, 0, false},
        {"lead 0xF5", "\xF5\x80\x80\x80", 0, 0, false},
        {"lead 0xFF", "\xFF", 0, 0, false},
        {"four-byte cut after three", "\xF0\x9F\x98", 0, 0, false},
        {"four-byte, last byte not a continuation", "\xF0\x9F\x98" "A", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects this value, so a decoder that returns a length without writing the code
        // point is caught.
        uint32_t code = 0xDEADBEEF;
        EXPECT_EQ(base::utf8Decode(c.bytes, 0, code), c.length);
        if (c.length != 0) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(base::utf8Length(c.bytes, 0), c.length);
        EXPECT_EQ(base::xmlUtf8Length(c.bytes, 0), c.xml ? c.length : 0);
        // The same bytes after others: decoding starts at the offset given, and a cut is the
        // end of the text, not of the sequence.
        const std::string after = "ab" + c.bytes;
        EXPECT_EQ(base::utf8Length(after, 2), c.length);
        if (c.length > 1) {
            // For e acute the view ends after 0xC3 while 0xA9 still follows in memory, so reading
            // past the view would give 2. One-byte rows are left out because offset 2 would then
            // equal the size.
            EXPECT_EQ(base::utf8Length(std::string_view(after).substr(0, after.size() - 1), 2), 0u);
        }
    }
}
} // namespace
