#pragma once
// ModelChecker: the symbolic verifier of one loaded model document.
//
// How a caller (the engine session, a test) uses it:
//
//   auto checker = std::make_shared<ModelChecker>(&document, options);
//   checker->compileSystem();              // errors land in the document
//   if (document has errors) ...           // getSystem() throws without a System
//   auto builder = checker->createPropertyBuilder();
//   builder->parseSingle("E<> P.done");    // one PropertyRecord
//   std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(record));
//   checker->check(job);                   // status 2..6 in job->getStatus()
//   checker->getMessage();                 // result text (sup/inf values ...)
//   job->trace;                            // diagnostic trace when one was asked for
//
// A check compiles the query twice: once to gather its clock bounds, once after
// the checker initialised itself for the job (stage choices, extrapolation,
// trace store, pipeline), so that the compiled expressions belong to the
// configuration of this check. Errors of the query (logic errors, evaluation
// errors, compile errors) that happen inside the check become document errors
// and status 6; an interruption (stop) and run-time failures reach the caller.
//
// A chart query (sat: chart) is answered over a composition that is never the
// loaded document: the checker asks its document source for a fresh document
// of the model, writes the chart's observer into it (the scenario composer),
// compiles that composition with a checker of its own and answers the leads-to
// from the observer's "lmin" to its "lmax" there. The loaded document, its
// System and the following queries see the model as loaded. Without a
// document source chart queries are refused.
//
// One checker is initialised at a time: initialisation publishes its options,
// its System and the "#depth"/"#dist" variables as process-wide state
// (checkerContext()), because stage factories take no checker argument.

#include "model/analysis/extrapolation_info.h"
#include "verifier/abstract_job.h"
#include "verifier/filter_configuration.h"
#include "verifier/verification_options.h"
#include "pipeline/keys.h"

#include <cstdint>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace QOVA {
class Document;
}
class CompilerVisitor;
class Path;
class Trace;
class PropertyBuilder;
class StrategyInterface;
class SymbolicState;
class System;
class TraceStore;
class Variable;
namespace base {
class DataAllocator;
}
namespace storage {
class DiscreteStorage;
}
struct Successor;

/** What a search answers: the outcome flag (its meaning depends on the checker kind: a
 * counterexample for A[], A<> and leads-to, the property otherwise), and the trace-store
 * indices of the decisive state and of the end of a witness loop (-1 when none). */
struct RunResult
{
    uint8_t found = 0;
    int32_t trace = -1;
    int32_t secondTrace = -1;

    friend bool operator==(const RunResult&, const RunResult&) = default;
};

/** One record per expression of a supremum or infimum query. Integer expressions hold
 * values; clock expressions hold packed bounds (value*2 + 1 for "<=", value*2 for "<",
 * 0x7ffffffe for no bound), so that int32 comparison orders them. */
struct SupInfRecord
{
    uint8_t seen = 0;     ///< a state satisfying the condition moved this record
    int32_t infValue = 0; ///< infimum: least found so far; supremum: the largest possible value
    int32_t supValue = 0; ///< supremum: largest found so far; infimum: the least possible value

    friend bool operator==(const SupInfRecord&, const SupInfRecord&) = default;
};

/** Packed-bound constants of the sup/inf records. */
namespace sup_inf {
inline constexpr int32_t noBound = 0x7ffffffe;   ///< (2^30 - 1, <): no bound
inline constexpr int32_t zeroBound = 1;          ///< (0, <=)
} // namespace sup_inf

