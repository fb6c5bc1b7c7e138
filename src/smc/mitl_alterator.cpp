#include "smc/mitl_alterator.h"

#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "smc/mitl_judging_beat.h"
#include "smc/predicate_context.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

MitlPtr mitlAnd(MitlPtr left, MitlPtr right)
{
    if (left->isFalse() || right->isFalse())
        return mitlFalse();
    if (left->isTrue())
        return right->isTrue() ? mitlTrue() : right;
    if (right->isTrue())
        return left;
    return std::make_shared<MitlConj>(std::move(left), std::move(right));
}

MitlPtr mitlOr(MitlPtr left, MitlPtr right)
{
    if (left->isTrue() || right->isTrue())
        return mitlTrue();
    if (left->isFalse())
        return right->isFalse() ? mitlFalse() : right;
    if (right->isFalse())
        return left;
    return std::make_shared<MitlDisj>(std::move(left), std::move(right));
}

double mitlTimeTolerance(double t)
{
    if (!std::isfinite(t))
        return 0.0;
    return ConcreteState::tolerance * std::max(1.0, std::fabs(t));
}

MitlPtr Alterator::run(const MitlPtr& formula)
{
    return progress(*formula);
}

MitlPtr Alterator::alter(const MitlPtr& formula, ConcreteState& at, double time)
{
    // Windows made in this step print as seen from the step's end.
    printAt = time > 0 ? time : 0.0;
    MitlPtr f = atPoint(formula, at, 0.0, MitlStep::start);
    if (time > 0 && !f->isTrue() && !f->isFalse()) {
        state = &at;
        now = 0.0;
        elapsed = time;
        stretch = true;
        takesNext = false;
        rates = nullptr;
        f = run(f);
    }
    printAt = std::numeric_limits<double>::quiet_NaN();
    return f;
}

MitlPtr Alterator::atPoint(const MitlPtr& formula, ConcreteState& at, double time, MitlStep kind)
{
    state = &at;
    now = time;
    elapsed = 0.0;
    stretch = false;
    step = kind;
    takesNext = true;
    rates = nullptr;
    return run(formula);
}

MitlPtr Alterator::overStretch(const MitlPtr& formula, ConcreteState& at, const std::vector<double>& clockRates,
                               double time, double length)
{
    state = &at;
    now = time;
    elapsed = length;
    stretch = true;
    takesNext = false;
    step = MitlStep::same;
    rates = &clockRates;
    return run(formula);
}

bool Alterator::takeGiven(const MitlExpr& node)
{
    for (const auto& [known, value] : given) {
        if (known == &node) {
            result = value ? mitlTrue() : mitlFalse();
            return true;
        }
    }
    return false;
}

MitlPtr Alterator::progress(MitlExpr& formula)
{
    smc::MitlJudgingBeat::step();
    formula.accept(*this);
    return std::move(result);
}

void Alterator::visitAtom(MitlAtom& node)
{
    bool holds;
    if (rates != nullptr) {
        // No atom changes inside the stretch (the monitor cuts delays where one does): its
        // value there is its value at any inner moment, here the middle.
        const double inner = std::isfinite(elapsed) ? elapsed / 2 : 1.0;
        holds = PredicateDelays::holdsAt(delays.delays(*node.expression, *state, *rates, elapsed), inner);
    } else {
        smc::PredicateEvalContext context(state);
        holds = node.expression->evaluate(context) != 0;
    }
    result = holds ? mitlTrue() : mitlFalse();
}

void Alterator::visitTrue(MitlTrue&) { result = mitlTrue(); }

void Alterator::visitFalse(MitlFalse&) { result = mitlFalse(); }

