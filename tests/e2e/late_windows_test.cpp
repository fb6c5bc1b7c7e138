// Random runs of processes whose first edge opens only after another process has been forced
// to move: through the real server with a fixed seed. The models are
// tests/models/simulation/late_window*.xml; each derives its answers by hand. A probability is
// judged by the interval of the reply: it must contain the exact value.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{

struct Session : session_e2e::Session
{
    explicit Session(const std::string& model, const std::string& options = "", long seed = 20261215)
        : session_e2e::Session(session_e2e::folder_model("simulation", model), options, seed)
    {}
};

// A process that has nothing to draw yet (another one moves before its edge opens) still
// moves once its edge opens: after an exponential delay from the opening, or at a moment
// uniform up to its invariant's bound.
TEST(LateWindows, a_process_whose_edge_opens_after_another_moves_still_moves)
{
    Session session("late_window.xml");
    const struct
    {
        const char* query;
        double p;
    } cases[] = {
        {"Pr[<=5](<> E.Done)", 0.864665},
        {"Pr[<=20](<> E.Done)", 1.0},
        {"Pr[<=5](<> U.Done)", 1.0},
        {"Pr[<=5](<> U.Done && x < 3.5)", 0.5},
        {"Pr[<=2](<> U.Done || E.Done)", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(session_e2e::interval_covers(session.check(c.query), c.p)) << c.query;
    }
}

// A location without invariant and rate whose edge can open is an error of the model, whether
// or not another process happens to move first, and whatever the query's time bound.
TEST(LateWindows, a_late_edge_without_bound_or_rate_is_an_error)
{
    Session session("late_window_no_rate.xml");
    for (const char* query : {"Pr[<=5](<> R.Done)", "Pr[<=1](<> R.Done)", "E[<=5; 10](max: x)", "simulate [<=5; 2] {x}"}) {
        SCOPED_TRACE(query);
        const std::string reply = session.check(query);
        EXPECT_NE(reply.find("\"status\":\"E\""), std::string::npos) << reply;
        EXPECT_EQ(session_e2e::field(reply, "msg"), "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate")
            << reply;
    }
}

// A process that only waits for its invariant's end keeps no count of its own: read from the
// clocks in every step, that end is where the strategy's moves under the same clocks see it,
// and every run a fixed-count query asks for is made. The seed is one that once met the fault.
TEST(LateWindows, runs_under_a_strategy_beside_an_invariants_end_are_all_made)
{
    Session session("kept_bound_drift.xml", "--strategy-store 0", 1);
    ASSERT_NE(session.check("strategy S = control: A[] !(T1.L1)").find("\"status\":\"T\""), std::string::npos);
    const std::string expected = session.check("E[<=50; 1000](max: T0.x) under S");
    EXPECT_NE(expected.find("\"status\":\"T\""), std::string::npos) << expected;
    EXPECT_NE(expected.find("(1000 runs)"), std::string::npos) << expected;
    const std::string never = session.check("Pr[<=50; 300](<> T1.L1) under S");
    EXPECT_NE(never.find("\"status\":\"T\""), std::string::npos) << never;
    EXPECT_NE(never.find("(0/300 runs)"), std::string::npos) << never;
}

// Where only the controller's own loop (which changes nothing) can happen, because the
// strategy or the model holds time and the environment's moves need time, the run ends there
// and is judged: every run is made, none meets what the strategy avoids.
TEST(LateWindows, a_run_held_in_time_by_a_loop_of_the_strategy_ends)
{
    for (const char* store : {"--strategy-store 0", "--strategy-store 1"}) {
        SCOPED_TRACE(store);
        Session session("held_time.xml", store, 1);
        for (const auto& [avoided, name] : {std::pair{"P.A && x > 0 && x < 2", "S0"}, std::pair{"P.A && x > 2", "S2"}}) {
            SCOPED_TRACE(avoided);
            const std::string won =
                session.check(std::string("strategy ") + name + " = control: A[] !(" + avoided + ")");
            ASSERT_NE(won.find("\"status\":\"T\""), std::string::npos) << won;
            const std::string runs =
                session.check(std::string("Pr[<=30; 20](<> ") + avoided + ") under " + name);
            EXPECT_NE(runs.find("\"status\":\"T\""), std::string::npos) << runs;
            EXPECT_NE(runs.find("(0/20 runs)"), std::string::npos) << runs;
        }
    }
}

}  // namespace
