// The learning and strategy-file queries of the game checker: learning picks the route the
// query asks for, the feedback text, save and load round trips, and their failures.

#include "games/checker_test_util.h"

#include "base/errors.h"
#include "base/random_generator.h"
#include "model/strategy_interface.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

// A namespace of the file's own: the test programs compile several files as one unit.
namespace learning_queries_test {

using games_testing::defaultOptions;
using games_testing::Game;
using games_testing::StoppingJob;

// Two routes behind a choice the controller makes at once: to A, from where the environment
// reaches Goal at x = 2 (A must be left by then), or to B, Goal at x = 6. Never is not
// reachable. A strategy that always takes A reaches Goal within 3 time units in every run; one
// that always takes B never does; the uniform choice does in about half of them.
const char* const routes = R"(<nta><declaration>clock x; int never;</declaration>
<template><name>P</name>
<location id="s"><name>Start</name><label kind="invariant">x &lt;= 0</label></location>
<location id="a"><name>A</name><label kind="invariant">x &lt;= 2</label></location>
<location id="b"><name>B</name><label kind="invariant">x &lt;= 6</label></location>
<location id="g"><name>Goal</name></location>
<location id="n"><name>Never</name></location>
<init ref="s"/>
<transition><source ref="s"/><target ref="a"/></transition>
<transition><source ref="s"/><target ref="b"/></transition>
<transition controllable="false"><source ref="a"/><target ref="g"/><label kind="guard">x &gt;= 2</label></transition>
<transition controllable="false"><source ref="b"/><target ref="g"/><label kind="guard">x &gt;= 6</label></transition>
<transition controllable="false"><source ref="g"/><target ref="n"/><label kind="guard">never == 1</label></transition>
</template>
<system>system P;</system></nta>)";

/** Small learning budgets: the routes are told apart after a few runs. */
VerificationOptions learningOptions(uint64_t seed = 1)
{
    VerificationOptions options = defaultOptions();
    options.seed = seed;
    options.goodRuns = 20;
    options.totalRuns = 60;
    options.evalRuns = 20;
    options.maxIterations = 4;
    options.resetNoBetter = 2;
    options.maxResetLearning = 2;
    return options;
}

const int32_t T = QUERY_SATISFIED;
const int32_t F = QUERY_UNSATISFIED;

