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
// bound), "restrict_share" (the share of the check spent restricting the stored
// states to a new bound) and "restrict_us_per_tightening", all 0 for the plain
// game.
// Sizes: one controller (N = 1), M = 2 and 3, K = 2, 4, 8, 16 in release builds;
// (K, M) = (2, 2) only in builds with asserts, which CI runs once under the sanitizers.
//
// BM_OptimalRoutes/K/form/P: P processes, each of which can reach its Goal by
// routes of 1, 2, 3, 4 and 6 steps; every step of the d-step route waits
// s_d = L/d - 1 (s_1 = L) with L = 12K, so the routes take L, L-2, L-3, L-4 and
// L-6 time units and the longer routes are the faster ones. The objective is
// all processes in Goal: the optimum is L-6 = 12K-6. A breadth-first search
// meets the slow short routes first, so the search wins at several bounds
// before the optimum and tightens once per route (the service game wins at
// once). Sizes: K = 1, 2, 4, 8 and P = 1, 2, 3 in release builds; (K, P) =
// (1, 1) in builds with asserts.

#include "bench_games_models.h"
#include "bench_sizes.h"
#include "games/kolu_model_checker.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr int kControllers = 1;

std::string optimalQuery(bool timeOptimal, int m)
{
    return std::string(timeOptimal ? "control_t*: " : "control: ") + "A[ !(" + bench_games::anyFailure(m) +
           ") U Ctrl(0).Busy ]";
}

/** P processes with routes of 1, 2, 3, 4 and 6 steps to their Goal (see the file comment). */
std::string routesGame(int k, int p)
{
    const int l = 12 * k;
    std::string states = "Start, Goal";
    std::string edges = "Start -> Goal { guard x >= " + std::to_string(l) + "; }";
    for (int d : {2, 3, 4, 6}) {
        const std::string step = std::to_string(l / d - 1);
        std::string from = "Start";
        for (int j = 1; j < d; ++j) {
            const std::string to = "R" + std::to_string(d) + "_" + std::to_string(j);
            states += ", " + to;
            edges += ",\n        " + from + " -> " + to + " { guard x >= " + step + "; assign x = 0; }";
            from = to;
        }
        edges += ",\n        " + from + " -> Goal { guard x >= " + step + "; }";
    }
    return "const int P = " + std::to_string(p) + ";\ntypedef int[0,P-1] id_t;\nprocess R(const id_t i) {\n  clock x;\n  state " +
           states + ";\n  init Start;\n  trans " + edges + ";\n}\nsystem R;\n";
}

std::string routesQuery(bool timeOptimal)
{
    return std::string(timeOptimal ? "control_t*: " : "control: ") + "A<> forall (i : id_t) R(i).Goal";
}

/** Checks the query on the model once per iteration (only the check is timed) and sets the
 * counters. */
void runChecks(benchmark::State& state, const std::string& model, const std::string& query, bool timeOptimal)
{
    VerificationOptions options;
    options.seed = 1;
    bool winning = false;
    int32_t optimum = -1;
    uint32_t tightenings = 0;
    uint64_t cut = 0;
    double restrictShare = 0;
    double restrictPerTightening = 0;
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
            const auto start = std::chrono::steady_clock::now();
            checker->check(job);
            const auto total = std::chrono::steady_clock::now() - start;
            state.PauseTiming();
            const double restrict = static_cast<double>(checker->getRestrictNanoseconds());
            const auto totalNs = std::chrono::duration_cast<std::chrono::nanoseconds>(total).count();
            restrictShare = totalNs > 0 ? restrict / static_cast<double>(totalNs) : 0;
            winning = job->getStatus() == QUERY_SATISFIED;
            optimum = timeOptimal ? checker->getOptimalTime() : -1;
            tightenings = checker->getTighteningCount();
            cut = checker->getCutCount();
            restrictPerTightening = tightenings > 0 ? restrict / 1000.0 / tightenings : 0;
        } // the checker goes while the timer is paused
        state.ResumeTiming();
    }
    state.counters["won"] = winning ? 1.0 : 0.0;
    state.counters["optimum"] = static_cast<double>(optimum);
    state.counters["tightenings"] = static_cast<double>(tightenings);
    state.counters["cut"] = static_cast<double>(cut);
    state.counters["restrict_share"] = restrictShare;
    state.counters["restrict_us_per_tightening"] = restrictPerTightening;
}

void BM_Optimal(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const bool timeOptimal = state.range(1) != 0;
    const int m = static_cast<int>(state.range(2));
    runChecks(state, bench_games::serviceGame(kControllers, m, k), optimalQuery(timeOptimal, m), timeOptimal);
}

void BM_OptimalRoutes(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const bool timeOptimal = state.range(1) != 0;
    const int p = static_cast<int>(state.range(2));
    runChecks(state, routesGame(k, p), routesQuery(timeOptimal), timeOptimal);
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

void routesArgs(benchmark::internal::Benchmark* b)
{
    for (int p : {1, 2, 3}) {
        for (int k : {1, 2, 4, 8}) {
            if (!benchLargeSizes && (k > 1 || p > 1))
                return;
            for (int form : {0, 1})
                b->Args({k, form, p});
        }
    }
}

BENCHMARK(BM_OptimalRoutes)->Apply(routesArgs)->ArgNames({"K", "optimal", "P"})->Unit(benchmark::kMillisecond);

} // namespace
