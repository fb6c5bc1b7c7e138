// The session through the real server: loading models, checking queries with
// traces, the symbolic simulator, progress and interruption, bad requests, and
// a long session. Expected replies are derived by hand from the models in
// tests/models/server (see each model's comment).

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::model_text;
using session_e2e::quoted;
using session_e2e::request;
using session_e2e::string_request;

const std::string no_checker = "{\"#error\":\"Model Checker requested when not initialized\"}";
const std::string version =
    "{\"res\":\"ok\",\"info\":\"VELTRA version 5.0.0-beta4 (rev. 59F23580C4E5D80F), February 2023 -- server.\"}\n";
const std::string get_version = string_request("getVersion", "");

std::string load(const std::string& model) { return string_request("newXMLSystem3", model_text(model)); }
std::string check(const std::string& query) { return string_request("modelCheck", query); }

std::string verdict(char status, const std::string& message = "", const std::string& result = "")
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"" + std::string(1, status) + "\",\"message\":\"" + message +
           "\",\"result\":\"" + result + "\",\"stat\":false,\"cyclelen\":-1,\"trace\":null}}\n";
}

// simple.xml: clock x (index 2; 0 is the reference clock, 1 "#time"), n; P: A (x <= 5)
// -edge 0, x >= 2, n++-> B -edge 1, n < 2, x = 0-> A; B -edge 2, n == 2-> C.
const std::string simple_description =
    "{\"res\":\"ok\",\"info\":{\"warnings\":[],\"supportedMethods\":{\"stochastic\":true,\"concrete\":true,"
    "\"symbolic\":true},\"vars\":[\"n\"],\"clocks\":[\"#t(0)\",\"#time\",\"x\"],\"procs\":[{\"name\":\"P\","
    "\"templ\":\"P\",\"args\":[]}],\"gantt\":[]}}\n";

const std::string shadow_warning =
    "{\"path\":\"/nta/template[1]/transition[1]/label[1]\",\"begln\":1,\"begcol\":1,\"endln\":1,\"endcol\":13,"
    "\"msg\":\"n $shadows_a_variable\",\"ctx\":\"\"}";

const std::string errors_reply =
    "{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"/nta/template[1]/transition[1]/label[2]\","
    "\"begln\":1,\"begcol\":1,\"endln\":1,\"endcol\":2,\"msg\":\"$Unknown_identifier: y\",\"ctx\":\"\"}],"
    "\"warnings\":[" + shadow_warning + "]}}\n";

struct LoadCase
{
    const char* name;
    std::string model;
    std::string reply;
};

class Loading : public testing::TestWithParam<LoadCase>
{};

TEST_P(Loading, WholeReply)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    EXPECT_EQ(c.ask(load(GetParam().model)), GetParam().reply);
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Session, Loading,
    testing::Values(
        LoadCase{"Good", "simple.xml", simple_description},
        LoadCase{"WithWarnings", "warnings.xml",
                 "{\"res\":\"ok\",\"info\":{\"warnings\":[" + shadow_warning +
                     "],\"supportedMethods\":{\"stochastic\":true,\"concrete\":true,\"symbolic\":true},"
                     "\"vars\":[\"n\"],\"clocks\":[\"#t(0)\",\"#time\"],\"procs\":[{\"name\":\"P\",\"templ\":\"P\","
                     "\"args\":[]}],\"gantt\":[]}}\n"},
        LoadCase{"WithErrors", "errors.xml", errors_reply},
        LoadCase{"InitialStateUndefined", "undefined_init.xml",
                 "{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"/nta/template[1]/location[1]/label[1]\","
                 "\"begln\":1,\"begcol\":1,\"endln\":1,\"endcol\":6,\"msg\":\"$The_initial_state_is_undefined\","
                 "\"ctx\":\"1 && n > 0\"}],\"warnings\":[]}}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- queries ------------------------------------------------------------------------------

struct QueryCase
{
    const char* name;
    std::string options;  // option string set before the query
    std::string query;
    std::string reply;
};

class Queries : public testing::TestWithParam<QueryCase>
{};

TEST_P(Queries, Verdict)
{
    const QueryCase& q = GetParam();
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("simple.xml")), simple_description);
    ASSERT_EQ(c.ask(string_request("setOptions", q.options)), "{\"res\":\"ok\",\"info\":\"\"}\n");
    EXPECT_EQ(c.ask(check(q.query)), q.reply);
    EXPECT_EQ(c.finish(), 0);
}

