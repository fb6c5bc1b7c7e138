#include "base/utf8.h"

namespace base
{
size_t utf8Decode(std::string_view text, size_t at, uint32_t& code) noexcept
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (byte(at + k) & 0x3Fu);
    }
    // Overlong forms (a two-byte one cannot be: its leads 0xC0 and 0xC1 are refused above),
    // surrogates and code points beyond Unicode.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    code = value;
    return length;
}
} // namespace base
