// Strategies of the objective kinds beside reachability and safety, through the real server
// under both strategy stores: decimal exit rates in games, cooperative strategies
// (E<> control: A<> g) and Büchi strategies (control: A[] A<> g). Each model is written here
// with the answers derived by hand in its comment (the rules are in docs/games.md).

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace strategy_objectives_e2e
{
using namespace session_e2e::games;

/** One process P with clock x: the locations and edges given (XML, quotes escaped as the
 * request needs them not: string_request escapes). */
std::string model(const std::string& body)
{
    return "<nta><declaration>clock x;</declaration><template><name>P</name>" + body +
           "</template><system>system P;</system></nta>";
}

std::string location(const char* id, const char* name, const std::string& labels = "")
{
    return std::string("<location id=\"") + id + "\"><name>" + name + "</name>" + labels + "</location>";
}

std::string rate(const std::string& r) { return "<label kind=\"exponentialrate\">" + r + "</label>"; }

std::string edge(const char* from, const char* to, bool controllable, const std::string& guard = "",
                 const std::string& update = "")
{
    std::string e = std::string("<transition") + (controllable ? "" : " controllable=\"false\"") + "><source ref=\"" +
                    from + "\"/><target ref=\"" + to + "\"/>";
    if (!guard.empty())
        e += "<label kind=\"guard\">" + guard + "</label>";
    if (!update.empty())
        e += "<label kind=\"assignment\">" + update + "</label>";
    return e + "</transition>";
}

// Fault mended: a decimal exit rate raised the flag of floating-point clock bounds, and every
// symbolic query and game on the model answered E "$Property_cannot_be_checked_on_this_system".
// P: A (exit rate r, no invariant) -> B, controllable, x >= 1. The controller moves at x = 1:
// control: A<> P.B is won, and so is its safety opposite A[] !P.B (it never moves); E<> P.B
// holds, A<> P.B does not (P may stay in A for ever); the cooperative game is won alone; the
// optimal time is 1 (the move's first point); seeing nothing, the controller still wins by its
// one action. The rate draws only the delays of random runs.
TEST(StrategyObjectives, ADecimalExitRateLeavesEveryQueryToBeChecked)
{
    for (const char* r : {"0.5", "0.25", "1.5", "2.0", "1:2", "1"}) {
        SCOPED_TRACE(std::string("exit rate ") + r);
        const std::string xml =
            model(location("a", "A", rate(r)) + location("b", "B", rate("1")) + "<init ref=\"a\"/>" +
                  edge("a", "b", true, "x &gt;= 1"));
        ask_under_both_stores(xml, "--seed 1", {
                                                   {"control: A<> P.B", 'T', ""},
                                                   {"E<> P.B", 'T', ""},
                                                   {"A<> P.B", 'F', ""},
                                                   {"control: A[] !P.B", 'T', ""},
                                                   {"E<> control: A<> P.B", 'T', ""},
                                                   {"control_t*: A<> P.B", 'T', "$v_gameOptimalTime 1."},
                                                   {"{} control: A<> P.B", 'T', ""},
                                               });
    }
}

// Fault mended: the plays of a won cooperative strategy followed its cooperative rules alone,
// which leave out what the controller wins by itself: in B (won alone) they had no rule, took
// no move and never reached G. Before: E<> P.G under C F, and 0 of 72 runs reached G.
// P: A -(environment)-> B -(controller)-> G, no guards, exit rate 1 everywhere. Alone the
// controller loses (the environment may stay in A for ever); with its help it wins: C waits
// in A for the environment's move and moves to G at once in B. Every play that reaches B
// reaches G, and every run does (the environment leaves A after its exit-rate draw, 72 of 72
// within 10 with probability 1 - 72 e^-10 at least); a play may still stay in A for ever, so
// A<> P.G under C is F. In B the controller makes its own move: E<> P.B && x > 0 under C is F
// unless time passed in A first, which it may: T.
TEST(StrategyObjectives, ACooperativeStrategyMakesTheControllersMovesOnceHelped)
{
    const std::string xml = model(location("a", "A", rate("1")) + location("b", "B", rate("1")) +
                                  location("g", "G", rate("1")) + "<init ref=\"a\"/>" + edge("a", "b", false) +
                                  edge("b", "g", true));
    ask_under_both_stores(xml, "--seed 1", {
                                               {"control: A<> P.G", 'F', ""},
                                               {"strategy C = E<> control: A<> P.G", 'T', ""},
                                               {"E<> P.G under C", 'T', ""},
                                               {"A<> P.G under C", 'F', ""},
                                               {"E[] P.A under C", 'T', ""},
                                               {"P.B --> P.G under C", 'T', ""},
                                               {"Pr[<=10](<> P.G) under C", 'T', "\"message\":\"(72/72 runs) "},
                                           });
}

// Fault mended: a run under a cooperative strategy drew a wait for a committed location, where
// time cannot pass, and answered E "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate"
// (the model's own runs answer). P (int i = 0): A -(environment, x >= 1)-> U (urgent)
// -(controller, i++)-> Cm (committed); from Cm the environment goes back to A (x = 0) while
// i < 3 and the controller on to G once i >= 3. Alone the controller loses (P may stay in A);
// with help G comes after three stays in A, each 1 plus an exit-rate draw (mean 1): never
// within 2 (0 of 72), and within 20 but for a chance of about 7e-6 per run (72 of 72).
TEST(StrategyObjectives, RunsUnderACooperativeStrategyPassUrgentAndCommittedLocations)
{
    const std::string xml =
        "<nta><declaration>clock x; int i = 0;</declaration><template><name>P</name>" +
        location("a", "A", rate("1")) + "<location id=\"u\"><name>U</name><urgent/></location>" +
        "<location id=\"c\"><name>Cm</name><committed/></location>" + location("g", "G", rate("1")) +
        "<init ref=\"a\"/>" + edge("a", "u", false, "x &gt;= 1") + edge("u", "c", true, "", "i = i + 1") +
        edge("c", "a", false, "i &lt; 3", "x = 0") + edge("c", "g", true, "i &gt;= 3") +
        "</template><system>system P;</system></nta>";
    ask_under_both_stores(xml, "--seed 1", {
                                               {"control: A<> P.G", 'F', ""},
                                               {"strategy C = E<> control: A<> P.G", 'T', ""},
                                               {"E<> P.G under C", 'T', ""},
                                               {"Pr[<=2](<> P.G) under C", 'T', "\"message\":\"(0/72 runs) "},
                                               {"Pr[<=20](<> P.G) under C", 'T', "\"message\":\"(72/72 runs) "},
                                               {"E[<=4; 5](max: x) under C", 'T', "(5 runs)"},
                                           });
}

// Where the environment does not cooperate the cooperative strategy has no move: P in A may be
// moved by the environment to B (x <= 1) or to Bad (any time); from B the controller wins
// (B -> G). C waits in A; a play the environment takes to Bad stays there (Bad has a
// controllable edge to G2, which C never takes: G2 is out of reach of C's plays), and a play
// that is still in A at x > 1 can only end in Bad or stay in A: the controller does nothing
// there and time passes. So E<> P.G under C and E<> P.Bad under C are T, E<> P.G2 under C F,
// E<> P.A && x > 1 under C T; every run ends in G or Bad (exit rate 1 in A, 1 in Bad), none in
// G2.
TEST(StrategyObjectives, WhereTheEnvironmentDoesNotCooperateTheControllerHasNoMove)
{
    const std::string xml =
        model(location("a", "A", rate("1")) + location("b", "B", rate("1")) + location("g", "G", rate("1")) +
              location("bad", "Bad", rate("1")) + location("g2", "G2", rate("1")) + "<init ref=\"a\"/>" +
              edge("a", "b", false, "x &lt;= 1") + edge("a", "bad", false) + edge("b", "g", true) +
              edge("bad", "g2", true));
    ask_under_both_stores(xml, "--seed 1", {
                                               {"strategy C = E<> control: A<> P.G", 'T', ""},
                                               {"E<> P.G under C", 'T', ""},
                                               {"E<> P.Bad under C", 'T', ""},
                                               {"E<> P.G2 under C", 'F', ""},
                                               {"E<> P.A && x > 1 under C", 'T', ""},
                                               {"A<> P.G under C", 'F', ""},
                                               {"Pr[<=30](<> P.G2) under C", 'T', "\"message\":\"(0/72 runs) "},
                                           });
}

// Fault mended: a won Büchi strategy let a play wait anywhere in the open zone x > 0 of its
// move L0 -> L1, also past x = 1, where the environment resets x and the play starts over: it
// could stay in L0 for ever. Before: A<> P.L1 under B F, E[] P.L0 under B T, true --> P.L1
// under B F.
// P: L0 -> L1 controllable when x > 0; L0 -> L0 of the environment when x >= 1, resetting x;
// L1 -> L0 controllable. The controller moves from L0 to L1 before x = 1 (the environment cannot
// reset before); in L1 (no invariant, nothing of the environment's) the goal holds for ever as
// time passes. Every play reaches L1 and stays: T, F, T. The reachability strategy R of the same
// goal gives T, F and F: once in L1 its play is free (docs/games.md), may go back to L0 and stay
// there for ever.
TEST(StrategyObjectives, AWonBuchiStrategyBringsEveryPlayToItsGoal)
{
    const std::string xml =
        model(location("l0", "L0", rate("1")) + location("l1", "L1", rate("1")) + "<init ref=\"l0\"/>" +
              edge("l0", "l1", true, "x &gt; 0") + edge("l0", "l0", false, "x &gt;= 1", "x = 0") +
              edge("l1", "l0", true));
    ask_under_both_stores(xml, "--seed 1", {
                                               {"strategy B = control: A[] A<> P.L1", 'T', ""},
                                               {"A<> P.L1 under B", 'T', ""},
                                               {"E[] P.L0 under B", 'F', ""},
                                               {"true --> P.L1 under B", 'T', ""},
                                               {"Pr[<=10](<> P.L1) under B", 'T', "\"message\":\"(72/72 runs) "},
                                               {"strategy R = control: A<> P.L1", 'T', ""},
                                               {"A<> P.L1 under R", 'T', ""},
                                               {"E[] P.L0 under R", 'F', ""},
                                               {"true --> P.L1 under R", 'F', ""},
                                           });
}

// Fault mended: a Büchi goal counted only where a move entered it again, so a goal in which the
// play stays for ever as time passes was lost, and an idle loop on it won the game. Before: the
// games over P.B and P.A || P.B were F, and T once B had the loop.
// P: A -> B controllable, exit rate 1. The controller moves to B, where nothing moves P and time
// passes without bound: P.B holds for ever, so the goal is met again and again: T, with or
// without a loop on B that changes nothing. With the invariant x <= 1 on B (entered with x = 0,
// no loop) time stops in B and no play goes on there: P.B is not met again (F); but P.A || P.B
// holds for ever in A, where the controller may stay (T). A loop on that B that changes nothing
// changes neither verdict: taking it leaves the play where it was, which meets no goal again. Where the environment may take P from
// B to Bad, where it stays, P.B is lost (F) and P.A || P.B again won by staying in A (T).
TEST(StrategyObjectives, ABuchiGoalHeldForEverAsTimePassesIsMetAgainAndAgain)
{
    const std::string head = location("a", "A", rate("1"));
    struct Case
    {
        std::string body;
        char onlyB;
        char either;
    };
    const std::string plain = head + location("b", "B", rate("1")) + "<init ref=\"a\"/>" + edge("a", "b", true);
    const std::string loop = plain + edge("b", "b", true);
    const std::string bounded = head + location("b", "B", "<label kind=\"invariant\">x &lt;= 1</label>") +
                                "<init ref=\"a\"/>" + edge("a", "b", true, "", "x = 0");
    const std::string boundedLoop = bounded + edge("b", "b", true);
    const std::string escape = head + location("b", "B", rate("1")) + location("bad", "Bad", rate("1")) +
                               "<init ref=\"a\"/>" + edge("a", "b", true) + edge("b", "bad", false);
    for (const Case& c : {Case{plain, 'T', 'T'}, Case{loop, 'T', 'T'}, Case{bounded, 'F', 'T'}, Case{boundedLoop, 'F', 'T'},
                          Case{escape, 'F', 'T'}}) {
        SCOPED_TRACE(c.body);
        ask_under_both_stores(model(c.body), "--seed 1", {
                                                             {"control: A[] A<> P.B", c.onlyB, ""},
                                                             {"control: A[] A<> (P.A || P.B)", c.either, ""},
                                                             {"control: A[] A<> true", 'T', ""},
                                                         });
    }
    ask_under_both_stores(model(plain), "--seed 1", {
                                                        {"strategy B = control: A[] A<> P.B", 'T', ""},
                                                        {"A<> P.B under B", 'T', ""},
                                                        {"E[] P.A under B", 'F', ""},
                                                        {"Pr[<=10](<> P.B) under B", 'T', "(72/72 runs) "},
                                                    });
}

// A Büchi objective cannot be cooperative: the query is refused at its range.
TEST(StrategyObjectives, ABuchiObjectiveCannotBeCooperative)
{
    const std::string xml = model(location("a", "A", rate("1")) + location("b", "B", rate("1")) +
                                  "<init ref=\"a\"/>" + edge("a", "b", true));
    ask_under_both_stores(xml, "--seed 1",
                          {{"E<> control: A[] A<> P.B", 'E', "$Invalid_control_synthesis_property_type"}});
}

} // namespace strategy_objectives_e2e
