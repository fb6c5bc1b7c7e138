#include "base/key_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Every id found under a key, in the order find visits them (match rejects all, recording).
std::vector<int32_t> idsUnder(const base::KeyIndex& index, uint32_t key)
{
    std::vector<int32_t> seen;
    EXPECT_EQ(index.find(key, [&](int32_t id) {
        seen.push_back(id);
        return false;
    }), -1);
    return seen;
}

TEST(KeyIndex, SharedKeysAreVisitedInInsertionOrderAndMatchPicksOne)
{
    base::KeyIndex index;
    EXPECT_EQ(index.find(7, [](int32_t) { return true; }), -1);  // no slots yet
    index.insert(7, 0);
    index.insert(9, 1);
    index.insert(7, 2);
    index.insert(7, 3);
    EXPECT_EQ(index.size(), 4u);
    EXPECT_EQ(idsUnder(index, 7), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(idsUnder(index, 9), (std::vector<int32_t>{1}));
    EXPECT_TRUE(idsUnder(index, 8).empty());
    EXPECT_EQ(index.find(7, [](int32_t id) { return id >= 2; }), 2);
    EXPECT_EQ(index.find(7, [](int32_t id) { return id == 3; }), 3);
}

TEST(KeyIndex, ClearKeepsTheSlotsAndForgetsEveryId)
{
    base::KeyIndex index;
    for (int32_t i = 0; i < 100; ++i)
        index.insert(static_cast<uint32_t>(i % 10), i);
    const size_t slots = index.capacity();
    EXPECT_GE(slots, 134u);  // at most three quarters full
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.capacity(), slots);
    for (uint32_t k = 0; k < 10; ++k)
        EXPECT_TRUE(idsUnder(index, k).empty());
    index.insert(3, 42);
    EXPECT_EQ(idsUnder(index, 3), (std::vector<int32_t>{42}));
}

// Random inserts and clears against a list of (key, id) pairs in insertion order: the ids under
// a key are exactly those inserted since the last clear, in order, across growth and clears
// (few distinct keys, so that chains are long and keys collide in their home slots).
TEST(KeyIndex, MatchesAPairListOracle)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        base::KeyIndex index;
        std::vector<std::pair<uint32_t, int32_t>> oracle;
        const uint32_t keys = 1 + seed * 3;
        for (int32_t step = 0; step < 600; ++step) {
            if (random() % 97 == 0) {
                index.clear();
                oracle.clear();
                continue;
            }
            // Keys far apart as well as adjacent ones.
            const uint32_t key = (random() % keys) * ((seed % 2) != 0 ? 1u : 0x10000u);
            index.insert(key, step);
            oracle.emplace_back(key, step);
        }
        ASSERT_EQ(index.size(), oracle.size());
        for (uint32_t k = 0; k < keys; ++k) {
            const uint32_t key = k * ((seed % 2) != 0 ? 1u : 0x10000u);
            std::vector<int32_t> expected;
            for (const auto& [kk, id] : oracle)
                if (kk == key)
                    expected.push_back(id);
            EXPECT_EQ(idsUnder(index, key), expected) << "key " << key;
        }
    }
}

}  // namespace
