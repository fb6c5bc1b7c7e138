// Tests of the game model checker through ModelChecker::check: small timed
// games written here, parsed by the game query builder, with winners derived
// by hand; the result text, the named strategies, the state set kept between
// queries, the options that must not change a verdict, a search that fails
// half way and an interrupted search; time-optimal games (control_t*) with
// optima derived by hand.

#include "games/kolu_model_checker.h"
#include "games/checker_test_util.h"

#include "base/errors.h"
#include "games/kolu_property_builder.h"
#include "games/po/po_kolu_filter.h"
#include "games/po/state_storage.h"
#include "games/state_set.h"
#include "model/errors.h"
#include "model/strategy_interface.h"
#include "pipeline/statistics.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/property_builder.h"
#include "verifier/stages/stop_sinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

/** A new empty file under /tmp, removed with the object: a target for strategy saves. */
struct ScratchFile
{
    std::string path;
    ScratchFile()
    {
        char name[] = "/tmp/kolu_strategy_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        path = name;
    }
    ~ScratchFile() { std::remove(path.c_str()); }
};

using games_testing::defaultOptions;
using games_testing::Game;
using games_testing::StoppingJob;

// The race: the controller may leave L for G1 from x = 2 and for G2 from x = 6, the
// environment for Bad from x = 5; L must be left by x = 10. Every target is a sink.
const char* const race = R"(
clock x;
process P() {
  state L { x <= 10 }, G1, G2, Bad;
  init L;
  trans L -> G1 { guard x >= 2; }, L -> G2 { guard x >= 6; }, L -u-> Bad { guard x >= 5; };
}
system P;
)";

// The loop: Ping and Pong must be left by x = 3; the controller moves Ping -> Pong and
// Pong -> Ping from x = 1 (resetting x), the environment Pong -> Trap from x = @T.
const char* const loop = R"(
clock x;
process Q() {
  state Ping { x <= 3 }, Pong { x <= 3 }, Trap;
  init Ping;
  trans Ping -> Pong { guard x >= 1; assign x = 0; },
        Pong -> Ping { guard x >= 1; assign x = 0; },
        Pong -u-> Trap { guard x >= @T; };
}
system Q;
)";

std::string loopModel(int t)
{
    std::string text = loop;
    text.replace(text.find("@T"), 2, std::to_string(t));
    return text;
}

// A cycle S -> M -> N -> S of controllable moves one time unit apart, counting the rounds
// in v (1, 2, 0, 1, ...); from N the environment may also move to Oops with an update that
// leaves v's range in the first round only (bump(1) = 3 in int[0,2]): computing that
// successor fails.
const char* const failing = R"(
clock x;
int[0,2] v = 0;
int bump(int a) { return a == 1 ? 3 : a; }
process R() {
  state S { x <= 2 }, M { x <= 2 }, N { x <= 2 }, Oops;
  init S;
  trans S -> M { guard x >= 1; assign x = 0, v = (v + 1) % 3; },
        M -> N { guard x >= 1; assign x = 0; },
        N -> S { guard x >= 1; assign x = 0; },
        N -u-> Oops { assign v = bump(v); };
}
system R;
)";

const int32_t T = QUERY_SATISFIED;
const int32_t F = QUERY_UNSATISFIED;

struct Case
{
    const char* name;
    std::string model;
    const char* query;
    int32_t kind;
    int32_t expected;
};

/** The game queries of every kind 14-23, won and lost. Derivations per case. */
std::vector<Case> gameCases()
{
    return {
        // 14: G1 opens at 2, before the environment's move at 5: take it at 2.
        {"reach won", race, "control: A<> P.G1", 14, T},
        // 14: G2 opens at 6; at 5 the environment may move to the sink Bad.
        {"reach lost", race, "control: A<> P.G2", 14, F},
        // 15: leave for G1 at 2; L and G1 are not Bad.
        {"until won", race, "control: A[ !P.Bad U P.G1 ]", 15, T},
        // 15: G2 needs x >= 6, Bad comes at 5 and never reaches G2.
        {"until lost", race, "control: A[ !P.G1 U P.G2 ]", 15, F},
        // 16: leave for the sink G1 at 2, before Bad is possible.
        {"safety held", race, "control: A[] !P.Bad", 16, T},
        // 16: L must be left by 10; G1 is forbidden, G2 opens after the environment's 5.
        {"safety broken", race, "control: A[] !(P.G1 || P.Bad)", 16, F},
        // 17: staying out of Bad forever suffices (leave for G1 at 2).
        {"weak until won", race, "control: A[ !P.Bad W P.G2 ]", 17, T},
        // 17: L or G2 must hold until G2; L is left by 10, G1 is forbidden, Bad comes at 5.
        {"weak until lost", race, "control: A[ !(P.G1 || P.Bad) W P.G2 ]", 17, F},
        // 18: from Pong the controller moves back at 1, the environment could only from 2:
        // Ping is visited every two time units at least.
        {"buchi forced", loopModel(2), "control: A[] A<> Q.Ping", 18, T},
        // 18: Pong cannot be avoided (Ping is left by 3) and the environment may go to the
        // sink Trap as soon as Pong is entered.
        {"buchi escapable", loopModel(0), "control: A[] A<> Q.Ping", 18, F},
        // 19: as the forced loop, and Trap is never entered.
        {"buchi with safety won", loopModel(2), "control: A[] (!Q.Trap && A<> Q.Ping)", 19, T},
        // 19: the same conjunction with true: the verdict of the plain loop.
        {"buchi with true", loopModel(2), "control: A[] (true && A<> Q.Ping)", 19, T},
        // 19: the loop passes through Pong, which the safety part forbids.
        {"buchi with safety lost", loopModel(2), "control: A[] (!Q.Pong && A<> Q.Ping)", 19, F},
        // 19: the escapable loop.
        {"buchi with safety escapable", loopModel(0), "control: A[] (!Q.Trap && A<> Q.Ping)", 19, F},
        // 20: lost alone (see "reach lost"), won when the environment does not take Bad.
        {"cooperative reach won", race, "E<> control: A<> P.G2", 20, T},
        // 20: G2 is entered with x >= 6 and x only grows there.
        {"cooperative reach lost", race, "E<> control: A<> (P.G2 && x < 5)", 20, F},
        // 21: wait in L (not G1) until 6, then G2, with the environment's help.
        {"cooperative until won", race, "E<> control: A[ !P.G1 U P.G2 ]", 21, T},
        // 21: G1 is the only way out before 5 and it is forbidden; after 5 only G2, which
        // never holds x < 5.
        {"cooperative until lost", race, "E<> control: A[ !P.G1 U (P.G2 && x < 5) ]", 21, F},
        // 22: with the environment's help go to G2 at 6 and stay there.
        {"cooperative safety won", race, "E<> control: A[] !(P.G1 || P.Bad)", 22, T},
        // 22: every way out of L (which must be left by 10) is forbidden.
        {"cooperative safety lost", race, "E<> control: A[] !(P.G1 || P.G2 || P.Bad)", 22, F},
        // 23: won alone already: stay out of Bad by going to G1.
        {"cooperative weak until won", race, "E<> control: A[ !P.Bad W P.G1 ]", 23, T},
        // 23: L must hold until a Bad with x < 5, which never happens; L is left by 10.
        {"cooperative weak until lost", race, "E<> control: A[ P.L W (P.Bad && x < 5) ]", 23, F},
    };
}