namespace {

/** The node's yielded form: its operand waits for the next step. */
const std::shared_ptr<MitlNext>& yieldedFormOf(MitlNext& node)
{
    if (!node.yieldedForm) {
        auto made = std::make_shared<MitlNext>(node.operand);
        made->yielded = true;
        made->position = node.position;
        node.yieldedForm = std::move(made);
    }
    return node.yieldedForm;
}

/** The node's held form: met at the end of a delay. */
const std::shared_ptr<MitlNext>& heldFormOf(MitlNext& node)
{
    if (!node.heldForm) {
        auto made = std::make_shared<MitlNext>(node.operand);
        made->held = true;
        made->position = node.position;
        made->yieldedForm = yieldedFormOf(node);
        node.heldForm = std::move(made);
    }
    return node.heldForm;
}

} // namespace

void Alterator::visitNext(MitlNext& node)
{
    if (!takesNext) {
        // A moment inside a stretch has no next step of its own (the query checks refuse such
        // formulas); the node stays.
        result = std::static_pointer_cast<MitlExpr>(node.shared_from_this());
        return;
    }
    const bool stepStarts = step == MitlStep::start || step == MitlStep::afterTransition;
    if (node.yielded) {
        // Met at an earlier point: the operand is read where the next step starts.
        if (stepStarts)
            node.operand->accept(*this);
        else
            result = std::static_pointer_cast<MitlExpr>(node.shared_from_this());
        return;
    }
    if (step == MitlStep::afterTransition && node.held) {
        // Met at the end of the delay before this transition: this state is its next step.
        node.operand->accept(*this);
        return;
    }
    if (step == MitlStep::delayEnd) {
        // Whether the next step starts here (no transition follows) or after the transition
        // taken at this moment is known at the next point.
        result = node.held ? std::static_pointer_cast<MitlExpr>(node.shared_from_this())
                           : std::static_pointer_cast<MitlExpr>(heldFormOf(node));
        return;
    }
    // Met at this point (a held node at a step start no transition made: met there): the
    // operand waits for the next step.
    result = yieldedFormOf(node);
}

void Alterator::visitConj(MitlConj& node)
{
    MitlPtr l = progress(*node.left);
    if (l->isFalse()) {
        result = std::move(l);
        return;
    }
    MitlPtr r = progress(*node.right);
    result = mitlAnd(std::move(l), std::move(r));
}

void Alterator::visitDisj(MitlDisj& node)
{
    MitlPtr l = progress(*node.left);
    if (l->isTrue()) {
        result = std::move(l);
        return;
    }
    MitlPtr r = progress(*node.right);
    result = mitlOr(std::move(l), std::move(r));
}

template <typename Node>
MitlPtr Alterator::anchor(Node& node, double start, double end)
{
    if (node.anchored)
        return std::static_pointer_cast<MitlExpr>(node.shared_from_this());
    // The window as seen from the next point, for printing only.
    const double next = std::isnan(printAt) ? now + elapsed : printAt;
    auto made = std::make_shared<Node>(node.left, node.right, std::max(start - next, 0.0), end - next);
    made->anchored = true;
    made->start = start;
    made->end = end;
    made->position = node.position;
    return made;
}

template <typename Node>
MitlPtr Alterator::atThisMoment(MitlPtr left, MitlPtr right, double start)
{
    auto made = std::make_shared<Node>(std::move(left), std::move(right), 0.0, 0.0);
    made->anchored = true;
    made->start = start;
    made->end = now;
    return made;
}

namespace {

/** The window of an interval node on the run's time axis, as met at time now. */
std::pair<double, double> windowOf(const MitlInterval& node, double now)
{
    if (node.anchored)
        return {node.start, node.end};
    return {now + node.lower, now + node.upper};
}

/** The process slot holds a live instance of the template. */
bool lives(const ConcreteState& state, uint32_t slot, int32_t templateId)
{
    if (slot >= state.locations.size() || state.locations[slot] == nullptr)
        return false;
    return state.getSystem()->processAt(state.locations[slot]->processIndex)->templateId == templateId;
}

} // namespace

