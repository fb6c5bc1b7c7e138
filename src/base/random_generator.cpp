#include "base/random_generator.h"

#include <boost/math/distributions/arcsine.hpp>
#include <boost/random/beta_distribution.hpp>
#include <boost/random/exponential_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>
#include <boost/random/triangle_distribution.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <boost/random/weibull_distribution.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace base
{
namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

uint32_t& seedCounter() noexcept
{
    static uint32_t counter = 42;
    return counter;
}

uint32_t takeSeed() noexcept { return seedCounter()++; }
}  // namespace

RandomGenerator::RandomGenerator(): eng(std::make_unique<engine_type>(takeSeed())) {}

RandomGenerator::RandomGenerator(const RandomGenerator&): RandomGenerator() {}

RandomGenerator::~RandomGenerator() = default;

void RandomGenerator::setSeed(uint32_t seed) noexcept { seedCounter() = seed; }

uint32_t RandomGenerator::nextSeed() noexcept { return seedCounter(); }

uint32_t RandomGenerator::derivedSeed(uint64_t seed, uint64_t stream) noexcept
{
    // SplitMix64: the stream's multiple of the golden-ratio increment, then its finaliser.
    uint64_t z = seed + (stream + 1) * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<uint32_t>(z ^ (z >> 32));
}

void RandomGenerator::startSeededRun(uint64_t seed) noexcept
{
    const uint32_t start = derivedSeed(seed, 0);
    seedCounter() = start;
    srand48(static_cast<long>(start));
    srandom(start);
}

void RandomGenerator::reseed(uint32_t seed) noexcept { eng->seed(seed); }

double RandomGenerator::uniform(double bound)
{
    // The draw is repeated while it is not below the bound: a bound of 0, a
    // negative or NaN bound never yields a value, and an infinite one never ends
    // the halving of the range.
    if (!(bound > 0) || std::isinf(bound)) {
        return notANumber;
    }
    return boost::random::uniform_real_distribution<double>(0.0, bound)(*eng);
}

double RandomGenerator::uniformReal(double lo, double hi)
{
    if (!(lo < hi) || std::isinf(lo) || std::isinf(hi)) {
        return notANumber;
    }
    return boost::random::uniform_real_distribution<double>(lo, hi)(*eng);
}

double RandomGenerator::uniform01()
{
    return boost::random::uniform_real_distribution<double>(0.0, 1.0)(*eng);
}

uint32_t RandomGenerator::uniformInt(uint32_t n)
{
    return boost::random::uniform_int_distribution<uint32_t>(0, n)(*eng);
}

int64_t RandomGenerator::uniformInt(int64_t a, int64_t b)
{
    if (a > b) {
        throw std::invalid_argument("uniform integer draw from an empty range");
    }
    return boost::random::uniform_int_distribution<int64_t>(a, b)(*eng);
}

double RandomGenerator::exponential(double rate)
{
    // A unit sample divided by the rate: a rate of 0 gives +infinity rather than
    // tripping the distribution's own positive-rate requirement.
    return boost::random::exponential_distribution<double>(1.0)(*eng) / rate;
}

double RandomGenerator::arcsine(double xmin, double xmax)
{
    const boost::math::arcsine_distribution<double> dist(xmin, xmax);  // checks the bounds
    return boost::math::quantile(dist, uniform01());
}

double RandomGenerator::beta(double alpha, double beta)
{
    if (!(alpha > 0) || !(beta > 0)) {
        return notANumber;
    }
    return boost::random::beta_distribution<double>(alpha, beta)(*eng);
}

double RandomGenerator::gamma(double alpha, double beta)
{
    if (!(alpha > 0) || !(beta > 0)) {
        return notANumber;
    }
    return boost::random::gamma_distribution<double>(alpha, beta)(*eng);
}

double RandomGenerator::normal(double mean, double sigma)
{
    if (!(sigma >= 0)) {
        return notANumber;
    }
    return boost::random::normal_distribution<double>(mean, sigma)(*eng);
}

double RandomGenerator::poisson(double mean)
{
    if (mean == 0) {
        return 0.0;
    }
    // The result is an int: a mean near or beyond its range would overflow the
    // algorithm's intermediate values, so it is kept a safe margin below.
    if (!(mean > 0) || !(mean <= 1073741824.0)) {
        return notANumber;
    }
    return static_cast<double>(boost::random::poisson_distribution<int, double>(mean)(*eng));
}

double RandomGenerator::triangle(double a, double b, double c)
{
    if (!(a <= b && b <= c)) {
        return notANumber;
    }
    return boost::random::triangle_distribution<double>(a, b, c)(*eng);
}

double RandomGenerator::weibull(double a, double b)
{
    return boost::random::weibull_distribution<double>(a, b)(*eng);
}

}  // namespace base
