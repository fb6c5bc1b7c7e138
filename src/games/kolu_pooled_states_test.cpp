// Every symbolic state a check takes from its System's pool goes back, however the check ends
// (the rule of pipeline/pooled_state.h). A property test over every kind of check the game
// checker answers (reachability under each search order and state store, invariance, deadlock,
// leads-to, supremum and infimum, E[], A<>, the games, the partially observed games, the
// time-optimal game, queries under a strategy) on small hand-written models:
//   - a fault at the k-th take from the pool (System::takeGuard), for every k until a run takes
//     fewer states than k: an allocation refused there (as the memory budget refuses one: the
//     exception passes out of the check, and so does this one), or an evaluation that fails
//     there (the check answers a query error with the fault's text). Every take is a point
//     where anything may throw; a state that nothing owns when the fault passes is lost;
//   - errors of the model and the query that arise by themselves in a search (an index out of
//     range in the goal, in an update).
// After each run the System has every state back (System::statesOut is where it was before the
// check; below it, a state went back twice), and the checker answers the query again as it
// answered it without a fault.

#include "games/allocator_test_util.h"
#include "games/checker_test_util.h"

#include "model/errors.h"
#include "model/network/system.h"
#include "pipeline/pooled_state.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace pooled_states_test {

using Checked = games_testing::Game;

/** The refusal of an allocation, as the memory budget's (a std::bad_alloc). */
struct Refused : std::bad_alloc
{
    const char* what() const noexcept override { return "refused by the test"; }
};

constexpr const char* injectedText = "injected evaluation fault";

enum class Fault { refusal, evaluation };

/** The take guard of the test: admits `admit` more takes, then refuses every later one (as the
 * budget does once it refused), with the fault of the run; none while admit is negative. */
struct TakeFaults
{
    static inline long admit = -1;
    static inline Fault fault = Fault::refusal;
    static inline bool fired = false;
    static void guard()
    {
        if (admit < 0)
            return;
        if (admit == 0) {
            fired = true;
            if (fault == Fault::refusal)
                throw Refused();
            throw CannotEvaluateExpression(injectedText);
        }
        --admit;
    }
};

/** Installs the take guard for the scope (permissive until a run sets admit). */
struct TakeGuardScope
{
    TakeGuardScope()
    {
        TakeFaults::admit = -1;
        System::takeGuard = &TakeFaults::guard;
    }
    ~TakeGuardScope()
    {
        TakeFaults::admit = -1;
        System::takeGuard = nullptr;
    }
};

/** The states of the System's pool are all different (a state given back twice is there twice). */
::testing::AssertionResult poolHoldsNoStateTwice(const System& system)
{
    std::vector<SymbolicState*> pool(system.statePool.begin(), system.statePool.end());
    std::sort(pool.begin(), pool.end());
    if (std::adjacent_find(pool.begin(), pool.end()) != pool.end())
        return ::testing::AssertionFailure() << "a state is in the pool twice";
    return ::testing::AssertionSuccess();
}

/** What the check ended with: its status, or the refusal that passed out of it. */
struct Ended
{
    int32_t status = -1;
    bool refused = false;
    std::string error;  ///< the last document error
};

/** Runs the query on the game's checker and lets the checker finish the work it leaves for after
 * the reply, as the session does. */
Ended run(Checked& game, const std::string& query)
{
    Ended ended;
    try {
        const Checked::Outcome out = game.check(query);
        ended.status = out.status;
    } catch (const Refused&) {
        ended.refused = true;
    }
    TakeFaults::admit = -1;
    while (game.checker->releaseAfterCheck(size_t{1} << 20).more) {
    }
    ended.error = game.lastError();
    return ended;
}

/** Checks of one model under one set of options. */
struct Round
{
    const char* name;
    const char* model;
    std::function<void(VerificationOptions&)> options;
    std::vector<std::string> setup;    ///< checked first, without faults (the strategies used)
    std::vector<std::string> queries;  ///< the checks faults are injected into
    bool evaluationFaults = false;     ///< besides refusals
};

// ---- models ---------------------------------------------------------------------------------

// Two processes with a binary channel, a committed location, invariants, a bounded counter and
// a sink (a deadlock): reachable, unreachable, cycles and deadlocks for every kind of query.
const char* const network = R"(
clock x, y;
int[0,3] n;
int a[2];
chan c;
process P() {
    state A { x <= 3 }, B, C { x <= 2 }, D;
    commit B;
    init A;
    trans
        A -> B { guard x >= 1; sync c!; assign x = 0; },
        B -> C { assign n = (n + 1) % 4; },
        C -> A { guard x >= 1; },
        C -> D { guard n == 3; };
}
process Q() {
    state Q0, Q1 { y <= 5 };
    init Q0;
    trans
        Q0 -> Q1 { sync c?; assign y = 0; },
        Q1 -> Q0 { guard y >= 2; };
}
system P, Q;
)";

