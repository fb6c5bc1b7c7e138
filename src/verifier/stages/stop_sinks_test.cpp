// The sinks that end searches and the progress stage: what each keeps, what
// goes back to the pool, what the stop target hears; the cost of fastest
// traces on hand-built zones.

#include "verifier/stages/stop_sinks.h"

#include "verifier/filter_configuration.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using reach_testing::PropertyRecorder;
using reach_testing::TestModel;

const char* sinks_model_text = R"(
clock x;
process P() { state a, b; init a; trans a -> b { }; }
system P;
)";

class StopSinkTest : public ::testing::Test
{
protected:
    SymbolicState* state() { return model.stateAt({"a"}, 0, 1); }
    bool inPool(const SymbolicState* s) const
    {
        for (const SymbolicState* pooled : model.system().statePool)
            if (pooled == s)
                return true;
        return false;
    }
    /** The texts sent with "verifier:STOP", in order. */
    std::vector<std::string> stops() const
    {
        std::vector<std::string> texts;
        for (const auto& call : target.calls)
            if (call.key == pipeline::key::STOP)
                texts.push_back(static_cast<const char*>(call.value));
        return texts;
    }
    size_t count(const char* key) const
    {
        size_t n = 0;
        for (const auto& call : target.calls)
            n += call.key == key;
        return n;
    }

    TestModel model{sinks_model_text};
    PropertyRecorder target;
};

int32_t costByX(const SymbolicState& s)
{
    // The cost is written into the state's trace index by the tests.
    return s.traceIndex;
}

TEST_F(StopSinkTest, stop_sink_keeps_the_last_state_and_stops_each_time)
{
    StopSink sink(costByX);
    sink.setStopTarget(&target);
    SymbolicState* first = state();
    first->traceIndex = 4;
    SymbolicState* second = state();
    second->traceIndex = 9;
    Successor a(first, Transition::empty());
    Successor b(second, Transition::empty());
    EXPECT_TRUE(sink.put(&a));
    EXPECT_EQ(sink.getCost(), 4);
    EXPECT_TRUE(sink.put(&b));
    EXPECT_EQ(sink.getState(), second);
    EXPECT_EQ(sink.getCost(), 9);
    EXPECT_TRUE(inPool(first)) << "the replaced state goes back to the pool";
    EXPECT_FALSE(inPool(second));
    EXPECT_EQ(stops(), (std::vector<std::string>{"Stopped by StopSink", "Stopped by StopSink"}));
    ASSERT_EQ(target.calls.size(), 4u);
    EXPECT_EQ(target.calls[3].key, pipeline::key::REACHEDSTATE);
    EXPECT_EQ(target.calls[3].value, second);

    // A null item empties the sink and answers false.
    EXPECT_FALSE(sink.put(nullptr));
    EXPECT_EQ(sink.getState(), nullptr);
    EXPECT_TRUE(inPool(second));
    EXPECT_EQ(target.calls.size(), 4u) << "emptying sends nothing";
}

TEST_F(StopSinkTest, a_kept_state_goes_back_with_the_sink)
{
    SymbolicState* s = state();
    {
        StopSink sink;
        Successor item(s, Transition::empty());
        EXPECT_TRUE(sink.put(&item)); // no stop target: nothing is sent
        EXPECT_EQ(sink.getCost(), 0);
    }
    EXPECT_TRUE(inPool(s));
}

TEST_F(StopSinkTest, min_cost_sink_keeps_the_cheapest_and_never_stops)
{
    MinCostSink sink(costByX);
    sink.setStopTarget(&target);
    EXPECT_EQ(sink.getCost(), 0x3FFFFFFF);
    // Taken from the pool before any put, so that none is a recycled one.
    std::vector<SymbolicState*> states = {state(), state(), state()};
    const int32_t costs[] = {7, 9, 5};
    for (size_t i = 0; i < states.size(); ++i) {
        states[i]->traceIndex = costs[i];
        Successor item(states[i], Transition::empty());
        EXPECT_TRUE(sink.put(&item));
    }
    EXPECT_EQ(sink.getState(), states[2]);
    EXPECT_EQ(sink.getCost(), 5);
    EXPECT_TRUE(inPool(states[0]));
    EXPECT_TRUE(inPool(states[1])) << "a dearer state goes back at once";
    EXPECT_TRUE(stops().empty());
    EXPECT_EQ(count(pipeline::key::MINCOST), 2u);
    for (const auto& call : target.calls)
        EXPECT_EQ(*static_cast<int32_t*>(call.value), 5) << "the value is the address of the minimum";

    // A null item (a spurious goal withdrawn) empties the sink without a crash.
    EXPECT_FALSE(sink.put(nullptr));
    EXPECT_EQ(sink.getState(), nullptr);
    EXPECT_TRUE(inPool(states[2]));
    EXPECT_EQ(sink.getCost(), 5);
}

