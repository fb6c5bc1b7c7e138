// The forward stages of the game search on a hand-built game: one process P
// with locations A, B, C and one clock x. Successors are made by hand
// (location and an interval of x), so the goal and avoid parts, the flags of
// the stored records, the keys put and the rules written are derived by hand
// in each case.

#include "games/allocator_test_util.h"
#include "games/forward_filter.h"
#include "games/recording_strategy_test_util.h"

#include "base/data_allocator.h"
#include "base/pointer_set.h"
#include "games/keys.h"
#include "games/state_set.h"
#include "games/strategy.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"
#include "pipeline/storage/discrete_storage.h"
#include "qova/checking/model_loader.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using kolu::KoluStateSet;
using state_t = KoluStateSet::state_t;
namespace flag = kolu::flag;

const char* const kGame = R"(
clock x;
process P() {
  state A, B, C;
  init A;
  trans A -> B { }, A -u-> B { }, A -> A { }, B -> C { };
}
system P;
)";

/** The waiting list of the tests: keeps a copy of every key. */
class KeyRecorder : public pipeline::Sink<kolu::waitingkey_t>
{
public:
    bool put(kolu::waitingkey_t* key) override
    {
        keys.push_back(*key);
        return true;
    }
    std::vector<kolu::waitingkey_t> keys;
};

/** The key conversion behind the reuse stage: records each key and what the record held when
 * it arrived. */
class KeyToStateRecorder : public pipeline::Sink<kolu::waitingkey_t>
{
public:
    struct Seen
    {
        state_t* record;
        uint32_t direction;
        bool winningKnown;
        bool acceptingKnown;
        bool losingKnown;
    };
    bool put(kolu::waitingkey_t* key) override
    {
        seen.push_back({key->state, key->direction, !key->state->winning.isEmpty(),
                        !key->state->accepting.isEmpty(), !key->state->losing.isEmpty()});
        return true;
    }
    std::vector<Seen> seen;
};

using kolu::testing::RecordingStrategy;

class ForwardTestJob : public AbstractJob
{
public:
    ForwardTestJob(): AbstractJob(PropertyRecord{}) {}
    void resetStatistics() override {}
    void tick() override {}
    void error(const char*) override {}
};

/** An interval of x: lo <= x <= hi (strict where asked). */
struct ForwardInterval
{
    int32_t lo;
    bool loStrict;
    int32_t hi;
    bool hiStrict;
};
constexpr ForwardInterval forwardClosed(int32_t lo, int32_t hi) { return {lo, false, hi, false}; }

/** Expected key: record name ('A', 'B' or 'N' for the record named in the test) and direction. */
struct KeyOf
{
    char record;
    uint32_t direction;
    bool operator==(const KeyOf&) const = default;
};
constexpr uint32_t FWD = kolu::FORWARD_ENTRY;
constexpr uint32_t BWD = kolu::BACKWARD_ENTRY;

std::ostream& operator<<(std::ostream& out, const KeyOf& k)
{
    return out << k.record << (k.direction == FWD ? "+" : "-");
}

class GameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::loadModel(kGame);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        set = std::make_shared<kolu::KoluStorageStateSet>(false);
        set->setProperty(pipeline::key::SYSTEM, system);
        set->createZoneStorage(kolu::testing::sharedAllocator());
        set->setDiscreteStorage(storage::createDiscreteStorage(model->system, 1));
    }

    std::shared_ptr<Expression> predicate(const std::string& text)
    {
        const QOVA::expression_t parsed = QOVA::parseExpression(text.c_str(), *model->document, true);
        EXPECT_FALSE(parsed.empty()) << text;
        return model->compiler->compileExpression(parsed);
    }

    /** The interned transition of P's edge from -> to (controllable or not). */
    Transition edge(const std::string& from, const std::string& to, bool controllable = true)
    {
        for (const auto& e : system->processes[0]->edges)
            if (e->source->name == from && e->target->name == to && e->controllable == controllable) {
                Edge* edges[] = {e.get(), nullptr};
                return Transition::intern(edges);
            }
        ADD_FAILURE() << from << "->" << to;
        return Transition();
    }

    /** A pooled state at the location with lo <= x <= hi (no upper bound for hi < 0). */
    SymbolicState* at(const std::string& location, int32_t lo, int32_t hi)
    {
        return at(location, {lo, false, hi, false});
    }
    SymbolicState* at(const std::string& location, ForwardInterval iv)
    {
        SymbolicState* s = system->initialSymbolicState();
        s->setLocation(0, model_testing::locationOf(*system, "P", location));
        s->zone.up();
        for (uint32_t c = 1; c < s->zone.getDimension(); ++c) {
            s->zone.constrain(0, c, iv.loStrict ? dbm::boundLt(-iv.lo) : dbm::boundLe(-iv.lo));
            if (iv.hi >= 0)
                s->zone.constrain(c, 0, iv.hiStrict ? dbm::boundLt(iv.hi) : dbm::boundLe(iv.hi));
        }
        return s;
    }
    dbm::fed_t zone(std::optional<ForwardInterval> iv)
    {
        SymbolicState* s = at("A", iv.value_or(forwardClosed(0, 0)));
        dbm::fed_t z = s->zone;
        s->release();
        if (!iv)
            z.setEmpty();
        return z;
    }
    ::testing::AssertionResult sameZone(const dbm::fed_t& got, std::optional<ForwardInterval> want)
    {
        const dbm::fed_t expected = zone(want);
        if (got.getDimension() == expected.getDimension() && got.isIncludedIn(expected) &&
            expected.isIncludedIn(got))
            return ::testing::AssertionSuccess();
        SymbolicState* s = system->newSymbolicState();
        std::string text = model_testing::detail::zoneText(*s, got);
        std::string wanted = model_testing::detail::zoneText(*s, expected);
        s->release();
        return ::testing::AssertionFailure() << "zone " << text << " expected " << wanted;
    }

    void setUp(KoluForwardFilter& filter)
    {
        filter.setProperty(kolu::key::STATESET, set.get());
        filter.setProperty(pipeline::key::SYSTEM, system);
        filter.setProperty(kolu::key::STORESTRATEGY, &strategy);
        filter.setProperty(kolu::key::GOALCOUNTER, &goalCounter);
        filter.connect(&keys);
    }

    /** Puts a successor with a payload; answers the record it was stored in. */
    state_t* put(KoluForwardFilter& filter, SymbolicState* state, Transition transition)
    {
        state->payload = payload;
        Successor successor(state, transition);
        EXPECT_TRUE(filter.put(&successor));
        return lastRecord;
    }

    /** Stores the initial state (A, x >= lo ... hi) and makes it the state being expanded. */
    state_t* storeInitial(KoluForwardFilter& filter, int32_t lo = 0, int32_t hi = -1)
    {
        initialKey = {};
        filter.setCurrent(&initialKey);
        put(filter, at("A", lo, hi), Transition());
        EXPECT_EQ(keys.keys.size(), 1u);
        state_t* initial = keys.keys.empty() ? nullptr : keys.keys.back().state;
        expanding = {initial, FWD, {}};
        filter.setCurrent(&expanding);
        keys.keys.clear();
        return initial;
    }

    std::vector<KeyOf> keysSeen(state_t* a, state_t* b)
    {
        std::vector<KeyOf> out;
        for (const auto& k : keys.keys)
            out.push_back({k.state == a ? 'A' : k.state == b ? 'B' : '?', k.direction});
        return out;
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::shared_ptr<kolu::KoluStorageStateSet> set;
    KeyRecorder keys;
    RecordingStrategy strategy;
    base::PointerSet goalCounter;
    kolu::waitingkey_t initialKey;
    kolu::waitingkey_t expanding;
    std::vector<uint8_t> payload{7, 8, 9};
    state_t* lastRecord = nullptr;
};

// ---- KoluForwardFilter: goal and avoid parts ------------------------------------------------

struct PartsCase
{
    const char* name;
    ForwardInterval successor;   ///< the successor's zone in B
    const char* goal;
    const char* avoid;
    bool buchi;
    bool propagateWinning;
    bool propagateLosing;
    uint32_t flags;       ///< of the successor's record after the put
    std::optional<ForwardInterval> winning, losing, accepting, rule;
    std::vector<KeyOf> keys;
    uint32_t sourceFlags; ///< of the expanded initial record (0xB: stored, forward entry out)
    bool goalSeen, avoidSeen;
};

