// Learned probability strategies judged by an exact oracle.
//
// The models are generated decision trees of one process P with one clock x that every
// edge resets:
//   - a choice location (invariant x <= 0) whose controllable edges lead to its children:
//     the controller picks one at once;
//   - a chance node, either an urgent-like location (invariant x <= 0) whose uncontrollable
//     edges lead to its children (one is drawn uniformly), or a branch point entered by the
//     parent's edge whose branches carry integer weights (one is drawn by weight);
//   - a delay location (invariant x <= d, one uncontrollable edge guarded by x >= d): the
//     run waits exactly d time units;
//   - the leaves G (the edge into it sets goal = 1) and D (nothing ever happens there).
// Every node but the leaves is entered by one edge, so the time at which a run enters a
// node is fixed by the node: the sum of the delays above it. A run reaches the goal within
// the bound T when it enters G at a time below T (no goal is ever entered exactly at T).
//
// The oracle is a dynamic program over the tree: G is worth 1 when entered before T, else
// 0; D is worth 0; a delay node is worth its child; a chance node the weighted mean of its
// children; a choice node the best child (maxPr: the largest, minPr: the smallest) or, for
// a run without strategy (every enabled edge equally likely), the plain mean. Since the
// location fixes the time, a strategy that reads only P's location can reach the optimum.
//
// Each learned strategy's probability is estimated from fresh runs under it and must lie
// within four standard errors of the exact optimum (learned with the default budgets). The
// estimate of the runs without strategy must lie as close to the plain mean of the
// program: that checks the oracle's reading of the models. VELTRA_ORACLE_MODELS=n checks n
// generated models instead of the default three (by hand: the sanitizer build takes one or
// two seconds per model for the six methods).
//
// minPr is judged for the methods whose learners estimate each action's value. The other
// methods learn which actions the runs that avoided the goal took; over a few generated
// models they settle on a strategy that a deeper choice would beat.
//
// A learned maxPr strategy is also written as a strategy document and read back: the loaded
// strategy must reach the optimum too (it makes the same choices). The methods whose
// regressors the document cannot hold (covariance, logistic regression) write an error object
// in their place, which loading refuses.
//
// The wait shapes: small models where the controller may take an edge at once or wait, and
// waiting is the optimum (their values are derived beside them). Every method must learn to
// wait, and the strategy read back from its document must too.

#include "learning/kolu_smc.h"

#include "base/random_generator.h"
#include "learning/learned_strategy_test_util.h"
#include "learning/simple_tree_strategy.h"
#include "learning/tree/simple_tree.h"
#include "model/network/process.h"
#include "model/state/concrete_state.h"
#include "simulation/concrete_trace.h"
#include "simulation/run_loop.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"
#include "smc/run_observer.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace probability_oracle_test {

using learning::EngineOptions;
using learning::KoluSMC;
using learning::LearningQuery;

constexpr int32_t horizon = 10;  ///< the time bound T of every query

struct Node
{
    enum Kind { goal, dead, choice, chance, delay } kind = dead;
    bool branchPoint = false;  ///< a chance node drawn by a branch point's weights
    int32_t wait = 0;          ///< the delay of a delay node
    int32_t entered = 0;       ///< the time at which a run enters the node
    std::vector<size_t> children;
    std::vector<int32_t> weights;  ///< of a chance node's children (all 1 unless a branch point)
    std::string name;              ///< location or branch point name (G and D for the leaves)
};

/** A generated tree and its model text. */
struct DecisionTree
{
    std::vector<Node> nodes;  ///< nodes[0] is the root
    std::string text;

    enum class Controller { maximise, minimise, uniform };

