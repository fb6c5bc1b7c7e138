// A survey of where the learning methods miss the optimum of small generated models.
//
// The models are decision trees of one process P (clock x, reset on every edge, int c and
// goal), at most three levels of nodes below the root:
//   - a choice location (invariant x <= 0): controllable edges to its children, taken at once;
//     one choice per path may also offer a wait: the invariant is x <= d and an uncontrollable
//     edge guarded by x >= d leads to one more child, so the controller either moves at once or
//     lets time pass until the environment moves at x = d;
//   - a chance location (invariant x <= 0): uncontrollable edges to its children, drawn evenly,
//     or one uncontrollable edge into a branch point whose branches carry integer weights;
//   - leaves: a goal location (the edge into it sets goal = 1) or, in the probability models, a
//     dead location (nothing happens there).
// Every leaf is a location of its own, so the edge a run takes out of a choice names the child.
// In the cost models every edge into a node adds an integer in [0, 20] to c and every leaf is
// a goal; in the probability models nothing is counted and the goal is reached or not. The
// delays add up to at most 3, far below the bound 10 of every query.
//
// The exact optimum comes from a dynamic program over the tree (a choice is worth its best
// child, a chance node the weighted mean of its children), independent of the learners. The
// survey learns maxE(c), minE(c), maxPr or minPr of each model (the four forms in turn) with every method and a few seeds (the
// default budgets), estimates the value under the learned strategy from fresh runs, and counts
// a miss when the estimate lies on the wrong side of the optimum by more than four standard
// errors (and by more than a small floor). For a miss it reads, from the evaluation runs, which
// child each choice took most, finds the highest choice that took a child worse than its best,
// and names the shape of that choice:
//   wait     - the best child is the wait (waiting pays in the mean, not in most runs);
//   draw     - the best child's subtree holds a later choice below a chance node (two moves with
//              the environment's draw between them);
//   gamble   - the best child's subtree holds no later choice, only chance: a single move whose
//              outcome pays in the mean but not in most runs;
//   twomoves - a later choice below the best child without a chance node between ("+wait": a
//              wait below it too; the generated waits never let an edge open during them);
//   waited/  - the choice waited where a move was best (then the shape below that move);
//   mixed    - no choice took a worse child most often (the strategy mixes its choices).
//
// The survey asserts nothing about methods 0-3: it prints a table (and, with
// VELTRA_SURVEY_DIR, writes each missed model there). It is disabled by default; run it with
//   learning_tests --gtest_filter='MissSurvey.*' --gtest_also_run_disabled_tests
// and VELTRA_SURVEY_MODELS=n (default 40), VELTRA_SURVEY_SEEDS=k (default 3: learning seeds
// 1-k), VELTRA_SURVEY_SEED (of the generator, default 4242) and VELTRA_SURVEY_NO_WAITS (set:
// no choice offers a wait). 150 models with 3 seeds take about a minute in a release build.
//
// The shapes the survey found outside the list of docs/learning.md are written out, with their optima, in
// tests/models/learning: mean_one_gamble.xml (one move whose outcome pays in the mean, not in
// most runs), two_moves_three_edges.xml and moves_in_a_row.xml (moves of the controller in a
// row, nothing drawn), later_choice_or_gamble.xml (maxPr: a move to a later choice against a
// gamble). The enabled test checks that methods 4 and 5 reach those optima; the disabled ones
// print what every method reaches there, and what it reaches in one model the survey wrote
// (VELTRA_SURVEY_FILE).

#include "learning/kolu_smc.h"

#include "base/random_generator.h"
#include "learning/learned_strategy_test_util.h"
#include "model/network/process.h"
#include "model/state/concrete_state.h"
#include "simulation/concrete_trace.h"
#include "simulation/run_loop.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"
#include "smc/run_observer.h"
#include "verifier/verification_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace miss_survey_test {

using learning::EngineOptions;
using learning::KoluSMC;
using learning::LearningQuery;

constexpr int32_t horizon = 10;

/** The four objective forms: the survey generates models of each in turn. */
enum class Goal { maxE, minE, maxPr, minPr };
constexpr size_t goal_forms = 4;

const char* goalName(Goal g)
{
    return g == Goal::maxE ? "maxE" : g == Goal::minE ? "minE" : g == Goal::maxPr ? "maxPr" : "minPr";
}

/** A probability form: leaves are goals or dead ends, nothing is counted. */
bool probabilityForm(Goal g) { return g == Goal::maxPr || g == Goal::minPr; }
/** A minimising form. */
bool minimiseForm(Goal g) { return g == Goal::minE || g == Goal::minPr; }

/** The value of a leaf: 1 for a goal in a probability form, else 0. */
double leafValue(Goal goal, bool reached) { return reached && probabilityForm(goal) ? 1.0 : 0.0; }

/** The value of chance node `index` of a tree (one of either maker): the mean of its children's
 * values, each child drawn by its weight. */
template <typename T>
double chanceValue(const T& tree, size_t index, bool best)
{
    const auto& n = tree.nodes[index];
    double sum = 0, total = 0;
    for (size_t k = 0; k < n.children.size(); ++k) {
        sum += n.weights[k] * tree.childValue(index, k, best);
        total += n.weights[k];
    }
    return sum / total;
}

struct Node
{
    enum Kind { goal, dead, choice, chance } kind = dead;
    int32_t wait = 0;               ///< a choice with a wait: the delay d; its last child is the wait's
    std::vector<size_t> children;
    std::vector<int32_t> costs;     ///< added to c on the edge into each child
    std::vector<int32_t> weights;   ///< of a chance node's children
    bool branchPoint = false;       ///< a chance node drawn by weights
    std::string name;
};

struct Tree
{
    std::vector<Node> nodes;
    std::string text;
    Goal goal = Goal::maxE;

    bool maximise() const { return !minimiseForm(goal); }

