// The time-optimal game search, driven as the game checker drives it: factory,
// stop sink connected, properties (the job with its four arguments: avoid,
// goal, time bound, remaining-time estimate), prepare, put(initial), finish.
// Small games whose optimal times are derived by hand in the comments, each
// under every search priority, with one and with both sides propagated, with
// and without forced exploration and a strategy; the bound cut on its own;
// the "Known best" statistic; and the state set after the search (no stored
// zone beyond the bound, no key reference left).

#include "games/allocator_test_util.h"
#include "games/kolu_optimal_filter.h"

#include "base/errors.h"
#include "games/strategy.h"
#include "games/test_harness.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/state/concrete_state.h"
#include "pipeline/statistics.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kolu::KoluStateSet;
using kolu::harness::GameModel;
using TopStage = pipeline::CompoundFilter<SymbolicState, int>;

const char* const optimalStopMessage = "stopped";

/** The checker's stop sink: keeps the times received and stops the top stage. */
class TimeSink : public pipeline::Sink<int>
{
public:
    explicit TimeSink(pipeline::Connectable* stage): stage(stage) {}
    bool put(int* value) override
    {
        received.push_back(value != nullptr ? *value : -2);
        stage->setProperty(pipeline::key::STOP, const_cast<char*>(optimalStopMessage));
        return true;
    }
    pipeline::Connectable* stage;
    std::vector<int> received;  ///< -2 stands for a null pointer
};

/** The job of a search: samples the "Known best" figure at every progress tick. */
class SamplingJob : public kolu::harness::TickingJob
{
public:
    using TickingJob::TickingJob;
    void tick() override
    {
        ++ticks;
        if (provider != nullptr)
            samples.push_back(provider->getStatistic(KoluOptimalFilter::STATISTIC_KNOWN_BEST));
    }
    StatisticsProvider* provider = nullptr;
    std::vector<int64_t> samples;
};

struct OptimalOptions
{
    int priority = 0;
    bool backPropagateAll = false;  ///< statespace consumption 0
    bool forceExploreAll = false;   ///< generate-strategy 2
    bool withStrategy = false;
    bool silent = true;
    bool timeArguments = true;      ///< false: a job with only the avoid and goal arguments
    std::string avoid;              ///< the avoid predicate (!p of A[p U q]); empty: false
    std::shared_ptr<kolu::Strategy> strategy;  ///< used instead of a made one when set
};

struct Outcome
{
    bool verdict = false;
    std::vector<int> received;
    int32_t finalBound = 0;
    uint32_t tightenings = 0;
    uint64_t cut = 0;
    std::vector<int64_t> samples;
    bool strategyWinning = false;
    std::shared_ptr<kolu::Strategy> strategy;  ///< null without one
};

class OptimalGame
{
public:
    explicit OptimalGame(const std::string& text)
        : model(text), never(model.predicate("false")), discrete(storage::createDiscreteStorage(model.system, 1))
    {
        newStateSet();
    }

    /** Every time-optimal query starts with a new state set. */
    void newStateSet()
    {
        set = kolu::makeMinimalGraphStateSet();
        set->setProperty(pipeline::key::SYSTEM, model.system.get());
        set->createZoneStorage(kolu::testing::sharedAllocator());
        set->setDiscreteStorage(discrete);
    }