    /** The probability of entering G before the horizon from the node under the controller. */
    double value(size_t index, Controller controller) const
    {
        const Node& n = nodes[index];
        switch (n.kind) {
        case Node::goal: return n.entered < horizon ? 1.0 : 0.0;
        case Node::dead: return 0.0;
        case Node::delay: return value(n.children[0], controller);
        case Node::chance: {
            double sum = 0, total = 0;
            for (size_t i = 0; i < n.children.size(); ++i) {
                sum += n.weights[i] * value(n.children[i], controller);
                total += n.weights[i];
            }
            return sum / total;
        }
        case Node::choice: {
            double best = controller == Controller::maximise ? 0.0 : 1.0, sum = 0;
            for (size_t c : n.children) {
                const double v = value(c, controller);
                sum += v;
                best = controller == Controller::maximise ? std::max(best, v) : std::min(best, v);
            }
            return controller == Controller::uniform ? sum / static_cast<double>(n.children.size()) : best;
        }
        }
        return 0.0;
    }
};

/** Draws a tree of at most `depth` levels below the root. */
class TreeMaker
{
public:
    explicit TreeMaker(uint32_t seed): random(seed) {}

    DecisionTree make()
    {
        tree = DecisionTree{};
        grow(0, 0, 4, /*intoBranchPoint allowed*/ false);
        write();
        return tree;
    }

private:
    int32_t draw(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); }

    /** Adds the node entered at `time`; a branch point only where the parent's edge may end
     * in one. */
    size_t grow(int32_t time, int32_t level, int32_t depth, bool branchPointAllowed)
    {
        const size_t index = tree.nodes.size();
        tree.nodes.emplace_back();
        Node n;
        n.entered = time;
        const int32_t roll = draw(0, 99);
        if (level > 0 && (level >= depth || roll < 20)) {
            // A leaf; a goal is never entered exactly at the horizon.
            n.kind = time == horizon || draw(0, 2) == 0 ? Node::dead : Node::goal;
        } else if (roll < 55) {
            n.kind = Node::choice;
        } else if (roll < 80) {
            n.kind = Node::chance;
            n.branchPoint = branchPointAllowed && draw(0, 1) == 0;
        } else {
            n.kind = Node::delay;
            n.wait = draw(1, 6);
        }
        switch (n.kind) {
        case Node::choice:
        case Node::chance: {
            const int32_t count = draw(2, 3);
            for (int32_t i = 0; i < count; ++i) {
                // The children of a branch point are locations.
                const size_t child = grow(time, level + 1, depth, !n.branchPoint);
                n.children.push_back(child);
                n.weights.push_back(n.branchPoint ? draw(1, 4) : 1);
            }
            break;
        }
        case Node::delay: n.children.push_back(grow(time + n.wait, level + 1, depth, true)); break;
        default: break;
        }
        tree.nodes[index] = std::move(n);
        return index;
    }

    /** The model text of the tree. */
    void write()
    {
        std::vector<std::string> locations, branchPoints, edges;
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            Node& n = tree.nodes[i];
            if (n.kind == Node::goal || n.kind == Node::dead)
                continue;
            n.name = (n.branchPoint ? "B" : "L") + std::to_string(i);
            if (n.branchPoint)
                branchPoints.push_back(n.name);
            else
                locations.push_back(n.name + " { x <= " + std::to_string(n.kind == Node::delay ? n.wait : 0) + " }");
        }
        locations.push_back("G");
        locations.push_back("D");
        auto target = [this](size_t child) -> std::string {
            const Node& c = tree.nodes[child];
            return c.kind == Node::goal ? "G" : c.kind == Node::dead ? "D" : c.name;
        };
        auto assignment = [this](size_t child) -> std::string {
            return tree.nodes[child].kind == Node::goal ? "assign x = 0, goal = 1; " : "assign x = 0; ";
        };
        // The edges out of a branch point take the controllability of the edge into it.
        std::vector<bool> controlledEntry(tree.nodes.size(), false);
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            const Node& n = tree.nodes[i];
            for (size_t c : n.children)
                controlledEntry[c] = n.kind == Node::choice;
        }
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            const Node& n = tree.nodes[i];
            for (size_t k = 0; k < n.children.size(); ++k) {
                const size_t c = n.children[k];
                std::string edge = n.name;
                const bool controlled = n.kind == Node::choice || (n.branchPoint && controlledEntry[i]);
                edge += controlled ? " -> " : " -u-> ";
                edge += target(c) + " { ";
                if (n.kind == Node::delay)
                    edge += "guard x >= " + std::to_string(n.wait) + "; ";
                // An edge into a branch point resets nothing: its branches do.
                if (!tree.nodes[c].branchPoint)
                    edge += assignment(c);
                if (n.branchPoint)
                    edge += "probability " + std::to_string(n.weights[k]) + "; ";
                edges.push_back(edge + "}");
            }
        }
        tree.text =
            learning_testing::processModelText("clock x;\nint goal;\n", locations, branchPoints, tree.nodes[0].name, edges);
    }

    std::mt19937 random;
    DecisionTree tree;
};

