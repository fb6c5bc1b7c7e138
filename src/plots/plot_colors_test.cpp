#include "plots/plot_colors.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(PlotColors, FixedTexts)
{
    EXPECT_EQ(plot_color_black, "0x000000");
    EXPECT_EQ(plot_color_blue, "0x0000FF");
    EXPECT_EQ(plot_color_dark_blue, "0x0000DD");
    EXPECT_EQ(plot_color_dark_red, "0xDD0000");
    EXPECT_EQ(plot_color_light_blue, "0xA0A0FF");
    EXPECT_EQ(plot_color_green, "0x00DD00");
    EXPECT_EQ(plot_color_grey, "0xA0A0A0");
}

TEST(PlotColors, PaletteAgainstHandComputedHsv)
{
    struct Case
    {
        uint64_t n, m, i, j;
        const char* hex;
    } cases[] = {
        // Run 0 of expression 0 is pure red whatever the counts.
        {1, 1, 0, 0, "ff0000"},
        {7, 3, 0, 0, "ff0000"},
        {1000, 50, 0, 0, "ff0000"},
        // Three runs of one expression: saturation 1, 0.8833 and 0.7667; the grey share
        // (1 - S) * 255 = 29.75 and 59.5 rounds up.
        {3, 1, 0, 0, "ff0000"},
        {3, 1, 1, 0, "ff1e1e"},
        {3, 1, 2, 0, "ff3c3c"},
        // Two expressions: the second is at 180 degrees, cyan, paling the same way.
        {3, 2, 0, 1, "00ffff"},
        {3, 2, 1, 1, "1effff"},
        {3, 2, 2, 1, "3cffff"},
        // The six sector corners at full saturation.
        {1, 6, 0, 1, "ffff00"},
        {1, 6, 0, 2, "00ff00"},
        {1, 6, 0, 3, "00ffff"},
        {1, 6, 0, 4, "0000ff"},
        {1, 6, 0, 5, "ff00ff"},
        // Between corners: 90 degrees is (127.5, 255, 0), the half rounded up.
        {1, 4, 0, 1, "80ff00"},
        // Saturation below 0 is clamped: white.
        {1, 1, 3, 0, "ffffff"},
        // 360 degrees and beyond, and no hue at all: white.
        {1, 2, 0, 2, "ffffff"},
        {1, 2, 0, 5, "ffffff"},
        {1, 0, 0, 0, "ffffff"},
        // No levels: the full saturation of the first level.
        {0, 1, 0, 0, "ff0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.m) + " " + std::to_string(c.i) + " " +
                     std::to_string(c.j));
        EXPECT_EQ(colorToHex(paletteColor(c.n, c.m, c.i, c.j)), c.hex);
    }
}

TEST(PlotColors, HexTextIsLowerCaseAndZeroFilled)
{
    EXPECT_EQ(colorToHex(0x0000FF), "0000ff");
    EXPECT_EQ(colorToHex(0), "000000");
    EXPECT_EQ(colorToHex(0xABCDEF), "abcdef");
    EXPECT_EQ(colorToHex(0x1234567), "1234567");  // at least six digits, never cut
}
}  // namespace
