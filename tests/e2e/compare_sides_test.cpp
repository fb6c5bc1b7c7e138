// Probability comparisons with a strategy on one side only, through the real server: each
// side runs under its own strategy (or none), whichever side names it, for a game strategy,
// learned ones and learned ones loaded from a file, each raising and lowering a probability;
// and two sides written alike are reported indistinguishable, not as a ratio of u1 or u0.
//
// The answers are derived by hand below. Whenever one side's probability is 0 or 1, every
// pair whose outcomes differ is won by the other side, so the ratio test can end on one
// side only: the verdict is certain, not a matter of the seed.

#include "session_client.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace compare_sides_e2e
{
using session_e2e::interval_covers;
using session_e2e::string_request;
using session_e2e::TempDir;

// One process: A (x <= 10) -> G guarded x >= 1. A free run leaves A after a delay drawn
// uniformly on [1, 10] (the first moment the edge is enabled to the invariant's bound):
// - Pr[<=2](<> P.G) = (2 - 1) / (10 - 1) = 1/9;
// - Pr[<=2](<> P.A && P.x >= 1.5) = (10 - 1.5) / 9 = 17/18 (the run is still in A at
//   x = 1.5, before time 2);
// the game strategy S = control: A<> P.G moves at x = 1, the first moment it may: under S
// the first is 1 and the second 0. S raises the first and lowers the second.
const char* const delay_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration></declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 10</label></location>
    <location id="g"><name>G</name></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="g"/>
      <label kind="guard">x &gt;= 1</label>
    </transition>
  </template>
  <system>system P;</system>
</nta>
)";

// One process in the urgent location I, with two unguarded edges to G and to B, taken at
// time 0: a free run takes each with probability 1/2, so Pr[<=2](<> P.G) = 1/2. The learned
// Hi = maxPr [<=2] : <> P.G always takes I -> G (probability 1), Lo = minPr always I -> B
// (probability 0). Time cannot pass in I, so a learned strategy has no wait to choose.
const char* const choice_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration></declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="i"><name>I</name><urgent/></location>
    <location id="g"><name>G</name></location>
    <location id="b"><name>B</name></location>
    <init ref="i"/>
    <transition><source ref="i"/><target ref="g"/></transition>
    <transition><source ref="i"/><target ref="b"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// Small learning budgets: the choice above is learned in the first iteration.
const std::string small_budgets = "--good-runs 20 --total-runs 40 --eval-runs 20 --max-iterations 4";

const std::string ellipsis = "\xE2\x80\xA6";
const std::string indistinguishable =
    "Pr(" + ellipsis + ") and Pr(" + ellipsis + ") are indistinguishable with confidence 0.95.\n";
const std::string greater = "Pr(" + ellipsis + ")/Pr(" + ellipsis + ") >= 1.1 with confidence 0.95.\n";
const std::string smaller = "Pr(" + ellipsis + ")/Pr(" + ellipsis + ") <= 0.9 with confidence 0.95.\n";

/** The server under --seed 11 and the options, with the model loaded. */
struct Session : session_e2e::Session
{
    Session(const char* model, const std::string& options) : session_e2e::Session(model, options, 11) {}

    /** Asks the query and expects it satisfied (a strategy learned, computed, saved or loaded). */
    void found(const std::string& query)
    {
        const std::string reply = check(query);
        ASSERT_NE(reply.find("\"status\":\"T\""), std::string::npos) << query << ": " << reply;
    }
};

/** The reply's status letter and its message without the "(N runs) " head. */
std::pair<std::string, std::string> verdict_of(const std::string& reply)
{
    const std::string status = session_e2e::field(reply, "status");
    std::string message = session_e2e::field(reply, "message");
    const size_t head = message.find(" runs) ");
    if (status.empty() || message.rfind("(", 0) != 0 || head == std::string::npos)
        throw std::runtime_error("no comparison verdict in " + reply);
    return {status, message.substr(head + 7)};
}

