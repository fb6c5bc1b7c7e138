// Seeded runs through the real server: with --seed every check draws the same numbers in
// any server process, whenever it started and whatever it did before, and so does the
// concrete simulator after the same "setOptions". The servers compared here start in
// different seconds of the clock, which seeds the generators when no seed is given.
// tests/models/server/seeded.xml (statistics, runs, the model's own random draws and the
// concrete simulator) and tests/models/learning/race.xml (learning, its strategy document,
// whose counts follow the draws, and a query under the strategy) are the models; the answers are compared, not judged
// (the other end-to-end tests judge them).

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::request;
using session_e2e::string_request;
using session_e2e::TempDir;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";
// Small learning budgets: every batch ends after 20 good runs (or 40 runs), 4 iterations.
const std::string small = "--good-runs 20 --total-runs 40 --eval-runs 20 --max-iterations 4";

std::string seeded(long seed) { return "--seed " + std::to_string(seed) + " " + small; }

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** The "info" member of an ok reply {"res":"ok","info":X} (the whole reply otherwise). */
std::string info_of(const std::string& reply)
{
    const std::string head = "{\"res\":\"ok\",\"info\":";
    if (reply.rfind(head, 0) != 0 || reply.size() < head.size() + 2)
        return reply;
    return reply.substr(head.size(), reply.size() - head.size() - 2);  // without "}\n"
}

std::string check(Client& c, const std::string& query) { return c.ask(string_request("modelCheck", query)); }

/** What one seeded session answers, in order, with a name per answer for the messages. */
struct Answers
{
    std::vector<std::pair<std::string, std::string>> items;
    void add(const std::string& what, const std::string& reply) { items.emplace_back(what, reply); }
    const std::string& at(const std::string& what) const
    {
        for (const auto& [name, reply] : items)
            if (name == what)
                return reply;
        throw std::runtime_error("no answer " + what);
    }
};

// The queries of seeded.xml: a probability estimate, runs with the model's draws, an
// expectation, a hypothesis test, a comparison and an MITL formula.
const char* const statistical_queries[] = {
    "Pr[<=2](<> P.Goal)",
    "simulate [<=4; 2] {P.x, n, r}",
    "E[<=10; 50](max: n)",
    "Pr[<=2](<> P.Goal) >= 0.45",
    "Pr[<=2](<> P.Goal) >= Pr[<=2](<> n >= 2)",
    "Pr (<>[0,2] r > 0.5)",
};

/** setOptions with the seed, then seeded.xml: two random steps of the concrete simulator from
 * the initial state (one per semantics) and the statistical queries; then race.xml:
 * learning, the saved strategy document and a query under the strategy. */
Answers seeded_session(Client& c, long seed, const TempDir& dir, const std::string& document_name)
{
    Answers a;
    a.add("setOptions", c.ask(string_request("setOptions", seeded(seed))));
    a.add("load seeded.xml", c.ask(string_request("newXMLSystem3", session_e2e::model_text("seeded.xml"))));
    const std::string initial = info_of(c.ask(string_request("concreteGetInitial", "")));
    for (int semantics : {0, 1})
        a.add("random step " + std::to_string(semantics),
              c.ask(request("concreteGetRandom", "{\"state\":" + initial + ",\"semantics\":" +
                                                     std::to_string(semantics) + ",\"horizon\":10}")));
    for (const char* query : statistical_queries)
        a.add(query, check(c, query));
    a.add("load race.xml", c.ask(string_request("newXMLSystem3", session_e2e::folder_model("learning", "race.xml"))));
    a.add("learn", check(c, "strategy S = minE(P.x) [<=10] : <> P.Goal"));
    const std::string path = dir.file(document_name);
    a.add("save", check(c, "saveStrategy(\"" + path + "\", S)"));
    a.add("document", file_text(path));
    a.add("under S", check(c, "Pr[<=10](<> P.Goal) under S"));
    return a;
}

/** Empty when the texts are equal, else both around their first difference. */
std::string first_difference(const std::string& a, const std::string& b)
{
    if (a == b)
        return "";
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    const size_t from = at > 80 ? at - 80 : 0;
    return "at " + std::to_string(at) + ":\n  " + a.substr(from, 200) + "\n  " + b.substr(from, 200);
}

void expect_same(const Answers& first, const Answers& second)
{
    ASSERT_EQ(first.items.size(), second.items.size());
    for (size_t i = 0; i < first.items.size(); ++i)
        EXPECT_EQ(first_difference(first.items[i].second, second.items[i].second), "") << first.items[i].first;
}

/** The clock's second once the server has greeted: it has seeded its generators by then. */
std::time_t greeted(Client& c)
{
    EXPECT_EQ(c.greeting(), "json");
    return std::time(nullptr);
}

// Two servers started in different seconds: the second one first runs other queries under
// another seed (another model, learning, statistics), then the first one's session. Every
// answer repeats, the strategy document byte for byte. Seeds 7 and 8 give different runs.
TEST(SeededRuns, RepeatAcrossServersStartedInDifferentSecondsAndAfterOtherQueries)
{
    TempDir dir("seed");
    Client first;
    first.limit = std::chrono::seconds(120);
    const std::time_t first_started = greeted(first);
    const Answers a = seeded_session(first, 7, dir, "first.json");
    for (const auto& [what, reply] : a.items) {
        SCOPED_TRACE(what);
        EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
    }
    EXPECT_NE(a.at("document").find("\"regressors\""), std::string::npos) << a.at("document");

    // The second server's clock must read another second than the first's did.
    while (std::time(nullptr) <= first_started)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Client second;
    second.limit = std::chrono::seconds(120);
    greeted(second);
    ASSERT_EQ(second.ask(string_request("setOptions", seeded(8))), ok_empty);
    ASSERT_EQ(second.ask(string_request("newXMLSystem3", session_e2e::model_text("seeded.xml"))),
              a.at("load seeded.xml"));
    const std::string initial = info_of(second.ask(string_request("concreteGetInitial", "")));
    const std::string other_step =
        second.ask(request("concreteGetRandom", "{\"state\":" + initial + ",\"semantics\":0,\"horizon\":10}"));
    const std::string other_runs = check(second, "simulate [<=4; 2] {P.x, n, r}");
    // Another seed, other draws.
    EXPECT_NE(other_step, a.at("random step 0"));
    EXPECT_NE(first_difference(other_runs, a.at("simulate [<=4; 2] {P.x, n, r}")), "");
    check(second, "E[<=10; 50](max: n)");
    second.ask(string_request("newXMLSystem3", session_e2e::folder_model("learning", "race.xml")));
    check(second, "strategy S = maxPr [<=10] : <> P.Goal");
    check(second, "strategy T = minPr [<=10] : <> P.Goal");

    const Answers b = seeded_session(second, 7, dir, "second.json");
    expect_same(a, b);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(second.finish(), 0);
}

// In one session a query repeats its answer after other queries, with or without setting the
// same seed again, and so do runs under a stored strategy; the concrete simulator's steps
// repeat after the same "setOptions".
TEST(SeededRuns, RepeatInOneSession)
{
    Client c;
    c.limit = std::chrono::seconds(120);
    ASSERT_EQ(c.greeting(), "json");
    ASSERT_EQ(c.ask(string_request("setOptions", seeded(7))), ok_empty);
    ASSERT_EQ(c.ask(string_request("newXMLSystem3", session_e2e::model_text("seeded.xml"))).rfind("{\"res\":\"ok\"", 0),
              0u);
    const std::string initial = info_of(c.ask(string_request("concreteGetInitial", "")));
    const std::string step = request("concreteGetRandom", "{\"state\":" + initial + ",\"semantics\":0,\"horizon\":10}");
    const std::string first_step = c.ask(step);
    const std::string second_step = c.ask(step);
    // The steps draw on: the second one is another draw.
    EXPECT_NE(first_step, second_step);

    // Every statistical query once, then each again after the others.
    std::vector<std::string> answers;
    for (const char* query : statistical_queries)
        answers.push_back(check(c, query));
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(first_difference(check(c, statistical_queries[i]), answers[i]), "") << statistical_queries[i];
    ASSERT_EQ(c.ask(string_request("setOptions", seeded(7))), ok_empty);
    EXPECT_EQ(c.ask(step), first_step);
    EXPECT_EQ(c.ask(step), second_step);
    const std::string query = statistical_queries[0];
    EXPECT_EQ(first_difference(check(c, query), answers[0]), "") << query;

    // A game strategy draws the moment it leaves Wait within its window: runs under it repeat
    // too, after runs under it and other queries.
    ASSERT_EQ(c.ask(string_request("newXMLSystem3", session_e2e::folder_model("learning", "wait_race_game.xml")))
                  .rfind("{\"res\":\"ok\"", 0),
              0u);
    ASSERT_NE(check(c, "strategy C = control: A<> T.Goal").find("\"status\":\"T\""), std::string::npos);
    const std::string under = "Pr[<=20](<> T.Goal) under C";
    const std::string under_answer = check(c, under);
    check(c, "simulate [<=20; 3] {T.x} under C");
    EXPECT_EQ(first_difference(check(c, under), under_answer), "") << under;
    EXPECT_EQ(c.finish(), 0);
}

}  // namespace