/** How many models the oracle checks: VELTRA_ORACLE_MODELS, else a few. */
size_t modelCount() { return learning_testing::countFromEnvironment("VELTRA_ORACLE_MODELS", 3); }

class ProbabilityOracle : public learning_testing::ModelFixture
{
protected:
    static constexpr uint64_t estimateRuns = 1000;

    /** The learning budgets a user gets by default. */
    static EngineOptions options(int method)
    {
        VerificationOptions defaults;
        defaults.learningMethod = method;
        return learning::engineOptionsOf(defaults);
    }

    /** Learns maxPr (or minPr) of reaching goal = 1 before the horizon, reading P's location
     * only; answers the learned strategy (empty when none was found). With a cost, maxE or
     * minE of it instead. */
    std::shared_ptr<StrategyInterface> learn(int method, bool maximise, const std::string& cost = "",
                                             const std::vector<std::string>& points = {})
    {
        LearningQuery q;
        q.kind = maximise ? learning::kind_maximise : learning::kind_minimise;
        q.probability = cost.empty();
        if (!cost.empty())
            q.cost = variable(cost);
        q.goal = variable("goal");
        q.bound = horizon;
        q.timeBounded = true;
        q.stateVariables = {system->processAt(0)->locationExpression};
        q.stateVariableNames = {"P.location"};
        for (const std::string& point : points) {
            q.pointVariables.push_back(variable(point));
            q.pointVariableNames.push_back(point);
        }
        q.featuresGiven = true;
        std::shared_ptr<StrategyInterface> slot;
        KoluSMC engine(options(method), params, &slot, nullptr);
        engine.setSystem(system);
        engine.setQuery(std::move(q));
        engine.prepare();
        const auto initial = ConcreteState::makeInitial(*system);
        engine.learn(*initial);
        return slot;
    }

    /** The share of estimateRuns fresh runs (under the strategy, when given) that set goal
     * before the horizon. */
    double estimate(const std::shared_ptr<StrategyInterface>& strategy)
    {
        TraceGenerator generator(*system, params);
        generator.strategy = strategy;
        smc::RunObserver observer(system->shared_from_this(), nullptr, variable("goal"), horizon, smc::no_step_bound);
        const auto initial = ConcreteState::makeInitial(*system);
        uint64_t reached = 0;
        for (uint64_t i = 0; i < estimateRuns; ++i) {
            simulation::generateRun(generator, *initial, observer);
            reached += observer.reached ? 1 : 0;
        }
        return static_cast<double>(reached) / static_cast<double>(estimateRuns);
    }

    /** The mean of the cost variable at the end of estimateRuns fresh runs under the strategy
     * (each ends when goal is set or at the horizon). */
    double meanCost(const std::shared_ptr<StrategyInterface>& strategy, const std::string& cost)
    {
        TraceGenerator generator(*system, params);
        generator.strategy = strategy;
        smc::RunObserver observer(system->shared_from_this(), nullptr, variable("goal"), horizon, smc::no_step_bound);
        const auto initial = ConcreteState::makeInitial(*system);
        const std::vector<std::shared_ptr<Expression>> read{variable(cost)};
        double sum = 0;
        for (uint64_t i = 0; i < estimateRuns; ++i) {
            simulation::generateRun(generator, *initial, observer);
            double value = 0;
            readVariables(*generator.runState, read, &value);
            sum += value;
        }
        return sum / static_cast<double>(estimateRuns);
    }

