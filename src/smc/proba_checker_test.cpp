// Probability checker, driven through the model checker as a client's query is:
// estimates against probabilities derived by hand (within twice the epsilon of
// the check), the exact stopping counts of the sequential test and of the
// Clopper-Pearson estimation, the texts, the witness runs, the probability log,
// interruption and invalid states.

#include "smc/proba_checker.h"

#include "base/exceptions.h"
#include "base/file_size_limit_test_util.h"
#include "base/planted_links_test_util.h"
#include "model/network/system.h"
#include "simulation/concrete_trace.h"
#include "smc/smc_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SmcModel = smc_testing::Model;

// Exit rate 1: B is entered after an Exp(1) delay; Pr[<=t](<> P.B) = 1 - e^-t.
const char* const exponential = R"(
process P() { state A { ; 1 }, B; init A; trans A -> B { }; }
system P;
)";

// Rates 1 and 3 race; P moves first with probability 1 / (1 + 3).
const char* const race = R"(
process P() { state A { ; 1 }, B; init A; trans A -> B { }; }
process Q() { state A { ; 3 }, B; init A; trans A -> B { }; }
system P, Q;
)";

// The edge is enabled on x in [2, 4] and the invariant forces it by 4: the delay is
// uniform on [2, 4], so B is reached by time 3 with probability 1/2.
const char* const uniform = R"(
clock x;
process P() { state A { x <= 4 }, B; init A; trans A -> B { guard x >= 2; }; }
system P;
)";

// At time 1 a branch with weights 1, 0 and 3 is drawn.
const char* const branches = R"(
clock x;
process P() { state A { x <= 1 }, B, C, D; branchpoint X; init A;
  trans A -> X { guard x >= 1; }, X -> B { probability 1; }, X -> C { probability 0; },
        X -> D { probability 3; }; }
system P;
)";

// y is reset at time 1; C is entered at a time uniform on [2, 4], that is at y uniform on
// [1, 3]: Pr[y<=2](<> P.C) = 1/2 while Pr[<=2](<> P.C) = 0.
const char* const late_clock = R"(
clock x, y;
process P() { state A { x <= 1 }, B { x <= 4 }, C; init A;
  trans A -> B { guard x >= 1; assign y = 0; }, B -> C { guard x >= 2; }; }
system P;
)";

// Every transition counts; runs never end by themselves.
const char* const counter = R"(
int n;
process P() { state A { ; 1 }; init A; trans A -> A { assign n = n + 1; }; }
system P;
)";

// x is reset at the jumps of a Poisson process of rate 1. By time 3 at most one gap
// between resets of length 2 fits, so the events "x reaches 2 after the reset at s" are
// disjoint: Pr[<=3](<> x >= 2) = e^-2 (for s = 0) + integral over s in [0, 1] of the reset
// density 1 times e^-2 = 2 e^-2. The predicate reads a clock only, so it has to be judged
// inside the delays between resets.
const char* const renewal = R"(
clock x;
process P() { state A { ; 1 }; init A; trans A -> A { assign x = 0; }; }
system P;
)";

StatisticalParameters withEpsilon(double epsilon)
{
    StatisticalParameters smc;
    smc.epsilon = epsilon;
    return smc;
}

