#include "pipeline/stages/extrapolation_filter.h"

void ExtrapolationFilter::extrapolate(SymbolicState&, dbm::fed_t&) {}
bool ExtrapolationFilter::put(Successor* item) { return next->put(item); }
void ExtrapolationFilter::prepare() {}
void ExtrapolationFilter::setProperty(const char*, void*) {}

void LocalExtrapolationFilter::prepare() {}
void LocalExtrapolationFilter::setProperty(const char*, void*) {}
bool LocalExtrapolationFilter::put(Successor* item) { return next->put(item); }
void LocalExtrapolationFilter::extrapolate(SymbolicState&, dbm::fed_t&) {}
void LocalExtrapolationFilter::visitLocation(Location&) {}

void LULocalExtrapolationFilter::prepare() {}
void LULocalExtrapolationFilter::setProperty(const char*, void*) {}
bool LULocalExtrapolationFilter::put(Successor* item) { return next->put(item); }
void LULocalExtrapolationFilter::extrapolate(SymbolicState&, dbm::fed_t&) {}
void LULocalExtrapolationFilter::visitLocation(Location&) {}
