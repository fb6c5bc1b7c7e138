/*
 * Checks a tree of trace items in which put hands out consecutive indices and pop takes the last
 * entry back, and the traces read out of it. A trace is found by following parents up from its
 * target and is read downwards, without the root's null item. Small trees are worked out by hand;
 * a random test compares the store with paths kept beside it. The last group sends successors
 * through a TraceStoreFilter: the state's traceIndex names the parent on the way in and the new
 * entry by the time the sink sees it, so a root must be recorded first.
 */
#include "verifier/trace_store.h"

#include "base/errors.h"
#include "model/state/symbolic_state.h"
#include "model/test_systems.h"
#include "pipeline/keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

/** Distinct fake items: the addresses of the letters of one array. */
const char letters[] = "abcdefghijklmnopqrstuvwxyz";
// The items are compared by address and not read as transitions, so a pointer to a letter will do;
// k from 0 to 25 gives a letter.
TraceItem item(int k) { return &letters[k]; }
TraceItem a = item(0), b = item(1), c = item(2);

/** The items a reader meets: rewind; while not at end: current, next. */
std::vector<TraceItem> walk(Trace& trace)
{
    // The rewind makes the result independent of where an earlier walk left the trace, so one
    // trace can be walked twice.
    std::vector<TraceItem> out;
    trace.rewind();
    while (!trace.atEnd()) {
        out.push_back(trace.current());
        trace.next();
    }
    return out;
}

using Items = std::vector<TraceItem>;