/** Successful and total runs of a probability estimate's message "(k/n runs) ...". */
std::pair<int, int> runsOf(const std::string& message)
{
    std::smatch m;
    if (!std::regex_search(message, m, std::regex(R"(^\((\d+)/(\d+) runs\))")))
        return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

/** The feedback text of a learning query, with its five figures. */
const std::regex feedbackForm(R"(^\((\d+) runs\)
Learning statistics for best strategy: 
\tNumber of resets: (\d+)
\tNumber of iterations in last reset: (\d+)
\tNumber of iterations in total: (\d+)

$)");

/** A fresh directory, removed with everything in it. */
struct TemporaryDirectory
{
    std::string path;
    TemporaryDirectory()
    {
        char name[] = "/tmp/learning_queries_XXXXXX";
        const char* made = ::mkdtemp(name);
        EXPECT_NE(made, nullptr);
        path = made != nullptr ? made : "/tmp";
    }
    ~TemporaryDirectory()
    {
        for (const std::string& f : files())
            std::remove((path + "/" + f).c_str());
        ::rmdir(path.c_str());
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string contents(const std::string& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string printed(const std::shared_ptr<StrategyInterface>& strategy)
{
    std::ostringstream text;
    if (strategy)
        strategy->print(text);
    return text.str();
}

/** The learned strategies are tried with statistical queries, whose engines the server
 * registers at start. */
class LearningQueries : public testing::Test
{
protected:
    void SetUp() override { smc::registerStatisticalEngines(); }
};

struct RouteCase
{
    const char* query;
    bool fastRoute;  ///< the learned strategy takes A (else B)
};

TEST_F(LearningQueries, LearnedStrategiesTakeTheRouteTheQueryAsksFor)
{
    // minE of the time: A (2 < 6); maxE of x at the goal: B (6 > 2); minPr of reaching Goal
    // within 3: B (never); maxPr: A (always); an until whose left side forbids B: A.
    const std::vector<RouteCase> cases{
        {"strategy S = minE [<=10] : <> P.Goal", true},
        {"strategy S = maxE(x) [<=10] : <> P.Goal", false},
        {"strategy S = minE(10 - x) [<=10] : <> P.Goal", false},
        {"strategy S = minPr [<=3] : <> P.Goal", false},
        {"strategy S = maxPr [<=3] : <> P.Goal", true},
        {"strategy S = control[<=10]: A[ !P.B U P.Goal ]", true},
        {"strategy S = minE [<=10] {P.location} -> {x} : <> P.Goal", true},
    };
    for (const RouteCase& c : cases) {
        Game game(routes, learningOptions());
        const auto learned = game.check(c.query);
        ASSERT_EQ(learned.status, T) << c.query << ": " << game.lastError();
        EXPECT_TRUE(std::regex_match(learned.message, feedbackForm)) << c.query << ": " << learned.message;
        ASSERT_TRUE(game.checker->getStrategy()) << c.query;
        ASSERT_EQ(game.checker->getStrategies().count("S"), 1u) << c.query;
        const auto estimate = game.check("Pr[<=3](<> P.Goal) under S");
        const auto [reached, runs] = runsOf(estimate.message);
        ASSERT_GT(runs, 0) << estimate.status << " " << estimate.message << " " << game.lastError();
        ASSERT_GT(runs, 0) << c.query;
        EXPECT_EQ(reached, c.fastRoute ? runs : 0) << c.query;
    }
}

TEST_F(LearningQueries, TheSameSeedGivesTheSameLearning)
{
    // As after a server start with --seed 42: the generators made from then on draw alike.
    std::string messages[2], documents[2];
    for (int i = 0; i < 2; ++i) {
        base::RandomGenerator::setSeed(42);
        Game game(routes, learningOptions(42));
        messages[i] = game.check("strategy S = minE [<=10] : <> P.Goal").message;
        documents[i] = printed(game.checker->getStrategy());
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(messages[0], m, feedbackForm)) << messages[0];
    // At most four iterations of at most 60 runs and their evaluations of 20.
    EXPECT_LE(std::stoul(m[1]), 4u * (60u + 20u));
    EXPECT_LE(std::stoul(m[4]), 4u);
    EXPECT_EQ(messages[0], messages[1]);
    EXPECT_EQ(documents[0], documents[1]);
}

TEST_F(LearningQueries, AGoalNeverReachedIsFalseAndKeepsNoStrategy)
{
    Game game(routes, learningOptions());
    const auto lost = game.check("strategy S = minE [<=10] : <> P.Never");
    EXPECT_EQ(lost.status, F) << game.lastError();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lost.message, m, feedbackForm)) << lost.message;
    EXPECT_EQ(m[2], "0");
    EXPECT_EQ(m[3], "0");
    EXPECT_EQ(m[4], "1");
    EXPECT_FALSE(game.checker->getStrategy());
    EXPECT_EQ(game.checker->getStrategies().count("S"), 0u);
}

TEST_F(LearningQueries, ImitatingOrFollowingANameThatStoresNothingIsRefused)
{
    Game game(routes, learningOptions());
    ASSERT_EQ(game.check("strategy S = minE [<=10] : <> P.Goal").status, T);
    const auto kept = game.checker->getStrategy();
    ASSERT_EQ(game.check("strategy U = minE [<=10] : <> P.Never").status, F);
    EXPECT_FALSE(game.checker->getStrategy());
    ASSERT_EQ(game.check("strategy V = minE [<=10] : <> P.Goal").status, T);
    const auto latest = game.checker->getStrategy();
    for (const char* query : {"strategy W = minE [<=10] : <> P.Goal imitate U",
                              "strategy W = minE [<=10] : <> P.Goal under U"}) {
        const auto refused = game.check(query);
        EXPECT_EQ(refused.status, QUERY_ERROR) << query;
        EXPECT_NE(game.lastError().find("Strategy 'U' does not exist"), std::string::npos) << game.lastError();
        // Refused before anything changed.
        EXPECT_EQ(game.checker->getStrategy(), latest) << query;
    }
    // Only a learned strategy can be imitated: a game's strategy is refused before the kept
    // strategy goes.
    ASSERT_EQ(game.check("strategy G = control: A<> P.Goal").status, T) << game.lastError();
    const auto won = game.checker->getStrategy();
    ASSERT_TRUE(won);
    EXPECT_EQ(game.check("strategy W = minE [<=10] : <> P.Goal imitate G").status, QUERY_ERROR);
    EXPECT_NE(game.lastError().find("Imitation strategy type not supported"), std::string::npos)
        << game.lastError();
    EXPECT_EQ(game.checker->getStrategy(), won);
    // Imitating a learned strategy learns again.
    EXPECT_EQ(game.check("strategy W = minE [<=10] : <> P.Goal imitate S").status, T) << game.lastError();
    EXPECT_NE(game.checker->getStrategy(), kept);
}

TEST_F(LearningQueries, SaveWritesTheNamedStrategyAndLoadReadsItBack)
{
    // Learned with the default features and loaded without a feature list; learned and
    // loaded with features of its own.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {" {P.location} -> {x}", " {P.location} -> {x} "},
    };
    for (const auto& [features, loadFeatures] : cases) {
        TemporaryDirectory dir;
        Game game(routes, learningOptions());
        ASSERT_EQ(game.check("strategy Fast = minE [<=10]" + features + " : <> P.Goal").status, T);
        const auto fast = game.checker->getStrategy();
        ASSERT_EQ(game.check("strategy Slow = minPr [<=3]" + features + " : <> P.Goal").status, T);
        ASSERT_NE(game.checker->getStrategy(), fast);

        // The name decides what is written, not the latest learning.
        const std::string file = dir.file("fast.json");
        const auto saved = game.check("saveStrategy(\"" + file + "\", Fast)");
        ASSERT_EQ(saved.status, T) << game.lastError();
        EXPECT_EQ(contents(file), printed(fast));
        EXPECT_EQ(dir.files(), std::vector<std::string>{"fast.json"});

        // The loaded document steers as the learned strategy did, and saving it again gives
        // the same document.
        const std::string load = "strategy L = loadStrategy" + loadFeatures + "(\"" + file + "\")";
        const auto loaded = game.check(load);
        ASSERT_EQ(loaded.status, T) << load << ": " << game.lastError();
        const auto [reached, runs] = runsOf(game.check("Pr[<=3](<> P.Goal) under L").message);
        ASSERT_GT(runs, 0) << load;
        EXPECT_EQ(reached, runs) << load;
        const std::string again = dir.file("again.json");
        ASSERT_EQ(game.check("saveStrategy(\"" + again + "\", L)").status, T) << game.lastError();
        EXPECT_EQ(contents(again), contents(file)) << load;
    }
}

TEST_F(LearningQueries, FailedSavesLeaveTheFileAsItWas)
{
    TemporaryDirectory dir;
    Game game(routes, learningOptions());
    const std::string file = dir.file("kept.json");
    std::ofstream(file) << "earlier";

    // A name whose query stored nothing: refused before the file is opened.
    ASSERT_EQ(game.check("strategy U = minE [<=10] : <> P.Never").status, F);
    const auto nothing = game.check("saveStrategy(\"" + file + "\", U)");
    EXPECT_EQ(nothing.status, QUERY_ERROR);
    EXPECT_NE(game.lastError().find("No strategy to write to \"" + file + "\""), std::string::npos)
        << game.lastError();
    EXPECT_EQ(contents(file), "earlier");

    ASSERT_EQ(game.check("strategy S = minE [<=10] : <> P.Goal").status, T);
    struct Failure
    {
        std::string path;
        int error;
    };
    for (const Failure& f : {Failure{dir.path, EISDIR}, Failure{dir.file("missing/s.json"), ENOENT},
                             Failure{"/dev/full", ENOSPC}}) {
        auto job = game.job("saveStrategy(\"" + f.path + "\", S)");
        try {
            game.checker->check(job);
            ADD_FAILURE() << f.path << " was written";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), f.error) << f.path;
            EXPECT_EQ(std::string(e.what()).rfind("Failed to write to file \"" + f.path + "\"", 0), 0u) << e.what();
        }
    }
    // No temporary file is left behind.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"kept.json"});
    EXPECT_EQ(contents(file), "earlier");
}

