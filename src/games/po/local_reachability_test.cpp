// The local exploration of one observation set, with a recording stage in the
// set builder's place: which successors stay inside the set's observation and
// which leave it, the flush at the end and its answer, and the local store
// emptied after every put. Also the mask check of the fork.

#include "games/po/local_reachability.h"

#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/po_test_util.h"
#include "games/po/pw_list.h"
#include "games/po/state_storage.h"
#include "model/analysis/extrapolation_info.h"
#include "model/network/location.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/checker/model_checker.h"
#include "verifier/filter_configuration.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using kolu::potest::Model;
using kolu::potest::xmlModel;

/** Stands for the set builder: records every successor (location name, mask, whether it is a
 * withdraw request) and the flushes; answers `answer` to the flush. */
class ReachabilityRecorder : public pipeline::Sink<kolu::POSuccessor>
{
public:
    struct Item
    {
        std::string location;
        int32_t mask;
        bool withdraw;  ///< a report: a withdraw request or a forced-choice report
    };

    bool put(kolu::POSuccessor* successor) override
    {
        if (successor == nullptr) {
            ++flushes;
            played.clear();
            return answer;
        }
        EXPECT_EQ(flushes, 0) << "a successor after the flush";
        if (!successor->actions.empty() && successor->actions.front() == kolu::action::PLAYED) {
            // The actions played in the set, without a state: the last report before the flush.
            EXPECT_EQ(successor->state, nullptr);
            played.assign(successor->actions.begin() + 1, successor->actions.end());
            return true;
        }
        EXPECT_TRUE(played.empty()) << "a successor after the played actions";
        if (successor->state == nullptr) {
            // The choices that may loop in the set, reported as forced without a state.
            EXPECT_FALSE(successor->actions.empty());
            EXPECT_EQ(successor->actions.front(), kolu::action::FORCED);
            loops.push_back(successor->actions);
            return true;
        }
        const SymbolicState& s = *successor->state;
        // Withdraw requests and forced-choice reports are reports, not successors.
        const bool report = kolu::actions::isWithdraw(successor->actions) ||
                            (!successor->actions.empty() && successor->actions.front() == kolu::action::FORCED);
        items.push_back({s.getLocation(0)->name, s.tag, report});
        successor->state->release();
        return true;
    }

    std::vector<Item> items;
    std::vector<kolu::ActionList> loops;  ///< forced-choice reports without a state
    std::vector<int32_t> played;
    int flushes = 0;
    bool answer = true;
};

/** A local stage over a graph whose initial set holds the model's initial state. */
struct Fixture
{
    Fixture(const std::string& xml, const std::vector<std::string>& predicates, bool safety)
        : model(xml), graph(std::make_shared<kolu::POKoluSetGraph>()),
          storage(std::make_shared<kolu::POKoluStateStorage>())
    {
        PropertyRecord record;
        record.kind = safety ? 32 : 30;
        job = std::make_shared<BasicJob>(std::move(record));
        for (const std::string& p : predicates) {
            auto e = model.predicate(p);
            e->accept(bounds);
            job->addArgument(QOVA::expression_t(), e);
        }
        storage->setAllocator(kolu::testing::sharedAllocator());
        storage->setProperty(pipeline::key::SYSTEM, model.system.get());
        graph->setProperty(kolu::key::POSTATESTORAGE, storage.get());

        local = std::make_unique<kolu::POLocalReachabilityFilter>(registry, safety);
        local->setProperty(pipeline::key::SYSTEM, model.system.get());
        local->setProperty(pipeline::key::JOB, job.get());
        local->setProperty(pipeline::key::EXPRESSION_INFO, &bounds);
        local->setProperty(kolu::key::POSTATESTORAGE, storage.get());
        local->setProperty(kolu::key::POSETGRAPH, graph.get());
        local->connect(&recorder);
        local->prepare();

        SymbolicState* initial = model.system->initialSymbolicState();
        EXPECT_TRUE(local->checkInitial(*initial));
        set = graph->makeInitialSet(*initial);
        initial->release();
    }
    ~Fixture() { local->finish(); }

    bool explore()
    {
        kolu::setkey_t key{set, kolu::PO_FORWARD};
        return local->put(&key);
    }

    Model model;
    FilterConfiguration registry;
    ExtrapolationInfo bounds;
    std::shared_ptr<BasicJob> job;
    std::shared_ptr<kolu::POKoluSetGraph> graph;
    std::shared_ptr<kolu::POKoluStateStorage> storage;
    ReachabilityRecorder recorder;
    std::unique_ptr<kolu::POLocalReachabilityFilter> local;
    kolu::POSetNode* set = nullptr;
};

// Start (mask 0) moves under a to Mid, which the observation "P.Mid" sets apart
// (mask 1); Start also reaches Same under b, which keeps the mask, and from Same
// b again leads to Far ("P.Far", mask 2). Same cannot be told from Start, so the
// controller that chose b goes on with b there. Explored from {Start}: Mid and
// Far leave the set's observation and reach the builder; Start's and Same's own
// states stay inside (Same is explored, which is how Far is met at all).
std::string chainGame()
{
    return xmlModel("clock x;", {{"Start", "x <= 1"}, {"Mid", ""}, {"Same", "x <= 1"}, {"Far", ""}},
                    {{"Start", "Mid", "", "", true, "a"},
                     {"Start", "Same", "", "x = 0", true, "b"},
                     {"Same", "Far", "", "", true, "b"}});
}

TEST(POLocalReachability, SameMaskStaysLocalOtherMasksLeave)
{
    for (bool safety : {false, true}) {
        SCOPED_TRACE(safety ? "safety" : "reachability");
        Fixture f(chainGame(), {"P.Mid", "P.Far"}, safety);
        ASSERT_EQ(f.set->mask, 0);
        EXPECT_TRUE(f.explore());
        EXPECT_EQ(f.recorder.flushes, 1);
        std::map<std::string, int> reached;
        for (const ReachabilityRecorder::Item& item : f.recorder.items) {
            if (item.withdraw) {
                // A report (withdraw request, forced choices) leaves with the set's mask plus 1.
                EXPECT_EQ(item.mask, 1);
                continue;
            }
            EXPECT_NE(item.mask, 0) << item.location;
            ++reached[item.location];
            if (item.location == "Mid") {
                EXPECT_EQ(item.mask, 1);
            }
            if (item.location == "Far") {
                EXPECT_EQ(item.mask, 2);
            }
        }
        EXPECT_GT(reached["Mid"], 0);
        EXPECT_GT(reached["Far"], 0);
        EXPECT_EQ(reached.count("Start"), 0u);
        EXPECT_EQ(reached.count("Same"), 0u);
        // The local store and the queue are empty between two sets.
        EXPECT_EQ(f.local->localStore().size(), 0u);
        EXPECT_EQ(f.local->localQueue().size(), 0u);
    }
}

TEST(POLocalReachability, AnswerIsTheFlushAnswer)
{
    for (bool answer : {true, false}) {
        Fixture f(chainGame(), {"P.Mid", "P.Far"}, false);
        f.recorder.answer = answer;
        EXPECT_EQ(f.explore(), answer);
        EXPECT_EQ(f.recorder.flushes, 1);
    }
}

TEST(POLocalReachability, ExploringTheSameSetAgainGivesTheSameSuccessors)
{
    // Nothing of the first exploration is left in the local store to cover the second one.
    Fixture f(chainGame(), {"P.Mid", "P.Far"}, true);
    f.explore();
    const size_t first = f.recorder.items.size();
    ASSERT_GT(first, 0u);
    f.recorder.items.clear();
    f.recorder.flushes = 0;
    f.explore();
    EXPECT_EQ(f.recorder.items.size(), first);
    EXPECT_EQ(f.recorder.flushes, 1);
}

// Start (no invariant) with an uncontrollable edge to Goal (observed, mask 1) that the
// environment may take at any time but never must, and a controllable edge back to Start.
std::string loopGame(const std::string& guard, const std::string& assign)
{
    return xmlModel("clock x;", {{"Start", ""}, {"Goal", ""}},
                    {{"Start", "Start", guard, assign, true, "a"}, {"Start", "Goal", "", "", false, ""}});
}

// Edges all controllable on go between the named locations (the first edge's source is initial).
std::string goOnlyGame(const std::vector<std::pair<std::string, std::string>>& edges)
{
    std::vector<kolu::potest::Location> locations;
    std::vector<kolu::potest::Move> moves;
    auto add = [&locations](const std::string& name) {
        for (const auto& l : locations)
            if (l.name == name)
                return;
        locations.push_back({name, ""});
    };
    for (const auto& [from, to] : edges) {
        add(from);
        add(to);
        moves.push_back({from, to, "", "", true, "go"});
    }
    return xmlModel("clock x;", locations, moves);
}

TEST(POLocalReachability, ChoicesUnderWhichAPlayMayStayInTheSetAreReportedForced)
{
    // The set holds Start at x = 0; a has id 0, the unnamed edges id 1.
    // - "zeno": a is enabled at x = 0 only and leads back to Start at x = 0, the entry the set
    //   began with (which covers every choice): under a the controller may loop for ever at
    //   x = 0. Waiting leads to Start x > 0, from which only the environment moves: no cycle
    //   under the default choice, nor under the unnamed action (it follows the same links).
    //   The report names a alone.
    // - "reset": a from x >= 1 resets x: under a the controller waits up to x = 1 and comes
    //   back to Start x = 0, again and again: a alone again.
    // - the chain game: b leads on from Start to Same and from Same to Far, a to Mid; nothing
    //   leads back: no report.
    // - the diamond: Init -> A, Init -> B, A -> C, B -> C, C -> Goal, all on go (id 0); the
    //   paths under go meet again in C without a cycle, and go leads to Goal: no report. The
    //   long one has arms of three and one edges and two diamonds in a row.
    // Under safety staying in the set is no fault: no report at all.
    struct Case
    {
        const char* name;
        std::string xml;
        std::vector<std::string> predicates;
        std::vector<kolu::ActionList> loops;  ///< reachability
    };
    const std::vector<Case> cases = {
        {"zeno", loopGame("x <= 0", ""), {"P.Goal"}, {{kolu::action::FORCED, 0}}},
        {"reset", loopGame("x >= 1", "x = 0"), {"P.Goal"}, {{kolu::action::FORCED, 0}}},
        {"chain", chainGame(), {"P.Mid", "P.Far"}, {}},
        {"diamond", goOnlyGame({{"Init", "A"}, {"Init", "B"}, {"A", "C"}, {"B", "C"}, {"C", "Goal"}}), {"P.Goal"}, {}},
        {"long diamond",
         goOnlyGame({{"Init", "A1"}, {"A1", "A2"}, {"A2", "A3"}, {"A3", "C"}, {"Init", "B"}, {"B", "C"},
                      {"C", "D"}, {"C", "E"}, {"D", "F"}, {"E", "F"}, {"F", "Goal"}}),
         {"P.Goal"},
         {}},
    };
    for (const Case& c : cases) {
        for (bool safety : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (safety ? " safety" : " reachability"));
            Fixture f(c.xml, c.predicates, safety);
            f.explore();
            EXPECT_EQ(f.recorder.loops, safety ? std::vector<kolu::ActionList>{} : c.loops);
            EXPECT_EQ(f.local->localStore().linkCount(), 0u);  // cleared with the store
        }
    }
}

TEST(POPidCheck, AnswersWhetherTheStateKeepsTheMask)
{
    Model model(chainGame());
    SymbolicState* state = model.system->initialSymbolicState();
    kolu::POSuccessor successor{state, {}};
    kolu::POPidCheck check;
    EXPECT_FALSE(check.put(&successor));  // no mask to compare with yet
    int32_t mask = 5;
    check.setMask(&mask);
    state->tag = 5;
    EXPECT_TRUE(check.put(&successor));
    state->tag = 4;
    EXPECT_FALSE(check.put(&successor));
    mask = 4;  // the check follows the field it points at
    EXPECT_TRUE(check.put(&successor));
    state->release();
}

} // namespace
