#pragma once
// System: the compiled network of timed automata on which every engine runs.
//
// Numberings (fixed at registration, relied on by the whole engine):
// - table index: position in `variables`, or size of `variables` + position
//   in `dynamicVariables` for a variable of a dynamically created process;
// - state slot: index into a state's integer, meta or double vector; static
//   integers from 0 (`intCount` is the next), dynamic integers from
//   `intCount` + `dynamicIntCount`; 32 bit variables share one slot;
// - clock index: normal clocks 0, 1, ... ("#t(0)" = 0 is the reference clock,
//   "#time" = 1 the time clock); hybrid clocks count down from
//   `hybridClockBase`; a dynamic clock gets the number of all clocks before it;
// - clock list position: `clocks`, then `hybridClocks`, then `dynamicClocks`
//   (getClock). For normal and dynamic clocks position = index; the hybrid
//   block is numbered in reverse.
// - process index: `processes`, then `dynamicProcesses` (processAt).
//
// Ownership: the System owns processes, variables (the two table vectors; the
// typed lists hold plain pointers into the same objects), expressions and
// locations. `dynamicTemplates` points into the document, which must outlive
// the System. A System is always owned by a std::shared_ptr.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/network/channel.h"
#include "model/network/edge.h"
#include "model/network/interval_set.h"
#include "model/network/location.h"
#include "model/network/model_element.h"
#include "model/state/transition.h"

namespace QOVA {
struct template_t;
}

class ClockVariable;
class DiscreteState;
class EvaluationContext;
class Expression;
class Process;
class SymbolicState;
class SystemMetaFPVariable;
class SystemMetaVariable;
class Variable;

class System : public ModelElement, public std::enable_shared_from_this<System>, public ChannelLibrary
{
public:
    /** Message of the compiler error for an inconsistent channel-priority declaration. */
    static constexpr const char* inconsistent_priorities = "$Inconsistent_priorities_for_channels %1% $and %2%";
    /** Message of findEdge for identities that name no edge. */
    static constexpr const char* invalid_edge = "Invalid edge received";

    System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    /** Runs the destruct functions when constructed (errors are swallowed), then frees everything. */
    ~System() override;

    /** Visits every static process in index order, then the System. */
    void accept(ModelVisitor& visitor) override;

    // ---- accessors ---------------------------------------------------------

    /** Process of a global index (static, then dynamic). */
    Process* processAt(size_t index) const noexcept;
    /** Number of static plus dynamic processes. */
    size_t processCount() const noexcept { return processes.size() + dynamicProcesses.size(); }
    /** First static process of that name; null when none. */
    Process* getProcess(const std::string& name) const noexcept;
    /** Variable of a table index (static, then dynamic part). */
    Variable* variableAt(size_t tableIndex) const noexcept;
    /** Number of table entries (static plus dynamic). */
    size_t variableCount() const noexcept { return variables.size() + dynamicVariables.size(); }
    /** Clock of a list position (normal, hybrid, dynamic). */
    ClockVariable* getClock(size_t position) const noexcept;
    /** Number of normal, hybrid and dynamic clocks. */
    size_t clockCount() const noexcept { return clocks.size() + hybridClocks.size() + dynamicClocks.size(); }
    /** Stores every name at its id; ids must lie in 0 .. size - 1. */
    void setActionNames(const std::map<std::string, int32_t>& names);
    /** "delay" for -1, else the name of the action id. */
    std::string getActionName(int32_t id) const;
    void setHybridClockBase(int64_t base) noexcept { hybridClockBase = base; }
    bool hasTimeClock() const noexcept { return true; }
    /** Reserves room for n static locations; LogicError beyond 16777216. */
    void reserveLocations(size_t n) { locations.reserve(n); }
    void setInitialiser(std::shared_ptr<Expression> expression) { initialiser = std::move(expression); }
    std::shared_ptr<Expression>& getBeforeUpdate() noexcept { return beforeUpdate; }
    std::shared_ptr<Expression>& getAfterUpdate() noexcept { return afterUpdate; }

    // ---- channel priorities ------------------------------------------------

    /** Sizes the priority matrix to (N + 1)^2 clear bits, N the current channel count. */
    void sizeChannelPriorities() { channelPriorities.resize(channels.size()); }
    /** Sets bit (h, l) for every h in higher and l in lower. */
    void setChannelPriority(const std::vector<int32_t>& higher, const std::vector<int32_t>& lower);
    /** Gives every unmentioned channel the relations of the default level (bit i of word i / 32 = id i mentioned). */
    void setDefaultChannelPriority(const std::vector<uint32_t>& mentioned);
    /** Closes the matrix transitively; false with the message when two levels are ordered both
     * ways; otherwise true, and totalPriorityOrder is set when every two groups are ordered. */
    bool checkChannelPriorities(std::string& message);

