// Probability comparisons through the real server with a fixed seed, on the
// deterministic model tests/models/smc/compare/fixed_reach.xml, whose comment
// derives the numbers of pairs and the curves by hand: the indistinguishable
// and the two decided outcomes with their texts and statuses, the comparison
// plot (fixed title, labels and comments; one value per bound step) when the
// comparison runs over a range of bounds, and the edge of a confidence band.

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using session_e2e::Client;
using session_e2e::string_request;

std::string compare_model(const std::string& name) { return session_e2e::folder_model("smc/compare", name); }

const std::string ellipsis = "\xE2\x80\xA6";
const std::string indistinguishable =
    "Pr(" + ellipsis + ") and Pr(" + ellipsis + ") are indistinguishable with confidence 0.95.\n";
const std::string greater = "Pr(" + ellipsis + ")/Pr(" + ellipsis + ") >= 1.1 with confidence 0.95.\n";
const std::string smaller = "Pr(" + ellipsis + ")/Pr(" + ellipsis + ") <= 0.9 with confidence 0.95.\n";

const std::string comparison_plot_head =
    "\"plots\":[{\"title\":\"Probability Comparison\",\"xlabel\":\"time\",\"ylabel\":\"comparison\",\"data\":[{"
    "\"title\":\"Probability comparison\",\"type\":\"b\",\"color\":\"0xA0A0A0\",\"points\":[";
const std::string comparison_comments =
    "\"comments\":\"Value 0.0 means less-than is true.\\nValue 0.5 means probabilities are "
    "indistinguishable.\\nValue 1.0 means greater-than is true.\\n\"}]";

/** The server with the model loaded under the options (a fixed seed added). */
struct Session : session_e2e::Session
{
    explicit Session(const std::string& options) : session_e2e::Session(compare_model("fixed_reach.xml"), options) {}
};

/** The reply's status letter and message (the message is written with its line breaks as
 * they are). */
std::pair<std::string, std::string> status_and_message(const std::string& reply)
{
    const std::string status_key = "{\"res\":\"ok\",\"info\":{\"status\":\"";
    if (reply.rfind(status_key, 0) != 0)
        throw std::runtime_error("not an ok reply: " + reply);
    const size_t status_end = reply.find('"', status_key.size());
    const std::string message_key = "\"message\":\"";
    const size_t message_at = reply.find(message_key, status_end);
    const size_t message_end = reply.find("\",\"result\"", message_at);
    if (message_at == std::string::npos || message_end == std::string::npos)
        throw std::runtime_error("no message in: " + reply);
    return {reply.substr(status_key.size(), status_end - status_key.size()),
            reply.substr(message_at + message_key.size(), message_end - message_at - message_key.size())};
}

/** The numbers after every `"key":` in text[from, to). */
std::vector<double> numbers_of(const std::string& text, const std::string& key, size_t from = 0,
                               size_t to = std::string::npos)
{
    std::vector<double> values;
    const std::string pattern = "\"" + key + "\":";
    for (size_t at = text.find(pattern, from); at < to && at != std::string::npos; at = text.find(pattern, at + 1))
        values.push_back(std::strtod(text.c_str() + at + pattern.size(), nullptr));
    return values;
}

std::vector<double> repeated(std::initializer_list<std::pair<int, double>> runs)
{
    std::vector<double> values;
    for (const auto& [count, value] : runs)
        values.insert(values.end(), static_cast<size_t>(count), value);
    return values;
}

TEST(ProbabilityComparison, OutcomesTextsAndStatuses)
{
    struct Case
    {
        const char* name;
        const char* options;
        const char* query;
        const char* status;
        std::string message;
    };
    const std::vector<Case> cases{
        {"sides that agree in every run end indistinguishable", "", "Pr[<=10](<> P.A) >= Pr[<=10](<> P.x >= 3)", "T",
         "(582 runs) " + indistinguishable},
        {"side 1 clearly more probable", "--parametric-comp 0", "Pr[<=10](<> P.A) >= Pr[<=10](<> n == 1)", "T",
         "(60 runs) " + greater},
        {"side 1 clearly less probable", "--parametric-comp 0", "Pr[<=10](<> n == 1) >= Pr[<=10](<> P.A)", "F",
         "(60 runs) " + smaller},
        // Differently bounded sides are compared at one point even when the option is on.
        {"different bounds", "", "Pr[<=10](<> P.A) >= Pr[<=12](<> n == 1)", "T", "(60 runs) " + greater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.options);
        const std::string reply = session.check(c.query);
        const auto [status, message] = status_and_message(reply);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(message, c.message);
        const bool curve = std::string(c.options).empty() && c.name != std::string("different bounds");
        EXPECT_EQ(reply.find("\"plots\":[]") == std::string::npos, curve) << reply;
    }
}

TEST(ProbabilityComparison, ParametricComparisonDrawsItsCurveOverTheBounds)
{
    struct Case
    {
        const char* name;
        const char* options;
        const char* query;
        double step;
        std::vector<double> values;
    };
    const std::vector<Case> cases{
        // 200 default points over the bound 10, every one indistinguishable.
        {"identical sides", "", "Pr[<=10](<> P.A) >= Pr[<=10](<> P.A)", 0.05, repeated({{200, 0.5}})},
        // t = 0.5 i: both false below 3, side 1 alone from 3 on.
        {"reach at 3 against never", "--histogram-bar-width 0.5", "Pr[<=10](<> P.A) >= Pr[<=10](<> n == 1)", 0.5,
         repeated({{5, 0.5}, {16, 1.0}})},
        {"bar count 4", "--histogram-bar-count 4", "Pr[<=10](<> P.A) >= Pr[<=10](<> n == 1)", 2.5,
         repeated({{1, 0.5}, {3, 1.0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(std::string("--parametric-comp 1 ") + c.options);
        const std::string reply = session.check(c.query);
        const size_t head = reply.find(comparison_plot_head);
        ASSERT_NE(head, std::string::npos) << reply;
        const size_t comments = reply.find(comparison_comments, head);
        ASSERT_NE(comments, std::string::npos) << reply;
        EXPECT_EQ(numbers_of(reply, "y", head, comments), c.values);
        // The x values start at 0 and advance by the step.
        const std::vector<double> xs = numbers_of(reply, "x", head, comments);
        ASSERT_EQ(xs.size(), c.values.size());
        for (size_t j = 0; j < xs.size(); ++j)
            EXPECT_NEAR(xs[j], static_cast<double>(j) * c.step, 1e-12) << j;
    }
}

TEST(ConfidenceBands, EmptyCountHasTheClosedFormUpperLimit)
{
    // Every run reaches A at 3: the estimate stops at the first n with 0.025^(1/n) >= 0.95
    // (n = 72). The first point of the cumulative band bounds a count of 0: 1 - 0.025^(1/n).
    long n = 1;
    while (std::pow(0.025, 1.0 / static_cast<double>(n)) < 0.95)
        ++n;
    Session session("");
    const std::string reply = session.check("Pr[<=10](<> P.A)");
    long successes = -1, runs = -1;
    const auto [status, message] = status_and_message(reply);
    ASSERT_EQ(std::sscanf(message.c_str(), "(%ld/%ld runs) ", &successes, &runs), 2) << message;
    EXPECT_EQ(runs, n);
    EXPECT_EQ(successes, n);
    const size_t plot = reply.find("\"title\":\"Cumulative Probability Confidence Intervals\"");
    ASSERT_NE(plot, std::string::npos) << reply;
    const size_t upper = reply.find("\"title\":\"upper limit\"", plot);
    ASSERT_NE(upper, std::string::npos) << reply;
    const std::vector<double> ys = numbers_of(reply, "y", upper, reply.find("\"title\":\"lower limit\"", upper));
    ASSERT_FALSE(ys.empty());
    EXPECT_NEAR(ys.front(), 1 - std::pow(0.025, 1.0 / static_cast<double>(n)), 1e-12);
}

} // namespace
