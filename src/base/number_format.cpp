#include "base/number_format.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace base
{
namespace
{
using uint128 = unsigned __int128;

constexpr char digitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/** 5^0 .. 5^27: the powers of five below 2^63. */
constexpr uint64_t powersOfFive[28] = {
    1ull,
    5ull,
    25ull,
    125ull,
    625ull,
    3125ull,
    15625ull,
    78125ull,
    390625ull,
    1953125ull,
    9765625ull,
    48828125ull,
    244140625ull,
    1220703125ull,
    6103515625ull,
    30517578125ull,
    152587890625ull,
    762939453125ull,
    3814697265625ull,
    19073486328125ull,
    95367431640625ull,
    476837158203125ull,
    2384185791015625ull,
    11920928955078125ull,
    59604644775390625ull,
    298023223876953125ull,
    1490116119384765625ull,
    7450580596923828125ull,
};
constexpr int largestPower = 27;

constexpr uint64_t tenTo18 = 1000000000000000000ull;

/** The scaled value m * 2^e * 10^k of a normal double: its floor, and how the rest compares
 * with one half (-1 below, 0 equal, 1 above). False when the exact computation does not fit
 * in 128 bits (the caller takes the general conversion). */
bool scale(uint64_t m, int e, int k, uint128& floor, int& rest)
{
    if (k >= 0) {
        // m * 5^k * 2^(e + k), with m * 5^k below 2^116.
        if (k > largestPower)
            return false;
        const uint128 product = static_cast<uint128>(m) * powersOfFive[k];
        const int shift = e + k;
        if (shift >= 0) {
            // The floor has 19 or 20 digits (below 2^67): the shift loses nothing.
            if (shift > 67)
                return false;
            floor = product << shift;
            rest = -1;
            return true;
        }
        const int drop = -shift;
        if (drop > 120)
            return false;
        floor = product >> drop;
        const uint128 below = product & ((static_cast<uint128>(1) << drop) - 1);
        const uint128 half = static_cast<uint128>(1) << (drop - 1);
        rest = below < half ? -1 : below == half ? 0 : 1;
        return true;
    }
    // m * 2^(e - |k|) / 5^|k|, the dividend below 2^128.
    const int down = -k;
    if (down > largestPower)
        return false;
    const int shift = e - down;
    if (shift < 0 || shift > 74)
        return false;
    const uint128 dividend = static_cast<uint128>(m) << shift;
    const uint64_t divisor = powersOfFive[down];
    floor = dividend / divisor;
    const uint128 twice = (dividend % divisor) * 2;
    rest = twice < divisor ? -1 : twice == divisor ? 0 : 1;
    return true;
}

char* general(char* out, double value) noexcept
{
    return std::to_chars(out, out + scientific18Chars, value, std::chars_format::scientific, 18).ptr;
}

/** Nine digits of x at out. */
void nineDigits(char* out, uint32_t x) noexcept
{
    out[8] = static_cast<char>('0' + x % 10);
    x /= 10;
    for (int i = 6; i >= 0; i -= 2) {
        const uint32_t q = x / 100;
        std::memcpy(out + i, digitPairs + 2 * (x - q * 100), 2);
        x = q;
    }
}
}  // namespace

char* formatScientific18(char* out, double value) noexcept
{
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7ff || (biased == 0 && fraction != 0))
        return general(out, value);  // infinities, NaN, subnormals

    char* p = out;
    if (bits >> 63)
        *p++ = '-';
    uint64_t digits = 0;
    int exponent = 0;
    if (biased != 0) {
        const uint64_t m = fraction | uint64_t{1} << 52;
        const int e = biased - 1075;
        // floor(log10(2^(e + 52))): the decimal exponent or one less.
        exponent = ((e + 52) * 78913) >> 18;
        uint128 floor = 0;
        int rest = 0;
        if (!scale(m, e, 18 - exponent, floor, rest))
            return general(out, value);
        if (floor >= static_cast<uint128>(tenTo18) * 10) {
            ++exponent;
            if (!scale(m, e, 18 - exponent, floor, rest))
                return general(out, value);
        }
        digits = static_cast<uint64_t>(floor);
        if (rest > 0 || (rest == 0 && (digits & 1) != 0))
            ++digits;
        if (digits == tenTo18 * 10) {
            // Rounded up to the next power of ten.
            digits = tenTo18;
            ++exponent;
        }
    }

    const uint64_t lead = digits / tenTo18;
    const uint64_t tail = digits % tenTo18;
    p[0] = static_cast<char>('0' + lead);
    p[1] = '.';
    nineDigits(p + 2, static_cast<uint32_t>(tail / 1000000000u));
    nineDigits(p + 11, static_cast<uint32_t>(tail % 1000000000u));
    p += 20;
    *p++ = 'e';
    unsigned magnitude = 0;
    if (exponent < 0) {
        *p++ = '-';
        magnitude = static_cast<unsigned>(-exponent);
    } else {
        *p++ = '+';
        magnitude = static_cast<unsigned>(exponent);
    }
    if (magnitude >= 100) {
        *p++ = static_cast<char>('0' + magnitude / 100);
        magnitude %= 100;
    }
    std::memcpy(p, digitPairs + 2 * magnitude, 2);
    return p + 2;
}
}  // namespace base
