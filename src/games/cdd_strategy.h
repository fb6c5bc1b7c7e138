#pragma once
// kolu::CDDStrategy: the game strategy whose rule zones are clock decision
// diagrams (src/cdd), which share common sub-diagrams across rules and states.
// Zones are converted to federations whenever a question about them is
// answered or they are printed. The concrete simulator's windows are not
// offered by this kind.
//
// kolu::cdd_partition_t: its rule set. The handle is one word: odd while the
// set is empty (bit 1 then holds the overlap flag), otherwise the address of
// a reference-counted block that is copied before it changes when other
// handles share it. The block holds the union of all zones and an
// open-addressing table of {key, zone} records (linear probing from
// key & mask, grown at three quarters load). Zones added under a key lose
// what the union already covers, unless overlaps are allowed and the key is
// not 0 (waiting).

#include "cdd/cdd.h"
#include "games/rule_table.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace kolu {

class cdd_partition_t
{
public:
    struct record_t
    {
        uint64_t key;
        cdd::cdd_t zone;
    };
    struct block_t
    {
        int32_t count;         ///< handles sharing the block
        cdd::cdd_t unionZone;  ///< union of every record's zone
        uint64_t used;         ///< records present
        int32_t mask;          ///< slots minus one
        bool overlap;          ///< records under keys other than 0 may overlap the union
        record_t** slots;      ///< mask + 1 slots, each null or a record
    };

    explicit cdd_partition_t(bool overlap = false) noexcept: word(overlap ? 3 : 1) {}
    cdd_partition_t(const cdd_partition_t& other) noexcept: word(other.word) { incRef(); }
    cdd_partition_t& operator=(const cdd_partition_t& other) noexcept
    {
        other.incRef();
        release();
        word = other.word;
        return *this;
    }
    ~cdd_partition_t() { release(); }

    /** Adds d's part under key (see the file comment); d becomes FALSE. */
    static void add(cdd_partition_t& handle, uint64_t key, cdd::cdd_t& d);
    /** The zones of a diagram as a federation of dimension dim (the diagram mentions no clock
     * at or above dim). */
    static dbm::fed_t toFederation(cdd::Ref d, uint32_t dim);

    bool isEmpty() const noexcept { return (word & 1) != 0; }
    bool hasOverlap() const noexcept { return isEmpty() ? (word & 2) != 0 : block()->overlap; }
    /** The block, or null while the set is empty. */
    const block_t* getBlock() const noexcept { return isEmpty() ? nullptr : block(); }
    /** The union of all zones (FALSE when empty). */
    cdd::Ref getUnion() const noexcept;
    /** The zone under key (FALSE when absent). */
    cdd::Ref get(uint64_t key) const noexcept;
    /** Number of keys present. */
    uint64_t size() const noexcept { return isEmpty() ? 0 : block()->used; }

private:
    block_t* block() const noexcept { return reinterpret_cast<block_t*>(word); }
    void incRef() const noexcept
    {
        if (!isEmpty())
            ++block()->count;
    }
    void release() noexcept;
    static block_t* newBlock(int32_t mask, bool overlap);
    static void destroy(block_t* block) noexcept;
    static record_t** probe(block_t* block, uint64_t key) noexcept;

    uintptr_t word;
};

/** The diagram representation of a rule set (see games/rule_table.h). */
struct CddRuleTraits
{
    using Rules = cdd_partition_t;
    using Zone = cdd::cdd_t;
    static constexpr const char* waitText = "While you are in ";

    static Rules makeRules(uint32_t /*dim*/, bool overlap) noexcept { return Rules(overlap); }
    static bool isEmpty(const Rules& rules) noexcept { return rules.isEmpty(); }
    /** The union of the members as one reduced diagram; the diagram library is started and
     * given the clocks first when needed. */
    static Zone fromFed(const dbm::fed_t& zones, uint32_t dim);
    static bool isEmpty(const Zone& zone) noexcept { return zone.get() == cdd::falseRef(); }
    static void subtractUnion(Zone& zone, const Rules& rules);
    static void add(Rules& rules, uint64_t key, Zone& zone) { Rules::add(rules, key, zone); }
    static dbm::fed_t toFed(const Zone& zone, uint32_t dim) { return Rules::toFederation(zone.get(), dim); }
    static dbm::fed_t unionOf(const Rules& rules, uint32_t dim) { return Rules::toFederation(rules.getUnion(), dim); }
    template <typename F>
    static void forEachRule(const Rules& rules, F&& f)
    {
        const cdd_partition_t::block_t* block = rules.getBlock();
        if (block == nullptr)
            return;
        for (int32_t i = 0; i <= block->mask; ++i)
            if (const cdd_partition_t::record_t* r = block->slots[i])
                f(r->key, r->zone);
    }
};

class CDDStrategy : public ZoneStrategy<CddRuleTraits>
{
public:
    static constexpr const char* no_concrete_simulator = "CDDStrategies does not yet support concrete simulator";

    CDDStrategy(std::shared_ptr<KoluStateSet> stateSet, System& system, bool allowOverlap, uint8_t generateMode,
                bool buchi);

    /** Intersects the zone with the main rule of the transition; false (zone unchanged) when
     * there is none, false when nothing remains. */
    bool restrictSuccessor(SymbolicState& state, Transition transition) override;
    /** std::logic_error "CDDStrategies does not yet support concrete simulator". */
    Window transitionWindow(ConcreteState& state, Transition transition) override;

    // The rules change only through these; each forgets the federations converted so far.
    void addZones(uint32_t locations, uint32_t integers, uint32_t keyHash, const dbm::fed_t& zones, uintptr_t action,
                  int ruleSet) override;
    void clearZones(bool main) override;
    void freeZones() override;
    void swapTables() override;

protected:
    /** The window of the first rule that stands for the edge (null: waiting) in the main rules
     * when won, the counter rules otherwise (read through Strategy::delayBounds). */
    bool ruleWindow(ConcreteState& state, Edge* edge, double& lower, double& upper) override;

private:
    /** One entry's diagrams as federations, converted at the first question a run asks about
     * the entry and kept while the rules stay as they are: a decision of a run then costs what
     * it costs the federation store. */
    struct Converted
    {
        explicit Converted(uint32_t dim): mainUnion(dim) {}
        dbm::fed_t mainUnion;
        std::vector<std::pair<uint64_t, dbm::fed_t>> main;     ///< the main rules in slot order
        std::vector<std::pair<uint64_t, dbm::fed_t>> counter;  ///< the counter rules in slot order
    };
    const Converted& converted(const Entry& entry) const;
    void forgetConversions() noexcept
    {
        if (!conversions.empty())
            conversions.clear();
    }

    mutable std::unordered_map<const Entry*, Converted> conversions;
};

} // namespace kolu
