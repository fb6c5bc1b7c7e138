// Shapes of models where one learning method or another went astray: what each method must learn
// there, through the real server. The models are in tests/models/learning, each file's comment
// derives the answers asked here; every session runs under a fixed seed. The seeds of each case
// run in full against a server without the sanitizers, the first seed alone against the sanitized
// one (e2e::countToRun).

#include "session_client.h"
#include "server_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

namespace
{
using session_e2e::field;
using session_e2e::share_of;

const char* const every_method[] = {"0", "1", "2", "3", "4", "5"};

std::string learning_model(const std::string& name) { return session_e2e::folder_model("learning", name); }

/** The share of runs of a probability query that met its goal (the query must answer T). */
double share(session_e2e::Session& s, const std::string& query)
{
    const std::string reply = s.check(query);
    EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
    return share_of(field(reply, "message"));
}

/** The mean of an expected-value query ("m ± ..." or "≈ m" for runs all alike). */
double mean(session_e2e::Session& s, const std::string& query)
{
    const std::string reply = s.check(query);
    EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
    std::string result = field(reply, "result");
    const std::string alike = "\xE2\x89\x88 ";
    if (result.rfind(alike, 0) == 0)
        result = result.substr(alike.size());
    try {
        return std::stod(result);
    } catch (const std::exception&) {
        ADD_FAILURE() << query << ": " << reply;
        return -1;
    }
}

/** A model, the learning query and the question asked under its strategy, with the answers. */
struct LearnCase
{
    const char* model;
    const char* learn;
    const char* ask;
    double optimum;      ///< by hand
    double alternative;  ///< by hand: the value of the move a method that misses may keep
    double slack;        ///< of the estimate
};

/** Learns with `learn` (it must answer T) in a session of the model under the options and seed,
 * and answers what `ask` gives under the strategy: the share of a "Pr" query, else the mean of
 * an "E" query. NaN when learning kept no strategy. */
double learned_value(const std::string& model, const std::string& options, long seed, const std::string& learn,
                     const std::string& ask)
{
    session_e2e::Session s(model, options, seed);
    const std::string learned = s.check(learn);
    EXPECT_EQ(field(learned, "status"), "T") << learned;
    if (field(learned, "status") != "T")
        return std::nan("");
    return ask.rfind("Pr", 0) == 0 ? share(s, ask) : mean(s, ask);
}

// loop_at_choice.xml: in Start the controller may move at once (Goal 2/3), wait for the
// environment's edge to Goal (1), or wait and take a late edge (5/6); a controllable self-loop
// there changes nothing. minPr is 2/3, moving at once. The loop must not make waiting look
// better than it is: a learner that values the loop through its own value (it leads back to
// Start) drives it to 0, and every wait that ends at a later decision in Start inherits that 0.
// Every method, with the default features and with the location alone (no point: the learners
// then cannot tell one moment from another), seeds 1-3, the default budgets. Of 400 runs under a
// strategy that moves at once, more than 300 reach Goal with odds below 1e-4; a strategy that
// waits gives 5/6 or 1.
TEST(LearningMethodLimits, ASelfLoopDoesNotMakeWaitingLookBetter)
{
    const std::string model = learning_model("loop_at_choice.xml");
    for (const char* features : {"", "{P.location} -> {} "}) {
        for (const char* method : every_method) {
            for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
                SCOPED_TRACE(std::string(features) + "method " + method + ", seed " + std::to_string(seed));
                session_e2e::Session s(model, std::string("--learning-method ") + method, seed);
                const std::string learned = s.check(std::string("strategy S = minPr [<=10] ") + features + ": <> P.Goal");
                ASSERT_EQ(field(learned, "status"), "T") << learned;
                const double goal = share(s, "Pr[<=10; 400](<> P.Goal) under S");
                EXPECT_GT(goal, 0.55);
                EXPECT_LT(goal, 0.75);
            }
        }
    }
}

