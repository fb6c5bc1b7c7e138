// Tests of the strategy-learning engine on small compiled models: batches,
// ranking per query kind, learning on a choice between a fast and a slow
// route, the A[ p U q ] and minPr run judgements, interruption, determinism.

#include "learning/kolu_smc.h"

#include "base/errors.h"
#include "base/memory_release.h"
#include "base/random_generator.h"
#include "learning/learned_strategy_test_util.h"
#include "learning/strategy_base_test_util.h"
#include "model/network/process.h"
#include "model/state/concrete_state.h"
#include "simulation/statistical_parameters.h"
#include "verifier/abstract_job.h"
#include "verifier/property_record.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "model/expr/expression.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using learning::EngineOptions;
using learning::KoluSMC;
using learning::LearningQuery;

constexpr double infinity = std::numeric_limits<double>::infinity();

// At time 0 the controller takes the fast route F (goal at time 2) or the slow route S (goal
// at time 6), or, from N, a route that never reaches the goal. The route edges after the
// choice are the environment's, so the only decision is the one in A.
const char* const routes_model = R"(
clock x;
int goal;
int bad;
process P() {
    state A { x <= 0 }, F { x <= 2 }, S { x <= 6 }, N, G;
    init A;
    trans A -> F { }, A -> S { },
          F -u-> G { guard x >= 2; assign goal = 1; },
          S -u-> G { guard x >= 6; assign goal = 1; };
}
system P;
)";

// A choice at time 0 between reaching the goal at time 2 and never reaching it.
const char* const race_model = R"(
clock x;
int goal;
process P() {
    state A { x <= 0 }, F { x <= 2 }, N, G;
    init A;
    trans A -> F { }, A -> N { },
          F -u-> G { guard x >= 2; assign goal = 1; };
}
system P;
)";

// Runs of the until judgement: from A the environment goes on along one fixed path.
//   V: bad becomes 1 at time 1, the goal at time 2 (p fails before q);
//   T: bad and the goal become 1 together at time 1 (q holds: success);
//   C: the goal at time 2, bad never.
const char* const until_model = R"(
clock x;
int goal;
int bad;
int path;
process P() {
    state A { x <= 0 }, V { x <= 1 }, V2 { x <= 2 }, T { x <= 1 }, C { x <= 2 }, G;
    init A;
    trans A -u-> V { guard path == 0; }, A -u-> T { guard path == 1; }, A -u-> C { guard path == 2; },
          V -u-> V2 { guard x >= 1; assign bad = 1; },
          V2 -u-> G { guard x >= 2; assign goal = 1; },
          T -u-> G { guard x >= 1; assign bad = 1, goal = 1; },
          C -u-> G { guard x >= 2; assign goal = 1; };
}
system P;
)";

/** A job that stops the engine at its n-th tick (never when n is 0). */
class StoppingJob : public AbstractJob
{
public:
    StoppingJob(): AbstractJob(PropertyRecord{}) {}
    void resetStatistics() override {}
    void tick() override
    {
        ++ticks;
        if (engine != nullptr && ticks == stopAt)
            engine->stop();
    }
    void error(const char*) override {}
    KoluSMC* engine = nullptr;
    int stopAt = 0;
    int ticks = 0;
};

class KoluSMCTest : public learning_testing::ModelFixture
{
protected:
    /** Small runs budgets: enough runs for the routes models, fast under the sanitizers. */
    static EngineOptions smallOptions(int method)
    {
        EngineOptions o;
        o.learningMethod = method;
        o.trainer.learningMethod = method;
        o.goodRuns = 20;
        o.totalRuns = 40;
        o.evalRuns = 20;
        o.maxIterations = 4;
        o.resetNoBetter = 2;
        o.maxImitation = 0;
        o.maxResetLearning = 3;
        return o;
    }

    /** A query over the goal variable, bounded at time 10, with P's location as the only
     * state feature. */
    LearningQuery query(int32_t kind, const char* goal = "goal")
    {
        LearningQuery q;
        q.kind = kind;
        q.goal = variable(goal);
        q.bound = 10;
        q.timeBounded = true;
        q.stateVariables = {system->processAt(0)->locationExpression};
        q.stateVariableNames = {"P.location"};
        return q;
    }

    /** Runs a whole learning; answers the verdict. */
    bool learnWith(const EngineOptions& options, LearningQuery q, std::shared_ptr<AbstractJob> job = nullptr)
    {
        engine = std::make_unique<KoluSMC>(options, params, &slot, nullptr);
        engine->setSystem(system);
        engine->setJob(std::move(job), false);
        engine->setFeedback(&feedback);
        engine->setQuery(std::move(q));
        engine->prepare();
        initial = ConcreteState::makeInitial(*system);
        return engine->learn(*initial);
    }

