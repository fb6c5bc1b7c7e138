#pragma once
// Sums and products of integers held at the limits of their type instead of
// wrapping: for sizes and byte counts that are compared with a limit, where a
// wrapped value would read as small and pass the comparison. A result that
// fits is exact; one above the type's largest value is that value, one below
// its smallest (signed types only) is that value.

#include <concepts>
#include <limits>
#include <type_traits>

namespace base
{
/** a + b, held at the limits of T. */
template <std::integral T>
constexpr T saturatingAdd(T a, T b) noexcept
{
    T sum{};
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum overflows only when both operands lie on the side it passed.
    if constexpr (std::is_signed_v<T>)
        if (b < 0)
            return std::numeric_limits<T>::min();
    return std::numeric_limits<T>::max();
}

/** a * b, held at the limits of T. */
template <std::integral T>
constexpr T saturatingMultiply(T a, T b) noexcept
{
    T product{};
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    // The true product is negative exactly when the signs differ (neither is 0: 0 never overflows).
    if constexpr (std::is_signed_v<T>)
        if ((a < 0) != (b < 0))
            return std::numeric_limits<T>::min();
    return std::numeric_limits<T>::max();
}

}  // namespace base
