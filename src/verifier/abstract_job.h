#pragma once
// AbstractJob: one query under check. Made from the PropertyRecord of the
// query, it holds the compiled pieces of the formula the engines evaluate (its
// argument list of {source expression, compiled expression} pairs, whose
// positions per checker kind the property compilation fixes), carries the
// progress and interruption hooks of the session that runs it (the pure
// operations), and receives what a check produces: the status, the diagnostic
// traces, the witness run and the figures of a statistical check.
//
// Status life: 0 waiting (made) -> 1 running (the check started) -> one of
// 2 satisfied, 3 unsatisfied, 4 maybe satisfied, 5 maybe unsatisfied, 6 error.

#include "base/host_figures.h"
#include "pipeline/statistics.h"
#include "simulation/simulation_job.h"
#include "plots/comparison_data.h"
#include "stats/histogram.h"
#include "stats/statistics.h"
#include "verifier/property_record.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ConcreteTrace;
class Expression;
class ExpressionVisitor;
class SymbolicState;
class Trace;

/** The state of a job. */
enum QueryStatus : int32_t {
    QUERY_WAITING = 0,
    QUERY_RUNNING = 1,
    QUERY_SATISFIED = 2,
    QUERY_UNSATISFIED = 3,
    QUERY_MAYBE_SATISFIED = 4,
    QUERY_MAYBE_UNSATISFIED = 5,
    QUERY_ERROR = 6,
};

/** "waiting", "running", "satisfied", "unsatisfied", "maybe satisfied", "maybe unsatisfied",
 * "error"; "unknown" for a value outside 0..6. */
const char* queryStatusName(int32_t status) noexcept;

/** The letters of the replies, by letter index. */
inline constexpr const char* statusLetters = "TFMNEI";
/** Letter index of a verdict: 2..6 give 0..4 (T F M N E); anything else 5 (I). */
int32_t statusLetterIndex(int32_t status) noexcept;

/** Owner of a witness run. The engine that makes a run gives it with the function that
 * destroys it (the run's type is complete only there). */
class WitnessRun
{
public:
    using Deleter = void (*)(ConcreteTrace*);
    WitnessRun() noexcept = default;
    WitnessRun(ConcreteTrace* run, Deleter deleter) noexcept: run(run), deleter(deleter) {}
    WitnessRun(WitnessRun&& other) noexcept: run(other.run), deleter(other.deleter) { other.run = nullptr; }
    WitnessRun& operator=(WitnessRun&& other) noexcept
    {
        if (this != &other) {
            reset();
            run = other.run;
            deleter = other.deleter;
            other.run = nullptr;
        }
        return *this;
    }
    WitnessRun(const WitnessRun&) = delete;
    WitnessRun& operator=(const WitnessRun&) = delete;
    ~WitnessRun() { reset(); }

    ConcreteTrace* get() const noexcept { return run; }
    explicit operator bool() const noexcept { return run != nullptr; }
    void reset() noexcept
    {
        if (run != nullptr && deleter != nullptr)
            deleter(run);
        run = nullptr;
    }
    void swap(WitnessRun& other) noexcept
    {
        std::swap(run, other.run);
        std::swap(deleter, other.deleter);
    }

private:
    ConcreteTrace* run = nullptr;
    Deleter deleter = nullptr;
};

class AbstractJob : public std::enable_shared_from_this<AbstractJob>
{
public:
    /** {source expression, compiled expression}; the compiled one may be empty. */
    struct Argument
    {
        QOVA::expression_t source;
        std::shared_ptr<Expression> compiled;
    };

    /** Takes over the record's formula, options, strategy references, strategy name and
     * expectation; the record is left empty. Status 0, no arguments, no traces, no witness
     * run, no start state, a new statistics collector and empty simulation data. */
    explicit AbstractJob(PropertyRecord&& record);
    AbstractJob(const AbstractJob&) = delete;
    AbstractJob& operator=(const AbstractJob&) = delete;
    /** Gives the start state back to its pool. */
    virtual ~AbstractJob();

    /** Forgets the statistic the session caches for progress reports. */
    virtual void resetStatistics() = 0;
    /** Stores the status (0 to 6). */
    virtual void setStatus(int32_t status);
    /** Called once per item by the progress stages: measures time and reports progress. */
    virtual void tick() = 0;
    /** Reports that the requested combination of query and options cannot be checked. */
    virtual void error(const char* message) = 0;

