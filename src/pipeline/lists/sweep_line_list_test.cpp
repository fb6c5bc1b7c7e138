#include "pipeline/lists/sweep_line_list.h"

#include "base/errors.h"
#include "pipeline/keys.h"
#include "pipeline/statistics.h"
#include "pipeline/lists/lists_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>

namespace {

using lists_test::Interval;
using lists_test::ListSystem;
using progress::noProgress;
using Discrete = std::tuple<int, int, int>;

/** Records the discrete part of every state it receives and gives the state back. */
struct DiscreteSink : pipeline::Sink<Successor>
{
    std::vector<Discrete> seen;
    bool put(Successor* successor) override
    {
        seen.push_back(lists_test::discrete(*successor->state));
        successor->state->release();
        return true;
    }
};

/** A measure whose value the test sets (independent of the state). */
struct SetMeasure : TrivialExpression
{
    int32_t value = 0;
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext&) override { return value; }
    std::ostream& print(std::ostream& out) const override { return out << "set"; }
};

struct Step
{
    int l, i, j;
};
using Successors = std::function<std::vector<Step>(const Discrete&)>;

/** Explicit breadth-first enumeration of the discrete states reachable from start. */
std::set<Discrete> reachable(Discrete start, const Successors& successors)
{
    std::set<Discrete> seen{start};
    std::deque<Discrete> todo{start};
    while (!todo.empty()) {
        const Discrete d = todo.front();
        todo.pop_front();
        for (const Step& st : successors(d))
            if (seen.insert({st.l, st.i, st.j}).second)
                todo.push_back({st.l, st.i, st.j});
    }
    return seen;
}

class SweepLineTest : public ::testing::Test
{
protected:
    ListSystem s;
    std::shared_ptr<CSS> css = s.makeStore();
    DiscreteSink sink;

    /** Measures: i alone unless the test adds others first. */
    template <typename List = CSSSweepLinePassedWaitingList>
    std::unique_ptr<List> make(int order = 0)
    {
        if (s.system.progressMeasures.empty())
            s.system.progressMeasures.emplace_back(nullptr, s.i);
        auto list = std::make_unique<List>();
        list->setProperty(pipeline::key::STATE_ORDER, &order);
        list->setProperty(pipeline::key::COLOR_STATE_SET, css.get());
        list->setProperty(pipeline::key::SYSTEM, &s.system);
        list->connect(&sink);
        list->prepare();
        return list;
    }

    static bool put(PassedWaitingList& list, SymbolicState* state)
    {
        Successor successor(state, Transition::empty());
        return list.put(&successor);
    }

    /** Runs the reachability loop: get, read, write, put every successor (with the zone
     * x >= 0). check runs after each read. Answers the number of states taken; fails
     * the test when the search does not end within limit steps. */
    size_t explore(CSSSweepLinePassedWaitingList& list, Discrete start, const Successors& successors,
                   const std::function<void(const Discrete&)>& check = {}, size_t limit = 10000)
    {
        put(list, s.state(std::get<0>(start), std::get<1>(start), std::get<2>(start), {{0, -1}}));
        size_t taken = 0;
        SymbolicStateReference* ref = nullptr;
        SymbolicState* work = s.system.newSymbolicState();
        while (list.get(ref)) {
            if (++taken > limit) {
                ADD_FAILURE() << "the search does not end";
                break;
            }
            ref->read(*work);
            const Discrete d = lists_test::discrete(*work);
            ref->write(false);
            if (check)
                check(d);
            for (const Step& st : successors(d))
                put(list, s.state(st.l, st.i, st.j, {{0, -1}}));
        }
        work->release();
        return taken;
    }
};

