// Raw zone algorithms: time per operation on seeded random closed zones of
// dimension 3, 5, 10, 20 and 40. Operations that change a zone run over a
// batch of fresh copies (copied while the timer is paused); the counter
// "per_op" gives the time of one operation.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "dbm/dbm_raw.h"

#include "bench_dbm_zones.h"

namespace
{
using dbm::packed_bound_t;
namespace raw = dbm::raw;

constexpr size_t kBatch = 64;
constexpr int32_t kZoneConstant = 30;

struct Pool
{
    uint32_t dim;
    std::vector<packed_bound_t> zones;            // kBatch closed zones
    std::vector<dbm::clock_constraint_t> tighten;  // one tightening, non-emptying constraint per zone
    std::vector<packed_bound_t> unclosed;         // kBatch matrices with constraints, not closed
    std::vector<packed_bound_t> superset;         // per zone: a zone containing it (delayed)
    packed_bound_t* zone(size_t k) { return zones.data() + k * dim * dim; }
};

Pool& pool(uint32_t dim)
{
    static std::deque<Pool> pools;  // stable references
    for (auto& p : pools)
        if (p.dim == dim) return p;
    Pool p;
    p.dim = dim;
    const size_t n = static_cast<size_t>(dim) * dim;
    p.zones.resize(kBatch * n);
    p.unclosed.resize(kBatch * n);
    p.superset.resize(kBatch * n);
    std::mt19937 rng(20260101u + dim);
    for (size_t k = 0; k < kBatch; ++k) {
        packed_bound_t* z = p.zones.data() + k * n;
        dbm_bench::randomZone(rng, dim, kZoneConstant, z);
        std::memcpy(p.superset.data() + k * n, z, n * sizeof(packed_bound_t));
        raw::up(p.superset.data() + k * n, dim);
        // Unclosed: the universal zone with the finite entries of the zone's minimal bounds
        // written without closing (what decoding hands to a full closure).
        packed_bound_t* u = p.unclosed.data() + k * n;
        raw::setUniversal(u, dim);
        for (uint32_t i = 1; i < dim; ++i) {
            u[i * dim] = z[i * dim];
            u[i] = z[i];
            if (i + 1 < dim) u[i * dim + i + 1] = z[i * dim + i + 1];
        }
        // A constraint halfway between the two opposite bounds of a random pair.
        dbm::clock_constraint_t c{1, 0, dbm::kInfinity};  // no change when nothing fits
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const uint32_t i = rng() % dim, j = rng() % dim;
            if (i == j) continue;
            const packed_bound_t a = z[i * dim + j], b = z[j * dim + i];
            const int32_t hi = dbm::isFinite(a) ? dbm::boundValue(a) : kZoneConstant * 2;
            const int32_t lo = dbm::isFinite(b) ? -dbm::boundValue(b) : -kZoneConstant * 2;
            if (hi - lo < 2) continue;
            c = {i, j, dbm::boundLe((hi + lo) / 2)};
            break;
        }
        p.tighten.push_back(c);
    }
    pools.push_back(std::move(p));
    return pools.back();
}

void perOp(benchmark::State& state, size_t opsPerIteration)
{
    state.counters["per_op"] = benchmark::Counter(
        static_cast<double>(opsPerIteration),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs op on fresh copies of the batch of src matrices.
template <typename Op>
void batch(benchmark::State& state, const std::vector<packed_bound_t>& src, uint32_t dim, Op op)
{
    std::vector<packed_bound_t> work(src.size());
    const size_t n = static_cast<size_t>(dim) * dim;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), src.data(), src.size() * sizeof(packed_bound_t));
        state.ResumeTiming();
        for (size_t k = 0; k < kBatch; ++k) op(work.data() + k * n, k);
        benchmark::ClobberMemory();
    }
    perOp(state, kBatch);
}

