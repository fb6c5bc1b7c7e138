// MITL operators nested inside each other, judged against an exact oracle of this test:
// generated models whose one run is forced by invariants and guards (edges at integer
// moments, several at one moment, resets of some clocks), and random formulas of <>, [], U
// and R inside each other with point windows [a,a] (also [0,0]) and windows [a,b]. Every run
// is the same, so the right answer is 0 or 1 and every estimate must hold it.
//
// The oracle: t is never reset, so it is the time; t and y run at rate 1, x at a rate the
// model draws (0, 1/2, 1 or 2, the same in every location); clocks are reset only at integer
// moments and every bound is an integer, so an atom's truth changes only at multiples of 1/2
// (x == k with x at rate 2 at a half, x - y and t - x cross integers at integers or halves).
// The run is read as a sequence of positions in time order: at each moment m/2 the states the
// run is in at m/2, in the order it passes them (the state it leaves at the instant it
// reaches it too), then the open stretch (m/2, (m + 1)/2) as one position. By induction every
// sub-formula with integer windows is constant on each open stretch (a window [s + a, s + b]
// with s in (m/2, (m + 1)/2) holds the same moments of halves and meets the same stretches,
// whatever s), so one position per stretch is exact. Moments are counted in quarter units: 2m
// for the states at m/2, 2m + 1 for (m/2, (m + 1)/2), so the stretch is read at its middle and
// windows compare exactly.
//
// p U[a,b] q at position i (moment s): some position j >= i has q, its moments meet
// [s + a, s + b], and p holds at every position k >= i at a moment before the moment at which
// q is met. For a state j at moment t: p at every k in [i, j) whose moment is below t (at t
// itself only q is asked). For a stretch j > i: p at every k in [i, j], the stretch included
// (q is met at some moment inside it, and p must hold on the part before). For j = i a
// stretch: q at s itself, where p is not asked (only with a = 0). p R[a,b] q is
// not (not p U[a,b] not q); <>[a,b] p is true U[a,b] p; [][a,b] p is false R[a,b] p.
//
// Two generators: formulas of every shape, and formulas whose nested operator has a point
// window [a,a] (a >= 1) over a predicate that holds at single moments (x == 3), met by an
// outer operator over a stretch of time in which nothing else happens, so that the one moment
// at which the nested operator holds lies inside a stretch of the recorded run.

#include "smc/predicate_oracle_test_util.h"
#include "smc/smc_test_util.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"
#include "verifier/checker/checker_test_util.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace nested_mitl_differential {

/** The rates x runs at, as the model writes them and as numbers. */
const char* const rate_texts[] = {"0", "0.5", "1", "2"};
const double rate_values[] = {0, 0.5, 1, 2};

/** A generated model: P's edge moments, the clocks each edge resets (bit 0 x, bit 1 y) and
 * the rate of x (an index into rate_values) in every location. */
struct Chain
{
    int moments[3];
    int resets[3];
    int xRate = 2;

    std::string text() const { return smc_testing::chainWithRateText(moments, resets, rate_texts[xRate]); }
};

/** One position of the run: its moment in quarter units and the state's values there. */
struct Position
{
    int quarter;        ///< 2m for a state at the moment m/2, 2m + 1 for (m/2, (m + 1)/2)
    double clocks[3];   ///< t, x, y
    int location;       ///< P's location 0..3
};

/** The run's positions up to the moment `last` (its stretches up to last + 1 included). */
std::vector<Position> positionsOf(const Chain& c, int last)
{
    std::vector<Position> out;
    const double rate = rate_values[c.xRate];
    for (int m = 0; m <= 2 * last + 1; ++m) {
        const double now = m / 2.0;
        // The states at now: the one the run is in before the edges at now, then one after each.
        int location = 0;
        double xReset = 0, yReset = 0;
        auto stateAt = [&](double time) {
            return Position{0, {time, rate * (time - xReset), time - yReset}, location};
        };
        for (int i = 0; i < 3 && c.moments[i] < now; ++i) {
            location = i + 1;
            if (c.resets[i] & 1)
                xReset = c.moments[i];
            if (c.resets[i] & 2)
                yReset = c.moments[i];
        }
        Position p = stateAt(now);
        p.quarter = 2 * m;
        out.push_back(p);
        for (int i = location; i < 3 && c.moments[i] == now; ++i) {
            location = i + 1;
            if (c.resets[i] & 1)
                xReset = now;
            if (c.resets[i] & 2)
                yReset = now;
            p = stateAt(now);
            p.quarter = 2 * m;
            out.push_back(p);
        }
        p = stateAt(now + 0.25);
        p.quarter = 2 * m + 1;
        out.push_back(p);
    }
    return out;
}

using Predicate = smc_testing::OraclePredicate;  ///< clocks 0 t, 1 x, 2 y; locations 0..3 P.L0..P.L3

/** A formula: a state predicate, or an operator with a window over one or two formulas. */
struct Formula
{
    enum Kind { predicate, eventually, always, until, release } kind = predicate;
    Predicate atom;
    int lower = 0, upper = 0;
    std::shared_ptr<Formula> left, right;  ///< eventually and always: right only
};

int horizonOf(const Formula& f)
{
    if (f.kind == Formula::predicate)
        return 0;
    int h = horizonOf(*f.right);
    if (f.left)
        h = std::max(h, horizonOf(*f.left));
    return f.upper + h;
}

/** The formula's query text: every operator in its own parentheses, predicates too. */
std::string text(const Formula& f)
{
    const std::string w = "[" + std::to_string(f.lower) + "," + std::to_string(f.upper) + "] ";
    switch (f.kind) {
    case Formula::predicate: return "(" + smc_testing::chainPredicateText(f.atom) + ")";
    case Formula::eventually: return "(<>" + w + text(*f.right) + ")";
    case Formula::always: return "([]" + w + text(*f.right) + ")";
    case Formula::until: return "(" + text(*f.left) + " U" + w + text(*f.right) + ")";
    case Formula::release: return "(" + text(*f.left) + " R" + w + text(*f.right) + ")";
    }
    return "";
}

// ---- the oracle ---------------------------------------------------------------------------

using Values = std::vector<bool>;

Values untilOf(const std::vector<Position>& run, const Values& p, const Values& q, int a, int b)
{
    const size_t n = run.size();
    Values out(n, false);
    for (size_t i = 0; i < n; ++i) {
        const int s = run[i].quarter;
        bool pSoFar = true;  // p at every position in [i, j) (for the stretch rule)
        for (size_t j = i; j < n && !out[i]; ++j) {
            const int t = run[j].quarter;
            if (t > s + 4 * b)
                break;
            if (q[j] && t >= s + 4 * a) {
                if (t % 2 == 0) {
                    // A state at t: p at the positions before it at moments below t.
                    bool held = true;
                    for (size_t k = i; k < j; ++k)
                        held = held && (run[k].quarter >= t || p[k]);
                    out[i] = held;
                } else if (j == i) {
                    out[i] = true;  // q at s itself (a = 0)
                } else {
                    out[i] = pSoFar && p[j];
                }
            }
            pSoFar = pSoFar && p[j];
        }
    }
    return out;
}

Values negated(Values v)
{
    v.flip();
    return v;
}

Values valuesOf(const std::vector<Position>& run, const Formula& f)
{
    Values out(run.size(), false);
    switch (f.kind) {
    case Formula::predicate:
        for (size_t i = 0; i < run.size(); ++i)
            out[i] = smc_testing::oracleHolds(f.atom, run[i].clocks,
                                              [&](int location) { return run[i].location == location; });
        return out;
    case Formula::eventually:
        return untilOf(run, Values(run.size(), true), valuesOf(run, *f.right), f.lower, f.upper);
    case Formula::always:
        return negated(untilOf(run, Values(run.size(), true), negated(valuesOf(run, *f.right)), f.lower, f.upper));
    case Formula::until:
        return untilOf(run, valuesOf(run, *f.left), valuesOf(run, *f.right), f.lower, f.upper);
    case Formula::release:
        return negated(untilOf(run, negated(valuesOf(run, *f.left)), negated(valuesOf(run, *f.right)), f.lower,
                               f.upper));
    }
    return out;
}

/** The formula's value at the run's first position. */
bool oracle(const Chain& c, const Formula& f)
{
    const std::vector<Position> run = positionsOf(c, horizonOf(f) + 1);
    return valuesOf(run, f)[0];
}

// ---- random models and formulas -----------------------------------------------------------

using smc_testing::pick;

