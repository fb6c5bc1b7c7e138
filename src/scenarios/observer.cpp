// The body of the observer template: one location per cut of the chart (the
// set of regions seen so far), the edges that move from cut to cut when the
// next region is observed, self-loops that let every other communication of
// the model pass, the ways back to the initial location (failed cold
// conditions, messages out of turn in the prechart) and the committed
// location "Err" for violations of the main chart.
//
// Every location and edge is made through the builder operations on the open
// observer template; an edge is labelled while it is the builder's current
// edge. Edges are appended in the order in which they are begun, so the order
// of the steps below is the order of the template's edge list.

#include "scenarios/translator.h"

#include "qova/document/kind.h"
#include "qova/document/type.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using QOVA::cut_t;
using QOVA::edge_t;
using QOVA::expression_t;
using QOVA::location_t;
using QOVA::message_t;
using QOVA::simregion_t;
using QOVA::symbol_t;
using QOVA::template_t;

namespace {

/** Name of the observer location that holds every region. */
constexpr const char* LMAX = "lmax";
/** Name of the observer's initial location of a chart with a prechart. */
constexpr const char* LPMIN = "lpmin";
/** Name of the violation location. */
constexpr const char* ERR = "Err";
/** Action name of every observer edge. */
constexpr const char* SKIP = "SKIP";

/** One observer edge from procEdgeBegin to procEdgeEnd: not controllable,
 * action "SKIP", no select variables. The edge is closed also when labelling
 * it throws, so that its select scope does not stay open on the builder. */
class ObserverEdge
{
public:
    ObserverEdge(Translator& translator, const std::string& source, const std::string& target):
        translator(translator)
    {
        translator.procEdgeBegin(source.c_str(), target.c_str(), false, SKIP);
    }
    ~ObserverEdge() { translator.procEdgeEnd(nullptr, nullptr); }
    ObserverEdge(const ObserverEdge&) = delete;
    ObserverEdge& operator=(const ObserverEdge&) = delete;

    /** The edge being labelled; null when the builder refused it (a location
     * name that does not resolve, recorded as a document error), in which
     * case its labels are dropped. */
    edge_t* get() const { return translator.getCurrentEdge(); }

private:
    Translator& translator;
};

/** The location number of the first cut (in identifier order) with the same
 * regions as the cut; none when no cut has them. */
std::optional<int32_t> findCut(const std::map<cut_t, int32_t, CutIdLess>& cuts, const cut_t& cut)
{
    for (const auto& [known, number] : cuts)
        if (known.equals(cut))
            return number;
    return std::nullopt;
}

bool hasRegionNumbered(const std::vector<simregion_t>& regions, int32_t number)
{
    return std::any_of(regions.begin(), regions.end(), [&](const simregion_t& r) { return r.nr == number; });
}

bool hasMessageNumbered(const std::vector<simregion_t>& regions, int32_t number)
{
    return std::any_of(regions.begin(), regions.end(),
                       [&](const simregion_t& r) { return r.hasMessage() && r.message->nr == number; });
}

bool isPresent(const message_t* message)
{
    return message != nullptr && message->nr != -1;
}

/** The process number of an instance line. A line that names no numbered
 * process has no number. Entering 0 for it, the value src and dst are reset
 * to, would give a pair guard that holds while no message is under way. */
int32_t processNumberOf(const std::map<std::string, int32_t>& numbers, const QOVA::instanceLine_t* line)
{
    if (line == nullptr)
        throw std::logic_error(scenarios::text::UNRESOLVED_OBSERVER);
    auto found = numbers.find(line->uid.getName());
    if (found == numbers.end())
        throw std::logic_error(scenarios::text::UNRESOLVED_OBSERVER);
    return found->second;
}

/** True when a region of next has a message that the observer cannot tell
 * from the given one: the same label and the same pair of processes. Such a
 * message, observed at the cut, is the one that may follow, never one out of
 * turn; an edge for it as out of turn would let the observer choose between
 * going on and a violation or a reset. */
bool mayFollowAsSame(const std::map<std::string, int32_t>& numbers, const message_t& message,
                     const std::vector<simregion_t>& next)
{
    const std::string label = message.label.toString();
    const int32_t source = processNumberOf(numbers, message.src);
    const int32_t target = processNumberOf(numbers, message.dst);
    return std::any_of(next.begin(), next.end(), [&](const simregion_t& r) {
        return r.hasMessage() && r.message->label.toString() == label &&
               processNumberOf(numbers, r.message->src) == source && processNumberOf(numbers, r.message->dst) == target;
    });
}

}  // namespace

// ---- cut locations ----------------------------------------------------------

void Translator::addCutLocations()
{
    lminNumber = 0;
    lmaxNumber = 0;
    const std::string initial = initialLocationName();
    procState(initial.c_str(), false, false);
    procStateInit(initial.c_str());

    cut_t cut(0);
    cutLocations.insert_or_assign(cut, 0);
    exploreCut(cut);

    {
        ObserverEdge closing(*this, LMAX, initial);
    }
    procStateCommit(LMAX);
}