    /** The learned strategy written as a document and read back with the same features; null
     * (and the document checked to hold an error object in place of a regressor) for the
     * methods whose regressors the document cannot hold. */
    std::shared_ptr<StrategyInterface> reloaded(const std::shared_ptr<StrategyInterface>& learned, int method)
    {
        auto strategy = std::dynamic_pointer_cast<AbstractLearningStrategy>(learned);
        EXPECT_TRUE(strategy);
        if (!strategy)
            return nullptr;
        std::stringstream document;
        strategy->print(document);
        if (method == 0 || method == 2) {
            const pavlen::SimpleTree tree = pavlen::SimpleTree::parse(document);
            std::string key, text;
            EXPECT_TRUE(tree.firstError(key, text)) << document.str();
            return nullptr;
        }
        return loadSimpleTreeStrategy(*system, document, strategy->stateVariables, strategy->pointVariables,
                                      strategy->stateVariableNames, strategy->pointVariableNames);
    }

    /** Every transition of `runs` fresh runs under the strategy: its first edge and the time
     * it is taken. The generator and the strategy are seeded alike on every call, so the same
     * decisions give the same list. */
    std::vector<std::pair<const Edge*, double>> decisions(const std::shared_ptr<StrategyInterface>& strategy,
                                                         uint64_t runs = 300)
    {
        struct Log : AbstractTraceRecorder
        {
            std::vector<std::pair<const Edge*, double>> steps;
            double now = 0;
            void beforeDelay(const ConcreteState&, const std::vector<double>&, double) override {}
            void afterDelay(const ConcreteState&, int64_t, double delay) override { now += delay; }
            void onTransition(Edge* const* transition, const ConcreteState&) override
            {
                steps.emplace_back(transition[0], now);
            }
            void onEnd(const ConcreteState&) override { now = 0; }
        } log;
        base::RandomGenerator::setSeed(5);
        TraceGenerator generator(*system, params);
        generator.strategy = strategy;
        strategy->reseedRandom(17);
        smc::RunObserver observer(system->shared_from_this(), nullptr, variable("goal"), horizon, smc::no_step_bound);
        const auto initial = ConcreteState::makeInitial(*system);
        for (uint64_t i = 0; i < runs; ++i) {
            log.now = 0;
            observer.recorder = &log;  // attached per run
            simulation::generateRun(generator, *initial, observer);
        }
        return log.steps;
    }

    /** The strategy read back from its document decides as the learned one: the same edges at
     * the same times in the same seeded runs (the methods whose documents load back). */
    void expectSameDecisionsReloaded(const std::shared_ptr<StrategyInterface>& learned, int method)
    {
        if (method == 0 || method == 2)
            return;
        const auto loaded = reloaded(learned, method);
        ASSERT_TRUE(loaded);
        const auto original = decisions(learned);
        const auto again = decisions(loaded);
        ASSERT_EQ(original.size(), again.size()) << "loaded";
        size_t differ = 0;
        for (size_t i = 0; i < original.size(); ++i)
            if (original[i] != again[i])
                ++differ;
        EXPECT_EQ(differ, 0u) << "of " << original.size() << " steps, loaded";
    }

    /** Four standard errors of an estimate of p from estimateRuns runs, and half a run. */
    static double tolerance(double p)
    {
        const double n = static_cast<double>(estimateRuns);
        return 4 * std::sqrt(p * (1 - p) / n) + 0.5 / n;
    }

    StatisticalParameters params;
};

struct MethodCase
{
    const char* name;
    int method;
};

const MethodCase methods[] = {
    {"covariance", 0}, {"splitting", 1}, {"logistic", 2}, {"naive", 3}, {"qlearning", 4}, {"modellearning", 5},
};

TEST_F(ProbabilityOracle, RunsWithoutStrategyMatchTheProgram)
{
    TreeMaker maker(2026);
    for (size_t m = 0; m < modelCount(); ++m) {
        const DecisionTree tree = maker.make();
        SCOPED_TRACE("model " + std::to_string(m) + ":\n" + tree.text);
        load(tree.text);
        base::RandomGenerator::setSeed(100 + m);
        const double uniform = tree.value(0, DecisionTree::Controller::uniform);
        EXPECT_NEAR(estimate(nullptr), uniform, tolerance(uniform));
    }
}

