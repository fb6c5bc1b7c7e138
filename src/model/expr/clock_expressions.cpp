/*
 * Builds and evaluates the expression tree nodes that compare clocks. Evaluating a constraint node
 * returns 0 or 1 and also hands packed difference bounds to the EvaluationContext, so a formula
 * both tests the state and narrows what the context holds. AndExpr and OrExpr combine such nodes,
 * and negate() pushes negation down to the constraints by swapping clocks and flipping strictness.
 * The supremum and infimum nodes instead return a packed bound, read from the zone when the
 * context has a symbolic state and from the concrete clock value otherwise. The trivial and convex
 * flags are set while the tree is built, and OrExpr::evaluate uses trivial to choose its strategy.
 */
#include "model/expr/clock_expressions.h"

#include "base/errors.h"
#include "dbm/fed.h"
#include "dbm/stack_buffer.h"
#include "model/expr/expression_visitor.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/delay_context.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_state.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ostream>
#include <utility>

namespace
{
/** Packs v as the bound <= v (2v + 1) in 64-bit arithmetic, wrapped to int32. */
int32_t packLe(double v) noexcept
{
    // Clock values are far below 2^62; anything else (NaN, huge) is folded to a
    // defined value instead of an undefined conversion.
    if (!(v > -4.0e18 && v < 4.0e18)) {
        v = 0.0;
    }
    // The cast truncates toward zero, so callers round with ceil or floor first. The unsigned
    // arithmetic keeps negative values well defined: 3 becomes 7, and -2 becomes -3.
    const int64_t value = static_cast<int64_t>(v);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) * 2u + 1u));
}

/** The raw constraint {i, j, 2 * bound | (strict ? 0 : 1)} in unsigned arithmetic. */
dbm::clock_constraint_t rawConstraint(int32_t i, int32_t j, int32_t bound, bool strict) noexcept
{
    // A bound of 5 packs to 10 when strict and 11 when not, so the lowest bit carries the
    // strictness and the smaller number is the tighter bound.
    return dbm::clock_constraint_t{static_cast<uint32_t>(i), static_cast<uint32_t>(j), dbm::makeBound(bound, strict)};
}
}  // namespace

// ---- ClockExpr -------------------------------------------------------------

ClockExpr::Constraint::Constraint(std::shared_ptr<Expression> i, std::shared_ptr<Expression> j,
                                  std::shared_ptr<Expression> bound, bool strict, IntervalSet iClocks,
                                  IntervalSet jClocks, int32_t boundLow, int32_t boundHigh, IntervalSet reads):
    i(std::move(i)), j(std::move(j)), bound(std::move(bound)), strict(strict), iClocks(std::move(iClocks)),
    jClocks(std::move(jClocks)), boundRange{boundLow, boundHigh}, reads(std::move(reads))
{
}

// Uses that i - j <= b fails exactly when j - i < -b: the clocks and their interval sets trade
// places, the bound changes sign and the strictness flips. For example, i - j <= 5 becomes j - i <
// -5.
ClockExpr::Constraint ClockExpr::Constraint::negate() const
{
    // The original bound expression is shared inside the product, not evaluated here, so a bound
    // that depends on variables is still computed at evaluation time. That is also why reads
    // passes over unchanged.
    auto negatedBound = std::make_shared<Product>(std::make_shared<Constant>(-1), bound);
    // -(INT32_MIN) wraps back to itself; the compiler never gives such a range.
    const int32_t low = wrappingMultiply(-1, boundRange[1]);
    // Changing the sign reverses the range, so the old upper end gives the new lower end: [2, 7]
    // becomes [-7, -2].
    const int32_t high = wrappingMultiply(-1, boundRange[0]);
    return Constraint(j, i, std::move(negatedBound), !strict, jClocks, iClocks, low, high, reads);
}

ClockExpr::ClockExpr(const Constraint& constraint): constraints{constraint}
{
    trivial = false;
    convex = true;
    clockDependent = true;
}