    /** The value of each child of a choice (its cost and the child's value). */
    double childValue(size_t index, size_t k, bool best) const
    {
        const Node& n = nodes[index];
        return n.costs[k] + value(n.children[k], best);
    }

    /** The value of the node under the best (or, with best false, the worst) controller. */
    double value(size_t index, bool best = true) const
    {
        const Node& n = nodes[index];
        switch (n.kind) {
        case Node::goal:
        case Node::dead: return leafValue(goal, n.kind == Node::goal);
        case Node::chance: return chanceValue(*this, index, best);
        case Node::choice: {
            const bool up = maximise() == best;
            double v = childValue(index, 0, best);
            for (size_t k = 1; k < n.children.size(); ++k)
                v = up ? std::max(v, childValue(index, k, best)) : std::min(v, childValue(index, k, best));
            return v;
        }
        }
        return 0.0;
    }

    /** Whether the subtree holds a choice that may wait. */
    bool holdsWait(size_t index) const
    {
        const Node& n = nodes[index];
        if (n.wait > 0)
            return true;
        for (size_t c : n.children)
            if (holdsWait(c))
                return true;
        return false;
    }

    /** Whether the subtree holds a choice (below a chance node when `belowChance`). */
    bool holdsChoice(size_t index, bool belowChance, bool chanceSeen = false) const
    {
        const Node& n = nodes[index];
        if (n.kind == Node::choice && (!belowChance || chanceSeen))
            return true;
        for (size_t c : n.children)
            if (holdsChoice(c, belowChance, chanceSeen || n.kind == Node::chance))
                return true;
        return false;
    }
};

/** Names every node of a generated tree (G, D, R or C and its index) and lists its location: a
 * chance node's with x <= 0, a choice's with x <= its wait (`bound`, 0 for none), a branch
 * point B and the index for a chance node drawn by weights. */
template <typename N>
void nameNodes(std::vector<N>& nodes, int32_t N::*bound, std::vector<std::string>& locations,
               std::vector<std::string>& branchPoints)
{
    for (size_t i = 0; i < nodes.size(); ++i) {
        N& n = nodes[i];
        switch (n.kind) {
        case N::goal: n.name = "G" + std::to_string(i); locations.push_back(n.name); break;
        case N::dead: n.name = "D" + std::to_string(i); locations.push_back(n.name); break;
        case N::chance:
            n.name = "R" + std::to_string(i);
            locations.push_back(n.name + " { x <= 0 }");
            if (n.branchPoint)
                branchPoints.push_back("B" + std::to_string(i));
            break;
        case N::choice:
            n.name = "C" + std::to_string(i);
            locations.push_back(n.name + " { x <= " + std::to_string(n.*bound) + " }");
            break;
        }
    }
}

/** The edge into child k of a node after its guard: "G4 { guard; assign ...; " (a probability
 * may follow). */
template <typename N>
std::string edgeInto(const std::vector<N>& nodes, const N& n, size_t k, const std::string& guard)
{
    const N& child = nodes[n.children[k]];
    std::string update = guard + "assign x = 0";
    if (n.costs[k] != 0)
        update += ", c = c + " + std::to_string(n.costs[k]);
    if (child.kind == N::goal)
        update += ", goal = 1";
    return child.name + " { " + update + "; ";
}

/** The environment's edges of chance node i: to each child, drawn evenly, or into its branch
 * point and from there by the children's weights. */
template <typename N>
void chanceEdges(const std::vector<N>& nodes, size_t i, std::vector<std::string>& edges)
{
    const N& n = nodes[i];
    const std::string bp = "B" + std::to_string(i);
    if (n.branchPoint)
        edges.push_back(n.name + " -u-> " + bp + " { }");
    for (size_t k = 0; k < n.children.size(); ++k) {
        if (n.branchPoint)
            edges.push_back(bp + " -u-> " + edgeInto(nodes, n, k, "") + "probability " + std::to_string(n.weights[k]) +
                            "; }");
        else
            edges.push_back(n.name + " -u-> " + edgeInto(nodes, n, k, "") + "}");
    }
}

class TreeMaker
{
public:
    explicit TreeMaker(uint32_t seed, bool waits = true): random(seed), waits(waits) {}

    Tree make(Goal goal)
    {
        tree = Tree{};
        tree.goal = goal;
        grow(0, false);
        write();
        return tree;
    }

private:
    int32_t draw(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); }

    size_t grow(int32_t level, bool waited)
    {
        const size_t index = tree.nodes.size();
        tree.nodes.emplace_back();
        Node n;
        const int32_t roll = draw(0, 99);
        if (level > 0 && (level >= 3 || roll < 25)) {
            n.kind = !probabilityForm(tree.goal) || draw(0, 1) == 0 ? Node::goal : Node::dead;
        } else if (level == 0 || roll < 62) {
            n.kind = Node::choice;
        } else {
            n.kind = Node::chance;
        }
        if (n.kind == Node::choice || n.kind == Node::chance) {
            int32_t count = draw(2, 3);
            if (n.kind == Node::choice && waits && !waited && draw(0, 2) == 0) {
                n.wait = draw(1, 3);
                count = draw(1, 2) + 1;  // the last child is the wait's
            }
            n.branchPoint = n.kind == Node::chance && draw(0, 1) == 0;
            for (int32_t k = 0; k < count; ++k) {
                const bool waitChild = n.wait > 0 && k == count - 1;
                n.children.push_back(grow(level + 1, waited || waitChild));
                n.costs.push_back(probabilityForm(tree.goal) ? 0 : draw(0, 20));
                n.weights.push_back(n.branchPoint ? draw(1, 4) : 1);
            }
        }
        tree.nodes[index] = std::move(n);
        return index;
    }

    void write()
    {
        std::vector<std::string> locations, branchPoints, edges;
        nameNodes(tree.nodes, &Node::wait, locations, branchPoints);
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            const Node& n = tree.nodes[i];
            if (n.kind == Node::choice) {
                for (size_t k = 0; k < n.children.size(); ++k) {
                    const bool waitChild = n.wait > 0 && k + 1 == n.children.size();
                    if (waitChild)
                        edges.push_back(n.name + " -u-> " +
                                        edgeInto(tree.nodes, n, k, "guard x >= " + std::to_string(n.wait) + "; ") + "}");
                    else
                        edges.push_back(n.name + " -> " + edgeInto(tree.nodes, n, k, "guard x <= 0; ") + "}");
                }
            } else if (n.kind == Node::chance) {
                chanceEdges(tree.nodes, i, edges);
            }
        }
        tree.text =
            learning_testing::processModelText("clock x;\nint goal;\nint c;\n", locations, branchPoints, tree.nodes[0].name, edges);
    }

    std::mt19937 random;
    bool waits;
    Tree tree;
};