void Translator::exploreCut(cut_t& cut)
{
    if (cut.simregions.size() == regions.size())
        return;
    const std::vector<simregion_t> next = nextRegions(cut);

    const std::optional<int32_t> source = findCut(cutLocations, cut);
    if (!source || *source == -1)
        throw std::logic_error(scenarios::text::SOURCE_NOT_FOUND);
    const std::string sourceName = locationName(*source);

    for (const simregion_t& p : next) {
        cut.add(p);
        std::string targetName;
        if (const std::optional<int32_t> known = findCut(cutLocations, cut)) {
            targetName = locationName(*known);
        } else {
            commitBeforeLocalRegion(p, *source, next);
            const bool final = cut.simregions.size() == regions.size();
            bool prechartEnd = false;
            if (!final && cut.isInPrechart()) {
                // The prechart ends here when what may follow lies outside it.
                const std::vector<simregion_t> after = nextRegions(cut);
                prechartEnd = !after.empty() && !after.front().isInPrechart();
            }
            int32_t number = -1;
            targetName = newLocationName(prechartEnd, final, number);
            procState(targetName.c_str(), false, false);
            cut.id = static_cast<int32_t>(cutLocations.size());
            cutLocations.emplace(cut, number);
            exploreCut(cut);
        }
        {
            ObserverEdge edge(*this, sourceName, targetName);
            setRegionLabels(p);
        }
        cut.erase(p);
    }
}

// ---- labels -----------------------------------------------------------------

expression_t Translator::makePairGuard(const message_t& message)
{
    const int32_t source = processNumberOf(processNumbers, message.src);
    const int32_t target = processNumberOf(processNumbers, message.dst);
    expression_t guard = makeConstant(1);
    guard = addEquality(guard, srcName, source);
    return addEquality(guard, dstName, target);
}

void Translator::setRegionLabels(const simregion_t& region)
{
    edge_t* edge = getCurrentEdge();
    if (edge == nullptr)
        return;
    if (region.hasCondition())
        edge->guard = region.condition->label;
    if (region.hasUpdate())
        edge->assign = region.update->label;
    if (region.hasMessage()) {
        const message_t& message = *region.message;
        edge->guard = rebind(addToGuard(edge->guard, makePairGuard(message)));
        edge->sync = rebind(message.label);
        edge->assign = rebind(addToUpdate(edge->assign, resetSrcDst()));
    }
}

void Translator::setMessageLabels(const message_t* message, bool pair, bool reset)
{
    edge_t* edge = getCurrentEdge();
    if (!isPresent(message) || edge == nullptr)
        return;
    if (pair) {
        edge->guard = makePairGuard(*message);
        if (reset)
            edge->assign = resetSrcDst();
    }
    edge->sync = message->label;
}

// ---- ignore loops -----------------------------------------------------------

bool Translator::isNewMessagePair(const message_t& message, const std::vector<const message_t*>& list)
{
    const int32_t source = processNumberOf(processNumbers, message.src);
    const int32_t target = processNumberOf(processNumbers, message.dst);
    return std::none_of(list.begin(), list.end(), [&](const message_t* other) {
        return processNumberOf(processNumbers, other->src) == source &&
               processNumberOf(processNumbers, other->dst) == target;
    });
}

void Translator::addIgnoreLoops()
{
    const std::deque<expression_t> syncs = collectSyncs();
    template_t& observer = openTemplate("addIgnoreLoops");
    for (const expression_t& sync : syncs) {
        const expression_t channel = sync.get(0);
        if (!isObservedChannel(channel))
            continue;
        const std::string channelText = channel.toString();

        // The first chart message on this channel: the loops let every other
        // process pair pass, that one is the chart's to observe.
        std::vector<const message_t*> taken;
        for (const message_t& message : chart().messages) {
            if (message.label.empty())
                continue;
            const expression_t label = instantiatedCopy(message.label.get(0), *chartInstance);
            if (label.toString() == channelText && isNewMessagePair(message, taken)) {
                taken.push_back(&message);
                break;
            }
        }

        for (const location_t& location : observer.locations) {
            if (location.uid.getType().is(QOVA::COMMITTED))
                continue;
            const std::string name = location.uid.getName();
            ObserverEdge loop(*this, name, name);
            edge_t* edge = loop.get();
            if (edge == nullptr)
                continue;
            edge->sync = expression_t::createSync(channel, 0);
            if (!taken.empty()) {
                const expression_t others = expression_t::createUnary(QOVA::NOT, makePairGuard(*taken.front()));
                edge->guard = addToGuard(edge->guard, others);
                edge->assign = resetSrcDst();
            }
        }
    }
}

// ---- ways back to the initial location --------------------------------------

