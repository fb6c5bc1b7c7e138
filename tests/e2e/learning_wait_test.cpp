// Learned strategies and controllable edges that open while the controller waits, through the
// real server: every learning objective takes (or, when that is better, avoids) an edge whose
// guard opens only after some delay; a strategy learned under generated models of that kind is
// never worse at its own objective than no strategy; and the feature lists of a learning query
// (none, empty, explicit) decide what the strategy reads. The models of the named files are in
// tests/models/learning, each file's comment derives the answers asked here; every session runs
// under a fixed seed with small learning budgets.

#include "session_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;
using session_e2e::TempDir;

// Every batch ends after 20 successful runs (or 40 runs), every evaluation takes 20 runs, and
// the learning stops after 4 iterations.
const std::string small = "--good-runs 20 --total-runs 40 --eval-runs 20 --max-iterations 4";

using session_e2e::field;

/** An estimate with its 95% confidence interval. */
struct Estimate
{
    double mean = 0;
    double low = 0;
    double high = 0;
};

/** A probability's interval from "(k/n runs) Pr(<> …) in [lo,hi] (95% CI)", its mean k/n. */
Estimate probability_of(const std::string& message)
{
    long k = -1, n = -1;
    if (std::sscanf(message.c_str(), "(%ld/%ld runs)", &k, &n) != 2 || n <= 0)
        throw std::runtime_error("no run counts in: " + message);
    const size_t at = message.find(" in [");
    if (at == std::string::npos)
        throw std::runtime_error("no interval in: " + message);
    Estimate e;
    e.mean = static_cast<double>(k) / static_cast<double>(n);
    if (std::sscanf(message.c_str() + at, " in [%lf,%lf]", &e.low, &e.high) != 2)
        throw std::runtime_error("no interval in: " + message);
    return e;
}

/** An expected value's interval from "m ± h (95% CI)" (or "≈ m": no spread). */
Estimate expectation_of(const std::string& result)
{
    const std::string same = "≈ ";
    Estimate e;
    if (result.rfind(same, 0) == 0) {
        e.mean = e.low = e.high = std::stod(result.substr(same.size()));
        return e;
    }
    e.mean = std::stod(result);
    const size_t at = result.find("± ");
    if (at == std::string::npos)
        throw std::runtime_error("no interval in: " + result);
    const double h = std::stod(result.substr(at + std::string("± ").size()));
    e.low = e.mean - h;
    e.high = e.mean + h;
    return e;
}

/** The names of a strategy document's list `key` ("statevars", "pointvars"). */
std::vector<std::string> names_in(const std::string& document, const std::string& key)
{
    const std::string head = "\"" + key + "\":[";
    const size_t at = document.find(head);
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " in the strategy document");
    const size_t end = document.find(']', at);
    std::vector<std::string> names;
    for (size_t i = document.find('"', at + head.size()); i < end; i = document.find('"', i + 1)) {
        const size_t close = document.find('"', i + 1);
        names.push_back(document.substr(i + 1, close - i - 1));
        i = close;
    }
    return names;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** A server with a model loaded under a fixed seed and the given options. */
class Session : public session_e2e::Session
{
public:
    Session(const std::string& model_text, const std::string& options, long seed = 20261213)
        : session_e2e::Session(model_text, options, seed)
    {}
    std::string status(const std::string& query) { return field(check(query), "status"); }
    /** A learning (or loading) query that must find its strategy. */
    void found(const std::string& query)
    {
        const std::string reply = check(query);
        ASSERT_EQ(field(reply, "status"), "T") << query << ": " << reply;
    }
    Estimate probability(const std::string& query)
    {
        const std::string reply = check(query);
        EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
        return probability_of(field(reply, "message"));
    }
    Estimate expectation(const std::string& query)
    {
        const std::string reply = check(query);
        EXPECT_EQ(field(reply, "status"), "T") << query << ": " << reply;
        return expectation_of(field(reply, "result"));
    }
};

std::string learning_model(const std::string& name) { return session_e2e::folder_model("learning", name); }

// ---- late-opening edges: the sessions ------------------------------------------------

