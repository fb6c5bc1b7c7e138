// Raw zone algorithms: literal examples and brute-force checks against the grid oracle.

#include "dbm/dbm_raw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dbm/grid_oracle.h"
#include "dbm/zone_test_util.h"

namespace
{
using namespace dbm;
using namespace dbm::oracle;

constexpr int32_t kMaxConstant = 6;
constexpr int kCasesPerDim = 60;

// Matrix from rows written as bound words.
Matrix rows(std::initializer_list<std::initializer_list<packed_bound_t>> r)
{
    Matrix m;
    for (auto& row : r) m.insert(m.end(), row.begin(), row.end());
    return m;
}

constexpr packed_bound_t INF = kInfinity;
constexpr packed_bound_t LE0 = kLeZero;

// ---------------------------------------------------------------------------
// Bounds

TEST(PackedBound, EncodingTable)
{
    struct Case
    {
        packed_bound_t made;
        packed_bound_t stored;
    } cases[] = {
        {boundLe(3), 7}, {boundLt(3), 6},   {boundLe(-2), -3}, {boundLt(-2), -4},
        {boundLe(0), 1}, {boundLt(0), 0},   {makeBound(5, true), 10}, {makeBound(5, false), 11},
        {addFinite(boundLt(3), boundLe(2)), 10}, {addFinite(boundLe(3), boundLe(2)), 11},
        {addBounds(INF, boundLe(2)), INF}, {addBounds(boundLe(-1), INF), INF},
        {nonStrict(boundLt(4)), boundLe(4)}, {nonStrict(INF), INF}, {strictOf(boundLe(4)), boundLt(4)},
        {kInfinity, 0x7ffffffe}, {kLargestFinite, 0x7ffffffd},
    };
    for (const auto& c : cases) EXPECT_EQ(c.made, c.stored);
    EXPECT_EQ(boundValue(boundLe(-3)), -3);
    EXPECT_EQ(boundValue(boundLt(-3)), -3);
    EXPECT_EQ(boundValue(kInfinity), kInfinityValue);
    EXPECT_TRUE(isStrict(boundLt(1)));
    EXPECT_TRUE(isNonStrict(boundLe(1)));
    EXPECT_TRUE(isFinite(kLargestFinite));
    EXPECT_FALSE(isFinite(kInfinity));
    // x_1 <= 3 with x_1 >= 3 is consistent, with x_1 > 3 it is not.
    EXPECT_FALSE(contradicts(boundLe(3), boundLe(-3)));
    EXPECT_TRUE(contradicts(boundLe(3), boundLt(-3)));
    EXPECT_EQ(contradictingBound(boundLe(3)), boundLt(-3));
}

TEST(RawZone, RelationNames)
{
    EXPECT_STREQ(raw::relationName(0), "Different");
    EXPECT_STREQ(raw::relationName(1), "Superset");
    EXPECT_STREQ(raw::relationName(2), "Subset");
    EXPECT_STREQ(raw::relationName(3), "Equal");
    EXPECT_STREQ(raw::relationName(4), "Error");
}

// ---------------------------------------------------------------------------
// Literal examples

TEST(RawZone, UniversalZoneTests)
{
    for (uint32_t dim : {1u, 2u, 3u, 5u, 33u}) {
        Matrix m(dim * dim, 12345);
        raw::setUniversal(m.data(), dim);
        EXPECT_EQ(m, universal(dim));
        EXPECT_TRUE(raw::isUniversal(m.data(), dim));
        EXPECT_TRUE(raw::containsZero(m.data(), dim));
        EXPECT_TRUE(raw::isUnbounded(m.data(), dim));
        EXPECT_TRUE(raw::isValid(m.data(), dim));
        EXPECT_FALSE(raw::isEmpty(m.data(), dim));
        if (dim > 1) {
            raw::constrain(m.data(), dim, 0, dim - 1, boundLt(0));  // x > 0
            EXPECT_FALSE(raw::isUniversal(m.data(), dim));
            EXPECT_FALSE(raw::containsZero(m.data(), dim));
            EXPECT_TRUE(raw::isUnbounded(m.data(), dim));
            raw::constrain(m.data(), dim, 1, 0, boundLe(4));
            EXPECT_FALSE(raw::isUnbounded(m.data(), dim));
        }
    }
}

TEST(RawZone, ConstrainExamples)
{
    // 5 <= x_1 (dimension 3) then x_1 <= 3: empty, (0,0) marked.
    Matrix m = universal(3);
    ASSERT_TRUE(raw::constrain(m.data(), 3, 0, 1, boundLe(-5)));
    Matrix before = m;
    EXPECT_TRUE(raw::constrain(m.data(), 3, 0, 1, boundLe(-5)));  // equal bound: no change
    EXPECT_EQ(m, before);
    EXPECT_TRUE(raw::constrain(m.data(), 3, 0, 1, boundLe(-4)));  // weaker bound: no change
    EXPECT_EQ(m, before);
    EXPECT_FALSE(raw::constrain(m.data(), 3, 1, 0, boundLe(3)));
    EXPECT_EQ(m[0], kEmptyMark);

    // Two records on opposite entries that contradict each other: direct test, (0,0) marked.
    m = universal(3);
    clock_constraint_t opposite[] = {{1, 2, boundLe(1)}, {2, 1, boundLt(-1)}};
    EXPECT_FALSE(raw::constrainList(m.data(), 3, opposite, 2));
    EXPECT_EQ(m[0], kEmptyMark);

    // Records that contradict only through a third clock: x1 - x2 <= -1, x2 - x3 <= -1,
    // x3 - x1 <= 1 (each fits the universal zone alone). Found by the final closure;
    // the empty result is marked in (0,0) as well.
    m = universal(4);
    clock_constraint_t cycle[] = {{1, 2, boundLe(-1)}, {2, 3, boundLe(-1)}, {3, 1, boundLe(1)}};
    EXPECT_FALSE(raw::constrainList(m.data(), 4, cycle, 3));
    EXPECT_TRUE(raw::isEmpty(m.data(), 4));
    EXPECT_EQ(m[0], kEmptyMark);

    // Dimension 1: a record of (0,<) on (0,0) empties the zone without closure.
    m = universal(1);
    clock_constraint_t zeroLt[] = {{0, 0, boundLt(0)}};
    EXPECT_FALSE(raw::constrainList(m.data(), 1, zeroLt, 1));
    EXPECT_EQ(m[0], kEmptyMark);
    m = universal(1);
    clock_constraint_t zeroLe[] = {{0, 0, boundLe(0)}};
    EXPECT_TRUE(raw::constrainList(m.data(), 1, zeroLe, 1));
    EXPECT_TRUE(raw::constrainList(m.data(), 1, zeroLe, 0));
}

TEST(RawZone, CloseOfDimensionOneSeesEmptiedReferenceClock)
{
    // No pivot round reads the single entry of a dimension-1 matrix; an entry
    // below (0,<=) must still be reported as empty (and marked).
    Matrix m{boundLt(0)};
    EXPECT_FALSE(raw::close(m.data(), 1));
    EXPECT_EQ(m[0], kEmptyMark);
    m = {LE0};
    EXPECT_TRUE(raw::close(m.data(), 1));
    EXPECT_EQ(m[0], LE0);
    EXPECT_TRUE(raw::close(m.data(), 0));
}

TEST(RawZone, ZeroPointDelayAndFree)
{
    Matrix zero(9, LE0);
    Matrix m = zero;
    raw::up(m.data(), 3);
    EXPECT_EQ(m, rows({{LE0, LE0, LE0}, {INF, LE0, LE0}, {INF, LE0, LE0}}));
    m = zero;
    raw::freeClock(m.data(), 3, 1);
    EXPECT_EQ(m, rows({{LE0, LE0, LE0}, {INF, LE0, INF}, {LE0, LE0, LE0}}));
}

// Delay and past with stopped clocks, on 1 <= x1 <= 2, 3 <= x2 <= 4,
// -3 <= x1 - x2 <= -1, one clock stopped. The oracle tests only show that the
// result holds every reachable valuation; here each entry is the exact bound of
// the reachable set (the smallest zone around it), derived by hand: a delay d
// moves only the running clock, a past step never takes it below 0.
TEST(RawZone, DelayAndPastWithAStoppedClockGiveTheTightestZone)
{
    const Matrix z = rows({{LE0, boundLe(-1), boundLe(-3)},
                           {boundLe(2), LE0, boundLe(-1)},
                           {boundLe(4), boundLe(3), LE0}});
    ASSERT_TRUE(referenceIsClosed(z.data(), 3));
    struct Case
    {
        const char* what;
        bool up;
        uint32_t stopped;
        Matrix expected;
    } cases[] = {
        // x1 grows without bound; x2 - x1 <= 3 still holds, x1 - x2 does not stay bounded.
        {"up, x2 stopped", true, 1u << 2,
         rows({{LE0, boundLe(-1), boundLe(-3)}, {INF, LE0, INF}, {boundLe(4), boundLe(3), LE0}})},
        // x2 grows without bound; x1 - x2 <= -1 still holds.
        {"up, x1 stopped", true, 1u << 1,
         rows({{LE0, boundLe(-1), boundLe(-3)}, {boundLe(2), LE0, boundLe(-1)}, {INF, INF, LE0}})},
        // x1 falls to 0 at most; then x2 - x1 reaches x2 <= 4.
        {"down, x2 stopped", false, 1u << 2,
         rows({{LE0, LE0, boundLe(-3)}, {boundLe(2), LE0, boundLe(-1)}, {boundLe(4), boundLe(4), LE0}})},
        // x2 falls to 0 at most; then x1 - x2 reaches x1 <= 2.
        {"down, x1 stopped", false, 1u << 1,
         rows({{LE0, boundLe(-1), LE0}, {boundLe(2), LE0, boundLe(2)}, {boundLe(4), boundLe(3), LE0}})},
        // Both stopped: nothing moves.
        {"up, both stopped", true, (1u << 1) | (1u << 2), z},
        {"down, both stopped", false, (1u << 1) | (1u << 2), z},
    };
    for (const Case& c : cases) {
        Matrix m = z;
        const uint32_t stopped[1] = {c.stopped};
        if (c.up)
            raw::upStopped(m.data(), 3, stopped);
        else
            raw::downStopped(m.data(), 3, stopped);
        EXPECT_EQ(m, c.expected) << c.what << "\n" << show(m, 3);
    }
}

TEST(RawZone, UpdateValueOnUniversal)
{
    Matrix m = universal(3);
    raw::updateValue(m.data(), 3, 1, 5);
    EXPECT_EQ(m, rows({{LE0, boundLe(-5), LE0}, {boundLe(5), LE0, boundLe(5)}, {INF, INF, LE0}}));
}

TEST(RawZone, ConvexHullOfTwoIntervals)
{
    Matrix a = rows({{LE0, LE0}, {boundLe(1), LE0}});
    Matrix b = rows({{LE0, boundLe(-3)}, {boundLe(4), LE0}});
    raw::convexHull(a.data(), b.data(), 2);
    EXPECT_EQ(a, rows({{LE0, LE0}, {boundLe(4), LE0}}));
}

// The tolerance is 1e-14 per unit of the point's largest value (at least 1): 5e-14 at 5 and
// 1e-12 at 100.
TEST(RawZone, ContainsPointTolerance)
{
    Matrix le = rows({{LE0, LE0}, {boundLe(5), LE0}});
    Matrix lt = rows({{LE0, LE0}, {boundLt(5), LE0}});
    Matrix le100 = rows({{LE0, LE0}, {boundLe(100), LE0}});
    Matrix lt100 = rows({{LE0, LE0}, {boundLt(100), LE0}});
    Matrix zero = rows({{LE0, LE0}, {LE0, LE0}});
    struct Case
    {
        const Matrix* m;
        double x;
        bool in;
    } cases[] = {
        {&le, 5.0, true},           {&le, 5.0 + 4e-14, true},     {&le, 5.0 + 6e-14, false},
        {&lt, 5.0, false},          {&lt, 5.0 - 4e-14, false},    {&lt, 5.0 - 6e-14, true},
        {&le, 0.0, true},           {&le, -2e-14, false},         {&zero, 0.5e-14, true},
        {&le100, 100.0 + 0.8e-12, true}, {&le100, 100.0 + 1.2e-12, false},
        {&lt100, 100.0 - 0.8e-12, false}, {&lt100, 100.0 - 1.2e-12, true},
    };
    for (const auto& c : cases) {
        const double p[2] = {0.0, c.x};
        EXPECT_EQ(raw::containsPoint(p, c.m->data(), 2), c.in) << c.x;
    }
}

TEST(RawZone, RelationOfSameArrayAndDimensionOne)
{
    Matrix a = rows({{LE0, LE0}, {boundLe(1), LE0}});
    EXPECT_EQ(raw::relation(a.data(), a.data(), 2), kEqual);
    Matrix x{LE0}, y{5};
    EXPECT_EQ(raw::relation(x.data(), y.data(), 1), kEqual);
    EXPECT_TRUE(raw::isSubsetEq(y.data(), x.data(), 1));
}

TEST(RawZone, BoundMagnitudeBits)
{
    // Finite entries OR-ed after folding the sign; infinity is skipped.
    Matrix m = rows({{LE0, boundLe(-5)}, {INF, LE0}});
    EXPECT_EQ(raw::boundMagnitudeBits(m.data(), 2), 1u | 9u);  // -9 ^ -1 = 8; 1 | 8
    Matrix big = rows({{LE0, LE0}, {boundLe(40000), LE0}});
    EXPECT_EQ(raw::boundMagnitudeBits(big.data(), 2), 1u | 80001u);
    // Odd element counts leave out the last (diagonal) entry.
    Matrix three = universal(3);
    three[8] = 0x1000;
    EXPECT_EQ(raw::boundMagnitudeBits(three.data(), 3), 1u);
}

TEST(RawZone, ClockMapExample)
{
    // Old clocks at positions 0,1,3; new clocks at 0,2,3: clock 1 goes, clock 2 comes.
    const uint32_t oldBits = 0b1011, newBits = 0b1101;
    uint32_t position[32];
    int32_t newToOld[32];
    EXPECT_EQ(raw::buildClockMap(&oldBits, &newBits, 1, position, newToOld), 3u);
    EXPECT_EQ(position[0], 0u);
    EXPECT_EQ(position[2], 1u);
    EXPECT_EQ(position[3], 2u);
    EXPECT_EQ(newToOld[0], 0);
    EXPECT_EQ(newToOld[1], -1);
    EXPECT_EQ(newToOld[2], 2);
}

TEST(RawZone, NoHeapAllocation)
{
    // Every operation on caller-owned arrays, at dimensions that need more than
    // one bit-set word, while global operator new is counted.
    for (uint32_t dim : {3u, 40u, 70u}) {
        std::mt19937 rng(dim);
        Matrix a = randomClosedZone(rng, dim, 20), b = randomClosedZone(rng, dim, 20);
        Matrix out(a.size()), work = a;
        std::vector<int32_t> M(dim, 10), L(dim, 8), table(dim);
        M[0] = L[0] = 0;
        for (uint32_t k = 0; k < dim; ++k) table[k] = static_cast<int32_t>(k);
        std::vector<uint32_t> bits(raw::bitWords(dim) + 1, 0), graph(raw::graphWords(dim), 0);
        const auto cs = randomConstraints(rng, dim, 6, 20);
        // Old clocks 0..dim-1; new: clock 1 dropped and a clock at position dim added.
        const size_t words = raw::bitWords(dim + 1);
        std::vector<uint32_t> oldBits(words, 0), newBits(words, 0);
        for (uint32_t k = 0; k < dim; ++k) raw::setBit(oldBits.data(), k);
        newBits = oldBits;
        newBits[0] &= ~(1u << 1);
        raw::setBit(newBits.data(), dim);
        std::vector<uint32_t> position(32 * words);
        Matrix resized(a.size());
        std::vector<double> point(dim, 1.0);
        std::vector<uint32_t> intPoint(dim, 1);
        std::vector<uint32_t> pairs(dim * dim);

        dbm::testing::startCountingAllocations();
        raw::close(work.data(), dim);
        raw::constrainList(work.data(), dim, cs.data(), cs.size());
        work = a;
        raw::constrainListMapped(work.data(), dim, table.data(), cs.data(), cs.size());
        work = a;
        raw::intersect(work.data(), b.data(), dim);
        raw::relaxedIntersection(out.data(), a.data(), b.data(), dim);
        work = a;
        raw::constrainMarking(work.data(), dim, 1, 0, boundLe(3), bits.data());
        raw::closeMarked(work.data(), dim, bits.data());
        work = a;
        raw::strictLowerBounds(work.data(), dim);
        work = a;
        raw::strictUpperBounds(work.data(), dim);
        work = a;
        raw::up(work.data(), dim);
        raw::down(work.data(), dim);
        raw::upStopped(work.data(), dim, bits.data());
        raw::downStopped(work.data(), dim, bits.data());
        raw::extrapolateMaxBounds(work.data(), dim, M.data());
        raw::extrapolateLUBounds(work.data(), dim, L.data(), M.data());
        raw::diagonalExtrapolateMaxBounds(work.data(), dim, M.data());
        raw::diagonalExtrapolateLUBounds(work.data(), dim, L.data(), M.data());
        uint64_t count = raw::computeMinimalGraph(a.data(), dim, graph.data());
        count = raw::dropImpliedLowerBounds(a.data(), dim, graph.data(), count);
        count = raw::restoreImpliedLowerBounds(graph.data(), a.data(), dim, count);
        raw::graphToIndexPairs(graph.data(), count, pairs.data(), dim);
        const uint32_t newDim = raw::copyWithClockBits(a.data(), resized.data(), dim, oldBits.data(),
                                                       newBits.data(), words, position.data());
        raw::containsPoint(point.data(), a.data(), dim);
        raw::containsIntPoint(intPoint.data(), a.data(), dim);
        raw::relation(a.data(), b.data(), dim);
        raw::convexHull(work.data(), b.data(), dim);
        const size_t allocations = dbm::testing::stopCountingAllocations();
        EXPECT_EQ(allocations, 0u) << "dimension " << dim;
        EXPECT_EQ(newDim, dim);
    }
}

// ---------------------------------------------------------------------------
// Tightenings whose changed entries all lie in the row and column of one clock h (a zone met
// with the same zone before h was freed, a guard list on h alone, every lower or upper bound
// made strict) close through h alone. Over dimensions past the grid oracle's, each result is
// compared with the plain cubic closure of the entry-wise minimum (referenceClose), and an
// empty result with that closure's negative cycle.

TEST(RawZone, TighteningsThatShareOneClockCloseAsThePlainClosure)
{
    std::mt19937 rng(20261217u);
    for (const uint32_t dim : {5u, 8u, 17u, 40u}) {
        SCOPED_TRACE(dim);
        std::uniform_int_distribution<uint32_t> anyClock(0, dim - 1);
        for (int n = 0; n < 150; ++n) {
            const Matrix z = randomClosedZone(rng, dim, kMaxConstant);
            const uint32_t h = anyClock(rng);

            // intersect: z met with z whose row and column h were raised (and closed again),
            // so that only entries of h differ; the result is z.
            Matrix loose = z;
            for (uint32_t k = 0; k < dim; ++k) {
                if (k == h) continue;
                // Raised as far as an entry goes: a lower bound (row 0) to x >= 0.
                auto raised = [](uint32_t i) { return i == 0 ? boundLe(0) : kInfinity; };
                if (std::uniform_int_distribution<int>(0, 3)(rng) != 0) loose[h * dim + k] = raised(h);
                if (std::uniform_int_distribution<int>(0, 3)(rng) != 0) loose[k * dim + h] = raised(k);
            }
            ASSERT_TRUE(referenceClose(loose, dim));
            Matrix met = loose;
            ASSERT_TRUE(raw::intersect(met.data(), z.data(), dim)) << show(loose, dim);
            EXPECT_EQ(met, z) << "intersect through " << h << " of\n" << show(loose, dim);

            // constrainList: constraints between h and other clocks only, often contradicting.
            std::vector<clock_constraint_t> cs;
            const size_t count = std::uniform_int_distribution<size_t>(4, 2 * dim)(rng);
            for (size_t c = 0; c < count; ++c) {
                uint32_t k = anyClock(rng);
                while (k == h) k = anyClock(rng);
                const bool fromH = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
                const uint32_t i = fromH ? h : k, j = fromH ? k : h;
                if (j == 0 && i == 0) continue;
                int32_t v = std::uniform_int_distribution<int32_t>(-kMaxConstant, kMaxConstant)(rng);
                if (j == 0) v = std::abs(v);
                if (i == 0) v = -std::abs(v);
                const bool strict = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
                cs.push_back(clock_constraint_t{i, j, makeBound(v, strict)});
            }
            Matrix ref = z;
            applyConstraints(ref, dim, cs);
            const bool nonEmpty = referenceClose(ref, dim);
            Matrix lib = z;
            ASSERT_EQ(raw::constrainList(lib.data(), dim, cs.data(), cs.size()), nonEmpty) << show(z, dim);
            if (nonEmpty) {
                EXPECT_EQ(lib, ref) << "constrainList on clock " << h << " of\n" << show(z, dim);
            } else {
                EXPECT_EQ(lib[0], kEmptyMark);
            }

            // Every non-strict lower bound made strict (entries of row 0), or every upper bound
            // (entries of column 0).
            for (const bool lower : {true, false}) {
                Matrix strictRef = z;
                for (uint32_t k = 1; k < dim; ++k) {
                    packed_bound_t& e = lower ? strictRef[k] : strictRef[k * dim];
                    if (e <= kLargestFinite && (e & 1) != 0) e &= ~1;
                }
                const bool strictNonEmpty = referenceClose(strictRef, dim);
                Matrix strictLib = z;
                const bool got = lower ? raw::strictLowerBounds(strictLib.data(), dim)
                                       : raw::strictUpperBounds(strictLib.data(), dim);
                ASSERT_EQ(got, strictNonEmpty) << show(z, dim);
                if (strictNonEmpty) {
                    EXPECT_EQ(strictLib, strictRef) << (lower ? "lower" : "upper") << " of\n" << show(z, dim);
                }
            }
        }
    }
}

// The shape of a zone over many clocks that the games meet: clocks 2 .. dim-1 all equal, clock 1
// (reset by the edge) apart from them; the pre-image of the edge frees clock 1, and meeting it
// with the zone before gives that zone back.
TEST(RawZone, FreedClockMetWithItsZoneOverManyClocks)
{
    constexpr uint32_t dim = 300;
    Matrix z = universal(dim);
    for (uint32_t k = 2; k + 1 < dim; ++k) {
        z[k * dim + k + 1] = boundLe(0);
        z[(k + 1) * dim + k] = boundLe(0);
    }
    z[1 * dim + 0] = boundLe(2);      // x1 <= 2
    z[2 * dim + 1] = boundLe(5);      // x2 - x1 <= 5
    z[1 * dim + 2] = boundLt(-1);     // x1 - x2 < -1
    z[0 * dim + 2] = boundLe(-3);     // x2 >= 3
    ASSERT_TRUE(referenceClose(z, dim));
    Matrix freed = z;
    raw::freeClock(freed.data(), dim, 1);
    Matrix met = freed;
    ASSERT_TRUE(raw::intersect(met.data(), z.data(), dim));
    EXPECT_EQ(met, z);
}

// ---------------------------------------------------------------------------
// Oracle checks. Each case draws closed random zones of one dimension; every
// changing operation is compared with the point set it must describe and with
// a plain closure of the same constraints.

class RawOracle : public ::testing::TestWithParam<uint32_t>
{
protected:
    uint32_t dim = GetParam();
    Grid grid = Grid::forConstants(dim, kMaxConstant);
    std::mt19937 rng{1234u + 17u * GetParam()};

