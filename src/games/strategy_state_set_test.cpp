// The strategies over the real game state set: the key hash they look states up by is the
// one the state set files its records under, and the rules they collect from its action
// lists answer the zone and concrete questions.

#include "games/cdd_strategy.h"
#include "games/fed_strategy.h"
#include "games/state_set_test_util.h"
#include "model/state/concrete_state.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kolu {
namespace {

using state_set_testing::Interval;
using state_set_testing::StateSetFixture;

class StrategyOverStateSet : public ::testing::TestWithParam<uint8_t>
{
protected:
    StateSetFixture fx;
};

TEST_P(StrategyOverStateSet, KeyHashIsTheStateSetsHash)
{
    ASSERT_TRUE(fx.ready());
    for (const char* location : {"A", "B", "C"})
        for (int32_t i : {0, 2}) {
            SymbolicState* s = fx.state(location, {0, 1}, i, 3);
            const auto* record = fx.insert(*s);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->hash, Strategy::keyHash(*s)) << location << i;
            // A concrete state of the same discrete part hashes alike.
            auto concrete = ConcreteState::makeInitial(*fx.system);
            concrete->setLocation(0, s->getLocation(0));
            concrete->intValues.at(0) = i;
            EXPECT_EQ(Strategy::keyHash(*concrete), record->hash) << location << i;
        }
}

TEST_P(StrategyOverStateSet, RulesCollectedFromTheActionLists)
{
    ASSERT_TRUE(fx.ready());
    // A (x in [0, 5]) reaches B by the controllable A->B (x <= 1) and C by the
    // uncontrollable A->C (x >= 3); C is lost.
    auto* a = fx.store("A", {0, 5});
    auto* b = fx.store("B", {0, 1});
    auto* c = fx.store("C", {3, 5});
    fx.set->addEdge(a, b, fx.transition(0));
    fx.set->addEdge(a, c, fx.transition(1));
    fx.set->losing(c) = fx.zone({3, 5});
    auto s = Strategy::create(GetParam(), false, fx.owner, *fx.system, 0, false);
    s->setObjective(nullptr, nullptr, true);  // rules collected after a safety game
    s->fillFromStateSet(0, false);
    s->setWinning(true);
    // The controller's actions in A: A->B where the predecessor of B meets A (x <= 1), and
    // waiting in what remains (1 < x <= 5).
    SymbolicState* inA = fx.state("A", {0, 5});
    EXPECT_TRUE(s->restrictSuccessor(*inA, fx.transition(0)));
    EXPECT_TRUE(StateSetFixture::same(inA->zone, fx.zone({0, 1})));
    SymbolicState* again = fx.state("A", {0, 5});
    EXPECT_FALSE(s->restrictSuccessor(*again, fx.transition(1)));  // uncontrollable: no rule

    // From x = y = 0.5 the edge A->B is allowed for delays 0 to 0.5.
    auto concrete = ConcreteState::makeInitial(*fx.system);
    concrete->clockValues()[fx.x] = 0.5;
    concrete->clockValues()[fx.y] = 0.5;
    double lo = -1, hi = -1;
    Edge* toB = fx.system->getProcess("P")->edges.at(0).get();
    EXPECT_TRUE(s->delayBounds(*concrete, toB, lo, hi));
    EXPECT_DOUBLE_EQ(lo, 0);
    EXPECT_DOUBLE_EQ(hi, 0.5);

    std::ostringstream out;
    s->printRules(out);
    EXPECT_NE(out.str().find("\nState: ( P.A ) "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("When you are in (x<=1), take transition P.A->P.B"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("(1<x && x<=5), wait.\n"), std::string::npos) << out.str();
}

INSTANTIATE_TEST_SUITE_P(Stores, StrategyOverStateSet, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const auto& info) { return info.param == 0 ? "Fed" : "CDD"; });

} // namespace
} // namespace kolu
