// Emitting code through the peephole optimiser: instructions appended per
// second for a guard-and-update mix (with the optimiser folding constants and
// forming immediate stores) and the same stream with the optimiser off, and
// the cost of turning a finished piece of code into a run-time expression.

#include "compiler/program.h"
#include "compiler/program_expression.h"
#include "model/expr/variable.h"
#include "model/network/system.h"

#include <benchmark/benchmark.h>

using bytecode::Opcode;

namespace {

const QOVA::position_t at{1, 2};

/** One guard `id == 0 && x > k` and one update `id := pid`, as the code
 * generator emits them (constants spelled out, so the optimiser has work). */
int emitGuardAndUpdate(Program& p, int32_t id, int32_t pid)
{
    p.label();
    p.emit(at, Opcode::push, id);
    p.emit(at, Opcode::load);
    p.emit(at, Opcode::push, 0);
    p.emit(at, Opcode::eq);
    p.emit(at, Opcode::push, 2);
    p.emit(at, Opcode::push, 0);
    p.emit(at, Opcode::push, 3);
    p.emit(at, Opcode::push, 4);
    p.emit(at, Opcode::plus);
    p.emit(at, Opcode::uminus);
    p.emit(at, Opcode::cexpr, 1);
    p.emit(at, Opcode::and_);
    p.emit(at, Opcode::halt);
    p.label();
    p.emit(at, Opcode::push, id);
    p.emit(at, Opcode::push, pid);
    p.emit(at, Opcode::store);
    p.emit(at, Opcode::pop);
    p.emit(at, Opcode::push, 1);
    p.emit(at, Opcode::halt);
    return 20;
}

void emitMix(benchmark::State& state, bool optimise)
{
    auto system = std::make_shared<System>();
    const int32_t id = system->addIntVariable("id", 0, 10, 0, false)->getIndex();
    int64_t emitted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto program = std::make_shared<Program>(system);
        program->setOptimising(optimise);
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) emitted += emitGuardAndUpdate(*program, id, i);
        benchmark::DoNotOptimize(program->size());
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(emitted), benchmark::Counter::kIsRate);
}

void BM_EmitGuardAndUpdateOptimised(benchmark::State& state) { emitMix(state, true); }
void BM_EmitGuardAndUpdatePlain(benchmark::State& state) { emitMix(state, false); }
BENCHMARK(BM_EmitGuardAndUpdateOptimised);
BENCHMARK(BM_EmitGuardAndUpdatePlain);

void BM_MakeExpression(benchmark::State& state)
{
    auto system = std::make_shared<System>();
    const int32_t id = system->addIntVariable("id", 0, 10, 0, false)->getIndex();
    auto program = std::make_shared<Program>(system);
    emitGuardAndUpdate(*program, id, 1);
    const std::vector<Program::Interval> reads{{id, id}};
    for (auto _ : state) benchmark::DoNotOptimize(program->makeExpression(0, reads, {}));
}
BENCHMARK(BM_MakeExpression);

}  // namespace
