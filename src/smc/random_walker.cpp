/*
 * Walks at random through the states of a process network, looking for a run on which a predicate
 * holds. A walk copies a start state from the pool and repeats steps: collect the transitions with
 * the delay windows in which they can fire, pick one and a delay, try it, then report the states
 * passed to the observers. Candidates refer into a shared edge pool that is rebuilt for every
 * step, so neither outlives the next collection. An attempt works on the current state directly,
 * so a snapshot of the state and of the per-process delay bounds is taken before the first attempt
 * and put back before each further one. The outcome of a walk is left in reachedFlag.
 */
#include "smc/random_walker.h"

#include "simulation/data_guard.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/clock_rates.h"
#include "model/state/delay_context.h"
#include "model/state/transition.h"
#include "simulation/errors.h"
#include "smc/run_observer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace smc {

namespace {

// Stands for "no upper limit" on a delay, and gives std::nextafter a direction to step in.
constexpr double largest = std::numeric_limits<double>::max();
/** Sweep segments are separated by this much. */
constexpr double sweep_gap = 1e-9;
/** Bisection steps of latestValidDelay at most (a double interval halves to nothing long before). */
constexpr int max_bisection_steps = 2100;

// Percentages for picking the lower and the upper end of a delay window, read in pairs. Ten of the
// eleven pairs add up to 100 and so pick an end every time; the last, 40 and 40, leaves 20 draws
// in 100 for a point inside the window.
constexpr int32_t lowerTable[11] = {40, 30, 20, 10, 0, 100, 90, 80, 70, 60, 40};
constexpr int32_t upperTable[11] = {60, 70, 80, 90, 100, 0, 10, 20, 30, 40, 40};

using simulation::dataGuardHolds;

/** The window [lo, hi] of delays in which the clock guard holds; false when there is none. */
bool clockWindow(const Edge& edge, DelayEvalContext& context, double& lo, double& hi)
{
    // The context gathers bounds while a guard is evaluated, so it is cleared first. Any window it
    // held for another edge is lost here; callers that still need that one read it beforehand.
    context.reset();
    const bool holds = edge.evalClockGuard(context);
    lo = context.getLower();
    hi = context.getUpper();
    // A guard that fails now is still usable when its lower bound lies ahead: x >= 3 at x == 1 and
    // rate 1 fails, but gives a window from delay 2. With no positive lower bound, or when
    // blocked, waiting does not help.
    if (!holds && (lo <= 0 || context.isBlocked()))
        return false;
    // Negative delays are cut off. A guard whose upper bound has already passed then has lo > hi
    // and yields no window.
    lo = std::max(lo, 0.0);
    return lo <= hi;
}

/** A stable sort that allocates nothing (std::stable_sort takes a temporary buffer on
 * every call); the lists sorted per step are short. */
template <typename It, typename Less>
void stableSortInPlace(It first, It last, Less less)
{
    for (It i = first; i != last; ++i) {
        auto value = std::move(*i);
        It j = i;
        // Moving on only while strictly less keeps equal elements in their order, which is what
        // makes the sort stable.
        for (; j != first && less(value, *(j - 1)); --j)
            *j = std::move(*(j - 1));
        *j = std::move(value);
    }
}

/** Clock bounds judged beyond rounding (see holdsRobustly); clocks cannot be written. */
class RobustValuation final : public ContinuousState
{
public:
    // Keeps a bare pointer to the clocks of the state, so the state must outlive this object and
    // must not have its clock storage resized meanwhile.
    explicit RobustValuation(const ConcreteState& state) noexcept: values(state.clockValues()), count(state.getValueCount()) {}
    bool tighten(const dbm::clock_constraint_t* constraints, size_t n) override
    {
        // The constraints form a conjunction: the first one that fails decides. Nothing is
        // narrowed, since the clocks have fixed values here.
        for (size_t k = 0; k < n; ++k) {
            const dbm::clock_constraint_t& c = constraints[k];
            if (!holds(static_cast<int32_t>(c.i), static_cast<int32_t>(c.j), dbm::isStrict(c.bound),
                       static_cast<double>(dbm::boundValue(c.bound))))
                return false;
        }
        return true;
    }
    bool tightenDouble(int32_t i, int32_t j, bool strict, const QOVA::position_t*, double bound) override
    {
        return holds(i, j, strict, bound);
    }
    bool satisfies(int32_t i, int32_t j, dbm::packed_bound_t bound) override
    {
        return holds(i, j, dbm::isStrict(bound), static_cast<double>(dbm::boundValue(bound)));
    }
    bool satisfiesDouble(int32_t i, int32_t j, bool strict, double bound) override { return holds(i, j, strict, bound); }
    // Writes are refused by throwing, because the values belong to a state that holdsRobustly
    // received as const.
    void setClock(int32_t, int32_t) override { refuse(nullptr); }
    void copyClock(int32_t, int32_t) override { refuse(nullptr); }
    void setClockDouble(int32_t, const QOVA::position_t* where, double) override { refuse(where); }
    double getClock(int32_t clock, const QOVA::position_t*) override { return value(clock); }

private:
    double value(int32_t clock) const
    {
        // A negative index is tested before the cast, which would otherwise turn it into a huge
        // unsigned number.
        if (clock < 0 || static_cast<size_t>(clock) >= count)
            throw Bug("Clock outside the state in a predicate");
        return values[clock];
    }
    bool holds(int32_t i, int32_t j, bool strict, double bound) const
    {
        const double vi = value(i), vj = value(j);
        const double d = vi - vj;
        if (!strict)
            return d <= bound;
        // A strict bound has to be met with room to spare, and the room grows with the clocks
        // because the rounding error does. For x < 7 with x close to 7 and the reference clock at
        // 0, x must lie below 7 - 7 * robust_margin. Non-strict bounds are compared as they are.
        const double margin = robust_margin * std::max({1.0, std::fabs(vi), std::fabs(vj)});
        return d < bound - margin;
    }
    [[noreturn]] static void refuse(const QOVA::position_t* where)
    {
        throw CannotEvaluateExpression("Clocks cannot be assigned in a predicate",
                                       where != nullptr ? *where : QOVA::position_t::unknown());
    }
    const double* values;
    size_t count;
};

/** The synchronisation value of an edge (0 without one). */
int32_t syncOf(const Edge& edge, ConcreteState& state)
{
    ConcreteEvalContext plain(&state);
    return edge.sync ? edge.sync->evaluate(plain) : 0;
}

} // namespace

