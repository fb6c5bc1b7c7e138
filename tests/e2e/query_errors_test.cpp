// Query texts the engine cannot check, through the real server: each is answered
// with a positioned query error (status "E") and the server goes on serving, so a
// normal query sent right after it gets its verdict, and the session ends with
// status 0. The control queries, which the game checker now answers, are checked
// the same way. The models are in tests/models/queries.
//
// Positions are 1-based columns of the query text, the end column one past the
// last character of the range; the context is the text the range covers.

#include "server_process.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace
{
std::string model(const std::string& name) { return session_e2e::folder_model("queries", name); }

using session_e2e::string_request;

// The reply of a query error on the first line of the text.
std::string query_error(int begcol, int endcol, const std::string& msg, const std::string& ctx)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":" +
           std::to_string(begcol) + ",\"endln\":1,\"endcol\":" + std::to_string(endcol) + ",\"msg\":" +
           session_e2e::quoted(msg) + ",\"ctx\":" + session_e2e::quoted(ctx) + "},\"stat\":false,\"trace\":null}}\n";
}

std::string verdict(char status)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"" + std::string(1, status) +
           "\",\"message\":\"\",\"result\":\"\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n";
}

struct ErrorCase
{
    const char* name;
    std::string query;
    std::string reply;
};

// Sends each query, then the normal query, on one server with the model loaded;
// every reply is compared whole, and the server must end normally at "quit".
void expect_answered_and_serving(const std::string& model_file, const ErrorCase* cases, size_t count,
                                 const std::string& normal_query, char normal_verdict)
{
    ServerProcess server;
    ASSERT_TRUE(server.read_greeting());
    ASSERT_EQ(server.request(string_request("newXMLSystem3", model(model_file))).rfind("{\"res\":\"ok\"", 0), 0u);
    for (size_t i = 0; i < count; ++i) {
        const ErrorCase& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server.request(string_request("modelCheck", c.query)), c.reply);
        EXPECT_EQ(server.request(string_request("modelCheck", normal_query)), verdict(normal_verdict));
    }
    server.send("{\"cmd\":\"quit\"}");
    server.close_input();
    EXPECT_EQ(server.read_to_end(), "");
    EXPECT_EQ(server.wait_exit(), 0);
}

// two_locations.xml: P moves from L0 to L1 once its clock x reaches 2, so E<> P.L1 is T.
TEST(QueryErrors, UnsupportedFormsAreQueryErrorsAndTheServerGoesOn)
{
    const ErrorCase cases[] = {
        // The strategy named by an under clause, which no query declared: the range of
        // its name, column 16.
        {"Under", "E<> true under S", query_error(16, 17, "$strategy_not_declared: S", "S")},
        // saveStrategy names its strategy the same way, over the whole text.
        {"SaveStrategy", "saveStrategy(\"/tmp/x\", S)",
         query_error(1, 26, "$strategy_not_declared: S", "saveStrategy(\"/tmp/x\", S)")},
        // The imitate clause names an undeclared strategy too: "imitate S" at columns 25
        // to 33.
        {"Imitate", "minE(1) [<=1] : <> true imitate S",
         query_error(25, 34, "$strategy_not_declared: S", "imitate S")},
        // (Learning, bounded control and strategy files are answered: learning_test.cpp.)
        // A chart query names a chart: P is a process.
        {"ChartOfAProcess", "sat: P", query_error(1, 7, "$Not_a_LSC_template: P", "sat: P")},
    };
    expect_answered_and_serving("two_locations.xml", cases, std::size(cases), "E<> P.L1", 'T');
}

// The control queries are answered by the game checker, and the server goes on. All
// edges of two_locations.xml are the controller's: it reaches L1 by moving at some
// x in [2, 5]; A is never reached, so that game is lost (before any game was won: no
// game line).
TEST(QueryErrors, ControlQueriesAreAnsweredAndTheServerGoesOn)
{
    const std::string lost_first =
        "{\"res\":\"ok\",\"info\":{\"status\":\"F\",\"message\":\"\",\"result\":\"\",\"stat\":false,"
        "\"cyclelen\":-1,\"trace\":null}}\n";
    const std::string won =
        "{\"res\":\"ok\",\"info\":{\"status\":\"T\",\"message\":\"$v_gameInfoPlay\n\",\"result\":\"\","
        "\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n";
    const ErrorCase cases[] = {
        {"StrategyDeclaration", "strategy S = control: A<> P.A", lost_first},
        {"Control", "control: A<> P.L1", won},
    };
    expect_answered_and_serving("two_locations.xml", cases, std::size(cases), "E<> P.L1", 'T');
}

