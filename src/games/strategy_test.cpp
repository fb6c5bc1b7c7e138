#include "cdd/cdd.h"
#include "games/cdd_strategy.h"
#include "games/fed_strategy.h"
#include "games/strategy_test_util.h"
#include "model/expr/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

namespace kolu::testing {
namespace {

/** The diagram library is process-wide: shut it down once every test ran, so that its pages
 * are freed before the leak check at exit. */
class DiagramLibraryEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { cdd::doneIfInitialised(); }
};
const ::testing::Environment* const diagramEnvironment =
    ::testing::AddGlobalTestEnvironment(new DiagramLibraryEnvironment);

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr uint32_t X = 2;  // clock index of x (0 reference, 1 #time)

/** Zones over (#t(0), #time, x): x within [lo, hi] (strictness per end; hi < 0: no upper bound). */
dbm::fed_t xIn(int32_t lo, bool loStrict, int32_t hi, bool hiStrict)
{
    dbm::fed_t f(3);
    f.setUniversal();
    f.constrain(0, X, dbm::makeBound(-lo, loStrict));
    if (hi >= 0)
        f.constrain(X, 0, dbm::makeBound(hi, hiStrict));
    return f;
}
dbm::fed_t xLe(int32_t hi) { return xIn(0, false, hi, false); }
dbm::fed_t xGt(int32_t lo) { return xIn(lo, true, -1, false); }
dbm::fed_t operator|(dbm::fed_t a, const dbm::fed_t& b) { return a.unionWith(b); }
dbm::fed_t operator&(dbm::fed_t a, const dbm::fed_t& b) { return a.intersect(b); }

bool sameZones(const dbm::fed_t& a, const dbm::fed_t& b)
{
    return a.relationExact(b) == dbm::kEqual;
}

/** Every rule of one rule set of the state as federations (either kind). */
std::map<uint64_t, dbm::fed_t> rulesOf(const Strategy& s, const Ids& ids, bool main)
{
    std::map<uint64_t, dbm::fed_t> out;
    if (const auto* f = dynamic_cast<const FedStrategy*>(&s)) {
        if (const auto* e = f->getCurrentTable().find(ids.hash, ids.locations, ids.integers))
            FedRuleTraits::forEachRule(main ? e->mainRules : e->counterRules,
                                       [&](uint64_t key, const dbm::fed_t& z) { out.emplace(key, z); });
    } else if (const auto* c = dynamic_cast<const CDDStrategy*>(&s)) {
        if (const auto* e = c->getCurrentTable().find(ids.hash, ids.locations, ids.integers))
            CddRuleTraits::forEachRule(main ? e->mainRules : e->counterRules, [&](uint64_t key, const cdd::cdd_t& z) {
                out.emplace(key, cdd_partition_t::toFederation(z.get(), 3));
            });
    }
    return out;
}

uint64_t tableSize(const Strategy& s)
{
    if (const auto* f = dynamic_cast<const FedStrategy*>(&s))
        return f->getCurrentTable().size();
    return dynamic_cast<const CDDStrategy&>(s).getCurrentTable().size();
}

// A game of one process: A has a controllable edge to B, an uncontrollable one to C and two
// controllable sends to D (on an urgent and on an ordinary channel); Q receives both.
const char* const game =
    "clock x;\nurgent chan u;\nchan c;\n"
    "process P() {\n state A { x <= 10 }, B, C, D;\n init A;\n"
    " trans A -> B { guard x >= 2; }, A -u-> C { guard x > 5; }, A -> D { sync u!; }, A -> D { sync c!; };\n}\n"
    "process Q() {\n state X;\n init X;\n trans X -u-> X { sync u?; }, X -u-> X { sync c?; };\n}\n"
    "system P, Q;\n";

class StrategyTest : public GameFixture, public ::testing::WithParamInterface<uint8_t>
{
protected:
    void SetUp() override
    {
        load(game);
        initial = concrete({}, {});
        ids = file(*initial);
        toB = single(edge("P", "A", "B"));
        toC = single(edge("P", "A", "C"));
        keyB = actionKey(toB);
        keyC = actionKey(toC);
    }
    void TearDown() override
    {
        initial.reset();
        GameFixture::TearDown();
    }

    void add(Strategy& s, const dbm::fed_t& zones, uint64_t key, int ruleSet = 1)
    {
        s.addZones(ids.locations, ids.integers, ids.hash, zones, key, ruleSet);
    }
    /** The state at x = t (and #time = t). */
    std::unique_ptr<ConcreteState> at(double t) { return concrete({}, {t, t}); }