// Evaluates the predicate with locations and variables taken from the state but clock constraints
// judged by RobustValuation, so a strict bound that is met only through rounding does not count.
bool holdsRobustly(Expression& predicate, const ConcreteState& state)
{
    auto& discrete = const_cast<ConcreteState&>(state);  // read only: predicates write nothing
    RobustValuation valuation(state);
    ConcreteEvalContext context(&discrete, &discrete, &valuation);
    return predicate.evaluate(context) != 0;
}

RandomWalker::RandomWalker(System& system, bool liveness, const RandomizedSearchOptions& options):
    system(system), liveness(liveness), stopWatches(system.hasStopWatches), heuristic(options.heuristic)
{
    if (heuristic == TOKENIZED) {
        // poolUpkeep adds entries only below pool_capacity, so its additions fit into the space
        // reserved here and do not move the pool.
        pool.reserve(pool_capacity);
        retired.reserve(pool_capacity);
    }
}

RandomWalker::~RandomWalker() = default;

// Process indices run through the static processes first and then through the dynamic ones: with 3
// static processes, index 4 is dynamicProcesses[1].
Process& RandomWalker::processAt(size_t index) const
{
    const size_t statics = system.processes.size();
    return index < statics ? *system.processes[index] : *system.dynamicProcesses[index - statics];
}

// Entries start at depth 0 with no uses. The first one added has a special role: heuristics other
// than TOKENIZED start every walk from it, and TOKENIZED never retires it. At least one entry must
// exist before walk is called.
void RandomWalker::addStartState(const ConcreteState& state)
{
    pool.push_back({std::make_unique<ConcreteState>(state), 0, 0});
}

void RandomWalker::rotateDelayWeights() noexcept
{
    // Steps cyclically through the eleven weight pairs: from weightIndex 4 it goes to pair 5 (100
    // and 0), and from 10 back to pair 0. Both conditions wrap at the same place, so weightIndex
    // ends up equal to idx.
    const uint32_t idx = weightIndex > 9 ? 0 : weightIndex + 1;
    lowerWeight = lowerTable[idx];
    upperWeight = upperTable[idx];
    weightIndex = weightIndex < 10 ? weightIndex + 1 : 0;
}

// Picks a delay in [lo, hi], favouring the ends, since guards and invariants change their value at
// such borders. With weights 40 and 40, draws 0-39 give lo, 40-79 give hi and 80-99 a uniform
// point between them.
double RandomWalker::chooseDelay(double lo, double hi)
{
    if (lo == hi)
        return lo;
    if (hi - lo >= 1e-9) {
        const int64_t r = random.uniformInt(int64_t{0}, int64_t{99});
        if (r < lowerWeight)
            return lo;
        if (r < lowerWeight + upperWeight)
            return hi;
        return random.uniformReal(lo, hi);
    }
    // In a window shorter than 1e-9 an interior point would hardly differ from the ends, so only
    // the ends are drawn, in proportion to their weights. With both weights 0 it is an even toss,
    // as uniformInt would otherwise get the empty range 0 to -1.
    const int32_t n = lowerWeight + upperWeight;
    if (n == 0)
        return random.uniformInt(int64_t{0}, int64_t{1}) == 0 ? hi : lo;
    return random.uniformInt(int64_t{0}, int64_t{n - 1}) < lowerWeight ? lo : hi;
}

void RandomWalker::computeRates()
{
    // Called only for systems with stop watches. Otherwise the rates keep the value 1.0 that
    // beginSteps fills in.
    readClockRates(*current, rates);
}

