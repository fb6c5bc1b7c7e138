// Benchmarks of the base utilities on the zone library's hot paths.
#include "base/chained_rehash.h"
#include "base/pointer_set.h"
#include "base/random_generator.h"
#include "base/words.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
// Times small base routines one at a time, each on input built in its own function. Where a
// routine needs set-up that would swamp its cost, as the bucket chains do, the set-up runs with
// the timer paused. Results pass through DoNotOptimize or into state that outlives the iteration,
// so the compiler cannot drop the work.
void BM_StepUp(benchmark::State& state)
{
    double x = 1.0;
    for (auto _ : state) {
        x = base::stepUp(x, 2e-6);
        benchmark::DoNotOptimize(x);
        if (x > 1e6) x = 1.0;
    }
}
BENCHMARK(BM_StepUp);

void BM_EqualWords(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    // Equal contents leave no early mismatch to stop at, so a comparison has to cover all n words.
    std::vector<uint32_t> a(n, 7), b(n, 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(base::equalWords(a.data(), b.data(), n));
    }
}
BENCHMARK(BM_EqualWords)->Arg(16)->Arg(256);

void BM_MakeIndexTable(benchmark::State& state)
{
    const uint32_t bits[4] = {0xf0f0f0f0u, 0x12345678u, 0xffffffffu, 0x1u};
    // One slot per input bit: 4 words * 32 bits = 128.
    uint32_t table[128];
    for (auto _ : state) {
        benchmark::DoNotOptimize(base::makeIndexTable(bits, 4, table));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MakeIndexTable);

void BM_PointerSetInsertErase(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint64_t> objects(n);
    base::PointerSet set;
    for (auto _ : state) {
        for (auto& o : objects) set.insert(&o);
        // Erasing everything just inserted lets the next iteration insert the same addresses as
        // new elements again.
        for (auto& o : objects) set.erase(&o);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * 2));
}
BENCHMARK(BM_PointerSetInsertErase)->Arg(64)->Arg(4096);

struct Node
{
    Node* next;
    // Address of the pointer that points at this node: the bucket slot for the first node, the
    // predecessor's next otherwise.
    Node** back;
    uint32_t hash;
};

void BM_RehashChainedLinked(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::vector<Node> nodes(count);
    for (auto _ : state) {
        state.PauseTiming();
        uint32_t mask = 1023;
        Node** buckets = base::newBucketArray<Node>(mask + 1);
        for (uint32_t i = 0; i < count; ++i) {
            Node& n = nodes[i];
            // The product wraps modulo 2^32. The factor is odd, so the low 10 bits run through all
            // 1024 values, and 16384 nodes give exactly 16 per bucket.
            n.hash = i * 2654435761u;
            Node*& head = buckets[n.hash & mask];
            n.next = head;
            n.back = &head;
            // Must come before head is overwritten, while it still names the old first node.
            if (head) head->back = &n.next;
            head = &n;
        }
        state.ResumeTiming();
        base::rehashChainedLinked(buckets, mask);
        benchmark::DoNotOptimize(buckets);
        state.PauseTiming();
        base::deleteBucketArray(buckets);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RehashChainedLinked)->Arg(1 << 14);

void BM_RandomUniform01(benchmark::State& state)
{
    base::RandomGenerator g;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.uniform01());
    }
}
BENCHMARK(BM_RandomUniform01);
}  // namespace
