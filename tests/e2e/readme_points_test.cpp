// What the user manual states about queries a new user writes, checked through the
// server: time bounds are integers, a reference parameter takes only an argument of its
// own type, simulate stops at its k-th accepting run, the printed estimate is the middle
// of its interval, a control_t* estimate must never exceed the time still needed, a
// controller under partial observation takes an action once it opens, leads-to and
// comparisons run under strategies, deadlock queries are refused with a clock-guarded
// broadcast receiver, and a guard on a clock with a rate expression needs an urgent
// synchronisation. Each answer is derived by hand in the case or in the model's comment
// (tests/models/readme/).

#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using session_e2e::Client;
using session_e2e::Session;
using session_e2e::string_request;

std::string readme_model(const std::string& name) { return session_e2e::folder_model("readme", name); }

/** The status letter of a query reply ("" when it has none). */
std::string status_of(const std::string& reply) { return session_e2e::field(reply, "status"); }

/** The integer after `"key":` in the reply (-1 when it is not there). */
long number_of(const std::string& reply, const std::string& key)
{
    const std::string head = "\"" + key + "\":";
    const size_t at = reply.find(head);
    return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + head.size(), nullptr, 10);
}

/** The reply's error as "msg@path:begcol-endcol". */
std::string error_of(const std::string& reply)
{
    return session_e2e::field(reply, "msg") + "@" + session_e2e::field(reply, "path") + ":" +
           std::to_string(number_of(reply, "begcol")) + "-" + std::to_string(number_of(reply, "endcol"));
}

/** The optimal time of a won control_t* reply, -1 when the reply has none. */
long optimal_time(const std::string& reply)
{
    const std::string message = session_e2e::field(reply, "message");
    long time = -1;
    if (std::sscanf(message.c_str(), "$v_gameOptimalTime %ld.", &time) != 1)
        return -1;
    return time;
}

// P waits in A (x <= 5) and moves to B once x >= 2: the delay is uniform on [2, 5].
const std::string waiting_model = R"(<nta><declaration>clock x;</declaration>
<template><name>P</name>
<location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
<location id="b"><name>B</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 2</label></transition>
</template><system>system P;</system></nta>)";

TEST(ReadmePoints, TimeBoundsAreIntegers)
{
    struct Case
    {
        const char* query;
        const char* error;  ///< "" when the query is answered
    };
    const std::vector<Case> cases{
        {"Pr[<=5.5](<> P.B)", "$Integer_expected@:6-9"},
        {"E[<=5.5; 10](max: x)", "$Integer_expected@:5-8"},
        {"simulate [<=5.5; 3] {x}", "$Integer_expected@:13-16"},
        {"Pr[#<=2.5](<> P.B)", "$Integer_expected@:7-10"},
        {"Pr[<=5](<> P.B)", ""},
    };
    Session session(waiting_model, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = session.check(c.query);
        if (*c.error == '\0') {
            EXPECT_EQ(status_of(reply), "T") << reply;
        } else {
            EXPECT_EQ(status_of(reply), "E") << reply;
            EXPECT_EQ(error_of(reply), c.error) << reply;
        }
    }
}

