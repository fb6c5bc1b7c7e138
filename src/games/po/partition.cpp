#include "games/po/partition.h"

#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "verifier/abstract_job.h"

#include <cassert>
#include <iterator>

namespace kolu {

namespace {

/** Evaluates the predicate on the state: a clock constraint leaves in the state's zone the
 * part where it holds; a discrete test leaves the zone alone. True when it holds somewhere. */
bool holds(Expression& predicate, SymbolicState& state)
{
    SymbolicEvalContext context(&state);
    // A constraint that answers true but leaves nothing behind holds nowhere.
    return predicate.evaluate(context) != 0 && !state.zone.isEmpty();
}

/** Cuts the state's zone to the points whose observation is the mask: for every predicate
 * the points where it holds stay when the mask has its bit, and go otherwise. */
void keepObservation(const ObservationPredicates& predicates, SymbolicState& state, uint32_t mask)
{
    dbm::fed_t cut = state.zone;
    for (size_t i = 0; i < predicates.size() && !cut.isEmpty(); ++i) {
        state.zone = cut;
        const bool somewhere = holds(predicates[i], state);
        if ((mask & ObservationPredicates::bit(i)) != 0) {
            if (somewhere)
                cut = state.zone;
            else
                cut.setEmpty();
        } else if (somewhere) {
            cut -= state.zone;
        }
    }
    state.zone = std::move(cut);
}

} // namespace

// ---------------------------------------------------------------- ObservationPredicates

void ObservationPredicates::readJob(void* job)
{
    list.clear();
    if (job == nullptr)
        return;
    const auto* j = static_cast<const AbstractJob*>(job);
    const size_t count = j->argumentCount();
    list.reserve(count);
    for (size_t i = 0; i < count; ++i)
        list.push_back(j->getArgument(i));
}

// ---------------------------------------------------------------- ObservationParts

template <typename In>
ObservationParts<In>::~ObservationParts()
{
    if (templateState != nullptr)
        templateState->release();
}

template <typename In>
void ObservationParts<In>::finish()
{
    observed.clear();
    parts.clear();
    if (templateState != nullptr) {
        templateState->release();
        templateState = nullptr;
    }
}

template <typename In>
void ObservationParts<In>::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::JOB)
        observed.readJob(value);
}

template <typename In>
bool ObservationParts<In>::get(SymbolicState& target)
{
    if (parts.empty())
        return false;
    assert(templateState != nullptr && "parts without a template state");
    templateState->copyDiscreteTo(target);
    ObservationPart& front = parts.front();
    target.zone = front.zone;
    target.tag = static_cast<int32_t>(front.mask);
    parts.pop_front();
    return true;
}

template <typename In>
void ObservationParts<In>::takeTemplate(const SymbolicState& source)
{
    SymbolicState* fresh = source.cloneDiscrete();
    if (templateState != nullptr)
        templateState->release();
    templateState = fresh;
}

template class ObservationParts<SymbolicState>;
template class ObservationParts<Successor>;

// ---------------------------------------------------------------- POPartitionFilter

bool POPartitionFilter::put(SymbolicState* state)
{
    assert(state != nullptr && "POPartitionFilter expects a state");
    const pipeline::PooledState consumed(state);
    takeTemplate(*state);
    parts.clear();
    parts.push_back(ObservationPart{state->zone, 0});

    for (size_t i = 0; i < observed.size(); ++i) {
        const uint32_t bit = ObservationPredicates::bit(i);
        // Parts made for this predicate go in front of `first` and are not visited again:
        // they already lie on the side where it holds.
        const auto first = parts.begin();
        for (auto part = first; part != parts.end(); ++part) {
            state->zone = part->zone;
            if (!holds(observed[i], *state))
                continue;
            part->zone -= state->zone;
            if (part->zone.isEmpty()) {
                part->zone = state->zone;
                part->mask |= bit;
            } else {
                parts.push_front(ObservationPart{state->zone, part->mask | bit});
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- SimpleDelayFilter

bool SimpleDelayFilter::put(Successor* successor)
{
    assert(successor != nullptr && successor->state != nullptr && "SimpleDelayFilter expects a successor");
    pipeline::PooledState state(successor->state);
    state->delay();
    SymbolicEvalContext context(state.get());
    // Only the cut matters: the zone becomes the part that satisfies the invariants.
    (void)state->getSystem()->checkInvariants(context);
    assert(next != nullptr && "SimpleDelayFilter used before it was connected");
    state.release();
    return next->put(successor);
}

// ---------------------------------------------------------------- PostDelayFilter

bool PostDelayFilter::put(Successor* successor)
{
    assert(successor != nullptr && successor->state != nullptr && "PostDelayFilter expects a successor");
    SymbolicState* delayed = successor->state;
    const pipeline::PooledState consumed(delayed);
    takeTemplate(*delayed);
    parts.clear();

    const dbm::fed_t whole = delayed->zone;  // Z, the delayed zone
    const uint32_t sourceMask = static_cast<uint32_t>(delayed->tag);
    const uint32_t dim = whole.getDimension();
    dbm::fed_t changed(dim);  // A: where predicate i has changed its value
    dbm::fed_t overlap(dim);  // B: where that change meets an earlier one

    for (size_t i = 0; i < observed.size(); ++i) {
        const uint32_t bit = ObservationPredicates::bit(i);
        delayed->zone = whole;
        const bool truth = holds(observed[i], *delayed);
        if (!truth) {
            // It holds nowhere in the delayed zone: its value never changes here.
            continue;
        }
        const bool becomesTrue = (sourceMask & bit) == 0;
        if (becomesTrue) {
            // It becomes true as time passes: from where it holds on.
            changed = delayed->zone;
        } else {
            // It becomes false as time passes: from where it does not hold on.
            changed = whole;
            changed -= delayed->zone;
            if (changed.isEmpty())
                continue;
        }
        changed.up();
        const uint32_t newMask = becomesTrue ? (sourceMask | bit) : (sourceMask & ~bit);

        // Where this change meets an earlier region, the points that both reach at once
        // get both changes; what one reaches first stays with it. A change lying wholly
        // inside an earlier region still goes through this: the two may begin at the same
        // points (then the earlier region gives way to the overlap with both changes), and
        // a change that begins later leaves nothing (it is found again when time passes
        // from the earlier change's points).
        for (auto part = parts.begin(); part != parts.end();) {
            if (changed.isEmpty() || !changed.intersects(part->zone)) {
                ++part;
                continue;
            }
            overlap = changed;
            overlap &= part->zone;
            changed -= overlap;
            changed.up();
            part->zone -= overlap;
            part->zone.up();
            overlap -= part->zone;
            overlap -= changed;
            if (!overlap.isEmpty()) {
                // Both changes at once: the earlier region's mask with this predicate's bit
                // turned to its new value (or-ing the masks would bring back a bit that
                // either change cleared).
                const uint32_t both = becomesTrue ? (part->mask | bit) : (part->mask & ~bit);
                parts.push_front(ObservationPart{overlap, both});
            }
            if (part->zone.isEmpty())
                part = parts.erase(part);
            else
                ++part;
        }
        if (!changed.isEmpty())
            parts.push_front(ObservationPart{changed, newMask});
    }
    delayed->zone = whole;

    // What is left of the delayed zone keeps the source's observation; of every changed
    // region the points where the change happens remain: its lower facets where it begins
    // at a closed bound. Where it begins at a strict bound (x > 2, or the change past
    // x <= 2) there is no first point, so the region's points of the new observation
    // that time does not reach from the facets are handed out themselves; without them
    // the states past the change would never be explored. A region left empty is dropped.
    dbm::fed_t kept = whole;
    for (auto part = parts.begin(); part != parts.end();) {
        kept -= part->zone;
        dbm::fed_t facets = part->zone.lowerFacets();
        dbm::fed_t open = part->zone;
        open &= whole;
        if (!facets.isEmpty()) {
            dbm::fed_t reached = facets;
            reached.up();
            open -= reached;
        }
        if (!open.isEmpty()) {
            delayed->zone = open;
            keepObservation(observed, *delayed, part->mask);
            facets |= delayed->zone;
        }
        part->zone = std::move(facets);
        if (part->zone.isEmpty())
            part = parts.erase(part);
        else
            ++part;
    }
    delayed->zone = whole;
    parts.push_front(ObservationPart{kept, sourceMask});
    return true;
}

} // namespace kolu
