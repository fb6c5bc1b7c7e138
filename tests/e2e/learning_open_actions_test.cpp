// Learning where a state is worth only what is open when a run comes to it, where time stops on
// another process's invariant beside a controller's move that nothing forces, and the goals the
// probability objectives accept, through the real server. The models are in
// tests/models/learning, each file's comment derives the optima asked here.
//
// Statistical checks: a strategy counts as optimal when the estimate lies within half the gap
// between the optimum and the nearest other choice the model offers; the run counts keep four
// standard errors within that half (worst case p = 1/2 for the probabilities).

#include "server_path.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using session_e2e::field;
using session_e2e::share_of;

std::string learning_model(const std::string& name) { return session_e2e::folder_model("learning", name); }

/** The estimate of a reply: the share of a "(k/n runs)" probability, or the mean of an
 * expected value ("E 5.1 ± ..." or "≈ 10"). */
double estimate(const std::string& reply)
{
    const std::string message = field(reply, "message");
    const double share = share_of(message);
    if (share >= 0)
        return share;
    const std::string result = field(reply, "result");
    double value = -1;
    const size_t digits = result.find_first_of("0123456789-");
    if (digits != std::string::npos)
        std::sscanf(result.c_str() + digits, "%lf", &value);
    return value;
}

/** The query learns a strategy (status T) and the estimate under it lies within `half` of the
 * optimum. */
void expect_optimum(session_e2e::Session& s, const std::string& learn, const std::string& under, double optimum,
                    double half)
{
    const std::string learned = s.check(learn);
    ASSERT_EQ(field(learned, "status"), "T") << learn << ": " << learned;
    const std::string reply = s.check(under);
    ASSERT_EQ(field(reply, "status"), "T") << under << ": " << reply;
    EXPECT_NEAR(estimate(reply), optimum, half) << learn << " / " << under << ": " << reply;
}

const char* const every_method[] = {"0", "1", "2", "3", "4", "5"};

}  // namespace

// open_at_arrival.xml: Start goes to N (an even draw) or to R, where the late edge opens only at
// x = 6. minPr of Goal, maxPr of Fail and maxE(c) are 1/2, 1/2 and 5 through N; through R 2/3,
// 1/3 and 10/3 (half-gaps 1/12, 1/12 and 5/6). 900 runs: the standard error of a probability is
// at most 1/60, four of them 1/15 < 1/12; of c (0 or 10) at most 5/30, four 2/3 < 5/6. Fault
// mended: the trainer gave the list of actions open at each step only to Q-learning, and the
// model learner valued R by every action it ever sampled there, the late edge too: method 5 went
// to R in every seed (2/3, 1/3, 10/3). Methods 4 and 5, seeds 1-3 against the release server.
TEST(LearningOpenActions, AStateIsWorthTheActionsOpenOnArrival)
{
    for (const char* method : {"4", "5"}) {
        for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
            SCOPED_TRACE(std::string("method ") + method + ", seed " + std::to_string(seed));
            session_e2e::Session s(learning_model("open_at_arrival.xml"), std::string("--learning-method ") + method,
                                   seed);
            expect_optimum(s, "strategy S = minPr [<=1000] : <> P.Goal", "Pr[<=1000; 900](<> P.Goal) under S", 0.5,
                           1.0 / 12);
            expect_optimum(s, "strategy T = maxPr [<=1000] : <> P.Fail", "Pr[<=1000; 900](<> P.Fail) under T", 0.5,
                           1.0 / 12);
            expect_optimum(s, "strategy C = maxE(c) [<=1000] : <> P.Goal || P.Fail",
                           "E[<=1000; 900](max: c) under C", 5, 5.0 / 6);
        }
    }
}

// loop_before_late.xml: R's loop (x >= 3, resets x) comes back to R at x = 0, where the late edge
// (x >= 4) is closed. minPr of Goal is 4/5 (wait, then late at x = 4); the nearest other choice,
// one round of the loop first, gives 0.88 (half-gap 0.04); maxPr of Fail is 1/5 against 0.12.
// 2500 runs: four standard errors of p near 4/5 are 4 x 0.008 = 0.032 < 0.04. Fault mended:
// method 5 valued the loop by the late edge and looped for ever (0.995; maxPr answered F).
// Methods 1, 4 and 5, seeds 1-3 against the release server.
TEST(LearningOpenActions, ALoopBackToAStateIsWorthWhatIsOpenThere)
{
    for (const char* method : {"1", "4", "5"}) {
        for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
            SCOPED_TRACE(std::string("method ") + method + ", seed " + std::to_string(seed));
            session_e2e::Session s(learning_model("loop_before_late.xml"), std::string("--learning-method ") + method,
                                   seed);
            expect_optimum(s, "strategy S = minPr [<=1000] : <> P.Goal", "Pr[<=1000; 2500](<> P.Goal) under S", 0.8,
                           0.04);
            expect_optimum(s, "strategy T = maxPr [<=1000] : <> P.Fail", "Pr[<=1000; 2500](<> P.Fail) under T", 0.2,
                           0.04);
        }
    }
}

// other_process_invariant.xml: Q's invariant stops time at every whole time unit until Q's own
// loop is taken; P's late edge (c = 5) is not forced there. maxE(c) is 10 (wait for the
// environment's edge, which comes by x = 4) and maxPr of Goal 1; a run that takes P's edge as
// forced races Q's loop and gets 95/12 and 7/12. Every run under an optimal strategy gets 10
// (and Goal), so the estimates are exact. Fault mended: the runs under a learned strategy offered
// no wait where time stopped, whoever's invariant stopped it: 7.86-7.93 for every method.
TEST(LearningOpenActions, AMoveNothingForcesDoesNotRaceAnotherProcesssForcedMove)
{
    for (const char* method : every_method) {
        SCOPED_TRACE(std::string("method ") + method);
        session_e2e::Session s(learning_model("other_process_invariant.xml"), std::string("--learning-method ") + method,
                               1);
        expect_optimum(s, "strategy S = maxE(c) [<=10] : <> P.Goal || P.Late", "E[<=10; 200](max: c) under S", 10, 0);
        expect_optimum(s, "strategy T = maxPr [<=10] : <> P.Goal", "Pr[<=10; 200](<> P.Goal) under T", 1, 0);
    }
}

// beside_other_loop.xml: P chooses among waits and moves while Q's controllable loop (y > 0,
// resets y) changes nothing of P. minPr of Goal is 1/15 (wait at N0, then late at x = 2 in N2);
// the nearest other choice, moving at once at N0, gives 1/5 (half-gap 1/15). 900 runs: four
// standard errors of p near 1/5 are 4 x 0.0133 = 0.053 < 1/15. Fault mended: after each round of
// Q's loop the run is asked again a strict bound's margin later, at the same moment and in the
// same state, and the learners left the wait the run had taken there out of that state's value,
// as if it were a move the run would not take again: a wait was worth only the edges open beside
// it (the late edge at N0, worth 1 to a minimiser), N0's wait rose above the move at once, and
// method 4 moved at once (1/5) under seed 2 of the release server. Methods 0-2, 4 and 5, seeds
// 1-3. Method 3 does not read the point: in N2 it cannot tell the wait at x = 0 from the late
// move at x = 2, and answers 1/3 with Q as without it.
TEST(LearningOpenActions, AnotherProcesssLoopChangesNothingOfWhatAChoiceIsWorth)
{
    for (const char* method : {"0", "1", "2", "4", "5"}) {
        for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
            SCOPED_TRACE(std::string("method ") + method + ", seed " + std::to_string(seed));
            session_e2e::Session s(learning_model("beside_other_loop.xml"), std::string("--learning-method ") + method,
                                   seed);
            expect_optimum(s, "strategy S = minPr [<=150] : <> P.Goal", "Pr[<=150; 900](<> P.Goal) under S",
                           1.0 / 15, 1.0 / 15);
        }
    }
}

// Every state predicate `Pr[<=T](<> g)` accepts is a goal of every learning objective. Fault
// mended: minPr and maxPr compiled their goal a second time as a value (their price), and two
// clock comparisons under || do not compile as one: "$Cannot_build_expression" at the goal.
TEST(LearningOpenActions, EveryGoalOfPrIsAGoalOfEveryObjective)
{
    const char* const goals[] = {
        "x >= 2 || x >= 3",      "x >= 2 && x <= 3",      "!(x < 2)",
        "P.R && x >= 1",         "P.Goal || x > 6",         "x - 1 >= 1 || c == 10", "(x >= 2 || x >= 3) && c == 0",
        "P.Goal imply x >= 0",   "P.Goal",                  "c == 10",
    };
    const char* const objectives[] = {"minPr", "maxPr", "minE", "maxE(c)"};
    session_e2e::Session s(learning_model("open_at_arrival.xml"),
                           "--good-runs 10 --total-runs 20 --eval-runs 10 --max-iterations 2", 1);
    for (const char* goal : goals) {
        const std::string pr = s.check(std::string("Pr[<=10; 20](<> ") + goal + ")");
        ASSERT_EQ(field(pr, "status"), "T") << goal << ": " << pr;
        for (const char* objective : objectives) {
            const std::string query = std::string("strategy S = ") + objective + " [<=10] : <> " + goal;
            const std::string reply = s.check(query);
            const std::string status = field(reply, "status");
            EXPECT_TRUE(status == "T" || status == "F") << query << ": " << reply;
        }
    }
}

// loops_before_clock_goal.xml: the goal P.L1 && x >= 3 reads a clock, but while P waits in L0 time
// passing cannot make it hold, and nothing else ends that wait: it lasts to the bound, the goal
// unmet, and is judged so (a strategy that seeks its goal does not take it while a move is
// left). minE learns (go to L1 and wait: the goal holds at time 3) and every run under the
// strategy meets the goal. Fault mended: a goal that reads a clock made every wait count as one
// that may meet it, the wait in L0 was valued by the waits in L1 that did, and method 4 answered
// F ("no evaluated strategy ever reached", 18000 runs) where the model's own runs meet the goal
// 0.88 of the time. Every method, seed 1.
TEST(LearningOpenActions, AWaitThatCannotMeetAClockGoalHereEndsTheRun)
{
    for (const char* method : every_method) {
        SCOPED_TRACE(std::string("method ") + method);
        session_e2e::Session s(learning_model("loops_before_clock_goal.xml"), std::string("--learning-method ") + method,
                               1);
        expect_optimum(s, "strategy LM = minE [<=16] : <> P.L1 && x >= 3", "Pr[<=16; 200](<> P.L1 && x >= 3) under LM",
                       1, 0);
    }
}
