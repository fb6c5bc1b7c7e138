// Zone extrapolations: literal examples and grid-oracle checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"

namespace
{
using namespace dbm;
using namespace dbm::oracle;

constexpr packed_bound_t EXTRAP_INF = kInfinity;
constexpr packed_bound_t EXTRAP_LE0 = kLeZero;
constexpr int32_t IGN = kIgnoreConstant;

Matrix extrapRows(std::initializer_list<std::initializer_list<packed_bound_t>> r)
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
    Matrix m = extrapRows({{EXTRAP_LE0, boundLe(-6)}, {boundLe(8), EXTRAP_LE0}});
    const int32_t M[] = {0, 5};
    raw::extrapolateMaxBounds(m.data(), 2, M);
    EXPECT_EQ(m, extrapRows({{EXTRAP_LE0, -10}, {EXTRAP_INF, EXTRAP_LE0}}));

    // Ignored clock: lower bound back to x_1 >= 0, upper bound gone.
    m = extrapRows({{EXTRAP_LE0, boundLe(-6)}, {boundLe(8), EXTRAP_LE0}});
    const int32_t ignored[] = {0, IGN};
    raw::extrapolateMaxBounds(m.data(), 2, ignored);
    EXPECT_EQ(m, extrapRows({{EXTRAP_LE0, EXTRAP_LE0}, {EXTRAP_INF, EXTRAP_LE0}}));
}

TEST(Extrapolation, DiagonalMaxBoundsDerivesBoundThroughClosure)
{
    // x_1 >= 10, x_2 <= 20, x_1 - x_2 <= 3 (closed), M = [0, 5, 30].
    Matrix m = extrapRows({{EXTRAP_LE0, boundLe(-10), EXTRAP_LE0}, {EXTRAP_INF, EXTRAP_LE0, boundLe(3)}, {boundLe(20), EXTRAP_INF, EXTRAP_LE0}});
    ASSERT_TRUE(raw::close(m.data(), 3));
    const int32_t M[] = {0, 5, 30};
    raw::diagonalExtrapolateMaxBounds(m.data(), 3, M);
    EXPECT_EQ(m, extrapRows({{EXTRAP_LE0, boundLt(-5), boundLe(-7)},
                       {EXTRAP_INF, EXTRAP_LE0, EXTRAP_INF},
                       {boundLe(20), boundLt(15), EXTRAP_LE0}}));
}

TEST(Extrapolation, DiagonalLUBoundsEmptiesRowOfClockAboveLowerConstant)
{
    // 7 <= x_1 <= 9 with L = 4, U = 10: row 1 is emptied, the lower bound stays.
    Matrix m = extrapRows({{EXTRAP_LE0, boundLe(-7)}, {boundLe(9), EXTRAP_LE0}});
    const int32_t L[] = {0, 4}, U[] = {0, 10};
    raw::diagonalExtrapolateLUBounds(m.data(), 2, L, U);
    EXPECT_EQ(m, extrapRows({{EXTRAP_LE0, boundLe(-7)}, {EXTRAP_INF, EXTRAP_LE0}}));
}

TEST(Extrapolation, DimensionOneAndZeroUnchanged)
{
    Matrix m{EXTRAP_LE0};
    const int32_t c[] = {0};
    for (Kind k : {Kind::Max, Kind::DiagonalMax, Kind::LU, Kind::DiagonalLU}) {
        extrapolate(k, m, 1, {0}, {0});
        EXPECT_EQ(m, Matrix{EXTRAP_LE0});
    }
    raw::extrapolateMaxBounds(m.data(), 0, c);
    EXPECT_EQ(m, Matrix{EXTRAP_LE0});
}

