// Games under partial observability solved through the driver, as the game
// checker runs them: registry with the observation-set waiting list, factory,
// keys, prepare, put(initial), finish, delete. The verdicts are derived by hand
// from the game (comments at each model); the driver's own behaviour is checked
// besides: the missing waiting list, the split initial zone, the initial set
// that already meets an objective, a list that runs dry undecided, the job's
// ticks and the stop, the stop-watch refusal, the same verdict under every
// search order, and the lifetime of the storage and the set graph.
//
// Models are XML: the controller's choices are action names, which only the
// XML form gives edges.

#include "games/po/po_kolu_filter.h"

#include "games/po/build_set_filter.h"
#include "games/po/po_test_util.h"

#include "base/errors.h"
#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/local_reachability.h"
#include "games/po/pw_list.h"
#include "games/po/set_waiting_list.h"
#include "games/po/state_storage.h"
#include "games/test_harness.h"
#include "games/waiting_list.h"
#include "model/analysis/extrapolation_info.h"
#include "model/errors.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "qova/checking/model_loader.h"
#include "verifier/filter_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kolu::POKoluFilter;
using kolu::POStrategy;
using PoLocation = kolu::potest::Location;
using kolu::potest::Model;
using kolu::potest::Move;
using kolu::potest::xmlModel;

// ---- running a query -------------------------------------------------------------------

enum class Goal { reachability, safety };

/** The query's job: counts ticks, may stop the driver at one of them, and may look at the
 * driver at every tick. */
class Job : public BasicJob
{
public:
    using BasicJob::BasicJob;
    void tick() override
    {
        ++ticks;
        if (watch)
            watch();
        if (ticks == stopAt && driver != nullptr)
            driver->setProperty(pipeline::key::STOP, &stopValue);
    }
    uint64_t ticks = 0;
    uint64_t stopAt = 0;  ///< 0: never
    pipeline::Connectable* driver = nullptr;
    bool stopValue = true;
    std::function<void()> watch;
};

struct Query
{
    Goal goal = Goal::reachability;
    std::vector<std::string> observations;
    std::string losing = "false";
    std::string winning = "false";
    int priority = 0;
    uint8_t forwardOrder = 0;
    uint8_t backwardOrder = 0;
    bool silent = false;
    uint64_t stopAt = 0;
    bool delayInitial = false;  ///< put the initial state with time let pass
    /** A discrete storage of the model's System for the state storage (null: its own). */
    std::shared_ptr<storage::DiscreteStorage> discrete;
};

/** What one run saw. */
struct PoOutcome
{
    bool verdict = false;
    bool stopped = false;
    uint64_t ticks = 0;
    uint64_t forwardKeys = 0;
    uint64_t backwardKeys = 0;
    size_t sets = 0;
};

FilterConfiguration registryOf(int priority)
{
    FilterConfiguration registry;
    registry.setFactory(stage_name::PO_KOLU_WAITING_LIST, [priority](FilterConfiguration&) -> pipeline::Connectable* {
        return kolu::makeSetWaitingList(priority);
    });
    return registry;
}

std::shared_ptr<Job> makeJob(Model& model, const Query& q)
{
    PropertyRecord record;
    record.kind = q.goal == Goal::safety ? 32 : 30;
    auto job = std::make_shared<Job>(std::move(record));
    for (const std::string& o : q.observations)
        job->addArgument(QOVA::expression_t(), model.predicate(o));
    job->addArgument(QOVA::expression_t(), model.predicate(q.losing));
    job->addArgument(QOVA::expression_t(), model.predicate(q.winning));
    job->stopAt = q.stopAt;
    return job;
}

/** Keys as the game checker sets them, then prepare, put, finish. The caller owns the driver. */
PoOutcome solve(Model& model, POKoluFilter& driver, Job& job, const Query& q)
{
    ExtrapolationInfo bounds;
    for (size_t i = 0; i < job.argumentCount(); ++i)
        job.getArgument(i)->accept(bounds);
    job.driver = &driver;
    int32_t defaultSearch = q.goal == Goal::safety ? 1 : 0;
    uint8_t forwardOrder = q.forwardOrder;
    uint8_t backwardOrder = q.backwardOrder;
    bool silent = q.silent;
    driver.setAllocator(kolu::testing::sharedAllocator());
    if (q.discrete)
        driver.setDiscreteStorage(q.discrete);
    driver.setProperty(pipeline::key::SYSTEM, model.system.get());
    driver.setProperty(pipeline::key::JOB, &job);
    driver.setProperty(pipeline::key::SILENT, &silent);
    driver.setProperty(pipeline::key::EXPRESSION_INFO, &bounds);
    driver.setProperty(kolu::key::FORWARDSEARCH, &forwardOrder);
    driver.setProperty(kolu::key::BACKWARDSEARCH, &backwardOrder);
    driver.setProperty(kolu::key::DEFAULTSEARCH, &defaultSearch);
    driver.prepare();

    SymbolicState* initial = model.system->initialSymbolicState();
    if (q.delayInitial)
        initial->delay();
    PoOutcome out;
    try {
        out.verdict = driver.put(initial);
    } catch (...) {
        initial->release();
        driver.finish();
        throw;
    }
    initial->release();
    driver.finish();
    out.stopped = driver.wasStopped();
    out.ticks = job.ticks;
    out.forwardKeys = driver.forwardKeys();
    out.backwardKeys = driver.backwardKeys();
    out.sets = driver.getGraph().size();
    return out;
}

/** One query through a fresh driver. */
PoOutcome run(Model& model, const Query& q)
{
    FilterConfiguration registry = registryOf(q.priority);
    std::shared_ptr<Job> job = makeJob(model, q);
    std::unique_ptr<POKoluFilter> driver(q.goal == Goal::safety ? POKoluFilter::makeSafety(registry, nullptr)
                                                                : POKoluFilter::makeReachability(registry, nullptr));
    return solve(model, *driver, *job, q);
}

