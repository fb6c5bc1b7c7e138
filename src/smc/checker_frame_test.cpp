// The checker frame: the write log of transitions, the bound clock, the common
// property keys of the stages, the registration of the engines with the
// model checker's registry, the progress ticks of runs that make no step, and
// the memory rule of kept runs.

#include "smc/checker_frame.h"

#include "base/exceptions.h"
#include "model/expr/expression.h"
#include "model/expr/test_allocation_counter.h"
#include "model/network/system.h"
#include "pipeline/keys.h"
#include "simulation/run_loop.h"
#include "simulation/run_test_util.h"
#include "smc/proba_checker.h"
#include "smc/registration.h"
#include "smc/smc_test_util.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/stop_sinks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

using smc::ConcreteDWLogCtx;

// Supplies the slots that the write cases below address: integers up to index 7, doubles 0 and 1,
// and clock indices 2 and 3.
const char* const variables_model = R"(
int a[8]; double d[3]; clock x, y;
process P() { state A; init A; }
system P;
)";

/** The model's System with two meta slots in its states (the counters the searches add). */
std::unique_ptr<model_testing::Model> variablesSystem()
{
    // A model that fails to load comes back as null, which the callers catch with ASSERT_TRUE.
    auto model = sim_testing::loadSystem(variables_model);
    if (model) {
        // Both slots must be added before makeInitial is called, because the tests write meta
        // slots 0 and 1 of the state it returns.
        model->system->addDepthCounter();
        model->system->addDistanceVariable();
    }
    return model;
}

IntervalSet set(std::initializer_list<IntervalSet::Interval> intervals) { return IntervalSet(intervals); }

