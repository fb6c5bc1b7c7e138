// Placeholder definitions until the value horizon lands.
#include "simulation/horizon.h"

#include "base/errors.h"

HorizonResult::HorizonResult(const HorizonResult&) { throw Bug("Value horizon not built"); }
HorizonResult::HorizonResult(HorizonResult&&) noexcept {}
HorizonResult& HorizonResult::operator=(const HorizonResult&) { throw Bug("Value horizon not built"); }
HorizonResult& HorizonResult::operator=(HorizonResult&&) noexcept { return *this; }
HorizonResult concreteHorizon(System&, const std::shared_ptr<StrategyInterface>&, const StatisticalParameters&,
                              const ConcreteState&, double)
{
    throw Bug("Value horizon not built");
}
void recordClockValues(HorizonResult&, const ConcreteState&, double) { throw Bug("Value horizon not built"); }
void recordDiscreteValues(HorizonResult&, const ConcreteState&) { throw Bug("Value horizon not built"); }
