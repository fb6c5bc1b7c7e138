#include "verifier/filter_configuration.h"

#include "pipeline/stages/delay_filter.h"
#include "pipeline/stages/extrapolation_filter.h"
#include "pipeline/stages/successor_filter.h"
#include "pipeline/stages/transition_filter.h"
#include "pipeline/ordering/priority_filter.h"
#include "verifier/stages/expansion_filter.h"
#include "verifier/stages/reachability_stages.h"
#include "verifier/trace_store.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>
#include <utility>

namespace {
/** The extra registrars, in the order they were added. */
std::vector<FilterConfiguration::Registrar>& extraRegistrars()
{
    static std::vector<FilterConfiguration::Registrar> registrars;
    return registrars;
}
} // namespace

FilterConfiguration::FilterConfiguration()
{
    registerDefaultStages(*this);
    for (Registrar registrar : extraRegistrars())
        registrar(*this);
}

void FilterConfiguration::addRegistrar(Registrar registrar)
{
    assert(registrar != nullptr && "FilterConfiguration::addRegistrar needs a function");
    auto& registrars = extraRegistrars();
    if (std::find(registrars.begin(), registrars.end(), registrar) == registrars.end())
        registrars.push_back(registrar);
}

pipeline::Connectable* FilterConfiguration::get(const char* name)
{
    assert(name != nullptr && "FilterConfiguration::get needs a name");
    auto it = factories.find(name);
    if (it == factories.end() || !it->second)
        return nullptr;
    return it->second(*this);
}

std::shared_ptr<void> FilterConfiguration::getShared(const char* name)
{
    assert(name != nullptr && "FilterConfiguration::getShared needs a name");
    auto it = sharedFactories.find(name);
    if (it == sharedFactories.end() || !it->second)
        return {};
    return it->second(*this);
}

void FilterConfiguration::setFactory(const char* name, Factory factory)
{
    assert(name != nullptr && "FilterConfiguration::setFactory needs a name");
    factories.insert_or_assign(name, std::move(factory));
}

void FilterConfiguration::setSharedFactory(const char* name, SharedFactory factory)
{
    assert(name != nullptr && "FilterConfiguration::setSharedFactory needs a name");
    sharedFactories.insert_or_assign(name, std::move(factory));
}

void FilterConfiguration::setAlias(const char* alias, const char* target)
{
    assert(alias != nullptr && target != nullptr && "FilterConfiguration::setAlias needs two names");
    Factory copy = factories[target]; // an absent target is inserted with a null factory
    factories.insert_or_assign(alias, std::move(copy));
}

void FilterConfiguration::remove(const char* name)
{
    factories.erase(name);
}

FilterConfiguration::Factory FilterConfiguration::getFactory(const char* name) const
{
    auto it = factories.find(name);
    return it == factories.end() ? Factory() : it->second;
}

bool FilterConfiguration::contains(const char* name) const
{
    return factories.find(name) != factories.end();
}

void FilterConfiguration::resetToDefaults()
{
    // Every check starts from the defaults: they are registered once per thread (again
    // when a registrar has joined since) and copied from then on, which spares the
    // registrations their look-ups and their factories' construction.
    struct Defaults
    {
        FilterConfiguration configuration;
        size_t registrars = extraRegistrars().size();
    };
    thread_local std::unique_ptr<Defaults> defaults;
    if (!defaults || defaults->registrars != extraRegistrars().size())
        defaults = std::make_unique<Defaults>();
    factories = defaults->configuration.factories;
    sharedFactories = defaults->configuration.sharedFactories;
}

// ---------------------------------------------------------------------------
// Default registrations (names not listed are registered by the model
// checker's configuration step: the lists, "symmetry-filter", "sorting-filter",
// "progress-filter"; "distance-filter" never is):
//   reachability-filter            ReachabilityFilter (registered with the model checker's search)
//   canonize-filter                CanonizeZoneFilter
//   query-filter                   QueryFilter
//   expansion-filter               ExpansionFilter
//   priority-filter                PriorityFilter
//   copy-filter                    LazyCopyFilter
//   tracestore-filter              TraceStoreFilter
//   transition-filter-liveness     TransitionFilter
//   transition-filter              TransitionFilter
//   successor-filter-liveness      SuccessorFilter
//   successor-filter               SuccessorFilter
//   delay-filter                   DelayFilter
//   lu-local-extrapolation-filter  LULocalExtrapolationFilter
//   local-extrapolation-filter     LocalExtrapolationFilter
//   difference-extrapolation-filter ExtrapolationFilter
//   extrapolation-filter           ExtrapolationFilter
//   kolu-extrapolation-filter      a copy of the factory of "extrapolation-filter"
// ---------------------------------------------------------------------------
namespace {
template <typename T>
FilterConfiguration::Factory make()
{
    return [](FilterConfiguration&) -> pipeline::Connectable* { return new T(); };
}
} // namespace

pipeline::Connectable* makeLivenessTransitionFilter(FilterConfiguration&)
{
    // The liveness search keeps the states it expands on its stack: the stage borrows them.
    auto* stage = new TransitionFilter();
    stage->lendInput(true);
    return stage;
}

void registerDefaultStages(FilterConfiguration& configuration)
{
    using namespace stage_name;
    configuration.setFactory(CANONIZE, makeCanonizeZoneFilter);
    configuration.setFactory(QUERY, makeQueryFilter);
    configuration.setFactory(EXPANSION, makeExpansionFilter);
    configuration.setFactory(PRIORITY, make<PriorityFilter>());
    configuration.setFactory(COPY, makeCopyFilter);
    configuration.setFactory(TRACESTORE, make<TraceStoreFilter>());
    configuration.setFactory(TRANSITION_LIVENESS, makeLivenessTransitionFilter);
    configuration.setFactory(TRANSITION, make<TransitionFilter>());
    configuration.setFactory(SUCCESSOR_LIVENESS, make<SuccessorFilter>());
    configuration.setFactory(SUCCESSOR, make<SuccessorFilter>());
    configuration.setFactory(DELAY, make<DelayFilter>());
    configuration.setFactory(LU_LOCAL_EXTRAPOLATION, make<LULocalExtrapolationFilter>());
    configuration.setFactory(LOCAL_EXTRAPOLATION, make<LocalExtrapolationFilter>());
    configuration.setFactory(DIFFERENCE_EXTRAPOLATION, make<ExtrapolationFilter>());
    configuration.setFactory(EXTRAPOLATION, make<ExtrapolationFilter>());
    configuration.setAlias(KOLU_EXTRAPOLATION, EXTRAPOLATION);
}
