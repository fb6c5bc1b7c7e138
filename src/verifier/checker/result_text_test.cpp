// Status decisions, result texts and test-mode verdict lines, against values
// derived by hand from what each checker kind's outcome means.

#include "verifier/checker/result_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

TEST(ResultTexts, EstimatesShowTheirIntervalOnlyWhenDecided)
{
    VerificationOptions options;
    auto job = jobOf(8, QUERY_SATISFIED, std::nullopt);
    job->estimate = {0.2, 0.4, 0.3, 0.05};
    struct Case
    {
        int32_t kind;
        bool found;
        int32_t maximise;
        const char* text;
    } cases[] = {
        {8, true, 0, "Pr(<> \xE2\x80\xA6) in [0.2,0.4] (95% CI)"},  // no line break at the end
        {7, true, 0, "Pr([] \xE2\x80\xA6) in [0.2,0.4] (95% CI)"},
        {13, true, 0, "Pr(MITL) in [0.2,0.4] (95% CI).\n"},
        {10, true, 1, "E(max) = 0.3 \xC2\xB1 0.1 (95% CI)\n"},
        {10, true, 0, "E(min) = 0.3 \xC2\xB1 0.1 (95% CI)\n"},
        {7, false, 0, ""},
        {8, false, 0, ""},
        {10, false, 1, ""},
        {13, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.found);
        job->maximise = c.maximise;
        EXPECT_EQ(statisticalText(c.kind, c.found, *job, options), c.text);
    }
    // An interval without width is written as its one value.
    job->estimate = {1, 1, 1, 1};
    EXPECT_EQ(statisticalText(10, true, *job, options), "E(min) = \xE2\x89\x88 1\n");
    EXPECT_EQ(statisticalText(8, true, *job, options), "Pr(<> \xE2\x80\xA6) in \xE2\x89\x88 1");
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