void RandomWalker::delay(ConcreteState& state, double d)
{
    double* values = state.clockValues();
    const size_t n = std::min(rates.size(), state.getValueCount());
    // Index 0 is the reference clock, which does not advance.
    for (size_t i = 1; i < n; ++i) {
        double v = values[i] + d * rates[i];
        // Pulls a clock back onto an integer that it misses by rounding. Ten delays of 0.1 add up
        // to 0.9999999999999999; without this a guard x >= 1 would fail there although the bound
        // has been reached.
        const double nearest = std::round(v);
        if (std::fabs(v - nearest) <= snap)
            v = nearest;
        values[i] = v;
    }
    // The cached bounds are relative to the present moment, so they shrink with every delay: a
    // process that could wait 5 can wait 3 more after a delay of 2.
    for (ProcessBound& p : processes)
        p.bound -= d;
}

// The longest delay that every process's location allows, or largest when none sets a limit. A
// process's invariant is evaluated only when its cached bound is not valid, so code that changes
// what an invariant depends on has to clear that flag.
double RandomWalker::maxDelay(ConcreteState& state)
{
    DelayEvalContext context(&state, &rates);
    double result = largest;
    const size_t n = std::min(processes.size(), system.processCount());
    for (size_t i = 0; i < n; ++i) {
        ProcessBound& p = processes[i];
        if (!p.valid) {
            const Location* location = state.getLocation(i);
            if (location == nullptr)
                continue;
            if (location->urgent) {
                p.bound = 0;
            } else {
                context.reset();
                // A state whose invariant cannot hold is an invalid state of the model, not
                // an outcome of the search.
                if (location->invariant->evaluate(context) == 0)
                    throw ViolatedInvariantError(location->invariant->position, std::string(), -1);
                p.bound = context.getUpper();
            }
            p.valid = true;
        }
        result = std::min(result, p.bound);
    }
    return result;
}

// Appends the edges to the pool followed by a null pointer, which ends the list for code that
// iterates with edgesOf. The candidate stores an offset rather than a pointer because the pool may
// move as it grows.
void RandomWalker::addCandidate(Edge* const* edges, size_t count, double lower, double upper)
{
    candidates.push_back({static_cast<uint32_t>(edgePool.size()), lower, upper});
    edgePool.insert(edgePool.end(), edges, edges + count);
    edgePool.push_back(nullptr);
}

bool RandomWalker::receiverWindow(Edge& edge, DelayEvalContext& context, double lo, double hi, double& rl,
                                  double& ru)
{
    if (!dataGuardHolds(edge, *current))
        return false;
    if (!clockWindow(edge, context, rl, ru))
        return false;
    // The window must overlap [lo, hi], but it is handed back unclipped; the visitors cut it to
    // the sender's window.
    return rl <= hi && ru >= lo;
}

template <typename Visit>
void RandomWalker::forEachReceiver(const Edge& sender, int32_t c, DelayEvalContext& context, double lo, double hi,
                                   Visit&& visit)
{
    const size_t self = static_cast<size_t>(sender.process->index);
    const size_t n = system.processCount();
    ConcreteEvalContext plain(current.get());
    for (size_t j = 0; j < n; ++j) {
        const Location* location = current->getLocation(j);
        // A process cannot synchronise with itself. The location's syncValues set rules out most
        // work cheaply; the edges are still evaluated one by one, because a location can hold
        // edges with other synchronisation values too.
        if (j == self || location == nullptr || !location->syncValues.contains(c))
            continue;
        for (const auto& shared : processAt(j).outgoing[static_cast<size_t>(location->localIndex)]) {
            Edge& r = *shared;
            if (r.sync->evaluate(plain) != c)
                continue;
            double rl = 0, ru = 0;
            if (receiverWindow(r, context, lo, hi, rl, ru))
                visit(r, rl, ru);
        }
    }
}

void RandomWalker::handshakeCandidates(double maxDelay, Edge& sender, int32_t channel, DelayEvalContext& context)
{
    // The context still holds the window of the sender's guard from enabledCandidates. It must be
    // read before forEachReceiver runs, because each receiver's guard resets the context.
    const double lo = std::max(0.0, context.getLower());
    const double hi = std::min(maxDelay, context.getUpper());
    // A sender evaluates its synchronisation to a positive channel number and a receiver to the
    // same number negated. The sender is stored first; the visit counts in step are compared on
    // that first edge.
    forEachReceiver(sender, -channel, context, lo, hi, [&](Edge& r, double rl, double ru) {
        Edge* pair[2] = {&sender, &r};
        addCandidate(pair, 2, std::max(lo, rl), std::min(hi, ru));
    });
}

// Finds, for each stretch of the sender's window, which receivers take part. Edges without a
// channel come here too: they have no receivers, so the sweep gives one candidate covering their
// whole window.
void RandomWalker::broadcastCandidates(double maxDelay, Edge& sender, int32_t channel, DelayEvalContext& context)
{
    const double lo = std::max(0.0, context.getLower());
    const double hi = std::min(maxDelay, context.getUpper());
    events.clear();
    events.push_back({&sender, lo, true, true});
    events.push_back({&sender, hi, false, true});
    if (channel != 0) {
        forEachReceiver(sender, -channel, context, lo, hi, [&](Edge& r, double rl, double ru) {
            events.push_back({&r, std::max(lo, rl), true, false});
            events.push_back({&r, std::min(hi, ru), false, false});
        });
    }
    // At equal times starts come before ends, so that windows touching in one point overlap there,
    // and the sender comes before the receivers. Receiver times are clipped to the sender's
    // window, so its start is always the first event, as sweepEvents relies on.
    stableSortInPlace(events.begin(), events.end(), [](const WalkEvent& a, const WalkEvent& b) {
        if (a.time != b.time)
            return a.time < b.time;
        if (a.isStart != b.isStart)
            return a.isStart;
        return a.isSender && !b.isSender;
    });
    sweepEvents();
}

