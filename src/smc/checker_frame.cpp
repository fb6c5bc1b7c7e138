/*
 * Gives checks that judge a model by many generated runs their shared parts: settings, run
 * generator, memory limit and delivery of results. Settings arrive one at a time through
 * setProperty, and the system and options must be there before makeGenerator, which dereferences
 * both. Samples kept per run are measured against a byte budget whenever their block is about to
 * grow, and a need beyond it ends in an exception. A write log records which slots and clocks a
 * transition's updates touch, and a clock reader tells how far a run has come towards its bound.
 */
#include "smc/checker_frame.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "base/host_figures.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "verifier/abstract_job.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/resource.h>

namespace smc {

bool dumpStateRequested()
{
    // Presence alone counts: VELTRA_DUMP_STATE=0 switches the dump on as well.
    return std::getenv("VELTRA_DUMP_STATE") != nullptr;
}

// ---- kept_memory ----------------------------------------------------------------------------

namespace kept_memory {

uint64_t budgetFor(uint64_t physicalKb, uint64_t addressLimitBytes) noexcept
{
    // The host figures read 1 kB when nothing could be read: no basis for a budget.
    uint64_t budget = physicalKb > 1 ? physicalKb / 2 * 1024 : FALLBACK_BYTES;
    // Zero stands for no limit and must not be halved into a budget of 0. With 16 GiB of memory
    // and a 4 GiB limit the halves are 8 and 2 GiB, and the smaller one holds.
    if (addressLimitBytes != 0 && addressLimitBytes / 2 < budget)
        budget = addressLimitBytes / 2;
    return budget;
}

uint64_t budget()
{
    // A budget set for the server's checks holds for their kept runs too.
    if (const uint64_t set = base::budgetFromEnvironment(); set != 0)
        return set;
    base::HostMemory host;
    base::readHostMemory(host);
    // Stays 0, which budgetFor takes as no limit, when getrlimit fails or the limit is infinite.
    uint64_t limit = 0;
    rlimit address{};
    if (getrlimit(RLIMIT_AS, &address) == 0 && address.rlim_cur != RLIM_INFINITY)
        limit = static_cast<uint64_t>(address.rlim_cur);
    return budgetFor(host.physical, limit);
}

void require(uint64_t neededBytes, uint64_t budgetBytes)
{
    if (neededBytes <= budgetBytes)
        return;
    constexpr uint64_t mb = uint64_t{1} << 20;
    // Testing the remainder avoids adding mb - 1, which would wrap near UINT64_MAX. Rounding the
    // two figures apart keeps them different in the message: 5 MiB + 1 byte against 5 MiB reads as
    // 6 against 5.
    const unsigned long long needed = neededBytes / mb + (neededBytes % mb != 0 ? 1 : 0);
    const unsigned long long allowed = budgetBytes / mb;
    throw RuntimeException(checker_text::KEPT_RUNS_TOO_LARGE, needed, allowed);
}

} // namespace kept_memory

// ---- BoundClock -----------------------------------------------------------------------------

double BoundClock::value(const ConcreteState& state) const
{
    if (!clock) {
        const System* system = state.getSystem();
        const int32_t index = system != nullptr ? system->timeClock : 1;
        return state.clockValues()[index];
    }
    // The bound expression only names a clock, but it is evaluated over a copy so that the
    // run's final state stays as the run left it whatever the expression does.
    ConcreteState copy(state);
    ConcreteEvalContext context(&copy);
    // The result is a clock index, not a time. The value itself is read from the original state
    // below, so a write made to the copy cannot show in it.
    const int64_t index = clock->evaluate(context);
    return state.clockValues()[index];
}

// ---- ConcreteDWLogCtx -----------------------------------------------------------------------

void ConcreteDWLogCtx::restart(ConcreteState* state) noexcept
{
    // The base's pointers (and its cleared result register) come from a fresh context.
    static_cast<ConcreteEvalContext&>(*this) = ConcreteEvalContext(state);
    // The assignment above replaces the base part only, so the logs still hold the previous
    // transition's indices until they are emptied here.
    ints.clear();
    doubles.clear();
    clocks.clear();
    systemVars.clear();
    metas.clear();
}

void ConcreteDWLogCtx::insert(IntervalSet& set, uint32_t first, uint32_t last)
{
    set.insert(static_cast<int32_t>(first), static_cast<int32_t>(last));
}

void ConcreteDWLogCtx::setClock(int32_t clock, int32_t value)
{
    insert(clocks, static_cast<uint32_t>(clock), static_cast<uint32_t>(clock));
    ConcreteEvalContext::setClock(clock, value);
}

void ConcreteDWLogCtx::setClockDouble(int32_t clock, const QOVA::position_t* where, double value)
{
    insert(clocks, static_cast<uint32_t>(clock), static_cast<uint32_t>(clock));
    ConcreteEvalContext::setClockDouble(clock, where, value);
}

void ConcreteDWLogCtx::copyClock(int32_t i, int32_t j)
{
    // Only the target i is logged; j is merely read.
    insert(clocks, static_cast<uint32_t>(i), static_cast<uint32_t>(i));
    ConcreteEvalContext::copyClock(i, j);
}

int32_t ConcreteDWLogCtx::setInt(size_t index, int32_t value)
{
    // The comparison is with the current value, not with the one at restart: a slot that goes 0,
    // 1, 0 stays logged although it ends where it began.
    if (getInt(index) == value)
        return value;
    insert(ints, static_cast<uint32_t>(index), static_cast<uint32_t>(index));
    return ConcreteEvalContext::setInt(index, value);
}

double ConcreteDWLogCtx::setDouble(size_t index, const QOVA::position_t* where, double value)
{
    // Under == a NaN differs even from itself and is written each time, while -0.0 over 0.0 counts
    // as unchanged and is dropped.
    if (getDouble(index, where) == value)
        return value;
    insert(doubles, static_cast<uint32_t>(index), static_cast<uint32_t>(index));
    return ConcreteEvalContext::setDouble(index, where, value);
}

int32_t ConcreteDWLogCtx::setMeta(size_t index, int32_t value)
{
    if (getMeta(index) == value)
        return value;
    insert(metas, static_cast<uint32_t>(index), static_cast<uint32_t>(index));
    return ConcreteEvalContext::setMeta(index, value);
}

void ConcreteDWLogCtx::notifyWrite(int32_t variableIndex, int32_t value)
{
    // The call brings only the new value, so there is nothing to compare with and each
    // notification is logged.
    insert(systemVars, static_cast<uint32_t>(variableIndex), static_cast<uint32_t>(variableIndex));
    ConcreteEvalContext::notifyWrite(variableIndex, value);
}

void ConcreteDWLogCtx::notifyWriteDouble(int32_t variableIndex, double value)
{
    insert(systemVars, static_cast<uint32_t>(variableIndex), static_cast<uint32_t>(variableIndex));
    ConcreteEvalContext::notifyWriteDouble(variableIndex, value);
}

// ---- StatisticalChecker -----------------------------------------------------------------------

StatisticalChecker::~StatisticalChecker() = default;

void StatisticalChecker::prepare()
{
    // The counters are zeroed only if the system was set before this call.
    if (system != nullptr)
        system->resetStatistics();
    children.prepare();
}

void StatisticalChecker::setProperty(const char* key, void* value)
{
    namespace k = pipeline::key;
    if (key == k::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == k::STRATEGY) {
        if (value != nullptr)
            strategy = static_cast<StrategyInterface*>(value)->shared_from_this();
    } else if (key == k::SILENT) {
        silent = *static_cast<bool*>(value);
    } else if (key == k::JOB) {
        if (value == nullptr) {
            job.reset();
        } else {
            // shared_from_this throws for an object without a shared owner before anything is
            // assigned, so the earlier job and its bound stay, and the children never see the key.
            job = static_cast<AbstractJob*>(value)->shared_from_this();
            timeBounded = job->boundKind != 0;
            bound = job->bound;
            // Kind 2 means that the last argument names the bounding clock. Other kinds empty the
            // field, so that a clock from an earlier job cannot linger.
            clock = job->boundKind == 2 && job->argumentCount() > 0 ? job->lastArgument() : nullptr;
        }
    } else if (key == k::OPTIONTRACE) {
        traceOption = *static_cast<uint8_t*>(value);
    } else if (key == k::STOP) {
        // The stage's own flag keeps further runs from starting; the generator's flag reaches the
        // run in progress.
        stop = true;
        if (generator)
            generator->stopRequested = true;
    } else if (key == k::FEEDBACK) {
        feedback = static_cast<std::string*>(value);
    } else if (key == k::SMCOPTIONS) {
        options = static_cast<const StatisticalParameters*>(value);
    }
    children.setProperty(key, value);
}

void StatisticalChecker::requireComplete() const
{
    if (system == nullptr || !job || options == nullptr || next == nullptr)
        throw Bug(checker_text::INCOMPLETE_STAGE);
}

TraceGenerator& StatisticalChecker::makeGenerator()
{
    // The old generator is gone before the new one is built, so references from an earlier call
    // end here.
    generator.reset();
    generator = std::make_unique<TraceGenerator>(*system, *options);
    generator->strategy = strategy;
    return *generator;
}

void StatisticalChecker::tickRun()
{
    if (job && !silent)
        job->tick();
}

uint64_t StatisticalChecker::keptMemoryBudget() const
{
    return keptMemoryLimit != 0 ? keptMemoryLimit : kept_memory::budget();
}

void StatisticalChecker::keepValue(std::vector<double>& sample, double value, uint64_t budget)
{
    if (sample.size() == sample.capacity()) {
        // The grown block (twice the size) and, at the end, the histogram's copy.
        const uint64_t size = std::max<uint64_t>(sample.size(), 1);
        // The cap keeps the product with sizeof(double) below the overflow point. Normally 32 held
        // values give 96 values, or 768 bytes; an empty sample counts as one value and asks for 24
        // bytes.
        const uint64_t values = size > UINT64_MAX / 24 ? UINT64_MAX / 8 : 3 * size;
        kept_memory::require(values * sizeof(double), budget);
    }
    sample.push_back(value);
}

void StatisticalChecker::handOverFailingRun(ConcreteTrace* trace) noexcept
{
    handOverWitness(trace);
}

void StatisticalChecker::handOverWitness(ConcreteTrace* witness) noexcept
{
    WitnessRun run(witness, witness != nullptr ? &ConcreteTrace::destroy : nullptr);
    // After the swap run owns the job's former trace and deletes it on leaving the function.
    if (job)
        job->swapTrace(run);
    // run now holds what the job had before (or the witness when there is no job): gone.
}

bool StatisticalChecker::deliver(bool answer)
{
    bool value = answer;
    if (next != nullptr)
        next->put(&value);
    return answer;
}

void StatisticalChecker::writeFeedback(const std::string& text) const
{
    if (feedback != nullptr)
        *feedback = text;
}

void StatisticalChecker::refuseUnmadeRun(uint64_t made) const
{
    // The failed run is the one after those made: with made = 0 the text names run 1 and 0 runs
    // made.
    throw RuntimeException(checker_text::RUN_NOT_MADE, static_cast<unsigned long long>(made + 1),
                           static_cast<unsigned long long>(made));
}

} // namespace smc
