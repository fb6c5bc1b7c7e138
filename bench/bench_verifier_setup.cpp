// The fixed cost of one check in a long-lived process: one checker per loaded
// model, as the engine session keeps it, that has already run a large check
// (Fischer's protocol with 10 processes, the whole state space), then answers
// queries that the initial state decides. What is timed is one whole query:
// parsing it, the job, and the check (initialisation, pipeline, search of the
// one state). The large check runs once per benchmark, before the timing.
//
// Builds with asserts run the large check at the smallest Fischer size only
// (bench_sizes.h).

#include "bench_models.h"
#include "bench_sizes.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace bench_check_setup {

const char* const largeQuery = "A[] forall (i : id_t) forall (j : id_t) P(i).cs && P(j).cs imply i == j";

/** A loaded Fischer model with its checker, after one large check. */
struct Session
{
    QOVA::Document document;
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<PropertyBuilder> builder;
    std::string error;

    explicit Session(int size)
    {
        const std::string model = bench_models::fischer(size);
        if (!QOVA::loadXTA(model.c_str(), document, true) || document.hasErrors()) {
            error = "model does not load";
            return;
        }
        checker = std::make_shared<ModelChecker>(&document, VerificationOptions());
        checker->compileSystem();
        builder = checker->createPropertyBuilder();
        if (document.hasErrors()) {
            error = "model does not compile";
            return;
        }
        if (check(largeQuery) != QUERY_SATISFIED)
            error = "the large check does not hold";
    }

    /** Parses and checks one query; its status (-1 when it does not parse). */
    int32_t check(const char* query)
    {
        const size_t before = builder->getProperties().size();
        if (builder->parseSingle(query) != PropertyBuilder::QueryCount::one || document.hasErrors())
            return -1;
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
        builder->discardAfter(before);
        checker->check(job);
        return job->getStatus();
    }
};

Session& session()
{
    static Session kept(benchLargeSizes ? 10 : 6);
    return kept;
}

/** Each query holds at the initial state: "A" is the initial location of every process. */
const char* const initialQueries[] = {"E<> true", "E<> P(1).A", "E<> P(1).A && P(2).A && id == 0"};

void BM_CheckDecidedAtInitialState(benchmark::State& state)
{
    Session& s = session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const char* query = initialQueries[state.range(0)];
    for (auto _ : state) {
        if (s.check(query) != QUERY_SATISFIED) {
            state.SkipWithError("the query does not hold at the initial state");
            return;
        }
    }
    state.SetLabel(query);
}

BENCHMARK(BM_CheckDecidedAtInitialState)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace bench_check_setup
