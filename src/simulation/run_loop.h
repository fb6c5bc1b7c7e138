#pragma once
// The run loop: how every user of TraceGenerator (the statistical checkers,
// the MITL monitor, strategy learning, the simulator's stochastic step) turns
// the generator's proposals into one random run, and the preparation around
// it. Both are function templates over the observer types, so that the calls
// to the observers are direct (observers have no virtual operations).
//
// Observer contract. A run has a delay observer O and a transition observer
// P (possibly the same object):
//
//   O.beforeDelay(const ConcreteState& s, const std::vector<double>& rates, double d)
//       -> {bool cont, double d2}   (std::pair or any aggregate of two)
//       Time is about to pass by the proposed delay d; the loop lets d2 pass
//       instead. cont false ends the run after this delay.
//   O.afterDelay(const ConcreteState& s, int64_t process, double d2) -> bool
//       d2 has passed; process is the winner of the race, -1 when the delay
//       ends without any process moving, and `imposed_delay_process` after a
//       delay the strategy imposed. false ends the run.
//   P.onTransition(const ConcreteState& s, Edge* const* T)
//       T (null-terminated) is about to be taken in s. The order (T, s) is
//       accepted as well.
//   P.afterTransition(const ConcreteState& s, Edge* const* T) -> bool
//       T has been taken (updates run, invariants checked). false ends the run.
//   P.transitionContext(ConcreteState& s) -> EvaluationContext&   (optional)
//       The context T's updates run through (one that logs the writes, say);
//       without it a plain ConcreteEvalContext over s.
//   O.reset(), P.reset()          before the run (each distinct observer once);
//                                 an observer with a member `reached` also has
//                                 it cleared.
//   O.finish(s), P.finish(s)      after the run ended normally, with the final
//                                 state (each distinct observer once; finish()
//                                 without the state is accepted as well).
//
// Every observer call is followed by a look at the generator's stopRequested
// flag: an interrupted check ends its current run within one step, with the
// answer true. Exceptions of the generator (time-locks, Zeno runs, invalid
// states, model errors) leave the loop at once; the closing steps of the
// preparation (finish, the model's end function) do not run then.

#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/strategy_interface.h"
#include "simulation/controllable_openings.h"
#include "simulation/errors.h"
#include "simulation/tolerances.h"
#include "simulation/trace_generator.h"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>

class Edge;

