// Enabled intervals of a concrete state: per-edge windows combined into
// transitions, urgency, the committed rule, the strategy, gantt values.

#include "simulation/enabled_intervals.h"

#include "base/double_limits.h"
#include "model/expr/expression.h"
#include "model/network/channel.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "simulation/errors.h"
#include "simulation/simulator_texts.h"
#include "simulation/trace_generator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

namespace {

using base::infinity;

// Values and order carry over unchanged, so a list that arrives sorted and disjoint stays sorted
// and disjoint, as the window operations below require.
TimeWindows toTimeWindows(const DelayWindows& windows)
{
    TimeWindows out;
    out.reserve(windows.size());
    for (const DelayWindow& w : windows)
        out.push_back({w.from, w.to});
    return out;
}

DelayWindows toDelayWindows(const TimeWindows& windows)
{
    DelayWindows out;
    out.reserve(windows.size());
    for (const TimeWindow& w : windows)
        out.push_back({w.start, w.finish});
    return out;
}

/** The interned transition of the edges (a null is appended). */
Transition internEdges(std::vector<Edge*>& edges)
{
    // The null marks the end of the array, since intern gets a bare pointer and no length. It is
    // popped again so that the caller can go on using the same vector.
    edges.push_back(nullptr);
    Transition t = Transition::intern(edges.data());
    edges.pop_back();
    return t;
}

/** An edge receives when its possible values all lie below 0; no values: no synchronisation. */
bool receives(const Edge& edge)
{
    // Looking at the last range is enough because it holds the largest values. An edge whose last
    // range reaches 0 or higher does not count as a receiver, and combineEdgeWindows then treats
    // it as a sender.
    const auto& ranges = edge.syncValues.getIntervals();
    return !ranges.empty() && ranges.back().hi < 0;
}

// Sends are positive and receives negative, so the absolute value gives the channel id for both: 3
// and -3 both ask channel 3. The value 0 stands for no synchronisation and must not reach the
// lookup.
bool isUrgentValue(const ChannelLibrary& channels, int32_t value)
{
    if (value == 0)
        return false;
    const int32_t id = value < 0 ? -value : value;
    assert(static_cast<size_t>(id) <= channels.channelCount() && "synchronisation on an unknown channel");
    return channels.channelById(id).urgent;
}

}  // namespace

// ---- window lists ------------------------------------------------------------

bool windowsMeet(const TimeWindows& a, const TimeWindows& b)
{
    // Both lists are walked once, side by side. The window that ends first cannot meet a later
    // window of the other list, because those start even later, so it can be passed for good.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::max(a[i].start, b[j].start) <= std::min(a[i].finish, b[j].finish))
            return true;
        if (a[i].finish < b[j].finish)
            ++i;
        else
            ++j;
    }
    return false;
}

// The same walk as windowsMeet, but it collects the overlaps. For {[0,2], [4,6]} and {[2,4]} the
// first pair gives the point [2,2]; a's window ends first, so a moves on, and the next pair gives
// [4,4]. The result is sorted and disjoint because both inputs are.
TimeWindows intersectWindows(const TimeWindows& a, const TimeWindows& b)
{
    TimeWindows out;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const double start = std::max(a[i].start, b[j].start);
        const double finish = std::min(a[i].finish, b[j].finish);
        if (start <= finish)
            out.push_back({start, finish});
        // The list whose window ends first moves on; on equal ends b's does (a's window
        // then meets nothing further of b's).
        if (a[i].finish < b[j].finish)
            ++i;
        else
            ++j;
    }
    return out;
}

// Each window of a is eaten from the left by the windows of b that touch it. For [0,10] minus
// {[1,2], [4,5]} it emits [0, just below 1], moves the start just above 2, emits [just above 2,
// just below 4], moves the start just above 5 and finally emits [just above 5, 10].
TimeWindows subtractWindows(const TimeWindows& a, const TimeWindows& b)
{
    TimeWindows out;
    size_t j = 0;
    for (TimeWindow w : a) {
        // Windows of b that end before w starts can cut nothing of w or of later windows.
        while (j < b.size() && b[j].finish < w.start)
            ++j;
        bool left = true;  // something of w is still to be emitted
        // The inner loop uses its own index and leaves j alone, since one window of b can cut
        // several windows of a: [2,6] shortens both [0,3] and [5,8].
        for (size_t k = j; k < b.size() && b[k].start <= w.finish; ++k) {
            const TimeWindow& cut = b[k];
            // Windows are closed, so an open end has to be written as the neighbouring double.
            // Ending the piece at cut.start itself would put that delay both in the remainder and
            // in the part cut out.
            const double below = std::nextafter(cut.start, -infinity);
            if (w.start <= below)
                out.push_back({w.start, std::min(w.finish, below)});
            // The cut reaches the end of w, so nothing is left behind it. Without this exit an
            // unbounded cut of an unbounded window would leave the start at infinity, and the
            // check after the loop would emit [infinity, infinity].
            if (cut.finish >= infinity || cut.finish >= w.finish) {
                left = false;
                break;
            }
            w.start = std::max(w.start, std::nextafter(cut.finish, infinity));
        }
        if (left && w.start <= w.finish)
            out.push_back(w);
    }
    return out;
}

