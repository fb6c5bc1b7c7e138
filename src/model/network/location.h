#pragma once
// Location: one location of one process of the compiled System, and the
// LocationStore that owns every location of a System and numbers them.
//
// Global location index (`Location::id`): static locations are numbered
// 0, 1, 2, ... in creation order (the records); a location of a dynamically
// created process gets the number of records plus the number of overflow
// locations before it. The compiler creates every static location before the
// first dynamic one, so the two ranges do not overlap.
//
// Address stability: records live in a std::deque, which never moves an
// element when it grows at the back, and overflow locations are allocated one
// by one. A `Location*` handed out stays valid for the life of the store,
// whatever was reserved, however many locations are added later.
//
// Urgent channel sets: bit c of word c / 32 stands for the channel with index
// c (id c + 1); both sets have (n + 31) / 32 words for n channels once sized.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/analysis/extrapolation_info.h"
#include "model/network/interval_set.h"
#include "model/network/model_element.h"
#include "qova/document/expression.h"
#include "qova/document/position.h"

class Expression;
class Edge;
class System;

class Location : public ModelElement
{
public:
    /** One clock-rate equation x' == e of the invariant. */
    struct ClockRate
    {
        std::shared_ptr<Expression> clock; ///< integer expression whose value is the clock index
        std::shared_ptr<Expression> rate;  ///< the rate expression
    };

    Location(uint32_t id, uint32_t processIndex, int32_t localIndex, std::string name,
             QOVA::position_t position, bool committed, bool urgent);
    ~Location() override;

    /** Calls visitLocation with this location. */
    void accept(ModelVisitor& visitor) override;

    /** Stores the compiled invariant and its model text. */
    void setInvariant(std::shared_ptr<Expression> compiled, QOVA::expression_t source);
    /** Stores the compiled exit rate and its model text. */
    void setExponentialRate(std::shared_ptr<Expression> compiled, QOVA::expression_t source);
    void setCostRate(std::shared_ptr<Expression> compiled);
    /** Appends a clock-rate equation. */
    void addClockRate(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> rate);

    /** Replaces both urgent sets by zeroed sets of (n + 31) / 32 words, n the System's channel count. */
    void resizeUrgentChannelSets(const System& system);
    void addUrgentReceive(size_t channelIndex);
    void addUrgentSend(size_t channelIndex);
    void addUrgentBinarySync(std::shared_ptr<Edge> edge);
    void addUrgentBroadcastSend(std::shared_ptr<Edge> edge);
    /** Some bit of either urgent set is 1. */
    bool hasUrgentChannels() const noexcept;
    /** This receive set meets the other's send set, or this send set meets the other's receive set. */
    bool canSyncUrgentlyWith(const Location& other) const noexcept;
    void setLoopHead(bool value) noexcept { loopHead = value; }

    /** "{ invariant; exit rate}" and a line break (flushed). */
    void print(std::ostream& out) const;

    uint32_t id;                                          ///< global location index
    int32_t localIndex;                                   ///< number within its process
    bool committed;                                       ///< committed location
    bool urgent;                                          ///< urgent location
    bool loopHead = false;                                ///< target of a back edge of the process graph
    std::string name;                                     ///< name as written in the template
    IntervalSet syncValues;                               ///< synchronisation values of outgoing edges
    std::vector<uint32_t> urgentReceiveChannels;          ///< bit set: can receive on urgent binary channel c
    std::vector<uint32_t> urgentSendChannels;             ///< bit set: can send on urgent binary channel c
    std::vector<std::shared_ptr<Edge>> urgentBinarySyncs; ///< outgoing edges on urgent binary channels
    std::vector<std::shared_ptr<Edge>> urgentBroadcastSends; ///< outgoing sends on urgent broadcast channels
    std::shared_ptr<Expression> costRate;                 ///< cost rate (constant 0 when none)
    std::vector<ClockRate> clockRates;                    ///< clock-rate equations in compilation order
    IntervalSet clockDependentRates;                      ///< table indices of clocks whose rate reads a clock
    std::shared_ptr<Expression> invariant;                ///< invariant formula (constant true when none)
    IntervalSet invariantClocks;                          ///< table indices of the clocks the invariant reads
    std::shared_ptr<Expression> exitRate;                 ///< exponential exit rate; null when none
    QOVA::expression_t invariantSource;                   ///< invariant as written; empty when none
    QOVA::expression_t exitRateSource;                    ///< exit rate as written; empty when none
    uint32_t processIndex;                                ///< owning process
    uint64_t enteredCount = 0;                            ///< statistics: runs that entered the location
    double timeSpent = 0.0;                               ///< statistics: time runs spent here
    bool localTiming = true;                              ///< timing depends on own process only
    ExtrapolationInfo localBounds;                        ///< clock bounds for per-location extrapolation
    QOVA::position_t position;                            ///< source position of the location
};

class LocationStore
{
public:
    static constexpr size_t max_locations = size_t{1} << 24;
    static constexpr const char* too_many_locations =
        "Cannot handle systems with more than 16777216 locations";

    LocationStore() = default;
    LocationStore(const LocationStore&) = delete;
    LocationStore& operator=(const LocationStore&) = delete;
    ~LocationStore();

    /** Checks the count against 2^24 (LogicError beyond) and sets the overflow capacity to 10 n. */
    void reserve(size_t n);
    /** Creates a location: a record when static, a separate object when dynamic. Never invalidates earlier pointers. */
    Location* add(uint32_t processIndex, int32_t localIndex, std::string name, QOVA::position_t position,
                  bool committed, bool urgent, bool dynamic);
    /** Number of records (static locations only). */
    size_t size() const noexcept { return records.size(); }
    /** Number of overflow (dynamic) locations. */
    size_t overflowSize() const noexcept { return overflow.size(); }
    /** Location of a global index (records first, then overflow). */
    Location* get(size_t index) noexcept;
    const Location* get(size_t index) const noexcept;

    size_t overflowCapacity = 0; ///< ten times the count given to reserve

private:
    std::deque<Location> records;                   ///< locations of static processes; never move
    std::vector<std::unique_ptr<Location>> overflow; ///< locations of dynamic processes
};
