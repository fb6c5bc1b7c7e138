// The deadlock (time-lock) and unboundedness detectors on hand-built states of
// one clock x, delayed and constrained to their invariants as the liveness
// search hands them on. Expected answers are derived by hand per location.

#include "verifier/liveness/witness_detectors.h"

#include "dbm/constraints.h"
#include "model/errors.h"
#include "model/strategy_interface.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/stages/stage_errors.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/deadlock.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

using reach_testing::TestModel;

const char* detectors_model_text = R"(
clock x;
process P() {
    state inv3 { x <= 3 }, early { x <= 3 }, late { x <= 3 }, far, free, ur, many { x <= 3 }, zero { x <= 0 }, out;
    urgent ur;
    init free;
    trans early -> out { guard x <= 1; },
          late -> out { guard x >= 2; },
          far -> out { guard x >= 5; },
          ur -> out { guard x >= 5; },
          ur -> out { guard x <= 1; },
          many -> zero { },
          many -> out { guard x >= 5; },
          many -> out { guard x >= 2; },
          many -> out { guard x <= 1; };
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
    /** The predicates on the same zone: some point where "deadlock" holds (none of its
     * transitions is ever enabled, letting time pass within its invariant), some where
     * "not deadlock" does. A zone that time leaves is no time-lock, but its points may still
     * be deadlocked. */
    bool deadlockPoint;
    bool livePoint;
};

const DetectorCase detectorCases[] = {
    {"an invariant and no transition: time-lock", "inv3", 0, 0, true, true, false, true, false},
    {"a guard that ends before the invariant: the points after it are stuck", "early", 0, 0, true, true, false, true, true},
    {"a guard that the invariant leaves reachable", "late", 0, 0, true, false, false, false, true},
    {"no invariant and a guard reached by delay: time diverges", "far", 0, 0, true, false, true, false, true},
    {"no invariant and no transition: both", "free", 0, 0, true, true, true, true, false},
    {"urgent: the gap between the guards is stuck, time cannot pass", "ur", 2, 4, false, true, false, true, false},
    {"urgent: every point enables a guard", "ur", 5, 5, false, false, false, false, true},
    {"a zone that time leaves: the stuck points lie beyond it", "inv3", 0, 2, false, false, false, true, false},
    // x in [0, 3]: the guardless edge into x <= 0 frees x = 0, x >= 5 is out of reach, x >= 2
    // frees the rest by delay (the answer is known before x <= 1 is tried).
    {"four edges, one without a clock guard: every point has a way on", "many", 0, 0, true, false, false, false, true},
};

/** The case's state as the search hands it on. */
SymbolicState* state(TestModel& model, const DetectorCase& c)
{
    SymbolicState* s = model.stateAt({c.location}, c.low, c.high);
    if (c.delayed) {
        s->delay();
        SymbolicEvalContext context(s);
        model.system().checkInvariants(context);
    }
    return s;
}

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

    SymbolicState* state(const DetectorCase& c) { return ::state(model, c); }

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

// ---- failures inside the detector ----------------------------------------------------------

/** The failure the fixture stages throw. */
struct StageFailed : std::runtime_error
{
    StageFailed(): std::runtime_error("a stage failed") {}
};

/** Counts the puts of every fixture stage, or the takes from the pool; the one numbered
 * `failAt` fails (0: none does). */
struct Faults
{
    int count = 0;
    int failAt = 0;
    bool failsNow() { return ++count == failAt; }
};

/** A registry stage behind a put that may fail. The put that fails takes its item's state
 * first, as every put that throws does (`taken` names the state the item hands over, null
 * for an item that only lends one), and throws; every other put goes to the inner stage. */
template <typename In, typename Out>
class FailingStage final : public pipeline::Filter<In, Out>
{
public:
    using Taken = SymbolicState* (*)(In*);
    FailingStage(pipeline::Connectable* made, Faults& faults, Taken taken):
        inner(dynamic_cast<pipeline::Filter<In, Out>*>(made)), faults(faults), taken(taken)
    {
        EXPECT_NE(inner, nullptr);
    }
    ~FailingStage() override { delete inner; }
    void connect(pipeline::Sink<Out>* sink) override { inner->connect(sink); }
    void setProperty(const char* key, void* value) override { inner->setProperty(key, value); }
    void prepare() override { inner->prepare(); }
    void finish() override { inner->finish(); }
    bool put(In* item) override
    {
        if (item != nullptr && faults.failsNow()) {
            const pipeline::PooledState held(taken(item));
            throw StageFailed();
        }
        return inner->put(item);
    }

private:
    pipeline::Filter<In, Out>* inner;
    Faults& faults;
    Taken taken;
};

