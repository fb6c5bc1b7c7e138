// The successor pipeline (transition -> copy -> successor -> delay, with and
// without extrapolation) against the brute-force reference of
// stages_test_util.h, on every state of a bounded breadth-first walk of small
// hand-written models.

#include "pipeline/stages/stages_test_util.h"
#include "model/expr/test_allocation_counter.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using model_testing::Pipeline;

// One model of the table below. The walks compile the text afresh for each run and use the name
// only to label failures. The flag decides whether the model may also be walked with global
// extrapolation, where the reference has no widening of its own to compare with.
struct ModelCase
{
    const char* name;
    const char* text;
    // True needs an upper limit on the clock in every location. In "bounded clocks", y is at most
    // 5 or 2 and its largest constant is 5, so no bound lies above the constant and nothing is
    // widened. In "binary handshake", x can grow without limit in a2, so the flag is false.
    bool extrapolationIsExact; ///< every clock but the time clock stays within its largest constant
};

// A new entry must yield at least one successor, or walk fails. The reference picks broadcast
// receivers by data guard alone and then makes them take part, so a clock guard there could kill
// the whole combination. Example from the second model: in s0, r0, q0 with n = 1, R1 has two
// enabled receivers and R2 one, giving 2 * 1 = 2 combinations for the sender S; with n = 0, R1 has
// one and a single combination remains.
const ModelCase models[] = {
    {"binary handshake", R"(
chan c;
clock x, y;
process A() {
    state a0 { x <= 4 }, a1 { x <= 6 }, a2;
    init a0;
    trans a0 -> a1 { guard x >= 2; sync c!; assign x = 0; },
          a1 -> a0 { guard x >= 3; assign x = 0; },
          a1 -> a2 { guard x > 5; };
}
process B() {
    state b0, b1 { y <= 3 };
    init b0;
    trans b0 -> b1 { sync c?; assign y = 0; },
          b1 -> b0 { guard y >= 1; };
}
system A, B;
)", false},
    {"broadcast with several receivers", R"(
broadcast chan go;
int[0,4] n;
clock x;
process S() {
    state s0 { x <= 3 }, s1;
    init s0;
    trans s0 -> s1 { guard x >= 1; sync go!; assign n = (n + 1) % 5; },
          s1 -> s0 { assign x = 0; },
          s1 -> s1 { guard n == 4; sync go?; assign n = 0; };
}
process R1() {
    state r0, r1;
    init r0;
    trans r0 -> r1 { sync go?; assign n = (n * 2) % 5; },
          r0 -> r1 { guard n > 0; sync go?; },
          r1 -> r0 { sync go!; };
}
process R2() {
    state q0, q1;
    init q0;
    trans q0 -> q1 { guard n < 3; sync go?; assign n = (n + 3) % 5; },
          q1 -> q0 { };
}
process Alone() { state t0; init t0; }
system S, R1, R2, Alone;
)", false},
    {"committed locations", R"(
chan c, d;
broadcast chan bc;
int[0,2] v;
clock x;
process A() {
    state a0, a1, a2;
    commit a1;
    init a0;
    trans a0 -> a1 { guard x >= 1; assign v = 1; },
          a1 -> a2 { sync c!; },
          a1 -> a2 { guard v == 2; },
          a2 -> a0 { assign x = 0, v = 0; };
}
process B() {
    state b0, b1;
    commit b1;
    init b0;
    trans b0 -> b1 { sync c?; },
          b1 -> b0 { assign v = 2; },
          b1 -> b0 { sync d?; },
          b1 -> b0 { sync bc?; },
          b0 -> b0 { guard v == 0; };
}
process C() {
    state c0, c1;
    init c0;
    trans c0 -> c1 { },
          c1 -> c0 { sync c?; },
          c0 -> c0 { sync d!; },
          c1 -> c0 { sync bc!; };
}
system A, B, C;
)", false},
    {"urgent locations", R"(
clock x, y;
process P() {
    state p0 { x <= 5 }, p1, p2 { x <= 8 };
    urgent p1;
    init p0;
    trans p0 -> p1 { guard x >= 2; assign y = 0; },
          p1 -> p2 { assign x = 0; },
          p2 -> p0 { guard x >= 3; assign x = 0; };
}
process Q() {
    clock z;
    state q0 { z <= 4 };
    init q0;
    trans q0 -> q0 { guard z >= 4; assign z = 0; };
}
system P, Q;
)", false},
    {"urgent channels", R"(
urgent chan u;
urgent broadcast chan ub;
clock x;
int[0,1] k;
process S() {
    state s0, s1 { x <= 10 }, s2;
    init s0;
    trans s0 -> s1 { guard x >= 1; assign x = 0; },
          s1 -> s2 { sync u!; },
          s2 -> s0 { sync ub!; assign x = 0; };
}
process R() {
    state r0, r1;
    init r0;
    trans r0 -> r1 { guard k == 0; sync u?; assign k = 1; },
          r1 -> r0 { sync ub?; },
          r0 -> r0 { guard k == 1; assign k = 0; };
}
system S, R;
)", false},
    {"selects and channel arrays", R"(
const int N = 3;
chan c[N];
int[0,5] got;
process S() {
    clock x;
    state s0 { x <= 2 };
    init s0;
    trans s0 -> s0 { select i : int[0,N-1]; guard x >= 1; sync c[i]!; assign x = 0; };
}
process R(const int[0,N-1] id) {
    state r0;
    init r0;
    trans r0 -> r0 { guard got < 5; sync c[id]?; assign got = got + 1; },
          r0 -> r0 { select j : int[0,1]; guard got == 5; assign got = j; };
}
system S, R;
)", true},
    {"constant and computed guards and synchronisations", R"(
const int N = 2;
chan c[N], d;
broadcast chan b;
int[0,3] k;
process P() {
    clock x;
    state p0 { x <= 3 }, p1;
    init p0;
    trans p0 -> p1 { guard false; sync d!; },
          p0 -> p1 { guard 1 == 1; sync c[k % N]!; assign k = (k + 1) % 4; },
          p0 -> p0 { guard k >= 2; sync b!; assign x = 0; },
          p0 -> p0 { guard x >= 1 && k < 3; sync c[1]!; assign k = k + 1; },
          p1 -> p0 { sync d?; assign x = 0; },
          p1 -> p0 { guard k == 3; assign k = 0, x = 0; };
}
process Q(const int[0,N-1] id) {
    state q0, q1;
    init q0;
    trans q0 -> q1 { sync c[id]?; },
          q1 -> q0 { guard k != id; sync b?; },
          q1 -> q0 { guard true; sync d!; },
          q0 -> q0 { guard false; };
}
system P, Q;
)", false},
    {"invariants on two clocks", R"(
clock x, y;
process P() {
    state a { x <= 3 && y <= 5 }, b { y <= 7 }, c { x <= 2 };
    init a;
    trans a -> b { guard x >= 1; assign x = 0; },
          b -> c { guard y >= 4 && x <= 3; assign x = 0; },
          c -> a { guard x >= 1; assign y = 0, x = 0; },
          a -> c { guard y >= 2 && x < 3; };
}
system P;
)", false},
    {"fischer", R"(
const int N = 2;
typedef int[1,N] id_t;
const int k = 2;
int[0,N] id;
process F(const id_t pid) {
    clock x;
    state A, req { x <= k }, wait, cs;
    init A;
    trans A -> req { guard id == 0; assign x = 0; },
          req -> wait { assign x = 0, id = pid; },
          wait -> req { guard id == 0; assign x = 0; },
          wait -> cs { guard x > k && id == pid; },
          cs -> A { assign id = 0; };
}
system F;
)", false},
    {"sender and receiver in one process", R"(
chan c;
clock x;
process P() {
    state p0 { x <= 2 }, p1;
    init p0;
    trans p0 -> p1 { guard x >= 1; sync c!; },
          p0 -> p1 { sync c?; assign x = 0; },
          p1 -> p0 { assign x = 0; };
}
process Q() {
    state q0, q1;
    init q0;
    trans q0 -> q1 { sync c?; },
          q1 -> q0 { sync c!; };
}
system P, Q;
)", false},
    {"update order and integer guards", R"(
int[0,3] a, b;
chan m;
process P() {
    state p;
    init p;
    trans p -> p { guard a < 3; assign a = a + 1; },
          p -> p { guard a == 3 && b == 0; assign a = 0, b = 1; },
          p -> p { guard a == 3; sync m!; assign a = 0, b = (b + 1) % 4; };
}
process Q() {
    state q;
    init q;
    trans q -> q { guard b > 0; sync m?; assign b = b > 0 ? b - 1 : 0; };
}
system P, Q;
)", false},
    {"bounded clocks", R"(
clock x, y;
chan c;
process P() {
    state a { x <= 4 }, b { x <= 3 };
    init a;
    trans a -> b { guard x >= 2; sync c!; assign x = 0; },
          b -> a { guard x >= 1; assign x = 0; };
}
process Q() {
    state q0 { y <= 5 }, q1 { y <= 2 };
    init q0;
    trans q0 -> q1 { sync c?; assign y = 0; },
          q1 -> q0 { guard y >= 2; assign y = 0; },
          q0 -> q0 { guard y >= 5; assign y = 0; };
}
system P, Q;
)", true},
    {"broadcast start with committed bookkeeping", R"(
const int W = 3;
typedef int[0,W-1] wid_t;
broadcast chan start;
chan report[W];
urgent chan hurry;
int[0,W] finished;
process Coordinator() {
    clock c;
    state Init, Running { c <= 20 }, Count, Over { c <= 30 };
    commit Count;
    urgent Init;
    init Init;
    trans Init -> Running { sync start!; assign c = 0, finished = 0; },
          Running -> Count { select w : wid_t; sync report[w]?; },
          Count -> Running { guard finished < W - 1; assign finished++; },
          Count -> Over { guard finished == W - 1; assign finished++; },
          Over -> Init { guard c >= 25; assign c = 0; },
          Over -> Over { sync hurry!; };
}
process Worker(const wid_t id) {
    clock x;
    state Sleep, Busy { x <= 4 + id }, Done;
    init Sleep;
    trans Sleep -> Busy { sync start?; assign x = 0; },
          Sleep -> Done { sync start?; },
          Busy -> Done { guard x >= 1 + id; sync report[id]!; },
          Done -> Sleep { sync start?; },
          Done -> Done { guard id == 0; sync hurry?; };
}
system Coordinator, Worker;
)", false},
};