TEST(ReadmePoints, AReferenceParameterTakesOnlyItsOwnType)
{
    struct Case
    {
        const char* parameter;
        const char* argument;
        bool loads;
    };
    const std::vector<Case> cases{
        {"int &amp;acc", "plain", true},
        {"int &amp;acc", "total", false},  // int[0,15] is not int
        {"int[0,15] &amp;acc", "total", true},
        {"int[0,20] &amp;acc", "total", false},  // a wider range is another type too
        {"int[0,15] &amp;acc", "plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " <- " + c.argument);
        const std::string model = std::string("<nta><declaration>int[0,15] total;\nint plain;\nvoid take(") +
                                  c.parameter + ") { acc += 1; }</declaration>\n" +
                                  "<template><name>P</name><location id=\"a\"><name>A</name></location>"
                                  "<init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>"
                                  "<label kind=\"assignment\">take(" + c.argument + ")</label></transition>"
                                  "</template><system>system P;</system></nta>";
        Client client;
        EXPECT_EQ(client.greeting(), "json");
        const std::string reply = client.ask(string_request("newXMLSystem3", model));
        if (c.loads) {
            EXPECT_EQ(reply.rfind(Session::no_warnings, 0), 0u) << reply;
        } else {
            EXPECT_EQ(reply.rfind("{\"res\":\"error\"", 0), 0u) << reply;
            // The call's argument: "take(" is 5 columns.
            EXPECT_EQ(error_of(reply), "$Incompatible_argument@/nta/template[1]/transition[1]/label[1]:6-" +
                                           std::to_string(6 + std::string(c.argument).size()))
                << reply;
        }
    }
}

TEST(ReadmePoints, SimulateStopsAtTheKthAcceptingRun)
{
    Session session(waiting_model, "");
    // Every run reaches B by time 5: the first three runs accept, and no fourth is made.
    std::string reply = session.check("simulate [<=10; 100] {x} : 3 : P.B");
    EXPECT_EQ(status_of(reply), "T") << reply;
    EXPECT_EQ(session_e2e::field(reply, "message"), "Tried 3 runs in total and found 3 accepting runs.");
    // x never exceeds 10 within the bound: all 100 runs are made and none accepts.
    reply = session.check("simulate [<=10; 100] {x} : 3 : x > 100");
    EXPECT_EQ(status_of(reply), "F") << reply;
    EXPECT_EQ(session_e2e::field(reply, "message"), "Tried 100 runs in total and found 0 accepting runs.");
}

TEST(ReadmePoints, TheEstimateIsTheMiddleOfItsInterval)
{
    // B by time 3 with probability 1/3. The message gives the count and the interval; the
    // result its middle and half-width, which need not be the count over the runs.
    Session session(waiting_model, "");
    const std::string reply = session.check("Pr[<=3](<> P.B)");
    ASSERT_EQ(status_of(reply), "T") << reply;
    long successes = 0, runs = 0;
    double low = 0, high = 0, middle = 0, half = 0;
    const std::string message = session_e2e::field(reply, "message");
    ASSERT_EQ(std::sscanf(message.c_str(), "(%ld/%ld runs) Pr(<> \xE2\x80\xA6) in [%lf,%lf]", &successes, &runs,
                          &low, &high),
              4)
        << message;
    const std::string result = session_e2e::field(reply, "result");
    ASSERT_EQ(std::sscanf(result.c_str(), "%lf \xC2\xB1 %lf", &middle, &half), 2) << result;
    EXPECT_NEAR(middle, (low + high) / 2, 1e-5);
    EXPECT_NEAR(half, (high - low) / 2, 1e-5);
    EXPECT_LT(low, 1.0 / 3);
    EXPECT_GT(high, 1.0 / 3);
    // The Clopper-Pearson interval is not centred on the count: here they differ.
    EXPECT_GT(std::abs(middle - static_cast<double>(successes) / static_cast<double>(runs)), 1e-4);
}

TEST(ReadmePoints, AnOptimalTimeEstimateMustNeverExceedTheTimeStillNeeded)
{
    struct Case
    {
        const char* query;
        const char* status;
        long time;  ///< -1: no optimal time in the message
    };
    // tests/models/readme/optimal_estimate.xml derives every answer.
    const std::vector<Case> cases{
        {"control_t*: A<> P.Goal", "T", 6},
        {"control_t*(P.Start ? 4 : 0): A<> P.Goal", "T", 6},
        {"control_t*(P.Start ? 6 : 0): A<> P.Goal", "T", 8},
        {"control_t*(P.Mid ? 1 : 0): A<> P.Goal", "T", 7},
        {"control_t*(P.Goal ? 100 : 0): A<> P.Goal", "T", 106},
        {"control_t*(6, P.Start ? 4 : 0): A<> P.Goal", "T", 6},
        {"control_t*(6, P.Start ? 6 : 0): A<> P.Goal", "F", -1},
    };
    Session session(readme_model("optimal_estimate.xml"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = session.check(c.query);
        EXPECT_EQ(status_of(reply), c.status) << reply;
        EXPECT_EQ(optimal_time(reply), c.time) << reply;
    }
}

TEST(ReadmePoints, APartialObservationControllerTakesAnActionOnceItOpens)
{
    // One process: Start, and the action "go" to Goal once x >= 6 (and n == 1 where noted).
    struct Case
    {
        const char* name;
        const char* invariant;  ///< of Start
        const char* go_guard;
        const char* other;      ///< another edge out of Start
        const char* query;
        const char* status;
    };
    const char* alt = R"(<transition action="alt"><source ref="s"/><target ref="b"/><label kind="guard">x &gt;= 3</label></transition>)";
    const char* env = R"(<transition controllable="false"><source ref="s"/><target ref="b"/><label kind="guard">x &gt;= 8</label></transition>)";
    const char* early = R"(<transition controllable="false"><source ref="s"/><target ref="b"/><label kind="guard">x &gt;= 5</label></transition>)";
    const std::vector<Case> cases{
        // Seeing nothing, the controller chooses "go" at once: not enabled before x = 6, it
        // is taken when it opens, with or without an invariant that would force a move.
        {"no invariant", "", "x &gt;= 6", "", "{} control: A<> P.Goal", "T"},
        {"invariant x <= 10", "x &lt;= 10", "x &gt;= 6", "", "{} control: A<> P.Goal", "T"},
        // The environment may move to Bad at 8: "go" opens first.
        {"before the environment", "", "x &gt;= 6", env, "{} control: A<> P.Goal", "T"},
        // ... or at 5, before "go" opens: lost.
        {"after the environment", "", "x &gt;= 6", early, "{} control: A<> P.Goal", "F"},
        // Time stops at 4, before "go" opens: the choice gives way to "alt", enabled there.
        {"time stops first", "x &lt;= 4", "x &gt;= 6", alt, "{} control: A<> P.Goal", "F"},
        {"time stops first, safety", "x &lt;= 4", "x &gt;= 6", alt, "{} control: A[] not P.Bad", "F"},
        // An action that never opens where time may pass for ever: the play stays in Start,
        // which keeps a safety objective and reaches nothing.
        {"never opens, reach", "", "x &gt;= 6 &amp;&amp; n == 1", "", "{} control: A<> P.Goal", "F"},
        {"never opens, safety", "", "x &gt;= 6 &amp;&amp; n == 1", "", "{} control: A[] not P.Bad", "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string invariant =
            *c.invariant == '\0' ? "" : std::string("<label kind=\"invariant\">") + c.invariant + "</label>";
        const std::string model =
            std::string("<nta><declaration>clock x; int n;</declaration><template><name>P</name>") +
            "<location id=\"s\"><name>Start</name>" + invariant + "</location>" +
            "<location id=\"g\"><name>Goal</name></location><location id=\"b\"><name>Bad</name></location>"
            "<init ref=\"s\"/><transition action=\"go\"><source ref=\"s\"/><target ref=\"g\"/>"
            "<label kind=\"guard\">" + c.go_guard + "</label></transition>" + c.other +
            "</template><system>system P;</system></nta>";
        Session session(model, "");
        const std::string reply = session.check(c.query);
        EXPECT_EQ(status_of(reply), c.status) << reply;
    }
}

TEST(ReadmePoints, LeadsToAndComparisonsRunUnderStrategies)
{
    // tests/models/readme/two_strategies.xml derives every answer.
    Session session(readme_model("two_strategies.xml"), "");
    EXPECT_EQ(status_of(session.check("strategy S = control: A<> P.G")), "T");
    EXPECT_EQ(status_of(session.check("strategy R = control: A<> P.C")), "T");
    struct Case
    {
        const char* query;
        const char* status;
    };
    const std::vector<Case> cases{
        {"P.A --> P.G", "F"},
        {"P.A --> P.G under S", "T"},
        {"P.A --> P.G under R", "F"},
        {"Pr[<=10](<> q == 3) under S >= Pr[<=10](<> q == 3) under R", "T"},
        {"Pr[<=10](<> q == 3) under R >= Pr[<=10](<> q == 3) under S", "F"},
        // A hypothesis test takes its strategy after the bound it tests.
        {"Pr[<=10](<> q == 3) >= 0.5 under S", "T"},
        {"Pr[<=10](<> q == 3) >= 0.5 under R", "F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = session.check(c.query);
        EXPECT_EQ(status_of(reply), c.status) << reply;
    }
}

TEST(ReadmePoints, DeadlockQueriesAreRefusedWithAClockGuardedBroadcastReceiver)
{
    // S sends b once y >= 1 (y <= 3 in A); R receives it. With the receiver's guard on the
    // clock the deadlock queries are refused; with a guard on an integer they are answered:
    // once both processes are in B nothing moves any more, a deadlock.
    const std::string refused = "$Cannot_handle_deadlock_predicate_for_models_with_priorities_or_guarded_broadcast_receivers";
    struct Case
    {
        const char* receiver_guard;
        const char* query;
        std::string answer;  ///< a status letter or the error
    };
    const std::vector<Case> cases{
        {"y &gt;= 2", "A[] not deadlock", refused + "@:1-17"},
        {"y &gt;= 2", "E<> deadlock", refused + "@:1-13"},
        {"y &gt;= 2", "E<> R.B", "T"},
        {"n == 0", "A[] not deadlock", "F"},
        {"n == 0", "E<> deadlock", "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.receiver_guard) + ": " + c.query);
        const std::string model =
            std::string("<nta><declaration>broadcast chan b; clock y; int n;</declaration>") +
            "<template><name>S</name><location id=\"sa\"><name>A</name><label kind=\"invariant\">y &lt;= 3</label>"
            "</location><location id=\"sb\"><name>B</name></location><init ref=\"sa\"/><transition>"
            "<source ref=\"sa\"/><target ref=\"sb\"/><label kind=\"guard\">y &gt;= 1</label>"
            "<label kind=\"synchronisation\">b!</label></transition></template>"
            "<template><name>R</name><location id=\"ra\"><name>A</name></location><location id=\"rb\"><name>B</name>"
            "</location><init ref=\"ra\"/><transition><source ref=\"ra\"/><target ref=\"rb\"/>"
            "<label kind=\"guard\">" + c.receiver_guard + "</label><label kind=\"synchronisation\">b?</label>"
            "</transition></template><system>system S, R;</system></nta>";
        Session session(model, "");
        const std::string reply = session.check(c.query);
        if (c.answer.size() == 1) {
            EXPECT_EQ(status_of(reply), c.answer) << reply;
        } else {
            EXPECT_EQ(status_of(reply), "E") << reply;
            EXPECT_EQ(error_of(reply), c.answer) << reply;
        }
    }
}

TEST(ReadmePoints, AGuardOnAClockWithARateExpressionNeedsAnUrgentSynchronisation)
{
    // tests/models/readme/cooling.xml: the error names the guard; with an urgent broadcast
    // the runs take the edge at about t = 6.93, when the temperature is 20.
    const std::string guard = "/nta/template[1]/transition[1]/label[1]";
    {
        Session session(readme_model("cooling.xml"), "");
        for (const char* query : {"Pr[<=8](<> Room.Cool)", "E[<=8; 5](max: temp)", "simulate [<=8; 1] {temp}"}) {
            SCOPED_TRACE(query);
            const std::string reply = session.check(query);
            EXPECT_EQ(status_of(reply), "E") << reply;
            EXPECT_EQ(error_of(reply), "A general hybrid guard is enabled without urgent synchronisation@" + guard +
                                           ":1-11")
                << reply;
        }
    }
    std::string model = readme_model("cooling.xml");
    const std::string label = "<label kind=\"guard\">temp &lt;= 20</label>";
    const size_t at = model.find(label);
    ASSERT_NE(at, std::string::npos);
    model.insert(at + label.size(), "<label kind=\"synchronisation\">u!</label>");
    // The loader warns at the synchronisation: the symbolic queries refuse such an edge.
    Session session(model, "", 20240611,
                    "{\"res\":\"ok\",\"info\":{\"warnings\":[{\"path\":\"/nta/template[1]/transition[1]/label[2]\","
                    "\"begln\":1,\"begcol\":1,\"endln\":1,\"endcol\":3,"
                    "\"msg\":\"$Clock_guards_are_not_allowed_on_urgent_edges\"");
    EXPECT_EQ(session_e2e::field(session.check("Pr[<=8](<> Room.Cool)"), "result"), "\xE2\x89\xA5 0.950056 (95% CI)");
    EXPECT_EQ(session_e2e::field(session.check("Pr[<=6](<> Room.Cool)"), "result"), "\xE2\x89\xA4 0.0499441 (95% CI)");
    // The edge is taken the moment temp reaches 20; in Cool temp runs at rate 1 again.
    std::string reply = session.check("E[<=20; 10](min: temp)");
    EXPECT_EQ(status_of(reply), "T") << reply;
    EXPECT_EQ(session_e2e::field(reply, "result"), "\xE2\x89\x88 20") << reply;
    reply = session.check("E<> Room.Cool");
    EXPECT_EQ(session_e2e::field(reply, "msg"), "$Property_cannot_be_checked_on_this_system") << reply;
}


TEST(ReadmePoints, SymbolicQueriesRefuseABoundOnAHybridClock)
{
    // Room waits in Hot (y <= 5) and moves to Cool; h is a hybrid clock. The symbolic
    // engines keep h out of their zones: a guard or invariant that bounds h is refused
    // (it once read and wrote past the zone), a rate on h is left to the random runs.
    struct Case
    {
        const char* name;
        const char* invariant;
        const char* guard;
        bool symbolic;  ///< the symbolic queries answer (E<> Room.Cool is then T)
    };
    const std::vector<Case> cases{
        {"guard on h", "y &lt;= 5", "h &gt;= 2", false},
        {"invariant on h", "y &lt;= 5 &amp;&amp; h &lt;= 6", "y &gt;= 2", false},
        {"rate of h", "y &lt;= 5 &amp;&amp; h' == 2", "y &gt;= 2", true},
        {"no h", "y &lt;= 5", "y &gt;= 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string model =
            std::string("<nta><declaration>hybrid clock h; clock y;</declaration><template><name>Room</name>") +
            "<location id=\"a\"><name>Hot</name><label kind=\"invariant\">" + c.invariant + "</label></location>" +
            "<location id=\"c\"><name>Cool</name></location><init ref=\"a\"/><transition><source ref=\"a\"/>"
            "<target ref=\"c\"/><label kind=\"guard\">" + c.guard + "</label></transition></template>"
            "<system>system Room;</system></nta>";
        Session session(model, "");
        for (const char* query : {"E<> Room.Cool", "A<> Room.Cool", "control: A<> Room.Cool"}) {
            SCOPED_TRACE(query);
            const std::string reply = session.check(query);
            if (c.symbolic)
                EXPECT_EQ(status_of(reply), "T") << reply;
            else
                EXPECT_EQ(session_e2e::field(reply, "msg"), "$Property_cannot_be_checked_on_this_system") << reply;
        }
        // Every run leaves Hot by y = 5 (h = y, or 2 y under the rate: the guard h >= 2 holds
        // from y = 2 on), so Cool comes within 10 in every run.
        EXPECT_EQ(session_e2e::field(session.check("Pr[<=10](<> Room.Cool)"), "result"),
                  "\xE2\x89\xA5 0.950056 (95% CI)");
    }
}

/** The run count of an estimate's message: "(k/N runs)" or "(N runs)"; -1 when it has none. */
long runs_of(const std::string& reply)
{
    const std::string message = session_e2e::field(reply, "message");
    long a = -1, b = -1;
    if (std::sscanf(message.c_str(), "(%ld/%ld runs)", &a, &b) == 2)
        return b;
    if (std::sscanf(message.c_str(), "(%ld runs)", &a) == 1)
        return a;
    return -1;
}

TEST(ReadmePoints, MitlMakesAFixedNumberOfRunsAndPrStopsEarly)
{
    // MITL: N = ceil(ln(2/alpha) / (2 eps^2)) whatever the probability: ln(40)/0.005 = 737.8
    // -> 738; eps 0.1: ln(40)/0.02 = 184.4 -> 185; alpha 0.01: ln(200)/0.005 = 1059.7 -> 1060.
    // Pr[<=T] stops once its interval is narrow enough: 72 runs when every run agrees
    // (B by time 10 always, by time 1 never), and between that and 738 for 1/3 (B by 3).
    struct Case
    {
        const char* options;
        const char* query;
        long low, high;  ///< the run count lies in [low, high]
    };
    const std::vector<Case> cases{
        {"", "Pr (<>[0,3] P.B)", 738, 738},
        {"", "Pr (<>[0,10] P.B)", 738, 738},
        {"", "Pr (<>[0,1] P.B)", 738, 738},
        {"--epsilon 0.1", "Pr (<>[0,3] P.B)", 185, 185},
        {"--alpha 0.01", "Pr (<>[0,3] P.B)", 1060, 1060},
        {"", "Pr[<=10](<> P.B)", 72, 72},
        {"", "Pr[<=1](<> P.B)", 72, 72},
        {"", "Pr[<=3](<> P.B)", 73, 737},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.query);
        Session session(waiting_model, c.options);
        const std::string reply = session.check(c.query);
        EXPECT_EQ(status_of(reply), "T") << reply;
        const long runs = runs_of(reply);
        EXPECT_GE(runs, c.low) << reply;
        EXPECT_LE(runs, c.high) << reply;
    }
}

TEST(ReadmePoints, TheBranchesOfAnInlineIfHaveCompatibleTypes)
{
    // P waits 4 in A, then B while calling (w reset, 3 time units), then C for ever; x is
    // never reset, so it reads 30 at the bound. calling * w peaks at 3 when B is left.
    const std::string model = R"(<nta><declaration>clock w, x; bool calling = false; double d = 1.5; int n = 2;</declaration>
<template><name>P</name>
<location id="a"><name>A</name><label kind="invariant">w &lt;= 4</label></location>
<location id="b"><name>B</name><label kind="invariant">w &lt;= 3</label></location>
<location id="c"><name>C</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">w &gt;= 4</label><label kind="assignment">calling = true, w = 0</label></transition>
<transition><source ref="b"/><target ref="c"/><label kind="guard">w &gt;= 3</label><label kind="assignment">calling = false</label></transition>
</template><system>system P;</system></nta>)";
    struct Case
    {
        const char* expression;
        const char* answer;  ///< the result, or "" when refused
    };
    const std::vector<Case> cases{
        {"calling ? w : 0", ""},      // a clock and an integer
        {"calling ? 0 : w", ""},      // either way round
        {"calling ? d : 0", ""},      // a double and an integer
        {"calling ? w : x - x", ""},  // a clock and a clock difference
        {"calling * w", "\xE2\x89\x88 3"},
        {"calling ? w : x", "\xE2\x89\x88 30"},           // two clocks
        {"calling ? d : 0.0", "\xE2\x89\x88 1.5"},        // two doubles
        {"calling ? w * 1.0 : 0.0", "\xE2\x89\x88 3"},    // a clock made a double
        {"calling ? n : true", "\xE2\x89\x88 2"},         // an integer and a Boolean
    };
    Session session(model, "");
    for (const Case& c : cases) {
        const std::string query = std::string("E[<=30; 20](max: ") + c.expression + ")";
        SCOPED_TRACE(query);
        const std::string reply = session.check(query);
        if (*c.answer == '\0') {
            EXPECT_EQ(status_of(reply), "E") << reply;
            // The expression starts at column 18 and the range ends after it.
            EXPECT_EQ(error_of(reply), "$Incompatible_arguments_to_inline_if@:18-" +
                                           std::to_string(18 + std::string(c.expression).size()))
                << reply;
        } else {
            EXPECT_EQ(status_of(reply), "T") << reply;
            EXPECT_EQ(session_e2e::field(reply, "result"), c.answer) << reply;
        }
    }
}

TEST(ReadmePoints, ADelayNeedsABoundOrRateOnlyForEdgesTheProcessTakesOnItsOwn)
{
    // S sends go between x = 1 and x = 2. R waits in Wait (no invariant, no rate) with one
    // edge to Done: a receiver waits for the sender, so it needs neither; an edge R could
    // take on its own (none, a guard, a send) needs one, once it can become enabled.
    const std::string missing = "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate";
    struct Case
    {
        const char* name;
        const char* labels;  ///< of R's edge
        const char* answer;  ///< the result, or the error key
    };
    const std::vector<Case> cases{
        {"receives", "<label kind=\"synchronisation\">go?</label>", "\xE2\x89\xA5 0.950056 (95% CI)"},
        {"no label", "", missing.c_str()},
        {"sends", "<label kind=\"synchronisation\">go!</label>", missing.c_str()},
        {"a guard that opens", "<label kind=\"guard\">x &gt;= 1</label>", missing.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string model =
            std::string("<nta><declaration>broadcast chan go; clock x;</declaration>") +
            "<template><name>S</name><location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 2</label>"
            "</location><location id=\"b\"><name>B</name></location><init ref=\"a\"/><transition><source ref=\"a\"/>"
            "<target ref=\"b\"/><label kind=\"guard\">x &gt;= 1</label><label kind=\"synchronisation\">go!</label>"
            "</transition></template><template><name>R</name><location id=\"w\"><name>Wait</name></location>"
            "<location id=\"d\"><name>Done</name></location><init ref=\"w\"/><transition><source ref=\"w\"/>"
            "<target ref=\"d\"/>" + c.labels + "</transition></template><system>system S, R;</system></nta>";
        Session session(model, "");
        const std::string reply = session.check("Pr[<=5](<> R.Done)");
        if (std::string(c.answer).rfind("$", 0) == 0) {
            EXPECT_EQ(status_of(reply), "E") << reply;
            EXPECT_EQ(session_e2e::field(reply, "msg"), c.answer) << reply;
        } else {
            EXPECT_EQ(status_of(reply), "T") << reply;
            EXPECT_EQ(session_e2e::field(reply, "result"), c.answer) << reply;
        }
    }
}

TEST(ReadmePoints, ASeedStartsEveryQueryAnew)
{
    // With --seed the same query answers the same runs every time it is asked; another
    // seed draws others; without a seed the generators go on, so the runs differ.
    Session seeded(waiting_model, "", 1);
    const std::string first = seeded.check("Pr[<=3; 200](<> P.B)");
    EXPECT_EQ(status_of(first), "T") << first;
    EXPECT_EQ(seeded.check("Pr[<=3; 200](<> P.B)"), first);
    EXPECT_EQ(seeded.client.ask(string_request("setOptions", "--seed 2")), "{\"res\":\"ok\",\"info\":\"\"}\n");
    EXPECT_NE(seeded.check("Pr[<=3; 200](<> P.B)"), first);
    // One run each, its plot the time of the move to B: drawn from [2, 5], two draws from
    // a generator that goes on never agree.
    EXPECT_EQ(seeded.client.ask(string_request("setOptions", "")), "{\"res\":\"ok\",\"info\":\"\"}\n");
    const std::string unseeded = seeded.check("simulate [<=10; 1] {P.B}");
    EXPECT_EQ(status_of(unseeded), "T") << unseeded;
    EXPECT_NE(seeded.check("simulate [<=10; 1] {P.B}"), unseeded);
}

TEST(ReadmePoints, StopwatchAnswersThatTheOverApproximationDecides)
{
    // A (y <= 3), then B (y <= 5, x stopped) from y = 3, then C from y = 5: in B x = 3, in C
    // x = y - 2. The symbolic queries over-approximate: E<> answering F and A[] answering T
    // are definite; E<> answering T and A[] answering F are "maybe" (M, N).
    const std::string model = R"(<nta><declaration>clock x, y;</declaration><template><name>P</name>
<location id="a"><name>A</name><label kind="invariant">y &lt;= 3</label></location>
<location id="b"><name>B</name><label kind="invariant">y &lt;= 5 &amp;&amp; x' == 0</label></location>
<location id="c"><name>C</name></location><init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">y &gt;= 3</label></transition>
<transition><source ref="b"/><target ref="c"/><label kind="guard">y &gt;= 5</label></transition>
</template><system>system P;</system></nta>)";
    struct Case
    {
        const char* query;
        const char* status;
    };
    const std::vector<Case> cases{
        {"E<> P.C && x > y", "F"},
        {"E<> P.C && x < 3", "F"},
        {"E<> P.B && y > 5", "F"},
        {"A[] x <= y", "T"},
        {"A[] P.B imply x == 3", "T"},
        {"A[] P.C imply x >= 3", "T"},
        {"E<> P.C && x == 3", "M"},
        {"E<> P.C", "M"},
        {"A[] !(P.C && x == 3)", "N"},
        {"A[] P.C imply x < 3", "N"},
    };
    Session session(model, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = session.check(c.query);
        EXPECT_EQ(status_of(reply), c.status) << reply;
    }
}

TEST(ReadmePoints, GamesTakeUrgentAndCommittedLocationsAndOptimalTimeOverUntil)
{
    // Start (committed) -> Ready (urgent), whose edge to Mid the environment takes at once;
    // in Mid (x <= 5) the controller may go to Goal once x >= 2, the environment to Bad once
    // x >= 4. The controller wins by moving at 2.
    const std::string model = R"(<nta><declaration>clock x;</declaration><template><name>P</name>
<location id="s"><name>Start</name><committed/></location>
<location id="u"><name>Ready</name><urgent/></location>
<location id="m"><name>Mid</name><label kind="invariant">x &lt;= 5</label></location>
<location id="g"><name>Goal</name></location>
<location id="b"><name>Bad</name></location><init ref="s"/>
<transition><source ref="s"/><target ref="u"/></transition>
<transition controllable="false"><source ref="u"/><target ref="m"/></transition>
<transition><source ref="m"/><target ref="g"/><label kind="guard">x &gt;= 2</label></transition>
<transition controllable="false"><source ref="m"/><target ref="b"/><label kind="guard">x &gt;= 4</label></transition>
</template><system>system P;</system></nta>)";
    struct Case
    {
        const char* query;
        const char* status;
        long time;  ///< -1: no optimal time in the message
    };
    const std::vector<Case> cases{
        {"control: A<> P.Goal", "T", -1},
        {"control_t*: A<> P.Goal", "T", 2},
        {"control_t*: A[ !P.Bad U P.Goal ]", "T", 2},
        {"control_t*(3, 0): A[ !P.Bad U P.Goal ]", "T", 2},
        {"control_t*(1, 0): A[ !P.Bad U P.Goal ]", "F", -1},
        // p must hold where q is reached too: Goal is not Mid.
        {"control_t*: A[ P.Mid U P.Goal ]", "F", -1},
    };
    Session session(model, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = session.check(c.query);
        EXPECT_EQ(status_of(reply), c.status) << reply;
        EXPECT_EQ(optimal_time(reply), c.time) << reply;
    }
}

TEST(ReadmePoints, AnMitlRunLooksAsFarAheadAsItsNestedBoundsAdd)
{
    // P leaves A for B at exactly x = 6. A run is judged up to the sum of the upper bounds
    // along nested operators: <>[0,5] <>[0,1] sees B at 5 + 1 = 6, <>[0,2] <>[0,3] looks only
    // to 5. [][0,6] P.A fails: at 6 the run also stands in B.
    const std::string model = R"(<nta><declaration>clock x;</declaration><template><name>P</name>
<location id="a"><name>A</name><label kind="invariant">x &lt;= 6</label></location>
<location id="b"><name>B</name></location><init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 6</label></transition>
</template><system>system P;</system></nta>)";
    const std::string one = "\xE2\x89\xA5 0.995014 (95% CI)", none = "\xE2\x89\xA4 0.00498601 (95% CI)";
    struct Case
    {
        const char* query;
        std::string result;
    };
    const std::vector<Case> cases{
        {"Pr (<>[0,5] P.B)", none},
        {"Pr (<>[0,6] P.B)", one},
        {"Pr (<>[0,5] (<>[0,1] P.B))", one},
        {"Pr (<>[0,5] (<>[0,3] P.B))", one},
        {"Pr (<>[0,2] (<>[0,3] P.B))", none},
        {"Pr ([][0,5] P.A)", one},
        {"Pr ([][0,6] P.A)", none},
    };
    Session session(model, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = session.check(c.query);
        EXPECT_EQ(status_of(reply), "T") << reply;
        EXPECT_EQ(session_e2e::field(reply, "result"), c.result) << reply;
    }
}

} // namespace
