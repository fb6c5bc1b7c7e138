// The MITL checker: run counts of the precision options, estimates of simple
// formulas on tiny models against probabilities derived by hand (tolerances from
// the number of runs), formulas whose verdict depends on what happens inside a
// long delay (interval bounds and clock atoms), witness runs, interruption and
// the model checker's launcher.

#include "smc/proba_mitl.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "base/random_generator.h"
#include "pipeline/keys.h"
#include "simulation/concrete_trace.h"
#include "simulation/statistical_parameters.h"
#include "smc/checker_stage_test_util.h"
#include "smc/registration.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/stop_sinks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using value_testing::Model;

/** The MITL stage over a compiled query, given its formula and configured at every check. */
struct MitlStage : smc_testing::CheckerStage<smc::ProbaMitl, BasicJob>
{
    MitlStage(const std::string& text, const std::string& query): CheckerStage(text, query, true)
    {
        configureEachCheck = true;
    }

    double estimate() const { return static_cast<double>(job->successes) / static_cast<double>(job->runs); }
};

/** Four standard deviations of a share estimated from n runs (at most 1/2 each). */
double tolerance(uint64_t n) { return 4 * std::sqrt(0.25 / static_cast<double>(n)); }

TEST(ProbaMitl, run_counts_follow_the_chernoff_hoeffding_bound)
{
    struct Case
    {
        double alpha, epsilon;
        uint64_t runs;
    } cases[] = {{0.05, 0.05, 738}, {0.01, 0.05, 1060}, {0.05, 0.01, 18445}, {0.1, 0.1, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runs);
        // By hand: ceil(ln(2 / alpha) / (2 epsilon^2)).
        EXPECT_EQ(smc::mitlRunCount(c.alpha, c.epsilon), c.runs);
    }
    for (double bad : {0.0, 1.0, -0.5, std::nan("")}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(smc::mitlRunCount(bad, 0.05), RuntimeException);
        EXPECT_THROW(smc::mitlRunCount(0.05, bad), RuntimeException);
    }
    // Counts past 2^64 cannot be planned: ln(40) / (2 * 1e-20) is about 1.8e20, and
    // ln(40) / (2 * 9e-20) about 2.05e19, both refused naming the options; 1e-9 asks for about
    // 1.844e18 runs, which fits.
    for (double tiny : {1e-10, 3e-10, 1e-99}) {
        SCOPED_TRACE(tiny);
        try {
            smc::mitlRunCount(0.05, tiny);
            ADD_FAILURE() << "no refusal";
        } catch (const RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find("--epsilon"), std::string::npos) << e.what();
        }
    }
    EXPECT_NEAR(static_cast<double>(smc::mitlRunCount(0.05, 1e-9)), std::log(40.0) / 2e-18, 1e6);
}

// x is reset once, at a time uniform on [0, 4]; B is entered then.
const char* const mitl_one_reset = R"(
clock x;
process P() { state A { x <= 4 }, B; init A; trans A -> B { guard x >= 0; assign x = 0; }; }
system P;
)";

// A coin: heads or tails with probability 1/2 each at time 1, then nothing moves.
const char* const mitl_coin = R"(
int heads = 0;
int tails = 0;
clock x;
process P() {
  state A { x <= 1 }, H, T;
  init A;
  trans A -> H { guard x >= 1; assign heads = 1; },
        A -> T { guard x >= 1; assign tails = 1; };
}
system P;
)";