// mean_two_moves.xml: at Start move to Goal for c = 9 or to B, where the environment gives
// c = 4 or leads to Mid (1/2 each), and in Mid move for c = 20 or c = 0. maxE(c) is 12 (B,
// then 20). Methods 1, 4 and 5 learn it; methods 0, 2 and 3 learn from the better half of the
// runs, and while Mid is drawn evenly only one run through B in four lies above 9, so they can
// keep the move at Start (9). No method may answer outside [9, 12] beyond the noise: 4 standard
// errors of 1000 runs of c in [0, 20] stay below 0.64. Seeds 1-3, the default budgets.
TEST(LearningMethodLimits, TwoMovesWithTheEnvironmentsDrawBetween)
{
    const std::string model = learning_model("mean_two_moves.xml");
    const double slack = 0.64;
    for (const char* method : every_method) {
        const bool byValue = std::string("145").find(method) != std::string::npos;
        for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
            SCOPED_TRACE(std::string("method ") + method + ", seed " + std::to_string(seed));
            session_e2e::Session s(model, std::string("--learning-method ") + method, seed);
            const std::string learned = s.check("strategy S = maxE(c) [<=10] : <> P.Goal");
            ASSERT_EQ(field(learned, "status"), "T") << learned;
            const double c = mean(s, "E[<=10; 1000](max: c) under S");
            EXPECT_LT(c, 12 + slack);
            EXPECT_GT(c, (byValue ? 12 : 9) - slack);
        }
    }
}

// Shapes found by the survey of generated decision trees (src/learning/miss_survey_test.cpp):
// one move whose outcome pays only in the mean, and moves to a later choice of the controller's
// own with nothing drawn between. Each file's comment derives the optimum and the value of the
// alternative that methods 0-3 may keep instead. Every method answers between the two (within
// the estimate's slack: four standard errors of its runs, none for the models without a draw,
// whose runs are all alike); methods 4 and 5, which value each action by the mean of the runs
// that took it, reach the optimum. Seeds 1-2, the default budgets.
TEST(LearningMethodLimits, ShapesFoundByTheSurvey)
{
    const LearnCase cases[] = {
        // R pays 0 (3 in 4) or 60: mean 15, standard deviation 26, 1000 runs.
        {"mean_one_gamble.xml", "strategy S = maxE(c) [<=10] : <> P.Goal", "E[<=10; 1000](max: c) under S", 15, 9,
         3.3},
        {"two_moves_three_edges.xml", "strategy S = maxE(c) [<=10] : <> P.Goal", "E[<=10; 1000](max: c) under S", 20,
         9, 0.01},
        {"moves_in_a_row.xml", "strategy S = minE(c) [<=10] : <> P.Goal", "E[<=10; 1000](max: c) under S", 14, 15,
         0.01},
        // Pr of 400 runs: 3/5 has a standard error of 0.0245.
        {"later_choice_or_gamble.xml", "strategy S = maxPr [<=10] : <> P.Goal", "Pr[<=10; 400](<> P.Goal) under S",
         1, 0.6, 0.1},
    };
    for (const auto& c : cases) {
        const std::string model = learning_model(c.model);
        const double low = std::min(c.optimum, c.alternative) - c.slack;
        const double high = std::max(c.optimum, c.alternative) + c.slack;
        for (const char* method : every_method) {
            const bool byValue = std::string("45").find(method) != std::string::npos;
            for (long seed = 1; seed <= e2e::countToRun(2); ++seed) {
                SCOPED_TRACE(std::string(c.model) + ", method " + method + ", seed " + std::to_string(seed));
                const double value =
                    learned_value(model, std::string("--learning-method ") + method, seed, c.learn, c.ask);
                EXPECT_GE(value, low);
                EXPECT_LE(value, high);
                if (byValue) {
                    EXPECT_NEAR(value, c.optimum, c.slack);
                }
            }
        }
    }
}

// A cycle of the controller's own moves that comes back at another point: a self-loop that
// resets x (loop_back_reset.xml), the same as a cycle of two moves over an urgent location
// (cycle_back_reset.xml), and the self-loop in cost form (loop_back_cost.xml). Each file derives
// the optimum: minPr 1/2 (N4 at once) against 3/4 through R; minE(c) 10 (Goal at once)
// against 20 through R. A learner that values the return through the state's own value, the
// cycle included, drives the cycle to 0 and takes R. Method 5 (the model learner), seeds 1-3,
// with a larger budget than the default, where that happened in 2 or 3 of the 3 seeds per model.
// Pr of 400 runs at 1/2 has a standard error of 0.025, at 3/4 of 0.022: a bound of 0.62
// separates them by more than four of either. c is 10 in every run of the optimum, 20 or 30
// in every run through R.
TEST(LearningMethodLimits, ACycleBackAtAnotherPointIsWorthTheOtherChoicesOfItsStart)
{
    const LearnCase cases[] = {
        {"loop_back_reset.xml", "strategy S = minPr [<=1000] : <> P.Goal", "Pr[<=1000; 400](<> P.Goal) under S", 0.5,
         0.75, 0.12},
        {"cycle_back_reset.xml", "strategy S = minPr [<=1000] : <> P.Goal", "Pr[<=1000; 400](<> P.Goal) under S",
         0.5, 0.75, 0.12},
        {"loop_back_cost.xml", "strategy S = minE(c) [<=1000] : <> P.Goal", "E[<=1000; 200](max: c) under S", 10, 20,
         0.01},
    };
    for (const auto& c : cases) {
        for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
            SCOPED_TRACE(std::string(c.model) + ", seed " + std::to_string(seed));
            EXPECT_NEAR(learned_value(learning_model(c.model), "--good-runs 800 --total-runs 2000 --learning-method 5",
                                      seed, c.learn, c.ask),
                        c.optimum, c.slack);
        }
    }
}

