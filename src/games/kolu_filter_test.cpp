// The top stages of the game search, driven as the game checker drives them:
// factory, stop sink connected, properties, prepare, put(initial), finish,
// delete. Small games with verdicts derived by hand in the comments, one per
// objective kind, each under every search priority, with and without
// propagating both sides, and again over the reused state set. Further: the
// Büchi loop forced and escapable, games lost alone but won cooperatively,
// the strategy's rule sets after won and lost games, "verifier:STOP", the
// stop-watch refusal, and a search that throws (the state set must come out
// with no key references and no counters of the dead stage).

#include "games/allocator_test_util.h"
#include "games/kolu_filter.h"

#include "games/strategy.h"
#include "games/test_harness.h"
#include "model/errors.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system_clock_accessor.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kolu::KoluStateSet;
using kolu::harness::GameModel;
using TopStage = pipeline::CompoundFilter<SymbolicState, int>;

const char* const stopMessage = "stopped";

/** The checker's stop sink: counts the decisions and stops the top stage. */
class StopSink : public pipeline::Sink<int>
{
public:
    explicit StopSink(pipeline::Connectable* stage): stage(stage) {}
    bool put(int* value) override
    {
        EXPECT_EQ(value, nullptr);
        ++signals;
        stage->setProperty(pipeline::key::STOP, const_cast<char*>(stopMessage));
        return true;
    }
    pipeline::Connectable* stage;
    int signals = 0;
};

/** The job of a search: stops the top stage at the given progress tick (0: never). */
class StoppingJob : public kolu::harness::TickingJob
{
public:
    using TickingJob::TickingJob;
    void tick() override
    {
        ++ticks;
        if (ticks == stopAt && stage != nullptr)
            stage->setProperty(pipeline::key::STOP, const_cast<char*>(stopMessage));
    }
    uint64_t stopAt = 0;
    pipeline::Connectable* stage = nullptr;
};

/** A strategy that keeps the rules per rule set (1: the controller's, 0: the opponent's);
 * collecting from the state set is the real one. */
class KoluRecordingStrategy : public kolu::Strategy
{
public:
    struct Rule
    {
        uint32_t locations;
        uintptr_t action;
        dbm::fed_t zones;
    };

    /** overlap: the rules of different actions may overlap (no action hides a later one). */
    KoluRecordingStrategy(std::shared_ptr<KoluStateSet> set, System& system, bool overlap = false)
        : Strategy(std::move(set), system, overlap, 0, false)
    {}
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    void addZones(uint32_t locations, uint32_t, uint32_t, const dbm::fed_t& zones, uintptr_t action,
                  int ruleSet) override
    {
        rules[ruleSet].push_back({locations, action, zones});
    }
    void clearZones(bool main) override { rules[main ? 1 : 0].clear(); }
    void freeZones() override { rules.clear(); }
    void swapTables() override
    {
        Strategy::swapTables();
        ++swaps;
    }

    /** Some rule of the set for the action holds a valuation with x = value (x: the model's
     * only clock, the last one; the time clock before it is left free). */
    bool allows(int ruleSet, uintptr_t action, double value)
    {
        for (const Rule& rule : rules[ruleSet]) {
            if (rule.action != action)
                continue;
            const uint32_t dim = rule.zones.getDimension();
            dbm::fed_t zones = rule.zones;
            std::vector<double> point(dim, 0.0);
            for (uint32_t c = 1; c + 1 < dim; ++c)
                zones.freeClock(c);
            point[dim - 1] = value;
            if (zones.containsPoint(point.data(), dim))
                return true;
        }
        return false;
    }

    std::map<int, std::vector<Rule>> rules;
    int swaps = 0;
};

struct Options
{
    int priority = 0;
    bool backPropagateAll = false;  ///< both sides propagated (statespace consumption 0)
    bool forceExploreAll = false;
    bool silent = true;
    uint8_t forwardOrder = 0;
    uint8_t backwardOrder = 0;
    kolu::Strategy* strategy = nullptr;
    bool stopBeforePut = false;
    uint64_t stopAtTick = 0;        ///< the job stops the stage at this tick (not silent)
    bool finishAfterThrow = true;   ///< the caller finishes the stage when put throws
};

bool weakKind(int kind)
{
    return kind == 16 || kind == 17 || kind == 22 || kind == 23;
}

/** A model with one game state set that the searches share. */
class KoluFilterGame
{
public:
    explicit KoluFilterGame(const std::string& text)
        : model(text), never(model.predicate("false")), discrete(storage::createDiscreteStorage(model.system, 1))
    {
        newStateSet();
    }

    void newStateSet()
    {
        set = kolu::makeMinimalGraphStateSet();
        set->setProperty(pipeline::key::SYSTEM, model.system.get());
        set->createZoneStorage(kolu::testing::sharedAllocator());
        set->setDiscreteStorage(discrete);
    }

