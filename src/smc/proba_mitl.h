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
// MitlMonitor evaluation points: before every delay (the state at the start of
// the delay, elapsed = the delay), after every transition (elapsed 0), and after
// a delay that ends just where an atom changes (elapsed 0; the state before the
// transition that is due then, which would otherwise go unseen). The
// progression treats the state as unchanged during a delay, so the monitor cuts
// delays
//   - where the next evaluation point sees an atom that reads clocks change its
//     truth value (PredicateDelays::nextChange: at the start of a closed
//     interval, so that a point x == 3 is seen; just past an open start or past
//     the closed end of an interval that holds now), and
//   - at every positive bound of a pending until or release interval, so that
//     no interval opens or closes inside one step.
// Atoms inside quantifier bodies are taken into account once the quantifier
// is expanded (from its first evaluation point on).

#include "pipeline/statistics.h"
#include "smc/checker_frame.h"
#include "model/state/predicate_delays.h"
#include "smc/mitl_alterator.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class FilterConfiguration;

namespace smc {

/** Runs of an MITL check: ceil(ln(2/alpha) / (2 epsilon^2)). RuntimeException when alpha
 * or epsilon lie outside (0, 1) (the count would be zero, negative or not finite). */
uint64_t mitlRunCount(double alpha, double epsilon);

class MitlMonitor
{
public:
    /** formula and initialFormula := formula. */
    MitlMonitor(std::shared_ptr<System> system, MitlPtr formula);

    /** formula := initialFormula, satisfied := false. The recorder stays as attached. */
    void reset();
    /** Cuts the delay (see the file comment), progresses the formula over the state with the
     * cut delay; the run always goes on. Forwards the proposal to the recorder. */
    std::pair<bool, double> beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                        double delay);
    /** Forwards to the recorder; progresses the formula with elapsed time 0 when the delay
     * ended where an atom changes; then the decision. */
    bool afterDelay(const ConcreteState& state, int64_t process, double delay);
    /** Forwards to the recorder. */
    void onTransition(Edge* const* edges, const ConcreteState& state);
    /** Progresses the formula with elapsed time 0; then the decision. */
    bool afterTransition(const ConcreteState& state, Edge* const* edges);
    /** Hands the final state to the recorder and detaches it. */
    void finish(const ConcreteState& state);

    /** The delay cut before progression: the smallest of the delay, the moments at which
     * the next evaluation point sees a clock atom change and the positive interval bounds of
     * the formula. */
    double cutDelay(const ConcreteState& state, const std::vector<double>& rates, double delay);

    std::shared_ptr<AbstractJob> job;        ///< ticked during runs; may be empty
    bool silent = false;                     ///< true: the job is never ticked
    std::shared_ptr<System> system;
    MitlPtr formula;                         ///< what the rest of the current run must satisfy
    MitlPtr initialFormula;                  ///< the query's formula
    Alterator alterator;
    AbstractTraceRecorder* recorder = nullptr;  ///< not owned; attached by the checker per run
    bool satisfied = false;                  ///< the formula became true in the current run
    PredicateDelays delays;                  ///< finds where each atom changes within a delay
    double atomChange = 0;                   ///< the earliest atom change of the latest cutDelay
    bool judgeDelayEnd = false;              ///< the current delay ends where an atom changes

private:
    /** Decided formula: ends the run (satisfied when true); otherwise ticks and goes on. */
    bool decide();
    /** Folds the cut candidates of the formula (outside next operators) into cut; context is
     * over state and sets quantifier variables. */
    void scan(MitlExpr& node, ConcreteState& state, const std::vector<double>& rates, EvaluationContext& context,
              double& cut);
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
