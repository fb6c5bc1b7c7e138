// The deadlock (time-lock) and unboundedness detectors on hand-built states of
// one clock x, delayed and constrained to their invariants as the liveness
// search hands them on. Expected answers are derived by hand per location.

#include "verifier/liveness/witness_detectors.h"

#include "dbm/constraints.h"
#include "model/errors.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stage_errors.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using reach_testing::TestModel;

const char* detectors_model_text = R"(
clock x;
process P() {
    state inv3 { x <= 3 }, early { x <= 3 }, late { x <= 3 }, far, free, ur, out;
    urgent ur;
    init free;
    trans early -> out { guard x <= 1; },
          late -> out { guard x >= 2; },
          far -> out { guard x >= 5; },
          ur -> out { guard x >= 5; },
          ur -> out { guard x <= 1; };
}
system P;
)";

struct DetectorCase
{
    const char* name;
    const char* location;
    int32_t low, high; ///< start zone: x in [low, high]
    bool delayed;      ///< the state as the search hands it on: delayed, then the invariants
    bool deadlocked;
    bool unbounded;
};

const DetectorCase detectorCases[] = {
    {"an invariant and no transition: time-lock", "inv3", 0, 0, true, true, false},
    {"a guard that ends before the invariant: the points after it are stuck", "early", 0, 0, true, true, false},
    {"a guard that the invariant leaves reachable", "late", 0, 0, true, false, false},
    {"no invariant and a guard reached by delay: time diverges", "far", 0, 0, true, false, true},
    {"no invariant and no transition: both", "free", 0, 0, true, true, true},
    {"urgent: the gap between the guards is stuck, time cannot pass", "ur", 2, 4, false, true, false},
    {"urgent: every point enables a guard", "ur", 5, 5, false, false, false},
    {"a zone that time leaves: the stuck points lie beyond it", "inv3", 0, 2, false, false, false},
};

struct FakeStrategy : public StrategyInterface
{
    /** Without keepUpTo, time passes freely; with it, the strategy keeps only the points with
     * every clock at most keepUpTo and lets no time pass (a widened zone beyond its rules). */
    void delay(SymbolicState& s) override
    {
        if (keepUpTo < 0) {
            s.delay();
            return;
        }
        for (uint32_t c = 1; c < s.zone.getDimension(); ++c)
            s.zone.constrain(c, 0, dbm::boundLe(keepUpTo));
    }
    bool restrictSuccessor(SymbolicState&, Transition) override { return allow; }
    /** allow false: a strategy whose plays never wait for ever (one that must reach a goal). */
    bool mayWaitForEver() const override { return allow; }
    bool isZoneStable() const override { return stable; }
    bool allow = true;
    bool stable = true;
    int32_t keepUpTo = -1;
};

class WitnessDetectorTest : public ::testing::Test
{
protected:
    WitnessDetectorTest()
    {
        deadlock.setProperty(pipeline::key::SYSTEM, &model.system());
        deadlock.connect(&deadlockTraces);
        deadlock.prepare();
        unbounded.setProperty(pipeline::key::SYSTEM, &model.system());
        unbounded.connect(&unboundedTraces);
        unbounded.prepare();
    }
    ~WitnessDetectorTest() override { deadlock.finish(); }

    SymbolicState* state(const DetectorCase& c)
    {
        SymbolicState* s = model.stateAt({c.location}, c.low, c.high);
        if (c.delayed) {
            s->delay();
            SymbolicEvalContext context(s);
            model.system().checkInvariants(context);
        }
        return s;
    }

    TestModel model{detectors_model_text};
    FilterConfiguration registry;
    DeadlockDetector deadlock{registry};
    UnboundednessDetector unbounded;
    reach_testing::TraceRecorder deadlockTraces, unboundedTraces;
};