TEST(MemoryTraceStore, small_tree_by_hand)
{
    MemoryTraceStore store;
    // Parent -1 makes a root. Its null item is part of no trace, which is why the trace of entry 0
    // is empty.
    EXPECT_EQ(store.put(nullptr, -1), 0);
    auto rootTrace = store.getTrace(0);
    EXPECT_EQ(rootTrace->size(), 0u);
    EXPECT_EQ(walk(*rootTrace), Items{});
    // Index 0 is a valid entry, so its empty trace is an MTSTrace and not the NullTrace that index
    // -1 gives.
    EXPECT_NE(dynamic_cast<MTSTrace*>(rootTrace.get()), nullptr);

    EXPECT_EQ(store.put(a, 0), 1);
    EXPECT_EQ(store.put(b, 1), 2);

    struct Case
    {
        const char* what;
        int32_t from, to;
        Items expected;
        bool isNull;
    };
    // The item of from is left out and that of to is included: for (0, 2) the parents lead from 2
    // over 1 to 0, which meets b and then a, read as a, b. Equal indices, a target of -1 or an
    // index past the end give a NullTrace and no error, even for (3, 1), where 3 does not exist.
    const Case cases[] = {
        {"createTrace(1, 2)", 1, 2, {b}, false},
        {"createTrace(0, 2)", 0, 2, {a, b}, false},
        {"createTrace(2, 2): same entry", 2, 2, {}, true},
        {"createTrace(0, -1): no target", 0, -1, {}, true},
        {"createTrace(0, 3): past the end", 0, 3, {}, true},
        {"createTrace(3, 1): from past the end", 3, 1, {}, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        auto t = store.createTrace(cs.from, cs.to);
        EXPECT_EQ(walk(*t), cs.expected);
        EXPECT_EQ(t->size(), cs.expected.size());
        // Contents and size are the same for a NullTrace and an empty MTSTrace, so the type has to
        // be asked for.
        EXPECT_EQ(dynamic_cast<NullTrace*>(t.get()) != nullptr, cs.isNull);
    }
    EXPECT_EQ(walk(*store.getTrace(2)), (Items{a, b}));
    // Two existing entries with no downward path between them are an error, unlike the null cases
    // above: from 1 the parents lead to 0 and do not meet 2.
    EXPECT_THROW(store.createTrace(2, 1), Bug) << "2 is not an ancestor of 1";
    EXPECT_THROW(store.createTrace(-1, 2), Bug) << "the walk meets the root";
}

TEST(MemoryTraceStore, null_trace_answers_the_empty_transition_at_its_end)
{
    MemoryTraceStore store;
    auto t = store.getTrace(-1);
    ASSERT_NE(dynamic_cast<NullTrace*>(t.get()), nullptr);
    t->rewind();
    EXPECT_TRUE(t->atEnd());
    EXPECT_EQ(t->size(), 0u);
    // Reading at the end is defined for this trace: it gives the item of the empty transition, and
    // next leaves the trace at its end.
    EXPECT_EQ(t->current(), traceItem(Transition::empty()));
    t->next();
    EXPECT_TRUE(t->atEnd());
}

TEST(MemoryTraceStore, bad_indices_are_errors_not_crashes)
{
    MemoryTraceStore store;
    EXPECT_THROW(store.pop(), Bug);
    EXPECT_THROW(store.put(a, 0), Bug) << "parent not in the store";
    // Among negative parents -1 is accepted, as the mark of a root; -2 is not taken for the same
    // thing.
    EXPECT_THROW(store.put(a, -2), Bug);
    store.put(nullptr, -1);
    EXPECT_THROW(store.getTrace(1), Bug);
    EXPECT_THROW(store.getTrace(-2), Bug);
    // The size of 1 is the root alone: the refused puts left no entry behind.
    EXPECT_EQ(store.size(), 1u);
}

TEST(Traces, concatenation)
{
    MemoryTraceStore store;
    store.put(nullptr, -1);       // 0
    store.put(a, 0);              // 1
    store.put(b, 1);              // 2
    // Entry 3 hangs under the root beside entry 1, so its path is c alone although it was put
    // after a and b.
    store.put(c, 0);              // 3
    auto ab = store.getTrace(2);  // [a, b]
    auto cOnly = store.getTrace(3); // [c]
    auto empty = store.getTrace(-1);

    // These compare the pointers and not the items: when one part is empty, no ConcatTrace is
    // wrapped around the other.
    EXPECT_EQ(concatTraces(empty, ab), ab) << "an empty first part gives the second itself";
    EXPECT_EQ(concatTraces(ab, empty), ab) << "an empty second part gives the first itself";
    EXPECT_EQ(concatTraces(store.getTrace(0), cOnly), cOnly) << "an empty MTSTrace counts as empty";

    auto abc = concatTraces(ab, cOnly);
    ASSERT_NE(dynamic_cast<ConcatTrace*>(abc.get()), nullptr);
    EXPECT_EQ(abc->size(), 3u);
    EXPECT_EQ(walk(*abc), (Items{a, b, c}));
    EXPECT_TRUE(abc->atEnd());
    abc->next(); // at the end: nothing
    EXPECT_TRUE(abc->atEnd());
    EXPECT_EQ(walk(*abc), (Items{a, b, c})) << "a second walk yields the same";

    // Nested concatenation (a loop after a prefix after a prefix).
    auto nested = concatTraces(abc, ab);
    // The same ab object is in the first part and is also the second part, so the position it
    // reached during the first pass must not carry over when the second part begins.
    EXPECT_EQ(walk(*nested), (Items{a, b, c, a, b}));
    EXPECT_EQ(nested->size(), 5u);
}

TEST(Traces, outlive_the_store_they_were_cut_from)
{
    std::shared_ptr<Trace> t;
    {
        MemoryTraceStore store;
        store.put(nullptr, -1);
        store.put(a, 0);
        store.put(b, 1);
        // The trace is taken while entry 2 is b. Neither the pop, nor c taking over index 2, nor
        // the end of the store may show in it, so it cannot look its items up by index later.
        t = store.getTrace(2);
        store.pop();
        store.put(c, 1); // reuses index 2
    }
    EXPECT_EQ(walk(*t), (Items{a, b}));
}

/** Random trees of puts and pops checked against explicit per-entry paths and ancestor
 * sets, built as the entries are made. */
TEST(MemoryTraceStore, random_trees_against_explicit_paths)
{
    // The seed fixes the whole run of 20 to 219 operations, so the seed in the scoped message is
    // enough to repeat a failure.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        MemoryTraceStore store;
        std::vector<Items> path;                  // items from the root's child down to the entry
        std::vector<std::vector<bool>> ancestors; // ancestors[i][j]: j is a proper ancestor of i
        const int operations = 20 + static_cast<int>(rng() % 200);
        for (int op = 0; op < operations; ++op) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", operation " + std::to_string(op));
            const uint32_t roll = rng() % 10;
            // About one operation in five pops. The store drops its last entry, so dropping the
            // last path and the last ancestor row keeps all three in step.
            if (roll < 2 && !path.empty()) {
                store.pop();
                path.pop_back();
                ancestors.pop_back();
                continue;
            }
            const size_t n = path.size();
            // An empty store has no parent to offer and must get a root. Later about one put in
            // fifteen starts another root, so entries of separate trees are compared too.
            const bool root = n == 0 || rng() % 15 == 0;
            const int32_t parent = root ? -1 : static_cast<int32_t>(rng() % n);
            const TraceItem it = root ? nullptr : item(static_cast<int>(rng() % 26)); // items repeat
            ASSERT_EQ(store.put(it, parent), static_cast<int32_t>(n));
            Items p = root ? Items{} : path[static_cast<size_t>(parent)];
            if (!root)
                p.push_back(it);
            std::vector<bool> anc(n + 1, false);
            if (!root) {
                // The row is a copy of the parent's, grown to n + 1, with the parent itself
                // marked. With n = 5 and parent 2 under 1 under 0, the parent's row 1 1 0 becomes
                // 1 1 1 0 0 0.
                anc = ancestors[static_cast<size_t>(parent)];
                anc.resize(n + 1, false);
                anc[static_cast<size_t>(parent)] = true;
            }
            path.push_back(std::move(p));
            ancestors.push_back(std::move(anc));
        }
        ASSERT_EQ(store.size(), path.size());
        const int32_t n = static_cast<int32_t>(path.size());
        for (int32_t i = 0; i < n; ++i) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", getTrace " + std::to_string(i));
            auto t = store.getTrace(i);
            EXPECT_EQ(walk(*t), path[static_cast<size_t>(i)]);
            EXPECT_EQ(t->size(), path[static_cast<size_t>(i)].size());
        }
        for (int k = 0; k < 200 && n > 0; ++k) {
            // The range goes one beyond the valid indices on both sides: with n = 3 the values run
            // from -1 to 3.
            const int32_t from = static_cast<int32_t>(rng() % (n + 2)) - 1; // -1 .. n
            const int32_t to = static_cast<int32_t>(rng() % (n + 2)) - 1;
            SCOPED_TRACE("seed " + std::to_string(seed) + ", createTrace " + std::to_string(from) + " " +
                         std::to_string(to));
            // These pairs are empty whatever the ancestry, so they are sorted out first. With n =
            // 3, (3, 0) and (-1, -1) are empty, while (-1, 2) goes on to the last branch and
            // throws.
            if (from == to || to == -1 || std::max(from, to) >= n) {
                EXPECT_EQ(store.createTrace(from, to)->size(), 0u);
            } else if (from >= 0 && from < to && ancestors[static_cast<size_t>(to)][static_cast<size_t>(from)]) {
                // A parent is put before its child, so an ancestor has the smaller index. Testing
                // from < to first also keeps the lookup inside the row of to, which has to + 1
                // entries.
                const Items& full = path[static_cast<size_t>(to)];
                // The path of an ancestor is a prefix of the full path: with [a] for from and [a,
                // b, c] for to, one item is skipped and [b, c] is left.
                const Items expected(full.begin() + static_cast<std::ptrdiff_t>(path[static_cast<size_t>(from)].size()),
                                     full.end());
                EXPECT_EQ(walk(*store.createTrace(from, to)), expected);
            } else {
                EXPECT_THROW(store.createTrace(from, to), Bug);
            }
        }
    }
}

