// Probability and expected-value queries through the real server, with a fixed
// seed. The models are in tests/models/smc; each states what it tests and the
// answer derived by hand. Estimates are judged against the exact probability
// with a tolerance of twice the precision the test asks for (the estimation
// stops once both half-widths of the 95% interval are at most epsilon); the
// stopping counts, texts and plot records of deterministic runs are compared
// exactly (numbers of the plots up to rounding).

#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;

std::string smc_model(const std::string& name) { return session_e2e::folder_model("smc", name); }

// ---- a small JSON reader for the replies -------------------------------------------------

struct Json
{
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;                                     // String
    std::vector<Json> items;                              // Array
    std::vector<std::pair<std::string, Json>> members;    // Object, in written order

    const Json& operator[](const std::string& key) const
    {
        for (const auto& [k, v] : members)
            if (k == key)
                return v;
        throw std::runtime_error("no member " + key);
    }
    bool has(const std::string& key) const
    {
        for (const auto& m : members)
            if (m.first == key)
                return true;
        return false;
    }
};

class JsonParser
{
public:
    explicit JsonParser(const std::string& text): s(text) {}
    Json parse()
    {
        Json v = value();
        skip();
        if (at != s.size())
            fail("trailing text");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(at) + " in " + s.substr(0, 200));
    }
    void skip()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n'))
            ++at;
    }
    bool word(const char* w)
    {
        const std::string t(w);
        if (s.compare(at, t.size(), t) == 0) {
            at += t.size();
            return true;
        }
        return false;
    }
    Json value()
    {
        skip();
        Json v;
        if (at >= s.size())
            fail("end of text");
        const char c = s[at];
        if (c == '{') {
            v.kind = Json::Object;
            ++at;
            skip();
            if (s[at] == '}') {
                ++at;
                return v;
            }
            for (;;) {
                skip();
                Json key = value();
                if (key.kind != Json::String)
                    fail("key");
                skip();
                if (s[at++] != ':')
                    fail("colon");
                v.members.emplace_back(key.text, value());
                skip();
                if (s[at] == ',') {
                    ++at;
                    continue;
                }
                if (s[at++] != '}')
                    fail("object end");
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++at;
            skip();
            if (s[at] == ']') {
                ++at;
                return v;
            }
            for (;;) {
                v.items.push_back(value());
                skip();
                if (s[at] == ',') {
                    ++at;
                    continue;
                }
                if (s[at++] != ']')
                    fail("array end");
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            ++at;
            while (at < s.size() && s[at] != '"') {
                if (s[at] == '\\') {
                    ++at;
                    const char e = s[at++];
                    switch (e) {
                    case 'n': v.text += '\n'; break;
                    case 't': v.text += '\t'; break;
                    case 'r': v.text += '\r'; break;
                    case 'b': v.text += '\b'; break;
                    case 'f': v.text += '\f'; break;
                    case 'u': v.text += static_cast<char>(std::stoi(s.substr(at, 4), nullptr, 16)); at += 4; break;
                    default: v.text += e; break;
                    }
                } else {
                    v.text += s[at++];
                }
            }
            if (at >= s.size())
                fail("string end");
            ++at;
            return v;
        }
        if (word("null"))
            return v;
        if (word("true") || word("false")) {
            v.kind = Json::Bool;
            v.boolean = s[at - 1] == 'e' && s[at - 2] == 'u';  // "true" ends in "ue", "false" in "se"
            return v;
        }
        v.kind = Json::Number;
        if (word("Infinity")) {
            v.number = INFINITY;
            return v;
        }
        if (word("-Infinity")) {
            v.number = -INFINITY;
            return v;
        }
        size_t used = 0;
        v.number = std::stod(s.substr(at, 40), &used);
        if (used == 0)
            fail("number");
        at += used;
        return v;
    }

    const std::string& s;
    size_t at = 0;
};

Json parse(const std::string& text) { return JsonParser(text).parse(); }

// Compares an expected value with a written one member by member; numbers agree to 12
// significant digits (the limits of the confidence bands come from an iterative
// inversion that need not hit the closed form to the last bit).
void expect_same(const Json& expected, const Json& actual, const std::string& path)
{
    ASSERT_EQ(expected.kind, actual.kind) << path;
    switch (expected.kind) {
    case Json::Null: break;
    case Json::Bool: EXPECT_EQ(expected.boolean, actual.boolean) << path; break;
    case Json::Number:
        if (std::isinf(expected.number))
            EXPECT_EQ(expected.number, actual.number) << path;
        else
            EXPECT_NEAR(actual.number, expected.number, 1e-12 * std::max(1.0, std::fabs(expected.number))) << path;
        break;
    case Json::String: EXPECT_EQ(expected.text, actual.text) << path; break;
    case Json::Array:
        ASSERT_EQ(expected.items.size(), actual.items.size()) << path;
        for (size_t i = 0; i < expected.items.size(); ++i)
            expect_same(expected.items[i], actual.items[i], path + "[" + std::to_string(i) + "]");
        break;
    case Json::Object:
        ASSERT_EQ(expected.members.size(), actual.members.size()) << path;
        for (size_t i = 0; i < expected.members.size(); ++i) {
            ASSERT_EQ(expected.members[i].first, actual.members[i].first) << path;
            expect_same(expected.members[i].second, actual.members[i].second,
                        path + "." + expected.members[i].first);
        }
        break;
    }
}

// ---- the session ---------------------------------------------------------------------------

const std::string options_ok = "{\"res\":\"ok\",\"info\":\"\"}\n";

/** A server with a model loaded under the given options (a fixed seed is always added). */
class Session
{
public:
    Session(const std::string& model, const std::string& options)
    {
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("setOptions", "--seed 20240611 " + options)), options_ok);
        const std::string loaded = client.ask(string_request("newXMLSystem3", smc_model(model)));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\",\"info\":{\"warnings\":[]", 0), 0u) << loaded;
    }
    /** The raw reply to "modelCheck". */
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }
    /** The "info" object of an ok reply (fails the test otherwise). */
    Json info(const std::string& query)
    {
        const std::string raw = check(query);
        const Json reply = parse(raw);
        if (!reply.has("res") || reply["res"].text != "ok")
            throw std::runtime_error("not an ok reply: " + raw);
        return reply["info"];
    }

    Client client;
};