/** The value under a strategy: its mean over fresh runs, its standard error, and per choice
 * location the count of runs that left it to each target. */
struct Measured
{
    double mean = 0, error = 0;
    std::map<std::string, std::map<std::string, uint64_t>> taken;
};

/** A strategy is within tolerance of the optimum when its estimate lies on the wrong side of it
 * by at most four standard errors and a small floor (0.01 of a probability, 0.1 of a cost). */
bool withinTolerance(Goal goal, double optimum, const Measured& got)
{
    const double gap = minimiseForm(goal) ? got.mean - optimum : optimum - got.mean;
    return gap <= 4 * got.error + (probabilityForm(goal) ? 0.01 : 0.1);
}

/** The estimate lies beyond the optimum by as much: no strategy can do that, so the oracle (or
 * the model it reads) is wrong. */
bool beyondOptimum(Goal goal, double optimum, const Measured& got)
{
    const double gain = minimiseForm(goal) ? optimum - got.mean : got.mean - optimum;
    return gain > 4 * got.error + (probabilityForm(goal) ? 0.01 : 0.1);
}

constexpr int method_count = 6;

class MissSurvey : public learning_testing::ModelFixture
{
protected:
    /** Loads and compiles an XML model as the model checker does (see sim_testing::loadSystem). */
    void loadXml(const std::string& xml)
    {
        system = nullptr;
        auto m = std::make_unique<model_testing::Model>();
        ASSERT_EQ(QOVA::loadXMLBuffer(xml, *m->document, true), 0);
        ASSERT_FALSE(m->document->hasErrors()) << model_testing::firstError(*m->document);
        m->compiler = std::make_unique<CompilerVisitor>(m->document.get());
        std::shared_ptr<System> first = m->compiler->compileSystem(0);
        const auto hint = static_cast<int64_t>(first->clocks.size() + first->hybridClocks.size());
        first.reset();
        m->system = m->compiler->compileSystem(hint);
        m->system->initialise();
        model = std::move(m);
        system = model->system.get();
    }

    static constexpr uint64_t estimateRuns = 2000;

    std::shared_ptr<StrategyInterface> learn(int method, Goal goal)
    {
        VerificationOptions defaults;
        defaults.learningMethod = method;
        LearningQuery q;
        q.kind = minimiseForm(goal) ? learning::kind_minimise : learning::kind_maximise;
        q.probability = probabilityForm(goal);
        if (!probabilityForm(goal))
            q.cost = variable("c");
        q.goal = variable("goal");
        q.bound = horizon;
        q.timeBounded = true;
        // Every process's location, and the clocks x and y where the model has them (the
        // generated trees); the locations alone else.
        for (size_t i = 0; i < system->processCount(); ++i) {
            q.stateVariables.push_back(system->processAt(i)->locationExpression);
            q.stateVariableNames.push_back(system->processAt(i)->name + ".location");
        }
        for (const char* clock : {"x", "y"}) {
            if (system->findVariable(clock)) {
                q.pointVariables.push_back(variable(clock));
                q.pointVariableNames.push_back(clock);
            }
        }
        q.featuresGiven = true;
        std::shared_ptr<StrategyInterface> slot;
        KoluSMC engine(learning::engineOptionsOf(defaults), params, &slot, nullptr);
        engine.setSystem(system);
        engine.setQuery(std::move(q));
        engine.prepare();
        const auto initial = ConcreteState::makeInitial(*system);
        engine.learn(*initial);
        return slot;
    }

    Measured measure(const std::shared_ptr<StrategyInterface>& strategy, Goal goal)
    {
        struct Log : AbstractTraceRecorder
        {
            Measured* out = nullptr;
            void beforeDelay(const ConcreteState&, const std::vector<double>&, double) override {}
            void afterDelay(const ConcreteState&, int64_t, double) override {}
            void onTransition(Edge* const* transition, const ConcreteState&) override
            {
                const Edge* e = transition[0];
                if (e->source->name.rfind('C', 0) == 0)
                    ++out->taken[e->source->name][e->target->name];
            }
            void onEnd(const ConcreteState&) override {}
        } log;
        Measured m;
        log.out = &m;
        TraceGenerator generator(*system, params);
        generator.strategy = strategy;
        smc::RunObserver observer(system->shared_from_this(), nullptr, variable("goal"), horizon, smc::no_step_bound);
        const auto initial = ConcreteState::makeInitial(*system);
        const std::vector<std::shared_ptr<Expression>> read{variable(probabilityForm(goal) ? "goal" : "c")};
        double sum = 0, squares = 0;
        for (uint64_t i = 0; i < estimateRuns; ++i) {
            observer.recorder = &log;
            simulation::generateRun(generator, *initial, observer);
            double value = 0;
            if (probabilityForm(goal))
                value = observer.reached ? 1.0 : 0.0;
            else
                readVariables(*generator.runState, read, &value);
            sum += value;
            squares += value * value;
        }
        const double n = static_cast<double>(estimateRuns);
        m.mean = sum / n;
        m.error = std::sqrt(std::max(0.0, squares / n - m.mean * m.mean) / n);
        return m;
    }

