// Benchmarks of the compact state store and the passed/waiting list.
//
// States come from a compiled model with C clocks and 20 integers. Discrete
// parts are drawn from a pool of states/10 distinct integer vectors (about ten
// zones per discrete state, as in reachable state spaces); each zone is a
// delayed point (clock differences fixed by random offsets, an upper bound or
// none), the shape that resets and delays produce. The generation of each
// state is part of the timed loop.
//
// Arguments: states, clocks, zone kind (0 full copies on 16 bits, 1 minimal
// graphs on 16 bits). Counters: bytes_per_state (heap growth of the whole
// store, measured with mallinfo2, over the entries it holds; it includes whole
// allocator pools), entry_bytes_per_state (the entry pool alone) and
// zone_bytes_per_state (zone records handed out by the data allocator). Builds with asserts (ci) run
// only the 10^4-state sizes.

#include "bench_sizes.h"
#include "base/data_allocator.h"
#include "compiler/compiler_visitor.h"
#include "dbm/fed.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/store/css.h"
#include "pipeline/store/passed_waiting_list.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <array>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kIntegers = 20;

/** A compiled model with the given number of clocks and 20 integers (the document outlives the System). */
struct BenchModel
{
    QOVA::Document document;
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;

    explicit BenchModel(int clocks)
    {
        std::string text;
        for (int c = 0; c < clocks; ++c)
            text += "clock c" + std::to_string(c) + ";\n";
        text += "int[0,15] v[" + std::to_string(kIntegers) + "];\n";
        text += "process P() { state A, B; init A; trans A -> B { guard v[0] > 0; assign v[1] = 2; }; }\nsystem P;\n";
        if (!QOVA::loadXTA(text.c_str(), document, true))
            throw std::runtime_error("benchmark model does not load");
        compiler = std::make_unique<CompilerVisitor>(&document);
        system = compiler->compileSystem(0);
    }
};

/** Random states of the model, generated one at a time into a scratch state. */
class StateSource
{
public:
    StateSource(System& system, size_t states, uint32_t seed): rng(seed)
    {
        scratch = system.initialSymbolicState();
        dim = scratch->zone.getDimension();
        matrix.resize(size_t{dim} * dim);
        pool.resize(std::max<size_t>(1, states / 10));
        std::uniform_int_distribution<int32_t> value(0, 15);
        for (auto& vector : pool)
            for (int32_t& v : vector)
                v = value(rng);
    }
    ~StateSource() { scratch->release(); }

    /** The next random state (valid until the next call). */
    SymbolicState& next()
    {
        const auto& vector = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
        for (size_t i = 0; i < scratch->intValues.size() && i < vector.size(); ++i)
            scratch->intValues[i] = vector[i];
        std::uniform_int_distribution<int32_t> offset(0, 30);
        std::array<int32_t, 64> o{};
        for (uint32_t i = 1; i < dim; ++i)
            o[i] = offset(rng);
        const int32_t upper = std::uniform_int_distribution<int32_t>(-1, 10)(rng);
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j) {
                dbm::packed_bound_t& b = matrix[i * dim + j];
                if (i == j)
                    b = dbm::boundLe(0);
                else if (i == 0)
                    b = dbm::boundLe(-o[j]);
                else if (j == 0)
                    b = upper < 0 ? dbm::kInfinity : dbm::boundLe(o[i] + upper);
                else
                    b = dbm::boundLe(o[i] - o[j]);
            }
        scratch->zone.assignZone(dbm::dbm_t(matrix.data(), dim));
        return *scratch;
    }

private:
    std::mt19937 rng;
    SymbolicState* scratch;
    uint32_t dim = 0;
    std::vector<dbm::packed_bound_t> matrix;
    std::vector<std::array<int32_t, kIntegers>> pool;
};

