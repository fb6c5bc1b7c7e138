// Learning where the controller's only moves are loops that change nothing or let next to no time
// pass, strategies read back past the goal of the learning that made them, and ties among more
// than two actions, through the real server. The models are in tests/models/learning, each file's
// comment derives the answers asked here; every session runs under a fixed seed.

#include "server_path.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{
using session_e2e::alike_value_of;
using session_e2e::field;
using session_e2e::share_of;
using session_e2e::TempDir;

const std::string small = "--good-runs 10 --total-runs 20 --eval-runs 10 --max-iterations 3";
const char* const every_method[] = {"0", "1", "2", "3", "4", "5"};
/** The methods whose strategies are saved as documents that load back. */
const char* const saved_methods[] = {"1", "3", "4", "5"};

std::string learning_model(const std::string& name) { return session_e2e::folder_model("learning", name); }

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** A learning query that must keep a strategy, and learn without meeting a Zeno run. */
void expect_learned(session_e2e::Session& s, const std::string& query)
{
    const std::string reply = s.check(query);
    EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
    EXPECT_EQ(reply.find("Zeno"), std::string::npos) << query << ": " << reply;
}

/** The share of runs of a probability query that met its goal (the query must answer T). */
double share(session_e2e::Session& s, const std::string& query)
{
    const std::string reply = s.check(query);
    EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
    return share_of(field(reply, "message"));
}

// only_loop.xml (a controllable self-loop that changes nothing, no other edge) and
// only_cycle.xml (a cycle A -> B -> A of controllable edges, no environment edge): waiting is the
// only way to let time pass, and time passing is what reaches the goal x >= 1. Waiting must be a
// choice there even though no edge can open or race while it does: maxPr and minE learn (not
// "Probably Zeno behavior"), and every run under either reaches x >= 1 (maxPr 1). Every method.
TEST(LearningLoops, WhereTheOnlyMovesChangeNothingWaitingIsAChoice)
{
    for (const char* model : {"only_loop.xml", "only_cycle.xml"}) {
        for (const char* method : every_method) {
            SCOPED_TRACE(std::string(model) + ", method " + method);
            session_e2e::Session s(learning_model(model), small + " --learning-method " + method, 1);
            EXPECT_EQ(share(s, "Pr[<=4; 50](<> x >= 1)"), 1.0);
            expect_learned(s, "strategy S = maxPr [<=4] : <> x >= 1");
            expect_learned(s, "strategy T = minE [<=4] : <> x >= 1");
            EXPECT_EQ(share(s, "Pr[<=4; 50](<> x >= 1) under S"), 1.0);
            EXPECT_EQ(share(s, "Pr[<=4; 50](<> x >= 1) under T"), 1.0);
        }
    }
}

