// The action stage of the local exploration on small hand-written games: one
// process P, a clock x (the last clock; the time clock follows it, nothing
// resets it) and, in some games, a clock y that nothing bounds. An
// entry of the local store (location, an interval of x, its observation mask and
// its pending actions) is played and every POSuccessor the stage emits is
// recorded (location, the x values of its zone on a half-integer grid, mask,
// action list). Each case derives the expected successors by hand in a comment;
// the order of emission is not compared.

#include "games/po/action_filter.h"
#include "games/po/po_progress.h"

#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/pw_list.h"
#include "games/po/state_storage.h"
#include "games/test_harness.h"
#include "model/analysis/extrapolation_info.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/checker/model_checker.h"
#include "verifier/filter_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kolu::ActionList;
using kolu::POSuccessor;

constexpr double kGridEnd = 7.0;

/** The values x = 0, 0.5, ..., 7 that the zone holds, as a string of 0 and 1 (the other
 * clocks left free). */
std::string grid(const dbm::fed_t& zone)
{
    dbm::fed_t z = zone;
    const uint32_t dim = z.getDimension();
    for (uint32_t c = 1; c + 1 < dim; ++c)
        z.freeClock(c);
    std::string out;
    std::vector<double> point(dim, 0.0);
    for (double x = 0.0; x <= kGridEnd; x += 0.5) {
        point[dim - 1] = x;
        out += z.containsPoint(point.data(), dim) ? '1' : '0';
    }
    return out;
}

/** The grid string of an interval written "[lo,hi]", "(lo,hi)", "[lo,inf)"; "*" stays "*"
 * (a zone that plays no part). */
std::string grid(const std::string& interval)
{
    if (interval == "*")
        return "*";
    const bool loOpen = interval.front() == '(';
    const bool hiOpen = interval.back() == ')';
    const size_t comma = interval.find(',');
    const double lo = std::stod(interval.substr(1, comma - 1));
    const std::string hiText = interval.substr(comma + 1, interval.size() - comma - 2);
    const double hi = hiText == "inf" ? INFINITY : std::stod(hiText);
    std::string out;
    for (double x = 0.0; x <= kGridEnd; x += 0.5) {
        const bool in = (loOpen ? x > lo : x >= lo) && (hiOpen ? x < hi : x <= hi);
        out += in ? '1' : '0';
    }
    return out;
}

std::string listText(const ActionList& list)
{
    std::ostringstream out;
    out << '[';
    for (size_t i = 0; i < list.size(); ++i)
        out << (i > 0 ? "," : "") << list[i];
    out << ']';
    return out.str();
}

/** One expected successor. */
struct Expected
{
    std::string location;
    std::string interval;  ///< "*": not compared (withdraw requests)
    int32_t mask;
    ActionList actions;

    std::string key() const
    {
        return location + " " + grid(interval) + " mask " + std::to_string(mask) + " " + listText(actions);
    }
};

/** The fork of the local exploration, replaced by a recorder. */
class ActionRecorder : public pipeline::Sink<POSuccessor>
{
public:
    bool put(POSuccessor* successor) override
    {
        SymbolicState* s = successor->state;
        const bool withdraw = !successor->actions.empty() && successor->actions.front() == kolu::action::WITHDRAW;
        keys.push_back(s->getLocation(0)->name + " " + (withdraw ? std::string("*") : grid(s->zone)) + " mask " +
                       std::to_string(s->tag) + " " + listText(successor->actions));
        zones.push_back(s->zone);
        masks.push_back(s->tag);
        s->release();
        return true;
    }
    std::vector<std::string> keys;
    std::vector<dbm::fed_t> zones;  ///< the whole zone of each successor, in emission order
    std::vector<int32_t> masks;
};

/** The zone index of the clock with the name. */
uint32_t clockIndex(const System& system, const std::string& name)
{
    for (const ClockVariable* clock : system.clocks)
        if (clock != nullptr && clock->getName() == name)
            return static_cast<uint32_t>(clock->getClockIndex());
    ADD_FAILURE() << "no clock " << name;
    return 0;
}

/** An edge of P to name with an action id. */
struct Named
{
    const char* from;
    const char* to;
    int32_t action;
};

