// The successor stages: clock guards in edge order, strategy restriction,
// target locations and updates (sender first), the store flag by level, the
// record source, the end-of-batch null item, the blocking stage's extra
// condition and the filter by transition. Every rejected state goes back to
// the pool (counted through the System's pool).

#include "pipeline/stages/successor_filter.h"

#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/strategy_interface.h"
#include "pipeline/stages/stages_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using model_testing::Collector;

/** A strategy that records what it is asked and cuts successors to x <= limit. */
class FakeStrategy : public StrategyInterface
{
public:
    void delay(SymbolicState& state) override
    {
        ++delays;
        state.zone.up();
        state.zone.constrain(clock, 0, dbm::boundLe(limit));
    }
    bool restrictSuccessor(SymbolicState& state, Transition transition) override
    {
        ++restricts;
        asked = transition;
        state.zone.constrain(clock, 0, dbm::boundLe(limit));
        return allow && !state.zone.isEmpty();
    }
    bool isZoneStable() const override
    {
        ++stabilityQuestions;
        return stable;
    }

    uint32_t clock = 0;
    int32_t limit = 1000;
    bool allow = true;
    bool stable = true;
    int delays = 0, restricts = 0;
    mutable int stabilityQuestions = 0;
    Transition asked;
};

// P: p0 is the initial location and the only loop head of P (p1 -> p0 closes the cycles); pc
// is committed.
// Q: q0 is a loop head. The sender resets y and sets n := 1; the receivers read n.
const char* successor_model_text = R"(
clock x, y;
int[0,3] n;
chan c;
process P() {
    state p0, p1, pc;
    commit pc;
    init p0;
    trans p0 -> p1 { guard x >= 2; sync c!; assign n = 1, y = 0; },
          p1 -> p0 { },
          p0 -> pc { guard n == 0; },
          pc -> p1 { },
          p1 -> p0 { assign n = n + 5; };
}
process Q() {
    state q0, q1;
    init q0;
    trans q0 -> q1 { guard x <= 1; sync c?; assign n = n + 1; },
          q0 -> q1 { guard x >= 3; sync c?; assign n = 2 * n; },
          q1 -> q0 { };
}
system P, Q;
)";

class SuccessorFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::loadModel(successor_model_text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        strategy.clock = model_testing::clockIndex(*system, "x");
    }

    Edge* edge(const std::string& process, const std::string& source, size_t nth = 0)
    {
        for (const auto& e : system->getProcess(process)->edges)
            if (e->source->name == source && nth-- == 0)
                return e.get();
        ADD_FAILURE() << process << "." << source;
        return nullptr;
    }

    /** Puts {state, edges} into the stage; the edges array lives in the fixture. */
    bool put(pipeline::Sink<Successor>& stage, SymbolicState* state, std::vector<Edge*> edges,
             std::shared_ptr<Expression> constraint = {})
    {
        transition = std::move(edges);
        transition.push_back(nullptr);
        Successor item(state, Transition(transition.data()), std::move(constraint));
        return stage.put(&item);
    }

    /** A state at the locations with every clock within [low, high]. */
    SymbolicState* at(const std::string& p, const std::string& q, int32_t low = 0, int32_t high = 5)
    {
        return model_testing::stateAt(*system, {p, q}, low, high);
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::vector<Edge*> transition;
    Collector collector;
    FakeStrategy strategy;
};