// States of simple.xml along A -> B -> A -> B -> C, as the writer gives them: the first
// delayed up to the invariant (x = #time <= 5), then B entered with x >= 2 and n = 1, A
// with x = 0 (after the reset; #time - x >= 2) delayed to x <= 5, B again with n = 2, C.
const std::string trace_to_c =
    "[{\"trans\":[],\"state\":{\"locs\":[0],\"dbm\":[{\"i\":0,\"j\":1,\"b\":0},{\"i\":1,\"j\":0,\"b\":10},"
    "{\"i\":1,\"j\":2,\"b\":0},{\"i\":2,\"j\":1,\"b\":0}],\"vars\":[0]}},"
    "{\"trans\":[{\"parts\":[{\"procnum\":0,\"eid\":0,\"sel_vals\":[]}]}],\"state\":{\"locs\":[1],\"dbm\":"
    "[{\"i\":0,\"j\":1,\"b\":-4},{\"i\":1,\"j\":2,\"b\":0},{\"i\":2,\"j\":1,\"b\":0}],\"vars\":[1]}},"
    "{\"trans\":[{\"parts\":[{\"procnum\":0,\"eid\":1,\"sel_vals\":[]}]}],\"state\":{\"locs\":[0],\"dbm\":"
    "[{\"i\":0,\"j\":2,\"b\":0},{\"i\":2,\"j\":0,\"b\":10},{\"i\":2,\"j\":1,\"b\":-4}],\"vars\":[1]}},"
    "{\"trans\":[{\"parts\":[{\"procnum\":0,\"eid\":0,\"sel_vals\":[]}]}],\"state\":{\"locs\":[1],\"dbm\":"
    "[{\"i\":0,\"j\":2,\"b\":-4},{\"i\":2,\"j\":1,\"b\":-4}],\"vars\":[2]}},"
    "{\"trans\":[{\"parts\":[{\"procnum\":0,\"eid\":2,\"sel_vals\":[]}]}],\"state\":{\"locs\":[2],\"dbm\":"
    "[{\"i\":0,\"j\":2,\"b\":-4},{\"i\":2,\"j\":1,\"b\":-4}],\"vars\":[2]}}]";

std::string with_trace(char status, const std::string& trace)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"" + std::string(1, status) +
           "\",\"message\":\"\",\"result\":\"\",\"stat\":false,\"cyclelen\":0,\"trace\":" + trace + "}}\n";
}