// The list is read as a conjunction. Each difference bound cuts off a half-space and an
// intersection of half-spaces is convex, hence the flag whatever the number of constraints.
ClockExpr::ClockExpr(std::vector<Constraint> list): constraints(std::move(list))
{
    trivial = false;
    convex = true;
    clockDependent = true;
}

void ClockExpr::accept(ExpressionVisitor& visitor) { visitor.visitClockExpr(*this); }

// Applies De Morgan: the negated conjunction is a disjunction of negated constraints, nested to
// the left. Three constraints give (!c0 || !c1) || !c2, and a single one stays a plain ClockExpr.
// The list must not be empty, since its front element is read.
std::shared_ptr<Expression> ClockExpr::negate()
{
    assert(!constraints.empty() && "a ClockExpr holds at least one constraint");
    std::shared_ptr<Expression> result = std::make_shared<ClockExpr>(constraints.front().negate());
    for (size_t k = 1; k < constraints.size(); ++k) {
        result = std::make_shared<OrExpr>(std::move(result), std::make_shared<ClockExpr>(constraints[k].negate()));
    }
    return result;
}

// The first call picks the strategy and stores it in evaluator, so evaluation changes the node
// itself. Only an empty list goes to the cached path, which tightens with zero constraints;
// otherwise the bounds are recomputed on each call.
int32_t ClockExpr::evaluate(EvaluationContext& context)
{
    switch (evaluator) {
    case Evaluator::prepare:
        if (constraints.empty()) {
            rawCache.assign(0, dbm::clock_constraint_t{});
            evaluator = Evaluator::cached;
            return context.tighten(rawCache.data(), rawCache.size()) ? 1 : 0;
        }
        evaluator = Evaluator::dynamic;
        return evaluateDynamic(context);
    case Evaluator::cached:
        return context.tighten(rawCache.data(), rawCache.size()) ? 1 : 0;
    case Evaluator::dynamic:
        break;
    }
    return evaluateDynamic(context);
}

// Evaluates the clocks and bounds of the whole conjunction before tightening once. If an operand
// throws, this node has not yet applied a part of its constraints to the context.
int32_t ClockExpr::evaluateDynamic(EvaluationContext& context)
{
    const size_t n = constraints.size();
    dbm::StackBuffer<dbm::clock_constraint_t, 16> raw(n);
    for (size_t k = 0; k < n; ++k) {
        const Constraint& c = constraints[k];
        const int32_t i = c.i->evaluate(context);
        const int32_t j = c.j->evaluate(context);
        const int32_t b = c.bound->evaluate(context);
        raw[k] = rawConstraint(i, j, b, c.strict);
    }
    return context.tighten(raw.data(), n) ? 1 : 0;
}

bool ClockExpr::isConstant() const { return false; }
bool ClockExpr::hasStaticClockBounds() const { return true; }

std::ostream& ClockExpr::print(std::ostream& out) const
{
    bool first = true;
    for (const Constraint& c : constraints) {
        out << (first ? "(" : " && (");
        first = false;
        c.i->print(out);
        out << " - ";
        c.j->print(out);
        out << (c.strict ? " < " : " <= ");
        c.bound->print(out);
        out << ')';
    }
    return out;
}

// ---- DoubleClockExpr -------------------------------------------------------

DoubleClockExpr::DoubleClockExpr(std::shared_ptr<Expression> clockI, std::shared_ptr<Expression> clockJ,
                                 std::shared_ptr<Expression> bound, bool strict, bool negated):
    clockI(std::move(clockI)), clockJ(std::move(clockJ)), bound(std::move(bound)), strict(strict), negated(negated)
{
    trivial = false;
    convex = true;
    clockDependent = true;
}

void DoubleClockExpr::accept(ExpressionVisitor& visitor) { visitor.visitDoubleClockExpr(*this); }