// ---- the games -------------------------------------------------------------------------

// Which door. From Init (no time may pass) the environment moves to A1 or A2.
// In A1 the controller must take action a (to Goal; b leads to Bad), in A2
// action b (a leads to Bad). A1 and A2 may be left only by x = 1: then the
// environment takes the controller to Bad.
//   Without an observation that separates A1 from A2 the controller sees Init,
//   A1 and A2 alike and must commit to one action for all of them: a loses in
//   A2, b in A1, waiting in both. Lost for both objectives.
//   Observing "P.A1" the strategy "a when A1 is seen, b otherwise" reaches
//   Goal from both doors and never meets Bad. Won for both objectives.
const std::vector<PoLocation> doorLocations = {
    {"Init", "x <= 0"}, {"A1", "x <= 1"}, {"A2", "x <= 1"}, {"Goal", ""}, {"Bad", ""}};
const std::vector<Move> doorMoves = {
    {"Init", "A1", "", "", false, ""},  {"Init", "A2", "", "", false, ""},
    {"A1", "Goal", "", "", true, "a"},  {"A1", "Bad", "", "", true, "b"},
    {"A2", "Bad", "", "", true, "a"},   {"A2", "Goal", "", "", true, "b"},
    {"A1", "Bad", "x >= 1", "", false, ""}, {"A2", "Bad", "x >= 1", "", false, ""}};

std::string doorGame()
{
    return xmlModel("clock x;", doorLocations, doorMoves);
}

// Blocking environment. The controller's only move a leads from Start to Wait
// (x = 0); from Wait the environment alone moves to Goal, and only Goal wins.
//   stuck:  Wait is urgent and the environment's edge needs x >= 1: time cannot
//           pass and nobody can move; a leads into a deadlock and is withdrawn,
//           nothing else reaches Goal. Lost.
//   urgent: Wait is urgent and the environment's edge has no guard: it must be
//           taken at once, to Goal. Won.
//   forced: Wait has the invariant x <= 2 and the edge needs x >= 1: the
//           environment must leave by x = 2, and only to Goal. Won.
//   free:   Wait has no invariant and the edge needs x >= 1: the environment may
//           stay in Wait for ever. Lost.
enum class Block { stuck, urgent, forced, free };

std::string blockingGame(Block kind)
{
    PoLocation wait{"Wait", kind == Block::forced ? "x <= 2" : "", kind == Block::stuck || kind == Block::urgent};
    const std::string guard = kind == Block::urgent ? "" : "x >= 1";
    return xmlModel("clock x;", {{"Start", ""}, wait, {"Goal", ""}},
                    {{"Start", "Wait", "", "x = 0", true, "a"}, {"Wait", "Goal", guard, "", false, ""}});
}

// One controllable move a from Start to Goal at any time; Bad is never
// reached. Reaching Goal and avoiding Bad are both won.
std::string directGame()
{
    return xmlModel("clock x;", {{"Start", ""}, {"Goal", ""}, {"Bad", ""}}, {{"Start", "Goal", "", "", true, "a"}});
}

// Nothing moves: Idle has no edges; Goal is never reached.
std::string poIdleGame()
{
    return xmlModel("clock x;", {{"Idle", ""}, {"Goal", ""}}, {});
}

Query doorQuery(Goal goal, bool separated)
{
    Query q;
    q.goal = goal;
    if (separated)
        q.observations = {"P.A1"};
    q.losing = "P.Bad";
    q.winning = goal == Goal::reachability ? "P.Goal" : "false";
    return q;
}

// ---- tests -----------------------------------------------------------------------------

TEST(POGame, SeparatingObservationDecidesTheDoorGame)
{
    Model model(doorGame());
    struct Case
    {
        Goal goal;
        bool separated;
        bool won;
    } cases[] = {
        {Goal::reachability, false, false},
        {Goal::reachability, true, true},
        {Goal::safety, false, false},
        {Goal::safety, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.goal == Goal::safety ? "safety" : "reachability") +
                     (c.separated ? " observing A1" : " coarse"));
        PoOutcome out = run(model, doorQuery(c.goal, c.separated));
        EXPECT_EQ(out.verdict, c.won);
        EXPECT_FALSE(out.stopped);
    }
}