// loop_closes_as_edge_opens.xml: A -> A (x <= 2) and A -> B (x > 2), both the controller's. A run
// is asked again as x > 2 opens, a strict bound's margin past 2, where x <= 2 still holds within
// rounding; B is reached only by taking A -> B there. Fault mended: the strategy read the loop's
// guard first, which put x back onto 2, and then missed A -> B: no learning run ever reached B,
// and maxPr and minE (with or without a cost) answered F for every method and both stores. Now
// they learn (T), a run under the maxPr strategy reaches B, and minPr still waits to the bound.
//
// maxE (x) and maxE (the time): among the strategies a run asks, the only one that reaches B takes
// A -> B as it opens, x = 2 (the time is x: 2 as well); a wait there lasts to the bound 8 (nothing
// else can happen: no environment edge, no invariant, no edge left to open) and never reaches B.
// So both learn (T) and every run under them reaches B. Fault mended: the runs that learn never
// took that wait and got on (it fails, and maxE learns from the runs that reach the goal), so it
// was valued as the waits at x = 0 and x = 2 that led on to A -> B: methods 0-3 learn which
// actions the best runs took, and those waits, with 2 still to come, are the best (A -> B has 0);
// method 5 valued waiting at 2.84 against 0. Every method and both stores answered F (method 4
// learned only by a tie). A wait that can only end the run is now judged by that end.
TEST(LearningLoops, AnEdgeThatOpensAsALoopClosesIsAChoice)
{
    for (const char* store : {"0", "1"}) {
        for (const char* method : every_method) {
            SCOPED_TRACE(std::string("--strategy-store ") + store + ", method " + method);
            session_e2e::Session s(learning_model("loop_closes_as_edge_opens.xml"),
                                   small + " --learning-method " + method + " --strategy-store " + store, 1);
            expect_learned(s, "strategy S = maxPr [<=8] : <> P.B");
            EXPECT_GT(share(s, "Pr[<=8; 20](<> P.B) under S"), 0.0);
            expect_learned(s, "strategy T = minE [<=8] : <> P.B");
            expect_learned(s, "strategy C = minE (x) [<=8] : <> P.B");
            expect_learned(s, "strategy N = minPr [<=8] : <> P.B");
            EXPECT_EQ(share(s, "Pr[<=8; 20](<> P.B) under N"), 0.0);
        }
        // Seeds 1-3 against the release server, the first under the sanitizers (e2e::countToRun).
        for (const char* method : every_method) {
            for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
                SCOPED_TRACE(std::string("--strategy-store ") + store + ", method " + method + ", seed " +
                             std::to_string(seed));
                session_e2e::Session s(learning_model("loop_closes_as_edge_opens.xml"),
                                       small + " --learning-method " + method + " --strategy-store " + store, seed);
                expect_learned(s, "strategy M = maxE (x) [<=8] : <> P.B");
                EXPECT_EQ(share(s, "Pr[<=8; 20](<> P.B) under M"), 1.0);
                expect_learned(s, "strategy L = maxE [<=8] : <> P.B");
                EXPECT_EQ(share(s, "Pr[<=8; 20](<> P.B) under L"), 1.0);
            }
        }
        // Method 4 with the default budgets, seeds 1-3: before either mend, waiting at the moment
        // A -> B opens was valued 1e-9 above A -> B (the cost of the wait a strict bound's margin
        // long that led there), the greedy choice took it, and method 4 answered F; values within
        // rounding of each other became the same (the one with more samples, A -> B, taken), and
        // now that wait is no choice there at all.
        for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
            SCOPED_TRACE(std::string("--strategy-store ") + store + ", method 4, seed " + std::to_string(seed));
            session_e2e::Session s(learning_model("loop_closes_as_edge_opens.xml"),
                                   std::string("--learning-method 4 --strategy-store ") + store, seed);
            expect_learned(s, "strategy M = maxE (x) [<=8] : <> P.B");
            EXPECT_EQ(share(s, "Pr[<=8; 20](<> P.B) under M"), 1.0);
            expect_learned(s, "strategy L = maxE [<=8] : <> P.B");
            EXPECT_EQ(share(s, "Pr[<=8; 20](<> P.B) under L"), 1.0);
        }
    }
}

// loop_closes_as_edge_opens.xml, read back: a strategy saved and loaded again judges a wait that
// can only end the run as the learned one does. maxE (x) takes A -> B as it opens (every run
// reaches B, as under the learned strategy); minPr waits there to the bound (no run reaches B),
// which the loaded strategy knows from the document's "avoidsGoal" (read as a strategy that seeks
// its goal, it would leave that wait out and take an edge, and every run would reach B). The
// methods whose strategies are saved.
TEST(LearningLoops, AStrategyReadBackJudgesAWaitThatEndsTheRunAsLearned)
{
    TempDir dir("learning-wait-end");
    const struct
    {
        const char* name;
        const char* learning;
        double share;
        bool avoids;
    } cases[] = {
        {"M", "strategy M = maxE (x) [<=8] : <> P.B", 1.0, false},
        {"N", "strategy N = minPr [<=8] : <> P.B", 0.0, true},
    };
    for (const char* method : saved_methods) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", method " + method);
            const std::string options = small + " --learning-method " + method;
            const std::string path = dir.file(std::string(c.name) + method + ".json");
            const std::string query = std::string("Pr[<=8; 20](<> P.B) under ") + c.name;
            {
                session_e2e::Session s(learning_model("loop_closes_as_edge_opens.xml"), options, 1);
                expect_learned(s, c.learning);
                EXPECT_EQ(share(s, query), c.share);
                ASSERT_EQ(field(s.check("saveStrategy(\"" + path + "\", " + c.name + ")"), "status"), "T");
            }
            EXPECT_EQ(file_text(path).find("\"avoidsGoal\":true") != std::string::npos, c.avoids);
            session_e2e::Session s(learning_model("loop_closes_as_edge_opens.xml"), options, 1);
            const std::string loaded =
                s.check(std::string("strategy ") + c.name + " = loadStrategy(\"" + path + "\")");
            ASSERT_EQ(field(loaded, "status"), "T") << loaded;
            EXPECT_EQ(share(s, query), c.share);
        }
    }
}

// wait_past_bound.xml: A (x <= 10) with a controllable edge to G from x = 1 and nothing else. A
// minPr strategy keeps G away by waiting at x = 1 until the invariant ends the wait at x = 10,
// past the bound 2, although nothing can open or race while it waits: no run under it reaches G
// by time 2. Every method, with the default budgets (with the small ones method 1 can keep a
// strategy learned from too few runs to have met the choice at x = 1 in a run that avoided G).
TEST(LearningLoops, AMinPrStrategyWaitsOutTheBound)
{
    for (const char* method : every_method) {
        SCOPED_TRACE(std::string("method ") + method);
        session_e2e::Session s(learning_model("wait_past_bound.xml"), std::string("--learning-method ") + method, 1);
        expect_learned(s, "strategy N = minPr [<=2] : <> P.G");
        EXPECT_EQ(share(s, "Pr[<=2; 50](<> P.G) under N"), 0.0);
    }
}