namespace simulation {

/** The process argument of afterDelay after a delay imposed by the strategy. No race took
 * place, so no process index means anything there; 0 rather than -1 because -1 tells an
 * observer that nobody can move (a step-bounded run then ends), while the strategy's wait is
 * not a stall: the run goes on with the strategy's move. */
inline constexpr int64_t imposed_delay_process = 0;

namespace detail {

template <typename O>
void resetObserver(O& o, ConcreteState& s)
{
    if constexpr (requires { o.reached = false; })
        o.reached = false;
    // An observer that reads the run's start state is told it; others are just reset.
    if constexpr (requires { o.start(s); })
        o.start(s);
    else if constexpr (requires { o.reset(s); })
        o.reset(s);
    else
        o.reset();
}

template <typename O>
void finishObserver(O& o, const ConcreteState& s)
{
    if constexpr (requires { o.finish(s); })
        o.finish(s);
    else
        o.finish();
}

template <typename P>
void announceTransition(P& p, const ConcreteState& s, Edge* const* transition)
{
    if constexpr (requires { p.onTransition(s, transition); })
        p.onTransition(s, transition);
    else
        p.onTransition(transition, s);
}

/** Takes the transition. Its updates run through the context the transition observer
 * supplies when it has `EvaluationContext& transitionContext(ConcreteState&)` (an observer that
 * wants to know what a transition writes), else through a plain context over the state. */
template <typename P>
void fireTransition(TraceGenerator& g, P& p, ConcreteState& s, Edge* const* transition)
{
    if constexpr (requires { { p.transitionContext(s) } -> std::convertible_to<EvaluationContext&>; }) {
        g.fire(s, p.transitionContext(s), transition);
    } else {
        ConcreteEvalContext context(&s);
        g.fire(s, context, transition);
    }
}

template <typename O, typename P>
bool sameObserver(const O& o, const P& p)
{
    return static_cast<const void*>(&o) == static_cast<const void*>(&p);
}

}  // namespace detail

/** The loop of runLoop, without its handling of a strategy that holds the run. */
template <typename O, typename P>
bool runSteps(TraceGenerator& g, ConcreteState& s, O& o, P& p)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const double discretization = g.params->discretization;
    g.computeRates(s, g.rates);
    bool waitedOut = false;  // the strategy's wait has just run out: it now moves
    // Whether the strategy holds the run at the moment it has come to: at a decision at this
    // moment, or at the last decision before time passed into it, it let an enabled edge of the
    // controller's pass (it waited, or waited to where the edge closed). Its own moves at this
    // moment do not undo that: a time-lock that follows them is still the one it chose.
    bool momentHeld = false;
    bool lastDeclined = false;  // the last decision let an enabled edge of the controller's pass
    // The run goes once round a cycle of the strategy's moves that change nothing, at one moment,
    // and ends where it comes back (see the transition phase).
    bool roundUnderway = false;
    g.controllerHeld = false;
    g.forgetMomentStates();
    // Under a strategy the clocks a check put forward onto a bound take the others along (see
    // keepClocksTogether): measured from the clocks as each delay and transition made them.
    g.markClocks(s);
    for (;;) {
        g.keepClocksTogether(s);
        // Strategy phase: the strategy waits (takes no part in the race until its wait runs
        // out) or names its move. While it waits the environment and time go on as the model
        // lets them: the wait is a decision point of the race, not a delay of its own (a delay
        // outside the race would pass the moves the environment drew and leave their samples
        // behind the clock).
        bool timePassed = false;
        double imposed = 0;
        if (g.strategy && g.strategy->goalReached(s)) {
            // A strategy that must reach its goal has kept its promise: from here on the run
            // goes on as the model lets it, the controller's edges racing as the environment's
            // (its rules say nothing of what follows the goal). The samples were drawn without
            // the controller's edges and are drawn again.
            g.strategy = nullptr;
            g.strategyMove = StrategyMove{};
            g.dropSamples();
        }
        if (g.strategy) {
            imposed = waitedOut ? 0.0 : g.strategy->chooseDelay(s);
            waitedOut = false;
            // A wait of a rounding (to a window end that the clocks' rounding puts a hair after
            // now) is no wait: the moment is now, and the strategy decides here.
            if (imposed > 0 && sameMoment(imposed, 0.0, momentScale(s.clockValues(), s.getValueCount())))
                imposed = 0;
            if (imposed > 0) {
                g.strategyMove = StrategyMove{};
            } else {
                imposed = 0;
                g.strategyMove = g.strategyChoice(s, 0);
                if (g.strategyMove.edge == nullptr)
                    g.strategyMove = g.strategyChoice(s, infinity);
            }
            // A strategy that let an enabled move of the controller's pass holds the run at this
            // moment: it waited (to the end of its zones, say, where an invariant ends and the only
            // move out has closed), or it chose another move, after which the one it passed by is
            // closed (a reset that moves the clock off the point guard of another process's
            // move). A time-lock that follows, or a loop that changes nothing, is the strategy's
            // choice, not the model's.
            lastDeclined = g.controllerCanMove(s, g.strategyMove.edge);
            momentHeld = momentHeld || lastDeclined;
            g.controllerHeld = momentHeld;
            // At a moment the strategy holds (it let a move of the controller's pass, or its zones
            // end here), a run that keeps coming back to the states it was in at this moment goes
            // round cycles that change nothing, whatever their moves write on the way (n = 1, then
            // n = 2 again): the strategy keeps time from passing and the run would go round for
            // ever. That is the time-lock the strategy causes: the run ends there, judged as it
            // stands (see TraceGenerator::heldMomentRevisited for when it has come back enough).
            // Game strategies only: a learned strategy is asked again after each move it makes.
            // A round of moves that change nothing (below) ends where it comes back.
            if (!g.strategy->decidesOnEnabledEdges() &&
                (roundUnderway || momentHeld ||
                 sameMoment(g.strategy->timeInZones(s), 0.0, momentScale(s.clockValues(), s.getValueCount()))) &&
                g.heldMomentRevisited(s, roundUnderway ? 1 : TraceGenerator::moment_return_limit))
                return true;
        } else {
            g.strategyMove = StrategyMove{};
            g.controllerHeld = false;
        }

        // A strategy that keeps its plays inside zones (a safety strategy) lets time pass only
        // while the run stays inside them: without a wait or a move of the strategy's, time
        // passes up to the end of its zones at most, where the strategy is asked again. Where
        // time cannot pass inside them and the strategy makes no move (its wait came to their end
        // and none of its moves lies before it, as where only a loop that keeps a play short of
        // the end in ever shorter waits would), only a move of the environment due now goes on;
        // otherwise the run ends there, the time-lock the strategy causes, judged as it stands.
        const double inZones =
            g.strategy && imposed == 0 && g.strategyMove.edge == nullptr ? g.strategy->timeInZones(s) : infinity;
        const bool held =
            inZones <= 0 || sameMoment(inZones, 0.0, momentScale(s.clockValues(), s.getValueCount()));
        // A strategy that chooses only among the edges enabled now is asked again as soon as a
        // controllable edge opens: waiting must not keep it from an edge it never saw enabled.
        double untilDecision =
            imposed > 0 ? imposed : g.strategy ? std::min(g.decisionHorizon(s), held ? 0.0 : inZones) : infinity;
        bool decisionDue = false;
        bool goalDue = false;  // the delay stopped where the strategy's goal begins to hold

        // Delay phase: time passes until a transition is due.
        double passed = 0;
        for (;;) {
            g.keepClocksTogether(s);
            const TraceGenerator::Step next = g.nextDelay(s);
            if (next.delay < 0)
                return false;
            if (held && (next.timeOnly || !sameMoment(next.delay, 0.0, momentScale(s.clockValues(), s.getValueCount())))) {
                // Nothing is due now and the strategy's zones end here. Where the invariants
                // would let time pass on, or the strategy let a move of the controller's pass to
                // come here, the strategy holds the run: it ends, judged as it stands. Where the
                // invariants end here too and the strategy passed nothing by, the strategy walked
                // into the model's own time-lock.
                const double scale = momentScale(s.clockValues(), s.getValueCount());
                if (g.controllerHeld || (next.invariantEnd > 0 && !sameMoment(next.invariantEnd, 0.0, scale)))
                    return true;
                throw TimeLockError(*g.system, s, -1);
            }
            // Where this delay ends under a strategy: the least of the invariants' end (read by
            // the step while it drew the race's delays; time stops there), the moment a strategy
            // that decides on the edges enabled now must decide again (a controllable guard
            // opens), and the strategy's own moments (its wait runs out, or its goal begins to
            // hold: there the run lets go of it, and the controller's edges race from then on).
            // Without a strategy nothing here ends a delay.
            const double untilGoal = g.strategy ? g.strategy->goalDelay(s, g.rates) : infinity;
            const double untilCut = std::min(untilDecision, untilGoal);
            const double scale = g.strategy ? momentScale(s.clockValues(), s.getValueCount()) : 1.0;
            // A goal that begins to hold where the strategy's wait ends (a wait to the end of its
            // zones, where its goal lies), or within rounding of it, is met there: the run lets go
            // of the strategy rather than ask it again.
            const bool goalCut =
                std::isfinite(untilGoal) && (untilGoal <= untilDecision || sameMoment(untilGoal, untilDecision, scale));
            // The race's delay comes from samples counted down step after step, and the
            // strategy's moments from its answers counted down: one moment reached by different
            // roundings. A strategy's moment within rounding of the race's delay is that moment:
            // the race's move due there is made there (the strategy is asked again after it),
            // except that a goal met at that moment frees the run first, equal to the race's
            // delay or within rounding of it on either side. Otherwise the strategy decides again
            // before the race's move when its moment comes first (the kept samples of the race
            // count down and go on after the decision).
            const bool tie = sameMoment(untilCut, next.delay, scale);
            const bool cut = goalCut ? untilCut < next.delay || tie : untilCut < next.delay && !tie;
            const double proposed = cut ? untilCut : next.delay;
            // A delay that names the moment the invariants end (time stops; read from the
            // clocks) lands on it exactly, never a rounding past it, where time does not exist,
            // and never a rounding short of it, where the move due there is not due yet.
            const double d = landOn(proposed, next.invariantEnd, scale);
            // Kept samples and the strategy's pending move that end within rounding of the
            // moment the delay came to (where time stops, or where the race met the strategy's
            // moment) end at it.
            const bool landed = tie || d == next.invariantEnd;
            const auto [cont, d2] = o.beforeDelay(s, static_cast<const std::vector<double>&>(g.rates), d);
            passed = d2;
            if (g.stopRequested)
                return true;
            if (d2 != 0) {
                g.delay(s, d2);
                g.markClocks(s);
                timePassed = true;
                // A new moment: it is held if the decision the run waited from was.
                if (!sameMoment(d2, 0.0, scale)) {
                    momentHeld = lastDeclined;
                    g.controllerHeld = momentHeld;
                    g.forgetMomentStates();
                    roundUnderway = false;
                }
            }
            if (landed)
                g.clampRoundedDelays(scale);
            // Zeno guard: steps are counted until more than one discretization step passed.
            g.zenoTime += d2;
            if (g.zenoTime > discretization) {
                g.zenoTime = 0;
                g.zenoCount = 0;
            } else {
                ++g.zenoCount;
            }
            // Nobody moves at a decision point, yet the run goes on: it is not a stall.
            const int64_t mover = cut && g.winner < 0 ? imposed_delay_process : g.winner;
            const bool ok = o.afterDelay(s, mover, d2);
            if (g.stopRequested || !cont || !ok || std::isinf(d2))
                return true;
            if (std::isfinite(g.maxDelay))
                g.maxDelay -= d2;
            untilDecision -= d2;
            if (cut && d2 == d) {
                decisionDue = true;
                goalDue = goalCut;
                break;
            }
            if ((!next.timeOnly && d2 == d) || d == 0)
                break;
            // Under a strategy the controllable edges take no part in the race: time that ran
            // up to an invariant's bound may have opened one, and only the strategy, asked again
            // in the transition phase, can take it (racing on would find nobody to move).
            if (g.strategy && next.timeOnly && d2 == d && g.maxDelay == 0)
                break;
            if (g.zenoCount >= zeno_step_limit)
                throw ZenoError(s, static_cast<int32_t>(zeno_step_limit), g.zenoTime);
        }

        // Transition phase.
        if (g.zenoCount >= zeno_step_limit)
            throw ZenoError(s, static_cast<int32_t>(zeno_step_limit), g.zenoTime);
        if (decisionDue) {
            // Back to the strategy: it now sees the opened edge, or its wait is over, or the
            // goal holds and the strategy phase lets go of it.
            waitedOut = imposed > 0 && !goalDue;
            continue;
        }
        if (g.strategy && g.maxDelay == 0 && timePassed) {
            // A decision at the moment time came to, as in the strategy phase.
            g.strategyMove = g.strategyChoice(s, infinity);
            g.winner = g.selectProcess(s, false);
            lastDeclined = g.controllerCanMove(s, g.strategyMove.edge);
            momentHeld = momentHeld || lastDeclined;
            g.controllerHeld = momentHeld;
        }
        Edge* const edge = g.chooseEdge(s);
        g.keepClocksTogether(s);
        if (edge == nullptr) {
            if (passed == infinity)
                return true;
            throw TimeLockError(*g.system, s, -1);
        }
        // A loop of the strategy's that changes nothing, where nothing else can happen, is the
        // time-lock the strategy causes: the run ends there, judged as it stands.
        // So is an environment loop due at a moment the strategy holds, where all that can happen
        // changes nothing.
        const bool loopsHere = edge == g.strategyMove.edge ||
                               (g.strategy && g.controllerHeld && simulation::environmentMove(*g.system, s, *edge) &&
                                edge->source == edge->target);
        if (loopsHere && sameMoment(passed, 0.0, momentScale(s.clockValues(), s.getValueCount())) &&
            g.strategyLoopsInPlace(s, *edge)) {
            // A loop ends the run at once. A cycle through other locations (L0 -> L1 -> L0) is
            // made once round first, and the run ends where it comes back: its plays go round
            // those locations for ever, and a run that stopped before the cycle's first move
            // would leave out what holds in the others (a goal there, the values they show).
            if (edge->source == edge->target)
                return true;
            if (!roundUnderway) {
                roundUnderway = true;
                g.forgetMomentStates();
                g.heldMomentRevisited(s, 1);  // where the round begins
            }
        }
        if (g.strategy && edge == g.strategyMove.edge)
            g.strategy->moveTaken(s, *edge);
        // The strategy makes its own move; every other is the environment's (a handshake then
        // meets the receivers of that side alone).
        const MoveSide side = !g.strategy                     ? MoveSide::any
                              : edge == g.strategyMove.edge   ? MoveSide::controller
                                                              : MoveSide::environment;
        Edge* const* transition = g.collectTransition(s, edge, side);
        g.keepClocksTogether(s);
        detail::announceTransition(p, s, transition);
        detail::fireTransition(g, p, s, transition);
        g.markClocks(s);
        if (g.stopRequested)
            return true;
        if (!p.afterTransition(s, transition))
            return true;
        if (g.stopRequested)
            return true;
    }
}