TEST_F(LearningQueries, LoadFailures)
{
    TemporaryDirectory dir;
    Game game(routes, learningOptions());
    ASSERT_EQ(game.check("strategy S = minE [<=10] : <> P.Goal").status, T);
    const auto kept = game.checker->getStrategy();

    const std::string missing = dir.file("missing.json");
    auto job = game.job("loadStrategy(\"" + missing + "\")");
    try {
        game.checker->check(job);
        ADD_FAILURE() << "a missing file was loaded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_EQ(std::string(e.what()).rfind("Failed to open file \"" + missing + "\"", 0), 0u) << e.what();
    }
    // A directory opens as a stream: it is refused as a file that cannot be opened.
    job = game.job("loadStrategy(\"" + dir.path + "\")");
    try {
        game.checker->check(job);
        ADD_FAILURE() << "a directory was loaded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
        EXPECT_EQ(std::string(e.what()).rfind("Failed to open file \"" + dir.path + "\"", 0), 0u) << e.what();
    }
    const std::string broken = dir.file("broken.json");
    std::ofstream(broken) << "{\"version\":1.0,\"type\":";
    job = game.job("loadStrategy(\"" + broken + "\")");
    EXPECT_ANY_THROW(game.checker->check(job));
    EXPECT_EQ(game.checker->getStrategy(), kept);
}

TEST_F(LearningQueries, InterruptEndsTheLearning)
{
    VerificationOptions options = learningOptions();
    options.silenceProgress = false;  // learning runs tick the job
    Game game(routes, options);
    auto job = std::make_shared<StoppingJob>(game.record("strategy S = minE [<=10] : <> P.Goal"), *game.checker);
    std::shared_ptr<AbstractJob> held = job;
    game.checker->check(held);
    EXPECT_GT(job->ticks, 0);
    EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
    // The next query is not affected.
    EXPECT_EQ(game.check("strategy S = minE [<=10] : <> P.Goal").status, T);
}

}  // namespace learning_queries_test