/** Every case on one checker per model (in list order, so with reuse on each game runs over
 * the state set the games before it left). */
void expectVerdicts(const VerificationOptions& options, const std::string& label)
{
    std::map<std::string, std::unique_ptr<Game>> games;
    for (const Case& c : gameCases()) {
        SCOPED_TRACE(label + ": " + c.name + ": " + c.query);
        auto& game = games[c.model];
        if (!game)
            game = std::make_unique<Game>(c.model, options);
        const auto out = game->check(c.query);
        EXPECT_EQ(out.job->getKind(), c.kind);
        EXPECT_EQ(out.status, c.expected) << game->lastError();
    }
}

TEST(KoluModelChecker, GameKindsWonAndLost)
{
    // Each case on a checker of its own.
    for (const Case& c : gameCases()) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.query);
        Game game(c.model);
        const auto out = game.check(c.query);
        EXPECT_EQ(out.job->getKind(), c.kind);
        EXPECT_EQ(out.status, c.expected) << game.lastError();
    }
}

struct Variant
{
    std::string label;
    std::function<void(VerificationOptions&)> apply;
};

void expectVerdicts(const std::vector<Variant>& variants)
{
    for (const Variant& v : variants) {
        VerificationOptions options = defaultOptions();
        v.apply(options);
        expectVerdicts(options, v.label);
    }
}

// The options below change how the game is searched and stored, never who wins.

TEST(KoluModelChecker, VerdictsDoNotDependOnPriorityOrder)
{
    std::vector<Variant> variants;
    for (int p = 0; p <= 4; ++p)
        variants.push_back({"priority " + std::to_string(p), [p](VerificationOptions& o) { o.priorityOrder = p; }});
    expectVerdicts(variants);
}

TEST(KoluModelChecker, VerdictsDoNotDependOnStrategyStoreOrGeneration)
{
    std::vector<Variant> variants;
    for (int s = 0; s <= 1; ++s)
        variants.push_back({"store " + std::to_string(s), [s](VerificationOptions& o) { o.strategyStore = s; }});
    for (int g = -1; g <= 1; ++g) // 2 is the default
        variants.push_back({"generate " + std::to_string(g), [g](VerificationOptions& o) { o.generateStrategy = g; }});
    expectVerdicts(variants);
}

TEST(KoluModelChecker, VerdictsDoNotDependOnStatespaceConsumption)
{
    std::vector<Variant> variants;
    for (int c = 0; c <= 3; ++c)
        if (c != 1) // 1 is the default
            variants.push_back(
                {"consumption " + std::to_string(c), [c](VerificationOptions& o) { o.statespaceConsumption = c; }});
    expectVerdicts(variants);
}

TEST(KoluModelChecker, VerdictsDoNotDependOnOrdersReuseOrZoneStorage)
{
    expectVerdicts({
        {"backwards 0", [](VerificationOptions& o) { o.backwardsOrder = 0; }},
        {"backwards 1", [](VerificationOptions& o) { o.backwardsOrder = 1; }},
        {"depth first", [](VerificationOptions& o) { o.searchOrder = 1; }},
        {"reuse off", [](VerificationOptions& o) { o.reuseStatespace = false; }},
        {"copied zones", [](VerificationOptions& o) { o.stateRepresentation = 0; }},
    });
}

TEST(KoluModelChecker, ResultTextHasTheGameLine)
{
    Game game(race);
    // Before any won game there is no strategy: no game line.
    EXPECT_EQ(game.check("control: A<> P.G2").message, "");
    EXPECT_EQ(game.check("control: A<> P.G1").message, kolu_checker_text::INFO_PLAY);
    EXPECT_EQ(game.check("control: A<> P.G2").message, kolu_checker_text::INFO_COUNTER_PLAY);
    EXPECT_EQ(game.check("control: A[] !P.Bad").message, "$v_gameInfoPlay\n");
    EXPECT_EQ(game.check("E<> control: A[] !(P.G1 || P.G2 || P.Bad)").message, "$v_gameInfoCounterPlay\n");
    // A query of another kind has the base text.
    const auto plain = game.check("E<> P.G2");
    EXPECT_EQ(plain.status, T);
    EXPECT_NE(plain.message, kolu_checker_text::INFO_PLAY);
    EXPECT_NE(plain.message, kolu_checker_text::INFO_COUNTER_PLAY);
}

TEST(KoluModelChecker, StrategyFileQueriesHaveNoGameLine)
{
    // A save query moves a strategy without playing: after a won game its text must not
    // claim a play or a counter play.
    Game game(race);
    ASSERT_EQ(game.check("strategy S = control: A<> P.G1").message, kolu_checker_text::INFO_PLAY);
    const ScratchFile file;
    const auto save = game.check("saveStrategy(\"" + file.path + "\", S)");
    EXPECT_EQ(save.job->getKind(), 39);
    EXPECT_EQ(save.status, T) << game.lastError();
    EXPECT_NE(save.message, kolu_checker_text::INFO_PLAY);
    EXPECT_NE(save.message, kolu_checker_text::INFO_COUNTER_PLAY);
}

TEST(KoluModelChecker, NamedStrategyIsStoredAfterAWonGameOnly)
{
    Game game(race);
    const auto won = game.check("strategy S = control: A<> P.G1");
    ASSERT_EQ(won.status, T) << game.lastError();
    const std::shared_ptr<StrategyInterface> kept = game.checker->getStrategy();
    ASSERT_TRUE(kept);
    ASSERT_EQ(game.checker->getStrategies().count("S"), 1u);
    EXPECT_EQ(game.checker->getStrategies()["S"], kept);

    // A lost game stores no strategy under its name and keeps the earlier one.
    const auto lost = game.check("strategy U = control: A<> P.G2");
    ASSERT_EQ(lost.status, F);
    EXPECT_EQ(game.checker->getStrategies().count("U"), 0u);
    EXPECT_EQ(game.checker->getStrategy(), kept);
    EXPECT_EQ(lost.message, kolu_checker_text::INFO_COUNTER_PLAY);

    // The strategy of a cooperative win prints its cooperative rules.
    const auto cooperative = game.check("strategy C = E<> control: A<> P.G2");
    ASSERT_EQ(cooperative.status, T);
    ASSERT_EQ(game.checker->getStrategies().count("C"), 1u);
    std::ostringstream text;
    game.checker->getStrategies()["C"]->print(text);
    EXPECT_NE(text.str().find("\n\33[0;34mCooperative strategy:\33[0;0m\n"), std::string::npos) << text.str();
}

// ---- the searches under a named strategy --------------------------------------------------

// The environment may leave S for Bad from x = 2; the controller may move to Goal from x = 1.
// The environment's edge comes first: the stored successors list it after the controller's.
// The controller wins A<> P.Goal by moving in [1, 2): no play under its strategy meets Bad.
const char* const escapeFirst = R"(
clock x;
process P() {
  state S, Goal, Bad;
  init S;
  trans S -u-> Bad { guard x >= 2; }, S -> Goal { guard x >= 1; };
}
system P;
)";