TEST_F(WitnessDetectorTest, reports_match_the_hand_derived_answers)
{
    int32_t index = 0;
    for (const DetectorCase& c : detectorCases) {
        SCOPED_TRACE(c.name);
        SymbolicState* s = state(c);
        s->traceIndex = index++;
        const dbm::fed_t before = s->zone;
        deadlockTraces.traces.clear();
        unboundedTraces.traces.clear();
        Successor item(s, Transition());
        EXPECT_TRUE(deadlock.put(&item));
        EXPECT_TRUE(unbounded.put(&item));
        ASSERT_EQ(deadlockTraces.traces.size(), c.deadlocked ? 1u : 0u);
        ASSERT_EQ(unboundedTraces.traces.size(), c.unbounded ? 1u : 0u);
        for (const auto* got : {&deadlockTraces.traces, &unboundedTraces.traces})
            for (const trace_t& t : *got) {
                EXPECT_EQ(t.loopStart, s->traceIndex);
                EXPECT_EQ(t.last, s->traceIndex);
            }
        EXPECT_TRUE(reach_testing::sameZone(s->zone, before, *s)) << "the state is not changed";
        s->release();
    }
}

TEST_F(WitnessDetectorTest, one_detector_serves_many_states_in_turn)
{
    // The working federation must not carry one answer into the next test.
    for (int round = 0; round < 3; ++round)
        for (const DetectorCase& c : detectorCases) {
            SCOPED_TRACE(c.name);
            SymbolicState* s = state(c);
            EXPECT_EQ(deadlock.isDeadlocked(s), c.deadlocked);
            s->release();
        }
}

TEST_F(WitnessDetectorTest, strategies)
{
    FakeStrategy strategy;
    unbounded.setProperty(pipeline::key::STRATEGY, &strategy);
    deadlock.setProperty(pipeline::key::STRATEGY, &strategy);
    const DetectorCase& both = detectorCases[4];
    SymbolicState* s = state(both);
    Successor item(s, Transition());
    strategy.allow = false; // the strategy refuses to stay: no divergence
    unbounded.put(&item);
    EXPECT_TRUE(unboundedTraces.traces.empty());
    strategy.allow = true;
    unbounded.put(&item);
    EXPECT_EQ(unboundedTraces.traces.size(), 1u);
    deadlock.put(&item);
    EXPECT_EQ(deadlockTraces.traces.size(), 1u);
    s->release();

    // Points of the zone that the strategy's delay drops are played by no run under it: the
    // stuck points of "early" (x in (1, 3]) are no time-lock when the strategy keeps x <= 1,
    // where the guard holds; "inv3" has no edge, and the points kept are stuck.
    strategy.keepUpTo = 1;
    for (const auto& [index, stuck] : {std::pair{1, false}, std::pair{0, true}}) {
        SCOPED_TRACE(detectorCases[index].name);
        SymbolicState* widened = state(detectorCases[index]);
        EXPECT_EQ(deadlock.isDeadlocked(widened), stuck);
        widened->release();
    }
    strategy.keepUpTo = -1;

    unbounded.setProperty(pipeline::key::STRATEGY, nullptr);
    deadlock.setProperty(pipeline::key::STRATEGY, nullptr);
    strategy.stable = false;
    for (pipeline::Connectable* stage : std::initializer_list<pipeline::Connectable*>{&unbounded, &deadlock}) {
        try {
            stage->setProperty(pipeline::key::STRATEGY, &strategy);
            ADD_FAILURE() << "no error";
        } catch (const UnstableZoneStrategyUnsupported& e) {
            EXPECT_STREQ(e.what(), "$Modelchecking_zone_unstable_strategy_unsupported");
        }
    }
}

TEST(WitnessDetectorErrors, an_evaluation_error_leaves_the_test_and_every_clone_goes_back)
{
    TestModel model{R"(
clock x;
int[0,9] i = 5;
int a[2];
process P() {
    state bad { x <= 3 }, out;
    init bad;
    trans bad -> out { guard a[i] == 0; };
}
system P;
)"};
    FilterConfiguration registry;
    DeadlockDetector detector(registry);
    detector.setProperty(pipeline::key::SYSTEM, &model.system());
    detector.prepare();
    SymbolicState* s = model.stateAt({"bad"}, 0, 3);
    EXPECT_THROW(detector.isDeadlocked(s), CannotEvaluateExpression);
    // The detector works again afterwards: with a valid index every point of [0, 3] takes
    // the edge at once.
    SymbolicEvalContext context(s);
    model.system().findVariable("i")->setValue(context, 0);
    EXPECT_FALSE(detector.isDeadlocked(s));
    s->release();
    detector.finish();
}

} // namespace
