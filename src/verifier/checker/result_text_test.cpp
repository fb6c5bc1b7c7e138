// Status decisions, result texts and test-mode verdict lines, against values
// derived by hand from what each checker kind's outcome means.

#include "verifier/checker/result_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Feeds decideStatus plain flags, so no job or search is needed. The rows cover both sides of the
// counterexample, game and ordinary branches, with the edge kinds 14 and 33 of the game range
// among them.
TEST(ResultStatus, OutcomeAndApproximationsDecideTheStatus)
{
    struct Case
    {
        int32_t kind;
        // Rows are filled by position, so the order found, over, under must match the columns of
        // the table; swapping two would still compile.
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
        // Kind 43 with all three flags set shows that a found counterexample looks at over alone:
        // under is ignored and the result is QUERY_MAYBE_UNSATISFIED.
        EXPECT_EQ(decideStatus(c.kind, c.found, c.over, c.under), c.status);
    }
}

// The approximations of one query follow from its own kind, the options and the facts, and
// from nothing else. Estimates, simulations, MITL, learning and strategy files (kinds 5 to 13,
// 36 to 39) run over concrete states or read a file: no option of the symbolic searches and
// no fact of the zones marks them. A symbolic search (every other kind) is under-approximated
// by bit-state hashing (2) and randomized exploration, over-approximated by the convex hull
// (3) unless a trace store confirms its traces, and by an inexact extrapolation, which
// together with an under-approximation refuses the query.
TEST(ResultStatus, ApproximationsBelongToTheQueryKindAndItsSearch)
{
    // The defaults switch on no approximation by themselves, so an empty {} in a row means a plain
    // search. Only facts can then make it inexact, as in the row with assigned differences.
    struct Options
    {
        int32_t representation = 1, exploration = 0, extrapolation = 0;
    };
    struct Case
    {
        const char* name;
        int32_t kind;
        Options options;
        ExactnessFacts facts;
        // Expected values in the order of the checks below; traces stands for tracesAllowed.
        bool symbolic, refused, over, under, traces;
    };
    const ExactnessFacts exact{};
    // The trace store matters only for representation 3: there over becomes !traceStore, so this
    // record turns the convex hull row from over to exact.
    const ExactnessFacts store{false, false, false, true};
    const ExactnessFacts differences{true, false, false, false};
    // Inexact even with extrapolation 0, because clock differences meet nonzero assignments and
    // exploration is not 1.
    const ExactnessFacts assignedDifferences{true, true, false, false};
    // Holds the same values as exact; what makes its row inexact is extrapolation 4 in the
    // options.
    const ExactnessFacts lu{false, false, false, false};       // LU without the exact reachability check
    const ExactnessFacts luExact{false, false, true, false};   // LU with it
    // The bit-state row with assigned differences shows the refusal: representation 2 sets under,
    // the facts make the search inexact, so refused is true while over stays false and traces stay
    // allowed. The convex hull rows differ from the inexact ones in that over does not forbid
    // traces.
    const Case cases[] = {
        {"E<> exact", 1, {}, exact, true, false, false, false, true},
        {"E<> convex hull", 1, {3, 0, 0}, exact, true, false, true, false, true},
        {"E<> convex hull, traces confirmed", 1, {3, 0, 0}, store, true, false, false, false, true},
        {"A[] bit-state", 0, {2, 0, 0}, exact, true, false, false, true, true},
        {"E<> randomized", 1, {1, 1, 0}, exact, true, false, false, true, true},
        {"E<> LU inexact", 1, {1, 0, 4}, lu, true, false, true, false, false},
        {"E<> LU exact check", 1, {1, 0, 4}, luExact, true, false, false, false, true},
        {"A[] differences, local bounds", 0, {1, 0, 3}, differences, true, false, true, false, false},
        {"A[] assigned differences", 0, {1, 0, 0}, assignedDifferences, true, false, true, false, false},
        {"A[] assigned differences, bit-state", 0, {2, 0, 0}, assignedDifferences, true, true, false, true, true},
        {"sup convex hull", 40, {3, 0, 0}, exact, true, false, true, false, true},
        {"game bit-state", 14, {2, 0, 0}, exact, true, false, false, true, true},
        {"chart convex hull", 43, {3, 0, 0}, exact, true, false, true, false, true},
    };
    // The 13 kinds for which answeredBySymbolicSearch is false, listed one by one rather than by
    // its ranges, so that a shifted range limit shows up as a failure.
    const int32_t concreteKinds[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 36, 37, 38, 39};
    // The last entry combines bit-state hashing, randomized exploration and extrapolation 4, which
    // would refuse a symbolic query without the exact reachability check. For the concrete kinds
    // it must leave no mark.
    const Options everyOption[] = {{}, {3, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 4}, {1, 0, 3}, {2, 1, 4}};
    const ExactnessFacts everyFact[] = {exact, store, differences, assignedDifferences, lu};
    auto check = [](const Case& c) {
        // The message lives until the lambda returns, so it covers all checks of one case. The
        // kind and options are printed because the combinations generated below share a single
        // name.
        SCOPED_TRACE(testing::Message() << c.name << " (kind " << c.kind << ", representation "
                                        << c.options.representation << ", exploration " << c.options.exploration
                                        << ", extrapolation " << c.options.extrapolation << ")");
        VerificationOptions options;
        options.stateRepresentation = c.options.representation;
        // The table keeps plain int32_t values; those used here lie between 0 and 4, so the
        // narrowing loses nothing.
        options.exploration = static_cast<uint8_t>(c.options.exploration);
        options.extrapolation = static_cast<uint8_t>(c.options.extrapolation);
        const QueryApproximation a = approximationsOf(c.kind, options, c.facts);
        EXPECT_EQ(a.symbolic, c.symbolic);
        EXPECT_EQ(a.refused, c.refused);
        EXPECT_EQ(a.over, c.over);
        EXPECT_EQ(a.under, c.under);
        EXPECT_EQ(a.tracesAllowed, c.traces);
        // A symbolic search that met stopped clocks over-approximates; runs never do.
        EXPECT_EQ(a.overAfterRun(true), c.symbolic || c.over);
        // Without stopped clocks the run adds nothing, and the result must equal the flag set at
        // the start.
        EXPECT_EQ(a.overAfterRun(false), c.over);
    };
    for (const Case& c : cases)
        check(c);
    // 13 kinds, 7 option sets and 5 fact records give 455 combinations, all with the same expected
    // result: no flag set and traces allowed.
    for (int32_t kind : concreteKinds)
        for (const Options& o : everyOption)
            for (const ExactnessFacts& f : everyFact)
                check({"answered from runs", kind, o, f, false, false, false, false, true});
}

