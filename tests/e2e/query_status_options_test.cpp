// The status letter of a query and the options of a session, each the query's or the
// session's own:
// - an "M" of a symbolic search never marks a later query: estimates, tests, comparisons,
//   expected values, simulations and MITL come from exact runs and answer T or F, under every
//   state representation; a symbolic search answers for the stopped clocks it met itself;
// - a session's first "setOptions" keeps the stored strategies unless its string changes an
//   option that makes the checker compile the model anew: a fresh session holds exactly the
//   options of an option string that names nothing.

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::field;
using session_e2e::folder_model;
using session_e2e::model_text;
using session_e2e::Session;
using session_e2e::string_request;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";

// ---- status letters ------------------------------------------------------------------------

struct Letter
{
    const char* query;
    const char* status;
};

// The queries answered from runs on stopped_clock.xml, with their letters derived from the
// model's comment: every run reaches C at time 5.
const Letter from_runs[] = {
    {"Pr[<=10](<> P.C)", "T"},                           // 1: an estimate
    {"Pr[<=4](<> P.C)", "T"},                            // 0: an estimate too
    {"Pr[<=10]([] P.A)", "T"},                           // 0
    {"Pr[<=10](<> P.C) >= 0.5", "T"},                    // a test, 1 >= 0.5 holds
    {"Pr[<=4](<> P.C) >= 0.5", "F"},                     // 0 >= 0.5 fails
    {"Pr[<=10](<> P.C) >= Pr[<=4](<> P.C)", "T"},        // 1 against 0
    {"E[<=10; 20](max: x)", "T"},                        // 8 in every run
    {"simulate[<=10; 2]{x, y}", "T"},
    {"simulate[<=10; 5]{x} : P.C", "T"},                 // every run accepted
    {"Pr(<>[0,10] P.C)", "T"},                           // MITL, 1
};

void expect_letters(Session& s, const char* after)
{
    for (const Letter& l : from_runs) {
        SCOPED_TRACE(std::string(l.query) + " after " + after);
        const std::string reply = s.check(l.query);
        EXPECT_EQ(field(reply, "status"), l.status) << reply.substr(0, 400);
    }
}

// E<> P.C answers M: the search lets time pass in A with x stopped. Every query from runs
// before and after it answers as if it had never been asked.
TEST(QueryStatus, AMaybeOfASymbolicSearchMarksNoLaterQuery)
{
    Session s(model_text("stopped_clock.xml"), "");
    expect_letters(s, "nothing");
    EXPECT_EQ(field(s.check("E<> P.C"), "status"), "M");
    expect_letters(s, "E<> P.C");
    EXPECT_EQ(field(s.check("A[] !P.C"), "status"), "N");  // a counterexample over the stopwatch
    expect_letters(s, "A[] !P.C");
    EXPECT_EQ(field(s.check("E<> P.C"), "status"), "M");
    EXPECT_EQ(s.client.finish(), 0);
}

// The convex hull over-approximates symbolic searches only: under it no estimate is marked,
// on the stopwatch model and on the example's Fischer protocol (no stopwatch: three processes
// enter their critical section in turn; P(1) gets there within 10 time units in about half of
// the runs, so its estimate answers T and so does the test against 0.2). Bit-state hashing,
// which under-approximates symbolic searches, marks none either. (Under --exploration 1 these
// queries are refused: randomized exploration answers A[] and E<> only.)
TEST(QueryStatus, TheConvexHullMarksNoQueryAnsweredFromRuns)
{
    {
        Session s(model_text("stopped_clock.xml"), "--state-representation 3");
        expect_letters(s, "--state-representation 3");
        EXPECT_EQ(s.client.finish(), 0);
    }
    for (const char* options : {"--state-representation 3", "--state-representation 2"}) {
        SCOPED_TRACE(options);
        Session s(folder_model("../../examples", "fischer3.xml"), options);
        for (const char* query : {"Pr[<=10](<> P(1).cs)", "Pr[<=10](<> P(1).cs) >= 0.2", "E[<=10; 20](max: P(1).x)",
                                  "simulate[<=10; 1]{P(1).x}", "Pr(<>[0,10] P(1).cs)"}) {
            SCOPED_TRACE(query);
            const std::string reply = s.check(query);
            EXPECT_EQ(field(reply, "status"), "T") << reply.substr(0, 400);
        }
        EXPECT_EQ(s.client.finish(), 0);
    }
}