// wait_race.xml: the Goal edge opens at x = 1, the environment's Bad edge at x = 4. Before the
// mend the strategy was asked only at x = 0, where it can only wait, and never again: maxPr and
// minE found no strategy, minPr on Bad made Bad certain. wait_race_point.xml: the Goal edge is
// open at the one point x = 1, which the strategy must be asked at too.
TEST(LearningWait, EveryObjectiveDecidesWhenTheEdgeOpens)
{
    struct Case
    {
        const char* model;
        const char* learn;
        const char* use;
        double low, high;  // the bounds of the estimate's share of successes under the strategy
    };
    const Case cases[] = {
        // Take Goal at x = 1, before the environment can move.
        {"wait_race.xml", "strategy S = maxPr [<=20] : <> T.Goal", "Pr[<=20; 100](<> T.Goal) under S", 0.95, 1},
        {"wait_race.xml", "strategy S = maxPr [<=20] {T.location} -> {T.x} : <> T.Goal",
         "Pr[<=20; 100](<> T.Goal) under S", 0.95, 1},
        // The least time to Goal is 1: reached within 2 time units.
        {"wait_race.xml", "strategy S = minE [<=20] : <> T.Goal", "Pr[<=2; 100](<> T.Goal) under S", 0.95, 1},
        // Avoid Bad by taking Goal.
        {"wait_race.xml", "strategy S = minPr [<=20] : <> T.Bad", "Pr[<=20; 100](<> T.Bad) under S", 0, 0.05},
        // Avoid Goal by waiting: the environment moves to Bad.
        {"wait_race.xml", "strategy S = minPr [<=20] : <> T.Goal", "Pr[<=20; 100](<> T.Goal) under S", 0, 0.05},
        // Most successes first: take Goal at once rather than risk the environment.
        {"wait_race.xml", "strategy S = maxE(T.x) [<=20] : <> T.Goal", "Pr[<=2; 100](<> T.Goal) under S", 0.95, 1},
        // The point guard: Goal at x = 1 exactly. A point window taken as never opening leaves
        // the strategy nothing but waiting, and the learning no run that reaches Goal.
        {"wait_race_point.xml", "strategy S = maxPr [<=20] : <> T.Goal", "Pr[<=20; 100](<> T.Goal) under S", 0.96,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.learn);
        Session s(learning_model(c.model), small);
        s.found(c.learn);
        const Estimate e = s.probability(c.use);
        EXPECT_GE(e.mean, c.low) << c.use;
        EXPECT_LE(e.mean, c.high) << c.use;
    }
    // Without a strategy Goal comes in 2/3 of the runs: the strategies above are not the
    // model's own behaviour.
    Session s(learning_model("wait_race.xml"), small);
    const Estimate free = s.probability("Pr[<=20; 400](<> T.Goal)");
    EXPECT_NEAR(free.mean, 2.0 / 3, 0.1);
}

// wait_race_game.xml: the controller leaves Wait once x >= 1 and wins in at most 7 time units.
TEST(LearningWait, BoundedControlLearnsTheEdgeThatOpensLater)
{
    Session s(learning_model("wait_race_game.xml"), small);
    EXPECT_EQ(s.status("control: A<> T.Goal"), "T");
    s.found("strategy C = control[<=50]: A<> T.Goal");
    EXPECT_GE(s.probability("Pr[<=50; 100](<> T.Goal) under C").mean, 0.95);
    EXPECT_GE(s.probability("Pr[<=8; 100](<> T.Goal) under C").mean, 0.95);
}

// ---- every method where waiting wins --------------------------------------------------------------

