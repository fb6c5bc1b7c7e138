#include "verifier/stages/growing_clocks.h"

#include "dbm/allocation_guard.h"

#include "dbm/fed.h"
#include "model/analysis/extrapolation_info.h"
#include "model/analysis/read_write.h"
#include "model/expr/clock_expressions.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/abstract_job.h"
#include "verifier/property_record.h"
#include "verifier/trace_store.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

namespace {

/** The bound of the clock in the map; -1 when the clock has none. */
int32_t boundIn(const std::map<unsigned int, int>& bounds, uint32_t clock)
{
    const auto it = bounds.find(clock);
    return it == bounds.end() ? -1 : it->second;
}

/** Records every edge and location the walk meets. */
class ElementCollector : public ModelVisitor
{
public:
    void visitEdge(Edge& edge) override { edges.push_back(&edge); }
    void visitLocation(Location& location) override { locations.push_back(&location); }
    std::vector<Edge*> edges;
    std::vector<Location*> locations;
};

} // namespace

/** The half of the filter between the passed/waiting list and the goal stage: the list hands
 * on exactly the successors it kept. */
class GrowingClockFilter::StoredSide : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    explicit StoredSide(GrowingClockFilter& owner): owner(owner) {}
    bool put(Successor* item) override
    {
        if (item != nullptr && item->state != nullptr)
            owner.markStored(*item->state);
        return next->put(item);
    }

private:
    GrowingClockFilter& owner;
};

GrowingClockFilter::GrowingClockFilter(): stored(std::make_unique<StoredSide>(*this)) {}

GrowingClockFilter::~GrowingClockFilter() = default;

pipeline::Filter<Successor, Successor>* GrowingClockFilter::storedSide() noexcept { return stored.get(); }

void GrowingClockFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == pipeline::key::JOB) {
        job = value == nullptr ? nullptr : static_cast<AbstractJob*>(value)->shared_from_this();
    } else if (key == pipeline::key::TRACESTORE) {
        traceStoreGiven = value != nullptr;
        traceStore = dynamic_cast<MemoryTraceStore*>(static_cast<TraceStore*>(value));
    } else if (key == pipeline::key::STRATEGY) {
        underStrategy = value != nullptr;
    }
}

void GrowingClockFilter::prepare()
{
    records.clear();
    locationArena.clear();
    valueArena.clear();
    zoneArena.clear();
    recordOfId.clear();
    nextId = 0;
    pendingId = -1;
    widened = 0;
    tracked.clear();
    edgeWrites.clear();
    alwaysWritten = 0;
    mode = Mode::off;
    // A strategy may decide by the value of a clock above the constants of the model.
    if (!job || system == nullptr || underStrategy)
        return;
    const int32_t kind = job->getKind();
    if (kind != checker_kind::SUP && kind != checker_kind::INF)
        return;
    dim = static_cast<uint32_t>(system->clocks.size());
    chooseClocks();
    if (tracked.empty())
        return;
    if (kind == checker_kind::INF) {
        // The other clocks are extrapolated again by their constants: the extrapolation
        // before could not forget what the exact queried clocks tied them to, which the
        // queried clocks forget here.
        lower = clockBounds;
        upper = clockBounds;
        for (const TrackedClock& c : tracked)
            lower[c.clock] = c.bound;
        mode = Mode::infimum;
        return;
    }
    // Parents are found through the trace store when the search keeps one; a store of
    // another kind cannot say them, so then nothing pumps.
    if (!pumpingAllowed || (traceStoreGiven && traceStore == nullptr))
        return;
    computeWrites();
    computeLocationBounds();
    roles.assign(dim, kKeep);
    mode = Mode::supremum;
}

