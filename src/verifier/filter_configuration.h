#pragma once
// FilterConfiguration: the registry of named pipeline stages of one model
// checker. Searches never name a stage class: they ask the registry for a stage
// by name and get a new object from the factory registered under that name, so
// that options and model features turn into stage choices in one place.
//
// Two maps, both ordered by the text of the name (strcmp):
//   stage factories:  name -> factory making a new stage (caller owns it);
//   shared factories: name -> factory making a shared object whose type the
//                     name implies (the game checker keeps its state set here).
// A factory may be null: asking for such a name yields null, as does an absent
// name. Names are held by pointer and never copied: every name passed in must
// outlive the registry (the stage-name table below and string literals do).

#include "pipeline/pipeline.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace stage_name {
inline constexpr const char* DISTANCE = "distance-filter";
inline constexpr const char* REACHABILITY = "reachability-filter";
inline constexpr const char* CANONIZE = "canonize-filter";
inline constexpr const char* PASSED_LIST = "passed-list";
inline constexpr const char* PASSED_WAITING_LIST = "passed-waiting-list";
inline constexpr const char* SYMMETRY = "symmetry-filter";
inline constexpr const char* QUERY = "query-filter";
inline constexpr const char* EXPANSION = "expansion-filter";
inline constexpr const char* PRIORITY = "priority-filter";
inline constexpr const char* COPY = "copy-filter";
inline constexpr const char* SORTING = "sorting-filter";
inline constexpr const char* PROGRESS = "progress-filter";
inline constexpr const char* TRACESTORE = "tracestore-filter";
inline constexpr const char* TRANSITION_LIVENESS = "transition-filter-liveness";
inline constexpr const char* TRANSITION = "transition-filter";
inline constexpr const char* SUCCESSOR_LIVENESS = "successor-filter-liveness";
inline constexpr const char* SUCCESSOR = "successor-filter";
inline constexpr const char* DELAY = "delay-filter";
inline constexpr const char* LU_LOCAL_EXTRAPOLATION = "lu-local-extrapolation-filter";
inline constexpr const char* LOCAL_EXTRAPOLATION = "local-extrapolation-filter";
inline constexpr const char* DIFFERENCE_EXTRAPOLATION = "difference-extrapolation-filter";
inline constexpr const char* KOLU_EXTRAPOLATION = "kolu-extrapolation-filter";
inline constexpr const char* EXTRAPOLATION = "extrapolation-filter";

/** Every stage name the engine uses, in table order. */
inline constexpr const char* all[23] = {
    DISTANCE, REACHABILITY, CANONIZE, PASSED_LIST, PASSED_WAITING_LIST, SYMMETRY, QUERY, EXPANSION,
    PRIORITY, COPY, SORTING, PROGRESS, TRACESTORE, TRANSITION_LIVENESS, TRANSITION, SUCCESSOR_LIVENESS,
    SUCCESSOR, DELAY, LU_LOCAL_EXTRAPOLATION, LOCAL_EXTRAPOLATION, DIFFERENCE_EXTRAPOLATION,
    KOLU_EXTRAPOLATION, EXTRAPOLATION,
};
} // namespace stage_name

/** Names of the statistical engines. The verifier cannot depend on the library that holds
 * them: that library registers their factories under these names through an extra
 * registrar (FilterConfiguration::addRegistrar), and the launchers ask for them by name. */
namespace engine_name {
inline constexpr const char* PROBA_CHECKER = "proba-checker";
inline constexpr const char* PROBA_E_CHECKER = "proba-e-checker";
inline constexpr const char* PROBA_COMPARE_CHECKER = "proba-compare-checker";
inline constexpr const char* PROBA_SIMULATOR = "proba-simulator";
inline constexpr const char* PROBA_MITL = "proba-mitl";
inline constexpr const char* RAND_SIMULATOR = "rand-simulator";
} // namespace engine_name

class FilterConfiguration
{
public:
    /** Makes a new stage; the caller owns it. */
    using Factory = std::function<pipeline::Connectable*(FilterConfiguration&)>;
    /** Makes (or hands out) a shared object of the type the name implies. */
    using SharedFactory = std::function<std::shared_ptr<void>(FilterConfiguration&)>;

    /** A function that adds registrations to a registry. */
    using Registrar = void (*)(FilterConfiguration&);

    /** Both maps empty, then the default registrations (registerDefaultStages), then every
     * extra registrar in the order they were added. */
    FilterConfiguration();
    FilterConfiguration(const FilterConfiguration&) = delete;
    FilterConfiguration& operator=(const FilterConfiguration&) = delete;
    FilterConfiguration(FilterConfiguration&&) = default;
    FilterConfiguration& operator=(FilterConfiguration&&) = default;

    /** A new stage from the factory of the name; null for an absent name or a null factory. */
    pipeline::Connectable* get(const char* name);
    /** A new stage of the name when it is a T; a stage of another kind is deleted and
     * null is answered, as for an absent name. */
    template <typename T>
    std::unique_ptr<T> getAs(const char* name)
    {
        std::unique_ptr<pipeline::Connectable> stage(get(name));
        if (auto* typed = dynamic_cast<T*>(stage.get())) {
            stage.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }
    /** The shared object of the name; empty for an absent name or a null factory. */
    std::shared_ptr<void> getShared(const char* name);
    template <typename T>
    std::shared_ptr<T> getSharedAs(const char* name)
    {
        return std::static_pointer_cast<T>(getShared(name));
    }

    /** Registers the factory under the name, replacing an earlier one. */
    void setFactory(const char* name, Factory factory);
    /** The same in the map of shared factories. */
    void setSharedFactory(const char* name, SharedFactory factory);
    /** Registers under alias a copy of the factory now registered under target: a later
     * change of target leaves alias alone. An absent target is inserted with a null
     * factory first, so both names end up present with null factories. */
    void setAlias(const char* alias, const char* target);
    /** Erases the name from the stage map; nothing happens when it is absent. */
    void remove(const char* name);
    /** The raw factory of the name; null when absent (or registered as null). */
    Factory getFactory(const char* name) const;
    /** Whether the name is in the stage map (its factory may be null). */
    bool contains(const char* name) const;
    /** Number of names in the stage map. */
    size_t size() const noexcept { return factories.size(); }
    /** Forgets every registration of both maps and makes the default ones again (the extra
     * registrars included). */
    void resetToDefaults();

    /** Adds a registrar to the process-wide list that every registry made from now on runs
     * after its default registrations (libraries above the verifier register their stages
     * this way). A registrar already in the list is not added again. Not thread-safe, like
     * the rest of the process-wide state: call it at start-up. */
    static void addRegistrar(Registrar registrar);

private:
    struct NameLess
    {
        bool operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) < 0; }
    };
    std::map<const char*, Factory, NameLess> factories;
    std::map<const char*, SharedFactory, NameLess> sharedFactories;
};

/** The default registrations, called by the constructor. Only the stages whose classes
 * exist are registered; see the list in filter_configuration.cpp. */
void registerDefaultStages(FilterConfiguration& configuration);
/** The transition stage of the liveness search: a TransitionFilter that borrows its input. */
pipeline::Connectable* makeLivenessTransitionFilter(FilterConfiguration& configuration);