    /** control_t*(bound, estimate): A<> goal (bound empty: the constant 268435455). */
    Outcome run(const std::string& goal, const std::string& bound = "", const std::string& estimate = "0",
                const OptimalOptions& o = {})
    {
        FilterConfiguration registry;
        const int priority = o.priority;
        const bool all = o.backPropagateAll;
        registry.setFactory(stage_name::KOLU_WAITING_LIST, [priority](FilterConfiguration&) -> pipeline::Connectable* {
            return kolu::makeWaitingList(priority);
        });
        registry.setFactory(stage_name::KOLU_AUNTIL_BACKWARD, [all](FilterConfiguration&) -> pipeline::Connectable* {
            return kolu::makeBackPropagationFilter(true, all);
        });
        std::unique_ptr<TopStage> top(kolu::makeOptimalFilter(registry, *set, false));
        auto* optimal = dynamic_cast<KoluOptimalFilter*>(top.get());
        if (optimal == nullptr)
            throw std::logic_error("not a KoluOptimalFilter");
        TimeSink sink(top.get());
        top->connect(&sink);

        std::shared_ptr<Expression> win = model.predicate(goal);
        std::shared_ptr<Expression> lose = o.avoid.empty() ? never : model.predicate(o.avoid);
        ExtrapolationInfo bounds;
        win->accept(bounds);
        lose->accept(bounds);
        // The time clock counts without bound: extrapolation must never abstract it.
        const auto timeClock = static_cast<unsigned>(model.system->timeClock);
        bounds.raiseLower(timeClock, ExtrapolationInfo::kInfiniteBound);
        bounds.raiseUpper(timeClock, ExtrapolationInfo::kInfiniteBound);
        PropertyRecord record;
        record.kind = 28;
        auto job = std::make_shared<SamplingJob>(std::move(record));
        job->addArgument(QOVA::expression_t(), lose);
        job->addArgument(QOVA::expression_t(), win);
        if (o.timeArguments) {
            job->addArgument(QOVA::expression_t(), model.predicate(bound.empty() ? "268435455" : bound));
            job->addArgument(QOVA::expression_t(), model.predicate(estimate));
        }
        job->provider = optimal;

        std::shared_ptr<kolu::Strategy> strategy = o.strategy;
        if (o.withStrategy && !strategy)
            strategy = kolu::Strategy::create(0, o.forceExploreAll, set, *model.system, o.forceExploreAll ? 2 : 1,
                                              false);
        int32_t defaultSearch = 0;
        bool silent = o.silent;
        bool force = o.forceExploreAll;
        top->setProperty(pipeline::key::SYSTEM, model.system.get());
        top->setProperty(pipeline::key::JOB, job.get());
        top->setProperty(pipeline::key::EXPRESSION_INFO, &bounds);
        top->setProperty(kolu::key::DEFAULTSEARCH, &defaultSearch);
        top->setProperty(pipeline::key::SILENT, &silent);
        top->setProperty(kolu::key::BACKPROPAGATEALL, const_cast<bool*>(&all));
        top->setProperty(kolu::key::FORCE_EXPLORE_ALL, &force);
        if (strategy)
            top->setProperty(kolu::key::STORESTRATEGY, strategy.get());
        top->prepare();

        SymbolicState* initial = model.system->initialSymbolicState();
        Outcome out;
        try {
            out.verdict = top->put(initial);
        } catch (...) {
            initial->release();
            top->finish();
            throw;
        }
        initial->release();
        top->finish();
        out.received = sink.received;
        out.finalBound = optimal->getUpperBound().getBound();
        out.tightenings = optimal->getTighteningCount();
        out.cut = optimal->getUpperBound().getCutCount();
        out.samples = job->samples;
        out.strategyWinning = strategy && strategy->isWinning();
        out.strategy = std::move(strategy);
        return out;
    }

    /** Records that a waiting key still refers to. */
    int heldRecords() const
    {
        int held = 0;
        ChainedHashTable::Iterator it(set->getTable());
        ChainedHashTable::Node* node = nullptr;
        while (it.next(node))
            if (static_cast<KoluStateSet::state_t*>(node)->has(kolu::flag::REFERENCED | kolu::flag::FORWARD |
                                                                kolu::flag::BACKWARD))
                ++held;
        return held;
    }

    /** Stored records with a zone reaching beyond the time bound. */
    int beyond(int32_t bound) const
    {
        int count = 0;
        const auto t = static_cast<uint32_t>(model.system->timeClock);
        ChainedHashTable::Iterator it(set->getTable());
        ChainedHashTable::Node* node = nullptr;
        while (it.next(node)) {
            dbm::fed_t zone = set->zoneOf(static_cast<KoluStateSet::state_t*>(node));
            // t > bound, that is x_0 - x_t < -bound
            if (zone.constrain(0, t, dbm::boundLt(-bound)))
                ++count;
        }
        return count;
    }