// wait_or_gamble.xml, wait_or_goal.xml and wait_twice.xml: the controller may move at once or
// wait, and waiting is the optimum, which is also the value without a strategy (each file
// derives it): maxPr 1 (moving: 1/2), minPr 1/2 (moving: 1), maxE(c) 10 over two decisions
// (moving: 6 or 4). Every learning method must reach the optimum. A strategy saved and loaded
// again must steer to the same value; the methods whose regressors the document cannot hold
// (0 and 2) must refuse the save and leave no file. One session per model: setOptions changes
// the method and keeps the strategies learned before it.
TEST(LearningWait, EveryMethodLearnsToWaitAndSavesWhatItLearned)
{
    struct Shape
    {
        const char* model;
        const char* learn;
        const char* use;  // the figure, with " under <name>" appended
        double optimum;
        bool expectation;
    };
    const Shape shapes[] = {
        {"wait_or_gamble.xml", "maxPr [<=10] : <> P.Goal", "Pr[<=10; 100](<> P.Goal)", 1.0, false},
        {"wait_or_goal.xml", "minPr [<=10] : <> P.Goal", "Pr[<=10; 200](<> P.Goal)", 0.5, false},
        {"wait_twice.xml", "maxE(c) [<=10] : <> P.Done", "E[<=10; 100](max: c)", 10.0, true},
    };
    TempDir dir("wait_methods");
    for (const Shape& shape : shapes) {
        Session s(learning_model(shape.model), small);
        auto expectOptimum = [&](const std::string& name) {
            const std::string query = std::string(shape.use) + " under " + name;
            // The 95% interval widened by its own half-width: about four standard errors.
            const Estimate e = shape.expectation ? s.expectation(query) : s.probability(query);
            const double w = (e.high - e.low) / 2;
            EXPECT_LE(e.low - w, shape.optimum + 1e-9) << query;
            EXPECT_GE(e.high + w, shape.optimum - 1e-9) << query;
        };
        for (int method = 0; method <= 5; ++method) {
            const std::string m = std::to_string(method);
            SCOPED_TRACE(std::string(shape.model) + ", method " + m);
            ASSERT_EQ(s.client.ask(string_request("setOptions", "--seed 20261213 " + small + " --learning-method " + m)),
                      "{\"res\":\"ok\",\"info\":\"\"}\n");
            s.found("strategy S" + m + " = " + shape.learn);
            expectOptimum("S" + m);
            const std::string path = dir.file(std::string(shape.model) + m + ".json");
            const std::string saved = s.check("saveStrategy(\"" + path + "\", S" + m + ")");
            if (method == 0 || method == 2) {
                EXPECT_EQ(field(saved, "status"), "E") << saved;
                EXPECT_NE(field(saved, "msg").find("cannot be saved"), std::string::npos) << saved;
                EXPECT_FALSE(std::ifstream(path).good()) << path;
                continue;
            }
            EXPECT_EQ(field(saved, "status"), "T") << saved;
            s.found("strategy L" + m + " = loadStrategy(\"" + path + "\")");
            expectOptimum("L" + m);
        }
        // Every strategy learned before the last setOptions is still there.
        expectOptimum("S0");
    }
}

// ---- generated models: never worse than no strategy ---------------------------------------------

/** A random model of one template T (clock x) and an observer O. T starts in Start, which is
 * committed, urgent or an ordinary location left at once (x <= 0), and chooses between two
 * waiting locations W0 and W1 (each entered with x reset and some cost added to c). Each W has
 * an invariant x <= u, a controllable edge to Good or Bad whose guard opens at x = a (later
 * than 0 mostly), sometimes a second controllable edge, and an environment edge opening at x = e
 * that races them; every edge adds some cost. Some controllable edges send on the broadcast
 * channel go, which O receives, adding 1 to c. Every run ends in Good or Bad by time 2 x 8. */
