// Compact zone encoding: time per operation on seeded random closed zones of
// dimension 3, 5, 10, 20 and 40, for each way of writing them:
//   form 0: full copy, 32-bit bounds      form 1: full copy, 16-bit when they fit
//   form 2: minimal graph, 32-bit bounds  form 3: minimal graph, 16-bit when they fit
// (the minimal-graph writer picks bit matrix, index pairs or a full copy,
// whichever is smallest).
//
//   BM_mindbm_write/<form>/<dim>          encode into a base::DataAllocator and give it back;
//                                         counter bytes_per_zone: average encoded size
//   BM_mindbm_read/<form>/<dim>           decode into a matrix
//   BM_mindbm_relation/<form>/<dim>       relation of a zone with other zones' encodings
//   BM_mindbm_relation_same/<form>/<dim>  relation of a zone with its own encoding
//   BM_mindbm_equals/<form>/<dim>         equality of a zone with its own encoding
//   BM_min_graph/<dim>                    minimal constraint graph of a zone alone
//                                         (dimensions 3, 5, 10, 11, 20, 40)

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/dbm_raw.h"
#include "dbm/mindbm.h"

#include "bench_dbm_zones.h"

namespace
{
using dbm::packed_bound_t;
namespace raw = dbm::raw;
namespace mindbm = dbm::mindbm;

constexpr int32_t kZoneConstant = 30;
constexpr size_t kZones = 64;

/** kZones zones of one dimension with their encodings in one form. */
struct Fixture
{
    uint32_t dim;
    bool minimize, try16;
    std::vector<std::vector<packed_bound_t>> zones;
    std::shared_ptr<base::DataAllocator> allocator = std::make_shared<base::DataAllocator>();
    std::vector<uint32_t*> encoded;

    Fixture(int form, uint32_t d): dim(d), minimize(form >= 2), try16(form % 2 == 1)
    {
        std::mt19937 rng(1000 + d);
        const mindbm::allocator_t alloc = mindbm::allocatorOf(*allocator);
        for (size_t k = 0; k < kZones; ++k) {
            zones.push_back(dbm_bench::randomZone(rng, dim, kZoneConstant));
            encoded.push_back(mindbm::write(zones.back().data(), dim, minimize, try16, alloc, 0));
        }
    }
};

void BM_mindbm_write(benchmark::State& state)
{
    Fixture f(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    const mindbm::allocator_t alloc = mindbm::allocatorOf(*f.allocator);
    size_t k = 0;
    for (auto _ : state) {
        const auto& z = f.zones[k];
        uint32_t* block = mindbm::write(z.data(), f.dim, f.minimize, f.try16, alloc, 5);
        benchmark::DoNotOptimize(block);
        f.allocator->deallocate(block, 5 + mindbm::getSizeInWords(block + 5));
        k = (k + 1) % kZones;
    }
    double words = 0;
    for (const uint32_t* e : f.encoded) words += static_cast<double>(mindbm::getSizeInWords(e));
    state.counters["bytes_per_zone"] = 4 * words / kZones;
    state.SetItemsProcessed(state.iterations());
}

void BM_mindbm_read(benchmark::State& state)
{
    Fixture f(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    std::vector<packed_bound_t> out(static_cast<size_t>(f.dim) * f.dim);
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mindbm::read(out.data(), f.encoded[k]));
        benchmark::ClobberMemory();
        k = (k + 1) % kZones;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_mindbm_relation(benchmark::State& state)
{
    Fixture f(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    std::vector<packed_bound_t> buffer(static_cast<size_t>(f.dim) * f.dim);
    size_t k = 0, other = 1;
    for (auto _ : state) {
        buffer[0] = 0;
        benchmark::DoNotOptimize(
            mindbm::relation(f.zones[k].data(), f.dim, f.encoded[other], buffer.data()));
        k = (k + 1) % kZones;
        other = (other + 3) % kZones;
        if (other == k) other = (other + 1) % kZones;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_mindbm_relation_same(benchmark::State& state)
{
    Fixture f(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    std::vector<packed_bound_t> buffer(static_cast<size_t>(f.dim) * f.dim);
    size_t k = 0;
    for (auto _ : state) {
        buffer[0] = 0;
        benchmark::DoNotOptimize(
            mindbm::relation(f.zones[k].data(), f.dim, f.encoded[k], buffer.data()));
        k = (k + 1) % kZones;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_mindbm_equals(benchmark::State& state)
{
    Fixture f(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mindbm::equals(f.zones[k].data(), f.dim, f.encoded[k]));
        k = (k + 1) % kZones;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_min_graph(benchmark::State& state)
{
    Fixture f(0, static_cast<uint32_t>(state.range(0)));
    std::vector<uint32_t> graph(raw::graphWords(f.dim));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw::computeMinimalGraph(f.zones[k].data(), f.dim, graph.data()));
        benchmark::ClobberMemory();
        k = (k + 1) % kZones;
    }
    state.SetItemsProcessed(state.iterations());
}

void formsAndDims(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"form", "dim"});
    for (int form = 0; form < 4; ++form)
        for (int dim : {3, 5, 10, 20, 40}) b->Args({form, dim});
}

BENCHMARK(BM_mindbm_write)->Apply(formsAndDims);
BENCHMARK(BM_mindbm_read)->Apply(formsAndDims);
BENCHMARK(BM_mindbm_relation)->Apply(formsAndDims);
BENCHMARK(BM_mindbm_relation_same)->Apply(formsAndDims);
BENCHMARK(BM_mindbm_equals)->Apply(formsAndDims);
BENCHMARK(BM_min_graph)->ArgName("dim")->Arg(3)->Arg(5)->Arg(10)->Arg(11)->Arg(20)->Arg(40);

}  // namespace
