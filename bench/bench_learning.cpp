// Learned strategies: decisions per second, regressor refits, and the
// learning library's sample and lookup throughput.
//
// BM_NextMove/method: nextMove per second (counter "decisions") of a trained,
// exploring strategy of each learning method (0 covariance, 1 splitting,
// 2 logistic regression, 3 naive, 4 Q-learning over a refinement tree,
// 5 model learning) on a network of 10 processes; each process offers two
// controllable edges and an uncontrollable one under an invariant, so a state
// has 21 candidates (20 edges and waiting). The states cycle over 64 values of
// the point variable x; the state variable i is 0 (one trained key).
//
// BM_CovarianceRefit/n/d and BM_LogisticRefit/n/d: one refit from n kept
// samples of d features (seeded uniform values; three actions for the
// logistic regression, one for the covariance so that n samples form one
// d-1 x d-1 covariance: O(n d^2 + d^3)). Counter "samples" is samples per
// second.
//
// BM_QUpdate/kind and BM_QLookup/kind: chained samples per second through the
// strategy's addSample (kind 0: Q-learning over a refinement tree with a
// two-value point; kind 1: over the per-action table without a point), and
// lookups per second of one action's value record in a learner trained with
// 4096 samples over 8 actions.
//
// BM_StrategySave/n and BM_StrategyLoad/n: a naive strategy of n learned
// states (21 weighted actions each) on the network of 10 processes, written as
// its JSON document, and that document read back as an imported strategy
// (parsed, its actions bound to the edges, variables bound). Counters "states"
// (per second) and "bytes" (the document's size, per second).
//
// BM_StrategyDocumentMemory/mb: a strategy document of about mb megabytes in the
// writer's layout (states of split trees over two point variables with leaves of
// 21 weighted actions) read from a file by the strategy-tree library. Counters:
// "document_MB"; "peak_per_document" (the growth of the peak resident size
// while it is read, over the document's size); "tree_per_document" (the
// resident growth the finished tree keeps); "kept_after_release_MB" (resident
// growth left once the tree is released); "MB_per_second".

#include "bench_loaded.h"
#include "bench_memory.h"
#include "bench_sizes.h"
#include "compiler/compiler_visitor.h"
#include "learning/filter_test_util.h"
#include "learning/kolu_smc.h"
#include "learning/learning_strategy.h"
#include "learning/simple_tree_strategy.h"
#include "learning/tree/simple_tree.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "simulation/statistical_parameters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <unistd.h>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using learning_testing::FixedFilter;
using learning_testing::keyOf;

/** Ten processes P0 .. P9, each in A (x <= 100) with edges to B and C (controllable) and to
 * B (uncontrollable). */
std::string network(int processes)
{
    std::string text = "clock x;\nint i;\n";
    std::string system = "system ";
    for (int p = 0; p < processes; ++p) {
        const std::string name = "P" + std::to_string(p);
        text += "process " + name + "() {\n state A { x <= 100 }, B, C;\n init A;\n" +
                " trans A -> B { guard i >= 0; }, A -> C { guard i >= 0; }, A -u-> B { guard i >= 0; };\n}\n";
        system += (p ? ", " : "") + name;
    }
    return text + system + ";\n";
}

