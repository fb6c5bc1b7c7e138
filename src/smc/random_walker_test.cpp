// The random walker's own behaviours: how predicates are judged on concrete
// states, the end-preferring delay choice and its rotating weights, snapping of
// clocks onto integers, least-coverage edge choice, and the windows left to a
// transition under priorities.

#include "smc/random_walker.h"

#include "model/expr/test_allocation_counter.h"
#include "smc/run_observer.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using value_testing::Model;

std::shared_ptr<Expression> predicateOf(Model& model, const std::string& query)
{
    std::shared_ptr<AbstractJob> job = model.checked.job(query);
    model.checked.checker->compileProperty(job);
    return job->getArgument(0);
}

constexpr const char* kTwoClocks = R"(
clock x, y;
process P() { state a; init a; }
system P;
)";

// A predicate is claimed only where it holds beyond rounding; the concrete state's own
// checks absorb a relative error of 1e-9 in favour of a missed non-strict bound.
TEST(RandomWalkerPredicate, HoldsOnlyBeyondRoundingAndNeverMovesAClock)
{
    Model model(kTwoClocks);
    // 4.1 - 1.1 rounds to 3 - 4.4e-16: the difference of two clocks that ran together
    // since x was 3 and y was 0.
    const double driftedX = 3.0 + 1.1, driftedY = 1.1;
    ASSERT_LT(driftedX - driftedY, 3.0);
    struct Case
    {
        const char* query;
        double x, y;
        bool holds;
    };
    const Case cases[] = {
        {"E<> x >= 7", 7 - 1e-9, 0, false},         // the tolerance would accept this
        {"E<> x >= 7", 7, 0, true},
        {"E<> x > 7", 7, 0, false},
        {"E<> x <= 7", 7, 0, true},
        {"E<> x < 7", 7 - 1e-9, 0, true},           // a strict window's end stays claimable
        {"E<> x < 7", 7 - 1e-13, 0, false},         // below 7 only by rounding
        {"A[] x - y >= 3", driftedX, driftedY, false},  // refuted only by rounding
        {"A[] x - y >= 3", 5.5, 3, true},               // 2.5: refuted
        {"A[] x - y >= 3", 6, 3, false},
        {"A[] x <= 3", 3 + 1e-6, 0, true},          // beyond a non-strict bound
        {"A[] x <= 3", 3 + 1e-12, 0, false},        // beyond it only by rounding
        {"E<> x == 3 && y > 0", 3, 1e-3, true},
        {"E<> x - y > 3", driftedY + 3.0, driftedY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " at x = " + std::to_string(c.x) + ", y = " + std::to_string(c.y));
        std::shared_ptr<Expression> predicate = predicateOf(model, c.query);
        std::unique_ptr<ConcreteState> state = model.initialState();
        state->clockValues()[model.clock("x")] = c.x;
        state->clockValues()[model.clock("y")] = c.y;
        EXPECT_EQ(smc::holdsRobustly(*predicate, *state), c.holds);
        EXPECT_EQ(state->clockValues()[model.clock("x")], c.x);
        EXPECT_EQ(state->clockValues()[model.clock("y")], c.y);
    }
}

struct Walker
{
    Model model;
    smc::RandomWalker walker;
    explicit Walker(const char* text, int32_t heuristic = smc::RandomWalker::RET):
        model(text), walker(model.system(), false, RandomizedSearchOptions{heuristic, 64, 300})
    {
        walker.addStartState(*model.initialState());
    }
};

/** Shares of n draws of chooseDelay(lo, hi) at lo, at hi and strictly inside, and the
 * mean of the inside draws. */
struct Shares
{
    double low = 0, high = 0, inside = 0, insideMean = 0;
};

Shares draw(smc::RandomWalker& walker, double lo, double hi, int n)
{
    Shares s;
    int inside = 0;
    for (int k = 0; k < n; ++k) {
        const double d = walker.chooseDelay(lo, hi);
        EXPECT_TRUE(lo <= d && d <= hi) << d;
        if (d == lo) {
            s.low += 1;
        } else if (d == hi) {
            s.high += 1;
        } else {
            s.inside += 1;
            s.insideMean += d;
            ++inside;
        }
    }
    s.insideMean = inside > 0 ? s.insideMean / inside : 0;
    s.low /= n;
    s.high /= n;
    s.inside /= n;
    return s;
}

// Five standard deviations of a share p estimated from n draws: a correct walker fails
// this with a probability below 1e-6 per check.
double band(double p, int n) { return 5 * std::sqrt(std::max(p * (1 - p), 1e-12) / n); }

TEST(RandomWalkerDelay, ChoosesTheEndsOfAWindowByTheRotatingWeights)
{
    Walker w(kTwoClocks);
    // (lower, upper) weights after 0, 1, ... rotations: 40/60 first, then the cycle.
    const std::pair<int, int> cycle[] = {{40, 60}, {30, 70}, {20, 80}, {10, 90}, {0, 100}, {100, 0},
                                         {90, 10}, {80, 20}, {70, 30}, {60, 40}, {40, 40}, {40, 60}};
    constexpr int n = 20000;
    for (size_t r = 0; r < std::size(cycle); ++r) {
        const auto [lower, upper] = cycle[r];
        SCOPED_TRACE("rotation " + std::to_string(r) + ", seed " + std::to_string(r));
        ASSERT_EQ(w.walker.lowerWeight, lower);
        ASSERT_EQ(w.walker.upperWeight, upper);
        w.walker.random.reseed(static_cast<uint32_t>(r));
        const Shares s = draw(w.walker, 3, 7, n);
        const double pl = lower / 100.0, ph = upper / 100.0, pi = 1 - pl - ph;
        EXPECT_NEAR(s.low, pl, band(pl, n));
        EXPECT_NEAR(s.high, ph, band(ph, n));
        EXPECT_NEAR(s.inside, pi, band(pi, n));
        if (pi > 0) {
            // Uniform on [3, 7): standard deviation 4 / sqrt(12) per draw.
            const double m = pi * n;
            EXPECT_NEAR(s.insideMean, 5.0, 5 * (4 / std::sqrt(12.0)) / std::sqrt(m));
        }
        w.walker.rotateDelayWeights();
    }
}

TEST(RandomWalkerDelay, AWindowNarrowerThanTheResolutionGivesOneOfItsEnds)
{
    Walker w(kTwoClocks);
    constexpr int n = 20000;
    w.walker.random.reseed(7);
    const double lo = 2, hi = 2 + 5e-10;
    const Shares s = draw(w.walker, lo, hi, n);
    EXPECT_EQ(s.inside, 0);
    EXPECT_NEAR(s.low, 0.4, band(0.4, n));
    EXPECT_EQ(w.walker.chooseDelay(4, 4), 4);
}

TEST(RandomWalkerDelay, ClocksWithinHalfANanosecondOfAnIntegerAreSnappedOntoIt)
{
    Walker w(kTwoClocks);
    std::unique_ptr<ConcreteState> state = w.model.initialState();
    w.walker.startAt(*state);
    const int32_t x = w.model.clock("x"), y = w.model.clock("y");
    struct Case
    {
        double x, d, expected;
    };
    const Case cases[] = {
        {2.9, 0.0999999999, 3.0},               // 2.9999999999
        {1.0, 2.0000000004, 3.0},               // 4e-10 above
        {0.0, 2.999999999, 2.999999999},        // 1e-9 below: kept
        {0.25, 0.5, 0.75},
        {100.5, 0.4999999997, 101.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("x = " + std::to_string(c.x) + ", delay " + std::to_string(c.d));
        state->clockValues()[x] = c.x;
        state->clockValues()[y] = 0.25;
        w.walker.delay(*state, c.d);
        EXPECT_EQ(state->clockValues()[x], c.expected);
        EXPECT_EQ(state->clockValues()[y], 0.25 + c.d);  // never near an integer here
    }
}

// Three self-loops that each count their own uses; nothing else can happen.
constexpr const char* kThreeLoops = R"(
int[0,100] u0 = 0, u1 = 0, u2 = 0;
process P() {
    state a;
    init a;
    trans a -> a { assign u0 = u0 + 1; },
          a -> a { assign u1 = u1 + 1; },
          a -> a { assign u2 = u2 + 1; };
}
system P;
)";

std::vector<int32_t> uses(Walker& w)
{
    const ConcreteState& s = w.walker.state();
    return {s.intValues[static_cast<size_t>(w.model.slot("u0"))], s.intValues[static_cast<size_t>(w.model.slot("u1"))],
            s.intValues[static_cast<size_t>(w.model.slot("u2"))]};
}