    Matrix zone() { return randomClosedZone(rng, dim, kMaxConstant); }
    uint32_t clock() { return std::uniform_int_distribution<uint32_t>(1, dim - 1)(rng); }
    int32_t constant(int32_t lo, int32_t hi)
    {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    }
    std::vector<int> unitDir(uint32_t k) const
    {
        std::vector<int> d(dim, 0);
        d[k] = 1;
        return d;
    }
    std::vector<int> runningDir(const uint32_t* stopped) const
    {
        std::vector<int> d(dim, 0);
        for (uint32_t k = 1; k < dim; ++k) d[k] = raw::testBit(stopped, k) ? 0 : 1;
        return d;
    }
    // The set of points p with p + d*dir in z for some d in the given range.
    PointSet along(const Matrix& z, const std::vector<int>& dir, bool hasLo, bool hasHi) const
    {
        return grid.where([&](const int32_t* p) {
            return existsOnLine(p, dir.data(), z.data(), dim, hasLo, 0, hasHi, 0);
        });
    }
    // The result must be closed, equal to a plain closure of itself's constraints
    // given as `unclosed`, and describe `expected`.
    void expectZone(const Matrix& result, const PointSet& expected, const char* what,
                    const Matrix& z) const
    {
        EXPECT_TRUE(referenceIsClosed(result.data(), dim)) << what << "\n" << show(result, dim);
        EXPECT_TRUE(grid.of(result) == expected)
            << what << " on\n" << show(z, dim) << "gave\n" << show(result, dim);
    }
    void expectClosureOf(const Matrix& result, Matrix unclosed, const char* what) const
    {
        referenceClose(unclosed, dim);
        EXPECT_EQ(result, unclosed) << what << "\n" << show(result, dim);
    }
};

TEST_P(RawOracle, CloseMatchesPlainClosureAndPointSet)
{
    for (int n = 0; n < kCasesPerDim; ++n) {
        Matrix m = universal(dim);
        applyConstraints(m, dim, randomConstraints(rng, dim, constant(0, 3 * dim), kMaxConstant));
        const PointSet expected = grid.of(m);
        Matrix ref = m;
        const bool nonEmpty = referenceClose(ref, dim);
        Matrix lib = m;
        ASSERT_EQ(raw::close(lib.data(), dim), nonEmpty) << show(m, dim);
        if (!nonEmpty) {
            EXPECT_EQ(lib[0], kEmptyMark);
            EXPECT_EQ(countPoints(expected), 0u);
            continue;
        }
        EXPECT_EQ(lib, ref);
        EXPECT_TRUE(grid.of(lib) == expected);
        EXPECT_TRUE(raw::isClosed(lib.data(), dim));
        EXPECT_TRUE(raw::isValid(lib.data(), dim));
        // The same closure by pivot rounds one at a time.
        Matrix piv = m;
        bool ok = true;
        for (uint32_t k = 0; k < dim && ok; ++k) ok = raw::closeOnePivot(piv.data(), dim, k);
        EXPECT_TRUE(ok);
        EXPECT_EQ(piv, ref);
    }
}

TEST_P(RawOracle, IsClosedAgreesWithPlainCheck)
{
    for (int n = 0; n < kCasesPerDim; ++n) {
        Matrix m = zone();
        EXPECT_TRUE(raw::isClosed(m.data(), dim));
        if (dim < 2) continue;
        const uint32_t i = clock();
        m[i * dim] = boundLe(constant(0, 3));  // x_i <= c written without closing
        EXPECT_EQ(raw::isClosed(m.data(), dim), referenceIsClosed(m.data(), dim)) << show(m, dim);
        EXPECT_TRUE(raw::hasNoPositiveDiagonal(m.data(), dim));
        m[i * dim + i] = 3;
        EXPECT_FALSE(raw::hasNoPositiveDiagonal(m.data(), dim));
        EXPECT_FALSE(raw::isEmpty(m.data(), dim));
        m[i * dim + i] = 0;
        EXPECT_TRUE(raw::isEmpty(m.data(), dim));
        EXPECT_FALSE(raw::isValid(m.data(), dim));
    }
}

TEST_P(RawOracle, ConstrainTighteningAndMarking)
{
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix z = zone();
        const auto c = dim > 1 ? randomConstraint(rng, dim, kMaxConstant)
                               : clock_constraint_t{0, 0, boundLe(0)};
        Matrix unclosed = z;
        applyConstraints(unclosed, dim, {c});
        const PointSet expected = grid.of(unclosed);
        Matrix ref = unclosed;
        const bool nonEmpty = referenceClose(ref, dim);

        Matrix lib = z;
        ASSERT_EQ(raw::constrain(lib.data(), dim, c.i, c.j, c.bound), nonEmpty);
        if (nonEmpty) {
            EXPECT_EQ(lib, ref);
            expectZone(lib, expected, "constrain", z);
        } else {
            EXPECT_EQ(lib[0], kEmptyMark);
        }

        // The same through a marking pass and a marked closure.
        Matrix marked = z;
        std::vector<uint32_t> touched(raw::bitWords(dim) + 1, 0);
        const bool direct = raw::constrainMarking(marked.data(), dim, c.i, c.j, c.bound, touched.data());
        if (direct) {
            EXPECT_EQ(raw::closeMarked(marked.data(), dim, touched.data()), nonEmpty);
            if (nonEmpty) {
                EXPECT_EQ(marked, ref);
            }
        } else {
            EXPECT_FALSE(nonEmpty);
            EXPECT_NE(marked[0], kEmptyMark);  // the marking pass leaves (0,0) alone
        }
    }
}