TEST(ProbaMitl, estimates_agree_with_hand_derived_probabilities)
{
    struct Case
    {
        const char* model;
        const char* query;
        double probability;  ///< by hand
    } cases[] = {
        // B within [0, 1]: the uniform reset time lies below 1 with probability 1/4.
        {mitl_one_reset, "Pr (<>[0,1] P.B)", 0.25},
        // A stays for at least 3 time units: reset time above 3, probability 1/4.
        {mitl_one_reset, "Pr ([][0,3] P.A)", 0.25},
        {mitl_coin, "Pr (<>[0,2] heads == 1)", 0.5},
        // heads and tails exclude each other.
        {mitl_coin, "Pr ((<>[0,2] heads == 1) && (<>[0,2] tails == 1))", 0.0},
        {mitl_coin, "Pr ((<>[0,2] heads == 1) || (<>[0,2] tails == 1))", 1.0},
        // The coin falls at exactly 1: nothing is decided in [0, 0.5].
        {mitl_coin, "Pr (<>[0,0] heads == 1)", 0.0},
        // The second evaluation point is after the coin's transition (the first is before
        // the first delay).
        {mitl_coin, "Pr (X P.A)", 0.0},
        {mitl_coin, "Pr (X (heads == 1 || tails == 1))", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        MitlStage s(c.model, c.query);
        EXPECT_TRUE(s.check(7));
        EXPECT_EQ(s.job->runs, 738u);
        EXPECT_EQ(s.feedback, "(738 runs) ");
        EXPECT_NEAR(s.estimate(), c.probability, tolerance(s.job->runs));
        EXPECT_LE(s.job->estimate.lower, s.estimate());
        EXPECT_GE(s.job->estimate.upper, s.estimate());
    }
}

// p and q hold from the start; after 100 time units q becomes false (or, in the
// second model, q only becomes true at time `late`).
const char* const long_delay = R"(
int p = 1;
int q = 1;
clock x;
process P() { state A { x <= 100 }, B; init A; trans A -> B { guard x >= 100; assign q = 0; }; }
system P;
)";

std::string late_right(int late)
{
    const std::string l = std::to_string(late);
    return "int p = 1;\nint q = 0;\nclock x;\nprocess P() { state A { x <= " + l + " }, B; init A; trans A -> B { guard x >= " +
           l + "; assign q = 1; }; }\nsystem P;\n";
}

TEST(ProbaMitl, until_whose_interval_lies_inside_one_long_delay)
{
    // By hand: p holds on [0, 2) and q at 2, so p U[2,5] q holds on every run; the only
    // delay of the run (100) spans the whole interval.
    MitlStage a(long_delay, "Pr (p U[2,5] q)");
    a.check();
    EXPECT_EQ(a.job->successes, a.job->runs);
    // q becomes true at 3, inside [2, 5]: true; at 6, after the interval: false; at 5,
    // the closed end of the interval: true.
    struct Case
    {
        int late;
        bool holds;
    } cases[] = {{3, true}, {6, false}, {5, true}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late);
        MitlStage s(late_right(c.late), "Pr (p U[2,5] q)");
        s.check();
        EXPECT_EQ(s.job->successes, c.holds ? s.job->runs : 0u);
    }
}

// c counts rounds of two time units: c == k on [2k, 2k + 2) while c < 3; at time 8 the
// run goes to B, resetting x, and stays there for ever with c == 3 (x == t - 8 from then
// on).
const char* const ticks = R"(
int c = 0;
clock x;
process P() {
  state A { x <= 2 }, B;
  init A;
  trans A -> A { guard x >= 2 && c < 3; assign c = c + 1, x = 0; },
        A -> B { guard x >= 2 && c == 3; assign x = 0; };
}
system P;
)";

// Until intervals that open or close only after several evaluation points: by then the
// bounds must have moved by the time already passed (and a later delay is cut where the
// moved bound lies). Verdicts by hand from c(t) and x(t) above; every bound is odd, so
// none falls on a moment where c changes.
const struct
{
    const char* query;
    bool holds;
} elapsed_cases[] = {
    {"Pr (true U[0,5] (c == 3))", false}, // c == 3 from 6 on
    {"Pr (true U[5,7] (c == 2))", true},  // c == 2 at 5
    {"Pr (true U[7,9] (c == 2))", false}, // c == 2 on [4, 6) only
    {"Pr (true U[0,7] (c == 3))", true},
    {"Pr ((c < 3) U[5,7] (c == 3))", true},  // c < 3 on [0, 6), c == 3 at 6
    {"Pr ((c < 2) U[5,7] (c == 3))", false}, // c < 2 fails at 4, before c == 3
    {"Pr ((c < 2) U[3,5] (c == 2))", true},  // c == 2 at 4
    {"Pr (<>[3,3] c == 1)", true},
    {"Pr (<>[3,3] c == 2)", false},
    {"Pr ([][3,7] (c >= 1 && c <= 3))", true},
    {"Pr ([][3,7] c <= 2)", false}, // c == 3 at 6
    // In B (from time 8) x == t - 8 during one endless delay.
    {"Pr (<>[11,13] x >= 4)", true}, // from 12 on
    {"Pr (<>[9,11] x >= 4)", false}, // x <= 3 until 11
    {"Pr ((c == 3 || x <= 2) U[13,15] x > 6)", true},
    {"Pr (true U[12,13] x > 6)", false}, // x <= 5 until 13
    {"Pr ([][9,12] (c == 3 && P.B))", true},
};