TEST(POGame, EnvironmentThatCanBlockWithdrawsTheControllersMove)
{
    Query q;
    q.winning = "P.Goal";
    struct Case
    {
        const char* name;
        Block kind;
        bool won;
    } cases[] = {{"stuck", Block::stuck, false},
                 {"urgent", Block::urgent, true},
                 {"forced", Block::forced, true},
                 {"free", Block::free, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model(blockingGame(c.kind));
        EXPECT_EQ(run(model, q).verdict, c.won);
    }
}

// Safety decided by the choices that never leave the observed set. Each game keeps Bad out of
// reach unless a move leads there; "A[] !P.Bad" observing nothing, or the target location.
//   sink:    Wait (x <= 10) -> Goal controllable "g", Wait -> Bad uncontrollable from x = 4.
//            "g" at once, and Goal (no edges) is never left. Won.
//   timelock: Wait (x <= 10) -> Bad controllable "w". At x = 10 time stops and "w" is the only
//            way on: the controller must take it. Lost.
//   free:    Wait (no invariant) -> Bad controllable "w". Waiting for ever. Won.
//   urgent:  Wait (urgent) -> Bad controllable "w". No time passes: "w" must be taken. Lost.
//   loop:    Wait (x <= 1) -> Wait controllable "w" resetting x, -> Bad controllable "b" when
//            v == 1 (never). "w" at x = 1, again and again, never meets Bad. Won.
TEST(POGame, SafetyIsWonByStayingAndLostByAForcedMove)
{
    struct Case
    {
        const char* name;
        std::vector<PoLocation> locations;
        std::vector<Move> moves;
        bool won;
    } cases[] = {
        {"sink",
         {{"Wait", "x <= 10"}, {"Goal", ""}, {"Bad", ""}},
         {{"Wait", "Goal", "", "", true, "g"}, {"Wait", "Bad", "x >= 4", "", false, ""}},
         true},
        {"timelock", {{"Wait", "x <= 10"}, {"Bad", ""}}, {{"Wait", "Bad", "", "", true, "w"}}, false},
        {"free", {{"Wait", ""}, {"Bad", ""}}, {{"Wait", "Bad", "", "", true, "w"}}, true},
        {"urgent", {{"Wait", "", true}, {"Bad", ""}}, {{"Wait", "Bad", "", "", true, "w"}}, false},
        {"loop",
         {{"Wait", "x <= 1"}, {"Bad", ""}},
         {{"Wait", "Wait", "", "x = 0", true, "w"}, {"Wait", "Bad", "v == 1", "", true, "b"}},
         true},
    };
    for (const Case& c : cases) {
        for (const char* seen : {"", "P.Wait"}) {
            SCOPED_TRACE(std::string(c.name) + " observing '" + seen + "'");
            Model model(xmlModel("clock x; int v = 0;", c.locations, c.moves));
            Query q;
            q.goal = Goal::safety;
            if (*seen != 0)
                q.observations = {seen};
            q.losing = "P.Bad";
            for (int priority : {0, 2, 3}) {
                q.priority = priority;
                EXPECT_EQ(run(model, q).verdict, c.won) << "priority " << priority;
            }
        }
    }
}

// An action enabled on only part of a set's zone. The environment leaves Start (x <= 1) for
// Mid at some x <= 1, must leave Mid (x <= @M) for Last by x = @M, and may wait until then;
// from Last the controller's e leads to Goal while x <= 2, by e's guard or by Goal's own
// invariant. Last is entered with x anywhere in [0, @M] at once: e is taken from part of that
// zone and, from the rest, never.
//   @M = 3: the environment enters Last at x = 3, where e is no move for ever: lost, whatever
//           the controller sees.
//   @M = 2: Last is entered by x = 2 and e taken at once: won, whatever the controller sees.
TEST(POGame, ActionEnabledOnPartOfAZoneWinsOnlyFromThatPart)
{
    for (int mid : {3, 2}) {
        for (bool byInvariant : {false, true}) {
            Model model(xmlModel(
                "clock x;",
                {{"Start", "x <= 1"}, {"Mid", "x <= " + std::to_string(mid)}, {"Last", ""},
                 {"Goal", byInvariant ? "x <= 2" : ""}},
                {{"Start", "Mid", "", "", false, ""},
                 {"Mid", "Last", "", "", false, ""},
                 {"Last", "Goal", byInvariant ? "" : "x <= 2", "", true, "e"}}));
            const auto discrete = storage::createDiscreteStorage(model.system, 1);
            for (const std::vector<std::string>& seen : std::vector<std::vector<std::string>>{
                     {}, {"P.Last"}, {"P.Start", "P.Mid", "P.Last", "P.Goal"}, {"P.Last", "x >= 3"}}) {
                SCOPED_TRACE("Mid x <= " + std::to_string(mid) + (byInvariant ? ", Goal's invariant" : ", e's guard") +
                             ", " + std::to_string(seen.size()) + " observations");
                Query q;
                q.observations = seen;
                q.discrete = discrete;
                q.winning = "P.Goal";
                EXPECT_EQ(run(model, q).verdict, mid == 2);
            }
        }
    }
}

TEST(POGame, InitialZoneSplitByAnObservationIsLostForBothObjectives)
{
    // The delayed initial zone (x >= 0) is cut by "x < 1" into two observations: the controller
    // does not know where it starts, and the game is lost whatever the model. Observing "P.Start"
    // cuts nothing, and the direct game is won for both objectives.
    Model model(directGame());
    for (Goal goal : {Goal::reachability, Goal::safety}) {
        for (bool split : {true, false}) {
            SCOPED_TRACE(std::string(goal == Goal::safety ? "safety" : "reachability") + (split ? " split" : " whole"));
            Query q;
            q.goal = goal;
            q.delayInitial = true;
            q.observations = {split ? "x < 1" : "P.Start"};
            q.losing = "P.Bad";
            q.winning = goal == Goal::reachability ? "P.Goal" : "false";
            PoOutcome out = run(model, q);
            EXPECT_EQ(out.verdict, !split);
            if (split) {
                EXPECT_EQ(out.forwardKeys, 0u);
                EXPECT_EQ(out.sets, 0u);
            }
        }
    }
}

TEST(POGame, InitialSetMeetingAnObjectiveIsDecidedAtOnce)
{
    // The initial state itself satisfies the winning predicate: reachability is won before any
    // move (Idle has none). The initial state satisfies the losing predicate: safety is lost,
    // although nothing ever happens that the list could back-propagate.
    Model model(poIdleGame());
    Query reach;
    reach.winning = "P.Idle";
    PoOutcome won = run(model, reach);
    EXPECT_TRUE(won.verdict);
    EXPECT_EQ(won.forwardKeys, 0u);

    Query safe;
    safe.goal = Goal::safety;
    safe.losing = "P.Idle";
    PoOutcome lost = run(model, safe);
    EXPECT_FALSE(lost.verdict);
    EXPECT_EQ(lost.forwardKeys, 0u);

    // Both bits: the winning one wins.
    Query both;
    both.losing = "P.Idle";
    both.winning = "P.Idle";
    EXPECT_TRUE(run(model, both).verdict);
}

TEST(POGame, ListRunningDryUndecidedWinsSafetyAndLosesReachability)
{
    // Idle never moves and Goal is never reached: no set is ever marked. Safety (avoid Goal)
    // holds; reachability (reach Goal) fails. One set, explored once, no backward work.
    Model model(poIdleGame());
    Query safe;
    safe.goal = Goal::safety;
    safe.losing = "P.Goal";
    PoOutcome s = run(model, safe);
    EXPECT_TRUE(s.verdict);
    EXPECT_FALSE(s.stopped);
    EXPECT_EQ(s.sets, 1u);
    EXPECT_EQ(s.forwardKeys, 1u);

    Query reach;
    reach.winning = "P.Goal";
    PoOutcome r = run(model, reach);
    EXPECT_FALSE(r.verdict);
    EXPECT_EQ(r.forwardKeys, 1u);
}

// The job is ticked per key taken and per unit of work inside the stages, whether or not the
// check reports progress: the job decides what a tick reports, and a silent check must still
// end at its memory budget, which the job checks at its ticks.
TEST(POGame, JobIsTickedWithinTheKeysSilentOrNot)
{
    Model model(doorGame());
    Query q = doorQuery(Goal::reachability, true);
    PoOutcome ticking = run(model, q);
    EXPECT_GT(ticking.ticks, ticking.forwardKeys + ticking.backwardKeys);

    q.silent = true;
    PoOutcome silent = run(model, q);
    EXPECT_EQ(silent.ticks, ticking.ticks);
    EXPECT_EQ(silent.verdict, ticking.verdict);
}

TEST(POGame, StoppedGameIsNotWon)
{
    // The idle safety game is won when its list runs dry; stopped at the first tick nothing was
    // explored, which shows nothing: not won. Same for the door game, won when observing A1.
    Model idle(poIdleGame());
    Query safe;
    safe.goal = Goal::safety;
    safe.losing = "P.Goal";
    safe.stopAt = 1;
    PoOutcome s = run(idle, safe);
    EXPECT_FALSE(s.verdict);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.forwardKeys, 0u);

    Model door(doorGame());
    for (Goal goal : {Goal::reachability, Goal::safety}) {
        Query q = doorQuery(goal, true);
        q.stopAt = 2;
        PoOutcome out = run(door, q);
        EXPECT_FALSE(out.verdict);
        EXPECT_TRUE(out.stopped);
        EXPECT_EQ(out.ticks, 2u);
        EXPECT_EQ(out.forwardKeys + out.backwardKeys, 1u);
    }
}