// ---- the recording stage ---------------------------------------------------------------

/** Downstream of the recording stage: answers as told and notes the trace index it saw. */
struct AnsweringSink : pipeline::Sink<Successor>
{
    bool answer = true;
    std::vector<int32_t> seen;
    bool put(Successor* s) override
    {
        // -99 marks a null successor and cannot be mistaken for an index, since those start at 0.
        seen.push_back(s != nullptr ? s->state->traceIndex : -99);
        return answer;
    }
};

// Puts the stage between the test and the sink, with one root in the store and a state that refers
// to it, so the first recorded successor gets index 1. TearDown releases the state while the model
// it came from still exists.
struct TraceStoreFilterTest : ::testing::Test
{
    test_systems::TwoProcessSystem model;
    MemoryTraceStore store;
    AnsweringSink sink;
    TraceStoreFilter stage;
    SymbolicState* state = nullptr;

    void SetUp() override
    {
        stage.connect(&sink);
        stage.setProperty(pipeline::key::TRACESTORE, &store);
        state = model.system.newSymbolicState();
        state->traceIndex = store.put(nullptr, -1); // the runner records the initial state
    }
    void TearDown() override { state->release(); }
};

TEST_F(TraceStoreFilterTest, records_the_interned_transition_under_the_source_entry)
{
    Edge* buffer[] = {model.pSendA.get(), model.qReceiveA.get(), nullptr};
    Successor successor(state, Transition(buffer));
    EXPECT_TRUE(stage.put(&successor));
    EXPECT_EQ(state->traceIndex, 1);
    EXPECT_EQ(sink.seen, std::vector<int32_t>{1}) << "downstream sees the new index";
    EXPECT_EQ(store.parentOf(1), 0);
    // Interning the same edges again must give the same item, so the expected entry can be worked
    // out without asking the stage.
    const Transition interned = Transition::intern(buffer);
    EXPECT_EQ(store.itemOf(1), traceItem(interned));
    EXPECT_NE(store.itemOf(1), static_cast<TraceItem>(buffer)) << "the reused buffer is not kept";

    buffer[0] = model.pBack.get(); // the transition stage rewrites its buffer for the next one
    auto t = store.getTrace(1);
    t->rewind();
    Transition recorded = traceTransition(t->current());
    // The size is 3 for two edges because the closing null is counted.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0], model.pSendA.get());
    EXPECT_EQ(recorded[1], model.qReceiveA.get());
}

