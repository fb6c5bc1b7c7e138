// The two delay stages of the liveness search on states of one clock x (every
// clock equal to x): the kept zones are derived by hand as intervals of x.
// Covered: phi false at once (dropped and released), time stopped by urgent and
// committed locations, invariants, the non-convex phi whose later part is
// reached only through not-phi, member-wise restriction, strategies.

#include "verifier/liveness/liveness_delay.h"

#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stage_errors.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

namespace {

using reach_testing::End;
using reach_testing::TestModel;
using Parts = std::vector<std::pair<End, End>>;

const char* model_text = R"(
clock x;
process P() {
    state free, inv3 { x <= 3 }, ur, cm;
    urgent ur;
    commit cm;
    init free;
    trans free -> inv3 { }, ur -> free { }, cm -> free { };
}
system P;
)";

enum Which { convex = 1, restricted = 2, both = 3 };

struct DelayCase
{
    const char* name;
    int which;
    const char* location;
    std::vector<std::pair<int32_t, int32_t>> start; ///< members: x in [low, high]
    const char* phi;
    bool kept;
    Parts zone; ///< where x lies after the stage (when kept)
};

const End zero{0, true};
const End open_end{-1, true};

const DelayCase delayCases[] = {
    {"phi holds up to a bound", both, "free", {{0, 0}}, "x <= 4", true, {{zero, {4, true}}}},
    {"phi never holds", both, "free", {{0, 0}}, "x > 7", false, {}},
    {"the later part of phi is reached only through not-phi", restricted, "free", {{0, 0}}, "x < 2 || x > 5",
     true, {{zero, {2, false}}}},
    {"starting inside the later part of phi", restricted, "free", {{6, 6}}, "x < 2 || x > 5", true,
     {{{6, true}, open_end}}},
    {"each member keeps what it reaches without crossing not-phi", restricted, "free", {{0, 0}, {6, 6}},
     "x < 2 || x > 5", true, {{zero, {2, false}}, {{6, true}, open_end}}},
    {"the invariant cuts the delay", both, "inv3", {{0, 0}}, "x <= 4", true, {{zero, {3, true}}}},
    {"phi cuts the start, the invariant the delay", both, "inv3", {{0, 3}}, "x >= 2", true,
     {{{2, true}, {3, true}}}},
    {"the invariant fails", both, "inv3", {{4, 4}}, "x >= 0", false, {}},
    {"urgent: no delay", both, "ur", {{0, 0}}, "x <= 4", true, {{zero, {0, true}}}},
    {"committed: no delay, phi constrains", both, "cm", {{0, 3}}, "x >= 1", true, {{{1, true}, {3, true}}}},
    {"committed with a non-convex phi", restricted, "cm", {{0, 8}}, "x < 2 || x > 5", true,
     {{zero, {2, false}}, {{5, false}, {8, true}}}},
};

/** Collects the successors that pass (owned). */
struct Keep : public pipeline::Sink<Successor>
{
    bool put(Successor* item) override
    {
        states.push_back(item->state);
        return answer;
    }
    std::vector<SymbolicState*> states;
    bool answer = true;
};

/** A zone-stable strategy that lets time pass only up to x <= 1. */
struct UpToOne : public StrategyInterface
{
    void delay(SymbolicState& s) override
    {
        s.zone.up();
        for (uint32_t c = 1; c < s.zone.getDimension(); ++c)
            s.zone.constrain(c, 0, dbm::boundLe(1));
    }
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return stable; }
    bool stable = true;
};

class LivenessDelayTest : public ::testing::Test
{
protected:
    SymbolicState* state(const std::string& location, const std::vector<std::pair<int32_t, int32_t>>& members)
    {
        SymbolicState* s = model.stateAt({location}, members[0].first, members[0].second);
        for (size_t k = 1; k < members.size(); ++k) {
            SymbolicState* other = model.stateAt({location}, members[k].first, members[k].second);
            s->zone.unionWith(other->zone);
            other->release();
        }
        return s;
    }