    GameModel model;
    std::shared_ptr<Expression> never;
    std::shared_ptr<storage::DiscreteStorage> discrete;
    std::shared_ptr<KoluStateSet> set;
};

// One location, the controller leaves for Goal once x >= A (written with the relation REL).
const char* const direct = R"(
clock x;
process P() {
  state L { x <= 10 }, Goal;
  init L;
  trans L -> Goal { guard x @REL 3; };
}
system P;
)";

// As above, and the environment may move to M while x <= 2; from M the controller reaches Goal
// once x @REL 6 (no reset, invariant x <= 8).
const char* const detour = R"(
clock x;
process P() {
  state L { x <= 10 }, M { x <= 8 }, Goal;
  init L;
  trans L -> Goal { guard x >= 3; }, L -u-> M { guard x <= 2; }, M -> Goal { guard x @REL 6; };
}
system P;
)";

// Two goals: G1 (x >= 2) is left again for G2, which the controller reaches once x >= 4; the
// forward keys of the goal states are taken after those states are decided.
const char* const twoGoals = R"(
clock x;
process P() {
  state L { x <= 10 }, G1, G2, Out;
  init L;
  trans L -> G1 { guard x >= 2; }, L -> G2 { guard x >= 4; }, G1 -> Out { }, G2 -> Out { };
}
system P;
)";

// Goal opens at x >= 3; a side branch A, entered once x >= 5, lies wholly beyond the optimum:
// once the bound falls to 3 its record leaves the state set while keys may still refer to it.
const char* const sideBranch = R"(
clock x;
process P() {
  state L { x <= 10 }, A, B, Goal;
  init L;
  trans L -> Goal { guard x >= 3; }, L -> A { guard x >= 5; }, A -> B { }, B -> A { };
}
system P;
)";

// The environment leaves for Bad while x <= 1, the controller can do nothing before x >= 2.
const char* const hopeless = R"(
clock x;
process P() {
  state L { x <= 10 }, Bad, Goal;
  init L;
  trans L -> Goal { guard x >= 2; }, L -u-> Bad { guard x <= 1; };
}
system P;
)";

// A[p U q] with an upper clock bound in p. The controller starts RunA (z = 0) whenever it likes;
// the environment ends it at any z in [2,3] and must by 3. Starting at once and the
// environment waiting to the end: the optimum is 3. p = z <= K holds throughout for K >= 3
// (Idle is left at once, RunA keeps z <= 3); for K = 2 the environment waits past z = 2 in
// RunA and breaks p before Done: never won. The avoid predicate is !p.
const char* const runOnce = R"(
clock z;
process M() {
  state Idle, RunA { z <= 3 }, Done;
  init Idle;
  trans Idle -> RunA { assign z = 0; }, RunA -u-> Done { guard z >= 2; };
}
system M;
)";

// Scheduling with a deadline t (never reset). Route A: job A1 (the environment ends it at y in
// [1,3]), then job A2 (y in [2,4]): at worst 3 + 4 = 7. Route B: one job ending at y in [1,10]:
// at worst 10. The controller starts route A at once: optimum 7. p = t <= D keeps it for D >= 7
// (route A ends by 7); for D = 6 the environment stretches route A past 6 (and B past 6 too):
// never won.
const char* const schedule = R"(
clock t, y;
process S() {
  state Idle, A1 { y <= 3 }, A2 { y <= 4 }, B { y <= 10 }, Done;
  init Idle;
  trans Idle -> A1 { assign y = 0; }, A1 -u-> A2 { guard y >= 1; assign y = 0; },
        A2 -u-> Done { guard y >= 2; }, Idle -> B { assign y = 0; }, B -u-> Done { guard y >= 1; };
}
system S;
)";

std::string optimalReplace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct OptimalCase
{
    std::string name;
    std::string model;
    std::string goal;
    std::string bound;    ///< empty: no time bound
    std::string estimate;
    bool won;
    int time;             ///< the time sent; -1: none
    std::string avoid;    ///< !p of A[p U q]; empty: A<> goal
};

