#pragma once
// KoluModelChecker: the model checker of a loaded document that also answers
// the timed-game queries (checker kinds 14 to 39) and leaves every other kind
// to ModelChecker. The engine session makes one per document:
//
//   auto checker = std::make_shared<KoluModelChecker>(&document, options);
//   checker->compileSystem();
//   auto builder = checker->createPropertyBuilder();   // a KoluPropertyBuilder
//   ... checker->check(job); checker->getMessage(); checker->getStrategies();
//
// Kinds and engines:
//   14-19  "control: " games (reachability, until, safety, weak until, Buchi):
//          solveGame over a KoluFilter or a KoluBuchiFilter;
//   20-23  "E<> control: " (cooperative) games: solveGame over a
//          KoluTestingFilter around a KoluFilter;
//   24-29  "control_t*" (time-optimal) games: solveGame over a KoluOptimalFilter on
//          a state set of their own, released afterwards; a won game's message
//          gives the optimal time, a game whose optimum is a limit (not attained)
//          answers F with the limit time;
//   30-33  "{ o1, o2 } control: " games under partial observability: solvePOGame
//          over a POKoluFilter (reachability for A<> and until, safety for A[] and
//          weak until); the result goes into a kolu::POStrategy kept until the
//          next query, which is no StrategyInterface: getStrategy answers empty
//          after such a query, so a strategy name stores nothing;
//   34-37  learning queries ("control[<=T]: ", minE/maxE, minPr/maxPr): the
//          strategy-learning engine (learning::KoluSMCStage) learns by
//          simulation; its best strategy becomes the kept strategy;
//   38, 39 loadStrategy reads a strategy document into the kept strategy,
//          saveStrategy writes the strategy it names into a file.
//
// The game state set is kept from one game query to the next under
// --reuse-statespace, so that a later game re-evaluates the stored game graph
// instead of exploring it again, as long as the query's clock bounds (which
// the stored zones were extrapolated with) are the same; any query of another
// kind and reset drop it.
// A game search that ends in an exception finishes its stages (the set keeps
// no waiting entry and no reference into the destroyed stages) and drops the
// set: a state whose successors were being computed may be stored with only
// some of them, and a later query would trust that partial graph. The strategy of the last won game,
// learning or load is kept (a lost game leaves the earlier one in place); ModelChecker::check
// stores it under the query's strategy name.
//
// A game query's argument list starts with the losing (avoid) predicate and
// the winning (goal) predicate; the constant 0 stands for "none".

#include "verifier/checker/model_checker.h"

#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>
#include <string>

class SymbolicState;

namespace QOVA {
class expression_t;
}

namespace kolu {
class KoluStateSet;
class POKoluFilter;
class POStrategy;
class Strategy;
} // namespace kolu

/** Texts of the game checker. */
namespace kolu_checker_text {
inline constexpr const char* INFO_PLAY = "$v_gameInfoPlay\n";
inline constexpr const char* INFO_COUNTER_PLAY = "$v_gameInfoCounterPlay\n";
inline constexpr const char* OPTIMAL_TIME = "$v_gameOptimalTime ";
inline constexpr const char* LIMIT_OPTIMAL_TIME = "$v_gameLimitOptimalTime ";
inline constexpr const char* FASTEST_TRACE =
    "The fastest trace causes extrapolation issues while generating a strategy. Please select a different "
    "trace option.";
inline constexpr const char* BRANCHING = "KoLu does not support controllable edges with branching.\n\n";
inline constexpr const char* NO_CLOCKS_IN_TIME =
    "$No_clock_constraints_allowed_in_control_t*_expressions";
} // namespace kolu_checker_text

/** The registry names the game checker registers. */
namespace kolu_stage_name {
inline constexpr const char* STATE_SET = "kolu-state-set";          ///< shared: the game state set
inline constexpr const char* WAITING_LIST = "kolu-waiting-list";    ///< the game waiting list
inline constexpr const char* AUNTIL_BACKWARD = "kolu-auntil-backward";
inline constexpr const char* AWEAK_BACKWARD = "kolu-aweak-backward";
} // namespace kolu_stage_name

class KoluModelChecker;

/** Receives the integer output of a game top stage: a pointer to the optimal time of a
 * time-optimal search, or null when the game is decided without one. Either way the search
 * is over: the sink sends "verifier:STOP" to the top stage. The verdict is the top stage's
 * answer, not the sink's. */
class KoluStopSink : public pipeline::Sink<int>
{
public:
    KoluStopSink(KoluModelChecker& checker, pipeline::Connectable& stage) noexcept: checker(&checker), stage(&stage)
    {}
    /** Stores a non-null value as the checker's pending optimal time, marks reached, stops the
     * stage; true. */
    bool put(int* value) override;
    bool wasReached() const noexcept { return reached; }

private:
    KoluModelChecker* checker;
    pipeline::Connectable* stage;
    bool reached = false;
};