// The bound expression is kept as it is and only the negated flag toggles, because its value
// arrives as a double at evaluation and the sign is applied there. Negating twice restores the
// original clocks, strictness and sign.
std::shared_ptr<Expression> DoubleClockExpr::negate()
{
    return std::make_shared<DoubleClockExpr>(clockJ, clockI, bound, !strict, !negated);
}

int32_t DoubleClockExpr::evaluate(EvaluationContext& context)
{
    const int32_t i = clockI->evaluate(context);
    const int32_t j = clockJ->evaluate(context);
    // The integer result is dropped on purpose: the precise value is left in context.doubleResult.
    // The bound has to be evaluated last, as evaluating a clock operand after it could overwrite
    // that shared field.
    bound->evaluate(context);
    const double x = negated ? -context.doubleResult : context.doubleResult;
    return context.tightenDouble(i, j, strict, &position, x) ? 1 : 0;
}

bool DoubleClockExpr::isConstant() const { return false; }
bool DoubleClockExpr::hasStaticClockBounds() const { return bound->isConstant(); }
bool DoubleClockExpr::isClockDependent() const { return true; }

std::ostream& DoubleClockExpr::print(std::ostream& out) const
{
    clockI->print(out);
    out << " - ";
    clockJ->print(out);
    out << (strict ? " < " : " <= ");
    if (negated) {
        out << '-';
    }
    return bound->print(out);
}

// ---- SimpleConstraintExpr --------------------------------------------------

SimpleConstraintExpr::SimpleConstraintExpr(int32_t i, int32_t j, dbm::packed_bound_t bound): i(i), j(j), bound(bound)
{
    trivial = false;
    convex = true;
    clockDependent = true;
}

void SimpleConstraintExpr::accept(ExpressionVisitor& visitor) { visitor.visitSimpleConstraintExpr(*this); }

// Worked example: <= 5 is packed as 11, and 1 - 11 = -10 is the packing of < -5. The subtraction
// is done unsigned because the signed form could overflow for the lowest bound.
std::shared_ptr<Expression> SimpleConstraintExpr::negate()
{
    // 1 - b is the packed complement: < v becomes <= -v, <= v becomes < -v.
    const auto complement = static_cast<dbm::packed_bound_t>(1u - static_cast<uint32_t>(bound));
    return std::make_shared<SimpleConstraintExpr>(j, i, complement);
}

int32_t SimpleConstraintExpr::evaluate(EvaluationContext& context)
{
    const dbm::clock_constraint_t raw{static_cast<uint32_t>(i), static_cast<uint32_t>(j), bound};
    return context.tighten(&raw, 1) ? 1 : 0;
}

bool SimpleConstraintExpr::isConstant() const { return false; }

std::ostream& SimpleConstraintExpr::print(std::ostream& out) const
{
    out << "clock[" << static_cast<uint32_t>(i) << "] - clock[" << static_cast<uint32_t>(j) << ']';
    // The low bit selects the operator and the shift removes it, so a packed 11 prints as "<= 5"
    // and 10 as "< 5".
    out << ((bound & 1) != 0 ? " <= " : " < ");
    return out << (bound >> 1);
}

// ---- AndExpr, OrExpr -------------------------------------------------------

namespace
{
/** Whether evaluating e does nothing but narrow by clock bounds whose clocks and bounds are
 * constants: it reads no variable, so no left operand can be guarding it. */
bool onlyClockBounds(const Expression& e)
{
    if (dynamic_cast<const SimpleConstraintExpr*>(&e) != nullptr)
        return true;
    if (const auto* c = dynamic_cast<const ClockExpr*>(&e)) {
        for (const ClockExpr::Constraint& k : c->getConstraints())
            if (!k.i->isConstant() || !k.j->isConstant() || !k.bound->isConstant())
                return false;
        return true;
    }
    if (const auto* d = dynamic_cast<const DoubleClockExpr*>(&e))
        return d->getClockI()->isConstant() && d->getClockJ()->isConstant() && d->getBound()->isConstant();
    if (const auto* a = dynamic_cast<const AndExpr*>(&e))
        return onlyClockBounds(*a->getLhs()) && onlyClockBounds(*a->getRhs());
    // Unrecognised node types, OrExpr among them, count as possibly reading variables. A new node
    // type therefore keeps plain short-circuit behaviour until it is added here.
    return false;
}

/** Whether the context turns clock constraints into the delays at which they hold. */
bool narrowsDelays(EvaluationContext& context)
{
    return dynamic_cast<DelayEvalContext*>(&context) != nullptr ||
           dynamic_cast<DynamicEvalContext*>(&context) != nullptr;
}
}  // namespace

