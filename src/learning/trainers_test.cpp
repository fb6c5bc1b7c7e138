// The trainers: which steps of a run they record, the values the filter
// trainers offer their filters, the chained samples of the SMC trainer with its
// indifference statistics and exploration schedule, the split trees, and what
// the library learners learn from the chain. Runs are made by hand: the test
// sets the run strategy's decision and announces transitions in states it
// builds. Expected values are derived by hand in the comments.

#include "learning/trainers.h"

#include "learning/learned_strategy_test_util.h"
#include "learning/learning_strategy.h"
#include "model/network/edge.h"
#include "model/state/concrete_state.h"
#include "simulation/run_loop.h"
#include "simulation/statistical_parameters.h"
#include "simulation/trace_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace learning_testing;

constexpr uint64_t trainersLargest = std::numeric_limits<uint64_t>::max();

// P in A (time may pass up to x = 5) has two controllable edges (to B, to C) and an
// uncontrollable one (to D), so its candidates are B, C and waiting. Q's edge is
// uncontrollable; it only serves as the second edge of a joint transition. Q's controllable
// edge is never enabled in the tests' states (i >= 0); it stands for an edge of another process.
const char* const trainers_model_text =
    "clock x;\nint i;\nchan c;\n"
    "process P() {\n state A { x <= 5 }, B, C, D;\n init A;\n"
    " trans A -> B { guard i >= 0; }, A -> C { guard i >= 0; }, A -u-> D { guard i >= 0; },"
    " B -> A { guard i >= 0; };\n}\n"
    "process Q() {\n state q, q1;\n init q;\n trans q -u-> q1 { sync c?; }, q -> q1 { guard i < 0; };\n}\n"
    "system P, Q;\n";

/** One sample operation the strategy received. */
struct Received
{
    std::vector<double> key, nextKey, point, nextPoint;
    bool listGiven = false;
    std::vector<uint64_t> actions;
    double value = 0, mean = 0;
    uint64_t action = 0, extra = 0;
    std::vector<uint64_t> returnActions;
};

std::vector<double> valuesOf(const StateKey& key)
{
    return key.length == 0 ? std::vector<double>{} : std::vector<double>(key.values.get(), key.values.get() + key.length);
}

/** A learned strategy that records what the trainers give it. */
class RecordingStrategy : public AbstractLearningStrategy
{
public:
    RecordingStrategy(const System* system, bool qLearning):
        AbstractLearningStrategy(system, nullptr, false), qLearning(qLearning)
    {}

    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    void swap(AbstractLearningStrategy&) override {}
    void forget() override { ++forgets; }
    std::unique_ptr<AbstractLearningStrategy> copy() const override { return nullptr; }
    void addSample(const StateKey& key, const StateKey& nextKey, const double* point, size_t pointCount,
                   const double* nextPoint, const uint64_t* actions, size_t actionCount, double value, double mean,
                   uint64_t action, uint64_t extra, const LearningOptions&, vostrel::action_span_t returnActions = {}) override
    {
        samples.push_back(make(key, nextKey, point, pointCount, nextPoint, actions, actionCount, value, mean, action,
                               extra));
        samples.back().returnActions.assign(returnActions.keys, returnActions.keys + returnActions.count);
    }
    void addOnlineSample(const StateKey& key, const StateKey& nextKey, const double* point, size_t pointCount,
                         const double* nextPoint, const uint64_t* actions, size_t actionCount, double value,
                         double mean, uint64_t action, uint64_t extra, const LearningOptions&) override
    {
        online.push_back(make(key, nextKey, point, pointCount, nextPoint, actions, actionCount, value, mean, action,
                              extra));
    }
    void updateDistribution() override { ++refits; }
    void updateDistribution(const StateKey& key, FilterBase& filter) override
    {
        refitted.emplace_back(valuesOf(key), filter.samples());
    }
    void* at(const StateKey&) override { return nullptr; }
    bool isQLearning() const override { return qLearning; }
    double evaluate(ActionCandidates&, ConcreteState&, double) override
    {
        return std::numeric_limits<double>::quiet_NaN();
    }

    static Received make(const StateKey& key, const StateKey& nextKey, const double* point, size_t pointCount,
                         const double* nextPoint, const uint64_t* actions, size_t actionCount, double value,
                         double mean, uint64_t action, uint64_t extra)
    {
        Received r;
        r.key = valuesOf(key);
        r.nextKey = valuesOf(nextKey);
        r.point.assign(point, point + pointCount);
        if (nextPoint != nullptr)
            r.nextPoint.assign(nextPoint, nextPoint + pointCount);
        r.listGiven = actions != nullptr;
        if (actions != nullptr)
            r.actions.assign(actions, actions + actionCount);
        r.value = value;
        r.mean = mean;
        r.action = action;
        r.extra = extra;
        return r;
    }

    bool qLearning = false;
    std::vector<Received> samples, online;
    std::vector<std::pair<std::vector<double>, std::vector<FilterSample>>> refitted;
    int refits = 0;
    int forgets = 0;
};

std::vector<double> sampleValues(const std::vector<FilterSample>& samples)
{
    std::vector<double> out;
    for (const FilterSample& s : samples)
        out.push_back(s.value);
    return out;
}

class TrainerTest : public ModelFixture
{
protected:
    void SetUp() override
    {
        load(trainers_model_text);
        toB = edge("P", "A", "B");
        toC = edge("P", "A", "C");
        toD = edge("P", "A", "D");
        qEdge = edge("Q", "q", "q1");
        for (const auto& e : system->getProcess("Q")->edges)
            if (e->controllable)
                qControllable = e.get();
    }

    /** Variables i (state) and x (point, when wanted) on the strategy. */
    void describe(AbstractLearningStrategy& s, bool points = true) const
    {
        s.setStateVariables({variable("i")}, {"i"});
        if (points)
            s.setPointVariables({variable("x")}, {"x"});
        else
            s.setPointVariables({}, {});
    }

