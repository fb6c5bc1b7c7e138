// The probability comparison: whole checks through the model checker on
// deterministic models, whose numbers of pairs and curves are derived by hand
// from the two sequential tests; parameter errors before any run; strategies
// handed to their own side; the unknown-strategy error; interruption.
//
// Hand derivations with the defaults (alpha = beta = 0.05, delta_up = delta_low
// = 0.01, u0 = 0.9, u1 = 1.1):
//   agreement test: a pair that agrees adds ln(0.98 / 0.99) = -0.0101523, one
//     that differs ln(0.02 / 0.01) = 0.693147; it accepts "indistinguishable"
//     at ln(0.05 / 0.95) = -2.944439 and rejects at +2.944439. All pairs
//     agreeing: n >= 2.944439 / 0.0101523 = 290.03, so 291 pairs (582 runs).
//   ratio test: J = ln(1.1 / 0.9) = 0.2006707, slope = ln(2.1 / 1.9) / J =
//     0.498747, lines start at -/+ 2.944439 / J = -/+ 14.67299. Side 1 winning
//     every discordant pair: m >= 14.67299 + 0.498747 m gives m = 30; side 1
//     losing every one: -14.67299 + 0.498747 m >= 0 gives m = 30. So 60 runs.

#include "smc/proba_compare_checker.h"

#include "base/exceptions.h"
#include "base/random_generator.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "simulation/statistical_parameters.h"
#include "smc/registration.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/stop_sinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using value_testing::Model;

// P reaches A at time 3 exactly and B at time 6 (two transitions); n never changes.
const char* const two_steps = R"(
int n = 0;
clock x;
process P() {
  state S { x <= 3 }, A { x <= 3 }, B;
  init S;
  trans S -> A { guard x >= 3; assign x = 0; }, A -> B { guard x >= 3; };
}
system P;
)";

const std::string ellipsis = "\xE2\x80\xA6";
const std::string indistinguishable =
    "Pr(" + ellipsis + ") and Pr(" + ellipsis + ") are indistinguishable with confidence 0.95.\n";
const std::string greater = "Pr(" + ellipsis + ")/Pr(" + ellipsis + ") >= 1.1 with confidence 0.95.\n";
const std::string smaller = "Pr(" + ellipsis + ")/Pr(" + ellipsis + ") <= 0.9 with confidence 0.95.\n";

/** n copies of v followed by the rest. */
std::vector<double> curve(std::initializer_list<std::pair<int, double>> runs)
{
    std::vector<double> values;
    for (const auto& [count, value] : runs)
        values.insert(values.end(), static_cast<size_t>(count), value);
    return values;
}

struct CompareCase
{
    const char* name;
    const char* query;
    double barWidth;           ///< --histogram-bar-width (0: automatic)
    bool parametric;
    int32_t status;
    std::string message;
    int32_t verdict;
    std::vector<double> values;  ///< the expected curve; empty: no curve
    const char* label;
    double step;
};

class CompareTest : public ::testing::Test
{
protected:
    void SetUp() override { smc::registerStatisticalEngines(); }
};