// A broadcast whose receiver has a clock guard (the broadcast stage splits the zones), sent
// first while the receiver cannot take it (a send without receivers), later while it can; a
// channel priority orders S's two moves.
const char* const broadcasts = R"(
clock x, y;
int[0,3] n;
int a[2];
broadcast chan go;
chan h, l;
chan priority l < h;
process S() {
    state s0, s1 { x <= 6 }, s2;
    init s0;
    trans
        s0 -> s1 { guard x <= 1; sync go!; assign n = 1; },
        s1 -> s1 { guard x >= 2; sync go!; assign x = 0, n = (n + 1) % 4; },
        s1 -> s2 { sync l!; },
        s1 -> s0 { sync h!; assign x = 0; };
}
process R() {
    state r0, r1, r2;
    init r0;
    trans
        r0 -> r1 { guard y >= 1; },
        r1 -> r2 { guard x >= 1 && x <= 2; sync go?; },
        r1 -> r1 { sync l?; },
        r2 -> r1 { sync h?; assign y = 0; };
}
system S, R;
)";

// A game: the controller moves A -> B and B -> G; the environment may spoil at A after x = 3
// and send B back to A twice at most (counting the returns).
const char* const gameModel = R"(<nta>
<declaration>clock x; int[0,2] k; int a[2];</declaration>
<template><name>T</name>
<location id="a"><name>A</name><label kind="invariant">x &lt;= 4</label></location>
<location id="b"><name>B</name><label kind="invariant">x &lt;= 2</label></location>
<location id="g"><name>G</name></location>
<location id="bad"><name>Bad</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1</label><label kind="assignment">x = 0</label></transition>
<transition controllable="false"><source ref="a"/><target ref="bad"/><label kind="guard">x &gt;= 3</label></transition>
<transition><source ref="b"/><target ref="g"/><label kind="guard">x &gt;= 1</label></transition>
<transition controllable="false"><source ref="b"/><target ref="a"/><label kind="guard">k &lt; 2</label><label kind="assignment">k = k + 1</label></transition>
</template>
<system>system T;</system></nta>)";

void defaults(VerificationOptions&) {}

std::function<void(VerificationOptions&)> order(uint8_t searchOrder, int32_t representation)
{
    return [=](VerificationOptions& o) {
        o.searchOrder = searchOrder;
        o.stateRepresentation = representation;
    };
}

// Every kind of check under the default options, with both faults; the searches again under each
// search order (breadth-first, depth-first, random depth-first), state store (zones, compact,
// bit-state hashing, convex hull), state-space reduction and with traces (the trace store and
// the replay of the trace).
std::vector<Round> rounds()
{
    const std::vector<std::string> reachability = {"E<> P.D", "A[] n < 3", "E<> P.C && n == 2"};
    auto with = [](std::vector<std::string> queries, std::vector<std::string> more) {
        queries.insert(queries.end(), more.begin(), more.end());
        return queries;
    };
    const std::vector<std::string> strategies = {"strategy W = control: A<> T.G",
                                                 "strategy K = control: A[] not T.Bad"};
    return {
        {"network", network, defaults, {},
         with(reachability, {"A[] not deadlock", "E<> deadlock", "P.B --> P.C", "E[] not P.D", "A<> P.D",
                             "sup{P.C}: x", "inf{P.A}: n"}),
         true},
        {"network, depth-first, zones", network, order(1, 0), {},
         with(reachability, {"A[] not deadlock", "sup{P.C}: x"})},
        {"network, random depth-first", network, order(2, 1), {}, reachability},
        {"network, bit-state", network, order(0, 2), {}, reachability},
        {"network, convex hull", network, order(1, 3), {}, with(reachability, {"E[] not P.D"})},
        {"network, no states kept", network, [](VerificationOptions& o) { o.statespaceConsumption = 3; }, {},
         reachability},
        {"network, all states kept", network, [](VerificationOptions& o) { o.statespaceConsumption = 0; }, {},
         reachability},
        {"network, traces", network, [](VerificationOptions& o) { o.traceKind = 1; }, {},
         {"E<> P.D", "E<> deadlock", "E[] not P.D", "P.B --> P.C"}},
        {"broadcasts", broadcasts, defaults, {},
         {"E<> S.s2", "E<> S.s1 && n == 3", "S.s1 --> S.s0", "E[] not S.s2", "A<> S.s2", "sup{S.s1}: x"},
         true},
        {"broadcasts, depth-first", broadcasts, order(1, 1), {}, {"E<> S.s1 && n == 3", "sup{S.s1}: x"}},
        {"broadcasts, convex hull", broadcasts, order(0, 3), {}, {"E<> S.s1 && n == 3", "S.s1 --> S.s0"}},
        {"broadcasts, traces", broadcasts, [](VerificationOptions& o) { o.traceKind = 1; }, {},
         {"E<> S.s2", "E[] not S.s2"}},
        {"game", gameModel, defaults, strategies,
         {"control: A<> T.G", "control: A[] not T.Bad", "E<> control: A[] not T.G", "control: A[ not T.Bad U T.G ]",
          "control_t*: A<> T.G", "E<> T.G under W", "A[] not T.Bad under K", "sup: k under K",
          "E[] not T.G under K"},
         true},
        {"game, partial observation", gameModel, defaults, {},
         {"{ T.A } control: A<> T.G", "{} control: A[] not T.Bad", "{ k == 0 } control: A[ not T.Bad W T.G ]"}},
        {"game, depth-first", gameModel, [](VerificationOptions& o) { o.searchOrder = 1; }, strategies,
         {"control: A<> T.G", "control_t*: A<> T.G", "E<> T.G under W"}},
    };
}