// Builds the smallest job verdictLine can judge: kind and expectation travel in the property
// record, the status is set on the job afterwards. Figures such as runs or samples are left for
// the caller to fill in.
std::shared_ptr<BasicJob> jobOf(int32_t kind, int32_t status, std::optional<Expectation> expectation)
{
    PropertyRecord record;
    record.kind = kind;
    record.expectation = expectation;
    // The record is moved into the job, so it must not be read after this line.
    auto job = std::make_shared<BasicJob>(std::move(record));
    job->setStatus(status);
    return job;
}

// Leaves hasValue at its default; the rows that expect a status rely on that being false, or
// verdictLine would take the number path.
Expectation expectOutcome(int32_t outcome)
{
    Expectation e;
    e.outcome = outcome;
    return e;
}

// The flag is needed besides the number, because verdictLine decides by hasValue and never by the
// value itself.
Expectation expectValue(double value)
{
    Expectation e;
    e.value = value;
    e.hasValue = true;
    return e;
}

// Walks the exits of verdictLine that need no statistical test. An expected error appears twice,
// since kind 40 reaches it through the status comparison and kind 7 through the quantitative
// branch. Kind 44 lies just above the last accepted kind, 43, and yields an empty line.
TEST(ResultVerdicts, VerdictLinesByKindStatusAndExpectation)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        int32_t status;
        std::optional<Expectation> expectation;
        // The whole line with its line break; an empty string means that no verdict is due.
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
        // The temporary job lives until the end of the full expression, so dereferencing it here
        // is valid. No row reaches a p-value, so the level 0.05 has no influence.
        EXPECT_EQ(verdictLine(*jobOf(c.kind, c.status, c.expectation), 0.05), c.line);
    }
}