// Z = the successor's zone. G = Z and goal, A = Z and avoid, both computed on Z.
// A not empty: avoid flag, changed = propagateLosing. Z - A empty: decided, G dropped.
// Without Büchi, Z - A - G empty: decided, G - A recorded, changed |= propagateWinning.
// Otherwise G - A recorded; a backward key for the record (marked 0x20) when G - A is
// not empty and winning is propagated, or when changed; then a forward key with the payload.
// Decided records give their forward reference back at once (0x1, 0x8, 0x20 cleared).
// The source (flags 0xB) gets a backward key, marked 0x20 when changed, when a propagated
// side has news: 0x3B.
const PartsCase partsCases[] = {
    // A = [6,10], G = [0,2], rest (2,6).
    {"GoalAndAvoidParts", forwardClosed(0, 10), "P.B && x <= 2", "P.B && x >= 6", false, true, true, 0x33B,
     forwardClosed(0, 2), forwardClosed(6, 10), std::nullopt, forwardClosed(0, 2), {{'B', BWD}, {'B', FWD}, {'A', BWD}}, 0x3B, true,
     true},
    {"NoPropagation", forwardClosed(0, 10), "P.B && x <= 2", "P.B && x >= 6", false, false, false, 0x30B, forwardClosed(0, 2),
     forwardClosed(6, 10), std::nullopt, forwardClosed(0, 2), {{'B', FWD}}, 0xB, true, true},
    {"WinningPropagationOnly", forwardClosed(0, 10), "P.B && x <= 2", "P.B && x >= 6", false, true, false, 0x33B,
     forwardClosed(0, 2), forwardClosed(6, 10), std::nullopt, forwardClosed(0, 2), {{'B', BWD}, {'B', FWD}, {'A', BWD}}, 0x3B, true,
     true},
    {"LosingPropagationOnly", forwardClosed(0, 10), "P.B && x <= 2", "P.B && x >= 6", false, false, true, 0x33B,
     forwardClosed(0, 2), forwardClosed(6, 10), std::nullopt, forwardClosed(0, 2), {{'B', BWD}, {'B', FWD}, {'A', BWD}}, 0x3B, true,
     true},
    // A empty; G = [0,2] is not propagated under the losing switch: no mark, no backward keys.
    {"GoalUnderLosingSwitch", forwardClosed(0, 10), "P.B && x <= 2", "P.B && x >= 20", false, false, true, 0x10B,
     forwardClosed(0, 2), std::nullopt, std::nullopt, forwardClosed(0, 2), {{'B', FWD}}, 0xB, true, false},
    // G = Z: decided, not explored; only the source is queued.
    {"AllGoalIsDecided", forwardClosed(0, 2), "P.B && x <= 2", "P.B && x >= 6", false, true, true, 0x106, forwardClosed(0, 2),
     std::nullopt, std::nullopt, forwardClosed(0, 2), {{'A', BWD}}, 0x3B, true, false},
    // A = Z: decided; G = [6,8] is dropped (no goal flag, no rule, goal not seen).
    {"AllAvoidIsDecided", forwardClosed(6, 10), "P.B && x <= 8", "P.B && x >= 6", false, true, true, 0x206,
     std::nullopt, forwardClosed(6, 10), std::nullopt, std::nullopt, {{'A', BWD}}, 0x3B, false, true},
    // A = [3,10], G - A = [0,3): together they cover Z.
    {"GoalAndAvoidCoverTheZone", forwardClosed(0, 10), "P.B && x <= 4", "P.B && x >= 3", false, true, true, 0x306,
     ForwardInterval{0, false, 3, true}, forwardClosed(3, 10), std::nullopt, ForwardInterval{0, false, 3, true}, {{'A', BWD}}, 0x3B,
     true, true},
    // Büchi: an all-goal zone is still explored; the goal part is accepting, not winning, and no
    // waiting rule of the strategy: a Büchi play goes on from its goal by the rules the backward
    // stage gives there.
    {"BuchiAllGoalIsExplored", forwardClosed(0, 2), "P.B && x <= 2", "P.B && x >= 6", true, true, true, 0x13B,
     std::nullopt, std::nullopt, forwardClosed(0, 2), std::nullopt, {{'B', BWD}, {'B', FWD}, {'A', BWD}}, 0x3B, true,
     false},
};

void PrintTo(const PartsCase& c, std::ostream* out) { *out << c.name; }

class ForwardParts : public GameTest, public ::testing::WithParamInterface<PartsCase>
{};