    /** The state with i and x, at `#time` now. */
    std::unique_ptr<ConcreteState> stateAt(int i, double x) const
    {
        auto s = ConcreteState::makeInitial(*system);
        s->clockValues()[sim_testing::clockOf(*system, "x")] = x;
        s->clockValues()[static_cast<size_t>(system->timeClock)] = now;
        s->intValues[sim_testing::intSlotOf(*system, "i")] = i;
        return s;
    }

    /** The run strategy decides `decision` (null: waiting), then the transition of `taken`
     * (and `second`, when given) is announced in the state i, x. */
    void step(Trainer& trainer, AbstractLearningStrategy& runner, const Edge* decision, Edge* taken, int i, double x,
              Edge* second = nullptr) const
    {
        runner.lastChoice = ActionCandidate{};
        runner.lastChoice.edge = decision;
        runner.noChoice = decision == nullptr;
        announce(trainer, taken, i, x, second);
    }

    /** A transition announced without any decision since the last one. */
    void announce(Trainer& trainer, Edge* taken, int i, double x, Edge* second = nullptr) const
    {
        Edge* edges[3] = {taken, second, nullptr};
        trainer.onTransition(edges, *stateAt(i, x));
    }

    void acceptRun(Trainer& trainer, double value, uint64_t expected = 0, uint64_t accepted = 0) const
    {
        trainer.acceptRun(*stateAt(0, 0), expected, accepted, value);
    }

    Edge* toB = nullptr;
    Edge* toC = nullptr;
    Edge* toD = nullptr;
    Edge* qEdge = nullptr;
    Edge* qControllable = nullptr;
    double now = 0;  ///< `#time` of the states stateAt makes
};

TrainerOptions optionsOf(int method, uint64_t filter)
{
    TrainerOptions o;
    o.learningMethod = method;
    o.filter = filter;
    return o;
}

}  // namespace

// ---- which trainer -----------------------------------------------------------------------

TEST(MakeTrainerTest, TheMethodAndTheFilterChooseTheTrainer)
{
    struct Case
    {
        int method;
        uint64_t filter;
        const char* kind;
    };
    const Case cases[] = {
        {0, 0, "heap"},  {0, 1, "sweep"},       {0, 2, "heap"},        {2, 1, "sweep"}, {3, 2, "heap"},
        {1, 0, "split heap"}, {1, 1, "split sweep"}, {1, 2, "split heap"}, {4, 1, "smc"},   {5, 0, "smc"},
        {-1, 0, "smc"},  {9, 1, "smc"},
    };
    for (const Case& c : cases) {
        const auto t = makeTrainer(optionsOf(c.method, c.filter), false);
        std::string kind = dynamic_cast<FilterTrainer<HeapFilter>*>(t.get())                 ? "heap"
                           : dynamic_cast<FilterTrainer<SweepFilter>*>(t.get())              ? "sweep"
                           : dynamic_cast<FilterTrainer<SplitFilter<HeapFilter>>*>(t.get())  ? "split heap"
                           : dynamic_cast<FilterTrainer<SplitFilter<SweepFilter>>*>(t.get()) ? "split sweep"
                           : dynamic_cast<SMCTrainer*>(t.get())                              ? "smc"
                                                                                             : "?";
        EXPECT_EQ(kind, c.kind) << c.method << " " << c.filter;
    }
    // The naive method (3) takes no point features; the others do.
    EXPECT_FALSE(dynamic_cast<FilterTrainer<HeapFilter>&>(*makeTrainer(optionsOf(3, 0), false)).usePoints);
    EXPECT_TRUE(dynamic_cast<FilterTrainer<HeapFilter>&>(*makeTrainer(optionsOf(0, 0), false)).usePoints);
}

// ---- filter trainers ---------------------------------------------------------------------

TEST_F(TrainerTest, FilterTrainersGiveEachStepTheValueOfTheirFilterKind)
{
    // One run of two steps in the state i = 0, at x = 1 and x = 3; the cost is x and the run
    // value 10. The cost still to come: 10 - 1 = 9 and 10 - 3 = 7. Heap filters hold the best
    // first (largest when maximising, smallest when minimising); a sweep filter holds the
    // arrival order, which is the last step first. --filter 2: a heap step gets the run
    // value itself, a split step 0 (no cost is read, and the base is 0).
    struct Case
    {
        int method;
        uint64_t filter;
        bool minimise;
        std::vector<double> values;
        uint64_t pointCount;
    };
    const Case cases[] = {
        {0, 0, false, {9, 7}, 1}, {0, 0, true, {7, 9}, 1},  {0, 2, false, {10, 10}, 1}, {0, 2, true, {10, 10}, 1},
        {0, 1, false, {7, 9}, 1}, {2, 1, true, {7, 9}, 1},  {3, 0, false, {9, 7}, 0},   {3, 2, false, {10, 10}, 0},
        {1, 0, false, {9, 7}, 1}, {1, 0, true, {7, 9}, 1},  {1, 2, false, {0, 0}, 1},   {1, 1, false, {7, 9}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " filter " << c.filter << " minimise "
                                        << c.minimise);
        auto trainer = makeTrainer(optionsOf(c.method, c.filter), c.minimise);
        auto strategy = make(c.method, c.minimise, {"i"}, c.method == 3 ? std::vector<std::string>{} : std::vector<std::string>{"x"});
        ASSERT_TRUE(strategy);
        trainer->setStrategy(strategy);
        trainer->setRunStrategy(strategy);
        trainer->setCost(variable("x"));
        step(*trainer, *strategy, toB, toB, 0, 1);
        step(*trainer, *strategy, toC, toC, 0, 3);
        acceptRun(*trainer, 10);

        const std::vector<FilterSample>* samples = nullptr;
        auto pick = [&](auto& t) {
            ASSERT_EQ(t.filters.size(), 1u);
            ASSERT_TRUE(t.recordedSteps().empty());
            samples = &t.filters.begin()->second->samples();
        };
        if (auto* t = dynamic_cast<FilterTrainer<HeapFilter>*>(trainer.get()))
            pick(*t);
        else if (auto* t = dynamic_cast<FilterTrainer<SweepFilter>*>(trainer.get()))
            pick(*t);
        else if (auto* t = dynamic_cast<FilterTrainer<SplitFilter<HeapFilter>>*>(trainer.get()))
            pick(*t);
        else if (auto* t = dynamic_cast<FilterTrainer<SplitFilter<SweepFilter>>*>(trainer.get()))
            pick(*t);
        ASSERT_NE(samples, nullptr);
        EXPECT_EQ(sampleValues(*samples), c.values);
        for (const FilterSample& s : *samples) {
            EXPECT_EQ(s.count, c.pointCount);
            EXPECT_TRUE(s.action == toB || s.action == toC);
        }
    }
}