// Each row performs some writes on a fresh state and lists the logs they must leave, in the order
// ints, doubles, clocks, metas, systemVars. An empty pair of braces means that nothing may be
// logged there.
TEST(ConcreteDWLogCtx, logs_changed_values_set_clocks_and_system_writes)
{
    struct Case
    {
        const char* name;
        std::function<void(ConcreteDWLogCtx&)> writes;
        IntervalSet ints, doubles, clocks, metas, systemVars;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"an integer written with its value is not logged", [](ConcreteDWLogCtx& c) { c.setInt(2, 0); }, {}, {}, {}, {}, {}},
        {"3, 5, 4 coalesce into one interval",
         [](ConcreteDWLogCtx& c) {
             // 3 and 5 first form two separate intervals; 4 touches both and closes the gap, which
             // leaves the single interval [3, 5].
             c.setInt(3, 1);
             c.setInt(5, 1);
             c.setInt(4, 1);
         },
         set({{3, 5}}), {}, {}, {}, {}},
        {"3 then 7 stay apart",
         [](ConcreteDWLogCtx& c) {
             // Slots 4 to 6 lie between the two writes, so the intervals neither overlap nor touch
             // and must not be merged.
             c.setInt(3, 1);
             c.setInt(7, 2);
         },
         set({{3, 3}, {7, 7}}), {}, {}, {}, {}},
        {"neighbours touch: 4 joins [5, 5]",
         [](ConcreteDWLogCtx& c) {
             c.setInt(5, 1);
             c.setInt(4, 1);
         },
         set({{4, 5}}), {}, {}, {}, {}},
        {"a double written with its value is not logged, NaN always is",
         [nan](ConcreteDWLogCtx& c) {
             // Slot 0 already holds 0.0 and the write is dropped. Slot 1 receives NaN, which
             // compares unequal to 0.0 and afterwards to itself.
             c.setDouble(0, nullptr, 0.0);
             c.setDouble(1, nullptr, nan);
             c.setDouble(1, nullptr, nan);
         },
         {}, set({{1, 1}}), {}, {}, {}},
        {"clocks are logged when set, also to their current value",
         [](ConcreteDWLogCtx& c) {
             // Clocks skip the comparison that integers and doubles go through, so setting one to
             // 0 counts even if it reads 0 already. Indices 2 and 3 are neighbours and end up as
             // [2, 3].
             c.setClock(2, 0);
             c.setClockDouble(3, nullptr, 0.0);
         },
         {}, {}, set({{2, 3}}), {}, {}},
        {"a copied clock is logged as set", [](ConcreteDWLogCtx& c) { c.copyClock(3, 2); }, {}, {}, set({{3, 3}}), {}, {}},
        {"meta variables are logged when their value changes",
         [](ConcreteDWLogCtx& c) {
             // Slot 0 keeps its value 0 and stays out of the log, while slot 1 changes from 0 to
             // 4.
             c.setMeta(0, 0);
             c.setMeta(1, 4);
         },
         {}, {}, {}, set({{1, 1}}), {}},
        {"system-held variables are logged at every write",
         [](ConcreteDWLogCtx& c) {
             // Both kinds of notification share one log. Index 7 is missing between 6 and 8, so
             // two intervals remain.
             c.notifyWrite(6, 0);
             c.notifyWriteDouble(8, 1.5);
         },
         {}, {}, {}, {}, set({{6, 6}, {8, 8}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model and state for each row keep one row's writes from deciding whether the next
        // row's value counts as changed.
        auto model = variablesSystem();
        ASSERT_TRUE(model);
        auto state = ConcreteState::makeInitial(*model->system);
        // The cases index the slots directly, so a state with too few of them has to stop the test
        // before any write.
        ASSERT_GE(state->intValues.size(), 8u);
        ASSERT_GE(state->doubleValues.size(), 2u);
        ASSERT_GE(state->metaValues.size(), 2u);
        ASSERT_GE(state->getValueCount(), 4u);
        ConcreteDWLogCtx log(state.get());
        c.writes(log);
        EXPECT_EQ(log.ints, c.ints);
        EXPECT_EQ(log.doubles, c.doubles);
        EXPECT_EQ(log.clocks, c.clocks);
        EXPECT_EQ(log.metas, c.metas);
        EXPECT_EQ(log.systemVars, c.systemVars);
    }
}

// Checks that logging does not replace the write itself, and that one context can move from state
// to state without allocating once its logs have room.
TEST(ConcreteDWLogCtx, writes_reach_the_state_and_restart_reuses_the_logs)
{
    auto model = variablesSystem();
    ASSERT_TRUE(model);
    auto first = ConcreteState::makeInitial(*model->system);
    auto second = ConcreteState::makeInitial(*model->system);
    ConcreteDWLogCtx log(first.get());
    // Besides checking the state, these writes give the four logs their first interval, and with
    // it the capacity that the counted rounds below rely on.
    log.setInt(3, 7);
    log.setDouble(1, nullptr, 2.5);
    log.setMeta(1, 9);
    log.setClockDouble(2, nullptr, 4.0);
    EXPECT_EQ(first->intValues[3], 7);
    EXPECT_EQ(first->doubleValues[1], 2.5);
    EXPECT_EQ(first->metaValues[1], 9);
    EXPECT_EQ(first->clockValues()[2], 4.0);

    size_t allocations = 0;
    {
        model_testing::CountAllocations counter;
        for (int round = 0; round < 3; ++round) {
            log.restart(second.get());
            // The value differs in every round (1, 2, 3), so the write is never dropped as
            // unchanged. Slots 3 and 4 merge into one interval, which needs no more room than the
            // warm-up left.
            log.setInt(3, round + 1);
            log.setInt(4, round + 1);
            log.setDouble(1, nullptr, round + 0.5);
            log.setMeta(1, round + 1);
            log.setClock(2, 0);
        }
        // The count is read while the counter still lives, and before the expectations below can
        // allocate anything themselves.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u) << "restart keeps the logs' capacity";
    EXPECT_EQ(log.ints, set({{3, 4}}));
    // The last round has round = 2 and writes 3. The first state keeps its 7 because restart
    // redirected the context.
    EXPECT_EQ(second->intValues[3], 3) << "restart points the context at the new state";
    EXPECT_EQ(first->intValues[3], 7);
    EXPECT_EQ(log.getConcreteState(), second.get());
}

/** A transition observer whose updates run through a write log. */
struct LoggingObserver
{
    // Has no state to work on until transitionContext restarts it, so nothing may be written
    // through it earlier.
    ConcreteDWLogCtx log{nullptr};
    IntervalSet ints, clocks;
    int transitions = 0;
    std::pair<bool, double> beforeDelay(const ConcreteState&, const std::vector<double>&, double d) { return {true, d}; }
    bool afterDelay(const ConcreteState&, int64_t, double) { return true; }
    void onTransition(Edge* const*, const ConcreteState&) {}
    // The run loop asks for this context and runs the transition's updates through it. It returns
    // a reference to a member, so the observer must outlive the run.
    EvaluationContext& transitionContext(ConcreteState& s)
    {
        log.restart(&s);
        return log;
    }
    bool afterTransition(const ConcreteState&, Edge* const*)
    {
        ++transitions;
        // The logs are copied because the next transition's restart empties them.
        ints = log.ints;
        clocks = log.clocks;
        return true;
    }
    void reset() {}
    void finish(const ConcreteState&) {}
};

// The invariant x <= 1 and the guard x >= 1 let the edge fire at x = 1 only, and B has no way out,
// so the run contains exactly one transition.
TEST(ConcreteDWLogCtx, the_run_loop_runs_updates_through_the_observers_context)
{
    auto model = sim_testing::loadSystem(R"(
int n, k; clock x;
process P() { state A { x <= 1 }, B; init A; trans A -> B { guard x >= 1; assign n = 0, k = 5, x = 0; }; }
system P;
)");
    ASSERT_TRUE(model);
    auto initial = ConcreteState::makeInitial(*model->system);
    StatisticalParameters params;
    TraceGenerator generator(*model->system, params);
    LoggingObserver o;
    EXPECT_TRUE(simulation::generateRun(generator, *initial, o));
    EXPECT_EQ(o.transitions, 1);
    // Slots and clocks are looked up by name, so the expectations do not depend on how the model
    // lays out its variables.
    const auto k = static_cast<int32_t>(sim_testing::intSlotOf(*model->system, "k"));
    const auto x = static_cast<int32_t>(sim_testing::clockOf(*model->system, "x"));
    // n starts at 0 and is assigned 0, so only k, going from 0 to 5, is logged. The reset of x is
    // logged as a clock write.
    EXPECT_EQ(o.ints, set({{k, k}})) << "n = 0 keeps n's value";
    EXPECT_EQ(o.clocks, set({{x, x}}));
}

TEST(BoundClock, reads_the_global_time_or_the_clock_the_expression_names)
{
    smc_testing::Model model(R"(
clock x, y;
process P() { state A; init A; }
system P;
)");
    // Bounding by y instead of global time gives bound kind 2, with the clock's expression as the
    // job's last argument.
    auto job = model.job("Pr[y<=2](<> true)");
    model.checker->compileProperty(job);
    ASSERT_EQ(job->boundKind, 2);
    System& system = *model.checker->getSystem();
    auto state = ConcreteState::makeInitial(system);
    // Two different values show which clock was read: 3.5 can only come from the global time and
    // 1.25 only from y.
    state->clockValues()[system.timeClock] = 3.5;
    state->clockValues()[sim_testing::clockOf(system, "y")] = 1.25;

    // Its clock expression is left empty, which selects the system's time clock.
    smc::BoundClock global;
    EXPECT_EQ(global.value(*state), 3.5);
    smc::BoundClock named;
    named.clock = job->lastArgument();
    EXPECT_EQ(named.value(*state), 1.25);
}

/** A probability stage made from the registry, as the launcher makes it. */
std::unique_ptr<smc::ProbaChecker> makeStage(smc_testing::Model& model)
{
    std::unique_ptr<pipeline::Connectable> stage(
        model.checker->getFilterConfiguration().get(engine_name::PROBA_CHECKER));
    auto* checker = dynamic_cast<smc::ProbaChecker*>(stage.get());
    EXPECT_NE(checker, nullptr);
    // Ownership moves only if the cast succeeded. Otherwise stage still owns the object and
    // deletes it, and the caller gets null; without the release, two pointers would delete the
    // same checker.
    if (checker != nullptr)
        stage.release();
    return std::unique_ptr<smc::ProbaChecker>(checker);
}

// A has to be left when x is 1, and the edge resets y, so from then on y runs behind x. C can be
// entered from x = 2 on and must be by x = 4.
const char* const bounds_model = R"(
clock x, y;
process P() { state A { x <= 1 }, B { x <= 4 }, C; init A;
  trans A -> B { guard x >= 1; assign y = 0; }, B -> C { guard x >= 2; }; }
system P;
)";

// Covers the three ways to bound a run: global time, a named clock and a number of steps. Only the
// named clock may leave an expression in the stage's clock field.
TEST(StatisticalChecker, the_job_gives_the_run_bound)
{
    struct Case
    {
        const char* query;
        bool timeBounded;
        int32_t bound;
        bool namedClock;
        int32_t timeBoundOfObserver;
        uint64_t stepBoundOfObserver;
    };
    const Case cases[] = {
        {"Pr[<=3](<> P.B)", true, 3, false, 3, 0},
        {"Pr[y<=2](<> P.C)", true, 2, true, 2, 0},
        {"Pr[#<=4](<> P.C)", false, 4, false, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        smc_testing::Model model(bounds_model);
        auto stage = makeStage(model);
        ASSERT_TRUE(stage);
        auto job = model.job(c.query);
        // The property is compiled before the job is handed over, since setProperty copies the
        // bound and its kind at that moment and does not look at them again.
        model.checker->compileProperty(job);
        stage->setProperty(pipeline::key::JOB, job.get());
        // The stage received a raw pointer, yet it shares ownership with the test's pointer
        // through shared_from_this.
        EXPECT_EQ(stage->job, job);
        EXPECT_EQ(stage->timeBounded, c.timeBounded);
        EXPECT_EQ(stage->bound, c.bound);
        EXPECT_EQ(stage->clock != nullptr, c.namedClock);
        if (c.namedClock) {
            EXPECT_EQ(stage->clock, job->lastArgument());
        }
    }
}

// A good job is set first, so that the refused one has something to overwrite if the property were
// taken after all.
TEST(StatisticalChecker, objects_without_shared_owner_are_refused)
{
    smc_testing::Model model(bounds_model);
    auto stage = makeStage(model);
    ASSERT_TRUE(stage);
    auto owned = model.job("Pr[<=3](<> P.B)");
    stage->setProperty(pipeline::key::JOB, owned.get());
    PropertyRecord record;
    // Lives on the stack without a shared pointer, so shared_from_this has no owner to share with
    // and throws.
    BasicJob loose(std::move(record));
    EXPECT_THROW(stage->setProperty(pipeline::key::JOB, &loose), std::bad_weak_ptr);
    EXPECT_EQ(stage->job, owned) << "the property is not taken";
    // Null is treated differently for the two keys: a null strategy leaves the field as it is,
    // whereas a null job would clear it.
    stage->setProperty(pipeline::key::STRATEGY, nullptr);
    EXPECT_FALSE(stage->strategy) << "a null strategy is ignored";
}

// The stop arrives before any run, so the check has to finish in an orderly way with nothing to
// judge: an answer, a feedback text and an interval, all for zero runs.
TEST(StatisticalChecker, a_stage_stopped_before_its_put_makes_no_run)
{
    smc_testing::Model model(bounds_model);
    auto stage = makeStage(model);
    ASSERT_TRUE(stage);
    std::shared_ptr<AbstractJob> job = model.job("Pr[<=3](<> P.B)");
    model.checker->compileProperty(job);
    System& system = *model.checker->getSystem();
    // The stage keeps the addresses of the options and of the feedback string, so both must stay
    // alive through the put.
    VerificationOptions options = smc_testing::smcOptions();
    std::string feedback = "old";
    SimpleStop sink;
    stage->connect(&sink);
    std::shared_ptr<Expression> predicate = job->getArgument(0);
    stage->setProperty(pipeline::key::SYSTEM, &system);
    stage->setProperty(pipeline::key::JOB, job.get());
    stage->setProperty(pipeline::key::EXPRESSION, predicate.get());
    stage->setProperty(pipeline::key::PROBABILITY_BOUND, &job->probabilityBound);
    stage->setProperty(pipeline::key::FEEDBACK, &feedback);
    stage->setProperty(pipeline::key::SMCOPTIONS, &options.smc);
    // The frame does not look at the value sent with this key; its arrival alone sets the flag.
    stage->setProperty(pipeline::key::STOP, const_cast<char*>("stop"));
    // Preparing zeroes the system's counters but must not clear the stop flag, or the put below
    // would start running.
    stage->prepare();
    auto initial = ConcreteState::makeInitial(system);
    EXPECT_FALSE(stage->put(initial.get()));
    stage->finish();
    EXPECT_EQ(stage->runs, 0u);
    EXPECT_EQ(job->runs, 0u);
    // Even without a run the old text has to be replaced.
    EXPECT_EQ(feedback, "(0/0 runs) ");
    // With no run to learn from, the interval stays at the full range of a probability, 0 to 1.
    EXPECT_EQ(job->estimate.lower, 0);
    EXPECT_EQ(job->estimate.upper, 1);
}

// ---- progress of runs without steps -----------------------------------------------------------

const char* const still_model = R"(
clock x;
process P() { state A; init A; }
system P;
)";

// Ticks have two sources here: one for each run judged without being generated, and one for every
// 64th generated run.
TEST(StatisticalChecker, runs_judged_without_steps_still_tick_the_job)
{
    // A check whose runs never step never ticked its job: it could neither report
    // progress nor be interrupted, however long it ran.
    struct Case
    {
        const char* query;
        uint64_t ticks;  ///< 0: as many as the runs of the result text
    };
    // Runs judged without being generated do not advance generatedRuns, so the first row expects
    // 100 ticks and not one more for the 64th.
    const Case cases[] = {
        // The predicate holds at the start: 100 runs judged without a run, one tick each.
        {"Pr[<=10; 100](<> x >= 0)", 100},
        // Nothing can move: under the step bound each run ends at its first delay, which
        // the observer does not tick; every 64th run ticks once: 640 / 64.
        {"Pr[#<=10; 640](<> x > 100)", 10},
        // Both sides hold at the start: one tick per side and pair.
        {"Pr[<=10](<> x >= 0) >= Pr[<=10](<> 0 <= x)", 0},
        // The filter holds at the start: 50 runs accepted without a run, one tick each.
        {"simulate[<=10; 50]{x} : x >= 0", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        smc_testing::Model model(still_model);
        std::shared_ptr<smc_testing::CountingJob> job;
        const auto out = model.run(c.query, 1, &job);
        ASSERT_TRUE(job);
        // An error has to stop the row here, because the message is parsed for a number further
        // down.
        ASSERT_NE(out.status, QUERY_ERROR) << out.message;
        // The comparison counts its runs in its result text only: "(N runs) ...".
        uint64_t expected = c.ticks;
        // stoull reads the digits after the first parenthesis and stops at the blank, so a text
        // with "(N runs)" yields N.
        if (expected == 0)
            expected = std::stoull(out.message.substr(out.message.find('(') + 1));
        // Without this check, zero runs and zero ticks would agree and the row would pass with
        // nothing tested.
        EXPECT_GT(expected, 0u);
        EXPECT_EQ(job->ticks, expected);
    }
}

TEST(StatisticalChecker, the_model_checker_lets_go_of_the_job_after_the_check)
{
    // The job of a check holds its results (trajectories, samples); the checker kept it
    // until the next check, so their memory stayed held in between.
    smc_testing::Model model(still_model);
    // A weak pointer watches the job without keeping it alive itself.
    std::weak_ptr<AbstractJob> left;
    {
        const auto out = model.run("simulate[<=10; 20]{x}", 1);
        ASSERT_TRUE(out.job);
        // Makes sure the job really held its 20 trajectories, so that letting go of it matters.
        EXPECT_EQ(out.job->simulation->expressions.at(0).trajectories.size(), 20u);
        left = out.job;
    }
    // The block's end dropped the result's own pointer while the model still exists. If the
    // model's checker held the job, it would not have expired.
    EXPECT_TRUE(left.expired());
}

// ---- kept memory ------------------------------------------------------------------------------

TEST(KeptMemory, the_budget_is_half_the_memory_and_half_the_address_space_limit)
{
    // Shifting by 10 turns bytes into the kilobytes budgetFor expects, so 16 * (GiB >> 10) is 16
    // GiB given in kB.
    constexpr uint64_t GiB = uint64_t{1} << 30;
    struct Case
    {
        const char* name;
        uint64_t physicalKb;
        uint64_t limit;
        uint64_t budget;
    };
    // The limit matters only when its half is the smaller figure: half of 64 GiB is 32 and leaves
    // 8 GiB in force. It also cuts the fallback, from 1 GiB to 512 MiB. For 3 kB the division
    // comes first, giving 1 kB or 1024 bytes.
    const Case cases[] = {
        {"16 GiB host, no limit", 16 * (GiB >> 10), 0, 8 * GiB},
        {"16 GiB host, 4 GiB address space", 16 * (GiB >> 10), 4 * GiB, 2 * GiB},
        {"16 GiB host, 64 GiB address space", 16 * (GiB >> 10), 64 * GiB, 8 * GiB},
        {"unreadable host (1 kB placeholder)", 1, 0, smc::kept_memory::FALLBACK_BYTES},
        {"no figure at all", 0, 0, smc::kept_memory::FALLBACK_BYTES},
        {"unreadable host, 1 GiB address space", 1, GiB, GiB / 2},
        {"odd kB count", 3, 0, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(smc::kept_memory::budgetFor(c.physicalKb, c.limit), c.budget);
    }
    // The real figure depends on the host and its environment, so no exact value can be expected
    // here.
    EXPECT_GT(smc::kept_memory::budget(), 0u);
}

TEST(KeptMemory, a_need_beyond_the_budget_is_refused_in_megabytes)
{
    constexpr uint64_t MiB = uint64_t{1} << 20;
    EXPECT_NO_THROW(smc::kept_memory::require(0, 0));
    // A need equal to the budget still fits; the refusal starts one byte above it.
    EXPECT_NO_THROW(smc::kept_memory::require(5 * MiB, 5 * MiB));
    struct Case
    {
        uint64_t needed, budget;
        const char* text;
    };
    // In the second row 1.5 MiB rounds down to 1. In the last, UINT64_MAX is one byte short of
    // 2^44 MiB and must round up to that figure without wrapping to 0.
    const Case cases[] = {
        // Needed rounds up, allowed rounds down.
        {5 * MiB + 1, 5 * MiB, "Too many runs to keep: they need about 6 MB, a check may use 5 MB"},
        {2 * MiB, MiB + MiB / 2, "Too many runs to keep: they need about 2 MB, a check may use 1 MB"},
        {1, 0, "Too many runs to keep: they need about 1 MB, a check may use 0 MB"},
        {UINT64_MAX, 8 * MiB * 1024,
         "Too many runs to keep: they need about 17592186044416 MB, a check may use 8192 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            smc::kept_memory::require(c.needed, c.budget);
            // Reached only if require returned, which for these rows is the failure.
            ADD_FAILURE() << "not refused";
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(KeptMemory, an_estimate_whose_sample_outgrows_the_budget_stops)
{
    // Every run satisfies x >= 0 at the start and keeps its value in the sample. Before
    // the sample grows its block, the grown block and the histogram's copy (3 values per
    // value held) must fit in 1000 bytes: the blocks of 1, 2, 4, ..., 64 values are made
    // (the last one when 32 are held: 3 * 32 * 8 = 768 bytes), the block of 128 is not
    // (3 * 64 * 8 = 1536 bytes). The 65th run is counted, then its value is refused.
    smc_testing::Model model(still_model);
    auto stage = makeStage(model);
    ASSERT_TRUE(stage);
    std::shared_ptr<AbstractJob> job = model.job("Pr[<=10; 1000](<> x >= 0)");
    model.checker->compileProperty(job);
    System& system = *model.checker->getSystem();
    VerificationOptions options = smc_testing::smcOptions();
    std::string feedback;
    SimpleStop sink;
    stage->connect(&sink);
    std::shared_ptr<Expression> predicate = job->getArgument(0);
    stage->setProperty(pipeline::key::SYSTEM, &system);
    stage->setProperty(pipeline::key::JOB, job.get());
    stage->setProperty(pipeline::key::EXPRESSION, predicate.get());
    stage->setProperty(pipeline::key::PROBABILITY_BOUND, &job->probabilityBound);
    stage->setProperty(pipeline::key::FEEDBACK, &feedback);
    stage->setProperty(pipeline::key::SMCOPTIONS, &options.smc);
    // Replaces the host's budget, which would be far too large for 1000 values to reach.
    stage->keptMemoryLimit = 1000;
    stage->prepare();
    auto initial = ConcreteState::makeInitial(system);
    try {
        stage->put(initial.get());
        ADD_FAILURE() << "not refused";
    } catch (const RuntimeException& e) {
        // The 1536 bytes needed round up to 1 MB and the 1000 allowed round down to 0.
        EXPECT_STREQ(e.what(), "Too many runs to keep: they need about 1 MB, a check may use 0 MB");
    }
    // The stage is finished even after a put that threw, and its count of runs can still be read.
    stage->finish();
    EXPECT_EQ(stage->runs, 65u);
}

TEST(Registration, engines_are_found_by_name_in_every_registry_made_after_it)
{
    // Registering twice must do no harm: the lookups below work as after a single call.
    smc::registerStatisticalEngines();
    smc::registerStatisticalEngines();
    FilterConfiguration registry;
    std::unique_ptr<pipeline::Connectable> stage(registry.get(engine_name::PROBA_CHECKER));
    EXPECT_NE(dynamic_cast<smc::ProbaChecker*>(stage.get()), nullptr);
    // A reset rebuilds the registry's contents, so the engines are there afterwards only if their
    // registration is applied again.
    registry.resetToDefaults();
    for (const char* name : {engine_name::PROBA_CHECKER, engine_name::PROBA_E_CHECKER, engine_name::PROBA_COMPARE_CHECKER,
                             engine_name::PROBA_SIMULATOR, engine_name::PROBA_MITL, engine_name::RAND_SIMULATOR})
        EXPECT_TRUE(registry.contains(name)) << name << ": the reset to the defaults keeps them";
}

// A plain function has no state of its own to count in, so the count lives beside it.
int registrarCalls = 0;
void countingRegistrar(FilterConfiguration&) { ++registrarCalls; }

TEST(Registration, a_registrar_added_twice_runs_once_per_registry)
{
    FilterConfiguration::addRegistrar(&countingRegistrar);
    FilterConfiguration::addRegistrar(&countingRegistrar);
    // Set to zero after the registrations, so that only calls caused by the registry made next are
    // counted.
    registrarCalls = 0;
    FilterConfiguration registry;
    EXPECT_EQ(registrarCalls, 1);
    registry.resetToDefaults();
    // The reset runs the registrar once more, again a single time although it was added twice.
    EXPECT_EQ(registrarCalls, 2);
}

} // namespace
