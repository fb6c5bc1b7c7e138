/*
 * Holds the discrete part of a state, that is one location per process and the variable vectors,
 * and answers questions about it. The urgency queries walk the current locations, skip null
 * entries and evaluate edge guards and synchronisation values through an evaluation context;
 * matching partners carry synchronisation values of opposite sign. Equality and hashing both work
 * on the locations and the integer variables alone.
 */
#include "model/state/discrete_state.h"
#include "model/state/discrete_guard_context.h"

#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"
#include "model/state/transition.h"

#include <xxhash.h>

#include <cassert>
#include <cstring>
#include <ostream>

// The vectors take their sizes from the counts the system has at this moment, static and dynamic
// entries together. Locations start as null, which the queries below skip. Without a system all
// vectors stay empty.
DiscreteState::DiscreteState(System* system): system(system)
{
    if (system == nullptr)
        return;
    locations.assign(system->processes.size() + system->dynamicProcesses.size(), nullptr);
    intValues.assign(system->intCount + system->dynamicIntCount, 0);
    metaValues.assign(system->metaCount, 0);
    doubleValues.assign(system->doubleCount + system->dynamicDoubleCount, 0.0);
}

// Copies the contents but not the system pointer, so the target keeps the system it was built
// with.
DiscreteState& DiscreteState::operator=(const DiscreteState& other)
{
    if (this != &other) {
        locations = other.locations;
        intValues = other.intValues;
        metaValues = other.metaValues;
        doubleValues = other.doubleValues;
    }
    return *this;
}

DiscreteState& DiscreteState::operator=(DiscreteState&& other) noexcept
{
    if (this != &other) {
        locations = std::move(other.locations);
        intValues = std::move(other.intValues);
        metaValues = std::move(other.metaValues);
        doubleValues = std::move(other.doubleValues);
        // A moved-from vector has an unspecified content; clearing makes the source definitely
        // empty. It then has no processes, so any index given to getLocation or setLocation is out
        // of range until it is assigned again.
        other.locations.clear();
        other.intValues.clear();
        other.metaValues.clear();
        other.doubleValues.clear();
    }
    return *this;
}

std::ostream& DiscreteState::print(std::ostream& out) const
{
    assert(system != nullptr && "printing a state without a System");
    system->printDiscreteState(*this, out);
    return out;
}

std::ostream& DiscreteState::printLocations(std::ostream& out) const
{
    system->printLocations(*this, out);
    return out;
}

std::ostream& DiscreteState::printVariables(std::ostream& out) const
{
    system->printVariables(*this, out);
    return out;
}

std::ostream& operator<<(std::ostream& out, const DiscreteState& state) { return state.print(out); }

Location* DiscreteState::getLocation(size_t process) const noexcept
{
    assert(process < locations.size() && "process index out of range");
    return locations[process];
}

void DiscreteState::setLocation(size_t process, Location* location) noexcept
{
    assert(process < locations.size() && "process index out of range");
    locations[process] = location;
}

// A committed location counts as urgent here too, so this is true whenever hasCommittedLocation
// is.
bool DiscreteState::hasUrgentLocation() const noexcept
{
    for (const Location* l : locations)
        if (l != nullptr && (l->committed || l->urgent))
            return true;
    return false;
}

bool DiscreteState::hasCommittedLocation() const noexcept
{
    for (const Location* l : locations)
        if (l != nullptr && l->committed)
            return true;
    return false;
}

bool DiscreteState::hasTrivialInvariants() const
{
    EvaluationContext stateless;
    for (const Location* l : locations) {
        if (l == nullptr || !l->invariant)
            continue;
        // The order matters: the context has no state behind it, so only an invariant known to be
        // constant may be evaluated on it. A constant invariant that does not evaluate to 1 is not
        // trivial.
        if (!l->invariant->isConstant() || l->invariant->evaluate(stateless) != 1)
            return false;
    }
    return true;
}

namespace {
/** Evaluates an edge's synchronisation value (0 when it has none). */
int32_t syncValue(const Edge& e, EvaluationContext& context) { return e.sync ? e.sync->evaluate(context) : 0; }

/** Evaluates an edge's data guard (true when it has none). */
bool guardHolds(const Edge& e, EvaluationContext& context) { return !e.guard || e.evalGuard(context); }

/** An enabled urgent binary synchronisation between an edge of la and one of lb. */
bool urgentPairSyncs(const Location& la, const Location& lb, EvaluationContext& context)
{
    for (const auto& e : la.urgentBinarySyncs) {
        // Kept in 64 bits because the value is negated below, and negating the smallest 32-bit
        // integer would overflow. A value of 3 pairs with -3 whichever side it is on, so the
        // callers need to visit each pair of processes only once.
        const int64_t v = syncValue(*e, context);
        if (!guardHolds(*e, context))
            continue;
        for (const auto& f : lb.urgentBinarySyncs)
            if (int64_t{syncValue(*f, context)} == -v && guardHolds(*f, context))
                return true;
    }
    return false;
}

bool urgentPairEnabled(const std::vector<Location*>& locations, EvaluationContext& context, const char* mask)
{
    // Every pair a < b of active processes whose locations can synchronise
    // urgently, walked in place (for more processes than the gathering buffer holds).
    const auto marked = [mask](size_t process) { return mask == nullptr || mask[process] != 0; };
    const size_t n = locations.size();
    for (size_t a = 0; a < n; ++a) {
        const Location* la = locations[a];
        if (la == nullptr || !marked(a) || !la->hasUrgentChannels())
            continue;
        for (size_t b = a + 1; b < n; ++b) {
            const Location* lb = locations[b];
            if (lb == nullptr || !marked(b) || !lb->hasUrgentChannels() || !la->canSyncUrgentlyWith(*lb))
                continue;
            if (urgentPairSyncs(*la, *lb, context))
                return true;
        }
    }
    return false;
}

} // namespace

bool DiscreteState::hasEnabledUrgentSync() const
{
    if (system == nullptr || !system->hasUrgentChannels())
        return false;
    // Clock constraints inside the guards count as true in this context, so a positive answer
    // speaks for the discrete part only. The cast is needed because the context takes a mutable
    // state.
    DiscreteGuardContext context(const_cast<DiscreteState*>(this));
    return enabledUrgentSync(context, nullptr);
}

// The mask holds one byte per process, with 0 leaving that process out; null admits all. An
// enabled broadcast send is enough on its own, since no receiver is looked for.
bool DiscreteState::enabledUrgentSync(EvaluationContext& context, const char* mask) const
{
    const auto marked = [mask](size_t process) { return mask == nullptr || mask[process] != 0; };
    // Broadcast sends first, in process order.
    for (size_t p = 0; p < locations.size(); ++p) {
        const Location* l = locations[p];
        if (l == nullptr || !marked(p))
            continue;
        for (const auto& e : l->urgentBroadcastSends)
            if (guardHolds(*e, context))
                return true;
    }
    // Then every pair a < b of active processes whose locations can
    // synchronise urgently. Only processes in a location with urgent channels
    // can form a pair: they are gathered first, in process order, into a
    // buffer on the stack, so that the pair walk visits the same pairs in the
    // same order without testing every other process for each of them.
    const size_t n = locations.size();
    constexpr size_t kGathered = 64;
    uint32_t gathered[kGathered];
    size_t count = 0;
    for (size_t a = 0; a < n; ++a) {
        const Location* la = locations[a];
        if (la == nullptr || !marked(a) || !la->hasUrgentChannels())
            continue;
        // Tested before the write, so the buffer cannot overflow. Exactly 64 candidates still fit;
        // the 65th hands the whole pair search to the walk without a buffer, which starts again
        // from the first process.
        if (count == kGathered)
            return urgentPairEnabled(locations, context, mask);
        gathered[count++] = static_cast<uint32_t>(a);
    }
    // Written as i + 1 < count because count is unsigned: with no candidates, count - 1 would wrap
    // round to a huge number.
    for (size_t i = 0; i + 1 < count; ++i) {
        const Location* la = locations[gathered[i]];
        for (size_t j = i + 1; j < count; ++j) {
            const Location* lb = locations[gathered[j]];
            if (la->canSyncUrgentlyWith(*lb) && urgentPairSyncs(*la, *lb, context))
                return true;
        }
    }
    return false;
}

// The transition is an array of edges ended by a null pointer, and its first edge decides the
// case. A value of 3 or -3 there names channel 3, while 0 means no channel, so only the source
// location can make that edge urgent. Guards must hold for the channel to count, except that a
// broadcast needs the first guard alone.
bool DiscreteState::isUrgentTransition(Transition transition) const
{
    assert(transition && transition[0] != nullptr && "urgency of an empty transition");
    EvaluationContext context(const_cast<DiscreteState*>(this), nullptr);
    const Edge& first = *transition[0];
    const int32_t v = syncValue(first, context);
    size_t from;
    if (v >= 0) {
        if (first.source->urgent || first.source->committed)
            return true;
        if (v == 0)
            return false;
        const auto& channel = system->channelById(v);
        if (!channel.urgent)
            return false;
        if (!guardHolds(first, context))
            return false;
        if (channel.broadcast)
            return true;
        // The first guard has been tested above, so the loop starts at the second edge; in the
        // negative case it has not, and the loop starts at 0.
        from = 1;
    } else {
        if (!system->channelById(static_cast<int32_t>(-int64_t{v})).urgent)
            return false;
        from = 0;
    }
    for (size_t i = from; transition[i] != nullptr; ++i)
        if (!guardHolds(*transition[i], context))
            return false;
    return true;
}

// Locations are compared by address, not by content. Meta and double variables are left out, so
// states that differ only there are equal.
bool DiscreteState::equalsDiscrete(const DiscreteState& other) const noexcept
{
    // memcmp only on non-empty vectors: data() of an empty one may be null.
    return locations.size() == other.locations.size() && intValues.size() == other.intValues.size() &&
           (locations.empty() ||
            std::memcmp(locations.data(), other.locations.data(), locations.size() * sizeof(Location*)) == 0) &&
           (intValues.empty() ||
            std::memcmp(intValues.data(), other.intValues.data(), intValues.size() * sizeof(int32_t)) == 0);
}

uint64_t DiscreteState::hashDiscrete() const noexcept
{
    // The location hash seeds the hash of the integers, so both parts affect the result. These are
    // the same two vectors that equalsDiscrete compares, which keeps equal states on equal hashes;
    // change both together. Addresses are hashed, so values are not comparable between program
    // runs.
    const uint64_t h = XXH3_64bits(locations.data(), locations.size() * sizeof(Location*));
    return XXH3_64bits_withSeed(intValues.data(), intValues.size() * sizeof(int32_t), h);
}
