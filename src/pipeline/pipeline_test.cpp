/*
 * Exercises the stage framework and the statistics registry with small fakes that make call order
 * and answers visible. Recording stages append each call to a shared log, and the tests compare
 * that log with the sequence that forwarding, early stopping or deletion should give. Other tests
 * feed integers through adapters and forks, compare property keys by address and by text, and
 * attach providers to collectors to see which entry a lookup finds. Logs and collecting vectors
 * are declared before the stages that write to them, so they outlive those stages.
 */
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "pipeline/statistics.h"
#include "base/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace pipeline;

// A stage that records every call it receives into a shared log.
struct Recorder : Sink<int>
{
    // Not owned; it must outlive the recorder, because the destructor still writes to it.
    std::vector<std::string>* log;
    std::string name;
    // Read at every put, so a test can turn a refusing stage into an accepting one between two
    // puts.
    bool answer = true;
    const char* lastKey = nullptr;
    Recorder(std::vector<std::string>* log, std::string name, bool answer = true)
        : log(log), name(std::move(name)), answer(answer)
    {}
    ~Recorder() override { log->push_back(name + ".delete"); }
    void prepare() override { log->push_back(name + ".prepare"); }
    void finish() override { log->push_back(name + ".finish"); }
    void setProperty(const char* key, void*) override
    {
        lastKey = key;
        log->push_back(name + ".set");
    }
    bool put(int* item) override
    {
        log->push_back(name + ".put" + std::to_string(*item));
        return answer;
    }
};

// Makes the protected child list reachable and supplies the put that CompoundFilter leaves
// abstract. Items never reach the children; only configuration and life-cycle calls do.
struct Compound : CompoundFilter<int, int>
{
    bool put(int*) override { return true; }
    void add(Connectable* c) { children.add(c); }
};

TEST(PipelineFramework, CompoundForwardsToChildrenNewestFirstAndDeletesThem)
{
    std::vector<std::string> log;
    {
        Compound compound;
        // Ownership passes to the compound, so the recorder must come from new and is not deleted
        // here.
        compound.add(new Recorder(&log, "A"));
        compound.add(nullptr); // never added
        compound.add(new Recorder(&log, "B"));
        compound.setProperty(key::SYSTEM, nullptr);
        compound.prepare();
        compound.finish();
    }
    // The inner scope has ended, so the deletions are in the log too. Adding A and then B gives
    // the list B, A, which every operation walks from the front.
    EXPECT_EQ(log, (std::vector<std::string>{"B.set", "A.set", "B.prepare", "A.prepare", "B.finish", "A.finish",
                                             "B.delete", "A.delete"}));
}

TEST(PipelineFramework, EmptyCompoundDoesNothing)
{
    Compound compound;
    compound.setProperty(key::SYSTEM, nullptr);
    compound.prepare();
    compound.finish();
    int item = 1;
    EXPECT_TRUE(compound.put(&item));
}

TEST(PipelineFramework, WhileStopsAtTheFirstRefusal)
{
    std::vector<std::string> log;
    While<int> empty;
    int item = 7;
    EXPECT_TRUE(empty.put(&item));

    Recorder s1(&log, "S1", false), s2(&log, "S2");
    While<int> w;
    w.connect(&s1);
    w.connect(&s2);
    EXPECT_FALSE(w.put(&item));
    // S2 is missing from the log because the refusal by S1 ended the loop.
    EXPECT_EQ(log, (std::vector<std::string>{"S1.put7"}));

    log.clear();
    s1.answer = true;
    EXPECT_TRUE(w.put(&item));
    EXPECT_EQ(log, (std::vector<std::string>{"S1.put7", "S2.put7"}));
}

struct CountingObserver : ObservableFilter<int>::Observer
{
    bool pass = true;
    bool invert = false;
    int before_calls = 0;
    bool before(int*) override
    {
        ++before_calls;
        return pass;
    }
    bool after(bool answer) override { return invert ? !answer : answer; }
};

TEST(PipelineFramework, ObservableFilterAsksItsObserver)
{
    std::vector<std::string> log;
    Recorder next(&log, "N");
    ObservableFilter<int> filter;
    CountingObserver observer;
    filter.setObserver(&observer);
    filter.connect(&next);
    int item = 3;
    observer.pass = false;
    EXPECT_FALSE(filter.put(&item));
    EXPECT_TRUE(log.empty()); // next never called
    observer.pass = true;
    observer.invert = true;
    // The recorder answers true and the observer inverts it, so false here comes from after() and
    // not from a stopped item.
    EXPECT_FALSE(filter.put(&item));
    EXPECT_EQ(log, (std::vector<std::string>{"N.put3"}));
    // Both puts asked before(), although only the second reached the recorder.
    EXPECT_EQ(observer.before_calls, 2);
}