/** Texts of the checker (messages and fixed texts). */
namespace checker_text {
inline constexpr const char* NO_OPTIMALITY_CRITERION =
    "$Cannot_use_search_order_based_on_an_optimality_criterion_without_an_optimality_criterion";
inline constexpr const char* NO_FASTEST_WITH_DIFFERENCES =
    "$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints";
inline constexpr const char* PROPERTY_CANNOT_BE_CHECKED = "$Property_cannot_be_checked_on_this_system";
inline constexpr const char* URGENT_CLOCK_GUARDS = "$Clock_guards_are_not_allowed_on_urgent_edges";
inline constexpr const char* UNDER_APPROXIMATION =
    "$Cannot_use_under-approximation_for_system_with_expressions_over_clock_differences_and_non-zero_"
    "assignments_to_clocks";
inline constexpr const char* SYSTEM_NOT_INITIALISED = "System requested when not initialized";
inline constexpr const char* INVALIDATING_OPTIONS =
    "Setting invalidating options on the modelchecker object, please report";
inline constexpr const char* UNSUPPORTED_PROPERTY = "Unsupported property type.";
inline constexpr const char* INVALID_PROPERTY = "Invalid property type";
inline constexpr const char* RANDOMIZED_ONLY_REACHABILITY =
    "Randomized exploration is supported only for A[] and E<> queries.";
inline constexpr const char* UNREACHABLE = "Unreachable";
inline constexpr const char* TRACE_TYPE = "Cannot handle the requested trace type.";
inline constexpr const char* INTERRUPTED = "Interrupted by the user";
inline constexpr const char* POSITIVE_RUNS = "Please_specify_a_positive_number_of_runs";
inline constexpr const char* INVALID_BOUND = "Invalid_bound_value: ";
inline constexpr const char* TIME_BOUND_LIMIT = "a time bound must be above 0, not ";
inline constexpr const char* STEP_BOUND_LIMIT = "a bound in steps must be 0 or more, not ";
} // namespace checker_text

/** The state an initialised checker publishes for stage factories and state code. */
struct CheckerContext
{
    VerificationOptions options;           ///< the options of the last initialisation
    System* system = nullptr;              ///< the System of the initialised checker; null when none
    Variable* depthVariable = nullptr;     ///< the System's "#depth" counter, null when absent
    Variable* distanceVariable = nullptr;  ///< the System's "#dist" variable, null when absent
};
/** The process-wide checker context. */
CheckerContext& checkerContext();
/** The value of the "#dist" variable in the state (0 without one). */
int32_t distanceValue(const SymbolicState& state);
/** The value of the "#depth" counter in the state (0 without one). */
int32_t depthValue(const SymbolicState& state);

/** The operations a checker variant overrides. */
class AbstractModelChecker
{
public:
    virtual ~AbstractModelChecker() = default;
    /** Prepares the checker for the current job (or for none): compiles the System when it
     * is missing, chooses stages and extrapolation, makes the trace store and the pipeline. */
    virtual void initialise(ExtrapolationInfo& bounds, bool exact) = 0;
    /** Runs the destruct functions, frees the sup/inf table and the pipeline. */
    virtual void reset() = 0;
    /** Clears the dynamic part of the System before a check. */
    virtual void resetSystem() = 0;
    /** Turns options and model features into stage choices (kind 1 none, 2 difference,
     * 3 location based, 4 lower/upper). */
    virtual void configureFilters(int32_t extrapolationKind) = 0;
    /** Runs the engine of the current job's checker kind once. */
    virtual RunResult run() = 0;
    /** A copy of the result text of the last check. */
    virtual std::string getMessage() = 0;
    /** A new query builder over the document and the System. */
    virtual std::shared_ptr<PropertyBuilder> createPropertyBuilder() = 0;
    /** Fills the job's arguments (and numbers, sup/inf table) from its formula. */
    virtual void compileProperty(std::shared_ptr<AbstractJob>& job) = 0;
    /** The strategy the last check produced; empty in the base checker. */
    virtual std::shared_ptr<StrategyInterface> getStrategy() = 0;
    /** The strategy a job runs under; empty in the base checker. */
    virtual std::shared_ptr<StrategyInterface> findStrategy(AbstractJob& job) = 0;
};

class ModelChecker : public AbstractModelChecker, public std::enable_shared_from_this<ModelChecker>
{
public:
    using StrategyMap = std::map<std::string, std::shared_ptr<StrategyInterface>>;

    /** A checker for the document (not owned) with a copy of the options; nothing compiled. */
    ModelChecker(QOVA::Document* document, const VerificationOptions& options);
    ModelChecker(const ModelChecker&) = delete;
    ModelChecker& operator=(const ModelChecker&) = delete;
    ~ModelChecker() override;