// strict_loop.xml: a controllable loop guarded x > 0 that resets x opens a strict bound's margin
// after every reset; taken each time it opens, it goes round for ever in time that adds up to next
// to nothing. Learning must not go round it for ever: minE and maxPr learn (not "Probably Zeno
// behavior"), runs under either reach G by time 12 in practically every run (the file derives
// all but e^-10 of the runs), and runs under them are no Zeno runs. Every method with small
// budgets; methods 0 and 4 with the default budgets as well.
TEST(LearningLoops, ALoopWhoseTimeAddsUpToNothingIsNoProgress)
{
    struct Budget
    {
        const char* options;
        const char* method;
    };
    std::vector<Budget> budgets;
    for (const char* method : every_method)
        budgets.push_back({small.c_str(), method});
    budgets.push_back({"", "0"});
    budgets.push_back({"", "4"});
    for (const Budget& b : budgets) {
        SCOPED_TRACE(std::string("method ") + b.method + (*b.options == '\0' ? " (default budgets)" : ""));
        session_e2e::Session s(learning_model("strict_loop.xml"),
                               std::string(b.options) + " --learning-method " + b.method, 1);
        expect_learned(s, "strategy LM = minE [<=12] : <> P.G");
        expect_learned(s, "strategy LP = maxPr [<=12] : <> P.G");
        for (const char* query : {"Pr[<=12; 50](<> P.G) under LM", "Pr[<=12; 50](<> P.G) under LP"})
            EXPECT_GE(share(s, query), 0.95) << query;
        const std::string runs = s.check("simulate [<=12; 5] {P.G, x} under LM");
        EXPECT_EQ(field(runs, "status"), "T") << runs;
        EXPECT_EQ(runs.find("Zeno"), std::string::npos) << runs;
    }
}

// goal_then_loop.xml and goal_counter.xml: past the goal of the learning query the learned
// strategy lets go of the run. Its document names that goal, so the strategy read back lets go
// there too and answers as the learned one: under the same name and seed the same runs, the same
// reply (goal_then_loop: max x is 4, where deciding past the goal went round B -> A -> B at x = 0
// for ever; goal_counter: max c is 1, where deciding past the goal took Goal -> Start half the
// time, mean 2). A document written before goals were kept (no "goal") still loads, and its
// strategy decides on past the goal. Methods 1, 3, 4 and 5 save their strategies.
TEST(LearningLoops, AStrategyReadBackLetsGoAtTheGoalOfItsLearning)
{
    const struct
    {
        const char* model;
        const char* learning;
        const char* query;
        double value;
    } cases[] = {
        {"goal_then_loop.xml", "strategy S = minE [<=4] : <> P.B", "E[<=4; 200](max: x) under S", 4.0},
        {"goal_counter.xml", "strategy S = minE(c) [<=10] : <> P.Goal", "E[<=10; 2000](max: c) under S", 1.0},
    };
    TempDir dir("learning-loops");
    for (const auto& c : cases) {
        for (const char* method : saved_methods) {
            SCOPED_TRACE(std::string(c.model) + ", method " + method);
            const std::string options = small + " --learning-method " + method;
            const std::string path = dir.file(std::string(c.model) + method + ".json");
            std::string learnedReply;
            {
                session_e2e::Session s(learning_model(c.model), options, 1);
                expect_learned(s, c.learning);
                learnedReply = s.check(c.query);
                ASSERT_EQ(field(learnedReply, "status"), "T") << learnedReply;
                EXPECT_EQ(alike_value_of(learnedReply), c.value) << learnedReply;
                ASSERT_EQ(field(s.check("saveStrategy(\"" + path + "\", S)"), "status"), "T");
            }
            EXPECT_NE(file_text(path).find("\"goal\":"), std::string::npos);
            {
                session_e2e::Session s(learning_model(c.model), options, 1);
                const std::string loaded = s.check("strategy S = loadStrategy(\"" + path + "\")");
                ASSERT_EQ(field(loaded, "status"), "T") << loaded;
                const std::string loadedReply = s.check(c.query);
                EXPECT_EQ(field(loadedReply, "status"), "T") << loadedReply;
                EXPECT_EQ(field(loadedReply, "message"), field(learnedReply, "message"));
                EXPECT_EQ(field(loadedReply, "result"), field(learnedReply, "result"));
            }
        }
    }
}