TEST(ProbaChecker, estimates_lie_within_twice_epsilon_of_the_probabilities_derived_by_hand)
{
    struct Case
    {
        const char* name;
        const char* model;
        const char* query;
        double p;
    };
    const Case cases[] = {
        {"exponential exit rate 1", exponential, "Pr[<=1](<> P.B)", 1 - std::exp(-1.0)},
        {"never left within the bound", exponential, "Pr[<=1]([] P.A)", std::exp(-1.0)},
        {"rate race 1 against 3", race, "Pr[<=1000](<> P.B && Q.A)", 0.25},
        {"uniform window", uniform, "Pr[<=3](<> P.B)", 0.5},
        {"branch weight 1 of 4", branches, "Pr[<=2](<> P.B)", 0.25},
        {"branch weight 0", branches, "Pr[<=2](<> P.C)", 0.0},
        {"branch weight 3 of 4", branches, "Pr[<=2](<> P.D)", 0.75},
        {"bound on a clock reset late", late_clock, "Pr[y<=2](<> P.C)", 0.5},
        {"the same bound on global time", late_clock, "Pr[<=2](<> P.C)", 0.0},
        {"step bound reached", counter, "Pr[#<=3](<> n >= 3)", 1.0},
        {"step bound one short", counter, "Pr[#<=2](<> n >= 3)", 0.0},
        {"clock-only predicate between exponential resets", renewal, "Pr[<=3](<> x >= 2)", 2 * std::exp(-2.0)},
        {"clock-only predicate, reached in the last location's delay", late_clock, "Pr[<=10](<> x >= 7)", 1.0},
    };
    const double epsilon = 0.02;
    for (const Case& c : cases) {
        for (uint32_t seed : {7u, 1234u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            SmcModel model(c.model);
            model.setSmc(withEpsilon(epsilon));
            const auto out = model.run(c.query, seed);
            ASSERT_TRUE(out.job);
            EXPECT_EQ(out.status, QUERY_SATISFIED) << model.lastError();
            const AbstractJob& job = *out.job;
            ASSERT_GT(job.runs, 0u);
            const ConfidenceInterval& ci = job.estimate;
            EXPECT_NEAR(ci.estimate, c.p, 2 * epsilon);
            EXPECT_DOUBLE_EQ(ci.estimate, static_cast<double>(job.successes) / static_cast<double>(job.runs));
            EXPECT_LE(std::max(ci.upper - ci.estimate, ci.estimate - ci.lower), epsilon);
        }
    }
}

TEST(ProbaChecker, hypothesis_tests_accept_and_reject_around_the_true_probability)
{
    struct Case
    {
        const char* query;
        int32_t status;
        const char* text;
    };
    // Pr = 1 - e^-1 = 0.632: far above 0.55 + 0.01, far below 0.7 - 0.01.
    const Case cases[] = {
        {"Pr[<=1](<> P.B) >= 0.55", QUERY_SATISFIED, "H0: Pr(<> \u2026) >= 0.56\nwith confidence 0.95.\n"},
        {"Pr[<=1](<> P.B) >= 0.7", QUERY_UNSATISFIED, "H1: Pr(<> \u2026) <= 0.69\nwith confidence 0.95.\n"},
        {"Pr[<=1]([] P.A) >= 0.3", QUERY_SATISFIED, "H0: Pr([] \u2026) >= 0.31\nwith confidence 0.95.\n"},
        {"Pr[<=1]([] P.A) >= 0.45", QUERY_UNSATISFIED, "H1: Pr([] \u2026) <= 0.44\nwith confidence 0.95.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        SmcModel model(exponential);
        const auto out = model.run(c.query, 99);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.status, c.status) << model.lastError();
        const AbstractJob& job = *out.job;
        // Successes are counted in test mode too: the feedback and the interval show them.
        const std::string counts =
            "(" + std::to_string(job.successes) + "/" + std::to_string(job.runs) + " runs) ";
        EXPECT_EQ(out.message, counts + c.text);
        EXPECT_GT(job.successes, 0u);
        EXPECT_LT(job.successes, job.runs);
        EXPECT_DOUBLE_EQ(job.estimate.estimate, static_cast<double>(job.successes) / static_cast<double>(job.runs));
    }
}

/** The smallest n at which the sequential test decides after n equal outcomes, derived from
 * its log-likelihood bound: n * ln(step ratio) crosses ln(boundary). */
uint64_t waldDecisionRuns(double ratio, double boundary)
{
    uint64_t n = 1;
    while (static_cast<double>(n) * std::abs(std::log(ratio)) < std::abs(std::log(boundary)))
        ++n;
    return n;
}

/** The smallest n with a Clopper-Pearson interval for n successes of n within epsilon: its
 * lower end is (alpha/2)^(1/n) and its upper end 1. */
uint64_t clopperPearsonAllSuccessRuns(double alpha, double epsilon)
{
    uint64_t n = 1;
    while (1 - std::pow(alpha / 2, 1.0 / static_cast<double>(n)) > epsilon)
        ++n;
    return n;
}

std::string sixDigits(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(ProbaChecker, an_always_true_property_stops_at_the_exact_run_counts)
{
    // The derivations give the counts of the defaults (alpha = beta = 0.05, delta = 0.01,
    // epsilon = 0.05): 74 for the test around 0.5, 72 for the estimate.
    ASSERT_EQ(waldDecisionRuns(0.49 / 0.51, 0.05 / 0.95), 74u);
    ASSERT_EQ(clopperPearsonAllSuccessRuns(0.05, 0.05), 72u);
    ASSERT_EQ(clopperPearsonAllSuccessRuns(0.05, 0.1), 36u);

    struct Case
    {
        const char* query;
        double epsilon;
        int32_t status;
        uint64_t runs;
        uint64_t successes;
        std::string text;
    };
    const double lower72 = std::pow(0.025, 1.0 / 72);
    const double lower36 = std::pow(0.025, 1.0 / 36);
    const Case cases[] = {
        {"Pr[<=1](<> true) >= 0.5", 0.05, QUERY_SATISFIED, 74, 74,
         "(74/74 runs) H0: Pr(<> \u2026) >= 0.51\nwith confidence 0.95.\n"},
        {"Pr[<=1](<> false) >= 0.5", 0.05, QUERY_UNSATISFIED, 74, 0,
         "(0/74 runs) H1: Pr(<> \u2026) <= 0.49\nwith confidence 0.95.\n"},
        {"Pr[<=1](<> true)", 0.05, QUERY_SATISFIED, 72, 72,
         "(72/72 runs) Pr(<> \u2026) in [" + sixDigits(lower72) + ",1] (95% CI)"},
        {"Pr[<=1](<> true)", 0.1, QUERY_SATISFIED, 36, 36,
         "(36/36 runs) Pr(<> \u2026) in [" + sixDigits(lower36) + ",1] (95% CI)"},
        {"Pr[<=1]([] true)", 0.05, QUERY_SATISFIED, 72, 72,
         "(72/72 runs) Pr([] \u2026) in [" + sixDigits(lower72) + ",1] (95% CI)"},
        {"Pr[<=1](<> false)", 0.05, QUERY_SATISFIED, 72, 0,
         "(0/72 runs) Pr(<> \u2026) in [0," + sixDigits(1 - lower72) + "] (95% CI)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.query << ", epsilon " << c.epsilon);
        SmcModel model(exponential);
        model.setSmc(withEpsilon(c.epsilon));
        const auto out = model.run(c.query, 5);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.status, c.status) << model.lastError();
        EXPECT_EQ(out.job->runs, c.runs);
        EXPECT_EQ(out.job->successes, c.successes);
        EXPECT_EQ(out.message, c.text);
    }
}

TEST(ProbaChecker, a_clock_predicate_is_caught_while_time_passes)
{
    // Nothing ever moves: x >= 5 becomes true in the middle of the run's only delay, which
    // the observer cuts at that moment (a closed start is met exactly); x > 5 just past it
    // (5 + 2e-6).
    const char* const idle = R"(
clock x;
process P() { state A; init A; }
system P;
)";
    struct Case
    {
        const char* query;
        double p;
        double value;  // the satisfaction value of every run
    };
    const Case cases[] = {
        {"Pr[<=10](<> x >= 5)", 1, 5},
        {"Pr[<=10](<> x > 5)", 1, 5.000002},
        {"Pr[<=5](<> x >= 5)", 1, 5},
        {"Pr[<=4](<> x >= 5)", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        SmcModel model(idle);
        const auto out = model.run(c.query, 1);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.status, QUERY_SATISFIED) << model.lastError();
        EXPECT_EQ(out.job->estimate.estimate, c.p);
        EXPECT_EQ(out.job->runs, 72u);
        for (double v : out.job->histogram.sample)
            EXPECT_DOUBLE_EQ(v, c.value);
    }
}

TEST(ClopperPearsonWithin, agrees_with_the_half_widths_of_the_computed_interval)
{
    // Every count up to 120 runs at several levels and precisions: the tail test decides as
    // the interval's half-widths do, except where a half-width equals epsilon to rounding.
    const double epsilons[] = {0.05, 0.1, 0.3};
    for (double alpha : {0.05, 0.01, 0.2}) {
        uint64_t decided[3] = {0, 0, 0};
        for (uint64_t n = 1; n <= 120; ++n) {
            for (uint64_t k = 0; k <= n; ++k) {
                const ConfidenceInterval ci = clopperPearsonInterval(n, k, alpha);
                const double half = std::max(ci.upper - ci.estimate, ci.estimate - ci.lower);
                for (size_t e = 0; e < 3; ++e) {
                    const double epsilon = epsilons[e];
                    if (std::abs(half - epsilon) < 1e-9)
                        continue;
                    const bool within = smc::clopperPearsonWithin(n, k, alpha, epsilon);
                    if (within != (half <= epsilon)) {
                        ADD_FAILURE() << "alpha " << alpha << ", epsilon " << epsilon << ", n " << n << ", k "
                                      << k << ": half-width " << half;
                        return;
                    }
                    decided[e] += within ? 1 : 0;
                }
            }
        }
        for (size_t e = 0; e < 3; ++e)
            EXPECT_GT(decided[e], 0u) << "alpha " << alpha << ", epsilon " << epsilons[e];
    }
}

TEST(ProbaChecker, satisfaction_values_fill_the_histogram_of_an_estimate)
{
    struct Case
    {
        const char* name;
        const char* model;
        const char* query;
        const char* label;
        bool realValued;
        double onlyValue;  // every satisfied run's value, or NaN when they vary
    };
    const double varies = std::nan("");
    const Case cases[] = {
        {"holds initially: the initial time", exponential, "Pr[<=1](<> true)", "run duration in time", true, 0},
        {"step bound: the step count", counter, "Pr[#<=5](<> n >= 3)", "run length in steps", false, 3},
        {"named clock: its text", late_clock, "Pr[y<=2](<> P.C)", "y", true, varies},
        {"global time: the entry times", uniform, "Pr[<=3](<> P.B)", "run duration in time", true, varies},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmcModel model(c.model);
        const auto out = model.run(c.query, 3);
        ASSERT_TRUE(out.job);
        ASSERT_EQ(out.status, QUERY_SATISFIED) << model.lastError();
        const Histogram& h = out.job->histogram;
        EXPECT_EQ(h.label, c.label);
        EXPECT_EQ(h.realValued, c.realValued);
        EXPECT_EQ(h.runs, out.job->runs);
        ASSERT_EQ(h.sample.size(), out.job->successes) << "one value per satisfied run";
        EXPECT_GE(h.bucketCount, 1u);
        if (!std::isnan(c.onlyValue)) {
            for (double v : h.sample)
                EXPECT_EQ(v, c.onlyValue);
        }
        if (std::string(c.query) == "Pr[<=3](<> P.B)") {
            // B is entered at a time uniform on [2, 4]; satisfied runs entered it by 3.
            EXPECT_GE(*std::min_element(h.sample.begin(), h.sample.end()), 2.0);
            EXPECT_LE(*std::max_element(h.sample.begin(), h.sample.end()), 3.0);
        }
        if (std::string(c.query) == "Pr[y<=2](<> P.C)") {
            EXPECT_GE(*std::min_element(h.sample.begin(), h.sample.end()), 1.0);
            EXPECT_LE(*std::max_element(h.sample.begin(), h.sample.end()), 2.0);
        }
    }

    // The [] forms have no satisfaction values: nothing to build from.
    SmcModel model(exponential);
    const auto out = model.run("Pr[<=1]([] true)", 3);
    EXPECT_TRUE(out.job->histogram.sample.empty());
    EXPECT_EQ(out.job->histogram.bucketCount, 0u);
}

TEST(ProbaChecker, a_fixed_number_of_runs_is_made_exactly_and_its_estimate_reported)
{
    struct Case
    {
        const char* query;
        uint64_t runs;
    };
    // With 50 runs no interval is within epsilon 0.05 (its smallest half-width is
    // 1 - 0.025^(1/50) = 0.071); with 100 the always-true estimate is, but the runs go on
    // to 100 all the same.
    const Case cases[] = {{"Pr[<=1; 50](<> P.B)", 50}, {"Pr[<=1; 100](<> true)", 100}, {"Pr[<=1; 4]([] P.A)", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        SmcModel model(exponential);
        const auto out = model.run(c.query, 11);
        ASSERT_TRUE(out.job);
        const AbstractJob& job = *out.job;
        EXPECT_EQ(job.runs, c.runs);
        // Reported with its interval, not as a failed property with an empty text.
        EXPECT_EQ(out.status, QUERY_SATISFIED);
        std::ostringstream interval;
        printInterval(interval, job.estimate);
        const std::string prefix = "(" + std::to_string(job.successes) + "/" + std::to_string(job.runs) + " runs) ";
        const std::string path = std::string(c.query).find("[]") != std::string::npos ? "[] " : "<> ";
        EXPECT_EQ(out.message, prefix + "Pr(" + path + "\u2026) in " + interval.str());
        if (path == "<> ") {
            EXPECT_EQ(job.histogram.sample.size(), job.successes) << "its distribution is built too";
            EXPECT_GE(job.histogram.bucketCount, 1u);
        }
    }
}

TEST(ProbaChecker, witness_runs_follow_the_trace_option)
{
    // From A the self-loop (while n < 2) and the exit to B are drawn uniformly: B is
    // entered after 1, 2 or 3 transitions with probabilities 1/2, 1/4, 1/4.
    const char* const exits = R"(
int n;
process P() { state A { ; 1 }, B; init A; trans A -> A { guard n < 2; assign n = n + 1; }, A -> B { }; }
system P;
)";
    struct Case
    {
        const char* name;
        uint8_t traceKind;
    };
    for (const Case& c : {Case{"none", 0}, Case{"last satisfied run", 1}, Case{"shortest satisfied run", 2}}) {
        SCOPED_TRACE(c.name);
        VerificationOptions options = smc_testing::smcOptions();
        options.traceKind = c.traceKind;
        SmcModel model(exits, options);
        const auto out = model.run("Pr[#<=5](<> P.B)", 21);
        ASSERT_EQ(out.status, QUERY_SATISFIED) << model.lastError();
        const ConcreteTrace* witness = out.job->getWitnessRun();
        if (c.traceKind == 0) {
            EXPECT_EQ(witness, nullptr);
            continue;
        }
        ASSERT_NE(witness, nullptr);
        ASSERT_GE(witness->size(), 1u);
        EXPECT_EQ(witness->lastState().getLocation(0)->name, "B") << "a satisfied run";
        if (c.traceKind == 2) {
            EXPECT_EQ(witness->size(), 1u) << "among 72 runs one took B at once";
        }
    }
}

TEST(ProbaChecker, a_witness_that_made_no_step_is_compared_by_its_initial_state)
{
    // The predicate holds at once: every run is satisfied without a step, so the witness
    // has no recorded step (and no last state to read).
    for (uint8_t traceKind : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(traceKind));
        VerificationOptions options = smc_testing::smcOptions();
        options.traceKind = traceKind;
        SmcModel model(exponential, options);
        const auto out = model.run("Pr[<=1](<> true)", 6);
        EXPECT_EQ(out.status, QUERY_SATISFIED) << model.lastError();
        const ConcreteTrace* witness = out.job->getWitnessRun();
        ASSERT_NE(witness, nullptr);
        EXPECT_EQ(witness->size(), 0u);
        EXPECT_EQ(witness->initialState().getLocation(0)->name, "A");
    }
}

