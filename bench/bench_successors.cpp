// Successors per second through transition -> copy -> successor -> delay ->
// extrapolation (no passed list), on Fischer's protocol and CSMA/CD with 4 to
// 10 processes. Each benchmark first collects a batch of reachable states by a
// breadth-first walk through the same stages with a small passed set of its
// own (discrete part hashed, zones compared by inclusion), then expands the
// whole batch per iteration. The figure to read is "successors" (per second).

#include "bench_models.h"
#include "compiler/compiler_visitor.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/stages/delay_filter.h"
#include "pipeline/stages/extrapolation_filter.h"
#include "pipeline/stages/successor_filter.h"
#include "pipeline/stages/transition_filter.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using bench_models::fischer;

std::string csma(int n)
{
    return "const int N = " + std::to_string(n) + R"(;
typedef int[1,N] id_t;
const int lambda = 26;
const int sigma = 52;
chan begin, end;
broadcast chan busy;
urgent broadcast chan cd;
process Bus() {
    clock x;
    state Idle, Active, Collision { x < sigma };
    init Idle;
    trans Idle -> Active { sync begin?; assign x = 0; },
          Active -> Idle { sync end?; assign x = 0; },
          Active -> Active { guard x >= sigma; sync busy!; },
          Active -> Collision { guard x < sigma; sync begin?; assign x = 0; },
          Collision -> Idle { guard x < sigma; sync cd!; assign x = 0; };
}
process Station(const id_t id) {
    clock x;
    state Wait, Start { x <= lambda }, Retry { x < 2 * sigma };
    init Wait;
    trans Wait -> Start { sync begin!; assign x = 0; },
          Wait -> Retry { sync cd?; assign x = 0; },
          Wait -> Wait { sync busy?; },
          Start -> Wait { guard x == lambda; sync end!; assign x = 0; },
          Start -> Retry { sync cd?; assign x = 0; },
          Retry -> Start { sync begin!; assign x = 0; },
          Retry -> Retry { sync cd?; assign x = 0; },
          Retry -> Retry { sync busy?; };
}
system Bus, Station;
)";
}

/** The copy stage: a clone per transition; the marker's state is released. */
class CloneEachTransition : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    bool put(Successor* item) override
    {
        if (item->isEndOfBatch()) {
            item->state->release();
            return next->put(nullptr);
        }
        Successor copy(item->state->clone(), item->transition);
        return next->put(&copy);
    }
};

/** Terminal sink: hands each successor to a callback. */
template <typename F>
class CallbackSink : public pipeline::Sink<Successor>
{
public:
    explicit CallbackSink(F f): f(std::move(f)) {}
    bool put(Successor* item) override { return f(item); }

private:
    F f;
};

/** A compiled model with the stages wired and a batch of reachable states. */
struct Setup
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;
    TransitionFilter transitions;
    CloneEachTransition copies;
    SuccessorFilter successors;
    DelayFilter delay;
    ExtrapolationFilter extrapolation;
    std::vector<SymbolicState*> batch;
    std::vector<SymbolicState*>* collect = nullptr; ///< where the terminal sink keeps states; null: release
    uint64_t count = 0;
    std::unique_ptr<pipeline::Sink<Successor>> sink;

    explicit Setup(const std::string& text, size_t batchSize)
    {
        if (!QOVA::loadXTA(text.c_str(), *document, true) || document->hasErrors())
            throw std::runtime_error("model does not load");
        compiler = std::make_unique<CompilerVisitor>(document.get());
        system = compiler->compileSystem(0);
        system->initialise();
        auto keep = [this](Successor* item) {
            ++count;
            if (collect != nullptr)
                collect->push_back(item->state);
            else
                item->state->release();
            return true;
        };
        sink = std::make_unique<CallbackSink<decltype(keep)>>(keep);
        for (pipeline::Connectable* stage :
             std::vector<pipeline::Connectable*>{&transitions, &copies, &successors, &delay, &extrapolation})
            stage->setProperty(pipeline::key::SYSTEM, system.get());
        transitions.connect(&copies);
        copies.connect(&successors);
        successors.connect(&delay);
        delay.connect(&extrapolation);
        extrapolation.connect(sink.get());
        for (pipeline::Connectable* stage :
             std::vector<pipeline::Connectable*>{&transitions, &copies, &successors, &delay, &extrapolation})
            stage->prepare();
        walk(batchSize);
    }

    ~Setup()
    {
        for (SymbolicState* s : batch)
            s->release();
    }

    /** Breadth-first walk collecting up to `limit` distinct states (zones compared by inclusion). */
    void walk(size_t limit)
    {
        std::unordered_map<uint64_t, std::vector<SymbolicState*>> passed;
        std::deque<SymbolicState*> waiting;
        SymbolicState* initial = system->initialSymbolicState();
        initial->zone.up();
        passed[initial->hashDiscrete()].push_back(initial);
        waiting.push_back(initial);
        batch.push_back(initial);
        std::vector<SymbolicState*> found;
        while (!waiting.empty() && batch.size() < limit) {
            SymbolicState* s = waiting.front();
            waiting.pop_front();
            found.clear();
            collect = &found;
            transitions.put(s->clone());
            collect = nullptr;
            for (SymbolicState* t : found) {
                auto& bucket = passed[t->hashDiscrete()];
                bool covered = false;
                for (SymbolicState* p : bucket)
                    if (p->equalsDiscrete(*t) && t->zone.isIncludedIn(p->zone)) {
                        covered = true;
                        break;
                    }
                if (covered || batch.size() >= limit) {
                    t->release();
                    continue;
                }
                bucket.push_back(t);
                waiting.push_back(t);
                batch.push_back(t);
            }
        }
    }
};

void expandBatch(benchmark::State& state, const std::string& name)
{
    // Built per run (not cached in a static: the zone library's pools are process-wide
    // statics, and the states must go before them).
    const int n = static_cast<int>(state.range(0));
    Setup setup(name == "fischer" ? fischer(n) : csma(n), 2000);
    setup.count = 0;
    for (auto _ : state) {
        for (SymbolicState* s : setup.batch)
            setup.transitions.put(s->clone());
    }
    state.counters["states"] = static_cast<double>(setup.batch.size());
    state.counters["successors"] = benchmark::Counter(static_cast<double>(setup.count), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(setup.count));
}

void BM_SuccessorsFischer(benchmark::State& state) { expandBatch(state, "fischer"); }
void BM_SuccessorsCsmaCd(benchmark::State& state) { expandBatch(state, "csma"); }

BENCHMARK(BM_SuccessorsFischer)->DenseRange(4, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuccessorsCsmaCd)->DenseRange(4, 10)->Unit(benchmark::kMillisecond);

} // namespace