    /** What a survey makes of one learned strategy (got null where none was learned; within:
     * withinTolerance of the optimum): the mark printed after its estimate, empty for none. A
     * strategy marked counts as the method's miss. */
    using Judge = std::function<std::string(int method, uint64_t seed, const Measured* got, bool within)>;

    /** The survey of the loaded model: every method learns it under seeds 1 to `seeds`, the value
     * under each strategy is estimated and judged. Prints a line a method: the estimate of each
     * seed (" none" where nothing was learned), each followed by the judge's mark. Answers, per
     * method, whether the judge marked a strategy. */
    std::array<bool, method_count> surveyMethods(Goal goal, double optimum, size_t seeds, const Judge& judge)
    {
        std::array<bool, method_count> missed{};
        for (int method = 0; method < method_count; ++method) {
            std::printf("   method %d:", method);
            for (uint64_t seed = 1; seed <= seeds; ++seed) {
                base::RandomGenerator::setSeed(seed);
                const auto strategy = learn(method, goal);
                const Measured got = strategy ? measure(strategy, goal) : Measured{};
                const bool within = strategy && withinTolerance(goal, optimum, got);
                const std::string mark = judge(method, seed, strategy ? &got : nullptr, within);
                if (strategy)
                    std::printf(" %.4g%s", got.mean, mark.c_str());
                else
                    std::printf(" none%s", mark.c_str());
                missed[method] = missed[method] || !mark.empty();
            }
            std::printf("\n");
        }
        return missed;
    }

    StatisticalParameters params;
};

/** The shape of a miss: the highest choice the strategy takes to a worse child, read from the
 * measured runs. */
std::string shapeOf(const Tree& tree, const Measured& m)
{
    const double eps = 1e-9;
    // Breadth first: the highest wrong choice.
    std::vector<size_t> queue{0};
    for (size_t q = 0; q < queue.size(); ++q) {
        const size_t index = queue[q];
        const Node& n = tree.nodes[index];
        for (size_t c : n.children)
            queue.push_back(c);
        if (n.kind != Node::choice)
            continue;
        const auto found = m.taken.find(n.name);
        if (found == m.taken.end())
            continue;
        // The child taken most.
        std::string most;
        uint64_t count = 0;
        for (const auto& [target, k] : found->second)
            if (k > count) {
                most = target;
                count = k;
            }
        size_t chosen = n.children.size();
        for (size_t k = 0; k < n.children.size(); ++k)
            if (tree.nodes[n.children[k]].name == most)
                chosen = k;
        if (chosen == n.children.size())
            continue;
        const double best = tree.value(index);
        const double got = tree.childValue(index, chosen, true);
        if (std::abs(best - got) <= eps)
            continue;
        // A wait taken where a move was best: "waited/" and the shape below the best move.
        const std::string prefix = n.wait > 0 && chosen + 1 == n.children.size() ? "waited/" : "";
        // The best child (the first of equals).
        for (size_t k = 0; k < n.children.size(); ++k) {
            if (std::abs(tree.childValue(index, k, true) - best) > eps)
                continue;
            if (n.wait > 0 && k + 1 == n.children.size())
                return "wait";
            // A wait further down names the shape it makes there.
            const std::string below = tree.holdsWait(n.children[k]) ? "+wait" : "";
            if (tree.holdsChoice(n.children[k], true))
                return prefix + "draw" + below;
            if (tree.holdsChoice(n.children[k], false))
                return prefix + "twomoves" + below;
            return prefix + "gamble";
        }
    }
    return "mixed";
}

const char* const methodNames[] = {"covariance", "splitting", "logistic", "naive", "qlearning", "modellearning"};

TEST_F(MissSurvey, DISABLED_GeneratedTrees)
{
    const size_t models = learning_testing::countFromEnvironment("VELTRA_SURVEY_MODELS", 40);
    const size_t seeds = learning_testing::countFromEnvironment("VELTRA_SURVEY_SEEDS", 3);
    const char* dir = std::getenv("VELTRA_SURVEY_DIR");
    TreeMaker maker(static_cast<uint32_t>(learning_testing::countFromEnvironment("VELTRA_SURVEY_SEED", 4242)),
                    std::getenv("VELTRA_SURVEY_NO_WAITS") == nullptr);
    std::map<std::string, size_t> missesByShape[6];
    size_t misses[6] = {}, missedModels[6] = {}, learned = 0, surveyed = 0;
    // Per method and form: the strategies learned and those that missed.
    size_t formLearned[6][goal_forms] = {}, formMisses[6][goal_forms] = {};
    for (size_t m = 0; surveyed < models; ++m) {
        const Goal goal = static_cast<Goal>(m % goal_forms);
        const Tree tree = maker.make(goal);
        const double best = tree.value(0, true), worst = tree.value(0, false);
        // A model where every strategy is alike says nothing.
        if (std::abs(best - worst) < (probabilityForm(goal) ? 0.1 : 2.0))
            continue;
        ++surveyed;
        load(tree.text);
        std::printf("== model %zu (%s), optimum %.4g, worst %.4g, %zu nodes\n", m, goalName(goal), best, worst,
                    tree.nodes.size());
        const auto missed = surveyMethods(goal, best, seeds, [&](int method, uint64_t, const Measured* got, bool within) {
            ++learned;
            if (got == nullptr)
                return std::string();
            ++formLearned[method][static_cast<size_t>(goal)];
            formMisses[method][static_cast<size_t>(goal)] += within ? 0 : 1;
            if (within)
                return std::string();
            const std::string shape = shapeOf(tree, *got);
            ++misses[method];
            ++missesByShape[method][shape];
            return "[" + shape + "]";
        });
        bool printed = false;
        for (int method = 0; method < method_count; ++method) {
            if (!missed[method])
                continue;
            ++missedModels[method];
            if (!printed && dir != nullptr) {
                std::ofstream(std::string(dir) + "/model" + std::to_string(m) + ".txt")
                    << "// " << goalName(goal) << " optimum " << best << " worst " << worst << "\n"
                    << tree.text;
                printed = true;
            }
        }
    }
    std::printf("== %zu models, %zu learned strategies\n", surveyed, learned);
    for (int method = 0; method < 6; ++method) {
        std::printf("   method %d (%s): %zu misses in %zu models;", method, methodNames[method], misses[method],
                    missedModels[method]);
        for (const auto& [shape, k] : missesByShape[method])
            std::printf(" %s %zu", shape.c_str(), k);
        std::printf("\n");
    }
    std::printf("== misses / strategies per form:");
    for (size_t g = 0; g < goal_forms; ++g)
        std::printf(" %s", goalName(static_cast<Goal>(g)));
    std::printf("\n");
    for (int method = 0; method < 6; ++method) {
        std::printf("   method %d:", method);
        for (size_t g = 0; g < goal_forms; ++g)
            std::printf(" %zu/%zu", formMisses[method][g], formLearned[method][g]);
        std::printf("\n");
    }
}

}  // namespace miss_survey_test

