// The deadlock predicate and its negation on hand-built states: whole zones,
// zones of which only a part is deadlocked, delays that reach a guard, urgency
// and committed locations that forbid the delay, target invariants that refuse
// the step, resets undone by the step back. Expected zones are derived by hand
// and written as intervals of the clock x (every clock equals x in the states).

#include "verifier/stages/deadlock.h"

#include "base/errors.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_context.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

using reach_testing::End;
using reach_testing::TestModel;

// Most source locations isolate one reason for or against a deadlock. waitNoInv and waitInv share
// the guard x >= 5, but the invariant x <= 3 of waitInv stops the delay before the guard is
// reached. two and twoUrgent share both guards, yet only two lets time pass from one to the other.
const char* deadlock_model_text = R"(
clock x, y;
process P() {
    state free, waitNoInv, waitInv { x <= 3 }, cm, early { x <= 10 }, ur, ur2, resetting { x <= 10 },
          two { x <= 10 }, twoUrgent, out, tight { x <= 4 }, tight2 { x <= 2 };
    commit cm;
    urgent ur, ur2, twoUrgent;
    init free;
    trans waitNoInv -> out { guard x >= 5; },
          waitInv -> out { guard x >= 5; },
          cm -> out { guard x >= 5; },
          early -> out { guard x <= 3; },
          ur -> tight { },
          ur2 -> tight2 { },
          resetting -> out { guard x <= 3; assign x = 0; },
          two -> out { guard x <= 2; }, two -> out { guard x >= 6; },
          twoUrgent -> out { guard x <= 2; }, twoUrgent -> out { guard x >= 6; };
}
system P;
)";

using Parts = std::vector<std::pair<End, End>>;
const Parts none = {};
// An End holds a bound and whether the bound itself belongs to the interval, so {3, false} as a
// lower end starts just above 3. An upper bound of -1 means no upper limit, as it does for high
// below.
const Parts all = {{{0, true}, {-1, true}}};

struct DeadlockCase
{
    const char* name;
    const char* location;
    int32_t low, high; ///< the state's zone: x = y in [low, high]; high -1: unbounded
    Parts deadlocked;  ///< where "deadlock" holds
    Parts live;        ///< where "not deadlock" holds
};

// In each row the two lists split the zone between them without overlap. For "two" at x = 4
// neither guard holds, but a delay of 2 reaches x = 6 within the invariant x <= 10, so the point
// is live. "twoUrgent" cannot delay, which leaves exactly the open gap (2, 6) deadlocked.
const DeadlockCase deadlockCases[] = {
    {"no transition at all", "free", 0, 10, all, none},
    {"a guard reached by delay", "waitNoInv", 0, -1, none, all},
    {"an invariant that keeps the guard out of reach", "waitInv", 0, 3, all, none},
    {"a committed location: no delay", "cm", 0, 10, {{{0, true}, {5, false}}}, {{{5, true}, {10, true}}}},
    {"an upper-bound guard: the late part is deadlocked", "early", 0, 10, {{{3, false}, {10, true}}},
     {{{0, true}, {3, true}}}},
    {"a target invariant that refuses the late part", "ur", 0, 10, {{{4, false}, {10, true}}},
     {{{0, true}, {4, true}}}},
    {"a target invariant that refuses everything", "ur2", 5, 10, all, none},
    {"a reset undone by the step back", "resetting", 0, 10, {{{3, false}, {10, true}}}, {{{0, true}, {3, true}}}},
    {"two guards, the gap crossed by delay", "two", 0, 10, none, all},
    {"two guards, urgent: the gap is deadlocked", "twoUrgent", 0, 10, {{{2, false}, {6, false}}},
     {{{0, true}, {2, true}}, {{6, true}, {10, true}}}},
};

// GoogleTest builds a new fixture object for each test, so a test may alter the registry or the
// model without affecting the others.
class DeadlockTest : public ::testing::Test
{
protected:
    TestModel model{deadlock_model_text};
    FilterConfiguration registry;
};

TEST_F(DeadlockTest, predicates_keep_exactly_the_hand_derived_valuations)
{
    const uint32_t x = model.clock("x");
    for (const DeadlockCase& c : deadlockCases) {
        SCOPED_TRACE(c.name);
        for (bool negated : {false, true}) {
            SCOPED_TRACE(negated ? "not deadlock" : "deadlock");
            std::shared_ptr<Expression> predicate = makeDeadlockExpression(registry, model.system());
            if (negated)
                predicate = predicate->negate();
            SymbolicState* state = model.stateAt({c.location}, c.low, c.high);
            // The copy has to be taken before evaluate, which narrows the zone of the state in
            // place; the expected part is then cut from this untouched copy.
            const dbm::fed_t before = state->zone;
            const dbm::fed_t expected = reach_testing::restrict(before, x, negated ? c.live : c.deadlocked);
            SymbolicEvalContext context(state);
            const int32_t answer = predicate->evaluate(context);
            // The answer must be 1 exactly when some valuation of the zone is left, so a row whose
            // expected part is empty, such as "deadlock" for waitNoInv, must give 0.
            EXPECT_EQ(answer, expected.isEmpty() ? 0 : 1);
            EXPECT_TRUE(reach_testing::sameZone(state->zone, expected, *state));
            state->release();
        }
    }
}