INSTANTIATE_TEST_SUITE_P(
    Session, Queries,
    testing::Values(
        QueryCase{"ReachableWithoutTrace", "", "E<> P.C", verdict('T')},
        QueryCase{"UnreachableValue", "", "E<> P.C && n != 2", verdict('F')},
        QueryCase{"InvariantHolds", "", "A[] P.A imply x <= 5", verdict('T')},
        // x grows without bound in B and C.
        QueryCase{"SafetyViolated", "", "A[] x <= 5", verdict('F')},
        QueryCase{"DeadlockInC", "", "A[] not deadlock", verdict('F')},
        QueryCase{"NoDeadlockBeforeC", "", "A[] deadlock imply P.C", verdict('T')},
        // In A, x reaches 5 at most; in B, x is at least 2.
        QueryCase{"Supremum", "", "sup{P.A}: x", verdict('T', "", "5")},
        QueryCase{"SupremumOfVariable", "", "sup: n", verdict('T', "", "2")},
        QueryCase{"Infimum", "", "inf{P.B}: x", verdict('T', "", "2")},
        QueryCase{"ReachTrace", "--diagnostic 0", "E<> P.C", with_trace('T', trace_to_c)},
        QueryCase{"DeadlockTrace", "--diagnostic 0", "E<> deadlock", with_trace('T', trace_to_c)},
        QueryCase{"SafetyCounterexample", "--diagnostic 0", "A[] !P.C", with_trace('F', trace_to_c)},
        QueryCase{"NoQuery", "", "  ", verdict('I')},
        QueryCase{"SyntaxError", "", "E<> P.C E<> P.B",
                  "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":9,"
                  "\"endln\":1,\"endcol\":12,\"msg\":\"$syntax_error: $unexpected T_EF\",\"ctx\":\"E<>\"},"
                  "\"stat\":false,\"trace\":null}}\n"},
        QueryCase{"UnknownMember", "", "E<> P.Q",
                  "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":{\"path\":\"\",\"begln\":1,\"begcol\":5,"
                  "\"endln\":1,\"endcol\":8,\"msg\":\"$has_no_member_named Q\",\"ctx\":\"P.Q\"},"
                  "\"stat\":false,\"trace\":null}}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- symbolic simulation ---------------------------------------------------------------------

// The value of the first field named key at or after from (an object or array value).
std::string field_value(const std::string& text, const std::string& key, size_t from = 0)
{
    const size_t at = text.find("\"" + key + "\":", from);
    if (at == std::string::npos)
        return {};
    size_t i = at + key.size() + 3;
    const size_t begin = i;
    int depth = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '{' || ch == '[')
            ++depth;
        else if (ch == '}' || ch == ']') {
            if (depth == 0)
                break;
            if (--depth == 0) {
                ++i;
                break;
            }
        } else if (ch == ',' && depth == 0)
            break;
    }
    return text.substr(begin, i - begin);
}

TEST(SymbolicSimulation, WalkFeedsSuccessorsBackUnchanged)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("simple.xml")), simple_description);

    // x = #time = 0 in A, n = 0.
    const std::string initial = "{\"locs\":[0],\"dbm\":[{\"i\":0,\"j\":1,\"b\":0},{\"i\":1,\"j\":2,\"b\":0},"
                                "{\"i\":2,\"j\":0,\"b\":0}],\"vars\":[0]}";
    EXPECT_EQ(c.ask(string_request("getInitialStateSymbolic", "")), "{\"res\":\"ok\",\"info\":" + initial + "}\n");

    // From A the state is delayed to x <= 5; edge 0 leaves from 2 <= x <= 5 and reaches B
    // with x >= 2 (B has no invariant).
    const std::string a_part = "{\"locs\":[0],\"dbm\":[{\"i\":0,\"j\":1,\"b\":-4},{\"i\":1,\"j\":0,\"b\":10},"
                               "{\"i\":1,\"j\":2,\"b\":0},{\"i\":2,\"j\":1,\"b\":0}],\"vars\":[0]}";
    const std::string b1 = "{\"locs\":[1],\"dbm\":[{\"i\":0,\"j\":1,\"b\":-4},{\"i\":1,\"j\":2,\"b\":0},"
                           "{\"i\":2,\"j\":1,\"b\":0}],\"vars\":[1]}";
    const std::string edge0 = "[{\"parts\":[{\"procnum\":0,\"eid\":0,\"sel_vals\":[]}]}]";
    EXPECT_EQ(c.ask(request("getSuccessors", initial)),
              "{\"res\":\"ok\",\"info\":{\"succ\":[{\"src\":" + a_part + ",\"trans\":" + edge0 + ",\"dest\":" + b1 +
                  "}]}}\n");

    // Fed back, B (n = 1) is its own source part (no delay changes it) and edge 1 leads
    // to A with x = 0, delayed to x <= 5.
    const std::string reply_b1 = c.ask(request("getSuccessors", b1));
    EXPECT_EQ(field_value(reply_b1, "src"), b1);
    EXPECT_EQ(field_value(reply_b1, "trans"), "[{\"parts\":[{\"procnum\":0,\"eid\":1,\"sel_vals\":[]}]}]");
    const std::string a2 = field_value(reply_b1, "dest");
    EXPECT_EQ(a2, "{\"locs\":[0],\"dbm\":[{\"i\":0,\"j\":2,\"b\":0},{\"i\":2,\"j\":0,\"b\":10},"
                  "{\"i\":2,\"j\":1,\"b\":-4}],\"vars\":[1]}");
    EXPECT_EQ(reply_b1.find("\"src\"", reply_b1.find("\"dest\"")), std::string::npos) << "one successor only";

    // A state of C has no successor: the deadlock entry alone.
    const std::string c_state = "{\"locs\":[2],\"dbm\":[{\"i\":0,\"j\":2,\"b\":-4},{\"i\":2,\"j\":1,\"b\":-4}],"
                                "\"vars\":[2]}";
    EXPECT_EQ(c.ask(request("getSuccessors", c_state)),
              "{\"res\":\"ok\",\"info\":{\"succ\":[{\"src\":" + c_state + ",\"trans\":null,\"dest\":null}]}}\n");

    // The check from a fed-back state starts there: from B with n = 1 the value n = 0 is
    // gone, n = 2 is reachable.
    EXPECT_EQ(c.ask(request("modelCheckState", "{\"state\":" + b1 + ",\"query\":\"E<> n == 0\"}")), verdict('F'));
    EXPECT_EQ(c.ask(request("modelCheckState", "{\"state\":" + b1 + ",\"query\":\"E<> P.C\"}")), verdict('T'));
    // Its trace starts from the given state, not from the model's initial state: B,
    // then A (x = 0 to 5), B with n = 2, C.
    ASSERT_EQ(c.ask(string_request("setOptions", "--diagnostic 0")), "{\"res\":\"ok\",\"info\":\"\"}\n");
    const std::string traced = c.ask(request("modelCheckState", "{\"state\":" + b1 + ",\"query\":\"E<> P.C\"}"));
    EXPECT_EQ(traced.rfind("{\"res\":\"ok\",\"info\":{\"status\":\"T\"", 0), 0u) << traced;
    EXPECT_EQ(field_value(traced, "state"), b1);
    EXPECT_NE(traced.find("\"state\":" + a2), std::string::npos) << traced;
    EXPECT_NE(traced.find("\"state\":{\"locs\":[2]"), std::string::npos) << traced;
    EXPECT_EQ(c.finish(), 0);
}

