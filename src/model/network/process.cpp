/*
 * Holds the graph of one process and derives from it what the later stages read off locations and
 * edges. Locations are placed by local index, while edges wait in pendingEdges until analyse links
 * them into outgoing and incoming and moves them to edges. Analyse also decides whether a
 * location's timing is local, fills the urgent channel data and marks loop heads.
 * computeLocalBounds walks edges and outgoing, so it has to run after analyse to see the edges.
 */
#include "model/network/process.h"

#include "model/analysis/extrapolation_info.h"
#include "model/analysis/read_write.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/system.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <ostream>
#include <utility>

Process::Process(std::string name, std::string templateName, std::vector<Argument> arguments, int32_t priority,
                 size_t locationCount, int32_t templateId):
    locations(locationCount, nullptr), outgoing(locationCount), incoming(locationCount), name(std::move(name)),
    templateName(std::move(templateName)), arguments(std::move(arguments)), priority(priority),
    templateId(templateId)
{}

Process::~Process() = default;

void Process::accept(ModelVisitor& visitor)
{
    for (Location* location : locations)
        if (location != nullptr)
            location->accept(visitor);
    for (const auto& edge : edges)
        edge->accept(visitor);
    visitor.visitProcess(*this);
}

// The three vectors share the local index and so must grow together. Setting index 4 in a process
// of two slots makes five, with 2 and 3 left null; this is why the loops over locations test for
// null.
void Process::setLocation(size_t localIndex, Location* location)
{
    if (localIndex >= locations.size()) {
        locations.resize(localIndex + 1, nullptr);
        outgoing.resize(localIndex + 1);
        incoming.resize(localIndex + 1);
    }
    locations[localIndex] = location;
}

// Replaces a list still waiting rather than adding to it. The edges stay out of accept and print
// until analyse has run.
void Process::setEdgeList(std::vector<std::shared_ptr<Edge>> list) { pendingEdges = std::move(list); }

namespace {
// The set is sized by its first bit, so it stays empty when no channel is added. All channels
// should exist by then, as later calls do not enlarge it. 32 channels give 32 / 32 + 1 = 2 words,
// one more than a Location's urgent sets have, so the word counts of the two kinds can differ.
void addChannelBit(std::vector<uint32_t>& set, const System& system, size_t c)
{
    if (set.empty())
        set.assign(system.channels.size() / 32 + 1, 0);
    assert(c / 32 < set.size() && "channel index of another System");
    set[c / 32] |= uint32_t{1} << (c % 32);
}
} // namespace

void Process::addInputChannel(const System& system, size_t c) { addChannelBit(inputChannels, system, c); }
void Process::addOutputChannel(const System& system, size_t c) { addChannelBit(outputChannels, system, c); }
void Process::addCSPChannel(const System& system, size_t c) { addChannelBit(cspChannels, system, c); }

void Process::print(std::ostream& out) const
{
    out << "Process: " << name << "\n";
    out << "  Process with " << locations.size() << " states.\n";
    out << "States:\n";
    for (const Location* location : locations) {
        if (location == nullptr)
            continue;
        if (location->loopHead)
            out << "  +" << location->name << "+ ";
        else
            out << "  " << location->name << " ";
        location->print(out);
    }
    out << "Edges: \n";
    for (const auto& edge : edges) {
        out << "  ";
        edge->print(out, 0);
        out << "\n";
    }
    out << "\n";
}

// ---- analysis ----------------------------------------------------------------

namespace {
/** Number of members of an interval set. */
int64_t countOf(const IntervalSet& set)
{
    // 64 bits are needed because the full int32_t range has 2^32 members.
    int64_t n = 0;
    for (const auto& interval : set)
        n += static_cast<int64_t>(interval.hi) - interval.lo + 1;
    return n;
}

/** |base u extra|. */
int64_t unionCount(const IntervalSet& base, const IntervalSet& extra)
{
    // Used as a subset test: the count equals that of base exactly when extra brings no new
    // member. [0,3] with [2,5] gives 6 instead of 4, so something lies outside base.
    IntervalSet joined = base;
    joined.unite(extra);
    return countOf(joined);
}

/** A receiving edge: the lower end of its first synchronisation value is negative. */
bool isReceiving(const Edge& edge)
{
    // The intervals are sorted, so the front low is the least value; one negative value is enough
    // to make the edge a receiving one.
    return !edge.syncValues.empty() && edge.syncValues.getIntervals().front().lo < 0;
}
} // namespace

// The order of the steps matters. The urgent sets are sized first because the edge pass sets bits
// in them, the location pass can clear localTiming before the edge pass looks at it, and loop
// heads come last because the search follows the outgoing lists filled by the edge pass. In both
// passes localTiming only goes from true to false.
void Process::analyse(System& system, bool dynamic)
{
    for (Location* location : locations)
        if (location != nullptr)
            location->resizeUrgentChannelSets(system);

    // Everything that counts as the process's own data besides clocks. The counts nU and nC are
    // the yardstick for the subset tests below.
    IntervalSet own = localIntegers;
    own.unite(parameterIntegers);
    own.unite(localDoubles);
    const int64_t nU = countOf(own);
    const int64_t nC = countOf(localClocks);

    // Location pass.
    for (Location* location : locations) {
        // Committed and urgent locations skip this pass and get no clock sets from it, but their
        // outgoing edges can still clear localTiming below.
        if (location == nullptr || location->committed || location->urgent)
            continue;
        if (!location->clockRates.empty())
            location->localTiming = false;
        ReadWriteVisitor reads(system);
        if (location->exitRate)
            location->exitRate->accept(reads);
        if (location->costRate)
            location->costRate->accept(reads);
        if (location->invariant)
            location->invariant->accept(reads);
        // A larger union means that a rate or the invariant reads a variable outside the process.
        if (unionCount(own, reads.readVariables) != nU)
            location->localTiming = false;
        if (unionCount(localClocks, reads.readClocks) != nC)
            location->localTiming = false;
        IntervalSet rated;
        for (const Location::ClockRate& rate : location->clockRates) {
            // The clock index can be read here only from a Constant; other clock expressions are
            // passed over, as are equations without a rate.
            const auto* fixed = dynamic_cast<const Constant*>(rate.clock.get());
            if (fixed == nullptr || !rate.rate)
                continue;
            if (reads.collectClocks(*rate.rate).empty())
                continue;
            if (const ClockVariable* clock = clockVariableOf(system, fixed->getValue()))
                rated.insert(clock->getIndex());
        }
        if (!rated.empty())
            location->clockDependentRates = std::move(rated);
        if (location->invariant) {
            IntervalSet clocks = reads.collectClocks(*location->invariant);
            if (!clocks.empty())
                location->invariantClocks = std::move(clocks);
        }
    }

    // Edge pass.
    edges.reserve(edges.size() + pendingEdges.size());
    for (auto& edge : pendingEdges) {
        Location* source = edge->source;
        edge->setProcess(this);
        outgoing[static_cast<size_t>(source->localIndex)].push_back(edge);
        incoming[static_cast<size_t>(edge->target->localIndex)].push_back(edge);
        ReadWriteVisitor rw(system);
        // A receiving edge does not affect the timing of its source. The work is also skipped once
        // localTiming is false, since nothing sets it back.
        if (source->localTiming && !isReceiving(*edge)) {
            rw.visitEdge(*edge, false);
            if (unionCount(own, rw.readVariables) != nU || unionCount(localClocks, rw.readClocks) != nC)
                source->localTiming = false;
        }
        // Drops what the visit above collected, so that the sets compared next come from the
        // update alone.
        rw.clear();
        if (edge->update)
            edge->update->accept(rw);
        if (unionCount(own, rw.writtenVariables) != nU || unionCount(localClocks, rw.writtenClocks) != nC)
            edge->writesShared = true;
        source->syncValues.unite(edge->syncValues);

        bool broadcast = false;
        bool urgent = false;
        for (const auto& interval : edge->syncValues) {
            // The 64-bit counter lets the loop end when hi is the largest int32_t and keeps llabs
            // valid for the smallest one.
            for (int64_t v = interval.lo; v <= interval.hi; ++v) {
                if (v == 0)
                    continue;  // no synchronisation
                // Value -2 gives index 1 as a receive, +1 gives index 0 as a send. Values beyond
                // the channel count are skipped below.
                const auto c = static_cast<size_t>(std::llabs(v) - 1);
                if (c >= system.channels.size())
                    continue;
                const ChannelLibrary::Channel& channel = system.channels[c];
                broadcast = broadcast || channel.broadcast;
                urgent = urgent || channel.urgent;
                if (channel.urgent && !channel.broadcast) {
                    if (v < 0)
                        source->addUrgentReceive(c);
                    else
                        source->addUrgentSend(c);
                }
            }
        }
        // One broadcast channel among the values keeps the edge out of the binary list. It then
        // joins the broadcast sends only if its least value is positive, that is, if all its
        // values are sends.
        if (broadcast) {
            if (urgent && edge->syncValues.getIntervals().front().lo > 0)
                source->addUrgentBroadcastSend(edge);
        } else if (urgent) {
            source->addUrgentBinarySync(edge);
        }
        if (edge->clockGuard) {
            IntervalSet clocks = rw.collectClocks(*edge->clockGuard);
            if (!clocks.empty())
                edge->guardClocks = std::move(clocks);
        }
        // Taken before the push, so it is the edge's index in edges. The move comes last because
        // it leaves the loop's pointer null; outgoing and incoming already hold their own shared
        // pointers.
        edge->placeInProcess = static_cast<int32_t>(edges.size());
        edges.push_back(std::move(edge));
    }
    pendingEdges.clear();

    if (dynamic || initialLocation == nullptr)
        return;
    // Colour 0 is unseen, 1 is on the current search path and 2 is finished.
    std::vector<uint8_t> colours(locations.size(), 0);
    markLoopHeads(initialLocation, colours);
}