// Members are initialised in declaration order, so rhs must be declared before rhsOnlyClockBounds.
// The code reads this->rhs because the parameter of the same name is already moved from and null.
// Computing the flag once spares each evaluation the recursive type checks.
AndExpr::AndExpr(std::shared_ptr<Expression> lhs, std::shared_ptr<Expression> rhs):
    lhs(std::move(lhs)), rhs(std::move(rhs)), rhsOnlyClockBounds(onlyClockBounds(*this->rhs))
{
    trivial = this->lhs->trivial && this->rhs->trivial;
    convex = this->lhs->convex && this->rhs->convex;
    clockDependent = true;
}

void AndExpr::accept(ExpressionVisitor& visitor)
{
    lhs->accept(visitor);
    rhs->accept(visitor);
    visitor.visitAndExpr(*this);
}

// Keeps the operand order, so the negation of a guard still stands to the left of the negation of
// what it guards.
std::shared_ptr<Expression> AndExpr::negate()
{
    auto negatedRhs = rhs->negate();
    auto negatedLhs = lhs->negate();
    return std::make_shared<OrExpr>(std::move(negatedLhs), std::move(negatedRhs));
}

// The left operand narrows the context first and the right one then works on the narrowed result,
// which yields the intersection. When the left is false the right is normally skipped, so "i < n
// && a[i] > 0" does not index out of range.
int32_t AndExpr::evaluate(EvaluationContext& context)
{
    if (lhs->evaluate(context) == 0) {
        // Where the answer is the delays at which the conjunction holds, a left operand false
        // now may hold after a delay, and the right operand's bounds narrow those delays as
        // well: after "x >= 1" the bound "x <= 1" leaves the single delay at which x is 1.
        // Only a right operand of plain clock bounds is evaluated so; any other may read
        // what the left operand guards.
        if (rhsOnlyClockBounds && narrowsDelays(context))
            rhs->evaluate(context);
        // The conjunction is false now whatever the right operand returned; that call matters only
        // for its effect on the context's delays.
        return 0;
    }
    return rhs->evaluate(context) != 0 ? 1 : 0;
}

bool AndExpr::isConstant() const { return false; }
bool AndExpr::hasStaticClockBounds() const { return lhs->hasStaticClockBounds() && rhs->hasStaticClockBounds(); }

std::ostream& AndExpr::print(std::ostream& out) const
{
    out << '(';
    lhs->print(out);
    out << ") && (";
    rhs->print(out);
    return out << ')';
}

OrExpr::OrExpr(std::shared_ptr<Expression> lhs, std::shared_ptr<Expression> rhs):
    lhs(std::move(lhs)), rhs(std::move(rhs))
{
    trivial = this->lhs->trivial && this->rhs->trivial;
    // A union of zones is generally not convex: x <= 1 || x >= 3 leaves a gap. With a trivial left
    // operand only the right one can shape the zone, so its flag is taken over.
    convex = this->lhs->trivial ? this->rhs->convex : false;
    clockDependent = true;
}

void OrExpr::accept(ExpressionVisitor& visitor)
{
    lhs->accept(visitor);
    rhs->accept(visitor);
    visitor.visitOrExpr(*this);
}

