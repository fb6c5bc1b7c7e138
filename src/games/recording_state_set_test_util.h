#pragma once
// Test helper (test programs only): a game state set that stores nothing and
// records what the waiting lists and adapters ask of it. Records are made by the
// tests; releases are logged in call order; decode writes the discrete part and
// zone of a template state registered for the record.

#include "games/state_set.h"
#include "games/waiting_list.h"
#include "model/state/symbolic_state.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace games_testing {

class RecordingStateSet : public kolu::KoluStateSet
{
public:
    using state_t = kolu::KoluStateSet::state_t;

    /** One release: the record and whether it was releaseForward. */
    struct Release
    {
        const state_t* record;
        bool forward;
        bool operator==(const Release&) const = default;
        bool operator<(const Release& o) const
        {
            return record != o.record ? record < o.record : forward < o.forward;
        }
    };

    std::vector<Release> releases;
    std::map<const state_t*, const SymbolicState*> templates; ///< decode copies these
    int decodes = 0;

    void releaseBackward(state_t* record) override { releases.push_back({record, false}); }
    void releaseForward(state_t* record) override { releases.push_back({record, true}); }
    void decode(const state_t* record, SymbolicState& state) override
    {
        ++decodes;
        const SymbolicState* source = templates.at(record);
        source->copyDiscreteTo(state);
        state.zone = source->zone;
        state.mark = record->stateInt;
    }

    // Everything else is unused by the stages under test.
    std::shared_ptr<actionlist_t> actions(state_t*, bool, bool, bool) override { return {}; }
    bool insert(SymbolicState&, kolu::waitingkey_t&, bool&) override { return false; }
    state_t* findIncluding(const SymbolicState&) override { return nullptr; }
    state_t* findConcrete(const ConcreteState&) override { return nullptr; }
    void mergeDuplicates(bool) override {}
    void decodeLocations(const state_t*, SymbolicState&) override {}
    void decodeDiscrete(uint64_t, uint64_t, SymbolicState&) override {}
    void resetForReuse() override {}
    void reseedCooperative(pipeline::Sink<kolu::waitingkey_t>&, bool, Expression*, bool, Expression*) override {}
    bool buchiIteration(bool, kolu::WaitingList&) override { return false; }
    dbm::fed_t& winning(state_t* record) override { return record->winning; }
    dbm::fed_t& losing(state_t* record) override { return record->losing; }
    dbm::fed_t& accepting(state_t* record) override { return record->accepting; }
    bool initialDecided() override { return false; }
    dbm::fed_t zoneOf(const state_t*) override { return dbm::fed_t(); }
    std::unique_ptr<kolu::WaitingList> restrictTime(uint32_t, int32_t, Expression*, Expression*,
                                                    Expression*) override
    {
        return nullptr;
    }
    void createZoneStorage(std::shared_ptr<base::DataAllocator>) override {}
};

} // namespace games_testing