TEST_P(RawOracle, ConstrainListAndMappedList)
{
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix z = zone();
        if (dim < 2) break;
        const auto cs = randomConstraints(rng, dim, constant(0, 5), kMaxConstant);
        Matrix unclosed = z;
        applyConstraints(unclosed, dim, cs);
        const PointSet expected = grid.of(unclosed);
        Matrix ref = unclosed;
        const bool nonEmpty = referenceClose(ref, dim);

        Matrix lib = z;
        ASSERT_EQ(raw::constrainList(lib.data(), dim, cs.data(), cs.size()), nonEmpty);
        if (nonEmpty) {
            EXPECT_EQ(lib, ref);
            expectZone(lib, expected, "constrainList", z);
        } else {
            EXPECT_EQ(lib[0], kEmptyMark);
            EXPECT_EQ(countPoints(expected), 0u);
        }

        // Mapped: records written over a reversed numbering of the clocks 1..dim-1.
        std::vector<int32_t> table(dim);
        table[0] = 0;
        for (uint32_t k = 1; k < dim; ++k) table[k] = static_cast<int32_t>(dim - k);
        auto mappedCs = cs;
        for (auto& c : mappedCs) {
            c.i = c.i == 0 ? 0 : dim - c.i;
            c.j = c.j == 0 ? 0 : dim - c.j;
        }
        Matrix mapped = z;
        ASSERT_EQ(raw::constrainListMapped(mapped.data(), dim, table.data(), mappedCs.data(),
                                           mappedCs.size()),
                  nonEmpty);
        if (nonEmpty) {
            EXPECT_EQ(mapped, ref);
        }
    }
}