/** Bytes the allocator has handed out and not taken back (read off its statistics text). */
double allocatedBytes(const base::DataAllocator& allocator)
{
    std::ostringstream text;
    allocator.printStatistics(text);
    const std::string all = text.str();
    const size_t at = all.find("Memory allocated");
    if (at == std::string::npos)
        return 0;
    return std::stod(all.substr(all.find(':', at) + 1));
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_StoreInsertAndInclude(benchmark::State& bench)
{
    const auto states = static_cast<size_t>(bench.range(0));
    BenchModel model(static_cast<int>(bench.range(1)));
    const bool minimal = bench.range(2) != 0;
    double bytesPerState = 0, entryBytes = 0, zoneBytes = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        StateSource source(*model.system, states, 1);
        const size_t before = heapInUse();
        auto allocator = std::make_shared<base::DataAllocator>();
        auto css = std::make_shared<CSS>(minimal, allocator, storage::createDiscreteStorage(model.system, 1));
        const uint32_t colour = css->newColour();
        const ColourSet own{colour};
        bench.ResumeTiming();
        for (size_t k = 0; k < states; ++k) {
            SymbolicState& s = source.next();
            const CSS::Key key = CSS::makeKey(s);
            if (css->isIncluded(key, s.zone, own, own, own))
                continue;
            for (const dbm::dbm_t& z : s.zone)
                css->letGo(css->insert(key, z, colour, false));
        }
        bench.PauseTiming();
        const double stored = static_cast<double>(css->count(colour));
        bytesPerState = static_cast<double>(heapInUse() - before) / stored;
        entryBytes = static_cast<double>(css->pool().bytesInUse()) / stored;
        zoneBytes = allocatedBytes(*allocator) / stored;
        css.reset();
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations() * states));
    bench.counters["bytes_per_state"] = bytesPerState;
    bench.counters["entry_bytes_per_state"] = entryBytes;
    bench.counters["zone_bytes_per_state"] = zoneBytes;
}

void BM_WaitingListPutGet(benchmark::State& bench)
{
    const auto states = static_cast<size_t>(bench.range(0));
    int order = static_cast<int>(bench.range(1));
    BenchModel model(9);
    for (auto _ : bench) {
        bench.PauseTiming();
        StateSource source(*model.system, states, 2);
        auto css = std::make_shared<CSS>(true, std::make_shared<base::DataAllocator>(),
                                         storage::createDiscreteStorage(model.system, 1));
        auto list = std::make_unique<CSSPassedWaitingList>();
        list->setProperty(pipeline::key::STATE_ORDER, &order);
        list->setProperty(pipeline::key::COLOR_STATE_SET, css.get());
        list->setProperty(pipeline::key::SYSTEM, model.system.get());
        list->setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(
            [](const SymbolicState& s) { return s.intValues[0]; }));
        list->prepare();
        SymbolicState* reader = model.system->newSymbolicState();
        bench.ResumeTiming();
        // Bursts of puts and gets, as a search alternates them.
        SymbolicStateReference* ref = nullptr;
        for (size_t k = 0; k < states; ++k) {
            Successor successor(source.next().copy(), Transition());
            list->put(&successor);
            if (k % 3 == 2 && list->get(ref)) {
                ref->read(*reader);
                ref->write(false);
            }
        }
        while (list->get(ref)) {
            ref->read(*reader);
            ref->write(false);
        }
        bench.PauseTiming();
        reader->release();
        list.reset();
        css.reset();
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations() * states));
}

} // namespace

constexpr bool kLargeSizes = benchLargeSizes;

void storeSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"states", "clocks", "minimal"});
    b->Args({10000, 4, 0})->Args({10000, 9, 1});
    if (kLargeSizes)
        for (int clocks : {4, 9, 10})
            for (int minimal : {0, 1})
                b->Args({1000000, clocks, minimal});
}

void listSizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"states", "order"});
    b->Args({10000, 0});
    if (kLargeSizes)
        for (int order : {0, 1, 2})
            b->Args({1000000, order});
}

BENCHMARK(BM_StoreInsertAndInclude)->Apply(storeSizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WaitingListPutGet)->Apply(listSizes)->Unit(benchmark::kMillisecond)->Iterations(1);
