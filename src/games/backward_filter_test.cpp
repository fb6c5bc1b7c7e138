// Tests of the backward propagation stage on small hand-built game graphs.
//
// Every graph has one source state A (location A, invariant x <= 5, zone
// 0 <= x <= 5) and the targets Goal (its whole zone winning) and Bad (its whole
// zone losing), both with the zone x >= 0. Clocks other than x are left free in
// every zone, so the expected zones are intervals of x. The edges of A are
// listed per case; the graph keeps them in the listed order (the first listed
// edge is the first of A's outgoing list).
//
// Notation of the derivations: Pred(X) through an edge of A is X within A's
// invariant and the edge's guard (no edge here resets x, except the self-loop
// of its own test); Boundary within invariant x <= 5 is the part where x = 5.

#include "games/allocator_test_util.h"
#include "games/backward_filter.h"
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
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"
#include "pipeline/storage/discrete_storage.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kolu::KoluBackwardFilter;
using kolu::KoluStateSet;
using state_t = KoluStateSet::state_t;
namespace flag = kolu::flag;

// ---- recording fakes --------------------------------------------------------------------

using kolu::testing::RecordingStrategy;
using Rule = RecordingStrategy::Rule;

struct Key
{
    state_t* state;
    uint32_t direction;
    bool operator==(const Key&) const = default;
};

class KeySink : public pipeline::Sink<kolu::waitingkey_t>
{
public:
    bool put(kolu::waitingkey_t* key) override
    {
        EXPECT_TRUE(key->payload.empty());
        keys.push_back({key->state, key->direction});
        return true;
    }
    std::vector<Key> keys;
};

/** The predicate x > c, evaluated by narrowing the symbolic state's zone. */
class ClockAbove : public Expression
{
public:
    ClockAbove(uint32_t clock, int32_t bound): clock(clock), bound(bound) {}
    void accept(ExpressionVisitor&) override {}
    std::shared_ptr<Expression> negate() override { return shared_from_this(); }
    int32_t evaluate(EvaluationContext& context) override
    {
        const dbm::clock_constraint_t above{0, clock, dbm::boundLt(-bound)};
        return context.getSymbolicState()->tighten(&above, 1) ? 1 : 0;
    }
    std::ostream& print(std::ostream& out) const override { return out << "x > " << bound; }

private:
    uint32_t clock;
    int32_t bound;
};

class TestJob : public AbstractJob
{
public:
    TestJob(): AbstractJob(PropertyRecord{}) {}
    void resetStatistics() override {}
    void tick() override {}
    void error(const char*) override {}
};

/** Exposes the settings of the stage. */
struct ProbedStage : kolu::BackPropagationFilter<true, false>
{
    using KoluBackwardFilter::avoid;
    using KoluBackwardFilter::buchi;
    using KoluBackwardFilter::cooperate;
    using KoluBackwardFilter::forceExploreAll;
    using KoluBackwardFilter::goal;
};

// ---- zones ------------------------------------------------------------------------------

/** An interval of x; the other clocks free. hi < 0: no upper bound. */
struct Range
{
    int lo;
    bool loStrict;
    int hi;
    bool hiStrict;
};
constexpr Range closed(int lo, int hi) { return {lo, false, hi, false}; }
constexpr Range leftOpen(int lo, int hi) { return {lo, true, hi, false}; }
constexpr Range rightOpen(int lo, int hi) { return {lo, false, hi, true}; }
constexpr Range from(int lo) { return {lo, false, -1, false}; }

// ---- the game under test ----------------------------------------------------------------

/** One edge leaving A: its target, its side and its guard text. */
struct EdgeDesc
{
    const char* target;
    bool controllable;
    const char* guard;
    const char* update = "";
};

/** The model text: locations Pre (initial), A { x <= 5 }, Goal, Bad; the edges of A, then
 * Pre -> A. */
std::string modelText(const std::vector<EdgeDesc>& edges, const std::string& urgency)
{
    std::string trans;
    for (const EdgeDesc& e : edges) {
        trans += std::string(trans.empty() ? "" : ",\n      ") + "A " + (e.controllable ? "->" : "-u->") + " " +
                 e.target + " { guard " + e.guard + ";" + (*e.update ? std::string(" assign ") + e.update + ";" : "") +
                 " }";
    }
    trans += ",\n      Pre -> A { }";
    return "clock x;\nprocess P() {\n  state Pre, A { x <= 5 }, Goal, Bad;\n  " + urgency + "\n  init Pre;\n  trans " +
           trans + ";\n}\nsystem P;\n";
}