/** The stage with its local store over a compiled game. */
class Bench
{
public:
    /** The game's extrapolation frees the time clock (the bounds have none for it, as the
     * checker's have not) and every clock the game never bounds. */
    Bench(const std::string& text, const std::vector<Named>& names, const std::vector<std::string>& predicates,
          bool deadlocks, const std::vector<const char*>& absent = {})
        : model(text)
    {
        for (const char* name : absent)
            registry.remove(name);
        System& system = *model.system;
        int32_t count = 0;
        for (const Named& n : names) {
            Edge* edge = find(n.from, n.to);
            if (edge != nullptr)
                edge->actionId = n.action;
            count = std::max(count, n.action + 1);
        }
        system.actionCount = count + 1;  // one more than the ids, as the compiler counts

        PropertyRecord record;
        record.kind = 30;
        job = std::make_shared<BasicJob>(std::move(record));
        for (const std::string& p : predicates) {
            auto compiled = model.predicate(p);
            compiled->accept(bounds);
            job->addArgument(QOVA::expression_t(), compiled);
        }

        storage = std::make_shared<kolu::POKoluStateStorage>();
        storage->setAllocator(kolu::testing::sharedAllocator());
        storage->setProperty(pipeline::key::SYSTEM, &system);
        store = std::make_shared<kolu::POStatePWList>();
        store->setProperty(kolu::key::POSTATESTORAGE, storage.get());
        store->setProperty(pipeline::key::SYSTEM, &system);
        store->prepare();

        if (deadlocks)
            stage = std::make_unique<kolu::POActionFilterD>(registry, true);
        else
            stage = std::make_unique<kolu::POActionFilter>(registry, true);
        stage->setProperty(pipeline::key::SYSTEM, &system);
        stage->setProperty(pipeline::key::EXPRESSION_INFO, &bounds);
        stage->setProperty(pipeline::key::JOB, job.get());
        stage->setProperty(kolu::key::POPWLIST, store.get());
        stage->connect(&recorder);
        stage->prepare();
    }

    ~Bench()
    {
        stage->finish();
        stage.reset();
        store->clear();
    }

    Edge* find(const std::string& from, const std::string& to)
    {
        for (const auto& e : model.system->processes[0]->edges)
            if (e->source->name == from && e->target->name == to)
                return e.get();
        ADD_FAILURE() << from << "->" << to;
        return nullptr;
    }

    /** A state at the location with x in the interval ("[0,1]", "[2,inf)", ...) and the mask. */
    SymbolicState* state(const std::string& location, int32_t lo, bool loStrict, int32_t hi, bool hiStrict,
                         int32_t mask)
    {
        System& system = *model.system;
        SymbolicState* s = system.initialSymbolicState();
        Location* at = nullptr;
        for (Location* l : system.processes[0]->locations)
            if (l != nullptr && l->name == location)
                at = l;
        EXPECT_NE(at, nullptr) << location;
        s->setLocation(0, at);
        s->zone.up();
        for (uint32_t c = 1; c < s->zone.getDimension(); ++c) {
            s->zone.constrain(0, c, loStrict ? dbm::boundLt(-lo) : dbm::boundLe(-lo));
            if (hi >= 0)
                s->zone.constrain(c, 0, hiStrict ? dbm::boundLt(hi) : dbm::boundLe(hi));
        }
        s->tag = mask;
        return s;
    }

    /** An entry of the local store holding the state, with the pending actions. */
    kolu::POPWEntry* entry(SymbolicState* s, const ActionList& pending)
    {
        kolu::POStoredState* record = storage->insert(*s);
        s->release();
        kolu::POPWEntry* e = store->insertInitial(record);
        storage->release(record);  // the entry holds its own reference
        e->pending.assign(pending.begin(), pending.end());
        return e;
    }

    /** Plays the entry; answers the stage's answer. */
    bool play(kolu::POPWEntry* e)
    {
        const void* item = e;
        return stage->put(&item);
    }

    /** The recorded successors equal the expected ones (as multisets). */
    ::testing::AssertionResult emitted(const std::vector<Expected>& expected)
    {
        std::vector<std::string> want;
        for (const Expected& e : expected)
            want.push_back(e.key());
        std::vector<std::string> got = recorder.keys;
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        if (want == got)
            return ::testing::AssertionSuccess();
        std::ostringstream out;
        out << "expected:\n";
        for (const auto& w : want)
            out << "  " << w << "\n";
        out << "emitted:\n";
        for (const auto& g : got)
            out << "  " << g << "\n";
        return ::testing::AssertionFailure() << out.str();
    }

    kolu::harness::GameModel model;
    ExtrapolationInfo bounds;
    std::shared_ptr<BasicJob> job;
    std::shared_ptr<kolu::POKoluStateStorage> storage;
    std::shared_ptr<kolu::POStatePWList> store;
    FilterConfiguration registry;
    std::unique_ptr<kolu::POActionFilter> stage;
    ActionRecorder recorder;
};

