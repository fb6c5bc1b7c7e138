/*
 * Checks FlatMap in two ways: fixed cases for lookup, insertion, erasure and copying, and random
 * operation sequences mirrored on a std::map that serves as the reference. Each test builds its
 * own maps, so the tests share no state and can run in any order.
 */
#include "qova/document/flat_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {
namespace {

TEST(FlatMapTest, LookupsOnMissingAndPresentKeys)
{
    FlatMap<int, std::string> m;
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.find(3), m.end());
    EXPECT_EQ(m.count(3), 0u);
    EXPECT_THROW(m.at(3), std::out_of_range);

    m[5] = "five";
    m[1] = "one";
    m[3];  // inserted empty
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.at(5), "five");
    EXPECT_EQ(m.find(3)->second, "");
    EXPECT_EQ(m.count(1), 1u);
    // The three missing keys hit different spots of the search: 2 falls between entries, 6 lies
    // past the last one, and 0 comes before the first.
    EXPECT_EQ(m.find(2), m.end());
    EXPECT_EQ(m.find(6), m.end());
    EXPECT_EQ(m.find(0), m.end());

    m[5] = "FIVE";  // replaces, no second entry
    EXPECT_EQ(m.size(), 3u);
    const FlatMap<int, std::string>& c = m;
    EXPECT_EQ(c.at(5), "FIVE");
    EXPECT_THROW(c.at(4), std::out_of_range);

    std::vector<std::pair<int, std::string>> seen;
    for (const auto& [key, value] : c)
        seen.emplace_back(key, value);
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1, "one"}, {3, ""}, {5, "FIVE"}}));

    EXPECT_EQ(m.erase(3), 1u);
    EXPECT_EQ(m.erase(3), 0u);
    EXPECT_EQ(m.size(), 2u);
    // The copy has to own its entries, so clearing the source must not affect it.
    FlatMap<int, std::string> copy = m;
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(copy.at(1), "one");
}

// Random insertions, overwrites and erasures agree with std::map in content
// and in the order of a walk.
TEST(FlatMapTest, AgreesWithStdMap)
{
    // The fixed seed makes a failing round repeatable; the trace reports its number.
    std::mt19937 random(12);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        FlatMap<int, int> flat;
        std::map<int, int> oracle;
        for (int step = 0; step < 60; ++step) {
            // With 25 keys and 60 steps, repeated keys are certain, so overwrites and erasures of
            // present keys occur as well as misses.
            const int key = static_cast<int>(random() % 25);
            const int value = static_cast<int>(random() % 1000);
            switch (random() % 3) {
            // Two of three outcomes insert, which keeps the maps from staying nearly empty.
            case 0:
            case 1:
                flat[key] = value;
                oracle[key] = value;
                break;
            default:
                EXPECT_EQ(flat.erase(key), oracle.erase(key));
                break;
            }
        }
        ASSERT_EQ(flat.size(), oracle.size());
        std::vector<std::pair<int, int>> walked(flat.begin(), flat.end());
        std::vector<std::pair<int, int>> expected(oracle.begin(), oracle.end());
        EXPECT_EQ(walked, expected);
        for (int key = 0; key < 25; ++key) {
            EXPECT_EQ(flat.count(key), oracle.count(key));
            if (oracle.count(key) != 0) {
                EXPECT_EQ(flat.at(key), oracle.at(key));
            }
        }
    }
}

}  // namespace
}  // namespace QOVA