TEST_F(TraceStoreFilterTest, a_rejected_successor_keeps_its_entry_so_no_index_is_given_twice)
{
    // A list downstream stores the state with index 1 and the goal then answers false: the
    // stored state still refers to entry 1, so the next successor must get a new index.
    Edge* first[] = {model.pSendA.get(), model.qReceiveA.get(), nullptr};
    Edge* second[] = {model.pSendU.get(), model.qReceiveU.get(), nullptr};
    sink.answer = false;
    const int32_t source = state->traceIndex;
    Successor s1(state, Transition(first));
    EXPECT_FALSE(stage.put(&s1));
    const int32_t storedIndex = state->traceIndex;
    EXPECT_EQ(storedIndex, 1);

    // Both successors start from the same source, so the index goes back to 0; otherwise the
    // second would be recorded as a child of entry 1.
    state->traceIndex = source;
    Successor s2(state, Transition(second));
    EXPECT_FALSE(stage.put(&s2));
    EXPECT_EQ(state->traceIndex, 2);

    // The trace of the first state still runs through its own transition.
    auto t = store.getTrace(storedIndex);
    t->rewind();
    EXPECT_EQ(traceTransition(t->current())[0], model.pSendA.get());
    EXPECT_EQ(t->size(), 1u);
}

TEST_F(TraceStoreFilterTest, keys_other_than_the_store_and_null_stores_are_ignored)
{
    MemoryTraceStore other;
    stage.setProperty(pipeline::key::TRACESTORE, nullptr);
    EXPECT_EQ(stage.getStore(), &store);
    // The copy has the same characters at another address, so it counts as a different key;
    // callers must pass the constant itself.
    std::string sameText = pipeline::key::TRACESTORE;
    stage.setProperty(sameText.c_str(), &other); // keys are known by address only
    EXPECT_EQ(stage.getStore(), &store);
    EXPECT_TRUE(stage.put(nullptr)) << "the end of a series passes unrecorded";
    EXPECT_EQ(store.size(), 1u);
}

} // namespace
