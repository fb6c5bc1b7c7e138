// Every query kind sees the same run: generated models whose runs are forced by invariants
// and guards (edges at integer moments, several at one moment, resets of some clocks) with
// one uniform delay, random predicates, and answers computed exactly by an oracle of this
// test that walks the run itself. Each predicate is asked as Pr[<=T](<> p), Pr[<=T]([] p),
// MITL <>, [] and U over random windows (points and the moments of edges among them), as a
// simulate filter and, for clock values, as E[<=T](max: e); every answer must hold the exact
// value, so where two kinds ask the same thing they agree.
//
// The oracle's run: t is never reset, so it is the time. P's edges happen at the integer
// moments T0 <= T1 <= T2 (invariant t <= Ti, guard t >= Ti; equal moments give edges at one
// instant); Q leaves Q0 at a moment U uniform on [0, 2] (invariant t <= 2, no guard). Each
// edge may reset x or y. A run is the sequence of its states, each over a closed stretch of
// time [s, e] (e = s for a state left at the instant it is entered); a state is seen at
// every moment of its stretch, the one it leaves at an edge's moment too, and a moment that
// holds several states holds each of them. The meanings, over the states with time <= T
// (Pr, simulate, E) or within the window (MITL):
//   <> p: some state at some moment satisfies p; [] p: every one does;
//   p U[a,b] q: q holds in some state at a moment t in [a, b], and p in every state at
//   every moment before t (at t itself only q is asked);
//   E[<=T](max: e): the largest value of e over the states up to T.
// Bounds and clock-difference bounds are integers and all rates are 1, so a verdict changes
// with U only where U crosses an integer: the exact probability is the mean of the verdicts
// at the middles of the 64 cells of width 1/32 of [0, 2] (the quarters of each cell are
// checked to agree), each verdict found on a grid of 1/256 in t, which holds every moment
// at which an atom changes and a moment inside every stretch between two of them. An
// expected maximum is linear in U inside a cell, so the mean of its values at the middles is
// exact too. All values are multiples of 1/256: exact in doubles.
//
// The second table bounds runs by a clock: Pr[x<=3], E[x<=3; N] and simulate [x<=3; N] end a
// run where letting time pass would carry x past 3. Its edges set x to 0 or to 7 (above the
// bound: the state entered is passed, and the run ends there unless another edge follows at
// the same instant), reset x at the very moment x reaches 3 (the run goes on), and Q's
// uniform edge may set y = 2 and x = 0, so that x - y == -2 from then on in every run, with
// the rounding of clocks that ran through a random delay. It also asks E(max: p) and
// E(min: p) of the predicates (1 when p holds at some moment, 0 when it fails at some moment,
// inside delays too) and MITL point windows at the formula's last moment.

#include "smc/predicate_oracle_test_util.h"
#include "smc/smc_test_util.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"
#include "verifier/checker/checker_test_util.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace edge_differential {

constexpr int time_bound = 5;
constexpr double grid = 1.0 / 256;

/** A generated model: P's edge moments and the clocks each edge resets (bit 0 x, bit 1 y). */
struct Chain
{
    int moments[3];
    int resets[3];
    int uniformReset;  ///< Q's edge

    std::string text() const
    {
        return smc_testing::chainProcessText(moments, [this](int i) { return smc_testing::chainResets(resets[i]); }) +
               "process Q() { state Q0 { t <= 2 }, Q1; init Q0; trans Q0 -> Q1 {" +
               smc_testing::chainResets(uniformReset) + " }; }\nsystem P, Q;\n";
    }
};

/** One state of a run over its stretch of time. */
struct Stretch
{
    double start, end;
    int p, q;               ///< locations of P (0..3) and Q (0..1)
    double xReset, yReset;  ///< the moments x and y were last reset
    double xBase = 0, yBase = 0;  ///< the values x and y were set to then
};