TEST_F(ProbabilityOracle, LearnedMaxPrReachesTheOptimum)
{
    TreeMaker maker(2026);
    for (size_t m = 0; m < modelCount(); ++m) {
        const DecisionTree tree = maker.make();
        const double best = tree.value(0, DecisionTree::Controller::maximise);
        for (const MethodCase& c : methods) {
            SCOPED_TRACE("model " + std::to_string(m) + ", method " + c.name + ", optimum " +
                         std::to_string(best) + ":\n" + tree.text);
            load(tree.text);
            base::RandomGenerator::setSeed(7 + m);
            const std::shared_ptr<StrategyInterface> learned = learn(c.method, true);
            if (best == 0) {
                // No run can reach the goal: nothing to learn from, no strategy kept.
                EXPECT_FALSE(learned);
                continue;
            }
            ASSERT_TRUE(learned);
            EXPECT_GE(estimate(learned), best - tolerance(best));
            if (const auto loaded = reloaded(learned, c.method)) {
                EXPECT_GE(estimate(loaded), best - tolerance(best)) << "loaded";
            }
            expectSameDecisionsReloaded(learned, c.method);
        }
    }
}

TEST_F(ProbabilityOracle, LearnedMinPrReachesTheOptimum)
{
    TreeMaker maker(2026);
    for (size_t m = 0; m < modelCount(); ++m) {
        const DecisionTree tree = maker.make();
        const double best = tree.value(0, DecisionTree::Controller::minimise);
        for (const MethodCase& c : methods) {
            if (c.method < 4)
                continue;
            SCOPED_TRACE("model " + std::to_string(m) + ", method " + c.name + ", optimum " +
                         std::to_string(best) + ":\n" + tree.text);
            load(tree.text);
            base::RandomGenerator::setSeed(7 + m);
            const std::shared_ptr<StrategyInterface> learned = learn(c.method, false);
            ASSERT_TRUE(learned);
            EXPECT_LE(estimate(learned), best + tolerance(best));
        }
    }
}

TEST_F(ProbabilityOracle, LearnedMinPrStrategiesReloadIntoTheSameDecisions)
{
    // Every method that saves, minimising: the learned values of the choices often tie (no
    // run can avoid the goal there, or every run does), and the tie is broken by the samples.
    TreeMaker maker(2026);
    for (size_t m = 0; m < modelCount(); ++m) {
        const DecisionTree tree = maker.make();
        for (const MethodCase& c : methods) {
            if (c.method == 0 || c.method == 2)
                continue;
            SCOPED_TRACE("model " + std::to_string(m) + ", method " + c.name + ":\n" + tree.text);
            load(tree.text);
            base::RandomGenerator::setSeed(7 + m);
            const std::shared_ptr<StrategyInterface> learned = learn(c.method, false);
            ASSERT_TRUE(learned);
            expectSameDecisionsReloaded(learned, c.method);
        }
    }
}

// Two goals reached at once from an urgent start: every run reaches the goal whatever the
// controller takes, so both edges are worth 1 (maxPr) and the learned strategy takes the one
// with more samples every time; read back, it must take the same one (Pr(G1) is 0 or 1 under
// both, never a half).
TEST_F(ProbabilityOracle, EqualValuesAreBrokenAsLearnedAfterAReload)
{
    load(R"(clock x;
int goal;
int first;
process P() {
    state Start { x <= 0 }, G1, G2;
    init Start;
    trans Start -> G1 { assign goal = 1, first = 1; },
          Start -> G2 { assign goal = 1; };
}
system P;
)");
    for (const MethodCase& c : methods) {
        if (c.method == 0 || c.method == 2)
            continue;
        SCOPED_TRACE(std::string("method ") + c.name);
        base::RandomGenerator::setSeed(1);
        const std::shared_ptr<StrategyInterface> learned = learn(c.method, true);
        ASSERT_TRUE(learned);
        const double first = meanCost(learned, "first");
        EXPECT_TRUE(first == 0.0 || first == 1.0) << first;
        const auto loaded = reloaded(learned, c.method);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(meanCost(loaded, "first"), first);
        expectSameDecisionsReloaded(learned, c.method);
    }
}

