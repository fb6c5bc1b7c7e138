// The delay stage: time passes unless a current location is committed or
// urgent or an urgent synchronisation is enabled; the invariants apply in every
// case; a successor left empty is dropped and its state pooled; a strategy
// takes over the delay. Zones are written out by hand.

#include "pipeline/stages/delay_filter.h"

#include "model/errors.h"
#include "model/strategy_interface.h"
#include "pipeline/stages/stage_errors.h"
#include "pipeline/stages/stages_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using model_testing::Collector;

// P: a { x <= 5 }, b (can send on the urgent channel u; the send has a clock guard, which
// does not count when urgency is judged), cm committed, ur urgent.
// Q: q0 can receive u when k == 0; q1 cannot.
const char* model_text = R"(
clock x;
int[0,1] k;
urgent chan u;
process P() {
    state a { x <= 5 }, b, cm, ur;
    commit cm;
    urgent ur;
    init a;
    trans a -> b { }, b -> a { guard x >= 1; sync u!; }, a -> cm { }, a -> ur { };
}
process Q() {
    state q0, q1 { x <= 9 };
    init q0;
    trans q0 -> q1 { guard k == 0; sync u?; };
}
system P, Q;
)";

class CappingStrategy : public StrategyInterface
{
public:
    void delay(SymbolicState& state) override
    {
        ++delays;
        state.zone.up();
        state.zone.constrain(clock, 0, dbm::boundLe(3));
    }
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    /** The goal x >= goalFrom (none while negative). */
    bool goalZone(SymbolicState& state) override
    {
        if (goalFrom < 0)
            return false;
        state.zone.constrain(0, clock, dbm::boundLe(-goalFrom));
        return !state.zone.isEmpty();
    }
    bool isZoneStable() const override { return stable; }
    uint32_t clock = 0;
    int delays = 0;
    int32_t goalFrom = -1;
    bool stable = true;
};

class DelayFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::loadModel(model_text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        stage.connect(&collector);
        strategy.clock = model_testing::clockIndex(*system, "x");
    }

    bool put(SymbolicState* state)
    {
        Successor item(state, Transition::empty());
        return stage.put(&item);
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    DelayFilter stage;
    Collector collector;
    CappingStrategy strategy;
};

