// Chart queries ("sat: chart") through the real server: the chart's observer is
// composed with a fresh copy of the model and the query is answered as the
// leads-to from the observer's "lmin" to its "lmax". The models are in
// tests/models/scenarios, each with the charts its verdicts are derived for.
//
// After every chart query the model must be as loaded: a normal query answers
// as before it, "getSystemInfo" still answers, and the same chart query again
// gives the same answer (the observer of a second composition has the same
// names, so nothing of the first stayed in the model).

#include "server_process.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string model(const std::string& name) { return session_e2e::folder_model("scenarios", name); }

std::string request(const std::string& cmd, const std::string& text)
{
    return session_e2e::string_request(cmd, text);
}

std::string verdict(char status)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"" + std::string(1, status) +
           "\",\"message\":\"\",\"result\":\"\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n";
}

// The reply of a query error whose range is the whole query text (one line).
std::string whole_query_error(const std::string& query, const std::string& msg)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":1,"
           "\"endln\":1,\"endcol\":" +
           std::to_string(query.size() + 1) + ",\"msg\":" + session_e2e::quoted(msg) +
           ",\"ctx\":" + session_e2e::quoted(query) + "},\"stat\":false,\"trace\":null}}\n";
}

// The observer is no part of the loaded model: a query naming it finds no such name
// ("obsTA" at columns 5 to 9 of "E<> obsTA.lmin").
const std::string no_observer =
    "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":5,"
    "\"endln\":1,\"endcol\":10,\"msg\":\"$Unknown_identifier: obsTA\",\"ctx\":\"obsTA\"},\"stat\":false,"
    "\"trace\":null}}\n";

struct ChartCase
{
    const char* why;
    std::string query;
    std::string reply;
};

