// The strategies stored by name and the two selections made from them, through the real
// server: a selection ends with its strategy (a later game under the name lost, or won
// anew), a failed load leaves the stored strategy in place, a query naming a strategy that
// is not stored is refused at the name, the list holds every stored name, and a time
// bound written as a floating literal gets the same refusal in every bounded query.
// race.xml (tests/models/games) derives the verdicts: "control: A<> P.Goal" is won by
// taking edge 0 at some x in [1, 2), "control: A<> P.Late" is lost.

#include "game_models.h"
#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::request;
using session_e2e::string_request;
using namespace session_e2e::games;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";

/** The reply of a query refused at columns [begcol, endcol) of its one line. */
std::string refusal(int begcol, int endcol, const std::string& msg, const std::string& ctx)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":" +
           std::to_string(begcol) + ",\"endln\":1,\"endcol\":" + std::to_string(endcol) + ",\"msg\":\"" + msg +
           "\",\"ctx\":\"" + ctx + "\"},\"stat\":false,\"trace\":null}}\n";
}

class StrategyStore : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(load("games", "race.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
        ASSERT_EQ(c.ask(string_request("setOptions", "--seed 7")), ok_empty);
        initial_concrete = info_of(c.ask(string_request("concreteGetInitial", "")));
        initial_symbolic = info_of(c.ask(string_request("getInitialStateSymbolic", "")));
        ASSERT_FALSE(initial_concrete.empty());
        ASSERT_FALSE(initial_symbolic.empty());
    }

    /** The transitions drawn by 40 random steps from the initial state. Unsteered, edges
     * 0, 1 and 2 are all enabled within the horizon and 40 seeded draws take more than one
     * of them; steered by the won strategy, every draw is edge 0. */
    std::set<std::string> draws()
    {
        const std::string step =
            request("concreteGetRandom", "{\"state\":" + initial_concrete + ",\"semantics\":0,\"horizon\":10}");
        std::set<std::string> drawn;
        const std::string head = "{\"res\":\"ok\",\"info\":{\"edges\":";
        for (int i = 0; i < 40; ++i) {
            const std::string reply = c.ask(step);
            const size_t at = reply.rfind(",\"delay\":");
            EXPECT_EQ(reply.rfind(head, 0), 0u) << reply;
            if (at == std::string::npos || reply.rfind(head, 0) != 0)
                break;
            drawn.insert(reply.substr(head.size(), at - head.size()));
        }
        return drawn;
    }
    bool steered() { return draws() == std::set<std::string>{edge_entry(0)}; }

    /** Whether the successor listing of the initial state holds edge 1, which the won
     * strategy never takes. */
    bool lists_edge_1()
    {
        const std::string reply = c.ask(request("getSuccessors", initial_symbolic));
        EXPECT_NE(reply.find("\"trans\":" + edge_entry(0)), std::string::npos) << reply;
        return reply.find("\"trans\":" + edge_entry(1)) != std::string::npos;
    }

    void select_both(const char* name)
    {
        ASSERT_EQ(c.ask(string_request("setStrategy", name)), ok_empty);
        ASSERT_EQ(c.ask(string_request("setZoneStrategy", name)), ok_empty);
    }

    Client c;
    std::string initial_concrete;
    std::string initial_symbolic;
};

// Fault mended: after the lost game under S removed S from the list, the simulators still
// followed the old S.
TEST_F(StrategyStore, ASelectionEndsWhenALostGameRemovesItsStrategy)
{
    ASSERT_EQ(status_of(c.ask(check("strategy S = control: A<> P.Goal"))), "T");
    select_both("S");
    ASSERT_TRUE(steered());
    ASSERT_FALSE(lists_edge_1());

    EXPECT_EQ(status_of(c.ask(check("strategy S = control: A<> P.Late"))), "F");
    EXPECT_EQ(c.ask(string_request("getStrategies", "")), list_reply(""));
    EXPECT_GT(draws().size(), 1u);
    EXPECT_TRUE(lists_edge_1());
    EXPECT_EQ(c.finish(), 0);
}

