// Whole MITL estimates at epsilon 0.01 (18445 runs at alpha 0.05) with a fixed
// seed, on the ten-station network: a formula decided early (an until over the
// first sends) and one that has to follow every run to its interval's end (a
// bounded always). Counters: "runs", "p" (the estimate) and "ns_per_run".
//
// Builds with asserts (the ci preset with sanitizers) use epsilon 0.05, so that
// the program only shows that it keeps working.

#include "bench_sizes.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "smc/registration.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace
{
const char* const stations = R"(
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

void mitlEstimate(benchmark::State& state, const char* query)
{
    smc::registerStatisticalEngines();
    QOVA::Document document;
    if (!QOVA::loadXTA(stations, document, true) || document.hasErrors()) {
        state.SkipWithError("model does not load");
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
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["p"] = static_cast<double>(successes) / static_cast<double>(runs);
    state.counters["ns_per_run"] = perCheck * 1e9 / static_cast<double>(runs);
}

void BM_MitlUntilDecidedEarly(benchmark::State& state)
{
    mitlEstimate(state, "Pr ((sending <= 3) U[0,20] (delivered >= 5))");
}
void BM_MitlBoundedAlways(benchmark::State& state)
{
    mitlEstimate(state, "Pr ([][0,100] sending <= 3)");
}

BENCHMARK(BM_MitlUntilDecidedEarly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MitlBoundedAlways)->Unit(benchmark::kMillisecond);

}  // namespace