TEST_F(DeadlockTest, one_predicate_object_serves_many_states_in_turn)
{
    // The working federation is left empty between evaluations: the second answer must not
    // depend on the first state.
    auto predicate = makeDeadlockExpression(registry, model.system());
    // The two states have opposite answers: cm is deadlocked on [0, 5), while waitNoInv can delay
    // to 5 from everywhere. Repeating the pair also evaluates cm after waitNoInv, so a leftover in
    // either direction would show.
    for (int round = 0; round < 3; ++round) {
        SymbolicState* a = model.stateAt({"cm"}, 0, 10);
        SymbolicState* b = model.stateAt({"waitNoInv"}, 0, -1);
        SymbolicEvalContext ca(a);
        SymbolicEvalContext cb(b);
        EXPECT_EQ(predicate->evaluate(ca), 1);
        EXPECT_EQ(predicate->evaluate(cb), 0);
        a->release();
        b->release();
    }
}

TEST_F(DeadlockTest, a_concrete_state_is_refused)
{
    model_testing::StateOf concrete(model.system());
    auto predicate = makeDeadlockExpression(registry, model.system());
    // Both forms have to refuse the state. ADD_FAILURE is reached only if evaluate returns, and an
    // exception of another type escapes the handler and fails the test as well.
    for (const auto& p : {predicate, predicate->negate()}) {
        try {
            p->evaluate(concrete.context);
            ADD_FAILURE() << "no error";
        } catch (const QueryError& e) {
            EXPECT_STREQ(e.what(), "Deadlock check is supported only on symbolic states.");
        }
    }
}

TEST_F(DeadlockTest, negation_alternates_and_prints)
{
    auto predicate = makeDeadlockExpression(registry, model.system());
    auto negated = predicate->negate();
    EXPECT_EQ(predicate->toString(), "deadlock");
    EXPECT_EQ(negated->toString(), "not deadlock");
    EXPECT_EQ(negated->negate()->toString(), "deadlock");
    EXPECT_NE(dynamic_cast<NotDeadlockExpr*>(negated.get()), nullptr);
    EXPECT_NE(dynamic_cast<DeadlockExpr*>(negated->negate().get()), nullptr);
    try {
        // The cast is to a reference, so a wrong class throws std::bad_cast instead of yielding a
        // null pointer. That is not a Bug, so it would fail the test.
        dynamic_cast<NotDeadlockPredicate&>(*negated).normalise();
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "NotDeadlockExpr::normalise() is not implemented");
    }
}

TEST_F(DeadlockTest, a_registry_without_the_needed_stages_is_refused)
{
    // The stage has to be gone before the predicate is constructed, because the constructor is
    // where the error is expected.
    registry.remove(stage_name::COPY);
    try {
        DeadlockPredicate predicate(registry, model.system());
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), deadlock_text::MISSING_STAGES);
    }
}