/** The run in which Q leaves Q0 at u, up to the time bound (states entered after it left out). */
std::vector<Stretch> runOf(const Chain& c, double u)
{
    struct Edge
    {
        double at;
        bool ofQ;
        int reset;
    };
    std::vector<Edge> edges;
    for (int i = 0; i < 3; ++i)
        edges.push_back({static_cast<double>(c.moments[i]), false, c.resets[i]});
    // u is never an integer (a cell's middle or quarter), so Q's edge never shares a moment.
    edges.push_back({u, true, c.uniformReset});
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::vector<Stretch> run;
    Stretch s{0, 0, 0, 0, 0, 0};
    for (const Edge& e : edges) {
        if (e.at > time_bound)
            break;
        s.end = e.at;
        run.push_back(s);
        s.start = e.at;
        if (e.ofQ)
            s.q = 1;
        else
            ++s.p;
        if (e.reset & 1)
            s.xReset = e.at;
        if (e.reset & 2)
            s.yReset = e.at;
    }
    s.end = time_bound;
    run.push_back(s);
    return run;
}

/** The values of one state at one moment. */
struct Valuation
{
    double clocks[3];  ///< t, x, y
    int p, q;
};

using Node = smc_testing::OraclePredicate;  ///< clocks 0 t, 1 x, 2 y; locations 0..3 P.L0..P.L3, 4 Q.Q0, 5 Q.Q1

bool holds(const Node& n, const Valuation& v)
{
    const auto at = [&v](int location) { return location < 4 ? v.p == location : v.q == location - 4; };
    return smc_testing::oracleHolds(n, v.clocks, at);
}

/** Every state of the run at every grid moment, in the run's order, with its time. */
std::vector<std::pair<double, Valuation>> positions(const std::vector<Stretch>& run)
{
    std::vector<std::pair<double, Valuation>> out;
    for (const Stretch& s : run) {
        for (double t = s.start;; t += grid) {
            if (t > s.end)
                t = s.end;
            out.push_back({t, {{t, s.xBase + t - s.xReset, s.yBase + t - s.yReset}, s.p, s.q}});
            if (t >= s.end)
                break;
        }
    }
    return out;
}

bool eventually(const std::vector<std::pair<double, Valuation>>& run, const Node& p, double a, double b)
{
    for (const auto& [t, v] : run)
        if (t >= a && t <= b && holds(p, v))
            return true;
    return false;
}

bool always(const std::vector<std::pair<double, Valuation>>& run, const Node& p, double a, double b)
{
    for (const auto& [t, v] : run)
        if (t >= a && t <= b && !holds(p, v))
            return false;
    return true;
}

bool until(const std::vector<std::pair<double, Valuation>>& run, const Node& p, const Node& q, double a, double b)
{
    // The first moment at which p fails: q must be met at a moment no later than it.
    double pFails = std::numeric_limits<double>::infinity();
    for (const auto& [t, v] : run) {
        if (t > b)
            break;
        if (t > pFails)
            return false;
        if (t >= a && holds(q, v))
            return true;
        if (!holds(p, v))
            pFails = std::min(pFails, t);
    }
    return false;
}

using Positions = std::vector<std::pair<double, Valuation>>;

/** The mean over the 64 cells of [0, 2] of the figure of the run (made by runAt from U) at each
 * middle; the quarters of every cell must give the same figure where it is a verdict (step
 * false: linear figures). */
double exactMeanOf(const std::function<std::vector<Stretch>(double)>& runAt,
                   const std::function<double(const Positions&)>& f, bool step = true)
{
    double sum = 0;
    for (int k = 0; k < 64; ++k) {
        const double middle = f(positions(runAt((2.0 * k + 1) / 64)));
        if (step) {
            const double q1 = f(positions(runAt((4.0 * k + 1) / 128)));
            const double q3 = f(positions(runAt((4.0 * k + 3) / 128)));
            if (q1 != middle || q3 != middle)
                ADD_FAILURE() << "the verdict changes inside the cell " << k << " / 32";
        }
        sum += middle;
    }
    return sum / 64;
}

double exactMean(const Chain& c, const std::function<double(const Positions&)>& f, bool step = true)
{
    return exactMeanOf([&c](double u) { return runOf(c, u); }, f, step);
}

// ---- texts and random predicates ----------------------------------------------------------

std::string text(const Node& n)
{
    static const char* const clocks[] = {"t", "x", "y"};
    static const char* const locations[] = {"P.L0", "P.L1", "P.L2", "P.L3", "Q.Q0", "Q.Q1"};
    switch (n.kind) {
    case Node::atom: return smc_testing::oracleAtomText(n, clocks, locations);
    case Node::negation: return "!(" + text(n.operands[0]) + ")";
    case Node::conjunction: return "(" + text(n.operands[0]) + " && " + text(n.operands[1]) + ")";
    case Node::disjunction: return "(" + text(n.operands[0]) + " || " + text(n.operands[1]) + ")";
    }
    return "";
}

using smc_testing::pick;

Node randomAtom(std::mt19937& random)
{
    Node n;
    const int kind = pick(random, 10);
    if (kind < 3) {
        n.first = -1;
        n.location = pick(random, 6);
        return n;
    }
    n.first = pick(random, 3);
    // Points and closed ends are what runs step over: == and non-strict ends come often.
    static const int ops[] = {0, 1, 1, 2, 3, 3, 4, 4, 4, 5};
    n.op = ops[pick(random, 10)];
    if (kind < 8) {
        n.bound = pick(random, time_bound + 1);
    } else {
        n.second = (n.first + 1 + pick(random, 2)) % 3;
        n.bound = pick(random, 5) - 2;
    }
    return n;
}

Node randomPredicate(std::mt19937& random, int atoms)
{
    return smc_testing::randomOraclePredicate(random, atoms, randomAtom);
}

Chain randomChain(std::mt19937& random)
{
    Chain c{};
    c.moments[0] = 1 + pick(random, 3);
    c.moments[1] = c.moments[0] + pick(random, 2);
    c.moments[2] = c.moments[1] + pick(random, 3);
    for (int& r : c.resets)
        r = pick(random, 4);
    c.uniformReset = pick(random, 4);
    return c;
}

/** A window [a, b] within [0, T]; points come often, at the moments of P's edges too. */
std::pair<int, int> randomWindow(std::mt19937& random, const Chain& c)
{
    const int kind = pick(random, 3);
    int a = kind == 0 ? c.moments[pick(random, 3)] : pick(random, time_bound + 1);
    a = std::min(a, time_bound);
    const int b = kind < 2 ? a : a + pick(random, time_bound + 1 - a);
    return {a, b};
}

// ---- checks -------------------------------------------------------------------------------

using smc_testing::expectIntervalHolds;

