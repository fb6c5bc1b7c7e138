#include "smc/proba_checker.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "base/output_file.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "pipeline/keys.h"
#include "qova/document/kind.h"
#include "simulation/errors.h"
#include "smc/run_observer.h"
#include "stats/histogram.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"

#include <boost/math/special_functions/beta.hpp>

#include <cassert>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace smc {

namespace {

/** The probability log: one character per judged run. Closed on every path. */
class ProbabilityLog
{
public:
    /** Opens the file for writing when a name is given; a file that cannot be opened means no
     * log (no error). A file that is not a regular file, or is one of the server's standard
     * streams, is refused with RuntimeException PROBABILITY_LOG_REFUSED before anything is
     * written: the runs' outcomes would otherwise go into the protocol stream, or the open
     * would wait for ever for the reader of a FIFO. */
    explicit ProbabilityLog(const std::string& name): name(name)
    {
        if (name.empty())
            return;
        base::OpenedOutput opened = base::openOutputFile(name);
        if (opened.refusal != nullptr)
            throw RuntimeException(checker_text::PROBABILITY_LOG_REFUSED, name.c_str(), opened.refusal);
        if (opened.fd >= 0)
            file = std::make_unique<base::OutputFileBuffer>(std::move(opened));
    }

    bool isOpen() const noexcept { return file != nullptr; }
    /** Appends the outcome to the file and to the text echoed at the end. A write that
     * failed (a full disk) is reported with PROBABILITY_LOG_REFUSED and its reason. */
    void write(char outcome)
    {
        text.push_back(outcome);
        file->sputc(outcome);
        report(file->error());
    }
    /** Writes the rest, closes the file and gives it the name (the earlier file stays after
     * a failure); a failed write or close is reported as write. */
    void close()
    {
        if (file != nullptr)
            report(file->close());
    }
    const std::string& outcomes() const noexcept { return text; }

private:
    void report(int error) const
    {
        if (error != 0)
            throw RuntimeException(checker_text::PROBABILITY_LOG_REFUSED, name.c_str(), std::strerror(error));
    }

    std::string name;
    std::unique_ptr<base::OutputFileBuffer> file;
    std::string text;
};

} // namespace

bool clopperPearsonWithin(uint64_t n, uint64_t k, double alpha, double epsilon)
{
    assert(n > 0 && k <= n && "clopperPearsonWithin needs runs and at most as many successes");
    const auto trials = static_cast<double>(n);
    const auto successes = static_cast<double>(k);
    const double estimate = successes / trials;
    const double tail = alpha / 2;
    // Upper end within: P(X <= k) at estimate + epsilon is at most alpha/2 (the end is 1 for
    // k = n, and never beyond 1).
    const double above = estimate + epsilon;
    if (k < n && above < 1 && boost::math::ibetac(successes + 1, trials - successes, above) > tail)
        return false;
    // Lower end within: P(X >= k) at estimate - epsilon is at most alpha/2 (the end is 0 for
    // k = 0, and never below 0).
    const double below = estimate - epsilon;
    if (k > 0 && below > 0 && boost::math::ibeta(successes, trials - successes + 1, below) > tail)
        return false;
    return true;
}

ProbaChecker::ProbaChecker(FilterConfiguration*) {}

ProbaChecker::~ProbaChecker() = default;

pipeline::Connectable* makeProbaChecker(FilterConfiguration& registry)
{
    return new ProbaChecker(&registry);
}

void ProbaChecker::setProperty(const char* key, void* value)
{
    namespace k = pipeline::key;
    if (key == k::PROBABILITY_BOUND) {
        theta = *static_cast<double*>(value);
        estimate = theta <= 0;
    } else if (key == k::EXPRESSION) {
        predicate = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
    } else if (key == k::JOB && value != nullptr) {
        const int32_t kind = static_cast<AbstractJob*>(value)->getKind();
        invert = kind == 5 || kind == 7;
    }
    // "verifier:STATISTICS" is ignored: no statistics are registered.
    StatisticalChecker::setProperty(key, value);
}

int64_t ProbaChecker::getStatistic(int32_t)
{
    throw Bug(checker_text::UNKNOWN_STATISTIC);
}

std::string ProbaChecker::histogramLabel() const
{
    const QOVA::expression_t& formula = job->getProperty().formula;
    if (formula.getSize() < 2)
        return timeBounded ? checker_text::TIME_LABEL : checker_text::STEPS_LABEL;
    const QOVA::expression_t& kind = formula[1];
    if (kind.getKind() == QOVA::CONSTANT) {
        if (kind.getValue() == 0)
            return checker_text::STEPS_LABEL;
        if (kind.getValue() == 1)
            return checker_text::TIME_LABEL;
    }
    return kind.toString();
}