// A strategy stored anew under the selected name is another strategy: the selection ends
// and follows it only when it is selected again.
TEST_F(StrategyStore, ASelectionEndsWhenItsNameStoresAnotherStrategy)
{
    ASSERT_EQ(status_of(c.ask(check("strategy S = control: A<> P.Goal"))), "T");
    select_both("S");
    ASSERT_TRUE(steered());
    ASSERT_EQ(status_of(c.ask(check("strategy S = control: A[] !P.Bad"))), "T");
    EXPECT_GT(draws().size(), 1u);
    EXPECT_TRUE(lists_edge_1());
    select_both("S");
    EXPECT_TRUE(steered());
    EXPECT_FALSE(lists_edge_1());
    // A check under another name leaves the selection alone.
    ASSERT_EQ(status_of(c.ask(check("strategy T = control: A<> P.Goal"))), "T");
    EXPECT_TRUE(steered());
    EXPECT_FALSE(lists_edge_1());
    EXPECT_EQ(c.finish(), 0);
}

// Fault mended: a load that failed (no such file) deleted the strategy stored under its
// name. Now the store, and with it the selection, stays as it was.
TEST_F(StrategyStore, AFailedLoadLeavesTheStoredStrategyInPlace)
{
    ASSERT_EQ(status_of(c.ask(check("strategy S = control: A<> P.Goal"))), "T");
    select_both("S");
    const std::string failed = c.ask(check("strategy S = loadStrategy(\"/nonexistent/missing.json\")"));
    EXPECT_NE(failed.find("Failed to open file"), std::string::npos) << failed;
    EXPECT_EQ(c.ask(string_request("getStrategies", "")), list_reply("\"S\""));
    EXPECT_EQ(c.ask(check("A<> P.Goal under S")), verdict('T', ""));
    EXPECT_TRUE(steered());
    EXPECT_FALSE(lists_edge_1());
    EXPECT_EQ(c.finish(), 0);
}