// Loads the model, then for each case: the chart query twice (same reply), the
// normal query (its verdict as before), "getSystemInfo" and a query naming the
// observer (unknown in the loaded model). The server must end
// normally at "quit".
void expect_charts(const std::string& model_file, const std::vector<ChartCase>& cases,
                   const std::string& normal_query, char normal_verdict)
{
    ServerProcess server;
    ASSERT_TRUE(server.read_greeting());
    ASSERT_EQ(server.request(request("newXMLSystem3", model(model_file))).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(server.request(request("modelCheck", normal_query)), verdict(normal_verdict));
    for (const ChartCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(server.request(request("modelCheck", c.query)), c.reply);
        EXPECT_EQ(server.request(request("modelCheck", c.query)), c.reply) << "second time";
        EXPECT_EQ(server.request(request("modelCheck", normal_query)), verdict(normal_verdict));
        EXPECT_EQ(server.request(request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
        EXPECT_EQ(server.request(request("modelCheck", "E<> obsTA.lmin")), no_observer);
    }
    server.send("{\"cmd\":\"quit\"}");
    server.close_input();
    EXPECT_EQ(server.read_to_end(), "");
    EXPECT_EQ(server.wait_exit(), 0);
}

// forever.xml: S sends c, then d, then c ... each within one time unit (invariants
// x <= 1, x reset on each send); R receives them and sets v to 0 or 1 on each c.
TEST(Scenarios, ChartsOverAModelSendingCThenDForever)
{
    expect_charts("forever.xml",
                  {
                      // Every c is followed by d within one time unit: from lmin (after
                      // nothing or after the last d) the observer always reaches lmax.
                      {"c then d", "sat: CD", verdict('T')},
                      // The prechart message p is never sent: lmin is never reached, so
                      // the leads-to holds trivially.
                      {"prechart never completes", "sat: PreCD", verdict('T')},
                      // After c, R may have set v to 0: the hot condition v == 1 fails and
                      // the observer is stuck in the violation location.
                      {"hot condition may fail", "sat: Hot", verdict('F')},
                      // A composition error is the query's error, with its text.
                      {"chart line without process", "sat: NoQ",
                       whole_query_error("sat: NoQ", "$No_such_TA_process: Q")},
                      // A chart without regions has nothing to observe: refused at the
                      // chart (the fifth chart of the file).
                      {"chart without regions", "sat: Empty",
                       "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"/nta/lscTemplate[5]\","
                       "\"begln\":1,\"begcol\":1,\"endln\":1,\"endcol\":2,"
                       "\"msg\":\"$Chart_has_no_messages_conditions_or_updates: Empty\",\"ctx\":\"\"},"
                       "\"stat\":false,\"trace\":null}}\n"},
                  },
                  "E<> S.B", 'T');
}

// stop_after_c.xml: as forever.xml, but B has no invariant: after c, S may wait
// for ever, and the observer stays between c and d.
TEST(Scenarios, AModelThatMayStopAfterCFails)
{
    expect_charts("stop_after_c.xml", {{"may stop after c", "sat: CD", verdict('F')}}, "E<> S.B", 'T');
}

// d_first.xml: S sends d once, then c and d for ever. Every c is followed by d, so
// only the d before the first c can break the chart: it comes out of turn in the
// main chart and the observer goes to its violation location.
TEST(Scenarios, ADBeforeCBreaksTheMainChart)
{
    expect_charts("d_first.xml", {{"d first", "sat: CD", verdict('F')}}, "E<> S.B", 'T');
}

// d_then_c.xml: S sends d, then c, then stops for ever; neither chart is invariant.
// PreCThenD: the d before any c is no part of a started chart and must pass the
// observer at its initial location; after c the observer waits in lmin for a d that
// never comes, so the chart fails. An observer without a way for that first d would
// hold S in its committed send for ever: lmin would never be reached and the chart
// would hold. PreDThenC: after d, c follows within one time unit: the chart holds.
TEST(Scenarios, AMessageBeforeThePrechartStartsPassesTheObserver)
{
    expect_charts("d_then_c.xml",
                  {
                      {"after c nothing", "sat: PreCThenD", verdict('F')},
                      {"after d comes c", "sat: PreDThenC", verdict('T')},
                  },
                  "E<> S.Stop", 'T');
}

// c_forever.xml: S sends c to R within every time unit, for ever. Both charts hold:
// CC (c, then c) and PreCC (after c, c), since every c is followed by another. A c
// observed where the chart's other c may follow is that message, not one out of
// turn: were it also taken as a violation, the observer could reach "Err" and the
// charts would fail.
TEST(Scenarios, ARepeatedMessageIsTheOneThatMayFollow)
{
    expect_charts("c_forever.xml",
                  {
                      {"c then c", "sat: CC", verdict('T')},
                      {"after c, c", "sat: PreCC", verdict('T')},
                  },
                  "E<> S.A", 'T');
}

// select.xml: S sends on c[i] for a selected i in 0..2 and keeps i in k; after c[2]
// it stops for ever, after c[0] or c[1] it sends d within one time unit. The split
// send must still offer all three channels, and its announcement must name the one
// used: Pre1 (after c[1], d) holds; Pre2 (after c[2], d) fails, which it could not
// if c[2] were no longer sent.
TEST(Scenarios, ASplitSendUnderASelectStillSendsOnEveryChannel)
{
    expect_charts("select.xml",
                  {
                      {"after c[1] comes d", "sat: Pre1", verdict('T')},
                      {"after c[2] comes nothing", "sat: Pre2", verdict('F')},
                      // The observer of a chart instance takes the instance's arguments.
                      {"instance k = 1", "sat: PK1", verdict('T')},
                      {"instance k = 2", "sat: PK2", verdict('F')},
                  },
                  "E<> S.Stop", 'T');
}

// pairs.xml: the process set P(0), P(1), P(2); P(0) sends c within every time unit
// and only P(1) receives it. The set is expanded into processes of their own for the
// observer, whose pair guards must tell the receivers apart: C01 (c from P(0) to P(1))
// holds, C02 (c from P(0) to P(2)) fails, since no c ever reaches P(2) and the
// observer of C02 stays in lmin.
TEST(Scenarios, ChartsOverTheMembersOfAProcessSet)
{
    expect_charts("pairs.xml",
                  {
                      {"P(0) to P(1)", "sat: C01", verdict('T')},
                      {"P(0) to P(2)", "sat: C02", verdict('F')},
                  },
                  "E<> P(1).A", 'T');
}

// long.xml: CD over S and R beside three counters, some millions of states: the
// chart query runs for minutes. "interrupt" answered to a report while it runs
// stops the search over the composition at once: at most the closing report
// comes before the reply, which reads "I" with the interruption's text; the
// session then answers as before.
TEST(Scenarios, InterruptingAChartQueryStopsItsSearch)
{
    session_e2e::Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(request("newXMLSystem3", model("long.xml"))).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(request("modelCheck", "sat: CD"));
    const std::string go_on = "{\"cmd\":\"continue\",\"args\":\"\"}";
    // The opening report, then the first one while the search runs.
    for (int report = 0; report < 2; ++report) {
        const std::string v = c.read_value();
        ASSERT_TRUE(session_e2e::Client::is_progress(v)) << v;
        c.send(report == 0 ? go_on : "{\"cmd\":\"interrupt\",\"args\":\"\"}");
    }
    int later_reports = 0;
    std::string reply;
    while (true) {
        reply = c.read_value();
        if (!session_e2e::Client::is_progress(reply))
            break;
        // A search the interruption did not reach reports on, once a second.
        ASSERT_LE(++later_reports, 1) << "the search goes on after the interruption";
        c.send(go_on);
    }
    // As every interrupted leads-to search: status I with the interruption's text.
    EXPECT_EQ(reply, "{\"res\":\"ok\",\"info\":{\"status\":\"I\",\"message\":\"Interrupted by the user\","
                     "\"result\":\"\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n");
    EXPECT_EQ(c.ask(request("modelCheck", "E<> S.B")), verdict('T'));
    EXPECT_EQ(c.finish(), 0);
}

}  // namespace
