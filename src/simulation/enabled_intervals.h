#pragma once
// What the concrete simulator shows for a concrete state: every transition that
// can be taken (one edge alone, a sender with one receiver, or a broadcast
// sender with a set of receivers) with the windows of delay in which it can be
// taken, the values of the gantt rows, and the largest delay the state allows.
//
// Windows are closed intervals of delay measured from the state; a list of
// windows is sorted by start and pairwise disjoint. A single point
// (start == finish) is a window; finish may be +infinity. Cutting a window
// out of another keeps the remainders up to the neighbouring representable
// doubles, so that a delay lies in exactly one of the pieces.
//
// The combination steps below are exposed for the tests and for callers that
// build their own per-edge windows; computeEnabledIntervals runs them in
// order: combineEdgeWindows (edges alone, handshakes, broadcasts), the
// committed rule inside it, clipToUrgentBound, the strategy's restriction.

#include "model/state/transition.h"

#include <cstdint>
#include <string>
#include <vector>

class ChannelLibrary;
class ConcreteState;
class Edge;
class TraceGenerator;
struct EdgeWindows;

/** A closed interval of delays measured from the state; finish may be +infinity. */
struct TimeWindow
{
    double start = 0;
    double finish = 0;
    friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

/** Sorted by start, pairwise disjoint. */
using TimeWindows = std::vector<TimeWindow>;

struct EnabledTransition
{
    Transition transition;  ///< interned, null-terminated
    TimeWindows windows;    ///< sorted by start, disjoint, never empty
};

struct GanttValue
{
    int32_t id = 0;
    int32_t value = 0;
    friend bool operator==(const GanttValue&, const GanttValue&) = default;
};

struct EnabledIntervals
{
    const ConcreteState* state = nullptr;      ///< the state described; not owned
    std::vector<EnabledTransition> transitions;
    std::vector<GanttValue> gantt;
    double maxDelay = 0;                       ///< may be +infinity
};

/** The enabled transitions of the state with their windows up to the horizon (+infinity for
 * all), as the generator (with its strategy, if any) allows them. The state is not changed.
 * A NaN horizon is refused (std::logic_error). */
EnabledIntervals computeEnabledIntervals(const ChannelLibrary& channels, TraceGenerator& generator,
                                         const ConcreteState& state, double horizon);

/** The same picture as the model alone allows it, whatever strategy the generator follows.
 * The largest delay ("maxDelay") is the model's in both: invariants, urgent and committed
 * locations and urgent synchronisations bound it, a strategy's windows do not. */
EnabledIntervals modelEnabledIntervals(const ChannelLibrary& channels, TraceGenerator& generator,
                                       const ConcreteState& state, double horizon);

/** (row id, value) for every gantt mapping whose condition holds in the state; the id of a
 * row is its position among the System's gantt rows. */
std::vector<GanttValue> evaluateGantt(const ConcreteState& state);

/** "tau" for an edge without synchronisation, else the synchronisation as model text. */
std::string syncLabel(const Edge& edge);

// ---- window lists ----------------------------------------------------------

/** Some window of a and some window of b share a delay (a point counts). */
bool windowsMeet(const TimeWindows& a, const TimeWindows& b);
/** Every non-empty [max start, min finish] of a window of a with one of b, in order. */
TimeWindows intersectWindows(const TimeWindows& a, const TimeWindows& b);
/** The delays of a outside b: a window of b cut out of a window of a leaves the part up to
 * the largest double below its start and the part from the smallest double above its
 * finish (nothing above a finish of +infinity). */
TimeWindows subtractWindows(const TimeWindows& a, const TimeWindows& b);

// ---- combination steps -----------------------------------------------------

/** One synchronising edge with its windows, as the combination steps keep it. */
struct SyncEdge
{
    Edge* edge = nullptr;
    TimeWindows windows;
    bool fromCommitted = false;  ///< the edge leaves a committed location
};

/** A set of broadcast receivers (in receiver order) with the windows in which exactly these
 * receivers, among the ones seen so far, are enabled. */
struct ReceiverCombination
{
    std::vector<Edge*> receivers;
    TimeWindows windows;
};

/** The value of the edge's synchronisation expression in the state: +channel id for a send,
 * -channel id for a receive, 0 for none. */
int32_t syncValue(const Edge& edge, const ConcreteState& state);

/** Every transition that the per-edge windows make: edges without synchronisation alone,
 * binary senders with one receiver each, broadcast senders with every combination of
 * receivers and alone; committed rule applied. Transitions without a window are left out.
 * NonDeterministicInputs when two receivers of one process would join one broadcast. */
std::vector<EnabledTransition> combineEdgeWindows(const ChannelLibrary& channels, const ConcreteState& state,
                                                  const std::vector<EdgeWindows>& items);

/** The receivers of other processes that can take the value -value, and (binary channels
 * only, windowTest) whose windows meet the sender's. Order kept. */
std::vector<const SyncEdge*> matchingReceivers(const SyncEdge& sender, int32_t value,
                                               const std::vector<SyncEdge>& receivers, bool windowTest);

/** Appends {sender, receiver} for every matching receiver of a binary send, with the
 * intersection of their windows (committed rule applied). */
void combineHandshake(const ConcreteState& state, const SyncEdge& sender, int32_t value,
                      const std::vector<SyncEdge>& receivers, std::vector<EnabledTransition>& out);

/** Appends the broadcast transitions of one sender: one per receiver combination (windows
 * cut to the sender's), then the sender alone on what is left of its windows. */
void combineBroadcast(const ConcreteState& state, const SyncEdge& sender, int32_t value,
                      const std::vector<SyncEdge>& receivers, std::vector<EnabledTransition>& out);

/** Splits the combinations by the windows of one more receiver (see ReceiverCombination). */
void refineReceiverCombinations(std::vector<ReceiverCombination>& combinations, Edge* receiver,
                                TimeWindows windows);

/** T := the earliest first-window start of a transition with an urgent synchronisation
 * (+infinity when none); every window list is cut to [0, T] and transitions left without
 * windows are removed. Answers T. */
double clipToUrgentBound(const ChannelLibrary& channels, const ConcreteState& state,
                         std::vector<EnabledTransition>& transitions);