// ---- combination steps -------------------------------------------------------

int32_t syncValue(const Edge& edge, const ConcreteState& state)
{
    // A synchronisation expression only reads the discrete part; the context needs a
    // mutable state all the same.
    ConcreteEvalContext context(const_cast<ConcreteState*>(&state));
    // clipToUrgentBound also asks this for edges without synchronisation, so their sync expression
    // must exist as well and evaluate to 0.
    return edge.sync->evaluate(context);
}

// The answer points into the receivers vector, which must therefore stay unchanged while the
// result is in use. Broadcasts pass false for windowTest because combineBroadcast cuts the
// finished combinations to the sender's windows itself.
std::vector<const SyncEdge*> matchingReceivers(const SyncEdge& sender, int32_t value,
                                               const std::vector<SyncEdge>& receivers, bool windowTest)
{
    std::vector<const SyncEdge*> out;
    for (const SyncEdge& r : receivers) {
        if (r.edge->process == sender.edge->process)
            continue;
        if (windowTest && !windowsMeet(sender.windows, r.windows))
            continue;
        if (!r.edge->syncValues.contains(-value))
            continue;
        out.push_back(&r);
    }
    return out;
}

void combineHandshake(const ConcreteState& state, const SyncEdge& sender, int32_t value,
                      const std::vector<SyncEdge>& receivers, std::vector<EnabledTransition>& out)
{
    const bool committed = state.hasCommittedLocation();
    std::vector<Edge*> edges;
    for (const SyncEdge* r : matchingReceivers(sender, value, receivers, true)) {
        // While some process is in a committed location, a pair may be taken if at least one of
        // its two edges leaves such a location.
        if (committed && !sender.fromCommitted && !r->fromCommitted)
            continue;
        TimeWindows windows = intersectWindows(sender.windows, r->windows);
        if (windows.empty())
            continue;
        edges.assign({sender.edge, r->edge});
        out.push_back({internEdges(edges), std::move(windows)});
    }
}

// Keeps the rule that a delay lies in at most one combination. With {r1} on [1,5] and a new r2 on
// [3,7], the overlap [3,5] goes to {r1, r2}, {r1} keeps [1, just below 3], and the rest of r2,
// [just above 5, 7], becomes {r2}.
void refineReceiverCombinations(std::vector<ReceiverCombination>& combinations, Edge* receiver,
                                TimeWindows windows)
{
    // Combinations appended while r is refined hold windows disjoint from what is left of
    // r's, so visiting them changes nothing; the loop visits them all the same.
    size_t i = 0;
    while (i < combinations.size() && !windows.empty()) {
        TimeWindows joint = intersectWindows(combinations[i].windows, windows);
        if (joint.empty()) {
            ++i;
            continue;
        }
        // The combination is taken out and its parts are appended at the end. The index stays put
        // because the next element has moved into this place.
        ReceiverCombination c = std::move(combinations[i]);
        combinations.erase(combinations.begin() + static_cast<std::ptrdiff_t>(i));
        // The part without the new receiver must be stored before the receiver is added to c,
        // since it copies c.receivers in their old form.
        TimeWindows rest = subtractWindows(c.windows, joint);
        if (!rest.empty())
            combinations.push_back({c.receivers, std::move(rest)});
        // What this combination has absorbed is gone from the receiver's windows, so the leftover
        // added after the loop cannot overlap an existing combination.
        windows = subtractWindows(windows, joint);
        c.receivers.push_back(receiver);
        c.windows = std::move(joint);
        combinations.push_back(std::move(c));
    }
    if (!windows.empty())
        combinations.push_back({{receiver}, std::move(windows)});
}

// Works in three steps: split the receivers' windows into combinations, refuse conflicting ones,
// then emit. The refusal comes before the first append, so a throw leaves out without transitions
// of this sender.
void combineBroadcast(const ConcreteState& state, const SyncEdge& sender, int32_t value,
                      const std::vector<SyncEdge>& receivers, std::vector<EnabledTransition>& out)
{
    std::vector<ReceiverCombination> combinations;
    for (const SyncEdge* r : matchingReceivers(sender, value, receivers, false))
        refineReceiverCombinations(combinations, r->edge, r->windows);

    // Two receivers of one process in one combination would both have to take the send:
    // refused, but only where the send can happen while both are enabled.
    for (const ReceiverCombination& c : combinations) {
        if (c.receivers.size() < 2 || !windowsMeet(sender.windows, c.windows))
            continue;
        // Compares each pair once. The later receiver of the first conflicting pair supplies the
        // position and label of the error.
        for (size_t k = 1; k < c.receivers.size(); ++k) {
            const Edge* second = c.receivers[k];
            for (size_t m = 0; m < k; ++m) {
                if (c.receivers[m]->process == second->process)
                    throw NonDeterministicInputs(second->sync->position, syncLabel(*second));
            }
        }
    }

    const bool committed = state.hasCommittedLocation();
    // Combinations hold bare edges, so the committed flag has to be looked up again in the
    // receiver list.
    auto isCommitted = [](const std::vector<SyncEdge>& all, const Edge* e) {
        for (const SyncEdge& r : all)
            if (r.edge == e)
                return r.fromCommitted;
        return false;
    };
    // Starts as all of the sender's windows and loses the part of each emitted combination. What
    // remains are the delays at which no receiver is enabled.
    TimeWindows left = sender.windows;
    std::vector<Edge*> edges;
    for (const ReceiverCombination& c : combinations) {
        // A combination skipped here is not taken from left, but that never shows: the condition
        // that skips it also keeps the sender alone from being listed at the end.
        if (committed && !sender.fromCommitted &&
            std::none_of(c.receivers.begin(), c.receivers.end(),
                         [&](const Edge* e) { return isCommitted(receivers, e); }))
            continue;
        TimeWindows windows = intersectWindows(sender.windows, c.windows);
        if (windows.empty())
            continue;
        left = subtractWindows(left, windows);
        edges.assign(1, sender.edge);
        edges.insert(edges.end(), c.receivers.begin(), c.receivers.end());
        out.push_back({internEdges(edges), std::move(windows)});
    }
    if (!left.empty() && (!committed || sender.fromCommitted)) {
        edges.assign(1, sender.edge);
        out.push_back({internEdges(edges), std::move(left)});
    }
}

// The first pass sorts the items into lone edges, receivers and senders; the second combines each
// sender with the full receiver list. Two passes are needed because a receiver may stand after its
// sender in items. Lone edges therefore come first in the result.
std::vector<EnabledTransition> combineEdgeWindows(const ChannelLibrary& channels, const ConcreteState& state,
                                                  const std::vector<EdgeWindows>& items)
{
    std::vector<EnabledTransition> out;
    std::vector<SyncEdge> senders, receivers;
    const bool committed = state.hasCommittedLocation();
    std::vector<Edge*> edges;
    for (const EdgeWindows& item : items) {
        if (item.windows.empty())
            continue;
        if (item.edge->syncValues.empty()) {
            if (committed && !item.fromCommitted)
                continue;
            edges.assign(1, item.edge);
            out.push_back({internEdges(edges), toTimeWindows(item.windows)});
        } else if (receives(*item.edge)) {
            receivers.push_back({item.edge, toTimeWindows(item.windows), item.fromCommitted});
        } else {
            senders.push_back({item.edge, toTimeWindows(item.windows), item.fromCommitted});
        }
    }
    for (const SyncEdge& sender : senders) {
        const int32_t value = syncValue(*sender.edge, state);
        const int32_t id = value < 0 ? -value : value;
        // Ids run from 1 to channelCount, and the range has to be checked before channelById is
        // asked.
        if (id == 0 || static_cast<size_t>(id) > channels.channelCount())
            continue;  // not a send in this state
        if (channels.channelById(id).broadcast)
            combineBroadcast(state, sender, value, receivers, out);
        else
            combineHandshake(state, sender, value, receivers, out);
    }
    return out;
}

