// Queries that name deadlock, anywhere in their formula, are checked with the deadlock
// predicate; queries that do not, without one. Verdicts derived by hand on a model whose
// only deadlock is its last location.

#include "verifier/checker/checker_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace deadlock_query_test {

// a (x <= 5) -> b when x >= 3; b has no edge: every state of b, and only those, deadlock.
const char* const model = R"(
clock x;

process P() {
    state a { x <= 5 }, b;
    init a;
    trans
        a -> b { guard x >= 3; };
}

system P;
)";

TEST(DeadlockQueries, DeadlockAnywhereInTheFormulaIsEvaluated)
{
    struct Case
    {
        const char* query;
        bool holds;
    };
    const Case cases[] = {
        {"E<> deadlock", true},
        {"A[] not deadlock", false},
        {"E<> P.b && deadlock", true},
        {"E<> P.a && deadlock", false},
        {"A[] (deadlock imply P.b)", true},
        {"A[] (P.b imply deadlock)", true},
        {"E<> forall (i : int[0,1]) deadlock", true},
        {"E<> exists (i : int[0,1]) (P.a && deadlock)", false},
        {"A[] x <= 5 || deadlock", true},
        // No deadlock in the formula: checked without the predicate.
        {"E<> x > 100", true},
        {"A[] x <= 5", false},
        {"E<> P.b", true},
    };
    checker_testing::Checked checked(model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const checker_testing::Outcome outcome = checked.check(c.query);
        EXPECT_EQ(outcome.status, c.holds ? QUERY_SATISFIED : QUERY_UNSATISFIED) << checked.lastError();
    }
}

} // namespace deadlock_query_test
