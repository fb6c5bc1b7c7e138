// Data allocator against malloc: time per allocate/free pair for blocks of
// 4 to 400 32-bit words (the sizes of encoded zones with their 5 leading words).
//
//   BM_DataAllocator_batch/<words>  allocate 1024 blocks, then free them in order
//                                   (steady state: free lists feed the next batch)
//   BM_malloc_batch/<words>         the same with malloc and free
//   BM_DataAllocator_last/<words>   allocate one block and free it at once (pointer step-back)
//   BM_malloc_last/<words>          the same with malloc and free
//   BM_ItemPool_release/<items>     releaseFreeChunks of an item pool (chunks of 600 items,
//                                   as the federation node pool) after all its items were
//                                   freed in a random order but one in every fourth chunk:
//                                   the pool's walk after a long search

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "base/data_allocator.h"
#include "bench_sizes.h"
#include "dbm/fed.h"

namespace
{
constexpr size_t kBatch = 1024;

void BM_DataAllocator_batch(benchmark::State& state)
{
    const size_t words = static_cast<size_t>(state.range(0));
    auto allocator = std::make_shared<base::DataAllocator>();
    std::vector<uint32_t*> blocks(kBatch);
    for (auto _ : state) {
        for (auto& b : blocks) {
            b = allocator->allocate(words);
            b[0] = 1;
        }
        benchmark::ClobberMemory();
        for (auto* b : blocks) allocator->deallocate(b, words);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_malloc_batch(benchmark::State& state)
{
    const size_t words = static_cast<size_t>(state.range(0));
    std::vector<uint32_t*> blocks(kBatch);
    for (auto _ : state) {
        for (auto& b : blocks) {
            b = static_cast<uint32_t*>(std::malloc(words * sizeof(uint32_t)));
            b[0] = 1;
        }
        benchmark::ClobberMemory();
        for (auto* b : blocks) std::free(b);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_DataAllocator_last(benchmark::State& state)
{
    const size_t words = static_cast<size_t>(state.range(0));
    auto allocator = std::make_shared<base::DataAllocator>();
    for (auto _ : state) {
        uint32_t* b = allocator->allocate(words);
        b[0] = 1;
        benchmark::DoNotOptimize(b[0]);
        allocator->deallocate(b, words);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_malloc_last(benchmark::State& state)
{
    const size_t words = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        auto* b = static_cast<uint32_t*>(std::malloc(words * sizeof(uint32_t)));
        b[0] = 1;
        benchmark::DoNotOptimize(b[0]);
        std::free(b);
    }
    state.SetItemsProcessed(state.iterations());
}

struct PoolItem
{
    void* link;
    uint64_t payload[2];
};

void BM_ItemPool_release(benchmark::State& state)
{
    constexpr size_t kPerChunk = 600;
    const auto count = static_cast<size_t>(state.range(0));
    // The order in which the items are freed, and the items that stay live: the first
    // item of every fourth chunk (items are handed out chunk after chunk).
    std::vector<size_t> order(count);
    for (size_t k = 0; k < count; ++k) order[k] = k;
    std::mt19937_64 rng(17);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<PoolItem*> items(count);
    size_t freed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pool = std::make_unique<base::ItemAllocator<PoolItem>>(kPerChunk);
        for (auto& item : items) item = pool->allocate();
        for (size_t k : order)
            if (k % (4 * kPerChunk) != 0) pool->deallocate(items[k]);
        state.ResumeTiming();
        freed += pool->releaseFreeChunks();
        state.PauseTiming();
        pool.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(freed);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("words");
    for (int words : {4, 12, 40, 400}) b->Arg(words);
}

BENCHMARK(BM_DataAllocator_batch)->Apply(sizes);
BENCHMARK(BM_malloc_batch)->Apply(sizes);
BENCHMARK(BM_DataAllocator_last)->Apply(sizes);
BENCHMARK(BM_malloc_last)->Apply(sizes);
BENCHMARK(BM_ItemPool_release)->ArgName("items")->Arg(60000)->Apply([](benchmark::internal::Benchmark* b) {
    if (benchLargeSizes)
        b->Arg(3000000);
})->Unit(benchmark::kMillisecond);

}  // namespace
