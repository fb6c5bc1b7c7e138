#pragma once
// Test helpers of the successor stages (test header only):
//
// - loadModel: a model text compiled into a System ready for the stages (edge
//   lists built, construct functions run);
// - CloneEachTransition: the copy stage of the searches in its simplest form
//   (a clone of the source per transition, the marker ends the batch with null);
// - Collector: a terminal sink that keeps every successor it receives;
// - Pipeline: transition -> copy -> successor -> delay [-> extrapolation] -> collector;
// - referenceSuccessors: an independent brute-force successor function. It
//   enumerates every combination of enabled edges straight from the processes'
//   edge lists (internal moves, binary pairs, broadcast sender with one enabled
//   receiving edge of every process that has one), applies the committed rule,
//   then computes the zone in textbook order with the zone library's
//   operations: clock guards, target locations, updates (sender first),
//   invariants, delay (zone up) unless a target location is committed or
//   urgent or an urgent synchronisation is enabled (decided here by its own
//   enumeration), invariants again.
// - sameSuccessors: compares the two sets (transition, locations, integers, zone).
//
// The reference knows nothing of priorities or of clock guards on broadcast
// receivers: models for it keep receivers of broadcast channels free of clock
// guards.

#include "compiler/model_test_util.h"
#include "dbm/fed.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/stages/delay_filter.h"
#include "pipeline/stages/extrapolation_filter.h"
#include "pipeline/stages/successor_filter.h"
#include "pipeline/stages/transition_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace model_testing {

/** Compiles the model text and prepares the System as a checker does before a search. */
inline std::unique_ptr<model_testing::Model> loadModel(const std::string& text)
{
    auto model = model_testing::compile(text);
    if (model && model->system)
        model->system->initialise();
    return model;
}

/** The process of that name and the location of that name in it. */
inline Location* locationOf(System& system, const std::string& process, const std::string& location)
{
    Process* p = system.getProcess(process);
    EXPECT_NE(p, nullptr) << process;
    if (p == nullptr)
        return nullptr;
    for (Location* l : p->locations)
        if (l != nullptr && l->name == location)
            return l;
    ADD_FAILURE() << process << "." << location;
    return nullptr;
}

/** The clock index of a global clock. */
inline uint32_t clockIndex(System& system, const std::string& name)
{
    const auto& v = system.findVariable(name);
    EXPECT_TRUE(v) << name;
    return v ? static_cast<uint32_t>(v->getValue(defaultEvaluationContext(), 0)) : 0;
}

/** The zone as readable constraints (the time clock left out). */
inline std::string zoneText(const SymbolicState& state)
{
    std::ostringstream out;
    state.printZone(out);
    return out.str();
}

/** A state of the System at the given locations (one per process, by name), integers at
 * their initial values, zone: every clock equal and within [low, high]. */
inline SymbolicState* stateAt(System& system, const std::vector<std::string>& locations, int32_t low, int32_t high)
{
    SymbolicState* s = system.initialSymbolicState();
    for (size_t p = 0; p < locations.size(); ++p)
        s->setLocation(p, locationOf(system, system.processes[p]->name, locations[p]));
    s->zone.up();
    for (uint32_t c = 1; c < s->zone.getDimension(); ++c) {
        s->zone.constrain(0, c, dbm::boundLe(-low));
        s->zone.constrain(c, 0, dbm::boundLe(high));
    }
    return s;
}

/** "P.a->P.b" per edge, joined by " + " (for readable expectations). */
inline std::string edgeText(const Edge* e)
{
    return e->process->name + "." + e->source->name + "->" + e->target->name;
}
inline std::string transitionText(const std::vector<Edge*>& edges)
{
    std::string text;
    for (const Edge* e : edges)
        text += (text.empty() ? "" : " + ") + edgeText(e);
    return text.empty() ? "<end>" : text;
}

/** The edges of a transition as a vector. */
inline std::vector<Edge*> edgesOf(Transition t)
{
    return std::vector<Edge*>(t.begin(), t.end());
}

/** The copy stage in its simplest form: a clone per transition; the marker
 * releases the source and is answered with a null item. */
class CloneEachTransition : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    bool put(Successor* item) override
    {
        if (item == nullptr)
            return next->put(nullptr);
        if (item->isEndOfBatch()) {
            item->state->release();
            return next->put(nullptr);
        }
        Successor copy(item->state->clone(), item->transition, item->constraint);
        return next->put(&copy);
    }
};

/** Terminal sink: keeps the states (owned) and the transitions it receives. */
class Collector : public pipeline::Sink<Successor>
{
public:
    struct Item
    {
        std::vector<Edge*> edges;
        SymbolicState* state;
        bool endOfBatch;
    };
    ~Collector() override { clear(); }
    bool put(Successor* item) override
    {
        if (item == nullptr) {
            ++nulls;
            return answer;
        }
        ++received;
        if (!keep) {
            if (owns)
                item->state->release();
            return answer;
        }
        items.push_back({edgesOf(item->transition), item->state, item->isEndOfBatch()});
        return answer;
    }
    /** Releases the kept states when the collector owns them (a marker hands its state over
     * too; a collector right behind a transition stage is only lent the others, so it owns
     * nothing and leaves the marker's state to its test). */
    void clear()
    {
        for (Item& item : items)
            if (item.state != nullptr && owns)
                item.state->release();
        items.clear();
        nulls = 0;
    }
    std::vector<Item> items;
    int nulls = 0;
    bool answer = true;
    bool owns = true; ///< whether the collected states belong to the collector
    bool keep = true; ///< false: count and release at once (allocates nothing)
    size_t received = 0; ///< non-null items seen
};

/** transition -> copy -> successor -> delay [-> extrapolation] -> collector. */
struct Pipeline
{
    enum class Extrapolation { none, global, local, lu };

    explicit Pipeline(System& system, Extrapolation kind = Extrapolation::none)
    {
        if (kind == Extrapolation::global)
            extrapolation = std::make_unique<ExtrapolationFilter>();
        else if (kind == Extrapolation::local)
            extrapolation = std::make_unique<LocalExtrapolationFilter>();
        else if (kind == Extrapolation::lu)
            extrapolation = std::make_unique<LULocalExtrapolationFilter>();
        std::vector<pipeline::Connectable*> stages = {&transitions, &copies, &successors, &delay};
        if (extrapolation)
            stages.push_back(dynamic_cast<pipeline::Connectable*>(extrapolation.get()));
        for (pipeline::Connectable* stage : stages)
            stage->setProperty(pipeline::key::SYSTEM, &system);
        transitions.connect(&copies);
        copies.connect(&successors);
        successors.connect(&delay);
        if (extrapolation) {
            auto* filter = dynamic_cast<pipeline::AbstractFilter<Successor, Successor>*>(extrapolation.get());
            delay.connect(filter);
            filter->connect(&collector);
        } else {
            delay.connect(&collector);
        }
        for (pipeline::Connectable* stage : stages)
            stage->prepare();
    }

    /** The successors of a copy of the state (the state itself is not changed). */
    void expand(const SymbolicState& state)
    {
        collector.clear();
        transitions.put(state.clone());
    }

    TransitionFilter transitions;
    CloneEachTransition copies;
    SuccessorFilter successors;
    DelayFilter delay;
    std::unique_ptr<Extrapolator> extrapolation;
    Collector collector;
};

// ---------------------------------------------------------------- the reference

/** One successor of the reference. */
struct ReferenceSuccessor
{
    std::vector<Edge*> edges; ///< sender (or the single edge) first, receivers in process order
    std::vector<Location*> locations;
    std::vector<int32_t> ints;
    dbm::fed_t zone;
};

