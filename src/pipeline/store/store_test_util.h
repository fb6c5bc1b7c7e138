#pragma once
// Helpers of the store and list tests: one small compiled model (one process
// with three locations, clocks x and y, an integer a; a meta variable m is
// added after compilation, as the compiler keeps model meta variables outside
// the states),
// states built from it with chosen locations, values and zones, zones from
// constraints, and the grid oracle's view of zones (sets of clock valuations
// decided without the zone library or the storages).

#include "base/data_allocator.h"
#include "compiler/model_test_util.h"
#include "dbm/fed.h"
#include "dbm/grid_oracle.h"
#include "model/state/symbolic_state.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/store/css.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace store_testing {

inline const char* const kModel = "clock x, y;\n"
                                  "int[0,100] a;\n"
                                  "process P() {\n"
                                  "state A, B, C;\n"
                                  "init A;\n"
                                  "trans A -> B {}, B -> C {};\n"
                                  "}\n"
                                  "system P;\n";

/** Releases a pooled state when it goes out of scope. */
struct StateGuard
{
    SymbolicState* state;
    explicit StateGuard(SymbolicState* s): state(s) {}
    StateGuard(const StateGuard&) = delete;
    ~StateGuard()
    {
        if (state != nullptr)
            state->release();
    }
    SymbolicState* operator->() const { return state; }
    SymbolicState& operator*() const { return *state; }
    /** Hands the state over (to a list that takes it). */
    SymbolicState* take() { return std::exchange(state, nullptr); }
};

/** Installs an optimality hook for one scope. */
struct OptimalityHook
{
    explicit OptimalityHook(SymbolicState::OptimalityFunction f) { SymbolicState::setOptimalityFunction(f); }
    ~OptimalityHook() { SymbolicState::setOptimalityFunction(nullptr); }
};

/** The compiled model, a store over it and state builders. */
class ModelFixture
{
public:
    explicit ModelFixture(bool minimal = false, const char* text = kModel)
        : model(model_testing::compile(text))
    {
        if (!model || !model->system)
            throw std::runtime_error("model does not compile");
        model->system->addMetaVariable("m", 0, 100, 0);
        SymbolicState* probe = model->system->initialSymbolicState();
        dim = probe->zone.getDimension();
        probe->release();
        store = makeStore(minimal);
    }
    ~ModelFixture() { store.reset(); }

    std::shared_ptr<CSS> makeStore(bool minimal) const
    {
        return std::make_shared<CSS>(minimal, std::make_shared<base::DataAllocator>(),
                                     storage::createDiscreteStorage(model->system, 1));
    }

    System& system() const { return *model->system; }
    /** Clock index of the model clock number k (0: x, 1: y), counted from the top of the zone. */
    uint32_t clock(uint32_t k) const { return dim - 2 + k; }

    /** The zone of the constraints (clock i, clock j, raw bound) on the universal zone. */
    dbm::dbm_t zone(std::initializer_list<dbm::clock_constraint_t> cs) const
    {
        dbm::oracle::Matrix m = dbm::oracle::universal(dim);
        dbm::oracle::applyConstraints(m, dim, std::vector<dbm::clock_constraint_t>(cs));
        EXPECT_TRUE(dbm::oracle::referenceClose(m, dim)) << "empty zone in a test";
        return dbm::dbm_t(m.data(), dim);
    }
    /** lo <= x <= hi (other clocks free). */
    dbm::dbm_t xBetween(int32_t lo, int32_t hi) const
    {
        return zone({{clock(0), 0, dbm::boundLe(hi)}, {0, clock(0), dbm::boundLe(-lo)}});
    }

    /** A pooled state in location `location` of P with a and m set and the zones as its federation
     * (in the given order). */
    SymbolicState* state(int location, int32_t a, int32_t meta, std::initializer_list<dbm::dbm_t> zones) const
    {
        return state(location, a, meta, std::vector<dbm::dbm_t>(zones));
    }
    SymbolicState* state(int location, int32_t a, int32_t meta, const std::vector<dbm::dbm_t>& zones) const
    {
        SymbolicState* s = model->system->initialSymbolicState();
        s->setLocation(0, model->system->processAt(0)->getLocation(static_cast<size_t>(location)));
        s->intValues.at(0) = a;
        s->metaValues.at(0) = meta;
        dbm::fed_t f(dim);
        std::vector<dbm::fdbm_t*> nodes;
        for (const dbm::dbm_t& z : zones)
            nodes.push_back(dbm::fdbm_t::create(z, nullptr));
        if (!nodes.empty())
            f.attachMembers(nodes.data(), nodes.size());
        s->zone = f;
        return s;
    }
    int locationOf(const SymbolicState& s) const { return static_cast<int>(s.getLocation(0)->localIndex); }

    /** The grid oracle's point set of a zone. */
    dbm::oracle::PointSet points(const dbm::dbm_t& z) const { return grid().of(z.getMatrix()); }
    dbm::oracle::Grid grid() const { return dbm::oracle::Grid::forConstants(dim, kMaxConstant); }
    /** The point sets of a federation's members, sorted (a multiset for comparisons). */
    std::vector<dbm::oracle::PointSet> pointsOf(const dbm::fed_t& f) const
    {
        std::vector<dbm::oracle::PointSet> sets;
        for (const dbm::dbm_t& z : f)
            sets.push_back(points(z));
        std::sort(sets.begin(), sets.end());
        return sets;
    }

    static constexpr int32_t kMaxConstant = 3;

    std::unique_ptr<model_testing::Model> model;
    uint32_t dim = 0;
    std::shared_ptr<CSS> store;
};

} // namespace store_testing
