/*
 * Compares base::saturatingAdd and base::saturatingMultiply with results worked out by hand, for
 * signed and unsigned types, wide and narrow. The table tests name an integer type and hand their
 * rows to one shared helper, which runs both operations on each row. Many rows come in pairs, one
 * meeting a limit exactly and one passing it by one, so an error of one at the edge shows. The
 * last test makes its checks while compiling instead.
 */
#include "base/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{
// Each row: a, b, and a + b and a * b as worked out by hand, held at the type's limits
// where the exact value lies past them. Both orders of the operands are checked.
template <typename T>
struct SaturatingRow
{
    // Printed with a failure through SCOPED_TRACE, since the checks in the helper share the same
    // source lines for every row.
    const char* what;
    T a, b, sum, product;
};

// T cannot be deduced from a nested braced list, so callers name it. The checks are EXPECT, so a
// failing row does not stop the rows after it.
template <typename T>
void expectSaturatingRows(std::initializer_list<SaturatingRow<T>> rows)
{
    for (const SaturatingRow<T>& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(base::saturatingAdd(row.a, row.b), row.sum);
        // After an overflow saturatingAdd looks at the sign of b alone; swapping puts the other
        // operand there, and the limit must be the same.
        EXPECT_EQ(base::saturatingAdd(row.b, row.a), row.sum);
        EXPECT_EQ(base::saturatingMultiply(row.a, row.b), row.product);
        EXPECT_EQ(base::saturatingMultiply(row.b, row.a), row.product);
    }
}

TEST(Saturating, SignedSumsAndProductsAreHeldAtBothLimits)
{
    constexpr int64_t max = std::numeric_limits<int64_t>::max();  // 2^63 - 1
    constexpr int64_t min = std::numeric_limits<int64_t>::min();  // -2^63
    // Powers chosen to land on the edge: 2^31 * 2^32 and 2^62 + 2^62 are both 2^63, one past max,
    // while their negatives are exactly min.
    constexpr int64_t p31 = int64_t{1} << 31, p32 = int64_t{1} << 32, p62 = int64_t{1} << 62;
    // The expected cells are ordinary int64_t arithmetic and must not overflow themselves, so a
    // result past a limit is written as max or min.
    expectSaturatingRows<int64_t>({
        {"zero", 0, 0, 0, 0},
        {"zero and the largest", 0, max, max, 0},
        {"zero and the smallest", 0, min, min, 0},
        {"one and the largest: the sum passes it by one", 1, max, max, max},
        {"one below the largest and one: the sum meets it", max - 1, 1, max, max - 1},
        {"one and the smallest", 1, min, min + 1, min},
        {"minus one and the smallest: the sum passes it by one", -1, min, min, max},  // -1 * -2^63 = 2^63
        {"minus one and the largest", -1, max, max - 1, min + 1},
        {"minus one twice", -1, -1, -2, 1},
        {"opposite signs cancel", 7, -7, 0, -49},
        {"both limits", max, min, -1, min},
        {"the largest twice", max, max, max, max},
        {"the smallest twice", min, min, min, max},
        {"2^31 * 2^32 passes the largest by one", p31, p32, p31 + p32, max},
        {"-2^31 * 2^32 is the smallest exactly", -p31, p32, p32 - p31, min},
        {"-2^31 * -2^32 passes the largest by one", -p31, -p32, -p31 - p32, max},
        {"3 * -2^62 lies below the smallest", 3, -p62, 3 - p62, min},
        {"2^62 + 2^62 passes the largest by one", p62, p62, max, max},
        {"-2^62 + -2^62 is the smallest exactly", -p62, -p62, min, max},
    });
}

TEST(Saturating, UnsignedSumsAndProductsAreHeldAtTheLargest)
{
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();  // 2^64 - 1
    // Wrapping would turn p63 + p63 and p32 * p32, both 2^64, into 0.
    constexpr uint64_t p32 = uint64_t{1} << 32, p63 = uint64_t{1} << 63;
    expectSaturatingRows<uint64_t>({
        {"zero", 0, 0, 0, 0},
        {"zero and the largest", 0, max, max, 0},
        {"one and the largest: the sum passes it by one", 1, max, max, max},
        {"one below the largest and one: the sum meets it", max - 1, 1, max, max - 1},
        {"2^63 + 2^63 passes the largest by one", p63, p63, max, max},
        {"2^63 * 2 passes the largest by one", p63, 2, p63 + 2, max},
        {"(2^32 - 1) * (2^32 + 1) is the largest exactly", p32 - 1, p32 + 1, 2 * p32, max},
        {"2^32 * 2^32 passes the largest by one", p32, p32, 2 * p32, max},
        {"the largest twice", max, max, max, max},
    });
}

TEST(Saturating, NarrowTypesAreHeldAtTheirOwnLimits)
{
    // The operands and the result are of the narrow type: no widening hides the overflow.
    expectSaturatingRows<int8_t>({
        {"100 and 27 meet the largest", 100, 27, 127, 127},
        {"100 and 28 pass it by one", 100, 28, 127, 127},
        {"-100 and -28 meet the smallest", -100, -28, -128, 127},
        {"-100 and -29 pass it by one", -100, -29, -128, 127},
        {"-16 * 8 is the smallest exactly", -16, 8, -8, -128},
        {"-1 * -128 passes the largest by one", -1, -128, -128, 127},
        {"11 * 11 fits", 11, 11, 22, 121},
        {"12 * 11 does not", 12, 11, 23, 127},
    });
    // 200 + 56 and 16 * 16 are both 256, which would wrap to 0 in eight bits.
    expectSaturatingRows<uint8_t>({
        {"200 and 55 meet the largest", 200, 55, 255, 255},
        {"200 and 56 pass it by one", 200, 56, 255, 255},
        {"15 * 17 is the largest exactly", 15, 17, 32, 255},
        {"16 * 16 passes it by one", 16, 16, 32, 255},
    });
}

TEST(Saturating, UsableInConstantExpressions)
{
    static_assert(base::saturatingAdd<int32_t>(std::numeric_limits<int32_t>::max(), 1) ==
                  std::numeric_limits<int32_t>::max());
    // 2^16 * 2^16 is 2^32, one past the largest uint32_t.
    static_assert(base::saturatingMultiply<uint32_t>(1u << 16, 1u << 16) == std::numeric_limits<uint32_t>::max());
    // The assertions above are settled when compiling, so nothing is left to check at run time.
    SUCCEED();
}

}  // namespace