MitlPtr mitlAtRunEnd(const MitlExpr& formula)
{
    if (formula.isTrue() || formula.isFalse())
        return formula.isTrue() ? mitlTrue() : mitlFalse();
    if (const auto* conj = dynamic_cast<const MitlConj*>(&formula))
        return mitlAnd(mitlAtRunEnd(*conj->left), mitlAtRunEnd(*conj->right));
    if (const auto* disj = dynamic_cast<const MitlDisj*>(&formula))
        return mitlOr(mitlAtRunEnd(*disj->left), mitlAtRunEnd(*disj->right));
    if (dynamic_cast<const MitlRelease*>(&formula) != nullptr)
        return mitlTrue();
    if (const auto* quantifier = dynamic_cast<const MitlQuantifier*>(&formula)) {
        const bool exists = dynamic_cast<const MitlExists*>(&formula) != nullptr;
        MitlPtr result = exists ? mitlFalse() : mitlTrue();
        for (const MitlPtr& instance : quantifier->instances)
            result = exists ? mitlOr(result, mitlAtRunEnd(*instance)) : mitlAnd(result, mitlAtRunEnd(*instance));
        return result;
    }
    // An until whose right side never came (an eventually not met), and a next operator,
    // held or yielded, whatever its operand: the run has no next step to read it in.
    return mitlFalse();
}

void Alterator::visitUntil(MitlUntil& node)
{
    if (takeGiven(node))
        return;
    const auto [start, end] = windowOf(node, now);
    if (std::isnan(start) || std::isnan(end) || std::isnan(now)) {
        result = mitlFalse();
        return;
    }
    if (!stretch) {
        if (mitlBefore(end, now)) {
            result = mitlFalse();  // the window has closed
            return;
        }
        const bool open = !mitlBefore(now, start);
        if (open) {
            MitlPtr r = progress(*node.right);
            if (r->isTrue()) {
                result = std::move(r);
                return;
            }
            MitlPtr l = progress(*node.left);
            if (l->isFalse()) {
                // The left side fails at this moment: only a state later at the same moment
                // can still meet the right side (at t itself the left side is not asked).
                result = mitlOr(std::move(r), atThisMoment<MitlUntil>(mitlTrue(), node.right, start));
            } else {
                result = mitlOr(std::move(r), mitlAnd(std::move(l), anchor(node, start, end)));
            }
        } else {
            MitlPtr l = progress(*node.left);
            result = l->isFalse() ? std::move(l) : mitlAnd(std::move(l), anchor(node, start, end));
        }
        return;
    }
    const double next = now + elapsed;
    MitlPtr l = progress(*node.left);
    if (l->isFalse()) {
        result = std::move(l);
        return;
    }
    const bool meets = mitlBefore(start, next) && mitlBefore(now, end);
    MitlPtr later = mitlBefore(end, next) ? mitlFalse() : anchor(node, start, end);
    MitlPtr r = meets ? progress(*node.right) : mitlFalse();
    result = mitlAnd(std::move(l), mitlOr(std::move(r), std::move(later)));
}

void Alterator::visitRelease(MitlRelease& node)
{
    if (takeGiven(node))
        return;
    const auto [start, end] = windowOf(node, now);
    if (std::isnan(start) || std::isnan(end) || std::isnan(now)) {
        result = mitlTrue();
        return;
    }
    if (!stretch) {
        if (mitlBefore(end, now)) {
            result = mitlTrue();  // the window has closed
            return;
        }
        const bool open = !mitlBefore(now, start);
        if (open) {
            MitlPtr r = progress(*node.right);
            if (r->isFalse()) {
                result = std::move(r);
                return;
            }
            MitlPtr l = progress(*node.left);
            if (l->isTrue()) {
                // Released from the next moment on; the states still to come at this moment
                // must hold the right side (the dual of the until's rule).
                result = mitlAnd(std::move(r), atThisMoment<MitlRelease>(mitlFalse(), node.right, start));
            } else {
                result = mitlAnd(std::move(r), mitlOr(std::move(l), anchor(node, start, end)));
            }
        } else {
            MitlPtr l = progress(*node.left);
            result = l->isTrue() ? std::move(l) : mitlOr(std::move(l), anchor(node, start, end));
        }
        return;
    }
    const double next = now + elapsed;
    MitlPtr l = progress(*node.left);
    if (l->isTrue()) {
        result = std::move(l);
        return;
    }
    const bool meets = mitlBefore(start, next) && mitlBefore(now, end);
    MitlPtr later = mitlBefore(end, next) ? mitlTrue() : anchor(node, start, end);
    MitlPtr r = meets ? progress(*node.right) : mitlTrue();
    result = mitlOr(std::move(l), mitlAnd(std::move(r), std::move(later)));
}

void Alterator::visitExists(MitlExists& node)
{
    if (!takeGiven(node))
        visitQuantifier(node, true);
}

void Alterator::visitForall(MitlForall& node)
{
    if (!takeGiven(node))
        visitQuantifier(node, false);
}

void Alterator::visitQuantifier(MitlQuantifier& node, bool exists)
{
    // exists: a true instance decides the node, false instances drop out; forall: the dual.
    auto decides = [exists](const MitlExpr& f) { return exists ? f.isTrue() : f.isFalse(); };
    auto dropsOut = [exists](const MitlExpr& f) { return exists ? f.isFalse() : f.isTrue(); };
    ConcreteEvalContext context(state);
    if (!node.expanded) {
        std::shared_ptr<MitlQuantifier> expanded;
        if (exists)
            expanded = std::make_shared<MitlExists>(node.variable, node.body, node.templateId);
        else
            expanded = std::make_shared<MitlForall>(node.variable, node.body, node.templateId);
        expanded->expanded = true;
        const System& system = *state->getSystem();
        const size_t first = system.processes.size();
        bool any = false;
        for (size_t i = first; i < state->locations.size(); ++i) {
            const Location* location = state->locations[i];
            if (location == nullptr || system.processAt(location->processIndex)->templateId != node.templateId)
                continue;
            any = true;
            node.variable->setValue(context, static_cast<int32_t>(i));
            MitlPtr p = progress(*node.body);
            if (decides(*p)) {
                result = std::move(p);
                return;
            }
            if (!dropsOut(*p))
                expanded->addInstance(static_cast<uint32_t>(i), std::move(p));
        }
        if (!any)
            result = exists ? mitlFalse() : mitlTrue();
        else
            result = std::move(expanded);
        return;
    }
    // An expanded node is updated in place: its instances are replaced, decided ones removed.
    MitlPtr self = std::static_pointer_cast<MitlExpr>(node.shared_from_this());
    size_t kept = 0;
    for (size_t k = 0; k < node.instances.size(); ++k) {
        node.variable->setValue(context, static_cast<int32_t>(node.values[k]));
        // An instance that has exited has ended its run: what its formula still waits for
        // is judged as at the end of a run (an X there has no next step).
        MitlPtr p = stretch || lives(*state, node.values[k], node.templateId) ? progress(*node.instances[k])
                                                                           : mitlAtRunEnd(*node.instances[k]);
        if (decides(*p)) {
            // Entries before k are already compacted; the rest stay as they were.
            for (size_t j = k; j < node.instances.size(); ++j, ++kept) {
                node.instances[kept] = std::move(node.instances[j]);
                node.values[kept] = node.values[j];
            }
            node.instances.resize(kept);
            node.values.resize(kept);
            result = std::move(p);
            return;
        }
        if (!dropsOut(*p)) {
            node.instances[kept] = std::move(p);
            node.values[kept] = node.values[k];
            ++kept;
        }
    }
    node.instances.resize(kept);
    node.values.resize(kept);
    result = std::move(self);
}
