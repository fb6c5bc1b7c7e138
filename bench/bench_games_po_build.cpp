// The observation-set builder (POBuildSetFilter) alone, fed by hand as the local exploration
// feeds it: one exploration puts Z zones of each of P discrete parts (the value of an integer
// v, the location B) under the choice a, and the same states under "every action but b"
// (so b becomes tracked and a, met only in explicit lists, receives a copy of the default
// choice's group at the flush); then the flush settles the two groups. The first flush (not
// timed) makes their two sets; every timed one finds them again, comparing each group part by
// part with both candidate sets of its mask, and links the current set to them.
//
// BM_POBuildSet/P/Z times one exploration and its flush. Counters: "allocs_per_flush" (heap
// allocations made inside the builder's puts, the flush included, per exploration: a counting
// operator new of this program; the states handed in are made outside that count),
// "allocs_per_part" (the same per discrete part), "sets" (sets of the graph at the end).

#include "bench_sizes.h"
#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/build_set_filter.h"
#include "games/po/state_storage.h"
#include "games/test_harness.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/abstract_job.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

/** Heap allocations made through operator new by this program so far. */
uint64_t allocationCount = 0;

} // namespace

// GCC inlines these into the static initialisers and then takes new-expressions freed here
// for a mismatch; they are matched (malloc and free) by construction.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    ++allocationCount;
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    ++allocationCount;
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#pragma GCC diagnostic pop

namespace {

const char* const kBuildModel = R"(
clock x;
int[0,1000000] v;
process P() {
  state A, B;
  init A;
  trans A -> B { };
}
system P;
)";

/** A job with three arguments (observation, losing, winning) and no expressions: masks
 * carry the bits, the builder only reads the argument count. */
class BuildJob : public AbstractJob
{
public:
    BuildJob(): AbstractJob(PropertyRecord{})
    {
        for (int i = 0; i < 3; ++i)
            addArgument(QOVA::expression_t(), nullptr);
    }
    void resetStatistics() override {}
    void tick() override {}
    void error(const char*) override {}
};

class BuildSink : public pipeline::Sink<kolu::setkey_t>
{
public:
    bool put(kolu::setkey_t*) override { return true; }
};

struct BuildBench
{
    explicit BuildBench(int32_t partCount, int32_t zoneCount)
        : model(kBuildModel), system(model.system.get()), parts(partCount), zones(zoneCount)
    {
        for (Location* l : system->processes[0]->locations)
            if (l != nullptr && l->name == "B")
                b = l;
        storage = std::make_shared<kolu::POKoluStateStorage>();
        storage->setAllocator(kolu::testing::sharedAllocator());
        storage->setProperty(pipeline::key::SYSTEM, system);
        graph = std::make_shared<kolu::POKoluSetGraph>();
        graph->setProperty(kolu::key::POSTATESTORAGE, storage.get());
        builder = std::make_unique<kolu::POBuildSetFilter>();
        builder->setProperty(kolu::key::POSETGRAPH, graph.get());
        builder->setProperty(kolu::key::POSTATESTORAGE, storage.get());
        builder->setProperty(pipeline::key::SYSTEM, system);
        builder->setProperty(pipeline::key::JOB, &job);
        builder->connect(&sink);
        builder->prepare();
        SymbolicState* initial = system->initialSymbolicState();
        initial->tag = 1;
        current = graph->makeInitialSet(*initial);
        initial->release();
        builder->setCurrent(&current);
    }
    ~BuildBench()
    {
        builder->finish();
        builder.reset();
    }

    /** B, v = part, lo <= x <= lo + 1 with lo = 3 * zone; mask 0. */
    SymbolicState* state(int32_t part, int32_t zone) const
    {
        SymbolicState* s = system->initialSymbolicState();
        s->setLocation(0, b);
        s->intValues.at(0) = part;
        s->zone.up();
        for (uint32_t c = 1; c < s->zone.getDimension(); ++c) {
            s->zone.constrain(0, c, dbm::boundLe(-3 * zone));
            s->zone.constrain(c, 0, dbm::boundLe(3 * zone + 1));
        }
        s->tag = 0;
        return s;
    }

    void put(SymbolicState* s, const kolu::ActionList& actions)
    {
        successor.state = s;
        successor.actions = actions;
        const uint64_t before = allocationCount;
        builder->put(&successor);
        builderAllocations += allocationCount - before;
    }

    /** One exploration and its flush. */
    void explore()
    {
        for (int32_t p = 0; p < parts; ++p) {
            for (int32_t z = 0; z < zones; ++z) {
                put(state(p, z), underA);
                put(state(p, z), allButB);
            }
        }
        const uint64_t before = allocationCount;
        builder->put(nullptr);
        builderAllocations += allocationCount - before;
    }

    kolu::harness::GameModel model;
    System* system;
    int32_t parts;
    int32_t zones;
    Location* b = nullptr;
    BuildJob job;
    BuildSink sink;
    std::shared_ptr<kolu::POKoluStateStorage> storage;
    std::shared_ptr<kolu::POKoluSetGraph> graph;
    std::unique_ptr<kolu::POBuildSetFilter> builder;
    kolu::POSetNode* current = nullptr;
    kolu::POSuccessor successor;
    const kolu::ActionList underA{0};
    const kolu::ActionList allButB{kolu::action::ALL_EXCEPT, 1};
    uint64_t builderAllocations = 0;
};

void BM_POBuildSet(benchmark::State& state)
{
    const auto parts = static_cast<int32_t>(state.range(0));
    const auto zones = static_cast<int32_t>(state.range(1));
    std::unique_ptr<BuildBench> bench;
    try {
        bench = std::make_unique<BuildBench>(parts, zones);
        bench->explore();  // makes the sets and fills the builder's buffers
        bench->explore();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    bench->builderAllocations = 0;
    for (auto _ : state)
        bench->explore();
    const double flushes = static_cast<double>(state.iterations());
    const double perFlush = flushes > 0 ? static_cast<double>(bench->builderAllocations) / flushes : 0.0;
    state.counters["allocs_per_flush"] = perFlush;
    state.counters["allocs_per_part"] = perFlush / parts;
    state.counters["sets"] = static_cast<double>(bench->graph->size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * parts * zones * 2);
}

void poBuildArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"P", "Z"});
    b->Args({16, 2});
    if (!benchLargeSizes)
        return;
    for (int parts : {256, 4096})
        b->Args({parts, 2});
    b->Args({1024, 8});
}

BENCHMARK(BM_POBuildSet)->Apply(poBuildArgs)->Unit(benchmark::kMicrosecond);

} // namespace
