// Run-time expressions evaluated through evaluation contexts, variable reads
// and writes, the buffering context of updates, and chained-table lookups.
// None of the measured loops allocates (the model tests check that).

#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/state/chained_hash_table.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{
/** A discrete state of n integers without a System. */
DiscreteState makeState(size_t n)
{
    DiscreteState state(nullptr);
    state.intValues.assign(n, 1);
    state.metaValues.assign(4, 0);
    state.doubleValues.assign(4, 0.0);
    return state;
}

/** x * 3 and !(y) over two state variables: a guard-sized tree. */
void BM_EvaluateProductOfVariables(benchmark::State& s)
{
    DiscreteState state = makeState(16);
    EvaluationContext ctx(&state, nullptr);
    auto x = std::make_shared<StateVariable>(0, -1000, 1000, "x", 3);
    auto y = std::make_shared<StateVariable>(0, -1000, 1000, "y", 7);
    std::shared_ptr<Expression> e =
        std::make_shared<Product>(std::make_shared<Product>(x, std::make_shared<Constant>(3)), y->negate());
    for (auto _ : s) {
        benchmark::DoNotOptimize(e->evaluate(ctx));
    }
}
BENCHMARK(BM_EvaluateProductOfVariables);

/** A chain of n increments joined by comma expressions (an update sequence). */
void BM_EvaluateIncrementChain(benchmark::State& s)
{
    const auto n = static_cast<size_t>(s.range(0));
    DiscreteState state = makeState(n);
    EvaluationContext ctx(&state, nullptr);
    std::vector<std::shared_ptr<Variable>> vars;
    std::shared_ptr<Expression> chain = std::make_shared<Constant>(0);
    for (size_t k = 0; k < n; ++k) {
        vars.push_back(std::make_shared<StateVariable>(0, -2147483647 - 1, 2147483647, "v", k));
        chain = std::make_shared<CommaExpression>(std::make_shared<IncrementVariable>(vars.back()), chain);
    }
    for (auto _ : s) {
        benchmark::DoNotOptimize(chain->evaluate(ctx));
    }
    s.SetItemsProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_EvaluateIncrementChain)->Arg(10)->Arg(100);

/** Reads and writes of each stored kind through the plain context. */
void BM_VariableReadWrite(benchmark::State& s)
{
    DiscreteState state = makeState(16);
    EvaluationContext ctx(&state, nullptr);
    StateVariable i(0, -1000000, 1000000, "i", 0);
    StateBitVariable b("b", 5, false, 1);
    StateMetaVariable m(0, 0, 1000000, "m", 0);
    FPVariable d("d", 0, 0.0);
    SystemMetaVariable sm(0, -1000000, 1000000, "s", false);
    int32_t k = 0;
    for (auto _ : s) {
        k = (k + 1) & 0xffff;
        i.setValue(ctx, i.getValue(ctx) ^ k);
        b.setValue(ctx, k & 1);
        m.setValue(ctx, k);
        d.setDoubleValue(ctx, d.getDoubleValue(ctx) + 0.5);
        sm.setValue(ctx, k);
        benchmark::DoNotOptimize(b.getValue(ctx) + m.getValue(ctx) + sm.getValue(ctx));
    }
}
BENCHMARK(BM_VariableReadWrite);

/** One buffered update over n integers: construct, increment one, commit. */
void BM_ModestContextUpdate(benchmark::State& s)
{
    const auto n = static_cast<size_t>(s.range(0));
    DiscreteState state = makeState(n);
    EvaluationContext inner(&state, nullptr);
    std::vector<int32_t> buffer(n);
    StateVariable x(0, -2147483647 - 1, 2147483647, "x", n / 2);
    for (auto _ : s) {
        ModestContext ctx(inner, buffer.data(), n);
        x.increment(ctx, 1);
        ctx.commit();
    }
    benchmark::DoNotOptimize(state.intValues.data());
}
BENCHMARK(BM_ModestContextUpdate)->Arg(10)->Arg(100)->Arg(1000);

/** Looks up present keys in a table of n records (hit) and absent keys (miss). */
void BM_ChainedTableLookup(benchmark::State& s)
{
    struct Record
    {
        ChainedHashTable::Node node;
        uint64_t key;
    };
    const auto n = static_cast<size_t>(s.range(0));
    const bool hit = s.range(1) != 0;
    std::mt19937_64 rng(11);
    std::vector<Record> records(n);
    ChainedHashTable table;
    for (Record& r : records) {
        r.key = rng() | 1u;  // odd keys are present
        r.node.hash = static_cast<uint32_t>(r.key ^ (r.key >> 32));
        table.insert(&r.node);
    }
    std::vector<uint64_t> probes;
    for (size_t k = 0; k < 1024; ++k) {
        probes.push_back(hit ? records[rng() % n].key : (rng() & ~uint64_t{1}));
    }
    size_t p = 0;
    for (auto _ : s) {
        const uint64_t key = probes[p++ & 1023];
        const auto hash = static_cast<uint32_t>(key ^ (key >> 32));
        const Record* found = nullptr;
        for (ChainedHashTable::Node* node = table.chain(hash); node != nullptr; node = node->next) {
            if (node->hash == hash && reinterpret_cast<Record*>(node)->key == key) {
                found = reinterpret_cast<Record*>(node);
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ChainedTableLookup)->Args({1000, 1})->Args({1000, 0})->Args({100000, 1})->Args({100000, 0});
}  // namespace
