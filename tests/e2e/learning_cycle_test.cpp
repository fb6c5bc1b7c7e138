// Learning where the controller's own edges make a cycle at one moment, through the real server:
// going round changes nothing but locations (the run is back in the state it left, no time has
// passed), so it is no progress, and going round for ever is a Zeno run. The models are in
// tests/models/learning, each file's comment derives the answers asked here; every session runs
// under a fixed seed with small learning budgets.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using session_e2e::field;
using session_e2e::share_of;

const std::string small = "--good-runs 10 --total-runs 20 --eval-runs 10 --max-iterations 3";

std::string learning_model(const std::string& name) { return session_e2e::folder_model("learning", name); }

// Each model's file derives: the model's own runs let time pass (no Zeno run); under any
// strategy that lets time pass G comes by time 10 in all but at most e^-7 of the runs (so 5% or
// more misses among the runs of a query has odds below 1e-6); after G nothing bounds x, so every
// run to time 10 ends at x = 10 and E[<=10; 20](max: x) is 10 exactly. Learning must not go
// round the cycle for ever: minE and maxPr learn (not "Probably Zeno behavior"), the runs under
// either reach G by 10 in practically every run, and none is held short of the bound. Every
// method.
TEST(LearningCycle, AZeroTimeCycleOfTheControllersEdgesIsNoProgress)
{
    const struct
    {
        const char* model;
        const char* shape;
    } cases[] = {
        {"learning_cycle.xml", "A -> B -> A"},
        {"cycle_three.xml", "A -> B -> C -> A"},
        {"cycle_committed.xml", "A -> C -> A through a committed C"},
        {"cycle_other_clock.xml", "A -> B -> A on a guard of a clock another process resets"},
    };
    for (const auto& c : cases) {
        for (const char* method : {"0", "1", "2", "3", "4", "5"}) {
            SCOPED_TRACE(std::string(c.model) + " (" + c.shape + "), method " + method);
            session_e2e::Session s(learning_model(c.model), small + " --learning-method " + method, 1);
            const std::string plain = s.check("Pr[<=10](<> P.G)");
            EXPECT_EQ(field(plain, "status"), "T") << plain;
            EXPECT_EQ(plain.find("Zeno"), std::string::npos) << plain;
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
            for (const char* query : {"E[<=10; 20](max: x) under LM", "E[<=10; 20](max: x) under LP"}) {
                const std::string reply = s.check(query);
                EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
                EXPECT_EQ(field(reply, "result").rfind("≈ 10", 0), 0u) << query << ": " << reply;
            }
            const std::string runs = s.check("simulate [<=10; 5] {P.G, x} under LM");
            EXPECT_EQ(field(runs, "status"), "T") << runs;
            EXPECT_EQ(runs.find("Zeno"), std::string::npos) << runs;
        }
    }
}

}  // namespace