TEST_P(ForwardParts, StoresMarksRecordsAndQueues)
{
    const PartsCase& c = GetParam();
    KoluForwardFilter filter;
    setUp(filter);
    filter.setPropagation(c.propagateWinning, c.propagateLosing);
    bool buchi = c.buchi;
    filter.setProperty(kolu::key::BUCHI, &buchi);
    auto goal = predicate(c.goal);
    auto avoid = predicate(c.avoid);
    filter.setProperty(kolu::key::WIN, goal.get());
    filter.setProperty(kolu::key::LOSE, avoid.get());

    state_t* a = storeInitial(filter);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->flags, 0xBu);
    EXPECT_EQ(set->goalSeen, 0);
    EXPECT_EQ(set->avoidSeen, 0);

    const Transition t = edge("A", "B");
    put(filter, at("B", c.successor), t);
    ASSERT_EQ(set->getSize(), 2);
    state_t* b = nullptr;
    for (const auto& e : a->outgoing)
        b = e->target;
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->outgoing.size(), 1u);
    EXPECT_EQ((*a->outgoing.begin())->transition, t);
    EXPECT_EQ(b->incoming.size(), 1u);

    EXPECT_EQ(b->flags, c.flags) << std::hex << b->flags;
    EXPECT_EQ(a->flags, c.sourceFlags) << std::hex << a->flags;
    EXPECT_TRUE(sameZone(b->winning, c.winning)) << "winning";
    EXPECT_TRUE(sameZone(b->losing, c.losing)) << "losing";
    EXPECT_TRUE(sameZone(b->accepting, c.accepting)) << "accepting";
    EXPECT_EQ(goalCounter.contains(b), c.accepting.has_value());
    EXPECT_EQ(set->goalSeen, c.goalSeen ? 1 : 0);
    EXPECT_EQ(set->avoidSeen, c.avoidSeen ? 1 : 0);

    EXPECT_EQ(keysSeen(a, b), c.keys);
    for (const auto& k : keys.keys)
        EXPECT_EQ(k.payload, k.direction == FWD ? payload : std::vector<uint8_t>{});

    if (c.rule) {
        ASSERT_EQ(strategy.rules.size(), 1u);
        const auto& rule = strategy.rules[0];
        EXPECT_EQ(rule.locations, static_cast<uint32_t>(b->locations));
        EXPECT_EQ(rule.integers, static_cast<uint32_t>(b->integers));
        EXPECT_EQ(rule.keyHash, b->hash);
        EXPECT_EQ(rule.action, 0u);
        EXPECT_EQ(rule.ruleSet, 1);
        EXPECT_TRUE(sameZone(rule.zones, c.rule));
    } else {
        EXPECT_TRUE(strategy.rules.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForwardParts, ::testing::ValuesIn(partsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- KoluForwardFilter: graph edge cases ----------------------------------------------------

TEST_F(GameTest, AbsorbedSourceBecomesASelfLoop)
{
    KoluForwardFilter filter;
    setUp(filter);
    state_t* old = storeInitial(filter, 0, 5);
    // A, 0 <= x <= 10 includes the expanded A, 0 <= x <= 5: the new record absorbs it.
    const Transition loop = edge("A", "A");
    put(filter, at("A", 0, 10), loop);

    ASSERT_EQ(keys.keys.size(), 1u);
    state_t* n = keys.keys[0].state;
    EXPECT_NE(n, old);
    EXPECT_EQ(keys.keys[0].direction, FWD);
    EXPECT_EQ(expanding.state, n) << "the key being expanded now names the absorbing record";
    EXPECT_EQ(set->getSize(), 1);
    EXPECT_FALSE(old->has(flag::STORED));
    ASSERT_EQ(n->outgoing.size(), 1u);
    ASSERT_EQ(n->incoming.size(), 1u);
    const KoluStateSet::edge_t* e = *n->outgoing.begin();
    EXPECT_EQ(e->source, n);
    EXPECT_EQ(e->target, n);
    EXPECT_EQ(e->transition, loop);
    EXPECT_TRUE(old->outgoing.empty());

    // The waiting list gives back the old record's forward entry: it is freed then.
    set->releaseForward(old);
    EXPECT_EQ(set->droppedCount, 0u);
}

TEST_F(GameTest, AbsorbedPendingBackwardEntryIsPutForTheNewRecord)
{
    KoluForwardFilter filter;
    setUp(filter);
    auto goal = predicate("P.B && x <= 1");
    filter.setProperty(kolu::key::WIN, goal.get());
    state_t* a = storeInitial(filter);
    const Transition t1 = edge("A", "B", true);
    const Transition t2 = edge("A", "B", false);

    // B, [0,2]: G = [0,1], backward entry pending (0x10) for it and for A.
    put(filter, at("B", 0, 2), t1);
    ASSERT_EQ(keys.keys.size(), 3u);
    state_t* b1 = keys.keys[0].state;
    EXPECT_EQ(b1->flags, 0x13Bu) << std::hex << b1->flags;
    keys.keys.clear();

    // B, [0,10] absorbs it and inherits 0x10, 0x20 and 0x100: the pending key names the old
    // record, so one for the new record is put. Its own request is refused (0x10 already), and
    // so is A's.
    put(filter, at("B", 0, 10), t2);
    ASSERT_EQ(keys.keys.size(), 2u);
    state_t* n = keys.keys[0].state;
    EXPECT_NE(n, b1);
    EXPECT_EQ(keysSeen(a, n), (std::vector<KeyOf>{{'B', BWD}, {'B', FWD}}));
    EXPECT_EQ(n->flags, 0x13Bu) << std::hex << n->flags;
    EXPECT_EQ(n->incoming.size(), 2u);
    EXPECT_EQ(a->outgoing.size(), 2u);
    for (const auto* e : a->outgoing)
        EXPECT_EQ(e->target, n);
    // [0,1] from the absorbed record and [0,1] of the new zone.
    EXPECT_TRUE(sameZone(n->winning, forwardClosed(0, 1)));

    set->releaseForward(b1);
    set->releaseBackward(b1);
    EXPECT_EQ(set->droppedCount, 0u);
}

TEST_F(GameTest, DroppedRecordExpandedLinksNothing)
{
    KoluForwardFilter filter;
    setUp(filter);
    state_t* a = storeInitial(filter);
    put(filter, at("B", 0, 2), edge("A", "B", true));
    state_t* dropped = keys.keys.back().state;
    put(filter, at("B", 0, 10), edge("A", "B", false));  // absorbs B, [0,2]; its key stays out
    ASSERT_FALSE(dropped->has(flag::STORED));
    ASSERT_EQ(set->droppedCount, 1u);

    // Its successors are stored, but no edge names it (it is freed with its last key) and the
    // successor gets no loop either.
    kolu::waitingkey_t stale{dropped, FWD, {}};
    filter.setCurrent(&stale);
    keys.keys.clear();
    put(filter, at("C", 0, 1), edge("B", "C"));
    ASSERT_EQ(keys.keys.size(), 1u);
    state_t* c = keys.keys[0].state;
    EXPECT_EQ(set->getSize(), 3);
    EXPECT_EQ(stale.state, dropped);
    EXPECT_TRUE(c->incoming.empty());
    EXPECT_TRUE(c->outgoing.empty());
    EXPECT_TRUE(dropped->outgoing.empty());
    EXPECT_EQ(a->outgoing.size(), 2u);

    set->releaseForward(dropped);
    EXPECT_EQ(set->droppedCount, 0u);
}

struct KnownCase
{
    const char* name;
    bool propagate;
    std::vector<KeyOf> keys;
};

void PrintTo(const KnownCase& c, std::ostream* out) { *out << c.name; }

class KnownSuccessor : public GameTest, public ::testing::WithParamInterface<KnownCase>
{};

// A successor included in a stored goal record is not explored: the edge is added, and the
// source is queued backward (unmarked, nothing changed) when winning is propagated.
TEST_P(KnownSuccessor, AddsTheEdgeAndQueuesTheSource)
{
    const KnownCase& c = GetParam();
    KoluForwardFilter filter;
    setUp(filter);
    filter.setPropagation(c.propagate, c.propagate);
    auto goal = predicate("P.B && x <= 2");
    filter.setProperty(kolu::key::WIN, goal.get());
    state_t* a = storeInitial(filter);
    put(filter, at("B", 0, 10), edge("A", "B", true));
    state_t* b = a->outgoing.empty() ? nullptr : (*a->outgoing.begin())->target;
    ASSERT_NE(b, nullptr);
    // As if the waiting list had handed out A's backward entry and served its mark.
    if (a->has(flag::BACKWARD))
        set->releaseBackward(a);
    a->flags &= ~flag::PRIORITY;
    keys.keys.clear();
    const size_t rules = strategy.rules.size();

    put(filter, at("B", 0, 5), edge("A", "B", false));
    EXPECT_EQ(set->getSize(), 2);
    EXPECT_EQ(keysSeen(a, b), c.keys);
    EXPECT_EQ(a->outgoing.size(), 2u);
    EXPECT_EQ(b->incoming.size(), 2u);
    EXPECT_FALSE(a->has(flag::PRIORITY));
    EXPECT_EQ(strategy.rules.size(), rules) << "nothing new is recorded";
}

const KnownCase knownCases[] = {
    {"Propagated", true, {{'A', BWD}}},
    {"NotPropagated", false, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, KnownSuccessor, ::testing::ValuesIn(knownCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- KoluForwardFilter: predicates ------------------------------------------------------------

struct ForwardPredicateCase
{
    const char* name;
    std::vector<const char*> order;  ///< "job", "win", "lose" in the order they are set
    std::optional<ForwardInterval> winning, losing;
};

// The job: avoid (argument 0) x >= 6, goal (argument 1) x <= 2. Own keys: goal x <= 4,
// avoid x >= 8. The job counts only when neither own key came first. Successor: B, [0,10].
const ForwardPredicateCase forwardPredicateCases[] = {
    {"JobAlone", {"job"}, forwardClosed(0, 2), forwardClosed(6, 10)},
    {"GoalKeyBeforeJob", {"win", "job"}, forwardClosed(0, 4), std::nullopt},
    {"AvoidKeyBeforeJob", {"lose", "job"}, std::nullopt, forwardClosed(8, 10)},
    {"GoalKeyAfterJob", {"job", "win"}, forwardClosed(0, 4), forwardClosed(6, 10)},
    {"BothKeys", {"win", "lose", "job"}, forwardClosed(0, 4), forwardClosed(8, 10)},
};

void PrintTo(const ForwardPredicateCase& c, std::ostream* out) { *out << c.name; }

class ForwardPredicates : public GameTest, public ::testing::WithParamInterface<ForwardPredicateCase>
{};

TEST_P(ForwardPredicates, JobOnlyWhenNoPredicateIsSet)
{
    const ForwardPredicateCase& c = GetParam();
    ForwardTestJob job;
    job.addArgument({}, predicate("P.B && x >= 6"));
    job.addArgument({}, predicate("P.B && x <= 2"));
    auto win = predicate("P.B && x <= 4");
    auto lose = predicate("P.B && x >= 8");
    KoluForwardFilter filter;
    setUp(filter);
    for (const std::string which : c.order) {
        if (which == "job")
            filter.setProperty(pipeline::key::JOB, &job);
        else if (which == "win")
            filter.setProperty(kolu::key::WIN, win.get());
        else
            filter.setProperty(kolu::key::LOSE, lose.get());
    }
    state_t* a = storeInitial(filter);
    put(filter, at("B", 0, 10), edge("A", "B"));
    ASSERT_EQ(a->outgoing.size(), 1u);
    state_t* b = (*a->outgoing.begin())->target;
    EXPECT_TRUE(sameZone(b->winning, c.winning)) << "winning";
    EXPECT_TRUE(sameZone(b->losing, c.losing)) << "losing";
}

INSTANTIATE_TEST_SUITE_P(Cases, ForwardPredicates, ::testing::ValuesIn(forwardPredicateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameTest, PredicateNotHeldBySharedPointerIsRefused)
{
    KoluForwardFilter filter;
    Constant unowned(1);
    EXPECT_THROW(filter.setProperty(kolu::key::WIN, &unowned), std::bad_weak_ptr);
    EXPECT_THROW(filter.setProperty(kolu::key::LOSE, &unowned), std::bad_weak_ptr);
}

// ---- KoluReuseForwardFilter ---------------------------------------------------------------------

/** A stored graph A -> B (A: x >= 0, B: 0 <= x <= 10) of an earlier query, made stale. */
class ReuseTest : public GameTest
{
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        KoluForwardFilter filter;
        setUp(filter);
        a = storeInitial(filter);
        put(filter, at("B", 0, 10), edge("A", "B"));
        ASSERT_EQ(a->outgoing.size(), 1u);
        b = (*a->outgoing.begin())->target;
        set->resetForReuse();
        ASSERT_EQ(a->flags, 0x42u);
        ASSERT_EQ(b->flags, 0x42u);
        keys.keys.clear();
        strategy.rules.clear();
    }

    void setUp(KoluReuseForwardFilter& filter, ForwardTestJob& job)
    {
        filter.setProperty(kolu::key::STATESET, set.get());
        filter.setProperty(pipeline::key::SYSTEM, system);
        filter.setProperty(kolu::key::GOALCOUNTER, &goalCounter);
        // A job set before is always replaced.
        decoy.addArgument({}, predicate("P.B && x >= 1"));
        decoy.addArgument({}, predicate("P.B && x >= 1"));
        filter.setProperty(pipeline::key::JOB, &decoy);
        filter.setProperty(pipeline::key::JOB, &job);
        filter.connect(&keys);
    }
    using GameTest::setUp;

    ForwardTestJob decoy;
    KeyToStateRecorder toState;
    state_t* a = nullptr;
    state_t* b = nullptr;
};

TEST_F(ReuseTest, StaleStateWithSuccessorsQueuesThemInsteadOfExpanding)
{
    ForwardTestJob job;
    job.addArgument({}, predicate("P.C"));
    job.addArgument({}, predicate("P.C"));
    KoluReuseForwardFilter filter(&toState);
    setUp(filter, job);
    kolu::waitingkey_t key{a, FWD, {}};
    EXPECT_TRUE(filter.put(&key));
    EXPECT_TRUE(toState.seen.empty()) << "A is not expanded again";
    EXPECT_EQ(a->flags, 0x2u);
    EXPECT_EQ(keysSeen(a, b), (std::vector<KeyOf>{{'B', FWD}}));
    EXPECT_TRUE(keys.keys[0].payload.empty());
    EXPECT_EQ(b->flags, 0x6Bu) << std::hex << b->flags;  // stale, forward entry, marked

    // A second stale visit does not happen: A is no longer stale and goes to the conversion.
    keys.keys.clear();
    EXPECT_TRUE(filter.put(&key));
    ASSERT_EQ(toState.seen.size(), 1u);
    EXPECT_EQ(toState.seen[0].record, a);
    EXPECT_TRUE(keys.keys.empty());
}

TEST_F(ReuseTest, SuccessorNoLongerStaleIsNotQueued)
{
    ForwardTestJob job;
    job.addArgument({}, predicate("P.C"));
    job.addArgument({}, predicate("P.C"));
    KoluReuseForwardFilter filter(&toState);
    setUp(filter, job);
    kolu::waitingkey_t keyB{b, FWD, {}};
    filter.put(&keyB);  // B has no stored successors: it is expanded
    ASSERT_EQ(toState.seen.size(), 1u);
    EXPECT_EQ(toState.seen[0].record, b);
    kolu::waitingkey_t keyA{a, FWD, {}};
    filter.put(&keyA);
    EXPECT_EQ(toState.seen.size(), 1u);
    EXPECT_TRUE(keys.keys.empty());
}

struct NewsCase
{
    const char* name;
    bool winningPart, losingPart;  ///< B holds [2,5] as winning / losing
    uint32_t mark;                 ///< goal or avoid mark of B
    bool propagateWinning, propagateLosing;
    bool backward;                 ///< A gets a backward key
};

const NewsCase newsCases[] = {
    {"Nothing", false, false, 0, true, true, false},
    {"WinningPart", true, false, 0, true, false, true},
    {"WinningPartNotPropagated", true, false, 0, false, true, false},
    {"LosingPart", false, true, 0, false, true, true},
    {"LosingPartNotPropagated", false, true, 0, true, false, false},
    {"GoalMark", false, false, flag::GOAL, true, false, true},
    {"AvoidMark", false, false, flag::AVOID, false, true, true},
    {"AvoidMarkNotPropagated", false, false, flag::AVOID, true, false, false},
};

void PrintTo(const NewsCase& c, std::ostream* out) { *out << c.name; }

class ReuseNewsCases : public ReuseTest, public ::testing::WithParamInterface<NewsCase>
{};

// A successor evaluated earlier in this search (B, no longer stale) skipped its stale
// predecessor A when it learnt its zones: A, re-evaluated, must be evaluated backward against
// what B knows of a side this search propagates (the goal or avoid mark, or a winning or losing
// part that B's own successors gave it), and only then.
TEST_P(ReuseNewsCases, StaleRecordIsEvaluatedAgainstWhatItsEvaluatedSuccessorKnows)
{
    const NewsCase& c = GetParam();
    ForwardTestJob job;
    job.addArgument({}, predicate("P.C"));
    job.addArgument({}, predicate("P.C"));
    KoluReuseForwardFilter filter(&toState);
    setUp(filter, job);
    filter.setPropagation(c.propagateWinning, c.propagateLosing);
    b->flags = (b->flags & ~flag::STALE) | c.mark;
    dbm::fed_t part = zone(forwardClosed(2, 5));
    if (c.winningPart)
        b->winning.appendAndReduce(part);
    part = zone(forwardClosed(2, 5));
    if (c.losingPart)
        b->losing.appendAndReduce(part);
    kolu::waitingkey_t key{a, FWD, {}};
    EXPECT_TRUE(filter.put(&key));
    EXPECT_TRUE(toState.seen.empty()) << "A has a stored successor: it is not expanded";
    const std::vector<KeyOf> expected = c.backward ? std::vector<KeyOf>{{'A', BWD}} : std::vector<KeyOf>{};
    EXPECT_EQ(keysSeen(a, b), expected);
    EXPECT_TRUE(a->winning.isEmpty());
    EXPECT_TRUE(a->losing.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReuseNewsCases, ::testing::ValuesIn(newsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReuseCase
{
    const char* name;
    const char* goal;
    const char* avoid;
    bool buchi;
    bool propagateWinning;
    bool propagateLosing;
    uint32_t flags;       ///< of B after the put
    std::vector<KeyOf> keys;
    bool expanded;        ///< B's key went on to the conversion
    std::optional<ForwardInterval> winning, losing, accepting;
};

// B is stale (0x42), its zone Z = [0,10], no outgoing edges, one incoming edge from A (0x42,
// not decided). G, A from the predicates (flags 0x100, 0x200); G - A.
// Z - G - A empty without Büchi: decided (0x4), not expanded. Otherwise: backward key for B
// (unmarked) when a propagated side has a part, and B, without stored successors, is
// expanded. Then A gets a backward key (0x42 | 0x31) when a propagated side of B is known.
const ReuseCase reuseCases[] = {
    {"AllGoalIsDecided", "P.B", "P.C", false, true, true, 0x106, {{'A', BWD}}, false, forwardClosed(0, 10), std::nullopt,
     std::nullopt},
    {"AllGoalWithoutPropagation", "P.B", "P.C", false, false, false, 0x106, {}, false, forwardClosed(0, 10),
     std::nullopt, std::nullopt},
    {"AllAvoidUnderLosingSwitch", "P.C", "P.B", false, false, true, 0x206, {{'A', BWD}}, false, std::nullopt,
     forwardClosed(0, 10), std::nullopt},
    {"AllAvoidUnderWinningSwitch", "P.C", "P.B", false, true, false, 0x206, {}, false, std::nullopt,
     forwardClosed(0, 10), std::nullopt},
    {"GoalPart", "P.B && x <= 2", "P.C", false, true, false, 0x113, {{'B', BWD}, {'A', BWD}}, true, forwardClosed(0, 2),
     std::nullopt, std::nullopt},
    {"AvoidPart", "P.C", "P.B && x >= 6", false, false, true, 0x213, {{'B', BWD}, {'A', BWD}}, true, std::nullopt,
     forwardClosed(6, 10), std::nullopt},
    {"BuchiAllGoalIsExpanded", "P.B", "P.C", true, true, true, 0x113, {{'B', BWD}, {'A', BWD}}, true,
     std::nullopt, std::nullopt, forwardClosed(0, 10)},
};

void PrintTo(const ReuseCase& c, std::ostream* out) { *out << c.name; }

class ReuseCases : public ReuseTest, public ::testing::WithParamInterface<ReuseCase>
{};

TEST_P(ReuseCases, ReevaluatesStaleState)
{
    const ReuseCase& c = GetParam();
    ForwardTestJob job;
    job.addArgument({}, predicate(c.avoid));
    job.addArgument({}, predicate(c.goal));
    KoluReuseForwardFilter filter(&toState);
    setUp(filter, job);
    filter.setPropagation(c.propagateWinning, c.propagateLosing);
    bool buchi = c.buchi;
    filter.setProperty(kolu::key::BUCHI, &buchi);

    kolu::waitingkey_t key{b, FWD, {}};
    EXPECT_TRUE(filter.put(&key));
    EXPECT_EQ(b->flags, c.flags) << std::hex << b->flags;
    EXPECT_EQ(keysSeen(a, b), c.keys);
    for (const auto& k : keys.keys)
        EXPECT_TRUE(k.payload.empty());
    if (!c.keys.empty() && c.keys.back().record == 'A')
        EXPECT_EQ(a->flags, 0x73u) << std::hex << a->flags;
    else
        EXPECT_EQ(a->flags, 0x42u) << std::hex << a->flags;
    EXPECT_TRUE(sameZone(b->winning, c.winning)) << "winning";
    EXPECT_TRUE(sameZone(b->losing, c.losing)) << "losing";
    EXPECT_TRUE(sameZone(b->accepting, c.accepting)) << "accepting";
    EXPECT_EQ(goalCounter.contains(b), c.accepting.has_value());
    EXPECT_EQ(set->goalSeen, c.winning || c.accepting ? 1 : 0);
    EXPECT_EQ(set->avoidSeen, c.losing ? 1 : 0);

    ASSERT_EQ(toState.seen.size(), c.expanded ? 1u : 0u);
    if (c.expanded) {
        // The record is complete before its successors are computed (an expansion may store a
        // successor that absorbs it, and what came later would be lost).
        EXPECT_EQ(toState.seen[0].record, b);
        EXPECT_EQ(toState.seen[0].winningKnown, c.winning.has_value());
        EXPECT_EQ(toState.seen[0].losingKnown, c.losing.has_value());
        EXPECT_EQ(toState.seen[0].acceptingKnown, c.accepting.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReuseCases, ::testing::ValuesIn(reuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReuseTest, StaleRecordReachedAgainIsEvaluatedOnItsStoredZone)
{
    KoluForwardFilter filter;
    setUp(filter);
    auto goal = predicate("P.B && x >= 7");
    filter.setProperty(kolu::key::WIN, goal.get());
    filter.setCurrent(&expanding);  // A
    // B, [0,5] lies in the stale B, [0,10]: handed out again with the stored zone, where the
    // goal part is [7,10] (nothing of [0,5] is goal). The stale record has no backward entry
    // of its own to repeat.
    put(filter, at("B", 0, 5), edge("A", "B"));
    EXPECT_EQ(set->getSize(), 2);
    EXPECT_EQ(keysSeen(a, b), (std::vector<KeyOf>{{'B', BWD}, {'B', FWD}, {'A', BWD}}));
    EXPECT_EQ(b->flags, 0x17Bu) << std::hex << b->flags;
    EXPECT_EQ(a->flags, 0x73u) << std::hex << a->flags;
    EXPECT_TRUE(sameZone(b->winning, forwardClosed(7, 10)));
    EXPECT_EQ(a->outgoing.size(), 1u) << "the stored edge is not repeated";
}

TEST_F(ReuseTest, RecordThatIsNotStalePassesUnchanged)
{
    ForwardTestJob job;
    job.addArgument({}, predicate("P.B"));
    job.addArgument({}, predicate("P.B"));
    KoluReuseForwardFilter filter(&toState);
    setUp(filter, job);
    b->flags &= ~flag::STALE;
    kolu::waitingkey_t key{b, FWD, {1, 2}};
    EXPECT_TRUE(filter.put(&key));
    ASSERT_EQ(toState.seen.size(), 1u);
    EXPECT_EQ(toState.seen[0].record, b);
    EXPECT_EQ(b->flags, 0x2u);
    EXPECT_TRUE(b->winning.isEmpty());
    EXPECT_TRUE(keys.keys.empty());
}

} // namespace