TEST_P(RawOracle, ConstrainClockToValue)
{
    if (dim < 2) GTEST_SKIP();
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix z = zone();
        const uint32_t k = clock();
        const int32_t v = constant(0, kMaxConstant);
        Matrix unclosed = z;
        applyConstraints(unclosed, dim, {{k, 0, boundLe(v)}, {0, k, boundLe(-v)}});
        Matrix ref = unclosed;
        const bool nonEmpty = referenceClose(ref, dim);
        Matrix lib = z;
        ASSERT_EQ(raw::constrainClockToValue(lib.data(), dim, k, v), nonEmpty);
        if (nonEmpty) {
            EXPECT_EQ(lib, ref);
            expectZone(lib, grid.of(unclosed), "constrainClockToValue", z);
        } else {
            EXPECT_EQ(lib[0], kEmptyMark);
            EXPECT_LT(lib[k * dim + k], LE0);
        }
    }
}

TEST_P(RawOracle, IntersectRelaxedIntersectionAndIntersects)
{
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix a = zone(), b = zone();
        Matrix unclosed(a.size());
        for (size_t k = 0; k < a.size(); ++k) unclosed[k] = std::min(a[k], b[k]);
        Matrix ref = unclosed;
        const bool nonEmpty = referenceClose(ref, dim);
        const PointSet expected = intersection(grid.of(a), grid.of(b));

        EXPECT_EQ(raw::intersects(a.data(), b.data(), dim), nonEmpty);
        if (countPoints(expected) > 0) {
            EXPECT_TRUE(nonEmpty);
        }

        Matrix lib = a;
        ASSERT_EQ(raw::intersect(lib.data(), b.data(), dim), nonEmpty);
        if (nonEmpty) {
            EXPECT_EQ(lib, ref);
            expectZone(lib, expected, "intersect", a);
        } else {
            EXPECT_EQ(lib[0], kEmptyMark);
        }

        // Relaxed: both operands with every bound made non-strict.
        Matrix ra = a, rb = b;
        for (auto* m : {&ra, &rb})
            for (auto& e : *m) e = nonStrict(e);
        Matrix relaxedUnclosed(a.size());
        for (size_t k = 0; k < a.size(); ++k) relaxedUnclosed[k] = std::min(ra[k], rb[k]);
        Matrix relaxedRef = relaxedUnclosed;
        const bool relaxedNonEmpty = referenceClose(relaxedRef, dim);
        Matrix out(a.size());
        ASSERT_EQ(raw::relaxedIntersection(out.data(), a.data(), b.data(), dim), relaxedNonEmpty);
        if (relaxedNonEmpty) {
            EXPECT_EQ(out, relaxedRef);
            expectZone(out, intersection(grid.of(ra), grid.of(rb)), "relaxedIntersection", a);
        } else {
            EXPECT_EQ(out[0], kEmptyMark);
        }
    }
}

