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
#include <functional>
#include <memory>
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

} // namespace