void Translator::addColdExits()
{
    const std::string initial = initialLocationName();
    for (const auto& [cut, number] : cutLocations) {
        const std::vector<simregion_t> next = nextRegions(cut);
        for (const simregion_t& p : next) {
            if (!p.hasCondition() || p.condition->isHot)
                continue;
            negatedGuards.clear();
            negateGuard(p.condition->label, true);
            const std::vector<expression_t> alternatives = negatedGuards;
            const std::string from = locationName(number);
            for (const expression_t& alternative : alternatives) {
                ObserverEdge exit(*this, from, initial);
                edge_t* edge = exit.get();
                if (edge == nullptr)
                    continue;
                if (!p.hasMessage()) {
                    edge->guard = rebind(alternative);
                } else {
                    edge->guard = rebind(addToGuard(alternative, makePairGuard(*p.message)));
                    edge->assign = resetSrcDst();
                    edge->sync = p.message->label;
                }
            }
        }
    }
}

void Translator::addPrechartResets()
{
    for (const auto& [cut, number] : cutLocations) {
        // At the empty cut of an invariant chart every chart message already
        // has its own loop (addInvariantLoops).
        if (cut.simregions.empty() && chart().isInvariant())
            continue;
        const std::vector<simregion_t> next = nextRegions(cut);
        if (next.empty() || !cut.isInPrechart(next.front()))
            continue;
        // The ignore loops let no chart message's own pair pass, so every
        // message that may not follow the cut needs an edge here, also at
        // the empty cut: there a message out of turn starts nothing and the
        // edge is a loop on "lpmin". Without it the sender of such a message
        // would wait for ever in its committed send, cutting the run short.
        const std::string from = locationName(number);
        for (const message_t& message : chart().messages) {
            if (hasMessageNumbered(next, message.nr) || mayFollowAsSame(processNumbers, message, next))
                continue;
            ObserverEdge reset(*this, from, LPMIN);
            setMessageLabels(&message, true, true);
        }
    }
}

void Translator::addInvariantLoops()
{
    for (const simregion_t& p : regions) {
        if (!p.hasMessage())
            continue;
        const expression_t& label = p.message->label;
        if (hasEdge(LPMIN, LPMIN, label))
            continue;
        // Unguarded loops on the message's channel as this chart instance
        // names it give way to the loop on the chart's own label. They go
        // first: a new edge carries the guard 1 itself, so removing after
        // adding would take the new loop out again whenever the label names
        // no chart parameter, and at "lpmin" the chart's messages (but the
        // one that starts the prechart) would find no observer edge to pass.
        removeEdges(LPMIN, LPMIN, instantiatedCopy(label, *chartInstance));
        ObserverEdge loop(*this, LPMIN, LPMIN);
        setMessageLabels(p.message, false, true);
    }
}

void Translator::removeEdges(const std::string& source, const std::string& target, const expression_t& sync)
{
    const symbol_t from = resolveOrThrow(source);
    const symbol_t to = resolveOrThrow(target);
    template_t& templ = openTemplate("removeEdges");
    auto matches = [&](const edge_t& edge) {
        return edge.src != nullptr && edge.src->uid == from && edge.dst != nullptr && edge.dst->uid == to &&
               edge.sync.equal(sync) && edge.guard.getKind() == QOVA::CONSTANT && edge.guard.getValue() == 1;
    };
    if (std::none_of(templ.edges.begin(), templ.edges.end(), matches))
        return;
    // The sequence never moves an element, so the kept edges move to a new
    // one; nothing points at an edge of the template being built once its
    // edge is closed.
    assert(!isEdgeOpen() && "edges are removed between edges only");
    QOVA::StableSequence<edge_t> kept;
    for (edge_t& edge : templ.edges)
        if (!matches(edge))
            kept.push_back(std::move(edge));
    templ.edges.swap(kept);
}

// ---- violations ---------------------------------------------------------------

void Translator::addErrorLocation()
{
    procState(ERR, false, false);
    errNumber = static_cast<int32_t>(openTemplate("addErrorLocation").locations.size()) - 1;
    procStateCommit(ERR);

    for (const auto& [cut, number] : cutLocations) {
        const std::vector<simregion_t> next = nextRegions(cut);
        if (number == lmaxNumber || (!next.empty() && cut.isInPrechart(next.front())))
            continue;
        const std::string from = locationName(number);

        // A message that may not follow the cut, earlier or later in the chart.
        for (const simregion_t& q : regions) {
            if (!q.hasMessage() || hasRegionNumbered(next, q.nr) || mayFollowAsSame(processNumbers, *q.message, next))
                continue;
            ObserverEdge error(*this, from, ERR);
            setMessageLabels(q.message, true, false);
        }

        // A hot condition that fails where it may follow.
        for (const simregion_t& r : next) {
            if (!r.hasCondition() || !r.condition->isHot)
                continue;
            negatedGuards.clear();
            negateGuard(r.condition->label, true);
            const std::vector<expression_t> alternatives = negatedGuards;
            for (const expression_t& alternative : alternatives) {
                ObserverEdge error(*this, from, ERR);
                edge_t* edge = error.get();
                if (edge == nullptr)
                    continue;
                if (!r.hasMessage()) {
                    edge->guard = rebind(alternative);
                } else {
                    edge->guard = rebind(addToGuard(alternative, makePairGuard(*r.message)));
                    edge->sync = r.message->label;
                }
            }
        }
    }
}
