#pragma once
// The rule tables of the zone strategies and what FedStrategy and CDDStrategy
// share on top of them.
//
// RuleTable: a chained hash table of StateRules entries, one per discrete
// state, keyed by the state set's key hash and compared by the discrete
// storage ids. It starts with 256 buckets; after an insertion that makes the
// count exceed mask >> shift it doubles (while mask < 0x3ffffff). A new entry
// goes to the head of its chain; entries live until the table is destroyed.
// Each entry holds one reference on its locations id and its integers id in
// the discrete storage, so that the ids keep naming the same vectors after
// the game state set let go of them.
//
// ZoneStrategy<Traits>: the rule-table half of a zone strategy, generic over
// the representation of a rule set (Traits): recording (addZones), clearing,
// freeing, swapping the current and the cooperative table, finding the rules
// of a state, printing them, and letting time pass in a state: both kinds keep
// a zone to the union of the state's main rules, whichever store holds the
// zones. Under a safety strategy time runs through the union
// (Strategy::allowedDelay); under a strategy that must reach its goal the
// entry also keeps its main rules split by the call that recorded them (the
// parts, recordPart): a play moves where its valuation lies in a move part,
// waits through the waiting parts and stops at the first point of the move
// that waiting meets (delayToMoves); the successors (restrictSuccessor), the
// concrete windows (waitWindow, partsMoveWindow) and the uniform concrete step
// (transitionWindow) follow the same parts. The valuations outside the union are none a
// play under the strategy reaches: a zone holds them only because the search
// widened it (extrapolation by clock bounds), and letting time pass from them
// would play delays and uncontrollable moves that the strategy rules out. The
// kinds add the answers that depend on the representation (restrictSuccessor,
// ruleWindow, transitionWindow).
//
// Traits provide:
//   Rules                      the rule-set handle (empty handles hold no memory)
//   Zone                       one rule's zones
//   makeRules(dim, overlap)    an empty rule set
//   isEmpty(const Rules&)
//   fromFed(const fed_t&, dim) the zones of addZones as a Zone
//   isEmpty(const Zone&)
//   subtractUnion(Zone&, const Rules&)   removes what the rule set covers
//   add(Rules&, key, Zone&)    adds the zones under the key (the argument may be consumed)
//   toFed(const Zone&, dim)    a federation of the zones
//   unionOf(const Rules&, dim) a federation of the union of all zones of the set
//   forEachRule(const Rules&, f)          f(key, const Zone&) in slot order
//   waitText                   the text before the zone of a wait rule

#include "base/chained_rehash.h"
#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "games/state_set.h"
#include "games/strategy.h"
#include "model/analysis/extrapolation_info.h"
#include "model/network/system.h"
#include "model/network/system_clock_accessor.h"
#include "model/expr/expression.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/storage/discrete_storage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace kolu {

template <typename Rules>
struct StateRules
{
    StateRules* next = nullptr;
    uint32_t hash = 0;
    uint64_t locationsId = 0;
    uint64_t integersId = 0;
    Rules mainRules;     ///< the controller's rules (the cooperative rules in the cooperative table)
    Rules counterRules;  ///< the opponent's counter-strategy, shown when the game is lost
    // The main rules of a strategy that must reach its goal, split by the call that recorded
    // them: every call keeps only the valuations no earlier call covered, so each valuation
    // lies in exactly one part and that part is the rule a play follows there.
    // Moves recorded by one evaluation of the backward stage all lead to valuations won before
    // it, so they keep whatever they cover of each other.
    dbm::fed_t won;                                       ///< the union of the parts
    dbm::fed_t waitParts;                                 ///< the parts of the waiting calls
    std::vector<std::pair<uint64_t, dbm::fed_t>> moveParts;  ///< each move call's part, by key
    dbm::fed_t wonBefore;        ///< won when the evaluation of partsEvaluation began
    uint64_t partsEvaluation = 0;
};

template <typename Rules>
class RuleTable
{
public:
    using Entry = StateRules<Rules>;

    RuleTable(): buckets(base::newBucketArray<Entry>(256)) {}
    RuleTable(const RuleTable&) = delete;
    RuleTable& operator=(const RuleTable&) = delete;
    ~RuleTable() { destroy(nullptr); }

    /** The entry with the hash and the ids, or null. */
    Entry* find(uint32_t hash, uint64_t locations, uint64_t integers) const noexcept
    {
        for (Entry* e = buckets[hash & mask]; e != nullptr; e = e->next)
            if (e->hash == hash && e->locationsId == locations && e->integersId == integers)
                return e;
        return nullptr;
    }
    /** The entry of the state's discrete part (hash: Strategy::keyHash of the state). */
    Entry* find(uint32_t hash, const DiscreteState& state, storage::DiscreteStorage& storage) const
    {
        for (Entry* e = buckets[hash & mask]; e != nullptr; e = e->next)
            if (e->hash == hash && storage.equalLocations(state, e->locationsId) &&
                storage.equalIntegers(state, e->integersId))
                return e;
        return nullptr;
    }
    /** Pushes the entry at the head of its chain and grows the table when it is due. */
    void insert(Entry* entry)
    {
        Entry*& head = buckets[entry->hash & mask];
        entry->next = head;
        head = entry;
        ++count;
        if (count > (mask >> shift) && growable) {
            base::rehashChained(buckets, mask);
            growable = mask < 0x3ffffff;
        }
    }
    /** Calls f(entry) for every entry: buckets in index order, chains from the head. */
    template <typename F>
    void forEach(F&& f) const
    {
        for (uint32_t i = 0; i <= mask; ++i)
            for (Entry* e = buckets[i]; e != nullptr; e = e->next)
                f(*e);
    }
    /** Exchanges the whole tables. */
    void swap(RuleTable& other) noexcept
    {
        std::swap(count, other.count);
        std::swap(mask, other.mask);
        std::swap(shift, other.shift);
        std::swap(growable, other.growable);
        std::swap(buckets, other.buckets);
    }
    /** Frees every entry (releasing its ids in the storage, when given) and the buckets. */
    void destroy(storage::DiscreteStorage* storage) noexcept
    {
        if (buckets == nullptr)
            return;
        for (uint32_t i = 0; i <= mask; ++i) {
            Entry* e = buckets[i];
            while (e != nullptr) {
                Entry* following = e->next;
                if (storage != nullptr) {
                    storage->releaseLocations(e->locationsId);
                    storage->releaseIntegers(e->integersId);
                }
                delete e;
                e = following;
            }
        }
        base::deleteBucketArray(buckets);
        buckets = nullptr;
        count = 0;
    }

    uint64_t size() const noexcept { return count; }
    uint32_t bucketCount() const noexcept { return mask + 1; }
    bool isGrowable() const noexcept { return growable; }

private:
    uint64_t count = 0;
    uint32_t mask = 255;
    uint32_t shift = 0;
    bool growable = true;
    Entry** buckets;
};

template <typename Traits>
class ZoneStrategy : public Strategy
{
public:
    using Rules = typename Traits::Rules;
    using Zone = typename Traits::Zone;
    using Table = RuleTable<Rules>;
    using Entry = typename Table::Entry;

    ~ZoneStrategy() override
    {
        current.destroy(discreteStorage.get());
        alternate.destroy(discreteStorage.get());
        plays.destroy(discreteStorage.get());
    }

    void addZones(uint32_t locations, uint32_t integers, uint32_t keyHash, const dbm::fed_t& zones,
                  uintptr_t action, int ruleSet) override
    {
        if (zones.isEmpty())
            return;
        const bool main = ruleSet != 0;
        if (cooperativeTable && !main)
            return;  // the cooperative table has no counter-strategy
        if (dimension == 0)
            dimension = zones.getDimension();
        Zone zone = Traits::fromFed(zones, zones.getDimension());
        if (cooperativeTable) {
            // The cooperative rules only cover what the controller cannot win alone.
            if (const Entry* own = alternate.find(keyHash, locations, integers)) {
                Traits::subtractUnion(zone, own->mainRules);
                if (Traits::isEmpty(zone))
                    return;
            }
        }
        Entry* entry = current.find(keyHash, locations, integers);
        if (entry == nullptr) {
            storage::DiscreteStorage* ids = storage();
            entry = new Entry{nullptr,
                              keyHash,
                              ids != nullptr ? ids->addLocationReference(locations) : locations,
                              ids != nullptr ? ids->addIntegerReference(integers) : integers,
                              Traits::makeRules(dimension, allowOverlap),
                              Traits::makeRules(dimension, allowOverlap),
                              dbm::fed_t(zones.getDimension()),
                              dbm::fed_t(zones.getDimension()),
                              {},
                              dbm::fed_t(zones.getDimension()),
                              evaluation};
            current.insert(entry);
        }
        Traits::add(main ? entry->mainRules : entry->counterRules, action, zone);
        if (main && !cooperativeTable && !safetyObjective)
            recordPart(*entry, zones, action);
    }

    /** Lets time pass in the state as far as the strategy allows: when the state has main
     * rules, with W their union, the zone keeps only its points in W (the strategy gives no
     * play through the others). Under a safety strategy time passes from every member z
     * until the first points outside W that delaying from z reaches; under one that must
     * reach its goal as delayToMoves says. A state without rules is delayed without bound. */
    void delay(SymbolicState& state) override
    {
        const Entry* entry = findRules(state);
        if (entry == nullptr || Traits::isEmpty(entry->mainRules)) {
            state.zone = allowedDelay(state.zone, dbm::fed_t(state.zone.getDimension()));
            return;
        }
        if (playsByParts(*entry)) {
            state.zone.intersect(entry->won);
            state.zone = delayToMoves(state.zone, SplitRules(*entry));
            return;
        }
        const uint32_t dim = state.zone.getDimension();
        const dbm::fed_t winning = Traits::unionOf(entry->mainRules, dim);
        if (combined && safetyObjective) {
            // Under a cooperative safety strategy the environment may lead a play out of the
            // rules: the controller has no move there and time passes.
            dbm::fed_t outside = state.zone;
            outside.subtract(winning);
            if (!outside.isEmpty()) {
                state.zone.intersect(winning);
                state.zone = allowedDelay(state.zone, winning);
                state.zone.unionWith(allowedDelay(outside, dbm::fed_t(dim)));
                return;
            }
        }
        state.zone.intersect(winning);
        state.zone = safetyObjective ? allowedDelay(state.zone, winning)
                                     : delayToMoves(state.zone, SplitRules(entry->mainRules, dim));
    }

    /** The part of the state's zone where the goal that frees plays holds: the goal of a
     * strategy that must reach it (goalReached answers the same for a concrete state). */
    bool goalZone(SymbolicState& state) override
    {
        if (buchi || !winPredicate)
            return false;
        SymbolicEvalContext context(&state);
        return winPredicate->evaluate(context) != 0 && !state.zone.isEmpty();
    }

    /** A safety strategy lets time pass through its zones (delay): where they let it pass
     * without bound, waiting for ever is among its plays; so may a Büchi strategy where its
     * goal holds for ever as time passes, and a cooperative one where it waits for help that
     * may not come. A strategy that must reach its goal has a play wait only on its way there. */
    bool mayWaitForEver() const override { return safetyObjective || buchi || combined; }

    /** A play by parts lets time pass only from its waiting parts: from a move's part it moves
     * at once, however far the zone reaches. */
    void keepWaiting(SymbolicState& state) override
    {
        const Entry* entry = findRules(state);
        if (entry != nullptr && !Traits::isEmpty(entry->mainRules) && playsByParts(*entry))
            state.zone.intersect(entry->waitParts);
    }

    /** A won cooperative game whose controller needed the environment's help: builds the
     * table its plays follow (combineTables). Anything else keeps its rules as they are. */
    void completeRules() override
    {
        if (!winning || !cooperativeQuery || !cooperativeTable || dimension == 0)
            return;
        combineTables();
        combined = true;
    }

    /** The constraints of the current table's main rules and of their parts: the rules were
     * built on zones of the game's own search, whose clock bounds may exceed those of a later
     * query's model and whose members may bound the difference of two clocks (one reset while
     * the other ran on). A search under the strategy that widened its zones by the model's
     * bounds alone would hold valuations the rules treat apart from those it reached, and
     * take cycles through them that no play makes. */
    void addClockBounds(ExtrapolationInfo& info) const override
    {
        if (dimension == 0)
            return;
        (combined ? plays : current).forEach([&](const Entry& e) {
            Traits::forEachRule(e.mainRules,
                                [&](uint64_t, const Zone& zone) { info.addZoneConstraints(Traits::toFed(zone, dimension)); });
            info.addZoneConstraints(e.won);
            info.addZoneConstraints(e.waitParts);
            for (const auto& part : e.moveParts)
                info.addZoneConstraints(part.second);
        });
    }

    bool coveredZones(uint32_t locations, uint32_t integers, uint32_t keyHash, dbm::fed_t& out) const override
    {
        const Entry* entry = current.find(keyHash, locations, integers);
        if (entry == nullptr || Traits::isEmpty(entry->mainRules))
            return false;
        out = Traits::unionOf(entry->mainRules, dimension);
        return true;
    }

    void clearZones(bool main) override
    {
        current.forEach([&](Entry& e) {
            (main ? e.mainRules : e.counterRules) = Traits::makeRules(dimension, allowOverlap);
            if (main)
                clearParts(e);
        });
    }

    void freeZones() override
    {
        current.forEach([&](Entry& e) {
            e.mainRules = Traits::makeRules(dimension, allowOverlap);
            e.counterRules = Traits::makeRules(dimension, allowOverlap);
            clearParts(e);
        });
    }

    void swapTables() override
    {
        Strategy::swapTables();
        cooperativeTable = !cooperativeTable;
        current.swap(alternate);
    }

    void beginEvaluation() override { ++evaluation; }

    bool isCooperativeTable() const noexcept { return cooperativeTable; }
    const Table& getCurrentTable() const noexcept { return current; }
    const Table& getAlternateTable() const noexcept { return alternate; }
    uint32_t getDimension() const noexcept { return dimension; }

protected:
    ZoneStrategy(std::shared_ptr<KoluStateSet> set, System& sys, bool overlap, uint8_t mode, bool isBuchi):
        Strategy(std::move(set), sys, overlap, mode, isBuchi),
        dimension(static_cast<uint32_t>(system->clocks.size()))
    {}

    /** Whether plays in the entry follow its recorded parts: a strategy that must reach its
     * goal once (not again and again), in the controller's own table. */
    bool playsByParts(const Entry& entry) const noexcept
    {
        return !safetyObjective && (!cooperativeTable || combined) && !entry.won.isEmpty();
    }

    /** The table of a won cooperative strategy that plays follow, one entry per discrete state
     * of either table. Where the controller wins alone (its own table) a play follows its own
     * strategy; where it needs help (the cooperative table) it makes the moves of its own that
     * the cooperative rules name and otherwise waits, time passing and the environment moving
     * as the model lets it; and where neither table covers the valuation (the environment did
     * not cooperate: it moved elsewhere, or let pass the time in which it could help) the
     * controller has no move and time passes. A safety objective keeps the play in the union
     * of both tables' rules. A reachability objective plays by parts: the own table's parts,
     * then each cooperative move of the controller's where nothing earlier covers it, and
     * waiting everywhere else. */
    void combineTables()
    {
        const uint32_t dim = dimension;
        dbm::dbm_t all(dim);
        all.setUniversal();
        const dbm::fed_t universe(all);
        auto combine = [&](uint32_t hash, uint64_t locationsId, uint64_t integersId) {
            if (plays.find(hash, locationsId, integersId) != nullptr)
                return;
            const Entry* own = alternate.find(hash, locationsId, integersId);
            const Entry* help = current.find(hash, locationsId, integersId);
            storage::DiscreteStorage* ids = storage();
            auto* entry = new Entry{nullptr,
                                    hash,
                                    ids != nullptr ? ids->addLocationReference(locationsId) : locationsId,
                                    ids != nullptr ? ids->addIntegerReference(integersId) : integersId,
                                    Traits::makeRules(dim, true),
                                    Traits::makeRules(dim, true),
                                    dbm::fed_t(dim),
                                    dbm::fed_t(dim),
                                    {},
                                    dbm::fed_t(dim),
                                    0};
            plays.insert(entry);
            for (const Entry* from : {own, help}) {
                if (from == nullptr)
                    continue;
                Traits::forEachRule(from->mainRules, [&](uint64_t key, const Zone& zone) {
                    Zone copy = zone;
                    Traits::add(entry->mainRules, key, copy);
                });
            }
            if (safetyObjective)
                return;
            if (own != nullptr && !own->won.isEmpty()) {
                entry->won = own->won;
                entry->waitParts = own->waitParts;
                entry->moveParts = own->moveParts;
            }
            if (help != nullptr) {
                Traits::forEachRule(help->mainRules, [&](uint64_t key, const Zone& zone) {
                    if (key == 0 || !Transition::isControllable(reinterpret_cast<Edge* const*>(key << 2)))
                        return;
                    dbm::fed_t part = Traits::toFed(zone, dim);
                    part.subtract(entry->won);
                    if (part.isEmpty())
                        return;
                    entry->won.unionWith(part);
                    entry->moveParts.emplace_back(key, std::move(part));
                });
            }
            dbm::fed_t rest = universe;
            rest.subtract(entry->won);
            entry->waitParts.unionWith(rest);
            entry->won = universe;
        };
        for (const Table* table : {&alternate, &current})
            table->forEach([&](const Entry& e) { combine(e.hash, e.locationsId, e.integersId); });
    }

    /** Keeps the valuations of zones that no earlier call covered as the part of this call;
     * a move also keeps what other moves of the same evaluation covered.
     *
     * The backward stage records, in each evaluation of a stored state, first the moves (from
     * valuations whose target was winning before the evaluation) and then the waiting rule
     * (the valuations from which time leads into what was winning before, or into those moves,
     * without giving the opponent a way out). So the part of a move leads to valuations covered
     * earlier, and from a valuation of a waiting part time passes only through valuations
     * covered no later, until it meets an earlier part or a move part of the same evaluation.
     * A play that moves in move parts and waits in waiting parts therefore goes down the order
     * of the evaluations, which is finite, and ends in the goal, whose zones the forward stage
     * recorded as waiting parts. */
    void recordPart(Entry& entry, const dbm::fed_t& zones, uint64_t action)
    {
        const uint32_t dim = zones.getDimension();
        if (entry.won.getDimension() != dim) {
            entry.won = dbm::fed_t(dim);
            entry.waitParts = dbm::fed_t(dim);
            entry.wonBefore = dbm::fed_t(dim);
        }
        if (entry.partsEvaluation != evaluation) {
            entry.partsEvaluation = evaluation;
            entry.wonBefore = entry.won;
        }
        dbm::fed_t part = zones;
        part.subtract(action == 0 ? entry.won : entry.wonBefore);
        if (part.isEmpty())
            return;
        part.mergeReduce(0, 0);
        entry.won.unionWith(part);
        entry.won.mergeReduce(0, 0);
        if (action == 0) {
            entry.waitParts.unionWith(part);
            entry.waitParts.mergeReduce(0, 0);
        } else {
            // Where a move is recorded the play moves (a waiting call of the same evaluation
            // before it is met only by hand-made rules).
            if (!entry.waitParts.isEmpty())
                entry.waitParts.subtract(part);
            entry.moveParts.emplace_back(action, std::move(part));
        }
    }

    static void clearParts(Entry& entry)
    {
        const uint32_t dim = entry.won.getDimension();
        entry.won = dbm::fed_t(dim);
        entry.waitParts = dbm::fed_t(dim);
        entry.wonBefore = dbm::fed_t(dim);
        entry.moveParts.clear();
    }

    /** The union of the move parts of the key (plays by parts): where a play takes that
     * transition. */
    static dbm::fed_t movesOf(const Entry& entry, uint64_t key)
    {
        dbm::fed_t out(entry.won.getDimension());
        for (const auto& [k, part] : entry.moveParts)
            if (k == key)
                out.unionWith(part);
        return out;
    }

    /** The delays [lower, upper] after which a play by parts takes a move whose key
     * ofMove(key) accepts from the valuation v: 0 when v lies in a part of such a move, else
     * the delays at which waiting from v meets one (see delayToMoves): the move's first point
     * (its entry bound itself) where its zone has one, the delays spent in it where it is open
     * there; false when waiting never meets it, or when v moves at once by another move. The
     * window is read on v itself (fed_t::pointWindow), as the safety strategies read theirs. */
    template <typename OfMove>
    static bool partsMoveWindow(const Entry& entry, const double* v, uint32_t dim, OfMove ofMove, double& lower,
                                double& upper)
    {
        const SplitRules split(entry);
        int now = -1;
        dbm::fed_t::PointWindow waiting;
        if (!partAt(split, v, dim, now, waiting))
            return false;
        if (now >= 0) {
            if (!ofMove(split.moves[static_cast<size_t>(now)].first))
                return false;  // v moves at once by another move
            lower = upper = moveNow(waiting);
            return true;
        }
        bool found = false;
        for (const auto& [key, part] : split.moves) {
            dbm::fed_t::PointWindow move;
            if (!ofMove(key) || !metByWaiting(waiting, part, v, dim, move))
                continue;
            const double first = move.enterStrict ? move.enter : move.enterExact;
            const double last = move.enterStrict ? move.end : move.enterExact;
            if (!found || first < lower) {
                lower = first;
                upper = last;
                found = true;
            }
        }
        return found;
    }

    /** The delays a play under a strategy that must reach its goal may wait from the
     * valuation v (see delayToMoves): none when v lies in a move's zone, else up to the first
     * point of the move that waiting meets (the move's entry bound itself, so that the wait
     * ends on it), or through an open move zone that waiting runs into. False when the
     * valuation is in none of the rules. */
    bool waitWindow(const double* v, uint32_t dim, const Entry& entry, double& lower, double& upper) const
    {
        if (playsByParts(entry))
            return waitWindow(v, dim, SplitRules(entry), lower, upper);
        return waitWindow(v, dim, SplitRules(entry.mainRules, dim), lower, upper);
    }

    /** Cuts the window [lower, upper] of a move under a strategy that must reach its goal to the
     * delays at which the play makes it: no later than waiting from v may go (the move's first
     * point, or the part of an open zone that waiting runs into). False when waiting never
     * reaches the move. */
    bool fixMoveWindow(const double* v, uint32_t dim, const Entry& entry, double& lower, double& upper) const
    {
        double waitLower = 0;
        double waitEnd = 0;
        if (!waitWindow(v, dim, entry, waitLower, waitEnd) || lower > waitEnd + delaySlack)
            return false;
        upper = std::max(lower, std::min(upper, waitEnd));
        return true;
    }

    /** A state's main rules as federations: the waiting points that no move covers and the
     * zones of the moves, converted once for all the uses of one delay. */
    struct SplitRules
    {
        using Moves = std::vector<std::pair<uint64_t, dbm::fed_t>>;
        SplitRules(const Rules& rules, uint32_t dim): wait(dim), moves(ownMoves)
        {
            dbm::fed_t all(dim);
            Traits::forEachRule(rules, [&](uint64_t key, const Zone& z) {
                if (key == 0) {
                    wait.unionWith(Traits::toFed(z, dim));
                } else {
                    ownMoves.emplace_back(key, Traits::toFed(z, dim));
                    all.unionWith(ownMoves.back().second);
                }
            });
            wait.subtract(all);
        }
        /** The parts of a play by parts (disjoint already; nothing is copied). */
        explicit SplitRules(const Entry& entry): wait(entry.waitParts), moves(entry.moveParts) {}
        SplitRules(const SplitRules&) = delete;
        SplitRules& operator=(const SplitRules&) = delete;

        dbm::fed_t wait;
        Moves ownMoves;
        const Moves& moves;
    };

    /** The part of the rules a play at the valuation v is in: the one it enters first, within
     * the delay tolerance (a valuation a rounding short of a closed bound, where a forced move
     * of another process left it, is in the part that begins at the bound; it waits the gap).
     * move: the index of the move in split.moves, -1 for the waiting points; window: the
     * part's window from v. False when v is in none of them. */
    static bool partAt(const SplitRules& split, const double* v, uint32_t dim, int& move,
                       dbm::fed_t::PointWindow& window)
    {
        move = -1;
        bool found = split.wait.pointWindow(v, dim, window) && window.enter <= delaySlack;
        for (size_t k = 0; k < split.moves.size(); ++k) {
            dbm::fed_t::PointWindow w;
            if (split.moves[k].second.pointWindow(v, dim, w) && w.enter <= delaySlack &&
                (!found || w.enter < window.enter)) {
                window = w;
                move = static_cast<int>(k);
                found = true;
            }
        }
        return found;
    }

    /** The delay at which a play in a move's part makes it: at once inside it, at the bound
     * itself when v lies a rounding short of its closed entry bound. */
    static double moveNow(const dbm::fed_t::PointWindow& window)
    {
        return window.enter == 0 || window.enterStrict ? window.enter : window.enterExact;
    }

    /** The move zone is met where waiting from v ends: it begins at the wait's end bound and
     * one of the two holds the meeting point (x < c then x >= c, or x <= c then x > c). move
     * receives the zone's window from v. */
    static bool metByWaiting(const dbm::fed_t::PointWindow& waiting, const dbm::fed_t& zone, const double* v,
                             uint32_t dim, dbm::fed_t::PointWindow& move)
    {
        if (!std::isfinite(waiting.endExact) || !zone.pointWindow(v, dim, move))
            return false;
        const double tol = dbm::raw::pointTolerance(v, dim);
        return std::fabs(move.enterExact - waiting.endExact) <= tol && !(move.enterStrict && waiting.endStrict);
    }

    static bool waitWindow(const double* v, uint32_t dim, const SplitRules& split, double& lower, double& upper)
    {
        int now = -1;
        dbm::fed_t::PointWindow waiting;
        if (!partAt(split, v, dim, now, waiting))
            return false;
        if (now >= 0) {
            // In a move's part: the play waits only the rounding that separates it from the
            // move's bound.
            lower = 0;
            upper = moveNow(waiting);
            return true;
        }
        // Waiting ends at the first point of a move zone it meets, or runs on through an open
        // one (x <= c, then x > c) up to that zone's end.
        lower = 0;
        upper = waiting.end;
        bool closedMet = false;
        for (const auto& move : split.moves) {
            dbm::fed_t::PointWindow w;
            if (!metByWaiting(waiting, move.second, v, dim, w))
                continue;
            if (!w.enterStrict) {
                upper = closedMet ? std::min(upper, w.enterExact) : w.enterExact;
                closedMet = true;
            } else if (!closedMet) {
                upper = std::max(upper, w.end);
            }
        }
        return true;
    }

    /** Time under a strategy that must reach its goal: a play waits only where waiting is the
     * rule. From the points of zone in a move's zone time does not pass; from the waiting
     * points it passes through the waiting points up to the first point of each move zone
     * they meet, or, where that zone is open (no first point), into the part of it that
     * waiting runs into: the move is made before the play leaves that zone.
     *
     * Moves are recorded where they make progress towards the goal, each from valuations that
     * became winning when its target already was; waiting past a move into other rules could
     * go back to where the play started, round a cycle of the game, for ever. */
    static dbm::fed_t delayToMoves(const dbm::fed_t& zone, const SplitRules& split)
    {
        const uint32_t dim = zone.getDimension();
        const dbm::fed_t& wait = split.wait;
        dbm::fed_t waited = zone;
        waited.intersect(wait);
        waited = allowedDelay(waited, wait);
        // The first point of a move zone that waiting meets lies on the closure of the waited
        // points, unless the zone is open there.
        dbm::fed_t waitedClosure(dim);
        for (const dbm::dbm_t& w : waited) {
            dbm::dbm_t closed(w);
            closed.relaxAll();
            waitedClosure.unionWithZone(closed);
        }
        dbm::fed_t result = waited;
        for (const auto& [key, move] : split.moves) {
            dbm::fed_t now = zone;
            now.intersect(move);
            result.unionWith(now);
            if (waited.isEmpty())
                continue;
            dbm::fed_t through = wait;
            through.unionWith(move);
            dbm::fed_t met = allowedDelay(waited, through);
            met.intersect(move);
            if (met.isEmpty())
                continue;
            // Where the zone has a first point, the move is made there; where it is open
            // (x > c after waiting while x <= c) it has none, and the move is made anywhere in
            // the part of the zone that waiting runs into.
            dbm::fed_t first = met;
            first.intersect(waitedClosure);
            if (!first.isEmpty()) {
                dbm::fed_t later = first;
                later.up();
                met.subtract(later);
                result.unionWith(first);
            }
            result.unionWith(met);
        }
        return result;
    }

    /** The entry of the state's discrete part in the current table, or null. */
    const Entry* findRules(const DiscreteState& state) const
    {
        storage::DiscreteStorage* ids = storage();
        if (ids == nullptr)
            return nullptr;
        return (combined ? plays : current).find(keyHash(state), state, *ids);
    }

    /** The rule set the verdict selects: the main rules when the game is won. */
    const Rules& verdictRules(const Entry& entry) const noexcept
    {
        return winning ? entry.mainRules : entry.counterRules;
    }

    /** Whether a rule key stands for the edge: key 0 for waiting (null edge), otherwise the
     * transition of the key holds the edge. */
    static bool matches(uint64_t key, const Edge* edge) noexcept
    {
        if (key == 0 || edge == nullptr)
            return key == 0 && edge == nullptr;
        for (Edge* const* e = reinterpret_cast<Edge* const*>(key << 2); *e != nullptr; ++e)
            if (*e == edge)
                return true;
        return false;
    }

    void printTable(std::ostream& out, bool other) const override
    {
        if (!stateSet || !system)
            return;
        const Table& table = other ? alternate : current;
        const bool colourCooperative = other ? !cooperativeTable : cooperativeTable;
        SymbolicState* scratch = system->newSymbolicState();
        try {
            std::optional<SystemClockAccessor> clocks;
            table.forEach([&](const Entry& e) {
                const Rules& rules = verdictRules(e);
                if (Traits::isEmpty(rules))
                    return;
                stateSet->decodeDiscrete(e.locationsId, e.integersId, *scratch);
                bool header = false;
                Traits::forEachRule(rules, [&](uint64_t key, const Zone& zone) {
                    dbm::fed_t zones = Traits::toFed(zone, dimension);
                    if (zones.isEmpty())
                        return;
                    zones.getMutableBlock()->mergeConvexPairs(zones.getDimension(), 0, 2);
                    if (!header) {
                        out << "\nState: ";
                        scratch->DiscreteState::print(out);
                        clocks.emplace(*system, scratch);
                        header = true;
                    }
                    if (key == 0) {
                        out << Traits::waitText << zones.toString(*clocks) << ", wait.\n";
                        return;
                    }
                    Edge* const* edges = reinterpret_cast<Edge* const*>(key << 2);
                    const bool colour = colourCooperative && !Transition::isControllable(edges);
                    if (colour)
                        out << "\33[0;34m";
                    out << "When you are in " << zones.toString(*clocks) << ", take transition ";
                    Transition::print(out, edges);
                    if (colour)
                        out << "\33[0;0m";
                });
            });
        } catch (...) {
            scratch->release();
            throw;
        }
        scratch->release();
    }

    bool cooperativeTable = false;  ///< the current table is the cooperative one
    bool combined = false;          ///< plays follow the table `plays` (completeRules)
    Table current;
    Table alternate;
    Table plays;  ///< a won cooperative strategy's rules as plays follow them (combineTables)
    uint32_t dimension = 0;  ///< clocks of the zones (the System's normal clocks)
    uint64_t evaluation = 0; ///< evaluations of the backward stage begun (beginEvaluation)
};

} // namespace kolu