    /** The edge the learned strategy takes greedily in the initial state. */
    Edge* greedyChoice()
    {
        auto learned = std::dynamic_pointer_cast<AbstractLearningStrategy>(slot);
        EXPECT_TRUE(learned);
        if (!learned)
            return nullptr;
        learned->setDeterministic(true);
        auto state = ConcreteState::makeInitial(*system);
        return learned->nextMove(*state, infinity).first;
    }

    StatisticalParameters params;
    std::shared_ptr<StrategyInterface> slot;
    std::string feedback;
    std::unique_ptr<KoluSMC> engine;
    std::unique_ptr<ConcreteState> initial;
};

TEST_F(KoluSMCTest, ABatchStopsAtTheGoodRuns)
{
    // Every run reaches the goal: the batch ends after --good-runs = 3 of its 100 runs, the
    // one evaluation takes --eval-runs = 5: 8 runs in all.
    base::RandomGenerator::setSeed(5);
    load(routes_model);
    EngineOptions o = smallOptions(3);
    o.goodRuns = 3;
    o.totalRuns = 100;
    o.evalRuns = 5;
    o.maxIterations = 1;
    EXPECT_TRUE(learnWith(o, query(learning::kind_minimise)));
    EXPECT_EQ(engine->runsGenerated(), 8u);
    EXPECT_EQ(feedback, "(8 runs)\nLearning statistics for best strategy: \n\tNumber of resets: 0\n"
                        "\tNumber of iterations in last reset: 1\n\tNumber of iterations in total: 1\n\n");
}

TEST_F(KoluSMCTest, AGoalNeverReachedRestartsEveryIterationAndFindsNothing)
{
    // No run reaches the goal: every batch uses all 7 runs and restarts; after 3 resets the
    // learning ends: 21 runs, verdict false, slot untouched, statistics 0, 0 and 1.
    base::RandomGenerator::setSeed(6);
    load(routes_model);
    EngineOptions o = smallOptions(3);
    o.totalRuns = 7;
    o.maxIterations = 30;
    o.maxResetLearning = 3;
    auto sentinel = std::make_shared<strategy_base_testing::FixedValueStrategy>(system);
    slot = sentinel;
    EXPECT_FALSE(learnWith(o, query(learning::kind_maximise, "bad")));
    EXPECT_EQ(slot, sentinel);
    EXPECT_EQ(engine->bestResult().successes, 0u);
    EXPECT_EQ(feedback, "(21 runs)\nLearning statistics for best strategy: \n\tNumber of resets: 0\n"
                        "\tNumber of iterations in last reset: 0\n\tNumber of iterations in total: 1\n\n");
}

struct RouteCase
{
    const char* name;
    int method;
    int32_t kind;
    const char* expected;  ///< target of the greedy choice in A
    double value;          ///< the best evaluation value: every run ends at the route's time
};

class LearnsARoute : public KoluSMCTest, public ::testing::WithParamInterface<RouteCase>
{};

// minE of the time learns the fast route (every run of it ends at 2); maxE learns the slow
// one, whose mean 6 is ranked as -6, better than the -2 of the fast one.
const RouteCase route_cases[] = {
    {"naive_minE", 3, learning::kind_minimise, "F", 2},
    {"naive_maxE", 3, learning::kind_maximise, "S", -6},
    {"qlearning_minE", 4, learning::kind_minimise, "F", 2},
    {"qlearning_maxE", 4, learning::kind_maximise, "S", -6},
};

