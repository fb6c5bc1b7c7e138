// Valuations and delays of federations: the worked examples, and random
// federations against the delay lines of grid points (membership along a
// line changes only at multiples of the grid step 1/4, so sampling every 1/8
// finds the exact entering delay).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"

namespace
{
using namespace dbm;
using namespace dbm::oracle;

constexpr double kInf = std::numeric_limits<double>::infinity();

/** Exact membership of a point of doubles (read the entries one by one). */
bool holds(const double* p, const packed_bound_t* m, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t b = m[i * dim + j];
            if (b > kLargestFinite) continue;
            const double d = p[i] - p[j], v = b >> 1;
            if ((b & 1) ? d > v : d >= v) return false;
        }
    return true;
}

/** A one-clock zone from its two entries. */
dbm_t valuationOneClock(packed_bound_t lowerEntry, packed_bound_t upperEntry)
{
    Matrix m = universal(2);
    m[1] = lowerEntry;
    m[2] = upperEntry;
    return dbm_t(m.data(), 2);
}

// ---------------------------------------------------------------- findValuation

struct ValuationCase
{
    const char* name;
    std::vector<clock_constraint_t> constraints;  // on two clocks x = 1, y = 2
    std::vector<uint8_t> free;                    // empty: every clock placed
    std::vector<double> given;
    std::vector<double> expected;
};

TEST(FindValuation, WorkedExamples)
{
    const ValuationCase cases[] = {
        {"1 < x <= 3", {{0, 1, boundLt(-1)}, {1, 0, boundLe(3)}}, {}, {0, 0, 0}, {0, 2, 0}},
        {"0 <= x < 1", {{1, 0, boundLt(1)}}, {}, {0, 0, 0}, {0, 0, 0}},
        {"0 < x < 1", {{0, 1, boundLt(0)}, {1, 0, boundLt(1)}}, {}, {0, 0, 0}, {0, 0.5, 0}},
        {"x - y == 1, y given 0.5", {{1, 2, boundLe(1)}, {2, 1, boundLe(-1)}}, {0, 1, 0},
         {0, 0, 0.5}, {0, 1.5, 0.5}},
        {"x == y + 1, both free", {{1, 2, boundLe(1)}, {2, 1, boundLe(-1)}}, {}, {0, 0, 0},
         {0, 1, 0}},
    };
    for (const auto& c : cases) {
        Matrix m = universal(3);
        applyConstraints(m, 3, c.constraints);
        ASSERT_TRUE(referenceClose(m, 3)) << c.name;
        const fed_t f(m.data(), 3);
        std::vector<double> p = c.given;
        std::vector<uint8_t> flags = c.free;
        EXPECT_TRUE(f.findValuation(p.data(), 3, flags.empty() ? nullptr : flags.data())) << c.name;
        EXPECT_EQ(p, c.expected) << c.name;
    }
}

TEST(FindValuation, EmptyFederationThrows)
{
    const fed_t f(3);
    double p[3] = {0, 0, 0};
    try {
        f.findValuation(p, 3);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "No clock valuation for empty federations");
    }
}

// ---------------------------------------------------------------- delays, worked examples

TEST(DelayToEnter, WorkedExamples)
{
    const double origin[2] = {0, 0};
    struct Case
    {
        const char* name;
        dbm_t zone;
        double delay, exact;
        bool strict;
    } cases[] = {
        {"x >= 3", valuationOneClock(boundLe(-3), kInfinity), 3, 3, false},
        {"x > 3", valuationOneClock(boundLt(-3), kInfinity), 3 + 2e-6, 3, true},
        {"inside", valuationOneClock(boundLe(0), boundLe(4)), 0, 0, false},
    };
    for (const auto& c : cases) {
        const fed_t f(c.zone);
        double delay = -1, exact = -1;
        bool strict = !c.strict;
        EXPECT_TRUE(f.delayToEnter(origin, 2, delay, &exact, &strict)) << c.name;
        EXPECT_DOUBLE_EQ(delay, c.delay) << c.name;
        EXPECT_DOUBLE_EQ(exact, c.exact) << c.name;
        EXPECT_EQ(strict, c.strict) << c.name;
    }
    double delay = 0;
    const double late[2] = {0, 5};
    EXPECT_FALSE(fed_t(valuationOneClock(boundLe(-1), boundLe(2))).delayToEnter(late, 2, delay));
    EXPECT_EQ(delay, kInf);
}

TEST(DelayWindow, WalksFromMemberToMember)
{
    const double origin[2] = {0, 0};
    fed_t f(valuationOneClock(boundLe(-1), boundLe(2)));
    fed_t second(valuationOneClock(boundLe(-2), boundLe(5)));
    f.appendMembersLast(second);
    double enter = -1, end = -1;
    EXPECT_TRUE(f.delayWindow(origin, 2, enter, end));
    EXPECT_DOUBLE_EQ(enter, 1);
    EXPECT_DOUBLE_EQ(end, 5);

    double enterExact = -1, endExact = -1;
    bool enterStrict = true, endStrict = true;
    EXPECT_TRUE(f.delayWindow(origin, 2, enter, end, &enterExact, &enterStrict, &endExact, &endStrict));
    EXPECT_DOUBLE_EQ(enterExact, 1);
    EXPECT_FALSE(enterStrict);
    EXPECT_DOUBLE_EQ(endExact, 5);
    EXPECT_FALSE(endStrict);

    fed_t open(valuationOneClock(boundLe(-1), boundLe(2)));
    fed_t rest(valuationOneClock(boundLe(-2), kInfinity));
    open.appendMembersLast(rest);
    EXPECT_TRUE(open.delayWindow(origin, 2, enter, end));
    EXPECT_DOUBLE_EQ(enter, 1);
    EXPECT_EQ(end, kInf);
}

TEST(DelayWindow, StrictUpperBoundEndsJustBefore)
{
    const double origin[2] = {0, 0};
    const fed_t f(valuationOneClock(boundLe(-1), boundLt(2)));
    double enter = 0, end = 0, enterExact = 0, endExact = 0;
    bool enterStrict = true, endStrict = false;
    EXPECT_TRUE(f.delayWindow(origin, 2, enter, end, &enterExact, &enterStrict, &endExact, &endStrict));
    EXPECT_DOUBLE_EQ(enter, 1);
    EXPECT_NEAR(end, 2 - 2e-6, 1e-12);
    EXPECT_LT(end, 2);
    EXPECT_DOUBLE_EQ(endExact, 2);
    EXPECT_TRUE(endStrict);
}

TEST(DelayWindow, NeverEntering)
{
    const double late[2] = {0, 5};
    const fed_t f(valuationOneClock(boundLe(-1), boundLe(2)));
    double enter = 0, end = 7, enterExact = 0, endExact = 7;
    bool enterStrict = false, endStrict = true;
    EXPECT_FALSE(f.delayWindow(late, 2, enter, end, &enterExact, &enterStrict, &endExact, &endStrict));
    EXPECT_EQ(enter, kInf);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(endExact, 0);
    EXPECT_FALSE(endStrict);
    EXPECT_FALSE(fed_t(2).delayWindow(late, 2, enter, end));
}

// pointWindow reads the bounds that time moves exactly: a run whose clock lies short of a
// closed bound by rounding waits the gap and meets the bound itself.
TEST(PointWindow, AClosedBoundShortByRoundingIsEnteredAtTheBound)
{
    const double shortOfThree = std::nextafter(std::nextafter(3.0, 0.0), 0.0);
    const double point[2] = {0, shortOfThree};
    const fed_t atThree(valuationOneClock(boundLe(-3), boundLe(3)));
    double enter = -1, end = -1;
    ASSERT_TRUE(atThree.pointWindow(point, 2, enter, end));
    EXPECT_GT(enter, 0);
    EXPECT_EQ(point[1] + enter, 3.0);
    EXPECT_EQ(end, enter);
    // The bounds themselves: entered at the closed bound, left at the same closed bound.
    fed_t::PointWindow bounds;
    ASSERT_TRUE(atThree.pointWindow(point, 2, bounds));
    EXPECT_EQ(point[1] + bounds.enterExact, 3.0);
    EXPECT_FALSE(bounds.enterStrict);
    EXPECT_EQ(point[1] + bounds.endExact, 3.0);
    EXPECT_FALSE(bounds.endStrict);

    // Up to a closed upper bound: the wait ends on it, not a rounding short of it.
    const fed_t upToThree(valuationOneClock(boundLe(0), boundLe(3)));
    ASSERT_TRUE(upToThree.pointWindow(point, 2, enter, end));
    EXPECT_EQ(enter, 0);
    EXPECT_EQ(point[1] + end, 3.0);

    // Past a closed upper bound by rounding: still inside, with nothing left to wait.
    const double pastThree[2] = {0, std::nextafter(3.0, 4.0)};
    ASSERT_TRUE(upToThree.pointWindow(pastThree, 2, enter, end));
    EXPECT_EQ(enter, 0);
    EXPECT_EQ(end, 0);

    // A strict lower bound met by rounding is still ahead: entered 2e-6 past it.
    const fed_t afterThree(valuationOneClock(boundLt(-3), boundLe(5)));
    const double onThree[2] = {0, 3.0};
    ASSERT_TRUE(afterThree.pointWindow(onThree, 2, enter, end));
    EXPECT_NEAR(enter, 2e-6, 1e-12);
    EXPECT_EQ(end, 2);
    ASSERT_TRUE(afterThree.pointWindow(onThree, 2, bounds));
    EXPECT_EQ(bounds.enterExact, 0);
    EXPECT_TRUE(bounds.enterStrict);
    EXPECT_EQ(bounds.endExact, 2);
    EXPECT_FALSE(bounds.endStrict);

    // Up to a strict upper bound: the window ends just before it, the bound itself is 3.
    const fed_t belowThree(valuationOneClock(boundLe(0), boundLt(3)));
    const double one[2] = {0, 1.0};
    ASSERT_TRUE(belowThree.pointWindow(one, 2, bounds));
    EXPECT_NEAR(bounds.end, 2 - 2e-6, 1e-12);
    EXPECT_EQ(bounds.endExact, 2);
    EXPECT_TRUE(bounds.endStrict);
}