namespace miss_survey_test {

// ---- two processes, edges that open during a wait, loops -------------------------------------
//
// The trees above have one process, no loop and no controllable edge that opens while the
// controller waits. These add the three. P is a decision tree as above (clock x, reset on every
// edge), where a choice location may also
//   - wait: its invariant is x <= m (m in 2..3) and the environment's edge to one child, guarded
//     x >= e (e in 0..m), fires uniformly in [e, m] while the controller waits (at x = m when
//     e = m);
//   - beside the wait, open a late edge of the controller's to another child, guarded x >= k
//     (k in 1..m-1): it opens during the wait. Then e < m: with e = m the environment's edge
//     would come at the invariant's end, where the late edge is forced as well (its own location's
//     invariant ends), a tie the run settles by its race, not by the controller's choice;
//   - have an idle self-loop of the controller's that changes nothing;
// and a second process Q (clock y) runs beside P, changing nothing of it, in one of four forms:
// a controllable loop guarded y > 0 that resets y (in a location of exit rate 1); a controllable
// loop open always, changing nothing; the environment's loop at every time unit (invariant
// y <= 1, guard y >= 1, resets y); that environment loop and the controllable loop y > 0 together.
//
// The exact optimum, independent of the learners: Q changes nothing of P, and P's self-loop
// leads back to the very state it left, so the value of P's tree is that of P alone, with a
// choice location worth the best of
//   - each child taken at once (its cost plus its value);
//   - waiting throughout: the environment's child (it comes by x = m);
//   - the late edge taken at x = t >= k while the environment has not moved: with the
//     environment's edge uniform on [e, m], it has come by t with probability
//     p(t) = max(0, t - e) / (m - e), and the late choice is worth p(t) W + (1 - p(t)) L (W the
//     environment's child, L the late child). That is linear in p(t), so its best is at one end:
//     t = k (the earliest) or p = 1, which is waiting throughout. So the late edge is worth
//     p(k) W + (1 - p(k)) L, taken as it opens.
// Delays add up to at most 3 x 3 = 9 below the bound 10 of every query, so a run reaches a leaf.
struct BesideNode
{
    enum Kind { goal, dead, choice, chance } kind = dead;
    size_t atOnce = 0;            ///< a choice's first children, taken at once (x <= 0)
    int32_t bound = 0;            ///< a choice that may wait: its invariant x <= bound (0: no wait)
    int32_t early = 0;            ///< the environment's edge from x >= early to child atOnce
    int32_t late = 0;             ///< the controller's late edge from x >= late to child atOnce + 1 (0: none)
    bool loop = false;            ///< an idle self-loop of the controller's
    std::vector<size_t> children;
    std::vector<int32_t> costs;   ///< added to c on the edge into each child
    std::vector<int32_t> weights; ///< of a chance node's children
    bool branchPoint = false;
    std::string name;
};

/** The forms of the second process. */
enum class Beside { guardedLoop, openLoop, environmentLoop, both };
constexpr size_t beside_forms = 4;

const char* besideName(Beside b)
{
    return b == Beside::guardedLoop ? "loop y>0" : b == Beside::openLoop ? "open loop"
                                     : b == Beside::environmentLoop     ? "env loop"
                                                                        : "env loop + loop y>0";
}

struct BesideTree
{
    std::vector<BesideNode> nodes;
    std::string text;
    Goal goal = Goal::maxE;
    Beside beside = Beside::guardedLoop;

    bool maximise() const { return !minimiseForm(goal); }

    double childValue(size_t index, size_t k, bool best) const
    {
        const BesideNode& n = nodes[index];
        return n.costs[k] + value(n.children[k], best);
    }

    /** The probability that the environment's edge of the waiting choice has come by x = t. */
    static double cameBy(const BesideNode& n, double t)
    {
        if (t <= n.early)
            return 0;
        return std::min(1.0, (t - n.early) / static_cast<double>(n.bound - n.early));
    }

    /** The value of the node under the best (or, with best false, the worst) controller. */
    double value(size_t index, bool best = true) const
    {
        const BesideNode& n = nodes[index];
        switch (n.kind) {
        case BesideNode::goal:
        case BesideNode::dead: return leafValue(goal, n.kind == BesideNode::goal);
        case BesideNode::chance: return chanceValue(*this, index, best);
        case BesideNode::choice: {
            const bool up = maximise() == best;
            std::vector<double> options;
            for (size_t k = 0; k < n.atOnce; ++k)
                options.push_back(childValue(index, k, best));
            if (n.bound > 0) {
                const double waited = childValue(index, n.atOnce, best);
                options.push_back(waited);
                if (n.late > 0) {
                    const double p = cameBy(n, n.late);
                    options.push_back(p * waited + (1 - p) * childValue(index, n.atOnce + 1, best));
                }
            }
            return up ? *std::max_element(options.begin(), options.end())
                      : *std::min_element(options.begin(), options.end());
        }
        }
        return 0.0;
    }
};

class BesideTreeMaker
{
public:
    explicit BesideTreeMaker(uint32_t seed): random(seed) {}

