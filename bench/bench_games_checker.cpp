// Timed games solved through the game model checker (KoluModelChecker driven by
// ModelChecker::check with a query from its own query builder), on the service
// game of bench_games.cpp: M environment processes issue requests
// (uncontrollable, at least K after the last one was served, at the latest 2K)
// and fail when one waits D; N controllers serve them (controllable) and stay
// busy between S = 1 and S + 1. D = ceil(M / N) * (S + 1) + 1 is enough for the
// controllers, so both queries are won:
//   safety:       control: A[] !(Env(0).Fail || ...)
//   reachability: control: A[ !(Env(0).Fail || ...) U t >= 4K ]   (t never reset)
// Each iteration loads and compiles the model and parses the query untimed;
// only ModelChecker::check is timed.
//
// Families (one size: (N, M, K) = (2, 2, 4) in release builds, (1, 1, 2) in
// builds with asserts, which CI runs once under the sanitizers):
//  - BM_CheckerOptions/objective/priority/store: --priority-order 0-4 and
//    --strategy-store 0 (federations) / 1 (decision diagrams), default options
//    otherwise (--generate-strategy 2). Counters "Size" (stored game states,
//    the checker's statistics), "Load" (the waiting list's largest load,
//    sampled at every progress tick: these checks run with
//    --silence-progress 0 so that the search ticks the job), "won", "peak_rss_kb" (peak resident size of the
//    check; the high-water mark is reset before it where the kernel allows).
//  - BM_CheckerSecondQuery/objective/reuse: the same query checked twice by one
//    checker; only the second check is timed. With --reuse-statespace 1 the
//    second check re-evaluates the game graph the first one kept; with 0 it
//    explores it again. Counter "first_ms": the untimed first check.
//  - BM_CheckerMerge/objective: the share of the state set's mergeDuplicates in
//    a won game. The checker has no switch for the merge (it merges after every
//    search that builds a strategy), so it is measured by parts: the timed
//    figure is the whole check with --generate-strategy 1 (which merges);
//    a second checker with --generate-strategy -1 (no strategy, hence no merge)
//    and --reuse-statespace 1 keeps its unmerged state set, on which
//    mergeDuplicates is then timed alone. Counters "merge_us" (that call),
//    "check_us" (the merging check, the same as the reported time),
//    "merge_share" (their ratio) and "Size" of both sets ("Size" and
//    "Size_unmerged", equal when the two searches stored the same graph).
//    --generate-strategy 2 is not used here: it makes the search explore
//    states the strategy-less search does not store, so the two sets differ.
//
// Reading the figures: each check makes a new checker, whose discrete storage
// touches fresh memory (page faults in SimpleIntStorage::newId, about 10 ms at
// the release size) as long as the process has not yet freed a block the
// allocator can hand out again; once a --strategy-store 1 check has run, later
// checks skip most of that. Run one family at a time (--benchmark_filter) and
// compare figures taken in the same order, or see the small safety game's
// store 0 figure in BM_CheckerOptions (first in the process) against the same
// check as BM_CheckerSecondQuery's "first_ms" (after the store 1 checks).

#include "bench_games_models.h"
#include "bench_memory.h"
#include "bench_sizes.h"
#include "games/kolu_model_checker.h"
#include "games/state_set.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

using bench_games::anyFailure;
using bench_games::serviceGame;


struct Size
{
    int n, m, k;
};
Size benchSize() { return benchLargeSizes ? Size{2, 2, 4} : Size{1, 1, 2}; }

/** objective 0: safety; 1: reachability of t >= 4K without a failure. */
std::string gameQuery(int objective, int m, int k)
{
    const std::string failure = anyFailure(m);
    if (objective == 0)
        return "control: A[] !(" + failure + ")";
    return "control: A[ !(" + failure + ") U t >= " + std::to_string(4 * k) + " ]";
}

/** A figure the job's statistics collector holds ("Size", "Load"); 0 when absent. */
int64_t statistic(AbstractJob& job, const char* name)
{
    auto* collector = dynamic_cast<DefaultStatisticsCollector*>(job.statistics.get());
    if (collector == nullptr)
        return 0;
    const StatisticsEntry* entry = collector->find(name);
    return entry != nullptr && entry->provider != nullptr ? entry->provider->getStatistic(entry->id) : 0;
}

/** A job that samples the waiting list's "Load" at every progress tick (the list withdraws the
 * figure when the search ends, so its peak is taken while the search runs). */
class SamplingJob : public BasicJob
{
public:
    using BasicJob::BasicJob;
    void tick() override { peakLoad = std::max(peakLoad, statistic(*this, "Load")); }
    int64_t peakLoad = 0;
};

/** A loaded document, its game checker and the query's job. */
struct Check
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::shared_ptr<KoluModelChecker> checker;
    std::shared_ptr<PropertyBuilder> builder;
    std::string query;
    std::string error; ///< empty when the model and the query compiled

    Check(const VerificationOptions& options, int objective)
    {
        const Size size = benchSize();
        const std::string model = serviceGame(size.n, size.m, size.k);
        query = gameQuery(objective, size.m, size.k);
        if (!QOVA::loadXTA(model.c_str(), *document, true) || document->hasErrors()) {
            error = "model does not load: " +
                    (document->errors.empty() ? std::string() : document->errors.front().toString());
            return;
        }
        checker = std::make_shared<KoluModelChecker>(document.get(), options);
        checker->compileSystem();
        builder = checker->createPropertyBuilder();
        if (document->hasErrors())
            error = "model does not compile: " + document->errors.front().toString();
    }

    /** A new job of the query (null and error set when it does not parse). */
    std::shared_ptr<AbstractJob> job()
    {
        builder->clear();
        if (builder->parseSingle(query.c_str()) != PropertyBuilder::QueryCount::one || document->hasErrors()) {
            error = "query does not compile: " + query;
            return nullptr;
        }
        auto made = std::make_shared<SamplingJob>(std::move(builder->getProperties().back()));
        builder->clear();
        return made;
    }
};

/** Makes the check and its job, or marks the benchmark failed and answers null. */
std::shared_ptr<AbstractJob> prepare(benchmark::State& state, Check& check)
{
    if (!check.error.empty()) {
        state.SkipWithError(check.error.c_str());
        return nullptr;
    }
    auto job = check.job();
    if (!job)
        state.SkipWithError(check.error.c_str());
    return job;
}

bool won(AbstractJob& job) { return job.getStatus() == QUERY_SATISFIED; }

void BM_CheckerOptions(benchmark::State& state)
{
    const int objective = static_cast<int>(state.range(0));
    VerificationOptions options;
    options.seed = 1;
    options.priorityOrder = static_cast<uint8_t>(state.range(1));
    options.strategyStore = static_cast<uint8_t>(state.range(2));
    options.silenceProgress = false; // the search ticks the job, which samples "Load"
    int64_t size = 0, load = 0, peak = 0;
    bool winning = false;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Check check(options, objective);
            auto job = prepare(state, check);
            if (!job)
                return;
            bench_memory::resetPeakResident();
            state.ResumeTiming();
            check.checker->check(job);
            state.PauseTiming();
            winning = won(*job);
            size = statistic(*job, "Size");
            load = static_cast<SamplingJob&>(*job).peakLoad;
            peak = std::max(peak, bench_memory::peakResidentKb());
        } // the check goes while the timer is paused
        state.ResumeTiming();
    }
    state.counters["Size"] = static_cast<double>(size);
    state.counters["Load"] = static_cast<double>(load);
    state.counters["won"] = winning ? 1.0 : 0.0;
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void BM_CheckerSecondQuery(benchmark::State& state)
{
    const int objective = static_cast<int>(state.range(0));
    VerificationOptions options;
    options.seed = 1;
    options.reuseStatespace = state.range(1) != 0;
    int64_t size = 0;
    double firstSeconds = 0;
    bool winning = false;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Check check(options, objective);
            auto first = prepare(state, check);
            if (!first)
                return;
            const auto firstStart = std::chrono::steady_clock::now();
            check.checker->check(first);
            firstSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - firstStart).count();
            auto second = prepare(state, check);
            if (!second)
                return;
            state.ResumeTiming();
            check.checker->check(second);
            state.PauseTiming();
            winning = won(*first) && won(*second);
            size = statistic(*second, "Size");
        } // the check goes while the timer is paused
        state.ResumeTiming();
    }
    state.counters["Size"] = static_cast<double>(size);
    state.counters["won"] = winning ? 1.0 : 0.0;
    state.counters["first_ms"] = firstSeconds / static_cast<double>(std::max<int64_t>(state.iterations(), 1)) * 1e3;
}

void BM_CheckerMerge(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const int objective = static_cast<int>(state.range(0));
    VerificationOptions merging;
    merging.seed = 1;
    merging.generateStrategy = 1;
    VerificationOptions plain = merging;
    plain.generateStrategy = -1;
    plain.reuseStatespace = true;
    double mergeSeconds = 0, checkSeconds = 0;
    int64_t size = 0, unmergedSize = 0;
    bool winning = false;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The part: mergeDuplicates alone on the unmerged set of a strategy-less search.
            Check unmerged(plain, objective);
            auto job = prepare(state, unmerged);
            if (!job)
                return;
            unmerged.checker->check(job);
            const auto& set = unmerged.checker->getStateSet();
            if (!set) {
                state.SkipWithError("the checker kept no state set");
                return;
            }
            unmergedSize = set->getSize();
            const auto mergeStart = clock::now();
            set->mergeDuplicates(true);
            mergeSeconds += std::chrono::duration<double>(clock::now() - mergeStart).count();

            // The whole: a check that merges after its search.
            Check whole(merging, objective);
            job = prepare(state, whole);
            if (!job)
                return;
            const auto checkStart = clock::now();
            state.ResumeTiming();
            whole.checker->check(job);
            state.PauseTiming();
            checkSeconds += std::chrono::duration<double>(clock::now() - checkStart).count();
            winning = won(*job);
            size = statistic(*job, "Size");
        } // the check goes while the timer is paused
        state.ResumeTiming();
    }
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["merge_us"] = mergeSeconds / n * 1e6;
    state.counters["check_us"] = checkSeconds / n * 1e6;
    state.counters["merge_share"] = checkSeconds > 0 ? mergeSeconds / checkSeconds : 0.0;
    state.counters["Size"] = static_cast<double>(size);
    state.counters["Size_unmerged"] = static_cast<double>(unmergedSize);
    state.counters["won"] = winning ? 1.0 : 0.0;
}

void optionArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"objective", "priority", "store"});
    for (int objective : {0, 1})
        for (int store : {0, 1})
            for (int priority = 0; priority <= 4; ++priority)
                b->Args({objective, priority, store});
}

void secondQueryArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"objective", "reuse"});
    for (int objective : {0, 1})
        for (int reuse : {0, 1})
            b->Args({objective, reuse});
}

BENCHMARK(BM_CheckerOptions)->Apply(optionArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerSecondQuery)->Apply(secondQueryArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerMerge)->ArgName("objective")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
