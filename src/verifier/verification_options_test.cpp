/*
 * Checks the settings record as a plain value: what a fresh one holds, what it takes from its
 * surroundings, and how copies behave. The clock and the environment are read in the constructor,
 * so those tests build new records around a known time or variable. The last test covers the one
 * computed value, the bit count derived from hashtableSize.
 */
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
// The fractions are compared exactly, which works because both sides come from the same literal
// and no arithmetic is done on them. The seed and the old-syntax flag depend on the clock and the
// environment, so they have tests of their own.
TEST(VerificationOptions, Defaults)
{
    VerificationOptions o;
    EXPECT_EQ(o.stateRepresentation, 1);
    EXPECT_EQ(o.exploration, 0);
    EXPECT_EQ(o.discreteStorage, 1);
    EXPECT_EQ(o.searchOrder, 0);
    EXPECT_EQ(o.backwardsOrder, 1);
    EXPECT_EQ(o.priorityOrder, 0);
    EXPECT_EQ(o.generateStrategy, 2);
    EXPECT_EQ(o.strategyStore, 0);
    EXPECT_EQ(o.learningMethod, 4);
    EXPECT_EQ(o.filter, 0u);
    EXPECT_EQ(o.goodRuns, 200u);
    EXPECT_EQ(o.totalRuns, 500u);
    EXPECT_EQ(o.runsPrState, 100u);
    EXPECT_EQ(o.evalRuns, 100u);
    EXPECT_EQ(o.maxIterations, 30u);
    EXPECT_EQ(o.resetNoBetter, 10u);
    EXPECT_EQ(o.maxImitation, 5u);
    EXPECT_EQ(o.maxResetLearning, 3u);
    EXPECT_EQ(o.randomSearchLimit, 0.5);
    EXPECT_EQ(o.deterministicSearchLimit, 0.5);
    EXPECT_EQ(o.indifferenceSmoothing, 10u);
    EXPECT_EQ(o.qlearningAlpha, 2u);
    EXPECT_EQ(o.splitUpperT, 1.75);
    EXPECT_EQ(o.splitLowerT, 0.15);
    EXPECT_EQ(o.splitKs, 0.25);
    EXPECT_EQ(o.splitFilterRate, 0.02);
    EXPECT_EQ(o.splitFilterVal, 0.99);
    EXPECT_EQ(o.discount, 0.99);
    EXPECT_EQ(o.indifferenceScale, 0.005);
    EXPECT_TRUE(o.smc.parametricComp);
    EXPECT_EQ(o.smc.lowerDelta, 0.01);
    EXPECT_EQ(o.smc.upperDelta, 0.01);
    EXPECT_EQ(o.smc.discretization, 0.01);
    EXPECT_EQ(o.smc.alpha, 0.05);
    EXPECT_EQ(o.smc.beta, 0.05);
    EXPECT_EQ(o.smc.epsilon, 0.05);
    EXPECT_EQ(o.smc.u0, 0.9);
    EXPECT_EQ(o.smc.u1, 1.1);
    EXPECT_EQ(o.smc.truncationError, 0.01);
    EXPECT_EQ(o.smc.truncationTimeError, 0.01);
    EXPECT_EQ(o.smc.histogramBarWidth, 0);
    EXPECT_EQ(o.smc.histogramBarCount, 0);
    EXPECT_EQ(o.smc.resolution, 4000);
    EXPECT_EQ(o.smc.probabilityLog, "");
    EXPECT_EQ(o.smc.samplingTime, 0);
    EXPECT_EQ(o.simulationFormat, 0);
    EXPECT_EQ(o.randHeur, 0);
    EXPECT_EQ(o.rdepth, 262144u);
    EXPECT_EQ(o.rtimeout, 300);
    EXPECT_EQ(o.traceKind, 0);
    EXPECT_EQ(o.optimality, 0);
    EXPECT_EQ(o.statespaceConsumption, 1);
    EXPECT_EQ(o.hashtableSize, 27u);
    EXPECT_TRUE(o.reuseStatespace);
    EXPECT_EQ(o.extrapolation, 0);
    EXPECT_EQ(o.saveDocument, "");
    EXPECT_FALSE(o.modest);
    EXPECT_FALSE(o.nosummary);
    EXPECT_EQ(o.queryIndex, -1);
    EXPECT_FALSE(o.symbolicTrace);
    EXPECT_FALSE(o.preStable);
    EXPECT_FALSE(o.prefixGiven);
    EXPECT_EQ(o.prefix, "");
    EXPECT_TRUE(o.silenceProgress);
    EXPECT_FALSE(o.summary);
    EXPECT_EQ(o.fmu, "");
    EXPECT_EQ(o.saveTrace, "");
    EXPECT_FALSE(o.saveTraceGiven);
    EXPECT_EQ(o.testAlpha, 0);
}

// The second may change between the calls, so the seed is held between two readings and not
// compared with one: 100 before, 101 in the record and 101 after is a pass.
TEST(VerificationOptions, SeedIsTheCalendarTimeAtConstruction)
{
    const int64_t before = std::time(nullptr);
    VerificationOptions o;
    const int64_t after = std::time(nullptr);
    EXPECT_GE(o.seed, before);
    EXPECT_LE(o.seed, after);
}

// The constructor asks the environment each time, so the flag can be switched within one process;
// oldSyntaxEnabled() would keep its first answer. The variable is removed again at the end, so
// that later tests do not see it.
TEST(VerificationOptions, OldSyntaxFlagFollowsTheEnvironmentAtConstruction)
{
    ::unsetenv("VELTRA_OLD_SYNTAX");
    EXPECT_FALSE(VerificationOptions().oldSyntax);
    ::setenv("VELTRA_OLD_SYNTAX", "", 1);  // only the presence counts
    EXPECT_TRUE(VerificationOptions().oldSyntax);
    ::unsetenv("VELTRA_OLD_SYNTAX");
}

TEST(VerificationOptions, CopiesAreIndependent)
{
    VerificationOptions a;
    a.prefix = "trace-";
    a.smc.alpha = 0.2;
    VerificationOptions b = a;
    // The defaulted comparison includes the seed, which is copied and not read from the clock
    // again, so a change of second cannot make the two differ.
    EXPECT_EQ(a, b);
    // A string, a field of the nested block and a plain number are changed, so sharing in any of
    // these would show in a.
    b.prefix += "x";
    b.smc.alpha = 0.3;
    b.generateStrategy = -1;
    EXPECT_EQ(a.prefix, "trace-");
    EXPECT_EQ(a.smc.alpha, 0.2);
    EXPECT_EQ(a.generateStrategy, 2);
    a = b;
    EXPECT_EQ(a, b);
}

TEST(VerificationOptions, HashTableBitsOfTheLargestSizeDoNotOverflow)
{
    VerificationOptions o;
    // The last two rows are the edges: 2^31 no longer fits a signed 32-bit number, and 2^32 no
    // longer fits an unsigned one, so a shift done in 32 bits could not give them.
    struct Case
    {
        uint32_t size;
        uint64_t bits;
    } cases[] = {{5, 32}, {27, 134217728}, {31, 2147483648u}, {32, 4294967296u}};
    for (const Case& c : cases) {
        o.hashtableSize = c.size;
        EXPECT_EQ(o.hashTableBits(), c.bits) << c.size;
    }
}
}  // namespace