void GrowingClockFilter::chooseClocks()
{
    // A clock copied into another clock carries its value on: its value above the
    // constants can matter.
    if (system->hasClockCopies || dim <= 1)
        return;
    ExtrapolationInfo constants;
    system->accept(constants);
    if (job->argumentCount() > 0 && job->getArgument(0))
        job->getArgument(0)->accept(constants);
    // Per clock, the largest constant it is compared with; none (never extrapolated here)
    // for a clock in a clock difference or compared with too many constants to list.
    clockBounds.assign(dim, dbm::kInfinityValue);
    clockBounds[0] = 0;
    for (uint32_t c = 1; c < dim; ++c) {
        const bool difference =
            std::any_of(constants.differences.begin(), constants.differences.end(),
                        [c](const dbm::clock_constraint_t& d) { return d.i == c || d.j == c; });
        const int32_t bound = std::max({0, boundIn(constants.lowerBounds, c), boundIn(constants.upperBounds, c)});
        if (!difference && bound < ExtrapolationInfo::kInfiniteBound)
            clockBounds[c] = bound;
    }
    for (size_t i = 1; i < job->argumentCount(); ++i) {
        const auto* sup = dynamic_cast<const ClockSupExpr*>(job->getArgument(i).get());
        if (sup == nullptr)
            continue;
        for (const auto& interval : sup->getClockRanges())
            for (int64_t c = std::max<int64_t>(interval.lo, 1); c <= interval.hi && c < dim; ++c) {
                const auto clock = static_cast<uint32_t>(c);
                const bool known = std::any_of(tracked.begin(), tracked.end(),
                                               [clock](const TrackedClock& t) { return t.clock == clock; });
                if (!known && tracked.size() < kMaxClocks && clockBounds[clock] < dbm::kInfinityValue)
                    tracked.push_back({clock, clockBounds[clock]});
            }
    }
    // The other clocks that can be cut at their constant; the queried ones are never
    // extrapolated.
    companions.clear();
    for (uint32_t c = 1; c < dim; ++c)
        if (clockBounds[c] < dbm::kInfinityValue &&
            std::none_of(tracked.begin(), tracked.end(), [c](const TrackedClock& t) { return t.clock == c; }))
            companions.push_back(c);
    for (const TrackedClock& t : tracked)
        clockBounds[t.clock] = dbm::kInfinityValue;
}

void GrowingClockFilter::computeWrites()
{
    ReadWriteVisitor visitor(*system);
    auto maskOf = [this](const IntervalSet& tableIndices) {
        const IntervalSet clocks = system->filterClockIndices(tableIndices);
        uint64_t mask = 0;
        for (size_t k = 0; k < tracked.size(); ++k)
            if (clocks.contains(static_cast<int32_t>(tracked[k].clock)))
                mask |= uint64_t{1} << k;
        return mask;
    };
    ElementCollector collector;
    system->accept(collector);
    for (Edge* edge : collector.edges) {
        visitor.visitEdge(*edge, true);
        if (const uint64_t mask = maskOf(visitor.writtenClocks))
            edgeWrites.emplace(edge, mask);
    }
    for (const std::shared_ptr<Expression>* update : {&system->getBeforeUpdate(), &system->getAfterUpdate()}) {
        if (!*update)
            continue;
        visitor.clear();
        (*update)->accept(visitor);
        alwaysWritten |= maskOf(visitor.writtenClocks);
    }
}

void GrowingClockFilter::computeLocationBounds()
{
    // The constants of the other clocks where the search stands, as the location-based
    // extrapolation sees them: above its constant in every current location, a clock's
    // value changes nothing until it is written. -1 for no constant: any value is above.
    ElementCollector collector;
    system->accept(collector);
    uint32_t count = 0;
    for (const Location* location : collector.locations)
        count = std::max(count, location->id + 1);
    locationBounds.assign(static_cast<size_t>(count) * companions.size(), -1);
    for (const Location* location : collector.locations)
        for (size_t k = 0; k < companions.size(); ++k) {
            const ExtrapolationInfo& local = location->localBounds;
            locationBounds[location->id * companions.size() + k] =
                std::max({-1, boundIn(local.lowerBounds, companions[k]), boundIn(local.upperBounds, companions[k])});
        }
}

int32_t GrowingClockFilter::companionBound(const SymbolicState& state, size_t k) const
{
    int32_t bound = -1;
    for (const Location* location : state.locations) {
        const size_t at = location != nullptr ? static_cast<size_t>(location->id) * companions.size() + k
                                              : locationBounds.size();
        bound = std::max(bound, at < locationBounds.size() ? locationBounds[at] : dbm::kInfinityValue);
    }
    return bound;
}

bool GrowingClockFilter::put(Successor* item)
{
    assert(next != nullptr && "growing clock filter used before it was connected");
    if (item == nullptr || item->state == nullptr || item->state->zone.isEmpty())
        return next->put(item);
    switch (mode) {
    case Mode::infimum: {
        // Held while widened: the memory budget may refuse the zone's private copy.
        pipeline::PooledState held(item->state);
        held->zone.diagonalExtrapolateLUBounds(lower.data(), upper.data());
        item->state = held.release();
        return next->put(item);
    }
    case Mode::supremum:
        return putSupremum(item);
    case Mode::off:
        break;
    }
    return next->put(item);
}

bool GrowingClockFilter::putSupremum(Successor* item)
{
    // Every piece is held until it goes on (see putPiece): the memory budget may refuse any
    // of the zones the cuts make.
    pipeline::PooledState state(item->state);
    if (state->zone.size() == 1)
        return putPiece(*item, std::move(state), false);
    // Records hold one zone: each member of a federation travels on as a state of its own.
    const dbm::fed_t members = state->zone;
    auto it = members.begin();
    const dbm::dbm_t& first = *it;
    bool answer = false;
    for (++it; it != members.end(); ++it) {
        pipeline::PooledState piece(state->cloneDiscrete());
        piece->zone.assignZone(*it);
        answer = putPiece(*item, std::move(piece), true) || answer;
    }
    state->zone.assignZone(first);
    return putPiece(*item, std::move(state), false) || answer;
}

bool GrowingClockFilter::putPiece(const Successor& origin, pipeline::PooledState piece, bool split)
{
    // A zone where a queried clock lies both at most and above its constant is cut in two
    // there: the part above may pump, the part below is bounded.
    const dbm::packed_bound_t* m = nullptr;
    piece->zone.getMatrices(&m);
    for (const TrackedClock& c : tracked) {
        const dbm::packed_bound_t atMost = dbm::boundLe(c.bound);
        const dbm::packed_bound_t above = dbm::boundLt(-c.bound);
        if (m[c.clock] <= above || m[static_cast<size_t>(c.clock) * dim] <= atMost)
            continue;
        pipeline::PooledState upper(piece->copy());
        piece->zone.constrain(c.clock, 0, atMost);
        upper->zone.constrain(0, c.clock, above);
        const bool answer = putPiece(origin, std::move(piece), split);
        return putPiece(origin, std::move(upper), true) || answer;
    }
    // A clock tied to a queried clock that is above its constant (their difference bounded
    // both ways) grows with it; where it still lies both at most and above its own constant,
    // the zone is cut there too: in the part above, its value no longer matters (the
    // comparison with an ancestor leaves it out), below, the queried clock is bounded
    // through the tie.
    if (const uint64_t above = clocksAbove(m)) {
        for (uint32_t x : companions) {
            const int32_t bound = clockBounds[x];
            const dbm::packed_bound_t atMost = dbm::boundLe(bound);
            const dbm::packed_bound_t beyond = dbm::boundLt(-bound);
            if (m[x] <= beyond || m[static_cast<size_t>(x) * dim] <= atMost || !tiedToAbove(m, x, above))
                continue;
            pipeline::PooledState upper(piece->copy());
            piece->zone.constrain(x, 0, atMost);
            upper->zone.constrain(0, x, beyond);
            const bool answer = putPiece(origin, std::move(piece), split);
            return putPiece(origin, std::move(upper), true) || answer;
        }
    }
    if (split && traceStore != nullptr && piece->traceIndex >= 0) {
        // Every stored state names its own trace entry: its children find their parent's
        // record through it. The piece's entry records the same step as the whole's.
        const int32_t whole = piece->traceIndex;
        piece->traceIndex = traceStore->put(traceStore->itemOf(whole), traceStore->parentOf(whole));
    }
    Successor successor(piece.release(), origin.transition, origin.constraint);
    return putRecorded(successor);
}

bool GrowingClockFilter::putRecorded(Successor& item)
{
    // Held until it goes on: widening the zone may be refused by the memory budget.
    pipeline::PooledState held(item.state);
    SymbolicState& state = *held;
    const int32_t parent = parentRecord(state);
    // Records hold discrete parts of one size (those of every state of a search).
    const bool fits = records.empty() || (state.locations.size() == locationsPerRecord &&
                                          state.intValues.size() == valuesPerRecord);
    const dbm::packed_bound_t* zone = nullptr;
    state.zone.getMatrices(&zone);
    const uint64_t above = fits ? clocksAbove(zone) : 0;
    const bool ownIds = traceStore == nullptr;
    if (above == 0 || (ownIds && nextId == std::numeric_limits<int32_t>::max())) {
        if (ownIds)
            state.traceIndex = -1;  // no record: a chain through this state ends here
        item.state = held.release();
        return next->put(&item);
    }
    const uint64_t written = writtenBy(item.transition) & above;
    if (parent >= 0) {
        if (const uint64_t pumped = findPumpedClocks(state, zone, parent, above & ~written)) {
            for (size_t k = 0; k < tracked.size(); ++k)
                if ((pumped >> k) & 1)
                    state.zone.freeUp(tracked[k].clock);
            ++widened;
            state.zone.getMatrices(&zone);
        }
    }
    if (ownIds)
        state.traceIndex = nextId++;
    const int32_t id = state.traceIndex;
    if (id < 0) {
        item.state = held.release();
        return next->put(&item);
    }
    pushRecord(state, zone, parent, above, written);
    if (static_cast<size_t>(id) >= recordOfId.size())
        recordOfId.resize(static_cast<size_t>(id) + 1, -1);
    recordOfId[static_cast<size_t>(id)] = static_cast<int32_t>(records.size() - 1);
    pendingId = id;
    pendingStored = false;
    item.state = held.release();
    bool answer = false;
    try {
        answer = next->put(&item);
    } catch (...) {
        pendingId = -1;
        throw;
    }
    // A successor the list did not keep has no children: its record goes. Ids are never
    // given out again, so nothing can meet the id of a record that went.
    if (!pendingStored) {
        recordOfId[static_cast<size_t>(id)] = -1;
        popRecord();
    }
    pendingId = -1;
    return answer;
}

void GrowingClockFilter::markStored(const SymbolicState& state) noexcept
{
    if (pendingId >= 0 && state.traceIndex == pendingId)
        pendingStored = true;
}

bool GrowingClockFilter::tiedToAbove(const dbm::packed_bound_t* m, uint32_t x, uint64_t above) const
{
    for (size_t k = 0; k < tracked.size(); ++k) {
        const size_t t = tracked[k].clock;
        if (((above >> k) & 1) && dbm::isFinite(m[x * dim + t]) && dbm::isFinite(m[t * dim + x]))
            return true;
    }
    return false;
}

uint64_t GrowingClockFilter::clocksAbove(const dbm::packed_bound_t* m) const
{
    uint64_t mask = 0;
    for (size_t k = 0; k < tracked.size(); ++k) {
        // Entry (0, t) bounds -t: t > M throughout when it is at most (-M, <).
        if (m[tracked[k].clock] <= dbm::boundLt(-tracked[k].bound))
            mask |= uint64_t{1} << k;
    }
    return mask;
}

uint64_t GrowingClockFilter::writtenBy(Transition transition) const
{
    uint64_t mask = alwaysWritten;
    if (!edgeWrites.empty())
        for (const Edge* edge : transition) {
            const auto it = edgeWrites.find(edge);
            if (it != edgeWrites.end())
                mask |= it->second;
        }
    return mask;
}

int32_t GrowingClockFilter::parentRecord(const SymbolicState& state) const
{
    int32_t parentId = state.traceIndex;
    if (traceStore != nullptr)
        parentId = state.traceIndex >= 0 && static_cast<size_t>(state.traceIndex) < traceStore->size()
                       ? traceStore->parentOf(state.traceIndex)
                       : -1;
    if (parentId < 0 || static_cast<size_t>(parentId) >= recordOfId.size())
        return -1;
    return recordOfId[static_cast<size_t>(parentId)];
}

uint64_t GrowingClockFilter::findPumpedClocks(const SymbolicState& state, const dbm::packed_bound_t* zone,
                                              int32_t record, uint64_t candidates)
{
    const uint64_t hash = state.hashDiscrete();
    for (int32_t steps = 0; record >= 0 && candidates != 0 && steps < kWalkLimit; ++steps) {
        const Record& r = records[static_cast<size_t>(record)];
        candidates &= r.above;
        if (candidates == 0)
            break;
        if (r.hash == hash && sameDiscrete(record, state)) {
            if (shiftIncluded(state, record, zone, candidates))
                return candidates;
            // A clock that stood still on the cycle (a stopwatch) keeps the others from
            // moving together: try them one by one.
            if (std::popcount(candidates) > 1)
                for (size_t k = 0; k < tracked.size(); ++k)
                    if (((candidates >> k) & 1) && shiftIncluded(state, record, zone, uint64_t{1} << k))
                        return uint64_t{1} << k;
        }
        candidates &= ~r.written;
        record = r.parent;
    }
    return 0;
}

bool GrowingClockFilter::shiftIncluded(const SymbolicState& state, int32_t record, const dbm::packed_bound_t* zone,
                                       uint64_t clocks)
{
    const size_t cells = static_cast<size_t>(dim) * dim;
    const dbm::packed_bound_t* earlier = zoneArena.data() + static_cast<size_t>(record) * cells;
    // The other clocks above their constants in both zones are not compared: their values
    // there change nothing that can happen.
    std::fill(roles.begin(), roles.end(), kKeep);
    for (size_t k = 0; k < companions.size(); ++k) {
        const uint32_t x = companions[k];
        const dbm::packed_bound_t above = dbm::boundLt(-companionBound(state, k));
        if (earlier[x] <= above && zone[x] <= above)
            roles[x] = kSkip;
    }
    for (size_t k = 0; k < tracked.size(); ++k)
        if ((clocks >> k) & 1)
            roles[tracked[k].clock] = kShift;
    return containsShifted(earlier, zone, dim, roles.data());
}

bool GrowingClockFilter::sameDiscrete(int32_t record, const SymbolicState& state) const
{
    const size_t p = locationsPerRecord;
    const size_t v = valuesPerRecord;
    if (state.locations.size() != p || state.intValues.size() != v)
        return false;
    const auto r = static_cast<size_t>(record);
    return (p == 0 || std::memcmp(locationArena.data() + r * p, state.locations.data(), p * sizeof(Location*)) == 0) &&
           (v == 0 || std::memcmp(valueArena.data() + r * v, state.intValues.data(), v * sizeof(int32_t)) == 0);
}

void GrowingClockFilter::pushRecord(const SymbolicState& state, const dbm::packed_bound_t* zone, int32_t parent,
                                    uint64_t above, uint64_t written)
{
    // A record keeps a full matrix: with zones of thousands of clocks the arena grows by tens
    // of megabytes a record, and by twice what it holds when it moves. That piece is one the
    // zone library's guard hears of (and may refuse, before anything changes here), as a zone
    // of its own would be.
    const size_t cells = static_cast<size_t>(dim) * dim;
    if (zoneArena.size() + cells > zoneArena.capacity()) {
        const size_t wanted = std::max(zoneArena.capacity() * 2, zoneArena.size() + cells);
        dbm::guardAllocation(wanted * sizeof(dbm::packed_bound_t));
        zoneArena.reserve(wanted);
    }
    if (records.empty()) {
        locationsPerRecord = state.locations.size();
        valuesPerRecord = state.intValues.size();
    }
    records.push_back({parent, state.hashDiscrete(), above, written});
    locationArena.insert(locationArena.end(), state.locations.begin(), state.locations.end());
    valueArena.insert(valueArena.end(), state.intValues.begin(), state.intValues.end());
    zoneArena.insert(zoneArena.end(), zone, zone + cells);
}

void GrowingClockFilter::popRecord()
{
    records.pop_back();
    locationArena.resize(records.size() * locationsPerRecord);
    valueArena.resize(records.size() * valuesPerRecord);
    zoneArena.resize(records.size() * static_cast<size_t>(dim) * dim);
}

bool GrowingClockFilter::containsShifted(const dbm::packed_bound_t* a, const dbm::packed_bound_t* b, uint32_t dim,
                                         const uint8_t* roles) noexcept
{
    // (a + d) has entry (i,j) = a(i,j) + d (s_i - s_j), s_k = 1 for a shifted clock. Every
    // entry must stay within b's: those that do not move must already, a moved entry bounds
    // d from one side. The bounds on d are kept as packed bounds on d and on -d: d <= hi and
    // -d <= lo.
    dbm::packed_bound_t hi = dbm::kInfinity;  // d <= value(hi)
    dbm::packed_bound_t lo = dbm::boundLt(0); // -d < 0: d > 0
    for (uint32_t i = 0; i < dim; ++i) {
        if (roles[i] == kSkip)
            continue;
        for (uint32_t j = 0; j < dim; ++j) {
            if (i == j || roles[j] == kSkip)
                continue;
            const dbm::packed_bound_t x = a[static_cast<size_t>(i) * dim + j];
            const dbm::packed_bound_t y = b[static_cast<size_t>(i) * dim + j];
            if (dbm::isInfinite(y))
                continue;
            if (dbm::isInfinite(x))
                return false;
            const int side = static_cast<int>(roles[i] == kShift) - static_cast<int>(roles[j] == kShift);
            if (side == 0) {
                if (x > y)
                    return false;
                continue;
            }
            // side +1: (x + d) <= y, that is d <= value(y) - value(x), strict when x is
            // non-strict and y strict. side -1: (x - d) <= y, that is -d <= value(y) - value(x)
            // with the same strictness.
            const int32_t gap = dbm::boundValue(y) - dbm::boundValue(x);
            const dbm::packed_bound_t limit = dbm::makeBound(gap, dbm::isNonStrict(x) && dbm::isStrict(y));
            if (side > 0)
                hi = std::min(hi, limit);
            else
                lo = std::min(lo, limit);
        }
    }
    // Some d with d <= hi and -d <= lo exists when the cycle through both is not negative.
    return dbm::isInfinite(hi) || dbm::addFinite(hi, lo) >= dbm::kLeZero;
}
