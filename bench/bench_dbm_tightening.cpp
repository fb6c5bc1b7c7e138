// Tightenings of several entries and the closure that follows them (raw::intersect,
// raw::constrainList, raw::strictLowerBounds), on seeded random closed zones:
//   - small zones (dimension 3 to 40), where the closure is part of every successor: a guard of
//     two constraints, a meeting of two random zones, a zone met with itself with one clock
//     freed (every changed entry in that clock's row and column);
//   - large zones (dimension 100 to 1000) of that last shape, which the games meet over models
//     of many clocks: before, a closure through every clock the changes touched (time in the
//     cube of the dimension), now through the one clock they share (three passes over the
//     matrix).
// Each operation runs over a batch of fresh copies (copied while the timer is paused); the
// counter "per_op" gives the time of one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "dbm/constraints.h"
#include "dbm/dbm_raw.h"

#include "bench_dbm_zones.h"

namespace
{
using dbm::packed_bound_t;
namespace raw = dbm::raw;

constexpr int32_t kZoneConstant = 30;

/** Copies of a batch of closed zones of one dimension, the operand of each, and a guard. */
struct Inputs
{
    uint32_t dim = 0;
    size_t count = 0;
    std::vector<packed_bound_t> zones;     ///< count closed zones
    std::vector<packed_bound_t> others;    ///< per zone, another random closed zone
    std::vector<packed_bound_t> freed;     ///< per zone, the zone with one clock freed
    std::vector<dbm::clock_constraint_t> guards;  ///< two constraints per zone
    size_t entries() const { return static_cast<size_t>(dim) * dim; }
};

Inputs& inputs(uint32_t dim)
{
    static std::deque<Inputs> made;  // stable references
    for (Inputs& in : made)
        if (in.dim == dim) return in;
    Inputs in;
    in.dim = dim;
    // A batch of about 16 MB at most, and at least four zones.
    in.count = std::max<size_t>(4, std::min<size_t>(64, (size_t{4} << 20) / (size_t{dim} * dim)));
    const size_t n = in.entries();
    in.zones.resize(in.count * n);
    in.others.resize(in.count * n);
    in.freed.resize(in.count * n);
    std::mt19937 rng(20261217u + dim);
    for (size_t k = 0; k < in.count; ++k) {
        packed_bound_t* z = in.zones.data() + k * n;
        dbm_bench::randomZone(rng, dim, kZoneConstant, z);
        dbm_bench::randomZone(rng, dim, kZoneConstant, in.others.data() + k * n);
        packed_bound_t* f = in.freed.data() + k * n;
        std::memcpy(f, z, n * sizeof(packed_bound_t));
        raw::freeClock(f, dim, 1 + static_cast<uint32_t>(k % (dim - 1)));
        // A guard as a successor meets: a lower and an upper bound of one clock.
        const uint32_t c = 1 + static_cast<uint32_t>(rng() % (dim - 1));
        in.guards.push_back({0, c, dbm::boundLe(-1)});
        in.guards.push_back({c, 0, dbm::boundLe(kZoneConstant)});
    }
    made.push_back(std::move(in));
    return made.back();
}

// Runs op on fresh copies of the batch src (count matrices of the dimension).
template <typename Op>
void batch(benchmark::State& state, const Inputs& in, const std::vector<packed_bound_t>& src, Op op)
{
    std::vector<packed_bound_t> work(src.size());
    const size_t n = in.entries();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), src.data(), src.size() * sizeof(packed_bound_t));
        state.ResumeTiming();
        for (size_t k = 0; k < in.count; ++k) op(work.data() + k * n, k);
        benchmark::ClobberMemory();
    }
    state.counters["per_op"] = benchmark::Counter(static_cast<double>(in.count),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

uint32_t dimOf(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

// A guard of two constraints on one clock (a lower and an upper bound).
void BM_tighten_guard(benchmark::State& state)
{
    const Inputs& in = inputs(dimOf(state));
    batch(state, in, in.zones, [&](packed_bound_t* m, size_t k) {
        benchmark::DoNotOptimize(raw::constrainList(m, in.dim, in.guards.data() + 2 * k, 2));
    });
}

// Two random zones met: changes spread over many clocks.
void BM_tighten_intersect_random(benchmark::State& state)
{
    const Inputs& in = inputs(dimOf(state));
    const size_t n = in.entries();
    batch(state, in, in.zones, [&](packed_bound_t* m, size_t k) {
        benchmark::DoNotOptimize(raw::intersect(m, in.others.data() + k * n, in.dim));
    });
}

// A zone with one clock freed met with the zone: every change in that clock's row and column.
void BM_tighten_intersect_freed_clock(benchmark::State& state)
{
    const Inputs& in = inputs(dimOf(state));
    const size_t n = in.entries();
    batch(state, in, in.freed, [&](packed_bound_t* m, size_t k) {
        benchmark::DoNotOptimize(raw::intersect(m, in.zones.data() + k * n, in.dim));
    });
}

// Every non-strict lower bound made strict: every change in row 0.
void BM_tighten_strict_lower_bounds(benchmark::State& state)
{
    const Inputs& in = inputs(dimOf(state));
    batch(state, in, in.zones,
          [&](packed_bound_t* m, size_t) { benchmark::DoNotOptimize(raw::strictLowerBounds(m, in.dim)); });
}

void smallDims(benchmark::internal::Benchmark* b)
{
    for (int d : {3, 5, 10, 20, 40}) b->Arg(d);
}

void largeDims(benchmark::internal::Benchmark* b)
{
    for (int d : {100, 300, 1000}) b->Arg(d);
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_tighten_guard)->Apply(smallDims);
BENCHMARK(BM_tighten_intersect_random)->Apply(smallDims);
BENCHMARK(BM_tighten_intersect_freed_clock)->Apply(smallDims);
BENCHMARK(BM_tighten_strict_lower_bounds)->Apply(smallDims);
BENCHMARK(BM_tighten_intersect_freed_clock)->Apply(largeDims);
BENCHMARK(BM_tighten_strict_lower_bounds)->Apply(largeDims);
