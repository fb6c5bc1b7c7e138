#include "smc/registration.h"

#include "smc/proba_checker.h"
#include "verifier/filter_configuration.h"

namespace smc {

void registerEngines(FilterConfiguration& registry)
{
    registry.setFactory(engine_name::PROBA_CHECKER, &makeProbaChecker);
}

void registerStatisticalEngines()
{
    FilterConfiguration::addRegistrar(&registerEngines);
}

} // namespace smc