// ---- progress and stops inside one set ------------------------------------------------------

// Three counters C(0), C(1), C(2): the controller may step a counter up at any time (up to M),
// the environment may step it down once its clock x >= 1 (resetting x) and may move C(0) to B
// when C(0).v == M. Nothing has an invariant.
//   Observing only "C(0).v > 5", the initial set holds every state with C(0).v <= 5: the
//   controller steps counters up at once, so its local exploration reaches every (v0, v1, v2)
//   with v0 <= 5 and v1, v2 <= M, 6 * (M + 1)^2 discrete parts, each an entry of the local store
//   at least.
//   A[] !C(0).B is won: waiting keeps every counter at 0 (the environment only steps a counter
//   down, from v > 0), and no state of the set leaves it then. A<> C(0).B is lost: only the
//   environment enters B, and nothing forces it to.
std::string countersGame(int m)
{
    return "<nta><declaration>const int M = " + std::to_string(m) +
           ";</declaration>"
           "<template><name>C</name><parameter>const int[0,2] id</parameter>"
           "<declaration>int[0,M] v = 0; clock x;</declaration>"
           "<location id=\"a\"><name>A</name></location><location id=\"b\"><name>B</name></location>"
           "<init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">v &lt; M</label>"
           "<label kind=\"assignment\">v = v + 1</label></transition>"
           "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"a\"/>"
           "<label kind=\"guard\">v &gt; 0 &amp;&amp; x &gt;= 1</label>"
           "<label kind=\"assignment\">v = v - 1, x = 0</label></transition>"
           "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"b\"/>"
           "<label kind=\"guard\">v == M</label></transition>"
           "</template><system>system C;</system></nta>";
}

Query countersQuery(Goal goal, const std::string& observed)
{
    Query q;
    q.goal = goal;
    q.observations = {observed};
    if (goal == Goal::reachability)
        q.winning = "C(0).B";
    else
        q.losing = "C(0).B";
    return q;
}

// Fault mended: the job was ticked once per waiting key, and the set of one key may hold
// millions of states: progress reports came tens of seconds apart, "interrupt" was read only
// once the set was done, and the memory a check may use was not looked at in between. Now the
// local exploration ticks per entry it plays, the emptying of its store per entries and links
// given back, and the flush per group it settles.
TEST(POGameProgress, OneLargeSetIsTickedBetweenItsEntries)
{
    constexpr int m = 12;
    constexpr size_t parts = 6 * (m + 1) * (m + 1);  // discrete parts of the initial set
    // An entry adds at most the successors of its state: three edges per counter and the delay,
    // each split by the observation, and the waiting states of the actions it cannot take at
    // once. Far fewer than the set's parts.
    constexpr size_t perEntry = 64;
    Model model(countersGame(m));
    const Query q = countersQuery(Goal::reachability, "C(0).v > 5");
    FilterConfiguration registry = registryOf(0);
    std::shared_ptr<Job> job = makeJob(model, q);
    std::unique_ptr<POKoluFilter> driver(POKoluFilter::makeReachability(registry, nullptr));
    const kolu::POStatePWList& store = driver->localStage().localStore();

    // Watched over the first set (the second forward key stops the game): the store's size at
    // each tick of the exploration; the ticks while the store is emptied (its entries, then the
    // links between them: the store only shrinks then); the ticks of the flush (store empty,
    // groups held).
    size_t largest = 0;
    size_t growth = 0;
    size_t previous = 0;
    uint64_t exploring = 0;
    uint64_t emptying = 0;
    uint64_t settling = 0;
    job->watch = [&] {
        if (driver->forwardKeys() >= 2) {
            driver->setProperty(pipeline::key::STOP, &job->stopValue);
            return;
        }
        if (driver->forwardKeys() != 1)
            return;
        const size_t now = store.size();
        if (now < previous || (now == 0 && store.linkCount() > 0)) {
            ++emptying;
        } else if (now > 0) {
            ++exploring;
            largest = std::max(largest, now);
            growth = std::max(growth, now - previous);
        } else if (driver->builderStage().groupCount() > 0) {
            ++settling;
        }
        previous = now;
    };
    PoOutcome out = solve(model, *driver, *job, q);
    EXPECT_TRUE(out.stopped);
    EXPECT_GE(largest, parts);
    EXPECT_LE(growth, perEntry);
    EXPECT_GE(exploring, parts / perEntry);
    EXPECT_GE(emptying, 1u);
    EXPECT_GE(settling, 1u);
}