    /** One query of the kind: goal is the winning predicate, avoid the losing one (empty: the
     * constant false). */
    bool run(int kind, const std::string& goal, const std::string& avoid, const Options& o = {})
    {
        const bool weak = weakKind(kind);
        bool all = o.backPropagateAll;
        FilterConfiguration registry;
        const int priority = o.priority;
        registry.setFactory(stage_name::KOLU_WAITING_LIST,
                            [priority](FilterConfiguration&) -> pipeline::Connectable* {
                                return kolu::makeWaitingList(priority);
                            });
        registry.setFactory(stage_name::KOLU_AUNTIL_BACKWARD, [all](FilterConfiguration&) -> pipeline::Connectable* {
            return kolu::makeBackPropagationFilter(true, all);
        });
        registry.setFactory(stage_name::KOLU_AWEAK_BACKWARD, [all](FilterConfiguration&) -> pipeline::Connectable* {
            return kolu::makeBackPropagationFilter(all, true);
        });
        std::unique_ptr<TopStage> top(kolu::makeGameTopStage(kind, registry, *set));
        if (!top)
            throw std::logic_error("no top stage");
        StopSink sink(top.get());
        top->connect(&sink);

        std::shared_ptr<Expression> win = goal.empty() ? never : model.predicate(goal);
        std::shared_ptr<Expression> lose = avoid.empty() ? never : model.predicate(avoid);
        ExtrapolationInfo bounds;
        win->accept(bounds);
        lose->accept(bounds);
        PropertyRecord record;
        record.kind = kind;
        auto job = std::make_shared<StoppingJob>(std::move(record));
        job->addArgument(QOVA::expression_t(), lose);
        job->addArgument(QOVA::expression_t(), win);
        job->stopAt = o.stopAtTick;
        job->stage = top.get();

        int32_t defaultSearch = weak ? 1 : 0;
        bool silent = o.silent;
        bool force = o.forceExploreAll;
        uint8_t forwardOrder = o.forwardOrder;
        uint8_t backwardOrder = o.backwardOrder;
        top->setProperty(pipeline::key::SYSTEM, model.system.get());
        top->setProperty(pipeline::key::JOB, job.get());
        top->setProperty(pipeline::key::EXPRESSION_INFO, &bounds);
        top->setProperty(kolu::key::DEFAULTSEARCH, &defaultSearch);
        top->setProperty(kolu::key::FORWARDSEARCH, &forwardOrder);
        top->setProperty(kolu::key::BACKWARDSEARCH, &backwardOrder);
        top->setProperty(pipeline::key::SILENT, &silent);
        top->setProperty(kolu::key::BACKPROPAGATEALL, &all);
        top->setProperty(kolu::key::FORCE_EXPLORE_ALL, &force);
        if (o.strategy != nullptr)
            top->setProperty(kolu::key::STORESTRATEGY, o.strategy);
        if (o.stopBeforePut)
            top->setProperty(pipeline::key::STOP, const_cast<char*>(stopMessage));
        top->prepare();

        SymbolicState* initial = model.system->initialSymbolicState();
        bool verdict = false;
        try {
            verdict = top->put(initial);
        } catch (...) {
            initial->release();
            if (o.finishAfterThrow)
                top->finish();
            signals = sink.signals;
            throw;
        }
        initial->release();
        waitingAfterPut = static_cast<int64_t>(waitingSize(*top));
        top->finish();
        signals = sink.signals;
        ticks = job->ticks;
        return verdict;
    }

    /** Records that a waiting key or a dropped record still refers to. */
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

    /** The interned transition of P's first edge from one location to another. */
    Transition edge(const std::string& from, const std::string& to) const
    {
        for (size_t i = 0; i < model.system->processCount(); ++i)
            for (const auto& e : model.system->processAt(i)->edges)
                if (e->source->name == from && e->target->name == to) {
                    Edge* edges[2] = {e.get(), nullptr};
                    return Transition::intern(edges);
                }
        throw std::logic_error("no edge " + from + " -> " + to);
    }

    GameModel model;
    std::shared_ptr<Expression> never;
    std::shared_ptr<storage::DiscreteStorage> discrete;
    std::shared_ptr<KoluStateSet> set;
    int signals = 0;           ///< decisions the stop sink received in the last run
    int64_t waitingAfterPut = -1;  ///< keys left in the waiting list when put returned
    uint64_t ticks = 0;

private:
    static size_t waitingSize(TopStage& top)
    {
        if (auto* filter = dynamic_cast<KoluFilter*>(&top))
            return filter->getWaitingList()->size();
        if (auto* testing = dynamic_cast<KoluTestingFilter*>(&top))
            return testing->getInner().getWaitingList()->size();
        return 0;
    }
};

std::string koluReplace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Case
{
    std::string name;
    std::string model;
    int kind;
    std::string goal;
    std::string avoid;
    bool expected;
};

/** The verdict under every priority, with one and with both sides propagated, on a new state
 * set and again over the reused one (next priority, depth-first orders); the stop sink hears
 * of exactly the won games. */