// ---- the property --------------------------------------------------------------------------

/** Runs the query with a fault at each take in turn, and checks what each run leaves. */
void faultEveryTake(Checked& g, const std::string& query, const Ended& clean, Fault fault, long& runs)
{
    for (long k = 0;; ++k) {
        SCOPED_TRACE("fault at take " + std::to_string(k));
        System* system = g.checker->getSystem();
        ASSERT_NE(system, nullptr);
        const int64_t before = system->statesOut;
        TakeFaults::fault = fault;
        TakeFaults::fired = false;
        TakeFaults::admit = k;
        g.document->errors.clear();
        const Ended ended = run(g, query);
        ++runs;
        ASSERT_EQ(g.checker->getSystem(), system) << "the check replaced the System";
        EXPECT_EQ(system->statesOut, before) << "states not given back (below zero: given back twice)";
        EXPECT_TRUE(poolHoldsNoStateTwice(*system));
        if (!TakeFaults::fired) {
            // The run took fewer states than k: it ran to its end and answers as without faults.
            EXPECT_EQ(ended.status, clean.status) << ended.error;
            EXPECT_FALSE(ended.refused);
            return;
        }
        if (fault == Fault::refusal) {
            EXPECT_TRUE(ended.refused) << "status " << ended.status << ": " << ended.error;
        } else {
            EXPECT_EQ(ended.status, QUERY_ERROR);
            EXPECT_NE(ended.error.find(injectedText), std::string::npos) << ended.error;
        }
        // The checker answers the query again as it did without a fault.
        g.document->errors.clear();
        const Ended again = run(g, query);
        EXPECT_EQ(again.status, clean.status) << again.error;
        EXPECT_EQ(system->statesOut, before);
        if (::testing::Test::HasFailure())
            return;
        ASSERT_LT(k, 5000) << "the run never ends";
    }
}

// ---- errors that arise by themselves --------------------------------------------------------

// The receiver's clock guard reads an array out of range once n is 2: the broadcast stage meets
// the error while it splits the send's zone.
const char* const receiverGuardError = R"(
clock x;
int[0,3] n;
int a[2];
broadcast chan go;
process S() {
    state s0, s1;
    init s0;
    trans
        s0 -> s0 { guard n < 3; assign n = n + 1; },
        s0 -> s1 { sync go!; };
}
process R() {
    state r0, r1;
    init r0;
    trans
        r0 -> r1 { guard x >= a[n]; sync go?; };
}
system S, R;
)";

struct NaturalError
{
    const char* model;
    const char* query;  ///< meets an error of the model or the query while it runs
    const char* after;  ///< then answers as on a fresh checker
};

