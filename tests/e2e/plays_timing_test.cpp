// Plays under won reachability strategies through the real server: goals that are windows
// and points of a clock, a move that opens with a strict bound, a move at a point of a clock,
// and the concrete simulator's random step, under both strategy stores, in a fresh session
// and after a lost game on the same model (the second game reuses the graph of the first).
// The model files in tests/models/games derive every answer.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace strategy_plays_e2e
{
using session_e2e::Client;
using session_e2e::string_request;
using session_e2e::request;
using namespace session_e2e::games;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";

struct Query
{
    const char* text;
    char status;
    std::string message;
};

struct Model
{
    const char* file;
    std::vector<Query> queries;
};

/** A session with the store selected (and any further options). */
void open(Client& c, const std::string& store, const std::string& more = "")
{
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("setOptions", more + "--strategy-store " + store)), ok_empty);
}

/** The runs that met the property and all runs, from the message "(k/n runs) ...". */
std::pair<long, long> runs(const std::string& reply)
{
    const size_t at = reply.find("\"message\":\"(");
    if (at == std::string::npos)
        return {-1, -1};
    char* end = nullptr;
    const long met = std::strtol(reply.c_str() + at + 12, &end, 10);
    const long all = *end == '/' ? std::strtol(end + 1, nullptr, 10) : -1;
    return {met, all};
}

const Query lost_first = {"control: A[] P.B", 'F', ""};  // no game was won before: no message

// Faults mended: window_goal.xml answered F for "A<> goal under S" (the liveness search cut
// what waiting reaches member by member after the strategy's delay split it, and kept the
// part after the window); strict_move.xml let the play wait in the open move zone until the
// environment reset the clock ("A<> P.B under S" F, "E<> P.A && x >= 2 under S" T).
// "E<> P.A && x > 0 && x < 1 under S" on window_goal.xml is T since plays go on free of S after
// the goal (see the model's comment).
TEST(StrategyPlays, WindowGoalsAndStrictMovesAnswerAsTheModelsDerive)
{
    const std::vector<std::pair<const char*, std::vector<Query>>> cases = {
        {"window_goal.xml",
         {{"strategy S = control: A<> (P.B && x >= 1 && x <= 2)", 'T', play},
          {"A<> (P.B && x >= 1 && x <= 2) under S", 'T', ""},
          {"E<> (P.B && x >= 1 && x <= 2) under S", 'T', ""},
          {"E<> P.A && x > 0 && x < 1 under S", 'T', ""},
          {"E<> P.B && x > 0 && x < 1 under S", 'T', ""},
          {"strategy T2 = control: A<> (P.B && x == 2)", 'T', play},
          {"A<> (P.B && x == 2) under T2", 'T', ""},
          {"strategy U = control: A[ (P.A || P.B) U (P.B && x >= 1 && x <= 2) ]", 'T', play},
          {"A<> (P.B && x >= 1 && x <= 2) under U", 'T', ""}}},
        {"strict_move.xml",
         {{"strategy S = control: A<> P.B", 'T', play},
          {"A<> P.B under S", 'T', ""},
          {"E<> P.B under S", 'T', ""},
          {"E<> P.A && x >= 2 under S", 'F', ""},
          {"E<> P.A && x > 0 && x < 2 under S", 'T', ""}}},
        {"point_move.xml",
         {{"strategy S = control: A<> P.B", 'T', play},
          {"A<> P.B under S", 'T', ""},
          {"E<> P.B under S", 'T', ""},
          {"E<> P.A && x > 1 under S", 'F', ""}}},
    };
    for (const char* store : {"0", "1"})
        for (const bool lostFirst : {false, true})
            for (const auto& [file, queries] : cases) {
                SCOPED_TRACE(std::string("--strategy-store ") + store + (lostFirst ? ", after a lost game" : "") +
                             ", " + file);
                Client c;
                open(c, store);
                ASSERT_EQ(c.ask(load("games", file)).rfind("{\"res\":\"ok\"", 0), 0u);
                if (lostFirst) {
                    EXPECT_EQ(c.ask(check(lost_first.text)), verdict(lost_first.status, lost_first.message));
                }
                for (const Query& q : queries) {
                    SCOPED_TRACE(q.text);
                    EXPECT_EQ(c.ask(check(q.text)), verdict(q.status, q.message));
                }
                EXPECT_EQ(c.finish(), 0);
            }
}

// point_move.xml: random runs under S make the move at x = 1, where its guard and the target's
// invariant hold. Fault mended: runs made it a little after x = 1 and failed with "Reached
// state with invalid invariant".
TEST(StrategyPlays, RandomRunsMakeAMoveAtAPointWhereItsGuardHolds)
{
    for (const char* store : {"0", "1"})
        for (const bool lostFirst : {false, true}) {
            SCOPED_TRACE(std::string("--strategy-store ") + store + (lostFirst ? ", after a lost game" : ""));
            Client c;
            open(c, store, "--seed 5 ");
            ASSERT_EQ(c.ask(load("games", "point_move.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
            if (lostFirst) {
                EXPECT_EQ(status_of(c.ask(check(lost_first.text))), "F");
            }
            EXPECT_EQ(c.ask(check("strategy S = control: A<> P.B")), verdict('T', play));
            const std::string reply = c.ask(check("Pr[<=10](<> P.B) under S"));
            EXPECT_EQ(status_of(reply), "T") << reply;
            const auto [met, all] = runs(reply);
            EXPECT_GT(all, 0) << reply;
            EXPECT_EQ(met, all) << reply;
            EXPECT_EQ(c.finish(), 0);
        }
}
// race.xml: the random step of the concrete simulator follows the rule of the searches: from
// x = 0 the strategy S waits in Start until x = 1, the first point of its move to Goal, and
// moves there (edge 0 after a delay of exactly 1), under both semantics of the step. The
// decision-diagram store serves the stochastic step only (the other is refused for it).
// Fault mended: the uniform step under S drew the move anywhere in [1, 2), where no play of
// the searches under S makes it.
TEST(StrategyPlays, TheConcreteRandomStepMovesAsThePlaysDo)
{
    const std::string initial_state =
        "{\"locs\":[0],\"vars\":[],\"fpvars\":[],\"clocks\":[0,0,0],\"lim\":{\"max\":3,\"strict\":false}}";
    for (const char* store : {"0", "1"})
        for (const bool lostFirst : {false, true}) {
            SCOPED_TRACE(std::string("--strategy-store ") + store + (lostFirst ? ", after a lost game" : ""));
            Client c;
            open(c, store, "--seed 7 ");
            ASSERT_EQ(c.ask(load("games", "race.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
            if (lostFirst) {
                EXPECT_EQ(status_of(c.ask(check("control: A<> P.Late"))), "F");
            }
            EXPECT_EQ(status_of(c.ask(check("strategy S = control: A<> P.Goal"))), "T");
            ASSERT_EQ(c.ask(string_request("setStrategy", "S")), ok_empty);
            for (const int semantics : {0, 1}) {
                if (semantics == 0 && std::string(store) == "1")
                    continue;
                SCOPED_TRACE("semantics " + std::to_string(semantics));
                const std::string args = "{\"state\":" + initial_state + ",\"semantics\":" +
                                         std::to_string(semantics) + ",\"horizon\":10}";
                const std::string step = request("concreteGetRandom", args);
                for (int i = 0; i < 20; ++i) {
                    const std::string reply = c.ask(step);
                    const std::string head = "{\"res\":\"ok\",\"info\":{\"edges\":";
                    const size_t at = reply.rfind(",\"delay\":");
                    ASSERT_EQ(reply.rfind(head, 0), 0u) << reply;
                    ASSERT_NE(at, std::string::npos) << reply;
                    EXPECT_EQ(reply.substr(head.size(), at - head.size()), edge_entry(0)) << reply;
                    EXPECT_DOUBLE_EQ(std::strtod(reply.c_str() + at + 9, nullptr), 1.0) << reply;
                }
            }
            EXPECT_EQ(c.finish(), 0);
        }
}
} // namespace strategy_plays_e2e