// The differences that time leaves unchanged are judged on the point within the rounding
// tolerance: a run whose clocks differ by 10 up to 1e-13 lies in a zone of that difference.
TEST(PointWindow, DifferencesOfClocksHoldWithinRounding)
{
    Matrix m = universal(3);
    // y - x == 10, x < 1
    applyConstraints(m, 3, {{2, 1, boundLe(10)}, {1, 2, boundLe(-10)}, {1, 0, boundLt(1)}});
    ASSERT_TRUE(referenceClose(m, 3));
    const fed_t f(m.data(), 3);
    const double x = 9.8e-14;
    const double point[3] = {0, x, 10 + x - 5e-14};
    double enter = -1, end = -1;
    ASSERT_TRUE(f.pointWindow(point, 3, enter, end));
    EXPECT_EQ(enter, 0);
    EXPECT_NEAR(end, 1 - 2e-6, 1e-9);
    EXPECT_LT(x + end, 1);

    const double apart[3] = {0, x, 10 + x - 1e-9};
    EXPECT_FALSE(f.pointWindow(apart, 3, enter, end));
    EXPECT_EQ(enter, kInf);
}

// Two clocks that reach their bounds at one moment, up to the rounding of their difference, end
// the window once, strict when either bound is: a closed bound met a rounding before an open
// one must not hide the open one (a safety wait would end on the open end itself, which lies
// outside the zone). x < 2 and y <= 2 with y a rounding above x: the window ends 2e-6 before
// x = 2, and its bound is the open one. Likewise a strict lower bound a rounding after a closed
// one is entered 2e-6 past it.
TEST(PointWindow, BoundsOfTwoClocksAtOneMomentEndTheWindowOnceStrictWhenEitherIs)
{
    Matrix m = universal(3);
    // x < 2, y <= 2
    applyConstraints(m, 3, {{1, 0, boundLt(2)}, {2, 0, boundLe(2)}});
    ASSERT_TRUE(referenceClose(m, 3));
    const fed_t f(m.data(), 3);
    const double y = 1.1502283907239771e-16;  // what a run left after resets a rounding apart
    const double point[3] = {0, 0, y};
    fed_t::PointWindow w;
    ASSERT_TRUE(f.pointWindow(point, 3, w));
    EXPECT_EQ(w.enter, 0);
    EXPECT_TRUE(w.endStrict);
    EXPECT_NEAR(w.end, 2 - 2e-6, 1e-12);
    EXPECT_NEAR(w.endExact, 2, 1e-15);

    // x >= 1, y > 1, with y a rounding above x: entered 2e-6 past the moment, not at it.
    Matrix n = universal(3);
    applyConstraints(n, 3, {{0, 1, boundLe(-1)}, {0, 2, boundLt(-1)}});
    ASSERT_TRUE(referenceClose(n, 3));
    const fed_t g(n.data(), 3);
    const double above[3] = {0, 0.5, 0.5 + y};
    ASSERT_TRUE(g.pointWindow(above, 3, w));
    EXPECT_TRUE(w.enterStrict);
    EXPECT_NEAR(w.enter, 0.5 + 2e-6, 1e-12);
}

