// Passed and passed/waiting lists: the cost of the sweep line passing its
// buckets in a store shared with other lists, bit-state lookups, and the set-up
// and teardown of a store for a one-state search after a large search.

#include "bench_sizes.h"
#include "base/data_allocator.h"
#include "dbm/constraints.h"
#include "model/test_systems.h"
#include "pipeline/keys.h"
#include "pipeline/lists/passed_list.h"
#include "pipeline/lists/sweep_line_list.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/store/passed_waiting_list.h"

#include <benchmark/benchmark.h>

namespace {

struct Bench
{
    test_systems::SystemBuilder builder;
    System& system = *builder.system;
    Process* p = nullptr;
    std::shared_ptr<Variable> i, j;

    Bench()
    {
        system.addClock("t0", false, false, 0.0);
        system.addClock("x", false, false, 0.0);
        i = system.addIntVariable("i", -1000000, 1000000, 0, false);
        j = system.addIntVariable("j", -1000000, 1000000, 0, false);
        p = &builder.addProcess("P", {{"A"}});
        builder.finish();
        system.progressMeasures.emplace_back(nullptr, i);
    }
    SymbolicState* state(int32_t iv, int32_t jv)
    {
        SymbolicState* s = system.newSymbolicState();
        s->setLocation(0, p->locations[0]);
        s->intValues[0] = iv;
        s->intValues[1] = jv;
        s->zone.setUniversal();
        s->zone.constrain(1, 0, dbm::boundLe(5));
        return s;
    }
};

struct Release : pipeline::Sink<Successor>
{
    bool put(Successor* s) override
    {
        s->state->release();
        return true;
    }
};

// A chain of 256 progress values explored by the sweep line while the shared store holds
// range(0) entries of another list: the time per pass must not grow with the other entries.
void BM_SweepLinePassesBuckets(benchmark::State& st)
{
    Bench b;
    auto css = std::make_shared<CSS>(false, std::make_shared<base::DataAllocator>(),
                                     storage::createDiscreteStorage(b.builder.system, 0));
    const uint32_t other = css->newColour();
    for (int64_t k = 0; k < st.range(0); ++k) {
        SymbolicState* s = b.state(-1, static_cast<int32_t>(k));
        css->letGo(css->insert(CSS::makeKey(*s), s->zone.front(), other, false));
        s->release();
    }
    Release sink;
    CSSSweepLinePassedWaitingList list;
    int queue = 0;
    list.setProperty(pipeline::key::STATE_ORDER, &queue);
    list.setProperty(pipeline::key::COLOR_STATE_SET, css.get());
    list.setProperty(pipeline::key::SYSTEM, &b.system);
    list.connect(&sink);
    SymbolicState* work = b.system.newSymbolicState();
    for (auto _ : st) {
        list.prepare();
        Successor first(b.state(0, 0), Transition::empty());
        list.put(&first);
        SymbolicStateReference* ref = nullptr;
        while (list.get(ref)) {
            ref->read(*work);
            ref->write(false);
            if (work->intValues[0] < 256) {
                Successor next(b.state(work->intValues[0] + 1, 0), Transition::empty());
                list.put(&next);
            }
        }
    }
    work->release();
    st.SetItemsProcessed(st.iterations() * 256);
}
BENCHMARK(BM_SweepLinePassesBuckets)->Arg(0)->Arg(1 << 12)->Arg(1 << 16);

void BM_BitStatePassedListPut(benchmark::State& st)
{
    Bench b;
    Release sink;
    BitStatePassedList list;
    int bits = 20;
    list.setProperty(pipeline::key::PASSEDSIZE, &bits);
    list.connect(&sink);
    list.prepare();
    for (int k = 0; k < 1000; k += 2) {
        SymbolicState* s = b.state(k, 0);
        list.add(s);
        s->release();
    }
    int k = 0;
    for (auto _ : st) {
        Successor next(b.state(k++ % 1000, 0), Transition::empty());
        benchmark::DoNotOptimize(list.put(&next));
    }
}
BENCHMARK(BM_BitStatePassedListPut);

// A search decided at its first state, run after a large search with the same allocator and
// discrete storage (as a checker runs its queries): a new store and passed/waiting list take
// the state, hand it back and go. The large search (range(0) states with as many zones, run
// outside the timing before each iteration; 2000 in builds with asserts) has grown and emptied
// every table; the timed part must not pay for their size.
void BM_OneStateStoreAfterALargeOne(benchmark::State& st)
{
    Bench b;
    auto allocator = std::make_shared<base::DataAllocator>();
    auto discrete = storage::createDiscreteStorage(b.builder.system, 0);
    int queue = 0;
    Release sink;
    SymbolicState* work = b.system.newSymbolicState();
    auto search = [&](int64_t states) {
        auto css = std::make_shared<CSS>(true, allocator, discrete);
        CSSPassedWaitingList list;
        list.setProperty(pipeline::key::STATE_ORDER, &queue);
        list.setProperty(pipeline::key::COLOR_STATE_SET, css.get());
        list.setProperty(pipeline::key::SYSTEM, &b.system);
        list.connect(&sink);
        list.prepare();
        for (int64_t k = 0; k < states; ++k) {
            SymbolicState* s = b.state(static_cast<int32_t>(k), 0);
            s->zone.constrain(0, 1, dbm::boundLe(-static_cast<int32_t>(k)));  // x >= k: a zone of its own
            Successor next(s, Transition::empty());
            list.put(&next);
        }
        SymbolicStateReference* ref = nullptr;
        while (list.get(ref)) {
            ref->read(*work);
            ref->write(false);
        }
        list.clear();
    };
    for (auto _ : st) {
        st.PauseTiming();
        search(st.range(0));
        st.ResumeTiming();
        search(1);
    }
    work->release();
}
BENCHMARK(BM_OneStateStoreAfterALargeOne)
    ->Arg(0)
    ->Arg(benchLargeSizes ? 200000 : 2000)
    ->Iterations(benchLargeSizes ? 30 : 2)
    ->Unit(benchmark::kMicrosecond);

} // namespace
