#pragma once
// ProbaMitl: the statistical checker of MITL queries (Pr (p U[2,5] q)).
//
// It makes N = ceil(ln(2/alpha) / (2 epsilon^2)) independent runs from the
// initial state (Chernoff-Hoeffding: the share of satisfying runs lies within
// epsilon of the probability with confidence 1 - alpha) and watches each with an
// MitlMonitor, which progresses the formula at every evaluation point and ends
// the run as soon as the formula is decided. The job receives the run and
// success counts, the Clopper-Pearson interval and a histogram of the times at
// which runs were accepted; the feedback text is "(" N " runs) ". With a trace
// option the witness is a satisfied run (1: the first, 2: the one that ended
// earliest; on equal times the earlier stays), recorded step by step.
//
// MitlMonitor: the run is a sequence of points and stretches (see
// smc/mitl_alterator.h). Points: the state before every delay, the state at the
// end of every delay (also when a transition leaves it at that instant) and the
// state after every transition, each at its time on the global time clock.
// Stretches: the open stretch of each delay, which the monitor first cuts
//   - where an atom changes its truth (PredicateDelays::nextBoundaryOf: the
//     exact start or end of one of its intervals, never a step past it), and
//   - where a window of a pending until or release opens or closes (its ends
//     as fixed once on the run's time axis),
// so that no atom changes and no window opens or closes inside a stretch.
// Atoms inside quantifier bodies are taken into account once the quantifier
// is expanded (from its first point on), and, for a quantifier judged by its
// signal (below), for every instance live at the delay.
//
// Next operators (smc/mitl_alterator.h): X p reads p where the run's next step
// starts. The steps are the run's own, whatever the formula: a step starts in
// the initial state, after every transition and at the end of every delay the
// run makes that no transition follows; the moments at which the monitor cuts
// a delay to read atoms or windows are no steps. A run whose next delay never
// ends stays in its state for ever while time passes; its steps there are one
// time unit each from the moment that delay began, so that an X has a next
// step too. The monitor cuts that delay at them (besides where the formula
// cuts it) for as long as a next operator of the formula may still be
// waiting, and then lets it pass.
// A cut within rounding of the end of the run's delay (sameMoment, as the run
// loop judges delays) is that end: the transition due there is the next step.
//
// Nested operators: an until or release inside an operand of another one is
// met at every moment s the outer one asks about, with its own window
// [s + a, s + b], and its truth at s depends on the run up to s + b. When the
// formula has such nodes (mitlNestedNodes), the monitor records the points and
// stretches above as elements and progresses the formula over an element only
// once the run has gone past it by the nested nodes' horizon; it then computes
// each nested node's truth over the recorded elements as a signal
// (smc/mitl_signals.h), cuts the element's stretch where a nested node's truth
// changes or a window of the formula opens or closes, and hands the values to
// the progression step by step. The run goes on meanwhile, so a formula is
// decided at most that horizon later than the moment it speaks about.
// The recording cuts the run's delays as the formula it has progressed so far
// asks, which lags behind the run (its windows are not yet fixed on the run's
// time axis and the atoms a next operator will yield are not yet seen), so
// progression cuts a recorded stretch again where an atom or a window of the
// progressed formula changes (the state at that moment, clocks moved by the
// stretch's rates). Steps are recorded with the points, as the run makes them.
// Quantifiers are judged the same way (over the instances live at each
// element). A next operator that some moment inside a stretch would ask, and a
// nested operator under or around a next operator there, have no such value:
// the query checks refuse them, and so does the monitor (QueryError).

#include "pipeline/statistics.h"
#include "smc/checker_frame.h"
#include "model/state/predicate_delays.h"
#include "smc/mitl_alterator.h"
#include "smc/mitl_signals.h"

#include <deque>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class FilterConfiguration;

namespace smc {

/** How long past the moment a run's last delay begins a next operator of the formula may
 * still wait for a step, in one-time-unit steps: 0 without a next operator; else one unit
 * for each next operator along a nesting plus the windows' upper bounds along it, plus one. */
double mitlNextReach(const MitlExpr& formula);

/** Runs of an MITL check: ceil(ln(2/alpha) / (2 epsilon^2)). RuntimeException when alpha
 * or epsilon lie outside (0, 1) (the count would be zero, negative or not finite). */
uint64_t mitlRunCount(double alpha, double epsilon);

class MitlMonitor
{
public:
    /** formula and initialFormula := formula. QueryError when some moment inside a stretch of
     * time would ask a node whose value there cannot be computed (mitlUnjudged). */
    MitlMonitor(std::shared_ptr<System> system, MitlPtr formula);

