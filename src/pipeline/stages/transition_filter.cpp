/*
 * Turns one symbolic state into its enabled transitions in two phases and passes each downstream
 * at once. The System must be set before prepare, and prepare must run before put, because put
 * works in the pool, counters and buffer that prepare sizes. The put call scans the current
 * location of each process, emits edges without a channel partner directly, and gathers
 * synchronising edges into per-channel blocks of the pool. It then combines those blocks and ends
 * with the marker. Every combination is written into the same buffer, so each emission overwrites
 * the previous one. The CSP variant shares the tables and helpers but matches whole groups of
 * processes instead of senders with receivers.
 */
#include "pipeline/stages/transition_filter.h"

#include "base/exceptions.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "model/state/discrete_guard_context.h"
#include "pipeline/stages/stage_errors.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <mutex>
#include <sstream>
#include <typeinfo>

namespace {

/** The synchronisation value of an edge (0 when it has no synchronisation); an error of its
 * evaluation gets the position of the synchronisation. */
int32_t positionedSyncValue(const Edge& edge, EvaluationContext& context)
{
    if (!edge.sync)
        return 0;
    try {
        return edge.sync->evaluate(context);
    } catch (CannotEvaluateExpression& error) {
        // The position is set on the caught object itself, and the bare throw passes that same
        // object on, so outer handlers see it with the position filled in.
        error.setPosition(edge.sync->position);
        throw;
    }
}

/** Message when a process created at run time takes part in a synchronisation. */
constexpr const char* dynamic_sync_message = "Synchronisation of a process created at run time";

} // namespace

// ---------------------------------------------------------------- tables

void TransitionFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM)
        system = static_cast<System*>(value);
}

// TransitionFilter::put asks this after the guard holds and the value is known, but before the
// value is checked against its set. An override that refuses a value therefore also keeps that
// edge from raising a synchronisation error. The CSP put does not ask it.
bool TransitionFilter::acceptSync(int32_t value)
{
    (void)value;
    return true;
}

void TransitionFilter::prepare() { buildTables(true); }

namespace {
/** The value of a plain constant expression (exactly the Constant class). */
bool constantValue(const std::shared_ptr<Expression>& expression, int32_t& value)
{
    // The exact type is compared, so a class derived from Constant counts as not constant and is
    // evaluated per state. On false the output stays untouched, which lets build keep the zero it
    // initialised.
    if (!expression || typeid(*expression) != typeid(Constant))
        return false;
    value = static_cast<const Constant&>(*expression).getValue();
    return true;
}
} // namespace

// Works in two passes: the first finds the worst-case number of edges per channel to size the
// blocks, the second flattens the outgoing edges of all locations into one array indexed through
// locationRows and rowStarts.
std::shared_ptr<const TransitionFilter::Layout> TransitionFilter::Layout::build(const System& system, bool receivers)
{
    auto made = std::make_shared<Layout>();
    Layout& l = *made;
    l.receivers = receivers;
    l.processCount = system.processes.size();
    l.channelCount = static_cast<uint32_t>(system.channelCount());
    const uint32_t channels = l.channelCount;
    // A signed copy of the channel count, so that comparisons with negative synchronisation values
    // are not done in unsigned arithmetic.
    const int32_t C = static_cast<int32_t>(channels);

    // count[v + C] for v in -C..C: outgoing edges of one location whose value set holds v.
    std::vector<uint32_t> count(2 * channels + 1, 0);
    // One slot more than there are channels lets the channel id be the index directly; slot 0
    // stays zero and is dropped when the capacities are stored.
    std::vector<uint64_t> processSend(channels + 1), processReceive(channels + 1);
    std::vector<uint64_t> sendTotal(channels + 1, 0), receiveTotal(channels + 1, 0);
    for (const auto& process : system.processes) {
        std::fill(processSend.begin(), processSend.end(), 0);
        std::fill(processReceive.begin(), processReceive.end(), 0);
        for (size_t loc = 0; loc < process->outgoing.size(); ++loc) {
            std::fill(count.begin(), count.end(), 0);
            for (const auto& edge : process->outgoing[loc])
                for (const auto& interval : edge->syncValues) {
                    // Clamping keeps the index inside count and bounds the loop for wide
                    // intervals. With C = 3, the interval -10..2 becomes -3..2 and touches slots
                    // 0..5, while 5..9 becomes 5..3 and counts nothing. Overlapping intervals of
                    // one edge count twice, which only makes a block larger.
                    const int32_t lo = std::max(interval.lo, -C), hi = std::min(interval.hi, C);
                    for (int32_t v = lo; v <= hi; ++v)
                        ++count[static_cast<size_t>(v + C)];
                }
            for (int32_t c = 1; c <= C; ++c) {
                const uint64_t sends = count[static_cast<size_t>(C + c)];
                const uint64_t receives = count[static_cast<size_t>(C - c)];
                // A process is in one location at a time, so its locations compete by maximum,
                // while different processes add up. If one process has locations with 2 and 3
                // possible sends on a channel and another has at most 1, the block needs 3 + 1 = 4
                // slots.
                processSend[c] = std::max(processSend[c], sends);
                if (receivers) {
                    processReceive[c] = std::max(processReceive[c], receives);
                    // This maximum runs over all channels, processes and locations, because
                    // broadcastTable has one fixed row width that must fit whichever channel is
                    // being expanded.
                    l.receiverWidth = std::max(l.receiverWidth, receives);
                }
            }
        }
        for (int32_t c = 1; c <= C; ++c) {
            sendTotal[c] += processSend[c];
            receiveTotal[c] += processReceive[c];
        }
    }
    l.senderCapacity.assign(sendTotal.begin() + 1, sendTotal.end());
    if (receivers)
        l.receiverCapacity.assign(receiveTotal.begin() + 1, receiveTotal.end());
    // Without receivers the receive totals are still zero, so the same sum gives the pool size for
    // both variants.
    for (int32_t c = 1; c <= C; ++c)
        l.poolSize += sendTotal[c] + receiveTotal[c];

    // The outgoing edges of every location, with what is known of them without a state.
    size_t rows = 0, entries = 0;
    for (const auto& process : system.processes) {
        rows += process->outgoing.size();
        for (const auto& edges : process->outgoing)
            entries += edges.size();
    }
    l.locationRows.reserve(l.processCount);
    l.rowStarts.reserve(rows + 1);
    l.edgeEntries.reserve(entries);
    for (const auto& process : system.processes) {
        // Taken before the rows of this process are added, so it names the row of its location 0.
        // If the first process has 3 locations, the second one starts at row 3, and its location 2
        // is row 5.
        l.locationRows.push_back(static_cast<uint32_t>(l.rowStarts.size()));
        for (const auto& edges : process->outgoing) {
            l.rowStarts.push_back(static_cast<uint32_t>(l.edgeEntries.size()));
            for (const auto& handle : edges) {
                EdgeEntry entry{handle.get(), 0, 0, 0};
                if (constantValue(handle->guard, entry.guardValue))
                    entry.flags |= EdgeEntry::kConstantGuard;
                if (!handle->sync) {
                    // The entry already holds synchronisation value 0, so an edge without a
                    // synchronisation needs just the flags to skip both evaluation and the value
                    // check.
                    entry.flags |= EdgeEntry::kConstantSync | EdgeEntry::kSyncChecked;
                } else if (constantValue(handle->sync, entry.syncValue)) {
                    entry.flags |= EdgeEntry::kConstantSync;
                    const int32_t v = entry.syncValue;
                    // A constant outside the set is left unflagged instead of being refused here.
                    // The error is then raised in put, and only if a state enables the edge.
                    if (v == 0 || (v >= -C && v <= C && handle->syncValues.contains(v)))
                        entry.flags |= EdgeEntry::kSyncChecked;
                }
                l.edgeEntries.push_back(entry);
            }
        }
    }
    // The closing entry gives the last location an end too, since put reads rowStarts[row + 1] for
    // every row.
    l.rowStarts.push_back(static_cast<uint32_t>(l.edgeEntries.size()));
    return made;
}

bool TransitionFilter::Layout::sameAs(const Layout& other) const
{
    auto sameEntry = [](const EdgeEntry& a, const EdgeEntry& b) {
        return a.edge == b.edge && a.guardValue == b.guardValue && a.syncValue == b.syncValue && a.flags == b.flags;
    };
    return receivers == other.receivers && processCount == other.processCount &&
           channelCount == other.channelCount && receiverWidth == other.receiverWidth &&
           senderCapacity == other.senderCapacity && receiverCapacity == other.receiverCapacity &&
           poolSize == other.poolSize && locationRows == other.locationRows && rowStarts == other.rowStarts &&
           std::equal(edgeEntries.begin(), edgeEntries.end(), other.edgeEntries.begin(), other.edgeEntries.end(),
                      sameEntry);
}

// Hands out one immutable layout per System and variant; the caller's shared pointer keeps it
// alive even if the slot is later replaced by a new one.
std::shared_ptr<const TransitionFilter::Layout> TransitionFilter::sharedLayout(System& system, bool receivers)
{
    // A System's processes, locations and edges stay as they are once it is initialised, so
    // the System keeps its layout for the stages that come later; one made while the System
    // still grew is made again.
    static std::mutex mutex;
    const uint64_t processes = system.processes.size();
    const auto channels = static_cast<uint32_t>(system.channelCount());
    // Held during the build as well, so stages preparing at the same time over one System build
    // the layout once and do not race on the slot. The mutex is static and thus also serialises
    // different Systems.
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const void>& slot = system.transitionLayouts[receivers ? 1 : 0];
    auto layout = std::static_pointer_cast<const Layout>(slot);
    // Only the two counts are compared here. A change that leaves both equal, such as a new edge,
    // is not noticed by this test, so edges must be complete before the first prepare.
    if (layout == nullptr || layout->processCount != processes || layout->channelCount != channels) {
        layout = Layout::build(system, receivers);
        slot = layout;
        return layout;
    }
    // With asserts enabled each reuse builds a second layout for comparison, so prepare is
    // noticeably slower in such builds.
    assert(layout->sameAs(*Layout::build(system, receivers)) && "the System changed under its kept layout");
    return layout;
}

void TransitionFilter::buildTables(bool receivers)
{
    if (system == nullptr)
        throw Bug("Transition filter prepared without a system");
    // The member must hold the layout for as long as the stage runs, because edgeEntries,
    // locationRows and rowStarts below are raw pointers into its vectors.
    layout = sharedLayout(*system, receivers);
    const Layout& l = *layout;
    processCount = l.processCount;
    channelCount = l.channelCount;
    receiverWidth = l.receiverWidth;
    edgeEntries = l.edgeEntries.data();
    locationRows = l.locationRows.data();
    rowStarts = l.rowStarts.data();

    // The pool gets its final size before any block pointer is taken; resizing it later would
    // leave all starts, ends and limits dangling.
    pool.assign(l.poolSize, nullptr);
    receiverStarts.clear(), receiverEnds.clear(), receiverLimits.clear();
    senderStarts.clear(), senderEnds.clear(), senderLimits.clear();
    Edge** cursor = pool.data();
    senderStarts.resize(channelCount), senderEnds.resize(channelCount), senderLimits.resize(channelCount);
    for (uint32_t c = 0; c < channelCount; ++c) {
        // Start equal to end means an empty list. Capacities 2, 0, 1 give the blocks 0..2, 2..2
        // and 2..3, so a channel nobody can send on has its limit at its start and refuses the
        // first append.
        senderStarts[c] = senderEnds[c] = cursor;
        cursor += l.senderCapacity[c];
        senderLimits[c] = cursor;
    }
    if (receivers) {
        receiverStarts.resize(channelCount), receiverEnds.resize(channelCount), receiverLimits.resize(channelCount);
        for (uint32_t c = 0; c < channelCount; ++c) {
            receiverStarts[c] = receiverEnds[c] = cursor;
            cursor += l.receiverCapacity[c];
            receiverLimits[c] = cursor;
        }
    }
    // A combination holds at most one edge per static process plus the terminating null. The
    // minimum of 3 is needed because put writes slots 1 and 2 even when there are fewer than two
    // processes.
    buffer.assign(std::max<uint64_t>(processCount + 1, 3), nullptr);
    broadcastTable.assign(processCount * receiverWidth, nullptr);
    counts.assign(processCount, 0);
}

// ---------------------------------------------------------------- emission

bool TransitionFilter::emit(SymbolicState* state)
{
    Successor successor(state, Transition(buffer.data()));
    return next->put(&successor);
}

bool TransitionFilter::emitEndOfBatch(SymbolicState* state)
{
    buffer[0] = nullptr;
    // The shared empty transition stays valid after the put, unlike the buffer.
    Successor successor(state, Transition::empty());
    return next->put(&successor);
}

void TransitionFilter::throwOverflow(SymbolicState* state, int32_t channel) const
{
    std::ostringstream text;
    state->printReadable(text);
    const std::string stateText = text.str();
    throw SuccessorException(stateText.c_str(), system->channelById(channel).name.c_str(),
                             pipeline::stages::combinatorial_explosion_message);
}

void TransitionFilter::throwBadSync(const Edge& edge, int32_t value)
{
    (void)value;
    throw CannotEvaluateExpression(pipeline::stages::sync_value_out_of_range_message,
                                   edge.sync ? edge.sync->position : QOVA::position_t::unknown());
}

void TransitionFilter::requireSyncable(const Edge& edge, int32_t value, bool listed, size_t process) const
{
    // Tested first, so an unlisted value is reported as such even when the edge belongs to a
    // process created at run time.
    if (!listed)
        throwBadSync(edge, value);
    // The counters and broadcast rows exist for static processes only, so a larger index must not
    // reach the channel lists, where it would be used to address them.
    if (process >= processCount)
        throw CannotEvaluateExpression(dynamic_sync_message,
                                       edge.sync ? edge.sync->position : QOVA::position_t::unknown());
}

namespace {

/** Appends the edge to a channel list, refusing values the tables were not sized for. */
inline void append(Edge** const& limit, Edge**& end, Edge* edge, int32_t value)
{
    // Checked before the write, so a full block cannot spill into the block of the next channel.
    // The end is passed by reference and the append moves the caller's list end.
    if (end == limit)
        throw CannotEvaluateExpression(pipeline::stages::sync_value_out_of_range_message,
                                       edge->sync ? edge->sync->position : QOVA::position_t::unknown());
    (void)value;
    *end++ = edge;
}

/** Product of the non-zero counters, or more than 2^32 - 1 on overflow. */
uint64_t combinationCount(const std::vector<uint32_t>& counts)
{
    // Starting from 1 makes the empty product one combination: a broadcast without receivers still
    // fires once, with the sender alone.
    uint64_t n = 1;
    for (uint32_t c : counts)
        if (c != 0) {
            n *= c;
            // Testing after every factor keeps the product itself from wrapping: n is below 2^32
            // before each step and so is c, so the result fits in 64 bits. Two counters of 65536
            // give 2^32 and stop here.
            if (n > std::numeric_limits<uint32_t>::max())
                return n;
        }
    return n;
}

} // namespace

// ---------------------------------------------------------------- put

pipeline::PooledState TransitionFilter::holdInput(SymbolicState* state) const noexcept
{
    return pipeline::PooledState(inputBorrowed ? nullptr : state);
}

bool TransitionFilter::put(SymbolicState* state)
{
    assert(next != nullptr && "TransitionFilter used before it was connected");
    // Taken before anything below can throw, so that an exception from a guard, a synchronisation
    // or a downstream stage still returns an owned state.
    pipeline::PooledState input = holdInput(state);
    if (buffer.empty())
        throw Bug("Transition filter used before it was prepared");
    // Resetting the ends empties the lists; old pointers remain in the pool but lie outside every
    // start..end range. It also discards what an earlier put left behind when it ended with an
    // exception.
    for (uint32_t c = 0; c < channelCount; ++c)
        senderEnds[c] = senderStarts[c], receiverEnds[c] = receiverStarts[c];
    buffer[1] = buffer[2] = nullptr;
    const bool committed = state->hasCommittedLocation();
    DiscreteGuardContext context(state);
    const int32_t C = static_cast<int32_t>(channelCount);
    bool anySender = false;

    const size_t processes = state->locations.size();
    for (size_t p = 0; p < processes; ++p) {
        Location* location = state->getLocation(p);
        if (location == nullptr)
            continue;
        const auto localIndex = static_cast<size_t>(location->localIndex);
        const EdgeEntry* first = nullptr;
        const EdgeEntry* last = nullptr;
        // Declared outside the branch because first and last may point into it during the edge
        // loop.
        std::vector<EdgeEntry> dynamicEntries;
        if (p < processCount) {
            const size_t row = locationRows[p] + localIndex;
            first = edgeEntries + rowStarts[row];
            last = edgeEntries + rowStarts[row + 1];
        } else {
            // A process created at run time: no table, every edge is evaluated.
            for (const auto& edgeHandle : system->processAt(p)->outgoing[localIndex])
                dynamicEntries.push_back(EdgeEntry{edgeHandle.get(), 0, 0, 0});
            // Read after the vector is complete, since a push_back may move its elements.
            first = dynamicEntries.data();
            last = first + dynamicEntries.size();
        }
        for (const EdgeEntry* entry = first; entry != last; ++entry) {
            Edge* edge = entry->edge;
            if ((entry->flags & EdgeEntry::kConstantGuard) != 0 ? entry->guardValue == 0
                                                                : !edge->evalGuard(context))
                continue;
            // The synchronisation is evaluated only once the guard holds, so a disabled edge
            // cannot fail on it.
            const int32_t v = (entry->flags & EdgeEntry::kConstantSync) != 0 ? entry->syncValue
                                                                             : positionedSyncValue(*edge, context);
            if (!acceptSync(v))
                continue;
            if (v != 0) {
                // Runs before the value is used as an index: a value outside -C..C would otherwise
                // address a channel block that does not exist.
                requireSyncable(*edge, v,
                                (entry->flags & EdgeEntry::kSyncChecked) != 0 ||
                                    (v >= -C && v <= C && edge->syncValues.contains(v)),
                                p);
            }
            if (v < 0) {
                // Channel ids start at 1 and the block arrays at 0, so value -3 receives in block
                // 2 and value 3 sends in block 2.
                const size_t c = static_cast<size_t>(-v) - 1;
                append(receiverLimits[c], receiverEnds[c], edge, v);
            } else if (v > 0) {
                const size_t c = static_cast<size_t>(v) - 1;
                append(senderLimits[c], senderEnds[c], edge, v);
                anySender = true;
            } else {
                // While some location is committed, a lone edge must leave a committed one.
                // Synchronising edges are not filtered here, because their partner may be the
                // committed side; that is decided per combination below.
                if (committed && !location->committed)
                    continue;
                buffer[0] = edge;
                buffer[1] = nullptr;
                emit(state);
            }
        }
    }

    // Receivers cannot fire by themselves, so without any sender the channel loop has nothing to
    // do.
    if (anySender) {
        for (int32_t id = 1; id <= C; ++id) {
            const size_t c = static_cast<size_t>(id) - 1;
            if (senderEnds[c] == senderStarts[c])
                continue;
            const bool broadcast = system->channelById(id).broadcast;
            const bool noReceiver = receiverEnds[c] == receiverStarts[c];
            if (noReceiver && !broadcast)
                continue;
            if (!broadcast) {
                for (Edge** s = senderStarts[c]; s != senderEnds[c]; ++s) {
                    const size_t sp = static_cast<size_t>((*s)->process->index);
                    const bool senderCommitted = state->getLocation(sp)->committed;
                    for (Edge** r = receiverStarts[c]; r != receiverEnds[c]; ++r) {
                        const size_t rp = static_cast<size_t>((*r)->process->index);
                        // One location can have both a sending and a receiving edge on the
                        // channel; a process must not pair with itself.
                        if (rp == sp)
                            continue;
                        // One committed participant is enough, whether it sends or receives.
                        if (committed && !senderCommitted && !state->getLocation(rp)->committed)
                            continue;
                        buffer[0] = *s;
                        buffer[1] = *r;
                        buffer[2] = nullptr;
                        emit(state);
                    }
                }
                continue;
            }
            // Broadcast: one receiving edge of every process that can receive.
            for (Edge** s = senderStarts[c]; s != senderEnds[c]; ++s) {
                // Redone for each sender, because the sender's own process is left out and the
                // rows therefore differ between senders.
                std::fill(counts.begin(), counts.end(), 0);
                const size_t sp = static_cast<size_t>((*s)->process->index);
                bool involved = state->getLocation(sp)->committed;
                for (Edge** r = receiverStarts[c]; r != receiverEnds[c]; ++r) {
                    const size_t q = static_cast<size_t>((*r)->process->index);
                    if (q == sp)
                        continue;
                    assert(counts[q] < receiverWidth && "receiver row overflow");
                    // Row q collects the receiving edges of process q; counts[q] is both its
                    // length and the next free column.
                    broadcastTable[q * receiverWidth + counts[q]] = *r;
                    ++counts[q];
                    involved = involved || state->getLocation(q)->committed;
                }
                // Comes before the combinations are counted, so a sender that may not fire now
                // cannot raise the overflow error.
                if (committed && !involved)
                    continue;
                const uint64_t n = combinationCount(counts);
                if (n > std::numeric_limits<uint32_t>::max())
                    throwOverflow(state, id);
                // The number k is read as mixed-radix digits, one per process with receivers, so
                // every choice appears exactly once. With counts 2 and 3 there are 6 combinations;
                // k = 3 gives 3 % 2 = 1, then m = 1 and 1 % 3 = 1, the second edge of both
                // processes.
                for (uint64_t k = 0; k < n; ++k) {
                    size_t position = 0;
                    buffer[position++] = *s;
                    uint64_t m = k;
                    for (size_t q = 0; q < processCount; ++q) {
                        if (counts[q] == 0)
                            continue;
                        buffer[position++] = broadcastTable[q * receiverWidth + m % counts[q]];
                        m /= counts[q];
                    }
                    buffer[position] = nullptr;
                    emit(state);
                }
            }
            buffer[2] = nullptr;
        }
    }
    // Must come before the call: if the downstream stage throws after taking the state, this
    // holder would otherwise return it to the pool as well.
    input.release(); // the end-of-batch marker hands it over
    return emitEndOfBatch(state);
}

