// The learning and strategy-file queries of the game checker: learning picks the route the
// query asks for, the feedback text, save and load round trips, and their failures.

#include "games/checker_test_util.h"

#include "base/errors.h"
#include "base/memory_release.h"
#include "base/planted_links_test_util.h"
#include "base/random_generator.h"
#include "model/strategy_interface.h"
#include "smc/registration.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A namespace of the file's own: the test programs compile several files as one unit.
namespace learning_queries_test {

using games_testing::defaultOptions;
using games_testing::Game;
using games_testing::StoppingJob;

/** The user and group ids of an ordinary user ("nobody" on most systems). */
constexpr uid_t ordinaryId = 65534;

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

/** The last error is positioned at the file name of the query (its quoted literal). */
void expectAtTheFileName(const Game& game, const std::string& path)
{
    ASSERT_FALSE(game.document->errors.empty());
    const QOVA::position_t at = game.document->errors.back().position;
    ASSERT_FALSE(at.isUnknown());
    EXPECT_EQ(at.end - at.start, path.size() + 2) << game.lastError();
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
    for (const Failure& f : {Failure{dir.file("missing/s.json"), ENOENT}}) {
        auto job = game.job("saveStrategy(\"" + f.path + "\", S)");
        try {
            game.checker->check(job);
            ADD_FAILURE() << f.path << " was written";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), f.error) << f.path;
            EXPECT_EQ(std::string(e.what()).rfind("Failed to write to file \"" + f.path + "\"", 0), 0u) << e.what();
        }
    }
    // What is not a regular file is refused at the file name, before anything is written: a
    // folder, a device, a pipe without a reader (which would block the save for ever) and the
    // process's own standard streams (whatever they are).
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct
    {
        std::string path;
        const char* why;
    } refusals[] = {
        {dir.path, "not a regular file"},
        {"/dev/full", "not a regular file"},
        {fifo, "not a regular file"},
        {"/proc/self/fd/1", "the server's own standard input, output or error"},
        {"/proc/self/fd/2", "the server's own standard input, output or error"},
    };
    for (const auto& r : refusals) {
        const std::string query = "saveStrategy(\"" + r.path + "\", S)";
        SCOPED_TRACE(query);
        EXPECT_EQ(game.check(query).status, QUERY_ERROR);
        EXPECT_EQ(game.document->errors.back().message,
                  "Failed to write to file \"" + r.path + "\": " + r.why);
        expectAtTheFileName(game, r.path);
    }
    // No temporary file is left behind.
    std::vector<std::string> left = dir.files();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kept.json", "pipe"}));
    EXPECT_EQ(contents(file), "earlier");
}

// Links planted at the save's new file as it is about to be made (the name is random: only
// the output files' hook knows it): the strategy is never written through one. The file the
// links lead to keeps its text, and the target, new or existing, ends as a regular file of its
// own holding the strategy's document.
TEST_F(LearningQueries, LinksPlantedAtTheSavesNewFileWriteNoOtherFile)
{
    TemporaryDirectory dir;
    Game game(routes, learningOptions());
    ASSERT_EQ(game.check("strategy S = minE [<=10] : <> P.Goal").status, T);
    const std::string document = printed(game.checker->getStrategy());
    const std::string victim = dir.file("victim.txt");
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "new target");
        std::ofstream(victim) << "victim text";
        const std::string target = dir.file(existing ? "old.json" : "new.json");
        if (existing)
            std::ofstream(target) << "earlier";
        base::test::PlantedLinks links(victim, 3);
        ASSERT_EQ(game.check("saveStrategy(\"" + target + "\", S)").status, T) << game.lastError();
        EXPECT_EQ(contents(victim), "victim text");
        struct stat info;
        ASSERT_EQ(::lstat(target.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(contents(target), document);
        EXPECT_EQ(links.planted.size(), 3u);
        EXPECT_EQ(links.tried.size(), 4u);
        for (const std::string& name : links.planted)
            ::unlink(name.c_str());
    }
}

/** Runs the body as an ordinary user and answers the faults it found, one per line ("" for
 * none). Root may write into any file whatever its permissions, so a process running as root
 * runs the body in a child that has taken the ids of user and group 65534; any other process
 * runs it itself. */
