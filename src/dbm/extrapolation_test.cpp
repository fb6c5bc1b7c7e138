// Zone extrapolations: literal examples and grid-oracle checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/grid_oracle.h"

namespace
{
using namespace dbm;
using namespace dbm::oracle;

constexpr packed_bound_t INF = kInfinity;
constexpr packed_bound_t LE0 = kLeZero;
constexpr int32_t IGN = kIgnoreConstant;

Matrix rows(std::initializer_list<std::initializer_list<packed_bound_t>> r)
{
    Matrix m;
    for (auto& row : r) m.insert(m.end(), row.begin(), row.end());
    return m;
}

enum class Kind { Max, DiagonalMax, LU, DiagonalLU };
const char* name(Kind k)
{
    switch (k) {
        case Kind::Max: return "extrapolateMaxBounds";
        case Kind::DiagonalMax: return "diagonalExtrapolateMaxBounds";
        case Kind::LU: return "extrapolateLUBounds";
        default: return "diagonalExtrapolateLUBounds";
    }
}
void extrapolate(Kind k, Matrix& m, uint32_t dim, const std::vector<int32_t>& L,
                 const std::vector<int32_t>& U)
{
    switch (k) {
        case Kind::Max: raw::extrapolateMaxBounds(m.data(), dim, L.data()); break;
        case Kind::DiagonalMax: raw::diagonalExtrapolateMaxBounds(m.data(), dim, L.data()); break;
        case Kind::LU: raw::extrapolateLUBounds(m.data(), dim, L.data(), U.data()); break;
        case Kind::DiagonalLU: raw::diagonalExtrapolateLUBounds(m.data(), dim, L.data(), U.data()); break;
    }
}

TEST(Extrapolation, MaxBoundsAboveTheConstant)
{
    // 6 <= x_1 <= 8 with M = [0, 5]: x_1 > 5, no upper bound.
    Matrix m = rows({{LE0, boundLe(-6)}, {boundLe(8), LE0}});
    const int32_t M[] = {0, 5};
    raw::extrapolateMaxBounds(m.data(), 2, M);
    EXPECT_EQ(m, rows({{LE0, -10}, {INF, LE0}}));

    // Ignored clock: lower bound back to x_1 >= 0, upper bound gone.
    m = rows({{LE0, boundLe(-6)}, {boundLe(8), LE0}});
    const int32_t ignored[] = {0, IGN};
    raw::extrapolateMaxBounds(m.data(), 2, ignored);
    EXPECT_EQ(m, rows({{LE0, LE0}, {INF, LE0}}));
}

TEST(Extrapolation, DiagonalMaxBoundsDerivesBoundThroughClosure)
{
    // x_1 >= 10, x_2 <= 20, x_1 - x_2 <= 3 (closed), M = [0, 5, 30].
    Matrix m = rows({{LE0, boundLe(-10), LE0}, {INF, LE0, boundLe(3)}, {boundLe(20), INF, LE0}});
    ASSERT_TRUE(raw::close(m.data(), 3));
    const int32_t M[] = {0, 5, 30};
    raw::diagonalExtrapolateMaxBounds(m.data(), 3, M);
    EXPECT_EQ(m, rows({{LE0, boundLt(-5), boundLe(-7)},
                       {INF, LE0, INF},
                       {boundLe(20), boundLt(15), LE0}}));
}

TEST(Extrapolation, DiagonalLUBoundsEmptiesRowOfClockAboveLowerConstant)
{
    // 7 <= x_1 <= 9 with L = 4, U = 10: row 1 is emptied, the lower bound stays.
    Matrix m = rows({{LE0, boundLe(-7)}, {boundLe(9), LE0}});
    const int32_t L[] = {0, 4}, U[] = {0, 10};
    raw::diagonalExtrapolateLUBounds(m.data(), 2, L, U);
    EXPECT_EQ(m, rows({{LE0, boundLe(-7)}, {INF, LE0}}));
}

TEST(Extrapolation, DimensionOneAndZeroUnchanged)
{
    Matrix m{LE0};
    const int32_t c[] = {0};
    for (Kind k : {Kind::Max, Kind::DiagonalMax, Kind::LU, Kind::DiagonalLU}) {
        extrapolate(k, m, 1, {0}, {0});
        EXPECT_EQ(m, Matrix{LE0});
    }
    raw::extrapolateMaxBounds(m.data(), 0, c);
    EXPECT_EQ(m, Matrix{LE0});
}

class ExtrapolationOracle : public ::testing::TestWithParam<std::tuple<Kind, uint32_t>>
{
protected:
    Kind kind = std::get<0>(GetParam());
    uint32_t dim = std::get<1>(GetParam());
    std::mt19937 rng{99u + 7u * dim + 31u * static_cast<uint32_t>(kind)};
    bool lu = kind == Kind::LU || kind == Kind::DiagonalLU;

