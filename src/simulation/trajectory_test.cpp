#include "simulation/trajectory.h"

#include "model/errors.h"
#include "simulation/simulation_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double trajectoryInf = std::numeric_limits<double>::infinity();

/** A trajectory with its pending point, filled the way every caller fills it. */
struct Filler
{
    Trajectory points;
    PendingPoint pending;
    std::vector<bool> answers;

    bool offer(double time, double value, double resolution)
    {
        const bool stored = appendTrajectoryPoint(points, pending, "v", QOVA::position_t::unknown(), time, value,
                                                  resolution);
        pending = {stored, time, value};
        answers.push_back(stored);
        return stored;
    }
};

struct OfferCase
{
    const char* name;
    double resolution;
    std::vector<TrajectoryPoint> offered;
    std::vector<bool> answers;
    Trajectory expected;
};

TEST(Trajectory, points_are_merged_and_corners_kept)
{
    const OfferCase cases[] = {
        {"collinear points move the end of the segment", 0,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {true, true, true, true}, {{0, 0}, {3, 3}}},
        {"a corner stays", 0, {{0, 0}, {1, 1}, {2, 0}}, {true, true, true}, {{0, 0}, {1, 1}, {2, 0}}},
        {"a collinear point, then a corner", 0,
         {{0, 0}, {1, 1}, {1.5, 1.5}, {2, 0}}, {true, true, true, true}, {{0, 0}, {1.5, 1.5}, {2, 0}}},
        {"a close point nearer than the last is merged, then appended before the next corner", 0.5,
         {{0, 0}, {0.1, 5}, {0.2, 1}, {1, 1}}, {true, true, false, true}, {{0, 0}, {0.1, 5}, {0.2, 1}, {1, 1}}},
        {"the same point twice", 0, {{2, 3}, {2, 3}}, {true, false}, {{2, 3}}},
        {"a repeat within 1e-9 in time and value", 0, {{2, 3}, {2 + 5e-10, 3 - 5e-10}}, {true, false}, {{2, 3}}},
        {"1e-9 apart in time is no repeat", 0, {{2, 3}, {2 + 1e-9 + 1e-12, 3}}, {true, true},
         {{2, 3}, {2 + 1e-9 + 1e-12, 3}}},
        {"a collinear point between the last two is dropped", 0,
         {{0, 0}, {2, 2}, {1, 1}}, {true, true, false}, {{0, 0}, {2, 2}}},
        // Collinear but on the other side of Q: with two points nothing is
        // replaced; with three, R lies farther than the resolution (0): appended.
        {"collinear behind the segment with two points", 0,
         {{0, 0}, {1, 1}, {-1, -1}}, {true, true, true}, {{0, 0}, {1, 1}, {-1, -1}}},
        {"collinear behind the segment with three points", 0,
         {{0, 0}, {1, 1}, {2, 0}, {0, 2}}, {true, true, true, true}, {{0, 0}, {1, 1}, {2, 0}, {0, 2}}},
        // Q (0,0) P (0.1,1): (0.2,3) is not collinear (cross 0.1) but close, on
        // the same side (dot 3.02) and farther from Q: it moves P.
        {"close, same side and farther moves the last point", 0.5,
         {{0, 0}, {0.1, 1}, {0.2, 3}}, {true, true, true}, {{0, 0}, {0.2, 3}}},
        // Q (0,0) P (0.1,1): (0.05,-1) is close but on the other side (dot
        // -0.995) with only two points: appended. Then Q (0.1,1) P (0.05,-1):
        // (0.15,2) is close, on the other side (dot -2.0025), and R, Q, P and it
        // span 0.15 in time: within 0.5 the last two points are replaced.
        {"close on the other side within the span replaces the last two", 0.5,
         {{0, 0}, {0.1, 1}, {0.05, -1}, {0.15, 2}}, {true, true, true, true},
         {{0, 0}, {0.05, -1}, {0.15, 2}}},
        {"close on the other side beyond the span is appended", 0.12,
         {{0, 0}, {0.1, 1}, {0.05, -1}, {0.15, 2}}, {true, true, true, true},
         {{0, 0}, {0.1, 1}, {0.05, -1}, {0.15, 2}}},
        {"NaN time is accepted", 0, {{0, 1}, {nan, 2}}, {true, true}, {{0, 1}, {nan, 2}}},
    };
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.name);
        Filler f;
        for (const TrajectoryPoint& p : c.offered)
            f.offer(p.time, p.value, c.resolution);
        EXPECT_EQ(f.answers, c.answers);
        ASSERT_EQ(f.points.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(i);
            if (std::isnan(c.expected[i].time))
                EXPECT_TRUE(std::isnan(f.points[i].time));
            else
                EXPECT_EQ(f.points[i].time, c.expected[i].time);
            EXPECT_EQ(f.points[i].value, c.expected[i].value);
        }
    }
}

