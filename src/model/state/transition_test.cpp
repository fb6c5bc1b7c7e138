/*
 * Checks interning through pointer equality and the number of stored transitions. The fixture
 * empties the table around each test, so the expected counts are absolute. Its intern helper
 * builds a new temporary array on each call, so equal results can only come from the stored copy.
 * Later tests cover clearing, with and without a lease, and the printed form.
 */
#include "model/state/transition.h"

#include "model/expr/test_allocation_counter.h"
#include "model/network/edge.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

/** Clears the table before and after each test (no lease is held then). */
class TransitionTest : public ::testing::Test
{
protected:
    void SetUp() override { Transition::clearAll(); }
    void TearDown() override { Transition::clearAll(); }

    // The table keeps raw pointers, so these owners keep the edges alive through the test and
    // through TearDown.
    std::vector<std::shared_ptr<Edge>> edges = {std::make_shared<Edge>(), std::make_shared<Edge>(),
                                                std::make_shared<Edge>()};

    Transition intern(std::initializer_list<size_t> which)
    {
        std::vector<Edge*> array;
        for (size_t i : which)
            array.push_back(edges[i].get());
        array.push_back(nullptr);
        return Transition::intern(array.data());
    }
};

TEST_F(TransitionTest, EqualCombinationsShareOnePointer)
{
    Transition a = intern({0, 1});
    std::vector<Edge*> other{edges[0].get(), edges[1].get(), nullptr};
    Transition b = Transition::intern(other.data());
    EXPECT_EQ(a, b);
    EXPECT_NE(a.data(), other.data()); // a stored copy, not the argument
    EXPECT_NE(intern({1, 0}), a);      // order matters
    EXPECT_NE(intern({0}), a);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], edges[0].get());
    EXPECT_EQ(a[2], nullptr);
    // The three are {0, 1}, {1, 0} and {0}; the repeated {0, 1} added none.
    EXPECT_EQ(Transition::storedCount(), 3u);
    EXPECT_TRUE(Transition::equals(a.data(), other.data()));
    // The arrays agree at indices 0 and 1 and part at index 2, where one has its null and the
    // other an edge.
    std::vector<Edge*> longer{edges[0].get(), edges[1].get(), edges[2].get(), nullptr};
    EXPECT_FALSE(Transition::equals(a.data(), longer.data()));
}

TEST_F(TransitionTest, HitAllocatesNothing)
{
    Transition stored = intern({2, 0, 1});
    std::vector<Edge*> again{edges[2].get(), edges[0].get(), edges[1].get(), nullptr};
    // Starts after the vector is built, so that only the two lookups are measured.
    model_testing::CountAllocations counter;
    Transition found = Transition::intern(again.data());
    // Entry 3 is the terminating null, so this pointer is an array without edges.
    Transition empty = Transition::intern(again.data() + 3);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(found, stored);
    EXPECT_EQ(empty, Transition::empty());
}

TEST_F(TransitionTest, EmptyTransition)
{
    Edge* none[] = {nullptr};
    Transition e = Transition::intern(none);
    EXPECT_EQ(e, Transition::empty());
    EXPECT_EQ(e.size(), 1u);
    EXPECT_TRUE(e.isEmpty());
    EXPECT_TRUE(e.isControllable());
    Transition::clearAll();
    EXPECT_EQ(Transition::intern(none), e); // one shared instance that clearAll keeps
}

TEST_F(TransitionTest, Controllability)
{
    edges[0]->controllable = true;
    EXPECT_TRUE(intern({0}).isControllable());
    // One edge whose flag was not set is enough to make the whole transition uncontrollable.
    EXPECT_FALSE(intern({0, 1}).isControllable());
}

TEST_F(TransitionTest, ManyTransitionsSurviveTableGrowth)
{
    // Enough distinct pairs and triples to grow the table past 8192 entries.
    std::vector<std::shared_ptr<Edge>> pool;
    for (int i = 0; i < 100; ++i)
        pool.push_back(std::make_shared<Edge>());
    std::vector<Transition> first;
    std::vector<std::vector<Edge*>> arrays;
    // Ordered pairs, those with i == j included, give 100 * 100 = 10000 different arrays.
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j)
            arrays.push_back({pool[i].get(), pool[j].get(), nullptr});
    for (auto& a : arrays)
        first.push_back(Transition::intern(a.data()));
    // These entries point into pool, which is destroyed before TearDown clears the table. That
    // works because freeing a node does not follow its edge pointers.
    EXPECT_EQ(Transition::storedCount(), 10000u);
    for (size_t k = 0; k < arrays.size(); ++k) {
        // The copy has another address, so a hit has to come from the contents.
        std::vector<Edge*> copy = arrays[k];
        ASSERT_EQ(Transition::intern(copy.data()), first[k]) << k;
        ASSERT_EQ(first[k][0], arrays[k][0]);
    }
    EXPECT_EQ(Transition::storedCount(), 10000u);
}

TEST_F(TransitionTest, ClearAllStoresAFreshCopyAfterwards)
{
    intern({0, 1});
    // No lease is held, so the table is emptied at once and the first result must not be used
    // again.
    Transition::clearAll();
    EXPECT_EQ(Transition::storedCount(), 0u);
    Transition again = intern({0, 1});
    EXPECT_EQ(again[0], edges[0].get());
    EXPECT_EQ(Transition::storedCount(), 1u);
}

// Fault: clearAll used to free transitions that strategies and traces still
// held. A holder takes a lease; clearAll waits for the last one.
TEST_F(TransitionTest, ClearAllWaitsForLeases)
{
    Transition held;
    {
        Transition::Lease lease;
        held = intern({0, 2});
        Transition::clearAll();
        EXPECT_TRUE(Transition::clearPending());
        // Still readable and still the interned copy.
        EXPECT_EQ(held[1], edges[2].get());
        EXPECT_EQ(intern({0, 2}), held);
        // The move passes the lease on without changing the count. At the end of the block moved
        // is destroyed first, which brings the count to 0 and runs the pending clear; the emptied
        // lease then does nothing.
        Transition::Lease moved(std::move(lease));
        EXPECT_EQ(Transition::leaseCount(), 1u);
    }
    // held now dangles, so only the counters are examined from here on.
    EXPECT_EQ(Transition::leaseCount(), 0u);
    EXPECT_FALSE(Transition::clearPending());
    EXPECT_EQ(Transition::storedCount(), 0u);
}

TEST_F(TransitionTest, PrintsEveryEdgeOnItsLine)
{
    test_systems::TwoProcessSystem t;
    std::vector<Edge*> array{t.pSendA.get(), t.qReceiveA.get(), nullptr};
    std::ostringstream out;
    Transition::print(out, Transition::intern(array.data()).data());
    EXPECT_EQ(out.str(), "P.A->P.B { , 1,  }\nQ.X->Q.Y { , -1,  }\n");
}

} // namespace