// A stop given in the middle of one set's exploration ends the game there: no later tick (no
// more work), not won, and the set's exploration is not finished (the builder never turned its
// successors into sets: the graph holds the initial set alone). Before, the stop was read at
// the next key, after the set.
TEST(POGameProgress, StopInsideALargeSetEndsItThere)
{
    constexpr int m = 12;
    Model model(countersGame(m));
    for (Goal goal : {Goal::reachability, Goal::safety}) {
        SCOPED_TRACE(goal == Goal::safety ? "safety" : "reachability");
        const Query q = countersQuery(goal, "C(0).v > 5");
        FilterConfiguration registry = registryOf(0);
        std::shared_ptr<Job> job = makeJob(model, q);
        std::unique_ptr<POKoluFilter> driver(goal == Goal::safety ? POKoluFilter::makeSafety(registry, nullptr)
                                                                  : POKoluFilter::makeReachability(registry, nullptr));
        uint64_t stoppedAt = 0;
        job->watch = [&] {
            if (stoppedAt == 0 && driver->localStage().localStore().size() >= 500) {
                stoppedAt = job->ticks;
                driver->setProperty(pipeline::key::STOP, &job->stopValue);
            }
        };
        PoOutcome out = solve(model, *driver, *job, q);
        ASSERT_NE(stoppedAt, 0u) << "no tick while the set was explored";
        EXPECT_EQ(out.ticks, stoppedAt);
        EXPECT_TRUE(out.stopped);
        EXPECT_FALSE(out.verdict);
        EXPECT_EQ(out.forwardKeys, 1u);
        EXPECT_EQ(out.sets, 1u);
    }
}