void BM_NextMove(benchmark::State& state)
{
    const int method = static_cast<int>(state.range(0));
    Loaded model(network(10));
    System* system = model.system.get();
    auto strategy = makeLearningStrategy(system, nullptr, method, false, false);
    strategy->setStateVariables({system->findVariable("i")}, {"i"});
    strategy->setPointVariables({system->findVariable("i"), system->findVariable("x")}, {"i", "x"});

    // The actions: waiting and the controllable edges, the favoured one changing with x.
    std::vector<const Edge*> actions = {nullptr};
    for (size_t p = 0; p < system->processCount(); ++p)
        for (const auto& e : system->processAt(p)->edges)
            if (e->controllable)
                actions.push_back(e.get());
    std::vector<uint64_t> keys;
    for (const Edge* a : actions)
        keys.push_back(edgeKey(a));
    std::sort(keys.begin(), keys.end());
    const auto favoured = [&](double x) { return actions[static_cast<size_t>(x / 4) % actions.size()]; };

    if (method == 1) {
        std::map<uint64_t, int32_t> index;
        std::vector<uint64_t> low(keys.size()), high(keys.size()), all(keys.size(), 1);
        for (size_t p = 0; p < keys.size(); ++p) {
            index.emplace(keys[p], static_cast<int32_t>(p));
            low[p] = p % 3;
            high[p] = (p + 1) % 4;
        }
        auto& root = *static_cast<SplitCloud*>(strategy->at(keyOf({0})));
        root = SplitCloud(index, all.data());
        root.split(1, 50, index, low.data(), high.data());
    } else if (method <= 3) {
        FixedFilter filter;
        for (int k = 0; k < 400; ++k) {
            const double x = k * 0.25;
            filter.kept.push_back({std::shared_ptr<const double[]>(new double[2]{0, x}), 2, favoured(x), x});
        }
        strategy->updateDistribution(keyOf({0}), filter);
    } else {
        LearningOptions options;
        for (int run = 0; run < 20; ++run)
            for (int t = 0; t < 50; ++t) {
                const double point[2] = {0, 2.0 * t}, next[2] = {0, 2.0 * t + 2};
                const Edge* a = actions[static_cast<size_t>(run * 7 + t) % actions.size()];
                const double cost = a == favoured(point[1]) ? 1 : 2 + t % 3;
                strategy->addSample(keyOf({0}), t + 1 < 50 ? keyOf({0}) : StateKey{}, point, 2, next, keys.data(),
                                    keys.size(), cost, 2, edgeKey(a), edgeKey(a), options);
            }
        strategy->updateDistribution();
    }

    const auto x = static_cast<size_t>(dynamic_cast<ClockVariable&>(*system->findVariable("x")).getClockIndex());
    std::vector<std::unique_ptr<ConcreteState>> states;
    for (int k = 0; k < 64; ++k) {
        states.push_back(ConcreteState::makeInitial(*system));
        states.back()->clockValues()[x] = k * 1.5;
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(strategy->nextMove(*states[k], 1e9));
        k = (k + 1) % states.size();
    }
    state.counters["decisions"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NextMove)->DenseRange(0, 5);

/** n samples of d features over the actions, seeded. */
FixedFilter samples(int64_t n, int64_t d, const std::vector<const Edge*>& actions)
{
    std::mt19937_64 engine(17);
    std::uniform_real_distribution<double> uniform(0, 100);
    FixedFilter filter;
    for (int64_t s = 0; s < n; ++s) {
        std::shared_ptr<double[]> features(new double[static_cast<size_t>(d)]);
        for (int64_t j = 0; j < d; ++j)
            features[static_cast<size_t>(j)] = uniform(engine);
        filter.kept.push_back({features, static_cast<uint64_t>(d), actions[static_cast<size_t>(s) % actions.size()],
                               0});
    }
    return filter;
}

/** Distinct action identities: edges outside any System, which the regressors key by
 * address (they read the edge's process and place, so the edges must be real). */
std::vector<const Edge*> fakeActions(size_t count)
{
    static std::vector<std::unique_ptr<Edge>> edges;
    while (edges.size() < count)
        edges.push_back(std::make_unique<Edge>());
    std::vector<const Edge*> out;
    for (size_t a = 0; a < count; ++a)
        out.push_back(edges[a].get());
    return out;
}

template <class Cloud>
void refit(benchmark::State& state, size_t actionCount)
{
    FixedFilter filter = samples(state.range(0), state.range(1), fakeActions(actionCount));
    for (auto _ : state) {
        Cloud cloud;
        cloud.update(filter);
        benchmark::DoNotOptimize(cloud);
    }
    state.counters["samples"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}

void BM_CovarianceRefit(benchmark::State& state) { refit<CovarianceCloud>(state, 1); }
void BM_LogisticRefit(benchmark::State& state) { refit<LogisticRegressionCloud>(state, 3); }

void refitSizes(benchmark::internal::Benchmark* b)
{
    if (!benchLargeSizes) {
        b->Args({64, 2});
        return;
    }
    for (int64_t n : {64, 1024, 16384})
        for (int64_t d : {2, 4, 8, 16})
            b->Args({n, d});
}
BENCHMARK(BM_CovarianceRefit)->Apply(refitSizes);
BENCHMARK(BM_LogisticRefit)->Apply(refitSizes);

/** A Q-learning strategy (kind 0: refinement tree, 1: table) and its sample data. */
struct QSetup
{
    explicit QSetup(bool table):
        strategy(makeLearningStrategy(nullptr, nullptr, 4, false, table)), actions(fakeActions(8)), table(table)
    {
        for (const Edge* a : actions)
            keys.push_back(edgeKey(a));
        std::sort(keys.begin(), keys.end());
    }

    /** Sample s of a stream: x walks over [0, 100), the action cycles. */
    void sample(uint64_t s)
    {
        const double x = static_cast<double>((s * 37) % 1000) / 10.0;
        const double point[2] = {0, x}, next[2] = {0, x + 0.1};
        const uint64_t action = keys[s % keys.size()];
        const double cost = static_cast<double>((s * 7) % 10) + x / 50;
        strategy->addSample(key, (s % 50) == 49 ? StateKey{} : key, point, table ? 0 : 2, next, keys.data(),
                            keys.size(), cost, 2, action, action, options);
    }

    std::shared_ptr<AbstractLearningStrategy> strategy;
    std::vector<const Edge*> actions;
    std::vector<uint64_t> keys;
    bool table;
    StateKey key = keyOf({0});
    LearningOptions options;
};

void BM_QUpdate(benchmark::State& state)
{
    QSetup setup(state.range(0) == 1);
    uint64_t s = 0;
    for (auto _ : state)
        setup.sample(s++);
    state.counters["samples"] = benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QUpdate)->Arg(0)->Arg(1);

void BM_QLookup(benchmark::State& state)
{
    const bool table = state.range(0) == 1;
    QSetup setup(table);
    for (uint64_t s = 0; s < 4096; ++s)
        setup.sample(s);
    void* learner = setup.strategy->at(setup.key);
    uint64_t s = 0;
    for (auto _ : state) {
        const uint64_t action = setup.keys[s % setup.keys.size()];
        const double point[2] = {0, static_cast<double>((s * 13) % 1000) / 10.0};
        if (table) {
            benchmark::DoNotOptimize(static_cast<vostrel::QLearning<vostrel::SimpleRegressor>*>(learner)->find(action));
        } else {
            benchmark::DoNotOptimize(
                static_cast<vostrel::QLearning<vostrel::RefinementTree>*>(learner)->lookup(action, point, 2));
        }
        ++s;
    }
    state.counters["lookups"] = benchmark::Counter(static_cast<double>(s), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QLookup)->Arg(0)->Arg(1);

/** A naive strategy over i with n learned states i = 0 .. n-1, every action weighted. */
std::shared_ptr<AbstractLearningStrategy> naiveStrategy(System* system, int64_t states)
{
    auto strategy = makeLearningStrategy(system, nullptr, 3, false, true);
    strategy->setStateVariables({system->findVariable("i")}, {"i"});
    std::vector<uint64_t> keys = {0};
    for (size_t p = 0; p < system->processCount(); ++p)
        for (const auto& e : system->processAt(p)->edges)
            if (e->controllable)
                keys.push_back(edgeKey(e.get()));
    std::sort(keys.begin(), keys.end());
    for (int64_t k = 0; k < states; ++k) {
        auto& cloud = *static_cast<NaiveCloud*>(strategy->at(keyOf({static_cast<double>(k)})));
        for (size_t a = 0; a < keys.size(); ++a)
            cloud.weights.emplace_back(keys[a], 1.0 + static_cast<double>((k * 7 + static_cast<int64_t>(a)) % 13) / 3);
    }
    return strategy;
}

void strategyCounters(benchmark::State& state, size_t bytes)
{
    state.counters["states"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                  benchmark::Counter::kIsRate);
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes),
                                                 benchmark::Counter::kIsRate);
}

void BM_StrategySave(benchmark::State& state)
{
    Loaded model(network(10));
    auto strategy = naiveStrategy(model.system.get(), state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        strategy->print(out);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    strategyCounters(state, bytes);
}

void BM_StrategyLoad(benchmark::State& state)
{
    Loaded model(network(10));
    System* system = model.system.get();
    std::ostringstream out;
    naiveStrategy(system, state.range(0))->print(out);
    const std::string text = out.str();
    for (auto _ : state) {
        std::istringstream in(text);
        benchmark::DoNotOptimize(
            loadSimpleTreeStrategy(*system, in, {system->findVariable("i")}, {}, {"i"}, {}));
    }
    strategyCounters(state, text.size());
}

void strategySizes(benchmark::internal::Benchmark* b)
{
    b->Arg(16);
    if (benchLargeSizes)
        b->Arg(256)->Arg(4096);
}
BENCHMARK(BM_StrategySave)->Apply(strategySizes);
BENCHMARK(BM_StrategyLoad)->Apply(strategySizes);

/** A split tree of the writer's layout at indentation d with `levels` levels of splits over
 * the point variables 0 and 1 and leaves of 21 weighted actions. */
void splitTree(std::string& out, int d, int levels, uint64_t& seed)
{
    const std::string tabs(static_cast<size_t>(d), '\t');
    if (levels == 0) {
        out += tabs + "{";
        for (int a = 0; a < 21; ++a) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            out += std::string(a == 0 ? "" : ",") + "\n" + tabs + "\t\"" + std::to_string(a) +
                   "\":" + std::to_string(static_cast<double>(seed >> 40) / 4096.0);
        }
        out += "\n" + tabs + "}";
        return;
    }
    out += tabs + "{\"var\":" + std::to_string(levels % 2) + ",\"bound\":" + std::to_string(levels * 2.5) +
           ",\n" + tabs + "\t\"low\":\n";
    splitTree(out, d + 2, levels - 1, seed);
    out += "\n" + tabs + "\t,\"high\":\n";
    splitTree(out, d + 2, levels - 1, seed);
    out += "\n" + tabs + "}";
}

/** Writes a document of about `bytes` bytes to the file; answers its size. */
size_t writeLargeDocument(const std::string& path, size_t bytes)
{
    std::ofstream out(path);
    std::string text = "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{";
    for (int a = 0; a < 21; ++a)
        text += std::string(a == 0 ? "" : ",") + "\n\t\t\"" + std::to_string(a) + "\":\"" +
                (a == 20 ? std::string("WAIT") : "P" + std::to_string(a) + ".A->P" + std::to_string(a) + ".B { 1, tau, 1 }") +
                "\"";
    text += "\n\t},\"statevars\":[\n\t\t\"i\"\n\t],\"pointvars\":[\n\t\t\"x\",\n\t\t\"y\"\n\t],\"regressors\":{";
    size_t size = 0;
    uint64_t seed = 1;
    for (long k = 0; size + text.size() < bytes; ++k) {
        text += std::string(k == 0 ? "" : ",") + "\n\t\t\"(" + std::to_string(k) +
                ")\":\n\t\t\t{\"type\":\"point->act->val\",\"representation\":\"simpletree\",\"minimize\":0,"
                "\"regressor\":\n";
        splitTree(text, 4, 3, seed);
        text += "\n\t\t\t}";
        if (text.size() > (1u << 20)) {
            out << text;
            size += text.size();
            text.clear();
        }
    }
    text += "\n\t}\n}";
    out << text;
    return size + text.size();
}

void BM_StrategyDocumentMemory(benchmark::State& state)
{
    char name[] = "/tmp/bench_strategy_XXXXXX";
    const int made = ::mkstemp(name);
    if (made < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    ::close(made);
    const size_t bytes = writeLargeDocument(name, static_cast<size_t>(state.range(0)) << 20);
    double peak = 0, kept = 0, released = 0, seconds = 0;
    for (auto _ : state) {
        const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
        const int64_t before = bench_memory::residentKb();
        bench_memory::resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        {
            const pavlen::SimpleTree::Read read = [fd](char* buffer, size_t capacity) -> size_t {
                const ssize_t got = ::read(fd, buffer, capacity);
                return got > 0 ? static_cast<size_t>(got) : 0;
            };
            pavlen::SimpleTree tree = pavlen::SimpleTree::parse(read, false, false, 0.0);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(tree.value({1}, {0.5, 0.5}, 3));
            peak = static_cast<double>(bench_memory::peakResidentKb() - before) * 1024;
            kept = static_cast<double>(bench_memory::residentKb() - before) * 1024;
        }
        released = static_cast<double>(bench_memory::residentKb() - before) * 1024;
        ::close(fd);
    }
    std::remove(name);
    const double documentMb = static_cast<double>(bytes) / (1 << 20);
    state.counters["document_MB"] = documentMb;
    state.counters["peak_per_document"] = peak / static_cast<double>(bytes);
    state.counters["tree_per_document"] = kept / static_cast<double>(bytes);
    state.counters["kept_after_release_MB"] = released / (1 << 20);
    state.counters["MB_per_second"] = seconds > 0 ? documentMb / seconds : 0;
}
BENCHMARK(BM_StrategyDocumentMemory)->Arg(benchLargeSizes ? 100 : 4)->Iterations(1)->Unit(benchmark::kMillisecond);


// ---- whole learnings ------------------------------------------------------------------------

/** A controllable choice at time 0 between a route to the goal at time 2 and one at time 6. */
const char* const routes_model = R"(
clock x;
int goal;
process P() {
    state A { x <= 0 }, F { x <= 2 }, S { x <= 6 }, G;
    init A;
    trans A -> F { }, A -> S { },
          F -u-> G { guard x >= 2; assign goal = 1; },
          S -u-> G { guard x >= 6; assign goal = 1; };
}
system P;
)";

/** One minE learning per iteration with the default run budgets (200 good runs of at most
 * 500, 100 evaluation runs) over up to argument 1 iterations; the counter is runs per second. */
void BM_Learning(benchmark::State& state)
{
    const int method = static_cast<int>(state.range(0));
    Loaded model(routes_model);
    StatisticalParameters params;
    learning::EngineOptions options;
    options.learningMethod = method;
    options.trainer.learningMethod = method;
    options.maxIterations = static_cast<uint64_t>(state.range(1));
    learning::LearningQuery query;
    query.kind = learning::kind_minimise;
    query.goal = model.system->findVariable("goal");
    query.bound = 10;
    uint64_t runs = 0;
    for (auto _ : state) {
        std::shared_ptr<StrategyInterface> slot;
        learning::KoluSMC engine(options, params, &slot, nullptr);
        engine.setSystem(model.system.get());
        engine.setQuery(query);
        engine.prepare();
        const auto initial = ConcreteState::makeInitial(*model.system);
        benchmark::DoNotOptimize(engine.learn(*initial));
        runs += engine.runsGenerated();
    }
    state.counters["runs"] = benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Learning)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 30}})->Unit(benchmark::kMillisecond);

}  // namespace
