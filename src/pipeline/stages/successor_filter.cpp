#include "pipeline/stages/successor_filter.h"

void SuccessorFilter::setProperty(const char*, void*) {}
bool SuccessorFilter::put(Successor* item) { return item == nullptr || next->put(item); }
bool SuccessorFilter::applyTransition(Successor* item) { return next->put(item); }
bool SuccessorFilter::putGuarded(Successor* item) { return applyTransition(item); }
bool BlockingSuccessorFilter::put(Successor* item) { return SuccessorFilter::put(item); }
bool FilterSuccessorByTransition::put(Successor* item) { return item != nullptr && next->put(item); }
void pipeline::stages::setCheckedStrategy(StrategyInterface*& slot, void* value)
{
    slot = static_cast<StrategyInterface*>(value);
}