class Game
{
public:
    Game(const std::vector<EdgeDesc>& edges, const std::string& urgency = "")
        : model(model_testing::loadModel(modelText(edges, urgency)))
    {
        if (!model || !model->system)
            throw std::runtime_error("model not compiled");
        system = model->system.get();
        x = model_testing::clockIndex(*system, "x");
        set = std::make_shared<kolu::KoluStorageStateSet>(false);
        set->setProperty(pipeline::key::SYSTEM, system);
        set->createZoneStorage(kolu::testing::sharedAllocator());
        set->setDiscreteStorage(storage::createDiscreteStorage(model->system, 1));
        dim = set->getDimension();

        a = add("A", zone(closed(0, 5)));
        goal = add("Goal", zone(from(0)));
        bad = add("Bad", zone(from(0)));
        set->winning(goal) = set->zoneOf(goal);
        set->losing(bad) = set->zoneOf(bad);
        // addEdge puts each edge at the front of the lists: add them last listed first.
        for (size_t k = edges.size(); k-- > 0;) {
            state_t* target = std::string(edges[k].target) == "Goal" ? goal : std::string(edges[k].target) == "Bad" ? bad : a;
            transitions.insert(transitions.begin(), transitionOf("A", edges[k].target));
            set->addEdge(a, target, transitions.front());
        }
    }
    ~Game()
    {
        set.reset();
    }

    /** Inserts a state of the location with the zone; the record keeps only flag 0x2. */
    state_t* add(const std::string& location, const dbm::fed_t& z)
    {
        SymbolicState* s = system->initialSymbolicState();
        s->setLocation(0, model_testing::locationOf(*system, "P", location));
        s->zone = z;
        kolu::waitingkey_t key;
        bool isNew = false;
        set->insert(*s, key, isNew);
        s->release();
        EXPECT_TRUE(isNew) << location;
        key.state->flags = flag::STORED;
        return key.state;
    }

    /** The predecessor Pre with the edge Pre -> A; zone x >= 0. */
    state_t* addPredecessor()
    {
        state_t* pre = add("Pre", zone(from(0)));
        set->addEdge(pre, a, transitionOf("Pre", "A"));
        return pre;
    }

    /** The interned transition of the model edge between the two locations. */
    Transition transitionOf(const std::string& source, const std::string& target)
    {
        for (const auto& e : system->processes[0]->edges) {
            if (e->source->name == source && e->target->name == target) {
                Edge* array[] = {e.get(), nullptr};
                return Transition::intern(array);
            }
        }
        ADD_FAILURE() << source << " -> " << target;
        return Transition();
    }

    dbm::fed_t zone(const Range& r) const
    {
        dbm::fed_t f(dim);
        f.setUniversal();
        f.constrain(0, x, r.loStrict ? dbm::boundLt(-r.lo) : dbm::boundLe(-r.lo));
        if (r.hi >= 0)
            f.constrain(x, 0, r.hiStrict ? dbm::boundLt(r.hi) : dbm::boundLe(r.hi));
        return f;
    }
    dbm::fed_t zone(const std::optional<Range>& r) const { return r ? zone(*r) : dbm::fed_t(dim); }

    std::string text(const dbm::fed_t& f) const
    {
        if (f.isEmpty())
            return "false";
        SymbolicState* s = system->newSymbolicState();
        s->zone = f;
        std::ostringstream out;
        s->printZone(out);
        s->release();
        return out.str();
    }

    /** The stage of the instance, wired to this game, the strategy and the sink. */
    std::unique_ptr<KoluBackwardFilter> stage(bool winning, bool losing)
    {
        std::unique_ptr<KoluBackwardFilter> f(kolu::makeBackPropagationFilter(winning, losing));
        f->setProperty(kolu::key::STATESET, set.get());
        f->setProperty(pipeline::key::SYSTEM, system);
        f->setProperty(kolu::key::STORESTRATEGY, &strategy);
        f->connect(&sink);
        return f;
    }

