/*
 * Computes series colours from a level and a hue, and writes colours as hexadecimal digits.
 * paletteColor converts hue and saturation to red, green and blue, while colorToHex wraps
 * writeColorHex, which fills a buffer of the caller and adds no terminator.
 */
#include "plots/plot_colors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

uint32_t paletteColor(uint64_t n, uint64_t m, uint64_t i, uint64_t j)
{
    const uint32_t white = 0xFFFFFF;
    float saturation = 1 - (0.35f / static_cast<float>(n)) * static_cast<float>(i);
    if (std::isnan(saturation))  // no levels at all: the first level's full saturation
        saturation = 1;
    saturation = std::clamp(saturation, 0.0f, 1.0f);
    const float hue = (360.0f / static_cast<float>(m)) * static_cast<float>(j);
    if (!(hue <= 360))  // also NaN, for no hues at all
        return white;
    const float h = hue / 60;
    const float sector = std::fabs(h) < 8388608.0f ? std::floor(h) : h;  // 2^23
    const float f = h - sector;
    const int s = static_cast<int>(sector);
    // The channel q rises with the hue in even sectors and falls in odd ones. At 90 degrees h is
    // 1.5, so s = 1, f = 0.5 and q = 127.5, rounded to 128 at full saturation.
    const float g = (s % 2 == 1) ? f : 1 - f;
    const uint32_t p = static_cast<uint32_t>(std::lround((1 - saturation) * 255));
    const uint32_t q = static_cast<uint32_t>(std::lround(255 * (1 - saturation * g)));
    uint32_t red, green, blue;
    switch (s) {
    case 0: red = 255, green = q, blue = p; break;
    case 1: red = q, green = 255, blue = p; break;
    case 2: red = p, green = 255, blue = q; break;
    case 3: red = p, green = q, blue = 255; break;
    case 4: red = q, green = p, blue = 255; break;
    case 5: red = 255, green = p, blue = q; break;
    default: return white;  // 360 degrees exactly
    }
    return red * 65536 + green * 256 + blue;
}

size_t writeColorHex(char* out, uint32_t color) noexcept
{
    static const char hex[] = "0123456789abcdef";
    size_t digits = 6;
    // Bits above the low 24 add digits, so 0x1234567 gives seven; the shift never exceeds 28.
    while (digits < 8 && (color >> (4 * digits)) != 0)
        ++digits;
    for (size_t k = 0; k < digits; ++k)
        out[k] = hex[(color >> (4 * (digits - 1 - k))) & 0xF];
    return digits;
}

std::string colorToHex(uint32_t color)
{
    char text[colorHexChars];
    return std::string(text, writeColorHex(text, color));
}