class KoluModelChecker : public ModelChecker
{
public:
    /** The game top stages: the initial symbolic state in, the optimal-time signal out. */
    using TopStage = pipeline::CompoundFilter<SymbolicState, int>;

    /** As ModelChecker's: the document (not owned) and a copy of the options. */
    KoluModelChecker(QOVA::Document* document, const VerificationOptions& options);
    /** Releases the strategy and the state set, then the base goes. */
    ~KoluModelChecker() override;

    // ---- ModelChecker slots -----------------------------------------------------
    /** Raises the extra clock's bounds for the time-optimal and learning kinds, initialises the
     * base with state-space reuse forced on (the base then keeps its own stores), and registers
     * the backward stages and the shared state set of this configuration. */
    void initialise(ExtrapolationInfo& bounds, bool exact) override;
    /** Drops the state set and a pending optimal time, then the base reset. */
    void reset() override;
    /** Drops the graph a stopped search left and the last partial-observability driver, then
     * the base release. */
    bool releaseAfterCheck() noexcept override;
    /** Kinds 14-33 play the game; 34-37 learn a strategy, 38 loads and 39 saves one; others
     * go to the base. */
    RunResult run() override;
    /** The game lines after a game query (kinds 14-33); otherwise the base text. */
    std::string getMessage() override;
    /** A new KoluPropertyBuilder over the document and the System. */
    std::shared_ptr<PropertyBuilder> createPropertyBuilder() override;
    /** Game, learning and strategy kinds (14-39): the argument list below; others: the base. */
    void compileProperty(std::shared_ptr<AbstractJob>& job) override;
    /** The strategy of the last won game (empty before, and after a partial-observability
     * query, whose result is no StrategyInterface). */
    std::shared_ptr<StrategyInterface> getStrategy() override;
    /** The strategy the job's first "under" reference names; empty without one; Bug
     * "Strategy '<name>' does not exist" when no check stored a strategy under that name
     * (a name stored with an empty handle counts as absent). */
    std::shared_ptr<StrategyInterface> findStrategy(AbstractJob& job) override;

    // ---- the game search ----------------------------------------------------------
    /** Solves the game of the current job with the top stage (owned by the call): answers
     * {winning, -1}. On every exit the stage is finished and destroyed, the initial state goes
     * back to the pool and the current pipeline is cleared; an exception also drops the kept
     * state set. */
    RunResult solveGame(std::unique_ptr<TopStage> top, bool reuseAllowed, bool exploreAllAllowed, bool buchi);
    /** Solves the partial-observability game of the current job with the driver (owned by
     * the call): answers {winning, -1}. The driver is the stop target during the search, so
     * that "interrupt" ends it; a stopped search is never won. On every exit the driver is
     * finished and the initial state goes back to the pool; a search that ends is kept in
     * lastPODriver so that the reply does not wait for its memory (one that throws is
     * destroyed). The verdict and the objective go into poStrategy when there is one (an
     * exception or a stop drops it). */
    RunResult solvePOGame(std::unique_ptr<kolu::POKoluFilter> top);

    // ---- learning and strategy files ------------------------------------------------
    /** Learns a strategy for the current learning job (kinds 34-37) by simulation: the
     * best strategy found replaces the kept one (an empty result clears it). Answers
     * {some learned strategy reached the goal, -1}; minPr answers whether a strategy was
     * learned at all. "interrupt" ends the learning after the current run. */
    RunResult learnStrategy();
    /** The strategy the job's imitation reference names; empty without one; Bug
     * "Strategy '<name>' does not exist" when none is stored under that name. */
    std::shared_ptr<StrategyInterface> findImitatedStrategy(AbstractJob& job);
    /** Reads the strategy document the job names (argument 0) with the features of its two
     * lists (both absent: the features the document names, read from the model); the result
     * replaces the kept strategy. std::system_error "Failed to open file \"...\"" when it
     * cannot be opened; a query error at the file name for a file that is not a regular
     * file, a feature the model does not have, or lists of other lengths than the
     * document's. Reports progress while it reads; an interrupt stops it (answers false, the
     * kept strategy stays). */
    bool loadStrategy(AbstractJob& job);
    /** Where a strategy file query names its file (the query when unknown). */
    QOVA::position_t fileNamePosition(const AbstractJob* job) const;
    /** The strategy a save query writes: the one stored under the name it gives (empty when
     * that name stores none); the kept strategy for a job without a name. */
    std::shared_ptr<StrategyInterface> strategyToSave(AbstractJob& job) const;
    /** Writes the strategy into the file: a query error "No strategy to write to \"...\""
     * (the file untouched) without one; a query error for a file that is not a regular file
     * or is one of the server's standard streams, and for one that a plain write by the
     * server's user would be refused ("...: Permission denied"; a symbolic link is judged by
     * the file it leads to, and a save replaces the link itself); the text goes through a
     * temporary file
     * beside it that replaces the file only when every byte was written (std::system_error
     * "Failed to write to file \"...\"" otherwise, the file untouched). */
    bool saveStrategy(const std::string& fileName, const std::shared_ptr<StrategyInterface>& which);

