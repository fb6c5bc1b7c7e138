// Simulation queries through the real server with a fixed seed. The models are in
// tests/models/smc/simulate; each states the runs derived by hand.

#include "session_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;

std::string simulate_model(const std::string& name) { return session_e2e::folder_model("smc/simulate", name); }

class SimulateSession
{
public:
    explicit SimulateSession(const std::string& model)
    {
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("setOptions", "--seed 20240611")), "{\"res\":\"ok\",\"info\":\"\"}\n");
        const std::string loaded = client.ask(string_request("newXMLSystem3", simulate_model(model)));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\",\"info\":{\"warnings\":[]", 0), 0u) << loaded;
    }
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }
    Client client;
};

/** The series objects of a reply: {title, color, points text} in written order. */
struct Series
{
    std::string title, color, points;
};
std::vector<Series> series_of(const std::string& reply)
{
    static const std::regex one(R"re(\{"title":"([^"]*)","type":"l","color":"([^"]*)","points":\[([^\]]*)\]\})re");
    std::vector<Series> out;
    for (std::sregex_iterator i(reply.begin(), reply.end(), one), end; i != end; ++i)
        out.push_back({(*i)[1], (*i)[2], (*i)[3]});
    return out;
}

std::string point(const char* x, const char* y) { return std::string("{\"x\":") + x + ",\"y\":" + y + "}"; }
const char* const zero = "0.000000000000000000e+00";
const char* const one = "1.000000000000000000e+00";
const char* const ten = "1.000000000000000000e+01";

TEST(SimulateE2E, free_clock_runs_are_the_segment_from_zero_to_the_bound)
{
    SimulateSession s("free_clock.xml");
    const std::string reply = s.check("simulate[<=10; 3]{P.x}");
    EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("{\"title\":\"Simulations (3)\",\"xlabel\":\"time\",\"ylabel\":\"value\""), std::string::npos)
        << reply;
    const std::vector<Series> runs = series_of(reply);
    ASSERT_EQ(runs.size(), 3u) << reply;
    const char* const colours[] = {"0xff0000", "0xff1e1e", "0xff3c3c"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].title, i == 0 ? "P.x" : "");
        EXPECT_EQ(runs[i].color, colours[i]);
        EXPECT_EQ(runs[i].points, point(zero, zero) + "," + point(ten, ten));
    }
}

TEST(SimulateE2E, step_bounded_runs_count_steps)
{
    SimulateSession s("counter.xml");
    const std::string reply = s.check("simulate[#<=3; 2]{n}");
    EXPECT_NE(reply.find("\"xlabel\":\"steps\""), std::string::npos) << reply;
    const std::vector<Series> runs = series_of(reply);
    ASSERT_EQ(runs.size(), 2u) << reply;
    // One step per time unit: n is drawn as a staircase ending at (3, 3).
    const char* const two = "2.000000000000000000e+00";
    const char* const three = "3.000000000000000000e+00";
    for (const Series& r : runs)
        EXPECT_EQ(r.points, point(zero, zero) + "," + point(one, zero) + "," + point(one, one) + "," +
                                point(two, one) + "," + point(two, two) + "," + point(three, two) + "," +
                                point(three, three));
}

TEST(SimulateE2E, filtered_runs_report_their_counts_and_keep_only_accepting_runs)
{
    struct Case
    {
        const char* query;
        long runs;    ///< N
        long wanted;  ///< M, 0 for none
    };
    const Case cases[] = {{"simulate[<=5; 20]{h} : P.Heads", 20, 0}, {"simulate[<=5; 20]{h} : 3 : P.Heads", 20, 3}};
    SimulateSession s("coin.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = s.check(c.query);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(reply, m, std::regex(R"("message":"Tried (\d+) runs in total and found (\d+) accepting runs.")")))
            << reply;
        const long tried = std::stol(m[1]);
        const long found = std::stol(m[2]);
        if (c.wanted == 0)
            EXPECT_EQ(tried, c.runs);
        else
            EXPECT_TRUE(found == c.wanted || tried == c.runs) << tried << " " << found;
        EXPECT_LE(found, tried);
        EXPECT_EQ(reply.find("nan"), std::string::npos) << reply;
        // Every kept run steps from h = 0 to h = 1 at time 1 (the run ends there); the other
        // slots are empty.
        long kept = 0;
        for (const Series& r : series_of(reply)) {
            if (r.points.empty())
                continue;
            ++kept;
            EXPECT_EQ(r.points, point(zero, zero) + "," + point(one, zero) + "," + point(one, one));
        }
        EXPECT_EQ(kept, found) << reply;
    }
    // A filter that never holds: no accepting run, no plot, the property does not hold.
    const std::string none = s.check("simulate[<=5; 5]{h} : h == 2");
    EXPECT_NE(none.find("\"status\":\"F\""), std::string::npos) << none;
    EXPECT_NE(none.find("\"message\":\"Tried 5 runs in total and found 0 accepting runs.\""), std::string::npos) << none;
    EXPECT_NE(none.find("\"plots\":[]"), std::string::npos) << none;
}

/** The numeric points of a series' points text. */
std::vector<std::pair<double, double>> numbers_of(const std::string& points)
{
    static const std::regex one(R"re(\{"x":([^,]+),"y":([^}]+)\})re");
    std::vector<std::pair<double, double>> out;
    for (std::sregex_iterator i(points.begin(), points.end(), one), end; i != end; ++i)
        out.emplace_back(std::stod((*i)[1]), std::stod((*i)[2]));
    return out;
}

/** Expects the points (each within tolerance of the expected one, in order). */
void expect_near_points(const std::string& points, const std::vector<std::pair<double, double>>& expected,
                        double tolerance)
{
    const auto got = numbers_of(points);
    ASSERT_EQ(got.size(), expected.size()) << points;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].first, expected[i].first, tolerance) << points;
        EXPECT_NEAR(got[i].second, expected[i].second, tolerance) << points;
    }
}

TEST(SimulateE2E, clock_constraints_jump_inside_delays_and_clock_filters_stop_runs)
{
    // The free clock equals the time. The delays are cut just after the moments the
    // constraint or the filter changes (within 2e-6).
    SimulateSession s("free_clock.xml");
    const double cut = 2e-6 + 1e-8;

    struct Case
    {
        const char* query;
        std::vector<std::pair<double, double>> points;  ///< of each of the two runs
    };
    const Case cases[] = {
        {"simulate[<=10; 2]{P.x > 5}", {{0, 0}, {5, 0}, {5, 1}, {10, 1}}},
        {"simulate[<=10; 2]{P.x < 5}", {{0, 1}, {5, 1}, {5, 0}, {10, 0}}},
        {"simulate[<=10; 2]{P.x >= 3 && P.x < 4}", {{0, 0}, {3, 0}, {3, 1}, {4, 1}, {4, 0}, {10, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = s.check(c.query);
        EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
        const std::vector<Series> runs = series_of(reply);
        ASSERT_EQ(runs.size(), 2u) << reply;
        for (const Series& r : runs)
            expect_near_points(r.points, c.points, cut);
    }

    // A filter on the clock alone: the first run is accepting as soon as x reaches 2.
    const std::string filtered = s.check("simulate[<=10; 3]{P.x} : 1 : P.x >= 2");
    EXPECT_NE(filtered.find("\"message\":\"Tried 1 runs in total and found 1 accepting runs.\""), std::string::npos)
        << filtered;
    const std::vector<Series> kept = series_of(filtered);
    ASSERT_FALSE(kept.empty()) << filtered;
    expect_near_points(kept[0].points, {{0, 0}, {2, 2}}, cut);

    // A probability whose predicate reads the clock only: every run reaches x >= 2 inside
    // its only delay, so the estimate stops after the 72 runs that make the interval narrow
    // enough (alpha = epsilon = 0.05).
    const std::string pr = s.check("Pr[<=10](<> P.x >= 2)");
    EXPECT_NE(pr.find("\"message\":\"(72/72 runs) Pr(<> \u2026) in [0.950056,1] (95% CI)\""), std::string::npos)
        << pr;
}

// ---- long checks: progress, interruption and memory -----------------------------------------

const std::string continue_answer = "{\"cmd\":\"continue\",\"args\":\"\"}";
const std::string interrupt_answer = "{\"cmd\":\"interrupt\",\"args\":\"\"}";

/** Checks the query with progress reports on: continues the opening report, answers the
 * first report made while the runs go on with "interrupt", and returns the reply. A check
 * that never reports fails the test when the client's read limit runs out. */
std::string interrupted_check(SimulateSession& s, const std::string& query)
{
    Client& c = s.client;
    EXPECT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(string_request("modelCheck", query));
    std::string v = c.read_value();  // the opening report
    EXPECT_TRUE(Client::is_progress(v)) << v;
    c.send(continue_answer);
    v = c.read_value();  // a report while the runs go on
    EXPECT_TRUE(Client::is_progress(v)) << v.substr(0, 300);
    c.send(interrupt_answer);
    return c.reply();
}

/** Occurrences of the text in the reply. */
size_t count_of(const std::string& reply, const std::string& text)
{
    size_t n = 0;
    for (size_t at = reply.find(text); at != std::string::npos; at = reply.find(text, at + text.size()))
        ++n;
    return n;
}

/** The number in "Simulations (N)"; -1 when the reply has no simulations plot. */
long simulations_title(const std::string& reply)
{
    const size_t at = reply.find("\"title\":\"Simulations (");
    return at == std::string::npos ? -1 : std::stol(reply.substr(at + 22));
}

TEST(SimulateLongE2E, a_filter_that_wants_more_runs_than_are_tried_answers_the_runs_tried)
{
    // Two runs, both accepting (every run reaches L1 at time 1): the reply holds those two
    // runs. It used to make and answer a slot for each of the 30000000 wanted runs, which
    // took minutes and gigabytes without a progress report.
    SimulateSession s("two_locations.xml");
    s.client.limit = std::chrono::seconds(60);
    const std::string reply = s.check("simulate [<=10; 2] {P.x} : 30000000 : P.L1");
    EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply.substr(0, 300);
    EXPECT_NE(reply.find("\"message\":\"Tried 2 runs in total and found 2 accepting runs.\""), std::string::npos)
        << reply.substr(0, 300);
    EXPECT_EQ(simulations_title(reply), 2);
    const std::vector<Series> runs = series_of(reply);
    ASSERT_EQ(runs.size(), 2u) << reply.substr(0, 300);
    for (const Series& r : runs)
        EXPECT_EQ(r.points, point(zero, zero) + "," + point(one, one));
}

TEST(SimulateLongE2E, a_huge_filtered_simulation_reports_progress_and_stops_on_interrupt)
{
    // P.L2 is never reached: the check tries runs until it is interrupted. The reply is the
    // interrupted one ("I") with the interval of no accepting run in the runs tried, and no
    // plot: no slot of the 30000000 wanted runs is answered.
    SimulateSession s("two_locations.xml");
    s.client.limit = std::chrono::seconds(60);
    const std::string reply = interrupted_check(s, "simulate [<=10; 1000000000] {P.x} : 30000000 : P.L2");
    EXPECT_NE(reply.find("\"status\":\"I\",\"message\":\"Interrupted by the user\",\"result\":\"\u2264 "),
              std::string::npos)
        << reply.substr(0, 300);
    EXPECT_NE(reply.find("\"plots\":[]"), std::string::npos) << reply.substr(0, 300);
    EXPECT_EQ(simulations_title(reply), -1) << reply.substr(0, 300);

    // Every run accepting (P.L1 at time 1), three million wanted: the interrupted reply holds
    // the runs kept, each (0, 0)-(1, 1), not three million series mostly empty.
    const std::string kept = interrupted_check(s, "simulate [<=10; 1000000000] {P.x} : 3000000 : P.L1");
    EXPECT_NE(kept.find("\"status\":\"I\""), std::string::npos) << kept.substr(0, 300);
    const long made = simulations_title(kept);
    EXPECT_GE(made, 1) << kept.substr(0, 300);
    EXPECT_LT(made, 3000000);
    EXPECT_EQ(count_of(kept, "\"points\":["), static_cast<size_t>(made));
    EXPECT_EQ(count_of(kept, "\"points\":[" + point(zero, zero) + "," + point(one, one) + "]"),
              static_cast<size_t>(made));
    // The session goes on.
    const std::string next = s.check("simulate[<=10; 2]{P.x} : P.L1");
    EXPECT_NE(next.find("\"message\":\"Tried 2 runs in total and found 2 accepting runs.\""), std::string::npos)
        << next.substr(0, 300);
}

TEST(SimulateLongE2E, a_huge_simulation_reports_progress_and_stops_on_interrupt_with_the_runs_made)
{
    // Three million runs of the free clock; interrupted after about a second, the reply
    // holds the runs made, each the segment (0, 0)-(10, 10), and no empty series for the
    // runs never made.
    SimulateSession s("free_clock.xml");
    s.client.limit = std::chrono::seconds(60);
    const std::string reply = interrupted_check(s, "simulate[<=10; 3000000]{P.x}");
    EXPECT_NE(reply.find("\"status\":\"I\""), std::string::npos) << reply.substr(0, 300);
    const long made = simulations_title(reply);
    EXPECT_GE(made, 1) << reply.substr(0, 300);
    EXPECT_LT(made, 3000000);
    EXPECT_EQ(count_of(reply, "\"points\":["), static_cast<size_t>(made));
    EXPECT_EQ(count_of(reply, "\"points\":[" + point(zero, zero) + "," + point(ten, ten) + "]"),
              static_cast<size_t>(made));
    // The session goes on.
    const std::string next = s.check("simulate[<=10; 3]{P.x}");
    EXPECT_EQ(simulations_title(next), 3) << next.substr(0, 300);
}

TEST(SimulateLongE2E, an_estimate_judged_at_the_start_reports_progress_and_stops_on_interrupt)
{
    // The predicate holds in the initial state: every run is judged without being made.
    // Such runs never ticked the job: no progress report came and no interruption could.
    SimulateSession s("free_clock.xml");
    s.client.limit = std::chrono::seconds(60);
    const std::string reply = interrupted_check(s, "Pr[<=10; 1000000000](<> P.x >= 0)");
    EXPECT_NE(reply.find("\"status\":\"I\""), std::string::npos) << reply.substr(0, 300);
    const std::string next = s.check("Pr[<=10; 10](<> P.x >= 0)");
    EXPECT_NE(next.find("\"status\":\"T\""), std::string::npos) << next.substr(0, 300);
}

TEST(SimulateLongE2E, runs_too_many_to_keep_are_refused_before_any_run)
{
    // 10^9 kept runs of four expressions take at least 10^9 * 4 * 284 bytes (a point of
    // each expression per run, with its reply text): 1083375 MB, more than any host has.
    // The server used to grow until the allocator failed.
    SimulateSession s("free_clock.xml");
    s.client.limit = std::chrono::seconds(60);
    const std::string reply = s.check("simulate[<=10; 1000000000]{P.x, P.x, P.x, P.x}");
    EXPECT_TRUE(std::regex_match(
        reply, std::regex(R"(\{"#error":"Too many runs to keep: they need about 1083375 MB, a check may use \d+ MB"\})")))
        << reply.substr(0, 300);
    // The session goes on.
    const std::string next = s.check("simulate[<=10; 3]{P.x}");
    EXPECT_NE(next.find("\"status\":\"T\""), std::string::npos) << next.substr(0, 300);
    EXPECT_EQ(simulations_title(next), 3);
}

} // namespace
