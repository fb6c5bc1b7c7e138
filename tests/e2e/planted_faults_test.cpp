// Faults once planted in the code that no test caught, each shown here by an input whose
// answer tells the sound code from the faulty one:
// - a seeded check under a stored strategy repeats its runs (the strategy's own draws are
//   restarted by the seed, not only the model's);
// - "setOptions" with the seed again restarts the concrete simulator's random steps;
// - a clock written on a loop is not taken for a pumped one in a sup query;
// - the option string cannot switch the memory budget off ("--silence-progress").
// The models' comments derive their answers.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace planted_faults_e2e
{
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::request;
using session_e2e::string_request;
using session_e2e::games::info_of;
using session_e2e::games::status_of;

const std::string planted_ok = "{\"res\":\"ok\",\"info\":\"\"}\n";

std::string planted_check(Client& c, const std::string& query) { return c.ask(string_request("modelCheck", query)); }

void planted_load(Client& c, const std::string& folder, const std::string& name)
{
    const std::string loaded = c.ask(string_request("newXMLSystem3", folder_model(folder, name)));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded;
}

// learned_ties.xml: the learned strategy S values its two moves alike and draws between
// them, so the largest x of the runs under S follows its draws (neither 9 nor 10 alone).
// Naive counts (method 3) learn the two moves from how often each led to the goal and keep
// drawing between them; the value-learning methods may settle on one of two equal moves.
// Under one seed the same estimate comes out each time it is asked for, also after other
// runs under S; without the seed restarting the strategy's draws the second answer differs.
TEST(PlantedFaults, RunsUnderAStoredStrategyRepeatUnderTheSeed)
{
    Client c;
    c.limit = std::chrono::seconds(120);
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("setOptions",
                                   "--seed 11 --good-runs 20 --total-runs 40 --eval-runs 20 --max-iterations 4 "
                                   "--learning-method 3")),
              planted_ok);
    planted_load(c, "planted", "learned_ties.xml");
    ASSERT_EQ(status_of(planted_check(c, "strategy S = maxPr [<=10] : <> T.Goal")), "T");
    const std::string query = "E[<=10; 50](max: T.x) under S";
    const std::string first = planted_check(c, query);
    ASSERT_EQ(status_of(first), "T") << first;
    // Both moves were drawn: the estimate is no single value.
    EXPECT_EQ(first.find("\"result\":\"\u2248"), std::string::npos) << first;
    EXPECT_EQ(planted_check(c, query), first);
    planted_check(c, "simulate [<=10; 5] {T.x} under S");
    EXPECT_EQ(planted_check(c, query), first);
    EXPECT_EQ(c.finish(), 0);
}

// seeded.xml: the concrete simulator's random step from the initial state draws an edge and a
// delay. Two steps in a row are two draws; "setOptions" with the same seed starts the draws
// again, so the next two steps are the first two once more, with nothing else in between and
// after a check.
TEST(PlantedFaults, SettingTheSeedAgainRestartsTheConcreteRandomSteps)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("setOptions", "--seed 5")), planted_ok);
    planted_load(c, "server", "seeded.xml");
    const std::string initial = info_of(c.ask(string_request("concreteGetInitial", "")));
    ASSERT_FALSE(initial.empty());
    for (int semantics : {0, 1}) {
        SCOPED_TRACE(semantics);
        const std::string step = request("concreteGetRandom", "{\"state\":" + initial + ",\"semantics\":" +
                                                                  std::to_string(semantics) + ",\"horizon\":10}");
        ASSERT_EQ(c.ask(string_request("setOptions", "--seed 5")), planted_ok);
        const std::string first = c.ask(step);
        const std::string second = c.ask(step);
        ASSERT_EQ(first.rfind("{\"res\":\"ok\"", 0), 0u) << first;
        ASSERT_EQ(c.ask(string_request("setOptions", "--seed 5")), planted_ok);
        EXPECT_EQ(c.ask(step), first);
        EXPECT_EQ(c.ask(step), second);
        // After a check that drew numbers of its own.
        planted_check(c, "simulate [<=4; 2] {P.x, n, r}");
        ASSERT_EQ(c.ask(string_request("setOptions", "--seed 5")), planted_ok);
        EXPECT_EQ(c.ask(step), first);
    }
    EXPECT_EQ(c.finish(), 0);
}

// written_on_loop.xml: the loop writes t, so the state after it is no pumped copy of the one
// before, although it contains that state shifted up in t: sup{P.L}: t is 109.
TEST(PlantedFaults, AClockWrittenOnALoopIsNotPumped)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    planted_load(c, "planted", "written_on_loop.xml");
    EXPECT_EQ(planted_check(c, "sup{P.L}: t"),
              "{\"res\":\"ok\",\"info\":{\"status\":\"T\",\"message\":\"\",\"result\":\"109\",\"stat\":false,"
              "\"cyclelen\":-1,\"trace\":null}}\n");
    EXPECT_EQ(c.finish(), 0);
}

// counters40.xml: the game's search takes tens of megabytes. With a budget of 4 MB it stops
// with the budget's error also when the option string asks for no progress reports: the
// option silences the reports, not the budget. The session answers the next query.
TEST(PlantedFaults, SilencingProgressKeepsTheMemoryBudget)
{
    for (const char* silence : {"--silence-progress", "-s"}) {
        SCOPED_TRACE(silence);
        Client c({"VELTRA_CHECK_MEMORY_MB=4"});
        c.limit = std::chrono::seconds(300);
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(string_request("setOptions", silence)), planted_ok);
        planted_load(c, "planted", "counters40.xml");
        const std::string reply = planted_check(c, "control: A<> C(0).Done");
        EXPECT_TRUE(std::regex_match(
            reply, std::regex(R"(\{"#error":"The check needs more memory than it may use: it took about \d+ MB, )"
                              R"(a check may use 4 MB"\})")))
            << reply;
        EXPECT_EQ(status_of(planted_check(c, "E<> C(0).v == 1")), "T");
        EXPECT_EQ(c.progress_reports, 0);
        EXPECT_EQ(c.finish(), 0);
    }
}

} // namespace planted_faults_e2e
