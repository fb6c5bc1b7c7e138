// Searches and random runs under won strategies over the kinds of move beside plain edges: an
// urgent location of the environment's beside a reachability strategy, broadcast sends that the
// environment's receivers join (the move is then the environment's), an urgent broadcast that
// the controller sends and the environment receives, and an urgent send that nobody receives.
// Through the real server, in fresh sessions under both strategy stores; every answer is derived
// by hand in the comment of its model (docs/games.md, "Moves of several processes, urgent moves
// and idle loops"), and the handshakes of each ownership below.

#include "game_models.h"
#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace strategy_move_kinds_e2e
{
using namespace session_e2e::games;
using session_e2e::Client;
using session_e2e::string_request;

// P moves L0 -> L1 from x >= 3. Q must leave Q0 (y <= 2) by its controllable edge into the urgent
// Q1, from where the environment at once takes it back to Q0 with y = 0. S waits to x = 3 and
// moves there (Q has gone round at y = 2, x = 2, and is due again only at x = 4): every play
// reaches L1 at x = 3, no play stays in L0 for ever. The federation store's runs asked it for
// P's move in (L0, Q1), where its rules have nothing, and answered "Strategies only work from
// winning states." where the decision-diagram store answered no move.
const std::string urgent_beside = model("clock x, y;",
                                        "<template><name>P</name>" + place("a", "L0") + place("b", "L1") +
                                            "<init ref=\"a\"/>" + move("a", "b", true, "x &gt;= 3") +
                                            "</template><template><name>Q</name>" +
                                            place("q0", "Q0", "y &lt;= 2") + place("q1", "Q1", "", "urgent") +
                                            "<init ref=\"q0\"/>" + move("q0", "q1", true) +
                                            move("q1", "q0", false, "", "", "y = 0") + "</template>",
                                        "P, Q");

TEST(StrategyMoveKinds, StoreZeroRunsFollowAReachStrategyBesideAnUrgentLocation)
{
    ask_under_both_stores(urgent_beside, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                              {"A<> P.L1 under S", 'T', ""},
                              {"E[] P.L0 under S", 'F', ""},
                              {"E<> P.L0 && x > 3 under S", 'F', ""},
                          });
}

// A broadcast send of the controller's (P: L0 -> L1, c!) that the environment's receiver
// (Q: y == 3, c?) joins at y = 3 only. A move is the controller's only where every edge in it is
// controllable: before y = 3 the send is P's alone, the controller's, and S (avoid L1) never
// takes it; at y = 3 it is the environment's, which may then move P to L1. With P's idle loop
// the controller keeps y below 3 by looping ever faster (a Zeno play, which a safety game
// accepts): T. A search under S lets time pass in S's zones only (y < 3) and never takes the
// controller's send: L1 is out of reach under S. A run waits to 2e-6 before y = 3 and ends
// there (the loop changes nothing): no run meets L1 and every run ends with y = 3 to the
// printed digits. Without the idle loop time must reach y = 3: F. The search under S took the
// send before y = 3 ("E<> P.L1 && y < 3 under S" answered T): the broadcast's combinations
// without a receiver were not ruled by S.
const std::string send_joined_at_3 = model(
    "clock y; broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" + move("a", "a", true) +
        move("a", "b", true, "", "c!") + "</template><template><name>Q</name>" + place("q", "Q0") +
        "<init ref=\"q\"/>" + move("q", "q", false, "y == 3", "c?") + "</template>",
    "P, Q");

const std::string send_joined_no_loop = model(
    "clock y; broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" +
        move("a", "b", true, "", "c!") + "</template><template><name>Q</name>" + place("q", "Q0") +
        "<init ref=\"q\"/>" + move("q", "q", false, "y == 3", "c?") + "</template>",
    "P, Q");