Predicate randomAtom(std::mt19937& random)
{
    Predicate n;
    const int kind = pick(random, 10);
    if (kind < 2) {
        n.first = -1;
        n.location = pick(random, 4);
        return n;
    }
    n.first = pick(random, 3);
    static const int ops[] = {0, 1, 1, 2, 3, 3, 4, 4, 5, 1};
    n.op = ops[pick(random, 10)];
    if (kind < 8) {
        n.bound = pick(random, 6);
    } else {
        n.second = (n.first + 1 + pick(random, 2)) % 3;
        n.bound = pick(random, 5) - 2;
    }
    return n;
}

Chain randomChain(std::mt19937& random)
{
    Chain c{};
    c.moments[0] = pick(random, 3);
    c.moments[1] = c.moments[0] + pick(random, 2);
    c.moments[2] = c.moments[1] + pick(random, 3);
    for (int& r : c.resets)
        r = pick(random, 4);
    c.xRate = pick(random, 4);
    return c;
}

/** An atom that holds at single moments only: a clock (or a clock difference that moves)
 * equal to a bound. */
Predicate randomPointAtom(std::mt19937& random)
{
    Predicate n;
    n.op = 4;
    n.first = pick(random, 3);
    n.bound = 1 + pick(random, 5);
    return n;
}

/** An operator over a stretch of time (window [0, b]) around an operator with a point window
 * [a,a], a >= 1, over a predicate that holds at single moments (maybe inside && or ||). */
std::shared_ptr<Formula> randomPointFormula(std::mt19937& random)
{
    auto inner = std::make_shared<Formula>();
    inner->kind = static_cast<Formula::Kind>(1 + pick(random, 4));
    inner->lower = inner->upper = 1 + pick(random, 3);
    inner->right = std::make_shared<Formula>();
    inner->right->atom = smc_testing::randomOraclePredicate(random, 1 + pick(random, 2), randomPointAtom);
    if (inner->kind == Formula::until || inner->kind == Formula::release) {
        inner->left = std::make_shared<Formula>();
        inner->left->atom = randomAtom(random);
    }
    auto outer = std::make_shared<Formula>();
    outer->kind = static_cast<Formula::Kind>(1 + pick(random, 4));
    outer->upper = 2 + pick(random, 4);
    outer->right = inner;
    if (outer->kind == Formula::until || outer->kind == Formula::release) {
        outer->left = std::make_shared<Formula>();
        outer->left->atom = randomAtom(random);
        if (pick(random, 2) == 0)
            std::swap(outer->left, outer->right);
    }
    return outer;
}

/** A model whose edges come late (from 4 on): the stretches before them hold no point. */
Chain randomLateChain(std::mt19937& random)
{
    Chain c = randomChain(random);
    for (int& m : c.moments)
        m += 4 + pick(random, 3);
    std::sort(std::begin(c.moments), std::end(c.moments));
    return c;
}

/** A formula with `depth` levels of operators (depth 0: a predicate); windows are points
 * (often [0,0]) or short intervals. */
std::shared_ptr<Formula> randomFormula(std::mt19937& random, int depth)
{
    auto f = std::make_shared<Formula>();
    if (depth == 0) {
        f->atom = smc_testing::randomOraclePredicate(random, 1 + pick(random, 2), randomAtom);
        return f;
    }
    f->kind = static_cast<Formula::Kind>(1 + pick(random, 4));
    const int window = pick(random, 4);
    f->lower = window == 0 ? 0 : pick(random, 3);
    f->upper = window < 2 ? f->lower : f->lower + 1 + pick(random, 2);
    // At least one operand goes one level down; the other may stop at a predicate.
    const bool deepRight = f->kind == Formula::eventually || f->kind == Formula::always || pick(random, 2) == 0;
    f->right = randomFormula(random, deepRight ? depth - 1 : pick(random, depth));
    if (f->kind == Formula::until || f->kind == Formula::release)
        f->left = randomFormula(random, deepRight ? pick(random, depth) : depth - 1);
    return f;
}