TEST_P(RawOracle, DelayAndPast)
{
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix z = zone();
        std::vector<int> all(dim, 1);
        all[0] = 0;

        Matrix m = z;
        raw::up(m.data(), dim);
        expectZone(m, along(z, all, false, true), "up", z);  // p - d in z, d >= 0

        m = z;
        raw::down(m.data(), dim);
        expectZone(m, along(z, all, true, false), "down", z);  // p + d in z, d >= 0

        if (dim < 2) continue;
        uint32_t stopped[1] = {static_cast<uint32_t>(rng()) & ((1u << dim) - 2)};
        const auto running = runningDir(stopped);
        // With stopped clocks the exact delay (past) is not a zone in general
        // (the bound x_r >= 0 of a running clock limits the delay): the result is
        // the closed zone that contains it; with no stopped clock it is exact.
        m = z;
        raw::upStopped(m.data(), dim, stopped);
        EXPECT_TRUE(referenceIsClosed(m.data(), dim)) << show(z, dim) << show(m, dim);
        PointSet exact = along(z, running, false, true);
        EXPECT_TRUE(isSubset(exact, grid.of(m))) << "upStopped\n" << show(z, dim) << show(m, dim);
        m = z;
        raw::downStopped(m.data(), dim, stopped);
        EXPECT_TRUE(referenceIsClosed(m.data(), dim)) << show(z, dim) << show(m, dim);
        exact = along(z, running, true, false);
        EXPECT_TRUE(isSubset(exact, grid.of(m))) << "downStopped\n" << show(z, dim) << show(m, dim);
        const uint32_t none[1] = {0};
        m = z;
        raw::upStopped(m.data(), dim, none);
        Matrix plain = z;
        raw::up(plain.data(), dim);
        EXPECT_EQ(m, plain);
        m = z;
        raw::downStopped(m.data(), dim, none);
        plain = z;
        raw::down(plain.data(), dim);
        EXPECT_EQ(m, plain);
    }
}