// A zone of dimension 2, lo <= x_1 <= hi, each bound strict or not (hi < 0: no
// upper bound), against every choice of L and U within a small range, with the
// ignore value among them. With one clock the result is known in closed form:
// the lower bound falls to (U,<) when x_1 is known to exceed U, and the upper
// bound goes when it exceeds L. Nothing else can change: the closure has nothing
// to derive. The max forms are the case L == U.
TEST(Extrapolation, OneClockAgainstEveryLowerAndUpperConstant)
{
    const int32_t constants[] = {IGN, 0, 1, 2, 3, 4, 5, 6};
    for (int32_t lo = 0; lo <= 5; ++lo)
        for (int32_t hi = -1; hi <= 6; ++hi) {
            if (hi >= 0 && hi < lo) continue;
            for (int strictness = 0; strictness < 4; ++strictness) {
                const bool loStrict = strictness & 1, hiStrict = strictness & 2;
                if (hi == lo && (loStrict || hiStrict)) continue;  // empty
                if (hi < 0 && hiStrict) continue;
                const packed_bound_t lower = loStrict ? boundLt(-lo) : boundLe(-lo);
                const packed_bound_t upper = hi < 0 ? EXTRAP_INF : (hiStrict ? boundLt(hi) : boundLe(hi));
                const Matrix zone = extrapRows({{EXTRAP_LE0, lower}, {upper, EXTRAP_LE0}});
                for (int32_t l : constants)
                    for (int32_t u : constants) {
                        if ((l == IGN) != (u == IGN)) continue;  // a clock is ignored in both or neither
                        const std::vector<int32_t> L = {0, l}, U = {0, u};
                        const bool aboveU = u == IGN ? true : lo > u;
                        const bool aboveL = hi < 0 ? false : (l == IGN ? true : hi > l);
                        const packed_bound_t lower2 = aboveU ? (u == IGN ? EXTRAP_LE0 : boundLt(-u)) : lower;
                        const packed_bound_t upper2 = aboveL ? EXTRAP_INF : upper;
                        const Matrix expected = extrapRows({{EXTRAP_LE0, lower2}, {upper2, EXTRAP_LE0}});
                        for (Kind k : {Kind::LU, Kind::DiagonalLU}) {
                            SCOPED_TRACE(::testing::Message() << name(k) << " lo " << lo << (loStrict ? "<" : "<=")
                                                              << " hi " << hi << (hiStrict ? "<" : "<=") << " L "
                                                              << l << " U " << u);
                            Matrix m = zone;
                            extrapolate(k, m, 2, L, U);
                            EXPECT_EQ(m, expected);
                        }
                        if (l != u) continue;
                        for (Kind k : {Kind::Max, Kind::DiagonalMax}) {
                            SCOPED_TRACE(::testing::Message() << name(k) << " lo " << lo << " hi " << hi << " M "
                                                              << l);
                            Matrix m = zone;
                            extrapolate(k, m, 2, L, L);
                            EXPECT_EQ(m, expected);
                        }
                    }
            }
        }
}

// Zones of two clocks whose lower and upper constants differ in both directions,
// with results derived by hand. Swapping L and U (anywhere: in the test of the
// lower bounds, of the upper bounds or of the diagonals) changes each result.
// Every layer is run: the matrix routines, the zone handle and the federation.
struct LUCase
{
    const char* what;
    Matrix zone;  // closed
    std::vector<int32_t> L, U;
    Matrix lu;        // extrapolateLUBounds
    Matrix diagonal;  // diagonalExtrapolateLUBounds
};

std::vector<LUCase> luCases()
{
    return {
        {"2 <= x <= 3, L 1, U 10: the upper bound goes, the lower bound stays",
         extrapRows({{EXTRAP_LE0, boundLe(-2)}, {boundLe(3), EXTRAP_LE0}}), {0, 1}, {0, 10},
         extrapRows({{EXTRAP_LE0, boundLe(-2)}, {EXTRAP_INF, EXTRAP_LE0}}), extrapRows({{EXTRAP_LE0, boundLe(-2)}, {EXTRAP_INF, EXTRAP_LE0}})},
        {"2 <= x <= 3, L 10, U 1: the lower bound falls to x > 1, the upper bound stays",
         extrapRows({{EXTRAP_LE0, boundLe(-2)}, {boundLe(3), EXTRAP_LE0}}), {0, 10}, {0, 1},
         extrapRows({{EXTRAP_LE0, boundLt(-1)}, {boundLe(3), EXTRAP_LE0}}), extrapRows({{EXTRAP_LE0, boundLt(-1)}, {boundLe(3), EXTRAP_LE0}})},
        // 2 <= x1 <= 3, 6 <= x2 <= 7 (x1 - x2 <= -3, x2 - x1 <= 5).
        {"box, L (4, 1), U (1, 10)",
         extrapRows({{EXTRAP_LE0, boundLe(-2), boundLe(-6)}, {boundLe(3), EXTRAP_LE0, boundLe(-3)}, {boundLe(7), boundLe(5), EXTRAP_LE0}}),
         {0, 4, 1}, {0, 1, 10},
         extrapRows({{EXTRAP_LE0, boundLt(-1), boundLe(-6)}, {boundLe(3), EXTRAP_LE0, boundLe(-3)}, {EXTRAP_INF, EXTRAP_INF, EXTRAP_LE0}}),
         extrapRows({{EXTRAP_LE0, boundLt(-1), boundLe(-6)}, {boundLe(3), EXTRAP_LE0, boundLe(-3)}, {EXTRAP_INF, EXTRAP_INF, EXTRAP_LE0}})},
        {"box, L (1, 4), U (10, 1)",
         extrapRows({{EXTRAP_LE0, boundLe(-2), boundLe(-6)}, {boundLe(3), EXTRAP_LE0, boundLe(-3)}, {boundLe(7), boundLe(5), EXTRAP_LE0}}),
         {0, 1, 4}, {0, 10, 1},
         // x1 <= 3 goes (3 > 1), x1 - x2 <= -3 rises to < -1, x2 <= 7 and x2 - x1 <= 5
         // go (above 4); x2 >= 6 falls to x2 > 1, and the closure derives x2 > 3 again.
         // The diagonal form drops both rows, the clocks being above their L.
         extrapRows({{EXTRAP_LE0, boundLe(-2), boundLt(-3)}, {EXTRAP_INF, EXTRAP_LE0, boundLt(-1)}, {EXTRAP_INF, EXTRAP_INF, EXTRAP_LE0}}),
         extrapRows({{EXTRAP_LE0, boundLe(-2), boundLt(-1)}, {EXTRAP_INF, EXTRAP_LE0, EXTRAP_INF}, {EXTRAP_INF, EXTRAP_INF, EXTRAP_LE0}})},
        // 0 <= x1 <= 1, 9 <= x2 <= 10 (x1 - x2 <= -8, x2 - x1 <= 10).
        {"diagonal below -U: lowered by the plain form, removed and re-derived by the diagonal form",
         extrapRows({{EXTRAP_LE0, EXTRAP_LE0, boundLe(-9)}, {boundLe(1), EXTRAP_LE0, boundLe(-8)}, {boundLe(10), boundLe(10), EXTRAP_LE0}}),
         {0, 2, 20}, {0, 20, 5},
         extrapRows({{EXTRAP_LE0, EXTRAP_LE0, boundLt(-5)}, {boundLe(1), EXTRAP_LE0, boundLt(-5)}, {boundLe(10), boundLe(10), EXTRAP_LE0}}),
         extrapRows({{EXTRAP_LE0, EXTRAP_LE0, boundLt(-5)}, {boundLe(1), EXTRAP_LE0, boundLt(-4)}, {boundLe(10), boundLe(10), EXTRAP_LE0}})},
        {"same zone, L and U swapped",
         extrapRows({{EXTRAP_LE0, EXTRAP_LE0, boundLe(-9)}, {boundLe(1), EXTRAP_LE0, boundLe(-8)}, {boundLe(10), boundLe(10), EXTRAP_LE0}}),
         {0, 20, 5}, {0, 2, 20},
         extrapRows({{EXTRAP_LE0, EXTRAP_LE0, boundLe(-9)}, {boundLe(1), EXTRAP_LE0, boundLe(-8)}, {EXTRAP_INF, EXTRAP_INF, EXTRAP_LE0}}),
         extrapRows({{EXTRAP_LE0, EXTRAP_LE0, boundLe(-9)}, {boundLe(1), EXTRAP_LE0, boundLe(-8)}, {EXTRAP_INF, EXTRAP_INF, EXTRAP_LE0}})},
    };
}

