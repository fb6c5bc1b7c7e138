#pragma once
// Decoding of UTF-8 sequences, shared by the reply writer (which shows bytes that are not
// UTF-8 as \xHH) and the XML markup scan (which hands over only documents of whole XML
// characters).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base
{
/** The length of the UTF-8 sequence at text[at] (1 for ASCII; at < text.size()), or 0 when the
 * bytes there are no character: a byte that cannot lead one (a continuation byte, 0xC0, 0xC1,
 * 0xF5 and above), a sequence cut by a byte that is no continuation or by the end of the text,
 * an overlong form, a surrogate (U+D800 to U+DFFF), or a code point beyond U+10FFFF. When the
 * length is not 0, code is the code point. */
size_t utf8Decode(std::string_view text, size_t at, uint32_t& code) noexcept;

/** utf8Decode without the code point. */
inline size_t utf8Length(std::string_view text, size_t at) noexcept
{
    uint32_t code = 0;
    return utf8Decode(text, at, code);
}

/** The length of the UTF-8 sequence of an XML character at text[at], or 0 when there is none:
 * as utf8Length, with U+FFFE and U+FFFF (which XML leaves out) also no character. Control
 * characters of ASCII are left to the caller. */
inline size_t xmlUtf8Length(std::string_view text, size_t at) noexcept
{
    uint32_t code = 0;
    const size_t length = utf8Decode(text, at, code);
    return code == 0xFFFE || code == 0xFFFF ? 0 : length;
}
} // namespace base