TEST(ResultVerdicts, NumericExpectationsOfStatisticalResultsAreTested)
{
    // Probabilities: the two-sided binomial p-value of k successes in n runs. 5 of 10
    // against 0.5 gives 1 (every outcome is at most as likely as 5); 0 of 10 gives
    // 2 * 0.5^10 = 0.001953125, and 1 of 10 gives 22 / 1024 = 0.021484375, both below 0.05
    // but the latter above 0.01. Expected values: Student's t of {1, 2, 3, 4} (mean 2.5,
    // s^2 = 5/3) against 2.5 is 0 (p = 1); against 10 it is -7.5 / sqrt(5/12) = -11.62
    // with 3 degrees of freedom (p = 0.00137).
    struct Case
    {
        const char* name;
        int32_t kind;
        // Read for kinds 7, 8, 12 and 13; kind 10 looks at samples instead, so its rows leave both
        // at 0.
        uint64_t runs, successes;
        std::vector<double> samples;
        double expected;
        double testAlpha;
        bool passes;
    };
    // Pairs of rows differ only in the level: 1 success in 10 has p = 0.021, which fails at 0.05
    // and passes at 0.01, and the far-off mean has p = 0.00137, which still passes at 0.001. The
    // last three rows take the paths for one sample and for none.
    const Case cases[] = {
        {"half of the runs", 8, 10, 5, {}, 0.5, 0.05, true},
        {"no success", 8, 10, 0, {}, 0.5, 0.05, false},
        {"box form, no success", 7, 10, 0, {}, 0.5, 0.05, false},
        {"MITL, no success", 13, 10, 0, {}, 0.5, 0.05, false},
        {"one success at 0.05", 8, 10, 1, {}, 0.5, 0.05, false},
        {"one success at 0.01", 8, 10, 1, {}, 0.5, 0.01, true},
        {"filtered simulation", 12, 10, 5, {}, 0.5, 0.05, true},
        {"mean as expected", 10, 0, 0, {1, 2, 3, 4}, 2.5, 0.05, true},
        {"mean far off", 10, 0, 0, {1, 2, 3, 4}, 10, 0.05, false},
        {"mean far off at a tiny level", 10, 0, 0, {1, 2, 3, 4}, 10, 0.001, true},
        {"one value equal", 10, 0, 0, {5}, 5, 0.05, true},
        {"one value different", 10, 0, 0, {5}, 4, 0.05, false},
        {"no value", 10, 0, 0, {}, 4, 0.05, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any status but QUERY_ERROR would do, since the quantitative branch looks at the figures
        // once the error case is ruled out.
        auto job = jobOf(c.kind, QUERY_SATISFIED, expectValue(c.expected));
        job->runs = c.runs;
        job->successes = c.successes;
        job->samples = c.samples;
        // Only printed, never tested: a failing row shows [0.2,0.4] even when its runs hold 0
        // successes. The fourth number, 0.05, appears as the 95% in the text.
        job->estimate = {0.2, 0.4, 0.3, 0.05};
        // verdictLine writes the number through a stream and this line through PrintToString; the
        // two agree for short values such as 0.5 and 10.
        const std::string failed = " -- Test failed: expected " + testing::PrintToString(c.expected) +
                                   ", got [0.2,0.4] (95% CI).\n";
        EXPECT_EQ(verdictLine(*job, c.testAlpha), c.passes ? " -- Test passed.\n" : failed);
    }
}

TEST(ResultTexts, HypothesisTestsAndComparisons)
{
    VerificationOptions options;
    // The two margins and the two error levels all differ, so using the wrong one changes the
    // text: 0.5 + 0.01 = 0.51 with 1 - 0.05 = 0.95 for H0, and 0.5 - 0.02 = 0.48 with 1 - 0.1 =
    // 0.9 for H1.
    options.smc.upperDelta = 0.01;
    options.smc.lowerDelta = 0.02;
    options.smc.alpha = 0.1;
    options.smc.beta = 0.05;
    options.smc.u0 = 0.9;
    options.smc.u1 = 1.1;
    // One job serves all kinds here, because statisticalText takes the kind from its argument and
    // not from the job.
    auto job = jobOf(6, QUERY_SATISFIED, std::nullopt);
    job->probabilityBound = 0.5;
    // A hex escape runs on as long as hex digits follow, so the character after \xA6 must not be
    // one; the closing parenthesis ends it.
    EXPECT_EQ(statisticalText(6, true, *job, options), "H0: Pr(<> \xE2\x80\xA6) >= 0.51\nwith confidence 0.95.\n");
    EXPECT_EQ(statisticalText(5, false, *job, options), "H1: Pr([] \xE2\x80\xA6) <= 0.48\nwith confidence 0.9.\n");
    // The comparison verdict of the job is left as built, which has to differ from
    // INDISTINGUISHABLE for the ratio text to appear.
    EXPECT_EQ(statisticalText(9, true, *job, options),
              "Pr(\xE2\x80\xA6)/Pr(\xE2\x80\xA6) >= 1.1 with confidence 0.9.\n");
    EXPECT_EQ(statisticalText(9, false, *job, options),
              "Pr(\xE2\x80\xA6)/Pr(\xE2\x80\xA6) <= 0.9 with confidence 0.9.\n");
    // Kind 1 has no case of its own and falls through to the empty text.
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
        // Read for kind 10 only, where it switches between E(max) and E(min).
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
        // Added to the kind because kinds appear in several rows and the kind alone would not tell
        // them apart.
        SCOPED_TRACE(c.found);
        job->maximise = c.maximise;
        EXPECT_EQ(statisticalText(c.kind, c.found, *job, options), c.text);
    }
    // An interval without width is written as its one value.
    job->estimate = {1, 1, 1, 1};
    // maximise is still 0 from the last row of the loop, hence E(min).
    EXPECT_EQ(statisticalText(10, true, *job, options), "E(min) = \xE2\x89\x88 1\n");
    // Kind 8 ends without a full stop or line break here as well.
    EXPECT_EQ(statisticalText(8, true, *job, options), "Pr(<> \xE2\x80\xA6) in \xE2\x89\x88 1");
}

// Addresses are compared, since what matters is which stream object is returned. The first check
// needs the pointer still unset, so a test that sets the stream has to put it back.
TEST(ResultTexts, VerdictStreamIsStandardErrorUnlessSet)
{
    EXPECT_EQ(&verdictStream(), &std::cerr);
    std::ostringstream out;
    setVerdictStream(&out);
    EXPECT_EQ(&verdictStream(), &out);
    // Also keeps the shared pointer from outliving out, which is destroyed when this test ends.
    setVerdictStream(nullptr);
    EXPECT_EQ(&verdictStream(), &std::cerr);
}

} // namespace
