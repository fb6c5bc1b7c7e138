#pragma once
// AbstractLearningStrategy: what every learned strategy shares, whatever
// regressor values its actions: the variables that describe a state, their
// value buffers, its own random generator, the optional under-strategy, the
// decision bookkeeping, and the rules that turn per-action values into one
// decision for the simulators (nextMove, transitionWindow) and for the
// symbolic stages (delay, restrictSuccessor, isZoneStable).
//
// The types that value actions (LearningStrategy over a regressor, imported
// strategies) derive from it and fill in the per-type operations.

#include "base/random_generator.h"
#include "learning/learning_types.h"
#include "model/strategy_interface.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ConcreteState;
class Edge;
class Expression;
class SymbolicState;
class System;

/** readVariables for a list that is read again and again (every step of every run): how each
 * expression is read (clock, double variable, other) is decided when the reader first meets
 * it and kept, so the steps do no type tests. The reader holds the expressions it decided on,
 * so an expression it remembers is never freed and its address never reused; a list that
 * changes is decided afresh where it differs. */
class VariableReader
{
public:
    void read(ConcreteState& state, const std::vector<std::shared_ptr<Expression>>& expressions, double* values);
    void read(SymbolicState& state, const std::vector<std::shared_ptr<Expression>>& expressions, double* values);

    enum class ReadAs : uint8_t { Value, Clock, Double };

private:
    /** Brings `seen`/`kinds` in line with the list. */
    void sync(const std::vector<std::shared_ptr<Expression>>& expressions);

    std::vector<std::shared_ptr<Expression>> seen;
    std::vector<ReadAs> kinds;
};

/** A strategy of the stochastic simulations; adds nothing of its own. */
class SMCStrategy : public StrategyInterface
{
};

class AbstractLearningStrategy : public SMCStrategy
{
public:
    using Expressions = std::vector<std::shared_ptr<Expression>>;
    using Names = std::vector<std::string>;
    /** Action key -> action number, as the strategy document numbers them. */
    using ActionNumbers = std::map<uint64_t, uint64_t>;

    static constexpr const char* under_strategy_refused =
        "This type of strategy cannot be used in the `under` syntax of learning (minE, maxE, minP, maxP) currently.";
    static constexpr const char* multi_level_refused = "Verification of multi-level strategies not supported.";
    static constexpr const char* invalid_type = "Invalid strategy type";

    AbstractLearningStrategy(const System* system, std::shared_ptr<StrategyInterface> underStrategy, bool minimise);
    ~AbstractLearningStrategy() override;

    // --- StrategyInterface ----------------------------------------------------------------
    /** Lets time pass in the zone exactly when the strategy would wait in the state. */
    void delay(SymbolicState& state) override;
    /** Learned strategies cannot serve as under-strategies: throws RuntimeException. */
    bool delayBounds(ConcreteState& state, Edge* edge, double& lower, double& upper) override;
    /** The candidates of the state, valued by evaluate, then chooseAction; a question with a
     * positive maxDelay right after a wait answered to maxDelay 0 is answered the same (no new
     * draw); a self-loop answered last time is left out, where waiting is a candidate, while the
     * state is still the very one it was answered in. In a state the run has taken moves of
     * the strategy from before at the same moment (it came back there: a cycle of zero-time
     * moves such as A -> B -> A, or of moves between waits that add up to less than
     * moment_span), the edges taken from it are left out, unless no other choice is left (see
     * moveTaken). */
    std::pair<Edge*, double> nextMove(ConcreteState& state, double maxDelay) override;
    /** Keeps the edge with the state it is taken from for the rest of the moment (`#time` at
     * most moment_span past the moment's first move); a new moment forgets the last one's. */
    void moveTaken(const ConcreteState& state, const Edge& edge) override;
    void resetRun() override
    {
        goalSeen = false;
        waitAnswered = false;
        loopAnswered = nullptr;
        forgetMoment();
    }
    void reseedRandom(uint32_t seed) override { random.reseed(seed); }
    /** Decisions are among the candidates of the state at hand, all due at once. */
    bool decidesOnEnabledEdges() const override { return true; }
    /** The goal of the learning query holds in the state: runs past it are the model's. Learning
     * never decides anything past its goal (its runs end there), so a run under the strategy
     * that meets the goal lets go of it and goes on as the model's race lets it, as a run under
     * a game strategy does past the game's goal. Without a goal (a loaded strategy, or one made
     * outside a learning query), never. */
    bool goalReached(ConcreteState& state) override;
    /** No state or point variable reads a clock. */
    bool isZoneStable() const override;
    Window transitionWindow(ConcreteState& state, Transition transition) override;
    /** Writes the strategy document: the numbered actions (the listed edges of the static
     * processes, then "WAIT"), the variable and location names, and the "regressors" object
     * that printRegressors fills. Texts are escaped, non-finite numbers are quoted, doubles
     * are written so that they read back exactly, and the stream's format is restored. */
    void print(std::ostream& out) const override;

    // --- per type -------------------------------------------------------------------------
    /** Exchanges the learned content with a strategy of the same type (Bug "Invalid strategy
     * type" otherwise). */
    virtual void swap(AbstractLearningStrategy& other) = 0;
    virtual void setPointVariables(Expressions expressions, Names names);
    /** An empty list becomes the single constant 1, so that every key has one element. */
    virtual void setStateVariables(Expressions expressions, Names names);
    virtual void setDeterministic(bool value) { deterministic = value; }
    /** Drops everything learned. */
    virtual void forget() = 0;
    /** An independent copy (own regressors, own random generator). */
    virtual std::unique_ptr<AbstractLearningStrategy> copy() const = 0;
    /** One chained sample (the learning-library methods; others ignore it). `actions` lists
     * the action keys available at the next step in ascending order; null means no list (every
     * action counts), a non-null list of length 0 lets none count. An empty nextKey marks the
     * end of the run. `returnActions`, when not empty, tells that the sample closes a cycle of
     * the run's own moves at one moment: nextKey is a state the run took these actions from
     * earlier at that moment; the library learners leave the edges among them out of the next
     * state's value (never waiting: vostrel::leftOutOnReturn). */
    virtual void addSample(const StateKey& key, const StateKey& nextKey, const double* point, size_t pointCount,
                           const double* nextPoint, const uint64_t* actions, size_t actionCount, double value,
                           double mean, uint64_t action, uint64_t extra, const LearningOptions& options,
                           vostrel::action_span_t returnActions = {}) = 0;
    virtual void addOnlineSample(const StateKey& /*key*/, const StateKey& /*nextKey*/, const double* /*point*/,
                                 size_t /*pointCount*/, const double* /*nextPoint*/, const uint64_t* /*actions*/,
                                 size_t /*actionCount*/, double /*value*/, double /*mean*/, uint64_t /*action*/,
                                 uint64_t /*extra*/, const LearningOptions& /*options*/)
    {
    }
    /** End of a batch for the learners that learn sample by sample. */
    virtual void updateDistribution() = 0;
    /** Refits the regressor of the state from the filter's kept samples. */
    virtual void updateDistribution(const StateKey& key, FilterBase& filter) = 0;
    /** The regressor of the state, made when missing (its type is the strategy's regressor
     * type); null for a type without regressors. */
    virtual void* at(const StateKey& key) = 0;
    virtual bool isQLearning() const { return false; }
    /** Values the candidates and answers their total weight, or NaN when the strategy has
     * nothing to say (fewer than two candidates, a state it never learned about). */
    virtual double evaluate(ActionCandidates& candidates, ConcreteState& state, double horizon) = 0;
    /** Writes the members of the strategy document's "regressors" object; print has set the
     * stream's number format. Actions are numbered by actionNumber. */
    virtual void printRegressors(std::ostream& /*out*/, ActionNumbers& /*numbers*/) const {}
    /** The number of the action key in the document: its entry, or, for an action the
     * numbering does not list (an edge of a process created at run time), a fresh number
     * after every number in use, entered so that the action keeps it. */
    static uint64_t actionNumber(ActionNumbers& numbers, uint64_t key);
    /** Writes the text as the contents of a JSON string (quotes, backslashes and control
     * characters escaped; the enclosing quotes are the caller's). */
    static void writeJsonText(std::ostream& out, const std::string& text);
    /** The edges the document numbers as actions: controllable, and not receiving on a
     * channel (no synchronisation values, or none below 0). */
    static bool isListedEdge(const Edge& edge);
    /** The evaluation count chooseAction compares with explorationThreshold: evaluationCount
     * here; a type that keeps a count of its own answers that one. */
    virtual uint64_t evaluations() const { return evaluationCount; }
    /** Greedy or by weighted draw among two or more candidates; records the choice. */
    virtual std::pair<const Edge*, double> chooseAction(ActionCandidates& candidates, double horizon,
                                                        double totalWeight);

    const ActionCandidate& lastDecision() const noexcept { return lastChoice; }
    bool noDecision() const noexcept { return noChoice; }
    /** What a trainer does after recording a step: no pending missing decision, no edge. */
    void clearDecision() noexcept
    {
        noChoice = false;
        lastChoice.edge = nullptr;
    }

