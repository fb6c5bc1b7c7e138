#pragma once
// Test helpers of the game state set (test header only): a small compiled
// game, a state set wired to it as the game checker wires one (system,
// storages), symbolic states built by hand (location, integer, meta value,
// zone) and zones written as clock intervals.

#include "base/data_allocator.h"
#include "compiler/model_test_util.h"
#include "dbm/constraints.h"
#include "dbm/fed.h"
#include "games/allocator_test_util.h"
#include "games/state_set.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"
#include "pipeline/storage/discrete_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace state_set_testing {

using State = kolu::KoluStateSet::state_t;

/** One process with four locations and two clocks. A has the invariant x <= 5; from A a
 * controllable edge (x <= 1) leads to B and an uncontrollable one (x >= 3) to C; B and C
 * lead to D. i is an integer; the fixture adds the meta variable "m" (the model's own meta
 * declarations are held by the System, not by its states). */
inline const char* const kGame =
    "clock x, y;\n"
    "int[0,3] i;\n"
    "process P() {\n"
    "state A { x <= 5 }, B, C, D;\n"
    "init A;\n"
    "trans A -> B { guard x <= 1; }, A -u-> C { guard x >= 3; }, B -> D { }, C -> D { };\n"
    "}\n"
    "system P;\n";

/** Lower and upper bound of a clock (upper < 0: no upper bound). */
struct Interval
{
    int32_t lo = 0;
    int32_t hi = -1;
};

class StateSetFixture
{
public:
    explicit StateSetFixture(bool minimalGraph = true, const std::string& text = kGame)
    {
        model = model_testing::loadModel(text);
        if (!model || !model->system)
            return;
        system = model->system.get();
        system->addMetaVariable("m", 0, 9, 0);
        owner = minimalGraph ? kolu::makeMinimalGraphStateSet() : kolu::makeCopyStateSet();
        set = dynamic_cast<kolu::KoluStorageStateSet*>(owner.get());
        set->setProperty(pipeline::key::SYSTEM, system);
        set->createZoneStorage(kolu::testing::sharedAllocator());
        set->setDiscreteStorage(storage::createDiscreteStorage(model->system, 1));
        dim = set->getDimension();
        x = model_testing::clockIndex(*system, "x");
        y = model_testing::clockIndex(*system, "y");
    }

    ~StateSetFixture()
    {
        for (SymbolicState* s : held)
            s->release();
        owner.reset();  // before the System the storages refer to
    }

    bool ready() const { return set != nullptr; }

    /** The federation of valuations with x in the interval and y in its own. */
    dbm::fed_t zone(Interval xi, Interval yi = {}) const
    {
        dbm::fed_t f(dim);
        f.setUniversal();
        constrainInterval(f, x, xi);
        constrainInterval(f, y, yi);
        return f;
    }

    /** A pooled state (released with the fixture) in the location with these values. */
    SymbolicState* state(const std::string& location, Interval xi, int32_t i = 0, int32_t m = 0,
                         Interval yi = {})
    {
        SymbolicState* s = system->initialSymbolicState();
        held.push_back(s);
        s->setLocation(0, model_testing::locationOf(*system, "P", location));
        s->intValues.at(0) = i;
        s->metaValues.at(0) = m;
        s->zone = zone(xi, yi);
        return s;
    }

    /** Inserts the state; the record that stands for it. */
    State* insert(SymbolicState& s, bool* explore = nullptr, bool* isNew = nullptr)
    {
        kolu::waitingkey_t key;
        bool fresh = false;
        const bool result = set->insert(s, key, fresh);
        if (explore != nullptr)
            *explore = result;
        if (isNew != nullptr)
            *isNew = fresh;
        return key.state;
    }

    /** Stores a state and takes its forward reference back (the record is then only stored). */
    State* store(const std::string& location, Interval xi, int32_t i = 0, int32_t m = 0)
    {
        State* r = insert(*state(location, xi, i, m));
        set->releaseForward(r);
        return r;
    }

    /** The transition of edge k of P (in compilation order), interned. */
    Transition transition(size_t k) const
    {
        Edge* const edges[2] = {system->getProcess("P")->edges.at(k).get(), nullptr};
        return Transition::intern(edges);
    }

    /** The federations are the same sets of valuations. */
    static bool same(const dbm::fed_t& a, const dbm::fed_t& b) { return a.relationExact(b) == dbm::kEqual; }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::shared_ptr<kolu::KoluStateSet> owner;
    kolu::KoluStorageStateSet* set = nullptr;
    uint32_t dim = 1;
    uint32_t x = 0;
    uint32_t y = 0;
    std::vector<SymbolicState*> held;

private:
    static void constrainInterval(dbm::fed_t& f, uint32_t clock, Interval in)
    {
        f.constrain(0, clock, dbm::boundLe(-in.lo));
        if (in.hi >= 0)
            f.constrain(clock, 0, dbm::boundLe(in.hi));
    }
};

} // namespace state_set_testing