constexpr int32_t a = 0;
constexpr int32_t b = 1;
constexpr int32_t ALL = kolu::action::ALL_EXCEPT;
constexpr int32_t WD = kolu::action::WITHDRAW;

// A -> B (a) without guard, A -> C (b) from x >= 1; the predicate P.D never holds in A.
const char* const kTwoActions = R"(
clock x;
process P() {
  state A, B, C, D;
  init A;
  trans A -> B { }, A -> C { guard x >= 1; };
}
system P;
)";

TEST(POActionFilter, EmptyPendingListPlaysNothing)
{
    Bench bench(kTwoActions, {{"A", "B", a}, {"A", "C", b}}, {"P.D"}, true);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 3, false, 0), {});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({}));
    EXPECT_EQ(bench.stage->controllableSuccessors(), 0u);
    EXPECT_EQ(bench.stage->stepBackCalls(), 0u);
}

TEST(POActionFilter, ActionsEnabledFromEveryValuationAreCoveredAndNeverWaitedFor)
{
    // Z0 = [0,3]. a: enabled everywhere, successor B [0,3]. b: enabled from x >= 1, successor
    // C [1,3]; its pre-image [1,3] reaches down to 0, so b is covered as well. Both covered:
    // no delay successor, no waiting successor, nothing withdrawn.
    for (bool deadlocks : {false, true}) {
        SCOPED_TRACE(deadlocks ? "reachability" : "safety");
        Bench bench(kTwoActions, {{"A", "B", a}, {"A", "C", b}}, {"P.D"}, deadlocks);
        kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 3, false, 0), {a, b});
        EXPECT_TRUE(bench.play(e));
        EXPECT_TRUE(bench.emitted({{"B", "[0,3]", 0, {a}}, {"C", "[1,3]", 0, {b}}}));
        EXPECT_EQ(bench.stage->controllableSuccessors(), 2u);
        EXPECT_EQ(bench.stage->stepBackCalls(), 2u);
        EXPECT_TRUE(e->pending.empty());
    }
}

// Over zones of megabytes one zone operation takes a good part of a second, and a state makes
// several per successor: the stage steps the game's work meter between them (where the job
// reports progress and reads an interrupt), not only once per state. A stop met at such a step
// leaves the stage reset: the next entry plays as on a fresh stage.
TEST(POActionFilter, ZoneOperationsStepTheMeterAndAStopLeavesTheStageClean)
{
    Bench bench(kTwoActions, {{"A", "B", a}, {"A", "C", b}}, {"P.D"}, false);
    kolu::POProgress meter;
    bench.stage->setProgress(&meter);
    // Z0 = [0,3], a and b both covered (see ActionsEnabledFromEveryValuationAreCovered...): each
    // of the two successors is stepped as it comes and after its pre-image, 4 steps at least.
    EXPECT_TRUE(bench.play(bench.entry(bench.state("A", 0, false, 3, false, 0), {a, b})));
    EXPECT_EQ(bench.stage->controllableSuccessors(), 2u);
    EXPECT_GE(meter.steps(), 4u);

    kolu::POProgress stopped;
    stopped.stop();
    bench.stage->setProgress(&stopped);
    EXPECT_THROW(bench.play(bench.entry(bench.state("A", 0, false, 3, false, 0), {a, b})), kolu::POStopped);
    EXPECT_EQ(stopped.steps(), 1u);  // the first step throws

    bench.stage->setProgress(&meter);
    bench.recorder.keys.clear();
    EXPECT_TRUE(bench.play(bench.entry(bench.state("A", 0, false, 3, false, 0), {a, b})));
    EXPECT_TRUE(bench.emitted({{"B", "[0,3]", 0, {a}}, {"C", "[1,3]", 0, {b}}}));
}

TEST(POActionFilter, ActionsOutsideTheExplicitPendingListAreDropped)
{
    // Only b is pending: a's successor is dropped before the successor stage; b is covered.
    Bench bench(kTwoActions, {{"A", "B", a}, {"A", "C", b}}, {"P.D"}, false);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 3, false, 0), {b});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"C", "[1,3]", 0, {b}}}));
    EXPECT_EQ(bench.stage->controllableSuccessors(), 1u);
}