    // ---- variable registration --------------------------------------------

    /** Gives v its table index (and dynamic flag) and appends it to the table. */
    std::shared_ptr<Variable> registerVariable(std::shared_ptr<Variable> v, bool dynamic);
    std::shared_ptr<Variable> addIntConstant(int32_t value, bool dynamic);
    std::shared_ptr<Variable> addFPConstant(bool dynamic, double value);
    std::shared_ptr<Variable> addIntVariable(const std::string& name, int32_t minimum, int32_t maximum,
                                             int32_t initial, bool dynamic);
    std::shared_ptr<Variable> addFPVariable(const std::string& name, bool dynamic, double initial);
    std::shared_ptr<Variable> addMetaVariable(const std::string& name, int32_t minimum, int32_t maximum,
                                              int32_t initial);
    std::shared_ptr<Variable> addSystemMetaVariable(const std::string& name, bool silent, int32_t minimum,
                                                    int32_t maximum, int32_t initial, bool dynamic);
    std::shared_ptr<Variable> addSystemMetaFPVariable(const std::string& name, bool silent, bool dynamic,
                                                      double initial);
    std::shared_ptr<Variable> addLocationVariable(int32_t processIndex, Location* location, bool dynamic);
    std::shared_ptr<Variable> addClock(const std::string& name, bool dynamic, bool hybrid, double initial);
    std::vector<std::shared_ptr<Variable>> addBitVariables(const std::string& name, int32_t first,
                                                           const std::vector<bool>& bits, bool dynamic);
    std::vector<std::shared_ptr<Variable>> addMetaBitVariables(const std::string& name, int32_t first,
                                                               const std::vector<bool>& bits);
    std::vector<std::shared_ptr<Variable>> addSystemMetaBitVariables(const std::string& name, int32_t first,
                                                                     bool silent, const std::vector<bool>& bits);
    /** Stores the process's global index in it, appends it, answers its index constant. */
    std::shared_ptr<Variable> addProcess(std::shared_ptr<Process> process, bool dynamic);
    /** First static table entry of that name; a shared empty entry when none. */
    const std::shared_ptr<Variable>& findVariable(const std::string& name) const;
    /** Removes the table entries from index n on (in the part n falls in), together with their
     * entries in the typed lists and index sets, and winds the slot counters back. */
    void truncateVariables(size_t n);
    /** Clock indices of the clocks among the given table indices. */
    IntervalSet filterClockIndices(const IntervalSet& tableIndices) const;
    /** Table indices of the clocks at the given list positions. */
    IntervalSet clockTableIndices(const IntervalSet& positions) const;
    /** Gives the k-th hybrid clock the index (number of normal clocks + k). */
    void renumberHybridClocks();
    /** Adds the meta counter "#depth" incremented after every transition (once). */
    void addDepthCounter();
    /** Adds the meta variable "#dist" (once). */
    void addDistanceVariable();

    // ---- update hooks and life cycle --------------------------------------

    /** Sets the before-update, or chains it after the existing one. */
    void setBeforeUpdate(std::shared_ptr<Expression> expression);
    /** Sets the after-update, or chains it after the existing one. */
    void setAfterUpdate(std::shared_ptr<Expression> expression);
    /** Runs the construct functions with the default context; constructed becomes true. */
    void initialise();
    /** Runs the destruct functions once when constructed. */
    void finalise();
    /** Starts a run: puts the system-held variables back to their values after construction
     * (they are not part of the state, so a run would otherwise see what earlier runs left
     * there), then evaluates the begin functions in the context. */
    void onBegin(EvaluationContext& context);
    /** Takes the current values of the system-held variables as the ones every run starts
     * from (done by initialise, or by the first onBegin when initialise did not finish). */
    void recordSystemHeldValues();
    /** Puts the recorded values back; variables made after the recording keep theirs. */
    void restoreSystemHeldValues() noexcept;
    /** What every run does first: restoreSystemHeldValues, or recordSystemHeldValues when
     * nothing is recorded yet. Checkers that judge the start state before a run call it too. */
    void resetSystemHeldValues();
    /** Evaluates the end functions in the context. */
    void onEnd(EvaluationContext& context);
    /** Removes the dynamic processes, variables and clocks and their slot counts. */
    void clearDynamic();
    /** Runs the before-update, every edge's update in order and the after-update in the
     * context (through a ModestContext over modestBuffer when modestUpdates is set). */
    void applyUpdates(EvaluationContext& context, Transition transition);
    /** Evaluates the initialiser in the context when there is one. */
    void evaluateInitialiser(EvaluationContext& context);
    /** The invariant of every static process's current location holds; otherwise false and,
     * when failing is given, the first failing process index is written there. */
    bool checkInvariants(EvaluationContext& context, int32_t* failing = nullptr);
    /** Fills the stopped set (words 0 .. W - 1) and the rated set (words W .. 2W - 1),
     * W = (normal clocks + 31) / 32, from the current locations' clock rates; answers whether
     * some clock is stopped. */
    bool computeStoppedClocks(EvaluationContext& context, uint32_t* bits);
    /** LogicError "KOLU does not support stop-watches" when a stopped clock was met. */
    void checkNoStopwatches() const;