void expectVerdictEverywhere(const Case& c)
{
    SCOPED_TRACE(c.name);
    KoluFilterGame game(c.model);
    for (bool all : {false, true})
        for (int priority = 0; priority <= 4; ++priority) {
            const std::string where = "priority " + std::to_string(priority) + (all ? ", both sides" : "");
            game.newStateSet();
            Options o;
            o.priority = priority;
            o.backPropagateAll = all;
            EXPECT_EQ(game.run(c.kind, c.goal, c.avoid, o), c.expected) << where;
            EXPECT_EQ(game.signals, c.expected ? 1 : 0) << where;
            o.priority = (priority + 1) % 5;
            o.forwardOrder = 1;
            o.backwardOrder = 1;
            EXPECT_EQ(game.run(c.kind, c.goal, c.avoid, o), c.expected) << "reused, " << where;
            EXPECT_EQ(game.heldRecords(), 0) << where;
            EXPECT_EQ(game.set->droppedCount, 0u) << where;
        }
}

// ---------------------------------------------------------------- the games

// The controller must reach Goal (x >= A) before the environment's edge to Bad (x >= C) opens;
// the invariant x <= 10 ends the waiting.
const char* const koluDeadline = R"(
clock x;
process P() {
  state L { x <= 10 }, Goal, Bad;
  init L;
  trans L -> Goal { guard x >= @A; }, L -u-> Bad { guard x >= @C; };
}
system P;
)";

std::string deadlineModel(int a, int c)
{
    return koluReplace(koluReplace(koluDeadline, "@A", std::to_string(a)), "@C", std::to_string(c));
}

// A must be left by x = 3: the controller to G from x = 1, the environment to B from x = E;
// from B the controller reaches G at any time.
const char* const untilGame = R"(
clock x;
process P() {
  state A { x <= 3 }, B, G;
  init A;
  trans A -> G { guard x >= 1; }, A -u-> B { guard x >= @E; }, B -> G { };
}
system P;
)";

// Only the environment can move, whenever it likes from x = 1 on (no invariant).
const char* const idleGame = R"(
clock x;
process P() {
  state A, G;
  init A;
  trans A -u-> G { guard x >= 1; };
}
system P;
)";

// The environment starts a job (Idle -> Busy, forced by x = 4); the controller must finish it
// (x >= 1) before the environment's crash edge opens (x >= E); Busy lasts at most 2.
const char* const koluBreakable = R"(
clock x;
process P() {
  state Idle { x <= 4 }, Busy { x <= 2 }, Crash;
  init Idle;
  trans Idle -u-> Busy { guard x >= 1; assign x = 0; },
        Busy -> Idle { guard x >= 1; assign x = 0; },
        Busy -u-> Crash { guard x >= @E; };
}
system P;
)";

// A loop A -> B -> A, each left at x in [1, 2] (x reset): A by the controller, B by the
// environment (forced by B's invariant). The environment may escape from A to the dead end C
// from x = E and from B to Bad from x = F.
const char* const buchiLoop = R"(
clock x;
process P() {
  state A { x <= 2 }, B { x <= 2 }, C, Bad;
  init A;
  trans A -> B { guard x >= 1; assign x = 0; },
        B -u-> A { guard x >= 1; assign x = 0; },
        A -u-> C { guard x >= @E; },
        B -u-> Bad { guard x >= @F; };
}
system P;
)";

std::string buchiModel(int e, int f)
{
    return koluReplace(koluReplace(buchiLoop, "@E", std::to_string(e)), "@F", std::to_string(f));
}

TEST(KoluFilter, ReachabilityAndUntilObjectives)
{
    const std::vector<Case> cases = {
        // Goal opens at 2, the environment's edge at 5: take Goal at 2.
        {"deadline 2/5", deadlineModel(2, 5), 14, "P.Goal", "", true},
        // The environment's window opens first (2 < 5): it leaves for Bad at 2, a dead end.
        {"deadline 5/2", deadlineModel(5, 2), 14, "P.Goal", "", false},
        // Both at 3: the environment may move first at that instant.
        {"deadline 3/3", deadlineModel(3, 3), 14, "P.Goal", "P.Bad", false},
        // The initial state is a goal.
        {"initial goal", deadlineModel(5, 2), 14, "P.L", "", true},
        // A<> G with the environment's edge from 0: from B the controller still reaches G.
        {"reachability after B", koluReplace(untilGame, "@E", "0"), 14, "P.G", "", true},
        // A[!B U G], environment from 2: the controller takes G at 1 first.
        {"until, controller first", koluReplace(untilGame, "@E", "2"), 15, "P.G", "P.B", true},
        // A[!B U G], environment from 0: it moves to B before the controller's window at 1.
        {"until, environment first", koluReplace(untilGame, "@E", "0"), 15, "P.G", "P.B", false},
        // A[true U G] where only the environment can reach G and nothing forces it: lost.
        {"until, unforced", idleGame, 15, "P.G", "", false},
    };
    for (const Case& c : cases)
        expectVerdictEverywhere(c);
}