// ---- bad requests and faults that must not end the session --------------------------------------

struct Exchange
{
    std::string request;
    std::string reply;
};

void converse(Client& c, const std::vector<Exchange>& exchanges)
{
    for (size_t i = 0; i < exchanges.size(); ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i) + ": " + exchanges[i].request.substr(0, 120));
        EXPECT_EQ(c.ask(exchanges[i].request), exchanges[i].reply);
    }
}

const std::string inconsistent = "{\"#error\":\"$State_inconsistent_with_current_system\"}";

TEST(BadRequests, AnsweredAndTheServerGoesOn)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    const std::string b1 = "{\"locs\":[1],\"dbm\":[],\"vars\":[1]}";
    converse(c, {
        // Before any model: the commands that need one are refused and the rest of
        // each request is read, so the next request is read from its start.
        {check("E<> true"), no_checker},
        {request("modelCheckState", "{\"state\":" + b1 + ",\"query\":\"E<> true\"}"), no_checker},
        {request("getSuccessors", b1), no_checker},
        {string_request("getInitialStateSymbolic", ""), no_checker},
        {get_version, version},
        {load("simple.xml"), simple_description},
        // A location outside the process, a clock index equal to the clock count, a
        // wrong number of values: refused, and the request is read to its end.
        {request("getSuccessors", "{\"locs\":[3],\"dbm\":[],\"vars\":[0]}"), inconsistent},
        {request("getSuccessors", "{\"locs\":[0],\"dbm\":[{\"i\":3,\"j\":0,\"b\":4}],\"vars\":[0]}"), inconsistent},
        {request("modelCheckState", "{\"state\":{\"locs\":[-1],\"dbm\":[],\"vars\":[0]},\"query\":\"E<> true\"}"),
         inconsistent},
        {request("modelCheckState", "{\"state\":{\"locs\":[0],\"dbm\":[],\"vars\":[0,0]},\"query\":\"E<> true\"}"),
         inconsistent},
        // A state whose zone leaves the location's invariant (x >= 7 in A, x <= 5): the
        // invariant's place in the model.
        {request("getSuccessors", "{\"locs\":[0],\"dbm\":[{\"i\":0,\"j\":2,\"b\":-14}],\"vars\":[0]}"),
         "{\"res\":\"error\",\"info\":{\"path\":\"/nta/template[1]/location[1]/label[1]\",\"begln\":1,"
         "\"begcol\":1,\"endln\":1,\"endcol\":7,\"msg\":\"Invalid invariant for this state\","
         "\"ctx\":\"1 && x <= 5\"}}\n"},
        {get_version, version},
        {check("E<> P.A\nE<> P.B"), "{\"#error\":\"$Can_only_handle_one_property_at_a_time\"}"},
        {check("E<> P.C"), verdict('T')},
        // Fields out of order: the field-name message.
        {request("getSuccessors", "{\"dbm\":[],\"locs\":[0],\"vars\":[0]}"),
         "{\"#error\":\"Field name \\\"locs\\\" expected, \\\"dbm\\\" found.\"}"},
    });
    // The rest of that request is read as stray input; a request after it is served.
    c.send(get_version);
    std::string out;
    for (std::string v = c.read_value(); !v.empty(); v = c.read_value()) {
        out = v;
        if (v == version)
            break;
    }
    EXPECT_EQ(out, version);
    EXPECT_EQ(c.finish(), 0);
}

