// Random runs per second through the run loop with a minimal time-bounded
// observer: an exponential race, a broadcast network of 11 and 20 processes, a
// hybrid model integrated numerically, and a model whose processes are
// spawned and exit. The figures to read are "steps" (delay proposals of the
// run generator per second, each followed by a transition or by time passing
// alone), "transitions" and "runs" (per second).

#include "bench_loaded.h"
#include "bench_sizes.h"
#include "compiler/compiler_visitor.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "simulation/example_models.h"
#include "simulation/run_loop.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

/** The least a statistical observer does: end the run at a time bound and count. */
struct TimeBound
{
    double bound;
    uint64_t delays = 0;
    uint64_t transitions = 0;

    std::pair<bool, double> beforeDelay(const ConcreteState& s, const std::vector<double>&, double d) const
    {
        const double t = s.clockValues()[1];
        if (d + t > bound)
            return {false, bound - t};
        return {true, d};
    }
    bool afterDelay(const ConcreteState&, int64_t, double)
    {
        ++delays;
        return true;
    }
    void onTransition(const ConcreteState&, Edge* const*) {}
    bool afterTransition(const ConcreteState&, Edge* const*)
    {
        ++transitions;
        return true;
    }
    void reset() {}
    void finish(const ConcreteState&) {}
};

void runs(benchmark::State& state, const std::string& text, double bound)
{
    Loaded model(text);
    const auto initial = ConcreteState::makeInitial(*model.system);
    StatisticalParameters params;
    TraceGenerator generator(*model.system, params);
    TimeBound observer{bound};
    uint64_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simulation::generateRun(generator, *initial, observer));
        ++count;
    }
    state.counters["steps"] = benchmark::Counter(static_cast<double>(observer.delays), benchmark::Counter::kIsRate);
    state.counters["transitions"] =
        benchmark::Counter(static_cast<double>(observer.transitions), benchmark::Counter::kIsRate);
    state.counters["runs"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

void BM_ExponentialRace(benchmark::State& state)
{
    runs(state, simulation_models::exponentialRace(static_cast<int>(state.range(0))), 100);
}
BENCHMARK(BM_ExponentialRace)->Arg(4);

void BM_BroadcastNetwork(benchmark::State& state)
{
    runs(state, simulation_models::broadcastNetwork(static_cast<int>(state.range(0))), 100);
}
BENCHMARK(BM_BroadcastNetwork)->Arg(10)->Arg(benchLargeSizes ? 19 : 10);

void BM_LeakingTank(benchmark::State& state) { runs(state, simulation_models::leakingTank, 100); }
BENCHMARK(BM_LeakingTank);

void BM_SpawningWorkers(benchmark::State& state) { runs(state, simulation_models::spawningWorkers, 100); }
BENCHMARK(BM_SpawningWorkers);

}  // namespace