    // ---- symbolic states ------------------------------------------------------

    /** The state released last (unchanged), or a new state with an empty zone when the pool
     * is empty. Return it with SymbolicState::release. */
    SymbolicState* newSymbolicState();
    /** Fault injection for tests: when set, asked before every take from any System's pool
     * (newSymbolicState, and so every copy and clone); it may throw to refuse the take, as an
     * allocation that fails would. Null (none) by default. */
    static inline void (*takeGuard)() = nullptr;
    /** Deletes every pooled state. */
    void clearStatePool() noexcept;
    /** The initial symbolic state: initial locations, initial values, every clock at its
     * initial value; InitialStateUndefinedException when an initial invariant fails. The
     * caller returns it with SymbolicState::release. */
    SymbolicState* initialSymbolicState();

    // ---- run statistics -----------------------------------------------------

    /** Zeroes the counters of the static locations and of the static processes' edges. */
    void resetStatistics();
    /** Entered locations, time spent in them and visited edges. */
    void printStatistics(std::ostream& out) const;

    // ---- edges and printing -----------------------------------------------

    /** The edge of the first identifier's process whose identities equal the given ones
     * (order-independent); std::logic_error "Invalid edge received" otherwise. */
    std::shared_ptr<Edge> findEdge(const std::vector<Edge::Id>& ids) const;
    /** "( P.l Q.m )" over the processes with a location (and a non-zero mask byte). */
    void printLocations(const DiscreteState& state, std::ostream& out, const char* mask = nullptr) const;
    /** "x=1 y=2" over the state variables not named "#...". */
    void printVariables(const DiscreteState& state, std::ostream& out) const;
    /** printLocations, one blank, printVariables. */
    void printDiscreteState(const DiscreteState& state, std::ostream& out, const char* mask = nullptr) const;
    /** "The system has N processes.\n\n" and every static process. */
    void print(std::ostream& out) const;
    /** One dump line per static table entry. */
    void printVariableTable(std::ostream& out) const;

    // ---- members ------------------------------------------------------------