// Cuts the window wherever the set of participants changes. With a sender enabled in [0, 5] and a
// receiver in [2, 4], it emits the sender alone for [0, 2 - 1e-9], both for [2, 4], and the sender
// alone for [4 + 1e-9, 5].
void RandomWalker::sweepEvents()
{
    active.clear();
    active.push_back(events.front().edge);
    double segment = events.front().time;
    for (size_t k = 1; k < events.size(); ++k) {
        const WalkEvent& e = events[k];
        const WalkEvent& previous = events[k - 1];
        if (e.isStart) {
            // Edges starting at the same moment join the same stretch; there is nothing to emit
            // between them.
            if (previous.isStart && previous.time == e.time) {
                active.push_back(e.edge);
                continue;
            }
            if (!active.empty() && e.time != segment)
                addCandidate(active.data(), active.size(), segment, e.time - sweep_gap);
            active.push_back(e.edge);
            segment = e.time;
        } else {
            // When several windows end together, the first end has already emitted the stretch
            // with all of them active. The later ones only remove their edge.
            const bool repeatedEnd = !previous.isStart && previous.time == e.time;
            if (!repeatedEnd && !active.empty())
                addCandidate(active.data(), active.size(), segment, e.time);
            const auto it = std::find(active.begin(), active.end(), e.edge);
            if (it != active.end())
                active.erase(it);
            // The next stretch starts just after the end, since at the end itself the departing
            // edge is still enabled and belongs to the stretch before.
            segment = e.time + sweep_gap;
        }
    }
}

// Puts the walker on a copy of the given state without using the pool, and without the onBegin
// call and the observer resets that walk performs. An existing state object is reused.
void RandomWalker::startAt(const ConcreteState& state)
{
    if (current)
        *current = state;
    else
        current = std::make_unique<ConcreteState>(state);
    beginSteps();
}

void RandomWalker::beginSteps()
{
    const size_t n = system.processCount();
    // Drops all cached delay bounds, which belonged to the state before, and reads afresh which
    // processes are in committed locations.
    processes.assign(n, ProcessBound{});
    for (size_t i = 0; i < n; ++i) {
        const Location* location = current->getLocation(i);
        processes[i].committed = location != nullptr && location->committed;
    }
    if (rates.size() < current->getValueCount())
        rates.resize(current->getValueCount(), 1.0);
}

// Rebuilds the transitions possible from the current state, each with its delay window cut to the
// longest permitted delay. The returned list is the walker's own: the next call overwrites it, and
// step reorders it and removes entries.
const std::vector<WalkCandidate>& RandomWalker::enabledCandidates()
{
    candidates.clear();
    edgePool.clear();
    ConcreteState& state = *current;
    bool committed = false;
    for (const ProcessBound& p : processes)
        committed = committed || p.committed;
    // In a committed location, or with an urgent synchronisation enabled, no time may pass. The
    // invariants are then not consulted at all.
    const double bound = committed || state.hasEnabledUrgentSync() ? 0.0 : maxDelay(state);

    DelayEvalContext context(&state, &rates);
    ConcreteEvalContext plain(&state);
    const size_t n = system.processCount();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;
        for (const auto& shared : processAt(i).outgoing[static_cast<size_t>(location->localIndex)]) {
            Edge& edge = *shared;
            const int32_t v = edge.sync->evaluate(plain);
            // Receiving edges are skipped here; they are found from the side of their sender.
            if (v < 0)
                continue;
            if (!dataGuardHolds(edge, state))
                continue;
            double lo = 0, hi = 0;
            if (!clockWindow(edge, context, lo, hi) || lo > bound)
                continue;
            if (v == 0 || system.channelById(v).broadcast)
                broadcastCandidates(bound, edge, v, context);
            else
                handshakeCandidates(bound, edge, v, context);
        }
    }
    // While some process is in a committed location, a transition must leave at least one such
    // location. This comes before the priorities so that a transition ruled out here cannot block
    // another.
    if (committed) {
        auto fromCommitted = [this](const WalkCandidate& c) {
            for (Edge* const* e = edgesOf(c); *e != nullptr; ++e)
                if ((*e)->source->committed)
                    return true;
            return false;
        };
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const WalkCandidate& c) { return !fromCommitted(c); }),
                         candidates.end());
    }
    if (system.hasPriorities && candidates.size() >= 2)
        applyPriorities();
    return candidates;
}

