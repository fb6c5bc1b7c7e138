// A guard or invariant that bounds a hybrid clock. The zones of the symbolic engines hold
// the normal clocks only (the hybrid clocks are numbered after them), so such a bound is no
// zone constraint: the model loads (the load's look at the initial state once constrained a
// row past the zone and corrupted the release server's heap), the symbolic queries refuse
// it, the symbolic simulator leaves the bound out, and the random runs follow it.

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {
using session_e2e::Client;
using session_e2e::Session;
using session_e2e::string_request;

// Room: clock y and hybrid clock h run together from 0. Hot holds while y <= 5 && h <= 6
// (y <= 5 is the tighter), and Room moves to Cool once y >= 2.
const std::string room_model =
    "<nta><declaration>hybrid clock h; clock y;</declaration><template><name>Room</name><location id=\"a\">"
    "<name>Hot</name><label kind=\"invariant\">y &lt;= 5 &amp;&amp; h &lt;= 6</label></location><location "
    "id=\"c\"><name>Cool</name></location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"c\"/>"
    "<label kind=\"guard\">y &gt;= 2</label></transition></template><system>system Room;</system></nta>";

const char* const cannot_be_checked = "$Property_cannot_be_checked_on_this_system";

TEST(HybridBounds, TheModelLoadsTheSymbolicQueriesRefuseItAndTheRunsUseIt)
{
    // The requests of the report that took the release server down: the seed, then the
    // model with a line feed at its end.
    Client client;
    client.limit = std::chrono::seconds(60);
    EXPECT_EQ(client.greeting(), "json");
    EXPECT_EQ(client.ask(string_request("setOptions", "--seed 20240611 ")), "{\"res\":\"ok\",\"info\":\"\"}\n");
    const std::string loaded = client.ask(string_request("newXMLSystem3", room_model + "\n"));
    ASSERT_EQ(loaded.rfind(Session::no_warnings, 0), 0u) << loaded;

    for (const char* query : {"E<> Room.Cool", "A[] Room.Hot imply y <= 5", "A<> Room.Cool", "Room.Hot --> Room.Cool",
                              "control: A<> Room.Cool"}) {
        SCOPED_TRACE(query);
        const std::string reply = client.ask(string_request("modelCheck", query));
        EXPECT_EQ(session_e2e::field(reply, "msg"), cannot_be_checked) << reply;
    }

    // Every run leaves Hot at some y in [2, 5] (h = y, so h <= 6 never binds first): Cool
    // comes by time 5 in every run and never by time 1. With all N runs alike the 95%
    // interval's open end is 0.025^(1/N), and the estimate stops once that end is within
    // 0.05 of the runs' share: N = ceil(ln 0.025 / ln 0.95) = 72, 0.025^(1/72) = 0.950056.
    EXPECT_EQ(session_e2e::field(client.ask(string_request("modelCheck", "Pr[<=10](<> Room.Cool)")), "result"),
              "\xE2\x89\xA5 0.950056 (95% CI)");
    EXPECT_EQ(session_e2e::field(client.ask(string_request("modelCheck", "Pr[<=1](<> Room.Cool)")), "result"),
              "\xE2\x89\xA4 0.0499441 (95% CI)");
    EXPECT_EQ(client.finish(), 0);
}

/** Room with the given invariant of Hot and guard of Hot -> Cool (XML-escaped). */
std::string room_with(const std::string& invariant, const std::string& guard)
{
    return "<nta><declaration>hybrid clock h; clock y;</declaration><template><name>Room</name><location id=\"a\">"
           "<name>Hot</name><label kind=\"invariant\">" + invariant + "</label></location><location id=\"c\">"
           "<name>Cool</name></location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"c\"/>"
           "<label kind=\"guard\">" + guard + "</label></transition></template><system>system Room;</system></nta>";
}

TEST(HybridBounds, TheSymbolicSimulatorLeavesTheBoundOut)
{
    // Each model bounds y as the reported one does (Hot: y <= 5, the edge: y >= 2) and h in
    // other ways; the zones leave every bound on h out, so all answer alike.
    struct Case
    {
        const char* name;
        std::string model;
    };
    const std::vector<Case> cases{
        {"the reported model", room_model + "\n"},
        {"a guard on h", room_with("y &lt;= 5 &amp;&amp; h &lt;= 6", "y &gt;= 2 &amp;&amp; h &gt;= 1")},
        {"a difference with h", room_with("y &lt;= 5 &amp;&amp; y - h &lt;= 1", "h - y &lt;= 0 &amp;&amp; y &gt;= 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clocks #t(0) = 0, #time = 1, y = 2; h is not in the zone. "b" is 2c for <= c.
        Session session(c.model, "");
        // Every clock starts at 0: #time - y <= 0, y <= 0 and #time >= 0 close the point.
        EXPECT_EQ(session.client.ask(string_request("getInitialStateSymbolic", "")),
                  R"({"res":"ok","info":{"locs":[0],"dbm":[{"i":0,"j":1,"b":0},{"i":1,"j":2,"b":0},)"
                  R"({"i":2,"j":0,"b":0}],"vars":[]}})"
                  "\n");
        // From Hot with any valuation: the edge leaves where 2 <= y (guard) <= 5 (Hot's
        // invariant), and Cool lets time pass from there: y >= 2, y - #time <= 5.
        EXPECT_EQ(session.client.ask(session_e2e::request("getSuccessors", R"({"locs":[0],"dbm":[],"vars":[]})")),
                  R"({"res":"ok","info":{"succ":[{"src":{"locs":[0],"dbm":[{"i":0,"j":1,"b":0},{"i":0,"j":2,"b":-4},)"
                  R"({"i":2,"j":0,"b":10}],"vars":[]},"trans":[{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]}],)"
                  R"("dest":{"locs":[1],"dbm":[{"i":0,"j":1,"b":0},{"i":0,"j":2,"b":-4},{"i":2,"j":1,"b":10}],)"
                  R"("vars":[]}}]}})"
                  "\n");
        const std::string from_state = session.client.ask(session_e2e::request(
            "modelCheckState", R"({"state":{"locs":[0],"dbm":[],"vars":[]},"query":"E<> Room.Cool"})"));
        EXPECT_EQ(session_e2e::field(from_state, "msg"), cannot_be_checked) << from_state;
        EXPECT_EQ(session.client.finish(), 0);
    }
}

TEST(HybridBounds, AClockThatTakesAHybridClocksValueIsRefusedByTheSymbolicQueries)
{
    // A waits until y = 3 and resets h (A -> B: y >= 3, h = 0); B (y <= 3) moves on at once
    // with the update of the case; C holds while y <= 1. With y = h, y is 0 in C: C is
    // reached. The zones hold no h, so y would keep its 3 there and E<> P.C would answer a
    // definite F: the symbolic queries refuse the model instead. With h = y nothing the
    // zones follow changes: y is still 3 in C, whose invariant then fails (E<> P.C is F),
    // and with C's invariant y <= 3 it holds (T).
    struct Case
    {
        const char* update;
        const char* invariant_of_c;
        const char* verdict;  ///< the status letter, or empty where the query is refused
    };
    const std::vector<Case> cases{
        {"y = h", "y &lt;= 1", ""},
        {"y = h", "y &lt;= 3", ""},
        {"h = y", "y &lt;= 1", "F"},
        {"h = y", "y &lt;= 3", "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.update) + ", C: " + c.invariant_of_c);
        const std::string model =
            std::string("<nta><declaration>hybrid clock h; clock y;</declaration><template><name>P</name>") +
            "<location id=\"a\"><name>A</name></location><location id=\"b\"><name>B</name><label "
            "kind=\"invariant\">y &lt;= 3</label></location><location id=\"c\"><name>C</name><label "
            "kind=\"invariant\">" + c.invariant_of_c + "</label></location><init ref=\"a\"/><transition><source "
            "ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">y &gt;= 3</label><label kind=\"assignment\">h = "
            "0</label></transition><transition><source ref=\"b\"/><target ref=\"c\"/><label kind=\"assignment\">" +
            c.update + "</label></transition></template><system>system P;</system></nta>";
        Session session(model, "");
        const std::string reply = session.check("E<> P.C");
        if (*c.verdict == '\0')
            EXPECT_EQ(session_e2e::field(reply, "msg"), cannot_be_checked) << reply;
        else
            EXPECT_EQ(session_e2e::field(reply, "status"), c.verdict) << reply;
        EXPECT_EQ(session.client.finish(), 0);
    }
}

}  // namespace
