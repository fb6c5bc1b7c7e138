// Time-optimal games (control_t*) solved through the game model checker, against
// the plain game of the same objective, on the service game of
// bench_games_models.h: M environment processes issue requests (uncontrollable,
// at least K after the last one was served, at the latest 2K) and fail when one
// waits D; N controllers serve them (controllable).
//
// Objective: A[ !(Env(0).Fail || ...) U Ctrl(0).Busy ]. The environment decides
// when the first request comes, at the latest at 2K; the controller serves it at
// once, so the optimal time is 2K: the constants grow with K, and so does the
// number of bounds the search goes through before it reaches the optimum.
//
// BM_Optimal/K/form/M: form 0 is the plain game ("control: "), form 1 the
// time-optimal one ("control_t*: "). Each iteration loads and compiles the
// model and parses the query untimed; only ModelChecker::check is timed.
// Counters: "won", "optimum" (the optimal time, -1 for the plain game),
// "tightenings" (bound tightenings of the search), "cut" (successors cut by the
// bound), all 0 for the plain game.
// Sizes: one controller (N = 1), M = 2 and 3, K = 2, 4, 8, 16 in release builds;
// (K, M) = (2, 2) only in builds with asserts, which CI runs once under the sanitizers.

#include "bench_games_models.h"
#include "bench_sizes.h"
#include "games/kolu_model_checker.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kControllers = 1;

std::string optimalQuery(bool timeOptimal, int m)
{
    return std::string(timeOptimal ? "control_t*: " : "control: ") + "A[ !(" + bench_games::anyFailure(m) +
           ") U Ctrl(0).Busy ]";
}

void BM_Optimal(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const bool timeOptimal = state.range(1) != 0;
    const int m = static_cast<int>(state.range(2));
    const std::string model = bench_games::serviceGame(kControllers, m, k);
    const std::string query = optimalQuery(timeOptimal, m);
    VerificationOptions options;
    options.seed = 1;
    bool winning = false;
    int32_t optimum = -1;
    uint32_t tightenings = 0;
    uint64_t cut = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto document = std::make_unique<QOVA::Document>();
            if (!QOVA::loadXTA(model.c_str(), *document, true) || document->hasErrors()) {
                state.SkipWithError("the model does not load");
                return;
            }
            auto checker = std::make_shared<KoluModelChecker>(document.get(), options);
            checker->compileSystem();
            auto builder = checker->createPropertyBuilder();
            if (document->hasErrors() ||
                builder->parseSingle(query.c_str()) != PropertyBuilder::QueryCount::one || document->hasErrors()) {
                state.SkipWithError("the model or the query does not compile");
                return;
            }
            std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
            builder->clear();
            state.ResumeTiming();
            checker->check(job);
            state.PauseTiming();
            winning = job->getStatus() == QUERY_SATISFIED;
            optimum = timeOptimal ? checker->getOptimalTime() : -1;
            tightenings = checker->getTighteningCount();
            cut = checker->getCutCount();
        } // the checker goes while the timer is paused
        state.ResumeTiming();
    }
    state.counters["won"] = winning ? 1.0 : 0.0;
    state.counters["optimum"] = static_cast<double>(optimum);
    state.counters["tightenings"] = static_cast<double>(tightenings);
    state.counters["cut"] = static_cast<double>(cut);
}

void optimalArgs(benchmark::internal::Benchmark* b)
{
    for (int m : {2, 3}) {
        for (int k : {2, 4, 8, 16}) {
            if (!benchLargeSizes && (k > 2 || m > 2))
                return;
            for (int form : {0, 1})
                b->Args({k, form, m});
        }
    }
}

BENCHMARK(BM_Optimal)->Apply(optimalArgs)->ArgNames({"K", "optimal", "M"})->Unit(benchmark::kMillisecond);

} // namespace