// goal_counter.xml: a document without "goal" (as earlier versions wrote them) loads, and its
// strategy decides past the goal, as docs/learning.md says: at Goal with x = 0 it knows nothing and
// draws evenly between its two edges, so Goal -> Start is taken half the time and c counts the
// visits: mean max c 2 (2000 runs: within 0.2 of it with odds of a miss below 1e-9).
TEST(LearningLoops, ADocumentWithoutAGoalLoadsAndDecidesPastIt)
{
    TempDir dir("learning-loops-old");
    const std::string path = dir.file("saved.json");
    const std::string old = dir.file("old.json");
    const std::string options = small + " --learning-method 4";
    {
        session_e2e::Session s(learning_model("goal_counter.xml"), options, 1);
        expect_learned(s, "strategy S = minE(c) [<=10] : <> P.Goal");
        ASSERT_EQ(field(s.check("saveStrategy(\"" + path + "\", S)"), "status"), "T");
    }
    std::string text = file_text(path);
    const size_t at = text.find("\"goal\":");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t end = text.find("\"regressors\"", at);
    ASSERT_NE(end, std::string::npos) << text;
    text.erase(at, end - at);
    std::ofstream(old) << text;

    session_e2e::Session s(learning_model("goal_counter.xml"), options, 1);
    const std::string loaded = s.check("strategy S = loadStrategy(\"" + old + "\")");
    ASSERT_EQ(field(loaded, "status"), "T") << loaded;
    const std::string reply = s.check("E[<=10; 2000](max: c) under S");
    ASSERT_EQ(field(reply, "status"), "T") << reply;
    // The runs differ: the result is the mean with its interval ("1.97 ± 0.06").
    EXPECT_NEAR(std::stod(field(reply, "result")), 2.0, 0.2) << reply;
    // Saved again, it writes no goal either: the document it was read from.
    const std::string again = dir.file("again.json");
    ASSERT_EQ(field(s.check("saveStrategy(\"" + again + "\", S)"), "status"), "T");
    EXPECT_EQ(file_text(again), text);

    // A goal the model cannot read (a location it does not have) refuses the file, naming it.
    const std::string foreign = dir.file("foreign.json");
    std::string other = text;
    other.insert(other.find("\"regressors\""), "\"goal\":\"P.Nowhere\",");
    std::ofstream(foreign) << other;
    const std::string refused = s.check("strategy R = loadStrategy(\"" + foreign + "\")");
    EXPECT_EQ(field(refused, "status"), "E") << refused;
    EXPECT_NE(refused.find("names the goal \\\"P.Nowhere\\\", which the model cannot read"), std::string::npos)
        << refused;
    // The model is as it was: a query over it still answers.
    EXPECT_EQ(field(s.check("E[<=10; 20](max: c) under S"), "status"), "T");
}

// three_goals.xml: three edges of equal value 1 with different counts of samples. The action with
// the most samples is taken in every run, whatever the order of the edges (before the mend a tied
// action with fewer samples that came after the best one joined it, and the runs split between
// two goals), and so by the strategy read back from its document. Methods 4 and 5 keep the counts.
TEST(LearningLoops, AmongThreeEqualValuesTheMostSamplesWin)
{
    TempDir dir("learning-ties");
    const char* const goals[] = {"P.G1", "P.G2", "P.G3"};
    for (const char* method : {"4", "5"}) {
        for (long seed : {1L, 2L, 3L}) {
            SCOPED_TRACE(std::string("method ") + method + ", seed " + std::to_string(seed));
            const std::string options = std::string("--learning-method ") + method;
            const std::string path = dir.file(std::string("s") + method + "-" + std::to_string(seed) + ".json");
            std::string learned[3];
            {
                session_e2e::Session s(learning_model("three_goals.xml"), options, seed);
                expect_learned(s, "strategy S = maxPr [<=10] : <> (P.G1 || P.G2 || P.G3)");
                double total = 0;
                for (int i = 0; i < 3; ++i) {
                    learned[i] = s.check(std::string("Pr[<=10; 100](<> ") + goals[i] + ") under S");
                    const double p = share_of(field(learned[i], "message"));
                    EXPECT_TRUE(p == 0.0 || p == 1.0) << goals[i] << ": " << learned[i];
                    total += p;
                }
                EXPECT_EQ(total, 1.0);
                ASSERT_EQ(field(s.check("saveStrategy(\"" + path + "\", S)"), "status"), "T");
            }
            session_e2e::Session s(learning_model("three_goals.xml"), options, seed);
            const std::string loaded = s.check("strategy S = loadStrategy(\"" + path + "\")");
            ASSERT_EQ(field(loaded, "status"), "T") << loaded;
            for (int i = 0; i < 3; ++i) {
                const std::string reply = s.check(std::string("Pr[<=10; 100](<> ") + goals[i] + ") under S");
                EXPECT_EQ(field(reply, "message"), field(learned[i], "message")) << goals[i];
            }
        }
    }
}

}  // namespace