TEST(EdgeDifferential, every_query_kind_sees_the_run_the_oracle_walks)
{
    VerificationOptions options = smc_testing::smcOptions();
    // Narrow enough to tell 0 and 1 from anything else, wide enough that every interval of
    // the table holds its exact value.
    options.smc.alpha = 0.0001;
    options.smc.epsilon = 0.1;
    std::mt19937 random(20261215);
    const std::string T = std::to_string(time_bound);
    for (int round = 0; round < 24; ++round) {
        const Chain chain = randomChain(random);
        smc_testing::Model model(chain.text(), options);
        SCOPED_TRACE("round " + std::to_string(round) + "\n" + chain.text());
        const uint32_t seed = 500 + static_cast<uint32_t>(round);
        for (int k = 0; k < 3; ++k) {
            const Node p = randomPredicate(random, 1 + pick(random, 3));
            const Node q = randomPredicate(random, 1 + pick(random, 2));
            const std::string pt = text(p), qt = text(q);
            const std::pair<int, int> first = randomWindow(random, chain);
            const std::pair<int, int> second = randomWindow(random, chain);
            const int a = first.first, b = first.second, c = second.first, d = second.second;
            const double bound = time_bound;

            const double reach = exactMean(chain, [&](const auto& run) { return eventually(run, p, 0, bound) ? 1 : 0; });
            const double safe = exactMean(chain, [&](const auto& run) { return always(run, p, 0, bound) ? 1 : 0; });
            expectIntervalHolds(model, "Pr[<=" + T + "](<> " + pt + ")", reach, seed);
            expectIntervalHolds(model, "Pr[<=" + T + "]([] " + pt + ")", safe, seed);
            expectIntervalHolds(model, "Pr(<>[0," + T + "] (" + pt + "))", reach, seed);
            expectIntervalHolds(model, "Pr([][0," + T + "] (" + pt + "))", safe, seed);
            expectIntervalHolds(model, "simulate [<=" + T + "; 300] {t} : " + pt, reach, seed);
            // The extremes of the predicate's truth: 1 where it holds at some moment, 0 where
            // it fails at some moment, inside a delay too.
            expectIntervalHolds(model, "E[<=" + T + "; 300](max: " + pt + ")", reach, seed);
            expectIntervalHolds(model, "E[<=" + T + "; 300](min: " + pt + ")", safe, seed);

            const std::string w = "[" + std::to_string(a) + "," + std::to_string(b) + "] ";
            expectIntervalHolds(model, "Pr(<>" + w + "(" + pt + "))",
                                exactMean(chain, [&](const auto& run) { return eventually(run, p, a, b) ? 1 : 0; }),
                                seed);
            expectIntervalHolds(model, "Pr([]" + w + "(" + pt + "))",
                                exactMean(chain, [&](const auto& run) { return always(run, p, a, b) ? 1 : 0; }),
                                seed);
            const std::string v = "[" + std::to_string(c) + "," + std::to_string(d) + "] ";
            expectIntervalHolds(model, "Pr((" + pt + ") U" + v + "(" + qt + "))",
                                exactMean(chain, [&](const auto& run) { return until(run, p, q, c, d) ? 1 : 0; }),
                                seed);
        }
        // The largest value of a clock expression up to the bound (reached at a stretch's end,
        // the state before an edge at the bound included, nothing after it).
        static const char* const values[] = {"t", "x", "y", "x - y", "t - x", "(x - 5) * 1000000"};
        static const std::function<double(const Valuation&)> of[] = {
            [](const Valuation& v) { return v.clocks[0]; },
            [](const Valuation& v) { return v.clocks[1]; },
            [](const Valuation& v) { return v.clocks[2]; },
            [](const Valuation& v) { return v.clocks[1] - v.clocks[2]; },
            [](const Valuation& v) { return v.clocks[0] - v.clocks[1]; },
            [](const Valuation& v) { return (v.clocks[1] - 5) * 1000000; },
        };
        const int e = pick(random, 6);
        const double exact = exactMean(
            chain,
            [&](const auto& run) {
                double m = -std::numeric_limits<double>::infinity();
                for (const auto& position : run)
                    m = std::max(m, of[e](position.second));
                return m;
            },
            false);
        expectIntervalHolds(model, "E[<=" + T + "; 300](max: " + values[e] + ")", exact, seed);
    }
}


// ---- runs bounded by a clock ------------------------------------------------------------------

constexpr int clock_bound = 3;  ///< the bound of Pr[x<=3]
constexpr double above_bound = 7;  ///< what an edge may set x to

/** A generated model of the second table: P's edges at integer moments (equal moments give
 * edges at one instant), each setting x to 0 or to 7 or leaving it, and resetting y or not;
 * Q's uniform edge leaves x and y, resets x, or sets y = 2 and x = 0. */
struct BoundChain
{
    int moments[3];
    int xSet[3];     ///< -1: x kept; else its new value (0 or 7)
    bool yReset[3];
    int uniform;     ///< Q's edge: 0 nothing, 1 x = 0, 2 y = 2 and x = 0

    std::string text() const
    {
        auto assign = [](int x, bool y) {
            std::string s;
            if (x >= 0)
                s += "x = " + std::to_string(x);
            if (y)
                s += std::string(s.empty() ? "" : ", ") + "y = 0";
            return s.empty() ? s : " assign " + s + ";";
        };
        std::string s = smc_testing::chainProcessText(moments, [&](int i) { return assign(xSet[i], yReset[i]); });
        const char* uniformAssign[] = {"", " assign x = 0;", " assign y = 2, x = 0;"};
        s += std::string("process Q() { state Q0 { t <= 2 }, Q1; init Q0; trans Q0 -> Q1 {") +
             uniformAssign[uniform] + " }; }\nsystem P, Q;\n";
        return s;
    }
};

/** The run in which Q leaves Q0 at u, bounded by clock `bound` (0 t, 1 x) at `limit`: it ends
 * where letting time pass would carry that clock past the limit; a state entered with the
 * clock at or above it is passed, and left only by edges at the same instant. */