TEST_P(LearnsARoute, GreedyChoiceFollowsTheBetterRoute)
{
    const RouteCase& c = GetParam();
    base::RandomGenerator::setSeed(11);
    load(routes_model);
    ASSERT_TRUE(learnWith(smallOptions(c.method), query(c.kind)));
    Edge* chosen = greedyChoice();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->target->name, c.expected);
    EXPECT_EQ(engine->bestResult().successes, 20u);
    EXPECT_NEAR(engine->bestResult().value, c.value, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Routes, LearnsARoute, ::testing::ValuesIn(route_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KoluSMCTest, KindThirtySevenRanksTheLargerMeanFirst)
{
    // At equal successes a mean of 10 (value -10) beats a mean of 5 (value -5); successes
    // come first in every kind.
    load(routes_model);
    KoluSMC maximising(smallOptions(3), params, &slot, nullptr);
    maximising.setSystem(system);
    maximising.setQuery(query(learning::kind_maximise));
    EXPECT_TRUE(maximising.better({5, -10}, {5, -5}));
    EXPECT_FALSE(maximising.better({5, -5}, {5, -10}));
    EXPECT_TRUE(maximising.better({6, -1}, {5, -10}));
}

TEST_F(KoluSMCTest, TheBestStrategyComparisonBreaksTiesByValueAndKeepsExactTies)
{
    // More successes win (fewer for minPr); at equal successes the lower value wins (the
    // value of kind 37 is the negated mean); an exact tie is better neither way, so an equal
    // later evaluation never replaces the best one.
    load(routes_model);
    struct Case
    {
        const char* name;
        int32_t kind;
        bool probability;
        learning::EvaluationResult a, b;
        bool aBetter, bBetter;
    };
    const Case cases[] = {
        {"minE more successes", learning::kind_minimise, false, {6, 9}, {5, 1}, true, false},
        {"minE lower value", learning::kind_minimise, false, {5, 1}, {5, 2}, true, false},
        {"minE exact tie", learning::kind_minimise, false, {5, 2}, {5, 2}, false, false},
        {"maxE larger mean", learning::kind_maximise, false, {5, -10}, {5, -5}, true, false},
        {"maxE exact tie", learning::kind_maximise, false, {5, -5}, {5, -5}, false, false},
        {"maxPr more successes", learning::kind_maximise, true, {7, -1}, {6, -1}, true, false},
        {"minPr fewer successes", learning::kind_minimise, true, {2, 1}, {3, 1}, true, false},
        {"minPr equal successes, lower value", learning::kind_minimise, true, {3, 0.5}, {3, 1}, true, false},
        {"minPr exact tie", learning::kind_minimise, true, {3, 1}, {3, 1}, false, false},
        {"control more successes", learning::kind_control_eventually, false, {4, 3}, {3, 1}, true, false},
        {"control exact tie", learning::kind_control_eventually, false, {4, 3}, {4, 3}, false, false},
        {"nothing against nothing", learning::kind_minimise, false, {0, 0}, {0, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KoluSMC engine(smallOptions(3), params, &slot, nullptr);
        engine.setSystem(system);
        LearningQuery q = query(c.kind);
        q.probability = c.probability;
        engine.setQuery(std::move(q));
        EXPECT_EQ(engine.better(c.a, c.b), c.aBetter);
        EXPECT_EQ(engine.better(c.b, c.a), c.bBetter);
    }
}

TEST_F(KoluSMCTest, AnEqualEvaluationKeepsTheFirstBestStrategy)
{
    // Along C every run reaches the goal at time 2: every evaluation is {20, 2}, a tie with the
    // first. The best stays the one of the first iteration (iterations reported: 1, found
    // before any reset), although --reset-no-better 1 restarts after iterations 1 and 3.
    base::RandomGenerator::setSeed(4);
    std::string text = until_model;
    text.replace(text.find("int path;"), 9, "int path = 2;");
    load(text);
    EngineOptions o = smallOptions(3);
    o.maxIterations = 4;
    o.resetNoBetter = 1;
    o.maxResetLearning = 10;
    ASSERT_TRUE(learnWith(o, query(learning::kind_minimise)));
    EXPECT_EQ(engine->bestResult().successes, 20u);
    EXPECT_DOUBLE_EQ(engine->bestResult().value, 2);
    EXPECT_EQ(engine->resetCount(), 2u);
    EXPECT_EQ(engine->statistics().iterations, 1u);
    EXPECT_EQ(engine->statistics().resets, 0u);
}

struct UntilCase
{
    const char* name;
    int32_t kind;
    int path;
    bool verdict;
};

// A[ p U q ] with p = !bad: the run along V sets bad before the goal and fails; along T
// the goal arrives with bad and succeeds; along C it succeeds. A<> ignores bad.
const UntilCase until_cases[] = {
    {"until_violated_first", learning::kind_control_until, 0, false},
    {"until_goal_with_violation", learning::kind_control_until, 1, true},
    {"until_clean", learning::kind_control_until, 2, true},
    {"eventually_ignores_p", learning::kind_control_eventually, 0, true},
};

class UntilJudgement : public KoluSMCTest, public ::testing::WithParamInterface<UntilCase>
{};

TEST_P(UntilJudgement, ARunThatViolatesPBeforeTheGoalFails)
{
    const UntilCase& c = GetParam();
    base::RandomGenerator::setSeed(3);
    std::string text = until_model;
    text.replace(text.find("int path;"), 9, "int path = " + std::to_string(c.path) + ";");
    load(text);
    LearningQuery q = query(c.kind);
    q.violation = variable("bad");
    EngineOptions o = smallOptions(3);
    o.maxIterations = 1;
    o.maxResetLearning = 1;
    EXPECT_EQ(learnWith(o, std::move(q)), c.verdict);
    EXPECT_EQ(engine->bestResult().successes, c.verdict ? 20u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Until, UntilJudgement, ::testing::ValuesIn(until_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KoluSMCTest, MinPrLearnsToAvoidTheGoalAndMaxPrToReachIt)
{
    // On the race, maxPr learns the route to the goal (every evaluation run succeeds) and minPr
    // the route that never reaches it (no evaluation run succeeds). minPr learns from the runs
    // that end at the bound without the goal; ranking by most successes would keep the route
    // to the goal.
    load(race_model);
    for (int method : {3, 4}) {
        SCOPED_TRACE(method);
        base::RandomGenerator::setSeed(21);
        LearningQuery maxPr = query(learning::kind_maximise);
        maxPr.probability = true;
        ASSERT_TRUE(learnWith(smallOptions(method), maxPr));
        EXPECT_EQ(greedyChoice()->target->name, "F");
        const uint64_t maxSuccesses = engine->bestResult().successes;
        EXPECT_EQ(maxSuccesses, 20u);

        LearningQuery minPr = query(learning::kind_minimise);
        minPr.probability = true;
        ASSERT_TRUE(learnWith(smallOptions(method), minPr));
        EXPECT_EQ(greedyChoice()->target->name, "N");
        EXPECT_EQ(engine->bestResult().successes, 0u);
    }
}

TEST_F(KoluSMCTest, InterruptionEndsTheLearning)
{
    // The job stops the engine at its third tick, inside the first training run: that run
    // ends, the batch ends, no evaluation run is made and the loop ends after the iteration.
    base::RandomGenerator::setSeed(8);
    load(routes_model);
    auto job = std::make_shared<StoppingJob>();
    EngineOptions o = smallOptions(3);
    o.maxIterations = 30;
    engine = std::make_unique<KoluSMC>(o, params, &slot, nullptr);
    job->engine = engine.get();
    job->stopAt = 3;
    engine->setSystem(system);
    engine->setJob(job, false);
    engine->setFeedback(&feedback);
    engine->setQuery(query(learning::kind_minimise));
    engine->prepare();
    initial = ConcreteState::makeInitial(*system);
    engine->learn(*initial);
    EXPECT_EQ(job->ticks, 3);
    EXPECT_LE(engine->runsGenerated(), 2u);
    EXPECT_TRUE(feedback.starts_with("(" + std::to_string(engine->runsGenerated()) + " runs)\n")) << feedback;
}

TEST_F(KoluSMCTest, AnInterruptedLearningLeavesWhatItLearnedToBeFreedAside)
{
    // Q-learning learns from every accepted run as it ends. The stop comes at the 25th tick,
    // in the first batch after some runs were accepted: the batch ends, the evaluation makes
    // no run, nothing is kept (verdict false). What the strategy under training learned would
    // be freed, state by state, before the reply; it goes to a thread of its own instead and
    // the strategy the engine keeps knows no state but the empty key.
    base::RandomGenerator::setSeed(8);
    load(routes_model);
    auto job = std::make_shared<StoppingJob>();
    EngineOptions o = smallOptions(4);
    o.maxIterations = 30;
    engine = std::make_unique<KoluSMC>(o, params, &slot, nullptr);
    job->engine = engine.get();
    job->stopAt = 25;
    engine->setSystem(system);
    engine->setJob(job, false);
    engine->setQuery(query(learning::kind_minimise));
    engine->prepare();
    initial = ConcreteState::makeInitial(*system);
    EXPECT_FALSE(engine->learn(*initial));
    EXPECT_GE(engine->runsGenerated(), 5u);
    using Table = LearningStrategy<vostrel::QLearning<vostrel::SimpleRegressor>>;
    auto* learned = dynamic_cast<Table*>(engine->trainer()->strategy().get());
    ASSERT_NE(learned, nullptr);
    EXPECT_EQ(learned->stateIndex.size(), 1u);
    EXPECT_EQ(learned->regressors.size(), 1u);
    base::waitForBackgroundReleases();
}

TEST_F(KoluSMCTest, AStopBeforeTheLearningMakesNoRun)
{
    load(routes_model);
    engine = std::make_unique<KoluSMC>(smallOptions(3), params, &slot, nullptr);
    engine->setSystem(system);
    engine->setQuery(query(learning::kind_minimise));
    engine->prepare();
    engine->stop();
    initial = ConcreteState::makeInitial(*system);
    EXPECT_FALSE(engine->learn(*initial));
    EXPECT_EQ(engine->runsGenerated(), 0u);
    EXPECT_FALSE(slot);
}

TEST_F(KoluSMCTest, AFixedSeedGivesTheSameLearning)
{
    // Two learnings after the same seed make the same runs and the same strategy document.
    load(routes_model);
    std::string documents[2];
    uint64_t runs[2];
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        base::RandomGenerator::setSeed(99);
        slot.reset();
        ASSERT_TRUE(learnWith(smallOptions(4), query(learning::kind_minimise)));
        std::ostringstream out;
        slot->print(out);
        documents[i] = out.str();
        runs[i] = engine->runsGenerated();
        texts[i] = feedback;
    }
    EXPECT_EQ(documents[0], documents[1]);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(texts[0], texts[1]);
}

TEST_F(KoluSMCTest, DefaultFeaturesComeFromTheSystem)
{
    // State: P's location, then goal and bad; point: the global time and the clock x (the
    // zero reference clock, always 0, is left out).
    load(routes_model);
    LearningQuery q;
    learning::defaultFeatures(*system, q);
    EXPECT_EQ(q.stateVariableNames, (AbstractLearningStrategy::Names{"P.location", "goal", "bad"}));
    EXPECT_EQ(q.pointVariableNames, (AbstractLearningStrategy::Names{"#time", "x"}));
    EXPECT_EQ(q.stateVariables.size(), q.stateVariableNames.size());
    EXPECT_EQ(q.pointVariables.size(), q.pointVariableNames.size());
}

}  // namespace

namespace {

class ArgumentJob : public AbstractJob
{
public:
    ArgumentJob(): AbstractJob(PropertyRecord{}) {}
    void resetStatistics() override {}
    void tick() override {}
    void error(const char*) override {}
};

struct FeatureCase
{
    const char* name;
    int stateListSize;  ///< -1: not a list
    int pointListSize;  ///< -1: not a list; -2: absent
    int features;       ///< compiled features after the lists
    bool read;
};

// Lists of n and m elements need n + m features after them; a job that holds fewer (or no
// lists) leaves the query alone instead of reading past its arguments.
const FeatureCase feature_cases[] = {
    {"two_and_one", 2, 1, 3, true},
    {"one_feature_missing", 2, 1, 2, false},
    {"no_features", 1, 1, 0, false},
    {"empty_lists", 0, 0, 0, true},
    {"state_not_a_list", -1, 1, 2, false},
    {"point_list_absent", 1, -2, 1, false},
};

class FeatureArguments : public learning_testing::ModelFixture, public ::testing::WithParamInterface<FeatureCase>
{};

TEST_P(FeatureArguments, ListsAreReadOnlyWhenTheirFeaturesAreThere)
{
    const FeatureCase& c = GetParam();
    load(routes_model);
    ArgumentJob job;
    // Arguments 0 and 1 stand for the goal and the cost; the lists start at 2.
    job.addArgument(QOVA::expression_t::createConstant(0), variable("goal"));
    job.addArgument(QOVA::expression_t::createConstant(0), variable("goal"));
    auto list = [](int size) {
        if (size < 0)
            return QOVA::expression_t::createConstant(1);
        std::vector<QOVA::expression_t> operands;
        for (int i = 0; i < size; ++i)
            operands.push_back(QOVA::expression_t::createConstant(i));
        return QOVA::expression_t::createNary(QOVA::kind_t::LIST, std::move(operands));
    };
    job.addArgument(list(c.stateListSize), nullptr);
    if (c.pointListSize != -2)
        job.addArgument(list(c.pointListSize), nullptr);
    const char* names[] = {"goal", "bad", "x"};
    for (int i = 0; i < c.features; ++i)
        job.addArgument(QOVA::expression_t::createConstant(10 + i), variable(names[i]));
    LearningQuery q;
    q.stateVariableNames = {"kept"};
    EXPECT_EQ(learning::featuresFromArguments(job, 2, q), c.read);
    if (!c.read) {
        EXPECT_EQ(q.stateVariableNames, AbstractLearningStrategy::Names{"kept"});
        return;
    }
    // The names are the source expressions of the features.
    AbstractLearningStrategy::Names state, point;
    for (int i = 0; i < c.stateListSize; ++i)
        state.push_back(std::to_string(10 + i));
    for (int i = 0; i < c.pointListSize; ++i)
        point.push_back(std::to_string(10 + c.stateListSize + i));
    EXPECT_EQ(q.stateVariableNames, state);
    EXPECT_EQ(q.pointVariableNames, point);
    ASSERT_EQ(q.stateVariables.size(), state.size());
    ASSERT_EQ(q.pointVariables.size(), point.size());
    for (int i = 0; i < c.stateListSize; ++i)
        EXPECT_EQ(q.stateVariables[i], variable(names[i]));
}

INSTANTIATE_TEST_SUITE_P(Features, FeatureArguments, ::testing::ValuesIn(feature_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct ImitationCase
{
    const char* name;
    bool imitate;
    uint64_t maxImitation;
    uint64_t resets;
};

// Along C every run reaches the goal at time 2, so every evaluation gives {20, 2}: the first
// evaluation after a reset improves, the next does not, and with --reset-no-better 1 that
// restarts. Four iterations without imitation: restarts after iterations 1 and 3. During the
// imitation phase (longer than the learning here) lack of improvement restarts nothing.
// With a phase of 2 iterations, it ends after iteration 1 (no reset), iteration 2 improves
// on the fresh comparison and iteration 3 restarts: one reset.
const ImitationCase imitation_cases[] = {
    {"no_imitation", false, 10, 2},
    {"imitation_longer_than_learning", true, 10, 0},
    {"imitation_of_two_iterations", true, 2, 1},
};

class Imitation : public KoluSMCTest, public ::testing::WithParamInterface<ImitationCase>
{};

TEST_P(Imitation, NoResetForLackOfImprovementDuringTheImitationPhase)
{
    const ImitationCase& c = GetParam();
    base::RandomGenerator::setSeed(4);
    std::string text = until_model;
    text.replace(text.find("int path;"), 9, "int path = 2;");
    load(text);
    EngineOptions o = smallOptions(3);
    o.maxIterations = 4;
    o.resetNoBetter = 1;
    o.maxResetLearning = 10;
    o.maxImitation = c.maxImitation;
    engine = std::make_unique<KoluSMC>(o, params, &slot, nullptr);
    engine->setSystem(system);
    if (c.imitate) {
        std::shared_ptr<StrategyInterface> imitated = makeLearningStrategy(system, nullptr, 3, true, true);
        engine->setImitated(imitated);
    }
    engine->setQuery(query(learning::kind_minimise));
    engine->prepare();
    initial = ConcreteState::makeInitial(*system);
    EXPECT_TRUE(engine->learn(*initial));
    EXPECT_EQ(engine->resetCount(), c.resets);
}

INSTANTIATE_TEST_SUITE_P(Imitation, Imitation, ::testing::ValuesIn(imitation_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

/** A learned strategy that only notes the runs it drives (the engine's run number when a run
 * under it starts) and values every candidate alike. */
class RunNotingStrategy : public AbstractLearningStrategy
{
public:
    explicit RunNotingStrategy(const System* system): AbstractLearningStrategy(system, nullptr, false) {}

    void resetRun() override
    {
        AbstractLearningStrategy::resetRun();
        if (engine != nullptr)
            runs.push_back(engine->runsGenerated());
    }
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    void swap(AbstractLearningStrategy&) override {}
    void forget() override {}
    std::unique_ptr<AbstractLearningStrategy> copy() const override { return nullptr; }
    void addSample(const StateKey&, const StateKey&, const double*, size_t, const double*, const uint64_t*, size_t,
                   double, double, uint64_t, uint64_t, const LearningOptions&, vostrel::action_span_t = {}) override
    {}
    void updateDistribution() override {}
    void updateDistribution(const StateKey&, FilterBase&) override {}
    void* at(const StateKey&) override { return nullptr; }
    double evaluate(ActionCandidates& candidates, ConcreteState&, double) override
    {
        for (ActionCandidate& c : candidates.list)
            c.value = 0;
        return std::numeric_limits<double>::quiet_NaN();
    }

    const KoluSMC* engine = nullptr;
    std::vector<uint64_t> runs;
};

struct ImitatedRunsCase
{
    const char* name;
    uint64_t totalRuns;
    uint64_t maxImitation;
    std::vector<uint64_t> imitatedRuns;
};

// Every run of the routes model reaches the goal and --good-runs is larger than a batch, so
// every batch makes all its --total-runs training runs, then --eval-runs (3) evaluation runs
// under the learned strategy. A training run follows the imitated strategy when the runs left
// in the batch, counted before the run, are even: with 7 runs a batch, runs 2, 4 and 6
// (7 left before run 1, 6 before run 2, ...); with 6, runs 1, 3 and 5. The first batch is
// runs 1 to 7 (1 to 6), its evaluation 8 to 10 (7 to 9); a second imitated iteration starts
// at run 11 (10). After the imitation phase no run is imitated.
const ImitatedRunsCase imitated_runs_cases[] = {
    {"odd_batch_one_iteration", 7, 1, {2, 4, 6}},
    {"odd_batch_two_iterations", 7, 2, {2, 4, 6, 12, 14, 16}},
    {"even_batch_one_iteration", 6, 1, {1, 3, 5}},
    {"no_imitation_phase", 7, 0, {}},
};

class ImitatedRuns : public KoluSMCTest, public ::testing::WithParamInterface<ImitatedRunsCase>
{};

TEST_P(ImitatedRuns, EveryOtherTrainingRunOfTheImitationPhaseFollowsTheImitatedStrategy)
{
    const ImitatedRunsCase& c = GetParam();
    base::RandomGenerator::setSeed(11);
    load(routes_model);
    EngineOptions o = smallOptions(3);
    o.goodRuns = 100;
    o.totalRuns = c.totalRuns;
    o.evalRuns = 3;
    o.maxIterations = 3;
    o.resetNoBetter = 10;
    o.maxImitation = c.maxImitation;
    engine = std::make_unique<KoluSMC>(o, params, &slot, nullptr);
    engine->setSystem(system);
    auto imitated = std::make_shared<RunNotingStrategy>(system);
    imitated->setStateVariables({system->processAt(0)->locationExpression}, {"P.location"});
    imitated->setPointVariables({}, {});
    imitated->engine = engine.get();
    engine->setImitated(imitated);
    engine->setQuery(query(learning::kind_minimise));
    engine->prepare();
    initial = ConcreteState::makeInitial(*system);
    EXPECT_TRUE(engine->learn(*initial));
    EXPECT_EQ(engine->runsGenerated(), 3 * (c.totalRuns + 3));
    EXPECT_EQ(imitated->runs, c.imitatedRuns);
}

INSTANTIATE_TEST_SUITE_P(Imitation, ImitatedRuns, ::testing::ValuesIn(imitated_runs_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class KindJob : public AbstractJob
{
public:
    explicit KindJob(int32_t kind): AbstractJob(recordOf(kind)) {}
    void resetStatistics() override {}
    void tick() override {}
    void error(const char*) override {}

private:
    static PropertyRecord recordOf(int32_t kind)
    {
        PropertyRecord r;
        r.kind = kind;
        return r;
    }
};

using QueryFromJob = learning_testing::ModelFixture;

TEST_F(QueryFromJob, AnUntilControlQueryKeepsItsLeftOperandAndHasNoCostOrFeatures)
{
    load(routes_model);
    KindJob job(learning::kind_control_until);
    job.boundKind = 1;
    job.bound = 10;
    job.addArgument(QOVA::expression_t::createConstant(0), variable("bad"));
    job.addArgument(QOVA::expression_t::createConstant(0), variable("goal"));
    const LearningQuery q = learning::queryFromJob(job);
    EXPECT_EQ(q.kind, learning::kind_control_until);
    EXPECT_EQ(q.violation, variable("bad"));
    EXPECT_EQ(q.goal, variable("goal"));
    EXPECT_FALSE(q.cost);
    EXPECT_FALSE(q.boundClock);
    EXPECT_TRUE(q.timeBounded);
    EXPECT_EQ(q.bound, 10);
    EXPECT_TRUE(q.stateVariables.empty());
    EXPECT_TRUE(q.pointVariables.empty());
}

TEST_F(QueryFromJob, AClockBoundShiftsTheCostAndTheFeatures)
{
    // Bound kind 2: argument 2 is the clock, the cost is argument 3, the lists are 5 and 6
    // (argument 4 is not read), the features follow.
    load(routes_model);
    KindJob job(learning::kind_minimise);
    job.boundKind = 2;
    job.bound = 7;
    auto source = [](int i) { return QOVA::expression_t::createConstant(i); };
    job.addArgument(source(0), nullptr);
    job.addArgument(source(1), variable("goal"));
    job.addArgument(source(2), variable("x"));
    job.addArgument(source(3), variable("bad"));
    job.addArgument(source(4), nullptr);
    job.addArgument(QOVA::expression_t::createNary(QOVA::kind_t::LIST, {source(0)}), nullptr);
    job.addArgument(QOVA::expression_t::createNary(QOVA::kind_t::LIST, {source(0)}), nullptr);
    job.addArgument(source(7), variable("goal"));
    job.addArgument(source(8), variable("x"));
    const LearningQuery q = learning::queryFromJob(job);
    EXPECT_FALSE(q.violation);
    EXPECT_EQ(q.boundClock, variable("x"));
    EXPECT_EQ(q.cost, variable("bad"));
    EXPECT_EQ(q.bound, 7);
    EXPECT_EQ(q.stateVariableNames, AbstractLearningStrategy::Names{"7"});
    EXPECT_EQ(q.pointVariableNames, AbstractLearningStrategy::Names{"8"});
}

TEST_F(QueryFromJob, AStepBoundIsNotATimeBound)
{
    load(routes_model);
    KindJob job(learning::kind_maximise);
    job.boundKind = 0;
    job.bound = 5;
    job.addArgument(QOVA::expression_t::createConstant(0), nullptr);
    job.addArgument(QOVA::expression_t::createConstant(0), variable("goal"));
    const LearningQuery q = learning::queryFromJob(job);
    EXPECT_FALSE(q.timeBounded);
    EXPECT_FALSE(q.cost);
}

}  // namespace

namespace {

TEST_F(KoluSMCTest, OnlyALearnedStrategyCanBeImitated)
{
    load(routes_model);
    KoluSMC engine(smallOptions(3), params, &slot, nullptr);
    auto other = std::make_shared<strategy_base_testing::UnderStub>();
    try {
        engine.setImitated(other);
        ADD_FAILURE() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Imitation strategy type not supported");
    }
    engine.setImitated(nullptr);  // no strategy: nothing to imitate
}

}  // namespace

namespace {

TEST_F(KoluSMCTest, TheStageLearnsFromTheJobAndPutsTheVerdict)
{
    // The job's arguments: 0 (unused), the goal, and the cost at 2 (a constant: the time);
    // no feature lists, so the defaults. minE over the routes: every evaluation succeeds.
    base::RandomGenerator::setSeed(31);
    load(routes_model);
    auto job = std::make_shared<StoppingJob>();
    job->boundKind = 1;
    job->bound = 10;
    job->addArgument(QOVA::expression_t::createConstant(0), nullptr);
    job->addArgument(QOVA::expression_t::createConstant(0), variable("goal"));
    job->addArgument(QOVA::expression_t::createConstant(1), std::make_shared<Constant>(1));
    // The stopping job's record has no learning kind: the query is marked minimising.
    learning::KoluSMCStage stage(smallOptions(3), params, &slot, nullptr);
    std::vector<bool> verdicts;
    std::unique_ptr<pipeline::Sink<bool>> sink(pipeline::makeSinkAdapter<bool>([&](bool* v) {
        verdicts.push_back(*v);
        return true;
    }));
    stage.connect(sink.get());
    bool silentRuns = true;
    stage.setProperty(pipeline::key::SYSTEM, system);
    stage.setProperty(pipeline::key::SILENT, &silentRuns);
    stage.setProperty(pipeline::key::JOB, job.get());
    stage.setProperty(pipeline::key::FEEDBACK, &feedback);
    stage.setProperty(pipeline::key::STRATEGY, nullptr);
    stage.query().kind = learning::kind_minimise;
    stage.prepare();
    auto start = ConcreteState::makeInitial(*system);
    EXPECT_TRUE(stage.put(start.get()));
    stage.finish();
    EXPECT_EQ(verdicts, std::vector<bool>{true});
    EXPECT_TRUE(slot);
    EXPECT_EQ(job->ticks, 0);  // silent
    EXPECT_EQ(stage.core().bestResult().successes, 20u);
    EXPECT_TRUE(feedback.starts_with("(")) << feedback;

    // A stop before the put: no run, verdict false.
    learning::KoluSMCStage stopped(smallOptions(3), params, &slot, nullptr);
    stopped.connect(sink.get());
    stopped.setProperty(pipeline::key::SYSTEM, system);
    stopped.setProperty(pipeline::key::JOB, job.get());
    stopped.query().kind = learning::kind_minimise;
    stopped.prepare();
    stopped.setProperty(pipeline::key::STOP, const_cast<char*>("stop"));
    EXPECT_TRUE(stopped.put(start.get()));
    EXPECT_EQ(verdicts, (std::vector<bool>{true, false}));
    EXPECT_EQ(stopped.core().runsGenerated(), 0u);
}

}  // namespace
