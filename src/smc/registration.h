#pragma once
// Registration of the statistical engines with the model checker's stage
// registry. The verifier cannot depend on this library, so the engines reach it
// through an extra registrar of FilterConfiguration: every registry made after
// registerStatisticalEngines (also the fresh one each check starts from) finds
// them under their engine names ("proba-checker", ...). The server calls it at
// start-up; tests call it before they check statistical queries.

class FilterConfiguration;

namespace smc {

/** Adds the registrar of the statistical engines to the process-wide list; calling it again
 * changes nothing. Registries made before the first call do not have the engines. */
void registerStatisticalEngines();

/** Registers the factory of every statistical engine of this library in the registry. */
void registerEngines(FilterConfiguration& registry);

} // namespace smc
