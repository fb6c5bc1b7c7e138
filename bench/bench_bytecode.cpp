// The bytecode interpreter: instructions per second on a guard-and-update mix
// (Fischer's `id == 0`, `x > k`, `id := pid`), on plain stack arithmetic, on
// array-heavy code and on double maths, and the cost of one guard evaluation
// through a SymbolicEvalContext. Each loop runs hand-written code emitted with
// the optimiser off; the items counted are executed instructions, counted by
// hand from the code below.

#include "compiler/program.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/state/state_test_systems.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

using bytecode::Opcode;

namespace
{
const QOVA::position_t nowhere{};

/** A clock valuation of plain doubles that answers constraints without narrowing. */
class PlainClocks : public ContinuousState
{
public:
    explicit PlainClocks(std::vector<double> v): values(std::move(v)) {}
    bool tighten(const dbm::clock_constraint_t* cs, size_t n) override
    {
        for (size_t k = 0; k < n; ++k) {
            if (!satisfies(static_cast<int32_t>(cs[k].i), static_cast<int32_t>(cs[k].j), cs[k].bound)) return false;
        }
        return true;
    }
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound) override
    {
        return satisfiesDouble(i, j, strict, bound);
    }
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override
    {
        return satisfiesDouble(i, j, dbm::isStrict(bound), dbm::boundValue(bound));
    }
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override
    {
        const double d = values[static_cast<size_t>(i)] - values[static_cast<size_t>(j)];
        return strict ? d < bound : d <= bound;
    }
    void setClock(int32_t c, int32_t v) override { values[static_cast<size_t>(c)] = v; }
    void copyClock(int32_t i, int32_t j) override { values[static_cast<size_t>(i)] = values[static_cast<size_t>(j)]; }
    void setClockDouble(int32_t c, const QOVA::position_t*, double v) override { values[static_cast<size_t>(c)] = v; }
    double getClock(int32_t c, const QOVA::position_t*) override { return values[static_cast<size_t>(c)]; }

    std::vector<double> values;
};

/** A System with an integer `id`, an array `a` of 16, a double `d`, clocks t0 and x;
 * a state for it and a Program without optimiser. */
struct Machine
{
    std::shared_ptr<System> system = std::make_shared<System>();
    int32_t id = 0, a0 = 0, d = 0, x = 0;
    DiscreteState state{nullptr};
    PlainClocks clocks{{0.0, 3.0}};
    EvaluationContext context{&state, &clocks};
    std::shared_ptr<Program> program;

    Machine()
    {
        system->addClock("t0", false, false, 0.0);
        x = system->addClock("x", false, false, 0.0)->getIndex();
        id = system->addIntVariable("id", 0, 4, 0, false)->getIndex();
        for (int k = 0; k < 16; ++k) {
            const int32_t v = system->addIntVariable("a", -1000000, 1000000, k, false)->getIndex();
            if (k == 0) a0 = v;
        }
        d = system->addFPVariable("d", false, 0.5)->getIndex();
        state.intValues.assign(static_cast<size_t>(system->intCount), 1);
        state.doubleValues.assign(1, 0.5);
        program = std::make_shared<Program>(system);
        program->setOptimising(false);
    }

    /** Emits `push n; L: copy; jmpz E; <body>; push 1; minus; jmp L; E: halt` and
     * answers its start; the loop costs 5 instructions per iteration besides the body. */
    template <typename Body>
    int32_t loop(int32_t n, Body body)
    {
        const int32_t start = program->size();
        program->emit(nowhere, Opcode::push, n);
        const int32_t head = program->label();
        program->emit(nowhere, Opcode::copy);
        const int32_t test = program->size();
        program->emit(nowhere, Opcode::jmpz, 0);
        body(*program);
        program->emit(nowhere, Opcode::push, 1);
        program->emit(nowhere, Opcode::minus);
        program->emit(nowhere, Opcode::jmp, head);
        program->setArgument(test + 1, program->size());
        program->emit(nowhere, Opcode::halt);
        return start;
    }
};

constexpr int32_t kIterations = 1000;

void runLoop(benchmark::State& s, Machine& m, int32_t start, int64_t bodyInstructions)
{
    // push, then per iteration copy, jmpz, body, push, minus, jmp; at the end copy, jmpz, halt.
    const int64_t perRun = 1 + kIterations * (5 + bodyInstructions) + 3;
    for (auto _ : s) benchmark::DoNotOptimize(m.program->execute(m.context, start));
    s.SetItemsProcessed(static_cast<int64_t>(s.iterations()) * perRun);
}

/** Stack arithmetic only: the dispatch cost of simple instructions. */
void BM_SimpleInstructions(benchmark::State& s)
{
    Machine m;
    const int32_t start = m.loop(kIterations, [](Program& p) {
        p.emit(nowhere, Opcode::push, 3);
        p.emit(nowhere, Opcode::push, 4);
        p.emit(nowhere, Opcode::mult);
        p.emit(nowhere, Opcode::push, 5);
        p.emit(nowhere, Opcode::plus);
        p.emit(nowhere, Opcode::pop);
    });
    runLoop(s, m, start, 6);
}
BENCHMARK(BM_SimpleInstructions);