    BesideTree make(Goal goal, Beside beside)
    {
        tree = BesideTree{};
        tree.goal = goal;
        tree.beside = beside;
        grow(0);
        write();
        return tree;
    }

private:
    int32_t draw(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); }

    size_t grow(int32_t level)
    {
        const size_t index = tree.nodes.size();
        tree.nodes.emplace_back();
        BesideNode n;
        const int32_t roll = draw(0, 99);
        if (level > 0 && (level >= 3 || roll < 25))
            n.kind = !probabilityForm(tree.goal) || draw(0, 1) == 0 ? BesideNode::goal : BesideNode::dead;
        else if (level == 0 || roll < 62)
            n.kind = BesideNode::choice;
        else
            n.kind = BesideNode::chance;
        size_t count = 0;
        if (n.kind == BesideNode::choice) {
            // Two in three choices wait; two in three of those open a late edge during the wait.
            if (draw(0, 2) != 0) {
                n.bound = draw(2, 3);
                n.late = draw(0, 2) != 0 ? draw(1, n.bound - 1) : 0;
                // Beside a late edge the environment's window ends after it begins: its edge
                // comes before x = m. With e = m it would come exactly at the invariant's end,
                // where the late edge, open and in a location whose invariant ends, is forced
                // too, and the run settles the tie (see "Where time cannot pass").
                n.early = draw(0, n.late > 0 ? n.bound - 1 : n.bound);
                n.atOnce = static_cast<size_t>(draw(n.late > 0 ? 0 : 1, 1));
                count = n.atOnce + 1 + (n.late > 0 ? 1 : 0);
            } else {
                n.atOnce = static_cast<size_t>(draw(2, 3));
                count = n.atOnce;
            }
            n.loop = draw(0, 3) == 0;
        } else if (n.kind == BesideNode::chance) {
            count = static_cast<size_t>(draw(2, 3));
            n.branchPoint = draw(0, 1) == 0;
        }
        for (size_t k = 0; k < count; ++k) {
            n.children.push_back(grow(level + 1));
            n.costs.push_back(probabilityForm(tree.goal) ? 0 : draw(0, 20));
            n.weights.push_back(n.branchPoint ? draw(1, 4) : 1);
        }
        tree.nodes[index] = std::move(n);
        return index;
    }

    void write()
    {
        std::vector<std::string> locations, branchPoints, edges;
        nameNodes(tree.nodes, &BesideNode::bound, locations, branchPoints);
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            const BesideNode& n = tree.nodes[i];
            if (n.kind == BesideNode::choice) {
                for (size_t k = 0; k < n.atOnce; ++k)
                    edges.push_back(n.name + " -> " + edgeInto(tree.nodes, n, k, "guard x <= 0; ") + "}");
                if (n.bound > 0)
                    edges.push_back(n.name + " -u-> " +
                                    edgeInto(tree.nodes, n, n.atOnce, "guard x >= " + std::to_string(n.early) + "; ") + "}");
                if (n.late > 0)
                    edges.push_back(n.name + " -> " +
                                    edgeInto(tree.nodes, n, n.atOnce + 1, "guard x >= " + std::to_string(n.late) + "; ") +
                                    "}");
                if (n.loop)
                    edges.push_back(n.name + " -> " + n.name + " { }");
            } else if (n.kind == BesideNode::chance) {
                chanceEdges(tree.nodes, i, edges);
            }
        }
        // P as the one-process trees write it; Q joins it in the system line below.
        std::string text = learning_testing::processModelText("clock x, y;\nint goal;\nint c;\n", locations, branchPoints,
                                                              tree.nodes[0].name, edges);
        text.erase(text.rfind("system P;\n"));
        switch (tree.beside) {
        case Beside::guardedLoop:
            text += "process Q() {\n    state Q0 { ; 1 };\n    init Q0;\n"
                    "    trans Q0 -> Q0 { guard y > 0; assign y = 0; };\n}\n";
            break;
        case Beside::openLoop:
            text += "process Q() {\n    state Q0 { ; 1 };\n    init Q0;\n    trans Q0 -> Q0 { };\n}\n";
            break;
        case Beside::environmentLoop:
            text += "process Q() {\n    state Q0 { y <= 1 };\n    init Q0;\n"
                    "    trans Q0 -u-> Q0 { guard y >= 1; assign y = 0; };\n}\n";
            break;
        case Beside::both:
            text += "process Q() {\n    state Q0 { y <= 1 };\n    init Q0;\n"
                    "    trans Q0 -u-> Q0 { guard y >= 1; assign y = 0; },\n"
                    "          Q0 -> Q0 { guard y > 0; assign y = 0; };\n}\n";
            break;
        }
        text += "system P, Q;\n";
        tree.text = std::move(text);
    }

    std::mt19937 random;
    BesideTree tree;
};

/** The generated two-process trees worth surveying: those where the best and the worst
 * controller differ (by 0.1 of a probability, 2 of a cost), the forms of objective and of Q in
 * turn. */
std::vector<BesideTree> besideTrees(uint32_t seed, size_t count)
{
    BesideTreeMaker maker(seed);
    std::vector<BesideTree> trees;
    while (trees.size() < count) {
        const auto goal = static_cast<Goal>(trees.size() % goal_forms);
        const auto beside = static_cast<Beside>((trees.size() / goal_forms) % beside_forms);
        BesideTree tree = maker.make(goal, beside);
        if (std::abs(tree.value(0, true) - tree.value(0, false)) >= (probabilityForm(goal) ? 0.1 : 2.0))
            trees.push_back(std::move(tree));
    }
    return trees;
}

