// Clock decision diagrams: quantification of diagrams with many paths.
//
//   BM_exist_chain/<K>      a chain of K + 1 clocks where every step x_k - x_(k-1) is at most 1
//                           or above 3; the K independent choices give 2^K paths over K nodes.
//                           Quantifies the middle clock (counters: paths, nodes of the input
//                           and of the result)
//   BM_exist_union/<D>/<Z>  the unreduced union of Z seeded random zones over D clocks,
//                           quantifying clock 1 (counters: paths and nodes of the input)
//
// Quantification works node by node with per-call caches: its cost follows the number of
// nodes and intervals, where enumerating the paths grows with their number.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_cdd_util.h"
#include "cdd/cdd.h"
#include "cdd/quantify.h"
#include "dbm/grid_oracle.h"

namespace
{
using namespace cdd;
using bench_cdd::pathsToTrue;
using bench_cdd::startLibrary;

/** Runs exist on d with clock k quantified and reports the sizes. */
void quantify(benchmark::State& state, const cdd_t& d, uint32_t k)
{
    std::vector<int32_t> levels(static_cast<size_t>(levelCount()), 0), clocks(static_cast<size_t>(clockCount()), 0);
    clocks[k] = 1;
    markClockLevels(levels.data(), k);
    cdd_t result;
    for (auto _ : state) {
        result = exist(d.get(), levels.data(), clocks.data());
        benchmark::DoNotOptimize(result.get());
    }
    state.counters["paths"] = pathsToTrue(d.get());
    state.counters["nodes"] = nodeCount(d.get());
    state.counters["result_nodes"] = nodeCount(result.get());
}

void BM_exist_chain(benchmark::State& state)
{
    const uint32_t steps = static_cast<uint32_t>(state.range(0));
    startLibrary(steps + 1);
    {
        cdd_t d(trueRef());
        for (uint32_t k = steps; k >= 1; --k)
            d = applyAnd(d.get(), applyOr(clockUpper(k, k - 1, dbm::boundLe(1)),
                                          clockInterval(k, k - 1, dbm::boundLe(3), kNoBound)));
        quantify(state, d, (steps + 1) / 2);
    }
    done();
}

void BM_exist_union(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const size_t count = static_cast<size_t>(state.range(1));
    startLibrary(dim);
    {
        std::mt19937 rng(77u + dim * 31u + static_cast<uint32_t>(count));
        cdd_t u;
        for (size_t z = 0; z < count; ++z) {
            const dbm::oracle::Matrix m = dbm::oracle::randomClosedZone(rng, dim, 20);
            u = negation(applyAnd(negation(u.get()), negation(fromDbm(m.data(), dim))));
        }
        quantify(state, u, 1);
    }
    done();
}

}  // namespace

BENCHMARK(BM_exist_chain)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_exist_union)->Args({3, 8})->Args({4, 16})->Args({5, 16})->Unit(benchmark::kMicrosecond);