TEST_F(SweepLineTest, MonotoneProgressDeletesPassedStatesAndLosesNone)
{
    // i grows to 6; j cycles 0, 1, 2 within one progress value.
    const Successors successors = [](const Discrete& d) {
        std::vector<Step> out{{0, std::get<1>(d), (std::get<2>(d) + 1) % 3}};
        if (std::get<1>(d) < 6)
            out.push_back({0, std::get<1>(d) + 1, std::get<2>(d)});
        return out;
    };
    for (int order : {0, 1}) {
        SCOPED_TRACE(order == 0 ? "queue" : "stack");
        sink.seen.clear();
        auto list = make(order);
        int highest = 0;
        const size_t taken = explore(*list, {0, 0, 0}, successors, [&](const Discrete& d) {
            const int i = std::get<1>(d);
            // The sweep never goes back: with one measure that only grows, states come out in
            // increasing progress, and everything stored lies at or ahead of the sweep line.
            EXPECT_GE(i, highest);
            highest = i;
            for (const Discrete& stored : lists_test::storedStates(*css, s.system))
                EXPECT_GE(std::get<1>(stored), i);
            EXPECT_EQ(static_cast<size_t>(list->getStatistic(1)), css->size());
            EXPECT_EQ(list->persistentIn({i}), 0u);
        });
        const std::set<Discrete> expected = reachable({0, 0, 0}, successors);
        EXPECT_EQ(taken, expected.size());
        // Every reachable state reached the next stage exactly once.
        EXPECT_EQ(std::set<Discrete>(sink.seen.begin(), sink.seen.end()), expected);
        EXPECT_EQ(sink.seen.size(), expected.size());
        // Passed buckets without persistent states are deleted; the first one stays.
        EXPECT_EQ(list->bucketVectors(), (std::vector<progress::Vector>{{noProgress}}));
        EXPECT_EQ(css->size(), 0u);
        EXPECT_EQ(css->pool().bytesInUse(), 0u); // every removed entry was freed by the sweep
        EXPECT_EQ(list->getStatistic(1), 0);
        EXPECT_EQ(list->size(), 0u);
    }
}

TEST_F(SweepLineTest, RegressiveStatesPersistAndTheSearchEnds)
{
    // (i, j) -> (i + 1, j) up to i = 4; from i = 4 back to (0, 1): a regress to a state whose
    // bucket the sweep has passed. Without persistence (0, 1) would be explored for ever.
    const Successors successors = [](const Discrete& d) {
        const int i = std::get<1>(d), j = std::get<2>(d);
        return i < 4 ? std::vector<Step>{{0, i + 1, j}} : std::vector<Step>{{0, 0, 1}};
    };
    auto list = make();
    const size_t taken = explore(*list, {0, 0, 0}, successors);
    const std::set<Discrete> expected = reachable({0, 0, 0}, successors);
    EXPECT_EQ(taken, expected.size());
    EXPECT_EQ(std::set<Discrete>(sink.seen.begin(), sink.seen.end()), expected);
    EXPECT_EQ(sink.seen.size(), expected.size()); // (0, 1) came twice; the second was covered
    // The regressive state stays stored (persistent colour of bucket {0}); nothing else does.
    EXPECT_EQ(list->persistentIn({0}), 1u);
    EXPECT_EQ(lists_test::storedStates(*css, s.system), (std::vector<Discrete>{{0, 0, 1}}));
    EXPECT_EQ(list->getStatistic(1), 1);
    const auto vectors = list->bucketVectors();
    EXPECT_EQ(vectors.size(), 2u);
}

TEST_F(SweepLineTest, CoverageIsTestedWithinTheBucketOnly)
{
    auto measure = std::make_shared<SetMeasure>();
    s.system.progressMeasures.emplace_back(nullptr, measure);
    auto list = make();
    measure->value = 3;
    EXPECT_TRUE(put(*list, s.state(1, 0, 0, {{0, 5}})));
    EXPECT_FALSE(put(*list, s.state(1, 0, 0, {{1, 2}}))); // covered in the same bucket
    SymbolicState* again = s.state(1, 0, 0, {{0, 5}});
    const size_t pooled = s.system.statePool.size();
    EXPECT_FALSE(put(*list, again));
    EXPECT_EQ(s.system.statePool.size(), pooled + 1); // the stopped state went back to the pool
    measure->value = 4;
    EXPECT_TRUE(put(*list, s.state(1, 0, 0, {{1, 2}}))); // same state, other bucket: stored
    EXPECT_EQ(list->storedIn({3}), 1u);
    EXPECT_EQ(list->storedIn({4}), 1u);
    // A state that dominates an entry of its bucket replaces it.
    EXPECT_TRUE(put(*list, s.state(1, 0, 0, {{0, 7}})));
    EXPECT_EQ(list->storedIn({4}), 1u);
    EXPECT_EQ(list->size(), 3u); // the dominated entry still waits in the order until popped
    // get skips the dominated entry.
    std::vector<std::pair<int32_t, bool>> out;
    SymbolicStateReference* ref = nullptr;
    SymbolicState* work = s.system.newSymbolicState();
    while (list->get(ref)) {
        ref->read(*work);
        out.emplace_back(list->currentVector()[0], lists_test::admits(work->zone, 26));
        ref->write(false);
    }
    work->release();
    EXPECT_EQ(out, (std::vector<std::pair<int32_t, bool>>{{3, false}, {4, true}}));
    // Removed and passed entries stay allocated until their bucket is swept or drained.
    list.reset();
    EXPECT_EQ(css->pool().bytesInUse(), 0u);
}