// The oracle of the two-process trees on hand-made models, its values derived by hand.
TEST(BesideTreeOracle, ValuesOfWaitsLateEdgesAndChoices)
{
    // C0 waits (x <= 3, the environment from x >= 1 to G1, worth 1 in maxPr) with a late edge
    // from x >= 2 to D2 (0), beside a move at once to G3 (1 ... or D3).
    //   the environment has come by x = 2 with p = (2 - 1) / (3 - 1) = 1/2: late is 1/2 x 1 + 0.
    BesideTree t;
    t.goal = Goal::maxPr;
    t.nodes.resize(4);
    BesideNode& c = t.nodes[0];
    c.kind = BesideNode::choice;
    c.atOnce = 1;
    c.bound = 3;
    c.early = 1;
    c.late = 2;
    c.children = {3, 1, 2};
    c.costs = {0, 0, 0};
    t.nodes[1].kind = BesideNode::goal;
    t.nodes[2].kind = BesideNode::dead;
    t.nodes[3].kind = BesideNode::dead;
    EXPECT_DOUBLE_EQ(t.value(0, true), 1);      // wait throughout
    EXPECT_DOUBLE_EQ(t.value(0, false), 0);     // at once to D3
    t.goal = Goal::minPr;
    EXPECT_DOUBLE_EQ(t.value(0, true), 0);      // at once
    t.nodes[3].kind = BesideNode::goal;         // now at once is 1, waiting 1, late 1/2
    EXPECT_DOUBLE_EQ(t.value(0, true), 0.5);
    // The environment's edge from x >= 2 = k: it has not come by the late edge's opening.
    c.early = 2;
    EXPECT_DOUBLE_EQ(t.value(0, true), 0);
    // ... from x >= 0: by x = 2 with p = 2/3; late is 2/3 x 1 + 1/3 x 0.
    c.early = 0;
    EXPECT_DOUBLE_EQ(t.value(0, true), 2.0 / 3);
    // Cost form, maxE: costs 5 at once, 3 + (the environment's leaf) 0, late 12; leaves 0.
    t.goal = Goal::maxE;
    c.costs = {5, 3, 12};
    // late: 2/3 x 3 + 1/3 x 12 = 6; the best of 5, 3, 6.
    EXPECT_DOUBLE_EQ(t.value(0, true), 6);
    EXPECT_DOUBLE_EQ(t.value(0, false), 3);
}

// Four of the generated two-process trees, one of each objective form and each form of Q (trees
// 0, 5, 10 and 15 of generator seed 105), learned by methods 4 and 5 under seed 1: within
// tolerance of the optimum, and never beyond it (which would mean the oracle is wrong).
TEST_F(MissSurvey, GeneratedTwoProcessTreesMethodsFourAndFive)
{
    const auto trees = besideTrees(105, 16);
    for (size_t m : {0, 5, 10, 15}) {
        const BesideTree& tree = trees[m];
        const double best = tree.value(0, true);
        load(tree.text);
        for (int method : {4, 5}) {
            SCOPED_TRACE("tree " + std::to_string(m) + " (" + goalName(tree.goal) + ", Q: " + besideName(tree.beside) +
                         "), method " + std::to_string(method) + "\n" + tree.text);
            base::RandomGenerator::setSeed(1);
            const auto strategy = learn(method, tree.goal);
            ASSERT_TRUE(strategy);
            const Measured got = measure(strategy, tree.goal);
            EXPECT_TRUE(withinTolerance(tree.goal, best, got)) << got.mean << " against " << best;
            EXPECT_FALSE(beyondOptimum(tree.goal, best, got)) << got.mean << " against " << best;
        }
    }
}

// Generated two-process trees, methods 0-5, learning seeds 1-k (VELTRA_SURVEY_SEEDS, default 3),
// VELTRA_SURVEY_MODELS models (default 40) from generator seed VELTRA_SURVEY_SEED (default 105):
// prints per method and objective form how many learned strategies lie within tolerance of the
// optimum (withinTolerance), and per form of Q. Disabled: run it with
//   learning_tests --gtest_filter='MissSurvey.*TwoProcessTrees' --gtest_also_run_disabled_tests
// With VELTRA_SURVEY_DIR, each model some method missed is written there.
TEST_F(MissSurvey, DISABLED_GeneratedTwoProcessTrees)
{
    const size_t models = learning_testing::countFromEnvironment("VELTRA_SURVEY_MODELS", 40);
    const size_t seeds = learning_testing::countFromEnvironment("VELTRA_SURVEY_SEEDS", 3);
    const char* dir = std::getenv("VELTRA_SURVEY_DIR");
    const auto trees =
        besideTrees(static_cast<uint32_t>(learning_testing::countFromEnvironment("VELTRA_SURVEY_SEED", 105)), models);
    size_t within[6][goal_forms] = {}, learned[6][goal_forms] = {};
    size_t besideWithin[6][beside_forms] = {}, besideLearned[6][beside_forms] = {};
    size_t modelsAllWithin[6] = {};
    for (size_t m = 0; m < trees.size(); ++m) {
        const BesideTree& tree = trees[m];
        const double best = tree.value(0, true);
        load(tree.text);
        std::printf("== model %zu (%s, Q: %s), optimum %.4g, worst %.4g, %zu nodes\n", m, goalName(tree.goal),
                    besideName(tree.beside), best, tree.value(0, false), tree.nodes.size());
        const auto g = static_cast<size_t>(tree.goal);
        const auto b = static_cast<size_t>(tree.beside);
        const auto missed = surveyMethods(tree.goal, best, seeds, [&](int method, uint64_t s, const Measured* got, bool ok) {
            ++learned[method][g];
            ++besideLearned[method][b];
            if (got != nullptr) {
                EXPECT_FALSE(beyondOptimum(tree.goal, best, *got))
                    << "model " << m << ", method " << method << ", seed " << s << ": " << got->mean << " beyond " << best
                    << "\n"
                    << tree.text;
            }
            within[method][g] += ok ? 1 : 0;
            besideWithin[method][b] += ok ? 1 : 0;
            return std::string(ok ? "" : "[miss]");
        });
        bool written = false;
        for (int method = 0; method < method_count; ++method) {
            modelsAllWithin[method] += missed[method] ? 0 : 1;
            if (missed[method] && dir != nullptr && !written) {
                std::ofstream(std::string(dir) + "/beside" + std::to_string(m) + ".txt")
                    << "// " << goalName(tree.goal) << " optimum " << best << "\n"
                    << tree.text;
                written = true;
            }
        }
    }
    std::printf("== %zu models; strategies within tolerance / learned per form:", trees.size());
    for (size_t g = 0; g < goal_forms; ++g)
        std::printf(" %s", goalName(static_cast<Goal>(g)));
    std::printf(" | models where every seed is within\n");
    for (int method = 0; method < 6; ++method) {
        std::printf("   method %d (%s):", method, methodNames[method]);
        for (size_t g = 0; g < goal_forms; ++g)
            std::printf(" %zu/%zu", within[method][g], learned[method][g]);
        std::printf(" | %zu/%zu\n", modelsAllWithin[method], trees.size());
    }
    std::printf("== per form of Q:");
    for (size_t b = 0; b < beside_forms; ++b)
        std::printf(" [%s]", besideName(static_cast<Beside>(b)));
    std::printf("\n");
    for (int method = 0; method < 6; ++method) {
        std::printf("   method %d:", method);
        for (size_t b = 0; b < beside_forms; ++b)
            std::printf(" %zu/%zu", besideWithin[method][b], besideLearned[method][b]);
        std::printf("\n");
    }
}


