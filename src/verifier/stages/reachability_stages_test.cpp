// The goal stage, the pass-through stage and the copy stage of the searches on
// small compiled models, and the default registrations of the stage registry.

#include "verifier/stages/reachability_stages.h"

#include "base/errors.h"
#include "model/errors.h"
#include "pipeline/stages/delay_filter.h"
#include "pipeline/stages/extrapolation_filter.h"
#include "pipeline/stages/successor_filter.h"
#include "pipeline/stages/transition_filter.h"
#include "pipeline/liveness/liveness_transition_filter.h"
#include "pipeline/ordering/priority_filter.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/reach_test_util.h"
#include "verifier/trace_store.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using reach_testing::Collector;
using reach_testing::End;
using reach_testing::TestModel;

// P: a has three outgoing edges, b one, c none.
const char* reachability_model_text = R"(
clock x;
int k = 0;
process P() {
    state a, b, c, d;
    init a;
    trans a -> b { }, a -> c { }, a -> d { guard x > 1; }, b -> c { };
}
system P;
)";

// Each test gets its own model, registry and collector. The model is declared first and so
// destroyed last, which keeps its System and state pool alive while the other members go.
class StagesTest : public ::testing::Test
{
protected:
    // Walks the System's pool and compares addresses only, so it can be asked about a state that
    // has already been released.
    bool inPool(const SymbolicState* s) const
    {
        for (const SymbolicState* pooled : model.system().statePool)
            if (pooled == s)
                return true;
        return false;
    }

    TestModel model{reachability_model_text};
    FilterConfiguration registry;
    Collector collector;
};

// Sends two states that meet the goal and two that miss it, one per operand. The goal has the form
// "discrete && zone", so the verdict of P.b can be remembered while x > 2 is evaluated on each
// state at b.
TEST_F(StagesTest, query_stage_passes_the_goal_states_narrowed_to_the_goal)
{
    auto query = registry.getAs<QueryFilter>(stage_name::QUERY);
    ASSERT_NE(query, nullptr);
    // The shared pointer must stay in a variable: the property call passes a raw pointer, from
    // which the stage takes its own shared reference.
    auto goal = model.goal("P.b && x > 2");
    query->setProperty(pipeline::key::EXPRESSION, goal.get());
    query->connect(&collector);

    SymbolicState* hit = model.stateAt({"b"}, 0, 5);
    // Computed before the put, because the stage narrows hit->zone in place. The open end 2 gives
    // 0 - x < -2 and the closed end 5 gives x - 0 <= 5, so [0, 5] shrinks to 2 < x <= 5.
    const dbm::fed_t expected = reach_testing::restrict(hit->zone, model.clock("x"), {{{2, false}, {5, true}}});
    Successor item(hit, Transition::empty());
    EXPECT_TRUE(query->put(&item));
    ASSERT_EQ(collector.items.size(), 1u);
    EXPECT_EQ(collector.items[0].state, hit);
    EXPECT_TRUE(reach_testing::sameZone(hit->zone, expected, *hit));

    // The goal holds again for the next state, so a false answer can only come from the collector.
    collector.answer = false;
    SymbolicState* again = model.stateAt({"b"}, 0, 5);
    Successor second(again, Transition::empty());
    EXPECT_FALSE(query->put(&second)) << "the downstream answer";

    // The state at a fails on the left operand. The one at b passes it, but x in [0, 2] has no
    // value above 2, so the right operand fails.
    for (auto [location, low, high] : {std::tuple{"a", 0, 5}, std::tuple{"b", 0, 2}}) {
        SCOPED_TRACE(location);
        SymbolicState* miss = model.stateAt({location}, low, high);
        Successor item(miss, Transition::empty());
        EXPECT_FALSE(query->put(&item));
        EXPECT_TRUE(inPool(miss)) << "a state off the goal goes back to the pool";
    }
    // Only the two states that met the goal arrived; the misses added nothing.
    EXPECT_EQ(collector.items.size(), 2u);
}

// Checks that a put which throws still returns the state to its pool and hands nothing on, and
// that the stage holds exactly one counted reference to its goal.
TEST_F(StagesTest, query_stage_errors)
{
    QueryFilter query;
    query.connect(&collector);
    SymbolicState* s = model.stateAt({"a"}, 0, 1);
    Successor item(s, Transition::empty());
    EXPECT_THROW(query.put(&item), Bug) << "no goal";
    EXPECT_TRUE(inPool(s));

    // k starts at 0, so evaluating the goal divides by zero.
    auto failing = model.goal("10 / k > 1");
    query.setProperty(pipeline::key::EXPRESSION, failing.get());
    SymbolicState* t = model.stateAt({"a"}, 0, 1);
    Successor other(t, Transition::empty());
    EXPECT_THROW(query.put(&other), CannotEvaluateExpression);
    EXPECT_TRUE(inPool(t));
    EXPECT_TRUE(collector.items.empty());

    // A stack object has no shared owner, so shared_from_this throws. The stage keeps the failing
    // goal, which the use count below relies on.
    Constant unshared(1);
    EXPECT_THROW(query.setProperty(pipeline::key::EXPRESSION, &unshared), std::bad_weak_ptr);

    // A later goal replaces (and lets go of) the earlier one.
    const long before = failing.use_count();
    auto replacement = model.goal("P.a");
    // Dropping the old goal lowers its count by one: the stage's cached operand pointers are raw
    // and do not count.
    query.setProperty(pipeline::key::EXPRESSION, replacement.get());
    EXPECT_EQ(failing.use_count(), before - 1);
}

TEST_F(StagesTest, canonize_stage_passes_everything_on)
{
    auto stage = registry.getAs<CanonizeZoneFilter>(stage_name::CANONIZE);
    ASSERT_NE(stage, nullptr);
    stage->connect(&collector);
    // Null must reach the collector too, as it marks the end of a series for the stages behind.
    EXPECT_TRUE(stage->put(nullptr));
    EXPECT_EQ(collector.nulls, 1);
    SymbolicState* s = model.stateAt({"a"}, 0, 1);
    Successor item(s, Transition::empty());
    collector.answer = false;
    EXPECT_FALSE(stage->put(&item));
    ASSERT_EQ(collector.items.size(), 1u);
    EXPECT_EQ(collector.items[0].state, s);
}

// Runs the transition stage into the copy stage from locations with three, one and no outgoing
// edges. With three, items 0 and 1 carry clones and item 2 carries the source itself; with one,
// the single item is the source.
TEST_F(StagesTest, copy_stage_clones_all_but_the_last_successor_of_a_source)
{
    struct Case
    {
        const char* location;
        size_t successors;
    };
    for (const Case& c : {Case{"a", 3}, Case{"b", 1}, Case{"c", 0}}) {
        SCOPED_TRACE(c.location);
        auto transitions = registry.getAs<pipeline::Filter<SymbolicState, Successor>>(stage_name::TRANSITION);
        auto copy = registry.getAs<pipeline::Filter<Successor, Successor>>(stage_name::COPY);
        ASSERT_NE(transitions, nullptr);
        ASSERT_NE(copy, nullptr);
        // The System has to be set before prepare, and both stages connected before the first put.
        transitions->setProperty(pipeline::key::SYSTEM, &model.system());
        transitions->prepare();
        transitions->connect(copy.get());
        Collector received;
        std::vector<std::vector<Edge*>> order;
        copy->connect(&received);
        SymbolicState* source = model.stateAt({c.location}, 0, 5);
        transitions->put(source);
        ASSERT_EQ(received.items.size(), c.successors);
        for (size_t i = 0; i < received.items.size(); ++i) {
            EXPECT_EQ(received.items[i].edges.size(), 1u) << "one edge per successor here";
            const bool last = i + 1 == received.items.size();
            EXPECT_EQ(received.items[i].state == source, last) << "only the last takes the source, item " << i;
            // Comparing each pair shows that the clones are distinct from one another, not just
            // from the source.
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(received.items[i].state, received.items[j].state);
            // The edges lead to different locations, yet the discrete states stay equal: neither
            // of these two stages moves the state along its edge.
            EXPECT_TRUE(received.items[i].state->equalsDiscrete(*received.items[0].state));
        }
        // With no successor there is no last item to take the source over, so it has to be
        // released instead.
        if (c.successors == 0)
            EXPECT_TRUE(inPool(source)) << "a source without successors goes back to the pool";
        else
            EXPECT_EQ(received.nulls, 1) << "the series ends with null";
    }
}

TEST_F(StagesTest, copy_stage_interns_the_transitions_it_holds_back)
{
    // The transition stage rewrites its buffer for each successor: the held-back
    // transition must be a stored copy, equal to what the edge list says.
    auto transitions = registry.getAs<pipeline::Filter<SymbolicState, Successor>>(stage_name::TRANSITION);
    auto copy = registry.getAs<pipeline::Filter<Successor, Successor>>(stage_name::COPY);
    transitions->setProperty(pipeline::key::SYSTEM, &model.system());
    transitions->prepare();
    transitions->connect(copy.get());
    std::vector<Transition> seen;
    // The sink owns each state it receives and releases it at once. It keeps only the transitions,
    // which are compared after the whole series has passed, when a reference to a reused buffer
    // would show the wrong edges.
    auto sink = pipeline::makeSinkAdapter<Successor>([&](Successor* item) {
        if (item != nullptr) {
            seen.push_back(item->transition);
            item->state->release();
        }
        return true;
    });
    // The adapter comes as a raw pointer; this owner deletes it at the end of the test.
    std::unique_ptr<pipeline::Sink<Successor>> owned(sink);
    copy->connect(sink);
    transitions->put(model.stateAt({"a"}, 0, 5));
    // Listed in the order in which the model declares the edges of a, which the stages must
    // preserve.
    const std::vector<Transition> expected = {TestModel::transition({model.edge("P", "a", "b")}),
                                              TestModel::transition({model.edge("P", "a", "c")}),
                                              TestModel::transition({model.edge("P", "a", "d")})};
    EXPECT_EQ(seen, expected);
}

TEST(DefaultStages, registry_names_give_the_right_classes)
{
    using Check = std::function<bool(pipeline::Connectable*)>;
    // The argument is a null pointer that only carries the type; it is never dereferenced. The
    // dynamic_cast also accepts derived classes.
    auto is = [](auto* typed) -> Check {
        using T = std::remove_pointer_t<decltype(typed)>;
        return [](pipeline::Connectable* c) { return dynamic_cast<T*>(c) != nullptr; };
    };
    // Exact classes where a derived class would be a different stage.
    auto exactly = [](const std::type_info& type) -> Check {
        // Capturing by reference is valid because type_info objects live until the program ends.
        // typeid needs the dereferenced pointer to see the dynamic type, hence the null test
        // before it.
        return [&type](pipeline::Connectable* c) { return c != nullptr && typeid(*c) == type; };
    };
    const std::vector<std::pair<const char*, Check>> table = {
        {"canonize-filter", is((CanonizeZoneFilter*)nullptr)},
        {"query-filter", is((QueryFilter*)nullptr)},
        {"priority-filter", is((PriorityFilter*)nullptr)},
        {"copy-filter", is((LazyCopyFilter*)nullptr)},
        {"tracestore-filter", is((TraceStoreFilter*)nullptr)},
        {"transition-filter-liveness", exactly(typeid(TransitionFilter))},
        {"transition-filter", exactly(typeid(TransitionFilter))},
        {"successor-filter-liveness", exactly(typeid(SuccessorFilter))},
        {"successor-filter", exactly(typeid(SuccessorFilter))},
        {"delay-filter", is((DelayFilter*)nullptr)},
        {"lu-local-extrapolation-filter", is((LULocalExtrapolationFilter*)nullptr)},
        {"local-extrapolation-filter", is((LocalExtrapolationFilter*)nullptr)},
        {"difference-extrapolation-filter", exactly(typeid(ExtrapolationFilter))},
        {"kolu-extrapolation-filter", exactly(typeid(ExtrapolationFilter))},
        {"extrapolation-filter", exactly(typeid(ExtrapolationFilter))},
    };
    FilterConfiguration registry;
    for (const auto& [name, check] : table) {
        SCOPED_TRACE(name);
        // Both stages are alive at the same time, so different addresses prove different objects
        // rather than reused memory.
        std::unique_ptr<pipeline::Connectable> a(registry.get(name));
        std::unique_ptr<pipeline::Connectable> b(registry.get(name));
        EXPECT_TRUE(check(a.get()));
        EXPECT_NE(a.get(), b.get()) << "a new stage per lookup";
    }
    // The alias is a copy: replacing the target later leaves it alone.
    registry.setFactory(stage_name::EXTRAPOLATION, [](FilterConfiguration&) { return new CanonizeZoneFilter(); });
    // Still an ExtrapolationFilter, although the name it was copied from now yields a
    // CanonizeZoneFilter.
    std::unique_ptr<pipeline::Connectable> kolu(registry.get(stage_name::KOLU_EXTRAPOLATION));
    EXPECT_TRUE(exactly(typeid(ExtrapolationFilter))(kolu.get()));
}

} // namespace
