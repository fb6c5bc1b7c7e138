#pragma once
// Tests of the texts replies carry: which bytes of a text form well-formed UTF-8 sequences,
// and the text as the reply writer writes it inside a JSON string. Worked out from the table
// of well-formed byte sequences (a lead byte, the range of the byte after it, then 80..BF),
// independently of the writer. Header-only, so that the end-to-end tests (which link no
// library of the project) can use it as well as the unit tests.

#include <cstddef>
#include <string>

namespace base_testing {

/** The length of the well-formed UTF-8 sequence that starts at text[at] (1 for an ASCII
 * byte), 0 when none starts there. */
inline std::size_t utf8SequenceLength(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0x100u; };
    const auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
    const unsigned lead = byte(at);
    if (lead <= 0x7F)
        return 1;
    struct Row
    {
        unsigned lo, hi, length, secondLo, secondHi;
    };
    static constexpr Row rows[] = {
        {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
        {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
        {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    for (const Row& r : rows) {
        if (!in(lead, r.lo, r.hi))
            continue;
        if (!in(byte(at + 1), r.secondLo, r.secondHi))
            return 0;
        for (std::size_t k = 2; k < r.length; ++k)
            if (!in(byte(at + k), 0x80, 0xBF))
                return 0;
        return r.length;
    }
    return 0;
}

/** Whether the whole text is well-formed UTF-8. */
inline bool isUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

/** The text as the reply writer writes it inside a JSON string (without the quotes): a
 * backslash before each double quote and backslash, and each byte outside a well-formed
 * sequence as the four characters \xHH, their backslash escaped. */
inline std::string jsonWrittenText(const std::string& text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "\\\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
            ++i;
            continue;
        }
        for (std::size_t k = 0; k < length; ++k, ++i) {
            if (text[i] == '"' || text[i] == '\\')
                out += '\\';
            out += text[i];
        }
    }
    return out;
}

} // namespace base_testing
