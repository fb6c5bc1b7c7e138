// Learned strategies decide reproducibly: two strategies of one method made
// after the same seed and trained alike take the same decisions, draws
// included, over many concrete states.

#include "learning/learned_strategy_test_util.h"

#include "base/random_generator.h"
#include "model/state/concrete_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace learning_testing;

// Three controllable edges and an uncontrollable one under an invariant, so that the
// candidates are B, C, D and waiting in every state with x below 100.
const char* const model_text =
    "clock x;\nint i;\n"
    "process P() {\n state A { x <= 100 }, B, C, D, E;\n init A;\n"
    " trans A -> B { guard i >= 0; }, A -> C { guard i >= 0; }, A -> D { guard i >= 0; },"
    " A -u-> E { guard i >= 0; };\n}\n"
    "system P;\n";

constexpr int state_count = 10000;
constexpr int key_count = 4;  // i = 0 .. 3

class DeterminismTest : public ModelFixture, public testing::WithParamInterface<std::pair<int, bool>>
{
protected:
    void SetUp() override
    {
        load(model_text);
        actions = {nullptr, edge("P", "A", "B"), edge("P", "A", "C"), edge("P", "A", "D")};
        for (const Edge* a : actions)
            keys.push_back(edgeKey(a));
        std::sort(keys.begin(), keys.end());
        state = ConcreteState::makeInitial(*system);
        xClock = sim_testing::clockOf(*system, "x");
        iSlot = sim_testing::intSlotOf(*system, "i");
    }

    /** The action that the training data favours at x: one per band of 25. */
    const Edge* favoured(double x) const { return actions[static_cast<size_t>(x / 25) % actions.size()]; }

    /** A strategy of the method made right after setting the seed, trained from fixed data. */
    std::shared_ptr<AbstractLearningStrategy> trained(int method, bool withPoint, uint32_t seed)
    {
        base::RandomGenerator::setSeed(seed);
        auto s = make(method, false, {"i"}, withPoint ? std::vector<std::string>{"i", "x"} : std::vector<std::string>{});
        if (!s)
            return s;
        for (int i = 0; i < key_count; ++i) {
            if (method == 1) {
                // A split tree over x: below 50 mostly B and C, above mostly D and waiting.
                std::map<uint64_t, int32_t> index;
                for (size_t p = 0; p < keys.size(); ++p)
                    index.emplace(keys[p], static_cast<int32_t>(p));
                const uint64_t all[4] = {1, 1, 1, 1}, low[4] = {0, 5, 3, 1}, high[4] = {4, 0, 1, 6};
                auto& root = *static_cast<SplitCloud*>(s->at(keyOf({double(i)})));
                root = SplitCloud(index, all);
                root.split(1, 50.0 + i, index, low, high);
            } else if (method <= 3) {
                FixedFilter filter;
                for (int k = 0; k < 24; ++k) {
                    const double x = 4.0 * k + i;
                    filter.put(favoured(x), {double(i), x}, x);
                }
                s->updateDistribution(keyOf({double(i)}), filter);
            } else {
                // Chained samples of one run per key: x climbs by 5, the cost is lowest for the
                // favoured action.
                LearningOptions options;
                for (int t = 0; t < 20; ++t) {
                    const double x = 5.0 * t, nx = x + 5;
                    const double point[2] = {double(i), x}, next[2] = {double(i), nx};
                    const Edge* a = actions[static_cast<size_t>(t + i) % actions.size()];
                    const double cost = a == favoured(x) ? 1.0 : 3.0 + (t % 3);
                    const StateKey nextKey = t + 1 < 20 ? keyOf({double(i)}) : StateKey{};
                    s->addSample(keyOf({double(i)}), nextKey, point, withPoint ? 2 : 0, next, keys.data(),
                                 keys.size(), cost, 2.0, edgeKey(a), edgeKey(a), options);
                }
                s->updateDistribution();
            }
        }
        return s;
    }

    /** The decisions over the states: i cycles over the keys (and one unknown key), x over
     * [0, 99.9]. */
    std::vector<const Edge*> decide(AbstractLearningStrategy& s)
    {
        std::vector<const Edge*> out;
        out.reserve(state_count);
        for (int k = 0; k < state_count; ++k) {
            state->intValues[iSlot] = k % (key_count + 1);
            state->clockValues()[xClock] = static_cast<double>((k * 37) % 1000) / 10.0;
            out.push_back(s.nextMove(*state, 1e9).first);
        }
        return out;
    }

    std::vector<const Edge*> actions;
    std::vector<uint64_t> keys;
    std::unique_ptr<ConcreteState> state;
    size_t xClock = 0;
    size_t iSlot = 0;
};

TEST_P(DeterminismTest, TheSameSeedGivesTheSameDecisions)
{
    const auto [method, withPoint] = GetParam();
    for (uint32_t seed : {1u, 2024u}) {
        SCOPED_TRACE(seed);
        auto a = trained(method, withPoint, seed);
        auto b = trained(method, withPoint, seed);
        ASSERT_TRUE(a && b);
        const auto first = decide(*a);
        const auto second = decide(*b);
        ASSERT_EQ(first.size(), second.size());
        size_t mismatches = 0, firstMismatch = first.size();
        for (size_t k = 0; k < first.size(); ++k)
            if (first[k] != second[k]) {
                ++mismatches;
                firstMismatch = std::min(firstMismatch, k);
            }
        EXPECT_EQ(mismatches, 0u) << "first at state " << firstMismatch;
        // The states are not all decided alike, so the comparison says something.
        EXPECT_GT(std::set<const Edge*>(first.begin(), first.end()).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, DeterminismTest,
                         testing::Values(std::pair{0, true}, std::pair{1, true}, std::pair{2, true},
                                         std::pair{3, true}, std::pair{4, true}, std::pair{4, false},
                                         std::pair{5, true}, std::pair{5, false}),
                         [](const testing::TestParamInfo<std::pair<int, bool>>& info) {
                             return "method" + std::to_string(info.param.first) +
                                    (info.param.second ? "" : "NoPoint");
                         });

}  // namespace