    /** formula := initialFormula, satisfied := false. The recorder stays as attached. */
    void reset();
    /** Progresses the formula at the point of the state; then cuts the delay (see the file
     * comment) and progresses the formula over its stretch; the run always goes on. Forwards
     * the proposal to the recorder. */
    std::pair<bool, double> beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                        double delay);
    /** Forwards to the recorder; progresses the formula at the point at the delay's end;
     * then the decision. */
    bool afterDelay(const ConcreteState& state, int64_t process, double delay);
    /** Forwards to the recorder. */
    void onTransition(Edge* const* edges, const ConcreteState& state);
    /** Progresses the formula at the point of the new state; then the decision. */
    bool afterTransition(const ConcreteState& state, Edge* const* edges);
    /** Hands the final state to the recorder and detaches it. */
    void finish(const ConcreteState& state);

    /** The delay cut before progression: the smallest of the delay, the moments at which a
     * clock atom changes and the ends of the formula's windows still ahead. */
    double cutDelay(const ConcreteState& state, const std::vector<double>& rates, double delay);

    std::shared_ptr<AbstractJob> job;        ///< ticked during runs; may be empty
    bool silent = false;                     ///< true: the job is never ticked
    std::shared_ptr<System> system;
    MitlPtr formula;                         ///< what the rest of the current run must satisfy
    MitlPtr initialFormula;                  ///< the query's formula
    Alterator alterator;
    AbstractTraceRecorder* recorder = nullptr;  ///< not owned; attached by the checker per run
    bool satisfied = false;                  ///< the formula became true in the current run

private:
    /** Records an element of the run (nested operators only); then drain. */
    void record(const ConcreteState& state, double start, double length, const std::vector<double>* rates,
                MitlStep step);
    /** Progresses the formula over the recorded elements whose nested values are known. */
    void drain();
    /** Progresses the formula over the recorded element k, with the signals of the nested nodes. */
    void progressElement(size_t k, const std::vector<MitlSignal>& signals);
    /** The values of the nested nodes at a point of element k (given to the alterator). */
    void giveAtPoint(size_t k, double moment, const std::vector<MitlSignal>& signals);
    /** The values of the nested nodes inside the open piece around the moment of element k. */
    void giveInside(size_t k, double moment, const std::vector<MitlSignal>& signals);
    /** Progresses the formula at a point of element k, as the step it is. */
    void progressPoint(size_t k, const std::vector<MitlSignal>& signals);
    /** The first moment after time and before to at which an atom of the formula changes or
     * one of its windows opens or closes, from the state at time on; to when none does. */
    double formulaCutFrom(ConcreteState& state, const std::vector<double>& rates, double time, double to);

    /** Decided formula: ends the run (satisfied when true); otherwise ticks and goes on. */
    bool decide();
    /** Folds the cut candidates of the formula (outside next operators) into cut; context is
     * over state and sets quantifier variables. */
    void scan(MitlExpr& node, ConcreteState& state, const std::vector<double>& rates, EvaluationContext& context,
              double time, double& cut);
    /** The state's time on the global time clock. */
    double now(const ConcreteState& state) const;
    /** The cut of a delay that never ends (the run stays where it is for ever), given the
     * formula's cut: the run's next unit step when it comes first, while a next operator may
     * still wait for a step (until endlessUntil); step: the cut is that unit step. */
    double cutEndlessDelay(double time, double cut, bool& step);

    std::vector<const MitlExpr*> nested;     ///< mitlNestedNodes of the query's formula
    double nestedHorizon = 0;                ///< the largest mitlHorizonOf among them
    std::deque<MitlRunElement> recorded;     ///< elements not yet progressed over (nested only)
    bool justTransitioned = false;           ///< the last point of the run is the state after a transition
    bool lastCut = false;                    ///< the monitor cut the last delay short (its end is no step)
    double nextReach = 0;                    ///< mitlNextReach of the query's formula
    double endlessStart = 0;                 ///< where the run's endless delay began (NaN: none yet)
    double endlessUntil = 0;                 ///< its unit steps are made up to this time
    double endlessUnit = 1;                  ///< their length (longer where one unit is below rounding)
};

class ProbaMitl : public StatisticalChecker, public AbstractStatisticsProvider
{
public:
    explicit ProbaMitl(FilterConfiguration* registry = nullptr);
    ~ProbaMitl() override;

    /** The children only (the System's counters are left alone). */
    void prepare() override;
    /** Besides the common keys: "verifier:EXPRESSION" the formula (empty when not an MITL
     * formula); the bound clock stays the global time clock; "verifier:STATISTICS" is ignored. */
    void setProperty(const char* key, void* value) override;
    /** The whole check; always answers (and passes downstream) true. */
    bool put(ConcreteState* initial) override;
    /** Id 3: the runs still to make; 0 for any other id. */
    int64_t getStatistic(int32_t id) override;

    MitlPtr formula;          ///< the query's formula
    uint64_t runs = 0;        ///< runs judged in the current check
    uint64_t successes = 0;   ///< runs whose formula became true
    uint64_t plannedRuns = 0; ///< N of the current check
};

/** The registry factory. */
pipeline::Connectable* makeProbaMitl(FilterConfiguration& registry);

} // namespace smc
