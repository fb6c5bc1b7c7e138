#pragma once
// Packed clock bounds and clock constraints: the entries of a difference-bound
// matrix and the records that tighten zones.
//
// A bound on x_i - x_j is one signed 32-bit word: 2v + 1 for "<= v" and 2v for
// "< v". A smaller word is a tighter bound (for equal values the strict form is
// tighter), so the minimum of two bounds is the plain integer minimum.

#include <cstdint>

namespace dbm
{
/** One entry of a difference-bound matrix: value * 2 + 1 for "<=", value * 2 for "<". */
using packed_bound_t = int32_t;

/** No bound (value 2^30 - 1, strict). */
inline constexpr packed_bound_t kInfinity = 0x7ffffffe;
/** Value of the no-bound word. */
inline constexpr int32_t kInfinityValue = 0x3fffffff;
/** The largest finite bound word: an entry is finite when it is at most this. */
inline constexpr packed_bound_t kLargestFinite = 0x7ffffffd;
/** (0, <=): every diagonal entry of a non-empty zone. */
inline constexpr packed_bound_t kLeZero = 1;
/** (0, <). */
inline constexpr packed_bound_t kLtZero = 0;
/** Written into entry (0,0) by operations that find a zone empty. */
inline constexpr packed_bound_t kEmptyMark = -1;
/** Extrapolation constant of a clock whose bounds are dropped (-(2^30 - 1)). */
inline constexpr int32_t kIgnoreConstant = -1073741823;
/** Clocks never take negative values; every zone operation assumes it. */
inline constexpr bool kNonNegativeClocks = true;

/** (v, <=). */
constexpr packed_bound_t boundLe(int32_t v) noexcept
{
    return static_cast<packed_bound_t>(static_cast<uint32_t>(v) * 2u + 1u);
}
/** (v, <). */
constexpr packed_bound_t boundLt(int32_t v) noexcept
{
    return static_cast<packed_bound_t>(static_cast<uint32_t>(v) * 2u);
}
/** (v, < when strict else <=). */
constexpr packed_bound_t makeBound(int32_t v, bool strict) noexcept
{
    return strict ? boundLt(v) : boundLe(v);
}
/** The value of a bound (arithmetic shift: negative values round toward minus infinity). */
constexpr int32_t boundValue(packed_bound_t b) noexcept { return b >> 1; }
/** True for "<" bounds (the no-bound word counts as strict). */
constexpr bool isStrict(packed_bound_t b) noexcept { return (b & 1) == 0; }
/** True for "<=" bounds. */
constexpr bool isNonStrict(packed_bound_t b) noexcept { return (b & 1) != 0; }
/** True when b is a real bound (not the no-bound word). */
constexpr bool isFinite(packed_bound_t b) noexcept { return b <= kLargestFinite; }
/** True for the no-bound word (and anything above the largest finite bound). */
constexpr bool isInfinite(packed_bound_t b) noexcept { return b > kLargestFinite; }

/** Bound of a two-step path; both operands must be finite. Non-strict only when both are. */
constexpr packed_bound_t addFinite(packed_bound_t a, packed_bound_t b) noexcept
{
    return a + b - ((a | b) & 1);
}
/** Bound of a two-step path; infinity when either operand is infinite. */
constexpr packed_bound_t addBounds(packed_bound_t a, packed_bound_t b) noexcept
{
    return (isInfinite(a) || isInfinite(b)) ? kInfinity : addFinite(a, b);
}
/** Non-strict version (infinity stays infinity). */
constexpr packed_bound_t nonStrict(packed_bound_t b) noexcept
{
    return isInfinite(b) ? kInfinity : (b | 1);
}
/** Strict version (infinity stays infinity). */
constexpr packed_bound_t strictOf(packed_bound_t b) noexcept { return b & ~1; }
/** Bound on x_j - x_i that a bound b on x_i - x_j leaves possible at the
 * tightest: the pair (b, c) is contradictory exactly when c <= contradictingBound(b). */
constexpr packed_bound_t contradictingBound(packed_bound_t b) noexcept { return 1 - b; }
/** True when entry (i,j) = a and entry (j,i) = c admit no valuation. */
constexpr bool contradicts(packed_bound_t a, packed_bound_t c) noexcept
{
    return c <= 1 - a;
}

/** x_i - x_j bounded by `bound`. */
struct clock_constraint_t
{
    uint32_t i;
    uint32_t j;
    packed_bound_t bound;

    friend constexpr bool operator==(const clock_constraint_t&, const clock_constraint_t&) = default;
};

/** Relation of a zone or federation a to b; the codes combine as bits. */
using relation_t = uint32_t;
inline constexpr relation_t kDifferent = 0;  ///< neither contains the other
inline constexpr relation_t kSuperset = 1;   ///< a contains b
inline constexpr relation_t kSubset = 2;     ///< a is contained in b
inline constexpr relation_t kEqual = 3;      ///< a equals b (superset and subset)

}  // namespace dbm