TEST_F(TrainerTest, AFilterTrainerRecordsOnlyDecidedStepsWithEveryEdgeControllable)
{
    FilterTrainer<HeapFilter> trainer(optionsOf(0, 0), false);
    auto strategy = std::make_shared<RecordingStrategy>(system, false);
    describe(*strategy);
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    trainer.setCost(variable("x"));

    step(trainer, *strategy, toB, toB, 0, 1);            // recorded
    announce(trainer, toC, 0, 2);                        // no decision since the last step
    step(trainer, *strategy, toB, toB, 0, 3, qEdge);     // an uncontrollable edge in the transition
    EXPECT_EQ(strategy->lastDecision().edge, toB);       // not taken: the decision stays pending
    announce(trainer, toD, 0, 4);                        // uncontrollable
    step(trainer, *strategy, nullptr, toC, 1, 5);        // a decision to wait counts
    EXPECT_EQ(strategy->lastDecision().edge, nullptr);
    EXPECT_FALSE(strategy->noDecision());

    ASSERT_EQ(trainer.recordedSteps().size(), 2u);
    EXPECT_EQ(trainer.recordedSteps()[0].action, toB);
    EXPECT_EQ(trainer.recordedSteps()[0].cost, 1);
    EXPECT_EQ(trainer.recordedSteps()[1].action, nullptr);
    EXPECT_EQ(valuesOf(trainer.recordedSteps()[1].state), std::vector<double>{1});
    EXPECT_EQ(valuesOf(trainer.recordedSteps()[1].point), std::vector<double>{5});

    // A rejected run leaves nothing behind.
    trainer.rejectRun();
    EXPECT_TRUE(trainer.recordedSteps().empty());
    EXPECT_TRUE(trainer.filters.empty());
}