TEST_F(SweepLineTest, BucketsAreFoundAndInsertedInProgressOrder)
{
    auto measure = std::make_shared<SetMeasure>();
    auto guard = std::make_shared<SetMeasure>();
    s.system.progressMeasures.emplace_back(guard, measure);
    auto list = make();
    guard->value = 0; // guard false: the minimum value, the initial bucket
    measure->value = 9;
    EXPECT_TRUE(put(*list, s.state(0, 1, 0, {{0, 1}})));
    EXPECT_EQ(list->bucketCount(), 1u);
    guard->value = 1;
    int32_t k = 0;
    for (int32_t v : {5, 2, 8, 5, 3}) {
        measure->value = v;
        EXPECT_TRUE(put(*list, s.state(0, v, ++k, {{0, 1}})));
    }
    EXPECT_EQ(list->bucketVectors(),
              (std::vector<progress::Vector>{{noProgress}, {2}, {3}, {5}, {8}}));
    EXPECT_EQ(list->storedIn({5}), 2u);
    EXPECT_EQ(list->getStatistic(2), 6);
    EXPECT_EQ(list->getStatistic(1), 6);
    EXPECT_THROW(list->getStatistic(3), Bug);
    EXPECT_THROW(list->getStatistic(0), Bug);
}

TEST_F(SweepLineTest, PartialOrderWithTwoMeasures)
{
    // Vectors (a, b): a bucket is searched from the current one when the state's vector is >=
    // the current vector, otherwise among the buckets before it.
    auto a = std::make_shared<SetMeasure>();
    auto b = std::make_shared<SetMeasure>();
    s.system.progressMeasures.emplace_back(nullptr, a);
    s.system.progressMeasures.emplace_back(nullptr, b);
    auto list = make();
    const auto putAt = [&](int32_t va, int32_t vb) {
        a->value = va;
        b->value = vb;
        return put(*list, s.state(0, va, vb, {{0, 1}}));
    };
    EXPECT_TRUE(putAt(1, 1));
    EXPECT_TRUE(putAt(2, 0)); // not >= (1, 1)... the current bucket is still the minimum
    EXPECT_TRUE(putAt(0, 2));
    // Each new vector goes before the first bucket whose vector is >= it, else at the end.
    EXPECT_EQ(list->bucketVectors(),
              (std::vector<progress::Vector>{{noProgress, noProgress}, {1, 1}, {2, 0}, {0, 2}}));
    EXPECT_TRUE(putAt(0, 0)); // (1, 1) >= (0, 0): inserted before it
    EXPECT_EQ(list->bucketVectors()[1], (progress::Vector{0, 0}));
}

TEST_F(SweepLineTest, CostPruningDropsStatesAtTheBound)
{
    auto list = make();
    pipeline::StateFunction cost = [](const SymbolicState& st) { return st.intValues[1]; };
    list->setProperty(pipeline::key::PRUNING, pipeline::fromStateFunction(cost));
    int bound = 10;
    list->setProperty(pipeline::key::MINCOST, &bound);
    SymbolicState* atBound = s.state(0, 0, 10, {{0, 1}});
    const size_t pooled = s.system.statePool.size();
    EXPECT_FALSE(put(*list, atBound));
    EXPECT_EQ(s.system.statePool.size(), pooled + 1);
    EXPECT_FALSE(put(*list, s.state(0, 0, 11, {{0, 1}})));
    EXPECT_TRUE(put(*list, s.state(0, 0, 9, {{0, 1}})));
    // Without a bound nothing is pruned; clear forgets the bound.
    list->clear();
    EXPECT_TRUE(put(*list, s.state(0, 0, 50, {{0, 1}})));
}

