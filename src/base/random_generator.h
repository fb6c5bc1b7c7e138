#pragma once
// Seeded random generators. Every component that draws random numbers owns a
// RandomGenerator; each new generator takes the process-wide seed counter as its
// seed and moves the counter on by one, so generators made in the same order
// after the same seed draw the same numbers.
//
// A seeded run (a check under a given seed) starts with startSeededRun: the
// counter and the C library's generators take a value derived from the seed, and
// the owners of generators that outlive one check (the System's, the strategies')
// reseed them with derivedSeed of their own stream. What the run draws then
// depends on the seed alone, not on the time or on what ran before.

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <memory>

namespace base
{
class RandomGenerator
{
public:
    using engine_type = boost::random::mt19937;

    /** A generator seeded with the seed counter, which then moves on by one. */
    RandomGenerator();
    /** A copy is a new generator: it takes the next seed of the counter and
     * does not share or repeat the sequence of the original. */
    RandomGenerator(const RandomGenerator&);
    RandomGenerator& operator=(const RandomGenerator&) = delete;
    ~RandomGenerator();

    /** Sets the process-wide seed counter (42 at start). Existing generators keep
     * their state. */
    static void setSeed(uint32_t seed) noexcept;
    /** The seed the next new generator will take. */
    static uint32_t nextSeed() noexcept;

    /** A generator seed from a 64-bit seed and a stream number (SplitMix64's mixing folded to
     * 32 bits): nearby seeds or streams give unrelated values, and every bit of the seed
     * counts. Seeding the counter with the seed itself would make the runs of seeds 7 and 8
     * share generators (the second of one is the first of the other). */
    static uint32_t derivedSeed(uint64_t seed, uint64_t stream) noexcept;
    /** Starts the random numbers of a seeded run: the seed counter takes derivedSeed(seed, 0),
     * and the C library's generators (srand48 for lrand48, srandom for random and rand) are
     * seeded with the same value. Existing generators keep their state. */
    static void startSeededRun(uint64_t seed) noexcept;

    /** Seeds this generator's engine; the counter does not change. */
    void reseed(uint32_t seed) noexcept;

    /** The engine itself, for owners that draw with distributions of their own. */
    engine_type& engine() noexcept { return *eng; }
    /** One raw 32-bit output. */
    uint32_t operator()() { return static_cast<uint32_t>((*eng)()); }

    // Draws. Each uses the Boost.Random algorithm named, so the number of engine
    // outputs a draw consumes (and thus every sequence from a seed) is fixed.
    // Parameters for which that algorithm has no defined result (it would
    // assert, loop forever or overflow) give NaN without drawing.

    /** Uniform on [0, bound): uniform_real_distribution(0, bound), redrawn while
     * not below bound. NaN unless bound is finite and > 0. */
    double uniform(double bound);
    /** Uniform on [0, x); the same draw as uniform(x). */
    double uniformReal(double x) { return uniform(x); }
    /** Uniform on [lo, hi); NaN unless lo < hi and both are finite. */
    double uniformReal(double lo, double hi);
    /** Uniform on [0, 1): one 32-bit output times 2^-32, redrawn while not below 1. */
    double uniform01();
    /** Uniform integer in [0, n] by rejection on 32-bit outputs; n = 0 draws nothing,
     * n = 2^32 - 1 answers one raw output. */
    uint32_t uniformInt(uint32_t n);
    /** Uniform integer in [a, b], both ends included. Throws std::invalid_argument
     * when a > b. */
    int64_t uniformInt(int64_t a, int64_t b);
    /** A unit exponential sample divided by rate (+infinity for rate 0). */
    double exponential(double rate);

    /** Quantile of the arcsine distribution on [xmin, xmax] at one uniform [0, 1)
     * draw. Non-finite bounds or xmin >= xmax raise std::domain_error (Boost.Math). */
    double arcsine(double xmin, double xmax);
    /** Beta distribution; NaN unless alpha > 0 and beta > 0. */
    double beta(double alpha, double beta);
    /** Gamma distribution with shape alpha and scale beta; NaN unless both > 0. */
    double gamma(double alpha, double beta);
    /** Normal distribution (ziggurat); NaN unless sigma >= 0. */
    double normal(double mean, double sigma);
    /** Poisson distribution as an integral double; 0 for mean 0, NaN for a
     * negative, NaN or too large (beyond the 32-bit integer range) mean. */
    double poisson(double mean);
    /** Triangular distribution with lower limit a, mode b, upper limit c; NaN
     * unless a <= b <= c. */
    double triangle(double a, double b, double c);
    /** Weibull distribution with shape a and scale b: b * (-ln(1 - u))^(1/a). */
    double weibull(double a, double b);

private:
    std::unique_ptr<engine_type> eng;
};

}  // namespace base