TEST(PipelineFramework, FunctionAdapterAndForks)
{
    std::vector<int> seen;
    // The lambda returns nothing, so the adapter answers true whatever the item. The adapters are
    // created with new and the forks only point at them, hence the deletes at the end of the test.
    auto* collect = makeSinkAdapter<int>([&seen](int* i) { seen.push_back(*i); });
    auto* evenOnly = makeSinkAdapter<int>([](int* i) { return *i % 2 == 0; });
    int two = 2, three = 3;
    EXPECT_TRUE(collect->put(&three));
    EXPECT_FALSE(evenOnly->put(&three));

    IfThenFork<int> fork;
    fork.connect(evenOnly);
    fork.setThen(collect);
    // 3 is odd, so the condition refuses it and collect is not called; the 3 in seen comes from
    // the direct put above.
    EXPECT_FALSE(fork.put(&three));
    EXPECT_TRUE(fork.put(&two));
    EXPECT_EQ(seen, (std::vector<int>{3, 2}));

    std::vector<int> others;
    auto* other = makeSinkAdapter<int>([&others](int* i) {
        others.push_back(*i);
        return false;
    });
    IfThenElseFork<int> either;
    either.connect(evenOnly);
    either.setThen(collect);
    either.setOtherwise(other);
    EXPECT_FALSE(either.put(&three)); // the otherwise answer
    EXPECT_TRUE(either.put(&two));
    EXPECT_EQ(others, (std::vector<int>{3}));
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 2}));
    delete collect;
    delete evenOnly;
    delete other;
}

TEST(PipelineKeys, KeysAreRecognisedByAddressOnly)
{
    ASSERT_STREQ(propertyKeys[0], "verifier:STRATEGY");
    ASSERT_STREQ(propertyKeys[12], "verifier:STATE_ORDER");
    ASSERT_STREQ(propertyKeys[37], "verifier:SYSTEM");
    // On char pointers EXPECT_EQ compares addresses, whereas the STREQ checks above compare text.
    EXPECT_EQ(propertyKeys[37], key::SYSTEM);
    std::string copy = "verifier:SYSTEM";
    // The string holds its own copy of the characters, so equal text still has another address.
    EXPECT_NE(copy.c_str(), key::SYSTEM);
    // All 38 keys are distinct texts starting with "verifier:".
    for (int i = 0; i < 38; ++i) {
        EXPECT_EQ(std::strncmp(propertyKeys[i], "verifier:", 9), 0) << propertyKeys[i];
        // Comparing each key with the earlier ones covers every pair once.
        for (int j = 0; j < i; ++j)
            EXPECT_STRNE(propertyKeys[i], propertyKeys[j]);
    }
    EXPECT_STREQ(representationNames[3], "convex hull approximation");
}

struct Provider : AbstractStatisticsProvider
{
    int64_t value = 0;
    void attach(StatisticsCollector* c)
    {
        setCollector(c);
        addStatistic(1, "Passed/Waiting set", "Size", "states");
        addStatistic(2, "Passed/Waiting set", "Load", "states");
    }
    int64_t getStatistic(int32_t id) override
    {
        if (id == 1)
            return value;
        if (id == 2)
            return value / 2;
        throw Bug("Unknown statistics ID");
    }
};

TEST(Statistics, ProvidersRegisterFindAndWithdraw)
{
    // Must be owned by a shared_ptr: setCollector throws bad_weak_ptr for a collector that is not.
    auto collector = std::make_shared<DefaultStatisticsCollector>();
    EXPECT_EQ(collector->find("Load"), nullptr);
    auto first = std::make_unique<Provider>();
    Provider second;
    first->value = 10;
    second.value = 40;
    first->attach(collector.get());
    second.attach(collector.get());
    const StatisticsEntry* load = collector->find("Load");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->provider, first.get()); // the one registered first
    // Load is half the value, so 10 gives 5.
    EXPECT_EQ(load->provider->getStatistic(load->id), 5);
    EXPECT_EQ(load->group, "Passed/Waiting set");
    EXPECT_EQ(collector->find("Loa"), nullptr);

    // Attaching twice to the same collector leaves one set of entries.
    first->attach(collector.get());
    EXPECT_EQ(collector->size(), 4u);
    // Reattaching moved the first provider's entries behind those of the second, so the lookup now
    // meets the second one first.
    EXPECT_EQ(collector->find("Load")->provider, &second);
    first->attach(collector.get());

    first.reset(); // withdraws its entries
    // Four entries less the two of the destroyed provider.
    EXPECT_EQ(collector->size(), 2u);
    EXPECT_EQ(collector->find("Size")->provider->getStatistic(1), 40);
    // Only ids 1 and 2 are known to the provider.
    EXPECT_THROW(second.getStatistic(9), Bug);
}

TEST(Statistics, ProviderKeepsTheCollectorAlive)
{
    Provider p;
    {
        auto collector = std::make_shared<DefaultStatisticsCollector>();
        p.attach(collector.get());
    }
    // The local shared_ptr is gone, so the provider's own share is what keeps the collector alive.
    ASSERT_NE(p.getCollector(), nullptr);
    EXPECT_NE(static_cast<DefaultStatisticsCollector*>(p.getCollector())->find("Size"), nullptr);
    DefaultStatisticsCollector unowned;
    EXPECT_THROW(p.setCollector(&unowned), std::bad_weak_ptr);
    EXPECT_EQ(p.getCollector(), nullptr); // the old one was dropped first
}

} // namespace