// ---- where waiting wins ------------------------------------------------------------------

/** A model where the controller may move at once or wait; goal marks the end of a run. */
struct WaitShape
{
    const char* name;
    const char* text;
    bool maximise;
    const char* cost;  ///< empty: the probability of goal
    double optimum;    ///< by waiting; also the value without a strategy
};

// In each, the controllable edges out of a location with invariant x <= 2 are open at x = 0
// only, and the environment moves when x reaches 2. Without a strategy a run takes an edge at
// the single point x = 0 with probability 0: it waits.
const WaitShape waitShapes[] = {
    // Moving leads to a gamble (Goal or Fail alike: 1/2); waiting to Goal at x = 2 (1).
    {"maxPr", R"(clock x;
int goal;
process P() {
    state Start { x <= 2 }, Gamble { x <= 0 }, G, F;
    init Start;
    trans Start -> Gamble { guard x <= 0; assign x = 0; },
          Gamble -u-> G { assign goal = 1; },
          Gamble -u-> F { },
          Start -u-> G { guard x >= 2; assign goal = 1; };
}
system P;
)",
     true, "", 1.0},
    // Moving reaches the goal surely (1); waiting leads to the gamble (1/2).
    {"minPr", R"(clock x;
int goal;
process P() {
    state Start { x <= 2 }, Gamble { x <= 0 }, G, F;
    init Start;
    trans Start -> G { guard x <= 0; assign goal = 1; },
          Gamble -u-> G { assign goal = 1; },
          Gamble -u-> F { },
          Start -u-> Gamble { guard x >= 2; assign x = 0; };
}
system P;
)",
     false, "", 0.5},
    // Two decisions: moving at Start ends with c = 6; waiting adds 3 and leads to Mid, where
    // moving adds 1 (c = 4) and waiting 7 (c = 10).
    {"maxE(c)", R"(clock x;
int goal;
int c;
process P() {
    state Start { x <= 2 }, Mid { x <= 2 }, Done;
    init Start;
    trans Start -> Done { guard x <= 0; assign c = c + 6, goal = 1; },
          Start -u-> Mid { guard x >= 2; assign c = c + 3, x = 0; },
          Mid -> Done { guard x <= 0; assign c = c + 1, goal = 1; },
          Mid -u-> Done { guard x >= 2; assign c = c + 7, goal = 1; };
}
system P;
)",
     true, "c", 10.0},
};

TEST_F(ProbabilityOracle, EveryMethodLearnsToWaitWhereWaitingWins)
{
    for (const WaitShape& shape : waitShapes) {
        load(shape.text);
        const bool probability = std::string(shape.cost).empty();
        auto value = [&](const std::shared_ptr<StrategyInterface>& strategy) {
            return probability ? estimate(strategy) : meanCost(strategy, shape.cost);
        };
        // The models' reading: the runs without strategy wait.
        const double slack = probability ? tolerance(shape.optimum) : 1e-9;
        EXPECT_NEAR(value(nullptr), shape.optimum, slack) << shape.name;
        for (const MethodCase& c : methods) {
            SCOPED_TRACE(std::string(shape.name) + ", method " + c.name);
            base::RandomGenerator::setSeed(11);
            const std::shared_ptr<StrategyInterface> learned = learn(c.method, shape.maximise, shape.cost);
            ASSERT_TRUE(learned);
            // Waiting gives the optimum in every run, the other choices lose in every run or half
            // of them: only a strategy that waits comes within a tolerance of it.
            EXPECT_NEAR(value(learned), shape.optimum, slack);
            if (const auto loaded = reloaded(learned, c.method)) {
                EXPECT_NEAR(value(loaded), shape.optimum, slack) << "loaded";
            }
            expectSameDecisionsReloaded(learned, c.method);
        }
    }
}

// ---- two shapes methods 0-3 can miss ------------------------------------------------------

