// An interrupted learning that holds much (tests/models/learning/long_goal.xml: runs of
// thousands of steps, each step a new state the strategy records) answers the interrupt
// with its reply, status I, and the session goes on: the next requests are answered and a
// later learning works. How soon the reply comes is measured in bench/ (the server's
// learning interrupt benchmark), not here.

#include "session_client.h"

#include <gtest/gtest.h>

#include <string>

namespace learning_interrupt_e2e
{
using session_e2e::Client;
using session_e2e::string_request;

TEST(LearningInterruptAnswers, AnInterruptedLearningThatHoldsMuchAnswersAndTheSessionGoesOn)
{
    Client c;
    c.limit = std::chrono::seconds(120);
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("setOptions", "--seed 3")), "{\"res\":\"ok\",\"info\":\"\"}\n");
    const std::string loaded =
        c.ask(string_request("newXMLSystem3", session_e2e::folder_model("learning", "long_goal.xml")));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded;
    // Progress is reported once the client asked for the system's figures.
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);

    c.send(string_request("modelCheck", "strategy S = minE(c) [<=100000000] : <> P.Goal"));
    // Three reports answered "continue" (runs of the first batches end meanwhile), then
    // "interrupt".
    const std::string reply = c.reply_interrupting(4);
    EXPECT_EQ(reply.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"I\",\"message\":\"Interrupted by the user\"", 0), 0u)
        << reply;

    const std::string info = c.ask(string_request("getSystemInfo", ""));
    EXPECT_EQ(info.rfind("{\"res\":\"ok\",\"info\":{\"virt\":", 0), 0u) << info;
    // The interrupted learning stored nothing under S.
    const std::string under = c.ask(string_request("modelCheck", "E<> P.Goal under S"));
    EXPECT_NE(under.find("Strategy 'S' does not exist"), std::string::npos) << under;
    // A symbolic check runs as ever.
    const std::string goal = c.ask(string_request("modelCheck", "E<> P.Start"));
    EXPECT_NE(goal.find("\"status\":\"T\""), std::string::npos) << goal;
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace learning_interrupt_e2e