// From S the controller may move to G once x > 0, or go round S again from x = 1 (resetting
// x). The loop never brings G nearer: a strategy for A<> P.G that allowed it would allow a
// play that loops for ever.
const char* const idleLoop = R"(
clock x;
process P() {
  state S, G;
  init S;
  trans S -> S { guard x >= 1; assign x = 0; }, S -> G { guard x > 0; };
}
system P;
)";

// The environment may move P to L1 once x > 1 (nothing stops time, so it will); the
// controller may move Q round L0 -> L1 -> L2 -> L0 (y >= 1, 2, 3, never reset) or leave it
// in L0. A game that avoids P.L1 is lost; one that avoids Q.L1 is won by never moving Q, and
// after a game over the whole graph it leaves the states of Q.L2 and of Q.L0 after the round
// unreached.
const char* const roundTrip = R"(
clock x, y;
process P() {
  state L0, L1;
  init L0;
  trans L0 -u-> L1 { guard x > 1; assign x = 0; };
}
process Q() {
  state L0, L1, L2;
  init L0;
  trans L2 -> L0 { guard y >= 3; }, L1 -> L2 { guard y >= 2; }, L0 -> L1 { guard y >= 1; };
}
system P, Q;
)";

// A won strategy keeps its promise in the searches under it, whatever the store: each query
// in turn, with the answer derived by hand.
TEST(KoluModelChecker, SearchesUnderAWonStrategyKeepItsPromise)
{
    struct Step
    {
        const char* query;
        int32_t expected;
    };
    struct Scenario
    {
        const char* name;
        const char* model;
        std::vector<Step> steps;
        const char* neverTaken = nullptr;  // an edge the last strategy S must never take
    };
    const Scenario scenarios[] = {
        // Fault mended: the move to Goal was recorded before the environment's escape was
        // known, so the strategy moved from x = 2 on and a play under it reached Bad.
        {"escape listed first",
         escapeFirst,
         {{"strategy R = control: A<> P.Goal", T},
          {"E<> P.Bad under R", F},
          {"E<> P.S && x >= 2 under R", F},
          {"A<> P.Goal under R", T},
          {"E<> P.Goal under R", T}}},
        // Fault mended: a named strategy (every winning action) kept the loop, and A<> failed.
        {"idle loop",
         idleLoop,
         {{"strategy R = control: A<> P.G", T}, {"A<> P.G under R", T}, {"E<> P.G under R", T}}},
        // Fault mended: the game that avoids Q.L1 filled its strategy from the states the lost
        // game before it had stored beyond Q.L1 too, whose zones it had emptied and never
        // reached: the strategy took Q.L0 -> Q.L1 there, and a play under it reached Q.L1.
        {"states left from an earlier game",
         roundTrip,
         {{"strategy S = control: A[] !P.L1", F},
          {"strategy S = control: A[] !Q.L1", T},
          {"E<> Q.L1 under S", F},
          {"E<> Q.L0 && y > 5 under S", T}},
         "Q.L0->Q.L1"},
    };
    for (const Scenario& scenario : scenarios) {
        for (uint8_t store : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE(std::string(scenario.name) + ", store " + std::to_string(store));
            VerificationOptions options = defaultOptions();
            options.strategyStore = store;
            Game game(scenario.model, options);
            for (const Step& step : scenario.steps)
                EXPECT_EQ(game.check(step.query).status, step.expected) << step.query << " " << game.lastError();
            if (scenario.neverTaken != nullptr) {
                std::ostringstream text;
                game.checker->getStrategies()["S"]->print(text);
                EXPECT_EQ(text.str().find(scenario.neverTaken), std::string::npos) << text.str();
            }
        }
    }
}

// A search under a strategy is widened by maximal bounds, as the game was: a lower/upper
// widening drops the lower bound of Q's clock (only lower bounds compare it) and the search
// then holds valuations the strategy's rules leave out. The same query without the strategy
// keeps lower/upper widening. The controller wins by moving P from Start to Safe in [1, 3).
// The strategy's rules in Start bound the difference Q.z - P.x (P.x was reset when z was in
// [2, 4], and z's own bound 3 does not imply it), so the maximal-bound widening is the one that
// splits zones by the differences of clocks (kind 2) rather than the one per location (3).
TEST(KoluModelChecker, ASearchUnderAStrategyIsWidenedByMaximalBounds)
{
    Game game(R"(
process P() {
  clock x;
  state Pre { x <= 4 }, Start, Safe, Bad;
  init Pre;
  trans Pre -u-> Start { guard x >= 2; assign x = 0; }, Start -> Safe { guard x >= 1; },
        Start -u-> Bad { guard x >= 3; };
}
process Q() {
  clock z;
  state A;
  init A;
  trans A -> A { guard z >= 3; };
}
system P, Q;
)");
    ASSERT_EQ(game.check("strategy S = control: A[] !P.Bad").status, T) << game.lastError();
    EXPECT_EQ(game.check("E<> P.Bad").status, T);
    EXPECT_EQ(game.checker->getExtrapolationKind(), 4);
    EXPECT_EQ(game.check("E<> P.Bad under S").status, F);
    EXPECT_EQ(game.checker->getExtrapolationKind(), 2);
    EXPECT_EQ(game.check("E<> P.Start && P.x >= 3 under S").status, F);
}

TEST(KoluModelChecker, FindStrategyFollowsTheFirstUnderReference)
{
    Game game(race);
    ASSERT_EQ(game.check("strategy S = control: A<> P.G1").status, T);
    auto under = game.job("E<> P.G1 under S");
    EXPECT_EQ(game.checker->findStrategy(*under), game.checker->getStrategies()["S"]);
    EXPECT_FALSE(game.checker->findStrategy(*game.job("E<> P.G1")));
    // A declared name whose query was lost has no strategy.
    ASSERT_EQ(game.check("strategy U = control: A<> P.G2").status, F);
    auto lostUnder = game.job("E<> P.G1 under U");
    // It is refused as an error of the query, at the name (one character long here).
    try {
        game.checker->findStrategy(*lostUnder);
        ADD_FAILURE() << "no refusal";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Strategy 'U' does not exist");
        EXPECT_FALSE(e.getPosition().isUnknown());
        EXPECT_EQ(e.getPosition().end - e.getPosition().start, 1u);
    }
}

TEST(KoluModelChecker, StateSetIsSharedBetweenGamesUnderReuse)
{
    {
        Game game(race);
        ASSERT_EQ(game.check("control: A[] !P.Bad").status, T);
        const std::shared_ptr<kolu::KoluStateSet> first = game.checker->getStateSet();
        ASSERT_TRUE(first);
        ASSERT_EQ(game.check("control: A[] !(P.G1 || P.Bad)").status, F);
        EXPECT_EQ(game.checker->getStateSet(), first);
        // A query of another kind lets it go.
        ASSERT_EQ(game.check("E<> P.G2").status, T);
        EXPECT_FALSE(game.checker->getStateSet());
    }
    {
        VerificationOptions options = defaultOptions();
        options.reuseStatespace = false;
        Game game(race, options);
        ASSERT_EQ(game.check("control: A[] !P.Bad").status, T);
        EXPECT_FALSE(game.checker->getStateSet());
        ASSERT_EQ(game.check("control: A[] !(P.G1 || P.Bad)").status, F);
        EXPECT_FALSE(game.checker->getStateSet());
    }
}