// ---------------------------------------------------------------- CSP

void CSPTransitionFilter::prepare()
{
    // No receiver blocks are laid out, so the receiver vectors stay empty and the CSP put must not
    // index them.
    buildTables(false);
    // Bits are addressed by channel id, which reaches C itself. With C = 32, id 32 is bit 0 of
    // word 1, so two words are needed.
    sharedChannels.assign(channelCount / 32 + 1, 0);
    const auto& processes = system->processes;
    for (size_t a = 0; a < processes.size(); ++a) {
        const auto& first = processes[a]->cspChannels;
        if (first.empty())
            continue;
        for (size_t b = 0; b < processes.size(); ++b) {
            const auto& second = processes[b]->cspChannels;
            if (a == b || second.empty())
                continue;
            // The bit sets may differ in length; beyond the shorter one the two processes cannot
            // have a channel in common.
            const size_t words = std::min({first.size(), second.size(), sharedChannels.size()});
            // The union of all pairwise intersections keeps the bits that at least two processes
            // have. Sets 0110, 0100 and 1000 yield 0100, so only channel 2 is shared. Each pair is
            // visited in both orders, which changes nothing.
            for (size_t k = 0; k < words; ++k)
                sharedChannels[k] |= first[k] & second[k];
        }
    }
}

bool CSPTransitionFilter::isShared(int32_t channel) const noexcept
{
    // Also answers false for 0 and for negative values, and keeps the word index below inside the
    // vector.
    if (channel < 1 || static_cast<uint32_t>(channel) > channelCount)
        return false;
    const auto c = static_cast<uint32_t>(channel);
    return (sharedChannels[c / 32] >> (c % 32)) & 1u;
}

namespace {
/** Whether the process lists the channel id in its CSP set. */
bool listsChannel(const Process& process, int32_t channel)
{
    const auto c = static_cast<uint32_t>(channel);
    // A set too short to hold the bit means the channel is not listed.
    return c / 32 < process.cspChannels.size() && ((process.cspChannels[c / 32] >> (c % 32)) & 1u);
}
} // namespace

// Walks the process's own edge lists and evaluates each guard and synchronisation for every state,
// without the constant values kept in the layout. All participants go into the sender blocks, as
// there is no receiving side.
bool CSPTransitionFilter::put(SymbolicState* state)
{
    assert(next != nullptr && "CSPTransitionFilter used before it was connected");
    pipeline::PooledState input = holdInput(state);
    if (buffer.empty())
        throw Bug("Transition filter used before it was prepared");
    for (uint32_t c = 0; c < channelCount; ++c)
        senderEnds[c] = senderStarts[c];
    buffer[1] = buffer[2] = nullptr;
    const bool committed = state->hasCommittedLocation();
    DiscreteGuardContext context(state);
    bool anyShared = false;

    const size_t processes = state->locations.size();
    for (size_t p = 0; p < processes; ++p) {
        Location* location = state->getLocation(p);
        if (location == nullptr)
            continue;
        Process* process = system->processAt(p);
        for (const auto& edgeHandle : process->outgoing[static_cast<size_t>(location->localIndex)]) {
            Edge* edge = edgeHandle.get();
            if (!edge->evalGuard(context))
                continue;
            const int32_t v = positionedSyncValue(*edge, context);
            // Anything else, including a negative value or a channel that is not shared, falls
            // through and is emitted as a lone edge.
            if (v >= 1 && isShared(v)) {
                requireSyncable(*edge, v, edge->syncValues.contains(v), p);
                const size_t c = static_cast<size_t>(v) - 1;
                append(senderLimits[c], senderEnds[c], edge, v);
                anyShared = true;
                continue;
            }
            if (committed && !location->committed)
                continue;
            buffer[0] = edge;
            buffer[1] = nullptr;
            emit(state);
        }
    }

    if (anyShared) {
        for (uint32_t c = 0; c < channelCount; ++c) {
            if (senderEnds[c] == senderStarts[c])
                continue;
            const int32_t id = static_cast<int32_t>(c) + 1;
            std::fill(counts.begin(), counts.end(), 0);
            // Indexing by process is in range here because requireSyncable has already refused
            // edges of processes beyond the static ones.
            for (Edge** e = senderStarts[c]; e != senderEnds[c]; ++e)
                ++counts[static_cast<size_t>((*e)->process->index)];
            bool blocked = false, involved = false;
            for (size_t q = 0; q < processCount; ++q) {
                // A process that lists the channel but has no enabled edge on it blocks the whole
                // synchronisation, since every listing process has to take part.
                if (counts[q] == 0 && listsChannel(*system->processes[q], id))
                    blocked = true;
                if (counts[q] != 0 && state->getLocation(q)->committed)
                    involved = true;
            }
            if (blocked || (committed && !involved))
                continue;
            const uint64_t n = combinationCount(counts);
            if (n > std::numeric_limits<uint32_t>::max())
                throwOverflow(state, id);
            for (uint64_t k = 0; k < n; ++k) {
                size_t position = 0;
                uint64_t m = k;
                Edge** group = senderStarts[c]; // the list is grouped by process in process order
                for (size_t q = 0; q < processCount; ++q) {
                    if (counts[q] == 0)
                        continue;
                    // The group pointer walks the consecutive runs of the list. With counts 2, 0,
                    // 3, process 0 owns slots 0..1 and process 2 slots 2..4; k = 4 picks 4 % 2 =
                    // 0, then m = 2 and slot 2 + 2 % 3 = 4.
                    buffer[position++] = group[m % counts[q]];
                    m /= counts[q];
                    group += counts[q];
                }
                buffer[position] = nullptr;
                emit(state);
            }
            buffer[2] = nullptr;
        }
    }
    input.release(); // the end-of-batch marker hands it over
    return emitEndOfBatch(state);
}