TEST_F(DelayFilterTest, TimePassesOnlyWhereNothingIsUrgent)
{
    struct Case
    {
        const char* name;
        const char* p;
        const char* q;
        int32_t k;
        const char* zone; // after the stage, from 1 <= x <= 2
    };
    const Case cases[] = {
        {"invariant of a caps the delay", "a", "q0", 0, "x>=1 and x<=5"},
        {"invariant of q1 caps the delay", "b", "q1", 0, "x>=1 and x<=9"},
        {"urgent synchronisation enabled", "b", "q0", 0, "x>=1 and x<=2"},
        {"urgent synchronisation disabled by a data guard", "b", "q0", 1, "x>=1"},
        {"committed location", "cm", "q0", 0, "x>=1 and x<=2"},
        {"urgent location", "ur", "q1", 0, "x>=1 and x<=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        collector.clear();
        SymbolicState* s = model_testing::stateAt(*system, {c.p, c.q}, 1, 2);
        s->intValues[0] = c.k;
        ASSERT_TRUE(put(s));
        ASSERT_EQ(collector.items.size(), 1u);
        EXPECT_EQ(collector.items[0].state, s); // changed in place
        EXPECT_EQ(model_testing::zoneText(*s), c.zone);
    }
}

TEST_F(DelayFilterTest, AZoneOutsideTheInvariantIsDroppedAndPooled)
{
    for (bool urgent : {false, true}) {
        SCOPED_TRACE(urgent);
        SymbolicState* s = model_testing::stateAt(*system, {"a", urgent ? "q0" : "q1"}, 7, 8);
        const size_t pooled = system->statePool.size();
        EXPECT_FALSE(put(s));
        EXPECT_TRUE(collector.items.empty());
        EXPECT_EQ(system->statePool.size(), pooled + 1);
    }
}

TEST_F(DelayFilterTest, AStrategyTakesOverTheDelay)
{
    stage.setProperty(pipeline::key::STRATEGY, &strategy);
    SymbolicState* s = model_testing::stateAt(*system, {"b", "q1"}, 1, 2);
    ASSERT_TRUE(put(s));
    EXPECT_EQ(strategy.delays, 1);
    EXPECT_EQ(model_testing::zoneText(*s), "x>=1 and x<=3");

    // No delay at all where time may not pass, strategy or not.
    SymbolicState* committed = model_testing::stateAt(*system, {"cm", "q1"}, 1, 2);
    ASSERT_TRUE(put(committed));
    EXPECT_EQ(strategy.delays, 1);

    // Null clears the strategy.
    stage.setProperty(pipeline::key::STRATEGY, nullptr);
    EXPECT_EQ(stage.getStrategy(), nullptr);
    SymbolicState* plain = model_testing::stateAt(*system, {"b", "q1"}, 1, 2);
    ASSERT_TRUE(put(plain));
    EXPECT_EQ(strategy.delays, 1);
    EXPECT_EQ(model_testing::zoneText(*plain), "x>=1 and x<=9");
}

// A play that meets the strategy's goal while it waits goes on free of the strategy: the part
// of the zone where the goal holds (here x = 3, where the strategy stops time) comes after the
// bound state as a state of its own, marked free, that waits as the model lets it (to the
// invariant x <= 9 of q1). A free state is never handed to the strategy again.
TEST_F(DelayFilterTest, PlaysThatMeetTheGoalGoOnFreeOfTheStrategy)
{
    stage.setProperty(pipeline::key::STRATEGY, &strategy);
    strategy.goalFrom = 3;
    SymbolicState* s = model_testing::stateAt(*system, {"b", "q1"}, 1, 2);
    s->tag = 0;
    ASSERT_TRUE(put(s));
    ASSERT_EQ(collector.items.size(), 2u);
    EXPECT_EQ(collector.items[0].state, s);
    EXPECT_EQ(s->tag, 0);
    EXPECT_EQ(model_testing::zoneText(*s), "x>=1 and x<=3");
    SymbolicState* freed = collector.items[1].state;
    EXPECT_EQ(freed->tag, StrategyInterface::freeTag);
    EXPECT_EQ(model_testing::zoneText(*freed), "x>=3 and x<=9");
    EXPECT_EQ(strategy.delays, 1);

    // A free state waits as the model lets it; the strategy is not asked.
    collector.clear();
    SymbolicState* again = model_testing::stateAt(*system, {"b", "q1"}, 4, 5);
    again->tag = StrategyInterface::freeTag;
    ASSERT_TRUE(put(again));
    ASSERT_EQ(collector.items.size(), 1u);
    EXPECT_EQ(model_testing::zoneText(*again), "x>=4 and x<=9");
    EXPECT_EQ(strategy.delays, 1);

    // A bound play that never meets the goal stays one state.
    collector.clear();
    strategy.goalFrom = 4;
    SymbolicState* short_ = model_testing::stateAt(*system, {"b", "q1"}, 1, 2);
    short_->tag = 0;
    ASSERT_TRUE(put(short_));
    EXPECT_EQ(collector.items.size(), 1u);
}

TEST_F(DelayFilterTest, AStrategyThatIsNotZoneStableIsRefused)
{
    strategy.stable = false;
    EXPECT_THROW(stage.setProperty(pipeline::key::STRATEGY, &strategy), UnstableZoneStrategyUnsupported);
    int other = 0;
    stage.setProperty(pipeline::key::SILENT, &other); // other keys are ignored
}

TEST_F(DelayFilterTest, AnExceptionDownstreamLeavesTheStateWithTheDownstreamStage)
{
    auto throwing = std::unique_ptr<pipeline::Sink<Successor>>(
        pipeline::makeSinkAdapter<Successor>([](Successor* item) -> bool {
            item->state->release(); // the downstream stage owns the state
            throw std::runtime_error("down");
        }));
    stage.connect(throwing.get());
    SymbolicState* s = model_testing::stateAt(*system, {"b", "q1"}, 1, 2);
    const size_t pooled = system->statePool.size();
    EXPECT_THROW(put(s), std::runtime_error);
    EXPECT_EQ(system->statePool.size(), pooled + 1); // released once, by the sink
}

} // namespace
