// Data allocator against malloc: time per allocate/free pair for blocks of
// 4 to 400 32-bit words (the sizes of encoded zones with their 5 leading words).
//
//   BM_DataAllocator_batch/<words>  allocate 1024 blocks, then free them in order
//                                   (steady state: free lists feed the next batch)
//   BM_malloc_batch/<words>         the same with malloc and free
//   BM_DataAllocator_last/<words>   allocate one block and free it at once (pointer step-back)
//   BM_malloc_last/<words>          the same with malloc and free

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/data_allocator.h"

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

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("words");
    for (int words : {4, 12, 40, 400}) b->Arg(words);
}

BENCHMARK(BM_DataAllocator_batch)->Apply(sizes);
BENCHMARK(BM_malloc_batch)->Apply(sizes);
BENCHMARK(BM_DataAllocator_last)->Apply(sizes);
BENCHMARK(BM_malloc_last)->Apply(sizes);

}  // namespace
