/*
 * Estimates the expected maximum or minimum of an expression over random runs. setProperty must
 * have supplied the job and the expression before put is called. put then drives one ValueObserver
 * through the runs in turn, gathers one value from each, and writes the sample, its interval and,
 * for a finished check, a histogram into the job. The private helpers read the same job to label
 * the histogram, choose its value kind and locate errors.
 */
#include "smc/proba_e_checker.h"

#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "pipeline/keys.h"
#include "simulation/concrete_trace.h"
#include "simulation/errors.h"
#include "stats/statistics.h"
#include "smc/value_recorder.h"
#include "verifier/abstract_job.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace smc {

ProbaEChecker::ProbaEChecker(FilterConfiguration*) {}

pipeline::Connectable* makeProbaEChecker(FilterConfiguration& registry) { return new ProbaEChecker(&registry); }

void ProbaEChecker::setProperty(const char* key, void* value)
{
    // Keys are compared by address, so a caller must pass the pipeline::key constant itself, not
    // an equal string.
    if (key == pipeline::key::EXPRESSION) {
        // shared_from_this raises std::bad_weak_ptr for an expression no shared pointer owns.
        expression = value != nullptr ? static_cast<Expression*>(value)->shared_from_this() : nullptr;
    }
    StatisticalChecker::setProperty(key, value);
    // The run count is copied here, after the base class has handled the key; a later change to
    // the job's requestedRuns does not reach put.
    if (key == pipeline::key::JOB && job)
        runs = job->requestedRuns;
}

std::string ProbaEChecker::histogramLabel() const
{
    std::string label = job->maximise != 0 ? checker_text::MAX_LABEL : checker_text::MIN_LABEL;
    if (job->argumentCount() > 0)
        label += job->getSourceArgument(0).toString();
    return label;
}

bool ProbaEChecker::realValued() const
{
    // Decided before the arguments are looked at, so a clock-valued job needs none.
    if (job->clockValued != 0)
        return true;
    if (job->argumentCount() == 0)
        return false;
    const QOVA::expression_t& e = job->getSourceArgument(0);
    return !e.empty() && !e.getType().isIntegral();
}

ConfidenceInterval ProbaEChecker::meanInterval(const std::vector<double>& sample) const
{
    const ConfidenceInterval ci = meanConfidenceInterval(sample, options->alpha);
    // The observer lets no NaN into the sample: a NaN estimate comes from +inf and -inf.
    if (std::isnan(ci.estimate)) {
        const QOVA::position_t position = job->argumentCount() > 0 ? job->getSourceArgument(0).getPosition()
                                                                   : QOVA::position_t::unknown();
        throw CannotEvaluateExpression(checker_text::UNDEFINED_MEAN, position);
    }
    return ci;
}

bool ProbaEChecker::put(ConcreteState* initial)
{
    requireComplete();
    if (!expression)
        throw Bug(checker_text::NO_OBSERVED_EXPRESSION);
    assert(initial != nullptr && "ProbaEChecker::put without an initial state");

    const bool maximise = job->maximise != 0;
    std::vector<double> sample;
    makeGenerator();
    ValueObserver observer(system->shared_from_this(), expression, job->clockValued != 0, clock,
                           observerTimeBound(), observerStepBound());
    if (job->argumentCount() > 0)
        observer.position = job->getSourceArgument(0).getPosition();
    observer.job = job;
    observer.silent = silent;

    TracePointer witness;
    bool completed = false;
    if (runs > 0 && !stop) {
        // The reservation is capped at 1048576 values (8 MiB of doubles); a larger sample grows as
        // runs finish.
        sample.reserve(static_cast<size_t>(std::min<int64_t>(runs, 1 << 20)));
        for (;;) {
            TracePointer trace = traceOption != 0 ? std::make_unique<ConcreteTrace>(*initial) : nullptr;
            const bool answered = runRecorded(*initial, observer, trace);
            if (!answered)
                refuseUnmadeRun(sample.size());
            // The observer is shared by all runs, so its extreme is copied out before the next run
            // starts.
            sample.push_back(maximise ? observer.maximum : observer.minimum);
            // Tested before stop: with runs = 10, a stop during the tenth run still counts as
            // completed and gets its histogram.
            if (sample.size() >= static_cast<size_t>(runs)) {
                completed = true;
                if (traceOption == 1 || traceOption == 2)
                    witness = std::move(trace);
                break;
            }
            if (stop)
                break;
        }
    }

    if (completed) {
        job->samples = sample;
        // This may throw after the samples were stored, in which case histogram, feedback and
        // witness are skipped.
        job->estimate = meanInterval(sample);
        // Clamped before the cast, since -3 would otherwise become 4294967293 bars.
        const uint32_t barCount = static_cast<uint32_t>(std::max(options->histogramBarCount, 0));
        job->histogram.build(realValued(), barCount, sample, sample.size(), histogramLabel(),
                             options->histogramBarWidth);
    } else if (feedback != nullptr) {
        // Interrupted: the partial sample and its interval; nothing to estimate from no runs.
        job->samples = sample;
        if (!sample.empty())
            job->estimate = meanInterval(sample);
    }
    writeFeedback("(" + std::to_string(sample.size()) + " runs) ");
    // Gives up ownership; the pointer is null unless the check completed with trace option 1 or 2.
    handOverWitness(witness.release());
    return deliver(true);
}

} // namespace smc