TEST(ProbaChecker, an_interruption_ends_the_current_run_and_starts_no_other)
{
    // One transition per time unit: each run ticks twice per time unit.
    const char* const ticking = R"(
clock x;
process P() { state A { x <= 1 }; init A; trans A -> A { guard x >= 1; assign x = 0; }; }
system P;
)";
    SmcModel model(ticking);
    auto counting = model.countingJob("Pr[<=100](<> x > 5)");
    ASSERT_TRUE(counting);
    ModelChecker* checker = model.checker.get();
    counting->onTick = [checker](uint64_t ticks) {
        if (ticks == 5)
            checker->stop("Interrupted by the user");
    };
    std::shared_ptr<AbstractJob> asJob = counting;
    base::RandomGenerator::setSeed(1);
    checker->check(asJob);
    // Ticks: delay, transition, delay, transition, delay (stop): the run ends there.
    EXPECT_EQ(counting->ticks, 5u);
    EXPECT_EQ(counting->runs, 1u) << "the interrupted run is judged; no other starts";
    EXPECT_EQ(counting->successes, 0u);
    EXPECT_EQ(counting->getStatus(), QUERY_RUNNING) << "an interruption is no verdict";
    EXPECT_EQ(checker->getMessage(), "Interrupted by the user");
}

/** Whether this process holds an open descriptor of the file. */
bool isOpenHere(const std::filesystem::path& file)
{
    const auto target = std::filesystem::weakly_canonical(file);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto link = std::filesystem::read_symlink(entry.path(), error);
        if (!error && link == target)
            return true;
    }
    return false;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path tempLog(const char* name)
{
    return std::filesystem::temp_directory_path() / (std::string("veltra_") + name + "_" +
                                                     std::to_string(::getpid()) + ".log");
}