TEST(BadRequests, LoadErrorsDoNotAnswerLaterQueries)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    const std::string undefined_error =
        "{\"path\":\"/nta/template[1]/location[1]/label[1]\",\"begln\":1,\"begcol\":1,\"endln\":1,\"endcol\":6,"
        "\"msg\":\"$The_initial_state_is_undefined\",\"ctx\":\"1 && n > 0\"}";
    converse(c, {
        // A rejected document is not compiled by an option change that rebuilds the checker.
        {load("errors.xml"), errors_reply},
        {string_request("setOptions", "--state-representation 0"), "{\"res\":\"ok\",\"info\":\"\"}\n"},
        {check("E<> true"), no_checker},
        // The initial state's failure reads the same at load, for the simulator and for
        // a check from it.
        {load("undefined_init.xml"), "{\"res\":\"error\",\"info\":{\"errors\":[" + undefined_error +
                                         "],\"warnings\":[]}}\n"},
        {string_request("getInitialStateSymbolic", ""), "{\"res\":\"error\",\"info\":" + undefined_error + "}\n"},
        {check("E<> true"), "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":" + undefined_error +
                                ",\"stat\":false,\"trace\":null}}\n"},
        // A good model afterwards answers its queries on their own.
        {load("simple.xml"), simple_description},
        {check("E<> P.C"), verdict('T')},
        {check("A[] x <= 5"), verdict('F')},
    });
    EXPECT_EQ(c.finish(), 0);
}

// A model that loads with compilation errors still describes what it could compile
// (the checker is made), but what was compiled is not the model: every check answers
// the load's first error, from the initial state or a given one, and after the
// checker was rebuilt by an option change. Positions: the label of the offending
// edge, line 1 from column 1 to one past its last character.
struct CompileErrorCase
{
    const char* name;
    const char* model;
    std::string error;  // the one load error, as its record
};

