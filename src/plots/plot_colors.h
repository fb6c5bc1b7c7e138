#pragma once
// Colours of plot series. Histogram and comparison series use fixed texts
// (upper-case digits); the trajectories of a simulation get computed colours, one
// hue per observed expression and a falling saturation per run, written with
// lower-case digits. A colour value is 0xRRGGBB: red in bits 16 to 23, green in
// bits 8 to 15, blue in bits 0 to 7.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view plot_color_black = "0x000000";
inline constexpr std::string_view plot_color_blue = "0x0000FF";
inline constexpr std::string_view plot_color_dark_blue = "0x0000DD";
inline constexpr std::string_view plot_color_dark_red = "0xDD0000";
inline constexpr std::string_view plot_color_light_blue = "0xA0A0FF";
inline constexpr std::string_view plot_color_green = "0x00DD00";
inline constexpr std::string_view plot_color_grey = "0xA0A0A0";

/** The colour of level i of n (saturation 1 - 0.35 i / n) at hue j of m (360 j / m
 * degrees), at full value; computed in single precision. A hue of 360 degrees or more, or
 * none at all (m = 0), gives white. */
uint32_t paletteColor(uint64_t n, uint64_t m, uint64_t i, uint64_t j);

/** Lower-case hexadecimal digits of a colour, zero-filled to six, without prefix. */
std::string colorToHex(uint32_t color);

/** Room for colorToHex's digits of any value. */
inline constexpr size_t colorHexChars = 8;
/** Writes colorToHex's digits at out (colorHexChars bytes of room) and answers how many. */
size_t writeColorHex(char* out, uint32_t color) noexcept;