Matrix matrixOf(const dbm_t& z)
{
    const uint32_t dim = z.getDimension();
    return Matrix(z.getMatrix(), z.getMatrix() + static_cast<size_t>(dim) * dim);
}

TEST(Extrapolation, LowerAndUpperConstantsKeepTheirRoles)
{
    for (const LUCase& c : luCases()) {
        SCOPED_TRACE(c.what);
        const uint32_t dim = static_cast<uint32_t>(c.L.size());
        ASSERT_TRUE(referenceIsClosed(c.zone.data(), dim));
        for (Kind k : {Kind::LU, Kind::DiagonalLU}) {
            SCOPED_TRACE(name(k));
            const Matrix& expected = k == Kind::LU ? c.lu : c.diagonal;
            Matrix m = c.zone;
            extrapolate(k, m, dim, c.L, c.U);
            EXPECT_EQ(m, expected) << show(m, dim);

            dbm_t z(c.zone.data(), dim);
            if (k == Kind::LU)
                z.extrapolateLUBounds(c.L.data(), c.U.data());
            else
                z.diagonalExtrapolateLUBounds(c.L.data(), c.U.data());
            EXPECT_EQ(matrixOf(z), expected) << "zone handle";

            fed_t f(c.zone.data(), dim);
            if (k == Kind::LU)
                f.extrapolateLUBounds(c.L.data(), c.U.data());
            else
                f.diagonalExtrapolateLUBounds(c.L.data(), c.U.data());
            ASSERT_EQ(f.size(), 1u);
            for (const dbm_t& member : f)
                EXPECT_EQ(matrixOf(member), expected) << "federation";
        }
    }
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
            EXPECT_EQ(m[k], EXTRAP_LE0);
            for (uint32_t j = 0; j < dim; ++j)
                if (j != k) {
                    EXPECT_EQ(m[k * dim + j], EXTRAP_INF);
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
    Matrix m = extrapRows({{EXTRAP_LE0, EXTRAP_LE0, EXTRAP_LE0}, {EXTRAP_INF, EXTRAP_LE0, boundLe(1)}, {boundLe(2), EXTRAP_INF, EXTRAP_LE0}});
    const int32_t a[] = {0, 5, IGN}, b[] = {0, 5, IGN};
    Matrix skipped = m;
    raw::closeUnignored(skipped.data(), 3, a, b);
    EXPECT_EQ(skipped[3], EXTRAP_INF);
    const int32_t c[] = {0, IGN, 4};
    raw::closeUnignored(m.data(), 3, c, b);  // clock 2 used by one array: pivot
    EXPECT_EQ(m[3], boundLe(3));
}

}  // namespace