    std::unique_ptr<ConcreteState> initial;
    Ids ids{};
    Transition toB, toC;
    uint64_t keyB = 0, keyC = 0;
};

// ---- creation ---------------------------------------------------------------------------

TEST_F(StrategyTest, CreateChoosesTheStoreKind)
{
    EXPECT_NE(dynamic_cast<FedStrategy*>(make(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<CDDStrategy*>(make(1).get()), nullptr);
    try {
        make(2);
        FAIL() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Unknown strategy type.");
    }
    System unowned;
    EXPECT_THROW(Strategy::create(0, false, stateSet, unowned, 0, false), std::bad_weak_ptr);
    auto s = make(0, true, 2, true);
    EXPECT_TRUE(s->getHasInitialState());
    EXPECT_FALSE(s->isWinning() || s->isCooperativeQuery() || s->isSwapped() || s->isSafetyObjective());
    EXPECT_TRUE(s->allowsOverlap());
    EXPECT_TRUE(s->isBuchi());
    EXPECT_EQ(s->getGenerateMode(), 2);
    EXPECT_TRUE(s->isZoneStable());
}

// ---- recording: both kinds hold the same zones ------------------------------------------

struct Call
{
    int action;  // 0 wait, 1 A->B, 2 A->C
    dbm::fed_t zones;
    int ruleSet;
};
struct Expected
{
    int ruleSet;
    int action;
    dbm::fed_t zones;
};
struct RecordingCase
{
    const char* name;
    bool overlap;
    std::vector<Call> calls;
    std::vector<Expected> rules;  // every rule of both sets
};

TEST_P(StrategyTest, RuleSetsHoldTheZonesDerivedByHand)
{
    const std::vector<RecordingCase> cases = {
        // x <= 5 is taken by waiting first; A->B keeps only what is new: 5 < x <= 8.
        {"later rules lose the covered part", false,
         {{0, xLe(5), 1}, {1, xIn(2, false, 8, false), 1}},
         {{1, 0, xLe(5)}, {1, 1, xIn(5, true, 8, false)}}},
        // [2, 4] lies inside x <= 5: no rule for A->B at all.
        {"a covered rule is not added", false, {{0, xLe(5), 1}, {1, xIn(2, false, 4, false), 1}}, {{1, 0, xLe(5)}}},
        // Overlap: transitions keep their whole zones, waiting still loses the covered part:
        // the union before the last call is [0, 9], so waiting gains (9, 12].
        {"overlapping transitions", true,
         {{0, xLe(5), 1}, {1, xIn(2, false, 8, false), 1}, {2, xIn(6, false, 9, false), 1}, {0, xLe(12), 1}},
         {{1, 0, xLe(5) | xIn(9, true, 12, false)}, {1, 1, xIn(2, false, 8, false)}, {1, 2, xIn(6, false, 9, false)}}},
        // The same key unites its zones.
        {"one key unites", false,
         {{1, xIn(2, false, 3, false), 1}, {1, xIn(5, false, 6, false), 1}},
         {{1, 1, xIn(2, false, 3, false) | xIn(5, false, 6, false)}}},
        // Main and counter rules are separate sets.
        {"two rule sets", false,
         {{0, xLe(5), 1}, {0, xLe(7), 0}, {2, xGt(7), 0}},
         {{1, 0, xLe(5)}, {0, 0, xLe(7)}, {0, 2, xGt(7)}}},
    };
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make(GetParam(), c.overlap);
        const uint64_t keys[] = {0, keyB, keyC};
        for (const Call& call : c.calls)
            add(*s, call.zones, keys[call.action], call.ruleSet);
        for (int set = 0; set < 2; ++set) {
            const auto rules = rulesOf(*s, ids, set == 1);
            size_t expected = 0;
            for (const Expected& e : c.rules) {
                if (e.ruleSet != set)
                    continue;
                ++expected;
                const auto it = rules.find(keys[e.action]);
                ASSERT_NE(it, rules.end()) << "set " << set << " action " << e.action;
                EXPECT_TRUE(sameZones(it->second, e.zones)) << "set " << set << " action " << e.action;
            }
            EXPECT_EQ(rules.size(), expected) << "set " << set;
        }
    }
}

TEST_P(StrategyTest, EmptyZonesMakeNoEntry)
{
    auto s = make(GetParam());
    add(*s, dbm::fed_t(3), 0);
    EXPECT_EQ(tableSize(*s), 0u);
    add(*s, xLe(1), 0);
    EXPECT_EQ(tableSize(*s), 1u);
}

TEST_P(StrategyTest, EntriesHoldReferencesOnTheDiscreteIds)
{
    auto* counted = dynamic_cast<storage::SimpleIntStorage<storage::CopyEncoder>*>(storage.get());
    ASSERT_NE(counted, nullptr);
    const uint32_t before = counted->referenceCount(ids.locations);
    {
        auto s = make(GetParam());
        add(*s, xLe(1), 0);
        add(*s, xLe(2), keyB);  // same entry: no second reference
        EXPECT_EQ(counted->referenceCount(ids.locations), before + 1);
        s->swapTables();
        add(*s, xGt(2), keyB);  // an entry of the other table
        EXPECT_EQ(counted->referenceCount(ids.locations), before + 2);
    }
    EXPECT_EQ(counted->referenceCount(ids.locations), before);
}

TEST_P(StrategyTest, CooperativeTableAddsOnlyWhatTheControllerCannotWinAlone)
{
    auto s = make(GetParam());
    add(*s, xLe(5), 0);
    s->swapTables();
    EXPECT_TRUE(s->isSwapped());
    EXPECT_EQ(tableSize(*s), 0u);
    add(*s, xLe(9), keyC, 0);  // no counter rules in the cooperative table
    EXPECT_EQ(tableSize(*s), 0u);
    add(*s, xIn(1, false, 4, false), keyC);  // covered by the controller's own rules
    EXPECT_EQ(tableSize(*s), 0u);
    add(*s, xLe(8), keyC);
    const auto rules = rulesOf(*s, ids, true);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(sameZones(rules.at(keyC), xIn(5, true, 8, false)));
    s->swapTables();  // back: the controller's table is untouched
    const auto own = rulesOf(*s, ids, true);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(sameZones(own.at(0), xLe(5)));
}

TEST_P(StrategyTest, ClearAndFreeEmptyTheRuleSets)
{
    auto s = make(GetParam());
    add(*s, xLe(5), 0, 1);
    add(*s, xLe(7), 0, 0);
    s->clearZones(true);
    EXPECT_TRUE(rulesOf(*s, ids, true).empty());
    EXPECT_EQ(rulesOf(*s, ids, false).size(), 1u);
    add(*s, xLe(5), 0, 1);
    s->clearZones(false);
    EXPECT_EQ(rulesOf(*s, ids, true).size(), 1u);
    EXPECT_TRUE(rulesOf(*s, ids, false).empty());
    add(*s, xLe(7), 0, 0);
    s->freeZones();
    EXPECT_TRUE(rulesOf(*s, ids, true).empty());
    EXPECT_TRUE(rulesOf(*s, ids, false).empty());
    EXPECT_EQ(tableSize(*s), 1u);  // entries stay
}

TEST_P(StrategyTest, TableDoublesWhenTheCountExceedsTheMask)
{
    // Without a state set the ids are kept as given (no storage to count them in).
    auto s = Strategy::create(GetParam(), false, nullptr, *system, 0, false);
    const auto buckets = [&] {
        if (const auto* f = dynamic_cast<const FedStrategy*>(s.get()))
            return f->getCurrentTable().bucketCount();
        return dynamic_cast<const CDDStrategy&>(*s).getCurrentTable().bucketCount();
    };
    // 256 buckets (mask 255): the 256th entry makes the count exceed the mask.
    for (uint32_t i = 1; i <= 255; ++i)
        s->addZones(i, 0, i * 2654435761u, xLe(1), 0, 1);
    EXPECT_EQ(buckets(), 256u);
    s->addZones(256, 0, 256 * 2654435761u, xLe(1), 0, 1);
    EXPECT_EQ(buckets(), 512u);
    for (uint32_t i = 1; i <= 256; ++i)  // every entry is found again after the rehash
        s->addZones(i, 0, i * 2654435761u, xLe(2), 0, 1);
    EXPECT_EQ(tableSize(*s), 256u);
}

// ---- the zone answers -------------------------------------------------------------------

TEST_P(StrategyTest, RestrictSuccessorWithoutRuleLeavesTheZone)
{
    auto s = make(GetParam());
    SymbolicState* state = system->initialSymbolicState();
    state->zone = xLe(10);
    EXPECT_FALSE(s->restrictSuccessor(*state, toB));  // no entry
    add(*s, xLe(5), 0);
    EXPECT_FALSE(s->restrictSuccessor(*state, toB));  // entry, no rule for A->B
    EXPECT_TRUE(sameZones(state->zone, xLe(10)));
    add(*s, xIn(7, false, 12, false), keyB);
    EXPECT_TRUE(s->restrictSuccessor(*state, toB));
    EXPECT_TRUE(sameZones(state->zone, xIn(7, false, 10, false)));
    state->zone = xLe(6);
    EXPECT_FALSE(s->restrictSuccessor(*state, toB));  // nothing remains
    state->release();
}

TEST_F(StrategyTest, FedDelayStopsWhereDelayingLeavesTheWinningZones)
{
    auto s = make(0);
    SymbolicState* state = system->initialSymbolicState();  // x == #time == 0
    const dbm::fed_t start = state->zone;
    dbm::fed_t unbounded = start;
    unbounded.up();
    s->delay(*state);  // no rules: delayed without bound
    EXPECT_TRUE(sameZones(state->zone, unbounded));
    // W = x <= 5: from x = 0 the first points outside W are x > 5, so time passes to x = 5.
    add(*s, xLe(5), 0);
    state->zone = start;
    s->delay(*state);
    dbm::fed_t expected = unbounded;
    expected.intersect(xLe(5));
    EXPECT_TRUE(sameZones(state->zone, expected));
    state->release();
}

TEST_F(StrategyTest, CddDelayAddsTheFutureInsideTheWaitRule)
{
    auto s = make(1);
    SymbolicState* state = system->initialSymbolicState();  // x == #time == 0
    const dbm::fed_t start = state->zone;
    s->delay(*state);  // no entry: unchanged
    EXPECT_TRUE(sameZones(state->zone, start));
    add(*s, xGt(7), keyB);
    s->delay(*state);  // no wait rule: unchanged
    EXPECT_TRUE(sameZones(state->zone, start));
    // Wait rule 3 < x <= 5; its strict lower bound is closed: the zone gains 3 <= x <= 5.
    add(*s, xIn(3, true, 5, false), 0);
    s->delay(*state);
    dbm::fed_t future = start;
    future.up();
    EXPECT_TRUE(sameZones(state->zone, start | (future & xIn(3, false, 5, false))));
    state->release();
}

// ---- the concrete answers ---------------------------------------------------------------

TEST_F(StrategyTest, FedDelayBoundsOfAControllableEdge)
{
    auto s = make(0);
    add(*s, xIn(2, false, 5, false), keyB);  // A->B when 2 <= x <= 5
    add(*s, xLe(5), 0);                      // wait gets x < 2; W = x <= 5
    add(*s, xGt(5), keyC, 0);                // counter rule: A->C when x > 5
    double lo = -1, hi = -1;
    auto one = at(1);
    EXPECT_FALSE(s->delayBounds(*one, edge("P", "A", "B"), lo, hi));  // not won: counter rules only
    EXPECT_TRUE(s->delayBounds(*one, edge("P", "A", "C"), lo, hi));
    EXPECT_NEAR(lo, 4, 1e-5);  // x passes 5 just after delay 4 and stays above
    EXPECT_EQ(hi, inf);
    s->setWinning(true);
    // From x = 1: A->B between delays 1 (x = 2) and 4 (x = 5), inside W until delay 4.
    EXPECT_TRUE(s->delayBounds(*one, edge("P", "A", "B"), lo, hi));
    EXPECT_DOUBLE_EQ(lo, 1);
    EXPECT_DOUBLE_EQ(hi, 4);
    EXPECT_FALSE(s->delayBounds(*one, edge("P", "A", "C"), lo, hi));  // no main rule
    auto seven = at(7);
    try {
        s->delayBounds(*seven, edge("P", "A", "B"), lo, hi);
        FAIL() << "no exception";
    } catch (const ReachedLosing& e) {
        EXPECT_STREQ(e.what(), "Strategies only work from winning states.");
    }
    EXPECT_FALSE(s->delayBounds(*seven, edge("P", "A", "C"), lo, hi));  // no rule: no verdict needed
    // Waiting from x = 1 within W = x <= 5: delays 0 to 4.
    EXPECT_TRUE(s->delayBounds(*one, nullptr, lo, hi));
    EXPECT_DOUBLE_EQ(lo, 0);
    EXPECT_DOUBLE_EQ(hi, 4);
}

TEST_F(StrategyTest, CddDelayBoundsTakeTheFirstMatchingRule)
{
    auto s = make(1);
    add(*s, xIn(2, false, 5, false), keyB);
    add(*s, xIn(7, false, 7, false), 0);  // wait only at x = 7
    double lo = -1, hi = -1;
    auto one = at(1);
    EXPECT_FALSE(s->delayBounds(*one, edge("P", "A", "B"), lo, hi));  // counter rules are empty
    s->setWinning(true);
    EXPECT_TRUE(s->delayBounds(*one, edge("P", "A", "B"), lo, hi));
    EXPECT_DOUBLE_EQ(lo, 1);
    EXPECT_DOUBLE_EQ(hi, 4);
    EXPECT_TRUE(s->delayBounds(*one, nullptr, lo, hi));
    EXPECT_DOUBLE_EQ(lo, 6);
    EXPECT_DOUBLE_EQ(hi, 6);
    // No verdict check in this kind: outside every rule the answer is just false.
    auto seven = at(7);
    EXPECT_FALSE(s->delayBounds(*seven, edge("P", "A", "B"), lo, hi));
    // A single-point wait window is the delay chooseDelay imposes.
    EXPECT_DOUBLE_EQ(s->chooseDelay(*one), 6);
}

TEST_F(StrategyTest, TransitionWindows)
{
    auto s = make(0);
    add(*s, xIn(2, false, 5, false), keyB);
    add(*s, xLe(5), 0);  // W = x <= 5
    auto one = at(1);
    // W's window from x = 1 is [0, 4].
    const auto uncontrollable = s->transitionWindow(*one, toC);
    EXPECT_TRUE(uncontrollable.valid);
    EXPECT_DOUBLE_EQ(uncontrollable.first, 4);
    EXPECT_DOUBLE_EQ(uncontrollable.lower, 0);
    EXPECT_DOUBLE_EQ(uncontrollable.upper, 4);
    const auto ruled = s->transitionWindow(*one, toB);
    EXPECT_TRUE(ruled.valid);
    EXPECT_DOUBLE_EQ(ruled.first, 4);
    EXPECT_DOUBLE_EQ(ruled.lower, 1);
    EXPECT_DOUBLE_EQ(ruled.upper, 4);
    const auto unruled = s->transitionWindow(*one, single(edge("P", "A", "D")));
    EXPECT_TRUE(unruled.valid);
    EXPECT_EQ(unruled.lower, 1);
    EXPECT_EQ(unruled.upper, 0);
    EXPECT_FALSE(s->transitionWindow(*at(7), toB).valid);  // outside W
    auto c = make(1);
    try {
        c->transitionWindow(*one, toB);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "CDDStrategies does not yet support concrete simulator");
    }
}

TEST_P(StrategyTest, NextMoveWithoutRulesProposesNothing)
{
    auto s = make(GetParam(), false);
    s->setWinning(true);
    add(*s, xLe(10), 0);  // only waiting
    const auto [e, d] = s->nextMove(*at(1), 100);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(d, 0);
}

TEST_P(StrategyTest, UrgentChannelWindowIsItsLowerBound)
{
    // A->D on the urgent channel from x = 2 on; from x = 1 the window is [1, 1], so the
    // delay is 1 whatever is drawn (an ordinary window [1, 7] would draw inside it).
    Edge* urgentSend = nullptr;
    for (const auto& e : system->processAt(0)->edges)
        if (e->target->name == "D" && e->syncSource.toString() == "u!")
            urgentSend = e.get();
    ASSERT_NE(urgentSend, nullptr);
    auto s = make(GetParam());
    s->setWinning(true);
    add(*s, xIn(2, false, 8, false), actionKey(single(urgentSend)));
    add(*s, xLe(8), 0);
    for (int i = 0; i < 5; ++i) {
        const auto [e, d] = s->nextMove(*at(1), 100);
        EXPECT_EQ(e, urgentSend);
        EXPECT_EQ(d, 1);
    }
}

TEST_P(StrategyTest, GoalReached)
{
    auto s = make(GetParam());
    EXPECT_FALSE(s->goalReached(*initial));  // no predicate yet
    s->setObjective(std::make_shared<Constant>(1), std::make_shared<Constant>(0), false);
    EXPECT_TRUE(s->goalReached(*initial));
    s->setObjective(std::make_shared<Constant>(0), nullptr, false);
    EXPECT_FALSE(s->goalReached(*initial));
    auto buchi = make(GetParam(), false, 0, true);
    buchi->setObjective(std::make_shared<Constant>(1), nullptr, false);
    EXPECT_FALSE(buchi->goalReached(*initial));
}

INSTANTIATE_TEST_SUITE_P(Stores, StrategyTest, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const auto& info) { return info.param == 0 ? "Fed" : "CDD"; });

} // namespace
} // namespace kolu::testing
