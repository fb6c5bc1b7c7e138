/*
 * Binds the statistical engine names to their factory functions, through a registrar callback that
 * fills whichever registry it is handed.
 */
#include "smc/registration.h"

#include "smc/proba_checker.h"
#include "smc/proba_compare_checker.h"
#include "smc/proba_e_checker.h"
#include "smc/proba_simulator.h"
#include "smc/rand_simulator.h"
#include "smc/proba_mitl.h"
#include "verifier/filter_configuration.h"

namespace smc {

void registerEngines(FilterConfiguration& registry)
{
    // Factories are passed by address, so no engine is constructed here.
    registry.setFactory(engine_name::PROBA_CHECKER, &makeProbaChecker);
    registry.setFactory(engine_name::PROBA_E_CHECKER, &makeProbaEChecker);
    registry.setFactory(engine_name::PROBA_SIMULATOR, &makeProbaSimulator);
    registry.setFactory(engine_name::PROBA_COMPARE_CHECKER, &makeProbaCompareChecker);
    registry.setFactory(engine_name::RAND_SIMULATOR, &makeRandSimulator);
    registry.setFactory(engine_name::PROBA_MITL, &makeProbaMitl);
}

void registerStatisticalEngines()
{
    // A free function's address stays valid for the whole process and is the same on each call.
    FilterConfiguration::addRegistrar(&registerEngines);
}

} // namespace smc
