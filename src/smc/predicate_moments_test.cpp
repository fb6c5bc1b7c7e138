// Runs meet a state predicate at the first moment it holds, whatever its form: random
// predicates over three clocks and two processes' locations (points, windows, strict and
// non-strict ends, differences, ||, && and !), each written in several equivalent ways
// (grouping, order, De Morgan), estimated by Pr[<=5](<> ...) and by MITL, and judged
// against the probability the test computes exactly from the model's known delays.
//
// The model: x is never reset, so it is the time t. P leaves A for B at a time U uniform
// over [0, 4] (invariant x <= 4, no guard) and resets y there; Q leaves C for D at time 1
// exactly and resets z. So at time t: y = t before U and t - U from U on, z = t before 1
// and t - 1 from 1 on; at U and at 1 the run shows both the state before the edge and the
// one after it. Every bound is an integer and every clock runs at rate 1, so whether a run
// meets a predicate changes with U only at multiples of 1/16 at most (in fact at integers):
// the exact probability is the mean of the verdicts at the middles of the 64 cells of
// width 1/16 (checked: the quarters of each cell agree), each verdict found on a grid of
// 1/128 in t that holds U, 1, every moment a bound is crossed and a moment between any
// two of them.

#include "smc/predicate_context.h"
#include "smc/predicate_oracle_test_util.h"
#include "smc/smc_test_util.h"
#include "smc/value_test_util.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"
#include "verifier/checker/checker_test_util.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Judging a query's predicate at a point of a run reads the clocks and leaves them as they are:
// a non-strict bound missed by less than the clock tests' tolerance (1e-9 of the clock's value)
// holds, but the clock stays where the run put it. Moved onto the bound, it would lose its
// difference to the clocks beside it (x = 3 - 2.1e-9 moved onto 3 while y, equal to it, stays),
// and a strategy's zones, which hold differences exactly, would no longer hold the run.
TEST(PredicateEvalContext, JudgingABoundLeavesTheRunsClocksWhereTheyAre)
{
    value_testing::Model model("clock x, y;\nprocess P() { state A; init A; }\nsystem P;");
    struct Case
    {
        const char* name;
        double x;
        int32_t i, j;  ///< the bound x_i - x_j <= bound (clock 0 is the reference)
        double bound;
        bool holds;
    };
    const int32_t x = model.clock("x");
    const Case cases[] = {
        // 3 - x <= ... i.e. x >= 3: missed by 2.1e-9, 7e-10 of x: within the tolerance.
        {"x >= 3 a rounding short", 3 - 2.1e-9, 0, x, -3, true},
        // x <= 1 passed by 5e-10, 5e-10 of x: within the tolerance.
        {"x <= 1 a rounding past", 1 + 5e-10, x, 0, 1, true},
        // x >= 3 missed by 1e-8, 3.3e-9 of x: beyond the tolerance.
        {"x >= 3 missed", 3 - 1e-8, 0, x, -3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = model.initialState();
        state->clockValues()[x] = c.x;
        state->clockValues()[model.clock("y")] = c.x;
        smc::PredicateEvalContext context(state.get());
        EXPECT_EQ(context.satisfiesDouble(c.i, c.j, false, c.bound), c.holds);
        EXPECT_EQ(state->clockValues()[x], c.x);
        EXPECT_EQ(state->clockValues()[model.clock("y")], c.x);
    }
}

const char* const model_text = R"(
clock x, y, z;
process P() { state A { x <= 4 }, B; init A; trans A -> B { assign y = 0; }; }
process Q() { state C { x <= 1 }, D; init C; trans C -> D { guard x >= 1; assign z = 0; }; }
system P, Q;
)";

constexpr int time_bound = 5;

using Node = smc_testing::OraclePredicate;  ///< clocks 0 x, 1 y, 2 z; locations 0 P.A, 1 P.B, 2 Q.C, 3 Q.D

struct Valuation
{
    double clocks[3];
    bool inB;  ///< P is in B
    bool inD;  ///< Q is in D
};

bool holds(const Node& n, const Valuation& v)
{
    return smc_testing::oracleHolds(n, v.clocks, [&v](int location) {
        switch (location) {
        case 0: return !v.inB;
        case 1: return v.inB;
        case 2: return !v.inD;
        default: return v.inD;
        }
    });
}

/** Whether the run in which P leaves A at time u meets the predicate within the bound. */
bool meets(const Node& n, double u)
{
    // Three stretches of constant locations, each judged at both ends: the state before an
    // edge and the one after it share their moment.
    const double first = std::min(u, 1.0);
    const double second = std::max(u, 1.0);
    const double starts[3] = {0, first, second};
    const double ends[3] = {first, second, static_cast<double>(time_bound)};
    for (int stretch = 0; stretch < 3; ++stretch) {
        const bool inB = stretch > 0 && u <= starts[stretch];
        const bool inD = stretch > 0 && 1 <= starts[stretch];
        for (double t = starts[stretch]; t <= ends[stretch]; t += 1.0 / 128) {
            const Valuation v{{t, inB ? t - u : t, inD ? t - 1 : t}, inB, inD};
            if (holds(n, v))
                return true;
        }
    }
    return false;
}

