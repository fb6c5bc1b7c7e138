// Statistics of the statistical checks: the interval a probability estimate
// recomputes after every run, the interval of a mean, the tests of test mode,
// and the histogram with its plots that a result writes once.
#include "plots/plot_json.h"
#include "stats/histogram.h"
#include "stats/statistics.h"

#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <vector>

namespace
{
// Measures the interval, test and histogram computations on sample data drawn before the timed
// loop, so the drawing is not counted. The generator is seeded with 7 on every call, so equal
// sizes give the same values from run to run. Each loop passes a result to DoNotOptimize, which
// keeps the compiler from dropping the work.
std::vector<double> randomSample(size_t n)
{
    std::mt19937_64 rng(7);
    std::exponential_distribution<double> d(0.5);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

void BM_ClopperPearson(benchmark::State& state)
{
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    uint64_t k = n / 3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(clopperPearsonInterval(n, k, 0.05));
        // Varies the input between iterations while keeping k within 1 to n - 1: with n = 100 it
        // goes 33, 34, up to 99, then restarts at 1, so neither 0 nor n is measured.
        k = k + 1 < n ? k + 1 : 1;
    }
}
BENCHMARK(BM_ClopperPearson)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_MeanInterval(benchmark::State& state)
{
    const auto sample = randomSample(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(meanConfidenceInterval(sample, 0.05));
}
BENCHMARK(BM_MeanInterval)->Arg(100)->Arg(10000);

void BM_BinomialTest(benchmark::State& state)
{
    const uint64_t n = static_cast<uint64_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(binomialTest({n, n / 3}, 0.3));
}
BENCHMARK(BM_BinomialTest)->Arg(100)->Arg(10000);

void BM_HistogramBuild(benchmark::State& state)
{
    const auto sample = randomSample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Constructed inside the loop so that no build starts from the contents of an earlier one.
        Histogram h;
        h.build(true, 0, sample, sample.size() + 10, "run duration in time", 0);
        benchmark::DoNotOptimize(h.maxCount);
    }
}
BENCHMARK(BM_HistogramBuild)->Arg(1000)->Arg(100000);

void BM_WriteBandPlot(benchmark::State& state)
{
    // Built once and shared with the plot by pointer, so the loop times the writing and not the
    // build.
    auto h = std::make_shared<Histogram>();
    h->build(true, 0, randomSample(static_cast<size_t>(state.range(0))), static_cast<uint64_t>(state.range(0)),
             "x", 0);
    for (auto _ : state) {
        std::ostringstream out;
        json_writer w(out);
        w.begin_object();
        write_plot(w, probability_ci_plot{{h, 0.05, 0.01}});
        w.end_object();
        benchmark::DoNotOptimize(w.pending().size());
    }
}
BENCHMARK(BM_WriteBandPlot)->Arg(1000)->Arg(100000);
}  // namespace
