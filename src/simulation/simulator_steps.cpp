// Placeholder definitions until the simulator steps land.
#include "simulation/simulator_steps.h"

#include "base/errors.h"

EnabledIntervals concreteSuccessor(System&, const std::shared_ptr<StrategyInterface>&, const StatisticalParameters&,
                                   ConcreteState&, Transition, double, double)
{
    throw Bug("Simulator steps not built");
}
RandomStep concreteRandomStep(System&, const std::shared_ptr<StrategyInterface>&, const StatisticalParameters&,
                              const ConcreteState&, int32_t, double)
{
    throw Bug("Simulator steps not built");
}
RandomStep uniformRandomStep(System&, const std::shared_ptr<StrategyInterface>&, const StatisticalParameters&,
                             const ConcreteState&, double)
{
    throw Bug("Simulator steps not built");
}
RandomStep stochasticRandomStep(System&, const std::shared_ptr<StrategyInterface>&, const StatisticalParameters&,
                                const ConcreteState&, double)
{
    throw Bug("Simulator steps not built");
}
