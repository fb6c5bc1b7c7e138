/*
 * Checks the queue, stack and priority orders, which hand out int items pushed together with a
 * symbolic state. The fixture's push turns a wanted priority into a state whose first integer has
 * that value, priorityOfA reads it back, and drain pops until nothing is left. Expected sequences
 * come from fixed lists or from a second, simpler procedure given the same input: a searched list
 * for mixed pushes and pops, and a replay of the lrand48 draws for the randomised order. The
 * remaining tests cover bucket counts, clones and property keys that an order does not use.
 */
#include "pipeline/store/state_order.h"

#include "base/errors.h"
#include "pipeline/keys.h"
#include "pipeline/store/store_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace store_testing;

// The model of the fixture declares a single integer, so index 0 is the value that push() below
// stores as the priority.
int32_t priorityOfA(const SymbolicState& s)
{
    return s.intValues[0];
}

enum class Kind { queue, stack, priority };

std::unique_ptr<StateOrder<int>> makeOrder(Kind kind)
{
    switch (kind) {
    case Kind::queue:
        return std::make_unique<QueueOrder<int>>();
    case Kind::stack:
        return std::make_unique<StackOrder<int>>();
    case Kind::priority: {
        // The function has to be set before the first push: a priority order without one throws
        // Bug, as the clone test checks.
        auto order = std::make_unique<PriorityOrder<int>>();
        order->setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(priorityOfA));
        return order;
    }
    }
    return nullptr;
}

class StateOrders : public ::testing::Test
{
protected:
    ModelFixture fx;
    /** A state whose priority (the integer a) is p. */
    void push(StateOrder<int>& order, int item, int32_t p)
    {
        // The guard releases the state when this call ends, so items must come out later without
        // the caller keeping their states alive.
        StateGuard s(fx.state(0, p, 0, {}));
        order.push(*s, item);
    }
    std::vector<int> drain(StateOrder<int>& order)
    {
        std::vector<int> items;
        int item = 0;
        while (order.pop(item))
            items.push_back(item);
        return items;
    }
};

TEST_F(StateOrders, handOutOrderOfEachKind)
{
    // Items 1..6 with priorities 3 1 3 2 1 3.
    const int32_t priorities[] = {3, 1, 3, 2, 1, 3};
    // In the priority row, items 2 and 5 have priority 1 and come out as 5, 2; item 4 has priority
    // 2; items 1, 3 and 6 have priority 3 and come out as 6, 3, 1.
    struct Case
    {
        Kind kind;
        std::vector<int> expected;
    } cases[] = {
        {Kind::queue, {1, 2, 3, 4, 5, 6}},
        {Kind::stack, {6, 5, 4, 3, 2, 1}},
        {Kind::priority, {5, 2, 4, 6, 3, 1}},  // smallest first; equal priorities newest first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        auto order = makeOrder(c.kind);
        for (int item = 1; item <= 6; ++item)
            push(*order, item, priorities[item - 1]);
        EXPECT_EQ(order->size(), 6u);
        EXPECT_EQ(drain(*order), c.expected);
        EXPECT_EQ(order->size(), 0u);
        // No item has the value -7, so finding it unchanged shows that a failed pop leaves its
        // output alone.
        int untouched = -7;
        EXPECT_FALSE(order->pop(untouched));
        EXPECT_EQ(untouched, -7);
    }
}

/** Naive orders: a list of (priority, sequence number, item) searched on every pop. */
struct NaiveOrder
{
    struct Item
    {
        int32_t priority;
        int sequence;
        int item;
    };
    std::vector<Item> items;
    // Grows with each push and is never reused, so it still tells older from newer after items
    // were erased.
    int sequence = 0;
    void push(int item, int32_t priority) { items.push_back({priority, sequence++, item}); }
    // The list must not be empty, because the chosen iterator is dereferenced. Sequence numbers
    // are distinct, so exactly one item wins: among (priority 3, sequence 0), (1, 1) and (1, 4)
    // the priority rule moves from the first to the second and ends at the third.
    int pop(Kind kind)
    {
        auto chosen = items.begin();
        for (auto it = items.begin(); it != items.end(); ++it) {
            const bool better = kind == Kind::queue   ? it->sequence < chosen->sequence
                                : kind == Kind::stack ? it->sequence > chosen->sequence
                                                      : it->priority < chosen->priority ||
                                                            (it->priority == chosen->priority && it->sequence > chosen->sequence);
            if (better)
                chosen = it;
        }
        const int item = chosen->item;
        items.erase(chosen);
        return item;
    }
};

TEST_F(StateOrders, interleavedPushesAndPopsMatchANaiveOrder)
{
    for (Kind kind : {Kind::queue, Kind::stack, Kind::priority})
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " seed " << seed);
            std::mt19937 rng(seed);
            auto order = makeOrder(kind);
            NaiveOrder naive;
            int next = 0;
            // Steps 0 to 99, 200 to 299 and 400 to 499 push with a chance of 3 in 4, the hundreds
            // between them with 1 in 4.
            for (int step = 0; step < 600; ++step) {
                // Phases of growth and shrinking so that the rings wrap and grow.
                const bool pushing = (step / 100) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
                // An empty order gets a push whatever was drawn, so the other branch may insist on
                // a successful pop.
                if (pushing || naive.items.empty()) {
                    // Five possible priorities make ties frequent, which exercises the
                    // newest-first rule.
                    const int32_t p = std::uniform_int_distribution<int32_t>(0, 4)(rng);
                    push(*order, next, p);
                    naive.push(next, p);
                    ++next;
                } else {
                    int item = -1;
                    ASSERT_TRUE(order->pop(item));
                    ASSERT_EQ(item, naive.pop(kind)) << "step " << step;
                }
                ASSERT_EQ(order->size(), naive.items.size());
            }
        }
}

TEST_F(StateOrders, randomisedPriorityPlacesEachPushByTheParityOfLrand48)
{
    for (long seed : {1L, 7L, 12345L}) {
        SCOPED_TRACE(seed);
        PriorityOrder<int> order;
        order.setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(priorityOfA));
        int on = 1;
        order.setProperty(pipeline::key::RANDOMISE, &on);
        ASSERT_TRUE(order.isRandomised());
        srand48(seed);
        // With one shared priority only the draw decides an item's place.
        for (int item = 0; item < 40; ++item)
            push(order, item, 2);
        // The same draws, replayed: even puts the item in front, odd at the back.
        srand48(seed);
        std::deque<int> expected;
        for (int item = 0; item < 40; ++item) {
            // This relies on one draw per push. Even, odd, even for items 0, 1, 2 gives 2, 0, 1.
            if (lrand48() % 2 == 0)
                expected.push_front(item);
            else
                expected.push_back(item);
        }
        EXPECT_EQ(drain(order), std::vector<int>(expected.begin(), expected.end()));
    }
    PriorityOrder<int> order;
    order.setProperty(pipeline::key::RANDOMISE, nullptr);
    EXPECT_FALSE(order.isRandomised()) << "a null value turns it off";
}

TEST_F(StateOrders, emptiedBucketsAreErased)
{
    PriorityOrder<int> order;
    order.setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(priorityOfA));
    push(order, 1, 5);
    push(order, 2, 9);
    EXPECT_EQ(order.bucketCount(), 2u);
    int item = 0;
    ASSERT_TRUE(order.pop(item));
    EXPECT_EQ(order.bucketCount(), 1u);
    // Priority 1 is below the remaining 9, so item 3 must overtake item 2 although it was pushed
    // later.
    push(order, 3, 1);
    ASSERT_TRUE(order.pop(item));
    EXPECT_EQ(item, 3);
    ASSERT_TRUE(order.pop(item));
    EXPECT_EQ(item, 2);
    EXPECT_EQ(order.bucketCount(), 0u);
}

TEST_F(StateOrders, clonesAreEmptyOrdersOfTheSameKindWithoutSettings)
{
    for (Kind kind : {Kind::queue, Kind::stack, Kind::priority}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto order = makeOrder(kind);
        push(*order, 1, 1);
        std::unique_ptr<StateOrder<int>> copy(order->clone());
        EXPECT_EQ(copy->size(), 0u);
        EXPECT_EQ(typeid(*copy), typeid(*order));
        EXPECT_EQ(copy->needsState(), kind == Kind::priority);
        if (kind == Kind::priority) {
            StateGuard s(fx.state(0, 1, 0, {}));
            EXPECT_THROW(copy->push(*s, 2), Bug) << "a clone has no priority function";
            // The push that threw must not leave its item behind.
            EXPECT_EQ(copy->size(), 0u);
            EXPECT_FALSE(static_cast<PriorityOrder<int>&>(*copy).isRandomised());
        }
    }
}

TEST_F(StateOrders, ordersIgnoreKeysTheyDoNotUse)
{
    auto queue = makeOrder(Kind::queue);
    queue->setProperty(pipeline::key::PRIORITYFUNCTION, nullptr);
    queue->setProperty(pipeline::key::RANDOMISE, queue.get());
    // Priorities fall 3, 2, 1, so a queue that used them would answer 3, 2, 1 instead of push
    // order.
    for (int item = 1; item <= 3; ++item)
        push(*queue, item, 4 - item);
    EXPECT_EQ(drain(*queue), (std::vector<int>{1, 2, 3}));
}

} // namespace