/** Fischer's guard and update: id == 0, x > k (a clock constraint), id := pid. */
void BM_GuardAndUpdateMix(benchmark::State& s)
{
    Machine m;
    const int32_t id = m.id;
    const int32_t start = m.loop(kIterations, [id](Program& p) {
        p.emit(nowhere, Opcode::lid, id);
        p.emit(nowhere, Opcode::push, 0);
        p.emit(nowhere, Opcode::eq);
        p.emit(nowhere, Opcode::pop);
        p.emit(nowhere, Opcode::cexpri, 0, 1, dbm::boundLt(-2));  // 0 - x < -2, i.e. x > 2
        p.emit(nowhere, Opcode::pop);
        p.emit(nowhere, Opcode::storeIPop, id, 0);
    });
    runLoop(s, m, start, 7);
}
BENCHMARK(BM_GuardAndUpdateMix);

/** a[i] := a[i] + a[(i + 1) & 15] over a 16-element array, i the loop counter. */
void BM_ArrayHeavy(benchmark::State& s)
{
    Machine m;
    const int32_t b0 = m.a0;
    const int32_t start = m.loop(kIterations, [b0](Program& p) {
        p.emit(nowhere, Opcode::copy);              // n n
        p.emit(nowhere, Opcode::push, 15);          // n n 15
        p.emit(nowhere, Opcode::band);              // n i
        p.emit(nowhere, Opcode::push, b0);          // n i a0
        p.emit(nowhere, Opcode::swap);              // n a0 i
        p.emit(nowhere, Opcode::array, 16, 1, 0);   // n &a[i]
        p.emit(nowhere, Opcode::copy);              // n &a[i] &a[i]
        p.emit(nowhere, Opcode::load);              // n &a[i] a[i]
        p.emit(nowhere, Opcode::push, b0);          // n &a[i] a[i] a0
        p.emit(nowhere, Opcode::push, 3);           // n &a[i] a[i] a0 3
        p.emit(nowhere, Opcode::array, 16, 1, 0);   // n &a[i] a[i] &a[3]
        p.emit(nowhere, Opcode::load);              // n &a[i] a[i] a[3]
        p.emit(nowhere, Opcode::minus);             // n &a[i] a[i]-a[3]
        p.emit(nowhere, Opcode::store);             // n &a[i]
        p.emit(nowhere, Opcode::pop);               // n
    });
    runLoop(s, m, start, 15);
}
BENCHMARK(BM_ArrayHeavy);

/** d := sqrt(d * 1.5 + 2) + sin(d) - exp(-d) / 3 */
void BM_DoubleMaths(benchmark::State& s)
{
    Machine m;
    const int32_t d = m.d;
    const int32_t start = m.loop(kIterations, [d](Program& p) {
        p.emit(nowhere, Opcode::push, d);
        p.emit(nowhere, Opcode::doubleLoad);
        p.emitDoublePush(nowhere, 1.5);
        p.emit(nowhere, Opcode::doubleMul);
        p.emitDoublePush(nowhere, 2.0);
        p.emit(nowhere, Opcode::doublePlus);
        p.emit(nowhere, Opcode::doubleSqrt);
        p.emit(nowhere, Opcode::push, d);
        p.emit(nowhere, Opcode::doubleLoad);
        p.emit(nowhere, Opcode::doubleSin);
        p.emit(nowhere, Opcode::doublePlus);
        p.emit(nowhere, Opcode::push, d);
        p.emit(nowhere, Opcode::doubleLoad);
        p.emit(nowhere, Opcode::doubleNeg);
        p.emit(nowhere, Opcode::doubleExp);
        p.emitDoublePush(nowhere, 3.0);
        p.emit(nowhere, Opcode::doubleDiv);
        p.emit(nowhere, Opcode::doubleMinus);
        p.emit(nowhere, Opcode::push, d);
        p.emit(nowhere, Opcode::doubleStore);
        p.emit(nowhere, Opcode::pop);
    });
    runLoop(s, m, start, 21);
}
BENCHMARK(BM_DoubleMaths);

/** One guard `id == 0 && x > 2` run through a SymbolicEvalContext on a symbolic
 * state whose zone already satisfies it (the zone is not changed). */
void BM_GuardThroughSymbolicContext(benchmark::State& s)
{
    test_systems::ClockSystem clocks{std::initializer_list<std::string>{"t0", "x"}, false};
    System& system = clocks.system;
    const int32_t id = system.addIntVariable("id", 0, 4, 0, false)->getIndex();
    clocks.builder.finish();
    SymbolicState* state = system.initialSymbolicState();
    state->zone.up();
    state->zone.constrain(dbm::clock_constraint_t{0, 1, dbm::boundLt(-2)});

    auto program = std::make_shared<Program>(clocks.builder.system);
    program->setOptimising(false);
    const int32_t start = program->size();
    program->emit(nowhere, Opcode::lid, id);
    program->emit(nowhere, Opcode::push, 0);
    program->emit(nowhere, Opcode::eq);
    const int32_t test = program->size();
    program->emit(nowhere, Opcode::jmpz, 0);
    program->emit(nowhere, Opcode::cexpri, 0, 1, dbm::boundLt(-2));
    program->setArgument(test + 1, program->size());
    program->emit(nowhere, Opcode::halt);

    int64_t satisfied = 0;
    for (auto _ : s) {
        SymbolicEvalContext context(state);
        const int32_t index = program->execute(context, start);
        satisfied += program->getIntStack()[static_cast<size_t>(index)];
    }
    benchmark::DoNotOptimize(satisfied);
    s.SetItemsProcessed(static_cast<int64_t>(s.iterations()));
    state->release();
}
BENCHMARK(BM_GuardThroughSymbolicContext);

}  // namespace