TEST(POActionFilter, ControllableEdgesWithoutActionNameAreOneAction)
{
    // A -> E is named a (id 0); A -> B (x <= 1) and A -> C (x >= 1) have no name: both are the
    // action after the named ones, u = 1 (the count is 2). A holds x <= 3; Z0 = [0,3].
    // Pending [u]: a's successor is dropped; choosing u enables both unnamed edges, so both
    // successors come with [u]: B [0,1] and C [1,3]. u is covered (C's pre-image, down([1,3]),
    // is all of Z0): nothing waits under it, and it is no deadlock.
    // Pending [a]: only E [0,3] with [a]; every action except u: the same E, the unnamed
    // edges dropped together. There time cannot pass (x = 3 bounds Z0) and no environment
    // moves, so under reachability every action without an edge is withdrawn: every action
    // except u and the covered a, [-3, -2, u, a], with the masks 0 and 1. At x = 3 A's
    // invariant forces its controllable edges: waiting, or any action but u and a, must give
    // way to one of them. Reachability reports those choices as forced ([-4, -2, u, a], mask
    // 1); under safety they reach what the edges enabled there reach, C and E at x = 3.
    const char* game = R"(
clock x;
process P() {
  state A { x <= 3 }, B, C, D, E;
  init A;
  trans A -> B { guard x <= 1; }, A -> C { guard x >= 1; }, A -> E { };
}
system P;
)";
    constexpr int32_t u = 1;
    struct Case
    {
        const char* name;
        ActionList pending;
        std::vector<Expected> expected;
        ActionList withdrawn;  ///< reachability only; empty: nothing withdrawn
        ActionList forced;     ///< reachability only; empty: no report
        std::vector<Expected> forcedMoves;  ///< safety only
    };
    const std::vector<Case> cases = {
        {"unnamed", {u}, {{"B", "[0,1]", 0, {u}}, {"C", "[1,3]", 0, {u}}}, {}, {}, {}},
        {"named", {a}, {{"E", "[0,3]", 0, {a}}}, {}, {}, {}},
        {"all_but_unnamed",
         {ALL, u},
         {{"E", "[0,3]", 0, {a}}},
         {WD, ALL, u, a},
         {kolu::action::FORCED, ALL, u, a},
         {{"C", "[3,3]", 0, {ALL, u, a}}, {"E", "[3,3]", 0, {ALL, u, a}}}},
    };
    for (const Case& c : cases) {
        for (bool deadlocks : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deadlocks ? " reachability" : " safety"));
            Bench bench(game, {{"A", "E", a}}, {"P.D"}, deadlocks);
            ASSERT_EQ(bench.model.system->actionCount - 1, u);
            kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 3, false, 0), c.pending);
            EXPECT_TRUE(bench.play(e));
            std::vector<Expected> expected = c.expected;
            if (deadlocks && !c.withdrawn.empty()) {
                expected.push_back({"A", "*", 0, c.withdrawn});
                expected.push_back({"A", "*", 1, c.withdrawn});
            }
            if (deadlocks && !c.forced.empty())
                expected.push_back({"A", "[0,3]", 1, c.forced});  // the report carries Z0
            if (!deadlocks)
                expected.insert(expected.end(), c.forcedMoves.begin(), c.forcedMoves.end());
            EXPECT_TRUE(bench.emitted(expected));
        }
    }
}

// A -> B (a) only from x >= 2; A holds x <= 3; the environment has no move.
const char* const kLate = R"(
clock x;
process P() {
  state A { x <= 3 }, B, D;
  init A;
  trans A -> B { guard x >= 2; };
}
system P;
)";

TEST(POActionFilter, ActionEnabledOnlyLaterGetsTheWaitingSuccessors)
{
    // Z0 = [0,1]: a is not enabled in Z0 (no successor), so it lands on the delay list. Time
    // passes up to the invariant: [0,3], one observation (P.D never holds), R = (1,3].
    // From R, a is enabled where x >= 2: G = [2,inf); its uncovered region is
    // down(up(Z0)) - G = [0,2), closed at the enabling point: [0,2]. Waiting under a: R within
    // it, (1,2], with [a]. a is now seen, so the delay move carries no action: (R, []).
    Bench bench(kLate, {{"A", "B", a}}, {"P.D"}, false);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 1, false, 0), {a});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"A", "(1,2]", 0, {a}}, {"A", "(1,3]", 0, {}}}));
    EXPECT_EQ(bench.stage->controllableSuccessors(), 0u);
}

