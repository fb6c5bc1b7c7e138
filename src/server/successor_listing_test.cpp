// The successor listing's own stages: every target zone is listed beside the
// source zone it came from, whatever the number of zones on either side. The
// successor stage here is a stand-in that splits each source zone in two halves
// (no clock changes), so each half's source is known by hand.
#include "server/successor_listing.h"

#include "compiler/model_test_util.h"
#include "dbm/fed.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
// Clocks: "#t(0)" = 0, "#time" = 1, x = 2.
constexpr uint32_t dim = 3;
constexpr uint32_t x = 2;

// lo <= x <= hi (and #time unconstrained).
dbm::dbm_t interval(int32_t lo, int32_t hi)
{
    dbm::dbm_t z(dim);
    z.setUniversal();
    z.constrain(x, 0, dbm::makeBound(hi, false));
    z.constrain(0, x, dbm::makeBound(-lo, false));
    return z;
}

std::pair<int32_t, int32_t> bounds_of(const dbm::dbm_t& z)
{
    return {-dbm::boundValue(z(0, x)), dbm::boundValue(z(x, 0))};
}

// The successor stage stand-in: records its source as the real one does, then hands
// on a target of two zones, [lo, lo + 1] and [lo + 1, hi] of the source zone.
class Halves final : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    void setProperty(const char* key, void* value) override
    {
        if (key == pipeline::key::RECORD_SOURCE)
            record = static_cast<SymbolicState*>(value);
    }
    bool put(Successor* item) override
    {
        SymbolicState* source = item->state;
        source->copyDiscreteTo(*record);
        record->zone = source->zone;
        EXPECT_EQ(source->zone.size(), 1u) << "the source filter passes one zone at a time";
        const auto [lo, hi] = bounds_of(*source->zone.begin());
        SymbolicState* target = source->cloneDiscrete();
        target->zone.assignZone(interval(lo, lo + 1));
        target->zone.unionWithZone(interval(lo + 1, hi));
        source->release();
        item->state = target;
        return next->put(item);
    }

private:
    SymbolicState* record = nullptr;
};

TEST(SuccessorListing, EveryTargetZoneBesideTheSourceZoneItCameFrom)
{
    auto model = model_testing::compile(model_testing::oneTemplate("clock x;", "state A; init A;"));
    ASSERT_TRUE(model);
    System& system = *model->system;

    struct Case
    {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> source;
        std::vector<std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>> expected;
    };
    const Case cases[] = {
        {"OneSourceZone", {{0, 3}}, {{{0, 3}, {0, 1}}, {{0, 3}, {1, 3}}}},
        {"TwoSourceZones",
         {{0, 2}, {5, 9}},
         {{{0, 2}, {0, 1}}, {{0, 2}, {1, 2}}, {{5, 9}, {5, 6}}, {{5, 9}, {6, 9}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<successor_record> out;
        SourceFilter source(out, system);
        PrintTransitionSink sink(out, source);
        Halves halves;
        source.connect(&halves);
        halves.connect(&sink);
        halves.setProperty(pipeline::key::RECORD_SOURCE, source.record());

        SymbolicState* state = system.initialSymbolicState();
        state->zone.setEmpty();
        for (const auto& [lo, hi] : c.source)
            state->zone.unionWithZone(interval(lo, hi));
        ASSERT_EQ(state->zone.size(), c.source.size());
        Successor item(state, Transition::empty());
        EXPECT_TRUE(source.put(&item));

        // Each (source zone, target zone) pair once; the order follows the federations'.
        std::vector<std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>> pairs;
        for (const auto& r : out) {
            ASSERT_TRUE(r.src && r.dest);
            ASSERT_EQ(r.src->zone.size(), 1u);
            ASSERT_EQ(r.dest->zone.size(), 1u);
            pairs.push_back({bounds_of(*r.src->zone.begin()), bounds_of(*r.dest->zone.begin())});
        }
        auto expected = c.expected;
        std::sort(pairs.begin(), pairs.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pairs, expected);
    }
}
}  // namespace