TEST(KoluFilter, SafetyAndWeakUntilObjectives)
{
    const std::vector<Case> cases = {
        // A[] !Crash, crash from 2: the controller leaves Busy at 1 every time.
        {"safety, crash from 2", koluReplace(koluBreakable, "@E", "2"), 16, "", "P.Crash", true},
        // Crash from 3: never enabled under Busy's x <= 2.
        {"safety, crash from 3", koluReplace(koluBreakable, "@E", "3"), 16, "", "P.Crash", true},
        // Crash from 1 and the controller's exit from 1: the environment moves first.
        {"safety, crash from 1", koluReplace(koluBreakable, "@E", "1"), 16, "", "P.Crash", false},
        // A[!B W G], environment from 2: the controller takes G at 1.
        {"weak until, controller first", koluReplace(untilGame, "@E", "2"), 17, "P.G", "P.B", true},
        // A[!B W G], environment from 0: B at once.
        {"weak until, environment first", koluReplace(untilGame, "@E", "0"), 17, "P.G", "P.B", false},
        // A[true W G] where G may never come: staying in A for ever keeps p, unlike until.
        {"weak until, unforced", idleGame, 17, "P.G", "", true},
    };
    for (const Case& c : cases)
        expectVerdictEverywhere(c);
}

TEST(KoluBuchiFilter, LoopsForcedAndEscapable)
{
    const std::vector<Case> cases = {
        // Escapes never enabled (E, F = 3 beyond the invariants x <= 2): the controller leaves A
        // for B, the environment must return to A by x = 2: A infinitely often.
        {"forced loop", buchiModel(3, 3), 18, "P.A", "", true},
        // The environment may leave A for the dead end C from 0: A is then never seen again.
        {"environment escapes to C", buchiModel(0, 3), 18, "P.A", "", false},
        // From B the environment may go to the dead end Bad at x = 1, before it must return.
        {"environment escapes to Bad", buchiModel(3, 1), 18, "P.A", "", false},
        // A is seen once and left for ever: reached, but not infinitely often.
        {"goal seen once",
         "clock x;\nprocess P() { state A { x <= 2 }, B; init A;\n"
         "  trans A -> B { guard x >= 1; }; }\nsystem P;\n",
         18, "P.A", "", false},
        // The controller chooses between the loop and the dead end C: it keeps looping.
        {"controller keeps looping",
         "clock x;\nprocess P() { state A { x <= 2 }, B { x <= 2 }, C; init A;\n"
         "  trans A -> B { guard x >= 1; assign x = 0; }, B -u-> A { guard x >= 1; assign x = 0; },\n"
         "        A -> C { guard x >= 1; }; }\nsystem P;\n",
         18, "P.A", "", true},
        // Idle loops (no update) on a goal B entered with x = 0. Under B's invariant x <= 2 time
        // stops at x = 2: the controller's loop would hold the play there at its will and meets
        // B no more (lost); the environment's loop is all that is left there, and a play the
        // environment holds at one moment in B is in B at every step (won). Without the
        // invariant the goal holds for ever as time passes, also beside the environment's loop
        // from x >= 2 (won), but not beside its escape to the dead end Bad (lost).
        {"the controller's idle loop in a bounded goal",
         "clock x;\nprocess P() { state A, B { x <= 2 }; init A;\n"
         "  trans A -> B { assign x = 0; }, B -> B { }; }\nsystem P;\n",
         18, "P.B", "", false},
        {"the environment's idle loop in a bounded goal",
         "clock x;\nprocess P() { state A, B { x <= 2 }; init A;\n"
         "  trans A -> B { assign x = 0; }, B -u-> B { }; }\nsystem P;\n",
         18, "P.B", "", true},
        {"the environment's idle loop in a goal held for ever",
         "clock x;\nprocess P() { state A, B; init A;\n"
         "  trans A -> B { assign x = 0; }, B -u-> B { guard x >= 2; }; }\nsystem P;\n",
         18, "P.B", "", true},
        {"the environment's idle loop beside its escape",
         "clock x;\nprocess P() { state A, B, Bad; init A;\n"
         "  trans A -> B { assign x = 0; }, B -u-> B { guard x >= 2; }, B -u-> Bad { guard x >= 1; }; }\n"
         "system P;\n",
         18, "P.B", "", false},
        // A[] (!Bad && A<> A): the forced loop never meets Bad.
        {"safe forced loop", buchiModel(3, 3), 19, "P.A", "P.Bad", true},
        // The same with the escape to Bad from x = 1 in B.
        {"unsafe loop", buchiModel(3, 1), 19, "P.A", "P.Bad", false},
    };
    for (const Case& c : cases)
        expectVerdictEverywhere(c);
}