std::vector<Stretch> boundedRunOf(const BoundChain& c, double u, int bound, double limit)
{
    struct Edge
    {
        double at;
        bool ofQ;
        int index;
    };
    std::vector<Edge> edges;
    for (int i = 0; i < 3; ++i)
        edges.push_back({static_cast<double>(c.moments[i]), false, i});
    edges.push_back({u, true, 0});
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    const auto clockAt = [bound](const Stretch& s, double t) {
        return bound == 0 ? t : s.xBase + t - s.xReset;
    };
    std::vector<Stretch> run;
    Stretch s{0, 0, 0, 0, 0, 0};
    // Time passes from s.start to `to` (the next edge's moment, or for ever): the run ends on
    // the way when the clock gets past the limit.
    const auto passes = [&](double to) {
        const double now = clockAt(s, s.start);
        if (now >= limit) {
            s.end = s.start;
            return false;
        }
        if (clockAt(s, to) > limit) {
            s.end = s.start + (limit - now);
            return false;
        }
        s.end = to;
        return true;
    };
    for (const Edge& e : edges) {
        if (e.at > s.start && !passes(e.at)) {
            run.push_back(s);
            return run;
        }
        s.end = e.at;
        run.push_back(s);
        s.start = e.at;
        if (e.ofQ) {
            s.q = 1;
            if (c.uniform >= 1) {
                s.xReset = e.at;
                s.xBase = 0;
            }
            if (c.uniform == 2) {
                s.yReset = e.at;
                s.yBase = 2;
            }
        } else {
            ++s.p;
            if (c.xSet[e.index] >= 0) {
                s.xReset = e.at;
                s.xBase = c.xSet[e.index];
            }
            if (c.yReset[e.index]) {
                s.yReset = e.at;
                s.yBase = 0;
            }
        }
    }
    passes(std::numeric_limits<double>::infinity());
    run.push_back(s);
    return run;
}

BoundChain randomBoundChain(std::mt19937& random)
{
    BoundChain c{};
    // x reaches 3 at time 3 unless an edge set it before: moments at 3 reset it at the bound.
    c.moments[0] = 1 + pick(random, 3);
    c.moments[1] = c.moments[0] + pick(random, 4);
    c.moments[2] = c.moments[1] + pick(random, 4);
    for (int i = 0; i < 3; ++i) {
        const int x = pick(random, 4);
        c.xSet[i] = x == 0 ? 0 : x == 1 ? static_cast<int>(above_bound) : -1;
        c.yReset[i] = pick(random, 3) == 0;
    }
    c.uniform = pick(random, 3);
    return c;
}

Node randomBoundAtom(std::mt19937& random)
{
    Node n;
    const int kind = pick(random, 12);
    if (kind < 3) {
        n.first = -1;
        n.location = pick(random, 6);
        return n;
    }
    n.first = pick(random, 3);
    static const int ops[] = {0, 1, 1, 2, 3, 3, 4, 4, 4, 5, 5};
    n.op = ops[pick(random, 11)];
    if (kind < 9) {
        // Up to 7, the value an edge sets x to, and beyond.
        n.bound = pick(random, 9);
    } else {
        n.second = (n.first + 1 + pick(random, 2)) % 3;
        // -2 often: x - y once Q has set y = 2 and x = 0.
        n.bound = kind == 11 ? (n.first == 1 && n.second == 2 ? -2 : 2) : pick(random, 5) - 2;
    }
    return n;
}