TEST_P(RawOracle, ResetsAndCopies)
{
    if (dim < 2) GTEST_SKIP();
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix z = zone();
        const uint32_t x = clock(), y = clock();
        const int32_t v = constant(0, kMaxConstant);

        Matrix m = z;
        raw::updateValue(m.data(), dim, x, v);
        expectZone(m, grid.where([&](const int32_t* p) {
            return p[x] == v * kUnit &&
                   existsOnLine(p, unitDir(x).data(), z.data(), dim, false, 0, false, 0);
        }), "updateValue", z);

        m = z;
        raw::updateClock(m.data(), dim, x, y);
        expectZone(m, grid.where([&](const int32_t* p) {
            if (x == y) return satisfies(p, z.data(), dim);
            return p[x] == p[y] &&
                   existsOnLine(p, unitDir(x).data(), z.data(), dim, false, 0, false, 0);
        }), "updateClock", z);

        const int32_t inc = constant(-2, 3);
        m = z;
        raw::updateIncrement(m.data(), dim, x, inc);
        expectZone(m, grid.where([&](const int32_t* p) {
            std::vector<int32_t> q(p, p + dim);
            q[x] -= inc * kUnit;
            return satisfies(q.data(), z.data(), dim);
        }), "updateIncrement", z);

        const int32_t shift = constant(0, 2) * (x == y ? 1 : constant(0, 1));
        m = z;
        raw::update(m.data(), dim, x, y, shift);
        expectZone(m, grid.where([&](const int32_t* p) {
            if (x == y) {
                std::vector<int32_t> q(p, p + dim);
                q[x] -= shift * kUnit;
                return satisfies(q.data(), z.data(), dim);
            }
            return p[x] == p[y] + shift * kUnit &&
                   existsOnLine(p, unitDir(x).data(), z.data(), dim, false, 0, false, 0);
        }), "update", z);

        const uint32_t a = clock(), b = clock();
        m = z;
        raw::swapClocks(m.data(), dim, a, b);
        expectZone(m, grid.where([&](const int32_t* p) {
            std::vector<int32_t> q(p, p + dim);
            std::swap(q[a], q[b]);
            return satisfies(q.data(), z.data(), dim);
        }), "swapClocks", z);
    }
}