std::shared_ptr<Expression> OrExpr::negate()
{
    auto negatedRhs = rhs->negate();
    auto negatedLhs = lhs->negate();
    // Going through makeAndExpr lets two negated clock constraints merge into one ClockExpr: x <=
    // 1 || x >= 3 turns into a single node holding x > 1 and x < 3.
    return makeAndExpr(std::move(negatedLhs), std::move(negatedRhs));
}

int32_t OrExpr::evaluate(EvaluationContext& context)
{
    Expression* first = lhs.get();
    Expression* second = rhs.get();
    // The trivial operand goes first. If it holds, the disjunction is true for the whole zone, and
    // returning before the other operand runs leaves the zone unnarrowed.
    if (!lhs->trivial && rhs->trivial) {
        std::swap(first, second);
    }
    // Splitting the zone is needed only when both operands may narrow it and there is a symbolic
    // state. In the other cases state stays null and ordinary short-circuit evaluation is enough.
    SymbolicState* state = (lhs->trivial || rhs->trivial) ? nullptr : context.getSymbolicState();
    if (state == nullptr) {
        if (first->evaluate(context) != 0) {
            return 1;
        }
        return second->evaluate(context) != 0 ? 1 : 0;
    }
    // Each branch narrows the unnarrowed federation; the handles are shared, so
    // saving and restoring copies nothing.
    dbm::fed_t original = state->zone;
    if (lhs->evaluate(context) == 0) {
        // A failed left operand may already have narrowed the zone, so it is put back before the
        // right one is tried.
        state->zone = original;
        return rhs->evaluate(context);
    }
    dbm::fed_t left = state->zone;
    state->zone = original;
    // On success state->zone holds the right branch and the left one is added to it. From 0 <= x
    // <= 10, x <= 1 || x >= 3 leaves the pieces [0, 1] and [3, 10]. On failure only the left
    // branch remains.
    if (rhs->evaluate(context) != 0) {
        state->zone.unionWith(left);
    } else {
        state->zone = left;
    }
    return 1;
}

bool OrExpr::isConstant() const { return false; }

std::ostream& OrExpr::print(std::ostream& out) const
{
    lhs->print(out);
    out << " || ";
    return rhs->print(out);
}

// ---- SumExpr ---------------------------------------------------------------

SumExpr::SumExpr()
{
    trivial = true;
    convex = true;
    clockDependent = false;
}

// Operands go to the front, so visiting, evaluation and printing run from the last added to the
// first.
void SumExpr::add(std::shared_ptr<Expression> operand)
{
    // Must run before trivial is updated, as it needs to know whether the earlier operands were
    // trivial. The first non-trivial operand passes on its own convexity; adding anything after it
    // makes the sum non-convex.
    convex = trivial ? operand->convex : false;
    trivial = trivial && operand->trivial;
    operands.push_front(std::move(operand));
}

void SumExpr::accept(ExpressionVisitor& visitor)
{
    for (const auto& operand : operands) {
        operand->accept(visitor);
    }
    visitor.visitSumExpr(*this);
}

// A sum yields a number and not a truth value, so a request to negate it is reported as an
// internal error.
std::shared_ptr<Expression> SumExpr::negate() { throw Bug("SumExpr cannot be negated."); }

// Unlike the disjunction, it evaluates each operand without stopping early. An empty sum is 0, and
// an overflow wraps around instead of being undefined.
int32_t SumExpr::evaluate(EvaluationContext& context)
{
    int32_t sum = 0;
    for (const auto& operand : operands) {
        sum = wrappingAdd(sum, operand->evaluate(context));
    }
    return sum;
}

bool SumExpr::isConstant() const { return false; }

std::ostream& SumExpr::print(std::ostream& out) const
{
    out << "sum(";
    for (const auto& operand : operands) {
        operand->print(out);
        out << ", ";
    }
    return out << ')';
}

// ---- ClockSupExpr, ClockInfExpr --------------------------------------------