TEST(StrategyMoveKinds, ASendTheEnvironmentJoinsIsTheEnvironmentsMove)
{
    ask_under_both_stores(send_joined_at_3, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.L1", 'T', "$v_gameInfoPlay"},
                              {"E<> P.L1 under S", 'F', ""},
                              {"E<> P.L1 && y < 3 under S", 'F', ""},
                              {"E<> y >= 3 under S", 'F', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(0/72 runs) "},
                              // Every run waits to 2e-6 before y = 3 (where the send becomes the
                              // environment's) and ends there; the value is printed in full.
                              {"E[<=10; 20](max: y) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 2.999997997\n"},
                          });
    ask_under_both_stores(send_joined_no_loop, "--seed 1",
                          {
                              {"control: A[] !P.L1", 'F', ""},
                          });
}

// An urgent broadcast of the controller's (P: L0 -> L1, c!) that the environment's receiver
// (Q: Q0 -> Q2, c?, no guard) always joins: the send is the environment's move, and since it
// synchronises on an urgent channel time cannot pass while it is enabled, so the environment
// must take it at once (the urgency belongs to the move itself). The controller wins L1 doing
// nothing; every play reaches L1 at time 0. Every run under S stayed at time 0 without sending
// (0 of 72): the runs left the send to the controller, whose strategy has no rule for it. With
// R's idle loop of the controller beside it the runs still send at once.
const std::string urgent_joined = model(
    "clock x; urgent broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" +
        move("a", "b", true, "", "c!") + "</template><template><name>Q</name>" + place("q0", "Q0") +
        place("q2", "Q2") + "<init ref=\"q0\"/>" + move("q0", "q2", false, "", "c?") + "</template>",
    "P, Q");

const std::string urgent_joined_idle = model(
    "clock x; urgent broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" +
        move("a", "b", true, "", "c!") + "</template><template><name>Q</name>" + place("q0", "Q0") +
        place("q2", "Q2") + "<init ref=\"q0\"/>" + move("q0", "q2", false, "", "c?") +
        "</template><template><name>R</name>" + place("r", "R0") + "<init ref=\"r\"/>" + move("r", "r", true) +
        "</template>",
    "P, Q, R");

