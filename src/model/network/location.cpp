/*
 * Fills in single locations step by step and keeps them in a store that numbers them. The setters
 * take ownership of compiled expressions next to their source text, and printing uses the source
 * text alone. The urgent channel sets have to be sized from the System before a bit is added,
 * since the add methods do not grow them. The store puts static locations into records and dynamic
 * ones into overflow, and both numbering and lookup treat the two as one sequence with the records
 * first.
 */
#include "model/network/location.h"

#include "base/errors.h"
#include "model/network/system.h"

#include <cassert>
#include <ostream>

Location::Location(uint32_t id, uint32_t processIndex, int32_t localIndex, std::string name,
                   QOVA::position_t position, bool committed, bool urgent):
    id(id), localIndex(localIndex), committed(committed), urgent(urgent), name(std::move(name)),
    processIndex(processIndex), position(position)
{}

Location::~Location() = default;

void Location::accept(ModelVisitor& visitor) { visitor.visitLocation(*this); }

void Location::setInvariant(std::shared_ptr<Expression> compiled, QOVA::expression_t source)
{
    invariant = std::move(compiled);
    invariantSource = std::move(source);
}

void Location::setExponentialRate(std::shared_ptr<Expression> compiled, QOVA::expression_t source)
{
    exitRate = std::move(compiled);
    exitRateSource = std::move(source);
}

void Location::setCostRate(std::shared_ptr<Expression> compiled) { costRate = std::move(compiled); }

void Location::addClockRate(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> rate)
{
    clockRates.push_back(ClockRate{std::move(clock), std::move(rate)});
}

// The division rounds up: 40 channels give (40 + 31) / 32 = 2 words, 32 give one and none gives an
// empty set. Bits set earlier are lost, so this belongs before the first addUrgentReceive or
// addUrgentSend.
void Location::resizeUrgentChannelSets(const System& system)
{
    size_t words = (system.channels.size() + 31) / 32;
    urgentReceiveChannels.assign(words, 0);
    urgentSendChannels.assign(words, 0);
}

void Location::addUrgentReceive(size_t c)
{
    assert(c / 32 < urgentReceiveChannels.size() && "urgent channel sets not sized");
    // Channel index 37 lands in word 1, bit 5. The unsigned 1 keeps the shift to bit 31 well
    // defined.
    urgentReceiveChannels[c / 32] |= uint32_t{1} << (c % 32);
}

void Location::addUrgentSend(size_t c)
{
    assert(c / 32 < urgentSendChannels.size() && "urgent channel sets not sized");
    urgentSendChannels[c / 32] |= uint32_t{1} << (c % 32);
}

void Location::addUrgentBinarySync(std::shared_ptr<Edge> edge) { urgentBinarySyncs.push_back(std::move(edge)); }

void Location::addUrgentBroadcastSend(std::shared_ptr<Edge> edge)
{
    urgentBroadcastSends.push_back(std::move(edge));
}

bool Location::hasUrgentChannels() const noexcept
{
    for (uint32_t w : urgentReceiveChannels)
        if (w != 0)
            return true;
    for (uint32_t w : urgentSendChannels)
        if (w != 0)
            return true;
    return false;
}

// Swapping the two locations gives the same answer, as both directions are tried. Two locations
// that only receive on a channel do not match.
bool Location::canSyncUrgentlyWith(const Location& other) const noexcept
{
    // Word-wise over this location's sets; a shorter other set has no bits there.
    for (size_t w = 0; w < urgentReceiveChannels.size(); ++w)
        if (w < other.urgentSendChannels.size() && (urgentReceiveChannels[w] & other.urgentSendChannels[w]) != 0)
            return true;
    for (size_t w = 0; w < urgentSendChannels.size(); ++w)
        if (w < other.urgentReceiveChannels.size() && (urgentSendChannels[w] & other.urgentReceiveChannels[w]) != 0)
            return true;
    return false;
}

void Location::print(std::ostream& out) const
{
    out << "{ " << invariantSource.toString(false) << "; " << exitRateSource.toString(false) << "}" << std::endl;
}

LocationStore::~LocationStore()
{
    overflow.clear(); // dynamic locations first, then the records
}

// Exactly max_locations is accepted. On a throw overflowCapacity keeps its former value, because
// the check comes first.
void LocationStore::reserve(size_t n)
{
    if (n > max_locations)
        throw LogicError(too_many_locations);
    // Neither container moves its locations when it grows, so nothing is
    // allocated ahead: the count is only checked and remembered.
    overflowCapacity = 10 * n;
}

Location* LocationStore::add(uint32_t processIndex, int32_t localIndex, std::string name,
                             QOVA::position_t position, bool committed, bool urgent, bool dynamic)
{
    if (!dynamic) {
        auto id = static_cast<uint32_t>(records.size());
        return &records.emplace_back(id, processIndex, localIndex, std::move(name), position, committed, urgent);
    }
    // With three records the first dynamic location gets id 3 and the next 4. A record added
    // afterwards would take an id already given out and shift the lookup in get, hence static
    // locations have to come first.
    auto id = static_cast<uint32_t>(records.size() + overflow.size());
    overflow.push_back(
        std::make_unique<Location>(id, processIndex, localIndex, std::move(name), position, committed, urgent));
    return overflow.back().get();
}

Location* LocationStore::get(size_t index) noexcept
{
    assert(index < records.size() + overflow.size() && "location index out of range");
    // With three records, index 4 is overflow[1]. The range is checked by the assert alone, so
    // callers must pass a valid index.
    return index < records.size() ? &records[index] : overflow[index - records.size()].get();
}

const Location* LocationStore::get(size_t index) const noexcept
{
    assert(index < records.size() + overflow.size() && "location index out of range");
    return index < records.size() ? &records[index] : overflow[index - records.size()].get();
}