TEST(KoluModelChecker, QueriesOfOtherKindsDropTheStateSet)
{
    Game game(race);
    ASSERT_EQ(game.check("strategy S = control: A<> P.G1").status, T);
    ASSERT_TRUE(game.checker->getStateSet());
    // A strategy-file query plays no game: the kept graph goes.
    const ScratchFile file;
    const auto saved = game.check("saveStrategy(\"" + file.path + "\", S)");
    EXPECT_EQ(saved.job->getKind(), 39);
    EXPECT_EQ(saved.status, T) << game.lastError();
    EXPECT_FALSE(game.checker->getStateSet());
}

TEST(KoluModelChecker, FastestTraceIsRefusedBeforeTheSearch)
{
    VerificationOptions options = defaultOptions();
    options.traceKind = 2;
    Game game(race, options);
    const auto out = game.check("control: A<> P.G1");
    EXPECT_EQ(out.status, QUERY_ERROR);
    EXPECT_NE(game.lastError().find("The fastest trace causes extrapolation issues"), std::string::npos)
        << game.lastError();
}

TEST(KoluModelChecker, ArgumentsStartWithTheLosingAndTheWinningPredicate)
{
    Game game(race);
    struct Expect
    {
        const char* query;
        bool losingIsZero;
        bool winningIsZero;
    };
    for (const Expect& e : std::vector<Expect>{{"control: A<> P.G1", true, false},
                                               {"control: A[ !P.Bad U P.G1 ]", false, false},
                                               {"control: A[] !P.Bad", false, true},
                                               {"E<> control: A[] !P.Bad", false, true}}) {
        SCOPED_TRACE(e.query);
        auto job = game.job(e.query);
        game.checker->compileProperty(job);
        ASSERT_EQ(job->argumentCount(), 2u);
        const auto& losing = job->getSourceArgument(0);
        const auto& winning = job->getSourceArgument(1);
        EXPECT_EQ(losing.getKind() == QOVA::CONSTANT && losing.getValue() == 0, e.losingIsZero);
        EXPECT_EQ(winning.getKind() == QOVA::CONSTANT && winning.getValue() == 0, e.winningIsZero);
    }
}

TEST(KoluModelChecker, FailedSearchFinishesAndDropsItsPartialGraph)
{
    // Early termination (no exploration of everything) and backward keys first, so that a
    // reachability game decided near the initial state never expands N.
    VerificationOptions options = defaultOptions();
    options.generateStrategy = 0;
    options.priorityOrder = 3;
    Game game(failing, options);
    // A won game keeps a state set, which the test holds on to.
    ASSERT_EQ(game.check("control: A<> R.M").status, T) << game.lastError();
    const std::shared_ptr<kolu::KoluStateSet> kept = game.checker->getStateSet();
    ASSERT_TRUE(kept);

    // The Büchi game explores everything: computing N's move to Oops fails.
    const auto failed = game.check("control: A[] A<> R.S");
    EXPECT_EQ(failed.status, QUERY_ERROR);
    EXPECT_NE(game.lastError().find("out of range"), std::string::npos) << game.lastError();
    // The stages finished: no waiting entry still refers to a record of the set.
    EXPECT_EQ(kept->droppedCount, 0u);
    ChainedHashTable::Iterator it(kept->getTable());
    ChainedHashTable::Node* node = nullptr;
    while (it.next(node))
        EXPECT_FALSE(static_cast<kolu::KoluStateSet::state_t*>(node)->has(kolu::flag::REFERENCED));
    // The partly expanded graph is not kept for later queries.
    EXPECT_NE(game.checker->getStateSet(), kept);

    // A later game answers as on a fresh checker: the reachability game is decided before
    // N is expanded, the safety game must see N's failing move again.
    EXPECT_EQ(game.check("control: A<> R.M").status, T) << game.lastError();
    EXPECT_EQ(game.check("control: A[] !R.Oops").status, QUERY_ERROR);
    Game fresh(failing, options);
    EXPECT_EQ(fresh.check("control: A[] !R.Oops").status, QUERY_ERROR);
}

TEST(KoluModelChecker, InterruptGivesNoVerdict)
{
    VerificationOptions options = defaultOptions();
    options.silenceProgress = false; // the progress stages tick the job
    Game game(race, options);
    ASSERT_EQ(game.check("control: A<> P.G1").status, T);
    const auto kept = game.checker->getStrategy();
    auto job = std::make_shared<StoppingJob>(game.record("control: A<> P.G1"), *game.checker);
    std::shared_ptr<AbstractJob> held = job;
    game.checker->check(held);
    EXPECT_GT(job->ticks, 0);
    // No verdict: the status stays "running", which the session answers with "I".
    EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
    EXPECT_EQ(statusLetters[statusLetterIndex(job->getStatus())], 'I');
    EXPECT_EQ(game.checker->getMessage(), stop_text::INTERRUPTED);
    EXPECT_EQ(game.checker->getStrategy(), kept);
    // The next check is not affected.
    EXPECT_EQ(game.check("control: A<> P.G1").status, T);
}

} // namespace
TEST(KoluModelChecker, StateSetIsNotReusedUnderOtherClockBounds)
{
    // The first game stores G2 with the clock bounds of its own query, where x is not
    // compared in G2: its zone there is abstracted to every value of x. The second query
    // asks about x < 5 in G2, which its own bounds keep apart (G2 is entered with x >= 6).
    // Reusing the stored zones would meet the goal; a fresh search does not.
    for (int8_t generate : {int8_t(-1), int8_t(2)}) {
        SCOPED_TRACE(generate);
        VerificationOptions options = defaultOptions();
        options.generateStrategy = generate;
        Game game(race, options);
        ASSERT_EQ(game.check("E<> control: A<> P.G2").status, T);
        const auto first = game.checker->getStateSet();
        EXPECT_EQ(game.check("E<> control: A<> (P.G2 && x < 5)").status, F);
        EXPECT_NE(game.checker->getStateSet(), first);
        // Queries without clock constants share one set (see StateSetIsSharedBetweenGamesUnderReuse).
    }
}

TEST(KoluModelChecker, ControllableBranchingIsRefusedBeforeTheSearch)
{
    // The controller's move at time 1 ends in a probabilistic branch point.
    Game game(R"(
clock x;
process P() { state A { x <= 1 }, B, C; branchpoint X; init A;
  trans A -> X { guard x >= 1; }, X -> B { probability 1; }, X -> C { probability 3; }; }
system P;
)");
    const auto out = game.check("control: A<> P.B");
    EXPECT_EQ(out.status, QUERY_ERROR);
    EXPECT_NE(game.lastError().find(kolu_checker_text::BRANCHING), std::string::npos) << game.lastError();
    EXPECT_FALSE(game.checker->getStrategy());
}

// ---- time-optimal games (kinds 24-29) ----------------------------------------------

// Goal opens at x = 3 and S must be left by x = 10; x is never reset, so x is the time
// since the start. @G is the guard on the move to Goal.
const char* const quick = R"(
clock x;
process P() {
  state S { x <= 10 }, Goal;
  init S;
  trans S -> Goal { guard @G; };
}
system P;
)";

std::string quickModel(const char* guard)
{
    std::string text = quick;
    text.replace(text.find("@G"), 2, guard);
    return text;
}

// As quick (x >= 3), and while x <= 2 the environment may move to M, which is left for Goal
// from x = 6 (M must be left by x = 8).
const char* const forced = R"(
clock x;
process P() {
  state S { x <= 10 }, M { x <= 8 }, Goal;
  init S;
  trans S -> Goal { guard x >= 3; }, S -u-> M { guard x <= 2; }, M -> Goal { guard x >= 6; };
}
system P;
)";

// Three rounds of exactly two time units (x >= 2 under the invariant x <= 2), then Goal at
// once: optimum 6, above every constant of the model, so the time clock must not be
// extrapolated with the model's bounds.
const char* const rounds = R"(
clock x;
int[0,3] n = 0;
process P() {
  state S { x <= 2 }, Goal;
  init S;
  trans S -> S { guard x >= 2 && n < 3; assign x = 0, n = n + 1; }, S -> Goal { guard n == 3; };
}
system P;
)";

std::string optimalText(int time)
{
    return "$v_gameOptimalTime " + std::to_string(time) + ".\n$v_gameInfoPlay\n";
}

std::string limitText(int time)
{
    return "$v_gameLimitOptimalTime " + std::to_string(time) + ".\n$v_gameInfoCounterPlay\n";
}

struct OptimalCase
{
    const char* name;
    std::string model;
    const char* query;
    int32_t kind;
    int32_t expected;
    int time;  ///< the time line's value; -1: no time line
};

/** Time-optimal games with optima derived by hand. */
std::vector<OptimalCase> optimalCases()
{
    return {
        // Goal is reachable at 3 at the earliest, and the controller takes it then.
        {"optimum 3", quickModel("x >= 3"), "control_t*: A<> P.Goal", 28, T, 3},
        // Until over a true left side: Goal is entered at 3.
        {"until optimum 3", quickModel("x >= 3"), "control_t*: A[ true U P.Goal ]", 29, T, 3},
        // A time bound of 20 and estimate 0 do not change the optimum.
        {"bound 20", quickModel("x >= 3"), "control_t*(20, 0): A<> P.Goal", 24, T, 3},
        {"until bound 20", quickModel("x >= 3"), "control_t*(20, 0): A[ true U P.Goal ]", 25, T, 3},
        // The bound is non-strict: 3 itself is allowed.
        {"bound 3", quickModel("x >= 3"), "control_t*(3, 0): A<> P.Goal", 24, T, 3},
        // Estimate 0 alone.
        {"estimate 0", quickModel("x >= 3"), "control_t*(0): A<> P.Goal", 26, T, 3},
        {"until estimate 0", quickModel("x >= 3"), "control_t*(0): A[ true U P.Goal ]", 27, T, 3},
        // A bound below the optimum: Goal lies beyond it, never won, no time.
        {"bound 2", quickModel("x >= 3"), "control_t*(2, 0): A<> P.Goal", 24, F, -1},
        // The environment may move to M at time 0; from M Goal opens at 6 (x is not reset).
        // Without its move Goal is taken at 3; so the controller can be sure of 6, not less.
        {"forced 6", forced, "control_t*: A<> P.Goal", 28, T, 6},
        // M must be avoided until Goal, but the environment may move there at time 0: the
        // game is lost at every bound, no time.
        {"forced until lost", forced, "control_t*: A[ !P.M U P.Goal ]", 29, F, -1},
        {"rounds 6", rounds, "control_t*: A<> P.Goal", 28, T, 6},
        // Goal needs x > 3: every time above 3 is enough, 3 itself is not: the optimum is the
        // limit 3, which is not attained.
        {"limit 3", quickModel("x > 3"), "control_t*: A<> P.Goal", 28, F, 3},
    };
}

/** Every case on a checker of its own (a time-optimal query keeps no state set anyway). */
void expectOptima(const VerificationOptions& options, const std::string& label)
{
    for (const OptimalCase& c : optimalCases()) {
        SCOPED_TRACE(label + ": " + c.name + ": " + c.query);
        Game game(c.model, options);
        const auto out = game.check(c.query);
        EXPECT_EQ(out.job->getKind(), c.kind);
        EXPECT_EQ(out.status, c.expected) << game.lastError();
        if (c.time < 0) {
            EXPECT_EQ(out.message.find("OptimalTime"), std::string::npos) << out.message;
        } else {
            EXPECT_EQ(out.message, c.expected == T ? optimalText(c.time) : limitText(c.time));
        }
        EXPECT_FALSE(game.checker->getStateSet());
    }
}

TEST(KoluModelCheckerOptimal, OptimaDerivedByHand)
{
    expectOptima(defaultOptions(), "default");
}

void expectOptima(const std::vector<Variant>& variants)
{
    for (const Variant& v : variants) {
        VerificationOptions options = defaultOptions();
        v.apply(options);
        expectOptima(options, v.label);
    }
}

// The options below change how the game is searched and stored, never the verdict or the time.

std::vector<Variant> priorityVariants(int first, int last)
{
    std::vector<Variant> variants;
    for (int p = first; p <= last; ++p)
        variants.push_back({"priority " + std::to_string(p), [p](VerificationOptions& o) { o.priorityOrder = p; }});
    return variants;
}

TEST(KoluModelCheckerOptimal, OptimaDoNotDependOnPriorityOrder0To2)
{
    expectOptima(priorityVariants(0, 2));
}

TEST(KoluModelCheckerOptimal, OptimaDoNotDependOnPriorityOrder3To4)
{
    expectOptima(priorityVariants(3, 4));
}

TEST(KoluModelCheckerOptimal, OptimaDoNotDependOnStrategyStore)
{
    std::vector<Variant> variants;
    for (int s = 0; s <= 1; ++s)
        variants.push_back({"store " + std::to_string(s), [s](VerificationOptions& o) { o.strategyStore = s; }});
    expectOptima(variants);
}

TEST(KoluModelCheckerOptimal, OptimaDoNotDependOnStrategyGeneration)
{
    std::vector<Variant> variants;
    for (int g = -1; g <= 1; ++g) // 2 is the default
        variants.push_back({"generate " + std::to_string(g), [g](VerificationOptions& o) { o.generateStrategy = g; }});
    expectOptima(variants);
}

TEST(KoluModelCheckerOptimal, OptimaDoNotDependOnStatespaceConsumption)
{
    // 1 is the default.
    expectOptima({{"consumption 0", [](VerificationOptions& o) { o.statespaceConsumption = 0; }}});
}

TEST(KoluModelCheckerOptimal, SecondMessageHasThePlayLineAlone)
{
    Game game(quickModel("x >= 3"));
    const auto out = game.check("control_t*: A<> P.Goal");
    ASSERT_EQ(out.status, T) << game.lastError();
    EXPECT_EQ(out.message, optimalText(3));
    EXPECT_EQ(game.checker->getMessage(), "$v_gameInfoPlay\n");
    // The won game's strategy is the checker's and carries the winning flag.
    EXPECT_TRUE(game.checker->getStrategy());
}

TEST(KoluModelCheckerOptimal, WithoutStrategyGenerationTheTimeIsStillReported)
{
    // --generate-strategy -1 makes no strategy: nothing to flag as winning, and the search runs.
    VerificationOptions options = defaultOptions();
    options.generateStrategy = -1;
    Game game(forced, options);
    const auto out = game.check("control_t*: A<> P.Goal");
    EXPECT_EQ(out.status, T) << game.lastError();
    EXPECT_EQ(out.message, optimalText(6));
    EXPECT_FALSE(game.checker->getStrategy());
}

TEST(KoluModelCheckerOptimal, ArgumentsCarryTheTimeBoundAndTheEstimate)
{
    Game game(quickModel("x >= 3"));
    // control_t*: four arguments: none lost, the goal, no time bound, no estimate.
    const auto none = game.check("control_t*: A<> P.Goal");
    ASSERT_EQ(none.job->argumentCount(), 4u);
    EXPECT_EQ(none.job->getSourceArgument(0).getValue(), 0);
    EXPECT_EQ(none.job->getSourceArgument(2).getValue(), 268435455);
    EXPECT_EQ(none.job->getSourceArgument(3).getValue(), 0);
    // control_t*(h): the bound is still the "none" constant, the estimate follows.
    const auto estimated = game.check("control_t*(5): A<> P.Goal");
    EXPECT_EQ(estimated.job->getKind(), 26);
    ASSERT_EQ(estimated.job->argumentCount(), 4u);
    EXPECT_EQ(estimated.job->getSourceArgument(2).getValue(), 268435455);
    EXPECT_EQ(estimated.job->getSourceArgument(3).getValue(), 5);
    // control_t*(u, h): both given.
    const auto both = game.check("control_t*(7, 1): A<> P.Goal");
    EXPECT_EQ(both.job->getKind(), 24);
    ASSERT_EQ(both.job->argumentCount(), 4u);
    EXPECT_EQ(both.job->getSourceArgument(2).getValue(), 7);
    EXPECT_EQ(both.job->getSourceArgument(3).getValue(), 1);
}

TEST(KoluModelCheckerOptimal, ClockConstraintsInTimeExpressionsAreRefused)
{
    Game game(quickModel("x >= 3"));
    // In the time bound and in the estimate.
    for (const char* query : {"control_t*(x > 1): A<> P.Goal", "control_t*(1, x > 2): A<> P.Goal"}) {
        SCOPED_TRACE(query);
        const auto out = game.check(query);
        EXPECT_EQ(out.status, QUERY_ERROR);
        EXPECT_NE(game.lastError().find(kolu_checker_text::NO_CLOCKS_IN_TIME), std::string::npos)
            << game.lastError();
    }
}

TEST(KoluModelCheckerOptimal, StateSetIsReleasedAfterwards)
{
    Game game(quickModel("x >= 3"));
    ASSERT_EQ(game.check("control: A<> P.Goal").status, T);
    ASSERT_TRUE(game.checker->getStateSet());
    // The time-optimal query neither uses nor keeps a set.
    ASSERT_EQ(game.check("control_t*: A<> P.Goal").status, T);
    EXPECT_FALSE(game.checker->getStateSet());
    // A reachability query afterwards starts with a new set and is answered as before.
    EXPECT_EQ(game.check("control: A<> P.Goal").status, T);
    EXPECT_TRUE(game.checker->getStateSet());
    EXPECT_EQ(game.check("control: A[] P.S").status, F);
}

// ---- games under partial observability (kinds 30-33) ---------------------------------------

namespace {

/** A transition of an XML model: controllable with the action name `action` (the controller's
 * choices are action names), or uncontrollable when `action` is null. */
std::string transition(const char* from, const char* to, const char* action, const char* guard,
                       const char* assign = nullptr)
{
    std::string text = "<transition";
    text += action != nullptr ? std::string(" action=\"") + action + "\"" : std::string(" controllable=\"false\"");
    text += std::string("><source ref=\"") + from + "\"/><target ref=\"" + to + "\"/>";
    if (guard != nullptr)
        text += std::string("<label kind=\"guard\">") + guard + "</label>";
    if (assign != nullptr)
        text += std::string("<label kind=\"assignment\">") + assign + "</label>";
    return text + "</transition>";
}

std::string location(const char* id, const char* name)
{
    return std::string("<location id=\"") + id + "\"><name>" + name + "</name></location>";
}

// The blind choice. From Init the environment may move to A or to B while x <= 1 (x is reset);
// the controller may leave Init for Goal with "fin" from x = 2. In A the action "a" leads to
// Goal and "b" to Bad, in B the other way round; from A and B the environment moves to Bad
// one time unit after entering them. Goal and Bad are sinks.
//   Seeing A and B apart (observations P.A, P.B) the controller wins: it picks "fin" in
// Init (Goal at x = 2 unless the environment moves first), "a" at once in A and "b" at once
// in B, before the environment can move to Bad. Not seeing them apart it must pick one action
// for Init, A and B alike: "a" leads from B to Bad, "b" from A, "fin" and waiting let the
// environment move from A to Bad: lost, for reaching Goal and for avoiding Bad. Seeing only
// P.A, Init and B look alike: for reaching Goal no action serves both ("b" is never enabled in
// Init, where the environment may stay for ever from x > 1, "fin" is never enabled in B, where
// the environment moves to Bad); for avoiding Bad "b" serves both (Init is safe, B goes to Goal).
const std::string blind = "<nta><declaration>clock x;</declaration><template><name>P</name>" + location("i", "Init") +
                          location("a", "A") + location("b", "B") + location("g", "Goal") + location("d", "Bad") +
                          "<init ref=\"i\"/>" + transition("i", "g", "fin", "x &gt;= 2") +
                          transition("i", "a", nullptr, "x &lt;= 1", "x = 0") +
                          transition("i", "b", nullptr, "x &lt;= 1", "x = 0") + transition("a", "g", "a", nullptr) +
                          transition("a", "d", "b", nullptr) + transition("b", "g", "b", nullptr) +
                          transition("b", "d", "a", nullptr) + transition("a", "d", nullptr, "x &gt;= 1") +
                          transition("b", "d", nullptr, "x &gt;= 1") + "</template><system>system P;</system></nta>";

struct POCase
{
    const char* query;
    int32_t kind;
    int32_t expected;
};

/** Derivations: see blind. */
const POCase poCases[] = {
    // 30: reach Goal. Seeing Bad does not tell A and B apart either.
    {"{ P.A, P.B } control: A<> P.Goal", 30, T},
    {"{} control: A<> P.Goal", 30, F},
    {"{ P.A } control: A<> P.Goal", 30, F},
    {"{ P.Bad } control: A<> P.Goal", 30, F},
    // 31: until: the winning plays above never visit Bad; Init must hold until Goal, but the
    // environment may leave Init for A or B under every choice.
    {"{ P.A, P.B } control: A[ !P.Bad U P.Goal ]", 31, T},
    {"{} control: A[ !P.Bad U P.Goal ]", 31, F},
    {"{ P.A, P.B } control: A[ P.Init U P.Goal ]", 31, F},
    // 32: avoid Bad. Seeing only P.A, "b" keeps Init (waiting for ever is safe) and B safe.
    {"{ P.A, P.B } control: A[] !P.Bad", 32, T},
    {"{} control: A[] !P.Bad", 32, F},
    {"{ P.A } control: A[] !P.Bad", 32, T},
    // 33: weak until: avoiding Bad until Goal is won and lost as avoiding Bad.
    {"{ P.A, P.B } control: A[ !P.Bad W P.Goal ]", 33, T},
    {"{} control: A[ !P.Bad W P.Goal ]", 33, F},
};

/** Every case on one checker (so the queries also run one after another). */
void expectPOVerdicts(const VerificationOptions& options, const std::string& label)
{
    Game game(blind, options);
    for (const POCase& c : poCases) {
        SCOPED_TRACE(label + ": " + c.query);
        const auto out = game.check(c.query);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.job->getKind(), c.kind);
        EXPECT_EQ(out.status, c.expected) << game.lastError();
    }
}

/** Keeps every statistic ever registered (the lists withdraw theirs when they go). */
class RecordingCollector : public StatisticsCollector
{
public:
    void add(const StatisticsEntry& entry) override { added.push_back(entry.group + "/" + entry.name + "/" + entry.unit); }
    void removeProvider(const StatisticsProvider*) override {}
    std::vector<std::string> added;
};

} // namespace

TEST(KoluModelCheckerObserved, VerdictsDerivedByHand)
{
    // Each case on a checker of its own.
    for (const POCase& c : poCases) {
        SCOPED_TRACE(c.query);
        Game game(blind);
        const auto out = game.check(c.query);
        ASSERT_TRUE(out.job);
        EXPECT_EQ(out.job->getKind(), c.kind);
        EXPECT_EQ(out.status, c.expected) << game.lastError();
    }
}

// The search orders change how the observation sets are visited, never who wins. Priority 1
// follows both order options, the others one or none of them.
void expectPOVerdictsForPriorities(int first, int last)
{
    for (int p = first; p <= last; ++p)
        for (const auto& [forward, backward] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {0, 1}, {1, 0}}) {
            if (p != 1 && forward != backward)
                continue;
            VerificationOptions options = defaultOptions();
            options.priorityOrder = p;
            options.searchOrder = static_cast<uint8_t>(forward);
            options.backwardsOrder = static_cast<uint8_t>(backward);
            expectPOVerdicts(options, "priority " + std::to_string(p) + " search " + std::to_string(forward) +
                                          " backwards " + std::to_string(backward));
        }
}

TEST(KoluModelCheckerObserved, VerdictsDoNotDependOnSearchOrdersPriority0To2)
{
    expectPOVerdictsForPriorities(0, 2);
}

TEST(KoluModelCheckerObserved, VerdictsDoNotDependOnSearchOrdersPriority3To4)
{
    expectPOVerdictsForPriorities(3, 4);
}

// One checker answers the same query many times alike; the sets and states of every search
// are freed with it (the leak check of the sanitizer build sees any that are not).
TEST(KoluModelCheckerObserved, RepeatedQueriesAnswerAlike)
{
    Game game(blind);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(game.check("{ P.A, P.B } control: A<> P.Goal").status, T) << game.lastError();
        EXPECT_EQ(game.check("{} control: A[] !P.Bad").status, F) << game.lastError();
    }
}

TEST(KoluModelCheckerObserved, ResultIsKeptUntilTheNextQuery)
{
    Game game(blind);
    ASSERT_EQ(game.check("{ P.A, P.B } control: A[] !P.Bad").status, T);
    ASSERT_TRUE(game.checker->getPOStrategy());
    EXPECT_TRUE(game.checker->getPOStrategy()->isWinning());
    EXPECT_TRUE(game.checker->getPOStrategy()->isSafety());
    ASSERT_EQ(game.check("{ P.Bad } control: A<> P.Goal").status, F);
    ASSERT_TRUE(game.checker->getPOStrategy());
    EXPECT_FALSE(game.checker->getPOStrategy()->isWinning());
    EXPECT_FALSE(game.checker->getPOStrategy()->isSafety());
    // A query of another kind drops it.
    ASSERT_EQ(game.check("E<> P.Goal").status, T);
    EXPECT_FALSE(game.checker->getPOStrategy());

    // Without strategy generation the verdict stands alone.
    VerificationOptions options = defaultOptions();
    options.generateStrategy = -1;
    Game plain(blind, options);
    EXPECT_EQ(plain.check("{ P.A, P.B } control: A<> P.Goal").status, T);
    EXPECT_FALSE(plain.checker->getPOStrategy());
}

TEST(KoluModelCheckerObserved, DropsTheStateSetAndHasTheGameLine)
{
    Game game(blind);
    // Before any won ordinary game there is no strategy: no game line (as for the other kinds).
    EXPECT_EQ(game.check("{ P.A, P.B } control: A<> P.Goal").message, "");
    // The ordinary game of full observation is won as derived for blind.
    ASSERT_EQ(game.check("control: A<> P.Goal").status, T);
    ASSERT_TRUE(game.checker->getStateSet());
    const auto won = game.check("{ P.A, P.B } control: A<> P.Goal");
    EXPECT_EQ(won.status, T);
    EXPECT_EQ(won.message, kolu_checker_text::INFO_PLAY);
    EXPECT_FALSE(game.checker->getStateSet());
    const auto lost = game.check("{ P.Bad } control: A<> P.Goal");
    EXPECT_EQ(lost.status, F);
    EXPECT_EQ(lost.message, kolu_checker_text::INFO_COUNTER_PLAY);
}

// Fault mended: a name given to a won partial-observability query stored whatever ordinary
// strategy the checker held (here the one of the game won before), and "under" followed it.
TEST(KoluModelCheckerObserved, NamedQueryStoresNoStrategy)
{
    Game game(blind);
    ASSERT_EQ(game.check("strategy G = control: A<> P.Goal").status, T);
    const auto ordinary = game.checker->getStrategy();
    ASSERT_TRUE(ordinary);
    ASSERT_EQ(game.check("strategy S = { P.A, P.B } control: A<> P.Goal").status, T);
    EXPECT_FALSE(game.checker->getStrategy());
    EXPECT_FALSE(game.checker->getStrategies()["S"]);
    auto under = game.job("E<> P.Bad under S");
    EXPECT_THROW(game.checker->findStrategy(*under), CannotEvaluateExpression);
    const auto refused = game.check("E<> P.Bad under S");
    EXPECT_EQ(refused.status, QUERY_ERROR);
    EXPECT_NE(game.lastError().find("Strategy 'S' does not exist"), std::string::npos) << game.lastError();
    // The ordinary strategy is still the checker's after the next ordinary query.
    ASSERT_EQ(game.check("E<> P.Goal").status, T);
    EXPECT_EQ(game.checker->getStrategy(), ordinary);
    EXPECT_EQ(game.checker->findStrategy(*game.job("E<> P.Bad under G")), ordinary);
}

// Fault mended: the partial-observability search was not the stop target and ticked no job,
// so it could not be interrupted; and a stopped safety game counts as won once its waiting
// list is abandoned. Here the search is stopped at its first tick: no verdict.
TEST(KoluModelCheckerObserved, InterruptGivesNoVerdict)
{
    VerificationOptions options = defaultOptions();
    options.silenceProgress = false;
    Game game(blind, options);
    for (const char* query : {"{ P.A, P.B } control: A[] !P.Bad", "{ P.A, P.B } control: A<> P.Goal"}) {
        SCOPED_TRACE(query);
        auto job = std::make_shared<StoppingJob>(game.record(query), *game.checker);
        std::shared_ptr<AbstractJob> held = job;
        game.checker->check(held);
        // The search ended at the tick that asked it to: the stop reached the search itself
        // (the verdict is withheld either way, since the checker saw the request).
        EXPECT_EQ(job->ticks, 1);
        EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
        EXPECT_EQ(game.checker->getMessage(), stop_text::INTERRUPTED);
        EXPECT_FALSE(game.checker->getPOStrategy());
        // The next check is answered in full.
        EXPECT_EQ(game.check(query).status, T);
    }
}

// Three counters C(0), C(1), C(2) with M = 12: the controller steps a counter up at any time,
// the environment steps it down once x >= 1 (resetting x) and moves C(0) to B at v == M.
// Observing "C(0).v > 5", the initial set holds every state with C(0).v <= 5, 6 * 13 * 13
// discrete parts, each played as an entry of the local exploration (a tick each).
//   E<> C(0).v == 6 holds: six steps of C(0).
const std::string counters =
    "<nta><declaration>const int M = 12;</declaration><template><name>C</name>"
    "<parameter>const int[0,2] id</parameter><declaration>int[0,M] v = 0; clock x;</declaration>" +
    location("a", "A") + location("b", "B") + "<init ref=\"a\"/>" +
    "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">v &lt; M</label>"
    "<label kind=\"assignment\">v = v + 1</label></transition>" +
    transition("a", "a", nullptr, "v &gt; 0 &amp;&amp; x &gt;= 1", "v = v - 1, x = 0") +
    transition("a", "b", nullptr, "v == M") + "</template><system>system C;</system></nta>";

/** A job that asks the checker to stop at its n-th tick and counts every tick. */
class StopAtTickJob : public BasicJob
{
public:
    StopAtTickJob(PropertyRecord&& record, ModelChecker& checker, int n)
        : BasicJob(std::move(record)), checker(checker), n(n)
    {}
    void tick() override
    {
        if (++ticks == n)
            checker.stop(stop_text::INTERRUPTED);
    }
    ModelChecker& checker;
    int n;
    int ticks = 0;
};

// Fault mended: the search read "interrupt" only between two sets, and one set may hold
// millions of states. Interrupted at its 200th tick, inside the first set, the search does no
// more work (no later tick), whether or not progress is reported; it has no verdict. Its sets
// and states stay with the checker until the reply is out (releaseAfterCheck), then go; so does
// the driver of a search that ends.
TEST(KoluModelCheckerObserved, InterruptInsideOneSetEndsTheSearchThere)
{
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "reporting");
        VerificationOptions options = defaultOptions();
        options.silenceProgress = silent;
        Game game(counters, options);
        auto job = std::make_shared<StopAtTickJob>(game.record("{ C(0).v > 5 } control: A<> C(0).B"), *game.checker,
                                                   200);
        std::shared_ptr<AbstractJob> held = job;
        game.checker->check(held);
        EXPECT_EQ(job->ticks, 200);
        EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
        EXPECT_EQ(game.checker->getMessage(), stop_text::INTERRUPTED);
        EXPECT_FALSE(game.checker->getPOStrategy());
        const kolu::POKoluFilter* stopped = game.checker->getLastPODriver();
        ASSERT_NE(stopped, nullptr);
        EXPECT_EQ(stopped->forwardKeys(), 1u);
        EXPECT_EQ(stopped->getGraph().size(), 1u);
        EXPECT_TRUE(game.checker->releaseAfterCheck(SIZE_MAX).released);
        EXPECT_EQ(game.checker->getLastPODriver(), nullptr);
        EXPECT_EQ(game.check("E<> C(0).v == 6").status, T);
        // A search that ends leaves its driver too, until the reply is out. Won: waiting keeps
        // every counter at 0 (the environment only steps a counter down), so B is never entered.
        EXPECT_EQ(game.check("{ C(0).v == 0 } control: A[] !C(0).B").status, T);
        EXPECT_NE(game.checker->getLastPODriver(), nullptr);
        EXPECT_TRUE(game.checker->releaseAfterCheck(SIZE_MAX).released);
        EXPECT_EQ(game.checker->getLastPODriver(), nullptr);
    }
}

// The observation-set waiting list reports its load to the query's collector.
TEST(KoluModelCheckerObserved, WaitingSetStatisticReachesTheCollector)
{
    Game game(blind);
    auto job = game.job("{ P.A, P.B } control: A<> P.Goal");
    auto collector = std::make_shared<RecordingCollector>();
    job->statistics = collector;
    game.checker->check(job);
    EXPECT_EQ(job->getStatus(), T);
    EXPECT_NE(std::find(collector->added.begin(), collector->added.end(), "POWaiting set/Load/sets"),
              collector->added.end());
}

// Fault mended: with more than 30 observations the observation bits reach the bits of the
// losing and winning predicates (a mask has 32). The query builder refuses such a list; the
// checker refuses a job that comes another way at the list's range.
TEST(KoluModelCheckerObserved, TooManyObservationsAreRefusedAtTheList)
{
    Game game(blind);
    auto listOf = [](int n) {
        std::string text = "{";
        for (int i = 0; i < n; ++i)
            text += i > 0 ? ", P.Bad" : " P.Bad";
        return text + " }";
    };
    // 30 observations (and the two objective predicates) fit: seeing Bad tells A and B no
    // more apart than seeing nothing (see blind).
    EXPECT_EQ(game.check(listOf(30) + " control: A<> P.Goal").status, F) << game.lastError();

    // The 31-observation job, built from an accepted one.
    auto job = game.job(listOf(30) + " control: A<> P.Goal");
    PropertyRecord record;
    record.formula = job->getProperty().formula;
    std::vector<QOVA::expression_t> observations;
    for (uint32_t i = 0; i < record.formula[0].getSize(); ++i)
        observations.push_back(record.formula[0][i]);
    observations.push_back(observations.front());
    const QOVA::position_t listPosition = record.formula[0].getPosition();
    record.formula = QOVA::expression_t::createBinary(
        QOVA::PO_CONTROL,
        QOVA::expression_t::createNary(QOVA::LIST, observations, listPosition, record.formula[0].getType()),
        record.formula[1], record.formula.getPosition(), record.formula.getType());
    record.kind = 30;
    std::shared_ptr<AbstractJob> tooMany = std::make_shared<BasicJob>(std::move(record));
    game.document->errors.clear();
    game.checker->check(tooMany);
    EXPECT_EQ(tooMany->getStatus(), QUERY_ERROR);
    ASSERT_FALSE(game.document->errors.empty());
    EXPECT_EQ(game.document->errors.back().message, kolu_property_text::TOO_MANY_OBSERVATIONS);
    EXPECT_EQ(game.document->errors.back().position.start, listPosition.start);
    EXPECT_EQ(game.document->errors.back().position.end, listPosition.end);
}