class CompileErrors : public testing::TestWithParam<CompileErrorCase>
{};

TEST_P(CompileErrors, EveryCheckAnswersTheFirstLoadError)
{
    const CompileErrorCase& m = GetParam();
    const std::string answer =
        "{\"res\":\"ok\",\"info\":{\"status\":\"E\",\"error\":" + m.error + ",\"stat\":false,\"trace\":null}}\n";
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    // The load lists the error once (the system is compiled twice; the second pass
    // must not list the errors of the first again).
    const std::string loaded = c.ask(load(m.model));
    EXPECT_EQ(loaded.rfind("{\"res\":\"error\",\"info\":{\"errors\":[" + m.error + "]", 0), 0u) << loaded;
    const std::string initial = field_value(c.ask(string_request("getInitialStateSymbolic", "")), "info");
    ASSERT_EQ(initial.rfind("{\"locs\":", 0), 0u) << initial;
    converse(c, {
        {check("E<> true"), answer},
        {check("A[] true"), answer},
        {request("modelCheckState", "{\"state\":" + initial + ",\"query\":\"E<> true\"}"), answer},
        {string_request("setOptions", "--state-representation 0"), "{\"res\":\"ok\",\"info\":\"\"}\n"},
        {check("E<> true"), answer},
        // A good model afterwards answers its queries on their own.
        {load("simple.xml"), simple_description},
        {check("E<> P.C"), verdict('T')},
    });
    EXPECT_EQ(c.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Session, CompileErrors,
    testing::Values(
        // "x > 1 || n == 0": 15 characters.
        CompileErrorCase{"NonConvexClockGuard", "non_convex_guard.xml",
                         "{\"path\":\"/nta/template[1]/transition[1]/label[1]\",\"begln\":1,\"begcol\":1,"
                         "\"endln\":1,\"endcol\":16,\"msg\":\"$Non_convex_clock_guard\",\"ctx\":\"\"}"},
        // "b!" on the edge out of the branch point: 2 characters.
        CompileErrorCase{"SynchronisationOutOfABranchPoint", "branch_sync.xml",
                         "{\"path\":\"/nta/template[1]/transition[2]/label[1]\",\"begln\":1,\"begcol\":1,"
                         "\"endln\":1,\"endcol\":3,\"msg\":\"$Branch_out_synchronization_is_not_allowed\","
                         "\"ctx\":\"\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- progress and interruption --------------------------------------------------------------

const std::string info_request = string_request("getSystemInfo", "");
const std::string continue_answer = "{\"cmd\":\"continue\",\"args\":\"\"}";
const std::string interrupt_answer = "{\"cmd\":\"interrupt\",\"args\":\"\"}";

TEST(Progress, ReportsDuringALongCheckAndInterruptStopsIt)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("counters.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(info_request).rfind("{\"res\":\"ok\",\"info\":{\"virt\":", 0), 0u);
    c.send(check("A[] C(0).v >= 0"));
    // The opening report, then one per second while the search runs.
    int reports = 0;
    std::string v;
    while (reports < 3) {
        v = c.read_value();
        ASSERT_TRUE(Client::is_progress(v)) << v;
        EXPECT_NE(v.find("\"load\":"), std::string::npos);
        EXPECT_NE(v.find(",\"timestamp\":"), std::string::npos);
        ++reports;
        c.send(continue_answer);
    }
    v = c.read_value();
    ASSERT_TRUE(Client::is_progress(v)) << v;
    const auto asked = std::chrono::steady_clock::now();
    c.send(interrupt_answer);
    std::string reply = c.reply();
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(waited, std::chrono::seconds(1));
    // An interrupted reachability search ends with the interruption's error reply.
    EXPECT_EQ(reply, "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,"
                     "\"endcol\":0,\"msg\":\"Interrupted by the user\",\"ctx\":\"\"}}\n");
    // The session goes on, and the checker serves the next query.
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.ask(check("E<> C(0).v == 2")), verdict('T'));
    EXPECT_EQ(c.finish(), 0);
}

TEST(Progress, InterruptAnsweringTheOpeningReportSkipsTheCheck)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("counters.xml")).rfind("{\"res\":\"ok\"", 0), 0u);
    ASSERT_EQ(c.ask(info_request).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(check("A[] C(0).v >= 0"));
    std::string v = c.read_value();
    ASSERT_TRUE(Client::is_progress(v)) << v;
    const auto asked = std::chrono::steady_clock::now();
    c.send(interrupt_answer);
    // The reply says what stopped the check (its text was empty before).
    EXPECT_EQ(c.read_value(), verdict('I', "Interrupted by the user"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(c.finish(), 0);
}

// The client may interrupt until the reply is written: an "interrupt" answered to
// the closing report marks the finished job interrupted, and its result reads "I"
// (with whatever value the check had found) and its text says that the user stopped it (it was
// empty for checks that have no text of their own). The next check is not affected.
TEST(Progress, InterruptAnsweringTheClosingReportMarksTheJobInterrupted)
{
    struct Case
    {
        const char* query;
        std::string reply;  // interrupted at its closing report
        std::string uninterrupted;
    };
    const Case cases[] = {
        {"E<> P.C", verdict('I', "Interrupted by the user"), verdict('T')},
        {"A[] x <= 5", verdict('I', "Interrupted by the user"), verdict('F')},
        // In A, x reaches 5 at most (simple.xml).
        {"sup{P.A}: x", verdict('I', "Interrupted by the user", "5"), verdict('T', "", "5")},
    };
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("simple.xml")), simple_description);
    ASSERT_EQ(c.ask(info_request).rfind("{\"res\":\"ok\"", 0), 0u);
    for (const Case& q : cases) {
        SCOPED_TRACE(q.query);
        // A check this small reports twice: when it opens and when it closes.
        c.progress_reports = 0;
        c.send(check(q.query));
        EXPECT_EQ(c.reply_interrupting(2), q.reply);
        EXPECT_EQ(c.progress_reports, 2);
        EXPECT_EQ(c.ask(check(q.query)), q.uninterrupted);
    }
    EXPECT_EQ(c.finish(), 0);
}

