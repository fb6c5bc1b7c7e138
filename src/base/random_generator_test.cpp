#include "base/random_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

namespace
{
constexpr double two32 = 4294967296.0;

// The standard library's MT19937 is an implementation independent of the one
// the generator uses; both must give the published sequence of a seed.
TEST(RandomGenerator, PublishedSequence)
{
    base::RandomGenerator g;
    g.reseed(5489);
    uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) {
        v = g();
    }
    EXPECT_EQ(v, 4123659995u);  // the 10000th output of the default seed
    g.reseed(42);
    EXPECT_EQ(g(), 1608637542u);
}

// Runs in a fresh process: the first two generators take the seeds 42 and 43.
void firstGeneratorsOfAProcess()
{
    base::RandomGenerator a;
    base::RandomGenerator b;
    std::mt19937 ra(42);
    std::mt19937 rb(43);
    bool same = true;
    for (int i = 0; i < 100; ++i) {
        same = same && a() == ra() && b() == rb();
    }
    std::exit(same && base::RandomGenerator::nextSeed() == 44 ? 0 : 1);
}

TEST(RandomGenerator, FreshProcessSeedsWith42Then43)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the test binary
    EXPECT_EXIT(firstGeneratorsOfAProcess(), ::testing::ExitedWithCode(0), "");
}

TEST(RandomGenerator, SetSeedAffectsOnlyLaterGenerators)
{
    base::RandomGenerator::setSeed(1000);
    base::RandomGenerator early;  // seed 1000
    std::mt19937 refEarly(1000);
    EXPECT_EQ(early(), refEarly());

    base::RandomGenerator::setSeed(7);
    base::RandomGenerator a;
    base::RandomGenerator b;
    std::mt19937 ra(7), rb(8);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(a(), ra());
        ASSERT_EQ(b(), rb());
        ASSERT_EQ(early(), refEarly());  // continues its own sequence
    }
    EXPECT_EQ(base::RandomGenerator::nextSeed(), 9u);

    // A copy is a new generator with the next seed, not a replay of the original.
    base::RandomGenerator c(a);
    std::mt19937 rc(9);
    EXPECT_EQ(c(), rc());
    EXPECT_EQ(a(), ra());
    EXPECT_EQ(base::RandomGenerator::nextSeed(), 10u);

    // reseed leaves the counter alone.
    a.reseed(3);
    std::mt19937 r3(3);
    EXPECT_EQ(a(), r3());
    EXPECT_EQ(base::RandomGenerator::nextSeed(), 10u);
}

// Derived seeds are SplitMix64 outputs folded to 32 bits: stream k of seed 0 is the
// (k + 1)-th published output of SplitMix64 started at 0 (0xe220a8397b1dcdaf,
// 0x6e789e6aa1b965f4), high half XOR low half.
TEST(RandomGenerator, DerivedSeedsAreFoldedSplitMix64Outputs)
{
    EXPECT_EQ(base::RandomGenerator::derivedSeed(0, 0), 0xe220a839u ^ 0x7b1dcdafu);
    EXPECT_EQ(base::RandomGenerator::derivedSeed(0, 1), 0x6e789e6au ^ 0xa1b965f4u);
    // Every bit of the seed counts: seeds that agree in their low 32 bits differ.
    EXPECT_NE(base::RandomGenerator::derivedSeed(7, 0), base::RandomGenerator::derivedSeed(7 + (uint64_t{1} << 32), 0));
    // Neighbouring seeds do not give neighbouring counters (their generators would overlap).
    const uint32_t seven = base::RandomGenerator::derivedSeed(7, 0);
    const uint32_t eight = base::RandomGenerator::derivedSeed(8, 0);
    EXPECT_GT(seven > eight ? seven - eight : eight - seven, 1000u);
}

