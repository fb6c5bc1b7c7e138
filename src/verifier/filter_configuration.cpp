#include "verifier/filter_configuration.h"

#include "verifier/trace_store.h"

#include <cassert>
#include <utility>

FilterConfiguration::FilterConfiguration()
{
    registerDefaultStages(*this);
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
    FilterConfiguration fresh;
    factories = std::move(fresh.factories);
    sharedFactories = std::move(fresh.sharedFactories);
}

// ---------------------------------------------------------------------------
// Default registrations.
//
// The stage classes of the searches land one by one; each gets its line here
// when it exists, in this order (names not listed are registered by the model
// checker's configuration step, or never, as "distance-filter"):
//   reachability-filter            ReachabilityFilter
//   canonize-filter                CanonizeZoneFilter
//   query-filter                   QueryFilter
//   expansion-filter               ExpansionFilter
//   priority-filter                PriorityFilter
//   copy-filter                    LazyCopyFilter
//   tracestore-filter              TraceStoreFilter               (registered)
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
//                                  (setAlias after "extrapolation-filter" is registered)
// ---------------------------------------------------------------------------
void registerDefaultStages(FilterConfiguration& configuration)
{
    configuration.setFactory(stage_name::TRACESTORE,
                             [](FilterConfiguration&) -> pipeline::Connectable* { return new TraceStoreFilter(); });
}
