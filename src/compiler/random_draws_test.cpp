// The random-draw built-ins compiled from model text and run many times from a
// fixed seed: the sample mean and variance of each distribution against the
// closed-form moments, with tolerances derived from the sample size, and the
// refusal of parameters outside each distribution's domain (without drawing).

#include "compiler/compiler_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using bytecode::Opcode;

// Expressions are compiled into one growing program and executed by start address, so a test can
// keep an address and run it again after emitting more code.
class RandomDraws : public compiler_testing::CompilerTest
{
protected:
    // These model variables carry the parameters of the refusal test, which fills them through
    // setDouble; the other tests write their parameters as literals.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(compileXTA("double a; double b; double c;")); }

    /** Emits the expression once as a double; answers its start address. */
    int32_t emit(const std::string& text)
    {
        // The address is taken before anything is emitted, and the trailing halt keeps a run from
        // going on into the expression emitted next.
        const int32_t start = program->label();
        compiler->emitDouble(parse(text), true);
        program->emit(QOVA::position_t::unknown(), Opcode::halt);
        return start;
    }
    // Each call evaluates the expression afresh and so draws again; the result is the double just
    // below doubleResultTop.
    double run(int32_t start)
    {
        program->execute(*context, start);
        return program->getDoubleStack().at(program->doubleResultTop - 1);
    }
};

// One distribution with its exact moments. The kurtosis is needed because the spread of a sample
// variance depends on it; an upper bound only widens the tolerance.
struct Moments
{
    const char* text;
    double mean;
    double variance;
    double kurtosis;  ///< an upper bound of E[(X-mean)^4] / variance^2
    double low;       ///< support
    double high;
    bool integral;
};

TEST_F(RandomDraws, SampleMomentsMatchEachDistribution)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double g1 = std::tgamma(1.5), g2 = std::tgamma(2.0);  // Weibull, shape 2
    // Variances are written as formulas with the parameters put in. For random_tri(0, 1, 4), whose
    // mode is the middle argument, the squares 0 + 1 + 16 less the pairwise products 0 + 0 + 4
    // give 13/18; for random_beta(2, 3) it is 2 * 3 / (25 * 6) = 0.04.
    const std::vector<Moments> cases = {
        {"random(4.0)", 2.0, 16.0 / 12, 1.8, 0, 4, false},
        {"random_arcsine(1.0, 3.0)", 2.0, 4.0 / 8, 1.5, 1, 3, false},
        {"random_beta(2.0, 3.0)", 0.4, 6.0 / (25 * 6), 2.4, 0, 1, false},
        {"random_gamma(3.0, 2.0)", 6.0, 12.0, 5.0, 0, inf, false},
        {"random_normal(-1.0, 2.0)", -1.0, 4.0, 3.0, -inf, inf, false},
        {"random_poisson(3.5)", 3.5, 3.5, 3.0 + 1 / 3.5, 0, inf, true},
        {"random_tri(0.0, 1.0, 4.0)", 5.0 / 3, (1.0 + 16 - 4) / 18, 2.4, 0, 4, false},
        {"random_weibull(2.0, 3.0)", 3 * g1, 9 * (g2 - g1 * g1), 3.3, 0, inf, false},
    };
    const int n = 40000;
    for (const Moments& m : cases) {
        SCOPED_TRACE(m.text);
        const int32_t start = emit(m.text);
        // Reseeding for each case makes the outcome repeatable and independent of the order of the
        // table.
        program->getRandom().reseed(2026);
        double sum = 0, squares = 0;
        std::vector<double> draws(n);
        for (int k = 0; k < n; ++k) {
            const double x = run(start);
            // The bounds are inclusive, and a NaN fails this comparison too.
            ASSERT_GE(x, m.low);
            ASSERT_LE(x, m.high);
            if (m.integral) {
                ASSERT_EQ(x, std::trunc(x));
            }
            draws[k] = x;
            sum += x;
        }
        const double mean = sum / n;
        // A second pass is needed because the deviations refer to the sample mean, known only once
        // all draws are in.
        for (double x : draws) squares += (x - mean) * (x - mean);
        const double variance = squares / (n - 1);
        // Five standard errors of each estimator.
        EXPECT_NEAR(mean, m.mean, 5 * std::sqrt(m.variance / n));
        // The standard error of a sample variance is about variance * sqrt((kurtosis - 1) / n).
        // For random(4.0) the tolerance is 5 * 1.333 * sqrt(0.8 / 40000), roughly 0.030.
        EXPECT_NEAR(variance, m.variance, 5 * m.variance * std::sqrt((m.kurtosis - 1) / n));
    }
}

