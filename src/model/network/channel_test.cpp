/*
 * Checks channel numbering and printing, then the priority relation that a System keeps over
 * channel ids. The priority tests share one path: withChannels adds the channels and sizes the
 * matrix, setChannelPriority enters pairs, and checkChannelPriorities reports whether the relation
 * is free of cycles. After that call the matrix is expected to hold the transitive closure, which
 * the last test compares with an independent search.
 */
#include "model/network/channel.h"
#include "model/network/system.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

TEST(ChannelLibraryTest, IdsStartAtOneAndClearRestarts)
{
    ChannelLibrary library;
    EXPECT_EQ(library.addChannel(true, false, "u1"), 1);
    EXPECT_EQ(library.addChannel(true, true, "u2"), 2);
    for (int i = 3; i <= 10; ++i)
        EXPECT_EQ(library.addChannel(false, false, "c"), i);
    EXPECT_EQ(library.urgentCount, 2u);
    EXPECT_EQ(library.channelById(2).name, "u2");
    EXPECT_TRUE(library.channelById(2).broadcast);
    library.clear();
    EXPECT_EQ(library.urgentCount, 0u);
    EXPECT_EQ(library.addChannel(false, false, "again"), 1);
}

TEST(ChannelLibraryTest, PrintNumbersLinesFromZero)
{
    ChannelLibrary library;
    library.addChannel(false, false, "a");
    library.addChannel(true, true, "b");
    std::ostringstream out;
    library.print(out);
    // The number in parentheses is the position, not the id: b has id 2 but prints 1.
    EXPECT_EQ(out.str(), "Number of channels: 2\n"
                         "  a (false, 0)\n"
                         "  b (true, 1)\n");
}

/** A System with n plain channels and a sized priority matrix. */
std::shared_ptr<System> withChannels(size_t n)
{
    auto system = std::make_shared<System>();
    for (size_t i = 0; i < n; ++i)
        system->addChannel(false, false, "c" + std::to_string(i + 1));
    // Sizing comes after the loop, once the number of channels is final.
    system->sizeChannelPriorities();
    return system;
}

TEST(ChannelPriorityTest, CycleIsInconsistentAtTheDiagonal)
{
    // a < b < a with a = 1, b = 2: b over a, then a over b.
    auto system = withChannels(2);
    system->setChannelPriority({2}, {1});
    system->setChannelPriority({1}, {2});
    std::string message;
    EXPECT_FALSE(system->checkChannelPriorities(message));
    // 1 over 2 and 2 over 1 together put 1 over itself, so the message names the same id twice.
    EXPECT_EQ(message, "$Inconsistent_priorities_for_channels 1 $and 1");
}

TEST(ChannelPriorityTest, NoChannelsIsTotal)
{
    auto system = withChannels(0);
    std::string message;
    EXPECT_TRUE(system->checkChannelPriorities(message));
    EXPECT_TRUE(system->totalPriorityOrder);
    EXPECT_EQ(message, "");
}

TEST(ChannelPriorityTest, BelowDefaultOrdersUnmentionedChannels)
{
    // a < default with channels a = 1, b = 2, c = 3.
    auto system = withChannels(3);
    system->setChannelPriority({0}, {1});
    // Bit i of the mask stands for id i, which leaves 2 and 3 unmentioned; they are expected to
    // rank with the default level, hence above 1.
    system->setDefaultChannelPriority({0b11}); // ids 0 and 1 mentioned
    std::string message;
    ASSERT_TRUE(system->checkChannelPriorities(message));
    const auto& m = system->channelPriorities;
    EXPECT_TRUE(m.test(2, 1));
    EXPECT_TRUE(m.test(3, 1));
    EXPECT_FALSE(m.test(1, 2));
    EXPECT_FALSE(m.test(2, 3));
    EXPECT_FALSE(m.test(3, 2));
    // 2 and 3 have no order between them, yet the order counts as total because they share one
    // level.
    EXPECT_TRUE(system->totalPriorityOrder);
}

TEST(ChannelPriorityTest, UnorderedGroupsAreNotTotal)
{
    // 1 over 2, 3 unrelated to both: consistent, not total.
    auto system = withChannels(3);
    system->setChannelPriority({1}, {2});
    std::string message;
    EXPECT_TRUE(system->checkChannelPriorities(message));
    // 3 cannot share a level with both 1 and 2, since those two are ordered.
    EXPECT_FALSE(system->totalPriorityOrder);
}

// The closure of random relations against reachability by depth-first search.
TEST(ChannelPriorityTest, ClosureMatchesReachability)
{
    // The fixed seed makes every run draw the same relations.
    std::mt19937 random(5);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const size_t n = 1 + random() % 6;
        auto system = withChannels(n);
        std::vector<std::vector<bool>> edge(n + 1, std::vector<bool>(n + 1, false));
        for (int k = 0; k < 5; ++k) {
            // Id 0 can be drawn too, so the default level takes part; a may equal b, which is a
            // cycle of one step.
            int32_t a = static_cast<int32_t>(random() % (n + 1)), b = static_cast<int32_t>(random() % (n + 1));
            system->setChannelPriority({a}, {b});
            edge[a][b] = true;
        }
        std::string message;
        const bool consistent = system->checkChannelPriorities(message);
        // Oracle: r reaches c through one or more steps.
        std::vector<std::vector<bool>> reach(n + 1, std::vector<bool>(n + 1, false));
        for (size_t r = 0; r <= n; ++r) {
            std::vector<size_t> stack;
            // The search starts from the direct successors of r, not from r itself, so reach[r][r]
            // becomes true only through a real cycle.
            for (size_t c = 0; c <= n; ++c)
                if (edge[r][c] && !reach[r][c]) {
                    reach[r][c] = true;
                    stack.push_back(c);
                }
            while (!stack.empty()) {
                size_t k = stack.back();
                stack.pop_back();
                for (size_t c = 0; c <= n; ++c)
                    if (edge[k][c] && !reach[r][c]) {
                        // Marking before pushing puts each id on the stack at most once per r, so
                        // the search ends even on cycles.
                        reach[r][c] = true;
                        stack.push_back(c);
                    }
            }
        }
        bool cycle = false;
        // The case i == j is included, so a pair such as (2, 2) counts as a cycle.
        for (size_t i = 0; i <= n; ++i)
            for (size_t j = 0; j <= n; ++j)
                cycle = cycle || (reach[i][j] && reach[j][i]);
        EXPECT_EQ(consistent, !cycle);
        // Inconsistent rounds are compared as well: the closure must be complete even when the
        // check answers false.
        for (size_t i = 0; i <= n; ++i)
            for (size_t j = 0; j <= n; ++j)
                EXPECT_EQ(system->channelPriorities.test(i, j), reach[i][j]) << i << "," << j;
    }
}

} // namespace
