/*
 * Exercises AbstractJob through a small concrete subclass that only counts or records its hook
 * calls. The cases follow a job's life: defaults, taking over a record, status changes, kind
 * predicates, the argument list, and ownership of the witness run, start state and traces.
 * Ownership is observed from outside, by a deletion counter, by the pool handing the same state
 * out again and by a weak pointer.
 */
#include "verifier/abstract_job.h"

#include "model/expr/expression.h"
#include "model/expr/expression_visitor.h"
#include "model/state/symbolic_state.h"
#include "model/test_systems.h"
#include "verifier/trace_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

/** The smallest concrete job: records what the session hooks were asked. */
class TestJob : public AbstractJob
{
public:
    using AbstractJob::AbstractJob;
    void resetStatistics() override { ++resets; }
    void tick() override { ++ticks; }
    void error(const char* message) override { errors.emplace_back(message); }
    int resets = 0;
    int ticks = 0;
    std::vector<std::string> errors;
};

// Everything but the kind keeps its default, so a case depends on nothing else in the record.
PropertyRecord recordOfKind(int32_t kind)
{
    PropertyRecord r;
    r.kind = kind;
    return r;
}

TEST(AbstractJob, fresh_job_defaults)
{
    TestJob job(recordOfKind(checker_kind::EF));
    EXPECT_EQ(job.getStatus(), QUERY_WAITING);
    EXPECT_EQ(job.argumentCount(), 0u);
    EXPECT_DOUBLE_EQ(job.estimate.lower, 0);
    // The interval of a job without runs spans all probabilities, 0 to 1, with the estimate in the
    // middle.
    EXPECT_DOUBLE_EQ(job.estimate.upper, 1);
    EXPECT_DOUBLE_EQ(job.estimate.estimate, 0.5);
    EXPECT_DOUBLE_EQ(job.estimate.alpha, 0.05);
    EXPECT_DOUBLE_EQ(job.probabilityBound, -1);
    EXPECT_EQ(job.runs, 0u);
    EXPECT_EQ(job.successes, 0u);
    EXPECT_EQ(job.histogram.label, "values");
    EXPECT_EQ(job.histogram.bucketCount, 0u);
    EXPECT_EQ(job.comparison.label, "values");
    EXPECT_EQ(job.comparison.count, 0u);
    ASSERT_NE(job.simulation, nullptr);
    EXPECT_TRUE(job.simulation->expressions.empty());
    ASSERT_NE(job.statistics, nullptr);
    // The field has the base type, so the cast is what shows which collector the constructor made.
    EXPECT_NE(std::dynamic_pointer_cast<DefaultStatisticsCollector>(job.statistics), nullptr);
    EXPECT_EQ(job.trace, nullptr);
    EXPECT_EQ(job.loopTrace, nullptr);
    EXPECT_EQ(job.getWitnessRun(), nullptr);
    EXPECT_EQ(job.getStartState(), nullptr);
}

TEST(AbstractJob, takes_over_the_record_and_leaves_it_empty)
{
    PropertyRecord other;
    PropertyRecord r;
    r.line = 3;
    r.number = 2;
    r.kind = checker_kind::SUP;
    r.formula = QOVA::expression_t::createConstant(1);
    r.options.push_back({"--diagnostic", "0"});
    // The record holds plain pointers to other records, so "other" is declared first and outlives
    // the job; only its address is compared.
    r.underStrategies.push_back(&other);
    r.imitation = &other;
    r.strategyName = "s";
    r.expectation = Expectation{expected_outcome::SATISFIED, 0, false, 1000, 2};
    TestJob job(std::move(r));

    const PropertyRecord& p = job.getProperty();
    EXPECT_EQ(p.line, 3);
    EXPECT_EQ(p.number, 2);
    EXPECT_EQ(job.getKind(), checker_kind::SUP);
    EXPECT_FALSE(p.formula.empty());
    EXPECT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.underStrategies, std::vector<const PropertyRecord*>{&other});
    EXPECT_EQ(p.imitation, &other);
    EXPECT_EQ(p.strategyName, "s");
    ASSERT_TRUE(p.expectation.has_value());
    EXPECT_EQ(p.expectation->timeLimit, 1000u);

    // Reading r after std::move is intended: the constructor takes a reference and clears these
    // fields itself, so the checks do not rest on what a moved-from object happens to hold.
    EXPECT_TRUE(r.formula.empty());
    EXPECT_TRUE(r.options.empty());
    EXPECT_TRUE(r.underStrategies.empty());
    EXPECT_EQ(r.imitation, nullptr);
    EXPECT_TRUE(r.strategyName.empty());
    EXPECT_FALSE(r.expectation.has_value());

    job.setFormula(QOVA::expression_t());
    EXPECT_TRUE(job.getProperty().formula.empty());
}

