// Clock decision diagrams: unions of K seeded random zones over D clocks.
//
//   BM_union/<D>/<K>        result := reduce(NOT(NOT result AND NOT zone)) for K zones
//                           (counters: nodes of the result, collections, apply-cache hit rate)
//   BM_union_noreduce/<D>/<K>  the same without reduce (counters: nodes, paths; K up to 32)
//   BM_reduce/<D>/<K>       reduce of the unreduced union (counter: paths of the input)
//   BM_fromDbm/<D>          one zone to a diagram
//   BM_extract/<D>/<K>      the reduced union back to zones, d := reduce(extractDbm(d, zone))
//                           (counter: zones taken)
//
// D counts the clocks with the reference clock, as the zones' dimension does.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_cdd_util.h"
#include "cdd/cdd.h"
#include "cdd/reduce.h"
#include "dbm/grid_oracle.h"

namespace
{
using namespace cdd;
using dbm::oracle::Matrix;
using bench_cdd::pathsToTrue;
using bench_cdd::startLibrary;

// Builds diagrams from seeded random zones and times their union, reduction, conversion and
// extraction. The benchmarks call startLibrary with their dimension before making any diagram,
// since the diagrams live in that library's state. zones supplies repeatable matrices, and unite
// folds them into one diagram, reduced after each step or not at all. Means over the runs and
// sizes of the diagrams go out as counters beside the times.
constexpr int32_t kZoneConstant = 20;

std::vector<Matrix> zones(uint32_t dim, size_t k, uint32_t seed)
{
    // The seed mixes all three arguments, so equal arguments give equal zones: seed 1, dim 3, k 4
    // seeds with 1000 + 93 + 4 = 1097. A larger k therefore draws a different set, not an
    // extension of the smaller one.
    std::mt19937 rng(seed * 1000u + dim * 31u + static_cast<uint32_t>(k));
    std::vector<Matrix> out;
    for (size_t n = 0; n < k; ++n) out.push_back(dbm::oracle::randomClosedZone(rng, dim, kZoneConstant));
    return out;
}

// Joins the zones by De Morgan: u OR z is NOT(NOT u AND NOT z). The fold starts from a
// default-constructed cdd_t, which has to stand for FALSE; from TRUE the union would stay TRUE.
cdd_t unite(const std::vector<Matrix>& zs, uint32_t dim, bool withReduce)
{
    cdd_t u;
    for (const Matrix& z : zs) {
        const Ref r = negation(applyAnd(negation(u.get()), negation(fromDbm(z.data(), dim))));
        u = withReduce ? reduce(r) : r;
    }
    return u;
}

void BM_union(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t k = static_cast<size_t>(state.range(1));
    startLibrary(dim);
    uint32_t seed = 0;
    // Taken after startLibrary, so the differences below cover just this benchmark's own work.
    const StoreStats before = storeStats();
    double nodes = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The seed cycles through 0 to 15, so the runs spread over 16 zone sets and the node
        // counter is a mean over them.
        const std::vector<Matrix> zs = zones(dim, k, seed++ % 16);
        state.ResumeTiming();
        const cdd_t u = unite(zs, dim, true);
        nodes += nodeCount(u.get());
        ++runs;
    }
    const StoreStats after = storeStats();
    state.counters["nodes"] = nodes / static_cast<double>(runs);
    state.counters["collections"] = static_cast<double>(after.collections - before.collections);
    // Without any lookups the quotient would be 0 / 0, hence the separate case. With 120 new
    // lookups and 30 new hits the rate is 0.25.
    state.counters["hit_rate"] = after.applyLookups == before.applyLookups
                                     ? 0.0
                                     : static_cast<double>(after.applyHits - before.applyHits) /
                                           static_cast<double>(after.applyLookups - before.applyLookups);
    done();
}

void BM_union_noreduce(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t k = static_cast<size_t>(state.range(1));
    startLibrary(dim);
    uint32_t seed = 0;
    double nodes = 0, p = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<Matrix> zs = zones(dim, k, seed++ % 16);
        state.ResumeTiming();
        const cdd_t u = unite(zs, dim, false);
        // Counting nodes and paths walks the whole diagram, so it stays outside the measured time.
        state.PauseTiming();
        nodes += nodeCount(u.get());
        p += pathsToTrue(u.get());
        ++runs;
        state.ResumeTiming();
    }
    state.counters["nodes"] = nodes / static_cast<double>(runs);
    state.counters["paths"] = p / static_cast<double>(runs);
    done();
}

void BM_reduce(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t k = static_cast<size_t>(state.range(1));
    startLibrary(dim);
    // Built once before the loop, so every iteration reduces the same input.
    const cdd_t u = unite(zones(dim, k, 1), dim, false);
    for (auto _ : state) benchmark::DoNotOptimize(reduce(u.get()));
    state.counters["paths"] = pathsToTrue(u.get());
    state.counters["nodes"] = nodeCount(u.get());
}

void BM_fromDbm(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    startLibrary(dim);
    const std::vector<Matrix> zs = zones(dim, 64, 2);
    size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fromDbm(zs[n].data(), dim));
        // Steps through the 64 zones and wraps from 63 to 0, so the time averages over different
        // shapes.
        n = (n + 1) % zs.size();
    }
    done();
}

void BM_extract(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t k = static_cast<size_t>(state.range(1));
    startLibrary(dim);
    const cdd_t u = unite(zones(dim, k, 3), dim, true);
    // Scratch matrix of dim * dim bounds, handed to each extractDbm call; its contents are not
    // read here.
    Matrix zone(static_cast<size_t>(dim) * dim);
    double taken = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Works on a second handle, so u keeps the full union for the next run.
        cdd_t d(u);
        // The test compares references, so an exhausted diagram has to come out of reduce as
        // falseRef() itself for the loop to end.
        while (d.get() != falseRef()) {
            d = reduce(extractDbm(d.get(), zone.data(), dim));
            // Counts the zones that come out, which need not equal the k that went in.
            ++taken;
        }
        ++runs;
    }
    state.counters["zones"] = taken / static_cast<double>(runs);
    done();
}

void unionArgs(benchmark::internal::Benchmark* b)
{
    for (int dim : {3, 5, 7})
        for (int k : {4, 16, 64}) b->Args({dim, k});
}

/** Without reduction the paths of 64 zones over 7 clocks run into the billions. */
void unreducedArgs(benchmark::internal::Benchmark* b)
{
    for (int dim : {3, 5, 7})
        for (int k : {4, 16, 32}) b->Args({dim, k});
}

}  // namespace

BENCHMARK(BM_union)->Apply(unionArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_union_noreduce)->Apply(unreducedArgs)->Unit(benchmark::kMicrosecond);
// Takes the smaller arguments too, because its input is the unreduced union and its paths are
// counted.
BENCHMARK(BM_reduce)->Apply(unreducedArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fromDbm)->Arg(3)->Arg(5)->Arg(7)->Arg(10);
BENCHMARK(BM_extract)->Apply(unionArgs)->Unit(benchmark::kMicrosecond);