    // ---- arguments -------------------------------------------------------------
    /** Appends a pair (both handles copied). */
    void addArgument(const QOVA::expression_t& source, const std::shared_ptr<Expression>& compiled);
    size_t argumentCount() const noexcept { return arguments.size(); }
    /** The compiled expression at the index; past the end a new constant 1 (always true), so
     * engines may ask for optional arguments the query did not give. */
    std::shared_ptr<Expression> getArgument(size_t index) const;
    /** The source expression at the index (below argumentCount). */
    const QOVA::expression_t& getSourceArgument(size_t index) const;
    /** The compiled expression of the last pair; the list must not be empty. */
    std::shared_ptr<Expression>& lastArgument();
    /** Hands the visitor to every compiled expression of the list, in list order. */
    void acceptArguments(ExpressionVisitor& visitor);
    /** Empties the argument list and the observed expressions of the simulation data (the
     * object stays). */
    void reset();

    // ---- property ---------------------------------------------------------------
    void setFormula(QOVA::expression_t formula) { property.formula = std::move(formula); }
    int32_t getKind() const noexcept { return property.kind; }
    const PropertyRecord& getProperty() const noexcept { return property; }
    /** Checker kind 0 or 1. */
    bool isReachability() const noexcept;
    /** Checker kinds 5 to 13 and 36 to 39. */
    bool isStatistical() const noexcept;
    /** Checker kinds 14 to 33, 38 and 39. */
    bool isControl() const noexcept;

    // ---- outcome ------------------------------------------------------------------
    int32_t getStatus() const noexcept { return status; }
    /** Exchanges the job's witness run with the caller's (the job then owns what it got). */
    void swapTrace(WitnessRun& run) noexcept { witnessRun.swap(run); }
    ConcreteTrace* getWitnessRun() const noexcept { return witnessRun.get(); }
    /** The start state (owned; given back to its pool with the job or when replaced). */
    void setStartState(SymbolicState* state);
    SymbolicState* getStartState() const noexcept { return startState; }

    // Fields the engines and the session read and write directly.
    uint64_t runs = 0;                 ///< runs of a statistical check
    uint64_t successes = 0;            ///< runs that satisfied the path formula
    std::vector<double> samples;       ///< one value per run of an expected-value query
    ConfidenceInterval estimate;       ///< interval estimate of a statistical check
    double probabilityBound = -1;      ///< p of a hypothesis test (kinds 5, 6); -1 otherwise
    uint8_t clockValued = 0;           ///< expected-value query over a clock
    int32_t boundKind = 0;             ///< 0 steps, 1 time, 2 an expression (compiled as an argument)
    int32_t secondBoundKind = 0;       ///< the same for the second probability of a comparison
    int32_t bound = 0;                 ///< value of the run bound
    int32_t requestedRuns = 0;         ///< number of runs written in the query
    int32_t maximise = 0;              ///< expected-value query: 0 "min:", else "max:"
    int32_t secondBound = 0;           ///< the bound of the second probability of a comparison
    int32_t firstQuantifier = 0;       ///< path quantifier codes of a comparison (117 marks [])
    int32_t secondQuantifier = 0;
    Histogram histogram;               ///< the values of a statistical check, once built
    ComparisonData comparison;         ///< the curve of a probability comparison
    std::shared_ptr<SimulationJob> simulation = std::make_shared<SimulationJob>();
    std::shared_ptr<Trace> trace;      ///< to the state that decided the check
    std::shared_ptr<Trace> loopTrace;  ///< continuation of trace (the loop of a liveness witness)
    std::shared_ptr<StatisticsCollector> statistics; ///< where lists and engines register figures
    base::HostMemory hostMemory;       ///< refreshed by the session's progress ticks
    base::ProcessUsage peakUsage;      ///< refreshed by the session's progress ticks

protected:
    PropertyRecord property; ///< kind, formula, options, strategy references, expectation
    int32_t status = QUERY_WAITING;

private:
    std::vector<Argument> arguments;
    WitnessRun witnessRun;
    SymbolicState* startState = nullptr;
};