struct SideCase
{
    std::string query;
    const char* status;
    const std::string* message;
};

/** Every comparison answers its status and text, with the parametric comparison on (the
 * default: the verdict is the last point's) and off. */
void expect_verdicts(Session& session, const std::vector<SideCase>& cases)
{
    for (const char* parametric : {"1", "0"}) {
        ASSERT_EQ(session.client.ask(string_request("setOptions", std::string("--seed 11 --parametric-comp ") +
                                                                      parametric + " " + small_budgets)),
                  "{\"res\":\"ok\",\"info\":\"\"}\n");
        for (const SideCase& c : cases) {
            SCOPED_TRACE(c.query + " with --parametric-comp " + parametric);
            const auto [status, message] = verdict_of(session.check(c.query));
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(message, *c.message);
        }
    }
}

/** The four one-sided comparisons of p (free) against p under s, for a strategy s that
 * raises p (raises) or lowers it: free >= under s holds exactly when s lowers p. */
std::vector<SideCase> one_sided(const std::string& p, const std::string& s, bool raises)
{
    const std::string free = "Pr[<=2](" + p + ")";
    const std::string under = free + " under " + s;
    return {{free + " >= " + under, raises ? "F" : "T", raises ? &smaller : &greater},
            {under + " >= " + free, raises ? "T" : "F", raises ? &greater : &smaller}};
}

std::vector<SideCase> joined(std::vector<SideCase> a, const std::vector<SideCase>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string reach_g = "<> P.G";
const std::string late_in_a = "<> P.A && P.x >= 1.5";

TEST(ComparisonSides, HandProbabilitiesOfTheModels)
{
    // The figures the comparisons below rest on, each estimate's interval around the hand value.
    Session delays(delay_model, "");
    delays.found("strategy S = control: A<> P.G");
    const std::pair<const char*, double> delay_cases[] = {{"Pr[<=2](<> P.G)", 1.0 / 9},
                                                          {"Pr[<=2](<> P.G) under S", 1.0},
                                                          {"Pr[<=2](<> P.A && P.x >= 1.5)", 17.0 / 18},
                                                          {"Pr[<=2](<> P.A && P.x >= 1.5) under S", 0.0}};
    for (const auto& [query, p] : delay_cases)
        EXPECT_TRUE(interval_covers(delays.check(query), p)) << query;

    Session choices(choice_model, small_budgets);
    choices.found("strategy Hi = maxPr [<=2] : <> P.G");
    choices.found("strategy Lo = minPr [<=2] : <> P.G");
    const std::pair<const char*, double> choice_cases[] = {
        {"Pr[<=2](<> P.G)", 0.5}, {"Pr[<=2](<> P.G) under Hi", 1.0}, {"Pr[<=2](<> P.G) under Lo", 0.0}};
    for (const auto& [query, p] : choice_cases)
        EXPECT_TRUE(interval_covers(choices.check(query), p)) << query;
}

TEST(ComparisonSides, GameStrategyRunsOnlyTheSideThatNamesIt)
{
    Session session(delay_model, "");
    session.found("strategy S = control: A<> P.G");
    // S raises 1/9 to 1 and lowers 17/18 to 0; under S on both sides the sides differ in
    // their formulas: 1 against 0.
    const std::string late = "Pr[<=2](" + late_in_a + ") under S";
    expect_verdicts(session, joined(joined(one_sided(reach_g, "S", true), one_sided(late_in_a, "S", false)),
                                    {{"Pr[<=2](<> P.G) under S >= " + late, "T", &greater},
                                     {late + " >= Pr[<=2](<> P.G) under S", "F", &smaller}}));
}

TEST(ComparisonSides, LearnedStrategyRunsOnlyTheSideThatNamesIt)
{
    Session session(choice_model, small_budgets);
    session.found("strategy Hi = maxPr [<=2] : <> P.G");
    session.found("strategy Lo = minPr [<=2] : <> P.G");
    // 1/2 free, 1 under Hi, 0 under Lo.
    expect_verdicts(session, joined(joined(one_sided(reach_g, "Hi", true), one_sided(reach_g, "Lo", false)),
                                    {{"Pr[<=2](<> P.G) under Hi >= Pr[<=2](<> P.G) under Lo", "T", &greater},
                                     {"Pr[<=2](<> P.G) under Lo >= Pr[<=2](<> P.G) under Hi", "F", &smaller}}));
}

TEST(ComparisonSides, LoadedStrategiesRunOnlyTheSideThatNamesThem)
{
    // The learned strategies are saved in one session and loaded in a new one, where no other
    // strategy is stored: the loaded one alone can change a side. (A game strategy is saved
    // as its printed rules, which do not load back.)
    TempDir dir("compare-sides");
    const std::string high = dir.file("high.json");
    const std::string low = dir.file("low.json");
    {
        Session session(choice_model, small_budgets);
        session.found("strategy Hi = maxPr [<=2] : <> P.G");
        session.found("strategy Lo = minPr [<=2] : <> P.G");
        session.found("saveStrategy(\"" + high + "\", Hi)");
        session.found("saveStrategy(\"" + low + "\", Lo)");
    }
    Session session(choice_model, small_budgets);
    session.found("strategy H = loadStrategy(\"" + high + "\")");
    session.found("strategy L = loadStrategy(\"" + low + "\")");
    expect_verdicts(session, joined(one_sided(reach_g, "H", true), one_sided(reach_g, "L", false)));
}

TEST(ComparisonSides, SidesWrittenAlikeAreIndistinguishable)
{
    // Two sides written alike have one probability (here 1/9, 17/18 and, under S, 1 and 0):
    // the ratio is 1, and neither ">= 1.1" nor "<= 0.9" may be claimed. No run can tell
    // such sides apart, so none is made.
    Session session(delay_model, "");
    session.found("strategy S = control: A<> P.G");
    const char* const alike[] = {
        "Pr[<=2](<> P.G) >= Pr[<=2](<> P.G)",
        "Pr[<=2](<> P.A && P.x >= 1.5) >= Pr[<=2](<> P.A && P.x >= 1.5)",
        "Pr[<=2]([] P.A) >= Pr[<=2]([] P.A)",
        "Pr[<=2](<> P.G) under S >= Pr[<=2](<> P.G) under S",
        "Pr[#<=3](<> P.G) >= Pr[#<=3](<> P.G)",
    };
    for (const char* parametric : {"1", "0"}) {
        ASSERT_EQ(session.client.ask(string_request("setOptions", std::string("--seed 11 --parametric-comp ") +
                                                                      parametric)),
                  "{\"res\":\"ok\",\"info\":\"\"}\n");
        for (const char* query : alike) {
            SCOPED_TRACE(std::string(query) + " with --parametric-comp " + parametric);
            const std::string reply = session.check(query);
            EXPECT_EQ(session_e2e::field(reply, "status"), "T") << reply;
            EXPECT_EQ(session_e2e::field(reply, "message"), "(0 runs) " + indistinguishable) << reply;
        }
    }

    // Sides that differ only in their bound, or in whether a strategy runs them, are compared
    // by runs: 1/9 against (3 - 1) / 9 = 2/9 (odds ratio (1/9 * 7/9) / (2/9 * 8/9) = 7/16);
    // 1/9 free against 1 under S.
    const std::vector<SideCase> differing{{"Pr[<=2](<> P.G) >= Pr[<=3](<> P.G)", "F", &smaller},
                                          {"Pr[<=3](<> P.G) >= Pr[<=2](<> P.G)", "T", &greater},
                                          {"Pr[<=2](<> P.G) >= Pr[<=2](<> P.G) under S", "F", &smaller}};
    expect_verdicts(session, differing);
}

}  // namespace compare_sides_e2e