TEST(POActionFilter, WorksWithoutTheRegistrysCopyAndExtrapolationStages)
{
    // The covered case of above without "copy-filter" (the stage copies the successors itself
    // and keeps the end marker away from putSuccessor) and without the extrapolation.
    for (const char* absent : {stage_name::COPY, stage_name::KOLU_EXTRAPOLATION}) {
        SCOPED_TRACE(absent);
        Bench bench(kTwoActions, {{"A", "B", a}, {"A", "C", b}}, {"P.D"}, true, {absent});
        kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 3, false, 0), {a, b});
        EXPECT_TRUE(bench.play(e));
        EXPECT_TRUE(bench.emitted({{"B", "[0,3]", 0, {a}}, {"C", "[1,3]", 0, {b}}}));
    }
    // And the waiting case without the copy stage.
    Bench bench(kLate, {{"A", "B", a}}, {"P.D"}, false, {stage_name::COPY});
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 1, false, 0), {a});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"A", "(1,2]", 0, {a}}, {"A", "(1,3]", 0, {}}}));
}

TEST(POActionFilter, AllExceptListWaitsUnderEveryActionAndNamesTheSeenOnes)
{
    // As above with the pending list "every action": the waiting successor under a is the
    // same, and the delay move stands for every action except the seen a: [-2, a].
    Bench bench(kLate, {{"A", "B", a}}, {"P.D"}, false);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 1, false, 0), {ALL});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"A", "(1,2]", 0, {a}}, {"A", "(1,3]", 0, {ALL, a}}}));
}

TEST(POActionFilter, ObservationChangeWhileWaitingGoesOutAsAFacet)
{
    // The controller observes x >= 2 (bit 0). Z0 = [0,1], mask 0. Time passes to [0,3]; the
    // observation changes at x = 2: the part keeping mask 0 is [0,2), so R = (1,2), and the
    // facet x = 2 gets mask 1. a is not enabled in R (it needs x >= 2), so nothing waits under
    // it and the delay move carries [a]: (R, [a]) and (x = 2, mask 1, [a]).
    Bench bench(kLate, {{"A", "B", a}}, {"x >= 2"}, false);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 1, false, 0), {a});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"A", "(1,2)", 0, {a}}, {"A", "[2,2]", 1, {a}}}));
}

// a from x >= 2 and an uncontrollable move to C from x >= 1, in a location whose kind the
// cases choose (plain, urgent, committed).
std::string stuckGame(const std::string& kind, bool environment)
{
    return std::string("clock x;\nprocess P() {\n  state A, B, C, D;\n") + kind + "  init A;\n  trans A -> B { guard x >= 2; }" +
           (environment ? ", A -u-> C { guard x >= 1; }" : "") + ";\n}\nsystem P;\n";
}

TEST(POActionFilter, NoTimePassesInUrgentOrCommittedStates)
{
    // Z0 = {x = 1} (mask 0), pending [a]; a is not enabled there (x >= 2). Time cannot pass:
    // no delay successor. Reachability: the environment cannot move either, so the
    // controller can get stuck under a: the withdraw request [-3, a] comes twice, with mask 0
    // (back into the local store) and with mask 0 + 1 (to the set builder). Safety: nothing.
    // With the environment's move to C (enabled at x = 1): its successor C {x = 1} with the
    // pending list, and no withdraw (the environment moves from all of Z0).
    struct Case
    {
        const char* name;
        const char* kind;
        bool environment;
        bool deadlocks;
        ActionList pending;
        std::vector<Expected> expected;
    };
    const std::vector<Case> cases = {
        {"urgent_reach", "  urgent A;\n", false, true, {a}, {{"A", "*", 0, {WD, a}}, {"A", "*", 1, {WD, a}}}},
        {"committed_reach", "  commit A;\n", false, true, {a}, {{"A", "*", 0, {WD, a}}, {"A", "*", 1, {WD, a}}}},
        {"urgent_safety", "  urgent A;\n", false, false, {a}, {}},
        {"committed_safety", "  commit A;\n", false, false, {a}, {}},
        {"urgent_environment", "  urgent A;\n", true, true, {a}, {{"C", "[1,1]", 0, {a}}}},
        // Every action pending, none of them can be taken: every action is withdrawn.
        {"urgent_every_action", "  urgent A;\n", false, true, {ALL}, {{"A", "*", 0, {WD, ALL}}, {"A", "*", 1, {WD, ALL}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(stuckGame(c.kind, c.environment), {{"A", "B", a}}, {"P.D"}, c.deadlocks);
        kolu::POPWEntry* e = bench.entry(bench.state("A", 1, false, 1, false, 0), c.pending);
        EXPECT_TRUE(bench.play(e));
        EXPECT_TRUE(bench.emitted(c.expected));
    }
}

TEST(POActionFilter, DeadlockListOfEveryActionKeepsTheSafeSeenActions)
{
    // A holds x <= 3; a is enabled while x <= 2; the environment moves to C while x <= 1.
    // Z0 = [0,3], every action pending. a: successor B [0,2], uncovered (2,3]. The environment:
    // successor C [0,1] with [-2]; it moves from [0,1], so the stuck region is (1,3]. Waiting
    // reaches nothing new (R empty), so the deadlock list is made: every action, except a,
    // whose uncovered region (2,3] lies inside the stuck region: [-3, -2, a], twice.
    const char* game = R"(
clock x;
process P() {
  state A { x <= 3 }, B, C, D;
  init A;
  trans A -> B { guard x <= 2; }, A -u-> C { guard x <= 1; };
}
system P;
)";
    for (bool deadlocks : {false, true}) {
        SCOPED_TRACE(deadlocks ? "reachability" : "safety");
        Bench bench(game, {{"A", "B", a}}, {"P.D"}, deadlocks);
        kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 3, false, 0), {ALL});
        EXPECT_TRUE(bench.play(e));
        std::vector<Expected> expected = {{"B", "[0,2]", 0, {a}}, {"C", "[0,1]", 0, {ALL}}};
        if (deadlocks) {
            expected.push_back({"A", "*", 0, {WD, ALL, a}});
            expected.push_back({"A", "*", 1, {WD, ALL, a}});
        }
        EXPECT_TRUE(bench.emitted(expected));
    }
}

