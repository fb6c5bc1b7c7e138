// Whole probability estimates, Pr[<=100](<> goal) at epsilon 0.01 (a few thousand
// runs each), on a one-process model and on a network of ten processes, with a
// fixed seed so that every iteration makes the same runs. Counters: "runs" (runs
// the estimate needed), "ns_per_run", "p" (the estimate), and "precision_share":
// the part of the check's time that the precision test takes, which the
// estimation runs after every run (two binomial tails at the estimate plus and
// minus epsilon). The share is measured by running the same sequence of tests
// (one per run count, at the observed success ratio) on its own and dividing by
// the time of the whole check.
//
// MITL estimates on the ten processes (18445 runs at epsilon 0.01, a fixed
// number): a formula decided early and a bounded always that follows every run
// to its interval's end; counters "runs", "p" and "ns_per_run".
//
// Simulations, simulate[<=100; 1000]{3 expressions}, on the same two models:
// time per check, and the plot data the check leaves behind (the trajectories
// only grow during a check, so their final size is their peak): "points" (all
// points of all runs and expressions), "plot_bytes" (the bytes the trajectories
// hold, by capacity, with their vector headers) and "bytes_per_point".
//
// Builds with asserts (the ci preset with sanitizers) use epsilon 0.05 and 20
// simulated runs, so that the program only shows that it keeps working.

#include "bench_sizes.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "smc/registration.h"
#include "simulation/simulation_job.h"
#include "smc/proba_checker.h"
#include "stats/statistics.h"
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

/** One whole statistical estimate per iteration; precisionShare: also time the precision
 * tests of a probability estimate on their own (MITL estimates make a fixed number of runs and
 * test no precision). */
void estimate(benchmark::State& state, const char* model, const char* query, bool precisionShare = true)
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
    const double perCheck = seconds / static_cast<double>(state.iterations());
    const double ratio = static_cast<double>(successes) / static_cast<double>(runs);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["p"] = ratio;
    state.counters["ns_per_run"] = perCheck * 1e9 / static_cast<double>(runs);
    if (!precisionShare)
        return;
    // The precision tests of the same check on their own: one per run count, at the success
    // ratio the check ended with.
    const auto start = std::chrono::steady_clock::now();
    uint64_t sink = 0;
    for (uint64_t n = 1; n <= runs; ++n) {
        const auto k = static_cast<uint64_t>(std::llround(ratio * static_cast<double>(n)));
        sink += smc::clopperPearsonWithin(n, k, options.smc.alpha, options.smc.epsilon) ? 1 : 0;
    }
    benchmark::DoNotOptimize(sink);
    const double tests = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["precision_share"] = tests / perCheck;
}

void BM_EstimateSmallModel(benchmark::State& state)
{
    estimate(state, smallModel, "Pr[<=100](<> Machine.Broken)");
}
void BM_EstimateTenProcesses(benchmark::State& state)
{
    estimate(state, tenProcessModel, "Pr[<=100](<> delivered >= 90)");
}
// MITL estimates on the ten stations (18445 runs at epsilon 0.01): a formula decided early
// (an until over the first sends) and one that follows every run to its interval's end.
void BM_MitlUntilDecidedEarly(benchmark::State& state)
{
    estimate(state, tenProcessModel, "Pr ((sending <= 3) U[0,20] (delivered >= 5))", false);
}
void BM_MitlBoundedAlways(benchmark::State& state)
{
    estimate(state, tenProcessModel, "Pr ([][0,100] sending <= 3)", false);
}

/** Bytes the trajectories of the job hold: each trajectory's header and its points by capacity. */
size_t trajectoryBytes(const SimulationJob& simulation, size_t& points)
{
    size_t bytes = 0;
    points = 0;
    for (const ObservedExpression& e : simulation.expressions) {
        bytes += e.trajectories.capacity() * sizeof(Trajectory);
        for (const Trajectory& t : e.trajectories) {
            bytes += t.capacity() * sizeof(TrajectoryPoint);
            points += t.size();
        }
    }
    return bytes;
}

void simulate(benchmark::State& state, const char* model, const char* query)
{
    smc::registerStatisticalEngines();
    QOVA::Document document;
    if (!QOVA::loadXTA(model, document, true) || document.hasErrors()) {
        state.SkipWithError("model does not load");
        return;
    }
    VerificationOptions options;
    options.seed = 12345;
    auto checker = std::make_shared<ModelChecker>(&document, options);
    checker->compileSystem();
    if (document.hasErrors()) {
        state.SkipWithError("model does not compile");
        return;
    }
    // Release builds simulate the full 1000 runs of the query; builds with asserts 20.
    std::string text = query;
    if (!benchLargeSizes)
        text.replace(text.find("1000"), 4, "20");
    std::shared_ptr<PropertyBuilder> builder = checker->createPropertyBuilder();
    size_t points = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (builder->parseSingle(text.c_str()) != PropertyBuilder::QueryCount::one || document.hasErrors()) {
            state.SkipWithError("query does not compile");
            return;
        }
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
        builder->discardAfter(0);
        state.ResumeTiming();
        checker->check(job);
        state.PauseTiming();
        if (!job->simulation || job->getStatus() != QUERY_SATISFIED) {
            state.SkipWithError(("the simulation did not finish: " + checker->getMessage()).c_str());
            return;
        }
        bytes = trajectoryBytes(*job->simulation, points);
        job.reset();  // the plot data goes with the job, outside the timed part
        state.ResumeTiming();
    }
    state.counters["points"] = static_cast<double>(points);
    state.counters["plot_bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_point"] = points == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(points);
}

void BM_SimulateSmallModel(benchmark::State& state)
{
    // A clock, a location test and a clock constraint (whose jumps cut the delays).
    simulate(state, smallModel, "simulate[<=100; 1000]{x, Machine.Work, x >= 2}");
}
void BM_SimulateTenProcesses(benchmark::State& state)
{
    // Two shared counters and one station's clock.
    simulate(state, tenProcessModel, "simulate[<=100; 1000]{sending, delivered, Station(0).x}");
}

BENCHMARK(BM_EstimateSmallModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateTenProcesses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MitlUntilDecidedEarly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MitlBoundedAlways)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateSmallModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateTenProcesses)->Unit(benchmark::kMillisecond);

}  // namespace
