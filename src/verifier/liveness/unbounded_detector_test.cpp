// The unboundedness detector under a strategy reads only the plays the state's own zone holds.
// A zone the liveness search hands on may hold valuations outside the strategy's zones (a zone
// widened by clock bounds) next to the part the search cut short (where the property fails):
// time diverges in the state under the strategy only where the strategy lets time pass
// without bound from the zone and the zone itself goes on holding those valuations.

#include "verifier/liveness/witness_detectors.h"

#include "dbm/constraints.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace unbounded_detector_test {

using reach_testing::TestModel;

const char* free_model_text = R"(
clock x, y;
process P() {
    state free;
    init free;
}
system P;
)";

/** A safety strategy whose zones in the state are `zones` (closed under delay): its delay keeps
 * the points of the zone inside them and lets time pass from there, as far as they go. */
struct ZonesStrategy : public StrategyInterface
{
    void delay(SymbolicState& s) override
    {
        s.zone &= zones;
        s.zone.up();
        s.zone &= zones;
    }
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool mayWaitForEver() const override { return true; }
    bool isZoneStable() const override { return true; }
    dbm::fed_t zones;
};

/** The valuations with y - x = d, and x <= maxX when maxX >= 0. */
dbm::fed_t diagonal(uint32_t dim, uint32_t x, uint32_t y, int32_t d, int32_t maxX)
{
    dbm::dbm_t z(dim);
    z.setUniversal();
    dbm::fed_t f(z);
    f.constrain(y, x, dbm::boundLe(d));
    f.constrain(x, y, dbm::boundLe(-d));
    if (maxX >= 0)
        f.constrain(x, 0, dbm::boundLe(maxX));
    return f;
}

// P stays in "free" (no invariant, no edge) with clocks x and y. The strategy's zones there are
// y - x >= 2: from y - x = 2 it lets time pass for ever. The state's zone holds
// - y - x = 2 with x <= 1 only (the search cut it where the property fails), and
// - x = y, unbounded, outside the strategy's zones (a widened part no play under it reaches).
// No play under the strategy lets time diverge inside the zone: the first part ends at x = 1,
// the second is no play of the strategy's. Without the widened part the zone is bounded, and
// with only the widened part the strategy plays nothing: neither is reported. Where the zone
// itself holds y - x = 2 without bound, time diverges.
TEST(UnboundednessDetector, ReadsOnlyThePlaysTheZoneHolds)
{
    TestModel model{free_model_text};
    const uint32_t x = model.clock("x");
    const uint32_t y = model.clock("y");
    UnboundednessDetector detector;
    reach_testing::TraceRecorder traces;
    detector.setProperty(pipeline::key::SYSTEM, &model.system());
    detector.connect(&traces);
    detector.prepare();
    ZonesStrategy strategy;
    detector.setProperty(pipeline::key::STRATEGY, &strategy);

    SymbolicState* s = model.stateAt({"free"}, 0, -1);
    const uint32_t dim = s->zone.getDimension();
    {
        dbm::dbm_t all(dim);
        all.setUniversal();
        strategy.zones = dbm::fed_t(all);
        strategy.zones.constrain(x, y, dbm::boundLe(-2));
    }
    const dbm::fed_t widened = diagonal(dim, x, y, 0, -1);
    const dbm::fed_t cut = diagonal(dim, x, y, 2, 1);
    const dbm::fed_t endless = diagonal(dim, x, y, 2, -1);
    struct Case
    {
        const char* name;
        dbm::fed_t zone;
        bool diverges;
    };
    dbm::fed_t both = widened;
    both |= cut;
    dbm::fed_t wider = widened;
    wider |= endless;
    const Case cases[] = {
        {"a part cut short beside a widened part outside the strategy's zones", both, false},
        {"the part cut short alone", cut, false},
        {"the widened part alone", widened, false},
        {"the strategy's part without bound beside the widened part", wider, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s->zone = c.zone;
        ASSERT_FALSE(s->zone.isEmpty());
        traces.traces.clear();
        Successor item(s, Transition());
        EXPECT_TRUE(detector.put(&item));
        EXPECT_EQ(traces.traces.size(), c.diverges ? 1u : 0u);
    }
    s->release();
}

} // namespace unbounded_detector_test