/** Walks the model breadth first through the pipeline (at most `limit` states) and compares
 * the successors of every state with the reference. */
void walk(const ModelCase& model, Pipeline::Extrapolation kind, size_t limit)
{
    auto loaded = model_testing::loadModel(model.text);
    ASSERT_TRUE(loaded && loaded->system);
    System& system = *loaded->system;
    // The constructor connects and prepares the stages and hands them a pointer to the System, so
    // the loaded model must outlive the pipeline. Declaring it after the model ensures this, as
    // locals are destroyed in reverse order.
    Pipeline pipeline(system, kind);

    // This list holds the one reference the walk owns to each kept state, released at the end. The
    // queue repeats the same pointers without a reference of its own, so taking a state off it
    // must not release it.
    std::vector<SymbolicState*> passed;
    std::deque<SymbolicState*> waiting;
    SymbolicState* initial = system.initialSymbolicState();
    // States leave the pipeline already delayed. The initial state is brought to the same form
    // here, since neither the pipeline nor the reference delays a source before looking for its
    // transitions.
    ASSERT_TRUE(model_testing::referenceDelay(system, *initial));
    passed.push_back(initial);
    waiting.push_back(initial);
    size_t expanded = 0, successors = 0;
    // The limit counts expanded states, not kept ones. States still queued when it is reached were
    // compared as successors, but their own successors are not checked.
    while (!waiting.empty() && expanded < limit) {
        SymbolicState* state = waiting.front();
        waiting.pop_front();
        std::ostringstream text;
        state->printReadable(text);
        SCOPED_TRACE(testing::Message() << model.name << ", state " << expanded << ":\n" << text.str());
        ++expanded;

        auto expected = model_testing::referenceSuccessors(system, *state);
        // The stages receive a clone, so the state stays as the trace printed it. The copy stage
        // turns the end marker into a null, which the collector only counts, so the items hold
        // real successors alone.
        pipeline.expand(*state);
        if (kind != Pipeline::Extrapolation::none)
            for (auto& want : expected)
                want.zone.freeClock(1); // the time clock has no bound: extrapolation frees it
        // This must come before the loop below, which sets some of the item states to null,
        // because the comparison reads every matched state. A mismatch leaves walk at once, but
        // the calling test still goes on to the next model.
        ASSERT_TRUE(model_testing::sameSuccessors(pipeline.collector.items, expected));

        // Keep the new states (equal discrete part and equal zone count as seen).
        for (auto& item : pipeline.collector.items) {
            // Successors seen before are counted too; the total only shows that the pipeline
            // produced something.
            ++successors;
            SymbolicState* s = item.state;
            const bool seen = std::any_of(passed.begin(), passed.end(), [&](SymbolicState* p) {
                // Inclusion both ways means the zones are equal as sets. With one direction only,
                // a zone x <= 2 and a zone x <= 4 could pass for the same state, and the walk
                // would skip one that still needs expanding.
                return p->equalsDiscrete(*s) && p->zone.isIncludedIn(s->zone) && s->zone.isIncludedIn(p->zone);
            });
            if (seen)
                continue;
            passed.push_back(s);
            waiting.push_back(s);
            // The collector releases each non-null state when cleared. Left in place, this pointer
            // would be released there while both lists still use it.
            item.state = nullptr; // now owned by the walk
        }
        pipeline.collector.clear();
    }
    // Two empty successor lists compare as equal, so a model that never moves would otherwise pass
    // unnoticed.
    EXPECT_GT(successors, 0u) << model.name;
    for (SymbolicState* s : passed)
        s->release();
}