TEST(ProbaMitl, until_bounds_move_with_the_time_already_passed)
{
    for (const auto& c : elapsed_cases) {
        SCOPED_TRACE(c.query);
        MitlStage s(ticks, c.query);
        s.params.alpha = 0.1;
        s.params.epsilon = 0.1;
        s.check();
        EXPECT_EQ(s.job->runs, 150u);
        EXPECT_EQ(s.job->successes, c.holds ? 150u : 0u);
    }
}

// A clock that runs alone for 100 time units.
const char* const lone_clock = R"(
clock x;
process P() { state A { x <= 100 }, B; init A; trans A -> B { guard x >= 100; }; }
system P;
)";

TEST(ProbaMitl, clock_atoms_are_observed_inside_a_delay)
{
    // By hand: 3 <= x <= 4 holds on [3, 4], inside [0, 10]: always; x < 3 fails from 3 on.
    struct Case
    {
        const char* query;
        bool holds;
    } cases[] = {
        {"Pr (<>[0,10] (x >= 3 && x <= 4))", true},
        {"Pr ([][0,10] x < 3)", false},
        {"Pr ([][0,2] x < 3)", true},
        {"Pr ((x < 3) U[0,10] (x >= 3 && x <= 4))", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        MitlStage s(lone_clock, c.query);
        s.params.alpha = 0.1;
        s.params.epsilon = 0.1;
        s.check();
        EXPECT_EQ(s.job->runs, 150u);
        EXPECT_EQ(s.job->successes, c.holds ? 150u : 0u);
    }
}

// Next operators read where the run's next step starts: after the next transition, or after
// the next delay the monitor cuts. A run whose last delay never ends goes on passing time, so
// its next step exists. The state after a transition and the state before the delay that
// follows it are one step; the end of a delay with a transition there is not a step of its own.

// One location, no invariant, no edge: x grows for ever and nothing else happens.
const char* const still_run = "clock x; process P() { state A; init A; } system P;";
// A at [0, 1], then B for ever, entered at x = 1.
const char* const one_edge = R"(
clock x;
process P() { state A { x <= 1 }, B; init A; trans A -> B { guard x >= 1; }; }
system P;
)";
// A at [0, 1], then the committed C and B at the same moment 1, then B for ever.
const char* const committed_between = R"(
clock x;
process P() { state A { x <= 1 }, C, B; commit C; init A; trans A -> C { guard x >= 1; }, C -> B { }; }
system P;
)";

