// Random walks per second under each walk heuristic on Fischer's protocol with
// six processes. The predicate (two processes in cs at once) never holds, so
// every walk runs to its depth of 100 steps. Counters: "walks_per_s" and
// "steps_per_s" (transitions taken).

#include "bench_models.h"
#include "bench_sizes.h"
#include "model/state/concrete_state.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "smc/random_walker.h"
#include "smc/run_observer.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
// Compiles one model and one query per benchmark run, then times repeated walks of a single walker
// from the same start state. The walker and its observer live across iterations, and the totals
// gathered in the loop become rates at the end.
constexpr int32_t walk_depth = 100;

void walks(benchmark::State& state)
{
    const auto heuristic = static_cast<int32_t>(state.range(0));
    QOVA::Document document;
    // Every failure path ends in SkipWithError and a return before the timing loop, so a broken
    // model shows up as an error and not as a figure.
    if (!QOVA::loadXTA(bench_models::fischer(6).c_str(), document, true) || document.hasErrors()) {
        state.SkipWithError("model does not load");
        return;
    }
    VerificationOptions options;
    // A constant seed keeps the random choices comparable between runs and heuristics.
    options.seed = 12345;
    auto checker = std::make_shared<ModelChecker>(&document, options);
    checker->compileSystem();
    std::shared_ptr<PropertyBuilder> builder = checker->createPropertyBuilder();
    if (document.hasErrors() || builder->parseSingle("E<> P(1).cs && P(2).cs") != PropertyBuilder::QueryCount::one) {
        state.SkipWithError("model or query does not compile");
        return;
    }
    std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
    // Comes before the observer is made, which takes its predicate from the job's argument 0.
    checker->compileProperty(job);
    System& system = *checker->getSystem();

    smc::RandomWalker walker(system, false, RandomizedSearchOptions{heuristic, walk_depth, 300});
    std::unique_ptr<ConcreteState> initial = ConcreteState::makeInitial(system);
    walker.addStartState(*initial);
    smc::RunObserver observer = smc::RunObserver::exploration(checker->getSharedSystem(), job->getArgument(0));
    observer.silent = true;

    uint64_t count = 0;
    uint64_t steps = 0;
    for (auto _ : state) {
        walker.walk(observer, observer, walk_depth);
        // A walk that reached the predicate could stop short of walk_depth and distort the rates,
        // so the benchmark gives up here.
        if (walker.reached()) {
            state.SkipWithError("mutual exclusion violated");
            return;
        }
        // Runs after each walk and inside the timed loop, so its cost is part of the measured
        // walk.
        walker.rotateDelayWeights();
        ++count;
        // Added once per walk, so steps must hold the count of the latest walk alone.
        steps += observer.steps;
    }
    state.counters["walks_per_s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
    state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// 0 RET, 1 RLC, 2 RLC-A, 3 tokenized, 4 SEM.
BENCHMARK(walks)->ArgName("heuristic")->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main for the benchmark program; a second one in a file linked with it would clash.
BENCHMARK_MAIN();
