// The scientific conversion of replies: texts worked out from the exact binary values, and
// agreement byte for byte with the C++ library's own conversion (std::to_chars with the
// same format, which the writer used before) over values of every binary exponent.

#include "base/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace
{
// The string is built from the returned end, since no terminating zero is written. The longest
// finite text, such as -1.797693134862315708e+308, has 26 characters and fits the 32 of the
// buffer.
std::string formatted(double value)
{
    char text[base::scientific18Chars];
    return std::string(text, base::formatScientific18(text, value));
}

// The reference text. For infinities, NaN, subnormals and values that do not fit the 128-bit
// computation, formatScientific18 makes this same call; elsewhere two different computations are
// compared.
std::string library(double value)
{
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 18).ptr);
}

// The expected texts are literals, so this test does not lean on the library. 0.1 also takes the
// second scaling: its binary exponent -4 gives the first guess -2, the value times 10^20 reaches
// 10^19, and the exponent goes up to -1.
TEST(NumberFormat, TextsOfTheExactBinaryValues)
{
    struct Case
    {
        double value;
        const char* text;
        const char* why;
    } cases[] = {
        {0.0, "0.000000000000000000e+00", "zero"},
        {-0.0, "-0.000000000000000000e+00", "negative zero keeps its sign"},
        {-2.5, "-2.500000000000000000e+00", "negative"},
        {0.1, "1.000000000000000056e-01", "0.1000000000000000055511... rounds up"},
        {0.3, "2.999999999999999889e-01", "0.2999999999999999888977... rounds up"},
        {1e-9, "1.000000000000000062e-09", "the smallest magnitude of the exact path"},
        {0x1p-20, "9.536743164062500000e-07", "a short exact expansion"},
        {1e22, "1.000000000000000000e+22", "the largest exact power of ten"},
        {1e23, "9.999999999999999161e+22", "99999999999999991611392"},
        {0x1p64, "1.844674407370955162e+19", "18446744073709551616: above 2^64"},
        {0x1p100, "1.267650600228229401e+30", "1267650600228229401496703205376"},
        {123456789012345678.0, "1.234567890123456800e+17", "held as 123456789012345680"},
        // 10^14 + 2/64 and + 6/64: twenty digits ending in a 5, ties to the even digit.
        {100000000000000.03125, "1.000000000000000312e+14", "a tie kept on the even digit"},
        {100000000000000.09375, "1.000000000000000938e+14", "a tie rounded up to the even digit"},
        {1e45, "9.999999999999999298e+44", "the top of the exact path"},
        {1e100, "1.000000000000000016e+100", "three exponent digits"},
        {0x1p-1022, "2.225073858507201383e-308", "the smallest normal double"},
        {std::numeric_limits<double>::denorm_min(), "4.940656458412465442e-324", "the smallest subnormal"},
        {std::numeric_limits<double>::max(), "1.797693134862315708e+308", "the largest double"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatted(c.value), c.text) << c.why;
}

// An exponent field of all ones goes to the general conversion before a sign is written, so the
// minus of -inf is the library's own.
TEST(NumberFormat, NonFiniteValuesAsTheLibraryWritesThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(formatted(inf), library(inf));
    EXPECT_EQ(formatted(-inf), library(-inf));
    EXPECT_EQ(formatted(std::numeric_limits<double>::quiet_NaN()),
              library(std::numeric_limits<double>::quiet_NaN()));
}

// Every binary exponent with random mantissas (and the smallest and largest mantissa), the
// neighbours of every power of ten, values with few mantissa bits (whose expansions end
// early: the ties and exact cases), and the times and values of simulation runs.
TEST(NumberFormat, SameTextsAsTheLibraryOverEveryExponent)
{
    // The fixed seed makes a failing value come back on the next run.
    std::mt19937_64 random(20240611);
    size_t compared = 0;
    // A mismatch does not end the sweep, and the bits it prints identify the double exactly.
    auto check = [&](double value, const char* family) {
        ++compared;
        const std::string expected = library(value);
        const std::string got = formatted(value);
        if (got != expected) {
            SCOPED_TRACE(family);
            ADD_FAILURE() << "bits 0x" << std::hex << std::bit_cast<uint64_t>(value) << ": " << got
                          << " instead of " << expected;
        }
    };
    // Field 0 gives the zeros and subnormals; stopping before 0x7ff leaves out infinities and NaN.
    for (uint64_t biased = 0; biased < 0x7ff; ++biased) {
        // The shift by 12 keeps 52 of the 64 random bits, the width of the fraction field. The
        // last entry also clears the low 40, leaving 12 leading bits.
        const uint64_t mantissas[] = {0, (uint64_t{1} << 52) - 1, random() >> 12, random() >> 12, random() >> 12,
                                      (random() >> 12) & ~uint64_t{0xffffffffff}};
        for (uint64_t mantissa : mantissas)
            for (uint64_t sign : {uint64_t{0}, uint64_t{1} << 63})
                check(std::bit_cast<double>(sign | biased << 52 | mantissa), "exponent");
    }
    // 10^-325 and 10^-324 lie below half the smallest subnormal, so the power is 0 there and the
    // steps upward visit the first subnormals.
    for (int k = -325; k <= 308; ++k) {
        const double power = std::pow(10.0, k);
        double below = power, above = power;
        check(power, "power of ten");
        // The decimal exponent changes at these borders: 10 needs exponent 1, while the double
        // just below it must stay at 9.999999999999998224e+00.
        for (int step = 0; step < 3; ++step) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, std::numeric_limits<double>::infinity());
            check(below, "below a power of ten");
            if (std::isfinite(above))
                check(above, "above a power of ten");
        }
    }
    // Odd factors suffice, as an even one repeats a value: 6 * 2^s is 3 * 2^(s + 1).
    for (int shift = -80; shift <= 80; ++shift)
        for (int odd = 1; odd < 64; odd += 2) {
            // With odd 1 and shift -28 the value is 3.7252902984619140625e-09, an exact tie that
            // stays on the even digit 2.
            check(std::ldexp(static_cast<double>(odd), shift), "few mantissa bits");
            check(1e14 + std::ldexp(static_cast<double>(odd), -6), "tie above 1e14");
        }
    std::exponential_distribution<double> delay(1.0);
    std::uniform_real_distribution<double> uniform(0, 100000);
    double time = 0;
    for (int i = 0; i < 20000; ++i) {
        time += delay(random);
        check(time, "run time");
        check(uniform(random), "uniform");
    }
    // The loops make 24564, 4438, 10304 and 40000 comparisons, 79306 in all; the bound catches a
    // sweep cut short.
    EXPECT_GT(compared, 60000u);
}
}  // namespace