TEST_F(StopSinkTest, trace_stop_sink_and_simple_stop)
{
    TraceStopSink traces;
    traces.setStopTarget(&target);
    EXPECT_FALSE(traces.isFound());
    EXPECT_EQ(traces.getTrace().loopStart, -1);
    EXPECT_EQ(traces.getTrace().last, -1);
    trace_t witness{3, 8};
    EXPECT_TRUE(traces.put(&witness));
    EXPECT_TRUE(traces.isFound());
    EXPECT_EQ(traces.getTrace().loopStart, 3);
    EXPECT_EQ(traces.getTrace().last, 8);
    EXPECT_EQ(stops(), (std::vector<std::string>{"Stopped by TraceStopSink"}));

    SimpleStop verdict;
    EXPECT_FALSE(verdict.getValue());
    bool yes = true, no = false;
    EXPECT_TRUE(verdict.put(&yes));
    EXPECT_TRUE(verdict.getValue());
    EXPECT_FALSE(verdict.put(&no));
    EXPECT_FALSE(verdict.getValue());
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

TEST_F(StopSinkTest, progress_stage_ticks_once_per_item_and_passes_the_answer)
{
    FilterConfiguration registry;
    registry.setFactory(stage_name::PROGRESS, makeProgressFilter);
    auto stage = registry.getAs<JobProgressFilter<SymbolicState>>(stage_name::PROGRESS);
    ASSERT_NE(stage, nullptr);
    auto job = std::make_shared<CountingJob>();
    stage->setProperty(pipeline::key::JOB, job.get());
    EXPECT_EQ(stage->getJob(), job);
    bool answer = true;
    int received = 0;
    auto sink = pipeline::makeSinkAdapter<SymbolicState>([&](SymbolicState*) {
        ++received;
        return answer;
    });
    std::unique_ptr<pipeline::Sink<SymbolicState>> owned(sink);
    stage->connect(sink);
    EXPECT_TRUE(stage->put(nullptr));
    answer = false;
    EXPECT_FALSE(stage->put(nullptr));
    EXPECT_EQ(job->ticks, 2);
    EXPECT_EQ(received, 2);

    CountingJob unshared;
    EXPECT_THROW(stage->setProperty(pipeline::key::JOB, &unshared), std::bad_weak_ptr);
}

/** A job whose progress exchange fails at its tick (the client has gone while a report waits
 * for its answer). */
class FailingJob : public CountingJob
{
public:
    void tick() override { throw std::runtime_error("the client has gone"); }
};

/** Puts one item carrying `s` into a progress stage whose job's tick fails: the tick's error
 * passes, nothing goes downstream, and the state is back in its pool. */
template <typename T>
void expectStateBackWhenTheTickFails(JobProgressFilter<T>& stage, T* item, const SymbolicState* s,
                                     const std::function<bool(const SymbolicState*)>& inPool)
{
    auto job = std::make_shared<FailingJob>();
    stage.setProperty(pipeline::key::JOB, job.get());
    int received = 0;
    auto sink = pipeline::makeSinkAdapter<T>([&](T*) {
        ++received;
        return true;
    });
    std::unique_ptr<pipeline::Sink<T>> owned(sink);
    stage.connect(sink);
    EXPECT_THROW(stage.put(item), std::runtime_error);
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(inPool(s));
}

// The stage owns the state of the item it is given, whichever kind of item carries it (the
// reachability searches put states, the liveness search successors): when the tick fails the
// state goes back to its pool. Before, it was lost: the sanitizer's leak check at exit found
// it after a client went away while a report waited for its answer (states in the middle of
// a check; successors of a liveness or leads-to check).
TEST_F(StopSinkTest, progress_stage_gives_its_state_back_when_the_tick_fails)
{
    const auto pooled = [this](const SymbolicState* s) { return inPool(s); };
    {
        SCOPED_TRACE("a state");
        FilterConfiguration registry;
        registry.setFactory(stage_name::PROGRESS, makeProgressFilter);
        auto stage = registry.getAs<JobProgressFilter<SymbolicState>>(stage_name::PROGRESS);
        ASSERT_NE(stage, nullptr);
        SymbolicState* s = state();
        expectStateBackWhenTheTickFails(*stage, s, s, pooled);
    }
    {
        SCOPED_TRACE("a successor");
        JobProgressFilter<Successor> stage;
        SymbolicState* s = state();
        Successor item(s, Transition::empty());
        expectStateBackWhenTheTickFails(stage, &item, s, pooled);
    }
}

TEST_F(StopSinkTest, time_lower_bound_is_the_least_lower_bound_of_the_time_clock)
{
    const uint32_t time = static_cast<uint32_t>(model.system().timeClock);
    SymbolicState* s = state();
    struct Case
    {
        const char* name;
        std::vector<std::pair<dbm::packed_bound_t, int32_t>> lowerBounds; ///< one zone per entry: (lower, upper)
        int32_t expected;
    };
    const Case cases[] = {
        {"no zone", {}, 0x3FFFFFFF},
        {"non-strict", {{dbm::boundLe(-5), 6}}, 5},
        {"strict", {{dbm::boundLt(-5), 6}}, 5},
        {"the least of two zones", {{dbm::boundLe(-7), 8}, {dbm::boundLt(-3), 5}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dbm::fed_t zone(s->zone.getDimension());
        for (const auto& [lower, upper] : c.lowerBounds) {
            dbm::fed_t member(s->zone.getDimension());
            member.setUniversal();
            member.constrain(0, time, lower);
            member.constrain(time, 0, dbm::boundLe(upper));
            zone.unionWith(member);
        }
        ASSERT_EQ(zone.size(), c.lowerBounds.size());
        s->zone = zone;
        EXPECT_EQ(timeLowerBound(*s), c.expected);
    }
    s->release();
}

} // namespace