bool ProbaChecker::put(ConcreteState* initial)
{
    assert(initial != nullptr && "ProbaChecker::put needs an initial state");
    requireComplete();
    runs = 0;
    successes = 0;
    const StatisticalParameters& o = *options;

    // The indifference region of the test, checked before anything else happens.
    double a = 0, b = 0, acceptBound = 0, rejectBound = 0, sum = 0;
    if (!estimate) {
        const double p0 = theta + o.upperDelta;
        const double p1 = theta - o.lowerDelta;
        if (p0 <= 0 || p0 >= 1)
            throw RuntimeException(checker_text::INVALID_THETA_PLUS_DELTA, p0);
        if (p1 <= 0 || p1 >= 1)
            throw RuntimeException(checker_text::INVALID_THETA_MINUS_DELTA, p1);
        a = std::log(p1 / p0);
        b = std::log((1 - p1) / (1 - p0));
        acceptBound = std::log(o.beta / (1 - o.alpha));
        rejectBound = std::log((1 - o.beta) / o.alpha);
    }

    ProbabilityLog log(o.probabilityLog);
    std::vector<double> sample;
    const uint64_t budget = keptMemoryBudget();
    TracePointer witness;
    double witnessValue = 0;     // the witness's position on the bound clock at its end
    uint64_t witnessSteps = 0;   // the witness's number of transitions
    bool answer = false;

    RunObserver observer(system->shared_from_this(), clock, predicate, observerTimeBound(), observerStepBound());
    observer.job = job;
    observer.silent = silent;
    makeGenerator();
    const uint64_t fixedRuns = job->requestedRuns > 0 ? static_cast<uint64_t>(job->requestedRuns) : 0;
    const bool recordRuns = traceOption == 1 || traceOption == 2;

    while (!stop) {
        // Runs are recorded when a witness is wanted; the trace survives only as the witness
        // (or as the failing run of an invalid state). Recording copies the state at every
        // step, which more than doubles the cost of a short run, so a check that keeps no
        // witness records nothing.
        TracePointer trace = recordRuns ? std::make_unique<ConcreteTrace>(*initial) : nullptr;
        const ConcreteState* final = initial;
        bool reached = true;
        uint64_t runSteps = 0;
        if (!observer.holdsAtStart(*initial)) {
            if (!runRecorded(*initial, observer, trace))
                refuseUnmadeRun(runs);
            final = generator->runState.get();
            reached = observer.reached;
            runSteps = observer.steps;
        } else {
            // Judged without a run: the job still hears of it, or a check of such runs alone
            // would never report progress nor see an interruption.
            tickRun();
        }

        // The observer ends the run where letting time pass would carry the bound clock past
        // its bound, and meets the predicate only within that: a run that reached it is
        // satisfied. The bound clock may still stand above the bound where the predicate
        // holds, when an edge set it there (x = 5 under x <= 3): that state is one the run
        // passes, and it counts.
        const bool satisfied = reached;
        const double value = timeBounded ? BoundClock::value(*final) : static_cast<double>(runSteps);

        // Witness: option 1 keeps the last satisfied run, option 2 the shortest (by its
        // position on the bound clock, or by its transitions under a step bound).
        if (satisfied && trace) {
            const bool keep = traceOption == 1 || !witness ||
                              (timeBounded ? witnessValue > value : witnessSteps > runSteps);
            if (keep) {
                witness = std::move(trace);
                witnessValue = value;
                witnessSteps = runSteps;
            }
        }

        const bool outcome = invert ? !satisfied : satisfied;
        const char mark = outcome ? '1' : '0';
        if (log.isOpen())
            log.write(mark);
        if (dumpStateRequested()) {
            std::cerr << mark << ' ';
            final->DiscreteState::print(std::cerr);
            std::cerr << '\n';
        }
        ++runs;
        if (outcome)
            ++successes;

        if (!estimate) {
            sum += outcome ? a : b;
            if (sum <= acceptBound) {
                answer = true;
                break;
            }
            if (sum >= rejectBound) {
                answer = false;
                break;
            }
        } else {
            if (satisfied)
                keepValue(sample, value, budget);
            if (fixedRuns == 0 || runs >= fixedRuns) {
                if (fixedRuns != 0)
                    stop = true;
                const bool precise = clopperPearsonWithin(runs, successes, o.alpha, o.epsilon);
                if (precise)
                    answer = true;
                // A query with a fixed number of runs gets its distribution also when the
                // interval is wider than epsilon: its estimate is still the result.
                if (precise || stop) {
                    const uint32_t barCount =
                        o.histogramBarCount > 0 ? static_cast<uint32_t>(o.histogramBarCount) : 0;
                    const double barWidth = o.histogramBarWidth > 0 ? o.histogramBarWidth : 0;
                    job->histogram.build(timeBounded, barCount, sample, runs, histogramLabel(), barWidth);
                }
                if (precise)
                    break;
            }
        }
    }

    {
        job->runs = runs;
        job->successes = successes;
        job->estimate = clopperPearsonInterval(runs, successes, o.alpha);
    }
    writeFeedback("(" + std::to_string(successes) + "/" + std::to_string(runs) + " runs) ");
    if (log.isOpen()) {
        log.close();
        // Standard output carries the protocol: the echo goes to standard error.
        std::cerr << checker_text::SIMULATIONS_LOG << log.outcomes() << "]\n" << std::flush;
    }
    handOverWitness(witness.release());
    return deliver(answer);
}

} // namespace smc