TEST(POActionFilter, EnvironmentMustMoveOnlyWhereNoControllableEdgeIsEnabledWhenTimeStops)
{
    // A holds x <= 3; the environment may move to C at any time; the controller's a leads to
    // B under the case's guard. Z0 = [0,3], pending: every action except a (a's successor is
    // dropped). Waiting reaches nothing new (x = 3 bounds Z0).
    // - a unguarded: at x = 3 time stops by A's own invariant, but a is enabled there, so the
    //   environment need not move and may never move at all: every choice but a can get stuck
    //   ([-3, -2, a], masks 0 and 1) and must give way to a at x = 3 ([-4, -2, a], mask 1).
    // - a only while x <= 2: at x = 3 no controllable edge is enabled, so the environment
    //   must take its edge: nothing is stuck, nothing forced; only C [0,3] leaves.
    const std::string game = R"(
clock x;
process P() {
  state A { x <= 3 }, B, C, D;
  init A;
  trans A -> B { GUARD }, A -u-> C { };
}
system P;
)";
    struct Case
    {
        const char* name;
        const char* guard;
        std::vector<Expected> expected;
    };
    const std::vector<Case> cases = {
        {"enabled_at_the_bound",
         "",
         {{"C", "[0,3]", 0, {ALL, a}},
          {"A", "*", 0, {WD, ALL, a}},
          {"A", "*", 1, {WD, ALL, a}},
          {"A", "[0,3]", 1, {kolu::action::FORCED, ALL, a}}}},
        {"disabled_at_the_bound", "guard x <= 2;", {{"C", "[0,3]", 0, {ALL, a}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = game;
        text.replace(text.find("GUARD"), 5, c.guard);
        Bench bench(text, {{"A", "B", a}}, {"P.D"}, true);
        kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 3, false, 0), {ALL, a});
        EXPECT_TRUE(bench.play(e));
        EXPECT_TRUE(bench.emitted(c.expected));
    }
}

TEST(POActionFilter, WithdrawMaskIsTheSourceMaskPlusOne)
{
    // The same stuck urgent state observed with mask 4: the two requests carry 4 and 5.
    Bench bench(stuckGame("  urgent A;\n", false), {{"A", "B", a}}, {"P.D"}, true);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 1, false, 1, false, 4), {a});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"A", "*", 4, {WD, a}}, {"A", "*", 5, {WD, a}}}));
}

TEST(POActionFilter, TimeLeavingTheObservationIsNoDeadlock)
{
    // Observation x >= 2 (bit 0); Z0 = [0,2), mask 0; a needs x >= 3; no environment move.
    // Time passes: the part keeping mask 0 is [0,2) = Z0, so R is empty; the facet x = 2 (mask
    // 1) carries the delay move [a]. The controller is not stuck anywhere in Z0: from every
    // valuation time leads to the facet (Z0 lies in the past of x = 2, though it does not
    // meet x = 2 itself). So no withdraw request.
    const char* game = R"(
clock x;
process P() {
  state A, B;
  init A;
  trans A -> B { guard x >= 3; };
}
system P;
)";
    Bench bench(game, {{"A", "B", a}}, {"x >= 2"}, true);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 2, true, 0), {a});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"A", "[2,2]", 1, {a}}}));
}