TEST_F(SweepLineTest, EveryBucketOrderUsesThePriorityFunction)
{
    pipeline::StateFunction priority = [](const SymbolicState& st) { return -st.intValues[1]; };
    s.system.progressMeasures.emplace_back(nullptr, s.i);
    auto list = std::make_unique<CSSSweepLinePassedWaitingList>();
    int order = 2;
    list->setProperty(pipeline::key::STATE_ORDER, &order);
    list->setProperty(pipeline::key::COLOR_STATE_SET, css.get());
    list->setProperty(pipeline::key::SYSTEM, &s.system);
    list->setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(priority));
    list->connect(&sink);
    list->prepare();
    // Two buckets (i = 1 and i = 2), made after the function was set; larger j first.
    for (const Step& st : {Step{0, 2, 1}, Step{0, 1, 1}, Step{0, 1, 7}, Step{0, 2, 9}, Step{0, 1, 4}})
        EXPECT_TRUE(put(*list, s.state(st.l, st.i, st.j, {{0, 1}})));
    std::vector<std::pair<int, int>> out;
    SymbolicStateReference* ref = nullptr;
    SymbolicState* work = s.system.newSymbolicState();
    while (list->get(ref)) {
        ref->read(*work);
        out.emplace_back(work->intValues[0], work->intValues[1]);
        ref->write(false);
    }
    work->release();
    EXPECT_EQ(out, (std::vector<std::pair<int, int>>{{1, 7}, {1, 4}, {1, 1}, {2, 9}, {2, 1}}));
}

TEST_F(SweepLineTest, ReadAndWriteCarryTraceIndexAndStoreFlag)
{
    auto list = make();
    SymbolicState* a = s.state(0, 1, 0, {{0, 1}, {3, 4}});
    a->traceIndex = 17;
    a->storeFlag = 1;
    EXPECT_TRUE(put(*list, a));
    EXPECT_EQ(list->size(), 2u); // one waiting entry per zone
    SymbolicStateReference* ref = nullptr;
    SymbolicState* work = s.system.newSymbolicState();
    ASSERT_TRUE(list->get(ref));
    EXPECT_EQ(ref->read(*work), 17);
    EXPECT_EQ(work->storeFlag, 1);
    EXPECT_EQ(work->zone.size(), 1u);
    const bool removedLow = lists_test::admits(work->zone, 2);
    ref->write(true); // removed at once
    EXPECT_EQ(list->storedIn({1}), 1u);
    ASSERT_TRUE(list->get(ref));
    ref->write(false); // stays stored as passed
    EXPECT_EQ(list->storedIn({1}), 1u);
    const Interval removed = removedLow ? Interval{0, 1} : Interval{3, 4};
    const Interval kept = removedLow ? Interval{3, 4} : Interval{0, 1};
    EXPECT_FALSE(put(*list, s.state(0, 1, 0, {kept})));   // the passed zone covers it
    EXPECT_TRUE(put(*list, s.state(0, 1, 0, {removed}))); // the removed one is gone
    ASSERT_TRUE(list->get(ref));
    EXPECT_FALSE(list->get(ref));
    work->release();
    EXPECT_EQ(list->enumerate(), nullptr);
    EXPECT_EQ(list->getStoredCount(), 0u);
}

TEST_F(SweepLineTest, OtherListsEntriesSurviveTheSweep)
{
    // Entries of another colour in the shared store are never touched by sweeping or clearing.
    const uint32_t other = css->newColour();
    SymbolicState* foreign = s.state(0, 1, 0, {{0, 1}});
    css->letGo(css->insert(CSS::makeKey(*foreign), foreign->zone.front(), other, false));
    foreign->release();
    const Successors successors = [](const Discrete& d) {
        return std::get<1>(d) < 3 ? std::vector<Step>{{0, std::get<1>(d) + 1, 0}} : std::vector<Step>{};
    };
    const size_t foreignBytes = css->pool().bytesInUse();
    auto list = make();
    explore(*list, {0, 0, 0}, successors);
    EXPECT_EQ(css->count(other), 1u);
    list->clear();
    EXPECT_EQ(css->pool().bytesInUse(), foreignBytes);
    list.reset();
    EXPECT_EQ(css->count(other), 1u);
    EXPECT_EQ(css->size(), 1u);
    EXPECT_EQ(css->pool().bytesInUse(), foreignBytes);
}