namespace detail {

struct Enabled
{
    Edge* edge;
    int32_t sync;
};

/** Clock valuation of the reference's data-guard judgements: clock constraints hold. */
class EveryConstraintHolds final : public ContinuousState
{
public:
    bool tighten(const dbm::clock_constraint_t*, size_t) override { return true; }
    bool tightenDouble(int32_t, int32_t, bool, const QOVA::position_t*, double) override { return true; }
    bool satisfies(int32_t, int32_t, dbm::packed_bound_t) override { return true; }
    bool satisfiesDouble(int32_t, int32_t, bool, double) override { return true; }
    void setClock(int32_t, int32_t) override { ADD_FAILURE() << "clock written by a guard"; }
    void copyClock(int32_t, int32_t) override { ADD_FAILURE() << "clock written by a guard"; }
    void setClockDouble(int32_t, const QOVA::position_t*, double) override { ADD_FAILURE() << "clock written"; }
    double getClock(int32_t, const QOVA::position_t*) override { ADD_FAILURE() << "clock read"; return 0; }
};

/** The edges of every process whose source is its current location and whose data guard
 * holds (clock constraints ignored), with their synchronisation values. */
inline std::vector<std::vector<Enabled>> enabledEdges(System& system, SymbolicState& state)
{
    EveryConstraintHolds valuation;
    EvaluationContext context(&state, &valuation);
    std::vector<std::vector<Enabled>> enabled(system.processes.size());
    for (size_t p = 0; p < system.processes.size(); ++p) {
        const Location* here = state.getLocation(p);
        for (const auto& edge : system.processes[p]->edges) {
            if (edge->source != here || edge->guard->evaluate(context) == 0)
                continue;
            enabled[p].push_back({edge.get(), edge->sync ? edge->sync->evaluate(context) : 0});
        }
    }
    return enabled;
}

/** Whether an urgent synchronisation is possible on the discrete part of the state. */
inline bool urgentSyncEnabled(System& system, SymbolicState& state)
{
    const auto enabled = enabledEdges(system, state);
    for (size_t p = 0; p < enabled.size(); ++p)
        for (const Enabled& s : enabled[p]) {
            if (s.sync <= 0 || !system.channelById(s.sync).urgent)
                continue;
            if (system.channelById(s.sync).broadcast)
                return true;
            for (size_t q = 0; q < enabled.size(); ++q)
                if (q != p)
                    for (const Enabled& r : enabled[q])
                        if (r.sync == -s.sync)
                            return true;
        }
    return false;
}

/** Every edge combination allowed on the discrete part (committed rule included). */
inline std::vector<std::vector<Edge*>> combinations(System& system, SymbolicState& state)
{
    const auto enabled = enabledEdges(system, state);
    const size_t n = enabled.size();
    auto committed = [&](size_t p) { return state.getLocation(p)->committed; };
    bool anyCommitted = false;
    for (size_t p = 0; p < n; ++p)
        anyCommitted = anyCommitted || committed(p);

    std::vector<std::vector<Edge*>> result;
    for (size_t p = 0; p < n; ++p)
        for (const Enabled& e : enabled[p]) {
            if (e.sync == 0) {
                if (!anyCommitted || committed(p))
                    result.push_back({e.edge});
                continue;
            }
            if (e.sync < 0)
                continue;
            const bool broadcast = system.channelById(e.sync).broadcast;
            if (!broadcast) {
                for (size_t q = 0; q < n; ++q)
                    if (q != p)
                        for (const Enabled& r : enabled[q])
                            if (r.sync == -e.sync && (!anyCommitted || committed(p) || committed(q)))
                                result.push_back({e.edge, r.edge});
                continue;
            }
            // Broadcast: every process with enabled receivers takes exactly one of them.
            std::vector<std::vector<Edge*>> partial = {{e.edge}};
            bool involved = committed(p);
            for (size_t q = 0; q < n; ++q) {
                if (q == p)
                    continue;
                std::vector<Edge*> receivers;
                for (const Enabled& r : enabled[q])
                    if (r.sync == -e.sync)
                        receivers.push_back(r.edge);
                if (receivers.empty())
                    continue;
                involved = involved || committed(q);
                std::vector<std::vector<Edge*>> grown;
                for (const auto& prefix : partial)
                    for (Edge* r : receivers) {
                        grown.push_back(prefix);
                        grown.back().push_back(r);
                    }
                partial = std::move(grown);
            }
            if (!anyCommitted || involved)
                result.insert(result.end(), partial.begin(), partial.end());
        }
    return result;
}

/** The invariants of every current location; false when the zone becomes empty. */
inline bool applyInvariants(System& system, SymbolicState& state)
{
    SymbolicEvalContext context(&state);
    for (size_t p = 0; p < system.processes.size(); ++p) {
        const Location* l = state.getLocation(p);
        if (l->invariant && l->invariant->evaluate(context) == 0)
            return false;
        if (state.zone.isEmpty())
            return false;
    }
    return true;
}

} // namespace detail

/** Textbook delay: invariants, then (unless a current location is committed or urgent or an
 * urgent synchronisation is enabled) the zone's future, then the invariants again. False when
 * the zone becomes empty. */
inline bool referenceDelay(System& system, SymbolicState& s)
{
    if (!detail::applyInvariants(system, s))
        return false;
    bool urgent = false;
    for (size_t p = 0; p < system.processes.size(); ++p)
        urgent = urgent || s.getLocation(p)->committed || s.getLocation(p)->urgent;
    if (!urgent && !detail::urgentSyncEnabled(system, s))
        s.zone.up();
    return detail::applyInvariants(system, s);
}

/** The successors of the state by brute force (see the file comment). */
inline std::vector<ReferenceSuccessor> referenceSuccessors(System& system, const SymbolicState& source)
{
    std::vector<ReferenceSuccessor> result;
    SymbolicState* probe = source.clone();
    const auto all = detail::combinations(system, *probe);
    probe->release();
    for (const auto& edges : all) {
        SymbolicState* s = source.clone();
        bool alive = true;
        {
            SymbolicEvalContext context(s);
            for (Edge* e : edges)
                if (e->clockGuard && e->clockGuard->evaluate(context) == 0) {
                    alive = false;
                    break;
                }
            if (alive && !s->zone.isEmpty()) {
                for (Edge* e : edges)
                    s->setLocation(static_cast<size_t>(e->process->index), e->target);
                std::vector<Edge*> terminated = edges;
                terminated.push_back(nullptr);
                system.applyUpdates(context, Transition(terminated.data()));
            } else {
                alive = false;
            }
        }
        if (alive)
            alive = referenceDelay(system, *s);
        if (alive)
            result.push_back({edges, s->locations, s->intValues, s->zone});
        s->release();
    }
    return result;
}

namespace detail {
inline std::vector<Edge*> sorted(std::vector<Edge*> edges)
{
    std::sort(edges.begin(), edges.end());
    return edges;
}
inline std::string zoneText(const SymbolicState& like, const dbm::fed_t& zone)
{
    SymbolicState* s = like.clone();
    s->zone = zone;
    std::ostringstream out;
    s->printZone(out);
    s->release();
    return out.str();
}
} // namespace detail

/** The pipeline's successors equal the reference's: same transitions (as edge sets), and for
 * each the same locations, integers and zone. The order of emission is not compared. */
inline ::testing::AssertionResult sameSuccessors(const std::vector<Collector::Item>& got,
                                                 const std::vector<ReferenceSuccessor>& expected)
{
    std::vector<const Collector::Item*> pending;
    for (const auto& item : got)
        pending.push_back(&item);
    std::ostringstream problems;
    for (const ReferenceSuccessor& want : expected) {
        const auto key = detail::sorted(want.edges);
        auto it = std::find_if(pending.begin(), pending.end(),
                               [&](const Collector::Item* item) { return detail::sorted(item->edges) == key; });
        if (it == pending.end()) {
            problems << "missing: " << transitionText(want.edges) << "\n";
            continue;
        }
        const SymbolicState& state = *(*it)->state;
        if (state.locations != want.locations)
            problems << "locations differ after " << transitionText(want.edges) << "\n";
        if (state.intValues != want.ints)
            problems << "integers differ after " << transitionText(want.edges) << "\n";
        if (!(state.zone.isIncludedIn(want.zone) && want.zone.isIncludedIn(state.zone)))
            problems << "zone after " << transitionText(want.edges) << ": " << detail::zoneText(state, state.zone)
                     << " expected " << detail::zoneText(state, want.zone) << "\n";
        pending.erase(it);
    }
    for (const auto* item : pending)
        problems << "unexpected: " << transitionText(item->edges) << "\n";
    if (problems.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems.str();
}

} // namespace model_testing