    // ---- AbstractModelChecker ---------------------------------------------------
    void initialise(ExtrapolationInfo& bounds, bool exact) override;
    void reset() override;
    void resetSystem() override;
    void configureFilters(int32_t extrapolationKind) override;
    RunResult run() override;
    std::string getMessage() override { return message; }
    std::shared_ptr<PropertyBuilder> createPropertyBuilder() override;
    void compileProperty(std::shared_ptr<AbstractJob>& job) override;
    std::shared_ptr<StrategyInterface> getStrategy() override { return {}; }
    std::shared_ptr<StrategyInterface> findStrategy(AbstractJob&) override { return {}; }
    /** Refuses a query that names a strategy no check has stored under that name
     * ("Strategy '<name>' does not exist"), as an error of the query at the place where
     * it names the strategy. */
    [[noreturn]] static void refuseMissingStrategy(const std::string& name, QOVA::position_t where);
    /** Adds the clock constraints of the strategy a symbolic query runs under (see
     * StrategyInterface::addClockBounds) to its bounds. */
    void addStrategyBounds(AbstractJob& target, ExtrapolationInfo& bounds) const;

    // ---- lifecycle ----------------------------------------------------------------
    /** What one call of releaseAfterCheck did. */
    struct ReleaseStep
    {
        bool released = false;  ///< memory went back to the heap
        bool more = false;      ///< work is left for another call
    };
    /** The work a check leaves for after its reply, a slice at a time, whatever the check's
     * kind and however it ended (a verdict, the budget, an interruption, an error): the states
     * the System's pool holds beyond a few go (about `work` per call), the states the last
     * search stored go (with its stores at once when nothing else holds them, otherwise
     * about `work` states per call), and so do the discrete storage when nothing but this
     * checker holds it, and the zone allocator when nothing else holds it and it has grown
     * past a few megabytes (their tables and free lists would keep the largest search's
     * memory for the rest of the session; the next search makes new ones). Between two calls
     * the checker answers queries as ever: the states not yet released wait beside it. */
    virtual ReleaseStep releaseAfterCheck(size_t work) noexcept;
    /** A search stores fewer states than this: its store goes with the next check, as it is
     * (unless it is empty, its zones are large or its zone allocator holds keepZonesBelowBytes
     * or more: then it goes after the reply). */
    static constexpr size_t releaseAfterReplyStates = size_t{1} << 15;
    /** Below this the zone allocator and a small store cost less to keep for the next check
     * than to make again. */
    static constexpr size_t keepZonesBelowBytes = size_t{4} << 20;
    /** The System's pool keeps at most this many states after a check, and at most
     * keepPoolBytes of them (none when one state holds more): what a small request takes
     * again at once. */
    static constexpr size_t keepPoolStates = 16;
    static constexpr size_t keepPoolBytes = size_t{64} << 10;
    /** Stores of at least this many states are released after the reply (tests set fewer). */
    void setReleaseFromStates(size_t states) noexcept { releaseFromStates = states; }
    /** Runs the freeing of a finished search's store, handed over by releaseAfterCheck. */
    using BackgroundRelease = std::function<void(std::function<void()>)>;
    /** Where releaseAfterCheck hands the store of a finished search to be freed (by default
     * base::releaseInBackground, a thread of its own). Tests hand it to a runner of their own
     * to see what the checker answers while the store is not yet gone. */
    void setBackgroundRelease(BackgroundRelease release) { backgroundRelease = std::move(release); }
    /** Whether stores of earlier searches are still being freed on threads of their own
     * (what the process holds then is not yet what the next check begins beside). */
    bool storesBeingFreed() noexcept
    {
        pruneStoresGone();
        return !storesGoing.empty();
    }
    /** States the stores of earlier searches still hold (the last pipeline's and one being
     * released). */
    uint64_t storedStates() const noexcept;
    /** Whether a zone of the System takes a piece of memory the zone library's guard hears
     * of (dbm::kGuardedBytes): the checker's leftovers then go after every reply, however few
     * states they hold. */
    bool largeZones() const noexcept;
    /** Bytes the zone allocator of the checker's stores has taken (0 without one). */
    size_t zoneMemoryBytes() const noexcept;
    /** Compiles the System (initialise without a job, exact), then restartRandom.
     * CannotEvaluateExpression and CompileError become document errors and leave the checker
     * without System; other exceptions (the LogicErrors of the options) propagate. */
    void compileSystem();
    /** Checks one query: compile, gather bounds, checkProperty, and in test mode print the
     * verdict line (standard error). Errors of the first compilation propagate. */
    void check(std::shared_ptr<AbstractJob>& job);
    /** One check with the query's clock bounds (see the file comment). */
    void checkProperty(ExtrapolationInfo& bounds, std::shared_ptr<AbstractJob>& job);
    /** Writes the test verdict line of the job's outcome to the verdict stream; true. */
    bool checkExpectation(std::shared_ptr<AbstractJob>& job);
    /** Takes new options unless one that invalidates the checker changed (then Bug
     * "Setting invalidating options on the modelchecker object, please report", nothing
     * changes). */
    void updateOptions(const VerificationOptions& options);
    /** Makes a document of the loaded model anew, unchanged by every query so far
     * (it may throw, or answer a document with errors). */
    using DocumentSource = std::function<std::unique_ptr<QOVA::Document>()>;
    /** The source chart queries compose their observer in. */
    void setDocumentSource(DocumentSource source) { documentSource = std::move(source); }
    /** With a seed given among the options (--seed), starts every random number that a
     * check or a concrete simulation draws from that seed: the seed counter and the C
     * library's generators, the System's own generator (the model's random draws) and each
     * stored strategy's, each from a value of its own (a strategy's from its name), so that
     * what follows repeats whatever ran before. Without a seed nothing changes. Every check
     * calls it before its engine starts, and so does the compilation of the model. */
    void restartRandom();
    /** Asks the running search to stop with the message (kept by pointer). */
    void stop(const char* message);
    /** The symbolic path of a stored trace replayed from the initial state, ending where the
     * expression holds (any end when it is empty); empty when the replay finds none. The
     * session passes the job's argument 0 for checker kinds 0 to 3. */
    std::shared_ptr<Path> generatePath(const SymbolicState& initial, const std::shared_ptr<Trace>& trace,
                                       const std::shared_ptr<Expression>& expression);