// A seeded run: the counter takes the derived seed, and the C library's generators start
// anew, so that what follows the same start draws the same numbers.
TEST(RandomGenerator, SeededRunStartsTheCounterAndTheCLibrary)
{
    base::RandomGenerator::startSeededRun(20240611);
    const uint32_t start = base::RandomGenerator::derivedSeed(20240611, 0);
    EXPECT_EQ(base::RandomGenerator::nextSeed(), start);
    base::RandomGenerator made;
    std::mt19937 reference(start);
    EXPECT_EQ(made(), reference());
    const long l1 = lrand48(), l2 = lrand48();
    const long r1 = random(), r2 = random();
    const int c1 = std::rand();

    base::RandomGenerator::startSeededRun(20240611);
    EXPECT_EQ(base::RandomGenerator::nextSeed(), start);
    EXPECT_EQ(lrand48(), l1);
    EXPECT_EQ(lrand48(), l2);
    EXPECT_EQ(random(), r1);
    EXPECT_EQ(random(), r2);
    EXPECT_EQ(std::rand(), c1);

    base::RandomGenerator::startSeededRun(20240612);
    EXPECT_NE(base::RandomGenerator::nextSeed(), start);
    EXPECT_NE(lrand48(), l1);
}

// Two generators on the same seed: one draws, the other gives the raw outputs
// from which the draw is derived by hand.
struct Pair
{
    base::RandomGenerator g, ref;
    explicit Pair(uint32_t seed)
    {
        g.reseed(seed);
        ref.reseed(seed);
    }
};

TEST(RandomGenerator, UniformRealsFromOneOutput)
{
    Pair p(11);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(p.g.uniform01(), p.ref() / two32);
        ASSERT_EQ(p.g.uniform(8.0), p.ref() / two32 * 8.0);
        ASSERT_EQ(p.g.uniformReal(3.0), p.ref() / two32 * 3.0);
        ASSERT_EQ(p.g.uniformReal(-2.0, 2.0), p.ref() / two32 * 4.0 - 2.0);
    }
    const double huge = std::numeric_limits<double>::max();
    for (int i = 0; i < 100; ++i) {
        const double x = p.g.uniformReal(huge);
        ASSERT_TRUE(x >= 0 && x < huge);
    }
}

TEST(RandomGenerator, UniformIntegers)
{
    Pair p(5);
    EXPECT_EQ(p.g.uniformInt(0u), 0u);  // draws nothing
    EXPECT_EQ(p.g.uniformInt(0xffffffffu), p.ref());
    EXPECT_EQ(p.g.uniformInt(int64_t{4}, int64_t{4}), 4);
    EXPECT_EQ(p.g(), p.ref());  // still in step

    std::set<uint32_t> seen;
    std::set<int64_t> seenSigned;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t v = p.g.uniformInt(6u);
        ASSERT_LE(v, 6u);
        seen.insert(v);
        const int64_t s = p.g.uniformInt(int64_t{-3}, int64_t{2});
        ASSERT_TRUE(s >= -3 && s <= 2);
        seenSigned.insert(s);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(seenSigned.size(), 6u);
    EXPECT_THROW(p.g.uniformInt(int64_t{1}, int64_t{0}), std::invalid_argument);
}

// Parameters for which a draw has no value would make the underlying algorithm
// assert or redraw forever; they give NaN at once and consume nothing.
TEST(RandomGenerator, UndefinedParametersGiveNaNWithoutDrawing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Pair p(9);
    for (double bound : {0.0, -1.0, nan, inf}) {
        EXPECT_TRUE(std::isnan(p.g.uniform(bound))) << bound;
    }
    EXPECT_TRUE(std::isnan(p.g.uniformReal(2.0, 2.0)));
    EXPECT_TRUE(std::isnan(p.g.uniformReal(0.0, inf)));
    EXPECT_TRUE(std::isnan(p.g.beta(0.0, 1.0)));
    EXPECT_TRUE(std::isnan(p.g.beta(1.0, nan)));
    EXPECT_TRUE(std::isnan(p.g.gamma(-1.0, 1.0)));
    EXPECT_TRUE(std::isnan(p.g.gamma(1.0, 0.0)));
    EXPECT_TRUE(std::isnan(p.g.normal(0.0, -1.0)));
    EXPECT_TRUE(std::isnan(p.g.triangle(3.0, 2.0, 1.0)));
    EXPECT_TRUE(std::isnan(p.g.poisson(-1.0)));
    EXPECT_TRUE(std::isnan(p.g.poisson(inf)));
    EXPECT_TRUE(std::isnan(p.g.poisson(1e300)));
    EXPECT_EQ(p.g.poisson(0.0), 0.0);
    EXPECT_EQ(p.g(), p.ref());
}