TEST_P(RawOracle, RemovalOfBounds)
{
    if (dim < 2) GTEST_SKIP();
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix z = zone();
        const uint32_t k = clock();

        Matrix m = z;
        raw::freeClock(m.data(), dim, k);
        expectZone(m, along(z, unitDir(k), false, false), "freeClock", z);
        m = z;
        raw::freeUp(m.data(), dim, k);
        expectZone(m, along(z, unitDir(k), false, true), "freeUp", z);
        m = z;
        raw::freeDown(m.data(), dim, k);
        expectZone(m, along(z, unitDir(k), true, false), "freeDown", z);

        // All upper bounds gone: only the lower bounds of row 0 remain.
        m = z;
        EXPECT_EQ(raw::isFreeAllUp(m.data(), dim), [&] {
            for (uint32_t i = 1; i < dim; ++i)
                for (uint32_t j = 0; j < dim; ++j)
                    if (i != j && z[i * dim + j] != INF) return false;
            return true;
        }());
        raw::freeAllUp(m.data(), dim);
        EXPECT_TRUE(raw::isFreeAllUp(m.data(), dim));
        expectZone(m, grid.where([&](const int32_t* p) {
            for (uint32_t j = 1; j < dim; ++j) {
                const packed_bound_t b = z[j];
                if ((b & 1) ? -p[j] > (b >> 1) * kUnit : -p[j] >= (b >> 1) * kUnit) return false;
            }
            return true;
        }), "freeAllUp", z);

        // All lower bounds gone: only the upper bounds of column 0 remain.
        m = z;
        const uint32_t change = raw::findFreeAllDownChange(m.data(), dim);
        raw::freeAllDown(m.data(), dim);
        if (change == 0) {
            EXPECT_EQ(m, z);
        } else {
            const uint32_t i = change & 0xffff, c = change >> 16;
            EXPECT_NE(m[i * dim + c], z[i * dim + c]);
        }
        EXPECT_EQ(raw::findFreeAllDownChange(m.data(), dim), 0u);
        expectZone(m, grid.where([&](const int32_t* p) {
            for (uint32_t j = 1; j < dim; ++j) {
                const packed_bound_t b = z[j * dim];
                if (b == INF) continue;
                if ((b & 1) ? p[j] > (b >> 1) * kUnit : p[j] >= (b >> 1) * kUnit) return false;
            }
            return true;
        }), "freeAllDown", z);
    }
}

TEST_P(RawOracle, Strictness)
{
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix z = zone();

        Matrix relaxed = z;
        for (size_t e = 1; e < relaxed.size(); ++e) relaxed[e] = nonStrict(relaxed[e]);
        Matrix m = z;
        raw::relaxAll(m.data(), dim);
        expectZone(m, grid.of(relaxed), "relaxAll", z);

        if (dim < 2) continue;
        const uint32_t k = std::uniform_int_distribution<uint32_t>(0, dim - 1)(rng);
        Matrix column = z, row = z;
        for (uint32_t j = 0; j < dim; ++j) {
            column[j * dim + k] = nonStrict(column[j * dim + k]);
            row[k * dim + j] = nonStrict(row[k * dim + j]);
        }
        m = z;
        raw::relaxLowerBounds(m.data(), dim, k);
        expectZone(m, grid.of(column), "relaxLowerBounds", z);
        expectClosureOf(m, column, "relaxLowerBounds");
        m = z;
        raw::relaxUpperBounds(m.data(), dim, k);
        expectZone(m, grid.of(row), "relaxUpperBounds", z);
        expectClosureOf(m, row, "relaxUpperBounds");

        for (bool lower : {true, false}) {
            Matrix strict = z;
            for (uint32_t i = 1; i < dim; ++i) {
                packed_bound_t& e = lower ? strict[i] : strict[i * dim];
                e = strictOf(e);
            }
            Matrix ref = strict;
            const bool nonEmpty = referenceClose(ref, dim);
            m = z;
            const bool ok = lower ? raw::strictLowerBounds(m.data(), dim)
                                  : raw::strictUpperBounds(m.data(), dim);
            ASSERT_EQ(ok, nonEmpty) << show(z, dim);
            if (nonEmpty) {
                EXPECT_EQ(m, ref);
                expectZone(m, grid.of(strict), lower ? "strictLowerBounds" : "strictUpperBounds", z);
            } else {
                EXPECT_EQ(m[0], kEmptyMark);
            }
        }
    }
}

TEST_P(RawOracle, PointTests)
{
    for (int n = 0; n < kCasesPerDim / 4; ++n) {
        const Matrix z = zone();
        const PointSet in = grid.of(z);
        std::vector<int32_t> p(dim);
        std::vector<double> d(dim);
        std::vector<uint32_t> u(dim);
        for (size_t idx = 0; idx < grid.size(); ++idx) {
            grid.point(idx, p.data());
            bool integral = true;
            for (uint32_t k = 0; k < dim; ++k) {
                d[k] = static_cast<double>(p[k]) / kUnit;
                u[k] = static_cast<uint32_t>(p[k] / kUnit);
                integral = integral && p[k] % kUnit == 0;
            }
            ASSERT_EQ(raw::containsPoint(d.data(), z.data(), dim), in[idx] != 0);
            if (integral) {
                ASSERT_EQ(raw::containsIntPoint(u.data(), z.data(), dim), in[idx] != 0);
            }
        }
        EXPECT_EQ(raw::containsZero(z.data(), dim), in[0] != 0);
    }
}

