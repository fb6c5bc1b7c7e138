// Timed games through the real server: control queries won and lost, the cooperative
// form, time-optimal queries, named strategies and the four strategy commands, the strategy steering the
// concrete simulator's random steps and the symbolic successor listing, and the
// interruption of a long game. The models are in tests/models/games; each file's
// comment derives the winner of every query asked here.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::request;
using session_e2e::string_request;
using namespace session_e2e::games;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";

struct Case
{
    const char* query;
    char status;
    std::string message;
};

class Games : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(load("games", "race.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    }
    Client c;
};

// race.xml: Goal is won (move at x in [1, 2)), Late is lost alone (the environment may
// move to Bad from x = 2, Late needs x = 3) but reachable cooperatively; !P.Bad is kept
// by moving to Goal in time, P.Start cannot be kept (time passes, the environment
// leaves from x = 2). A won game reports the play, a lost one the counter play.
TEST_F(Games, ControlQueriesWonAndLost)
{
    const Case cases[] = {
        {"control: A<> P.Goal", 'T', play},
        {"control: A<> P.Late", 'F', counter_play},
        {"control: A[] !P.Bad", 'T', play},
        {"control: A[] P.Start", 'F', counter_play},
        // Until: reachability of Goal written over a true left side; Late is lost as above.
        {"control: A[ true U P.Goal ]", 'T', play},
        {"control: A[ !P.Bad U P.Late ]", 'F', counter_play},
        // Weak until: !P.Bad until Goal is kept by moving to Goal in time; Start until
        // Late is not (the environment may leave Start for Bad from x = 2, Late needs 3).
        {"control: A[ !P.Bad W P.Goal ]", 'T', play},
        {"control: A[ P.Start W P.Late ]", 'F', counter_play},
    };
    for (const Case& q : cases) {
        SCOPED_TRACE(q.query);
        EXPECT_EQ(c.ask(check(q.query)), verdict(q.status, q.message));
    }
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// "under S" checks a query on the plays S allows: S moves to Goal at some x in [1, 2),
// before the environment can move, so Bad is out of reach and Goal is always reached
// (both fail without the strategy).
TEST_F(Games, QueriesUnderANamedStrategy)
{
    const Case cases[] = {
        {"E<> P.Bad", 'T', ""},
        {"A<> P.Goal", 'F', ""},
        {"strategy S = control: A<> P.Goal", 'T', play},
        {"E<> P.Bad under S", 'F', ""},
        {"A<> P.Goal under S", 'T', ""},
    };
    for (const Case& q : cases) {
        SCOPED_TRACE(q.query);
        EXPECT_EQ(c.ask(check(q.query)), verdict(q.status, q.message));
    }
    EXPECT_EQ(c.finish(), 0);
}

// Searches under a won strategy answer alike whichever store keeps its rules; the model
// files derive each answer. late_move.xml: a move that opens at x = 1 (faults mended: with
// the decision-diagram store time stopped before the move's first point, and the move was
// never made). guarded_drain.xml: a safety strategy beside a process whose controllable edge
// is guarded by a lower bound (fault mended: a search under it reached the avoided state).
// reset_loop.xml and first_point.xml: reachability strategies in games with cycles (faults
// mended: plays under them waited past their moves and went round a cycle for ever).
TEST(GamesUnderStrategy, BothStoresAnswerAsTheModelsDerive)
{
    struct Model
    {
        const char* file;
        std::vector<Case> queries;
    };
    const Model models[] = {
        {"late_move.xml",
         {{"strategy S = control: A<> P.B", 'T', play},
          {"E<> P.B under S", 'T', ""},
          {"A[] P.A under S", 'F', ""},
          {"A<> P.B under S", 'T', ""},
          {"E<> P.A && x >= 1 under S", 'T', ""},
          {"E<> P.A && x > 0 && x < 1 under S", 'T', ""}}},
        {"guarded_drain.xml",
         {{"strategy S = control: A[] !P.Bad", 'T', play},
          {"E<> P.Bad under S", 'F', ""},
          {"E<> P.Start && P.x >= 3 under S", 'F', ""},
          {"A[] !P.Bad under S", 'T', ""},
          {"E<> P.Safe under S", 'T', ""},
          {"E<> P.Start && P.x >= 1 under S", 'T', ""}}},
        {"reset_loop.xml",
         {{"strategy S = control: A<> P.Goal", 'T', play},
          {"A<> P.Goal under S", 'T', ""},
          {"E<> P.Goal under S", 'T', ""},
          {"E<> P.A && x > 0 under S", 'F', ""}}},
        {"first_point.xml",
         {{"strategy S = control: A<> P.Goal", 'T', play},
          {"A<> P.Goal under S", 'T', ""},
          {"E<> P.Detour under S", 'F', ""},
          {"E<> P.Start && x > 1 under S", 'F', ""},
          {"E<> P.Goal under S", 'T', ""}}},
    };
    for (const char* store : {"0", "1"}) {
        SCOPED_TRACE(std::string("--strategy-store ") + store);
        Client c;
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(string_request("setOptions", std::string("--strategy-store ") + store)), ok_empty);
        for (const Model& m : models) {
            SCOPED_TRACE(m.file);
            ASSERT_EQ(c.ask(load("games", m.file)).rfind("{\"res\":\"ok\"", 0), 0u);
            for (const Case& q : m.queries) {
                SCOPED_TRACE(q.query);
                EXPECT_EQ(c.ask(check(q.query)), verdict(q.status, q.message));
            }
        }
        EXPECT_EQ(c.finish(), 0);
    }
}

// Random runs under a won reachability strategy make its moves at their first points too
// (reset_loop.xml derives the answers). Fault mended: runs waited past the move at x = 0,
// reset x and waited again, and no run reached Goal.
TEST(GamesUnderStrategy, RandomRunsMakeTheMovesAtTheirFirstPoints)
{
    // The runs that met the property and all runs, from the message "(k/n runs) ...".
    const auto runs = [](const std::string& reply) {
        const size_t at = reply.find("\"message\":\"(");
        if (at == std::string::npos)
            return std::pair<long, long>{-1, -1};
        char* end = nullptr;
        const long met = std::strtol(reply.c_str() + at + 12, &end, 10);
        const long all = *end == '/' ? std::strtol(end + 1, nullptr, 10) : -1;
        return std::pair<long, long>{met, all};
    };
    for (const char* store : {"0", "1"}) {
        SCOPED_TRACE(std::string("--strategy-store ") + store);
        Client c;
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(string_request("setOptions", std::string("--seed 7 --strategy-store ") + store)), ok_empty);
        ASSERT_EQ(c.ask(load("games", "reset_loop.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
        EXPECT_EQ(c.ask(check("strategy S = control: A<> P.Goal")), verdict('T', play));
        const std::string goal = c.ask(check("Pr[<=10](<> P.Goal) under S"));
        const auto [reached, all] = runs(goal);
        EXPECT_GT(all, 0) << goal;
        EXPECT_EQ(reached, all) << goal;
        const std::string late = c.ask(check("Pr[<=10](<> P.A && x > 0) under S"));
        EXPECT_EQ(runs(late).first, 0) << late;
        EXPECT_GT(runs(late).second, 0) << late;
        EXPECT_EQ(c.finish(), 0);
    }
}

TEST_F(Games, CooperativeGameLostAloneIsWonWithTheEnvironmentsHelp)
{
    EXPECT_EQ(status_of(c.ask(check("control: A<> P.Late"))), "F");
    const std::string reply = c.ask(check("E<> control: A<> P.Late"));
    EXPECT_EQ(status_of(reply), "T") << reply;
    // Bad is a dead end: no help brings the controller from Bad to Goal, and Goal
    // itself is won alone.
    EXPECT_EQ(status_of(c.ask(check("E<> control: A<> P.Goal"))), "T");
    EXPECT_EQ(c.finish(), 0);
}

// Named strategies of won games are listed (in name order, every game strategy
// zone-stable), and an unknown name selects nothing without an error.
TEST_F(Games, NamedStrategiesAreListedAndSelected)
{
    EXPECT_EQ(c.ask(string_request("getStrategies", "")), list_reply(""));
    EXPECT_EQ(c.ask(string_request("getZoneStableStrategies", "")), list_reply("\"\""));
    EXPECT_EQ(status_of(c.ask(check("strategy S = control: A<> P.Goal"))), "T");
    EXPECT_EQ(status_of(c.ask(check("strategy A = control: A[] !P.Bad"))), "T");
    // A lost game names no strategy.
    EXPECT_EQ(status_of(c.ask(check("strategy L = control: A<> P.Late"))), "F");
    EXPECT_EQ(c.ask(string_request("getStrategies", "")), list_reply("\"A\",\"S\""));
    EXPECT_EQ(c.ask(string_request("getZoneStableStrategies", "")), list_reply("\"\",\"A\",\"S\""));
    for (const char* cmd : {"setStrategy", "setZoneStrategy"})
        for (const char* name : {"S", "nowhere", ""}) {
            SCOPED_TRACE(std::string(cmd) + " " + name);
            EXPECT_EQ(c.ask(string_request(cmd, name)), ok_empty);
        }
    EXPECT_EQ(c.finish(), 0);
}

// Random steps from the initial state of race.xml. Unsteered, edge 0 is enabled on
// x in [1, 3], edge 1 at x = 3 and edge 2 on [2, 3]: 40 seeded draws take more than
// edge 0. Under S (won "control: A<> P.Goal") the controller moves to Goal before the
// environment can move, at some x in [1, 2]: every draw is edge 0 within that window.
// An unknown name then selects nothing: the draws are unsteered again.
TEST_F(Games, SelectedStrategySteersTheConcreteSimulator)
{
    ASSERT_EQ(c.ask(string_request("setOptions", "--seed 7")), ok_empty);
    const std::string initial = info_of(c.ask(string_request("concreteGetInitial", "")));
    ASSERT_FALSE(initial.empty());
    ASSERT_EQ(status_of(c.ask(check("strategy S = control: A<> P.Goal"))), "T");
    const std::string step =
        request("concreteGetRandom", "{\"state\":" + initial + ",\"semantics\":0,\"horizon\":10}");

    // The edges and the delay of a random step's reply.
    auto draw = [&](std::string& edges, double& delay) {
        const std::string reply = c.ask(step);
        const std::string head = "{\"res\":\"ok\",\"info\":{\"edges\":";
        const size_t at = reply.rfind(",\"delay\":");
        ASSERT_EQ(reply.rfind(head, 0), 0u) << reply;
        ASSERT_NE(at, std::string::npos) << reply;
        edges = reply.substr(head.size(), at - head.size());
        delay = std::strtod(reply.c_str() + at + 9, nullptr);
    };
    auto drawn_set = [&]() {
        std::set<std::string> drawn;
        for (int i = 0; i < 40; ++i) {
            std::string edges;
            double delay = -1;
            draw(edges, delay);
            drawn.insert(edges);
        }
        return drawn;
    };

    EXPECT_GT(drawn_set().size(), 1u);

    ASSERT_EQ(c.ask(string_request("setStrategy", "S")), ok_empty);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        std::string edges;
        double delay = -1;
        draw(edges, delay);
        EXPECT_EQ(edges, edge_entry(0));
        EXPECT_GE(delay, 1.0);
        EXPECT_LE(delay, 2.0);
    }

    ASSERT_EQ(c.ask(string_request("setStrategy", "nowhere")), ok_empty);
    EXPECT_GT(drawn_set().size(), 1u);
    EXPECT_EQ(c.finish(), 0);
}

// The successors of the initial symbolic state of race.xml: unrestricted, all three
// edges are listed; under the zone strategy S the controller never takes edge 1 (it
// moves to Goal before x = 2), so edge 1 is gone while edge 0 stays. Clearing the
// selection brings edge 1 back.
TEST_F(Games, SelectedZoneStrategyRestrictsTheSuccessorListing)
{
    const std::string initial = info_of(c.ask(string_request("getInitialStateSymbolic", "")));
    ASSERT_FALSE(initial.empty());
    ASSERT_EQ(status_of(c.ask(check("strategy S = control: A<> P.Goal"))), "T");
    const std::string successors = request("getSuccessors", initial);
    auto lists = [](const std::string& reply, int eid) {
        return reply.find("\"trans\":" + edge_entry(eid)) != std::string::npos;
    };

    std::string reply = c.ask(successors);
    EXPECT_TRUE(lists(reply, 0) && lists(reply, 1) && lists(reply, 2)) << reply;

    ASSERT_EQ(c.ask(string_request("setZoneStrategy", "S")), ok_empty);
    reply = c.ask(successors);
    EXPECT_TRUE(lists(reply, 0)) << reply;
    EXPECT_FALSE(lists(reply, 1)) << reply;

    ASSERT_EQ(c.ask(string_request("setZoneStrategy", "")), ok_empty);
    reply = c.ask(successors);
    EXPECT_TRUE(lists(reply, 0) && lists(reply, 1) && lists(reply, 2)) << reply;
    EXPECT_EQ(c.finish(), 0);
}

// optimal.xml: Goal opens at 3 (optimum 3, won), Near needs x > 4 (the optimum 4 is a limit
// no play attains: F with the limit time), a time bound of 2 lies below Goal's optimum (F,
// no time line; the counter play refers to the strategy of the first, won game). A clock in
// the time expression is refused as an error of the query at the expression's range, a
// time-optimal query over a safety objective at the query's.
TEST(GamesOptimal, TimeOptimalQueriesAnswerWithTheirTime)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("games", "optimal.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    const Case cases[] = {
        {"control_t*: A<> P.Goal", 'T', "$v_gameOptimalTime 3.\n" + play},
        {"control_t*: A[ !P.Near U P.Goal ]", 'T', "$v_gameOptimalTime 3.\n" + play},
        {"control_t*(20, 0): A<> P.Goal", 'T', "$v_gameOptimalTime 3.\n" + play},
        {"control_t*: A<> P.Near", 'F', "$v_gameLimitOptimalTime 4.\n" + counter_play},
        {"control_t*(2, 0): A<> P.Goal", 'F', counter_play},
        // The plain game of the same goal is still answered after the time-optimal ones.
        {"control: A<> P.Goal", 'T', play},
    };
    for (const Case& q : cases) {
        SCOPED_TRACE(q.query);
        EXPECT_EQ(c.ask(check(q.query)), verdict(q.status, q.message));
    }
    // "x > 1" spans columns 12 to 16 of the query (1-based, the end exclusive).
    EXPECT_EQ(c.ask(check("control_t*(x > 1): A<> P.Goal")),
              "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":12,"
              "\"endln\":1,\"endcol\":17,\"msg\":\"$No_clock_constraints_allowed_in_control_t*_expressions\","
              "\"ctx\":\"x > 1\"},\"stat\":false,\"trace\":null}}\n");
    // control_t* over a safety objective is refused at the range of the whole query (23 characters).
    EXPECT_EQ(c.ask(check("control_t*: A[] P.Start")),
              "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":1,"
              "\"endln\":1,\"endcol\":24,\"msg\":\"$Invalid_type_of_time_optimal_control_synthesis_property\","
              "\"ctx\":\"control_t*: A[] P.Start\"},\"stat\":false,\"trace\":null}}\n");
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// Before any model the listing and the selection by name answer the checker's absence;
// clearing a selection needs no model. The server goes on.
TEST(GamesWithoutModel, StrategyCommandsAnswerAnErrorAndTheServerGoesOn)
{
    const std::string no_checker = "{\"#error\":\"Model Checker requested when not initialized\"}";
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    EXPECT_EQ(c.ask(string_request("getStrategies", "")), no_checker);
    EXPECT_EQ(c.ask(string_request("getZoneStableStrategies", "")), no_checker);
    EXPECT_EQ(c.ask(string_request("setStrategy", "S")), no_checker);
    EXPECT_EQ(c.ask(string_request("setZoneStrategy", "S")), no_checker);
    EXPECT_EQ(c.ask(string_request("setStrategy", "")), ok_empty);
    EXPECT_EQ(c.ask(string_request("setZoneStrategy", "")), ok_empty);
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// A safety game over the millions of states of counters.xml runs for seconds: an
// "interrupt" answering a report while it runs stops it, the reply reads "I", and the
// checker serves the next query.
TEST(GamesProgress, InterruptStopsALongGame)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("server", "counters.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    // The search itself was stopped (not a finished game marked afterwards): the
    // checker's text tells the interruption, and there is no game line.
    EXPECT_EQ(interrupt_at_second_report(c, "control: A[] C(0).v >= 0"),
              verdict('I', "Interrupted by the user"));
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(status_of(c.ask(check("E<> C(0).v == 2"))), "T");
    // Games after the stopped one: its partial graph is not theirs to reuse. The initial state
    // decides both (every counter is 0 there): it meets the goal of the first and breaks the
    // safety of the second.
    EXPECT_EQ(c.ask(check("control: A<> C(0).v >= 0")), verdict('T', play));
    EXPECT_EQ(c.ask(check("control: A[] C(0).v > 0")), verdict('F', counter_play));
    EXPECT_EQ(c.finish(), 0);
}

// An "interrupt" that answers the closing report comes after the game was decided: the reply
// reads "I" with the game's line, and the graph, complete, serves the next games (race.xml:
// Goal is won by moving at x in [1, 2), Late is lost). The stop reaches no stage then: the
// search's stages are gone with it.
TEST(GamesProgress, InterruptAfterTheVerdictLeavesLaterGamesRight)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("games", "race.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.progress_reports = 0;
    c.send(check("control: A<> P.Goal"));
    EXPECT_EQ(c.reply_interrupting(2), verdict('I', play));
    EXPECT_EQ(c.progress_reports, 2);  // opening and closing: the game was over
    EXPECT_EQ(c.ask(check("control: A<> P.Late")), verdict('F', counter_play));
    EXPECT_EQ(c.ask(check("control: A<> P.Goal")), verdict('T', play));
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace
