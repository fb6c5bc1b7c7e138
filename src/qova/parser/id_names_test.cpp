#include "qova/parser/id_names.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace QOVA {
namespace {

// The oracle is a tree of string pairs fed the same calls: after every call
// each id asked for must give the tree's name, or none where the tree has
// none; ids that are prefixes or extensions of one another, empty ids and
// names, and repeated ids (which keep the newer name) included.
TEST(IdNames, AgreesWithATreeOfPairs)
{
    const std::vector<std::string> ids = {"", "a", "ab", "abc", "b", "id0", "id00", "id1", "x y", std::string(300, 'q')};
    for (unsigned seed : {1u, 2u, 3u}) {
        for (std::size_t calls : {1u, 7u, 40u, 2000u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " calls " + std::to_string(calls));
            std::mt19937 random(seed);
            IdNames names;
            std::map<std::string, std::string> oracle;
            for (std::size_t k = 0; k < calls; ++k) {
                // Mostly new generated ids, sometimes one of the fixed ones again.
                const std::string id = random() % 4 == 0 ? ids[random() % ids.size()]
                                                          : "loc" + std::to_string(random() % (calls + 1));
                const std::string name = random() % 5 == 0 ? std::string() : "L" + std::to_string(k);
                const bool added = oracle.find(id) == oracle.end();
                oracle[id] = name;
                EXPECT_EQ(names.assign(id, name), added) << id;
            }
            EXPECT_EQ(names.size(), oracle.size());
            for (const auto& [id, name] : oracle) {
                const char* found = names.find(id);
                ASSERT_NE(found, nullptr) << id;
                EXPECT_EQ(std::string(found), name) << id;
            }
            for (const std::string& absent : {std::string("loc-1"), std::string("abcd"), std::string("i"),
                                              std::string(299, 'q'), std::string("x")})
                if (oracle.find(absent) == oracle.end()) {
                    EXPECT_EQ(names.find(absent), nullptr) << absent;
                }
        }
    }
}

TEST(IdNames, EmptyFindsNothing)
{
    const IdNames names;
    EXPECT_EQ(names.find(""), nullptr);
    EXPECT_EQ(names.find("a"), nullptr);
    EXPECT_EQ(names.size(), 0u);
}

}  // namespace
}  // namespace QOVA