TEST(StrategyMoveKinds, AnUrgentSendTheEnvironmentJoinsIsMadeAtOnce)
{
    ask_under_both_stores(urgent_joined, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"A<> P.L1 under S", 'T', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                              {"Pr[<=10](<> P.L0 && x > 0) under S", 'T', "\"message\":\"(0/72 runs) "},
                          });
    ask_under_both_stores(urgent_joined_idle, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// P: L0 -> L2 (controllable), L2 -> L1 (the environment's), and the environment's urgent
// broadcast loop at L0 (c!) that nobody receives. Time cannot pass in L0 (the urgent send is
// enabled); S (avoid L1) keeps P in L0. The send nobody receives moves P alone and writes
// nothing: it changes nothing. So at time 0 the run can go on only by a move that changes
// nothing, while S lets L0 -> L2 pass: the time-lock is the strategy's and the run ends there,
// judged as it stands (no run meets L1, none is an error). The runs answered "Probably Zeno
// behavior" (the send was taken again and again). The model's own runs move to L2 and on to L1.
const std::string urgent_to_nobody = model(
    "clock x; urgent broadcast chan c;",
    "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + place("c", "L2") + "<init ref=\"a\"/>" +
        move("a", "c", true) + move("c", "b", false) + move("a", "a", false, "", "c!") + "</template>",
    "P");

TEST(StrategyMoveKinds, AnUrgentSendNobodyReceivesChangesNothing)
{
    ask_under_both_stores(urgent_to_nobody, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.L1", 'T', "$v_gameInfoPlay"},
                              {"E<> P.L1 under S", 'F', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"Pr[<=10](<> P.L1)", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// P's urgent broadcast loop u! at L0 is the controller's alone (nobody receives it) and always
// enabled, so time cannot pass; Q leaves Q0 (exit rate 10) for Q1 only at y == 0. Alone the
// controller cannot make Q move (F); with the environment's help Q moves at time 0 (T), and every
// play of C is at time 0 (`sup: y under C` is 0). A run under C: time stands, C makes no move (its
// loop would change nothing), and Q's draw is positive, so its edge never comes while time
// stands: the run ends at time 0, short of Q1 (the environment does not cooperate in it). The
// runs under C let time pass as if the send were not urgent: `E[<=10; 72](max: y) under C` was
// 10, where no play of C lets time pass.
const std::string urgent_send_of_the_controllers =
    model("clock x, y; urgent broadcast chan u;",
          "<template><name>P</name>" + place("a", "L0") + "<init ref=\"a\"/>" + move("a", "a", true, "", "u!") +
              "</template><template><name>Q</name>" + place("q0", "Q0", "", "", "10") + place("q1", "Q1") +
              "<init ref=\"q0\"/>" + move("q0", "q1", false, "y &lt;= 0") + "</template>",
          "P, Q");

TEST(StrategyMoveKinds, AnUrgentSendOfTheControllersKeepsTimeFromPassingInRuns)
{
    ask_under_both_stores(urgent_send_of_the_controllers, "--seed 1",
                          {
                              {"control: A<> Q.Q1", 'F', ""},
                              {"strategy C = E<> control: A<> Q.Q1", 'T', "$v_gameInfoPlay"},
                              {"sup: y under C", 'T', "\"result\":\"0\""},
                              {"E[<=10; 72](max: y) under C", 'T', "\"message\":\"(72 runs) E(max) = ≈ 0\n"},
                              {"Pr[<=10](<> Q.Q1) under C", 'T', "\"message\":\"(0/72 runs) "},
                          });
}

// Two urgent processes at time 0. P's edges out of its urgent L0 are the controller's loop (it
// changes nothing) and the environment's loop at x == 1, closed while time stands; Q's edge of the
// environment's out of its urgent Q0 to Q1 is open. Alone the controller does not make Q move (F:
// P's loop may go round for ever); with the environment's help Q moves at time 0 (T). Under C time
// stands (both locations are urgent), C makes no move (its loop would change nothing) and Q's
// edge is due now: it is made at time 0 in every run, so every run meets Q1, as every play of C
// does (A<> Q.Q1 under C). The runs let P win the race half the time, found nothing for it to
// take and ended at time 0: about half of them met Q1.
const std::string urgent_race_with_nothing_to_take =
    model("clock x;",
          "<template><name>P</name>" + place("a", "L0", "", "urgent") + "<init ref=\"a\"/>" + move("a", "a", true) +
              move("a", "a", false, "x == 1") + "</template><template><name>Q</name>" +
              place("q0", "Q0", "", "urgent") + place("q1", "Q1") + "<init ref=\"q0\"/>" + move("q0", "q1", false) +
              "</template>",
          "P, Q");

TEST(StrategyMoveKinds, AnEnvironmentEdgeDueWhileTimeStandsIsMadeWhoeverWinsTheRace)
{
    ask_under_both_stores(urgent_race_with_nothing_to_take, "--seed 1",
                          {
                              {"control: A<> Q.Q1", 'F', ""},
                              {"strategy C = E<> control: A<> Q.Q1", 'T', "$v_gameInfoPlay"},
                              {"A<> Q.Q1 under C", 'T', ""},
                              {"Pr[<=10](<> Q.Q1) under C", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// An urgent handshake send waits for a partner: P's controllable u! to L1 is enabled only once Q
// is in Q1, where its controllable u? loop receives; Q must leave Q0 (y <= 2) at y = 2 by the
// environment's edge. `control: A<> P.L1` is won by sending at y = 2 (the move is the
// controller's: both edges are). Before y = 2 the send has no partner, so time passes (the send
// is not enabled); at y = 2 Q moves and S sends at once: every run meets L1 by time 2, as the
// model's own runs do. A run that read the send as enabled from its guard alone stopped at
// time 0 (MITL under S: Pr in [0, 0.005]).
const std::string urgent_handshake_waits_for_its_partner =
    model("clock x, y; urgent chan u;",
          "<template><name>P</name>" + place("a", "L0") + place("b", "L1") + "<init ref=\"a\"/>" +
              move("a", "b", true, "", "u!") + "</template><template><name>Q</name>" +
              place("q0", "Q0", "y &lt;= 2") + place("q1", "Q1") + "<init ref=\"q0\"/>" +
              move("q0", "q1", false, "y &gt;= 2") + move("q1", "q1", true, "", "u?") + "</template>",
          "P, Q");

TEST(StrategyMoveKinds, AnUrgentHandshakeSendWithoutAPartnerLetsTimePass)
{
    ask_under_both_stores(urgent_handshake_waits_for_its_partner, "--seed 1",
                          {
                              {"strategy S = control: A<> P.L1", 'T', "$v_gameInfoPlay"},
                              {"A<> P.L1 under S", 'T', ""},
                              {"Pr(<>[0,10] P.L1) under S", 'T', "Pr(MITL) in [0.995014,1]"},
                              {"Pr(<>[0,10] P.L1)", 'T', "Pr(MITL) in [0.995014,1]"},
                          });
}

// A cycle through values at a moment the strategy holds. P stays in A for ever (no edge) while x
// grows; Q goes Q0 -> Q1 (urgent) with n = 1 and back with n = 2, both the controller's. S avoids
// P.A && x >= 1: only a Zeno play keeps x below 1, round Q0 -> Q1 -> Q0 ever faster, which a
// safety game accepts (T). A run under S waits to 2e-6 before x = 1, where S's zones end, and
// goes round: every move writes a new value, but the round comes back to the state it began in
// (n = 2 in Q0), so it changed nothing, and the strategy keeps time from passing there. The run
// ends at the moment (no run meets the avoided states, max x is 1 - 2e-6 printed in full), as one
// whose loop writes nothing. The runs went round until the Zeno guard: "Probably Zeno behavior"
// for both queries, where the model's own runs (the race of Q's draws) all reach x = 1.
const std::string round_through_values = model(
    "clock x; int n = 2;",
    "<template><name>P</name>" + place("a", "A") + "<init ref=\"a\"/></template><template><name>Q</name>" +
        place("q0", "Q0") + place("q1", "Q1", "", "urgent") + "<init ref=\"q0\"/>" +
        move("q0", "q1", true, "", "", "n = 1") + move("q1", "q0", true, "", "", "n = 2") + "</template>",
    "P, Q");

TEST(StrategyMoveKinds, ARoundThroughValuesThatComesBackChangesNothing)
{
    ask_under_both_stores(round_through_values, "--seed 1",
                          {
                              {"strategy S = control: A[] !(P.A && x >= 1)", 'T', "$v_gameInfoPlay"},
                              {"E<> P.A && x >= 1 under S", 'F', ""},
                              {"Pr[<=10](<> P.A && x >= 1) under S", 'T', "\"message\":\"(0/72 runs) "},
                              {"E[<=10; 20](max: x) under S", 'T', "\"message\":\"(20 runs) E(max) = ≈ 0.999997998\n"},
                              {"Pr[<=10](<> P.A && x >= 1)", 'T', "\"message\":\"(72/72 runs) "},
                          });
}

// A cycle of the strategy's moves that change nothing, through two locations. P starts in I
// (x <= 1) and moves to L0 at x == 1; L0 and L1 both have the invariant x <= 1, with the
// controller's L0 -> L1 and L1 -> L0 at x == 1 and L0 -> Bad at x == 1. S avoids Bad: at x = 1,
// where time stops, it may only go round L0 -> L1 -> L0 (the moves change nothing but P's
// location): its plays go round for ever, through L1. A run goes round once and ends where it
// comes back: every run meets L1, none Bad, as the search under S says. The runs ended in L0
// before the first move of the cycle: 0 of 72 met L1.
const std::string round_through_l1 = model(
    "clock x;",
    "<template><name>P</name>" + place("i", "I", "x &lt;= 1") + place("a", "L0", "x &lt;= 1") +
        place("b", "L1", "x &lt;= 1") + place("c", "Bad") + "<init ref=\"i\"/>" + move("i", "a", true, "x == 1") +
        move("a", "b", true, "x == 1") + move("b", "a", true, "x == 1") + move("a", "c", true, "x == 1") +
        "</template>",
    "P");

TEST(StrategyMoveKinds, ARoundOfMovesThatChangeNothingIsMadeOnce)
{
    ask_under_both_stores(round_through_l1, "--seed 1",
                          {
                              {"strategy S = control: A[] !P.Bad", 'T', "$v_gameInfoPlay"},
                              {"A<> P.L1 under S", 'T', ""},
                              {"Pr[<=10](<> P.L1) under S", 'T', "\"message\":\"(72/72 runs) "},
                              {"Pr[<=10](<> P.Bad) under S", 'T', "\"message\":\"(0/72 runs) "},
                          });
}

// Handshakes (`chan c;`) of each ownership. P sends c! on L0 -> L1; Q receives c? on Q0 -> Q1
// (the environment's edge), R on R0 -> R1 (the controller's); every location has exit rate 1 and
// no guard anywhere. A handshake is a move of the sender and one receiver, the controller's only
// when both edges are controllable. The runs drawn over handshakes are the MITL queries and the
// simulator's stochastic step ("concreteGetRandom", semantics 1), which under S asked the
// sending edge's own flag alone: a controllable send was the controller's whoever received it.
// - the environment's (controllable P, Q): `control: A[] true` is won doing nothing; under S the
//   environment makes the move at P's draw (rate 1), so L1 is met by time 5 with probability
//   1 - e^-5 = 0.9933, and every step is P and Q after a positive delay. Before: the send was
//   left to S, which has no rule for it: probability 0 and "Could not find any transitions";
// - both (controllable P, Q and R): S = `control: A<> P.L1` makes P's move with R at time 0 (its
//   own move); the environment's move with Q would come at P's draw, later. So R1 is met with
//   probability 1, Q1 with 0, and every step is P and R at delay 0. Before: S's move took a
//   receiver drawn among both, Q1 in half the runs;
// - the environment's (P uncontrollable, R): under `control: A[] true` the move comes at P's
//   draw: R1 by time 5 with probability 0.9933;
// - the controller's (controllable P, R): S = `control: A<> P.L1` moves at once: probability 1.
const std::string handshake_head = "clock x; chan c;";
const std::string sender_controllable = "<template><name>P</name>" + place("a", "L0") + place("b", "L1") +
                                        "<init ref=\"a\"/>" + move("a", "b", true, "", "c!") + "</template>";
const std::string sender_environment = "<template><name>P</name>" + place("a", "L0") + place("b", "L1") +
                                       "<init ref=\"a\"/>" + move("a", "b", false, "", "c!") + "</template>";
const std::string receiver_environment = "<template><name>Q</name>" + place("q0", "Q0") + place("q1", "Q1") +
                                         "<init ref=\"q0\"/>" + move("q0", "q1", false, "", "c?") + "</template>";
const std::string receiver_controller = "<template><name>R</name>" + place("r0", "R0") + place("r1", "R1") +
                                        "<init ref=\"r0\"/>" + move("r0", "r1", true, "", "c?") + "</template>";

struct HandshakeCase
{
    const char* name;
    std::string xml;
    int processes;
    const char* strategy;
    std::vector<std::pair<const char*, double>> probabilities;  // MITL query under S, its value
    int receiver;       // the process every stochastic step under S moves with P
    bool atOnce;        // those steps are made at delay 0 (else after a positive delay)
};

TEST(StrategyMoveKinds, AHandshakeIsTheControllersOnlyWhenBothEdgesAre)
{
    const double byFive = 1 - std::exp(-5.0);  // P's exit-rate draw falls before time 5
    const HandshakeCase cases[] = {
        {"controllable send, environment's receiver",
         model(handshake_head, sender_controllable + receiver_environment, "P, Q"), 2, "strategy S = control: A[] true",
         {{"Pr(<>[0,5] P.L1) under S", byFive}}, 1, false},
        {"controllable send, receivers of both",
         model(handshake_head, sender_controllable + receiver_environment + receiver_controller, "P, Q, R"), 3,
         "strategy S = control: A<> P.L1", {{"Pr(<>[0,5] Q.Q1) under S", 0}, {"Pr(<>[0,5] R.R1) under S", 1}}, 2, true},
        {"environment's send, controllable receiver",
         model(handshake_head, sender_environment + receiver_controller, "P, R"), 2, "strategy S = control: A[] true",
         {{"Pr(<>[0,5] R.R1) under S", byFive}}, 1, false},
        {"controllable send, controllable receiver",
         model(handshake_head, sender_controllable + receiver_controller, "P, R"), 2, "strategy S = control: A<> P.L1",
         {{"Pr(<>[0,5] P.L1) under S", 1}}, 1, true},
    };
    const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";
    for (const HandshakeCase& k : cases) {
        for (const char* store : {"0", "1"}) {
            SCOPED_TRACE(std::string(k.name) + ", --strategy-store " + store);
            Client c;
            c.limit = std::chrono::seconds(300);
            ASSERT_EQ(c.greeting(), "json");
            ASSERT_EQ(c.ask(string_request("setOptions", std::string("--seed 1 --strategy-store ") + store)), ok_empty);
            ASSERT_EQ(c.ask(string_request("newXMLSystem3", k.xml)).rfind("{\"res\":\"ok\"", 0), 0u);
            EXPECT_EQ(status_of(c.ask(check(k.strategy))), "T");
            for (const auto& [query, p] : k.probabilities) {
                SCOPED_TRACE(query);
                EXPECT_TRUE(session_e2e::interval_covers(c.ask(check(query)), p));
            }
            ASSERT_EQ(c.ask(string_request("setStrategy", "S")), ok_empty);
            std::string locations = "0";
            std::string clocks = "0,0,0";
            for (int i = 1; i < k.processes; ++i)
                locations += ",0";
            const std::string initial = "{\"locs\":[" + locations + "],\"vars\":[],\"fpvars\":[],\"clocks\":[" + clocks +
                                        "],\"lim\":{\"max\":1e308,\"strict\":false}}";
            const std::string step = "{\"res\":\"ok\",\"info\":{\"edges\":[{\"parts\":[{\"procnum\":0,\"eid\":0,"
                                     "\"sel_vals\":[]}]},{\"parts\":[{\"procnum\":" +
                                     std::to_string(k.receiver) + ",\"eid\":0,\"sel_vals\":[]}]}],\"delay\":";
            for (int i = 0; i < 8; ++i) {
                const std::string reply = c.ask(session_e2e::request(
                    "concreteGetRandom", "{\"state\":" + initial + ",\"semantics\":1,\"horizon\":1000}"));
                ASSERT_EQ(reply.rfind(step, 0), 0u) << reply;
                const double delay = std::strtod(reply.c_str() + step.size(), nullptr);
                if (k.atOnce)
                    EXPECT_EQ(delay, 0) << reply;
                else
                    EXPECT_GT(delay, 0) << reply;
            }
            EXPECT_EQ(c.finish(), 0);
        }
    }
}

}  // namespace strategy_move_kinds_e2e