double exactProbability(const Node& n)
{
    int count = 0;
    for (int k = 0; k < 64; ++k) {
        const bool middle = meets(n, (2.0 * k + 1) / 32);
        if (meets(n, (4.0 * k + 1) / 64) != middle || meets(n, (4.0 * k + 3) / 64) != middle)
            ADD_FAILURE() << "the verdict changes inside the cell " << k << " / 16";
        count += middle ? 1 : 0;
    }
    return count / 64.0;
}

// ---- texts ------------------------------------------------------------------------------

std::string atomText(const Node& n)
{
    static const char* const clocks[] = {"x", "y", "z"};
    static const char* const locations[] = {"P.A", "P.B", "Q.C", "Q.D"};
    return smc_testing::oracleAtomText(n, clocks, locations);
}

/** The ways of writing a predicate. */
enum class Form {
    plain,      ///< as built, every operation in parentheses
    regrouped,  ///< chains of one operator nested to the right, operands in order
    reversed,   ///< chains of one operator flat (left-nested by the parser), operands reversed
    deMorgan,   ///< a && b as !(!a || !b), a || b as !(!a && !b)
};

void chain(const Node& n, Node::Kind kind, std::vector<const Node*>& out)
{
    if (n.kind == kind) {
        chain(n.operands[0], kind, out);
        chain(n.operands[1], kind, out);
    } else {
        out.push_back(&n);
    }
}

std::string text(const Node& n, Form form)
{
    switch (n.kind) {
    case Node::atom:
        return atomText(n);
    case Node::negation:
        return "!(" + text(n.operands[0], form) + ")";
    case Node::conjunction:
    case Node::disjunction:
        break;
    }
    const bool conjunction = n.kind == Node::conjunction;
    const std::string op = conjunction ? " && " : " || ";
    switch (form) {
    case Form::plain:
        return "(" + text(n.operands[0], form) + op + text(n.operands[1], form) + ")";
    case Form::deMorgan:
        return std::string("!(!(") + text(n.operands[0], form) + (conjunction ? ") || !(" : ") && !(") +
               text(n.operands[1], form) + "))";
    case Form::regrouped:
    case Form::reversed: {
        std::vector<const Node*> operands;
        chain(n, n.kind, operands);
        if (form == Form::reversed) {
            std::string s = "(";
            for (size_t k = operands.size(); k-- > 0;)
                s += "(" + text(*operands[k], form) + ")" + (k > 0 ? op : ")");
            return s;
        }
        std::string s;
        for (size_t k = 0; k + 1 < operands.size(); ++k)
            s += "(" + text(*operands[k], form) + ")" + op + "(";
        s += text(*operands.back(), form);
        return s + std::string(operands.size() - 1, ')');
    }
    }
    return "";
}

Node randomAtom(std::mt19937& random)
{
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Node n;
    const int kind = pick(10);
    if (kind < 2) {
        n.first = -1;
        n.location = pick(4);
        return n;
    }
    n.first = pick(3);
    // Points and windows are what runs step over: == and non-strict ends come often.
    static const int ops[] = {0, 1, 1, 2, 3, 3, 4, 4, 4};
    n.op = ops[pick(9)];
    if (kind < 8) {
        n.bound = pick(time_bound + 1);
    } else {
        n.second = (n.first + 1 + pick(2)) % 3;
        n.bound = pick(4) - 1;
    }
    return n;
}

Node randomPredicate(std::mt19937& random, int atoms)
{
    return smc_testing::randomOraclePredicate(random, atoms, randomAtom);
}

using smc_testing::expectIntervalHolds;

TEST(PredicateMoments, every_writing_of_a_random_predicate_meets_its_exact_probability)
{
    VerificationOptions options = smc_testing::smcOptions();
    // Wide enough that 25 predicates in 5 forms keep the exact value inside every interval.
    options.smc.alpha = 0.001;
    options.smc.epsilon = 0.1;
    smc_testing::Model model(model_text, options);
    std::mt19937 random(71);
    for (int round = 0; round < 25; ++round) {
        const Node predicate = randomPredicate(random, 2 + round % 3);
        const double p = exactProbability(predicate);
        SCOPED_TRACE("round " + std::to_string(round) + ", exact " + std::to_string(p));
        const uint32_t seed = 1000 + static_cast<uint32_t>(round);
        for (Form form : {Form::plain, Form::regrouped, Form::reversed, Form::deMorgan}) {
            const std::string f = text(predicate, form);
            expectIntervalHolds(model, "Pr[<=" + std::to_string(time_bound) + "](<> " + f + ")", p, seed);
        }
        const std::string mitl =
            "Pr(<>[0," + std::to_string(time_bound) + "] (" + text(predicate, Form::plain) + "))";
        expectIntervalHolds(model, mitl, p, seed);
    }
}

} // namespace