/** Runs the loop on the state until an observer or the model ends the run: true when the
 * run ends normally (also when it is interrupted), false when the generator proposes a
 * negative delay. Under a strategy, a run that comes where time cannot pass and nobody moves
 * while the model would let the controller move (the strategy offers none of its edges
 * there), or after the strategy let the controller's enabled edges pass by (a safety
 * strategy that waits to the end of an invariant rather than take its only move out, into
 * the states it avoids), ends there normally: the strategy holds the run, not the model. A
 * time-lock of the model itself stays a TimeLockError. A strategy that reports its goal met in the run's
 * state lets go of the run from there (see the strategy phase). */
template <typename O, typename P>
bool runLoop(TraceGenerator& g, ConcreteState& s, O& o, P& p)
{
    // The loop lets go of a strategy whose goal the run met; the generator has it back for
    // the next run.
    struct KeepStrategy
    {
        TraceGenerator& g;
        std::shared_ptr<StrategyInterface> strategy = g.strategy;
        ~KeepStrategy() { g.strategy = std::move(strategy); }
    } keep{g};
    try {
        return runSteps(g, s, o, p);
    } catch (const TimeLockError&) {
        // The strategy holds the run where the controller could move now, or could when the
        // strategy last decided and it took none of its edges: without the strategy the
        // controller's edges would have raced, and the run would not have come here.
        if (g.strategy && (g.controllerCanMove(s) || g.controllerHeld))
            return true;
        throw;
    }
}

/** One whole run from s0: the generator's per-run fields are reset, its run state becomes a
 * copy of s0 (resized to the System, dynamic processes inactive), the strategy and the
 * model's begin function are told, the observers are reset, the loop runs, and after a
 * normal end the observers finish and the model's end function runs. Answers the loop's
 * result. */
template <typename O, typename P>
bool generateRun(TraceGenerator& g, const ConcreteState& s0, O& o, P& p)
{
    g.resetRun();
    ConcreteState& s = g.resetRunState(s0);
    if (g.strategy)
        g.strategy->resetRun();
    ConcreteEvalContext context(&s);
    g.system->onBegin(context);
    detail::resetObserver(o, s);
    if (!detail::sameObserver(o, p))
        detail::resetObserver(p, s);
    const bool result = runLoop(g, s, o, p);
    detail::finishObserver(o, s);
    if (!detail::sameObserver(o, p))
        detail::finishObserver(p, s);
    g.system->onEnd(context);
    return result;
}

/** generateRun with one observer for delays and transitions. */
template <typename O>
bool generateRun(TraceGenerator& g, const ConcreteState& s0, O& o)
{
    return generateRun(g, s0, o, o);
}

}  // namespace simulation