// stopped_clock_branch.xml: a search for B ends before any state of S is made and answers T,
// exact; the search for S meets the stopwatch and answers M. The M stays with the query that
// met the stopwatch: B is found exactly again after it, and S again answers M.
TEST(QueryStatus, EachSymbolicSearchAnswersForTheStoppedClocksItMet)
{
    Session s(model_text("stopped_clock_branch.xml"), "");
    const Letter sequence[] = {
        {"E<> P.B", "T"}, {"E<> P.S", "M"}, {"E<> P.B", "T"}, {"Pr[<=5](<> P.S)", "T"},
        {"E<> P.S", "M"}, {"E<> P.B", "T"}, {"E<> P.S", "M"},
    };
    int step = 0;
    for (const Letter& l : sequence) {
        SCOPED_TRACE(std::to_string(++step) + ": " + l.query);
        const std::string reply = s.check(l.query);
        EXPECT_EQ(field(reply, "status"), l.status) << reply.substr(0, 400);
    }
    EXPECT_EQ(s.client.finish(), 0);
}

// ---- the first setOptions ------------------------------------------------------------------

// A fresh server on a model, without any "setOptions" before the load.
struct FreshServer
{
    explicit FreshServer(const std::string& xml)
    {
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        const std::string loaded = client.ask(string_request("newXMLSystem3", xml));
        EXPECT_EQ(loaded.rfind(Session::no_warnings, 0), 0u) << loaded;
    }
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }
    std::string status(const std::string& query)
    {
        const std::string reply = check(query);
        const std::string letter = field(reply, "status");
        if (letter == "E")
            ADD_FAILURE() << query << ": " << reply.substr(0, 400);
        return letter;
    }
    std::string set_options(const std::string& options)
    {
        return client.ask(string_request("setOptions", options));
    }

    Client client;
};

// Option strings that name none of the options that make the checker compile the model anew
// (--exploration, --statespace-consumption, --state-representation and its flags -A -C -Z,
// --discrete-representation, --extrapolation, --hashtable-size, --reuse-statespace, --modest,
// --strategy-store; with --exploration 1 also the randomized search's). Each, as the first
// "setOptions" of a session, keeps the strategy won before it.
const char* const keeping[] = {
    "",
    "--seed 5",
    "--alpha 0.01 --epsilon 0.1 --beta 0.2",
    "--learning-method 2 --good-runs 10 --max-iterations 3",
    "--diagnostic 0",
    "--search-order 1",
    "-d",
    "--generate-strategy 1",
    "-s -u -q",
    "--rdepth 5 --rtimeout 3 --rand-heur 2",
    "--unknown-option 3",
    "--query-index 0 --test-alpha 0",
};

TEST(FirstSetOptions, KeepsTheStrategiesUnlessItChangesARecompilingOption)
{
    for (const char* options : keeping) {
        SCOPED_TRACE(std::string("setOptions \"") + options + "\"");
        FreshServer s(folder_model("games", "race.xml"));
        ASSERT_EQ(s.status("strategy S = control: A<> P.Goal"), "T");
        EXPECT_EQ(s.set_options(options), ok_empty);
        EXPECT_EQ(s.status("E<> P.Goal under S"), "T");
        // Under S every run moves to Goal at x = 1, before the environment may move (x >= 2).
        EXPECT_EQ(s.status("Pr[<=10](<> P.Goal) under S"), "T");
        EXPECT_EQ(s.client.finish(), 0);
    }
    // A string that changes a recompiling option drops them with the compiled model, as the
    // manual says.
    FreshServer s(folder_model("games", "race.xml"));
    ASSERT_EQ(s.status("strategy S = control: A<> P.Goal"), "T");
    EXPECT_EQ(s.set_options("--extrapolation 1"), ok_empty);
    const std::string reply = s.check("E<> P.Goal under S");
    EXPECT_NE(reply.find("$strategy_not_declared: S"), std::string::npos) << reply;
    EXPECT_EQ(s.client.finish(), 0);
}

// The figure: a strategy learned in a session that never set options (routes.xml:
// minE(g) takes Fast, so every run under it ends with g = 2), then "setOptions" with a seed.
// The strategy still steers the runs.
TEST(FirstSetOptions, KeepsALearnedStrategy)
{
    FreshServer s(folder_model("learning", "routes.xml"));
    ASSERT_EQ(s.status("strategy S = minE(g) [<=10] : <> P.Goal"), "T");
    EXPECT_EQ(s.set_options("--seed 5"), ok_empty);
    const std::string reply = s.check("E[<=10; 50](max: g) under S");
    EXPECT_EQ(field(reply, "status"), "T") << reply.substr(0, 400);
    EXPECT_DOUBLE_EQ(session_e2e::alike_value_of(reply), 2.0) << reply.substr(0, 400);
    EXPECT_EQ(s.client.finish(), 0);
}

// The option dialog of a fresh session and after an empty option string show the same
// values.
TEST(FirstSetOptions, AnEmptyStringLeavesTheOptionsOfAFreshSession)
{
    FreshServer s(model_text("simple.xml"));
    const std::string get_info = string_request("getOptionsInfo", "");
    const std::string fresh = s.client.ask(get_info);
    EXPECT_EQ(s.set_options(""), ok_empty);
    EXPECT_EQ(s.client.ask(get_info), fresh);
    EXPECT_EQ(s.client.finish(), 0);
}
}  // namespace