TEST(KoluTestingFilter, CooperativeQueries)
{
    const std::vector<Case> cases = {
        // Won alone already (Goal at 2, the environment from 5).
        {"won alone", deadlineModel(2, 5), 20, "P.Goal", "P.Bad", true},
        // Alone the environment leaves for Bad at 2; if it helps, it waits until the controller
        // takes Goal at 5.
        {"won cooperatively", deadlineModel(5, 2), 20, "P.Goal", "P.Bad", true},
        // The same with nothing to avoid: a reachable goal and no avoid state decide at once.
        {"won cooperatively, nothing to avoid", deadlineModel(5, 2), 20, "P.Goal", "", true},
        // Goal never opens (x >= 11 under x <= 10): no goal state is reachable at all.
        {"goal unreachable", deadlineModel(11, 2), 20, "P.Goal", "P.Bad", false},
        // Goal opens at 5, L is to be avoided from 4: helping cannot get past 4.
        {"goal behind an avoided zone", deadlineModel(5, 11), 20, "P.Goal", "P.L && x >= 4", false},
        // The goal lies behind Bad only: it is never even seen.
        {"goal behind the avoid state",
         "clock x;\nprocess P() { state L { x <= 3 }, Bad, Goal; init L;\n"
         "  trans L -u-> Bad { guard x >= 1; }, Bad -> Goal { }; }\nsystem P;\n",
         20, "P.Goal", "P.Bad", false},
        // The environment may only help: G comes when it takes its edge.
        {"unforced environment helps", idleGame, 21, "P.G", "", true},
        // E<> control: A[] !Crash, crash from 0: alone lost, but the environment need not crash.
        {"safety won cooperatively", koluReplace(koluBreakable, "@E", "0"), 22, "", "P.Crash", true},
        // Busy's only exit is the crash, forced by Busy's invariant; Busy is forced too.
        {"safety lost cooperatively",
         "clock x;\nprocess P() { state Idle { x <= 4 }, Busy { x <= 2 }, Crash; init Idle;\n"
         "  trans Idle -u-> Busy { guard x >= 1; assign x = 0; }, Busy -u-> Crash { guard x >= 1; }; }\n"
         "system P;\n",
         22, "", "P.Crash", false},
        // E<> control: A[!B W G], environment from 0: alone lost, helped the controller takes G.
        {"weak until won cooperatively", koluReplace(untilGame, "@E", "0"), 23, "P.G", "P.B", true},
    };
    for (const Case& c : cases)
        expectVerdictEverywhere(c);
}

TEST(KoluFilter, FactoriesMakeTheStageOfTheKind)
{
    KoluFilterGame game(deadlineModel(2, 5));
    FilterConfiguration registry;
    struct Expect
    {
        int kind;
        bool filter, buchi, testing, weak;
    };
    for (const Expect e : {Expect{14, true, false, false, false}, Expect{15, true, false, false, false},
                           Expect{16, true, false, false, true}, Expect{17, true, false, false, true},
                           Expect{18, true, true, false, false}, Expect{19, true, true, false, false},
                           Expect{20, false, false, true, false}, Expect{21, false, false, true, false},
                           Expect{22, false, false, true, true}, Expect{23, false, false, true, true}}) {
        SCOPED_TRACE(e.kind);
        std::unique_ptr<TopStage> top(kolu::makeGameTopStage(e.kind, registry, *game.set));
        ASSERT_NE(top, nullptr);
        auto* filter = dynamic_cast<KoluFilter*>(top.get());
        auto* testing = dynamic_cast<KoluTestingFilter*>(top.get());
        EXPECT_EQ(filter != nullptr, e.filter);
        EXPECT_EQ(dynamic_cast<KoluBuchiFilter*>(top.get()) != nullptr, e.buchi);
        ASSERT_EQ(testing != nullptr, e.testing);
        KoluFilter& inner = testing != nullptr ? testing->getInner() : *filter;
        EXPECT_EQ(inner.isWeakObjective(), e.weak);
        // Default propagation: the side of the objective.
        EXPECT_EQ(inner.getPropagateWinning(), !e.weak);
        EXPECT_EQ(inner.getPropagateLosing(), e.weak);
    }
    for (int kind : {0, 13, 24, 38})
        EXPECT_EQ(kolu::makeGameTopStage(kind, registry, *game.set), nullptr) << kind;

    // A state set that no shared pointer holds is refused.
    auto loose = std::make_unique<kolu::KoluStorageStateSet>(true);
    EXPECT_THROW(kolu::makeUntilFilter(registry, *loose), std::bad_weak_ptr);
    EXPECT_THROW(kolu::makeGameTopStage(20, registry, *loose), std::bad_weak_ptr);
}

