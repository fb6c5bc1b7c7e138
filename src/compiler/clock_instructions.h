#pragma once
// Operand encoding of the clock-constraint instructions.
//
// `cexpr` reads an integer bound b and a strictness flag and hands the zone
// library the raw bound 2b (strict, <) or 2b + 1 (non-strict, <=). Bounds
// beyond what a zone can hold are clamped so that the raw bound never wraps:
// b >= 2^30 - 1 means "no bound" (dbm::kInfinity), b <= -(2^30 - 1) is the
// tightest representable bound (the constraint then empties every zone of
// non-negative clocks, as the unclamped bound would).
//
// `cdexpri` (clock i, clock j, a double bound in two words) is never produced
// by the emitter; it tests x_i - x_j <= bound (non-strict) without narrowing
// the valuation, reading no word beyond its own four arguments.

#include "dbm/constraints.h"

#include <cstdint>

namespace bytecode {

/** Strictness of `cdexpri`: non-strict (<=). */
inline constexpr bool kCdexpriStrict = false;

/** The raw bound of x_i - x_j < b (strict) or <= b, clamped to the zone range. */
constexpr dbm::packed_bound_t rawBound(int32_t b, bool strict) noexcept
{
    if (b >= dbm::kInfinityValue) return dbm::kInfinity;
    if (b < -dbm::kInfinityValue) b = -dbm::kInfinityValue;
    return dbm::makeBound(b, strict);
}

}  // namespace bytecode
