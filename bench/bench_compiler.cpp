// Benchmarks of the model compiler on generated models of 1k to 50k
// transitions: load + type check + compile (what a client's model costs before
// the first query), and compile alone on a loaded document. The figure to read
// is "per_transition" (seconds per transition of the model, shown in us or ns):
// it must stay flat as the model grows, the compilation being linear in the
// model's size.
//
// Two model shapes:
//   - "processes": a template of 10 locations and 10 edges instantiated once
//     per value of an unbound parameter (n / 10 processes), each edge with a
//     clock guard, an integer guard on the process's own array cell, a channel
//     from a channel array and an update of a global and a local variable;
//   - "one_template": a single process whose template has n edges between 100
//     locations, with the same labels, and a function called on every edge.

#include "bench_sizes.h"
#include "compiler/compiler_visitor.h"
#include "model/network/system.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

/** n transitions: n / 10 processes of one template with 10 locations in a cycle. */
std::string processesModel(int64_t transitions)
{
    const int64_t processes = std::max<int64_t>(1, transitions / 10);
    std::string text;
    text += "const int N = " + std::to_string(processes) + ";\n";
    text += "typedef int[0,N-1] id_t;\n";
    text += "int[0,5] level[N];\nint[0,1000] total;\nchan step[N];\n";
    text += "process P(const id_t id) {\n    clock x;\n    int[0,9] k;\n    state ";
    for (int i = 0; i < 10; ++i)
        text += (i ? ", L" : "L") + std::to_string(i) + " { x <= " + std::to_string(5 + i) + " }";
    text += ";\n    init L0;\n    trans\n";
    for (int i = 0; i < 10; ++i) {
        const int next = (i + 1) % 10;
        text += "        L" + std::to_string(i) + " -> L" + std::to_string(next) + " { guard x >= " +
                std::to_string(i % 4) + " && level[id] < 5; ";
        if (i % 2 == 0)
            text += "sync step[(id + 1) % N]!; ";
        else
            text += "sync step[id]?; ";
        text += "assign x = 0, k = (k + 1) % 10, total = (total + level[id]) % 1000; }";
        text += i == 9 ? ";\n" : ",\n";
    }
    text += "}\nsystem P;\n";
    return text;
}

/** n transitions in one template of 100 locations; every edge calls a function. */
std::string oneTemplateModel(int64_t transitions)
{
    constexpr int locations = 100;
    std::string text;
    text += "int[0,100] a[8];\nint[0,1000] total;\nclock x;\n";
    text += "int[0,1000] bump(int[0,7] i) { a[i] = (a[i] + 1) % 101; return (total + a[i]) % 1000; }\n";
    text += "process Big() {\n    state ";
    for (int i = 0; i < locations; ++i)
        text += (i ? ", L" : "L") + std::to_string(i);
    text += ";\n    init L0;\n    trans\n";
    for (int64_t e = 0; e < transitions; ++e) {
        const int64_t from = e % locations;
        const int64_t to = (e * 7 + 3) % locations;
        text += "        L" + std::to_string(from) + " -> L" + std::to_string(to) + " { guard x >= " +
                std::to_string(e % 5) + " && a[" + std::to_string(e % 8) + "] < 100; assign total = bump(" +
                std::to_string(e % 8) + "), x = 0; }";
        text += e + 1 == transitions ? ";\n" : ",\n";
    }
    text += "}\nsystem Big;\n";
    return text;
}

std::string modelOfShape(int shape, int64_t transitions)
{
    return shape == 0 ? processesModel(transitions) : oneTemplateModel(transitions);
}

void setCounters(benchmark::State& state, int64_t transitions, size_t bytes)
{
    state.counters["transitions"] = static_cast<double>(transitions);
    state.counters["per_transition"] = benchmark::Counter(static_cast<double>(transitions),
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
    state.counters["model_bytes"] = static_cast<double>(bytes);
}

/** Load, type check and compile, from the model text. */
void BM_LoadCheckCompile(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const int64_t transitions = state.range(1);
    const std::string text = modelOfShape(shape, transitions);
    for (auto _ : state) {
        QOVA::Document document;
        if (!QOVA::loadXTA(text.c_str(), document, true)) {
            state.SkipWithError("the generated model does not load");
            return;
        }
        CompilerVisitor compiler(&document);
        auto system = compiler.compileSystem(0);
        benchmark::DoNotOptimize(system.get());
    }
    setCounters(state, transitions, text.size());
}

/** Compile alone: the document is loaded once, then compiled in every iteration
 * (a fresh compiler each time, as the model checker makes one per document). */
void BM_Compile(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const int64_t transitions = state.range(1);
    const std::string text = modelOfShape(shape, transitions);
    QOVA::Document document;
    if (!QOVA::loadXTA(text.c_str(), document, true)) {
        state.SkipWithError("the generated model does not load");
        return;
    }
    for (auto _ : state) {
        CompilerVisitor compiler(&document);
        auto system = compiler.compileSystem(0);
        benchmark::DoNotOptimize(system.get());
    }
    setCounters(state, transitions, text.size());
}

#if defined(VELTRA_BENCH_SANITIZED)
// Under the sanitizers the program only has to keep working: the small sizes do.
constexpr int64_t largestSize = 5000;
#else
constexpr int64_t largestSize = 50000;
#endif

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"shape", "transitions"});
    for (int shape = 0; shape < 2; ++shape)
        for (int64_t n : {1000, 5000, 10000, 50000})
            if (n <= largestSize)
                b->Args({shape, n});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_LoadCheckCompile)->Apply(sizes);
BENCHMARK(BM_Compile)->Apply(sizes);
