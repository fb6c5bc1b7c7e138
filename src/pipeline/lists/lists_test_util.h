#pragma once
// Test helper (header only) for the list tests: a small System with clocks
// t0 and x (zones of dimension 2), one process P with locations A..D and the
// integer variables i and j, and builders of states whose zone is a union of
// intervals of x. Successors go to a recording sink that takes every state it
// receives (and gives it back to the pool at the end).

#include "dbm/constraints.h"
#include "model/state/state_test_systems.h"
#include "base/data_allocator.h"
#include "model/state/symbolic_state.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/store/css.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

namespace lists_test {

/** An interval lo <= x <= hi of the clock x (hi < 0: unbounded above). */
struct Interval
{
    int32_t lo;
    int32_t hi;
};

class ListSystem
{
public:
    test_systems::SystemBuilder builder;
    System& system = *builder.system;
    Process* p = nullptr;
    std::shared_ptr<Variable> i, j;

    ListSystem()
    {
        system.addClock("t0", false, false, 0.0);
        system.addClock("x", false, false, 0.0);
        i = system.addIntVariable("i", -100, 100, 0, false);
        j = system.addIntVariable("j", -100, 100, 0, false);
        p = &builder.addProcess("P", {{"A"}, {"B"}, {"C"}, {"D"}});
        builder.finish();
    }

    /** A pooled state at location l with i = iv, j = jv and the union of the intervals as zone. */
    SymbolicState* state(int32_t l, int32_t iv, int32_t jv, std::initializer_list<Interval> zones)
    {
        SymbolicState* s = system.newSymbolicState();
        s->setLocation(0, p->locations[static_cast<size_t>(l)]);
        s->intValues.assign(s->intValues.size(), 0);
        s->intValues[0] = iv;
        s->intValues[1] = jv;
        s->traceIndex = -1;
        s->storeFlag = 0;
        s->zone.setEmpty();
        for (const Interval& z : zones)
            s->zone.unionWith(interval(z));
        return s;
    }

    /** A fresh compact state store over this System. */
    std::shared_ptr<CSS> makeStore(bool minimal = false)
    {
        return std::make_shared<CSS>(minimal, std::make_shared<base::DataAllocator>(),
                                     storage::createDiscreteStorage(builder.system, 0));
    }

    /** The federation of one interval of x. */
    dbm::fed_t interval(Interval z) const
    {
        dbm::fed_t f(2);
        f.setUniversal();
        f.constrain(0, 1, dbm::boundLe(-z.lo));
        if (z.hi >= 0)
            f.constrain(1, 0, dbm::boundLe(z.hi));
        return f;
    }
};

/** Whether the zone of dimension 2 admits x = v/4 (read from the matrices alone). */
inline bool admits(const dbm::fed_t& zone, int32_t quarters)
{
    for (const dbm::dbm_t& z : zone) {
        const dbm::packed_bound_t up = z(1, 0), down = z(0, 1);
        const auto ok = [&](dbm::packed_bound_t b, int64_t diff) {
            if (dbm::isInfinite(b))
                return true;
            const int64_t limit = int64_t{dbm::boundValue(b)} * 4;
            return dbm::isStrict(b) ? diff < limit : diff <= limit;
        };
        if (ok(up, quarters) && ok(down, -quarters))
            return true;
    }
    return false;
}

/** Takes every successor's state (the receiver owns it) and gives them back at the end. */
class RecordingSink : public pipeline::Sink<Successor>
{
public:
    ~RecordingSink() override { reset(); }
    bool put(Successor* successor) override
    {
        seen.push_back(successor->state);
        return answer;
    }
    void reset()
    {
        for (SymbolicState* s : seen)
            s->release();
        seen.clear();
    }

    std::vector<SymbolicState*> seen;
    bool answer = true;
};

/** The discrete part of a state as (location number, i, j). */
inline std::tuple<int, int, int> discrete(const SymbolicState& s)
{
    return {s.getLocation(0)->localIndex, s.intValues[0], s.intValues[1]};
}

/** Every entry of the store, whatever its colour, decoded as (location, i, j). */
inline std::vector<std::tuple<int, int, int>> storedStates(CSS& css, System& system)
{
    std::vector<std::tuple<int, int, int>> out;
    const ColourSet all;
    SymbolicState* scratch = system.newSymbolicState();
    for (CSS::Iterator it = css.first(all); it; css.next(it)) {
        css.read(it.reference(), *scratch);
        out.push_back(discrete(*scratch));
    }
    scratch->release();
    return out;
}

} // namespace lists_test
