// The argument of the commands that take a string, sent as a value of another type: each
// such request is refused at once (the server does not wait for bytes that are not
// coming), and the request after it is served as if nothing had happened. Every request
// here ends with a line feed and nothing follows it until the reply has been read.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::request;
using session_e2e::string_request;
using namespace session_e2e::games;

const std::string not_a_string = "{\"#error\":\"Expected string literal\"}";

// Every command whose argument is a string.
const char* const string_commands[] = {
    "getStrategies",  "getZoneStableStrategies", "setStrategy",     "setZoneStrategy",
    "modelCheck",     "getVersion",              "setOptions",      "getOptionsInfo",
    "getSystemInfo",  "newXMLSystem3",           "getInitialStateSymbolic", "concreteGetInitial",
};

// Values of every other JSON type, with and without white space before the closing brace,
// and with a brace or a quoted brace inside.
const char* const other_values[] = {
    "0",    "-1",    "1.5e3", "null", "true", "false", "[]", "{}",   "[\"S\"]", "{\"a\":\"}\"}",
    "[{}]", " 0 ",   "-1\n",  "",     "[\"]\"]",
};

class RequestArgs : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        // A hang would show as an empty read after this long, not as a test that never ends.
        c.limit = std::chrono::seconds(20);
        ASSERT_EQ(c.greeting(), "json");
        // With a model loaded every command would be served: the refusals come from the
        // arguments alone.
        ASSERT_EQ(c.ask(string_request("newXMLSystem3", session_e2e::folder_model("games", "race.xml")))
                      .rfind("{\"res\":\"ok\"", 0),
                  0u);
    }
    Client c;
};

TEST_P(RequestArgs, OtherTypesAreRefusedAtOnceAndTheNextRequestIsServed)
{
    const std::string cmd = GetParam();
    for (const char* value : other_values) {
        SCOPED_TRACE(cmd + " with args " + value);
        EXPECT_EQ(c.ask(request(cmd, value)), not_a_string);
        EXPECT_EQ(c.ask(get_version), version);
    }
    EXPECT_EQ(c.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(StringCommands, RequestArgs, testing::ValuesIn(string_commands),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A bare word is still a string argument; a closing brace right after it ends the request
// instead of being taken into the word.
TEST(RequestArgsWords, BareWordsAreStringsAndEndBeforeTheBrace)
{
    Client c;
    c.limit = std::chrono::seconds(20);
    ASSERT_EQ(c.greeting(), "json");
    EXPECT_EQ(c.ask("{\"cmd\":\"getVersion\",\"args\":word}\n"), version);
    EXPECT_EQ(c.ask("{\"cmd\":\"getVersion\",\"args\":word }\n"), version);
    EXPECT_EQ(c.ask("{\"cmd\":\"setOptions\",\"args\":--seed=4}\n"), "{\"res\":\"ok\",\"info\":\"\"}\n");
    // A word that reads as a number, true, false or null is a value of another type.
    for (const char* word : {"1e5", "-0.5", "+3", "null"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(c.ask(std::string("{\"cmd\":\"getVersion\",\"args\":") + word + "}\n"), not_a_string);
    }
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// The answer to a progress report is read the same way: a number as its argument ends the
// check with the refusal, and the server serves the next request.
TEST(RequestArgsProgress, AnAnswerWithANumberArgumentIsRefusedAtOnce)
{
    Client c;
    c.limit = std::chrono::seconds(20);
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("newXMLSystem3", session_e2e::folder_model("games", "race.xml")))
                  .rfind("{\"res\":\"ok\"", 0),
              0u);
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(check("E<> P.Goal"));
    const std::string report = c.read_value();
    ASSERT_TRUE(Client::is_progress(report)) << report;
    c.send("{\"cmd\":\"continue\",\"args\":0}\n");
    EXPECT_EQ(c.read_value(), not_a_string);
    EXPECT_EQ(status_of(c.ask(check("E<> P.Goal"))), "T");
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace
