// Safety under partial observability through the real server, and two rules of the game
// semantics that docs/games.md states.
//
// Faults mended: a choice under which every play stays in the observed set for ever (the
// controller moves at once into a sink that keeps the objective) took no part in the
// verdict, so "{} control: A[] not T.Bad" was lost where the ordinary game is won; and a
// choice that waits where time stops, while only another controllable edge leads on, was
// taken to wait for ever, so a safety game was won under partial observation that the
// ordinary game loses.
//
// Faults mended for reachability: an uncontrollable edge enabled on a bounded zone was taken
// to be taken, so "{} control: A<> P.G" was won where the environment may move but never
// must (env_may_wait.xml, env_not_obliged.xml), and a controller that may loop for ever
// inside one observation set was taken to reach the goal by the environment's edges.
//
// Faults mended for both: an edge whose guard its target's invariant contradicts was taken
// as a move (target_invariant_fails*.xml, env_cut_by_target.xml); a choice not enabled where
// time stops while a controllable edge is enabled counted as lost for safety, so "A[] true"
// was lost (timelock_*.xml), where the ordinary game loses nothing unless the controller is
// forced into a losing move (forced_wait.xml). A choice whose paths meet again without a
// cycle stays won (diamond.xml).
//
// Properties over generated games, each query compared with the ordinary game on the same
// model: a game won under partial observation is won under full observation (less
// information never helps the controller), for safety and for reachability objectives, and
// a safety objective is won when the controller can move at once into a fresh sink where it
// holds.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

struct Case
{
    const char* query;
    char status;
};

struct ModelCases
{
    const char* model;
    std::vector<Case> cases;
};

bool loads(Client& c, const std::string& text)
{
    const std::string reply = c.ask(string_request("newXMLSystem3", text));
    return reply.rfind("{\"res\":\"ok\"", 0) == 0;
}

// Every model's comment derives its answers. Each model's queries are asked in one session,
// the partial-observability ones first and again after the ordinary game.
TEST(POSafety, ReproductionsAnswerAsDerived)
{
    const ModelCases models[] = {
        {"safe_sink.xml",
         {{"{} control: A[] not T.Bad", 'T'},
          {"{ T.Goal } control: A[] not T.Bad", 'T'},
          {"{} control: A[ not T.Bad W T.Goal ]", 'T'},
          {"{} control: A<> T.Goal", 'T'},
          {"control: A[] not T.Bad", 'T'},
          {"{} control: A[] not T.Bad", 'T'}}},
        {"abort_counter.xml",
         {{"{ aborts == 0 } control: A[] aborts == 0", 'T'},
          {"{} control: A[] aborts == 0", 'T'},
          {"control: A[] aborts == 0", 'T'},
          {"{ aborts == 0 } control: A[] aborts == 0", 'T'}}},
        {"forced_wait.xml",
         {{"{ T.Mid } control: A[] not T.Bad", 'F'},
          {"{ T.Other, T.Mid } control: A[] not T.Bad", 'F'},
          {"{} control: A[] not T.Bad", 'F'},
          {"control: A[] not T.Bad", 'F'}}},
        // No controllable edge: whatever the controller sees it can only wait, and at x = 1 A's
        // own invariant makes the environment move to G, so waiting wins (a reachability game
        // that partial observation keeps won); with the invariant elsewhere nothing does.
        {"forced_own_invariant.xml",
         {{"{} control: A<> P.G", 'T'}, {"control: A<> P.G", 'T'}, {"{ P.A } control: A<> P.G", 'T'}}},
        {"forced_other_invariant.xml",
         {{"{} control: A<> P.G", 'F'}, {"control: A<> P.G", 'F'}, {"{ P.A } control: A<> P.G", 'F'}}},
        {"env_may_wait.xml",
         {{"{} control: A<> P.G", 'F'},
          {"{ P.A } control: A<> P.G", 'F'},
          {"{ x >= 1 } control: A<> P.G", 'F'},
          {"control: A<> P.G", 'F'},
          {"{} control: A<> P.G", 'F'}}},
        {"env_not_obliged.xml",
         {{"{} control: A<> P.G", 'F'},
          {"{ P.A } control: A<> P.G", 'F'},
          {"{ P.B } control: A<> P.G", 'F'},
          {"control: A<> P.G", 'F'},
          {"{} control: A<> P.G", 'F'}}},
        {"until_edge.xml",
         {{"control: A[ P.A U P.B ]", 'F'},
          {"control: A<> P.B", 'T'},
          {"control: A[ (P.A || P.B) U P.B ]", 'T'},
          {"control: A[ P.A W P.B ]", 'T'},
          {"{} control: A[ P.A U P.B ]", 'T'}}},
    };
    for (const ModelCases& m : models) {
        SCOPED_TRACE(m.model);
        Client c;
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_TRUE(loads(c, session_e2e::folder_model("games", m.model)));
        for (const Case& q : m.cases) {
            SCOPED_TRACE(q.query);
            const std::string reply = c.ask(check(q.query));
            EXPECT_EQ(status_of(reply), std::string(1, q.status)) << reply;
        }
        EXPECT_EQ(c.finish(), 0);
    }
}

