// What learned strategies choose where learning taught them nothing, through the real server:
// past the goal of the learning query (no learning run goes there), and where two actions are
// worth the same; where a controllable edge is open at every moment (waiting stays a choice);
// and that a strategy saved and loaded again decides as the learned one did (same name and seed: the same runs). The models
// are in tests/models/learning, each file's comment derives the answers asked here; every
// session runs under a fixed seed with small learning budgets.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using session_e2e::field;
using session_e2e::share_of;
using session_e2e::TempDir;

const std::string small = "--good-runs 10 --total-runs 20 --eval-runs 10 --max-iterations 3";

std::string learning_model(const std::string& name) { return session_e2e::folder_model("learning", name); }

// goal_then_loop.xml: past B (the goal, reached at time 0) learning decided nothing. Runs under
// the strategy that go on past the goal must go on as the model's race lets them (they stay in
// B, x reaches the bound 4), not take B -> A and A -> B at x = 0 for ever ("Probably Zeno
// behavior"). Every method, and the runs without a strategy alike.
TEST(LearningChoices, PastTheGoalTheModelsRaceDecides)
{
    for (const char* method : {"0", "1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(std::string("method ") + method);
        session_e2e::Session s(learning_model("goal_then_loop.xml"), small + " --learning-method " + method, 1);
        const std::string learned = s.check("strategy LM = minE [<=4] : <> P.B");
        ASSERT_EQ(field(learned, "status"), "T") << learned;
        for (const char* query : {"E[<=4; 20](max: x)", "E[<=4; 20](max: x) under LM"}) {
            const std::string reply = s.check(query);
            EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
            // x grows to the bound in every run: the mean of the maxima is 4 exactly.
            EXPECT_EQ(field(reply, "result").rfind("≈ 4", 0), 0u) << query << ": " << reply;
        }
        const std::string runs = s.check("simulate [<=4; 5] {P.A, x} under LM");
        EXPECT_EQ(field(runs, "status"), "T") << runs;
        EXPECT_EQ(runs.find("Zeno"), std::string::npos) << runs;
        // The learned strategy still decides before the goal: B at once.
        const std::string atOnce = s.check("Pr[<=1; 50](<> P.B && x <= 0) under LM");
        EXPECT_EQ(share_of(field(atOnce, "message")), 1.0) << atOnce;
    }
}

// equal_goals.xml: both edges out of Start reach a goal, so their learned values tie; the
// learned strategy takes the one with more samples every time, and the strategy loaded from
// its document must take the same one: the same query under the same seed answers the same
// runs. Methods 1, 3, 4 and 5 save their strategies.
TEST(LearningChoices, ASavedStrategyLoadsBackIntoTheSameDecisions)
{
    TempDir dir("learning-choices");
    for (const char* method : {"1", "3", "4", "5"}) {
        SCOPED_TRACE(std::string("method ") + method);
        const std::string options = "--learning-method " + std::string(method);
        const std::string path = dir.file(std::string("s") + method + ".json");
        const std::string query = "Pr[<=10; 200](<> P.G1) under S";
        std::string learnedReply;
        {
            session_e2e::Session s(learning_model("equal_goals.xml"), options, 1);
            const std::string learned = s.check("strategy S = maxPr [<=10] : <> (P.G1 || P.G2)");
            ASSERT_EQ(field(learned, "status"), "T") << learned;
            learnedReply = s.check(query);
            // Methods 4 and 5 count the samples behind each value: the one with more wins every
            // run. Methods 1 and 3 weigh the edges by the best runs' counts, which may tie too:
            // then both draw evenly, from the same generator.
            const double share = share_of(field(learnedReply, "message"));
            if (std::string(method) == "4" || std::string(method) == "5") {
                EXPECT_TRUE(share == 0.0 || share == 1.0) << learnedReply;
            }
            ASSERT_EQ(field(s.check("saveStrategy(\"" + path + "\", S)"), "status"), "T");
        }
        session_e2e::Session s(learning_model("equal_goals.xml"), options, 1);
        const std::string loaded = s.check("strategy S = loadStrategy(\"" + path + "\")");
        ASSERT_EQ(field(loaded, "status"), "T") << loaded;
        const std::string loadedReply = s.check(query);
        EXPECT_EQ(field(loadedReply, "message"), field(learnedReply, "message"));
        EXPECT_EQ(field(loadedReply, "result"), field(learnedReply, "result"));
    }
}

// open_loop.xml: the controllable self-loop in A is open at every moment and changes nothing;
// only waiting lets x reach 1, where the environment's edge to G opens. Learning must offer
// waiting beside the loop and must not value the zero-time loop as progress: minE and maxPr
// both learn (not "Probably Zeno behavior"), and runs under either reach G by time 10 in
// practically every run (the file derives 1 - e^-9 per run). Every method.
TEST(LearningChoices, AnEdgeOpenAtEveryMomentLeavesWaitingAChoice)
{
    for (const char* method : {"0", "1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(std::string("method ") + method);
        session_e2e::Session s(learning_model("open_loop.xml"), small + " --learning-method " + method, 1);
        const std::string plain = s.check("Pr[<=10](<> P.G)");
        EXPECT_GE(share_of(field(plain, "message")), 0.95) << plain;
        for (const char* learning : {"strategy LM = minE [<=10] : <> P.G", "strategy LP = maxPr [<=10] : <> P.G"}) {
            const std::string learned = s.check(learning);
            EXPECT_EQ(field(learned, "status"), "T") << learning << ": " << learned;
            EXPECT_EQ(learned.find("Zeno"), std::string::npos) << learning << ": " << learned;
        }
        for (const char* query : {"Pr[<=10](<> P.G) under LM", "Pr[<=10](<> P.G) under LP"}) {
            const std::string reply = s.check(query);
            EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
            EXPECT_GE(share_of(field(reply, "message")), 0.95) << query << ": " << reply;
        }
    }
}

}  // namespace
