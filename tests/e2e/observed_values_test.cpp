// Values of observed expressions through the real server: expressions that mix
// clocks, constants, integers and doubles on the deterministic model
// tests/models/smc/values/step_at_four.xml, each with its maximum, minimum and
// trajectory derived by hand from the timeline in the model's comment, asked as
// E[<=10; 2](max: e), E[<=10; 2](min: e) and simulate[<=10; 1]{e}; and the
// answers to infinite and NaN observations.

#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;

std::string smc_model(const std::string& name) { return session_e2e::folder_model("smc", name); }

class Session
{
public:
    explicit Session(const std::string& model)
    {
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("setOptions", "--seed 20240611")), "{\"res\":\"ok\",\"info\":\"\"}\n");
        const std::string loaded = client.ask(string_request("newXMLSystem3", smc_model(model)));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\",\"info\":{\"warnings\":[]", 0), 0u) << loaded;
    }
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }
    Client client;
};

/** The text of a string field of a reply ("" when absent; no escapes in these fields). */
std::string field(const std::string& reply, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    const size_t at = reply.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return reply.substr(from, reply.find('"', from) - from);
}

/** An integer field of a reply (-1 when absent). */
long number_field(const std::string& reply, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    const size_t at = reply.find(key);
    return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + key.size(), nullptr, 10);
}

struct Point
{
    double x, y;
};
using Points = std::vector<Point>;

/** The points of the first plotted series of a simulation reply: {"x":X,"y":Y},... */
Points first_series(const std::string& reply)
{
    const std::string key = "\"type\":\"l\"";
    size_t at = reply.find(key);
    if (at == std::string::npos)
        return {};
    at = reply.find("\"points\":[", at);
    const size_t end = reply.find(']', at);
    Points out;
    for (;;) {
        const size_t x = reply.find("{\"x\":", at);
        if (x == std::string::npos || x > end)
            return out;
        char* rest = nullptr;
        Point p{};
        p.x = std::strtod(reply.c_str() + x + 5, &rest);
        const size_t y = reply.find(",\"y\":", x);
        p.y = std::strtod(reply.c_str() + y + 5, &rest);
        out.push_back(p);
        at = y;
    }
}

// The timeline of step_at_four.xml: P.x = t; P.y = t up to the step at t = 4, then t - 4;
// n = 2 then 5; d = 0.5 then 2.5; K = 3; c[i] = c[0] = t, then c[1] = t - 2. A linear piece is drawn by its ends, the step by the
// values just before and after it.
struct Row
{
    const char* expression;
    double maximum;
    double minimum;
    Points points;
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"P.x", 10, 0, {{0, 0}, {10, 10}}},
        // Clock-typed sums and differences with a constant (the reported fault: "≈ 0").
        {"P.x + 1", 11, 1, {{0, 1}, {10, 11}}},
        {"1 + P.x", 11, 1, {{0, 1}, {10, 11}}},
        {"P.x - 1", 9, -1, {{0, -1}, {10, 9}}},
        {"P.x + K", 13, 3, {{0, 3}, {10, 13}}},
        {"2 * P.x", 20, 0, {{0, 0}, {10, 20}}},
        {"P.x / 4", 2.5, 0, {{0, 0}, {10, 2.5}}},
        {"P.x * 0.5 + 1", 6, 1, {{0, 1}, {10, 6}}},
        // x + n: 2..6 then 9..15; x - n: -2..2 then -1..5; x + d: 0.5..4.5 then 6.5..12.5.
        {"P.x + n", 15, 2, {{0, 2}, {4, 6}, {4, 9}, {10, 15}}},
        {"P.x - n", 5, -2, {{0, -2}, {4, 2}, {4, -1}, {10, 5}}},
        {"P.x + d", 12.5, 0.5, {{0, 0.5}, {4, 4.5}, {4, 6.5}, {10, 12.5}}},
        // The reset clock: y + K is 3..7 then 3..9; K - y is 3..-1 then 3..-3.
        {"P.y + K", 9, 3, {{0, 3}, {4, 7}, {4, 3}, {10, 9}}},
        {"K - P.y", 3, -3, {{0, 3}, {4, -1}, {4, 3}, {10, -3}}},
        {"P.y", 6, 0, {{0, 0}, {4, 4}, {4, 0}, {10, 6}}},
        // Two clocks: y - x is 0 then -4; x - y + 1 is 1 then 5; x + y is 2t then 2t - 4.
        {"P.y - P.x", 0, -4, {{0, 0}, {4, 0}, {4, -4}, {10, -4}}},
        {"P.x - P.y + 1", 5, 1, {{0, 1}, {4, 1}, {4, 5}, {10, 5}}},
        {"P.x + P.y", 16, 0, {{0, 0}, {4, 8}, {4, 4}, {10, 16}}},
        // A clock chosen by an index: c[i] is t, then t - 2; c[i] + 1 one more.
        {"c[i]", 8, 0, {{0, 0}, {4, 4}, {4, 2}, {10, 8}}},
        {"c[i] + 1", 9, 1, {{0, 1}, {4, 5}, {4, 3}, {10, 9}}},
        // No clock: a step at 4.
        {"n * 1.5", 7.5, 3, {{0, 3}, {4, 3}, {4, 7.5}, {10, 7.5}}},
        {"d * n", 12.5, 1, {{0, 1}, {4, 1}, {4, 12.5}, {10, 12.5}}},
        {"n - K", 2, -1, {{0, -1}, {4, -1}, {4, 2}, {10, 2}}},
        {"K + 0.25", 3.25, 3.25, {{0, 3.25}, {10, 3.25}}},
    };
    return table;
}