TEST(RandomWalkerCoverage, LeastCoveragePrefersEdgesNotTakenYet)
{
    // RLC: within a walk of 3k steps every loop is taken exactly k times.
    for (int32_t depth : {3, 6, 9}) {
        Walker w(kThreeLoops, smc::RandomWalker::RLC);
        smc::RunObserver observer = smc::RunObserver::exploration(w.model.sharedSystem(), nullptr);
        for (int walk = 0; walk < 50; ++walk) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", walk " + std::to_string(walk));
            w.walker.walk(observer, observer, depth);
            const int32_t k = depth / 3;
            EXPECT_EQ(uses(w), (std::vector<int32_t>{k, k, k}));
        }
    }
    // RLC-A keeps the counters across walks: three walks of one step cover all loops.
    Walker w(kThreeLoops, smc::RandomWalker::RLC_A);
    smc::RunObserver observer = smc::RunObserver::exploration(w.model.sharedSystem(), nullptr);
    for (int round = 0; round < 20; ++round) {
        std::vector<int32_t> total{0, 0, 0};
        for (int walk = 0; walk < 3; ++walk) {
            w.walker.walk(observer, observer, 1);
            const std::vector<int32_t> u = uses(w);
            for (size_t e = 0; e < 3; ++e)
                total[e] += u[e];
        }
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(total, (std::vector<int32_t>{1, 1, 1}));
    }
    // RET draws uniformly: a walk of three steps repeats a loop with probability 7/9.
    Walker ret(kThreeLoops, smc::RandomWalker::RET);
    smc::RunObserver plain = smc::RunObserver::exploration(ret.model.sharedSystem(), nullptr);
    constexpr int n = 2000;
    int repeated = 0;
    for (int walk = 0; walk < n; ++walk) {
        ret.walker.walk(plain, plain, 3);
        repeated += uses(ret) != std::vector<int32_t>{1, 1, 1};
    }
    EXPECT_NEAR(repeated / double(n), 7.0 / 9.0, band(7.0 / 9.0, n));
}

// Channel b outranks a; b's send is possible only while 2 <= x <= 4, a's at any time.
constexpr const char* kPriorityWindow = R"(
clock x;
chan a, b;
chan priority a < b;
process S() {
    state s0, s1, s2;
    init s0;
    trans s0 -> s1 { sync a!; },
          s0 -> s2 { guard x >= 2 && x <= 4; sync b!; };
}
process R() {
    state r0, r1, r2;
    init r0;
    trans r0 -> r1 { sync a?; },
          r0 -> r2 { sync b?; };
}
system S, R;
)";

TEST(RandomWalkerPriorities, ALowerTransitionKeepsOnlyTheDelaysWhereNoHigherOneIsEnabled)
{
    Walker w(kPriorityWindow);
    std::unique_ptr<ConcreteState> state = w.model.initialState();
    w.walker.startAt(*state);
    const std::vector<smc::WalkCandidate>& candidates = w.walker.enabledCandidates();
    std::vector<smc::WalkCandidate> onA, onB;
    for (const smc::WalkCandidate& c : candidates) {
        const std::string target = w.walker.edgesOf(c)[0]->target->name;
        (target == "s1" ? onA : onB).push_back(c);
    }
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].lower, 2);
    EXPECT_EQ(onB[0].upper, 4);
    ASSERT_EQ(onA.size(), 2u);
    EXPECT_EQ(onA[0].lower, 0);
    EXPECT_LT(onA[0].upper, 2 - 1e-9);
    EXPECT_GT(onA[0].upper, 2 - 1e-8);
    EXPECT_GT(onA[1].lower, 4 + 1e-9);
    EXPECT_LT(onA[1].lower, 4 + 1e-8);
    EXPECT_GT(onA[1].upper, 1e300);
}

} // namespace

namespace {

// Handshakes, a broadcast with two receivers, priorities and a strict invariant: every
// kind of candidate the walker builds.
constexpr const char* kBusy = R"(
clock x, y;
chan a, b;
broadcast chan c;
chan priority a < b;
int[0,1000] n = 0;
process S() {
    state s0 { x < 6 };
    init s0;
    trans s0 -> s0 { sync a!; assign x = 0, n = (n + 1) % 1000; },
          s0 -> s0 { guard x >= 2 && x <= 4; sync b!; assign x = 0; },
          s0 -> s0 { guard x >= 1; sync c!; assign x = 0; };
}
process R() {
    state r0 { y <= 5 };
    init r0;
    trans r0 -> r0 { sync a?; assign y = 0; },
          r0 -> r0 { sync b?; },
          r0 -> r0 { guard y >= 1; sync c?; assign y = 0; };
}
process T() {
    state t0;
    init t0;
    trans t0 -> t0 { guard y <= 3; sync c?; };
}
system S, R, T;
)";

TEST(RandomWalkerSteps, WalksAllocateNothingOnceWarm)
{
    for (int32_t heuristic : {smc::RandomWalker::RET, smc::RandomWalker::RLC, smc::RandomWalker::RLC_A,
                              smc::RandomWalker::SEM}) {
        SCOPED_TRACE("heuristic " + std::to_string(heuristic));
        Walker w(kBusy, heuristic);
        smc::RunObserver observer =
            smc::RunObserver::exploration(w.model.sharedSystem(), predicateOf(w.model, "E<> n == 999 && x > 100"));
        for (int walk = 0; walk < 20; ++walk)
            w.walker.walk(observer, observer, 50);
        size_t allocations = 0;
        {
            model_testing::CountAllocations counter;
            for (int walk = 0; walk < 20; ++walk)
                w.walker.walk(observer, observer, 50);
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(observer.steps, 50u);
    }
}

} // namespace

