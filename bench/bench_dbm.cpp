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

namespace
{
using dbm::dbm_t;
using dbm::fed_t;
using dbm::packed_bound_t;
namespace raw = dbm::raw;

constexpr int32_t kZoneConstant = 30;
constexpr size_t kZones = 64;

// A closed non-empty zone from about 2*dim random constraints (kept when they
// leave it non-empty) on the universal zone.
std::vector<packed_bound_t> randomZone(std::mt19937& rng, uint32_t dim)
{
    std::vector<packed_bound_t> m(static_cast<size_t>(dim) * dim);
    raw::setUniversal(m.data(), dim);
    std::vector<packed_bound_t> save(m.size());
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    std::uniform_int_distribution<int32_t> value(0, kZoneConstant);
    for (uint32_t n = 0; n < 2 * dim; ++n) {
        const uint32_t i = clock(rng), j = clock(rng);
        if (i == j) continue;
        int32_t v = value(rng);
        if (i == 0) v = -v / 2;
        else if (j != 0) v -= kZoneConstant / 2;
        save = m;
        if (!raw::constrain(m.data(), dim, i, j, dbm::boundLe(v))) m = save;
    }
    return m;
}

/** kZones random zones of one dimension (seeded per dimension). */
const std::vector<dbm_t>& zones(uint32_t dim)
{
    // The zone allocator is created first so that it outlives the cache at exit.
    static std::map<uint32_t, std::vector<dbm_t>> cache =
        (dbm::dbmAllocator(), std::map<uint32_t, std::vector<dbm_t>>{});
    auto it = cache.find(dim);
    if (it == cache.end()) {
        std::mt19937 rng(20261212u + dim);
        std::vector<dbm_t> zs;
        for (size_t k = 0; k < kZones; ++k) {
            const auto m = randomZone(rng, dim);
            zs.emplace_back(m.data(), dim);
        }
        it = cache.emplace(dim, std::move(zs)).first;
    }
    return it->second;
}

/** A federation of n members (zones taken in order, without inclusion tests). */
fed_t federation(uint32_t dim, size_t n, size_t offset = 0)
{
    const auto& zs = zones(dim);
    fed_t f(dim);
    std::vector<dbm::fdbm_t*> nodes;
    for (size_t k = 0; k < n; ++k) {
        nodes.push_back(dbm::fdbm_t::create(zs[(k + offset) % zs.size()], nullptr));
    }
    f.attachMembers(nodes.data(), nodes.size());
    return f;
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

void BM_fed_subtract(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    const fed_t input = federation(dim, n);
    const auto& zs = zones(dim);
    size_t k = 0;
    for (auto _ : state) {
        fed_t f = input;
        f.subtractZone(zs[(k * 7 + 3) % zs.size()]);
        benchmark::DoNotOptimize(f.size());
        ++k;
    }
}

void BM_fed_union(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    const fed_t input = federation(dim, n);
    const auto& zs = zones(dim);
    size_t k = 0;
    for (auto _ : state) {
        fed_t f = input;
        f.unionWithZone(zs[(k * 7 + 3) % zs.size()]);
        benchmark::DoNotOptimize(f.size());
        ++k;
    }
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
