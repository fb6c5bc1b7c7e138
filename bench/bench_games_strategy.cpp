// Game strategies: the federation store (FedStrategy) against the decision-diagram
// store (CDDStrategy). A strategy receives K rules (K transitions of one
// process, each rule the union of 1 to 3 random zones over C clocks) for each
// of S discrete states, as the backward stage writes them, and is then printed.
//
// BM_AddZones/<store>/S/K/C times recording all rules into a new strategy;
// BM_Print/<store>/S/K/C times the result text of such a strategy (written to a
// discarding stream). Counters: "rules" (rules recorded), "members" (zones of
// all rules as federations), "cdd_nodes" (diagram nodes in the library's tables
// after recording, the diagram store only), "text_bytes" (length of the text).

#include "bench_sizes.h"
#include "base/data_allocator.h"
#include "cdd/cdd.h"
#include "compiler/compiler_visitor.h"
#include "dbm/fed.h"
#include "games/cdd_strategy.h"
#include "games/fed_strategy.h"
#include "games/state_set.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/storage/discrete_storage.h"
#include "qova/checking/model_loader.h"

#include <benchmark/benchmark.h>

#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

namespace {

/** One process with K self-loops (one transition each) over C clocks and an integer that
 * tells S discrete states apart. */
std::string ruleGame(int states, int transitions, int clocks)
{
    std::string text = "int[0," + std::to_string(states) + "] i;\nclock";
    for (int c = 0; c < clocks; ++c)
        text += (c == 0 ? " c" : ", c") + std::to_string(c);
    text += ";\nprocess P() {\n state A;\n init A;\n trans ";
    for (int k = 0; k < transitions; ++k)
        text += (k == 0 ? "" : ", ") + std::string("A -> A { guard i == ") + std::to_string(k) + "; }";
    return text + ";\n}\nsystem P;\n";
}

/** A compiled game, a state set wired to it and the rules to record. */
struct Setup
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;
    std::shared_ptr<kolu::KoluStateSet> stateSet;
    struct Rule
    {
        uint32_t locations, integers, hash;
        uintptr_t key;
        dbm::fed_t zones;
    };
    std::vector<Rule> rules;
    uint64_t members = 0;

    Setup(int states, int transitions, int clocks)
    {
        const std::string text = ruleGame(states, transitions, clocks);
        if (!QOVA::loadXTA(text.c_str(), *document, true))
            return;
        compiler = std::make_unique<CompilerVisitor>(document.get());
        system = compiler->compileSystem(0);
        system->initialise();
        stateSet = kolu::makeCopyStateSet();
        stateSet->setProperty(pipeline::key::SYSTEM, system.get());
        stateSet->createZoneStorage(std::make_shared<base::DataAllocator>());
        auto storage = storage::createDiscreteStorage(system, 1);
        stateSet->setDiscreteStorage(storage);

        const uint32_t dim = static_cast<uint32_t>(system->clocks.size());
        std::mt19937 random(12345);
        std::uniform_int_distribution<int32_t> lowBound(0, 20), width(1, 10), count(1, 3);
        SymbolicState* s = system->initialSymbolicState();
        const auto& edges = system->processAt(0)->edges;
        for (int i = 0; i < states; ++i) {
            s->intValues.at(0) = i;
            const auto hashOf = [](const void* p, size_t n) { return static_cast<uint32_t>(std::hash<std::string_view>()(
                                                                  std::string_view(static_cast<const char*>(p), n))); };
            const uint64_t loc =
                storage->storeLocations(*s, hashOf(s->locations.data(), s->locations.size() * sizeof(void*)), false).id;
            const uint64_t ints =
                storage->storeIntegers(*s, hashOf(s->intValues.data(), s->intValues.size() * 4), false).id;
            const uint32_t hash = kolu::Strategy::keyHash(*s);
            for (int k = 0; k < transitions; ++k) {
                Edge* pair[2] = {edges[static_cast<size_t>(k)].get(), nullptr};
                dbm::fed_t zones(dim);
                for (int n = count(random); n > 0; --n) {
                    dbm::fed_t z(dim);
                    z.setUniversal();
                    for (uint32_t c = 2; c < dim; ++c) {  // the model's clocks (after #t(0) and #time)
                        const int32_t lo = lowBound(random);
                        z.constrain(0, c, dbm::boundLe(-lo));
                        z.constrain(c, 0, dbm::boundLe(lo + width(random)));
                    }
                    zones.unionWith(z);
                }
                members += zones.size();
                rules.push_back({static_cast<uint32_t>(loc), static_cast<uint32_t>(ints), hash,
                                 kolu::actionKey(Transition::intern(pair)), zones});
            }
        }
        s->release();
    }

    std::shared_ptr<kolu::Strategy> record(uint8_t store) const
    {
        auto strategy = kolu::Strategy::create(store, false, stateSet, *system, 0, false);
        for (const Rule& r : rules)
            strategy->addZones(r.locations, r.integers, r.hash, r.zones, r.key, 1);
        strategy->setWinning(true);
        return strategy;
    }
};

/** Counts the bytes written and keeps none. */
class CountingBuffer : public std::streambuf
{
public:
    size_t bytes = 0;

protected:
    int overflow(int c) override
    {
        ++bytes;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        bytes += static_cast<size_t>(n);
        return n;
    }
};

void sizes(benchmark::internal::Benchmark* b)
{
    for (int store : {0, 1}) {
        b->Args({store, 10, 4, 2});
        if (benchLargeSizes) {
            b->Args({store, 200, 4, 2});
            b->Args({store, 200, 4, 4});
            b->Args({store, 1000, 8, 3});
        }
    }
}

void BM_AddZones(benchmark::State& state)
{
    const auto store = static_cast<uint8_t>(state.range(0));
    Setup setup(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    if (!setup.system) {
        state.SkipWithError("model did not load");
        return;
    }
    for (auto _ : state) {
        auto strategy = setup.record(store);
        benchmark::DoNotOptimize(strategy.get());
    }
    state.counters["rules"] = static_cast<double>(setup.rules.size());
    state.counters["members"] = static_cast<double>(setup.members);
    if (store == 1) {
        auto kept = setup.record(store);
        state.counters["cdd_nodes"] = static_cast<double>(cdd::storeStats().nodesInUse);
    }
}
BENCHMARK(BM_AddZones)->Apply(sizes)->ArgNames({"store", "S", "K", "C"})->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State& state)
{
    const auto store = static_cast<uint8_t>(state.range(0));
    Setup setup(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    if (!setup.system) {
        state.SkipWithError("model did not load");
        return;
    }
    auto strategy = setup.record(store);
    CountingBuffer buffer;
    std::ostream out(&buffer);
    for (auto _ : state) {
        buffer.bytes = 0;
        strategy->print(out);
    }
    state.counters["text_bytes"] = static_cast<double>(buffer.bytes);
}
BENCHMARK(BM_Print)->Apply(sizes)->ArgNames({"store", "S", "K", "C"})->Unit(benchmark::kMillisecond);

} // namespace