// An open end is read as a run's clock checks read it: a non-strict check admits a miss of 1e-9
// of the clock's value (x >= 1 holds at x = 1 - 1e-10) and a delay snaps a clock within 2e-9
// of a whole number onto it, so a clock nearer to an open bound `x < c` than max(2e-9,
// 1e-9 * c) reads as on c, past the zone. The point enters only where it does not read so, and
// the window ends that reading again before where it begins (x < 1: end 2e-6 before 1 while
// there is room, else at most to 1 - 4e-9; the point reads as on the end from 1 - 2e-9).
TEST(PointWindow, AnOpenEndIsReadAsTheRunsClockChecksReadIt)
{
    struct Case
    {
        const char* name;
        int32_t bound;  // x < bound
        double x;
        bool enters;
        double end;  // the window's end, when it enters
    };
    const Case cases[] = {
        {"far from the end: 2e-6 before it", 1, 0.5, true, 0.5 - 2e-6},
        {"1e-7 before it: the step shrinks to 1e-8", 1, 1 - 1e-7, true, 1e-7 - 2e-8},
        {"5e-9 before it: no nearer than 4e-9", 1, 1 - 5e-9, true, 1e-9},
        {"3e-9 before it: reads inside, no room to wait", 1, 1 - 3e-9, true, 0},
        {"1e-10 before it: reads as on the end", 1, 1 - 1e-10, false, 0},
        {"1.5e-9 before it: a delay would snap it onto 1", 1, 1 - 1.5e-9, false, 0},
        {"x < 10, 5e-9 before it: a check reads it as on 10", 10, 10 - 5e-9, false, 0},
        {"x < 10, 1.5e-8 before it: reads inside", 10, 10 - 1.5e-8, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fed_t below(valuationOneClock(boundLe(0), boundLt(c.bound)));
        const double point[2] = {0, c.x};
        fed_t::PointWindow w;
        ASSERT_EQ(below.pointWindow(point, 2, w), c.enters);
        double enter = -1, end = -1;
        EXPECT_EQ(below.pointWindow(point, 2, enter, end), c.enters);
        if (!c.enters) {
            EXPECT_EQ(enter, kInf);
            continue;
        }
        EXPECT_EQ(w.enter, 0);
        EXPECT_NEAR(w.end, c.end, 1e-15);
        EXPECT_EQ(end, w.end);
        EXPECT_TRUE(w.endStrict);
        EXPECT_NEAR(w.endExact, c.bound - c.x, 1e-15);
        EXPECT_NEAR(w.endRead, c.bound - c.x - std::max(2e-9, 1e-9 * c.bound), 1e-15);
    }
    // Two members: x < 1, then x >= 1. A point that reads as on 1 is in the second, entered at
    // 1 itself (the gap, 1e-10).
    fed_t split(valuationOneClock(boundLe(0), boundLt(1)));
    split.unionWithZone(valuationOneClock(boundLe(-1), boundLe(3)));
    const double near[2] = {0, 1 - 1e-10};
    fed_t::PointWindow w;
    ASSERT_TRUE(split.pointWindow(near, 2, w));
    EXPECT_NEAR(w.enter, 1e-10, 1e-15);
    EXPECT_FALSE(w.enterStrict);
    EXPECT_NEAR(w.endExact, 2 + 1e-10, 1e-15);
    EXPECT_FALSE(w.endStrict);
}

// A closed bound met a rounding before an open one, where the open one already reads as met
// (y <= 3 and x < 3 with x 7e-12 behind y: at y = 3, x = 3 - 7e-12 reads as 3), ends the window
// once, open: the window ends 2e-6 before, not on the closed bound, where x reads as on its
// open end. With x farther behind (1e-6), x < 3 reads inside at y = 3: the closed end ends it.
TEST(PointWindow, AClosedEndWhereAnOpenEndReadsAsMetEndsTheWindowOpen)
{
    Matrix m = universal(3);
    // x < 3, y <= 3
    applyConstraints(m, 3, {{1, 0, boundLt(3)}, {2, 0, boundLe(3)}});
    ASSERT_TRUE(referenceClose(m, 3));
    const fed_t f(m.data(), 3);
    const double rounding[3] = {0, 2.9 - 7e-12, 2.9};
    fed_t::PointWindow w;
    ASSERT_TRUE(f.pointWindow(rounding, 3, w));
    EXPECT_TRUE(w.endStrict);
    EXPECT_NEAR(w.endExact, 0.1, 1e-15);
    EXPECT_NEAR(w.endRead, 0.1 + 7e-12 - 3e-9, 1e-15);
    EXPECT_NEAR(w.end, 0.1 - 2e-6, 1e-15);

    const double behind[3] = {0, 2.9 - 1e-6, 2.9};
    ASSERT_TRUE(f.pointWindow(behind, 3, w));
    EXPECT_FALSE(w.endStrict);
    EXPECT_NEAR(w.endExact, 0.1, 1e-15);
    EXPECT_EQ(w.endRead, w.endExact);
    EXPECT_EQ(w.end, w.endExact);
}

TEST(MaxPastDelay, WorkedExamples)
{
    const fed_t f(valuationOneClock(boundLe(-1), boundLe(4)));
    const double p[2] = {0, 3};
    double delay = 0;
    EXPECT_TRUE(f.maxPastDelay(p, 2, delay, 10));
    EXPECT_DOUBLE_EQ(delay, 2);
    EXPECT_TRUE(f.maxPastDelay(p, 2, delay, 0.5));
    EXPECT_DOUBLE_EQ(delay, 0.5);
    const fed_t open(valuationOneClock(boundLt(-1), boundLe(4)));
    EXPECT_TRUE(open.maxPastDelay(p, 2, delay, 10));
    EXPECT_NEAR(delay, 2 - 2e-6, 1e-12);
    const double atLower[2] = {0, 1};
    EXPECT_FALSE(f.maxPastDelay(atLower, 2, delay, 10));
    EXPECT_EQ(delay, 0);
}

// ---------------------------------------------------------------- random federations

class Valuations : public ::testing::TestWithParam<uint32_t>
{
protected:
    uint32_t dim = GetParam();
    Grid grid = Grid::forConstants(dim, 3);
    std::mt19937 rng{99u + GetParam()};

    fed_t federation(int minMembers, int maxMembers)
    {
        fed_t f(dim);
        const int n = std::uniform_int_distribution<int>(minMembers, maxMembers)(rng);
        for (int k = 0; k < n; ++k) f |= dbm_t(randomClosedZone(rng, dim, 2).data(), dim);
        return f;
    }
    void delayed(const int32_t* p, double t, double* out) const
    {
        out[0] = 0;
        for (uint32_t k = 1; k < dim; ++k) out[k] = p[k] / double(kUnit) + t;
    }
    bool inside(const fed_t& f, const double* q) const
    {
        for (const dbm_t& z : f)
            if (holds(q, z.getMatrix(), dim)) return true;
        return false;
    }
    /** The number of the first sample k (delay k / 8, k up to steps) of p's delay line that
     * lies in f (-1: none), and p's own valuation in point. */
    int firstSampleInside(const fed_t& f, const int32_t* p, int steps, std::vector<double>& point) const
    {
        std::vector<double> q(dim);
        int first = -1;
        for (int k = 0; k <= steps && first < 0; ++k) {
            delayed(p, k / 8.0, q.data());
            if (inside(f, q.data())) first = k;
        }
        point.resize(dim);
        delayed(p, 0, point.data());
        return first;
    }
    /** Over 12 random federations f of up to 3 members and every stride-th point p of the
     * grid: check(f, p, point, first), with point p's valuation and first the number of the
     * first sample of its delay line inside f (firstSampleInside over `steps` samples, which
     * run past every constant of the grid). Stops at the first fatal failure. */
    template <typename Check>
    void forEachDelayLine(size_t stride, Check check)
    {
        std::vector<int32_t> p(dim);
        std::vector<double> point;
        for (int n = 0; n < 12; ++n) {
            const fed_t f = federation(0, 3);
            for (size_t idx = 0; idx < grid.size(); idx += stride) {
                grid.point(idx, p.data());
                const int first = firstSampleInside(f, p.data(), steps, point);
                check(f, p.data(), point, first);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }

    const int steps = 8 * (grid.maxUnits / kUnit + 3);
};

TEST_P(Valuations, FoundValuationLiesInTheFirstMember)
{
    for (int n = 0; n < 60; ++n) {
        const fed_t f = federation(1, 3);
        std::vector<double> p(dim, -7.0);
        ASSERT_TRUE(f.findValuation(p.data(), dim));
        EXPECT_TRUE(holds(p.data(), f.front().getMatrix(), dim))
            << show(f.front().getMatrix(), dim);
    }
}

TEST_P(Valuations, EnteringDelayIsTheFirstDelayInside)
{
    if (dim < 2) GTEST_SKIP();
    std::vector<double> q(dim);
    forEachDelayLine(7, [&](const fed_t& f, const int32_t* p, const std::vector<double>& point, int first) {
        double delay = 0, exact = 0;
        bool strict = false;
        const bool enters = f.delayToEnter(point.data(), dim, delay, &exact, &strict);
        ASSERT_EQ(enters, first >= 0);
        if (!enters) {
            EXPECT_EQ(delay, kInf);
            return;
        }
        // An odd first sample lies in an open interval: its lower end is
        // the exact delay, not reached.
        const bool expectStrict = first % 2 == 1;
        const double expectExact = (first - (expectStrict ? 1 : 0)) / 8.0;
        EXPECT_DOUBLE_EQ(exact, expectExact);
        EXPECT_EQ(strict, expectStrict);
        EXPECT_NEAR(delay, expectExact + (expectStrict ? 2e-6 : 0), 1e-9);

        // The whole window lies in the federation.
        double enter = 0, end = 0;
        ASSERT_TRUE(f.delayWindow(point.data(), dim, enter, end));
        EXPECT_EQ(enter, delay);
        EXPECT_GE(end, enter);
        const double last = std::min(end, enter + 10.0);
        for (double t = enter; t <= last; t += 1.0 / 16) {
            delayed(p, t, q.data());
            EXPECT_TRUE(f.containsPoint(q.data(), dim)) << "delay " << t << " of [" << enter << ", " << end << "]";
        }
        delayed(p, last, q.data());
        EXPECT_TRUE(f.containsPoint(q.data(), dim));
    });
}

// pointWindow against the delay line sampled every 1/8: it enters at the first delay inside
// (2e-6 past it when that lies in an open interval) and ends where the samples leave the
// federation (at a grid point that still holds the line, or 2e-6 before one that does not).
TEST_P(Valuations, PointWindowIsTheFirstStretchOfDelaysInside)
{
    if (dim < 2) GTEST_SKIP();
    std::vector<double> q(dim);
    forEachDelayLine(5, [&](const fed_t& f, const int32_t* p, const std::vector<double>& point, int first) {
        double enter = 0, end = 0;
        const bool enters = f.pointWindow(point.data(), dim, enter, end);
        ASSERT_EQ(enters, first >= 0);
        if (!enters) {
            EXPECT_EQ(enter, kInf);
            return;
        }
        fed_t::PointWindow bounds;
        ASSERT_TRUE(f.pointWindow(point.data(), dim, bounds));
        EXPECT_EQ(bounds.enter, enter);
        EXPECT_EQ(bounds.end, end);
        const bool openStart = first % 2 == 1;
        EXPECT_NEAR(enter, (first - (openStart ? 1 : 0)) / 8.0 + (openStart ? 2e-6 : 0), 1e-9);
        // The bound entered: the first sample inside, or the closed grid point before an
        // open one (0 for a point inside already).
        EXPECT_EQ(bounds.enterExact, (first - (openStart ? 1 : 0)) / 8.0);
        EXPECT_EQ(bounds.enterStrict, openStart);
        int last = first;
        while (last < steps) {
            delayed(p, (last + 1) / 8.0, q.data());
            if (!inside(f, q.data())) break;
            ++last;
        }
        if (last >= steps) {
            EXPECT_EQ(end, kInf);
            EXPECT_EQ(bounds.endExact, kInf);
            return;
        }
        // An odd last sample lies in an open interval whose end the line does not hold.
        const bool openEnd = last % 2 == 1;
        EXPECT_NEAR(end, (last + (openEnd ? 1 : 0)) / 8.0 - (openEnd ? 2e-6 : 0), 1e-9)
            << "enter " << enter;
        EXPECT_EQ(bounds.endExact, (last + (openEnd ? 1 : 0)) / 8.0);
        EXPECT_EQ(bounds.endStrict, openEnd);
    });
}

INSTANTIATE_TEST_SUITE_P(Dims, Valuations, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const auto& info) { return "dim" + std::to_string(info.param); });

}  // namespace