ClockSupExpr::ClockSupExpr(std::shared_ptr<Expression> value, IntervalSet clockRanges):
    value(std::move(value)), clockRanges(std::move(clockRanges))
{
    trivial = false;
    convex = true;
    clockDependent = true;
}

void ClockSupExpr::accept(ExpressionVisitor& visitor) { visitor.visitClockSupExpr(*this); }

std::shared_ptr<Expression> ClockSupExpr::negate() { throw Bug("ClockSupExpr cannot be negated."); }

// The operand yields a clock index, and the result is a packed bound that the caller has to
// unpack. A concrete clock value of 2.3 is rounded up to 3 and returned as 7, meaning <= 3.
int32_t ClockSupExpr::evaluate(EvaluationContext& context)
{
    const int32_t c = value->evaluate(context);
    if (SymbolicState* state = context.getSymbolicState()) {
        return state->zone.maxUpperBound(static_cast<uint32_t>(c));
    }
    return packLe(std::ceil(context.getClock(c, &position)));
}

bool ClockSupExpr::isConstant() const { return false; }
std::ostream& ClockSupExpr::print(std::ostream& out) const { return value->print(out); }

ClockInfExpr::ClockInfExpr(std::shared_ptr<Expression> value, IntervalSet clockRanges):
    ClockSupExpr(std::move(value), std::move(clockRanges))
{
}

int32_t ClockInfExpr::evaluate(EvaluationContext& context)
{
    const int32_t c = value->evaluate(context);
    if (SymbolicState* state = context.getSymbolicState()) {
        // r bounds -x_c; negate its value and keep its strictness bit.
        const auto r = static_cast<uint32_t>(state->zone.maxNegatedLowerBound(static_cast<uint32_t>(c)));
        // If the zone gives -x <= -3, r is -5: clearing the low bit leaves -6, negation gives 6,
        // and adding the bit back gives 7, the value 3 marked non-strict. For -x < -3, r is -6 and
        // the result is 6.
        return static_cast<int32_t>(0u - (r & ~1u) + (r & 1u));
    }
    // Rounds down where the supremum rounds up, so 2.3 gives 2, packed as 5.
    return packLe(std::floor(context.getClock(c, &position)));
}

bool ClockInfExpr::isClockDependent() const { return true; }

// ---- ValueClockExpr --------------------------------------------------------

ValueClockExpr::ValueClockExpr(std::shared_ptr<Expression> inner): inner(std::move(inner))
{
    trivial = false;
    convex = false;
    clockDependent = false;
}

// Visitors are passed straight to the wrapped expression, so they get no callback for this
// wrapper.
void ValueClockExpr::accept(ExpressionVisitor& visitor) { inner->accept(visitor); }

std::shared_ptr<Expression> ValueClockExpr::negate() { return std::make_shared<ValueClockExpr>(inner->negate()); }

// Works only in a context that is also a DynamicTermObserver; any other raises Bug. The interval
// is reset before the inner evaluation and the change recorded after it, so the record covers just
// this expression. The result is also stored in doubleResult for readers of the double value.
int32_t ValueClockExpr::evaluate(EvaluationContext& context)
{
    auto* observer = dynamic_cast<DynamicTermObserver*>(&context);
    if (observer == nullptr) {
        throw Bug(kValueClockExprContextText);
    }
    observer->resetInterval();
    const int32_t r = inner->evaluate(context);
    observer->recordChange();
    context.doubleResult = static_cast<double>(r);
    return r;
}

bool ValueClockExpr::isConstant() const { return false; }
bool ValueClockExpr::isForeach() const { return inner->isForeach(); }
void ValueClockExpr::setVal(int32_t v) { inner->setVal(v); }
Variable* ValueClockExpr::getIterator() const { return inner->getIterator(); }
int32_t ValueClockExpr::getIteratorId() const { return inner->getIteratorId(); }
std::ostream& ValueClockExpr::print(std::ostream& out) const { return inner->print(out); }

// ---- makeAndExpr -----------------------------------------------------------

std::shared_ptr<Expression> makeAndExpr(std::shared_ptr<Expression> lhs, std::shared_ptr<Expression> rhs)
{
    if (!lhs) {
        return rhs;
    }
    if (!rhs) {
        return lhs;
    }
    auto* left = dynamic_cast<ClockExpr*>(lhs.get());
    auto* right = dynamic_cast<ClockExpr*>(rhs.get());
    if (left != nullptr && right != nullptr) {
        // Copies the constraints, left ones first, and leaves both operands untouched, since other
        // trees may share them. One merged node lets evaluation tighten with the complete list at
        // once.
        std::vector<ClockExpr::Constraint> merged;
        merged.reserve(left->getConstraints().size() + right->getConstraints().size());
        merged.insert(merged.end(), left->getConstraints().begin(), left->getConstraints().end());
        merged.insert(merged.end(), right->getConstraints().begin(), right->getConstraints().end());
        auto result = std::make_shared<ClockExpr>(std::move(merged));
        result->trivial = left->trivial;
        result->convex = left->convex;
        result->clockDependent = left->clockDependent;
        // A merged node has a single position, and the left operand's is kept.
        result->position = left->position;
        return result;
    }
    return std::make_shared<AndExpr>(std::move(lhs), std::move(rhs));
}

// ---- InstanceQuantifierExpr ------------------------------------------------

InstanceQuantifierExpr::InstanceQuantifierExpr(bool exists, Variable* iterator, int32_t templateId,
                                               std::shared_ptr<Expression> body):
    exists(exists), iterator(iterator), templateId(templateId), body(std::move(body))
{
    trivial = false;
    convex = false;
    clockDependent = true;
}

void InstanceQuantifierExpr::accept(ExpressionVisitor& visitor) { body->accept(visitor); }

// Relies on the duality of quantifiers: not exists i: P equals forall i: not P. The body must
// itself support negation.
std::shared_ptr<Expression> InstanceQuantifierExpr::negate()
{
    auto dual = std::make_shared<InstanceQuantifierExpr>(!exists, iterator, templateId, body->negate());
    dual->position = position;
    return dual;
}

// Finds the next index at or after from whose location belongs to a process of the wanted
// template, or returns -1. Indices below the system's own process count are skipped, so with 4
// processes a search from 0 starts at 4. Null locations mark slots to pass over.
int32_t InstanceQuantifierExpr::nextInstance(const ConcreteState& state, int32_t from) const
{
    const System& system = *state.getSystem();
    const size_t first = std::max(system.processes.size(), static_cast<size_t>(std::max(from, 0)));
    for (size_t i = first; i < state.locations.size(); ++i) {
        const Location* location = state.locations[i];
        if (location != nullptr && system.processAt(location->processIndex)->templateId == templateId)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t InstanceQuantifierExpr::evaluate(EvaluationContext& context)
{
    const ConcreteState* state = context.getConcreteState();
    if (state == nullptr)
        throw Bug("A formula over dynamic instances needs a concrete state");
    // Stores each matching index in the iterator before evaluating the body, which reads it from
    // the context. The loop stops at the first deciding instance: a true body for exists, a false
    // one for forall.
    for (int32_t i = nextInstance(*state, 0); i >= 0; i = nextInstance(*state, i + 1)) {
        iterator->setValue(context, i);
        if ((body->evaluate(context) != 0) == exists)
            return exists ? 1 : 0;
    }
    // Reached when no instance decided the result, also when there are none at all: exists is then
    // false and forall true.
    return exists ? 0 : 1;
}

bool InstanceQuantifierExpr::isConstant() const { return false; }

std::ostream& InstanceQuantifierExpr::print(std::ostream& out) const
{
    out << (exists ? "exists (" : "forall (");
    iterator->print(out);
    out << ") ";
    return body->print(out);
}
