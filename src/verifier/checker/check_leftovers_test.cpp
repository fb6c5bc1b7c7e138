// What a check leaves behind once the work after its reply is done (releaseAfterCheck, as the
// session runs it): whatever its kind and however it stops, the System's pool keeps at most a
// few states and a few kilobytes of them, every state taken from the pool is back, and the zone
// allocator holds less than what is worth keeping for the next check.
//   Kinds: reachability, invariance, deadlock, leads-to, supremum, infimum, E[], A<>.
//   Stops: a stop at a progress tick (what "interrupt", the memory budget's growth check and a
//   client gone all do), a refused take from the pool (as the budget refuses a zone), an error of
//   the model met while the search runs.
//   Shapes: many small states (one clock), zones of a megabyte (600 clocks).
// Before, a depth-first search (E[], A<>, leads-to) stopped deep in its stack gave every state of
// its path to the pool, which kept them, zones and all, for the rest of the session: the next
// check took them where the budget could not see it and grew by a budget beside them.

#include "verifier/checker/checker_test_util.h"

#include "base/exceptions.h"
#include "dbm/dbm_table.h"
#include "dbm/fed.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace check_leftovers_test {

using checker_testing::Checked;
using checker_testing::InterruptingJob;

/** A counter loop: A (x <= 2) loops at x >= 1 adding one to i (in [0, MAX]); B once i >= GOAL.
 * With MAX < GOAL the step past MAX is an error of the model. N clocks more widen every zone. */
std::string counterLoop(int clocks, int max)
{
    return "clock x; clock c[" + std::to_string(clocks) + "]; int[0," + std::to_string(max) +
           "] i;\n"
           "process P() { state A { x <= 2 }, B; init A;\n"
           "  trans A -> A { guard x >= 1; assign x = 0, i = i + 1; }, A -> B { guard i >= 1000000; }; }\n"
           "system P;\n";
}

const char* const kinds[] = {
    "E<> P.B", "A[] P.A", "A[] not deadlock", "P.A --> P.B", "sup: x", "inf{P.B}: x", "E[] P.A", "A<> P.B",
};

/** The refusal of a take from the pool, as the memory budget's refusal of a zone. */
struct Refused : std::bad_alloc
{
    const char* what() const noexcept override { return "refused by the test"; }
};

/** Refuses every take from the pool after `admit` more. */
struct TakeRefusal
{
    static inline long admit = -1;
    static void guard()
    {
        if (admit < 0)
            return;
        if (admit == 0)
            throw Refused();
        --admit;
    }
    TakeRefusal(long takes)
    {
        admit = takes;
        System::takeGuard = &guard;
    }
    ~TakeRefusal()
    {
        admit = -1;
        System::takeGuard = nullptr;
    }
};

enum class Stop { tick, refusal, error };

/** Runs the query once, stopped as `stop` says; false when it ended otherwise. */
bool runStopped(Checked& checked, const std::string& query, Stop stop, int after)
{
    std::optional<PropertyRecord> parsed = checked.parse(query);
    if (!parsed)
        return false;
    bool stopped = false;
    switch (stop) {
    case Stop::tick: {
        std::shared_ptr<AbstractJob> job =
            std::make_shared<InterruptingJob>(std::move(*parsed), *checked.checker, after);
        try {
            checked.checker->check(job);
        } catch (const InterruptedException&) {
            return true;  // a reachability search answers the stop so
        }
        return checked.checker->getMessage() == checker_text::INTERRUPTED;
    }
    case Stop::refusal: {
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(*parsed));
        const TakeRefusal refusal(after);
        try {
            checked.checker->check(job);
        } catch (const Refused&) {
            stopped = true;
        }
        return stopped;
    }
    case Stop::error: {
        std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(*parsed));
        checked.checker->check(job);
        return job->getStatus() == QUERY_ERROR;
    }
    }
    return false;
}

/** About what the states of the System's pool hold: themselves, their vectors and zones. */
size_t pooledBytes(const System& system)
{
    size_t bytes = 0;
    for (const SymbolicState* state : system.statePool)
        bytes += sizeof(SymbolicState) + state->intValues.capacity() * sizeof(int32_t) +
                 state->metaValues.capacity() * sizeof(int32_t) + state->doubleValues.capacity() * sizeof(double) +
                 state->zone.size() * dbm::idbm_t::sizeInBytes(state->zone.getDimension());
    return bytes;
}

struct Shape
{
    const char* name;
    int clocks;
    int max;    ///< the counter's bound in the error runs
    int after;  ///< progress ticks before a stop, takes from the pool before a refusal
};

TEST(CheckLeftovers, EveryKindAndEveryStopLeavesAFewPooledStatesAtMost)
{
    const Shape shapes[] = {{"many small states", 1, 30000, 20000}, {"zones of a megabyte", 600, 30, 30}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        for (const Stop stop : {Stop::tick, Stop::refusal, Stop::error}) {
            SCOPED_TRACE(stop == Stop::tick ? "a stop at a tick" : stop == Stop::refusal ? "a refusal" : "an error");
            // Progress ticks on, as in the session (the default silences them).
            VerificationOptions options = checker_testing::baseOptions();
            options.silenceProgress = false;
            Checked checked(counterLoop(shape.clocks, stop == Stop::error ? shape.max : 1000000), options);
            System* system = checked.checker->getSystem();
            const int64_t out = system->statesOut;
            for (const char* query : kinds) {
                SCOPED_TRACE(query);
                // Large zones make a check slow: two in a row there, ten of small states.
                for (int time = 0; time < (shape.clocks >= 600 ? 2 : 10); ++time) {
                    EXPECT_TRUE(runStopped(checked, query, stop, shape.after)) << "check " << time << ": " << checked.lastError();
                    // The session answers a check's errors and forgets them.
                    checked.document->errors.clear();
                    while (checked.checker->releaseAfterCheck(size_t{1} << 14).more) {
                    }
                    EXPECT_EQ(system->statesOut, out) << "check " << time;
                    EXPECT_LE(system->statePool.size(), ModelChecker::keepPoolStates) << "check " << time;
                    EXPECT_LE(pooledBytes(*system), ModelChecker::keepPoolBytes) << "check " << time;
                    EXPECT_LT(checked.checker->zoneMemoryBytes(), ModelChecker::keepZonesBelowBytes)
                        << "check " << time;
                }
            }
        }
    }
}

/** The failure of a progress exchange: the client went away while a report waited for its
 * answer, and reading the answer met the end of the input. */
struct ExchangeFailed : std::runtime_error
{
    ExchangeFailed(): std::runtime_error("the client has gone") {}
};

/** A job whose n-th tick fails as the session's does when its report finds no one to answer. */
class FailingTickJob : public BasicJob
{
public:
    FailingTickJob(PropertyRecord&& record, int failAt): BasicJob(std::move(record)), failAt(failAt) {}
    void tick() override
    {
        if (++ticks == failAt)
            throw ExchangeFailed();
    }
    int ticks = 0;

private:
    int failAt;
};

// A tick fails wherever a search ticks: at its first item, in the middle of a depth-first
// search's path, at every tick of the first few dozen. The search passes the failure on and
// every state it took from the pool is back. Before, the liveness search (E[], A<>, leads-to)
// ticked with the successor it had just made in hand and no owner for it: the state was lost
// at each failed tick (under the sanitizers the server's leak check at exit found it, 168
// bytes allocated by a clone of the deadlock detector, whose pooled state it had reused).
TEST(CheckLeftovers, EveryKindGivesBackItsStatesWhenATickFails)
{
    VerificationOptions options = checker_testing::baseOptions();
    options.silenceProgress = false;
    Checked checked(counterLoop(1, 1000000), options);
    System* system = checked.checker->getSystem();
    for (const char* query : kinds) {
        SCOPED_TRACE(query);
        const int64_t out = system->statesOut;
        for (int failAt = 1; failAt <= 40; ++failAt) {
            std::optional<PropertyRecord> parsed = checked.parse(query);
            ASSERT_TRUE(parsed);
            std::shared_ptr<AbstractJob> job = std::make_shared<FailingTickJob>(std::move(*parsed), failAt);
            EXPECT_THROW(checked.checker->check(job), ExchangeFailed) << "tick " << failAt;
            checked.document->errors.clear();
            while (checked.checker->releaseAfterCheck(size_t{1} << 14).more) {
            }
            EXPECT_EQ(system->statesOut, out) << "tick " << failAt;
        }
    }
}

}  // namespace check_leftovers_test
