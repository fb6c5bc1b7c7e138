#include "smc/mitl_alterator.h"

#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"

#include <cassert>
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

MitlPtr Alterator::alter(const MitlPtr& formula, ConcreteState& at, double time)
{
    state = &at;
    elapsed = time;
    formula->accept(*this);
    return result;
}

MitlPtr Alterator::progress(MitlExpr& formula)
{
    formula.accept(*this);
    return std::move(result);
}

void Alterator::visitAtom(MitlAtom& node)
{
    ConcreteEvalContext context(state);
    result = node.expression->evaluate(context) != 0 ? mitlTrue() : mitlFalse();
}

void Alterator::visitTrue(MitlTrue&) { result = mitlTrue(); }

void Alterator::visitFalse(MitlFalse&) { result = mitlFalse(); }

void Alterator::visitNext(MitlNext& node) { result = node.operand; }

void Alterator::visitConj(MitlConj& node)
{
    MitlPtr l = progress(*node.left);
    MitlPtr r = progress(*node.right);
    result = mitlAnd(std::move(l), std::move(r));
}

void Alterator::visitDisj(MitlDisj& node)
{
    MitlPtr l = progress(*node.left);
    MitlPtr r = progress(*node.right);
    result = mitlOr(std::move(l), std::move(r));
}

namespace {
/** The lower bound after d time units: a - d, at least 0 (0 for NaN). */
double shiftedLower(double a, double d)
{
    const double lower = a - d;
    return lower > 0 ? lower : 0.0;
}
} // namespace

// The step stands for the whole interval [0, d) of unchanged state, so when the
// until's interval opens inside the step (0 < a < d) the right side already
// holds at the opening moment a if it holds now; and when the whole interval
// lies inside the step (b < d) the verdict is that of both sides now.
void Alterator::visitUntil(MitlUntil& node)
{
    const double a = node.lower;
    const double d = elapsed;
    const double rest = node.upper - d;
    if (a <= 0 && rest < 0) {
        result = progress(*node.right);
    } else if (a <= 0 && rest >= 0) {
        MitlPtr r = progress(*node.right);
        if (r->isTrue()) {
            result = std::move(r);
            return;
        }
        MitlPtr l = progress(*node.left);
        MitlPtr later = std::make_shared<MitlUntil>(node.left, node.right, 0.0, rest);
        result = mitlOr(std::move(r), mitlAnd(std::move(l), std::move(later)));
    } else if (a > 0 && rest >= 0) {
        MitlPtr l = progress(*node.left);
        if (l->isFalse()) {
            result = std::move(l);
            return;
        }
        MitlPtr later = std::make_shared<MitlUntil>(node.left, node.right, shiftedLower(a, d), rest);
        if (a < d) {
            MitlPtr r = progress(*node.right);
            result = mitlAnd(std::move(l), mitlOr(std::move(r), std::move(later)));
        } else {
            result = mitlAnd(std::move(l), std::move(later));
        }
    } else if (a > 0 && rest < 0) {
        MitlPtr l = progress(*node.left);
        MitlPtr r = progress(*node.right);
        result = mitlAnd(std::move(l), std::move(r));
    } else {
        result = mitlFalse();  // NaN bounds or time
    }
}

void Alterator::visitRelease(MitlRelease& node)
{
    const double a = node.lower;
    const double b = node.upper;
    const double d = elapsed;
    if (a <= 0 && d <= b) {
        MitlPtr r = progress(*node.right);
        if (r->isFalse()) {
            result = std::move(r);
            return;
        }
        MitlPtr l = progress(*node.left);
        MitlPtr later = std::make_shared<MitlRelease>(node.left, node.right, shiftedLower(a, d), b - d);
        result = mitlAnd(std::move(r), mitlOr(std::move(l), std::move(later)));
    } else if (a > 0 && d <= b) {
        result = std::make_shared<MitlRelease>(node.left, node.right, shiftedLower(a, d), b - d);
    } else {
        result = progress(*node.right);
    }
}

void Alterator::visitExists(MitlExists& node) { visitQuantifier(node, true); }

void Alterator::visitForall(MitlForall& node) { visitQuantifier(node, false); }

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
        MitlPtr p = progress(*node.instances[k]);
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
