#include "verifier/liveness/liveness_delay.h"

#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/stages/successor_filter.h"

#include <cassert>

namespace {

void delay(SymbolicState& s, StrategyInterface* strategy)
{
    if (strategy != nullptr)
        strategy->delay(s);
    else
        s.delay();
}

/** Evaluates the expression on the state (narrowing its zone); whether something is left. */
bool holds(Expression& e, SymbolicState* s)
{
    SymbolicEvalContext context(s);
    return e.evaluate(context) != 0 && !s->zone.isEmpty();
}

bool invariantsHold(SymbolicState* s)
{
    SymbolicEvalContext context(s);
    return s->getSystem()->checkInvariants(context) && !s->zone.isEmpty();
}

std::shared_ptr<Expression> sharedExpression(void* value)
{
    assert(value != nullptr && "verifier:EXPRESSION without an expression");
    return static_cast<Expression*>(value)->shared_from_this(); // std::bad_weak_ptr when not shared
}

} // namespace

// ---------------------------------------------------------------- ConvexDelayFilter

void ConvexDelayFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::EXPRESSION)
        phi = sharedExpression(value);
    else if (key == pipeline::key::STRATEGY)
        pipeline::stages::setCheckedStrategy(strategy, value);
}

bool ConvexDelayFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && "ConvexDelayFilter expects a successor with a state");
    assert(phi && "ConvexDelayFilter used without an expression");
    return pipeline::stages::putWithFreed(
        item, strategy,
        [this](SymbolicState& s, StrategyInterface* ruling) {
            bool keep = holds(*phi, &s);
            if (keep && !s.forbidsDelay()) {
                delay(s, ruling);
                holds(*phi, &s);
            }
            return keep && invariantsHold(&s);
        },
        *next);
}

// ---------------------------------------------------------------- RestrictedDelayFilter

void RestrictedDelayFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::EXPRESSION) {
        phi = sharedExpression(value);
        notPhi = phi->negate();
    } else if (key == pipeline::key::STRATEGY) {
        pipeline::stages::setCheckedStrategy(strategy, value);
    }
}

bool RestrictedDelayFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && "RestrictedDelayFilter expects a successor with a state");
    assert(phi && notPhi && "RestrictedDelayFilter used without an expression");
    return pipeline::stages::putWithFreed(
        item, strategy,
        [this](SymbolicState& state, StrategyInterface* ruling) {
            SymbolicState* s = &state;
            bool keep = holds(*phi, s);
            if (keep && !s->forbidsDelay()) {
                // Each member of the zone is delayed on its own: what time reaches from it is
                // cut after the first points where phi fails. A strategy's delay may split what
                // one member reaches into several members (waiting, then the zone of a move);
                // cutting each of those alone would keep the points after a part where phi
                // fails.
                const dbm::fed_t start = s->zone;
                dbm::fed_t kept(start.getDimension());
                for (const dbm::dbm_t& from : start) {
                    s->zone = dbm::fed_t(from);
                    delay(*s, ruling);
                    const dbm::fed_t delayed = s->zone;
                    if (!holds(*phi, s))
                        continue;
                    dbm::fed_t inside = s->zone;
                    s->zone = delayed;
                    if (holds(*notPhi, s)) {
                        s->zone.up();
                        inside -= s->zone;
                    }
                    kept |= inside;
                }
                s->zone = kept;
                keep = !kept.isEmpty();
            }
            return keep && invariantsHold(s);
        },
        *next);
}