/** (successes, runs) of the "(k/n runs) " prefix of a message. */
std::pair<long, long> run_counts(const std::string& message)
{
    long k = -1, n = -1;
    if (std::sscanf(message.c_str(), "(%ld/%ld runs) ", &k, &n) != 2)
        throw std::runtime_error("no run counts in: " + message);
    return {k, n};
}

// ---- estimates against exact probabilities ---------------------------------------------------

TEST(StatisticalEstimates, ProbabilitiesOfSmallModelsLieWithinTwiceEpsilon)
{
    struct Case
    {
        const char* model;
        const char* query;
        double p;  // derived by hand in the model's comment
    };
    const Case cases[] = {
        {"exp_exit.xml", "Pr[<=1](<> P.Done)", 1 - std::exp(-1.0)},  // 0.632121
        {"exp_exit.xml", "Pr[<=2](<> P.Done)", 1 - std::exp(-2.0)},
        {"rate_race.xml", "Pr[<=100](<> winner == 1)", 0.25},
        {"rate_race.xml", "Pr[<=100](<> winner == 2)", 0.75},
        {"uniform_window.xml", "Pr[<=3](<> P.Done)", 0.5},
        {"branch_weights.xml", "Pr[<=2](<> P.L1)", 0.25},
        {"branch_weights.xml", "Pr[<=2](<> P.L3)", 0.75},
    };
    const double epsilon = 0.02;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.query);
        Session session(c.model, "--epsilon 0.02");
        const Json info = session.info(c.query);
        EXPECT_EQ(info["status"].text, "T");  // the precision was reached
        EXPECT_TRUE(info["stat"].boolean);
        const auto [k, n] = run_counts(info["message"].text);
        ASSERT_GT(n, 0);
        const double p_hat = static_cast<double>(k) / static_cast<double>(n);
        EXPECT_LE(std::fabs(p_hat - c.p), 2 * epsilon) << k << "/" << n;
        // The estimate text: the middle of the interval and its half-width, which the
        // stopping rule keeps at most epsilon on both sides of k / n.
        double mid = 0, half = 0;
        ASSERT_EQ(std::sscanf(info["result"].text.c_str(), "%lf ± %lf (95%% CI)", &mid, &half), 2)
            << info["result"].text;
        EXPECT_LE(half, epsilon + 1e-9);
        EXPECT_LE(std::fabs(mid - p_hat), epsilon);
        // The message repeats the interval after the counts.
        EXPECT_NE(info["message"].text.find(") Pr(<> …) in ["), std::string::npos) << info["message"].text;
    }
}

TEST(StatisticalEstimates, AnImpossibleBranchIsNeverTakenAndStopsAtTheExactCount)
{
    // Weight 0: no run reaches L2, so the estimate stops at the first n with an upper
    // limit 1 - 0.025^(1/n) at most epsilon.
    for (const double epsilon : {0.05, 0.02}) {
        SCOPED_TRACE(epsilon);
        long expected_runs = 1;
        while (1 - std::pow(0.025, 1.0 / static_cast<double>(expected_runs)) > epsilon)
            ++expected_runs;
        Session session("branch_weights.xml", "--epsilon " + std::to_string(epsilon));
        const Json info = session.info("Pr[<=2](<> P.L2)");
        EXPECT_EQ(info["status"].text, "T");
        EXPECT_EQ(run_counts(info["message"].text), std::make_pair(0L, expected_runs));
        EXPECT_EQ(info["result"].text.rfind("≤ ", 0), 0u) << info["result"].text;
        // No satisfied run: no sample, no histogram, no plot.
        EXPECT_TRUE(info["plots"].items.empty());
    }
}

TEST(StatisticalEstimates, PoissonCountMeanIsLambdaTimesT)
{
    // n(5) is Poisson with mean and variance 2 * 5 = 10; the mean of N values has the
    // standard error sqrt(10 / N). Four standard errors for the point estimate; the
    // reported half-width is t(0.975, N - 1) * s / sqrt(N) with s close to sqrt(10).
    const double mean = 10.0;
    const int runs = 400;
    const double se = std::sqrt(mean / runs);
    Session session("poisson_counter.xml", "");
    const Json info = session.info("E[<=5; 400](max: n)");
    EXPECT_EQ(info["status"].text, "T");
    double mid = 0, half = 0;
    ASSERT_EQ(std::sscanf(info["result"].text.c_str(), "%lf ± %lf (95%% CI)", &mid, &half), 2) << info["result"].text;
    EXPECT_LE(std::fabs(mid - mean), 4 * se);
    EXPECT_NEAR(half, 1.966 * se, 0.25 * 1.966 * se);
    // "(N runs) E(max) = " and the estimate on one line.
    EXPECT_EQ(info["message"].text, "(400 runs) E(max) = " + info["result"].text + "\n");
    // The five distribution plots of an expected value, over the integer values of n.
    ASSERT_EQ(info["plots"].items.size(), 5u);
    EXPECT_EQ(info["plots"].items[0]["title"].text, "Probability Density Distribution");
    EXPECT_EQ(info["plots"].items[0]["xlabel"].text, "max: n");
}

// ---- stopping counts and texts --------------------------------------------------------------

TEST(StatisticalTexts, AlwaysTrueEstimateStopsAfter72Runs)
{
    // Both forms of an always-true property: the interval of 72 successes in 72 runs is
    // [0.025^(1/72), 1] = [0.950056, 1], the first whose lower half-width is at most 0.05
    // (0.025^(1/71) = 0.949371 is not).
    struct Case
    {
        const char* query;
        const char* message;
    };
    const Case cases[] = {
        {"Pr[<=10](<> true)", "(72/72 runs) Pr(<> …) in [0.950056,1] (95% CI)"},
        {"Pr[<=10]([] true)", "(72/72 runs) Pr([] …) in [0.950056,1] (95% CI)"},
    };
    Session session("fixed_time.xml", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json info = session.info(c.query);
        EXPECT_EQ(info["status"].text, "T");
        EXPECT_EQ(info["message"].text, c.message);
        EXPECT_EQ(info["result"].text, "≥ 0.950056 (95% CI)");
        EXPECT_TRUE(info["trace"].kind == Json::Null);
    }
}

TEST(StatisticalTexts, NeverSatisfiedEstimateAndBoxFormWithoutPlots)
{
    // P is in A until time 2: the diamond form with bound 1 never holds, the box form
    // "always in A" up to 5 never holds. 0 successes in 72 runs: [0, 1 - 0.025^(1/72)] =
    // [0, 0.0499441]. The box form never has plots.
    Session session("fixed_time.xml", "");
    const Json diamond = session.info("Pr[<=1](<> P.Done)");
    EXPECT_EQ(diamond["message"].text, "(0/72 runs) Pr(<> …) in [0,0.0499441] (95% CI)");
    EXPECT_EQ(diamond["result"].text, "≤ 0.0499441 (95% CI)");
    EXPECT_TRUE(diamond["plots"].items.empty());
    const Json box = session.info("Pr[<=5]([] P.A)");
    EXPECT_EQ(box["message"].text, "(0/72 runs) Pr([] …) in [0,0.0499441] (95% CI)");
    EXPECT_TRUE(box["plots"].items.empty());
    // Always in A up to time 1: every run satisfies the box form; still no plot.
    const Json held = session.info("Pr[<=1]([] P.A)");
    EXPECT_EQ(held["message"].text, "(72/72 runs) Pr([] …) in [0.950056,1] (95% CI)");
    EXPECT_TRUE(held["plots"].items.empty());
}

TEST(StatisticalTexts, HypothesisTestsDecideAfter74Runs)
{
    // Around theta 0.5 with delta 0.01 and alpha = beta = 0.05, every satisfied run adds
    // ln(0.49/0.51) and every unsatisfied one ln(0.51/0.49) to the test sum; the test
    // accepts when the sum reaches ln(0.05/0.95) and rejects at ln(0.95/0.05): both
    // after the first n >= 2.944439 / 0.040005 = 73.6, that is 74 runs.
    struct Case
    {
        const char* query;
        const char* status;
        const char* message;
    };
    const Case cases[] = {
        {"Pr[<=5](<> P.Done) >= 0.5", "T", "(74/74 runs) H0: Pr(<> …) >= 0.51\nwith confidence 0.95.\n"},
        {"Pr[<=1](<> P.Done) >= 0.5", "F", "(0/74 runs) H1: Pr(<> …) <= 0.49\nwith confidence 0.95.\n"},
        {"Pr[<=1]([] P.A) >= 0.5", "T", "(74/74 runs) H0: Pr([] …) >= 0.51\nwith confidence 0.95.\n"},
        {"Pr[<=5]([] P.A) >= 0.5", "F", "(0/74 runs) H1: Pr([] …) <= 0.49\nwith confidence 0.95.\n"},
    };
    Session session("fixed_time.xml", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json info = session.info(c.query);
        EXPECT_EQ(info["status"].text, c.status);
        EXPECT_EQ(info["message"].text, c.message);
        EXPECT_EQ(info["result"].text, "");  // a test has no estimate
        EXPECT_TRUE(info["plots"].items.empty());
    }
}

TEST(StatisticalTexts, IndifferenceRegionOutsideZeroToOneIsRefusedBeforeAnyRun)
{
    // theta + delta = 0.995 + 0.01 and theta - delta = 0.005 - 0.01, printed by "%g".
    Session session("fixed_time.xml", "");
    EXPECT_EQ(session.check("Pr[<=5](<> P.Done) >= 0.995"), "{\"#error\":\"Invalid theta+delta = 1.005\"}");
    EXPECT_EQ(session.check("Pr[<=5](<> P.Done) >= 0.005"), "{\"#error\":\"Invalid theta-delta = -0.005\"}");
    // The session goes on.
    EXPECT_EQ(session.info("Pr[<=5](<> P.Done) >= 0.5")["status"].text, "T");
}

TEST(StatisticalTexts, ExpectedValueOfAConstantSample)
{
    // n is 1 at the end of every run: the sample {1, 1, 1}, an interval without width.
    Session session("fixed_time.xml", "");
    const Json info = session.info("E[<=5; 3](max: n)");
    EXPECT_EQ(info["status"].text, "T");
    EXPECT_EQ(info["message"].text, "(3 runs) E(max) = ≈ 1\n");
    EXPECT_EQ(info["result"].text, "≈ 1");
    const Json min = session.info("E[<=5; 3](min: n)");
    EXPECT_EQ(min["message"].text, "(3 runs) E(min) = ≈ 0\n");  // n starts at 0
}

// A bound of 0 steps lets a run take no transition: each run is its initial state (P in A,
// n = 0, before its step at time 2). The bound of 0 stood for "no bound" inside the runs, so
// these runs went on to Done: "Pr[#<=0](<> P.Done)" answered 72/72 and "E[#<=0; 3](max: n)" 1.
TEST(StatisticalTexts, ABoundOfZeroStepsJudgesTheInitialStateOnly)
{
    Session session("fixed_time.xml", "");
    const Json reach = session.info("Pr[#<=0](<> P.Done)");
    EXPECT_EQ(reach["message"].text, "(0/72 runs) Pr(<> …) in [0,0.0499441] (95% CI)");
    const Json stay = session.info("Pr[#<=0]([] P.A)");
    EXPECT_EQ(stay["message"].text, "(72/72 runs) Pr([] …) in [0.950056,1] (95% CI)");
    const Json one = session.info("Pr[#<=1](<> P.Done)");  // the one step of every run
    EXPECT_EQ(one["message"].text, "(72/72 runs) Pr(<> …) in [0.950056,1] (95% CI)");
    const Json value = session.info("E[#<=0; 3](max: n)");
    EXPECT_EQ(value["message"].text, "(3 runs) E(max) = ≈ 0\n");
    EXPECT_EQ(session.info("Pr[#<=0](<> P.Done) >= 0.5")["status"].text, "F");
}

// P is in A until time 2 and in Done from then on, and x (never reset) is the time: every run
// passes through A with x = 1 and through Done with x = 3. A run stepped 2e-6 past the moment
// a clock predicate begins to hold, which left a point of a clock behind: both answered 0/72.
TEST(StatisticalTexts, APointOfAClockIsMetOnTheWay)
{
    Session session("fixed_time.xml", "");
    EXPECT_EQ(session.info("Pr[<=5](<> P.A && P.x == 1)")["message"].text,
              "(72/72 runs) Pr(<> …) in [0.950056,1] (95% CI)");
    EXPECT_EQ(session.info("Pr[<=5](<> P.Done && P.x == 3)")["message"].text,
              "(72/72 runs) Pr(<> …) in [0.950056,1] (95% CI)");
    EXPECT_EQ(session.info("Pr[<=5](<> P.Done && P.x == 1)")["message"].text,
              "(0/72 runs) Pr(<> …) in [0,0.0499441] (95% CI)");
}

TEST(StatisticalTexts, NegativeCountsOfTheStatisticalOptionsAreRefused)
{
    // A negative bucket count or resolution would reach the engines as a count of about
    // four billion; "setOptions" refuses it and the session keeps its options.
    Session session("fixed_time.xml", "");
    EXPECT_EQ(session.client.ask(string_request("setOptions", "--histogram-bar-count -1")),
              "{\"#error\":\"Invalid value -1 used for histogram bar count\"}");
    EXPECT_EQ(session.client.ask(string_request("setOptions", "--resolution -4000")),
              "{\"#error\":\"Invalid value -4000 used for resolution\"}");
    const Json info = session.info("E[<=5; 3](max: n)");
    ASSERT_EQ(info["plots"].items.size(), 5u);
    // Still the automatic bucket rule: one bucket for a sample without span.
    EXPECT_EQ(info["plots"].items[4]["data"].items[0]["points"].items.size(), 1u);
}

// ---- the plot records of a small histogram ---------------------------------------------------

std::string num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string points(const std::vector<std::pair<double, double>>& pts)
{
    std::string out = "[";
    for (size_t i = 0; i < pts.size(); ++i)
        out += (i ? "," : "") + std::string("{\"x\":") + num(pts[i].first) + ",\"y\":" + num(pts[i].second) + "}";
    return out + "]";
}

std::string series(const std::string& title, const std::string& type, const std::string& color,
                   const std::vector<std::pair<double, double>>& pts)
{
    return "{\"title\":\"" + title + "\",\"type\":\"" + type + "\",\"color\":\"" + color +
           "\",\"points\":" + points(pts) + "}";
}

std::string plot(const std::string& title, const std::string& xlabel, const std::string& ylabel,
                 const std::vector<std::string>& data, const std::string& comments)
{
    std::string d;
    for (size_t i = 0; i < data.size(); ++i)
        d += (i ? "," : "") + data[i];
    return "{\"title\":\"" + title + "\",\"xlabel\":\"" + xlabel + "\",\"ylabel\":\"" + ylabel + "\",\"data\":[" + d +
           "],\"comments\":\"" + comments + "\"}";
}

TEST(StatisticalPlots, SevenPlotsOfAOneBucketHistogramFieldByField)
{
    // Pr[<=5](<> P.Done) on the fixed-time model: 72 runs, each satisfied at time 2. The
    // sample has no span, so the histogram has one bucket at x = 2 of width w = 2^-52
    // holding all 72 values (maxCount 72, mean 2, nothing remaining). With alpha 0.05:
    // U(72) = 1 and L(72) = 0.025^(1/72) for the bucket; the cumulative limits bound the
    // count 0 before it: U(0) = 1 - 0.025^(1/72), L(0) = 0.
    Session session("fixed_time.xml", "");
    const Json info = session.info("Pr[<=5](<> P.Done)");
    ASSERT_EQ(info["status"].text, "T");
    EXPECT_EQ(info["message"].text, "(72/72 runs) Pr(<> …) in [0.950056,1] (95% CI)");

    const double w = std::ldexp(1.0, -52);
    const double l72 = std::pow(0.025, 1.0 / 72);
    const std::string bar = "b(0.000000)";
    const std::string label = "run duration in time";
    const std::string summary =
        "Parameters: α=0.05, ε=0.05, bucket width=2.2204e-16, bucket count=1\\n"
        "Runs: 72 in total, 72 (100%) displayed, 0 (0%) remaining\\n"
        "Span of displayed sample: [2, 2]\\n"
        "Mean estimate of displayed sample: ≈ 2";
    auto average = [](double top) { return series("average", "pl", "0x00DD00", {{2, 0}, {2, top}}); };
    const std::vector<std::string> expected = {
        plot("Probability Density Distribution", label, "probability density",
             {series("density", bar, "0x0000FF", {{2, 1 / w}}), average(1 / w)}, summary),
        plot("Probability Density Confidence Intervals", label, "probability density",
             {series("upper limit", bar, "0xA0A0FF", {{2, 1 / w}}), series("lower limit", bar, "0x0000FF", {{2, l72 / w}}),
              average(1 / w)},
             summary),
        plot("Probability Distribution", label, "probability", {series("probability", bar, "0x0000FF", {{2, 1}}), average(1)},
             summary),
        plot("Probability Confidence Intervals", label, "probability",
             {series("upper limit", bar, "0xA0A0FF", {{2, 1}}), series("lower limit", bar, "0x0000FF", {{2, l72}}),
              average(1)},
             summary),
        plot("Cumulative Probability Distribution", label, "probability",
             {series("cumulative", "l", "0x000000", {{2, 0}}), average(1)}, summary),
        plot("Cumulative Probability Confidence Intervals", label, "probability",
             {series("upper limit", "k", "0x0000DD", {{2, 1 - l72}}), series("lower limit", "k", "0xDD0000", {{2, 0}}),
              series("cumulative", "l", "0x000000", {{2, 0}}), average(1)},
             summary),
        plot("Frequency Histogram", label, "count", {series("count", bar, "0x0000FF", {{2, 72}}), average(72)}, summary),
    };
    const Json& plots = info["plots"];
    ASSERT_EQ(plots.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(parse(expected[i]), plots.items[i], "plots[" + std::to_string(i) + "]");
    }
}

TEST(StatisticalPlots, ExpectedValuePlotsOfAnIntegerSample)
{
    // E[<=5; 3](max: n) on the fixed-time model: the integer sample {1, 1, 1} gives one
    // bucket of width 1 at x = 1 holding 3 values; five plots, no confidence bands. The
    // mean interval has no width, so the precision of the summary is 15 digits and the
    // mean estimate is "≈ 1".
    Session session("fixed_time.xml", "");
    const Json info = session.info("E[<=5; 3](max: n)");
    const std::string bar = "b(1.000000)";
    const std::string label = "max: n";
    const std::string summary =
        "Parameters: α=0.05, ε=0.05, bucket width=1, bucket count=1\\n"
        "Runs: 3 in total, 3 (100%) displayed, 0 (0%) remaining\\n"
        "Displayed sample set: { 1, 1, 1 }\\n"
        "Mean estimate of displayed sample: ≈ 1";
    auto average = [](double top) { return series("average", "pl", "0x00DD00", {{1, 0}, {1, top}}); };
    const std::vector<std::string> expected = {
        plot("Probability Density Distribution", label, "probability density",
             {series("density", bar, "0x0000FF", {{1, 1}}), average(1)}, summary),
        plot("Probability Distribution", label, "probability", {series("probability", bar, "0x0000FF", {{1, 1}}), average(1)},
             summary),
        plot("Cumulative Probability Distribution", label, "probability",
             {series("cumulative", "l", "0x000000", {{1, 0}}), average(1)}, summary),
        plot("Cumulative Probability Confidence Intervals", label, "probability",
             {series("upper limit", "k", "0x0000DD", {{1, 1 - std::pow(0.025, 1.0 / 3)}}),
              series("lower limit", "k", "0xDD0000", {{1, 0}}), series("cumulative", "l", "0x000000", {{1, 0}}), average(1)},
             summary),
        plot("Frequency Histogram", label, "count", {series("count", bar, "0x0000FF", {{1, 3}}), average(3)}, summary),
    };
    const Json& plots = info["plots"];
    ASSERT_EQ(plots.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(parse(expected[i]), plots.items[i], "plots[" + std::to_string(i) + "]");
    }
}

// ---- witness runs ----------------------------------------------------------------------------

TEST(StatisticalWitness, SomeTraceOptionMakesASatisfiedRunTheWitness)
{
    // With --diagnostic 0 the last satisfied run is the witness: from the initial state
    // (A, every clock 0) it waits 2 and takes P's only edge into Done, where it stops.
    Session session("fixed_time.xml", "--diagnostic 0");
    const Json info = session.info("Pr[<=5](<> P.Done)");
    const Json& trace = info["trace"];
    ASSERT_EQ(trace.kind, Json::Object);
    EXPECT_EQ(trace["veltratraceversion"].text, "c1");
    EXPECT_EQ(trace["init"]["locs"].items.at(0).number, 0);
    ASSERT_FALSE(trace["transitions"].items.empty());
    const Json& step = trace["transitions"].items[0];
    EXPECT_DOUBLE_EQ(step["delay"].number, 2.0);
    EXPECT_EQ(step["edges"].items.at(0)["parts"].items.at(0)["eid"].number, 0);
    EXPECT_EQ(step["state"]["locs"].items.at(0).number, 1);
    EXPECT_EQ(step["state"]["vars"].items.at(0).number, 1);  // n counted the step
    // Without a trace option: no witness.
    Session plain("fixed_time.xml", "");
    EXPECT_EQ(plain.info("Pr[<=5](<> P.Done)")["trace"].kind, Json::Null);
}

TEST(StatisticalWitness, ARunThatTimeLocksEndsTheCheckWithItsRun)
{
    // Every run of the time-lock model stops at time 1 in A. The error reply carries the
    // failing run as a concrete trace ("stat" true) when the engine recorded it: both
    // checkers (the MITL checker too) record runs only under a trace option. They close the
    // failing run's record with the delay that led into the time lock.
    struct Case
    {
        const char* options;
        const char* query;
        bool with_run;
        bool with_last_delay;
    };
    const Case cases[] = {
        {"", "Pr[<=5](<> P.Done)", false, false},
        {"--diagnostic 0", "Pr[<=5](<> P.Done)", true, true},
        {"", "E[<=5; 10](max: P.x)", false, false},
        {"--diagnostic 0", "E[<=5; 10](max: P.x)", true, true},
        {"", "Pr (<>[0,5] P.Done)", false, false},
        {"--diagnostic 0", "Pr (<>[0,5] P.Done)", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.query);
        Session session("time_lock.xml", c.options);
        const Json info = session.info(c.query);
        EXPECT_EQ(info["status"].text, "E");
        EXPECT_EQ(info["error"]["msg"].text.rfind("Time-lock error:", 0), 0u) << info["error"]["msg"].text;
        EXPECT_EQ(info["stat"].boolean, c.with_run);
        if (!c.with_run) {
            EXPECT_EQ(info["trace"].kind, Json::Null);
            continue;
        }
        const Json& trace = info["trace"];
        ASSERT_EQ(trace.kind, Json::Object);
        EXPECT_EQ(trace["init"]["locs"].items.at(0).number, 0);
        if (!c.with_last_delay) {
            EXPECT_TRUE(trace["transitions"].items.empty());
            continue;
        }
        ASSERT_EQ(trace["transitions"].items.size(), 1u);
        const Json& step = trace["transitions"].items[0];
        EXPECT_EQ(step["delay"].number, 1.0);
        EXPECT_TRUE(step["edges"].items.empty());  // time passed, no edge was taken
        EXPECT_EQ(step["state"]["clocks"].items.at(2).number, 1.0);  // P.x
    }
}

// ---- interruption ----------------------------------------------------------------------------

TEST(StatisticalInterrupt, AnInterruptedEstimateAnswersStatusIWithItsPartialInterval)
{
    // At epsilon 0.0005 the estimate needs millions of runs; with a progress listener
    // installed the runs tick the job, which reports about once a second. Answering
    // a report with "interrupt" ends the check after the run under way: the reply is
    // an ordinary statistical one with status "I" and the interval of the runs made.
    // The listener is installed after the model was loaded: the checker made for the
    // model must still let its runs report.
    Session session("exp_exit.xml", "--epsilon 0.0005");
    Client& c = session.client;
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(string_request("modelCheck", "Pr[<=1](<> P.Done)"));
    std::string v = c.read_value();  // the opening report
    ASSERT_TRUE(Client::is_progress(v)) << v;
    c.send("{\"cmd\":\"continue\",\"args\":\"\"}");
    v = c.read_value();  // a report while the runs go on
    ASSERT_TRUE(Client::is_progress(v)) << v;
    c.send("{\"cmd\":\"interrupt\",\"args\":\"\"}");
    v = c.reply();
    const Json reply = parse(v);
    ASSERT_EQ(reply["res"].text, "ok") << v;
    const Json& info = reply["info"];
    EXPECT_EQ(info["status"].text, "I");
    EXPECT_TRUE(info["stat"].boolean);
    double mid = 0, half = 0;
    ASSERT_EQ(std::sscanf(info["result"].text.c_str(), "%lf ± %lf (95%% CI)", &mid, &half), 2) << info["result"].text;
    // The runs of about a second: a narrow interval, though wider than asked for.
    EXPECT_GT(half, 0.0005);
    EXPECT_LT(half, 0.1);
    EXPECT_LE(std::fabs(mid - (1 - std::exp(-1.0))), 2 * half);
    // The session goes on.
    c.send(string_request("modelCheck", "Pr[<=10](<> true)"));
    v = c.reply();
    EXPECT_NE(v.find("\"status\":\"T\""), std::string::npos) << v;
}
}  // namespace