// No clock is widened in this run, so zones must agree on all clocks, the time clock included.
TEST(ReferenceSuccessorsTest, PipelineMatchesBruteForceWithoutExtrapolation)
{
    for (const ModelCase& model : models) {
        SCOPED_TRACE(model.name);
        walk(model, Pipeline::Extrapolation::none, 300);
    }
}

TEST(ReferenceSuccessorsTest, GlobalExtrapolationChangesNothingWhereClocksStayBelowTheirConstants)
{
    int checked = 0;
    for (const ModelCase& model : models) {
        if (!model.extrapolationIsExact)
            continue;
        SCOPED_TRACE(model.name);
        walk(model, Pipeline::Extrapolation::global, 400);
        ++checked;
    }
    // Guards against a table in which no entry carries the flag, when the loop would skip
    // everything and still succeed.
    EXPECT_GT(checked, 0);
}

} // namespace

namespace {

// Expands the same batch twice and counts allocations only in the second pass, when the pools have
// already served the same demand. Results are not compared with the reference, so the model need
// not be one where extrapolation is exact.
TEST(SuccessorPipelineAllocationTest, ExpandingStatesAllocatesNothingOnceThePoolsAreWarm)
{
    auto loaded = model_testing::loadModel(models[7].text); // fischer
    ASSERT_TRUE(loaded && loaded->system);
    System& system = *loaded->system;
    Pipeline pipeline(system, Pipeline::Extrapolation::global);
    pipeline.collector.items.reserve(64);

    // A batch of states from a short walk (every successor kept).
    std::vector<SymbolicState*> batch = {system.initialSymbolicState()};
    ASSERT_TRUE(model_testing::referenceDelay(system, *batch[0]));
    // The size is tested only before an expansion, so the batch can pass 40: 39 states plus 3
    // successors make 42. Indexing is needed because push_back may move the vector's storage.
    // Duplicates are kept, as the states merely serve as input.
    for (size_t i = 0; i < batch.size() && batch.size() < 40; ++i) {
        pipeline.expand(*batch[i]);
        for (auto& item : pipeline.collector.items) {
            batch.push_back(item.state);
            item.state = nullptr;
        }
        // An item holds a bare pointer, so emptying the vector releases no state; the batch keeps
        // them until the last loop.
        pipeline.collector.items.clear();
    }
    auto expandAll = [&] {
        for (SymbolicState* s : batch) {
            pipeline.expand(*s);
            pipeline.collector.clear();
        }
    };
    // Keeping an item copies its edges into a vector, which allocates. Switching this off before
    // the warming pass also makes both passes do the same work.
    pipeline.collector.keep = false;
    // The counter is not reset by clear and already includes the successors found while building
    // the batch, hence the baseline.
    const size_t before = pipeline.collector.received;
    expandAll(); // warms the state pool and the zone pools
    const size_t received = pipeline.collector.received - before;
    // Requires more than one successor per state on average, so that a count of zero allocations
    // says something about real work.
    ASSERT_GT(received, batch.size());
    size_t allocations = 0;
    {
        model_testing::CountAllocations counter;
        expandAll();
        // The count is taken before any assertion runs, so the test's own checks cannot add to it.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    // If the first pass delivered 100 successors, the total over both must be 200. Only the
    // numbers are compared, not the successors themselves.
    EXPECT_EQ(pipeline.collector.received - before, 2 * received) << "the second pass saw other successors";
    for (SymbolicState* s : batch)
        s->release();
}

} // namespace
