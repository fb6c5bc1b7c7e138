// The time restriction of the game state set (between two rounds of the
// time-optimal search) must leave no federation of the last round behind: the
// winning and losing federations of a record are made anew from its cut zone.
// The game is the one of state_set_test_util.h (A with x <= 5; A -> B
// controllable when x <= 1, A -> C uncontrollable when x >= 3; B, C -> D); the
// clock x stands for the search's time clock, the records and their federations
// are set by hand and the expected federations derived in the comments.

#include "games/state_set_test_util.h"

#include "games/keys.h"
#include "games/waiting_list.h"
#include "qova/checking/model_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

namespace restrict_time_test {

using state_set_testing::State;
using state_set_testing::StateSetFixture;
namespace flag = kolu::flag;

std::shared_ptr<Expression> restrictPredicate(StateSetFixture& fx, const std::string& text)
{
    QOVA::expression_t e = QOVA::parseExpression(text.c_str(), *fx.model->document, true);
    EXPECT_FALSE(e.empty()) << text;
    return fx.model->compiler->compileConstraint(e, nullptr);
}

/** Hands every key of the list back to the set. */
void giveBack(StateSetFixture& fx, kolu::WaitingList& list)
{
    kolu::waitingkey_t key;
    while (list.get(key)) {
        if (key.direction == kolu::FORWARD_ENTRY)
            fx.set->releaseForward(key.state);
        else
            fx.set->releaseBackward(key.state);
    }
}

/** Stores A -> B -> D, each with x in [0,5], as the last round (bound 5) left them: A winning
 * [0,4] and losing (4,5] with its avoid flag, D winning [4,5] with its goal flag. */
std::tuple<State*, State*, State*> storeLastRound(StateSetFixture& f)
{
    State* a = f.store("A", {0, 5});
    State* b = f.store("B", {0, 5});
    State* d = f.store("D", {0, 5});
    f.set->setInitial(a);
    f.set->addEdge(a, b, f.transition(0));
    f.set->addEdge(b, d, f.transition(2));
    dbm::fed_t losing = f.zone({4, 5});
    losing.subtract(f.zone({4, 4}));
    a->losing = losing;
    a->winning = f.zone({0, 4});
    a->flags |= flag::AVOID;
    d->winning = f.zone({4, 5});
    d->flags |= flag::GOAL | flag::DECIDED;
    return {a, b, d};
}

// The last round (bound 5) left, as its propagation would:
//   A (x in [0,5], initial), an avoid part where x > 4 (flag AVOID): losing (4,5], winning [0,4];
//   D (x in [0,5]), a goal part where x >= 4 (flag GOAL): winning [4,5].
// The bound falls to 3 (x <= 3): A's zone is [0,3], where x > 4 never holds, and D's zone is
// [0,3], where x >= 4 never holds. Neither record has a goal or avoid part any more, so both
// federations of both records are empty until the propagation of the new round fills them;
// the old ones reach beyond the bound (A's winning [0,4] says the goal can still be forced at
// x = 4, where nothing is stored any more, which is what the search then reads as spare time).
TEST(RestrictTime, FederationsOfPredicatesThatNoLongerHoldAreEmptied)
{
    StateSetFixture f;
    ASSERT_TRUE(f.ready());
    const auto goal = restrictPredicate(f, "P.D && x >= 4");
    const auto avoid = restrictPredicate(f, "P.A && x > 4");
    const auto [a, b, d] = storeLastRound(f);

    std::unique_ptr<kolu::WaitingList> list = f.set->restrictTime(f.x, 3, nullptr, goal.get(), avoid.get());
    ASSERT_NE(list, nullptr);
    giveBack(f, *list);

    const dbm::fed_t cut = f.zone({0, 3});
    const struct
    {
        const char* name;
        State* record;
    } records[] = {{"A", a}, {"B", b}, {"D", d}};
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(StateSetFixture::same(f.set->zoneOf(r.record), cut));
        EXPECT_TRUE(r.record->winning.isEmpty());
        EXPECT_TRUE(r.record->losing.isEmpty());
        EXPECT_FALSE(r.record->has(flag::GOAL | flag::AVOID | flag::DECIDED));
    }
}

// A predicate that still holds on part of the cut zone gives exactly that part, whatever the
// federation held before: A's avoid part x > 2 of [0,3] is (2,3]; D's goal part x >= 1 of
// [0,3] is [1,3]. Before the cut A held winning [0,4] and losing (4,5] (avoid x > 4 then),
// D winning [4,5].
TEST(RestrictTime, FederationsOfPredicatesThatStillHoldAreTheirPartsOfTheCutZone)
{
    StateSetFixture f;
    ASSERT_TRUE(f.ready());
    const auto goal = restrictPredicate(f, "P.D && x >= 1");
    const auto avoid = restrictPredicate(f, "P.A && x > 2");
    const auto [a, b, d] = storeLastRound(f);

    std::unique_ptr<kolu::WaitingList> list = f.set->restrictTime(f.x, 3, nullptr, goal.get(), avoid.get());
    ASSERT_NE(list, nullptr);
    giveBack(f, *list);

    dbm::fed_t aLosing = f.zone({2, 3});
    aLosing.subtract(f.zone({2, 2}));
    EXPECT_TRUE(StateSetFixture::same(a->losing, aLosing));
    EXPECT_TRUE(a->winning.isEmpty());
    EXPECT_TRUE(a->has(flag::AVOID));
    EXPECT_TRUE(StateSetFixture::same(d->winning, f.zone({1, 3})));
    EXPECT_TRUE(d->losing.isEmpty());
    EXPECT_TRUE(d->has(flag::GOAL));
    EXPECT_TRUE(b->winning.isEmpty());
    EXPECT_TRUE(b->losing.isEmpty());
}

} // namespace restrict_time_test
