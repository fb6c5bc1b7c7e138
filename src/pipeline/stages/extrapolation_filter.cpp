/*
 * Widens successor zones by per-clock constants, in three variants that share one life cycle.
 * Properties deliver the System and the query's bounds, prepare() turns them and the model's
 * bounds into tables, and put() then widens each state in place and hands the same item to the
 * next stage. The first variant applies one table to every state, while the other two fill a table
 * per location during the System's visit and combine those of the state's current locations in a
 * reused scratch array. Properties set after prepare() reach the tables only through another
 * prepare().
 */
#include "pipeline/stages/extrapolation_filter.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "dbm/fed.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/stages/stage_errors.h"

#include <algorithm>
#include <cassert>

namespace {

/** The bound of a clock in one of the maps; noBound when the clock is missing. */
int32_t boundOf(const std::map<unsigned int, int>& bounds, unsigned int clock)
{
    const auto it = bounds.find(clock);
    // Clamping makes a missing clock and a value below noBound look the same, so callers can take
    // maxima and test against noBound alone.
    return it == bounds.end() ? Extrapolator::noBound : std::max<int32_t>(it->second, Extrapolator::noBound);
}

/** The number of clocks of the System's zones (the reference clock included). */
uint32_t zoneDimension(const System& system) { return static_cast<uint32_t>(system.clocks.size()); }

[[noreturn]] void throwDimension() { throw Bug("Zone dimension differs from the extrapolation bounds"); }

/** Extrapolates the state's zone in place; the state goes back to the pool when that throws
 * (the memory budget may refuse the zone's working matrix or its private copy). */
void extrapolateOrRelease(Extrapolator& stage, SymbolicState& state)
{
    // The owner covers the widening only. On success it must let go, since the item still points
    // to the state and the next stage takes it over; giving it back here would pool a state still
    // in use.
    pipeline::PooledState held(&state);
    stage.extrapolate(state, state.zone);
    (void)held.release();
}

} // namespace

// ---------------------------------------------------------------- ExtrapolationFilter

void ExtrapolationFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
        // At least 1, so that prepare() can write the entry of clock 0 even for a System without
        // clocks.
        clockCount = system != nullptr ? std::max<uint64_t>(zoneDimension(*system), 1) : 1;
    } else if (key == pipeline::key::EXPRESSION_INFO) {
        if (value != nullptr)
            queryBounds = *static_cast<const ExtrapolationInfo*>(value);
        else
            queryBounds = ExtrapolationInfo();
    }
}

void ExtrapolationFilter::prepare()
{
    if (system == nullptr)
        throw Bug("Extrapolation filter prepared without a system");
    differences.clear();
    maxBounds.clear();
    // Works on a copy: gathering the model's bounds into queryBounds itself would carry them over
    // into a later prepare().
    ExtrapolationInfo gathered = queryBounds;
    system->accept(gathered);
    maxBounds.resize(clockCount);
    for (uint32_t i = 0; i < clockCount; ++i)
        maxBounds[i] = std::max(boundOf(gathered.lowerBounds, i), boundOf(gathered.upperBounds, i));
    maxBounds[0] = 0;
    differences.assign(gathered.differences.begin(), gathered.differences.end());
}

void ExtrapolationFilter::extrapolate(SymbolicState& state, dbm::fed_t& zone)
{
    (void)state;
    // Only a larger zone is refused, as it would read past the bounds. A smaller one uses the
    // first entries.
    if (zone.getDimension() > maxBounds.size())
        throwDimension();
    zone.splitAndExtrapolateMaxBounds(differences.data(), differences.data() + differences.size(), maxBounds.data());
}

bool ExtrapolationFilter::put(Successor* item)
{
    extrapolateOrRelease(*this, *item->state);
    return next->put(item);
}

// ---------------------------------------------------------------- LocalExtrapolationFilter

void LocalExtrapolationFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
        clockCount = system != nullptr ? std::max<uint32_t>(zoneDimension(*system), 1) : 1;
    } else if (key == pipeline::key::EXPRESSION_INFO) {
        queryBounds = value != nullptr ? *static_cast<const ExtrapolationInfo*>(value) : ExtrapolationInfo();
    }
}

void LocalExtrapolationFilter::prepare()
{
    if (system == nullptr)
        throw Bug("Extrapolation filter prepared without a system");
    // Emptied first because visitLocation() appends; a second prepare() would otherwise double the
    // entries.
    locationBounds.assign(system->locations.size(), {});
    system->accept(*this);
    scratch.assign(clockCount, noBound);
}

void LocalExtrapolationFilter::visitLocation(Location& location)
{
    ExtrapolationInfo merged = queryBounds;
    merged.merge(location.localBounds);
    // The widening used here takes one constant per clock and has no place for difference
    // constraints, so they are refused, whether they come from the query or the location.
    if (!merged.differences.empty())
        throw RuntimeException("%s", pipeline::stages::local_extrapolation_diagonal_message);
    if (location.id >= locationBounds.size())
        return;
    auto& list = locationBounds[location.id];
    // Clock 0 is the reference clock: its bound stays 0, so it needs no entry.
    for (uint32_t i = 1; i < clockCount; ++i) {
        const int32_t bound = std::max(boundOf(merged.lowerBounds, i), boundOf(merged.upperBounds, i));
        // Clocks without a bound are left out, which loses nothing: extrapolate() starts each
        // clock at noBound.
        if (bound > noBound)
            list.push_back({static_cast<int32_t>(i), bound});
    }
}

void LocalExtrapolationFilter::extrapolate(SymbolicState& state, dbm::fed_t& zone)
{
    const uint32_t dim = zone.getDimension();
    if (dim > scratch.size())
        throwDimension();
    // Clears what the previous state left; a stale larger bound would survive the maxima below.
    std::fill(scratch.begin(), scratch.begin() + dim, noBound);
    scratch[0] = 0;
    for (const Location* location : state.locations) {
        if (location == nullptr || location->id >= locationBounds.size())
            continue;
        for (const Entry& e : locationBounds[location->id])
            if (static_cast<uint32_t>(e.clock) < dim)
                scratch[e.clock] = std::max(scratch[e.clock], e.bound);
    }
    zone.diagonalExtrapolateMaxBounds(scratch.data());
}

bool LocalExtrapolationFilter::put(Successor* item)
{
    extrapolateOrRelease(*this, *item->state);
    return next->put(item);
}

// ---------------------------------------------------------------- LULocalExtrapolationFilter

void LULocalExtrapolationFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
        // May be 0 here, unlike in the other stages; the visit's loop then does nothing and
        // prepare() sizes the scratch array for at least one clock.
        clockCount = system != nullptr ? zoneDimension(*system) : 0;
        processCount = system != nullptr ? static_cast<int64_t>(system->processCount()) : 0;
    } else if (key == pipeline::key::EXPRESSION_INFO) {
        queryBounds = value != nullptr ? *static_cast<const ExtrapolationInfo*>(value) : ExtrapolationInfo();
    } else if (key == pipeline::key::EXTRAPOLATE_LU) {
        assert(value != nullptr && "verifier:EXTRAPOLATE_LU without a flag");
        keepApart = *static_cast<const bool*>(value);
    }
}

void LULocalExtrapolationFilter::prepare()
{
    if (system == nullptr)
        throw Bug("Extrapolation filter prepared without a system");
    locationBounds.assign(system->locations.size(), {});
    system->accept(*this);
    if (!keepApart) {
        // Entries start at clock 1, so -1 matches none and every entry is levelled when there is
        // no time clock.
        const int32_t timeClock = system->hasTimeClock() ? system->timeClock : -1;
        for (auto& list : locationBounds)
            for (Entry& e : list)
                if (e.clock != timeClock)
                    e.lower = e.upper = std::max(e.lower, e.upper);
    }
    scratch.assign(2 * static_cast<size_t>(std::max<uint32_t>(clockCount, 1)), noBound);
}

void LULocalExtrapolationFilter::visitLocation(Location& location)
{
    ExtrapolationInfo merged = queryBounds;
    merged.merge(location.localBounds);
    if (!merged.differences.empty())
        throw RuntimeException("%s", pipeline::stages::local_extrapolation_diagonal_message);
    if (location.id >= locationBounds.size())
        return;
    auto& list = locationBounds[location.id];
    for (uint32_t i = 1; i < clockCount; ++i) {
        const int32_t lower = boundOf(merged.lowerBounds, i);
        const int32_t upper = boundOf(merged.upperBounds, i);
        // One bound is enough for an entry; the other side then stays noBound.
        if (lower > noBound || upper > noBound)
            list.push_back({static_cast<int32_t>(i), lower, upper});
    }
}

void LULocalExtrapolationFilter::extrapolate(SymbolicState& state, dbm::fed_t& zone)
{
    const uint32_t dim = zone.getDimension();
    if (2 * static_cast<size_t>(dim) > scratch.size())
        throwDimension();
    int32_t* lower = scratch.data();
    // The upper half starts at the zone's own dimension, not at clockCount: for dimension 3, lower
    // bounds fill places 0 to 2 and upper bounds 3 to 5, even if the array has 8.
    int32_t* upper = scratch.data() + dim;
    std::fill(lower, lower + 2 * dim, noBound);
    lower[0] = upper[0] = 0;
    for (const Location* location : state.locations) {
        if (location == nullptr || location->id >= locationBounds.size())
            continue;
        for (const Entry& e : locationBounds[location->id])
            if (static_cast<uint32_t>(e.clock) < dim) {
                // Each side has its own maximum, so (2, 7) and (4, 1) from two locations give (4,
                // 7).
                lower[e.clock] = std::max(lower[e.clock], e.lower);
                upper[e.clock] = std::max(upper[e.clock], e.upper);
            }
    }
    zone.diagonalExtrapolateLUBounds(lower, upper);
}

bool LULocalExtrapolationFilter::put(Successor* item)
{
    extrapolateOrRelease(*this, *item->state);
    return next->put(item);
}
