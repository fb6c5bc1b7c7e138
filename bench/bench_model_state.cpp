// Run-time model: symbolic and concrete states on the engines' hot paths.
//
//   BM_symbolic_copy_release/<clocks>   copy of a state from the System pool, then release
//   BM_symbolic_delay/<clocks>          copy, delay (all clocks run), release
//   BM_symbolic_guard/<clocks>          copy, one clock guard per clock narrowing the zone, release
//   BM_symbolic_invariant/<clocks>      copy, delay, the location invariant through checkInvariants, release
//   BM_concrete_delay_interval/<clocks> interval of admissible delays of one constraint per clock
//
// <clocks> counts the model clocks besides the reference and the time clock
// (zones of dimension clocks + 2). Every loop reuses the pooled states, so the
// steady state allocates nothing.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "model/expr/clock_expressions.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/delay_context.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"

namespace
{
/** A System with `clocks` model clocks and one process in location A whose
 * invariant bounds every clock by 100; guards ask each clock to be >= 1. */
struct StateSystem
{
    std::shared_ptr<System> system = std::make_shared<System>();
    std::shared_ptr<Expression> guard;
    SymbolicState* base = nullptr;

    explicit StateSystem(int clocks)
    {
        system->addClock("#t(0)", false, false, 0);
        system->addClock("#time", false, false, 0);
        for (int k = 0; k < clocks; ++k)
            system->addClock("x" + std::to_string(k), false, false, 0);
        auto process = std::make_shared<Process>("P", "P", std::vector<Process::Argument>{}, 0, 1);
        Location* a = system->locations.add(0, 0, "A", QOVA::position_t::unknown(), false, false, false);
        std::shared_ptr<Expression> invariant = std::make_shared<Constant>(1);
        for (int k = 0; k < clocks; ++k) {
            invariant = makeAndExpr(invariant, std::make_shared<SimpleConstraintExpr>(k + 2, 0, dbm::boundLe(100)));
            auto ge = std::make_shared<SimpleConstraintExpr>(0, k + 2, dbm::boundLe(-(k % 5) - 1));
            guard = guard ? makeAndExpr(guard, ge) : std::shared_ptr<Expression>(ge);
        }
        a->setInvariant(invariant, QOVA::expression_t());
        process->setLocation(0, a);
        process->initialLocation = a;
        system->addProcess(process, false);
        base = system->initialSymbolicState();
        // Clocks apart from each other: x_k = k at the start of the delay.
        for (int k = 0; k < clocks; ++k) {
            base->zone.up();
            base->setClock(k + 2, 0);
        }
    }
    ~StateSystem() { base->release(); }
};

void BM_symbolic_copy_release(benchmark::State& st)
{
    StateSystem s(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        SymbolicState* copy = s.base->copy();
        benchmark::DoNotOptimize(static_cast<const SymbolicState*>(copy));
        copy->release();
    }
}
BENCHMARK(BM_symbolic_copy_release)->Arg(3)->Arg(5)->Arg(10);

void BM_symbolic_delay(benchmark::State& st)
{
    StateSystem s(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        SymbolicState* copy = s.base->copy();
        copy->delay();
        benchmark::DoNotOptimize(copy->zone.getBlock());
        copy->release();
    }
}
BENCHMARK(BM_symbolic_delay)->Arg(3)->Arg(5)->Arg(10);

void BM_symbolic_guard(benchmark::State& st)
{
    StateSystem s(static_cast<int>(st.range(0)));
    s.base->delay();
    for (auto _ : st) {
        SymbolicState* copy = s.base->copy();
        SymbolicEvalContext context(copy);
        benchmark::DoNotOptimize(s.guard->evaluate(context));
        copy->release();
    }
}
BENCHMARK(BM_symbolic_guard)->Arg(3)->Arg(5)->Arg(10);

void BM_symbolic_invariant(benchmark::State& st)
{
    StateSystem s(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        SymbolicState* copy = s.base->copy();
        copy->delay();
        SymbolicEvalContext context(copy);
        benchmark::DoNotOptimize(s.system->checkInvariants(context));
        copy->release();
    }
}
BENCHMARK(BM_symbolic_invariant)->Arg(3)->Arg(5)->Arg(10);

void BM_concrete_delay_interval(benchmark::State& st)
{
    const int clocks = static_cast<int>(st.range(0));
    StateSystem s(clocks);
    ConcreteState state(s.system.get());
    std::vector<double> rates(static_cast<size_t>(clocks) + 2, 1.0);
    std::vector<dbm::clock_constraint_t> constraints;
    for (int k = 0; k < clocks; ++k) {
        state.clockValues()[k + 2] = 0.5 * k;
        rates[static_cast<size_t>(k) + 2] = k % 3 == 0 ? 2.0 : 1.0;
        constraints.push_back({static_cast<uint32_t>(k + 2), 0, dbm::boundLe(50)});
        constraints.push_back({0, static_cast<uint32_t>(k + 2), dbm::boundLt(-1)});
        if (k > 0)
            constraints.push_back({static_cast<uint32_t>(k + 2), static_cast<uint32_t>(k + 1), dbm::boundLe(3)});
    }
    DelayEvalContext context(&state, &rates);
    for (auto _ : st) {
        context.reset();
        benchmark::DoNotOptimize(context.tighten(constraints.data(), constraints.size()));
        benchmark::DoNotOptimize(context.getInterval());
    }
}
BENCHMARK(BM_concrete_delay_interval)->Arg(3)->Arg(5)->Arg(10);

} // namespace
