#pragma once
// Doubles turned into integers (planned run counts, budgets, bucket counts,
// sizes) without undefined behaviour. A plain conversion of a double that the
// integer type cannot hold (NaN, an infinity, a value past either end) is
// undefined, and on x86-64 mostly yields 0 or the type's smallest value: a
// count of 2^70 runs would read as 0 runs. Every conversion of a computed
// count goes through one of these two:
//
// - integerFrom<T>(x): x truncated toward zero, or nothing when the truncated
//   value lies outside T (NaN and the infinities included). For a value the
//   caller must refuse when it cannot be represented.
// - saturatingFrom<T>(x): x truncated toward zero and held at the limits of T;
//   NaN gives 0. For a value that a limit is checked on afterwards, where "past
//   the end" and "the largest value" mean the same.

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>

namespace base
{
namespace detail
{
/** 2^digits of T: the first whole value above T's largest (exact as a double). */
template <std::integral T>
constexpr double integerEnd() noexcept
{
    double end = 1;
    for (int i = 0; i < std::numeric_limits<T>::digits; ++i)
        end *= 2;
    return end;
}

/** The smallest value of T as a double (exact: 0, or minus a power of two). */
template <std::integral T>
constexpr double integerStart() noexcept
{
    if constexpr (std::is_signed_v<T>)
        return -integerEnd<T>();
    else
        return 0;
}
}  // namespace detail

/** x truncated toward zero as a T, or nothing when T cannot hold it (NaN, infinite, too
 * large or too small). */
template <std::integral T>
inline std::optional<T> integerFrom(double x) noexcept
{
    const double whole = std::trunc(x);
    // NaN fails both comparisons.
    if (!(whole >= detail::integerStart<T>() && whole < detail::integerEnd<T>()))
        return std::nullopt;
    return static_cast<T>(whole);
}

/** x truncated toward zero as a T, held at T's limits; NaN gives 0. */
template <std::integral T>
inline T saturatingFrom(double x) noexcept
{
    if (x != x)
        return 0;
    if (const std::optional<T> value = integerFrom<T>(x))
        return *value;
    return x < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

}  // namespace base
