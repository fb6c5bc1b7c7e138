// Status decisions, result texts and test-mode verdict lines, against values
// derived by hand from what each checker kind's outcome means.

#include "verifier/checker/result_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ResultStatus, OutcomeAndApproximationsDecideTheStatus)
{
    struct Case
    {
        int32_t kind;
        bool found, over, under;
        int32_t status;
    };
    // A[] (0): found means a counterexample. E<> (1) and sup (40): found means the property
    // holds. Over-approximation makes a found state uncertain, under-approximation a
    // missing one. Games (14..33): found means winning.
    const Case cases[] = {
        {0, true, false, false, QUERY_UNSATISFIED},
        {0, true, true, false, QUERY_MAYBE_UNSATISFIED},
        {0, false, false, false, QUERY_SATISFIED},
        {0, false, false, true, QUERY_MAYBE_SATISFIED},
        {0, false, true, false, QUERY_SATISFIED},
        {3, true, false, false, QUERY_UNSATISFIED},
        {4, false, false, true, QUERY_MAYBE_SATISFIED},
        {43, true, true, true, QUERY_MAYBE_UNSATISFIED},
        {1, true, false, false, QUERY_SATISFIED},
        {1, true, true, false, QUERY_MAYBE_SATISFIED},
        {1, true, false, true, QUERY_SATISFIED},
        {1, false, false, false, QUERY_UNSATISFIED},
        {1, false, false, true, QUERY_MAYBE_UNSATISFIED},
        {40, true, false, false, QUERY_SATISFIED},
        {14, true, false, false, QUERY_SATISFIED},
        {14, true, false, true, QUERY_MAYBE_SATISFIED},
        {20, true, true, false, QUERY_MAYBE_SATISFIED},
        {33, false, false, false, QUERY_UNSATISFIED},
        {33, false, true, false, QUERY_MAYBE_UNSATISFIED},
        {33, false, false, true, QUERY_MAYBE_UNSATISFIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " found " << c.found << " over " << c.over
                                        << " under " << c.under);
        EXPECT_EQ(decideStatus(c.kind, c.found, c.over, c.under), c.status);
    }
}

std::shared_ptr<BasicJob> jobOf(int32_t kind, int32_t status, std::optional<Expectation> expectation)
{
    PropertyRecord record;
    record.kind = kind;
    record.expectation = expectation;
    auto job = std::make_shared<BasicJob>(std::move(record));
    job->setStatus(status);
    return job;
}

Expectation expectOutcome(int32_t outcome)
{
    Expectation e;
    e.outcome = outcome;
    return e;
}

Expectation expectValue(double value)
{
    Expectation e;
    e.value = value;
    e.hasValue = true;
    return e;
}

TEST(ResultVerdicts, VerdictLinesByKindStatusAndExpectation)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        int32_t status;
        std::optional<Expectation> expectation;
        const char* line;
    };
    const Case cases[] = {
        {"satisfied as expected", 1, QUERY_SATISFIED, expectOutcome(QUERY_SATISFIED), " -- Test passed.\n"},
        {"maybe satisfied accepts satisfied", 0, QUERY_SATISFIED, expectOutcome(QUERY_MAYBE_SATISFIED),
         " -- Test passed.\n"},
        {"maybe unsatisfied accepts unsatisfied", 0, QUERY_UNSATISFIED, expectOutcome(QUERY_MAYBE_UNSATISFIED),
         " -- Test passed.\n"},
        {"satisfied refuses maybe satisfied", 1, QUERY_MAYBE_SATISFIED, expectOutcome(QUERY_SATISFIED),
         " -- Test failed: expected \"satisfied\", got \"maybe satisfied\".\n"},
        {"error expected", 40, QUERY_ERROR, expectOutcome(QUERY_ERROR), " -- Test passed.\n"},
        {"error not expected", 1, QUERY_ERROR, expectOutcome(QUERY_SATISFIED),
         " -- Test failed: expected \"satisfied\", got \"error\".\n"},
        {"number for a qualitative query", 0, QUERY_SATISFIED, expectValue(3),
         " -- Test inconclusive: result is qualitative, but expectation is not.\n"},
        {"status for a quantitative query", 8, QUERY_SATISFIED, expectOutcome(QUERY_SATISFIED),
         " -- Test inconclusive: result is quantitative, but expectation is not.\n"},
        {"hypothesis test", 6, QUERY_SATISFIED, expectOutcome(QUERY_SATISFIED),
         " -- Test inconclusive: checks are not implemented.\n"},
        {"quantitative error expected", 7, QUERY_ERROR, expectOutcome(QUERY_ERROR), " -- Test passed.\n"},
        // One verdict only for a failed quantitative check with a numeric expectation.
        {"quantitative error, number expected", 8, QUERY_ERROR, expectValue(0.5),
         " -- Test failed: expected 0.5, got \"error\".\n"},
        {"no expectation", 1, QUERY_SATISFIED, std::nullopt, ""},
        {"only limits expected", 1, QUERY_SATISFIED, expectOutcome(expected_outcome::NONE), ""},
        {"kind outside the table", 44, QUERY_SATISFIED, expectOutcome(QUERY_SATISFIED), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdictLine(*jobOf(c.kind, c.status, c.expectation)), c.line);
    }
}