// The models of target invariants, points where time stops and diamonds, asked one after the
// other in one session (a model loaded after another answers as in a session of its own):
// each model's comment derives its answers.
TEST(POSafety, TargetInvariantsTimeLocksAndDiamondsAnswerAsDerived)
{
    const ModelCases models[] = {
        // An edge whose guard the target's invariant contradicts is no move: G is never
        // reached, and avoiding it needs nothing (the environment's edge is no move either).
        {"target_invariant_fails.xml",
         {{"{} control: A<> P.G", 'F'},
          {"{} control: A[ P.A U P.G ]", 'F'},
          {"{ P.A, P.G, x >= 1, x >= 2 } control: A<> P.G", 'F'},
          {"E<> P.G", 'F'},
          {"control: A<> P.G", 'F'},
          {"{} control: A<> P.G", 'F'}}},
        {"target_invariant_fails_env.xml",
         {{"{} control: A[] !P.G", 'T'},
          {"{ P.A } control: A[] !P.G", 'T'},
          {"{ P.A, P.G, x >= 1, x >= 2 } control: A[] !P.G", 'T'},
          {"control: A[] !P.G", 'T'},
          {"{} control: A[] !P.G", 'T'}}},
        // The environment's edge out of L0 is cut at x = 2 by L1's invariant: time stops in L0
        // with no move for anyone, and L2 is never reached.
        {"env_cut_by_target.xml",
         {{"{ P.L0, P.L1, P.L2, P.L3 } control: A<> P.L2", 'F'},
          {"{ P.L0, P.L1, P.L2, P.L3, x >= 1, x >= 2, x >= 3 } control: A<> P.L2", 'F'},
          {"{} control: A<> P.L2", 'F'},
          {"control: A<> P.L2", 'F'},
          {"{ P.L0, P.L1, P.L2, P.L3 } control: A<> P.L2", 'F'}}},
        // Time stops while a controllable edge is enabled, and nothing can make "true" fail.
        {"timelock_true.xml",
         {{"{ P.A, P.B } control: A[] true", 'T'},
          {"{ P.A } control: A[] true", 'T'},
          {"{ P.B } control: A[] true", 'T'},
          {"{} control: A[] true", 'T'},
          {"control: A[] true", 'T'},
          {"{ P.A, P.B } control: A[] true", 'T'}}},
        {"timelock_clock_observed.xml",
         {{"{ x >= 1 } control: A[] true", 'T'},
          {"{ x < 1 } control: A[] true", 'T'},
          {"{} control: A[] true", 'T'},
          {"control: A[] true", 'T'},
          {"{ x >= 1 } control: A[] true", 'T'}}},
        {"timelock_two_actions.xml",
         {{"{} control: A[] true", 'T'},
          {"{} control: A[ true W false ]", 'T'},
          {"{} control: A<> false", 'F'},
          {"control: A[] true", 'T'},
          {"{} control: A[] true", 'T'}}},
        // Paths of one choice that meet again without a cycle: go, go, go reaches Goal.
        {"diamond.xml",
         {{"{ P.Goal } control: A<> P.Goal", 'T'},
          {"{ P.Goal } control: A[ !P.Goal U P.Goal ]", 'T'},
          {"{ P.Goal, P.C } control: A<> P.Goal", 'T'},
          {"{ P.A, P.Goal } control: A<> P.Goal", 'T'},
          {"control: A<> P.Goal", 'T'},
          {"{ P.Goal } control: A<> P.Goal", 'T'}}},
    };
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    for (const ModelCases& m : models) {
        SCOPED_TRACE(m.model);
        ASSERT_TRUE(loads(c, session_e2e::folder_model("games", m.model)));
        for (const Case& q : m.cases) {
            SCOPED_TRACE(q.query);
            const std::string reply = c.ask(check(q.query));
            EXPECT_EQ(status_of(reply), std::string(1, q.status)) << reply;
        }
    }
    EXPECT_EQ(c.finish(), 0);
}