    int32_t actionCount = 0;                                 ///< one more than the action ids allocated
    std::vector<std::string> actionNames;                    ///< name of each action id
    bool modestUpdates = false;                              ///< run updates through a buffering context
    std::vector<int32_t> modestBuffer;                       ///< scratch integers of that path
    std::vector<std::shared_ptr<Process>> processes;         ///< static processes; index = position
    std::vector<std::shared_ptr<Process>> dynamicProcesses;  ///< dynamic processes, after the static ones
    std::vector<std::shared_ptr<Variable>> variables;        ///< variable table, static part
    std::vector<std::shared_ptr<Variable>> dynamicVariables; ///< variable table, dynamic part
    IntervalSet valueVariableIndices;                        ///< integer, bit, meta, double, system-held
    IntervalSet clockVariableIndices;                        ///< clocks
    IntervalSet locationVariableIndices;                     ///< location variables
    std::vector<Variable*> intVariables;                     ///< static integer (and bit) state variables
    std::vector<Variable*> dynamicIntVariables;              ///< integer state variables of dynamic processes
    std::vector<Variable*> metaVariables;                    ///< meta variables (never dynamic)
    std::vector<Variable*> observedSystemVariables;          ///< system-held variables not silent
    std::vector<Variable*> stateVariables;                   ///< static state variables in creation order
    std::vector<Variable*> dynamicStateVariables;            ///< state variables of dynamic processes
    std::vector<Variable*> doubleVariables;                  ///< static double state variables
    std::vector<Variable*> dynamicDoubleVariables;           ///< double state variables of dynamic processes
    int64_t hybridClockBase = 0;                             ///< hybrid clocks are numbered downwards from here
    std::vector<ClockVariable*> clocks;                      ///< normal clocks; index = position
    std::vector<ClockVariable*> hybridClocks;                ///< hybrid clocks in creation order
    std::vector<ClockVariable*> dynamicClocks;               ///< clocks of dynamic processes
    int32_t timeClock = 1;                                   ///< clock index of "#time"
    uint64_t intCount = 0;                                   ///< integer slots, static part
    uint64_t dynamicIntCount = 0;                            ///< integer slots, dynamic part
    uint64_t metaCount = 0;                                  ///< meta slots
    uint64_t doubleCount = 0;                                ///< double slots, static part
    uint64_t dynamicDoubleCount = 0;                         ///< double slots, dynamic part
    bool hasPriorities = false;                              ///< channel or process priorities declared
    bool hasSharedState = false;                             ///< a global declaration created a state variable
    bool usesCSP = false;                                    ///< the model synchronises in the CSP style
    bool strictInvariants = false;                           ///< an invariant has a strict upper bound
    bool strictControllableBounds = false;                   ///< a controllable edge has a strict lower clock bound
    int32_t syncStyle = 0;                                   ///< 0 none, 1 input/output, 2 CSP, -1 mixed
    bool hasStopWatches = false;                             ///< a clock rate occurs in an invariant
    bool urgentEdgeClockGuards = false;                      ///< an urgent-channel edge has a clock guard
    bool hasClockCopies = false;                             ///< compiled code assigns a clock from a clock
    bool guardedBroadcastReceivers = false;                  ///< a broadcast receiver has a clock guard
    bool stopWatchesUsed = false;                            ///< a symbolic delay met a stopped clock
    bool totalPriorityOrder = false;                         ///< every two priority groups are ordered
    bool propertyUsesFloats = false;                         ///< current property uses floating point
    bool floatClockRates = false;                            ///< a clock rate uses floating point
    bool floatClockBounds = false;                           ///< an invariant or clock initial value is non-integral
    bool usesFloats = false;                                 ///< the compiler compiled a floating-point operation
    PriorityMatrix channelPriorities;                        ///< the channel-priority matrix
    std::shared_ptr<Expression> beforeUpdate;                ///< run before the edge updates; may be empty
    std::shared_ptr<Expression> afterUpdate;                 ///< run after the edge updates; may be empty
    std::vector<std::pair<std::shared_ptr<Expression>, std::shared_ptr<Expression>>>
        progressMeasures;                                    ///< (guard, measure) in document order
    LocationStore locations;                                 ///< every Location of the System
    std::deque<SymbolicState*> statePool;                    ///< released symbolic states (a stack at the back)
    /** States taken from the pool and not given back yet: a check, however it ends, leaves it
     * as it found it (negative after a state was given back twice). */
    int64_t statesOut = 0;
    std::shared_ptr<Expression> initialiser;                 ///< evaluated once while an initial state is built
    std::vector<QOVA::template_t*> dynamicTemplates;         ///< the document's dynamic templates
    std::vector<std::shared_ptr<Expression>> constructFunctions; ///< calls of "__ON_CONSTRUCT__"
    std::vector<std::shared_ptr<Expression>> destructFunctions;  ///< calls of "__ON_DESTRUCT__"
    std::vector<std::shared_ptr<Expression>> beginFunctions;     ///< calls of "__ON_BEGIN__"
    std::vector<std::shared_ptr<Expression>> endFunctions;       ///< calls of "__ON_END__"
    std::vector<std::string> strings;                        ///< the model's string literals
    /** A compiled Gantt chart: its (instantiated) name and its entries in order. */
    struct GanttChart
    {
        struct Entry
        {
            std::shared_ptr<Expression> condition;           ///< when the bar is drawn
            std::shared_ptr<Expression> value;               ///< what the bar shows
        };
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<GanttChart> ganttCharts;                     ///< in declaration and expansion order
    bool constructed = false;                                ///< construct functions ran, destruct not yet
    /** The system-held values every run starts from (see recordSystemHeldValues). */
    std::vector<std::pair<std::shared_ptr<SystemMetaVariable>, int32_t>> heldIntsAtStart;
    std::vector<std::pair<std::shared_ptr<SystemMetaFPVariable>, double>> heldDoublesAtStart;
    bool heldValuesRecorded = false;                         ///< the two lists above are filled
    /** The transition stage's tables of the edges (index 0 without receivers, 1 with), made by
     * the first stage over this System and shared by the later ones, so that they live and die
     * with the System they point into. Their type belongs to the stage. */
    std::shared_ptr<const void> transitionLayouts[2];

private:
    void runDestructFunctions();
    size_t nextIntSlot(bool dynamic);
    size_t nextDoubleSlot(bool dynamic);
};
