#pragma once
// kolu::FedStrategy: the game strategy whose rule zones are federations. Each
// discrete state's rule sets are dbm::zone_partition_t handles: per action key
// (0 waiting, else the interned transition divided by 4) a federation, the
// keys' federations forming a partition of their union unless overlaps are
// allowed.
//
// Zone answers: delay (shared with the diagram store, games/rule_table.h) and
// restrictSuccessor. Concrete answers (ruleWindow, read through
// Strategy::delayBounds, and transitionWindow) read delay windows of the
// rule federations at the state's clock valuation.

#include "dbm/zone_partition.h"
#include "games/rule_table.h"

namespace kolu {

/** The federation representation of a rule set (see games/rule_table.h). */
struct FedRuleTraits
{
    using Rules = dbm::zone_partition_t;
    using Zone = dbm::fed_t;
    static constexpr const char* waitText = "While you are in\t";

    static Rules makeRules(uint32_t dim, bool overlap) { return Rules(dim, overlap); }
    static bool isEmpty(const Rules& rules) noexcept { return rules.isPacked(); }
    static Zone fromFed(const dbm::fed_t& zones, uint32_t /*dim*/) { return zones; }
    static bool isEmpty(const Zone& zone) noexcept { return zone.isEmpty(); }
    static void subtractUnion(Zone& zone, const Rules& rules)
    {
        if (!rules.isPacked())
            zone.subtract(rules.getUnion());
    }
    static void add(Rules& rules, uint64_t key, Zone& zone) { Rules::add(rules, key, zone); }
    static dbm::fed_t toFed(const Zone& zone, uint32_t /*dim*/) { return zone; }
    static dbm::fed_t unionOf(const Rules& rules, uint32_t /*dim*/) { return rules.getUnion(); }
    template <typename F>
    static void forEachRule(const Rules& rules, F&& f)
    {
        const dbm::zone_partition_t::block_t* block = rules.getBlock();
        if (block == nullptr)
            return;
        for (uint32_t i = 0; i < block->slotCount(); ++i)
            if (const dbm::zone_partition_t::entry_t* e = block->slots[i])
                f(e->key, e->fed);
    }
};

class FedStrategy : public ZoneStrategy<FedRuleTraits>
{
public:
    FedStrategy(std::shared_ptr<KoluStateSet> stateSet, System& system, bool allowOverlap, uint8_t generateMode,
                bool buchi);

    /** Intersects the zone with the main rule of the transition; false (zone unchanged) when
     * there is none, false when nothing remains. */
    bool restrictSuccessor(SymbolicState& state, Transition transition) override;
    /** The window of the transition: uncontrollable ones while the valuation stays winning,
     * controllable ones within their rule; lower 1 and upper 0 when there is none. */
    Window transitionWindow(ConcreteState& state, Transition transition) override;

protected:
    /** Waiting (null edge): the delays allowed from the valuation within the main rules. An
     * edge: the window of its first rule (main rules when won, counter rules otherwise);
     * ReachedLosing when the game is won and the valuation is outside the main rules' union. */
    bool ruleWindow(ConcreteState& state, Edge* edge, double& lower, double& upper) override;

};

} // namespace kolu