TEST(Progress, SystemInfoFigures)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    const std::string reply = c.ask(info_request);
    unsigned long long virt = 0, phys = 0, swap = 0;
    ASSERT_EQ(std::sscanf(reply.c_str(), "{\"res\":\"ok\",\"info\":{\"virt\":%llu,\"phys\":%llu,\"swap\":%llu}}",
                          &virt, &phys, &swap),
              3)
        << reply;
    EXPECT_GT(phys, 0u);
    EXPECT_EQ(virt, phys + swap);
    // /proc/meminfo says the same (figures in kB).
    std::ifstream meminfo("/proc/meminfo");
    unsigned long long total = 0;
    for (std::string key; meminfo >> key;) {
        unsigned long long value = 0;
        meminfo >> value;
        meminfo.ignore(64, '\n');
        if (key == "MemTotal:")
            total = value;
    }
    EXPECT_EQ(phys, total);
    EXPECT_EQ(c.finish(), 0);
}

TEST(Progress, NoReportsBeforeSystemInfo)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("simple.xml")), simple_description);
    EXPECT_EQ(c.ask(check("E<> P.C")), verdict('T'));
    EXPECT_EQ(c.progress_reports, 0);
    EXPECT_EQ(c.finish(), 0);
}

// ---- a long session ----------------------------------------------------------------------------

