// The concrete simulator through the real server: the initial state, chosen steps
// with the windows of the next transitions, random steps and the value horizon, and
// the refusals of each command. The models are in tests/models/simulation; every
// expected reply is derived by hand in the model's comment.

#include "session_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::request;
using session_e2e::string_request;

std::string model_text(const std::string& name) { return session_e2e::folder_model("simulation", name); }

const std::string get_version = string_request("getVersion", "");
const std::string version =
    "{\"res\":\"ok\",\"info\":\"VELTRA version 5.0.0-beta4 (rev. 59F23580C4E5D80F), February 2023 -- server.\"}\n";

// A double as the protocol writes it (18 digits after the point), by the C library.
std::string num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.18e", v);
    return buf;
}

const std::string dbl_max = "1.797693134862315708e+308";
// The doubles next to 1, 3, 5 and 7 (1 - 2^-53, 3 - 2^-51, 5 + 2^-50, 7 + 2^-50).
const std::string below_1 = "9.999999999999998890e-01";
const std::string below_3 = "2.999999999999999556e+00";
const std::string above_5 = "5.000000000000000888e+00";
const std::string above_7 = "7.000000000000000888e+00";

std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

/** A concrete state object; max is the delay limit as written. */
std::string state(const std::vector<int>& locs, const std::vector<int>& vars, const std::vector<double>& clocks,
                  const std::string& max, bool strict)
{
    std::vector<std::string> l, v, c;
    for (int x : locs)
        l.push_back(std::to_string(x));
    for (int x : vars)
        v.push_back(std::to_string(x));
    for (double x : clocks)
        c.push_back(num(x));
    return "{\"locs\":[" + join(l) + "],\"vars\":[" + join(v) + "],\"fpvars\":[],\"clocks\":[" + join(c) +
           "],\"lim\":{\"max\":" + max + ",\"strict\":" + (strict ? "true" : "false") + "}}";
}

/** One transition entry naming one part per template edge number. */
std::string edge(int procnum, const std::vector<int>& eids)
{
    std::vector<std::string> parts;
    for (int eid : eids)
        parts.push_back("{\"procnum\":" + std::to_string(procnum) + ",\"eid\":" + std::to_string(eid) +
                        ",\"sel_vals\":[]}");
    return "{\"parts\":[" + join(parts) + "]}";
}
std::string edge(int procnum, int eid) { return edge(procnum, std::vector<int>{eid}); }
std::string edges(const std::vector<std::string>& entries) { return "[" + join(entries) + "]"; }

std::string successor(const std::string& from, const std::string& delay, const std::string& edge_list,
                      const std::string& interval)
{
    return request("concreteGetSuccessor", "{\"state\":" + from + ",\"delay\":" + delay + ",\"edges\":" +
                                               edge_list + ",\"interval\":" + interval + "}");
}
std::string random_step(const std::string& from, int semantics, const std::string& horizon)
{
    return request("concreteGetRandom", "{\"state\":" + from + ",\"semantics\":" + std::to_string(semantics) +
                                            ",\"horizon\":" + horizon + "}");
}
std::string horizon(const std::string& from, const std::string& h)
{
    return request("concreteGetHorizon", "{\"state\":" + from + ",\"horizon\":" + h + "}");
}

std::string ok(const std::string& info) { return "{\"res\":\"ok\",\"info\":" + info + "}\n"; }
std::string hash_error(const std::string& message) { return "{\"#error\":\"" + message + "\"}"; }
/** The error reply of a failure answered with its message only. */
std::string message_error(const std::string& message)
{
    return "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0,\"msg\":\"" +
           message + "\",\"ctx\":\"\"}}\n";
}

// The text of a random step that found nothing within the horizon while time can pass.
const std::string beyond_horizon =
    "Could not find any transitions available within the given time horizon.\n"
    "Either there are no outgoing transitions, or they are beyond the horizon shown on the ruler.\n\n"
    "Try expanding the horizon to compute further time delay.";

