// X reads the steps of the run, which are the run's own whatever the rest of the formula: so
// on one run, A && B holds exactly when A and B hold, and A || B when either does. Checked on
// generated models whose one run is forced by invariants and guards (edges at integer moments,
// resets of some clocks, x at rate 0, 1/2, 1 or 2, a last location where nothing happens any
// more), with generated formulas A and B of X, <>, [], U, R, && and || inside each other with
// point windows and windows, and atoms over clocks and locations that cut the run's delays at
// their own moments. Every run is the same, so each of Pr(A), Pr(B), Pr(A && B) and
// Pr(A || B) is 0 or 1, and the last two must be the conjunction and the disjunction of the
// first two.

#include "smc/predicate_oracle_test_util.h"
#include "smc/smc_test_util.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"
#include "verifier/checker/checker_test_util.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace mitl_next_laws {

using smc_testing::pick;
using Predicate = smc_testing::OraclePredicate;  ///< clocks 0 t, 1 x, 2 y; locations 0..3 P.L0..P.L3

Predicate randomAtom(std::mt19937& random)
{
    Predicate n;
    if (pick(random, 5) == 0) {
        n.first = -1;
        n.location = pick(random, 4);
        return n;
    }
    n.first = pick(random, 3);
    n.op = pick(random, 6);
    n.bound = 1 + pick(random, 6);
    return n;
}

/** A formula of `depth` levels of operators. point: it is asked at single moments only, where
 * X may stand (X asked at every moment of a stretch of time has no single next step, and an
 * operator asked so below an X has no signal either). */
std::string randomFormula(std::mt19937& random, int depth, bool point, bool underNext = false)
{
    if (depth == 0 || (underNext && !point))
        return "(" + smc_testing::chainPredicateText(
                         smc_testing::randomOraclePredicate(random, 1 + pick(random, 2), randomAtom)) +
               ")";
    const int kind = pick(random, point ? 8 : 5);
    if (kind >= 5)
        return "(X " + randomFormula(random, depth - 1, true, true) + ")";
    if (kind == 4) {
        const char* op = pick(random, 2) == 0 ? " && " : " || ";
        return "(" + randomFormula(random, depth - 1, point, underNext) + op +
               randomFormula(random, pick(random, depth), point, underNext) + ")";
    }
    const int lower = pick(random, 3);
    const int upper = pick(random, 2) == 0 ? lower : lower + 1 + pick(random, 2);
    const std::string w = "[" + std::to_string(lower) + "," + std::to_string(upper) + "] ";
    const std::string right = randomFormula(random, depth - 1, point && lower == upper, underNext);
    switch (kind) {
    case 0: return "(<>" + w + right + ")";
    case 1: return "([]" + w + right + ")";
    default: {
        const std::string left = randomFormula(random, pick(random, depth), false, underNext);
        return "(" + left + (kind == 2 ? " U" : " R") + w + right + ")";
    }
    }
}

/** The share of runs that satisfied the query: 1 or 0 when all agree, nothing otherwise. */
std::optional<bool> verdict(smc_testing::Model& model, const std::string& query, uint32_t seed)
{
    SCOPED_TRACE(query);
    const checker_testing::Outcome out = model.run(query, seed);
    EXPECT_TRUE(out.job) << out.message;
    if (!out.job)
        return std::nullopt;
    const ConfidenceInterval& ci = out.job->estimate;
    if (ci.upper == 1.0 && ci.lower > 0.5)
        return true;
    if (ci.lower == 0.0 && ci.upper < 0.5)
        return false;
    ADD_FAILURE() << "the runs disagree: [" << ci.lower << ", " << ci.upper << "]";
    return std::nullopt;
}

TEST(MitlNextLaws, conjunction_and_disjunction_hold_run_by_run)
{
    VerificationOptions options = smc_testing::smcOptions();
    // Every run is the same: 80 runs tell 0 from 1 at once.
    options.smc.alpha = 0.0001;
    options.smc.epsilon = 0.25;
    std::mt19937 random(20261216);
    static const char* const rates[] = {"0", "0.5", "1", "2"};
    int wrong = 0;
    for (int round = 0; round < 30; ++round) {
        int moments[3], resets[3];
        // Often a long first delay (nothing happens before 30) or none after the last edge.
        moments[0] = pick(random, 3) == 0 ? 30 : pick(random, 3);
        moments[1] = moments[0] + pick(random, 3);
        moments[2] = moments[1] + (pick(random, 3) == 0 ? 20 : pick(random, 3));
        for (int& r : resets)
            r = pick(random, 4);
        // P moves L0 -> L1 -> L2 -> L3 at the moments; nothing happens in L3 any more.
        const std::string model_text = smc_testing::chainWithRateText(moments, resets, rates[pick(random, 4)]);
        smc_testing::Model model(model_text, options);
        SCOPED_TRACE("round " + std::to_string(round) + "\n" + model_text);
        for (int k = 0; k < 8; ++k) {
            const std::string a = randomFormula(random, 1 + pick(random, 3), true);
            const std::string b = randomFormula(random, 1 + pick(random, 3), true);
            SCOPED_TRACE("A = " + a + "\nB = " + b);
            const uint32_t seed = 900 + static_cast<uint32_t>(round);
            const auto va = verdict(model, "Pr" + a, seed), vb = verdict(model, "Pr" + b, seed);
            const auto both = verdict(model, "Pr(" + a + " && " + b + ")", seed);
            const auto either = verdict(model, "Pr(" + a + " || " + b + ")", seed);
            if (!va || !vb || !both || !either) {
                ++wrong;
                continue;
            }
            EXPECT_EQ(*both, *va && *vb) << "A " << *va << ", B " << *vb;
            EXPECT_EQ(*either, *va || *vb) << "A " << *va << ", B " << *vb;
            wrong += *both == (*va && *vb) && *either == (*va || *vb) ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace mitl_next_laws