    // ---- access -----------------------------------------------------------------
    /** The compiled System; RuntimeException "System requested when not initialized". */
    System* getSystem();
    /** The System as shared pointer; empty when none. */
    const std::shared_ptr<System>& getSharedSystem() const noexcept { return system; }
    FilterConfiguration& getFilterConfiguration() noexcept { return configuration; }
    QOVA::Document* getDocument() const noexcept { return document; }
    StrategyMap& getStrategies() noexcept { return strategies; }
    const VerificationOptions& getOptions() const noexcept { return options; }
    const std::vector<SupInfRecord>& getSupInfTable() const noexcept { return supInf; }
    const std::shared_ptr<TraceStore>& getTraceStore() const noexcept { return traceStore; }
    const std::shared_ptr<AbstractJob>& getCurrentJob() const noexcept { return job; }
    CompilerVisitor* getCompiler() const noexcept { return compiler.get(); }
    /** Checker kind of the current job; -1 without a job or with a deadlock predicate. */
    int32_t getPropertyKind() const noexcept { return propertyKind; }
    /** The extrapolation kind the last initialisation chose (1..4; 0 before). */
    int32_t getExtrapolationKind() const noexcept { return extrapolationKind; }
    /** The clock bounds of model and query hold difference constraints. */
    bool hasClockDifferences() const noexcept { return clockDifferences; }

    /** True when lower/upper extrapolation is sound for the job (see the .cpp); never for a
     * job that runs under a strategy. */
    static bool allowsLUExtrapolation(const System& system, const AbstractJob* job, bool exact,
                                      bool clockDifferences);

