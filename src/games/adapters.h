#pragma once
// The small stages that join the parts of the game search working on different
// item types:
//   Serializer             splits a successor whose zone unites several zones
//                          into one successor per zone, before it is stored;
//   KoluKey2SymbolicState  turns a waiting key back into a symbolic state for the
//                          forward exploration (the state set decodes the record);
//   the progress filters   tick the job once per waiting key, respectively per
//                          backward item, before passing it on.
// None of them passes properties on: the game stage tells every child itself.

#include "games/state_set.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"
#include "verifier/stages/stop_sinks.h"

class SymbolicState;
class System;

/** One successor per member zone: the last member keeps the incoming state, every other one
 * gets a pooled copy of its discrete part. Answers true only when every pass did. */
class Serializer : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    bool put(Successor* item) override;
};

/** Makes a pooled state from a waiting key: the record's discrete part and zone (decoded by the
 * state set) and the key's payload. Answers the next stage's answer. */
class KoluKey2SymbolicState : public pipeline::AbstractFilter<kolu::waitingkey_t, SymbolicState>
{
public:
    /** The state set is not owned. */
    explicit KoluKey2SymbolicState(kolu::KoluStateSet* stateSet) noexcept: stateSet(stateSet) {}
    /** "verifier:SYSTEM" sets the System whose pool gives the states; other keys are ignored. */
    void setProperty(const char* key, void* value) override;
    bool put(kolu::waitingkey_t* key) override;

    System* getSystem() const noexcept { return system; }

private:
    System* system = nullptr;
    kolu::KoluStateSet* stateSet;
};

/** Ticks the job once per waiting key. */
using WaitingKeyProgressFilter = JobProgressFilter<kolu::waitingkey_t>;
/** Ticks the job once per backward item. */
using BackwardItemProgressFilter = JobProgressFilter<void const*>;

extern template class JobProgressFilter<kolu::waitingkey_t>;
extern template class JobProgressFilter<void const*>;