    /** Runs one stage on a state; checks the answer, the zone and the release of a dropped state. */
    void check(pipeline::AbstractFilter<Successor, Successor>& stage, const DelayCase& c)
    {
        Keep keep;
        stage.connect(&keep);
        SymbolicState* s = state(c.location, c.start);
        Successor item(s, Transition());
        const bool answer = stage.put(&item);
        EXPECT_EQ(answer, c.kept);
        if (!c.kept) {
            EXPECT_TRUE(keep.states.empty());
            SymbolicState* next = model.system().newSymbolicState();
            EXPECT_EQ(next, s) << "a dropped state goes back to the pool";
            next->release();
            return;
        }
        ASSERT_EQ(keep.states.size(), 1u);
        // Every clock equals x throughout: the expected zone is the diagonal x = t, cut to the parts.
        SymbolicState* diagonal = model.stateAt({c.location}, 0, -1);
        const dbm::fed_t want = reach_testing::restrict(diagonal->zone, model.clock("x"), c.zone);
        EXPECT_TRUE(reach_testing::sameZone(s->zone, want, *s));
        diagonal->release();
        s->release();
    }

    TestModel model{model_text};
};

TEST_F(LivenessDelayTest, kept_zones_match_the_hand_derived_intervals)
{
    for (const DelayCase& c : delayCases) {
        SCOPED_TRACE(c.name);
        auto phi = model.goal(c.phi);
        if (c.which & convex) {
            SCOPED_TRACE("convex");
            ConvexDelayFilter stage;
            stage.setProperty(pipeline::key::EXPRESSION, phi.get());
            check(stage, c);
        }
        if (c.which & restricted) {
            SCOPED_TRACE("restricted");
            RestrictedDelayFilter stage;
            stage.setProperty(pipeline::key::EXPRESSION, phi.get());
            check(stage, c);
        }
    }
}

TEST_F(LivenessDelayTest, the_downstream_answer_is_passed_back)
{
    auto phi = model.goal("x <= 4");
    RestrictedDelayFilter stage;
    stage.setProperty(pipeline::key::EXPRESSION, phi.get());
    Keep keep;
    keep.answer = false;
    stage.connect(&keep);
    Successor item(model.stateAt({"free"}, 0, 0), Transition());
    EXPECT_FALSE(stage.put(&item));
    ASSERT_EQ(keep.states.size(), 1u);
    keep.states[0]->release();
}

TEST_F(LivenessDelayTest, strategies_delay_and_unstable_ones_are_refused)
{
    auto phi = model.goal("x <= 4");
    UpToOne strategy;
    ConvexDelayFilter convexStage;
    RestrictedDelayFilter restrictedStage;
    for (pipeline::AbstractFilter<Successor, Successor>* stage :
         std::initializer_list<pipeline::AbstractFilter<Successor, Successor>*>{&convexStage, &restrictedStage}) {
        stage->setProperty(pipeline::key::EXPRESSION, phi.get());
        strategy.stable = true;
        stage->setProperty(pipeline::key::STRATEGY, &strategy);
        check(*stage, {"the strategy's delay", both, "free", {{0, 0}}, "x <= 4", true, {{zero, {1, true}}}});
        stage->setProperty(pipeline::key::STRATEGY, nullptr); // clears, throws nothing
        check(*stage, {"no strategy", both, "free", {{0, 0}}, "x <= 4", true, {{zero, {4, true}}}});
        strategy.stable = false;
        try {
            stage->setProperty(pipeline::key::STRATEGY, &strategy);
            ADD_FAILURE() << "no error";
        } catch (const UnstableZoneStrategyUnsupported& e) {
            EXPECT_STREQ(e.what(), "$Modelchecking_zone_unstable_strategy_unsupported");
        }
    }
}

} // namespace