    // ---- dispatch pieces (public for the engines that reuse them) --------------------
    /** Hands the properties all symbolic searches share to the stage. */
    void setupPipeline(pipeline::Connectable& stage);
    /** Prepares the search, puts the check's start state in (the client's whole state when the
     * job has one, else the initial state: held by its owner until the put takes it) and
     * finishes the search, also when the put throws (the error then passes on). */
    void searchFromStart(pipeline::Sink<Successor>& search);
    /** Runs the reachability pipeline (sup/inf queries answer true when nothing stops). */
    RunResult checkReachability(bool supInf);
    /** Runs the liveness search of an E[] or A<> query (kinds 2 and 3). */
    RunResult checkLiveness();
    /** Runs the leads-to search (kinds 4 and 43). */
    RunResult checkLeadsTo();
    /** Runs the probability engine ("proba-checker") of kinds 5 to 8 from the initial state. */
    RunResult checkProbability();
    /** Runs the expected-value engine ("proba-e-checker") of kind 10 from the initial state. */
    RunResult checkExpectedValue();
    /** Runs the simulation engine ("proba-simulator") of kinds 11 and 12, from the job's start
     * state when it has one (a valuation of its zone), else from the initial state. */
    RunResult checkSimulation();
    /** Runs the comparison engine ("proba-compare-checker") of kind 9 from the initial state,
     * under the strategies the query's "under" references name (a name that no check stored
     * is a QueryError "$strategy_not_declared: " name). */
    RunResult checkProbabilityComparison();
    /** Runs the randomized search ("rand-simulator") of kinds 0 and 1 under --exploration 1
     * from the initial state, or from the job's start state with one clock valuation of its
     * zone. */
    RunResult checkRandomized(bool liveness);
    /** Runs the MITL engine ("proba-mitl") of kind 13 from the initial state. */
    RunResult checkMitl();
    /** The launch shared by the statistical engines: makes the engine of that name from the
     * registry (Bug "Unsupported property type." when none is registered), connects a
     * SimpleStop, sends "verifier:SYSTEM", "verifier:SILENT" and "verifier:JOB", then the
     * engine's own properties (sendProperties), then "verifier:STATISTICS" when the job has a
     * collector; makes the engine the stop target, prepares it, puts the start state in once
     * (the job's client-supplied start state when fromJobStart is set and the job has one, else
     * the System's initial state) and finishes it. Clean-up holds on every path. Answers the
     * value the engine put into the sink. */
    bool launchEngine(const char* engineName, const std::function<void(pipeline::Connectable&)>& sendProperties,
                      bool fromJobStart = false);
    /** The properties most statistical engines take, in this order: "verifier:EXPRESSION",
     * "verifier:PROBABILITY_BOUND" (when sendBound), "verifier:FEEDBACK", "verifier:STRATEGY",
     * "verifier:SMCOPTIONS", "verifier:OPTIONTRACE". */
    void sendSmcProperties(pipeline::Connectable& stage, Expression* expression, bool sendBound,
                           StrategyInterface* strategy);

    /** Appends (operand, compiled constraint) to the job. */
    void compileArgument(AbstractJob& job, const QOVA::expression_t& operand,
                         const std::shared_ptr<Expression>& deadlock);
    /** Appends (operand, negated compiled constraint) to the job. */
    void compileNegatedArgument(AbstractJob& job, const QOVA::expression_t& operand,
                                const std::shared_ptr<Expression>& deadlock);
    /** The run bound of a statistical query from operands k (kind) and b (bound). */
    void compileBound(AbstractJob& job, uint32_t k, uint32_t b);

protected:
    /** reset, then drop compiler and System, clear the process-wide System and the
     * interned transitions. */
    void discardSystem();
    /** Decides status and result text after a run (kind, outcome, approximations). */
    void decideOutcome(AbstractJob& job, const RunResult& result, bool over, bool under);
    /** Releases the current pipeline. */
    void deletePipeline() noexcept;
    /** Waits until the stores handed to a thread of their own are gone (they hold the
     * System, whose last reference must go here). */
    void waitForStoresGone() noexcept;
    /** Forgets the stores handed to threads that are gone already. */
    void pruneStoresGone() noexcept;
    /** Deletes up to `work` of the states the System's pool holds beyond what it keeps
     * (keepPoolStates, keepPoolBytes); `bytes` is about what they held. True when more are
     * left to delete. */
    bool trimStatePool(size_t work, size_t& bytes) noexcept;
    /** Answers a chart query (see the file comment): every failure of the
     * composition is a query error with its text. */
    void checkScenario(std::shared_ptr<AbstractJob>& target);

    QOVA::Document* document;
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;
    StrategyMap strategies;
    bool nonZeroClockAssignments = false;
    bool clockDifferences = false;
    bool exactReachability = false;
    pipeline::StateFunction infCost = nullptr;
    pipeline::StateFunction supCost = nullptr;
    pipeline::StateFunction pruningCost = nullptr;
    FilterConfiguration configuration;
    std::vector<SupInfRecord> supInf;
    std::string message;
    pipeline::Connectable* pipeline = nullptr;  ///< the "reachability-filter" stage, owned
    /** The pipeline of an earlier search whose stored states releaseAfterCheck removes a
     * slice at a time, owned; it goes once its store is empty (or with the checker). */
    pipeline::Connectable* releasing = nullptr;
    size_t releaseFromStates = releaseAfterReplyStates;  ///< see setReleaseFromStates
    std::shared_ptr<AbstractJob> job;
    /** The job whose arguments check compiled for the present System, until checkProperty
     * takes them (it compiles again only what the initialisation in between can change). */
    const AbstractJob* compiledJob = nullptr;
    int32_t propertyKind = -1;
    ExtrapolationInfo extrapolation;
    const char* stopMessage = nullptr;
    pipeline::Connectable* stopTarget = nullptr;
    VerificationOptions options;
    std::shared_ptr<TraceStore> traceStore;
    std::shared_ptr<base::DataAllocator> dataAllocator;
    std::shared_ptr<storage::DiscreteStorage> discreteStorage;
    /** Stores of finished searches being freed on threads of their own; each is ready once
     * its store is gone. Their discrete storages hold the System: the checker keeps its own
     * reference until they are all gone, so that the System never goes on such a thread. */
    std::vector<std::shared_future<void>> storesGoing;
    BackgroundRelease backgroundRelease;  ///< see setBackgroundRelease
    DocumentSource documentSource;
    /** The checker of the composition while a chart query runs (stop reaches it). */
    ModelChecker* scenarioChecker = nullptr;
    /** The checker goes after one check together with its storages (a chart query's
     * checker of the composition): its state stores are dropped as a whole, not emptied
     * entry by entry when the check ends. */
    bool throwAwayStores = false;
    int32_t extrapolationKind = 0;
    /** What the locations' clock bounds were last computed from: the System with its
     * process, clock and variable counts, and the global bounds. A check whose System and
     * global bounds are those again finds its locations' bounds as they would be
     * computed, and they are not computed anew. */
    struct LocalBoundsSource
    {
        const System* system = nullptr;
        size_t processes = 0;
        size_t clocks = 0;
        size_t variables = 0;
        ExtrapolationInfo global;
    };
    LocalBoundsSource localBoundsSource;
    /** Computes the bounds of every location for the global bounds in `extrapolation`,
     * unless they were last computed from the same. */
    void computeLocalBounds();
    /** Whether the model's own guards, invariants and updates hold a difference constraint,
     * remembered with what it was judged from (the System with its process, clock and
     * variable counts): the same System answers without a walk over its edges. */
    struct ModelDifferencesSource
    {
        const System* system = nullptr;
        size_t processes = 0;
        size_t clocks = 0;
        size_t variables = 0;
        bool differences = false;
    };
    ModelDifferencesSource modelDifferences;
    bool modelHasClockDifferences();
    // Values the pipeline receives by address; they live as long as the pipeline.
    bool reduceFlag = false;
    bool reuseKeysFlag = false;
    int passedSize = 0;
    bool extrapolateLU = false;
    int32_t minimumCost = 0;
};

/** A job for callers without progress reporting (tests, tools): tick does nothing, error
 * keeps the message and sets status 6. */
class BasicJob : public AbstractJob
{
public:
    explicit BasicJob(PropertyRecord&& record): AbstractJob(std::move(record)) {}
    void resetStatistics() override {}
    void tick() override {}
    void error(const char* text) override
    {
        errorMessage = text;
        setStatus(QUERY_ERROR);
    }
    std::string errorMessage; ///< the last text given to error
};