/** Failures name the case, not its bytes. */
void PrintTo(const OptimalCase& c, std::ostream* os) { *os << c.name; }

const std::vector<OptimalCase>& cases()
{
    static const std::vector<OptimalCase> table = {
        // Leaving at x = 3 is the earliest move: 3.
        {"direct", optimalReplace(direct, "@REL", ">="), "P.Goal", "", "0", true, 3, ""},
        // A time bound at the optimum still wins with 3; above it as well.
        {"direct, bound 3", optimalReplace(direct, "@REL", ">="), "P.Goal", "3", "0", true, 3, ""},
        {"direct, bound 5", optimalReplace(direct, "@REL", ">="), "P.Goal", "5", "0", true, 3, ""},
        // Below the optimum the initial state is never winning: no time at all.
        {"direct, bound 2", optimalReplace(direct, "@REL", ">="), "P.Goal", "2", "0", false, -1, ""},
        // x > 3: any time above 3 can be forced, 3 itself not: the optimum is the limit 3.
        {"direct strict", optimalReplace(direct, "@REL", ">"), "P.Goal", "", "0", false, 3, ""},
        // The environment forces the detour through M (at x <= 2), where Goal opens at x = 6.
        {"detour", optimalReplace(detour, "@REL", ">="), "P.Goal", "", "0", true, 6, ""},
        {"detour strict", optimalReplace(detour, "@REL", ">"), "P.Goal", "", "0", false, 6, ""},
        // A remaining-time estimate of 1 everywhere (Goal included): every stored state must
        // lie at least one unit below the bound, so reaching Goal at 3 needs the bound 4.
        {"direct, estimate 1", optimalReplace(direct, "@REL", ">="), "P.Goal", "", "1", true, 4, ""},
        // The goal holds at once: 0.
        {"goal at once", optimalReplace(direct, "@REL", ">="), "P.L", "", "0", true, 0, ""},
        // G1 at 2 is the earlier goal.
        {"two goals", twoGoals, "P.G1 || P.G2", "", "0", true, 2, ""},
        {"side branch", sideBranch, "P.Goal", "", "0", true, 3, ""},
        // Never won (the environment escapes to Bad before Goal opens): no time.
        {"hopeless", hopeless, "P.Goal", "", "0", false, -1, ""},
        // Until objectives whose p bounds a clock from above: the same optimum as A<> as long
        // as p holds on the optimal plays.
        {"until, z <= 100", runOnce, "M.Done", "", "0", true, 3, "z > 100"},
        {"until, z <= 3", runOnce, "M.Done", "", "0", true, 3, "z > 3"},
        {"until, z <= 100, bound 3", runOnce, "M.Done", "3", "0", true, 3, "z > 100"},
        {"until, z <= 100, bound 200", runOnce, "M.Done", "200", "0", true, 3, "z > 100"},
        {"until, z <= 2", runOnce, "M.Done", "", "0", false, -1, "z > 2"},
        {"schedule, A<>", schedule, "S.Done", "", "0", true, 7, ""},
        {"schedule, t <= 20", schedule, "S.Done", "", "0", true, 7, "t > 20"},
        {"schedule, t <= 7", schedule, "S.Done", "", "0", true, 7, "t > 7"},
        {"schedule, t <= 6", schedule, "S.Done", "", "0", false, -1, "t > 6"},
    };
    return table;
}

class OptimalTimeTest : public testing::TestWithParam<OptimalCase>
{};

TEST_P(OptimalTimeTest, SameEverywhere)
{
    const OptimalCase& c = GetParam();
    {
        OptimalGame game(c.model);
        // Every priority with one and with both sides propagated, once plain and once with one
        // of: a strategy; a strategy and forced exploration; progress stages (not silent).
        for (bool all : {false, true})
            for (int priority = 0; priority <= 4; ++priority)
                for (int variant : {0, 1 + (priority + (all ? 1 : 0)) % 3}) {
                    const std::string where = "priority " + std::to_string(priority) +
                                              (all ? ", both sides" : "") + ", variant " + std::to_string(variant);
                    game.newStateSet();
                    OptimalOptions o;
                    o.priority = priority;
                    o.backPropagateAll = all;
                    o.withStrategy = variant >= 1;
                    o.forceExploreAll = variant == 2;
                    o.silent = variant != 3;
                    o.avoid = c.avoid;
                    const Outcome out = game.run(c.goal, c.bound, c.estimate, o);
                    EXPECT_EQ(out.verdict, c.won) << where;
                    if (c.time < 0) {
                        EXPECT_TRUE(out.received.empty()) << where;
                    } else {
                        EXPECT_EQ(out.received, std::vector<int>{c.time}) << where;
                    }
                    if (o.withStrategy && c.time >= 0) {
                        EXPECT_TRUE(out.strategyWinning) << where;
                    }
                    // Nothing stored lies beyond the last bound; no key reference is left.
                    EXPECT_EQ(game.beyond(out.finalBound), 0) << where;
                    EXPECT_EQ(game.heldRecords(), 0) << where;
                    EXPECT_EQ(game.set->droppedCount, 0u) << where;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Games, OptimalTimeTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<OptimalCase>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(KoluOptimalFilterTest, StrategyRulesRebuiltAfterTightening)
{
    // Direct game: tightening frees every rule; the rules rebuilt at the bound 3 let the
    // controller leave L for Goal from the initial state (time and x at 0) after a delay of
    // exactly 3: x >= 3 from the guard, time <= 3 from the bound.
    OptimalGame game(optimalReplace(direct, "@REL", ">="));
    for (int priority = 0; priority <= 4; ++priority) {
        SCOPED_TRACE(priority);
        game.newStateSet();
        OptimalOptions o;
        o.priority = priority;
        o.withStrategy = true;
        const Outcome out = game.run("P.Goal", "", "0", o);
        ASSERT_TRUE(out.verdict);
        ASSERT_GE(out.tightenings, 1u);
        auto concrete = ConcreteState::makeInitial(*game.model.system);
        Edge* toGoal = game.model.system->getProcess("P")->edges.at(0).get();
        double lo = -1, hi = -1;
        EXPECT_TRUE(out.strategy->delayBounds(*concrete, toGoal, lo, hi));
        EXPECT_DOUBLE_EQ(lo, 3);
        EXPECT_DOUBLE_EQ(hi, 3);
    }
}

/** A strategy over the game's state set that only records the rule set of every rule it is
 * given, in order. */
class RuleSetRecorder : public kolu::Strategy
{
public:
    RuleSetRecorder(std::shared_ptr<KoluStateSet> set, System& system): kolu::Strategy(std::move(set), system, false, 1, false)
    {}
    void delay(SymbolicState& state) override { state.delay(); }
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    void addZones(uint32_t, uint32_t, uint32_t, const dbm::fed_t&, uintptr_t action, int ruleSet) override
    {
        rules.emplace_back(ruleSet, action);
    }
    std::vector<std::pair<int, uintptr_t>> rules;
};

TEST(KoluOptimalFilterTest, ALostGameEndsByCollectingTheOpponentsCounterRules)
{
    // Hopeless game: the environment leaves for Bad while x <= 1, before Goal opens at 2. The
    // game is lost. The search writes rules of both sides as it goes; what it collects at the
    // end, after the search, are the opponent's moves (L -u-> Bad, and waiting) into the second
    // rule set, as a lost plain game does, not the controller's moves into the main set.
    OptimalGame game(hopeless);
    Edge* toBad = nullptr;
    for (const auto& e : game.model.system->getProcess("P")->edges)
        if (!e->controllable)
            toBad = e.get();
    ASSERT_NE(toBad, nullptr);
    Edge* edges[2] = {toBad, nullptr};
    const uintptr_t badKey = kolu::Strategy::transitionKey(Transition::intern(edges));
    for (int priority = 0; priority <= 4; ++priority) {
        SCOPED_TRACE(priority);
        game.newStateSet();
        auto recorder = std::make_shared<RuleSetRecorder>(game.set, *game.model.system);
        OptimalOptions o;
        o.priority = priority;
        o.strategy = recorder;
        const Outcome out = game.run("P.Goal", "", "0", o);
        EXPECT_FALSE(out.verdict);
        ASSERT_FALSE(recorder->rules.empty());
        // The last rules are the collected ones: in the second set, the move to Bad among them.
        EXPECT_EQ(recorder->rules.back().first, 0);
        bool toBadCollected = false;
        for (auto it = recorder->rules.rbegin(); it != recorder->rules.rend() && it->first == 0; ++it)
            toBadCollected = toBadCollected || it->second == badKey;
        EXPECT_TRUE(toBadCollected);
    }
}

TEST(KoluOptimalFilterTest, JobWithoutTimeArgumentsSearchesWithoutBound)
{
    // The job answers the constant 1 for arguments it does not hold; read as a bound, that would
    // lose a game won at 3.
    OptimalGame game(optimalReplace(direct, "@REL", ">="));
    OptimalOptions o;
    o.timeArguments = false;
    const Outcome out = game.run("P.Goal", "", "0", o);
    EXPECT_TRUE(out.verdict);
    EXPECT_EQ(out.received, std::vector<int>{3});
}

TEST(KoluOptimalFilterTest, NothingBeyondTheTimeBoundIsStored)
{
    // control_t*(2): A<> Goal on the direct game: L is stored with the time clock cut at 2
    // (the invariant alone would allow 10); as x never exceeds the time clock, x <= 2 there and
    // the move to Goal (x >= 3) is never enabled: only L is stored.
    OptimalGame game(optimalReplace(direct, "@REL", ">="));
    const Outcome out = game.run("P.Goal", "2");
    EXPECT_FALSE(out.verdict);
    EXPECT_TRUE(out.received.empty());
    EXPECT_EQ(out.tightenings, 0u);
    EXPECT_EQ(game.set->getSize(), 1u);
    EXPECT_EQ(game.beyond(2), 0);
    EXPECT_EQ(game.heldRecords(), 0);
}

TEST(KoluOptimalFilterTest, InitialStateCutByTheBound)
{
    // A negative time bound cuts the initial state itself: lost, no time, nothing stored.
    OptimalGame game(optimalReplace(direct, "@REL", ">="));
    const Outcome out = game.run("P.Goal", "-1");
    EXPECT_FALSE(out.verdict);
    EXPECT_TRUE(out.received.empty());
    EXPECT_EQ(game.set->getSize(), 0u);
    EXPECT_EQ(game.heldRecords(), 0);
}

TEST(KoluOptimalFilterTest, KnownBestFollowsTheBound)
{
    // Not silent: the progress stages tick the job, which samples the figure. From the start of
    // the search it reads the evaluated time bound, only decreases, and ends at the optimum.
    for (const char* bound : {"", "7"}) {
        SCOPED_TRACE(bound);
        OptimalGame game(optimalReplace(detour, "@REL", ">="));
        OptimalOptions o;
        o.silent = false;
        const Outcome out = game.run("P.Goal", bound, "0", o);
        ASSERT_FALSE(out.samples.empty());
        EXPECT_EQ(out.samples.front(), *bound == '\0' ? 268435455 : 7);
        for (size_t i = 1; i < out.samples.size(); ++i)
            EXPECT_LE(out.samples[i], out.samples[i - 1]);
        EXPECT_EQ(out.finalBound, 6);
    }
}

TEST(KoluOptimalFilterTest, StatisticsEntryAndUnknownId)
{
    GameModel model(optimalReplace(direct, "@REL", ">="));
    auto set = kolu::makeMinimalGraphStateSet();
    FilterConfiguration registry;
    registry.setFactory(stage_name::KOLU_WAITING_LIST,
                        [](FilterConfiguration&) -> pipeline::Connectable* { return kolu::makeWaitingList(0); });
    registry.setFactory(stage_name::KOLU_AUNTIL_BACKWARD, [](FilterConfiguration&) -> pipeline::Connectable* {
        return kolu::makeBackPropagationFilter(true, false);
    });
    std::unique_ptr<TopStage> top(kolu::makeOptimalFilter(registry, *set));
    auto& optimal = dynamic_cast<KoluOptimalFilter&>(*top);
    auto collector = std::make_shared<DefaultStatisticsCollector>();
    top->setProperty(pipeline::key::STATISTICS, collector.get());
    const StatisticsEntry* entry = collector->find("Known best");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->group, "KoluOptimalFilter");
    EXPECT_EQ(entry->unit, "time units");
    EXPECT_EQ(entry->provider, static_cast<StatisticsProvider*>(&optimal));
    // Before any search: the cut's initial bound.
    EXPECT_EQ(entry->provider->getStatistic(entry->id), 1073741823);
    try {
        optimal.getStatistic(2);
        ADD_FAILURE() << "no Bug";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Unknown statistics ID");
    }
    top.reset();
    EXPECT_EQ(collector->find("Known best"), nullptr);
}

/** Collects what passes the cut. */
class Collect : public pipeline::Sink<Successor>
{
public:
    bool put(Successor* s) override
    {
        if (s->state != nullptr) {
            zones.push_back(s->state->zone);
            s->state->release();
            s->state = nullptr;
        }
        return true;
    }
    std::vector<dbm::fed_t> zones;
};

TEST(KoluUpperBoundFilterTest, ConstrainsInPlaceOrDrops)
{
    GameModel model(optimalReplace(direct, "@REL", ">="));
    const auto t = static_cast<uint32_t>(model.system->timeClock);
    struct CutCase
    {
        const char* name;
        int32_t bound;
        const char* estimate;  ///< null: none
        int32_t lowestTime;    ///< the zone's time clock starts here
        int32_t passedMax;     ///< the largest time value passed on; -1: dropped
    };
    const CutCase table[] = {
        {"free time cut at the bound", 5, nullptr, 0, 5},
        {"the estimate is taken off", 5, "2", 0, 3},
        {"estimate larger than the bound", 5, "7", 0, -1},
        {"wholly beyond", 5, nullptr, 6, -1},
        {"touching the bound", 5, nullptr, 5, 5},
        // The initial bound stands for no bound at all: the zone passes unchanged.
        {"no bound yet", KoluUpperBoundFilter::INITIAL_BOUND, nullptr, 0, INT32_MAX},
    };
    for (const CutCase& c : table) {
        SCOPED_TRACE(c.name);
        KoluUpperBoundFilter cut(c.bound);
        cut.setProperty(pipeline::key::SYSTEM, model.system.get());
        if (c.estimate != nullptr)
            cut.setEstimate(model.predicate(c.estimate));
        Collect sink;
        cut.connect(&sink);
        SymbolicState* state = model.system->initialSymbolicState();
        state->zone.freeClock(t);
        state->zone.constrain(0, t, dbm::boundLe(-c.lowestTime));
        Successor s(state, Transition::empty());
        // A dropped successor answers false, as the stages that drop one for its guard or its
        // invariant do; a passed one answers what the next stage answers (true here).
        EXPECT_EQ(cut.put(&s), c.passedMax >= 0);
        if (c.passedMax < 0) {
            EXPECT_TRUE(sink.zones.empty());
            EXPECT_EQ(cut.getCutCount(), 1u);
            continue;
        }
        ASSERT_EQ(sink.zones.size(), 1u);
        dbm::fed_t zone = sink.zones[0];
        if (c.passedMax == INT32_MAX) {
            EXPECT_TRUE(zone.constrain(0, t, dbm::boundLt(-1000000)));  // unbounded
            continue;
        }
        dbm::fed_t above = zone;
        EXPECT_FALSE(above.constrain(0, t, dbm::boundLt(-c.passedMax)));  // nothing above
        dbm::fed_t at = zone;
        EXPECT_TRUE(at.constrain(0, t, dbm::boundLe(-c.passedMax)));  // the maximum itself is there
    }
}

} // namespace
