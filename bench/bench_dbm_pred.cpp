// Timed predecessor: time per call on seeded random closed zones of dimension
// 3, 5 and 10, a good federation of 4 members and 1 to 32 bad zones.
//
//   BM_fed_timed_predecessor/<dim>/<bad>         G := predecessor of G avoiding B
//   BM_fed_timed_predecessor_within/<dim>/<bad>  the same restricted to a zone
//
// Each iteration starts from a shared copy of G, as the game solver's do.

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/fed.h"

#include "bench_dbm_zones.h"

namespace
{
using dbm::dbm_t;
using dbm::fed_t;
using dbm::packed_bound_t;
namespace raw = dbm::raw;

constexpr int32_t kConstant = 20;
constexpr size_t kGood = 4;
constexpr size_t kZones = 64;

/** kZones random zones of one dimension (seeded per dimension). */
const std::vector<dbm_t>& zones(uint32_t dim)
{
    static dbm_bench::ZoneCache cache(5151u, kConstant, kZones);
    return cache.zones(dim);
}

/** n zones from offset on, without inclusion tests. */
fed_t federation(uint32_t dim, size_t n, size_t offset)
{
    return dbm_bench::federation(zones(dim), dim, n, offset);
}

void run(benchmark::State& state, bool restricted)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t bad = static_cast<size_t>(state.range(1));
    const fed_t good = federation(dim, kGood, 0);
    const fed_t badZones = federation(dim, bad, kGood);
    std::vector<packed_bound_t> within(static_cast<size_t>(dim) * dim);
    raw::setUniversal(within.data(), dim);
    for (uint32_t i = 1; i < dim; ++i) within[i * dim] = dbm::boundLe(3 * kConstant);
    for (auto _ : state) {
        fed_t g = good;
        g.timedPredecessor(badZones, restricted ? within.data() : nullptr);
        benchmark::DoNotOptimize(g.size());
    }
}

void BM_fed_timed_predecessor(benchmark::State& state) { run(state, false); }
void BM_fed_timed_predecessor_within(benchmark::State& state) { run(state, true); }

void dimsAndBad(benchmark::internal::Benchmark* b)
{
    for (int dim : {3, 5, 10})
        for (int n : {1, 2, 4, 8, 16, 32}) b->Args({dim, n});
}

}  // namespace

BENCHMARK(BM_fed_timed_predecessor)->Apply(dimsAndBad);
BENCHMARK(BM_fed_timed_predecessor_within)->Apply(dimsAndBad);