// Each query meets an error (an index out of range) in its search: the check answers the error,
// the System has every state back and the next check answers as a fresh checker does. Before,
// - the broadcast stage gave the state of a send without receivers back twice when an error
//   passed after it had handed the state on (the goal of E<> S.s1 && a[n + 1] == 1 fails on the
//   first state after such a send): two later takers shared one state;
// - a state went back to the pool with the zone of dimension 1 the broadcast stage had swapped
//   into it (the error in the receiver's guard), and the initial state of the next check was
//   made in that zone: E<> S.s0 && x > 5 searched a zone without clocks.
TEST(PooledStates, ErrorsOfTheSearchLeaveEveryStateWithThePool)
{
    const NaturalError cases[] = {
        {receiverGuardError, "E<> S.s1 && n == 3", "E<> S.s0 && x > 5"},
        {receiverGuardError, "A[] not (S.s1 && n == 3)", "E<> S.s0 && x > 5"},
        {broadcasts, "E<> S.s1 && a[n + 1] == 1", "E<> S.s2"},
        {broadcasts, "S.s2 --> a[n + 1] == 1", "E<> S.s2"},
        {network, "E<> P.C && a[n + 1] == 0", "E<> P.D"},
        {network, "A[] not (P.C && a[n + 1] == 0)", "E<> P.D"},
        {network, "P.B --> P.C && a[n + 1] == 0", "E<> P.D"},
        {network, "E[] not (P.C && a[n + 1] == 0)", "E<> P.D"},
        {network, "A<> P.C && a[n + 1] == 0", "E<> P.D"},
        {network, "sup{P.C}: a[n + 1]", "E<> P.D"},
        {network, "inf{P.C && a[n + 1] == 0}: x", "E<> P.D"},
        {gameModel, "control: A<> T.G && a[k + 1] == 0", "control: A<> T.G"},
        {gameModel, "control: A[] not (T.G && a[k + 1] == 0)", "control: A<> T.G"},
        {gameModel, "{ T.A } control: A<> T.G && a[k + 1] == 0", "control: A<> T.G"},
    };
    const std::function<void(VerificationOptions&)> variants[] = {
        defaults,
        [](VerificationOptions& o) { o.searchOrder = 1; },
        [](VerificationOptions& o) { o.traceKind = 1; },
    };
    for (const NaturalError& c : cases) {
        for (const auto& variant : variants) {
            SCOPED_TRACE(c.query);
            VerificationOptions options = games_testing::defaultOptions();
            options.hashtableSize = 12;
            variant(options);
            Checked fresh(c.model, options, kolu::testing::sharedAllocator());
            const Ended expected = run(fresh, c.after);
            ASSERT_NE(expected.status, QUERY_ERROR) << expected.error;

            Checked g(c.model, options, kolu::testing::sharedAllocator());
            System* system = g.checker->getSystem();
            const int64_t before = system->statesOut;
            const Ended failed = run(g, c.query);
            EXPECT_EQ(failed.status, QUERY_ERROR);
            EXPECT_NE(failed.error.find("out of range"), std::string::npos) << failed.error;
            EXPECT_EQ(system->statesOut, before) << "states not given back (below: given back twice)";
            EXPECT_TRUE(poolHoldsNoStateTwice(*system));
            g.document->errors.clear();
            const Ended next = run(g, c.after);
            EXPECT_EQ(next.status, expected.status) << next.error;
            EXPECT_EQ(system->statesOut, before);
        }
    }
}

// A pooled state keeps the zone its last holder left, of any dimension (the broadcast stage
// leaves one of dimension 1 in a state it gives back when an error passes while it splits a
// send). The initial state is made in the zone of the System's clocks all the same: before, it
// was made in the kept zone, and the next check searched from a zone without clocks (found by the
// test below: a refusal in the priority stage, then a supremum read past the zone's end).
TEST(PooledStates, TheInitialStateHasTheZoneOfTheSystemsClocksWhateverThePoolKept)
{
    Checked g(network, games_testing::defaultOptions(), kolu::testing::sharedAllocator());
    System* system = g.checker->getSystem();
    const auto dim = static_cast<uint32_t>(system->clocks.size());
    ASSERT_GE(dim, 3u);  // the reference clock, x and y (and the engine's own)
    pipeline::PooledState left(system->newSymbolicState());
    left->zone.setEmptyWithDimension(1);
    left.reset();
    const pipeline::PooledState initial(system->initialSymbolicState());
    ASSERT_EQ(initial->zone.getDimension(), dim);
    dbm::fed_t zero(dim);
    zero.setZero();  // every clock 0
    EXPECT_EQ(initial->zone.relationExact(zero), dbm::kEqual);
}

TEST(PooledStates, AFaultAtAnyTakeLeavesEveryStateWithThePool)
{
    TakeGuardScope scope;
    long runs = 0;
    for (const Round& round : rounds()) {
        SCOPED_TRACE(round.name);
        VerificationOptions options = games_testing::defaultOptions();
        options.hashtableSize = 12;  // a bit-state table of its own for every check: a small one
        round.options(options);
        Checked g(round.model, options, kolu::testing::sharedAllocator());
        for (const std::string& q : round.setup)
            ASSERT_EQ(run(g, q).status, QUERY_SATISFIED) << q;
        for (const std::string& query : round.queries) {
            SCOPED_TRACE(query);
            g.document->errors.clear();
            const Ended clean = run(g, query);
            ASSERT_FALSE(clean.refused);
            ASSERT_NE(clean.status, QUERY_ERROR) << clean.error;
            for (const Fault fault : {Fault::refusal, Fault::evaluation}) {
                if (fault == Fault::evaluation && !round.evaluationFaults)
                    continue;
                SCOPED_TRACE(fault == Fault::refusal ? "refusal" : "evaluation");
                faultEveryTake(g, query, clean, fault, runs);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
    RecordProperty("runs", std::to_string(runs));
}

}  // namespace pooled_states_test