// Two loops beside the moves that reach the goal, where every run under the optimum reaches it
// (methods 4 and 5):
// - variable_loop.xml: in L the controller may loop while i < 2 (i++), go to Goal once i == 2,
//   or take a draw (Goal 3 times in 5 with i == 0, 1 in 2 with i == 1). maxPr [<=2] is 1: the
//   loop twice, then Goal. The loop leads to another state each time, so it is progress, valued
//   through everything the next state offers, the loop too; left out there as if it came back,
//   the loop is worth the later draw's 1/2, and the strategy takes the draw at once (3/5; a model
//   learner that valued every edge so answered 0.54-0.64 in 4 of seeds 1-6). Seeds 1-6.
// - other_process_loop.xml: P's move A -> B beside Q's controllable loop, guarded y > 0, that
//   resets y. Every run that takes A -> B reaches P.B && x > 2 by time 8; a strategy that waits
//   for the loop to open and takes it, again and again, comes back to A at the same moment each
//   time and never moves. minE learns (where methods 4 and 5 answered F: no evaluation run
//   reached the goal). Seeds 1-3.
TEST(LearningMethodLimits, LoopsBesideTheMovesThatCountDoNotKeepTheGoalAway)
{
    const struct
    {
        const char* model;
        const char* learn;
        const char* ask;
        long seeds;
    } cases[] = {
        {"variable_loop.xml", "strategy S = maxPr [<=2] : <> P.Goal", "Pr[<=2; 400](<> P.Goal) under S", 6},
        {"other_process_loop.xml", "strategy S = minE [<=8] : <> P.B && x > 2",
         "Pr[<=8; 100](<> P.B && x > 2) under S", 3},
    };
    for (const auto& c : cases) {
        for (const char* method : {"4", "5"}) {
            for (long seed = 1; seed <= e2e::countToRun(c.seeds); ++seed) {
                SCOPED_TRACE(std::string(c.model) + ", method " + method + ", seed " + std::to_string(seed));
                EXPECT_EQ(learned_value(learning_model(c.model), std::string("--learning-method ") + method, seed,
                                        c.learn, c.ask),
                          1.0);
            }
        }
    }
}

// race_first_moment.xml: in Start the controller may go to A at once (x <= 0; then a fair draw,
// then the controller's Goal: 1/2), to B2 late (x >= 6: 7/15), or wait for the environment's edges
// from x = 5 (2/5). maxPr [<=1000] is 1/2: A at once. A move open only at the first moment is
// learned from the decisions at x = 0 alone. Method 5 takes A in every one of seeds 1-10 (release
// build, seeds 1-100: 99; seed 94 took B2 late). Method 4 values each action by a moving average
// of its newest samples and, once half a reset's runs are in, trains greedily: an action whose
// value fell behind is not tried again, and A's samples (0 or 1 by the draw) put it behind after
// a few misses in a row. It takes A in 7 of seeds 1-10 (release build, seeds 1-100: A in 88, B2
// late in 10, waiting in 2; seeds 1, 4 and 6 miss here): of the seeds run, method 5 misses A in
// none, method 4 in 3 at most. Every strategy makes one choice: a run under it goes to A in every run or in none.
// Default budgets.
TEST(LearningMethodLimits, AMoveOpenOnlyAtTheFirstMomentAtARaceNode)
{
    const std::string model = learning_model("race_first_moment.xml");
    const long seeds = e2e::countToRun(10);
    for (const auto& [method, misses] : {std::pair<const char*, long>{"5", 0}, {"4", 3}}) {
        long atOnce = 0;
        for (long seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE(std::string("method ") + method + ", seed " + std::to_string(seed));
            const double a = learned_value(model, std::string("--learning-method ") + method, seed,
                                           "strategy S = maxPr [<=1000] : <> P.Goal", "Pr[<=1000; 50](<> P.A) under S");
            EXPECT_TRUE(a == 0.0 || a == 1.0) << a;
            atOnce += a == 1.0 ? 1 : 0;
        }
        EXPECT_LE(seeds - atOnce, misses) << "method " << method;
    }
}

}  // namespace
