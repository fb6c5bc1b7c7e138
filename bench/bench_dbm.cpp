// Zone table and federations: time per operation on seeded random closed
// zones of dimension 3, 5, 10, 20 and 40, and federations of 1 to 64 members.
//
//   BM_intern_hit/<dim>            a copy of an entered zone is interned (found)
//   BM_intern_miss/<dim>           a zone not in the table is entered (and leaves again)
//   BM_fed_subtract/<dim>/<n>      federation of n members minus a zone
//   BM_fed_union/<dim>/<n>         federation of n members united with a zone
//   BM_fed_merge/<dim>/<n>         merge reduction (mode 0) of n members
//   BM_fed_inclusion/<dim>/<n>     exact inclusion decided by subtraction
//
// Each iteration starts from a shared copy of the input, so the copy-on-write
// step is part of the measured work, as it is for the engines.

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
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

constexpr int32_t kZoneConstant = 30;
constexpr size_t kZones = 64;

/** kZones random zones of one dimension (seeded per dimension). */
const std::vector<dbm_t>& zones(uint32_t dim)
{
    static dbm_bench::ZoneCache cache(20261212u, kZoneConstant, kZones);
    return cache.zones(dim);
}

/** A federation of n members (zones taken in order, without inclusion tests). */
fed_t federation(uint32_t dim, size_t n, size_t offset = 0)
{
    return dbm_bench::federation(zones(dim), dim, n, offset);
}

void BM_intern_hit(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    std::vector<dbm_t> entered = zones(dim);
    for (dbm_t& z : entered) {
        z = dbm_t(z.getMatrix(), dim);
        z.intern();
    }
    size_t k = 0;
    for (auto _ : state) {
        dbm_t copy(entered[k].getMatrix(), dim);
        copy.intern();
        benchmark::DoNotOptimize(copy.getBlock());
        k = (k + 1) % entered.size();
    }
}

void BM_intern_miss(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const auto& zs = zones(dim);
    size_t k = 0;
    for (auto _ : state) {
        dbm_t copy(zs[k].getMatrix(), dim);
        copy.intern();
        benchmark::DoNotOptimize(copy.getBlock());
        k = (k + 1) % zs.size();
    }
}

/** A federation of range(1) members combined by op with one zone after
 * another (dimension range(0)). */
template <typename Op>
void withZones(benchmark::State& state, Op op)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    const fed_t input = federation(dim, n);
    const auto& zs = zones(dim);
    size_t k = 0;
    for (auto _ : state) {
        fed_t f = input;
        op(f, zs[(k * 7 + 3) % zs.size()]);
        benchmark::DoNotOptimize(f.size());
        ++k;
    }
}

void BM_fed_subtract(benchmark::State& state)
{
    withZones(state, [](fed_t& f, const dbm_t& z) { f.subtractZone(z); });
}

void BM_fed_union(benchmark::State& state)
{
    withZones(state, [](fed_t& f, const dbm_t& z) { f.unionWithZone(z); });
}

void BM_fed_merge(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    // Members and their delayed copies: pairs that touch and often merge.
    fed_t input = federation(dim, n);
    fed_t delayed = input;
    delayed.up();
    input.appendMembersLast(delayed);
    for (auto _ : state) {
        fed_t f = input;
        f.mergeReduce(0, 0);
        benchmark::DoNotOptimize(f.size());
    }
}

void BM_fed_inclusion(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    // F's members lie in members of G, but not all in G's first member, so
    // the exact test falls back on subtraction.
    const fed_t f = federation(dim, n);
    fed_t g = federation(dim, 1, n);
    fed_t rest = f;
    g.appendMembersLast(rest);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.isIncludedIn(g));
    }
}

void dims(benchmark::internal::Benchmark* b)
{
    for (int dim : {3, 5, 10, 20, 40}) b->Arg(dim);
}

void dimsAndMembers(benchmark::internal::Benchmark* b)
{
    for (int dim : {3, 5, 10, 20, 40})
        for (int n : {1, 4, 16, 64}) b->Args({dim, n});
}

}  // namespace

BENCHMARK(BM_intern_hit)->Apply(dims);
BENCHMARK(BM_intern_miss)->Apply(dims);
BENCHMARK(BM_fed_subtract)->Apply(dimsAndMembers);
BENCHMARK(BM_fed_union)->Apply(dimsAndMembers);
BENCHMARK(BM_fed_merge)->Apply(dimsAndMembers);
BENCHMARK(BM_fed_inclusion)->Apply(dimsAndMembers);