    // --- shared rules ---------------------------------------------------------------------
    /** Two values of actions that are the same: equal, or within moment_span of each other
     * relative to the larger magnitude (at least 1). A value learned for a wait a strict bound's
     * margin long (1e-9 of the time, say) is no better than moving: a difference that small is
     * rounding or a margin, not something learned. */
    static bool sameValue(double a, double b) noexcept;
    /** A run under a learned strategy is asked again only when something can change: a
     * controllable edge opens, the environment can move, an invariant ends. What a wait is worth
     * is what the run gets from that next question on; where no such moment comes before the end
     * of the run (candidates.waitEndsRun), the wait lasts to the end, and the run ends where it
     * is, its goal unmet: there is nothing to learn about it. The runs that learn cannot tell it
     * either: for a goal to reach, the runs that take such a wait fail and are not learned from,
     * so its value would be borrowed from waits elsewhere in the same state that did lead on.
     * So a strategy whose runs seek the goal does not take that wait while a move is left (unless
     * the run has made moment_limit moves at this moment already: a chain that long at one
     * instant leads nowhere either, and waiting ends it), and one that keeps away from the goal
     * (minPr) takes nothing else. `movesThisMoment`: the moves the run has taken at the current
     * moment, as nextMove counts them (0 where a caller does not follow the run). The training
     * runs and the runs under the strategy decide through this one rule. */
    void settleWaitThatEndsRun(ActionCandidates& candidates, size_t movesThisMoment) const;
    /** The goal the strategy's runs are for (objectiveGoal while learning, else the goal a kept
     * or loaded strategy knows), null for none. */
    const std::shared_ptr<Expression>& runGoal() const noexcept
    {
        return objectiveGoal ? objectiveGoal : learningGoal;
    }
    /** Whether the goal can begin to hold while time passes: it reads a clock (decided once per
     * goal and kept; without a model, as the goal itself tells). */
    bool goalReadsClocks(const std::shared_ptr<Expression>& goal);
    /** The best candidates (value, the same within rounding: sameValue; then samples; an edge
     * before waiting among equals) and their value; -infinity for none. */
    static std::pair<std::vector<ActionCandidate>, double> bestCandidates(const std::vector<ActionCandidate>& list);
    /** The greedy choice among the candidates. */
    ActionCandidate greedyChoice(const std::vector<ActionCandidate>& list);
    /** A draw weighted by the candidates' values (uniform by index when totalWeight <= 0). */
    ActionCandidate weightedDraw(const std::vector<ActionCandidate>& list, double totalWeight);
    /** Reads the state variables of the state into stateValues; the key views that buffer
     * (copy it with StateKey::clone before keeping it). */
    StateKey readStateKey(ConcreteState& state);
    StateKey readStateKey(SymbolicState& state);
    /** Reads the point variables into pointValues. */
    void readPoint(ConcreteState& state);
    void readPoint(SymbolicState& state);

    Expressions stateVariables;
    Expressions pointVariables;
    VariableReader stateReader;  ///< reads stateVariables
    VariableReader pointReader;  ///< reads pointVariables
    Names stateVariableNames;
    Names pointVariableNames;
    bool deterministic = false;
    uint64_t explorationThreshold = 0;  ///< decisions are greedy while it exceeds the evaluation count
    uint64_t evaluationCount = 0;       ///< kept by the types that have no count of their own
    std::shared_ptr<double[]> pointValues;
    std::shared_ptr<double[]> stateValues;
    ActionCandidate lastChoice;         ///< the last choice among two or more candidates
    bool noChoice = false;              ///< that choice had no edge
    bool minimise = false;              ///< fixed at creation
    base::RandomGenerator random;
    bool goalSeen = false;              ///< the under-strategy reported its goal in this run
    bool waitAnswered = false;          ///< the last nextMove, asked for a move due now, waited
    /** The clocks of the state evaluateStrategyActions is asked about, given back after each
     * guard it reads there (scratch). */
    std::vector<double> askedClocks;
    /** The self-loop the last nextMove answered, and the state it answered it in (hash of the
     * discrete part, the clock values). Asked again in that very state, taking the loop changed
     * nothing at that moment: see nextMove. */
    const Edge* loopAnswered = nullptr;
    uint64_t loopDiscrete = 0;
    std::vector<double> loopClocks;
    /** The strategy's moves the run took at the current moment (`#time` at most moment_span
     * past momentTime, the time of the moment's first move), each with the state it was taken
     * from: the hash of the discrete part and the clock values (momentStride of them per move,
     * one after the other). A state met again at that moment was left by these moves and came
     * back: see nextMove. At most moment_limit moves are kept (in kept buffers: once grown,
     * keeping one allocates nothing); a longer chain of moves at one moment goes on unwatched
     * and meets the runs' Zeno guard as the model's own runs would. */
    static constexpr size_t moment_limit = 256;
    /** How much time one moment spans. A cycle of the strategy's moves whose rounds let less
     * time pass (waits that end where its own strictly bounded guards open, a strict bound's
     * margin of 1e-9 after a reset) adds up to next to nothing however often it goes round:
     * it is no progress, as a cycle at one instant is not. Far below any delay a model names,
     * and far above the margins and roundings of the run's clocks. */
    static constexpr double moment_span = 1e-6;
    double momentTime = 0.0;
    size_t momentStride = 0;
    std::vector<const Edge*> momentEdges;
    std::vector<uint64_t> momentDiscrete;
    std::vector<double> momentClocks;
    /** Per kept move: it was taken from the state nextMove is asked in (scratch of nextMove). */
    std::vector<char> momentHere;
    void forgetMoment() noexcept
    {
        momentEdges.clear();
        momentDiscrete.clear();
        momentClocks.clear();
    }
    /** The value of `#time` in the state (0 without a model or that clock). */
    double momentOf(const ConcreteState& state) const noexcept;
    /** The time `now` lies within the moment of the kept moves. */
    bool withinMoment(double now) const noexcept { return now >= momentTime && now - momentTime <= moment_span; }
    std::shared_ptr<StrategyInterface> underStrategy;
    const System* system = nullptr;
    /** The goal of the learning query that made the strategy (see goalReached); set on the
     * strategy the query keeps, and on a loaded strategy whose document names its goal. */
    std::shared_ptr<Expression> learningGoal;
    /** That goal as the query wrote it: the document's "goal", so that a strategy read back
     * lets go of a run where the learned one does. Empty for a strategy without a goal. */
    std::string learningGoalText;
    /** The goal of the learning query while it learns (learningGoal is set only on the strategy
     * the query keeps, and lets go of runs there): what settleWaitThatEndsRun judges by. */
    std::shared_ptr<Expression> objectiveGoal;
    /** The runs keep away from the goal (minPr) rather than reach it; the document's
     * "avoidsGoal". */
    bool avoidsGoal = false;
    /** The goal goalReadsClocks last judged, and its answer. */
    std::shared_ptr<Expression> clockGoal;
    bool clockGoalTimed = true;

protected:
    /** Takes the variables and the fixed settings of the source; decisions, counts and the
     * generator start afresh. */
    AbstractLearningStrategy(const AbstractLearningStrategy& other);
    AbstractLearningStrategy& operator=(const AbstractLearningStrategy&) = delete;
};

/** The controller's candidate actions in a concrete state (edges enabled now, maybe waiting). */
ActionCandidates evaluateStrategyActions(AbstractLearningStrategy& strategy, ConcreteState& state);
/** The actions open to the controller in the state, as a run that comes there sees them: the
 * action keys of its candidates (evaluateStrategyActions, a wait that can only end the run
 * settled as the runs settle it), ascending and without repeats, with `taken` (the action the
 * run took there) among them. A state's value is the best of its open actions: every learner
 * that values a step through the state after it reads that state's value over this list, and
 * over no action that was not open when the run came there (the trainer gives it for every
 * learning method). Written into `keys`, whose buffer is reused. */
void openActionKeys(AbstractLearningStrategy& strategy, ConcreteState& state, uint64_t taken,
                    std::vector<uint64_t>& keys);
/** The controller's candidate actions in a symbolic state. */
ActionCandidates evaluateStrategyActions(AbstractLearningStrategy& strategy, SymbolicState& state);
/** Whether the edge (null: waiting) can be taken in the state, and its delay window. */
bool actionWindow(AbstractLearningStrategy& strategy, ConcreteState& state, const Edge* edge, double& lower,
                  double& upper);
bool actionWindow(AbstractLearningStrategy& strategy, SymbolicState& state, const Edge* edge, double& lower,
                  double& upper);
/** Evaluates the expressions in the state into the buffer (a double result, a clock's value,
 * or the integer). */
void readVariables(ConcreteState& state, const std::vector<std::shared_ptr<Expression>>& expressions,
                   double* values);
void readVariables(SymbolicState& state, const std::vector<std::shared_ptr<Expression>>& expressions,
                   double* values);