TEST_P(RawOracle, RelationInclusionAndHull)
{
    // Zones whose entries stay within 3 have every witness of a difference
    // between them inside the grid (coordinates up to 2 * 3 + 1), so the grid
    // decides inclusion exactly.
    auto smallZone = [&] {
        for (;;) {
            Matrix m = randomClosedZone(rng, dim, 3);
            if (largestConstant(m) <= 3) return m;
        }
    };
    for (int n = 0; n < kCasesPerDim; ++n) {
        const Matrix a = smallZone();
        // Pairs that often contain each other: a with a tightened, delayed or unrelated copy.
        Matrix b = a;
        switch (n % 4) {
            case 0: b = smallZone(); break;
            case 1:
                if (dim > 1) {
                    const auto c = randomConstraint(rng, dim, 3);
                    if (!raw::constrain(b.data(), dim, c.i, c.j, c.bound) || largestConstant(b) > 3)
                        b = a;
                }
                break;
            case 2: raw::up(b.data(), dim); break;
            default: break;
        }
        const PointSet sa = grid.of(a), sb = grid.of(b);
        const relation_t expected = setRelation(sa, sb);
        EXPECT_EQ(raw::relation(a.data(), b.data(), dim), expected) << show(a, dim) << show(b, dim);
        EXPECT_EQ(raw::relation(b.data(), a.data(), dim),
                  ((expected & kSuperset) ? kSubset : 0u) | ((expected & kSubset) ? kSuperset : 0u));
        EXPECT_EQ(raw::isSubsetEq(a.data(), b.data(), dim), (expected & kSubset) != 0);

        // Hull of two bounded zones: each entry is the tightest bound that the
        // points of both sets satisfy, read off the grid.
        Matrix ha = a, hb = b;
        bool bounded = true;
        for (uint32_t i = 1; i < dim; ++i) {
            bounded = bounded && raw::constrain(ha.data(), dim, i, 0, boundLe(kMaxConstant));
            bounded = bounded && raw::constrain(hb.data(), dim, i, 0, boundLe(kMaxConstant));
        }
        if (!bounded) continue;
        Matrix hull = ha;
        raw::convexHull(hull.data(), hb.data(), dim);
        EXPECT_TRUE(referenceIsClosed(hull.data(), dim));
        const PointSet both = unite(grid.of(ha), grid.of(hb));
        std::vector<int32_t> p(dim);
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j) {
                if (i == j) continue;
                int32_t best = INT32_MIN;
                for (size_t idx = 0; idx < both.size(); ++idx) {
                    if (!both[idx]) continue;
                    grid.point(idx, p.data());
                    best = std::max(best, p[i] - p[j]);
                }
                // The supremum of x_i - x_j is an integer: attained when the
                // largest grid difference is a multiple of the unit, else strict.
                const bool attained = ((best % kUnit) + kUnit) % kUnit == 0;
                const int32_t value = static_cast<int32_t>(
                    std::ceil(static_cast<double>(best) / kUnit));
                EXPECT_EQ(hull[i * dim + j], makeBound(value, !attained))
                    << "hull entry " << i << "," << j << "\n" << show(ha, dim) << show(hb, dim);
            }
    }
}

TEST_P(RawOracle, ChangeOfClockSet)
{
    // Old clocks at some of five positions, new ones at others: kept clocks keep
    // their constraints, removed clocks are projected away, added clocks are free.
    if (dim != 4) GTEST_SKIP() << "draws its own dimensions";
    constexpr int32_t kSmall = 3;
    for (int n = 0; n < 20; ++n) {
        uint32_t oldBits = 1 | (static_cast<uint32_t>(rng()) & 0x1e);
        uint32_t newBits = 1 | (static_cast<uint32_t>(rng()) & 0x1e);
        const uint32_t oldDim = static_cast<uint32_t>(__builtin_popcount(oldBits));
        const uint32_t newDim = static_cast<uint32_t>(__builtin_popcount(newBits));
        if (oldDim > 4 || newDim > 4 || __builtin_popcount(oldBits & ~newBits) > 2) {
            --n;
            continue;
        }
        const Matrix z = randomClosedZone(rng, oldDim, kSmall);
        Matrix out(newDim * newDim, 77);
        uint32_t position[32];
        EXPECT_EQ(raw::copyWithClockBits(z.data(), out.data(), oldDim, &oldBits, &newBits, 1, position),
                  newDim);
        Matrix out2(newDim * newDim, 77);
        int32_t newToOld[32];
        uint32_t position2[32];
        EXPECT_EQ(raw::buildClockMap(&oldBits, &newBits, 1, position2, newToOld), newDim);
        raw::copyWithClockMap(out2.data(), z.data(), newDim, oldDim, newToOld);
        EXPECT_EQ(out, out2);
        for (uint32_t pos = 0, k = 0; pos < 5; ++pos)
            if ((newBits >> pos) & 1) {
                EXPECT_EQ(position[pos], k++);
            }
        EXPECT_TRUE(referenceIsClosed(out.data(), newDim));

        // Oracle: a new point is in the result when some values of the removed
        // clocks complete it to a point of z: the first removed clock searched
        // on the grid, the last one decided exactly along its line.
        const Grid newGrid = Grid::forConstants(newDim, kSmall);
        const int32_t limit = (3 * kSmall + 2) * kUnit;
        const PointSet expected = newGrid.where([&](const int32_t* p) {
            std::vector<int32_t> q(oldDim, 0);
            std::vector<uint32_t> removed;
            uint32_t oi = 0, ni = 0;
            for (uint32_t pos = 0; pos < 5; ++pos) {
                const bool o = (oldBits >> pos) & 1, nw = (newBits >> pos) & 1;
                if (o && nw) q[oi] = p[ni];
                if (o && !nw) removed.push_back(oi);
                oi += o;
                ni += nw;
            }
            if (removed.empty()) return satisfies(q.data(), z.data(), oldDim);
            std::vector<int> dir(oldDim, 0);
            dir[removed.back()] = 1;
            const int32_t first = removed.size() == 2 ? limit : 0;
            for (int32_t t = 0; t <= first; ++t) {
                if (removed.size() == 2) q[removed[0]] = t;
                if (existsOnLine(q.data(), dir.data(), z.data(), oldDim, false, 0, false, 0))
                    return true;
            }
            return false;
        });
        EXPECT_TRUE(newGrid.of(out) == expected)
            << std::hex << oldBits << " -> " << newBits << "\n" << show(z, oldDim) << show(out, newDim);
    }
}

INSTANTIATE_TEST_SUITE_P(Dims, RawOracle, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const auto& info) { return "dim" + std::to_string(info.param); });

}  // namespace