/** A maxE(c) model with its exact optimum, the value without a strategy, and the value a method
 * that misses the shape keeps (docs/learning.md names these). */
struct MissShape
{
    const char* name;
    const char* text;
    double optimum;
    double free;    ///< without a strategy
    double missed;  ///< what a method that learns from the better half can settle on
};

const MissShape missShapes[] = {
    // Start: move at once (x <= 0) for c = 9, or wait; at x = 2 the environment goes to Goal
    // with c = 6 or to Mid (x reset), 1/2 each. Mid: move at once for c = 0, or wait; at x = 2
    // the environment gives c = 20. Optimum (wait, wait): (6 + 20)/2 = 13. Without a strategy
    // the points x = 0 are never taken: 13. Moving at Start: 9.
    {"mean, not share", R"(clock x;
int goal;
int c;
process P() {
    state Start { x <= 2 }, Mid { x <= 2 }, Goal;
    init Start;
    trans Start -> Goal { guard x <= 0; assign c = 9, goal = 1; },
          Start -u-> Goal { guard x >= 2; assign c = 6, goal = 1; },
          Start -u-> Mid { guard x >= 2; assign x = 0; },
          Mid -> Goal { guard x <= 0; assign c = 0, goal = 1; },
          Mid -u-> Goal { guard x >= 2; assign c = 20, goal = 1; };
}
system P;
)",
     13.0, 13.0, 9.0},
    // Start (x <= 6): move at once for c = 3, move at x >= 4 for c = 10, or let the environment
    // move (its edges open at x = 2; under a strategy its delay is uniform on [2, 6]) with c = 0
    // or 4, 1/2 each (mean 2). Optimum: wait to x = 4 (the environment moves first with
    // probability 1/2, mean 2), then move: 1/2 * 2 + 1/2 * 10 = 6. Without a strategy (the race
    // also takes the late edge once it opens): 1/2 * 2 + 1/2 * (2/3 * 2 + 1/3 * 10) = 10/3.
    // Waiting throughout: 2.
    {"a wait and a later choice", R"(clock x;
int goal;
int c;
process P() {
    state Start { x <= 6 }, Goal;
    init Start;
    trans Start -> Goal { guard x <= 0; assign c = 3, goal = 1; },
          Start -> Goal { guard x >= 4; assign c = 10, goal = 1; },
          Start -u-> Goal { guard x >= 2; assign c = 0, goal = 1; },
          Start -u-> Goal { guard x >= 2; assign c = 4, goal = 1; };
}
system P;
)",
     6.0, 10.0 / 3.0, 2.0},
};

// Methods 4 and 5 value each action by the mean of its runs and reach both optima. Methods 0-3
// learn which actions the better half of the runs took; what they reach lies between the value
// docs/learning.md names for the shape and the optimum, and never above the optimum (no strategy
// beats it).
TEST_F(ProbabilityOracle, MethodsZeroToThreeMissTwoShapes)
{
    for (const MissShape& shape : missShapes) {
        load(shape.text);
        // The estimates' noise: c is at most 20, so four standard errors of 1000 runs stay
        // below 2.6; the shapes' values are further apart than that where it matters.
        const double slack = 4 * 10 / std::sqrt(static_cast<double>(estimateRuns)) + 1e-9;
        EXPECT_NEAR(meanCost(nullptr, "c"), shape.free, slack) << shape.name;
        for (const MethodCase& c : methods) {
            SCOPED_TRACE(std::string(shape.name) + ", method " + c.name);
            base::RandomGenerator::setSeed(3);
            const std::shared_ptr<StrategyInterface> learned = learn(c.method, true, "c", {"x"});
            ASSERT_TRUE(learned);
            const double reached = meanCost(learned, "c");
            std::printf("[ shape %s, method %s: %g ]\n", shape.name, c.name, reached);
            EXPECT_LE(reached, shape.optimum + slack);
            if (c.method >= 4)
                EXPECT_NEAR(reached, shape.optimum, slack);
            else
                EXPECT_GE(reached, shape.missed - slack);
        }
    }
}

}  // namespace probability_oracle_test