/** Puts the registry's stage `name` behind a FailingStage. */
template <typename In, typename Out>
void failing(FilterConfiguration& registry, const char* name, Faults& faults, typename FailingStage<In, Out>::Taken taken)
{
    registry.setFactory(name, [&faults, name, taken](FilterConfiguration&) -> pipeline::Connectable* {
        FilterConfiguration defaults;
        return new FailingStage<In, Out>(defaults.get(name), faults, taken);
    });
}

/** Refuses the take from the pool that `faults` numbers, as the memory budget refuses a zone. */
struct TakeRefusal
{
    static inline Faults* faults = nullptr;
    static void guard()
    {
        if (faults != nullptr && faults->failsNow())
            throw StageFailed();
    }
    explicit TakeRefusal(Faults& f)
    {
        faults = &f;
        System::takeGuard = &guard;
    }
    ~TakeRefusal()
    {
        System::takeGuard = nullptr;
        faults = nullptr;
    }
};

// The detector and the deadlock predicates clone the state they examine and hand the clones
// on through stages that may fail in the middle (the check stops so on the memory budget and
// on an error of the model). Every put of the stages behind a clone (the transition stage
// given a clone, the copy stage given the last one, the successor stage given the copies)
// fails in turn, and so does every take from the pool: the failure passes, every state taken
// is back in the pool, the examined state is unchanged, and the next examination answers as
// the hand-derived table says.
TEST(WitnessDetectorFaults, a_failure_anywhere_behind_a_clone_gives_every_state_back)
{
    TestModel model{detectors_model_text};
    Faults puts, takes;
    FilterConfiguration registry;
    failing<SymbolicState, Successor>(registry, stage_name::TRANSITION, puts, [](SymbolicState* s) { return s; });
    // The items before the end-of-batch marker lend the examined state; the marker hands its own.
    failing<Successor, Successor>(registry, stage_name::COPY, puts,
                                  [](Successor* item) { return item->isEndOfBatch() ? item->state : nullptr; });
    failing<Successor, Successor>(registry, stage_name::SUCCESSOR, puts, [](Successor* item) { return item->state; });

    DeadlockDetector detector(registry);
    detector.setProperty(pipeline::key::SYSTEM, &model.system());
    detector.prepare();
    std::shared_ptr<Expression> deadlock = makeDeadlockExpression(registry, model.system());
    std::shared_ptr<Expression> live = deadlock->negate();

    /** One examination of a state the examination may narrow: its answer. */
    const auto evaluate = [](Expression& predicate) {
        return [&predicate](SymbolicState* s) {
            SymbolicEvalContext context(s);
            return predicate.evaluate(context) != 0;
        };
    };
    const std::pair<const char*, std::function<bool(SymbolicState*)>> examinations[] = {
        {"the deadlock detector", [&](SymbolicState* s) { return detector.isDeadlocked(s); }},
        {"deadlock", evaluate(*deadlock)},
        {"not deadlock", evaluate(*live)},
    };
    const TakeRefusal refusal(takes);
    for (Faults* faults : {&puts, &takes}) {
        SCOPED_TRACE(faults == &takes ? "a take from the pool fails" : "a put of a stage fails");
        for (const DetectorCase& c : detectorCases) {
            SCOPED_TRACE(c.name);
            for (const auto& [name, examine] : examinations) {
                SCOPED_TRACE(name);
                const bool expected = name == examinations[0].first ? c.deadlocked
                                      : name == examinations[1].first ? c.deadlockPoint
                                                                      : c.livePoint;
                bool ended = false;
                for (int failAt = 1; !ended; ++failAt) {
                    ASSERT_LT(failAt, 1000) << "no examination ended";
                    const pipeline::PooledState s(state(model, c));
                    const dbm::fed_t zone = s->zone;
                    const int64_t out = model.system().statesOut;
                    *faults = Faults{0, failAt};
                    try {
                        const bool answer = examine(s.get());
                        ended = true;
                        EXPECT_EQ(answer, expected);
                        EXPECT_LT(faults->count, failAt) << "the fault came and passed unseen";
                    } catch (const StageFailed&) {
                        EXPECT_EQ(faults->count, failAt);
                        EXPECT_TRUE(reach_testing::sameZone(s->zone, zone, *s)) << "fault " << failAt;
                    }
                    *faults = Faults{};
                    EXPECT_EQ(model.system().statesOut, out) << "fault " << failAt;
                }
            }
        }
    }
    detector.finish();
}

} // namespace
