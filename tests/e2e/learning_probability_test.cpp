// Learned probability strategies through the server: on tests/models/learning/
// sure_or_gamble.xml (its comment derives the answers) maxPr must take the sure route and
// minPr the environment's gamble, for every learning method and several seeds (the first
// alone under the sanitizers: e2e::countToRun); a strategy that counted the gamble's successes
// alone would take the gamble for maxPr.

#include "server_path.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace learning_probability_e2e
{
using session_e2e::Client;
using session_e2e::string_request;

using session_e2e::field;

/** The run counts "(k/n runs)" at the start of a probability reply's message; {-1, -1}
 * when there are none. */
std::pair<long, long> run_counts(const std::string& reply)
{
    long k = -1, n = -1;
    if (std::sscanf(field(reply, "message").c_str(), "(%ld/%ld runs)", &k, &n) != 2)
        return {-1, -1};
    return {k, n};
}

TEST(LearnedProbability, MaxPrTakesTheSureRouteAndMinPrTheGamble)
{
    const std::string model = session_e2e::folder_model("learning", "sure_or_gamble.xml");
    for (int method = 0; method <= 5; ++method) {
        for (long seed = 1; seed <= e2e::countToRun(3); ++seed) {
            SCOPED_TRACE("--learning-method " + std::to_string(method) + " --seed " + std::to_string(seed));
            session_e2e::Session s(model, "--learning-method " + std::to_string(method), seed);
            std::string reply = s.check("strategy Hi = maxPr [<=10] {P.location} -> {} : <> P.Goal");
            ASSERT_EQ(field(reply, "status"), "T") << reply;
            // Under Sure every run reaches the goal at time 6.
            reply = s.check("Pr[<=10; 200](<> P.Goal) under Hi");
            EXPECT_EQ(field(reply, "status"), "T") << reply;
            EXPECT_EQ(run_counts(reply), std::make_pair(200L, 200L)) << reply;
            reply = s.check("E<> P.Gamble under Hi");
            EXPECT_EQ(field(reply, "status"), "F") << reply;
            reply = s.check("E<> P.Sure under Hi");
            EXPECT_EQ(field(reply, "status"), "T") << reply;

            reply = s.check("strategy Lo = minPr [<=10] {P.location} -> {} : <> P.Goal");
            ASSERT_EQ(field(reply, "status"), "T") << reply;
            // Under Gamble half the runs reach the goal (Fast): 200 runs give 100 +- 4 x 7.
            reply = s.check("Pr[<=10; 200](<> P.Goal) under Lo");
            const auto [k, n] = run_counts(reply);
            EXPECT_EQ(n, 200) << reply;
            EXPECT_NEAR(static_cast<double>(k), 100.0, 28.0) << reply;
            reply = s.check("E<> P.Sure under Lo");
            EXPECT_EQ(field(reply, "status"), "F") << reply;
            EXPECT_EQ(s.client.finish(), 0);
        }
    }
}
}  // namespace learning_probability_e2e