TEST_F(TrainerTest, TheHeapTrainerRefitsEachStateFromItsFinishedFilterAndStartsTheNextBatchEmpty)
{
    // Two runs (values 10 and 20, cost x) with a step in i = 0 at x = 1 and one in i = 1 at
    // x = 2. State 0 is offered 9 and 19, state 1 8 and 18; a finished heap filter keeps
    // offered / 2 = 1 sample: the best (largest), 19 at x = 1 and 18 at x = 2.
    FilterTrainer<HeapFilter> trainer(optionsOf(0, 0), false);
    auto strategy = std::make_shared<RecordingStrategy>(system, false);
    describe(*strategy);
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    trainer.setCost(variable("x"));
    for (double value : {10.0, 20.0}) {
        trainer.beginRun(*stateAt(0, 0), 0, 10);
        step(trainer, *strategy, toB, toB, 0, 1);
        step(trainer, *strategy, toC, toC, 1, 2);
        acceptRun(trainer, value);
    }
    trainer.update();
    ASSERT_EQ(strategy->refitted.size(), 2u);
    std::sort(strategy->refitted.begin(), strategy->refitted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(strategy->refitted[0].first, std::vector<double>{0});
    EXPECT_EQ(sampleValues(strategy->refitted[0].second), std::vector<double>{19});
    EXPECT_EQ(strategy->refitted[0].second[0].features[0], 1);
    EXPECT_EQ(strategy->refitted[0].second[0].action, toB);
    EXPECT_EQ(strategy->refitted[1].first, std::vector<double>{1});
    EXPECT_EQ(sampleValues(strategy->refitted[1].second), std::vector<double>{18});
    EXPECT_TRUE(trainer.filters.empty());

    // reset forgets the strategy and drops whatever was collected.
    step(trainer, *strategy, toB, toB, 0, 1);
    acceptRun(trainer, 5);
    trainer.reset();
    EXPECT_EQ(strategy->forgets, 1);
    EXPECT_TRUE(trainer.filters.empty());
}

TEST_F(TrainerTest, StepsOfOneStateShareTheirFeatureArrays)
{
    FilterTrainer<SweepFilter> trainer(optionsOf(0, 1), false);
    auto strategy = std::make_shared<RecordingStrategy>(system, false);
    describe(*strategy);
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    step(trainer, *strategy, toB, toB, 0, 1);
    step(trainer, *strategy, toC, toC, 0, 1);
    ASSERT_EQ(trainer.recordedSteps().size(), 2u);
    EXPECT_EQ(trainer.recordedSteps()[0].state.values, trainer.recordedSteps()[1].state.values);
    EXPECT_EQ(trainer.recordedSteps()[0].point.values, trainer.recordedSteps()[1].point.values);
}

TEST_F(TrainerTest, TheSplitTrainerSplitsALeafWhoseActionsSeparateAlongAFeature)
{
    // 60 runs of one step each in the state i = 0: even runs take B at x = 0.05 k (low), odd
    // runs C at x = 3 + 0.05 k (high); every value is 1 (no cost). The root leaf is offered 60
    // and keeps the 30 newest after finish (> 20), x spans far more than 0.5, and it is the
    // only candidate leaf (wanted 1), so it splits at the middle of x; its samples leave it.
    FilterTrainer<SplitFilter<HeapFilter>> trainer(optionsOf(1, 0), false);
    auto strategy = make(1, false, {"i"}, {"x"});
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    for (int k = 0; k < 60; ++k) {
        const bool low = k % 2 == 0;
        step(trainer, *strategy, low ? toB : toC, low ? toB : toC, 0, (low ? 0 : 3) + 0.05 * k);
        acceptRun(trainer, 1);
    }
    ASSERT_EQ(trainer.filters.size(), 1u);
    SplitFilter<HeapFilter>& root = *trainer.filters.begin()->second;
    EXPECT_TRUE(root.isLeaf());
    EXPECT_EQ(root.samples().size(), 60u);
    trainer.update();
    EXPECT_FALSE(root.isLeaf());
    EXPECT_TRUE(root.samples().empty());
    auto& split = dynamic_cast<LearningStrategy<SplitCloud>&>(*strategy);
    const SplitCloud& cloud = split.regressor(keyOf({0}));
    ASSERT_FALSE(cloud.isLeaf());
    EXPECT_EQ(cloud.var, 0u);
    // The kept 30 are runs 30..59: x from 1.5 (k = 30) to 5.95 (k = 59), middle 3.725.
    EXPECT_DOUBLE_EQ(cloud.bound, (5.95 - 1.5) * 0.5 + 1.5);

    // The trees persist over batches; a later sample descends to the leaf of its x.
    step(trainer, *strategy, toB, toB, 0, 0.5);
    acceptRun(trainer, 1);
    ASSERT_TRUE(root.low && root.high);
    EXPECT_EQ(root.low->samples().size(), 1u);
    EXPECT_TRUE(root.high->samples().empty());
    trainer.reset();
    EXPECT_TRUE(trainer.filters.empty());
}

// ---- SMC trainer -------------------------------------------------------------------------

TEST_F(TrainerTest, TheSmcTrainerChainsTheStepsOfAnAcceptedRunLastFirst)
{
    // Steps in i = 0, 1, 2 at x = 1, 2, 4 (cost x), run value 10.
    // Online samples while the run unfolds: 0 -> 1 with 2 - 1 = 1, 1 -> 2 with 4 - 2 = 2; at
    // the end 2 -> end with 10 - 4 = 6 (all with the mean 0 of no accepted run yet).
    // Indifference: l = 6; d = 4 - 1 = 3, 4 - 2 = 2, 0: hi 6, lo 0, spread 6 / 3 = 2; first
    // run: mean 2, count 1.
    // Chain, last first: (2, end, 6), (1, 2, 2), (0, 1, 1), all with mean 2.
    SMCTrainer trainer(optionsOf(5, 0), false);
    auto strategy = std::make_shared<RecordingStrategy>(system, false);
    describe(*strategy);
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    trainer.setCost(variable("x"));
    trainer.beginRun(*stateAt(0, 0), 0, 10);
    step(trainer, *strategy, toB, toB, 0, 1);
    step(trainer, *strategy, toC, toC, 1, 2);
    announce(trainer, toB, 1, 3);  // no decision: no step
    step(trainer, *strategy, nullptr, toB, 2, 4);
    ASSERT_EQ(trainer.recordedSteps().size(), 3u);
    acceptRun(trainer, 10);

    const uint64_t b = edgeKey(toB), c = edgeKey(toC);
    ASSERT_EQ(strategy->online.size(), 3u);
    const double onlineValues[] = {1, 2, 6};
    const std::vector<double> onlineNext[] = {{1}, {2}, {}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(strategy->online[k].value, onlineValues[k]) << k;
        EXPECT_EQ(strategy->online[k].key, std::vector<double>{static_cast<double>(k)}) << k;
        EXPECT_EQ(strategy->online[k].nextKey, onlineNext[k]) << k;
        EXPECT_EQ(strategy->online[k].mean, 0) << k;
    }
    EXPECT_DOUBLE_EQ(trainer.indifferenceMean, 2);
    EXPECT_EQ(trainer.indifferenceCount, 1);

    ASSERT_EQ(strategy->samples.size(), 3u);
    struct Expected
    {
        std::vector<double> key, nextKey, point, nextPoint;
        double value;
        uint64_t action, extra;
    };
    const Expected expected[] = {
        {{2}, {}, {4}, {}, 6, 0, b},  // the decision was to wait, the edge to B was taken
        {{1}, {2}, {2}, {4}, 2, c, c},
        {{0}, {1}, {1}, {2}, 1, b, b},
    };
    for (size_t k = 0; k < 3; ++k) {
        const Received& r = strategy->samples[k];
        EXPECT_EQ(r.key, expected[k].key) << k;
        EXPECT_EQ(r.nextKey, expected[k].nextKey) << k;
        EXPECT_EQ(r.point, expected[k].point) << k;
        EXPECT_EQ(r.nextPoint, expected[k].nextPoint) << k;
        EXPECT_EQ(r.value, expected[k].value) << k;
        EXPECT_EQ(r.mean, 2) << k;
        EXPECT_EQ(r.action, expected[k].action) << k;
        EXPECT_EQ(r.extra, expected[k].extra) << k;
        // Every method gets the actions open in the next state (B, C and waiting in A, ascending),
        // the last step none: it ends the run.
        std::vector<uint64_t> open = {0, b, c};
        std::sort(open.begin(), open.end());
        EXPECT_EQ(r.listGiven, k > 0) << k;
        EXPECT_EQ(r.actions, k > 0 ? open : std::vector<uint64_t>{}) << k;
    }
    EXPECT_TRUE(trainer.recordedSteps().empty());

    // A second run of one step at x = 1 with value 1: l = 0, d = 0, spread 0; k = min(1, 10)
    // = 1: mean 2 + (0 - 2) / 2 = 1, count 2.
    step(trainer, *strategy, toB, toB, 0, 1);
    acceptRun(trainer, 1);
    EXPECT_DOUBLE_EQ(trainer.indifferenceMean, 1);
    EXPECT_EQ(trainer.indifferenceCount, 2);
    // A rejected run gives its last step as an online sample with NaN and drops the steps.
    step(trainer, *strategy, toB, toB, 0, 1);
    trainer.rejectRun();
    EXPECT_TRUE(std::isnan(strategy->online.back().value));
    EXPECT_TRUE(trainer.recordedSteps().empty());
    // The end of a batch refits; reset forgets and restarts the indifference statistics.
    trainer.update();
    EXPECT_EQ(strategy->refits, 1);
    trainer.reset();
    EXPECT_EQ(strategy->forgets, 1);
    EXPECT_EQ(trainer.indifferenceCount, 0);
}

TEST_F(TrainerTest, TheSmcTrainerLooksOnlyAtTheFirstEdgeOfATransition)
{
    SMCTrainer trainer(optionsOf(4, 0), false);
    auto strategy = std::make_shared<RecordingStrategy>(system, false);
    describe(*strategy);
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    step(trainer, *strategy, toB, toB, 0, 1, qEdge);  // first edge controllable: recorded
    step(trainer, *strategy, toB, qEdge, 0, 1, toB);  // first edge uncontrollable: ignored
    EXPECT_EQ(trainer.recordedSteps().size(), 1u);
    // A new run drops the steps of the previous one.
    trainer.beginRun(*stateAt(0, 0), 0, 10);
    EXPECT_TRUE(trainer.recordedSteps().empty());
}

TEST_F(TrainerTest, TheExplorationScheduleFollowsTheAcceptedRuns)
{
    // expected 10: with limits 0.2 and 0.6, lo = 2 and hi = 6. The mean of the evaluation
    // count is 8 (one accepted run). Below lo: 0; at 4: 8 x (4 - 2) / (6 - 2) = 4; at 6: 8;
    // above hi: the largest value. Equal limits 0.5 (lo = hi = 5): 4 gives 0, exactly 5 the
    // 0 / 0 case (0), 6 the largest value. A run of an imitated strategy: the largest value.
    struct Case
    {
        double random, deterministic;
        uint64_t accepted;
        bool imitated;
        uint64_t threshold;
    };
    const Case cases[] = {
        {0.2, 0.6, 1, false, 0}, {0.2, 0.6, 4, false, 4}, {0.2, 0.6, 6, false, 8}, {0.2, 0.6, 7, false, trainersLargest},
        {0.5, 0.5, 4, false, 0}, {0.5, 0.5, 5, false, 0}, {0.5, 0.5, 6, false, trainersLargest},
        {0.2, 0.6, 1, true, trainersLargest},
    };
    for (const Case& c : cases) {
        TrainerOptions o = optionsOf(4, 0);
        o.randomSearchLimit = c.random;
        o.deterministicSearchLimit = c.deterministic;
        SMCTrainer trainer(o, false);
        auto strategy = std::make_shared<RecordingStrategy>(system, false);
        auto imitated = std::make_shared<RecordingStrategy>(system, false);
        describe(*strategy);
        strategy->evaluationCount = 8;
        strategy->explorationThreshold = 77;
        trainer.setStrategy(strategy);
        trainer.setRunStrategy(c.imitated ? imitated : strategy);
        step(trainer, c.imitated ? *imitated : *strategy, toB, toB, 0, 1);
        acceptRun(trainer, 5, 10, c.accepted);
        EXPECT_EQ(strategy->explorationThreshold, c.threshold)
            << c.random << " " << c.deterministic << " " << c.accepted << " " << c.imitated;
        EXPECT_EQ(trainer.explorationMean, 8);
        trainer.update();
        EXPECT_EQ(trainer.explorationCount, 0);
    }
}

TEST_F(TrainerTest, TheExplorationMeanIsTheRunningMeanOfTheEvaluationCountOverTheBatch)
{
    // Three accepted runs of one batch with evaluation counts 8, 4 and 6: the mean after each
    // is 8, (8 + 4) / 2 = 6 and (8 + 4 + 6) / 3 = 6. With limits 0.2 and 0.6 of expected 10
    // (lo 2, hi 6) and 4 accepted runs in the reset, the threshold is mean x (4 - 2) / (6 - 2),
    // half the mean: 4, 3, 3. The end of the batch starts the mean anew: a fourth run with 10
    // gives the mean 10 (threshold 5).
    TrainerOptions o = optionsOf(4, 0);
    o.randomSearchLimit = 0.2;
    o.deterministicSearchLimit = 0.6;
    SMCTrainer trainer(o, false);
    auto strategy = std::make_shared<RecordingStrategy>(system, false);
    describe(*strategy);
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    struct Run
    {
        uint64_t evaluations;
        double mean;
        double count;
        uint64_t threshold;
        bool endBatch;
    };
    const Run runs[] = {{8, 8, 1, 4, false}, {4, 6, 2, 3, false}, {6, 6, 3, 3, true}, {10, 10, 1, 5, false}};
    int k = 0;
    for (const Run& r : runs) {
        SCOPED_TRACE(k++);
        strategy->evaluationCount = r.evaluations;
        trainer.beginRun(*stateAt(0, 0), 0, 10);
        step(trainer, *strategy, toB, toB, 0, 1);
        acceptRun(trainer, 5, 10, 4);
        EXPECT_DOUBLE_EQ(trainer.explorationMean, r.mean);
        EXPECT_EQ(trainer.explorationCount, r.count);
        EXPECT_EQ(strategy->explorationThreshold, r.threshold);
        if (r.endBatch)
            trainer.update();
    }
    // A rejected run leaves the mean alone.
    strategy->evaluationCount = 100;
    step(trainer, *strategy, toB, toB, 0, 1);
    trainer.rejectRun();
    EXPECT_DOUBLE_EQ(trainer.explorationMean, 10);
}

TEST_F(TrainerTest, ChainedSamplesGiveTheQTableTheDiscountedValues)
{
    // Q-learning without point variables (a table per state). One run: B decided in i = 0 at
    // x = 1, C decided in i = 1 at x = 4 (cost x), run value 10, discount 0.99.
    // Last step first: Q(1, C) = 10 - 4 = 6 (end of the run). Then Q(0, B) = (4 - 1) + 0.99 x
    // best of state 1 over the candidates in A (B, C, waiting), which is Q(1, C) = 6:
    // 3 + 5.94 = 8.94. The candidate lists hold B, C and waiting, ascending by key.
    SMCTrainer trainer(optionsOf(4, 0), false);
    auto strategy = make(4, false, {"i"}, {});
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    trainer.setCost(variable("x"));
    step(trainer, *strategy, toB, toB, 0, 1);
    step(trainer, *strategy, toC, toC, 1, 4);
    std::vector<uint64_t> keys = {0, edgeKey(toB), edgeKey(toC)};
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(trainer.recordedSteps().size(), 2u);
    EXPECT_EQ(trainer.recordedSteps()[1].candidates, keys);
    acceptRun(trainer, 10);

    auto& table = dynamic_cast<LearningStrategy<vostrel::QLearning<vostrel::SimpleRegressor>>&>(*strategy);
    const auto* last = table.regressor(keyOf({1})).find(edgeKey(toC));
    const auto* first = table.regressor(keyOf({0})).find(edgeKey(toB));
    ASSERT_NE(last, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_DOUBLE_EQ(last->value.mean, 6);
    EXPECT_DOUBLE_EQ(first->value.mean, 3 + 0.99 * 6);
}

TEST_F(TrainerTest, ChainedSamplesGiveTheModelLearnerTheBackedUpValues)
{
    // Model learning without points. One run: B decided in i = 0 at x = 1, C in i = 1 at
    // x = 4 (cost x), run value 10, discount 0.99. State 1, C: reward 6, end of the run:
    // value 6. State 0, B: reward 3, successor state 1 seen once with best value 6:
    // 3 + 0.99 x 6 = 8.94.
    SMCTrainer trainer(optionsOf(5, 0), false);
    auto strategy = make(5, false, {"i"}, {});
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    trainer.setCost(variable("x"));
    step(trainer, *strategy, toB, toB, 0, 1);
    step(trainer, *strategy, toC, toC, 1, 4);
    acceptRun(trainer, 10);

    auto& model = dynamic_cast<LearningStrategy<vostrel::SimpleMLearning>&>(*strategy);
    const vostrel::qvar_t last = model.regressor(keyOf({1})).lookup(edgeKey(toC), nullptr, 0);
    const vostrel::qvar_t first = model.regressor(keyOf({0})).lookup(edgeKey(toB), nullptr, 0);
    EXPECT_DOUBLE_EQ(last.mean, 6);
    EXPECT_DOUBLE_EQ(first.mean, 3 + 0.99 * 6);
}

TEST_F(TrainerTest, AStepBackToAStateTheRunMovedFromAtTheSameMomentClosesACycle)
{
    // Steps as (i, decision (null is a wait), `#time`), the state being i; every run ends after
    // its last step. The chain's samples, last first, name the actions the run took from the
    // successor's state at the moment the step closes: from the moment's first step to at most
    // 1e-6 later (a cycle of moves, or of waits that end where a strictly bounded guard opens, at
    // next to no time). A step to a new i, or one after time passed, closes none.
    struct Step
    {
        int i;
        Edge* decision;
        double time;
    };
    const uint64_t b = edgeKey(toB), c = edgeKey(toC);
    using Keys = std::vector<uint64_t>;
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<Keys> returns;  ///< per sample, last step first
    } cases[] = {
        {"an edge back to its own state", {{0, toB, 0}, {0, toC, 0}}, {{}, {b}}},
        {"two moves back", {{0, toB, 0}, {1, toC, 0}, {0, toC, 0}}, {{}, {b}, {}}},
        {"a wait that let time pass", {{0, toB, 0}, {1, nullptr, 0}, {0, toC, 1}}, {{}, {}, {}}},
        {"a wait of next to no time", {{0, nullptr, 0}, {0, toB, 1e-9}, {0, toC, 1e-9}}, {{}, {0, b}, {0}}},
        {"moves on", {{0, toB, 0}, {1, toB, 0}, {2, toB, 0}}, {{}, {}, {}}},
        {"every move from there", {{0, toB, 0}, {1, toC, 0}, {0, toC, 0}, {1, toB, 0}, {0, toB, 0}},
         {{}, {b, c}, {c}, {b}, {}}},
        {"past the moment", {{0, toB, 0}, {1, toC, 5e-7}, {0, toC, 2e-6}}, {{}, {}, {}}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        SMCTrainer trainer(optionsOf(5, 0), false);
        auto strategy = std::make_shared<RecordingStrategy>(system, false);
        describe(*strategy);
        trainer.setStrategy(strategy);
        trainer.setRunStrategy(strategy);
        // Twice: what one run saw does not reach into the next.
        for (int run = 0; run < 2; ++run) {
            strategy->samples.clear();
            for (const Step& k : t.steps) {
                now = k.time;
                step(trainer, *strategy, k.decision, k.decision != nullptr ? k.decision : toB, k.i, 1);
            }
            now = 0;
            acceptRun(trainer, 1);
            ASSERT_EQ(strategy->samples.size(), t.returns.size());
            for (size_t k = 0; k < t.returns.size(); ++k)
                EXPECT_EQ(strategy->samples[k].returnActions, t.returns[k]) << run << ", sample " << k;
        }
    }
}

TEST_F(TrainerTest, ChainedSamplesValueACycleBackAsTheOtherActionsOfItsStart)
{
    // Model learning, minimising, discount 0.99, state i, point x. Each run: B decided in
    // i = 0 at x = 4, C in i = 1 at x = 0 (B reset the clock), C in i = 0 at x = 0, which ends
    // the run with value 10 (no cost). The step in i = 1 closes a cycle begun by B in i = 0 at
    // the same moment, so it is worth the best of i = 0 without B, undiscounted (going round
    // took no step). Last step first:
    //   first run:  (0, C) = 10; (1, C) = 10; (0, B) = 0.99 x 10 = 9.9;
    //   second run: (0, C) = 10; (1, C) = 10 again (through (0, B) = 9.9, discounted, it
    //               would be 0.99 x 9.9 = 9.801); (0, B) = 9.9.
    // Q-learning without points (a table) gives the same values: each target is the same, and
    // (1, C) moves towards the second run's target 10 (through (0, B), it would move half way
    // to 9.801: 9.9005).
    for (int method : {5, 4}) {
        SCOPED_TRACE(method);
        SMCTrainer trainer(optionsOf(method, 0), true);
        auto strategy = method == 5 ? make(5, true, {"i"}, {"x"}) : make(4, true, {"i"}, {});
        trainer.setStrategy(strategy);
        trainer.setRunStrategy(strategy);
        for (int run = 0; run < 2; ++run) {
            step(trainer, *strategy, toB, toB, 0, 4);
            step(trainer, *strategy, toC, toC, 1, 0);
            step(trainer, *strategy, toC, toC, 0, 0);
            acceptRun(trainer, 10);
        }
        auto valueOf = [&](int i, const Edge* e) {
            if (method == 5)
                return dynamic_cast<LearningStrategy<vostrel::MLearning>&>(*strategy)
                    .regressor(keyOf({double(i)}))
                    .lookup(edgeKey(e), nullptr, 0)
                    .mean;
            const auto* entry = dynamic_cast<LearningStrategy<vostrel::QLearning<vostrel::SimpleRegressor>>&>(*strategy)
                                    .regressor(keyOf({double(i)}))
                                    .find(edgeKey(e));
            return entry != nullptr ? entry->value.mean : -1.0;
        };
        EXPECT_DOUBLE_EQ(valueOf(0, toC), 10);
        EXPECT_DOUBLE_EQ(valueOf(1, toC), 10);
        EXPECT_DOUBLE_EQ(valueOf(0, toB), 9.9);
    }
}

namespace {

/** The value the library learner of the strategy holds for the action in the state, at the point
 * (pointCount values; none for the learners without a point); NaN when it holds none. */
double lookupIn(AbstractLearningStrategy& strategy, const StateKey& key, uint64_t action, const double* point,
                size_t pointCount)
{
    using QTree = LearningStrategy<vostrel::QLearning<vostrel::RefinementTree>>;
    using QTable = LearningStrategy<vostrel::QLearning<vostrel::SimpleRegressor>>;
    if (auto* tree = dynamic_cast<QTree*>(&strategy))
        return tree->regressor(key).lookup(action, point, pointCount).mean;
    if (auto* table = dynamic_cast<QTable*>(&strategy)) {
        const auto* entry = table->regressor(key).find(action);
        return entry != nullptr ? entry->value.mean : std::nan("");
    }
    if (auto* model = dynamic_cast<LearningStrategy<vostrel::MLearning>*>(&strategy))
        return model->regressor(key).lookup(action, point, pointCount).mean;
    if (auto* model = dynamic_cast<LearningStrategy<vostrel::SimpleMLearning>*>(&strategy))
        return model->regressor(key).lookup(action, point, pointCount).mean;
    return std::nan("");
}

}  // namespace

TEST_F(TrainerTest, AWaitIsNeverLeftOutOfAStateTheRunComesBackToAtOneMoment)
{
    // Another process's loop that changes nothing of the state (B here: i stays 0) comes back to
    // the state it left at the same moment, and the run may wait there again: a wait is never
    // left out of the state's choices (only the moves taken there are). Minimising, discount 0.99,
    // no cost; in A (i = 0) the open actions are waiting, B and C.
    //   run 1, time 0: C decided, the run ends worth 1: (0, C) = 1 (the late edge worth 1).
    //   run 2, time 2: B (the loop), then a wait, then at 2 + 1e-9 (the loop's guard opens a
    //   strict bound's margin later) a wait again, and the run ends worth 0.2. Last step first:
    //     the last wait: 0.2 (the end of the run);
    //     the wait before it comes back to A, where the run took B and waited already at that
    //     moment: A is worth its choices less B, min(wait 0.2, C 1) = 0.2, undiscounted; the wait
    //     stays 0.2 (Q-learning: the moving average of 0.2 and 0.2; model learning: reward mean
    //     0 + 0.2 / 2 (the run's end) + 1/2 x 0.2 (the return) = 0.2);
    //     B comes back to A where the run took B: min(wait 0.2, C 1) = 0.2.
    // Left out as a move, the wait made A worth C alone, 1: the wait became 0.6 (the mean of 0.2
    // and 1; model learning 0.1 + 1/2 x 1) and B 0.6, and a wait beside another process's loop
    // was worth three times what the runs got from it.
    struct Learner
    {
        int method;
        std::vector<std::string> points;
    };
    for (const Learner& l : {Learner{4, {}}, Learner{4, {"x"}}, Learner{5, {}}, Learner{5, {"x"}}}) {
        SCOPED_TRACE(std::to_string(l.method) + (l.points.empty() ? " without points" : " with points"));
        SMCTrainer trainer(optionsOf(l.method, 0), true);
        auto strategy = make(l.method, true, {"i"}, l.points);
        ASSERT_TRUE(strategy);
        trainer.setStrategy(strategy);
        trainer.setRunStrategy(strategy);
        now = 0;
        step(trainer, *strategy, toC, toC, 0, 0);
        acceptRun(trainer, 1);
        now = 2;
        step(trainer, *strategy, toB, toB, 0, 2);
        step(trainer, *strategy, nullptr, toB, 0, 2);
        now = 2 + 1e-9;
        step(trainer, *strategy, nullptr, toB, 0, 2 + 1e-9);
        acceptRun(trainer, 0.2);
        const StateKey a = keyOf({0.0});
        const double point[] = {2};
        const auto value = [&](const Edge* e) { return lookupIn(*strategy, a, edgeKey(e), point, l.points.size()); };
        EXPECT_NEAR(value(toC), 1, 1e-12);
        EXPECT_NEAR(value(nullptr), 0.2, 1e-12);
        EXPECT_NEAR(value(toB), 0.2, 1e-12);
    }
}

// ---- real runs -----------------------------------------------------------------------------

namespace {

// In A (at most one time unit) the controller takes B (i becomes 1) or C (i becomes 2);
// the run ends with the goal as soon as i is not 0.
const char* const choice_model =
    "clock x;\nint i;\n"
    "process P() {\n state A { x <= 1 }, B, C;\n init A;\n"
    " trans A -> B { assign i = 1; }, A -> C { assign i = 2; };\n}\n"
    "system P;\n";

/** Ends a run when i becomes non-zero (the goal; its value is the run value) and hands the
 * transitions to the trainer, as the learning engine's observer does. */
struct GoalObserver
{
    Trainer* trainer = nullptr;
    size_t slot = 0;
    bool reached = false;
    double value = 0;

    std::pair<bool, double> beforeDelay(const ConcreteState&, const std::vector<double>&, double d)
    {
        return {true, d};
    }
    bool afterDelay(const ConcreteState&, int64_t, double) { return true; }
    void onTransition(Edge* const* transition, const ConcreteState& state) { trainer->onTransition(transition, state); }
    bool afterTransition(const ConcreteState& state, Edge* const*)
    {
        value = state.intValues[slot];
        reached = value != 0;
        return !reached;
    }
    void reset() {}
    void finish(const ConcreteState&) {}
};

}  // namespace

TEST_F(TrainerTest, GeneratedRunsGiveEachStepTheValueOfItsRun)
{
    // The naive strategy knows nothing yet and picks B or C among equals; the step is
    // recorded in the state before the transition fires (i = 0, cost i = 0), so its value
    // is the run value: 1 after B, 2 after C.
    load(choice_model);
    Edge* b = edge("P", "A", "B");
    Edge* c = edge("P", "A", "C");
    auto trainer = makeTrainer(optionsOf(3, 0), false);
    auto strategy = make(3, false, {"i"}, {});
    trainer->setStrategy(strategy);
    trainer->setRunStrategy(strategy);
    trainer->setCost(variable("i"));
    StatisticalParameters params;
    TraceGenerator generator(*system, params);
    generator.strategy = strategy;
    GoalObserver observer;
    observer.trainer = trainer.get();
    observer.slot = sim_testing::intSlotOf(*system, "i");
    const auto initial = ConcreteState::makeInitial(*system);
    for (int run = 0; run < 20; ++run) {
        trainer->beginRun(*initial, 0, 20);
        simulation::generateRun(generator, *initial, observer);
        ASSERT_TRUE(observer.reached);
        trainer->acceptRun(*generator.runState, 0, 0, observer.value);
    }
    auto& heap = dynamic_cast<FilterTrainer<HeapFilter>&>(*trainer);
    ASSERT_EQ(heap.filters.size(), 1u);
    EXPECT_EQ(valuesOf(heap.filters.begin()->first), std::vector<double>{0});
    const auto& samples = heap.filters.begin()->second->samples();
    EXPECT_EQ(samples.size(), 20u);
    for (const FilterSample& s : samples) {
        ASSERT_TRUE(s.action == b || s.action == c);
        EXPECT_EQ(s.value, s.action == b ? 1 : 2);
        EXPECT_EQ(s.count, 0u);
    }
}

TEST_F(TrainerTest, AFilterTrainerDropsTheStepsOfARunThatNeverEnded)
{
    // A run that ended by an error was neither accepted nor rejected: its step (x = 1) must
    // not become a sample of the next run, which has one step at x = 2 (value 10 - 2 = 8).
    FilterTrainer<HeapFilter> trainer(optionsOf(0, 0), false);
    auto strategy = std::make_shared<RecordingStrategy>(system, false);
    describe(*strategy);
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    trainer.setCost(variable("x"));
    trainer.beginRun(*stateAt(0, 0), 0, 10);
    step(trainer, *strategy, toB, toB, 0, 1);
    trainer.beginRun(*stateAt(0, 0), 0, 10);
    step(trainer, *strategy, toC, toC, 0, 2);
    acceptRun(trainer, 10);
    ASSERT_EQ(trainer.filters.size(), 1u);
    EXPECT_EQ(sampleValues(trainer.filters.begin()->second->samples()), std::vector<double>{8});
    // reset drops recorded steps as well.
    step(trainer, *strategy, toB, toB, 0, 1);
    trainer.reset();
    EXPECT_TRUE(trainer.recordedSteps().empty());
}

TEST_F(TrainerTest, TheTakenEdgeCountsAsTheDecidedActionOnlyWhenItIsTheSameNamedAction)
{
    // The edge to B and Q's controllable edge carry one action name: taking Q's edge after
    // deciding B takes the decided action (extra = B). The edges to B and C carry none:
    // deciding B and taking C stays C.
    ASSERT_NE(qControllable, nullptr);
    toB->actionGroup = 8;
    qControllable->actionGroup = 8;
    SMCTrainer trainer(optionsOf(4, 0), false);
    auto strategy = std::make_shared<RecordingStrategy>(system, false);
    describe(*strategy);
    trainer.setStrategy(strategy);
    trainer.setRunStrategy(strategy);
    step(trainer, *strategy, toB, qControllable, 0, 1);
    toB->actionGroup = 0;
    step(trainer, *strategy, toB, toC, 0, 1);
    ASSERT_EQ(trainer.recordedSteps().size(), 2u);
    EXPECT_EQ(trainer.recordedSteps()[0].taken, toB);
    EXPECT_EQ(trainer.recordedSteps()[1].chosen, toB);
    EXPECT_EQ(trainer.recordedSteps()[1].taken, toC);
    qControllable->actionGroup = 0;
}

// Equal vectors share one array while the table is below its limit; past it a new vector is
// an unshared copy (still equal by value) and the table no longer grows, so that a run of
// millions of distinct states never stalls the learning in one large rehash.
TEST(FeatureVectorsTest, SharingStopsGrowingAtTheLimit)
{
    FeatureVectors vectors(3);
    const double a[] = {1, 2}, b[] = {3, 4}, c[] = {5, 6}, d[] = {7, 8};
    const StateKey first = vectors.intern(a, 2);
    EXPECT_EQ(vectors.intern(a, 2).values.get(), first.values.get());
    vectors.intern(b, 2);
    vectors.intern(c, 2);
    EXPECT_EQ(vectors.size(), 3u);
    // Past the limit: equal by value, not shared, not stored.
    const StateKey late = vectors.intern(d, 2);
    const StateKey again = vectors.intern(d, 2);
    EXPECT_TRUE(late == again);
    EXPECT_NE(late.values.get(), again.values.get());
    EXPECT_EQ(again.values[1], 8.0);
    EXPECT_EQ(vectors.size(), 3u);
    // The stored ones are still shared.
    EXPECT_EQ(vectors.intern(a, 2).values.get(), first.values.get());
}