    // Constant arrays: for the max forms L == U; a clock is ignored in both or neither.
    void constants(std::vector<int32_t>& L, std::vector<int32_t>& U, int32_t maxC, double ignore)
    {
        L = randomConstants(rng, dim, maxC, ignore);
        U = L;
        if (lu)
            for (uint32_t k = 1; k < dim; ++k)
                if (L[k] != IGN) U[k] = std::uniform_int_distribution<int32_t>(0, maxC)(rng);
    }
};

TEST_P(ExtrapolationOracle, WidensKeepsPointsWithinConstantsAndStaysClosed)
{
    const Grid grid = Grid::forConstants(dim, 6);
    for (int n = 0; n < 80; ++n) {
        const Matrix z = randomClosedZone(rng, dim, 6);
        std::vector<int32_t> L, U;
        constants(L, U, 5, n % 3 == 0 ? 0.3 : 0.0);
        Matrix m = z;
        extrapolate(kind, m, dim, L, U);

        EXPECT_TRUE(referenceIsClosed(m.data(), dim)) << name(kind) << "\n" << show(m, dim);
        EXPECT_FALSE(raw::isEmpty(m.data(), dim));
        const PointSet before = grid.of(z), after = grid.of(m);
        EXPECT_TRUE(isSubset(before, after)) << name(kind) << "\n" << show(z, dim) << show(m, dim);

        // Ignored clocks are free in the result.
        Matrix freed = z;
        for (uint32_t k = 1; k < dim; ++k) {
            if (L[k] != IGN) continue;
            raw::freeClock(freed.data(), dim, k);
            EXPECT_EQ(m[k], LE0);
            for (uint32_t j = 0; j < dim; ++j)
                if (j != k) {
                    EXPECT_EQ(m[k * dim + j], INF);
                }
        }
        // Where every other clock stays within its constants (at most L and U)
        // the extrapolated zone has exactly the points of the zone.
        const PointSet box = grid.where([&](const int32_t* p) {
            for (uint32_t k = 1; k < dim; ++k)
                if (L[k] != IGN && p[k] > std::min(L[k], U[k]) * kUnit) return false;
            return true;
        });
        EXPECT_TRUE(intersection(after, box) == intersection(grid.of(freed), box))
            << name(kind) << "\n" << show(z, dim) << show(m, dim);
    }
}

TEST_P(ExtrapolationOracle, ZoneWithinConstantsIsUnchanged)
{
    for (int n = 0; n < 80; ++n) {
        const Matrix z = randomClosedZone(rng, dim, 4);
        const int32_t c = largestConstant(z);
        std::vector<int32_t> L(dim, c), U(dim, c);
        L[0] = U[0] = 0;
        for (uint32_t k = 1; k < dim; ++k) {
            L[k] += std::uniform_int_distribution<int32_t>(0, 2)(rng);
            U[k] += std::uniform_int_distribution<int32_t>(0, 2)(rng);
        }
        if (!lu) U = L;
        Matrix m = z;
        extrapolate(kind, m, dim, L, U);
        EXPECT_EQ(m, z) << name(kind) << "\n" << show(z, dim);
    }
}

INSTANTIATE_TEST_SUITE_P(All, ExtrapolationOracle,
                         ::testing::Combine(::testing::Values(Kind::Max, Kind::DiagonalMax, Kind::LU,
                                                              Kind::DiagonalLU),
                                            ::testing::Values(2u, 3u, 4u)),
                         [](const auto& info) {
                             return std::string(name(std::get<0>(info.param))) + "_dim" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(Extrapolation, CloseUnignoredSkipsIgnoredPivots)
{
    // x_1 - x_2 <= 1 and x_2 <= 2 written without closure; only clock 2 can
    // derive x_1 <= 3, and it is ignored, so (1,0) stays.
    Matrix m = rows({{LE0, LE0, LE0}, {INF, LE0, boundLe(1)}, {boundLe(2), INF, LE0}});
    const int32_t a[] = {0, 5, IGN}, b[] = {0, 5, IGN};
    Matrix skipped = m;
    raw::closeUnignored(skipped.data(), 3, a, b);
    EXPECT_EQ(skipped[3], INF);
    const int32_t c[] = {0, IGN, 4};
    raw::closeUnignored(m.data(), 3, c, b);  // clock 2 used by one array: pivot
    EXPECT_EQ(m[3], boundLe(3));
}

}  // namespace