    // ---- argument building of compileProperty ---------------------------------------
    /** Appends {p, compiled constraint of p}, or of NOT p when negate. */
    void compileGamePredicate(const QOVA::expression_t& p, bool negate);
    /** Appends {constant c, compiled constant c}. */
    void addConstantArgument(AbstractJob& job, int32_t value);
    /** Appends every element of the formula's observation list as a predicate. */
    void addObservationArguments(AbstractJob& job);

    // ---- access (the stop sink, the session, tests) ----------------------------------
    /** The result of the last partial-observability query (empty otherwise, and when
     * --generate-strategy is -1). */
    const std::shared_ptr<kolu::POStrategy>& getPOStrategy() const noexcept { return poStrategy; }
    /** The driver of the last partial-observability search until its memory goes (null:
     * none). */
    const kolu::POKoluFilter* getLastPODriver() const noexcept { return lastPODriver.get(); }
    /** The kept game state set (empty when none is kept). */
    const std::shared_ptr<kolu::KoluStateSet>& getStateSet() const noexcept { return stateSet; }
    bool isWinning() const noexcept { return winning; }
    bool isCooperative() const noexcept { return cooperative; }
    bool isSafetyObjective() const noexcept { return safetyObjective; }
    int32_t getOptimalTime() const noexcept { return optimalTime; }
    void setOptimalTime(int32_t value) noexcept { optimalTime = value; }
    /** Bound tightenings of the last time-optimal search (0 after any other game). */
    uint32_t getTighteningCount() const noexcept { return lastTightenings; }
    /** Nanoseconds the last time-optimal search spent in restrictTime (0 after any other game). */
    uint64_t getRestrictNanoseconds() const noexcept { return lastRestrictNanoseconds; }
    /** Successors the last time-optimal search cut at its bound (0 after any other game). */
    uint64_t getCutCount() const noexcept { return lastCutCount; }

private:
    /** The engine of the current job's kind (run without the result-text bookkeeping). */
    RunResult dispatch();
    /** The kept state set when it was made under the current clock bounds; else a new one. */
    void ensureStateSet();
    /** A time expression of a time-optimal query: compiled like a predicate, without clocks. */
    void compileTimeExpression(AbstractJob& job, const QOVA::expression_t& t);
    /** An expression appended as it is compiled (fileName: compiled as a file name). */
    void compileExpressionArgument(AbstractJob& job, const QOVA::expression_t& e, bool fileName);
    /** Appends the two feature lists (as they stand, without compiled form), then every
     * element of each list compiled as an expression (an operand that is no list adds none). */
    void addFeatureArguments(AbstractJob& job, const QOVA::expression_t& stateList,
                             const QOVA::expression_t& pointList);
    /** The file name argument 0 of the job names: an index into the model's string table. */
    std::string fileNameArgument(AbstractJob& job) const;

    bool cooperative = false;        ///< a kind 20-23 query runs
    bool winning = false;            ///< answer of the last game search
    bool safetyObjective = false;    ///< safety or weak-until objective
    std::shared_ptr<kolu::KoluStateSet> stateSet;  ///< the game state set, kept between queries
    /** The partial graph of a stopped search: no query reuses it, and it is freed after the
     * reply (releaseAfterCheck) or at the next query, so that the reply does not wait. */
    std::shared_ptr<kolu::KoluStateSet> stoppedStateSet;
    /** The driver of the last partial-observability search, with what its stages hold (the
     * sets and states of a stopped search): freed after the reply (releaseAfterCheck) or at
     * the next query, as the stopped state set is. */
    std::unique_ptr<kolu::POKoluFilter> lastPODriver;
    ExtrapolationInfo stateSetBounds;              ///< the clock bounds its zones were extrapolated with
    int32_t stateSetExtrapolation = 0;             ///< the extrapolation kind of those zones
    std::shared_ptr<kolu::POStrategy> poStrategy;  ///< result of the last partial-observability query
    std::shared_ptr<StrategyInterface> strategy;   ///< strategy of the last won game, learning or load
    int32_t optimalTime = -1;        ///< pending optimal time of a time-optimal game; -1 none
    int32_t defaultSearch = 0;       ///< 1 for safety-type objectives ("kolu:KOLUDEFAULTSEARCH")
    bool gameLine = false;           ///< the last check played a game: its result text has a game line
    bool observedGame = false;       ///< the last run was a partial-observability game
    uint32_t lastTightenings = 0;    ///< figures of the last time-optimal search
    uint64_t lastRestrictNanoseconds = 0;
    uint64_t lastCutCount = 0;
    // Values the top stage receives by address; they live as long as the stage.
    bool forceExploreAll = false;
    bool backPropagateAll = false;
    bool reuseFlag = false;
};
