#include "pipeline/stages/delay_filter.h"

void DelayFilter::setProperty(const char*, void*) {}
bool DelayFilter::put(Successor* item) { return next->put(item); }