TEST(ProbaChecker, the_probability_log_holds_one_outcome_per_run_and_is_echoed_to_standard_error)
{
    const auto path = tempLog("probability");
    StatisticalParameters smc;
    smc.probabilityLog = path.string();
    SmcModel model(exponential);
    model.setSmc(smc);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto out = model.run("Pr[<=1; 4](<> P.B)", 17);
    const std::string standardOutput = testing::internal::GetCapturedStdout();
    const std::string standardError = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.job);
    const std::string log = readFile(path);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.find_first_not_of("01"), std::string::npos);
    EXPECT_EQ(static_cast<uint64_t>(std::count(log.begin(), log.end(), '1')), out.job->successes);
    EXPECT_EQ(standardOutput, "") << "standard output carries the protocol";
    EXPECT_EQ(standardError, "Simulations log: [" + log + "]\n");
    EXPECT_FALSE(isOpenHere(path));
    std::filesystem::remove(path);

    // A log that cannot be opened: no log, no echo, the check runs.
    smc.probabilityLog = (std::filesystem::temp_directory_path() / "veltra_no_such_dir" / "x.log").string();
    model.setSmc(smc);
    testing::internal::CaptureStderr();
    const auto second = model.run("Pr[<=1; 4](<> P.B)", 17);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(second.job->runs, 4u);
}

// Links planted at the probability log's new file as it is about to be made (the name is
// random: only the output files' hook knows it): the log is never written through one. The
// file the links lead to keeps its text, and the log ends as a regular file of its own, one
// outcome per run.
TEST(ProbaChecker, links_planted_at_the_probability_logs_new_file_write_no_other_file)
{
    const auto path = tempLog("planted");
    const auto victim = tempLog("victim");
    std::ofstream(victim) << "victim text";
    StatisticalParameters smc;
    smc.probabilityLog = path.string();
    SmcModel model(exponential);
    model.setSmc(smc);
    base::test::PlantedLinks links(victim.string(), 3);
    testing::internal::CaptureStderr();
    const auto out = model.run("Pr[<=1; 4](<> P.B)", 17);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.job);
    EXPECT_EQ(readFile(victim), "victim text");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    const std::string log = readFile(path);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(log.find_first_not_of("01"), std::string::npos);
    EXPECT_EQ(links.planted.size(), 3u);
    EXPECT_EQ(links.tried.size(), 4u);
    for (const std::string& name : links.planted)
        std::filesystem::remove(name);
    std::filesystem::remove(path);
    std::filesystem::remove(victim);
}

TEST(ProbaChecker, an_invalid_state_hands_the_failing_run_to_the_job_and_ends_the_check)
{
    // The invariant runs out at time 1 and nothing can be taken: a time-lock.
    const char* const locked = R"(
clock x;
process P() { state A { x <= 1 }; init A; }
system P;
)";
    for (uint8_t traceKind : {0, 1, 2}) {
        SCOPED_TRACE(static_cast<int>(traceKind));
        const auto path = tempLog("invalid");
        VerificationOptions options = smc_testing::smcOptions();
        options.traceKind = traceKind;
        options.smc.probabilityLog = path.string();
        SmcModel model(locked, options);
        testing::internal::CaptureStderr();
        const auto out = model.run("Pr[<=5](<> x > 3)", 2);
        const std::string standardError = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.status, QUERY_ERROR);
        EXPECT_NE(model.lastError().find("Time-lock error"), std::string::npos) << model.lastError();
        EXPECT_EQ(out.job->runs, 0u) << "the check made no judged run";
        EXPECT_FALSE(isOpenHere(path)) << "the log is closed on this path too";
        EXPECT_EQ(standardError.find("Simulations log"), std::string::npos);
        std::filesystem::remove(path);
        const ConcreteTrace* failing = out.job->getWitnessRun();
        if (traceKind == 0) {
            EXPECT_EQ(failing, nullptr) << "nothing was recorded";
            continue;
        }
        ASSERT_NE(failing, nullptr) << "the failing run goes to the job";
        ASSERT_EQ(failing->size(), 1u) << "the delay up to the time-lock";
        EXPECT_EQ(failing->getSteps()[0].delay, 1.0);
        EXPECT_TRUE(failing->getSteps()[0].transition.isEmpty());
    }
}

TEST(ProbaChecker, an_indifference_region_outside_zero_to_one_is_refused_before_any_run)
{
    struct Case
    {
        const char* query;
        const char* message;
    };
    const Case cases[] = {
        {"Pr[<=1](<> P.B) >= 0.995", "Invalid theta+delta = 1.005"},
        {"Pr[<=1](<> P.B) >= 0.005", "Invalid theta-delta = -0.005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto path = tempLog("refused");
        StatisticalParameters smc;
        smc.probabilityLog = path.string();
        SmcModel model(exponential);
        model.setSmc(smc);
        auto job = model.countingJob(c.query);
        std::shared_ptr<AbstractJob> asJob = job;
        try {
            model.checker->check(asJob);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(job->runs, 0u);
        EXPECT_EQ(job->ticks, 0u);
        // The engine is gone and no longer the stop target: an interruption now reaches
        // nothing (a dangling target would be used after its deletion here).
        model.checker->stop("Interrupted by the user");
        EXPECT_FALSE(std::filesystem::exists(path)) << "no log is made for a refused check";
        // The launcher cleaned up: the next check runs normally.
        smc.probabilityLog.clear();
        model.setSmc(smc);
        const auto next = model.run("Pr[<=1](<> P.B) >= 0.5", 4);
        EXPECT_EQ(next.status, QUERY_SATISFIED) << model.lastError();
    }
}

TEST(ProbaChecker, state_dumps_go_to_standard_error_one_line_per_run)
{
    ::setenv("VELTRA_DUMP_STATE", "1", 1);
    SmcModel model(branches);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto out = model.run("Pr[<=2; 3](<> P.B)", 8);
    const std::string standardOutput = testing::internal::GetCapturedStdout();
    const std::string standardError = testing::internal::GetCapturedStderr();
    ::unsetenv("VELTRA_DUMP_STATE");
    ASSERT_TRUE(out.job);
    EXPECT_EQ(standardOutput, "");
    std::istringstream lines(standardError);
    std::string line;
    uint64_t count = 0, ones = 0;
    while (std::getline(lines, line)) {
        ++count;
        const bool one = line.rfind("1 ( P.B )", 0) == 0;
        const bool zero = line.rfind("0 ( P.D )", 0) == 0;
        EXPECT_TRUE(one || zero) << line;
        ones += one ? 1 : 0;
    }
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ones, out.job->successes);
}

} // namespace

