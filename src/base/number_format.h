#pragma once
// Doubles in scientific notation with 18 digits after the point, as printf's "%.18e"
// (and std::to_chars with std::chars_format::scientific and precision 18) writes them:
// "-"? d "." 18 digits "e" sign and at least two exponent digits, the digits those of
// the exact binary value rounded to nearest, ties to even.
//
// Replies carry millions of such numbers (the points of simulation plots). The general
// conversion works through tables of large powers of ten; here a value between 1e-9
// and about 1e45 (every time, clock value and count a run records) is converted with
// one 128-bit product or quotient by a power of five, which is exact: its floor and the
// rest against one half decide the digits and the rounding. Other values (zero apart,
// which is written at once) take the general conversion.

#include <cstddef>

namespace base
{
/** Room enough for any text formatScientific18 writes ("-d." 18 digits "e-308" and more). */
inline constexpr size_t scientific18Chars = 32;

/** Writes value at out (scientific18Chars bytes of room) and answers the end of the text.
 * Infinities and NaN are written as std::to_chars writes them ("inf", "-inf", "nan"). */
char* formatScientific18(char* out, double value) noexcept;
}  // namespace base
