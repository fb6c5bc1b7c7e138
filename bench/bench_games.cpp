// Timed games solved end to end through the game search harness
// (games/test_harness.h). The generated family: M environment processes each
// issue a request (uncontrollable, at least K after their last one was served)
// and fail when it waits D time units; N controllers serve the requests
// (controllable synchronisation), each staying busy for a time between S and
// S + 1 chosen by the environment; a request comes at the latest 2K after the
// last one was served. The safety objective is "no environment
// fails"; the reachability flavour asks for the global clock t to reach 4K
// without a failure, so that zones follow t up to a bound that grows. S = 1 and
// D = ceil(M / N) * (S + 1) + 1 (enough for the controllers) stay fixed while K
// grows: in the reachability flavour the stored graph grows with K (the
// requests drift against t up to 4K); in the safety flavour a larger K only
// spaces the requests out, and the graph shrinks a little.
//
// Counters: "Size" (stored game states at the end), "Load" (peak size of the
// waiting list), "backward_per_state" (backward evaluations per stored state),
// "members_per_record" (winning, losing and accepting federation members per
// stored state), "forward" (forward keys expanded), "won" (the verdict) and
// "peak_rss_kb" (the process's peak resident size, reset before each run where
// the kernel allows it).
//
// Families: BM_Safety / BM_Reach over (N, M, K) with the defaults (priority 0,
// consumption 1); BM_SafetyOptions / BM_ReachOptions sweep priorities 0-4 and
// consumption 0/1 at one size; BM_SafetyReused times a second run over the
// state set the first one stored. Builds with asserts run the smallest sizes.

#include "bench_games_models.h"
#include "bench_memory.h"
#include "bench_sizes.h"
#include "games/test_harness.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace {

using bench_games::anyFailure;
using bench_games::serviceGame;
using kolu::harness::GameOptions;
using kolu::harness::GameSetup;
using kolu::harness::Objective;


/** Solves the game once per iteration on a new state set (reused: a second run on the set the
 * first run of the iteration stored; only the second is timed). */
void solve(benchmark::State& state, Objective objective, int n, int m, int k, GameOptions options, bool reused)
{
    options.objective = objective;
    const bool reach = objective == Objective::reachability;
    std::unique_ptr<GameSetup> game;
    try {
        // Reachability: the global clock reaches 4K without a failure.
        game = std::make_unique<GameSetup>(serviceGame(n, m, k), reach ? "t >= " + std::to_string(4 * k) : "",
                                           anyFailure(m));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    bool won = false;
    int64_t size = 0, load = 0, forward = 0, backward = 0, members = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto solver = game->solver();
        if (reused)
            solver->run(options);
        bench_memory::resetPeakResident();
        state.ResumeTiming();
        won = solver->run(options);
        state.PauseTiming();
        const auto& c = solver->getCounters();
        size = solver->getStateSet().getSize();
        load = static_cast<int64_t>(c.peakLoad);
        forward = static_cast<int64_t>(c.forwardKeys);
        backward = static_cast<int64_t>(c.backwardKeys);
        members = static_cast<int64_t>(solver->storedMembers());
        peak = std::max(peak, bench_memory::peakResidentKb());
        solver.reset();
        state.ResumeTiming();
    }
    state.counters["Size"] = static_cast<double>(size);
    state.counters["Load"] = static_cast<double>(load);
    state.counters["forward"] = static_cast<double>(forward);
    state.counters["backward_per_state"] = size > 0 ? static_cast<double>(backward) / size : 0.0;
    state.counters["members_per_record"] = size > 0 ? static_cast<double>(members) / size : 0.0;
    state.counters["won"] = won ? 1.0 : 0.0;
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void BM_Safety(benchmark::State& state)
{
    solve(state, Objective::safety, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2)), GameOptions(), false);
}

void BM_Reach(benchmark::State& state)
{
    solve(state, Objective::reachability, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2)), GameOptions(), false);
}

void BM_SafetyReused(benchmark::State& state)
{
    solve(state, Objective::safety, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2)), GameOptions(), true);
}

/** Priority and consumption at one size (the smallest without large sizes). */
void sweep(benchmark::State& state, Objective objective)
{
    GameOptions options;
    options.priority = static_cast<int>(state.range(0));
    options.consumption = static_cast<int>(state.range(1));
    if (benchLargeSizes)
        solve(state, objective, 2, 2, 4, options, false);
    else
        solve(state, objective, 1, 1, 2, options, false);
}

void BM_SafetyOptions(benchmark::State& state) { sweep(state, Objective::safety); }
void BM_ReachOptions(benchmark::State& state) { sweep(state, Objective::reachability); }

/** (N, M, K): the smallest first; the larger ones only in release builds. The reachability
 * flavour grows faster with K (zones follow the global clock up to 4K). */
void sizes(benchmark::internal::Benchmark* b, bool reach)
{
    b->ArgNames({"N", "M", "K"});
    b->Args({1, 1, 2});
    if (!benchLargeSizes)
        return;
    for (int k : {2, 4, 8})
        b->Args({1, 2, k});
    for (int k : {2, 4, 8})
        b->Args({2, 2, k});
    b->Args({2, 3, 2});
    if (!reach)
        b->Args({2, 3, 4});
}
void safetySizes(benchmark::internal::Benchmark* b) { sizes(b, false); }
void reachSizes(benchmark::internal::Benchmark* b) { sizes(b, true); }

void options(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"priority", "consumption"});
    for (int consumption : {0, 1})
        for (int priority = 0; priority <= 4; ++priority)
            b->Args({priority, consumption});
}

BENCHMARK(BM_Safety)->Apply(safetySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reach)->Apply(reachSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SafetyReused)->Apply(safetySizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SafetyOptions)->Apply(options)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReachOptions)->Apply(options)->Unit(benchmark::kMillisecond);

} // namespace