TEST_F(RandomDraws, SameSeedGivesSameSequence)
{
    // Two distributions share the engine within one expression, so state that either of them kept
    // across the reseed could show up as a difference. The values are compared exactly, without a
    // tolerance.
    const int32_t start = emit("random_normal(0.0, 1.0) + random_gamma(2.0, 1.0)");
    program->getRandom().reseed(7);
    std::vector<double> first;
    for (int k = 0; k < 5; ++k) first.push_back(run(start));
    program->getRandom().reseed(7);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(run(start), first[k]) << k;
}

TEST_F(RandomDraws, ParametersOutsideTheDomainAreRefusedWithoutDrawing)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* text;
        double a, b, c;
        const char* message;
    };
    // The texts are spelled out instead of taken from random_message, so a changed wording there
    // fails here.
    const char* arcsine = "random_arcsine: the bounds must be finite and the lower bound below the upper bound";
    const char* beta = "random_beta: alpha and beta must be positive and finite";
    const char* gamma = "random_gamma: the shape and the scale must be positive and finite";
    const char* normal = "random_normal: the mean must be finite and the standard deviation non-negative and finite";
    const char* poisson = "random_poisson: the mean must be non-negative and at most 1073741824";
    const char* tri = "random_tri: the limits must be finite with lower < upper and the mode between them";
    const char* weibull = "random_weibull: the shape and the scale must be positive and finite";
    const char* positive = "Argument should be a positive number";
    // Parameters that a text does not use are 0. random_tri(1, 1, 1) satisfies a <= b <= c and is
    // refused only by a < c; the NaN mean of random_poisson is caught because mean >= 0 is false
    // for NaN.
    const std::vector<Case> cases = {
        {"random(a)", -1, 0, 0, positive},
        {"random(a)", -inf, 0, 0, positive},
        {"random(a)", nan, 0, 0, positive},
        {"random_arcsine(a, b)", 2, 2, 0, arcsine},
        {"random_arcsine(a, b)", 3, 1, 0, arcsine},
        {"random_arcsine(a, b)", 0, inf, 0, arcsine},
        {"random_arcsine(a, b)", nan, 1, 0, arcsine},
        {"random_beta(a, b)", 0, 1, 0, beta},
        {"random_beta(a, b)", 1, -2, 0, beta},
        {"random_beta(a, b)", inf, 1, 0, beta},
        {"random_gamma(a, b)", -1, 1, 0, gamma},
        {"random_gamma(a, b)", 1, 0, 0, gamma},
        {"random_gamma(a, b)", 1, nan, 0, gamma},
        {"random_normal(a, b)", 0, -1, 0, normal},
        {"random_normal(a, b)", inf, 1, 0, normal},
        {"random_normal(a, b)", 0, nan, 0, normal},
        {"random_poisson(a)", -0.5, 0, 0, poisson},
        {"random_poisson(a)", inf, 0, 0, poisson},
        {"random_poisson(a)", nan, 0, 0, poisson},
        {"random_tri(a, b, c)", 0, 3, 2, tri},
        {"random_tri(a, b, c)", 1, 0, 2, tri},
        {"random_tri(a, b, c)", 1, 1, 1, tri},
        {"random_tri(a, b, c)", -inf, 0, 1, tri},
        {"random_weibull(a, b)", 0, 1, 0, weibull},
        {"random_weibull(a, b)", 1, -1, 0, weibull},
        {"random_weibull(a, b)", 1, inf, 0, weibull},
    };
    // A valid draw whose value shows where the engine stands.
    const int32_t probe = emit("random(1.0)");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.a) + " " + std::to_string(c.b) + " " +
                     std::to_string(c.c));
        setDouble("a", c.a);
        setDouble("b", c.b);
        setDouble("c", c.c);
        const int32_t start = emit(c.text);
        // The seed fixes the engine's state before the refused draw. Had that draw consumed
        // anything, the probe after it should differ from the probe made straight after the second
        // reseed.
        program->getRandom().reseed(5);
        try {
            run(start);
            ADD_FAILURE() << "no failure";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_NE(e.getPosition(), QOVA::position_t::unknown());
        }
        // The engine has not advanced.
        const double after = run(probe);
        program->getRandom().reseed(5);
        EXPECT_EQ(run(probe), after);
    }
}

TEST_F(RandomDraws, EdgeParametersInsideTheDomainStillDraw)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    // Parameters on the closed ends of the domain: a zero deviation leaves just the mean, and a
    // mode equal to a limit makes one side of the triangle zero wide. The comparisons yield 1.0 as
    // a double; a NaN draw would turn them into 0.0.
    const std::vector<Case> cases = {
        {"random_normal(2.5, 0.0)", 2.5},
        {"random_poisson(0.0)", 0.0},
        {"random_tri(1.0, 1.0, 2.0) >= 1.0", 1.0},
        {"random_tri(1.0, 2.0, 2.0) <= 2.0", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(emit(c.text)), c.expected);
    }
}

}  // namespace