/** A model of tests/models/learning that the survey found outside the shapes of docs/learning.md, with
 * its exact optimum (derived in the file). */
struct ShapeModel
{
    const char* file;
    Goal goal;
    double optimum;
};

const ShapeModel shapeModels[] = {
    {"mean_one_gamble.xml", Goal::maxE, 15.0},
    {"two_moves_three_edges.xml", Goal::maxE, 20.0},
    {"moves_in_a_row.xml", Goal::minE, 14.0},
    {"later_choice_or_gamble.xml", Goal::maxPr, 1.0},
};

std::string modelFile(const std::string& name)
{
    const char* data = std::getenv("VELTRA_TEST_DATA");
    EXPECT_NE(data, nullptr) << "VELTRA_TEST_DATA names the tests folder";
    std::ifstream in(std::string(data != nullptr ? data : "tests") + "/models/learning/" + name);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Methods 4 and 5 value each action by the mean of the runs that took it and reach the optimum
// of each shape (seeds 1-3, the default budgets). The estimate of 2000 runs lies within four
// standard errors of the optimum (the deterministic models give it exactly). Methods 0-3 are
// left to DISABLED_ShapeModelsSeedsOneToSix below, which prints what they reach.
TEST_F(MissSurvey, ShapesOutsideTheNamedOnes)
{
    for (const ShapeModel& shape : shapeModels) {
        loadXml(modelFile(shape.file));
        if (!system)
            continue;
        for (int method : {4, 5}) {
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(std::string(shape.file) + ", method " + std::to_string(method) + ", seed " +
                             std::to_string(seed));
                base::RandomGenerator::setSeed(seed);
                const auto strategy = learn(method, shape.goal);
                ASSERT_TRUE(strategy);
                const Measured got = measure(strategy, shape.goal);
                EXPECT_NEAR(got.mean, shape.optimum, 4 * got.error + 1e-9);
            }
        }
    }
}

// One model the survey wrote (VELTRA_SURVEY_FILE, its first line "// maxE optimum 12 ..."),
// methods 0-5, seeds 1-6, printed.
TEST_F(MissSurvey, DISABLED_OneWrittenModel)
{
    const char* path = std::getenv("VELTRA_SURVEY_FILE");
    if (path == nullptr)
        GTEST_SKIP() << "VELTRA_SURVEY_FILE names no model";
    std::ifstream in(path);
    std::string slashes, goalText, word;
    double optimum = 0;
    in >> slashes >> goalText >> word >> optimum;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Goal goal = Goal::maxE;
    for (size_t g = 0; g < goal_forms; ++g)
        if (goalText == goalName(static_cast<Goal>(g)))
            goal = static_cast<Goal>(g);
    load(text.substr(text.find("clock")));
    std::printf("== %s (%s), optimum %g\n", path, goalName(goal), optimum);
    for (int method = 0; method < 6; ++method) {
        std::printf("   method %d:", method);
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            base::RandomGenerator::setSeed(seed);
            const auto strategy = learn(method, goal);
            const Measured got = strategy ? measure(strategy, goal) : Measured{};
            std::printf(" %.4g(%.2g)", got.mean, got.error);
        }
        std::printf("\n");
    }
}

// The same models with more seeds, methods 0-5, printed (by hand, as the survey above).
TEST_F(MissSurvey, DISABLED_ShapeModelsSeedsOneToSix)
{
    for (const ShapeModel& shape : shapeModels) {
        loadXml(modelFile(shape.file));
        if (!system)
            continue;
        std::printf("== %s (%s), optimum %g\n", shape.file, goalName(shape.goal), shape.optimum);
        for (int method = 0; method < 6; ++method) {
            std::printf("   method %d:", method);
            for (uint64_t seed = 1; seed <= 6; ++seed) {
                base::RandomGenerator::setSeed(seed);
                const auto strategy = learn(method, shape.goal);
                if (!strategy) {
                    std::printf(" none");
                    continue;
                }
                const Measured got = measure(strategy, shape.goal);
                std::printf(" %.4g(%.2g)", got.mean, got.error);
            }
            std::printf("\n");
        }
    }
}

}  // namespace miss_survey_test