TEST_F(SweepLineTest, ConvexHullVariantMergesWithinTheBucket)
{
    auto list = make<CHSweepLinePassedWaitingList>();
    EXPECT_TRUE(put(*list, s.state(0, 1, 0, {{0, 1}})));
    EXPECT_TRUE(put(*list, s.state(0, 1, 0, {{3, 4}})));
    EXPECT_EQ(list->storedIn({1}), 1u); // one hull entry: 0 <= x <= 4
    EXPECT_FALSE(put(*list, s.state(0, 1, 0, {{2, 2}})));
    // A federation of two zones is stored as its hull.
    EXPECT_TRUE(put(*list, s.state(1, 1, 0, {{0, 1}, {5, 6}})));
    EXPECT_EQ(list->storedIn({1}), 2u);
    EXPECT_FALSE(put(*list, s.state(1, 1, 0, {{3, 3}})));
    // The hull is what get hands out.
    std::vector<bool> hull;
    SymbolicStateReference* ref = nullptr;
    SymbolicState* work = s.system.newSymbolicState();
    while (list->get(ref)) {
        ref->read(*work);
        if (work->getLocation(0)->localIndex == 0)
            hull.push_back(lists_test::admits(work->zone, 8) && lists_test::admits(work->zone, 16));
        ref->write(false);
    }
    work->release();
    EXPECT_EQ(hull, (std::vector<bool>{true}));
}

TEST_F(SweepLineTest, PersistenceSurvivesDominationAndMerging)
{
    // A regressive state is persistent; a state that replaces it (dominates it, or for the
    // convex-hull list merges with it) inherits the persistent colour.
    struct Case { bool hull; Interval second; uint64_t entries; };
    for (const Case& c : {Case{false, {0, 9}, 1}, Case{true, {0, 9}, 1}, Case{true, {6, 7}, 1}}) {
        SCOPED_TRACE(::testing::Message() << (c.hull ? "hull" : "exact") << " [" << c.second.lo << ","
                                          << c.second.hi << "]");
        css = s.makeStore();
        auto measure = std::make_shared<SetMeasure>();
        s.system.progressMeasures.clear();
        s.system.progressMeasures.emplace_back(nullptr, measure);
        std::unique_ptr<CSSSweepLinePassedWaitingList> list =
            c.hull ? std::unique_ptr<CSSSweepLinePassedWaitingList>(make<CHSweepLinePassedWaitingList>()) : make();
        measure->value = 5;
        ASSERT_TRUE(put(*list, s.state(0, 5, 0, {{0, 1}})));
        SymbolicStateReference* ref = nullptr;
        ASSERT_TRUE(list->get(ref)); // the sweep is now at (5)
        ref->write(false);
        EXPECT_EQ(list->currentVector(), (progress::Vector{5}));
        measure->value = 3;
        ASSERT_TRUE(put(*list, s.state(0, 3, 0, {{2, 3}}))); // regress
        EXPECT_EQ(list->persistentIn({3}), 1u);
        // The sweep runs past the end and comes back for it: (3) is now the current bucket, so
        // the next state of that bucket is not regressive itself.
        ASSERT_TRUE(list->get(ref));
        ref->write(false);
        EXPECT_EQ(list->currentVector(), (progress::Vector{3}));
        ASSERT_TRUE(put(*list, s.state(0, 3, 0, {c.second})));
        EXPECT_EQ(list->storedIn({3}), c.entries);
        EXPECT_EQ(list->persistentIn({3}), c.entries);
        // The persistent bucket survives the sweep.
        while (list->get(ref))
            ref->write(false);
        EXPECT_EQ(list->persistentIn({3}), c.entries);
        list.reset();
        EXPECT_EQ(css->pool().bytesInUse(), 0u);
    }
}

TEST_F(SweepLineTest, PassedBucketsAreReused)
{
    // A chain of 200 progress values: each passed bucket is deleted and its record and colours
    // serve the next one, so the store hands out a few colours only.
    const Successors successors = [](const Discrete& d) {
        return std::get<1>(d) < 199 ? std::vector<Step>{{0, std::get<1>(d) + 1, 0}} : std::vector<Step>{};
    };
    auto list = make();
    size_t most = 0;
    EXPECT_EQ(explore(*list, {0, 0, 0}, successors, [&](const Discrete&) { most = std::max(most, list->bucketCount()); }),
              200u);
    EXPECT_EQ(sink.seen.size(), 200u);
    EXPECT_LE(most, 3u);
    EXPECT_LE(css->newColour(), 9u);
}

