// Game verdicts through the real server do not depend on what the session asked before nor
// on the options that may not change a verdict. Each model of tests/models/games/history
// comes with its queries and the verdicts derived by hand in the model's comment; every
// query is asked in a fresh session, and then, per option setting, all of them in one
// session in an order that puts every query right after every query (itself included).

#include "game_replies.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::string_request;
using namespace session_e2e::games;

struct Verdict
{
    const char* query;
    char status;
};

struct HistoryModel
{
    const char* file;
    std::vector<Verdict> verdicts;
};

const std::vector<HistoryModel>& models()
{
    static const std::vector<HistoryModel> all = {
        {"wait_then_move.xml",
         {{"control: A<> P.L1", 'T'},
          {"control: A<> P.L2", 'T'},
          {"control: A<> !(P.L0)", 'T'},
          {"control: A[] P.L0", 'T'},
          {"control: A[] !(P.L1)", 'T'},
          {"control: A[ !(P.L2) U P.L1 ]", 'T'},
          {"E<> control: A[] !(P.L1)", 'T'},
          {"E<> control: A[] !(P.L0)", 'F'},
          {"E<> control: A[] P.L1", 'F'}}},
        {"two_clocks.xml",
         {{"control: A<> P.L2", 'F'},
          {"control: A[] !(P.L3)", 'F'},
          {"control: A<> P.L3", 'F'},
          {"control: A[] !(P.L1)", 'F'},
          {"E<> control: A<> P.L2", 'T'},
          {"E<> control: A[] !(P.L3)", 'T'},
          {"E<> control: A[] P.L0", 'T'}}},
        {"tight_invariants.xml",
         {{"control: A[] !(P.L1)", 'F'},
          {"E<> control: A[] !(P.L1)", 'F'},
          {"control: A<> P.L1", 'T'},
          {"control: A<> P.L2", 'F'},
          {"E<> control: A<> P.L2", 'T'},
          {"E<> control: A[] !(P.L2)", 'T'},
          {"control: A[ !(P.L2) U P.L1 ]", 'F'},
          {"E<> control: A[ !(P.L2) U P.L1 ]", 'T'},
          {"control: A[ !(P.L2) W P.L1 ]", 'F'},
          {"E<> control: A[ !(P.L2) W P.L1 ]", 'T'}}},
        {"tight_invariants_controllable.xml",
         {{"control: A[] !(P.L1)", 'F'},
          {"E<> control: A[] !(P.L1)", 'F'},
          {"control: A<> P.L2", 'T'},
          {"E<> control: A<> P.L2", 'T'}}},
        {"two_processes.xml",
         {{"control: A[] !(Q.L1)", 'F'},
          {"E<> control: A[] !(Q.L1)", 'F'},
          {"control: A<> Q.L1", 'T'},
          {"E<> control: A<> P.L2", 'T'},
          {"control: A<> P.L2", 'F'},
          {"E<> control: A[] !(P.L2)", 'T'}}},
    };
    return all;
}

/** The option settings that may not change a verdict; every one keeps the game graph from one
 * query to the next. */
const std::vector<std::string>& settings()
{
    static const std::vector<std::string> all = {
        "--reuse-statespace",
        "--reuse-statespace --generate-strategy -1",
        "--reuse-statespace --generate-strategy 0",
        "--reuse-statespace --generate-strategy 1",
        "--reuse-statespace --priority-order 1",
        "--reuse-statespace --priority-order 2",
        "--reuse-statespace --priority-order 3",
        "--reuse-statespace --priority-order 4",
        "--reuse-statespace --search-order 1",
        "--reuse-statespace --backwards-order 0",
        "--reuse-statespace --statespace-consumption 0",
        "--reuse-statespace --strategy-store 1",
        "--reuse-statespace --generate-strategy -1 --priority-order 3",
        "--reuse-statespace --generate-strategy -1 --statespace-consumption 0",
    };
    return all;
}

/** An order of 0..n-1 in which every ordered pair (i, j), i == j too, appears as two
 * neighbours: an Euler circuit of the complete directed graph with loops. */
std::vector<int> every_pair_order(int n)
{
    std::vector<int> next(n, 0);  // the next unused edge of each vertex
    std::vector<int> stack = {0}, circuit;
    while (!stack.empty()) {
        const int v = stack.back();
        if (next[v] < n) {
            stack.push_back(next[v]++);
        } else {
            circuit.push_back(v);
            stack.pop_back();
        }
    }
    return {circuit.rbegin(), circuit.rend()};
}

class GameHistory : public testing::Test
{
protected:
    static std::string load(const char* file)
    {
        return string_request("newXMLSystem3", session_e2e::folder_model("games/history", file));
    }
    static void open(Client& c, const char* file, const std::string& options)
    {
        ASSERT_EQ(c.greeting(), "json");
        if (!options.empty()) {
            ASSERT_EQ(c.ask(string_request("setOptions", options)).rfind("{\"res\":\"ok\"", 0), 0u) << options;
        }
        ASSERT_EQ(c.ask(load(file)).rfind("{\"res\":\"ok\"", 0), 0u) << file;
    }
};

TEST(GameHistoryOrder, EveryOrderedPairIsNeighbours)
{
    for (int n : {1, 2, 3, 7}) {
        const std::vector<int> order = every_pair_order(n);
        ASSERT_EQ(order.size(), static_cast<size_t>(n * n + 1));
        std::vector<std::vector<bool>> seen(n, std::vector<bool>(n, false));
        for (size_t k = 0; k + 1 < order.size(); ++k)
            seen[order[k]][order[k + 1]] = true;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                EXPECT_TRUE(seen[i][j]) << n << ": " << i << " then " << j;
    }
}

// Each query alone, with the default options: the verdict of the model's comment.
TEST_F(GameHistory, FreshSessionsAnswerTheDerivedVerdicts)
{
    for (const HistoryModel& model : models())
        for (const Verdict& v : model.verdicts) {
            SCOPED_TRACE(std::string(model.file) + ": " + v.query);
            Client c;
            open(c, model.file, "");
            EXPECT_EQ(status_of(c.ask(check(v.query))), std::string(1, v.status));
        }
}

// Every query right after every other one in one session, under every option setting.
TEST_F(GameHistory, VerdictsHoldAfterEveryQueryUnderEverySetting)
{
    for (const HistoryModel& model : models()) {
        const std::vector<int> order = every_pair_order(static_cast<int>(model.verdicts.size()));
        for (const std::string& options : settings()) {
            SCOPED_TRACE(std::string(model.file) + " with " + options);
            Client c;
            open(c, model.file, options);
            const char* previous = "(none)";
            for (int index : order) {
                const Verdict& v = model.verdicts[index];
                EXPECT_EQ(status_of(c.ask(check(v.query))), std::string(1, v.status))
                    << v.query << " after " << previous;
                previous = v.query;
            }
        }
    }
}

}  // namespace
