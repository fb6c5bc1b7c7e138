// The re-check stage: which transient states it regenerates at each space
// level (loop heads set by hand), that the stored state itself follows, that
// regenerated states carry traces that lead to them through the trace store,
// and that its own list registers no statistics.

#include "verifier/stages/expansion_filter.h"

#include "base/data_allocator.h"
#include "base/errors.h"
#include "pipeline/lists/bit_state_passed_waiting_list.h"
#include "pipeline/lists/ch_passed_waiting_list.h"
#include "pipeline/lists/css_passed_list.h"
#include "pipeline/lists/passed_list.h"
#include "pipeline/lists/sweep_line_list.h"
#include "pipeline/store/passed_waiting_list.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/store/css.h"
#include "pipeline/statistics.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/list_factories.h"
#include "verifier/stages/reach_test_util.h"
#include "verifier/trace_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <typeinfo>

namespace {

using reach_testing::Collector;
using reach_testing::TestModel;

// From s: c1 (committed), c2 (committed, loop head), n1, n2 (loop head); from c1: n3.
const char* expansion_model_text = R"(
clock x;
process P() {
    state s, c1, c2, n1, n2, n3;
    commit c1, c2;
    init s;
    trans s -> c1 { }, s -> c2 { }, s -> n1 { }, s -> n2 { }, c1 -> n3 { };
}
system P;
)";

class ExpansionTest : public ::testing::Test
{
protected:
    ExpansionTest()
    {
        for (Location* l : model.system().processes[0]->locations)
            l->setLoopHead(l->name == "c2" || l->name == "n2");
        registry.setFactory(stage_name::PASSED_WAITING_LIST, [this](FilterConfiguration&) {
            return makePassedWaitingList(0, 0, model.system(), false);
        });
        store = std::make_shared<CSS>(false, std::make_shared<base::DataAllocator>(),
                                      storage::createDiscreteStorage(model.model->system, 1));
    }

    /** Runs a new expansion stage at the level on a stored state in s; answers the locations
     * that reach the downstream sink, the stored state last. */
    std::vector<std::string> expand(uint8_t level, TraceStore* traces = nullptr, int32_t rootIndex = -1)
    {
        auto stage = registry.getAs<ExpansionFilter>(stage_name::EXPANSION);
        EXPECT_NE(stage, nullptr);
        stage->setProperty(pipeline::key::SYSTEM, &model.system());
        stage->setProperty(pipeline::key::COLOR_STATE_SET, store.get());
        stage->setProperty(pipeline::key::SPACEOPT, &level);
        stage->setProperty(pipeline::key::TRACESTORE, traces);
        stage->connect(&collector);
        stage->prepare();
        SymbolicState* stored = model.stateAt({"s"}, 0, -1);
        stored->traceIndex = rootIndex;
        EXPECT_TRUE(stage->put(stored));
        stage->finish();
        std::vector<std::string> reached;
        for (const auto& item : collector.items)
            reached.push_back(item.state->getLocation(0)->name);
        if (!collector.items.empty()) {
            EXPECT_EQ(collector.items.back().state, stored) << "the stored state itself comes last";
        }
        return reached;
    }

    TestModel model{expansion_model_text};
    FilterConfiguration registry;
    std::shared_ptr<CSS> store;
    Collector collector;
};

TEST_F(ExpansionTest, each_level_regenerates_its_transient_states)
{
    struct Case
    {
        uint8_t level;
        std::multiset<std::string> regenerated;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"c1"}},             // committed and avoiding loop heads; n3 is neither
        {2, {"c1", "n1", "n3"}}, // avoiding loop heads, also behind c1
        {3, {"c1", "c2"}},       // committed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        collector.clear();
        auto reached = expand(c.level);
        ASSERT_FALSE(reached.empty());
        EXPECT_EQ(reached.back(), "s");
        reached.pop_back();
        EXPECT_EQ(std::multiset<std::string>(reached.begin(), reached.end()), c.regenerated);
    }
}

TEST_F(ExpansionTest, regenerated_states_carry_traces_that_lead_to_them)
{
    MemoryTraceStore traces;
    const int32_t root = traces.put(nullptr, -1);
    expand(2, &traces, root);
    ASSERT_EQ(collector.items.size(), 4u);
    for (const auto& item : collector.items) {
        const std::string at = item.state->getLocation(0)->name;
        SCOPED_TRACE(at);
        ASSERT_GE(item.state->traceIndex, 0);
        ASSERT_LT(static_cast<size_t>(item.state->traceIndex), traces.size()) << "an entry the store still holds";
        std::vector<std::string> path;
        auto trace = traces.getTrace(item.state->traceIndex);
        for (trace->rewind(); !trace->atEnd(); trace->next())
            path.push_back(model_testing::transitionText(model_testing::edgesOf(traceTransition(trace->current()))));
        const std::map<std::string, std::vector<std::string>> expected = {
            {"s", {}},
            {"c1", {"P.s->c1"}},
            {"n1", {"P.s->n1"}},
            {"n3", {"P.s->c1", "P.c1->n3"}},
        };
        EXPECT_EQ(path, expected.at(at));
    }
}

// Most searches start from an empty store: a stage that gets no state to re-check, or only
// states that need no regeneration (level 0), makes none of its own stages. The first state
// to regenerate from makes them, once.
TEST_F(ExpansionTest, own_stages_are_made_at_the_first_state_to_regenerate_from)
{
    int lists = 0;
    registry.setFactory(stage_name::PASSED_WAITING_LIST, [this, &lists](FilterConfiguration&) {
        ++lists;
        return makePassedWaitingList(0, 0, model.system(), false);
    });
    uint8_t level = 2;
    {
        auto idle = registry.getAs<ExpansionFilter>(stage_name::EXPANSION);
        ASSERT_NE(idle, nullptr);
        idle->setProperty(pipeline::key::SYSTEM, &model.system());
        idle->setProperty(pipeline::key::COLOR_STATE_SET, store.get());
        idle->setProperty(pipeline::key::SPACEOPT, &level);
        idle->connect(&collector);
        idle->prepare();
        idle->finish();
        EXPECT_FALSE(idle->hasStages());
    }
    EXPECT_EQ(lists, 0);

    EXPECT_EQ(expand(0), std::vector<std::string>{"s"});
    EXPECT_EQ(lists, 0) << "level 0 regenerates nothing";

    collector.clear();
    const auto reached = expand(1);
    EXPECT_EQ(reached, (std::vector<std::string>{"c1", "s"}));
    EXPECT_EQ(lists, 1);
}

// The properties come before the own stages exist; they reach them when they are made, a key
// given twice with the value given last: the regenerated states are recorded in the second
// trace store. Level 2 regenerates c1, n1 and n3 (see above): three records beside the root.
TEST_F(ExpansionTest, properties_reach_the_stages_made_later_with_their_last_value)
{
    MemoryTraceStore first;
    MemoryTraceStore second;
    first.put(nullptr, -1);
    const int32_t root = second.put(nullptr, -1);
    uint8_t none = 0;
    uint8_t level = 2;
    auto stage = registry.getAs<ExpansionFilter>(stage_name::EXPANSION);
    ASSERT_NE(stage, nullptr);
    stage->setProperty(pipeline::key::SYSTEM, &model.system());
    stage->setProperty(pipeline::key::TRACESTORE, &first);
    stage->setProperty(pipeline::key::COLOR_STATE_SET, store.get());
    stage->setProperty(pipeline::key::SPACEOPT, &none);
    stage->setProperty(pipeline::key::TRACESTORE, &second);
    stage->setProperty(pipeline::key::SPACEOPT, &level);
    stage->connect(&collector);
    stage->prepare();
    EXPECT_FALSE(stage->hasStages());
    SymbolicState* stored = model.stateAt({"s"}, 0, -1);
    stored->traceIndex = root;
    EXPECT_TRUE(stage->put(stored));
    stage->finish();
    EXPECT_TRUE(stage->hasStages());
    EXPECT_EQ(collector.items.size(), 4u);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 4u);
    for (const auto& item : collector.items) {
        EXPECT_GE(item.state->traceIndex, 0);
        EXPECT_LT(static_cast<size_t>(item.state->traceIndex), second.size());
    }
}

TEST_F(ExpansionTest, statistics_do_not_reach_the_own_list)
{
    auto statistics = std::make_shared<DefaultStatisticsCollector>();
    auto stage = registry.getAs<ExpansionFilter>(stage_name::EXPANSION);
    ASSERT_NE(stage, nullptr);
    stage->setProperty(pipeline::key::STATISTICS, statistics.get());
    EXPECT_EQ(statistics->find("Load"), nullptr);
    EXPECT_EQ(statistics->find("Size"), nullptr);
    // The same key given to a list of the registry does register (the check above means
    // something).
    std::unique_ptr<pipeline::Connectable> list(registry.get(stage_name::PASSED_WAITING_LIST));
    list->setProperty(pipeline::key::STATISTICS, statistics.get());
    EXPECT_NE(statistics->find("Load"), nullptr);
}

TEST(ListFactories, lists_by_order_and_representation)
{
    TestModel model("process P() { state a; init a; }\nsystem P;\n");
    TestModel measured("process P() { state a; init a; }\nsystem P;\n");
    measured.system().progressMeasures.push_back({std::make_shared<Constant>(1), std::make_shared<Constant>(0)});

    const std::vector<std::pair<int32_t, const std::type_info*>> passed = {
        {0, &typeid(CSSPassedList)}, {1, &typeid(CSSPassedList)}, {2, &typeid(BitStatePassedList)},
        {3, &typeid(CHPassedList)}};
    for (const auto& [representation, type] : passed) {
        SCOPED_TRACE(representation);
        std::unique_ptr<pipeline::Connectable> list(makePassedList(representation));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(typeid(*list), *type);
    }

    struct Case
    {
        int32_t representation;
        bool measures;    ///< the System has a progress measure
        bool sweepAllowed;
        const std::type_info* type;
    };
    const Case cases[] = {
        {0, false, true, &typeid(CSSPassedWaitingList)},
        {1, true, true, &typeid(CSSSweepLinePassedWaitingList)},
        {1, true, false, &typeid(CSSPassedWaitingList)},
        {2, true, true, &typeid(CSSBitStateHashingPassedWaitingList)},
        {3, false, true, &typeid(CHPassedWaitingList)},
        {3, true, true, &typeid(CHSweepLinePassedWaitingList)},
        {3, true, false, &typeid(CHPassedWaitingList)},
    };
    for (const Case& c : cases)
        for (int32_t order = 0; order <= 5; ++order) {
            SCOPED_TRACE(::testing::Message() << "representation " << c.representation << " measures " << c.measures
                                              << " sweep " << c.sweepAllowed << " order " << order);
            System& system = c.measures ? measured.system() : model.system();
            std::unique_ptr<pipeline::Connectable> list(
                makePassedWaitingList(order, c.representation, system, c.sweepAllowed));
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(typeid(*list), *c.type);
        }

    // The waiting order follows the search order: breadth first is a queue.
    auto queueOrStack = [&](int32_t order) {
        std::unique_ptr<pipeline::Connectable> made(makePassedWaitingList(order, 0, model.system(), false));
        auto* list = dynamic_cast<CSSPassedWaitingList*>(made.get());
        return list != nullptr && list->getOrder() != nullptr ? std::string(typeid(*list->getOrder()).name()) : "";
    };
    EXPECT_NE(queueOrStack(0), queueOrStack(1));
    EXPECT_EQ(queueOrStack(1), queueOrStack(2));
    EXPECT_EQ(queueOrStack(1), queueOrStack(4));
    EXPECT_EQ(queueOrStack(3), queueOrStack(5));
    EXPECT_NE(queueOrStack(3), queueOrStack(0));
    EXPECT_NE(queueOrStack(3), queueOrStack(1));

    for (auto call : {std::function<void()>([&] { delete makePassedList(4); }),
                      std::function<void()>([&] { delete makePassedWaitingList(0, 4, model.system(), true); })}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), "Representation not supported");
        }
    }
    try {
        delete makePassedWaitingList(6, 0, model.system(), true);
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Order not supported");
    }
}

} // namespace
