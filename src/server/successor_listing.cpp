// The initial symbolic state and the listing of symbolic successors for the
// client's simulator.
//
// Listing pipeline (stages of the checker's registry between two of our own):
//   transition-filter -> copy-filter -> SourceFilter -> successor-filter
//     -> delay-filter -> PrintTransitionSink
// SourceFilter splits every successor item into its zones, one at a time, and
// lends the successor stage a record state in which that stage leaves the part of
// the source the transition leaves from. PrintTransitionSink pairs every target
// zone with that source part, so a transition whose result has several zones is
// listed once per zone, each beside the source zone it came from.
#include "server/successor_listing.h"

#include "server/engine_session.h"

#include "base/errors.h"
#include "dbm/fed.h"
#include "model/errors.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/stages/deadlock.h"

namespace
{
using listing = std::vector<successor_record>;

pooled_symbolic_state with_zone(const SymbolicState& discrete, const dbm::dbm_t& zone)
{
    pooled_symbolic_state s(discrete.cloneDiscrete());
    s->zone.assignZone(zone);
    return s;
}
}  // namespace

SourceFilter::SourceFilter(listing& output, System& system): output(output), record_state(system.newSymbolicState())
{}

bool SourceFilter::put(Successor* item)
{
    if (item == nullptr)
        return next->put(item);
    const pooled_symbolic_state incoming(item->state);
    bool accepted = false;
    for (const dbm::dbm_t& zone : incoming->zone) {
        item->state = with_zone(*incoming, zone).release();
        record_state->zone.setEmpty();
        if (next->put(item)) {
            accepted = true;
        } else if (!record_state->zone.isEmpty()) {
            // Enabled from this part of the source, but it leads nowhere.
            output.push_back({pooled_symbolic_state(record_state->copy()), item->transition, nullptr});
        }
    }
    return accepted;
}

bool PrintTransitionSink::put(Successor* item)
{
    pooled_symbolic_state target(item->state);
    const SymbolicState& src = *source.record();
    // Every target zone came from the one source part in the record state.
    if (target->zone.size() == 1) {
        output.push_back({pooled_symbolic_state(src.copy()), item->transition, std::move(target)});
        return true;
    }
    for (const dbm::dbm_t& zone : target->zone)
        output.push_back({pooled_symbolic_state(src.copy()), item->transition, with_zone(*target, zone)});
    return true;
}

namespace
{
template <typename T>
T* stage_as(FilterConfiguration& configuration, const char* name, pipeline::ChildList& children)
{
    pipeline::Connectable* made = configuration.get(name);
    if (made == nullptr)
        return nullptr;
    auto* typed = dynamic_cast<T*>(made);
    if (typed == nullptr) {
        delete made;
        return nullptr;
    }
    children.add(made);
    return typed;
}
}  // namespace

pooled_symbolic_state engine_session::get_initial_state()
{
    System* system = get_model_checker()->getSystem();
    try {
        return pooled_symbolic_state(system->initialSymbolicState());
    } catch (const InitialStateUndefinedException& e) {
        throw to_error(e);
    } catch (const CannotEvaluateExpression& e) {
        throw to_error(e.getPosition(), session_text::initial_state_invalid_invariant, e.getContext());
    }
}

std::vector<successor_record> engine_session::get_successors(SymbolicState& state, StrategyInterface* zone_strategy)
{
    ModelChecker* mc = get_model_checker();
    System* system = mc->getSystem();
    FilterConfiguration& configuration = mc->getFilterConfiguration();

    listing result;
    pipeline::ChildList children;
    using SuccessorStage = pipeline::Filter<Successor, Successor>;
    auto* transitions = stage_as<pipeline::Filter<SymbolicState, Successor>>(configuration, "transition-filter", children);
    if (transitions == nullptr)
        throw Bug("The successor listing needs the stage transition-filter");
    auto* successors = stage_as<SuccessorStage>(configuration, "successor-filter", children);
    auto* copies = stage_as<SuccessorStage>(configuration, "copy-filter", children);
    auto* source = new SourceFilter(result, *system);
    children.add(source);
    auto* sink = new PrintTransitionSink(result, *source);
    children.add(sink);
    auto* delays = stage_as<SuccessorStage>(configuration, "delay-filter", children);

    // transition-filter, copy-filter, SourceFilter, successor-filter, delay-filter, sink
    auto link = [&](auto* from, pipeline::Sink<Successor>* to) { from->connect(to); };
    pipeline::Sink<Successor>* after_transitions = copies != nullptr ? static_cast<pipeline::Sink<Successor>*>(copies)
                                                                     : source;
    link(transitions, after_transitions);
    if (copies != nullptr)
        link(copies, source);
    pipeline::Sink<Successor>* tail = delays != nullptr ? static_cast<pipeline::Sink<Successor>*>(delays) : sink;
    if (successors != nullptr) {
        link(source, successors);
        link(successors, tail);
    } else {
        link(source, tail);
    }
    if (delays != nullptr)
        link(delays, sink);

    children.setProperty(pipeline::key::RECORD_SOURCE, source->record());
    children.setProperty(pipeline::key::STRATEGY, zone_strategy);
    children.setProperty(pipeline::key::SYSTEM, system);
    children.prepare();

    try {
        if (!state.forbidsDelay())
            state.delay();
        {
            SymbolicEvalContext context(&state);
            int32_t failing = -1;
            if (!system->checkInvariants(context, &failing)) {
                QOVA::position_t where;
                std::string text;
                if (failing >= 0) {
                    if (Location* location = state.getLocation(static_cast<size_t>(failing))) {
                        where = location->invariantSource.getPosition();
                        text = location->invariantSource.toString();
                    }
                }
                throw CannotEvaluateExpression(session_text::invalid_invariant, where, text, -1);
            }
        }
        transitions->put(state.clone());
        if (!system->usesCSP) {
            DeadlockPredicate deadlock(configuration, *system);
            pooled_symbolic_state probe(state.clone());
            SymbolicEvalContext context(probe.get());
            if (deadlock.evaluate(context) != 0)
                result.push_back({pooled_symbolic_state(state.clone()), Transition::empty(), nullptr});
        }
    } catch (const CannotEvaluateExpression&) {
        children.finish();
        throw;
    }
    children.finish();
    return result;
}
