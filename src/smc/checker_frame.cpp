#include "smc/checker_frame.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "verifier/abstract_job.h"

#include <cstdlib>

namespace smc {

bool dumpStateRequested()
{
    return std::getenv("VELTRA_DUMP_STATE") != nullptr;
}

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
    const int64_t index = clock->evaluate(context);
    return state.clockValues()[index];
}

// ---- ConcreteDWLogCtx -----------------------------------------------------------------------

void ConcreteDWLogCtx::restart(ConcreteState* state) noexcept
{
    // The base's pointers (and its cleared result register) come from a fresh context.
    static_cast<ConcreteEvalContext&>(*this) = ConcreteEvalContext(state);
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
    insert(clocks, static_cast<uint32_t>(i), static_cast<uint32_t>(i));
    ConcreteEvalContext::copyClock(i, j);
}

int32_t ConcreteDWLogCtx::setInt(size_t index, int32_t value)
{
    if (getInt(index) == value)
        return value;
    insert(ints, static_cast<uint32_t>(index), static_cast<uint32_t>(index));
    return ConcreteEvalContext::setInt(index, value);
}

double ConcreteDWLogCtx::setDouble(size_t index, const QOVA::position_t* where, double value)
{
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
            job = static_cast<AbstractJob*>(value)->shared_from_this();
            timeBounded = job->boundKind != 0;
            bound = job->bound;
            clock = job->boundKind == 2 && job->argumentCount() > 0 ? job->lastArgument() : nullptr;
        }
    } else if (key == k::OPTIONTRACE) {
        traceOption = *static_cast<uint8_t*>(value);
    } else if (key == k::STOP) {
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
    generator.reset();
    generator = std::make_unique<TraceGenerator>(*system, *options);
    generator->strategy = strategy;
    return *generator;
}

void StatisticalChecker::handOverFailingRun(ConcreteTrace* trace) noexcept
{
    handOverWitness(trace);
}

void StatisticalChecker::handOverWitness(ConcreteTrace* witness) noexcept
{
    WitnessRun run(witness, witness != nullptr ? &ConcreteTrace::destroy : nullptr);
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

} // namespace smc
