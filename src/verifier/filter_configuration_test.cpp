#include "verifier/filter_configuration.h"

#include "verifier/trace_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

namespace {

/** A stage that says which factory made it and counts the living instances. */
struct TaggedStage : pipeline::Connectable
{
    // Counting in the constructor and the destructor makes ownership visible: a stage nobody
    // deletes keeps alive above zero, also for later tests.
    explicit TaggedStage(int tag): tag(tag) { ++alive; }
    ~TaggedStage() override { --alive; }
    int tag;
    static inline int alive = 0;
};

/** A stage of another kind, to show that typed lookups refuse it. */
struct OtherStage : pipeline::Connectable
{
    // The counter is separate from TaggedStage's, so a refused OtherStage can be followed on its
    // own.
    OtherStage() { ++alive; }
    ~OtherStage() override { --alive; }
    static inline int alive = 0;
};

// The tag is captured by value, so the factory stays usable after this call has returned and every
// stage it makes carries the same tag.
FilterConfiguration::Factory makes(int tag)
{
    return [tag](FilterConfiguration&) -> pipeline::Connectable* { return new TaggedStage(tag); };
}

/** The tag of a new stage of the name, -1 when none is made. */
int tagOf(FilterConfiguration& registry, const char* name)
{
    // The registry hands over ownership, so the stage is deleted on return and a call leaves the
    // instance count as it was.
    std::unique_ptr<pipeline::Connectable> stage(registry.get(name));
    // The cast gives null for a missing stage and for one of another class alike, so -1 does not
    // tell the two apart.
    auto* tagged = dynamic_cast<TaggedStage*>(stage.get());
    return tagged != nullptr ? tagged->tag : -1;
}

TEST(FilterConfiguration, fresh_registry_leaves_the_configured_names_empty)
{
    FilterConfiguration registry;
    for (const char* name : {stage_name::DISTANCE, stage_name::PASSED_LIST, stage_name::PASSED_WAITING_LIST,
                             stage_name::SYMMETRY, stage_name::SORTING, stage_name::PROGRESS}) {
        SCOPED_TRACE(name);
        // Held by a smart pointer so that an unexpected stage would still be freed when the
        // expectation fails.
        std::unique_ptr<pipeline::Connectable> stage(registry.get(name));
        EXPECT_EQ(stage, nullptr);
    }
    EXPECT_NE(registry.getAs<TraceStoreFilter>("tracestore-filter"), nullptr);
    EXPECT_EQ(registry.get("no-such-stage"), nullptr);
    EXPECT_FALSE(registry.getShared("kolu-state-set"));
}

TEST(FilterConfiguration, each_lookup_makes_a_new_stage_found_by_text_not_address)
{
    FilterConfiguration registry;
    registry.setFactory("delay-filter", makes(7));
    std::string sameText = "delay-filter"; // another address, same text
    std::unique_ptr<pipeline::Connectable> a(registry.get(stage_name::DELAY));
    std::unique_ptr<pipeline::Connectable> b(registry.get(sameText.c_str()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    // Two lookups have run the factory twice; a registry that cached its stages would show 1 here.
    EXPECT_EQ(TaggedStage::alive, 2);
    a.reset();
    b.reset();
    EXPECT_EQ(TaggedStage::alive, 0);

    // Replacing through a different pointer replaces the one entry.
    registry.setFactory(sameText.c_str(), makes(8));
    // The map keeps the key pointer it already holds and swaps only the factory, so the buffer of
    // sameText is not stored and may die before the registry.
    EXPECT_EQ(tagOf(registry, stage_name::DELAY), 8);
}

TEST(FilterConfiguration, factories_get_the_registry_so_compounds_can_fetch_children)
{
    FilterConfiguration registry;
    registry.setFactory("child", makes(3));
    int childTag = 0;
    // The factory writes to childTag by reference, so it may only be run while that local exists.
    registry.setFactory("parent", [&childTag](FilterConfiguration& r) -> pipeline::Connectable* {
        std::unique_ptr<pipeline::Connectable> child(r.get("child"));
        childTag = dynamic_cast<TaggedStage&>(*child).tag;
        return new TaggedStage(4);
    });
    EXPECT_EQ(tagOf(registry, "parent"), 4);
    // childTag began at 0, so 3 shows that the parent's factory reached the child through the
    // registry it was given.
    EXPECT_EQ(childTag, 3);
}

TEST(FilterConfiguration, aliases_copy_the_factory_of_the_moment)
{
    struct Case
    {
        const char* what;
        bool registerTarget;
        bool changeTargetAfter;
        int aliasTag;
        int targetTag;
    };
    const Case cases[] = {
        {"alias of a registered name", true, false, 1, 1},
        {"target changed after aliasing", true, true, 1, 2},
        {"target absent: both present with null factories", false, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilterConfiguration registry;
        if (c.registerTarget)
            registry.setFactory("extrapolation-filter", makes(1));
        // The factory is copied at this point. In the second case the alias takes tag 1, the
        // target is then replaced with tag 2, and the lookups give 1 and 2.
        registry.setAlias("kolu-extrapolation-filter", "extrapolation-filter");
        if (c.changeTargetAfter)
            registry.setFactory("extrapolation-filter", makes(2));
        EXPECT_TRUE(registry.contains("kolu-extrapolation-filter"));
        EXPECT_TRUE(registry.contains("extrapolation-filter"));
        EXPECT_EQ(tagOf(registry, "kolu-extrapolation-filter"), c.aliasTag);
        EXPECT_EQ(tagOf(registry, "extrapolation-filter"), c.targetTag);
    }
}

TEST(FilterConfiguration, remove_then_alias_leaves_both_names_with_null_factories)
{
    FilterConfiguration registry;
    registry.setFactory("extrapolation-filter", makes(1));
    registry.remove("extrapolation-filter");
    EXPECT_FALSE(registry.contains("extrapolation-filter"));
    registry.remove("extrapolation-filter"); // absent: nothing happens
    // Looking up the erased target inserts it again with an empty factory, and that empty factory
    // also overwrites the alias's default one.
    registry.setAlias("kolu-extrapolation-filter", "extrapolation-filter");
    EXPECT_TRUE(registry.contains("extrapolation-filter"));
    EXPECT_EQ(registry.get("extrapolation-filter"), nullptr);
    EXPECT_EQ(registry.get("kolu-extrapolation-filter"), nullptr);
    EXPECT_FALSE(registry.getFactory("kolu-extrapolation-filter"));
}

TEST(FilterConfiguration, null_factories_and_typed_lookups_answer_null)
{
    FilterConfiguration registry;
    registry.setFactory("passed-list", nullptr);
    // Presence and usability are separate answers: the entry exists although no stage can be made
    // from it.
    EXPECT_TRUE(registry.contains("passed-list"));
    EXPECT_EQ(registry.get("passed-list"), nullptr);

    registry.setFactory("sorting-filter", [](FilterConfiguration&) -> pipeline::Connectable* { return new OtherStage(); });
    EXPECT_EQ(registry.getAs<TaggedStage>("sorting-filter"), nullptr);
    EXPECT_EQ(OtherStage::alive, 0) << "a stage of the wrong kind is deleted, not leaked";
    // The temporary owner dies at the end of this statement, which is why the count is back at 0
    // on the next check.
    EXPECT_NE(registry.getAs<OtherStage>("sorting-filter"), nullptr);
    EXPECT_EQ(OtherStage::alive, 0);
}

TEST(FilterConfiguration, shared_factories_live_in_their_own_map)
{
    FilterConfiguration registry;
    auto set = std::make_shared<int>(42);
    registry.setSharedFactory("kolu-state-set", [set](FilterConfiguration&) { return std::shared_ptr<void>(set); });
    // Comparing shared pointers compares addresses, so this proves the same object comes back, not
    // an equal one. The cast from void is unchecked: the caller must name the type that was
    // stored.
    EXPECT_EQ(registry.getSharedAs<int>("kolu-state-set"), set);
    EXPECT_EQ(registry.get("kolu-state-set"), nullptr) << "the stage map does not see shared names";
    EXPECT_FALSE(registry.getShared("never-registered"));
    registry.setSharedFactory("kolu-state-set", nullptr);
    EXPECT_FALSE(registry.getShared("kolu-state-set"));
}

TEST(FilterConfiguration, reset_drops_every_registration_of_both_maps)
{
    FilterConfiguration registry;
    registry.setFactory("kolu-waiting-list", makes(5));
    registry.setFactory("tracestore-filter", makes(6));
    registry.setSharedFactory("kolu-state-set", [](FilterConfiguration&) { return std::make_shared<int>(1); });
    registry.resetToDefaults();
    EXPECT_FALSE(registry.contains("kolu-waiting-list"));
    EXPECT_FALSE(registry.getShared("kolu-state-set"));
    // Dropping the override is not enough: tag 6 must give way to the default class, or the typed
    // lookup would answer null.
    EXPECT_NE(registry.getAs<TraceStoreFilter>("tracestore-filter"), nullptr);
}

/** What a registry holds under a name: present or not, a factory or none, and the type
 * of the stage the factory makes. */
std::string entryOf(FilterConfiguration& registry, const char* name)
{
    // Presence is asked first because getFactory returns an empty function both for an absent name
    // and for a null entry.
    if (!registry.contains(name))
        return "absent";
    if (!registry.getFactory(name))
        return "null";
    std::unique_ptr<pipeline::Connectable> stage(registry.get(name));
    return stage ? typeid(*stage).name() : "no stage";
}

// A plain function, since a registrar is a function pointer and duplicates are recognised by its
// address. Once added it stays in the list for the rest of the process.
void registerResetTestStage(FilterConfiguration& registry) { registry.setFactory("reset-test-stage", makes(9)); }

TEST(FilterConfiguration, reset_gives_what_a_new_registry_holds_whatever_came_before)
{
    const char* const names[] = {stage_name::DISTANCE, stage_name::REACHABILITY, stage_name::CANONIZE, stage_name::PASSED_LIST, stage_name::PASSED_WAITING_LIST, stage_name::SYMMETRY, stage_name::QUERY, stage_name::EXPANSION, stage_name::PRIORITY, stage_name::COPY, stage_name::SORTING, stage_name::PROGRESS, stage_name::TRACESTORE, stage_name::TRANSITION_LIVENESS, stage_name::TRANSITION, stage_name::SUCCESSOR_LIVENESS, stage_name::SUCCESSOR, stage_name::DELAY, stage_name::LU_LOCAL_EXTRAPOLATION, stage_name::LOCAL_EXTRAPOLATION, stage_name::DIFFERENCE_EXTRAPOLATION, stage_name::KOLU_EXTRAPOLATION, stage_name::EXTRAPOLATION, "reset-test-stage", "kolu-waiting-list"};
    auto expectDefaults = [&](FilterConfiguration& registry) {
        // Built anew on each call, so it runs the registrars known at that moment, including one
        // added between two calls.
        FilterConfiguration fresh;
        for (const char* name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(entryOf(registry, name), entryOf(fresh, name));
        }
        EXPECT_FALSE(registry.getShared("kolu-state-set"));
    };
    FilterConfiguration registry;
    // The same registry goes through all rounds, so anything a reset left behind would show up in
    // the comparison.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Changes of every kind, different in each round, then the reset.
        registry.setFactory(stage_name::TRANSITION, makes(round));
        registry.setAlias(stage_name::EXTRAPOLATION, round == 0 ? stage_name::DELAY : stage_name::COPY);
        // Erasing a default name checks that a reset restores missing entries as well as replacing
        // changed ones.
        registry.remove(round == 1 ? stage_name::CANONIZE : stage_name::QUERY);
        registry.setFactory("kolu-waiting-list", makes(5));
        registry.setSharedFactory("kolu-state-set", [](FilterConfiguration&) { return std::make_shared<int>(1); });
        registry.resetToDefaults();
        expectDefaults(registry);
        if (round == 1) {
            // A registrar that joins later is part of the defaults of every reset after it.
            FilterConfiguration::addRegistrar(&registerResetTestStage);
            // The list of registrars has grown since the defaults were cached, so this reset
            // rebuilds them instead of copying the old ones.
            registry.resetToDefaults();
            expectDefaults(registry);
            // entryOf compares only the class of the stage; the tag 9 shows that it came from the
            // new registrar's factory.
            EXPECT_EQ(tagOf(registry, "reset-test-stage"), 9);
        }
    }
}

} // namespace
