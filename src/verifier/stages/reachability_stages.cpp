#include "verifier/stages/reachability_stages.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/liveness/liveness_transition_filter.h"

#include <cassert>

// ---- QueryFilter ---------------------------------------------------------------------------

void QueryFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::EXPRESSION)
        goal = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
}

bool QueryFilter::put(Successor* item)
{
    if (item == nullptr || item->state == nullptr)
        throw Bug("The query stage needs a successor");
    SymbolicState* state = item->state;
    if (!goal) {
        state->release();
        throw Bug(reach_text::NO_GOAL);
    }
    int32_t holds;
    try {
        SymbolicEvalContext context(state);
        holds = goal->evaluate(context);
    } catch (...) {
        state->release();
        throw;
    }
    if (holds == 0) {
        state->release();
        return false;
    }
    assert(next != nullptr && "QueryFilter used before it was connected");
    return next->put(item);
}

// ---- factories -----------------------------------------------------------------------------

pipeline::Connectable* makeQueryFilter(FilterConfiguration&)
{
    return new QueryFilter();
}

pipeline::Connectable* makeCanonizeZoneFilter(FilterConfiguration&)
{
    return new CanonizeZoneFilter();
}

pipeline::Connectable* makeCopyFilter(FilterConfiguration&)
{
    return makeLazyCopyFilter();
}