TEST(ObservedValuesE2E, expected_maximum_and_minimum_are_the_hand_derived_values)
{
    Session s("values/step_at_four.xml");
    for (const Row& row : rows()) {
        for (const bool maximise : {true, false}) {
            const std::string query = std::string("E[<=10; 2](") + (maximise ? "max: " : "min: ") + row.expression + ")";
            SCOPED_TRACE(query);
            const std::string reply = s.check(query);
            EXPECT_EQ(field(reply, "status"), "T") << reply;
            // Every run gives the same value: an interval without width, "≈ value".
            const std::string result = field(reply, "result");
            ASSERT_EQ(result.rfind("\u2248 ", 0), 0u) << reply;
            const double value = std::strtod(result.c_str() + std::string("\u2248 ").size(), nullptr);
            EXPECT_NEAR(value, maximise ? row.maximum : row.minimum, 1e-9) << result;
        }
    }
}

TEST(ObservedValuesE2E, simulated_trajectories_are_the_hand_derived_points)
{
    Session s("values/step_at_four.xml");
    for (const Row& row : rows()) {
        const std::string query = std::string("simulate[<=10; 1]{") + row.expression + "}";
        SCOPED_TRACE(query);
        const std::string reply = s.check(query);
        EXPECT_EQ(field(reply, "status"), "T") << reply;
        const Points points = first_series(reply);
        ASSERT_EQ(points.size(), row.points.size()) << reply;
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i].x, row.points[i].x, 1e-9) << i;
            EXPECT_NEAR(points[i].y, row.points[i].y, 1e-9) << i;
        }
    }
}

TEST(ObservedValuesE2E, an_infinite_observation_is_an_infinite_estimate)
{
    // +inf (or -inf) in every run: the mean is that infinity exactly, written "≈ inf".
    struct Case
    {
        const char* query;
        const char* message;
        const char* result;
    } cases[] = {
        {"E[<=10; 3](max: 1e999)", "(3 runs) E(max) = \u2248 inf\n", "\u2248 inf"},
        {"E[<=10; 3](min: -1e999)", "(3 runs) E(min) = \u2248 -inf\n", "\u2248 -inf"},
        {"E[<=10; 3](max: P.x + 1e999)", "(3 runs) E(max) = \u2248 inf\n", "\u2248 inf"},
    };
    Session s("values/step_at_four.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = s.check(c.query);
        EXPECT_EQ(field(reply, "status"), "T") << reply;
        EXPECT_EQ(field(reply, "result"), c.result);
        // The message holds a raw line feed.
        EXPECT_NE(reply.find(std::string("\"message\":\"") + c.message + "\""), std::string::npos) << reply;
        EXPECT_EQ(reply.find("nan"), std::string::npos) << reply;
    }
}

TEST(ObservedValuesE2E, a_nan_observation_or_both_infinities_are_a_positioned_query_error)
{
    struct Case
    {
        const char* model;
        const char* query;
        const char* message;
        const char* context;  ///< the observed expression, which the error's columns span
    } cases[] = {
        // P.x is 0 at the start of every run: 0 * inf is NaN.
        {"values/step_at_four.xml", "E[<=10; 3](max: P.x * 1e999)", "Observed value is not a number (NaN)",
         "P.x * 1e999"},
        {"values/step_at_four.xml", "E[<=10; 3](min: 1e999 - 1e999 + n)", "Observed value is not a number (NaN)",
         "1e999 - 1e999 + n"},
        // +inf in the runs that reach L1 (1/4), -inf in the others: no mean.
        {"branch_weights.xml", "E[<=2; 40](max: P.L1 ? 1e999 : -1e999)",
         "Expected value is undefined: the runs gave both +inf and -inf", "P.L1 ? 1e999 : -1e999"},
        // A trajectory takes no NaN either (its error names non-finite values an overflow).
        {"values/step_at_four.xml", "simulate[<=10; 1]{1e999 - 1e999 + n}",
         "Overflow on observed variable: 1e999 - 1e999 + n", "1e999 - 1e999 + n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Session s(c.model);
        const std::string reply = s.check(c.query);
        EXPECT_EQ(field(reply, "status"), "E") << reply;
        EXPECT_EQ(field(reply, "msg"), c.message) << reply;
        EXPECT_EQ(field(reply, "ctx"), c.context) << reply;
        EXPECT_EQ(number_field(reply, "begln"), 1);
        const long column = static_cast<long>(std::string(c.query).find(c.context)) + 1;
        EXPECT_EQ(number_field(reply, "begcol"), column);
        EXPECT_EQ(number_field(reply, "endcol"), column + static_cast<long>(std::string(c.context).size()));
        EXPECT_EQ(reply.find("nan"), std::string::npos) << reply;
        // The session goes on.
        EXPECT_EQ(field(s.check("E[<=1; 2](max: 1.5)"), "result"), "\u2248 1.5");
    }
}

}  // namespace