/** The transition and the delay of a random step's reply
 * {"res":"ok","info":{"edges":[...],"delay":d}} and a line feed; edges empty when the
 * reply has another form. */
struct drawn_step
{
    std::string edges;
    double delay = -1;
};
drawn_step parse_random_step(const std::string& text)
{
    const std::string head = "{\"res\":\"ok\",\"info\":{\"edges\":";
    const size_t at = text.rfind(",\"delay\":");
    if (text.rfind(head, 0) != 0 || at == std::string::npos || text.size() <= at + 12 ||
        text.compare(text.size() - 3, 3, "}}\n") != 0)
        return {};
    return {text.substr(head.size(), at - head.size()), std::strtod(text.c_str() + at + 9, nullptr)};
}

std::string range(const std::string& start, const std::string& finish)
{
    return "{\"start\":" + start + ",\"finish\":" + finish + "}";
}
std::string window(const std::string& edge_list, const std::vector<std::string>& ranges)
{
    return "{\"edges\":" + edge_list + ",\"ranges\":[" + join(ranges) + "]}";
}
std::string step_result(const std::string& st, const std::vector<std::string>& windows, const std::string& max_delay,
                        const std::string& gantt = "[]")
{
    return ok("{\"state\":" + st + ",\"transitions\":[" + join(windows) + "],\"maxDelay\":" + max_delay +
              ",\"gantt\":" + gantt + "}");
}

class ConcreteSim : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(c.greeting(), "json"); }

    void load(const std::string& model)
    {
        const std::string reply = c.ask(string_request("newXMLSystem3", model_text(model)));
        ASSERT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply;
    }

    Client c;
};

// ---- steps.xml ------------------------------------------------------------------------

const std::string initial_steps = state({0}, {0}, {0, 0, 0, 0}, num(5), false);
// After delay 2.5 and edge 0.
const std::string in_b = state({1}, {1}, {0, 2.5, 2.5, 0}, num(4), false);
// After a further delay 3.5 and edge 2.
const std::string in_c = state({2}, {1}, {0, 6, 6, 3.5}, dbl_max, true);

TEST_F(ConcreteSim, InitialState)
{
    load("steps.xml");
    EXPECT_EQ(c.ask(string_request("concreteGetInitial", "")), ok(initial_steps));
    EXPECT_EQ(c.finish(), 0);
}

TEST_F(ConcreteSim, ChosenStepsWithTheWindowsOfTheNextTransitions)
{
    load("steps.xml");
    const std::string e1 = edges({edge(0, 1)});
    const std::string e2 = edges({edge(0, 2)});
    EXPECT_EQ(c.ask(successor(initial_steps, "2.5", edges({edge(0, 0)}), "10")),
              step_result(in_b, {window(e1, {range(num(1), num(4))}), window(e2, {range(num(3.5), num(4))})},
                          num(4)));
    // A window that never closes, and no invariant to bound the delay.
    EXPECT_EQ(c.ask(successor(in_b, "3.5", e2, "Infinity")),
              step_result(in_c, {window(edges({edge(0, 3)}), {range(num(4), "Infinity")})}, "Infinity"));
    // No edges: only the delay passes.
    EXPECT_EQ(c.ask(successor(initial_steps, "1", "[]", "10")),
              step_result(state({0}, {0}, {0, 1, 1, 1}, num(4), false),
                          {window(edges({edge(0, 0)}), {range(num(1), num(4))})}, num(4)));
    EXPECT_EQ(c.finish(), 0);
}

