#pragma once
// StrategyInterface: the root of every strategy (game strategies, learned and
// imported strategies). The symbolic stages consult a strategy handed to them
// under "verifier:STRATEGY" through the first three operations; the concrete
// simulators (random runs, the concrete simulator's windows and steps) through
// the others, whose defaults describe a strategy that never acts: it imposes
// no delay, proposes no move and allows nothing in concrete states.
//
// A play that meets the goal of a strategy that must reach it is free of the
// strategy from then on: the controller's and the environment's edges and
// time go on as the model lets them (goalReached for the concrete runs,
// goalZone for the symbolic searches). A symbolic search keeps such plays in
// states of their own, marked with freeTag in SymbolicState::tag: a free state
// is a different state from a bound one with the same discrete part and zone
// (it allows more plays), and the stages consult the strategy only for bound
// states (rulingStrategy).

#include "model/state/transition.h"

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class ConcreteState;
class ExtrapolationInfo;
class Edge;
class SymbolicState;

class StrategyInterface : public std::enable_shared_from_this<StrategyInterface>
{
public:
    /** SymbolicState::tag of a state of a symbolic search under a strategy whose play met the
     * strategy's goal (0: still bound). */
    static constexpr int32_t freeTag = 1;

    /** A window of delays in which the strategy allows a transition. `first` is how far the
     * next query may move on; `valid` false: no further window. */
    struct Window
    {
        double first = 0;
        double lower = 0;
        double upper = 0;
        bool valid = false;
    };

    virtual ~StrategyInterface() = default;
    /** Lets time pass in the state's zone only as far as the strategy allows. */
    virtual void delay(SymbolicState& state) = 0;
    /** Cuts the successor of a controllable transition down to the zone in which the strategy
     * takes it; false when nothing remains. */
    virtual bool restrictSuccessor(SymbolicState& state, Transition transition) = 0;
    /** The delays [lower, upper] in which the strategy takes the edge (null: waits) in the
     * concrete state; false when it never does. */
    virtual bool delayBounds(ConcreteState& /*state*/, Edge* /*edge*/, double& /*lower*/, double& /*upper*/)
    {
        return false;
    }
    /** The controllable edge and delay the strategy picks within the maximal delay; a null
     * edge for none. */
    virtual std::pair<Edge*, double> nextMove(ConcreteState& /*state*/, double /*maxDelay*/)
    {
        return {nullptr, 0.0};
    }
    /** A run takes the strategy's move: the edge (for a branch point, the branch drawn), in the
     * state it is taken from, before its updates. Told of every move the strategy named that the
     * run makes, so that a strategy can see where its own moves lead at one moment (nextMove
     * only proposes: a move proposed may lose the race or be asked for again). Nothing by
     * default. */
    virtual void moveTaken(const ConcreteState& /*state*/, const Edge& /*edge*/) {}
    /** The strategy chooses only among the edges enabled now (its moves are taken at once):
     * a random run asks it again whenever a controllable edge opens while time passes. */
    virtual bool decidesOnEnabledEdges() const { return false; }
    /** A delay the strategy imposes before anything else; 0 counts as none. */
    virtual double chooseDelay(ConcreteState& /*state*/) { return 0.0; }
    /** How long time may pass from the state while a run stays inside the zones the strategy
     * keeps its plays in (a won safety strategy: the end of its wait; 0 where time cannot pass
     * inside them); +infinity for a strategy that keeps no zones (the default). */
    virtual double timeInZones(ConcreteState& /*state*/) { return std::numeric_limits<double>::infinity(); }
    /** Called before every run. */
    virtual void resetRun() {}
    /** Seeds the strategy's own random choices (ties, draws of delays). A seeded check does so
     * before it runs, so that runs under the strategy repeat whatever ran before. */
    virtual void reseedRandom(uint32_t /*seed*/) {}
    /** The state meets the goal of a strategy that must meet it again and again (a Büchi
     * strategy, which is never let go of); false for every other strategy. */
    virtual bool repeatsGoal(ConcreteState& /*state*/) { return false; }
    /** The strategy's goal holds in the state. */
    virtual bool goalReached(ConcreteState& /*state*/) { return false; }
    /** The least positive delay after which the goal of goalReached begins to hold while time
     * passes in the state, every clock at its rate (one per clock index); +infinity when it
     * does not begin to hold on the way (no goal, or it holds now). A random run stops its
     * delay there, so that it lets go of the strategy at the moment the goal is met. */
    virtual double goalDelay(ConcreteState& /*state*/, const std::vector<double>& /*rates*/)
    {
        return std::numeric_limits<double>::infinity();
    }
    /** Adds to info the clock constraints the strategy's answers to delay and
     * restrictSuccessor compare with: a search under the strategy widens its zones by these
     * bounds too, so that a widened zone holds no valuation the strategy tells apart from
     * those the search reached. None by default. */
    virtual void addClockBounds(ExtrapolationInfo& /*info*/) const {}
    /** Narrows the state's zone to the valuations where the goal that frees plays holds
     * (see goalReached); false when none is left or the strategy frees no play. */
    virtual bool goalZone(SymbolicState& /*state*/) { return false; }
    /** Whether a play under the strategy may wait for ever where its delay lets time pass
     * without bound (a play that must reach a goal waits only on its way there). */
    virtual bool mayWaitForEver() const { return false; }
    /** Narrows the state's zone to the valuations from which the strategy lets time pass rather
     * than move at once: a zone open upwards holds plays that wait for ever only there. The
     * whole zone by default. */
    virtual void keepWaiting(SymbolicState& /*state*/) {}
    /** Whether symbolic model checking can use the strategy (stages refuse it otherwise). */
    virtual bool isZoneStable() const = 0;
    /** The strategy's text form. */
    virtual void print(std::ostream& /*out*/) const {}
    /** The window of delays in which the strategy allows the transition in the state. */
    virtual Window transitionWindow(ConcreteState& /*state*/, Transition /*transition*/) { return {}; }
};