std::string generated_model(std::mt19937& random)
{
    auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    std::ostringstream xml;
    xml << "<nta><declaration>int c; broadcast chan go;</declaration>"
        << "<template><name>T</name><declaration>clock x;</declaration>";
    const int startKind = pick(0, 2);
    xml << "<location id=\"s\"><name>Start</name>";
    if (startKind == 2)
        xml << "<label kind=\"invariant\">x &lt;= 0</label>";
    xml << (startKind == 0 ? "<committed/>" : startKind == 1 ? "<urgent/>" : "") << "</location>";
    std::ostringstream edges;
    for (int w = 0; w < 2; ++w) {
        const int u = pick(4, 8);
        xml << "<location id=\"w" << w << "\"><name>W" << w << "</name><label kind=\"invariant\">x &lt;= " << u
            << "</label></location>";
        edges << "<transition><source ref=\"s\"/><target ref=\"w" << w
              << "\"/><label kind=\"assignment\">x = 0, c = c + " << pick(0, 3) << "</label></transition>";
        const int controllable = pick(1, 2);
        for (int k = 0; k < controllable; ++k) {
            edges << "<transition><source ref=\"w" << w << "\"/><target ref=\"" << (pick(0, 2) == 0 ? "b" : "g")
                  << "\"/><label kind=\"guard\">x &gt;= " << pick(0, u) << "</label>";
            if (pick(0, 2) == 0)
                edges << "<label kind=\"synchronisation\">go!</label>";
            edges << "<label kind=\"assignment\">c = c + " << pick(0, 4) << "</label></transition>";
        }
        edges << "<transition controllable=\"false\"><source ref=\"w" << w << "\"/><target ref=\""
              << (pick(0, 1) == 0 ? "b" : "g") << "\"/><label kind=\"guard\">x &gt;= " << pick(0, u)
              << "</label><label kind=\"assignment\">c = c + " << pick(0, 4) << "</label></transition>";
    }
    xml << "<location id=\"g\"><name>Good</name></location><location id=\"b\"><name>Bad</name></location>"
        << "<init ref=\"s\"/>" << edges.str() << "</template>"
        << "<template><name>O</name><location id=\"o\"><name>Idle</name></location><init ref=\"o\"/>"
        << "<transition controllable=\"false\"><source ref=\"o\"/><target ref=\"o\"/>"
        << "<label kind=\"synchronisation\">go?</label><label kind=\"assignment\">c = c + 1</label></transition>"
        << "</template><system>system T, O;</system></nta>";
    return xml.str();
}

// For each objective, the figure under the learned strategy against the figure without one: a
// maximising strategy's interval must reach up to the free run's, a minimising one's down to it
// (no worse beyond the two confidence intervals). A maximal run ends in Good or Bad, after which
// c no longer changes, so max: c over the run is the cost the E objectives learn about.
TEST(LearningWaitProperty, LearnedStrategiesAreNoWorseThanNone)
{
    // Twice the small budget, so that a learning of these richer models settles.
    const std::string property_budget = "--good-runs 40 --total-runs 80 --eval-runs 40 --max-iterations 6";
    const std::string goal = "T.Good";
    const std::string end = "T.Good || T.Bad";
    for (unsigned seed = 1; seed <= 5; ++seed) {
        std::mt19937 random(seed);
        const std::string model = generated_model(random);
        SCOPED_TRACE("model seed " + std::to_string(seed) + ": " + model);
        Session s(model, property_budget, seed);
        const Estimate freeGoal = s.probability("Pr[<=20; 150](<> " + goal + ")");
        const Estimate freeCost = s.expectation("E[<=20; 150](max: c)");

        // maxPr learns from the runs that reach the goal: none when no run can.
        const std::string reply = s.check("strategy A = maxPr [<=20] : <> " + goal);
        if (field(reply, "status") == "T")
            EXPECT_GE(s.probability("Pr[<=20; 150](<> " + goal + ") under A").high, freeGoal.low) << "maxPr";
        else
            EXPECT_EQ(freeGoal.mean, 0) << "maxPr found nothing: " << reply;

        s.found("strategy B = minPr [<=20] : <> " + goal);
        EXPECT_LE(s.probability("Pr[<=20; 150](<> " + goal + ") under B").low, freeGoal.high) << "minPr";

        s.found("strategy D = minE(c) [<=20] : <> " + end);
        EXPECT_LE(s.expectation("E[<=20; 150](max: c) under D").low, freeCost.high) << "minE";

        s.found("strategy F = maxE(c) [<=20] : <> " + end);
        EXPECT_GE(s.expectation("E[<=20; 150](max: c) under F").high, freeCost.low) << "maxE";
    }
}

