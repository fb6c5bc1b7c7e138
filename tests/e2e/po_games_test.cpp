// Timed games under partial observability through the real server: the four objectives
// won and lost by what the controller observes, the refusals of a model with a strict lower
// bound on a controllable guard and of a list of too many observations (at the list's
// range), a name given to such a query that stores no strategy, and the interruption and the
// memory budget of long games. The models are in tests/models/games; each file's comment derives the winner
// of every query asked here.

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

std::string load(const std::string& name)
{
    return string_request("newXMLSystem3", session_e2e::folder_model("games", name));
}
/** The reply of a query refused at columns [begin, end) of its first line. */
std::string refusal(int begin, int end, const std::string& message, const std::string& context)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":" +
           std::to_string(begin) + ",\"endln\":1,\"endcol\":" + std::to_string(end) + ",\"msg\":\"" + message +
           "\",\"ctx\":\"" + context + "\"},\"stat\":false,\"trace\":null}}\n";
}

struct Case
{
    const char* query;
    char status;
};

class POGames : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(load("blind.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    }
    Client c;
};

// blind.xml: seeing A and B apart the controller wins every objective; seeing nothing, or
// only Bad, it loses; A[ P.Init U P.Goal ] is lost whatever it sees.
TEST_F(POGames, FourObjectivesWonAndLostByWhatIsObserved)
{
    const Case cases[] = {
        {"{ P.A, P.B } control: A<> P.Goal", 'T'},
        {"{} control: A<> P.Goal", 'F'},
        {"{ P.Bad } control: A<> P.Goal", 'F'},
        {"{ P.A, P.B } control: A[ !P.Bad U P.Goal ]", 'T'},
        {"{} control: A[ !P.Bad U P.Goal ]", 'F'},
        {"{ P.A, P.B } control: A[ P.Init U P.Goal ]", 'F'},
        {"{ P.A, P.B } control: A[] !P.Bad", 'T'},
        {"{} control: A[] !P.Bad", 'F'},
        {"{ P.A, P.B } control: A[ !P.Bad W P.Goal ]", 'T'},
        {"{} control: A[ !P.Bad W P.Goal ]", 'F'},
    };
    for (const Case& q : cases) {
        SCOPED_TRACE(q.query);
        // No ordinary game has been won in this session: no game line.
        EXPECT_EQ(c.ask(check(q.query)), verdict(q.status, ""));
    }
    // After a won ordinary game the game lines follow the verdicts.
    EXPECT_EQ(c.ask(check("control: A<> P.Goal")), verdict('T', play));
    EXPECT_EQ(c.ask(check("{ P.A, P.B } control: A<> P.Goal")), verdict('T', play));
    EXPECT_EQ(c.ask(check("{ P.Bad } control: A<> P.Goal")), verdict('F', counter_play));
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// Fault mended: an observation mask has 32 bits, one per observation and one each for the
// losing and the winning predicate. 30 observations fit (seeing Bad tells A and B no more
// apart than seeing nothing: lost); 31 are refused at the range of the list.
TEST_F(POGames, MoreThanThirtyObservationsAreRefusedAtTheList)
{
    auto list = [](int n) {
        std::string text = "{";
        for (int i = 0; i < n; ++i)
            text += i > 0 ? ", P.Bad" : " P.Bad";
        return text + " }";
    };
    EXPECT_EQ(c.ask(check(list(30) + " control: A<> P.Goal")), verdict('F', ""));
    const std::string observations = list(31);
    const std::string query = observations + " control: A<> P.Goal";
    EXPECT_EQ(c.ask(check(query)),
              refusal(1, 1 + static_cast<int>(observations.size()), "Too many observation predicates (at most 30)",
                      observations));
    // The server goes on.
    EXPECT_EQ(c.ask(check("{ P.A, P.B } control: A<> P.Goal")), verdict('T', ""));
    EXPECT_EQ(c.finish(), 0);
}

// Fault mended: a name given to a won query under partial observability stored the strategy
// of the ordinary game won before it, which "under" then followed. Now the name stores
// nothing: a query under it is refused as naming no strategy, while the ordinary strategy
// keeps its own name.
TEST_F(POGames, NamedQueryStoresNoStrategy)
{
    EXPECT_EQ(c.ask(check("strategy G = control: A<> P.Goal")), verdict('T', play));
    EXPECT_EQ(c.ask(check("strategy S = { P.A, P.B } control: A<> P.Goal")), verdict('T', play));
    const std::string under = c.ask(check("E<> P.Bad under S"));
    EXPECT_EQ(status_of(under), "E") << under;
    EXPECT_NE(under.find("Strategy 'S' does not exist"), std::string::npos) << under;
    // G moves to Goal before the environment can move to Bad.
    EXPECT_EQ(c.ask(check("E<> P.Bad under G")), verdict('F', ""));
    // Both names are listed (S is a stored name, with nothing behind it to follow).
    EXPECT_EQ(c.ask(string_request("getStrategies", "")), list_reply("\"G\",\"S\""));
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// blind_strict.xml: the controllable "fin" has a strict lower bound. The query under partial
// observability is refused at its range; the ordinary game is answered.
TEST(POGamesStrict, StrictLowerBoundOnAControllableGuardIsRefused)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("blind_strict.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    const std::string query = "{ P.A, P.B } control: A<> P.Goal";
    EXPECT_EQ(c.ask(check(query)),
              refusal(1, 1 + static_cast<int>(query.size()),
                      "$(PO)KOLU_properties_cannot_be_checked_for_systems_with_strict_lower_bounds_in_guards", query));
    EXPECT_EQ(c.ask(check("control: A<> P.Goal")), verdict('T', play));
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// Fault mended: the search under partial observability reported no progress and heard no
// interruption. observed_counter.xml has 200001 observation sets to explore: the game
// runs for seconds, an "interrupt" answering a report while it runs stops it, the reply
// reads "I" with the checker's interruption text (a safety game stopped half way is not
// won), and the checker serves the next query.
TEST(POGamesProgress, InterruptStopsALongGame)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("observed_counter.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    std::string observations = "{ P.v % 2 == 1";
    for (int bit = 1; bit < 18; ++bit)
        observations += ", P.v / " + std::to_string(1 << bit) + " % 2 == 1";
    observations += " }";
    EXPECT_EQ(interrupt_at_second_report(c, observations + " control: A[] P.v >= 0"),
              verdict('I', "Interrupted by the user"));
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(status_of(c.ask(check("E<> P.v == 2"))), "T");
    EXPECT_EQ(c.finish(), 0);
}

// Fault mended: one observation set may hold millions of states, and the search reported
// progress, read "interrupt" and looked at the memory it had taken only between two sets.
// large_set_counters.xml: the first set of the query alone is tens of seconds of work. Reports
// come while it is explored, and an "interrupt" answering the second one stops the search
// with "I"; the checker then serves the next query.
TEST(POGamesProgress, InterruptStopsTheSearchInsideOneLargeSet)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("large_set_counters.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    EXPECT_EQ(interrupt_at_second_report(c, "{ C(0).v > 5 } control: A<> C(0).B"),
              verdict('I', "Interrupted by the user"));
    EXPECT_EQ(status_of(c.ask(check("E<> C(0).v == 6"))), "T");
    EXPECT_EQ(c.finish(), 0);
}

// With a budget of 24 MB (VELTRA_CHECK_MEMORY_MB) the same search outgrows it within a second
// or two and stops with the budget's error, whether or not the session reports progress (before
// "getSystemInfo" it does not); the next query is answered.
TEST(POGamesProgress, OneLargeSetStopsAtTheMemoryBudget)
{
    for (bool reports : {false, true}) {
        SCOPED_TRACE(reports ? "reporting" : "silent");
        Client c({"VELTRA_CHECK_MEMORY_MB=24"});
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(load("large_set_counters.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
        if (reports) {
            ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
        }
        // c.ask answers every report with "continue".
        const std::string reply = c.ask(check("{ C(0).v > 5 } control: A<> C(0).B"));
        EXPECT_TRUE(std::regex_match(
            reply, std::regex(R"(\{"#error":"The check needs more memory than it may use: it took about \d+ MB, )"
                              R"(a check may use 24 MB"\})")))
            << reply;
        EXPECT_EQ(status_of(c.ask(check("E<> C(0).v == 6"))), "T");
        EXPECT_EQ(c.finish(), 0);
    }
}
}  // namespace