TEST(POActionFilter, StuckAtTheInvariantIsADeadlock)
{
    // A holds x <= 3; a needs x >= 5 (never); no environment move; Z0 = [0,3], pending [a].
    // Time passes up to the invariant: [0,3] again, so nothing new is reached by waiting (R is
    // empty; the delay stage's extrapolation frees the time clock, which must not count as a
    // new state) and at x = 3 the controller is stuck under a: withdraw [-3, a], twice.
    const char* game = R"(
clock x;
process P() {
  state A { x <= 3 }, B, D;
  init A;
  trans A -> B { guard x >= 5; };
}
system P;
)";
    Bench bench(game, {{"A", "B", a}}, {"P.D"}, true);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 3, false, 0), {a});
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"A", "*", 0, {WD, a}}, {"A", "*", 1, {WD, a}}}));
}

// kLate with a clock y that nothing bounds (x stays the last clock), and a variant where a
// needs x >= 5 (never, A holds x <= 3).
const char* const kLateFree = R"(
clock y, x;
process P() {
  state A { x <= 3 }, B, D;
  init A;
  trans A -> B { guard x >= 2; };
}
system P;
)";
const char* const kNeverFree = R"(
clock y, x;
process P() {
  state A { x <= 3 }, B, D;
  init A;
  trans A -> B { guard x >= 5; };
}
system P;
)";

TEST(POActionFilter, ClocksTheExtrapolationFreesDoNotWidenTheDelay)
{
    // The entries carry what the extrapolation leaves of a stored zone: the time clock and y
    // free (any value), x in an interval. Waiting from Z0 = {x in [0,1]} keeps x - t <= 1 and
    // x - y <= 1, so up to the invariant the delayed zone is {x in [0,3], t >= x - 1,
    // y >= x - 1}: no valuation there has t = 0 or y = 0 with x >= 2.
    auto freed = [](Bench& bench, SymbolicState* s) {
        System& system = *bench.model.system;
        EXPECT_EQ(clockIndex(system, "x") + 1, s->zone.getDimension());
        s->zone.freeClock(static_cast<uint32_t>(system.timeClock));
        s->zone.freeClock(clockIndex(system, "y"));
        return s;
    };
    {
        SCOPED_TRACE("facet");
        // Observation x >= 2: R = (1,2) keeps mask 0; the region with mask 1 is x in [2,3] and
        // its lower facet is x = 2 alone (t = 0 or y = 0 are no faces of it). Both leave the
        // stage extrapolated: x kept (bound 3), t and y free again.
        Bench bench(kLateFree, {{"A", "B", a}}, {"x >= 2"}, false);
        kolu::POPWEntry* e = bench.entry(freed(bench, bench.state("A", 0, false, 1, false, 0)), {a});
        EXPECT_TRUE(bench.play(e));
        EXPECT_TRUE(bench.emitted({{"A", "(1,2)", 0, {a}}, {"A", "[2,2]", 1, {a}}}));
        const uint32_t x = clockIndex(*bench.model.system, "x");
        const uint32_t dim = x + 1;
        dbm::fed_t facet(dim);
        facet.setUniversal();
        facet.constrain(x, 0, dbm::boundLe(2));
        facet.constrain(0, x, dbm::boundLe(-2));
        dbm::fed_t kept(dim);
        kept.setUniversal();
        kept.constrain(x, 0, dbm::boundLt(2));
        kept.constrain(0, x, dbm::boundLt(-1));
        ASSERT_EQ(bench.recorder.zones.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const dbm::fed_t& want = bench.recorder.masks[i] == 1 ? facet : kept;
            EXPECT_TRUE(bench.recorder.zones[i].isIncludedIn(want) && want.isIncludedIn(bench.recorder.zones[i]))
                << "successor " << i << " mask " << bench.recorder.masks[i];
        }
    }
    {
        SCOPED_TRACE("waiting");
        // As in ActionEnabledOnlyLaterGetsTheWaitingSuccessors: waiting under a (1,2], the
        // delay move (1,3] with no action.
        Bench bench(kLateFree, {{"A", "B", a}}, {"P.D"}, false);
        kolu::POPWEntry* e = bench.entry(freed(bench, bench.state("A", 0, false, 1, false, 0)), {a});
        EXPECT_TRUE(bench.play(e));
        EXPECT_TRUE(bench.emitted({{"A", "(1,2]", 0, {a}}, {"A", "(1,3]", 0, {}}}));
        // Both left the stage extrapolated: t and y free again.
        System& system = *bench.model.system;
        for (const dbm::fed_t& zone : bench.recorder.zones) {
            dbm::fed_t widened = zone;
            widened.freeClock(static_cast<uint32_t>(system.timeClock));
            widened.freeClock(clockIndex(system, "y"));
            EXPECT_TRUE(widened.isIncludedIn(zone));
        }
    }
    {
        SCOPED_TRACE("deadlock");
        // Z0 = {x in [0,3]}: waiting reaches nothing new (t and y were free already), so the
        // controller is stuck under a at x = 3: withdraw [-3, a], twice.
        Bench bench(kNeverFree, {{"A", "B", a}}, {"P.D"}, true);
        kolu::POPWEntry* e = bench.entry(freed(bench, bench.state("A", 0, false, 3, false, 0)), {a});
        EXPECT_TRUE(bench.play(e));
        EXPECT_TRUE(bench.emitted({{"A", "*", 0, {WD, a}}, {"A", "*", 1, {WD, a}}}));
    }
}

TEST(POActionFilter, EveryEntryIsPlayedFromACleanStage)
{
    // The same entry twice (pending [a] given again): the marks of the first play must not
    // make a covered or seen in the second, so both plays emit the same successors.
    Bench bench(kLate, {{"A", "B", a}}, {"P.D"}, false);
    kolu::POPWEntry* e = bench.entry(bench.state("A", 0, false, 1, false, 0), {a});
    EXPECT_TRUE(bench.play(e));
    e->pending = {a};
    EXPECT_TRUE(bench.play(e));
    EXPECT_TRUE(bench.emitted({{"A", "(1,2]", 0, {a}}, {"A", "(1,3]", 0, {}}, {"A", "(1,2]", 0, {a}},
                               {"A", "(1,3]", 0, {}}}));
}

TEST(POActionFilter, AnEvaluationErrorLeavesACleanStage)
{
    // The observation predicate fails (division by zero) in B. First entry: A [2,3], pending
    // [a]; a's successor B makes the partition throw, after a was marked covered and seen. The
    // second entry, A [0,1] with [a], must be played from a clean stage: the waiting
    // successors of the case above, not nothing (a stale "covered" would suppress them).
    const char* game = R"(
clock x;
int z = 0;
process P() {
  state A { x <= 3 }, B;
  init A;
  trans A -> B { guard x >= 2; };
}
system P;
)";
    Bench bench(game, {{"A", "B", a}}, {"P.B && 1 / z == 1"}, false);
    kolu::POPWEntry* first = bench.entry(bench.state("A", 2, false, 3, false, 0), {a});
    EXPECT_ANY_THROW(bench.play(first));
    EXPECT_TRUE(bench.emitted({}));
    kolu::POPWEntry* second = bench.entry(bench.state("A", 0, false, 1, false, 0), {a});
    EXPECT_TRUE(bench.play(second));
    EXPECT_TRUE(bench.emitted({{"A", "(1,2]", 0, {a}}, {"A", "(1,3]", 0, {}}}));
}

TEST(POActionFilter, LocalStoreWithoutSharedOwnerIsRefused)
{
    kolu::harness::GameModel model(kLate);
    FilterConfiguration registry;
    kolu::POActionFilter stage(registry, true);
    kolu::POStatePWList unowned;
    EXPECT_THROW(stage.setProperty(kolu::key::POPWLIST, &unowned), std::bad_weak_ptr);
}

TEST(POActionFilter, InitialCheck)
{
    // {x = 0} under the predicate x >= 2: one part (mask 0). Under x <= 1: one part, mask 1
    // (the state carries it). [0,3] under x >= 2: cut in two, refused.
    struct Case
    {
        const char* predicate;
        int32_t hi;
        bool accepted;
        int32_t mask;
    };
    for (const Case& c : {Case{"x >= 2", 0, true, 0}, Case{"x <= 1", 0, true, 1}, Case{"x >= 2", 3, false, 0}}) {
        SCOPED_TRACE(std::string(c.predicate) + " hi " + std::to_string(c.hi));
        Bench bench(kLate, {{"A", "B", a}}, {c.predicate}, false);
        SymbolicState* s = bench.state("A", 0, false, c.hi, false, 0);
        const std::string before = grid(s->zone);
        EXPECT_EQ(bench.stage->checkInitial(*s), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(s->tag, c.mask);
            EXPECT_EQ(grid(s->zone), before);
        }
        s->release();
    }
}

} // namespace
