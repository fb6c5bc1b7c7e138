#include "cdd/cdd.h"
#include "games/cdd_strategy.h"
#include "games/fed_strategy.h"
#include "games/strategy_test_util.h"
#include "model/expr/expression.h"
#include "simulation/errors.h"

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
// controllable sends to D (on an urgent and on an ordinary channel). Q receives the ordinary one
// in X, where the play starts, and the urgent one only in Y: in (A, X) time passes, in (A, Y) the
// urgent handshake is enabled whatever the clocks, and time cannot pass.
const char* const game =
    "clock x;\nurgent chan u;\nchan c;\n"
    "process P() {\n state A { x <= 10 }, B, C, D;\n init A;\n"
    " trans A -> B { guard x >= 2; }, A -u-> C { guard x > 5; }, A -> D { sync u!; }, A -> D { sync c!; };\n}\n"
    "process Q() {\n state X, Y;\n init X;\n trans X -u-> X { sync c?; }, Y -u-> Y { sync u?; };\n}\n"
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

// What the tests of the game stages rely on: a fake that records the rules needs only the
// three operations below and the default construction.
class RecordingFake : public Strategy
{
public:
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    void addZones(uint32_t locations, uint32_t, uint32_t, const dbm::fed_t&, uintptr_t, int) override
    {
        last = locations;
    }
    uint32_t last = 0;
};

TEST(StrategyFake, RecordsAndAnswersLikeAnEmptyStrategy)
{
    auto fake = std::make_shared<RecordingFake>();
    fake->addZones(7, 0, 0, dbm::fed_t(1), 0, 1);
    EXPECT_EQ(fake->last, 7u);
    std::ostringstream out;
    fake->print(out);  // no System: nothing but the headline
    EXPECT_EQ(out.str(), "\nCounter strategy to prevent from winning:\n");
    fake->swapTables();
    fake->clearZones(true);
    fake->freeZones();
    EXPECT_TRUE(fake->isSwapped());
    EXPECT_TRUE(fake->isZoneStable());
}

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