// A stop at any tick ends the game at that tick: no later tick, not won, and what the stopped
// work held goes with the driver (the program runs under the leak checker). Every tick of two
// small won games (one per objective) is tried, so a stop meets every kind of unit of work
// they tick: keys, entries, groups settled, records compared, edges of the back-propagation.
TEST(POGameProgress, StopAtAnyTickEndsTheGameThere)
{
    struct Case
    {
        const char* name;
        std::string xml;
        Query query;
    };
    const Case cases[] = {
        {"door reachability", doorGame(), doorQuery(Goal::reachability, true)},
        {"counters safety", countersGame(2), countersQuery(Goal::safety, "C(0).v > 0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model(c.xml);
        const PoOutcome whole = run(model, c.query);
        ASSERT_TRUE(whole.verdict);
        ASSERT_GT(whole.ticks, whole.forwardKeys + whole.backwardKeys);
        for (uint64_t n = 1; n <= whole.ticks; ++n) {
            SCOPED_TRACE("stopped at tick " + std::to_string(n));
            Query q = c.query;
            q.stopAt = n;
            const PoOutcome out = run(model, q);
            EXPECT_TRUE(out.stopped);
            EXPECT_FALSE(out.verdict);
            EXPECT_EQ(out.ticks, n);
        }
    }
}

TEST(POGame, StopBeforeThePutEndsAtOnce)
{
    Model model(poIdleGame());
    Query safe;
    safe.goal = Goal::safety;
    safe.losing = "P.Goal";
    FilterConfiguration registry = registryOf(0);
    std::shared_ptr<Job> job = makeJob(model, safe);
    std::unique_ptr<POKoluFilter> driver(POKoluFilter::makeSafety(registry, nullptr));
    bool stop = true;
    driver->setProperty(pipeline::key::STOP, &stop);
    PoOutcome out = solve(model, *driver, *job, safe);
    EXPECT_FALSE(out.verdict);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.ticks, 0u);
}

TEST(POGame, StopwatchIsRefused)
{
    Model model(xmlModel("clock x;", {{"A", "x' == 0"}, {"G", ""}}, {{"A", "G", "x >= 1", "", true, "a"}}));
    for (Goal goal : {Goal::reachability, Goal::safety}) {
        Query q;
        q.goal = goal;
        q.winning = goal == Goal::reachability ? "P.G" : "false";
        try {
            run(model, q);
            ADD_FAILURE() << "no error";
        } catch (const LogicError& e) {
            EXPECT_STREQ(e.what(), "KOLU does not support stop-watches");
        }
    }
}

// The verdict of a game does not depend on the order in which the work is done: every search
// priority (the five set waiting lists) under both forward and both backward orders.
struct OrderCase
{
    const char* name;
    std::string (*model)();
    Query query;
    bool won;
};

std::string stuckGame()
{
    return blockingGame(Block::stuck);
}
std::string forcedGame()
{
    return blockingGame(Block::forced);
}
std::string freeGame()
{
    return blockingGame(Block::free);
}
Query reachGoal()
{
    Query q;
    q.winning = "P.Goal";
    return q;
}

class POGameOrders : public ::testing::TestWithParam<OrderCase>
{};

TEST_P(POGameOrders, SameVerdictUnderEverySearchOrder)
{
    const OrderCase& c = GetParam();
    Model model(c.model());
    for (int priority = 0; priority <= 4; ++priority) {
        for (uint8_t forwardOrder : {0, 1}) {
            for (uint8_t backwardOrder : {0, 1}) {
                SCOPED_TRACE("priority " + std::to_string(priority) + " orders " + std::to_string(forwardOrder) +
                             "/" + std::to_string(backwardOrder));
                Query q = c.query;
                q.priority = priority;
                q.forwardOrder = forwardOrder;
                q.backwardOrder = backwardOrder;
                EXPECT_EQ(run(model, q).verdict, c.won);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Games, POGameOrders,
    ::testing::Values(OrderCase{"DoorReachabilityCoarse", doorGame, doorQuery(Goal::reachability, false), false},
                      OrderCase{"DoorReachabilityObservingA1", doorGame, doorQuery(Goal::reachability, true), true},
                      OrderCase{"DoorSafetyCoarse", doorGame, doorQuery(Goal::safety, false), false},
                      OrderCase{"DoorSafetyObservingA1", doorGame, doorQuery(Goal::safety, true), true},
                      OrderCase{"Stuck", stuckGame, reachGoal(), false},
                      OrderCase{"Forced", forcedGame, reachGoal(), true},
                      OrderCase{"Free", freeGame, reachGoal(), false}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Diamonds: choices whose paths meet again without a cycle. Every edge is controllable on the
// one action go, without guards or invariants: from Init, go leads to the first arm or the
// second (the environment picks), both arms meet in M, and so on; the last meeting point leads
// to Goal. Taking go again and again reaches Goal after the same number of moves whatever
// arm is taken, so reaching Goal (and "A[ !P.Goal U P.Goal ]", whose losing predicate is
// Goal itself: the winning bit wins) is won under every observation list. A search for plays
// that stay in a set for ever that took a second path into an explored point for a cycle
// would call go looping, and the game lost.
//   diamonds: how many diamonds in a row; arm: the length of the first arm (the second has 1).
std::string diamondGame(int diamonds, int arm)
{
    std::vector<PoLocation> locations{{"Init", ""}};
    std::vector<Move> moves;
    std::string from = "Init";
    for (int d = 1; d <= diamonds; ++d) {
        const std::string meet = "M" + std::to_string(d);
        std::string previous = from;
        for (int k = 1; k <= arm; ++k) {
            const std::string step = "A" + std::to_string(d) + "_" + std::to_string(k);
            locations.push_back({step, ""});
            moves.push_back({previous, step, "", "", true, "go"});
            previous = step;
        }
        moves.push_back({previous, meet, "", "", true, "go"});
        const std::string other = "B" + std::to_string(d);
        locations.push_back({other, ""});
        moves.push_back({from, other, "", "", true, "go"});
        moves.push_back({other, meet, "", "", true, "go"});
        locations.push_back({meet, ""});
        from = meet;
    }
    locations.push_back({"Goal", ""});
    moves.push_back({from, "Goal", "", "", true, "go"});
    return xmlModel("clock x;", locations, moves);
}

TEST(POGame, DiamondsAreWonUnderEveryObservation)
{
    struct Case
    {
        int diamonds, arm;
        std::vector<std::vector<std::string>> observations;
    } cases[] = {
        {1, 1, {{"P.Goal"}, {"P.Goal", "P.M1"}, {"P.A1_1", "P.Goal"}, {}}},
        {1, 3, {{"P.Goal"}, {"P.A1_2", "P.Goal"}, {"P.B1", "P.Goal"}}},
        {3, 1, {{"P.Goal"}, {"P.M2", "P.Goal"}, {"P.A1_1", "P.B3"}, {"P.Goal", "x >= 1"}}},
        {2, 2, {{"P.Goal"}, {"P.M1", "P.M2"}}},
    };
    for (const Case& c : cases) {
        Model model(diamondGame(c.diamonds, c.arm));
        const auto discrete = storage::createDiscreteStorage(model.system, 1);
        for (const auto& observations : c.observations) {
            for (bool until : {false, true}) {
                std::string seen;
                for (const std::string& o : observations)
                    seen += o + " ";
                SCOPED_TRACE(std::to_string(c.diamonds) + " diamonds, arm " + std::to_string(c.arm) + ", observing " +
                             seen + (until ? "until" : "reach"));
                Query q;
                q.observations = observations;
                q.discrete = discrete;
                q.winning = "P.Goal";
                if (until)
                    q.losing = "P.Goal";
                EXPECT_TRUE(run(model, q).verdict);
            }
        }
    }
}

TEST(POGame, RegistryWithoutSetWaitingListIsABug)
{
    FilterConfiguration none;
    none.remove(stage_name::PO_KOLU_WAITING_LIST);
    EXPECT_THROW(POKoluFilter::makeReachability(none, nullptr), Bug);
    // A stage of another type under the name: the ordinary game's waiting list.
    FilterConfiguration other;
    other.setFactory(stage_name::PO_KOLU_WAITING_LIST,
                     [](FilterConfiguration&) -> pipeline::Connectable* { return kolu::makeWaitingList(0); });
    try {
        delete POKoluFilter::makeSafety(other, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "the registry has no PO-kolu-waiting-list stage");
    }
}

TEST(POGame, StrategyKeepsTheGraphAndRepeatedQueriesFreeEverything)
{
    // The test program runs under the leak checker: every query below must give back its
    // states, sets and edges. The strategy keeps the graph (and through it the storage) after
    // the driver is gone; the last owner frees both.
    Model model(doorGame());
    for (int round = 0; round < 3; ++round) {
        for (Goal goal : {Goal::reachability, Goal::safety}) {
            Query q = doorQuery(goal, true);
            FilterConfiguration registry = registryOf(0);
            std::shared_ptr<Job> job = makeJob(model, q);
            auto strategy = std::make_unique<POStrategy>(model.system.get(), job);
            std::unique_ptr<POKoluFilter> driver(goal == Goal::safety
                                                     ? POKoluFilter::makeSafety(registry, strategy.get())
                                                     : POKoluFilter::makeReachability(registry, strategy.get()));
            ASSERT_EQ(strategy->getGraph().get(), &driver->getGraph());
            PoOutcome out = solve(model, *driver, *job, q);
            EXPECT_TRUE(out.verdict);
            std::weak_ptr<kolu::POKoluSetGraph> graph = strategy->getGraph();
            std::weak_ptr<kolu::POKoluStateStorage> storage = strategy->getGraph()->getStorageShared();
            driver.reset();
            ASSERT_FALSE(graph.expired());
            EXPECT_GT(graph.lock()->size(), 1u);
            EXPECT_FALSE(storage.expired());
            strategy.reset();
            EXPECT_TRUE(graph.expired());
            EXPECT_TRUE(storage.expired());
        }
    }
}

TEST(POGame, ErrorInsideTheLocalExplorationLeavesAnEmptyLocalStore)
{
    // Taking a overflows the bounded integer: the successor computation throws inside the local
    // exploration. Its entries must not outlive the put.
    Model model(xmlModel("clock x; int[0,1] i;", {{"Start", ""}, {"Next", ""}},
                         {{"Start", "Next", "", "i = i + 2", true, "a"}}));
    Query q;
    q.winning = "P.Next";
    FilterConfiguration registry = registryOf(0);
    std::shared_ptr<Job> job = makeJob(model, q);
    std::unique_ptr<POKoluFilter> driver(POKoluFilter::makeReachability(registry, nullptr));
    EXPECT_THROW(solve(model, *driver, *job, q), CannotEvaluateExpression);
    EXPECT_EQ(driver->localStage().localStore().size(), 0u);
    EXPECT_EQ(driver->localStage().localQueue().size(), 0u);
}

// ---- properties over generated games ---------------------------------------------------
//
// Partial observability has no exact oracle; these properties hold whatever the controller
// sees, and the ordinary game (the full-observation solver of the test harness) is the
// independent solver they are checked against:
//   - a game won under partial observation is won under full observation;
//   - an objective that holds in every state is won ("A[] true"), one that holds in none is
//     lost ("A<> false");
//   - more observation never loses what less observation wins, and observing every location
//     and every constraint on the clock gives the full-observation verdict;
//   - the verdict does not depend on the search order.
// The games are small on purpose and drawn to hold what the partial-observability solver
// has got wrong before: target invariants that an edge's guard contradicts (the edge is no
// move), invariants that stop time while a controllable edge is enabled (the controller must
// take some edge there, which loses only where every edge it may take loses), environment
// edges that a later invariant cuts, several action names and observations of the clock.

/** One process P over the clock x: L0 (initial) .. L3 and Goal (the objectives' target). */
struct DrawnPOGame
{
    std::vector<PoLocation> locations;
    std::vector<Move> moves;
    /** Every controllable edge has an action of its own (the unnamed edges are one action): the
     * controller then chooses edges as the full-observation controller does. */
    bool edgeActions = false;

    std::string xml() const { return xmlModel("clock x;", locations, moves); }
};

DrawnPOGame drawPOGame(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    DrawnPOGame g;
    std::array<int, 5> bound{};  // invariant x <= bound, 0 for none
    for (int i = 0; i < 4; ++i) {
        bound[static_cast<size_t>(i)] = pick(2) == 0 ? 1 + pick(3) : 0;
        PoLocation l{"L" + std::to_string(i), "", false};
        if (bound[static_cast<size_t>(i)] > 0)
            l.invariant = "x <= " + std::to_string(bound[static_cast<size_t>(i)]);
        l.urgent = i > 0 && bound[static_cast<size_t>(i)] == 0 && pick(8) == 0;
        g.locations.push_back(l);
    }
    // Goal too may have an invariant that an edge into it contradicts.
    bound[4] = pick(3) != 0 ? 1 + pick(2) : 0;
    g.locations.push_back({"Goal", bound[4] > 0 ? "x <= " + std::to_string(bound[4]) : "", false});
    auto name = [](int l) { return l < 4 ? "L" + std::to_string(l) : std::string("Goal"); };
    const char* actions[] = {"a", "b", "c", ""};
    g.edgeActions = pick(2) == 0;
    int named = 0;
    const int count = 4 + pick(4);
    for (int k = 0; k < count; ++k) {
        Move m;
        const int from = pick(4);
        const int to = pick(5);
        m.from = name(from);
        m.to = name(to);
        m.controllable = pick(20) < 11;
        if (m.controllable)
            m.action = g.edgeActions ? "e" + std::to_string(named++) : actions[pick(4)];
        const int c = pick(4);
        switch (pick(5)) {
        case 0: m.guard = "x >= " + std::to_string(c); break;
        case 1: m.guard = "x <= " + std::to_string(c); break;
        case 2: m.guard = "x == " + std::to_string(c); break;
        default: break;
        }
        if (pick(3) == 0)
            m.assign = "x = 0";
        // Now and then a guard that the target's invariant contradicts: no move at all. Into
        // Goal more often, where such an edge taken for a move decides the objectives.
        const int target = bound[static_cast<size_t>(to)];
        if (target > 0 && target < 3 && pick(to == 4 ? 2 : 4) == 0) {
            m.guard = "x >= " + std::to_string(target + 1);
            m.assign.clear();
        }
        g.moves.push_back(m);
    }
    return g;
}

/** The observation lists, from seeing nothing to seeing every location and every constraint
 * on x (which tells the controller all the full-observation controller knows). */
const std::vector<std::vector<std::string>>& observationLists()
{
    static const std::vector<std::vector<std::string>> lists = {
        {},
        {"P.L1"},
        {"x >= 2"},
        {"P.L0", "P.L1", "P.L2", "P.L3", "P.Goal"},
        {"P.L0", "P.L1", "P.L2", "P.L3", "P.Goal", "x <= 0", "x >= 1", "x <= 1", "x >= 2", "x <= 2", "x >= 3",
         "x <= 3"},
    };
    return lists;
}
/** Pairs (less, more) of the lists above: the second sees all the first sees. Observing
 * everything gives the full-observation verdict when the controller chooses edges, as the
 * full-observation controller does; where one action names several edges it only picks the
 * action, and may lose what the full-observation controller wins. */
const std::vector<std::pair<size_t, size_t>> finerLists = {{0, 1}, {1, 3}, {3, 4}, {0, 2}, {2, 4}};
constexpr size_t kEverything = 4;

/** The ordinary game's verdict: reach Goal, or avoid it. */
bool fullObservationVerdict(Model& model, Goal goal, const std::shared_ptr<storage::DiscreteStorage>& discrete)
{
    auto target = model.predicate("P.Goal");
    kolu::harness::GameSolver solver(model.system, goal == Goal::reachability ? target : nullptr,
                                     goal == Goal::safety ? target : nullptr, model.predicate("false"), true,
                                     discrete);
    kolu::harness::GameOptions options;
    options.objective = goal == Goal::reachability ? kolu::harness::Objective::reachability
                                                   : kolu::harness::Objective::safety;
    return solver.run(options);
}

/** Property violations by kind, over all games drawn. */
struct POViolations
{
    int partialWinsMore = 0;     ///< won under partial observation, lost under full
    int trivialObjective = 0;    ///< "A[] true" lost or "A<> false" won
    int moreObservationLoses = 0;
    int everythingDiffers = 0;   ///< every location and constraint observed, not the full verdict
    int orderDependent = 0;
    int games = 0;               ///< games with at least one violation
};

/** Checks the properties on one game; counts what breaks (and reports it through gtest). */
void checkPOProperties(uint32_t seed, POViolations& v)
{
    const DrawnPOGame g = drawPOGame(seed);
    const std::string text = g.xml();
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    Model model(text);
    // One discrete storage for every solver of the game: each would make its own otherwise,
    // which costs more than solving these small games.
    const std::shared_ptr<storage::DiscreteStorage> discrete = storage::createDiscreteStorage(model.system, 1);
    const auto& lists = observationLists();
    bool broken = false;
    auto fail = [&broken](int& counter) {
        ++counter;
        broken = true;
    };

    for (Goal goal : {Goal::reachability, Goal::safety}) {
        const bool reach = goal == Goal::reachability;
        SCOPED_TRACE(reach ? "A<> P.Goal" : "A[] !P.Goal");
        const bool full = fullObservationVerdict(model, goal, discrete);
        std::vector<bool> won;
        for (size_t i = 0; i < lists.size(); ++i) {
            Query q;
            q.goal = goal;
            q.observations = lists[i];
            q.discrete = discrete;
            (reach ? q.winning : q.losing) = "P.Goal";
            won.push_back(run(model, q).verdict);
            if (won.back() && !full) {
                ADD_FAILURE() << "won observing list " << i << ", lost under full observation";
                fail(v.partialWinsMore);
            }
            // Another search order (a waiting list of another priority, depth first both ways)
            // for the coarsest and the finest list.
            if (i == 0 || i == kEverything) {
                q.priority = 1 + static_cast<int>((seed + i) % 4);
                q.forwardOrder = 1;
                q.backwardOrder = 1;
                if (run(model, q).verdict != won.back()) {
                    ADD_FAILURE() << "list " << i << ": the verdict changes with the search order";
                    fail(v.orderDependent);
                }
            }
        }
        for (const auto& [less, more] : finerLists) {
            if (won[less] && !won[more]) {
                ADD_FAILURE() << "list " << less << " wins, the finer list " << more << " loses";
                fail(v.moreObservationLoses);
            }
        }
        if (g.edgeActions && won[kEverything] != full) {
            ADD_FAILURE() << "observing everything answers " << won[kEverything] << ", full observation " << full;
            fail(v.everythingDiffers);
        }
    }

    // Objectives that hold everywhere, or nowhere, whatever is observed.
    for (size_t i = 0; i < lists.size(); ++i) {
        Query safe;
        safe.goal = Goal::safety;
        safe.observations = lists[i];
        safe.discrete = discrete;
        safe.losing = "!true";
        if (!run(model, safe).verdict) {
            ADD_FAILURE() << "A[] true lost observing list " << i;
            fail(v.trivialObjective);
        }
        if (i != 0 && i != kEverything)
            continue;
        Query reach;
        reach.observations = lists[i];
        reach.discrete = discrete;
        reach.winning = "false";
        if (run(model, reach).verdict) {
            ADD_FAILURE() << "A<> false won observing list " << i;
            fail(v.trivialObjective);
        }
    }
    v.games += broken ? 1 : 0;
}

// 60 games: without the mends of the invariant of an edge's target, of the points where the
// controller must move and of the actions of an all-except list that must wait, 6 of them
// break a property: 3 are won under partial and lost under full observation, 3 lose "A[] true"
// (one of them also loses observing more what it wins observing less).
TEST(POGameProperties, HoldOnDrawnPOGames)
{
    POViolations v;
    for (uint32_t seed = 1; seed <= 60; ++seed)
        checkPOProperties(seed, v);
    EXPECT_EQ(v.games, 0) << "games breaking a property: " << v.games << "; won partially but not fully "
                          << v.partialWinsMore << ", trivial objective " << v.trivialObjective
                          << ", more observation loses " << v.moreObservationLoses
                          << ", everything observed differs " << v.everythingDiffers << ", order dependent "
                          << v.orderDependent;
}

} // namespace