TEST(KoluFilter, BackPropagateAllSetsBothSides)
{
    KoluFilterGame game(deadlineModel(2, 5));
    FilterConfiguration registry;
    for (bool weak : {false, true}) {
        std::unique_ptr<KoluFilter> top(weak ? kolu::makeWeakUntilFilter(registry, *game.set)
                                             : kolu::makeUntilFilter(registry, *game.set));
        bool value = true;
        top->setProperty(kolu::key::BACKPROPAGATEALL, &value);
        EXPECT_TRUE(top->getPropagateWinning());
        EXPECT_TRUE(top->getPropagateLosing());
        value = false;
        top->setProperty(kolu::key::BACKPROPAGATEALL, &value);
        EXPECT_EQ(top->getPropagateWinning(), !weak);
        EXPECT_EQ(top->getPropagateLosing(), weak);
    }
}

// ---------------------------------------------------------------- strategies

TEST(KoluFilter, StrategyRulesOfWonAndLostReachabilityGames)
{
    for (int priority = 0; priority <= 4; ++priority) {
        SCOPED_TRACE(priority);
        {
            // Won (Goal from 2, Bad from 5): the controller's rules take L -> Goal in [2, 5)
            // (and wait before 2); the counter rules are dropped.
            KoluFilterGame game(deadlineModel(2, 5));
            KoluRecordingStrategy strategy(game.set, *game.model.system);
            Options o;
            o.priority = priority;
            o.strategy = &strategy;
            EXPECT_TRUE(game.run(14, "P.Goal", "P.Bad", o));
            const uintptr_t take = kolu::actionKey(game.edge("L", "Goal"));
            EXPECT_TRUE(strategy.allows(1, take, 2));
            EXPECT_TRUE(strategy.allows(1, take, 4.5));
            EXPECT_FALSE(strategy.allows(1, take, 1));
            EXPECT_FALSE(strategy.allows(1, take, 6));
            EXPECT_TRUE(strategy.rules[0].empty());
            EXPECT_NE(strategy.getWinPredicate(), nullptr);
            EXPECT_FALSE(strategy.isSafetyObjective());
        }
        {
            // Lost (Goal from 5, Bad from 2): no controller rules; the counter rules hold the
            // environment's move to Bad from 2 on.
            KoluFilterGame game(deadlineModel(5, 2));
            KoluRecordingStrategy strategy(game.set, *game.model.system);
            Options o;
            o.priority = priority;
            o.strategy = &strategy;
            EXPECT_FALSE(game.run(14, "P.Goal", "P.Bad", o));
            const uintptr_t escape = kolu::actionKey(game.edge("L", "Bad"));
            EXPECT_TRUE(strategy.rules[1].empty());
            EXPECT_TRUE(strategy.allows(0, escape, 3));
            EXPECT_FALSE(strategy.allows(0, escape, 1));
        }
    }
}

TEST(KoluFilter, StrategyOfSafetyGames)
{
    for (int priority = 0; priority <= 4; ++priority) {
        SCOPED_TRACE(priority);
        {
            // Held (crash from 2): the controller's rules leave Busy in [1, 2); no counter rules.
            KoluFilterGame game(koluReplace(koluBreakable, "@E", "2"));
            KoluRecordingStrategy strategy(game.set, *game.model.system);
            Options o;
            o.priority = priority;
            o.strategy = &strategy;
            EXPECT_TRUE(game.run(16, "", "P.Crash", o));
            const uintptr_t finish = kolu::actionKey(game.edge("Busy", "Idle"));
            EXPECT_TRUE(strategy.allows(1, finish, 1.5));
            EXPECT_TRUE(strategy.rules[0].empty());
            EXPECT_TRUE(strategy.isSafetyObjective());
        }
        {
            // Broken (crash from 1): the controller's rules are dropped.
            KoluFilterGame game(koluReplace(koluBreakable, "@E", "1"));
            KoluRecordingStrategy strategy(game.set, *game.model.system);
            Options o;
            o.priority = priority;
            o.strategy = &strategy;
            EXPECT_FALSE(game.run(16, "", "P.Crash", o));
            EXPECT_TRUE(strategy.rules[1].empty());
        }
    }
}

TEST(KoluTestingFilter, StrategyTablesSwappedOnlyForTheCooperativePhase)
{
    {
        // Won alone: no cooperative phase, no swap.
        KoluFilterGame game(deadlineModel(2, 5));
        KoluRecordingStrategy strategy(game.set, *game.model.system);
        Options o;
        o.strategy = &strategy;
        EXPECT_TRUE(game.run(20, "P.Goal", "P.Bad", o));
        EXPECT_EQ(strategy.swaps, 0);
        EXPECT_FALSE(strategy.isSwapped());
    }
    {
        // Lost alone, won cooperatively: the tables are swapped once; the cooperative rules take
        // Goal from 5.
        KoluFilterGame game(deadlineModel(5, 2));
        KoluRecordingStrategy strategy(game.set, *game.model.system);
        Options o;
        o.strategy = &strategy;
        EXPECT_TRUE(game.run(20, "P.Goal", "P.Bad", o));
        EXPECT_EQ(strategy.swaps, 1);
        EXPECT_TRUE(strategy.allows(1, kolu::actionKey(game.edge("L", "Goal")), 6));
    }
    {
        // Lost even cooperatively: Goal opens at 5, but L is to be avoided from 4 on (the
        // environment's edge never opens). The goal was seen, so the cooperative phase runs;
        // the counter rules then keep L's waiting below 4.
        KoluFilterGame game(deadlineModel(5, 11));
        KoluRecordingStrategy strategy(game.set, *game.model.system);
        Options o;
        o.strategy = &strategy;
        EXPECT_FALSE(game.run(20, "P.Goal", "P.L && x >= 4", o));
        EXPECT_EQ(strategy.swaps, 1);
        EXPECT_TRUE(strategy.allows(0, 0, 2));
    }
    {
        // Safety won cooperatively (crash from 0, but the environment need not crash): one swap;
        // the cooperative rules let the controller finish the job in Busy from 1 on.
        KoluFilterGame game(koluReplace(koluBreakable, "@E", "0"));
        KoluRecordingStrategy strategy(game.set, *game.model.system);
        Options o;
        o.strategy = &strategy;
        EXPECT_TRUE(game.run(22, "", "P.Crash", o));
        EXPECT_EQ(strategy.swaps, 1);
        EXPECT_TRUE(strategy.allows(1, kolu::actionKey(game.edge("Busy", "Idle")), 1.5));
        EXPECT_FALSE(strategy.allows(1, kolu::actionKey(game.edge("Busy", "Crash")), 1.5));
    }
}

// ---------------------------------------------------------------- stop

TEST(KoluFilter, StopEndsTheSearch)
{
    // The safety game held (crash from 2) is explored completely when not stopped.
    KoluFilterGame game(koluReplace(koluBreakable, "@E", "2"));
    EXPECT_TRUE(game.run(16, "", "P.Crash"));
    const int32_t complete = game.set->getSize();
    ASSERT_GT(complete, 2);

    // Stopped at the first key: nothing beyond the initial state is stored; the answer is false
    // and no decision is signalled.
    for (int kind : {14, 16, 18, 20, 22}) {
        SCOPED_TRACE(kind);
        game.newStateSet();
        Options o;
        o.silent = false;
        o.stopAtTick = 1;
        EXPECT_FALSE(game.run(kind, kind == 16 || kind == 22 ? "" : "P.Busy", "P.Crash", o));
        EXPECT_EQ(game.signals, 0);
        EXPECT_LT(game.set->getSize(), complete);
        EXPECT_EQ(game.heldRecords(), 0);
    }

    // Stopped before put: a won game answers false and keeps no controller rules.
    KoluFilterGame won(deadlineModel(2, 5));
    KoluRecordingStrategy strategy(won.set, *won.model.system);
    Options o;
    o.stopBeforePut = true;
    o.strategy = &strategy;
    EXPECT_FALSE(won.run(14, "P.Goal", "", o));
    EXPECT_EQ(won.signals, 0);
    EXPECT_TRUE(strategy.rules[1].empty());
}

TEST(KoluFilter, ProgressTicksOncePerKeyWhenNotSilent)
{
    KoluFilterGame game(koluReplace(koluBreakable, "@E", "2"));
    Options o;
    o.silent = false;
    EXPECT_TRUE(game.run(16, "", "P.Crash", o));
    EXPECT_GT(game.ticks, 0u);
    game.newStateSet();
    o.silent = true;
    EXPECT_TRUE(game.run(16, "", "P.Crash", o));
    EXPECT_EQ(game.ticks, 0u);
}

TEST(KoluFilter, WeakObjectiveDecidedEarlyPropagatesTheRestBeforeSignalling)
{
    // A[!D W G] with both sides propagated. The controller takes G at 2; the environment may
    // take A -> B in [1, 2], and from B the controller reaches G at once: the initial state is
    // winning, and with some orders it is known so while backward keys of B or C still wait.
    // The stop that the decision brings back (through the stop sink) must not cut the
    // propagation that the strategy is read from: the waiting list is empty when put returns.
    const std::string model = R"(
clock x;
process P() {
  state A { x <= 2 }, B { x <= 5 }, C { x <= 5 }, D, G;
  init A;
  trans A -> G { guard x >= 2; }, A -u-> B { guard x >= 1; assign x = 0; },
        B -> C { guard x >= 1; assign x = 0; }, C -u-> D { guard x >= 1; }, B -> G { };
}
system P;
)";
    for (int priority = 0; priority <= 4; ++priority)
        for (int orders = 0; orders < 4; ++orders) {
            SCOPED_TRACE("priority " + std::to_string(priority) + ", orders " + std::to_string(orders));
            KoluFilterGame game(model);
            KoluRecordingStrategy strategy(game.set, *game.model.system);
            Options o;
            o.priority = priority;
            o.forwardOrder = orders & 1;
            o.backwardOrder = orders >> 1;
            o.backPropagateAll = true;
            o.strategy = &strategy;
            EXPECT_TRUE(game.run(17, "P.G", "P.D", o));
            EXPECT_EQ(game.signals, 1);
            EXPECT_EQ(game.waitingAfterPut, 0);
        }
}

// ---------------------------------------------------------------- failures

TEST(KoluFilter, StopWatchesAreRefused)
{
    KoluFilterGame game("clock x;\nprocess P() { state A { x' == 0 }, G; init A;\n"
              "  trans A -> G { guard x >= 1; }; }\nsystem P;\n");
    try {
        game.run(14, "P.G", "");
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "KOLU does not support stop-watches");
    }
    EXPECT_EQ(game.heldRecords(), 0);
}

// The environment may move from A to B at x = 2, where its self-loop puts n out of its range:
// exploring B's successors throws.
const char* const failingUpdate = R"(
clock x;
int[0,3] n;
process P() {
  state A { x <= 2 }, B, G;
  init A;
  trans A -> G { guard x >= 1; }, A -u-> B { guard x >= 2; }, B -u-> B { assign n = n + 5; };
}
system P;
)";

TEST(KoluFilter, SearchThatThrowsLeavesTheStateSetReusable)
{
    // The caller deletes the stage without finishing it: put must have given every key back
    // and (Büchi) withdrawn the counters, which die with the stage; otherwise the records stay
    // referenced and the state set later erases from freed counters (caught under ASan).
    for (int kind : {18, 14, 16, 20}) {
        for (int priority = 0; priority <= 4; ++priority) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", priority " + std::to_string(priority));
            KoluFilterGame game(failingUpdate);
            Options o;
            o.priority = priority;
            o.forceExploreAll = true;  // G is expanded whatever the verdict
            o.finishAfterThrow = false;
            EXPECT_THROW(game.run(kind, kind == 16 ? "" : "P.G", "", o),
                         CannotEvaluateExpression);
            EXPECT_EQ(game.set->droppedCount, 0u);
            EXPECT_EQ(game.heldRecords(), 0);
            EXPECT_GT(game.set->getSize(), 0);
            // A second search on the same state set: A<> A holds at once (the initial state is a
            // goal), and stops before G is expanded again.
            Options second;
            second.priority = priority;
            EXPECT_TRUE(game.run(14, "P.A", "", second));
            EXPECT_EQ(game.heldRecords(), 0);
            EXPECT_EQ(game.set->droppedCount, 0u);
        }
    }
}

TEST(KoluFilter, SameVerdictAfterForcedExploration)
{
    // Forcing the exploration of everything changes the work, not the verdict.
    const std::vector<Case> cases = {
        {"deadline 2/5", deadlineModel(2, 5), 14, "P.Goal", "P.Bad", true},
        {"deadline 5/2", deadlineModel(5, 2), 14, "P.Goal", "P.Bad", false},
        {"safety held", koluReplace(koluBreakable, "@E", "2"), 16, "", "P.Crash", true},
        {"safety broken", koluReplace(koluBreakable, "@E", "1"), 16, "", "P.Crash", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int priority = 0; priority <= 4; ++priority) {
            KoluFilterGame game(c.model);
            Options o;
            o.priority = priority;
            o.forceExploreAll = true;
            EXPECT_EQ(game.run(c.kind, c.goal, c.avoid, o), c.expected) << priority;
        }
    }
}

// The federation (0) and decision-diagram (1) strategies filled by a won and a lost game
// (deadline game: Goal from 2, Bad from 5, respectively Goal from 5, Bad from 2).
TEST(KoluFilter, RealStrategiesHoldTheRulesOfTheVerdict)
{
    for (uint8_t store : {0, 1}) {
        SCOPED_TRACE(int(store));
        for (bool won : {true, false}) {
            KoluFilterGame game(won ? deadlineModel(2, 5) : deadlineModel(5, 2));
            std::shared_ptr<kolu::Strategy> strategy =
                kolu::Strategy::create(store, false, game.set, *game.model.system, 0, false);
            Options o;
            o.strategy = strategy.get();
            EXPECT_EQ(game.run(14, "P.Goal", "P.Bad", o), won);
            strategy->setWinning(won);
            std::ostringstream out;
            strategy->print(out);
            const std::string text = out.str();
            if (won) {
                // The goal edge from 2 until the environment's edge opens at 5; no counter rules.
                EXPECT_NE(text.find("When you are in (2<=x && x<5), take transition P.L->P.Goal"), std::string::npos)
                    << text;
                EXPECT_EQ(text.find("P.L->P.Bad"), std::string::npos) << text;
            } else {
                // The environment leaves for Bad anywhere in [2, 10]; no controller rules.
                EXPECT_NE(text.find("When you are in (2<=x && x<=10), take transition P.L->P.Bad"),
                          std::string::npos)
                    << text;
                EXPECT_EQ(text.find("P.L->P.Goal"), std::string::npos) << text;
            }
        }
    }
}

} // namespace