TEST(RandomGenerator, ClosedFormDraws)
{
    const double pi = std::acos(-1.0);
    Pair p(21);
    for (int i = 0; i < 50; ++i) {
        double u = p.ref() / two32;
        const double s = std::sin(u * pi / 2);
        ASSERT_NEAR(p.g.arcsine(2.0, 6.0), 2.0 + 4.0 * s * s, 1e-12);
        u = p.ref() / two32;
        ASSERT_NEAR(p.g.weibull(2.0, 3.0), 3.0 * std::pow(-std::log(1 - u), 0.5), 1e-12);
    }
    EXPECT_THROW(p.g.arcsine(1.0, 1.0), std::domain_error);
    EXPECT_THROW(p.g.arcsine(0.0, std::numeric_limits<double>::infinity()), std::domain_error);
    EXPECT_EQ(p.g.exponential(0.0), std::numeric_limits<double>::infinity());
}

// Moments of many draws from a fixed seed (deterministic, generous margins).
TEST(RandomGenerator, DistributionsHaveTheirMoments)
{
    base::RandomGenerator g;
    g.reseed(77);
    const int n = 40000;
    struct Sum
    {
        double s = 0, q = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
        void add(double x) { s += x; q += x * x; lo = std::min(lo, x); hi = std::max(hi, x); }
        double mean(int k) const { return s / k; }
        double var(int k) const { return q / k - mean(k) * mean(k); }
    } expo, norm, tri, gam, bet, poi;
    for (int i = 0; i < n; ++i) {
        expo.add(g.exponential(2.0));
        norm.add(g.normal(5.0, 2.0));
        tri.add(g.triangle(0.0, 1.0, 4.0));
        gam.add(g.gamma(3.0, 2.0));
        bet.add(g.beta(2.0, 6.0));
        const double k = g.poisson(3.5);
        ASSERT_EQ(k, std::floor(k));
        poi.add(k);
    }
    EXPECT_NEAR(expo.mean(n), 0.5, 0.02);
    EXPECT_GE(expo.lo, 0.0);
    EXPECT_NEAR(norm.mean(n), 5.0, 0.05);
    EXPECT_NEAR(norm.var(n), 4.0, 0.15);
    EXPECT_NEAR(tri.mean(n), 5.0 / 3.0, 0.03);
    EXPECT_GE(tri.lo, 0.0);
    EXPECT_LE(tri.hi, 4.0);
    EXPECT_NEAR(gam.mean(n), 6.0, 0.1);
    EXPECT_NEAR(bet.mean(n), 0.25, 0.01);
    EXPECT_NEAR(poi.mean(n), 3.5, 0.05);
    EXPECT_NEAR(poi.var(n), 3.5, 0.15);
}

TEST(RandomGenerator, SameSeedSameMixedSequence)
{
    Pair p(123);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(p.g.normal(0, 1), p.ref.normal(0, 1));
        ASSERT_EQ(p.g.gamma(0.5, 1), p.ref.gamma(0.5, 1));
        ASSERT_EQ(p.g.uniformInt(100u), p.ref.uniformInt(100u));
        ASSERT_EQ(p.g.poisson(50.0), p.ref.poisson(50.0));
    }
}

}  // namespace