TEST_F(SweepLineTest, ErrorsOfMeasuresAndOrdersReachTheCaller)
{
    // A measure that cannot be evaluated: the error reaches put's caller, the state goes back
    // to the pool and nothing is stored.
    s.system.progressMeasures.emplace_back(nullptr, std::make_shared<test_systems::FailingExpression>());
    auto list = make();
    SymbolicState* st = s.state(0, 1, 0, {{0, 1}});
    size_t pooled = s.system.statePool.size();
    EXPECT_THROW(put(*list, st), CannotEvaluateExpression);
    EXPECT_EQ(s.system.statePool.size(), pooled + 1);
    EXPECT_EQ(css->size(), 0u);

    // A priority order without its function refuses the push: the entry is not left behind
    // to cover the state later.
    s.system.progressMeasures.clear();
    s.system.progressMeasures.emplace_back(nullptr, s.i);
    auto priority = make(2);
    st = s.state(0, 1, 0, {{0, 1}});
    EXPECT_THROW(put(*priority, st), Bug);
    EXPECT_NE(std::find(s.system.statePool.begin(), s.system.statePool.end(), st), s.system.statePool.end());
    EXPECT_EQ(priority->getStatistic(1), 0);
    pipeline::StateFunction zero = [](const SymbolicState&) { return 0; };
    priority->setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(zero));
    EXPECT_TRUE(put(*priority, s.state(0, 1, 0, {{0, 1}})));
}

TEST_F(SweepLineTest, FiguresReachTheCollector)
{
    auto collector = std::make_shared<DefaultStatisticsCollector>();
    auto list = make();
    list->setProperty(pipeline::key::STATISTICS, collector.get());
    list->setProperty(pipeline::key::STATISTICS, collector.get()); // again: one set of entries
    EXPECT_EQ(collector->size(), 2u);
    EXPECT_TRUE(put(*list, s.state(0, 1, 0, {{0, 1}, {3, 4}})));
    EXPECT_TRUE(put(*list, s.state(0, 2, 0, {{0, 1}})));
    const StatisticsEntry* load = collector->find("Load");
    const StatisticsEntry* size = collector->find("Size");
    ASSERT_NE(load, nullptr);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(load->group, "Passed/Waiting set");
    EXPECT_EQ(load->unit, "states");
    EXPECT_EQ(load->provider->getStatistic(load->id), 3);
    SymbolicStateReference* ref = nullptr;
    ASSERT_TRUE(list->get(ref));
    ref->write(false);
    EXPECT_EQ(load->provider->getStatistic(load->id), 2);
    EXPECT_EQ(size->provider->getStatistic(size->id), 3);
    list.reset();
    EXPECT_EQ(collector->size(), 0u); // withdrawn with the list
}

TEST_F(SweepLineTest, WithoutAnOrderNothingIsStored)
{
    // A "verifier:STATE_ORDER" value other than 0, 1 or 2 leaves no order: prepare makes no
    // bucket, put refuses with Bug (and gives the state back), get finds nothing.
    s.system.progressMeasures.emplace_back(nullptr, s.i);
    CSSSweepLinePassedWaitingList list;
    int bad = 7;
    list.setProperty(pipeline::key::STATE_ORDER, &bad);
    list.setProperty(pipeline::key::COLOR_STATE_SET, css.get());
    list.setProperty(pipeline::key::SYSTEM, &s.system);
    list.connect(&sink);
    list.prepare();
    EXPECT_EQ(list.bucketCount(), 0u);
    SymbolicState* st = s.state(0, 1, 0, {{0, 1}});
    const size_t pooled = s.system.statePool.size();
    EXPECT_THROW(put(list, st), Bug);
    EXPECT_EQ(s.system.statePool.size(), pooled + 1);
    SymbolicStateReference* ref = nullptr;
    EXPECT_FALSE(list.get(ref));
    EXPECT_EQ(list.size(), 0u);
}

} // namespace
