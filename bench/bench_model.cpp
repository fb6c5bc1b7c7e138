// Run-time model: interned transitions and discrete states.
//
//   BM_transition_intern_hit/<edges>    an equal array (another copy) is interned: found
//   BM_transition_intern_miss/<edges>   a new combination is stored (table cleared in batches)
//   BM_discrete_hash/<ints>             XXH3 of the locations and integer values
//   BM_discrete_equal/<ints>            equality of two equal states (worst case: full compare)
//
// States have 10/100/1000 integer variables and 5 processes, built through the
// System's registration operations as the compiler builds them.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "model/state/transition.h"

namespace
{
constexpr size_t kEdges = 64;

const std::vector<std::shared_ptr<Edge>>& edges()
{
    static const std::vector<std::shared_ptr<Edge>> all = [] {
        std::vector<std::shared_ptr<Edge>> e;
        for (size_t i = 0; i < kEdges; ++i)
            e.push_back(std::make_shared<Edge>());
        return e;
    }();
    return all;
}

/** n-edge arrays of random edges, null-terminated. */
std::vector<std::vector<Edge*>> randomArrays(size_t count, size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::vector<Edge*>> arrays(count);
    for (auto& a : arrays) {
        for (size_t i = 0; i < n; ++i)
            a.push_back(edges()[random() % kEdges].get());
        a.push_back(nullptr);
    }
    return arrays;
}

void BM_transition_intern_hit(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Transition::clearAll();
    auto arrays = randomArrays(1024, n, 7);
    for (auto& a : arrays)
        Transition::intern(a.data());
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Transition::intern(arrays[k].data()));
        k = (k + 1) & 1023;
    }
    Transition::clearAll();
}
BENCHMARK(BM_transition_intern_hit)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

void BM_transition_intern_miss(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Transition::clearAll();
    // Distinct combinations (n >= 2): the first two entries enumerate the
    // 64 x 64 pairs of edges; the table is cleared after each batch.
    auto arrays = randomArrays(kEdges * kEdges, n, 11);
    for (size_t k = 0; k < arrays.size(); ++k) {
        arrays[k][0] = edges()[k % kEdges].get();
        arrays[k][1] = edges()[k / kEdges].get();
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Transition::intern(arrays[k].data()));
        if (++k == arrays.size()) {
            state.PauseTiming();
            Transition::clearAll();
            k = 0;
            state.ResumeTiming();
        }
    }
    Transition::clearAll();
}
BENCHMARK(BM_transition_intern_miss)->Arg(2)->Arg(4)->Arg(8);

/** A System of 5 processes (one location each) and n integer variables. */
std::shared_ptr<System> systemWithInts(size_t n)
{
    auto system = std::make_shared<System>();
    for (int p = 0; p < 5; ++p) {
        auto process = std::make_shared<Process>("P" + std::to_string(p), "T", std::vector<Process::Argument>{}, 0, 1);
        Location* l = system->locations.add(static_cast<uint32_t>(p), 0, "l", QOVA::position_t::unknown(), false,
                                            false, false);
        process->setLocation(0, l);
        process->initialLocation = l;
        system->addProcess(process, false);
    }
    for (size_t i = 0; i < n; ++i)
        system->addIntVariable("v" + std::to_string(i), -1000, 1000, 0, false);
    return system;
}

DiscreteState filledState(System* system)
{
    DiscreteState s(system);
    for (size_t p = 0; p < s.locations.size(); ++p)
        s.setLocation(p, system->processAt(p)->initialLocation);
    std::mt19937 random(3);
    for (auto& v : s.intValues)
        v = static_cast<int32_t>(random() % 2001) - 1000;
    return s;
}

void BM_discrete_hash(benchmark::State& state)
{
    auto system = systemWithInts(static_cast<size_t>(state.range(0)));
    DiscreteState s = filledState(system.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(s.hashDiscrete());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(s.intValues.size() * 4 + s.locations.size() * 8));
}
BENCHMARK(BM_discrete_hash)->Arg(10)->Arg(100)->Arg(1000);

void BM_discrete_equal(benchmark::State& state)
{
    auto system = systemWithInts(static_cast<size_t>(state.range(0)));
    DiscreteState a = filledState(system.get());
    DiscreteState b = filledState(system.get());
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.equalsDiscrete(b));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_discrete_equal)->Arg(10)->Arg(100)->Arg(1000);

} // namespace
