#include "pipeline/stages/transition_filter.h"

#include "pipeline/keys.h"

void TransitionFilter::prepare() {}
void TransitionFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM)
        system = static_cast<System*>(value);
}
bool TransitionFilter::put(SymbolicState* state) { return emitEndOfBatch(state); }
bool TransitionFilter::acceptSync(int32_t) { return true; }
bool TransitionFilter::emit(SymbolicState* state)
{
    Successor s(state, Transition(buffer.data()));
    return next->put(&s);
}
bool TransitionFilter::emitEndOfBatch(SymbolicState* state)
{
    Successor s(state, Transition::empty());
    return next->put(&s);
}
void TransitionFilter::throwOverflow(SymbolicState*, int32_t) const { throw 0; }
void TransitionFilter::throwBadSync(const Edge&, int32_t) { throw 0; }
void TransitionFilter::buildTables(bool) {}
void CSPTransitionFilter::prepare() {}
bool CSPTransitionFilter::put(SymbolicState* state) { return emitEndOfBatch(state); }
bool CSPTransitionFilter::isShared(int32_t) const noexcept { return false; }
