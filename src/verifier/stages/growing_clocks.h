#pragma once
// GrowingClockFilter: keeps the search of a supremum or infimum query finite
// where a queried clock grows without bound, while the clock keeps its exact
// value (the extrapolation leaves the queried clocks alone so that their values
// above the model's constants come out exact).
//
// Let t be a queried clock and M the largest constant the model and the
// query's condition compare t with. Above M the exact value of t changes
// nothing that can happen: two valuations that agree on the other clocks and
// both have t > M pass the same guards and invariants, and taking the same
// delays and edges from both keeps them so (t grows alike in both until an
// update writes it, after which they agree). The same holds for any other
// clock above the constant the location-based extrapolation gives it where the
// search stands. Clocks named in a clock difference, models that copy clocks
// into clocks and searches under a strategy are left as they are: there the
// value of t above M can matter.
//
// Infimum: every successor drops the upper bounds of t beyond M (and all of
// them where t > M throughout): each valuation this adds has t above M and
// above that of a valuation of the zone with the same other clocks, so it
// reaches nothing below what the zone reaches. The other clocks are then
// extrapolated again by their constants (the extrapolation before could not
// forget what the exact t tied them to). What remains of t's bounds is, apart
// from its lower bounds, drawn from a finite set, and its lower bounds are
// bounded on one side, so the inclusion test of the passed list ends the search.
//
// Supremum: a state s' whose zone Z' contains the zone Z of an ancestor s
// shifted by some d > 0 in a set S of queried clocks (same locations and
// variables, every clock of S above its M throughout Z, no update on the path
// from s to s' writes a clock of S, other clocks equal or above their constants
// in both) proves that the path pumps: from Z + d the same path reaches Z' + d,
// which contains Z + 2d, and so on. So every valuation of Z' with the clocks of
// S raised by any amount is matched by a reachable one with those clocks at
// least as high and the others equal or above their constants; the filter lets
// the clocks of S grow without bound in Z' (the supremum becomes unbounded where
// the condition holds there), and later states of the pumped cycle fall inside
// the widened zone. A state that is not a descendant proves nothing: two paths
// may end in the same place at different times.
//
// To find such pairs, a zone where a queried clock lies on both sides of its
// M is cut there (the part at most M is bounded), a federation travels on as
// one state per member, and a clock tied to a queried clock above its M (their
// difference bounded both ways) is cut at its own constant too. The ancestors
// are found through a chain of records: each piece with a queried clock above
// its M records its discrete part, its zone, the clocks its transition may
// write and its parent's record. Only the records of states the passed/waiting
// list kept stay; the walk up a chain stops at a state that has no record,
// after kWalkLimit records, or when no clock of S is left.
//
// Wiring: between the extrapolation stage and the passed/waiting list; its
// second half, storedSide(), sits between the list and the goal stage and tells
// it which successors the list kept. A parent's record is found through the
// trace store ("verifier:TRACESTORE", a MemoryTraceStore) when there is one,
// otherwise through the state's trace index, which this stage then owns.

#include "dbm/constraints.h"
#include "pipeline/pipeline.h"
#include "pipeline/pooled_state.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class AbstractJob;
class Edge;
class Location;
class MemoryTraceStore;
class SymbolicState;
class System;
class Transition;

namespace dbm {
class fed_t;
}

class GrowingClockFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** A queried clock the filter looks after, with the largest constant it is compared with. */
    struct TrackedClock
    {
        uint32_t clock;
        int32_t bound;
    };

    /** Most queried clocks looked after (one bit each in the masks). */
    static constexpr size_t kMaxClocks = 64;
    /** Most records visited when looking for a pumping ancestor. */
    static constexpr int32_t kWalkLimit = 1024;

    GrowingClockFilter();
    ~GrowingClockFilter() override;

    /** "verifier:SYSTEM", "verifier:JOB", "verifier:TRACESTORE", "verifier:STRATEGY"; others
     * are ignored. */
    void setProperty(const char* key, void* value) override;
    /** Chooses the clocks from the job (supremum and infimum kinds only) and the model, and
     * forgets the records of an earlier search. */
    void prepare() override;
    bool put(Successor* item) override;

    /** Pumping may be searched for only when the search does not rename states (symmetry). */
    void allowPumping(bool allowed) noexcept { pumpingAllowed = allowed; }
    /** The stage to put between the passed/waiting list and the goal stage. */
    pipeline::Filter<Successor, Successor>* storedSide() noexcept;

    /** True when the filter changes anything in the search it was prepared for. */
    bool isActive() const noexcept { return mode != Mode::off; }
    const std::vector<TrackedClock>& getTrackedClocks() const noexcept { return tracked; }
    /** Number of successors whose zone was widened because a path pumps a clock. */
    uint64_t getWidenedCount() const noexcept { return widened; }

    /** Roles of the clocks in containsShifted. */
    static constexpr uint8_t kKeep = 0;  ///< compared as it is
    static constexpr uint8_t kShift = 1; ///< moved up by the shift
    static constexpr uint8_t kSkip = 2;  ///< not compared at all

    /** Whether the zone b contains the zone a with the clocks of role kShift moved up by some
     * d > 0, leaving out every constraint on a clock of role kSkip (both zones closed, of
     * dimension dim; roles holds dim entries). */
    static bool containsShifted(const dbm::packed_bound_t* a, const dbm::packed_bound_t* b, uint32_t dim,
                                const uint8_t* roles) noexcept;

private:
    enum class Mode { off, supremum, infimum };

    struct Record
    {
        int32_t parent;   ///< record of the state this one was reached from; -1 when none
        uint64_t hash;    ///< hash of the discrete part
        uint64_t above;   ///< tracked clocks above their constants throughout the zone
        uint64_t written; ///< tracked clocks the transition into the state may write
    };

    class StoredSide;

    void chooseClocks();
    void computeWrites();
    bool putSupremum(Successor* item);
    bool putPiece(const Successor& origin, pipeline::PooledState piece, bool split);
    bool putRecorded(Successor& item);
    uint64_t clocksAbove(const dbm::packed_bound_t* zone) const;
    bool tiedToAbove(const dbm::packed_bound_t* zone, uint32_t clock, uint64_t above) const;
    uint64_t writtenBy(Transition transition) const;
    int32_t parentRecord(const SymbolicState& state) const;
    uint64_t findPumpedClocks(const SymbolicState& state, const dbm::packed_bound_t* zone, int32_t record,
                              uint64_t candidates);
    bool shiftIncluded(const SymbolicState& state, int32_t record, const dbm::packed_bound_t* zone,
                       uint64_t clocks);
    void computeLocationBounds();
    int32_t companionBound(const SymbolicState& state, size_t companion) const;
    bool sameDiscrete(int32_t record, const SymbolicState& state) const;
    void pushRecord(const SymbolicState& state, const dbm::packed_bound_t* zone, int32_t parent, uint64_t above,
                    uint64_t written);
    void popRecord();
    void markStored(const SymbolicState& state) noexcept;

    Mode mode = Mode::off;
    bool pumpingAllowed = true;
    bool underStrategy = false;               ///< "verifier:STRATEGY" brought a strategy
    System* system = nullptr;
    std::shared_ptr<AbstractJob> job;
    MemoryTraceStore* traceStore = nullptr;   ///< parents come from here when set
    bool traceStoreGiven = false;             ///< "verifier:TRACESTORE" brought a store
    std::vector<TrackedClock> tracked;
    std::vector<int32_t> clockBounds;         ///< per clock, its constant; none for the queried ones
    std::vector<uint32_t> companions;         ///< the other clocks with a constant
    std::vector<int32_t> locationBounds;      ///< per location and companion, its local constant
    uint32_t dim = 0;                         ///< zone dimension
    std::vector<int32_t> lower;               ///< infimum: per clock, the constant above which upper bounds go
    std::vector<int32_t> upper;               ///< infimum: per clock, no constant
    std::unordered_map<const Edge*, uint64_t> edgeWrites; ///< tracked clocks an edge may write
    uint64_t alwaysWritten = 0;               ///< written by the updates run with every transition

    // Supremum records, indexed by record number; the arenas hold one slice per record.
    std::vector<Record> records;
    std::vector<Location*> locationArena;
    std::vector<int32_t> valueArena;
    std::vector<dbm::packed_bound_t> zoneArena;
    size_t locationsPerRecord = 0;            ///< every state of a search has as many
    size_t valuesPerRecord = 0;
    std::vector<int32_t> recordOfId;          ///< id (trace index) -> record, -1 when none
    int32_t nextId = 0;                       ///< next own id when there is no trace store
    int32_t pendingId = -1;                   ///< id of the successor handed to the list
    bool pendingStored = false;               ///< the list kept it
    std::vector<uint8_t> roles;               ///< scratch: per clock, its role in a comparison
    uint64_t widened = 0;
    std::unique_ptr<StoredSide> stored;
};