TEST_F(SuccessorFilterTest, TheNullItemEndsABatchAndNothingGoesDownstream)
{
    SuccessorFilter plain;
    BlockingSuccessorFilter blocking;
    FilterSuccessorByTransition byTransition;
    struct Case
    {
        const char* name;
        pipeline::AbstractFilter<Successor, Successor>* stage;
        bool answer;
    };
    const Case cases[] = {{"successor", &plain, true}, {"blocking", &blocking, true}, {"by transition", &byTransition, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.stage->connect(&collector);
        EXPECT_EQ(c.stage->put(nullptr), c.answer);
        EXPECT_TRUE(collector.items.empty());
        EXPECT_EQ(collector.nulls, 0);
    }
}

TEST_F(SuccessorFilterTest, GuardsTargetsAndUpdatesInTransitionOrder)
{
    SuccessorFilter stage;
    stage.connect(&collector);
    // Sender x >= 2 then receiver x >= 3 on 0 <= x <= 5: the successor has 3 <= x <= 5,
    // y reset, both processes moved, n = 2 * 1 (the sender's update runs first).
    ASSERT_TRUE(put(stage, at("p0", "q0"), {edge("P", "p0"), edge("Q", "q0", 1)}));
    ASSERT_EQ(collector.items.size(), 1u);
    const SymbolicState& s = *collector.items[0].state;
    EXPECT_EQ(s.getLocation(0)->name, "p1");
    EXPECT_EQ(s.getLocation(1)->name, "q1");
    EXPECT_EQ(s.intValues[0], 2);
    EXPECT_EQ(model_testing::zoneText(s), "x>=3 and x<=5 and x-y<=5 and y<=0 and y-x<=-3");
}

TEST_F(SuccessorFilterTest, AGuardLeftUnsatisfiableByAnEarlierGuardDropsTheState)
{
    SuccessorFilter stage;
    stage.connect(&collector);
    // x >= 2 narrows the zone; the receiver's x <= 1 then empties it.
    SymbolicState* s = at("p0", "q0");
    const size_t pooled = system->statePool.size();
    EXPECT_FALSE(put(stage, s, {edge("P", "p0"), edge("Q", "q0", 0)}));
    EXPECT_TRUE(collector.items.empty());
    EXPECT_EQ(system->statePool.size(), pooled + 1);
}

TEST_F(SuccessorFilterTest, TheEmptyTransitionRunsTheUpdateHooksAndCountsAsALoopHead)
{
    system->addDepthCounter();
    const auto& depth = system->findVariable("#depth");
    ASSERT_TRUE(depth);
    SuccessorFilter stage;
    uint8_t level = 2;
    stage.setProperty(pipeline::key::SPACEOPT, &level);
    stage.setProperty(pipeline::key::STRATEGY, &strategy);
    stage.connect(&collector);
    SymbolicState* s = at("p1", "q1");
    s->storeFlag = 0;
    SymbolicEvalContext before(s);
    const int32_t depthBefore = depth->getValue(before, 0);
    ASSERT_TRUE(put(stage, s, {}));
    ASSERT_EQ(collector.items.size(), 1u);
    SymbolicEvalContext after(s);
    EXPECT_EQ(depth->getValue(after, 0), depthBefore + 1);
    EXPECT_EQ(s->getLocation(0)->name, "p1");
    EXPECT_EQ(s->storeFlag, 1);
    EXPECT_EQ(strategy.restricts, 1); // the empty transition is controllable
}

TEST_F(SuccessorFilterTest, TheStoreFlagFollowsTheSpaceOptimisationLevel)
{
    struct Case
    {
        const char* name;
        int level; // -1: never set
        const char* p;
        const char* q;
        std::vector<std::pair<const char*, const char*>> edges; // process, source
        int32_t flag;
    };
    // Into the committed pc (no loop head), into the loop head p0, out of pc into p1.
    const Case cases[] = {
        {"committed target, level 0", 0, "p0", "q1", {{"P", "p0"}}, 1},
        {"committed target, level 1", 1, "p0", "q1", {{"P", "p0"}}, 0},
        {"committed target, level unset", -1, "p0", "q1", {{"P", "p0"}}, 0},
        {"committed target, level 2", 2, "p0", "q1", {{"P", "p0"}}, 0},
        {"committed target, level 3", 3, "p0", "q1", {{"P", "p0"}}, 0},
        {"loop head target, level 0", 0, "p1", "q1", {{"P", "p1"}}, 1},
        {"loop head target, level 1", 1, "p1", "q1", {{"P", "p1"}}, 1},
        {"loop head target, level 2", 2, "p1", "q1", {{"P", "p1"}}, 1},
        {"loop head target, level 3", 3, "p1", "q1", {{"P", "p1"}}, 0},
        {"loop head target, level 9", 9, "p1", "q1", {{"P", "p1"}}, 1},
        {"plain target, level 1", 1, "pc", "q1", {{"P", "pc"}}, 1},
        {"plain target, level 2", 2, "pc", "q1", {{"P", "pc"}}, 0},
        {"plain target, level 9", 9, "pc", "q1", {{"P", "pc"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SuccessorFilter stage;
        uint8_t level = static_cast<uint8_t>(c.level);
        if (c.level >= 0)
            stage.setProperty(pipeline::key::SPACEOPT, &level);
        stage.connect(&collector);
        std::vector<Edge*> edges;
        for (const auto& [process, source] : c.edges)
            edges.push_back(source == std::string("p0") ? edge(process, source, 1) : edge(process, source));
        SymbolicState* s = at(c.p, c.q);
        s->storeFlag = 7;
        collector.clear();
        ASSERT_TRUE(put(stage, s, edges));
        ASSERT_EQ(collector.items.size(), 1u);
        EXPECT_EQ(s->storeFlag, c.flag);
    }
}

TEST_F(SuccessorFilterTest, StrategiesAreCheckedAndAskedForControllableTransitionsOnly)
{
    SuccessorFilter stage;
    stage.connect(&collector);

    // A strategy that is not zone stable is refused when set.
    strategy.stable = false;
    try {
        stage.setProperty(pipeline::key::STRATEGY, &strategy);
        ADD_FAILURE() << "accepted";
    } catch (const UnstableZoneStrategyUnsupported& e) {
        EXPECT_STREQ(e.what(), "$Modelchecking_zone_unstable_strategy_unsupported");
    }
    // Null clears without asking anything.
    const int questions = strategy.stabilityQuestions;
    stage.setProperty(pipeline::key::STRATEGY, nullptr);
    EXPECT_EQ(strategy.stabilityQuestions, questions);
    EXPECT_EQ(stage.getStrategy(), nullptr);

    strategy.stable = true;
    stage.setProperty(pipeline::key::STRATEGY, &strategy);
    Edge* send = edge("P", "p0");
    Edge* receive = edge("Q", "q0", 1);

    // One uncontrollable edge: the strategy is not asked.
    send->controllable = true;
    receive->controllable = false;
    ASSERT_TRUE(put(stage, at("p0", "q0"), {send, receive}));
    EXPECT_EQ(strategy.restricts, 0);

    // Both controllable: asked with the transition; its restriction shows in the zone.
    receive->controllable = true;
    strategy.limit = 4;
    collector.clear();
    ASSERT_TRUE(put(stage, at("p0", "q0"), {send, receive}));
    EXPECT_EQ(strategy.restricts, 1);
    EXPECT_EQ(strategy.asked.data(), transition.data());
    EXPECT_EQ(model_testing::zoneText(*collector.items.at(0).state), "x>=3 and x<=4 and x-y<=4 and y<=0 and y-x<=-3");

    // A refusal drops the state.
    strategy.allow = false;
    collector.clear();
    SymbolicState* s = at("p0", "q0");
    const size_t pooled = system->statePool.size();
    EXPECT_FALSE(put(stage, s, {send, receive}));
    EXPECT_TRUE(collector.items.empty());
    EXPECT_EQ(system->statePool.size(), pooled + 1);
}

TEST_F(SuccessorFilterTest, TheRecordSourceShowsTheGuardedSourceBeforeTheUpdates)
{
    SuccessorFilter stage;
    SymbolicState* record = system->newSymbolicState();
    stage.setProperty(pipeline::key::RECORD_SOURCE, record);
    stage.connect(&collector);
    ASSERT_TRUE(put(stage, at("p0", "q0"), {edge("P", "p0"), edge("Q", "q0", 1)}));
    EXPECT_EQ(record->getLocation(0)->name, "p0");
    EXPECT_EQ(record->getLocation(1)->name, "q0");
    EXPECT_EQ(record->intValues[0], 0);
    EXPECT_EQ(model_testing::zoneText(*record), "x>=3 and y>=3 and x<=5 and x-y<=0 and y<=5 and y-x<=0");

    // A false guard leaves the record source untouched.
    const std::string recorded = model_testing::zoneText(*record);
    EXPECT_FALSE(put(stage, at("p0", "q0", 0, 1), {edge("P", "p0"), edge("Q", "q0", 1)}));
    EXPECT_EQ(model_testing::zoneText(*record), recorded);
    record->release();
}

TEST_F(SuccessorFilterTest, AnUpdateThatFailsReturnsTheStateToThePool)
{
    SuccessorFilter stage;
    stage.connect(&collector);
    SymbolicState* s = at("p1", "q1");
    const size_t pooled = system->statePool.size();
    EXPECT_THROW(put(stage, s, {edge("P", "p1", 1)}), CannotEvaluateExpression); // n = 0 + 5 > 3
    EXPECT_TRUE(collector.items.empty());
    EXPECT_EQ(system->statePool.size(), pooled + 1);
}

TEST_F(SuccessorFilterTest, TheBlockingStageEvaluatesTheExtraConditionFirst)
{
    BlockingSuccessorFilter stage;
    stage.connect(&collector);
    struct Case
    {
        const char* name;
        std::shared_ptr<Expression> constraint;
        bool passes;
    };
    const Case cases[] = {{"no condition", nullptr, true},
                          {"condition holds", std::make_shared<Constant>(1), true},
                          {"condition fails", std::make_shared<Constant>(0), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        collector.clear();
        SymbolicState* s = at("p0", "q0");
        const size_t pooled = system->statePool.size();
        EXPECT_EQ(put(stage, s, {edge("P", "p0"), edge("Q", "q0", 1)}, c.constraint), c.passes);
        EXPECT_EQ(collector.items.size(), c.passes ? 1u : 0u);
        // A stopped state goes back to the pool like every other stopped item.
        EXPECT_EQ(system->statePool.size(), pooled + (c.passes ? 0 : 1));
    }
}

TEST_F(SuccessorFilterTest, TheFilterByTransitionPassesOnlyTheWantedTransition)
{
    FilterSuccessorByTransition stage;
    stage.connect(&collector);
    Edge* wanted[] = {edge("P", "p0"), edge("Q", "q0", 1), nullptr};
    stage.wanted = Transition::intern(wanted);

    EXPECT_TRUE(put(stage, at("p0", "q0"), {edge("P", "p0"), edge("Q", "q0", 1)})); // equal, not the same array
    EXPECT_EQ(collector.items.size(), 1u);

    for (const auto& other : {std::vector<Edge*>{edge("P", "p0"), edge("Q", "q0", 0)},
                              std::vector<Edge*>{edge("P", "p0")}, std::vector<Edge*>{}}) {
        SCOPED_TRACE(other.size());
        SymbolicState* s = at("p0", "q0");
        const size_t pooled = system->statePool.size();
        EXPECT_FALSE(put(stage, s, other));
        EXPECT_EQ(system->statePool.size(), pooled + 1);
    }
    EXPECT_EQ(collector.items.size(), 1u);
}

} // namespace