// chart.xml has the chart C: after P sends ask, i > 0 must hold (hot). Nobody sets i,
// so the condition fails after the first ask and "sat: C" is F (its prechart holds no
// message: it is complete from the start). A chart that does not exist is refused.
// Nobody sets i, so E<> i > 0 is F.
TEST(QueryErrors, ChartQueryIsAnsweredAndAnUnknownChartRefused)
{
    const ErrorCase cases[] = {
        {"Chart", "sat: C", verdict('F')},
        {"NoSuchChart", "sat: nowhere", query_error(1, 13, "$No_such_scenario: nowhere", "sat: nowhere")},
    };
    expect_answered_and_serving("chart.xml", cases, std::size(cases), "E<> i > 0", 'F');
}

TEST(QueryErrors, WrongBoundsAndTextsAreQueryErrorsWithReadableTexts)
{
    const std::string probability = "Invalid probability bound 1.5: a probability lies between 0 and 1";
    const ErrorCase cases[] = {
        // A probability bound outside [0, 1], in both directions, over the whole query
        // (24 characters).
        {"ProbabilityAtMost", "Pr[<=10]([] P.L0) <= 1.5", query_error(1, 25, probability, "Pr[<=10]([] P.L0) <= 1.5")},
        {"ProbabilityAtLeast", "Pr[<=10]([] P.L0) >= 1.5",
         query_error(1, 25, probability, "Pr[<=10]([] P.L0) >= 1.5")},
        // A NUL cuts nothing short: it is refused where it stands (column 9), the
        // context being the text before it.
        {"Nul", std::string("E<> P.L1\0 && false", 18),
         query_error(9, 10, "The query text holds a NUL character", "E<> P.L1")},
        // Bounds below their limits, at the bound's own range: the time bound 0 of the
        // first probability (column 6); the time bound 0 of a filtered simulation
        // (column 13); a negative time bound (columns 6 to 7); a negative step bound
        // (columns 7 to 8); the second bound of a comparison (column 27).
        {"ComparisonFirstBound", "Pr[<=0](<> P.L1) >= Pr[<=10](<> P.L0)",
         query_error(6, 7, "Invalid_bound_value: a time bound must be above 0, not 0", "0")},
        {"FilteredSimulation", "simulate [<=0] {P.x} : 2 : P.L1",
         query_error(13, 14, "Invalid_bound_value: a time bound must be above 0, not 0", "0")},
        {"NegativeTimeBound", "Pr[<=-1](<> P.L1)",
         query_error(6, 8, "Invalid_bound_value: a time bound must be above 0, not -1", "-1")},
        {"NegativeStepBound", "Pr[#<=-3](<> P.L1)",
         query_error(7, 9, "Invalid_bound_value: a bound in steps must be 0 or more, not -3", "-3")},
        {"ComparisonSecondBound", "Pr[<=10](<> P.L1) >= Pr[<=0](<> P.L0)",
         query_error(27, 28, "Invalid_bound_value: a time bound must be above 0, not 0", "0")},
    };
    expect_answered_and_serving("two_locations.xml", cases, std::size(cases), "E<> P.L1", 'T');
}

// A NUL in the query of modelCheckState is refused the same way.
TEST(QueryErrors, NulInTheQueryOfAStateCheckIsRefused)
{
    ServerProcess server;
    ASSERT_TRUE(server.read_greeting());
    ASSERT_EQ(server.request(string_request("newXMLSystem3", model("two_locations.xml"))).rfind("{\"res\":\"ok\"", 0), 0u);
    const std::string initial = server.request("{\"cmd\":\"getInitialStateSymbolic\",\"args\":\"\"}\n");
    ASSERT_EQ(initial.rfind("{\"res\":\"ok\",\"info\":", 0), 0u) << initial;
    const std::string state = initial.substr(19, initial.size() - 19 - 2);  // the "info" object
    EXPECT_EQ(server.request("{\"cmd\":\"modelCheckState\",\"args\":{\"state\":" + state +
                             ",\"query\":" + session_e2e::quoted(std::string("E<> P.L1\0", 9)) + "}}\n"),
              query_error(9, 10, "The query text holds a NUL character", "E<> P.L1"));
    EXPECT_EQ(server.request(string_request("modelCheck", "E<> P.L1")), verdict('T'));
}
}  // namespace