// ---- generated games --------------------------------------------------------------------

/** A small game of one process P over one clock x and an integer v in 0..2: locations L0
 * (initial) .. L3 and Bad, random invariants, urgent locations, edges with non-strict guards
 * (a strict lower bound on a controllable guard is refused under partial observation),
 * resets and increments of v; controllable edges carry one of the actions a, b or none. */
struct Game
{
    struct Edge
    {
        int from, to;
        bool controllable;
        std::string action, guard, update;
    };
    std::vector<std::string> invariants;  ///< per location L0..L3, empty: none
    std::vector<bool> urgent;
    std::vector<Edge> edges;
    bool sink = false;  ///< the fresh location Safe and the edge L0 -> Safe, action "s"
    std::string last = "Bad";  ///< the name of the fifth location (Goal for reachability)

    std::string name(int location) const { return location < 4 ? "L" + std::to_string(location) : last; }

    std::string xml() const
    {
        auto esc = [](const std::string& t) {
            std::string out;
            for (char ch : t)
                out += ch == '<' ? std::string("&lt;") : ch == '>' ? std::string("&gt;") : std::string(1, ch);
            return out;
        };
        std::string x = "<nta><declaration>clock x; int[0,2] v = 0;</declaration><template><name>P</name>";
        for (int i = 0; i < 5; ++i) {
            x += "<location id=\"" + name(i) + "\"><name>" + name(i) + "</name>";
            if (i < 4 && !invariants[static_cast<size_t>(i)].empty())
                x += "<label kind=\"invariant\">" + esc(invariants[static_cast<size_t>(i)]) + "</label>";
            if (i < 4 && urgent[static_cast<size_t>(i)])
                x += "<urgent/>";
            x += "</location>";
        }
        if (sink)
            x += "<location id=\"Safe\"><name>Safe</name></location>";
        x += "<init ref=\"L0\"/>";
        auto edge = [&](const std::string& from, const std::string& to, bool controllable, const std::string& action,
                        const std::string& guard, const std::string& update) {
            x += "<transition controllable=\"" + std::string(controllable ? "true" : "false") + "\"";
            if (!action.empty())
                x += " action=\"" + action + "\"";
            x += "><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/>";
            if (!guard.empty())
                x += "<label kind=\"guard\">" + esc(guard) + "</label>";
            if (!update.empty())
                x += "<label kind=\"assignment\">" + update + "</label>";
            x += "</transition>";
        };
        for (const Edge& e : edges)
            edge(name(e.from), name(e.to), e.controllable, e.action, e.guard, e.update);
        if (sink)
            edge("L0", "Safe", true, "s", "", "");
        return x + "</template><system>system P;</system></nta>";
    }
};

/** A game from the seed. With `quietStart` no uncontrollable edge of L0 is enabled at x = 0
 * (the environment cannot move before the controller at the start). */
Game generate(uint32_t seed, bool quietStart)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    Game g;
    for (int i = 0; i < 4; ++i) {
        const int kind = pick(6);
        g.invariants.push_back(kind < 2 ? "x <= " + std::to_string(1 + pick(3)) : "");
        g.urgent.push_back(kind == 5 && i != 0);
    }
    const int count = 3 + pick(5);
    for (int k = 0; k < count; ++k) {
        Game::Edge e;
        e.from = pick(4);
        e.to = pick(5);
        e.controllable = pick(2) == 0;
        if (e.controllable) {
            const int a = pick(3);
            e.action = a == 0 ? "a" : a == 1 ? "b" : "";
        }
        const int c = pick(4);
        switch (pick(4)) {
        case 0: e.guard = "x >= " + std::to_string(c); break;
        case 1: e.guard = "x <= " + std::to_string(c); break;
        case 2: e.guard = "v == " + std::to_string(pick(3)); break;
        default: break;
        }
        if (!e.controllable && quietStart && e.from == 0)
            e.guard = "x >= " + std::to_string(1 + pick(3));
        switch (pick(3)) {
        case 0: e.update = "x = 0"; break;
        case 1: e.update = "v = (v + 1) % 3"; break;
        default: break;
        }
        g.edges.push_back(e);
    }
    return g;
}

/** The observation lists: nothing, a location, a variable, a clock, every location. */
const std::vector<std::string> observations = {"{}", "{ P.L1 }", "{ v == 1 }", "{ x >= 2 }",
                                               "{ P.L0, P.L1, P.L2, P.L3, P.Bad }"};
/** Safety objectives: one on a location, one on a location and the variable. */
const std::vector<std::string> objectives = {"A[] !P.Bad", "A[] !P.Bad && v != 2"};

/** Asks every objective under full observation and under each observation list on the
 * generated games of seeds 1..seeds (the fifth location named last): a game won under partial
 * observation is won under full observation. Both partial answers must occur, so that the
 * comparison is not empty. */
void expectPartialNeverWinsMore(uint32_t seeds, const char* last, const std::vector<std::string>& objectiveList,
                                const std::vector<std::string>& observationList)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    int wonPartially = 0;
    int lostPartially = 0;
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Game g = generate(seed, false);
        g.last = last;
        ASSERT_TRUE(loads(c, g.xml())) << g.xml();
        for (const std::string& objective : objectiveList) {
            SCOPED_TRACE(objective);
            const std::string full = status_of(c.ask(check("control: " + objective)));
            ASSERT_TRUE(full == "T" || full == "F") << g.xml();
            for (const std::string& o : observationList) {
                SCOPED_TRACE(o);
                const std::string partial = status_of(c.ask(check(o + " control: " + objective)));
                ASSERT_TRUE(partial == "T" || partial == "F") << g.xml();
                if (partial == "T") {
                    ++wonPartially;
                    EXPECT_EQ(full, "T") << g.xml();
                } else {
                    ++lostPartially;
                }
            }
        }
    }
    EXPECT_GT(wonPartially, 10);
    EXPECT_GT(lostPartially, 10);
    EXPECT_EQ(c.finish(), 0);
}

TEST(POSafety, PartialObservationNeverWinsWhatFullObservationLoses)
{
    expectPartialNeverWinsMore(15, "Bad", objectives, observations);
}

/** Reachability objectives over the generated games, the fifth location named Goal (the
 * second also met where v reaches 2). */
const std::vector<std::string> reachObjectives = {"A<> P.Goal", "A<> P.Goal || v == 2"};
const std::vector<std::string> reachObservations = {"{}", "{ P.L1 }", "{ v == 1 }", "{ x >= 2 }",
                                                    "{ P.L0, P.L1, P.L2, P.L3, P.Goal }"};

TEST(POSafety, PartialObservationNeverWinsReachabilityFullObservationLoses)
{
    expectPartialNeverWinsMore(40, "Goal", reachObjectives, reachObservations);
}

TEST(POSafety, MovingAtOnceIntoASafeSinkWinsSafety)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    for (uint32_t seed = 101; seed <= 112; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Game g = generate(seed, true);
        g.sink = true;
        ASSERT_TRUE(loads(c, g.xml())) << g.xml();
        // Safe satisfies both predicates when v starts at 0: the edge L0 -> Safe keeps v.
        for (const std::string& objective : {std::string("A[] !P.Bad"), std::string("A[ !P.Bad W P.Safe ]")}) {
            SCOPED_TRACE(objective);
            EXPECT_EQ(status_of(c.ask(check("control: " + objective))), "T") << g.xml();
            for (const std::string& o : observations) {
                SCOPED_TRACE(o);
                EXPECT_EQ(status_of(c.ask(check(o + " control: " + objective))), "T") << g.xml();
            }
        }
    }
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace
