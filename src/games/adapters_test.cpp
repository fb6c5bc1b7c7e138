// The adapter stages of the game search: the serializer splits a successor into
// one per member zone (the last keeps the incoming state) and answers the
// conjunction; the key adapter builds a pooled state from the record the state
// set decodes and the key's payload; the progress filters tick the job once per
// item. Zones are written by hand over the one clock x of a small model.

#include "games/adapters.h"

#include "games/recording_state_set_test_util.h"
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"
#include "verifier/abstract_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using games_testing::RecordingStateSet;

const char* model_text = R"(
clock x;
int[0,3] k;
process P() {
    state a, b;
    init a;
    trans a -> b { };
}
system P;
)";

/** Keeps every item it receives (and owns its state), answering from a script (true when the
 * script has run out). */
template <typename T>
class Recorder : public pipeline::Sink<T>
{
public:
    ~Recorder() override
    {
        for (SymbolicState* s : states)
            s->release();
    }
    bool put(T* item) override
    {
        if constexpr (std::is_same_v<T, Successor>) {
            states.push_back(item->state);
            transitions.push_back(item->transition);
            constraints.push_back(item->constraint);
        } else {
            states.push_back(item);
        }
        zones.push_back(states.back()->zone);
        const size_t n = zones.size() - 1;
        return n < answers.size() ? answers[n] : true;
    }
    std::vector<bool> answers;
    std::vector<SymbolicState*> states;
    std::vector<dbm::fed_t> zones;   ///< the zone each state had when it arrived
    std::vector<Transition> transitions;
    std::vector<std::shared_ptr<Expression>> constraints;
};

class AdaptersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = model_testing::loadModel(model_text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        x = model_testing::clockIndex(*system, "x");
    }

    /** The zone lo <= x <= hi (hi < 0: no upper bound) over every clock of the System. */
    dbm::dbm_t zone(int32_t lo, int32_t hi) const
    {
        SymbolicState* s = system->newSymbolicState();
        dbm::dbm_t z(s->zone.getDimension());
        s->release();
        z.setUniversal();
        z.constrain(0, x, dbm::boundLe(-lo));
        if (hi >= 0)
            z.constrain(x, 0, dbm::boundLe(hi));
        return z;
    }

    /** A state at location b with k = 2 and the given zone. */
    SymbolicState* stateWith(const dbm::fed_t& zone)
    {
        SymbolicState* s = model_testing::stateAt(*system, {"b"}, 0, 0);
        s->intValues.at(0) = 2;
        s->zone = zone;
        return s;
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    uint32_t x = 0;
};

TEST_F(AdaptersTest, SerializerPassesEmptyAndSingleZonesUnchanged)
{
    const dbm::fed_t empty(zone(0, 1).getDimension());
    const dbm::fed_t single(zone(2, 3));
    for (const dbm::fed_t* f : {&empty, &single}) {
        SCOPED_TRACE(f->size());
        for (bool answer : {true, false}) {
            Serializer serializer;
            Recorder<Successor> recorder;
            recorder.answers = {answer};
            serializer.connect(&recorder);
            SymbolicState* s = stateWith(*f);
            Successor item(s, Transition::empty());
            EXPECT_EQ(serializer.put(&item), answer);
            ASSERT_EQ(recorder.states.size(), 1u);
            EXPECT_EQ(recorder.states[0], s);
            EXPECT_EQ(item.state, s);
            EXPECT_EQ(recorder.zones[0].size(), f->size());
            EXPECT_TRUE(recorder.zones[0].relationExact(*f) == dbm::kEqual ||
                        (f->isEmpty() && recorder.zones[0].isEmpty()));
        }
    }
}

// A zone of three disjoint members: x <= 1, 3 <= x <= 4, x >= 6. Each member reaches the next
// stage once, in member order, each with the discrete part (location b, k = 2), transition and
// extra condition of the incoming successor; the last pass carries the incoming state itself.
// The answer is the conjunction of the three, and a false answer does not stop the others.
TEST_F(AdaptersTest, SerializerSplitsThreeMembersLastWithIncomingState)
{
    dbm::fed_t three(zone(0, 1));
    three.unionWithZone(zone(3, 4));
    three.unionWithZone(zone(6, -1));
    ASSERT_EQ(three.size(), 3u);
    const std::vector<dbm::dbm_t> members(three.begin(), three.end());

    // A recognisable extra condition: never evaluated here, only carried.
    auto owner = std::make_shared<int>(0);
    const std::shared_ptr<Expression> constraint(owner, reinterpret_cast<Expression*>(owner.get()));
    static Edge* const noEdges[] = {nullptr};
    const Transition transition(noEdges);

    struct Case
    {
        std::vector<bool> answers;
        bool expected;
    };
    const Case cases[] = {
        {{true, true, true}, true},
        {{false, true, true}, false},
        {{true, false, true}, false},
        {{true, true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.answers[0] << c.answers[1] << c.answers[2]);
        Serializer serializer;
        serializer.setProperty(pipeline::key::SYSTEM, system); // ignored
        Recorder<Successor> recorder;
        recorder.answers = c.answers;
        serializer.connect(&recorder);
        SymbolicState* s = stateWith(three);
        Successor item(s, transition, constraint);
        EXPECT_EQ(serializer.put(&item), c.expected);
        ASSERT_EQ(recorder.states.size(), 3u);
        EXPECT_NE(recorder.states[0], s);
        EXPECT_NE(recorder.states[1], s);
        EXPECT_NE(recorder.states[0], recorder.states[1]);
        EXPECT_EQ(recorder.states[2], s);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(recorder.zones[i].size(), 1u);
            EXPECT_TRUE(recorder.zones[i].front() == members[i]);
            EXPECT_EQ(recorder.states[i]->getLocation(0)->name, "b");
            EXPECT_EQ(recorder.states[i]->intValues.at(0), 2);
            EXPECT_EQ(recorder.transitions[i], transition);
            EXPECT_EQ(recorder.constraints[i], constraint);
        }
    }
}

class KeyAdapterTest : public AdaptersTest
{
protected:
    void SetUp() override
    {
        AdaptersTest::SetUp();
        record.stateInt = 5;
        stored = stateWith(dbm::fed_t(zone(1, 4)));
        stored->payload = {9, 9}; // must not leak into the state made from a key
        stateSet.templates[&record] = stored;
        adapter.setProperty(pipeline::key::SYSTEM, system);
        adapter.connect(&recorder);
    }
    void TearDown() override
    {
        if (stored != nullptr)
            stored->release();
    }

    RecordingStateSet stateSet;
    RecordingStateSet::state_t record;
    SymbolicState* stored = nullptr;
    KoluKey2SymbolicState adapter{&stateSet};
    Recorder<SymbolicState> recorder;
};

TEST_F(KeyAdapterTest, KeyBecomesDecodedStateWithTheKeysPayload)
{
    struct Case
    {
        std::vector<uint8_t> payload;
        bool answer;
    };
    const Case cases[] = {{{1, 2, 3}, true}, {{}, true}, {{7}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.size());
        recorder.answers.assign(recorder.states.size() + 1, c.answer);
        kolu::waitingkey_t key{&record, kolu::FORWARD_ENTRY, c.payload};
        EXPECT_EQ(adapter.put(&key), c.answer);
        SymbolicState* s = recorder.states.back();
        EXPECT_NE(s, stored);
        EXPECT_EQ(s->payload, c.payload);
        EXPECT_EQ(s->getLocation(0)->name, "b");
        EXPECT_EQ(s->intValues.at(0), 2);
        EXPECT_EQ(s->mark, 5);
        EXPECT_EQ(s->zone.relationExact(stored->zone), dbm::kEqual);
        EXPECT_EQ(key.payload, c.payload); // the key is left as it was
    }
    EXPECT_EQ(stateSet.decodes, 3);
}

TEST_F(KeyAdapterTest, StateGoesBackToThePoolWhenDecodingFails)
{
    // The pool hands out the state released last: take one and give it back, so that the
    // adapter gets exactly that one; after the failure it must be in the pool again.
    SymbolicState* pooled = system->newSymbolicState();
    pooled->release();
    RecordingStateSet::state_t unknown; // no template: decode throws
    kolu::waitingkey_t key{&unknown, kolu::FORWARD_ENTRY, {1}};
    EXPECT_THROW(adapter.put(&key), std::out_of_range);
    EXPECT_TRUE(recorder.states.empty());
    SymbolicState* again = system->newSymbolicState();
    EXPECT_EQ(again, pooled);
    again->release();
}

class CountingJob : public AbstractJob
{
public:
    CountingJob(): AbstractJob(PropertyRecord{}) {}
    void resetStatistics() override {}
    void tick() override { ++ticks; }
    void error(const char*) override {}
    int ticks = 0;
};

template <typename T>
void checkProgressFilter(T* item)
{
    // Two filters in a chain tick once each per item; the answer is the next stage's.
    JobProgressFilter<T> first, second;
    auto job = std::make_shared<CountingJob>();
    first.setProperty(pipeline::key::JOB, job.get());
    second.setProperty(pipeline::key::JOB, job.get());
    first.setProperty(pipeline::key::SYSTEM, nullptr); // ignored
    EXPECT_EQ(first.getJob(), job);
    bool answer = true;
    std::vector<T*> received;
    std::unique_ptr<pipeline::Sink<T>> sink(pipeline::makeSinkAdapter<T>([&](T* i) {
        received.push_back(i);
        return answer;
    }));
    first.connect(&second);
    second.connect(sink.get());
    EXPECT_TRUE(first.put(item));
    answer = false;
    EXPECT_FALSE(first.put(item));
    EXPECT_EQ(job->ticks, 4);
    EXPECT_EQ(received, (std::vector<T*>{item, item}));

    CountingJob unshared;
    EXPECT_THROW(first.setProperty(pipeline::key::JOB, &unshared), std::bad_weak_ptr);
}

TEST(GameProgressFilters, TickOncePerItemPerFilter)
{
    kolu::waitingkey_t key;
    checkProgressFilter<kolu::waitingkey_t>(&key);
    void const* backwardItem = &key;
    checkProgressFilter<void const*>(&backwardItem);
    static_assert(std::is_same_v<BackwardItemProgressFilter, JobProgressFilter<void const*>>);
    static_assert(std::is_same_v<WaitingKeyProgressFilter, JobProgressFilter<kolu::waitingkey_t>>);
}

} // namespace