TEST(EdgeDifferential, runs_bounded_by_a_clock_pass_the_states_edges_enter_above_the_bound)
{
    VerificationOptions options = smc_testing::smcOptions();
    options.smc.alpha = 0.0001;
    options.smc.epsilon = 0.1;
    std::mt19937 random(20260501);
    const std::string B = "[x<=" + std::to_string(clock_bound);
    for (int round = 0; round < 24; ++round) {
        const BoundChain chain = randomBoundChain(random);
        smc_testing::Model model(chain.text(), options);
        SCOPED_TRACE("round " + std::to_string(round) + "\n" + chain.text());
        const uint32_t seed = 900 + static_cast<uint32_t>(round);
        const auto byClock = [&chain](double u) { return boundedRunOf(chain, u, 1, clock_bound); };
        // MITL reads the run by time; its windows end by 6.
        const auto byTime = [&chain](double u) { return boundedRunOf(chain, u, 0, 6); };
        for (int k = 0; k < 3; ++k) {
            const Node p = smc_testing::randomOraclePredicate(random, 1 + pick(random, 3), randomBoundAtom);
            const std::string pt = text(p);
            const double reach = exactMeanOf(byClock, [&](const Positions& run) {
                return eventually(run, p, 0, std::numeric_limits<double>::infinity()) ? 1 : 0;
            });
            const double safe = exactMeanOf(byClock, [&](const Positions& run) {
                return always(run, p, 0, std::numeric_limits<double>::infinity()) ? 1 : 0;
            });
            expectIntervalHolds(model, "Pr" + B + "](<> " + pt + ")", reach, seed);
            expectIntervalHolds(model, "Pr" + B + "]([] " + pt + ")", safe, seed);
            expectIntervalHolds(model, "simulate " + B + "; 300] {t} : " + pt, reach, seed);
            expectIntervalHolds(model, "E" + B + "; 300](max: " + pt + ")", reach, seed);
            expectIntervalHolds(model, "E" + B + "; 300](min: " + pt + ")", safe, seed);

            // Point windows, at P's moments and at 5 and 6 (the formula's last moment).
            const int a = pick(random, 2) == 0 ? chain.moments[pick(random, 3)] : 3 + pick(random, 4);
            if (a <= 6) {
                const std::string w = "[" + std::to_string(a) + "," + std::to_string(a) + "] ";
                expectIntervalHolds(model, "Pr([]" + w + "(" + pt + "))",
                                    exactMeanOf(byTime, [&](const Positions& run) {
                                        return always(run, p, a, a) ? 1 : 0;
                                    }),
                                    seed);
                expectIntervalHolds(model, "Pr(<>" + w + "(" + pt + "))",
                                    exactMeanOf(byTime, [&](const Positions& run) {
                                        return eventually(run, p, a, a) ? 1 : 0;
                                    }),
                                    seed);
            }
        }
        if (chain.uniform == 2) {
            // x - y stands on -2 from Q's edge on (until P resets x or y), with the rounding of
            // clocks that ran through the random delay: at the formula's last moment and at
            // the end of a run bounded by time.
            Node off;
            off.first = 1;
            off.second = 2;
            off.op = 5;  // x - y != -2
            off.bound = -2;
            for (int a : {5, 6}) {
                const std::string A = std::to_string(a);
                const auto byBound = [&chain, a](double u) { return boundedRunOf(chain, u, 0, a); };
                expectIntervalHolds(model, "Pr([][" + A + "," + A + "] (x - y != -2))",
                                    exactMeanOf(byTime, [&](const Positions& run) {
                                        return always(run, off, a, a) ? 1 : 0;
                                    }),
                                    seed);
                expectIntervalHolds(model, "Pr[<=" + A + "](<> x - y != -2 && Q.Q1)",
                                    exactMeanOf(byBound, [&](const Positions& run) {
                                        Node n;
                                        n.kind = Node::conjunction;
                                        Node q;
                                        q.first = -1;
                                        q.location = 5;
                                        n.operands = {off, q};
                                        return eventually(run, n, 0, a) ? 1 : 0;
                                    }),
                                    seed);
            }
        }
        static const char* const values[] = {"t", "x", "y", "x - y"};
        static const std::function<double(const Valuation&)> of[] = {
            [](const Valuation& v) { return v.clocks[0]; },
            [](const Valuation& v) { return v.clocks[1]; },
            [](const Valuation& v) { return v.clocks[2]; },
            [](const Valuation& v) { return v.clocks[1] - v.clocks[2]; },
        };
        const int e = pick(random, 4);
        const bool maximise = pick(random, 2) == 0;
        const double exact = exactMeanOf(
            byClock,
            [&](const Positions& run) {
                double m = maximise ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity();
                for (const auto& position : run)
                    m = maximise ? std::max(m, of[e](position.second)) : std::min(m, of[e](position.second));
                return m;
            },
            false);
        expectIntervalHolds(model, "E" + B + "; 300](" + (maximise ? "max: " : "min: ") + values[e] + ")", exact,
                            seed);
    }
}

} // namespace edge_differential
