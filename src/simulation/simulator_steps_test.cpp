// The concrete simulator's steps. The delay draw of the uniform semantics is
// judged by frequencies (tolerances from the sample size); the steps on small
// compiled models against windows and delays derived by hand.

#include "simulation/simulator_steps.h"

#include "base/random_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

/** Five standard deviations of a frequency p over n samples. */
double slack(double p, int n) { return 5.0 * std::sqrt(p * (1.0 - p) / n); }

TEST(UniformDelayDraw, FallsOnlyInsideTheWindowsInProportionToTheirLengths)
{
    struct Case
    {
        const char* name;
        TimeWindows windows;
    };
    const Case cases[] = {
        {"one window", {{2, 5}}},
        {"a gap", {{0, 1}, {3, 4}}},
        {"unequal lengths", {{0, 1}, {3, 7}}},
        {"a point before a window", {{0, 0}, {2, 5}}},
        {"points between windows", {{0, 1}, {1.5, 1.5}, {2, 2}, {8, 9}}},
    };
    constexpr int n = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::RandomGenerator draws;
        draws.reseed(3);
        double total = 0;
        for (const TimeWindow& w : c.windows)
            total += w.finish - w.start;
        std::vector<int> hits(c.windows.size(), 0);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            const double d = drawDelayWithin(c.windows, draws);
            size_t in = c.windows.size();
            for (size_t i = 0; i < c.windows.size(); ++i)
                if (c.windows[i].start <= d && d <= c.windows[i].finish)
                    in = i;
            ASSERT_LT(in, c.windows.size()) << "delay " << d << " outside every window";
            ++hits[in];
            sum += d;
        }
        double mean = 0;  // of the uniform distribution over the union
        for (size_t i = 0; i < c.windows.size(); ++i) {
            const double length = c.windows[i].finish - c.windows[i].start;
            const double p = length / total;
            EXPECT_NEAR(hits[i] / double(n), p, slack(p, n) + 1e-12) << "window " << i;
            mean += p * (c.windows[i].start + c.windows[i].finish) / 2;
        }
        EXPECT_NEAR(sum / n, mean, 0.05);
    }
}

TEST(UniformDelayDraw, PointsOnlyAreChosenUniformly)
{
    const TimeWindows points = {{1, 1}, {2, 2}, {4, 4}};
    base::RandomGenerator draws;
    draws.reseed(5);
    constexpr int n = 9000;
    int hits[5] = {};
    for (int k = 0; k < n; ++k) {
        const double d = drawDelayWithin(points, draws);
        ASSERT_TRUE(d == 1 || d == 2 || d == 4) << d;
        ++hits[static_cast<int>(d)];
    }
    for (int v : {1, 2, 4})
        EXPECT_NEAR(hits[v] / double(n), 1.0 / 3, slack(1.0 / 3, n)) << v;
}

TEST(UniformDelayDraw, AnUnboundedLastWindowGivesAtLeastItsStartPlusTen)
{
    for (const TimeWindows& windows : {TimeWindows{{2, inf}}, TimeWindows{{0, 1}, {5, inf}}}) {
        base::RandomGenerator draws;
        draws.reseed(9);
        const double start = windows.back().start;
        int belowDouble = 0;
        constexpr int n = 4000;
        for (int k = 0; k < n; ++k) {
            const double d = drawDelayWithin(windows, draws);
            ASSERT_GE(d, start + 10);
            ASSERT_TRUE(std::isfinite(d));
            // start + 10 / (1 - u) < start + 20 exactly when u < 1/2.
            belowDouble += d < start + 20;
        }
        EXPECT_NEAR(belowDouble / double(n), 0.5, slack(0.5, n));
    }
}

}  // namespace
