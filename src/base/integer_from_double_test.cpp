// Doubles as integers: every value a type can hold converts (truncated toward zero), the
// first values past either end and NaN or the infinities convert to nothing, and the
// saturating form holds them at the type's limits (NaN at 0). The ends are written out by
// hand: 2^64 and 2^63 are the first doubles past uint64_t and int64_t, 2^64 - 2048 and
// 2^63 - 1024 the last below them.

#include "base/integer_from_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace integer_from_double_test {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");
constexpr double two64 = 18446744073709551616.0;
constexpr double two63 = 9223372036854775808.0;

template <typename T>
struct Case
{
    double x;
    std::optional<T> exact;  ///< what integerFrom gives
    T held;                  ///< what saturatingFrom gives
};

template <typename T>
void check(const Case<T>& c)
{
    SCOPED_TRACE(c.x);
    EXPECT_EQ(base::integerFrom<T>(c.x), c.exact);
    EXPECT_EQ(base::saturatingFrom<T>(c.x), c.held);
}

TEST(IntegerFromDouble, Unsigned64)
{
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    const Case<uint64_t> cases[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {-0.75, 0, 0},  // truncated toward zero: 0 is held
        {-1.0, std::nullopt, 0},
        {2.9, 2, 2},
        {738.0, 738, 738},
        {two64 - 2048, 18446744073709549568ull, 18446744073709549568ull},
        {two64, std::nullopt, max},
        {1.8e19, 18000000000000000000ull, 18000000000000000000ull},  // below 2^64 = 1.8447e19
        {1e300, std::nullopt, max},
        {inf, std::nullopt, max},
        {-inf, std::nullopt, 0},
        {nan, std::nullopt, 0},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(IntegerFromDouble, Signed64)
{
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    const Case<int64_t> cases[] = {
        {-2.5, -2, -2},
        {two63 - 1024, 9223372036854774784ll, 9223372036854774784ll},
        {two63, std::nullopt, max},
        {-two63, min, min},
        {-two63 - 2048, std::nullopt, min},
        {-inf, std::nullopt, min},
        {nan, std::nullopt, 0},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(IntegerFromDouble, Narrow)
{
    const Case<int32_t> signed32[] = {
        {2147483647.9, 2147483647, 2147483647},
        {2147483648.0, std::nullopt, 2147483647},
        {-2147483648.9, -2147483648, -2147483648},
        {-2147483649.0, std::nullopt, -2147483648},
    };
    for (const auto& c : signed32)
        check(c);
    const Case<uint32_t> unsigned32[] = {
        {4294967295.5, 4294967295u, 4294967295u},
        {4294967296.0, std::nullopt, 4294967295u},
        {-0.5, 0u, 0u},
        {-3.0, std::nullopt, 0u},
    };
    for (const auto& c : unsigned32)
        check(c);
}

}  // namespace integer_from_double_test
