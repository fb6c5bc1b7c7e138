// The local graph of the partial-observability store: which choices of the controller let a
// play stay in one observation for ever. A link's label is an action list, explicit or "all
// except" ([-2, ids...]); a choice follows a link when the label's set holds it, and the
// default choice (-1) follows exactly the all-except labels. Graphs of two entries are built by
// hand (the set's initial entry I, one of P at A with 0 <= x <= 5, and an entry E at B), the
// labels of the links I -> E and E -> I derived in each case, and the looping choices judged
// against the sets the labels stand for.

#include "games/po/pw_list.h"

#include "games/allocator_test_util.h"
#include "games/keys.h"
#include "games/po/state_storage.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace looping_choices_test {

using kolu::ActionList;
using kolu::POPWEntry;
using kolu::POSuccessor;

constexpr int32_t LOOP_ALL_EXCEPT = kolu::action::ALL_EXCEPT;
constexpr int32_t LOOP_DEFAULT = kolu::action::DEFAULT_CHOICE;
constexpr int32_t kLoopActions = 8;

const char* const kLoopModel = R"(
clock x;
process P() {
  state A, B;
  init A;
  trans A -> B { }, B -> A { };
}
system P;
)";

/** Membership of the choices -1 and 0..kLoopActions-1 in a label: the oracle. */
bool holds(const ActionList& label, int32_t choice)
{
    const bool allExcept = !label.empty() && label.front() == LOOP_ALL_EXCEPT;
    if (choice == LOOP_DEFAULT)
        return allExcept;
    bool listed = false;
    for (size_t k = allExcept ? 1 : 0; k < label.size(); ++k)
        listed = listed || label[k] == choice;
    return listed != allExcept;
}

class LoopingChoicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::loadModel(kLoopModel);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        system->actionCount = kLoopActions;
        storage = std::make_shared<kolu::POKoluStateStorage>();
        storage->setAllocator(kolu::testing::sharedAllocator());
        storage->setProperty(pipeline::key::SYSTEM, system);
        store = std::make_shared<kolu::POStatePWList>();
        store->setProperty(kolu::key::POSTATESTORAGE, storage.get());
        store->setProperty(pipeline::key::SYSTEM, system);
        store->prepare();
        store->setRecording(true);
    }

    void TearDown() override
    {
        if (store)
            store->clear();
        for (kolu::POStoredState* r : held)
            storage->release(r);
        EXPECT_EQ(storage->size(), 0u) << "records left behind";
    }

    SymbolicState* at(const std::string& location) { return model_testing::stateAt(*system, {location}, 0, 5); }

    /** The set's initial entry at the location (as the exploration makes it from a stored
     * record: it covers every action). */
    POPWEntry* initialEntry(const std::string& location)
    {
        SymbolicState* s = at(location);
        kolu::POStoredState* record = storage->insert(*s);
        s->release();
        held.push_back(record);
        return store->insertInitial(record);
    }

    /** A successor of `from` at the location under the actions; the entry made, if any. */
    POPWEntry* add(POPWEntry* from, const std::string& location, ActionList list)
    {
        store->setSource(from);
        POSuccessor successor{at(location), std::move(list)};
        POPWEntry* entry = store->add(successor);
        store->setSource(nullptr);
        return entry;
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::shared_ptr<kolu::POKoluStateStorage> storage;
    std::shared_ptr<kolu::POStatePWList> store;
    std::vector<kolu::POStoredState*> held;
};

// I -> E under `there` makes E (B is new: the whole list labels the link); E -> I under `back`
// lands in I, which covers every action and so takes the whole list over: the link's label is
// `back`. The cycle I -> E -> I is followed by a choice that both labels hold.
TEST_F(LoopingChoicesTest, AChoiceLoopsWhereBothLabelsHoldIt)
{
    const struct
    {
        const char* name;
        ActionList there;
        ActionList back;
        ActionList looping;  ///< derived by hand: -1 first when it loops, then the ids in order
    } cases[] = {
        // All but 3 both ways: the default choice and every id but 3.
        {"all except, both", {LOOP_ALL_EXCEPT, 3}, {LOOP_ALL_EXCEPT, 3}, {LOOP_DEFAULT, 0, 1, 2, 4, 5, 6, 7}},
        // Explicit both ways: the ids listed in both.
        {"explicit, both", {1, 3}, {1, 3, 5}, {1, 3}},
        // All but 3, then {1, 3}: only 1 is in both; the default choice does not follow {1, 3}.
        {"all except, then explicit", {LOOP_ALL_EXCEPT, 3}, {1, 3}, {1}},
        // {2, 5}, then all but 5: only 2.
        {"explicit, then all except", {2, 5}, {LOOP_ALL_EXCEPT, 5}, {2}},
        // All but 0 and 6, then all but 6 and 7: the default choice and 1..5.
        {"all except with several exceptions", {LOOP_ALL_EXCEPT, 0, 6}, {LOOP_ALL_EXCEPT, 6, 7}, {LOOP_DEFAULT, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->clear();
        for (kolu::POStoredState* r : held)
            storage->release(r);
        held.clear();
        POPWEntry* i = initialEntry("A");
        POPWEntry* e = add(i, "B", c.there);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(add(e, "A", c.back), nullptr);  // nothing new for I
        ASSERT_EQ(store->linkCount(), 2u);
        EXPECT_EQ(store->linkLabel(0), c.there);
        EXPECT_EQ(store->linkLabel(1), c.back);

        // The oracle agrees with the hand-derived answer.
        ActionList oracle;
        for (int32_t choice = LOOP_DEFAULT; choice < kLoopActions; ++choice)
            if (holds(c.there, choice) && holds(c.back, choice))
                oracle.push_back(choice);
        EXPECT_EQ(oracle, c.looping);

        ActionList looping;
        store->loopingChoices(looping);
        EXPECT_EQ(looping, c.looping);
    }
}

} // namespace looping_choices_test
