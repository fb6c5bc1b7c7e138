// Whole probability estimates, Pr[<=100](<> goal) at epsilon 0.01 (a few thousand
// runs each), on a one-process model and on a network of ten processes, with a
// fixed seed so that every iteration makes the same runs. Counters: "runs" (runs
// the estimate needed), "ns_per_run", "p" (the estimate), and "interval_share":
// the part of the check's time that the Clopper-Pearson interval takes, which
// the estimation recomputes after every run. The share is measured by timing
// the same sequence of intervals (one per run count, at the observed success
// ratio) on its own and dividing by the time of the whole check.
//
// Builds with asserts (the ci preset with sanitizers) use epsilon 0.05, so that
// the program only shows that it keeps working.

#include "bench_sizes.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "smc/registration.h"
#include "smc/stats/statistics.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace
{
// A machine that idles (exit rate 1), works for a uniform time in [1, 3] and then
// breaks with weight 1 against 40; goal: broken. About 25 work cycles fit into
// 100 time units, so the goal is reached in a bit less than half of the runs.
const char* const smallModel = R"(
clock x;
process Machine() {
    state Idle { ; 1 }, Work { x <= 3 }, Broken;
    branchpoint Done;
    init Idle;
    trans Idle -> Work { assign x = 0; },
          Work -> Done { guard x >= 1; },
          Done -> Idle { probability 40; },
          Done -> Broken { probability 1; };
}
system Machine;
)";

// Ten stations that wait a uniform time in [2, 10], then send for a time in [1, 3]
// when fewer than three others send (a shared counter), or else wait again;
// every completed message is counted. Goal: 90 messages, reached in about four runs
// out of five (at most three senders at a time keep the count near 90 by time 100).
const char* const tenProcessModel = R"(
const int N = 10;
typedef int[0,N-1] id_t;
int[0,N] sending;
int[0,10000] delivered;
process Station(const id_t id) {
    clock x;
    state Wait { x <= 10 }, Send { x <= 3 };
    init Wait;
    trans Wait -> Send { guard x >= 2 && sending < 3; assign sending++, x = 0; },
          Wait -> Wait { guard x >= 2 && sending >= 3; assign x = 0; },
          Send -> Wait { guard x >= 1; assign sending--, delivered++, x = 0; };
}
system Station;
)";

void estimate(benchmark::State& state, const char* model, const char* query)
{
    smc::registerStatisticalEngines();
    QOVA::Document document;
    if (!QOVA::loadXTA(model, document, true) || document.hasErrors()) {
        const std::string text = "model does not load: " +
                                 (document.errors.empty() ? std::string() : document.errors.front().toString());
        state.SkipWithError(text.c_str());
        return;
    }
    VerificationOptions options;
    options.seed = 12345;
    options.smc.epsilon = benchLargeSizes ? 0.01 : 0.05;
    auto checker = std::make_shared<ModelChecker>(&document, options);
    checker->compileSystem();
    if (document.hasErrors()) {
        state.SkipWithError("model does not compile");
        return;
    }
    std::shared_ptr<PropertyBuilder> builder = checker->createPropertyBuilder();
    uint64_t runs = 0;
    uint64_t successes = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (builder->parseSingle(query) != PropertyBuilder::QueryCount::one || document.hasErrors()) {
            state.SkipWithError("query does not compile");
            return;
        }
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
        builder->discardAfter(0);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        checker->check(job);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (job->getStatus() != QUERY_SATISFIED) {
            state.SkipWithError(("the estimate did not finish: " + checker->getMessage()).c_str());
            return;
        }
        runs = job->runs;
        successes = job->successes;
        state.ResumeTiming();
    }
    if (runs == 0)
        return;
    // The intervals of the same check on their own: one per run count, at the success
    // ratio the check ended with.
    const double ratio = static_cast<double>(successes) / static_cast<double>(runs);
    const auto start = std::chrono::steady_clock::now();
    double sink = 0;
    for (uint64_t n = 1; n <= runs; ++n) {
        const auto k = static_cast<uint64_t>(std::llround(ratio * static_cast<double>(n)));
        sink += clopperPearsonInterval(n, k, options.smc.alpha).lower;
    }
    benchmark::DoNotOptimize(sink);
    const double intervals = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perCheck = seconds / static_cast<double>(state.iterations());
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["p"] = ratio;
    state.counters["ns_per_run"] = perCheck * 1e9 / static_cast<double>(runs);
    state.counters["interval_share"] = intervals / perCheck;
}

void BM_EstimateSmallModel(benchmark::State& state)
{
    estimate(state, smallModel, "Pr[<=100](<> Machine.Broken)");
}
void BM_EstimateTenProcesses(benchmark::State& state)
{
    estimate(state, tenProcessModel, "Pr[<=100](<> delivered >= 90)");
}

BENCHMARK(BM_EstimateSmallModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateTenProcesses)->Unit(benchmark::kMillisecond);

}  // namespace