    static bool run(KoluBackwardFilter& f, state_t* y)
    {
        kolu::waitingkey_t key{y, kolu::BACKWARD_ENTRY, {}};
        const void* item = &key;
        return f.put(&item);
    }

    /** The rule is (zones, action, rule set) for state A. */
    void expectRule(const Rule& rule, const dbm::fed_t& zones, uintptr_t action, int ruleSet, size_t index) const
    {
        SCOPED_TRACE("rule " + std::to_string(index));
        EXPECT_EQ(rule.locations, static_cast<uint32_t>(a->locations));
        EXPECT_EQ(rule.integers, static_cast<uint32_t>(a->integers));
        EXPECT_EQ(rule.keyHash, a->hash);
        EXPECT_EQ(rule.action, action);
        EXPECT_EQ(rule.ruleSet, ruleSet);
        EXPECT_EQ(rule.zones.relationExact(zones), dbm::relation_t(3)) << text(rule.zones) << " != " << text(zones);
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    uint32_t x = 0;
    uint32_t dim = 1;
    std::shared_ptr<kolu::KoluStorageStateSet> set;
    state_t* a = nullptr;
    state_t* goal = nullptr;
    state_t* bad = nullptr;
    std::vector<Transition> transitions;  ///< of A's edges, in list order
    RecordingStrategy strategy;
    KeySink sink;
};

#define EXPECT_ZONE(game, actual, expected)                                                                  \
    EXPECT_EQ((actual).relationExact(expected), dbm::relation_t(3))                                          \
        << (game).text(actual) << " != " << (game).text(expected)

// ---- the solving table --------------------------------------------------------------------

constexpr int WAIT = -1;

struct ExpectedRule
{
    int edge;     ///< index of A's edge, WAIT for the wait rule
    int ruleSet;
    Range zones;
};

struct SolveCase
{
    const char* name;
    std::vector<EdgeDesc> edges;
    const char* urgency;
    bool propagateWinning;
    bool propagateLosing;
    bool cooperate;
    std::optional<Range> winning;  ///< expected stored federations (nullopt: empty)
    std::optional<Range> losing;
    std::vector<ExpectedRule> rules;   ///< in the order written
    bool decided;
};

// The escape game: the controller reaches Goal only at x <= 1, the opponent escapes to Bad
// from x >= 3.
const std::vector<EdgeDesc> escape = {{"Bad", false, "x >= 3"}, {"Goal", true, "x <= 1"}};
// The same with the goal edge open at 2 <= x <= 4, half of it inside the opponent's escape.
const std::vector<EdgeDesc> lateGoal = {{"Bad", false, "x >= 3"}, {"Goal", true, "x >= 2 && x <= 4"}};
// Only the opponent moves, into Goal from x >= 3.
const std::vector<EdgeDesc> pushedToGoal = {{"Goal", false, "x >= 3"}};
// Only the controller moves, into Bad from x >= 3.
const std::vector<EdgeDesc> forcedToBad = {{"Bad", true, "x >= 3"}};

std::vector<SolveCase> solveCases()
{
    return {
        // Escape game, winning only: the opponent's edge gives Bw = Pred(Bad) = [3,5]; the goal
        // edge P = Pred(Goal) - Bw = [0,1], rule (goal edge, [0,1]). Time closure of W = [0,1]
        // avoiding [3,5] inside [0,5]: [0,1], the wait rule. [0,5] is not inside it: undecided.
        {"escape_winning_only", escape, "", true, false, false, closed(0, 1), std::nullopt,
         {{1, 1, closed(0, 1)}, {WAIT, 1, closed(0, 1)}}, false},
        // Losing only: L = Pred(Bad) = [3,5] with the opponent's rule; El = Pred(Goal) = [0,1].
        // Time closure of [3,5] avoiding [0,1]: every x > 1 lets time reach 3 without passing
        // [0,1], so 1 < x <= 5.
        {"escape_losing_only", escape, "", false, true, false, std::nullopt, leftOpen(1, 5),
         {{0, 0, closed(3, 5)}, {WAIT, 0, leftOpen(1, 5)}}, false},
        // Both sides: the two results above; together they cover [0,5]: decided. Rules in
        // edge order, then the wait rules of W and of L.
        {"escape_both", escape, "", true, true, false, closed(0, 1), leftOpen(1, 5),
         {{0, 0, closed(3, 5)}, {1, 1, closed(0, 1)}, {WAIT, 1, closed(0, 1)}, {WAIT, 0, leftOpen(1, 5)}}, true},
        // Urgent A, winning only: no time closure, W = [0,1] - Bw within Z = [0,1]. The wait rule
        // is W itself (time cannot pass: the rule says to make no move beyond those recorded).
        {"escape_winning_only_urgent", escape, "urgent A;", true, false, false, closed(0, 1), std::nullopt,
         {{1, 1, closed(0, 1)}, {WAIT, 1, closed(0, 1)}}, false},
        // Committed A, losing only: L = [3,5] - El = [3,5] (no closure back to x > 1), also the
        // counter-strategy's wait rule.
        {"escape_losing_only_committed", escape, "commit A;", false, true, false, std::nullopt, closed(3, 5),
         {{0, 0, closed(3, 5)}, {WAIT, 0, closed(3, 5)}}, false},
        // Urgent A, both: W = [0,1], L = [3,5]; 1 < x < 3 is neither: undecided. The wait rules
        // are W and L themselves, W's first.
        {"escape_both_urgent", escape, "urgent A;", true, true, false, closed(0, 1), closed(3, 5),
         {{0, 0, closed(3, 5)}, {1, 1, closed(0, 1)}, {WAIT, 1, closed(0, 1)}, {WAIT, 0, closed(3, 5)}}, false},
        // Late goal: Bw = [3,5]; P = [2,4] - [3,5] = [2,3); time closure avoiding [3,5]: [0,3).
        {"late_goal", lateGoal, "", true, false, false, rightOpen(0, 3), std::nullopt,
         {{1, 1, rightOpen(2, 3)}, {WAIT, 1, rightOpen(0, 3)}}, false},
        // Urgent: W = P minus Bw within Z = [2,3), the wait rule W itself.
        {"late_goal_urgent", lateGoal, "urgent A;", true, false, false, rightOpen(2, 3), std::nullopt,
         {{1, 1, rightOpen(2, 3)}, {WAIT, 1, rightOpen(2, 3)}}, false},
        // Cooperative: the edge to Bad counts as the controller's: no Bw from it, its forced
        // part Dw = Boundary(Pred(Bad)) = {5}. P = [2,4] (nothing to subtract); Dw - W = {5}
        // becomes Bw; closure of [2,4] avoiding {5}: [0,4].
        {"late_goal_cooperative", lateGoal, "", true, false, true, closed(0, 4), std::nullopt,
         {{1, 1, closed(2, 4)}, {WAIT, 1, closed(0, 4)}}, false},
        // The opponent's only move leads to Goal: at x = 5 it must take it, so
        // Fw = Boundary(Pred(Goal)) = Boundary([3,5]) = {5}; closure of {5}: [0,5], decided.
        {"opponent_forced_into_goal", pushedToGoal, "", true, false, false, closed(0, 5), std::nullopt,
         {{WAIT, 1, closed(0, 5)}}, true},
        // Urgent A: the opponent's move into Goal is forced at every x (time cannot pass), so
        // Fw = Pred(Goal) = [0,5] = W, decided. W is won through the opponent's move, and its
        // rule is to wait (make no move): recorded, so that a later evaluation finds these
        // valuations covered. Without time closure no rule was recorded, and a move of the
        // controller's between valuations all won already (an idle loop of another process)
        // then became the strategy's rule there.
        {"opponent_forced_out_of_urgent", {{"Goal", false, "x >= 0"}}, "urgent A;", true, false, false,
         closed(0, 5), std::nullopt, {{WAIT, 1, closed(0, 5)}}, true},
        // The controller's only move leads to Bad: Fl = Boundary(Pred(Bad)) = {5}; closure
        // [0,5] losing, decided.
        {"controller_forced_into_bad", forcedToBad, "", false, true, false, std::nullopt, closed(0, 5),
         {{WAIT, 0, closed(0, 5)}}, true},
        // The same with both sides: Fl - W = {5} joins L; Dw = Boundary(Pred(Bad - winning(Bad)))
        // = {5} goes to Bw; W stays empty (not stored, no rule); L = [0,5], decided.
        {"controller_forced_into_bad_both", forcedToBad, "", true, true, false, std::nullopt, closed(0, 5),
         {{WAIT, 0, closed(0, 5)}}, true},
    };
}

void PrintTo(const SolveCase& c, std::ostream* out) { *out << c.name; }

class BackwardSolveTest : public ::testing::TestWithParam<SolveCase>
{};

TEST_P(BackwardSolveTest, stores_the_hand_derived_zones_and_rules)
{
    const SolveCase& c = GetParam();
    Game game(c.edges, c.urgency);
    auto stage = game.stage(c.propagateWinning, c.propagateLosing);
    bool cooperate = c.cooperate;
    stage->setProperty(kolu::key::COOPERATE, &cooperate);

    EXPECT_TRUE(Game::run(*stage, game.a));

    EXPECT_ZONE(game, game.set->winning(game.a), game.zone(c.winning));
    EXPECT_ZONE(game, game.set->losing(game.a), game.zone(c.losing));
    ASSERT_EQ(game.strategy.rules.size(), c.rules.size());
    for (size_t k = 0; k < c.rules.size(); ++k) {
        const ExpectedRule& r = c.rules[k];
        const uintptr_t action = r.edge == WAIT ? 0 : kolu::actionKey(game.transitions[r.edge]);
        game.expectRule(game.strategy.rules[k], game.zone(r.zones), action, r.ruleSet, k);
    }
    EXPECT_EQ(game.a->has(flag::DECIDED), c.decided);
    EXPECT_FALSE(game.a->has(flag::POSTPONED));
    EXPECT_TRUE(game.sink.keys.empty());  // A has no predecessor
}

INSTANTIATE_TEST_SUITE_P(Backward, BackwardSolveTest, ::testing::ValuesIn(solveCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- goal and avoid parts ---------------------------------------------------------------------

struct PredicateCase
{
    const char* name;
    std::vector<EdgeDesc> edges;
    bool propagateWinning;
    bool propagateLosing;
    uint32_t flags;             ///< GOAL / AVOID on A
    bool asGoal;                ///< the predicate x > 4 is the goal (else the avoid predicate)
    bool buchi;
    std::optional<Range> winning;
    std::optional<Range> losing;
};

std::vector<PredicateCase> predicateCases()
{
    return {
        // Avoid part (4,5] of A: Fw = {5} minus it is empty: nothing becomes winning.
        {"avoid_part_is_never_winning", pushedToGoal, true, false, flag::AVOID, false, false, std::nullopt,
         std::nullopt},
        // Without the avoid flag the predicate is not consulted: [0,5] as in the solving table.
        {"avoid_needs_the_flag", pushedToGoal, true, false, 0, false, false, closed(0, 5), std::nullopt},
        // Goal part G = (4,5] of A: L = [3,5] - G = [3,4]; closure avoiding El = [0,1]: (1,4].
        {"goal_part_is_never_losing", escape, false, true, flag::GOAL, true, false, std::nullopt, leftOpen(1, 4)},
        // In Büchi games the goal part is not subtracted: (1,5] as without it.
        {"buchi_keeps_the_goal_part", escape, false, true, flag::GOAL, true, true, std::nullopt, leftOpen(1, 5)},
    };
}

void PrintTo(const PredicateCase& c, std::ostream* out) { *out << c.name; }

class BackwardPredicateTest : public ::testing::TestWithParam<PredicateCase>
{};

TEST_P(BackwardPredicateTest, subtracts_the_goal_and_avoid_parts)
{
    const PredicateCase& c = GetParam();
    Game game(c.edges);
    auto stage = game.stage(c.propagateWinning, c.propagateLosing);
    auto predicate = std::make_shared<ClockAbove>(game.x, 4);
    stage->setProperty(c.asGoal ? kolu::key::WIN : kolu::key::LOSE, predicate.get());
    bool buchi = c.buchi;
    stage->setProperty(kolu::key::BUCHI, &buchi);
    game.a->flags |= c.flags;

    Game::run(*stage, game.a);

    EXPECT_ZONE(game, game.set->winning(game.a), game.zone(c.winning));
    EXPECT_ZONE(game, game.set->losing(game.a), game.zone(c.losing));
}

INSTANTIATE_TEST_SUITE_P(Backward, BackwardPredicateTest, ::testing::ValuesIn(predicateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- propagation ----------------------------------------------------------------------------

struct PropagationCase
{
    const char* name;
    uint32_t preFlags;
    bool forceExploreAll;
    bool queued;
};

void PrintTo(const PropagationCase& c, std::ostream* out) { *out << c.name; }

class BackwardPropagationTest : public ::testing::TestWithParam<PropagationCase>
{};

TEST_P(BackwardPropagationTest, queues_the_predecessors_when_a_federation_grew)
{
    const PropagationCase& c = GetParam();
    Game game(escape);
    state_t* pre = game.addPredecessor();
    pre->flags = c.preFlags;
    auto stage = game.stage(true, false);
    bool force = c.forceExploreAll;
    stage->setProperty(kolu::key::FORCE_EXPLORE_ALL, &force);

    Game::run(*stage, game.a);  // winning(A) grows from empty to [0,1]

    if (c.queued) {
        EXPECT_EQ(game.sink.keys, (std::vector<Key>{{pre, kolu::BACKWARD_ENTRY}}));
        EXPECT_EQ(pre->flags, c.preFlags | flag::REFERENCED | flag::BACKWARD);
    } else {
        EXPECT_TRUE(game.sink.keys.empty());
        EXPECT_EQ(pre->flags, c.preFlags);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backward, BackwardPropagationTest,
    ::testing::Values(PropagationCase{"undecided", flag::STORED, false, true},
                      PropagationCase{"decided", flag::STORED | flag::DECIDED, false, false},
                      PropagationCase{"decided_forced", flag::STORED | flag::DECIDED, true, true},
                      PropagationCase{"stale_forced", flag::STORED | flag::STALE, true, false},
                      PropagationCase{"already_pending", flag::STORED | flag::BACKWARD, false, false},
                      PropagationCase{"not_stored", 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackwardPropagation, nothing_is_queued_when_nothing_grew)
{
    Game game(escape);
    state_t* pre = game.addPredecessor();
    auto stage = game.stage(true, false);
    Game::run(*stage, game.a);
    ASSERT_EQ(game.sink.keys.size(), 1u);
    pre->flags = flag::STORED;  // the entry left the waiting list
    game.sink.keys.clear();
    game.strategy.rules.clear();

    Game::run(*stage, game.a);  // the same result again

    EXPECT_TRUE(game.sink.keys.empty());
    EXPECT_ZONE(game, game.set->winning(game.a), game.zone(closed(0, 1)));
}

TEST(BackwardPropagation, predecessors_are_queued_in_incoming_list_order)
{
    Game game(escape);
    state_t* pre = game.addPredecessor();
    // A second predecessor through the same transition (the graph does not look at locations);
    // added last, it is at the front of A's incoming list.
    game.set->addEdge(game.bad, game.a, game.transitionOf("Pre", "A"));
    auto stage = game.stage(false, true);

    Game::run(*stage, game.a);  // losing(A) grows to (1,5]

    EXPECT_EQ(game.sink.keys, (std::vector<Key>{{game.bad, kolu::BACKWARD_ENTRY}, {pre, kolu::BACKWARD_ENTRY}}));
}

// A self-loop A -> A (guard x >= 1, reset x) feeds A's own winning zones back: with winning(A)
// = [0,1], Pred through the loop is x = 0 after the reset, i.e. any x before, within
// x >= 1 and x <= 5: [1,5]. So the fixpoint is [0,5] after a second evaluation.
struct SelfLoopCase
{
    const char* name;
    bool pending;  ///< A's own backward entry is still pending (flag 0x10)
    Range winning;
    std::vector<Key> keys;  ///< A's own key when the request is granted
};

void PrintTo(const SelfLoopCase& c, std::ostream* out) { *out << c.name; }

class BackwardSelfLoopTest : public ::testing::TestWithParam<SelfLoopCase>
{};

TEST_P(BackwardSelfLoopTest, a_refused_own_request_repeats_until_stable)
{
    const SelfLoopCase& c = GetParam();
    Game game({{"Goal", true, "x <= 1"}, {"A", true, "x >= 1", "x = 0"}});
    if (c.pending)
        game.a->flags |= flag::REFERENCED | flag::BACKWARD;
    auto stage = game.stage(true, false);

    Game::run(*stage, game.a);

    EXPECT_ZONE(game, game.set->winning(game.a), game.zone(c.winning));
    std::vector<Key> keys = c.keys;
    for (Key& k : keys)
        k.state = game.a;
    EXPECT_EQ(game.sink.keys, keys);
}

INSTANTIATE_TEST_SUITE_P(
    Backward, BackwardSelfLoopTest,
    ::testing::Values(
        // Refused (A's entry is pending): evaluated again at once until [0,5]; A is then decided
        // and not asked again.
        SelfLoopCase{"refused_repeats", true, closed(0, 5), {}},
        // Granted: one evaluation ([0,1]); the new entry of A does the next one.
        SelfLoopCase{"granted_queues", false, closed(0, 1), {{nullptr, kolu::BACKWARD_ENTRY}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- postponement and stale states ---------------------------------------------------------------

TEST(BackwardPropagation, a_pending_successor_postpones_once)
{
    Game game(escape);
    auto stage = game.stage(true, false);
    game.goal->flags |= flag::REFERENCED | flag::BACKWARD;
    game.a->flags |= flag::PRIORITY;

    Game::run(*stage, game.a);  // postponed: nothing computed

    EXPECT_EQ(game.a->flags, flag::STORED | flag::POSTPONED);
    EXPECT_TRUE(game.set->winning(game.a).isEmpty());
    EXPECT_TRUE(game.strategy.rules.empty());

    Game::run(*stage, game.a);  // the successor is still pending, but A was postponed already

    EXPECT_EQ(game.a->flags, flag::STORED);
    EXPECT_ZONE(game, game.set->winning(game.a), game.zone(closed(0, 1)));
    EXPECT_TRUE(game.sink.keys.empty());
}

struct StaleCase
{
    const char* name;
    uint32_t flags;
    bool forwardKey;
    uint32_t after;
};

void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

class BackwardStaleTest : public ::testing::TestWithParam<StaleCase>
{};

TEST_P(BackwardStaleTest, a_stale_state_is_explored_instead_of_evaluated)
{
    const StaleCase& c = GetParam();
    Game game(escape);
    auto stage = game.stage(true, true);
    game.a->flags = c.flags;

    EXPECT_TRUE(Game::run(*stage, game.a));

    if (c.forwardKey)
        EXPECT_EQ(game.sink.keys, (std::vector<Key>{{game.a, kolu::FORWARD_ENTRY}}));
    else
        EXPECT_TRUE(game.sink.keys.empty());
    EXPECT_EQ(game.a->flags, c.after);
    EXPECT_TRUE(game.set->winning(game.a).isEmpty());
    EXPECT_TRUE(game.set->losing(game.a).isEmpty());
    EXPECT_TRUE(game.strategy.rules.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Backward, BackwardStaleTest,
    ::testing::Values(
        StaleCase{"queued_forward", flag::STORED | flag::STALE | flag::PRIORITY, true,
                  flag::STORED | flag::STALE | flag::REFERENCED | flag::FORWARD | flag::POSTPONED},
        StaleCase{"forward_already_pending", flag::STORED | flag::STALE | flag::REFERENCED | flag::FORWARD, false,
                  flag::STORED | flag::STALE | flag::REFERENCED | flag::FORWARD | flag::POSTPONED}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Büchi goals and the win counter ---------------------------------------------------------------

TEST(BackwardPropagation, buchi_targets_count_their_accepting_zones_as_good)
{
    // Goal's winning zones are empty, its accepting zones its whole zone: only in Büchi games
    // does the goal edge make [0,1] winning.
    for (bool buchi : {false, true}) {
        SCOPED_TRACE(buchi);
        Game game(escape);
        game.set->accepting(game.goal) = game.set->winning(game.goal);
        game.set->winning(game.goal) = dbm::fed_t(game.dim);
        game.goal->flags |= flag::GOAL;
        auto stage = game.stage(true, false);
        stage->setProperty(kolu::key::BUCHI, &buchi);

        Game::run(*stage, game.a);

        EXPECT_ZONE(game, game.set->winning(game.a), buchi ? game.zone(closed(0, 1)) : dbm::fed_t(game.dim));
    }
}

TEST(BackwardPropagation, a_goal_state_whose_accepting_zones_are_won_enters_the_win_counter)
{
    for (uint32_t flags : {0u, flag::GOAL}) {
        SCOPED_TRACE(flags);
        Game game(escape);
        base::PointerSet counter;
        auto stage = game.stage(true, false);
        stage->setProperty(kolu::key::WINCOUNTER, &counter);
        game.a->flags |= flags;

        Game::run(*stage, game.a);  // accepting(A) is empty, inside winning(A) = [0,1]

        EXPECT_EQ(counter.contains(game.a), flags != 0);
    }
}

// ---- settings and factory ------------------------------------------------------------------------

TEST(BackwardPropagation, predicates_must_be_held_by_shared_pointers)
{
    ClockAbove loose(1, 0);
    ProbedStage stage;
    EXPECT_THROW(stage.setProperty(kolu::key::WIN, &loose), std::bad_weak_ptr);
    EXPECT_THROW(stage.setProperty(kolu::key::LOSE, &loose), std::bad_weak_ptr);

    auto held = std::make_shared<ClockAbove>(1, 0);
    stage.setProperty(kolu::key::WIN, held.get());
    EXPECT_EQ(stage.goal, held);
}

TEST(BackwardPropagation, the_job_gives_the_predicates_only_when_none_is_set)
{
    auto avoid = std::make_shared<ClockAbove>(1, 1);
    auto goal = std::make_shared<ClockAbove>(1, 2);
    TestJob job;
    job.addArgument(QOVA::expression_t(), avoid);
    job.addArgument(QOVA::expression_t(), goal);

    ProbedStage fresh;
    fresh.setProperty(pipeline::key::JOB, &job);
    EXPECT_EQ(fresh.avoid, avoid);
    EXPECT_EQ(fresh.goal, goal);

    auto own = std::make_shared<ClockAbove>(1, 3);
    ProbedStage configured;
    configured.setProperty(kolu::key::LOSE, own.get());
    configured.setProperty(pipeline::key::JOB, &job);
    EXPECT_EQ(configured.avoid, own);
    EXPECT_EQ(configured.goal, nullptr);
}

TEST(BackwardPropagation, flags_and_unknown_keys)
{
    ProbedStage stage;
    bool yes = true;
    stage.setProperty(kolu::key::COOPERATE, &yes);
    stage.setProperty(kolu::key::FORCE_EXPLORE_ALL, &yes);
    stage.setProperty(kolu::key::BUCHI, &yes);
    stage.setProperty(kolu::key::DEFAULTSEARCH, &yes);  // not a key of this stage
    EXPECT_TRUE(stage.cooperate);
    EXPECT_TRUE(stage.forceExploreAll);
    EXPECT_TRUE(stage.buchi);
}

TEST(BackwardPropagation, the_factory_makes_the_instance_of_the_sides)
{
    std::unique_ptr<KoluBackwardFilter> w(kolu::makeBackPropagationFilter(true, false));
    std::unique_ptr<KoluBackwardFilter> l(kolu::makeBackPropagationFilter(false, true));
    std::unique_ptr<KoluBackwardFilter> b(kolu::makeBackPropagationFilter(true, true));
    using WinningOnly = kolu::BackPropagationFilter<true, false>;
    using LosingOnly = kolu::BackPropagationFilter<false, true>;
    using Both = kolu::BackPropagationFilter<true, true>;
    EXPECT_NE(dynamic_cast<WinningOnly*>(w.get()), nullptr);
    EXPECT_NE(dynamic_cast<LosingOnly*>(l.get()), nullptr);
    EXPECT_NE(dynamic_cast<Both*>(b.get()), nullptr);
    EXPECT_THROW(kolu::makeBackPropagationFilter(false, false), std::invalid_argument);
}

TEST(BackwardPropagation, every_put_gives_its_pooled_state_back)
{
    Game game(escape);
    auto stage = game.stage(true, true);
    SymbolicState* probe = game.system->newSymbolicState();
    probe->release();
    Game::run(*stage, game.a);
    // The pool is a stack: the stage took the probe and gave it back.
    SymbolicState* again = game.system->newSymbolicState();
    EXPECT_EQ(again, probe);
    again->release();
}

} // namespace