namespace proba_checker_log_test {

// A probability log that is one of the process's standard streams, or not a regular file, is
// refused with its name and the reason before any run: no outcome reaches standard output
// (which carries the protocol), and a FIFO without a reader does not hold the check in open().
TEST(ProbaChecker, a_probability_log_that_is_a_stream_or_special_file_is_refused_before_any_run)
{
    const auto fifo = tempLog("fifo");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string name;
        const char* why;
    };
    const Case cases[] = {
        {"/dev/stdout", "the server's own standard input, output or error"},
        {"/proc/self/fd/1", "the server's own standard input, output or error"},
        {"/dev/zero", "not a regular file"},
        {fifo.string(), "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatisticalParameters smc;
        smc.probabilityLog = c.name;
        SmcModel model(exponential);
        model.setSmc(smc);
        auto job = model.countingJob("Pr[<=1; 4](<> P.B)");
        std::shared_ptr<AbstractJob> asJob = job;
        testing::internal::CaptureStdout();
        try {
            model.checker->check(asJob);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeException& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to write to file \"" + c.name + "\": " + c.why);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(job->runs, 0u);
    }
    std::filesystem::remove(fifo);
}

// A log that cannot be written to its end (the process may write no file beyond 100 bytes,
// which fails the write as a full disk does) ends the check with the write's error: an
// answer never stands beside a log that lacks its runs. 400 runs are asked for, so the 100
// bytes cannot hold them; the log is written when it closes. The log of an earlier check
// stays as it was.
TEST(ProbaChecker, a_probability_log_that_cannot_be_written_is_reported)
{
    const auto path = tempLog("full");
    const std::string earlier(3700, 'e');
    std::ofstream(path) << earlier;
    StatisticalParameters smc;
    smc.probabilityLog = path.string();
    SmcModel model(exponential);
    model.setSmc(smc);
    auto job = model.countingJob("Pr[<=1; 400](<> P.B)");
    std::shared_ptr<AbstractJob> asJob = job;
    std::string failure;
    testing::internal::CaptureStderr();
    {
        base_testing::FileSizeLimit limit(100);
        ASSERT_TRUE(limit.inForce());
        try {
            model.checker->check(asJob);
        } catch (const RuntimeException& e) {
            failure = e.what();
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no echo of a log that failed";
    EXPECT_EQ(failure, "Failed to write to file \"" + path.string() + "\": File too large");
    EXPECT_EQ(readFile(path), earlier);
    EXPECT_FALSE(isOpenHere(path));
    std::filesystem::remove(path);
}

} // namespace proba_checker_log_test
