// An MITL formula with quantifiers nested deep over four live instances takes a minute to
// judge at one step of a run (each level asks every instance again), and the run's steps are
// where a check ticks. The judging ticks as it goes: the client gets a progress report about
// once a second, an "interrupt" answered to one ends the check within a few seconds (status
// I), and the server goes on serving. Before, no report came while a run's formula was
// judged, so an interrupt (or a client gone) waited for the whole judging.

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace mitl_judging_interrupt_e2e
{
using session_e2e::Client;
using session_e2e::string_request;

/** C starts D(1) to D(4) at time 0, one edge after the other; the instances never move. */
std::string four_instances() { return session_e2e::folder_model("smc/mitl", "four_instances.xml"); }

/** Quantifiers over D nested eleven deep, alternating, each around a timed operator. */
std::string nested_quantifiers() { return session_e2e::folder_model("smc/mitl", "nested_quantifiers.txt"); }

TEST(MitlJudgingInterrupt, AnInterruptEndsTheJudgingOfADeepFormulaWithinSeconds)
{
    Client c;
    // Long enough for the judging to end by itself, so that a missing report shows as time.
    c.limit = std::chrono::seconds(600);
    ASSERT_EQ(c.greeting(), "json");
    const std::string loaded = c.ask(string_request("newXMLSystem3", four_instances()));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded.substr(0, 300);
    // Progress is reported once the client asked for the system's figures.
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);

    const auto start = std::chrono::steady_clock::now();
    c.send(string_request("modelCheck", nested_quantifiers()));
    // The third report is answered "interrupt": reports come about once a second.
    const std::string reply = c.reply_interrupting(3);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reply.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"I\"", 0), 0u) << reply.substr(0, 300);
    EXPECT_GE(c.progress_reports, 3);
    // Three reports about a second apart, then the stop at the next beat: a loose bound
    // (the judging of the first run alone takes a minute).
    EXPECT_LT(seconds, 20.0);

    const std::string info = c.ask(string_request("getSystemInfo", ""));
    EXPECT_EQ(info.rfind("{\"res\":\"ok\",\"info\":{\"virt\":", 0), 0u) << info.substr(0, 300);
    EXPECT_EQ(c.finish(), 0);
}

}  // namespace mitl_judging_interrupt_e2e
