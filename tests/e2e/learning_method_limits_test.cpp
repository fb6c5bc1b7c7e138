// Shapes of models where one learning method or another went astray: what each method must learn
// there, through the real server. The models are in tests/models/learning, each file's comment
// derives the answers asked here; every session runs under a fixed seed.

#include "session_client.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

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
            for (long seed : {1L, 2L, 3L}) {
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
        for (long seed : {1L, 2L, 3L}) {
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

}  // namespace
