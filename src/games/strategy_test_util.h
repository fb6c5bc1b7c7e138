#pragma once
// Helpers of the strategy tests (header only): a game state set that serves
// discrete parts from a real discrete storage and hands out action lists the
// test prepares, and a fixture that compiles a small game and files discrete
// states in the storage.

#include "compiler/model_test_util.h"
#include "games/state_set.h"
#include "games/waiting_list.h"
#include "games/strategy.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_state.h"
#include "pipeline/storage/discrete_storage.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolu::testing {

/** A state set whose only working parts are the discrete storage (decodeDiscrete), the table
 * of records and the action lists the test prepares per record. */
class FakeStateSet : public KoluStateSet
{
public:
    struct ActionsCall
    {
        state_t* record;
        bool winningSide;
        bool allEdges;
        bool exclusive;
    };

    explicit FakeStateSet(std::shared_ptr<storage::DiscreteStorage> storage) { setDiscreteStorage(storage); }
    ~FakeStateSet() override
    {
        table.clear();
    }

    /** Files a record (not owned) in the table. */
    void addRecord(state_t* record) { table.insert(record); }

    std::shared_ptr<actionlist_t> actions(state_t* record, bool winningSide, bool allEdges, bool exclusive) override
    {
        calls.push_back({record, winningSide, allEdges, exclusive});
        auto it = prepared.find(record);
        return it == prepared.end() ? nullptr : it->second;
    }
    void decodeDiscrete(uint64_t locations, uint64_t integers, SymbolicState& state) override
    {
        discreteStorage->decodeLocations(state, locations);
        discreteStorage->decodeIntegers(state, integers);
    }

    // Not used by strategies.
    bool insert(SymbolicState&, waitingkey_t&, bool&) override { throw std::logic_error("unused"); }
    state_t* findIncluding(const SymbolicState&) override { return nullptr; }
    state_t* findConcrete(const ConcreteState&) override { return nullptr; }
    void mergeDuplicates(bool) override {}
    void decode(const state_t*, SymbolicState&) override { throw std::logic_error("unused"); }
    void decodeLocations(const state_t*, SymbolicState&) override { throw std::logic_error("unused"); }
    void releaseBackward(state_t*) override {}
    void releaseForward(state_t*) override {}
    void resetForReuse() override {}
    void reseedCooperative(pipeline::Sink<waitingkey_t>&, bool, Expression*, bool, Expression*) override {}
    bool buchiIteration(bool, WaitingList&) override { return false; }
    dbm::fed_t& winning(state_t* record) override { return record->winning; }
    dbm::fed_t& losing(state_t* record) override { return record->losing; }
    dbm::fed_t& accepting(state_t* record) override { return record->accepting; }
    bool initialDecided() override { return false; }
    dbm::fed_t zoneOf(const state_t*) override { return dbm::fed_t(1); }
    std::unique_ptr<WaitingList> restrictTime(uint32_t, int32_t, Expression*, Expression*, Expression*) override
    {
        return nullptr;
    }
    void createZoneStorage(std::shared_ptr<base::DataAllocator>) override {}

    std::map<state_t*, std::shared_ptr<actionlist_t>> prepared;
    std::vector<ActionsCall> calls;
};

/** The ids and key hash a discrete state is filed under. */
struct Ids
{
    uint32_t locations;
    uint32_t integers;
    uint32_t hash;
};

} // namespace kolu::testing

namespace kolu::testing {

/** A compiled game, its discrete storage and a fake state set over it. */
class GameFixture : public ::testing::Test
{
protected:
    /** Compiles the model and makes the storage and the state set. */
    void load(const std::string& text)
    {
        model = model_testing::compile(text);
        ASSERT_TRUE(model && model->system);
        system = model->system;
        system->initialise();
        storage = storage::createDiscreteStorage(system, 0);
        stateSet = std::make_shared<FakeStateSet>(storage);
    }
    void TearDown() override
    {
        stateSet.reset();
        storage.reset();
        model.reset();
    }

    std::shared_ptr<Strategy> make(uint8_t kind, bool overlap = false, uint8_t mode = 0, bool buchi = false)
    {
        return Strategy::create(kind, overlap, stateSet, *system, mode, buchi);
    }

    /** The location of a process by names. */
    Location* location(const std::string& process, const std::string& name) const
    {
        for (size_t i = 0; i < system->processCount(); ++i) {
            Process* p = system->processAt(i);
            if (p->name != process)
                continue;
            for (Location* l : p->locations)
                if (l->name == name)
                    return l;
        }
        ADD_FAILURE() << "no location " << process << "." << name;
        return nullptr;
    }

    /** The edge of a process from one location to another (the first such edge). */
    Edge* edge(const std::string& process, const std::string& from, const std::string& to) const
    {
        for (size_t i = 0; i < system->processCount(); ++i) {
            Process* p = system->processAt(i);
            if (p->name != process)
                continue;
            for (const auto& e : p->edges)
                if (e->source->name == from && e->target->name == to)
                    return e.get();
        }
        ADD_FAILURE() << "no edge " << process << "." << from << "->" << to;
        return nullptr;
    }

    /** The interned transition of one edge. */
    static Transition single(Edge* e)
    {
        Edge* edges[2] = {e, nullptr};
        return Transition::intern(edges);
    }

    /** A concrete state: the initial one with the given locations (by process order, null
     * keeps the initial one) and clock values (from clock 1 on). */
    std::unique_ptr<ConcreteState> concrete(const std::vector<Location*>& locations, const std::vector<double>& clocks)
    {
        auto s = ConcreteState::makeInitial(*system);
        for (size_t i = 0; i < locations.size(); ++i)
            if (locations[i] != nullptr)
                s->setLocation(i, locations[i]);
        for (size_t i = 0; i < clocks.size(); ++i)
            s->clockValues()[i + 1] = clocks[i];
        return s;
    }

    /** Files the discrete part of a state in the storage and answers its ids and key hash
     * (each call takes one reference on each id, as the state set's records do). */
    Ids file(const DiscreteState& state)
    {
        const auto h = [](const void* data, size_t bytes) { return static_cast<uint32_t>(XXH3_64bits(data, bytes)); };
        const uint64_t loc =
            storage->storeLocations(state, h(state.locations.data(), state.locations.size() * sizeof(Location*)), false).id;
        const uint64_t ints =
            storage->storeIntegers(state, h(state.intValues.data(), state.intValues.size() * sizeof(int32_t)), false).id;
        return {static_cast<uint32_t>(loc), static_cast<uint32_t>(ints), Strategy::keyHash(state)};
    }

    std::unique_ptr<model_testing::Model> model;
    std::shared_ptr<System> system;
    std::shared_ptr<storage::DiscreteStorage> storage;
    std::shared_ptr<FakeStateSet> stateSet;
};

} // namespace kolu::testing