// Fault mended: the refusal of a name that stores no strategy carried no position (line 0
// to line 4294967295). It now points at the name in the query.
TEST_F(StrategyStore, AMissingStrategyIsRefusedAtItsName)
{
    // L is declared by a lost game: the query is accepted, its check finds nothing stored.
    ASSERT_EQ(status_of(c.ask(check("strategy L = control: A<> P.Late"))), "F");
    struct Case
    {
        const char* query;
        int begcol;  // 1-based column of the name
    };
    const Case cases[] = {
        {"E<> P.Bad under L", 17},
        {"A<> P.Goal under L", 18},
        {"simulate[<=5; 2]{x} under L", 27},
        {"Pr[<=5](<> P.Goal) under L", 26},
        {"strategy M = minE(x) [<=5] : <> P.Goal under L", 46},
        {"strategy M = minE(x) [<=5] : <> P.Goal imitate L", 48},
        {"strategy M = minE(x) [<=5] : <> P.Goal  imitate   L", 51},
    };
    for (const Case& q : cases) {
        SCOPED_TRACE(q.query);
        EXPECT_EQ(c.ask(check(q.query)), refusal(q.begcol, q.begcol + 1, "Strategy 'L' does not exist", "L"));
    }
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// A won game under partial observability stores its name with no strategy behind it: the
// name is listed (it is a stored name), it is not zone-stable, and selecting it selects
// nothing.
TEST(StrategyStoreObserved, ANameWithoutAStrategyIsListedButSteersNothing)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("games", "blind.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(status_of(c.ask(check("strategy G = control: A<> P.Goal"))), "T");
    ASSERT_EQ(status_of(c.ask(check("strategy S = { P.A, P.B } control: A<> P.Goal"))), "T");
    EXPECT_EQ(c.ask(string_request("getStrategies", "")), list_reply("\"G\",\"S\""));
    EXPECT_EQ(c.ask(string_request("getZoneStableStrategies", "")), list_reply("\"\",\"G\""));
    EXPECT_EQ(c.ask(string_request("setStrategy", "S")), ok_empty);
    EXPECT_EQ(c.ask(string_request("setZoneStrategy", "S")), ok_empty);
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// Fault mended: a learning bound of 1e9, 1e10 or 1e300 was read as the integer 0 ("a time
// bound must be above 0, not 0") while Pr and control answered "$Integer_expected". Every
// bounded query now refuses a floating literal as its bound the same way, at the literal.
TEST_F(StrategyStore, AFloatingTimeBoundIsRefusedAlikeInEveryBoundedQuery)
{
    struct Form
    {
        const char* head;  // the query up to the bound
        const char* tail;  // the query after it
    };
    const Form forms[] = {
        {"strategy S = minE [<=", "] : <> P.Goal"},
        {"strategy S = maxE(x) [<=", "] : <> P.Goal"},
        {"minPr [<=", "] : <> P.Goal"},
        {"Pr[<=", "](<> P.Goal)"},
        {"Pr[<=", "](<> P.Goal) >= 0.5"},
        {"Pr[<=10](<> P.Goal) >= Pr[<=", "](<> P.Late)"},
        {"control[<=", "]: A<> P.Goal"},
        {"strategy S = control[<=", "]: A<> P.Goal"},
        {"E[<=", "; 10](max: x)"},
        {"simulate[<=", "]{x}"},
    };
    for (const char* literal : {"1e9", "1e10", "1e300", "2.5"}) {
        for (const Form& f : forms) {
            const std::string query = std::string(f.head) + literal + f.tail;
            SCOPED_TRACE(query);
            const int begcol = static_cast<int>(std::string(f.head).size()) + 1;
            const int endcol = begcol + static_cast<int>(std::string(literal).size());
            EXPECT_EQ(c.ask(check(query)), refusal(begcol, endcol, "$Integer_expected", literal));
        }
    }
    // The learning bound that is an integer is still read as one.
    EXPECT_EQ(c.ask(check("strategy S = minE [<=0] : <> P.Goal")),
              refusal(22, 23, "Invalid_bound_value: a time bound must be above 0, not 0", "0"));
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace

// The concrete simulator under a strategy of each store. P waits in A (exit rate 1, no
// invariant) and may move to C by the controller's edge; "control: A[] !P.C" is won by never
// taking it. A stochastic step ("semantics":1) from the initial state under S: no environment
// edge, and S never moves, so no transition comes within the horizon, and time can pass in A:
// both stores answer "Could not find any transitions ..." (a step that found nothing says why,
// whatever the strategy can list). Listing windows under a strategy ("concreteGetSuccessor",
// "semantics":0) is the federation store's alone: the decision-diagram store answers its
// "#error" object, and the session goes on. Fault mended: under store 1 the stochastic step
// that found no transition answered that "#error" object too, since asking whether time could
// pass listed the strategy's windows.
TEST(StrategyStoreConcreteSimulator, AStepThatFindsNothingSaysWhyUnderEitherStore)
{
    const std::string xml = model("clock x;",
                                  "<template><name>P</name>" + place("a", "A") + place("c", "C") +
                                      "<init ref=\"a\"/>" + move("a", "c", true) + "</template>",
                                  "P");
    // The message's line breaks go out as they are (the server writes them unescaped).
    const std::string nothing_within =
        "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0,\"msg\":"
        "\"Could not find any transitions available within the given time horizon.\nEither there are no "
        "outgoing transitions, or they are beyond the horizon shown on the ruler.\n\nTry expanding the "
        "horizon to compute further time delay.\",\"ctx\":\"\"}}\n";
    const std::string no_windows = "{\"#error\":\"CDDStrategies does not yet support concrete simulator\"}";
    for (const int store : {0, 1}) {
        SCOPED_TRACE("strategy store " + std::to_string(store));
        Client c;
        ASSERT_EQ(c.greeting(), "json");
        ASSERT_EQ(c.ask(string_request("setOptions", "--seed 7 --strategy-store " + std::to_string(store))),
                  ok_empty);
        ASSERT_EQ(c.ask(string_request("newXMLSystem3", xml)).rfind("{\"res\":\"ok\"", 0), 0u);
        ASSERT_EQ(status_of(c.ask(check("strategy S = control: A[] !P.C"))), "T");
        ASSERT_EQ(c.ask(string_request("setStrategy", "S")), ok_empty);
        const std::string initial = info_of(c.ask(string_request("concreteGetInitial", "")));
        ASSERT_FALSE(initial.empty());
        for (const char* horizon : {"0.1", "10"})
            EXPECT_EQ(c.ask(request("concreteGetRandom",
                                    "{\"state\":" + initial + ",\"semantics\":1,\"horizon\":" + horizon + "}")),
                      nothing_within)
                << "horizon " << horizon;
        const std::string listed =
            c.ask(request("concreteGetSuccessor", "{\"state\":" + initial + ",\"delay\":0,\"edges\":[],\"interval\":10}"));
        if (store == 0) {
            // S lets no transition through: the list is empty.
            EXPECT_NE(listed.find("\"transitions\":[]"), std::string::npos) << listed;
        } else {
            EXPECT_EQ(listed, no_windows);
        }
        EXPECT_EQ(c.ask(get_version), version);
        EXPECT_EQ(c.finish(), 0);
    }
}