// A model whose best strategy is derived by hand: W opens its controllable edge to Good at
// x = 2 and the environment's edge to Bad at x = 3 (invariant x <= 6). Without a strategy the
// delay is uniform over [2, 6]: Good below 3 (1/4), else Good or Bad alike (3/4 x 1/2), so
// Pr(<> T.Good) = 5/8. Taking Good at x = 2 wins always.
TEST(LearningWaitProperty, LearningReachesTheHandDerivedBest)
{
    const std::string model =
        "<nta><template><name>T</name><declaration>clock x;</declaration>"
        "<location id=\"w\"><name>W</name><label kind=\"invariant\">x &lt;= 6</label></location>"
        "<location id=\"g\"><name>Good</name></location><location id=\"b\"><name>Bad</name></location>"
        "<init ref=\"w\"/>"
        "<transition><source ref=\"w\"/><target ref=\"g\"/><label kind=\"guard\">x &gt;= 2</label></transition>"
        "<transition controllable=\"false\"><source ref=\"w\"/><target ref=\"b\"/>"
        "<label kind=\"guard\">x &gt;= 3</label></transition>"
        "</template><system>system T;</system></nta>";
    Session s(model, small);
    EXPECT_NEAR(s.probability("Pr[<=20; 400](<> T.Good)").mean, 5.0 / 8, 0.1);
    s.found("strategy S = maxPr [<=20] : <> T.Good");
    EXPECT_GE(s.probability("Pr[<=20; 100](<> T.Good) under S").mean, 0.95);
    // Good is taken at x = 2 itself, never later.
    EXPECT_GE(s.probability("Pr[<=2; 100](<> T.Good) under S").mean, 0.95);
}

// ---- feature lists -------------------------------------------------------------------------------

// open_race.xml. Only a query without lists takes the default features (the location, and the
// clocks, which keep the strategy out of symbolic queries); {} -> {} is two lists of nothing,
// and explicit lists are taken as written. The saved document names what the strategy reads,
// and a strategy loaded with empty lists reads nothing either.
TEST(LearningFeatures, NoListsEmptyListsAndExplicitLists)
{
    struct Case
    {
        const char* lists;
        std::vector<std::string> state, point;
        const char* symbolic;  // status of E<> T.Bad under the strategy ("E": refused)
    };
    const Case cases[] = {
        {"", {"T.location"}, {"#time", "T.x"}, "E"},
        {"{} -> {}", {}, {}, "F"},
        {"{T.location} -> {}", {"T.location"}, {}, "F"},
        {"{} -> {T.x}", {}, {"T.x"}, "E"},
    };
    TempDir dir("features");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("lists: ") + c.lists);
        Session s(learning_model("open_race.xml"), small);
        s.found(std::string("strategy S = maxPr [<=20] ") + c.lists + " : <> T.Goal");
        const std::string path = dir.file("s.json");
        EXPECT_EQ(s.status("saveStrategy(\"" + path + "\", S)"), "T");
        const std::string document = file_text(path);
        EXPECT_EQ(names_in(document, "statevars"), c.state);
        EXPECT_EQ(names_in(document, "pointvars"), c.point);
        const std::string reply = s.check("E<> T.Bad under S");
        EXPECT_EQ(field(reply, "status"), c.symbolic) << reply;
        if (std::string(c.symbolic) == "E") {
            EXPECT_NE(reply.find("$Modelchecking_zone_unstable_strategy_unsupported"), std::string::npos) << reply;
        }
        // The strategy steers the runs: Goal at once.
        EXPECT_GE(s.probability("Pr[<=1; 100](<> T.Goal) under S").mean, 0.95);
    }
    // Loaded with two empty lists: no feature, so symbolic queries can use it.
    Session s(learning_model("open_race.xml"), small);
    s.found("strategy S = maxPr [<=20] {} -> {} : <> T.Goal");
    const std::string path = dir.file("empty.json");
    EXPECT_EQ(s.status("saveStrategy(\"" + path + "\", S)"), "T");
    s.found("strategy L = loadStrategy {} -> {} (\"" + path + "\")");
    EXPECT_EQ(s.status("E<> T.Bad under L"), "F");
    EXPECT_GE(s.probability("Pr[<=1; 100](<> T.Goal) under L").mean, 0.95);
}

}  // namespace