uint32_t dimOf(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

void BM_raw_close(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    batch(state, p.unclosed, p.dim,
          [&](packed_bound_t* m, size_t) { benchmark::DoNotOptimize(raw::close(m, p.dim)); });
}

void BM_raw_constrain_close(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    batch(state, p.zones, p.dim, [&](packed_bound_t* m, size_t k) {
        const auto& c = p.tighten[k];
        benchmark::DoNotOptimize(raw::constrain(m, p.dim, c.i, c.j, c.bound));
    });
}

void BM_raw_up(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    batch(state, p.zones, p.dim, [&](packed_bound_t* m, size_t) { raw::up(m, p.dim); });
}

void BM_raw_reset(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    batch(state, p.zones, p.dim, [&](packed_bound_t* m, size_t k) {
        raw::updateValue(m, p.dim, 1 + static_cast<uint32_t>(k % (p.dim - 1)), 0);
    });
}

std::vector<int32_t> constants(uint32_t dim, int32_t c)
{
    std::vector<int32_t> v(dim, c);
    v[0] = 0;
    return v;
}

// With constants 8 most zones lose bounds; with constants above every bound none changes.
void BM_raw_extrapolate_lu_change(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const auto L = constants(p.dim, 6), U = constants(p.dim, 8);
    batch(state, p.zones, p.dim, [&](packed_bound_t* m, size_t) {
        raw::extrapolateLUBounds(m, p.dim, L.data(), U.data());
    });
}

void BM_raw_extrapolate_lu_nochange(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const auto L = constants(p.dim, 1 << 20), U = constants(p.dim, 1 << 20);
    batch(state, p.zones, p.dim, [&](packed_bound_t* m, size_t) {
        raw::extrapolateLUBounds(m, p.dim, L.data(), U.data());
    });
}

void BM_raw_extrapolate_max_change(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const auto M = constants(p.dim, 8);
    batch(state, p.zones, p.dim,
          [&](packed_bound_t* m, size_t) { raw::extrapolateMaxBounds(m, p.dim, M.data()); });
}

void BM_raw_extrapolate_max_nochange(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const auto M = constants(p.dim, 1 << 20);
    batch(state, p.zones, p.dim,
          [&](packed_bound_t* m, size_t) { raw::extrapolateMaxBounds(m, p.dim, M.data()); });
}

// Zones as the search extrapolates them: delayed (no upper bounds), with a
// lower and an upper constant per clock drawn from [2, 20], so that some clocks
// lie beyond their constants and others within. Zones whose extrapolation
// changes nothing are part of the mix, as in a search. Each operation copies a
// zone into a work matrix and extrapolates it there (no pause of the timer, so
// small dimensions are measured without its cost); "copy_only" is the copy.
std::vector<int32_t> mixedConstants(uint32_t dim, uint32_t seed)
{
    std::mt19937 rng(seed + dim);
    std::uniform_int_distribution<int32_t> c(2, 20);
    std::vector<int32_t> v(dim);
    for (auto& x : v) x = c(rng);
    v[0] = 0;
    return v;
}

template <typename Op>
void copyAndRun(benchmark::State& state, const std::vector<packed_bound_t>& src, uint32_t dim, Op op)
{
    const size_t n = static_cast<size_t>(dim) * dim;
    std::vector<packed_bound_t> work(n);
    for (auto _ : state) {
        for (size_t k = 0; k < kBatch; ++k) {
            std::memcpy(work.data(), src.data() + k * n, n * sizeof(packed_bound_t));
            op(work.data());
            benchmark::ClobberMemory();
        }
    }
    perOp(state, kBatch);
}

void BM_raw_extrapolate_delayed_copy_only(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    copyAndRun(state, p.superset, p.dim, [](packed_bound_t* m) { benchmark::DoNotOptimize(m); });
}

void BM_raw_extrapolate_lu_delayed(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const auto L = mixedConstants(p.dim, 11), U = mixedConstants(p.dim, 12);
    copyAndRun(state, p.superset, p.dim,
               [&](packed_bound_t* m) { raw::extrapolateLUBounds(m, p.dim, L.data(), U.data()); });
}

void BM_raw_extrapolate_max_delayed(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const auto M = mixedConstants(p.dim, 13);
    copyAndRun(state, p.superset, p.dim,
               [&](packed_bound_t* m) { raw::extrapolateMaxBounds(m, p.dim, M.data()); });
}

// The diagonal variants, as the search runs them by default.
void BM_raw_extrapolate_diagonal_lu_delayed(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const auto L = mixedConstants(p.dim, 11), U = mixedConstants(p.dim, 12);
    copyAndRun(state, p.superset, p.dim, [&](packed_bound_t* m) {
        raw::diagonalExtrapolateLUBounds(m, p.dim, L.data(), U.data());
    });
}

void BM_raw_extrapolate_diagonal_max_delayed(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const auto M = mixedConstants(p.dim, 13);
    copyAndRun(state, p.superset, p.dim,
               [&](packed_bound_t* m) { raw::diagonalExtrapolateMaxBounds(m, p.dim, M.data()); });
}

// Inclusion of each zone in its delayed superset (a full scan) and in the next
// zone of the pool (usually decided early).
void BM_raw_inclusion(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const size_t n = static_cast<size_t>(p.dim) * p.dim;
    for (auto _ : state) {
        for (size_t k = 0; k < kBatch; ++k) {
            benchmark::DoNotOptimize(raw::isSubsetEq(p.zone(k), p.superset.data() + k * n, p.dim));
            benchmark::DoNotOptimize(raw::isSubsetEq(p.zone(k), p.zone((k + 1) % kBatch), p.dim));
        }
    }
    perOp(state, 2 * kBatch);
}

void BM_raw_relation(benchmark::State& state)
{
    Pool& p = pool(dimOf(state));
    const size_t n = static_cast<size_t>(p.dim) * p.dim;
    for (auto _ : state) {
        for (size_t k = 0; k < kBatch; ++k) {
            benchmark::DoNotOptimize(raw::relation(p.zone(k), p.superset.data() + k * n, p.dim));
            benchmark::DoNotOptimize(raw::relation(p.zone(k), p.zone((k + 1) % kBatch), p.dim));
        }
    }
    perOp(state, 2 * kBatch);
}

/** Valuations of runs: clock 1 is the global time, the others are reset at whole times now and
 * then, so their differences are whole numbers up to rounding. */
std::vector<std::vector<double>> runPoints(uint32_t dim)
{
    std::mt19937 rng(5);
    std::vector<std::vector<double>> points(kBatch, std::vector<double>(dim, 0.0));
    for (auto& p : points)
        for (int step = 0; step < 50; ++step) {
            const double delay = std::uniform_real_distribution<double>(0.0, 1.5)(rng);
            for (uint32_t i = 1; i < dim; ++i)
                p[i] += delay;
            if (dim > 2 && step % 3 == 0) {
                const double rest = std::ceil(p[1]) - p[1];
                for (uint32_t i = 1; i < dim; ++i)
                    p[i] += rest;
                p[std::uniform_int_distribution<uint32_t>(2, dim - 1)(rng)] = 0;
            }
        }
    return points;
}

// Containment of a run's valuation in a zone of whole bounds around it (x_i - x_j <= the least
// whole number at or above the difference): every entry is finite, so every entry is read.
void BM_raw_contains_point(benchmark::State& state)
{
    const uint32_t dim = dimOf(state);
    const auto points = runPoints(dim);
    const size_t n = static_cast<size_t>(dim) * dim;
    std::vector<packed_bound_t> regions(kBatch * n);
    for (size_t k = 0; k < kBatch; ++k)
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j)
                regions[k * n + i * dim + j] =
                    dbm::makeBound(static_cast<int32_t>(std::ceil(points[k][i] - points[k][j])), false);
    for (auto _ : state) {
        for (size_t k = 0; k < kBatch; ++k)
            benchmark::DoNotOptimize(raw::containsPoint(points[k].data(), regions.data() + k * n, dim));
    }
    perOp(state, kBatch);
}

void dims(benchmark::internal::Benchmark* b)
{
    for (int d : {3, 5, 10, 20, 40}) b->Arg(d);
}

}  // namespace

BENCHMARK(BM_raw_close)->Apply(dims);
BENCHMARK(BM_raw_constrain_close)->Apply(dims);
BENCHMARK(BM_raw_up)->Apply(dims);
BENCHMARK(BM_raw_reset)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_lu_change)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_lu_nochange)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_max_change)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_max_nochange)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_delayed_copy_only)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_lu_delayed)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_max_delayed)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_diagonal_lu_delayed)->Apply(dims);
BENCHMARK(BM_raw_extrapolate_diagonal_max_delayed)->Apply(dims);
BENCHMARK(BM_raw_inclusion)->Apply(dims);
BENCHMARK(BM_raw_relation)->Apply(dims);
BENCHMARK(BM_raw_contains_point)->Apply(dims);
