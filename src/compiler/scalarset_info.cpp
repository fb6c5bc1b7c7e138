#include "compiler/scalarset_info.h"

#include <cassert>

void ScalarsetInfo::beginScope(const QOVA::type_t&) { ++openScopes; }

void ScalarsetInfo::pushValue(uint64_t) {}

void ScalarsetInfo::popValue() {}

void ScalarsetInfo::endScope()
{
    assert(openScopes > 0 && "endScope without beginScope");
    --openScopes;
}

void ScalarsetInfo::addVariable(const QOVA::type_t&, Variable*) {}

void ScalarsetInfo::addProcess(int32_t) {}

void ScalarsetInfo::addClock(uint32_t) {}