// Both stores let time pass alike. Under a safety strategy: through the union W of the
// state's main rules, into the first points of the move rules and beyond, and no further than
// the first points outside W. Under a strategy that must reach its goal, a move is made at the
// first point of its zone that waiting meets (anywhere in the part waiting runs into when the
// zone is open there), and a valuation already in a move's zone does not wait. Valuations
// outside W take no part. From x = 0 (or from the zone given), with the rules of each case.
TEST_P(StrategyTest, DelayRunsThroughTheUnionOfTheMainRules)
{
    struct Rule
    {
        dbm::fed_t zones;
        bool move;  // a rule of A->B, else waiting
        int ruleSet;
    };
    struct Case
    {
        const char* name;
        std::vector<Rule> rules;
        dbm::fed_t start;     // empty: the initial zone (x == #time == 0)
        dbm::fed_t expected;  // within x >= 0 from the start
        bool safety = false;  // the strategy of a safety game
    };
    const Case cases[] = {
        {"no rules: without bound", {}, dbm::fed_t(), xIn(0, false, -1, false)},
        {"waiting up to x = 5", {{xLe(5), false, 1}}, dbm::fed_t(), xLe(5)},
        {"safety, waiting below 1, the move from 1 on: the move's first point and beyond",
         {{xIn(0, false, 1, true), false, 1}, {xIn(1, false, -1, false), true, 1}},
         dbm::fed_t(),
         xIn(0, false, -1, false),
         true},
        {"safety, the move rule ends at x = 2: time passes up to 2",
         {{xIn(0, false, 1, true), false, 1}, {xIn(1, false, 2, false), true, 1}},
         dbm::fed_t(),
         xLe(2),
         true},
        {"waiting below 1, the move from 1 on: the move is made at 1",
         {{xIn(0, false, 1, true), false, 1}, {xIn(1, false, -1, false), true, 1}},
         dbm::fed_t(),
         xLe(1)},
        {"waiting up to 1, the move after 1 up to 2: no first point, the move's zone is played",
         {{xLe(1), false, 1}, {xIn(1, true, 2, false), true, 1}},
         dbm::fed_t(),
         xLe(2)},
        {"a valuation in the move's zone does not wait",
         {{xIn(0, false, 1, true), false, 1}, {xIn(1, false, -1, false), true, 1}},
         xIn(1, false, 1, false),
         xIn(1, false, 1, false)},
        {"a waiting rule that overlaps the move counts as the move",
         {{xLe(3), false, 1}, {xIn(1, false, 3, false), true, 1}},
         dbm::fed_t(),
         xLe(1)},
        {"a later move rule behind a gap is not reached",
         {{xLe(1), false, 1}, {xIn(3, true, 5, false), true, 1}},
         dbm::fed_t(),
         xLe(1)},
        {"valuations outside the rules are dropped", {{xLe(2), false, 1}}, xLe(4), xLe(2)},
        {"counter rules alone: as without rules", {{xLe(2), true, 0}}, dbm::fed_t(), xIn(0, false, -1, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make(GetParam(), true);
        if (c.safety)
            s->setObjective(nullptr, nullptr, true);
        for (const Rule& r : c.rules)
            add(*s, r.zones, r.move ? keyB : 0, r.ruleSet);
        SymbolicState* state = system->initialSymbolicState();  // x == #time == 0
        if (!c.start.isEmpty())
            state->zone = c.start;
        dbm::fed_t future = state->zone;
        future.up();
        const dbm::fed_t expected = future & c.expected;
        s->delay(*state);
        EXPECT_TRUE(sameZones(state->zone, expected));
        state->release();
    }
}

// ---- the concrete answers ---------------------------------------------------------------

// The windows of a safety strategy: anywhere in the rules, the union of the main rules bounding
// every delay.
TEST_F(StrategyTest, FedDelayBoundsOfAControllableEdge)
{
    auto s = make(0);
    s->setObjective(nullptr, nullptr, true);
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

TEST_F(StrategyTest, CddDelayBoundsOfALostStrategyTakeTheFirstMatchingRule)
{
    auto s = make(1);
    s->setObjective(nullptr, nullptr, true);
    add(*s, xIn(2, false, 5, false), keyB);
    add(*s, xIn(7, false, 7, false), 0);  // wait only at x = 7
    double lo = -1, hi = -1;
    auto one = at(1);
    EXPECT_FALSE(s->delayBounds(*one, edge("P", "A", "B"), lo, hi));  // counter rules are empty
}

// Both stores play a won safety strategy's zones the same way: a wait stays inside the union of
// the rules from where the play is, and a move is offered only within the delays that stay
// inside it. The rules avoid the open window 0 < x < 1: A->B at x = 0 and for 1 <= x <= 5,
// waiting from x = 1 on (W = x == 0 || 1 <= x <= 5 || x >= 1). From x = 0 the play moves at
// once; waiting would cross the window. The diagram store once read the wait from the waiting
// rule alone, whose window begins at delay 1, beyond the avoided valuations: its runs waited
// through them.
TEST_P(StrategyTest, SafetyWindowsKeepInsideTheUnionOfTheRules)
{
    auto s = make(GetParam());
    s->setObjective(nullptr, nullptr, true);
    add(*s, xIn(0, false, 0, false) | xIn(1, false, 5, false), keyB);
    add(*s, xIn(1, false, -1, false), 0);
    s->setWinning(true);
    double lo = -1, hi = -1;
    auto zero = at(0);
    ASSERT_TRUE(s->delayBounds(*zero, nullptr, lo, hi));
    EXPECT_DOUBLE_EQ(lo, 0);
    EXPECT_DOUBLE_EQ(hi, 0);
    EXPECT_DOUBLE_EQ(s->chooseDelay(*zero), 0);
    ASSERT_TRUE(s->delayBounds(*zero, edge("P", "A", "B"), lo, hi));
    EXPECT_DOUBLE_EQ(lo, 0);
    EXPECT_DOUBLE_EQ(hi, 0);
    // From x = 2: waiting without bound, the move until x = 5.
    auto two = at(2);
    ASSERT_TRUE(s->delayBounds(*two, nullptr, lo, hi));
    EXPECT_DOUBLE_EQ(lo, 0);
    EXPECT_EQ(hi, inf);
    ASSERT_TRUE(s->delayBounds(*two, edge("P", "A", "B"), lo, hi));
    EXPECT_DOUBLE_EQ(lo, 0);
    EXPECT_NEAR(hi, 3, 1e-5);
    EXPECT_FALSE(s->delayBounds(*two, edge("P", "A", "C"), lo, hi));  // no rule
    // Inside the avoided window no play of the strategy is: asked for a move there, both
    // stores refuse.
    auto half = at(0.5);
    EXPECT_THROW(s->delayBounds(*half, edge("P", "A", "B"), lo, hi), ReachedLosing);
}

// A won strategy that must reach its goal makes each move at the first point of its zone that
// waiting meets, in both stores: waiting below 2, the move from 2 to 5 is made at x = 2 and
// waiting ends there; from a valuation inside the move's zone the move is made at once. An
// open zone (x > 2) has no first point: the move may be made anywhere in it.
TEST_P(StrategyTest, ConcreteMovesOfAReachabilityStrategyAreMadeAtTheirFirstPoints)
{
    struct Case
    {
        const char* name;
        dbm::fed_t move;
        double x;                        // the valuation asked from
        double moveLower, moveUpper;     // the move's window
        double waitUpper;                // waiting: [0, waitUpper]
    };
    const Case cases[] = {
        {"closed zone, from x = 1", xIn(2, false, 5, false), 1, 1, 1, 1},
        {"closed zone, from inside it", xIn(2, false, 5, false), 3, 0, 0, 0},
        {"open zone, from x = 1", xIn(2, true, 5, false), 1, 1, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make(GetParam());
        add(*s, c.move, keyB);
        add(*s, xLe(5), 0);  // waiting gets what the move leaves of x <= 5
        s->setWinning(true);
        auto at_x = at(c.x);
        double lo = -1, hi = -1;
        ASSERT_TRUE(s->delayBounds(*at_x, edge("P", "A", "B"), lo, hi));
        EXPECT_NEAR(lo, c.moveLower, 1e-5);
        EXPECT_NEAR(hi, c.moveUpper, 1e-5);
        ASSERT_TRUE(s->delayBounds(*at_x, nullptr, lo, hi));
        EXPECT_NEAR(lo, 0, 1e-5);
        EXPECT_NEAR(hi, c.waitUpper, 1e-5);
    }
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

// Where time cannot pass (an urgent handshake enabled in (A, Y), whatever the clocks) a strategy
// imposes no wait and makes no move later than now, whichever store holds its rules and
// whatever the objective: the same rules that let a play wait from x = 1 to the move's first
// point x = 2 in (A, X) give, in (A, Y), a wait of no length and no move from x = 1 (it opens
// only at x = 2, a delay of 1 that cannot pass), and the move at once from x = 3. A valuation
// a rounding short of the move's bound (x = 2 - 1e-13) is at the bound: due now, by the gap.
// The federation store once read its windows from the rules alone there: a safety strategy's
// wait of 4 and a move a delay of 1 ahead, so that nextMove proposed a move at a moment that
// never comes.
TEST_P(StrategyTest, WhereTimeCannotPassOnlyTheMomentNowIsLeft)
{
    struct Case
    {
        const char* name;
        bool safety;
        double x;
        bool moves;                  // the move A->B is offered
        double moveLower;            // its window [moveLower, moveLower]
        double waitUpper;            // waiting: [0, waitUpper]
    };
    const Case cases[] = {
        {"safety, before the move's zone", true, 1, false, 0, 0},
        {"safety, inside the move's zone", true, 3, true, 0, 0},
        {"safety, a rounding short of the zone", true, 2 - 1e-13, true, 1e-13, 0},
        {"reachability, before the move's zone", false, 1, false, 0, 0},
        {"reachability, inside the move's zone", false, 3, true, 0, 0},
        {"reachability, a rounding short of the zone", false, 2 - 1e-13, true, 1e-13, 0},
    };
    Location* y = location("Q", "Y");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make(GetParam());
        s->setObjective(nullptr, nullptr, c.safety);
        auto stands = concrete({nullptr, y}, {c.x, c.x});
        const Ids standing = file(*stands);
        s->addZones(standing.locations, standing.integers, standing.hash, xIn(2, false, 5, false), keyB, 1);
        s->addZones(standing.locations, standing.integers, standing.hash, xLe(5), 0, 1);
        s->setWinning(true);
        double lo = -1, hi = -1;
        ASSERT_TRUE(s->delayBounds(*stands, nullptr, lo, hi));
        EXPECT_DOUBLE_EQ(lo, 0);
        EXPECT_DOUBLE_EQ(hi, c.waitUpper);
        EXPECT_DOUBLE_EQ(s->chooseDelay(*stands), 0);
        // The zones themselves still reach to x = 5: what a run may wait inside them, were time
        // to pass, is read from the rules alone.
        if (c.safety)
            EXPECT_NEAR(s->timeInZones(*stands), 5 - c.x, 1e-12);
        else
            EXPECT_EQ(s->timeInZones(*stands), inf);
        const bool moves = s->delayBounds(*stands, edge("P", "A", "B"), lo, hi);
        EXPECT_EQ(moves, c.moves);
        if (moves) {
            EXPECT_NEAR(lo, c.moveLower, 1e-15);
            EXPECT_EQ(hi, lo);
        }
        for (int i = 0; i < 5; ++i) {
            const auto [e, d] = s->nextMove(*stands, 100);
            EXPECT_EQ(e, c.moves ? edge("P", "A", "B") : nullptr);
            if (c.moves) {
                EXPECT_NEAR(d, c.moveLower, 1e-15);
            }
        }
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


// ---- filling from the state set ---------------------------------------------------------

TEST_P(StrategyTest, FillCopiesTheActionsOfEveryStoredState)
{
    KoluStateSet::state_t first, second;
    first.hash = ids.hash;
    second.hash = ids.hash ^ 1;
    stateSet->addRecord(&first);
    stateSet->addRecord(&second);
    auto list = std::make_shared<KoluStateSet::actionlist_t>();
    list->locations = ids.locations;
    list->integers = ids.integers;
    list->keyHash = ids.hash;
    list->entries.emplace_back(toB, xIn(5, true, 8, false));
    list->entries.emplace_back(Transition(), xLe(5));
    stateSet->prepared[&first] = list;  // the second record has no actions

    auto s = make(GetParam());
    s->fillFromStateSet(0, false);  // the controller's actions into the main rules
    ASSERT_EQ(stateSet->calls.size(), 2u);
    for (const auto& call : stateSet->calls) {
        EXPECT_FALSE(call.winningSide);
        EXPECT_FALSE(call.allEdges);
        EXPECT_TRUE(call.exclusive);  // no overlap allowed
    }
    auto main = rulesOf(*s, ids, true);
    ASSERT_EQ(main.size(), 2u);
    EXPECT_TRUE(sameZones(main.at(keyB), xIn(5, true, 8, false)));
    EXPECT_TRUE(sameZones(main.at(0), xLe(5)));
    EXPECT_TRUE(rulesOf(*s, ids, false).empty());

    stateSet->calls.clear();
    auto overlapping = make(GetParam(), true);
    overlapping->fillFromStateSet(1, true);  // the opponent's actions into the counter rules
    ASSERT_EQ(stateSet->calls.size(), 2u);
    EXPECT_TRUE(stateSet->calls[0].winningSide);
    EXPECT_TRUE(stateSet->calls[0].allEdges);
    EXPECT_FALSE(stateSet->calls[0].exclusive);
    EXPECT_TRUE(rulesOf(*overlapping, ids, true).empty());
    EXPECT_EQ(rulesOf(*overlapping, ids, false).size(), 2u);
}

// ---- the result text --------------------------------------------------------------------

const std::string initialBlock = "Initial state:\n( P.A Q.X ) (#time==x && x==0)\n";

TEST_P(StrategyTest, ResultTextOfAWonGame)
{
    auto s = make(GetParam());
    add(*s, xLe(5), 0);
    add(*s, xGt(5), keyC);
    s->setWinning(true);
    const std::string wait = GetParam() == 0 ? "While you are in\t" : "While you are in ";
    const std::string expected = initialBlock + "\nStrategy to win:\n" + "\nState: ( P.A Q.X ) " + wait +
                                 "(x<=5), wait.\n" +
                                 "When you are in (5<x), take transition P.A->P.C { x > 5, tau, 1 }\n";
    std::ostringstream first, second;
    s->print(first);
    s->print(second);
    EXPECT_EQ(first.str(), expected);
    EXPECT_EQ(second.str(), expected);
}

TEST_P(StrategyTest, EmptyRuleSetsPrintNothing)
{
    auto s = make(GetParam());
    add(*s, xLe(5), 0);  // main rules only
    std::ostringstream lost;
    s->printRules(lost);  // not won: the counter rules are shown, and they are empty
    EXPECT_EQ(lost.str(), "");
    s->setWinning(true);
    s->clearZones(true);
    std::ostringstream cleared;
    s->printRules(cleared);
    EXPECT_EQ(cleared.str(), "");
}

TEST_P(StrategyTest, PrintingTheCooperativeStrategyLeavesTheTables)
{
    auto s = make(GetParam());
    add(*s, xLe(5), 0);  // the controller's own rule
    s->swapTables();
    add(*s, xGt(5), keyC);  // a cooperative rule over an uncontrollable edge
    s->setWinning(true);
    s->setCooperativeQuery(true);
    const std::string wait = GetParam() == 0 ? "While you are in\t" : "While you are in ";
    const std::string expected = initialBlock + "\n\33[0;34mCooperative strategy:\33[0;0m\n" +
                                 "\nState: ( P.A Q.X ) \33[0;34mWhen you are in (5<x), take transition "
                                 "P.A->P.C { x > 5, tau, 1 }\n\33[0;0m" +
                                 "\nStrategy to win:\n" + "\nState: ( P.A Q.X ) " + wait + "(x<=5), wait.\n";
    std::ostringstream first, second;
    s->print(first);
    s->print(second);
    EXPECT_EQ(first.str(), expected);
    EXPECT_EQ(second.str(), expected);
    // The simulators still see the cooperative table.
    const auto rules = rulesOf(*s, ids, true);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules.begin()->first, keyC);
}

struct HeadlineCase
{
    bool safety, won, cooperative, swap, initial;
    uint8_t mode;
    uint8_t goalSeen, avoidSeen;
    std::string text;  // after the initial block
};

TEST_P(StrategyTest, ResultTextHeadlines)
{
    const std::string note = "Note: The 'strategy' is not guaranteed to be a strategy.\n";
    const std::vector<HeadlineCase> cases = {
        {true, true, false, false, true, 0, 1, 0, "\nStragegy to avoid losing and maybe win:\n"},
        {true, true, false, false, true, 0, 0, 1, "\nStrategy to avoid losing:\n"},
        {true, false, false, false, true, 0, 1, 1, "\nCounter strategy to lose:\n"},
        {false, true, false, false, true, 0, 1, 1, "\nStrategy to win:\n"},
        {false, false, false, false, true, 0, 0, 1, "\nCounter strategy to prevent from winning and maybe lose:\n"},
        {false, false, false, false, true, 0, 1, 0, "\nCounter strategy to prevent from winning:\n"},
        {false, true, false, false, true, 1, 0, 0, note + "\nStrategy to win:\n"},
        {false, false, true, false, true, 2, 0, 0,
         "\nAll paths lead to states without winning strategy:\nWinning states are unreachable.\n"},
        {false, false, true, true, true, 0, 0, 0,
         "\nAll paths lead to states without winning strategy:\nAll paths lead to losing states.\n"},
        {false, true, true, false, true, 2, 0, 0, note + "\nStrategy to win:\n"},
        {false, true, true, true, true, 0, 0, 0,
         "\n\33[0;34mCooperative strategy:\33[0;0m\n\nStrategy to win:\n"},
        {false, true, false, false, false, 0, 0, 0, "\nStrategy to win:\n"},
    };
    for (const HeadlineCase& c : cases) {
        auto s = make(GetParam(), false, c.mode);
        s->setObjective(nullptr, nullptr, c.safety);
        s->setWinning(c.won);
        s->setCooperativeQuery(c.cooperative);
        s->setHasInitialState(c.initial);
        if (c.swap)
            s->swapTables();
        stateSet->goalSeen = c.goalSeen;
        stateSet->avoidSeen = c.avoidSeen;
        std::ostringstream out;
        s->print(out);
        EXPECT_EQ(out.str(), (c.initial ? initialBlock : "No valid strategy can be generated.\n") + c.text)
            << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StrategyTest, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const auto& info) { return info.param == 0 ? "Fed" : "CDD"; });


// ---- the move choice of the concrete simulators -----------------------------------------

class MoveTest : public GameFixture, public ::testing::WithParamInterface<uint8_t>
{
protected:
    void addFor(Strategy& s, const DiscreteState& state, const dbm::fed_t& zones, uint64_t key)
    {
        const Ids i = file(state);
        s.addZones(i.locations, i.integers, i.hash, zones, key, 1);
    }
};

TEST_P(MoveTest, CommittedStateOffersOnlyCommittedProcessesAtDelayZero)
{
    load("clock x;\n"
         "process P() { state A, B; commit A; init A; trans A -> B { guard x <= 3; }; }\n"
         "process Q() { state X, Y; init X; trans X -> Y { guard x <= 3; }; }\n"
         "system P, Q;\n");
    auto state = concrete({}, {0, 0});
    auto s = make(GetParam(), true);
    s->setWinning(true);
    addFor(*s, *state, xLe(3), actionKey(single(edge("P", "A", "B"))));
    addFor(*s, *state, xLe(3), actionKey(single(edge("Q", "X", "Y"))));
    for (int i = 0; i < 20; ++i) {
        const auto [e, d] = s->nextMove(*state, 10);
        EXPECT_EQ(e, edge("P", "A", "B"));  // Q is not in a committed location
        EXPECT_EQ(d, 0);                   // the window [lower, 0]
    }
    // A rule that needs time to pass is no candidate in a committed state.
    auto late = make(GetParam(), true);
    late->setWinning(true);
    addFor(*late, *state, xLe(3), 0);
    addFor(*late, *state, xIn(1, false, 3, false), actionKey(single(edge("P", "A", "B"))));
    const auto [e, d] = late->nextMove(*state, 10);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(d, 0);
}

TEST_P(MoveTest, ZeroExitRateTakesTheWindowsEnd)
{
    // Neither location bounds time by an invariant and both exit rates are 0: the drawn
    // delay is the end of the window instead of the remainder of an infinite sample.
    load("clock x;\n"
         "process P() { state A { ; 0 }, B; init A; trans A -> B { guard x >= 1; }; }\n"
         "process Q() { state X { ; 0 }; init X; }\n"
         "system P, Q;\n");
    auto state = concrete({}, {0, 0});
    auto s = make(GetParam());
    s->setObjective(nullptr, nullptr, true);  // a safety strategy: the move anywhere in its rule
    s->setWinning(true);
    addFor(*s, *state, xIn(1, false, 5, false), actionKey(single(edge("P", "A", "B"))));
    addFor(*s, *state, xLe(5), 0);  // waiting keeps x < 1
    {
        // From x = 0 the edge's window is [1, 5].
        const auto [e, d] = s->nextMove(*state, 10);
        EXPECT_EQ(e, edge("P", "A", "B"));
        EXPECT_DOUBLE_EQ(d, 5);
    }
    // Waiting: both stores allow [0, 5], inside the main rules (a safety strategy's plays keep
    // to the union of its rules, not to the wait rule's window [0, 1) alone).
    const double d = s->chooseDelay(*state);
    EXPECT_FALSE(std::isnan(d));
    EXPECT_NEAR(d, 5, 1e-5);
}

// A draw between the windows of the moves is a delay at which no move is allowed. The
// first candidate was taken there all the same: a safety strategy's move guarded by x == 2
// was made at any x in (2, 6), where its guard is false (a run under a won safety strategy
// then reached the state it had to avoid).
TEST_P(MoveTest, AMoveIsMadeOnlyInsideItsWindow)
{
    load("clock x;\n"
         "process P() { state A { ; 1 }, B, C; init A; trans A -> B { guard x == 2; }, A -> C { guard x == 6; }; }\n"
         "system P;\n");
    auto state = concrete({}, {1, 1});
    auto s = make(GetParam());
    s->setObjective(nullptr, nullptr, true);
    s->setWinning(true);
    addFor(*s, *state, xIn(2, false, 2, false), actionKey(single(edge("P", "A", "B"))));
    addFor(*s, *state, xIn(6, false, 6, false), actionKey(single(edge("P", "A", "C"))));
    addFor(*s, *state, xLe(6), 0);
    int toB = 0;
    int toC = 0;
    for (int i = 0; i < 200; ++i) {
        const auto [e, d] = s->nextMove(*state, 100);
        if (e == edge("P", "A", "B")) {
            EXPECT_NEAR(d, 1, 1e-9);
            ++toB;
        } else {
            EXPECT_EQ(e, edge("P", "A", "C"));
            EXPECT_NEAR(d, 5, 1e-9);
            ++toC;
        }
    }
    // A draw from x = 1 lands on the point x = 2 with probability 0: the draws move on to x = 6.
    EXPECT_GT(toC, 190);
}

TEST_P(MoveTest, InactiveProcessIsSkipped)
{
    load("clock x;\n"
         "process P() { state A { ; 0 }, B; init A; trans A -> B { guard x >= 1; }; }\n"
         "process Q() { state X { ; 2 }, Y; init X; trans X -> Y { }; }\n"
         "system P, Q;\n");
    auto state = concrete({}, {0, 0});
    state->setLocation(1, nullptr);  // Q stands for a process that is not active
    auto s = make(GetParam());
    s->setWinning(true);
    const auto [e, d] = s->nextMove(*state, 10);  // no rules for this state
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(d, 0);
    // Without rules the federation store lets time pass without bound; P's rate is 0, so the
    // delay is the window's end. The diagram store has no wait rule: no delay.
    EXPECT_EQ(s->chooseDelay(*state), GetParam() == 0 ? inf : 0);
}

// A move at a point (x == 1) and a reset of x whose zone opens just after it (x > 1, won
// later): waiting from x = 0 meets the first at x = 1, so a play makes it there, and never the
// reset, whose zone waiting does not reach. Fault mended: the reset was offered at x = 1 too
// (its window started where the wait ended), and a run could take it there, outside its guard.
TEST_P(MoveTest, AMoveWhoseZoneOpensWhereTheWaitEndsIsNotOffered)
{
    load("clock x;\n"
         "process P() { state A { ; 1 }, B; init A; trans A -> B { guard x == 1; }, A -> A { assign x = 0; }; }\n"
         "system P;\n");
    auto state = concrete({}, {0, 0});
    base::RandomGenerator::setSeed(3);
    auto s = make(GetParam(), true);
    s->setWinning(true);
    Edge* toB = edge("P", "A", "B");
    Edge* reset = edge("P", "A", "A");
    addFor(*s, *state, xIn(1, false, 1, false), actionKey(single(toB)));
    addFor(*s, *state, xLe(1), 0);
    addFor(*s, *state, xGt(1), actionKey(single(reset)));
    double lower = -1;
    double upper = -1;
    ASSERT_TRUE(s->delayBounds(*state, toB, lower, upper));
    EXPECT_DOUBLE_EQ(lower, 1);
    EXPECT_DOUBLE_EQ(upper, 1);
    EXPECT_FALSE(s->delayBounds(*state, reset, lower, upper));
    for (int i = 0; i < 20; ++i) {
        const auto [e, d] = s->nextMove(*state, 10);
        EXPECT_EQ(e, toB);
        EXPECT_DOUBLE_EQ(d, 1);
    }
}

TEST_P(MoveTest, EqualDelaysTieAndSmallerDelaysWin)
{
    load("clock x;\n"
         "process P() { state A; init A; trans A -> A { guard x >= 1; }; }\n"
         "process Q() { state X; init X; trans X -> X { guard x >= 1; }; }\n"
         "system P, Q;\n");
    auto state = concrete({}, {0, 0});
    base::RandomGenerator::setSeed(7);
    auto s = make(GetParam(), true);
    s->setWinning(true);
    Edge* p = edge("P", "A", "A");
    Edge* q = edge("Q", "X", "X");
    // Both edges only at x = 2: both processes offer the delay 2.
    addFor(*s, *state, xIn(2, false, 2, false), actionKey(single(p)));
    addFor(*s, *state, xIn(2, false, 2, false), actionKey(single(q)));
    addFor(*s, *state, xLe(2), 0);
    int fromP = 0;
    for (int i = 0; i < 400; ++i) {
        const auto [e, d] = s->nextMove(*state, 10);
        ASSERT_TRUE(e == p || e == q);
        EXPECT_DOUBLE_EQ(d, 2);
        fromP += e == p;
    }
    // Each is chosen with probability 1/2: 400 draws stay within 200 +- 50 (5 sigma).
    EXPECT_GT(fromP, 150);
    EXPECT_LT(fromP, 250);
    // Q offering x = 1 moves sooner than P and always wins.
    auto sooner = make(GetParam(), true);
    sooner->setWinning(true);
    addFor(*sooner, *state, xIn(2, false, 2, false), actionKey(single(p)));
    addFor(*sooner, *state, xIn(1, false, 1, false), actionKey(single(q)));
    addFor(*sooner, *state, xLe(2), 0);
    for (int i = 0; i < 50; ++i) {
        const auto [e, d] = sooner->nextMove(*state, 10);
        EXPECT_EQ(e, q);
        EXPECT_DOUBLE_EQ(d, 1);
    }
}

TEST_P(MoveTest, ExitRateErrors)
{
    load("clock x;\nint r = -1;\n"
         "process P() { state A, B { ; r }, C; init A; trans A -> C { guard x >= 1; }, B -> C { guard x >= 1; }; }\n"
         "system P;\n");
    auto inA = concrete({}, {0, 0});
    auto inB = concrete({location("P", "B")}, {0, 0});
    auto s = make(GetParam());
    s->setObjective(nullptr, nullptr, true);  // a safety strategy: the move's delay is drawn
    s->setWinning(true);
    addFor(*s, *inA, xIn(1, false, 5, false), actionKey(single(edge("P", "A", "C"))));
    addFor(*s, *inA, xLe(5), 0);
    addFor(*s, *inB, xIn(1, false, 5, false), actionKey(single(edge("P", "B", "C"))));
    addFor(*s, *inB, xLe(5), 0);
    {
        try {
            s->nextMove(*inA, 10);
            FAIL() << "no exception";
        } catch (const MissingInvariantAndRate& e) {
            EXPECT_EQ(e.getContext(), "P.A");
        }
        try {
            s->nextMove(*inB, 10);
            FAIL() << "no exception";
        } catch (const NegativeExponentialRate& e) {
            EXPECT_EQ(e.getContext(), "Rate -1.000000 in P.B");
        }
    }
    EXPECT_THROW(s->chooseDelay(*inA), MissingInvariantAndRate);
    EXPECT_THROW(s->chooseDelay(*inB), NegativeExponentialRate);
}

INSTANTIATE_TEST_SUITE_P(Stores, MoveTest, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const auto& info) { return info.param == 0 ? "Fed" : "CDD"; });

} // namespace
} // namespace kolu::testing
