// State storages: store throughput of the discrete and zone storages.
//
//   BM_discrete_store/<encoder>/<count>     count random vectors of 20 integers stored
//                                           into a fresh storage (encoder 0: copy,
//                                           1: compress); counter bytes_per_state:
//                                           entry chunks and key buffers per vector
//   BM_zone_store/<kind>/<dim>/<count>      count distinct zones of dimension dim
//                                           stored into a fresh zone storage of kind
//                                           0-3; counter bytes_per_state: records and
//                                           buckets per zone
//
// Counts are 10^4 and 10^6; a quick run takes the small ones with
// --benchmark_filter='count:10000$'. Vectors and zones are made on the fly from a
// seeded generator so that a million distinct ones need no memory of their own.

#include "bench_sizes.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/dbm.h"
#include "dbm/dbm_raw.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/storage/zone_storage.h"
#include "xxhash.h"

namespace
{
constexpr uint64_t kIntegers = 20;

uint32_t fold(uint64_t h) { return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h); }

/** A system with one process of four locations and kIntegers integer variables. */
std::shared_ptr<System> integerSystem()
{
    auto system = std::make_shared<System>();
    auto process = std::make_shared<Process>("P", "P", std::vector<Process::Argument>{}, 0, 4);
    for (int32_t l = 0; l < 4; ++l) {
        process->setLocation(static_cast<size_t>(l),
                             system->locations.add(0, l, "L" + std::to_string(l), QOVA::position_t::unknown(),
                                                   false, false, false));
    }
    process->initialLocation = process->locations.front();
    system->addProcess(process, false);
    system->intCount = kIntegers;
    return system;
}

/** Values like those of models: mostly small counters and flags, some larger. */
void randomVector(std::mt19937& rng, std::vector<int32_t>& values)
{
    for (auto& v : values) {
        const uint32_t r = rng();
        v = (r & 3) != 0 ? static_cast<int32_t>((r >> 2) % 8) : static_cast<int32_t>((r >> 2) % 100000) - 50000;
    }
}

void BM_discrete_store(benchmark::State& state)
{
    const int encoder = static_cast<int>(state.range(0));
    const auto count = static_cast<size_t>(state.range(1));
    auto system = integerSystem();
    DiscreteState s(system.get());
    s.setLocation(0, system->processes[0]->locations[0]);
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto storage = storage::createDiscreteStorage(system, encoder);
        std::mt19937 rng(1);
        state.ResumeTiming();
        for (size_t k = 0; k < count; ++k) {
            randomVector(rng, s.intValues);
            const uint32_t h = fold(XXH3_64bits(s.intValues.data(), 4 * kIntegers));
            benchmark::DoNotOptimize(storage->storeIntegers(s, h, false));
        }
        state.PauseTiming();
        bytes = encoder == 0
                    ? static_cast<storage::SimpleIntStorage<storage::CopyEncoder>&>(*storage).memoryBytes()
                    : static_cast<storage::SimpleIntStorage<storage::AlignedEncoder>&>(*storage).memoryBytes();
        storage.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.counters["bytes_per_state"] = static_cast<double>(bytes) / static_cast<double>(count);
}

/** Fills a hash-head map with distinct random hashes: the time per insertion and the longest
 * single insertion, which a growth of the whole table at once made proportional to its size. */
void BM_hash_head_map_insert(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<uint32_t> hashes(count);
    std::mt19937 rng(3);
    for (uint32_t& h : hashes)
        h = rng();
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    std::shuffle(hashes.begin(), hashes.end(), rng);
    double longest = 0;
    for (auto _ : state) {
        storage::HashHeadMap map(16);
        for (size_t k = 0; k < hashes.size(); ++k) {
            const auto start = std::chrono::steady_clock::now();
            map.insert(hashes[k], k + 1);
            const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
            longest = std::max(longest, took.count());
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hashes.size()));
    state.counters["longest_insert_us"] = longest;
}

/** A pool of random closed zones; zone k is pool zone k % size delayed by k / size. */
struct ZoneSource
{
    uint32_t dim;
    std::vector<std::vector<dbm::packed_bound_t>> pool;

    ZoneSource(uint32_t d, size_t size): dim(d)
    {
        std::mt19937 rng(7);
        while (pool.size() < size) {
            dbm::dbm_t z(dim);
            z.setUniversal();
            const int constraints = static_cast<int>(rng() % (2 * dim));
            for (int c = 0; c < constraints && !z.isEmpty(); ++c) {
                const uint32_t i = rng() % dim, j = rng() % dim;
                if (i != j) {
                    const int32_t v = static_cast<int32_t>(rng() % 40) - (j == 0 ? 0 : 20);
                    z.constrain(i, j, dbm::boundLe(i == 0 ? -std::abs(v) : v));
                }
            }
            if (!z.isEmpty()) {
                pool.emplace_back(z.getMatrix(), z.getMatrix() + size_t{dim} * dim);
            }
        }
    }

    /** Writes zone k into the handle (no allocation once the handle owns a block). */
    void make(size_t k, dbm::dbm_t& z) const
    {
        const auto& base = pool[k % pool.size()];
        const auto shift = static_cast<int32_t>(k / pool.size());
        dbm::packed_bound_t* m = z.makeWritable(dim);
        for (size_t e = 0; e < base.size(); ++e) {
            m[e] = base[e];
        }
        for (uint32_t i = 1; i < dim; ++i) {
            if (dbm::isFinite(m[i * dim])) {
                m[i * dim] += 2 * shift;  // upper bound + shift
            }
            m[i] -= 2 * shift;  // lower bound + shift
        }
    }
};

void BM_zone_store(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto dim = static_cast<uint32_t>(state.range(1));
    const auto count = static_cast<size_t>(state.range(2));
    const ZoneSource source(dim, 4096);
    dbm::dbm_t z(dim);
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto allocator = std::make_shared<base::DataAllocator>();
        auto zones = storage::createZoneStorage(allocator, 0, kind);
        std::vector<uint64_t> ids;
        ids.reserve(count);
        state.ResumeTiming();
        for (size_t k = 0; k < count; ++k) {
            source.make(k, z);
            const uint32_t h = fold(XXH3_64bits(z.getMatrix(), sizeof(dbm::packed_bound_t) * dim * dim));
            ids.push_back(zones->store(z, h));
        }
        state.PauseTiming();
        auto& table = static_cast<storage::DBMStorage&>(*zones);
        bytes = static_cast<double>(table.recordBytes() + table.bucketCount() * sizeof(void*));
        for (uint64_t id : ids) {
            zones->release(id);
        }
        zones.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.counters["bytes_per_state"] = bytes / static_cast<double>(count);
}

/** Stores zones that are stored already (a search meets most zones again): `distinct` zones
 * are stored once, then 10^5 more stores cycle through them, each as a new copy like the zones
 * of a search's successors (a block that has not computed its minimal graph). Up to 373
 * distinct zones stay in the storage's unpack cache; with more, most of them have left it when
 * they come again. */
void BM_zone_store_again(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto dim = static_cast<uint32_t>(state.range(1));
    const auto distinct = static_cast<size_t>(state.range(2));
    constexpr size_t kStores = 100000;
    const ZoneSource source(dim, distinct);
    std::vector<dbm::dbm_t> zones(distinct, dbm::dbm_t(dim));
    std::vector<uint32_t> hashes(distinct);
    for (size_t k = 0; k < distinct; ++k) {
        source.make(k, zones[k]);
        hashes[k] = fold(XXH3_64bits(zones[k].getMatrix(), sizeof(dbm::packed_bound_t) * dim * dim));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto storage = storage::createZoneStorage(std::make_shared<base::DataAllocator>(), 0, kind);
        std::vector<uint64_t> ids;
        ids.reserve(distinct + kStores);
        for (size_t k = 0; k < distinct; ++k) {
            ids.push_back(storage->store(zones[k], hashes[k]));
        }
        state.ResumeTiming();
        for (size_t k = 0; k < kStores; ++k) {
            // A stride prime to the pool size visits every zone, in an order unlike the slots'.
            const size_t z = (k * 7919) % distinct;
            const dbm::dbm_t copy(zones[z].getMatrix(), dim);
            ids.push_back(storage->store(copy, hashes[z]));
        }
        state.PauseTiming();
        for (uint64_t id : ids) {
            storage->release(id);
        }
        storage.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStores));
}

}  // namespace

// 10^6 entries only in release builds (see bench_sizes.h).
BENCHMARK(BM_discrete_store)
    ->ArgNames({"encoder", "count"})
    ->ArgsProduct({{0, 1}, benchLargeSizes ? std::vector<int64_t>{10000, 1000000} : std::vector<int64_t>{10000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hash_head_map_insert)
    ->ArgNames({"count"})
    ->ArgsProduct({benchLargeSizes ? std::vector<int64_t>{1 << 16, 1 << 24} : std::vector<int64_t>{1 << 16}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zone_store)
    ->ArgNames({"kind", "dim", "count"})
    ->ArgsProduct({{0, 1, 2, 3}, {5, 10}, benchLargeSizes ? std::vector<int64_t>{10000, 1000000} : std::vector<int64_t>{10000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zone_store_again)
    ->ArgNames({"kind", "dim", "distinct"})
    ->ArgsProduct({{1, 3}, {5, 10}, {256, 4096}})
    ->Unit(benchmark::kMillisecond);
