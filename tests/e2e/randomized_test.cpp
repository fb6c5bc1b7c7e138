// Randomized exploration (--exploration 1) through the real server with a fixed
// seed, on tests/models/smc/rand/handshake.xml (answers derived by hand in the
// model's comment). A found E<> or a refuted A[] is a proof (T, F); a search
// that finds nothing proves nothing ("maybe": N for E<>, M for A[]). Other
// query kinds are refused.

#include "session_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;

std::string rand_model(const std::string& name) { return session_e2e::folder_model("smc/rand", name); }

const std::string options_ok = "{\"res\":\"ok\",\"info\":\"\"}\n";

std::string verdict(char status)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"" + std::string(1, status) +
           "\",\"message\":\"\",\"result\":\"\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n";
}

/** A server with the model loaded, a fixed seed and randomized exploration. */
struct Session
{
    explicit Session(const std::string& options)
    {
        client.limit = std::chrono::seconds(60);
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("setOptions", "--seed 20240611 --exploration 1 " + options)), options_ok);
        const std::string loaded = client.ask(string_request("newXMLSystem3", rand_model("handshake.xml")));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded;
    }
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }
    Client client;
};

TEST(RandomizedExploration, ProvesWhatItFindsAndNothingElse)
{
    struct Case
    {
        const char* options;
        const char* query;
        char status;
    };
    // --rtimeout 1 bounds the searches that find nothing to about a second each.
    const Case cases[] = {
        {"--rtimeout 1", "E<> P.Done && Q.Got && n == 1", 'T'},
        {"--rtimeout 1 --rand-heur 4", "E<> P.Done && Q.Got", 'T'},
        {"--rtimeout 1 --rand-heur 1", "A[] n == 0", 'F'},
        {"--rtimeout 1 --diagnostic 0", "E<> P.Done", 'T'},
        {"--rtimeout 1", "E<> P.Ready && x > 3", 'N'},
        {"--rtimeout 1 --rand-heur 3", "A[] P.Ready imply x <= 3", 'M'},
        {"--rtimeout 0", "E<> Q.Got && P.Idle", 'N'},  // the send always moves P on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + ": " + c.query);
        Session session(c.options);
        // A witness run is recorded when a trace is asked; the reply of an E<> or A[]
        // query has no place for a concrete run, so it carries no trace.
        EXPECT_EQ(session.check(c.query), verdict(c.status));
        EXPECT_EQ(session.client.finish(), 0);
    }
}

TEST(RandomizedExploration, RefusesEveryOtherKindOfQuery)
{
    Session session("--rtimeout 0");
    const std::string refusal =
        "\"msg\":\"Randomized exploration is supported only for A[] and E<> queries.\"";
    for (const char* query : {"A<> P.Done", "E[] n == 0", "P.Ready --> P.Done", "sup: n", "inf{P.Ready}: x"}) {
        SCOPED_TRACE(query);
        const std::string reply = session.check(query);
        EXPECT_EQ(reply.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{", 0), 0u) << reply;
        EXPECT_NE(reply.find(refusal), std::string::npos) << reply;
    }
    // The session goes on serving after a refusal.
    EXPECT_EQ(session.check("E<> P.Ready"), verdict('T'));
}

} // namespace
