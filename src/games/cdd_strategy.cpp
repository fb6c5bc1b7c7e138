/*
 * Keeps the zones of each rule as reduced decision diagrams and turns them into federations when a
 * play needs an answer. Zones enter through fromFed, lose the part already covered in
 * subtractUnion or add, and rest in a hash table shared between handles until one of them writes.
 * Questions go the other way: the strategy finds the entry of a state, then reads one rule through
 * toFederation or the whole entry through the cache that converted fills. That cache is tied to
 * entries by address, so it has to be emptied before the rule tables change.
 */
#include "games/cdd_strategy.h"

#include "cdd/reduce.h"
#include "dbm/dbm_raw.h"
#include "model/state/concrete_state.h"

#include <stdexcept>
#include <vector>

namespace kolu {

// ---- cdd_partition_t ------------------------------------------------------------------

cdd::Ref cdd_partition_t::getUnion() const noexcept
{
    return isEmpty() ? cdd::falseRef() : block()->unionZone.get();
}

cdd::Ref cdd_partition_t::get(uint64_t key) const noexcept
{
    if (isEmpty())
        return cdd::falseRef();
    // probe stops at the key's record or at the first free slot, so a null here means the key is
    // absent.
    const record_t* r = *probe(block(), key);
    return r != nullptr ? r->zone.get() : cdd::falseRef();
}

// mask must be a power of two minus one, because probe wraps its index with it. The new block
// counts one handle, its creator. The trailing () nulls the slots, which probe reads as free and
// destroy can delete harmlessly.
cdd_partition_t::block_t* cdd_partition_t::newBlock(int32_t mask, bool overlap)
{
    auto* b = new block_t{1, cdd::cdd_t(), 0, mask, overlap, nullptr};
    b->slots = new record_t*[static_cast<size_t>(mask) + 1]();
    return b;
}

void cdd_partition_t::destroy(block_t* b) noexcept
{
    for (int32_t i = 0; i <= b->mask; ++i)
        delete b->slots[i];
    delete[] b->slots;
    delete b;
}

void cdd_partition_t::release() noexcept
{
    if (!isEmpty()) {
        block_t* b = block();
        // Read before destroy frees the block: the handle goes back to the empty encoding but
        // keeps its overlap flag, so later additions follow the same rule.
        const bool overlap = b->overlap;
        if (--b->count == 0)
            destroy(b);
        word = overlap ? 3 : 1;
    }
}

// The search ends only because a free slot exists whenever it runs, which the growth step in add
// guarantees. With mask 3, keys 8 and 16 both start at slot 0, so the second one lands in slot 1.
cdd_partition_t::record_t** cdd_partition_t::probe(block_t* b, uint64_t key) noexcept
{
    const auto mask = static_cast<uint64_t>(b->mask);
    for (uint64_t i = key & mask;; i = (i + 1) & mask) {
        record_t** slot = &b->slots[i];
        if (*slot == nullptr || (*slot)->key == key)
            return slot;
    }
}

void cdd_partition_t::add(cdd_partition_t& handle, uint64_t key, cdd::cdd_t& d)
{
    const cdd::cdd_t zone(cdd::reduce(d.get()));
    const bool overlap = handle.hasOverlap();
    // What is new: the part the union does not cover (all of it for an overlapping action).
    cdd::cdd_t rest = zone;
    // With [0, 5] in the union, adding [3, 9] leaves (5, 9]. An overlapping action skips the
    // subtraction and keeps all of [3, 9].
    if (!(overlap && key != 0) && !handle.isEmpty())
        rest = cdd::cdd_t(cdd::reduce(cdd::applyAnd(zone.get(), cdd::negation(handle.getUnion()))));
    if (rest.get() == cdd::falseRef())
        return;  // nothing new: the set is unchanged

    // Make the block private: a new one for an empty set, a copy of a shared one.
    block_t* b;
    if (handle.isEmpty()) {
        b = newBlock(1, overlap);
    } else if (handle.block()->count != 1) {
        const block_t* shared = handle.block();
        // The copy has the same mask, so every record can keep its slot index without being hashed
        // again. Records are cloned, not shared, since each block deletes its own.
        b = newBlock(shared->mask, shared->overlap);
        b->unionZone = shared->unionZone;
        b->used = shared->used;
        for (int32_t i = 0; i <= shared->mask; ++i)
            if (shared->slots[i] != nullptr)
                b->slots[i] = new record_t{shared->slots[i]->key, shared->slots[i]->zone};
        // Other handles still hold the block, so this only lowers its count. The handle reads as
        // empty until word is set below.
        handle.release();
    } else {
        b = handle.block();
    }
    // A block's address is even because of its alignment, so the low bit that marks an empty set
    // is clear.
    handle.word = reinterpret_cast<uintptr_t>(b);

    b->unionZone = cdd::cdd_t(cdd::reduce(cdd::applyOr(b->unionZone.get(), zone.get())));
    d = cdd::cdd_t();

    record_t** slot = probe(b, key);
    if (*slot == nullptr) {
        *slot = new record_t{key, rest};
        ++b->used;
    } else {
        (*slot)->zone = cdd::cdd_t(cdd::reduce(cdd::applyOr((*slot)->zone.get(), rest.get())));
    }

    // True once more than three quarters of the slots are used. With 2 slots the second record
    // gives 6 < 8 and the table grows to 4; the third gives 12 < 12 and it stays; the fourth grows
    // it to 8.
    if (static_cast<uint64_t>(b->mask) * 3 + 3 < b->used * 4) {
        block_t* grown = newBlock(b->mask * 2 + 1, b->overlap);
        grown->unionZone = b->unionZone;
        grown->used = b->used;
        for (int32_t i = 0; i <= b->mask; ++i)
            if (record_t* r = b->slots[i]) {
                *probe(grown, r->key) = r;
                // The record now belongs to the grown block. Without this, destroy below would
                // delete it while the new table still points to it.
                b->slots[i] = nullptr;
            }
        destroy(b);
        handle.word = reinterpret_cast<uintptr_t>(grown);
    }
}

dbm::fed_t cdd_partition_t::toFederation(cdd::Ref d, uint32_t dim)
{
    dbm::fed_t zones(dim);
    if (d == cdd::falseRef())
        return zones;
    std::vector<dbm::packed_bound_t> m(static_cast<size_t>(dim) * dim);
    cdd::cdd_t rest(d);
    while (rest.get() != cdd::falseRef()) {
        // Each round writes one zone into m and continues with what is left of the diagram, until
        // nothing remains.
        rest = cdd::cdd_t(cdd::reduce(cdd::extractDbm(rest.get(), m.data(), dim)));
        if (!dbm::raw::isEmpty(m.data(), dim))
            zones.unionWithMatrix(m.data());
    }
    return zones;
}

// ---- CddRuleTraits -------------------------------------------------------------------

cdd::cdd_t CddRuleTraits::fromFed(const dbm::fed_t& zones, uint32_t dim)
{
    // The diagram library must know the clocks before fromDbm builds on them. An empty federation
    // skips the loop and yields FALSE.
    cdd::ensureClocks(0, dim, 0);
    cdd::cdd_t all;
    for (const dbm::dbm_t& z : zones)
        all = cdd::cdd_t(cdd::reduce(cdd::applyOr(all.get(), cdd::fromDbm(z.getMatrix(), dim))));
    return all;
}

void CddRuleTraits::subtractUnion(cdd::cdd_t& zone, const cdd_partition_t& rules)
{
    if (!rules.isEmpty())
        zone = cdd::cdd_t(cdd::reduce(cdd::applyAnd(zone.get(), cdd::negation(rules.getUnion()))));
}

// ---- CDDStrategy -----------------------------------------------------------------------

CDDStrategy::CDDStrategy(std::shared_ptr<KoluStateSet> set, System& sys, bool overlap, uint8_t mode, bool isBuchi):
    ZoneStrategy(std::move(set), sys, overlap, mode, isBuchi)
{}

bool CDDStrategy::restrictSuccessor(SymbolicState& state, Transition transition)
{
    const Entry* entry = findRules(state);
    if (entry == nullptr || entry->mainRules.isEmpty())
        return false;
    // Here the allowed zones come from movesOf instead of the single stored rule. An empty answer
    // returns before the intersection, so the state's zone is still untouched.
    if (playsByParts(*entry)) {
        const dbm::fed_t moves = movesOf(*entry, transitionKey(transition));
        if (moves.isEmpty())
            return false;
        state.zone.intersect(moves);
        return !state.zone.isEmpty();
    }
    const cdd::Ref rule = entry->mainRules.get(transitionKey(transition));
    if (rule == cdd::falseRef())
        return false;
    state.zone.intersect(cdd_partition_t::toFederation(rule, dimension));
    return !state.zone.isEmpty();
}

void CDDStrategy::addZones(uint32_t locations, uint32_t integers, uint32_t keyHash, const dbm::fed_t& zones,
                           uintptr_t action, int ruleSet)
{
    // Conversions are found by entry address alone, so one kept past a change would answer with
    // the old zones. The three overrides below clear them for the same reason.
    forgetConversions();
    ZoneStrategy::addZones(locations, integers, keyHash, zones, action, ruleSet);
}

void CDDStrategy::clearZones(bool main)
{
    forgetConversions();
    ZoneStrategy::clearZones(main);
}

void CDDStrategy::freeZones()
{
    forgetConversions();
    ZoneStrategy::freeZones();
}

void CDDStrategy::swapTables()
{
    forgetConversions();
    ZoneStrategy::swapTables();
}

// Although const, this fills the mutable cache on a miss. The returned reference survives later
// insertions, as unordered_map does not move its elements, but not forgetConversions.
const CDDStrategy::Converted& CDDStrategy::converted(const Entry& entry) const
{
    const auto found = conversions.find(&entry);
    if (found != conversions.end())
        return found->second;
    const uint32_t dim = dimension;
    Converted c(dim);
    c.mainUnion = CddRuleTraits::unionOf(entry.mainRules, dim);
    CddRuleTraits::forEachRule(entry.mainRules, [&](uint64_t key, const cdd::cdd_t& zone) {
        c.main.emplace_back(key, cdd_partition_t::toFederation(zone.get(), dim));
    });
    CddRuleTraits::forEachRule(entry.counterRules, [&](uint64_t key, const cdd::cdd_t& zone) {
        c.counter.emplace_back(key, cdd_partition_t::toFederation(zone.get(), dim));
    });
    return conversions.emplace(&entry, std::move(c)).first->second;
}

bool CDDStrategy::ruleWindow(ConcreteState& state, Edge* edge, double& lower, double& upper)
{
    const uint32_t dim = dimension;
    // The window functions are handed dim along with the clock values, so a state with fewer
    // values is turned away first.
    if (dim == 0 || state.getValueCount() < dim)
        return false;
    const Entry* entry = findRules(state);
    if (entry == nullptr)
        return false;
    const double* v = state.clockValues();
    // Under a won strategy that must reach its goal, moves are made at their first points.
    const bool fixedMoves = !safetyObjective && winning && !entry->mainRules.isEmpty();
    if (fixedMoves && edge == nullptr)
        return waitWindow(v, dim, *entry, lower, upper);
    if (fixedMoves && playsByParts(*entry))
        return partsMoveWindow(*entry, v, dim, [edge](uint64_t key) { return matches(key, edge); }, lower, upper);
    // The two branches above work on the entry itself, so conversion is paid for only from here
    // on.
    const Converted& rules = converted(*entry);
    const auto firstMatching = [edge](const std::vector<std::pair<uint64_t, dbm::fed_t>>& list) {
        const dbm::fed_t* rule = nullptr;
        for (const auto& [key, zones] : list)
            if (matches(key, edge)) {
                rule = &zones;
                break;
            }
        return rule;
    };
    if (winning && safetyObjective && !entry->mainRules.isEmpty()) {
        // Plays keep to the union of the rules, as in the federation store.
        if (edge == nullptr)
            return keepingWindow(rules.mainUnion, nullptr, v, dim, lower, upper);
        // Under a cooperative strategy the environment may lead a play out of the rules: the
        // controller has no move there.
        if (combined && !insideUnion(rules.mainUnion, v, dim))
            return false;
        const dbm::fed_t* rule = firstMatching(rules.main);
        return rule != nullptr && !rule->isEmpty() && keepingWindow(rules.mainUnion, rule, v, dim, lower, upper);
    }
    // Reached when the strategy is not winning, when a goal strategy is asked for an edge not
    // played by parts, or when a winning strategy has no main rules; in that last case the list is
    // empty and the answer is false.
    const dbm::fed_t* rule = firstMatching(winning ? rules.main : rules.counter);
    // A move of a strategy that must reach its goal is read on the valuation itself, as the
    // federation store reads it.
    bool answer = rule != nullptr && (fixedMoves ? rule->pointWindow(v, dim, lower, upper)
                                                 : rule->delayWindow(v, dim, lower, upper));
    // Runs only after pointWindow has found a window, and can still turn the answer to false.
    if (answer && fixedMoves)
        answer = fixMoveWindow(v, dim, *entry, lower, upper);
    return answer;
}

StrategyInterface::Window CDDStrategy::transitionWindow(ConcreteState& /*state*/, Transition /*transition*/)
{
    throw std::logic_error(no_concrete_simulator);
}

} // namespace kolu