TEST(ProbaMitl, next_reads_the_next_step_also_where_nothing_happens_any_more)
{
    struct Case
    {
        const char* model;
        const char* query;
        bool holds;  ///< by hand; every run is the same
    } cases[] = {
        // Time passes for ever in A: the next step is A later on, where true holds, false does
        // not, x > 0 holds and x == 0 does not (X p and X !p never agree).
        {still_run, "Pr (X (true))", true},
        {still_run, "Pr (X (false))", false},
        {still_run, "Pr (X P.A)", true},
        {still_run, "Pr (X !P.A)", false},
        {still_run, "Pr (X (x > 0))", true},
        {still_run, "Pr (X (x == 0))", false},
        {still_run, "Pr (X (X (true)))", true},
        // Asked at 2 (where the monitor cuts the delay for the window): the next step lies after 2.
        {still_run, "Pr (<>[2,2] (X (true)))", true},
        {still_run, "Pr (<>[2,2] (X (x > 2)))", true},
        {still_run, "Pr (<>[2,2] (X (x == 2)))", false},
        // Beside a nested operator (judged by its signal): the same.
        {still_run, "Pr ((X (true)) && (<>[0,1] ([][0,1] (x >= 0))))", true},
        {still_run, "Pr ((X (false)) || (<>[0,1] ([][0,1] (x < 0))))", false},
        // One edge at 1: the next step is B, and the one after it B later on.
        {one_edge, "Pr (X P.B)", true},
        {one_edge, "Pr (X P.A)", false},
        {one_edge, "Pr (X (x == 1))", true},
        {one_edge, "Pr (X (X P.B))", true},
        {one_edge, "Pr (X (X P.A))", false},
        // At 1 the run is in A (whose next step is B), then in B (whose next step is B later).
        {one_edge, "Pr ([][1,1] (X P.B))", true},
        {one_edge, "Pr (<>[2,2] (X P.B))", true},
        // Through the committed C: the steps are A, C, B.
        {committed_between, "Pr (X P.C)", true},
        {committed_between, "Pr (X (X P.B))", true},
        {committed_between, "Pr (X (X P.C))", false},
        {committed_between, "Pr (X (X (X P.B)))", true},
        // At 1: A (next C), C (next B), B (next B later): X P.C holds in A only, X P.A nowhere.
        {committed_between, "Pr (<>[1,1] (X P.C))", true},
        {committed_between, "Pr ([][1,1] (X P.C))", false},
        {committed_between, "Pr (<>[1,1] (X P.A))", false},
        {committed_between, "Pr ((X (X P.B)) && (<>[0,1] ([][0,1] (x >= 0))))", true},
        {committed_between, "Pr ((X (X P.C)) || (<>[0,1] ([][0,1] (x < 0))))", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        MitlStage s(c.model, c.query);
        s.params.alpha = 0.1;
        s.params.epsilon = 0.1;
        EXPECT_TRUE(s.check(7));
        EXPECT_EQ(s.job->runs, 150u);
        EXPECT_EQ(s.job->successes, c.holds ? 150u : 0u);
    }
}

// The same next steps when the formula also holds a nested operator, whose monitor records the
// run and judges it later: the run's steps are its own (the still run's one unit each from 0,
// the one edge's at 1 and then one unit each), not where the formula or the recording cut its
// delays. N = [][0,2] (<>[0,2] (true)) holds on every run; it keeps the recording one to two
// units behind, so that its stretches from 2 to 4 and from 4 to 6 hold the moments 3 and 5
// inside, and its windows cut the run at 2 and 4: the formula alone and beside N read the same.
TEST(ProbaMitl, next_beside_a_nested_operator_reads_the_same_steps)
{
    const std::string nested = " && ([][0,2] (<>[0,2] (true)))";
    struct Case
    {
        const char* model;
        const char* formula;
        bool holds;  ///< by hand, for the formula alone and for the formula && N
    } cases[] = {
        // Still run: X met at 3 reads the step at 4, whatever its operand's atoms.
        {still_run, "<>[3,3] (X (x <= 4))", true},
        {still_run, "<>[3,3] (X (x < 5))", true},
        {still_run, "<>[3,3] (X (x >= 5))", false},
        {still_run, "<>[3,3] (X (x > 3))", true},
        {still_run, "<>[3,3] (X (x == 3))", false},
        // The step after it is at 5.
        {still_run, "<>[3,3] (X (X (x >= 6)))", false},
        {still_run, "<>[3,3] (X (X (x < 6)))", true},
        {still_run, "<>[3,3] (X (X (x == 5)))", true},
        {still_run, "<>[3,3] (X (X (x <= 4)))", false},
        // Met at 2, the moment the recording's first stretch ends: the next step is at 3.
        {still_run, "<>[2,2] (X (x <= 3))", true},
        {still_run, "<>[2,2] (X (x < 3))", false},
        {still_run, "<>[2,2] (X (x >= 5))", false},
        {still_run, "<>[2,2] (X (x < 5))", true},
        // One edge at 1 (x keeps running in B): from 4 the next step is at 5.
        {one_edge, "<>[4,4] (X (x <= 5))", true},
        {one_edge, "<>[4,4] (X (x < 6))", true},
        {one_edge, "<>[4,4] (X (x < 5))", false},
        {one_edge, "<>[4,4] (X P.B)", true},
        {one_edge, "<>[1,1] (X (P.B && x <= 2))", true},
    };
    for (const auto& c : cases) {
        for (const std::string& query :
             {std::string("Pr (") + c.formula + ")", std::string("Pr ((") + c.formula + ")" + nested + ")"}) {
            SCOPED_TRACE(query);
            MitlStage s(c.model, query);
            s.params.alpha = 0.1;
            s.params.epsilon = 0.1;
            EXPECT_TRUE(s.check(7));
            EXPECT_EQ(s.job->runs, 150u);
            EXPECT_EQ(s.job->successes, c.holds ? 150u : 0u);
        }
    }
}

// The same question over a grid: X, or X twice, met at a point window's moment, reading an atom
// of x at each of its bounds near there. A run without a nested operator is judged step by step
// as it goes (the rule the cases above check by hand); beside nested operators that hold on
// every run, whose recordings and windows cut the run elsewhere (every unit, every two units,
// or not at all), the answer is the same at every window moment: the steps are the run's.
TEST(ProbaMitl, next_beside_nested_operators_agrees_with_the_formula_alone)
{
    const char* const nestedTrue[] = {
        "([][0,2] (<>[0,2] (true)))",
        "([][0,1] (<>[0,1] (true)))",
        "(<>[0,3] ([][0,1] (x >= 0)))",
    };
    const char* const models[] = {still_run, one_edge};
    int compared = 0;
    for (const char* model : models) {
        for (int a = 0; a <= 5; ++a) {
            for (int c = a; c <= a + 3; ++c) {
                for (const char* op : {"<=", "<", ">="}) {
                    for (int depth = 1; depth <= 2; ++depth) {
                        std::string body = "(x " + std::string(op) + " " + std::to_string(c) + ")";
                        for (int d = 0; d < depth; ++d)
                            body = "(X " + body + ")";
                        const std::string formula = "(<>[" + std::to_string(a) + "," + std::to_string(a) + "] " + body + ")";
                        auto successes = [&](const std::string& query) {
                            MitlStage s(model, query);
                            s.params.alpha = 0.1;
                            s.params.epsilon = 0.3;
                            EXPECT_TRUE(s.check(7));
                            return s.job->successes == s.job->runs ? 1 : s.job->successes == 0 ? 0 : -1;
                        };
                        const int alone = successes("Pr " + formula);
                        SCOPED_TRACE(formula);
                        ASSERT_NE(alone, -1);
                        for (const char* n : nestedTrue) {
                            SCOPED_TRACE(n);
                            EXPECT_EQ(successes("Pr (" + formula + " && " + n + ")"), alone);
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    // Per model, atom and depth: 6 window moments for each of the three.
    EXPECT_EQ(compared, 2 * 4 * 3 * 2 * 6 * 3);
}

TEST(MitlMonitor, delays_are_cut_where_a_clock_atom_changes_or_an_interval_bound_lies)
{
    struct Case
    {
        const char* query;
        double clock;
        double cut;  ///< by hand, for a proposed delay of 100 with x at rate 1
    } cases[] = {
        {"Pr (<>[0,10] (x >= 3 && x <= 4))", 0, 3},          // becomes true at 3
        {"Pr (<>[0,10] (x > 3 && x <= 4))", 0, 3},           // true from 3 on (open): the stretch starts there
        {"Pr (<>[0,10] x == 3)", 0, 3},                      // true at 3 only
        {"Pr (<>[0,10] x == 3)", 3, 10},                     // false from now on: the interval's end
        {"Pr (<>[0,10] (x == 3 || x == 5))", 4, 1},          // the second point
        {"Pr (<>[0,10] (x < 3))", 1, 2},                     // false at 3
        {"Pr (<>[0,10] (x >= 3 && x <= 4))", 3.5, 0.5},      // false after 4
        {"Pr (<>[0,10] x > 200)", 0, 10},                   // the interval's end
        {"Pr (p U[2,5] q)", 0, 2},                          // the interval's start
        {"Pr (X (p U[2,5] q))", 0, 100},                    // about the next point only
    };
    Model model("int p = 1; int q = 1; clock x; process P() { state A; init A; } system P;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        SCOPED_TRACE(c.clock);
        auto job = model.compile(c.query);
        ASSERT_TRUE(job);
        smc::MitlMonitor monitor(model.sharedSystem(), std::dynamic_pointer_cast<MitlExpr>(job->getArgument(0)));
        auto state = model.initialState();
        state->clockValues()[model.clock("x")] = c.clock;
        const std::vector<double> rates(model.system().clockCount() + 1, 1.0);
        EXPECT_NEAR(monitor.cutDelay(*state, rates, 100), c.cut, 1e-9);
    }
}

// Formulas built by hand, past the query checks: the monitor judges the nested operators and
// quantifiers that it computes as signals, and refuses the next operators and the nested
// operators beside one that a moment inside a stretch of time would ask, rather than progress
// them with a window placed at the stretch's start.
TEST(MitlMonitor, refuses_what_a_moment_inside_a_stretch_cannot_read)
{
    Model model("int p = 1; int q = 1; clock x; process P() { state A; init A; } system P;");
    const MitlPtr t = mitlTrue(), f = mitlFalse();
    auto until = [](MitlPtr l, MitlPtr r, double a, double b) { return std::make_shared<MitlUntil>(l, r, a, b); };
    auto next = [](MitlPtr operand) { return std::make_shared<MitlNext>(operand); };
    const std::shared_ptr<Variable> bound = model.system().addIntVariable("EXISTS", -1, 100, -1, true);
    auto exists = [&bound](MitlPtr body) { return std::make_shared<MitlExists>(bound, body, 0); };
    const MitlPtr nested = until(f, t, 0, 1);
    const struct
    {
        const char* shape;
        MitlPtr formula;
        bool refused;
        size_t nestedNodes;
    } cases[] = {
        {"<>[1,2] (false U[0,1] true)", until(t, nested, 1, 2), false, 1},
        {"<>[1,2] exists (false U[0,1] true)", until(t, exists(nested), 1, 2), false, 1},
        {"exists (<>[1,2] (false U[0,1] true))", exists(until(t, nested, 1, 2)), false, 1},
        {"X (<>[1,1] true)", next(until(t, t, 1, 1)), false, 0},
        {"<>[1,1] (X (false U[0,1] true))", until(t, next(nested), 1, 1), false, 0},
        {"<>[1,2] (X true)", until(t, next(t), 1, 2), true, 0},
        {"(X true) U[1,1] true", until(next(t), t, 1, 1), true, 0},
        {"X (<>[1,2] (false U[0,1] true))", next(until(t, nested, 1, 2)), true, 0},
        {"<>[1,2] (false U[0,1] (X true))", until(t, until(f, next(t), 0, 1), 1, 2), true, 0},
        {"<>[1,2] exists (X true)", until(t, exists(next(t)), 1, 2), true, 0},
        {"exists ((X true) && <>[1,2] (false U[0,1] true))",
         exists(std::make_shared<MitlConj>(next(t), until(t, nested, 1, 2))), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(mitlUnjudged(*c.formula).node != nullptr, c.refused);
        if (c.refused) {
            EXPECT_THROW(smc::MitlMonitor(model.sharedSystem(), c.formula), QueryError);
        } else {
            EXPECT_EQ(mitlNestedNodes(*c.formula).size(), c.nestedNodes);
            EXPECT_NO_THROW(smc::MitlMonitor(model.sharedSystem(), c.formula));
        }
    }
}

TEST(ProbaMitl, witness_holds_the_whole_accepted_run)
{
    for (uint8_t option : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(option));
        MitlStage s(mitl_coin, "Pr (<>[0,2] heads == 1)");
        s.traceOption = option;
        s.check(3);
        ConcreteTrace* witness = s.job->getWitnessRun();
        ASSERT_NE(witness, nullptr);
        ASSERT_GT(witness->size(), 0u);
        ConcreteState last(witness->lastState());
        EXPECT_EQ(last.intValues[s.model.slot("heads")], 1);
    }
    MitlStage none(mitl_coin, "Pr (<>[0,2] heads == 1)");
    none.check(3);
    EXPECT_EQ(none.job->getWitnessRun(), nullptr);
}

TEST(ProbaMitl, acceptance_time_is_the_end_of_the_deciding_delay)
{
    // The atom holds at the first point, so the formula is decided before the first delay;
    // the run ends after that delay, which the coin makes last exactly 1 (not 0).
    MitlStage s(mitl_coin, "Pr (<>[0,2] x >= 0)");
    s.check();
    EXPECT_EQ(s.job->successes, 738u);
    ASSERT_EQ(s.job->histogram.sample.size(), 738u);
    for (double t : s.job->histogram.sample)
        ASSERT_DOUBLE_EQ(t, 1.0);
    EXPECT_EQ(s.job->histogram.label, "run duration in time");
}

TEST(ProbaMitl, stop_before_the_check_makes_no_run)
{
    MitlStage s(mitl_coin, "Pr (<>[0,2] heads == 1)");
    s.configure();
    static char message[] = "stopped";
    s.checker.setProperty(pipeline::key::STOP, message);
    EXPECT_TRUE(s.check());
    EXPECT_EQ(s.job->runs, 0u);
    EXPECT_EQ(s.feedback, "(0 runs) ");
    EXPECT_EQ(s.checker.getStatistic(3), 738);
}

/** A file of tests/models/smc/mitl/, which the end-to-end tests read too. */
std::string mitlFile(const std::string& name)
{
    // The test programs run with VELTRA_TEST_DATA naming tests/; a manual run finds the file
    // from the build folder (__FILE__ is relative to it) or from the source root.
    std::filesystem::path models = "tests/models";
    if (const char* data = std::getenv("VELTRA_TEST_DATA"))
        models = std::filesystem::path(data) / "models";
    else if (const auto beside = std::filesystem::path(__FILE__).parent_path() / "../../tests/models";
             std::filesystem::exists(beside))
        models = beside;
    std::ifstream in(models / "smc" / "mitl" / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "tests/models/smc/mitl/" << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The judging of one run's formula ticks the job as it goes, however few steps the run has,
// and a stop met there ends the check at once: the run being judged is not counted. (Before,
// the job was ticked only at the run's steps: the whole formula was judged, run after run,
// before a stop was seen, and the check went on for as many runs as the ticks took.)
// Model: four_instances.xml, C starts D(1) to D(4) at time 0, one edge after the other; the
// instances never move. Formula: nested_quantifiers.txt, quantifiers over D nested eleven deep,
// alternating, each holding a timed operator over the next (so each is a nested node judged
// over the run), around an atom over all their names.
TEST(ProbaMitl, the_judging_of_a_run_ticks_the_job_and_a_stop_ends_it)
{
    smc_testing::CheckerStage<smc::ProbaMitl> s(mitlFile("four_instances.xml"), mitlFile("nested_quantifiers.txt"), true);
    s.configureEachCheck = true;
    s.silent = false;
    s.configure();
    uint64_t stoppedAt = 0;
    s.job->onTick = [&](uint64_t n) {
        if (n == 300) {
            s.stop();
            stoppedAt = n;
        }
    };
    EXPECT_TRUE(s.check());
    EXPECT_EQ(stoppedAt, 300u);
    EXPECT_EQ(s.job->runs, 0u) << "the stop came inside the first run's judging";
    EXPECT_EQ(s.job->ticks, 300u) << "nothing ran after the stop";
    EXPECT_EQ(s.feedback, "(0 runs) ");
}

TEST(ProbaMitl, model_checker_answers_an_mitl_query)
{
    smc::registerStatisticalEngines();
    Model m(mitl_coin);
    base::RandomGenerator::setSeed(11);
    checker_testing::Outcome out = m.checked.check("Pr (<>[0,2] heads == 1)");
    ASSERT_TRUE(out.job);
    EXPECT_EQ(out.job->runs, 738u);
    EXPECT_NEAR(static_cast<double>(out.job->successes) / 738, 0.5, tolerance(738));
    EXPECT_EQ(out.status, QUERY_SATISFIED);
    EXPECT_EQ(out.message.rfind("(738 runs) ", 0), 0u) << out.message;
}

} // namespace