std::string asOrdinaryUser(const std::function<std::string()>& body)
{
    if (::geteuid() != 0)
        return body();
    // The child has only this thread: a release still running on another one (learning hands
    // replaced strategies to such threads) would stay counted there for ever, and the child's
    // next wait for releases would never end.
    base::waitForBackgroundReleases();
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe\n";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string faults;
        if (::setgroups(0, nullptr) != 0 || ::setgid(ordinaryId) != 0 || ::setuid(ordinaryId) != 0)
            faults = "could not take the ids of an ordinary user\n";
        else
            faults = body();
        for (size_t done = 0; done < faults.size();) {
            const ssize_t n = ::write(channel[1], faults.data() + done, faults.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string faults;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        faults.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        faults += "the ordinary user's process did not end normally\n";
    return faults;
}

/** The permission bits of the file itself (0 when there is none). */
mode_t permissionsOf(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool isSymbolicLink(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A save refuses what a plain write by the server's user would refuse: the user's own file
// made read-only and another user's file are kept as they were, with the path and the reason.
// A symbolic link is judged by the file it leads to; a save that goes ahead replaces the link
// itself with the saved file and leaves the file it led to as it was.
TEST_F(LearningQueries, SavesRefuseWhatAPlainWriteWouldRefuse)
{
    TemporaryDirectory dir;
    const bool root = ::geteuid() == 0;
    // The folder belongs to the user who saves, and is writable by that user.
    if (root) {
        ASSERT_EQ(::chown(dir.path.c_str(), ordinaryId, ordinaryId), 0);
    }
    struct File
    {
        const char* name;
        mode_t mode;
        bool others;  ///< belongs to another user (root) than the one who saves
    };
    const File files[] = {
        {"readonly.json", 0444, false},
        {"writable.json", 0644, false},
        {"behind.json", 0644, false},
        {"others.json", 0644, true},
    };
    for (const File& f : files) {
        if (f.others && !root)
            continue;  // no other user's file can be made
        const std::string path = dir.file(f.name);
        std::ofstream(path) << "earlier";
        ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
        if (root && !f.others) {
            ASSERT_EQ(::chown(path.c_str(), ordinaryId, ordinaryId), 0);
        }
    }
    ASSERT_EQ(::symlink("readonly.json", dir.file("to-readonly").c_str()), 0);
    ASSERT_EQ(::symlink("behind.json", dir.file("to-writable").c_str()), 0);
    ASSERT_EQ(::symlink("nothing.json", dir.file("to-nothing").c_str()), 0);

    Game game(routes, learningOptions());
    ASSERT_EQ(game.check("strategy S = minE [<=10] : <> P.Goal").status, T);
    const std::string strategy = printed(game.checker->getStrategy());

    struct Case
    {
        const char* name;
        const char* refusal;  ///< nullptr: saved
        bool others;
    };
    const Case cases[] = {
        {"readonly.json", "Permission denied", false},
        {"others.json", "Permission denied", true},
        {"to-readonly", "Permission denied", false},
        {"writable.json", nullptr, false},
        {"to-writable", nullptr, false},
        {"to-nothing", nullptr, false},
    };
    const std::string faults = asOrdinaryUser([&] {
        std::ostringstream out;
        for (const Case& c : cases) {
            if (c.others && !root)
                continue;
            const std::string path = dir.file(c.name);
            const bool link = isSymbolicLink(path);
            const mode_t mode = permissionsOf(path);
            const int32_t status = game.check("saveStrategy(\"" + path + "\", S)").status;
            if (c.refusal != nullptr) {
                const std::string expected = "Failed to write to file \"" + path + "\": " + c.refusal;
                if (status != QUERY_ERROR || game.document->errors.empty() ||
                    game.document->errors.back().message != expected)
                    out << c.name << ": status " << status << ", not the refusal \"" << expected << "\" but \""
                        << game.lastError() << "\"\n";
                if (contents(path) != "earlier" || permissionsOf(path) != mode || isSymbolicLink(path) != link)
                    out << c.name << ": not kept as it was\n";
            } else {
                if (status != T)
                    out << c.name << ": not saved: " << game.lastError() << "\n";
                if (isSymbolicLink(path) || contents(path) != strategy)
                    out << c.name << ": not replaced by the saved file\n";
                if (!link && permissionsOf(path) != mode)
                    out << c.name << ": the saved file lost the permissions of the one it replaced\n";
            }
        }
        return out.str();
    });
    EXPECT_EQ(faults, "");
    // The files the links led to are as they were; no file was made for the dangling link.
    EXPECT_EQ(contents(dir.file("readonly.json")), "earlier");
    EXPECT_EQ(contents(dir.file("behind.json")), "earlier");
    EXPECT_EQ(permissionsOf(dir.file("nothing.json")), 0u);
    // No temporary file is left behind.
    std::vector<std::string> left = dir.files();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{"behind.json", "readonly.json", "to-nothing", "to-readonly", "to-writable",
                                      "writable.json"};
    if (root)
        expected.insert(expected.begin() + 1, "others.json");
    EXPECT_EQ(left, expected);

    // Root's plain write goes through a read-only file, and so does its save, which keeps
    // the file's permissions.
    if (root) {
        const std::string path = dir.file("readonly.json");
        EXPECT_EQ(game.check("saveStrategy(\"" + path + "\", S)").status, T) << game.lastError();
        EXPECT_EQ(contents(path), strategy);
        EXPECT_EQ(permissionsOf(path), 0444u);
    }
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
    // What is not a regular file is refused at the file name without being read or waited
    // on: a folder, endless devices, and a pipe that no one writes into.
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.path, std::string("/dev/zero"), std::string("/dev/urandom"),
                                    std::string("/dev/full"), fifo}) {
        const std::string query = "strategy L = loadStrategy(\"" + path + "\")";
        SCOPED_TRACE(query);
        EXPECT_EQ(game.check(query).status, QUERY_ERROR);
        EXPECT_EQ(game.document->errors.back().message, "Failed to open file \"" + path + "\": not a regular file");
        expectAtTheFileName(game, path);
        EXPECT_EQ(game.checker->getStrategy(), kept);
    }
    const std::string broken = dir.file("broken.json");
    std::ofstream(broken) << "{\"version\":1.0,\"type\":";
    EXPECT_EQ(game.check("loadStrategy(\"" + broken + "\")").status, QUERY_ERROR);
    EXPECT_EQ(game.document->errors.back().message.rfind("Failed to read the strategy file \"" + broken +
                                                             "\": strategy document: not JSON: cut short",
                                                         0),
              0u)
        << game.lastError();
    expectAtTheFileName(game, broken);
    EXPECT_EQ(game.checker->getStrategy(), kept);
}

TEST_F(LearningQueries, InterruptEndsALoad)
{
    // A document of many blocks: the first block read ticks the job, which stops the check;
    // the load ends there, undecided, and the kept strategy stays.
    TemporaryDirectory dir;
    VerificationOptions options = learningOptions();
    options.silenceProgress = false;
    Game game(routes, options);
    ASSERT_EQ(game.check("strategy S = minE [<=10] : <> P.Goal").status, T);
    const auto kept = game.checker->getStrategy();
    const std::string file = dir.file("large.json");
    {
        std::ofstream out(file);
        out << "{\"actions\":{\"0\":\"WAIT\"},\"regressors\":{";
        for (int i = 0; i < 20000; ++i)
            out << (i == 0 ? "" : ",") << "\"(" << i
                << ")\":{\"type\":\"point->act->val\",\"representation\":\"simpletree\",\"regressor\":{\"0\":1}}";
        out << "}}";
    }
    auto job = std::make_shared<StoppingJob>(game.record("strategy L = loadStrategy(\"" + file + "\")"), *game.checker);
    std::shared_ptr<AbstractJob> held = job;
    game.checker->check(held);
    EXPECT_EQ(job->ticks, 1);
    EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
    EXPECT_EQ(game.checker->getStrategy(), kept);
    // Read to its end, the same document loads.
    EXPECT_EQ(game.check("strategy L = loadStrategy(\"" + file + "\")").status, T) << game.lastError();
    EXPECT_NE(game.checker->getStrategy(), kept);
}

// A save writes its document a block at a time and ticks the job after each block: an
// interrupt then stops the writing. The save ends undecided, the target keeps what it held
// and no temporary file is left beside it. Uninterrupted, the same save writes the whole
// document.
TEST_F(LearningQueries, InterruptEndsASave)
{
    TemporaryDirectory dir;
    VerificationOptions options = learningOptions();
    options.silenceProgress = false;
    Game game(routes, options);
    // A loaded document of several blocks (each member about 120 bytes).
    const std::string large = dir.file("large.json");
    {
        std::ofstream out(large);
        out << "{\"actions\":{\"0\":\"WAIT\"},\"regressors\":{";
        for (int i = 0; i < 30000; ++i)
            out << (i == 0 ? "" : ",") << "\"(" << i
                << ")\":{\"type\":\"point->act->val\",\"representation\":\"simpletree\",\"regressor\":{\"0\":" << i
                << ".5}}";
        out << "}}";
    }
    ASSERT_EQ(game.check("strategy L = loadStrategy(\"" + large + "\")").status, T) << game.lastError();
    const std::string whole = printed(game.checker->getStrategy());
    ASSERT_GT(whole.size(), size_t{2} << 20);

    const std::string target = dir.file("kept.json");
    std::ofstream(target) << "earlier";
    auto job = std::make_shared<StoppingJob>(game.record("saveStrategy(\"" + target + "\", L)"), *game.checker);
    std::shared_ptr<AbstractJob> held = job;
    game.checker->check(held);
    EXPECT_EQ(job->ticks, 1);
    EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
    const std::string after = contents(target);
    EXPECT_TRUE(after == "earlier") << after.substr(0, 80);
    std::vector<std::string> left = dir.files();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kept.json", "large.json"}));

    ASSERT_EQ(game.check("saveStrategy(\"" + target + "\", L)").status, T) << game.lastError();
    EXPECT_TRUE(contents(target) == whole);
}

TEST_F(LearningQueries, ALoadReadsTheFeaturesTheDocumentNames)
{
    // Learned over the location only and saved: without a mapping the load reads the
    // location from the model (and steers as the learned strategy did: every run takes A);
    // with a mapping of the same lengths it loads too; a mapping of other lengths (or of no
    // feature) is refused with both lengths, and a name the model does not have is refused.
    TemporaryDirectory dir;
    Game game(routes, learningOptions());
    ASSERT_EQ(game.check("strategy S = minE [<=10] {P.location} -> {} : <> P.Goal").status, T);
    const auto [before, all] = runsOf(game.check("Pr[<=3](<> P.Goal) under S").message);
    ASSERT_GT(all, 0);
    ASSERT_EQ(before, all);
    const std::string file = dir.file("s.json");
    ASSERT_EQ(game.check("saveStrategy(\"" + file + "\", S)").status, T) << game.lastError();
    const std::string document = contents(file);
    ASSERT_NE(document.find("\"statevars\":[\n\t\t\"P.location\"\n\t],\"pointvars\":[\n\t]"), std::string::npos)
        << document;

    for (const std::string mapping : {"", " {P.location} -> {} "}) {
        const std::string load = "strategy L = loadStrategy" + mapping + "(\"" + file + "\")";
        SCOPED_TRACE(load);
        ASSERT_EQ(game.check(load).status, T) << game.lastError();
        const auto [reached, runs] = runsOf(game.check("Pr[<=3](<> P.Goal) under L").message);
        ASSERT_GT(runs, 0);
        EXPECT_EQ(reached, runs);
        const std::string again = dir.file("again.json");
        ASSERT_EQ(game.check("saveStrategy(\"" + again + "\", L)").status, T) << game.lastError();
        EXPECT_EQ(contents(again), document);
    }

    const auto loaded = game.checker->getStrategy();
    const struct
    {
        const char* mapping;
        const char* counts;
    } wrong[] = {
        {"{P.location} -> {x}", "1 state and 1 point features"},
        {"{P.location, never} -> {}", "2 state and 0 point features"},
        {"{} -> {x}", "0 state and 1 point features"},
        {"{} -> {}", "0 state and 0 point features"},
    };
    for (const auto& w : wrong) {
        const std::string load = std::string("strategy M = loadStrategy ") + w.mapping + " (\"" + file + "\")";
        SCOPED_TRACE(load);
        EXPECT_EQ(game.check(load).status, QUERY_ERROR);
        EXPECT_EQ(game.document->errors.back().message, std::string("The feature mapping gives ") + w.counts +
                                                            ", the strategy file \"" + file + "\" has 1 and 0");
        EXPECT_FALSE(game.document->errors.back().position.isUnknown());
        EXPECT_EQ(game.checker->getStrategy(), loaded);
    }

    const std::string renamed = dir.file("renamed.json");
    std::string other = document;
    other.replace(other.find("\"P.location\""), 12, "\"Q.location\"");
    std::ofstream(renamed) << other;
    EXPECT_EQ(game.check("strategy M = loadStrategy(\"" + renamed + "\")").status, QUERY_ERROR);
    EXPECT_EQ(game.document->errors.back().message,
              "The strategy file \"" + renamed + "\" names the feature \"Q.location\", which the model does not have");
    expectAtTheFileName(game, renamed);
    EXPECT_EQ(game.checker->getStrategy(), loaded);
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