TEST_F(CompareTest, WholeChecksOfDeterministicSides)
{
    const std::vector<CompareCase> cases{
        // Sides written alike: indistinguishable without a run, the 200 default points all 0.5.
        {"identical sides", "Pr[<=10](<> P.A) >= Pr[<=10](<> P.A)", 0, true, QUERY_SATISFIED,
         "(0 runs) " + indistinguishable, 2, curve({{200, 0.5}}), "time", 0.05},
        {"identical sides at one point", "Pr[<=10]([] P.S) >= Pr[<=10]([] P.S)", 0, false, QUERY_SATISFIED,
         "(0 runs) " + indistinguishable, 2, {}, "", 0},
        // Sides written differently and met together (A and "A or B" both from 3 on): every
        // pair agrees at every point, 291 pairs.
        {"sides met together", "Pr[<=10](<> P.A) >= Pr[<=10](<> P.A || P.B)", 0, true, QUERY_SATISFIED,
         "(582 runs) " + indistinguishable, 2, curve({{200, 0.5}}), "time", 0.05},
        {"side 1 always, side 2 never", "Pr[<=10](<> P.A) >= Pr[<=10](<> n == 1)", 0, false, QUERY_SATISFIED,
         "(60 runs) " + greater, 3, {}, "", 0},
        {"side 1 never, side 2 always", "Pr[<=10](<> n == 1) >= Pr[<=10](<> P.A)", 0, false, QUERY_UNSATISFIED,
         "(60 runs) " + smaller, 4, {}, "", 0},
        // Bounded differently: one point only, whatever the parametric option says.
        {"different bounds", "Pr[<=10](<> P.A) >= Pr[<=11](<> n == 1)", 0, true, QUERY_SATISFIED,
         "(60 runs) " + greater, 3, {}, "", 0},
        {"steps against time", "Pr[#<=10](<> P.A) >= Pr[<=10](<> n == 1)", 0, true, QUERY_SATISFIED,
         "(60 runs) " + greater, 3, {}, "", 0},
        // Points t = 0.5 i, i = 1 .. 21: side 1 reaches A at 3, side 2 never: below 3 the
        // sides agree (291 pairs), from 3 on side 1 wins (30 pairs).
        {"curve over time", "Pr[<=10](<> P.A) >= Pr[<=10](<> n == 1)", 0.5, true, QUERY_SATISFIED,
         "(582 runs) " + greater, 3, curve({{5, 0.5}, {16, 1.0}}), "time", 0.5},
        // [] n == 0 holds along every run (to its end at 10); <> P.A from 3 on. Points t = 1
        // .. 11: side 1 alone below 3, both up to 10, side 2 alone at 11 (past side 1's end).
        {"box side", "Pr[<=10]([] n == 0) >= Pr[<=10](<> P.A)", 1, true, QUERY_UNSATISFIED,
         "(582 runs) " + smaller, 4, curve({{2, 1.0}, {8, 0.5}, {1, 0.0}}), "time", 1},
        // A side true in the initial state is true at every point (it ended at 0).
        {"initially true side", "Pr[<=10](<> n == 0) >= Pr[<=10](<> P.A)", 1, true, QUERY_SATISFIED,
         "(582 runs) " + indistinguishable, 2, curve({{2, 1.0}, {9, 0.5}}), "time", 1},
        // Step-bounded sides are placed by their steps: A is reached at step 1 (time 3), B at
        // step 2 (time 6); points t = 1 .. 11 count steps.
        {"curve over steps", "Pr[#<=10](<> P.B) >= Pr[#<=10](<> n == 1)", 1, true, QUERY_SATISFIED,
         "(582 runs) " + greater, 3, curve({{1, 0.5}, {10, 1.0}}), "steps", 1},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        VerificationOptions options = checker_testing::baseOptions();
        options.smc.histogramBarWidth = c.barWidth;
        options.smc.parametricComp = c.parametric;
        Model model(two_steps, options);
        const checker_testing::Outcome out = model.checked.check(c.query);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.status, c.status) << model.checked.lastError();
        EXPECT_EQ(out.message, c.message);
        const ComparisonData& data = out.job->comparison;
        EXPECT_EQ(data.verdict, c.verdict);
        EXPECT_EQ(data.values, c.values);
        EXPECT_EQ(data.count, c.values.size());
        if (!c.values.empty()) {
            EXPECT_EQ(data.label, c.label);
            EXPECT_DOUBLE_EQ(data.step, c.step);
            EXPECT_DOUBLE_EQ(data.start, 0);
            EXPECT_DOUBLE_EQ(data.end, c.step * static_cast<double>(c.values.size()));
        }
    }
}

TEST_F(CompareTest, InvalidParametersFailBeforeAnyRun)
{
    struct ParameterCase
    {
        const char* name;
        double lowerDelta, upperDelta, u0, u1;
        const char* message;
    };
    const std::vector<ParameterCase> cases{
        {"upper delta 1", 0.01, 1, 0.9, 1.1, "Invalid theta+delta = 0"},
        {"upper delta 0", 0.01, 0, 0.9, 1.1, "Invalid theta+delta = 1"},
        {"lower delta too wide", 0.99, 0.01, 0.9, 1.1, "Invalid theta-delta = 0"},
        {"u0 zero", 0.01, 0.01, 0, 1.1, "u0 must be > 0"},
        {"u1 negative", 0.01, 0.01, 0.9, -1, "u1 must be > 0"},
        {"u0 above u1", 0.01, 0.01, 1.1, 0.9, "u0 and u1 must respect u0 < u1"},
        {"u0 equal to u1", 0.01, 0.01, 1, 1, "u0 and u1 must respect u0 < u1"},
    };
    Model model(two_steps);
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<AbstractJob> job = model.compile("Pr[<=10](<> P.A) >= Pr[<=10](<> P.A)");
        StatisticalParameters params;
        params.lowerDelta = c.lowerDelta;
        params.upperDelta = c.upperDelta;
        params.u0 = c.u0;
        params.u1 = c.u1;
        smc::ProbaCompareChecker checker;
        SimpleStop sink;
        checker.connect(&sink);
        checker.setProperty(pipeline::key::SYSTEM, &model.system());
        checker.setProperty(pipeline::key::JOB, job.get());
        checker.setProperty(pipeline::key::SMCOPTIONS, &params);
        auto initial = model.initialState();
        try {
            checker.put(initial.get());
            ADD_FAILURE() << "no error";
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(checker.runs, 0);
        EXPECT_EQ(checker.generator, nullptr) << "no run generator was made";
    }
}