// Random one-clock models judged by an interval oracle: a valuation v of the source is
// live when some edge can be taken at v + d, with d = 0 in an urgent source and otherwise
// any d >= 0 that keeps the source invariant: the guard L <= x <= U holds, and the target
// invariant holds after the update (always after a reset of x). The oracle works with real
// intervals, not with zones; valuations are sampled on the half-integer grid.
TEST(DeadlockOracle, random_one_clock_models_match_the_interval_oracle)
{
    // The fixed seed repeats the same sequence of models in each run, and a failure prints it with
    // the round. The sequence depends on the order of the draw calls, so adding or moving one
    // changes all models after it.
    const uint32_t seed = 20240611;
    std::mt19937 random(seed);
    auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
        struct EdgeSpec
        {
            int low, high, targetInvariant; ///< targetInvariant -1: none
            bool reset;
        };
        const bool urgent = draw(0, 2) == 0;
        // About one model in three has no source invariant, written as -1; the others get a bound
        // from 4 to 16.
        const int sourceInvariant = draw(0, 2) == 0 ? -1 : draw(4, 16);
        // Zero edges is a wanted case: nothing can ever be taken, so the whole zone must be
        // deadlocked.
        std::vector<EdgeSpec> edges(static_cast<size_t>(draw(0, 3)));
        std::ostringstream text;
        text << "clock x;\nprocess P() {\n    state src";
        if (sourceInvariant >= 0)
            text << " { x <= " << sourceInvariant << " }";
        for (size_t k = 0; k < edges.size(); ++k) {
            EdgeSpec& e = edges[k];
            e.low = draw(0, 12);
            // The width is added to low, so the guard interval is never empty. The largest
            // possible value is 12 + 6 = 18.
            e.high = e.low + draw(0, 6);
            e.targetInvariant = draw(0, 1) == 0 ? -1 : draw(0, 18);
            e.reset = draw(0, 3) == 0;
            text << ", t" << k;
            if (e.targetInvariant >= 0)
                text << " { x <= " << e.targetInvariant << " }";
        }
        text << ";\n";
        if (urgent)
            text << "    urgent src;\n";
        text << "    init src;\n";
        // Without edges the trans section is left out altogether, since it would have nothing to
        // list.
        if (!edges.empty()) {
            text << "    trans ";
            for (size_t k = 0; k < edges.size(); ++k)
                text << (k == 0 ? "" : ", ") << "src -> t" << k << " { guard x >= " << edges[k].low << " && x <= "
                     << edges[k].high << ";" << (edges[k].reset ? " assign x = 0;" : "") << " }";
            text << ";\n";
        }
        text << "}\nsystem P;\n";
        SCOPED_TRACE(text.str());
        TestModel model(text.str());
        ASSERT_TRUE(model.model && model.model->system);
        FilterConfiguration registry;
        const uint32_t x = model.clock("x");

        // The state: x from a random start, delayed unless urgent, within the invariant.
        const int start = draw(0, 10);
        const int top = urgent ? start + draw(0, 6) : -1;
        // 1000 stands for "no invariant"; it only has to exceed the largest start, which is 10.
        const int reach = sourceInvariant >= 0 ? sourceInvariant : 1000;
        // A start beyond the invariant would leave an empty zone, for example start 7 with x <= 4.
        // Past this check the point x = start lies in the zone, which is why the sampling below
        // must find at least one point.
        if (start > reach)
            continue;
        for (bool negated : {false, true}) {
            SymbolicState* state = model.stateAt({"src"}, start, top);
            // The zone is built from start and top alone, so the source invariant has to be cut in
            // here, before the copy for the oracle is taken.
            if (sourceInvariant >= 0)
                state->zone.constrain(x, 0, dbm::boundLe(sourceInvariant));
            std::shared_ptr<Expression> predicate = makeDeadlockExpression(registry, model.system());
            if (negated)
                predicate = predicate->negate();
            const dbm::fed_t before = state->zone;
            SymbolicEvalContext context(state);
            const int32_t answer = predicate->evaluate(context);
            bool anyHolds = false;
            int sampled = 0;
            // The samples run from 0 to 25, beyond the largest constant of any model, 18. All
            // bounds are integers, so the verdict cannot change inside an open unit interval and
            // one midpoint speaks for all of it.
            for (int twice = 0; twice <= 50; ++twice) {
                const double v = twice / 2.0;
                auto containsPoint = [&](const dbm::fed_t& zone) {
                    dbm::fed_t probe = zone;
                    if (twice % 2 == 0) {
                        // Clock 0 is the constant zero, so a lower bound on x is written as an
                        // upper bound on 0 - x. For twice = 6 the two constraints leave x = 3; for
                        // twice = 7 the strict ones leave 3 < x < 4, the unit interval around 3.5.
                        probe.constrain(x, 0, dbm::boundLe(twice / 2));
                        probe.constrain(0, x, dbm::boundLe(-(twice / 2)));
                    } else {
                        probe.constrain(x, 0, dbm::boundLt(twice / 2 + 1));
                        probe.constrain(0, x, dbm::boundLt(-(twice / 2)));
                    }
                    return !probe.isEmpty();
                };
                if (!containsPoint(before))
                    continue;
                ++sampled;
                bool live = false;
                for (const EdgeSpec& e : edges) {
                    double hi = e.high;
                    // After a reset x is 0, which satisfies every generated target bound, so only
                    // edges without a reset are limited by the target invariant.
                    if (!e.reset && e.targetInvariant >= 0)
                        hi = std::min(hi, static_cast<double>(e.targetInvariant));
                    // The earliest moment at which the edge can be taken is the later of v and the
                    // lower guard bound. With v = 2, guard 5 <= x <= 9 and source invariant 4, lo
                    // is 5 and hi is 4, so this edge does not make v live.
                    double lo = std::max(v, static_cast<double>(e.low));
                    if (urgent) {
                        live = live || (v >= e.low && v <= hi);
                    } else {
                        if (sourceInvariant >= 0)
                            hi = std::min(hi, static_cast<double>(sourceInvariant));
                        live = live || lo <= hi;
                    }
                }
                const bool expected = negated ? live : !live;
                // Collects whether any sampled point should survive, which is what the returned
                // answer is compared with after the loop.
                anyHolds = anyHolds || expected;
                EXPECT_EQ(containsPoint(state->zone), expected)
                    << (negated ? "not deadlock" : "deadlock") << " at x = " << v;
            }
            EXPECT_GT(sampled, 0) << "the state holds grid points";
            EXPECT_EQ(answer, anyHolds ? 1 : 0) << (negated ? "not deadlock" : "deadlock");
            state->release();
        }
    }
}

} // namespace