// An edge into a location still on the path closes a cycle, and its target is marked. For A to B
// to A starting at A, both have colour 1 when B's edge is followed, so A becomes a loop head; a
// self-loop marks its own location. Edges to finished locations mark nothing, and locations not
// reachable from start are not visited.
void Process::markLoopHeads(Location* start, std::vector<uint8_t>& colours)
{
    // Explicit stack of (location, next outgoing edge) frames: the same walk as
    // the recursive depth-first search, without its depth limit.
    struct Frame
    {
        Location* location;
        size_t next;
    };
    std::vector<Frame> stack;
    colours[static_cast<size_t>(start->localIndex)] = 1;
    stack.push_back({start, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& leaving = outgoing[static_cast<size_t>(frame.location->localIndex)];
        if (frame.next == leaving.size()) {
            colours[static_cast<size_t>(frame.location->localIndex)] = 2;
            stack.pop_back();
            continue;
        }
        // The position advances before a push, so the frame resumes at its next edge when the
        // search comes back to it.
        Location* target = leaving[frame.next++]->target;
        uint8_t& colour = colours[static_cast<size_t>(target->localIndex)];
        if (colour == 0) {
            colour = 1;
            stack.push_back({target, 0});  // invalidates frame
        } else if (colour == 1) {
            target->setLoopHead(true);
        }
    }
}

// Seeds each location with the global bounds, its own and those of its outgoing edges, then passes
// bounds backwards along the edges until a whole round changes nothing.
void Process::computeLocalBounds(System& system, const ExtrapolationInfo& global)
{
    for (Location* location : locations) {
        if (location == nullptr)
            continue;
        ExtrapolationInfo bounds;
        bounds.merge(global);
        location->accept(bounds);
        for (const auto& edge : outgoing[static_cast<size_t>(location->localIndex)])
            edge->accept(bounds);
        location->localBounds.lowerBounds = std::move(bounds.lowerBounds);
        location->localBounds.upperBounds = std::move(bounds.upperBounds);
        location->localBounds.differences = std::move(bounds.differences);
    }

    // Kept per edge index, because the rounds below may pass each edge many times.
    std::vector<IntervalSet> reads(edges.size());
    std::vector<IntervalSet> resets(edges.size());
    ReadWriteVisitor rw(system);
    for (size_t i = 0; i < edges.size(); ++i) {
        rw.visitEdge(*edges[i], true);
        reads[i] = system.filterClockIndices(rw.readClocks);
        resets[i] = system.filterClockIndices(rw.writtenClocks);
    }

    // Every location starts as changed, so the first round handles each edge at least once.
    std::vector<uint8_t> changed(locations.size(), 1);
    std::vector<uint8_t> changedNow(locations.size(), 0);
    for (;;) {
        bool stable = true;
        for (size_t i = 0; i < edges.size(); ++i) {
            Location* source = edges[i]->source;
            Location* target = edges[i]->target;
            const auto t = static_cast<size_t>(target->localIndex);
            const auto s = static_cast<size_t>(source->localIndex);
            // Looking at changedNow as well lets a change made earlier in this round travel on at
            // once. With the edge B to C before A to B, new bounds of C can reach A in a single
            // round.
            if (changed[t] == 0 && changedNow[t] == 0)
                continue;
            if (source->localBounds.mergeExcept(target->localBounds, resets[i])) {
                stable = false;
                changedNow[s] = 1;
            }
            // The second transfer matters only for systems with clock copies, and then only on
            // edges with clocks in their read set.
            if (system.hasClockCopies && !reads[i].empty()) {
                const ExtrapolationInfo transfer(target->localBounds, resets[i], reads[i]);
                if (source->localBounds.merge(transfer)) {
                    stable = false;
                    changedNow[s] = 1;
                }
            }
        }
        if (stable)
            break;
        // This round's marks become the ones the next round tests, and the other vector is zeroed
        // to collect new marks.
        changed.swap(changedNow);
        std::fill(changedNow.begin(), changedNow.end(), 0);
    }
}