/** Rounds of generated models and formulas, each judged against the oracle. */
template <class NewChain, class NewFormula>
void expectOracleAnswers(uint32_t seed, int rounds, int perModel, const NewChain& newChain,
                         const NewFormula& newFormula)
{
    VerificationOptions options = smc_testing::smcOptions();
    // Every run is the same: 80 runs tell 0 from 1 at once.
    options.smc.alpha = 0.0001;
    options.smc.epsilon = 0.25;
    std::mt19937 random(seed);
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
        const Chain chain = newChain(random);
        smc_testing::Model model(chain.text(), options);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + "\n" + chain.text());
        for (int k = 0; k < perModel; ++k) {
            const std::shared_ptr<Formula> f = newFormula(random);
            const std::string query = "Pr" + text(*f);
            const bool exact = oracle(chain, *f);
            SCOPED_TRACE(query);
            const checker_testing::Outcome out = model.run(query, 700 + static_cast<uint32_t>(round));
            ASSERT_TRUE(out.job) << out.message;
            const ConfidenceInterval& ci = out.job->estimate;
            const bool holds = exact ? ci.upper == 1.0 && ci.lower > 0.5 : ci.lower == 0.0 && ci.upper < 0.5;
            EXPECT_TRUE(holds) << "exact " << exact << ", interval [" << ci.lower << ", " << ci.upper << "] over "
                               << out.job->runs << " runs";
            wrong += holds ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(NestedMitlDifferential, nested_operators_are_judged_at_every_moment_as_the_oracle_judges_them)
{
    expectOracleAnswers(20260311, 40, 6, randomChain,
                        [](std::mt19937& random) { return randomFormula(random, 2 + pick(random, 2)); });
}

TEST(NestedMitlDifferential, a_point_window_over_a_point_predicate_holds_at_its_one_moment)
{
    expectOracleAnswers(20260312, 30, 6, randomLateChain, randomPointFormula);
}

/** The oracle itself on the table of hand-derived cases (one location, x = t for ever). */
TEST(NestedMitlDifferential, the_oracle_answers_the_hand_derived_cases)
{
    // Edges at 100 only: the run stays in L0 with x = t over every window below.
    const Chain still{{100, 100, 100}, {0, 0, 0}};
    auto atom = [](int clock, int op, int bound) {
        auto f = std::make_shared<Formula>();
        f->atom.first = clock;
        f->atom.op = op;
        f->atom.bound = bound;
        return f;
    };
    auto constant = [](bool value) {
        auto f = std::make_shared<Formula>();
        f->atom.first = -1;
        f->atom.location = value ? 0 : 3;  // in L0 for ever
        return f;
    };
    auto op = [](Formula::Kind kind, int a, int b, std::shared_ptr<Formula> l, std::shared_ptr<Formula> r) {
        auto f = std::make_shared<Formula>();
        f->kind = kind;
        f->lower = a;
        f->upper = b;
        f->left = std::move(l);
        f->right = std::move(r);
        return f;
    };
    using K = Formula::Kind;
    EXPECT_TRUE(oracle(still, *op(K::always, 1, 2, nullptr, op(K::eventually, 0, 0, nullptr, constant(true)))));
    EXPECT_FALSE(oracle(still, *op(K::eventually, 1, 2, nullptr, op(K::always, 0, 0, nullptr, atom(1, 0, 0)))));
    EXPECT_FALSE(oracle(still, *op(K::eventually, 1, 2, nullptr, op(K::release, 0, 1, constant(true), constant(false)))));
    EXPECT_TRUE(oracle(still, *op(K::always, 1, 2, nullptr, op(K::until, 0, 1, constant(false), constant(true)))));
    EXPECT_FALSE(oracle(still, *op(K::until, 2, 2, op(K::eventually, 1, 1, nullptr, atom(1, 1, 2)), constant(true))));
    EXPECT_TRUE(oracle(still, *op(K::until, 1, 1, op(K::eventually, 1, 1, nullptr, atom(1, 1, 2)), constant(true))));
    auto between = std::make_shared<Formula>();
    between->atom.kind = Predicate::conjunction;
    between->atom.operands = {atom(1, 2, 2)->atom, atom(1, 0, 3)->atom};
    EXPECT_FALSE(oracle(still, *op(K::eventually, 0, 3, nullptr, op(K::until, 1, 1, between, constant(true)))));
    // A at 0, then B at 0 (an edge at 0): (<>[0,1] x > 5) U[0,0] P.L1 holds (q at 0 itself).
    const Chain edgeAtZero{{0, 100, 100}, {0, 0, 0}};
    auto inL1 = std::make_shared<Formula>();
    inL1->atom.first = -1;
    inL1->atom.location = 1;
    EXPECT_TRUE(oracle(edgeAtZero, *op(K::until, 0, 0, op(K::eventually, 0, 1, nullptr, atom(1, 2, 5)), inL1)));
    EXPECT_FALSE(oracle(edgeAtZero, *op(K::until, 0, 2, op(K::eventually, 0, 1, nullptr, atom(1, 2, 5)), atom(1, 3, 1))));
}

} // namespace nested_mitl_differential
