/*
 * Implements the basic expression nodes, from constants and logical not to foreach bodies and
 * dynamic sums. Evaluation returns an int32, while floating results travel through the context's
 * doubleResult, so a caller has to know which of the two a node delivers. Not, comma and product
 * check in their constructors that operands are non-null and trivial, and their other methods rely
 * on it. Foreach and dynamic sum write an iterator variable first and then evaluate a body that
 * reads it.
 */
#include "model/expr/expression.h"

#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/expression_visitor.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

namespace
{
constexpr const char* kNotForeach = "Should not be called on normal expressions";
}

int32_t truncateToInt32(double value) noexcept
{
    // The representable doubles truncate into [-2^31, 2^31 - 1] exactly when
    // they lie strictly between -2^31 - 1 and 2^31.
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// ---- Expression defaults --------------------------------------------------

bool Expression::isConstant() const { return false; }
bool Expression::hasStaticClockBounds() const { return false; }
bool Expression::isClockDependent() const { return clockDependent; }
bool Expression::isForeach() const { return false; }
// The three foreach accessors throw by default, so callers ask isForeach first.
void Expression::setVal(int32_t) { throw Bug(kNotForeach); }
Variable* Expression::getIterator() const { throw Bug(kNotForeach); }
int32_t Expression::getIteratorId() const { throw Bug(kNotForeach); }

std::string Expression::toString() const
{
    std::ostringstream out;
    print(out);
    return out.str();
}

std::shared_ptr<Expression> TrivialExpression::negate()
{
    // The node must already be owned by a shared_ptr, or shared_from_this throws. The
    // NotExpression constructor then checks that the node is trivial.
    return std::make_shared<NotExpression>(shared_from_this());
}

// ---- Constant, DoubleConstant ---------------------------------------------

void Constant::accept(ExpressionVisitor& visitor) { visitor.visitConstant(*this); }
int32_t Constant::evaluate(EvaluationContext&) { return value; }
bool Constant::isConstant() const { return true; }
bool Constant::hasStaticClockBounds() const { return true; }
std::ostream& Constant::print(std::ostream& out) const { return out << value; }

// The visitor is not called, so a visitor never learns of a double constant.
void DoubleConstant::accept(ExpressionVisitor&) {}
int32_t DoubleConstant::evaluate(EvaluationContext& context)
{
    // The value goes out through the context. The returned 0 carries no information.
    context.doubleResult = value;
    return 0;
}
bool DoubleConstant::isConstant() const { return true; }
bool DoubleConstant::hasStaticClockBounds() const { return true; }
std::ostream& DoubleConstant::print(std::ostream& out) const { return out << value; }

// ---- NotExpression, CommaExpression, Product --------------------------------

namespace
{
bool isTrivialOperand(const std::shared_ptr<Expression>& e) noexcept { return e != nullptr && e->trivial; }
}  // namespace

NotExpression::NotExpression(std::shared_ptr<Expression> operand): operand(std::move(operand))
{
    // The parameter of the same name has been moved from and is null by now, so the check has to
    // name the member.
    if (!isTrivialOperand(this->operand)) {
        throw Bug("NotExpression used with non-trivial expression.");
    }
}

void NotExpression::accept(ExpressionVisitor& visitor)
{
    // Operands are visited before their parent, here and in the comma and product nodes, so a
    // visitor can build its result bottom-up.
    operand->accept(visitor);
    visitor.visitNotExpression(*this);
}
// Hands back the existing operand, so negating twice does not pile up wrappers.
std::shared_ptr<Expression> NotExpression::negate() { return operand; }
int32_t NotExpression::evaluate(EvaluationContext& context) { return operand->evaluate(context) == 0 ? 1 : 0; }
std::ostream& NotExpression::print(std::ostream& out) const
{
    out << '!';
    return operand->print(out);
}

CommaExpression::CommaExpression(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second):
    first(std::move(first)), second(std::move(second))
{
    if (!isTrivialOperand(this->first) || !isTrivialOperand(this->second)) {
        throw Bug("CommaExpression used with non-trivial expressions.");
    }
}

void CommaExpression::accept(ExpressionVisitor& visitor)
{
    first->accept(visitor);
    second->accept(visitor);
    visitor.visitCommaExpression(*this);
}
int32_t CommaExpression::evaluate(EvaluationContext& context)
{
    // Evaluated for its side effects only; the returned value is dropped.
    first->evaluate(context);
    return second->evaluate(context);
}
std::ostream& CommaExpression::print(std::ostream& out) const
{
    first->print(out);
    out << ", ";
    return second->print(out);
}

Product::Product(std::shared_ptr<Expression> lhs, std::shared_ptr<Expression> rhs):
    lhs(std::move(lhs)), rhs(std::move(rhs))
{
    if (!isTrivialOperand(this->lhs) || !isTrivialOperand(this->rhs)) {
        throw Bug("Product used with non-trivial expressions.");
    }
}

void Product::accept(ExpressionVisitor& visitor)
{
    lhs->accept(visitor);
    rhs->accept(visitor);
    visitor.visitProduct(*this);
}
int32_t Product::evaluate(EvaluationContext& context)
{
    // Separate statements fix the order from left to right. As arguments of one call the operands
    // could be evaluated in either order, which matters when one of them writes a variable.
    const int32_t left = lhs->evaluate(context);
    const int32_t right = rhs->evaluate(context);
    // Overflow wraps around, where a plain signed multiplication would be undefined.
    return wrappingMultiply(left, right);
}
std::ostream& Product::print(std::ostream& out) const
{
    out << '(';
    lhs->print(out);
    out << ") * (";
    rhs->print(out);
    return out << ')';
}

// ---- IncrementVariable ------------------------------------------------------

IncrementVariable::IncrementVariable(std::shared_ptr<Variable> variable) noexcept: variable(std::move(variable)) {}

// The visitor sees the variable alone and is not told that it is incremented.
void IncrementVariable::accept(ExpressionVisitor& visitor) { variable->accept(visitor); }
int32_t IncrementVariable::evaluate(EvaluationContext& context)
{
    variable->increment(context, 1);  // a refused write is not reported
    return 0;
}
std::ostream& IncrementVariable::print(std::ostream& out) const { return variable->print(out); }

// ---- ForeachExpr ------------------------------------------------------------

ForeachExpr::ForeachExpr(std::string name, Variable* iterator, int32_t iteratorId, std::shared_ptr<Expression> body):
    name(std::move(name)), iterator(iterator), iteratorId(iteratorId), body(std::move(body))
{
    trivial = false;
    convex = false;
    clockDependent = false;
}

void ForeachExpr::accept(ExpressionVisitor&) {}
// Negation leaves a foreach as it is and returns the same object.
std::shared_ptr<Expression> ForeachExpr::negate() { return shared_from_this(); }

int32_t ForeachExpr::evaluate(EvaluationContext& context)
{
    // A negative value means that setVal has not been called since the last evaluation, so
    // setVal(-1) counts as unset too.
    if (value < 0) {
        throw Bug("Evaluate called before setVal");
    }
    // NaN marks that the body has not delivered a double. If it is still there afterwards, the
    // integer result is copied over, so a body returning 7 gives 7.0; a body that sets
    // doubleResult keeps its own value.
    context.doubleResult = std::numeric_limits<double>::quiet_NaN();
    iterator->setValue(context, value, nullptr);
    const int32_t result = body->evaluate(context);
    if (std::isnan(context.doubleResult)) {
        context.doubleResult = static_cast<double>(result);
    }
    // Uses up the value, so each evaluation needs a new setVal. If the body throws, this line is
    // not reached and the value stays set.
    value = -1;
    // The return is always 1; the body's value is found in doubleResult.
    return 1;
}

bool ForeachExpr::isForeach() const { return true; }
void ForeachExpr::setVal(int32_t v) { value = v; }
Variable* ForeachExpr::getIterator() const { return iterator; }
int32_t ForeachExpr::getIteratorId() const { return iteratorId; }
std::ostream& ForeachExpr::print(std::ostream& out) const { return out << name; }

// ---- DynamicSumExpression -----------------------------------------------------

DynamicSumExpression::DynamicSumExpression(std::shared_ptr<Expression> body, Variable* iterator):
    body(std::move(body)), iterator(iterator)
{
    trivial = false;
    convex = false;
    clockDependent = true;
}

void DynamicSumExpression::accept(ExpressionVisitor&) {}
std::shared_ptr<Expression> DynamicSumExpression::negate() { throw Bug("Cannot negate a dynamic sum expression"); }
bool DynamicSumExpression::isConstant() const { return false; }

std::ostream& DynamicSumExpression::print(std::ostream& out) const
{
    out << "dyn-sum(";
    iterator->print(out);
    out << ") {";
    body->print(out);
    return out << '}';
}

int32_t DynamicSumExpression::evaluate(EvaluationContext& context)
{
    auto* observer = dynamic_cast<DynamicTermObserver*>(&context);
    // All conditions are tested before the iterator is first written, so a refused call leaves the
    // state unchanged.
    if (context.getConcreteState() == nullptr || observer == nullptr || context.discrete == nullptr ||
        context.discrete->system == nullptr) {
        throw CannotEvaluateExpression("Dynamic sums can only be evaluated in concrete simulations", position);
    }
    const DiscreteState& state = *context.discrete;
    const System& system = *state.system;
    // Dynamic processes are numbered after the static ones. With one static and three dynamic
    // processes the loop runs over slots 1 to 3.
    const size_t first = system.processes.size();
    const size_t end = first + system.dynamicProcesses.size();
    double sum = 0.0;
    for (size_t i = first; i < end; ++i) {
        // The size must be tested before the index is used, since a state can have fewer locations
        // than the system now has processes.
        if (i >= state.locations.size() || state.locations[i] == nullptr) {
            continue;  // an inactive dynamic process
        }
        // Set before the body runs, because the body finds its process through this variable.
        // After the loop it keeps the last active slot.
        iterator->setValue(context, static_cast<int32_t>(i), nullptr);
        // The observer is reset before each term and told to record right after it, while
        // doubleResult still holds that term alone.
        observer->resetInterval();
        body->evaluate(context);
        observer->recordChange();
        // The term must deliver its value in doubleResult; its int32 return is ignored.
        sum += context.doubleResult;
    }
    // Replaces the last term's value with the total. The return is that total cut to an integer,
    // 10.5 + 30.5 giving 41, or the smallest int32 when it does not fit.
    context.doubleResult = sum;
    return truncateToInt32(sum);
}