// The bound needs a full pass before the first cut, because the urgent transition may stand last.
// With an urgent start at 3, [2,8] becomes [2,3], [5,8] disappears and the urgent [3,4] shrinks to
// [3,3].
double clipToUrgentBound(const ChannelLibrary& channels, const ConcreteState& state,
                         std::vector<EnabledTransition>& transitions)
{
    double bound = infinity;
    for (const EnabledTransition& t : transitions) {
        if (t.windows.empty())
            continue;
        for (Edge* e : t.transition) {
            if (isUrgentValue(channels, syncValue(*e, state))) {
                bound = std::min(bound, t.windows.front().start);
                break;
            }
        }
    }
    for (EnabledTransition& t : transitions) {
        TimeWindows& w = t.windows;
        w.erase(std::remove_if(w.begin(), w.end(),
                               [&](const TimeWindow& x) { return x.finish < 0 || x.start > bound; }),
                w.end());
        if (!w.empty()) {
            // Adjusting the two ends is enough. The kept windows are sorted, disjoint and start no
            // later than the bound, so just the last can run past it, and just the first can begin
            // below 0.
            w.back().finish = std::min(w.back().finish, bound);
            w.front().start = std::max(w.front().start, 0.0);
            w.erase(std::remove_if(w.begin(), w.end(), [](const TimeWindow& x) { return x.finish < x.start; }),
                    w.end());
        }
    }
    // Restores the rule that a listed transition has at least one window.
    transitions.erase(std::remove_if(transitions.begin(), transitions.end(),
                                     [](const EnabledTransition& t) { return t.windows.empty(); }),
                      transitions.end());
    return bound;
}

// ---- the whole picture ---------------------------------------------------------

EnabledIntervals modelEnabledIntervals(const ChannelLibrary& channels, TraceGenerator& generator,
                                       const ConcreteState& state, double horizon)
{
    // Comparisons with NaN are false, so such a horizon could pass through window tests unnoticed;
    // it is refused before the generator sees it.
    if (std::isnan(horizon))
        throw std::logic_error(simulator_texts::horizon_nan);
    std::vector<EdgeWindows> items = generator.edgeWindows(state, horizon);
    EnabledIntervals result;
    // The result points at the caller's state, which therefore has to outlive it.
    result.state = &state;
    result.transitions = combineEdgeWindows(channels, state, items);
    // The bound is kept because it also limits maxDelay below, even when the transition that set
    // it is not the one looked at.
    const double urgentBound = clipToUrgentBound(channels, state, result.transitions);
    result.gantt = evaluateGantt(state);
    // The rates and the invariant bound are computed on a copy, which leaves the caller's state as
    // it was.
    ConcreteState copy(state);
    generator.computeRates(copy, generator.rates);
    // Also in an integrated location, where the generator's invariantBound leaves the
    // invariants to the integration steps, a static invariant ends the delay.
    result.maxDelay = std::min(urgentBound, generator.shownInvariantBound(copy));
    return result;
}

EnabledIntervals computeEnabledIntervals(const ChannelLibrary& channels, TraceGenerator& generator,
                                         const ConcreteState& state, double horizon)
{
    EnabledIntervals result = modelEnabledIntervals(channels, generator, state, horizon);
    std::vector<EnabledTransition>& transitions = result.transitions;
    // The strategy comes after the urgent clipping and after maxDelay is set, so it narrows the
    // transitions but not the largest delay. The restriction edits entries in place and may drop
    // some, so the list is rebuilt from what is left.
    if (generator.strategy && !transitions.empty()) {
        std::vector<TransitionWindows> entries;
        entries.reserve(transitions.size());
        for (const EnabledTransition& t : transitions)
            entries.push_back({t.transition, toDelayWindows(t.windows)});
        generator.restrictToStrategy(state, entries, horizon);
        transitions.clear();
        for (const TransitionWindows& e : entries)
            transitions.push_back({e.transition, toTimeWindows(e.windows)});
    }
    return result;
}

std::vector<GanttValue> evaluateGantt(const ConcreteState& state)
{
    std::vector<GanttValue> out;
    const System* system = state.getSystem();
    if (system == nullptr || system->ganttCharts.empty())
        return out;
    // Evaluating a clock comparison can move a clock onto its bound, so the state itself must not
    // be used. All rows share one copy, and a later condition sees a clock moved by an earlier
    // one.
    ConcreteState copy(state);
    ConcreteEvalContext context(&copy);
    int32_t id = 0;
    for (const System::GanttChart& row : system->ganttCharts) {
        for (const System::GanttChart::Entry& entry : row.entries) {
            // Entries are independent: with v == 2, the entries v > 1 -> 5 and v == 2 -> v + 1
            // both hold and give 5 and then 3 for the same row.
            if (entry.condition->evaluate(context) != 0)
                out.push_back({id, entry.value->evaluate(context)});
        }
        // Counts rows without a holding entry too, so an id stays the row's position in the
        // System.
        ++id;
    }
    return out;
}

std::string syncLabel(const Edge& edge)
{
    const QOVA::expression_t& sync = edge.syncSource;
    // A constant 0 is read as no synchronisation, in line with syncValue. The kind is tested
    // first, so that getValue is asked of constants alone.
    if (sync.empty() || (sync.getKind() == QOVA::kind_t::CONSTANT && sync.getValue() == 0))
        return "tau";
    return sync.toString();
}