// Whether a outranks b. The channel order decides first; only where it relates the two channels in
// neither direction does the process priority count. Equal ranks outrank each other in neither
// direction, so both transitions stay possible.
bool RandomWalker::above(const WalkCandidate& a, const WalkCandidate& b) const
{
    // Rank of a transition: its channel (0 without one) and the priority of its sender
    // for a broadcast, else the highest of its processes. Dynamic processes (priority -1)
    // rank as the symbolic search ranks them, as the largest unsigned value.
    struct Rank
    {
        uint32_t channel = 0;
        uint32_t priority = 0;
    };
    auto rankOf = [this](const WalkCandidate& c) {
        Rank rank;
        const Edge* sender = nullptr;
        for (Edge* const* e = edgesOf(c); *e != nullptr; ++e) {
            const int32_t v = syncOf(**e, *current);
            // Negating in unsigned arithmetic gives sender and receiver the same channel number
            // and is defined even for the smallest int32_t.
            if (v != 0)
                rank.channel = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            if (v > 0)
                sender = *e;
            rank.priority = std::max(rank.priority, static_cast<uint32_t>((*e)->process->priority));
        }
        if (sender != nullptr && system.channelById(static_cast<int32_t>(rank.channel)).broadcast)
            rank.priority = static_cast<uint32_t>(sender->process->priority);
        return rank;
    };
    const Rank ra = rankOf(a), rb = rankOf(b);
    const PriorityMatrix& m = system.channelPriorities;
    // Channel numbers outside the matrix count as unrelated rather than being read out of range.
    auto bit = [&m](uint32_t r, uint32_t c) { return r < m.dimension() && c < m.dimension() && m.test(r, c); };
    if (bit(ra.channel, rb.channel))
        return true;
    if (bit(rb.channel, ra.channel))
        return false;
    return ra.priority > rb.priority;
}

// Takes out of every candidate's window the times at which a higher one is enabled. If b is
// possible in [2, 4] and outranks a in [0, 6], a is left with a piece ending just below 2 and one
// starting just above 4. A candidate with nothing left disappears.
void RandomWalker::applyPriorities()
{
    // A strict bound ends a window sweep_gap inside it; the blocking window is widened by
    // twice that so that the true (open) end of a higher transition's window still blocks.
    constexpr double widen = 2 * sweep_gap;
    pieceScratch.clear();
    for (const WalkCandidate& c : candidates) {
        windowScratch.assign(1, {c.lower, c.upper});
        // Compares against the uncut list, which is replaced only after the loops. A higher
        // transition therefore blocks over its full window even where it is itself outranked.
        for (const WalkCandidate& h : candidates) {
            if (&h == &c || windowScratch.empty() || !above(h, c))
                continue;
            const double from = h.lower - widen, to = h.upper + widen;
            splitScratch.clear();
            for (const auto& [lo, hi] : windowScratch) {
                if (hi < from || lo > to) {
                    splitScratch.emplace_back(lo, hi);
                    continue;
                }
                // What is left below and above the blocked stretch.
                if (lo < from)
                    splitScratch.emplace_back(lo, std::nextafter(from, -largest));
                if (hi > to)
                    splitScratch.emplace_back(std::nextafter(to, largest), hi);
            }
            windowScratch.swap(splitScratch);
        }
        // The pieces keep the offset of their candidate and so share one edge list in the pool.
        for (const auto& [lo, hi] : windowScratch)
            pieceScratch.push_back({c.first, lo, hi});
    }
    candidates.swap(pieceScratch);
}

bool RandomWalker::invariantsHold(ConcreteState& state)
{
    ConcreteEvalContext check(&state);
    const size_t n = system.processCount();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        if (location != nullptr && location->invariant->evaluate(check) == 0)
            return false;
    }
    return true;
}

// Moves the processes along the edges, runs the updates and tells whether the invariants hold
// afterwards. On false the state has already been changed, so the caller has to restore it.
bool RandomWalker::fire(ConcreteState& state, Edge* const* edges)
{
    bool resample = false;
    // All locations change before any update runs. The processes that move lose their cached
    // bound, which belonged to the location they left.
    for (Edge* const* e = edges; *e != nullptr; ++e) {
        Edge& edge = **e;
        resample = resample || edge.writesShared;
        const auto index = static_cast<size_t>(edge.process->index);
        state.setLocation(index, edge.target);
        if (index < processes.size())
            processes[index] = ProcessBound{false, edge.target->committed, 0.0};
    }
    ConcreteEvalContext context(&state);
    system.applyUpdates(context, Transition(edges));
    // The updates may have spawned processes.
    const size_t n = system.processCount();
    if (processes.size() < n)
        processes.resize(n);
    bool valid = true;
    for (size_t i = 0; i < n; ++i) {
        ProcessBound& p = processes[i];
        const Location* location = state.getLocation(i);
        if (location == nullptr) {
            if (resample)
                p.valid = false;
            continue;
        }
        // A process with localTiming and a valid cached bound is not checked again: the delay was
        // chosen within that bound. After the first failure no further invariant is evaluated, but
        // the loop goes on so that bounds made stale by shared writes are still dropped.
        if ((!location->localTiming || !p.valid) && valid && location->invariant->evaluate(context) == 0)
            valid = false;
        if (resample && !location->localTiming)
            p.valid = false;
    }
    return valid;
}

// State and bounds go back together: a delay shortens the bounds and firing resets or adds some,
// so restoring the state alone would leave them out of step with it.
void RandomWalker::restoreStepStart()
{
    *current = *stepStart;
    processes = processesAtStart;
}

// Tries the edges after a delay of d, starting from the snapshot whatever earlier attempts did.
// Afterwards delayed holds the state just before the transition and current the one after it, also
// when the result is false.
bool RandomWalker::attempt(Edge* const* edges, double d)
{
    restoreStepStart();
    if (d != 0)
        delay(*current, d);
    *delayed = *current;
    return fire(*current, edges);
}

// After an attempt at d has failed, searches [lower, d] for the latest delay at which the
// transition still works, or returns -1. It assumes that shorter delays are the ones that work.
// Nothing is searched unless at least two different integers lie in the range.
double RandomWalker::latestValidDelay(Edge* const* edges, double lower, double d)
{
    if (d == lower)
        return -1;
    double L = std::ceil(lower);
    double U = std::floor(d);
    if (L >= U)
        return -1;
    double a = lower, b = d;
    double found = -1;
    bool any = false;
    // Halves the range until no two integers remain. With lower 1, d 9 and a target invariant x <=
    // 2 entered from x == 0, the probes 5 and 3 fail, 2 works and 2.5 fails, which leaves 2.
    for (int k = 0; k < max_bisection_steps && L < U; ++k) {
        const double g = a + (b - a) / 2;
        if (attempt(edges, g)) {
            found = g;
            any = true;
            a = g;
            L = std::ceil(g);
        } else {
            b = g;
            U = std::floor(g);
        }
    }
    double result = -1;
    if (any) {
        // Limits on clocks are taken to lie on integers, so the next integer above the last
        // success is tried. If it fails, the limit is strict: for x < 2 the last success is 1.5,
        // the attempt at 2 fails, and the result is 2 - 1e-9.
        const double c = std::ceil(found);
        if (c > d)
            result = found;  // the grid point lies past the guard's window
        else
            result = attempt(edges, c) ? c : c - sweep_gap;
        if (result < lower)
            result = found;
    }
    // The probes leave the state and bounds of the last attempt behind, so they are undone here.
    restoreStepStart();
    return result;
}

// Draws the delay uniformly from the union of all windows, then one of the candidates enabled at
// that moment with equal chance. Overlaps do not make a moment likelier, and a window that is a
// single point is practically never hit beside longer ones. There must be at least one candidate.
size_t RandomWalker::chooseSemantic(double& d)
{
    const size_t n = candidates.size();
    unionScratch.clear();
    for (const WalkCandidate& c : candidates)
        unionScratch.push_back({c.lower, c.upper});
    // Merges overlapping and adjoining windows in place: [0, 2], [1, 3] and [5, 6] become [0, 3]
    // and [5, 6].
    std::sort(unionScratch.begin(), unionScratch.end());
    size_t m = 0;
    for (size_t k = 1; k < unionScratch.size(); ++k) {
        auto& last = unionScratch[m];
        if (unionScratch[k].first <= std::nextafter(last.second, largest))
            last.second = std::max(last.second, unionScratch[k].second);
        else
            unionScratch[++m] = unionScratch[k];
    }
    unionScratch.resize(n == 0 ? 0 : m + 1);
    double total = 0;
    for (const auto& w : unionScratch)
        total += w.second - w.first;
    // Every window is a single point, so there is no length to draw from; a candidate is picked
    // instead and its point is the delay.
    if (!(total > 0)) {
        const auto index = static_cast<size_t>(random.uniformInt(int64_t{0}, int64_t(n) - 1));
        d = candidates[index].lower;
        return index;
    }
    double x = random.uniformReal(0.0, total);
    // Used when rounding carries x past the last window. Otherwise the loop maps x into the union:
    // with [0, 3] and [5, 6], x == 3.5 passes the first window and gives the delay 5.5.
    d = unionScratch.back().second;
    for (const auto& w : unionScratch) {
        const double length = w.second - w.first;
        if (x < length) {
            d = w.first + x;
            break;
        }
        x -= length;
    }
    indexScratch.clear();
    for (size_t k = 0; k < n; ++k)
        if (candidates[k].lower <= d && d <= candidates[k].upper)
            indexScratch.push_back(k);
    if (indexScratch.empty())
        throw RuntimeException(walker_text::PRECISION_ISSUES);
    return indexScratch[static_cast<size_t>(random.uniformInt(int64_t{0}, int64_t(indexScratch.size()) - 1))];
}

// Counts the positions at which two states differ, whatever the size of the difference. Only the
// common length of each part is compared, so extra entries in one state add nothing.
int32_t RandomWalker::distance(const System& system, const ConcreteState& a, const ConcreteState& b)
{
    int32_t d = 0;
    const size_t locations = std::min(a.locations.size(), b.locations.size());
    for (size_t i = 0; i < locations; ++i)
        d += a.locations[i] != b.locations[i];
    const size_t clocks = std::min({system.clocks.size(), a.getValueCount(), b.getValueCount()});
    for (size_t i = 0; i < clocks; ++i)
        d += a.clockValues()[i] != b.clockValues()[i];
    for (size_t i = 0; i < std::min(a.intValues.size(), b.intValues.size()); ++i)
        d += a.intValues[i] != b.intValues[i];
    for (size_t i = 0; i < std::min(a.doubleValues.size(), b.doubleValues.size()); ++i)
        d += a.doubleValues[i] != b.doubleValues[i];
    for (size_t i = 0; i < std::min(a.metaValues.size(), b.metaValues.size()); ++i)
        d += a.metaValues[i] != b.metaValues[i];
    return d;
}

// Adds the state just reached to the start states when it is new enough and enough steps have
// passed since the last addition. Its depth is stored with it, so a walk starting there counts the
// steps already taken towards the maximum.
void RandomWalker::poolUpkeep(int32_t step, size_t candidateCount, const WalkCandidate& chosen)
{
    if (pool.size() >= pool_capacity || stepsSincePoolAdd < poolInterval) {
        ++stepsSincePoolAdd;
        return;
    }
    // The step offered no choice of transition or delay, so the state follows inevitably from the
    // one before and makes a poor additional start.
    if (candidateCount == 1 && chosen.lower == chosen.upper) {
        ++stepsSincePoolAdd;
        return;
    }
    // A state too close to a known one is turned down without advancing the counter, so the next
    // step tries again. Retired entries are compared as well; otherwise a state used up earlier
    // could come straight back.
    for (const StartState& s : pool)
        if (distance(system, *s.state, *current) < noveltyThreshold)
            return;
    for (const StartState& s : retired)
        if (distance(system, *s.state, *current) < noveltyThreshold)
            return;
    stepsSincePoolAdd = 0;
    pool.push_back({std::make_unique<ConcreteState>(*current), step, 0});
}

// Runs one walk. Steps are numbered from the start state's depth: starting at depth 3 with
// maxDepth 8, at most the five steps 4 to 8 are taken.
bool RandomWalker::walk(RunObserver& delayObserver, RunObserver& transitionObserver, int32_t maxDepth)
{
    // Computed once, from the size of the first start state; 0 marks it as not yet computed. The
    // floor of 1 keeps that meaning apart and still rejects exact duplicates.
    if (noveltyThreshold == 0 && !pool.empty()) {
        const ConcreteState& first = *pool.at(0).state;
        const size_t count = system.processCount() + first.doubleValues.size() + system.clocks.size() +
                             first.intValues.size() + first.metaValues.size();
        noveltyThreshold = std::max(1, static_cast<int32_t>(static_cast<double>(count) * noveltyFraction));
    }
    size_t index = 0;
    if (heuristic == TOKENIZED && !pool.empty())
        index = static_cast<size_t>(random.uniformInt(int64_t{0}, int64_t(pool.size()) - 1));
    StartState& entry = pool.at(index);
    ++entry.uses;
    if (current)
        *current = *entry.state;
    else
        current = std::make_unique<ConcreteState>(*entry.state);
    // Copied out, like the state above, because retiring the entry below moves it away and leaves
    // the reference unusable.
    const int32_t startDepth = entry.depth;
    if (heuristic == TOKENIZED && index != 0 && entry.uses >= retire_uses) {
        retired.push_back(std::move(entry));
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (!stepStart) {
        stepStart = std::make_unique<ConcreteState>(*current);
        delayed = std::make_unique<ConcreteState>(*current);
    }

    current->resize();
    current->clearDynamicProcesses();
    ConcreteEvalContext context(current.get());
    system.onBegin(context);

    reachedFlag = false;
    delayObserver.reached = false;
    delayObserver.reset();
    // Both roles may be played by one observer, which is then reset only once.
    if (&transitionObserver != &delayObserver) {
        transitionObserver.reached = false;
        transitionObserver.reset();
    }
    // RLC starts counting visits anew for each walk, whereas RLC_A keeps the counts from earlier
    // walks.
    if (heuristic == RLC)
        system.resetStatistics();
    if (heuristic == RLC || heuristic == RLC_A)
        current->countEntered();

    // walkFrom
    stepsSincePoolAdd = 0;
    // Has to follow onBegin, since it takes the committed flags and the number of processes from
    // the state that call leaves.
    beginSteps();
    bool result = true;
    bool exhausted = true;
    for (int32_t depth = startDepth + 1; depth <= maxDepth; ++depth) {
        bool goOn = true;
        if (!step(delayObserver, transitionObserver, depth, goOn)) {
            exhausted = false;
            break;
        }
        // A reachability walk ends when a step says so or a stop is requested. A liveness walk
        // goes on only as long as the observed condition holds after every step.
        if (!liveness) {
            if (!goOn || stopRequested) {
                exhausted = false;
                break;
            }
        } else if (!reachedFlag) {
            exhausted = false;
            break;
        }
    }
    // Reaching the maximum depth proves nothing for liveness, so the flag is cleared. It can
    // remain set only when the walk got stuck while the condition still held.
    if (exhausted && liveness)
        reachedFlag = false;

    ConcreteEvalContext end(current.get());
    system.onEnd(end);
    return result;
}

// Takes one step. It returns false when no transition is possible or every candidate failed;
// otherwise goOn tells whether the walk should continue.
bool RandomWalker::step(RunObserver& delayObserver, RunObserver& transitionObserver, int32_t depth, bool& goOn)
{
    if (stopWatches)
        computeRates();
    enabledCandidates();
    if (candidates.empty())
        return false;
    size_t k = 0;
    // Puts the transitions whose first edge was visited least at the front and sets k to the last
    // of them. Visit counts 3, 0, 0, 5 become 0, 0, 3, 5 with k == 1, so only the first two are
    // drawn from.
    if ((heuristic == RLC || heuristic == RLC_A) && candidates.size() >= 2) {
        stableSortInPlace(candidates.begin(), candidates.end(), [this](const WalkCandidate& a, const WalkCandidate& b) {
            return edgesOf(a)[0]->visitCount < edgesOf(b)[0]->visitCount;
        });
        const uint64_t least = edgesOf(candidates[0])[0]->visitCount;
        while (k + 1 < candidates.size() && edgesOf(candidates[k + 1])[0]->visitCount == least)
            ++k;
    }
    const size_t candidateCount = candidates.size();

    *stepStart = *current;
    // Saved after enabledCandidates so that the bounds just computed are part of the snapshot and
    // survive each restore.
    processesAtStart = processes;
    size_t index = 0;
    double d = 0;
    for (;;) {
        const size_t n = candidates.size();
        if (heuristic == SEM) {
            index = chooseSemantic(d);
        } else {
            const int64_t last = heuristic == RLC || heuristic == RLC_A ? int64_t(k) : int64_t(n) - 1;
            index = static_cast<size_t>(random.uniformInt(int64_t{0}, last));
            d = chooseDelay(candidates[index].lower, candidates[index].upper);
        }
        Edge* const* edges = edgesOf(candidates[index]);
        if (attempt(edges, d))
            break;
        // The target state breaks an invariant at this delay: the transition is not
        // enabled there. Everything the attempt did is undone before trying again.
        const double found = latestValidDelay(edges, candidates[index].lower, d);
        // The second delay is drawn from the part of the window up to the latest one that worked.
        // It can still fail, and then the candidate is dropped for this step.
        if (found >= 0) {
            d = chooseDelay(candidates[index].lower, found);
            if (attempt(edges, d))
                break;
            restoreStepStart();
        }
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(index));
        // Keeps the draw within the least visited candidates that remain. Once they are used up, k
        // is 0 and the next one in order is tried.
        if (k > 0)
            --k;
        if (candidates.empty())
            return false;
    }
    const WalkCandidate chosen = candidates[index];
    Edge* const* edges = edgesOf(chosen);
    current->addTimeInLocations(d);

    if (heuristic == TOKENIZED)
        poolUpkeep(depth, candidateCount, chosen);

    // The state after the delay, before the transition, is a state of the run too.
    const ConcreteState& afterDelay = d != 0 ? *delayed : *stepStart;
    // A predicate may hold only while time passes, and the transition would hide it. The run then
    // ends in that moment: the swap makes the delayed state the current one, and the transition is
    // neither counted nor reported. With no delay this state equals the step's start, so it is
    // skipped.
    if (!liveness && d != 0 && transitionObserver.predicate && holdsRobustly(*transitionObserver.predicate, afterDelay)) {
        delayObserver.afterDelayUnobserved(afterDelay, 0, d);
        transitionObserver.reached = true;
        reachedFlag = true;
        std::swap(current, delayed);
        goOn = false;
        return true;
    }
    for (Edge* const* e = edges; *e != nullptr; ++e)
        ++(*e)->visitCount;
    current->countEntered();
    goOn = observeTransition(delayObserver, transitionObserver, edges, afterDelay, d);
    return true;
}

// Reports the delay and then the transition to the observers, and accepts a reached predicate only
// if it also holds beyond rounding.
bool RandomWalker::observeTransition(RunObserver& delayObserver, RunObserver& transitionObserver, Edge* const* edges,
                                     const ConcreteState& afterDelay, double d)
{
    // Judged before the observers run, because their checks may shift the clocks of this state.
    // Without a predicate it is false, so a hit reported by the observer is not kept.
    const bool robust = transitionObserver.predicate && holdsRobustly(*transitionObserver.predicate, *current);
    // The observers' checks may move a clock onto a bound it misses by rounding; the walk
    // goes on from the clocks as they were.
    const size_t n = current->getValueCount();
    clockScratch.assign(current->clockValues(), current->clockValues() + n);
    delayObserver.afterDelayUnobserved(afterDelay, 0, d);
    transitionObserver.onTransition(edges, *current);
    bool goOn = transitionObserver.afterTransitionTracking(*current, edges);
    std::copy(clockScratch.begin(), clockScratch.end(), current->clockValues());
    if (transitionObserver.reached && !robust) {
        // Rounding decided the predicate: not a state the walk may claim.
        transitionObserver.reached = false;
        goOn = true;
    }
    reachedFlag = transitionObserver.reached;
    return goOn;
}

} // namespace smc