TEST(Trajectory, infinite_and_nan_values_are_refused_without_change)
{
    for (double bad : {trajectoryInf, -trajectoryInf, nan}) {
        SCOPED_TRACE(bad);
        Trajectory points{{0, 1}, {1, 2}};
        const PendingPoint pending{false, 1.5, 2.5};
        const QOVA::position_t where{3, 9};
        try {
            appendTrajectoryPoint(points, pending, "P.x", where, 2, bad, 0);
            FAIL() << "no error";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), "Overflow on observed variable: P.x");
            EXPECT_EQ(e.getPosition(), where);
            EXPECT_EQ(e.getContext(), "");
        }
        EXPECT_EQ(points, (Trajectory{{0, 1}, {1, 2}})) << "nothing stored, the pending point not appended";
    }
    Trajectory points;
    EXPECT_TRUE(appendTrajectoryPoint(points, {}, "v", {}, 0, std::numeric_limits<double>::max(), 0));
}

// Dense samples of a random piecewise-linear curve with resolution 0 keep
// exactly its first point, its corners and its last point: the breakpoints of
// the curve are known from its construction, independently of the merging.
TEST(Trajectory, dense_samples_of_a_broken_line_keep_exactly_its_corners)
{
    std::mt19937 engine(7);
    std::uniform_int_distribution<int> slopes(-3, 3);
    std::uniform_int_distribution<int> lengths(1, 4);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Segments of 1 to 4 time units with integral slopes; a slope change at
        // every breakpoint (equal slopes are re-drawn) makes every breakpoint a corner.
        std::vector<int> slope;
        std::vector<int> length;
        for (int s = 0; s < 5; ++s) {
            int k = slopes(engine);
            while (!slope.empty() && k == slope.back())
                k = slopes(engine);
            slope.push_back(k);
            length.push_back(lengths(engine));
        }
        Trajectory corners{{0, 0}};
        double t = 0, v = 0;
        for (size_t s = 0; s < slope.size(); ++s) {
            t += length[s];
            v += slope[s] * length[s];
            corners.push_back({t, v});
        }
        Filler f;
        // Samples every 1/8 time unit (exact in binary), each value computed from its segment.
        size_t segment = 0;
        double start = 0, base = 0;
        for (int tick = 0; tick <= static_cast<int>(corners.back().time) * 8; ++tick) {
            const double time = tick / 8.0;
            while (segment + 1 < corners.size() && time > corners[segment + 1].time) {
                ++segment;
                start = corners[segment].time;
                base = corners[segment].value;
            }
            f.offer(time, base + slope[segment] * (time - start), 0);
            // A repeated sample changes nothing.
            if (tick % 5 == 0) {
                EXPECT_FALSE(f.offer(time, base + slope[segment] * (time - start), 0));
            }
        }
        EXPECT_EQ(f.points, corners);
    }
}

TEST(Trajectory, nan_values_are_found_in_values_only)
{
    EXPECT_FALSE(hasNaNValue({}));
    EXPECT_FALSE(hasNaNValue({{nan, 1}, {2, trajectoryInf}}));
    EXPECT_TRUE(hasNaNValue({{0, 1}, {1, nan}, {2, 3}}));
}

TEST(Trajectory, runs_with_nan_values_are_dropped_and_empty_expressions_removed)
{
    SimulationJob job;
    const Trajectory good1{{0, 1}}, good2{{0, 2}, {1, 3}}, bad{{0, nan}};
    job.expressions.push_back({"a", nullptr, {good1, bad, good2}, -1, false, false});
    job.expressions.push_back({"b", nullptr, {bad, bad}, -1, false, false});
    job.expressions.push_back({"c", nullptr, {}, 2, true, false});
    job.expressions.push_back({"d", nullptr, {bad, good2}, -1, false, true});
    dropNaNTrajectories(job);
    ASSERT_EQ(job.expressions.size(), 2u) << "b lost every run, c had none";
    EXPECT_EQ(job.expressions[0].text, "a");
    EXPECT_EQ(job.expressions[0].trajectories, (std::vector<Trajectory>{good1, good2}));
    EXPECT_EQ(job.expressions[1].text, "d");
    EXPECT_EQ(job.expressions[1].trajectories, (std::vector<Trajectory>{good2}));
    EXPECT_TRUE(job.expressions[1].clock);
}

}  // namespace