// The resident size is read at the middle and at the end: over the second half (3,000
// checks and 2,000 successor listings) it stays within a fixed bound. Each check used to
// keep the code its query compiled and stack room for it (about 110 bytes, 330 kB over the
// half). Under the address sanitizer freed blocks would wait in its quarantine and grow the
// process: the server runs without one here.
TEST(LongSession, TenThousandRequestsInFlatMemory)
{
    const char* inherited = std::getenv("ASAN_OPTIONS");
    Client c({"ASAN_OPTIONS=" + std::string(inherited != nullptr ? inherited : "") + ":quarantine_size_mb=0"});
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("simple.xml")), simple_description);
    const std::string initial = "{\"locs\":[0],\"dbm\":[],\"vars\":[0]}";
    const std::vector<Exchange> round = {
        {check("E<> P.C"), verdict('T')},
        {check("sup{P.A}: x"), verdict('T', "", "5")},
        {request("getSuccessors", "{\"locs\":[3],\"dbm\":[],\"vars\":[0]}"), inconsistent},
        {check("E<> P.Q"), ""},
        {request("getSuccessors", initial), ""},
    };
    auto run = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const Exchange& e = round[static_cast<size_t>(i) % round.size()];
            const std::string reply = c.ask(e.request);
            if (!e.reply.empty() && reply != e.reply) {
                ADD_FAILURE() << "request " << i << ": " << reply;
                return false;
            }
            if (reply.empty()) {
                ADD_FAILURE() << "request " << i << ": no reply";
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(run(0, 1000));
    const long at_1000 = c.peak_rss_kb();
    ASSERT_TRUE(run(1000, 5000));
    const long rss_at_5000 = c.rss_kb();
    ASSERT_TRUE(run(5000, 10000));
    const long at_10000 = c.peak_rss_kb();
    const long rss_at_10000 = c.rss_kb();
    RecordProperty("peak_rss_kb_at_1000", std::to_string(at_1000));
    RecordProperty("peak_rss_kb_at_10000", std::to_string(at_10000));
    RecordProperty("rss_kb_growth_5000_to_10000", std::to_string(rss_at_10000 - rss_at_5000));
    ASSERT_GT(at_1000, 0);
    EXPECT_LT(at_10000, at_1000 + at_1000 / 5) << "peak RSS " << at_1000 << " kB -> " << at_10000 << " kB";
    ASSERT_GT(rss_at_5000, 0);
    EXPECT_LE(rss_at_10000 - rss_at_5000, 160) << "RSS " << rss_at_5000 << " kB -> " << rss_at_10000 << " kB";
    EXPECT_EQ(c.finish(), 0);
}

TEST(Ending, QuitAfterChecksEndsWithStatusZero)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(load("simple.xml")), simple_description);
    ASSERT_EQ(c.ask(string_request("setOptions", "--diagnostic 0")), "{\"res\":\"ok\",\"info\":\"\"}\n");
    EXPECT_EQ(c.ask(check("E<> P.C")).rfind("{\"res\":\"ok\",\"info\":{\"status\":\"T\"", 0), 0u);
    c.send("{\"cmd\":\"quit\"}");
    EXPECT_EQ(c.read_value(), "");
    EXPECT_EQ(c.finish(), 0);
}

// ---- compile only -------------------------------------------------------------------------------

TEST(CompileOnly, PrintsTheLayoutAndEndsWithStatusZero)
{
    Client c({"VELTRA_COMPILE_ONLY=1"});
    ASSERT_EQ(c.greeting(), "json");
    c.send(load("simple.xml"));
    c.send(get_version);
    std::string rest;
    for (std::string v = c.read_value(); !v.empty(); v = c.read_value())
        rest += v;
    // The layout instead of a reply, and nothing after it.
    EXPECT_EQ(rest.rfind("layout\n#index:const:value\n", 0), 0u) << rest.substr(0, 200);
    EXPECT_NE(rest.find(":clock:2:x\n"), std::string::npos) << "the model's clock x in the layout";
    EXPECT_EQ(rest.find("{\"res\""), std::string::npos) << rest;
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace
