// Strategy learning through the real server: the learning queries (minE, maxE, minPr,
// maxPr and the bounded control queries) answer with their learning statistics, the
// learned strategies steer the statistical queries, strategy files are saved and loaded
// back, and a long learning is interrupted. The models are in tests/models/learning; each
// file's comment derives the answers asked here. Every session runs under a fixed seed
// with small learning options, so each learning takes a few hundred runs.
//
// Estimates are judged against the hand-derived value with four standard errors of the
// sample at hand: sqrt(p (1 - p) / n) for a probability, sigma / sqrt(n) for a mean.

#include "session_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;
using session_e2e::TempDir;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";

// Small learning: every batch ends after 20 successful runs (or 40 runs), every evaluation
// takes 20 runs, and the learning stops after 4 iterations.
const std::string small = "--good-runs 20 --total-runs 40 --eval-runs 20 --max-iterations 4";

using session_e2e::field;

/** The error text of a reply: an "#error" reply's text, or the message of a query error. */
std::string error_of(const std::string& reply)
{
    if (reply.rfind("{\"#error\":", 0) == 0)
        return field(reply, "#error");
    return field(reply, "msg");
}

/** The learning statistics text of a learning query's reply. */
std::string statistics(long runs, long resets, long in_last_reset, long in_total)
{
    return "(" + std::to_string(runs) + " runs)\nLearning statistics for best strategy: \n\tNumber of resets: " +
           std::to_string(resets) + "\n\tNumber of iterations in last reset: " + std::to_string(in_last_reset) +
           "\n\tNumber of iterations in total: " + std::to_string(in_total) + "\n\n";
}

/** (successes, runs) of a probability estimate's "(k/n runs) " message. */
std::pair<long, long> run_counts(const std::string& message)
{
    long k = -1, n = -1;
    if (std::sscanf(message.c_str(), "(%ld/%ld runs) ", &k, &n) != 2)
        throw std::runtime_error("no run counts in: " + message);
    return {k, n};
}

/** The mean of an expected-value estimate's result ("m ± h (95% CI)" or "≈ m"). */
double mean_of(const std::string& result)
{
    const std::string same = "≈ ";
    if (result.rfind(same, 0) == 0)
        return std::stod(result.substr(same.size()));
    return std::stod(result);
}

/** The text of a file ("" when it cannot be read). */
std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

/** While it lives, standard error of this process (and so of a server started meanwhile)
 * goes to a file. */
class StderrToFile
{
public:
    explicit StderrToFile(const std::string& path)
    {
        if (path.empty())
            return;
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved < 0 || fd < 0)
            throw std::runtime_error("redirect of standard error");
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrToFile() { restore(); }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
    }

private:
    int saved = -1;
};

/** A server with a learning model loaded under a fixed seed and the given options;
 * stderr_path (when not empty) receives the server's standard error. */
class Session
{
public:
    Session(const std::string& model, const std::string& options, const std::string& stderr_path = "")
        : capture(stderr_path)
    {
        capture.restore();
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("setOptions", "--seed 20240611 " + options)), ok_empty);
        const std::string loaded =
            client.ask(string_request("newXMLSystem3", session_e2e::folder_model("learning", model)));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\",\"info\":{\"warnings\":[]", 0), 0u) << loaded;
    }
    /** The raw reply to "modelCheck". */
    std::string check(const std::string& query) { return client.ask(string_request("modelCheck", query)); }
    /** The status letter of a query's reply. */
    std::string status(const std::string& query)
    {
        const std::string reply = check(query);
        const std::string s = field(reply, "status");
        EXPECT_FALSE(s.empty()) << query << ": " << reply;
        return s;
    }
    /** Learns (or loads) a strategy that must be found; answers the reply. */
    std::string found(const std::string& query)
    {
        const std::string reply = check(query);
        EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
        return reply;
    }
    /** The mean of E[<=10; n](max: g), under the named strategy when one is given. */
    double mean_g(int n, const std::string& strategy = "")
    {
        const std::string query =
            "E[<=10; " + std::to_string(n) + "](max: g)" + (strategy.empty() ? "" : " under " + strategy);
        const std::string reply = check(query);
        EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
        return mean_of(field(reply, "result"));
    }
    /** (successes, runs) of a probability estimate. */
    std::pair<long, long> estimate(const std::string& query)
    {
        const std::string reply = check(query);
        EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
        return run_counts(field(reply, "message"));
    }

    StderrToFile capture;
    Client client;
};

/** Expects k/n within four standard errors of p (for p = 0 or 1: exactly p). */
void expect_probability(const std::pair<long, long>& counts, double p, const std::string& what)
{
    const auto [k, n] = counts;
    ASSERT_GT(n, 0) << what;
    const double p_hat = static_cast<double>(k) / static_cast<double>(n);
    EXPECT_LE(std::fabs(p_hat - p), 4 * std::sqrt(p * (1 - p) / static_cast<double>(n)) + 1e-12)
        << what << ": " << k << "/" << n;
}

// ---- the learning statistics ---------------------------------------------------------------

// routes.xml reaches Goal in every run, so every batch ends after its 20 good runs and every
// evaluation makes its 20 runs: 4 iterations of 20 + 20 runs are 160 runs. The reset needs 10
// iterations without improvement (the default), more than there are: no reset, and the best
// strategy's iterations in its reset are its iterations in total. The same seed in a second
// session gives the same text.
TEST(LearningStatistics, AFixedSeedGivesTheSameTextAndEveryRunIsCounted)
{
    const std::string query = "strategy S = minE(g) [<=10] : <> P.Goal";
    std::string first;
    for (int session_number = 0; session_number < 2; ++session_number) {
        SCOPED_TRACE(session_number);
        Session s("routes.xml", small);
        const std::string message = field(s.found(query), "message");
        long at_best = -1;
        const std::string tail = "\tNumber of iterations in total: ";
        const size_t at = message.rfind(tail);
        ASSERT_NE(at, std::string::npos) << message;
        at_best = std::strtol(message.c_str() + at + tail.size(), nullptr, 10);
        EXPECT_GE(at_best, 1);
        EXPECT_LE(at_best, 4);
        EXPECT_EQ(message, statistics(160, 0, at_best, at_best));
        if (session_number == 0)
            first = message;
        else
            EXPECT_EQ(message, first);
        EXPECT_EQ(s.client.finish(), 0);
    }
}

// With the bound [<=1] no run of routes.xml reaches Goal (the first arrival is at time 2):
// every batch makes all its runs without a good one and restarts the learning, so the
// learning ends after max-reset-learning iterations (or max-iterations, when fewer) of
// total-runs runs each, without evaluations. No best strategy: F, with 0 resets and 0
// iterations in the last reset at the best, 1 iteration in total; the name is not given
// to anything.
TEST(LearningStatistics, AGoalNeverReachedAnswersFalseWithZeroStatistics)
{
    struct Case
    {
        const char* query;
        const char* options;
        long runs;
    };
    const Case cases[] = {
        {"strategy S = minE [<=1] : <> P.Goal", "--total-runs 10 --max-reset-learning 3", 30},
        {"strategy S = minE(g) [<=1] {route} -> {P.x} : <> P.Goal", "--total-runs 10 --max-reset-learning 2", 20},
        {"strategy S = maxE(g) [<=1] : <> P.Goal", "--total-runs 7 --max-reset-learning 2", 14},
        {"strategy S = maxPr [<=1] : <> P.Goal", "--total-runs 6", 18},  // 3 resets by default
        {"strategy S = control[<=1]: A<> P.Goal", "--total-runs 5 --max-reset-learning 4 --max-iterations 2", 10},
        {"strategy S = control[<=1]: A[ true U P.Goal ]", "--total-runs 4 --max-reset-learning 1", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Session s("routes.xml", c.options);
        const std::string reply = s.check(c.query);
        EXPECT_EQ(field(reply, "status"), "F") << reply;
        EXPECT_EQ(field(reply, "message"), statistics(c.runs, 0, 0, 1)) << reply;
        const std::string under = s.check("Pr[<=10](<> P.Goal) under S");
        EXPECT_NE(under.find("Strategy 'S' does not exist"), std::string::npos) << under;
        EXPECT_EQ(s.client.finish(), 0);
    }
}

// ---- learning improves -----------------------------------------------------------------

// routes.xml: minimising g or the time learns Fast (g = 2), maximising them learns Slow
// (g = 6), with or without explicit features; a strategy that always takes one route makes
// g the same in every run. Without a strategy g is 2 or 6 with chance 1/2 (mean 4, standard
// deviation 2): with 400 runs the mean lies within 4 * 2 / 20 = 0.4 of 4.
TEST(LearningImproves, MinimisingLearnsTheFastRouteAndMaximisingTheSlowOne)
{
    struct Case
    {
        const char* query;
        double g;
        const char* other_route;  // never entered under the strategy
    };
    const Case cases[] = {
        {"strategy S = minE(g) [<=10] : <> P.Goal", 2, "P.Slow"},
        {"strategy S = minE [<=10] : <> P.Goal", 2, "P.Slow"},
        {"strategy S = minE(g) [<=10] {route} -> {P.x} : <> P.Goal", 2, "P.Slow"},
        {"strategy S = minE(g) [<=10] {} -> {} : <> P.Goal", 2, "P.Slow"},
        {"strategy S = maxE(g) [<=10] : <> P.Goal", 6, "P.Fast"},
        {"strategy S = maxE [<=10] : <> P.Goal", 6, "P.Fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Session s("routes.xml", small);
        EXPECT_NEAR(s.mean_g(400), 4.0, 0.4);
        s.found(c.query);
        // Every run under the strategy takes the same route: the sample has no spread.
        EXPECT_NEAR(s.mean_g(200, "S"), c.g, 1e-9);
        EXPECT_EQ(s.estimate(std::string("Pr[<=10](<> ") + c.other_route + ") under S").first, 0);
        EXPECT_EQ(s.client.finish(), 0);
    }
}

// race.xml: maxPr learns Fast (Goal with probability 1/2), minPr learns Slow (probability 0),
// the uniform choice wins with probability 1/4. The estimates stop at the default precision;
// each lies within four standard errors of its value, and the learned probabilities are
// ordered minPr < uniform < maxPr.
TEST(LearningImproves, MaxPrBeatsTheUniformChoiceAndMinPrStaysBelowIt)
{
    Session s("race.xml", small);
    const std::string goal = "Pr[<=10](<> P.Goal)";
    const auto uniform = s.estimate(goal);
    expect_probability(uniform, 0.25, "uniform");
    s.found("strategy Max = maxPr [<=10] : <> P.Goal");
    s.found("strategy Min = minPr [<=10] : <> P.Goal");
    const auto max = s.estimate(goal + " under Max");
    const auto min = s.estimate(goal + " under Min");
    expect_probability(max, 0.5, "maxPr");
    expect_probability(min, 0.0, "minPr");
    auto ratio = [](const std::pair<long, long>& c) { return static_cast<double>(c.first) / c.second; };
    EXPECT_GT(ratio(max), ratio(uniform));
    EXPECT_LT(ratio(min), ratio(max));
    EXPECT_EQ(s.client.finish(), 0);
}

// until.xml: under A[ !P.Danger U P.Goal ] a run through Danger fails, so the learned
// strategy keeps to Safe: no run under it enters Danger and every run reaches Goal; without
// a strategy half the runs enter Danger. The A<> form of the same goal is learned too.
TEST(LearningImproves, ControlUntilAvoidsTheRouteWhereTheLeftSideFails)
{
    Session s("until.xml", small);
    expect_probability(s.estimate("Pr[<=10](<> P.Danger)"), 0.5, "uniform");
    s.found("strategy S = control[<=10]: A[ !P.Danger U P.Goal ]");
    expect_probability(s.estimate("Pr[<=10](<> P.Danger) under S"), 0.0, "under S");
    expect_probability(s.estimate("Pr[<=10](<> P.Goal) under S"), 1.0, "goal under S");
    s.found("strategy R = control[<=10]: A<> P.Goal");
    expect_probability(s.estimate("Pr[<=10](<> P.Goal) under R"), 1.0, "goal under R");
    EXPECT_EQ(s.client.finish(), 0);
}

// until.xml: maximising the time alone takes Danger (Goal at x = 4 rather than 2) in every run;
// under the won game strategy of A[ !P.Danger U P.Goal ], which never enters Danger, the
// learning keeps to Safe.
TEST(LearningImproves, LearningUnderAGameStrategyKeepsToItsMoves)
{
    Session s("until.xml", small);
    ASSERT_EQ(s.status("strategy G = control: A[ !P.Danger U P.Goal ]"), "T");
    s.found("strategy M = maxE [<=10] : <> P.Goal");
    expect_probability(s.estimate("Pr[<=10](<> P.Danger) under M"), 1.0, "alone");
    s.found("strategy S = maxE [<=10] : <> P.Goal under G");
    expect_probability(s.estimate("Pr[<=10](<> P.Danger) under S"), 0.0, "under G");
    expect_probability(s.estimate("Pr[<=10](<> P.Goal) under S"), 1.0, "goal under G");
    EXPECT_EQ(s.client.finish(), 0);
}

// The learning methods with their own trainers and strategies (2 logistic regression,
// 3 naive, 4 Q-learning, 5 M-learning) pick the routes of routes.xml as above; at most 5
// runs are kept per discrete state, so the cloud methods learn from the best runs only.
TEST(LearningImproves, EveryLearningMethodPicksItsRoute)
{
    for (const int method : {2, 3, 4, 5}) {
        SCOPED_TRACE(method);
        Session s("routes.xml", small + " --runs-pr-state 5 --learning-method " + std::to_string(method));
        s.found("strategy Min = minE(g) [<=10] : <> P.Goal");
        EXPECT_NEAR(s.mean_g(100, "Min"), 2.0, 1e-9);
        s.found("strategy Max = maxE(g) [<=10] : <> P.Goal");
        EXPECT_NEAR(s.mean_g(100, "Max"), 6.0, 1e-9);
        EXPECT_EQ(s.client.finish(), 0);
    }
}

// The cloud methods 0 (covariance) and 1 (splitting) keep the best 5 runs per discrete state
// too: when minimising g they have seen Fast in the kept runs at Start, and a choice that
// follows what they learned takes Fast. An action they kept no run of must not outrank it.
TEST(LearningImproves, MinimisingCloudMethodsFollowTheirBestRuns)
{
    for (const int method : {0, 1}) {
        SCOPED_TRACE(method);
        Session s("routes.xml", small + " --runs-pr-state 5 --learning-method " + std::to_string(method));
        s.found("strategy Min = minE(g) [<=10] : <> P.Goal");
        EXPECT_NEAR(s.mean_g(100, "Min"), 2.0, 1e-9);
        EXPECT_EQ(s.client.finish(), 0);
    }
}

// late_edge.xml: the controller's edge opens at x = 1 and must be taken by x = 2; before it
// opens, waiting is its only move. Every run reaches Goal.
TEST(LearningImproves, AControllableEdgeThatOpensAfterAWaitIsTaken)
{
    Session s("late_edge.xml", small);
    s.found("strategy S = minE [<=10] : <> P.Goal");
    expect_probability(s.estimate("Pr[<=10](<> P.Goal) under S"), 1.0, "goal under S");
    EXPECT_EQ(s.client.finish(), 0);
}

// A learning may start from a strategy to imitate, learned or loaded; a game strategy cannot
// be imitated. A learning under a strategy or imitating one needs the name to exist.
TEST(LearningImproves, ImitationOfLearnedStrategiesAndItsErrors)
{
    TempDir dir("learning");
    Session s("routes.xml", small);
    s.found("strategy Min = minE(g) [<=10] : <> P.Goal");
    s.found("strategy I = minE(g) [<=10] : <> P.Goal imitate Min");
    EXPECT_NEAR(s.mean_g(100, "I"), 2.0, 1e-9);
    const std::string path = dir.file("min.json");
    s.found("saveStrategy(\"" + path + "\", Min)");
    s.found("strategy L = loadStrategy(\"" + path + "\")");
    s.found("strategy J = minE(g) [<=10] : <> P.Goal imitate L");
    EXPECT_NEAR(s.mean_g(100, "J"), 2.0, 1e-9);

    // The game of reaching Goal is won (leave Start for either route before x = 1); a
    // learning that finds nothing declares its name but stores no strategy under it.
    ASSERT_EQ(s.status("strategy G = control: A<> P.Goal"), "T");
    ASSERT_EQ(s.status("strategy Nothing = minE(g) [<=1] : <> P.Goal"), "F");
    struct Case
    {
        const char* query;
        const char* error;
    };
    const Case cases[] = {
        {"strategy Other = minE(g) [<=10] : <> P.Goal imitate G", "Imitation strategy type not supported"},
        {"strategy Other = minE(g) [<=10] : <> P.Goal imitate Nothing", "Strategy 'Nothing' does not exist"},
        {"strategy Other = minE(g) [<=10] : <> P.Goal under Nothing", "Strategy 'Nothing' does not exist"},
        {"E[<=10; 10](max: g) under Nothing", "Strategy 'Nothing' does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = s.check(c.query);
        EXPECT_EQ(error_of(reply).rfind(c.error, 0), 0u) << reply;
    }
    // The session goes on, and the failed queries stored nothing under their name.
    EXPECT_NEAR(s.mean_g(100, "Min"), 2.0, 1e-9);
    const std::string other = s.check("E[<=10; 10](max: g) under Other");
    EXPECT_EQ(error_of(other), "Strategy 'Other' does not exist") << other;
    EXPECT_EQ(s.client.finish(), 0);
}

// ---- strategy files ----------------------------------------------------------------------

// The action texts of a saved document's "actions" member, by number.
std::vector<std::pair<int, std::string>> actions_of(const std::string& document)
{
    std::vector<std::pair<int, std::string>> out;
    const size_t begin = document.find("\"actions\":{");
    const size_t end = document.find("\n\t}", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return out;
    const std::string block = document.substr(begin, end - begin);
    const std::regex entry("\n\t\t\"([0-9]+)\":\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), entry); it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/** The lines of a text that begin with the given head. */
std::vector<std::string> lines_beginning(const std::string& text, const std::string& head)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            out.push_back(line);
    return out;
}

// Saved strategies load back (plainly, with the defaults of the system, or with the
// features they were learned with) and take the same route: g is 2 under every strategy that
// minimised it and 6 under every one that maximised it. Each is saved right after its
// learning. The document names the two controllable edges of routes.xml (those out of
// Start) and then the wait action.
// Saving the loaded strategy writes the same document again.
TEST(StrategyFiles, SavedStrategiesLoadBackAndTakeTheSameRoute)
{
    TempDir dir("learning");
    Session s("routes.xml", small);
    struct Case
    {
        const char* learning;
        const char* file;
        const char* load;  // the load query with "%s" for the path
        double g;
    };
    const Case cases[] = {
        {"strategy S = minE(g) [<=10] : <> P.Goal", "min.json", "loadStrategy(\"%s\")", 2},
        {"strategy S = maxE(g) [<=10] : <> P.Goal", "max.json", "loadStrategy(\"%s\")", 6},
        {"strategy S = minE(g) [<=10] {route} -> {P.x} : <> P.Goal", "f.json",
         "loadStrategy {route} -> {P.x} (\"%s\")", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.learning);
        s.found(c.learning);
        const std::string path = dir.file(c.file);
        s.found("saveStrategy(\"" + path + "\", S)");
        const std::string document = file_text(path);
        EXPECT_EQ(document.rfind("{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{", 0),
                  0u)
            << document;
        const auto actions = actions_of(document);
        ASSERT_EQ(actions.size(), 3u) << document;
        EXPECT_EQ(actions[0].first, 0);
        EXPECT_EQ(actions[1].first, 1);
        EXPECT_EQ(actions[2], std::make_pair(2, std::string("WAIT")));

        const std::string load = replace_all(c.load, "%s", path);
        s.found("strategy L = " + load);
        EXPECT_NEAR(s.mean_g(200, "L"), c.g, 1e-9);
        // Save, load, save: the same document.
        const std::string again = dir.file(std::string("again_") + c.file);
        s.found("saveStrategy(\"" + again + "\", L)");
        EXPECT_EQ(file_text(again), document);
    }
    EXPECT_EQ(s.client.finish(), 0);
}

// saveStrategy(f, S) names the strategy it writes: after learning Min and then Max, saving Min
// writes the strategy that takes Fast (g = 2 under its loaded copy), saving Max the one that
// takes Slow; a name under which nothing is stored is refused.
TEST(StrategyFiles, SavingANamedStrategyWritesThatStrategy)
{
    TempDir dir("learning");
    Session s("routes.xml", small);
    s.found("strategy Min = minE(g) [<=10] : <> P.Goal");
    s.found("strategy Max = maxE(g) [<=10] : <> P.Goal");
    const struct
    {
        const char* name;
        double g;
    } cases[] = {{"Min", 2}, {"Max", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".json");
        s.found("saveStrategy(\"" + path + "\", " + c.name + ")");
        s.found("strategy L = loadStrategy(\"" + path + "\")");
        EXPECT_NEAR(s.mean_g(200, "L"), c.g, 1e-9);
    }
    // A name that a learning without result declared stores no strategy to save.
    ASSERT_EQ(s.status("strategy Nothing = minE(g) [<=1] : <> P.Goal"), "F");
    const std::string reply = s.check("saveStrategy(\"" + dir.file("x.json") + "\", Nothing)");
    EXPECT_EQ(error_of(reply), "No strategy to write to \"" + dir.file("x.json") + "\"") << reply;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.json")));
    EXPECT_EQ(s.client.finish(), 0);
}

// A document whose edge texts name a location the model does not have ("P.Slow" written
// "P.Lazy") leaves the model's edge into Slow unmatched: one "Could not match" line on standard
// error, with the model's edge text; the strategy still loads and, the Slow route
// having no value, takes Fast. A document without the wait action loads too, and its
// decisions at Start, where waiting is possible, give the wait action no value.
TEST(StrategyFiles, RenamedEdgesAreReportedAndAFileWithoutWaitLoads)
{
    TempDir dir("learning");
    const std::string errors = dir.file("stderr.txt");
    std::string document;
    {
        Session s("routes.xml", small, errors);
        s.found("strategy Min = minE(g) [<=10] : <> P.Goal");
        s.found("saveStrategy(\"" + dir.file("min.json") + "\", Min)");
        document = file_text(dir.file("min.json"));
        const auto actions = actions_of(document);
        ASSERT_EQ(actions.size(), 3u) << document;

        write_file(dir.file("renamed.json"), replace_all(document, "P.Slow", "P.Lazy"));
        s.found("strategy R = loadStrategy(\"" + dir.file("renamed.json") + "\")");
        EXPECT_NEAR(s.mean_g(200, "R"), 2.0, 1e-9);
        std::vector<std::string> expected;
        for (const auto& [number, text] : actions)
            if (text.find("P.Slow") != std::string::npos)
                expected.push_back("Could not match \"" + text + "\"");
        EXPECT_EQ(expected.size(), 1u);

        const std::string wait_entry = ",\n\t\t\"2\":\"WAIT\"";
        ASSERT_NE(document.find(wait_entry), std::string::npos) << document;
        write_file(dir.file("no_wait.json"), replace_all(document, wait_entry, ""));
        s.found("strategy W = loadStrategy(\"" + dir.file("no_wait.json") + "\")");
        EXPECT_NEAR(s.mean_g(200, "W"), 2.0, 1e-9);
        EXPECT_EQ(s.client.finish(), 0);
        EXPECT_EQ(lines_beginning(file_text(errors), "Could not match"), expected) << file_text(errors);
    }
}

// The errors of the strategy files, each answered with its text (followed by the system's
// reason for a failed open or write); the session goes on. A save without a strategy leaves
// no file behind; a save into a directory or onto a full device leaves the directory as it
// was.
TEST(StrategyFiles, ErrorsOfSavingAndLoading)
{
    TempDir dir("learning");
    Session s("routes.xml", small);
    auto expect_error = [&](const std::string& query, const std::string& error) {
        SCOPED_TRACE(query);
        const std::string reply = s.check(query);
        EXPECT_EQ(error_of(reply).rfind(error, 0), 0u) << reply;
    };
    // A learning that finds nothing declares S and leaves no strategy: nothing to save.
    EXPECT_EQ(s.status("strategy S = minE(g) [<=1] : <> P.Goal"), "F");
    const std::string none = dir.file("none.json");
    expect_error("saveStrategy(\"" + none + "\", S)", "No strategy to write to \"" + none + "\"");
    EXPECT_FALSE(std::filesystem::exists(none));
    const std::string missing = dir.file("missing.json");
    expect_error("strategy L = loadStrategy(\"" + missing + "\")", "Failed to open file \"" + missing + "\"");

    s.found("strategy S = minE(g) [<=10] : <> P.Goal");
    const std::string sub = dir.file("sub");
    std::filesystem::create_directory(sub);
    expect_error("saveStrategy(\"" + sub + "\", S)", "Failed to write to file \"" + sub + "\"");
    expect_error("saveStrategy(\"/dev/full\", S)", "Failed to write to file \"/dev/full\"");
    EXPECT_EQ(dir.names(), std::set<std::string>{"sub"});
    EXPECT_TRUE(std::filesystem::is_empty(sub));

    // The strategy is still there and is saved.
    const std::string good = dir.file("good.json");
    s.found("saveStrategy(\"" + good + "\", S)");
    EXPECT_EQ(file_text(good).rfind("{\"version\":1.0,", 0), 0u);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"good.json", "sub"}));
    EXPECT_EQ(s.client.finish(), 0);
}

// Files that hold no strategy to load back are refused with the reason. A game strategy is
// saved as its printed rules, which are no strategy document. A document whose state holds an
// error in place of its regressor (as a save of a covariance or logistic-regression strategy
// wrote before such saves were refused) would load into a strategy that steers differently.
// A covariance strategy's save is refused and leaves no file.
TEST(StrategyFiles, FilesThatCannotLoadBackAreRefusedWithTheReason)
{
    TempDir dir("learning");
    Session s("routes.xml", small);
    auto expect_error = [&](const std::string& query, const std::string& error) {
        SCOPED_TRACE(query);
        const std::string reply = s.check(query);
        EXPECT_EQ(field(reply, "status"), "E") << reply;
        EXPECT_EQ(error_of(reply), error) << reply;
    };
    s.found("strategy G = control: A<> P.Goal");
    const std::string rules = dir.file("game.txt");
    s.found("saveStrategy(\"" + rules + "\", G)");
    EXPECT_EQ(file_text(rules).rfind("Initial state:", 0), 0u) << file_text(rules);
    expect_error("strategy L = loadStrategy(\"" + rules + "\")",
                 "Failed to read the strategy file \"" + rules +
                     "\": it holds the printed rules of a game strategy, which cannot be loaded (only learned "
                     "and loaded strategies are saved as documents that load back)");

    s.found("strategy S = minE(g) [<=10] : <> P.Goal");
    const std::string good = dir.file("good.json");
    s.found("saveStrategy(\"" + good + "\", S)");
    const std::string document = file_text(good);
    // The first state's regressor becomes an error object.
    const size_t head = document.find("\"regressor\":\n");
    ASSERT_NE(head, std::string::npos) << document;
    const size_t open = document.find('{', head);
    size_t close = open;
    for (int depth = 0; close < document.size(); ++close) {
        depth += document[close] == '{' ? 1 : document[close] == '}' ? -1 : 0;
        if (depth == 0)
            break;
    }
    const size_t key_at = document.rfind("\"(", head);
    const std::string key = document.substr(key_at, document.find(")\"", key_at) - key_at + 2);
    const std::string broken = dir.file("broken.json");
    write_file(broken, document.substr(0, open) + "{\"error\":\"Strategy does not support printing\"}" +
                           document.substr(close + 1));
    expect_error("strategy L = loadStrategy(\"" + broken + "\")",
                 "Failed to read the strategy file \"" + broken + "\": the regressor of state " + key +
                     " is the error \"Strategy does not support printing\", not what the strategy learned there");

    EXPECT_EQ(s.client.ask(string_request("setOptions", "--seed 20240611 " + small + " --learning-method 0")), ok_empty);
    s.found("strategy C = minE(g) [<=10] : <> P.Goal");
    const std::string cloud = dir.file("cloud.json");
    expect_error("saveStrategy(\"" + cloud + "\", C)",
                 "A strategy learned with learning method 0 (covariance clouds) cannot be saved: the strategy "
                 "document has no form for its regressors, and \"" + cloud +
                     "\" would not load back into the same choices");
    EXPECT_FALSE(std::filesystem::exists(cloud));
    EXPECT_EQ(s.client.finish(), 0);
}

// setOptions keeps the session's strategies: after a new seed, learning method and budget, S
// (which takes Fast) still steers the runs and is saved. An option that makes the checker
// build the model anew (here the extrapolation) drops them with the model it compiled: the
// strategies' edges and expressions belong to it. A strategy learned again is there.
TEST(StrategyFiles, SetOptionsKeepsTheStrategies)
{
    TempDir dir("learning");
    Session s("routes.xml", small);
    s.found("strategy S = minE(g) [<=10] : <> P.Goal");
    s.found("strategy G = control: A<> P.Goal");
    EXPECT_EQ(s.client.ask(string_request("setOptions", "--seed 5 --learning-method 3 --alpha 0.01")), ok_empty);
    EXPECT_NEAR(s.mean_g(100, "S"), 2.0, 1e-9);
    EXPECT_EQ(s.status("E<> P.Goal under G"), "T");
    s.found("saveStrategy(\"" + dir.file("s.json") + "\", S)");
    EXPECT_EQ(s.client.ask(string_request("setOptions", "--seed 5 --extrapolation 1")), ok_empty);
    const std::string reply = s.check("E[<=10; 10](max: g) under S");
    EXPECT_EQ(field(reply, "status"), "E") << reply;
    EXPECT_EQ(error_of(reply), "$strategy_not_declared: S") << reply;
    s.found("strategy S = loadStrategy(\"" + dir.file("s.json") + "\")");
    EXPECT_NEAR(s.mean_g(100, "S"), 2.0, 1e-9);
    EXPECT_EQ(s.client.finish(), 0);
}

// ---- interruption ----------------------------------------------------------------------

// A learning of millions of runs reports progress while its runs go on; "interrupt" ends it
// after the run under way, and the checker answers the next query.
TEST(LearningInterrupt, AnInterruptEndsALongLearning)
{
    Session s("routes.xml", "--good-runs 1000000 --total-runs 1000000 --eval-runs 1000000 --max-iterations 1000");
    Client& c = s.client;
    ASSERT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(string_request("modelCheck", "strategy S = minE(g) [<=10] : <> P.Goal"));
    std::string v;
    for (const char* answer : {"continue", "interrupt"}) {
        v = c.read_value();
        ASSERT_TRUE(Client::is_progress(v)) << v;
        c.send(std::string("{\"cmd\":\"") + answer + "\",\"args\":\"\"}");
    }
    v = c.reply();
    EXPECT_EQ(v.rfind("{\"res\":\"ok\"", 0), 0u) << v;
    EXPECT_EQ(field(v, "status"), "I") << v;
    // The session goes on.
    EXPECT_NEAR(s.mean_g(100), 4.0, 0.8);
    EXPECT_EQ(c.finish(), 0);
}
}  // namespace