TEST(ResultTexts, HypothesisTestsAndComparisons)
{
    VerificationOptions options;
    options.smc.upperDelta = 0.01;
    options.smc.lowerDelta = 0.02;
    options.smc.alpha = 0.1;
    options.smc.beta = 0.05;
    options.smc.u0 = 0.9;
    options.smc.u1 = 1.1;
    auto job = jobOf(6, QUERY_SATISFIED, std::nullopt);
    job->probabilityBound = 0.5;
    EXPECT_EQ(statisticalText(6, true, *job, options), "H0: Pr(<> \xE2\x80\xA6) >= 0.51\nwith confidence 0.95.\n");
    EXPECT_EQ(statisticalText(5, false, *job, options), "H1: Pr([] \xE2\x80\xA6) <= 0.48\nwith confidence 0.9.\n");
    EXPECT_EQ(statisticalText(9, true, *job, options),
              "Pr(\xE2\x80\xA6)/Pr(\xE2\x80\xA6) >= 1.1 with confidence 0.9.\n");
    EXPECT_EQ(statisticalText(9, false, *job, options),
              "Pr(\xE2\x80\xA6)/Pr(\xE2\x80\xA6) <= 0.9 with confidence 0.9.\n");
    EXPECT_EQ(statisticalText(1, true, *job, options), "");
}

TEST(ResultTexts, EstimatesAreWrittenWithTheirIntervals)
{
    VerificationOptions options;
    auto job = jobOf(8, QUERY_SATISFIED, std::nullopt);
    job->estimate = ConfidenceInterval{0.2, 0.4, 0.3, 0.05};
    EXPECT_EQ(statisticalText(8, true, *job, options), "Pr(<> \xE2\x80\xA6) in [0.2,0.4] (95% CI)");
    EXPECT_EQ(statisticalText(7, true, *job, options), "Pr([] \xE2\x80\xA6) in [0.2,0.4] (95% CI)");
    EXPECT_EQ(statisticalText(8, false, *job, options), "");
    EXPECT_EQ(statisticalText(13, true, *job, options), "Pr(MITL) in [0.2,0.4] (95% CI).\n");
    job->maximise = 1;
    EXPECT_EQ(statisticalText(10, true, *job, options), "E(max) = 0.3 \xC2\xB1 0.1 (95% CI)\n");
    job->maximise = 0;
    EXPECT_EQ(statisticalText(10, true, *job, options), "E(min) = 0.3 \xC2\xB1 0.1 (95% CI)\n");
}

TEST(ResultVerdicts, NumericExpectationsOfStatisticalOutcomesAreTested)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        uint64_t runs, successes;
        std::vector<double> samples;
        double expected;
        bool passes;
    };
    // 50 of 100 against 0.5 is the most likely count (p-value 1); against 0.9 the binomial
    // tail is below 1e-20. Samples 1, 2, 3 have mean 2 (t = 0, p-value 1); against 100 the
    // t statistic is about -98 with 2 degrees of freedom (p-value about 1e-4).
    const Case cases[] = {
        {"estimate matches", 8, 100, 50, {}, 0.5, true},
        {"estimate far off", 8, 100, 50, {}, 0.9, false},
        {"box estimate far off", 7, 100, 50, {}, 0.1, false},
        {"mean matches", 10, 3, 0, {1, 2, 3}, 2, true},
        {"mean far off", 10, 3, 0, {1, 2, 3}, 100, false},
        {"one sample equal", 10, 1, 0, {4}, 4, true},
        {"one sample different", 10, 1, 0, {4}, 5, false},
        {"no sample", 10, 0, 0, {}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = jobOf(c.kind, QUERY_SATISFIED, expectValue(c.expected));
        job->runs = c.runs;
        job->successes = c.successes;
        job->samples = c.samples;
        job->estimate = ConfidenceInterval{0.25, 0.75, 0.5, 0.05};
        std::ostringstream failed;
        failed << " -- Test failed: expected " << c.expected << ", got [0.25,0.75] (95% CI).\n";
        EXPECT_EQ(verdictLine(*job, 0.05), c.passes ? std::string(" -- Test passed.\n") : failed.str());
    }
}

TEST(ResultTexts, VerdictStreamIsStandardErrorUnlessSet)
{
    EXPECT_EQ(&verdictStream(), &std::cerr);
    std::ostringstream out;
    setVerdictStream(&out);
    EXPECT_EQ(&verdictStream(), &out);
    setVerdictStream(nullptr);
    EXPECT_EQ(&verdictStream(), &std::cerr);
}

} // namespace