TEST_F(ConcreteSim, RefusedSteps)
{
    load("steps.xml");
    struct Case
    {
        const char* name;
        std::string request;
        std::string reply;
    };
    const std::string invalid_edge = hash_error("Invalid edge received");
    const std::vector<Case> cases = {
        {"ProcessBeyondTheSystem", successor(initial_steps, "2.5", edges({edge(5, 0)}), "10"), invalid_edge},
        {"NegativeProcess", successor(initial_steps, "2.5", edges({edge(-1, 0)}), "10"), invalid_edge},
        {"UnknownEdge", successor(initial_steps, "2.5", edges({edge(0, 9)}), "10"), invalid_edge},
        {"EmptyParts", successor(initial_steps, "2.5", "[{\"parts\":[]}]", "10"), invalid_edge},
        {"ClockGuard", successor(initial_steps, "1", edges({edge(0, 0)}), "10"),
         "{\"res\":\"error\",\"info\":{\"path\":\"/nta/template[1]/transition[1]/label[1]\",\"begln\":1,"
         "\"begcol\":1,\"endln\":1,\"endcol\":7,\"msg\":\"Clock guard not satisfied\",\"ctx\":\"\"}}\n"},
        // B with x = 6 but n = 2: edge 2's clock part holds, its data part n == 1 does not
        // (the whole guard "n == 1 && x >= 6" is columns 1 to 17 of its label).
        {"IntegerGuard", successor(state({1}, {2}, {0, 6, 6, 0}, num(4), false), "0", edges({edge(0, 2)}), "10"),
         "{\"res\":\"error\",\"info\":{\"path\":\"/nta/template[1]/transition[3]/label[1]\",\"begln\":1,"
         "\"begcol\":1,\"endln\":1,\"endcol\":17,\"msg\":\"Integer guard not satisfied\",\"ctx\":\"\"}}\n"},
        {"NegativeDelay", successor(initial_steps, "-1", edges({edge(0, 0)}), "10"),
         hash_error("Invalid delay: Cannot be negative")},
        {"InfiniteDelay", successor(initial_steps, "Infinity", "[]", "10"),
         hash_error("Invalid delay: Cannot be infinite or NaN")},
        {"NegativeInterval", successor(initial_steps, "0", "[]", "-1"),
         hash_error("Invalid interval: Cannot be negative")},
        {"WrongClockCount", successor(state({0}, {0}, {0, 0, 0}, num(5), false), "2.5", "[]", "10"),
         hash_error("Wrong number of clock values")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(c.ask(k.request), k.reply);
        // The refused request was read whole: the next one is answered as usual.
        EXPECT_EQ(c.ask(get_version), version);
    }
    EXPECT_EQ(c.finish(), 0);
}

// A delay of 6 from the initial state takes x past A's invariant x <= 5: refused with
// the edge as without it, at the invariant's label ("x <= 5", columns 1 to 7). The
// delay 5 reaches the bound and is taken (see steps.xml).
TEST_F(ConcreteSim, ADelayPastTheSourceInvariantIsRefusedWithOrWithoutAnEdge)
{
    load("steps.xml");
    const std::string invariant_refused =
        "{\"res\":\"error\",\"info\":{\"path\":\"/nta/template[1]/location[1]/label[1]\",\"begln\":1,"
        "\"begcol\":1,\"endln\":1,\"endcol\":7,\"msg\":\"Invariant not satisfied\",\"ctx\":\"\"}}\n";
    for (const std::string& edge_list : {edges({edge(0, 0)}), std::string("[]")}) {
        SCOPED_TRACE(edge_list);
        EXPECT_EQ(c.ask(successor(initial_steps, "6", edge_list, "10")), invariant_refused);
        EXPECT_EQ(c.ask(successor(initial_steps, "5.5", edge_list, "10")), invariant_refused);
        EXPECT_EQ(c.ask(get_version), version);
    }
    const std::string e1 = edges({edge(0, 1)});
    const std::string e2 = edges({edge(0, 2)});
    EXPECT_EQ(c.ask(successor(initial_steps, "5", edges({edge(0, 0)}), "10")),
              step_result(state({1}, {1}, {0, 5, 5, 0}, num(4), false),
                          {window(e1, {range(num(1), num(4))}), window(e2, {range(num(1), num(4))})}, num(4)));
    EXPECT_EQ(c.ask(successor(initial_steps, "5", "[]", "10")),
              step_result(state({0}, {0}, {0, 5, 5, 5}, num(0), false),
                          {window(edges({edge(0, 0)}), {range(num(0), num(0))})}, num(0)));
    EXPECT_EQ(c.finish(), 0);
}

TEST_F(ConcreteSim, ValueHorizon)
{
    load("steps.xml");
    auto series = [](const std::string& title, const std::vector<std::pair<double, double>>& points) {
        std::vector<std::string> p;
        for (const auto& [x, y] : points)
            p.push_back("{\"x\":" + num(x) + ",\"y\":" + num(y) + "}");
        return "{\"title\":\"" + title + "\",\"type\":\"pl\",\"color\":\"red\",\"points\":[" + join(p) + "]}";
    };
    EXPECT_EQ(c.ask(horizon(in_b, "5")),
              ok("[" +
                 join({series("#t(0)", {{2.5, 0}, {7.5, 0}}), series("#time", {{2.5, 2.5}, {7.5, 7.5}}),
                       series("x", {{2.5, 2.5}, {7.5, 7.5}}), series("y", {{2.5, 0}, {7.5, 5}}),
                       series("n", {{2.5, 1}, {7.5, 1}})}) +
                 "]"));
    // A horizon of 0: the repeated point of every clock and variable is dropped.
    EXPECT_EQ(c.ask(horizon(in_b, "0")),
              ok("[" +
                 join({series("#t(0)", {{2.5, 0}}), series("#time", {{2.5, 2.5}}), series("x", {{2.5, 2.5}}),
                       series("y", {{2.5, 0}}), series("n", {{2.5, 1}})}) +
                 "]"));
    EXPECT_EQ(c.ask(horizon(in_b, "Infinity")), hash_error("Invalid horizon: Cannot be infinite or NaN"));
    EXPECT_EQ(c.ask(horizon(in_b, "-1")), hash_error("Invalid horizon: Cannot be negative"));
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// Random steps from B: edge 1 is enabled on [1, 4], edge 2 on [3.5, 4] (see steps.xml).
// Under both semantics the delay must lie in the drawn edge's window.
TEST_F(ConcreteSim, RandomStepsDrawAnEnabledEdgeInsideItsWindow)
{
    load("steps.xml");
    ASSERT_EQ(c.ask(string_request("setOptions", "--seed 7")), ok("\"\""));
    const std::string e1 = edges({edge(0, 1)});
    const std::string e2 = edges({edge(0, 2)});
    for (int semantics : {0, 1}) {
        std::set<std::string> drawn;
        for (int i = 0; i < 40; ++i) {
            SCOPED_TRACE("semantics " + std::to_string(semantics) + ", draw " + std::to_string(i));
            const std::string text = c.ask(random_step(in_b, semantics, "10"));
            const auto [drawn_edges, delay] = parse_random_step(text);
            ASSERT_FALSE(drawn_edges.empty()) << text;
            drawn.insert(drawn_edges);
            if (drawn_edges == e1) {
                EXPECT_GE(delay, 1.0);
                EXPECT_LE(delay, 4.0);
            } else if (drawn_edges == e2) {
                EXPECT_GE(delay, 3.5);
                EXPECT_LE(delay, 4.0);
            } else {
                ADD_FAILURE() << "not an enabled edge: " << drawn_edges;
            }
        }
        // Under semantics 0 each edge has probability 1/2 per draw: missing one in 40
        // draws has probability 2^-39. Under semantics 1 edge 2 needs a delay of at
        // least 3.5 out of [1, 4]: it is drawn, but not reliably often.
        if (semantics == 0) {
            EXPECT_EQ(drawn.size(), 2u);
        }
    }
    EXPECT_EQ(c.ask(random_step(in_b, 2, "10")), hash_error("Unknown random semantics selected"));
    EXPECT_EQ(c.ask(random_step(in_b, 0, "-1")), hash_error("Invalid horizon: Cannot be negative"));
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// From the initial state of steps.xml time can pass up to 5 and edge 0 is enabled on
// [2, 5]. Only the part of the window within the horizon counts: none below 2 (the
// beyond-horizon text under both semantics, since time can pass), the point 2 at horizon 2,
// [2, 3] at horizon 3, the whole [2, 5] at 10 or Infinity.
TEST_F(ConcreteSim, RandomStepsCountOnlyTheWindowsWithinTheHorizon)
{
    load("steps.xml");
    ASSERT_EQ(c.ask(string_request("setOptions", "--seed 11")), ok("\"\""));
    const std::string e0 = edges({edge(0, 0)});
    for (int semantics : {0, 1}) {
        for (const char* h : {"0", "1", "1.9375"}) {
            SCOPED_TRACE("semantics " + std::to_string(semantics) + ", horizon " + h);
            EXPECT_EQ(c.ask(random_step(initial_steps, semantics, h)), message_error(beyond_horizon));
        }
    }
    EXPECT_EQ(c.ask(random_step(initial_steps, 0, "2")), ok("{\"edges\":" + e0 + ",\"delay\":" + num(2) + "}"));
    struct Case
    {
        const char* horizon;
        double last;  // the window is [2, last]
    };
    for (const Case& k : {Case{"3", 3}, Case{"10", 5}, Case{"Infinity", 5}}) {
        SCOPED_TRACE(k.horizon);
        double largest = 0;
        for (int i = 0; i < 30; ++i) {
            const std::string text = c.ask(random_step(initial_steps, 0, k.horizon));
            const auto [drawn_edges, delay] = parse_random_step(text);
            ASSERT_EQ(drawn_edges, e0) << text;
            EXPECT_GE(delay, 2.0);
            EXPECT_LE(delay, k.last);
            largest = std::max(largest, delay);
        }
        // The delay is uniform on [2, last]: 30 draws all in its lower half have
        // probability 2^-30.
        EXPECT_GT(largest, (2 + k.last) / 2);
    }
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// ---- gantt.xml ------------------------------------------------------------------------

TEST_F(ConcreteSim, GanttRowsOfTheReachedState)
{
    // The system description lists the rows by label.
    const std::string description = c.ask(string_request("newXMLSystem3", model_text("gantt.xml")));
    EXPECT_NE(description.find("\"gantt\":[{\"label\":\"first\"},{\"label\":\"g(0)\"},{\"label\":\"g(1)\"}]"),
              std::string::npos)
        << description;
    const std::string initial = state({0}, {2}, {0, 0, 0}, num(3), false);
    ASSERT_EQ(c.ask(string_request("concreteGetInitial", "")), ok(initial));
    EXPECT_EQ(c.ask(successor(initial, "0", "[]", "10")),
              step_result(initial, {window(edges({edge(0, 0)}), {range(num(1), num(3))})}, num(3),
                          "[{\"id\":0,\"value\":1},{\"id\":1,\"value\":10}]"));
    EXPECT_EQ(c.ask(successor(initial, "1", edges({edge(0, 0)}), "10")),
              step_result(state({1}, {5}, {0, 1, 1}, dbl_max, true), {}, "Infinity",
                          "[{\"id\":1,\"value\":10},{\"id\":2,\"value\":11}]"));
    EXPECT_EQ(c.finish(), 0);
}

// ---- broadcast.xml --------------------------------------------------------------------

TEST_F(ConcreteSim, BroadcastWindowsPerReceiverCombination)
{
    load("broadcast.xml");
    const std::string initial = state({0, 0, 0}, {}, {0, 0, 0}, num(10), false);
    ASSERT_EQ(c.ask(string_request("concreteGetInitial", "")), ok(initial));
    const std::string s = edge(0, 0), r1 = edge(1, 0), r2 = edge(2, 0);
    EXPECT_EQ(c.ask(successor(initial, "0", "[]", "20")),
              step_result(initial,
                          {window(edges({s, r1}), {range(num(1), below_3)}),
                           window(edges({s, r1, r2}), {range(num(3), num(5))}),
                           window(edges({s, r2}), {range(above_5, num(7))}),
                           window(edges({s}), {range(num(0), below_1), range(above_7, num(10))})},
                          num(10)));
    EXPECT_EQ(c.finish(), 0);
}

// Every process in B: no edge at all, and no invariant, so time passes without end. A
// transition could only be beyond the horizon: the beyond-horizon text, whatever the
// horizon, under both semantics.
TEST_F(ConcreteSim, RandomStepWithoutEdgesWhileTimePasses)
{
    load("broadcast.xml");
    const std::string all_in_b = state({1, 1, 1}, {}, {0, 2, 2}, dbl_max, true);
    for (int semantics : {0, 1}) {
        for (const char* h : {"0", "10", "Infinity"}) {
            SCOPED_TRACE("semantics " + std::to_string(semantics) + ", horizon " + h);
            EXPECT_EQ(c.ask(random_step(all_in_b, semantics, h)), message_error(beyond_horizon));
        }
    }
    EXPECT_EQ(c.finish(), 0);
}

// ---- timelock.xml ---------------------------------------------------------------------

// From the initial state time can pass up to x = 1, where the only edge (x >= 2) has
// not opened: no window, and the beyond-horizon text. At x = 1 time cannot pass: the
// uniform step meets a deadlock; the stochastic step, which lets time pass up to the
// bound in the run, meets the time-lock from both states (see timelock.xml).
TEST_F(ConcreteSim, RandomStepInATimeLock)
{
    load("timelock.xml");
    const std::string initial = state({0}, {}, {0, 0, 0}, num(1), false);
    const std::string at_bound = state({0}, {}, {0, 1, 1}, num(0), false);
    for (const char* h : {"0", "10", "Infinity"}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(c.ask(random_step(initial, 0, h)), message_error(beyond_horizon));
        EXPECT_EQ(c.ask(random_step(at_bound, 0, h)),
                  message_error("Deadlock: There are no outgoing transitions to choose from"));
    }
    // The report names the state after the text; only its start is fixed here.
    for (const std::string& from : {initial, at_bound}) {
        const std::string reply = c.ask(random_step(from, 1, "10"));
        EXPECT_EQ(reply.rfind("{\"#error\":\"Time-lock error:\n", 0), 0u) << reply;
    }
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// ---- branches.xml ---------------------------------------------------------------------

TEST_F(ConcreteSim, EdgePartsInAnyOrder)
{
    load("branches.xml");
    const std::string initial = state({0}, {0}, {0, 0}, dbl_max, true);
    struct Case
    {
        std::vector<int> parts;
        int target;
    };
    for (const Case& k : {Case{{0, 1}, 1}, Case{{1, 0}, 1}, Case{{2, 0}, 2}, Case{{0, 2}, 2}}) {
        SCOPED_TRACE(join({std::to_string(k.parts[0]), std::to_string(k.parts[1])}));
        EXPECT_EQ(c.ask(successor(initial, "0", edges({edge(0, k.parts)}), "10")),
                  step_result(state({k.target}, {0}, {0, 0}, dbl_max, true), {}, "Infinity"));
    }
    // The edge into the branch point alone names no edge of the System.
    EXPECT_EQ(c.ask(successor(initial, "0", edges({edge(0, 0)}), "10")), hash_error("Invalid edge received"));
    EXPECT_EQ(c.ask(get_version), version);
    EXPECT_EQ(c.finish(), 0);
}

// ---- without a model --------------------------------------------------------------------

TEST_F(ConcreteSim, EveryCommandNeedsAModel)
{
    const std::string st = state({0}, {0}, {0, 0, 0, 0}, num(5), false);
    const std::string no_checker = hash_error("Model Checker requested when not initialized");
    for (const std::string& r : {string_request("concreteGetInitial", ""), successor(st, "1", "[]", "10"),
                                 random_step(st, 0, "10"), horizon(st, "5")}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(c.ask(r), no_checker);
        EXPECT_EQ(c.ask(get_version), version);
    }
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace
