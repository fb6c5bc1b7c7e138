#include "games/strategy.h"

#include "base/hash_fold.h"
#include "games/cdd_strategy.h"
#include "games/fed_strategy.h"
#include "games/state_set.h"
#include "model/expr/expression.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/network/system_clock_accessor.h"
#include "model/state/clock_rates.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/state/predicate_delays.h"
#include "model/state/symbolic_state.h"
#include "simulation/controllable_openings.h"
#include "simulation/errors.h"
#include "simulation/tolerances.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace kolu {

// The strategies' windows read an open end as the run's clock checks read it (a clock check's
// tolerance, a delay's snap onto whole numbers): one rule, the run's own numbers.
static_assert(dbm::fed_t::openEndRelative == ConcreteState::tolerance &&
                  dbm::fed_t::openEndSnap == simulation::snap_to_integer,
              "pointWindow reads open ends by the run's clock checks");

namespace {

/** "P.L" for the location's process. */
std::string placeOf(const System& system, const Location& location)
{
    const Process* process = system.processAt(location.processIndex);
    return (process != nullptr ? process->name : std::string()) + "." + location.name;
}

/** One delay window of a candidate edge in nextMove. */
struct Candidate
{
    Edge* edge;
    double lower;
    double upper;
};

/** An ordered list of disjoint closed intervals: an added interval is merged with every
 * interval it overlaps or touches (a gap of at most one representable step). */
class WindowSet
{
public:
    void clear() noexcept { items.clear(); }
    bool empty() const noexcept { return items.empty(); }
    double first() const noexcept { return items.front().first; }
    double last() const noexcept { return items.back().second; }
    /** The lower bound of the first interval that does not end before d; d itself when an
     * interval holds it; +infinity past the last one. */
    double nextFrom(double d) const noexcept
    {
        for (const auto& [lower, upper] : items)
            if (d <= upper)
                return std::max(lower, d);
        return std::numeric_limits<double>::infinity();
    }

    void add(double lower, double upper)
    {
        if (!(lower <= upper))
            return;
        size_t i = 0;
        while (i < items.size() && touches(items[i].second, lower) == false && items[i].second < lower)
            ++i;
        // items[i .. j) overlap or touch [lower, upper]
        size_t j = i;
        while (j < items.size() && (items[j].first <= upper || touches(upper, items[j].first))) {
            lower = std::min(lower, items[j].first);
            upper = std::max(upper, items[j].second);
            ++j;
        }
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(j));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), {lower, upper});
    }

private:
    /** b follows a within one representable step. */
    static bool touches(double a, double b) noexcept
    {
        return a <= b && std::nextafter(a, std::numeric_limits<double>::infinity()) >= b;
    }

    std::vector<std::pair<double, double>> items;
};

} // namespace

struct Strategy::MoveScratch
{
    std::vector<Candidate> candidates;
    WindowSet windows;
    std::vector<double> rates;  ///< clock rates of environmentMovesWithin
};

uintptr_t actionKey(Transition transition)
{
    if (!transition || transition.isEmpty())
        return 0;
    return reinterpret_cast<uintptr_t>(Transition::intern(transition.data()).data()) >> 2;
}

uintptr_t Strategy::transitionKey(Transition transition)
{
    if (!transition)
        return 0;
    return reinterpret_cast<uintptr_t>(Transition::intern(transition.data()).data()) >> 2;
}

uint32_t Strategy::keyHash(const DiscreteState& state)
{
    // Locations enter by their global ids (an inactive process as all bits set), integers as
    // the 32-bit values the discrete storage keeps; both vectors are cut to the System's
    // static processes and integer slots, so that a concrete state hashes like a symbolic one.
    size_t processes = state.locations.size();
    size_t integers = state.intValues.size();
    if (const System* system = state.getSystem()) {
        processes = std::min(processes, system->processes.size());
        integers = std::min(integers, static_cast<size_t>(system->intCount + system->dynamicIntCount));
    }
    thread_local std::vector<uint32_t> ids;
    ids.resize(processes);
    for (size_t p = 0; p < processes; ++p) {
        const Location* l = state.locations[p];
        ids[p] = l != nullptr ? l->id : ~uint32_t{0};
    }
    static const char nothing = 0;
    const size_t locationBytes = processes * sizeof(uint32_t);
    const size_t integerBytes = integers * sizeof(int32_t);
    const void* locationData = locationBytes == 0 ? &nothing : static_cast<const void*>(ids.data());
    const void* integerData = integerBytes == 0 ? &nothing : static_cast<const void*>(state.intValues.data());
    const uint64_t h1 = XXH3_64bits_withSeed(locationData, locationBytes, 0);
    return base::foldHash(XXH3_64bits_withSeed(integerData, integerBytes, base::foldHash(h1)));
}

Strategy::Strategy() = default;

Strategy::Strategy(std::shared_ptr<KoluStateSet> set, System& sys, bool overlap, uint8_t mode, bool isBuchi):
    stateSet(std::move(set)),
    system(sys.shared_from_this()),
    allowOverlap(overlap),
    generateMode(mode),
    buchi(isBuchi)
{
    if (stateSet)
        discreteStorage = stateSet->getDiscreteStorage();
}

Strategy::~Strategy() = default;

std::shared_ptr<Strategy> Strategy::create(uint8_t storeKind, bool allowOverlap, std::shared_ptr<KoluStateSet> stateSet,
                                           System& system, uint8_t generateMode, bool buchi)
{
    switch (storeKind) {
    case 0:
        return std::make_shared<FedStrategy>(std::move(stateSet), system, allowOverlap, generateMode, buchi);
    case 1:
        return std::make_shared<CDDStrategy>(std::move(stateSet), system, allowOverlap, generateMode, buchi);
    default:
        throw Bug(unknown_type);
    }
}

storage::DiscreteStorage* Strategy::storage() const
{
    if (!discreteStorage && stateSet)
        discreteStorage = stateSet->getDiscreteStorage();
    return discreteStorage.get();
}

void Strategy::setObjective(std::shared_ptr<Expression> win, std::shared_ptr<Expression> lose, bool safety)
{
    winPredicate = std::move(win);
    losePredicate = std::move(lose);
    safetyObjective = safety;
}

void Strategy::fillFromStateSet(int mode, bool all)
{
    if (!stateSet)
        return;
    // The actions collected here come after every evaluation of the search: where one of them
    // covered a valuation already, the play keeps the rule it won there.
    beginEvaluation();
    const bool opponent = mode == 1;
    ChainedHashTable::Iterator it(stateSet->getTable());
    ChainedHashTable::Node* node = nullptr;
    while (it.next(node)) {
        auto* record = static_cast<KoluStateSet::state_t*>(node);
        // A record an earlier query stored and this search never reached holds no zones of
        // this game (they were emptied for it): its edges would pass for moves into zones
        // that are not losing, and rules are shared by every record of a discrete state.
        if (record->has(flag::STALE))
            continue;
        const std::shared_ptr<KoluStateSet::actionlist_t> list = stateSet->actions(record, opponent, all, !allowOverlap);
        if (!list)
            continue;
        for (const auto& [transition, zones] : list->entries)
            addZones(static_cast<uint32_t>(list->locations), static_cast<uint32_t>(list->integers), list->keyHash,
                     zones, actionKey(transition), opponent ? 0 : 1);
    }
}

dbm::fed_t Strategy::allowedDelay(const dbm::fed_t& zone, const dbm::fed_t& winning)
{
    dbm::fed_t result(zone.getDimension());
    for (const dbm::dbm_t& z : zone) {
        dbm::fed_t reach(z);
        reach.up();
        if (!winning.isEmpty()) {
            dbm::fed_t exits(z);
            exits.intersect(winning);
            exits.up();
            exits.subtract(winning);
            exits.subtractZone(z);
            if (!exits.isEmpty()) {
                exits.up();
                reach.subtract(exits);
            }
        }
        result.unionWith(reach);
    }
    return result;
}

bool Strategy::insideUnion(const dbm::fed_t& rulesUnion, const double* v, uint32_t dim)
{
    dbm::fed_t::PointWindow zones;
    return rulesUnion.pointWindow(v, dim, zones) && zones.enter <= delaySlack;
}

bool Strategy::keepingWindow(const dbm::fed_t& rulesUnion, const dbm::fed_t* rule, const double* v, uint32_t dim,
                             double& lower, double& upper)
{
    // Read on the valuation itself: a zone built around it (its region) may, after the
    // rounding of the run's clocks, miss the valuation by more than the tolerance, and would
    // then answer for valuations the run is not at.
    dbm::fed_t::PointWindow zones;
    const bool inside = rulesUnion.pointWindow(v, dim, zones) && zones.enter <= delaySlack;
    if (rule == nullptr) {
        // Waiting: while the valuation stays inside the union; outside it (none of the
        // strategy's plays is there) time is not held.
        lower = 0;
        if (!inside || !rulesUnion.containsPoint(v, dim)) {
            upper = std::numeric_limits<double>::infinity();
            return true;
        }
        upper = std::max(zones.end, 0.0);
        // An open end is left delaySlack before the valuation reads as on it (endRead), as a
        // strict bound is entered delaySlack past it: nearer, a clock check would read the clock
        // as on the end, outside the zones, and time would pass on out of them. A run within
        // delaySlack of it waits no further; a loop of the strategy's that keeps a play short
        // of the end in ever shorter waits (a Zeno play) ends there too.
        if (zones.endStrict && std::isfinite(zones.endExact))
            upper = std::min(upper, std::max(zones.endRead - delaySlack, 0.0));
        return true;
    }
    if (!inside)
        throw ReachedLosing();
    // The move's window, read as the run's clock checks read it: a valuation that reads as on
    // the open end of the move's zone (x = 1 - 1e-10 under x < 1) has left it.
    if (!rule->pointWindow(v, dim, lower, upper))
        return false;
    // A move is the strategy's only where it lies inside the union: it opens before the union's
    // end (up to rounding at a closed end), and before an open end it is made by delaySlack
    // before it at the latest, where waiting ends too.
    const double last = zones.endStrict ? zones.endRead - delaySlack : zones.endExact;
    if (lower > last && !simulation::sameMoment(lower, last, simulation::momentScale(v, dim)))
        return false;
    upper = std::max(lower, std::min(upper, last));
    return true;
}

bool Strategy::timeStands(ConcreteState& state) const
{
    return state.hasUrgentLocation() || (system && simulation::urgentSyncEnabled(*system, state));
}

bool Strategy::delayBounds(ConcreteState& state, Edge* edge, double& lower, double& upper)
{
    StandsOnce stands;
    return delayBounds(state, edge, lower, upper, stands);
}

bool Strategy::StandsOnce::operator()(const Strategy& strategy, ConcreteState& state)
{
    if (known == 0)
        known = strategy.timeStands(state) ? 1 : -1;
    return known > 0;
}

bool Strategy::delayBounds(ConcreteState& state, Edge* edge, double& lower, double& upper, StandsOnce& stands)
{
    if (!ruleWindow(state, edge, lower, upper))
        return false;
    if ((lower <= 0 && upper == lower) || !stands(*this, state))
        return true;
    // Time cannot pass: no location says how long a stay lasts and the model lets none pass, so
    // the strategy can impose no wait and make no move later than now. What is due a rounding
    // after now (a valuation a hair short of its rule's bound) is due now: the window keeps that
    // gap, which the move's guard check closes.
    if (lower > 0 &&
        !simulation::sameMoment(lower, 0.0, simulation::momentScale(state.clockValues(), state.getValueCount())))
        return false;
    upper = lower;
    return true;
}

double Strategy::timeInZones(ConcreteState& state)
{
    if (!safetyObjective || !winning)
        return std::numeric_limits<double>::infinity();
    // The end of the zones themselves: where the model lets no time pass (an urgent location,
    // say) the zones may still reach on, and the run's own rules stop time there.
    double lower = 0;
    double upper = 0;
    if (!ruleWindow(state, nullptr, lower, upper))
        return std::numeric_limits<double>::infinity();
    return upper;
}

double Strategy::drawDelay(const Location& location, ConcreteState& state, double lower, double upper)
{
    const double d = drawInWindow(location, state, lower, upper);
    // The window's end is the bound itself, computed once from the valuation: a draw that
    // names the same moment ends on it (the run loop lands its delays by the same rule), so
    // that waits do not approach a bound by ever smaller steps (a sum of delays short of it by
    // a rounding, then another wait of a rounding, ...).
    return simulation::landOn(d, upper, simulation::momentScale(state.clockValues(), state.getValueCount()));
}

double Strategy::drawInWindow(const Location& location, ConcreteState& state, double lower, double upper)
{
    const double width = upper - lower;
    if (location.invariant && !location.invariant->trivial) {
        // The invariant bounds the stay: a uniform delay in the window (an unbounded window
        // has no uniform draw; the earliest delay is taken).
        return std::isfinite(width) ? random.uniformReal(lower, upper) : lower;
    }
    if (!location.exitRate)
        throw MissingInvariantAndRate(location.position, placeOf(*system, location));
    ConcreteEvalContext context(&state);
    context.doubleResult = std::numeric_limits<double>::quiet_NaN();
    const int32_t value = location.exitRate->evaluate(context);
    const double rate = std::isnan(context.doubleResult) ? static_cast<double>(value) : context.doubleResult;
    if (rate < 0 || std::isnan(rate)) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", rate);
        throw NegativeExponentialRate(location.exitRate->position,
                                      std::string("Rate ") + text + " in " + placeOf(*system, location));
    }
    if (rate == 0)
        return upper;  // the process never leaves by itself: the window's end
    const double e = random.exponential(rate);
    return std::isfinite(width) ? lower + std::fmod(e, width) : lower + e;
}

std::pair<Edge*, double> Strategy::nextMove(ConcreteState& state, double maxDelay)
{
    if (!system)
        return {nullptr, 0.0};
    ConcreteEvalContext context(&state);
    Edge* best = nullptr;
    double bestDelay = 0;
    uint32_t ties = 0;
    // Where time cannot pass delayBounds offers only the moves due now; in a committed state
    // only the committed processes move.
    const bool committedNow = state.hasCommittedLocation();
    // Asking leaves the locations and the variables as they are, so whether time stands holds
    // for every edge asked below: it is read once, at the first window that needs it.
    StandsOnce stands;
    if (!moveScratch)
        moveScratch = std::make_unique<MoveScratch>();
    std::vector<Candidate>& candidates = moveScratch->candidates;
    WindowSet& windows = moveScratch->windows;
    const size_t processes = state.locations.size();
    const double scale = simulation::momentScale(state.clockValues(), state.getValueCount());
    for (size_t i = 0; i < processes; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr || i >= system->processCount())
            continue;  // an inactive dynamic process has no edges to offer
        const Process* process = system->processAt(i);
        if (process == nullptr || static_cast<size_t>(location->localIndex) >= process->outgoing.size())
            continue;
        candidates.clear();
        windows.clear();
        for (const std::shared_ptr<Edge>& edge : process->outgoing[static_cast<size_t>(location->localIndex)]) {
            if (!simulation::controllerMove(*system, state, *edge))
                continue;
            const int32_t channel = edge->sync ? edge->sync->evaluate(context) : 0;
            if (channel < 0)
                continue;
            double lower = 0;
            double upper = 0;
            if (!delayBounds(state, edge.get(), lower, upper, stands))
                continue;
            // A move whose window opens a rounding after maxDelay (a bound of one clock that the
            // rounding of the clocks' difference puts a hair beyond the moment another clock's
            // bound is met, where time cannot pass) opens at that moment: asked for the moves due
            // then, it is one of them, made then (its guard's check puts the clock onto the bound,
            // and the run takes the other clocks along); asked for the next move, its delay is
            // the gap. A window a rounding wide is that moment itself, wherever it lies: drawn
            // from as a stretch, it would leave the moves open at that one point (x == 1 beside a
            // loop whose window the rounding of another clock's bound makes a hair longer)
            // never drawn.
            if (lower > maxDelay) {
                if (!simulation::sameMoment(lower, maxDelay, scale))
                    continue;
                lower = maxDelay;
            }
            if (simulation::sameMoment(upper, lower, scale))
                upper = lower;
            if (committedNow && !location->committed)
                continue;
            Candidate c{edge.get(), lower, upper};
            if (channel > 0 && static_cast<size_t>(channel) <= system->channelCount() &&
                system->channelById(channel).urgent)
                c.upper = lower;  // an urgent synchronisation is made as soon as it opens
            windows.add(c.lower, c.upper);
            candidates.push_back(c);
        }
        if (candidates.empty())
            continue;
        double d = candidates.front().lower;
        if (!windows.empty()) {
            const double v = windows.last();
            double u = windows.first();
            d = u == v ? u : drawDelay(*location, state, u, v);
            // A draw that falls between the windows is a delay at which no move is allowed:
            // the delay moves on to the next window, with a new draw from its start.
            for (double next = windows.nextFrom(d); next > d && next <= v; next = windows.nextFrom(d)) {
                u = next;
                d = u == v ? u : drawDelay(*location, state, u, v);
            }
        }
        Edge* choice = candidates.front().edge;
        uint32_t k = 0;
        for (const Candidate& c : candidates)
            if (c.lower <= d && d <= c.upper && random.uniformInt(k++) == 0)
                choice = c.edge;
        // Moves of two processes due within a rounding of each other are due at one moment: they
        // tie, and the draw picks one.
        const bool sameAsBest = best != nullptr && simulation::sameMoment(d, bestDelay, scale);
        if (ties > 0 && bestDelay > d && !sameAsBest) {
            ties = 1;
            best = choice;
            bestDelay = d;
        } else if (best != nullptr && d > bestDelay && !sameAsBest) {
            // an earlier process moves sooner
        } else if (random.uniformInt(ties++) == 0) {
            best = choice;
            bestDelay = d;
        }
    }
    return {best, bestDelay};
}

double Strategy::chooseDelay(ConcreteState& state)
{
    double lower = 0;
    double upper = 0;
    if (!delayBounds(state, nullptr, lower, upper))
        return 0;
    // A window of one moment (where time cannot pass, among others) is no wait to draw.
    if (lower == upper)
        return lower;
    double d = upper;
    for (size_t i = 0; i < state.locations.size(); ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;  // an inactive dynamic process
        // A process the controller cannot move from here draws nothing: the wait is the
        // controller's, and such a location waits as the model lets it (a location without
        // invariant, rate or edge waits for ever).
        if (!hasControllableEdge(*location))
            continue;
        double g;
        if (!location->urgentReceiveChannels.empty() && (location->urgentReceiveChannels.back() & 0x80000000u) != 0)
            g = upper;
        else
            g = drawDelay(*location, state, lower, upper);
        d = std::min(d, g);
    }
    // Where nothing but the wait's end can end the wait, the wait goes there at once (the
    // draws above still tell a location whose stay the model leaves unspecified).
    if (std::isfinite(upper) && !environmentMovesWithin(state, upper))
        return upper;
    return d;
}

bool Strategy::environmentMovesWithin(ConcreteState& state, double upper)
{
    if (!system)
        return true;
    if (!moveScratch)
        moveScratch = std::make_unique<MoveScratch>();
    std::vector<double>& rates = moveScratch->rates;
    readClockRates(state, rates);
    const double opening = simulation::nextEnvironmentOpening(*system, state, rates);
    return opening < upper &&
           !simulation::sameMoment(opening, upper, simulation::momentScale(state.clockValues(), state.getValueCount()));
}

bool Strategy::hasControllableEdge(const Location& location) const
{
    if (!system)
        return false;
    const Process* process = system->processAt(static_cast<size_t>(location.processIndex));
    if (process == nullptr || static_cast<size_t>(location.localIndex) >= process->outgoing.size())
        return false;
    for (const std::shared_ptr<Edge>& edge : process->outgoing[static_cast<size_t>(location.localIndex)])
        if (edge->controllable)
            return true;
    return false;
}

bool Strategy::goalReached(ConcreteState& state)
{
    if (buchi || !winPredicate)
        return false;
    ConcreteEvalContext context(&state);
    return winPredicate->evaluate(context) != 0;
}

bool Strategy::repeatsGoal(ConcreteState& state)
{
    if (!buchi || !winPredicate)
        return false;
    ConcreteEvalContext context(&state);
    return winPredicate->evaluate(context) != 0;
}

double Strategy::goalDelay(ConcreteState& state, const std::vector<double>& rates)
{
    if (buchi || !winPredicate)
        return std::numeric_limits<double>::infinity();
    // A goal that holds now was seen by goalReached before the delay: only a moment ahead counts.
    const DelayMoment moment = firstMomentWithin(*winPredicate, state, rates, std::numeric_limits<double>::infinity(),
                                                 /*afterNow=*/true);
    return moment.found ? moment.delay : std::numeric_limits<double>::infinity();
}

void Strategy::print(std::ostream& out) const
{
    const bool L = safetyObjective;
    const bool W = winning;
    const bool B = cooperativeQuery;
    const bool C = swapped;
    const char* headline;
    if (L && W)
        headline = stateSet && stateSet->goalSeen ? "\nStragegy to avoid losing and maybe win:\n"
                                                  : "\nStrategy to avoid losing:\n";
    else if (L)
        headline = "\nCounter strategy to lose:\n";
    else if (W)
        headline = "\nStrategy to win:\n";
    else
        headline = stateSet && stateSet->avoidSeen ? "\nCounter strategy to prevent from winning and maybe lose:\n"
                                                   : "\nCounter strategy to prevent from winning:\n";

    if (hasInitialState) {
        if (system) {
            out << "Initial state:\n";
            SymbolicState* initial = system->initialSymbolicState();
            try {
                initial->DiscreteState::print(out);
                out << initial->zone.toString(SystemClockAccessor(*system, initial)) << "\n";
            } catch (...) {
                initial->release();
                throw;
            }
            initial->release();
        }
    } else {
        out << "No valid strategy can be generated.\n";
    }
    if (generateMode != 0 && !(B && !W))
        out << "Note: The 'strategy' is not guaranteed to be a strategy.\n";
    if (!B) {
        out << headline;
        printRules(out);
        return;
    }
    if (!W) {
        out << "\nAll paths lead to states without winning strategy:\n";
        out << (C ? "All paths lead to losing states.\n" : "Winning states are unreachable.\n");
        return;
    }
    if (C) {
        // The cooperative rules are the current table; the controller's own rules are in the
        // other table. Both are printed without exchanging them, so that printing leaves the
        // strategy as the simulators see it.
        out << "\n\33[0;34mCooperative strategy:\33[0;0m\n";
        printTable(out, false);
        out << headline;
        printTable(out, true);
        return;
    }
    out << headline;
    printRules(out);
}

} // namespace kolu