TEST_F(CompareTest, StopBeforeTheFirstPairDrawsNothing)
{
    Model model(two_steps);
    std::shared_ptr<AbstractJob> job = model.compile("Pr[<=10](<> P.A) >= Pr[<=10](<> P.A)");
    StatisticalParameters params;
    std::string feedback;
    smc::ProbaCompareChecker checker;
    SimpleStop sink;
    checker.connect(&sink);
    checker.setProperty(pipeline::key::SYSTEM, &model.system());
    checker.setProperty(pipeline::key::JOB, job.get());
    checker.setProperty(pipeline::key::SMCOPTIONS, &params);
    checker.setProperty(pipeline::key::FEEDBACK, &feedback);
    static char reason[] = "stopped by the test";
    checker.setProperty(pipeline::key::STOP, reason);
    auto initial = model.initialState();
    EXPECT_FALSE(checker.put(initial.get()));
    EXPECT_EQ(checker.runs, 0);
    EXPECT_EQ(feedback, "(0 runs) ");
    EXPECT_EQ(job->comparison.count, 0u);
    EXPECT_EQ(job->comparison.verdict, 0);
}

// two_steps with uncontrollable edges: a strategy that proposes nothing changes no run.
const char* const uncontrolled = R"(
int n = 0;
clock x;
process P() {
  state S { x <= 3 }, A { x <= 3 }, B;
  init S;
  trans S -u-> A { guard x >= 3; assign x = 0; }, A -u-> B { guard x >= 3; };
}
system P;
)";

/** A strategy that leaves every choice to the model and counts the runs it serves. */
class CountingStrategy : public StrategyInterface
{
public:
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    void resetRun() override { ++runs; }
    bool isZoneStable() const override { return true; }
    int runs = 0;
};

/** The comparison's job with "under" references to records naming the strategies. */
std::shared_ptr<AbstractJob> comparisonUnder(Model& model, const std::string& query,
                                             const std::vector<const PropertyRecord*>& under)
{
    const auto count = model.checked.builder->parseSingle(query.c_str());
    EXPECT_EQ(count, PropertyBuilder::QueryCount::one);
    PropertyRecord record = std::move(model.checked.builder->getProperties().back());
    model.checked.builder->clear();
    record.underStrategies = under;
    return std::make_shared<BasicJob>(std::move(record));
}

TEST_F(CompareTest, EachSideRunsUnderItsOwnStrategy)
{
    VerificationOptions options = checker_testing::baseOptions();
    options.smc.parametricComp = false;
    Model model(uncontrolled, options);
    auto s1 = std::make_shared<CountingStrategy>();
    auto s2 = std::make_shared<CountingStrategy>();
    model.checked.checker->getStrategies()["S1"] = s1;
    model.checked.checker->getStrategies()["S2"] = s2;
    PropertyRecord first, second;
    first.strategyName = "S1";
    second.strategyName = "S2";

    struct StrategyCase
    {
        const char* name;
        std::vector<const PropertyRecord*> under;
        int firstRuns, secondRuns;  ///< runs served by S1 and S2
    };
    // 30 decisive pairs (side 1 always, side 2 never): 30 runs per side.
    const std::vector<StrategyCase> cases{
        {"S1 then S2", {&first, &second}, 30, 30},
        {"S2 then S1", {&second, &first}, 30, 30},
        {"S1 only: side 2 without strategy", {&first}, 30, 0},
        {"none", {}, 0, 0},
    };
    for (const StrategyCase& c : cases) {
        SCOPED_TRACE(c.name);
        s1->runs = 0;
        s2->runs = 0;
        std::shared_ptr<AbstractJob> job =
            comparisonUnder(model, "Pr[<=10](<> P.A) >= Pr[<=10](<> n == 1)", c.under);
        model.checked.checker->check(job);
        EXPECT_EQ(job->getStatus(), QUERY_SATISFIED) << model.checked.lastError();
        EXPECT_EQ(s1->runs, c.firstRuns);
        EXPECT_EQ(s2->runs, c.secondRuns);
    }
}

TEST_F(CompareTest, UnknownStrategyIsAQueryErrorNamingIt)
{
    Model model(two_steps);
    model.checked.checker->getStrategies()["S1"] = std::make_shared<CountingStrategy>();
    PropertyRecord known, unknown;
    known.strategyName = "S1";
    unknown.strategyName = "S2";
    std::shared_ptr<AbstractJob> job =
        comparisonUnder(model, "Pr[<=10](<> P.A) >= Pr[<=10](<> P.A)", {&known, &unknown});
    model.checked.checker->check(job);
    EXPECT_EQ(job->getStatus(), QUERY_ERROR);
    EXPECT_NE(model.checked.lastError().find("$strategy_not_declared: S2"), std::string::npos)
        << model.checked.lastError();
}

} // namespace