TEST(AbstractJob, status_moves_from_waiting_through_running_to_a_verdict)
{
    struct Case
    {
        int32_t status;
        const char* name;
        char letter;
    };
    // Letters of the replies: "TFMNEI"; a job without a verdict reads as "I".
    const Case cases[] = {
        {QUERY_WAITING, "waiting", 'I'},
        {QUERY_RUNNING, "running", 'I'},
        {QUERY_SATISFIED, "satisfied", 'T'},
        {QUERY_UNSATISFIED, "unsatisfied", 'F'},
        {QUERY_MAYBE_SATISFIED, "maybe satisfied", 'M'},
        {QUERY_MAYBE_UNSATISFIED, "maybe unsatisfied", 'N'},
        {QUERY_ERROR, "error", 'E'},
    };
    // A new job per case makes each path start at waiting; the first two cases set a status that
    // is not a verdict, which the setter accepts as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestJob job(recordOfKind(checker_kind::AG));
        EXPECT_EQ(job.getStatus(), QUERY_WAITING);
        job.setStatus(QUERY_RUNNING);
        EXPECT_EQ(job.getStatus(), QUERY_RUNNING);
        job.setStatus(c.status);
        EXPECT_EQ(job.getStatus(), c.status);
        EXPECT_STREQ(queryStatusName(c.status), c.name);
        // Index and letter table are checked together: maybe satisfied is 4, its index is 4 - 2 =
        // 2, and position 2 of the table is M.
        EXPECT_EQ(statusLetters[statusLetterIndex(c.status)], c.letter);
    }
    // One value just above the range and one below it: neither may index a table, so they give the
    // fallback name and the index of I.
    EXPECT_STREQ(queryStatusName(7), "unknown");
    EXPECT_EQ(statusLetterIndex(-1), 5);

    // The status is stored through the virtual operation, as the checker calls it.
    struct Watching : TestJob
    {
        using TestJob::TestJob;
        // Records the value, then forwards it, so the job's own status still changes.
        void setStatus(int32_t s) override
        {
            seen.push_back(s);
            TestJob::setStatus(s);
        }
        std::vector<int32_t> seen;
    } watched(recordOfKind(checker_kind::AG));
    // Calling through a base reference is the point here: a setStatus that was not virtual would
    // bypass the override and leave "seen" empty.
    AbstractJob& base = watched;
    base.setStatus(QUERY_RUNNING);
    base.setStatus(QUERY_UNSATISFIED);
    EXPECT_EQ(watched.seen, (std::vector<int32_t>{1, 3}));
}

// The loop runs past both ends of the ranges, so each boundary is tested from both sides. Kinds 34
// and 35 belong to no group, 36 and 37 are statistical only, and 38 and 39 are both statistical
// and control.
TEST(AbstractJob, kind_predicates)
{
    // Hand lists: reachability 0, 1; statistical 5..13 and 36..39; control 14..33, 38, 39.
    for (int32_t kind = -1; kind <= 44; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        TestJob job(recordOfKind(kind));
        EXPECT_EQ(job.isReachability(), kind == 0 || kind == 1);
        const bool statistical = (kind >= 5 && kind <= 13) || kind == 36 || kind == 37 || kind == 38 || kind == 39;
        EXPECT_EQ(job.isStatistical(), statistical);
        const bool control = (kind >= 14 && kind <= 33) || kind == 38 || kind == 39;
        EXPECT_EQ(job.isControl(), control);
    }
}

/** Collects the constants a visitor is handed. */
struct ConstantCollector : ExpressionVisitor
{
    std::vector<int32_t> values;
    // Appending keeps the order of the visits, which lets the caller check list order as well as
    // content.
    void visitConstant(Constant& c) override { values.push_back(c.getValue()); }
    void visitVariable(Variable&) override {}
};

TEST(AbstractJob, arguments)
{
    TestJob job(recordOfKind(checker_kind::LEADSTO));
    auto seven = std::make_shared<Constant>(7);
    auto nine = std::make_shared<Constant>(9);
    const auto source = QOVA::expression_t::createConstant(7);
    job.addArgument(source, seven);
    job.addArgument(QOVA::expression_t(), nullptr); // a pair without a compiled expression
    job.addArgument(QOVA::expression_t::createConstant(9), nine);
    EXPECT_EQ(job.argumentCount(), 3u);
    // Handles are compared by pointer, so this proves that the list shares the caller's object
    // instead of building an equal one.
    EXPECT_EQ(job.getArgument(0), seven);
    EXPECT_EQ(job.getArgument(2), nine);
    EXPECT_EQ(job.getSourceArgument(0).getValue(), 7);
    EXPECT_EQ(job.lastArgument(), nine);

    // Past the end: an always-true condition, a new one on each call.
    for (size_t index : {3u, 5u, 100u}) {
        // Index 3 is the first one past the three pairs; the larger ones show that distance from
        // the end does not matter.
        SCOPED_TRACE(index);
        auto optional = std::dynamic_pointer_cast<Constant>(job.getArgument(index));
        ASSERT_NE(optional, nullptr);
        EXPECT_EQ(optional->getValue(), 1);
    }

    ConstantCollector collector;
    job.acceptArguments(collector);
    EXPECT_EQ(collector.values, (std::vector<int32_t>{7, 9})) << "list order, empty pairs skipped";

    // The returned reference is assignable, so this replaces the compiled half of the third pair
    // in place and the list keeps its length.
    job.lastArgument() = seven;
    EXPECT_EQ(job.getArgument(2), seven);

    // Without an observed expression in the list, the emptiness check after reset would prove
    // nothing.
    job.simulation->expressions.push_back(ObservedExpression{"x", seven, {}, -1, false, false});
    // The raw address is taken before reset, to tell a cleared object from a replaced one.
    const SimulationJob* data = job.simulation.get();
    job.reset();
    EXPECT_EQ(job.argumentCount(), 0u);
    EXPECT_TRUE(job.simulation->expressions.empty());
    EXPECT_EQ(job.simulation.get(), data) << "the simulation data object stays";
}

// The deleter is a plain function pointer and cannot capture, hence the counter at namespace
// scope; the test sets it to zero before use.
int deletedRuns = 0;
void countDeletion(ConcreteTrace*) { ++deletedRuns; }

TEST(AbstractJob, witness_runs_are_exchanged_and_owned)
{
    deletedRuns = 0;
    // Any distinct non-null address serves, since the deleter ignores its argument.
    auto* fakeRun = reinterpret_cast<ConcreteTrace*>(&deletedRuns); // never dereferenced
    {
        TestJob job(recordOfKind(checker_kind::SIMULATE));
        WitnessRun given(fakeRun, &countDeletion);
        // The swap moves both pointer and deleter, so "given" is left with the job's former null
        // run and destroys nothing at the end of the block.
        job.swapTrace(given);
        EXPECT_EQ(job.getWitnessRun(), fakeRun);
        EXPECT_FALSE(given);

        WitnessRun none;
        job.swapTrace(none); // swapping null in gives the caller the old run
        EXPECT_EQ(job.getWitnessRun(), nullptr);
        EXPECT_EQ(none.get(), fakeRun);
        job.swapTrace(none); // and back: the job owns it again
        // Three swaps have only passed ownership around, so no deletion may have happened yet.
        EXPECT_EQ(deletedRuns, 0);
    }
    // Exactly one deletion: the job held the run when the block ended, while "given" and "none"
    // were both empty.
    EXPECT_EQ(deletedRuns, 1) << "the job destroys the run it owns";
}

TEST(AbstractJob, start_state_goes_back_to_its_pool)
{
    test_systems::TwoProcessSystem model;
    SymbolicState* state = model.system.newSymbolicState();
    {
        // The inner block ends the job's life before the pool is asked again; its destructor is
        // what releases the state.
        TestJob job(recordOfKind(checker_kind::EF));
        job.setStartState(state);
        EXPECT_EQ(job.getStartState(), state);
    }
    // The pool is a stack: the state given back is the next one handed out.
    SymbolicState* again = model.system.newSymbolicState();
    EXPECT_EQ(again, state);
    // This state was taken directly and has no job to own it, so the test gives it back itself
    // while the model still exists.
    again->release();
}

TEST(AbstractJob, traces_are_shared_with_the_job)
{
    MemoryTraceStore store;
    store.put(nullptr, -1);
    TestJob job(recordOfKind(checker_kind::EF));
    job.trace = store.getTrace(0);
    job.loopTrace = std::make_shared<NullTrace>();
    // A weak pointer watches the trace without keeping it alive.
    std::weak_ptr<Trace> watch = job.trace;
    auto keep = job.trace;
    job.trace.reset();
    // Resetting the job's handle drops one owner only; "keep" still holds the trace, so a caller
    // may use it after the job has let go.
    EXPECT_FALSE(watch.expired());
}

} // namespace
